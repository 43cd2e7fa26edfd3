/*
 * Turns a square grid of sampled rays through a box into two surfaces, a thickness, a porosity and
 * gray level sums. SetRaySamples normalises the samples and marks the analysis pending;
 * AnalyseRays finds an upper and a lower crossing on each ray and, if some ray has thickness, lets
 * ComputeMeasures build meshes and classify the project's voxels. m_transform maps the cube from
 * -1 to 1 onto the box, with the rays along its y axis. m_rays, m_rayResults and m_rayGrid share
 * the index row * n + column and have to stay equally long.
 */
#include "Foundation/RayCaster/RayCaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "platform/SBGL.h"
#include "SBFramework/SBUsableCores.h"

namespace {

constexpr int kProfileEntries = 256;
// Largest voxel region, in bytes, that is read without stepping to a coarser pyramid level.
constexpr double kRegionByteLimit = 1000000.0;

using Clock = std::chrono::steady_clock;
// Works as a lap timer: it returns the time since start and moves start to now, so successive
// calls time adjacent phases without gaps.
double Since(Clock::time_point& start) {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - start).count();
  start = now;
  return seconds;
}

// A box transform that can be inverted and whose numbers are all finite.
bool UsableTransform(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  // Only the upper 3x3 part counts, as the translation cannot make the box singular. The limit is
  // low because the determinant is a product of three lengths: half extents of 1e-6 still give
  // 1e-18 and pass. The zero matrix left by ClearRayData is refused here.
  const float det = glm::determinant(glm::mat3(m));
  return std::isfinite(det) && std::fabs(det) > 1e-30f;
}

// Square metres per squared unit of the named unit; 1 for "m" and for any
// unit not known (the area then stays in project units squared).
float SquareMetresPerUnit(const std::string& unit) {
  // The factor is the unit's length in metres squared, since it scales an area: 1e-9 squared is
  // 1e-18.
  if (unit == "nm") return 1e-18f;
  if (unit == "\xCE\xBC\x6D") return 1e-12f;  // "µm" (micro sign as Greek mu)
  if (unit == "mm") return 1e-6f;
  if (unit == "cm") return 1e-4f;
  return 1.0f;
}

// The first channel's sample of voxel x in a row, in the raster's own type.
double SampleAt(const uint8_t* row, int x, Raster::DataType type, int bytesPerVoxel) {
  // Only the first bytes of the voxel are read, which is its first channel. The copies through
  // memcpy below avoid reading a wider type from an address that may not be aligned for it.
  const uint8_t* at = row + static_cast<size_t>(x) * bytesPerVoxel;
  switch (Raster::GetSampleType(type)) {
    case Raster::SampleType::UInt8:
      return *at;
    case Raster::SampleType::UInt16: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case Raster::SampleType::UInt32: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      return v;
    }
    case Raster::SampleType::Float: {
      float v;
      std::memcpy(&v, at, 4);
      // Infinity and NaN read as 0, so one bad voxel cannot spoil the sums it is added to.
      return std::isfinite(v) ? v : 0.0;
    }
    case Raster::SampleType::Half:
      // Half floats: decoded here since no other path needs them.
      {
        uint16_t h;
        std::memcpy(&h, at, 2);
        const int exponent = (h >> 10) & 0x1f;
        const int mantissa = h & 0x3ff;
        if (exponent == 31) return 0.0;  // infinity or NaN
        const double sign = (h & 0x8000) ? -1.0 : 1.0;
        // An exponent of 0 marks a subnormal half, which has no implicit leading bit, so its value
        // is the mantissa times 2^-24.
        if (exponent == 0) return sign * std::ldexp(mantissa, -24);
        // Adding 1024 restores the implicit leading bit; the 25 is the exponent bias of 15 plus
        // the 10 mantissa bits. For 0x3C00 the exponent is 15 and the mantissa 0, which gives 1024
        // * 2^-10 = 1.
        return sign * std::ldexp(mantissa + 1024, exponent - 25);
      }
  }
  return 0.0;
}

}  // namespace

RayCaster::RayCaster(Core* core)
    : m_core(core),
      m_intenVsDisProfile(kProfileEntries, glm::vec4(0.0f)),
      m_averageProfile(kProfileEntries, 0.0f),
      m_rays(1, std::vector<float>(kProfileEntries, 0.0f)) {
  // The object can be built without a GL context; no texture name is generated then, and
  // BindMapTexture makes the same test before using it.
  if (SB::GL::EntryPointsLoaded()) glGenTextures(1, &m_mapTexture);
}

// A pending transform is the box really asked for, while m_transform is the enlarged one the rays
// went through. ComputeMeasures crops the grid to it and then clears the flag.
void RayCaster::SetPendingTransform(bool pending, const glm::mat4& transform) {
  m_hasPendingTransform = pending;
  m_pendingTransform = transform;
}

// Chooses the rays per side from the box's first axis, at 0.8 rays per voxel. A half extent of 50
// along x with voxels of 1 spans 100 voxels and gives 80 rays.
void RayCaster::SetRayGridFromVoxelSize(const glm::vec3& voxelSize) {
  const glm::vec3 column0(m_transform[0]);
  const glm::vec3 e = 2.0f * column0 / voxelSize;
  float n = std::roundf(0.8f * glm::length(e));
  // A zero voxel size or a non-finite box gives no usable count: one ray.
  if (!std::isfinite(n)) n = std::isinf(n) ? 256.0f : 1.0f;
  n = std::clamp(n, 1.0f, 256.0f);
  m_rayGridSize = glm::vec2(n, n);
}

// Each column of the transform is half an edge, because the box runs from -1 to 1 in its own
// space: a column (3, 4, 0) has length 5 and gives an edge of 10.
glm::vec3 RayCaster::GetBoxSize() const {
  return 2.0f * glm::vec3(glm::length(glm::vec3(m_transform[0])),
                          glm::length(glm::vec3(m_transform[1])),
                          glm::length(glm::vec3(m_transform[2])));
}

// All checks come before the first member is written, so refused samples leave the earlier ray
// data as it was. The length of the first ray sets S for all; a shorter ray refuses the whole set,
// while a longer one is only cut.
void RayCaster::SetRaySamples(const std::vector<std::vector<float>>& values,
                              const std::vector<std::vector<float>>& second,
                              const std::vector<std::vector<float>>& weights) {
  if (values.empty() || values[0].empty()) return;
  const size_t S = values[0].size();
  const size_t rayCount = values.size();
  const size_t n = static_cast<size_t>(std::sqrt(static_cast<double>(rayCount)));
  // The root is rounded down, so 10 rays give n = 3, and 9 against 10 shows that they form no
  // square.
  if (n * n != rayCount) {
    Print(LOG_ERROR, "Ray caster: %zu rays do not make a square grid; the samples are refused.",
          rayCount);
    return;
  }
  if (weights.size() != rayCount) {
    Print(LOG_ERROR, "Ray caster: %zu weight rays for %zu value rays; the samples are refused.",
          weights.size(), rayCount);
    return;
  }
  bool cut = false;
  for (size_t j = 0; j < rayCount; ++j) {
    if (values[j].size() < S || weights[j].size() < S) {
      Print(LOG_ERROR, "Ray caster: ray %zu holds fewer than %zu samples; the samples are refused.",
            j, S);
      return;
    }
    cut = cut || values[j].size() > S || weights[j].size() > S;
  }
  if (cut) Print(LOG_WARNING, "Ray caster: rays longer than %zu samples were cut.", S);

  m_samplesPerRay = static_cast<int32_t>(S);
  m_rays.assign(rayCount, std::vector<float>(S, 0.0f));
  m_second = second;
  m_weights = weights;

  std::vector<double> weightSum(S, 0.0);
  std::vector<double> valueSum(S, 0.0);
  for (size_t j = 0; j < rayCount; ++j) {
    std::vector<float>& ray = m_rays[j];
    for (size_t k = 0; k < S; ++k) {
      float v = values[j][k];
      float w = weights[j][k];
      // A non-finite value becomes 0 but its weight still counts, unlike a refused weight, which
      // removes the sample from both sums.
      if (!std::isfinite(v)) v = 0.0f;
      // A negative or non-finite weight refuses its sample: it adds nothing
      // to the sums and the sample reads 0.
      const bool refused = !std::isfinite(w) || w < 0.0f;
      if (!refused) {
        weightSum[k] += w;
        valueSum[k] += v;
      }
      if (refused) {
        // This must not fall through to the zero-weight case, which would repeat the sample before
        // it.
        ray[k] = 0.0f;
      } else if (w != 0.0f) {
        const float normalised = v / w;
        ray[k] = std::isfinite(normalised) ? normalised : 0.0f;
      } else if (k > 0) {
        // A sample of weight 0 carries no information and repeats its predecessor. Values 4, 0, 6
        // with weights 2, 0, 3 read 2, 2, 2, so a gap does not look like a surface to
        // FindCrossings.
        ray[k] = ray[k - 1];
      } else {
        ray[k] = v;
      }
    }
  }

  m_intenVsDisProfile.assign(kProfileEntries, glm::vec4(0.0f));
  m_averageProfile.assign(S, 0.0f);
  float largest = 0.0f;
  for (size_t k = 0; k < S; ++k) {
    // The values are already multiplied by their weights, so dividing the two sums gives the
    // weighted mean at this depth over all rays.
    float p = weightSum[k] > 0.0 ? static_cast<float>(valueSum[k] / weightSum[k]) : 0.0f;
    if (!std::isfinite(p)) p = 0.0f;
    m_averageProfile[k] = p;
    // Maps sample k to one of the 256 display entries: with S = 512, sample 100 lands on
    // round(49.8) = 50. When several samples share an entry the last one stays.
    const int entry = std::min(
        static_cast<int>(std::roundf(static_cast<float>(k) * 255.0f / static_cast<float>(S))),
        255);
    m_intenVsDisProfile[entry] = glm::vec4(p);
    largest = std::max(largest, p);
  }
  // Only the display profile is scaled to a maximum of 1. m_averageProfile keeps its scale,
  // because FindCrossings compares it with the unscaled rays.
  if (largest > 0.0f) {
    const float scale = 1.0f / largest;
    for (glm::vec4& entry : m_intenVsDisProfile) entry *= scale;
  }
  m_hasRayData = true;
  m_analysisPending = true;

  m_rayGrid.clear();
  m_rayGrid.reserve(rayCount);
  const float fn = static_cast<float>(n);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) {
      // Rays sit at the centres of the grid cells: n = 4 gives -0.75, -0.25, 0.25 and 0.75. The
      // rows form the outer loop, so the order matches the ray index.
      m_rayGrid.emplace_back((static_cast<float>(c) + 0.5f) * 2.0f / fn - 1.0f,
                             (static_cast<float>(r) + 0.5f) * 2.0f / fn - 1.0f);
    }
  }
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

void RayCaster::SetRayDistanceThresholds(const glm::vec2& thresholds) {
  // Fractions of the box height; anything else would index outside the rays.
  glm::vec2 t = thresholds;
  // NaN and both infinities become 0, a finite 1.5 becomes 1. FindCrossings relies on this range
  // when it turns the thresholds into indices of the average profile.
  for (int i = 0; i < 2; ++i) t[i] = std::isfinite(t[i]) ? std::clamp(t[i], 0.0f, 1.0f) : 0.0f;
  m_distanceThresholds = t;
  m_analysisPending = true;
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

// Fills m_rayResults with one entry per ray, in the box's y coordinate, and returns the largest
// thickness found. A return of 0 tells AnalyseRays that there is nothing to measure; the average
// thickness and the porosity then stay at the 0 set here.
float RayCaster::FindCrossings() {
  m_rayResults.clear();
  m_averageThickness = 0.0f;
  m_porosity = 0.0f;

  const int S = m_samplesPerRay;
  const std::vector<float>& P = m_averageProfile;
  if (S <= 0 || static_cast<int>(P.size()) < S) return 0.0f;
  const int s0 = static_cast<int>(std::roundf(static_cast<float>(S - 1) * m_distanceThresholds.x));
  const int s1 = static_cast<int>(std::roundf(static_cast<float>(S - 1) * m_distanceThresholds.y));

  float o = 0.0f;
  // The reference for the upper surface is the average profile at the first threshold or, if that
  // is not positive, the first positive sample between the thresholds. The lower surface does the
  // same from the other end. If neither exists the reference stays 0, and any positive sample then
  // counts as a crossing.
  if (P[s0] > 0.0f) {
    o = P[s0];
  } else {
    for (int k = s0 + 1; k <= s1 - 1; ++k) {
      if (P[k] > 0.0f) {
        o = P[k];
        break;
      }
    }
  }
  float t = 0.0f;
  if (P[s1] > 0.0f) {
    t = P[s1];
  } else {
    for (int k = s1 - 1; k >= s0 + 1; --k) {
      if (P[k] > 0.0f) {
        t = P[k];
        break;
      }
    }
  }

  const float fS = static_cast<float>(S);
  float h = 0.0f;
  m_rayResults.reserve(m_rays.size());
  for (const std::vector<float>& R : m_rays) {
    int v = -1;
    int u = -1;
    const int count = std::min(S, static_cast<int>(R.size()));
    // One pass searches from both ends: v is the first sample above a tenth of the upper
    // reference, u the last above a tenth of the lower one. The loop stops once both are found.
    for (int k = 0; k < count && (v < 0 || u < 0); ++k) {
      if (v < 0 && R[k] > 0.1f * o) v = k;
      const int kb = count - 1 - k;
      if (u < 0 && R[kb] > 0.1f * t) u = kb;
    }
    // Crossings in the wrong order, or an upper one without a lower one, collapse to the middle of
    // the thresholds, which gives the ray no thickness.
    if (v > u) v = u = (s0 + s1) / 2;
    RayResult result;
    // Sample centres are mapped from index to y, with 1 at the top. For S = 100, v = 20 and u =
    // 59, top is 0.59 and bottom is -0.19, a thickness of 0.78. A ray without a crossing has both
    // at -1 and so a thickness of 0.
    result.top = 1.0f - (2.0f / fS) * (static_cast<float>(v) + 0.5f);
    result.bottom = 1.0f - (2.0f * static_cast<float>(u) / fS + 1.0f / fS);
    result.normalizedThickness = 0.0f;
    m_rayResults.push_back(result);
    const float d = result.top - result.bottom;
    if (d != 0.0f) h = std::max(h, d);
  }
  return h;
}

void RayCaster::AnalyseRays() {
  const float h = FindCrossings();
  m_analysisPending = false;
  if (h != 0.0f) ComputeMeasures();
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

// Takes the project and its stack size from the caller instead of from the core's current project;
// the sequence is otherwise the same.
void RayCaster::AnalyseRays(const ProjectIO::Project& project, const glm::vec3& stackSize) {
  const float h = FindCrossings();
  m_analysisPending = false;
  if (h != 0.0f) ComputeMeasures(project, stackSize);
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

bool RayCaster::CurrentProject(ProjectIO::Project& project, glm::vec3& stackSize) const {
  VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
  if (current) {
    project = current->GetProjectFile();
    stackSize = current->GetStackSize();
  }
  if (!current || !project.GetImplementation()) {
    Print(LOG_ERROR, "Ray caster: no volume project is current; the measures are not computed.");
    return false;
  }
  return true;
}

void RayCaster::ComputeMeasures() {
  ProjectIO::Project project;
  glm::vec3 stackSize(0.0f);
  if (!CurrentProject(project, stackSize)) return;
  ComputeMeasures(project, stackSize);
}

// Expects m_rayResults fresh from FindCrossings, because step 7 replaces the bottom coordinate by
// a distance. A second run on the same results would read those distances as positions in the box.
void RayCaster::ComputeMeasures(const ProjectIO::Project& project, const glm::vec3& stackSize) {
  if (!project.GetImplementation()) {
    Print(LOG_ERROR, "Ray caster: no project to measure in.");
    return;
  }
  if (!UsableTransform(m_transform) ||
      (m_hasPendingTransform && !UsableTransform(m_pendingTransform))) {
    Print(LOG_ERROR, "Ray caster: the box transform is zero or singular; nothing is measured.");
    return;
  }
  int n = static_cast<int>(std::sqrt(static_cast<double>(m_rayResults.size())));
  // The results must form a square and match m_rayGrid in number, since both are indexed with row
  // * n + column from here on.
  if (n <= 0 || static_cast<size_t>(n) * n != m_rayResults.size() ||
      m_rayGrid.size() != m_rayResults.size()) {
    Print(LOG_ERROR, "Ray caster: the ray results do not make a square grid; nothing is measured.");
    return;
  }

  m_lastPhaseSeconds = PhaseSeconds();
  Clock::time_point phase = Clock::now();

  // 1. Median filter of the crossings.
  const int h = static_cast<int>(static_cast<uint16_t>(project.GetMedianFilterSize())) / 2;
  {
    // The medians are written to a copy, so each window sees only unfiltered neighbours. The
    // window has 2h + 1 rays per side: sizes 2 and 3 both give h = 1 and nine rays. The outer h
    // rows and columns lack a full window and keep their values.
    std::vector<RayResult> filtered = m_rayResults;
    std::vector<float> tops;
    std::vector<float> bottoms;
    for (int r = h; r < n - h; ++r) {
      for (int c = h; c < n - h; ++c) {
        tops.clear();
        bottoms.clear();
        for (int dr = -h; dr <= h; ++dr) {
          for (int dc = -h; dc <= h; ++dc) {
            const RayResult& q = m_rayResults[(r + dr) * n + (c + dc)];
            tops.push_back(q.top);
            bottoms.push_back(q.bottom);
          }
        }
        std::sort(tops.begin(), tops.end());
        std::sort(bottoms.begin(), bottoms.end());
        filtered[r * n + c].top = tops[tops.size() / 2];
        filtered[r * n + c].bottom = bottoms[bottoms.size() / 2];
      }
    }
    m_rayResults.swap(filtered);
  }
  m_lastPhaseSeconds.medianFilter = Since(phase);

  // 2. Crop of an enlarged grid back to the box asked for.
  if (m_hasPendingTransform) {
    // Drops the h border rays the median could not filter and one more on each side. With n = 10
    // and h = 1, C is 2 and 6 rays per side remain.
    const int C = h + 1;
    const int kept = n - 2 * C;
    if (kept <= 0) {
      Print(LOG_ERROR, "Ray caster: the enlarged grid of %d rays per side is too small to crop; "
               "nothing is measured.", n);
      return;
    }
    const glm::mat4 I = glm::inverse(m_pendingTransform);
    std::vector<RayResult> results;
    std::vector<glm::vec2> grid;
    std::vector<std::vector<float>> rays;
    const bool haveRays = m_rays.size() == m_rayResults.size();
    for (int r = C; r < n - C; ++r) {
      for (int c = C; c < n - C; ++c) {
        const int i = r * n + c;
        const glm::vec2 g = m_rayGrid[i];
        // Each crossing goes from the enlarged box to project coordinates and from there into the
        // box asked for, so the same point keeps its place under the new transform.
        const glm::vec4 p1 = I * (m_transform * glm::vec4(g.x, m_rayResults[i].top, g.y, 1.0f));
        const glm::vec4 p2 = I * (m_transform * glm::vec4(g.x, m_rayResults[i].bottom, g.y, 1.0f));
        results.push_back(RayResult{p1.y, p2.y, 0.0f});
        grid.emplace_back(p1.x, p1.z);
        if (haveRays) rays.push_back(std::move(m_rays[i]));
      }
    }
    n = kept;
    // Everything indexed by ray is exchanged together with the transform, and n with it. Clearing
    // the pending flag keeps a later run from cropping the grid again.
    m_transform = m_pendingTransform;
    m_rayResults.swap(results);
    m_rayGrid.swap(grid);
    if (haveRays) m_rays.swap(rays);
    m_hasPendingTransform = false;
    m_pendingTransform = glm::mat4(1.0f);
  }
  const glm::mat4 T = m_transform;
  const int32_t N = static_cast<int32_t>(m_rayResults.size());

  // 3. The two surfaces, one vertex per ray.
  std::vector<glm::vec3> topVertices(N);
  std::vector<glm::vec3> bottomVertices(N);
  for (int i = 0; i < N; ++i) {
    const glm::vec2 g = m_rayGrid[i];
    topVertices[i] = glm::vec3(T * glm::vec4(g.x, m_rayResults[i].top, g.y, 1.0f));
    bottomVertices[i] = glm::vec3(T * glm::vec4(g.x, m_rayResults[i].bottom, g.y, 1.0f));
  }

  // 4. Top triangles: each grid quad split along its diagonal.
  std::vector<int32_t> topTriangles;
  for (int c = 0; c < n; ++c) {
    for (int r = 1; r < n; ++r) {
      const int I = c + r * n;
      if (c != n - 1) topTriangles.insert(topTriangles.end(), {I - n, I - n + 1, I});
      if (c != 0) topTriangles.insert(topTriangles.end(), {I - n, I, I - 1});
    }
  }

  // 5. Mean normal of the top surface, each triangle weighted by its area:
  // the rays sit on a regular grid, so the area-weighted sum is the mean
  // slope of the surface, while a mean of unit normals leans towards the flat
  // treads of a surface that follows voxel steps (degrees off on a tilted
  // sheet, and the thickness along it too long).
  glm::vec3 normalSum(0.0f);
  for (size_t t = 0; t + 2 < topTriangles.size(); t += 3) {
    const glm::vec3& a = topVertices[topTriangles[t]];
    const glm::vec3 cr =
        glm::cross(topVertices[topTriangles[t + 1]] - a, topVertices[topTriangles[t + 2]] - a);
    const float length = glm::length(cr);
    // The cross product is left at its full length, twice the triangle's area, which is what
    // weights the sum. Triangles without area or with overflowing numbers are skipped.
    if (length > 0.0f && std::isfinite(length)) normalSum += cr;
  }
  // A mirrored box (one or three negative scales) turns the grid's winding
  // over: its triangles' normals then face away from the bottom surface.
  if (glm::determinant(glm::mat3(T)) < 0.0f) normalSum = -normalSum;
  const float normalLength = glm::length(normalSum);
  if (!(normalLength > 0.0f) || !std::isfinite(normalLength)) {
    // A single ray, or a surface folded onto itself: the rays' own direction.
    normalSum = -glm::vec3(T[1]);
  }
  m_meanNormal = glm::normalize(normalSum);

  // 6. Slab mesh (both surfaces and the side walls) and bottom mesh.
  std::vector<float> slabPositions;
  slabPositions.reserve(static_cast<size_t>(N) * 6);
  for (const glm::vec3& v : topVertices) slabPositions.insert(slabPositions.end(), {v.x, v.y, v.z});
  for (const glm::vec3& v : bottomVertices) slabPositions.insert(slabPositions.end(), {v.x, v.y, v.z});
  // The bottom vertices follow the top ones in one list, so a bottom vertex is its ray's index
  // plus N.
  std::vector<int32_t> slabIndices = topTriangles;
  for (int32_t index : topTriangles) slabIndices.push_back(index + N);
  {
    const int columns[2] = {0, n - 1};
    // The walls join both surfaces along the first and last column, and the next loop does so
    // along the first and last row. They close the slab, which step 12 needs: an odd number of
    // crossings means inside only for a closed mesh. With n = 1 both columns coincide and no wall
    // results.
    for (int pass = 0; pass < (n == 1 ? 1 : 2); ++pass) {
      const int c = columns[pass];
      for (int i = 0; i < n; ++i) {
        const int H = c + i * n;
        if (i != n - 1) slabIndices.insert(slabIndices.end(), {H, H + N, H + n + N});
        if (i != 0) slabIndices.insert(slabIndices.end(), {H + N, H, H - n});
      }
    }
    for (int pass = 0; pass < (n == 1 ? 1 : 2); ++pass) {
      const int r = columns[pass];
      for (int i = 0; i < n; ++i) {
        const int J = r * n + i;
        if (i != n - 1) slabIndices.insert(slabIndices.end(), {J, J + N, J + N + 1});
        if (i != 0) slabIndices.insert(slabIndices.end(), {J + N, J, J - 1});
      }
    }
  }
  std::vector<float> bottomPositions;
  bottomPositions.reserve(static_cast<size_t>(N) * 3);
  for (const glm::vec3& v : bottomVertices) bottomPositions.insert(bottomPositions.end(), {v.x, v.y, v.z});
  std::vector<int32_t> bottomIndices = topTriangles;
  CollisionMesh slabMesh;
  slabMesh.SetMesh(slabPositions, slabIndices);
  CollisionMesh bottomMesh;
  bottomMesh.SetMesh(bottomPositions, bottomIndices);
  m_lastPhaseSeconds.meshes = Since(phase);

  // 7. Thickness along the mean normal.
  double sum = 0.0;
  int hits = 0;
  float largest = 0.0f;
  std::vector<char> met(N, 0);
  for (int i = 0; i < N; ++i) {
    float d = 0.0f;
    if (RayCastMeshNearest(bottomMesh, topVertices[i], m_meanNormal, d)) {
      // From here on bottom holds the distance to the lower surface along the mean normal. A ray
      // whose line misses that surface keeps its old bottom, is marked by a thickness of -1 and
      // stays out of the average.
      m_rayResults[i].bottom = d;
      sum += d;
      largest = std::max(largest, d);
      ++hits;
      met[i] = 1;
    } else {
      m_rayResults[i].normalizedThickness = -1.0f;
    }
  }
  m_averageThickness = hits > 0 ? static_cast<float>(sum / hits) : 0.0f;
  for (int i = 0; i < N; ++i) {
    // The test for a positive distance also guards the division: where one exists, largest is at
    // least as big. A distance of 0 leaves the normalised thickness at 0.
    if (met[i] && m_rayResults[i].bottom > 0.0f) {
      m_rayResults[i].normalizedThickness = m_rayResults[i].bottom / largest;
    }
  }
  m_lastPhaseSeconds.thickness = Since(phase);

  // 8. The box between the two threshold planes.
  const float yT = 1.0f - 2.0f * m_distanceThresholds.x;
  const float yB = 1.0f - 2.0f * m_distanceThresholds.y;
  const glm::vec3 local[8] = {{-1, yT, -1}, {1, yT, -1}, {-1, yT, 1}, {1, yT, 1},
                              {-1, yB, -1}, {1, yB, -1}, {-1, yB, 1}, {1, yB, 1}};
  glm::vec3 corners[8];
  glm::vec3 lo(1e12f);
  glm::vec3 hi(-1e24f);
  for (int i = 0; i < 8; ++i) {
    corners[i] = glm::vec3(T * glm::vec4(local[i], 1.0f));
    lo = glm::min(lo, corners[i]);
    hi = glm::max(hi, corners[i]);
  }

  // 9. The voxel region, read from a coarser level while it is too large.
  const glm::vec3 voxelSize = project.GetVoxelSize();
  const glm::vec3 dims = stackSize / voxelSize;
  ProjectIO::CoordinateFrame frame(voxelSize, dims);
  const glm::vec3 vMin = glm::floor(frame.FromCustomFrame(lo, ProjectIO::CoordinateFrame::BottomLeft,
                                                          ProjectIO::CoordinateFrame::Voxels));
  const glm::vec3 vMax = glm::ceil(frame.FromCustomFrame(hi, ProjectIO::CoordinateFrame::BottomLeft,
                                                         ProjectIO::CoordinateFrame::Voxels));
  const Raster::DataType rasterType =
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  if (static_cast<int>(rasterType) < 0) {
    Print(LOG_ERROR, "Ray caster: the project's voxel type cannot be read; nothing is measured.");
    return;
  }
  const int b = Raster::GetBytesPerVoxel(rasterType);
  const int pyramidHeight = project.GetPyramidHeight();
  glm::dvec3 e = glm::dvec3(vMax - vMin);
  int L = 1;
  // Each step halves all three axes and so divides the bytes by 8. A region of 400 voxels per side
  // at 1 byte goes from 64 to 8 to 1 million, which is within the limit, so L = 3, k = 2 and f =
  // 4. The break keeps k at pyramidHeight at most, so the level passed to ReadProjectRegion does
  // not become negative.
  while (e.z * b * e.y * e.x > kRegionByteLimit) {
    if (L > pyramidHeight) break;
    e *= 0.5;
    ++L;
  }
  const int k = L - 1;
  const int f = 1 << k;
  // Clipped to the volume at that level: voxels that do not exist are not
  // classified.
  const glm::ivec3 levelDims = glm::ivec3(glm::ceil(dims / static_cast<float>(f)));
  glm::ivec3 offset = glm::ivec3(vMin / static_cast<float>(f));
  glm::ivec3 end = glm::ivec3(vMax / static_cast<float>(f));
  offset = glm::clamp(offset, glm::ivec3(0), levelDims);
  // The lower bound is the clamped offset, so a box outside the volume gives a size of 0 rather
  // than a negative one, and the classification is skipped.
  end = glm::clamp(end, offset, levelDims);
  const glm::ivec3 size = end - offset;
  m_lastLevelStep = k;
  m_lastRegionSize = size;
  m_lastRegionBytes = static_cast<uint64_t>(size.x) * size.y * size.z * b;

  // 10. Area of the top face, in square metres where the unit is known.
  m_crossSectionalArea = glm::length(corners[1] - corners[0]) * glm::length(corners[2] - corners[0]);
  m_crossSectionalArea *= SquareMetresPerUnit(project.GetVoxelUnit());

  // 11. Box mesh.
  std::vector<float> boxPositions;
  for (const glm::vec3& v : corners) boxPositions.insert(boxPositions.end(), {v.x, v.y, v.z});
  std::vector<int32_t> boxIndices = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 0, 1, 4, 5, 4, 1,
                                     2, 3, 6, 7, 6, 3, 0, 2, 4, 6, 4, 2, 1, 3, 5, 7, 5, 3};
  CollisionMesh boxMesh;
  boxMesh.SetMesh(boxPositions, boxIndices);
  m_lastPhaseSeconds.meshes += Since(phase);

  // 12. Voxel classification.
  double siteSum = 0.0;
  double bandSum = 0.0;
  double solid = 0.0;
  double empty = 0.0;
  if (size.x > 0 && size.y > 0 && size.z > 0) {
    const Raster region =
        ReadProjectRegion(project, 0, pyramidHeight - k, offset, size, true);
    if (!region.Valid()) {
      Print(LOG_ERROR, "Ray caster: the region of the box could not be read; nothing is measured.");
      return;
    }
    m_lastPhaseSeconds.regionRead = Since(phase);
    // The band leaves out an eighth of the mean thickness at either end, where voxels lie close to
    // a surface: a thickness of 8 keeps distances from 1 to 7.
    const float lowBand = 0.125f * m_averageThickness;
    const float highBand = 0.875f * m_averageThickness;
    const int bytesPerVoxel = region.GetBytesPerVoxel();
    const Raster::DataType type = region.GetDataType();
    const glm::vec3 start = glm::vec3(offset * f);
    // Every voxel's query runs along the mean normal: the triangles are
    // sorted once by where they fall across it, so a query tests only the
    // few triangles in line with its voxel (the answers are the full-mesh
    // queries' own). The x slices are shared out to helper threads (the
    // meshes are read only) and joined before the call returns. Sums of
    // whole gray levels in doubles are exact, so the result does not depend
    // on the split.
    const SB::ParallelRayQuery slabQuery(slabMesh, m_meanNormal);
    const SB::ParallelRayQuery boxQuery(boxMesh, m_meanNormal);
    struct Sums {
      double site = 0.0;
      double band = 0.0;
      double solid = 0.0;
      double empty = 0.0;
    };
    // Handles the x slices from x0 up to but not including x1. Everything captured by reference is
    // only read; the one thing written is the Sums object, which belongs to a single thread.
    auto classify = [&](int x0, int x1, Sums& sums) {
      for (int x = x0; x < x1; ++x) {
        for (int y = 0; y < size.y; ++y) {
          for (int z = 0; z < size.z; ++z) {
            // Region indices are scaled back to full-resolution voxels by f: with f = 4 and a
            // start of 40, index 3 stands for voxel 52.
            const glm::vec3 voxel = start + glm::vec3(x, y, z) * static_cast<float>(f);
            const glm::vec3 p = frame.ToCustomFrame(voxel, ProjectIO::CoordinateFrame::BottomLeft,
                                                    ProjectIO::CoordinateFrame::Voxels);
            const double g = SampleAt(region.GetScanLinePtr(y, z), x, type, bytesPerVoxel);
            float d = 0.0f;
            int crossings = 0;
            // An odd number of crossings along the normal puts the voxel inside the closed slab.
            // Only there can it count for the band, as solid if its gray level is above 0 and as
            // empty otherwise.
            if (slabQuery.Cast(p, d, crossings) && crossings % 2 == 1) {
              sums.site += g;
              if (d >= lowBand && d <= highBand) {
                if (g > 0.0) {
                  sums.band += g;
                  sums.solid += 1.0;
                } else {
                  sums.empty += 1.0;
                }
              }
            } else if (boxQuery.Cast(p, d, crossings) && crossings % 2 == 1) {
              sums.site += g;
            }
          }
        }
      }
    };
    const int64_t voxels = static_cast<int64_t>(size.x) * size.y * size.z;
    int workers = static_cast<int>(std::min<unsigned>(SB::UsableCores(), 8u));
    // Below 65536 voxels the calling thread does the work alone. The limit of one worker per x
    // slice, next, keeps every share non-empty.
    if (workers < 1 || voxels < 65536) workers = 1;
    workers = std::min(workers, size.x);
    std::vector<Sums> parts(workers);
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
      // The bounds come from one formula, so neighbouring shares meet without gap or overlap: 100
      // slices over 8 workers give 12 to 25 for worker 1. The calling thread takes share 0.
      threads.emplace_back(classify, size.x * i / workers, size.x * (i + 1) / workers,
                           std::ref(parts[i]));
    }
    classify(0, size.x / workers, parts[0]);
    // All threads have to be joined before parts is read, and before the locals they refer to go
    // out of scope.
    for (std::thread& thread : threads) thread.join();
    for (const Sums& part : parts) {
      siteSum += part.site;
      bandSum += part.band;
      solid += part.solid;
      empty += part.empty;
    }
  }

  m_lastPhaseSeconds.classification = Since(phase);

  // 13. Results.
  m_siteGrayLevelSum = siteSum * std::pow(8.0, k);
  m_bandVoxelCount = solid + empty;
  m_bandGrayLevelSum = bandSum;
  m_averageGrayLevel = m_bandVoxelCount > 0.0 ? bandSum / m_bandVoxelCount : 0.0;
  m_porosity = m_bandVoxelCount > 0.0 ? static_cast<float>(empty / m_bandVoxelCount) : 0.0f;
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

// The zero transform makes ComputeMeasures refuse to run until a usable one is set. The rays
// themselves stay in m_rays, only marked as no longer present.
void RayCaster::ClearRayData() {
  m_intenVsDisProfile.assign(kProfileEntries, glm::vec4(0.0f));
  m_hasRayData = false;
  m_analysisPending = false;
  m_transform = glm::mat4(0.0f);
  m_menuRefresh[0] = m_menuRefresh[1] = true;
}

bool RayCaster::IsMapTextureReady() const {
  return m_hasRayData && m_mapRaster.Valid() && m_mapMode != 3;
}

void RayCaster::BindMapTexture() {
  if (!IsMapTextureReady() || !SB::GL::EntryPointsLoaded()) return;
  const glm::ivec3 size = m_mapRaster.GetSize();
  // m_mapMode serves as the z slice of the raster, so it must lie within the depth before the data
  // pointer is advanced by it.
  if (m_mapMode < 0 || m_mapMode >= size.z) return;
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, m_mapTexture);
  const size_t bytes = static_cast<size_t>(m_mapRaster.GetBytesPerVoxel());
  // Uploads one slice on every call. For mode 2 of a 64 by 64 raster at 4 bytes it starts at byte
  // 2 * 64 * 64 * 4 = 32768.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               m_mapRaster.GetData() + static_cast<size_t>(m_mapMode) * size.x * size.y * bytes);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Unit 0 is made active again so that later texture calls do not land on unit 5, where the map
  // stays bound.
  glActiveTexture(GL_TEXTURE0);
}
