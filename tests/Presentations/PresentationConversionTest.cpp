// Presentations of older formats converted in a running engine (xvfb-run):
// one presentation item by item, the library worker's progress and its
// cancel, and the video target of a presentation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Audio/AudioDeviceSelector.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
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

// The initializer is here for its effect before main starts the tests; the variable itself is not
// read.
[[maybe_unused]] const bool g_conversionPrivateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;

// One packet every half second, each with its own skybox number: 2.0 seconds give packets at 0,
// 0.5, 1, 1.5 and 2 with the numbers 0 to 4. The small tolerance keeps the last packet when
// `seconds` lies a rounding error below a half-second step.
SB::FileHandle ConversionStream(double seconds) {
  StreamBuilder stream;
  for (double t = 0.0; t <= seconds + 1e-9; t += 0.5)
    stream.At(t, [t](MultiplayerClient& c) { c.UpdateSkyboxID(int(t * 2)); });
  return Memory(stream.Bytes());
}

// The duration of 2 matches the 2.0 second stream. `version` is only the number stored with the
// item; the recorded bytes are the same for each version.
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
  // The length is passed explicitly because the file is binary and may contain zero bytes, at
  // which a plain C string would end.
  return std::string(out.GetPointerConst(), out.GetSize());
}

// Starts a whole engine for each test and skips the test where there is no display or window. A
// typical test stores a file, starts the work on `presentations`, calls Frame in a bounded loop
// until a state or flag changes, and then reads the result back from disk. The bound turns work
// that does not end into a failed check instead of a hang.
class PresentationConversion : public ::testing::Test {
 public:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, but TearDown still runs, with `driver` null and
    // `previousDir` empty.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    // The driver is dropped before skipping, so that TearDown takes its short path and does not
    // use the engine pointers, which are still null.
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
      // The directory is restored only if SetUp got as far as changing it: an empty path means the
      // test was skipped for want of a display.
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    // A failed ASSERT can leave a test while the library is still being converted. The conversion
    // is cancelled and gets up to 2000 frames to end while the engine it works on still exists.
    presentations->CancelConversion();
    for (int i = 0; i < 2000 && presentations->GetIsConvertingLibrary(); ++i) Frame();
    // A video test may also have left a receiver and the capture flag behind; both are cleared
    // before the engine is destroyed.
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
    // The file alone is not enough for tests that work on the whole library, so it is listed as
    // well. Storing the same title again replaces the file but pushes another entry, so each test
    // uses a title once.
    entries.push_back({p.header.title + ".vlp", "", ""});
    library->SetEntries(entries);
  }
  // Reads the file again, so a test sees what a conversion wrote to disk and not an object still
  // in memory.
  PresentationFile Stored(const std::string& title) {
    return presentations->ReadPresentationFile("presentation/" + title + ".vlp",
                                               SB::Location::ProgramData);
  }
  // The items are named after the title, as in Two-0, Two-1 and Two-2, and get item format 4
  // whatever `version` is. A test that needs current items has to set narrationFormatVersion
  // itself.
  PresentationFile Old(const std::string& title, uint16_t version, int items) {
    PresentationFile p;
    p.header.formatVersion = version;
    p.header.title = title;
    for (int i = 0; i < items; ++i)
      p.narrations.push_back(ConversionItem(title + "-" + std::to_string(i), 4));
    // A version 2 presentation is left with an empty order, so the order found after its
    // conversion must have been made by the conversion.
    if (version >= 3) p.presentationOrder.assign(size_t(items), PresentationFile::NarrationItem);
    return p;
  }
  void StoreNarration(const std::string& name) {
    NarrationFile file;
    file.header.formatVersion = 4;
    file.narration.recording = ConversionStream(2.0);
    file.narration.narrationDurationSeconds = 2;
    NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
    // The index goes before the reload, so that a list saved before this narration was written is
    // not there to be read.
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

  // The raw pointers below come from the engine that `driver` owns and must not be used after it
  // is reset. They stay null when SetUp skips.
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
  // The call only starts the work: it returns true with the state at PM_CONVERTING, and the frames
  // below carry the conversion on until the state is idle.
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
    // ConversionItem sets no thumbnails, so one under the key 0.1 shows that the item really went
    // through the conversion and did not just get a new version number.
    EXPECT_EQ(item.seekThumbnails.count(0.1), 1u) << item.narrationName;
  }
  // An item that cannot be converted (its second narration has no stream):
  // the conversion ends and the stored presentation stays as it was.
  PresentationFile broken = Old("Broken", 4, 2);
  // The first item stays convertible, so a conversion that saved its progress item by item would
  // show up as changed bytes in the comparison with `before`.
  broken.narrations[1].narrationRecording = Memory("");
  Store(broken);
  const std::string before = VelmoraTest::ReadFileBytes(
      SB::FileSystem::GetAbsolutePath("presentation/Broken.vlp", SB::Location::ProgramData)
          .string());
  ASSERT_TRUE(presentations->ConvertPresentationToNewFormat("Broken.vlp"));
  for (int i = 0; i < 100 && presentations->GetState() == PresentationManager::PM_CONVERTING; ++i)
    Frame();
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(SB::FileSystem::GetAbsolutePath("presentation/Broken.vlp",
                                                                       SB::Location::ProgramData)
                                           .string()),
            before);
  // Already converted: true with a warning; while one plays: false.
  EXPECT_TRUE(presentations->ConvertPresentationToNewFormat("Two.vlp"));
  EXPECT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  // The state is set by hand; no presentation is playing. The same file was accepted while idle
  // just above, so the refusal comes from the state alone. It is set back to idle afterwards.
  presentations->SetState(PresentationManager::PM_PLAYING);
  EXPECT_FALSE(presentations->ConvertPresentationToNewFormat("Two.vlp"));
  presentations->SetState(PresentationManager::PM_IDLE);
}

TEST_F(PresentationConversion, TheLibraryWorkerReportsEachItemThenAHundred) {
  Store(Old("First", 4, 1));
  Store(Old("Second", 4, 1));
  // Three narrations and the two presentations make the total of 5 in the progress pairs below.
  for (const char* name : {"n1", "n2", "n3"}) StoreNarration(name);
  presentations->ConvertAllPresentationsToNewFormat();
  std::vector<std::pair<int, int>> progress;
  std::vector<float> percentages;
  for (int i = 0; i < 20000 && presentations->GetIsConvertingLibrary(); ++i) {
    Frame();
    const auto now = presentations->GetConversionItemizedProgress();
    // The progress is polled after each frame and stored only when it changes, so an item that
    // takes many frames appears once. Pairs that still start with 0, before the first item, are
    // left out.
    if (now.first > 0 && (progress.empty() || progress.back() != now)) {
      progress.push_back(now);
      percentages.push_back(presentations->GetConversionPercentage());
    }
  }
  ASSERT_FALSE(presentations->GetIsConvertingLibrary());
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  // The percentage counts finished items, not the current one: during item 3 of 5 two are done,
  // which gives 40. It reaches 100 only after the worker has ended, so 100 is not in this list.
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
    // Item 2 being reported means that item 1 is finished, which is why First is expected in the
    // new format below. The flag makes sure the cancel is sent once.
    if (!cancelled && presentations->GetConversionItemizedProgress().first == 2) {
      presentations->CancelConversion();
      cancelled = true;
    }
  }
  // Had the worker ended before item 2 was seen, nothing would have been cancelled and the checks
  // below would prove nothing.
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(presentations->GetIsConvertingLibrary());
  // The worker's flag and the manager's state are separate, so the state gets up to 100 more
  // frames to become idle.
  for (int i = 0; i < 100 && presentations->GetState() != PresentationManager::PM_IDLE; ++i)
    Frame();
  // 100 is reported after a cancel too: it tells that the run is over, not that everything was
  // converted.
  EXPECT_EQ(presentations->GetConversionPercentage(), 100.0f);
  EXPECT_EQ(g_captureSampleRate, 48000);
  EXPECT_EQ(Stored("First").header.formatVersion, 5);
  // The narration keeps format 4 because the presentations come first and the cancel arrived
  // before its turn. What became of Second is left open, since it was the item in progress.
  EXPECT_EQ(player->ReadNarrationFile("later").header.formatVersion, 4);
}

TEST_F(PresentationConversion, TheVideoTargetTakesTheNextNumberAndTheModesSize) {
  const std::filesystem::path videos =
      SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos).string();
  std::filesystem::create_directories(videos);
  // Talk.mp4 and Talk2.mp4 are taken, so the next free name is Talk3.mp4.
  VelmoraTest::WriteFileBytes(videos / "Talk.mp4", "x");
  VelmoraTest::WriteFileBytes(videos / "Talk2.mp4", "x");
  struct Case {
    const char* mode;
    glm::ivec2 size;
  };
  // The resolution setting is the height and the mode gives the width: 1080 lines make 2160 x 1080
  // for the 2:1 panorama and 1920 x 1080 for the 16:9 picture.
  for (const Case& c : {Case{"Mono 360", {2160, 1080}}, Case{"Anaglyph", {1920, 1080}}}) {
    SCOPED_TRACE(c.mode);
    ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    const std::string path = presentations->RecordVideo("Talk");
    EXPECT_EQ(std::filesystem::path(path).filename(), "Talk3.mp4");
    ASSERT_TRUE(capture->GetCaptureReceiver());
    EXPECT_EQ(capture->GetCaptureReceiver()->GetSize(), c.size);
    EXPECT_TRUE(core->GetKeyFrameManager()->GetShouldStartCapture());
    // Ends the recording before any frame is run. The next mode then starts without a receiver and
    // again expects the name Talk3.mp4.
    capture->SetReciever(nullptr);
    core->GetKeyFrameManager()->SetShouldStartCapture(false);
  }
  // The settings are static and outlive this test's engine object, so the mode is put back for the
  // tests that follow.
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
}

// A presentation item of `seconds` whose narrator's head is placed at its
// start (a video starts with the narrator's view), and its sound.
PresentationFile::Narration VideoItem(const std::string& name, double seconds,
                                      const std::string& sound) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) {
    c.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 1.6f)));
    c.UpdateSkyboxID(1);
  });
  // Starts at 0.5 because the packet at 0 was written above, together with the head position.
  for (double t = 0.5; t <= seconds + 1e-9; t += 0.5)
    stream.At(t, [t](MultiplayerClient& c) { c.UpdateSkyboxID(int(t * 2)); });
  PresentationFile::Narration item;
  item.narrationName = name;
  // The duration is stored in whole seconds and the cast cuts off the fraction, so `seconds`
  // should be a whole number if it is to match the stream.
  item.narrationDurationSeconds = static_cast<int>(seconds);
  item.narrationRecording = Memory(stream.Bytes());
  item.narrationFormatVersion = 5;
  // An empty string leaves the audio track unset, which is how the silent item is made.
  if (!sound.empty()) item.narrationAudioTrack = Memory(sound);
  return item;
}

// A presentation whose first item has no sound and whose second has a
// 48 kHz tone, recorded as the external-control request records it (play,
// then record): the sound is 48 kHz, the tone sits in the second item's
// time, and sound and pictures last as long as each other.
TEST_F(PresentationConversion, AVideoOfASilentThenASoundedItemKeepsTheSoundsRateAndPlace) {
  VelmoraTest::TempDir dir;
  const std::string wav = (dir.Path() / "tone.wav").string();
  // Two seconds of a 440 Hz sine with a peak of 0.5, mono and 16 bit, as long as the item that
  // carries it.
  const auto made = VelmoraTest::RunCommand("sox -n -r 48000 -c 1 -b 16 '" + wav +
                                            "' synth 2 sine 440 vol 0.5 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  PresentationFile p;
  p.header.formatVersion = 5;
  p.header.title = "Lesson";
  p.narrations = {VideoItem("quiet", 2.0, ""),
                  VideoItem("spoken", 2.0, VelmoraTest::ReadFileBytes(wav))};
  p.presentationOrder.assign(2, PresentationFile::NarrationItem);
  Store(p);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  // A 72-line picture is enough here, since the test measures rates and durations and does not
  // look at the images.
  ConfigManager::SetIntVariable("videoCaptureResolution", 72);
  ASSERT_TRUE(presentations->PlayPresentation("Lesson", 0));
  const std::string path = presentations->RecordVideo("Lesson");
  ASSERT_FALSE(path.empty());
  // The capture manager gives up its receiver when the recording ends. The file is examined only
  // after that, and a loop that merely ran out of frames is caught by the next check.
  for (int i = 0; i < 3000 && capture->GetCaptureReceiver(); ++i) Frame();
  ASSERT_FALSE(capture->GetCaptureReceiver()) << "the recording did not end";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  // The csv=p=0 format prints bare values without a section name, so the output can be compared as
  // a whole or read as a number.
  auto probe = [&](const std::string& stream, const std::string& entries) {
    const auto result = VelmoraTest::RunCommand("ffprobe -v error -select_streams " + stream +
                                                " -show_entries " + entries +
                                                " -of csv=p=0 '" + path + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  };
  EXPECT_EQ(probe("a:0", "stream=codec_name,sample_rate,channels"), "aac,48000,1\n");
  const double video = std::atof(probe("v:0", "stream=duration").c_str());
  const double audio = std::atof(probe("a:0", "stream=duration").c_str());
  // Two items of 2 seconds each; a video of the first item alone would last about half as long.
  EXPECT_GT(video, 4.0) << "both items are in the video";
  // Sound and pictures may differ by one frame at 30 frames a second, about 0.033 s.
  EXPECT_NEAR(audio, video, 1.0 / 30.0) << "video " << video << " s, audio " << audio << " s";
  // Where the tone is: sox's statistics of the first and the last second.
  const std::string decoded = (dir.Path() / "sound.wav").string();
  const auto extracted = VelmoraTest::RunCommand("ffmpeg -v error -y -i '" + path +
                                                 "' -map 0:a -ac 1 '" + decoded + "' 2>&1");
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  auto rms = [&](double from, double length) {
    const auto stat =
        VelmoraTest::RunCommand("sox '" + decoded + "' -n trim " + std::to_string(from) + " " +
                                std::to_string(length) + " stat 2>&1 | grep 'RMS     amplitude'");
    const size_t colon = stat.output.find(':');
    // -1 marks a measurement that failed. It would pass the "less than 0.01" check below, which is
    // why `quiet` is first required to be at least 0.
    return colon == std::string::npos ? -1.0 : std::atof(stat.output.c_str() + colon + 1);
  };
  // The first window runs from 0.2 to 1.7 s, inside the silent item. The second ends 0.2 s before
  // the end of the sound: with 4.1 s of audio it covers 2.9 to 3.9 s, inside the tone.
  const double quiet = rms(0.2, 1.5), tone = rms(audio - 1.2, 1.0);
  EXPECT_GE(quiet, 0.0);
  EXPECT_LT(quiet, 0.01) << "the first item is silent";
  // A sine with a peak of 0.5 has an RMS of about 0.35, so 0.2 leaves room for the coder's losses
  // and still rules out silence.
  EXPECT_GT(tone, 0.2) << "the second item's tone ends the video";
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
}

TEST(PresentationTranscripts, MergedSegmentsEndOnThePresentationsClock) {
  VelmoraTest::TempDir dir;
  const std::string a = (dir.Path() / "a.json").string();
  const std::string b = (dir.Path() / "b.json").string();
  VelmoraTest::WriteFileBytes(a, R"({"0":{"text":"one","end":4},"1":{"text":"two","end":9}})");
  VelmoraTest::WriteFileBytes(b, R"({"0":{"text":"three","end":5}})");
  const std::string out = (dir.Path() / "merged.json").string();
  // The second list holds the narrations' durations, which place each transcript on the common
  // clock: the first starts at 0 and the second at 10, so "three", ending at 5 in its own file,
  // ends at 15. Both files use the key 0, so the segments must be numbered anew for all three to
  // survive.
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

// A speech-to-text engine that answers with prepared transcripts, in turn.
class ScriptedTranscriber : public SpeechToTextEngine {
 public:
  explicit ScriptedTranscriber(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
  bool Transcribe(const std::string& wavPath, std::string& text) override {
    // The engine gets 16-bit PCM.
    const std::string head = VelmoraTest::ReadFileBytes(wavPath).substr(0, 4);
    // Checks only the file's first four bytes. Anything but a RIFF file counts as a failed
    // transcription and does not use up an answer.
    if (head != "RIFF") return false;
    // The answers repeat when they run out: with two of them, calls 0, 1 and 2 give the first, the
    // second and the first again. The list must not be empty, as its size is the divisor.
    text = m_answers[m_calls++ % m_answers.size()];
    return true;
  }
  // Public, so that a test can check how many files were transcribed, and atomic, so that it can
  // be read while another thread transcribes.
  std::atomic<int> m_calls{0};

 private:
  std::vector<std::string> m_answers;
};

TEST_F(PresentationConversion, SubtitlesAreTranscribedPerNarrationAndJoinedOnTheClock) {
  VelmoraTest::TempDir dir;
  const std::string mp3 = (dir.Path() / "voice.mp3").string();
  // The track is an MP3 at 12 kHz, so it has to be converted before ScriptedTranscriber, which
  // wants a RIFF file, accepts it.
  const auto made = VelmoraTest::RunCommand(
      "ffmpeg -v error -f lavfi -i sine=f=440:d=1 -ar 12000 -ac 1 '" + mp3 + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  PresentationFile p = Old("Subtitled", 5, 2);
  for (auto& item : p.narrations) {
    item.narrationFormatVersion = 5;
    item.narrationAudioTrack = Memory(VelmoraTest::ReadFileBytes(mp3));
  }
  // These durations differ on purpose from the 1 second of sound and the 2 second streams. "three"
  // then ends at 10 + 5 = 15 only if the offset is taken from the narration's duration; the
  // sound's length would give 6.
  p.narrations[0].narrationDurationSeconds = 10;
  p.narrations[1].narrationDurationSeconds = 20;
  Store(p);
  auto engine = std::make_shared<ScriptedTranscriber>(std::vector<std::string>{
      R"({"0": {"text": "one", "end": 4}, "1": {"text": "two", "end": 9}})",
      R"({"0": {"text": "three", "end": 5}})"});
  // The engine has to be in place before the subtitles are requested. The test keeps its own
  // shared pointer to read the call count afterwards.
  core->GetWhisperRunner()->SetEngine(engine);
  ASSERT_TRUE(presentations->GenerateSubtitles("Subtitled.vlp"));
  for (int i = 0; i < 5000 && presentations->GetIsGeneratingSubtitles(); ++i) Frame();
  ASSERT_FALSE(presentations->GetIsGeneratingSubtitles());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "We are done generating subtitles");
  // One call for each narration, so the answers above meet the narrations in their order.
  EXPECT_EQ(engine->m_calls, 2);
  const std::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string();
  const std::string merged =
      (folder / "whisperTranscriptions" / "SubtitledTranscription.json").string();
  const std::string ends =
      VelmoraTest::RunCommand(
          "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
          "print([(d[k]['text'], d[k]['end']) for k in sorted(d, key=int)])\" '" +
          merged + "' 2>&1")
          .output;
  EXPECT_EQ(ends, "[('one', 4.0), ('two', 9.0), ('three', 15.0)]\n");
  // Nothing of the work stays: no audio, no per-narration transcripts.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "whisperInput"));
  for (const auto& entry : std::filesystem::directory_iterator(folder / "whisperTranscriptions"))
    EXPECT_EQ(entry.path().filename(), "SubtitledTranscription.json");

  // A narration without sound: the failure message.
  PresentationFile silent = Old("Silent", 5, 1);
  Store(silent);
  // Old gives its items no audio track. The request is still accepted; the failure shows only in
  // the message after the frames have run.
  ASSERT_TRUE(presentations->GenerateSubtitles("Silent.vlp"));
  for (int i = 0; i < 5000 && presentations->GetIsGeneratingSubtitles(); ++i) Frame();
  EXPECT_EQ(core->GetHUD()->GetMessageText(),
            "We failed to generate subtitles.\nPlease contact us for support");
  // A presentation that does not exist is refused at once, unlike the silent one.
  EXPECT_FALSE(presentations->GenerateSubtitles("Absent.vlp"));
  // Takes the scripted engine out again, so that the runner does not keep it after the test.
  core->GetWhisperRunner()->SetEngine(nullptr);
}

// An engine that answers with plain text: its one segment ends with the
// audio, whose length the WAV's chunks give (the converter's WAV has more
// than the canonical 44-byte header).
TEST_F(PresentationConversion, PlainTextSubtitlesEndWithTheNarrationsAudio) {
  VelmoraTest::TempDir dir;
  const std::string mp3 = (dir.Path() / "voice.mp3").string();
  const auto made = VelmoraTest::RunCommand(
      "ffmpeg -v error -f lavfi -i sine=f=300:d=10 -ar 48000 -ac 1 '" + mp3 + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  PresentationFile p = Old("Lecture", 5, 1);
  p.narrations[0].narrationFormatVersion = 5;
  p.narrations[0].narrationDurationSeconds = 10;
  p.narrations[0].narrationAudioTrack = Memory(VelmoraTest::ReadFileBytes(mp3));
  Store(p);
  // This answer is not JSON and carries no end time, so the time checked below must come from the
  // audio.
  auto engine = std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"the lecture"});
  core->GetWhisperRunner()->SetEngine(engine);
  ASSERT_TRUE(presentations->GenerateSubtitles("Lecture.vlp"));
  for (int i = 0; i < 5000 && presentations->GetIsGeneratingSubtitles(); ++i) Frame();
  ASSERT_FALSE(presentations->GetIsGeneratingSubtitles());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "We are done generating subtitles");
  const std::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string();
  const std::string merged =
      (folder / "whisperTranscriptions" / "LectureTranscription.json").string();
  // The script prints the number of segments, the text and the end time on one line, such as 1 the
  // lecture 10.0. Error output is joined in, so a failed assertion shows Python's message.
  const auto ends = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
      "print(len(d), d['0']['text'], d['0']['end'])\" '" +
      merged + "' 2>&1");
  ASSERT_EQ(ends.status, 0) << ends.output;
  std::istringstream words(ends.output);
  int count = 0;
  std::string first, second;
  double end = 0.0;
  // Reading by whitespace splits the two-word text into `first` and `second`. If a value is
  // missing, `end` stays 0 and fails the check below.
  words >> count >> first >> second >> end;
  EXPECT_EQ(count, 1) << ends.output;
  EXPECT_EQ(first + " " + second, "the lecture");
  // The MP3 coder's padding may add a frame or two.
  EXPECT_NEAR(end, 10.0, 0.1) << ends.output;
  core->GetWhisperRunner()->SetEngine(nullptr);
}

TEST_F(PresentationConversion, MissingProjectsAndTheDurationOfALibraryPresentation) {
  PresentationFile p = Old("Projects", 5, 2);
  PresentationFile::NarrationProject unknown;
  unknown.name = "brain";
  // No project has this hash, so the presentation's one project has to be reported as missing, by
  // its name.
  unknown.hash = "no-such-hash";
  p.projects = {unknown};
  Store(p);
  EXPECT_EQ(presentations->CheckProjects("Projects.vlp"), std::vector<std::string>{"brain"});
  EXPECT_EQ(core->GetHUD()->GetWarningText(),
            "You are missing projects \nshown in this presentation");
  // A presentation that does not exist gives an empty list, and below a duration of 0, so neither
  // result alone tells a caller that the file is absent.
  EXPECT_TRUE(presentations->CheckProjects("Absent.vlp").empty());
  // Two narrations whose last packets are at 2 s.
  EXPECT_FLOAT_EQ(presentations->GetPresentationDuration("Projects.vlp"), 4.0f);
  EXPECT_FLOAT_EQ(presentations->GetPresentationDuration("Absent.vlp"), 0.0f);
}

}  // namespace presentation_conversion_test
