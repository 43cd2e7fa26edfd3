// Our welded surfaces against VTK's marching cubes on the same volumes, run
// through Debian's Python: the same vertices (ours sit half a voxel further,
// at voxel centres), the same triangle count and a small Hausdorff distance.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include <glm/geometric.hpp>

#include "MeshingTestHelpers.h"
#include "support/TestSupport.h"

namespace {

// One volume to compare. Its name is also the test's suffix, and the name Noise selects a
// different generator.
struct Case {
  const char* name;
  glm::ivec3 size;
  // True gives a 16-bit volume with labels 1 and 2, extracted label by label; false gives an 8-bit
  // volume of zeros and ones.
  bool labels;
  bool checkTriangles;  // false where ambiguous faces may be split differently
};

std::vector<int> MakeValues(const Case& c) {
  // The seed follows from the case, so each volume is the same on every run; changing size.x
  // changes the pattern too.
  std::mt19937 rng(c.size.x * 131 + (c.labels ? 7 : 3));
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<int> v(static_cast<size_t>(c.size.x) * c.size.y * c.size.z, 0);
  auto at = [&](int x, int y, int z) -> int& {
    return v[(static_cast<size_t>(z) * c.size.y + y) * c.size.x + x];
  };
  if (std::string(c.name) == "Noise") {
    // About one voxel in five is set, independently of its neighbours.
    for (int& value : v) value = u(rng) < 0.2f ? 1 : 0;
    return v;
  }
  // Balls with roughened surfaces; in the label case, two labels that meet.
  const int count = c.labels ? 12 : 16;
  for (int i = 0; i < count; ++i) {
    // Centres keep 4 voxels from the volume's ends: along 60 voxels they fall between 4 and 56.
    // Radii run from 3 to 9, so a ball may still be cut by the border.
    const glm::vec3 centre = glm::vec3(u(rng), u(rng), u(rng)) * glm::vec3(c.size - 8) + 4.0f;
    const float r = 3.0f + 6.0f * u(rng);
    // Labels alternate from ball to ball, and a later ball overwrites the voxels of an earlier one
    // where they overlap.
    const int label = c.labels ? 1 + (i % 2) : 1;
    for (int z = 0; z < c.size.z; ++z)
      for (int y = 0; y < c.size.y; ++y)
        for (int x = 0; x < c.size.x; ++x) {
          // The radius varies by up to 0.4 voxel either way, drawn anew for each voxel and ball.
          if (glm::length(glm::vec3(x, y, z) - centre) <= r + 0.8f * (u(rng) - 0.5f)) {
            at(x, y, z) = label;
          }
        }
  }
  return v;
}

class AgainstVtk : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstVtk, SameVerticesTrianglesAndSurface) {
  const Case& c = GetParam();
  const std::vector<int> values = MakeValues(c);
  const Raster volume = MeshingTest::MakeVolume(
      c.labels ? Raster::R16 : Raster::R8, c.size, [&](int x, int y, int z) {
        return values[(static_cast<size_t>(z) * c.size.y + y) * c.size.x + x];
      });
  VelmoraTest::TempDir dir;
  {
    // The file holds the values without row padding, x fastest, unlike the raster. The block
    // closes the stream, so the data is on disk before Python opens it.
    std::ofstream raw(dir / "volume.raw", std::ios::binary);
    for (int value : values) {
      if (c.labels) {
        const uint16_t w = static_cast<uint16_t>(value);
        raw.write(reinterpret_cast<const char*>(&w), 2);
      } else {
        const uint8_t b = static_cast<uint8_t>(value);
        raw.write(reinterpret_cast<const char*>(&b), 1);
      }
    }
  }

  PartialSurfaceStore store;
  // The store is set up for labels before the extraction, so that each label's pieces are kept
  // apart.
  store.Reset(c.labels);
  const std::vector<uint16_t> labels =
      c.labels ? std::vector<uint16_t>{1, 2} : std::vector<uint16_t>{};
  MeshingTest::ExtractInBricks(volume, {3, 3, 2}, 8, store, labels);
  // All labels in one surface: VTK's discrete output holds them together.
  MarchingCubesResult all;
  std::vector<MarchingCubesVertex> vertices;
  std::vector<uint64_t> triangles;
  for (uint16_t label : c.labels ? labels : std::vector<uint16_t>{1}) {
    const auto r = MarchingCubes::MergePartialSurfaces(store, label, false);
    // Indices of a merged label start at 0, so they are shifted by the vertices already collected:
    // if label 1 has 500 vertices, index 0 of label 2 becomes 500.
    const uint64_t base = vertices.size();
    vertices.insert(vertices.end(), r->m_vertices.begin(), r->m_vertices.end());
    for (uint64_t i = 0; i < 3 * r->m_triangleCount; ++i)
      triangles.push_back(base + r->m_triangles[i]);
  }
  all.m_vertexCount = vertices.size();
  all.m_vertices = vertices;
  all.m_triangleCount = triangles.size() / 3;
  all.m_triangles.reset(new uint32_t[triangles.size()]);
  std::copy(triangles.begin(), triangles.end(), all.m_triangles.get());
  // Two nearly empty surfaces would agree without proving anything.
  ASSERT_GT(all.m_triangleCount, 1000u);
  MeshingTest::WriteSurface(all, dir / "ours");

  std::ostringstream args;
  args << "'" << (dir / "volume.raw").string() << "' " << c.size.x << " " << c.size.y << " "
       << c.size.z << " " << (c.labels ? "uint16 labels" : "uint8 iso") << " '"
       << (dir / "ours").string() << "'" << (c.labels ? " 1 2" : "")
       << (c.checkTriangles ? "" : " --no-hausdorff");
  const std::string out = MeshingTest::RunPython(
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/MarchingCubes/vtk_reference.py",
      args.str());
  // The script reports its figures as name=value lines; lines without an equals sign are skipped.
  std::map<std::string, double> figures;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) figures[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
  }
  ASSERT_TRUE(figures.count("vertex_difference")) << out;
  std::cout << out;
  const double vtkVertices = figures["vtk_vertices"];
  // The tolerance is one in a thousand: for 20000 vertices, a difference of 20.
  EXPECT_NEAR(figures["our_vertices"], vtkVertices, 0.001 * vtkVertices) << out;
  EXPECT_LE(figures["vertex_difference"], 0.001 * vtkVertices) << out;
  // Vertices lie on the grid edges between inside and outside voxels, however a face is split, so
  // the checks above hold for every case. Triangles depend on the split and are compared only
  // where the case asks for it.
  if (c.checkTriangles) {
    EXPECT_NEAR(figures["our_triangles"], figures["vtk_triangles"],
                0.005 * figures["vtk_triangles"])
        << out;
    ASSERT_TRUE(figures.count("hausdorff")) << out;
    EXPECT_LT(figures["hausdorff"], 0.5) << out;
  }
}

// The noise volume is the one without triangle checks, as scattered voxels produce many ambiguous
// faces.
INSTANTIATE_TEST_SUITE_P(Volumes, AgainstVtk,
                         ::testing::Values(Case{"Balls", {60, 52, 44}, false, true},
                                           Case{"TwoLabels", {56, 48, 40}, true, true},
                                           Case{"Noise", {40, 36, 32}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
