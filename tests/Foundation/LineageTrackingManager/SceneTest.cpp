// The lineage manager of a volume project on a GL core: the graph and its
// hash in the session's world state, taking over a received graph or
// series, the handles of the shown frame, the drawing recorded from the
// real geometry renderer with labels from the real text engine, and the
// store gate of the project's own manager.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <glm/gtc/quaternion.hpp>

#include "Core/Core.h"
#include "Foundation/LineageTrackingManager/LineageTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "StateSync/WorldState.h"
#include "crypto/SHA256.h"
#include "platform/SBGL.h"

namespace {

using namespace LineageTest;

// Puts a volume project with its lineage manager on a GL core and gives that manager a LevelDB
// store in a temporary folder. Edits go through the project's manager and show up in its graph, in
// the store and in the session's world state, and the tests read those places back, partly with
// sha256sum and Python scripts as independent readers. Drawing is called directly with a fresh
// GeometryRenderer, whose recorded vertices, lines and billboards are then inspected. Settings and
// the working directory are shared by the whole process, so SetUp and TearDown both put them in
// order.
class LineageScene : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    // The engine finds the built data archive (the fonts) as "../data.sb".
    m_previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    ProjectsTest::GLCoreFixture::SetUp();
    // Without a core there is nothing to build a project on. TearDown still runs then, with
    // m_project null.
    if (!m_core) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showOnionTrails", false);
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    m_project = MakeProject();
    ASSERT_TRUE(Lineage().InjectDB(m_db));
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showOnionTrails", false);
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
    // The project goes first, while the store given to its manager is still open and the GL core
    // still exists. The working directory is restored last.
    m_project.reset();
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
    std::filesystem::current_path(m_previousDir);
  }
  Manager& Lineage() { return *m_project->GetLineageTrackingManager(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }
  // The hash field has 65 bytes, room for 64 hex digits and a terminator. strnlen keeps the read
  // inside the field even if no terminator is there, and a shorter value such as "feed" comes back
  // without its padding.
  std::string WorldHash() {
    const char* text = World().GetRecordData() + StateSync::RecordOffset::MultiTrackingHash;
    return std::string(text, strnlen(text, 65));
  }
  // Error output is merged into the result, so a failing command explains itself in the test
  // message.
  std::string Run(const std::string& command) {
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // Equal digests before and after an action show that it left the store as it was. The store has
  // to be closed while the script reads it and is reopened before returning, so edits can follow
  // at once.
  std::string StoreHash() {
    m_db.Close();
    const std::string hash = Run(Python() + " " + Script("lineage_store.py") + " " +
                                 (m_dir.Path() / "db").string() + " hash");
    // create_if_missing keeps its default of false: a vanished store makes the reopening fail
    // instead of being replaced by an empty one.
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    return hash;
  }

  std::filesystem::path m_previousDir;
  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<VoxelProject> m_project;
};

TEST_F(LineageScene, TheHashIsTheSha256OfTheSharedFormInTheWorldState) {
  Manager& m = Lineage();
  m.InsertPoint({1.0f, 2.0f, 3.0f}, 0, {240, 0, 15}, false);
  m.InsertPoint({2.0f, 2.0f, 3.0f}, 1, {0, 0, 255}, false);
  m.InsertPoint({2.0f, 3.0f, 3.0f}, 1, {0, 0, 255}, false);
  m.InsertEdge(0, 1);
  m.InsertEdge(0, 2);
  const auto path = m_dir.Path() / "shared.bin";
  {
    // The block ends the stream's life, so the bytes are flushed before sha256sum reads the file.
    std::ofstream out(path, std::ios::binary);
    out << Manager::EncodeSharedGraph(m.GetTrackingGraph());
  }
  // sha256sum prints 64 hex digits followed by the file name, hence the cut at 64.
  const std::string sum = Run("sha256sum " + path.string());
  EXPECT_EQ(sum.substr(0, 64), m.GetGraphHash());
  EXPECT_EQ(WorldHash(), m.GetGraphHash());
  // Three points, two links and three tracks. Track 2 vanished when point 1 joined track 1. The
  // second link then made a division and moved point 1 to a new track, numbered 4 because 3 was
  // the largest, with point 0's colour.
  EXPECT_EQ(Run(Python() + " " + Script("lineage_shared.py") + " " + path.string()),
            "1 3 2 3\n"
            "point 0 0 0 1 2 3 0\npoint 1 1 1 2 2 3 0\npoint 2 2 1 2 3 3 0\n"
            "link 0 1\nlink 0 2\n"
            "track 1 1 0 240 0 15 0\ntrack 3 3 2 0 0 255 0\ntrack 4 4 1 240 0 15 0\n");
  Manager::TrackingGraph shared;
  // Encoding the decoded section again must give the same bytes, which compares the two graphs in
  // full.
  ASSERT_TRUE(World().GetSection(34, shared));
  EXPECT_EQ(Manager::EncodeSharedGraph(shared), Manager::EncodeSharedGraph(m.GetTrackingGraph()));
}

TEST_F(LineageScene, AReceivedStateReplacesTheGraphOnlyWhenItsHashDiffers) {
  Manager& m = Lineage();
  m.InsertPoint({1.0f, 0.0f, 0.0f}, 0, {240, 0, 15}, false);
  Access::RebuildHandles(m, 0);
  // Our own publication comes back: nothing changes.
  World().SetIsNewState(true);
  // The hash in the world state equals the manager's own, so the graph and its handles stay as
  // they are.
  m.ReceiveWorldState();
  EXPECT_EQ(m.GetTrackingGraph().points.size(), 1u);
  EXPECT_EQ(m.GetHandlePointIds().size(), 1u);
  EXPECT_TRUE(m.GetObjectScene()->GetNearestObject({1.0f, 0.0f, 0.0f}, 0.01f));

  // A series map wins over the graph record: one track per series.
  Manager::SeriesMap series;
  // Setting one component is enough, as the others start at 0: series 9 ends up as (139, 0, 0).
  // The series keys do not become track ids; series 4 and 9 turn into tracks 1 and 2, with points
  // numbered 0, 1 and 2 across them.
  series[4].m_color[2] = 255;
  series[4].m_framePositions = {{0, {1.0f, 1.0f, 1.0f}}, {1, {2.0f, 1.0f, 1.0f}}};
  series[9].m_color[0] = 139;
  series[9].m_framePositions = {{2, {3.0f, 1.0f, 1.0f}}};
  World().SetSection(25, series);
  std::array<uint8_t, 65> hash{};
  // Any value that differs from the current hash triggers the takeover. It is adopted as received
  // and not recalculated, which is why GetGraphHash returns "feed" below.
  std::memcpy(hash.data(), "feed", 4);
  World().SetRecordValue(StateSync::RecordOffset::MultiTrackingHash, hash);
  World().SetIsNewState(true);
  const std::string before = StoreHash();
  m.ReceiveWorldState();
  EXPECT_EQ(m.GetGraphHash(), "feed");
  ASSERT_EQ(m.GetTrackingGraph().tracks.size(), 2u);
  EXPECT_EQ(m.GetTrackFromPoint(1), 1);
  EXPECT_EQ(m.GetTrackFromPoint(2), 2);
  EXPECT_EQ(m.GetColorFromID(2), glm::ivec3(139, 0, 0));
  EXPECT_EQ(m.GetPositionFromID(1), glm::vec3(2.0f, 1.0f, 1.0f));
  // The handle of the replaced graph's point must go too, or a hand could still pick a point that
  // no longer exists.
  EXPECT_FALSE(m.GetObjectScene()->GetNearestObject({1.0f, 0.0f, 0.0f}, 0.01f));
  // A graph taken over is never stored.
  EXPECT_EQ(StoreHash(), before);

  // Without series the graph record is taken.
  World().SetSection(25, Manager::SeriesMap());
  Manager::TrackingGraph graph;
  // Ids in a graph record are kept as sent, unlike those of series: point 5 stays on track 7.
  graph.points[5] = Manager::MakePoint(5, 3, {1.0f, 2.0f, 3.0f});
  graph.tracks[7] = Manager::MakeTrack(7, 5, {0, 240, 15});
  World().SetSection(34, graph);
  std::memcpy(hash.data(), "beef", 4);
  World().SetRecordValue(StateSync::RecordOffset::MultiTrackingHash, hash);
  World().SetIsNewState(true);
  m.ReceiveWorldState();
  EXPECT_EQ(m.GetTrackFromPoint(5), 7);

  // A record whose count runs past its bytes is reported; the graph stays.
  // (A fresh state: a shorter value written over a longer one leaves the
  // longer one's tail in the section buffer.)
  World().Reset();
  // The pair is laid out as two 32-bit numbers, and the second falls where the shared form has its
  // point count. Three points are announced and no bytes follow.
  World().SetSection(34, std::pair<int32_t, int32_t>(1, 3));
  std::memcpy(hash.data(), "dead", 4);
  World().SetRecordValue(StateSync::RecordOffset::MultiTrackingHash, hash);
  World().SetIsNewState(true);
  {
    VelmoraTest::RecordingSink sink;
    m.ReceiveWorldState();
    EXPECT_TRUE(sink.Contains("IO Error")) << sink.Text();
  }
  // The old graph and the old hash stay together. Taking over "dead" without its graph would make
  // the two disagree.
  EXPECT_EQ(m.GetTrackFromPoint(5), 7);
  EXPECT_EQ(m.GetGraphHash(), "beef");
}

TEST_F(LineageScene, ASharedFormFromPeersIsCheckedBeforeAnythingIsMade) {
  Manager::TrackingGraph graph;
  graph.points[0] = Manager::MakePoint(0, 0, {});
  std::string bytes = Manager::EncodeSharedGraph(graph);
  std::string error;
  Manager::TrackingGraph target;
  target.points[3] = Manager::MakePoint(3, 1, {});
  // Tries each proper prefix, from no bytes to all but the last. A failed decode must leave the
  // target as it was, so point 3 has to survive every attempt.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(Manager::DecodeSharedGraph(std::string_view(bytes).substr(0, cut), target, error));
    EXPECT_EQ(target.points.count(3), 1u);
  }
  EXPECT_NE(error.find("IO Error"), std::string::npos) << error;
  // A point count of 2^31 - 1 with one point's bytes.
  std::string huge = bytes;
  // The positions alone would need more than 25 GB at 12 bytes each, so the count has to be held
  // against the remaining bytes before memory is reserved.
  const int32_t count = 0x7fffffff;
  std::memcpy(huge.data() + 4, &count, 4);
  EXPECT_FALSE(Manager::DecodeSharedGraph(huge, target, error));
  ASSERT_TRUE(Manager::DecodeSharedGraph(bytes, target, error)) << error;
  EXPECT_EQ(target.points.count(0), 1u);
}

TEST_F(LineageScene, HandlesFollowTheShownFrame) {
  Manager& m = Lineage();
  m.InsertPoint({0.0f, 0.0f, 0.0f}, 0, {240, 0, 15}, false);
  m.InsertPoint({0.0f, 1.0f, 0.0f}, 0, {240, 0, 15}, false);
  m.InsertPoint({-1.0f, 0.0f, 0.0f}, 1, {240, 0, 15}, false);
  m.InsertEdge(0, 2);
  auto scene = m.GetObjectScene();
  const glm::vec3 middle(-0.5f, 0.0f, 0.0f);
  m.SetEnabledLinks(true);

  Access::RebuildHandles(m, 0);
  // Link 0-2 ends in frame 1, so frame 0 has both of its points but no link handle.
  EXPECT_EQ(m.GetHandlePointIds(), (std::set<int64_t>{0, 1}));
  EXPECT_FALSE(
      std::dynamic_pointer_cast<InteractiveCuboid>(scene->GetNearestObject(middle, 0.001f)));

  Access::RebuildHandles(m, 1);
  // Point 2 is in frame 1. Point 1 is there as the end of a track that stopped in frame 0, while
  // point 0 is not, because its track goes on to point 2.
  EXPECT_EQ(m.GetHandlePointIds(), (std::set<int64_t>{1, 2}));
  auto link = std::dynamic_pointer_cast<InteractiveCuboid>(scene->GetNearestObject(middle, 0.001f));
  ASSERT_TRUE(link);
  // The cuboid is built along X with the link's length of 1 and no thickness. Its direction comes
  // from the rotation alone.
  EXPECT_EQ(link->m_size, glm::vec3(1.0f, 0.0f, 0.0f));
  // Along -X: the half turn about +Y.
  EXPECT_EQ(link->m_rotation, glm::mat4_cast(glm::quat(-4.371139e-8f, 0.0f, 1.0f, 0.0f)));
  EXPECT_NEAR(glm::vec3(link->m_rotation * glm::vec4(1, 0, 0, 0)).x, -1.0f, 1e-6f);
  // Hovering with hand true fills slot 1 and clears that slot's point.
  m.SetHighlightedPoint(true, 1);
  link->m_onHoverEnter(true);
  EXPECT_EQ(m.GetHighlightedLink(true).parentId, 0);
  EXPECT_EQ(m.GetHighlightedLink(true).childId, 2);
  EXPECT_EQ(m.GetHighlightedPoint(true), -1);
  EXPECT_EQ(m.GetHighlightedLink(false).parentId, -1);
  auto point = scene->GetNearestObject({0.0f, 1.0f, 0.0f}, 0.001f);
  ASSERT_TRUE(point);
  // Starting to drag a point also makes it the point of interest.
  point->m_onDragStart();
  EXPECT_EQ(m.GetPointOfInterest(), 1);

  // Disabled links exist but cannot be picked.
  m.SetEnabledLinks(false);
  // No RebuildHandles call stands in between, so the switch has to take effect by itself.
  EXPECT_FALSE(
      std::dynamic_pointer_cast<InteractiveCuboid>(scene->GetNearestObject(middle, 0.001f)));

  // Along +X: the identity.
  m.InsertPoint({1.0f, 0.0f, 0.0f}, 2, {240, 0, 15}, false);
  // From (-1, 0, 0) to (1, 0, 0), so the middle to search at is the origin. Point 0 lies there too
  // but has no handle in frame 2, as its track continues.
  m.InsertEdge(2, 3);
  m.SetEnabledLinks(true);
  Access::RebuildHandles(m, 2);
  auto plus = std::dynamic_pointer_cast<InteractiveCuboid>(
      scene->GetNearestObject({0.0f, 0.0f, 0.0f}, 0.001f));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->m_rotation, glm::mat4(1.0f));
}

// The vertices the renderer holds with their sizes and colours.
std::vector<std::pair<float, glm::ivec4>> Vertices(const GeometryRenderer& r) {
  std::vector<std::pair<float, glm::ivec4>> out;
  for (const GeometryVertex& v : r.GetVertices())
    out.push_back({v.size, glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3])});
  return out;
}

// Sizes are float products and get a small tolerance, far below the gap between a plain line of
// 0.0012 and a highlighted one of 0.00138. Colours must match exactly.
bool Has(const GeometryRenderer& r, float size, glm::ivec4 colour) {
  for (const auto& [s, c] : Vertices(r))
    if (std::fabs(s - size) < 1e-7f && c == colour) return true;
  return false;
}

TEST_F(LineageScene, TheDrawingShowsTheFrameDimsEndedTracksAndLabelsEachTrackOnce) {
  Manager& m = Lineage();
  const glm::ivec3 red = GetLineageColorValue(0);
  // An ended track (0 -> 1, last point in frame 0 ... ), a current point with
  // two parents.
  m.InsertPoint({0.0f, 0.0f, 0.0f}, 0, red, false);          // 0: ended, dimmed at frame 2
  m.InsertPoint({1.0f, 0.0f, 0.0f}, 1, red, false);          // 1
  m.InsertPoint({1.0f, 1.0f, 0.0f}, 1, {0, 0, 255}, false);  // 2
  m.InsertPoint({2.0f, 0.0f, 0.0f}, 2, red, false);          // 3: merge of 1 and 2
  m.InsertEdge(1, 3);
  m.InsertEdge(2, 3);
  GeometryRenderer renderer;
  Access::DrawFrame(m, &renderer, nullptr, 2, 2.0f);
  // Point 3 is in frame 2 and point 0 is the end of an earlier track. Points 1 and 2 have a child,
  // so they get no handle.
  EXPECT_EQ(m.GetHandlePointIds(), (std::set<int64_t>{0, 3}));
  EXPECT_TRUE(Has(renderer, 0.006f, {240, 0, 15, 255}));
  // The dimmed colour is a fifth of the track's: 240 / 5 = 48 and 15 / 5 = 3.
  EXPECT_TRUE(Has(renderer, 0.006f, {48, 0, 3, 255}));
  // Two segments to the two parents, no trails of the dimmed point.
  EXPECT_EQ(renderer.GetLineIndices().size(), 4u);
  // Lines are thinner than points and partly transparent. The blue comes from the track of point
  // 2, one of the two parents.
  EXPECT_TRUE(Has(renderer, 0.0012f, {0, 0, 255, 100}));

  // Onion trails: every ancestor path, and trails of earlier shown points.
  m.InsertPoint({-1.0f, 0.0f, 0.0f}, 0, red, false);  // 4 -> 2
  m.InsertEdge(4, 2);
  ConfigManager::SetBoolVariable("showOnionTrails", true);
  GeometryRenderer trails;
  Access::DrawFrame(m, &trails, nullptr, 2, 2.0f);
  // Three segments with two indices each: 1-3, 2-3 and, one step further back, 4-2.
  EXPECT_EQ(trails.GetLineIndices().size(), 6u);
  ConfigManager::SetBoolVariable("showOnionTrails", false);

  // A highlighted link with a -1 end is not drawn; a complete one is.
  m.SetHighlightedLink(false, {1, -1});
  GeometryRenderer half;
  Access::DrawFrame(m, &half, nullptr, 2, 2.0f);
  EXPECT_FALSE(Has(half, 0.00138f, {255, 60, 0, 255}));
  m.SetHighlightedLink(true, {1, 3});
  m.SetHighlightedPoint(false, 3);
  GeometryRenderer lit;
  Access::DrawFrame(m, &lit, nullptr, 2, 2.0f);
  // Highlighted objects are drawn 15 percent larger: 0.0012 becomes 0.00138 for the link and 0.006
  // becomes 0.0069 for the point. Each hand has its own slot, so both show in one drawing.
  EXPECT_TRUE(Has(lit, 0.00138f, {255, 60, 0, 255}));
  EXPECT_TRUE(Has(lit, 0.0069f, {255, 60, 0, 255}));

  // Nothing is drawn while points are hidden, yet the handles follow.
  m.SetShowPoints(false);
  GeometryRenderer hidden;
  Access::DrawFrame(m, &hidden, nullptr, 1, 2.0f);
  EXPECT_TRUE(hidden.GetVertices().empty());
  // The handles must move to frame 1 although the renderer received no vertices.
  EXPECT_EQ(Access::HandlesFrame(m), 1);
  m.SetShowPoints(true);

  // Labels: one texture per track number, made by the real text engine.
  ConfigManager::SetBoolVariable("showOnionSeriesNumbers", true);
  // The faces and the text program, as the application has them.
  static bool fontsAdded = false;
  if (!fontsAdded) SB::FileSystem::AddResourcesSearchPath(VELMORA_LINEAGE_TEST_FONTS);
  fontsAdded = true;
  Core::LoadFontStyles();
  // The text engine needs its faces and its program before the first label is made, so this has to
  // come ahead of the drawing below.
  TextEngine::GetInstance().SetShader(
      SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
  LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
  ASSERT_NE(labels, nullptr);
  GeometryRenderer first, second;
  Access::DrawFrame(m, &first, labels, 2, 1.0f);
  Access::DrawFrame(m, &second, labels, 2, 1.0f);
  const size_t shown = m.GetHandlePointIds().size();
  EXPECT_EQ(first.GetBillboards().size(), shown);
  // Two drawings of the same frame still leave one texture per shown track. Without the reuse the
  // count would grow with each drawing.
  EXPECT_EQ(m.GetLabelTextureCount(), shown);
  for (size_t i = 0; i < shown; ++i) {
    ASSERT_NE(first.GetBillboards()[i].texture, nullptr);
    EXPECT_EQ(first.GetBillboards()[i].texture, second.GetBillboards()[i].texture);
    EXPECT_EQ(first.GetBillboards()[i].rect[0], 50);
    EXPECT_EQ(first.GetBillboards()[i].rect[3], 17);
  }
  EXPECT_NE(first.GetBillboards()[0].texture, first.GetBillboards()[1].texture);
  // White text on a black ground: the label's texels.
  for (size_t i = 0; i < shown; ++i) {
    SB::TexturePtr texture = first.GetBillboards()[i].texture;
    // A label is 50 by 35 texels with four bytes each. glGetTexImage writes the whole level, so
    // the buffer must be at least that large.
    std::vector<uint8_t> texels(50 * 35 * 4);
    texture->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    texture->Unbind();
    int bright = 0, dark = 0;
    for (size_t t = 0; t < texels.size(); t += 4) {
      // Grey texels between the two limits, such as smoothed glyph edges, count as neither bright
      // nor dark.
      if (texels[t] > 200 && texels[t + 1] > 200 && texels[t + 2] > 200) ++bright;
      if (texels[t] < 30 && texels[t + 1] < 30 && texels[t + 2] < 30) ++dark;
    }
    EXPECT_GT(bright, 10) << "label " << i;
    // More than 875 of the 1750 texels must be dark, so a label filled with white fails as surely
    // as an empty one fails the check above.
    EXPECT_GT(dark, 50 * 35 / 2) << "label " << i;
  }
}

TEST_F(LineageScene, AnImportThroughTheProjectsManagerWithTheGateShutWritesNothing) {
  Manager& m = Lineage();
  m.InsertPoint({1.0f, 0.0f, 0.0f}, 0, {240, 0, 15}, false);
  const auto path = m_dir.Path() / "in.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n1,5,Red,0,1,1,1,-1\n";
  }
  const std::string before = StoreHash();
  // Set after the digest was taken, so the first point is part of the stored state that must not
  // change.
  ConfigManager::SetBoolVariable("demoMode", true);
  {
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(m.IngestCSV(B(path), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(sink.Contains("demo mode")) << sink.Text();
  }
  // Edits change memory only.
  m.InsertPoint({2.0f, 0.0f, 0.0f}, 1, {240, 0, 15}, false);
  EXPECT_EQ(m.GetTrackingGraph().points.size(), 2u);
  EXPECT_EQ(StoreHash(), before);
  ConfigManager::SetBoolVariable("demoMode", false);
  EXPECT_TRUE(m.IngestCSV(B(path), ProjectIO::CoordinateFrame()));
  // Reading the store back shows that the import replaced its content: point 0 is gone and the
  // file's point 5 is the only one.
  ASSERT_TRUE(m.LoadFromDB());
  EXPECT_EQ(m.GetTrackingGraph().points.size(), 1u);
  EXPECT_EQ(m.GetTrackingGraph().points.count(5), 1u);
}

}  // namespace

namespace {

TEST_F(LineageScene, InASessionOrARecordingTheStoreIsReadButNotWritten) {
  Manager& m = Lineage();
  m.InsertPoint({1.0f, 0.0f, 0.0f}, 0, {240, 0, 15}, false);
  const auto path = m_dir.Path() / "in.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n1,5,Red,0,1,1,1,-1\n";
  }
  const std::string before = StoreHash();
  MultiplayerClient& client = *m_core->GetMultiplayerClient();
  for (const int state : {2, 3}) {
    SCOPED_TRACE(state);
    client.SetState(state);
    // Reading remains allowed in these states. The reload also brings back point 0 for the second
    // pass, since the first one ended by emptying the graph in memory.
    ASSERT_TRUE(m.LoadFromDB());
    EXPECT_EQ(m.GetTrackingGraph().points.size(), 1u);
    // The edits go through insertion, linking, deletion and clearing, so each of these paths is
    // tried against the closed gate.
    const int64_t id = m.InsertPoint({2.0f, 0.0f, 0.0f}, 1, {240, 0, 15}, false);
    m.InsertEdge(0, id);
    m.DeletePoint(0);
    m.DeleteAllTracks();
    EXPECT_FALSE(m.IngestCSV(B(path), ProjectIO::CoordinateFrame()));
    // Back to state 0 before the digest is compared, which also leaves the client in that state
    // for the next pass and for TearDown.
    client.SetState(0);
    EXPECT_EQ(StoreHash(), before);
  }
}

}  // namespace
