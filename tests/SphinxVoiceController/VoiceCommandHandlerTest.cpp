// The voice-command handlers in a running application (window and GL context
// under Xvfb): one table of utterances driven through the real manager, each
// row on a project converted here from stacks tifffile and nibabel wrote (8
// bits, one and two 16-bit channels, four frames), checking the state after
// the command and the exact answer on the HUD; then the same render switch
// made by voice and through the render schemes gives the same picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Application/vlApplication.h"
#include "Audio/AudioScene.h"
#include "Audio/SileroVAD.h"
#include "Audio/WaveWriter.h"
#include "Capture/WritePngFile.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/ReaderFactories.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "InteractiveObject/InteractiveCuboidDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "PresenterStudio/Podium.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Label.h"
#include "SphinxVoiceController/VoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

using SB::BasicEvents::GUIAction;
namespace fs = std::filesystem;
using Render = RenderSchemes::Render;

namespace {

// Holds the fixture stacks and the four converted projects. SetUpTestSuite creates it once the
// application runs and TearDownTestSuite deletes it and sets it back to null, so a second suite of
// the same fixture starts with a new directory.
VelmoraTest::TempDir* s_files = nullptr;
// Becomes true only when the four conversions have all succeeded. SetUp asserts it, so a broken
// fixture script or converter shows up as a plain failure in each test and not as a puzzling error
// when a project is opened.
bool s_converted = false;

// The GUI actions published on bits 1 and 2 (the help menu's buttons).
class ActionEcho : public SB::EventListener<GUIAction> {
 public:
  void OnEvent(const GUIAction& e) override { seen.push_back(e.action); }
  // Tests clear this just before the command they examine, because opening or resetting menus may
  // publish actions too and the counts must cover the command alone.
  std::vector<std::string> seen;
};

// Gives null without a project or without render schemes. The rows dereference the result
// directly, which holds because they open a project first. It is asked for again after each
// command, since activating another render changes what is current.
Render* CurrentRender(Core* core) {
  VoxelProject* project = core->GetCurrentProject();
  return project && project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender()
                                                : nullptr;
}

// The result points at the record in the caller's list, so writing through it changes the render.
// Adding to or erasing from that list can invalidate it. A value written this way skips the
// conversion and range check of SetValue: the numbers the rows store, such as -4 or -1 for a
// window, are in the record's own log scale and not in spoken units.
template <typename T>
Render::Slider<T>* Record(std::vector<Render::Slider<T>>& list, const char* name) {
  return Render::FindParameter(list, name);
}

// Read in binary and in one piece, so that comparing two results shows any changed byte. A file
// that cannot be opened gives an empty string.
std::string ConfigText() {
  const fs::path file =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored value of a boolean setting as config.xml on disk has it.
std::string ConfigOnDisk(const std::string& key) {
  // The key is searched with its quotes, so a name that merely begins with the key does not match.
  // The value is then the text between the next value=" and the closing quote; the 7 is the length
  // of value=" itself. With "showLabels" value="False" the result is False. The two bracketed
  // results can never equal True or False, so a comparison with either one fails and prints the
  // reason.
  const std::string text = ConfigText();
  const size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return "<absent>";
  const size_t value = text.find("value=\"", at);
  if (value == std::string::npos) return "<no value>";
  const size_t end = text.find('"', value + 7);
  return text.substr(value + 7, end - value - 7);
}

// The application is started once per suite because that is slow; the project, the session, the
// menus and the key frames are put back around each test instead. Settings in ConfigManager are
// not put back, so a test that depends on one must set it first.
class VoiceHandlers : public ::testing::Test {
 protected:
  // SpokenCommands inherits this, so it runs once for each of the two suites, with
  // TearDownTestSuite in between. Each early return leaves the conversion flag unset: SetUp then
  // skips when there is no display and fails when the fixtures could not be made.
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    MenuStateMachine* menus = MenuTestRig::Menus();
    // Registered before any test runs, because the help test pushes MENU_HELP and the state
    // machine then builds the page with this factory.
    menus->SetStateFactory(IState::MENU_HELP,
                           [](MenuStateMachine* m) { return new TestPage<6>(m); });
    MenuTestRig::WriteDocument("MenuTestPage.xml", kTestPageDocument);
    s_files = new VelmoraTest::TempDir();
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/MenuStates/volume_menu_fixtures.py").string();
    const fs::path stacks = s_files->Path() / "stacks";
    // The error stream is joined to the output so that a Python traceback ends up in the message
    // printed below.
    const auto made =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" + stacks.string() + "' 2>&1");
    if (made.status != 0) {
      std::fprintf(stderr, "fixtures: %s\n", made.output.c_str());
      return;
    }
    const auto convert = [](const std::string& name, DataProvider input) {
      return ConversionTest::ConvertInto(s_files->Path(), name, std::move(input));
    };
    // The first argument of each conversion is the name Open takes later. The chain stops at the
    // first failure, so the later projects are then not converted at all.
    s_converted = convert("eight", OpenTIFF((stacks / "plateaus.tif").string())) &&
                  convert("two", OpenTIFF((stacks / "two.tif").string())) &&
                  convert("one", OpenTIFF((stacks / "one.tif").string())) &&
                  convert("movie", OpenNIFTI((stacks / "movie.nii").string()));
  }
  static void TearDownTestSuite() {
    // Nothing is printed when no command was timed, for example when the tests were skipped. The
    // maximum is kept across suites, so the second suite may print a command from the first.
    if (s_slowest > 0)
      std::printf("slowest voice command: %.2f ms for \"%s\"\n", s_slowest, s_slowestText.c_str());
    MenuTestRig::Stop();
    // Deleted after the application has stopped, because the projects it opens are read from this
    // directory.
    delete s_files;
    s_files = nullptr;
  }

  void SetUp() override {
    // The display is checked before the conversion flag. Without a display the conversions never
    // ran, so the other order would report failures where a skip is meant.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(s_converted);
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    manager = core->GetVoiceCommandManager();
    ASSERT_NE(manager, nullptr);
    // The session goes offline before the project is dropped, in the same order as in Open and
    // TearDown. A row that ended in a connected or paused session therefore does not lend that
    // state to the closing of its project or to the next test.
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test, and then there is no core to put
    // back.
    if (!MenuTestRig::IsRunning()) return;
    // The label test installs a callback that refers to a counter on its own stack. It has to go
    // before anything later changes a setting.
    ConfigManager::SetVariableChangedCallback({});
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    core->GetKeyFrameManager()->SetAreKeyFramesActive(false);
    // Takes back the time of 2400 that the cut plane row sets, so a later key frame does not land
    // there.
    core->GetKeyFrameManager()->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, {-1, -1});
    MenuTestRig::ResetMenus();
    core->SetProject(nullptr);
  }

  // Opens a converted project as the current one ("" closes it).
  VoxelProject* Open(const std::string& name) {
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    // The old project is closed before the new one is made, so a row never sees two projects at
    // once, even when it opens the same name as the row before.
    core->SetProject(nullptr);
    if (name.empty()) return nullptr;
    // The core takes this raw pointer through SetProject, and no test deletes it. The project is
    // made current before its file is opened. Opening is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto* project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    EXPECT_TRUE(project->OpenProjectFile((s_files->Path() / name).string().c_str(), false, true))
        << name;
    project->LoadFirstFrame();
    // One frame is run so that a command meets a project that has been through an update, not one
    // that was only just loaded.
    MenuTestRig::Step();
    return project;
  }

  std::string HudText() const {
    // A widget that is absent or is not a Label gives a null cast. The text returned then matches
    // no expected answer, so the row fails with a readable message and does not crash.
    auto* label = dynamic_cast<Label*>(core->GetHUD()->FindWidget("HudText"));
    std::string text = label ? label->GetText() : std::string("<no HudText>");
    // The answer is word-wrapped for the HUD; the table compares the words.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  // The utterance through the manager, as the voice-control tool hands it.
  void Say(const std::string& text) {
    // A dash is put on the HUD first. A command that answers nothing leaves it there, which is how
    // a row tells silence from the answer of the row before. This happens ahead of the clock, so
    // it is not part of the measured time.
    VoiceCmd::ShowVoiceMessage(core, "-");
    const auto start = std::chrono::steady_clock::now();
    // The handlers run inside this call: the tests read the HUD and the settings directly after
    // Say, with no frame in between. The time measured is therefore that of recognising and
    // carrying out the command.
    manager->ProcessCommand(core->GetEventManager(), text);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > s_slowest) {
      s_slowest = ms;
      s_slowestText = text;
    }
  }

  // These three are borrowed from the rig and fetched again in each SetUp; the fixture does not
  // own them.
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VoiceCmd::VoiceCommandManager* manager = nullptr;
  static double s_slowest;
  static std::string s_slowestText;
};

double VoiceHandlers::s_slowest = 0.0;
std::string VoiceHandlers::s_slowestText;

// One row: the project it runs on ("" for none), what it sets up, the
// utterance, the exact HUD answer ("-" when the command answers nothing) and
// what it checks afterwards.
struct VoiceRow {
  const char* what;
  const char* project;
  // Runs after the project has been opened, so it may use the current project, and before the
  // utterance. An ASSERT in it leaves only the function itself; RunRows looks for the fatal
  // failure and ends the table.
  std::function<void(Core*)> before;
  const char* utterance;
  const char* hud;
  std::function<void(Core*)> after;
};

// The whole volume off screen, the camera placed as `velmora render` places
// it (looking along -z, the volume filling the frame with a tenth to spare),
// drawn every frame until no brick is missing.
Raster Picture(VoxelProject* project, const glm::ivec2& size) {
  vlApplication* app = MenuTestRig::App();
  Core* core = MenuTestRig::GetCore();
  // Without a VolumePlacement, a camera or the application an empty raster comes back, which the
  // caller must test with Valid() before comparing.
  const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
  if (!app || !placement || !core->GetCamera()) return Raster();
  SB::Camera& camera = *core->GetCamera();
  const float fov = 40.0f;
  Raster drawn;
  // The limit keeps a volume that never finishes loading from hanging the test. The step in each
  // round gives the loading a chance to go on, and the camera is computed again each time so that
  // the picture follows any change the step made to the placement.
  for (int frame = 0; frame < 2000; ++frame) {
    MenuTestRig::Step();
    float b[6];
    placement->GetImageBox(b);
    const glm::vec3 lo(b[0], b[1], b[2]), hi(b[3], b[4], b[5]);
    const glm::vec3 extent = hi - lo, centre = 0.5f * (lo + hi);
    // Half the larger side plus a tenth has to fit into half the view angle of 20 degrees. For a
    // box of 1 x 1 x 0.5, fit is 0.55 and 0.55 / tan(20°) is about 1.51. The half depth of 0.25 is
    // added because the distance counts from the front face, so the eye is about 1.76 from the
    // centre.
    const float fit = 0.5f * std::max(extent.y, extent.x) * 1.1f;
    const glm::vec3 eye =
        centre + glm::vec3(0.0f, 0.0f, 0.5f * extent.z + fit / std::tan(glm::radians(fov) * 0.5f));
    const glm::mat4 model = placement->GetModelMatrix();
    // The eye is a point and takes the translation of the model matrix (w = 1). The two directions
    // must not (w = 0), and they are normalised because the matrix may scale.
    glm::vec3 position(model * glm::vec4(eye, 1.0f));
    glm::vec3 direction = glm::normalize(glm::vec3(model * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    app->SetCameraTransformation(position, direction);
    camera.SetPosition(position);
    camera.SetDirection(direction);
    camera.SetUp(glm::normalize(glm::vec3(model * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f))));
    camera.Update();
    drawn = app->OffScreenRender(size, false, fov, false);
    OctreeDriver* octree = project->GetOctree();
    // The two counters together mean that no brick is wanting and none arrived in this update, so
    // the raster just drawn is complete. They could also be zero before the first requests are
    // made, so the first four frames are never accepted and the earliest result is the fifth
    // drawing.
    if (frame > 3 && octree && octree->GetCountOfMissingBlock() == 0 &&
        octree->GetUploadedThisUpdate() == 0)
      return drawn;
  }
  // A failure that does not stop the test: the last picture is still returned and can be saved and
  // compared.
  ADD_FAILURE() << "the bricks never settled";
  return drawn;
}

// The share of RGB bytes that differ by more than `by`.
double DifferentShare(const Raster& a, const Raster& b, int by) {
  // Rasters that cannot be compared count as wholly different. That makes a check for equality
  // fail, but a check for difference would pass, so callers need to test Valid() before the second
  // kind.
  if (!a.Valid() || !b.Valid() || a.GetSize() != b.GetSize()) return 1.0;
  size_t differ = 0, total = 0;
  for (int y = 0; y < a.GetSize().y; ++y) {
    const uint8_t* ra = a.GetScanLinePtr(y);
    const uint8_t* rb = b.GetScanLinePtr(y);
    // Three bytes are compared per pixel. The bytes become int before the subtraction, so a
    // negative difference is kept and abs works. With `by` at 2, the pair 10 and 13 counts and the
    // pair 10 and 12 does not.
    for (int x = 0; x < a.GetSize().x * 3; ++x, ++total) differ += std::abs(ra[x] - rb[x]) > by;
  }
  return total ? static_cast<double>(differ) / static_cast<double>(total) : 1.0;
}

void SavePicture(const Raster& picture, const std::string& name) {
  // For looking at the pictures by hand: nothing is written unless the variable names a folder,
  // and an empty value counts as unset.
  const char* folder = std::getenv("VELMORA_VOICE_PICTURES");
  if (folder && *folder)
    WritePngFile(picture, (fs::path(folder) / name).string(), SB::Location::WorkingDir, false);
}

// What the engine's speech runner (the real module over the build's command
// grammar) hears when espeak-ng says the phrase into the microphone chunks
// the audio scene collects.
std::string Heard(const std::string& phrase) {
  VelmoraTest::TempDir dir;
  const fs::path file = dir.Path() / "said.wav";
  const std::string command =
      "espeak-ng -v en-us -s 140 -w '" + file.string() + "' '" + phrase + "'";
  // The failure is recorded and an empty text returned, because the function has a result and
  // cannot use ASSERT. The caller's comparison with the expected words then ends its test.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return {};
  }
  std::vector<int16_t> said;
  int rate = 0;
  std::string error;
  if (!PocketSphinxEngine::ReadWave(file.string(), said, rate, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  WaveWriter writer;
  writer.ClearBuffers();
  writer.StartRecording();
  writer.SetFilePath(L"whisperInput/voiceCommand", SB::Location::LocalAppData);
  // The number of file samples per captured sample. If the file had half the writer's rate the
  // step would be 0.5, and the loop below would read at 0, 0.5, 1, 1.5 and so on, blending
  // neighbours at the half positions: 100 and 200 give 150.
  const double step = double(rate) / writer.GetSampleRate();
  // A quarter of a second of silence goes before the speech, and the resize after the loop adds
  // the same behind it, so the first and last sounds do not touch the edge of the recording.
  std::vector<int16_t> captured(writer.GetSampleRate() / 4, 0);
  // Stopping while one more sample exists keeps said[k + 1] inside the vector. Three samples at a
  // step of 0.5 give four results, and an empty or one-sample file gives none.
  for (double at = 0; at + 1 < said.size(); at += step) {
    const size_t k = static_cast<size_t>(at);
    const double f = at - double(k);
    captured.push_back(static_cast<int16_t>(said[k] * (1 - f) + said[k + 1] * f));
  }
  captured.resize(captured.size() + writer.GetSampleRate() / 4, 0);
  for (size_t at = 0; at < captured.size(); at += kCaptureChunkSamples) {
    // Starts as zeros, so the last chunk, which may be only partly filled, ends in silence. The
    // writer is told the full chunk size each time.
    AudioScene::AudioBuffer chunk{};
    for (int i = 0; i < kCaptureChunkSamples && at + i < captured.size(); ++i)
      chunk.samples[i] = captured[at + i];
    writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
  }
  auto runner = std::make_shared<WhisperRunner>(&writer);
  runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (runner->IsLoading() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If loading is still going on after three minutes the text is empty, and the caller fails on
  // the comparison instead of waiting on. The name passed is the last part of the path the writer
  // was given above.
  std::string text = runner->IsLoading() ? std::string() : runner->Transcribe("voiceCommand", true);
  // The runner was given a pointer to the writer, which is a local here. It is stopped and the
  // background tasks are awaited before the function returns and the writer goes.
  runner->Stop();
  TaskManager::GetInstance()->WaitForAll();
  return text;
}

// Fills the slots of rows that set up or check nothing. RunRows calls both functions without
// looking, and calling an empty std::function would throw.
void Nothing(Core*) {}

// Rows run in this order on one running application, each on a newly opened project. The setup
// mostly puts the feature in the opposite state, so a command that did nothing is caught by the
// check afterwards and not only by its answer.
std::vector<VoiceRow> ProjectRows() {
  return {
      {"an Already answer for key frames already shown", "eight",
       [](Core* c) { c->GetKeyFrameManager()->SetAreKeyFramesActive(true); }, "show key frames",
       "Already showing key frames",
       [](Core* c) { EXPECT_TRUE(c->GetKeyFrameManager()->GetAreKeyFramesActive()); }},
      {"toggle never answers Already", "eight",
       [](Core* c) { c->GetKeyFrameManager()->SetAreKeyFramesActive(true); }, "toggle key frames",
       "Key frames turned off",
       [](Core* c) { EXPECT_FALSE(c->GetKeyFrameManager()->GetAreKeyFramesActive()); }},
      {"toggle counting points", "eight",
       [](Core* c) { c->GetCurrentProject()->GetCountingPointManager()->SetShowCount(false); },
       "toggle counting points", "Counting Points turned on",
       [](Core* c) {
         EXPECT_TRUE(c->GetCurrentProject()->GetCountingPointManager()->GetShowCount());
       }},
      {"toggle surfaces at 0.3 turns them off", "eight",
       [](Core* c) {
         // A value between 0 and 1 shows which side a toggle takes: partly visible surfaces count
         // as on, so they go to 0 and not up to 1. Both menu flags are cleared as well, so finding
         // them set afterwards shows that the command set them.
         c->GetCurrentProject()->GetMeshManager()->SetSurfaceGlobalOpacity(0.3f);
         c->GetCurrentProject()->GetMeshManager()->SetAreMenusDirty({false, false});
       },
       "toggle surfaces", "Surfaces turned off",
       [](Core* c) {
         EXPECT_EQ(c->GetCurrentProject()->GetMeshManager()->GetSurfaceGlobalOpacity(), 0.0f);
         EXPECT_EQ(c->GetCurrentProject()->GetMeshManager()->GetAreMenusDirty(),
                   std::make_pair(true, true))
             << "the surface menus show the change";
       }},
      {"show surfaces when shown sets them again", "eight",
       [](Core* c) { c->GetCurrentProject()->GetMeshManager()->SetSurfaceGlobalOpacity(1.0f); },
       "show surfaces", "Surfaces turned on",
       [](Core* c) {
         // Showing surfaces that are already opaque gives the ordinary confirmation. Key frames in
         // the same situation answer with an Already text, as the first row of this table has it.
         EXPECT_EQ(c->GetCurrentProject()->GetMeshManager()->GetSurfaceGlobalOpacity(), 1.0f);
       }},
      {"tracks on one frame", "eight", Nothing, "show tracks",
       "Tracks are not enabled for non-timeseries projects", Nothing},
      {"tracks without a project: the open-a-project text first", "", Nothing, "show tracks",
       "Open a project to change a project feature", Nothing},
      {"tracks in a time series", "movie",
       [](Core* c) { c->GetCurrentProject()->GetLineageTrackingManager()->SetShowPoints(false); },
       "show tracks", "Tracks turned on",
       [](Core* c) {
         EXPECT_TRUE(c->GetCurrentProject()->GetLineageTrackingManager()->GetShowPoints());
       }},
      {"traces alone gives the hint", "eight", Nothing, "traces",
       "I didn't catch that. Try to say: \"Show traces\"", Nothing},
      {"hide the traces", "eight",
       [](Core* c) { c->GetCurrentProject()->GetSWCManager()->SetShowSWC(true); },
       "hide the traces", "Traces turned off",
       [](Core* c) { EXPECT_FALSE(c->GetCurrentProject()->GetSWCManager()->GetShowSWC()); }},
      {"reset the cut planes with key frames active records a key frame", "eight",
       [](Core* c) {
         // Key frames must be active and have a current time for the reset to record anything. The
         // time of 2400 is the one the check below looks up in the world state track.
         c->GetKeyFrameManager()->SetAreKeyFramesActive(true);
         c->GetKeyFrameManager()->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, {2400, 300});
         c->GetCurrentProject()->GetCutPlaneManager()->SetAreMenusDirty({false, false});
         c->GetCurrentProject()->SetHasOnScreenCutPlaneConfig(true);
       },
       "reset the cut planes", "Cutplanes reset",
       [](Core* c) {
         std::shared_ptr<ITrack> track =
             c->GetKeyFrameManager()->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack);
         ASSERT_NE(track, nullptr);
         // The times are looked up in a collection keyed by time, so the count is 1 when the reset
         // recorded its frame and 0 otherwise.
         EXPECT_EQ(track->GetKeyFrameTimes().count(2400), 1u) << "a key frame at that time";
         EXPECT_EQ(c->GetCurrentProject()->GetCutPlaneManager()->GetAreMenusDirty(),
                   std::make_pair(true, true));
       }},
      {"close the project without one", "", Nothing, "close the project",
       "Open a project to close a project", Nothing},
  };
}

// Most of these commands change a stored setting or the room, which outlive a project and
// therefore a row. Each row that depends on such a value sets it itself, so the table does not
// rely on what the rows before it left behind.
std::vector<VoiceRow> GeneralRows() {
  return {
      {"enable demo mode when on", "",
       [](Core*) { ConfigManager::SetBoolVariable("demoMode", true); }, "enable demo mode",
       "Demo Mode already enabled", Nothing},
      {"labels alone gives the hint", "", Nothing, "labels",
       "I didn't catch that. Try to say: \"Turn off labels\"", Nothing},
      {"toggle shiny surfaces always saves and confirms", "",
       [](Core*) { ConfigManager::SetBoolVariable("shinySurfaces", false); },
       "toggle shiny surfaces", "Shiny Surfaces turned on",
       [](Core*) { EXPECT_EQ(ConfigOnDisk("shinySurfaces"), "True"); }},
      {"show the trace cuts", "eight",
       [](Core* c) {
         ConfigManager::SetBoolVariable("cutSWC", false);
         c->GetCurrentProject()->GetCutPlaneManager()->SetAreMenusDirty({false, false});
       },
       "show the trace cuts", "Trace Cuts turned on",
       [](Core* c) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("cutSWC"));
         EXPECT_EQ(c->GetCurrentProject()->GetCutPlaneManager()->GetAreMenusDirty(),
                   std::make_pair(true, true));
       }},
      {"hide the surface cuts", "", [](Core*) { ConfigManager::SetBoolVariable("cutMesh", true); },
       "hide the surface cuts", "Mesh cuts turned off",
       [](Core*) { EXPECT_FALSE(ConfigManager::GetBoolVariable("cutMesh")); }},
      {"voxel interpolation already on", "",
       [](Core*) { ConfigManager::SetBoolVariable("interpolateVoxels", true); },
       "turn on voxel interpolation", "Voxel Interpolation already enabled", Nothing},
      {"colour-blind mode on two channels", "two",
       [](Core*) { ConfigManager::SetBoolVariable("useColorBlindMode", false); },
       "use the color blind mode", "-",
       [](Core* c) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
         VoxelProject* p = c->GetCurrentProject();
         // The four ids are all replaced, although the project has only two channels.
         EXPECT_EQ(std::vector<int>({p->GetColorIdForChannel(0), p->GetColorIdForChannel(1),
                                     p->GetColorIdForChannel(2), p->GetColorIdForChannel(3)}),
                   std::vector<int>({6, 2, 4, 5}));
       }},
      {"colour-blind mode on one channel changes only the setting", "eight",
       [](Core* c) {
         ConfigManager::SetBoolVariable("useColorBlindMode", false);
         // Channel 1 is given a known colour before the command, so the check can tell that the
         // command left it alone. Only the setting changes on a project with one channel.
         c->GetCurrentProject()->SetColorIdForChannel(0, VoxelProject::RED);
       },
       "use the color blind mode", "-",
       [](Core* c) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
         EXPECT_EQ(c->GetCurrentProject()->GetColorIdForChannel(0), VoxelProject::RED);
       }},
      {"hide the room in a session reads the world state", "",
       [](Core* c) {
         // The room itself is shown while the world state says it is off. In a connected session
         // the command goes by the world state, so it answers that the room is already hidden and
         // leaves the visible room as it is.
         c->GetRoom()->SetRoomVisibleState(true);
         c->GetWorldState()->SetRecordValue(StateSync::RecordOffset::IsRoomOn, false);
         c->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
       },
       "hide the room", "Already hiding room",
       [](Core* c) { EXPECT_TRUE(c->GetRoom()->GetRoomVisibilityState()) << "nothing changed"; }},
      {"hide the room alone", "", [](Core* c) { c->GetRoom()->SetRoomVisibleState(true); },
       "hide the room", "-", [](Core* c) { EXPECT_FALSE(c->GetRoom()->GetRoomVisibilityState()); }},
      {"toggle podium answers nothing", "", [](Core* c) { c->GetPodium()->SetVisible(false); },
       "toggle podium", "-", [](Core* c) { EXPECT_TRUE(c->GetPodium()->GetVisible()); }},
      {"show the podium when shown", "", [](Core* c) { c->GetPodium()->SetVisible(true); },
       "show the podium", "Podium already enabled", Nothing},
      {"confetti answers nothing", "", Nothing, "celebrate", "-",
       [](Core* c) { EXPECT_GE(c->GetConfettiManager()->GetBurstCount(), 1u); }},
      {"the scale bar joins the scene", "eight",
       [](Core*) { ConfigManager::SetBoolVariable("scaleBar", false); }, "show the 3d scale bar",
       "3D Scale Bar turned on",
       [](Core* c) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
         auto bar = c->GetCurrentProject()->GetMeasuringToolManager()->GetScaleBar();
         ASSERT_NE(bar, nullptr);
         // Removing the bar serves as the test for its presence: the call reports true only if the
         // object was in that scene. It also takes the bar out again.
         EXPECT_TRUE(c->GetObjectScene()->RemoveObject(bar, "Default"))
             << "the bar is in the scene";
       }},
      {"in a session the scale bar is saved and confirmed but not added", "eight",
       [](Core* c) {
         // The project opened with the bar in the scene (the setting was on).
         c->GetObjectScene()->RemoveObject(
             c->GetCurrentProject()->GetMeasuringToolManager()->GetScaleBar(), "Default");
         // Switched off after the bar has been removed, so the command has a setting to change.
         // The session is connected last, which leaves it as the one difference from the row
         // above.
         ConfigManager::SetBoolVariable("scaleBar", false);
         c->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
       },
       "show the 3d scale bar", "3D Scale Bar turned on",
       [](Core* c) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
         auto bar = c->GetCurrentProject()->GetMeasuringToolManager()->GetScaleBar();
         // A project without a bar passes, since there is nothing that could be in the scene. With
         // a bar, a failed removal shows that it was not added.
         if (bar) EXPECT_FALSE(c->GetObjectScene()->RemoveObject(bar, "Default"));
       }},
      {"reset the room", "eight", Nothing, "reset the room", "Room reset", Nothing},
  };
}

// Steps are percentages of a record's whole stored range, while set commands take the number in
// the units a user sees. Several rows start from a chosen stored value so that the result can be
// worked out exactly. The records belong to the opened project, so changes to them, even added or
// erased records, do not reach the next row.
std::vector<VoiceRow> SliderRows() {
  return {
      {"a channel window set on 8 bits", "eight", Nothing,
       "set the channel 3 maximum window to 200", "Channel 3 Maximum Window set to 200",
       [](Core* c) {
         // Reads the value in linear units, not the stored log value, so it can be compared with
         // grey levels: 200 of 255 is about 0.784. Channels are spoken from 1 and stored from 0,
         // which makes channel 3 component 2.
         glm::vec4 high(0.0f);
         ASSERT_TRUE(GetEffectiveSliderValue(*CurrentRender(c), "RGBA Window High", high));
         EXPECT_NEAR(high[2], 200.0f / 255.0f, 1e-4f);
       }},
      {"12.5 percent steps 12 % and says 12.5 %", "eight",
       [](Core* c) { Record(CurrentRender(c)->GetFloatVect(), "Contrast")->value = 0.0f; },
       "increase the contrast by 12.5 percent", "Contrast increased by 12.5%",
       [](Core* c) {
         // The fraction is dropped for the step but kept in the answer. The range is 4 wide, so
         // the step is 0.12 * 4 = 0.48; a full 12.5 percent would give 0.5 and fail the tolerance.
         EXPECT_NEAR(Record(CurrentRender(c)->GetFloatVect(), "Contrast")->value, 0.12f * 4.0f,
                     1e-5f);
       }},
      {"150 percent is refused", "eight",
       [](Core* c) {
         Record(CurrentRender(c)->GetVect2(), "Window")->value = {-4.0f, -1.0f};
       },
       "increase the maximum window by 150 percent", "Invalid Value: 150%",
       [](Core* c) {
         EXPECT_EQ(Record(CurrentRender(c)->GetVect2(), "Window")->value, glm::vec2(-4.0f, -1.0f));
       }},
      {"a percentage too large for 32 bits is refused", "eight",
       [](Core* c) {
         // The number is above 2147483647, the largest a signed 32-bit integer holds. Refusing it
         // must leave the window as it was, and the answer repeats the digits as they were spoken.
         Record(CurrentRender(c)->GetVect2(), "Window")->value = {-4.0f, -1.0f};
       },
       "increase the maximum window by 99999999999 percent", "Invalid Value: 99999999999%",
       [](Core* c) {
         EXPECT_EQ(Record(CurrentRender(c)->GetVect2(), "Window")->value, glm::vec2(-4.0f, -1.0f));
       }},
      {"0 percent is refused", "eight", Nothing, "decrease the brightness by 0 percent",
       "Invalid Value: 0%", Nothing},
      {"the window without a bound word gives the hint", "eight", Nothing,
       "increase the window by 150 percent",
       "I didn't catch that. Try to say: \"Increase the lower window\"", Nothing},
      {"raising the minimum threshold past the upper bound swaps the two", "eight",
       [](Core* c) {
         // Forty percent of the range of 4 is 1.6, so the lower bound goes from -3.5 to -1.9 and
         // passes the upper one at -3. The two are then exchanged, which gives (-3, -1.9) and
         // keeps the pair in order.
         Record(CurrentRender(c)->GetVect2(), "Threshold")->value = {-3.5f, -3.0f};
       },
       "increase the minimum threshold by 40 percent", "Minimum Threshold increased by 40%",
       [](Core* c) {
         const glm::vec2 v = Record(CurrentRender(c)->GetVect2(), "Threshold")->value;
         EXPECT_FLOAT_EQ(v.x, -3.0f);
         EXPECT_NEAR(v.y, -3.5f + 0.4f * 4.0f, 1e-5f);
       }},
      {"the global window stays within -4 and 0 and still reports the step", "eight",
       [](Core* c) {
         // The upper bound is already at its limit. A step of 5 percent would add 0.2 and is cut
         // off at 0, yet the answer still names the 5 percent.
         Record(CurrentRender(c)->GetVect2(), "Window")->value = {-4.0f, 0.0f};
       },
       "increase the maximum window", "Maximum Window increased by 5%",
       [](Core* c) {
         EXPECT_EQ(Record(CurrentRender(c)->GetVect2(), "Window")->value, glm::vec2(-4.0f, 0.0f));
       }},
      {"setting the quality passes max + min - value", "eight",
       [](Core* c) {
         // The scheme of this project has no Quality record, as a row further down shows, so one
         // is added here. The stored scale runs against the spoken one: a spoken 2 is stored as 4
         // + 0.5 - 2 = 2.5.
         Render::Slider<float> quality;
         quality.name = "Quality";
         quality.uniform = "u_quality";
         quality.value = 1.0f;
         quality.min = 0.5f;
         quality.max = 4.0f;
         CurrentRender(c)->GetFloatVect().push_back(quality);
       },
       "set the quality to 2", "Quality set to 2",
       [](Core* c) {
         EXPECT_FLOAT_EQ(Record(CurrentRender(c)->GetFloatVect(), "Quality")->value, 2.5f);
       }},
      {"raising the quality lowers the stored value", "eight",
       [](Core* c) {
         Render::Slider<float> quality;
         quality.name = "Quality";
         quality.value = 2.0f;
         quality.min = 0.0f;
         quality.max = 4.0f;
         CurrentRender(c)->GetFloatVect().push_back(quality);
       },
       "increase the quality", "Quality increased by 5%",
       [](Core* c) {
         // Better quality means a smaller stored value, so the step is subtracted: 5 percent of
         // the range of 4 is 0.2, and 2.0 becomes 1.8.
         EXPECT_FLOAT_EQ(Record(CurrentRender(c)->GetFloatVect(), "Quality")->value, 1.8f);
       }},
      {"a render without a quality record", "eight", Nothing, "set the quality to 2",
       "Quality is not available for this render", Nothing},
      {"automatic window runs the automatic window", "eight",
       [](Core* c) {
         // Set to zero first, so that the 0.3 found afterwards can only come from the command.
         c->GetCurrentProject()->GetOctree()->SetAutoWindowSaturatedPercentage({0, 0});
       },
       "automatic window", "Auto Window",
       [](Core* c) {
         EXPECT_EQ(c->GetCurrentProject()->GetOctree()->GetAutoWindowSaturatedPercentage(),
                   glm::vec2(0.3f, 0.0f));
       }},
      {"stepping opacity without an Opacity record", "eight", Nothing, "increase the opacity",
       "Opacity is inactive", Nothing},
      {"channel opacity does nothing and says nothing", "eight", Nothing,
       "set the channel 2 opacity to 1", "-", Nothing},
      {"a channel brightness step", "two",
       [](Core* c) { Record(CurrentRender(c)->GetVect3(), "Brightness")->value = glm::vec3(0.0f); },
       "decrease the channel 2 brightness by 10 percent", "Channel 2 Brightness decreased by 10%",
       [](Core* c) {
         // Ten percent of the brightness range of 10 is 1, taken off component 1 for channel 2.
         // The row starts from zero in each component, which makes the expected value -1.
         EXPECT_NEAR(Record(CurrentRender(c)->GetVect3(), "Brightness")->value[1], -1.0f, 1e-5f);
       }},
      {"slider commands do not compare the channel with the count", "two",
       [](Core* c) { Record(CurrentRender(c)->GetVect4(), "Contrast")->value = glm::vec4(0.0f); },
       "set the channel 4 contrast to 2", "Channel 4 contrast set to 2",
       [](Core* c) {
         // Component 3 belongs to channel 4, which this project of two channels does not have, and
         // it is written all the same. The record stores the natural logarithm, so a spoken 2
         // becomes about 0.693.
         EXPECT_NEAR(Record(CurrentRender(c)->GetVect4(), "Contrast")->value[3], std::log(2.0f),
                     1e-5f);
       }},
      // Bad input.
      {"an unreadable number gives the hint (no number word)", "eight", Nothing,
       "set the window to banana",
       "I didn't catch that. Try to say: \"Set the lower window to 45\"", Nothing},
      {"a value beyond the brightness range is refused", "eight",
       [](Core* c) { Record(CurrentRender(c)->GetFloatVect(), "Brightness")->value = 0.5f; },
       "set the brightness to 99999999999", "Invalid Brightness Value",
       [](Core* c) {
         EXPECT_FLOAT_EQ(Record(CurrentRender(c)->GetFloatVect(), "Brightness")->value, 0.5f);
       }},
      {"minus zero is no number", "eight", Nothing, "set the brightness to -0",
       "I didn't catch that. Try to say: \"Set the brightness to 1.5\"", Nothing},
      {"a global value beyond the data range is refused", "eight",
       [](Core* c) {
         Record(CurrentRender(c)->GetVect2(), "Window")->value = {-4.0f, -1.0f};
       },
       "set the maximum window to 300", "Invalid Maximum Window Value. ",
       [](Core* c) {
         EXPECT_EQ(Record(CurrentRender(c)->GetVect2(), "Window")->value, glm::vec2(-4.0f, -1.0f));
       }},
      {"a global window set in grey levels", "eight", Nothing, "set the minimum window to 51",
       "Minimum Window set to 51",
       [](Core* c) {
         // 51 of 255 is 0.2 in linear units. The project has 8 bits, which is also why 300 is
         // refused in the row above.
         glm::vec2 window(0.0f);
         ASSERT_TRUE(GetEffectiveSliderValue(*CurrentRender(c), "Window", window));
         EXPECT_NEAR(window.x, 51.0f / 255.0f, 1e-4f);
       }},
      {"a refused upper bound leaves the lower one as it was", "two",
       [](Core* c) {
         // The low and high bounds are separate records here. Both start with known values in
         // their four components, so a refused number that altered either one on the way would be
         // seen.
         Record(CurrentRender(c)->GetVect4(), "RGBA Window Low")->value = glm::vec4(-3.0f);
         Record(CurrentRender(c)->GetVect4(), "RGBA Window High")->value = glm::vec4(-1.0f);
       },
       "set the channel 1 minimum window to 99999999999", "Invalid Minimum Window Value",
       [](Core* c) {
         EXPECT_EQ(Record(CurrentRender(c)->GetVect4(), "RGBA Window Low")->value,
                   glm::vec4(-3.0f));
         EXPECT_EQ(Record(CurrentRender(c)->GetVect4(), "RGBA Window High")->value,
                   glm::vec4(-1.0f));
       }},
      {"a missing window record", "eight",
       [](Core* c) {
         auto& list = CurrentRender(c)->GetVect2();
         // Takes the Window record out of the list, so the command finds nothing to step. The log
         // is cleared afterwards, which makes the single entry counted below the one the command
         // wrote.
         list.erase(std::remove_if(list.begin(), list.end(),
                                   [](const auto& s) { return s.name == "Window"; }),
                    list.end());
         MenuTestRig::ClearLog();
       },
       "increase the maximum window", "Maximum Window is not available for this render",
       [](Core*) { EXPECT_EQ(MenuTestRig::CountLog("\"Window\""), 1); }},
      {"no project", "", Nothing, "increase the contrast",
       "Open a project to change a visualization setting", Nothing},
  };
}

// Render 1 is the surface render and render 0 holds the projection modes. These rows check that
// switching a mode also switches the render, and that a refused mode changes neither.
std::vector<VoiceRow> ModeRows() {
  return {
      {"maximum projection from the surface render", "eight",
       [](Core* c) {
         // The render is activated before its options are set, because the options are set on
         // whichever render is current. The world state then gets an id of -7, which no check
         // expects, so the value read afterwards must have been written by the command.
         RenderSchemes* schemes = c->GetCurrentProject()->GetRenderSchemes();
         schemes->ActivateRender(1, true);
         schemes->GetCurrentRender()->EnableOption("ROI", true, false);
         schemes->GetCurrentRender()->EnableOption("CUT_PLANE", true, false);
         ASSERT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("ROI"));
         c->GetMultiplayerClient()->SetState(MultiplayerClient::Paused);
         c->GetWorldState()->SetRecordValue<int32_t>(StateSync::RecordOffset::ShaderRenderID, -7);
       },
       "turn on max projection", "Maximum Projection enabled",
       [](Core* c) {
         VoxelProject* p = c->GetCurrentProject();
         RenderSchemes* schemes = p->GetRenderSchemes();
         EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
         Render* r = schemes->GetCurrentRender();
         EXPECT_TRUE(r->IsOptionEnabled("MAXPROJECTION"));
         // The region of interest and the cut planes were switched on in render 1. They have to be
         // carried over to render 0, or a spoken change of mode would drop what the user had cut
         // away.
         EXPECT_TRUE(r->IsOptionEnabled("ROI"));
         EXPECT_TRUE(r->IsOptionEnabled("CUT_PLANE"));
         // The id expected below depends on this: with version-2 presets, render 0 is recorded as
         // 100. The assertion comes first so that a wrong id is not misread as a faulty command.
         ASSERT_TRUE(p->GetSaveV2Preset()) << "a fresh project saves version-2 presets";
         EXPECT_EQ(
             c->GetWorldState()->GetRecordValue<int32_t>(StateSync::RecordOffset::ShaderRenderID),
             100);
         EXPECT_EQ(
             c->GetWorldState()->GetRecordValue<int32_t>(StateSync::RecordOffset::ShaderVariant),
             r->GetActiveVariant());
       }},
      {"absorption already on", "eight",
       [](Core* c) {
         c->GetCurrentProject()->GetRenderSchemes()->ActivateRender(0, true);
         // Absorption goes by the option named EMISSION, so having it on in render 0 is what the
         // command reports as already enabled.
         CurrentRender(c)->EnableOption("EMISSION", true, true);
       },
       "turn on absorption", "Absorption already enabled", Nothing},
      {"depth map on multichannel", "two", Nothing, "turn on depth map",
       "Depth Map is disabled for multichannel datasets",
       [](Core* c) { EXPECT_FALSE(CurrentRender(c)->IsOptionEnabled("ZMAP")); }},
      {"average cannot be turned off", "eight", Nothing, "turn off average",
       "Average is a default setting and it can't be turned off", Nothing},
      {"average on switches to render 0 without emission and maximum projection", "eight",
       [](Core* c) {
         // Average has no option of its own: it is render 0 with neither MAXPROJECTION nor
         // EMISSION. Starting with maximum projection on proves that the command clears it.
         c->GetCurrentProject()->GetRenderSchemes()->ActivateRender(0, true);
         CurrentRender(c)->EnableOption("MAXPROJECTION", true, true);
       },
       "turn on average", "Average enabled",
       [](Core* c) {
         EXPECT_EQ(c->GetCurrentProject()->GetRenderSchemes()->GetCurrentRenderID(), 0);
         EXPECT_FALSE(CurrentRender(c)->IsOptionEnabled("MAXPROJECTION"));
         EXPECT_FALSE(CurrentRender(c)->IsOptionEnabled("EMISSION"));
       }},
      {"gradient map from render 1", "eight",
       [](Core* c) { c->GetCurrentProject()->GetRenderSchemes()->ActivateRender(1, true); },
       "turn on gradient map", "Gradient Map is disabled in Surface Render Mode",
       [](Core* c) {
         // The refusal leaves the surface render active. The row after this one says the same
         // words from the render a fresh project opens with and is refused for another reason, the
         // option the scheme lacks.
         EXPECT_EQ(c->GetCurrentProject()->GetRenderSchemes()->GetCurrentRenderID(), 1);
       }},
      {"an option the scheme lacks is refused, not confirmed", "eight",
       [](Core* c) { MenuTestRig::ClearLog(); }, "turn on gradient map",
       "Gradient Map is not available for this render",
       [](Core*) { EXPECT_EQ(MenuTestRig::CountLog("\"GRAD\""), 1); }},
      {"a mode without a switch word", "eight", Nothing, "surface",
       "I didn't catch that. Try to say: \"Turn on surface\"", Nothing},
      {"channel 3 on two channels", "two", Nothing, "turn on channel 3",
       "This project only has 2 channel", Nothing},
      {"channel one already on", "two", Nothing, "turn on channel one", "Channel 1 already on",
       Nothing},
      {"masks in a time series", "movie", Nothing, "show masks",
       "Masks are not enabled for timeseries projects", Nothing},
      {"mask data", "eight", Nothing, "show the mask layer", "Mask data turned on",
       [](Core* c) {
         EXPECT_TRUE(c->GetCurrentProject()->GetOctree()->GetIsMaskPreviewEnabled());
       }},
      {"mask colors", "eight",
       [](Core* c) {
         c->GetCurrentProject()->GetDVR().lock()->SetShowMaskLayer(false);
         // The session is paused for this row because the check reads what the command wrote to
         // the world state.
         c->GetMultiplayerClient()->SetState(MultiplayerClient::Paused);
       },
       "toggle mask colors", "Mask colors turned on",
       [](Core* c) {
         auto dvr = c->GetCurrentProject()->GetDVR().lock();
         EXPECT_TRUE(dvr->GetShowMaskLayer());
         // The record packs the mask display into bits. Here 4 and 32 are expected to be set,
         // while 8 and 16 follow the masked and unmasked voxel flags of the renderer. With both
         // flags on the value is 60, with both off it is 36.
         EXPECT_EQ(c->GetWorldState()->GetIsShowingMasks(),
                   4 | (dvr->GetShowMaskedVoxels() ? 8 : 0) |
                       (dvr->GetShowUnmaskedVoxels() ? 16 : 0) | 32);
       }},
      {"thresholded masks flip the setting and save", "eight",
       [](Core*) { ConfigManager::SetBoolVariable("showThresholdedMasks", false); },
       "toggle thresholded masks", "Thresholded masks turned on",
       [](Core*) {
         EXPECT_TRUE(ConfigManager::GetBoolVariable("showThresholdedMasks"));
         EXPECT_EQ(ConfigOnDisk("showThresholdedMasks"), "True");
       }},
  };
}

// Open, Say and HudText are protected members of the fixture, so this free function gets them as
// callables made inside the test body. The fixture pointer itself is not needed.
void RunRows(VoiceHandlers* test, const std::vector<VoiceRow>& rows,
             const std::function<VoxelProject*(const std::string&)>& open,
             const std::function<void(const std::string&)>& say,
             const std::function<std::string()>& hud, Core* core) {
  (void)test;
  for (const VoiceRow& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": \"" + row.utterance + "\"");
    open(row.project);
    row.before(core);
    // An ASSERT inside a row's function returns only from that function, so the table has to ask.
    // The question covers the whole test: a fatal failure in the check of one row also ends the
    // table here, at the next row, before its command is spoken.
    if (::testing::Test::HasFatalFailure()) return;
    say(row.utterance);
    // Does not stop the row, so a wrong answer and a wrong state are both reported in one run.
    EXPECT_EQ(hud(), row.hud);
    row.after(core);
  }
}

// A macro because the lambdas must be written inside the body of the test, where `this` gives them
// access to the protected members of the fixture.
#define VOICE_RUN(rows)                                             \
  RunRows(                                                          \
      this, rows, [this](const std::string& n) { return Open(n); }, \
      [this](const std::string& t) { Say(t); }, [this] { return HudText(); }, core)

TEST_F(VoiceHandlers, ProjectCommandsChangeWhatTheyNameAndAnswer) { VOICE_RUN(ProjectRows()); }
TEST_F(VoiceHandlers, GeneralCommandsSwitchSettingsAndTheRoom) { VOICE_RUN(GeneralRows()); }
TEST_F(VoiceHandlers, SliderCommandsStepAndSetWithinRange) { VOICE_RUN(SliderRows()); }
TEST_F(VoiceHandlers, RenderModeChannelAndMaskCommands) { VOICE_RUN(ModeRows()); }

TEST_F(VoiceHandlers, TurningOffLabelsSavesTheSettingAndCallsTheListener) {
  Open("eight");
  ConfigManager::SetBoolVariable("showLabels", true);
  VoxelProject* project = core->GetCurrentProject();
  project->GetLabelManager()->SetAreMenusDirty({false, false});
  int calls = 0;
  // Installed after the setting and the menu flags have been prepared, so the preparation is not
  // counted. It refers to a local counter, and TearDown removes it again.
  ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });
  Say("turn off labels");
  EXPECT_EQ(HudText(), "Label Annotations turned off");
  EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
  // The check above reads the value in memory. This one shows that the command also saved it.
  EXPECT_EQ(ConfigOnDisk("showLabels"), "False") << "config.xml read back from disk";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(project->GetLabelManager()->GetAreMenusDirty(), std::make_pair(true, true));

  // Already in the asked state: the answer, nothing written, no call.
  ConfigManager::SetBoolVariable("demoMode", true);
  // Setting demo mode on the line above may itself have called the listener, so the count starts
  // again here.
  calls = 0;
  const std::string before = ConfigText();
  // The time of the last write is kept besides the text, because saving the same settings again
  // would leave the text equal and only move the time.
  const auto stamp = fs::last_write_time(
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string());
  Say("enable demo mode");
  EXPECT_EQ(HudText(), "Demo Mode already enabled");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ConfigText(), before);
  EXPECT_EQ(fs::last_write_time(
                SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string()),
            stamp);
}

TEST_F(VoiceHandlers, ToggledChannelRemembersItsBrightnessAndThresholds) {
  Open("two");
  Render* render = CurrentRender(core);
  ASSERT_NE(render, nullptr);
  // Component 1 is channel 2. The three values are unusual ones, so that restoring some default in
  // their place would be noticed.
  Record(render->GetVect3(), "Brightness")->value[1] = 0.7f;
  Record(render->GetVect4(), "RGBA Threshold Low")->value[1] = -3.2f;
  Record(render->GetVect4(), "RGBA Threshold High")->value[1] = -0.5f;
  Say("toggle channel 2");
  EXPECT_EQ(HudText(), "Channel 2 turned off");
  // Switching a channel off pushes its stored brightness far down, to -19 on a natural log scale
  // (a factor of about 6e-9), and opens its lower threshold to the end of the range at -4. The
  // user's own values have to be remembered elsewhere for the next step to bring them back.
  EXPECT_FLOAT_EQ(Record(render->GetVect3(), "Brightness")->value[1], -19.0f);
  EXPECT_FLOAT_EQ(Record(render->GetVect4(), "RGBA Threshold Low")->value[1], -4.0f);
  EXPECT_FALSE(render->IsChannelEnabled(1));
  Say("turn on channel 2");
  EXPECT_EQ(HudText(), "Channel 2 turned on");
  EXPECT_FLOAT_EQ(Record(render->GetVect3(), "Brightness")->value[1], 0.7f);
  EXPECT_FLOAT_EQ(Record(render->GetVect4(), "RGBA Threshold Low")->value[1], -3.2f);
  EXPECT_FLOAT_EQ(Record(render->GetVect4(), "RGBA Threshold High")->value[1], -0.5f);
}

TEST_F(VoiceHandlers, CloseWithCancelChangesNothingAndExitCloses) {
  VoxelProject* project = Open("eight");
  Say("close the project");
  EXPECT_EQ(MenuTestRig::Display()->IsViewVisible(7), true) << "the exit prompt is shown";
  GUIAction cancel;
  cancel.action = "promptOption1";
  // Answers the prompt the way its button would, by publishing the action on the prompt's bit. The
  // steps after it give the menus time to take the prompt down.
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(cancel, MenuStateMachine::kPromptBit);
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  EXPECT_EQ(core->GetCurrentProject(), project);
  EXPECT_FALSE(MenuTestRig::Display()->IsViewVisible(7));
  // Exit closes it: the menus go back to the main menu (the viewer page that
  // owns a project opened from the menus releases it as it goes).
  ASSERT_NE(menus->GetFrontState(), nullptr);
  // Makes sure the last check means something: if the main menu were already in front, it would
  // pass without the project being closed. The project pointer is not used after this, because
  // closing releases the project.
  EXPECT_NE(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
  Say("exit the project");
  ASSERT_TRUE(MenuTestRig::Display()->IsViewVisible(7));
  GUIAction exit;
  exit.action = "promptOption2";
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(exit, MenuStateMachine::kPromptBit);
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  ASSERT_NE(menus->GetFrontState(), nullptr);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
}

TEST_F(VoiceHandlers, MenusInFrontFollowAnyCommand) {
  Open("eight");
  // The settings menu in front is rebuilt after a command of another handler.
  menus->PushStateOfKind(IState::MENU_CONFIG);
  auto* config = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
  ASSERT_NE(config, nullptr);
  // The count is compared with exactly one more build, so a command that rebuilt the page twice
  // would fail as well as one that did not rebuild it.
  const int builds = config->GetPageBuilds();
  Say("hide the traces");
  EXPECT_EQ(config->GetPageBuilds(), builds + 1);

  // The volume menu in front re-reads its controls.
  MenuTestRig::ResetMenus();
  menus->PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
  auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
  ASSERT_NE(volume, nullptr);
  // The menu needs a few frames to read its controls and clear its dirty flag. The assertion that
  // follows is what ties the flag to the command spoken next.
  for (int i = 0; i < 2; ++i) MenuTestRig::Step();
  ASSERT_FALSE(volume->IsDirty());
  Say("increase the contrast");
  EXPECT_TRUE(volume->IsDirty());
}

TEST_F(VoiceHandlers, WhatCanISayWithTheHelpMenuInFrontOnlySelectsTheCommandsPage) {
  ActionEcho echo;
  core->GetEventManager()->AddListener<GUIAction>(&echo, 3);
  menus->SetIsMenuOpen(true);
  menus->PushStateOfKind(IState::MENU_HELP);
  MenuTestRig::Display()->SetViewVisible(0, true);
  // Pushing the help menu may have published actions of its own; they are dropped here.
  echo.seen.clear();
  Say("what can i say");
  // "tutorials" is the action that opens the help menu. With that menu in front it must not be
  // sent, while the tab action is sent exactly once. From elsewhere, as tested below, each of the
  // two is sent once.
  EXPECT_EQ(std::count(echo.seen.begin(), echo.seen.end(), "tutorials"), 0);
  EXPECT_EQ(std::count(echo.seen.begin(), echo.seen.end(), "button_commandsTab"), 1);

  // Elsewhere the help menu is opened first.
  MenuTestRig::ResetMenus();
  echo.seen.clear();
  Say("show all commands");
  EXPECT_EQ(std::count(echo.seen.begin(), echo.seen.end(), "tutorials"), 1);
  EXPECT_EQ(std::count(echo.seen.begin(), echo.seen.end(), "button_commandsTab"), 1);
  // The listener is a local object, so it must be taken off the channel before the test ends. The
  // checks above are EXPECTs, which do not return early, so this line is reached.
  core->GetEventManager()->RemoveListener<GUIAction>(&echo);
}

TEST_F(VoiceHandlers, AProjectWhoseRendererHasGoneIsTreatedAsNone) {
  // A project that never built its renderer: no render state to change.
  auto* project = new VoxelProject(core, false);
  core->SetProject(project);
  // Without this condition the three answers below would say nothing about a renderer that is
  // gone. The handlers are expected to answer as they do with no project at all, for render modes
  // and for both mask commands.
  ASSERT_TRUE(project->GetDVR().expired());
  Say("turn on max projection");
  EXPECT_EQ(HudText(), "Open a project to change a visualization setting");
  Say("show the mask layer");
  EXPECT_EQ(HudText(), "Open a project to change a visualization setting");
  Say("toggle mask colors");
  EXPECT_EQ(HudText(), "Open a project to change a visualization setting");
}

TEST_F(VoiceHandlers, EventsTheManagerCannotMakeAreStillHandledSafely) {
  Open("eight");
  Render* render = CurrentRender(core);
  // A copy of the value, not a pointer to the record, so it can be compared after the command.
  const glm::vec2 window = Record(render->GetVect2(), "Window")->value;
  // A number word that is no number (the manager's pattern never gives one).
  VoiceCmd::VoiceCommandEvent event;
  event.command = VoiceCmd::VC_SET_WINDOW_THRESHOLD;
  // Key 0 holds the whole utterance and the other keys its parts, as the manager would fill them.
  // The event goes straight to the channel, which is the only way to bring the handler a word the
  // manager's pattern would not let through.
  event.arguments = {{0, "set the lower window to banana"},
                     {VoiceCmd::ARG_SCOPE, ""},
                     {VoiceCmd::ARG_BOUND, "lower"},
                     {VoiceCmd::ARG_WINDOW_THRESHOLD, "window"},
                     {VoiceCmd::ARG_NUMBER, "banana"}};
  VoiceCmd::ShowVoiceMessage(core, "-");
  core->GetEventManager()->GetChannel<VoiceCmd::VoiceCommandEvent>().Dispatch(
      event, VoiceCmd::kVoiceCommandMask);
  EXPECT_EQ(HudText(), "Invalid Slider Value");
  EXPECT_EQ(Record(render->GetVect2(), "Window")->value, window);
  // A slider word none of the commands has: logged, nothing changes.
  MenuTestRig::ClearLog();
  event.command = VoiceCmd::VC_STEP_SLIDER;
  // The same event object is used again, so the command and the whole set of arguments are
  // replaced. A leftover number or bound would otherwise reach the second handler.
  event.arguments = {{0, "increase the brightnesses"},
                     {VoiceCmd::ARG_DIRECTION, "increase"},
                     {VoiceCmd::ARG_SLIDER, ""}};
  core->GetEventManager()->GetChannel<VoiceCmd::VoiceCommandEvent>().Dispatch(
      event, VoiceCmd::kVoiceCommandMask);
  EXPECT_EQ(MenuTestRig::CountLog("Invalid slider name. We should not be here."), 1);
}

TEST_F(VoiceHandlers, SliderSetValueKeepsEveryComponentInRange) {
  // The setter of the render records, on the scheme's own log-scale records.
  Render::Slider<glm::vec2> window;
  window.logScale = true;
  window.unit = true;
  window.min = {-4.0f, -4.0f};
  window.max = {0.0f, 0.0f};
  window.value = {-4.0f, 0.0f};
  // Input is linear from 0 to 1 and the record stores its log value from -4 to 0. Zero has no
  // logarithm and must come out as the minimum, so (0, 1) is stored as (-4, 0).
  EXPECT_TRUE(window.SetValue({0.0f, 1.0f}));
  EXPECT_NEAR(window.value.x, -4.0f, 1e-5f);
  EXPECT_NEAR(window.value.y, 0.0f, 1e-5f);
  const glm::vec2 kept = window.value;
  // One bad component has to refuse the whole vector: in (0.5, 1.5) the first number is fine but
  // must not be stored either. NaN is listed separately because its comparisons with both bounds
  // are false, so a check for "below the minimum or above the maximum" alone would accept it.
  for (const glm::vec2& bad : {glm::vec2(-0.1f, 0.5f), glm::vec2(0.5f, 1.5f),
                               glm::vec2(0.5f, std::nanf("")), glm::vec2(0.5f, INFINITY)}) {
    EXPECT_FALSE(window.SetValue(bad)) << bad.x << " " << bad.y;
    EXPECT_EQ(window.value, kept);
  }
  Render::Slider<float> plain;
  plain.min = 0.5f;
  plain.max = 4.0f;
  plain.value = 1.0f;
  // Without a log scale the number is stored as given and compared directly with 0.5 and 4.
  EXPECT_TRUE(plain.SetValue(2.5f));
  EXPECT_FLOAT_EQ(plain.value, 2.5f);
  EXPECT_FALSE(plain.SetValue(4.5f));
  EXPECT_FLOAT_EQ(plain.value, 2.5f);
  Render::Slider<float> brightness;
  brightness.logScale = true;
  brightness.min = -5.0f;
  brightness.max = 5.0f;
  // On a log scale the bounds apply to the logarithm: -5 to 5 admits numbers from about 0.0067 to
  // 148. A 2 is stored as 0.693, and a 0, whose logarithm has no lower end, is refused.
  EXPECT_TRUE(brightness.SetValue(2.0f));
  EXPECT_NEAR(brightness.value, std::log(2.0f), 1e-6f);
  EXPECT_FALSE(brightness.SetValue(0.0f)) << "e^-5 is the least a log-scale slider takes";
}

TEST_F(VoiceHandlers, MaximumProjectionByVoiceDrawsWhatTheRenderSchemesDraw) {
  // The bright block over a textured background of the 16-bit stack.
  VoxelProject* project = Open("one");
  // Hidden so that the pictures differ only through the render; shown again once the last picture
  // is taken.
  core->GetRoom()->SetRoomVisibleState(false);
  RenderSchemes* schemes = project->GetRenderSchemes();
  const glm::ivec2 size(128, 128);
  // Through the render schemes: the surface render, then maximum projection.
  schemes->ActivateRender(1, true);
  const Raster surface = Picture(project, size);
  schemes->ActivateRender(0, true);
  schemes->GetCurrentRender()->EnableOption("MAXPROJECTION", true, true);
  ASSERT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("MAXPROJECTION"));
  const Raster mip = Picture(project, size);
  // Spoken, from the surface render: espeak-ng's words through the speech
  // runner and the manager.
  schemes->ActivateRender(1, true);
  const std::string heard = Heard("turn on maximum projection");
  // The words must be exact before they are spoken to the manager, so that a recognition error is
  // reported as such and not as a wrong picture.
  ASSERT_EQ(heard, "turn on maximum projection");
  Say(heard);
  EXPECT_EQ(HudText(), "Maximum Projection enabled");
  const Raster spoken = Picture(project, size);
  core->GetRoom()->SetRoomVisibleState(true);
  SavePicture(surface, "surface.png");
  SavePicture(mip, "mip.png");
  SavePicture(spoken, "spoken.png");
  ASSERT_TRUE(surface.Valid() && mip.Valid() && spoken.Valid());
  // A picture has 128 * 128 * 3 = 49152 bytes. At most 49 of them may differ by more than 2 from
  // the reference, while at least 492 must differ by more than 8 from the surface render. The
  // rasters are known to be valid here, which the second comparison needs.
  EXPECT_LT(DifferentShare(spoken, mip, 2), 0.001) << "the spoken switch draws the same picture";
  EXPECT_GT(DifferentShare(spoken, surface, 8), 0.01) << "and not the surface render's";
}

// ---- Spoken into the microphone ----

// The microphone the tests speak into: samples queued, taken in chunks; one
// more sample is always still arriving, so each queued chunk is taken whole.
class QueuedMicrophone : public Platform::IAudioDevices {
 public:
  std::vector<std::string> InputDeviceNames() override { return {"Microphone"}; }
  std::vector<std::string> OutputDeviceNames() override { return {}; }
  // Accepts only the name listed above, so selecting "Microphone" in SetUp succeeds and an empty
  // or other name does not open anything.
  bool OpenInputDevice(const std::string& name) override { return name == "Microphone"; }
  bool OpenOutputDevice(const std::string&) override { return false; }
  int CapturedSampleCount() override { return static_cast<int>(m_samples.size()) + 1; }
  bool TakeCapturedSamples(int16_t* samples, int count) override {
    // A request for more than is queued is refused and takes nothing. This matters because the
    // count reported above is one higher than what the queue holds.
    if (count > static_cast<int>(m_samples.size())) return false;
    std::copy(m_samples.begin(), m_samples.begin() + count, samples);
    m_samples.erase(m_samples.begin(), m_samples.begin() + count);
    return true;
  }
  // The samples are copied, so the caller may reuse its buffer at once.
  void Queue(const int16_t* samples, size_t count) {
    m_samples.insert(m_samples.end(), samples, samples + count);
  }

 private:
  std::vector<int16_t> m_samples;
};

// A 16-bit WAV file's samples at the capture rate (linear resampling).
std::vector<int16_t> CaptureRateSamples(const fs::path& file) {
  std::vector<int16_t> said;
  int rate = 0;
  std::string error;
  if (!PocketSphinxEngine::ReadWave(file.string(), said, rate, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  // The same resampling as in Heard, but to the capture rate and without silence around it; Speak
  // adds that. A file at twice the capture rate gives a step of 2, so every second sample is taken
  // unchanged. A file that cannot be read gives an empty vector, which the caller asserts against.
  const double step = double(rate) / g_captureSampleRate;
  std::vector<int16_t> out;
  for (double at = 0; at + 1 < said.size(); at += step) {
    const size_t k = static_cast<size_t>(at);
    const double f = at - double(k);
    out.push_back(static_cast<int16_t>(said[k] * (1 - f) + said[k + 1] * f));
  }
  return out;
}

template <class Condition>
bool PumpUntil(Condition condition, int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is asked before the clock, so one that is already true succeeds whatever the
  // time limit. The task manager is updated between the checks because the loading and busy states
  // waited for come from its background work, which a bare sleep would not move along.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    TaskManager::GetInstance()->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Push-to-talk as the running engine has it: the microphone's chunks
// through the audio scene, the engine's voice detector, the voice-control
// component of a tool, the speech runner with the shipped recogniser and
// the command grammar, the manager and the handlers.
class SpokenCommands : public VoiceHandlers {
 protected:
  void SetUp() override {
    VoiceHandlers::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Going on would
    // use a core that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    // The devices are replaced before the audio scene is asked to select one, so the name is
    // looked up in the queued microphone and not in the machine's own hardware.
    Platform::SetAudioDevices(&microphone);
    audio = core->GetAudioScene();
    ASSERT_TRUE(audio->GetDeviceSelector()->SetInputDevice("Microphone"));
    core->SetTorchMode(true);
    auto detector = std::make_unique<SileroVAD>();
    // A plain pointer for the wait, while the unique_ptr still owns the detector. The detector is
    // handed to the audio scene only when it has finished loading.
    SileroVAD* loading = detector.get();
    ASSERT_TRUE(PumpUntil([&] { return !loading->GetIsLoading(); })) << "no voice detector";
    audio->SetVoiceDetector(std::move(detector));
    runner = core->GetWhisperRunner();
    runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
    ASSERT_TRUE(PumpUntil([&] { return !runner->IsLoading(); })) << "no speech model";
    // The recording and detection flags are shared by all voice components, so what an earlier
    // test left must be cleared before a new component is made.
    VoiceControlComponent::ResetSharedState();
    tool = std::make_shared<Tool>(core, "PrimaryTool");
    component = std::make_shared<VoiceControlComponent>(tool.get());
  }
  void TearDown() override {
    // Null means that SetUp stopped before it replaced the devices, so there is nothing to put
    // back.
    if (audio) {
      // Background work may still use the detector and the engine, so it is finished and its
      // results are delivered before either is taken away.
      TaskManager::GetInstance()->WaitForAll();
      TaskManager::GetInstance()->Update();
      audio->SetVoiceDetector(nullptr);
      // The core of the rig runs without torch mode: no speech model.
      runner->SetEngine(nullptr);
      core->SetTorchMode(false);
      VoiceControlComponent::ResetSharedState();
      audio->GetDeviceSelector()->SetInputDevice("");
      // The microphone is a member of this fixture and must be out of use before the fixture is
      // destroyed.
      Platform::SetAudioDevices(nullptr);
    }
    // The component was given a plain pointer to the tool, so it goes first. The base TearDown
    // comes last and closes the project.
    component.reset();
    tool.reset();
    VoiceHandlers::TearDown();
  }

  // Talk button held while the sound goes into the microphone, with a
  // quarter of a second of room around it, one chunk per frame, each
  // detector check finished before the next frame; then released, and the
  // transcription and its command run.
  void Speak(const std::vector<int16_t>& sound) {
    std::vector<int16_t> captured(g_captureSampleRate / 4, 0);
    captured.insert(captured.end(), sound.begin(), sound.end());
    captured.resize(captured.size() + g_captureSampleRate / 4, 0);
    ASSERT_TRUE(component->OnButtonPress(nullptr, nullptr, VoiceControlComponent::kTalkButton));
    ASSERT_TRUE(VoiceControlComponent::IsRecording());
    // The length of one chunk in seconds, passed as the frame time so that the audio scene and the
    // component see time pass at the rate the samples arrive.
    const float dt = float(AudioScene::kChunkSamples) / float(g_captureSampleRate);
    auto* detector = static_cast<SileroVAD*>(audio->GetVoiceDetector());
    // Only whole chunks are sent; what is left at the end is less than one chunk.
    for (size_t at = 0; at + AudioScene::kChunkSamples <= captured.size();
         at += AudioScene::kChunkSamples) {
      microphone.Queue(captured.data() + at, AudioScene::kChunkSamples);
      audio->Update(dt);
      ASSERT_TRUE(PumpUntil([&] { return !detector->GetIsBusy(); }));
      component->Update(dt);
    }
    // Read while the button is still held, since releasing it ends the recording to which the flag
    // belongs.
    heardVoice = VoiceControlComponent::IsVoiceDetected();
    component->OnButtonUnpress(nullptr, nullptr, VoiceControlComponent::kTalkButton);
    // The transcription runs in the background. Waiting for it and then updating the task manager
    // delivers its text, so the caller can check the project and the HUD as soon as Speak returns.
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
  }
  std::vector<int16_t> Said(const std::string& text, const char* voice, int speed) {
    VelmoraTest::TempDir dir;
    const fs::path file = dir.Path() / "said.wav";
    const std::string command = std::string("espeak-ng -v ") + voice + " -s " +
                                std::to_string(speed) + " -w '" + file.string() + "' '" + text +
                                "'";
    // A failed command is reported together with its text. The file then cannot be read either,
    // and the empty result stops the caller.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return CaptureRateSamples(file);
  }
  std::vector<int16_t> Synthesised(const std::string& effect) {
    VelmoraTest::TempDir dir;
    const fs::path file = dir.Path() / "sound.wav";
    // sox makes the sound from nothing but the effect given, as 16-bit mono at 48000 Hz. The
    // effect text goes to the shell as it stands, so it may hold several words.
    const std::string command = "sox -n -r 48000 -b 16 -c 1 '" + file.string() + "' " + effect;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return CaptureRateSamples(file);
  }

  QueuedMicrophone microphone;
  AudioScene* audio = nullptr;
  std::shared_ptr<WhisperRunner> runner;
  std::shared_ptr<Tool> tool;
  std::shared_ptr<VoiceControlComponent> component;
  bool heardVoice = false;
};

// A lecturer's sentence, a tremolo tone and a spoken command on a project
// with a cut plane: only the command acts. A grammar search alone ends on
// some phrase for each of them (the sentence gave "decrease opacity", the
// tone "confetti"), and an energy detector lets the tone through.
TEST_F(SpokenCommands, OnlyAClearCommandActsNotSpeechOrATone) {
  VoxelProject* project = Open("eight");
  ASSERT_NE(project, nullptr);
  ConfettiManager* confetti = core->GetConfettiManager();
  ASSERT_NE(confetti, nullptr);
  struct Case {
    const char* what;
    // A function, so that each sound is made only when its case runs and a failure in making it
    // carries the name of that case.
    std::function<std::vector<int16_t>()> sound;
    bool acts;
  };
  const Case cases[] = {
      {"an ordinary sentence",
       [&] { return Said("here you can see the mitochondria in this slice", "en-us", 160); },
       false},
      {"a tremolo tone", [&] { return Synthesised("synth 1.0 sine 294 tremolo 4 50 vol 0.4"); },
       false},
      {"the command, said clearly",
       [&] { return Said("delete the cut planes", "en-us", 150); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with exactly one plane, whatever the case before did to the planes. A
    // deletion then shows as 0 and an untouched project as 1.
    project->ResetCutPlaneObject();
    project->SetCutPlaneObject(glm::vec4(1, 0, 0, -4), 15);
    project->SetHasOnScreenCutPlaneConfig(true);
    ASSERT_EQ(project->GetPlaneCount(), 1);
    // The list of accepted texts grows over the life of the manager, so only the difference
    // counts: one more for the command, none for the others.
    const size_t ran = manager->GetValidTexts().size();
    const size_t bursts = confetti->GetBurstCount();
    VoiceCmd::ShowVoiceMessage(core, "-");
    const std::vector<int16_t> sound = c.sound();
    ASSERT_FALSE(sound.empty());
    Speak(sound);
    // An ASSERT inside Speak leaves only Speak, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    // The message names the text that was wrongly accepted. It looks at the last entry only when
    // the list has grown, because the list may be empty.
    EXPECT_EQ(manager->GetValidTexts().size() - ran, c.acts ? 1u : 0u)
        << (manager->GetValidTexts().size() > ran ? manager->GetValidTexts().back() : "");
    EXPECT_EQ(confetti->GetBurstCount(), bursts);
    if (c.acts) {
      // Voice detection is checked only for the command. The ordinary sentence is speech too, so
      // hearing a voice cannot be what decides whether something acts.
      EXPECT_TRUE(heardVoice);
      EXPECT_EQ(project->GetPlaneCount(), 0) << "the cut planes are deleted";
      EXPECT_FALSE(project->HasOnScreenCutPlaneConfig());
      EXPECT_EQ(HudText(), "Cutplanes reset");
    } else {
      EXPECT_EQ(project->GetPlaneCount(), 1) << "the cut plane is still there";
      EXPECT_TRUE(project->HasOnScreenCutPlaneConfig());
      // The rejected sounds may leave some other message on the HUD, so only the answer of the
      // command itself is ruled out.
      EXPECT_NE(HudText(), "Cutplanes reset");
    }
  }
}

}  // namespace
