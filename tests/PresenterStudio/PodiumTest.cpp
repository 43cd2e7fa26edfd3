// The presenter's podium, the image arc and the confetti in a running engine
// (xvfb-run, Mesa), in the OpenVR display state of the scripted runtime
// behind the real OpenVR back end. Head and hands are scripted through the
// world transform's anchor, the camera's direction and the hand matrices;
// time comes from the dt handed to Update.
#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/FakeOpenVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVR/ViveVR/ViveVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/FlipMenu.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// Named, not anonymous: the test program is one unity translation unit.
namespace podium_test {

// Registered during static initialisation, since the fixture starts a whole engine and the tests
// below save settings and create scripts.
[[maybe_unused]] const bool g_podiumPrivateHome = VelmoraTest::RegisterPrivateHome();

namespace ovr = SB::OpenVR;
using VelmoraTest::Image;
using VRTest::FakeOpenVR;

// The smallest listener that ProcessInput accepts: it declines each button event by returning
// false and keeps the two controllers it is handed.
class Hands : public SB::VR::IControllerListener {
 public:
  bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  // The device list is ignored. The controllers arrive by value and are moved into the members, so
  // the listener shares ownership of them.
  void SetControllers(std::list<SB::VR::IDevicePtr>&, SB::VR::IControllerPtr l,
                      SB::VR::IControllerPtr r) override {
    left = std::move(l);
    right = std::move(r);
  }
  SB::VR::IControllerPtr left, right;
};

// Unit vector in the horizontal plane, counted from +x towards +y: 0 degrees is (1, 0, 0) and 90
// degrees is (0, 1, 0), straight ahead for a presenter looking along +y.
glm::vec3 Dir(float degrees) {
  const float a = glm::radians(degrees);
  return glm::vec3(std::cos(a), std::sin(a), 0.0f);
}

// Compares the distance between the points, not each component. A vector with a NaN fails as well,
// because a NaN length is not less than the tolerance.
void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance, const std::string& what) {
  EXPECT_LT(glm::length(a - b), tolerance)
      << what << ": (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
      << ", " << b.z << ")";
}

// Compares with references/<name>.png like the other studio pictures.
std::string PodiumCompare(const Image& actual, const std::string& name) {
  // An empty return value means that the pictures match; otherwise the text says why not, and the
  // caller compares with "" to get it printed.
  const auto reference =
      VelmoraTest::SourceDir() / "tests/PresenterStudio/references" / (name + ".png");
  // With the variable set to "1" the picture becomes the new reference and the comparison is
  // skipped, so such a run checks nothing about the image.
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(reference.parent_path());
    return VelmoraTest::WritePNG(reference.string(), actual) ? "" : "cannot write reference";
  }
  Image expected;
  if (!VelmoraTest::ReadPNG(reference.string(), expected))
    return "no reference " + reference.string();
  // Has to come before the loop, which uses the actual picture's length to index both buffers.
  if (expected.width != actual.width || expected.height != actual.height)
    return "the reference has another size";
  size_t over = 0;
  int worst = 0;
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int d = std::abs(int(actual.rgba[i]) - int(expected.rgba[i]));
    if (d > 2) ++over;
    worst = std::max(worst, d);
  }
  // At most one channel value in 200 may be off by more than 2, and none by more than 40. For 320
  // by 240 pixels there are 307200 values, so up to 1536 may exceed the small tolerance.
  if (over * 200 <= actual.rgba.size() && worst <= 40) return "";
  // The picture goes into the working directory, which the fixture has set to the tests folder of
  // the build.
  VelmoraTest::WritePNG(name + ".actual.png", actual);
  return std::to_string(over) + " channel values differ by more than 2, worst " +
         std::to_string(worst) + "; wrote " + name + ".actual.png";
}

// Starts a complete engine for each test and takes it down again. The raw pointers are borrowed
// from the engine and are valid until the driver is reset in TearDown.
class PodiumEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // Relative paths used by the tests and the engine resolve from here. The old directory is
    // saved first and put back in TearDown.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    // The driver is reset before skipping, so a null driver is the sign for TearDown and for
    // derived fixtures that there is no engine.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    selector = core->GetVRSelector();
    podium = core->GetPodium();
    arc = core->GetImageArc();
    registry = core->GetImageRender();
    player = core->GetNarrationPlayer();
    teleprompter = core->GetTeleprompter();
    confetti = core->GetConfettiManager();
    world = core->GetVRWorldTransform();
    ASSERT_NE(podium, nullptr) << "the podium's models or icons did not load";
    ASSERT_NE(arc, nullptr);
    ASSERT_NE(confetti, nullptr);
    // These two settings change which buttons show and act, so each test starts with both off,
    // whatever an earlier one left behind.
    ConfigManager::SetBoolVariable("toggleFixedLocation", false);
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  // GoogleTest also calls this after a skip or a failed assertion in SetUp. That is why the driver
  // is checked first and the podium again on its own: its assertion may be the one that failed.
  void TearDown() override {
    if (driver) {
      player->SetState(NarrationPlayer::Idle);
      core->GetKeyFrameManager()->SetIsCapturing(false);
      core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
      ConfigManager::SetBoolVariable("toggleFixedLocation", false);
      ConfigManager::SetBoolVariable("demoMode", false);
      if (podium) podium->SetMode(Podium::kRecorderMode);
      if (TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary())
        for (const std::wstring& name : library->GetScriptNames())
          library->RemoveScript(WStringToUtf8(name));
      // The selector has to let go of the scripted back end first; then resetting vr drops the
      // fixture's own reference while the engine and the fake runtime still exist. The driver goes
      // last, after everything that was reached through it.
      selector->SetState(0, std::make_shared<SB::VR::NullVR>());
      vr.reset();
      driver.reset();
    }
    // Empty when SetUp skipped for want of a display, before the directory was saved or changed.
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  // The OpenVR display state on the scripted runtime: headset and two
  // controllers.
  void EnterVR() {
    // The indices matter: the two roles set below refer to devices 1 and 2 as left and right hand.
    fake.devices[0] = {ovr::kClassHMD, "hmd", "Headset", "HTC"};
    fake.devices[1] = {ovr::kClassController, "left_model", "Vive. Controller MV", "HTC"};
    fake.devices[2] = {ovr::kClassController, "right_model", "Vive. Controller MV", "HTC"};
    fake.leftRole = 1;
    fake.rightRole = 2;
    vr = std::make_shared<SB::VR::ViveVR>();
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with its
    // failure recorded. The same holds for Press below.
    ASSERT_TRUE(vr->Init(0, 0));
    vr->Update(0.01f);
    // The queued device event is consumed by ProcessInput, so it has to be in the queue before
    // that call.
    fake.Queue(ovr::kEventDeviceUpdated, 0);
    vr->ProcessInput(hands);
    selector->SetState(3, vr);
    ASSERT_TRUE(selector->ShouldUseVirtualDisplay());
  }
  // The presenter's head at `head`, looking along `view`.
  void Look(const glm::vec3& head, const glm::vec3& view) {
    // The anchor is kept in the world transform's local space. Storing the inverse-transformed
    // point makes GetTransformedAnchor, and with it Head(), return exactly the head position asked
    // for, whatever the transform is.
    world->SetAnchor(world->InverseTransformPoint(head));
    core->GetCamera()->SetDirection(view);
  }
  glm::vec3 Head() const { return world->GetTransformedAnchor(); }
  // Stands the presenter at height 1.6 looking along +y, so in the expected values forward is +y,
  // right is +x and up is +z. No frame has run yet; tests call Frame() themselves.
  void ShowPodium() {
    EnterVR();
    Look(glm::vec3(0.0f, 0.0f, 1.6f), glm::vec3(0.0f, 1.0f, 0.0f));
    podium->SetVisible(true);
  }
  // The renderer is emptied first, so points and billboards found afterwards come from this one
  // update. A dt of 0.016 is about one frame at 60 per second.
  void Frame(float dt = 0.016f) {
    core->GetGeometryRenderer()->Clear(false);
    podium->Update(dt);
  }
  // Calls the press callback directly, without hit testing and without looking at visibility.
  // Tests can therefore press a button that is hidden in the current mode, and a button without a
  // callback fails here.
  void Press(const std::string& id) {
    PodiumButton* button = podium->GetButton(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->GetHandle()->m_onDragStart) << id << " has no press callback";
    button->GetHandle()->m_onDragStart();
  }
  // Slide panels with grab handles, shown by kind.
  std::vector<ImagePanelPtr> SlidePanels(int n, bool grabbable = true) {
    std::vector<ImagePanelPtr> panels;
    for (int i = 0; i < n; ++i) {
      auto panel = std::make_shared<ImagePanel>();
      panel->SetKind(ImagePanel::kSlide);
      panel->SetName("slide" + std::to_string(i));
      panel->SetGrabbable(grabbable);
      registry->AddPanel(panel);
      panels.push_back(panel);
    }
    // Shown after the panels were added, so that switching the kind reaches the new ones too. Each
    // call numbers its names from slide0 again; tests tell the panels apart by pointer.
    registry->ShowKind(ImagePanel::kSlide, true);
    return panels;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  VRSelector* selector = nullptr;
  Podium* podium = nullptr;
  ImageArc* arc = nullptr;
  ImageRender* registry = nullptr;
  NarrationPlayer* player = nullptr;
  Teleprompter* teleprompter = nullptr;
  ConfettiManager* confetti = nullptr;
  SB::VRWorldTransform* world = nullptr;
  // Members are destroyed in reverse order, so the fake runtime, declared before vr, outlives the
  // back end that talks to it.
  FakeOpenVR fake;
  Hands hands;
  std::shared_ptr<SB::VR::ViveVR> vr;
};

// ---- Image arc ----

class ArcEngine : public PodiumEngine {
 public:
  void SetUp() override {
    PodiumEngine::SetUp();
    // The skip in the base class returns from the base SetUp alone, so this function carries on
    // and has to check for an engine itself.
    if (!driver) return;
    // The tests count slots and indices, so a panel already in the registry would shift each
    // expected number.
    ASSERT_TRUE(registry->GetPanels(false).empty()) << "the test home has no slides";
    // Centre at the origin, no rotation and a radius of 0.6, so that expected positions follow
    // from Anchor() and an angle alone.
    arc->SetPosition(glm::vec3(0.0f));
    arc->SetOrientation(glm::mat4(1.0f));
    arc->SetRadius(0.6f);
    arc->SetSlotCount(5);
    arc->SetVisible(true);
  }
  // Both previews are mirrored: the anchor is 0.1 above and 0.6 behind.
  glm::vec3 Anchor() const { return glm::vec3(0.0f, -0.6f, 0.1f); }
  // At 90 degrees the 0.6 ahead cancels the 0.6 behind: OnArc(90) is (0, 0, 0.1), straight above
  // the arc's position.
  glm::vec3 OnArc(float degrees) const { return Anchor() + 0.6f * Dir(degrees); }
  // Grabs the panel at `from` degrees and swings the first hand to `to`.
  void Swing(const ImagePanelPtr& panel, float from, float to) {
    // The order counts: the panel must be marked as dragged and the grab begun at the starting
    // point before the hand moves, because the swing is the angle between the two hand positions.
    // Updating with dt 0 leaves the hand as the one thing that moves the slots.
    panel->GetHandle()->m_isDragged = true;
    arc->SetGrabHand(1);
    arc->BeginGrab(OnArc(from));
    arc->SetFirstHandPosition(OnArc(to));
    arc->Update(0.0f);
  }
  // Copies the leading n angles, as the arc's own list can be longer than the slots a test looks
  // at.
  std::vector<float> Angles(int n) const {
    return std::vector<float>(arc->GetAngles().begin(), arc->GetAngles().begin() + n);
  }
};

TEST_F(ArcEngine, ThreePanelsTakeThreeSlotsUntilASwingPastTheLastResetsThem) {
  const auto panels = SlidePanels(3);
  arc->Update(0.0f);
  // The count falls from the five asked for to the three panels there are. Slots begin at 130
  // degrees and lie 20 apart, giving 130, 110 and 90.
  EXPECT_EQ(arc->GetSlotCount(), 3);
  EXPECT_EQ(Angles(3), (std::vector<float>{130, 110, 90}));
  for (int i = 0; i < 3; ++i) ExpectNear(panels[i]->GetPosition(), OnArc(130.0f - 20 * i), 1e-5f, "slot");
  // The podium asks for five again: three panels lower it again.
  arc->SetSlotCount(5);
  arc->Update(0.0f);
  EXPECT_EQ(arc->GetSlotCount(), 3);

  // Swung 65 degrees clockwise: the last slot drops below 30 and the swing
  // stops there; the next frame lays the slots out again from 70.
  Swing(panels[0], 130.0f, 65.0f);
  // The last slot goes from 90 to 90 - 65 = 25, below the limit of 30. The new layout then starts
  // at 70, which puts the last of three slots exactly on 30.
  EXPECT_NEAR(arc->GetAngles()[2], 25.0f, 1e-3f);
  arc->Update(0.0f);
  EXPECT_EQ(Angles(3), (std::vector<float>{70, 50, 30}));
  ExpectNear(panels[0]->GetPosition(), OnArc(70.0f), 1e-4f, "first slot after the reset");
  ExpectNear(panels[0]->GetHandle()->m_position, OnArc(70.0f), 1e-4f, "the dragged handle");
}

TEST_F(ArcEngine, SwingingPastTheEndHoldsTheFirstSlotAndALongerListScrolls) {
  const auto three = SlidePanels(3);
  // Thirty degrees the other way, which would carry the first slot from 130 to 160. It is held at
  // 150 instead, and as the three panels fit their slots there is nothing to scroll: the first
  // index stays 0.
  Swing(three[0], 130.0f, 160.0f);
  arc->Update(0.0f);
  EXPECT_EQ(Angles(3), (std::vector<float>{150, 110, 90}));
  EXPECT_EQ(arc->GetFirstIndex(ImagePanel::kSlide), 0);
  for (const auto& panel : three) EXPECT_TRUE(panel->GetVisible()) << panel->GetName();

  // Six panels: the same swing scrolls the first one out and the sixth in.
  three[0]->GetHandle()->m_isDragged = false;
  const auto more = SlidePanels(3);
  arc->SetSlotCount(5);
  arc->ResetAngles();
  arc->Update(0.0f);
  EXPECT_EQ(arc->GetSlotCount(), 5);
  Swing(three[0], 130.0f, 160.0f);
  arc->Update(0.0f);
  // Five slots now show entries 1 to 5 of the six: entry 0, three[0], has left and entry 5,
  // more[2], has come in.
  EXPECT_EQ(arc->GetFirstIndex(ImagePanel::kSlide), 1);
  EXPECT_FALSE(three[0]->GetVisible());
  EXPECT_TRUE(more[2]->GetVisible());
  ExpectNear(three[1]->GetPosition(), OnArc(110.0f), 1e-4f, "the new first panel");
}

TEST_F(ArcEngine, ASwingUnderFiveDegreesStaysAClick) {
  const auto panels = SlidePanels(3);
  arc->Update(0.0f);
  // Cleared beforehand, so a true value after the swing must have been set by the arc.
  panels[1]->SetIsClick(false);
  // One degree moves each of the three slots: 3 degrees in all.
  Swing(panels[1], 110.0f, 111.0f);
  EXPECT_NEAR(arc->GetDragAngle(), 3.0f, 1e-3f);
  EXPECT_TRUE(panels[1]->GetIsClick());
  arc->SetFirstHandPosition(OnArc(112.0f));
  arc->Update(0.0f);
  // The drag angle adds up over frames and slots: one more degree on three slots makes 3 + 3 = 6.
  // That is past the limit of 5, so the gesture no longer counts as a click.
  EXPECT_NEAR(arc->GetDragAngle(), 6.0f, 1e-3f);
  EXPECT_FALSE(panels[1]->GetIsClick());
}

TEST_F(ArcEngine, WithoutShownPanelsOnlyTheStudioCameraStays) {
  const auto panels = SlidePanels(2);
  const ImagePanelPtr camera = core->GetDroneCamera()->GetPanel();
  ASSERT_NE(camera, nullptr);
  camera->SetVisible(true);
  registry->ShowKind(ImagePanel::kSlide, false);
  // A drag is played although no slide is shown. The angles must still be the five default ones
  // afterwards, so the swing had no effect.
  Swing(panels[0], 130.0f, 100.0f);
  for (const auto& panel : panels) EXPECT_FALSE(panel->GetVisible());
  EXPECT_TRUE(camera->GetVisible());
  EXPECT_EQ(Angles(5), (std::vector<float>{130, 110, 90, 70, 50}));
  // Off: the same.
  registry->ShowKind(ImagePanel::kSlide, true);
  // Made visible by hand, so that the hidden state checked below is the work of the update with
  // the arc switched off.
  panels[0]->SetVisible(true);
  arc->SetVisible(false);
  arc->Update(0.0f);
  EXPECT_FALSE(panels[0]->GetVisible());
  EXPECT_TRUE(camera->GetVisible());
}

TEST_F(ArcEngine, APanelWithoutAHandleIsPlacedButNeverDragged) {
  // Not grabbable means no handle and so no drag flag. The hand below swings 40 degrees, yet the
  // slots stay at 130 and 110. The second panel's x axis is the direction 90 degrees back from its
  // slot, 110 - 90 = 20.
  const auto panels = SlidePanels(2, false);
  arc->BeginGrab(OnArc(130.0f));
  arc->SetGrabHand(1);
  arc->SetFirstHandPosition(OnArc(90.0f));
  arc->Update(0.0f);
  EXPECT_EQ(Angles(2), (std::vector<float>{130, 110}));
  ExpectNear(panels[1]->GetPosition(), OnArc(110.0f), 1e-5f, "second slot");
  // Turned to face the arc's centre: the panel's x axis is the slot's tangent.
  ExpectNear(glm::vec3(panels[1]->GetOrientation()[0]), Dir(20.0f), 1e-5f, "orientation");
}

// ---- Podium structure ----

TEST_F(PodiumEngine, TheEighteenButtonsSitAtTheirPlacesWithTheirLabels) {
  // Angle and radius are polar coordinates around a point 0.6 behind the podium's centre, the same
  // numbers GetPlacement returns.
  struct Row {
    const char* id;
    float angle, radius;
    const char* label;  // "": none
    bool recorder;      // shown in recorder (else viewer) mode
  };
  const Row rows[] = {
      {"prevSlide", 60, 0.6f, "", true},
      {"nextSlide", 50, 0.6f, "", true},
      {"autoScroll", 125, 0.7f, "Auto Scroll OFF", true},
      {"prevScript", 130, 0.6f, "", true},
      {"nextScript", 120, 0.6f, "", true},
      {"record", 90, 0.5f, "Start Recording", true},
      {"minimize", 130, 0.5f, "Minimize Podium", true},
      {"fullScript", 120, 0.5f, "Display Full Script", true},
      {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter", true},
      {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera", true},
      {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location", true},
      {"showPreview", 65, 0.5f, "Show Slides", true},
      {"stateSwitch", 90, 0.7f, "Current Mode: Recorder", true},
      {"togglePlay", 90, 0.5f, "Paused", false},
      {"stop", 105, 0.5f, "Stop", false},
      {"toggleFastForward", 80, 0.5f, "Fast Forward", false},
      {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter", true},
  };
  ShowPodium();
  teleprompter->SetVisible(true);
  // The table has 17 rows; the remaining button, resetPosition, sits on the hand instead of the
  // podium and has a test of its own.
  EXPECT_EQ(Podium::ButtonIds().size(), 18u);
  for (int mode : {Podium::kRecorderMode, Podium::kViewerMode}) {
    podium->SetMode(mode);
    Frame();
    for (const Row& row : rows) {
      // Rows of the other mode are passed over. "minimize" is the exception and is checked in both
      // modes.
      if (row.recorder != (mode == Podium::kRecorderMode) && std::string(row.id) != "minimize")
        continue;
      PodiumButton* button = podium->GetButton(row.id);
      ASSERT_NE(button, nullptr) << row.id;
      EXPECT_TRUE(button->GetVisible()) << row.id;
      EXPECT_EQ(button->GetPlacement().x, row.angle) << row.id;
      EXPECT_EQ(button->GetPlacement().y, row.radius) << row.id;
      EXPECT_EQ(button->GetShowLabel(), row.label[0] != '\0') << row.id;
      // Label texts are compared in recorder mode. In viewer mode a labelled row has to have a
      // texture, and three texts are checked after the loop.
      if (row.label[0] && mode == Podium::kRecorderMode) EXPECT_EQ(button->GetLabelText(), row.label);
      if (row.label[0]) EXPECT_NE(button->GetLabelTexture(), nullptr) << row.id;
      // Around the podium's centre, 0.6 behind it, in the podium's frame
      // (right +x, forward +y for a presenter looking along +y).
      const glm::vec3 expected =
          podium->GetPosition() - glm::vec3(0, 0.6f, 0) + row.radius * Dir(row.angle);
      // For "record", at 90 degrees and radius 0.5, this is 0.5 - 0.6 = 0.1 behind the podium's
      // centre on the middle line.
      ExpectNear(button->GetHandle()->m_position, expected, 1e-4f, row.id);
      EXPECT_TRUE(button->GetHandle()->m_isVisible) << row.id;
    }
  }
  // The loop ends in viewer mode, which these three labels depend on.
  EXPECT_EQ(podium->GetButton("togglePlay")->GetLabelText(), "Paused");
  EXPECT_EQ(podium->GetButton("stateSwitch")->GetLabelText(), "Current Mode: Viewer");
  EXPECT_EQ(podium->GetButton("showPreview")->GetLabelText(), "Show Scenes");
  // Every handle can be pressed through the object scene's default group.
  for (const char* id : Podium::ButtonIds()) {
    ObjectScene* scene = core->GetObjectScene();
    // RemoveObject reports whether the handle was in the group, which makes it the membership test
    // here. The handle is put back at once, so the scene ends up unchanged in content.
    EXPECT_TRUE(scene->RemoveObject(podium->GetButton(id)->GetHandle(), "Default")) << id;
    scene->AddObject(podium->GetButton(id)->GetHandle(), "Default");
  }
}

TEST_F(PodiumEngine, TheResetButtonIsASmallSphereOnTheSecondHand) {
  ShowPodium();
  // The reset button shows up only with a fixed podium; the end of the test switches the setting
  // off again and sees it vanish.
  ConfigManager::SetBoolVariable("toggleFixedLocation", true);
  // The hand is turned as well as moved. With a translation alone, an offset wrongly applied along
  // the world's axes would give the same point.
  const glm::mat4 hand = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.4f, 1.1f)),
                                     0.5f, glm::vec3(0, 0, 1));
  podium->SetSecondHandMatrix(hand);
  Frame();
  PodiumButton* reset = podium->GetButton("resetPosition");
  EXPECT_FALSE(reset->GetUseModel());
  EXPECT_FLOAT_EQ(reset->GetPointSize(), 0.015f);
  EXPECT_EQ(reset->GetLabelText(), "Reset Podium Position");
  EXPECT_EQ(reset->GetLabelStyle(), "ControllerLabel");
  EXPECT_TRUE(reset->GetVisible());
  // The offset belongs to the hand's own frame. The 1 in w lets the matrix add the hand's position
  // as well as its rotation.
  const glm::vec3 anchor(hand * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f));
  ExpectNear(reset->GetHandle()->m_position, anchor, 1e-5f, "reset button");
  ExpectNear(podium->GetSecondHandPosition(), anchor, 1e-5f, "second hand anchor");
  // Drawn as a sphere point of its size, not as a model instance.
  bool sphere = false;
  // The frame's sphere indices point into the shared vertex list, so the search follows them and
  // ignores vertices drawn as something else.
  const auto& vertices = core->GetGeometryRenderer()->GetVertices();
  for (uint32_t index : core->GetGeometryRenderer()->GetSphereIndices())
    sphere = sphere || glm::length(vertices[index].position - anchor) < 1e-5f;
  EXPECT_TRUE(sphere);
  // Pressing it puts the podium back in front of the head.
  Press("resetPosition");
  // Half a metre ahead of the head along +y and 0.15 below it.
  ExpectNear(podium->GetPodiumHandle()->m_position, Head() + glm::vec3(0, 0.5f, -0.15f), 1e-5f,
             "podium handle");
  // Without fixed location it is hidden.
  ConfigManager::SetBoolVariable("toggleFixedLocation", false);
  Frame();
  EXPECT_FALSE(reset->GetVisible());
  EXPECT_FALSE(reset->GetHandle()->m_isVisible);
}

TEST_F(PodiumEngine, AHiddenButtonKeepsItsHandlesLastPlaceAndIsDisabled) {
  ShowPodium();
  Frame();
  PodiumButton* record = podium->GetButton("record");
  ASSERT_TRUE(record->GetVisible());
  // Taken while the button is visible; the same matrix is expected after the head has moved.
  const glm::mat4 before = record->GetHandle()->GetTransform();
  const size_t instances = podium->GetButtonModel()->GetInstances().size();
  podium->SetMode(Podium::kViewerMode);
  // Moving the head would carry a visible button along with the podium, so an unchanged transform
  // shows that hidden buttons are not placed.
  Look(glm::vec3(1.0f, 2.0f, 1.5f), glm::vec3(0.0f, 1.0f, 0.0f));
  Frame();
  EXPECT_FALSE(record->GetVisible());
  EXPECT_FALSE(record->GetHandle()->m_isVisible);
  EXPECT_EQ(record->GetHandle()->GetTransform(), before);
  // Viewer mode shows fewer model buttons; none of the hidden ones is drawn.
  EXPECT_LT(podium->GetButtonModel()->GetInstances().size(), instances);
  // Hidden podium: nothing at all.
  podium->SetVisible(false);
  Frame();
  EXPECT_TRUE(podium->GetButtonModel()->GetInstances().empty());
  EXPECT_FALSE(podium->GetPodiumHandle()->m_isVisible);
  EXPECT_FALSE(podium->GetTorusModel()->IsVisible());
}

// Tells when it is deleted.
class WatchedPreview : public SlidePreview {
 public:
  // The flag belongs to the test and is written from the destructor, so it has to outlive this
  // object.
  explicit WatchedPreview(bool* deleted) : m_deleted(deleted) {}
  ~WatchedPreview() override { *m_deleted = true; }
  // Does nothing, so installing this preview builds no slides.
  void Rebuild() override {}

 private:
  bool* m_deleted;
};

// Pins down who owns the two previews. The podium's destructor deletes the one that Core does not
// have installed at that moment; the installed one survives and passes to whoever holds it, here
// the test, which deletes it itself.
TEST_F(PodiumEngine, DestroyingAPodiumDeletesOnlyThePreviewNotInstalled) {
  Preview* original = core->GetPreview();
  for (int mode : {Podium::kViewerMode, Podium::kRecorderMode}) {
    bool deleted = false;
    auto* watched = new WatchedPreview(&deleted);
    // Installed before the podium is built, because the podium takes Core's current preview as its
    // recorder preview.
    core->SetPreview(watched);
    auto local = std::make_unique<Podium>(core);
    ASSERT_TRUE(local->GetIsLoaded());
    const auto handle = local->GetButton("record")->GetHandle();
    EXPECT_EQ(local->GetRecorderPreview(), watched);
    local->SetMode(mode);
    // Viewer mode puts the podium's own viewer preview in place of the watched one. The pointer is
    // fetched before the podium goes, as it is needed for the cleanup.
    Preview* installed = core->GetPreview();
    local.reset();
    // Its handles left the object scene with it.
    EXPECT_FALSE(core->GetObjectScene()->RemoveObject(handle, "Default"));
    if (mode == Podium::kViewerMode) {
      // The viewer preview stays with Core; the recorder one is gone.
      EXPECT_TRUE(deleted);
      EXPECT_NE(installed, watched);
      delete installed;
    } else {
      EXPECT_FALSE(deleted);
      EXPECT_EQ(installed, watched);
      delete watched;
    }
    // Core still points at the preview just deleted, so the original has to be put back before
    // anything uses it.
    core->SetPreview(original);
  }
  // The core's own podium keeps its handles.
  EXPECT_TRUE(core->GetObjectScene()->RemoveObject(podium->GetPodiumHandle(), "Default"));
}

TEST_F(PodiumEngine, AnOffsetThatIsNoNumberFallsBackToTheDefault) {
  // One component that is not a number is enough to discard both: the valid 0.2 is replaced too.
  ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(std::numeric_limits<float>::quiet_NaN(), 0.2f));
  {
    Podium local(core);
    EXPECT_EQ(local.GetPodiumOffset(), glm::vec2(0.5f, -0.5f));
  }
  // Building the podium also writes the default back into the settings, so the bad value does not
  // come back from there.
  EXPECT_EQ(ConfigManager::GetVec2Variable("podiumOffset"), glm::vec2(0.5f, -0.5f));

  // The same written by hand into config.xml.
  ASSERT_TRUE(ConfigManager::SaveConfig());
  const std::string path =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  std::string text = VelmoraTest::ReadFileBytes(path);
  const size_t at = text.find("name=\"podiumOffset\"");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
  // Starts at the variable's name, so the value found is its own and not that of an earlier entry.
  // The 7 is the length of value=" and puts the position on the first character of the value.
  const size_t value = text.find("value=\"", at) + 7;
  // Replaces everything up to the closing quote, whatever length the saved number had.
  text.replace(value, text.find('"', value) - value, "nan nan");
  VelmoraTest::WriteFileBytes(path, text);
  ConfigManager::LoadConfig();
  {
    Podium local(core);
    EXPECT_EQ(local.GetPodiumOffset(), glm::vec2(0.5f, -0.5f));
  }
}

// Global because the logging hook is a plain function pointer and cannot carry a buffer of its
// own.
std::string g_podiumLog;
// Messages are appended one after another as formatted; vsnprintf cuts a single one off at 2047
// characters.
void PodiumLog(const char* format, va_list args) {
  char line[2048];
  std::vsnprintf(line, sizeof(line), format, args);
  g_podiumLog += line;
}

TEST_F(PodiumEngine, AMissingOrDamagedAssetIsNamedAndGivesNoPodium) {
  VelmoraTest::TempDir folder;
  const std::string damaged = (folder.Path() / "damaged.bdae").string();
  VelmoraTest::WriteFileBytes(damaged, "BDAE\x01\x00\x00\x00 not a model");
  const std::string notAnIcon = (folder.Path() / "icon.pvr").string();
  VelmoraTest::WriteFileBytes(notAnIcon, "not a texture");
  struct Row {
    const char* what;
    Podium::Files files;
    std::string named;
  };
  // Each row changes one file and leaves the others at their defaults, so a failure to load comes
  // from that one file. The log must then contain its path.
  std::vector<Row> rows(4);
  rows[0].what = "missing ring";
  rows[0].files.torusModel = "models/Podium/NoSuchRing.bdae";
  rows[0].named = rows[0].files.torusModel;
  rows[1].what = "damaged button";
  rows[1].files.buttonModel = damaged;
  rows[1].named = damaged;
  rows[2].what = "button model without its parts";
  // A model that loads but is the wrong one: the podium looks for particular nodes in the button
  // model, and the ring does not supply them.
  rows[2].files.buttonModel = Podium::kTorusModel;
  rows[2].named = Podium::kTorusModel;
  rows[3].what = "icon that is no texture";
  rows[3].files.nextIcon = notAnIcon;
  rows[3].named = notAnIcon;
  for (const Row& row : rows) {
    // The earlier hook is kept and put back before the expectations, so the capture covers just
    // the building and destroying of this podium.
    const LogFunc previous = GetLoggingFunc();
    SetLoggingFunc(&PodiumLog);
    g_podiumLog.clear();
    // Starts as true, so the false expected below must come from the podium.
    bool loaded = true;
    {
      // Lives in its own scope, so the destructor of a podium with parts missing runs for each row
      // too.
      Podium local(core, row.files);
      loaded = local.GetIsLoaded();
    }
    SetLoggingFunc(previous);
    EXPECT_FALSE(loaded) << row.what;
    EXPECT_NE(g_podiumLog.find(row.named), std::string::npos) << row.what << ":\n" << g_podiumLog;
  }
  // The engine's own podium is untouched.
  EXPECT_TRUE(podium->GetIsLoaded());
}

TEST_F(PodiumEngine, TheShippedModelsAndIconsLoad) {
  for (const char* path : {Podium::kTorusModel, Podium::kButtonModel}) {
    SB::SceneReader reader;
    reader.SetMaterialFactory(core->GetMaterialFactory());
    // The reader hands over the root node, and the unique_ptr deletes it when the loop body ends.
    std::unique_ptr<SB::SceneNode> root(reader.Load(path, 0));
    ASSERT_NE(root, nullptr) << path;
    EXPECT_GT(root->GetChildCount(), 0) << path;
  }
  // The podium looks up its button parts by these node names, so renaming them in the model would
  // leave it unable to load.
  EXPECT_NE(podium->GetButtonModel()->Find("Sphere"), nullptr);
  EXPECT_NE(podium->GetButtonModel()->Find("Cylinder"), nullptr);
  EXPECT_NE(podium->GetButtonModel()->Find("Cylinder.001"), nullptr);
  for (const char* icon : {Podium::kPreviousIcon, Podium::kNextIcon})
    EXPECT_GT(SB::TextureManager::GetInstance().GetTexture(icon)->GetWidth(), 0) << icon;
}

TEST_F(PodiumEngine, TheRenderedPodiumMatchesItsReference) {
  ShowPodium();
  teleprompter->SetVisible(true);
  Frame();
  SB::FBO fbo;
  fbo.Init(320, 240, true, true, true, false);
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(Head());
  // Looks about 48 degrees down from the head, since the podium lies ahead of and below it.
  camera.SetDirection(glm::normalize(glm::vec3(0.0f, 1.0f, -1.1f)));
  camera.SetFieldOfView(70.0f, 320.0f / 240.0f);
  camera.Update();
  fbo.Bind();
  glViewport(0, 0, 320, 240);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  SB::Model list;
  podium->Draw(list, &camera);
  // Draws the points and labels that Frame() queued. The renderer must therefore not be cleared
  // between the update and this call; it is cleared afterwards.
  core->GetGeometryRenderer()->Draw(&camera);
  fbo.Unbind();
  core->GetGeometryRenderer()->Clear(false);
  Image image;
  fbo.GetSize(image.width, image.height);
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  fbo.Bind();
  // Asks for rows without padding, to match a buffer of exactly width * height * 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  fbo.Unbind();
  size_t lit = 0;
  // Counts pixels, not channels: the comparison applies to the sum of red, green and blue, and its
  // result adds 0 or 1.
  for (size_t i = 0; i < image.rgba.size(); i += 4)
    lit += image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2] > 15;
  // More than 8000 of the 76800 pixels have to be lit. This holds even when the reference is being
  // rewritten, so an empty picture cannot pass as a new reference.
  EXPECT_GT(lit, 8000u) << "the podium is not in the picture";
  EXPECT_EQ(PodiumCompare(image, "podium"), "");
}

// ---- Podium behaviour ----

TEST_F(PodiumEngine, TheFirstFrameTakesTheViewAndOnlyALookPastSixtyDegreesTurns) {
  EnterVR();
  podium->SetVisible(true);
  Look(glm::vec3(0, 0, 1.6f), glm::normalize(glm::vec3(1.0f, 1.0f, -0.5f)));
  // A zero vector means that no direction has been taken yet, which is what lets the first frame
  // adopt the view in full.
  ASSERT_EQ(podium->GetForward(), glm::vec3(0.0f));
  Frame(0.5f);
  // The view is flattened: (1, 1, -0.5) loses its height and gives 45 degrees. The dt of 0.5 plays
  // no part in this first step.
  ExpectNear(podium->GetForward(), glm::normalize(glm::vec3(1, 1, 0)), 1e-5f, "first frame");

  // 50 degrees away: no turn.
  Look(glm::vec3(0, 0, 1.6f), Dir(95.0f));
  Frame(0.1f);
  ExpectNear(podium->GetForward(), Dir(45.0f), 1e-5f, "at 50 degrees");
  // 70 degrees: a tenth of the way for dt 0.1.
  Look(glm::vec3(0, 0, 1.6f), Dir(115.0f));
  Frame(0.1f);
  // The step is a straight blend of the two unit vectors, normalised afterwards, not a tenth of
  // the angle: it turns the podium by about 5.7 of the 70 degrees, to roughly 50.7.
  const glm::vec3 expected = glm::normalize(Dir(45.0f) + (Dir(115.0f) - Dir(45.0f)) * 0.1f);
  ExpectNear(podium->GetForward(), expected, 1e-5f, "at 70 degrees");
  ExpectNear(podium->GetRight(), glm::normalize(glm::cross(expected, glm::vec3(0, 0, 1))), 1e-5f,
             "right");
  // A lost pose (not finite) or a look straight down keeps the direction.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Neither view gives a horizontal direction: NaN spoils the length, and straight down leaves
  // nothing once the height is dropped. Normalising either would put NaN into the podium's
  // position.
  for (const glm::vec3& view : {glm::vec3(nan, nan, nan), glm::vec3(0, 0, -1)}) {
    Look(glm::vec3(0, 0, 1.6f), view);
    Frame(0.1f);
    ExpectNear(podium->GetForward(), expected, 1e-5f, "kept");
  }
}

TEST_F(PodiumEngine, PullingTheHandleSetsTheOffsetAndBehindTheHeadGivesZero) {
  ShowPodium();
  Frame();
  auto handle = podium->GetPodiumHandle();
  handle->m_isDragged = true;
  // The offset has two parts, the distance ahead of the head and the height relative to it. This
  // point is 0.8 ahead and 0.3 below.
  handle->m_position = Head() + glm::vec3(0.0f, 0.8f, -0.3f);
  Frame();
  EXPECT_NEAR(podium->GetPodiumOffset().x, 0.8f, 1e-5f);
  EXPECT_NEAR(podium->GetPodiumOffset().y, -0.3f, 1e-5f);
  // Now 0.5 behind the head and 0.2 to the side. The distance is held at 0 instead of going
  // negative, the sideways part is dropped, and the height of -0.4 is still taken.
  handle->m_position = Head() + glm::vec3(0.2f, -0.5f, -0.4f);
  Frame();
  EXPECT_EQ(podium->GetPodiumOffset().x, 0.0f);
  EXPECT_NEAR(podium->GetPodiumOffset().y, -0.4f, 1e-5f);
  ExpectNear(podium->GetPosition(), Head() + glm::vec3(0, 0, -0.4f), 1e-5f, "centre");
  handle->m_isDragged = false;
}

TEST_F(PodiumEngine, RecordIsInertInASessionAndTogglePlayFollowsThePlayer) {
  ShowPodium();
  for (int state : {2, 4}) {
    // In either client state the press must change nothing: no countdown, and the player stays
    // idle.
    core->GetMultiplayerClient()->SetState(state);
    Press("record");
    EXPECT_EQ(player->GetCountdown(), 0.0f) << "client state " << state;
    EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  }
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  Press("record");
  EXPECT_GT(player->GetCountdown(), 0.0f) << "offline, record starts the countdown";

  struct Row {
    int before, after;
  };
  // The button swaps Paused and Playing and leaves the two recording states alone, so pressing it
  // cannot end or overwrite a recording.
  const Row rows[] = {
      {NarrationPlayer::Paused, NarrationPlayer::Playing},
      {NarrationPlayer::Playing, NarrationPlayer::Paused},
      {NarrationPlayer::Recording, NarrationPlayer::Recording},
      {NarrationPlayer::Recorded, NarrationPlayer::Recorded},
  };
  podium->SetMode(Podium::kViewerMode);
  for (const Row& row : rows) {
    player->SetState(row.before);
    Press("togglePlay");
    EXPECT_EQ(player->GetState(), row.after) << "from " << row.before;
  }
  // Stop ends the narration and the presentation it belongs to.
  PresentationManager* presentations = core->GetPresentationManager();
  // Both are set to playing first, so that the test sees one press end the pair.
  player->SetState(NarrationPlayer::Playing);
  presentations->SetState(PresentationManager::PM_PLAYING);
  Press("stop");
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  player->SetState(NarrationPlayer::Idle);
}

TEST(PodiumRecordingName, ScriptAndProjectNamesBecomeOnePlainFileName) {
  struct Row {
    const char* given;
    const char* name;
  };
  // Separators, the colon and control characters each become one underscore, then leading dots and
  // spaces are dropped. "../../etc/passwd" first turns into ".._.._etc_passwd" and then into
  // "_.._etc_passwd"; dots further in stay. "C:\temp\x" gets two underscores in a row, one for the
  // colon and one for the backslash. A name of dots alone ends up empty, which the caller has to
  // expect. Other characters, such as accented letters, pass through.
  const Row rows[] = {
      {"Lecture 3", "Lecture 3"},
      {"Zellkern – ça va", "Zellkern – ça va"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c", "a_b_c"},
      {"C:\\temp\\x", "C__temp_x"},
      {"..", ""},
      {" .hidden", "hidden"},
      {"line\nbreak", "line_break"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(Podium::RecordingName(row.given), row.name) << row.given;
}

TEST_F(PodiumEngine, TheModeSwitchWaitsForAnIdlePlayerAndPlaybackForcesTheViewer) {
  ShowPodium();
  Frame();
  Press("stateSwitch");
  EXPECT_EQ(podium->GetMode(), Podium::kViewerMode);
  // Switching the mode also installs the preview that goes with it, so Core and the podium agree
  // on which one is active.
  EXPECT_EQ(core->GetPreview(), podium->GetViewerPreview());
  player->SetState(NarrationPlayer::Playing);
  Press("stateSwitch");
  EXPECT_EQ(podium->GetMode(), Podium::kViewerMode) << "inert during playback";
  player->SetState(NarrationPlayer::Idle);
  Press("stateSwitch");
  EXPECT_EQ(podium->GetMode(), Podium::kRecorderMode);
  EXPECT_EQ(core->GetPreview(), podium->GetRecorderPreview());

  // Playback started elsewhere: the same frame shows the viewer's buttons.
  player->SetState(NarrationPlayer::Playing);
  // The update itself changes the mode when it sees the player running, before the buttons are
  // worked out, so one frame is enough.
  Frame();
  EXPECT_EQ(podium->GetMode(), Podium::kViewerMode);
  EXPECT_TRUE(podium->GetButton("togglePlay")->GetVisible());
  EXPECT_FALSE(podium->GetButton("record")->GetVisible());
  EXPECT_EQ(podium->GetButton("togglePlay")->GetLabelText(), "Playing");
  player->SetState(NarrationPlayer::Idle);
}

TEST_F(PodiumEngine, TheScriptButtonsWrapAndDoNothingWithoutAScript) {
  ShowPodium();
  TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary();
  // Starts from an empty library, since the wrapping below counts on exactly three scripts. The
  // names come as wide strings, while RemoveScript takes UTF-8.
  for (const std::wstring& name : library->GetScriptNames()) library->RemoveScript(WStringToUtf8(name));
  for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(library->CreateScript(name, "Short text."));
  // A name that is not in the library has no neighbours, so both buttons have to leave it alone.
  teleprompter->SetScript("missing");
  Press("nextScript");
  Press("prevScript");
  EXPECT_EQ(teleprompter->GetScriptName(), "missing");
  teleprompter->SetScript("A");
  // From the first script back to the last, and the next press forward wraps from C to A again.
  Press("prevScript");
  EXPECT_EQ(teleprompter->GetScriptName(), "C") << "a text that never scrolls still moves back";
  Press("nextScript");
  EXPECT_EQ(teleprompter->GetScriptName(), "A");
  Press("nextScript");
  EXPECT_EQ(teleprompter->GetScriptName(), "B");
}

TEST_F(PodiumEngine, MinimizeIsInertInDemoModeAndFastForwardActsWhileHeld) {
  ShowPodium();
  ConfigManager::SetBoolVariable("demoMode", true);
  Press("minimize");
  EXPECT_TRUE(podium->GetVisible());
  ConfigManager::SetBoolVariable("demoMode", false);
  Press("minimize");
  EXPECT_FALSE(podium->GetVisible());
  // The entry in the flip menu has to follow, or its button would still show the podium as open.
  EXPECT_FALSE(core->GetFlipMenu()->GetButton("Podium")->GetState());
  podium->SetVisible(true);

  podium->SetMode(Podium::kViewerMode);
  PodiumButton* fastForward = podium->GetButton("toggleFastForward");
  // Fast forward is polled: each update looks at the handle's drag flag, so there is no callback
  // for Press to call.
  EXPECT_FALSE(fastForward->GetHandle()->m_onDragStart) << "no press action";
  Frame();
  EXPECT_NE(player->GetNextTimeMultiplier(), 3.0f);
  fastForward->GetHandle()->m_isDragged = true;
  Frame();
  // The factor applies to the frame in which the handle is held, and the button's colour changes
  // with it.
  EXPECT_EQ(player->GetNextTimeMultiplier(), 3.0f);
  EXPECT_EQ(fastForward->GetColor(), GUILoader::GetInstance().GetColorVariable("Malibu"));
  fastForward->GetHandle()->m_isDragged = false;
  Frame();
  EXPECT_EQ(fastForward->GetColor(), GUILoader::GetInstance().GetColorVariable("Cerise"));
}

TEST_F(PodiumEngine, TheToggleButtonsFlipWhatTheirLabelsSay) {
  ShowPodium();
  DroneCamera* drone = core->GetDroneCamera();
  // Each row pairs a button with a way to read the state it controls. The lambdas refer to locals
  // of the test, so the table must not outlive it.
  struct Row {
    const char* id;
    std::function<bool()> state;
  };
  const Row rows[] = {
      {"toggleTeleprompter", [&] { return teleprompter->GetVisible(); }},
      {"toggleDroneCamera", [&] { return drone->GetIsDroneEnabled(); }},
      {"fullScript", [&] { return teleprompter->GetSingleScript(); }},
      {"autoScroll", [&] { return teleprompter->GetAutoScroll(); }},
      {"toggleFixedPosition", [] { return ConfigManager::GetBoolVariable("toggleFixedLocation"); }},
      {"showPreview", [&] { return podium->GetShowPreview(); }},
  };
  // Two presses per button: the first has to change the state and the second has to bring back the
  // starting one, whichever that was.
  for (const Row& row : rows) {
    const bool before = row.state();
    Press(row.id);
    EXPECT_NE(row.state(), before) << row.id;
    Press(row.id);
    EXPECT_EQ(row.state(), before) << row.id << " back";
  }
  drone->SetDroneEnabled(false);
  teleprompter->SetSingleScript(false);
  // The auto-scroll label says the new state.
  Press("autoScroll");
  EXPECT_EQ(podium->GetButton("autoScroll")->GetLabelText(), "Auto Scroll ON");
  Press("autoScroll");
  EXPECT_EQ(podium->GetButton("autoScroll")->GetLabelText(), "Auto Scroll OFF");
  // The slides go on the arc with the preview active.
  Press("showPreview");
  EXPECT_TRUE(arc->GetVisible());
  EXPECT_TRUE(core->GetPreview()->GetIsActive());
  const auto& kinds = registry->GetShownKinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), ImagePanel::kSlide), kinds.end());
  // Seven slides are more than the arc has slots, so the count stays at 5 and the rest can be
  // reached by scrolling.
  const auto panels = SlidePanels(7);
  Frame();
  EXPECT_EQ(arc->GetSlotCount(), 5);
  EXPECT_FLOAT_EQ(arc->GetRadius(), 0.6f);
  // Reset the teleprompter: one metre along the view from the head.
  teleprompter->SetVisible(true);
  Press("resetTeleprompterPosition");
  // The third column of the world matrix points backwards, so one normalised step against it lands
  // a metre ahead of the head.
  const glm::vec3 back = glm::normalize(glm::vec3(world->GetWorldMatrix()[2]));
  ExpectNear(teleprompter->GetPosition(), Head() - back, 1e-5f, "teleprompter");
}

TEST_F(PodiumEngine, WhileKeyFramesAreCapturedThePodiumIsFrozenAndThePreviewHidden) {
  ShowPodium();
  Frame();
  const glm::mat4 record = podium->GetButton("record")->GetHandle()->GetTransform();
  const glm::vec3 centre = podium->GetPosition();
  // Checked before capturing begins, so that the inactive preview seen later is an effect of the
  // capture.
  ASSERT_TRUE(core->GetPreview()->GetIsActive());
  core->GetKeyFrameManager()->SetIsCapturing(true);
  // Head and view both change, which would normally move and turn the podium; positions that stay
  // equal show that placement is suspended.
  Look(glm::vec3(2.0f, 1.0f, 1.2f), glm::vec3(1.0f, 0.0f, 0.0f));
  Frame();
  EXPECT_FALSE(core->GetPreview()->GetIsActive());
  EXPECT_EQ(podium->GetPosition(), centre);
  EXPECT_EQ(podium->GetButton("record")->GetHandle()->GetTransform(), record);
  EXPECT_TRUE(core->GetGeometryRenderer()->GetBillboards().empty()) << "no label billboards";
  EXPECT_TRUE(podium->GetButton("record")->GetVisible()) << "last frame's state";
}

// ---- Confetti ----

class ConfettiEngine : public PodiumEngine {
 public:
  StateSync::WorldState* State() { return core->GetWorldState(); }
  void SetSlot(int slot, double time, bool secondHand) {
    // A slot takes 16 bytes of the shared record: the time as a double at the start and the hand
    // byte at offset 8. Slot 3 thus starts 48 bytes into the buffer.
    const size_t entry = StateSync::RecordOffset::ConfettiBuffer + 16 * slot;
    State()->SetRecordValue(entry, time);
    State()->SetRecordValue(entry + 8, uint8_t(secondHand ? 1 : 0));
  }
  void SetHand(int slot, bool second, const glm::vec3& at) {
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
    // Each hand has its own array of matrices, one of 64 bytes per slot: sixteen floats, copied as
    // they lie in memory.
    const size_t offset = (second ? StateSync::RecordOffset::HandleTransformsSecond
                                  : StateSync::RecordOffset::HandleTransformsFirst) +
                          64 * slot;
    std::memcpy(State()->GetRecordData() + offset, &m[0][0], sizeof(m));
  }
  // One frame with a newly applied shared state; the bursts it made.
  std::vector<glm::vec3> SharedFrame() {
    const size_t before = confetti->GetBurstCount();
    // The flag is raised for this one update, as the shared record is read only when a new state
    // has arrived.
    State()->SetIsNewState(true);
    core->GetGeometryRenderer()->Clear(false);
    // With dt 0 no burst ages, so none can finish during the call and upset the count taken below.
    confetti->Update(0.0f);
    State()->SetIsNewState(false);
    std::vector<glm::vec3> made;
    const auto& bursts = confetti->GetBursts();
    const size_t n = confetti->GetBurstCount() - before;
    // New bursts are appended, so the last n entries are the ones made in this frame. The total
    // counts those made so far, so its increase is n.
    for (size_t i = bursts.size() - n; i < bursts.size(); ++i) made.push_back(bursts[i].GetOrigin());
    return made;
  }
};

TEST_F(ConfettiEngine, OneCelebrationAddsFortyEightBurstsAroundTheSquare) {
  confetti->Celebrate();
  const auto& bursts = confetti->GetBursts();
  // Twenty-four points around the border with two bursts at each.
  ASSERT_EQ(bursts.size(), 48u);
  ExpectNear(bursts.front().GetOrigin(), glm::vec3(-2, -2, 0), 1e-6f, "first");
  ExpectNear(bursts[1].GetOrigin(), glm::vec3(-2, -2, 0), 1e-6f, "two at each point");
  ExpectNear(bursts.back().GetOrigin(), glm::vec3(2, 2.02f, 0), 1e-5f, "last");
  for (const auto& burst : bursts) {
    EXPECT_EQ(burst.GetDirection(), glm::vec3(0, 0, 1));
    const glm::vec3 o = burst.GetOrigin();
    // It is enough to lie on one of the four sides: x at -2 or 2, or y at -2 or 2.02. A point
    // inside the square meets none of these.
    EXPECT_TRUE(std::fabs(std::fabs(o.x) - 2) < 1e-5f || std::fabs(o.y + 2) < 1e-5f ||
                std::fabs(o.y - 2.02f) < 1e-5f)
        << "inside the border: " << o.x << ", " << o.y;
  }
}

TEST_F(ConfettiEngine, APartyTimeCelebratesOnceAndZeroOrGarbageNever) {
  using StateSync::RecordOffset::PartyMode;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double party;
    size_t bursts;
  };
  // The rows build on each other. A time of 5 fires once and is remembered, so the same 5 in the
  // next state is silent and 6 fires again. Zero, negative and non-finite times do nothing.
  const Row rows[] = {{0.0, 0}, {nan, 0}, {inf, 0}, {-3.0, 0}, {5.0, 48}, {5.0, 0}, {6.0, 48}, {0.0, 0}};
  for (const Row& row : rows) {
    State()->SetRecordValue(PartyMode, row.party);
    EXPECT_EQ(SharedFrame().size(), row.bursts) << "party time " << row.party;
  }
  // Without a new shared state nothing is read.
  State()->SetRecordValue(PartyMode, 9.0);
  const size_t before = confetti->GetBurstCount();
  confetti->Update(0.0f);
  EXPECT_EQ(confetti->GetBurstCount(), before);
}

TEST_F(ConfettiEngine, HandFlagsStartAndStopStreamsAndTheSecondHandWins) {
  // The two hands stand at different places, so the origin of a burst tells which hand made it.
  SetHand(3, false, glm::vec3(1, 1, 1));
  SetHand(3, true, glm::vec3(2, 2, 2));
  struct Row {
    double time;
    bool secondHand;
    bool first, second;  // flags after the frame
    int burstsFrom;      // 0 none, 1 first hand, 2 second hand
  };
  // Each row continues from the flags the one before it left. A positive time starts the stream of
  // the hand named by the flag, and 0 stops that hand's stream while the other keeps its state.
  // While a flag is set each frame makes a burst, even if the time has not changed.
  const Row rows[] = {
      {1.0, false, true, false, 1},   // first-hand stream starts
      {1.0, false, true, false, 1},   // unchanged time: it goes on
      {2.0, true, true, true, 2},     // both set: the second hand wins
      {0.0, true, true, false, 1},    // second cleared, first goes on
      {std::numeric_limits<double>::quiet_NaN(), true, true, false, 1},  // ignored
      {3.0, false, true, false, 1},   // the first hand's stream renewed
      {0.0, false, false, false, 0},  // first cleared
  };
  for (const Row& row : rows) {
    SetSlot(3, row.time, row.secondHand);
    const auto made = SharedFrame();
    EXPECT_EQ(confetti->GetFirstHandFiring(3), row.first) << row.time;
    EXPECT_EQ(confetti->GetSecondHandFiring(3), row.second) << row.time;
    // One burst per slot and frame at most, even in the row where both hands are flagged.
    ASSERT_EQ(made.size(), row.burstsFrom ? 1u : 0u) << row.time;
    if (row.burstsFrom)
      ExpectNear(made[0], row.burstsFrom == 1 ? glm::vec3(1, 1, 1) : glm::vec3(2, 2, 2), 1e-6f,
                 "origin");
  }
  // A hand byte that is no flag is ignored.
  State()->SetRecordValue(StateSync::RecordOffset::ConfettiBuffer + 16 * 3 + 8, uint8_t(7));
  State()->SetRecordValue(StateSync::RecordOffset::ConfettiBuffer + 16 * 3, 4.0);
  EXPECT_TRUE(SharedFrame().empty());
  EXPECT_FALSE(confetti->GetFirstHandFiring(3));
}

TEST_F(ConfettiEngine, TheLocalSlotMakesNoBurstsWhileConnected) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  // The user id selects the local slot in the shared state, here slot 5.
  client->SetUserId(5);
  client->SetState(MultiplayerClient::Connected);
  SetHand(5, false, glm::vec3(0, 0, 3));
  SetSlot(5, 1.0, false);
  EXPECT_TRUE(SharedFrame().empty());
  EXPECT_TRUE(confetti->GetFirstHandFiring(5)) << "the flags still follow the shared state";
  client->SetState(MultiplayerClient::Offline);
  // The record is unchanged; going offline is enough to let the same slot make its burst.
  EXPECT_EQ(SharedFrame().size(), 1u);
  client->SetUserId(-1);
}

TEST_F(ConfettiEngine, RemovingAFinishedBurstKeepsTheOrderAndAdvancesTheNext) {
  // Three streams for one frame: high, low (soon finished), high.
  const float heights[] = {1000.0f, -0.45f, 2000.0f};
  for (int slot = 0; slot < 3; ++slot) {
    SetHand(slot, false, glm::vec3(slot, 0, heights[slot]));
    SetSlot(slot, 1.0, false);
  }
  ASSERT_EQ(SharedFrame().size(), 3u);
  // A time of 0 stops the three streams. Without this each shared state would add new bursts and
  // the count could not settle.
  for (int slot = 0; slot < 3; ++slot) SetSlot(slot, 0.0, false);
  ASSERT_EQ(SharedFrame().size(), 0u);
  int frames = 0;
  // Runs until the first burst is gone; the limit on frames keeps a burst that does not finish
  // from hanging the test.
  while (confetti->GetActiveBurstCount() == 3 && frames < 10000) {
    confetti->Update(0.05f);
    ++frames;
  }
  const auto& bursts = confetti->GetBursts();
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_EQ(bursts[0].GetOrigin().z, 1000.0f);
  EXPECT_EQ(bursts[1].GetOrigin().z, 2000.0f);
  // When a burst is removed in the middle of the pass, the next one moves into its index. If the
  // loop then stepped on, that burst would miss one advance and lag behind the first by a step.
  EXPECT_FLOAT_EQ(bursts[1].GetTime(), bursts[0].GetTime()) << "the moved-in burst was advanced";
  // A burst's clock runs at a tenth of real time: each frame of 0.05 adds 0.005.
  EXPECT_NEAR(bursts[0].GetTime(), frames * 0.1f * 0.05f, 1e-4f);
}

TEST_F(ConfettiEngine, AHeldTargetStreamsOneBurstAFrameUntilCleared) {
  auto target = std::make_shared<InteractivePoint>();
  target->SetTransform(glm::vec3(0.5f, 0.0f, 1.0f), glm::mat4(1.0f));
  confetti->SetTarget(target);
  // A burst is made per update, not per elapsed time, so three calls with dt 0 give three.
  for (int i = 0; i < 3; ++i) confetti->Update(0.0f);
  EXPECT_EQ(confetti->GetBurstCount(), 3u);
  // The target's position is in local space and passes through the world transform before it
  // becomes the origin.
  ExpectNear(confetti->GetBursts().back().GetOrigin(), world->TransformPoint(target->m_position),
             1e-5f, "origin");
  // A null target ends the stream; the bursts already made stay in the count.
  confetti->SetTarget(nullptr);
  confetti->Update(0.0f);
  EXPECT_EQ(confetti->GetBurstCount(), 3u);
}

}  // namespace podium_test
