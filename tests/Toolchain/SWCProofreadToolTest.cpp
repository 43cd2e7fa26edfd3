// The tracing and proofread tools in a running engine (Xvfb): the real tool
// chain with scripted controllers (buttons, axes, recorded pulses), a 32^3
// volume project opened from disk with its LevelDB store and injected frame
// times. The program builds the skeleton manager with the proofreading walk
// switched on, so the proofread tool's visits, saves and moves are real.
// Tracing: placing, linking, the held trigger, moving, the deleting sweep,
// the finger on the pad, Sholl radii, the radial layouts, the radius dial
// and its label, and the traced skeleton read back from its SWC export.
#define GLFW_INCLUDE_NONE

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include <boost/filesystem/path.hpp>
#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"

#include "Core/HUD.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/ProofreadTool/ProofreadTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SWCTool/SWCPatchSnapping.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Tool.h"

namespace {

using namespace AnnotationToolRig;

std::string SWCToolsDocument() {
  return "<tools>"
         "<tool name=\"ProofreadTool\" order=\"1\">" +
         SceneElement("ProofreadToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"ProofreadToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "</tool>"
         "<tool name=\"SWCTool\" order=\"2\">" +
         SceneElement("SWCToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"SWCToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"SWCToolMenuHandler\" inputmode=\"always\"/>"
         "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "</tool></tools>";
}

class ProofreadToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "ProofreadTool"; }
  std::string Document() const override { return SWCToolsDocument(); }
  const char* ProjectName() const override { return "proofread"; }

  SWCManager& Swc() const { return *project->GetSWCManager(); }
  ProofreadToolLogic& Logic() const { return *HandTool(true)->FindComponent<ProofreadToolLogic>(); }
  // Node k of the skeleton (file order), in project coordinates.
  glm::vec3 At(int k) const {
    const glm::vec4 v = Swc().GetVertex(ids[k], true);
    return glm::vec3(v.y, v.z, v.w);
  }
  // r - x - B, B - l1, B - l2: imported from an SWC file (unreviewed), then
  // read again so the walk is built from the records.
  void BuildSkeleton() {
    const std::filesystem::path file = dir.Path() / "cell.swc";
    std::ofstream(file) << "# five nodes\n"
                           "1 1 -8 0 0 1 -1\n"
                           "2 3 -4 0 0 1 1\n"
                           "3 3 0 0 0 1 2\n"
                           "4 3 4 4 0 1 3\n"
                           "5 3 4 -4 0 1 3\n";
    const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(32.0f));
    ASSERT_TRUE(Swc().IngestSWCs({boost::filesystem::path(file.string())}, ProjectName(), frame));
    std::filesystem::remove(ProofreadFile());
    ReopenProject();
    ASSERT_EQ(Swc().GetGraph().vertices.size(), 5u);
    for (int k = 0; k < 5; ++k) ids[k] = Swc().GetGraph().vertices[k].id;
    ASSERT_EQ(Swc().GetContractedNodeCount(), 4);
  }
  int64_t ids[5] = {0, 1, 2, 3, 4};
  std::filesystem::path ProofreadFile() const {
    return SB::FileSystem::GetAbsolutePath(std::string(ProjectName()) + "_proofread.json",
                                           SB::Location::LocalAppData)
        .string();
  }
  // Node k visited.
  bool Visited(int k) const {
    const SWCManager::ContractedNode* node = Swc().GetContractedNode(ids[k]);
    return node && node->isVisited;
  }
  // Where the walk has put the project (translation, rotation).
  std::pair<glm::vec3, glm::mat4> Placement() const {
    return {Transform().GetTranslation(), Transform().GetRotation()};
  }
  // A pull of the button of these frame times, the tip on node k (-1: far
  // from every node) for every frame.
  void Hold(uint32_t button, int k, std::initializer_list<float> frames) {
    auto aim = [&] { PlaceTipAt(right, k < 0 ? glm::vec3(0.0f, 0.4f, 0.4f) : At(k)); };
    aim();
    Frame(0.0f);
    Press(right, button);
    for (float dt : frames) {
      aim();
      Frame(dt);
    }
    Release(right, button);
  }
  size_t Pulses(float strength) const {
    size_t n = 0;
    for (const auto& [amount, axis] : right->pulses) n += amount == strength && axis == 0;
    return n;
  }
};

TEST_F(ProofreadToolInEngine, TriggerClicksVisitSaveAndMoveOnFromLeaves) {
  BuildSkeleton();
  const auto start = Placement();
  // 0.5 + 0.49 s on the branch point: visited and saved, no move.
  Hold(kTrigger, 2, {0.5f, 0.49f});
  EXPECT_EQ(Logic().GetHoveredNode(), ids[2]);
  EXPECT_TRUE(Visited(2));
  EXPECT_TRUE(std::filesystem::exists(ProofreadFile()));
  EXPECT_EQ(Placement(), start) << "a branch point does not move the user";
  // The same on a leaf: visited, and the user is carried on.
  Hold(kTrigger, 3, {0.5f, 0.49f});
  EXPECT_TRUE(Visited(3));
  ASSERT_NE(core->GetCamera(), nullptr);
  EXPECT_EQ(Swc().FindNextNodeToVisit(), ids[2]);
  EXPECT_NE(Placement(), start) << "a leaf moves the user to the next node";
  // Exactly 1.0 s is a hold, not a click.
  const auto afterLeaf = Placement();
  Hold(kTrigger, 4, {0.25f, 0.25f, 0.25f, 0.25f});
  EXPECT_EQ(Logic().GetHoveredNode(), ids[4]);
  EXPECT_FALSE(Visited(4));
  EXPECT_EQ(Placement(), afterLeaf);
  EXPECT_FALSE(Logic().GetTriggerDown());
  // The saved file brings the visits back into a freshly read skeleton.
  ReopenProject();
  EXPECT_FALSE(Visited(2));
  ASSERT_TRUE(Swc().ReadJSON(project));
  EXPECT_TRUE(Visited(2));
  EXPECT_TRUE(Visited(3));
  EXPECT_FALSE(Visited(4));
}

TEST_F(ProofreadToolInEngine, TouchpadClickMovesOnAndHoldUndoesWithoutMoving) {
  BuildSkeleton();
  Hold(kTrigger, 2, {0.5f});
  ASSERT_TRUE(Visited(2));
  // A 0.5 s click with nothing under the tip still carries the user on.
  auto before = Placement();
  Hold(kTouchpad, -1, {0.25f, 0.25f});
  EXPECT_EQ(Logic().GetHoveredNode(), -1);
  EXPECT_NE(Placement(), before);
  Hold(kTrigger, 3, {0.5f});
  ASSERT_TRUE(Visited(3));
  // 1.6 s of holding: undone at 0.75 and 1.5 s, a strong pulse each; the
  // release does not move.
  right->pulses.clear();
  before = Placement();
  Hold(kTouchpad, -1, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.1f});
  EXPECT_EQ(Pulses(2.0f), 2u);
  EXPECT_FALSE(Visited(3));
  EXPECT_FALSE(Visited(2));
  EXPECT_EQ(Placement(), before) << "a hold that undid something never moves on";
  EXPECT_FALSE(Logic().GetUndoneDuringHold());
  // Nothing left to undo: the hold counts, but there is no pulse.
  right->pulses.clear();
  Hold(kTouchpad, -1, {0.25f, 0.25f, 0.25f});
  EXPECT_EQ(Pulses(2.0f), 0u);
  EXPECT_EQ(Placement(), before);
}

TEST_F(ProofreadToolInEngine, WithoutAProjectHoldsEndAndNothingIsUndoneLater) {
  BuildSkeleton();
  Hold(kTrigger, 2, {0.5f});
  ASSERT_TRUE(Visited(2));
  CloseProject();
  Press(right, kTouchpad);
  for (int k = 0; k < 4; ++k) Frame(0.25f);
  right->states[kTouchpad] = 0;
  EXPECT_FALSE(Logic().OnButtonUnpress(right, left, kTouchpad))
      << "the release goes on to later components";
  EXPECT_FALSE(Logic().GetTouchpadDown());
  EXPECT_FALSE(Logic().GetUndoneDuringHold());
  EXPECT_FALSE(Logic().OnButtonUnpress(right, left, kTrigger));
  OpenProject();
  ASSERT_TRUE(Swc().ReadJSON(project));
  for (int k = 0; k < 4; ++k) Frame(0.25f);
  EXPECT_TRUE(Visited(2)) << "the hold without a project undid nothing";
}

TEST_F(ProofreadToolInEngine, TheDialPulsesOnceOnTheFirstFrame) {
  right->pulses.clear();
  Frame();
  EXPECT_EQ(Pulses(0.5f), 1u);
  for (int k = 0; k < 90; ++k) Frame();
  EXPECT_EQ(Pulses(0.5f), 1u) << "an unengaged dial changes no step again";
  auto* scene = dynamic_cast<ProofreadToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetDial().currentIndices[1], 6);
  EXPECT_NEAR(scene->GetDial().positions[0], glm::quarter_pi<float>(), 0.05f);
  ASSERT_NE(scene->GetTrackpadNode(), nullptr) << "the shipped models carry the pad node";
}

TEST_F(ProofreadToolInEngine, ATipInsideANodeSphereHoversIt) {
  BuildSkeleton();
  Swc().UpdateRadius(ids[2], 3.0f);
  PlaceTipAt(right, At(2) + glm::vec3(0.0f, 0.0f, 0.8f * Swc().GetVertex(ids[2], true).x));
  Frame();
  EXPECT_EQ(Logic().GetHoveredNode(), ids[2]);
  PlaceTipAt(right, At(3) + glm::vec3(0.0f, 0.0f, 0.3f));
  Frame();
  EXPECT_EQ(Logic().GetHoveredNode(), -1);
}

class SWCToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "SWCTool"; }
  std::string Document() const override { return SWCToolsDocument(); }
  const char* ProjectName() const override { return "tracing"; }
  void Settings() override {
    ConfigManager::SetStringVariable("swcTypes", "3:basal dendrite;1:soma");
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    ConfigManager::SetBoolVariable("lockRadiusR", false);
    ConfigManager::SetIntVariable("shollRadiusInterval", 10);
  }

  SWCManager& Swc() const { return *project->GetSWCManager(); }
  SWCToolLogic& Logic() const { return *HandTool(true)->FindComponent<SWCToolLogic>(); }
  SWCToolScene& Scene() const { return *dynamic_cast<SWCToolScene*>(HandTool(true)->GetScene()); }
  RadialMenuComponent& Radial() const { return *HandTool(true)->GetRadialMenu(); }
  std::string Label(RadialMenuDirection d) const {
    return Radial().GetButtonLabel(static_cast<int>(d));
  }
  size_t Nodes() const { return Swc().GetGraph().vertices.size(); }
  size_t Edges() const { return Swc().GetGraph().edges.size(); }
  glm::vec3 NodeAt(int64_t id) const {
    const glm::vec4 v = Swc().GetVertex(id, true);
    return glm::vec3(v.y, v.z, v.w);
  }
  // Points well apart in the project (the nodes of one test): three hover
  // reaches from one another.
  glm::vec3 P(int k) const {
    const float reach = SWCToolLogic::kHoverDistance / Transform().GetScale();
    return glm::vec3(-3.0f * reach + 3.0f * reach * static_cast<float>(k), reach, 0.0f);
  }
  void Click(const glm::vec3& at) {
    PlaceTipAt(right, at);
    Frame();
    Press(right, kTrigger);
    Frame();
    Release(right, kTrigger);
    Frame();
  }
  // Until the helper-graph worker has let go of the mode lock (mode changes
  // asked for while it holds it are lost), then its menu calls.
  void SettleWorker() {
    for (int k = 0; k < 1000; ++k) {
      if (!Logic().IsCalculating() && Logic().GetModeMutex().try_lock()) {
        Logic().GetModeMutex().unlock();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TaskManager::GetInstance()->Update();
  }
  bool HasEdge(int64_t a, int64_t b) const {
    for (const SWCP::Edge& e : Swc().GetGraph().edges)
      if ((e.idParent == a && e.idChild == b) || (e.idParent == b && e.idChild == a)) return true;
    return false;
  }
};

// The cut plane the controller holds ("swcCutR"): in project space it
// passes through the controller and hides the side above it (the volume
// programs hide n.p + w < 0), for a controller turned about two axes; a
// point beside the controller in its own side-to-side direction lies on
// it. Off, no plane is set.
TEST_F(SWCToolInEngine, TheHeldCutPlanePassesThroughTheControllerAndHidesTheSideAboveIt) {
  OctreeDriver& octree = *project->GetOctree();
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  auto toProject = [&](const glm::vec3& room) {
    const glm::vec3 w = world ? world->TransformPoint(room) : room;
    return Transform().TransformPositionToObjectSpace(w);
  };
  const glm::vec3 at = Transform().TransformPositionToWorldSpace(P(1));
  ConfigManager::SetBoolVariable("swcCutR", false);
  right->SetPosition(at);
  Frame();
  const std::vector<glm::vec4> untouched = octree.GetCutPlaneList();
  Frame();
  EXPECT_EQ(octree.GetCutPlaneList(), untouched) << "no plane while the setting is off";

  ConfigManager::SetBoolVariable("swcCutR", true);
  const glm::mat4 turns[] = {glm::mat4(1.0f),
                             glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(1, 0, 0)),
                             glm::rotate(glm::mat4(1.0f), 1.2f, glm::normalize(glm::vec3(1, 1, 0)))};
  for (size_t k = 0; k < std::size(turns); ++k) {
    SCOPED_TRACE(k);
    right->orientation = turns[k];
    right->position = at;
    Frame();
    const std::vector<glm::vec4> planes = octree.GetCutPlaneList();
    const int index = octree.GetCutplaneIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<size_t>(index), planes.size());
    const glm::vec4 plane = planes[static_cast<size_t>(index)];
    EXPECT_NEAR(glm::length(glm::vec3(plane)), 1.0f, 1e-5f);
    auto side = [&](const glm::vec3& room) {
      return glm::dot(glm::vec3(plane), toProject(room)) + plane.w;
    };
    const glm::vec3 down = glm::vec3(turns[k] * glm::vec4(0, -1, 0, 0));
    const glm::vec3 across = glm::vec3(turns[k] * glm::vec4(1, 0, 0, 0));
    const float unit = 0.05f;  // 5 cm in the room
    const float reach = glm::length(toProject(at + down * unit) - toProject(at));
    EXPECT_NEAR(side(at), 0.0f, 1e-3f * reach);
    EXPECT_NEAR(side(at + across * unit), 0.0f, 1e-3f * reach);
    EXPECT_NEAR(side(at + down * unit), reach, 1e-3f * reach) << "below is kept";
    EXPECT_NEAR(side(at - down * unit), -reach, 1e-3f * reach) << "above is hidden";
  }
  ConfigManager::SetBoolVariable("swcCutR", false);
}

TEST_F(SWCToolInEngine, APressHeldASecondPlacesEndsTheSegmentAndMovesTheNode) {
  EXPECT_EQ(Logic().GetMode(), Place);
  EXPECT_EQ(Logic().GetNodeType(), 3) << "the first entry of swcTypes";
  PlaceTipAt(right, P(0));
  Frame();
  Press(right, kTrigger);
  ASSERT_EQ(Nodes(), 1u);
  EXPECT_EQ(Edges(), 0u);
  EXPECT_EQ(Logic().GetMode(), Segment);
  const int64_t node = Logic().GetCurrentNode();
  EXPECT_EQ(Swc().GetGraph().vertices[0].type, 3);
  for (int k = 0; k < 3; ++k) Frame(0.25f);
  EXPECT_EQ(Logic().GetMode(), Segment) << "0.75 s is still a press";
  Frame(0.25f);
  EXPECT_EQ(Logic().GetMode(), Select) << "a second ends the segment";
  EXPECT_EQ(Logic().GetCurrentNode(), -1);
  Frame(0.01f);
  EXPECT_EQ(Logic().GetMode(), MoveNode);
  // The node, under the tip, follows it in small steps.
  for (int k = 1; k <= 10; ++k) {
    PlaceTipAt(right, P(0) + glm::vec3(0.0f, 0.0f, 0.001f * k));
    Frame(0.01f);
  }
  EXPECT_LT(glm::distance(NodeAt(node), P(0) + glm::vec3(0.0f, 0.0f, 0.01f)), 1e-4f);
  EXPECT_EQ(Nodes(), 1u);
  Release(right, kTrigger);
  EXPECT_EQ(Logic().GetMode(), Place);
}

TEST_F(SWCToolInEngine, ASegmentLinksEachNodeAndAShortPressOnANodeLinksWithoutInserting) {
  Click(P(0));
  Click(P(1));
  ASSERT_EQ(Nodes(), 2u);
  const int64_t a = Swc().GetGraph().vertices[0].id, b = Swc().GetGraph().vertices[1].id;
  EXPECT_TRUE(HasEdge(a, b));
  Logic().FinishCurrentSegment();
  EXPECT_EQ(Logic().GetMode(), Select);
  Click(P(2) + glm::vec3(0.0f, P(3).x, 0.0f));
  ASSERT_EQ(Nodes(), 3u);
  const int64_t c = Logic().GetCurrentNode();
  EXPECT_EQ(Logic().GetMode(), Segment);
  // A node of another radius: the dial follows it when picked.
  Swc().UpdateRadius(a, 0.02f);
  Click(NodeAt(a));
  EXPECT_EQ(Nodes(), 3u) << "the press linked, it did not insert";
  EXPECT_TRUE(HasEdge(a, c));
  EXPECT_EQ(Logic().GetCurrentNode(), a);
  Touch(right);
  Frame();
  Untouch(right);
  const ITransformation& t = Transform();
  const int expected = static_cast<int>(std::trunc(0.02f * t.GetScale() * 333.33334f));
  EXPECT_EQ(Scene().GetRadiusStep(), std::clamp(expected, 1, 50));
}

// Nodes the tool traces are not yet proofread: none is marked visited, so
// the proofreading walk (which passes over visited vertices) still comes to
// each of them.
TEST_F(SWCToolInEngine, TracedNodesAreLeftForTheProofreadingWalk) {
  Click(P(0));
  Click(P(1));
  Click(P(2));
  ASSERT_EQ(Nodes(), 3u);
  ASSERT_EQ(Edges(), 2u);
  for (const SWCP::Vertex& v : Swc().GetGraph().vertices) EXPECT_FALSE(v.visited) << v.id;
}

TEST_F(SWCToolInEngine, TheTracedSkeletonReadsBackFromItsSWCExport) {
  // A segment of three nodes of different radii, then a branch from the
  // middle one.
  Click(P(0));
  Scene().SetRadiusStep(3);
  Touch(right);
  Frame();
  Untouch(right);
  Click(P(1));
  Click(P(2));
  Logic().FinishCurrentSegment();
  Click(NodeAt(Swc().GetGraph().vertices[1].id));
  Click(P(1) + glm::vec3(0.0f, P(3).x, 0.0f));
  ASSERT_EQ(Nodes(), 4u);
  ASSERT_EQ(Edges(), 3u);
  const std::filesystem::path out = dir.Path() / "traced.swc";
  const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(32.0f));
  ASSERT_TRUE(Swc().DumpSWC(boost::filesystem::path(out.string()), frame, ProjectName()));
  std::filesystem::path written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".swc" && entry.path().filename() != "traced.swc")
      written = entry.path();
  ASSERT_FALSE(written.empty()) << "one file for the one tree";
  // A plain reader: "n type x y z radius parent" lines after '#' comments.
  const VelmoraTest::CommandResult read = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys\n"
      "rows = [l.split() for l in open(sys.argv[1]) if l.strip() and not l.startswith('#')]\n"
      "print(len(rows)); print(' '.join(r[6] for r in rows)); print(' '.join(r[5] for r in "
      "rows))\" " +
      written.string());
  ASSERT_EQ(read.status, 0) << read.output;
  std::istringstream lines(read.output);
  size_t count = 0;
  lines >> count;
  EXPECT_EQ(count, 4u);
  std::vector<int> parents(count);
  for (int& parent : parents) lines >> parent;
  EXPECT_EQ(parents[0], -1) << "one root";
  for (size_t k = 1; k < count; ++k) {
    EXPECT_GE(parents[k], 1);
    EXPECT_LT(parents[k], static_cast<int>(k + 1)) << "parents come first";
  }
  std::multiset<float> radii, stored;
  for (size_t k = 0; k < count; ++k) {
    float r = 0.0f;
    lines >> r;
    radii.insert(std::round(r * 1e4f));
  }
  for (const SWCP::Vertex& v : Swc().GetGraph().vertices)
    stored.insert(std::round(v.radius * 1e4f));
  EXPECT_EQ(radii, stored);
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_NE(*stored.begin(), *stored.rbegin()) << "two dial steps were used";
}

TEST_F(SWCToolInEngine, TheHeldTriggerPaintsTypeAndRadiusOntoHoveredNodes) {
  Click(P(0));
  Click(P(1));
  Logic().FinishCurrentSegment();
  const int64_t a = Swc().GetGraph().vertices[0].id, b = Swc().GetGraph().vertices[1].id;
  Logic().SetNodeType(1);
  Logic().SetMode(EditType);
  PlaceTipAt(right, P(0));
  Frame();
  Press(right, kTrigger);
  Frame();
  PlaceTipAt(right, P(1));
  Frame();
  Release(right, kTrigger);
  EXPECT_EQ(Swc().GetGraph().vertices[0].type, 1);
  EXPECT_EQ(Swc().GetGraph().vertices[1].type, 1);
  EXPECT_EQ(Nodes(), 2u) << "painting inserts nothing";
  // The radius: the dial's, in the skeleton's units.
  Scene().SetRadiusStep(4);
  Touch(right);
  Frame();
  Untouch(right);
  Logic().SetMode(EditRadius);
  PlaceTipAt(right, P(1));
  Frame();
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  const float d = 0.57735026f;
  const float G = glm::length(glm::vec3(Swc().GetTransform() * glm::vec4(d, d, d, 0.0f)));
  EXPECT_NEAR(Swc().GetVertex(b, true).x, 4 * 0.003f / (Transform().GetScale() * G), 1e-5f);
  EXPECT_NE(Swc().GetVertex(a, true).x, Swc().GetVertex(b, true).x);
}

TEST_F(SWCToolInEngine, AFingerOnThePadPlacesBesideExistingNodes) {
  Click(P(0));
  Logic().FinishCurrentSegment();
  Frame();
  PlaceTipAt(right, P(0));
  Frame();
  EXPECT_EQ(Logic().GetHoveredNode(), Swc().GetGraph().vertices[0].id);
  Touch(right);
  Frame();
  EXPECT_EQ(Logic().GetHoveredNode(), -1) << "nothing counts as hovered under a finger";
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Nodes(), 2u);
  Untouch(right);
}

TEST_F(SWCToolInEngine, TheGripSweepDeletesOneHoveredNodePerFrame) {
  for (int k = 0; k < 3; ++k) Click(P(k));
  ASSERT_EQ(Nodes(), 3u);
  Logic().FinishCurrentSegment();
  right->states[kGrip] = 3;
  PlaceTipAt(right, P(0) + glm::vec3(0.0f, P(4).x, 0.0f));
  Frame();
  EXPECT_EQ(Logic().GetMode(), Delete);
  EXPECT_EQ(Label(RadialMenuDirection::Up), "");
  Press(right, kTrigger);
  for (int k = 0; k < 3; ++k) {
    PlaceTipAt(right, P(k));
    Frame();
    EXPECT_EQ(Nodes(), 2u - k) << "after node " << k;
  }
  Release(right, kTrigger);
  right->states[kGrip] = 0;
  Frame();
  EXPECT_NE(Logic().GetMode(), Delete);
  EXPECT_EQ(Edges(), 0u);
}

TEST_F(SWCToolInEngine, TheShollRadiusSnapsToTheIntervalAndTheLabelShowsIt) {
  Click(P(0));
  Click(P(1));
  Logic().SetMode(Sholl);
  ASSERT_EQ(Logic().GetMode(), Sholl);
  const int64_t origin = Swc().GetGraph().vertices[0].id;
  PlaceTipAt(right, NodeAt(origin));
  Frame();
  Press(right, kTrigger);
  EXPECT_EQ(Swc().GetShollOrigin().id, origin);
  const std::string unit = project->GetProjectUnit().empty() ? "units" : project->GetProjectUnit();
  PlaceTipAt(right, NodeAt(origin) + glm::vec3(14.0f, 0.0f, 0.0f));
  Frame();
  EXPECT_EQ(Swc().GetShollRadius(), 10.0f);
  EXPECT_EQ(Logic().GetShollLabel(), "10 " + unit);
  PlaceTipAt(right, NodeAt(origin) + glm::vec3(4.0f, 0.0f, 0.0f));
  Frame();
  EXPECT_EQ(Swc().GetShollRadius(), 10.0f) << "B = 0 leaves the radius";
  EXPECT_EQ(Logic().GetShollLabel(), "0 " + unit);
  // An interval that is not positive gives no rings at all.
  ConfigManager::SetIntVariable("shollRadiusInterval", 0);
  PlaceTipAt(right, NodeAt(origin) + glm::vec3(27.0f, 0.0f, 0.0f));
  Frame();
  EXPECT_EQ(Swc().GetShollRadius(), 10.0f);
  EXPECT_EQ(Logic().GetShollLabel(), "0 " + unit);
  ConfigManager::SetIntVariable("shollRadiusInterval", 10);
  right->states[kTrigger] = 0;
  Logic().SetMode(Place);
}

TEST_F(SWCToolInEngine, EachModeHasItsRadialLayoutAndABusyLockDropsModeChanges) {
  EXPECT_EQ(Label(RadialMenuDirection::Left), "Enable Linking Mode");
  EXPECT_EQ(Label(RadialMenuDirection::Right), "Finish Current Segment");
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Hide Traces");
  Logic().SetMode(LinkingTrace);
  EXPECT_EQ(Label(RadialMenuDirection::Left), "Delete Current Trace ");
  EXPECT_EQ(Label(RadialMenuDirection::Right), "Accept Current Trace");
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Enable Direct Linking");
  EXPECT_EQ(Label(RadialMenuDirection::Down), "Undo Trace Step");
  Logic().SetMode(Linking);
  SettleWorker();
  EXPECT_EQ(Label(RadialMenuDirection::Left), "Disable Linking Mode");
  EXPECT_EQ(Label(RadialMenuDirection::Right), "");
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Hide Graph");
  EXPECT_EQ(Label(RadialMenuDirection::Down), "Undo Trace Step") << "Linking leaves Down";
  EXPECT_TRUE(Logic().GetLinkingActive());
  // Hiding the skeleton (here from outside the tool) enters TracesHidden;
  // showing it returns to linking.
  Swc().SetShowSWC(false);
  Frame();
  EXPECT_EQ(Logic().GetMode(), TracesHidden);
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Show Traces");
  Swc().SetShowSWC(true);
  Frame();
  EXPECT_EQ(Logic().GetMode(), Linking);
  Logic().ToggleLinkingMode();
  EXPECT_EQ(Logic().GetMode(), Place);
  EXPECT_FALSE(Logic().GetLinkingActive());
  {
    std::lock_guard<std::mutex> busy(Logic().GetModeMutex());
    Logic().SetMode(Sholl);
    right->states[kGrip] = 3;
    Frame();
    right->states[kGrip] = 0;
  }
  EXPECT_EQ(Logic().GetMode(), Place) << "changes asked for while the lock is busy are lost";
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Hide Traces");
}

TEST_F(SWCToolInEngine, WithoutAProjectPressesAreTakenAndChangeNothing) {
  CloseProject();
  EXPECT_TRUE(Logic().OnButtonPress(right, left, kTrigger));
  EXPECT_FALSE(Logic().OnButtonUnpress(right, left, kTrigger));
  Frame();
  Logic().ToggleTraces();
  Logic().FinishCurrentSegment();
  EXPECT_EQ(Logic().GetCurrentNode(), -1);
  OpenProject();
  EXPECT_EQ(Nodes(), 0u);
}

TEST_F(SWCToolInEngine, TheRadiusDialStepsFollowTheFingerAndItsLabel) {
  EXPECT_EQ(Scene().GetRadiusStep(), 1) << "before the first dial update";
  Touch(right);
  Frame(0.1f);
  EXPECT_EQ(Scene().GetRadiusStep(), 7) << "pi/4 lies in the seventh step";
  EXPECT_FALSE(Scene().GetDialEngaged());
  EXPECT_NE(Scene().GetRadiusLabel(), "") << "the label shows while the finger rests";
  for (const auto& [asked, got] : {std::pair{12, 12}, {60, 50}, {0, 1}, {10, 10}}) {
    Scene().SetRadiusStep(asked);
    const int before = Scene().GetRadiusStep();
    EXPECT_EQ(before, Scene().GetRadiusStep()) << "the step follows only at an update";
    Frame(0.01f);
    EXPECT_EQ(Scene().GetRadiusStep(), got) << asked;
  }
  Untouch(right);
  // Touches shorter than 0.3 s never engage the dial.
  for (int k = 0; k < 3; ++k) {
    Touch(right, glm::vec2(1.0f, 0.0f));
    Frame(0.1f);
    right->axes[0] = glm::vec2(0.0f, 1.0f);
    Frame(0.1f);
    EXPECT_FALSE(Scene().GetDialEngaged());
    Untouch(right);
  }
  EXPECT_EQ(Scene().GetRadiusStep(), 10);
  Touch(right, glm::vec2(1.0f, 0.0f));
  Frame(0.2f);
  Frame(0.15f);
  EXPECT_TRUE(Scene().GetDialEngaged()) << "past 0.3 s";
  Untouch(right);
  // Step 10, a skeleton of scale 2 and a project of scale 0.5: 0.03.
  Swc().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  project->GetTransformation()->SetScale(0.5f);
  Touch(right);
  Frame(0.01f);
  EXPECT_EQ(Scene().GetRadiusStep(), 10);
  EXPECT_EQ(Scene().GetRadiusLabel(),
            "<c#555555ff><b>Radius:</b></c> 0.03 <b>" + project->GetProjectUnit() + "</b>");
  Untouch(right);
  // A locked radius neither shows the label nor turns the dial.
  ConfigManager::SetBoolVariable("lockRadiusR", true);
  Scene().SetRadiusStep(20);
  Touch(right);
  Frame(0.5f);
  EXPECT_EQ(Scene().GetRadiusLabel(), "");
  EXPECT_EQ(Scene().GetRadiusStep(), 10);
  Untouch(right);
  ConfigManager::SetBoolVariable("lockRadiusR", false);
}

class SWCToolWithBadTypes : public SWCToolInEngine {
 public:
  void Settings() override {
    SWCToolInEngine::Settings();
    ConfigManager::SetStringVariable("swcTypes", "soma:1");
  }
};

TEST_F(SWCToolWithBadTypes, ATypeListNotStartingWithANumberGivesType0) {
  EXPECT_EQ(Logic().GetNodeType(), 0);
  Click(P(0));
  ASSERT_EQ(Nodes(), 1u);
  EXPECT_EQ(Swc().GetGraph().vertices[0].type, 0);
}

// ---- The patch analysis on images made here ----

using PatchImage = std::vector<uint8_t>;
constexpr int kPatch = SWCPatchAnalysis::kSize;

PatchImage EmptyPatch() { return PatchImage(static_cast<size_t>(kPatch) * kPatch, 0); }

// A grainy background 0..maxNoise from a fixed generator (real read-backs
// are never clean).
PatchImage NoisyPatch(int maxNoise, uint32_t seed) {
  PatchImage image = EmptyPatch();
  uint32_t x = seed;
  for (uint8_t& v : image) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>((x >> 24) % static_cast<uint32_t>(maxNoise + 1));
  }
  return image;
}

void Disc(PatchImage& image, float cx, float cy, float radius, uint8_t value) {
  for (int row = 0; row < kPatch; ++row)
    for (int column = 0; column < kPatch; ++column)
      if (std::hypot(column - cx, row - cy) <= radius)
        image[static_cast<size_t>(row) * kPatch + column] = value;
}

TEST(SWCPatchAnalysisTable, CentresAndRadiiOfKnownImages) {
  struct Case {
    const char* name;
    PatchImage image;
    int column, row;
    float radius;   // < 0: not finite; 0: not checked
    int slack = 0;  // pixels the centre may be off (noise pulls it)
  };
  std::vector<Case> cases;
  {
    PatchImage spot = EmptyPatch();
    spot[256] = 255;
    cases.push_back({"a spot at row 0, column 256: the tip", spot, 256, 0, 0.0f});
  }
  {
    PatchImage line = EmptyPatch();
    for (int row = 0; row < kPatch; ++row) line[static_cast<size_t>(row) * kPatch + 100] = 200;
    cases.push_back({"one bright column: sideways, mid depth", line, 100, 255, 0.0f});
  }
  cases.push_back({"empty: the centre, 5 pixels", EmptyPatch(), 256, 256, 5.0f});
  {
    PatchImage disc = EmptyPatch();
    Disc(disc, 300, 200, 20.0f, 200);
    // Rings 1-19 lit: sqrt(2 x sum k^3 / sum k) = sqrt(380).
    cases.push_back({"a disc of radius 20", disc, 300, 200, std::sqrt(380.0f)});
  }
  {
    PatchImage noisyDisc = NoisyPatch(8, 7);
    Disc(noisyDisc, 140, 380, 12.0f, 180);
    cases.push_back({"a disc of radius 12 in faint noise", noisyDisc, 140, 380, 0.0f, 1});
  }
  {
    PatchImage saturated = NoisyPatch(20, 11);
    for (int row = 0; row < kPatch; ++row)
      for (int column = 398; column <= 402; ++column)
        saturated[static_cast<size_t>(row) * kPatch + column] = 255;
    cases.push_back(
        {"a saturated neurite pulls the centre onto itself", saturated, 400, 255, 0.0f, 1});
  }
  {
    PatchImage saturatedDisc = EmptyPatch();
    Disc(saturatedDisc, 250, 260, 20.0f, 255);
    cases.push_back(
        {"a saturated disc keeps its radius", saturatedDisc, 250, 260, std::sqrt(380.0f)});
  }
  {
    PatchImage corner = EmptyPatch();
    corner[0] = 90;
    cases.push_back({"a corner spot: no ring has a median", corner, 0, 0, -1.0f});
  }
  SWCPatchAnalysis analysis;
  for (const Case& c : cases) {
    const SWCPatchResult r = analysis.Analyse(c.image.data());
    EXPECT_NEAR(r.column, c.column, c.slack) << c.name;
    EXPECT_NEAR(r.row, c.row, c.slack) << c.name;
    if (c.radius < 0.0f)
      EXPECT_FALSE(std::isfinite(r.radius)) << c.name;
    else if (c.radius > 0.0f)
      EXPECT_NEAR(r.radius, c.radius, 1e-3f) << c.name;
  }
}

TEST(SWCPatchAnalysisTable, TheCentreIsScipysCentreOfMassOfTheFourthPowers) {
  if (std::system("/usr/bin/python3 -c 'import scipy.ndimage, numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "scipy for /usr/bin/python3 is not installed";
  VelmoraTest::TempDir dir;
  SWCPatchAnalysis analysis;
  for (uint32_t seed : {3u, 17u, 99u}) {
    PatchImage image = NoisyPatch(60, seed);
    Disc(image, 60.0f + seed, 450.0f - 2.0f * seed, 9.0f, 230);
    Disc(image, 400.0f, 90.0f + seed, 4.0f, 160);
    const std::filesystem::path file = dir.Path() / ("patch" + std::to_string(seed) + ".raw");
    VelmoraTest::WriteFileBytes(file, std::string(image.begin(), image.end()));
    const VelmoraTest::CommandResult out = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import numpy, scipy.ndimage, sys; "
        "a = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(512, "
        "512).astype(numpy.float64); "
        "r, c = scipy.ndimage.center_of_mass(a ** 4); print(int(c), int(r))\" " +
        file.string());
    ASSERT_EQ(out.status, 0) << out.output;
    std::istringstream numbers(out.output);
    int column = -1, row = -1;
    numbers >> column >> row;
    const SWCPatchResult r = analysis.Analyse(image.data());
    EXPECT_EQ(r.column, column) << "seed " << seed;
    EXPECT_EQ(r.row, row) << "seed " << seed;
  }
}

// ---- Snapping through Mesa on a converted tube ----

// A bright tube along y (radius 3 voxels about x = z = 16, value 200) in
// noise 0..40, with a 6-voxel gap at y 13..18.
class SWCSnappingInEngine : public SWCToolInEngine {
 public:
  static constexpr int kSize = 32;
  const char* ProjectName() const override { return "tube"; }
  void Settings() override {
    SWCToolInEngine::Settings();
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    reader->value = [](int x, int y, int z, int, int) -> uint32_t {
      const float dx = x + 0.5f - 16.0f, dz = z + 0.5f - 16.0f;
      const uint32_t noise =
          (static_cast<uint32_t>(x * 73856093 ^ y * 19349663 ^ z * 83492791) >> 7) % 41u;
      const bool gap = y >= 13 && y < 19;
      return !gap && dx * dx + dz * dz <= 9.0f ? 200u : noise;
    };
    ASSERT_TRUE(ConversionTest::ConvertInto(dir.Path(), ProjectName(), DataProvider(reader)));
  }
  // Voxel coordinates about the volume's centre into the project's.
  glm::vec3 Voxel(const glm::vec3& v) const {
    return glm::vec3(Swc().GetTransform() * glm::vec4(v, 1.0f));
  }
  float VoxelLength() const { return glm::length(Voxel(glm::vec3(1, 0, 0)) - Voxel(glm::vec3(0))); }
  // The controller's axis (0 X, 2 Z) in the project, as the tool takes it.
  glm::vec3 Axis(int i) const {
    return glm::vec3(Transform().GetCorrectedITransform() *
                     glm::vec4(glm::vec3(glm::mat4(1.0f)[i]), 0.0f));
  }
  void Stream() {
    for (int frame = 0; frame < 400; ++frame) {
      driver->Update();
      OctreeDriver* octree = project->GetOctree();
      if (frame > 3 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0) break;
    }
  }
};

TEST_F(SWCSnappingInEngine, TheSnappedCursorSitsOnTheTubesAxis) {
  Stream();
  const glm::vec3 along = glm::normalize(Voxel(glm::vec3(0, 1, 0)) - Voxel(glm::vec3(0)));
  const glm::vec3 worldAlong =
      glm::normalize(glm::vec3(Transform().GetCorrectedTransform() * glm::vec4(along, 0.0f)));
  ASSERT_GT(std::fabs(worldAlong.y), 0.99f) << "the tube must cross the controller's x-z patch";
  const glm::vec3 X = Axis(0), Z = Axis(2);
  // The patch: 24 voxels across and deep.
  const float P = 48.0f * VoxelLength() / glm::length(Z);
  ConfigManager::SetFloatVariable("patchSizeR", P);
  ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
  const glm::vec3 offsets[5] = {{0, -12, 0}, {-5, -8, 3}, {4, 4, -4}, {6, 9, 2}, {-3, 13, -5}};
  for (const glm::vec3& o : offsets) {
    // The axis point at height o.y; the tip moved so that it lies o.x
    // sideways and o.z deeper than the patch's middle.
    const glm::vec3 axisPoint = Voxel(glm::vec3(0, o.y, 0));
    const glm::vec3 tip = axisPoint + 0.25f * P * Z - (o.x * VoxelLength()) * glm::normalize(X) -
                          (o.z * VoxelLength()) * glm::normalize(Z);
    PlaceTipAt(right, tip);
    Frame();
    Frame();
    const glm::vec3 d = Logic().GetSnappedPosition() - axisPoint;
    const float off = glm::length(d - glm::dot(d, along) * along) / VoxelLength();
    EXPECT_LT(off, 1.0f) << "at height " << o.y << ", patch centre at "
                         << Logic().GetPatchResult().column << ", " << Logic().GetPatchResult().row;
  }
  // A press places the node at the snapped position with the found radius.
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Nodes(), 1u);
  const int64_t snapped = Swc().GetGraph().vertices[0].id;
  EXPECT_LT(glm::distance(NodeAt(snapped), Logic().GetSnappedPosition()), 1e-4f);
  // Its radius, in voxels, from the rings of the tube's cross-section.
  EXPECT_NEAR(Swc().GetVertex(snapped, true).x, 3.0f, 1.0f);
  // Snapping off: the next frame has the plain cursor at the tip again.
  ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
  Frame();
  EXPECT_FLOAT_EQ(Logic().GetCursorRadius(), Scene().GetRadiusStep() * 0.003f);
  Logic().FinishCurrentSegment();
  PlaceTipAt(right, Voxel(glm::vec3(8, 8, 8)));
  Frame();
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Nodes(), 2u);
  EXPECT_LT(glm::distance(NodeAt(Swc().GetGraph().vertices[1].id), Voxel(glm::vec3(8, 8, 8))),
            1e-3f);
}

// One bright voxel in a black volume, seen through a patch wide enough that
// the voxel covers about a pixel: the patch has a centre but no ring whose
// median is lit, so the snapped radius is not finite and a press places
// nothing until a frame gives a finite radius again.
class SWCSpotInEngine : public SWCSnappingInEngine {
 public:
  const char* ProjectName() const override { return "spot"; }
  void Settings() override {
    SWCToolInEngine::Settings();
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    reader->value = [](int x, int y, int z, int, int) -> uint32_t {
      return x == 16 && y == 16 && z == 16 ? 255u : 0u;
    };
    ASSERT_TRUE(ConversionTest::ConvertInto(dir.Path(), ProjectName(), DataProvider(reader)));
  }
};

TEST_F(SWCSpotInEngine, ANonFiniteSnappedRadiusPlacesNoNodeUntilAFiniteOneComes) {
  Stream();
  const glm::vec3 Y = Axis(1), Z = Axis(2);
  const float P = 1024.0f * VoxelLength() / glm::length(Z);
  ConfigManager::SetFloatVariable("patchSizeR", P);
  ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
  const glm::vec3 spot = Voxel(glm::vec3(0.5f, 0.5f, 0.5f));
  const glm::vec3 tip = spot + 0.25f * P * Z;
  PlaceTipAt(right, tip);
  Frame();
  Frame();
  ASSERT_FALSE(std::isfinite(Logic().GetPatchResult().radius));
  EXPECT_FALSE(std::isfinite(Logic().GetCursorRadius()));
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Nodes(), 0u);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "");
  // Twelve voxels off the patch's plane, beyond the slab the patch is
  // rendered from (1 % of its size each side), nothing is lit: the centre
  // and a radius of 5 pixels, and the press places a node.
  PlaceTipAt(right, tip + 12.0f * VoxelLength() * glm::normalize(Y));
  Frame();
  Frame();
  ASSERT_TRUE(std::isfinite(Logic().GetCursorRadius()));
  EXPECT_NEAR(Logic().GetPatchResult().radius, 5.0f, 1e-4f);
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Nodes(), 1u);
}

// ---- Linking over counting points along the tube ----

class SWCLinkingInEngine : public SWCSnappingInEngine {
 public:
  // Counting points every 2 voxels along the axis, none in the gap
  // (-3..2): two runs of six, 8 voxels apart across the gap.
  void PlacePoints() {
    CountingPointManager& counts = *project->GetCountingPointManager();
    for (int y = -14; y <= 14; y += 2)
      if (y <= -4 || y >= 4) counts.InsertPoint(Voxel(glm::vec3(0, y, 0)), 0);
    Swc().SetHelperGraphRadius(3.0f * VoxelLength());
  }
  // Helper node of the point at height y.
  glm::vec3 Helper(int y) const { return Voxel(glm::vec3(0, y, 0)); }
  void WaitForWorker() { SettleWorker(); }
  void Aim(const glm::vec3& p) {
    PlaceTipAt(right, p);
    Frame();
  }
};

TEST_F(SWCLinkingInEngine, TracingAlongTheHelperGraphAddsNodesAndStopsAtTheGap) {
  PlacePoints();
  Logic().SetMode(Linking);
  ASSERT_EQ(Logic().GetMode(), Linking);
  WaitForWorker();
  Frame();
  const size_t edges = Swc().GetHelperEdges().size();
  EXPECT_EQ(Swc().GetHelperNodeCount(), 12u);
  EXPECT_GT(edges, 0u);
  EXPECT_EQ(
      core->GetHUD()->GetMessageText(),
      "Calculation complete. Found " + std::to_string(edges) + " connections between 12 nodes.");
  // Entering linking again starts no second worker.
  Logic().SetMode(Place);
  Logic().SetMode(Linking);
  EXPECT_EQ(Logic().GetWorkerStarts(), 1);

  // Press and release on a helper node: a trace of that node, nothing computed.
  Aim(Helper(-14));
  const int64_t first = Logic().GetHoveredNode();
  ASSERT_NE(first, -1);
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Logic().GetMode(), LinkingTrace);
  EXPECT_EQ(Logic().GetTraceNodes(), std::vector<int64_t>{first});
  EXPECT_EQ(Logic().GetPendingPathTasks(), 0u);
  // Hovering a second node starts one path task.
  Aim(Helper(-8));
  EXPECT_EQ(Logic().GetPendingPathTasks(), 1u);
  Logic().WaitForPathTasks();
  EXPECT_FALSE(Logic().GetPathNotFound());
  EXPECT_FALSE(Swc().GetOnTheFlyTrace().empty());
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Logic().GetTraceNodes().size(), 2u);
  EXPECT_FALSE(Swc().IsTempTraceEmpty());
  // Across the gap there is no path...
  Aim(Helper(6));
  Logic().WaitForPathTasks();
  EXPECT_TRUE(Logic().GetPathNotFound());
  Frame();
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Path not found");
  // ...unless direct linking is on.
  Logic().ToggleDirectLinking();
  EXPECT_EQ(Label(RadialMenuDirection::Up), "Disable Direct Linking");
  Aim(Helper(8));
  Logic().WaitForPathTasks();
  EXPECT_FALSE(Logic().GetPathNotFound());
  Logic().ToggleDirectLinking();
  // Releasing on empty space accepts: nodes of the tool's type.
  Aim(Helper(-8) + glm::vec3(5.0f, 0.0f, 0.0f) * VoxelLength());
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Logic().GetMode(), Linking);
  ASSERT_GE(Nodes(), 3u) << "-14, -12, -10, -8 on the path";
  for (const SWCP::Vertex& v : Swc().GetGraph().vertices) EXPECT_EQ(v.type, 3);
  EXPECT_TRUE(Swc().IsTempTraceEmpty());
  // A trace undone to nothing returns to linking.
  Aim(Helper(4));
  Press(right, kTrigger);
  Release(right, kTrigger);
  Aim(Helper(8));
  Logic().WaitForPathTasks();
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Logic().GetMode(), LinkingTrace);
  Logic().UndoTraceStep();
  EXPECT_EQ(Logic().GetMode(), Linking);
  EXPECT_EQ(Label(RadialMenuDirection::Down), "Undo Trace Step");
}

TEST_F(SWCLinkingInEngine, AWorkerHeldAtItsGateDropsModeChangesAndJoinsWhenTheToolGoes) {
  PlacePoints();
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  Logic().SetWorkerGate([held, release](const std::atomic<bool>& stop) {
    *held = true;
    while (!*release && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Logic().SetMode(Linking);
  for (int k = 0; k < 500 && !*held; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(*held);
  EXPECT_TRUE(Logic().IsCalculating());
  Logic().SetMode(Sholl);
  right->states[kGrip] = 3;
  Frame();
  right->states[kGrip] = 0;
  EXPECT_EQ(Logic().GetMode(), Linking) << "the worker holds the mode lock";
  // The tool goes while its worker waits at the gate.
  toolchain.reset();
  EXPECT_FALSE(*release) << "the destructor asked the worker to stop";
  TaskManager::GetInstance()->Update();  // the worker's menu calls find no tool
  EXPECT_EQ(Swc().GetHelperEdges().size(), 0u) << "a stopped worker builds no graph";
}

// ---- The hand menu over a three-channel project ----

class SWCMenuInEngine : public SWCToolInEngine {
 public:
  const char* ProjectName() const override { return "three"; }
  void Settings() override {
    SWCToolInEngine::Settings();
    ConfigManager::SetStringVariable("swcTypes", "1:soma;3:dendrite;3:apical");
    ConfigManager::SetFloatVariable("patchSizeR", 0.5f);
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(16), 1, ProjectIO::UINT8, ProjectIO::ThreeChannels);
    reader->value = [](int x, int y, int z, int c, int) -> uint32_t {
      return static_cast<uint32_t>((x * 7 + y * 13 + z * 29 + c * 61) % 97);
    };
    ASSERT_TRUE(ConversionTest::ConvertInto(dir.Path(), ProjectName(), DataProvider(reader)));
  }
  SWCToolMenuHandler& Menu() const {
    return *dynamic_cast<SWCToolMenuHandler*>(HandTool(true)->GetMenuHandler());
  }
  GUIWidget* Widget(const char* name) const {
    return Menu().m_menu ? Menu().m_menu->FindChild(name) : nullptr;
  }
  RadioButton& Radio(const char* name) const { return *dynamic_cast<RadioButton*>(Widget(name)); }
  std::string Text(const char* name) const {
    auto* label = dynamic_cast<::Label*>(Widget(name));
    return label ? label->GetText() : "<missing>";
  }
  bool Checked(const char* name) const {
    auto* button = dynamic_cast<Button*>(Widget(name));
    return button && button->GetChecked();
  }
  float WidthOf(GUIWidget& w) const {
    for (const AnchorTerm& a : w.GetAnchors())
      if (a.kind == AnchorTerm::WIDTH) return a.value;
    return -1.0f;
  }
  void Send(const std::string& action, const std::string& argument = "", bool value = false,
            float x = 0.0f) {
    Menu().OnEvent(Action(action, argument, value, x));
  }
};

TEST_F(SWCMenuInEngine, ChannelsPatchAndNeighbourRadiusShowAndStoreTheirValues) {
  ASSERT_NE(Menu().BuildMenu(), nullptr) << "SWCToolMenu.xml";
  RadioButton& channels = Radio("swc_channel_radio_button");
  ASSERT_EQ(channels.GetCount(), 4);
  const char* names[4] = {"None", "Ch. 1", "Ch. 2", "Ch. 3"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(channels.GetOptionLabel(i)->GetText(), names[i]);
  EXPECT_EQ(WidthOf(channels), 80.0f) << "20 per option";
  EXPECT_EQ(Text("patch_size_value"), "0.50");
  ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
  Send("swctool_snapping", "2");
  EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2);
  EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0) << "the other hand's own";
  Send("swctool_snapping", "two");
  EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2) << "not a number: unchanged";
  Send("swc_patch_size", "", false, 0.75f);
  EXPECT_EQ(Text("patch_size_value"), "0.75");
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("patchSizeR"), 0.75f);
  // The assisted tab obeys its own controls only while it is shown.
  Send("linker_type", "", true);
  EXPECT_NE(Logic().GetMode(), Linking) << "the Manual tab is current";
  Send("assistedTab");
  Send("set_knn_radius", "", false, 7.9f);
  EXPECT_EQ(Text("knn_value"), "7");
  EXPECT_FLOAT_EQ(Swc().GetHelperGraphRadius(), 7.9f);
  CloseProject();
  Send("set_knn_radius", "", false, 12.0f);
  EXPECT_EQ(dynamic_cast<Slider*>(Widget("knn_slider"))->GetValue(), 1.0f);
  ASSERT_NE(Menu().BuildMenu(), nullptr);
  EXPECT_EQ(Radio("swc_channel_radio_button").GetCount(), 1) << "no project: None only";
  EXPECT_EQ(Radio("swc_channel_radio_button").GetOptionLabel(0)->GetText(), "None");
}

TEST_F(SWCMenuInEngine, NodeTypesAndModeCheckboxesFollowTheTool) {
  // The table: the last entry of the node type is selected, else the first.
  for (const auto& [type, selected] : {std::pair{3, 2}, {5, 0}, {1, 0}}) {
    Logic().SetNodeType(type);
    ASSERT_NE(Menu().BuildMenu(), nullptr);
    RadioButton& types = Radio("swc_color_radio_button");
    ASSERT_EQ(types.GetCount(), 3);
    EXPECT_EQ(types.GetSelectedIndex(), selected) << "type " << type;
    EXPECT_EQ(types.GetOptionLabel(1)->GetText(), "dendrite");
  }
  Send("select_swc_color", "0");
  EXPECT_EQ(Logic().GetNodeType(), 1);
  for (const char* bad : {"3", "-1", "x"}) {
    Send("select_swc_color", bad);
    EXPECT_EQ(Logic().GetNodeType(), 1) << bad;
  }
  // Mode checkboxes: a tick sets the mode, an untick goes back to placing,
  // and every change of mode refreshes all four.
  struct Step {
    const char* action;
    bool value;
    int mode;
  };
  Logic().SetMode(Sholl);
  EXPECT_TRUE(Checked("sholl_analysis_checkbox"));
  for (const Step& step :
       {Step{"edit_node_type", true, EditType}, Step{"edit_node_type", false, Place},
        Step{"edit_node_radius", true, EditRadius}, Step{"sholl_analysis", true, Sholl},
        Step{"sholl_analysis", false, Place}}) {
    Send(step.action, "", step.value);
    EXPECT_EQ(Logic().GetMode(), step.mode) << step.action << " " << step.value;
    EXPECT_EQ(Checked("edit_node_type_checkbox"), step.mode == EditType);
    EXPECT_EQ(Checked("edit_node_radius_checkbox"), step.mode == EditRadius);
    EXPECT_EQ(Checked("sholl_analysis_checkbox"), step.mode == Sholl);
  }
  Send("assistedTab");
  Send("linker_type", "", true);
  EXPECT_EQ(Logic().GetMode(), Linking);
  EXPECT_TRUE(Checked("linker_type_checkbox"));
  SettleWorker();
  Send("linker_type", "", false);
  EXPECT_EQ(Logic().GetMode(), Place);
}

TEST_F(SWCMenuInEngine, CalculatingAgainAsksForLinkingBeforeTheWorkerStarts) {
  ASSERT_NE(Menu().BuildMenu(), nullptr);
  Send("assistedTab");
  auto settle = [&] { SettleWorker(); };
  Send("linker_type", "", true);
  settle();
  Logic().SetMode(LinkingTrace);
  ASSERT_EQ(Logic().GetMode(), LinkingTrace);
  // From a trace: linking again, with a fresh worker, however soon it runs.
  Send("calculate_nodes");
  EXPECT_EQ(Logic().GetMode(), Linking);
  EXPECT_EQ(Logic().GetWorkerStarts(), 2);
  settle();
  // From placing: a fresh worker, and the mode stays.
  Logic().SetMode(Place);
  Send("calculate_nodes");
  EXPECT_EQ(Logic().GetMode(), Place);
  EXPECT_EQ(Logic().GetWorkerStarts(), 3);
  settle();
  // The assisted controls are back once the worker is done.
  EXPECT_TRUE(Widget("calculate_nodes")->IsVisible());
}

TEST_F(SWCMenuInEngine, DeletingAllNodesAsksFirstAndAProjectChangeResetsBothChannels) {
  Click(P(0));
  Click(P(1));
  ASSERT_EQ(Nodes(), 2u);
  ASSERT_NE(Menu().BuildMenu(), nullptr);
  Send("assistedTab");
  Send("clear_nodes");
  EXPECT_EQ(PromptText("promptTitle"), "Delete all nodes?");
  ChoosePromptOption(1);  // Cancel
  EXPECT_EQ(Nodes(), 2u);
  // The project closed while the prompt is open: Delete does nothing.
  Send("clear_nodes");
  CloseProject();
  ChoosePromptOption(2);
  OpenProject();
  EXPECT_EQ(Nodes(), 2u);

  ConfigManager::SetIntVariable("assistedTracingCh.R", 2);
  ConfigManager::SetIntVariable("assistedTracingCh.L", 3);
  Menu().ResetTool();
  const std::filesystem::path config =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  const VelmoraTest::CommandResult out = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
      "v = {e.get('name'): e.get('value') for e in E.parse(sys.argv[1]).iter() if e.get('name')}; "
      "print(v['assistedTracingCh.R'], v['assistedTracingCh.L'])\" " +
      config.string());
  ASSERT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(out.output, "0 0\n");
}

}  // namespace
