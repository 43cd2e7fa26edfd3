// Restoring cards in a running application (window and GL context under
// Xvfb): a 64^3 project converted here and filed in the volume library, a
// card saved of a turned view and restored after the view moved on, two
// restores in one frame, and a card announced to a live session.
#include <cmath>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

const bool kCardRestoreHome = VelmoraTest::RegisterPrivateHome();

float Heading(const glm::mat4& m) {
  const glm::vec4 v = m * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  return std::atan2(v.y, v.x);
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
  VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetProjectName(), "Blob");
  EXPECT_EQ(restored->GetCurrentFrameId(), 2);
  std::ostringstream settings;
  settings << restored->GetRenderSchemes()->Serialize();
  EXPECT_EQ(settings.str(), card.m_shaderSettings) << "the render settings are the card's";
  const glm::vec3 anchor = world->GetTransformedAnchor();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(anchor[i], card.m_user_position[i], 1e-5f) << i;
  EXPECT_NEAR(Heading(world->GetWorldMatrix()), Heading(glm::mat4_cast(card.m_user_rotation)),
              1e-5f);
  EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
  EXPECT_TRUE(core->GetMenuStateMachine()->IsProjectBaseState())
      << "the project's action menu is on top";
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
  const CardRecord made = cards->CreateCard();
  ASSERT_TRUE(made.m_hasPose);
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
  cards->RestoreState(card);
  Frames();
  world = core->GetVRWorldTransform();
  world->StopAnimations();
  VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetProjectName(), "Blob");
  EXPECT_EQ(restored->GetCurrentFrameId(), 1);
  std::ostringstream settings;
  settings << restored->GetRenderSchemes()->Serialize();
  EXPECT_EQ(settings.str(), card.m_shaderSettings);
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
