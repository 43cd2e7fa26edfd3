// The block selector tool in a running engine (xvfb-run) over a K = 8
// project of pyramid height 2 converted on disk: painting the selection with
// the controller, the menu, the delayed start in a headset and the cell and
// organ segmentation runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnnotationToolFixture.h"
#include "Core/HUD.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "platform/MessageBox.h"

namespace {

using namespace AnnotationToolRig;

// The test clock: a delayed start sees only the time the test gives it.
std::atomic<int64_t> g_blockSelectorClockMs{0};
// The clock is a plain function handed to SetClock, so its time has to live in a global. That
// global is atomic because a pool task waiting on a delayed start reads it while the test thread
// moves it on.
std::chrono::steady_clock::time_point BlockSelectorTestNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_blockSelectorClockMs.load()));
}

// A model that counts its runs and, when asked, writes one label over the
// first selected block into the project's mask file.
class LabellingModel : public CellSegmentationModel {
 public:
  void Run(CellSegmentationResult& result, VoxelProject& project, int channel, int) override {
    // Counted before any early return, so a run that fails or writes nothing still shows up in
    // runs, which the tests wait on.
    ++runs;
    channels.push_back(channel);
    if (fail) {
      result.succeeded = false;
      result.message = "The cell model could not run.";
      return;
    }
    if (!writeLabels) return;
    const std::shared_ptr<BlockSelector> selector = project.GetBlockSelector();
    const std::vector<uint64_t> ids = selector->GetSelectedNodeIds();
    // Without a selected block there is no place for the labels; labelledCell then keeps its -1.
    if (ids.empty()) return;
    const int level = selector->GetLevel();
    const glm::ivec3 cell = BlockSelector::GetNodeCoordinates(static_cast<int64_t>(ids[0]), 8, level);
    // The volume is 32 voxels a side and each level halves the cells: 16 voxels at level 1, 8 at
    // level 2.
    const glm::ivec3 side(32 >> level);
    auto labels = std::make_shared<ConversionTest::ProceduralReader>(
        side, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    // x counts from the block's own corner, not the volume's. For cell (1, 0, 0) at level 1 the
    // block starts at voxel 16, so label 7 lands on x 16 to 19 and label 9 on 20 to 31.
    labels->value = [](int x, int, int, int, int) -> uint32_t { return x < 4 ? 7u : 9u; };
    DataProvider source(labels);
    const std::shared_ptr<ROIManager> roi = project.GetROIManager();
    // The second argument is the voxel offset of the block in the volume: cell times side, for
    // example (1, 0, 0) * 16 = (16, 0, 0).
    roi->ImportMaskVolume(source, cell * side, side);
    ROIManagerTestPeer::WaitForTasks(*roi);
    // The import's blocks are appended through Update, so this loop stands in for the frames that
    // would drive it. It gives up after 3000 rounds of 2 ms, about six seconds, so a stuck import
    // cannot hang the test.
    for (int i = 0; i < 3000 && roi->GetIsAppendingMaskBlocks(); ++i) {
      roi->Update(nullptr, &project);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Waits a second time for tasks that the Update calls above may have started, so that the
    // labels are written before Run returns.
    ROIManagerTestPeer::WaitForTasks(*roi);
    labelledCell = cell;
  }
  int runs = 0;
  std::vector<int> channels;
  bool writeLabels = false;
  bool fail = false;
  // Set as the last step of a labelling run. The starting -1 is no valid cell, so it tells
  // "nothing written" apart from cell (0, 0, 0).
  glm::ivec3 labelledCell{-1};
};

// Fixture for the block selector tests. It puts a controllable clock, a counting model and a
// message box recorder in place of the real ones, and offers helpers to place the controller, send
// menu actions and pump the task manager. These replacements are global to the process, so
// TearDown has to undo what Settings installs.
class BlockSelectorToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "BlockSelector"; }
  std::string Document() const override {
    return ToolsDocument({"BlockSelector", "AutoTracking"}, [](const std::string& tool) {
      return std::string(tool == "AutoTracking" ? "AutoTrackingToolScene" : "DefaultToolScene");
    });
  }
  const char* ProjectName() const override { return "blocks"; }
  void Settings() override {
    // Height 2 of 8^3 bricks: 32 voxels a side, 2 cells a side at level 1,
    // 4 at level 2; voxels twice as long in x.
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), 2, glm::ivec3(8), 1,
                               glm::vec3(2.0f, 1.0f, 1.0f));
    // The marker and menu tests compute from this 30: a cell radius of 15 voxels, and the value
    // that a NaN cell size falls back to.
    ConfigManager::SetFloatVariable("vlFindCellSize", 30.0f);
    ConfigManager::SetBoolVariable("use3DCellpose", false);
    // The clock is a global that TearDown moves forward, so each test has to start it at zero
    // again.
    g_blockSelectorClockMs = 0;
    BlockSelectorToolMenuHandler::SetClock(BlockSelectorTestNow);
    // A waiting start looks at the clock every millisecond, so it notices a change of the test
    // time almost at once.
    BlockSelectorToolMenuHandler::SetClockPollInterval(std::chrono::milliseconds(1));
    model = std::make_shared<LabellingModel>();
    SetCellSegmentationModel(model);
    // Answering Ok at once keeps a box from blocking the thread that shows it; the text is
    // recorded as "caption: text". The earlier responder is kept so that TearDown can put it back.
    previousResponder = SB::Platform::SetMessageBoxResponder(
        [this](const SB::Platform::MessageBoxRequest& request) {
          // Boxes come from the engine thread and from the tool's pool tasks.
          std::lock_guard<std::mutex> lock(boxesMutex);
          boxes.push_back(request.caption + ": " + request.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override {
    // A delayed start still waiting ends at once.
    g_blockSelectorClockMs += 60000;
    // Waits up to a second (200 times 5 ms) for the pending start to finish, since it reads the
    // test clock that is removed below.
    for (int i = 0; i < 200 && BlockSelectorToolMenuHandler::GetInferencePending(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Completions still queued may need the engine, so they run before the base class takes it
    // down.
    DrainTasks();
    ToolsInEngine::TearDown();
    SetCellSegmentationModel(nullptr);
    BlockSelectorToolMenuHandler::SetClock(nullptr);
    // The installed responder captures this fixture, so it must not stay in place once the fixture
    // is destroyed.
    SB::Platform::SetMessageBoxResponder(previousResponder);
  }

  BlockSelectorToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<BlockSelectorToolLogic>();
  }
  // The handler is looked up by its base class and then cast. The widget tree is built only when
  // there is none yet, so repeated calls do not replace widgets a test already holds.
  BlockSelectorToolMenuHandler* Menu(bool primary = true) const {
    auto* menu = dynamic_cast<BlockSelectorToolMenuHandler*>(
        HandTool(primary)->FindComponent<ToolMenuHandler>());
    if (menu && !menu->m_menu) menu->BuildMenu();
    return menu;
  }
  // A desktop back end in the headset state: runs start at once and the
  // tool chain still updates every component.
  void UseDesktopBackEnd() {
    // Tests that do not call this get the delayed start, which waits for the test clock.
    core->GetVRSelector()->SetState(3, std::make_shared<SB::VR::NullVR>());
  }
  // Needs an open project: it dereferences both the project and its selector.
  BlockSelector& Selector() const { return *project->GetBlockSelector(); }
  // A frame with the project's own renderer emptied first (the engine
  // empties it when it draws, which these frames do not).
  void PaintFrame() {
    // Without this, outlines from earlier frames would stay in the vertex list and OutlineOf would
    // find a colour that the current frame did not draw.
    project->GetGrFront()->Clear(false);
    Frame();
  }
  // The centre of a cell of the selection level, in project coordinates.
  glm::vec3 CellCentre(const glm::ivec3& cell) const {
    // The box is cut into 2^level steps per axis, so the level must be set before asking for a
    // centre. At level 2, cell (1, 0, 1) lies at lo + (1.5, 0.5, 1.5) quarters of the box.
    const auto [lo, hi] = Transform().GetBoundingBox();
    const glm::vec3 step = (hi - lo) / static_cast<float>(1 << Selector().GetLevel());
    return lo + (glm::vec3(cell) + 0.5f) * step;
  }
  void Send(const SB::BasicEvents::GUIAction& action, bool primary = true) {
    // Hands the action straight to the handler of the chosen hand, without going through a widget.
    // Whatever the handler does within the event is visible as soon as this returns.
    Menu(primary)->OnEvent(action);
  }
  // Runs completions and main-thread functions until the pool is idle.
  void DrainTasks() {
    // Runs all 400 rounds, at least two seconds, with no early way out. That is what lets a test
    // state afterwards that something did not happen.
    for (int i = 0; i < 400; ++i) {
      TaskManager::GetInstance()->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void PumpUntil(const std::function<bool()>& done) {
    // Stops as soon as the condition holds, or silently after about ten seconds (2000 times 5 ms).
    // Callers therefore check the condition again afterwards.
    for (int i = 0; i < 2000 && !done(); ++i) {
      TaskManager::GetInstance()->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Whether the project's renderer got an outline of that colour this frame.
  bool OutlineOf(const glm::ivec4& colour) const {
    // Outline vertices are told from the others by their exact size of 0.003. Alpha is not
    // compared.
    for (const GeometryVertex& v : project->GetGrFront()->GetVertices())
      if (v.color[0] == colour.r && v.color[1] == colour.g && v.color[2] == colour.b &&
          v.size == 0.003f)
        return true;
    return false;
  }
  std::string PythonCheck(const std::string& arguments) {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Toolchain/block_selector_mask_check.py").string();
    // The script's error stream is merged into its output, so a failed check prints the reason.
    // The failure is recorded with EXPECT, and the caller still receives the text.
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  std::string HudText() const { return core->GetHUD()->GetMessageText(); }

  // Shared with the installed model, so tests can set its flags before a run and read its counters
  // afterwards.
  std::shared_ptr<LabellingModel> model;
  // The boxes shown so far, copied under their lock.
  std::vector<std::string> Boxes() const {
    std::lock_guard<std::mutex> lock(boxesMutex);
    return boxes;
  }
  void ClearBoxes() {
    std::lock_guard<std::mutex> lock(boxesMutex);
    boxes.clear();
  }
  // Mutable so that the const Boxes() can take the lock.
  mutable std::mutex boxesMutex;
  std::vector<std::string> boxes;  // boxesMutex
  SB::Platform::MessageBoxResponder previousResponder;
};

// Outline colours the painting test looks for: green while the grip is up, pink while it is down,
// whether or not the trigger is pulled.
const glm::ivec4 kBlockSelectorGreen(100, 255, 100, 255);
const glm::ivec4 kBlockSelectorPink(255, 100, 150, 255);

// ---------------------------------------------------------------- painting

TEST_F(BlockSelectorToolInEngine, TriggerSelectsGripUnselectsAndGripAloneOnlyColoursTheOutline) {
  // One row of the table: which buttons are down, whether the block was painted beforehand, where
  // the tip is, and what selection and outline colour should follow.
  struct Case {
    const char* name;
    int level;
    bool grip, trigger;
    bool startSelected;
    bool outside;
    bool expectSelected;
    glm::ivec4 colour;
  };
  // The colour of the last row is never read, because outside the box the test expects neither
  // outline.
  const Case cases[] = {
      {"trigger selects, level 1", 1, false, true, false, false, true, kBlockSelectorGreen},
      {"trigger selects, level 2", 2, false, true, false, false, true, kBlockSelectorGreen},
      {"trigger and grip unselect, level 1", 1, true, true, true, false, false, kBlockSelectorPink},
      {"trigger and grip unselect, level 2", 2, true, true, true, false, false, kBlockSelectorPink},
      {"grip alone keeps a selected block", 2, true, false, true, false, true, kBlockSelectorPink},
      {"grip alone selects nothing", 1, true, false, false, false, false, kBlockSelectorPink},
      {"hover alone", 2, false, false, false, false, false, kBlockSelectorGreen},
      {"outside the box nothing", 2, false, true, false, true, false, glm::ivec4(0)},
  };
  // Valid at both levels, since level 1 has only indices 0 and 1 on each axis. The differing y
  // would expose swapped axes.
  const glm::ivec3 cell(1, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selector().UnselectAll();
    Selector().SetLevel(c.level);
    ASSERT_EQ(Selector().GetLevel(), c.level);
    // Ids number the coarser levels first, and (8^level - 1) / 7 counts their nodes: 1 before
    // level 1, 1 + 8 = 9 before level 2. The cell's index within its own level is added to that.
    const uint64_t id = (static_cast<uint64_t>(std::pow(8, c.level)) - 1) / 7 +
                        BlockSelector::NodeIndex(cell, 8, c.level);
    // The starting selection is painted with the controller as well. The frame after the release
    // lets the tool see the trigger up before the case presses again.
    if (c.startSelected) {
      PlaceTipAt(right, CellCentre(cell));
      Press(right, kTrigger);
      Frame();
      Release(right, kTrigger);
      Frame();
      ASSERT_EQ(Selector().GetSelectedNodeIds(), std::vector<uint64_t>{id});
    }
    const auto [lo, hi] = Transform().GetBoundingBox();
    // Outside means one whole box diagonal past the far corner, which is clear of the box on every
    // axis.
    PlaceTipAt(right, c.outside ? hi + (hi - lo) : CellCentre(cell));
    // Both buttons go down before the next frame, so the tool never paints a frame with the
    // trigger alone, which would select.
    if (c.grip) Press(right, kGrip);
    if (c.trigger) Press(right, kTrigger);
    PaintFrame();
    const std::vector<uint64_t> selected = Selector().GetSelectedNodeIds();
    EXPECT_EQ(!selected.empty() && selected == std::vector<uint64_t>{id}, c.expectSelected);
    if (c.outside) {
      EXPECT_FALSE(OutlineOf(kBlockSelectorGreen) || OutlineOf(kBlockSelectorPink));
      EXPECT_TRUE(selected.empty());
    } else {
      EXPECT_TRUE(OutlineOf(c.colour));
      // The other colour has to be absent too; otherwise a tool that drew both outlines would
      // pass.
      EXPECT_FALSE(OutlineOf(c.colour == kBlockSelectorGreen ? kBlockSelectorPink : kBlockSelectorGreen));
    }
    if (c.trigger) Release(right, kTrigger);
    if (c.grip) Release(right, kGrip);
    // A frame with the buttons up, so the next case does not begin in the middle of a press.
    Frame();
  }
}

TEST_F(BlockSelectorToolInEngine, APressBegunBeforeTheToolWasCurrentPaintsOnlyAfterANewOne) {
  Selector().SetLevel(2);
  PlaceTipAt(right, CellCentre({2, 3, 1}));
  // The trigger is down, but its press never reached the tool.
  right->states[kTrigger] = 3;
  Frame();
  Frame();
  EXPECT_TRUE(Selector().GetSelectedNodeIds().empty());
  // The tool's held flag follows the press event and not the button state, which is why the frames
  // above painted nothing.
  EXPECT_FALSE(Logic()->GetTriggerHeld());
  Release(right, kTrigger);
  Press(right, kTrigger);
  Frame();
  EXPECT_EQ(Selector().GetSelectedNodeIds().size(), 1u);
  Release(right, kTrigger);
}

TEST_F(BlockSelectorToolInEngine, SweepingWithTheTriggerHeldSelectsTheIdsOfTheOctreeNumbering) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    Selector().UnselectAll();
    Selector().SetLevel(level);
    const int side = 1 << level;
    std::vector<glm::ivec3> cells;
    // A diagonal path through the grid. At level 2 it is (0, 3, 0), (1, 2, 0), (2, 1, 1), (3, 0,
    // 1), so x, y and z differ enough to reveal a wrong axis order in the ids.
    for (int i = 0; i < side; ++i) cells.push_back({i, side - 1 - i, i / 2});
    // No frame runs between this press and the first placement below, so nothing is painted at the
    // tip's old position.
    Press(right, kTrigger);
    std::string arguments = "ids 8 " + std::to_string(level);
    for (const glm::ivec3& cell : cells) {
      PlaceTipAt(right, CellCentre(cell));
      Frame();
      arguments += " " + std::to_string(cell.x) + "," + std::to_string(cell.y) + "," +
                   std::to_string(cell.z);
    }
    Release(right, kTrigger);
    // The expected ids come from a separate Python script, so the numbering is not checked against
    // the C++ code that produced it.
    std::istringstream in(PythonCheck(arguments));
    std::vector<uint64_t> expected;
    uint64_t id = 0;
    while (in >> id) expected.push_back(id);
    // The script answers in the order of the sweep, while the selector lists its ids in ascending
    // order without repeats.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(Selector().GetSelectedNodeIds(), expected);
    // The way back is checked as well: each id must decode to a cell the sweep visited.
    for (uint64_t selected : Selector().GetSelectedNodeIds()) {
      const glm::ivec3 cell =
          BlockSelector::GetNodeCoordinates(static_cast<int64_t>(selected), 8, level);
      EXPECT_NE(std::find(cells.begin(), cells.end(), cell), cells.end());
    }
  }
}

TEST_F(BlockSelectorToolInEngine, TheCellMarkerFollowsCellSizeVoxelSizeAndProjectScale) {
  Send(Action("show_size", "", true));
  ASSERT_TRUE(Logic()->GetShowSize());
  // Looks in the tool's renderer for a vertex of that size with full green. The tolerance grows
  // with the radius above 1, because float rounding does too.
  const auto sphereOf = [this](float radius) {
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (std::abs(v.size - radius) < 1e-6f * std::max(1.0f, radius) && v.color[1] == 255)
        return true;
    return false;
  };
  // Taken before the scale is changed further down, so every later expectation is relative to the
  // original value.
  const float scale = Transform().GetScale();
  // Voxels of 2 x 1: a mean of 1.5 across the pointer's plane.
  Frame();
  // The stored cell size is a diameter: 30 voxels give a radius of 15, times the mean voxel size
  // of 1.5, hence 22.5 times the project scale.
  EXPECT_FLOAT_EQ(Logic()->CellSphereRadius(), scale * 15.0f * 1.5f);
  EXPECT_TRUE(sphereOf(scale * 15.0f * 1.5f));
  ConfigManager::SetFloatVariable("vlFindCellSize", 60.0f);
  Frame();
  EXPECT_FLOAT_EQ(Logic()->CellSphereRadius(), scale * 30.0f * 1.5f);
  // Doubling the project scale has to double the marker: 30 * 1.5 = 45 becomes 90 times the
  // original scale.
  project->GetTransformation()->SetScale(scale * 2.0f);
  Frame();
  EXPECT_FLOAT_EQ(Logic()->CellSphereRadius(), 2.0f * scale * 30.0f * 1.5f);
  EXPECT_TRUE(sphereOf(2.0f * scale * 30.0f * 1.5f));
  // Without the option, a point: smaller while painting.
  Send(Action("show_size", "", false));
  Frame();
  EXPECT_TRUE(sphereOf(0.005f));
  Press(right, kTrigger);
  Frame();
  EXPECT_TRUE(sphereOf(0.0035f));
  Release(right, kTrigger);
}

// ---------------------------------------------------------------- delayed start

TEST_F(BlockSelectorToolInEngine, InAHeadsetTheRunStartsOnceFiveSecondsAfterTheFirstPress) {
  // The desktop back end is not set here, so the run takes the delayed path. Selecting everything
  // first gives the run blocks to work on.
  Send(Action("select_all"));
  Send(Action("do_inference"));
  EXPECT_EQ(HudText(),
            "Inference will begin shortly, turning VR off.\nPlease remove the VR headset.");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 5000);
  EXPECT_TRUE(BlockSelectorToolMenuHandler::GetInferencePending());
  g_blockSelectorClockMs = 3000;
  // If this press restarted the wait, the run would come due at 8000 and not at 5000, and the wait
  // for it below would time out.
  Send(Action("do_inference"));  // within the five seconds: ignored
  // The other hand has its own menu handler, so this shows that the pending start is shared
  // between both hands.
  Send(Action("do_inference", "", false), false);
  // Ten milliseconds short of the limit: draining for two real seconds must not start the run, as
  // only the test clock counts.
  g_blockSelectorClockMs = 4990;
  DrainTasks();
  EXPECT_EQ(model->runs, 0);
  EXPECT_TRUE(BlockSelectorToolMenuHandler::GetInferencePending());
  g_blockSelectorClockMs = 5000;
  PumpUntil([this] { return model->runs > 0; });
  // Gives a second, unwanted run the time to appear before the count is checked.
  DrainTasks();
  EXPECT_EQ(model->runs, 1);
  EXPECT_FALSE(BlockSelectorToolMenuHandler::GetInferencePending());
  // The run switched VR off.
  EXPECT_EQ(core->GetVRSelector()->GetState(), 0);
}

TEST_F(BlockSelectorToolInEngine, ADelayedStartWhoseProjectIsGoneDoesNothing) {
  Send(Action("select_all"));
  Send(Action("do_inference"));
  // Closed while the start waits (without waiting for the pool, which holds
  // the start until the clock moves on).
  core->SetProject(nullptr);
  // The fixture's own pointer is cleared too, so that no helper uses the closed project.
  project = nullptr;
  // Past the five seconds, so the start comes due and has to notice that its project is no longer
  // open.
  g_blockSelectorClockMs = 6000;
  DrainTasks();
  EXPECT_EQ(model->runs, 0);
  EXPECT_FALSE(BlockSelectorToolMenuHandler::GetInferencePending());
}

// ---------------------------------------------------------------- cell segmentation

// The shipped build installs no cell model: the button says so in the
// window and leaves the project as it was.
TEST_F(BlockSelectorToolInEngine, WithoutACellModelTheButtonSaysItIsNotAvailable) {
  UseDesktopBackEnd();
  // Replaces the model that Settings installed. The fixture still holds that one, so its count can
  // show that it was not run.
  SetCellSegmentationModel(nullptr);
  Send(Action("select_all"));
  Send(Action("do_inference"));
  EXPECT_EQ(HudText(),
            "Cellpose-SAM is not available in this build: no cell segmentation model is "
            "installed.");
  EXPECT_FALSE(project->GetROIManager()->GetIsRoiDrawn());
  DrainTasks();
  EXPECT_EQ(model->runs, 0);
}

TEST_F(BlockSelectorToolInEngine, TheModelsLabelsBecomeTheMaskAndTheRoiTheFirstSelectedBlock) {
  UseDesktopBackEnd();
  model->writeLabels = true;
  Selector().SetLevel(1);
  // Two blocks: the first in bit order is (1, 0, 0).
  PlaceTipAt(right, CellCentre({1, 1, 1}));
  Press(right, kTrigger);
  Frame();
  PlaceTipAt(right, CellCentre({1, 0, 0}));
  Frame();
  Release(right, kTrigger);
  const std::vector<uint64_t> ids = Selector().GetSelectedNodeIds();
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(BlockSelector::GetNodeCoordinates(static_cast<int64_t>(ids[0]), 8, 1),
            glm::ivec3(1, 0, 0));
  Send(Action("do_inference"));
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  // At once: the region is drawn, locked, painting.
  EXPECT_TRUE(roi->GetIsRoiDrawn());
  EXPECT_TRUE(roi->GetLocked());
  EXPECT_EQ(roi->GetMaskEditMode(), 0);
  EXPECT_TRUE(roi->GetEnableResizingForMaskOctree());
  // The region was checked before any pumping, so it must have been set inside the event itself.
  // The model runs only from here on.
  PumpUntil([this] { return model->runs > 0; });
  DrainTasks();
  ASSERT_EQ(model->runs, 1);
  EXPECT_EQ(model->channels, std::vector<int>{0});
  EXPECT_EQ(model->labelledCell, glm::ivec3(1, 0, 0));
  // The region is the first selected block's box.
  const auto [lo, hi] = Transform().GetBoundingBox();
  // At level 1 a block is half the box on each axis, so block (1, 0, 0) begins half a box along x.
  const glm::vec3 half = 0.5f * (hi - lo);
  const glm::vec3 expectedMin = lo + glm::vec3(1, 0, 0) * half;
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(roi->GetMin()[a], expectedMin[a], 1e-4f) << a;
    EXPECT_NEAR(roi->GetMax()[a], (expectedMin + half)[a], 1e-4f) << a;
  }
  EXPECT_TRUE(roi->GetLocked());
  EXPECT_EQ(roi->GetMaskEditMode(), 0);
  // The mask file holds the labels over that block: x 16..19 are 7, the
  // rest of the block 9.
  const std::string file = project->GetProjectFile().GetPathToVlkFile().string();
  // The script needs the pyramid height (2) and the mask's block size to find the voxels in the
  // file.
  const int block = project->GetOctree()->GetMaskBlockSize().x;
  std::istringstream in(PythonCheck("labels " + file + " 2 " + std::to_string(block)));
  std::map<int, std::vector<int>> labels;
  int label = 0;
  // Seven numbers follow each label: the voxel count, the lowest corner, and the corner one past
  // the highest. Label 7 covers 4 * 16 * 16 = 1024 voxels from (16, 0, 0) to (20, 16, 16).
  std::vector<int> row(7);
  while (in >> label >> row[0] >> row[1] >> row[2] >> row[3] >> row[4] >> row[5] >> row[6])
    labels[label] = row;
  ASSERT_EQ(labels.size(), 2u) << in.str();
  EXPECT_EQ(labels[7], (std::vector<int>{4 * 16 * 16, 16, 0, 0, 20, 16, 16}));
  EXPECT_EQ(labels[9], (std::vector<int>{12 * 16 * 16, 20, 0, 0, 32, 16, 16}));
}

TEST_F(BlockSelectorToolInEngine, WithEveryBlockUnselectedTheRunAsksForASelectionAndStartsNothing) {
  UseDesktopBackEnd();
  Selector().SetLevel(2);
  PlaceTipAt(right, CellCentre({0, 0, 0}));
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  // The same block is painted again with the grip held, which unselects it. This leaves an empty
  // selection that is still shown, a state UnselectAll would not be certain to give.
  Press(right, kGrip);
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  Release(right, kGrip);
  // The selection is still shown, but no block is left.
  ASSERT_TRUE(Selector().GetShowSelection());
  ASSERT_TRUE(Selector().GetSelectedNodeIds().empty());
  Send(Action("do_inference"));
  EXPECT_EQ(HudText(), "Please use block selector tool to select inference area.");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 2000);
  DrainTasks();
  EXPECT_EQ(model->runs, 0);
  EXPECT_FALSE(project->GetROIManager()->GetLocked());
}

TEST_F(BlockSelectorToolInEngine, AFailingModelSaysSoAndLeavesTheRegionAlone) {
  UseDesktopBackEnd();
  model->fail = true;
  Send(Action("select_all"));
  // Read after the selection and before the run, so that only a change made by the failed run
  // could alter it.
  const glm::vec3 before = project->GetROIManager()->GetMax();
  Send(Action("do_inference"));
  PumpUntil([this] { return model->runs > 0; });
  // The run is counted as soon as it begins, so the tasks have to be drained before its message
  // can be expected on the HUD.
  DrainTasks();
  EXPECT_EQ(model->runs, 1);
  EXPECT_EQ(HudText(), "The cell model could not run.");
  EXPECT_EQ(project->GetROIManager()->GetMax(), before);
}

// ---------------------------------------------------------------- organ segmentation

TEST_F(BlockSelectorToolInEngine, WithoutAnAffineTheOrganRunShowsTheErrorAndKeepsTheProjectOpen) {
  UseDesktopBackEnd();
  const VelmoraTest::TempDir state;
  // Sends the run's results folder to a directory of this test alone, so its absence can be
  // checked below.
  setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  Send(Action("select_ml_model", "1"));
  ASSERT_EQ(Menu()->GetModelIndex(), 1);
  Send(Action("do_inference"));
  DrainTasks();
  // Cleared before the assertions that follow, since a failing ASSERT leaves the test at once and
  // the environment belongs to the whole process.
  unsetenv("XDG_STATE_HOME");
  const std::vector<std::string> shown = Boxes();
  ASSERT_EQ(shown.size(), 1u);
  // A search from the end limited to position 0 is a test for a prefix, so the box may carry
  // further text after this message.
  EXPECT_EQ(shown[0].rfind(
                "Error: Unfortunately we don't have enough metadata to apply totalsegmentator to this "
            "project. Please recreate a Velmora project from the original DICOM files, and then "
            "try totalSegmentator again on that project.",
                0),
            0u)
      << shown[0];
  EXPECT_EQ(core->GetCurrentProject(), project);
  EXPECT_FALSE(Menu()->GetOrganSegmentationRunning());
  // Nothing was exported.
  EXPECT_FALSE(std::filesystem::exists(state.Path() / "Velmora" / "totalSegmentatorResults"));
}

// A CT project converted from a NIfTI volume written by nibabel, and a
// script runner that keeps a copy of the image the run exported before the
// stand-in model runs.
class OrganSegmentationInEngine : public BlockSelectorToolInEngine {
 public:
  void SetUp() override {
    BlockSelectorToolInEngine::SetUp();
    // When the base set-up leaves no driver, there is no engine to give a project to.
    if (!driver) return;
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    setenv("VELMORA_ORGAN_STUB_SIZE", "32,32,16", 1);
    unsetenv("VELMORA_ORGAN_STUB_MODE");
    const std::filesystem::path nifti = dir.Path() / "ct.nii";
    const VelmoraTest::CommandResult made =
        VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " nifti " + nifti.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    auto reader = std::make_shared<NIFTIReader>();
    ASSERT_TRUE(reader->OpenFile(nifti.string()));
    ProjectIO::Project output = ProjectIO::CreateProject(dir.Path().string(), "ct", false);
    ConversionDriver conversion(false);
    conversion.SetInput(DataProvider(reader));
    conversion.SetOutput(output);
    conversion.Start();
    ASSERT_EQ(output.GetStatus(), ProjectIO::PS_VALID);
    // The conversion stores the file's own frame (nibabel's sform), as a
    // DICOM conversion stores the series' orientation: the organ run needs it.
    const glm::mat4 affine(glm::vec4(1.5f, 0, 0, 0), glm::vec4(0, 1.5f, 0, 0),
                           glm::vec4(0, 0, 2.0f, 0), glm::vec4(0, 0, 0, 1));
    // The diagonal holds the voxel spacing, 1.5 by 1.5 by 2, and the origin is zero. The organ
    // test later looks for these numbers in the model's arguments.
    ASSERT_EQ(output.GetNIfTIAffine(), affine);
    // The conversion lets go of its files before the engine opens the same project.
    output.Close();
    core->SetProject(nullptr);
    // Tasks of the previous project have to end before the pointer to it is replaced.
    TaskManager::GetInstance()->WaitForAll();
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "ct").string().c_str(), false));
    core->SetProject(project);
    // The runner: the exported image is copied out of the run's folder,
    // which the run removes when it ends.
    const std::filesystem::path runner = dir.Path() / "python-runner.sh";
    // The script records its arguments, copies the Image folder found under the word after
    // --resultFolder, and then becomes Python with the same arguments, so the run sees the model's
    // own exit status. The stream is a temporary, so the file is closed at the end of the
    // statement and complete before it is run.
    std::ofstream(runner) << "#!/bin/sh\n"
                             "echo \"$@\" > \""
                          << (dir.Path() / "arguments.txt").string()
                          << "\"\n"
                             "previous=\"\"\n"
                             "for a in \"$@\"; do\n"
                             "  if [ \"$previous\" = \"--resultFolder\" ]; then cp -r \"$a/Image\" \""
                          << (dir.Path() / "exported").string()
                          << "\"; fi\n"
                             "  previous=\"$a\"\n"
                             "done\n"
                             "exec /usr/bin/python3 \"$@\"\n";
    // A newly written file is not executable, and the run starts this one as a program.
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    ConfigManager::SetStringVariable("pythonExecutable", runner.string());
    // The main menu reopens projects of the library.
    VolumeLibrary* library = core->GetVolumeLibrary();
    ASSERT_NE(library, nullptr);
    const std::string file = project->GetProjectFile().GetPathToVlgFile().string();
    ASSERT_TRUE(library->PutEntry(library->CreateEntryFromPath(file, "organ test ct"), "", false));
    // With this back end the run begins inside the event, so RunToTheEnd can check its message
    // straight away.
    UseDesktopBackEnd();
    Send(Action("select_ml_model", "1"));
  }
  void TearDown() override {
    // The setting and the variables outlive the fixture and would otherwise carry over into later
    // tests.
    ConfigManager::SetStringVariable("pythonExecutable", "/usr/bin/python3");
    unsetenv("XDG_STATE_HOME");
    unsetenv("VELMORA_ORGAN_STUB_SIZE");
    unsetenv("VELMORA_ORGAN_STUB_MODE");
    BlockSelectorToolInEngine::TearDown();
  }
  static std::string Script() {
    return (VelmoraTest::SourceDir() / "tests/Toolchain/block_selector_organ_check.py").string();
  }
  // The HUD's text with the word wrapping taken out.
  std::string Unwrapped() const {
    std::string text = HudText();
    // Only the three characters of each marker are erased, and the spaces around them stay: "a
    // <n>b" becomes "a b".
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>"))
      text.erase(at, 3);
    return text;
  }
  // Runs the organ segmentation to its end.
  void RunToTheEnd() {
    // Read now because the run closes the project; after do_inference the old pointer must not be
    // used.
    const std::filesystem::path path = project->GetProjectFile().GetPathToVlgFile().string();
    ASSERT_EQ(Menu()->GetModelIndex(), 1);
    ClearBoxes();
    Send(Action("do_inference"));
    const std::vector<std::string> shown = Boxes();
    ASSERT_TRUE(shown.empty()) << shown[0];
    // Checked before any pumping, so the running flag, the message and the closing of the project
    // must all come from the event itself.
    EXPECT_TRUE(Menu()->GetOrganSegmentationRunning());
    EXPECT_EQ(Unwrapped(), "We are creating masks for your data. This may take several minutes.");
    // A thousand seconds, long enough for the message to stay up while the model works.
    EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 1000000);
    // The project is closed while the model runs.
    EXPECT_EQ(core->GetCurrentProject(), nullptr);
    PumpUntil([this] { return !Menu()->GetOrganSegmentationRunning(); });
    ASSERT_FALSE(Menu()->GetOrganSegmentationRunning());
    vlg = path;
  }
  std::filesystem::path vlg;
};

TEST_F(OrganSegmentationInEngine, TheExportedChannelFeedsTheModelAndItsLabelsBecomeTheMask) {
  const std::filesystem::path mask =
      std::filesystem::path(project->GetProjectFile().GetPathToVlkFile().string());
  std::error_code ec;
  // With the old mask gone, a mask file after the run can only be a new one. The error code keeps
  // a missing file from throwing.
  std::filesystem::remove(mask, ec);
  RunToTheEnd();
  EXPECT_EQ(Unwrapped(), "TotalSegmentator has created masks for your data!");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 8000);
  // The model was handed the file's own frame and the samples' meaning.
  const std::string arguments = VelmoraTest::ReadFileBytes(dir.Path() / "arguments.txt");
  // The numbers are matched as text with six decimals, as they appear on the command line the
  // runner recorded.
  for (const char* expected :
       {"--a00 1.500000 --a01 0.000000", "--a11 1.500000", "--a22 2.000000", "--a33 1.000000",
        "--bias 0.000000 --scale 1.000000 --bitsPerPixel 16.000000 --vlgBias 0.000000"}) {
    EXPECT_NE(arguments.find(expected), std::string::npos) << expected << " in " << arguments;
  }
  // The image the model was given is channel 0 of the volume, voxel for voxel.
  const VelmoraTest::CommandResult compared = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + Script() + " compare " + (dir.Path() / "ct.nii").string() + " " +
      (dir.Path() / "exported").string() + " 2>&1");
  EXPECT_EQ(compared.status, 0) << compared.output;
  EXPECT_NE(compared.output.find("equal"), std::string::npos) << compared.output;
  // The stand-in's labels are the project's mask, and the project is open
  // again.
  EXPECT_TRUE(std::filesystem::exists(mask));
  VoxelProject* reopened = core->GetCurrentProject();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->GetProjectFile().GetPathToVlgFile().string(), vlg.string());
  // The run opened a new project object, so the fixture's pointer has to follow it for TearDown
  // and the helpers.
  project = reopened;
  // Nothing of the run is left behind.
  const std::filesystem::path runs = dir.Path() / "state" / "Velmora" / "totalSegmentatorResults";
  EXPECT_TRUE(std::filesystem::is_empty(runs));
}

TEST_F(OrganSegmentationInEngine, AFailingModelSaysSoAndTheProjectOpensAgain) {
  for (const char* mode : {"fail", "size"}) {
    SCOPED_TRACE(mode);
    const std::filesystem::path mask =
        std::filesystem::path(project->GetProjectFile().GetPathToVlkFile().string());
    std::error_code ec;
    std::filesystem::remove(mask, ec);
    if (std::string(mode) == "fail")
      setenv("VELMORA_ORGAN_STUB_MODE", "fail", 1);
    else
      setenv("VELMORA_ORGAN_STUB_SIZE", "32,32,15", 1);  // a label image of the wrong size
    RunToTheEnd();
    EXPECT_EQ(Unwrapped(),
              "TotalSegmentator has failed to create masks for your data. Please contact us for "
              "support.");
    VoxelProject* reopened = core->GetCurrentProject();
    ASSERT_NE(reopened, nullptr);
    // The next round reads its mask path through this pointer, so it must refer to the reopened
    // project.
    project = reopened;
    // Opening the project again may make an empty mask file; no label of the
    // failed run is in it.
    if (std::filesystem::exists(mask)) {
      const std::string script =
          (VelmoraTest::SourceDir() / "tests/Toolchain/block_selector_mask_check.py").string();
      const VelmoraTest::CommandResult labels = VelmoraTest::RunCommand(
          "/usr/bin/python3 " + script + " labels " + mask.string() + " " +
          std::to_string(project->GetProjectFile().GetPyramidHeight()) + " " +
          std::to_string(project->GetOctree()->GetMaskBlockSize().x) + " 2>&1");
      std::istringstream in(labels.output);
      int label = 0, count = 0;
      // A label row starts with the label and its count, so failing to read two numbers means that
      // no label was listed.
      EXPECT_FALSE(in >> label >> count) << labels.output;
    }
    // Both variables return to their normal values, so the second round fails only because of the
    // size.
    unsetenv("VELMORA_ORGAN_STUB_MODE");
    setenv("VELMORA_ORGAN_STUB_SIZE", "32,32,16", 1);
  }
}

// ---------------------------------------------------------------- menu

TEST_F(BlockSelectorToolInEngine, TheCellSizeStaysWithinItsRangeAndIsStoredOnlyWhenClamped) {
  ASSERT_NE(Menu()->m_menu, nullptr);
  auto* label = dynamic_cast<Label*>(Menu()->m_menu->FindChild("cell_size_value"));
  auto* slider = dynamic_cast<Slider*>(Menu()->m_menu->FindChild("cell_size_slider"));
  ASSERT_TRUE(label && slider);
  // At the upper end a step up must change nothing, and likewise a step down from 3 below.
  ConfigManager::SetFloatVariable("vlFindCellSize", 240.0f);
  Send(Action("inc_cell_size"));
  EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), 240.0f);
  EXPECT_EQ(label->GetText(), "    240\nvoxels");
  ConfigManager::SetFloatVariable("vlFindCellSize", 3.0f);
  Send(Action("dec_cell_size"));
  EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), 3.0f);
  EXPECT_EQ(slider->GetValue(), 3.0f);
  // NaN compares false with every limit and would slip through a plain range check; the expected
  // result is the default of 30.
  Send(Action("set_cell_size", "", false, std::nanf("")));
  EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), 30.0f);
  EXPECT_EQ(Selector().GetMenuDirtyFlags(), (std::pair<uint8_t, uint8_t>(1, 1)));
  // A stored 500 shows and is stored as 240 at the next refresh, and a
  // value in range is not written again frame after frame.
  ConfigManager::SetFloatVariable("vlFindCellSize", 500.0f);
  int saves = 0;
  // Installed after the 500 was stored, so only writes made by the refresh are counted. It refers
  // to a local variable and must be removed before the test returns.
  ConfigManager::SetVariableChangedCallback([&saves] { ++saves; });
  Frame();
  EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), 240.0f);
  EXPECT_EQ(label->GetText(), "    240\nvoxels");
  EXPECT_EQ(saves, 1);
  // Thirty more frames without another write show that a value already in range is left alone.
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(saves, 1);
  ConfigManager::SetVariableChangedCallback(nullptr);
}

TEST_F(BlockSelectorToolInEngine, LevelChannelAndModelChoicesFollowTheMenu) {
  GUIWidget* root = Menu()->m_menu;
  ASSERT_NE(root, nullptr);
  // The menu counts levels from 1 and the selector from 0, so the value 1 gives level 0 while the
  // label shows "1".
  Send(Action("set_resolution_level", "", false, 1.0f));
  EXPECT_EQ(Selector().GetLevel(), 0);
  EXPECT_EQ(dynamic_cast<Label*>(root->FindChild("resolution_level_value"))->GetText(), "1");
  // The other hand's menu refreshes its level controls once.
  EXPECT_EQ(Selector().GetMenuDirtyFlags(), (std::pair<uint8_t, uint8_t>(1, 1)));
  Frame();
  EXPECT_EQ(Selector().GetMenuDirtyFlags(), (std::pair<uint8_t, uint8_t>(0, 0)));
  // A NaN level is ignored, and the selector keeps level 0.
  Send(Action("set_resolution_level", "", false, std::nanf("")));
  EXPECT_EQ(Selector().GetLevel(), 0);
  // A channel beyond the project's one channel: back to channel 0.
  Send(Action("select_inference_channel", "3"));
  // The handler accepts the number as it is; only the next frame compares it with the project's
  // channels and falls back to 0.
  EXPECT_EQ(Menu()->GetInferenceChannel(), 3);
  Frame();
  EXPECT_EQ(Menu()->GetInferenceChannel(), 0);
  auto* channels = dynamic_cast<RadioButton*>(root->FindChild("inference_channels_radio_button"));
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->GetSelectedIndex(), 0);
  // Text that is not a number must leave the choice unchanged.
  Send(Action("select_inference_channel", "two"));
  EXPECT_EQ(Menu()->GetInferenceChannel(), 0);
  // Past four channels the names go on rather than running out.
  EXPECT_EQ(BlockSelectorToolMenuHandler::ChannelNames(6),
            (std::vector<std::string>{"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4", "Ch. 5", "Ch. 6"}));
  // Even a count of zero yields one name, so the radio button is never empty.
  EXPECT_EQ(BlockSelectorToolMenuHandler::ChannelNames(0), std::vector<std::string>{"Ch. 1"});
  // "use_3d" marks only the other hand's menu.
  Send(Action("use_3d", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("use3DCellpose"));
  EXPECT_EQ(Selector().GetMenuDirtyFlags(), (std::pair<uint8_t, uint8_t>(0, 1)));
  Frame();
  EXPECT_TRUE(dynamic_cast<Button*>(root->FindChild("use_3d_checkbox"))->GetChecked());
  // Rebuilding after choosing the organ model shows the cell model again.
  Send(Action("select_ml_model", "1"));
  EXPECT_EQ(Menu()->GetModelIndex(), 1);
  // The models button is looked up through m_menu again below, because root was taken before this
  // rebuild.
  Menu()->BuildMenu();
  EXPECT_EQ(Menu()->GetModelIndex(), 0);
  auto* models = dynamic_cast<RadioButton*>(Menu()->m_menu->FindChild("ml_model_radio_button"));
  ASSERT_NE(models, nullptr);
  EXPECT_EQ(models->GetSelectedIndex(), 0);
}

TEST_F(BlockSelectorToolInEngine, WithoutAProjectEveryActionButTheModelChoiceOnlyAsksForOne) {
  CloseProject();
  for (const char* name : {"select_all", "unselect_all", "inc_cell_size", "dec_cell_size",
                           "set_cell_size", "use_3d", "set_resolution_level", "show_size",
                           "do_inference", "select_inference_channel"}) {
    SCOPED_TRACE(name);
    // Blanks the HUD, so that the message from the previous action cannot satisfy this round's
    // check.
    core->GetHUD()->ShowMessage("", 1);
    const float before = ConfigManager::GetFloatVariable("vlFindCellSize");
    // One payload serves all the actions, and its values differ from the current state: 100
    // against the stored 30, and true against two options that are off. An action that went
    // through would therefore show.
    Send(Action(name, "1", true, 100.0f));
    EXPECT_EQ(HudText(), "Please open a project");
    EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 2000);
    EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), before);
    EXPECT_FALSE(Logic()->GetShowSize());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("use3DCellpose"));
  }
  // Blanked again, since the model choice is the one action that must leave the HUD empty without
  // a project.
  core->GetHUD()->ShowMessage("", 1);
  Send(Action("select_ml_model", "1"));
  EXPECT_EQ(HudText(), "");
  EXPECT_EQ(Menu()->GetModelIndex(), 1);
  DrainTasks();
  EXPECT_EQ(model->runs, 0);
}

}  // namespace
