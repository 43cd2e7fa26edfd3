// Restoring cards in a running application (window and GL context under
// Xvfb): a 64^3 project converted here and filed in the volume library, a
// card saved of a turned view and restored after the view moved on (its
// window picture drawn again), two restores in one frame, and cards in a
// session, faked and against a real session server on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/LoopbackSession.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "platform/SBGL.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

const bool kCardRestoreHome = VelmoraTest::RegisterPrivateHome();

float Heading(const glm::mat4& m) {
  const glm::vec4 v = m * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  return std::atan2(v.y, v.x);
}

// The open project is the card's: the test project "Blob" at `frame`, with
// the card's render settings.
void ExpectTheCardsProject(BaseProject* project, const CardRecord& card, int frame) {
  VoxelProject* restored = BaseProject::ToVoxelProject(project);
  ASSERT_NE(restored, nullptr) << "no volume project is open";
  EXPECT_EQ(restored->GetProjectName(), "Blob");
  EXPECT_EQ(restored->GetCurrentFrameId(), frame);
  std::ostringstream settings;
  settings << restored->GetRenderSchemes()->Serialize();
  EXPECT_EQ(settings.str(), card.m_shaderSettings) << "the render settings are the card's";
}

// The window's picture as the application's frame draws it: RGBA rows from
// the bottom.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // Pixels whose brightest channel passes the level.
  int Lit(int level) const {
    int lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      lit += std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) > level;
    return lit;
  }
  // Pixels with a colour channel more than `tolerance` off the other's.
  int CountDifferent(const WindowPicture& other, int tolerance) const {
    if (other.rgba.size() != rgba.size()) return width * height;
    int count = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      bool off = false;
      for (size_t c = 0; c < 3; ++c)
        off |= std::abs(int(rgba[i + c]) - int(other.rgba[i + c])) > tolerance;
      count += off;
    }
    return count;
  }
  // The largest difference of a colour channel against another picture.
  int MaxDifference(const WindowPicture& other) const {
    if (other.rgba.size() != rgba.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
      if (i % 4 != 3) most = std::max(most, std::abs(int(rgba[i]) - int(other.rgba[i])));
    return most;
  }
};

// One frame drawn into the window as the engine's frame loop draws it (the
// monitor's eye pose is taken from the camera there), and read back.
WindowPicture DrawWindow() {
  GLFWwindow* window = glfwGetCurrentContext();
  SB::ScreenBufferSizes sizes;
  glfwGetFramebufferSize(window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
  glfwGetWindowSize(window, &sizes.m_windowWidth, &sizes.m_windowHeight);
  MenuTestRig::App()->SetScreenViewportSize(sizes);
  MenuTestRig::App()->DrawAll();
  WindowPicture picture;
  picture.width = sizes.m_framebufferWidth;
  picture.height = sizes.m_framebufferHeight;
  picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
               picture.rgba.data());
  return picture;
}

// Writes the picture as a PNG (PIL), top row first, for a person to look at.
void SavePicture(const WindowPicture& picture, const std::filesystem::path& png) {
  const std::filesystem::path raw = png.string() + ".raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.rgba.data()),
             static_cast<std::streamsize>(picture.rgba.size()));
  const VelmoraTest::CommandResult saved = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys,numpy as n;from PIL import Image;"
      "a=n.fromfile(sys.argv[1],dtype=n.uint8).reshape(int(sys.argv[3]),int(sys.argv[2]),4)[::-1];"
      "Image.fromarray(a[...,:3].copy(),'RGB').save(sys.argv[4])\" '" +
      raw.string() + "' " + std::to_string(picture.width) + " " +
      std::to_string(picture.height) + " '" + png.string() + "' 2>&1");
  EXPECT_EQ(saved.status, 0) << saved.output;
  std::filesystem::remove(raw);
}

// The frame shows the projects alone: no room, sky, bounding box, citation,
// display-mode panel or menu panels. The user's settings come back after.
class ProjectsAlone {
 public:
  explicit ProjectsAlone(Core* core)
      : m_core(core),
        m_skybox(ConfigManager::GetIntVariable("skyboxID")),
        m_box(ConfigManager::GetBoolVariable("showBoundingBox")),
        m_citation(ConfigManager::GetBoolVariable("showCitation")) {
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    ConfigManager::SetBoolVariable("showCitation", false);
    core->GetRoom()->SetRoomVisibleState(false);
    core->GetVRSelector()->SetIsHidden(true);
    Hide();
  }
  ~ProjectsAlone() {
    ConfigManager::SetIntVariable("skyboxID", m_skybox);
    ConfigManager::SetBoolVariable("showBoundingBox", m_box);
    ConfigManager::SetBoolVariable("showCitation", m_citation);
    m_core->GetRoom()->SetRoomVisibleState(true);
    m_core->GetVRSelector()->SetIsHidden(false);
  }
  // A restore opens the project's menu: closed again before a picture.
  void Hide() {
    m_core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
    for (int view = 0; view < 10; ++view) m_core->GetVirtualDisplay()->SetViewVisible(view, false);
  }

 private:
  Core* m_core;
  int m_skybox;
  bool m_box;
  bool m_citation;
};

// Frames drawn until every brick the view asks for has been read and handed
// to the graphics card (the octree chooses its levels by the view drawn).
bool DrawUntilResident(VoxelProject* project) {
  for (int frame = 0; frame < 1500; ++frame) {
    MenuTestRig::Step();
    DrawWindow();
    const OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (frame > 3 && octree && octree->GetLoadedCount() > 0 &&
        octree->GetCountOfMissingBlock() == 0 && octree->GetUploadedThisUpdate() == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Places the viewer as a monitor does (camera and world turn share the
// heading, the camera stands at the world's offset) looking at the
// project's centre along `direction`, far enough back to see all of it.
void LookAtProject(BaseProject* project, const glm::vec3& direction) {
  const ITransformation* t = project->GetTransformation();
  const glm::mat4 model = t->GetCorrectedTransform();
  const auto [lo, hi] = t->GetImageBox();
  const glm::vec3 centre(model * glm::vec4(0.5f * (lo + hi), 1.0f));
  float radius = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec3 p(corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y,
                      corner & 4 ? hi.z : lo.z);
    radius = std::max(radius, glm::length(glm::vec3(model * glm::vec4(p, 1.0f)) - centre));
  }
  glm::vec3 d = glm::normalize(direction);
  // The frame's field of view is 60 degrees; a fifth to spare.
  glm::vec3 eye = centre - d * (1.2f * radius / std::tan(glm::radians(30.0f)));
  MenuTestRig::App()->SetCameraTransformation(eye, d);
  MenuTestRig::GetCore()->GetVRWorldTransform()->StopAnimations();
}

class CardRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    s_files = new VelmoraTest::TempDir();
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(64, 64, 64), 3, ProjectIO::UINT8, ProjectIO::SingleChannel);
    reader->value = [](int x, int y, int z, int, int frame) -> uint32_t {
      const float dx = x - 32.0f, dy = y - 28.0f, dz = z - 30.0f;
      const bool inside = dx * dx + dy * dy + dz * dz < 400.0f;
      return inside ? static_cast<uint32_t>(150 + 30 * frame + (x * y) % 17)
                    : static_cast<uint32_t>((x * 7 + y * 3 + z) % 23);
    };
    s_converted = ConversionTest::ConvertInto(s_files->Path(), "blob", DataProvider(reader));
  }
  static void TearDownTestSuite() {
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }
  void SetUp() override {
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(s_converted);
    core = MenuTestRig::GetCore();
    cards = core->GetCardManager();
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    core->SetAttachedProject(nullptr);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
    VolumeLibrary::LibraryEntry entry;
    entry.name = "Blob";
    entry.path = (s_files->Path() / "blob").string();
    core->GetVolumeLibrary()->SetEntries({entry});
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    client->SetState(MultiplayerClient::Offline);
    core->SetAttachedProject(nullptr);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
  }
  // The restore runs at the next main-thread step; a few frames follow.
  static void Frames(int count = 3) {
    TaskManager::GetInstance()->Update();
    for (int i = 0; i < count; ++i) MenuTestRig::Step();
  }
  VoxelProject* Open() {
    CardRecord card;
    card.m_projectName = "Blob";
    cards->RestoreState(card, true);
    Frames();
    return BaseProject::ToVoxelProject(core->GetProject());
  }

  static VelmoraTest::TempDir* s_files;
  static bool s_converted;
  Core* core = nullptr;
  CardManager* cards = nullptr;
  MultiplayerClient* client = nullptr;
};

VelmoraTest::TempDir* CardRestore::s_files = nullptr;
bool CardRestore::s_converted = false;

}  // namespace

TEST_F(CardRestore, ASavedCardBringsBackProjectFrameAndViewpoint) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetProjectName(), "Blob");
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  // Turn the view, move to frame 2, then make and save a card of it.
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  world->SetRotation(0.7f);
  world->SetOffset(glm::vec3(0.3f, -0.2f, 0.1f));
  // On a monitor the world matrix carries the camera's direction as its eye
  // pose, which the monitor's draw sets each frame: without it the forward
  // axis is vertical and every heading reads 0.
  SB::Camera* camera = core->GetCamera();
  camera->SetDirection(glm::normalize(glm::vec3(0.6f, 0.7f, -0.3f)));
  world->SetEyePose(vlApplication::MonitorEyeRotation(camera->GetDirection()));
  project->LoadFrame(2, true);
  Frames();
  const glm::vec4 forward = world->GetWorldMatrix() * glm::vec4(0, 0, -1, 0);
  ASSERT_GT(glm::length(glm::vec2(forward)), 0.5f) << "the forward axis must not be vertical";
  const CardRecord made = cards->CreateCard();
  EXPECT_TRUE(made.m_hasPose);
  EXPECT_EQ(made.m_projectName, "Blob");
  EXPECT_EQ(made.m_currentFrame, 2);
  EXPECT_FALSE(made.m_shaderSettings.empty());
  Raster picture(Raster::RGB8, glm::ivec3(64, 48, 1));
  cards->SaveCard(made, picture);
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  // The view moves on and the project closes.
  world->SetRotation(-1.9f);
  world->SetOffset(glm::vec3(2.0f, 1.0f, -0.5f));
  ASSERT_GT(std::fabs(Heading(world->GetWorldMatrix()) - Heading(glm::mat4_cast(made.m_user_rotation))),
            0.5f);
  core->SetProject(nullptr);
  MenuTestRig::ResetMenus();
  Frames();

  const ProjectCards listed = cards->GetProjectCards("Blob");
  ASSERT_EQ(listed.size(), 1u);
  const CardRecord& card = listed.begin()->second;
  EXPECT_TRUE(card.m_user_position == made.m_user_position);
  cards->RestoreState(card);
  EXPECT_EQ(core->GetProject(), nullptr) << "nothing happens inside the call";
  Frames();
  world->StopAnimations();
  ExpectTheCardsProject(core->GetProject(), card, 2);
  const glm::vec3 anchor = world->GetTransformedAnchor();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(anchor[i], card.m_user_position[i], 1e-5f) << i;
  EXPECT_NEAR(Heading(world->GetWorldMatrix()), Heading(glm::mat4_cast(card.m_user_rotation)),
              1e-5f);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  EXPECT_TRUE(core->GetMenuStateMachine()->IsProjectBaseState())
      << "the project's action menu is on top";
}

// The window shows the project after the restore as it did when the card
// was made: the picture is drawn again by the frame loop (bricks streamed
// until resident) and equals the one saved with the card. Before the
// restore the view moved on and the world also turned on its own (as a
// teleport turns it), and the frames after the restore keep the card's
// heading: each draw takes the monitor's eye pose from the camera again.
TEST_F(CardRestore, TheWindowShowsTheSavedPictureAgainAndTheHeadingHolds) {
  ProjectsAlone alone(core);
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  project->LoadFrame(1, true);
  const glm::vec3 looking(std::cos(0.9f) * 0.95f, std::sin(0.9f) * 0.95f, -0.31f);
  LookAtProject(project, looking);
  alone.Hide();
  ASSERT_TRUE(DrawUntilResident(project)) << "the bricks never became resident";
  const WindowPicture saved = DrawWindow();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  SB::Camera* camera = core->GetCamera();
  const glm::vec3 savedDirection = camera->GetDirection();
  const glm::vec3 savedPosition = camera->GetPosition();
  const CardRecord made = cards->CreateCard();
  ASSERT_TRUE(made.m_hasPose);
  ASSERT_EQ(made.m_currentFrame, 1);
  EXPECT_NEAR(Heading(glm::mat4_cast(made.m_user_rotation)), 0.9f, 1e-5f)
      << "on a monitor the world's forward heading is the camera's";

  VelmoraTest::TempDir out;
  const char* keep = std::getenv("VELMORA_CARD_PICTURES");
  const std::filesystem::path folder = keep ? std::filesystem::path(keep) : out.Path();
  SavePicture(saved, folder / "card_saved.png");
  // The volume is in the picture: a good part of the window is lit, and
  // without the project the same view is dark.
  const int pixels = saved.width * saved.height;
  ASSERT_GT(pixels, 0);
  EXPECT_GT(saved.Lit(40), pixels / 50) << "the saved view shows little of the volume";

  // The view moves on, the world turns by itself, the project closes.
  LookAtProject(project, glm::vec3(-0.3f, 0.8f, 0.2f));
  world->SetRotation(world->GetRotation() + 0.6f);
  world->SetOffset(world->GetOffset() + glm::vec3(0.4f, -0.3f, 0.2f));
  core->SetProject(nullptr);
  MenuTestRig::ResetMenus();
  alone.Hide();
  Frames();
  const WindowPicture empty = DrawWindow();
  SavePicture(empty, folder / "card_closed.png");
  EXPECT_LT(empty.Lit(40), pixels / 200) << "nothing but the project lights the frame";

  cards->RestoreState(made);
  Frames(1);
  VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetCurrentFrameId(), 1);
  alone.Hide();
  ASSERT_TRUE(DrawUntilResident(restored)) << "the bricks never became resident";
  // Frame after frame the heading and the camera stay where the card put
  // them.
  const float cardHeading = Heading(glm::mat4_cast(made.m_user_rotation));
  for (int frame = 0; frame < 30; ++frame) {
    MenuTestRig::Step();
    DrawWindow();
    ASSERT_NEAR(Heading(world->GetWorldMatrix()), cardHeading, 1e-5f) << "frame " << frame;
    ASSERT_NEAR(world->GetRotation(), cardHeading, 1e-5f) << "frame " << frame;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NEAR(camera->GetDirection()[i], savedDirection[i], 1e-5f) << "frame " << frame;
      ASSERT_NEAR(camera->GetPosition()[i], savedPosition[i], 1e-5f) << "frame " << frame;
    }
  }
  const WindowPicture again = DrawWindow();
  SavePicture(again, folder / "card_restored.png");
  // A card of the restored view is the card restored.
  const CardRecord next = cards->CreateCard();
  EXPECT_NEAR(Heading(glm::mat4_cast(next.m_user_rotation)), cardHeading, 1e-5f);
  const glm::vec4 forward = glm::mat4_cast(next.m_user_rotation) * glm::vec4(0, 0, -1, 0);
  const glm::vec4 saved4 = glm::mat4_cast(made.m_user_rotation) * glm::vec4(0, 0, -1, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(forward[i], saved4[i], 1e-5f) << i;
    EXPECT_NEAR(next.m_user_position[i], made.m_user_position[i], 1e-5f) << i;
  }
  // The card keeps its turn as a quaternion of floats, so the camera comes
  // back within about 1e-7 of where it was; rays that graze the volume's
  // box may then take one sample more or less, and a few pixels of its
  // outline change. Everywhere else the picture is the same.
  EXPECT_LE(again.CountDifferent(saved, 2), pixels / 10000) << "pictures in " << folder;
  EXPECT_GT(again.MaxDifference(empty), 100);
  // The same camera to the last bit gives the same picture to the last bit.
  glm::vec3 position = savedPosition, direction = savedDirection;
  MenuTestRig::App()->SetCameraTransformation(position, direction);
  ASSERT_TRUE(DrawUntilResident(restored));
  EXPECT_EQ(DrawWindow().MaxDifference(saved), 0);
}

// A card restored before the engine has drawn a frame: the world's eye pose
// is still the identity, whose forward axis is vertical and has no heading.
// The world then turns as it would from the heading it carries, so once
// frames are drawn the view has the card's heading and the camera and the
// world agree on it.
TEST_F(CardRestore, ACardRestoredBeforeTheFirstFrameKeepsItsHeadingOnceFramesAreDrawn) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  LookAtProject(project, glm::vec3(std::cos(-2.2f), std::sin(-2.2f), -0.2f));
  DrawWindow();
  const CardRecord made = cards->CreateCard();
  const float cardHeading = Heading(glm::mat4_cast(made.m_user_rotation));
  ASSERT_NEAR(cardHeading, -2.2f, 1e-5f);
  core->SetProject(nullptr);
  MenuTestRig::ResetMenus();
  Frames();
  // As a new engine stands before its first frame: the reset camera, the
  // world turned to its heading, no eye pose yet.
  MenuTestRig::App()->ResetCameraTransformation();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  world->SetEyePose(glm::mat4(1.0f));
  cards->RestoreState(made);
  Frames(1);
  ASSERT_NE(core->GetProject(), nullptr);
  world->StopAnimations();
  for (int frame = 0; frame < 5; ++frame) {
    DrawWindow();
    MenuTestRig::Step();
  }
  DrawWindow();
  EXPECT_NEAR(Heading(world->GetWorldMatrix()), cardHeading, 1e-5f);
  const glm::vec3 d = core->GetCamera()->GetDirection();
  EXPECT_NEAR(std::atan2(d.y, d.x), cardHeading, 1e-5f);
  EXPECT_NEAR(std::remainder(world->GetRotation() - cardHeading, 6.2831853f), 0.0f, 1e-5f);
  // A card of the restored view is the card restored: saving and restoring
  // again turns nothing further.
  const CardRecord next = cards->CreateCard();
  EXPECT_NEAR(Heading(glm::mat4_cast(next.m_user_rotation)), cardHeading, 1e-5f);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(next.m_user_position[i], made.m_user_position[i], 1e-5f) << i;
}

// A card saved by one engine is listed and restored by the next one, after
// the first has let go of the card database.
TEST_F(CardRestore, ACardSavedBeforeARestartRestoresInTheNextEngine) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  world->SetRotation(-0.4f);
  world->SetOffset(glm::vec3(-0.1f, 0.25f, 0.05f));
  project->LoadFrame(1, true);
  Frames();
  // A drawn frame gives the world its monitor eye pose, as in a running
  // engine (what an earlier test left there would otherwise decide).
  DrawWindow();
  const CardRecord made = cards->CreateCard();
  ASSERT_TRUE(made.m_hasPose);
  ASSERT_NEAR(Heading(glm::mat4_cast(made.m_user_rotation)), -0.4f, 1e-5f);
  const ProjectCards before = cards->GetProjectCards("Blob");
  cards->SaveCard(made, Raster(Raster::RGB8, glm::ivec3(64, 48, 1)));
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  core->SetProject(nullptr);
  MenuTestRig::Stop();
  ASSERT_TRUE(MenuTestRig::Start());
  SetUp();

  const ProjectCards listed = cards->GetProjectCards("Blob");
  ASSERT_EQ(listed.size(), before.size() + 1);
  std::string id;
  for (const auto& [key, stored] : listed)
    if (!before.count(key)) id = key;
  ASSERT_FALSE(id.empty());
  const CardRecord& card = listed.at(id);
  EXPECT_TRUE(card.m_user_position == made.m_user_position);
  EXPECT_EQ(card.m_currentFrame, 1);
  // The new engine has drawn its first frame before the user restores.
  DrawWindow();
  cards->RestoreState(card);
  Frames();
  world = core->GetVRWorldTransform();
  world->StopAnimations();
  DrawWindow();
  ExpectTheCardsProject(core->GetProject(), card, 1);
  const glm::vec3 anchor = world->GetTransformedAnchor();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(anchor[i], made.m_user_position[i], 1e-5f) << i;
  EXPECT_NEAR(Heading(world->GetWorldMatrix()), Heading(glm::mat4_cast(made.m_user_rotation)),
              1e-5f);
  // The next test finds the cards it expects.
  EXPECT_TRUE(cards->DeleteCard("Blob", id));
}

TEST_F(CardRestore, TwoRestoresQueuedInOneFrameRunInOrder) {
  ASSERT_NE(Open(), nullptr);
  CardRecord first = cards->CreateCard();
  CardRecord second = first;
  first.m_currentFrame = 1;
  second.m_currentFrame = 2;
  for (auto [a, b] : {std::pair{first, second}, std::pair{second, first}}) {
    cards->RestoreState(a, true);
    cards->RestoreState(b, true);
    Frames();
    VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->GetCurrentFrameId(), b.m_currentFrame) << "the later restore ran last";
  }
}

// Connected to a live session, a card of other projects is announced and
// waits: nothing changes here until the session's project change brings
// the card back. Names the library does not hold restore nothing.
TEST_F(CardRestore, InASessionACardOfOtherProjectsIsAnnouncedAndWaits) {
  client->SetState(MultiplayerClient::Connected);
  core->GetWorldState()->SetSection(0, std::string("Other"));
  core->GetWorldState()->SetSection(1, std::string());
  CardRecord card;
  card.m_projectName = "Blob";
  card.m_hasPose = true;
  card.m_currentFrame = 1;
  cards->RestoreState(card);
  const auto pending = cards->GetIsRestoringSharedCard();
  EXPECT_TRUE(pending.first);
  EXPECT_EQ(pending.second.m_projectName, "Blob");
  EXPECT_EQ(client->GetOpenedProject(), "Blob");
  EXPECT_EQ(client->GetAttachedProject(), "\n")
      << "no attached project is announced as a line feed";
  Frames();
  EXPECT_EQ(core->GetProject(), nullptr) << "nothing changes until the session does";
  // The session's change arrives: the application restores the waiting card.
  core->GetWorldState()->SetSection(0, std::string("Blob"));
  cards->RestoreState(pending.second, pending.first, true);
  Frames();
  VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetProjectName(), "Blob");
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  // A peer's name for a project never removes the local library entry.
  core->GetWorldState()->SetSection(0, std::string("Peer name"));
  cards->RestoreState(pending.second, true, true);
  Frames();
  EXPECT_TRUE(core->GetVolumeLibrary()->HasEntry("Blob"));
  // A card whose project the library lacks: menus back to the start, nothing open.
  CardRecord missing;
  missing.m_projectName = "Nowhere";
  cards->RestoreState(missing, true);
  Frames();
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
}

// While a narration plays the session follows the narration: a card is
// restored here without being announced.
TEST_F(CardRestore, WhileANarrationPlaysNothingIsAnnounced) {
  client->SetState(MultiplayerClient::Connected);
  core->GetWorldState()->SetSection(0, std::string("Other"));
  client->UpdateOpenedProject("Other");
  NarrationPlayer* narration = core->GetNarrationPlayer();
  narration->SetState(NarrationPlayer::Playing);
  CardRecord card;
  card.m_projectName = "Blob";
  cards->RestoreState(card);
  EXPECT_EQ(client->GetOpenedProject(), "Other");
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  Frames();
  narration->SetState(NarrationPlayer::Idle);
  VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetProjectName(), "Blob");
}

// A card file of the supplemental library brings back its view as the
// card database's card does: project, frame and viewpoint.
TEST_F(CardRestore, ACardFileLaunchedFromTheSupplementalDisplayRestoresItsView) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  world->SetRotation(0.9f);
  world->SetOffset(glm::vec3(0.2f, 0.1f, -0.3f));
  project->LoadFrame(1, true);
  Frames();
  const CardRecord card = cards->CreateCard();
  const boost::filesystem::path file =
      SB::FileSystem::GetAbsolutePath("supplemental/view.vlc", SB::Location::ProgramData);
  std::filesystem::create_directories(file.parent_path().string());
  ASSERT_TRUE(CardManager::SaveCardToFile(card, file));
  world->SetRotation(-2.1f);
  world->SetOffset(glm::vec3(1.5f, -1.0f, 0.7f));
  core->SetProject(nullptr);
  MenuTestRig::ResetMenus();
  Frames();

  SupplementalFileManager* files = core->GetSupplementalFileManager();
  const std::string shown = files->GetDisplayImageName();
  files->LaunchVLC("supplemental/view.vlc");
  Frames();
  world->StopAnimations();
  VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetProjectName(), "Blob");
  EXPECT_EQ(restored->GetCurrentFrameId(), 1);
  const glm::vec3 anchor = world->GetTransformedAnchor();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(anchor[i], card.m_user_position[i], 1e-5f) << i;
  EXPECT_NEAR(Heading(world->GetWorldMatrix()), Heading(glm::mat4_cast(card.m_user_rotation)),
              1e-5f);
  EXPECT_EQ(files->GetDisplayImageName(), shown) << "the screen is not touched";
  // A card file too short for a card restores nothing and says so.
  VelmoraTest::WriteFileBytes(file.string(), "short");
  core->SetProject(nullptr);
  MenuTestRig::ClearLog();
  files->LaunchVLC("supplemental/view.vlc");
  Frames();
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_EQ(MenuTestRig::CountLog("cannot be read"), 1);
  std::filesystem::remove(file.string());
}

namespace {

// The engine and a second participant joined to a session server on
// 127.0.0.1 (in this process, on ports nobody holds): what the engine
// announces reaches the other participant through the server, and the
// session's changes come back to the engine the same way.
class CardSession : public CardRestore {
 protected:
  void TearDown() override {
    if (m_joined) {
      client->Disconnect();
      client->Deinit();
    }
    session.Stop({peer.get()});
    peer.reset();
    CardRestore::TearDown();
  }
  void Join() {
    session.Start("cards test");
    session.Join(*client);
    m_joined = true;
    peer = std::make_unique<MultiplayerClient>(&peerState);
    session.Join(*peer);
    ASSERT_TRUE(Pump([&] { return ServerTest::LoopbackSession::BothJoined(*client, *peer); }))
        << "both participants joined";
    ASSERT_EQ(client->GetState(), MultiplayerClient::Connected);
  }
  // Engine frames (the engine's client sends and receives in them) with the
  // other participant's updates between them, until `done` or the frames
  // run out. `each` runs after every frame.
  bool Pump(const std::function<bool()>& done, int frames = 1000,
            const std::function<void()>& each = {}) {
    for (int i = 0; i < frames; ++i) {
      MenuTestRig::Step();
      if (peer) peer->Update(1.0f / 60.0f);
      if (each) each();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  static std::string Section(const StateSync::WorldState& state, size_t index) {
    std::string text;
    state.GetSection(index, text);
    return text;
  }
  // The other participant opens a project of its own: the session's
  // projects are then "Other" and none attached, here too.
  void PeerOpensOther() {
    peer->UpdateOpenedProject("Other");
    peer->UpdateAttachedProject("\n");
    ASSERT_TRUE(Pump([&] { return Section(*core->GetWorldState(), 0) == "Other"; }))
        << "the session's project never reached the engine";
  }

  ServerTest::LoopbackSession session;
  StateSync::WorldState peerState;
  std::unique_ptr<MultiplayerClient> peer;

 private:
  bool m_joined = false;
};

}  // namespace

// A card of other projects restored in a live session: the other participant
// hears of the card's project through the server, and nothing changes here
// until the session's change comes back. Then the application's project
// opening restores the waiting card from the session: project, frame and
// render settings, with the viewer left where the session has it.
TEST_F(CardSession, ACardOfOtherProjectsIsAnnouncedThroughTheServerAndWaitsForTheSession) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  project->LoadFrame(2, true);
  Frames();
  const CardRecord card = cards->CreateCard();
  ASSERT_TRUE(card.m_hasPose);
  ASSERT_EQ(card.m_currentFrame, 2);
  const std::string path = core->GetVolumeLibrary()->GetEntry("Blob").path;
  core->SetProject(nullptr);
  MenuTestRig::ResetMenus();
  Frames();
  Join();
  PeerOpensOther();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  const float rotation = world->GetRotation();
  const glm::vec3 offset = world->GetOffset();

  cards->RestoreState(card);
  EXPECT_TRUE(cards->GetIsRestoringSharedCard().first);
  bool openedMeanwhile = false;
  ASSERT_TRUE(Pump(
      [&] {
        return Section(peerState, 0) == "Blob" && Section(*core->GetWorldState(), 0) == "Blob";
      },
      1000, [&] { openedMeanwhile |= core->GetProject() != nullptr; }))
      << "the other participant sees \"" << Section(peerState, 0) << "\"";
  EXPECT_EQ(Section(peerState, 1), "\n") << "no attached project is announced as a line feed";
  EXPECT_FALSE(openedMeanwhile) << "nothing opens before the session switches";
  // Some frames more: still waiting.
  Pump([] { return false; }, 30, [&] { openedMeanwhile |= core->GetProject() != nullptr; });
  EXPECT_FALSE(openedMeanwhile);
  const auto pending = cards->GetIsRestoringSharedCard();
  ASSERT_TRUE(pending.first);
  EXPECT_EQ(pending.second.m_currentFrame, 2);

  // The session switched: the application's project opening takes the
  // waiting card.
  ASSERT_TRUE(MenuTestRig::App()->OpenProjectByPath(path, "", true));
  Frames();
  ExpectTheCardsProject(core->GetProject(), card, 2);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  EXPECT_TRUE(core->GetVolumeLibrary()->HasEntry("Blob"));
  // In a session the viewer stays where the session has it.
  world->StopAnimations();
  EXPECT_FLOAT_EQ(world->GetRotation(), rotation);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(world->GetOffset()[i], offset[i]) << i;
  // The other participant still sees the card's project.
  Pump([] { return false; }, 20);
  EXPECT_EQ(Section(peerState, 0), "Blob");
}

// While a narration plays the session follows the narration: the card is
// restored here, and the other participant never hears of its project,
// although a later change from this engine reaches it.
TEST_F(CardSession, WhileANarrationPlaysTheCardIsNotAnnouncedToTheOtherParticipant) {
  Join();
  PeerOpensOther();
  NarrationPlayer* narration = core->GetNarrationPlayer();
  narration->SetState(NarrationPlayer::Playing);
  CardRecord card;
  card.m_projectName = "Blob";
  cards->RestoreState(card);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  Frames();
  narration->SetState(NarrationPlayer::Idle);
  VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetProjectName(), "Blob");
  client->UpdateSkyboxID(5);
  ASSERT_TRUE(Pump([&] { return peerState.GetSharedSkyboxID() == 5; }))
      << "the engine's later change never reached the other participant";
  EXPECT_EQ(Section(peerState, 0), "Other");
}

// A card file shown as a slide in a live session is shared, not shown: its
// picture goes to the other participant as a 640 x 360 PNG of the card's
// picture (orientation kept), the screen here changes once the session
// hands the shared name back, and a second engine's screen follows it.
TEST_F(CardSession, ACardSlideReachesTheOtherParticipantAt640By360) {
  const std::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("supplemental/slides", SB::Location::ProgramData).string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Quadrants of four colours: red, green above; blue, white below.
  const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.new('RGB',(800,450));"
      "[i.paste(c,(x,y,x+400,y+225)) for c,x,y in [((220,20,30),0,0),((20,200,40),400,0),"
      "((30,40,210),0,225),((250,250,250),400,225)]];i.save(sys.argv[1])\" '" +
      (folder / "card.png").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  CardRecord card;
  card.m_projectName = "Blob";
  const std::string png = VelmoraTest::ReadFileBytes(folder / "card.png");
  std::filesystem::remove(folder / "card.png");
  card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(png.data()),
                                      static_cast<uint32_t>(png.size()));
  ASSERT_TRUE(CardManager::SaveCardToFile(card, (folder / "view.vlc").string()));
  SupplementalLibrary* library = core->GetSupplementalLibrary();
  SupplementalFileManager* files = core->GetSupplementalFileManager();
  std::filesystem::remove(
      SB::FileSystem::GetAbsolutePath("supplementalLibrary.json", SB::Location::ProgramData)
          .string());
  library->ReloadLibrary();
  library->SetActiveFilesList("slides");
  files->Update(0.0f);
  Join();
  // A second engine of its own process (velmora script, a home of its own)
  // joins too and runs its frames until its room screen follows the card.
  VelmoraTest::TempDir second;
  uint16_t first = 0;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200 && !first; ++attempt) {
    const auto base = static_cast<uint16_t>(20000 + random() % 40000);
    bool free = true;
    for (uint16_t n = 0; n < 3; ++n) free = free && ServerTest::CanBind(SOCK_STREAM, base + n);
    if (free) first = base;
  }
  ASSERT_NE(first, 0);
  const auto quote = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  const std::string command =
      "HOME=" + quote(second.Path()) + " XDG_DATA_HOME=" + quote(second / "data") +
      " XDG_CONFIG_HOME=" + quote(second / "config") +
      " XDG_STATE_HOME=" + quote(second / "state") + " timeout 180 " VELMORA_HOST_BINARY
      " script " + quote(VelmoraTest::SourceDir() / "tests/cards/card_share_viewer.py") + " " +
      std::to_string(session.endpoints.serverUDPPort) + " " +
      std::to_string(session.endpoints.serverTCPBase) +
      " " + std::to_string(first) + " view.vlc " + quote(second / "ready") + " " +
      quote(second / "seen.json") + " > " + quote(second / "out.txt") + " 2>&1";
  VelmoraTest::CommandResult viewer;
  std::thread engine([&] { viewer = VelmoraTest::RunCommand(command); });
  const bool joined = Pump([&] { return std::filesystem::exists(second / "ready"); }, 20000);
  if (!joined) {
    engine.join();
    FAIL() << "the second engine did not join: " << VelmoraTest::ReadFileBytes(second / "out.txt");
  }

  files->SetSlideIndex(0);
  EXPECT_EQ(files->GetDisplayImageName(), "") << "shared, not shown";
  ASSERT_TRUE(Pump([&] {
    return peerState.GetSupplementalImageName() == "view.vlc" &&
           peerState.GetSupplementalImage().GetSize() > 0;
  })) << "the other participant did not get the card's picture";
  const SB::FileHandle& image = peerState.GetSupplementalImage();
  VelmoraTest::TempDir out;
  VelmoraTest::WriteFileBytes(out / "shared.png",
                              std::string(image.GetPointerConst(), image.GetSize()));
  const VelmoraTest::CommandResult seen = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
      "print(i.format,i.size,*[i.convert('RGB').getpixel(p) for p in "
      "[(160,90),(480,90),(160,270),(480,270)]])\" '" +
      (out / "shared.png").string() + "' 2>&1");
  ASSERT_EQ(seen.status, 0) << seen.output;
  EXPECT_EQ(seen.output,
            "PNG (640, 360) (220, 20, 30) (20, 200, 40) (30, 40, 210) (250, 250, 250)\n");

  // The session hands the name back: the screen shows the card's picture,
  // red at the top left, on its 3:2 canvas.
  ASSERT_TRUE(Pump([&] { return files->GetDisplayImageName() == "view.vlc"; }))
      << "the screen never followed the session";
  const Raster& shown = core->GetRoom()->GetKeptRaster();
  ASSERT_EQ(shown.GetSize(), glm::ivec3(800, 533, 1));
  const auto colour = [&](int x, int y) {
    const uint8_t* p = shown.GetScanLinePtr(y) + 3 * x;
    return glm::ivec3(p[0], p[1], p[2]);
  };
  // Rows from the bottom.
  EXPECT_EQ(colour(200, 400), glm::ivec3(220, 20, 30));
  EXPECT_EQ(colour(600, 400), glm::ivec3(20, 200, 40));
  EXPECT_EQ(colour(200, 130), glm::ivec3(30, 40, 210));
  EXPECT_EQ(colour(600, 130), glm::ivec3(250, 250, 250));
  // The second engine's screen followed the session's card too.
  Pump([&] { return std::filesystem::exists(second / "seen.json"); }, 20000);
  engine.join();
  EXPECT_EQ(viewer.status, 0) << VelmoraTest::ReadFileBytes(second / "out.txt");
  const std::string followed = VelmoraTest::ReadFileBytes(second / "seen.json");
  EXPECT_NE(followed.find("\"followed\": true"), std::string::npos) << followed;
  EXPECT_NE(followed.find("\"state\": 2"), std::string::npos) << followed;
  // Its library has no such card: it put up the picture the session carried.
  std::filesystem::path put;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(second / "state"))
    if (entry.path().filename() == "_supplementalImage.png") put = entry.path();
  ASSERT_FALSE(put.empty()) << "the second engine wrote no shared picture";
  const VelmoraTest::CommandResult there = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
      "print(i.format,i.size,*[i.convert('RGB').getpixel(p) for p in "
      "[(160,90),(480,90),(160,270),(480,270)]])\" '" +
      put.string() + "' 2>&1");
  EXPECT_EQ(there.output, seen.output);
  files->SetDisplayImage(std::string());
  core->GetWorldState()->SetSupplementalImage("", SB::FileHandle());
  std::filesystem::remove_all(folder);
}
