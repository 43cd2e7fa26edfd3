// Edits of narrations that need a running engine (xvfb-run): the MP4 video
// of a narration that plays, read back with ffprobe and numpy, and the
// conversion of an old narration with its seek thumbnails from real
// off-screen renders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Audio/AudioPlayer.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "NarrationFixtures.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace narration_editing_engine_test {

[[maybe_unused]] const bool g_editingEnginePrivateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;

std::string EditingShell(const std::string& command) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

class NarrationEditingInEngine : public ::testing::Test {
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
    core->GetWorldState()->Reset();
    player = core->GetNarrationPlayer();
    capture = core->GetCaptureManager();
    library = core->GetNarrationLibrary();
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    if (player->GetState() == NarrationPlayer::Playing ||
        player->GetState() == NarrationPlayer::Paused)
      player->StopPlaying();
    capture->SetReciever(nullptr);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetMultiplayerClient()->Deinit();
    for (const boost::filesystem::path& file : library->GetFiles()) library->RemoveFile(file);
    driver.reset();
    std::filesystem::current_path(previousDir);
  }
  void Write(const std::string& name, const NarrationFile& file) {
    NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
    SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
    library->ReloadLibrary();
  }
  // A narration of `seconds` with the narrator's head placed at its start
  // (a video starts with the narrator's view) and a packet every half second.
  NarrationFile Tour(double seconds, uint16_t version) {
    StreamBuilder stream;
    stream.At(0.0, [](MultiplayerClient& c) {
      c.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 1.6f)));
      c.UpdateSkyboxID(1);
    });
    for (double t = 0.5; t <= seconds + 1e-9; t += 0.5)
      stream.At(t, [t](MultiplayerClient& c) { c.UpdateSkyboxID(int(t * 2)); });
    NarrationFile file;
    file.header.formatVersion = version;
    file.narration.recording = Memory(stream.Bytes());
    file.narration.narrationDurationSeconds = static_cast<int>(seconds);
    return file;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  NarrationPlayer* player = nullptr;
  CaptureManager* capture = nullptr;
  NarrationLibrary* library = nullptr;
};

TEST_F(NarrationEditingInEngine, ANarrationsVideoHasItsPicturesAndItsSoundAndEndsWithIt) {
  VelmoraTest::TempDir dir;
  const std::string tone = (dir.Path() / "tone.wav").string();
  EditingShell("sox -n -r 12000 -c 1 -b 16 " + tone + " synth 2 sine 440");
  NarrationFile file = Tour(2.0, 5);
  file.audioTrack = Memory(VelmoraTest::ReadFileBytes(tone));
  Write("Tour", file);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Stereo 180");
  ConfigManager::SetIntVariable("videoCaptureResolution", 2048);

  // The frame size of the mode, then a small one to record.
  ASSERT_TRUE(player->Play("Tour"));
  player->RecordVideo();
  ASSERT_TRUE(capture->GetCaptureReceiver());
  EXPECT_EQ(capture->GetCaptureReceiver()->GetSize(), glm::ivec2(1024, 2048));
  capture->SetReciever(nullptr);
  core->GetKeyFrameManager()->SetShouldStartCapture(false);
  player->StopPlaying();
  for (const std::string name : {"Tour.mp4", "Tour2.mp4"})
    EXPECT_FALSE(SB::FileSystem::IsFile(name, SB::Location::UserVideos)) << name;

  // Recorded in the plain mode (H.264; the panoramic ones use HEVC).
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  ConfigManager::SetIntVariable("videoCaptureResolution", 72);
  ASSERT_TRUE(player->Play("Tour"));
  const std::string path = player->RecordVideo();
  EXPECT_EQ(std::filesystem::path(path).filename(), "Tour.mp4");
  std::shared_ptr<CaptureReciever> target = capture->GetCaptureReceiver();
  ASSERT_TRUE(target);
  int frames = 0;
  for (; frames < 400 && capture->GetCaptureReceiver(); ++frames) {
    capture->DoOffScreenRender(app);
    capture->Update(1.0f / 30.0f);
  }
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_FALSE(core->GetKeyFrameManager()->GetIsCapturing());
  EXPECT_EQ(target->GetEndTime(), 0.0);  // ended once, by the stream's end
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string video = EditingShell(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
      "-of csv=p=0 '" +
      path + "'");
  EXPECT_EQ(video, "h264,128,72\n");
  const std::string audio = EditingShell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels -of csv=p=0 "
      "'" +
      path + "'");
  EXPECT_EQ(audio, "aac,1\n");
  // The pictures last as long as the narration's stream: its frames run
  // from 0 to the last packet's time (2 s) plus at most one more, since the
  // frame clock's single-precision steps can leave the last packet due one
  // frame late.
  const double duration = std::atof(
      EditingShell("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of "
                   "csv=p=0 '" +
                   path + "'")
          .c_str());
  EXPECT_GE(duration, 2.0 + 1.0 / 30.0 - 1e-3);
  EXPECT_LE(duration, 2.0 + 2.0 / 30.0 + 1e-3);
  // The decoded sound is the narration's tone.
  const std::string raw = (dir.Path() / "sound.raw").string();
  EditingShell("ffmpeg -v error -i '" + path + "' -f s16le -ac 1 -ar 12000 '" + raw + "'");
  const std::string peak = EditingShell(
      "/usr/bin/python3 -c \"import numpy,sys; a=numpy.fromfile(sys.argv[1],dtype='<i2')"
      ".astype(float); s=numpy.abs(numpy.fft.rfft(a)); f=numpy.fft.rfftfreq(len(a),1/12000.0); "
      "print(int(round(f[int(numpy.argmax(s[1:]))+1])), len(a))\" '" +
      raw + "'");
  int hz = 0, samples = 0;
  ASSERT_EQ(std::sscanf(peak.c_str(), "%d %d", &hz, &samples), 2) << peak;
  EXPECT_NEAR(hz, 440, 5);
  EXPECT_GT(samples, 12000);
  // A second video of it takes the next number.
  ASSERT_TRUE(player->Play("Tour"));
  EXPECT_EQ(std::filesystem::path(player->RecordVideo()).filename(), "Tour2.mp4");
  capture->SetReciever(nullptr);
  core->GetKeyFrameManager()->SetShouldStartCapture(false);
}

// The narrator's view arrives only at 1 s, so the video's first second of
// frames is held back: the sound of that second is not in the video either,
// so a tone that starts at 2 s of the narration starts at 1 s of the video,
// where its picture is, and sound and pictures end together.
TEST_F(NarrationEditingInEngine, AVideoWhoseStartIsHeldBackKeepsSoundAndPicturesTogether) {
  VelmoraTest::TempDir dir;
  const std::string tone = (dir.Path() / "late.wav").string();
  EditingShell("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 1 sine 440 vol 0.5 pad 2 0");
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(1.0, [](MultiplayerClient& c) {
    c.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 1.6f)));
  });
  for (double t = 1.5; t <= 3.0 + 1e-9; t += 0.5)
    stream.At(t, [t](MultiplayerClient& c) { c.UpdateSkyboxID(int(t * 2)); });
  NarrationFile file;
  file.header.formatVersion = 5;
  file.narration.recording = Memory(stream.Bytes());
  file.narration.narrationDurationSeconds = 3;
  file.audioTrack = Memory(VelmoraTest::ReadFileBytes(tone));
  Write("Late", file);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  ConfigManager::SetIntVariable("videoCaptureResolution", 72);
  ASSERT_TRUE(player->Play("Late"));
  const std::string path = player->RecordVideo();
  for (int frames = 0; frames < 400 && capture->GetCaptureReceiver(); ++frames) {
    capture->DoOffScreenRender(app);
    capture->Update(1.0f / 30.0f);
  }
  ASSERT_FALSE(capture->GetCaptureReceiver()) << "the recording did not end";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  auto duration = [&](const std::string& stream) {
    return std::atof(EditingShell("ffprobe -v error -select_streams " + stream +
                                  " -show_entries stream=duration -of csv=p=0 '" + path + "'")
                         .c_str());
  };
  const double video = duration("v:0"), audio = duration("a:0");
  EXPECT_NEAR(video, 2.0, 0.1) << "the frames from the narrator's view on";
  EXPECT_NEAR(audio, video, 1.0 / 30.0) << "video " << video << " s, audio " << audio << " s";
  const std::string decoded = (dir.Path() / "sound.wav").string();
  EditingShell("ffmpeg -v error -y -i '" + path + "' -map 0:a -ac 1 '" + decoded + "'");
  auto rms = [&](double from) {
    const std::string stat = EditingShell("sox '" + decoded + "' -n trim " +
                                          std::to_string(from) + " 0.1 stat 2>&1 | grep RMS");
    const size_t colon = stat.find(':');
    return colon == std::string::npos ? -1.0 : std::atof(stat.c_str() + colon + 1);
  };
  // Tenths of a second on either side of 1 s: silence before, the tone after.
  const double before = rms(0.8), after = rms(1.1);
  EXPECT_GE(before, 0.0);
  EXPECT_LT(before, 0.01);
  EXPECT_GT(after, 0.2);
}

TEST_F(NarrationEditingInEngine, AConvertedNarrationHasAThumbnailEverySecondFromItsStart) {
  Write("old", Tour(3.0, 4));
  ASSERT_TRUE(player->ConvertNarrationToNewFormat("old"));
  for (int i = 0; i < 20 && player->GetIsConverting(); ++i) {
    player->Update(0.016f);
    capture->DoOffScreenRender(app);
    capture->Update(0.016f);
  }
  ASSERT_FALSE(player->GetIsConverting());
  bool read = false;
  const NarrationFile converted = player->ReadNarrationFile("old", &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(converted.header.formatVersion, 5);
  std::vector<double> keys;
  for (const auto& [key, picture] : converted.seekThumbnails) {
    keys.push_back(key);
    EXPECT_EQ(picture.GetSize(), glm::ivec3(160, 90, 1));
  }
  ASSERT_EQ(keys.size(), 3u);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], 0.1 + double(i), 1e-9);
  ASSERT_EQ(converted.narrationIndex.size(), 1u);
  EXPECT_NEAR(converted.narrationIndex.begin()->first, 2.1, 1e-9);
}

TEST_F(NarrationEditingInEngine, APlayingNarrationTakesAnotherOrAMixedSoundAndGetsItsOwnBack) {
  VelmoraTest::TempDir dir;
  const std::string own = (dir.Path() / "own.wav").string();
  const std::string other = (dir.Path() / "other.wav").string();
  EditingShell("sox -n -r 12000 -c 1 -b 16 " + own + " synth 3 sine 440");
  EditingShell("sox -n -r 12000 -c 1 -b 16 " + other + " synth 1 sine 880");
  NarrationFile file = Tour(3.0, 5);
  file.audioTrack = Memory(VelmoraTest::ReadFileBytes(own));
  Write("Mixed", file);
  ASSERT_TRUE(player->Play("Mixed"));
  player->Update(0.5f);
  const std::wstring mixed =
      player->OverlayAudioTrackOnOpenNarration(std::wstring(other.begin(), other.end()));
  const std::string path(mixed.begin(), mixed.end());
  EXPECT_EQ(path,
            SB::FileSystem::GetAbsolutePath("overlayed.wav", SB::Location::UserMusic).string());
  // The mix lasts as long as the narration's own sound and holds both tones.
  EXPECT_NEAR(std::atof(EditingShell("soxi -D '" + path + "'").c_str()), 3.0, 0.05);
  const std::string peaks = EditingShell(
      "/usr/bin/python3 -c \"import numpy,wave,sys; w=wave.open(sys.argv[1]); r=w.getframerate(); "
      "a=numpy.frombuffer(w.readframes(w.getnframes()),dtype='<i2').astype(float)[:r]; "
      "s=numpy.abs(numpy.fft.rfft(a)); f=numpy.fft.rfftfreq(len(a),1.0/r); "
      "print(sorted(int(round(x)) for x in f[numpy.argsort(s)[-2:]]))\" '" +
      path + "'");
  EXPECT_EQ(peaks, "[440, 880]\n");
  EXPECT_TRUE(player->GetAudioPlayer()->GetIsOpen());
  EXPECT_TRUE(player->RestoreOriginalPlayingAudio());
  EXPECT_TRUE(player->GetAudioPlayer()->GetIsOpen());
  EXPECT_FALSE(player->TemporarilyReplacePlayingAudio(L"/no/such/sound.wav"));
  player->StopPlaying();
  EXPECT_FALSE(player->RestoreOriginalPlayingAudio());  // nothing plays
}

}  // namespace narration_editing_engine_test

namespace narration_conversion_drawing_test {

using narration_editing_engine_test::NarrationEditingInEngine;
using NarrationTest::Memory;
using NarrationTest::StreamBuilder;

// The drawing of a project opened for the test, and a narration "drawn" of
// `formatVersion` by user 1: four stroke nodes at `times` (three of one
// stroke, then one of a second) between two skybox changes at 0 and 3 s.
std::shared_ptr<DrawingManager> OpenDrawnProjectAndWrite(NarrationEditingInEngine& test,
                                                        const VelmoraTest::TempDir& dir,
                                                        const double (&times)[4],
                                                        uint16_t formatVersion) {
  ConfigManager::SetBoolVariable("demoMode", false);
  ProjectsTest::LoadRenderSchemes();
  const std::filesystem::path folder = ProjectsTest::MakeConvertedProject(
      dir.Path(), "drawn", glm::ivec3(16), ProjectIO::SingleChannel);
  auto* project = new VoxelProject(test.core, false);
  project->Init();
  test.core->SetProject(project);
  if (!project->OpenProjectFile(folder.string().c_str(), false)) return nullptr;
  StreamBuilder stream;
  stream.client.SetUserId(1);
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  for (int i = 0; i < 4; ++i)
    stream.At(times[i], [i](MultiplayerClient& c) {
      DrawingManager::DrawingNode node;
      node.position = glm::vec3(0.1f * float(i + 1), 0.0f, 0.0f);
      node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
      node.color = glm::vec3(255.0f, 0.0f, 0.0f);
      node.width = 0.01f;
      node.strokeId = i < 3 ? 1 : 2;
      node.action = 1;
      c.UpdateDrawingPoints(node);
    });
  stream.At(3.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  NarrationFile file;
  file.header.formatVersion = formatVersion;
  file.narration.recording = Memory(stream.Bytes());
  file.narration.narrationDurationSeconds = 3;
  test.Write("drawn", file);
  return project->GetDrawingManager();
}

// A conversion replays a narration a second per frame, so several strokes'
// nodes of one user arrive in one step, while the world state keeps only
// each user's last node: the drawing must take every node as it comes.
TEST_F(NarrationEditingInEngine, AConversionDrawsEveryStrokeNodeOfAStep) {
  VelmoraTest::TempDir dir;
  // Three nodes within the first converted second, then one in the next.
  const std::shared_ptr<DrawingManager> drawings =
      OpenDrawnProjectAndWrite(*this, dir, {0.02, 0.05, 0.08, 1.05}, 4);
  ASSERT_TRUE(drawings);

  ASSERT_TRUE(player->ConvertNarrationToNewFormat("drawn"));
  for (int i = 0; i < 20 && player->GetIsConverting(); ++i) {
    player->Update(0.016f);
    capture->DoOffScreenRender(app);
    capture->Update(0.016f);
  }
  ASSERT_FALSE(player->GetIsConverting());
  const auto& strokes = drawings->GetUserDrawing(1);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0].size(), 3u) << "every node of the first second";
  EXPECT_EQ(strokes[1].size(), 1u);
  core->SetProject(nullptr);
}

// Playback takes the same care: a seek replays up to 3 s of records in one
// call, and every node among them reaches the drawing, not only each user's
// last.
TEST_F(NarrationEditingInEngine, ASeekDrawsEveryStrokeNodeItReplays) {
  VelmoraTest::TempDir dir;
  const std::shared_ptr<DrawingManager> drawings =
      OpenDrawnProjectAndWrite(*this, dir, {0.5, 0.8, 1.1, 1.6}, 5);
  ASSERT_TRUE(drawings);

  ASSERT_TRUE(player->Play("drawn"));
  ASSERT_TRUE(player->Seek(2.0));
  const auto& strokes = drawings->GetUserDrawing(1);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0].size(), 3u) << "every node the seek replayed";
  EXPECT_EQ(strokes[1].size(), 1u);
  player->StopPlaying();
  core->SetProject(nullptr);
}

}  // namespace narration_conversion_drawing_test

namespace narration_conversion_wait_test {

using narration_editing_engine_test::NarrationEditingInEngine;
using NarrationTest::Memory;
using NarrationTest::StreamBuilder;

// A narration over a library project is converted only once that project
// shows its data: while its root brick is still the stand-in, the replay
// waits (its thumbnails would be empty).
TEST_F(NarrationEditingInEngine, AConversionWaitsForItsProjectsFirstBrick) {
  ConfigManager::SetBoolVariable("demoMode", false);
  ProjectsTest::LoadRenderSchemes();
  VelmoraTest::TempDir dir;
  const std::filesystem::path folder = ProjectsTest::MakeConvertedProject(
      dir.Path(), "drawn", glm::ivec3(64), ProjectIO::SingleChannel);
  VolumeLibrary* volumes = core->GetVolumeLibrary();
  VolumeLibrary::LibraryEntry entry;
  entry.name = "drawn";
  entry.path = folder.string();
  ASSERT_TRUE(volumes->PutEntry(entry, "", false));

  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) {
    c.UpdateOpenedProject("drawn");
    c.UpdateSkyboxID(1);
  });
  stream.At(2.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  NarrationFile file;
  file.header.formatVersion = 4;
  file.narration.recording = Memory(stream.Bytes());
  file.narration.narrationDurationSeconds = 2;
  Write("waits", file);

  auto* project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
  ASSERT_NE(project->GetOctree(), nullptr);
  ASSERT_TRUE(project->GetOctree()->IsRootBrickPending()) << "nothing drawn yet";

  ASSERT_TRUE(player->ConvertNarrationToNewFormat("waits"));
  const double start = player->GetElapsedSeconds();
  // The replay's first packet names the project; then it waits.
  for (int i = 0; i < 3; ++i) player->Update(0.016f);
  EXPECT_TRUE(player->GetIsConverting());
  EXPECT_LE(player->GetElapsedSeconds(), start + 1.0) << "at most the step that named it";
  const double waited = player->GetElapsedSeconds();
  player->Update(0.016f);
  EXPECT_EQ(player->GetElapsedSeconds(), waited);

  for (int i = 0; i < 200 && project->GetOctree()->IsRootBrickPending(); ++i) {
    driver->GetApp()->Update(0.016f);
    capture->DoOffScreenRender(app);
  }
  ASSERT_FALSE(project->GetOctree()->IsRootBrickPending()) << "the root brick arrived";
  for (int i = 0; i < 20 && player->GetIsConverting(); ++i) {
    player->Update(0.016f);
    capture->DoOffScreenRender(app);
    capture->Update(0.016f);
  }
  EXPECT_FALSE(player->GetIsConverting());
  core->SetProject(nullptr);
  volumes->DeleteEntry("drawn");
}

}  // namespace narration_conversion_wait_test
