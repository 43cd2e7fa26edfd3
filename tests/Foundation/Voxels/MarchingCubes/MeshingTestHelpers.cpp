/*
 * Turns a function of voxel coordinates into a welded triangle surface and measures the result. A
 * volume goes brick by brick into a PartialSurfaceStore, the merge makes one indexed surface of
 * the pieces, and the checks walk its triangle array three indices at a time. The distance check
 * leaves the process: it writes both surfaces to a folder, runs a Python script on them and parses
 * the printed number. State passes through arguments and results, so a caller keeps the volume and
 * the store alive itself.
 */
#include "MeshingTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include <glm/geometric.hpp>

#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace MeshingTest {

Raster MakeVolume(Raster::DataType type, const glm::ivec3& size,
                  const std::function<int(int, int, int)>& f) {
  Raster r = Raster::ConstructEmpty(type, size);
  // Voxels sit bpv bytes apart in a row, but rows sit the aligned scan line size apart, so the
  // offset is computed for each voxel rather than by running one pointer through the data.
  const size_t bpv = static_cast<size_t>(r.GetBytesPerVoxel());
  const size_t row = r.GetScanLineSizeAligned();
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        uint8_t* p = r.GetData() + (static_cast<size_t>(z) * size.y + y) * row + x * bpv;
        const int v = f(x, y, z);
        if (bpv == 1) {
          *p = static_cast<uint8_t>(v);
        } else {
          // Any voxel size other than one byte is written as 16 bits; memcpy avoids an assumption
          // about the pointer's alignment.
          const uint16_t w = static_cast<uint16_t>(v);
          std::memcpy(p, &w, 2);
        }
      }
  return r;
}

void ExtractInBricks(const Raster& volume, const glm::ivec3& grid, int threads,
                     PartialSurfaceStore& store, const std::vector<uint16_t>& labels) {
  const glm::ivec3 size = volume.GetSize();
  // A cell spans two neighbouring voxels, so n voxels give n - 1 cells per axis.
  const glm::ivec3 cells = size - 1;
  TaskManager pool;
  pool.Start(threads);
  for (int bz = 0; bz < grid.z; ++bz)
    for (int by = 0; by < grid.y; ++by)
      for (int bx = 0; bx < grid.x; ++bx) {
        const glm::ivec3 b(bx, by, bz);
        // Integer division makes one brick's hi the next one's lo, so no cell is lost or done
        // twice. 33 voxels in 3 bricks: 32 cells split at 0, 10, 21 and 32.
        const glm::ivec3 lo = cells * b / grid;
        const glm::ivec3 hi = cells * (b + 1) / grid;
        // The task holds volume and store by reference and the brick's own values by copy, since
        // the loop variables are gone when it runs. Workers add to the one store at the same time,
        // in no fixed order.
        pool.AddTask(new TaskManager::Task([&volume, &store, lo, hi, size, labels](auto&) {
          // The extra voxel layer is shared with the next brick; cells 0 to 10 need voxels 0 to
          // 10, which is 11 layers.
          const Raster brick = volume.Crop(lo, hi - lo + 1);
          MarchingCubes::CellBox box{glm::ivec3(0), hi - lo};
          if (labels.empty()) {
            MarchingCubes::ExtractSurface(brick, box, lo, size, store, 0);
          } else {
            MarchingCubes::ExtractLabelSurfaces(brick, box, labels, lo, size, store);
          }
        }));
      }
  // The tasks refer to the caller's volume and store, so the function may not return before the
  // last one has finished.
  pool.WaitForAll();
}

std::shared_ptr<MarchingCubesResult> MeshVolume(const Raster& volume, int bricksPerAxis,
                                                int threads) {
  PartialSurfaceStore store;
  ExtractInBricks(volume, glm::ivec3(bricksPerAxis), threads, store);
  return MarchingCubes::MergePartialSurfaces(store, 1, false);
}

std::map<std::pair<uint64_t, uint64_t>, int> EdgeUse(const MarchingCubesResult& r) {
  std::map<std::pair<uint64_t, uint64_t>, int> use;
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    for (int k = 0; k < 3; ++k) {
      // The smaller index goes first, so two triangles that run along an edge in opposite
      // directions count under one key. The modulo joins the third corner back to the first.
      uint64_t a = t[3 * j + k], b = t[3 * j + (k + 1) % 3];
      if (a > b) std::swap(a, b);
      use[{a, b}] += 1;
    }
  }
  return use;
}

bool IsClosed(const MarchingCubesResult& r) {
  // Without this an empty surface would pass, as it has no edge to fail on.
  if (r.m_triangleCount == 0) return false;
  for (const auto& [edge, count] : EdgeUse(r)) {
    if (count != 2) return false;
  }
  return true;
}

double SignedVolume(const MarchingCubesResult& r) {
  double v = 0;
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    const glm::dvec3 a(r.m_vertices[t[3 * j]].position);
    const glm::dvec3 b(r.m_vertices[t[3 * j + 1]].position);
    const glm::dvec3 c(r.m_vertices[t[3 * j + 2]].position);
    // Each triangle forms a tetrahedron with the origin, whose signed volume is this sixth. The
    // sum is positive when the triangles wind counter-clockwise seen from outside; on an open
    // surface it depends on where the origin lies.
    v += glm::dot(a, glm::cross(b, c)) / 6.0;
  }
  return v;
}

double Area(const MarchingCubesResult& r) {
  double area = 0;
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    const glm::dvec3 a(r.m_vertices[t[3 * j]].position);
    const glm::dvec3 b(r.m_vertices[t[3 * j + 1]].position);
    const glm::dvec3 c(r.m_vertices[t[3 * j + 2]].position);
    area += 0.5 * glm::length(glm::cross(b - a, c - a));
  }
  return area;
}

void WriteSurface(const MarchingCubesResult& r, const std::filesystem::path& stem) {
  std::ofstream pos(stem.string() + ".pos", std::ios::binary);
  for (uint64_t v = 0; v < r.m_vertexCount; ++v) {
    // Twelve bytes are the three floats of the position; whatever else the vertex holds stays out
    // of the file.
    pos.write(reinterpret_cast<const char*>(&r.m_vertices[v].position), 12);
  }
  std::ofstream tri(stem.string() + ".tri", std::ios::binary);
  // 64-bit on disk, as the comparison script reads them.
  const std::vector<uint64_t> wide(r.m_triangles.get(),
                                   r.m_triangles.get() + 3 * r.m_triangleCount);
  tri.write(reinterpret_cast<const char*>(wide.data()),
            static_cast<std::streamsize>(wide.size() * sizeof(uint64_t)));
}

std::string RunPython(const std::filesystem::path& script, const std::string& arguments) {
  // The arguments go to the shell as they are, so callers quote their own paths. Standard error is
  // joined to the output, which puts a Python traceback into the failure message.
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

namespace {
// Both directions are measured, because a part that one surface lacks shows up only when starting
// from the other. A triangle whose longest edge is 1.0 gets n = ceil(1.0 / 0.15) = 7 steps and so
// 36 sample points. Distances run from sample to sample, which makes the result approximate on the
// scale of the step.
const char* kHausdorffScript = R"(
import sys
import numpy as np
from scipy.spatial import cKDTree

def load(stem):
    p = np.fromfile(stem + '.pos', dtype=np.float32).reshape(-1, 3).astype(np.float64)
    t = np.fromfile(stem + '.tri', dtype=np.uint64).reshape(-1, 3).astype(np.int64)
    return p, t

def sample(p, t, step):
    # Points on every triangle at barycentric steps fine enough that no
    # point of a triangle is farther than about `step` from a sample.
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    longest = np.max(np.stack([np.linalg.norm(b - a, axis=1), np.linalg.norm(c - a, axis=1),
                               np.linalg.norm(c - b, axis=1)]), axis=0)
    out = [p]
    for n in np.unique(np.maximum(1, np.ceil(longest / step)).astype(int)):
        sel = np.where(np.maximum(1, np.ceil(longest / step)).astype(int) == n)[0]
        for i in range(n + 1):
            for j in range(n + 1 - i):
                u, v = i / n, j / n
                out.append(a[sel] + u * (b[sel] - a[sel]) + v * (c[sel] - a[sel]))
    return np.concatenate(out)

pa, ta = load(sys.argv[1])
pb, tb = load(sys.argv[2])
sa, sb = sample(pa, ta, 0.15), sample(pb, tb, 0.15)
d1 = cKDTree(sb).query(sa)[0].max()
d2 = cKDTree(sa).query(sb)[0].max()
print('%.6f' % max(d1, d2))
)";
}  // namespace

double Hausdorff(const MarchingCubesResult& a, const MarchingCubesResult& b,
                 const std::filesystem::path& folder) {
  WriteSurface(a, folder / "a");
  WriteSurface(b, folder / "b");
  const auto script = folder / "hausdorff.py";
  VelmoraTest::WriteFileBytes(script, kHausdorffScript);
  const std::string out =
      RunPython(script, "'" + (folder / "a").string() + "' '" + (folder / "b").string() + "'");
  try {
    // The search starts before the final newline and so finds the start of the last line, past any
    // warnings. With a single line nothing is found, and npos + 1 wraps to 0, the whole text.
    // Empty output makes stod throw.
    return std::stod(out.substr(out.find_last_of('\n', out.size() - 2) + 1));
  } catch (...) {
    ADD_FAILURE() << "no distance in: " << out;
    // Large enough to fail any sensible upper bound in the caller as well.
    return 1e9;
  }
}

std::vector<std::array<uint64_t, 3>> CanonicalTriangles(const MarchingCubesResult& r) {
  std::vector<std::array<uint64_t, 3>> out;
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    // Rotation keeps the winding, which sorting the three indices would lose: 7 5 2 becomes 2 7 5,
    // not 2 5 7. The strict comparisons let the loop end when the smallest index occurs twice.
    std::array<uint64_t, 3> tri{t[3 * j], t[3 * j + 1], t[3 * j + 2]};
    while (tri[0] > tri[1] || tri[0] > tri[2]) std::rotate(tri.begin(), tri.begin() + 1, tri.end());
    out.push_back(tri);
  }
  // Repeated triangles stay in the list, so two results compare equal only if they hold each
  // triangle equally often.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace MeshingTest
