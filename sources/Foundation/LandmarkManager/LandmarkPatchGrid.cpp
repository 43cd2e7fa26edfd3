// Patch grids: the layout of anchors and locks, resampling to other counts,
// placing on a mesh, re-interpolation from the locked points (Catmull-Rom
// along the border, mean value coordinates inside) and projection onto the
// mesh.
//
// Positions are project space; the mesh is cast in its own space (the mesh
// set's world matrix W) and the project's transformation T takes project
// space to the world, so a point goes to mesh space by W^-1 T and back by
// T^-1 W. Both are formed once per re-interpolation, not per point: a drag
// re-projects every unlocked point (two ray casts each) on every move.
#include <cfloat>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"

namespace {

// Knot exponent of the border splines: close to uniform, which keeps the
// run's points evenly spread between two locked points.
constexpr float kLandmarkPatchAlpha = 0.001f;
// Distance of neighbouring points of a freshly placed grid, world units.
constexpr float kLandmarkPatchSpacing = 0.01f;

struct LandmarkPatchFrames {
  bool ok = false;
  glm::mat4 toMesh{1.0f};    // project space -> mesh space
  glm::mat4 fromMesh{1.0f};  // mesh space -> project space
};

bool LandmarkPatchIsZero(const glm::vec3& p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }

// The nearer of the hits along +n and -n wins. The second cast only matters
// when it is nearer than the first, so it is bounded by it; the side that
// won last is cast first (a grid's normals all face one way, so after the
// first point the unbounded cast is nearly always the short one).
void LandmarkPatchSnap(LandmarkManager::PatchLandmark& patch, int index,
                       const LandmarkPatchFrames& frames, bool& minusFirst) {
  LandmarkManager::GridPoint& point = patch.grid[static_cast<size_t>(index)];
  if (!frames.ok || !patch.targetMesh) {
    point.snapPos = point.interpPos;
    return;
  }
  const SurfaceMesh& mesh = *patch.targetMesh;
  const glm::vec3 n = patch.GetNormalVector(index);
  const glm::vec3 o(frames.toMesh * glm::vec4(point.interpPos, 1.0f));
  const glm::vec3 e(frames.toMesh * glm::vec4(n, 0.0f));
  float t1, t2;  // along +e and -e
  if (minusFirst) {
    t2 = mesh.IntersectRay(o, -e);
    t1 = mesh.IntersectRayBelow(o, e, t2);  // only a hit nearer than t2 wins
  } else {
    t1 = mesh.IntersectRay(o, e);
    // A hit at t1 itself wins on the minus side too.
    t2 = mesh.IntersectRayBelow(o, -e, std::nextafter(static_cast<double>(t1), DBL_MAX));
    if (t2 > t1) t2 = FLT_MAX;
  }
  if (t1 < t2) {
    point.snapPos = glm::vec3(frames.fromMesh * glm::vec4(o + t1 * e, 1.0f));
    minusFirst = false;
  } else if (t2 != FLT_MAX) {
    point.snapPos = glm::vec3(frames.fromMesh * glm::vec4(o - t2 * e, 1.0f));
    minusFirst = true;
  } else {
    point.snapPos = point.interpPos;
  }
}

// One border: L points from start by step. Runs of unlocked points between
// two locked ones are filled with the Catmull-Rom segment between them, the
// locked points before and after as outer control points (mirrored where
// there is none). A run without a locked point (or a set one) on either side
// keeps its positions.
void LandmarkPatchBorder(std::vector<LandmarkManager::GridPoint>& grid, int start, int step,
                         int length) {
  auto at = [&](int k) -> LandmarkManager::GridPoint& {
    return grid[static_cast<size_t>(start + k * step)];
  };
  glm::vec3 p0(0.0f), p1(0.0f);
  bool p0Set = false, p1Set = false;
  int k = 0;
  while (k < length) {
    if (at(k).isLocked) {
      if (p1Set) {
        p0 = p1;
        p0Set = true;
      }
      p1 = at(k).interpPos;
      p1Set = !LandmarkPatchIsZero(p1);
      ++k;
      continue;
    }
    int end = k;  // first locked point after the run
    while (end < length && !at(end).isLocked) ++end;
    const int runLength = end - k;
    if (end >= length || !p1Set || LandmarkPatchIsZero(at(end).interpPos)) {
      k = end;
      continue;
    }
    const glm::vec3 p2 = at(end).interpPos;
    int next = end + 1;
    while (next < length && !at(next).isLocked) ++next;
    glm::vec3 p3 = next < length ? at(next).interpPos : glm::vec3(0.0f);
    if (next >= length || LandmarkPatchIsZero(p3)) p3 = p2 + (p2 - p1);
    const glm::vec3 q0 = p0Set ? p0 : p1 - (p2 - p1);
    for (int r = 1; r <= runLength; ++r)
      at(k + r - 1).interpPos =
          CatmullRom(q0, p1, p2, p3, static_cast<float>(r) / (runLength + 1), kLandmarkPatchAlpha);
    k = end;
  }
}

}  // namespace

glm::vec4 MeanValueCoordinates(const glm::vec2& c0, const glm::vec2& c1, const glm::vec2& c2,
                               const glm::vec2& c3, const glm::vec2& p) {
  const glm::dvec2 c[4] = {glm::dvec2(c0), glm::dvec2(c1), glm::dvec2(c2), glm::dvec2(c3)};
  const glm::dvec2 q(p);
  glm::dvec2 s[4];
  double r[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = c[i] - q;
    r[i] = glm::length(s[i]);
  }
  const double eps = std::ldexp(1.0, -23);
  for (int i = 0; i < 4; ++i) {
    if (r[i] < eps) {
      glm::vec4 w(0.0f);
      w[i] = 1.0f;
      return w;
    }
  }
  double A[4], D[4], R[4];
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    A[i] = s[i].x * s[j].y - s[i].y * s[j].x;
    D[i] = glm::dot(s[i], s[j]);
    R[i] = r[i] * r[j];
  }
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(A[i]) < 1e-12 * R[i] && D[i] <= 0.0) {
      const int j = (i + 1) % 4;
      glm::vec4 w(0.0f);
      w[i] = static_cast<float>(r[j] / (r[i] + r[j]));
      w[j] = static_cast<float>(r[i] / (r[i] + r[j]));
      return w;
    }
  }
  double t[4];
  for (int i = 0; i < 4; ++i) t[i] = A[i] != 0.0 ? std::fabs((R[i] - D[i]) / A[i]) : 0.0;
  double w[4];
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    w[i] = (t[(i + 3) % 4] + t[i]) / r[i];
    sum += w[i];
  }
  if (sum != 0.0)
    for (double& v : w) v /= sum;
  return glm::vec4(static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2]),
                   static_cast<float>(w[3]));
}

bool LandmarkManager::SetGridExtraPoints(PatchLandmarkPtr patch, int extraPointsX,
                                         int extraPointsY) {
  if (!patch) return false;
  // Counts beyond a few hundred would ask for grids of millions of points.
  if (extraPointsX < 0 || extraPointsY < 0 || extraPointsX > 1000 || extraPointsY > 1000) {
    Print(LOG_ERROR, "The patch %s cannot have %d x %d extra points; its size is unchanged",
          patch->label.c_str(), extraPointsX, extraPointsY);
    return false;
  }
  patch->extraPointsX = extraPointsX;
  patch->extraPointsY = extraPointsY;
  if (!patch->targetMesh) return false;
  const size_t columns = static_cast<size_t>(patch->TotalX());
  const size_t rows = static_cast<size_t>(patch->TotalY());
  if (patch->grid.empty()) {
    patch->grid.assign(columns * rows, GridPoint());
    SetGridLayout(*patch, true);
    return false;
  }
  // The old size from its anchors: the second anchor of the first row.
  size_t i = 1;
  while (i < patch->grid.size() && !patch->grid[i].isAnchor) ++i;
  const int oldExtraX = static_cast<int>(i) - 1;
  const size_t oldColumns = 4 * (i - 1) + 5;
  const size_t oldRows = patch->grid.size() / oldColumns;
  const int oldExtraY = (static_cast<int>(oldRows) - 5) / 4;
  const bool consistent =
      oldRows >= 5 && oldColumns * oldRows == patch->grid.size() && (oldRows - 5) % 4 == 0;
  if (consistent && oldExtraX == extraPointsX && oldExtraY == extraPointsY) return false;
  std::vector<GridPoint> grid(columns * rows);
  std::swap(grid, patch->grid);
  SetGridLayout(*patch, !consistent);
  if (consistent) {
    for (size_t j = 0; j < grid.size(); ++j) {
      if (!grid[j].isLocked) continue;
      const size_t r = j / oldColumns;
      const size_t c = j % oldColumns;
      const size_t nc =
          c * static_cast<size_t>(extraPointsX + 1) / static_cast<size_t>(oldExtraX + 1);
      const size_t nr =
          r * static_cast<size_t>(extraPointsY + 1) / static_cast<size_t>(oldExtraY + 1);
      GridPoint& g = patch->grid[nc + nr * columns];
      g.isLocked = true;
      g.snapPos = grid[j].snapPos;
      g.interpPos = grid[j].interpPos;
    }
  } else {
    Print(LOG_WARNING, "The grid of the patch %s had no patch layout; it is laid out anew",
          patch->label.c_str());
  }
  RecalculateGrid(patch);
  return true;
}

void LandmarkManager::PlacePatch(PatchLandmarkPtr patch, const glm::vec3& position,
                                 const glm::mat4& pose) {
  if (!patch) return;
  BaseProject* project = ManagerProject();
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  MeshSet* meshes = ManagerMeshSet();
  if (!transformation || !meshes) return;
  const glm::vec3 d = -glm::vec3(pose[2]);
  const auto [distance, mesh] = meshes->GetNearestMesh(position, d);
  if (!mesh) return;
  patch->targetMesh = mesh;
  patch->targetMeshName = mesh->GetName();
  SetGridExtraPoints(patch, patch->extraPointsX, patch->extraPointsY);
  const int columns = patch->TotalX();
  const int rows = patch->TotalY();
  if (patch->grid.size() != static_cast<size_t>(columns) * static_cast<size_t>(rows)) return;
  const glm::mat4 toMesh = glm::inverse(meshes->GetMeshWorldMatrix(*mesh));
  const glm::vec3 across(pose[0]);
  const glm::vec3 up(pose[1]);
  const glm::vec3 meshDirection(toMesh * glm::vec4(d, 0.0f));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const glm::vec3 q = position +
                          (static_cast<float>(y - rows / 2) * kLandmarkPatchSpacing) * up +
                          (static_cast<float>(x - columns / 2) * kLandmarkPatchSpacing) * across;
      const float t = mesh->IntersectRay(glm::vec3(toMesh * glm::vec4(q, 1.0f)), meshDirection);
      const glm::vec3 hit = t < FLT_MAX ? q + t * d : q + distance * d;
      GridPoint& g = patch->grid[static_cast<size_t>(patch->XY(x, y))];
      g.snapPos = g.interpPos = transformation->TransformPositionToObjectSpace(hit);
    }
  }
  SavePatchToDB(patch);
}

namespace {

LandmarkPatchFrames LandmarkPatchFramesOf(const LandmarkManager::PatchLandmark& patch,
                                          const BaseProject* project, const MeshSet* meshes) {
  LandmarkPatchFrames frames;
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!patch.targetMesh || !meshes || !transformation) return frames;
  const glm::mat4 world = meshes->GetMeshWorldMatrix(*patch.targetMesh);
  const glm::mat4 toWorld = transformation->GetCorrectedTransform();
  frames.toMesh = glm::inverse(world) * toWorld;
  frames.fromMesh = glm::inverse(toWorld) * world;
  frames.ok = true;
  return frames;
}

}  // namespace

void LandmarkManager::SnapPointToSurface(PatchLandmarkPtr patch, int index) {
  if (!patch || index < 0 || static_cast<size_t>(index) >= patch->grid.size()) return;
  bool minusFirst = false;
  LandmarkPatchSnap(*patch, index,
                    LandmarkPatchFramesOf(*patch, ManagerProject(), ManagerMeshSet()), minusFirst);
}

void LandmarkManager::RecalculateGrid(PatchLandmarkPtr patch) {
  if (!patch) return;
  const int columns = patch->TotalX();
  const int rows = patch->TotalY();
  if (patch->grid.size() != static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
    Print(LOG_WARNING,
          "The grid of the patch %s does not have its %d x %d points; it is left as it is",
          patch->label.c_str(), columns, rows);
    return;
  }
  std::vector<GridPoint>& grid = patch->grid;
  // 1. The border.
  LandmarkPatchBorder(grid, 0, 1, columns);
  LandmarkPatchBorder(grid, (rows - 1) * columns, 1, columns);
  LandmarkPatchBorder(grid, 0, columns, rows);
  LandmarkPatchBorder(grid, columns - 1, columns, rows);
  // 2. The inside, from the four border points in line with each point.
  for (int x = 1; x < columns - 1; ++x) {
    const float u = static_cast<float>(x) / static_cast<float>(columns - 1);
    for (int y = 1; y < rows - 1; ++y) {
      const float v = static_cast<float>(y) / static_cast<float>(rows - 1);
      const glm::vec4 w =
          MeanValueCoordinates(glm::vec2(u, 0.0f), glm::vec2(0.0f, v), glm::vec2(u, 1.0f),
                               glm::vec2(1.0f, v), glm::vec2(u, v));
      grid[static_cast<size_t>(patch->XY(x, y))].interpPos =
          w[0] * grid[static_cast<size_t>(patch->XY(x, 0))].interpPos +
          w[1] * grid[static_cast<size_t>(patch->XY(0, y))].interpPos +
          w[2] * grid[static_cast<size_t>(patch->XY(x, rows - 1))].interpPos +
          w[3] * grid[static_cast<size_t>(patch->XY(columns - 1, y))].interpPos;
    }
  }
  // 3. Onto the surface.
  const LandmarkPatchFrames frames =
      LandmarkPatchFramesOf(*patch, ManagerProject(), ManagerMeshSet());
  bool minusFirst = false;
  for (size_t i = 0; i < grid.size(); ++i)
    if (!grid[i].isLocked) LandmarkPatchSnap(*patch, static_cast<int>(i), frames, minusFirst);
}

void LandmarkManager::MoveAnchorPoint(PatchLandmarkPtr patch, const glm::vec3& position) {
  if (!patch) return;
  if (GridPoint* anchor = patch->ActiveAnchor()) {
    anchor->interpPos = position;
    anchor->isLocked = true;
    SnapPointToSurface(patch, patch->activeAnchor);
  }
  RecalculateGrid(patch);
}
