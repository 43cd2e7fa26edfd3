#pragma once
// Helpers of the meshing tests: volumes built from functions, extraction of a
// volume cut into bricks on the task pool, and checks of welded surfaces.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/Raster.h"

namespace MeshingTest {

// An R8 (or R16) raster whose voxel (x, y, z) is f(x, y, z).
Raster MakeVolume(Raster::DataType type, const glm::ivec3& size,
                  const std::function<int(int, int, int)>& f);

// Cuts the volume into grid.x x grid.y x grid.z bricks (cells split evenly),
// crops one raster per brick one voxel longer than its cells, and extracts
// every brick on a task pool of `threads` workers. With labels the label
// extraction runs, else the byte test on channel byte offset 0.
void ExtractInBricks(const Raster& volume, const glm::ivec3& grid, int threads,
                     PartialSurfaceStore& store, const std::vector<uint16_t>& labels = {});

// Welds label 1 of a volume extracted in the given number of bricks per axis.
std::shared_ptr<MarchingCubesResult> MeshVolume(const Raster& volume, int bricksPerAxis = 1,
                                                int threads = 1);

// Undirected edge -> number of triangles using it.
std::map<std::pair<uint64_t, uint64_t>, int> EdgeUse(const MarchingCubesResult& r);
// True when every edge is used by exactly two triangles.
bool IsClosed(const MarchingCubesResult& r);
// Signed volume enclosed, by the divergence theorem.
double SignedVolume(const MarchingCubesResult& r);
// Total area of the triangles.
double Area(const MarchingCubesResult& r);

// Writes the surface as binary float32 positions and uint64 triangles
// (<stem>.pos, <stem>.tri) for the Python checks.
void WriteSurface(const MarchingCubesResult& r, const std::filesystem::path& stem);

// Runs a Python script with Debian's interpreter; returns its output and
// fails the test when it exits non-zero.
std::string RunPython(const std::filesystem::path& script, const std::string& arguments);

// Symmetric Hausdorff distance of two surfaces, both densely sampled
// (scipy's cKDTree through Debian's Python).
double Hausdorff(const MarchingCubesResult& a, const MarchingCubesResult& b,
                 const std::filesystem::path& folder);

// The triangles of a result as sorted index triples rotated so the smallest
// index comes first (orientation kept), for comparing triangle sets.
std::vector<std::array<uint64_t, 3>> CanonicalTriangles(const MarchingCubesResult& r);

}  // namespace MeshingTest
