// Narrations in a running engine (Xvfb, Mesa): playback on the narration
// clock through the real state processors, the speed table, refusals,
// seeking over the snapshot index, a recording with a scripted head sweep,
// its thumbnails, preview and WAV track, saving (and a save that fails), and
// the capture manager's targets; and the key-frame manager's intro, preview
// picture, rotation handle and capture quality.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Audio/AudioRecorder.h"
#include "Capture/CaptureManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationStream.h"
#include "NarrationFixtures.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "Projects/ITransformation.h"
#include "Projects/ProjectTestSupport.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// A small real picture at a program-data path, listed by the supplemental
// library.
void WriteSlide(SupplementalLibrary* library, const std::string& path) {
  const boost::filesystem::path disk =
      SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
  std::filesystem::create_directories(disk.parent_path().string());
  VelmoraTest::WriteFileBytes(
      disk.string(), Raster2PNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(6, 4, 1))));
  SB::FileSystem::Delete("supplementalLibrary.json", SB::Location::ProgramData);
  library->ReloadLibrary();
}

using NarrationTest::Memory;
using NarrationTest::StreamBuilder;
namespace Offset = StateSync::RecordOffset;

class NarrationInEngine : public ::testing::Test {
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
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    core->GetWorldState()->Reset();
    player = core->GetNarrationPlayer();
    capture = core->GetCaptureManager();
    library = core->GetNarrationLibrary();
    player->SetNarrationStopCallback([this] { ++stops; });
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    if (player->GetState() == NarrationPlayer::Playing ||
        player->GetState() == NarrationPlayer::Paused)
      player->StopPlaying();
    player->DiscardRecording();
    player->SetNarrationStopCallback({});
    capture->SetReciever(nullptr);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    client->Disconnect();
    client->Deinit();
    for (const boost::filesystem::path& file : library->GetFiles()) library->RemoveFile(file);
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // A narration file in the library, written by the engine's writer.
  void Write(const std::string& name, NarrationFile file) {
    NarrationFileWriter::WriteFile(std::move(file), "narration/" + name + ".vln");
    IndexTheFolder();
  }
  // The library lists what its index names: without an index it is made
  // again from the folder, files put there by hand included.
  void IndexTheFolder() {
    SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
    library->ReloadLibrary();
  }
  NarrationFile Narration(const StreamBuilder& stream, uint16_t version = 5) {
    NarrationFile file;
    file.header.formatVersion = version;
    file.narration.recording = Memory(stream.Bytes());
    file.narration.narrationDurationSeconds = 2;
    return file;
  }
  int Skybox() const { return core->GetWorldState()->GetSharedSkyboxID(); }
  // One engine frame of what a recording needs: the client's packets out,
  // the player's step, the off-screen capture and the capture manager.
  void Frame(float dt) {
    client->Update(dt);
    player->Update(dt);
    capture->DoOffScreenRender(app);
    capture->Update(dt);
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  MultiplayerClient* client = nullptr;
  NarrationPlayer* player = nullptr;
  CaptureManager* capture = nullptr;
  NarrationLibrary* library = nullptr;
  int stops = 0;
};

// ---- Playback ----

TEST_F(NarrationInEngine, PacketsApplyOnTheNarrationClockThroughTheProcessors) {
  StreamBuilder stream;
  for (const auto& [time, id] :
       std::vector<std::pair<double, int>>{{0.0, 1}, {0.5, 2}, {0.501, 3}, {2.0, 4}})
    stream.At(time, [id = id](MultiplayerClient& c) { c.UpdateSkyboxID(id); });
  Write("table", Narration(stream));
  ASSERT_TRUE(player->Play("table"));
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
  EXPECT_FLOAT_EQ(player->GetPlayingNarrationDuration(), 2.0f);
  EXPECT_EQ(player->GetNarrationFormatVersion(), 5);
  struct Step {
    float dt;
    double clock;
    int skybox;
  };
  const std::vector<Step> steps = {
      {0.0f, 0.0, 1},    // time-0 packets on the first frame
      {0.5f, 0.5, 2},    // at the clock, but 0.501 waits
      {0.6f, 0.5, 2},    // a frame longer than 0.5 s does not advance the clock
      {0.25f, 0.75, 3},  //
      {0.5f, 1.25, 3},   //
      {0.5f, 1.75, 3},   //
      {0.5f, 2.25, 4},   // the last packet
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.clock);
    player->Update(step.dt);
    EXPECT_NEAR(player->GetElapsedSeconds(), step.clock, 1e-6);
    EXPECT_EQ(Skybox(), step.skybox);
    EXPECT_EQ(stops, 0);
  }
  EXPECT_FLOAT_EQ(player->GetPlaybackPercentage(), 1.0f);
  player->Update(0.1f);  // the frame after the last packet ends playback
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  player->Update(0.1f);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(player->GetNarrationFormatVersion(), -1);
}

TEST_F(NarrationInEngine, TheSpeedTableStepsAndClampsAndTheClockFollowsIt) {
  int calls = 0;
  player->SetPlaybackSpeedCallback([&] { ++calls; });
  player->SetNextTimeMultiplier(1.0f);
  calls = 0;
  struct Row {
    const char* what;
    std::function<void()> act;
    float speed;
    int index;
    int calls;
  };
  const std::vector<Row> rows = {
      {"faster", [&] { player->ChangePlaybackSpeed(true); }, 1.25f, 3, 1},
      {"faster again", [&] { player->ChangePlaybackSpeed(true); }, 1.5f, 4, 2},
      {"off the table", [&] { player->SetNextTimeMultiplier(0.8f); }, 0.8f, 5, 3},
      {"the same speed", [&] { player->SetNextTimeMultiplier(0.8f); }, 0.8f, 5, 4},
      {"at the top", [&] { player->ChangePlaybackSpeed(true); }, 0.8f, 5, 4},
      {"back to the slowest", [&] { player->SetNextTimeMultiplier(0.5f); }, 0.5f, 0, 5},
      {"at the bottom", [&] { player->ChangePlaybackSpeed(false); }, 0.5f, 0, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.act();
    EXPECT_FLOAT_EQ(player->GetNextTimeMultiplier(), row.speed);
    EXPECT_EQ(player->GetPlaybackSpeedIndex(), row.index);
    EXPECT_EQ(calls, row.calls);
  }
  player->SetPlaybackSpeedCallback({});
  EXPECT_EQ(NarrationPlayer::GetPlaybackSpeeds(),
            (std::vector<float>{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f}));
  // Play starts at speed 1; a faster speed moves the narration clock faster.
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(4.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  Write("speed", Narration(stream));
  ASSERT_TRUE(player->Play("speed"));
  EXPECT_FLOAT_EQ(player->GetNextTimeMultiplier(), 1.0f);
  player->SetNextTimeMultiplier(2.0f);
  player->Update(0.25f);
  EXPECT_NEAR(player->GetElapsedSeconds(), 0.5, 1e-6);
  // A fast-forward lasts one frame.
  player->SetFastForwardPressed(true);
  player->Update(0.25f);
  EXPECT_NEAR(player->GetElapsedSeconds(), 1.0, 1e-6);
  EXPECT_FLOAT_EQ(player->GetNextTimeMultiplier(), 1.0f);
}

TEST_F(NarrationInEngine, RefusalsChangeNothingAndADamagedFileIsNeverApplied) {
  EXPECT_FALSE(player->PausePlaying());
  EXPECT_FALSE(player->ResumePlaying());
  EXPECT_FALSE(player->StopPlaying());
  EXPECT_FALSE(player->Seek(1.0));
  EXPECT_FALSE(player->Play("absent"));
  EXPECT_FALSE(player->StopRecording());

  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(7); });
  stream.At(1.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(8); });
  Write("good", Narration(stream));
  // The damaged ones: the same packets, then a bad one after them.
  const std::string goodBytes = stream.Bytes();
  struct Damage {
    const char* name;
    std::string tail;
  };
  const std::vector<Damage> damages = {
      {"negative", NarrationTest::Raw(1.5) + NarrationTest::Raw(int32_t(-4))},
      {"overlong", NarrationTest::Raw(1.5) + NarrationTest::Raw(int32_t(1 << 30)) + "ab"},
      {"unknown", NarrationTest::Packet(1.5, NarrationTest::Raw(uint32_t(4242)) + "zzzz")},
      {"cut", NarrationTest::Raw(1.5)},
  };
  for (const Damage& damage : damages) {
    NarrationFile file;
    file.header.formatVersion = 5;
    file.narration.recording = Memory(goodBytes + damage.tail);
    Write(damage.name, file);
  }
  // A narration cut inside its record is refused as a file.
  VelmoraTest::WriteFileBytes(
      SB::FileSystem::GetAbsolutePath("narration/truncated.vln", SB::Location::ProgramData)
          .string(),
      VelmoraTest::ReadFileBytes(
          SB::FileSystem::GetAbsolutePath("narration/good.vln", SB::Location::ProgramData).string())
          .substr(0, 30));
  IndexTheFolder();

  ASSERT_TRUE(player->Play("good"));
  player->Update(0.0f);
  ASSERT_EQ(Skybox(), 7);
  for (const char* name : {"negative", "overlong", "unknown", "cut", "truncated"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(core->GetHUD(), nullptr);
    core->GetHUD()->ShowWarning("before", 1);
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(player->Play(name));
    EXPECT_EQ(core->GetHUD()->GetWarningText(), "Invalid or Corrupt Narration Scene File");
    // One message, naming the narration's file and what in it is damaged;
    // the file is there, so nothing calls it missing.
    const std::vector<std::string> lines = log.Calls();
    const std::string file = std::string(name) + ".vln";
    const auto naming = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(file) != std::string::npos || line.find("Corrupt") != std::string::npos ||
             line.find("not found") != std::string::npos;
    });
    EXPECT_EQ(naming, 1) << log.Text();
    EXPECT_TRUE(log.Contains("The narration file")) << log.Text();
    EXPECT_FALSE(log.Contains("not found")) << log.Text();
    if (std::string(name) == "truncated") EXPECT_TRUE(log.Contains("narration field")) << log.Text();
    // Nothing of it applied; the narration playing goes on.
    EXPECT_EQ(Skybox(), 7);
    EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
    EXPECT_EQ(player->GetPlayingNarrationName(), "good");
    EXPECT_EQ(player->GetTrueRecordingDuration(std::string(name)), -1.0f);
  }
  player->Update(0.5f);
  player->Update(0.5f);
  EXPECT_EQ(Skybox(), 8);

  // Play while recording is refused.
  player->SetState(NarrationPlayer::Recording);
  EXPECT_FALSE(player->Play("good"));
  player->SetState(NarrationPlayer::Playing);
  EXPECT_TRUE(player->PausePlaying());
  EXPECT_FALSE(player->PausePlaying());
  EXPECT_TRUE(player->ResumePlaying());
  EXPECT_TRUE(player->StopPlaying());
  EXPECT_EQ(stops, 1);
}

TEST_F(NarrationInEngine, InASessionTheNarrationGoesToTheSessionInsteadOfTheScene) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(5); });
  std::vector<int16_t> voice(1354, 300);
  stream.At(0.1, [&](MultiplayerClient& c) { c.UpdateAudioBuffer(voice.data(), 2708, 0.1); });
  Write("session", Narration(stream));
  client->SetState(MultiplayerClient::Connected);
  ASSERT_TRUE(player->Play("session"));
  // The session leads the player's state.
  core->GetWorldState()->SetRecordValue<uint8_t>(Offset::NarrationState, 2);
  const size_t before = client->GetOutgoingCount();
  player->Update(0.0f);
  EXPECT_EQ(Skybox(), -1) << "not applied here";
  ASSERT_EQ(client->GetOutgoingCount(), before + 1);
  const Network::Packet& small = client->GetOutgoing().back();
  std::vector<char> body;
  NarrationStream::Packet first;
  const SB::FileHandle recorded = Memory(stream.Bytes());
  ASSERT_TRUE(NarrationStream::NextDue(recorded, 0.0, body, first));
  ASSERT_EQ(small.length, Network::kPrefixSize + first.length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data.get()), 4), "vl01");
  EXPECT_EQ(small.data[4 + 12], 104);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data.get()) + Network::kPrefixSize,
                        first.length),
            std::string(body.data(), first.length));
  // A body too long for one datagram goes out in fragments.
  player->Update(0.1f);
  EXPECT_GE(client->GetOutgoingCount(), before + 2);
  EXPECT_EQ(Skybox(), -1);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
}

// ---- Seeking ----

class NarrationSeeking : public NarrationInEngine {
 protected:
  void SetUp() override {
    NarrationInEngine::SetUp();
    if (!driver) return;
    // A packet every 0.1 s to 8 s, each setting the skybox to its tenth of
    // a second; snapshots at -1, 3 and 6 s, each marked by a value no
    // packet touches.
    StreamBuilder stream;
    NarrationFile file;
    file.header.formatVersion = 5;
    for (int k = 0; k <= 80; ++k) {
      const double time = k * 0.1;
      for (const auto& [key, mark] : std::vector<std::pair<double, int>>{{3.0, 1}, {6.0, 2}}) {
        if (k == static_cast<int>(std::lround(key * 10)) + 1) {
          NarrationFile::NarrationIndexEntry entry;
          stream.state.DeepCopy(entry.state);
          entry.state.SetRecordValue<int32_t>(Offset::IsShowingMasks, mark);
          entry.fileOffset = stream.Offset();
          file.narrationIndex[key] = entry;
        }
      }
      stream.At(time, [k](MultiplayerClient& c) { c.UpdateSkyboxID(k); });
    }
    NarrationFile::NarrationIndexEntry start;
    start.state.SetRecordValue<int32_t>(Offset::IsShowingMasks, 9);
    file.narrationIndex[-1.0] = start;
    file.narration.recording = Memory(stream.Bytes());
    for (double t : {1.0, 2.0, 3.0}) {
      Raster thumb(Raster::RGB8, glm::ivec3(4, 2, 1));
      std::memset(thumb.GetData(), static_cast<int>(t) * 10, thumb.GetDataSize());
      file.seekThumbnails[t] = thumb;
    }
    Write("indexed", file);
    file.header.formatVersion = 2;
    Write("old", file);
    ASSERT_TRUE(player->Play("indexed"));
    player->Update(0.0f);
  }
  int Mark() const { return core->GetWorldState()->GetIsShowingMasks(); }
};

TEST_F(NarrationSeeking, ASeekRestoresTheSnapshotBeforeItAndReplaysTheRest) {
  struct Row {
    double target;
    int mark;    // the snapshot restored
    int skybox;  // the last packet replayed
  };
  const std::vector<Row> rows = {
      {5.9, 1, 59},  // the 3 s snapshot, then 2.9 s of packets
      {6.0, 2, 60},  // the 6 s snapshot, then only the packet at 6 s after it
      {2.95, 9, 29},
      {-1.0, 9, 0},  // before the start: the pre-recording snapshot
      {std::numeric_limits<double>::quiet_NaN(), 9, 0},
      {7.95, 2, 79},
      {3.0, 1, 30},  // back again: the snapshot is as recorded
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    ASSERT_TRUE(player->Seek(row.target));
    EXPECT_EQ(Mark(), row.mark);
    EXPECT_EQ(Skybox(), row.skybox);
    EXPECT_TRUE(core->GetWorldState()->GetIsNewState());
    EXPECT_EQ(player->GetState(), NarrationPlayer::Playing);
  }
  // Paused stays paused at the new time.
  ASSERT_TRUE(player->PausePlaying());
  ASSERT_TRUE(player->Seek(4.0));
  EXPECT_EQ(player->GetState(), NarrationPlayer::Paused);
  EXPECT_EQ(Skybox(), 40);
  EXPECT_NEAR(player->GetElapsedSeconds(), 4.0, 1e-6);
  // At the duration playback stops.
  EXPECT_TRUE(player->Seek(8.0));
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(stops, 1);
}

TEST_F(NarrationSeeking, VersionTwoIsNotSeekableAndThumbnailsAreLookedUpAfterTheTime) {
  EXPECT_EQ(player->GetSeekThumbnail(2.5f).GetData()[0], 30);
  EXPECT_EQ(player->GetSeekThumbnail(1.0f).GetData()[0], 10);
  EXPECT_FALSE(player->GetSeekThumbnail(3.5f).Valid());
  ASSERT_TRUE(player->Play("old"));
  player->Update(0.5f);
  const int before = Skybox();
  EXPECT_FALSE(player->Seek(5.0));
  EXPECT_EQ(Skybox(), before);
  EXPECT_NEAR(player->GetElapsedSeconds(), 0.5, 1e-6);
  EXPECT_EQ(player->GetNarrationFormatVersion(), 2);
  EXPECT_EQ(player->GetRecordingNames(), (std::vector<std::string>{"indexed", "old"}));
  EXPECT_FLOAT_EQ(player->GetTrueRecordingDuration(std::string("old")), 8.0f);
}

// ---- Recording ----

// A 440 Hz tone, fed to the recorder in the chunks the audio scene uses.
void FeedTone(AudioRecorder* recorder, int rate, double from, double to) {
  const int first = static_cast<int>(std::lround(from * rate));
  const int last = static_cast<int>(std::lround(to * rate));
  std::vector<int16_t> samples;
  for (int i = first; i < last; ++i)
    samples.push_back(static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
  if (!samples.empty())
    recorder->EncodeChunk(samples.data(), static_cast<int32_t>(samples.size() * 2));
}

std::string Soxi(const std::string& option, const std::string& path) {
  const auto r = VelmoraTest::RunCommand("soxi " + option + " '" + path + "' 2>&1");
  return r.output.substr(0, r.output.find('\n'));
}

class NarrationRecording : public NarrationInEngine {
 protected:
  // Counts down, then records `seconds` at 30 frames a second with the head
  // turning through a quarter circle and the tone on the microphone.
  void RecordSweep(const std::string& name, double seconds) {
    player->RecordWithCountdown(name);
    player->RecordWithCountdown("ignored");  // a second arming changes nothing
    EXPECT_FLOAT_EQ(player->GetCountdown(), 3.0f);
    const float dt = 1.0f / 30.0f;
    for (int i = 0; i < 120 && player->GetState() != NarrationPlayer::Recording; ++i) Frame(dt);
    ASSERT_EQ(player->GetState(), NarrationPlayer::Recording);
    EXPECT_EQ(player->GetCurrentRecordingName(), name);
    EXPECT_TRUE(player->InterfacesShouldHide());
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const int rate = 48000;
    double fed = 0.0;
    const int frames = static_cast<int>(std::lround(seconds * 30));
    for (int i = 0; i < frames; ++i) {
      const float angle = static_cast<float>(M_PI / 2 * i / frames);
      world->SetRotation(angle);
      client->UpdateHeadTransform(glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1)) *
                                  glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1.6f)));
      if (i == 30) {
        player->RequireSupplementalFile("slide.png");
        client->UpdateLabels({});
      }
      if (i == 60) player->RequireSupplementalFile("slide.png");
      Frame(dt);
      FeedTone(core->GetAudioRecorder(), rate, fed, fed + dt);
      fed += dt;
      if (i == 1) firstFrame = capture->GetLastRaster();
    }
    ASSERT_TRUE(player->StopRecording());
    EXPECT_EQ(player->GetState(), NarrationPlayer::Recorded);
  }
  Raster firstFrame;
};

TEST_F(NarrationRecording, ARecordingHasItsIndexThumbnailsPreviewAndSound) {
  ConfigManager::SetIntVariable("avatarColorARGB", 0x11223344);
  ConfigManager::SetIntVariable("skyboxID", 3);
  RecordSweep("sweep", 7.5);
  // Index: the pre-recording entry and one every 3 s.
  std::vector<double> keys;
  for (const auto& [time, entry] : player->GetRecordedIndex()) keys.push_back(time);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], -1.0);
  EXPECT_NEAR(keys[1], 3.0, 0.15);
  EXPECT_NEAR(keys[2], 6.0, 0.3);
  // Seven thumbnails of 160 x 90 rendered by Mesa: not blank, and the scene
  // turned between the first and the last.
  const auto& thumbnails = player->GetRecordedThumbnails();
  ASSERT_EQ(thumbnails.size(), 7u);
  double expected = 1.0;
  for (const auto& [time, raster] : thumbnails) {
    EXPECT_NEAR(time, expected, 0.35);
    expected += 1.0;
    ASSERT_EQ(raster.GetSize(), glm::ivec3(160, 90, 1));
  }
  if (const char* dump = std::getenv("NARRATION_THUMBNAIL_PNG"))
    VelmoraTest::WriteFileBytes(dump, Raster2PNG(thumbnails.rbegin()->second.MirrorY()));
  // The preview is the first off-screen frame, mirrored.
  ASSERT_TRUE(firstFrame.Valid());
  const SB::FileHandle preview = player->GetPreviewImage();
  ASSERT_TRUE(preview.Valid());
  Raster stored;
  {
    preview.Seek(0);
    SB::StreamReader reader(preview);
    SB::Serialize(reader, stored);
  }
  ASSERT_EQ(stored.GetSize(), glm::ivec3(160, 90, 1));
  const Raster mirrored = firstFrame.MirrorY();
  EXPECT_EQ(std::memcmp(stored.GetData(), mirrored.GetData(), mirrored.GetDataSize()), 0);

  ASSERT_TRUE(player->SaveRecording());
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(player->GetNameHighlightedInToolMenus(), "sweep");
  EXPECT_FALSE(SB::FileSystem::IsFile("sweep.wav", SB::Location::UserMusic));
  const NarrationFile saved =
      NarrationFileWriter::ReadFile("narration/sweep.vln", SB::Location::ProgramData);
  EXPECT_EQ(saved.header.formatVersion, 5);
  EXPECT_EQ(saved.supplementaryFilePaths, std::vector<std::string>{"slide.png"});
  EXPECT_EQ(saved.narrationIndex.size(), 3u);
  EXPECT_EQ(saved.seekThumbnails.size(), 7u);
  EXPECT_EQ(saved.narration.narrationDurationSeconds, 7);
  ASSERT_GE(saved.audioTrack.GetSize(), 4u);
  EXPECT_EQ(std::string(saved.audioTrack.GetPointerConst(), 4), "RIFF");
  VelmoraTest::TempDir dir;
  const std::string wav = (dir / "track.wav").string();
  ASSERT_TRUE(NarrationFileWriter::WriteFileHandle(saved.audioTrack, wav));
  EXPECT_EQ(Soxi("-r", wav), "48000");
  EXPECT_NEAR(std::stod(Soxi("-D", wav)), 7.5, 0.05);

  // Without a project the stream says "\n"; replayed, the narration puts
  // back the colour, the skybox and the last head pose.
  StateSync::WorldState replayed;
  std::vector<char> body;
  NarrationStream::Packet packet;
  saved.narration.recording.Seek(0);
  while (NarrationStream::NextDue(saved.narration.recording, 100.0, body, packet))
    NarrationStream::ApplyBody(&replayed, body.data(), packet.length);
  std::string opened;
  ASSERT_TRUE(replayed.GetSection(0, opened));
  EXPECT_EQ(opened, "\n");
  EXPECT_EQ(replayed.GetRecordValue<int32_t>(Offset::UserColors), 0x11223344);
  EXPECT_EQ(replayed.GetSharedSkyboxID(), 3);
  core->GetWorldState()->Reset();
  ASSERT_TRUE(player->Play("sweep"));
  for (int i = 0; i < 400 && player->GetState() == NarrationPlayer::Playing; ++i)
    player->Update(1.0f / 30.0f);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  const StateSync::WorldState* shared = core->GetWorldState();
  EXPECT_EQ(shared->GetRecordValue<int32_t>(Offset::UserColors), 0x11223344);
  EXPECT_EQ(shared->GetSharedSkyboxID(), 3);
  EXPECT_EQ(shared->GetRecordValue<glm::mat4>(Offset::HeadTransform),
            replayed.GetRecordValue<glm::mat4>(Offset::HeadTransform));
}

TEST_F(NarrationRecording, CancelLeavesNoFileAndSaveWritesOne) {
  RecordSweep("cancelled", 1.0);
  SB::BasicEvents::GUIAction cancel;
  cancel.action = "promptOption1";
  core->GetMenuStateMachine()->OnEvent(cancel);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_TRUE(player->GetRecordedIndex().empty());
  EXPECT_EQ(player->GetHidePrompt(), std::make_pair(true, true));
  EXPECT_FALSE(library->HasFile("cancelled.vln"));

  player->SetHidePrompt({false, false});
  // Signed in with automatic binding: the saved file is queued for upload.
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  core->GetS3Handler()->SetAccountID("acct");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  RecordSweep("saved", 1.0);
  SB::BasicEvents::GUIAction save;
  save.action = "promptOption2";
  core->GetMenuStateMachine()->OnEvent(save);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_TRUE(library->HasFile("saved.vln"));
  EXPECT_FALSE(SB::FileSystem::IsFile("saved.wav", SB::Location::UserMusic));
  const auto& uploads = core->GetS3Handler()->GetUploadTasks();
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().key, "acct/saved.vln");
  EXPECT_EQ(
      uploads.back().path,
      SB::FileSystem::GetAbsolutePath("narration/saved.vln", SB::Location::ProgramData).string());
  core->GetUserAuthenticator()->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
}

TEST_F(NarrationRecording, ASaveThatFailsKeepsTheRecordingAndItsSound) {
  RecordSweep("full", 2.0);
  ASSERT_TRUE(SB::FileSystem::IsFile("full.wav", SB::Location::UserMusic));
  {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 20000;  // far below the narration's size
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = player->SaveRecording();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(player->GetState(), NarrationPlayer::Recorded);
  EXPECT_TRUE(SB::FileSystem::IsFile("full.wav", SB::Location::UserMusic));
  EXPECT_FALSE(library->HasFile("full.vln"));
  EXPECT_EQ(player->GetRecordedIndex().size(), 1u);
  // With room again the same recording saves.
  ASSERT_TRUE(player->SaveRecording());
  EXPECT_TRUE(library->HasFile("full.vln"));
  EXPECT_FALSE(SB::FileSystem::IsFile("full.wav", SB::Location::UserMusic));
}

TEST_F(NarrationRecording, ANameWithAFolderIsRefusedAndUploadKeysTakeOnlyTheFileName) {
  player->RecordWithCountdown("../elsewhere");
  for (int i = 0; i < 100; ++i) Frame(1.0f / 30.0f);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  // Keys: signed out none; signed in with automatic binding the account and
  // the file name, never the local folders.
  EXPECT_TRUE(player->GetUploadKeys("C:\\Users\\someone\\narration\\a.vln").empty());
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  core->GetS3Handler()->SetAccountID("acct");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  EXPECT_EQ(player->GetUploadKeys("C:\\Users\\someone\\narration\\a.vln"),
            std::vector<std::string>{"acct/a.vln"});
  core->GetUserAuthenticator()->SetAdminID("admin");
  core->GetCloudXRConcierge()->SetIdentity("", "class7");
  core->GetCloudXRConcierge()->SetHasJoinedClass(true);
  EXPECT_EQ(player->GetUploadKeys("/home/someone/narration/b.vln"),
            (std::vector<std::string>{"admin/acct/b.vln", "class7/acct/b.vln"}));
  core->GetUserAuthenticator()->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
  core->GetCloudXRConcierge()->SetHasJoinedClass(false);
}

// ---- Capture manager ----

// A capture target that counts what it gets.
class CountingTarget : public CaptureReciever {
 public:
  explicit CountingTarget(bool offscreen) : m_offscreen(offscreen) {}
  glm::ivec2 GetFrameSize() const override { return {32, 16}; }
  void OnFrame(const Raster&) override {}
  void PushFrame(Raster frame) override { (frame.Valid() ? frames : heldBack)++; }
  bool IsOffscreen() override { return m_offscreen; }
  int frames = 0;
  int heldBack = 0;

 private:
  bool m_offscreen;
};

TEST_F(NarrationInEngine, CaptureTargetsGetOnlyTheFramesOfTheirKind) {
  // No target: nothing happens.
  capture->DoOffScreenRender(app);
  capture->OnScreenRenderDone(app);
  capture->Update(0.1f);
  capture->PushAudioBuffer("ab", 2);
  EXPECT_FALSE(capture->GetLastRaster().Valid());

  // A one-shot target gets one frame and leaves on the next step.
  int calls = 0;
  glm::ivec3 size(0);
  capture->SetReciever(
      std::make_shared<CallbackCaptureReceiver>(glm::ivec2(64, 48), false, [&](Raster frame) {
        ++calls;
        size = frame.GetSize();
      }));
  capture->DoOffScreenRender(app);
  capture->DoOffScreenRender(app);
  EXPECT_EQ(calls, 1);
  // A target that wants no more frames does not start a video capture.
  EXPECT_FALSE(core->GetKeyFrameManager()->GetIsCapturing());
  EXPECT_EQ(size, glm::ivec3(64, 48, 1));
  ASSERT_NE(capture->GetCaptureReceiver(), nullptr);
  capture->Update(0.1f);
  EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
  EXPECT_EQ(capture->GetLastRaster().GetSize(), glm::ivec3(64, 48, 1));

  // An off-screen target never gets the screen; an on-screen one never an
  // off-screen render.
  auto offscreen = std::make_shared<CountingTarget>(true);
  capture->SetReciever(offscreen);
  Raster screen(Raster::RGBA8, glm::ivec3(32, 16, 1));
  EXPECT_FALSE(capture->DeliverFrame(screen));
  capture->OnScreenRenderDone(app);
  EXPECT_EQ(offscreen->frames, 0);
  capture->DoOffScreenRender(app);
  EXPECT_EQ(offscreen->frames, 1);
  auto onscreen = std::make_shared<CountingTarget>(false);
  capture->SetReciever(onscreen);
  capture->DoOffScreenRender(app);
  EXPECT_EQ(onscreen->frames, 0);
  capture->SetReciever(nullptr);
}

TEST_F(NarrationInEngine, AVideoOfANarrationHoldsFramesBackUntilTheViewerIsPlaced) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(1.0, [](MultiplayerClient& c) {
    c.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 1.6f)));
  });
  stream.At(3.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  Write("video", Narration(stream));
  ASSERT_TRUE(player->Play("video"));
  auto target = std::make_shared<CountingTarget>(true);
  capture->SetReciever(target);
  core->GetKeyFrameManager()->SetIsCapturing(true);
  const Raster before = capture->GetLastRaster();
  player->Update(0.0f);  // the viewer is placed, but no head pose yet
  capture->DoOffScreenRender(app);
  EXPECT_EQ(target->heldBack, 1);
  EXPECT_EQ(target->frames, 0);
  EXPECT_EQ(capture->GetLastRaster().GetData(), before.GetData());
  player->Update(0.5f);
  player->Update(0.5f);  // the head pose arrives
  capture->DoOffScreenRender(app);
  EXPECT_EQ(target->frames, 1);
  EXPECT_EQ(target->heldBack, 1);
  core->GetKeyFrameManager()->SetIsCapturing(false);
  capture->SetReciever(nullptr);
}

// A narration's video ends with its stream, and the slide it showed goes;
// an item of a presentation leaves the video to the presentation's end.
TEST_F(NarrationInEngine, AVideoEndsWithItsNarrationButNotWithAPresentationsItem) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(0.5, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  Write("short", Narration(stream));
  PresentationManager* presentations = core->GetPresentationManager();
  SupplementalFileManager* files = core->GetSupplementalFileManager();
  WriteSlide(core->GetSupplementalLibrary(), "supplemental/slide.png");
  for (bool presenting : {false, true}) {
    SCOPED_TRACE(presenting);
    files->SetDisplayImage("supplemental/slide.png");
    ASSERT_TRUE(player->Play("short"));
    presentations->SetState(presenting ? PresentationManager::PM_PLAYING
                                       : PresentationManager::PM_IDLE);
    auto target = std::make_shared<CountingTarget>(true);
    target->SetEndTime(1000.0);
    capture->SetReciever(target);
    core->GetKeyFrameManager()->SetIsCapturing(true);
    for (int i = 0; i < 4 && player->GetState() == NarrationPlayer::Playing; ++i)
      player->Update(0.5f);
    EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(target->GetEndTime(), presenting ? 1000.0 : 0.0);
    EXPECT_EQ(files->GetDisplayImageName(), presenting ? "slide.png" : "");
    core->GetKeyFrameManager()->SetIsCapturing(false);
    capture->SetReciever(nullptr);
  }
  presentations->SetState(PresentationManager::PM_IDLE);
  files->SetDisplayImage(std::string());
}

// A restore brings back the image the narration's start showed; playback's
// own end hides a slide.
TEST_F(NarrationInEngine, ARestoreShowsTheNarrationsImageAndAStopHidesTheSlide) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) {
    c.UpdateSupplementalImage("slide.png", SB::FileHandle());
    c.UpdateOpenedProject("\n");
  });
  stream.At(1.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  Write("restored", Narration(stream));
  SupplementalFileManager* files = core->GetSupplementalFileManager();
  WriteSlide(core->GetSupplementalLibrary(), "supplemental/slide.png");
  ASSERT_TRUE(player->RestoreState("restored"));
  for (int i = 0; i < 5 && player->GetState() == NarrationPlayer::Playing; ++i)
    player->Update(0.0f);
  EXPECT_EQ(player->GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(files->GetDisplayImageName(), "slide.png");
  EXPECT_FALSE(player->GetIsRestoringState()) << "the state's projects are the open ones";
  ASSERT_TRUE(player->Play("restored"));
  files->SetDisplayImage("supplemental/slide.png");
  ASSERT_TRUE(player->StopPlaying());
  const int blank = static_cast<int>(core->GetSupplementalLibrary()->GetActiveFilesList().size());
  EXPECT_EQ(files->GetSlideIndex(), blank);
  EXPECT_EQ(files->GetDisplayImageName(), "");
}

// ---- A narration over an open project ----

class NarrationOverProject : public NarrationInEngine {
 protected:
  void SetUp() override {
    NarrationInEngine::SetUp();
    if (!driver) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    ProjectsTest::LoadRenderSchemes();
    const std::filesystem::path folder = ProjectsTest::MakeConvertedProject(
        dir.Path(), "drawn", glm::ivec3(16), ProjectIO::SingleChannel);
    project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    drawings = project->GetDrawingManager();
    ASSERT_TRUE(drawings);
  }
  void TearDown() override {
    if (driver) {
      if (player->GetState() == NarrationPlayer::Playing ||
          player->GetState() == NarrationPlayer::Paused)
        player->StopPlaying();
      player->DiscardRecording();
      client->Disconnect();
      client->Deinit();
      core->SetProject(nullptr);
      TaskManager::GetInstance()->WaitForAll();
    }
    NarrationInEngine::TearDown();
  }
  static DrawingManager::Stroke Stroke(float x, size_t nodes) {
    DrawingManager::Stroke stroke(nodes);
    for (DrawingManager::DrawingNode& node : stroke) {
      node.width = 0.01f;
      node.action = DrawingManager::Add;
      node.position.x = x;
    }
    return stroke;
  }
  // A narration of 6 s with a packet every 0.1 s; index entries at the
  // given keys holding that many strokes each.
  NarrationFile Drawn(uint16_t version, const std::map<double, size_t>& strokes) {
    StreamBuilder stream;
    NarrationFile file;
    file.header.formatVersion = version;
    for (int k = 0; k <= 60; ++k) {
      for (const auto& [key, count] : strokes) {
        if (key >= 0 && k == static_cast<int>(std::lround(key * 10)) + 1) {
          NarrationFile::NarrationIndexEntry entry;
          stream.state.DeepCopy(entry.state);
          entry.fileOffset = stream.Offset();
          for (size_t i = 0; i < count; ++i) entry.drawingNodes.push_back(Stroke(0.1f, 1));
          file.narrationIndex[key] = entry;
        }
      }
      stream.At(k * 0.1, [k](MultiplayerClient& c) { c.UpdateSkyboxID(k); });
    }
    if (strokes.count(-1.0)) {
      NarrationFile::NarrationIndexEntry start;
      for (size_t i = 0; i < strokes.at(-1.0); ++i) start.drawingNodes.push_back(Stroke(0.1f, 1));
      file.narrationIndex[-1.0] = start;
    }
    file.narration.recording = Memory(stream.Bytes());
    return file;
  }
  size_t Strokes() { return drawings->GetLocalUserDrawing().size(); }

  VelmoraTest::TempDir dir;
  VoxelProject* project = nullptr;
  std::shared_ptr<DrawingManager> drawings;
};

TEST_F(NarrationOverProject, StrokesStartAndSeekWithTheNarrationFromVersionFive) {
  // Stored with the project: one stroke of four nodes; drawn since: three.
  drawings->AddStroke(Stroke(0.5f, 4));
  drawings->SetLocalUserDrawing({Stroke(0.9f, 1), Stroke(0.9f, 1), Stroke(0.9f, 1)});
  Write("five", Drawn(5, {{-1.0, 1}, {3.0, 2}}));
  Write("four", Drawn(4, {{-1.0, 1}, {3.0, 2}}));
  Write("unstarted", Drawn(5, {{3.0, 2}}));
  struct Row {
    const char* narration;
    size_t atStart;  // strokes once it plays
    double seek;
    size_t afterSeek;
  };
  const Row rows[] = {
      {"five", 1, 4.0, 2},       // the start's strokes, then the 3 s entry's
      {"five", 1, 1.0, 1},       // before the first key: the start's again
      {"four", 1, 4.0, 1},       // older files keep the stored drawing
      {"unstarted", 1, 1.0, 0},  // no start entry: before 3 s, no strokes
      {"unstarted", 1, 3.5, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.narration) + " " + std::to_string(row.seek));
    drawings->SetLocalUserDrawing({Stroke(0.9f, 1), Stroke(0.9f, 1), Stroke(0.9f, 1)});
    ASSERT_TRUE(player->Play(row.narration));
    EXPECT_EQ(Strokes(), row.atStart);
    if (std::string(row.narration) != "five") {
      // The drawing reloaded from the project's store: the four nodes.
      ASSERT_EQ(Strokes(), 1u);
      EXPECT_EQ(drawings->GetLocalUserDrawing()[0].size(), 4u);
    }
    ASSERT_TRUE(player->Seek(row.seek));
    EXPECT_EQ(Strokes(), row.afterSeek);
    ASSERT_TRUE(player->StopPlaying());
  }
}

TEST_F(NarrationOverProject, ARecordingStartsWithTheWholeSceneAndItsStrokes) {
  drawings->AddStroke(Stroke(0.3f, 2));  // stored with the project
  drawings->SetLocalUserDrawing({Stroke(0.3f, 2), Stroke(0.4f, 3)});
  core->GetRoom()->SetChairCount(5);
  ConfigManager::SetIntVariable("skyboxID", 3);
  player->RecordWithCountdown("whole");
  for (int i = 0; i < 120 && player->GetState() != NarrationPlayer::Recording; ++i)
    Frame(1.0f / 30.0f);
  ASSERT_EQ(player->GetState(), NarrationPlayer::Recording);
  Frame(1.0f / 30.0f);
  // The pre-recording entry holds the narrator's strokes.
  ASSERT_EQ(player->GetRecordedIndex().count(NarrationPlayer::kPreRecordingKey), 1u);
  EXPECT_EQ(player->GetRecordedIndex().at(NarrationPlayer::kPreRecordingKey).drawingNodes.size(),
            2u);
  ASSERT_TRUE(player->StopRecording());
  // What was drawn but not stored goes with the recording; the project's own
  // strokes come back.
  EXPECT_EQ(drawings->GetLocalUserDrawing().size(), 1u);
  // Replayed from its start, the stream alone puts back the room, the menu
  // in front, the project and how it shows its masks.
  StateSync::WorldState replayed;
  std::vector<char> body;
  NarrationStream::Packet packet;
  const SB::FileHandle& recorded = player->GetStream();
  recorded.Seek(0);
  while (NarrationStream::NextDue(recorded, 100.0, body, packet))
    NarrationStream::ApplyBody(&replayed, body.data(), packet.length);
  EXPECT_EQ(replayed.GetSharedChairCount(), 5);
  EXPECT_EQ(replayed.GetSharedIsRoomOn(), core->GetRoom()->GetRoomVisibilityState());
  EXPECT_EQ(replayed.GetSharedSkyboxID(), 3);
  std::string opened;
  ASSERT_TRUE(replayed.GetSection(0, opened));
  EXPECT_EQ(opened, project->GetProjectName());
  EXPECT_EQ(replayed.GetIsShowingMasks() & 4, 4) << "the mask flags were published";
}

// Behind the black of a presentation item's fade, the projects it does not
// start on are closed; an item on the open project keeps it.
TEST_F(NarrationOverProject, AnItemOnOtherProjectsClosesTheOpenOnesBehindTheFade) {
  auto item = [](const std::string& opened) {
    StreamBuilder stream;
    stream.At(0.0, [&](MultiplayerClient& c) {
      c.UpdateOpenedProject(opened);
      c.UpdateAttachedProject("\n");
    });
    stream.At(1.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
    PresentationFile::Narration n;
    n.narrationName = opened;
    n.narrationFormatVersion = 5;
    n.narrationRecording = Memory(stream.Bytes());
    return n;
  };
  PresentationFile tour;
  tour.header.formatVersion = 5;
  tour.header.title = "Tour";
  tour.narrations = {item(project->GetProjectName()), item("elsewhere")};
  tour.presentationOrder = {PresentationFile::NarrationItem, PresentationFile::NarrationItem};
  SB::FileHandle bytes(new SB::MemoryFileAppenable(), "tour");
  PresentationFile::Write(bytes, tour);
  const std::string file = "presentation/tour.vlp";
  const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
  std::filesystem::create_directories(disk.parent_path().string());
  VelmoraTest::WriteFileBytes(disk.string(), std::string(bytes.GetPointerConst(), bytes.GetSize()));
  PresentationLibrary* presentations = core->GetPresentationLibrary();
  const auto entries = presentations->GetEntries();
  presentations->SetEntries({{"tour.vlp", "", ""}});
  PresentationManager* manager = core->GetPresentationManager();
  ASSERT_TRUE(manager->PlayPresentation(std::string("tour")));
  for (int i = 0; i < 4; ++i) player->Update(0.5f);
  EXPECT_EQ(player->GetFadeInTimer(), 2.0f) << "the fade-out is over";
  EXPECT_EQ(core->GetProject(), project) << "the first item starts on the open project";
  manager->SetNarrationIndex(1);
  EXPECT_TRUE(manager->WillNarrationChangeProjects());
  for (int i = 0; i < 3; ++i) player->Update(0.5f);
  EXPECT_EQ(core->GetProject(), project) << "closed only once the view is black";
  player->Update(0.5f);
  EXPECT_EQ(core->GetProject(), nullptr);
  project = nullptr;
  manager->ClearState();
  presentations->SetEntries(entries);
  SB::FileSystem::Delete(file, SB::Location::ProgramData);
}

// ---- The key-frame manager in the engine ----

// The intro fly-through: nine key frames at the room model's camera nodes,
// each looking at the middle of the room, not down at the floor.
TEST_F(NarrationInEngine, TheIntroFlyThroughFollowsTheRoomsCameraNodes) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  const std::shared_ptr<ITrack> intro = keyFrames->GetKeyFrameTrack(KeyFrameManager::kCameraTrack);
  ASSERT_NE(intro, nullptr);
  const std::map<int, int> expected{{0, 0},    {3000, 0},  {6000, 0},  {6001, 0}, {9000, 0},
                                    {9001, 0}, {15000, 0}, {15001, 0}, {19000, 0}};
  EXPECT_EQ(intro->GetKeyFrameTimes(), expected);
  EXPECT_EQ(intro->GetEndTime(), 19000);
  glm::mat4 first(1.0f);
  ASSERT_TRUE(core->GetRoom()->GetNodeTransform("Camera_000", first));
  keyFrames->SetPlayIntroSequence(true);
  keyFrames->Update(0.0f);
  const glm::vec3 looking = core->GetCamera()->GetDirection();
  const glm::vec3 towardsMiddle = glm::normalize(glm::vec3(0.0f, 0.0f, 1.2f) - glm::vec3(first[3]));
  EXPECT_NEAR(glm::dot(glm::normalize(looking), towardsMiddle), 1.0f, 1e-3f)
      << looking.x << " " << looking.y << " " << looking.z;
  keyFrames->SetPlayIntroSequence(false);
}

// The preview of the next key frame: one off-screen picture of 640 x 360,
// framed by a 12-pixel border in (49, 100, 121).
TEST_F(NarrationInEngine, APreviewPictureIsTakenAndFramed) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  EXPECT_EQ(keyFrames->GetPreviewTexture(), nullptr) << "no picture yet";
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetIsCapturingPreview(true);
  keyFrames->Update(0.0f);
  ASSERT_NE(capture->GetCaptureReceiver(), nullptr);
  capture->DoOffScreenRender(app);
  capture->Update(0.1f);
  EXPECT_FALSE(keyFrames->GetIsCapturingPreview()) << "a finished preview ends the capture";
  TaskManager::GetInstance()->Update();
  const std::shared_ptr<SB::Texture> preview = keyFrames->GetPreviewTexture();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->GetWidth(), KeyFrameManager::kPreviewWidth);
  EXPECT_EQ(preview->GetHeight(), KeyFrameManager::kPreviewHeight);
  std::vector<unsigned char> texels(size_t(KeyFrameManager::kPreviewWidth) *
                                    KeyFrameManager::kPreviewHeight * 3);
  preview->Bind(0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  preview->Unbind();
  auto at = [&](int x, int y) {
    const size_t i = (size_t(y) * KeyFrameManager::kPreviewWidth + x) * 3;
    return glm::ivec3(texels[i], texels[i + 1], texels[i + 2]);
  };
  const glm::ivec3 border(49, 100, 121);
  for (const glm::ivec2 p : {glm::ivec2(0, 0), glm::ivec2(639, 359), glm::ivec2(5, 200),
                             glm::ivec2(634, 100), glm::ivec2(320, 3), glm::ivec2(320, 355)})
    EXPECT_EQ(at(p.x, p.y), border) << p.x << ", " << p.y;
  // Inside the frame, the captured picture.
  const Raster frame = capture->GetLastRaster();
  ASSERT_EQ(frame.GetDataType(), Raster::RGB8);
  const unsigned char* pixels = static_cast<const unsigned char*>(frame.GetData());
  const size_t middle = (size_t(180) * KeyFrameManager::kPreviewWidth + 320) * 3;
  EXPECT_EQ(at(320, 180), glm::ivec3(pixels[middle], pixels[middle + 1], pixels[middle + 2]));
  keyFrames->SetAreKeyFramesActive(false);
}

// The rotation handle follows the shared pivot and axis; once let go, its
// own are shared and recorded in a key frame at the current time.
TEST_F(NarrationOverProject, TheRotationHandleSharesItsPivotAndAxisWhenLetGo) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  const std::shared_ptr<InteractivePoint>& handle = keyFrames->GetRotationHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->m_isVisible) << "hidden until shown";
  keyFrames->SetShowRotationHandle(true);
  EXPECT_TRUE(handle->m_isVisible);
  keyFrames->SetAreKeyFramesActive(true);
  const ITransformation& t = *project->GetTransformation();
  StateSync::WorldState* shared = core->GetWorldState();
  const glm::vec3 pivot(4.0f, 5.0f, 6.0f);
  shared->SetRecordValue(Offset::RotationPoint, pivot);
  shared->SetRecordValue(Offset::RotationDirection, glm::vec3(1.0f, 0.0f, 0.0f));
  keyFrames->Update(0.0f);
  const glm::vec3 world = t.TransformPositionToWorldSpace(pivot);
  EXPECT_LT(glm::distance(handle->m_position, world), 1e-5f);
  const glm::vec3 axis =
      glm::normalize(glm::vec3(t.GetCorrectedTransform() * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)));
  EXPECT_LT(glm::distance(glm::normalize(glm::vec3(handle->m_rotation[2])), axis), 1e-4f);
  EXPECT_LT(glm::distance(keyFrames->GetRotationDirection(), glm::vec3(1.0f, 0.0f, 0.0f)), 1e-4f);

  // Grabbed and moved: nothing is shared while it is held.
  const std::shared_ptr<ITrack> track =
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack);
  const size_t keys = track->GetKeyFrameCount();
  handle->m_isDragged = true;
  const glm::vec3 moved = world + glm::vec3(0.1f, 0.0f, 0.0f);
  handle->SetTransform(glm::translate(glm::mat4(1.0f), moved) *
                       glm::rotate(glm::mat4(1.0f), 1.0f, glm::vec3(0.0f, 1.0f, 0.0f)));
  keyFrames->Update(0.0f);
  EXPECT_EQ(shared->GetRecordValue<glm::vec3>(Offset::RotationPoint), pivot);
  EXPECT_EQ(track->GetKeyFrameCount(), keys);
  // Let go: the pivot and axis in project space, and one key frame.
  handle->m_isDragged = false;
  keyFrames->Update(0.0f);
  const glm::vec3 sharedPivot = shared->GetRecordValue<glm::vec3>(Offset::RotationPoint);
  EXPECT_LT(glm::distance(sharedPivot, t.TransformPositionToObjectSpace(moved)), 1e-4f);
  const glm::vec3 direction = keyFrames->GetRotationDirection();
  EXPECT_LT(glm::distance(shared->GetRecordValue<glm::vec3>(Offset::RotationDirection), direction),
            1e-5f);
  EXPECT_NEAR(glm::length(direction), 1.0f, 1e-5f);
  EXPECT_EQ(track->GetKeyFrameCount(), keys + 1);
  // Without a project the axis is zero and nothing follows.
  core->SetProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
  project = nullptr;
  EXPECT_EQ(keyFrames->GetRotationDirection(), glm::vec3(0.0f));
  keyFrames->Update(0.0f);
  keyFrames->SetShowRotationHandle(false);
  keyFrames->SetAreKeyFramesActive(false);
}

// Around a capture with "useHighDataQuality": the render's "Quality" slider
// goes to its finest value and foveation off, and the slider comes back
// after (the selector's switch to the desktop then sets foveation as the
// desktop has it). Saving and recovering alone bring foveation back too; a
// render without such a slider gets only its foveation back.
TEST_F(NarrationOverProject, ACaptureRendersAtTheFinestQualityAndRestoresItAfter) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  auto value = [&] {
    for (const auto& slider : render->GetFloatVect())
      if (slider.name == "Quality") return slider.value;
    return -1.0f;
  };
  ASSERT_EQ(value(), -1.0f) << "the scheme's renders have no Quality slider";
  for (const bool on : {true, false}) {
    project->SetFoveated(on);
    keyFrames->SaveStrideAndFoveation(project);
    project->SetFoveated(!on);
    keyFrames->RecoverStrideAndFoveation(project);
    EXPECT_EQ(project->GetIsFoveatedEnabled(), on) << "no Quality slider: foveation only";
  }
  keyFrames->SaveStrideAndFoveation(nullptr);
  keyFrames->RecoverStrideAndFoveation(nullptr);

  RenderSchemes::Render::Slider<float> quality;
  quality.name = "Quality";
  quality.value = 0.7f;
  quality.min = 0.25f;
  quality.max = 1.0f;
  render->GetFloatVect().push_back(quality);
  ConfigManager::SetBoolVariable("useHighDataQuality", true);
  project->SetFoveated(true);
  keyFrames->SetIsCapturing(true);
  EXPECT_EQ(value(), 0.25f);
  EXPECT_FALSE(project->GetIsFoveatedEnabled());
  keyFrames->SetIsCapturing(false);
  EXPECT_EQ(value(), 0.7f);
  // Recovering again changes nothing: the saved value was used up.
  render->GetFloatVect().back().value = 0.5f;
  keyFrames->RecoverStrideAndFoveation(project);
  EXPECT_EQ(value(), 0.5f);
  // Without the setting a capture leaves the slider alone.
  ConfigManager::SetBoolVariable("useHighDataQuality", false);
  keyFrames->SetIsCapturing(true);
  EXPECT_EQ(value(), 0.5f);
  keyFrames->SetIsCapturing(false);
  EXPECT_EQ(value(), 0.5f);
  render->GetFloatVect().pop_back();
}

// A photo with "highResCameraCapture" is rendered at the finest "Quality"
// of the render, with every brick at full resolution; the slider, the
// bricks and foveation are as before once the photo is taken. Thumbnails
// and previews are taken as the view stands.
class StrideWatchingPhoto : public CallbackCaptureReceiver {
 public:
  StrideWatchingPhoto(std::function<float()> quality, OctreeDriver* octree)
      : CallbackCaptureReceiver(glm::ivec2(32, 24), false, [this](Raster frame) { taken = frame.Valid(); }),
        m_quality(std::move(quality)),
        m_octree(octree) {}
  void PreRender(Core* core) override {
    CallbackCaptureReceiver::PreRender(core);
    qualityDuring = m_quality();
    highResDuring = m_octree->GetForceHighRes();
  }
  float qualityDuring = -1.0f;
  bool highResDuring = false;
  bool taken = false;

 private:
  std::function<float()> m_quality;
  OctreeDriver* m_octree;
};

TEST_F(NarrationOverProject, AHighResolutionPhotoIsRenderedAtTheFinestQuality) {
  RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  RenderSchemes::Render::Slider<float> slider;
  slider.name = "Quality";
  slider.value = 0.7f;
  slider.min = 0.25f;
  slider.max = 1.0f;
  render->GetFloatVect().push_back(slider);
  auto quality = [render] { return render->GetFloatVect().back().value; };
  struct Case {
    const char* name;
    bool setting;    // "highResCameraCapture"
    bool thumbnail;  // a thumbnail is being taken
    float during;
  };
  const Case cases[] = {{"high resolution", true, false, 0.25f},
                        {"setting off", false, false, 0.7f},
                        {"thumbnail", true, true, 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigManager::SetBoolVariable("highResCameraCapture", c.setting);
    capture->SetIsThumbnailCapture(c.thumbnail);
    project->SetFoveated(true);
    auto photo = std::make_shared<StrideWatchingPhoto>(quality, project->GetOctree());
    capture->SetReciever(photo);
    capture->DoOffScreenRender(app);
    EXPECT_TRUE(photo->taken);
    EXPECT_EQ(photo->qualityDuring, c.during);
    EXPECT_EQ(photo->highResDuring, c.during == 0.25f);
    EXPECT_EQ(quality(), 0.7f) << "the slider is back";
    EXPECT_FALSE(project->GetOctree()->GetForceHighRes());
    EXPECT_TRUE(project->GetIsFoveatedEnabled());
    capture->Update(0.0f);
    capture->SetIsThumbnailCapture(false);
  }
  ConfigManager::SetBoolVariable("highResCameraCapture", false);
  render->GetFloatVect().pop_back();
}

// A project opened while a video is captured at the highest quality (a
// replayed narration opens one) is drawn like those open at the start: full
// resolution and no foveation, until the capture ends. At the usual quality
// it opens as ever.
TEST_F(NarrationOverProject, AProjectOpenedDuringAHighQualityCaptureIsDrawnAtFullResolution) {
  const std::filesystem::path second = ProjectsTest::MakeConvertedProject(
      dir.Path(), "second", glm::ivec3(16), ProjectIO::SingleChannel);
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  for (const bool highQuality : {true, false}) {
    SCOPED_TRACE(highQuality ? "highest quality" : "usual quality");
    ConfigManager::SetBoolVariable("useHighDataQuality", highQuality);
    keyFrames->SetIsCapturing(true);
    auto* opened = new VoxelProject(core, false);
    opened->Init();
    opened->SetFoveated(true);
    core->SetProject(opened);
    project = opened;
    ASSERT_TRUE(opened->OpenProjectFile(second.string().c_str(), false));
    EXPECT_EQ(opened->GetOctree()->GetForceHighRes(), highQuality);
    EXPECT_EQ(opened->GetIsFoveatedEnabled(), !highQuality);
    // (Foveation then follows the display mode the capture's end switches
    // to, as for the projects open at the start.)
    keyFrames->SetIsCapturing(false);
    EXPECT_FALSE(opened->GetOctree()->GetForceHighRes());
  }
  ConfigManager::SetBoolVariable("useHighDataQuality", false);
}

// A main project of three frames at 1 Hz and an attached one of five at
// 3 Hz follow the timeline on the longer movie's clock: both indices are
// taken modulo five, and the shorter movie keeps its frame once the index
// passes its own count.
TEST_F(NarrationOverProject, BothProjectsFollowTheTimelineOnTheLongerMoviesClock) {
  auto convert = [&](const std::string& name, int frames) {
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(8), frames, ProjectIO::UINT8, ProjectIO::SingleChannel);
    EXPECT_TRUE(ConversionTest::ConvertInto(dir.Path(), name, DataProvider(reader)));
    return dir.Path() / name;
  };
  const std::filesystem::path three = convert("three", 3), five = convert("five", 5);
  core->SetProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
  project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  ASSERT_TRUE(project->OpenProjectFile(three.string().c_str(), false));
  auto* attached = new VoxelProject(core, true);
  attached->Init();
  core->SetAttachedProject(attached);
  ASSERT_TRUE(attached->OpenProjectFile(five.string().c_str(), false));
  ASSERT_EQ(project->GetFrameCount(), 3);
  ASSERT_EQ(attached->GetFrameCount(), 5);
  project->SetFrameHzIndex(1, false);   // 1 Hz
  attached->SetFrameHzIndex(2, false);  // 3 Hz
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  struct Case {
    int milliseconds;
    int main, other;
  };
  const Case cases[] = {{1500, 1, 4}, {2500, 2, 2}, {4000, 2, 2}, {5200, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    keyFrames->SetTime(c.milliseconds, false);
    EXPECT_EQ(project->GetCurrentFrameId(), c.main);
    EXPECT_EQ(attached->GetCurrentFrameId(), c.other);
  }
  core->SetAttachedProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
  keyFrames->SetTime(0, false);
}

// The user's key frames as the idle timeline draws them: a white camera
// glyph with its number at each key frame's head, the red one at the
// current time, and the rotation handle with its "Pivot Point" label, seen
// from the desktop camera in an off-screen picture.
TEST_F(NarrationOverProject, TheCameraGlyphsAndTheRotationHandleMatchTheirPicture) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  StateSync::WorldState* shared = core->GetWorldState();
  const ITransformation& t = *project->GetTransformation();
  SB::Camera* camera = core->GetCamera();
  camera->SetPosition(glm::vec3(0.0f, -1.5f, 1.5f));
  camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
  shared->SetRecordValue(Offset::RotationPoint,
                         t.TransformPositionToObjectSpace(glm::vec3(0.0f, -0.9f, 1.35f)));
  shared->SetRecordValue(
      Offset::RotationDirection,
      glm::vec3(glm::inverse(t.GetCorrectedTransform()) * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)));
  const std::shared_ptr<ITrack> track =
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack);
  // Two heads in front of the camera, looking along +y.
  const glm::mat4 lookY = glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
  for (const auto& [time, x] : {std::pair<int, float>{0, -0.25f}, {2000, 0.25f}}) {
    shared->SetRecordValue(Offset::HeadTransform,
                           glm::translate(glm::mat4(1.0f), glm::vec3(x, -0.8f, 1.55f)) * lookY);
    track->AddKeyFrame(time, 0, true);
  }
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetShowRotationHandle(true);
  keyFrames->SetTime(1000, false);
  std::vector<uint8_t> rgba;
  constexpr int kSize = 256;
  capture->SetReciever(
      std::make_shared<CallbackCaptureReceiver>(glm::ivec2(kSize), false, [&](Raster frame) {
        const auto* rgb = static_cast<const uint8_t*>(frame.GetData());
        for (size_t i = 0; i < size_t(kSize) * kSize; ++i) {
          rgba.insert(rgba.end(), rgb + 3 * i, rgb + 3 * i + 3);
          rgba.push_back(255);
        }
      }));
  // The first frame places the handle at the shared pivot, the second
  // draws it there.
  keyFrames->Update(0.0f);
  core->GetGeometryRenderer()->Clear(false);
  keyFrames->Update(0.0f);
  capture->DoOffScreenRender(app);
  ASSERT_EQ(rgba.size(), size_t(kSize) * kSize * 4);
  const std::filesystem::path raw = dir.Path() / "glyphs.rgba";
  VelmoraTest::WriteFileBytes(raw, std::string(rgba.begin(), rgba.end()));
  const std::filesystem::path here = VelmoraTest::SourceDir() / "tests/Narration";
  std::string command =
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests/GeometryRenderer/compare_reference.py").string() + "' '" +
      raw.string() + "' " + std::to_string(kSize) + " '" +
      (here / "reference/key_frame_glyphs.png").string() + "' '" +
      (std::filesystem::current_path() / "key_frame_glyphs-difference.png").string() + "'";
  // VELMORA_UPDATE_REFERENCES writes the picture as the reference instead.
  if (std::getenv("VELMORA_UPDATE_REFERENCES"))
    command += " --write '" + (here / "reference/key_frame_glyphs.png").string() + "'";
  const auto result = VelmoraTest::RunCommand(command + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  keyFrames->SetShowRotationHandle(false);
  keyFrames->SetAreKeyFramesActive(false);
  keyFrames->ResetUserKeyFrames();
}

}  // namespace
