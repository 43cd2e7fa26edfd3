// The proofreading walk. Built into two programs: SWCProofreadTests, whose
// manager is compiled with the walk switched on (chains, branches, undo, the
// file and its replay, the teleport, the drawing colours, a chain of a
// million vertices), and SWCManagerTests, where it is switched off and finds
// nothing to do.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"
#if VELMORA_SWC_PROOFREAD_TOOL
#include "Projects/UserCoordinateFrameTransformation.h"
#endif

namespace {

namespace fs = std::filesystem;
using SWCTest::EdgeBytes;
using SWCTest::VertexBytes;

fs::path ProofreadFile(const std::string& project) {
  return fs::path(
      SB::FileSystem::GetAbsolutePath(project + "_proofread.json", SB::Location::LocalAppData)
          .string());
}

class ProofreadingWalk : public SWCTest::Store {
 protected:
  // Stores vertices (id, x) on the x axis and edges (child, parent), then
  // injects the store: the walk is built from the records.
  void Load(const std::vector<std::pair<int64_t, double>>& vertices,
            const std::vector<std::pair<int64_t, int64_t>>& edges) {
    for (const auto& [id, x] : vertices)
      PutRaw("swcVertices::" + std::to_string(id), VertexBytes(id, x, 0, 0, 1.0f, false, 3));
    for (const auto& [child, parent] : edges)
      PutRaw("edge::" + std::to_string(parent) + "-" + std::to_string(child),
             EdgeBytes(parent, child));
    m.InjectDB(db);
  }
  bool Visited(int64_t id) const {
    for (const SWCP::Vertex& v : m.GetGraph().vertices)
      if (v.id == id) return v.visited;
    ADD_FAILURE() << "no vertex " << id;
    return false;
  }
  std::vector<int64_t> VisitedVertices() const {
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : m.GetGraph().vertices)
      if (v.visited) ids.push_back(v.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void ExpectNode(int64_t id, int64_t parentVertex, int64_t parentNode, bool visited, bool ready) {
    const SWCManager::ContractedNode* node = m.GetContractedNode(id);
    ASSERT_NE(node, nullptr) << id;
    EXPECT_EQ(node->parentVertex, parentVertex) << id;
    EXPECT_EQ(node->parentNode, parentNode) << id;
    EXPECT_EQ(node->isVisited, visited) << id;
    EXPECT_EQ(node->isReady, ready) << id;
  }

  SWCManager m;
};

#if VELMORA_SWC_PROOFREAD_TOOL

TEST_F(ProofreadingWalk, AChainIsOneVisitFromItsRoot) {
  // r=0 - a=1 - b=2 - c=3.
  Load({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{1, 0}, {2, 1}, {3, 2}});
  EXPECT_EQ(m.GetContractedNodeCount(), 2);
  ExpectNode(0, 0, -1, true, false);
  ExpectNode(3, 2, 0, false, true);
  EXPECT_EQ(m.GetContractedNode(1), nullptr);
  EXPECT_EQ(m.GetGraph().rootIDs, std::vector<int64_t>{0});
  EXPECT_EQ(m.GetVisitStack(), std::vector<int64_t>{0});
  EXPECT_EQ(m.GetVisitedCount(), 1);
  EXPECT_FALSE(m.UndoLastVisit(std::string("chain"))) << "nothing visited yet";

  m.SetVisited(3);
  EXPECT_EQ(VisitedVertices(), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.GetVisitedCount(), 2);
  m.SetVisited(3);  // twice: the count stays, the history has it twice
  EXPECT_EQ(m.GetVisitedCount(), 2);
  EXPECT_EQ(m.GetVisitHistory(), (std::vector<int64_t>{3, 3}));
  EXPECT_EQ(m.FindNextNodeToVisit(), -1);
  EXPECT_TRUE(m.GetVisitStack().empty()) << "the root had nothing left";
}

TEST_F(ProofreadingWalk, BranchesBecomeReadyAndVisitsUndoOneByOne) {
  // r=0 - x=1 - B=2, B - l1=3, B - l2=4.
  Load({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{1, 0}, {2, 1}, {3, 2}, {4, 2}});
  ExpectNode(2, 1, 0, false, true);
  ExpectNode(3, 2, 2, false, false);
  ExpectNode(4, 2, 2, false, false);

  m.SetVisited(2);
  ExpectNode(3, 2, 2, false, true);
  ExpectNode(4, 2, 2, false, true);
  EXPECT_EQ(m.GetVisitStack(), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(m.FindNextNodeToVisit(), 2);
  EXPECT_EQ(VisitedVertices(), (std::vector<int64_t>{0, 1, 2}));

  m.SetVisited(3);
  EXPECT_EQ(VisitedVertices(), (std::vector<int64_t>{0, 1, 2, 3}));
  ASSERT_TRUE(m.UndoLastVisit(std::string("branches")));
  ExpectNode(3, 2, 2, false, true);
  EXPECT_EQ(VisitedVertices(), (std::vector<int64_t>{0, 1, 2})) << "l1's vertex only";
  EXPECT_EQ(m.GetVisitStack().back(), 3);
  ASSERT_TRUE(m.UndoLastVisit(std::string("branches")));
  ExpectNode(2, 1, 0, false, true);
  ExpectNode(3, 2, 2, false, false);
  ExpectNode(4, 2, 2, false, false);
  EXPECT_EQ(VisitedVertices(), (std::vector<int64_t>{0})) << "the root stays visited";
  EXPECT_FALSE(m.UndoLastVisit(std::string("branches")));
  // Each undo wrote the file: nothing but the root is visited now.
  EXPECT_NE(VelmoraTest::ReadFileBytes(ProofreadFile("branches")).find("\"id\" : 0"),
            std::string::npos);
}

TEST_F(ProofreadingWalk, TheFileListsTheVisitsAndIsReplayed) {
  // Root 5 - 6 - 7 - 12.
  Load({{5, 0}, {6, 1}, {7, 2}, {12, 3}}, {{6, 5}, {7, 6}, {12, 7}});
  m.SetVisited(12);
  m.WriteJSON(std::string("cells"));
  const fs::path file = ProofreadFile("cells");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file),
            "{\n   \"visitedNodes\" : \n   [\n      {\n         \"id\" : 5\n      },\n"
            "      {\n         \"id\" : 12\n      }\n   ]\n}\n");
  const auto tool = VelmoraTest::RunCommand("/usr/bin/python3 -m json.tool " + file.string());
  EXPECT_EQ(tool.status, 0) << tool.output;

  SWCManager again;
  again.InjectDB(db);
  ASSERT_TRUE(again.ReadJSON(std::string("cells")));
  EXPECT_EQ(again.GetVisitHistory(), (std::vector<int64_t>{5, 12}));
  EXPECT_TRUE(again.GetContractedNode(12)->isVisited);
  EXPECT_EQ(again.GetVisitedCount(), 2);
  ASSERT_TRUE(again.UndoLastVisit(std::string("cells")));
  EXPECT_FALSE(again.UndoLastVisit(std::string("cells"))) << "the root was replayed first";

  // A damaged file changes nothing; so does a name that is not one plain
  // file name, which names no file at all.
  VelmoraTest::WriteFileBytes(file, "{\"visitedNodes\": [{\"id\": 12}, {\"id\": \"x\"}]}");
  SWCManager damaged;
  damaged.InjectDB(db);
  EXPECT_FALSE(damaged.ReadJSON(std::string("cells")));
  VelmoraTest::WriteFileBytes(file, "{\"visitedNodes\": [");
  EXPECT_FALSE(damaged.ReadJSON(std::string("cells")));
  EXPECT_TRUE(damaged.GetVisitHistory().empty());
  EXPECT_FALSE(damaged.GetContractedNode(12)->isVisited);
  damaged.WriteJSON(std::string("../cells"));
  EXPECT_FALSE(fs::exists(file.parent_path().parent_path() / "cells_proofread.json"));
  EXPECT_FALSE(damaged.ReadJSON(std::string("../cells")));
}

TEST_F(ProofreadingWalk, TheDrawingPassColoursVisitedAndReadyNodes) {
  Load({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{1, 0}, {2, 1}, {3, 2}, {4, 2}});
  m.SetVisited(2);
  m.SetVisited(3);
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  std::map<glm::vec3::value_type, glm::ivec4> colours;  // by x
  for (uint32_t i : r.GetSphereIndices()) {
    const GeometryVertex& v = r.GetVertices()[i];
    colours[v.position.x] = glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]);
  }
  EXPECT_EQ(colours[0.0f], glm::ivec4(90, 90, 90, 255));   // the root, visited
  EXPECT_EQ(colours[1.0f].x, 90);                          // a visited chain vertex
  EXPECT_EQ(colours[2.0f], glm::ivec4(90, 90, 90, 255));   // visited branch point
  EXPECT_EQ(colours[3.0f], glm::ivec4(90, 90, 90, 255));   // visited leaf
  EXPECT_EQ(colours[4.0f], glm::ivec4(90, 20, 255, 255));  // ready leaf
}

TEST_F(ProofreadingWalk, TeleportPointsTheOpenBranchUpAndBringsItInFront) {
  // Root 0 at the origin, branch point 1 at x = 1 with the leaf 2 above it
  // (y) and the leaf 3 beyond it (x).
  PutRaw("swcVertices::0", VertexBytes(0, 0, 0, 0, 1, false, 3));
  PutRaw("swcVertices::1", VertexBytes(1, 1, 0, 0, 1, false, 3));
  PutRaw("swcVertices::2", VertexBytes(2, 1, 1, 0, 1, false, 3));
  PutRaw("swcVertices::3", VertexBytes(3, 2, 0, 0, 1, false, 3));
  PutRaw("edge::0-1", EdgeBytes(0, 1));
  PutRaw("edge::1-2", EdgeBytes(1, 2));
  PutRaw("edge::1-3", EdgeBytes(1, 3));
  m.InjectDB(db);
  m.SetVisited(1);
  SB::Camera camera;
  camera.SetUp({0, 1, 0});
  camera.SetDirection({0, 0, -1});
  UserCoordinateFrameTransformation t;
  const glm::vec3 viewer(0.5f, 1.5f, 2.0f);
  // The first unvisited neighbour of 1 is 2, straight up: no turn.
  m.TeleportToNextNode(&t, &camera, viewer);
  EXPECT_EQ(t.GetRotation(), glm::mat4(1.0f));
  const glm::vec3 node(t.GetCorrectedTransform() * glm::vec4(1, 0, 0, 1));
  const glm::vec3 expected = viewer + 0.25f * camera.GetDirection();
  EXPECT_NEAR(glm::length(node - expected), 0.0f, 1e-5f);

  // With 2 visited the open branch is 3, along x: turned onto y.
  m.SetVisited(2);
  m.TeleportToNextNode(&t, &camera, viewer);
  const glm::vec3 along(t.GetRotation() * glm::vec4(1, 0, 0, 0));
  EXPECT_NEAR(glm::length(along - glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
  const glm::vec3 moved(t.GetCorrectedTransform() * glm::vec4(1, 0, 0, 1));
  EXPECT_NEAR(glm::length(moved - expected), 0.0f, 1e-5f);

  // An open branch straight down turns half way round.
  SWCManager down;
  PutRaw("swcVertices::2", VertexBytes(2, 1, -1, 0, 1, false, 3));
  down.InjectDB(db);
  down.SetVisited(1);
  UserCoordinateFrameTransformation u;
  down.TeleportToNextNode(&u, &camera, viewer);
  const glm::vec3 flipped(u.GetRotation() * glm::vec4(0, -1, 0, 0));
  EXPECT_NEAR(glm::length(flipped - glm::vec3(0, 1, 0)), 0.0f, 1e-5f);

  // Nothing left: nothing moves.
  down.SetVisited(2);
  down.SetVisited(3);
  const glm::mat4 before = u.GetTransform();
  down.TeleportToNextNode(&u, &camera, viewer);
  EXPECT_EQ(u.GetTransform(), before);
}

TEST(ProofreadingWalkScale, AChainOfAMillionVerticesBuildsWithoutDeepRecursion) {
  SWCManager m;  // no store: the edits stay in memory
  constexpr int kCount = 1000000;
  int64_t previous = m.InsertPoint({0, 0, 0}, 1.0f, 3);
  const int64_t first = previous;
  for (int i = 1; i < kCount; ++i) {
    const int64_t id = m.InsertPoint({static_cast<float>(i), 0, 0}, 1.0f, 3);
    m.InsertEdge(id, previous);
    previous = id;
  }
  const int64_t spare = m.InsertPoint({-1, 0, 0}, 1.0f, 3);
  m.InsertEdge(spare, first);
  m.DeletePoint(spare);  // the deletion builds the walk again
  EXPECT_EQ(m.GetContractedNodeCount(), 2);
  ASSERT_NE(m.GetContractedNode(previous), nullptr);
  EXPECT_EQ(m.GetContractedNode(previous)->parentNode, first);
  EXPECT_EQ(m.GetContractedNode(previous)->parentVertex, previous - 1);
}

#else

TEST_F(ProofreadingWalk, SwitchedOffThereIsNothingToWalk) {
  Load({{0, 0}, {1, 1}, {2, 2}}, {{1, 0}, {2, 1}});
  EXPECT_EQ(m.GetContractedNodeCount(), 0);
  EXPECT_EQ(m.FindNextNodeToVisit(), -1);
  EXPECT_FALSE(m.UndoLastVisit(std::string("off")));
  m.SetVisited(2);
  EXPECT_TRUE(m.GetVisitHistory().empty());
  m.WriteJSON(std::string("off"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProofreadFile("off")), "{\n   \"visitedNodes\" : null\n}\n");
  EXPECT_TRUE(m.ReadJSON(std::string("off")));
  EXPECT_TRUE(m.GetVisitHistory().empty());
}

#endif

}  // namespace
