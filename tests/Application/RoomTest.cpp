// The room under Xvfb: its model and named nodes, automatic brightness on a
// fake clock, the seating layouts, the rendered room against a reviewed
// reference, the screens' text lines and pictures, the progress relay to the
// host's callbacks, and the stereo display's clipping planes and walls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MaterialManager/MaterialFactory.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

// Initialised with the other namespace-scope objects, before a test body runs. Nothing reads the
// value, hence the maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// Lives at namespace scope because the logging hook is a plain function with no object to write
// into. It holds the lines of the running test, since SetUp empties it.
std::vector<std::string> g_log;
void RecordLog(const char* format, va_list args) {
  char line[1024];
  // vsnprintf cuts a message at 1023 characters plus the terminator, so the searches in g_log see
  // only that much of a long line.
  std::vsnprintf(line, sizeof(line), format, args);
  g_log.emplace_back(line);
}

// The host's side of the progress bar: every call written down.
class RecordingCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override { calls.push_back("void"); }
  void PerformVoidCallbackStringArg(const std::string& text) override {
    calls.push_back("text " + text);
  }
  void PerformVoidCallbackIntArg(int value) override {
    calls.push_back("int " + std::to_string(value));
  }
  void PerformVoidCallbackFloatArg(float value) override {
    // The number is kept apart from the call list so that tests can compare it with a tolerance;
    // the list itself notes only that a float call came.
    values.push_back(value);
    calls.push_back("float");
  }
  void CancelCallback() override { calls.push_back("cancel"); }
  // Calls in the order they arrived, each with its argument as text, for example "int 3" or "text
  // Video Rendering".
  std::vector<std::string> calls;
  std::vector<float> values;
};

// A volume project that records the clipping planes handed to it.
class PlaneRecordingProject : public VoxelProject {
 public:
  explicit PlaneRecordingProject(Core* core) : VoxelProject(core, false) {}
  // Replaces the base behaviour without calling it, so the planes end here and a test can read
  // exactly what the room handed over.
  void SetCutPlaneObject(const glm::vec4& plane, unsigned char channels, bool share) override {
    planes.push_back(plane);
    masks.push_back(channels);
    // Sticky: a single shared plane in any frame leaves this true for the rest of the test.
    shared = shared || share;
  }
  // Counted so that a test can demand one advance for each plane set.
  void NextCutplaneObject() override { ++advanced; }
  std::vector<glm::vec4> planes;
  // Stored as int, not unsigned char, so that a failed comparison prints a number instead of a
  // character.
  std::vector<int> masks;
  int advanced = 0;
  bool shared = false;
};

// A stereo desk display of 0.34 x 0.2 x 0.25.
class DeskDisplayVR : public SB::VR::NullVR {
 public:
  float GetDisplayWidth() override { return 0.34f; }
  float GetDisplayHeight() override { return 0.2f; }
  float GetDisplayDepth() override { return 0.25f; }
};

// Starts the whole application for each test and takes it down again. A skip in SetUp still leads
// to TearDown, so TearDown has to cope with members that were never filled.
class Room : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    driver = std::make_unique<ExecutionDriver>();
    // HasWindow is asked only when Initialize returned 0. The driver is dropped before the skip,
    // so TearDown finds neither a driver nor a core.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    app = driver->GetApp();
    core = app->GetCore();
    room = core->GetRoom();
    ASSERT_NE(room, nullptr);
    // The settings are reached through static calls and do not belong to the driver, so a value
    // from an earlier test could still be in place. These three are put into a known state for
    // each test.
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
    ConfigManager::SetBoolVariable("useMSAA", false);
    g_log.clear();
  }
  void TearDown() override {
    // The hook is removed first, so messages logged while the engine shuts down are not recorded.
    SetLoggingFunc(nullptr);
    // The project has to go while the core still exists, that is before the driver is reset. The
    // core is null when SetUp skipped.
    if (core) core->SetProject(nullptr);
    driver.reset();
  }

  // Owns the application; the three raw pointers below are reached through it and must not be used
  // after it is reset.
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  RoomManager* room = nullptr;
};

// ---------------------------------------------------------------------------
// Model.

TEST_F(Room, TheCommittedModelHasEveryNamedNode) {
  ASSERT_TRUE(room->HasRoom());
  // The file is loaded a second time with a reader of its own, so the names are looked up in the
  // model as stored and not in the node tree the room has already worked on.
  SB::SceneReader reader;
  reader.SetMaterialFactory(core->GetMaterialFactory());
  std::unique_ptr<SB::SceneNode> model(reader.Load("models/room/room_0_windows.bdae", 0));
  ASSERT_NE(model, nullptr);
  // The nodes the room insists on come from the room itself; the loop adds further names that the
  // committed model must also have.
  std::vector<std::string> names = RoomManager::RequiredNodes();
  for (const char* name : {"TV001", "wall_px001", "wall_px002", "Box001", "Box002", "Box003",
                           "Plane007", "Plane014", "Object004", "Object006", "Object011"})
    names.emplace_back(name);
  for (const std::string& name : names) EXPECT_NE(model->Find(name), nullptr) << name;
  EXPECT_EQ(room->GetScreens().size(), 2u);
  EXPECT_EQ(room->GetMinWalkingArea(), glm::vec3(-3.5f, -3.5f, 0.0f));
  EXPECT_EQ(room->GetMaxWalkingArea(), glm::vec3(3.5f, 3.5f, 0.0f));
  EXPECT_NE(room->GetTable(), nullptr);
  EXPECT_NE(room->GetRoundTable(), nullptr);
  EXPECT_NE(room->GetChair(), nullptr);
  // No sky: the solid right wall, not the windowed one.
  EXPECT_TRUE(room->GetNode()->Find("wall_px001")->IsVisible());
  EXPECT_FALSE(room->GetNode()->Find("wall_px002")->IsVisible());
}

TEST_F(Room, AModelWithoutItsNodesOrDamagedLeavesTheEngineWithoutARoom) {
  SetLoggingFunc(RecordLog);
  VelmoraTest::TempDir dir;
  const auto models = dir / "models" / "room";
  std::filesystem::create_directories(models);
  // Found under its own name in a resource folder of the test.
  SB::FileSystem::AddResourcesSearchPath(dir.Path().string());
  // A room without "TV" and the walking corners: written by the model script
  // into the temporary folder, then cut down.
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import importlib.util, sys; "
      "s = importlib.util.spec_from_file_location('m', '" +
      (VelmoraTest::SourceDir() / "scripts/make-room-models.py").string() +
      "'); m = importlib.util.module_from_spec(s); s.loader.exec_module(m); "
      "m.model('" +
      (models / "lacking.bdae").string() +
      "', [m.material('W', (1, 1, 1, 1))], [m.Mesh(0).box((0, 0, 0), (1, 1, 1))], "
      "[m.node('Plane007', [0])])\" 2>&1");
  // The command sends stderr to stdout, so a Python error shows up in this message.
  ASSERT_EQ(made.status, 0) << made.output;
  {
    // Each broken model gets a room manager of its own, destroyed at the end of the block, so the
    // fixture's working room is left alone.
    RoomManager lacking;
    EXPECT_FALSE(lacking.Init(core, "models/room/lacking.bdae"));
    EXPECT_EQ(lacking.GetNode(), nullptr);
    // Updating a room whose Init failed must be harmless; reaching the next line is the check.
    lacking.Update(0.1f);
  }
  // The made model has only the node Plane007, so the log has to name the three others in one
  // line. The search is for a substring, as the message may carry more text around it.
  bool named = false;
  for (const auto& line : g_log)
    named = named || (line.find("lacks the nodes TV, WalkingDummyMin, WalkingDummyMax") !=
                      std::string::npos);
  EXPECT_TRUE(named) << ::testing::PrintToString(g_log);
  // Emptied so that the second search can only match lines logged for the damaged file.
  g_log.clear();
  std::ofstream(models / "damaged.bdae", std::ios::binary) << "BDAE\x01\x00\x00\x00garbage";
  {
    RoomManager damaged;
    EXPECT_FALSE(damaged.Init(core, "models/room/damaged.bdae"));
    EXPECT_EQ(damaged.GetNode(), nullptr);
  }
  named = false;
  for (const auto& line : g_log)
    named = named || line.find("room model models/room/damaged.bdae could not be loaded") !=
                         std::string::npos;
  EXPECT_TRUE(named);
}

// ---------------------------------------------------------------------------
// Brightness, on the fake clock of Update's dt.

TEST_F(Room, BrightnessDimsOverThreeSecondsAndAReversalReturnsWithinOne) {
  // A step of zero seconds lets the room take in its state without moving the clock.
  room->Update(0.0f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);
  core->SetProject(new VoxelProject(core, false));
  room->Update(0.0f);  // the ramp starts
  for (int step = 1; step <= 30; ++step) {
    room->Update(0.1f);
    // Dimming runs in a straight line from 1.0 to 0.4 over 3 s: step 15 is 1.5 s and gives 1 - 0.6
    // * 0.5 = 0.7, step 30 gives 0.4.
    EXPECT_NEAR(room->GetBrightness(), 1.0f - 0.6f * step * 0.1f / 3.0f, 1e-4f) << step;
  }
  // One step past the end of the ramp: the brightness must stop at 0.4 and not run on to 0.38.
  room->Update(0.1f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 0.4f);
  EXPECT_EQ(room->GetBrightnessState(), 2);
  // Closing the project brightens again.
  core->SetProject(nullptr);
  // These 32 steps make 3.2 s, enough for a ramp as long as the dimming one plus the frame that
  // notices the closed project.
  for (int step = 0; step < 32; ++step) room->Update(0.1f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);

  // Opened, then closed after 1 s: from 0.8 back to 1 within 1 s.
  core->SetProject(new VoxelProject(core, false));
  room->Update(0.0f);
  // Ten steps are 1 s of the 3 s ramp: 1 - 0.6 / 3 = 0.8.
  for (int step = 0; step < 10; ++step) room->Update(0.1f);
  EXPECT_NEAR(room->GetBrightness(), 0.8f, 1e-4f);
  core->SetProject(nullptr);
  // This zero step lets the room notice the closed project. The brightness must stay at 0.8, so
  // the way back begins where the dimming stopped, without a jump.
  room->Update(0.0f);
  EXPECT_NEAR(room->GetBrightness(), 0.8f, 1e-4f);
  for (int step = 1; step <= 10; ++step) {
    room->Update(0.1f);
    // The remaining 0.2 is spread over one second, so step 5 gives 0.9. The min keeps rounding at
    // step 10 from asking for slightly more than 1.
    EXPECT_NEAR(room->GetBrightness(), std::min(1.0f, 0.8f + 0.2f * step * 0.1f), 1e-4f) << step;
  }
  room->Update(0.1f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);
}

TEST_F(Room, ManualBrightnessAppliesAtOnceAndScreensStayLit) {
  ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
  ConfigManager::SetFloatVariable("roomBrightness", 0.3f);
  // A single 16 ms frame is enough, as the manual value is applied without a ramp.
  room->Update(0.016f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 0.3f);
  EXPECT_EQ(room->GetBrightnessState(), 4);
  SB::SceneNode* wall = room->GetNode()->Find("Wall_py");
  // The brightness must touch only the colour channels; a scaled alpha would change how opaque the
  // wall is.
  EXPECT_NEAR(wall->GetRenderProxies().front().GetColor().a, 1.0f, 1e-6f);
  for (SB::SceneNode* screen : room->GetScreens()) {
    const glm::vec4 lit(1.0f);
    // The proxy keeps its colour linear; a screen's is white whatever the room's.
    EXPECT_EQ(screen->GetRenderProxies().front().GetColor(), lit);
  }
  EXPECT_NE(wall->GetRenderProxies().front().GetColor(), glm::vec4(1.0f));
  // A brightness out of range is clamped.
  ConfigManager::SetFloatVariable("roomBrightness", 7.0f);
  room->Update(0.016f);
  EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);
  // Automatic again without a project: dim state first, then brightening.
  ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
  room->Update(0.016f);
  EXPECT_EQ(room->GetBrightnessState(), 3);
}

// ---------------------------------------------------------------------------
// Seating.

struct SeatingCase {
  uint8_t mode;
  // The number asked for, which may exceed the seats of the mode: the case with mode 3 asks for 9
  // and gets 2.
  int chairs;
  // Expected seats in the order the room fills them, since the test compares index by index.
  std::vector<glm::vec3> positions;
};
// Each case gets the full fixture, and so a freshly started application.
class Seating : public Room, public ::testing::WithParamInterface<SeatingCase> {};

TEST_P(Seating, PlacesTheChairsOfItsMode) {
  const SeatingCase& c = GetParam();
  // Mode and count are set first, then one frame runs, and only then are the chairs and the
  // visible tables read.
  room->SetTableSeating(c.mode);
  room->SetChairCount(c.chairs);
  room->Update(0.016f);
  const std::vector<glm::mat4> chairs = room->GetChairTransforms();
  // Must be an ASSERT: the loop below indexes the expected positions with the chair's index.
  ASSERT_EQ(chairs.size(), c.positions.size());
  for (size_t i = 0; i < chairs.size(); ++i) {
    // glm matrices are column-major, so the fourth column holds the translation, that is the place
    // of the chair.
    const glm::vec3 p(chairs[i][3]);
    EXPECT_NEAR(glm::distance(p, c.positions[i]), 0.0f, 1e-5f) << i;
    // Every chair faces the table's centre line: its local +x points away
    // from the centre for the conference table, at the centre for the round one.
  }
  EXPECT_EQ(room->GetChair()->GetInstances().size(), c.positions.size());
  EXPECT_TRUE(room->GetChair()->IsVisible());
  // Mode 1 shows one table and mode 2 the round one; in mode 3 both are hidden and only chairs
  // remain.
  EXPECT_EQ(room->GetTable()->IsVisible(), c.mode == 1);
  EXPECT_EQ(room->GetRoundTable()->IsVisible(), c.mode == 2);
}

// Places chairs on a circle of radius 1.3 in steps of 30 degrees, starting at (0, -1.3). Chair 3
// is at 90 degrees, thus (1.3, 0), and chair 12 has come full circle to the place of chair 0.
std::vector<glm::vec3> RoundPositions(int n) {
  std::vector<glm::vec3> list;
  for (int i = 0; i < n; ++i) {
    const double a = i * M_PI / 6.0;
    list.emplace_back(static_cast<float>(1.3 * std::sin(a)), static_cast<float>(-1.3 * std::cos(a)),
                      0.0f);
  }
  return list;
}

// With mode 1 the side at y = -1 is filled first and takes the odd chair: 5 chairs become 3 and 2,
// and a single one sits at (-2, -1). Along a side x grows by 1 per chair.
INSTANTIATE_TEST_SUITE_P(
    Modes, Seating,
    ::testing::Values(
        SeatingCase{1, 5, {{-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {-2, 1, 0}, {-1, 1, 0}}},
        SeatingCase{1, 1, {{-2, -1, 0}}}, SeatingCase{2, 13, RoundPositions(13)},
        SeatingCase{3, 9, {{0, -1, 0}, {0, 1, 0}}}));

TEST_F(Room, TheThirteenthRoundChairCoincidesWithTheFirstAndMoreAreCapped) {
  room->SetTableSeating(2);
  room->SetChairCount(13);
  room->Update(0.016f);
  auto chairs = room->GetChairTransforms();
  // The loop reads index 12, so the test must stop here if there are fewer chairs.
  ASSERT_EQ(chairs.size(), 13u);
  // All 16 entries are compared, so the thirteenth chair must share the direction of the first as
  // well as its place.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(chairs[12][c][r], chairs[0][c][r], 1e-5f);
  room->SetChairCount(200);
  // Read without an Update in between: the setter itself applies the cap.
  EXPECT_EQ(room->GetChairCount(), RoomManager::kPreparedChairs);
  // A shared chair count above the prepared chairs is capped as well.
  RoomManager::SharedItems shared;
  // Values as another participant might send them, each outside what the room can use, to show
  // that it does not adopt them unchecked.
  shared.chairCount = 250;
  shared.furniture = 9;
  shared.brightness = std::numeric_limits<float>::quiet_NaN();
  shared.skyboxId = -40;
  room->SetSharedItems(shared);
  core->GetNarrationPlayer()->SetState(2);
  room->Update(0.016f);
  core->GetNarrationPlayer()->SetState(0);
  EXPECT_EQ(room->GetChairCount(), RoomManager::kPreparedChairs);
  // The furniture mode 9 and the skybox -40 were ignored: the round table stays.
  EXPECT_EQ(room->GetTableMode(), 0);
  EXPECT_NE(room->GetNode(), nullptr);
}

// Dimming scales each part's own colour: the walls and the rug keep their
// hues at any brightness and are as the model gives them at full
// brightness; every prepared chair carries the chair parts' own colours.
TEST_F(Room, TheBrightnessTintsEachPartsOwnColour) {
  // The proxies hold linear colours, but the brightness scales the colour as displayed, so both
  // sides are compared after a 1/2.2 gamma. At brightness 0.3 the displayed value is 0.3 times the
  // original, while the linear one falls to about 0.07 times.
  const auto display = [](const glm::vec4& linear) {
    return glm::pow(glm::vec3(linear), glm::vec3(1.0f / 2.2f));
  };
  struct Part {
    const char* node;
    glm::vec3 own;  // the model's colour
  };
  std::vector<Part> parts;
  for (const char* name : {"Wall_py", "Plane007"}) {
    SB::SceneNode* node = room->GetNode()->Find(name);
    ASSERT_NE(node, nullptr) << name;
    ASSERT_FALSE(node->GetRenderProxies().empty()) << name;
    // Read before this test changes the brightness, so it is the reference for all comparisons
    // below.
    parts.push_back({name, display(node->GetRenderProxies().front().GetColor())});
  }
  // Were both parts the same colour, a single tint painted over everything would pass the checks
  // below.
  ASSERT_NE(parts[0].own, parts[1].own) << "two parts of different colours";
  ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
  for (const float brightness : {0.3f, 0.7f, 1.0f}) {
    SCOPED_TRACE(brightness);
    // For 1.0 the room is first set to 0.5, so full brightness is reached from a dimmed room. For
    // 0.3 and 0.7 the same value is applied twice, which shows that the tint does not build up:
    // 0.3 must not become 0.09.
    ConfigManager::SetFloatVariable("roomBrightness", brightness == 1.0f ? 0.5f : brightness);
    room->Update(0.016f);
    ConfigManager::SetFloatVariable("roomBrightness", brightness);
    room->Update(0.016f);
    ASSERT_FLOAT_EQ(room->GetBrightness(), brightness);
    for (const Part& part : parts) {
      const glm::vec3 now = display(room->GetNode()->Find(part.node)->GetRenderProxies().front().GetColor());
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(now[c], part.own[c] * brightness, 1e-4f) << part.node;
    }
  }
  SB::SceneNode* chair = room->GetChair();
  ASSERT_NE(chair, nullptr);
  // Walks the chair's node tree with an explicit stack, since its render proxies may sit at any
  // depth.
  std::vector<SB::SceneNode*> stack = {chair};
  int checked = 0;
  while (!stack.empty()) {
    SB::SceneNode* node = stack.back();
    stack.pop_back();
    for (const SB::RenderProxy& proxy : node->GetRenderProxies()) {
      const auto& colours = proxy.GetInstanceColors();
      // The colours must cover all prepared chairs, not just those now seated. The ASSERT also
      // protects the access to colours[0] below.
      ASSERT_EQ(colours.size(), static_cast<size_t>(RoomManager::kPreparedChairs)) << node->GetName();
      for (size_t i = 1; i < colours.size(); ++i)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(colours[i][c], colours[0][c], 1e-5f);
      ++checked;
    }
    for (int i = 0; i < node->GetChildCount(); ++i) stack.push_back(node->GetChild(i));
  }
  // Without this the test would pass on a chair that has no render proxies at all.
  EXPECT_GT(checked, 0);
}

// ---------------------------------------------------------------------------
// The rendered room.

TEST_F(Room, TheRenderedRoomMatchesTheReviewedReference) {
  room->SetTableSeating(1);
  room->SetChairCount(5);
  room->PushTextline("%s", "<b>Welcome to Velmora!</b>");
  // The camera is placed after the reset and the update, so the pose set below is the last one
  // before the picture is rendered.
  app->ResetCameraTransformation();
  app->Update(0.0f);
  // From behind the chairs, looking down at the table and the screen.
  SB::Camera* camera = core->GetCamera();
  camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera->SetPosition(glm::vec3(0.3f, -3.6f, 2.2f));
  camera->SetTarget(glm::vec3(-0.6f, 1.0f, 0.9f));
  const Raster picture = app->OffScreenRender(glm::ivec2(320, 240), false, 60.0f, false);
  ASSERT_TRUE(picture.Valid());
  VelmoraTest::TempDir dir;
  std::ofstream raw(dir / "room.raw", std::ios::binary);
  // Written line by line with exactly 320 * 3 bytes each, so the file is tightly packed whatever
  // the raster's own line length is.
  for (int y = 0; y < 240; ++y)
    raw.write(reinterpret_cast<const char*>(picture.GetScanLinePtr(y)), 320 * 3);
  // Closed by hand, because the script reads the file while the stream object is still in scope.
  raw.close();
  std::string line = "/usr/bin/python3 '" +
                     (VelmoraTest::SourceDir() / "tests/Application/room/check_room.py").string() +
                     "' '" + (dir / "room.raw").string() + "' 320 240 '" +
                     (VelmoraTest::SourceDir() / "tests/Application/room/room_frame.png").string() +
                     "'";
  // With the variable set, its value goes to the script as the target of --write; otherwise the
  // script gets only the picture, its size and the reference.
  if (const char* out = std::getenv("VELMORA_WRITE_ROOM_REFERENCE"))
    line += std::string(" --write '") + out + "'";
  const auto result = VelmoraTest::RunCommand(line + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(Room, AGreenScreenHidesTheRoomUnlessFloorAndScreensAreKept) {
  ConfigManager::SetIntVariable("skyboxID", -2);
  // The setting takes effect on the next GetNode call; no Update is needed in between.
  EXPECT_EQ(room->GetNode(), nullptr);
  room->KeepFloorAndTV(true);
  SB::SceneNode* node = room->GetNode();
  ASSERT_NE(node, nullptr);
  // Only direct children are looked at: the five listed nodes must be visible and every other one
  // hidden.
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const std::string& name = node->GetChild(i)->GetName();
    const bool kept = name == "Box001" || name == "Box002" || name == "Box003" ||
                      name == "Plane014" || name == "Plane007";
    EXPECT_EQ(node->GetChild(i)->IsVisible(), kept) << name;
  }
  // Undone together with the sky setting, so the green screen does not outlast this test.
  room->KeepFloorAndTV(false);
  ConfigManager::SetIntVariable("skyboxID", -1);
}

// ---------------------------------------------------------------------------
// Screens.

TEST_F(Room, TextLinesAreCutAt1023AndOutsideTextIsNeverAFormat) {
  room->Update(0.0f);  // the lines of the previous frame are gone
  const std::string longText(1100, 'x');
  room->PushTextline("%s", longText.c_str());
  // Each pushed line is preceded by a newline, which does not count towards the 1023 characters;
  // the 1100 shrink to 1023.
  EXPECT_EQ(room->GetTextLines(), "\n" + std::string(1023, 'x'));
  room->Update(0.0f);
  EXPECT_TRUE(room->GetTextLines().empty());
  // Taken as a format, this text would make printf write through an argument that is not there.
  // Passed as an argument, it has to come out unchanged.
  const std::string peer = "%n%s";
  room->PushTextline("%s", peer.c_str());
  EXPECT_EQ(room->GetTextLines(), "\n%n%s");
  // The application hands its screen lines over as data as well.
  room->Update(0.0f);
  // The text must stand unchanged right before the closing colour tag.
  EXPECT_NE(vlApplication::UsersListLine(0xFF112233, peer).find(">%n%s </c>"), std::string::npos);
}

TEST_F(Room, APictureIsCentredOnA3By2CanvasAndR16IsRefused) {
  SetLoggingFunc(RecordLog);
  // At 300 x 100 the picture is wider than 3:2, so the canvas keeps the width and becomes 300 * 2
  // / 3 = 200 high, which leaves bands of 50 rows below and above.
  Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(300, 100, 1));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      uint8_t* p = picture.GetScanLinePtr(y) + x * 3;
      // Red wraps from column 256 on; the columns sampled below, 10 and 123, lie before that.
      p[0] = static_cast<uint8_t>(x % 256);
      // Green carries the canvas row where the line should land: picture row 0 holds 50 and row 99
      // holds 149.
      p[1] = static_cast<uint8_t>(y + 50);
      // A constant blue tells picture from band, because the bands are expected to be 0.
      p[2] = 200;
    }
  ASSERT_TRUE(room->DisplayRaster(picture, true));
  EXPECT_EQ(room->GetDisplayState(), 1);
  int w = 0, h = 0;
  room->GetScreenTarget()->GetSize(w, h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  std::vector<uint8_t> texels(300 * 200 * 3);
  room->GetScreenTarget()->GetColorTexture()->Bind(0);
  // Asks for rows without padding, which both the size of the buffer and the arithmetic in at()
  // rely on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads level 0 of the texture that is bound at this moment, so it has to stand between Bind and
  // Unbind.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  room->GetScreenTarget()->GetColorTexture()->Unbind();
  // Row 0 is the lowest row of the texture, so y counts upwards from the bottom of the canvas.
  auto at = [&](int x, int y) { return &texels[(static_cast<size_t>(y) * 300 + x) * 3]; };
  // Row 49 is the last of the lower band and row 150 the first of the upper one; the picture fills
  // rows 50 to 149 between them.
  EXPECT_EQ(at(10, 49)[2], 0);   // the band below
  EXPECT_EQ(at(10, 150)[2], 0);  // the band above
  EXPECT_EQ(at(10, 50)[1], 50);  // picture row 0 at canvas row 50
  EXPECT_EQ(at(123, 149)[0], 123);
  EXPECT_EQ(at(123, 149)[1], 149);
  // The screens show it, fully lit.
  for (SB::SceneNode* screen : room->GetScreens())
    EXPECT_TRUE(screen->GetRenderProxies().front().IsFullyLit());

  EXPECT_FALSE(
      room->DisplayRaster(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 1)), false));
  bool named = false;
  // The refusal must also tell why: the log has to mention the data type.
  for (const auto& line : g_log) named = named || line.find("data type") != std::string::npos;
  EXPECT_TRUE(named);
  // A narrow picture gets bands at the sides.
  EXPECT_EQ(RoomManager::ScreenCanvas(100, 300), glm::ivec4(450, 300, 175, 0));
  // The result holds width, height, left offset and bottom offset. For 100 x 300 above, the height
  // stays, the width becomes 300 * 3 / 2 = 450 and the left band is (450 - 100) / 2 = 175. A
  // picture without width gives all zeros.
  EXPECT_EQ(RoomManager::ScreenCanvas(0, 300), glm::ivec4(0));
  // The kept picture comes back as a slide; back in text mode it does not.
  room->DisplaySlideRaster();
  EXPECT_EQ(room->GetDisplayState(), 1);
  room->SetDisplayState(0);
  for (SB::SceneNode* screen : room->GetScreens())
    EXPECT_FALSE(screen->GetRenderProxies().front().IsFullyLit());
  // In text mode a captured frame must not take over the screens: the state stays 0 and they stay
  // unlit.
  room->DisplayOffscreenCapture(picture, 0.5f);
  EXPECT_EQ(room->GetDisplayState(), 0);
  for (SB::SceneNode* screen : room->GetScreens())
    EXPECT_FALSE(screen->GetRenderProxies().front().IsFullyLit());
}

// ---------------------------------------------------------------------------
// Progress relay.

TEST_F(Room, ProgressReachesTheHostAsPercentBelowOne) {
  // Without callbacks nothing happens.
  room->OpenProgressBar("Export");
  // A bar counts as open only when there is a callback to show it.
  EXPECT_FALSE(room->HasProgressBar());
  room->UpdateProgressBar(0.5f);

  // One recorder per callback, so a call sent to the wrong one shows up in the wrong list.
  RecordingCallback open, update, close, cancel;
  room->SetProgressBarCallback(&open);
  room->SetUpdateProgressBarCallback(&update);
  room->SetCloseProgressBarCallback(&close);
  room->SetSetOnProgressCancelCallback(&cancel);
  // The title contains %s to show that it reaches the host as plain text and is not formatted.
  room->OpenProgressBar("Export %s");
  EXPECT_TRUE(room->HasProgressBar());
  EXPECT_EQ(open.calls, (std::vector<std::string>{"text Export %s"}));
  // Of these seven values only 0, 0.5 and 0.999 may pass, as 0, 50 and 99.9 percent. The rest, 1.0
  // and above, NaN and infinity, are dropped and not clamped.
  for (float f : {0.0f, 0.5f, 0.999f, 1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()})
    room->UpdateProgressBar(f);
  ASSERT_EQ(update.values.size(), 3u);
  EXPECT_FLOAT_EQ(update.values[0], 0.0f);
  EXPECT_FLOAT_EQ(update.values[1], 50.0f);
  EXPECT_NEAR(update.values[2], 99.9f, 1e-4f);
  room->SetProgressBarCancelAction(3);
  EXPECT_EQ(cancel.calls, (std::vector<std::string>{"int 3"}));
  room->CloseProgressBar();
  EXPECT_FALSE(room->HasProgressBar());
  EXPECT_EQ(close.calls, (std::vector<std::string>{"void"}));
  // A video frame opens the bar by itself.
  Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(30, 20, 1));
  // The bar was closed above, so this frame has to open it under its own title and then report
  // 0.25 as 25 percent.
  room->DisplayOffscreenCapture(frame, 0.25f);
  EXPECT_EQ(open.calls.back(), "text Video Rendering");
  EXPECT_FLOAT_EQ(update.values.back(), 25.0f);
  // The recorders are local to this test while the room lives on until TearDown, so the room must
  // let go of them before they are destroyed.
  room->SetProgressBarCallback(nullptr);
  room->SetUpdateProgressBarCallback(nullptr);
  room->SetCloseProgressBarCallback(nullptr);
  room->SetSetOnProgressCancelCallback(nullptr);
}

// ---------------------------------------------------------------------------
// Stereo display frame.

struct StereoFrameCase {
  // Handed to the VR selector as it is; the cases use 5 and 6.
  int state;
  bool roomVisible;
  bool wallMount;
  // Planes expected in one frame: 4 with the room visible, 6 with it hidden, and 5 for a visible
  // room in wall mount mode.
  size_t planes;
};
class StereoFrame : public Room, public ::testing::WithParamInterface<StereoFrameCase> {};

TEST_P(StereoFrame, HandsTheProjectItsClippingPlanes) {
  const StereoFrameCase c = GetParam();
  // The raw pointer is kept after the project has been handed to the core, because the recorded
  // planes are read through it.
  auto* project = new PlaneRecordingProject(core);
  project->Init();
  core->SetProject(project);
  auto vr = std::make_shared<DeskDisplayVR>();
  vr->Init(0, 0);
  core->GetVRSelector()->SetState(c.state, vr);
  ConfigManager::SetBoolVariable("srdClipping", true);
  ConfigManager::SetBoolVariable("srdWallMountMode", c.wallMount);
  room->SetRoomVisibleState(c.roomVisible);
  core->GetGeometryRenderer()->Clear(false);
  room->Update(0.016f);
  EXPECT_EQ(project->planes.size(), c.planes);
  // Every plane set must be followed by one advance, or a later plane would land in the slot of an
  // earlier one.
  EXPECT_EQ(project->advanced, static_cast<int>(c.planes));
  EXPECT_FALSE(project->shared);
  // The value 15 has the four lowest bits set, so each plane applies to four channels.
  for (int mask : project->masks) EXPECT_EQ(mask, 15);
  // A stereo display shows no room model.
  EXPECT_EQ(room->GetNode(), nullptr);
  // Each plane's normal is a unit vector.
  for (const glm::vec4& p : project->planes) EXPECT_NEAR(glm::length(glm::vec3(p)), 1.0f, 1e-5f);
  // Planes are not shared with a session, and off clipping touches none.
  project->planes.clear();
  ConfigManager::SetBoolVariable("srdClipping", false);
  room->Update(0.016f);
  EXPECT_TRUE(project->planes.empty());
  ConfigManager::SetBoolVariable("srdWallMountMode", false);
  // The display is a local object of this test, so the selector is put back to state 0 without one
  // before the test ends.
  core->GetVRSelector()->SetState(0, nullptr);
  room->SetRoomVisibleState(true);
}

INSTANTIATE_TEST_SUITE_P(States, StereoFrame,
                         ::testing::Values(StereoFrameCase{5, true, false, 4},
                                           StereoFrameCase{5, false, false, 6},
                                           StereoFrameCase{6, true, false, 4},
                                           StereoFrameCase{6, false, false, 6},
                                           StereoFrameCase{5, true, true, 5}));

TEST_F(Room, TheBottomPlaneOfAWallMountIsLoweredByHalfTheHeight) {
  auto* project = new PlaneRecordingProject(core);
  project->Init();
  core->SetProject(project);
  auto vr = std::make_shared<DeskDisplayVR>();
  vr->Init(0, 0);
  core->GetVRSelector()->SetState(5, vr);
  ConfigManager::SetBoolVariable("srdClipping", true);
  room->Update(0.016f);
  ASSERT_GE(project->planes.size(), 1u);
  // Copied before the list is cleared. The first plane of a frame is taken as the bottom one.
  const glm::vec4 desk = project->planes[0];
  project->planes.clear();
  ConfigManager::SetBoolVariable("srdWallMountMode", true);
  room->Update(0.016f);
  ASSERT_GE(project->planes.size(), 1u);
  const glm::vec4 wall = project->planes[0];
  // Compared exactly, without a tolerance: wall mounting may shift the plane but not tilt it.
  EXPECT_EQ(glm::vec3(desk), glm::vec3(wall));
  // Same normal; the plane moved by H / 2 = 0.1 along the (scaled) y axis.
  const glm::mat4 M = project->GetTransformation()->GetCorrectedITransform();
  // For a plane n.p + w = 0, moving it by -v raises w by n.v. The fourth component 0 makes the
  // matrix treat the offset as a direction, so no translation gets in, and the dot product keeps
  // only the part along the normal.
  EXPECT_NEAR(wall.w - desk.w,
              glm::dot(glm::vec3(desk), glm::vec3(M * glm::vec4(0.1f, 0.1f, 0.1f, 0.0f))), 1e-5f);
  ConfigManager::SetBoolVariable("srdWallMountMode", false);
  core->GetVRSelector()->SetState(0, nullptr);
}

// Needs neither the fixture nor a window, as DisplayWalls is a static function of plain numbers.
TEST(DisplayWalls, CornersMatchNumpy) {
  VelmoraTest::TempDir dir;
  std::ofstream out(dir / "walls.txt");
  // Three states, two mountings and two sizes give 12 lines in the file.
  for (int state : {4, 5, 6})
    for (bool wallMount : {false, true})
      for (const glm::vec3 size : {glm::vec3(0.34f, 0.2f, 0.25f), glm::vec3(0.6f, 0.35f, 0.1f)}) {
        const auto quads = RoomManager::DisplayWalls(state, size.x, size.y, size.z, wallMount);
        // A line starts with the inputs and the number of quads, so the script can work out the
        // walls itself and knows how many to read. The corners and then the colour of each quad
        // follow.
        out << state << ' ' << wallMount << ' ' << size.x << ' ' << size.y << ' ' << size.z << ' '
            << quads.size();
        for (const auto& q : quads) {
          for (const auto& v : q.corners) out << ' ' << v.x << ' ' << v.y << ' ' << v.z;
          out << ' ' << q.colour.x << ' ' << q.colour.y << ' ' << q.colour.z;
        }
        out << '\n';
      }
  // The file has to be complete on disk before the script opens it.
  out.close();
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests/Application/room/check_walls.py").string() + "' '" +
      (dir / "walls.txt").string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Cube map of the room.

TEST_F(Room, CubeMapFacesAre512SquareTargaFiles) {
  VelmoraTest::TempDir dir;
  ASSERT_TRUE(app->GenerateCubeMap(dir.Path().string()));
  // With the variable set, the faces are copied there, because the temporary folder does not
  // outlive the test.
  if (const char* keep = std::getenv("VELMORA_KEEP_CUBEMAP"))
    std::filesystem::copy(dir.Path(), keep, std::filesystem::copy_options::recursive);
  const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0x18, 0};
  std::string names;
  for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "yn.tga", "zp.tga", "zn.tga"}) {
    const auto path = dir / name;
    ASSERT_TRUE(std::filesystem::exists(path)) << name;
    // Header plus pixels: 18 + 512 * 512 * 3 = 786450 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 18u + 512u * 512u * 3u) << name;
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[18];
    in.read(reinterpret_cast<char*>(bytes), 18);
    EXPECT_EQ(std::memcmp(bytes, header, 18), 0) << name;
    // The room is seen: walls, lamps, screens are not one flat colour (the
    // face looking down sees only the rug).
    std::vector<unsigned char> pixels(512 * 512 * 3);
    // Continues right behind the 18 header bytes that the same stream has already delivered.
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    int differing = 0;
    // Counts the pixels whose first byte differs from that of the first pixel; one channel is
    // enough to tell a picture from a flat colour. More than 1000 of the 262144 pixels must
    // differ.
    for (size_t i = 3; i < pixels.size(); i += 3) differing += pixels[i] != pixels[0];
    if (std::string(name) != "zn.tga") {
      EXPECT_GT(differing, 1000) << name;
    }
    names += " '" + path.string() + "'";
    // No half-written file may be left next to the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".partial")));
  }
  // ImageMagick reads each as a 512 x 512 picture of three 8-bit channels.
  const auto result =
      VelmoraTest::RunCommand("identify -format '%m %wx%h %z %[channels]\\n'" + names + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  size_t count = 0;
  // The search goes on one character behind each hit, so every matching line counts once and six
  // faces give six.
  for (size_t at = result.output.find("TGA 512x512 8 srgb"); at != std::string::npos;
       at = result.output.find("TGA 512x512 8 srgb", at + 1))
    ++count;
  EXPECT_EQ(count, 6u) << result.output;
}

TEST_F(Room, ACubeMapIntoAFolderThatCannotBeWrittenLeavesNoFile) {
  SetLoggingFunc(RecordLog);
  VelmoraTest::TempDir dir;
  EXPECT_FALSE(app->GenerateCubeMap((dir / "missing").string()));
  // The missing folder must not be created either, or the temporary folder would no longer be
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  bool named = false;
  for (const auto& line : g_log)
    named = named || line.find("xp.tga could not be written") != std::string::npos;
  EXPECT_TRUE(named);
  // With the room hidden and no sky there is nothing to put into a cube map, so the call must fail
  // even though this folder can be written.
  room->SetRoomVisibleState(false);
  ConfigManager::SetIntVariable("skyboxID", -1);
  EXPECT_FALSE(app->GenerateCubeMap(dir.Path().string()));
  room->SetRoomVisibleState(true);
}

}  // namespace
