// Presentations of older formats converted in a running engine (xvfb-run):
// one presentation item by item, the library worker's progress and its
// cancel, and the video target of a presentation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Audio/AudioDeviceSelector.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace presentation_conversion_test {

[[maybe_unused]] const bool g_conversionPrivateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;

SB::FileHandle ConversionStream(double seconds) {
  StreamBuilder stream;
  for (double t = 0.0; t <= seconds + 1e-9; t += 0.5)
    stream.At(t, [t](MultiplayerClient& c) { c.UpdateSkyboxID(int(t * 2)); });
  return Memory(stream.Bytes());
}

PresentationFile::Narration ConversionItem(const std::string& name, uint16_t version) {
  PresentationFile::Narration item;
  item.narrationName = name;
  item.narrationDurationSeconds = 2;
  item.narrationRecording = ConversionStream(2.0);
  item.narrationFormatVersion = version;
  return item;
}

std::string ConversionBytes(const PresentationFile& p) {
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, p);
  return std::string(out.GetPointerConst(), out.GetSize());
}

class PresentationConversion : public ::testing::Test {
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
    app = driver->GetApp();
    core = app->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    presentations = core->GetPresentationManager();
    player = core->GetNarrationPlayer();
    capture = core->GetCaptureManager();
    library = core->GetPresentationLibrary();
    narrations = core->GetNarrationLibrary();
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    presentations->CancelConversion();
    for (int i = 0; i < 2000 && presentations->GetIsConvertingLibrary(); ++i) Frame();
    capture->SetReciever(nullptr);
    core->GetKeyFrameManager()->SetShouldStartCapture(false);
    core->GetMultiplayerClient()->Deinit();
    driver.reset();
    std::filesystem::current_path(previousDir);
  }
  // A presentation file of the library named after its title.
  void Store(const PresentationFile& p) {
    const std::string file = "presentation/" + p.header.title + ".vlp";
    const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    std::filesystem::create_directories(disk.parent_path().string());
    VelmoraTest::WriteFileBytes(disk.string(), ConversionBytes(p));
    auto entries = library->GetEntries();
    entries.push_back({p.header.title + ".vlp", "", ""});
    library->SetEntries(entries);
  }
  PresentationFile Stored(const std::string& title) {
    return presentations->ReadPresentationFile("presentation/" + title + ".vlp",
                                               SB::Location::ProgramData);
  }
  PresentationFile Old(const std::string& title, uint16_t version, int items) {
    PresentationFile p;
    p.header.formatVersion = version;
    p.header.title = title;
    for (int i = 0; i < items; ++i)
      p.narrations.push_back(ConversionItem(title + "-" + std::to_string(i), 4));
    if (version >= 3) p.presentationOrder.assign(size_t(items), PresentationFile::NarrationItem);
    return p;
  }
  void StoreNarration(const std::string& name) {
    NarrationFile file;
    file.header.formatVersion = 4;
    file.narration.recording = ConversionStream(2.0);
    file.narration.narrationDurationSeconds = 2;
    NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
    SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
    narrations->ReloadLibrary();
  }
  // One engine frame of what a conversion needs.
  void Frame() {
    TaskManager::GetInstance()->Update();
    presentations->Update(0.016f);
    player->Update(0.016f);
    capture->DoOffScreenRender(app);
    capture->Update(0.016f);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  PresentationManager* presentations = nullptr;
  NarrationPlayer* player = nullptr;
  CaptureManager* capture = nullptr;
  PresentationLibrary* library = nullptr;
  NarrationLibrary* narrations = nullptr;
};

TEST_F(PresentationConversion, AVersionTwoPresentationIsConvertedItemByItem) {
  Store(Old("Two", 2, 3));
  ASSERT_TRUE(presentations->ConvertPresentationToNewFormat("Two.vlp"));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_CONVERTING);
  for (int i = 0; i < 100 && presentations->GetState() == PresentationManager::PM_CONVERTING; ++i)
    Frame();
  ASSERT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  const PresentationFile converted = Stored("Two");
  EXPECT_EQ(converted.header.formatVersion, 5);
  EXPECT_EQ(converted.presentationOrder, std::vector<PresentationFile::PresentationItemType>(
                                             3, PresentationFile::NarrationItem));
  ASSERT_EQ(converted.narrations.size(), 3u);
  for (const auto& item : converted.narrations) {
    EXPECT_EQ(item.narrationFormatVersion, 5) << item.narrationName;
    EXPECT_EQ(item.seekThumbnails.count(0.1), 1u) << item.narrationName;
  }
  // Already converted: true with a warning; while one plays: false.
  EXPECT_TRUE(presentations->ConvertPresentationToNewFormat("Two.vlp"));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  presentations->SetState(PresentationManager::PM_PLAYING);
  EXPECT_FALSE(presentations->ConvertPresentationToNewFormat("Two.vlp"));
  presentations->SetState(PresentationManager::PM_IDLE);
}

TEST_F(PresentationConversion, TheLibraryWorkerReportsEachItemThenAHundred) {
  Store(Old("First", 4, 1));
  Store(Old("Second", 4, 1));
  for (const char* name : {"n1", "n2", "n3"}) StoreNarration(name);
  presentations->ConvertAllPresentationsToNewFormat();
  std::vector<std::pair<int, int>> progress;
  std::vector<float> percentages;
  for (int i = 0; i < 20000 && presentations->GetIsConvertingLibrary(); ++i) {
    Frame();
    const auto now = presentations->GetConversionItemizedProgress();
    if (now.first > 0 && (progress.empty() || progress.back() != now)) {
      progress.push_back(now);
      percentages.push_back(presentations->GetConversionPercentage());
    }
  }
  ASSERT_FALSE(presentations->GetIsConvertingLibrary());
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  EXPECT_EQ(percentages, (std::vector<float>{0, 20, 40, 60, 80}));
  EXPECT_EQ(presentations->GetConversionPercentage(), 100.0f);
  EXPECT_EQ(g_captureSampleRate, 48000);
  EXPECT_EQ(Stored("First").header.formatVersion, 5);
  EXPECT_EQ(Stored("Second").header.formatVersion, 5);
  for (const char* name : {"n1", "n2", "n3"})
    EXPECT_EQ(player->ReadNarrationFile(name).header.formatVersion, 5) << name;
}

TEST_F(PresentationConversion, ACancelStopsBetweenItems) {
  Store(Old("First", 4, 1));
  Store(Old("Second", 4, 1));
  StoreNarration("later");
  presentations->ConvertAllPresentationsToNewFormat();
  bool cancelled = false;
  for (int i = 0; i < 20000 && presentations->GetIsConvertingLibrary(); ++i) {
    Frame();
    if (!cancelled && presentations->GetConversionItemizedProgress().first == 2) {
      presentations->CancelConversion();
      cancelled = true;
    }
  }
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(presentations->GetIsConvertingLibrary());
  for (int i = 0; i < 100 && presentations->GetState() != PresentationManager::PM_IDLE; ++i)
    Frame();
  EXPECT_EQ(presentations->GetConversionPercentage(), 100.0f);
  EXPECT_EQ(g_captureSampleRate, 48000);
  EXPECT_EQ(Stored("First").header.formatVersion, 5);
  EXPECT_EQ(player->ReadNarrationFile("later").header.formatVersion, 4);
}

TEST_F(PresentationConversion, TheVideoTargetTakesTheNextNumberAndTheModesSize) {
  const std::filesystem::path videos =
      SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos).string();
  std::filesystem::create_directories(videos);
  VelmoraTest::WriteFileBytes(videos / "Talk.mp4", "x");
  VelmoraTest::WriteFileBytes(videos / "Talk2.mp4", "x");
  struct Case {
    const char* mode;
    glm::ivec2 size;
  };
  for (const Case& c : {Case{"Mono 360", {2160, 1080}}, Case{"Anaglyph", {1920, 1080}}}) {
    SCOPED_TRACE(c.mode);
    ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    const std::string path = presentations->RecordVideo("Talk");
    EXPECT_EQ(std::filesystem::path(path).filename(), "Talk3.mp4");
    ASSERT_TRUE(capture->GetCaptureReceiver());
    EXPECT_EQ(capture->GetCaptureReceiver()->GetSize(), c.size);
    EXPECT_TRUE(core->GetKeyFrameManager()->GetShouldStartCapture());
    capture->SetReciever(nullptr);
    core->GetKeyFrameManager()->SetShouldStartCapture(false);
  }
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
}

TEST(PresentationTranscripts, MergedSegmentsEndOnThePresentationsClock) {
  VelmoraTest::TempDir dir;
  const std::string a = (dir.Path() / "a.json").string();
  const std::string b = (dir.Path() / "b.json").string();
  VelmoraTest::WriteFileBytes(a, R"({"0":{"text":"one","end":4},"1":{"text":"two","end":9}})");
  VelmoraTest::WriteFileBytes(b, R"({"0":{"text":"three","end":5}})");
  const std::string out = (dir.Path() / "merged.json").string();
  ASSERT_TRUE(PresentationManager::MergeTranscripts({a, b}, {10, 20}, out));
  const std::string ends =
      VelmoraTest::RunCommand(
          "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
          "print([(d[k]['text'], d[k]['end']) for k in sorted(d, key=int)])\" '" +
          out + "' 2>&1")
          .output;
  EXPECT_EQ(ends, "[('one', 4.0), ('two', 9.0), ('three', 15.0)]\n");
  // A transcript that does not parse: refused, the rest still written.
  VelmoraTest::WriteFileBytes(b, "not json");
  EXPECT_FALSE(PresentationManager::MergeTranscripts({a, b}, {10, 20}, out));
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace presentation_conversion_test
