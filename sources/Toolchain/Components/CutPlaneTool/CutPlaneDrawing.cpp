// The cut plane tool's visible feedback: the blade in the hand, the dashed
// outline of each cut on the project's box, the slice label while normals
// snap to the axes, and the raw data patch's frame.

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"

namespace {

constexpr float kCpBladeDegrees = 0.017453292f;

// Turns a direction about X. A positive angle lifts the forward direction: (0, 0, -0.15) turned by
// 90 degrees becomes (0, 0.15, 0).
glm::vec3 CpRotateX(const glm::vec3& v, float radians) {
  return glm::vec3(glm::rotate(glm::mat4(1.0f), radians, glm::vec3(1.0f, 0.0f, 0.0f)) *
                   glm::vec4(v, 0.0f));
}

}  // namespace

void CutPlane::DrawBlades(float angle, const glm::mat4& r, const glm::vec3& p, bool primary,
                          int remoteUser) {
  Core* core = CoreOf();
  if (!core) return;
  if (KeyFrameManager* keys = core->GetKeyFrameManager()) {
    // A capture hides just the local blade, so other participants' blades still appear in it; the
    // preview test below hides them all.
    if (keys->GetIsCapturing() && remoteUser == -1) return;
    if (keys->GetIsCapturingPreview()) return;
  }
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  if (!renderer || !world) return;
  const VRSelector* selector = core->GetVRSelector();
  // On a stereo display the blade and its distance from the hand shrink together, because k
  // multiplies each offset.
  const float k = selector && selector->GetIsStereoDisplay() ? 0.75f : 1.0f;
  const glm::vec3 base = p - 0.07f * k * glm::vec3(r[2]);
  // The first corner lies 0.15 to the side, at negative X for the primary hand and positive X for
  // the other, so the two blades mirror each other.
  const float side = primary ? -0.15f : 0.15f;
  const glm::vec3 p0 = base + k * (side * glm::vec3(r[0]) + glm::vec3(r[3]));
  const glm::vec3 w1 = CpRotateX(glm::vec3(0.0f, 0.0f, -0.15f), angle * kCpBladeDegrees);
  // The -side cancels the sideways shift in p0, which puts this corner straight ahead of the base.
  // The right angle is therefore at p1, between the forward leg and the sideways one.
  const glm::vec3 w2 = CpRotateX(glm::vec3(-side, 0.0f, -0.15f), angle * kCpBladeDegrees);
  // The tilt is applied in the hand's frame before the pose, the same order Update uses for the
  // cutting plane. Changing one without the other would make the blade show a different plane from
  // the one being cut.
  const glm::vec3 p1 = p0 + k * glm::vec3(r * glm::vec4(w1, 1.0f));
  const glm::vec3 p2 = p0 + k * glm::vec3(r * glm::vec4(w2, 1.0f));
  // White: the alpha-plane program tints the texture by the vertex colour
  // and drops what comes out transparent, so a zero colour hid the blade.
  for (const glm::vec3& v : {p1, p2, p0})
    renderer->AddVertex(world->TransformPoint(v), 0.0f, glm::ivec4(255));
  renderer->SetBillboardTexture(m_bladesTexture, glm::ivec2(1, 1), glm::ivec2(0, 0));
  renderer->AddTexturedTrianglesIgnoreDepth(false);
}

// Takes the box's edges in three groups of four parallel ones and solves n.(s + t * edge) + d = 0
// for each. The plane (1, 0, 0, -0.5) on a unit box gives t = 0.5 on the four X edges, hence four
// points at x = 0.5. The points come in edge order, not around the polygon, and a corner shared by
// several edges can appear more than once.
std::vector<glm::vec3> CutPlane::IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& lo,
                                                       const glm::vec3& hi) {
  const glm::vec3 n(plane);
  const float d = plane.w;
  std::vector<glm::vec3> points;
  // The edge starts per axis: the other two axes at lo/hi in the order
  // (lo, lo), (hi, lo), (lo, hi), (hi, hi) of the two remaining axes.
  for (int axis = 0; axis < 3; ++axis) {
    const int u = axis == 0 ? 1 : 0;
    const int v = axis == 2 ? 1 : 2;
    for (int k = 0; k < 4; ++k) {
      glm::vec3 s = lo;
      if (k & 1) s[u] = hi[u];
      if (k & 2) s[v] = hi[v];
      const float delta = hi[axis] - lo[axis];
      const float denominator = n[axis] * delta;
      // An edge parallel to the plane, or one of zero length, has no single crossing. An all-zero
      // plane is dropped here too and yields an empty list.
      if (denominator == 0.0f) continue;
      const float t = -(glm::dot(n, s) + d) / denominator;
      // The start of an edge is excluded and its end included. A plane lying on the box's low face
      // thus gives no points, while one on the high face gives that face's four corners.
      if (t > 0.0f && t <= 1.0f) {
        glm::vec3 q = s;
        q[axis] += t * delta;
        points.push_back(q);
      }
    }
  }
  return points;
}

std::vector<glm::vec3> CutPlane::NearestBoxCorners(const glm::vec4& plane, const glm::vec3& lo,
                                                   const glm::vec3& hi) {
  const glm::vec3 n(plane);
  // Divides each distance below, so the normal must not be zero.
  const float length = glm::length(n);
  std::vector<std::pair<float, glm::vec3>> corners;
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the corner: k = 5 is (hi.x, lo.y, hi.z).
    const glm::vec3 c(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
    corners.emplace_back(std::abs(glm::dot(n, c) + plane.w) / length, c);
  }
  // Stability settles ties by corner number. For the plane (1, 0, 0, 2) and a unit box, corners 0,
  // 2, 4 and 6 all lie at distance 2 and the others at 3, so the low X face comes back in that
  // order.
  std::stable_sort(corners.begin(), corners.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<glm::vec3> result;
  for (int k = 0; k < 4; ++k) result.push_back(corners[static_cast<size_t>(k)].second);
  return result;
}

std::vector<glm::vec3> CutPlane::OutlinePolygon(const glm::vec4& plane, const glm::vec3& lo,
                                                const glm::vec3& hi, bool snap) {
  std::vector<glm::vec3> points = IntersectPlaneWithBox(plane, lo, hi);
  // An all-zero plane gets no fallback, so it draws nothing. A plane that misses the box gets a
  // face if normals snap; otherwise it needs a negative w, and its normal is snapped first so that
  // the corners are ranked along one axis.
  if (points.empty() && plane != glm::vec4(0.0f)) {
    if (snap)
      points = NearestBoxCorners(plane, lo, hi);
    else if (plane.w < 0.0f)
      points = NearestBoxCorners(glm::vec4(SnapToAxis(glm::vec3(plane)), plane.w), lo, hi);
  }
  // std::unique drops only neighbouring equals, which is why this runs again after the sort has
  // brought further duplicates together.
  const auto unique = [&points] {
    points.erase(std::unique(points.begin(), points.end()), points.end());
  };
  unique();
  if (points.size() > 2) {
    // The first point stays put as the pivot. The outline is convex, so the others lie within half
    // a turn around it and a cross product can compare any two.
    const glm::vec3 f = points[0];
    const glm::vec3 n(plane);
    // Stable insertion around the first point.
    for (size_t i = 2; i < points.size(); ++i) {
      const glm::vec3 p = points[i];
      size_t j = i;
      // A negative product means p is counter-clockwise of its predecessor about n, so p moves
      // ahead and the result runs clockwise. With n = +Z and pivot (0, 0), the points (1, 0), (0,
      // 1) become (0, 1), (1, 0). A zero product leaves the order alone.
      while (j > 1 && glm::dot(glm::cross(p - f, points[j - 1] - f), n) < 0.0f) {
        points[j] = points[j - 1];
        --j;
      }
      points[j] = p;
    }
  }
  unique();
  return points;
}

void CutPlane::DrawCutOutline(int slot) {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project || slot < 0 || slot > 9 || !project->GetOctree()) return;
  const std::vector<glm::vec4> planes = project->GetOctree()->GetCutPlaneList();
  if (static_cast<size_t>(slot) >= planes.size()) return;
  const std::shared_ptr<GeometryRenderer> g = project->GetGrFront();
  const ITransformation* t = project->GetTransformation();
  if (!g || !t) return;
  const auto box = t->GetBoundingBox();
  // The colour comes from the core's main project, whichever project is current, with the built-in
  // slot colour as the fallback.
  BaseProject* main = core->GetProject();
  const glm::vec4 c = main && main->GetCutPlaneManager()
                          ? main->GetCutPlaneManager()->GetColor(slot)
                          : CutPlaneManager::GetDefaultColor(slot);
  const glm::ivec4 colour(static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b),
                          static_cast<int>(c.a));
  const std::vector<glm::vec3> points =
      OutlinePolygon(planes[static_cast<size_t>(slot)], box.first, box.second, m_snapToAxis);
  if (points.size() < 2) return;
  // Converted from a fixed length of 0.05, so the dashes keep their apparent size when the volume
  // is scaled.
  const float dash = t->TransformLengthToObjectSpace(0.05f);
  // Written as a negation so that NaN is refused as well. A dash of zero would never advance the
  // loop below.
  if (!(dash > 0.0f)) return;
  UserGeometrySync* sync = core->GetUserGeometrySync();
  for (size_t i = 0; i < points.size(); ++i) {
    const glm::vec3 a = points[i];
    // The modulo joins the last point to the first and closes the outline.
    const glm::vec3 b = points[(i + 1) % points.size()];
    const float length = glm::length(b - a);
    // Coinciding points would otherwise divide by zero in the next step.
    if (!(length > 0.0f)) continue;
    const glm::vec3 u = (b - a) / length;
    float s = 0.0f;
    do {
      g->AddVertex(a + s * u, 0.003f, colour);
      // Cuts the last dash off at the corner. An edge of 0.12 with dashes of 0.05 gets 0 to 0.05
      // and 0.10 to 0.12; each dash is a strip of its own, which leaves the gaps open.
      s = std::min(s + dash, length);
      g->AddVertex(a + s * u, 0.003f, colour);
      if (sync) sync->AddLineStrip();
      g->AddLineStrip();
      s += dash;
    } while (s < length);
  }
}

glm::mat4 CutPlane::ComputePatchFrame(const ControllerPtr&, const glm::mat4& tilted) const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!t) return glm::mat4(1.0f);
  if (!m_snapToAxis)
    return t->GetCorrectedITransform() * (world ? world->Multiply(tilted) : tilted);
  // Repeats the conversion and snapping of ObjectPlane, so the patch and the snapped cut use the
  // same axis.
  const glm::vec3 s = SnapToAxis(glm::normalize(
      t->GetCorrectionScale() * glm::vec3(t->GetITransform() * glm::vec4(m_planeNormal, 0.0f))));
  glm::mat4 a(1.0f);
  // Turns Y, the patch's normal direction, onto the snapped axis: Y goes to +Z here and to -X in
  // the other branch, while a Y normal keeps the identity. Comparing with exactly 1 works because
  // SnapToAxis writes exact values.
  if (std::abs(s.z) == 1.0f) {
    a = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                  glm::vec4(0, 0, 0, 1));
  } else if (std::abs(s.x) == 1.0f) {
    a = glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0),
                  glm::vec4(0, 0, 0, 1));
  }
  // Uses the project's rotation in place of the hand's pose, so a snapped patch does not roll with
  // the wrist.
  return a * t->GetCorrectedITransform() * t->GetRotation();
}

std::string CutPlane::SliceLabelText() const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!t) return "";
  const glm::vec3 p = glm::vec3(t->GetCorrectedITransform() * glm::vec4(m_planePoint, 1.0f));
  const glm::vec3 n = SnapToAxis(
      glm::normalize(t->GetCorrectionScale() * (glm::mat3(t->GetITransform()) * m_planeNormal)));
  int axis = 0;
  while (axis < 2 && !(std::abs(n[axis]) > 0.5f)) ++axis;
  const ProjectIO::Project file = project->GetProjectFile();
  const glm::ivec3 dims = file.GetProjectDimensionsInUnitVoxels();
  const glm::vec3 v = file.GetVoxelSize();
  const glm::ivec3 half = dims / 2;
  // Voxels are counted from the volume's middle, so half the dimension is added: p = 5 with voxel
  // size 0.5 and 100 voxels gives 10 + 50 = slice 60.
  const float raw = std::round(p[axis] / v[axis] + static_cast<float>(half[axis]));
  // Casting a float outside the range of long is undefined, so the value is bounded first;
  // infinity and NaN become slice 0. The final range includes both 0 and the dimension itself.
  const long slice = std::isfinite(raw)
                         ? std::clamp(static_cast<long>(std::clamp(raw, -1e9f, 1e9f)), 0L,
                                      static_cast<long>(dims[axis]))
                         : 0L;
  // Indexed by the normal's axis, so each name gives the two axes the slice spans: a normal along
  // X reads "YZ".
  static const char* const kNames[3] = {"YZ", "XZ", "XY"};
  return std::string(kNames[axis]) + " Slice " + std::to_string(slice);
}

void CutPlane::DrawSliceLabel(const ControllerPtr& controller) {
  Core* core = CoreOf();
  if (!core || !controller || !core->GetLabelTextureFactory() || !core->GetGeometryRenderer())
    return;
  const std::string text = SliceLabelText();
  if (text.empty()) return;
  TextEngine& engine = TextEngine::GetInstance();
  const int style = engine.GetFontStyleIndex("ScaleBar");
  const glm::ivec2 size = engine.MeasureText(text, style);
  // Text that measures to nothing leaves no area for a label texture, so none is requested.
  if (size.x <= 0 || size.y <= 0) return;
  const SB::TexturePtr texture = core->GetLabelTextureFactory()->GetLabelTexture(
      text, glm::vec4(255.0f), glm::vec4(0.0f), style, size, false);
  const glm::mat4& r = controller->orientation;
  const glm::vec3 position = GetPointerPosition(controller) +
                             0.0825f * glm::normalize(glm::vec3(r[2])) -
                             0.075f * glm::normalize(glm::vec3(r[0]));
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  renderer->AddVertex(position, 0.0015f, glm::ivec4(255));
  renderer->SetBillboardTexture(texture, size, size / 2);
  renderer->AddTexturedBillboards();
}
