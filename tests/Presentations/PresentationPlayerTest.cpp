// The presentation player in a running engine (Xvfb, Mesa): enciphered
// files opened with the library key, the item arithmetic, seeking across
// narrations, the end of a presentation, learning-module items (skipped
// while a video is captured), old versions, and learning modules run from
// ".vla" files of the narration library.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "CloudXR/CloudXRConcierge.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;
using Item = PresentationFile::PresentationItemType;
constexpr Item N = PresentationFile::NarrationItem;
constexpr Item M = PresentationFile::LearningModuleItem;

class CountingCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override { ++calls; }
  void PerformVoidCallbackStringArg(const std::string&) override {}
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
  int calls = 0;
};

Raster Picture(uint8_t value) {
  Raster raster(Raster::R8, glm::ivec3(4, 1, 1));
  raster.GetScanLinePtr(0)[0] = value;
  return raster;
}

// A narration item of that many seconds: a packet at 0 and one at the end.
PresentationFile::Narration Narration(const std::string& name, double seconds) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(seconds, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  PresentationFile::Narration n;
  n.narrationName = name;
  n.narrationDurationSeconds = static_cast<int>(seconds);
  n.narrationRecording = Memory(stream.Bytes());
  n.narrationFormatVersion = 5;
  n.seekThumbnails = {{0.0, Picture(10)}, {2.0, Picture(20)}, {5.0, Picture(30)}};
  return n;
}

LearningModule Module(const std::string& name) {
  LearningModule module(name);
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MultipleChoiceExercise>(
      "Which?", std::vector<std::string>{"a", "b"}, "a", MultipleChoiceExercise::MultipleChoice)));
  return module;
}

PresentationFile Presentation(uint16_t version, const std::vector<Item>& order,
                              const std::vector<double>& seconds) {
  PresentationFile p;
  p.header.formatVersion = version;
  p.header.title = "Lesson";
  size_t n = 0, m = 0;
  for (Item kind : order) {
    if (kind == N)
      p.narrations.push_back(Narration("part " + std::to_string(n), seconds[n])), ++n;
    else
      p.learningModules.push_back(Module("quiz " + std::to_string(m++)));
  }
  if (version >= 3) p.presentationOrder = order;
  return p;
}

std::string Bytes(const PresentationFile& p) {
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, p);
  return std::string(out.GetPointerConst(), out.GetSize());
}

class PresentationInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    presentations = core->GetPresentationManager();
    player = core->GetNarrationPlayer();
    modules = core->GetLearningModuleState();
    library = core->GetPresentationLibrary();
    presentations->SetStopPresentationCallback(&stopped);
    presentations->SetUpdateHighlightedNarrationCallback(&highlighted);
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    presentations->ClearState();
    presentations->SetStopPresentationCallback(nullptr);
    presentations->SetUpdateHighlightedNarrationCallback(nullptr);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    library->SetEncryptionKey("");
    for (const std::string& file : written) SB::FileSystem::Delete(file, SB::Location::ProgramData);
    core->GetMultiplayerClient()->Deinit();
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // A file of the presentation library, listed.
  void Library(const std::string& name, const std::string& bytes) {
    const std::string file = "presentation/" + name + ".vlp";
    const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    std::filesystem::create_directories(disk.parent_path().string());
    VelmoraTest::WriteFileBytes(disk.string(), bytes);
    auto entries = library->GetEntries();
    entries.push_back({name + ".vlp", "", ""});
    library->SetEntries(entries);
    written.push_back(file);
  }
  bool Play(const PresentationFile& p, int start = 0) {
    static int count = 0;
    const std::string name = "lesson" + std::to_string(++count);
    Library(name, Bytes(p));
    return presentations->PlayPresentation(name, start);
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  PresentationManager* presentations = nullptr;
  NarrationPlayer* player = nullptr;
  LearningModuleState* modules = nullptr;
  PresentationLibrary* library = nullptr;
  CountingCallback stopped, highlighted;
  std::vector<std::string> written;
};

TEST_F(PresentationInEngine, AnEncipheredFileOpensWithTheLibraryKeyOnly) {
  std::string bytes = Bytes(Presentation(5, {N, M, N}, {3, 4}));
  SB::FileHandle header = Memory(bytes);
  PresentationFile::PresentationFileHeader h;
  PresentationFile::ReadHeader(header, h);
  const size_t headerEnd = header.Tell();
  bytes[1] = static_cast<char>(bytes[1] | 0x80);
  ScrambleWithKey(bytes.data() + headerEnd, bytes.size() - headerEnd, "lesson key");
  Library("locked", bytes);
  const auto path = library->GetPathFromFilename("locked.vlp");

  struct Row {
    const char* key;
    bool opens;
    const char* log;
  };
  for (const Row& row :
       {Row{"", false, "Cannot open encrypted presentation locked without key."},
        Row{"another key", false, "because its file is corrupt"}, Row{"lesson key", true, ""}}) {
    SCOPED_TRACE(row.key);
    library->SetEncryptionKey(row.key);
    VelmoraTest::RecordingSink log;
    const PresentationFile p = presentations->ReadPresentationFile(path, SB::Location::ProgramData);
    EXPECT_EQ(p.narrations.size(), row.opens ? 2u : 0u);
    EXPECT_EQ(p.learningModules.size(), row.opens ? 1u : 0u);
    if (!row.opens) EXPECT_TRUE(log.Contains(row.log)) << log.Text();
  }
  // Refused whole, played not at all.
  library->SetEncryptionKey("another key");
  EXPECT_FALSE(presentations->PlayPresentation(std::string("locked")));
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Invalid or Corrupt Narration File");
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
}

TEST_F(PresentationInEngine, ItemIndexesFollowTheOrder) {
  ASSERT_TRUE(Play(Presentation(5, {N, M, N}, {3, 4})));
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
  presentations->MoveIndexesForward(2);
  EXPECT_EQ(presentations->GetPresentationIndex(), 2);
  EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_EQ(presentations->GetCurrentLearningModuleIndex(), 1);
  for (int outside : {3, -1}) {
    presentations->MoveIndexesForward(outside);
    EXPECT_EQ(presentations->GetPresentationIndex(), 0) << outside;
    EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 0);
  }
  EXPECT_EQ(presentations->GetIndexWithinKind(2, 0), 1);
  EXPECT_EQ(presentations->GetIndexWithinKind(1, 1), 0);
  EXPECT_EQ(presentations->GetSceneName(1), "quiz 0");
  EXPECT_EQ(presentations->GetSceneName(2), "part 1");
  EXPECT_THROW(presentations->GetSceneName(3), std::out_of_range);
  EXPECT_THROW(presentations->IsSceneCompleted(-1), std::out_of_range);
  EXPECT_EQ(presentations->GetCurrentPresentationNumberOfItems(), 3);

  // Stepping: the module item runs through the learning-module state.
  presentations->PlayNextPresentationItem();
  EXPECT_EQ(presentations->GetPresentationIndex(), 1);
  EXPECT_TRUE(modules->IsRunning());
  EXPECT_EQ(modules->GetCurrentLearningModuleName(), "quiz 0");
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  presentations->PlayNextPresentationItem();  // the module's one exercise: done
  EXPECT_FALSE(modules->IsRunning());
  EXPECT_EQ(presentations->GetPresentationIndex(), 2);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
  EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
}

TEST_F(PresentationInEngine, SeekingCrossesNarrations) {
  ASSERT_TRUE(Play(Presentation(5, {N, N}, {10, 20})));
  const auto durations = presentations->GetCurrentPresentationNarrationDurations();
  ASSERT_EQ(durations.size(), 2u);
  EXPECT_FLOAT_EQ(durations[0], 10.0f);
  EXPECT_FLOAT_EQ(presentations->GetCurrentPlayingPresentationDuration(), 30.0f);
  // 12 s is 2 s into the second narration: its picture at 2 s.
  const Raster at12 = presentations->GetSeekThumbnail(12.0f);
  ASSERT_TRUE(at12.Valid());
  EXPECT_EQ(at12.GetScanLinePtr(0)[0], 20);
  EXPECT_FALSE(presentations->GetSeekThumbnail(40.0f).Valid());

  EXPECT_TRUE(presentations->Seek(15.0));
  EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
  EXPECT_NEAR(player->GetElapsedSeconds(), 5.0, 1e-6);
  EXPECT_NEAR(presentations->GetElapsedSeconds(), 15.0, 1e-4);

  EXPECT_TRUE(presentations->Seek(30.0));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_FALSE(presentations->Seek(1.0)) << "not while idle";
}

TEST_F(PresentationInEngine, AfterTheLastItemTheNextUpdateEndsThePresentation) {
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  const int highlightsBefore = highlighted.calls;
  presentations->PlayNextPresentationItem();
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle) << "the last narration is stopped";
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_PLAYING) << "nothing new started";
  EXPECT_EQ(stopped.calls, 0);
  presentations->Update(0.016f);
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(stopped.calls, 1);
  EXPECT_EQ(highlighted.calls, highlightsBefore + 1);
  EXPECT_TRUE(presentations->GetCurrentPresentationFile().narrations.empty());
}

TEST_F(PresentationInEngine, ModuleItemsAreSkippedWhileAVideoIsCaptured) {
  for (bool capturing : {true, false}) {
    SCOPED_TRACE(capturing);
    ASSERT_TRUE(Play(Presentation(5, {N, M, N}, {2, 3})));
    core->GetKeyFrameManager()->SetIsCapturing(capturing);
    player->StopPlaying();  // the first narration has finished
    presentations->Update(0.016f);
    if (capturing) {
      EXPECT_FALSE(modules->IsRunning());
      EXPECT_EQ(presentations->GetPresentationIndex(), 2);
      EXPECT_EQ(presentations->GetCurrentLearningModuleIndex(), 1);
      EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
    } else {
      EXPECT_TRUE(modules->IsRunning());
      EXPECT_EQ(presentations->GetPresentationIndex(), 1);
    }
    core->GetKeyFrameManager()->SetIsCapturing(false);
    presentations->ClearState();
  }
}

TEST_F(PresentationInEngine, AVersionTwoPresentationStepsByNarrationAndCannotSeek) {
  ASSERT_TRUE(Play(Presentation(2, {N, N, N}, {2, 2, 2}), 1));
  EXPECT_EQ(presentations->GetPresentationIndex(), 1);
  EXPECT_EQ(presentations->GetCurrentPresentationNumberOfItems(), 3);
  EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(presentations->Seek(3.0));
  EXPECT_TRUE(log.Contains("Narration file with version 2 does not support seeking."))
      << log.Text();
  presentations->PlayPreviousPresentationItem();
  presentations->PlayPreviousPresentationItem();  // the first starts again
  EXPECT_EQ(presentations->GetPresentationIndex(), 0);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
}

TEST_F(PresentationInEngine, ANewerBuildIsRequiredOrTheFileIsRefused) {
  PresentationFile p = Presentation(5, {N}, {2});
  p.header.minBuildNumber = 900;
  core->SetBuildNumber(800);
  EXPECT_FALSE(Play(p));
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Update Required");
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  core->SetBuildNumber(0);
  // Cut off in the middle: nothing of it plays.
  std::string bytes = Bytes(Presentation(5, {N, N}, {2, 2}));
  Library("cut", bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(presentations->PlayPresentation(std::string("cut")));
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Invalid or Corrupt Narration File");
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
}

TEST_F(PresentationInEngine, ALearningModuleRunsFromItsVlaFile) {
  LearningModule module = Module("Cells");
  module.WriteFile(std::string("Cells"));
  written.push_back("narration/Cells.vla");
  // The narration library lists what is registered with it, as the host
  // does with a module it has written.
  core->GetNarrationLibrary()->AddLearningModuleFile("narration/Cells.vla");
  modules->RunLearningModule("Cells");
  EXPECT_TRUE(modules->IsRunning());
  EXPECT_EQ(modules->GetCurrentLearningModuleName(), "Cells");
  modules->Stop();
  // Twelve bytes (an empty name and no exercises), and a missing file.
  LearningModule("").WriteFile(std::string(""));
  written.push_back("narration/.vla");
  core->GetNarrationLibrary()->AddLearningModuleFile("narration/.vla");
  for (const char* name : {"", "Missing"}) {
    SCOPED_TRACE(name);
    modules->RunLearningModule(name);
    EXPECT_FALSE(modules->IsRunning());
    EXPECT_EQ(core->GetHUD()->GetWarningText(), "Failed to run learning module");
  }
}

TEST_F(PresentationInEngine, AHeadsetExerciseOnTheDesktopShowsTheVRMessageEveryFrame) {
  ASSERT_FALSE(core->GetVRSelector()->ShouldUseVirtualDisplay());
  auto prompt = std::make_shared<PromptExercise>("Look around");
  LearningModule module("Tour");
  module.AddExercise(LearningModule::ExerciseInfo(prompt));
  modules->RunPresentationLearningModule(module);
  for (int frame = 0; frame < 3; ++frame) {
    core->GetHUD()->ShowMessage("other", 500);
    modules->Update(0.5f);
    EXPECT_EQ(core->GetHUD()->GetMessageText(), LearningModuleState::kEnterVRMessage);
    EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 500);
  }
  EXPECT_FALSE(prompt->GetIsStarted());
  EXPECT_EQ(prompt->GetResults().elapsedTimeSeconds, 0.0f);
  modules->Stop();
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "") << "stopping clears the message";
}

TEST_F(PresentationInEngine, TheDashboardHearsPlayingPausedStoppedAndTheEnd) {
  CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  concierge->SetReportToDashboard(true);
  concierge->SetLastPresentationStatus(0);
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 1);
  player->PausePlaying();
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 2);
  player->ResumePlaying();
  presentations->StopPlaying(true);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 3);
  EXPECT_TRUE(presentations->GetIsPendingPlay());
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  player->StopPlaying();
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 0) << "the natural end";
  concierge->SetReportToDashboard(false);
}

}  // namespace
