// Free-hand drawings over a real LevelDB store (the blob read back with
// plyvel and struct), undo and redo, the session slots, the nodes received
// through world-state section 27, refused input, the per-frame geometry and
// the ribbons drawn by the flat lit brush program under Xvfb.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using Node = DrawingManager::DrawingNode;
using Stroke = DrawingManager::Stroke;
using Drawing = DrawingManager::Drawing;

Node MakeNode(glm::vec3 position, uint16_t strokeId = 1, int32_t action = 1, float width = 0.1f) {
  Node node;
  node.position = position;
  node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
  node.color = glm::vec3(0.0f, 240.0f, 15.0f);
  node.width = width;
  node.strokeId = strokeId;
  node.action = action;
  node.brushMode = 1;
  return node;
}

Stroke MakeStroke(float x, int nodes = 2, uint16_t id = 1) {
  Stroke stroke;
  for (int i = 0; i < nodes; ++i) stroke.push_back(MakeNode({x, 0.1f * i, 0.0f}, id));
  return stroke;
}

// The first node's x of every stroke: which strokes a drawing holds.
std::vector<float> Firsts(const Drawing& drawing) {
  std::vector<float> xs;
  for (const Stroke& s : drawing) xs.push_back(s.front().position.x);
  return xs;
}

class Drawings : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    Client().SetState(MultiplayerClient::Offline);
    Client().SetUserId(-1);
    m_manager = std::make_unique<DrawingManager>(m_core.get());
    m_manager->InjectDB(m_db);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    if (m_core) {
      Client().SetState(MultiplayerClient::Offline);
      Client().SetUserId(-1);
    }
    m_manager.reset();
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }

  std::string ReadStore() {
    m_manager->FlushStore();
    m_db.Close();
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Foundation/DrawingManager/drawing_store.py").string() +
        " " + (m_dir.Path() / "db").string() + " 2>&1");
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // The number of strokes stored, from the blob's first line.
  int StoredStrokes() {
    const std::string text = ReadStore();
    if (text.rfind("absent", 0) == 0) return -1;
    return std::stoi(text.substr(text.find(' ') + 1));
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<DrawingManager> m_manager;
};

TEST_F(Drawings, AFinishedStrokeIsStoredAtOnceAsFiftyByteNodesAlsoInDemoMode) {
  Node a = MakeNode({1.0f, 2.0f, 3.0f}, 7);
  a.normal = {0.0f, 1.0f, 0.0f};
  a.color = {255.0f, 127.0f, 0.0f};
  a.brushMode = 2;
  Node b = MakeNode({1.5f, 2.0f, 3.0f}, 7);
  m_manager->AddStroke({a, b});
  EXPECT_EQ(ReadStore(),
            "108 1\n"
            "stroke 2\n"
            "1 2 3 0 1 0 255 127 0 0.1 7 1 2\n"
            "1.5 2 3 0 0 1 0 240 15 0.1 7 1 1\n");
  ConfigManager::SetBoolVariable("demoMode", true);
  m_manager->AddStroke(MakeStroke(4.0f, 1));
  EXPECT_EQ(StoredStrokes(), 2);
  // A fresh manager reads back what was stored.
  DrawingManager fresh(m_core.get());
  fresh.InjectDB(m_db);
  ASSERT_EQ(fresh.GetUserDrawing(0).size(), 2u);
  EXPECT_EQ(fresh.GetUserDrawing(0)[0][0].normal, glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(fresh.GetUserDrawing(0)[0][0].brushMode, 2);
  EXPECT_EQ(fresh.GetUserDrawing(0)[1][0].position, glm::vec3(4.0f, 0.0f, 0.0f));
}

TEST_F(Drawings, UndoRedoAndClearMoveWholeStrokesAndStoreThem) {
  for (float x : {1.0f, 2.0f, 3.0f}) m_manager->AddStroke(MakeStroke(x));
  m_manager->Undo();
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1, 2}));
  EXPECT_EQ(Firsts(m_manager->GetUndoneStrokes()), (std::vector<float>{3}));
  EXPECT_EQ(StoredStrokes(), 2);
  m_manager->Redo();
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(m_manager->GetUndoneStrokes().empty());
  EXPECT_EQ(StoredStrokes(), 3);
  // A clear is undone whole, in order, and stored.
  m_manager->ClearDrawings(false);
  EXPECT_TRUE(m_manager->GetUserDrawing(0).empty());
  EXPECT_EQ(StoredStrokes(), 0);
  m_manager->Undo();
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(StoredStrokes(), 3);
  // A clear that is not to be stored leaves the store's copy.
  m_manager->ClearDrawings(true);
  EXPECT_EQ(StoredStrokes(), 3);
  // Redo into the emptied slot puts the cleared strokes back, and empties the
  // undo list.
  m_manager->Redo();
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(m_manager->GetUndoneStrokes().empty());
  for (int i = 0; i < 3; ++i) m_manager->DeleteStroke(0);
  EXPECT_EQ(StoredStrokes(), 0);
  // Strokes undone one by one come back in reverse order into an emptied slot.
  for (float x : {5.0f, 6.0f}) m_manager->AddStroke(MakeStroke(x));
  m_manager->Undo();
  m_manager->Undo();
  m_manager->Redo();
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{6, 5}));
  // Deleting: an index out of range changes nothing; one in range is stored.
  m_manager->DeleteStroke(2);
  m_manager->DeleteStroke(-1);
  EXPECT_EQ(m_manager->GetUserDrawing(0).size(), 2u);
  m_manager->DeleteStroke(0);
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{5}));
  EXPECT_EQ(StoredStrokes(), 1);
}

// The store is written on the writer's thread from strokes encoded as they
// entered the drawing: after every kind of change the stored blob must be
// the drawing's own, byte for byte, and a manager going away must leave its
// last change in the store.
TEST_F(Drawings, TheStoredBlobFollowsEveryChangeAndTheLastOneIsWrittenBeforeTheManagerGoes) {
  const auto stored = [&] {
    m_manager->FlushStore();
    std::string bytes;
    EXPECT_TRUE(m_db.ReadExisting("default::drawings", bytes));
    return bytes;
  };
  const auto expectStoredAsDrawn = [&](const char* step) {
    // Compared whole, shown as the strokes' first x (the bytes are binary).
    const std::string bytes = stored();
    EXPECT_TRUE(bytes == DrawingManager::EncodeDrawing(m_manager->GetUserDrawing(0)))
        << step << ": stored strokes at x "
        << ::testing::PrintToString(Firsts(DrawingManager::DecodeDrawing(bytes))) << ", drawn "
        << ::testing::PrintToString(Firsts(m_manager->GetUserDrawing(0)));
  };
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) m_manager->AddStroke(MakeStroke(x, 3));
  expectStoredAsDrawn("four strokes added");
  m_manager->DeleteStroke(1);
  expectStoredAsDrawn("a middle stroke deleted");
  m_manager->Undo();
  expectStoredAsDrawn("the last stroke undone");
  m_manager->Redo();
  expectStoredAsDrawn("and redone");
  m_manager->ClearDrawings(false);
  expectStoredAsDrawn("cleared");
  m_manager->Undo();
  expectStoredAsDrawn("the clear undone");
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1, 3, 4}));
  // A drawing put back whole, then edited: the strokes of the old drawing
  // must not be taken for the new one's, though the counts agree.
  m_manager->SetLocalUserDrawing({MakeStroke(7.0f, 5), MakeStroke(8.0f, 1), MakeStroke(9.0f, 2)});
  m_manager->DeleteStroke(0);
  expectStoredAsDrawn("a drawing put back, then its first stroke deleted");
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{8, 9}));
  // Many changes handed over at once: only the newest drawing matters.
  for (int i = 0; i < 50; ++i) m_manager->AddStroke(MakeStroke(10.0f + i, 2));
  while (m_manager->GetUserDrawing(0).size() > 1) m_manager->DeleteStroke(0);
  expectStoredAsDrawn("fifty added and all but one deleted");
  // The last change is in the store once the manager is gone.
  m_manager->AddStroke(MakeStroke(99.0f, 4));
  const std::string last = DrawingManager::EncodeDrawing(m_manager->GetUserDrawing(0));
  m_manager.reset();
  std::string bytes;
  ASSERT_TRUE(m_db.ReadExisting("default::drawings", bytes));
  EXPECT_TRUE(bytes == last);
  m_manager = std::make_unique<DrawingManager>(m_core.get());
  m_manager->InjectDB(m_db);
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{59, 99}));
}

TEST_F(Drawings, InASessionStrokesGoToTheUsersOwnSlotAndNothingIsStored) {
  m_manager->AddStroke(MakeStroke(1.0f));
  Client().SetUserId(5);
  Client().SetState(MultiplayerClient::Connected);
  m_manager->AddStroke(MakeStroke(2.0f));
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(5)), (std::vector<float>{2}));
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1}));
  m_manager->Undo();
  EXPECT_TRUE(m_manager->GetUserDrawing(5).empty());
  EXPECT_EQ(StoredStrokes(), 1);
  // The stored drawing is the local participant's: it loads into slot 5.
  const size_t sent = Client().GetOutgoingCount() + Client().GetPendingUpdatePacket().GetSize();
  m_manager->InjectDB(m_db);
  EXPECT_EQ(Firsts(m_manager->GetUserDrawing(5)), (std::vector<float>{1}));
  EXPECT_EQ(m_manager->GetLocalUserDrawing().size(), 1u);
  // and the others learn that the slot was cleared first.
  EXPECT_GT(Client().GetOutgoingCount() + Client().GetPendingUpdatePacket().GetSize(), sent);
  // A clear in a session empties only the own slot and stores nothing.
  m_manager->ClearDrawings(false);
  EXPECT_TRUE(m_manager->GetUserDrawing(5).empty());
  EXPECT_EQ(StoredStrokes(), 1);
}

TEST_F(Drawings, HandSettingsWrapAroundThePalette) {
  struct Case {
    int given;
    int expected;
  };
  for (const Case& c : {Case{8, 0}, Case{-1, 7}, Case{3, 3}, Case{100, 0}, Case{7, 7}}) {
    SCOPED_TRACE(c.given);
    m_manager->SelectColorWrapped(c.given, true);
    EXPECT_EQ(m_manager->GetColorIndex(true), c.expected);
    EXPECT_EQ(m_manager->GetColorIndex(false), 0);
  }
  m_manager->SelectColorWrapped(3, false);
  EXPECT_EQ(m_manager->GetColor(false), glm::ivec3(0, 240, 15));
  // The hand's 1 by 1 texture holds its colour.
  SB::TexturePtr texture = m_manager->GetColorTexture(false);
  ASSERT_TRUE(texture);
  uint8_t pixel[4] = {0, 0, 0, 0};
  glBindTexture(GL_TEXTURE_2D, texture->GetName());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 240, 15, 255}));
  EXPECT_EQ(m_manager->GetBrushType(true), 1);
  m_manager->SetColorMenuFlags({true, false});
  EXPECT_EQ(m_manager->GetColorMenuFlags(), std::make_pair(true, false));
}

TEST_F(Drawings, ReceivedNodesAreAppliedOncePerSlot) {
  std::vector<Node> nodes(32);
  const auto receive = [&] {
    World().SetSection(27, nodes);
    m_manager->ReceiveWorldStateDrawings();
  };
  // Slot 3 paints two strokes; a new stroke id starts a new stroke even
  // where the position continues the old one.
  nodes[3] = MakeNode({0.25f, 0.0f, 0.0f}, 1);
  receive();
  nodes[3] = MakeNode({0.3f, 0.0f, 0.0f}, 1);
  receive();
  receive();  // the same node in a second frame: applied once
  nodes[3] = MakeNode({0.35f, 0.0f, 0.0f}, 2);
  receive();
  ASSERT_EQ(m_manager->GetUserDrawing(3).size(), 2u);
  EXPECT_EQ(m_manager->GetUserDrawing(3)[0].size(), 2u);
  EXPECT_EQ(m_manager->GetUserDrawing(3)[1].size(), 1u);
  nodes[3] = MakeNode({0.5f, 0.0f, 0.0f}, 3);
  receive();
  nodes[3] = MakeNode({0.6f, 0.0f, 0.0f}, 3);
  receive();
  ASSERT_EQ(m_manager->GetUserDrawing(3).size(), 3u);
  // Slot 4 paints one stroke; action 0 and a node that is not a place are
  // never applied.
  nodes[4] = MakeNode({9.0f, 0.0f, 0.0f}, 1);
  receive();
  nodes[4] = MakeNode({9.5f, 0.0f, 0.0f}, 1, 0);
  receive();
  nodes[4] = MakeNode({std::nanf(""), 0.0f, 0.0f}, 1);
  receive();
  nodes[4] = MakeNode({9.6f, 0.0f, 0.0f}, 1, 1, std::numeric_limits<float>::infinity());
  receive();
  ASSERT_EQ(m_manager->GetUserDrawing(4).size(), 1u);
  EXPECT_EQ(m_manager->GetUserDrawing(4)[0].size(), 1u);
  // An erase of width 0.5 at the origin takes the strokes with a node nearer
  // than 0.5 (at 0.25, 0.3 and 0.35) and keeps the one whose nearest is 0.5.
  nodes[3] = MakeNode({0.0f, 0.0f, 0.0f}, 65535, 2, 0.5f);
  receive();
  ASSERT_EQ(m_manager->GetUserDrawing(3).size(), 1u);
  EXPECT_EQ(m_manager->GetUserDrawing(3)[0][0].position.x, 0.5f);
  // A clear affects only its slot.
  Node clear;
  clear.action = 3;
  nodes[3] = clear;
  receive();
  EXPECT_TRUE(m_manager->GetUserDrawing(3).empty());
  EXPECT_EQ(m_manager->GetUserDrawing(4).size(), 1u);
  // In a session: the own slot and slots the server does not list are skipped.
  Client().SetUserId(4);
  Client().SetState(MultiplayerClient::Connected);
  Client().SetClientSlots((1u << 4) | (1u << 6));
  nodes[4] = MakeNode({8.0f, 0.0f, 0.0f}, 5);
  nodes[6] = MakeNode({8.0f, 0.0f, 0.0f}, 5);
  nodes[7] = MakeNode({8.0f, 0.0f, 0.0f}, 5);
  receive();
  EXPECT_EQ(m_manager->GetUserDrawing(4).size(), 1u);
  EXPECT_EQ(m_manager->GetUserDrawing(6).size(), 1u);
  EXPECT_TRUE(m_manager->GetUserDrawing(7).empty());
  // A section whose count exceeds its bytes is refused whole.
  World().SetSection(27, int32_t(32));
  m_manager->ReceiveWorldStateDrawings();
  EXPECT_EQ(m_manager->GetUserDrawing(6).size(), 1u);
}

TEST_F(Drawings, DamagedBlobsAreRefusedAndNothingLoadedIsLost) {
  m_manager->AddStroke(MakeStroke(1.0f));
  // An inflated stroke count, then an inflated node count.
  std::string blob = DrawingManager::EncodeDrawing({MakeStroke(2.0f, 3)});
  for (size_t at : {size_t(0), size_t(4)}) {
    SCOPED_TRACE(at);
    std::string bad = blob;
    bad[at] = 100;
    ASSERT_TRUE(m_db.PutValue("default::drawings", bad));
    EXPECT_THROW(m_manager->InjectDB(m_db), std::runtime_error);
    EXPECT_EQ(Firsts(m_manager->GetUserDrawing(0)), (std::vector<float>{1}));
  }
  // Nodes with NaN positions or widths are dropped on load (and strokes
  // left without nodes).
  Stroke stroke = MakeStroke(2.0f, 3);
  stroke[1].position.y = std::nanf("");
  Stroke broken = MakeStroke(3.0f, 1);
  broken[0].width = std::nanf("");
  ASSERT_TRUE(m_db.PutValue("default::drawings", DrawingManager::EncodeDrawing({stroke, broken})));
  m_manager->InjectDB(m_db);
  ASSERT_EQ(m_manager->GetUserDrawing(0).size(), 1u);
  EXPECT_EQ(m_manager->GetUserDrawing(0)[0].size(), 2u);
}

TEST_F(Drawings, UpdateTurnsTheStrokesIntoFrameGeometryOrEmptiesWithoutAProject) {
  m_manager->AddStroke(MakeStroke(1.0f, 3));
  m_manager->AddStroke(MakeStroke(2.0f, 1));
  // No current project: the slots empty in memory only.
  m_manager->Update(0.0f);
  EXPECT_TRUE(m_manager->GetUserDrawing(0).empty());
  EXPECT_EQ(StoredStrokes(), 2);
  EXPECT_EQ(m_manager->GetFrameStrokeCount(), 0u);
  m_manager->InjectDB(m_db);
  auto* project = new VoxelProject(m_core.get(), false);
  project->Init();
  m_core->SetProject(project);
  m_manager->Update(0.0f);
  ASSERT_EQ(m_manager->GetFrameStrokeCount(), 2u);
  const glm::mat4 M = project->GetTransformation()->GetCorrectedTransform();
  const float s = project->GetTransformation()->GetScale();
  const DrawingManager::BrushVertex& v = m_manager->GetFrameVertices(0)[2];
  const glm::vec3 expected(M * glm::vec4(1.0f, 0.2f, 0.0f, 1.0f));
  EXPECT_NEAR(v.position.x, expected.x, 1e-5f);
  EXPECT_NEAR(v.position.y, expected.y, 1e-5f);
  EXPECT_NEAR(v.position.z, expected.z, 1e-5f);
  EXPECT_FLOAT_EQ(v.width, s * 0.1f);
  EXPECT_EQ(std::vector<int>(v.color, v.color + 4), (std::vector<int>{0, 240, 15, 255}));
  EXPECT_EQ(m_manager->GetFrameVertices(1).size(), 1u);
  m_manager->ClearFrameGeometry();
  EXPECT_EQ(m_manager->GetFrameStrokeCount(), 0u);
  m_core->SetProject(nullptr);
}

// ---------------------------------------------------------------- pictures

constexpr int kSize = 256;

SB::Camera FixedCamera() {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(glm::vec3(0.0f, -4.0f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

std::vector<uint8_t> Render(DrawingManager& manager) {
  SB::Camera camera = FixedCamera();
  SB::FBO fbo;
  if (fbo.Init(kSize, kSize, true, false, true, false) != 0) return {};
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  glDepthMask(GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  manager.Draw(&camera);
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  fbo.Unbind();
  return pixels;
}

std::string CompareWithReference(const std::string& name, const std::vector<uint8_t>& pixels) {
  const std::filesystem::path raw = std::filesystem::current_path() / ("drawing-" + name + ".rgba");
  VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  std::string command =
      "/usr/bin/python3 " +
      q(VelmoraTest::SourceDir() / "tests/GeometryRenderer/compare_reference.py") + " " + q(raw) +
      " " + std::to_string(kSize) + " " +
      q(VelmoraTest::SourceDir() / "tests/Foundation/DrawingManager/references" / (name + ".png")) +
      " " + q(std::filesystem::current_path() / ("drawing-" + name + "-difference.png"));
  if (const char* folder = std::getenv("VELMORA_WRITE_DRAWING_REFERENCES"))
    command += " --write " + q(std::filesystem::path(folder) / (name + ".png"));
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  std::filesystem::remove(raw);
  return result.status == 0 ? "" : result.output;
}

int LitPixels(const std::vector<uint8_t>& pixels) {
  int lit = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] > 8 || pixels[i + 1] > 8 || pixels[i + 2] > 8) ++lit;
  return lit;
}

// A wave across the view, facing the camera (brush normal along -y).
void AddWave(DrawingManager& manager, int vertices, const glm::ivec3& rgb, float z = 0.0f) {
  for (int i = 0; i < vertices; ++i) {
    const float x = -1.6f + 3.2f * float(i) / float(vertices - 1);
    manager.AddVertex({x, 0.0f, z + 0.5f * std::sin(2.0f * x)}, 0.25f, rgb, {0.0f, -1.0f, 0.0f});
  }
  manager.CloseStroke();
  manager.PushStrokeBrushMode(1);
}

TEST_F(Drawings, AStrokeInPaletteColourThreeRendersAsReviewed) {
  const GLuint program = [&] {
    AddWave(*m_manager, 10, m_manager->GetPalette()[3]);
    RenderStatistics::Instance().Tick(0.0f);
    const std::vector<uint8_t> pixels = Render(*m_manager);
    RenderStatistics::Instance().Tick(0.016f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(RenderStatistics::Instance().GetDrawCalls(), 1);
    EXPECT_EQ(CompareWithReference("stroke_palette3", pixels), "");
    EXPECT_GT(LitPixels(pixels), 1000);
    return SB::ShaderManager::GetInstance()
        .GetShader("FlatLitBrush.vs", "FlatLitBrush.gs", "FlatLitBrush.fs")
        ->GetProgramID();
  }();
  // "u_lastPoint" of the 10-vertex stroke: its last segment's primitive.
  GLint lastPoint = -1;
  glGetUniformiv(program, glGetUniformLocation(program, "u_lastPoint"), &lastPoint);
  EXPECT_EQ(lastPoint, 6);
}

TEST_F(Drawings, OneDrawCallPerStrokeAndNoneForAStrokeOfOneVertex) {
  AddWave(*m_manager, 12, m_manager->GetPalette()[0], 0.6f);
  AddWave(*m_manager, 30, m_manager->GetPalette()[5], -0.6f);
  m_manager->AddVertex({0.0f, 0.0f, 0.0f}, 0.5f, {255, 255, 255}, {0.0f, -1.0f, 0.0f});
  m_manager->CloseStroke();
  m_manager->PushStrokeBrushMode(1);
  // Closing with nothing open does nothing.
  m_manager->CloseStroke();
  EXPECT_EQ(m_manager->GetFrameStrokeCount(), 3u);
  RenderStatistics::Instance().Tick(0.0f);
  const std::vector<uint8_t> twice = Render(*m_manager);
  // A second view of the same frame draws the same.
  const std::vector<uint8_t> pixels = Render(*m_manager);
  RenderStatistics::Instance().Tick(0.016f);
  EXPECT_EQ(RenderStatistics::Instance().GetDrawCalls(), 4);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(twice, pixels);
  // The lone vertex drew nothing: white appears nowhere.
  int white = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] > 200 && pixels[i + 1] > 200 && pixels[i + 2] > 200) ++white;
  EXPECT_EQ(white, 0);
  // Only a stroke with one vertex: nothing at all.
  m_manager->ClearFrameGeometry();
  m_manager->AddVertex({0.0f, 0.0f, 0.0f}, 0.5f, {255, 255, 255}, {0.0f, -1.0f, 0.0f});
  m_manager->CloseStroke();
  EXPECT_EQ(LitPixels(Render(*m_manager)), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Nothing to draw leaves the state of the passes around it as it was.
  glDisable(GL_BLEND);
  glDepthFunc(GL_LESS);
  SB::Camera camera = FixedCamera();
  m_manager->Draw(&camera);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLint depthFunc = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  EXPECT_EQ(depthFunc, GL_LESS);
}

}  // namespace
