// The mesh tools' geometry: plane cuts, joins and partition splits on a cube,
// an icosphere and a tube built here, with areas, boundary loops, cut edges
// and brush balls checked by numpy (mesh_cutting_check.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCutting.h"
#include "support/TestSupport.h"

namespace {

// Every three indices make one triangle, counter-clockwise seen from outside on the closed shapes.
// Vertex i here stays vertex i in the mesh MakeMesh builds, so tests can compare a result with
// these positions by index.
struct Geometry {
  std::vector<glm::vec3> positions;
  std::vector<uint32_t> indices;
};

Geometry Cube() {
  Geometry g;
  // The three low bits of i choose the signs of x, y and z, so i = 5 (binary 101) is the corner
  // (1, -1, 1). The index list below depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    g.positions.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
  }
  // Two outward, counter-clockwise triangles per face.
  g.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return g;
}

// Each pass splits a triangle into four, giving 20 * 4^s triangles and 10 * 4^s + 2 vertices: 642
// vertices for s = 3 and 2562 for s = 4, both within 16-bit indices.
Geometry Icosphere(int subdivisions, float radius) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  Geometry g;
  g.positions = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                 {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  g.indices = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
               4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
               6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
  for (int s = 0; s < subdivisions; ++s) {
    // Maps an edge to the vertex at its middle, afresh for each pass. Two triangles on an edge
    // must get the same vertex; with one each, the sphere would fall apart into separate triangles
    // and have boundary edges everywhere.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
    auto mid = [&](uint32_t a, uint32_t b) {
      // Neighbouring triangles walk their common edge in opposite directions, so the ends are
      // sorted to give (a, b) and (b, a) one key.
      const auto key = std::minmax(a, b);
      const auto found = middle.find(key);
      if (found != middle.end()) return found->second;
      g.positions.push_back((g.positions[a] + g.positions[b]) * 0.5f);
      return middle[key] = static_cast<uint32_t>(g.positions.size() - 1);
    };
    std::vector<uint32_t> next;
    for (size_t i = 0; i < g.indices.size(); i += 3) {
      const uint32_t a = g.indices[i], b = g.indices[i + 1], c = g.indices[i + 2];
      const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      // Three corner triangles and the central one, each listed in the parent's winding so the
      // faces still point outward.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    g.indices = std::move(next);
  }
  // Points move onto the sphere only here, after the last pass. Until then the new vertices lie in
  // the flat faces of the icosahedron, whose corners are about 1.9 from the centre.
  for (glm::vec3& p : g.positions) p = glm::normalize(p) * radius;
  return g;
}

// An open cylinder along z, radius 1, from z = 0 to z = 4.
Geometry Tube(int around, int rings) {
  Geometry g;
  for (int r = 0; r <= rings; ++r) {
    for (int a = 0; a < around; ++a) {
      const float angle = 6.2831853f * static_cast<float>(a) / static_cast<float>(around);
      g.positions.emplace_back(std::cos(angle), std::sin(angle), 4.0f * r / rings);
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int a = 0; a < around; ++a) {
      // The modulo joins the last column to the first: with 32 around, a = 31 has its right
      // neighbour at column 0. The seam has no duplicate vertices, so only the two end rims are
      // boundary.
      const uint32_t p0 = r * around + a, p1 = r * around + (a + 1) % around;
      const uint32_t q0 = p0 + around, q1 = p1 + around;
      // Going round first and then up makes both triangles of the quad face away from the axis.
      g.indices.insert(g.indices.end(), {p0, p1, q1, p0, q1, q0});
    }
  }
  return g;
}

// A mesh of `stride` floats per vertex: the position, `fourth` as the
// fourth word, then the attribute values 10 * i + j for vertex i, slot j.
std::unique_ptr<SurfaceMesh> MakeMesh(const Geometry& g, int stride = 4, uint32_t fourth = 0,
                                      bool wide = false) {
  auto mesh = std::make_unique<SurfaceMesh>("source");
  std::vector<float> vertices;
  for (size_t i = 0; i < g.positions.size(); ++i) {
    vertices.insert(vertices.end(), {g.positions[i].x, g.positions[i].y, g.positions[i].z});
    float word;
    // The bits are copied, not converted, because the fourth word holds packed data that merely
    // travels in a float array. A cast would change it.
    std::memcpy(&word, &fourth, 4);
    vertices.push_back(word);
    // With a stride of 4 this adds nothing. With 6, vertex 2 gets 24 and 25, values from which an
    // interpolated attribute can be worked out by hand.
    for (int j = 4; j < stride; ++j) vertices.push_back(10.0f * i + j);
  }
  mesh->SetVertexData(std::move(vertices), stride);
  if (wide) {
    mesh->SetIndices32(std::vector<int32_t>(g.indices.begin(), g.indices.end()));
  } else {
    // This narrows without a check, so a geometry with more than 65536 vertices has to be made
    // with `wide`.
    mesh->SetIndices16(std::vector<uint16_t>(g.indices.begin(), g.indices.end()));
  }
  return mesh;
}

// Reads the stored coordinates and leaves the mesh's transform out, so comparisons between meshes
// are made in their own space.
glm::vec3 Position(const SurfaceMesh& mesh, uint32_t i) {
  const float* v = mesh.GetVertices() + static_cast<size_t>(i) * mesh.GetArrayStride();
  return {v[0], v[1], v[2]};
}

uint32_t Fourth(const SurfaceMesh& mesh, uint32_t i) {
  uint32_t word;
  std::memcpy(&word, mesh.GetVertices() + static_cast<size_t>(i) * mesh.GetArrayStride() + 3, 4);
  return word;
}

// Widens whichever index buffer the mesh has to one type, so the tests can compare results without
// caring about the width chosen.
std::vector<uint32_t> Indices(const SurfaceMesh& mesh) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < mesh.GetIndexCount(); ++i) {
    out.push_back(mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                      : static_cast<uint32_t>(mesh.GetIndices32()[i]));
  }
  return out;
}

// `t` is the offset of the triangle's first index, not its number, so callers step by 3. The
// result is not normalised: its length is twice the area.
glm::vec3 FaceNormal(const SurfaceMesh& mesh, const std::vector<uint32_t>& idx, size_t t) {
  const glm::vec3 a = Position(mesh, idx[t]), b = Position(mesh, idx[t + 1]),
                  c = Position(mesh, idx[t + 2]);
  return glm::cross(b - a, c - a);
}

// Holds the temporary folder and a file counter, so that several meshes handed to the script
// within one test do not overwrite each other.
class MeshCuttingTest : public ::testing::Test {
 protected:
  // Writes the mesh for the numpy script and returns its first output line.
  std::string Numpy(const std::string& mode, const SurfaceMesh& mesh,
                    const std::vector<float>& values) {
    const std::filesystem::path file = folder / ("mesh" + std::to_string(m_files++) + ".bin");
    std::ofstream out(file, std::ios::binary);
    // The layout the script reads: vertex count and index count as 32-bit integers, then three
    // floats per vertex, then 32-bit indices whatever the mesh's own width. The transform is not
    // written, so areas and distances are in mesh space.
    const int32_t n = mesh.GetVertexCount();
    const std::vector<uint32_t> idx = Indices(mesh);
    const int32_t m = static_cast<int32_t>(idx.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    out.write(reinterpret_cast<const char*>(&m), 4);
    for (int32_t i = 0; i < n; ++i) {
      const glm::vec3 p = Position(mesh, i);
      out.write(reinterpret_cast<const char*>(&p), 12);
    }
    out.write(reinterpret_cast<const char*>(idx.data()), 4 * static_cast<std::streamsize>(m));
    // Closing flushes the buffered data to disk before another process opens the file.
    out.close();
    std::string command =
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Toolchain/mesh_cutting_check.py").string() + " " + mode +
        " " + file.string();
    // std::to_string writes six decimals, which is the precision at which planes and radii reach
    // the script.
    for (float v : values) command += " " + std::to_string(v);
    // Error output is joined to the normal output so that a failing script's message shows up in
    // the test failure. On success the callers parse numbers from the start of this text.
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  VelmoraTest::TempDir folder;

 private:
  int m_files = 0;
};

TEST(MeshCuttingOrderTest, RotatesTheLoneVertexLastKeepingTheWinding) {
  struct Case {
    bool flags[3];
    uint32_t order[3];
    bool lonePositive;
  };
  // These are all six mixed patterns of three flags. A true flag means in front of the plane. With
  // only vertex 0 in front, the order becomes (1, 2, 0): a rotation, never a swap, since a swap
  // would turn the face over.
  const Case cases[] = {
      {{true, true, false}, {0, 1, 2}, false}, {{true, false, false}, {1, 2, 0}, true},
      {{true, false, true}, {2, 0, 1}, false}, {{false, false, true}, {0, 1, 2}, true},
      {{false, true, false}, {2, 0, 1}, true}, {{false, true, true}, {1, 2, 0}, false},
  };
  for (const Case& c : cases) {
    // Starting from 0, 1, 2 makes the result show the permutation itself.
    uint32_t triangle[3] = {0, 1, 2};
    EXPECT_EQ(OrderTriangleForCut(c.flags, triangle), c.lonePositive);
    EXPECT_EQ(std::vector<uint32_t>(triangle, triangle + 3),
              std::vector<uint32_t>(c.order, c.order + 3))
        << c.flags[0] << c.flags[1] << c.flags[2];
  }
}

TEST_F(MeshCuttingTest, AVertexOnThePlaneCountsAsNegative) {
  const MeshCutPlane plane{{0, 0, 0}, {0, 0, 1}};
  // Two vertices on the plane, the third behind it: whole on the negative side.
  {
    Geometry g{{{0, 0, 0}, {1, 0, 0}, {0, 1, -1}}, {0, 1, 2}};
    auto source = MakeMesh(g);
    SurfaceMesh positive("p"), negative("n");
    SplitMeshByPlane(*source, plane, positive, negative);
    // The check asks for less than one triangle rather than an exact zero, so it does not fix how
    // an empty side is represented.
    EXPECT_LT(positive.GetIndexCount(), 3);
    EXPECT_EQ(Indices(negative), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(negative.GetVertexCount(), 3);
  }
  // The same with the third in front: cut.
  {
    Geometry g{{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {0, 1, 2}};
    auto source = MakeMesh(g);
    SurfaceMesh positive("p"), negative("n");
    SplitMeshByPlane(*source, plane, positive, negative);
    EXPECT_EQ(positive.GetIndexCount(), 3);
    // The cut points fall on vertices 0 and 1 themselves, so the two triangles behind have no
    // area, yet they are still produced: the split goes by the signs alone.
    EXPECT_EQ(negative.GetIndexCount(), 6);
  }
}

TEST_F(MeshCuttingTest,
       ALonePositiveVertexGivesOneAndTwoTrianglesSharingCutVerticesWithTheNeighbour) {
  // A strip of two triangles sharing the edge (1, 2); vertex 2 alone in
  // front. The first triangle's lone vertex is 2; the second one has 2 and
  // 3 in front, so its lone vertex is 1.
  Geometry g{{{0, 0, 0}, {2, 0, 0}, {1, 0, 2}, {3, 0, 2}}, {0, 1, 2, 1, 3, 2}};
  auto source = MakeMesh(g, 6, 0x00ABCDEFu);
  const MeshCutPlane plane{{0, 0, 1}, {0, 0, 2}};  // z = 1, normal not unit length
  SurfaceMesh positive("p"), negative("n");
  SplitMeshByPlane(*source, plane, positive, negative);

  // Edges (0,2), (1,2) and (1,3) cross: one cut vertex each, on both sides.
  EXPECT_EQ(positive.GetVertexCount(), 2 + 3);
  EXPECT_EQ(negative.GetVertexCount(), 2 + 3);
  EXPECT_EQ(positive.GetIndexCount(), 3 + 6);
  // The first triangle leaves one piece in front and two behind, the second the reverse, hence 3 +
  // 6 and 6 + 3 indices.
  EXPECT_EQ(negative.GetIndexCount(), 6 + 3);
  // One normal serves for both source triangles, because they lie in the plane y = 0 with the same
  // winding.
  const glm::vec3 sourceNormal =
      glm::cross(g.positions[1] - g.positions[0], g.positions[2] - g.positions[0]);
  for (SurfaceMesh* side : {&positive, &negative}) {
    const std::vector<uint32_t> idx = Indices(*side);
    for (size_t t = 0; t < idx.size(); t += 3) {
      // A strictly positive product rejects pieces that were turned over and also pieces without
      // area.
      EXPECT_GT(glm::dot(FaceNormal(*side, idx, t), sourceNormal), 0.0f) << "triangle " << t;
    }
    // Every cut vertex lies on the plane.
    for (int32_t i = 2; i < side->GetVertexCount(); ++i) {
      // Counting starts at 2 because each side stores its two own source vertices first and the
      // cut vertices after them.
      EXPECT_FLOAT_EQ(Position(*side, i).z, 1.0f);
    }
    EXPECT_EQ(side->GetStride(), 6);
  }
  // The first triangle's lone part on the positive side: (C02, C12, 2).
  const std::vector<uint32_t> pos = Indices(positive);
  EXPECT_EQ(pos[2], 0u);  // vertex 2 is the positive side's first vertex
  const std::vector<uint32_t> neg = Indices(negative);
  // (0, 1, C02) and (C02, 1, C12) on the negative side.
  EXPECT_EQ((std::vector<uint32_t>(neg.begin(), neg.begin() + 6)),
            (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  // The shared edge (1, 2): the second triangle reuses C12 on both sides.
  std::set<uint32_t> positiveCuts, negativeCuts;
  // Each triangle has two cut corners, four in all, but the sets must hold three, which shows that
  // the common edge was cut only once per side.
  for (uint32_t v : pos)
    if (v >= 2) positiveCuts.insert(v);
  for (uint32_t v : neg)
    if (v >= 2) negativeCuts.insert(v);
  EXPECT_EQ(positiveCuts.size(), 3u);
  EXPECT_EQ(negativeCuts.size(), 3u);

  // Cut vertex C02 (first made, edge from 0 to lone 2): the fourth value of
  // vertex 0; attributes 4 and 5 halfway from vertex 0's to vertex 2's.
  EXPECT_EQ(Fourth(negative, 2), 0x00ABCDEFu);
  const float* c02 = negative.GetVertices() + 2 * 6;
  // The plane z = 1 is halfway between z = 0 and z = 2, so slot 4 is the mean of 4 and 24, which
  // is 14.
  EXPECT_FLOAT_EQ(c02[4], 0.5f * (4.0f + 24.0f));
  EXPECT_FLOAT_EQ(c02[5], 0.5f * (5.0f + 25.0f));
  EXPECT_EQ(positive.GetTransform(), source->GetTransform());
}

TEST_F(MeshCuttingTest, CutVertexFourthValueFollowsTheEdgesFirstVertex) {
  Geometry g{{{0, 0, 0}, {2, 0, 0}, {0, 0, 4}}, {0, 1, 2}};
  auto source = MakeMesh(g, 5);
  float* v = source->GetVerticesForWriting();
  const uint32_t fourths[3] = {0x10000001u, 0x20000002u, 0x30000003u};
  // MakeMesh gives all vertices the same fourth word, so distinct ones are written here to show
  // which end of an edge a cut vertex copied.
  for (int i = 0; i < 3; ++i) std::memcpy(&v[i * 5 + 3], &fourths[i], 4);
  SurfaceMesh positive("p"), negative("n");
  SplitMeshByPlane(*source, {{0, 0, 1}, {0, 0, 1}}, positive, negative);
  // Ordered (0, 1, 2) with 2 alone: C0 on edge (0, 2), C1 on edge (1, 2).
  ASSERT_EQ(negative.GetVertexCount(), 4);
  // The word comes from the end that is not the lone vertex and is copied whole; blending packed
  // bits would give nonsense.
  EXPECT_EQ(Fourth(negative, 2), fourths[0]);
  EXPECT_EQ(Fourth(negative, 3), fourths[1]);
  // The cut is a quarter of the way from z = 0 to z = 4. Slot 4 holds 4, 14 and 24 at the three
  // vertices, so the expected values are 9 and 16.5.
  EXPECT_FLOAT_EQ(negative.GetVertices()[2 * 5 + 4], 4.0f + 0.25f * (24.0f - 4.0f));
  EXPECT_FLOAT_EQ(negative.GetVertices()[3 * 5 + 4], 14.0f + 0.25f * (24.0f - 14.0f));
  EXPECT_EQ(Fourth(positive, 0), fourths[2]);
}

TEST_F(MeshCuttingTest, HalvesOfGeneratedMeshesSumToTheSourceAndEndOnThePlane) {
  struct Case {
    const char* name;
    Geometry geometry;
    MeshCutPlane plane;
  };
  const Case cases[] = {
      {"cube", Cube(), {{0.1f, 0.2f, 0.3f}, {0.3f, 1.0f, 0.5f}}},
      {"icosphere", Icosphere(3, 2.0f), {{0.0f, 0.3f, 0.0f}, {0.2f, 1.0f, -0.4f}}},
      {"tube", Tube(32, 10), {{0.0f, 0.0f, 2.1f}, {0.3f, 0.1f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeMesh(c.geometry);
    // The plane is given in the mesh's own space. The shift by 5 must not affect where the cut
    // falls, only be passed on to both halves.
    source->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)));
    SurfaceMesh positive("p"), negative("n");
    SplitMeshByPlane(*source, c.plane, positive, negative);
    ASSERT_GE(positive.GetIndexCount(), 3);
    ASSERT_GE(negative.GetIndexCount(), 3);
    const std::vector<float> plane = {c.plane.point.x,  c.plane.point.y,  c.plane.point.z,
                                      c.plane.normal.x, c.plane.normal.y, c.plane.normal.z};
    const double whole = std::stod(Numpy("area", *source, {}));
    const double halves =
        std::stod(Numpy("area", positive, {})) + std::stod(Numpy("area", negative, {}));
    EXPECT_NEAR(halves, whole, 1e-5 * whole);

    // One cut vertex per crossing edge on each side.
    const int crossings = std::stoi(Numpy("crossings", *source, plane));
    int positiveOwn = 0;
    for (size_t i = 0; i < c.geometry.positions.size(); ++i) {
      // Uses the same strict test as the split. For the cube the plane's offset is 0.38: three
      // corners score 1.8, 1.2 and 0.8 and are in front, while (-1, 1, -1) scores 0.2 and is
      // behind.
      positiveOwn += glm::dot(c.geometry.positions[i] - c.plane.point, c.plane.normal) > 0.0f;
    }
    EXPECT_EQ(positive.GetVertexCount(), positiveOwn + crossings);
    EXPECT_EQ(negative.GetVertexCount(),
              static_cast<int>(c.geometry.positions.size()) - positiveOwn + crossings);

    // The new boundary of a closed mesh lies on the plane; the tube's own
    // rims are boundary too, so only the closed meshes are held to it.
    if (std::string(c.name) != "tube") {
      for (SurfaceMesh* side : {&positive, &negative}) {
        // In a closed mesh a cut triangle crosses two edges and each edge belongs to two
        // triangles, so there are as many cut triangles as crossing edges. Each leaves one new
        // boundary edge on either side.
        std::istringstream in(Numpy("boundary", *side, plane));
        int edges = 0;
        // If the script's output ends before the second number, this start value remains and the
        // distance check fails.
        double distance = 1.0;
        in >> edges >> distance;
        EXPECT_EQ(edges, crossings) << "one boundary edge per cut triangle pair";
        EXPECT_LT(distance, 1e-5);
      }
    }
    // Boxes hold the side's own source vertices.
    const auto [minimum, maximum] = positive.GetBoundingBox();
    for (size_t i = 0; i < c.geometry.positions.size(); ++i) {
      const glm::vec3& p = c.geometry.positions[i];
      if (glm::dot(p - c.plane.point, c.plane.normal) > 0.0f) {
        // This asks only that the box contains the vertices, not that it is tight.
        EXPECT_TRUE(glm::all(glm::lessThanEqual(minimum, p)) &&
                    glm::all(glm::lessThanEqual(p, maximum)));
      }
    }
    EXPECT_EQ(negative.GetTransform(), source->GetTransform());
  }
}

TEST_F(MeshCuttingTest, APlaneMissingTheMeshLeavesOneSideWithoutTriangles) {
  auto source = MakeMesh(Cube());
  SurfaceMesh positive("p"), negative("n");
  SplitMeshByPlane(*source, {{0, 0, 5}, {0, 0, 1}}, positive, negative);
  EXPECT_LT(positive.GetIndexCount(), 3);
  EXPECT_EQ(negative.GetIndexCount(), 36);
  EXPECT_EQ(negative.GetVertexCount(), 8);
}

// Index widths: a result above 65535 vertices takes 32-bit indices.
TEST_F(MeshCuttingTest, IndexWidthFollowsTheResultsVertexCount) {
  struct Case {
    int vertices;
    bool expectWide;
  };
  for (const Case c : {Case{40000, true}, Case{30000, false}}) {
    SCOPED_TRACE(c.vertices);
    Geometry g;
    for (int i = 0; i < c.vertices; ++i) {
      g.positions.emplace_back(static_cast<float>(i % 200), static_cast<float>(i / 200), 0.0f);
    }
    for (int i = 0; i + 2 < c.vertices; i += 3) {
      // Leftover vertices stay unused but still count: 40000 leaves one over, 30000 none.
      g.indices.insert(g.indices.end(), {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)});
    }
    auto a = MakeMesh(g);
    auto b = MakeMesh(g);
    SurfaceMesh merged("m");
    MergeMeshGeometry(merged, *a, *b);
    EXPECT_EQ(merged.GetVertexCount(), 2 * c.vertices);
    EXPECT_EQ(merged.GetIndexCount(), 2 * a->GetIndexCount());
    // Both inputs fit 16-bit indices; only the merged count decides, 80000 being too many and
    // 60000 not.
    EXPECT_EQ(merged.GetIndices32() != nullptr, c.expectWide);
    EXPECT_EQ(merged.GetIndices16() != nullptr, !c.expectWide);
    const std::vector<uint32_t> idx = Indices(merged);
    // Indices of the second part are shifted by the first part's vertex count, unused vertices
    // included.
    EXPECT_EQ(idx[a->GetIndexCount()], static_cast<uint32_t>(c.vertices));
    // For 40000 the last triangle ends at 39998, which becomes 79998 after the shift, or 80000 - 1
    // - 1.
    EXPECT_EQ(idx.back(), static_cast<uint32_t>(2 * c.vertices - 1 - c.vertices % 3));
  }
  // A cut result: 70000 vertices behind the plane keep 32-bit indices, the
  // few in front get 16-bit ones.
  Geometry g;
  // The last three vertices, from 69999 on, form exactly the last triangle, as 69999 is divisible
  // by 3. No triangle straddles the plane, so the split adds no cut vertices.
  for (int i = 0; i < 70002; ++i) {
    g.positions.emplace_back(static_cast<float>(i % 300), static_cast<float>(i / 300),
                             i >= 69999 ? 1.0f : -1.0f);
  }
  for (int i = 0; i + 2 < 70002; i += 3) {
    g.indices.insert(g.indices.end(), {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)});
  }
  // Indices run up to 70001 here, so the source itself needs the 32-bit form.
  auto source = MakeMesh(g, 4, 0, true);
  SurfaceMesh positive("p"), negative("n");
  SplitMeshByPlane(*source, {{0, 0, 0}, {0, 0, 1}}, positive, negative);
  EXPECT_NE(negative.GetIndices32(), nullptr);
  EXPECT_NE(positive.GetIndices16(), nullptr);
  EXPECT_EQ(positive.GetIndexCount(), 3);
}

TEST_F(MeshCuttingTest, AMergeTakesEachSourceThroughItsMatrixAndRecomputesNormals) {
  auto a = MakeMesh(Cube());
  auto b = MakeMesh(Cube());
  // The packed normals of the downloads are stale on purpose.
  b->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
  SurfaceMesh merged("m");
  MergeMeshGeometry(merged, *a, *b);
  ASSERT_EQ(merged.GetVertexCount(), 16);
  // The matrices are already applied to the vertices, so keeping one on the result would move a
  // part twice.
  EXPECT_EQ(merged.GetTransform(), glm::mat4(1.0f));
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(Position(merged, i + 8) - Position(merged, i), glm::vec3(10, 0, 0));
  }
  const auto [minimum, maximum] = merged.GetBoundingBox();
  EXPECT_EQ(minimum, glm::vec3(-1, -1, -1));
  EXPECT_EQ(maximum, glm::vec3(11, 1, 1));
  // Each cube corner's normal points outward from its own cube's centre.
  for (uint32_t i = 0; i < 16; ++i) {
    int8_t packed[4];
    // The normal is read as three signed bytes from the fourth word. The sources hold 0 there, so
    // a word merely copied would give a product of 0 below.
    std::memcpy(packed, merged.GetVertices() + i * 4 + 3, 4);
    const glm::vec3 normal(packed[0], packed[1], packed[2]);
    const glm::vec3 centre(i < 8 ? 0.0f : 10.0f, 0.0f, 0.0f);
    // The corner is about 1.73 from its centre, so a full-length byte normal along it gives around
    // 220. The limit of 100 leaves room for uneven weighting of the faces at a corner.
    EXPECT_GT(glm::dot(normal, Position(merged, i) - centre), 100.0f) << i;
  }
  // Triangles of the second part refer to its own vertices.
  const std::vector<uint32_t> idx = Indices(merged);
  for (size_t i = 36; i < idx.size(); ++i) EXPECT_GE(idx[i], 8u);
  // Merging a mesh with a 32-bit one gives 32-bit indices whatever the size.
  auto wide = MakeMesh(Cube(), 4, 0, true);
  SurfaceMesh mixed("x");
  MergeMeshGeometry(mixed, *a, *wide);
  EXPECT_NE(mixed.GetIndices32(), nullptr);
}

// Packs the erased bit and the partition above a fixed pattern in the low bits. The pattern lets
// tests see that clearing a label leaves the rest of the word alone.
uint32_t Label(int partition, bool erased = false) {
  return (erased ? kErasedVertexBit : 0u) | (static_cast<uint32_t>(partition) << kPartitionShift) |
         0x00123456u;
}

// The split fills meshes supplied by the caller, so each slot needs its own object beforehand.
// Slots that end up without triangles come back null.
std::array<std::shared_ptr<SurfaceMesh>, kPartitionCount> EmptyResults() {
  std::array<std::shared_ptr<SurfaceMesh>, kPartitionCount> results;
  for (int p = 0; p < kPartitionCount; ++p) {
    results[p] = std::make_shared<SurfaceMesh>("part" + std::to_string(p));
  }
  return results;
}

// Replaces the whole fourth word of the first labels.size() vertices, so there must not be more
// labels than vertices.
void SetLabels(SurfaceMesh& mesh, const std::vector<uint32_t>& labels) {
  float* v = mesh.GetVerticesForWriting();
  for (size_t i = 0; i < labels.size(); ++i) {
    std::memcpy(&v[i * mesh.GetArrayStride() + 3], &labels[i], 4);
  }
}

TEST_F(MeshCuttingTest, MixedTrianglesGoToTheirPartitionByTheRule) {
  struct Case {
    int a, b, c;
    int target;
    int copies;  // vertices of other partitions copied into the target
  };
  // Two equal labels win wherever they stand. With three different ones the triangle goes to
  // partition 1, here the first vertex's and also the lowest. The last case needs no copies.
  const Case cases[] = {{1, 2, 2, 2, 1}, {1, 2, 3, 1, 2}, {2, 2, 5, 2, 1}, {4, 4, 4, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + std::to_string(c.b) + std::to_string(c.c));
    Geometry g{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
    auto source = MakeMesh(g, 5);
    source->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    SetLabels(*source, {Label(c.a), Label(c.b), Label(c.c)});
    auto results = EmptyResults();
    SplitMeshByPartition(*source, results);
    for (int p = 0; p < kPartitionCount; ++p) {
      // Owning a vertex is not enough to keep a part: for (1, 2, 2) partition 1 has one vertex but
      // no triangle, and its slot is emptied.
      if (p != c.target) {
        EXPECT_FALSE(results[p]) << p;
        continue;
      }
      ASSERT_TRUE(results[p]);
      const SurfaceMesh& part = *results[p];
      EXPECT_EQ(part.GetIndexCount(), 3);
      const int own = (c.a == p) + (c.b == p) + (c.c == p);
      EXPECT_EQ(part.GetVertexCount(), own + c.copies);
      const std::vector<uint32_t> idx = Indices(part);
      // Positions match unscaled although the source has a scale of 2, because vertices are copied
      // as stored and the transform is carried along. Corner order is kept too.
      for (int v = 0; v < 3; ++v) EXPECT_EQ(Position(part, idx[v]), g.positions[v]);
      for (int32_t i = 0; i < part.GetVertexCount(); ++i) {
        EXPECT_EQ(Fourth(part, i), 0x00123456u) << "labels cleared";
      }
      EXPECT_EQ(part.GetTransform(), source->GetTransform());
      EXPECT_EQ(part.GetStride(), 5);
    }
    // The split also clears the labels in the source, so a caller that still needs them has to
    // keep its own copy.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Fourth(*source, i), 0x00123456u);
  }
  // (1, 2, 2): vertex a is copied into partition 2 after its own vertices.
  Geometry g{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
  auto source = MakeMesh(g);
  SetLabels(*source, {Label(1), Label(2), Label(2)});
  auto results = EmptyResults();
  SplitMeshByPartition(*source, results);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(Indices(*results[2]), (std::vector<uint32_t>{2, 0, 1}));
}

TEST_F(MeshCuttingTest, ErasedVerticesDropTheirTriangles) {
  auto source = MakeMesh(Cube());
  std::vector<uint32_t> labels(8, Label(3));
  // The vertex keeps partition 3 beside the erased bit, which shows that the bit overrides the
  // partition.
  labels[0] = Label(3, true);
  SetLabels(*source, labels);
  auto results = EmptyResults();
  SplitMeshByPartition(*source, results);
  ASSERT_TRUE(results[3]);
  EXPECT_EQ(results[3]->GetVertexCount(), 7);
  // Vertex 0 is used by three of the twelve triangles.
  EXPECT_EQ(results[3]->GetIndexCount(), 9 * 3);
  for (int p = 0; p < kPartitionCount; ++p) {
    if (p != 3) EXPECT_FALSE(results[p]);
  }
  // All erased: nothing left.
  auto all = MakeMesh(Cube());
  SetLabels(*all, std::vector<uint32_t>(8, Label(0, true)));
  auto none = EmptyResults();
  SplitMeshByPartition(*all, none);
  for (const auto& r : none) EXPECT_FALSE(r);
}

TEST_F(MeshCuttingTest, ABrushBallPartitionHoldsExactlyNumpysVerticesWithinTheRadius) {
  const Geometry sphere = Icosphere(4, 1.0f);
  auto source = MakeMesh(sphere, 4, 0, false);
  const glm::vec3 centre(0.0f, 0.0f, 1.0f);
  const float radius = 0.8f;
  // The labels a stroke of that radius writes.
  std::vector<uint32_t> labels;
  for (const glm::vec3& p : sphere.positions) {
    // A vertex exactly at the radius belongs to the ball.
    labels.push_back(glm::distance(p, centre) <= radius ? Label(1) : Label(0));
  }
  SetLabels(*source, labels);
  // The script receives positions only, not the labels, so its choice of vertices is independent
  // of the loop above.
  std::istringstream in(Numpy("ball", *source, {centre.x, centre.y, centre.z, radius}));
  std::set<std::tuple<float, float, float>> expected;
  for (uint32_t i; in >> i;) {
    // The split renumbers vertices, so the sets compare coordinates instead of indices. Exact
    // floats work because they are copied unchanged, and the script returns indices, never rounded
    // coordinates.
    expected.emplace(sphere.positions[i].x, sphere.positions[i].y, sphere.positions[i].z);
  }
  // Guards against an empty or tiny answer from the script, with which the comparison below would
  // prove little.
  ASSERT_GT(expected.size(), 100u);
  auto results = EmptyResults();
  SplitMeshByPartition(*source, results);
  ASSERT_TRUE(results[0] && results[1]);
  // Partition 1's own vertices come first, then copies from partition 0.
  const SurfaceMesh& inside = *results[1];
  std::set<std::tuple<float, float, float>> own;
  for (size_t i = 0; i < expected.size(); ++i) {
    const glm::vec3 p = Position(inside, static_cast<uint32_t>(i));
    own.emplace(p.x, p.y, p.z);
  }
  EXPECT_EQ(own, expected);
  for (int32_t i = static_cast<int32_t>(expected.size()); i < inside.GetVertexCount(); ++i) {
    // Together with the set comparison this shows that no vertex of the ball is stored among the
    // copies.
    EXPECT_GT(glm::distance(Position(inside, i), centre), radius) << "copy from outside";
  }
  // Both parts together still cover the sphere's area.
  const double whole = std::stod(Numpy("area", *source, {}));
  const double parts =
      std::stod(Numpy("area", *results[0], {})) + std::stod(Numpy("area", *results[1], {}));
  // Triangles on the border go whole to one partition and are not cut, so the two areas add up to
  // the sphere's with only rounding error.
  EXPECT_NEAR(parts, whole, 1e-5 * whole);
}

}  // namespace
