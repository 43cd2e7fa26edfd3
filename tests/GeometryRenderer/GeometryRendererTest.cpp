// The renderer's lists: what each Add call appends, persistent geometry
// across Clear, colours kept as their low 8 bits, and the other names.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "GeometryRenderer/GeometryRenderer.h"

namespace {

using Indices = std::vector<uint32_t>;

// Leaves `count` vertices pending; the caller's next Add call decides what they become. x restarts
// at 0 on each call, so it is not the vertex's index in the pool, and the tests below compare
// indices instead of positions.
void AddVertices(GeometryRenderer& renderer, int count) {
  for (int i = 0; i < count; ++i) renderer.AddVertex({float(i), 0, 0}, 0.1f, glm::ivec3(1, 2, 3));
}

// Pins the byte offsets, so reordering or widening a field fails here first. Three 4-byte floats
// put the size at 12 and the colour at 16; a box's colour starts at 64, the size of a 4 x 4 float
// matrix.
TEST(GeometryRendererLists, VertexAndBoxRecordsHaveTheirGPULayout) {
  EXPECT_EQ(offsetof(GeometryVertex, position), 0u);
  EXPECT_EQ(offsetof(GeometryVertex, size), 12u);
  EXPECT_EQ(offsetof(GeometryVertex, color), 16u);
  EXPECT_EQ(offsetof(GeometryBox, color), 64u);
}

TEST(GeometryRendererLists, ThreeVerticesAsLineStripThenPointsWithNothingPending) {
  GeometryRenderer renderer(0);
  AddVertices(renderer, 3);
  renderer.AddLineStrip();
  // A strip of n vertices becomes n - 1 index pairs, here (0,1) and (1,2). The call also consumes
  // its vertices, which is why the AddPoints that follows finds an empty range.
  EXPECT_EQ(renderer.GetLineIndices(), (Indices{0, 1, 1, 2}));
  renderer.AddPoints();
  EXPECT_TRUE(renderer.GetPointIndices().empty());
  EXPECT_EQ(renderer.GetFirstPendingVertex(), 3);
}

TEST(GeometryRendererLists, EveryAddCallOverPendingVertices) {
  struct Case {
    const char* name;
    // The calls in the table take no arguments, so one member pointer lets a single loop drive
    // them.
    void (GeometryRenderer::*add)();
    // The rows are positional, so these five lists must keep this order: swapping two of them
    // would still compile and silently check the wrong list.
    Indices points, lines, glow, spheres, cylinders;
  };
  // Two vertices already closed as points, so s = 2 and the new ones are 2..5.
  const std::vector<Case> cases = {
      {"AddPoints", &GeometryRenderer::AddPoints, {0, 1, 2, 3, 4, 5}, {}, {}, {}, {}},
      {"AddSpheres", &GeometryRenderer::AddSpheres, {0, 1}, {}, {}, {2, 3, 4, 5}, {}},
      {"AddLineStrip", &GeometryRenderer::AddLineStrip, {0, 1}, {2, 3, 3, 4, 4, 5}, {}, {}, {}},
      {"AddLineStripAlt",
       &GeometryRenderer::AddLineStripAlt,
       {0, 1},
       {2, 3, 3, 4, 4, 5},
       {},
       {},
       {}},
      {"AddGlowCylinderStrip",
       &GeometryRenderer::AddGlowCylinderStrip,
       {0, 1},
       {},
       {2, 3, 3, 4, 4, 5},
       {},
       {}},
      {"AddCylinderStripNoJoints",
       &GeometryRenderer::AddCylinderStripNoJoints,
       {0, 1},
       {},
       {},
       {},
       {2, 3, 3, 4, 4, 5}},
      {"AddCylinderSegments",
       &GeometryRenderer::AddCylinderSegments,
       {0, 1},
       {},
       {},
       {},
       {2, 3, 3, 4, 4, 5}},
      {"AddCylinderStrip",
       &GeometryRenderer::AddCylinderStrip,
       {0, 1},
       {},
       {},
       {2, 3, 4, 5},
       {2, 3, 3, 4, 4, 5}},
      {"AddLineStripWithPoints",
       &GeometryRenderer::AddLineStripWithPoints,
       {0, 1, 2, 3, 4, 5},
       {2, 3, 3, 4, 4, 5},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeometryRenderer renderer(0);
    AddVertices(renderer, 2);
    // Closing two vertices first makes the range under test start at 2. A call that numbered its
    // vertices from 0 instead of from the first pending one would pass on an empty renderer but
    // fails here.
    renderer.AddPoints();
    AddVertices(renderer, 4);
    (renderer.*c.add)();
    EXPECT_EQ(renderer.GetPointIndices(), c.points);
    EXPECT_EQ(renderer.GetLineIndices(), c.lines);
    EXPECT_EQ(renderer.GetGlowCylinderIndices(), c.glow);
    EXPECT_EQ(renderer.GetSphereIndices(), c.spheres);
    // AddCylinderSegments is held to the same chained pairs as the strips, (2,3), (3,4), (4,5),
    // and not to the separate pairs (2,3), (4,5).
    EXPECT_EQ(renderer.GetCylinderIndices(), c.cylinders);
    // 2 + 4 = 6: whichever list a call writes, it must consume the whole pending range, or the
    // next call would take the same vertices again.
    EXPECT_EQ(renderer.GetFirstPendingVertex(), 6);
    EXPECT_EQ(renderer.GetVertices().size(), 6u) << "vertices stay in the pool";

    // One pending vertex makes no segment; nothing pending appends nothing.
    AddVertices(renderer, 1);
    // Only the pair lists are compared across the call with one vertex. Points and spheres may
    // rightly grow by one there, as AddPoints then appends index 6.
    const size_t lines = renderer.GetLineIndices().size();
    const size_t glow = renderer.GetGlowCylinderIndices().size();
    const size_t cylinders = renderer.GetCylinderIndices().size();
    (renderer.*c.add)();
    EXPECT_EQ(renderer.GetLineIndices().size(), lines);
    EXPECT_EQ(renderer.GetGlowCylinderIndices().size(), glow);
    EXPECT_EQ(renderer.GetCylinderIndices().size(), cylinders);
    // Taken after the single vertex has been consumed, so the repeated call below has nothing
    // pending and these sizes must stand still.
    const size_t points = renderer.GetPointIndices().size();
    const size_t spheres = renderer.GetSphereIndices().size();
    (renderer.*c.add)();
    EXPECT_EQ(renderer.GetPointIndices().size(), points);
    EXPECT_EQ(renderer.GetSphereIndices().size(), spheres);
  }
}

// Components are masked, not clamped: 263 becomes 7, -1 becomes 255 and 1000 becomes 232. The
// three-component overloads fill in alpha 255 themselves.
TEST(GeometryRendererLists, ColoursKeepTheirLowEightBitsAndAlphaDefaultsTo255) {
  GeometryRenderer renderer(0);
  renderer.AddVertex({1, 2, 3}, 0.5f, glm::ivec4(256 + 7, -1, 1000, 128));
  renderer.AddVertex({1, 2, 3}, 0.5f, glm::ivec3(10, 20, 30));
  const auto& v = renderer.GetVertices();
  // Copying the four bytes into a vector of int makes a failure print them as numbers instead of
  // characters.
  EXPECT_EQ(std::vector<int>(v[0].color, v[0].color + 4),
            (std::vector<int>{7, 255, 1000 & 255, 128}));
  EXPECT_EQ(std::vector<int>(v[1].color, v[1].color + 4), (std::vector<int>{10, 20, 30, 255}));
  renderer.AddBox(glm::mat4(2.0f), glm::ivec3(300, 1, 2));
  renderer.AddBoxRecord(glm::mat4(1.0f), glm::ivec4(1, 2, 3, 4));
  // Boxes have their own pending range, closed only by AddBoxes. It takes in records from both
  // AddBox and AddBoxRecord, in the order they were added.
  renderer.AddBoxes();
  EXPECT_EQ(renderer.GetBoxIndices(), (Indices{0, 1}));
  EXPECT_EQ(renderer.GetBoxes()[0].color[0], 300 & 255);
  EXPECT_EQ(renderer.GetBoxes()[0].color[3], 255);
  renderer.AddBox(glm::mat4(1.0f), glm::ivec3(0));
  renderer.AddBoxes();
  // The second call finds no box pending, so index 2 must appear once in the list, not twice.
  renderer.AddBoxes();
  EXPECT_EQ(renderer.GetBoxIndices(), (Indices{0, 1, 2}));
}

TEST(GeometryRendererLists, TexturedRecordsCarryTheRectTextureAndVertex) {
  GeometryRenderer renderer(0);
  AddVertices(renderer, 1);
  // Using up vertex 0 shifts the textured vertices by one against their records. Record 1 must
  // then name vertex 2, which tells a vertex index from a record index.
  renderer.AddPoints();
  SB::TexturePtr texture;  // the lists only hold the pointer
  // With one pair given, the rect's last two values are its halves rounded down: 33 / 2 = 16 and
  // 17 / 2 = 8.
  renderer.SetBillboardTexture(texture, glm::ivec2(33, 17));
  AddVertices(renderer, 2);
  renderer.AddTexturedBillboards();
  ASSERT_EQ(renderer.GetBillboards().size(), 2u);
  const TexturedBillboard& b = renderer.GetBillboards()[1];
  EXPECT_EQ(std::vector<int>(b.rect, b.rect + 4), (std::vector<int>{33, 17, 16, 8}));
  EXPECT_EQ(b.vertex, 2);

  // Here the second pair is given and is stored unchanged, so the rect is 4, 5, 1, 2. The setting
  // stays in force for the calls that follow until it is set again.
  renderer.SetBillboardTexture(texture, glm::ivec2(4, 5), glm::ivec2(1, 2));
  // Five groups of three follow, starting at vertex 3: billboards 3 to 5, rounded planes 6 to 8,
  // quads 9 to 11, triangles 12 to 14 and the last triangles 15 to 17. The vertex numbers expected
  // below come from this count.
  AddVertices(renderer, 3);
  renderer.AddTexturedBillboardsAlt();
  AddVertices(renderer, 3);
  renderer.AddRoundedTexturedPlanes();
  AddVertices(renderer, 3);
  renderer.AddTexturedQuads(true);
  AddVertices(renderer, 3);
  renderer.AddTexturedTriangles();
  AddVertices(renderer, 3);
  renderer.AddTexturedTrianglesIgnoreDepth(true);
  ASSERT_EQ(renderer.GetPlanes().size(), 3u);
  EXPECT_EQ(renderer.GetPlanes()[0].vertex, 3);
  EXPECT_EQ(std::vector<int>(renderer.GetPlanes()[0].rect, renderer.GetPlanes()[0].rect + 4),
            (std::vector<int>{4, 5, 1, 2}));
  ASSERT_EQ(renderer.GetRoundedPlanes().size(), 3u);
  EXPECT_EQ(renderer.GetRoundedPlanes()[2].vertex, 8);
  // Quads and both triangle calls share this one list, 3 x 3 = 9 records in call order. Records 0
  // to 2 and 6 to 8 ignore depth because true was passed; AddTexturedTriangles leaves 3 to 5 at 0.
  ASSERT_EQ(renderer.GetAlphaPlanes().size(), 9u);
  EXPECT_EQ(renderer.GetAlphaPlanes()[0].ignoreDepth, 1);
  EXPECT_EQ(renderer.GetAlphaPlanes()[3].ignoreDepth, 0);
  EXPECT_EQ(renderer.GetAlphaPlanes()[8].ignoreDepth, 1);
  EXPECT_EQ(renderer.GetAlphaPlanes()[8].vertex, 17);
}

TEST(GeometryRendererLists, PersistentSpheresSurviveClearTrue) {
  GeometryRenderer renderer(10);
  AddVertices(renderer, 5);
  renderer.AddSpheres();
  // Marks what has been closed so far, five vertices with five sphere indices. Everything added
  // after this line must be gone after Clear(true), including the two later spheres that share a
  // list with the kept ones.
  renderer.MarkPersistent();
  AddVertices(renderer, 3);
  renderer.AddLineStrip();
  AddVertices(renderer, 2);
  renderer.AddSpheres();
  renderer.AddBox(glm::mat4(1.0f), glm::ivec3(1));
  renderer.AddBoxes();
  renderer.Clear(true);
  EXPECT_EQ(renderer.GetVertices().size(), 5u);
  EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 1, 2, 3, 4}));
  EXPECT_TRUE(renderer.GetLineIndices().empty());
  EXPECT_TRUE(renderer.GetCylinderIndices().empty());
  EXPECT_TRUE(renderer.GetBoxes().empty());
  EXPECT_TRUE(renderer.GetBoxIndices().empty());
  AddVertices(renderer, 1);
  renderer.AddPoints();
  EXPECT_EQ(renderer.GetPointIndices(), (Indices{5})) << "the next vertex gets index 5";
}

// The number of vertices kept is the sum of the marked sphere and cylinder indices, not the number
// of vertices added. A strip of n gives n spheres and 2(n - 1) cylinder indices, together 3n - 2,
// so 4 + 6 = 10 here.
TEST(GeometryRendererLists, PersistentCylinderStripKeepsThreeNMinusTwoVertices) {
  GeometryRenderer renderer(10);
  AddVertices(renderer, 4);
  renderer.AddCylinderStrip();  // 4 spheres + 6 cylinder indices
  renderer.MarkPersistent();
  AddVertices(renderer, 2);
  renderer.AddGlowCylinderStrip();
  renderer.Clear(true);
  // Only 4 + 2 = 6 vertices were added, so Clear(true) enlarges the pool to 10. The next vertex
  // then gets index 10, not 6.
  EXPECT_EQ(renderer.GetVertices().size(), 10u);
  EXPECT_EQ(renderer.GetFirstPendingVertex(), 10);
  EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 1, 2, 3}));
  EXPECT_EQ(renderer.GetCylinderIndices(), (Indices{0, 1, 1, 2, 2, 3}));
  EXPECT_TRUE(renderer.GetGlowCylinderIndices().empty());
}

// Clear(false) drops the contents but not the marked sizes. A later Clear(true) therefore builds
// lists of those sizes out of nothing: 3 + 4 = 7 vertices and as many indices as before, all zero.
TEST(GeometryRendererLists, ClearFalseThenClearTrueRecreatesTheKeptSizesWithZeros) {
  GeometryRenderer renderer(0);
  AddVertices(renderer, 3);
  renderer.AddCylinderStrip();  // 3 spheres, 4 cylinder indices
  renderer.MarkPersistent();
  renderer.Clear(false);
  EXPECT_TRUE(renderer.GetVertices().empty());
  EXPECT_TRUE(renderer.GetSphereIndices().empty());
  EXPECT_TRUE(renderer.GetCylinderIndices().empty());
  EXPECT_EQ(renderer.GetFirstPendingVertex(), 0);
  renderer.Clear(true);
  ASSERT_EQ(renderer.GetVertices().size(), 7u);
  for (const GeometryVertex& v : renderer.GetVertices()) {
    EXPECT_EQ(v.position, glm::vec3(0.0f));
    EXPECT_EQ(v.size, 0.0f);
    // Alpha is 0 and not the usual 255 because these entries come from resizing the pool, not from
    // AddVertex.
    EXPECT_EQ(v.color[3], 0);
  }
  EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 0, 0}));
  EXPECT_EQ(renderer.GetCylinderIndices(), (Indices{0, 0, 0, 0}));
  EXPECT_EQ(renderer.GetFirstPendingVertex(), 7);
}

TEST(GeometryRendererLists, ConstructionAndSettings) {
  GeometryRenderer renderer(10);
  // The constructor's argument fixes how many clip planes are stored. How many of them are in use
  // is a separate count that starts at 0.
  EXPECT_EQ(renderer.GetClipPlanes(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
  EXPECT_EQ(renderer.GetClipPlaneCount(), 0);
  EXPECT_EQ(renderer.GetSWCAlpha(), 1.0f);
  EXPECT_EQ(renderer.GetRadiusScale(), 1.0f);
  EXPECT_EQ(renderer.GetProgram(GeometryRenderer::PROGRAM_POINTS), nullptr);
  EXPECT_EQ(renderer.GetMirrorTransform(), glm::mat4(1.0f));
  EXPECT_EQ(renderer.GetCullFront(), 0);
  renderer.SetClipPlanes({glm::vec4(1), glm::vec4(2), glm::vec4(3)}, 2);
  EXPECT_EQ(renderer.GetClipPlaneCount(), 2);
  EXPECT_EQ(renderer.GetClipPlanes()[1], glm::vec4(2));
  EXPECT_EQ(renderer.GetClipPlanes()[2], glm::vec4(0)) << "only count planes are copied";
  // The count is stored as asked, 4, while only the one plane supplied is copied. The slots then
  // hold 7, 2, 0, 0: whatever the vector does not cover keeps its earlier value.
  renderer.SetClipPlanes({glm::vec4(7)}, 4);
  EXPECT_EQ(renderer.GetClipPlaneCount(), 4);
  EXPECT_EQ(renderer.GetClipPlanes()[0], glm::vec4(7));
  EXPECT_EQ(renderer.GetClipPlanes()[1], glm::vec4(2)) << "never read past the caller's vector";
  renderer.SetSWCAlpha(0.5f);
  renderer.SetRadiusScale(2.0f);
  EXPECT_EQ(renderer.GetSWCAlpha(), 0.5f);
  EXPECT_EQ(renderer.GetRadiusScale(), 2.0f);
  // Drawing without programs or camera does nothing.
  renderer.Draw(nullptr);
}

}  // namespace
