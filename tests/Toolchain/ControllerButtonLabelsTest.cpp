// The controller button labels in a running engine (Xvfb), read from the
// core's real geometry renderer: which labels and icons each controller kind
// gets and where, the radial menu, teleport labels, the label and capture
// switches, the two-part labels' off-screen renders and their cache, the
// z shifts, what a rendered label looks like, and bad resources over 1,000
// frames.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/ControllerButtonLabels.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using SB::VR::IVR;

class ScriptedVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return hardware; }
  bool HasAButton() override { return aButton; }
  int hardware = HW_VIVE;
  bool aButton = true;
};

const char* const kButtons[] = {"_menu", "_grip", "_trigger", "_dial", "_face", "_mic"};
const char* const kRadial[] = {"_up",     "_down",      "_left",     "_right", "_upRight",
                               "_upLeft", "_downRight", "_downLeft", "_center"};

// A distinct point for every key, so that a vertex names the key it came from.
glm::vec4 OffsetOf(int device, int hand, int button, int kind) {
  return glm::vec4(0.1f * device + 0.01f * hand, 0.01f * button, 0.001f * kind + 0.0005f, 1.0f);
}

// The constants document of these tests.
std::string ConstantsXml(const std::string& skipKey = "",
                         const std::string& menuIcon = "menu_icon.pvr") {
  std::ostringstream x;
  auto vec = [&x, &skipKey](const std::string& name, const std::string& key, glm::vec4 v) {
    if (key == skipKey) return;
    x << "<vec4 name=\"" << name << "\" value=\"" << v.x << " " << v.y << " " << v.z << " " << v.w
      << "\"/>";
  };
  x << "<constants><colors><vec4 name=\"font_color\" value=\"255 255 255 255\"/>"
    << "<vec4 name=\"bg_color\" value=\"0 0 0 0.5\"/></colors><offsets>";
  const char* const devices[] = {"vive", "oculus", "win", "reverb"};
  for (int d = 0; d < 4; ++d)
    for (int h = 0; h < 2; ++h) {
      const std::string prefix = std::string(devices[d]) + (d == 0 ? "" : h ? "_r" : "_l");
      if (d == 0 && h == 1) continue;
      x << "<device name=\"" << prefix << "\">";
      for (int b = 0; b < 6; ++b) {
        const std::string X = kButtons[b];
        vec(X + "_offset", prefix + X + "_offset", OffsetOf(d, h, b, 0));
        vec(X + "_ref_offset", prefix + X + "_ref_offset", OffsetOf(d, h, b, 1));
        for (int c = 0; c < 3; ++c) {
          const std::string corner = std::string("_") + "tlbrbl"[2 * c] + "tlbrbl"[2 * c + 1];
          vec(X + "_offset" + corner, prefix + X + "_offset" + corner, OffsetOf(d, h, b, 2 + c));
          for (int i = 0; i < 2; ++i)
            vec(X + "_offset" + corner + "_" + std::to_string(i),
                prefix + X + "_offset" + corner + "_" + std::to_string(i),
                OffsetOf(d, h, b, 5 + 3 * i + c));
        }
      }
      x << "</device>";
    }
  x << "<component name=\"radialMenu\">";
  for (int r = 0; r < 9; ++r)
    vec(std::string(kRadial[r]) + "_offset", std::string("radialMenu") + kRadial[r] + "_offset",
        glm::vec4(0.001f * r, 0.02f, 0.0f, 1.0f));
  x << "</component></offsets><strings><tool name=\"T\">"
    << "<string name=\"_menu_str\" value=\"Menu\"/><string name=\"_grip_str\" value=\"Grab\"/>"
    << "<string name=\"_trigger_str\" value=\"Select\"/><string name=\"_trigger_str\" state=\"1\" "
       "value=\"Erase\"/>"
    << "<string name=\"_dial_str\" value=\"Teleport\"/><string name=\"_face_str\" "
       "value=\"Switch\"/>"
    << "<string name=\"_up_str\" value=\"Up from the file\"/>"
    << "</tool></strings><newStrings><tool name=\"T_\">"
    << "<string name=\"trigger_str_0\" action=\"Hold\" description=\"Paint\"/>"
    << "<string name=\"trigger_str_1\" action=\"Press\" description=\"Undo\"/>"
    << "<string name=\"dial_str_0\" action=\"Turn\" description=\"Brush Size\"/>"
    << "<string name=\"dial_str_1\" action=\"Push\" description=\"Mask Menu\"/>"
    << "<string name=\"grip_str_1\" action=\"Hold\" description=\"Grab\"/>"
    << "</tool></newStrings><icons><icon name=\"menu_icon\" value=\"" << menuIcon << "\"/>"
    << "<icon name=\"mic_icon\" value=\"mic_icon.pvr\"/></icons></constants>";
  return x.str();
}

const char* const kTemplate = R"(<?xml version="1.0"?>
<document><body name="label" class="Static">
  <element name="Action" class="Label" text="" align0="LEFT" align1="VCENTER">
    <position left.rel="3" top.rel="14.5" width.rel="94" height.rel="25"/></element>
  <element name="Description" class="Label" text="" align0="LEFT" align1="VCENTER">
    <position left.rel="3" top.rel="50" width.rel="94" height.rel="40"/></element>
</body></document>)";

class Labels : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::filesystem::create_directories(temp.Path() / "resources" / "gui");
    Write("LabelTest.xml", ConstantsXml());
    Write("LabelTemplate.xml", kTemplate);
    SB::FileSystem::AddResourcesSearchPath((temp.Path() / "resources").string());
    // The engine finds the built data archive (fonts, icons) as "../data.sb".
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    geometry = core->GetGeometryRenderer();
    world = core->GetVRWorldTransform();
    world->SetRotation(0.4f);
    world->SetOffset(glm::vec3(0.3f, -0.2f, 1.1f));
    vr = std::make_shared<ScriptedVR>();
    core->GetVRSelector()->SetState(3, vr);
    right = std::make_shared<SB::VR::NullController>("right", 1);
    right->SetRightHand(true);
    right->SetOrientation(
        glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 0.5f))));
    right->SetPosition(glm::vec3(0.2f, 1.1f, -0.3f));
    left = std::make_shared<SB::VR::NullController>("left", 0);
    left->SetRightHand(false);
    left->SetOrientation(glm::rotate(glm::mat4(1.0f), -1.1f, glm::normalize(glm::vec3(0, 1, 1))));
    left->SetPosition(glm::vec3(-0.25f, 1.0f, -0.2f));
    primary = std::make_unique<Tool>("T", true);
    secondary = std::make_unique<Tool>("T", false);
    for (Tool* tool : {primary.get(), secondary.get()}) tool->SetDisplayStrings({"mic_icon.pvr"});
    ConfigManager::SetBoolVariable("showButtonLabels", true);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("primaryTeleport", true);
    ConfigManager::SetBoolVariable("secondaryTeleport", true);
    labels = MakeLabels("gui/LabelTest.xml", "LabelTemplate.xml");
    geometry->Clear(false);
  }
  void TearDown() override {
    labels.reset();
    driver.reset();
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(temp.Path() / "resources" / "gui" / name) << text;
  }
  std::unique_ptr<ControllerButtonLabels> MakeLabels(const std::string& constants,
                                                     const std::string& templateFile) {
    auto made = std::make_unique<ControllerButtonLabels>(core);
    made->Load(constants, templateFile);
    return made;
  }

  // One frame of one hand: the lists empty, then that hand's update.
  void Frame(SB::VR::IControllerPtr controller, Tool* tool) {
    geometry->Clear(false);
    labels->Update(std::move(controller), tool);
  }
  glm::vec3 Expected(const SB::VR::IController& c, const glm::vec4& offset) const {
    return world->TransformPoint(glm::vec3(c.GetOrientation() * offset) + c.GetPosition());
  }
  glm::vec3 VertexAt(int index) const {
    return geometry->GetVertices().at(static_cast<size_t>(index)).position;
  }
  // The alpha-plane corners of icons (96 x 96) or of two-part labels.
  std::vector<AlphaPlaneCorner> Planes(bool icons) const {
    std::vector<AlphaPlaneCorner> out;
    for (const AlphaPlaneCorner& c : geometry->GetAlphaPlanes())
      if ((c.rect[0] == 96) == icons) out.push_back(c);
    return out;
  }

  VelmoraTest::TempDir temp;
  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  GeometryRenderer* geometry = nullptr;
  SB::VRWorldTransform* world = nullptr;
  std::shared_ptr<ScriptedVR> vr;
  std::shared_ptr<SB::VR::NullController> right, left;
  std::unique_ptr<Tool> primary, secondary;
  std::unique_ptr<ControllerButtonLabels> labels;
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b, const std::string& what) {
  EXPECT_NEAR(glm::distance(a, b), 0.0f, 1e-5f) << what;
}

TEST_F(Labels, SingleLineLabelsAndIconsSitAtTheAnchorsOfTheirControllerKind) {
  // hardware, device of the single-line labels (index into OffsetOf), of
  // the icons, shared anchors for both hands, face label, face icon
  const struct {
    int hardware;
    int labelDevice;
    int iconDevice;
    bool shared;
    bool faceLabel;
    bool faceIcon;
  } rows[] = {
      {IVR::HW_VIVE, 0, 0, true, false, false},
      {IVR::HW_WINDOWS_MR, 2, 2, false, false, false},
      {IVR::HW_WINDOWS_MR_FIRST_GEN, 3, 3, false, true, true},
      {IVR::HW_OTHER, 0, 1, true, false, true},  // Vive labels, Oculus icons
  };
  for (const auto& row : rows) {
    for (bool isRight : {true, false}) {
      SCOPED_TRACE("hardware " + std::to_string(row.hardware) + (isRight ? " right" : " left"));
      vr->hardware = row.hardware;
      SB::VR::NullController& c = isRight ? *right : *left;
      Frame(isRight ? right : left, isRight ? primary.get() : secondary.get());
      const int hand = row.shared ? 0 : isRight ? 1 : 0;
      const int labelsDrawn = row.faceLabel ? 5 : 4;
      ASSERT_EQ(geometry->GetBillboards().size(), static_cast<size_t>(labelsDrawn));
      ASSERT_EQ(geometry->GetLineIndices().size(), static_cast<size_t>(2 * labelsDrawn));
      const int order[] = {0, 1, 2, 3, 4};  // menu, grip, trigger, dial, face
      for (int i = 0; i < labelsDrawn; ++i) {
        const TexturedBillboard& b = geometry->GetBillboards()[static_cast<size_t>(i)];
        ExpectNear(VertexAt(b.vertex), Expected(c, OffsetOf(row.labelDevice, hand, order[i], 0)),
                   std::string("anchor ") + kButtons[order[i]]);
        ExpectNear(VertexAt(static_cast<int>(geometry->GetLineIndices()[2 * i + 1])),
                   Expected(c, OffsetOf(row.labelDevice, hand, order[i], 1)),
                   std::string("line end ") + kButtons[order[i]]);
        EXPECT_GT(b.rect[0], 0) << "measured at load";
        EXPECT_EQ(b.rect[2], b.rect[0] / 2);
      }
      // Icons: menu, then face; the centre is the button's reference point.
      const std::vector<AlphaPlaneCorner> icons = Planes(true);
      ASSERT_EQ(icons.size(), row.faceIcon ? 6u : 3u);
      const int iconHand = row.iconDevice == 0 ? 0 : isRight ? 1 : 0;
      const glm::vec4 centre = OffsetOf(row.iconDevice, iconHand, 0, 1);
      ExpectNear(VertexAt(icons[0].vertex),
                 Expected(c, centre + glm::vec4(-0.006f, -0.0038567257f + 0.0001f,
                                                -0.0045962669f - 0.0001f, 0.0f)),
                 "menu icon, bottom left");
      ExpectNear(VertexAt(icons[2].vertex),
                 Expected(c, centre + glm::vec4(-0.006f, 0.0038567257f + 0.0001f,
                                                0.0045962669f - 0.0001f, 0.0f)),
                 "menu icon, top left");
      EXPECT_TRUE(Planes(false).empty()) << "no two-part labels off Oculus hardware";
    }
  }
}

TEST_F(Labels, TeleportLabelsHideInExhibitAndDemoModeAndWithTeleportOff) {
  vr->hardware = IVR::HW_VIVE;
  const struct {
    bool exhibit, demo, primaryTeleport, secondaryTeleport;
    bool rightShows, leftShows;
  } rows[] = {
      {false, false, true, true, true, true},   {true, false, true, true, false, false},
      {false, true, true, true, false, false},  {false, false, false, true, false, true},
      {false, false, true, false, true, false}, {false, false, true, true, true, true},
  };
  for (const auto& row : rows) {
    core->GetScreenSaver()->SetIsExhibitMode(row.exhibit);
    ConfigManager::SetBoolVariable("demoMode", row.demo);
    ConfigManager::SetBoolVariable("primaryTeleport", row.primaryTeleport);
    ConfigManager::SetBoolVariable("secondaryTeleport", row.secondaryTeleport);
    Frame(right, primary.get());
    EXPECT_EQ(geometry->GetBillboards().size(), row.rightShows ? 4u : 3u);
    Frame(left, secondary.get());
    EXPECT_EQ(geometry->GetBillboards().size(), row.leftShows ? 4u : 3u);
  }
  core->GetScreenSaver()->SetIsExhibitMode(false);
}

TEST_F(Labels, AnOpenRadialMenuShowsOnlyItsDirectionLabelsButKeepsTheIcons) {
  vr->hardware = IVR::HW_VIVE;
  auto radial = std::make_unique<RadialMenuComponent>();
  for (int i = 0; i < 8; ++i) radial->SetButtonLabel(i, "Option " + std::to_string(i));
  // The centre (index 8) stays empty: no label there.
  primary->SetComponent(RadialMenuComponent::GetTypeID(), std::move(radial));
  auto hexa = std::make_unique<HexaRadialMenuComponent>();
  hexa->SetButtonLabel(0, "Hexa up");
  secondary->SetComponent(HexaRadialMenuComponent::GetTypeID(), std::move(hexa));
  VirtualDisplay* display = core->GetVirtualDisplay();
  const glm::mat4 menu = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 1.2f, -0.4f)) *
                         glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 0));
  // A hand's radial menu shows only while that hand has a controller.
  display->SetControllers(right, left);
  display->SetRadialTransform(menu, true);
  display->SetRadialTransform(menu, false);
  display->SetViewVisible(11, true);
  Frame(right, primary.get());
  ASSERT_EQ(geometry->GetBillboards().size(), 8u);
  EXPECT_TRUE(geometry->GetLineIndices().empty()) << "no connector lines in a radial menu";
  EXPECT_EQ(Planes(true).size(), 3u) << "the menu icon is still drawn";
  // "_up" is the first; its anchor hangs off the menu's transform.
  glm::mat4 orientation = world->MultiplyInverse(menu);
  orientation[3] = glm::vec4(0, 0, 0, 1);
  const glm::vec3 origin = world->InverseTransformPoint(glm::vec3(menu[3]));
  ExpectNear(VertexAt(geometry->GetBillboards()[0].vertex),
             world->TransformPoint(glm::vec3(orientation * glm::vec4(0, 0.02f, 0, 1)) + origin),
             "radial up");
  // The other hand's menu is closed: its button labels as usual.
  Frame(left, secondary.get());
  EXPECT_EQ(geometry->GetBillboards().size(), 4u);
  display->SetViewVisible(10, true);
  Frame(left, secondary.get());
  EXPECT_EQ(geometry->GetBillboards().size(), 1u) << "only the six-sided menu's one label";
  // A tool without a radial component shows the file's texts for them.
  Tool plain("T", true);
  Frame(right, &plain);
  EXPECT_EQ(geometry->GetBillboards().size(), 1u) << "only \"_up\" has a text in the file";
  display->SetViewVisible(10, false);
  display->SetViewVisible(11, false);
  display->SetControllers(nullptr, nullptr);
}

TEST_F(Labels, TheLabelSwitchLeavesTheIconsAndACaptureHidesEverything) {
  vr->hardware = IVR::HW_WINDOWS_MR_FIRST_GEN;
  ConfigManager::SetBoolVariable("showButtonLabels", false);
  Frame(right, primary.get());
  EXPECT_TRUE(geometry->GetBillboards().empty());
  EXPECT_EQ(Planes(true).size(), 6u) << "menu and face icons";
  ConfigManager::SetBoolVariable("showButtonLabels", true);
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  for (int which = 0; which < 2; ++which) {
    (which == 0 ? keyFrames->SetIsCapturing(true) : keyFrames->SetIsCapturingPreview(true));
    Frame(right, primary.get());
    EXPECT_TRUE(geometry->GetVertices().empty()) << "capture kind " << which;
    keyFrames->SetIsCapturing(false);
    keyFrames->SetIsCapturingPreview(false);
  }
  Frame(right, primary.get());
  EXPECT_EQ(geometry->GetBillboards().size(), 5u);
}

std::vector<std::string> Keys(const std::map<std::string, SB::TexturePtr>& cache) {
  std::vector<std::string> keys;
  for (const auto& [key, texture] : cache) keys.push_back(key);
  return keys;
}

TEST_F(Labels, TwoPartLabelsRenderOncePerKeyAndAToolChangeEmptiesOnlyItsHand) {
  vr->hardware = IVR::HW_OCULUS;
  // State 3: the second menu label; no microphone label.
  Frame(right, primary.get());
  Frame(left, secondary.get());
  const std::vector<std::string> eight = {"_dial00", "_dial01", "_face00",    "_grip01",
                                          "_menu00", "_menu01", "_trigger00", "_trigger01"};
  EXPECT_EQ(Keys(labels->GetRightTextures()), eight);
  EXPECT_EQ(Keys(labels->GetLeftTextures()), eight);
  EXPECT_EQ(labels->GetRenderCount(), 16);
  EXPECT_EQ(Planes(false).size(), 3u * 8u);
  for (const AlphaPlaneCorner& c : Planes(false)) {
    EXPECT_EQ(c.rect[0], 400);
    EXPECT_EQ(c.rect[1], 88);
  }
  const auto leftBefore = labels->GetLeftTextures();
  for (int frame = 0; frame < 50; ++frame) {
    Frame(right, primary.get());
    Frame(left, secondary.get());
  }
  EXPECT_EQ(labels->GetRenderCount(), 16) << "warm frames render nothing";

  // Another tool in the right hand: only the right cache starts again.
  Tool other("T", true);
  Frame(right, &other);
  EXPECT_EQ(labels->GetRenderCount(), 24);
  Frame(left, secondary.get());
  EXPECT_EQ(labels->GetRenderCount(), 24);
  for (const auto& [key, texture] : labels->GetLeftTextures())
    EXPECT_EQ(texture, leftBefore.at(key)) << key;

  // A label state of 2: the trigger and dial have state-2 entries nowhere,
  // so they fall back to state 0 and are cached under 2; nothing is emptied.
  other.m_labelState = 2;
  Frame(right, &other);
  const auto& cache = labels->GetRightTextures();
  for (const char* key : {"_grip21", "_trigger20", "_trigger21", "_dial20", "_dial21"})
    EXPECT_EQ(cache.count(key), 1u) << key;
  EXPECT_EQ(cache.size(), 13u);
  EXPECT_EQ(labels->GetRenderCount(), 29);

  // Without an A button the face label gives way to a second grip label.
  vr->aButton = false;
  Frame(right, primary.get());
  EXPECT_EQ(cache.count("_face00"), 0u);
  EXPECT_EQ(cache.count("_grip00"), 1u) << "the fixed \"T_grip_str_00\" entry";
  EXPECT_EQ(Keys(cache).size(), 8u);
  vr->aButton = true;

  // State 2 (Oculus runtime): the left hand's microphone label and icon.
  core->GetVRSelector()->SetState(2, vr);
  Frame(left, secondary.get());
  EXPECT_EQ(labels->GetLeftTextures().count("_mic00"), 1u);
  EXPECT_EQ(Planes(true).size(), 9u) << "microphone, menu and face icons";
}

TEST_F(Labels, RightCornersAndTraceModelsMoveAlongZ) {
  vr->hardware = IVR::HW_OCULUS;
  const glm::vec4 shift(0.0f, 0.0f, -0.001819f, 0.0f);
  auto scene = std::make_unique<ToolScene>();
  ToolScene* sceneOf = scene.get();
  secondary->SetComponent(ToolScene::GetTypeID(), std::move(scene));
  // bl, br, tl of "_menu" index 0 come first; the menu icon is the first icon.
  for (const char* model : {"oculus_touch", "oculus_trace_left"}) {
    sceneOf->SetLeftOculusModelName(model);
    const bool trace = std::string(model).find("trace") != std::string::npos;
    for (bool isRight : {true, false}) {
      SCOPED_TRACE(std::string(model) + (isRight ? " right" : " left"));
      SB::VR::NullController& c = isRight ? *right : *left;
      Frame(isRight ? right : left, isRight ? primary.get() : secondary.get());
      const int hand = isRight ? 1 : 0;
      const bool shifted = isRight || trace;
      const std::vector<AlphaPlaneCorner> planes = Planes(false);
      ASSERT_GE(planes.size(), 3u);
      const int corners[] = {2 + 5 + 2, 2 + 5 + 1, 2 + 5 + 0};  // bl, br, tl of index 0
      for (int i = 0; i < 3; ++i)
        ExpectNear(
            VertexAt(planes[static_cast<size_t>(i)].vertex),
            Expected(c, OffsetOf(1, hand, 0, corners[i] - 2) + (shifted ? shift : glm::vec4(0))),
            "corner " + std::to_string(i));
      const std::vector<AlphaPlaneCorner> icons = Planes(true);
      ASSERT_GE(icons.size(), 3u);
      const bool iconShifted = !isRight && trace;
      ExpectNear(VertexAt(icons[0].vertex),
                 Expected(c, OffsetOf(1, hand, 0, 1) + (iconShifted ? shift : glm::vec4(0)) +
                                 glm::vec4(-0.006f, -0.0038567257f + 0.0001f,
                                           -0.0045962669f - 0.0001f, 0.0f)),
                 "menu icon");
    }
  }
}

// The texture of "[Hold] Paint" read back: ink (alpha) only inside the
// template's two boxes and never on the texture's edge rows and columns, so
// no glyph (descenders included) is cut; none elsewhere.
TEST_F(Labels, ARenderedTwoPartLabelHasInkOnlyInsideItsBoxes) {
  vr->hardware = IVR::HW_OCULUS;
  Frame(right, primary.get());
  const SB::TexturePtr texture = labels->GetRightTextures().at("_trigger00");
  ASSERT_TRUE(texture);
  std::vector<unsigned char> pixels(400 * 88 * 4);
  texture->Bind(0);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  texture->Unbind();
  int ink = 0, edge = 0, upper = 0, lower = 0;
  for (int y = 0; y < 88; ++y)
    for (int x = 0; x < 400; ++x) {
      const unsigned char a = pixels[static_cast<size_t>(4 * (y * 400 + x) + 3)];
      if (a == 0) continue;
      ++ink;
      if (x == 0 || y == 0 || x == 399 || y == 87) ++edge;
      // GL rows run bottom up: the upper box (action) holds the high rows.
      (y >= 44 ? upper : lower) += 1;
    }
  EXPECT_GT(ink, 300);
  EXPECT_EQ(edge, 0);
  EXPECT_GT(upper, 100) << "the action line";
  EXPECT_GT(lower, 100) << "the description line";
  // For a look at it: a PNG beside the test's other output.
  std::ofstream pgm(temp.Path() / "label.pgm", std::ios::binary);
  pgm << "P5 400 88 255\n";
  for (int y = 87; y >= 0; --y)
    for (int x = 0; x < 400; ++x)
      pgm.put(static_cast<char>(pixels[static_cast<size_t>(4 * (y * 400 + x) + 3)]));
  pgm.close();
  if (const char* keep = std::getenv("VELMORA_KEEP_LABEL_PICTURE"))
    std::filesystem::copy_file(temp.Path() / "label.pgm", keep,
                               std::filesystem::copy_options::overwrite_existing);
}

// Each line of a two-part label is placed by the label, whatever boxes the
// template gives: a tenth of the width in from the side its text starts on
// (the right side for the mirrored labels of the left hand), the action
// standing above the line at 58 % of the height and the description hanging
// below the one at 45 %, with no ink between the two.
TEST_F(Labels, TwoPartLabelLinesSitWhereTheLabelPlacesThemOnEitherHand) {
  vr->hardware = IVR::HW_OCULUS;
  Frame(right, primary.get());
  Frame(left, secondary.get());
  struct Ink {
    int minX = 400, maxX = -1, minRow = 88, maxRow = -1, between = 0;
  };
  const auto inkOf = [](const SB::TexturePtr& texture) {
    std::vector<unsigned char> pixels(400 * 88 * 4);
    texture->Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    texture->Unbind();
    Ink ink;
    for (int y = 0; y < 88; ++y)
      for (int x = 0; x < 400; ++x) {
        if (pixels[static_cast<size_t>(4 * (y * 400 + x) + 3)] < 64) continue;
        ink.minX = std::min(ink.minX, x);
        ink.maxX = std::max(ink.maxX, x);
        ink.minRow = std::min(ink.minRow, y);
        ink.maxRow = std::max(ink.maxRow, y);
        // GL rows run bottom up: 45 % to 58 % of the height from the bottom.
        if (y > 40 && y < 51) ++ink.between;
      }
    return ink;
  };
  const SB::TexturePtr plain = labels->GetRightTextures().at("_trigger00");
  const SB::TexturePtr mirrored = labels->GetLeftTextures().at("_trigger00");
  ASSERT_TRUE(plain && mirrored);
  const Ink a = inkOf(plain), b = inkOf(mirrored);
  EXPECT_NEAR(a.minX, 40, 4) << "the right hand's text starts a tenth in from the left";
  EXPECT_LT(a.maxX, 300);
  EXPECT_NEAR(b.maxX, 360, 4) << "the left hand's mirrored text ends a tenth in from the right";
  EXPECT_GT(b.minX, 100);
  for (const Ink& ink : {a, b}) {
    EXPECT_EQ(ink.between, 0) << "the action stands above, the description hangs below";
    EXPECT_GT(ink.maxRow, 60) << "the action line";
    EXPECT_LT(ink.minRow, 30) << "the description line";
  }
}

TEST_F(Labels, BadResourcesCostOneWarningEachOverAThousandFrames) {
  Write("NoAction.xml", R"(<document><body name="l" class="Static">
    <element name="Description" class="Label" text=""/></body></document>)");
  Write("StaticAction.xml", R"(<document><body name="l" class="Static">
    <element name="Action" class="Static"/><element name="Description" class="Label"/></body></document>)");
  Write("NoDescription.xml", R"(<document><body name="l" class="Static">
    <element name="Action" class="Label" text=""/></body></document>)");
  Write("Truncated.xml", ConstantsXml().substr(0, 700));
  Write("MissingIcon.xml", ConstantsXml("", "no_such_icon.pvr"));
  Write("MissingCorner.xml", ConstantsXml("oculus_r_menu_offset_tl_0"));
  const struct {
    const char* constants;
    const char* templateFile;
    const char* warning;
  } rows[] = {
      {"gui/NoSuchFile.xml", "LabelTemplate.xml", "is missing"},
      {"gui/Truncated.xml", "LabelTemplate.xml", "is not XML"},
      {"gui/LabelTest.xml", "NoAction.xml", "has no \"Action\" label"},
      {"gui/LabelTest.xml", "StaticAction.xml", "has no \"Action\" label"},
      {"gui/LabelTest.xml", "NoDescription.xml", "has no \"Description\" label"},
      {"gui/MissingIcon.xml", "LabelTemplate.xml", "no_such_icon.pvr' can not be found"},
      {"gui/MissingCorner.xml", "LabelTemplate.xml", "has no \"oculus_r_menu_offset_tl_0\""},
  };
  core->GetVRSelector()->SetState(2, vr);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.constants) + " + " + row.templateFile);
    VelmoraTest::RecordingSink log;
    labels = MakeLabels(row.constants, row.templateFile);
    for (int frame = 0; frame < 1000; ++frame) {
      vr->hardware = frame % 2 ? IVR::HW_OCULUS : IVR::HW_VIVE;
      EXPECT_NO_THROW(Frame(right, primary.get()));
      EXPECT_NO_THROW(Frame(left, secondary.get()));
    }
    int warnings = 0;
    for (const std::string& line : log.Calls())
      if (line.find("Controller labels") != std::string::npos ||
          line.find("can not be found") != std::string::npos)
        ++warnings;
    EXPECT_EQ(warnings, 1) << log.Text();
    EXPECT_TRUE(log.Contains(row.warning)) << log.Text();
  }
}

}  // namespace
