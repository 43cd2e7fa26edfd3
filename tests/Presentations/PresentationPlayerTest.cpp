// The presentation player in a running engine (Xvfb, Mesa): enciphered
// files opened with the library key, the item arithmetic, seeking across
// narrations, the end of a presentation, learning-module items (skipped
// while a video is captured), old versions, and learning modules run from
// ".vla" files of the narration library.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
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
#include "SBFramework/SBScene/SceneImages.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;
using Item = PresentationFile::PresentationItemType;
constexpr Item N = PresentationFile::NarrationItem;
constexpr Item M = PresentationFile::LearningModuleItem;

// Counts only the calls without an argument; the other overrides exist because the interface needs
// them. The manager is given plain pointers to two of these, so they have to be taken back before
// the fixture goes.
class CountingCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override { ++calls; }
  void PerformVoidCallbackStringArg(const std::string&) override {}
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
  int calls = 0;
};

// Just the first pixel is set, as a mark that tells the pictures apart; the tests compare no
// other.
Raster Picture(uint8_t value) {
  Raster raster(Raster::R8, glm::ivec3(4, 1, 1));
  raster.GetScanLinePtr(0)[0] = value;
  return raster;
}

// A narration item of that many seconds: a packet at 0 and one at the end.
PresentationFile::Narration Narration(const std::string& name, double seconds) {
  StreamBuilder stream;
  // The later packet gives the stream its length. Skybox 1 at the start lets the fade test see the
  // moment at which the stream begins to apply.
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(seconds, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  PresentationFile::Narration n;
  n.narrationName = name;
  // The cast cuts fractions, so callers pass whole seconds to keep the stated duration and the
  // stream equal.
  n.narrationDurationSeconds = static_cast<int>(seconds);
  n.narrationRecording = Memory(stream.Bytes());
  n.narrationFormatVersion = 5;
  n.seekThumbnails = {{0.0, Picture(10)}, {2.0, Picture(20)}, {5.0, Picture(30)}};
  return n;
}

// With a single exercise, one step forward completes the module.
LearningModule Module(const std::string& name) {
  LearningModule module(name);
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MultipleChoiceExercise>(
      "Which?", std::vector<std::string>{"a", "b"}, "a", MultipleChoiceExercise::MultipleChoice)));
  return module;
}

// The seconds list has one value per narration, not per item: {N, M, N} with {3, 4} gives "part 0"
// of 3 s, "quiz 0" and "part 1" of 4 s. It must be at least as long as the number of N in the
// order.
PresentationFile Presentation(uint16_t version, const std::vector<Item>& order,
                              const std::vector<double>& seconds) {
  PresentationFile p;
  p.header.formatVersion = version;
  p.header.title = "Lesson";
  size_t n = 0, m = 0;
  for (Item kind : order) {
    // The comma joins push_back and ++n into one statement, so the else still belongs to this if,
    // and n is raised only after it has picked the name and the length.
    if (kind == N)
      p.narrations.push_back(Narration("part " + std::to_string(n), seconds[n])), ++n;
    else
      p.learningModules.push_back(Module("quiz " + std::to_string(m++)));
  }
  // Layouts below 3 store no order, so it stays empty and the manager has to go by the narrations
  // alone.
  if (version >= 3) p.presentationOrder = order;
  return p;
}

std::string Bytes(const PresentationFile& p) {
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, p);
  return std::string(out.GetPointerConst(), out.GetSize());
}

// Builds the whole application for each test. The raw pointers are borrowed from its core and
// dangle once the driver is reset, so TearDown does everything that needs them first.
class PresentationInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but gtest still calls TearDown, which
    // therefore has to cope with a missing driver.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // An empty driver is the sign, for TearDown and for derived fixtures, that there is no
      // engine to use or shut down.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    presentations = core->GetPresentationManager();
    player = core->GetNarrationPlayer();
    modules = core->GetLearningModuleState();
    library = core->GetPresentationLibrary();
    // The manager keeps pointers to members of this fixture; TearDown replaces them with null
    // while both sides still exist.
    presentations->SetStopPresentationCallback(&stopped);
    presentations->SetUpdateHighlightedNarrationCallback(&highlighted);
  }
  void TearDown() override {
    if (!driver) {
      // previousDir is empty if the test was skipped for want of a display, and then the directory
      // was never changed.
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    // Playback ends first, while its callbacks are still registered. The key, the files and the
    // client follow, and the driver goes last because the core belongs to its application.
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
  // The static counter runs on across tests, so each call plays a name of its own, "lesson1",
  // "lesson2" and so on, and never meets the file or entry of an earlier call.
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
  // Count how often the manager reports a stop and a change of highlighted narration.
  CountingCallback stopped, highlighted;
  // Paths relative to ProgramData that TearDown deletes. A test that writes a library file without
  // the helpers has to add it here itself.
  std::vector<std::string> written;
};

TEST_F(PresentationInEngine, AScrambledFileOpensWithTheLibraryKeyOnly) {
  // One scrambled by the library now (with its key check), and one as
  // files scrambled before the check came: bit 15 and the body alone.
  const std::string plain = Bytes(Presentation(5, {N, M, N}, {3, 4}));
  Library("checked", plain);
  library->SetEncryptionKey("lesson key");
  // Rewrites "checked.vlp" in place under the current key, so the key has to be set before this
  // call.
  ASSERT_TRUE(library->EncryptPresentationFile("checked.vlp"));
  std::string bytes = plain;
  SB::FileHandle header = Memory(bytes);
  PresentationFile::PresentationFileHeader h;
  PresentationFile::ReadHeader(header, h);
  const size_t headerEnd = header.Tell();
  // Sets bit 15 and not the 0x40 of a key check. Without the check a wrong key shows only when the
  // body fails to parse, which is why the two files expect different messages for "another key".
  bytes[1] = static_cast<char>(bytes[1] | 0x80);
  // Starts behind the header, which has to stay readable because it holds the bit that tells the
  // reader to ask for a key.
  ScrambleWithKey(bytes.data() + headerEnd, bytes.size() - headerEnd, "lesson key");
  Library("locked", bytes);

  struct Row {
    const char* name;
    const char* key;
    bool opens;
    const char* log;
  };
  for (const Row& row : {
           Row{"checked", "", false, "Cannot open scrambled presentation checked without key."},
           Row{"checked", "another key", false,
               "Cannot open scrambled presentation checked: the key does not match."},
           Row{"checked", "lesson key", true, ""},
           Row{"locked", "", false, "Cannot open scrambled presentation locked without key."},
           Row{"locked", "another key", false,
               "because its file is corrupt: it does not read with this key (a wrong key or a "
               "damaged file)"},
           Row{"locked", "lesson key", true, ""},
       }) {
    SCOPED_TRACE(std::string(row.name) + " " + row.key);
    library->SetEncryptionKey(row.key);
    // One sink for each row, so a message of the row before cannot satisfy this one.
    VelmoraTest::RecordingSink log;
    const auto path = library->GetPathFromFilename(std::string(row.name) + ".vlp");
    const PresentationFile p = presentations->ReadPresentationFile(path, SB::Location::ProgramData);
    EXPECT_EQ(p.narrations.size(), row.opens ? 2u : 0u);
    EXPECT_EQ(p.learningModules.size(), row.opens ? 1u : 0u);
    if (row.opens) {
      // 0x8005 is bit 15 with version 5. The stored "checked" file also carries the key check's
      // bit, which must not reach the caller.
      EXPECT_EQ(p.header.formatVersion, 0x8005) << "the check is the file's own";
    } else {
      EXPECT_TRUE(log.Contains(row.log)) << log.Text();
    }
  }
  // Refused whole, played not at all.
  library->SetEncryptionKey("another key");
  for (const char* name : {"checked", "locked"}) {
    EXPECT_FALSE(presentations->PlayPresentation(std::string(name)));
    // The viewer gets the same warning in both cases; the log alone tells a wrong key from a
    // damaged body.
    EXPECT_EQ(core->GetHUD()->GetWarningText(), "Invalid or Corrupt Narration File");
    EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  }
}

TEST_F(PresentationInEngine, ItemIndexesFollowTheOrder) {
  ASSERT_TRUE(Play(Presentation(5, {N, M, N}, {3, 4})));
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
  // Each index counts the items of its kind in front of the position: before item 2 of {N, M, N}
  // stand one narration and one module, so both are 1.
  presentations->MoveIndexesForward(2);
  EXPECT_EQ(presentations->GetPresentationIndex(), 2);
  EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_EQ(presentations->GetCurrentLearningModuleIndex(), 1);
  // 3 is one past the last item. Positions outside the order fall back to the start instead of
  // failing.
  for (int outside : {3, -1}) {
    presentations->MoveIndexesForward(outside);
    EXPECT_EQ(presentations->GetPresentationIndex(), 0) << outside;
    EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 0);
  }
  // The second argument is the kind, 0 for narrations and 1 for modules. Item 2 has one narration
  // before it, item 1 no module.
  EXPECT_EQ(presentations->GetIndexWithinKind(2, 0), 1);
  EXPECT_EQ(presentations->GetIndexWithinKind(1, 1), 0);
  EXPECT_EQ(presentations->GetSceneName(1), "quiz 0");
  EXPECT_EQ(presentations->GetSceneName(2), "part 1");
  // Unlike MoveIndexesForward, these queries throw for a position outside the order, so callers
  // have to check it first.
  EXPECT_THROW(presentations->GetSceneName(3), std::out_of_range);
  EXPECT_THROW(presentations->IsSceneCompleted(-1), std::out_of_range);
  EXPECT_EQ(presentations->GetCurrentPresentationNumberOfItems(), 3);

  // Stepping: the module item runs through the learning-module state.
  presentations->PlayNextPresentationItem();
  EXPECT_EQ(presentations->GetPresentationIndex(), 1);
  EXPECT_TRUE(modules->IsRunning());
  EXPECT_EQ(modules->GetCurrentLearningModuleName(), "quiz 0");
  // A narration and a module never run together here: starting the module leaves the narration
  // player idle.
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
  // 40 s lies beyond the 30 s in total. The answer is an invalid raster and not the last picture,
  // so callers have to test Valid() before they read pixels.
  EXPECT_FALSE(presentations->GetSeekThumbnail(40.0f).Valid());

  // 15 s less the 10 s of the first narration is 5 s into the second. The manager switches
  // narrations for this, and its own elapsed time adds the 10 s back.
  EXPECT_TRUE(presentations->Seek(15.0));
  EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
  EXPECT_NEAR(player->GetElapsedSeconds(), 5.0, 1e-6);
  EXPECT_NEAR(presentations->GetElapsedSeconds(), 15.0, 1e-4);

  // The exact total counts as the end: the seek succeeds, and the presentation is over.
  EXPECT_TRUE(presentations->Seek(30.0));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_FALSE(presentations->Seek(1.0)) << "not while idle";
}

TEST_F(PresentationInEngine, AfterTheLastItemTheNextUpdateEndsThePresentation) {
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  // Starting the presentation may already have reported highlights, so the test looks at the
  // difference.
  const int highlightsBefore = highlighted.calls;
  // The end takes two steps. This call stops the narration but leaves the manager playing; the
  // next Update finds nothing left, goes idle, reports the stop once and drops the presentation.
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
    // The manager takes an idle player as the end of the item and moves on at its next Update, so
    // stopping the player saves running the stream out.
    player->StopPlaying();  // the first narration has finished
    presentations->Update(0.016f);
    if (capturing) {
      EXPECT_FALSE(modules->IsRunning());
      EXPECT_EQ(presentations->GetPresentationIndex(), 2);
      // The skipped module still counts as passed; otherwise a later module item would show this
      // one.
      EXPECT_EQ(presentations->GetCurrentLearningModuleIndex(), 1);
      EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
    } else {
      EXPECT_TRUE(modules->IsRunning());
      EXPECT_EQ(presentations->GetPresentationIndex(), 1);
    }
    core->GetKeyFrameManager()->SetIsCapturing(false);
    // The second pass must start from an idle manager, not in the middle of a running module.
    presentations->ClearState();
  }
}

// Declared here because the tests before its definition use it too.
void Frames(NarrationPlayer* player, PresentationManager* presentations, int count, float dt);

TEST_F(PresentationInEngine, ANarrationPlayedOnItsOwnEndsThePresentation) {
  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "solo", 2.0);
  written.push_back("narration/solo.vln");
  ASSERT_TRUE(Play(Presentation(5, {N, N}, {2, 2})));
  // Goes to the player directly, past the manager. The manager has to give up its presentation
  // then, or it would take the end of "solo" for the end of its own item and start the next one.
  ASSERT_TRUE(player->Play("solo"));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(stopped.calls, 1);
  EXPECT_EQ(player->GetPlayingNarrationName(), "solo");
  presentations->Update(0.016f);
  EXPECT_EQ(presentations->GetCurrentNarrationIndex(), 0) << "nothing of it starts again";
}

TEST_F(PresentationInEngine, AVideoOfThePresentationEndsAfterItsLastItemOnly) {
  SupplementalFileManager* files = core->GetSupplementalFileManager();
  CaptureManager* capture = core->GetCaptureManager();
  ASSERT_TRUE(Play(Presentation(5, {N, N}, {2, 2})));
  auto target = std::make_shared<CallbackCaptureReceiver>(glm::ivec2(16, 16), false, [](Raster) {});
  // 1000 s is far beyond the 4 s of the presentation, so the value serves as a marker: unchanged
  // means that the video goes on, and 0 that it was ended.
  target->SetEndTime(1000.0);
  capture->SetReciever(target);
  core->GetKeyFrameManager()->SetIsCapturing(true);
  // A picture the narration shares (its bytes in the shared state), shown
  // by its name.
  const std::string png = Raster2PNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(6, 4, 1)));
  const boost::filesystem::path slide =
      SB::FileSystem::GetAbsolutePath("supplemental/slide.png", SB::Location::ProgramData);
  std::filesystem::create_directories(slide.parent_path().string());
  VelmoraTest::WriteFileBytes(slide.string(), png);
  SB::FileHandle bytes(new SB::MemoryFileAppenable(), "slide");
  bytes.Write(png.data(), png.size());
  core->GetWorldState()->SetSupplementalImage("slide.png", bytes);
  files->SetDisplayImage("supplemental/slide.png");
  // The first narration's stream runs out: the video goes on.
  for (int i = 0; i < 8 && presentations->GetCurrentNarrationIndex() == 0; ++i)
    Frames(player, presentations, 1, 0.5f);
  // The loop above gives up after 8 frames of 0.5 s, 4 s for an item of 2 s. A presentation that
  // never moves on then fails here instead of hanging the test.
  ASSERT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_EQ(target->GetEndTime(), 1000.0);
  EXPECT_EQ(files->GetDisplayImageName(), "slide.png");
  // After the last one it ends, and the display is cleared.
  for (int i = 0; i < 8 && presentations->GetState() == PresentationManager::PM_PLAYING; ++i)
    Frames(player, presentations, 1, 0.5f);
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(target->GetEndTime(), 0.0);
  EXPECT_EQ(files->GetDisplayImageName(), "");
  // The shared picture, the slide's file and the receiver are unknown to TearDown, so the test
  // undoes them itself.
  core->GetWorldState()->SetSupplementalImage("", SB::FileHandle());
  std::filesystem::remove(slide.string());
  core->GetKeyFrameManager()->SetIsCapturing(false);
  capture->SetReciever(nullptr);
}

TEST_F(PresentationInEngine, AVersionTwoPresentationStepsByNarrationAndCannotSeek) {
  // Starts at item 1. Version 2 stores no order, so positions and the number of items are those of
  // the narrations.
  ASSERT_TRUE(Play(Presentation(2, {N, N, N}, {2, 2, 2}), 1));
  EXPECT_EQ(presentations->GetPresentationIndex(), 1);
  EXPECT_EQ(presentations->GetCurrentPresentationNumberOfItems(), 3);
  EXPECT_EQ(player->GetPlayingNarrationName(), "part 1");
  VelmoraTest::RecordingSink log;
  // The refusal goes by the presentation's version, the 2 in the message, although the helper gave
  // each narration format 5.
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
  // The file asks for build 900 and this one is 800, so it is refused with a warning of its own,
  // different from the one for damaged files.
  core->SetBuildNumber(800);
  EXPECT_FALSE(Play(p));
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Update Required");
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  core->SetBuildNumber(0);
  // Cut off in the middle: nothing of it plays.
  std::string bytes = Bytes(Presentation(5, {N, N}, {2, 2}));
  // Three bytes missing at the very end are enough to refuse the whole file, even though nearly
  // all of it could be read.
  Library("cut", bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(presentations->PlayPresentation(std::string("cut")));
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Invalid or Corrupt Narration File");
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
}

TEST_F(PresentationInEngine, ALearningModuleRunsFromItsVlaFile) {
  LearningModule module = Module("Cells");
  // Takes the module's name and not a path: "Cells" ends up as "narration/Cells.vla". Running it
  // takes the same bare name.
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
  // The empty name has a file and an entry but nothing to run, while "Missing" has neither. Both
  // must end in the same warning with no module left running.
  for (const char* name : {"", "Missing"}) {
    SCOPED_TRACE(name);
    modules->RunLearningModule(name);
    EXPECT_FALSE(modules->IsRunning());
    EXPECT_EQ(core->GetHUD()->GetWarningText(), "Failed to run learning module");
  }
}

TEST_F(PresentationInEngine, AHeadsetExerciseOnTheDesktopShowsTheVRMessageEveryFrame) {
  // The test depends on desktop mode; with a virtual display the prompt could run and no message
  // would be due.
  ASSERT_FALSE(core->GetVRSelector()->ShouldUseVirtualDisplay());
  // The test keeps a shared pointer of its own, through which it can look at the exercise after
  // handing it to the module.
  auto prompt = std::make_shared<PromptExercise>("Look around");
  LearningModule module("Tour");
  module.AddExercise(LearningModule::ExerciseInfo(prompt));
  modules->RunPresentationLearningModule(module);
  for (int frame = 0; frame < 3; ++frame) {
    // Overwrites the text before each update, so a message that was set only once at the start
    // would fail in this loop.
    core->GetHUD()->ShowMessage("other", 500);
    modules->Update(0.5f);
    EXPECT_EQ(core->GetHUD()->GetMessageText(), LearningModuleState::kEnterVRMessage);
    EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 500);
  }
  // Three updates of 0.5 s have passed, yet the exercise has not started and its time is still 0:
  // waiting for the headset costs the learner nothing.
  EXPECT_FALSE(prompt->GetIsStarted());
  EXPECT_EQ(prompt->GetResults().elapsedTimeSeconds, 0.0f);
  modules->Stop();
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "") << "stopping clears the message";
}

TEST_F(PresentationInEngine, TheDashboardHearsPlayingPausedStoppedAndTheEnd) {
  CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  concierge->SetReportToDashboard(true);
  // Starts from a value other than 1, so the first check proves that Update reported something.
  concierge->SetLastPresentationStatus(0);
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 1);
  player->PausePlaying();
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 2);
  player->ResumePlaying();
  // Here the stop itself reports 3 without waiting for an Update, and the presentation stays
  // pending, ready to be played again.
  presentations->StopPlaying(true);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 3);
  EXPECT_TRUE(presentations->GetIsPendingPlay());
  ASSERT_TRUE(Play(Presentation(5, {N}, {2})));
  // With no item left the following Update ends the presentation by itself and reports 0, not the
  // 3 of a deliberate stop.
  player->StopPlaying();
  presentations->Update(0.016f);
  EXPECT_EQ(concierge->GetLastPresentationStatus(), 0) << "the natural end";
  concierge->SetReportToDashboard(false);
}

// ---- Fades, subtitles and the slide ----

// Frames of the narration player and the presentation player, as the
// application runs them.
void Frames(NarrationPlayer* player, PresentationManager* presentations, int count, float dt) {
  for (int i = 0; i < count; ++i) {
    // The player goes first, so the manager reacts in the same frame to a narration that has just
    // ended.
    player->Update(dt);
    presentations->Update(dt);
  }
}

TEST_F(PresentationInEngine, AnItemFadesOutWithItsClockHeldThenFadesIn) {
  ASSERT_TRUE(Play(Presentation(5, {N}, {6})));
  HUD* hud = core->GetHUD();
  StateSync::WorldState* shared = core->GetWorldState();
  const int reset = shared->GetSharedSkyboxID();
  // If the skybox were 1 already, the loop could not tell whether the narration's first packet had
  // been applied.
  ASSERT_NE(reset, 1);
  // Playing an item arms a fade-out of 2 s at once; updates then count it down.
  EXPECT_FLOAT_EQ(player->GetFadeOutTimer(), 2.0f);
  struct Row {
    float dt;
    float fadeOut, fadeIn, opacity;
    double elapsed;
  };
  // The opacity follows from the timers, capped at 1: 2 minus the fade-out timer on the way out,
  // the fade-in timer on the way back. With 1.5 s left to fade out it is 0.5, and with 0.5 s left
  // to fade in it is 0.5 again. The view is thus fully black for the second half of the fade-out
  // and the first half of the fade-in.
  const Row rows[] = {
      {0.5f, 1.5f, 0.0f, 0.5f, 0.0},  // darker, the clock held
      {0.6f, 1.5f, 0.0f, 0.5f, 0.0},  // a long frame moves nothing
      {0.5f, 1.0f, 0.0f, 1.0f, 0.0}, {0.5f, 0.5f, 0.0f, 1.0f, 0.0},
      {0.5f, 0.0f, 2.0f, 1.0f, 0.0},  // black: the fade-in is armed
      {0.5f, 0.0f, 1.5f, 1.0f, 0.5},  // the clock runs again
      {0.5f, 0.0f, 1.0f, 1.0f, 1.0}, {0.5f, 0.0f, 0.5f, 0.5f, 1.5},
      {0.5f, 0.0f, 0.0f, 0.0f, 2.0}, {0.5f, 0.0f, 0.0f, 0.0f, 2.5},
  };
  int frame = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(frame++);
    player->Update(row.dt);
    EXPECT_FLOAT_EQ(player->GetFadeOutTimer(), row.fadeOut);
    EXPECT_FLOAT_EQ(player->GetFadeInTimer(), row.fadeIn);
    EXPECT_FLOAT_EQ(hud->GetFadeOpacity(), row.opacity);
    // Steps of 0.5 add up exactly in binary, so the doubles can be compared without a tolerance.
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), row.elapsed);
    // Nothing of the narration applies behind the fade-out.
    EXPECT_EQ(shared->GetSharedSkyboxID(), row.elapsed > 0.0 ? 1 : reset);
  }
  // A stop in the middle of a fade leaves no black behind.
  ASSERT_TRUE(Play(Presentation(5, {N}, {6})));
  player->Update(0.5f);
  EXPECT_GT(hud->GetFadeOpacity(), 0.0f);
  presentations->ClearState();
  EXPECT_EQ(hud->GetFadeOpacity(), 0.0f);
  EXPECT_EQ(player->GetFadeOutTimer(), 0.0f);
  // A video gets no fades: the clock runs from the first frame.
  ASSERT_TRUE(Play(Presentation(5, {N}, {6})));
  // Set after Play has armed the fade and before the first update, so it is the player's update
  // that has to drop it.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  player->Update(0.5f);
  EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 0.5);
  EXPECT_EQ(hud->GetFadeOpacity(), 0.0f);
  // Nor does it later, when the capture has ended.
  core->GetKeyFrameManager()->SetIsCapturing(false);
  player->Update(0.5f);
  EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 1.0);
  EXPECT_EQ(hud->GetFadeOpacity(), 0.0f);
}

TEST_F(PresentationInEngine, ANarrationOnOtherProjectsIsToldBeforeItStarts) {
  PresentationFile p = Presentation(5, {N, N}, {2, 2});
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateOpenedProject("\n"); });
  stream.At(0.05, [](MultiplayerClient& c) { c.UpdateAttachedProject("\n"); });
  stream.At(0.2, [](MultiplayerClient& c) { c.UpdateSkyboxID(5); });
  stream.At(0.3, [](MultiplayerClient& c) { c.UpdateOpenedProject("brain"); });
  p.narrations[0].narrationRecording = Memory(stream.Bytes());
  StreamBuilder other;
  other.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(3); });
  other.At(0.1, [](MultiplayerClient& c) { c.UpdateOpenedProject("brain"); });
  other.At(1.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(4); });
  p.narrations[1].narrationRecording = Memory(other.Bytes());
  ASSERT_TRUE(Play(p));
  // The comparison is with the project now open, so the result for "\n" holds only while there is
  // none.
  ASSERT_EQ(core->GetProject(), nullptr);
  // "\n" is no project, as none is open; the walk ends with the first
  // packet at 0.1 s or later, so the project opened at 0.3 s does not count.
  EXPECT_FALSE(presentations->WillNarrationChangeProjects());
  // In the second narration "brain" comes at 0.1 s, which is just the packet that ends the walk.
  // It has to be examined before the walk stops.
  presentations->SetNarrationIndex(1);
  // The packet at 0.1 s is still read; the player's position stays.
  const SB::FileHandle& recording =
      presentations->GetCurrentPresentationFile().narrations[1].narrationRecording;
  // 12 lies behind the first packet's 8-byte time and 4-byte length, as it might during playback.
  // The walk has to begin at the start of the recording and put this position back, or the player
  // would go on reading in the wrong place.
  recording.Seek(12);
  EXPECT_TRUE(presentations->WillNarrationChangeProjects());
  EXPECT_EQ(recording.Tell(), 12u);
  recording.Seek(0);
}

// What the viewer sees through the fade: one drawn frame of the room with
// the fade at 0, half and full, read back from the window.
TEST_F(PresentationInEngine, TheFadeDarkensTheWholeView) {
  constexpr int kWidth = 320, kHeight = 180;
  glfwSetWindowSize(driver->GetWindow(), kWidth, kHeight);
  driver->BringForeground();
  // The display-mode panel is the desktop's own, drawn over the scene.
  core->GetVRSelector()->SetIsHidden(true);
  // Several frames let the new size and the hidden panel take effect before anything is measured.
  for (int frame = 0; frame < 5; ++frame) driver->Update();
  auto mean = [&](float opacity, const char* name) {
    core->GetHUD()->SetFadeOpacity(opacity);
    // Draws without going through the driver's update and then reads the back buffer, whose
    // contents are undefined after a swap.
    driver->GetApp()->DrawAll();
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    // Rows without padding match the tightly sized vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    VelmoraTest::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba = pixels;
    VelmoraTest::WritePNG(std::string(name) + ".png", image);
    double sum = 0.0, brightest = 0.0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const double luminance = (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3.0;
      sum += luminance;
      brightest = std::max(brightest, luminance);
    }
    // The first value is the average over the view, the second its brightest pixel.
    return std::make_pair(sum / (kWidth * kHeight), brightest);
  };
  const auto clear = mean(0.0f, "fade_none");
  const auto half = mean(0.5f, "fade_half");
  const auto black = mean(1.0f, "fade_full");
  core->GetHUD()->SetFadeOpacity(0.0f);
  core->GetVRSelector()->SetIsHidden(false);
  // A dark room would make the ratios below meaningless, so this has to hold before they are
  // tested.
  ASSERT_GT(clear.first, 10.0) << "the room shows";
  // Half the light: blended in linear light, stored as sRGB (0.5^(1/2.2) is
  // about 0.73 of the stored value).
  EXPECT_GT(half.first, 0.6 * clear.first);
  EXPECT_LT(half.first, 0.85 * clear.first);
  // Uses the brightest pixel because the average would hide a leak: one white pixel among 57,600
  // adds less than 0.01 to it.
  EXPECT_LT(black.second, 2.0) << "not a pixel of the room through the black";
}

// The subtitle switch is global configuration, not part of the engine, so it is set for these
// tests and has to be put back after each.
class PresentationSubtitles : public PresentationInEngine {
 protected:
  void SetUp() override {
    PresentationInEngine::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to notice the
    // missing engine itself.
    if (!driver) return;
    ConfigManager::SetBoolVariable("enableSubtitles", true);
  }
  void TearDown() override {
    // Goes before the base TearDown, while the engine still exists.
    if (driver) ConfigManager::SetBoolVariable("enableSubtitles", false);
    PresentationInEngine::TearDown();
  }
  // The transcript of the library presentation `name`, as subtitle
  // generation writes it.
  void Transcript(const std::string& name, const std::string& text) {
    const std::string file = "whisperTranscriptions/" + name + "Transcription.json";
    const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    std::filesystem::create_directories(disk.parent_path().string());
    VelmoraTest::WriteFileBytes(disk.string(), text);
    written.push_back(file);
  }
  // Play invents a new name for each call; here the name is fixed so that it matches the
  // transcript.
  bool PlayNamed(const std::string& name, const PresentationFile& p) {
    Library(name, Bytes(p));
    return presentations->PlayPresentation(name);
  }
  // The fade-out of an item that just started.
  void PastTheFade() { Frames(player, presentations, 4, 0.5f); }
};

TEST_F(PresentationSubtitles, TheDueSegmentShowsAcrossItemsAndSeeking) {
  // The end times count from the start of the presentation, not of the item: the items last 2 s
  // and 3 s, and "third" ends at 4.0, inside the second one. Segments are read as 0, 1, 2 and so
  // on, so the gap at 3 ends the transcript.
  Transcript("told", R"({"0": {"text": "first words", "end": 1.0},
                        "1": {"text": "second part", "end": 2.5},
                        "2": {"text": "third", "end": 4.0},
                        "4": {"text": "never read", "end": 9.0}})");
  ASSERT_TRUE(PlayNamed("told", Presentation(5, {N, N}, {2, 3})));
  EXPECT_TRUE(player->GetSubtitlesLoaded());
  HUD* hud = core->GetHUD();
  // Four frames of 0.5 s use up the fade-out of 2 s with the clock held, so the next frame is the
  // first that moves it.
  PastTheFade();
  EXPECT_EQ(player->GetSubtitleIndex(), 0) << "nothing is due at 0 s";
  Frames(player, presentations, 1, 0.5f);  // 0.5 s
  EXPECT_EQ(hud->GetMessageText(), "first words");
  // The segment ends at 1.0 s and the clock is at 0.5 s, so 1.0 + 1 - 0.5 = 1.5 s remain, in
  // milliseconds. At 1.0 s the same sum gives 1000.
  EXPECT_EQ(hud->GetMessageDuration(), 1500) << "until 1 s after the segment ends";
  // Another message pushes it away; once that has run out it is back.
  hud->ShowMessage("a warning", 0);
  Frames(player, presentations, 1, 0.5f);  // 1.0 s: the same segment
  EXPECT_EQ(hud->GetMessageText(), "first words");
  EXPECT_EQ(hud->GetMessageDuration(), 1000);
  Frames(player, presentations, 1, 0.5f);  // 1.5 s
  EXPECT_EQ(hud->GetMessageText(), "second part");
  // The index is that of the next segment to read, one more than the one on show.
  EXPECT_EQ(player->GetSubtitleIndex(), 2);
  EXPECT_FLOAT_EQ(player->GetSubtitleEndTime(), 2.5f);

  // Off: kept loaded, nothing shown.
  ConfigManager::SetBoolVariable("enableSubtitles", false);
  hud->ShowMessage("", 0);
  Frames(player, presentations, 2, 0.5f);  // the first narration ends at 2 s
  Frames(player, presentations, 2, 0.0f);  // its stop, and the next item starts
  EXPECT_EQ(hud->GetMessageText(), "");
  ASSERT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  EXPECT_TRUE(player->GetSubtitlesLoaded()) << "loaded again for the new item";
  EXPECT_EQ(player->GetSubtitleIndex(), 0);
  PastTheFade();
  Frames(player, presentations, 2, 0.5f);  // 3 s into the presentation
  EXPECT_NEAR(presentations->GetElapsedSeconds(), 3.0, 1e-5);
  EXPECT_EQ(hud->GetMessageText(), "");
  // On again: read forward to the current time, the passed segments unseen.
  ConfigManager::SetBoolVariable("enableSubtitles", true);
  // A frame of length 0 runs the subtitle step without moving the clock. At 3 s the segments
  // ending at 1.0 and 2.5 are past, so "third" is due and the index becomes 3.
  Frames(player, presentations, 1, 0.0f);
  EXPECT_EQ(hud->GetMessageText(), "third");
  EXPECT_EQ(player->GetSubtitleIndex(), 3);

  // A seek reads forward to its time and shows nothing itself.
  hud->ShowMessage("", 0);
  // 2.2 s is 0.2 s into the second item. The segment ending at 1.0 is past and the one ending at
  // 2.5 is due, so the index has to go back from 3 to 2.
  ASSERT_TRUE(presentations->Seek(2.2));
  EXPECT_EQ(player->GetSubtitleIndex(), 2);
  EXPECT_FLOAT_EQ(player->GetSubtitleEndTime(), 2.5f);
  EXPECT_EQ(hud->GetMessageText(), "");
  Frames(player, presentations, 1, 0.0f);
  EXPECT_EQ(hud->GetMessageText(), "second part");
  // Past the last segment: nothing more (number 3 is missing, 4 is never
  // read), and nothing comes back once the display is free.
  ASSERT_TRUE(presentations->Seek(4.5));
  hud->ShowMessage("", 0);
  Frames(player, presentations, 2, 0.0f);
  EXPECT_EQ(hud->GetMessageText(), "");
  EXPECT_EQ(player->GetSubtitleIndex(), 3);

  // The presentation's stop drops them.
  presentations->StopPlaying();
  EXPECT_FALSE(player->GetSubtitlesLoaded());
  EXPECT_EQ(player->GetSubtitleIndex(), 0);
}

TEST_F(PresentationSubtitles, AMissingOrDamagedTranscriptShowsNothing) {
  {
    VelmoraTest::RecordingSink log;
    ASSERT_TRUE(PlayNamed("untold", Presentation(5, {N}, {3})));
    // A presentation without a transcript is a normal case: it plays, and the log does not mention
    // subtitles.
    EXPECT_FALSE(player->GetSubtitlesLoaded());
    EXPECT_FALSE(log.Contains("subtitles")) << log.Text();
  }
  presentations->ClearState();
  // The first text is JSON cut off in a string. The second is valid JSON but a list where an
  // object is needed, so a parser that succeeds is not enough.
  for (const char* text : {"{\"0\": {\"text\": \"cut", "[1, 2]"}) {
    SCOPED_TRACE(text);
    Transcript("garbled", text);
    VelmoraTest::RecordingSink log;
    ASSERT_TRUE(PlayNamed("garbled", Presentation(5, {N}, {3})));
    EXPECT_FALSE(player->GetSubtitlesLoaded());
    EXPECT_TRUE(log.Contains("We failed to properly process subtitles for the narration"))
        << log.Text();
    // Ends the presentation before the next pass replaces the transcript of the same name.
    presentations->ClearState();
  }
  // A segment without its text ends the transcript there.
  Transcript("partly", R"({"0": {"text": "kept", "end": 1.0}, "1": {"end": 2.0}})");
  VelmoraTest::RecordingSink log;
  ASSERT_TRUE(PlayNamed("partly", Presentation(5, {N}, {3})));
  // The good segments before the broken one are kept, so the transcript counts as loaded.
  EXPECT_TRUE(player->GetSubtitlesLoaded());
  EXPECT_TRUE(log.Contains("stop at segment 1")) << log.Text();
  PastTheFade();
  Frames(player, presentations, 4, 0.5f);
  // Two seconds of playing pass the end of segment 0, and the index stays at 1 because nothing
  // follows.
  EXPECT_EQ(player->GetSubtitleIndex(), 1);
}

TEST_F(PresentationInEngine, TheSlideStaysBetweenItemsAndGoesWhenThePresentationStops) {
  SupplementalFileManager* files = core->GetSupplementalFileManager();
  // This local hides the fixture's member of the same name, which is the presentation library.
  SupplementalLibrary* library = core->GetSupplementalLibrary();
  const boost::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("supplemental/playerSlides", SB::Location::ProgramData);
  std::filesystem::create_directories(folder.string());
  for (const char* name : {"a.png", "b.png"})
    VelmoraTest::WriteFileBytes(
        (folder / name).string(),
        Raster2PNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(6, 4, 1))));
  auto activate = [&]() {
    // The stored list is deleted first, so the reload cannot bring back an earlier state of the
    // folder.
    SB::FileSystem::Delete("supplementalLibrary.json", SB::Location::ProgramData);
    library->ReloadLibrary();
    library->SetActiveFilesList("playerSlides");
    files->Update(0.0f);
  };
  activate();
  // With two slides the valid positions are 0 and 1; the number of slides itself stands for none.
  EXPECT_EQ(files->GetSlideIndex(), 2) << "no slide";
  files->SetSlideIndex(1, true);
  EXPECT_EQ(files->GetSlideIndex(), 1);
  EXPECT_EQ(files->GetDisplayImageName(), "b.png");
  ASSERT_TRUE(Play(Presentation(5, {N, N}, {2, 2})));
  // Stops the player alone, as at the end of an item. The slide has to survive this, while
  // StopPlaying on the manager below takes it away.
  player->StopPlaying();  // an item ends while the presentation plays
  EXPECT_EQ(files->GetSlideIndex(), 1);
  presentations->Update(0.016f);
  ASSERT_EQ(presentations->GetCurrentNarrationIndex(), 1);
  presentations->StopPlaying();
  EXPECT_EQ(files->GetSlideIndex(), 2);
  EXPECT_EQ(files->GetDisplayImageName(), "");
  // Outside a presentation a narration's stop hides the slide too.
  files->SetSlideIndex(0, true);
  EXPECT_EQ(files->GetDisplayImageName(), "a.png");
  // Asking for -1 hides the slide, but the index then reads 2, the value for none, and not -1.
  files->SetSlideIndex(-1, true);
  EXPECT_EQ(files->GetDisplayImageName(), "");
  EXPECT_EQ(files->GetSlideIndex(), 2);
  std::filesystem::remove_all(folder.string());
  // Runs once more after the folder is gone, so the library does not go on listing the deleted
  // slides.
  activate();
}

}  // namespace
