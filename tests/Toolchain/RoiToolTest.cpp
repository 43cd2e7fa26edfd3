// The region-of-interest tool in a running engine (xvfb-run) with the
// scripted headset and controllers, over a 64^3 project converted on disk:
// the default box and its markers and drags, the radial menu and hints,
// the lower-resolution warning, painting through the octree driver's
// stroke cycle into the mask file (read back by a small numpy reader),
// the picks, the strokes shared with a recording session, the controller
// screen and its brush dial, and the two-hand gesture.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>
#include <fstream>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "Core/HUD.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/WorldStateTrack.h"
#include "SBEvents/EventListener.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/RadialMenuDirection.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Multiplayer/LoopbackSession.h"
#include "ProjectFileIO/Project.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "serialisation/SBSerialisation.h"

namespace {

using namespace AnnotationToolRig;
using D = RadialMenuDirection;

int Dir(D d) { return static_cast<int>(d); }

// Picks probe a sphere of half a voxel: aimed at a voxel's centre they find
// that voxel (voxel centres lie half a voxel off the integer coordinates).
const glm::vec3 kRoiVoxelCentre(0.5f);

// The GUI actions sent on the volume-action menu's mask.
class RoiActionLog : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& e) override {
    if (e.action == "show_mask_octree") actions.push_back(e);
  }
  std::vector<SB::BasicEvents::GUIAction> actions;
};

class RoiToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "RoiTool"; }
  const char* ProjectName() const override { return "roi"; }
  std::string Document() const override {
    std::string document = "<tools>";
    for (const char* name : {"RoiTool", "OtherTool"}) {
      document += std::string("<tool name=\"") + name + "\" order=\"1\">" +
                  SceneElement("RoiToolScene") +
                  "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
                  "<component class=\"HexaRadialMenuComponent\" inputmode=\"queue\" "
                  "priority=\"5\"/>"
                  "<component class=\"RoiToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
                  "<component class=\"RoiToolMenuHandler\" inputmode=\"always\"/>"
                  "<component class=\"SwipeControlComponent\" inputmode=\"queue\" "
                  "priority=\"5\"/>"
                  "</tool>";
    }
    return document + "</tools>";
  }
  void Settings() override {
    ConfigManager::SetIntVariable("ROIBrushType", 0);
    ConfigManager::SetBoolVariable("maskBlank", true);
    ConfigManager::SetBoolVariable("eraseCurrentMask", false);
    ConfigManager::SetBoolVariable("cutplaneMaskInteraction", false);
    ConfigManager::SetBoolVariable("overwriteExistingMaskOnly", false);
    ConfigManager::SetBoolVariable("showButtonLabels", false);
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (!driver) return;
    core->GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(&actions, 1);
    Frame();
  }
  void TearDown() override {
    if (core) core->GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(&actions);
    ConfigManager::SetBoolVariable("maskBlank", false);
    ConfigManager::SetIntVariable("ROIBrushType", 0);
    ToolsInEngine::TearDown();
  }

  // A frame as the engine runs it for the tools: the tool chain, then the
  // project's region manager (box corners, shared state, the octree's box).
  void Frame(float dt = 1.0f / 90.0f) {
    ToolsInEngine::Frame(dt);
    if (core->GetCurrentProject()) Roi().Update(nullptr, project);
  }
  void ClickAt(const TestControllerPtr& hand, const glm::vec3& p) {
    PlaceTipAt(hand, p);
    Frame();
    Press(hand, kTrigger);
    Release(hand, kTrigger);
    Frame();
  }
  // The touchpad pressed and let go: the radial menu is built.
  void OpenRadial() {
    Press(right, kTouchpad);
    Release(right, kTouchpad);
  }
  RoiToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<RoiToolLogic>();
  }
  RoiToolScene* Scene(bool primary = true) const {
    return dynamic_cast<RoiToolScene*>(HandTool(primary)->GetScene());
  }
  ROIManager& Roi() const { return *project->GetROIManager(); }
  OctreeDriver& Octree() const { return *project->GetOctree(); }
  DenseVoxelRenderer& Dvr() const { return *project->GetDVR().lock(); }
  int Height() const { return project->GetProjectFile().GetPyramidHeight(); }
  // The level fixed at the pyramid's height: no lower-resolution warning.
  void FixFinestLevel() {
    Octree().SetResolutionMode(1);
    Octree().UpdateFixedLevel(Height(), false);
  }
  // A default box around p, then locked for mask editing at full resolution.
  void MakeLockedBox(const glm::vec3& p) {
    ClickAt(right, p);
    ASSERT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
    Logic()->LockRoi(true);
    ASSERT_EQ(Logic()->GetState(), RoiToolState::MaskEditing);
    FixFinestLevel();
  }
  // The hand placed so that its pointer tip is at the world point w.
  void PlaceTipAtWorld(const TestControllerPtr& hand, const glm::vec3& w) {
    hand->SetPosition(w + glm::vec3(0.0f, 0.0f, 0.07f));
  }
  glm::vec3 World(const glm::vec3& p) const { return Transform().TransformPositionToWorldSpace(p); }
  // The direction away from the box's centre through a corner, in world space.
  glm::vec3 Outward(const glm::vec3& corner) const {
    return glm::normalize(World(corner) - World((Roi().GetMin() + Roi().GetMax()) * 0.5f));
  }
  std::string Hud() const { return core->GetHUD()->GetMessageText(); }
  bool PromptShown() const { return core->GetVirtualDisplay()->IsViewVisible(7); }
  void ClosePrompt() {
    if (PromptShown()) ChoosePromptOption(2);
    core->GetVirtualDisplay()->SetViewVisible(7, false);
  }

  // ---- Painting through the octree driver ----
  void SetUpCamera() {
    const auto box = Transform().GetBoundingBox();
    const glm::vec3 centre = World(0.5f * (box.first + box.second));
    const float size = glm::length(World(box.second) - centre);
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(centre + glm::vec3(0.2f, -2.2f, 0.3f) * size);
    camera.SetTarget(centre);
    camera.SetFieldOfView(60.0f, 1.0f);
    camera.SetClipPlanes(0.01f, 100.0f);
    camera.SetPixelsPerRadian(1000.0f);
    camera.Update();
    Octree().SetUseFakeHeadPosition(true);
    Octree().SetFakeHeadPosition(camera.GetPosition());
  }
  // One engine frame: the tool, the region manager, streaming, drawing and
  // the end of the frame (where the stroke cycle runs).
  void PaintFrame() {
    Frame();
    Octree().Update();
    project->GetProjectFile().GetImplementation()->Wait();
    Octree().Draw(0, false, &camera);
    Octree().OnDrawFinish();
  }
  // The bricks the box covers (the box is one octant: one finest brick)
  // streamed in and drawn.
  void LoadBoxBricks() {
    for (int i = 0; i < 100 && Octree().GetDrawList().empty(); ++i) PaintFrame();
    ASSERT_FALSE(Octree().GetDrawList().empty());
    for (int i = 0; i < 5; ++i) PaintFrame();
  }
  // Every queued record and block write has landed.
  void DrainMaskWork() {
    for (int i = 0; i < 3000 && (Roi().GetIsAppendingMaskBlocks() || Roi().GetHasRunningTasks());
         ++i) {
      Roi().Update(nullptr, project);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ROIManagerTestPeer::WaitForTasks(Roi());
  }
  std::string MaskFile() const { return Octree().GetMaskOctreePath().string(); }
  int MaskBlock() const { return Octree().GetMaskBlockSize().x; }
  std::string Check(const std::string& arguments) {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Toolchain/roi_tool_mask_check.py").string();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  std::map<int, int> Counts(const std::string& file, int block) {
    std::istringstream in(Check("counts " + file + " " + std::to_string(block)));
    std::map<int, int> counts;
    int id = 0, count = 0;
    while (in >> id >> count) counts[id] = count;
    return counts;
  }
  // A brush of about `voxels` voxels; answers the radius in voxels.
  float SetBrushVoxels(float voxels) {
    const float scale = Transform().GetScale();
    const int steps =
        std::max(1, static_cast<int>(std::lround(voxels * scale / Logic()->GetBrushUnit())));
    Logic()->SetBrushSize(steps);
    return Logic()->GetBrushRadius() / scale;
  }
  // A stroke of three frames with the trigger held at p.
  void PaintAt(const glm::vec3& p, bool erase = false) {
    PlaceTipAt(right, p);
    if (erase) Press(right, kGrip);
    Press(right, kTrigger);
    for (int i = 0; i < 3; ++i) PaintFrame();
    Release(right, kTrigger);
    if (erase) Release(right, kGrip);
    for (int i = 0; i < 3; ++i) PaintFrame();
  }

  RoiActionLog actions;
  SB::Camera camera;
};

// ---- Pure box arithmetic ----

TEST(RoiToolBoxArithmetic, HalvingTowardsAPointAndTheNearestPoint) {
  struct Row {
    glm::vec3 p;
    int count;
    glm::vec3 lo, hi;
  };
  const Row rows[] = {
      {{1, 1, 1}, 0, {-4, -4, -4}, {4, 4, 4}},
      {{1, -1, 0}, 1, {0, -4, -4}, {4, 0, 0}},  // on the middle: the lower half
      {{3, 3, -3}, 2, {2, 2, -4}, {4, 4, -2}},
      {{NAN, 3, 3}, 1, {-4, 0, 0}, {0, 4, 4}},
  };
  for (const Row& row : rows) {
    glm::vec3 lo(-4), hi(4);
    RoiToolLogic::HalveTowards(row.p, lo, hi, row.count);
    EXPECT_EQ(lo, row.lo) << row.count;
    EXPECT_EQ(hi, row.hi) << row.count;
  }
  EXPECT_EQ(RoiToolLogic::FindNearestPoint(glm::vec3(0), {}), -1);
  EXPECT_EQ(RoiToolLogic::FindNearestPoint(glm::vec3(0), {{2, 0, 0}, {0, 1, 0}, {0, -1, 0}}), 1);
}

// ---- Without a project ----

TEST_F(RoiToolInEngine, WithoutAProjectEveryButtonIsUnhandled) {
  CloseProject();
  for (uint32_t button = 0; button < 7; ++button) {
    EXPECT_FALSE(Logic()->OnButtonPress(right, left, button)) << button;
    EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, button)) << button;
  }
  EXPECT_FALSE(Scene()->OnButtonTouch(right, left, kTouchpad));
  Frame();
  EXPECT_FALSE(Logic()->GetStrokeActive());
}

// ---- The default box, its markers and drags ----

TEST_F(RoiToolInEngine, TheFirstPressMakesTheCellOfTheBoxHoldingThePointer) {
  const auto bb = Transform().GetBoundingBox();
  const int n = Height();
  ASSERT_EQ(n, 1);
  const glm::vec3 half = (bb.second - bb.first) * 0.5f;
  struct Row {
    const char* what;
    glm::vec3 p;
    glm::vec3 lo;
  };
  const glm::vec3 c = (bb.first + bb.second) * 0.5f;
  const Row rows[] = {
      {"low octant", c - glm::vec3(5), bb.first},
      {"high x octant", c + glm::vec3(5, -5, -5), glm::vec3(c.x, bb.first.y, bb.first.z)},
      {"outside", bb.second + glm::vec3(20), -0.5f * half},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Logic()->DeactivateRoi();
    actions.actions.clear();
    Frame();
    ASSERT_EQ(Logic()->GetState(), RoiToolState::NoRoi);
    ClickAt(right, row.p);
    EXPECT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
    EXPECT_NEAR(glm::length(Roi().GetMin() - row.lo), 0.0f, 1e-3f);
    EXPECT_NEAR(glm::length(Roi().GetMax() - (row.lo + half)), 0.0f, 1e-3f);
    EXPECT_TRUE(Dvr().IsMaskPreviewEnabled());
    EXPECT_EQ(Roi().GetMaskEditMode(), 0);
    // The volume-action menu is told, as an echo, that the mask octree shows.
    ASSERT_FALSE(actions.actions.empty());
    EXPECT_TRUE(actions.actions.front().value);
    EXPECT_FLOAT_EQ(actions.actions.front().x, -999.9f);
    // Only the box buttons are offered.
    OpenRadial();
    EXPECT_EQ(Logic()->GetRadialLabel(Dir(D::Right)), "Lock ROI");
    EXPECT_EQ(Logic()->GetRadialLabel(Dir(D::Left)), "Deactivate ROI");
    for (D d : {D::UpRight, D::DownRight, D::UpLeft, D::DownLeft})
      EXPECT_EQ(Logic()->GetRadialLabel(Dir(d)), "");
  }
  // Deactivating tells the menu that the mask octree is off.
  actions.actions.clear();
  Logic()->SelectRadial(Dir(D::Left));
  EXPECT_EQ(Logic()->GetState(), RoiToolState::NoRoi);
  ASSERT_EQ(actions.actions.size(), 1u);
  EXPECT_FALSE(actions.actions[0].value);
}

// A box placed while an animation is edited joins the world-state key frame
// the timeline stands on, once, when the frame publishes it; with key frames
// off, or the timeline off every key frame, nothing is keyed.
TEST_F(RoiToolInEngine, APlacedBoxIsKeyedOnceWhileKeyFramesAreEdited) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  const std::shared_ptr<WorldStateTrack> track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  const glm::vec3 c = 0.5f * (Transform().GetBoundingBox().first +
                              Transform().GetBoundingBox().second);
  const struct {
    bool active;
    glm::ivec2 time;
    size_t keyed;
  } rows[] = {{true, {1500, 0}, 1}, {false, {1500, 0}, 0}, {true, {-1, -1}, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.active) + " at " + std::to_string(row.time.x));
    keyFrames->SetAreKeyFramesActive(false);
    Logic()->DeactivateRoi();
    Frame();
    ASSERT_EQ(Logic()->GetState(), RoiToolState::NoRoi);
    keyFrames->SetAreKeyFramesActive(row.active);
    keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, row.time);
    const size_t before = track->GetAddCount();
    ClickAt(right, c - glm::vec3(5));
    ASSERT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
    Frame();
    EXPECT_EQ(track->GetAddCount(), before + row.keyed);
  }
  keyFrames->SetAreKeyFramesActive(false);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
}

// Deactivating the box rebuilds the mask-statistics plot from its rows.
TEST_F(RoiToolInEngine, DeactivatingRebuildsTheMaskStatisticsPlot) {
  std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
  histogram[10] = glm::vec4(2.0f, 1.0f, 0.0f, 0.0f);
  project->UpdateMaskMVD(1, histogram);
  const std::shared_ptr<MVD::Visualization> plot =
      project->GetMultivariateDataMap()[MVD::MASK_STATISTICS];
  ASSERT_TRUE(plot);
  const size_t before = plot->GetPoints().size();
  ASSERT_GT(before, 0u);
  // A second row, handed over without building its point.
  MVD::Dataset data = plot->GetData();
  std::vector<std::string> row;
  for (const auto& column : data.GetColumns()) row.push_back(column->GetText("1"));
  data.AddRow("2", row);
  plot->SetData(data);
  ASSERT_EQ(plot->GetPoints().size(), before);
  ClickAt(right, Transform().GetBoundingBox().first + glm::vec3(3));
  ASSERT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
  Logic()->DeactivateRoi();
  EXPECT_EQ(plot->GetPoints().size(), before + 1);
}

TEST_F(RoiToolInEngine, CornerAndEdgeMarkersLightUpAndStartTheirDrags) {
  const auto bb = Transform().GetBoundingBox();
  ClickAt(right, bb.first + glm::vec3(3));
  Frame();
  const std::vector<glm::vec3> corners = Roi().GetRoiCorners();
  ASSERT_FALSE(corners.empty());
  // The corner farthest from the volume's centre: the edges meeting there
  // lie away from the outward diagonal.
  const glm::vec3 corner = Roi().GetMin();
  const glm::vec3 out = Outward(corner);
  PlaceTipAtWorld(right, World(corner) + 0.1f * out);
  Frame();
  EXPECT_EQ(Logic()->GetLastMarkerColour(), glm::ivec4(156, 15, 113, 235));
  EXPECT_TRUE(Logic()->GetHighlighting());
  EXPECT_EQ(Roi().GetHighlightedCornerIndex(true), -1);
  PlaceTipAtWorld(right, World(corner) + 0.029f * out);
  Frame();
  EXPECT_EQ(Logic()->GetLastMarkerColour(), glm::ivec4(25, 235, 15, 255));
  EXPECT_GE(Roi().GetHighlightedCornerIndex(true), 0);
  EXPECT_EQ(Logic()->GetHintIcon(), RoiHintIcon::Resize);
  // The other hand is kept out while this one drags.
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->GetDraggingCorner());
  EXPECT_EQ(right->pulses.back(), std::make_pair(2.0f, 0));
  PlaceTipAtWorld(right, World(corner + glm::vec3(2.0f)));
  Frame();
  EXPECT_NEAR(glm::length(Roi().GetMin() - (corner + glm::vec3(2.0f))), 0.0f, 1e-2f);
  EXPECT_EQ(Logic()->GetHintIconFile(), "resize.pvr");
  EXPECT_EQ(Logic()->GetHintLabel(), "<b>Max Res:</b>\n" +
                                         std::to_string(Octree().GetMaxFixedLevel() + 1) + " of " +
                                         std::to_string(Height() + 1));
  PlaceTipAtWorld(left, World(Roi().GetMax()) + 0.01f * Outward(Roi().GetMax()));
  Press(left, kTrigger);
  EXPECT_FALSE(Logic(false)->GetDraggingCorner());
  EXPECT_FALSE(Logic(false)->GetDrawingBox());
  Release(left, kTrigger);
  Release(right, kTrigger);
  EXPECT_FALSE(Logic()->GetDraggingCorner());
  // An edge midpoint nearer than the nearest corner wins, and drags the box.
  const std::vector<std::pair<glm::vec3, glm::vec3>> edges = Roi().GetRoiEdges();
  ASSERT_FALSE(edges.empty());
  const glm::vec3 mid = (edges[0].first + edges[0].second) * 0.5f;
  const glm::vec3 edgeOut = Outward(mid);
  PlaceTipAtWorld(right, World(mid) + 0.02f * edgeOut);
  Frame();
  EXPECT_GE(Roi().GetHighlightedEdgeIndex(true), 0);
  EXPECT_EQ(Roi().GetHighlightedCornerIndex(true), -1);
  EXPECT_EQ(Logic()->GetHintIcon(), RoiHintIcon::Drag);
  const glm::vec3 before = Roi().GetMin();
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->GetDraggingEdge());
  PlaceTipAtWorld(right, World(mid + glm::vec3(1.0f, 1.0f, 1.0f)) + 0.02f * edgeOut);
  Frame();
  EXPECT_EQ(Logic()->GetHintIconFile(), "drag.pvr");
  EXPECT_EQ(Logic()->GetHintLabel(), "");
  EXPECT_GT(glm::length(Roi().GetMin() - before), 0.5f);
  // Releasing the grip also ends a drag.
  Release(right, kGrip);
  EXPECT_FALSE(Logic()->GetDraggingEdge());
  Release(right, kTrigger);
}

// A pyramid five levels high (bricks of 8^3, 128^3 voxels) with the video
// memory too small for more than nine bricks with their mask blocks: the
// resize hint counts the finest level that fits the dragged box.
class RoiToolTallInEngine : public RoiToolInEngine {
 public:
  const char* ProjectName() const override { return "roitall"; }
  int ProjectHeight() const override { return 4; }
  int ProjectBlock() const override { return 8; }
  void Settings() override {
    RoiToolInEngine::Settings();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 1);
  }
  void TearDown() override {
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    RoiToolInEngine::TearDown();
  }
};

TEST_F(RoiToolTallInEngine, TheResizeHintShowsTheFinestLevelTheDraggedBoxFits) {
  ASSERT_EQ(Height(), 4);
  Octree().SetResolutionMode(1);
  const auto bb = Transform().GetBoundingBox();
  ClickAt(right, bb.first + glm::vec3(40, 40, 40));
  Frame();
  const glm::vec3 corner = Roi().GetMin();
  const glm::vec3 out = Outward(corner);
  PlaceTipAtWorld(right, World(corner) + 0.029f * out);
  Frame();
  ASSERT_GE(Roi().GetHighlightedCornerIndex(true), 0);
  Press(right, kTrigger);
  ASSERT_TRUE(Logic()->GetDraggingCorner());
  struct Row {
    float shift;        // the corner moved outward along each axis, voxels
    const char* label;  // the finest level of five that fits the box
  };
  // The default box is one finest brick (8 voxels), its far corner 40 voxels
  // from the volume's low corner. Moved out by 14 it straddles 3^3 bricks of
  // 8 (nine fit) and 2^3 of 16; by 20, 4^3 of 8, 3^3 of 16 and 2^3 of 32.
  const Row rows[] = {{0.0f, "5 of 5"}, {-14.0f, "4 of 5"}, {-20.0f, "3 of 5"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shift);
    PlaceTipAtWorld(right, World(corner + glm::vec3(row.shift)));
    Frame();
    ASSERT_NEAR(glm::length(Roi().GetMin() - (corner + glm::vec3(row.shift))), 0.0f, 1e-2f);
    EXPECT_EQ(Logic()->GetHintLabel(), std::string("<b>Max Res:</b>\n") + row.label);
  }
  Release(right, kTrigger);
}

// A second project bound to the main one keeps the main project's box while
// a box is drawn and dragged; unbound, it keeps its own.
TEST_F(RoiToolInEngine, ABoundProjectFollowsTheBoxAndAnUnboundOneDoesNot) {
  RoiTest::MakeNativeProject(dir.Path(), "second", 1, glm::ivec3(32), 1, glm::vec3(1.0f));
  auto* second = new VoxelProject(core, true);
  second->Init();
  ASSERT_TRUE(second->OpenProjectFile((dir.Path() / "second").string().c_str(), false));
  core->SetAttachedProject(second);
  second->SetIsCurrent(false);
  ROIManager& other = *second->GetROIManager();
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    second->SetIsBound(bound);
    ASSERT_EQ(core->HasBoundProject(), bound);
    other.SetRoiBB(glm::vec3(1.0f), glm::vec3(2.0f), true);
    other.SetPerformRoi(false);
    const auto bb = Transform().GetBoundingBox();
    ClickAt(right, bb.first + glm::vec3(3));
    Frame();
    const glm::vec3 corner = Roi().GetMin();
    PlaceTipAtWorld(right, World(corner) + 0.029f * Outward(corner));
    Frame();
    Press(right, kTrigger);
    ASSERT_TRUE(Logic()->GetDraggingCorner());
    PlaceTipAtWorld(right, World(corner + glm::vec3(2.0f)));
    Frame();
    Release(right, kTrigger);
    Frame();
    if (bound) {
      EXPECT_NEAR(glm::length(other.GetMin() - Roi().GetMin()), 0.0f, 1e-5f);
      EXPECT_NEAR(glm::length(other.GetMax() - Roi().GetMax()), 0.0f, 1e-5f);
      EXPECT_TRUE(other.GetPerformRoi());
    } else {
      EXPECT_EQ(other.GetMin(), glm::vec3(1.0f));
      EXPECT_EQ(other.GetMax(), glm::vec3(2.0f));
      EXPECT_FALSE(other.GetPerformRoi());
    }
    Logic()->DeactivateRoi();
  }
}

// Bricks of 48^3: the root mask block can hold every one of the 65,535 ids.
class RoiToolWideInEngine : public RoiToolInEngine {
 public:
  const char* ProjectName() const override { return "roiwide"; }
  int ProjectBlock() const override { return 48; }
};

// With every id present in the root mask block, "New Mask" says so and the
// current mask stays; with one id free again it is taken.
TEST_F(RoiToolWideInEngine, NewMaskWithEveryIdInUseSaysSoAndKeepsTheMask) {
  const auto bb = Transform().GetBoundingBox();
  ClickAt(right, bb.first + (bb.second - bb.first) * 0.25f);
  Logic()->LockRoi(true);
  // Drawn at the coarsest level, so the root's mask block is on the GPU.
  Octree().SetResolutionMode(1);
  Octree().UpdateFixedLevel(0, false);
  SetUpCamera();
  LoadBoxBricks();
  VolumeTexture root = Octree().GetMaskOctreeVoxelGrid(0);
  ASSERT_TRUE(root.HasTexture() && root.IsValid());
  const glm::ivec3 size = root.GetSize();
  const size_t voxels = static_cast<size_t>(size.x) * size.y * size.z;
  ASSERT_GE(voxels, 65535u);
  const auto fill = [&](uint16_t missing) {
    std::vector<uint16_t> ids(voxels);
    for (size_t i = 0; i < voxels; ++i) {
      const uint16_t id = static_cast<uint16_t>(i % 65535u + 1u);
      ids[i] = id == missing ? 1 : id;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage3D(root.GetName(), 0, 0, 0, 0, size.x, size.y, size.z, GL_RED,
                        GL_UNSIGNED_SHORT, ids.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  };
  fill(0);
  project->SetMaskID(7, false);
  core->GetHUD()->ShowMessage("", 1);
  Logic()->NewMask();
  EXPECT_EQ(Hud(), RoiToolLogic::kNoUnusedMaskMessage);
  EXPECT_EQ(Roi().GetMaskID(), 7);
  fill(40000);
  core->GetHUD()->ShowMessage("", 1);
  Logic()->NewMask();
  EXPECT_EQ(Hud(), "");
  EXPECT_EQ(Roi().GetMaskID(), 40000);
}

// ---- Locking and the radial menu ----

TEST_F(RoiToolInEngine, LockingOffersTheMaskButtonsAndDeleteModeWarnsOnce) {
  ClickAt(right, glm::vec3(5));
  OpenRadial();
  Logic()->SelectRadial(Dir(D::Right));  // Lock ROI
  EXPECT_EQ(Logic()->GetState(), RoiToolState::MaskEditing);
  Press(right, kTouchpad);
  Release(right, kTouchpad);
  const std::map<D, std::string> expected = {
      {D::Right, "New Mask"},       {D::UpRight, "Paint Mode"}, {D::Left, "Merge Mode"},
      {D::DownLeft, "Delete Mode"}, {D::UpLeft, "Select Mode"}, {D::DownRight, "Unlock ROI"}};
  for (const auto& [d, label] : expected) EXPECT_EQ(Logic()->GetRadialLabel(Dir(d)), label);
  core->GetHUD()->ShowMessage("", 1);
  Logic()->SelectRadial(Dir(D::DownLeft));
  EXPECT_EQ(Roi().GetMaskEditMode(), 3);
  EXPECT_EQ(Hud(), RoiToolLogic::kDeleteModeMessage);
  core->GetHUD()->ShowMessage("", 1);
  Logic()->SelectRadial(Dir(D::UpRight));
  Logic()->SelectRadial(Dir(D::DownLeft));
  EXPECT_EQ(Roi().GetMaskEditMode(), 3);
  EXPECT_EQ(Hud(), "");
  Logic()->SelectRadial(Dir(D::UpLeft));
  EXPECT_EQ(Roi().GetMaskEditMode(), 1);
  // Unlocking makes the box editable again.
  Logic()->SelectRadial(Dir(D::DownRight));
  EXPECT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
  // Locking while mask blocks are being saved is refused with a message.
  Octree().SetIsSavingMaskBlock(true);
  Logic()->LockRoi(true);
  EXPECT_EQ(Hud(), RoiToolLogic::kSavingBlocksMessage);
  EXPECT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
  Octree().SetIsSavingMaskBlock(false);
}

// ---- The lower-resolution warning ----

TEST_F(RoiToolInEngine, TheLowResolutionWarningComesExactlyWhenTheLevelIsNotTheFinest) {
  ClickAt(right, glm::vec3(5));
  Logic()->LockRoi(true);
  ASSERT_EQ(Height(), 1);
  struct Row {
    bool fixed;
    int level;
    int mode;
    bool warns;
  };
  const Row rows[] = {
      {true, 1, 0, false}, {true, 0, 0, true}, {false, 1, 0, true}, {false, 0, 2, true},
      {true, 1, 3, false}, {true, 0, 4, true}, {false, 0, 3, true}, {true, 1, 4, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fixed) + " " + std::to_string(row.level) + " " +
                 std::to_string(row.mode));
    ClosePrompt();
    for (int m = 0; m < 5; ++m) Roi().SetIsWarningSuppressed(m, false);
    Roi().SetMaskEditMode(row.mode);
    Octree().SetResolutionMode(row.fixed ? 1 : 0);
    Octree().UpdateFixedLevel(row.level, false);
    EXPECT_TRUE(Logic()->OnButtonPress(right, left, kTrigger));
    EXPECT_EQ(PromptShown(), row.warns);
    EXPECT_EQ(Logic()->GetStrokeActive(), !row.warns);
    if (row.warns) {
      EXPECT_EQ(PromptText("promptLabel"), RoiToolLogic::kLowResolutionWarning);
    }
    Logic()->OnButtonUnpress(right, left, kTrigger);
  }
  // "Dismiss" silences the warning for its mode only, Dilate included.
  for (int m = 0; m < 5; ++m) Roi().SetIsWarningSuppressed(m, false);
  Octree().SetResolutionMode(0);
  for (int mode : {0, 4}) {
    SCOPED_TRACE(mode);
    ClosePrompt();
    Roi().SetMaskEditMode(mode);
    Logic()->OnButtonPress(right, left, kTrigger);
    ASSERT_TRUE(PromptShown());
    ChoosePromptOption(2);
    EXPECT_TRUE(Roi().GetIsWarningSuppressed(mode));
    ClosePrompt();
    Logic()->OnButtonPress(right, left, kTrigger);
    EXPECT_FALSE(PromptShown());
    EXPECT_TRUE(Logic()->GetStrokeActive());
    Logic()->OnButtonUnpress(right, left, kTrigger);
  }
  ClosePrompt();
  Roi().SetMaskEditMode(2);
  Logic()->OnButtonPress(right, left, kTrigger);
  EXPECT_TRUE(PromptShown());
  ClosePrompt();
}

// ---- Painting, erasing, picks and shared strokes ----

TEST_F(RoiToolInEngine, AStrokePaintsABallIntoTheMaskFileAndNothingIsLostAtUnlock) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;  // the low octant's centre
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const float r = SetBrushVoxels(6.0f);
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Recording);
  core->GetWorldState()->SetSection(StateSync::WorldState::kMaskStrokesSection,
                                    std::vector<SB::Records::MaskStroke>());
  PlaceTipAt(right, c);
  Press(right, kTrigger);
  EXPECT_EQ(right->pulses.back(), std::make_pair(1.0f, 0));
  std::vector<SB::Records::MaskStroke> strokes;
  for (int i = 0; i < 3; ++i) {
    Frame();
    ASSERT_TRUE(
        core->GetWorldState()->GetSection(StateSync::WorldState::kMaskStrokesSection, strokes));
    EXPECT_EQ(strokes.size(), static_cast<size_t>(i + 1));
    Roi().Update(nullptr, nullptr);
    Octree().Update();
    project->GetProjectFile().GetImplementation()->Wait();
    Octree().Draw(0, false, &camera);
    Octree().OnDrawFinish();
  }
  EXPECT_EQ(Logic()->GetHintIcon(), RoiHintIcon::Paint);
  Release(right, kTrigger);
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  for (int i = 0; i < 3; ++i) PaintFrame();
  // Unlocked at once, with the block saves still queued.
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  const glm::vec3 voxel = c;  // voxel size 1: project space is voxels
  Check("ball " + file + " " + std::to_string(block) + " " + std::to_string(voxel.x) + " " +
        std::to_string(voxel.y) + " " + std::to_string(voxel.z) + " " + std::to_string(r) + " 1");

  // The shared strokes, decoded by Python's struct from their 84 bytes.
  ASSERT_FALSE(strokes.empty());
  SB::FileHandle blob(new SB::MemoryFileAppenable(), "strokes");
  {
    SB::StreamWriter writer(blob);
    Serialize(writer, strokes[0]);
  }
  ASSERT_EQ(blob.GetSize(), SB::Records::MaskStroke::kEncodedSize);
  const std::filesystem::path bin = dir.Path() / "stroke.bin";
  {
    std::ofstream out(bin, std::ios::binary);
    out.write(blob.GetPointerConst(), static_cast<std::streamsize>(blob.GetSize()));
  }
  const VelmoraTest::CommandResult decoded = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
      "v=struct.unpack('<4fI16f', d); print('%.3f %.3f %.3f %.4f %d %g' % (v[0], v[1], v[2], "
      "v[3], v[4], v[20]))\" " +
      bin.string());
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  std::istringstream in(decoded.output);
  float x = 0, y = 0, z = 0, radius = 0, type = -1;
  uint32_t flags = 0;
  in >> x >> y >> z >> radius >> flags >> type;
  EXPECT_NEAR(x, c.x, 1e-2f);
  EXPECT_NEAR(y, c.y, 1e-2f);
  EXPECT_NEAR(z, c.z, 1e-2f);
  EXPECT_NEAR(radius, r, 1e-3f);
  EXPECT_EQ(flags, 0x100000u | 1u);  // mask 1, "maskBlank"
  EXPECT_EQ(type, 0.0f);
}

// With "maskBlank" off a stroke paints only the voxels whose intensity lies
// in the render's threshold range: none outside it, and the ball's voxels
// inside it (numpy, over the bytes the project was written with).
TEST_F(RoiToolInEngine, WithoutMaskBlankAStrokePaintsOnlyVoxelsInTheThresholdRange) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  // The threshold slider stores its position on a log scale; set it so
  // that it lets through intensities 0.302 to 0.598, between byte levels so
  // no voxel sits on a bound.
  bool found = false;
  for (auto& slider : render->GetVect2()) {
    if (slider.name != "Threshold") continue;
    for (int i = 0; i < 2; ++i) {
      const float wanted = i == 0 ? 0.302f : 0.598f;
      float& v = slider.value[i];
      if (!slider.logScale) {
        v = wanted;
      } else if (!slider.unit) {
        v = std::log(wanted);
      } else {
        const float ea = std::exp(slider.min[i]), eb = std::exp(slider.max[i]);
        v = std::log(wanted * (eb - ea) + ea);
      }
    }
    found = true;
  }
  ASSERT_TRUE(found);
  const auto range = render->GetNativeThresholds(1);
  EXPECT_NEAR(range.first.x, 0.302f, 1e-4f);
  EXPECT_NEAR(range.second.x, 0.598f, 1e-4f);
  ConfigManager::SetBoolVariable("maskBlank", false);
  const float r = SetBrushVoxels(7.0f);
  PaintAt(c);
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  ASSERT_EQ(block, 32);
  Check("inrange " + file + " " + std::to_string(block) + " " + std::to_string(c.x) + " " +
        std::to_string(c.y) + " " + std::to_string(c.z) + " " + std::to_string(r) + " 1 " +
        std::to_string(range.first.x) + " " + std::to_string(range.second.x));
}

// The project, and with it the renderer the stroke paints through, closed
// while the trigger is still held: the frames after it and the release skip
// the stroke without a crash, and the next project starts without one.
TEST_F(RoiToolInEngine, TheProjectClosedMidStrokeEndsTheStrokeQuietly) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  SetBrushVoxels(5.0f);
  PlaceTipAt(right, c);
  Press(right, kTrigger);
  PaintFrame();
  ASSERT_TRUE(Logic()->GetStrokeActive());
  const std::weak_ptr<DenseVoxelRenderer> renderer = project->GetDVR();
  CloseProject();
  EXPECT_TRUE(renderer.expired());
  for (int i = 0; i < 3; ++i) Frame();
  Release(right, kTrigger);
  Frame();
  EXPECT_FALSE(Logic()->GetStrokeActive());
  OpenProject();
  Frame();
  EXPECT_FALSE(Logic()->GetStrokeActive());
}

// Grip and trigger erase; with "eraseCurrentMask" the eraser spares the
// voxels of other masks.
// Unlocked from the menu while the trigger is still held, right after the
// first frame that painted: the block painted in that frame, not yet handed
// to the save queue, still reaches the file.
TEST_F(RoiToolInEngine, UnlockingDuringAStrokeKeepsTheBlockPaintedLast) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const float r = SetBrushVoxels(5.0f);
  PlaceTipAt(right, c);
  Press(right, kTrigger);
  PaintFrame();  // the stroke is asked for and armed
  PaintFrame();  // painted by this frame's draw
  Logic()->LockRoi(false);
  Release(right, kTrigger);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  Check("ball " + file + " " + std::to_string(block) + " " + std::to_string(c.x) + " " +
        std::to_string(c.y) + " " + std::to_string(c.z) + " " + std::to_string(r) + " 1");
}

TEST_F(RoiToolInEngine, TheGripErasesAndEraseCurrentMaskSparesOtherMasks) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const glm::vec3 a = c - glm::vec3(8, 0, 0), b = c + glm::vec3(8, 0, 0);
  const float r = SetBrushVoxels(4.0f);
  for (const glm::vec3& p : {a, b}) {
    project->SetMaskID(1, false);
    PaintAt(p);
    project->SetMaskID(2, false);
    PaintAt(p + glm::vec3(0, 0, 9));
  }
  // Current mask 1: at a the eraser removes both masks, at b (erasing the
  // current mask only) mask 2 stays.
  project->SetMaskID(1, false);
  SetBrushVoxels(11.0f);
  PaintAt(a + glm::vec3(0, 0, 4.5f), true);
  ConfigManager::SetBoolVariable("eraseCurrentMask", true);
  PaintAt(b + glm::vec3(0, 0, 4.5f), true);
  ConfigManager::SetBoolVariable("eraseCurrentMask", false);
  EXPECT_FALSE(Logic()->GetErase());
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  const std::map<int, int> counts = Counts(file, block);
  const float ball = 4.0f / 3.0f * glm::pi<float>() * r * r * r;
  EXPECT_EQ(counts.count(1), 0u);
  ASSERT_EQ(counts.count(2), 1u);
  EXPECT_NEAR(counts.at(2), ball, 0.15f * ball);
}

TEST_F(RoiToolInEngine, StrokeFlagsFollowTheSettingsAndPicksSendNone) {
  MakeLockedBox(glm::vec3(5));
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Recording);
  struct Row {
    const char* setting;  // "" for none; "erase" for the grip
    uint32_t flag;
  };
  const Row rows[] = {{"", 0},
                      {"eraseCurrentMask", 0x10000u},
                      {"erase", 0x20000u},
                      {"maskBlank", 0x100000u},
                      {"cutplaneMaskInteraction", 0x200000u},
                      {"overwriteExistingMaskOnly", 0x400000u},
                      {"flat", 0x800000u}};
  ConfigManager::SetIntVariable("ROIBrushType", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    const std::string s = row.setting;
    for (const char* name :
         {"eraseCurrentMask", "maskBlank", "cutplaneMaskInteraction", "overwriteExistingMaskOnly"})
      ConfigManager::SetBoolVariable(name, s == name);
    Dvr().SetFlatStroke(s == "flat");
    core->GetWorldState()->SetSection(StateSync::WorldState::kMaskStrokesSection,
                                      std::vector<SB::Records::MaskStroke>());
    PlaceTipAt(right, glm::vec3(5));
    if (s == "erase") Press(right, kGrip);
    Press(right, kTrigger);
    Frame();
    Release(right, kTrigger);
    if (s == "erase") Release(right, kGrip);
    std::vector<SB::Records::MaskStroke> strokes;
    ASSERT_TRUE(
        core->GetWorldState()->GetSection(StateSync::WorldState::kMaskStrokesSection, strokes));
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].flags, row.flag | 1u);
    EXPECT_EQ(strokes[0].flags & 0xC0000u, 0u);
    EXPECT_EQ(strokes[0].transform[3][3], 1.0f);  // the brush type
    EXPECT_GT(strokes[0].values[3], 0.0f);
  }
  Dvr().SetFlatStroke(false);
  ConfigManager::SetIntVariable("ROIBrushType", 0);
  ConfigManager::SetBoolVariable("maskBlank", true);
  // Merge and Delete send no stroke.
  for (int mode : {2, 3}) {
    Roi().SetMaskEditMode(mode);
    core->GetWorldState()->SetSection(StateSync::WorldState::kMaskStrokesSection,
                                      std::vector<SB::Records::MaskStroke>());
    Press(right, kTrigger);
    Frame();
    Release(right, kTrigger);
    std::vector<SB::Records::MaskStroke> strokes;
    core->GetWorldState()->GetSection(StateSync::WorldState::kMaskStrokesSection, strokes);
    EXPECT_TRUE(strokes.empty()) << mode;
  }
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
}

// The brush type the tool reads every frame has a shipped default: reset
// (as a missing setting is), it paints with the sphere again rather than
// with the box the user picked last.
TEST_F(RoiToolInEngine, AResetBrushTypePaintsWithTheShippedSphere) {
  MakeLockedBox(glm::vec3(5));
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Recording);
  for (const int picked : {1, 0}) {
    SCOPED_TRACE(picked);
    ConfigManager::SetIntVariable("ROIBrushType", picked);
    ConfigManager::ResetVariable("ROIBrushType");
    EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 0);
    core->GetWorldState()->SetSection(StateSync::WorldState::kMaskStrokesSection,
                                      std::vector<SB::Records::MaskStroke>());
    PlaceTipAt(right, glm::vec3(5));
    Press(right, kTrigger);
    Frame();
    Release(right, kTrigger);
    std::vector<SB::Records::MaskStroke> strokes;
    ASSERT_TRUE(
        core->GetWorldState()->GetSection(StateSync::WorldState::kMaskStrokesSection, strokes));
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].transform[3][3], 0.0f) << "the brush type";
  }
}

TEST_F(RoiToolInEngine, MergeFoldsOneMaskIntoAnotherDeleteEmptiesOneSelectMakesItCurrent) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const float r = SetBrushVoxels(4.0f);
  const glm::vec3 a = c - glm::vec3(6, 0, 0), b = c + glm::vec3(6, 0, 0);
  PaintAt(a);
  project->SetMaskID(2, false);
  PaintAt(b);
  project->SetMaskID(3, false);
  PaintAt(c + glm::vec3(0, 8, 0));
  // Merge: the first press picks the target (mask 1), holding the trigger
  // over mask 2 folds it in; one undo pair is kept.
  OpenRadial();
  Logic()->SelectRadial(Dir(D::Left));
  ASSERT_EQ(Roi().GetMaskEditMode(), 2);
  const size_t undo = Roi().GetUndoIdPairCount();
  PlaceTipAt(right, a + kRoiVoxelCentre);
  Press(right, kTrigger);
  for (int i = 0; i < 3; ++i) PaintFrame();
  EXPECT_EQ(Dvr().GetFirstProbeID(), 1);
  PlaceTipAt(right, b + kRoiVoxelCentre);
  for (int i = 0; i < 6; ++i) PaintFrame();
  Release(right, kTrigger);
  for (int i = 0; i < 3; ++i) PaintFrame();
  EXPECT_EQ(Roi().GetUndoIdPairCount(), undo + 1);
  // The target became the current mask.
  EXPECT_EQ(Roi().GetMaskID(), 1);
  // Delete: mask 3 goes.
  OpenRadial();
  Logic()->SelectRadial(Dir(D::DownLeft));
  PlaceTipAt(right, c + glm::vec3(0, 8, 0) + kRoiVoxelCentre);
  Press(right, kTrigger);
  for (int i = 0; i < 4; ++i) PaintFrame();
  Release(right, kTrigger);
  for (int i = 0; i < 3; ++i) PaintFrame();
  // Select: the mask under the pointer becomes current.
  project->SetMaskID(5, false);
  OpenRadial();
  Logic()->SelectRadial(Dir(D::UpLeft));
  PlaceTipAt(right, b + kRoiVoxelCentre);
  Press(right, kTrigger);
  for (int i = 0; i < 3; ++i) PaintFrame();
  Release(right, kTrigger);
  EXPECT_EQ(Roi().GetMaskID(), 1);
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  const std::map<int, int> counts = Counts(file, block);
  EXPECT_EQ(counts.count(2), 0u);
  EXPECT_EQ(counts.count(3), 0u);
  ASSERT_EQ(counts.count(1), 1u);
  const float ball = 4.0f / 3.0f * glm::pi<float>() * r * r * r;
  EXPECT_NEAR(counts.at(1), 2.0f * ball, 0.25f * ball);
}

// The menu's "delete_mask", answered "Delete": the renderer's next mask
// pass empties that id in the mask file; the other mask stays.
TEST_F(RoiToolInEngine, TheMenusDeleteEmptiesTheMaskInTheMaskFile) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const float r = SetBrushVoxels(4.0f);
  PaintAt(c - glm::vec3(6, 0, 0));
  project->SetMaskID(2, false);
  PaintAt(c + glm::vec3(6, 0, 0));
  RoiToolMenuHandler* menu = HandTool(true)->FindComponent<RoiToolMenuHandler>();
  ASSERT_NE(menu->BuildMenu(), nullptr);
  // "Cancel" deletes nothing; "Delete" deletes the id sent, not the
  // current mask.
  project->SetMaskID(1, false);
  for (int answer : {1, 2}) {
    menu->OnEvent(Action("delete_mask", "2"));
    ASSERT_TRUE(PromptShown());
    for (int i = 0; i < 3; ++i) PaintFrame();
    EXPECT_EQ(Dvr().GetClearMaskID(), 0) << "nothing is deleted before the answer";
    ChoosePromptOption(answer);
    if (answer == 1) EXPECT_EQ(Dvr().GetClearMaskID(), 0);
    for (int i = 0; i < 4; ++i) PaintFrame();
  }
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  const std::map<int, int> counts = Counts(file, block);
  EXPECT_EQ(counts.count(2), 0u);
  ASSERT_EQ(counts.count(1), 1u);
  const float ball = 4.0f / 3.0f * glm::pi<float>() * r * r * r;
  EXPECT_NEAR(counts.at(1), ball, 0.25f * ball);
}

// The same delete after the project was closed and opened again: the
// painted masks come back from the mask file, and "Delete" still empties
// the id sent.
TEST_F(RoiToolInEngine, TheMenusDeleteEmptiesTheMaskAfterTheProjectWasReopened) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  const float r = SetBrushVoxels(4.0f);
  PaintAt(c - glm::vec3(6, 0, 0));
  project->SetMaskID(2, false);
  PaintAt(c + glm::vec3(6, 0, 0));
  Logic()->LockRoi(false);
  DrainMaskWork();
  ReopenProject();
  Frame();
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  project->SetMaskID(1, false);
  RoiToolMenuHandler* menu = HandTool(true)->FindComponent<RoiToolMenuHandler>();
  ASSERT_NE(menu->BuildMenu(), nullptr);
  menu->OnEvent(Action("delete_mask", "2"));
  ASSERT_TRUE(PromptShown());
  ChoosePromptOption(2);
  for (int i = 0; i < 4; ++i) PaintFrame();
  EXPECT_EQ(Dvr().GetClearMaskID(), 0) << "the delete was carried out";
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  const std::map<int, int> counts = Counts(file, block);
  EXPECT_EQ(counts.count(2), 0u);
  ASSERT_EQ(counts.count(1), 1u);
  const float ball = 4.0f / 3.0f * glm::pi<float>() * r * r * r;
  EXPECT_NEAR(counts.at(1), ball, 0.25f * ball);
}

// Painted, named masks while a session is connected on 127.0.0.1: the
// Masks tab finds them painted, "New Mask" passes over them, and no name is
// taken away, then or after a reopen; an id nobody painted is still empty.
TEST_F(RoiToolInEngine, PaintedMasksKeepTheirNamesInALiveSession) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  SetBrushVoxels(4.0f);
  PaintAt(c - glm::vec3(6, 0, 0));
  project->SetMaskID(2, false);
  PaintAt(c + glm::vec3(6, 0, 0));
  Logic()->LockRoi(false);
  DrainMaskWork();

  struct Session {
    ServerTest::LoopbackSession loopback;
    MultiplayerClient* client;
    ~Session() { loopback.Stop({client}); }
  } session{{}, core->GetMultiplayerClient()};
  session.loopback.Start("mask names");
  session.loopback.Join(*session.client);
  for (int i = 0; i < 500 && session.client->GetState() != MultiplayerClient::Connected; ++i) {
    session.client->Update(0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(session.client->GetState(), MultiplayerClient::Connected);

  RoiToolMenuHandler* menu = HandTool(true)->FindComponent<RoiToolMenuHandler>();
  ASSERT_NE(menu->BuildMenu(), nullptr);
  menu->OnEvent(Action("masksTab"));
  project->SetMaskID(2, false);
  menu->OnEvent(Action("edit_mask_name"));
  ASSERT_TRUE(PromptShown()) << Hud();
  auto* box =
      dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  ASSERT_NE(box, nullptr);
  box->SetText("Nucleus");
  ChoosePromptOption(2);
  ASSERT_EQ(Roi().GetMaskNameByID(2), "Nucleus");
  core->GetHUD()->ShowMessage("", 1);
  menu->OnEvent(Action("toggle_mask_visibility"));
  EXPECT_EQ(Hud(), "");
  EXPECT_NE(Roi().GetMaskColorByID(2) & 0x80000000u, 0u) << "hidden";
  EXPECT_EQ(Roi().GetMaskNameByID(2), "Nucleus");
  // An id nobody painted is still refused.
  project->SetMaskID(9, false);
  menu->OnEvent(Action("toggle_mask_visibility"));
  EXPECT_EQ(Hud(),
            "Only existing masks can be hidden.<n>Apply this mask to some region before hiding.");
  // "New Mask" from mask 1 goes past the painted 2.
  project->SetMaskID(1, false);
  MakeLockedBox(c);
  OpenRadial();
  ASSERT_EQ(Logic()->GetRadialLabel(Dir(D::Right)), "New Mask");
  Logic()->SelectRadial(Dir(D::Right));
  EXPECT_EQ(Roi().GetMaskID(), 3);
  EXPECT_EQ(Roi().GetMaskNameByID(2), "Nucleus");
  Logic()->LockRoi(false);
  DrainMaskWork();

  session.loopback.Stop({session.client});
  session.client = nullptr;
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  ReopenProject();
  EXPECT_EQ(project->GetROIManager()->GetMaskNameByID(2), "Nucleus");
  const ProjectIO::Project file = project->GetProjectFile();
  EXPECT_EQ(file.GetStoredMaskNames(file.GetCurrentExperiment()).count(2), 1u);
}

// ---- The controller screen and its dial ----

TEST_F(RoiToolInEngine, TheScreenShowsTheCurrentMaskAndTheMergeTarget) {
  MakeLockedBox(glm::vec3(5));
  Roi().UpdateExistingMaskName(1, "Nucleus");
  Logic()->RefreshMaskVolume(true, false);
  Frame();
  ExpectScreen(ReadScreen(Scene()->GetTabletTarget(), RoiToolScene::kTabletWidth,
                          RoiToolScene::kTabletHeight),
               "roi_screen_mask");
  Roi().SetMaskEditMode(2);
  Dvr().ResetProbeIDs();
  Scene()->MarkTabletDirty(true, false);
  Frame();
  ExpectScreen(ReadScreen(Scene()->GetTabletTarget(), RoiToolScene::kTabletWidth,
                          RoiToolScene::kTabletHeight),
               "roi_screen_merge");
  Dvr().SetFirstProbeID(1);
  Scene()->MarkTabletDirty(true, false);
  Frame();
  ExpectScreen(ReadScreen(Scene()->GetTabletTarget(), RoiToolScene::kTabletWidth,
                          RoiToolScene::kTabletHeight),
               "roi_screen_merge_target");
}

TEST_F(RoiToolInEngine, TheDialSetsTheBrushSizeUpToSixteenStepsOnlyWhileLocked) {
  auto circle = [&](float from, float to) {
    const int frames = static_cast<int>(std::fabs(to - from) / 0.05f);
    right->axes[0] = 0.9f * glm::vec2(std::cos(from), std::sin(from));
    Touch(right);
    for (int i = 1; i <= frames; ++i) {
      const float a = from + (to - from) * static_cast<float>(i) / static_cast<float>(frames);
      right->axes[0] = 0.9f * glm::vec2(std::cos(a), std::sin(a));
      Frame();
    }
    Untouch(right);
  };
  // Unlocked, the touch does not reach the dial.
  const float start = Logic()->GetBrushRadius();
  circle(0.0f, -8.0f * glm::pi<float>());
  EXPECT_EQ(Logic()->GetBrushRadius(), start);
  MakeLockedBox(glm::vec3(5));
  const int cancelled = HandTool(true)->GetSwipeControl()->GetConsumedInputCount();
  // Clockwise lowers the dial's item and raises the size, up to 16 steps.
  circle(0.0f, -20.0f * glm::pi<float>());
  EXPECT_EQ(Scene()->GetDial().currentIndex, 0);
  EXPECT_NEAR(Logic()->GetBrushRadius(), 16 * RoiToolLogic::kBrushUnitVR, 1e-6f);
  EXPECT_GT(HandTool(true)->GetSwipeControl()->GetConsumedInputCount(), cancelled);
  circle(0.0f, 0.5f * glm::pi<float>());
  const float steps = Logic()->GetBrushRadius() / RoiToolLogic::kBrushUnitVR;
  EXPECT_LT(steps, 16.0f);
  EXPECT_NEAR(steps, std::round(steps), 1e-4f);
  // On the stereo display the unit halves and the steps stay.
  auto vr = std::make_shared<ScriptedVR>();
  core->GetVRSelector()->SetState(5, vr);
  ASSERT_TRUE(core->GetVRSelector()->GetIsStereoDisplay());
  Frame();
  EXPECT_NEAR(Logic()->GetBrushRadius(), steps * RoiToolLogic::kBrushUnitStereo, 1e-6f);
  EXPECT_EQ(Logic()->GetBrushUnit(), RoiToolLogic::kBrushUnitStereo);
  core->GetVRSelector()->SetState(3, vr);
  Frame();
  EXPECT_NEAR(Logic()->GetBrushRadius(), steps * RoiToolLogic::kBrushUnitVR, 1e-6f);
}

// A pyramid without levels: the default box is the whole volume.
TEST_F(RoiToolInEngine, WithoutPyramidLevelsTheDefaultBoxIsTheWholeVolume) {
  CloseProject();
  RoiTest::MakeNativeProject(dir.Path(), "flat", 0, glm::ivec3(32));
  project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "flat").string().c_str(), false));
  core->SetProject(project);
  ASSERT_EQ(Height(), 0);
  Frame();
  ClickAt(right, glm::vec3(3, -2, 5));
  const auto bb = Transform().GetBoundingBox();
  EXPECT_EQ(Logic()->GetState(), RoiToolState::BoxEditing);
  EXPECT_NEAR(glm::length(Roi().GetMin() - bb.first), 0.0f, 1e-3f);
  EXPECT_NEAR(glm::length(Roi().GetMax() - bb.second), 0.0f, 1e-3f);
}

// ---- Brush drawing and the gesture ----

TEST_F(RoiToolInEngine, AnUnknownBrushTypeDrawsNoBrushAndTheGripShowsTheEraser) {
  MakeLockedBox(glm::vec3(5));
  auto spheresAndBoxes = [&] {
    return Renderer().GetSphereIndices().size() + Renderer().GetBoxes().size();
  };
  Frame();
  const size_t withBrush = spheresAndBoxes();
  ConfigManager::SetIntVariable("ROIBrushType", 7);
  Frame();
  EXPECT_LT(spheresAndBoxes(), withBrush);
  // It still paints, with its own type in the brush matrix.
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  EXPECT_EQ(Dvr().GetCubeRotation()[3][3], 7.0f);
  EXPECT_GT(Dvr().GetBrushRadius(), 0.0f);
  ConfigManager::SetIntVariable("ROIBrushType", 0);
  Press(right, kGrip);
  EXPECT_EQ(right->pulses.back(), std::make_pair(2.0f, 0));
  Frame();
  EXPECT_EQ(Logic()->GetHintIconFile(), "erase.pvr");
  Release(right, kGrip);
  EXPECT_FALSE(Logic()->GetErase());
}

// While the surfaces made from the masks are still being built (or a
// surface per intensity waits for its intensities) the controller shows it
// busy; once they are done the save prompt takes over,
// and without a project nothing is busy.
TEST_F(RoiToolInEngine, TheControllerIsBusyWhileSurfacesAreStillBeingMade) {
  MeshManager& meshes = *project->GetMeshManager();
  Frame();
  EXPECT_FALSE(Scene()->IsBusy());
  RoiToolLogic::BeginSurfaceCreation();
  // A surface per intensity first waits for the list of intensities, with
  // no mesh task yet: still busy, no prompt.
  meshes.SetIntensityJobStarted(true);
  Frame();
  EXPECT_TRUE(Scene()->IsBusy());
  EXPECT_FALSE(PromptShown());
  meshes.SetIntensityJobStarted(false);
  meshes.AddPendingMeshTasks(1);
  Frame();
  EXPECT_TRUE(Scene()->IsBusy());
  EXPECT_FALSE(PromptShown());
  meshes.AddPendingMeshTasks(-1);
  Frame();
  EXPECT_FALSE(Scene()->IsBusy());
  EXPECT_TRUE(PromptShown()) << "the save-or-discard prompt follows";
  // Still making surfaces, but the project is gone: not busy.
  meshes.AddPendingMeshTasks(1);
  Frame();
  ASSERT_TRUE(Scene()->IsBusy());
  core->SetProject(nullptr);
  ToolsInEngine::Frame();
  EXPECT_FALSE(Scene()->IsBusy());
  ClosePrompt();
  Logic()->ResetState();
}

TEST_F(RoiToolInEngine, BringingTheHandsTogetherDuringProofingHidesTheMaskLayerOnce) {
  MakeLockedBox(glm::vec3(5));
  const std::shared_ptr<MaskProofLogger> logger = Dvr().GetProofLogger();
  const std::string name = "roi-gesture-" + std::to_string(::getpid());
  ASSERT_TRUE(logger->BeginSession(name, 4));
  right->SetPosition(glm::vec3(0.0f, 1.0f, 0.0f));
  left->SetPosition(glm::vec3(0.1f, 1.0f, 0.0f));
  Frame();
  EXPECT_FALSE(Dvr().GetShowMaskLayer());
  EXPECT_EQ(right->pulses.back(), std::make_pair(2.0f, 0));
  EXPECT_EQ(left->pulses.back(), std::make_pair(2.0f, 0));
  left->SetPosition(glm::vec3(0.5f, 1.0f, 0.0f));
  Frame();
  EXPECT_TRUE(Dvr().GetShowMaskLayer());
  // Shown once: the user's own choice holds afterwards.
  Dvr().SetShowMaskLayer(false);
  Frame();
  EXPECT_FALSE(Dvr().GetShowMaskLayer());
  Dvr().SetShowMaskLayer(true);
  const std::string log = logger->GetLogPath();
  EXPECT_TRUE(logger->EndSession(4));
  std::filesystem::remove(log);
}

}  // namespace

// Selecting by pointing reads the mask under the pointer and changes
// nothing: picking the current mask returns it (not the one current
// before), and after picks back and forth both balls keep every voxel.
TEST_F(RoiToolInEngine, SelectPicksTheMaskUnderThePointerAndPaintsNothing) {
  const auto bb = Transform().GetBoundingBox();
  const glm::vec3 c = bb.first + (bb.second - bb.first) * 0.25f;
  MakeLockedBox(c);
  SetUpCamera();
  LoadBoxBricks();
  SetBrushVoxels(4.0f);
  const glm::vec3 a = c - glm::vec3(6, 0, 0), b = c + glm::vec3(6, 0, 0);
  PaintAt(a);
  project->SetMaskID(2, false);
  PaintAt(b);
  OpenRadial();
  Logic()->SelectRadial(Dir(D::UpLeft));
  const std::pair<glm::vec3, int> picks[] = {{b, 2}, {a, 1}, {b, 2}, {b, 2}, {a, 1}, {a, 1}};
  for (size_t i = 0; i < std::size(picks); ++i) {
    PlaceTipAt(right, picks[i].first + kRoiVoxelCentre);
    Press(right, kTrigger);
    for (int f = 0; f < 3; ++f) PaintFrame();
    Release(right, kTrigger);
    for (int f = 0; f < 3; ++f) PaintFrame();
    EXPECT_EQ(Dvr().GetFirstProbeID(), picks[i].second) << "pick " << i;
    EXPECT_EQ(Roi().GetMaskID(), picks[i].second) << "pick " << i;
  }
  Logic()->LockRoi(false);
  DrainMaskWork();
  const std::string file = MaskFile();
  const int block = MaskBlock();
  CloseProject();
  // The two balls were painted with one brush at a whole-voxel offset.
  const std::map<int, int> counts = Counts(file, block);
  ASSERT_EQ(counts.count(1), 1u);
  ASSERT_EQ(counts.count(2), 1u);
  EXPECT_EQ(counts.at(1), counts.at(2));
}
