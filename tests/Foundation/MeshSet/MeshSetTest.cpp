// The mesh set without a display: draw order, meshes still loading and
// failed ones, uncommitted new meshes, removal, cut planes in mesh-set
// space, and picking along a ray past a cut plane; face-normal sums against
// numpy.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "support/TestSupport.h"

namespace {

// An axis-aligned cube of 8 vertices and 12 triangles (outward winding),
// with its collision mesh.
std::shared_ptr<SurfaceMesh> Cube(const std::string& name, const glm::vec3& lo,
                                  const glm::vec3& hi) {
  // Corners are numbered by bits: bit 0 of the index picks x, bit 1 picks y and bit 2 picks z, so
  // corner 5 is (hi.x, lo.y, hi.z). The triangle list below relies on that numbering.
  auto mesh = std::make_shared<SurfaceMesh>(name);
  std::vector<float> v;
  for (int i = 0; i < 8; ++i) {
    v.insert(v.end(), {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    // Four signed bytes share one float slot: three for the normal, 127 standing for 1, and a
    // fourth that is not part of it. They go in by memcpy, because a numeric conversion would
    // change the bits.
    const int8_t normal[4] = {0, 0, 127, 0};
    float slot;
    std::memcpy(&slot, normal, 4);
    v.push_back(slot);
  }
  mesh->SetVertexData(std::move(v), 4);
  // Two triangles for each face. The first, 0-2-1, lies in the z = lo plane: its edges (0,1,0) x
  // (1,0,0) give (0,0,-1), which points out of the cube.
  mesh->SetIndices16({0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
  mesh->SetBoundingBox(lo, hi);
  mesh->UpdateGeometryBuffers(false);
  // A cube starts as a committed mesh; a test that wants a new one sets the flag again.
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

// Names in list order, duplicates included, so that one comparison checks both order and content.
std::vector<std::string> Names(const MeshSet& set) {
  std::vector<std::string> names;
  for (const auto& mesh : set.GetMeshes()) names.push_back(mesh->GetName());
  return names;
}

TEST(MeshSetOrder, OpaqueFarToNearThenTranslucentFarToNearNewMeshesLast) {
  struct Item {
    const char* name;
    float opacity;
    glm::vec3 lo, hi;
  };
  // The eye is at the origin; boxes along +x.
  const Item items[] = {
      {"opaque near", 1.0f, {2, 0, 0}, {3, 1, 1}},
      {"glass far", 0.5f, {20, 0, 0}, {21, 1, 1}},
      {"opaque far", 1.0f, {10, 0, 0}, {11, 1, 1}},
      {"glass near", 0.5f, {4, 0, 0}, {5, 1, 1}},
      // Opacity 0 counts as translucent; its box reaches nearest.
      {"invisible", 0.0f, {1, 2, 0}, {30, 3, 1}},
  };
  MeshSet set(nullptr, false);
  for (const Item& item : items) {
    auto mesh = Cube(item.name, item.lo, item.hi);
    mesh->SetOpacity(item.opacity);
    set.AddMesh(mesh);
  }
  // Two new meshes at the end stay there in the order they came.
  for (const char* name : {"new b", "new a"}) {
    // The way a new mesh arrives: its name is pending, the mesh is added, then the name goes with
    // true, which raises the count of uncommitted meshes by one. After both names the count is 2.
    set.AddPendingMeshName(name);
    auto mesh = Cube(name, glm::vec3(100), glm::vec3(101));
    mesh->SetTemporary(true);
    set.AddMesh(mesh);
    set.RemovePendingMeshName(name, true);
  }
  // The second argument is the eye position. From the origin the box of "invisible" is nearest at
  // (1,2,0), about 2.24 away, so it follows "glass near" at distance 4.
  set.Update(nullptr, glm::vec3(0.0f), 0.0f);
  const std::vector<std::string> expected{"opaque far", "opaque near", "glass far", "glass near",
                                          "invisible",  "new b",       "new a"};
  EXPECT_EQ(Names(set), expected);
  // A translucent box that contains the eye is at distance 0: drawn last.
  set.Update(nullptr, glm::vec3(20.5f, 0.5f, 0.5f), 0.0f);
  // Index 4 is the last place before the two new meshes. "invisible" is 1.5 away from this eye in
  // y, so "glass far" at distance 0 comes after it.
  EXPECT_EQ(Names(set)[4], "glass far");
  // One commit takes one mesh off the uncommitted count, not all of them: 2 becomes 1.
  set.CommitTemporaryMesh();
  EXPECT_EQ(set.GetTemporaryMeshCount(), 1u);
}

TEST(MeshSetLoading, PendingAndFailedNamesBoxesAndBounds) {
  MeshSet set(nullptr, false);
  // With nothing in the set the box is inverted, its minimum above its maximum, so a caller can
  // tell it from a real box.
  const MeshSet::Box empty = set.GetBoundingBox();
  EXPECT_EQ(empty.first, glm::vec3(1e12f));
  EXPECT_EQ(empty.second, glm::vec3(-1e24f));
  EXPECT_FALSE(set.HasMeshes());

  struct Key {
    std::string key;
    const char* name;
  };
  // The name is what follows the last colon of the key: "a:b" gives "b", a key without a colon is
  // the name itself, and a colon at the end gives the empty name, which is still listed.
  const Key keys[] = {{"default::meshBoundingBoxes::cell.obj", "cell.obj"},
                      {"exp::meshBoundingBoxes::a:b", "b"},
                      {"plain", "plain"},
                      {"ends with colon:", ""}};
  std::vector<std::pair<std::string, MeshSet::Box>> keyed;
  for (size_t i = 0; i < std::size(keys); ++i) {
    const float f = static_cast<float>(i);
    // The boxes grow with i, from (0,0,0)-(1,1,1) for the first to (3,-3,0)-(4,1,7) for the last,
    // so the bounds below show which box gave which side.
    keyed.push_back({keys[i].key, {glm::vec3(f, -f, 0), glm::vec3(f + 1, 1, 2 * f + 1)}});
  }
  set.AddPendingMeshes(keyed);
  set.AddPendingMeshName("no box");
  // The same name a second time, now reaching to x = -5. It is not merged with the first entry:
  // the name appears twice in the list, and the bounds take in the new box.
  set.AddPendingMesh("cell.obj", {glm::vec3(-5, 0, 0), glm::vec3(0, 1, 1)});
  set.AddFailedMeshName("broken.obj");
  for (const Key& k : keys) EXPECT_TRUE(set.HasPendingMeshBox(k.name)) << k.key;
  EXPECT_FALSE(set.HasPendingMeshBox("no box"));
  const std::vector<std::string> pending{"cell.obj", "b", "plain", "", "no box", "cell.obj"};
  EXPECT_EQ(set.GetPendingMeshNames(), pending);
  EXPECT_EQ(set.GetFailedMeshNames(), std::vector<std::string>{"broken.obj"});
  const MeshSet::Box bounds = set.GetBoundingBox();
  EXPECT_EQ(bounds.first, glm::vec3(-5, -3, 0));
  EXPECT_EQ(bounds.second, glm::vec3(4, 1, 7));
  // Pending names are enough for this to be true; no mesh has been loaded yet.
  EXPECT_TRUE(set.HasMeshes());

  // A name listed twice goes at once; loaded meshes come first in the names.
  set.AddMesh(Cube("loaded", glm::vec3(0), glm::vec3(1)));
  // With false the name goes without counting an uncommitted mesh, which is why the count is still
  // 0 at the end.
  set.RemovePendingMeshName("cell.obj", false);
  const std::vector<std::string> names{"loaded", "b", "plain", "", "no box"};
  EXPECT_EQ(set.GetMeshNames(), names);
  for (const char* name : {"b", "plain", "", "no box"}) set.RemovePendingMeshName(name, false);
  EXPECT_TRUE(set.GetPendingMeshNames().empty());
  EXPECT_EQ(set.GetTemporaryMeshCount(), 0u);
  // Failed names stay for the set's life.
  EXPECT_EQ(set.GetFailedMeshNames(), std::vector<std::string>{"broken.obj"});
}

TEST(MeshSetMeshes, RemovalFindingAndUncommittedMeshes) {
  MeshSet set(nullptr, false);
  // Two meshes may carry the same name. The lookup and the removal below both take the first one
  // in list order.
  for (const char* name : {"a", "b", "a", "c"}) set.AddMesh(Cube(name, glm::vec3(0), glm::vec3(1)));
  // This copy of the pointer keeps the first "a" alive after its removal, so the later comparison
  // cannot be fooled by a reused address.
  auto firstA = set.GetMeshes()[0];
  EXPECT_EQ(set.FindMesh("a"), firstA);
  EXPECT_EQ(set.FindMesh("A"), nullptr);
  // An empty or unknown name removes nothing and does not fail.
  set.RemoveMesh("");
  set.RemoveMesh("missing");
  EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b", "a", "c"}));
  set.RemoveMesh("a");
  EXPECT_EQ(Names(set), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_NE(set.FindMesh("a"), firstA);
  set.GetMeshes()[2]->SetSelected(true);
  EXPECT_EQ(set.GetFirstSelectedMesh()->GetName(), "c");

  // More uncommitted meshes counted than the list holds: all go, count 0.
  for (int i = 0; i < 5; ++i) set.RemovePendingMeshName("x", true);
  set.RemoveTemporaryMeshes();
  EXPECT_TRUE(set.GetMeshes().empty());
  EXPECT_EQ(set.GetTemporaryMeshCount(), 0u);
  // Only the uncommitted tail goes.
  for (const char* name : {"kept", "new"}) set.AddMesh(Cube(name, glm::vec3(0), glm::vec3(1)));
  // Two counted and one committed leave 1, so one mesh goes from the end. The choice rests on that
  // count and not on the mesh's own flag, which Cube set to false.
  set.RemovePendingMeshName("new", true);
  set.RemovePendingMeshName("other", true);
  set.CommitTemporaryMesh();
  set.RemoveTemporaryMeshes();
  EXPECT_EQ(Names(set), std::vector<std::string>{"kept"});
}

TEST(MeshSetCutPlanes, PlanesPassToMeshSetSpaceUnderAnUnevenScale) {
  MeshSet set(nullptr, false);
  // An uneven scale shows whether the plane is converted as a plane. With z scaled by 4, a normal
  // along (0.3, 0.2, 0.9) becomes (0.3, 0.2, 3.6) in mesh-set space; turning it like a point's
  // direction would tilt it the wrong way.
  set.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 4)));
  set.SetBaseMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0, 0)));
  const glm::mat4 toProject = set.GetTransform() * set.GetBaseMatrix();
  const glm::vec3 n = glm::normalize(glm::vec3(0.3f, 0.2f, 0.9f));
  // The plane is given in project space, while the points tested below are in mesh-set space.
  set.SetCutPlane(glm::vec4(n, -1.5f), 3);
  set.SetCutPlaneCount(4);
  // Slots 0 to 2 are zero planes, which every point passes.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
  int cut = 0;
  for (int i = 0; i < 500; ++i) {
    const glm::vec3 q(coordinate(random), coordinate(random), coordinate(random));
    const glm::vec3 p(toProject * glm::vec4(q, 1.0f));
    const float side = glm::dot(n, p) - 1.5f;
    // Points this close to the plane are left out, since rounding alone could put them on either
    // side.
    if (std::abs(side) < 1e-3f) continue;
    EXPECT_EQ(set.PassesCutPlanes(q), side >= 0.0f) << q.x << " " << q.y << " " << q.z;
    cut += side < 0.0f;
  }
  // Makes sure the loop met enough points on the cut side; otherwise a test that lets everything
  // pass would go unnoticed.
  EXPECT_GT(cut, 50);
  // Slots and counts that do not exist are refused and change nothing.
  set.SetCutPlane(glm::vec4(1, 0, 0, 0), 10);
  set.SetCutPlane(glm::vec4(1, 0, 0, 0), -1);
  set.SetCutPlaneCount(11);
  set.SetCutPlaneCount(-1);
  EXPECT_EQ(set.GetCutPlaneCount(), 4);
  EXPECT_EQ(set.GetPlaneDirections().size(), 10u);
}

TEST(MeshSetPicking, TheNearestVisibleHitThatNoPlaneCutsAway) {
  MeshSet set(nullptr, false);
  // Three cubes along +x; the ray comes from x = -10.
  auto front = Cube("front", {0, -1, -1}, {1, 1, 1});
  auto middle = Cube("middle", {3, -1, -1}, {4, 1, 1});
  auto back = Cube("back", {6, -1, -1}, {7, 1, 1});
  // Added back to front, so taking the first hit in the order of adding would give the wrong cube.
  for (const auto& mesh : {back, middle, front}) set.AddMesh(mesh);
  set.Update(nullptr, glm::vec3(0.0f), 0.0f);
  // The ray is off centre so that it does not strike the diagonal edge shared by a face's two
  // triangles. The direction has length 1, so t is a distance: the front face at x = 0 is at t =
  // 10.
  const glm::vec3 origin(-10, 0.1f, 0.2f), direction(1, 0, 0);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::shared_ptr<SurfaceMesh> expected;
    float t;
  };
  // The cases build on each other: each one changes the set as the case before left it, so their
  // order matters.
  const Case cases[] = {
      {"no plane", [] {}, front, 10.0f},
      {"a plane cuts the front cube away",
       [&] {
         // Keeps x - 2 >= 0. The front cube ends at x = 1 and is cut away; the middle one starts
         // at x = 3, which gives t = 13.
         set.SetCutPlane(glm::vec4(1, 0, 0, -2), 0);
         set.SetCutPlaneCount(1);
       },
       middle, 13.0f},
      {"an invisible mesh is skipped", [&] { middle->SetVisible(false); }, back, 16.0f},
      {"opacity 0 is skipped", [&] { back->SetOpacity(0.0f); }, nullptr, FLT_MAX},
      {"without the plane the front cube again",
       [&] {
         set.SetCutPlaneCount(0);
         front->SetOpacity(0.5f);
       },
       front, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto [t, mesh] = set.GetNearestMesh(origin, direction);
    EXPECT_EQ(mesh, c.expected);
    // The tolerance grows with the expected value, so a miss, reported as FLT_MAX with a null
    // mesh, goes through the same check.
    EXPECT_NEAR(t, c.t, 1e-4f * std::max(1.0f, std::abs(c.t)));
  }
  // A moved mesh is picked where it is drawn.
  set.SetCutPlaneCount(0);
  // The front cube now spans y from 4 to 6 and the ray at y = 0.1 passes below it. The back cube
  // still has opacity 0, so the middle one is left.
  front->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)));
  middle->SetVisible(true);
  const auto [t, mesh] = set.GetNearestMesh(origin, direction);
  EXPECT_EQ(mesh, middle);
  EXPECT_NEAR(t, 13.0f, 1e-4f);
}

// Face-normal sums of random triangle soups, 16- and 32-bit indices, against
// numpy's cross products.
TEST(MeshSetNormals, SumsEqualNumpy) {
  // One count on each side of the 16-bit limit, so both index types are run.
  for (const int vertexCount : {200, 70000}) {
    SCOPED_TRACE(vertexCount);
    std::mt19937 random(static_cast<unsigned>(vertexCount));
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::uniform_int_distribution<int> vertex(0, vertexCount - 1);
    const int triangles = 1003;
    std::vector<float> positions(static_cast<size_t>(vertexCount) * 3);
    for (float& p : positions) p = coordinate(random);
    std::vector<int32_t> indices(static_cast<size_t>(triangles) * 3);
    for (int32_t& i : indices) i = vertex(random);
    // Filled with 9 to show that the function clears its output. 1003 triangles touch at most 3009
    // vertices, so with 70000 most entries belong to no triangle and a leftover would stay
    // visible.
    std::vector<float> normals(positions.size(), 9.0f);
    if (vertexCount <= 65535) {
      const std::vector<uint16_t> narrow(indices.begin(), indices.end());
      ComputeVertexNormals(positions.data(), normals.data(), narrow.data(), triangles, vertexCount);
    } else {
      ComputeVertexNormals(positions.data(), normals.data(), indices.data(), triangles,
                           vertexCount);
    }
    VelmoraTest::TempDir tmp;
    {
      // The inner block closes both streams before the script starts; otherwise it might read
      // files that are not yet flushed.
      std::ofstream p(tmp / "p.f32", std::ios::binary);
      p.write(reinterpret_cast<const char*>(positions.data()),
              static_cast<std::streamsize>(positions.size() * 4));
      std::ofstream i(tmp / "i.i32", std::ios::binary);
      i.write(reinterpret_cast<const char*>(indices.data()),
              static_cast<std::streamsize>(indices.size() * 4));
    }
    const auto result = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" +
        (VelmoraTest::SourceDir() / "tests/Foundation/MeshSet/mesh_set_reference.py").string() +
        "' normals '" + tmp.Path().string() + "' 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    std::ifstream in(tmp / "n.f32", std::ios::binary);
    std::vector<float> expected(positions.size());
    in.read(reinterpret_cast<char*>(expected.data()),
            static_cast<std::streamsize>(expected.size() * 4));
    // A missing or short result file leaves the stream failed, so the comparison never runs on
    // values the script did not write.
    ASSERT_TRUE(in);
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_NEAR(normals[k], expected[k], 1e-5f * std::max(1.0f, std::abs(expected[k]))) << k;
  }
}

}  // namespace
