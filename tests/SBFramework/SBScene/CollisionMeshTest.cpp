// Collision meshes against brute force over every triangle, against VTK's
// OBB tree, and on the cases that decide parity: rays through the shared
// edges and corners of a closed mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "SBFramework/SBScene/SBCollisionPredicates.h"
#include "support/TestSupport.h"

namespace {

using glm::vec3;

// The sanitizer builds (unoptimised, instrumented) run the brute-force
// comparisons on a tenth of the cases: the same paths, within ctest's time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kWorkDivisor = 10;
#else
// Divides the case counts and the minimum hit counts alike, so the thresholds keep their
// proportion: 10000 rays with over 2000 hits become 1000 rays with over 200. Tests with fixed
// counts don't use it.
constexpr int kWorkDivisor = 1;
#endif

// Flat lists in the form Build takes: three floats a vertex, three indices a triangle. Nothing is
// checked here, which lets the bad-input makers below store broken indices and coordinates.
struct TriangleList {
  std::vector<float> positions;
  std::vector<int32_t> indices;

  // Returns the new vertex's index. It is computed after the insert, so the first vertex gives 3 /
  // 3 - 1 = 0.
  int32_t AddVertex(const vec3& p) {
    positions.insert(positions.end(), {p.x, p.y, p.z});
    return static_cast<int32_t>(positions.size() / 3 - 1);
  }
  void AddTriangle(int32_t a, int32_t b, int32_t c) { indices.insert(indices.end(), {a, b, c}); }
};

// A UV sphere of radius r: `slices` around, `stacks` from pole to pole,
// corners shared; 2 * slices * (stacks - 1) triangles.
TriangleList UVSphere(int slices, int stacks, float r) {
  TriangleList m;
  const float pi = 3.14159265358979f;
  // The vertex order is fixed: north is 0, then the rings from the top down, then south. ring()
  // computes indices from this order, so adding a vertex in between would break it.
  const int32_t north = m.AddVertex({0, 0, r});
  for (int i = 1; i < stacks; ++i) {
    const float phi = pi * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const float theta = 2 * pi * j / slices;
      m.AddVertex({r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta),
                   r * std::cos(phi)});
    }
  }
  const int32_t south = m.AddVertex({0, 0, -r});
  // Valid for i from 1 to stacks - 1. The modulo closes the seam: with 12 slices, ring(2, 12) is 1
  // + 12 + 0 = 13, the same vertex as ring(2, 0). Without it the last slice would point into the
  // next ring.
  auto ring = [slices](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) {
    m.AddTriangle(north, ring(1, j), ring(1, j + 1));
    m.AddTriangle(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    // Each slice gets two cap triangles and two for each of the stacks - 2 bands between rings,
    // which makes 2 * (stacks - 1).
    for (int i = 1; i < stacks - 1; ++i) {
      m.AddTriangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      m.AddTriangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  return m;
}

// The closed cube [0, n]^3 with unit quads on integer corners (shared), each
// quad split along alternating diagonals.
TriangleList GridCube(int n) {
  TriangleList m;
  // Maps a grid point to its vertex, so neighbouring quads and faces share indices. For n = 4 that
  // leaves 5^3 - 3^3 = 98 vertices.
  std::map<std::tuple<int, int, int>, int32_t> corners;
  auto corner = [&](int x, int y, int z) {
    auto key = std::make_tuple(x, y, z);
    auto it = corners.find(key);
    if (it != corners.end()) return it->second;
    const int32_t index = m.AddVertex(vec3(x, y, z));
    corners[key] = index;
    return index;
  };
  for (int axis = 0; axis < 3; ++axis) {
    // Visits just the two faces 0 and n. n must be at least 1, since it is also the step.
    for (int side = 0; side <= n; side += n) {
      for (int u = 0; u < n; ++u) {
        for (int v = 0; v < n; ++v) {
          int32_t q[4];
          // The corners run around the quad, so q[0]-q[2] and q[1]-q[3] are its diagonals. Both
          // sides of an axis wind the same way, so the winding does not tell inside from outside.
          const int uv[4][2] = {{u, v}, {u + 1, v}, {u + 1, v + 1}, {u, v + 1}};
          for (int k = 0; k < 4; ++k) {
            int p[3];
            p[axis] = side;
            p[(axis + 1) % 3] = uv[k][0];
            p[(axis + 2) % 3] = uv[k][1];
            q[k] = corner(p[0], p[1], p[2]);
          }
          // Inside a face, the alternation makes eight triangles meet at a corner with u + v even
          // and four at one with u + v odd. The parity tests send rays through both kinds.
          if ((u + v) % 2 == 0) {
            m.AddTriangle(q[0], q[1], q[2]);
            m.AddTriangle(q[0], q[2], q[3]);
          } else {
            m.AddTriangle(q[0], q[1], q[3]);
            m.AddTriangle(q[1], q[2], q[3]);
          }
        }
      }
    }
  }
  return m;
}

// The triangles a build must keep: all three indices inside the vertex
// list and every coordinate finite. Written here, not taken from the mesh.
std::vector<vec3> KeptCorners(const TriangleList& m) {
  std::vector<vec3> out;
  const size_t vertexCount = m.positions.size() / 3;
  // The t + 2 bound drops an incomplete last triple: with 506 indices the last triangle starts at
  // 501, and the two left over are ignored.
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    bool ok = true;
    vec3 c[3];
    for (int j = 0; j < 3 && ok; ++j) {
      const int32_t i = m.indices[t + j];
      // The range check has to come before the read below, because the bad-input lists hold
      // negative and huge indices. The first bad corner ends the loop.
      ok = i >= 0 && size_t(i) < vertexCount;
      if (ok) c[j] = vec3(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
      ok = ok && std::isfinite(c[j].x) && std::isfinite(c[j].y) && std::isfinite(c[j].z);
    }
    // Kept triangles lie as three corners in a row, so the brute-force loops step by 3 and need no
    // indices.
    if (ok) out.insert(out.end(), c, c + 3);
  }
  return out;
}

// Takes the list by value because Build empties the vectors it is given. The caller's copy stays
// whole for KeptCorners and for aiming rays.
std::unique_ptr<SB::CollisionMesh> BuildMesh(TriangleList m) {
  auto mesh = std::make_unique<SB::CollisionMesh>();
  mesh->Build(m.positions, m.indices);
  return mesh;
}

// Holds the answers of the two ray queries side by side, since they differ in range: the counting
// one stops at 1e16. A distance means something only when its hit flag is set; on a miss BruteRay
// leaves infinity in it and TreeRay leaves 0.
struct RayAnswer {
  bool nearestHit = false;
  float nearest = 0;
  bool countHit = false;
  int count = 0;
  float countNearest = 0;
};

// Every triangle tested, no tree.
RayAnswer BruteRay(const std::vector<vec3>& corners, const vec3& o, const vec3& d) {
  RayAnswer a;
  SB::CollisionRay ray;
  // A direction that Set refuses gives the default answer, a miss in both queries.
  if (!ray.Set(o, d)) return a;
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < corners.size(); i += 3) {
    double t;
    // Crossings behind the origin are dropped, while t = 0, an origin on the surface, counts.
    if (!ray.Cross(corners[i], corners[i + 1], corners[i + 2], t) || t < 0) continue;
    best = std::min(best, t);
    // The limit applies to the count but not to best. A lone crossing at 1e17 gives nearestHit
    // true and countHit false.
    if (t <= 1e16) ++a.count;
  }
  a.nearestHit = std::isfinite(best);
  a.nearest = float(best);
  a.countHit = a.count > 0;
  // best is the smallest t of all, so whenever something was counted it is also the nearest
  // counted crossing.
  a.countNearest = float(best);
  return a;
}

RayAnswer TreeRay(const SB::CollisionMesh& mesh, const vec3& o, const vec3& d) {
  RayAnswer a;
  a.nearestHit = SB::RayCastMeshNearest(mesh, o, d, a.nearest);
  a.countHit = SB::RayCastMesh(mesh, o, d, a.countNearest, a.count);
  return a;
}

bool BruteOutside(const std::vector<vec3>& corners, const vec3& a, const vec3& b) {
  // Sorts the corners on each axis, so a and b may be given in either order.
  const glm::dvec3 lo(glm::min(a, b)), hi(glm::max(a, b));
  const glm::dvec3 centre = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
  for (size_t i = 0; i < corners.size(); i += 3) {
    const vec3 tlo = glm::min(glm::min(corners[i], corners[i + 1]), corners[i + 2]);
    const vec3 thi = glm::max(glm::max(corners[i], corners[i + 1]), corners[i + 2]);
    // Skips triangles whose bounds lie clear of the box. The comparisons are strict, so a triangle
    // that only touches the box's side still reaches the exact test.
    if (glm::any(glm::greaterThan(glm::dvec3(tlo), hi)) ||
        glm::any(glm::lessThan(glm::dvec3(thi), lo))) {
      continue;
    }
    if (SB::TriangleTouchesBox(corners[i], corners[i + 1], corners[i + 2], centre, half)) {
      return false;
    }
  }
  return true;
}

bool BruteSphere(const std::vector<vec3>& corners, const vec3& c, float r) {
  for (size_t i = 0; i < corners.size(); i += 3) {
    // A sphere that just touches counts as a hit. Squaring loses the sign of r, so the callers
    // pass radii of zero or more.
    if (SB::TriangleDistanceSquared(corners[i], corners[i + 1], corners[i + 2], glm::dvec3(c)) <=
        double(r) * r) {
      return true;
    }
  }
  return false;
}

// Clips the triangle against the box's six planes (Sutherland-Hodgman, in
// double): a different road to the same answer as the separating-axis test.
bool ClipTouchesBox(const vec3& a, const vec3& b, const vec3& c, const glm::dvec3& lo,
                    const glm::dvec3& hi) {
  // Starts as the triangle and is cut by one plane after another. Whatever is left after six cuts
  // lies in the box, so a polygon that never becomes empty means contact.
  std::vector<glm::dvec3> poly = {glm::dvec3(a), glm::dvec3(b), glm::dvec3(c)};
  for (int k = 0; k < 3; ++k) {
    for (int side = 0; side < 2; ++side) {
      std::vector<glm::dvec3> next;
      // Points on the plane count as inside, so a bare touch stays a touch, as in the
      // separating-axis test.
      auto inside = [&](const glm::dvec3& p) { return side == 0 ? p[k] >= lo[k] : p[k] <= hi[k]; };
      const double plane = side == 0 ? lo[k] : hi[k];
      for (size_t i = 0; i < poly.size(); ++i) {
        // These references stay valid because new points go into next and not into poly.
        const glm::dvec3& p = poly[i];
        const glm::dvec3& q = poly[(i + 1) % poly.size()];
        if (inside(p)) next.push_back(p);
        if (inside(p) != inside(q)) {
          // The divisor can't be zero, since p and q lie on different sides. With p[k] = 0, q[k] =
          // 4 and the plane at 1, s is 0.25.
          const double s = (plane - p[k]) / (q[k] - p[k]);
          glm::dvec3 x = p + s * (q - p);
          // Puts the point exactly on the plane. In a box with lo equal to hi, a rounded
          // coordinate could fail the opposite plane's test and lose the contact.
          x[k] = plane;
          next.push_back(x);
        }
      }
      poly.swap(next);
      if (poly.empty()) return false;
    }
  }
  return true;
}

vec3 RandomDirection(std::mt19937& rng, float length) {
  // Three independent normal values favour no direction, unlike a point drawn from a cube. Very
  // short draws are repeated, because normalising them would divide by almost zero.
  std::normal_distribution<float> n(0, 1);
  vec3 d;
  do d = vec3(n(rng), n(rng), n(rng));
  while (glm::length(d) < 1e-3f);
  return glm::normalize(d) * length;
}

// Seeded rays about a unit-sized mesh: origins in [-2, 2]^3, directions of
// length 0.5 to 2, a fifth of them aimed at a point of the mesh's region.
std::vector<std::pair<vec3, vec3>> RandomRays(size_t count, uint32_t seed) {
  // The generator is local and seeded, so equal arguments give equal rays in the same run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-2, 2), len(0.5f, 2), near(-0.9f, 0.9f);
  std::vector<std::pair<vec3, vec3>> rays;
  for (size_t i = 0; i < count; ++i) {
    const vec3 o(pos(rng), pos(rng), pos(rng));
    vec3 d = RandomDirection(rng, len(rng));
    if (i % 5 == 0) {
      const vec3 aim(near(rng), near(rng), near(rng));
      // An aim point almost at the origin has no usable direction, so that ray keeps its random
      // one.
      if (glm::length(aim - o) > 1e-3f) d = glm::normalize(aim - o) * len(rng);
    }
    rays.emplace_back(o, d);
  }
  return rays;
}

// The ASSERTs leave only this function. A caller that should stop at the first bad ray has to
// check HasFatalFailure() itself.
void ExpectSameRay(const RayAnswer& tree, const RayAnswer& brute, const std::string& what) {
  ASSERT_EQ(tree.nearestHit, brute.nearestHit) << what;
  ASSERT_EQ(tree.countHit, brute.countHit) << what;
  ASSERT_EQ(tree.count, brute.count) << what;
  if (brute.nearestHit) {
    // The tolerance is 1e-5 up to a distance of 1 and grows in proportion beyond it: 4e-5 at
    // distance 4. Distances are compared on hits alone, as the two sides fill them differently on
    // a miss.
    EXPECT_NEAR(tree.nearest, brute.nearest, 1e-5f * std::max(1.0f, brute.nearest)) << what;
    EXPECT_NEAR(tree.countNearest, brute.countNearest, 1e-5f * std::max(1.0f, brute.nearest))
        << what;
  }
}

std::string RayText(const vec3& o, const vec3& d) {
  char text[160];
  // Nine significant digits are enough to recover a float exactly, so a failing ray can be
  // replayed from the message.
  std::snprintf(text, sizeof text, "ray (%.9g, %.9g, %.9g) + t (%.9g, %.9g, %.9g)", o.x, o.y, o.z,
                d.x, d.y, d.z);
  return text;
}

// ---------------------------------------------------------------------------
// Agreement with brute force.

struct AgreementCase {
  const char* name;
  TriangleList (*make)();
  float scale;  // the mesh spans about [-scale, scale]^3
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// struct's raw bytes.
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

// 2 * 100 * 99 = 19800 triangles. The agreement test compares against this function's address to
// know that it has the sphere.
TriangleList Sphere20k() { return UVSphere(100, 100, 1.0f); }
TriangleList CentredCube() {
  TriangleList m = GridCube(4);
  // Maps 0 to 4 onto -1 to 1. The results are multiples of 0.5, exact in float, so the faces stay
  // perfectly flat.
  for (float& p : m.positions) p = p / 2.0f - 1.0f;
  return m;
}

class CollisionAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(CollisionAgreement, RaysAndBoxesMatchBruteForce) {
  const TriangleList source = GetParam().make();
  const std::vector<vec3> corners = KeptCorners(source);
  auto mesh = BuildMesh(source);
  // If the two sides kept different triangles, every later comparison would be meaningless, so
  // this ends the test.
  ASSERT_EQ(mesh->GetTriangleCount() * 3, corners.size());
  for (const auto& node : mesh->GetNodes()) ASSERT_LE(node.count, 4u);

  const auto rays = RandomRays(10000 / kWorkDivisor, 1234);
  int hits = 0, insideOdd = 0;
  for (const auto& [o, d] : rays) {
    const RayAnswer brute = BruteRay(corners, o, d);
    const RayAnswer tree = TreeRay(*mesh, o, d);
    ExpectSameRay(tree, brute, RayText(o, d));
    if (::testing::Test::HasFatalFailure()) return;
    hits += brute.nearestHit;
    // Geometry alone tells the parity for points well inside or outside.
    const float r = glm::length(o);
    // The flat facets lie slightly inside the unit sphere, by about 1 - cos(pi / 100) = 0.0005
    // between slices. The band from 0.99 to 1.01 is left out because the radius alone can't tell
    // the side there.
    if (GetParam().make == Sphere20k && (r < 0.99f || r > 1.01f)) {
      EXPECT_EQ(tree.count % 2, r < 0.99f ? 1 : 0) << RayText(o, d);
      // Counts origins inside the sphere. The ball fills about 4.06 of the cube's 64 units of
      // volume, so some 635 of 10000 rays are expected, well above the 100 asked for below.
      insideOdd += r < 0.99f;
    }
  }
  EXPECT_GT(hits, 2000 / kWorkDivisor) << "the rays must exercise hits as well as misses";
  if (GetParam().make == Sphere20k) {
    EXPECT_GT(insideOdd, 100 / kWorkDivisor);
  }

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(-1.5f, 1.5f), half(0, 0.3f);
  int touching = 0;
  for (int i = 0; i < 10000 / kWorkDivisor; ++i) {
    const vec3 c(pos(rng), pos(rng), pos(rng));
    const vec3 h(half(rng), half(rng), half(rng));
    // Corners in either order.
    const vec3 a = i % 2 ? c - h : c + h, b = i % 2 ? c + h : c - h;
    const bool brute = BruteOutside(corners, a, b);
    ASSERT_EQ(mesh->IsOutsideBox(a, b), brute) << "box " << i;
    touching += !brute;
  }
  // Bounds on both sides make sure that neither answer dominates: a query stuck on true or false
  // could not agree with brute force here.
  EXPECT_GT(touching, 1000 / kWorkDivisor);
  EXPECT_LT(touching, 9000 / kWorkDivisor);

  std::uniform_real_distribution<float> radius(0, 0.5f);
  for (int i = 0; i < 2000 / kWorkDivisor; ++i) {
    const vec3 c(pos(rng), pos(rng), pos(rng));
    const float r = radius(rng);
    ASSERT_EQ(SB::MeshCollider::IntersectsSphere(*mesh, c, r), BruteSphere(corners, c, r))
        << "sphere " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, CollisionAgreement,
                         ::testing::Values(AgreementCase{"UVSphere20k", Sphere20k, 1},
                                           AgreementCase{"ClosedCube", CentredCube, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// BruteOutside relies on TriangleTouchesBox, the predicate checked here, so this comparison is
// what supports its use as a reference. Each box meets all 2 * 40 * 39 = 3120 triangles.
TEST(CollisionPredicates, SeparatingAxisAgreesWithClippingOnRandomBoxes) {
  const std::vector<vec3> corners = KeptCorners(UVSphere(40, 40, 1.0f));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-1.2f, 1.2f), half(0, 0.2f);
  int touching = 0;
  for (int i = 0; i < 1000 / kWorkDivisor; ++i) {
    const glm::dvec3 c(pos(rng), pos(rng), pos(rng));
    const glm::dvec3 h(half(rng), half(rng), half(rng));
    for (size_t t = 0; t < corners.size(); t += 3) {
      const bool sat = SB::TriangleTouchesBox(corners[t], corners[t + 1], corners[t + 2], c, h);
      const bool clip = ClipTouchesBox(corners[t], corners[t + 1], corners[t + 2], c - h, c + h);
      ASSERT_EQ(sat, clip) << "box " << i << " triangle " << t / 3;
      touching += sat;
    }
  }
  EXPECT_GT(touching, 100 / kWorkDivisor);
}

// ---------------------------------------------------------------------------
// Agreement with VTK's OBB tree, a different implementation.

void WriteVTKInput(const std::filesystem::path& path, const TriangleList& m,
                   const std::vector<std::pair<vec3, vec3>>& rays) {
  // The script has to read this exact layout: three uint32 counts, the vertex floats, the int32
  // indices, then six floats a ray, all unpadded and in the machine's byte order.
  std::ofstream out(path, std::ios::binary);
  const uint32_t header[3] = {uint32_t(m.positions.size() / 3), uint32_t(m.indices.size() / 3),
                              uint32_t(rays.size())};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(m.positions.data()), m.positions.size() * 4);
  out.write(reinterpret_cast<const char*>(m.indices.data()), m.indices.size() * 4);
  for (const auto& [o, d] : rays) {
    const float r[6] = {o.x, o.y, o.z, d.x, d.y, d.z};
    out.write(reinterpret_cast<const char*>(r), sizeof r);
  }
}

TEST(CollisionVTK, HitPointsAndCrossingCountsMatchVTKOBBTree) {
  const TriangleList source = Sphere20k();
  auto mesh = BuildMesh(source);
  std::vector<std::pair<vec3, vec3>> rays = RandomRays(10000, 1234);
  // Rays are drawn one after another, so these are the first 1000 of the rays the agreement test
  // uses with the same seed.
  rays.resize(1000);
  VelmoraTest::TempDir dir;
  WriteVTKInput(dir / "rays.bin", source, rays);
  // Directions are at least 0.5 long and the mesh lies within 2 * sqrt(3) of
  // every origin: 20 directions reach past it.
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/SBFramework/SBScene/collision_vtk_reference.py").string();
  // 2>&1 puts the script's error text into result.output, which the check below prints. The quotes
  // let the paths contain spaces.
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" + (dir / "rays.bin").string() +
                              "' '" + (dir / "answers.txt").string() + "' 20 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream answers(dir / "answers.txt");
  int hits = 0, multiple = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    int vtkCount = -1;
    double vtkNearest = 0;
    // The answers carry no ray number and are matched by order alone. A file that ends early fails
    // here.
    ASSERT_TRUE(answers >> vtkCount >> vtkNearest) << "answer " << i;
    const auto& [o, d] = rays[i];
    float distance = 0;
    int count = 0;
    const bool hit = SB::RayCastMesh(*mesh, o, d, distance, count);
    ASSERT_EQ(count, vtkCount) << RayText(o, d);
    ASSERT_EQ(hit, vtkCount > 0) << RayText(o, d);
    if (hit) {
      // The same hit point: origin + t * direction.
      const glm::dvec3 ours = glm::dvec3(o) + double(distance) * glm::dvec3(d);
      const glm::dvec3 theirs = glm::dvec3(o) + vtkNearest * glm::dvec3(d);
      EXPECT_LT(glm::length(ours - theirs), 1e-5) << RayText(o, d);
      float nearest = 0;
      ASSERT_TRUE(SB::RayCastMeshNearest(*mesh, o, d, nearest));
      EXPECT_NEAR(nearest, vtkNearest, 1e-5 * std::max(1.0, vtkNearest)) << RayText(o, d);
      ++hits;
      multiple += count > 1;
    }
  }
  // Without these minimums, the test could pass on rays that mostly miss and would say little
  // about counting.
  EXPECT_GT(hits, 200);
  EXPECT_GT(multiple, 100);
}

// ---------------------------------------------------------------------------
// Parity on a closed mesh through shared edges and corners.

// Voxel centres on the mesh's own grid, rays along the six axis directions:
// every ray runs along grid lines, so it meets the faces exactly at their
// shared corners, and along the faces' edges when it grazes them.
TEST(CollisionParity, AxisRaysFromGridPointsThroughCornersAndEdges) {
  const int n = 4;
  auto mesh = BuildMesh(GridCube(n));
  int inside = 0, outside = 0;
  // One step beyond the cube on each side gives 7^3 = 343 points: 27 inside, 98 on the surface,
  // which are skipped, and 218 outside.
  for (int x = -1; x <= n + 1; ++x) {
    for (int y = -1; y <= n + 1; ++y) {
      for (int z = -1; z <= n + 1; ++z) {
        const bool in = x > 0 && x < n && y > 0 && y < n && z > 0 && z < n;
        const bool out = x < 0 || x > n || y < 0 || y > n || z < 0 || z > n;
        if (!in && !out) continue;  // on the surface: neither side
        for (int axis = 0; axis < 3; ++axis) {
          for (float sign : {1.0f, -1.0f}) {
            vec3 d(0);
            d[axis] = sign;
            const vec3 o(x, y, z);
            float distance;
            // No query returns -1, so a call that left count unwritten would fail both checks
            // below.
            int count = -1;
            SB::RayCastMesh(*mesh, o, d, distance, count);
            if (in) {
              // The ray leaves through a corner where four or eight triangles meet. Counting each
              // of them would give 4 or 8; the shared corner must count once.
              ASSERT_EQ(count, 1) << RayText(o, d);
              ++inside;
            } else {
              // 0 is a miss and 2 is in and out. A ray that slides along a face or an edge may
              // give either, but an odd count would put an outside point inside.
              ASSERT_TRUE(count == 0 || count == 2) << count << " " << RayText(o, d);
              ++outside;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(inside, 27 * 6);
  // 218 points times six directions is 1308 rays.
  EXPECT_GT(outside, 1000);
}

// Rays from inside and outside aimed at every surface corner, at every edge's
// midpoint and along +X (the tools' inside test), from many origins.
TEST(CollisionParity, RaysAimedAtCornersAndEdgesOfTheClosedCube) {
  const int n = 4;
  const TriangleList cube = GridCube(n);
  auto mesh = BuildMesh(cube);
  std::vector<vec3> targets;
  // The corners go in first and in vertex order, so targets[a] is vertex a when the midpoints are
  // computed below. The midpoints are appended behind them: 98 corners and 192 * 3 = 576
  // midpoints, with shared edges listed twice.
  for (size_t i = 0; i < cube.positions.size(); i += 3) {
    targets.emplace_back(cube.positions[i], cube.positions[i + 1], cube.positions[i + 2]);
  }
  for (size_t t = 0; t < cube.indices.size(); t += 3) {
    for (int j = 0; j < 3; ++j) {
      const int32_t a = cube.indices[t + j], b = cube.indices[t + (j + 1) % 3];
      targets.push_back(0.5f * (targets[a] + targets[b]));
    }
  }
  std::mt19937 rng(5);
  // Origins on the half grid (exact aims for axis-parallel cases) and random.
  std::uniform_int_distribution<int> halfStep(1, 2 * n - 1);
  std::uniform_real_distribution<float> interior(0.05f, n - 0.05f), far(-3.0f * n, 4.0f * n);
  int checked = 0;
  // Rounds 0 to 2 start on the half grid, from 0.5 to 3.5 on each axis, and rounds 3 to 5 anywhere
  // in the interior.
  for (int round = 0; round < 6; ++round) {
    vec3 in = round < 3 ? vec3(halfStep(rng), halfStep(rng), halfStep(rng)) * 0.5f
                        : vec3(interior(rng), interior(rng), interior(rng));
    vec3 out;
    // Draws again while the point lies in the cube grown by 0.5 on every side, so out is clearly
    // outside.
    do out = vec3(far(rng), far(rng), far(rng));
    while (glm::all(glm::greaterThan(out, vec3(-0.5f))) &&
           glm::all(glm::lessThan(out, vec3(n + 0.5f))));
    if (round == 0) out = vec3(-2, 2, 2);  // level with a row of corners
    for (const vec3& target : targets) {
      float distance;
      int count = -1;
      if (target != in) {
        SB::RayCastMesh(*mesh, in, target - in, distance, count);
        // The cube is convex, so a ray from inside leaves it once, even when it leaves through an
        // edge or corner that several triangles share.
        ASSERT_EQ(count, 1) << RayText(in, target - in);
        float nearest;
        ASSERT_TRUE(SB::RayCastMeshNearest(*mesh, in, target - in, nearest));
      }
      SB::RayCastMesh(*mesh, out, target - out, distance, count);
      // A ray that only brushes the cube at an edge or corner may count as 0 or 2, but not as 1.
      ASSERT_TRUE(count == 0 || count == 2) << count << " " << RayText(out, target - out);
      ++checked;
    }
    // The point test of the tools: a ray along +X.
    for (const vec3& target : targets) {
      // Keeps the origin's x inside and takes y and z from the target, so the ray meets the face x
      // = n exactly at a grid corner or an edge midpoint.
      const vec3 o(in.x, target.y, target.z);
      // On the rim the ray would run within a side face, where the origin is on the surface and
      // has no side.
      if (o.y <= 0 || o.y >= n || o.z <= 0 || o.z >= n) continue;
      float distance;
      int count = -1;
      SB::RayCastMesh(*mesh, o, vec3(1, 0, 0), distance, count);
      ASSERT_EQ(count, 1) << RayText(o, vec3(1, 0, 0));
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(CollisionParity, RaysFromTheSphereCentreThroughEveryCornerCrossOnce) {
  const TriangleList sphere = UVSphere(64, 32, 1.0f);
  auto mesh = BuildMesh(sphere);
  for (size_t i = 0; i < sphere.positions.size(); i += 3) {
    const vec3 corner(sphere.positions[i], sphere.positions[i + 1], sphere.positions[i + 2]);
    float distance;
    int count = -1;
    // The corner itself serves as the direction, so the hit is at t = 1. At the poles 64 triangles
    // share the vertex, and the count must still be 1.
    ASSERT_TRUE(SB::RayCastMesh(*mesh, vec3(0), corner, distance, count));
    ASSERT_EQ(count, 1) << RayText(vec3(0), corner);
    EXPECT_NEAR(distance, 1.0f, 1e-5f);
  }
}

// ---------------------------------------------------------------------------
// Single cases.

TriangleList OneTriangle() {
  TriangleList m;
  // C++ leaves the order of the three AddVertex calls open, so the vertices may be stored in any
  // order. The triangle is the same either way, as each argument carries its own corner's index.
  m.AddTriangle(m.AddVertex({0, 0, 0}), m.AddVertex({2, 0, 0}), m.AddVertex({0, 2, 0}));
  return m;
}

TEST(CollisionMesh, BuildTakesTheListsOverAndLeavesTheCallersEmpty) {
  TriangleList m = GridCube(2);
  // Has to be read before Build, which leaves m empty.
  const size_t triangles = m.indices.size() / 3;
  SB::CollisionMesh mesh;
  mesh.Build(m.positions, m.indices);
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.indices.empty());
  EXPECT_EQ(mesh.GetTriangleCount(), triangles);
  EXPECT_EQ(mesh.GetIndices().size(), triangles * 3);

  // SetMesh is the same, and a rebuild replaces the old tree.
  TriangleList one = OneTriangle();
  // Compiles only while the unqualified CollisionMesh names the same class as SB::CollisionMesh,
  // or a base of it.
  CollisionMesh& sameType = mesh;
  sameType.SetMesh(one.positions, one.indices);
  EXPECT_TRUE(one.positions.empty());
  // GridCube(2) had 48 triangles, so a SetMesh that appended would give 49.
  EXPECT_EQ(mesh.GetTriangleCount(), 1u);
}

TEST(CollisionMesh, AnEmptyMeshMissesEverything) {
  // never has not been built at all, while empty was built from vertices without indices. Both
  // must behave alike.
  SB::CollisionMesh never;
  SB::CollisionMesh empty;
  std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<int32_t> indices;
  empty.Build(positions, indices);
  for (const SB::CollisionMesh* mesh : {&never, &empty}) {
    // The start values show what a miss writes: count becomes 0 and distance keeps its 42.
    float distance = 42;
    int count = 7;
    EXPECT_FALSE(SB::RayCastMeshNearest(*mesh, vec3(0, 0, -1), vec3(0, 0, 1), distance));
    EXPECT_FALSE(SB::RayCastMesh(*mesh, vec3(0, 0, -1), vec3(0, 0, 1), distance, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(distance, 42) << "a miss leaves the distance alone";
    EXPECT_TRUE(mesh->IsOutsideBox(vec3(-1e30f), vec3(1e30f)));
    EXPECT_FALSE(SB::MeshCollider::IntersectsSphere(*mesh, vec3(0), 1e30f));
  }
}

TEST(CollisionMesh, DirectionLengthScalesTheDistanceAndBothFacesHit) {
  auto mesh = BuildMesh(OneTriangle());
  struct Case {
    vec3 origin, direction;
    bool hit;
    float distance;
  } cases[] = {
      {{0.5f, 0.5f, 3}, {0, 0, -1}, true, 3},     // front face
      {{0.5f, 0.5f, 3}, {0, 0, -2}, true, 1.5f},  // length 2: half the distance
      {{0.5f, 0.5f, -3}, {0, 0, 1}, true, 3},     // back face
      {{0.5f, 0.5f, -3}, {0, 0, 0.5f}, true, 6},  // length 0.5: twice
      {{0.5f, 0.5f, 3}, {0, 0, 1}, false, 0},     // the triangle behind the origin
      {{0.5f, 0.5f, 3}, {0, 0, 0}, false, 0},     // zero direction
      {{0.5f, 0.5f, 0}, {0, 0, 1}, true, 0},      // origin on the face: t = 0 counts
      {{3, 3, 1}, {0, 0, -1}, false, 0},          // beside it
      {{0.5f, 0.5f, 3}, {NAN, 0, -1}, false, 0},  // not a direction
  };
  for (const Case& c : cases) {
    // -1 is no expected distance or count, so a hit that leaves one of them unwritten fails.
    float nearest = -1, distance = -1;
    int count = -1;
    EXPECT_EQ(SB::RayCastMeshNearest(*mesh, c.origin, c.direction, nearest), c.hit)
        << RayText(c.origin, c.direction);
    EXPECT_EQ(SB::MeshCollider::RayCast(*mesh, c.origin, c.direction, distance, count), c.hit);
    EXPECT_EQ(count, c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_FLOAT_EQ(nearest, c.distance) << RayText(c.origin, c.direction);
      EXPECT_FLOAT_EQ(distance, c.distance);
    }
  }
}

TEST(CollisionMesh, RayCastMeshCountsUpTo1e16AndNearestHasNoLimit) {
  TriangleList m;
  // Two parallel triangles, at z = 5 and z = 1e17, both crossed by the z axis. The far one is
  // scaled up with its distance, so the ray passes well within it.
  const float far = 1e17f;
  m.AddTriangle(m.AddVertex({-1, -1, 5}), m.AddVertex({3, -1, 5}), m.AddVertex({-1, 3, 5}));
  m.AddTriangle(m.AddVertex({-1e17f, -1e17f, far}), m.AddVertex({3e17f, -1e17f, far}),
                m.AddVertex({-1e17f, 3e17f, far}));
  auto mesh = BuildMesh(m);
  float distance = 0;
  int count = 0;
  ASSERT_TRUE(SB::RayCastMesh(*mesh, vec3(0), vec3(0, 0, 1), distance, count));
  EXPECT_EQ(count, 1) << "the crossing beyond 1e16 is not counted";
  EXPECT_FLOAT_EQ(distance, 5);
  // From z = 6 the near triangle is behind the ray, and only the far crossing is left.
  ASSERT_TRUE(SB::RayCastMeshNearest(*mesh, vec3(0, 0, 6), vec3(0, 0, 1), distance));
  // Near 1e17 floats are 2^33 apart, so far - 6 rounds back to far.
  EXPECT_FLOAT_EQ(distance, far - 6);
  // The same ray finds nothing here, because its one crossing lies beyond the counting limit.
  EXPECT_FALSE(SB::RayCastMesh(*mesh, vec3(0, 0, 6), vec3(0, 0, 1), distance, count));
}

TEST(CollisionMesh, IsOutsideBoxCases) {
  auto mesh = BuildMesh(OneTriangle());  // (0,0,0), (2,0,0), (0,2,0)
  auto cube = BuildMesh(GridCube(4));
  // Contact of any kind counts as not outside, and only the surface matters: a box in the cube's
  // hollow middle is outside. The long edge is x + y = 2, so the corner (1, 1) touches it, while
  // (1.6, 1.6) sums to 3.2 and lies beyond it though still within the bounding box.
  struct Case {
    const char* what;
    const SB::CollisionMesh* mesh;
    vec3 a, b;
    bool outside;
  } cases[] = {
      {"touches only the corner (2,0,0)", mesh.get(), {2, -1, -1}, {3, 0, 0}, false},
      {"a hair beside that corner", mesh.get(), {2.0001f, -1, -1}, {3, 0, 0}, true},
      {"corners given the other way round", mesh.get(), {3, 0, 0}, {2, -1, -1}, false},
      {"touches the long edge at one point", mesh.get(), {1, 1, -1}, {2, 2, 1}, false},
      {"beyond the long edge, within the bounding box",
       mesh.get(),
       {1.6f, 1.6f, -1},
       {2, 2, 1},
       true},
      {"inside the triangle's region, across its plane",
       mesh.get(),
       {0.2f, 0.2f, -0.1f},
       {0.4f, 0.4f, 0.1f},
       false},
      {"inside the triangle's region, on its plane",
       mesh.get(),
       {0.2f, 0.2f, 0},
       {0.4f, 0.4f, 0.5f},
       false},
      {"inside the triangle's region, above its plane",
       mesh.get(),
       {0.2f, 0.2f, 0.01f},
       {0.4f, 0.4f, 0.5f},
       true},
      {"a flat box in the plane", mesh.get(), {0.5f, 0.5f, 0}, {0.6f, 0.6f, 0}, false},
      {"a point on the face", mesh.get(), {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, false},
      {"encloses the mesh", mesh.get(), {-5, -5, -5}, {5, 5, 5}, false},
      {"encloses the cube", cube.get(), {-1, -1, -1}, {5, 5, 5}, false},
      {"inside the cube, clear of the faces", cube.get(), {1, 1, 1}, {3, 3, 3}, true},
      {"inside the cube, touching a face", cube.get(), {1, 1, 1}, {4, 3, 3}, false},
      {"outside the cube, touching an edge", cube.get(), {4, 4, 1}, {5, 5, 2}, false},
      {"a NaN corner", mesh.get(), {NAN, 0, 0}, {1, 1, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mesh->IsOutsideBox(c.a, c.b), c.outside) << c.what;
}

TEST(CollisionMesh, IntersectsSphereCases) {
  auto mesh = BuildMesh(OneTriangle());  // (0,0,0), (2,0,0), (0,2,0)
  // The centres give exact distances through 3-4-5 triangles: (-3, -4, 0) is 5 from the corner (0,
  // 0, 0), and (1, -3, -4) is 5 from the edge point (1, 0, 0). Tangency is therefore tested
  // without rounding. Negative and NaN radii touch nothing.
  struct Case {
    const char* what;
    vec3 centre;
    float radius;
    bool touches;
  } cases[] = {
      {"tangent to the face", {0.5f, 0.5f, 1}, 1, true},
      {"just short of the face", {0.5f, 0.5f, 1}, 0.9999f, false},
      {"tangent below the face", {0.5f, 0.5f, -2}, 2, true},
      {"tangent at a corner", {-3, -4, 0}, 5, true},
      {"just short of the corner", {-3, -4, 0}, 4.999f, false},
      {"tangent to the edge on the x axis", {1, -3, -4}, 5, true},
      {"just short of that edge", {1, -3, -4}, 4.999f, false},
      {"around the whole triangle", {0, 0, 0}, 10, true},
      {"radius 0 on the face", {0.5f, 0.5f, 0}, 0, true},
      {"negative radius", {0.5f, 0.5f, 0}, -1, false},
      {"NaN radius", {0.5f, 0.5f, 0}, NAN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SB::MeshCollider::IntersectsSphere(*mesh, c.centre, c.radius), c.touches) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Bad input from meshing and mesh files.

struct BadInputCase {
  const char* name;
  TriangleList (*make)();
  // Triangles that must survive Build. The test holds both the mesh and KeptCorners to this
  // number.
  size_t kept;
  bool warns;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// Has 86 vertices: the north pole is 0, seven rings of 12 take 1 to 84, and the south pole is 85.
TriangleList BaseForBadInput() { return UVSphere(12, 8, 1.0f); }
TriangleList TrailingIndices() {
  TriangleList m = BaseForBadInput();
  // Two extra indices don't make a triangle. They are ignored without a warning.
  m.indices.push_back(0);
  m.indices.push_back(1);
  return m;
}
TriangleList NegativeIndex() {
  TriangleList m = BaseForBadInput();
  // Index 4 belongs to triangle 1 and index 10 to triangle 3, so two triangles go and 166 stay.
  m.indices[4] = -1;
  m.indices[10] = std::numeric_limits<int32_t>::min();
  return m;
}
TriangleList IndexPastTheEnd() {
  TriangleList m = BaseForBadInput();
  // The vertex count, 86, is the smallest index that is out of range, so this catches a check that
  // is off by one. Triangles 0 and 2 are lost.
  m.indices[0] = int32_t(m.positions.size() / 3);
  m.indices[8] = std::numeric_limits<int32_t>::max();
  return m;
}
TriangleList NonFiniteCoordinates() {
  TriangleList m = BaseForBadInput();
  // Breaks one coordinate each of vertices 5, 9 and 13. The first two lie on the top ring, in five
  // triangles each, and the third on the next ring, in six. None is shared, so 168 - 16 = 152
  // stay.
  m.positions[3 * 5 + 1] = NAN;
  m.positions[3 * 9 + 2] = INFINITY;
  m.positions[3 * 13] = -INFINITY;
  return m;
}
TriangleList DegenerateTriangles() {
  TriangleList m = BaseForBadInput();
  // These triangles have valid indices and finite corners, so all four are kept without a warning,
  // 172 in total. Having no area is no reason to drop them, since boxes and spheres can still
  // touch them.
  const int32_t a = m.AddVertex({0, 0, 0}), b = m.AddVertex({1, 1, 1}), c = m.AddVertex({2, 2, 2});
  m.AddTriangle(a, b, c);  // collinear
  m.AddTriangle(a, a, a);  // a point
  m.AddTriangle(a, b, b);  // a segment
  m.AddTriangle(0, 1, 1);
  return m;
}
TriangleList NoTriangles() {
  TriangleList m = BaseForBadInput();
  m.indices.clear();
  return m;
}
TriangleList NoVertices() {
  TriangleList m;
  // Even index 0 is out of range without vertices, so the triangle is dropped with a warning.
  // NoTriangles drops nothing and stays silent.
  m.AddTriangle(0, 1, 2);
  return m;
}
TriangleList AllIdentical() {
  TriangleList m;
  const int32_t a = m.AddVertex({-1, -1, 0}), b = m.AddVertex({1, -1, 0}),
                c = m.AddVertex({0, 1, 0});
  // No split by position can separate equal triangles, so the build has to end without one. A ray
  // through them must count all 100 crossings, as brute force does.
  for (int i = 0; i < 100; ++i) m.AddTriangle(a, b, c);
  return m;
}

class CollisionBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CollisionBadInput, BuildsWithoutCrashAndAgreesWithBruteForceOverTheKeptTriangles) {
  const TriangleList source = GetParam().make();
  const std::vector<vec3> corners = KeptCorners(source);
  // Must exist before BuildMesh, or the warning would not be recorded.
  VelmoraTest::RecordingSink log;
  auto mesh = BuildMesh(source);
  EXPECT_EQ(mesh->GetTriangleCount(), GetParam().kept);
  EXPECT_EQ(corners.size(), GetParam().kept * 3);
  int warnings = 0;
  for (const std::string& line : log.Calls())
    warnings += line.find("Collision mesh:") != std::string::npos;
  // One warning covers the whole build, however many triangles were dropped.
  EXPECT_EQ(warnings, GetParam().warns ? 1 : 0) << log.Text();

  for (const auto& [o, d] : RandomRays(2000, 77)) {
    ExpectSameRay(TreeRay(*mesh, o, d), BruteRay(corners, o, d), RayText(o, d));
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The ties of degenerate corners: rays through the points themselves.
  for (size_t i = 0; i < corners.size(); ++i) {
    // Offsets the origin so that the ray meets the corner at t = 1, in the middle of its path.
    // With no kept triangles the loop does nothing.
    const vec3 o = corners[i] + vec3(0.25f, -0.5f, 2.0f);
    ExpectSameRay(TreeRay(*mesh, o, corners[i] - o), BruteRay(corners, o, corners[i] - o),
                  RayText(o, corners[i] - o));
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-1.5f, 1.5f), half(0, 0.4f);
  for (int i = 0; i < 2000; ++i) {
    const vec3 c(pos(rng), pos(rng), pos(rng)), h(half(rng), half(rng), half(rng));
    ASSERT_EQ(mesh->IsOutsideBox(c - h, c + h), BruteOutside(corners, c - h, c + h)) << i;
    ASSERT_EQ(SB::MeshCollider::IntersectsSphere(*mesh, c, h.x), BruteSphere(corners, c, h.x)) << i;
  }
}

// The base sphere has 2 * 12 * 7 = 168 triangles.
INSTANTIATE_TEST_SUITE_P(
    Table, CollisionBadInput,
    ::testing::Values(BadInputCase{"TrailingIndicesIgnored", TrailingIndices, 168, false},
                      BadInputCase{"NegativeIndices", NegativeIndex, 166, true},
                      BadInputCase{"IndicesPastTheVertexCount", IndexPastTheEnd, 166, true},
                      BadInputCase{"NaNAndInfiniteCoordinates", NonFiniteCoordinates, 152, true},
                      BadInputCase{"DegenerateTriangles", DegenerateTriangles, 172, false},
                      BadInputCase{"NoTriangles", NoTriangles, 0, false},
                      BadInputCase{"IndicesButNoVertices", NoVertices, 0, true},
                      BadInputCase{"AllTrianglesIdentical", AllIdentical, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Threads: one built mesh queried from eight threads at once (run under
// ThreadSanitizer by `make test-tsan`).

TEST(CollisionThreads, ConcurrentQueriesGiveTheSingleThreadedAnswers) {
  auto mesh = BuildMesh(UVSphere(60, 40, 1.0f));
  const auto rays = RandomRays(4000, 11);
  // The answers are worked out on this thread first. From then on the threads only read the mesh,
  // the rays and these lists.
  std::vector<RayAnswer> expected;
  std::vector<char> expectedOutside, expectedSphere;
  for (const auto& [o, d] : rays) {
    expected.push_back(TreeRay(*mesh, o, d));
    expectedOutside.push_back(mesh->IsOutsideBox(o, o + 0.1f * d));
    expectedSphere.push_back(SB::MeshCollider::IntersectsSphere(*mesh, o, 0.2f));
  }
  // One slot per thread, so no two threads write the same counter and no lock is needed.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      // Threads with even t take even rays and those with odd t odd ones, so the ranges overlap on
      // purpose: ray 10 is queried by threads 0, 2, 4 and 6.
      for (size_t i = t; i < rays.size(); i += 2) {
        const RayAnswer a = TreeRay(*mesh, rays[i].first, rays[i].second);
        const bool outside =
            mesh->IsOutsideBox(rays[i].first, rays[i].first + 0.1f * rays[i].second);
        const bool sphere = SB::MeshCollider::IntersectsSphere(*mesh, rays[i].first, 0.2f);
        // The distances must be equal to the last bit, with no tolerance, since the same query
        // runs on the same data. They are compared on hits alone.
        if (a.count != expected[i].count || a.nearestHit != expected[i].nearestHit ||
            (a.nearestHit && a.nearest != expected[i].nearest) || outside != expectedOutside[i] ||
            sphere != expectedSphere[i]) {
          ++mismatches[t];
        }
      }
    });
  }
  // Joining comes before the counters are read, and before the locals that the threads hold by
  // reference go away.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
