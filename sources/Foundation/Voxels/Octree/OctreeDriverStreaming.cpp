// Level-of-detail selection and brick streaming of the octree driver: which
// nodes the view needs, the reads queued on project storage's read thread,
// uploads within the per-frame and total budgets, and eviction.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "VirtualDisplay/Tablet.h"
#include "platform/SBGL.h"
#include "platform/UploadContext.h"
#include "platform/VideoMemory.h"
#include "SBFramework/SBUsableCores.h"

namespace {

glm::vec3 BoxMin(const float b[6]) { return {b[0], b[1], b[2]}; }
glm::vec3 BoxMax(const float b[6]) { return {b[3], b[4], b[5]}; }
glm::vec3 BoxCentre(const float b[6]) { return 0.5f * (BoxMin(b) + BoxMax(b)); }

// The largest root brick Update reads itself (a 128^3 brick of four 16-bit
// channels): decoded on a few threads it holds the frame back by a few
// milliseconds.
constexpr int64_t kRootReadAtOnceBytes = int64_t{16} << 20;

// Threads that decode a root read in Update. c-blosc starts them for each
// call, so a few: more add their start-up to a brick of a few milliseconds.
int RootDecodeThreads() {
  static const int threads =
      std::clamp(static_cast<int>(SB::UsableCores()), 1, 4);
  return threads;
}

int LevelOf(int node, int treeK) {
  const int shift = treeK == 8 ? 3 : 2;
  int level = 0;
  while (node > 0) {
    node = (node - 1) >> shift;
    ++level;
  }
  return level;
}

bool Finite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

int FreeVideoMemoryKB() {
  const SB::VideoMemory::Answer memory =
      SB::VideoMemory::QueryFreeKB(ConfigManager::GetIntVariable("freeVideoMemoryOverrideKB"));
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(memory.freeKB, 0), INT32_MAX));
}

}  // namespace

// ---- Geometry ----

void OctreeDriver::GetChildBox(int treeK, const float box[6], int child, float out[6]) {
  if (child < 0 || child >= treeK || (treeK != 4 && treeK != 8)) {
    VLASSERT(false, "false");
    std::copy(box, box + 6, out);
    return;
  }
  const glm::vec3 lo = BoxMin(box);
  const glm::vec3 hi = BoxMax(box);
  const glm::vec3 mid = 0.5f * (lo + hi);
  for (int axis = 0; axis < 3; ++axis) {
    const bool split = axis < 2 || treeK == 8;
    if (!split) {
      out[axis] = lo[axis];
      out[axis + 3] = hi[axis];
    } else if ((child >> axis) & 1) {
      out[axis] = mid[axis];
      out[axis + 3] = hi[axis];
    } else {
      out[axis] = lo[axis];
      out[axis + 3] = mid[axis];
    }
  }
}

float OctreeDriver::BoxDistance(const glm::vec3& p, const float box[6]) {
  const glm::vec3 half = 0.5f * (BoxMax(box) - BoxMin(box));
  const glm::vec3 d = glm::abs(p - BoxCentre(box)) - half;
  const glm::vec3 outside = glm::max(d, glm::vec3(0.0f));
  return std::sqrt(glm::dot(outside, outside)) + std::min(std::max(d.x, std::max(d.y, d.z)), 0.0f);
}

float OctreeDriver::GetWorldDistance(const float box[6]) const {
  const float scale = m_sceneObject != nullptr ? m_sceneObject->GetScale() : 1.0f;
  return scale * BoxDistance(m_eyeObject, box);
}

bool OctreeDriver::IntersectsRoi(const float box[6]) const {
  return box[0] < m_roiMax.x && box[3] > m_roiMin.x && box[1] < m_roiMax.y && box[4] > m_roiMin.y &&
         box[2] < m_roiMax.z && box[5] > m_roiMin.z;
}

bool OctreeDriver::IsCulledByCutPlanes(const SelectionState& state, const float box[6]) {
  for (int i = 0; i < state.cutPlaneCount && i < 10; ++i) {
    const glm::vec4& p = state.cutPlanes[i];
    if (p == glm::vec4(0.0f)) break;
    if ((state.cutPlaneChannels[i] & 0xF) != 0xF) continue;
    const float reach = std::max(p.x * box[0], p.x * box[3]) +
                        std::max(p.y * box[1], p.y * box[4]) +
                        std::max(p.z * box[2], p.z * box[5]) + p.w;
    if (reach < 0.0f) return true;
  }
  return false;
}

bool OctreeDriver::HasEnoughDetail(const SelectionState& state, const float box[6], float d) {
  float resolution = 0.0f;
  if (d >= 0.0f) {
    float a[3];
    for (int axis = 0; axis < 3; ++axis) {
      const float extent = box[axis + 3] - box[axis];
      const float angle = std::atan(extent / std::max(d, 1e-12f));
      a[axis] = angle > 0.0f ? static_cast<float>(state.blockSize[axis]) / angle
                             : std::numeric_limits<float>::infinity();
    }
    std::sort(a, a + 3);
    resolution = a[1];
  }
  return resolution > state.blockStop * state.lodScale;
}

void OctreeDriver::PrepareSelectionState(SelectionState& state, const float rootBox[6]) {
  state.quickFrustum = false;
  state.quickDetail = false;
  bool finite = true;
  for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(rootBox[i]);
  if (!finite) return;

  // Frustum: the planes as they are, and the bounds of the corners (all eight
  // corners beyond a face of a box is the minimum or maximum beyond it).
  glm::vec3 lo(std::numeric_limits<float>::infinity());
  glm::vec3 hi(-std::numeric_limits<float>::infinity());
  for (int c = 0; c < 8; ++c) {
    const glm::vec3& corner = state.frustum.GetCorner(c);
    finite = finite && Finite(corner);
    lo = glm::min(lo, corner);
    hi = glm::max(hi, corner);
  }
  for (int i = 0; i < 6; ++i) {
    state.frustumPlanes[i] = state.frustum.GetPlane(i);
    finite = finite && Finite(glm::vec3(state.frustumPlanes[i])) &&
             std::isfinite(state.frustumPlanes[i].w);
  }
  state.frustumCornerMin = lo;
  state.frustumCornerMax = hi;
  state.quickFrustum = finite;

  // Detail. Per axis, voxels / atan(extent / d) > T exactly when
  // d > extent / tan(voxels / T) (for voxels / T below a right angle; at or
  // above it the arc tangent never reaches it and the axis always has enough
  // detail). The median over the axes exceeds T when two axes do, that is
  // when d exceeds the median of the three distances: one distance per
  // level, compared squared with the squared distance to the box.
  const float threshold = state.blockStop * state.lodScale;
  if (!(threshold > 0.0f) || !std::isfinite(threshold)) return;
  double cotangent[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (state.blockSize[axis] <= 0) return;
    const double angle =
        static_cast<double>(state.blockSize[axis]) / static_cast<double>(threshold);
    if (angle >= 1.58) {
      cotangent[axis] = 0.0;
    } else if (angle > 1.5) {
      return;  // too near the arc tangent's limit for a distance to decide
    } else {
      cotangent[axis] = 1.0 / std::tan(angle);
    }
  }
  double magnitude = 0.0;
  double extent[3];
  for (int axis = 0; axis < 3; ++axis) {
    magnitude = std::max({magnitude, std::fabs(static_cast<double>(rootBox[axis])),
                          std::fabs(static_cast<double>(rootBox[axis + 3]))});
    extent[axis] = static_cast<double>(rootBox[axis + 3]) - static_cast<double>(rootBox[axis]);
    if (!(extent[axis] > 0.0)) return;
  }
  for (int level = 0; level < SelectionState::kLevels; ++level) {
    double distance[3];
    for (int axis = 0; axis < 3; ++axis) distance[axis] = extent[axis] * cotangent[axis];
    std::sort(distance, distance + 3);
    const double boundary = distance[1];
    const double d2 = boundary * boundary;
    // The boxes of a level are halved in float arithmetic: their extents stray
    // from the nominal ones by about one rounding of the largest coordinate
    // per level. The distance to a box near the boundary carries the
    // rounding of the eye's and the box's coordinates. Within these (and the
    // rounding of the arc-tangent form) of the boundary the arc-tangent form
    // decides.
    const double epsilon = static_cast<double>(FLT_EPSILON);
    const double smallest = std::min({extent[0], extent[1], extent[2]});
    const double stray = (level + 1) * epsilon * magnitude / smallest;
    const double margin =
        boundary > 0.0
            ? 4.0 * (stray + 8.0 * epsilon * (magnitude + 2.0 * boundary) / boundary) + 1e-4
            : 0.0;
    const size_t l = static_cast<size_t>(level);
    if (stray > 0.01 || margin > 0.25 || !std::isfinite(d2)) {
      state.refineBelow2[l] = -1.0f;
      state.stopAbove2[l] = std::numeric_limits<float>::infinity();
    } else if (boundary == 0.0) {
      // Two axes always have enough detail: any distance outside stops.
      state.refineBelow2[l] = -1.0f;
      state.stopAbove2[l] = 0.0f;
    } else {
      state.refineBelow2[l] = static_cast<float>(d2 * (1.0 - margin));
      state.stopAbove2[l] = static_cast<float>(d2 * (1.0 + margin));
    }
    extent[0] *= 0.5;
    extent[1] *= 0.5;
    if (state.treeK == 8) extent[2] *= 0.5;
  }
  state.quickDetail = true;
}

namespace {

// ViewFrustum::Intersects, plane by plane. Rounding is monotonic, so of a
// box's corners the one furthest along a plane's normal has the largest
// computed plane value and the one furthest against it the smallest: no
// corner inside is the furthest one outside, and a box whose nearest corner
// is inside has every corner inside, and so have the boxes within it.
bool InFrustum(const OctreeDriver::SelectionState& state, const float box[6], uint8_t& inside) {
  for (int i = 0; i < 6; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    if ((inside & bit) != 0) continue;
    const glm::vec4& plane = state.frustumPlanes[i];
    const glm::vec3 normal(plane);
    const glm::vec3 furthest(plane.x >= 0.0f ? box[3] : box[0], plane.y >= 0.0f ? box[4] : box[1],
                             plane.z >= 0.0f ? box[5] : box[2]);
    if (!(glm::dot(normal, furthest) + plane.w >= 0.0f)) return false;
    const glm::vec3 nearest(plane.x >= 0.0f ? box[0] : box[3], plane.y >= 0.0f ? box[1] : box[4],
                            plane.z >= 0.0f ? box[2] : box[5]);
    if (glm::dot(normal, nearest) + plane.w >= 0.0f) inside = static_cast<uint8_t>(inside | bit);
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (state.frustumCornerMin[axis] > box[axis + 3] || state.frustumCornerMax[axis] < box[axis])
      return false;
  }
  return true;
}

}  // namespace

bool OctreeDriver::NeedsRefinement(const SelectionState& state, const float box[6], int node) {
  uint8_t inside = 0;
  // The predicate passes a parent's box with a child's node: the level
  // checks take the node's level, the distance test the box as it is.
  return NeedsRefinementAt(state, box, LevelOf(node, state.treeK), -1, inside);
}

bool OctreeDriver::NeedsRefinementAt(const SelectionState& state, const float box[6], int level,
                                     int boxLevel, uint8_t& inside) {
  if (state.resolutionMode == 1) {
    if (level != state.fixedLevel) return false;
    if (IsCulledByCutPlanes(state, box)) return false;
    if (!state.roiActive) return true;
    return box[0] < state.roiMax.x && box[3] > state.roiMin.x && box[1] < state.roiMax.y &&
           box[4] > state.roiMin.y && box[2] < state.roiMax.z && box[5] > state.roiMin.z;
  }
  if (state.maskPreview && level > state.fixedLevel) return false;
  // Detail first: it is the cheaper test and ends most visits.
  bool enough;
  if (state.quickDetail && boxLevel >= 0 && boxLevel < SelectionState::kLevels) {
    // BoxDistance in its pieces.
    const glm::vec3 half = 0.5f * (BoxMax(box) - BoxMin(box));
    const glm::vec3 d = glm::abs(state.eyeObject - BoxCentre(box)) - half;
    const float furthest = std::max(d.x, std::max(d.y, d.z));
    if (furthest < 0.0f) {
      enough = false;  // eye inside: resolution 0, below any positive threshold
    } else {
      const glm::vec3 outside = glm::max(d, glm::vec3(0.0f));
      const float d2 = glm::dot(outside, outside);
      if (furthest > 0.0f && d2 > state.stopAbove2[static_cast<size_t>(boxLevel)]) {
        enough = true;
      } else if (furthest > 0.0f && d2 < state.refineBelow2[static_cast<size_t>(boxLevel)]) {
        enough = false;
      } else {
        enough = HasEnoughDetail(state, box, BoxDistance(state.eyeObject, box));
      }
    }
  } else {
    enough = HasEnoughDetail(state, box, BoxDistance(state.eyeObject, box));
  }
  if (enough) return false;
  const bool inFrustum = state.quickFrustum ? InFrustum(state, box, inside)
                                            : state.frustum.Intersects(BoxMin(box), BoxMax(box));
  if (!inFrustum) return false;
  return !IsCulledByCutPlanes(state, box);
}

bool OctreeDriver::NeedsRefinement(const float box[6], int node) const {
  return NeedsRefinement(*m_state, box, node);
}

bool OctreeDriver::IsLoadedForFrame(int node) const {
  const NodeRecord& record = m_nodes[static_cast<size_t>(node)];
  return record.loaded && record.texture.GetTag() == m_frame;
}

std::vector<OctreeDriver::DrawItem> OctreeDriver::GetDrawList() {
  std::lock_guard<std::mutex> lock(m_drawListMutex);
  return m_drawList;
}

// ---- The state the read thread sees ----

std::shared_ptr<const OctreeDriver::SelectionState> OctreeDriver::BuildSelectionState() {
  auto state = std::make_shared<SelectionState>();
  state->frustum = m_frustum;
  state->eyeObject = m_eyeObject;
  state->lodScale = m_lodScale;
  state->blockStop = ConfigManager::GetFloatVariable("blockStop");
  state->treeK = m_treeK;
  state->resolutionMode = m_resolutionMode;
  state->fixedLevel = m_fixedLevel;
  state->maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  state->roiActive = m_roiActive;
  state->forceHighRes = m_forceHighRes;
  state->roiMin = m_roiMin;
  state->roiMax = m_roiMax;
  state->blockSize = m_blockSize;
  {
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    state->cutPlaneCount = std::min(std::max(m_cutPlaneCount, 0), 10);
    for (size_t i = 0; i < 10 && i < m_cutPlanes.size(); ++i) {
      state->cutPlanes[i] = m_cutPlanes[i];
      state->cutPlaneChannels[i] = m_cutPlaneChannels[i];
    }
  }
  if (m_forceHighRes) state->drawnNodes = m_drawnNodes;
  PrepareSelectionState(*state, m_box);
  return state;
}

void OctreeDriver::PublishSelectionState() {
  m_state = BuildSelectionState();
  std::lock_guard<std::mutex> lock(m_stream->mutex);
  m_stream->state = m_state;
}

void OctreeDriver::PublishDrawFront() {
  int front = -1;
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(m_drawListMutex);
    if (!m_drawList.empty()) {
      front = m_drawList.front().node;
      ready = front >= 0 && front < m_nodeCount &&
              m_nodes[static_cast<size_t>(front)].texture.IsValid();
    }
  }
  std::lock_guard<std::mutex> lock(m_stream->mutex);
  m_stream->drawFront = front;
  m_stream->drawFrontReady = ready;
}

bool OctreeDriver::IsBrickStillWanted(const std::weak_ptr<StreamShared>& weak,
                                      const BrickRequest& request, const ReadTicket& ticket) {
  const int frame = ticket.frame;
  const std::shared_ptr<StreamShared> shared = weak.lock();
  if (!shared) return false;
  std::shared_ptr<const SelectionState> state;
  int front = -1;
  bool frontReady = false;
  int shownFrame = 0;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->alive) return false;
    state = shared->state;
    front = shared->drawFront;
    frontReady = shared->drawFrontReady;
    shownFrame = shared->frame;
  }
  ++shared->predicateAsked;
  if (frame != shownFrame) {
    // Counted missing by an Update of its own frame, not by those of the
    // frame shown now, whose count stays as it is.
    ++shared->predicateDropped;
    return false;
  }
  bool wanted = state != nullptr && NeedsRefinement(*state, request.parentBox, request.node);
  if (wanted && state->forceHighRes) {
    if (state->drawnNodes.count(request.node) != 0) wanted = false;
    if (front < 0 || (front != request.node && !frontReady)) wanted = false;
  }
  if (!wanted) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (ticket.countedIn.load() == shared->count) --shared->missing;
    }
    ++shared->predicateDropped;
  }
  return wanted;
}

std::function<bool()> OctreeDriver::MakePredicate(const BrickRequest& request,
                                                  std::shared_ptr<ReadTicket> ticket) {
  std::weak_ptr<StreamShared> weak = m_stream;
  return [weak, request, ticket = std::move(ticket)] {
    const bool wanted = IsBrickStillWanted(weak, request, *ticket);
    ticket->stage.store(ReadTicket::kAsked);
    return wanted;
  };
}

bool OctreeDriver::CameraIsUsable(const SB::Camera& camera, const char* where) {
  const glm::mat4 m = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  const bool usable =
      Finite(camera.GetPosition()) && Finite(m) && std::fabs(glm::determinant(m)) > 1e-20f;
  if (!usable && !m_loggedBadCamera) {
    m_loggedBadCamera = true;
    Print(LOG_WARNING, "%s: the camera is not usable (NaN or degenerate matrices); frame skipped.",
          where);
  }
  return usable;
}

// ---- Update ----

void OctreeDriver::Update() {
  if (m_nodeCount <= 0) return;
  // 1: budgets from the free video memory.
  m_freeVideoMemoryKB = FreeVideoMemoryKB();
  const uint64_t brickBytes = static_cast<uint64_t>(std::max<int64_t>(m_brickBytes, 0));
  m_gpuBudget = (static_cast<uint64_t>(m_loadedCount.load()) * brickBytes +
                 static_cast<uint64_t>(m_freeVideoMemoryKB) * 1024ull) *
                80ull / 100ull;
  {
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    m_stream->missing = 0;
    ++m_stream->count;
  }
  m_uploadedThisUpdate = 0;

  // 2.
  if (m_project.GetFrameCount() == 0) return;

  // 3: no session or narration exists yet: they never hold the mask octree.
  m_multiplayerActive = m_core != nullptr && m_core->IsMultiplayerActiveState();
  const bool wasIgnoring = m_ignoreMaskOctree;
  const bool sessionPaints = m_core != nullptr && m_core->GetMultiplayerState() == 2;
  const bool keep = m_core != nullptr && (m_core->GetNarrationState() != 0 || sessionPaints);
  if (!keep) m_ignoreMaskOctree = false;
  if (sessionPaints) m_ignoreMaskOctree = true;
  if (wasIgnoring && !m_ignoreMaskOctree) {
    m_maskRasterUpdated.assign(m_maskVoxelGrids.size(), true);
  }

  // 4: the volume's box.
  if (m_sceneObject != nullptr) m_sceneObject->GetBoundingBox(m_box);
  const glm::mat4 model =
      m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  const glm::mat4 inverseModel =
      m_sceneObject != nullptr ? m_sceneObject->GetInverseModelMatrix() : glm::mat4(1.0f);

  // 5: the eye in world space.
  SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
  if (m_useFakeHeadPosition) {
    m_eyeWorld = m_fakeHeadPosition;
  } else if (world != nullptr) {
    m_eyeWorld = world->GetTransformedAnchor();
  } else {
    m_eyeWorld = m_camera.GetPosition();
  }
  if (world != nullptr) {
    glm::mat4 w = world->GetWorldMatrix();
    w[3] += glm::vec4(world->GetOffset(), 0.0f);
    m_viewDirWorld = glm::vec3(w * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
  } else {
    m_viewDirWorld = m_camera.GetDirection();
  }
  if (glm::length(m_viewDirWorld) > 0.0f) m_viewDirWorld = glm::normalize(m_viewDirWorld);

  // 6: the frustum in volume space.
  m_camera.SetClipPlanes(0.007f, 100.0f);
  m_camera.SetPosition(m_eyeWorld);
  m_camera.Update();
  if (!CameraIsUsable(m_camera, "OctreeDriver::Update") || !Finite(model)) return;
  m_frustum =
      ViewFrustum(m_camera.GetProjectionMatrix() * m_camera.GetWorldToCameraMatrix() * model);

  // 7.
  m_eyeObject = glm::vec3(inverseModel * glm::vec4(m_eyeWorld, 1.0f));
  const glm::vec3 dir = glm::vec3(inverseModel * glm::vec4(m_viewDirWorld, 0.0f));
  m_viewDirObject = glm::length(dir) > 0.0f ? glm::normalize(dir) : dir;

  // The traversal's own view of the state (the read thread gets it below).
  m_state = BuildSelectionState();

  // 8.
  const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  const int depth = maskPreview ? m_fixedLevel + 1 : ConfigManager::GetIntVariable("maxLevel");

  // 9: the root, asked for directly.
  if ((m_resolutionMode == 0 || depth == 1) && !IsLoadedForFrame(0)) {
    Raster raster;
    // Wanted whatever the view, but not once another frame is shown: stepping
    // through frames faster than they load would otherwise read the root of
    // every frame passed over before that of the frame shown.
    std::weak_ptr<StreamShared> weak = m_stream;
    auto shown = [weak, frame = m_frame] {
      const std::shared_ptr<StreamShared> shared = weak.lock();
      if (!shared) return true;
      std::lock_guard<std::mutex> lock(shared->mutex);
      return shared->frame == frame;
    };
    if (maskPreview) {
      const uint64_t entry = static_cast<uint64_t>(GetOctreeBlockEntryOffset(m_frame, 0));
      raster = m_project.GetBlockWithMask(m_frame, 0, entry, true, shown);
    } else {
      // After a frame switch the root is read here rather than queued: a
      // queued root arrives an update and a draw later, so a view that
      // draws the root alone (the whole volume from afar, a small one)
      // would show the frame before once or twice more. A brick of a local
      // file takes a few milliseconds with its decoding shared out; a large
      // brick, or one the file cannot give at once (no room in the budget,
      // a remote store), is queued. The first root of a project is queued
      // as ever: nothing older is drawn meanwhile.
      if (m_nodes[0].texture.IsValid() && m_brickBytes <= kRootReadAtOnceBytes)
        raster = m_project.ReadBlockAtOnce(m_frame, 0, RootDecodeThreads());
      if (!raster.Valid()) raster = m_project.GetBlock(m_frame, 0, true, shown);
    }
    if (raster.Valid()) {
      TakeBrick(0, raster);
    } else {
      ++m_stream->missing;
      if (!m_absent[0] && !m_project.DoesBlockExist(m_frame, 0)) m_absent[0] = true;
    }
  }

  // 10-11.
  m_lastUse[0] = m_useCounter++;
  m_requests.clear();
  if (m_project.GetFrameCount() == 0) return;

  // 12: traversal ("showSubBoundBoxs" is read once per traversal).
  m_showSubBoxes = ConfigManager::GetBoolVariable("showSubBoundBoxs");
  if (m_ignoreMaskOctree) {
    SelectNodes(0, m_box, ConfigManager::GetIntVariable("maxLevel"), 0, 0);
  } else if (m_resolutionMode == 1) {
    SelectFixedLevelNodes(0, m_box);
    DrawSubBoundingBoxes();
  } else {
    SelectNodes(0, m_box, depth, 0, 0);
  }

  // 13-14: requests, nearest first, against the state published now.
  m_roiActive = false;
  PublishSelectionState();
  std::stable_sort(
      m_requests.begin(), m_requests.end(),
      [](const BrickRequest& a, const BrickRequest& b) { return a.distance < b.distance; });
  for (const BrickRequest& request : m_requests) LoadBrick(request);
  FlushUploads();
  PruneReadTickets();
  PublishDrawFront();

  // 15.
  Evict();
}

void OctreeDriver::Evict() {
  const uint64_t brickBytes = static_cast<uint64_t>(std::max<int64_t>(m_brickBytes, 0));
  const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  if (m_resolutionMode == 1) {
    m_gpuBudget = m_cacheBudget;
  } else if (maskPreview) {
    const uint64_t maskBytes = static_cast<uint64_t>(std::max<int64_t>(m_maskBrickBytes, 0));
    while (static_cast<uint64_t>(m_loadedCount.load()) * brickBytes +
                   static_cast<uint64_t>(std::max(m_maskTextureCount, 0)) * maskBytes >
               m_cacheBudget &&
           !m_lruHeap.Empty()) {
      m_lruHeap.Rebuild();
      const size_t node = m_lruHeap.Top();
      m_lruHeap.Pop();
      if (node >= m_nodes.size()) break;
      m_nodes[node].texture.Release();
      m_nodes[node].loaded = false;
      if (node < m_maskVoxelGrids.size() && m_maskVoxelGrids[node].IsValid()) {
        // A painted block not yet carried up or written would be lost with
        // its texture: both happen now.
        if (m_maskBlocksToDownSample.count(static_cast<int>(node)) != 0 ||
            m_maskBlocksToSave.count(static_cast<int>(node)) != 0) {
          std::set<int> pending;
          pending.swap(m_maskBlocksToDownSample);
          DownSampleMaskBlocks(pending);
          SaveUpdatedMaskBlocks(false);
        }
        m_maskVoxelGrids[node].Release();
        --m_maskTextureCount;
      }
      --m_loadedCount;
    }
    return;
  }
  auto tooMuch = [&] {
    return static_cast<uint64_t>(m_loadedCount.load()) * brickBytes > m_gpuBudget ||
           (m_forceHighRes &&
            static_cast<uint64_t>(m_freeVideoMemoryKB) * 1024ull < 8ull * brickBytes);
  };
  while (!m_lruHeap.Empty() && tooMuch()) {
    m_lruHeap.Rebuild();
    const size_t node = m_lruHeap.Top();
    m_lruHeap.Pop();
    if (node >= m_nodes.size()) break;
    m_nodes[node].texture.Release();
    m_nodes[node].loaded = false;
    --m_loadedCount;
    if (m_forceHighRes) m_freeVideoMemoryKB = FreeVideoMemoryKB();
  }
}

void OctreeDriver::SelectNodes(int a, const float box[6], int budget, int level, uint8_t inside) {
  const bool stop = !(budget != 1 && NeedsRefinementAt(*m_state, box, level, level, inside));
  m_selected[static_cast<size_t>(a)] = stop;
  const int64_t first = static_cast<int64_t>(a) * m_treeK + 1;
  const bool hasChildren = first < m_nodeCount;
  const int children =
      hasChildren ? static_cast<int>(std::min<int64_t>(m_treeK, m_nodeCount - first)) : 0;
  float childBoxes[8][6];
  bool boxesMade = false;
  bool allReady = true;
  bool allAbsent = true;
  if (m_roiActive) {
    for (int i = 0; i < children; ++i) {
      const size_t c = static_cast<size_t>(first + i);
      GetChildBox(box, i, childBoxes[i]);
      const bool inRoi = IntersectsRoi(childBoxes[i]);
      m_inRoi[c] = inRoi;
      if (!inRoi) m_inRoiAllSet = false;
    }
    boxesMade = true;
  } else if (!m_inRoiAllSet) {
    for (int i = 0; i < children; ++i) m_inRoi[static_cast<size_t>(first + i)] = true;
  }
  // Readiness matters only to a node that is refined.
  if (!stop) {
    for (int i = 0; i < children; ++i) {
      const size_t c = static_cast<size_t>(first + i);
      if (!m_inRoi[c]) continue;
      const bool absent = m_absent[c];
      if (!absent) {
        allAbsent = false;
        if (!IsLoadedForFrame(static_cast<int>(c))) allReady = false;
      }
    }
  }
  if (hasChildren && !stop && allReady && !allAbsent) {
    if (!boxesMade) {
      for (int i = 0; i < children; ++i) GetChildBox(box, i, childBoxes[i]);
    }
    for (int i = 0; i < children; ++i) {
      const int64_t c = first + i;
      if (m_inRoi[static_cast<size_t>(c)]) {
        SelectNodes(static_cast<int>(c), childBoxes[i], budget - 1, level + 1, inside);
      }
    }
  } else if (!m_absent[static_cast<size_t>(a)]) {
    if (!stop && !allReady) RequestChildren(a, box);
    if (m_showSubBoxes)
      OutlineBrick(box, hasChildren ? glm::ivec4(1, 10, 1, 255) : glm::ivec4(10, 10, 1, 255));
  }
  m_lastUse[static_cast<size_t>(a)] = m_useCounter++;
}

void OctreeDriver::RequestChildren(int a, const float box[6]) {
  for (int i = 0; i < m_treeK; ++i) {
    const int64_t c = static_cast<int64_t>(a) * m_treeK + i + 1;
    if (c >= m_nodeCount) break;
    BrickRequest request;
    request.node = static_cast<int32_t>(c);
    GetChildBox(box, i, request.nodeBox);
    std::copy(box, box + 6, request.parentBox);
    request.distance = glm::distance(m_drawEyeObject, BoxCentre(request.nodeBox));
    if (IsLoadedForFrame(request.node)) continue;
    if (m_forceHighRes && m_drawnNodes.count(request.node) != 0) continue;
    if (m_absent[static_cast<size_t>(c)]) continue;
    const bool inRoi = !m_roiActive || IntersectsRoi(request.nodeBox);
    m_inRoi[static_cast<size_t>(c)] = inRoi;
    if (!inRoi) m_inRoiAllSet = false;
    if (!inRoi) continue;
    m_requests.push_back(request);
  }
}

void OctreeDriver::SelectFixedLevelNodes(int a, const float box[6]) {
  const int level = GetLevel(a);
  const bool wanted = level == m_fixedLevel && NeedsRefinement(box, a);
  if (wanted) {
    m_selected[static_cast<size_t>(a)] = true;
    if (!m_absent[static_cast<size_t>(a)] && !IsLoadedForFrame(a) &&
        !(m_forceHighRes && m_drawnNodes.count(a) != 0)) {
      BrickRequest request;
      request.node = a;
      std::copy(box, box + 6, request.parentBox);
      std::copy(box, box + 6, request.nodeBox);
      request.distance = glm::distance(m_drawEyeObject, BoxCentre(box));
      m_requests.push_back(request);
    }
  } else {
    m_selected[static_cast<size_t>(a)] = false;
    if (level < m_fixedLevel) {
      for (int i = 0; i < m_treeK; ++i) {
        const int64_t c = static_cast<int64_t>(a) * m_treeK + i + 1;
        if (c >= m_nodeCount) break;
        float child[6];
        GetChildBox(box, i, child);
        SelectFixedLevelNodes(static_cast<int>(c), child);
      }
    }
  }
  m_lastUse[static_cast<size_t>(a)] = m_useCounter++;
}

void OctreeDriver::DrawSubBoundingBoxes() {
  if (m_forceHighRes || !m_showSubBoxes) return;
  std::vector<DrawItem> items;
  {
    std::lock_guard<std::mutex> lock(m_drawListMutex);
    items = m_drawList;
  }
  for (const DrawItem& item : items) {
    if (item.node < 0 || static_cast<size_t>(item.node) >= m_nodes.size()) continue;
    if (!m_nodes[static_cast<size_t>(item.node)].texture.IsValid()) continue;
    if (m_roiActive && !IntersectsRoi(item.box)) continue;
    OutlineBrick(item.box, glm::ivec4(10, 10, 1, 255));
  }
}

void OctreeDriver::OutlineBrick(const float box[6], const glm::ivec4& colour) {
  // The outlines are drawn with the scene geometry of the project this
  // driver belongs to.
  if (m_core == nullptr) return;
  BaseProject* project = m_isAttachedProject
                             ? static_cast<BaseProject*>(m_core->GetAttachedProject())
                             : m_core->GetProject();
  if (project == nullptr) return;
  const std::shared_ptr<GeometryRenderer> geometry = project->GetGrFront();
  if (!geometry) return;
  geometry->AddBoxOutline(nullptr, glm::vec3(box[0], box[1], box[2]),
                          glm::vec3(box[3], box[4], box[5]), glm::mat4(1.0f), -1.0f, 0.0005f,
                          colour);
}

void OctreeDriver::TakeBrick(int node, const Raster& raster, bool together) {
  NodeRecord& record = m_nodes[static_cast<size_t>(node)];
  const bool wasValid = record.texture.IsValid();
  record.loaded = true;
  if (!wasValid) {
    ++m_loadedCount;
    m_lruHeap.Push(static_cast<size_t>(node));
  }
  record.texture.SetTag(m_frame);
  m_lastUse[static_cast<size_t>(node)] = m_useCounter++;
  // A shown tablet's histogram follows the data as it arrives.
  Tablet* tablet = m_core != nullptr ? m_core->GetTablet() : nullptr;
  if (tablet != nullptr && tablet->GetIsVisible()) SetCreateHistogram(true);
  const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  if (together && !maskPreview && SB::GL::UploadContext::Running()) {
    // Made with the others of this pass, half of them on the upload thread.
    m_pendingUploads.emplace_back(&record.texture, VolumeTexture::Drawable(raster));
    ++m_uploadedThisUpdate;
    return;
  }
  record.texture.Upload(VolumeTexture::Drawable(raster));
  if (maskPreview && static_cast<size_t>(node) < m_maskVoxelGrids.size() &&
      !m_maskVoxelGrids[static_cast<size_t>(node)].IsValid()) {
    VolumeTexture& mask = m_maskVoxelGrids[static_cast<size_t>(node)];
    mask.SetTag(m_frame);
    const Raster maskRaster = m_project.GetMaskBlockRaster(m_frame, node);
    if (maskRaster.Valid()) {
      mask.Upload(maskRaster);
      ++m_maskTextureCount;
      mask.Bind(6);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      mask.Unbind();
    }
  }
  ++m_uploadedThisUpdate;
}

void OctreeDriver::FlushUploads() {
  if (m_pendingUploads.empty()) return;
  VolumeTexture::UploadTogether(m_pendingUploads);
  m_pendingUploads.clear();
}

void OctreeDriver::PruneReadTickets() {
  // Tickets of bricks no longer asked for stay until their read has come up;
  // drop those whose read has, now and then rather than every frame.
  if (m_readTickets.size() <= 2 * m_requests.size() + 64) return;
  for (auto it = m_readTickets.begin(); it != m_readTickets.end();) {
    if (it->second.use_count() <= 1 || it->second->stage.load() != ReadTicket::kQueued) {
      it = m_readTickets.erase(it);
    } else {
      ++it;
    }
  }
}

void OctreeDriver::LoadBrick(const BrickRequest& request) {
  const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  // A read queued by an earlier Update that the read thread has not come to
  // (its task still holds the ticket, and the predicate has not run): the
  // brick is still missing, and asking storage again would only contend with
  // the read thread for the cache.
  const auto queued = m_readTickets.find(request.node);
  if (queued != m_readTickets.end()) {
    const ReadTicket& earlier = *queued->second;
    if (earlier.frame == m_frame && earlier.withMask == maskPreview &&
        earlier.stage.load() == ReadTicket::kQueued && queued->second.use_count() > 1) {
      // Counted by this Update from now on: dropped after this point, it
      // takes itself off this count (and dropped just before, it is counted
      // once too often until the next Update, which only waits a frame).
      queued->second->countedIn.store(CurrentCount());
      ++m_stream->missing;
      return;
    }
    m_readTickets.erase(queued);
  }
  auto ticket = std::make_shared<ReadTicket>();
  ticket->frame = m_frame;
  ticket->withMask = maskPreview;
  ticket->countedIn.store(CurrentCount());
  Raster raster;
  if (maskPreview) {
    const uint64_t entry = static_cast<uint64_t>(GetOctreeBlockEntryOffset(m_frame, request.node));
    raster = m_project.GetBlockWithMask(m_frame, request.node, entry, true,
                                        MakePredicate(request, ticket));
  } else {
    raster = m_project.GetBlock(m_frame, request.node, true, MakePredicate(request, ticket));
  }
  // Storage kept the predicate only when it queued a read.
  if (!raster.Valid() && ticket.use_count() > 1 && ticket->stage.load() == ReadTicket::kQueued) {
    m_readTickets.emplace(request.node, std::move(ticket));
  }
  const uint64_t brickBytes = static_cast<uint64_t>(std::max<int64_t>(m_brickBytes, 0));
  const uint64_t loaded = static_cast<uint64_t>(std::max<int64_t>(m_loadedCount.load(), 0));
  bool accepted = raster.Valid();
  if (accepted) {
    if (m_resolutionMode == 1) {
      accepted = loaded * brickBytes <= m_cacheBudget;
    } else if (maskPreview) {
      const uint64_t maskBytes = static_cast<uint64_t>(std::max<int64_t>(m_maskBrickBytes, 0));
      accepted = (loaded + 1) * brickBytes +
                     (static_cast<uint64_t>(std::max(m_maskTextureCount, 0)) + 1) * maskBytes <=
                 m_cacheBudget;
    } else {
      accepted = loaded * brickBytes <= m_gpuBudget &&
                 static_cast<uint64_t>(m_freeVideoMemoryKB) * 1024ull >= 8ull * brickBytes;
    }
    // The cap counts the bricks already taken: one more must still fit.
    accepted = accepted && static_cast<uint64_t>(m_uploadedThisUpdate.load() + 1) * brickBytes <=
                               static_cast<uint64_t>(kUploadCapBytes);
  }
  if (accepted) {
    TakeBrick(request.node, raster, true);
    return;
  }
  ++m_stream->missing;
  if (!raster.Valid() && !m_project.DoesBlockExist(m_frame, request.node)) {
    m_absent[static_cast<size_t>(request.node)] = true;
  }
}

// ---- Fixed-level limit for a region ----

void OctreeDriver::UpdateMaxFixedLevelByRoi(const glm::vec3& roiMin, const glm::vec3& roiMax) {
  const int h = m_project.GetPyramidHeight();
  const glm::vec3 s = m_treeK == 4 ? glm::vec3(0.5f, 0.5f, 1.0f) : glm::vec3(0.5f);
  float box[6] = {0, 0, 0, 1, 1, 1};
  if (m_sceneObject != nullptr) m_sceneObject->GetBoundingBox(box);
  const glm::vec3 boxMin = BoxMin(box);
  glm::vec3 extent = BoxMax(box) - boxMin;
  for (int i = 0; i < h; ++i) extent *= s;
  if (extent.x == 0.0f || extent.y == 0.0f || extent.z == 0.0f) {
    m_resolutionMode = 0;
    m_maxFixedLevel = 0;
    m_fixedLevel = 0;
    return;
  }
  const int64_t limit = m_maxCachedBlockCountWithMasks;
  int level = h;
  if (m_resolutionMode == 1) {
    while (level > 0) {
      int64_t count = 1;
      for (int axis = 0; axis < 3; ++axis) {
        const double lo = std::floor((roiMin[axis] - boxMin[axis]) / extent[axis]);
        const double hi = std::ceil((roiMax[axis] - boxMin[axis]) / extent[axis]);
        count *= static_cast<int64_t>(std::max(hi - lo, 0.0));
      }
      if (count <= limit) break;
      extent /= s;
      --level;
    }
  } else {
    std::vector<std::array<float, 6>> current(1);
    std::copy(box, box + 6, current[0].begin());
    int64_t total = 1;
    level = 0;
    for (int l = 1; l <= h && total <= limit; ++l) {
      std::vector<std::array<float, 6>> next;
      for (const auto& parent : current) {
        for (int i = 0; i < m_treeK; ++i) {
          std::array<float, 6> child;
          GetChildBox(parent.data(), i, child.data());
          if (IntersectsRoi(child.data())) next.push_back(child);
        }
      }
      total += static_cast<int64_t>(next.size());
      if (total > limit) break;
      level = l;
      current.swap(next);
    }
  }
  m_maxFixedLevel = level;
  m_fixedLevel = std::min(m_fixedLevel, level);
}
