// The per-frame region update: completions of the mask tasks, the box with
// its corner and edge handles, the box shared with the session (published
// or taken over, with the peers' mask strokes and colours), and the box
// handed to the octree and the volume render state.
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"

namespace {

// The colours are RGBA with components from 0 to 255.
const glm::ivec4 kOutlineColour(10, 160, 10, 255);
const glm::ivec4 kFreeHandleColour(158, 43, 17, 255);
const glm::ivec4 kLockedHandleColour(25, 200, 25, 255);
const glm::ivec4 kHighlightColour(25, 235, 15, 255);
constexpr float kHandleRadius = 0.005f;
constexpr float kHighlightRadius = 0.0075f;

// Corner pairs of the twelve edges, in the order the ROI tool numbers them.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {0, 2}, {0, 4}, {7, 6}, {7, 5}, {7, 3},
                                     {6, 4}, {5, 4}, {2, 3}, {1, 3}, {1, 5}, {2, 6}};

// The comparison is exact: a corner counts as zero only when all three components are 0, so 1e-9
// on one axis already makes it non-zero.
bool IsZero(const glm::vec3& v) { return v == glm::vec3(0.0f); }

// NaN has to be caught here, because the ordering test in TakeSharedState is false for NaN and
// would let such a box through.
bool IsFiniteBox(const std::pair<glm::vec3, glm::vec3>& box) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(box.first[k]) || !std::isfinite(box.second[k])) return false;
  return true;
}

// A null project and a project without a mesh set are both skipped, so callers can pass the result
// of ToVoxelProject unchecked.
void RefreshMeshes(VoxelProject* project) {
  if (!project) return;
  if (const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr())
    meshes->UpdateRoiVisibility();
}

// The older four-way form of "IsShowingMasks" in the bit form (bit 2 marks it).
int32_t MaskDisplayBits(int32_t value) {
  // Bit 8 shows masked voxels, 16 unmasked voxels and 32 the mask layer. So 0 becomes 20 (unmasked
  // only), 1 becomes 60 (all three), 2 becomes 44 (masked voxels and layer) and 3 becomes 12
  // (masked only). Each entry contains the marker 4, so a converted value is at least 4 and passes
  // through unchanged if converted again.
  static constexpr int32_t kOlder[4] = {20, 60, 44, 12};
  return value >= 0 && value <= 3 ? kOlder[value] : value;
}

}  // namespace

// The order matters: finished tasks run first, and the box reaches the project last, so a box
// taken from the session is applied to the octree in the same frame. Its outline and handles
// follow one frame later, because DrawBox has already run by then.
void ROIManager::Update(GeometryRenderer* renderer, BaseProject* project) {
  // 1. Without a pool no task was queued: no completion to run.
  if (TaskManager* pool = m_pool.Started()) pool->Update();
  // 2.
  VoxelProject* vp = BaseProject::ToVoxelProject(project);
  // 3.
  DrawBox(renderer);
  // 4.
  const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  // A paused narration still counts, so the state it supplies keeps being taken while playback
  // stands still.
  const bool narrating = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                       narration->GetState() == NarrationPlayer::Paused);
  // 5. A local change goes out before any received state may replace it.
  if (m_performRoi) {
    PublishBox(project, vp);
  } else if (m_core && m_core->GetWorldState() && m_core->GetWorldState()->GetIsNewState() &&
             (connected || narrating)) {
    // 6. Nothing of it is published back (see ResetROI).
    m_applyingSharedState = true;
    // TakeSharedState dereferences the core and its world state unchecked; the condition above has
    // established both.
    TakeSharedState(vp);
    m_applyingSharedState = false;
  }
  // 7.
  if (m_showRoi) ApplyBoxToProject(vp);
}

// Refills the corner and edge lists each frame from m_min and m_max, then draws the handles. The
// highlight indices are only read here, except when the box is hidden.
void ROIManager::DrawBox(GeometryRenderer* renderer) {
  const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  // A hidden box must leave no handles behind, so both lists are emptied and the highlights go to
  // -1, which matches no corner or edge index. Capturing a key frame hides the box in the same
  // way.
  if (!m_showRoi || capturing || !m_drawBoundingBox) {
    m_roiCorners.clear();
    m_roiEdges.clear();
    m_highlightedCornerIndex[0] = m_highlightedCornerIndex[1] = -1;
    m_highlightedEdgeIndex[0] = m_highlightedEdgeIndex[1] = -1;
    return;
  }
  // 3.1
  const bool resizable = m_enableResizingForMaskOctree || !m_locked;
  const glm::ivec4 handleColour = resizable ? kFreeHandleColour : kLockedHandleColour;
  // 3.2 A locked box on a stereo display would stand in front of the data.
  const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const bool stereo = selector && selector->GetIsStereoDisplay();
  if (renderer && !(stereo && m_locked)) {
    UserGeometrySync local;
    renderer->AddBoxOutline(&local, m_min, m_max, glm::mat4(1.0f), -1.0f, 0.002f, kOutlineColour);
  }
  // 3.3
  m_roiCorners.resize(8);
  // The bits of the index pick the side on each axis: 4 for x, 2 for y, 1 for z. Corner 5 is
  // therefore (max.x, min.y, max.z). kEdgeCorners depends on this numbering, as each of its pairs
  // differs in exactly one bit.
  for (int i = 0; i < 8; ++i) {
    m_roiCorners[static_cast<size_t>(i)] = glm::vec3(
        (i & 4) ? m_max.x : m_min.x, (i & 2) ? m_max.y : m_min.y, (i & 1) ? m_max.z : m_min.z);
  }
  m_roiEdges.resize(12);
  for (int j = 0; j < 12; ++j) {
    m_roiEdges[static_cast<size_t>(j)] = {m_roiCorners[static_cast<size_t>(kEdgeCorners[j][0])],
                                          m_roiCorners[static_cast<size_t>(kEdgeCorners[j][1])]};
  }
  // The lists are filled before this test, so the handle positions exist even when there is
  // nothing to draw with.
  if (!renderer) return;
  // 3.4
  if (resizable) {
    for (int i = 0; i < 8; ++i) {
      const bool lit = i == m_highlightedCornerIndex[0] || i == m_highlightedCornerIndex[1];
      renderer->AddVertex(m_roiCorners[static_cast<size_t>(i)],
                          lit ? kHighlightRadius : kHandleRadius,
                          lit ? kHighlightColour : handleColour);
    }
    for (int j = 0; j < 12; ++j) {
      const bool lit = j == m_highlightedEdgeIndex[0] || j == m_highlightedEdgeIndex[1];
      const auto& [p, q] = m_roiEdges[static_cast<size_t>(j)];
      // The handle of an edge sits at its midpoint: an edge from (0, 0, 0) to (0, 0, 4) gets it at
      // (0, 0, 2).
      renderer->AddVertex(0.5f * (p + q), lit ? kHighlightRadius : kHandleRadius,
                          lit ? kHighlightColour : handleColour);
    }
  }
  // 3.5
  renderer->AddSpheres();
}

// Runs once per local change, since it clears the m_performRoi flag that led here. Without a
// multiplayer client only the sending is skipped; the meshes and the key frame are still updated.
void ROIManager::PublishBox(BaseProject* project, VoxelProject* vp) {
  // 5.1
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateROI({m_min, m_max}, !IsZero(m_min) && !IsZero(m_max), false);
  // 5.2 The project publishes under the attached name when it is attached.
  if (vp && project) vp->ShareShaderVariant();
  // 5.3
  RefreshMeshes(vp);
  // 5.4
  m_performRoi = false;
  // 5.5 The new box joins the key frame being edited.
  UpdateKeyFrame();
}

// Each part of the state is handled on its own: unreadable strokes or colours, or a refused box,
// do not stop the others. The stroke and colour sections are emptied once used, while the box and
// the lock flag stay and are compared again next time.
void ROIManager::TakeSharedState(VoxelProject* vp) {
  StateSync::WorldState& shared = *m_core->GetWorldState();
  // Both pointers may be null, as when vp is null, so each use below is guarded.
  const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(vp);
  OctreeDriver* octree = vp ? vp->GetOctree() : nullptr;
  // 6.1
  const int32_t bits = MaskDisplayBits(shared.GetIsShowingMasks());
  if (state) {
    state->SetShowMaskedVoxels((bits & 8) != 0);
    state->SetShowUnmaskedVoxels((bits & 16) != 0);
    state->SetShowMaskLayer((bits & 32) != 0);
  }
  // 6.2 Each stroke is checked where it is queued.
  std::vector<SB::Records::MaskStroke> strokes;
  try {
    shared.GetSection(StateSync::WorldState::kMaskStrokesSection, strokes);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The shared mask strokes cannot be read (%s); they are dropped",
          error.what());
    strokes.clear();
    // The unreadable section is overwritten with an empty one, so the same data does not fail
    // again at the next update.
    shared.SetSection(StateSync::WorldState::kMaskStrokesSection,
                      std::vector<SB::Records::MaskStroke>());
  }
  if (!strokes.empty()) {
    // The preview is reset only when the octree's mask is not yet ignored, that is for the first
    // batch of strokes. The test has to come before SetIgnoreMaskOctree(true); after it the reset
    // would never run. Later batches add to the same preview.
    if (state && octree && !octree->GetIgnoreMaskOctree()) state->ResetMaskPreview(false);
    if (octree) octree->SetIgnoreMaskOctree(true);
    if (state) {
      for (const SB::Records::MaskStroke& stroke : strokes) state->QueueStroke(stroke);
    }
    // Emptying the section keeps these strokes from being queued a second time. It happens without
    // a render state too, in which case the strokes are dropped.
    shared.SetSection(StateSync::WorldState::kMaskStrokesSection,
                      std::vector<SB::Records::MaskStroke>());
  }
  // 6.3 Every participant's colour counts, not only the first one received.
  std::vector<std::pair<uint16_t, uint32_t>> colours;
  try {
    shared.GetSection(StateSync::WorldState::kMaskTexelsSection, colours);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The shared mask colours cannot be read (%s); they are dropped",
          error.what());
    colours.clear();
    shared.SetSection(StateSync::WorldState::kMaskTexelsSection,
                      std::vector<std::pair<uint16_t, uint32_t>>());
  }
  if (!colours.empty()) {
    for (const auto& [id, rgba] : colours) {
      // Id 0 is the unmasked volume: it has no colour.
      if (id == 0) continue;
      if (state) state->SetMaskColor(id, rgba);
      // The render state gets every non-zero id, but the local table only those within its size.
      if (id < m_maskColors.size()) m_maskColors[id] = rgba;
    }
    shared.SetSection(StateSync::WorldState::kMaskTexelsSection,
                      std::vector<std::pair<uint16_t, uint32_t>>());
  }
  // 6.4 The box, unless a peer sent one that cannot be a box.
  const std::pair<glm::vec3, glm::vec3> box = shared.GetROI();
  const bool sharedLocked = shared.GetRoiLocked();
  // Equal corners pass, since only a minimum above its maximum is refused. That lets the all-zero
  // box through, which stands for "no region" below.
  if (!IsFiniteBox(box) || glm::any(glm::greaterThan(box.first, box.second))) {
    Print(LOG_WARNING,
          "The shared region box (%g, %g, %g) - (%g, %g, %g) is not an ordered finite box; it is "
          "ignored",
          box.first.x, box.first.y, box.first.z, box.second.x, box.second.y, box.second.z);
  } else {
    const bool sharedDrawn = !IsZero(box.first) || !IsZero(box.second);
    // With an unchanged box only the lock flag is taken over, which spares SetRoiBB and the mesh
    // refresh.
    if (box.first == m_min && box.second == m_max) {
      m_locked = sharedLocked;
    } else {
      bool show;
      // A peer has released a box that is locked here: the selection returns to region 0, queued
      // strokes are discarded and the box is passed on as not shown.
      if (m_locked && !sharedLocked) {
        SelectRoiByID(0);
        if (state) state->ClearQueuedStrokes();
        show = false;
      } else {
        show = sharedDrawn;
      }
      SetRoiBB(box.first, box.second, show);
      RefreshMeshes(vp);
    }
    // 6.5
    m_isRoiDrawn = sharedDrawn;
    m_is2DSegmentationMode = false;
    // This looks up the core's current project rather than vp, the project handed to Update.
    if (const std::shared_ptr<DenseVoxelRenderer> current =
            RenderStateOf(m_core->GetCurrentProject()))
      current->SetIsRoi(sharedDrawn);
    // 6.6
    if (m_selectedRoiID != 0 && !sharedDrawn) SelectRoiByID(0);
  }
  // 6.7
  m_showRoi = glm::any(glm::notEqual(m_max, m_min));
}

// The octree takes the box in project coordinates, the render state as fractions of the project's
// bounding box.
void ROIManager::ApplyBoxToProject(VoxelProject* vp) {
  if (!vp || !vp->GetTransformation()) return;
  const auto [bbMin, bbMax] = vp->GetTransformation()->GetBoundingBox();
  if (OctreeDriver* octree = vp->GetOctree()) octree->SetRoi(m_min, m_max);
  if (const std::shared_ptr<DenseVoxelRenderer> state = RenderStateOf(vp)) {
    const glm::vec3 extent = bbMax - bbMin;
    // With bounds from 0 to 10 on an axis, a box from 2 to 5 becomes 0.2 to 0.5.
    state->SetRoiBox((m_min - bbMin) / extent, (m_max - bbMin) / extent, false);
  }
}
