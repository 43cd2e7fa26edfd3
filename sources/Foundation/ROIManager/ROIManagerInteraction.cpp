// The current box: setting, showing, resetting, selecting and previewing it,
// dragging its corners and edges, and the 2D segmentation slab that steps
// through the volume one voxel at a time.
#include <algorithm>
#include <cmath>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MultivariateData/Dataset.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"

namespace {

// The box normalised to the bounding box, as the mask placement takes it.
ROIManager::aabbf NormalisedIn(const glm::vec3& lo, const glm::vec3& hi,
                               const std::pair<glm::vec3, glm::vec3>& bounds) {
  // The bounds become the unit cube: with bounds of 10 to 30 on an axis, a box from 15 to 25 comes
  // out as 0.25 to 0.75.
  const glm::vec3 extent = bounds.second - bounds.first;
  return {(lo - bounds.first) / extent, (hi - bounds.first) / extent};
}

void RefreshMeshClipping(VoxelProject* project) {
  if (!project) return;
  if (const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr())
    meshes->UpdateRoiVisibility();
}

}  // namespace

// ---- Helpers ----

VoxelProject* ROIManager::GetCurrentVoxelProject() const {
  // The core's current project wins. The manager's own project stands in when there is no core or
  // the core has no current project, so the result can still be null.
  if (m_core) {
    if (VoxelProject* current = m_core->GetCurrentProject()) return current;
  }
  return GetManagerProject();
}

// Locking the weak pointer keeps the renderer alive for as long as the caller holds the result. It
// is null without a project or once the renderer is gone, so callers test it before use.
std::shared_ptr<DenseVoxelRenderer> ROIManager::RenderStateOf(VoxelProject* project) {
  return project ? project->GetDVR().lock() : nullptr;
}

// Two zero corners mean that there is no volume. The clamping methods test for the project
// themselves first, because clamping to these zeros would pull every point onto the origin.
std::pair<glm::vec3, glm::vec3> ROIManager::ProjectBounds() const {
  VoxelProject* project = GetManagerProject();
  if (!project || !project->GetTransformation()) return {glm::vec3(0.0f), glm::vec3(0.0f)};
  return project->GetTransformation()->GetBoundingBox();
}

// The fallback of 1 on every axis keeps the slice arithmetic, which divides by this size, defined
// when there is no project.
glm::vec3 ROIManager::CurrentVoxelSize() const {
  VoxelProject* project = GetCurrentVoxelProject();
  return project ? project->GetProjectFile().GetVoxelSize() : glm::vec3(1.0f);
}

// The result is used directly as a vector index (0 = x, 1 = y, 2 = z). Any other configured value
// becomes -1, which callers must test for before indexing.
int ROIManager::ImagingPlane() {
  const int plane = ConfigManager::GetIntVariable("imagingPlaneFor2DSegmentation");
  return plane >= 0 && plane <= 2 ? plane : -1;
}

glm::vec3 ROIManager::ClampToProjectBounds(glm::vec3 point) const {
  // Without a project there is no volume to stay inside.
  if (!GetManagerProject() || !GetManagerProject()->GetTransformation()) return point;
  const auto [a, b] = ProjectBounds();
  // The bounds are sorted per axis first, so the clamp holds whichever of the two corners is the
  // larger one.
  const glm::vec3 lo = glm::min(a, b);
  const glm::vec3 hi = glm::max(a, b);
  for (int k = 0; k < 3; ++k) {
    if (point[k] > hi[k]) point[k] = hi[k];
    if (point[k] < lo[k]) point[k] = lo[k];
  }
  return point;
}

// Limits where the midpoint of the held edge may go so that the whole box, which moves along with
// it, stays inside the volume. The target comes back unchanged when no known edge is held or there
// is no volume.
glm::vec3 ROIManager::ClampEdgeDragPosition(glm::vec3 target, bool hand) const {
  const int index = m_highlightedEdgeIndex[hand ? 0 : 1];
  if (index < 0 || static_cast<size_t>(index) >= m_roiEdges.size()) return target;
  if (!GetManagerProject() || !GetManagerProject()->GetTransformation()) return target;
  const auto& [p, q] = m_roiEdges[static_cast<size_t>(index)];
  const auto [bbA, bbB] = ProjectBounds();
  // On each axis, `up` and `down` are how far the box reaches beyond the edge's midpoint. An edge
  // on the low side has the full box size above it, one on the high side has it below, and an edge
  // running along the axis has half its length both ways. Example: box 2 to 6, edge at 2, volume 0
  // to 10, target 8. Then up is 4, 8 + 4 exceeds 10, and the target becomes 6, which puts the box
  // at 6 to 10.
  for (int k = 0; k < 3; ++k) {
    const float lo = std::min(m_max[k], m_min[k]);
    const float s = std::fabs(m_min[k] - m_max[k]);
    float up;
    float down;
    // The exact comparison relies on the edge ends holding the very values of m_min and m_max, so
    // the edges must match the current box.
    if (p[k] == lo && q[k] == lo) {
      up = s;
      down = 0.0f;
    } else if (p[k] != lo && q[k] != lo) {
      up = 0.0f;
      down = -s;
    } else {
      const float d = std::fabs(p[k] - q[k]);
      up = 0.5f * d;
      down = -0.5f * d;
    }
    if (target[k] + up > bbA[k] && target[k] + up > bbB[k])
      target[k] = std::max(bbA[k], bbB[k]) - up;
    if (target[k] + down < bbA[k] && target[k] + down < bbB[k])
      target[k] = std::min(bbA[k], bbB[k]) - down;
  }
  return target;
}

// Restarts proofreading after the box has changed, but only while the counting state is 0. In any
// other state neither the proofreader nor the menus are touched.
void ROIManager::RefreshCountProofreading() {
  BaseProject* main = m_core ? m_core->GetProject() : m_boundProject;
  if (!main) return;
  const std::shared_ptr<CountingPointManager> counting = main->GetCountingPointManager();
  if (!counting || counting->GetState() != 0) return;
  if (const std::shared_ptr<CountProofreader> proofreader = main->GetCountProofreader())
    proofreader->Reset();
  counting->SetAreMenusDirty({true, true});
}

// ---- Setting, showing and resetting ----

void ROIManager::SetRoiBB(glm::vec3 a, glm::vec3 b, bool show) {
  // The corners are sorted before they are clamped, so callers may pass any two opposite ones. A
  // box wholly outside the volume on an axis collapses to zero thickness on the nearest face.
  m_min = ClampToProjectBounds(glm::min(a, b));
  m_max = ClampToProjectBounds(glm::max(a, b));
  // The slab replaces the box's extent on the imaging axis, so this has to come before the
  // dimensions are taken and before SetShowRoi hands the box to the octree and the renderer.
  if (m_is2DSegmentationMode) Perform2DSegmentationSlice();
  m_roiDimensions = glm::abs(m_max - m_min);
  SetShowRoi(show);
  RefreshCountProofreading();
}

// The project that displays the box can differ from the manager's project, whose bounds clamped
// it: the attached one is taken when the flag is set, else the core's current one. The placement
// is therefore normalised to the displaying project's own bounding box.
void ROIManager::SetShowRoi(bool show) {
  m_showRoi = show;
  VoxelProject* project = nullptr;
  if (m_core)
    project = m_isAttachedProject ? m_core->GetAttachedProject() : m_core->GetCurrentProject();
  if (!project) project = GetManagerProject();
  if (!project) return;
  const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(project);
  RenderSchemes::Render* render =
      project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender() : nullptr;
  if (show) {
    if (render) render->EnableOption("ROI", true, false);
    if (OctreeDriver* octree = project->GetOctree()) {
      octree->SetRoi(m_min, m_max);
      octree->ClearCache();
    }
    if (state && project->GetTransformation()) {
      const aabbf placement =
          NormalisedIn(m_min, m_max, project->GetTransformation()->GetBoundingBox());
      state->SetRoiBox(placement.first, placement.second, false);
    }
  } else {
    // The option stays on while a mask preview shows.
    if (render) render->EnableOption("ROI", state && state->IsMaskPreviewEnabled(), false);
    if (state) state->SetRoiBox(glm::vec3(0.0f), glm::vec3(0.0f), true);
  }
}

void ROIManager::ResetROI() {
  SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
  // A reset that a received state asks for is the session's own: sending
  // it back would clear the other participants' box.
  if (!m_applyingSharedState) m_performRoi = true;
  if (VoxelProject* project = GetManagerProject()) {
    if (const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(project)) {
      state->ResetMaskPreview(false);
      state->SetMaskPreviewEnabled(false);
    }
    if (OctreeDriver* octree = project->GetOctree()) octree->ResetMaskedVolume();
  }
  if (m_core && m_core->GetMultiplayerClient() && !m_applyingSharedState)
    m_core->GetMultiplayerClient()->UpdateROI({glm::vec3(0.0f), glm::vec3(0.0f)}, false, false);
}

// ---- Saved regions as the box ----

void ROIManager::SelectRoiByID(int id) {
  // The id is stored before SetRoiBB runs, because in 2D mode with the box locked that call
  // already saves the corners under m_selectedRoiID.
  m_enableResizingForMaskOctree = false;
  m_selectedRoiID = id;
  // Only the first m_roiCount entries are searched, a negative count being taken as none. Id 0
  // stands for no selection and goes straight to the clearing branch below, as does an id that is
  // not found.
  const size_t count = std::min(m_roiList.size(), static_cast<size_t>(std::max(m_roiCount, 0)));
  const auto end = m_roiList.begin() + static_cast<std::ptrdiff_t>(count);
  const auto found =
      id == 0 ? end
              : std::find_if(m_roiList.begin(), end, [id](const RoiMeta& r) { return r.id == id; });
  VoxelProject* project = GetManagerProject();
  const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(project);
  if (found != end) {
    const RoiMeta region = *found;
    if (state) state->SetIsRoi(true);
    SetRoiBB(region.bb.first, region.bb.second, true);
    m_isRoiDrawn = true;
    // While the box is locked, each pass through Perform2DSegmentationSlice also stores its
    // corners in the selected region.
    m_locked = true;
    m_performRoi = true;
    RefreshMeshClipping(project);
    m_maskEditMode = 0;
    m_areMenusDirty = {true, true};
    if (state) {
      state->SetMaskPreviewEnabled(true);
      state->SetMaskID(m_maskID);
      state->SetBrushState(0);
    }
    m_needRunCountShader = true;
    m_undoIdPairs.clear();
    if (project) {
      project->CreateHistogram();
      project->CalculateColoc();
      auto& plots = project->GetMultivariateDataMap();
      const auto plot = plots.find(MVD::MASK_STATISTICS);
      if (plot != plots.end() && plot->second) plot->second->BuildPoints();
    }
    return;
  }
  if (project && project->GetOctree()) project->GetOctree()->SetResolutionMode(0);
  if (state) state->SetIsRoi(false);
  m_isRoiDrawn = false;
  // Unlocking must come before ResetROI: in 2D mode the reset passes through
  // Perform2DSegmentationSlice, which would otherwise store the emptied box as a region's corners.
  m_locked = false;
  ResetROI();
  if (project) {
    project->CreateHistogram();
    project->CalculateColoc();
  }
}

// Shows a saved region without selecting it: m_selectedRoiID keeps its value, and an unknown id
// changes nothing.
void ROIManager::PreviewRoiByID(int id) {
  const size_t count = std::min(m_roiList.size(), static_cast<size_t>(std::max(m_roiCount, 0)));
  const auto end = m_roiList.begin() + static_cast<std::ptrdiff_t>(count);
  const auto found =
      std::find_if(m_roiList.begin(), end, [id](const RoiMeta& r) { return r.id == id; });
  if (found == end) return;
  const RoiMeta region = *found;
  m_isRoiDrawn = true;
  m_locked = true;
  // Switched off before SetRoiBB. Otherwise the previewed box would be cut to one slice and, being
  // locked, stored over the region that is still selected.
  m_is2DSegmentationMode = false;
  m_enableResizingForMaskOctree = true;
  SetRoiBB(region.bb.first, region.bb.second, true);
  VoxelProject* project = GetManagerProject();
  if (project && project->GetOctree()) {
    project->GetOctree()->SetResolutionMode(1);
    project->GetOctree()->UpdateFixedLevel(0, true);
  }
  if (const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(project)) {
    state->SetIsRoi(true);
    state->SetMaskPreviewEnabled(true);
  }
}

// ---- Dragging ----

void ROIManager::DragCorner(glm::vec3& position, bool hand) {
  position = ClampToProjectBounds(position);
  const size_t slot = hand ? 0 : 1;
  const int i = m_highlightedCornerIndex[slot];
  // The corners are those last drawn; none are known before the first one.
  if (i >= 0 && static_cast<size_t>(i) < m_roiCorners.size()) {
    const glm::vec3 c = m_roiCorners[static_cast<size_t>(i)];
    const int plane = ImagingPlane();
    const bool flat = m_is2DSegmentationMode;
    int newIndex = 0;
    // Corner numbers are bit sets: 4, 2 and 1 mark the high side in x, y and z.
    static constexpr int kBit[3] = {4, 2, 1};
    for (int k = 0; k < 3; ++k) {
      if (flat && plane == k) continue;
      // The side being dragged is found by comparing the drawn corner with m_min exactly; a corner
      // that doesn't match counts as the high side.
      if (c[k] == m_min[k]) {
        m_min[k] = position[k];
        if (position[k] > m_max[k]) newIndex += kBit[k];
      } else {
        m_max[k] = position[k];
        if (position[k] > m_min[k]) newIndex += kBit[k];
      }
    }
    // A changed number means that the corner was pulled past the opposite side. With x from 2 to
    // 6, corner 0 dragged to x = 8 gives m_min.x = 8 and number 4. The box is then sorted to 6 to
    // 8, and the hand goes on holding the same point, now corner 4.
    if (newIndex != i) {
      m_highlightedCornerIndex[slot] = newIndex;
      const glm::vec3 lo = glm::min(m_min, m_max);
      const glm::vec3 hi = glm::max(m_min, m_max);
      m_min = lo;
      m_max = hi;
    }
    RefreshCountProofreading();
  }
  m_roiDimensions = glm::abs(m_min - m_max);
}

// Moves the whole box by the distance from the edge's midpoint to the hand, so its size stays the
// same. The clamped position is also written back to the caller. The edges are not updated here: a
// second call before they are rebuilt would add the same shift again.
void ROIManager::DragEdge(glm::vec3& position, bool hand) {
  const int i = m_highlightedEdgeIndex[hand ? 0 : 1];
  if (i < 0 || static_cast<size_t>(i) >= m_roiEdges.size()) return;
  position = ClampEdgeDragPosition(position, hand);
  const auto& [p, q] = m_roiEdges[static_cast<size_t>(i)];
  glm::vec3 delta = position - 0.5f * (p + q);
  const int plane = m_is2DSegmentationMode ? ImagingPlane() : -1;
  glm::vec3 v(1.0f);
  if (plane >= 0) {
    v = CurrentVoxelSize();
    // In 2D mode the slab moves by whole voxels on the imaging axis: with a voxel size of 0.5, a
    // shift of 0.7 is 1.4 voxels, rounded to 1, and moves it by 0.5.
    delta[plane] = std::round(delta[plane] / v[plane]) * v[plane];
    m_areMenusDirty = {true, true};
  }
  m_min += delta;
  m_max += delta;
  if (plane >= 0) {
    VoxelProject* current = GetCurrentVoxelProject();
    const glm::vec3 bbMin = current && current->GetTransformation()
                                ? current->GetTransformation()->GetBoundingBox().first
                                : glm::vec3(0.0f);
    // Slices count from 1, the inverse of the placement in Perform2DSegmentationSlice.
    m_2DSegmentationSlice = static_cast<int32_t>((m_min[plane] - bbMin[plane]) / v[plane] + 1.0f);
  }
  RefreshCountProofreading();
}

// ---- 2D segmentation ----

unsigned int ROIManager::Get2DSegmentationSliceCount() const {
  const int plane = ImagingPlane();
  if (plane < 0) return 0;
  VoxelProject* project = GetCurrentVoxelProject();
  if (!project || !project->GetTransformation()) return 0;
  const auto [bbMin, bbMax] = project->GetTransformation()->GetBoundingBox();
  const float v = project->GetProjectFile().GetVoxelSize()[plane];
  const float slices = (bbMax[plane] - bbMin[plane]) / v;
  // The finite test catches a voxel size of zero, whose quotient must not be cast to an integer. A
  // partial last voxel is dropped: 3.75 gives 3 slices.
  return std::isfinite(slices) && slices > 0.0f ? static_cast<unsigned int>(slices) : 0u;
}

void ROIManager::Set2DSegmentationSlice(int slice) {
  // Slice numbers start at 1, so 0 is taken as the first slice. This only stores the number; the
  // box follows when Perform2DSegmentationSlice runs.
  if (slice == 0) {
    m_2DSegmentationSlice = 1;
  } else {
    const unsigned int count = Get2DSegmentationSliceCount();
    m_2DSegmentationSlice = static_cast<int32_t>(std::min(static_cast<unsigned int>(slice), count));
  }
  m_areMenusDirty = {true, true};
}

void ROIManager::Perform2DSegmentationSlice() {
  const int plane = ImagingPlane();
  if (!m_is2DSegmentationMode || plane < 0) return;
  VoxelProject* project = GetCurrentVoxelProject();
  const glm::vec3 v = CurrentVoxelSize();
  const glm::vec3 bbMin = project && project->GetTransformation()
                              ? project->GetTransformation()->GetBoundingBox().first
                              : glm::vec3(0.0f);
  m_2DSegmentationSlice = static_cast<int32_t>(
      std::min(Get2DSegmentationSliceCount(), static_cast<unsigned int>(m_2DSegmentationSlice)));
  // The slab is exactly one voxel thick. Slice 3 with a voxel size of 0.5 and a volume starting at
  // 10 spans 11 to 11.5.
  m_min[plane] = static_cast<float>(m_2DSegmentationSlice - 1) * v[plane] + bbMin[plane];
  m_max[plane] = m_min[plane] + v[plane];
  if (m_locked) StoreCorners(m_selectedRoiID);
}
