// Volume drawing of the octree driver: the draw list built from Update's
// selection, front to back, ray-marched brick by brick through the dense
// voxel renderer; high-resolution (progressive) drawing; cut planes, slices
// and the three orthogonal patches.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"

namespace {

// A box is six floats, the minimum corner in b[0..2] and the maximum corner in b[3..5]; the
// helpers below and the child boxes of the draw list rely on this order.
glm::vec3 BoxMin(const float b[6]) { return {b[0], b[1], b[2]}; }
glm::vec3 BoxMax(const float b[6]) { return {b[3], b[4], b[5]}; }
glm::vec3 BoxCentre(const float b[6]) { return 0.5f * (BoxMin(b) + BoxMax(b)); }

// Returns -1 for a null or invalid program and, as OpenGL does, for a uniform the linked program
// does not use. The setters below skip -1, so callers may set uniforms that a shader variant
// lacks.
GLint Location(const SB::Shader* program, const char* name) {
  if (program == nullptr || !program->IsValid()) return -1;
  return glGetUniformLocation(program->GetProgramID(), name);
}
// Like the other setters here, this writes to the program currently bound, while the location
// comes from p. The caller must therefore have p in use, or the value lands in another program.
void SetInt(const SB::Shader* p, const char* name, int v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1i(l, v);
}
void SetUInt(const SB::Shader* p, const char* name, unsigned v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1ui(l, v);
}
void SetFloat(const SB::Shader* p, const char* name, float v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1f(l, v);
}
void SetVec2(const SB::Shader* p, const char* name, const glm::vec2& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform2fv(l, 1, glm::value_ptr(v));
}
void SetVec3(const SB::Shader* p, const char* name, const glm::vec3& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform3fv(l, 1, glm::value_ptr(v));
}
void SetVec4(const SB::Shader* p, const char* name, const glm::vec4& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform4fv(l, 1, glm::value_ptr(v));
}
void SetMat4(const SB::Shader* p, const char* name, const glm::mat4& m) {
  const GLint l = Location(p, name);
  // No transposition is needed, since glm stores matrices column by column as OpenGL expects.
  if (l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
}

// Orders bricks nearest centre first. The eye must be in the same space as the boxes, which is
// object space. The sort is stable, so bricks at equal distance keep their order and do not swap
// places between frames.
void SortByDistance(std::vector<OctreeDriver::DrawItem>& list, const glm::vec3& eye) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const OctreeDriver::DrawItem& a, const OctreeDriver::DrawItem& b) {
                     return glm::distance(eye, BoxCentre(a.box)) < glm::distance(eye, BoxCentre(b.box));
                   });
}

}  // namespace

// Gives the rotation of patch i; each column is the image of one axis. 0 leaves the axes alone, 1
// turns x to y and y to -x, 2 turns y to z and z to -y. RenderOrthogonalPatches takes the second
// column as the patch normal, so the three patches face y, -x and z.
glm::mat4 OctreeDriver::PatchOrientation(int i) {
  glm::mat4 m(1.0f);
  if (i == 1) {
    m[0] = glm::vec4(0, 1, 0, 0);
    m[1] = glm::vec4(-1, 0, 0, 0);
    m[2] = glm::vec4(0, 0, 1, 0);
  } else if (i == 2) {
    m[0] = glm::vec4(1, 0, 0, 0);
    m[1] = glm::vec4(0, 0, 1, 0);
    m[2] = glm::vec4(0, -1, 0, 0);
  }
  return m;
}

void OctreeDriver::SetDrawCamera(const SB::Camera& camera) {
  m_camera = camera;
  // Replaces the caller's clip range on the private copy, so the culling frustum built below does
  // not depend on the near and far planes of the view being drawn.
  m_camera.SetClipPlanes(0.007f, 100.0f);
  m_camera.Update();
  const glm::mat4 model = m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  // Including the model matrix puts the frustum planes in object space, so DrawBrick can test a
  // brick's box without transforming it.
  m_frustum = ViewFrustum(m_camera.GetProjectionMatrix() * m_camera.GetWorldToCameraMatrix() * model);
}

void OctreeDriver::SetStreamingView(const SB::Camera& camera) {
  // What Draw takes from its camera for the next selection.
  m_lodScale = camera.GetPixelsPerRadian();
  SetDrawCamera(camera);
}

// Picks the eye in world space: the fake position overrides everything, then the transformed
// anchor of the VR transform, then the draw camera. Draw brings the result into object space for
// sorting.
glm::vec3 OctreeDriver::DrawHeadPosition() const {
  if (m_useFakeHeadPosition) return m_fakeHeadPosition;
  if (m_core != nullptr && m_core->GetVRWorldTransform() != nullptr) {
    return m_core->GetVRWorldTransform()->GetTransformedAnchor();
  }
  return m_camera.GetPosition();
}

// Returns the reduced size for a moving view, or (0, 0) when no reduction applies. It advances the
// frame clock and the placement history, so it has to run once per draw; a second call would
// measure a false frame time and see a standing view.
glm::ivec2 OctreeDriver::LiveTargetSize(SB::Camera& camera, const glm::mat4& model) {
  m_liveDrawnScale = 1.0f;
  if (!m_liveView || m_renderer == nullptr || m_renderer->IsFoveated()) return glm::ivec2(0);
  const double now =
      m_liveClock ? m_liveClock()
                  : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  // A negative m_liveDrawTime means no earlier draw was timed; the frame time is then 0 and
  // m_liveScale stays as it is.
  const double frame = m_liveDrawTime >= 0.0 ? now - m_liveDrawTime : 0.0;
  const float lastScale = m_liveLastScale;
  m_liveDrawTime = now;
  // Two eyes (a headset, anaglyph) draw two placements a frame: a view
  // stands still when it is the placement of either of the last two draws.
  const glm::mat4 placement = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix() * model;
  // With fewer than two remembered placements the view counts as still. With eyes alternating L,
  // R, L, the third draw finds L in the older slot and is still too; one changed matrix element is
  // enough to count as moving.
  const bool moving = m_livePlacementCount >= 2 && placement != m_livePlacements[0] &&
                      placement != m_livePlacements[1];
  m_livePlacements[1] = m_livePlacements[0];
  m_livePlacements[0] = placement;
  m_livePlacementCount = std::min(m_livePlacementCount + 1, 2);
  // A frame's cost grows with the pixels ray-marched: the last frame's time
  // at its scale says what the whole view would take, and so the scale at
  // which a moving frame takes the budget.
  constexpr double kMovingFrameSeconds = 1.0 / 12.0;
  constexpr float kSmallestScale = 0.25f;
  if (frame > 0.0) {
    // Pixels grow with the square of the scale. A frame of 1/3 s at scale 1 gives whole = 1/3 and
    // a new scale of sqrt((1/12) / (1/3)) = 0.5. If the next frame then takes 1/12 s at 0.5, whole
    // is again 1/3 and the scale holds steady.
    const double whole = frame / (double(lastScale) * lastScale);
    m_liveScale = static_cast<float>(
        std::clamp(std::sqrt(kMovingFrameSeconds / whole), double(kSmallestScale), 1.0));
  }
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // A still view goes straight back to full resolution, whatever scale the timing suggests.
  float scale = moving ? m_liveScale : 1.0f;
  glm::ivec2 size(0);
  if (scale < 1.0f && viewport[2] > 0 && viewport[3] > 0) {
    // Rounded per axis and kept to at least one pixel, so a tiny viewport cannot yield an empty
    // target; 1920 x 1080 at 0.5 becomes 960 x 540.
    size = glm::max(glm::ivec2(glm::round(glm::vec2(viewport[2], viewport[3]) * scale)),
                    glm::ivec2(1));
  } else {
    // Reached for still views and for an empty viewport. The scale is set back to 1 because it is
    // stored below as what was really drawn, and the next call divides by its square.
    scale = 1.0f;
  }
  m_liveDrawnScale = scale;
  m_liveLastScale = scale;
  return size;
}

void OctreeDriver::Draw(unsigned depthTexture, bool multisampled, SB::Camera* camera) {
  // 1.
  if (m_orthogonalPatchesEnabled || camera == nullptr || m_nodeCount <= 0) return;
  // An unusable camera is turned away before any GL state or member is changed.
  if (!CameraIsUsable(*camera, "OctreeDriver::Draw")) return;
  // 2-3.
  if (m_renderSchemes != nullptr) m_renderSchemes->ApplyCurrentPalette();
  // Kept for the selection made by the next Update; this draw works with the nodes already
  // selected.
  m_lodScale = camera->GetPixelsPerRadian();
  // 4.
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, depthTexture);
  // Unit 0 is made active again because the scene depth stays on unit 4 during the pass and later
  // texture calls should not replace it.
  glActiveTexture(GL_TEXTURE0);
  // 5.
  if (m_sceneObject != nullptr) m_sceneObject->GetBoundingBox(m_box);
  const glm::mat4 model = m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  const glm::mat4 inverseModel =
      m_sceneObject != nullptr ? m_sceneObject->GetInverseModelMatrix() : glm::mat4(1.0f);
  RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  if (m_renderer != nullptr) {
    m_renderer->SetMaskScale(BoxMax(m_box) - BoxMin(m_box));
    // 6.
    m_renderer->SetVolumeBlendMode(0);
    const bool emission = render != nullptr && (render->IsOptionEnabled("EMISSION") ||
                                                 render->IsOptionEnabled("IMPROVED_EMISSION_MODEL"));
    m_renderer->SetCompositeBlendMode(emission ? 3 : 4);
    // 7.
    if (render != nullptr && render->IsOptionEnabled("ZMAP")) {
      // The range starts inverted, so the first corner sets both ends.
      float lo = 1e30f;
      float hi = -1e30f;
      for (int c = 0; c < 8; ++c) {
        // The three low bits of c choose minimum or maximum per axis: c = 5 (binary 101) is
        // maximum x, minimum y, maximum z.
        const glm::vec4 corner((c & 1) ? m_box[3] : m_box[0], (c & 2) ? m_box[4] : m_box[1],
                               (c & 4) ? m_box[5] : m_box[2], 1.0f);
        const float z = (camera->GetWorldToCameraMatrix() * model * corner).z;
        // View space looks along -z, so the visible depths run from -far to -near. With near 0.1
        // and far 100, a box reaching from z = -3 to z = 2 behind the eye gives the range -3 to
        // -0.1; lo is the far end and hi the near end.
        const float clamped = std::min(std::max(z, -camera->GetFarClip()), -camera->GetNearClip());
        lo = std::min(lo, clamped);
        hi = std::max(hi, clamped);
      }
      m_renderer->SetZRange(glm::vec2(lo, hi));
    }
    // 8.
    m_renderer->SetBrickTransforms(inverseModel, model);
    // 9.
    if (!m_renderer->IsMaskPreviewEnabled()) {
      // Works on copies taken under the cut plane lock, so the lock is not held while the renderer
      // is called. These planes are in volume space; DrawBrick sets brick-relative ones in the
      // same slots before each brick it renders.
      const std::vector<glm::vec4> planes = GetCutPlaneList();
      const std::vector<uint8_t> channels = GetCutPlaneChannelsList();
      for (int i = 0; i < m_cutPlaneCount && i < 10; ++i) m_renderer->SetCutPlane(i, planes[i], channels[i]);
    }
    // 10.
    if (m_renderer->HasQueuedStrokes()) {
      // Strokes are applied before the pass begins, so this frame already shows them. They change
      // the mask, which is why the histogram, colocalisation and volume flags are raised for
      // RunStatistics further down.
      const float roi[6] = {m_roiMin.x, m_roiMin.y, m_roiMin.z, m_roiMax.x, m_roiMax.y, m_roiMax.z};
      m_renderer->ApplyQueuedStrokes(m_box, roi);
      m_createHistogram = true;
      m_calculateColoc = true;
      m_countVolume = true;
    }
  }
  // Adaptive drawing starts from the root brick and draws nothing until that
  // is on the GPU, as in the first frames after an opening: the renderer is
  // told before the pass begins and spares the frame the pass's full-screen
  // work. (Bricks become valid in Update, on this thread, never mid-pass.)
  const bool adaptive = !m_forceHighRes && !m_ignoreMaskOctree && m_resolutionMode == 0;
  // This must agree with the choice of drawing method further down: high-resolution, region
  // painting and fixed-level drawing always enter their method, and adaptive drawing does so only
  // with a valid root texture.
  const bool drawsBricks = !adaptive || (!m_nodes.empty() && m_nodes[0].texture.IsValid());
  // 11.
  if (m_renderer != nullptr)
    m_renderer->BeginVolumePass(camera, multisampled, LiveTargetSize(*camera, model), drawsBricks);
  // 12-13.
  {
    std::lock_guard<std::mutex> lock(m_drawListMutex);
    // The list is rebuilt from nothing each draw, since the builders only append. The mutex guards
    // it against readers on other threads.
    m_drawList.clear();
  }
  m_drawLeftOut.clear();
  // The eye goes into object space, where the brick boxes live, so distances can be compared
  // without transforming each box.
  m_drawEyeObject = glm::vec3(inverseModel * glm::vec4(DrawHeadPosition(), 1.0f));
  // 14.
  const bool linear = ConfigManager::GetBoolVariable("interpolateVoxels") && m_core != nullptr &&
                      m_core->GetLinearSampler() != 0;
  // A sampler object overrides the filter settings of whatever texture is on unit 0, so one
  // binding covers all bricks. It is taken off again after drawing, or later users of the unit
  // would inherit it.
  if (linear) glBindSampler(0, m_core->GetLinearSampler());
  // The streaming camera follows this view even while nothing can be drawn
  // yet (the root still on its way), so the next Update asks for what it
  // shows.
  SetDrawCamera(*camera);
  // 15.
  if (m_forceHighRes) {
    // High-resolution drawing comes first and wins over the other modes; it does not return until
    // its bricks are drawn or the wait times out.
    DrawHighResolution(camera);
  } else if (m_ignoreMaskOctree) {
    DrawRoiPaint(camera);
  } else if (m_resolutionMode == 0) {
    if (drawsBricks) DrawAdaptive(camera);
  } else {
    DrawFixedLevel(camera);
  }
  PublishDrawFront();
  // 16-17.
  if (linear) glBindSampler(0, 0);
  // assign also sets the length, so the flags match the current number of mask grids.
  m_maskRasterUpdated.assign(m_maskVoxelGrids.size(), true);
  // The bricks just drawn have their mask blocks up to date on the GPU: a
  // waiting dilation grows them now, and the next frame shows the result.
  DilateDrawnMasks();
  // 18: one pending statistics request over the bricks of this draw list.
  RunStatistics();
  // 19.
  if (m_renderer != nullptr) m_renderer->EndVolumePass();
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

// Walks down from node a and appends either the node itself or its finer descendants, never both,
// so no region is drawn twice. A node stands for its whole box until each wanted child is loaded;
// while bricks stream in, the coarser picture stays instead of gaps.
void OctreeDriver::BuildDrawList(int a, const float box[6]) {
  bool allReady = true;
  bool allAbsent = true;
  // Children of a node follow each other in the numbering: with m_treeK = 8 node 2 has children 17
  // to 24. The product is taken in 64 bits because for nodes of the last level it can exceed an
  // int.
  const int64_t first = static_cast<int64_t>(a) * m_treeK + 1;
  for (int i = 0; i < m_treeK; ++i) {
    const int64_t c = first + i;
    if (c >= m_nodeCount) break;
    // Children outside the region are not waited for. If none lies inside, allAbsent stays true
    // and the node itself is drawn.
    if (!m_inRoi[static_cast<size_t>(c)]) continue;
    const bool absent = m_absent[static_cast<size_t>(c)];
    // An absent child will not arrive, so it must not hold back its siblings; a merely unloaded
    // one does.
    if (!m_nodes[static_cast<size_t>(c)].texture.IsValid() && !absent) allReady = false;
    if (!absent) allAbsent = false;
  }
  // The walk ends at a leaf, at a selected node, when a wanted child is still missing, or when
  // there is no stored child to show.
  if (first >= m_nodeCount || m_selected[static_cast<size_t>(a)] || !allReady || allAbsent) {
    // A node that is not stored (or could not be read) leaves a hole in
    // the drawn volume; the statistics say so.
    if (m_absent[static_cast<size_t>(a)]) {
      NoteLeftOut(a);
    } else {
      DrawItem item;
      std::copy(box, box + 6, item.box);
      item.node = a;
      // The lock is held for the append alone. Holding it across the recursion would make the
      // nested call lock the same mutex again.
      std::lock_guard<std::mutex> lock(m_drawListMutex);
      m_drawList.push_back(item);
    }
    return;
  }
  struct Child {
    float box[6];
    int id;
    float distance;
  };
  // Room for eight children, so m_treeK must not exceed 8.
  Child children[8];
  int count = 0;
  for (int i = 0; i < m_treeK; ++i) {
    Child& child = children[count++];
    GetChildBox(box, i, child.box);
    const int64_t c = first + i;
    // -1 marks a child beyond the tree or outside the region. It still takes part in the sort and
    // is passed over when recursing.
    child.id = (c >= m_nodeCount || !m_inRoi[static_cast<size_t>(c)]) ? -1 : static_cast<int>(c);
    child.distance = glm::distance(m_drawEyeObject, BoxCentre(child.box));
  }
  // Each node orders its own children before descending, and a child's subtree is appended
  // completely before the next child's. That makes the finished list run front to back.
  std::stable_sort(children, children + count,
                   [](const Child& x, const Child& y) { return x.distance < y.distance; });
  for (int i = 0; i < count; ++i) {
    if (children[i].id >= 0) BuildDrawList(children[i].id, children[i].box);
  }
}

void OctreeDriver::BuildFixedLevelDrawList(int b, const float box[6], std::set<uint64_t>& ids) {
  if (b >= m_nodeCount) return;
  if (GetLevel(b) == m_fixedLevel) {
    // Noted before the selection test, so an absent node is recorded even when it was not
    // selected.
    if (m_absent[static_cast<size_t>(b)]) NoteLeftOut(b);
    if (!m_selected[static_cast<size_t>(b)] || m_absent[static_cast<size_t>(b)]) return;
    // Bricks already drawn in this high-resolution frame drop out of the list and of ids, so each
    // rebuild holds just the remaining work.
    if (m_forceHighRes && m_drawnNodes.count(b) != 0) return;
    if (!m_forceHighRes && !m_nodes[static_cast<size_t>(b)].texture.IsValid()) return;
    DrawItem item;
    std::copy(box, box + 6, item.box);
    item.node = b;
    {
      std::lock_guard<std::mutex> lock(m_drawListMutex);
      m_drawList.push_back(item);
    }
    ids.insert(static_cast<uint64_t>(b));
    return;
  }
  struct Child {
    float box[6];
    int64_t id;
    float distance;
  };
  Child children[8];
  for (int i = 0; i < m_treeK; ++i) {
    GetChildBox(box, i, children[i].box);
    // Computed in 64 bits and compared with m_nodeCount before the cast back to int, so the cast
    // cannot overflow.
    children[i].id = static_cast<int64_t>(b) * m_treeK + i + 1;
    children[i].distance = glm::distance(m_drawEyeObject, BoxCentre(children[i].box));
  }
  std::stable_sort(children, children + m_treeK,
                   [](const Child& x, const Child& y) { return x.distance < y.distance; });
  for (int i = 0; i < m_treeK; ++i) {
    if (children[i].id < m_nodeCount) BuildFixedLevelDrawList(static_cast<int>(children[i].id), children[i].box, ids);
  }
}

void OctreeDriver::DrawAdaptive(SB::Camera* camera) {
  // The camera is seated even with nothing to draw yet: the next update
  // selects bricks from it, the root among them.
  SetDrawCamera(*camera);
  if (!m_nodes[0].texture.IsValid()) return;
  BuildDrawList(0, m_box);
  // Drawing runs on a copy, so the list mutex is free while the bricks are rendered.
  const std::vector<DrawItem> list = GetDrawList();
  for (const DrawItem& item : list) {
    if (GetWorldDistance(item.box) >= 7.0f) continue;
    const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
    if (maskPreview && static_cast<size_t>(item.node) < m_maskVoxelGrids.size()) {
      // Edits of the last frame reach the coarser levels before any brick
      // shows them; the node's own block is brought up to date from above.
      if (!m_renderer->GetShowMaskedVoxels() || !m_renderer->GetShowUnmaskedVoxels() ||
          m_renderer->GetShowMaskLayer()) {
        // The mask matters only when one voxel group is hidden or the mask layer is shown;
        // otherwise this work is spared. Clearing the list afterwards means the first brick that
        // gets here does the down-sampling and later bricks find nothing pending.
        if (!m_maskBlocksToDownSample.empty()) {
          DownSampleMaskBlocks(m_maskBlocksToDownSample);
          m_maskBlocksToDownSample.clear();
        }
        PrepareMaskTexture(item.node);
      }
      DrawBrick(camera, item.node, item);
      glActiveTexture(GL_TEXTURE6);
      // Unit 6 carries the mask block; clearing it after each brick keeps the next one from
      // sampling its neighbour's mask.
      glBindTexture(GL_TEXTURE_3D, 0);
      glActiveTexture(GL_TEXTURE0);
    } else {
      DrawBrick(camera, item.node, item);
    }
  }
}

void OctreeDriver::DrawFixedLevel(SB::Camera* camera) {
  SetDrawCamera(*camera);
  std::set<uint64_t> ids;
  BuildFixedLevelDrawList(0, m_box, ids);
  // The ids are complete at this point, and the cache is reduced to them before drawing starts.
  ReduceCacheByIDs(ids);
  const std::vector<DrawItem> list = GetDrawList();
  for (const DrawItem& item : list) {
    if (GetWorldDistance(item.box) >= 7.0f) continue;
    DrawBrick(camera, item.node, item);
  }
}

// Draws one frame at the fixed level and blocks until it is complete. Each round draws the loaded
// bricks at the front of the list, runs Update to bring in more, and rebuilds the list from what
// is left. It ends when the count drawn reaches the count expected at the start, or on the
// time-out.
void OctreeDriver::DrawHighResolution(SB::Camera* camera) {
  m_drawnNodes.clear();
  m_highResTimedOut = false;
  SetDrawCamera(*camera);
  const bool maskPreview = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  std::set<uint64_t> ids;
  if (m_blockSize != glm::ivec3(0)) {
    m_roiActive = maskPreview;
    BuildFixedLevelDrawList(0, m_box, ids);
    ReduceCacheByIDs(ids);
  }
  std::set<int> expectedIds;
  // The target is fixed from the first list. Later lists shrink as bricks are drawn, so their size
  // could not tell when the frame is complete.
  for (const DrawItem& item : GetDrawList()) expectedIds.insert(item.node);
  const size_t expected = expectedIds.size();
  PublishDrawFront();
  // A brick that never arrives (unreadable, or its project closed) must not
  // hold the frame for ever: the wait for the next brick ends after the
  // time-out with an error naming frame and node.
  const double timeout = std::max(0.0f, ConfigManager::GetFloatVariable("highResolutionTimeout"));
  auto lastProgress = std::chrono::steady_clock::now();
  int waitingFor = -1;
  while (m_drawnNodes.size() < expected) {
    const std::vector<DrawItem> list = GetDrawList();
    bool progressed = false;
    waitingFor = -1;
    for (const DrawItem& item : list) {
      if (m_drawnNodes.count(item.node) != 0) continue;
      if (GetWorldDistance(item.box) >= 7.0f) {
        // A brick beyond the distance limit is counted as drawn although nothing is rendered;
        // without this the count would never reach the expected number.
        m_drawnNodes.insert(item.node);
        progressed = true;
        continue;
      }
      if (!m_nodes[static_cast<size_t>(item.node)].texture.IsValid()) {
        // Stops at the first missing brick instead of skipping it: bricks behind it must wait,
        // because the volume is composited front to back.
        waitingFor = item.node;
        break;
      }
      BindAncestorMaskTexture(item.node);
      DrawBrick(camera, item.node, item);
      m_drawnNodes.insert(item.node);
      progressed = true;
    }
    if (progressed) {
      Print(LOG_INFO, "%d blocks drawn for this frame so far; total of %d blocks expected.",
            static_cast<int>(m_drawnNodes.size()), static_cast<int>(expected));
      // The time-out applies to the gap between bricks, not to the whole frame. With 30 s allowed,
      // bricks arriving every 20 s never trigger it, however many there are.
      lastProgress = std::chrono::steady_clock::now();
    }
    if (m_drawnNodes.size() >= expected) break;
    if (!progressed) {
      const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - lastProgress).count();
      if (waited >= timeout) {
        m_highResTimedOut = true;
        // A brick that dropped out of the list (found unreadable) is the one
        // never drawn.
        for (int id : expectedIds) {
          // If the last round was already waiting for a node, that one is reported; otherwise the
          // search takes the lowest expected id not yet drawn.
          if (waitingFor >= 0) break;
          if (m_drawnNodes.count(id) == 0) waitingFor = id;
        }
        char message[256];
        std::snprintf(message, sizeof message,
                      "High-resolution drawing of frame %d gave up after %.1f s waiting for node %d "
                      "(%d of %d blocks drawn).",
                      m_frame, waited, waitingFor, static_cast<int>(m_drawnNodes.size()),
                      static_cast<int>(expected));
        m_lastDrawError = message;
        Print(LOG_ERROR, "%s", message);
        break;
      }
      // Gives up the processor briefly instead of spinning while the next brick is loaded.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Bricks become valid in Update on this same thread, so without this call the loop would wait
    // for textures that can never appear.
    Update();
    {
      std::lock_guard<std::mutex> lock(m_drawListMutex);
      // The builder below appends, so the old entries must go first or the remaining bricks would
      // be listed twice.
      m_drawList.clear();
    }
    if (m_eventPoll) m_eventPoll();
    m_roiActive = maskPreview;
    ids.clear();
    BuildFixedLevelDrawList(0, m_box, ids);
    ReduceCacheByIDs(ids);
    {
      std::lock_guard<std::mutex> lock(m_drawListMutex);
      // Sorts the remaining bricks by their own distance over the whole list, replacing the order
      // of the tree walk.
      SortByDistance(m_drawList, m_drawEyeObject);
    }
    PublishDrawFront();
  }
  glActiveTexture(GL_TEXTURE6);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
  // Undoes the transform that BindAncestorMaskTexture left for the last brick, so later passes
  // sample the mask unshifted.
  if (m_renderer != nullptr) m_renderer->SetMaskSampleTransform(glm::mat4(1.0f));
}

// Draws the adaptive list while one mask covers the whole volume. Each brick therefore needs a
// transform from its own unit cube to its place in the root's cube, and the probe pass runs once
// over the full box after the last brick.
void OctreeDriver::DrawRoiPaint(SB::Camera* camera) {
  BuildDrawList(0, m_box);
  SetDrawCamera(*camera);
  const std::vector<DrawItem> list = GetDrawList();
  for (const DrawItem& item : list) {
    if (GetWorldDistance(item.box) >= 7.0f) continue;
    glm::vec3 offset(0.0f);
    float scale = 1.0f;
    // Walks up to the root, halving what it has and adding half an axis where the node is the
    // upper child. With m_treeK = 8, node 17 is child 0 of node 2, which is child 1 of the root:
    // offset (0.5, 0, 0) and scale 0.25, so x from 0.5 to 0.75.
    for (int n = item.node; n > 0; n = (n - 1) / m_treeK) {
      const int bits = (n - 1) % m_treeK;
      offset *= 0.5f;
      for (int axis = 0; axis < 3; ++axis) {
        if ((bits >> axis) & 1) offset[axis] += 0.5f;
      }
      scale *= 0.5f;
    }
    if (m_renderer != nullptr) {
      // With fewer than eight children z is not split, so the z scale stays 1.
      m_renderer->SetMaskSampleTransform(
          glm::scale(glm::translate(glm::mat4(1.0f), offset),
                     glm::vec3(scale, scale, m_treeK == 8 ? scale : 1.0f)));
    }
    DrawBrick(camera, item.node, item);
  }
  if (m_renderer == nullptr) return;
  // The probe pass below covers the whole volume, so the last brick's transform has to be removed
  // first.
  m_renderer->SetMaskSampleTransform(glm::mat4(1.0f));
  const VolumeTexture preview = m_renderer->GetMaskPreviewTexture();
  if (preview.HasTexture()) {
    // Bound as a layered image, which gives shaders access to all slices of the 3D texture rather
    // than one.
    glBindImageTexture(0, preview.GetName(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
  }
  const float roi[6] = {m_roiMin.x, m_roiMin.y, m_roiMin.z, m_roiMax.x, m_roiMax.y, m_roiMax.z};
  m_renderer->RunProbePass(m_box, m_box, roi);
  m_maskRasterUpdated.assign(m_maskVoxelGrids.size(), true);
}

// Binds the mask block that applies to a node, which may belong to an ancestor, and tells the
// renderer which part of that block the brick covers. When the node's own block is used the
// transform is the identity.
void OctreeDriver::BindAncestorMaskTexture(int node) {
  if (static_cast<size_t>(node) >= m_maskVoxelGrids.size()) return;
  glm::vec3 offset(0.0f);
  float scale = 1.0f;
  int ancestor = node;
  {
    // The lock covers only the reads of the mask index and is released before LoadMaskBlocks is
    // called below.
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    // A slot that is negative or beyond the index reads as entry 0, which leaves the node with its
    // own block.
    auto entryOf = [&](int n) -> uint64_t {
      const int64_t slot = Slot(m_frame, n);
      return slot < 0 || static_cast<size_t>(slot) >= m_maskIndex.Offsets().size()
                 ? 0
                 : m_maskIndex.Offsets()[static_cast<size_t>(slot)];
    };
    const uint64_t own = entryOf(node);
    // An odd entry of 2 or more sends the lookup upwards. The climb ends at the first ancestor
    // with an even entry of 2 or more, or at the root if there is none. For node 17 under node 2
    // one step gives offset 0 and scale 0.5, the lower half of node 2's block on each axis.
    if (own >= 2 && (own & 1) != 0) {
      int n = node;
      while (n > 0) {
        const int bits = (n - 1) % m_treeK;
        offset *= 0.5f;
        for (int axis = 0; axis < 3; ++axis) {
          if ((bits >> axis) & 1) offset[axis] += 0.5f;
        }
        scale *= 0.5f;
        n = (n - 1) / m_treeK;
        const uint64_t entry = entryOf(n);
        if (entry >= 2 && (entry & 1) == 0) break;
      }
      ancestor = n;
    }
  }
  // The block is loaded on demand, and only when the index has an entry for it.
  if (!m_maskVoxelGrids[static_cast<size_t>(ancestor)].IsValid() &&
      GetOctreeBlockEntryOffset(m_frame, ancestor) >= 2) {
    LoadMaskBlocks({ancestor});
  }
  m_maskVoxelGrids[static_cast<size_t>(ancestor)].Bind(6);
  if (m_renderer != nullptr) {
    m_renderer->SetMaskSampleTransform(
        glm::scale(glm::translate(glm::mat4(1.0f), offset),
                   glm::vec3(scale, scale, m_treeK == 8 ? scale : 1.0f)));
  }
}

// Renders one brick if its box meets the frustum. Without a shader it uses the current scheme's
// program and sets that program's brick uniforms itself; RenderSlice passes its own program and
// sets the bounds beforehand.
void OctreeDriver::DrawBrick(SB::Camera* camera, int node, const DrawItem& item, SB::Shader* shader) {
  if (m_renderer == nullptr || camera == nullptr) return;
  RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  SB::Shader* program = shader != nullptr ? shader : (render != nullptr ? render->GetShader() : nullptr);
  // 2.
  if (!m_frustum.Intersects(BoxMin(item.box), BoxMax(item.box))) return;
  // 3.
  const bool maskOnly = m_renderer->IsMaskPreviewEnabled() && !m_renderer->GetShowMaskedVoxels() &&
                        !m_renderer->GetShowUnmaskedVoxels();
  const VolumeTexture& texture = maskOnly ? FullMaskTexture() : m_nodes[static_cast<size_t>(node)].texture;
  texture.Bind(0);
  // 4.
  const glm::mat4 model = m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  const glm::mat4 inverseModel =
      m_sceneObject != nullptr ? m_sceneObject->GetInverseModelMatrix() : glm::mat4(1.0f);
  // The brick's local origin is its own centre, measured from the volume's centre. In a box from 0
  // to 1, a brick from 0.5 to 1 has c = 0.25 on each axis. The inverse applies the two steps in
  // the opposite order with the shift negated.
  const glm::vec3 c = BoxCentre(item.box) - BoxCentre(m_box);
  const glm::mat4 brickModel = model * glm::translate(glm::mat4(1.0f), c);
  const glm::mat4 brickInverse = glm::translate(glm::mat4(1.0f), -c) * inverseModel;
  m_renderer->SetBrickTransforms(brickInverse, brickModel);
  m_renderer->SetBrickExtent(BoxMax(item.box) - BoxMin(item.box));
  {
    // Planes are kept in volume space; the brick samples points relative to
    // its own centre.
    const glm::vec3 centre = BoxCentre(item.box);
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    for (int i = 0; i < m_cutPlaneCount && i < 10; ++i) {
      const glm::vec4& p = m_cutPlanes[static_cast<size_t>(i)];
      const float length = glm::length(glm::vec3(p));
      glm::vec4 shifted(0.0f);
      if (length > 0.0f) {
        // Moving the origin to the centre adds n · centre to the offset, and dividing by the
        // length makes the normal a unit vector. Plane (2, 0, 0, -1) with centre x = 0.25 becomes
        // (1, 0, 0, (-1 + 0.5) / 2) = (1, 0, 0, -0.25). A zero normal stays a zero plane, avoiding
        // a division by 0.
        shifted = glm::vec4(glm::vec3(p) / length, (p.w + glm::dot(glm::vec3(p), centre)) / length);
      }
      m_renderer->SetCutPlane(i, shifted, m_cutPlaneChannels[static_cast<size_t>(i)]);
    }
  }
  // 5.
  if (shader == nullptr && m_renderSchemes != nullptr) {
    // Comes before the setters below, because they write into the program that is bound.
    m_renderSchemes->ApplyCurrentRender();
    const glm::vec3 lo = BoxMin(m_box);
    // The floor keeps the division below finite for a box that is flat on some axis. u_bbMin and
    // u_bbMax are the brick's bounds as fractions of the volume.
    const glm::vec3 extent = glm::max(BoxMax(m_box) - lo, glm::vec3(1e-30f));
    SetInt(program, "u_useHeadClipping", m_useHeadClipping ? 1 : 0);
    SetVec3(program, "u_bbMin", (BoxMin(item.box) - lo) / extent);
    SetVec3(program, "u_bbMax", (BoxMax(item.box) - lo) / extent);
    SetInt(program, "u_useRayColorMap", 0);
    SetVec3(program, "u_bbMinObj", BoxMin(item.box));
    SetVec3(program, "u_bbMaxObj", BoxMax(item.box));
    SetMat4(program, "u_rayTransform", glm::mat4(1.0f));
  } else if (program != nullptr) {
    program->Use();
  }
  // 6.
  if (Location(program, "u_WV") != -1) {
    // For a slice the scene camera is used in place of the slab's camera when there is one, so
    // view-space values follow the viewer and not the patch.
    const SB::Camera* viewCamera =
        shader != nullptr && m_core != nullptr && m_core->GetCamera() != nullptr ? m_core->GetCamera() : camera;
    SetMat4(program, "u_WV", viewCamera->GetWorldToCameraMatrix() * brickModel);
  }
  // 7.
  m_renderer->BindColorBuffer();
  m_renderer->RenderBrick(camera, program, DrawHeadPosition());
  // 8.
  if (!m_ignoreMaskOctree && m_renderer->IsMaskPreviewEnabled()) {
    const float roi[6] = {m_roiMin.x, m_roiMin.y, m_roiMin.z, m_roiMax.x, m_roiMax.y, m_roiMax.z};
    // Done per brick here; region painting is excluded because DrawRoiPaint covers the whole
    // volume with a single probe pass.
    EditMaskNode(node, item.box, m_box, roi);
  }
  // 9.
  texture.Unbind();
}

// ---- Cut planes ----

int OctreeDriver::SetCutPlaneObject(const glm::vec4& plane, uint8_t channels, bool) {
  RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  if (render != nullptr && !render->IsOptionEnabled("CUT_PLANE")) render->EnableOption("CUT_PLANE", true, false);
  // No session exists yet to tell the variant to.
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  // The index is clamped to the ten slots that the plane and channel lists hold.
  const int slot = std::min(std::max(m_cutPlaneIndex, 0), 9);
  m_cutPlanes[static_cast<size_t>(slot)] = plane;
  m_cutPlaneChannels[static_cast<size_t>(slot)] = channels;
  // The return value counts from 1. Writing slot 4 with one plane set returns 5 and raises the
  // count to 5, so the slots between count as planes too, with whatever they hold; rewriting a
  // lower slot leaves the count alone.
  const int result = slot + 1;
  if (m_cutPlaneCount < result) m_cutPlaneCount = result;
  return result;
}

void OctreeDriver::ResetCutplane(bool notify) {
  {
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    // Count, selection and both lists change under one lock, so a reader never sees a new count
    // with old planes. The lists keep ten entries, which the fixed slot indices rely on.
    m_cutPlaneCount = 0;
    m_cutPlaneIndex = 0;
    m_cutPlanes.assign(10, glm::vec4(0.0f));
    m_cutPlaneChannels.assign(10, 0);
  }
  if (m_renderer != nullptr) m_renderer->ClearCutPlanes();
  RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  // The shader option is switched off only when notify is set; the planes themselves are cleared
  // either way.
  if (render != nullptr && render->IsOptionEnabled("CUT_PLANE") && notify) {
    render->EnableOption("CUT_PLANE", false, false);
  }
}

void OctreeDriver::RemoveCutplane(int index) {
  if (index < 0 || index >= 10) return;
  {
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    // Nothing to remove: the count never falls below 0.
    if (m_cutPlaneCount <= 0) return;
    // Erasing moves later planes down one slot, so the used ones stay contiguous, and the appended
    // entry keeps the length at ten. Planes and channels must shift together to stay paired.
    m_cutPlanes.erase(m_cutPlanes.begin() + index);
    m_cutPlanes.push_back(glm::vec4(0.0f));
    m_cutPlaneChannels.erase(m_cutPlaneChannels.begin() + index);
    m_cutPlaneChannels.push_back(15);
    m_cutPlaneCount -= 1;
    // Selects the slot after the last plane, ready for the next one: removing one of three leaves
    // count 2 and index 2.
    m_cutPlaneIndex = std::min(m_cutPlaneCount, 9);
  }
  if (m_renderer != nullptr) m_renderer->SetCutPlane(index, glm::vec4(0.0f), 15);
}

int OctreeDriver::NextCutplane() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  // Wraps from slot 9 to 0, whereas PreviousCutplane stops at 0.
  m_cutPlaneIndex = m_cutPlaneIndex < 9 ? m_cutPlaneIndex + 1 : 0;
  return m_cutPlaneIndex;
}

int OctreeDriver::PreviousCutplane() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  if (m_cutPlaneIndex > 0) m_cutPlaneIndex -= 1;
  return m_cutPlaneIndex;
}

void OctreeDriver::SelectCutplaneIndex(int slot) {
  // Out-of-range slots are refused with a warning and the selection stays as it was, unlike
  // SetCutPlaneObject, which clamps.
  if (slot < 0 || slot > 9) {
    Print(LOG_WARNING, "SelectCutplaneIndex: slot %d is outside 0 ... 9; refused.", slot);
    return;
  }
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  m_cutPlaneIndex = slot;
}

int OctreeDriver::GetCutplaneIndex() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  return m_cutPlaneIndex;
}

int OctreeDriver::GetCutPlaneCount() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  return m_cutPlaneCount;
}

std::vector<glm::vec4> OctreeDriver::GetCutPlaneList() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  // The copy is made before the lock is released, so the caller can use it without holding the
  // lock.
  return m_cutPlanes;
}

std::vector<uint8_t> OctreeDriver::GetCutPlaneChannelsList() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  return m_cutPlaneChannels;
}

// ---- Slices and orthogonal patches ----

SB::FBO* OctreeDriver::RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool brightness) {
  if (m_renderer == nullptr || m_renderSchemes == nullptr) return nullptr;
  // 1.
  SB::Camera camera;
  camera.SetProjectionMatrix(projection);
  // The inverse view is the camera's pose; its last column supplies the eye position when no other
  // source exists.
  const glm::mat4 pose = glm::inverse(view);
  camera.SetViewMatrix(view);
  const bool foveated = m_renderer->IsFoveated();
  // The slab is drawn without foveation. The caller's setting is restored on both ways out below,
  // and a new exit has to do the same.
  m_renderer->SetFoveated(false);
  // 2.
  RenderSchemes::Render* current = m_renderSchemes->GetCurrentRender();
  RenderSchemes::Render* slice = m_renderSchemes->GetSliceRender();
  if (current == nullptr || slice == nullptr) {
    m_renderer->SetFoveated(foveated);
    return nullptr;
  }
  // Brings the slice variant into the same colour mode as the current scheme before its shader is
  // fetched, since the uniforms below are chosen by that mode.
  slice->EnableOption("COLORRGB", current->IsOptionEnabled("COLORRGB"), false);
  SB::Shader* program = slice->GetShader();
  // Must precede the uniform setters, which act on the program in use.
  if (program != nullptr) program->Use();
  // 3-7.
  SetUInt(program, "u_useZMap", current->IsOptionEnabled("ZMAP") ? 1u : 0u);
  if (current->IsOptionEnabled("COLORRGB")) {
    const glm::vec4 rgba =
        brightness ? glm::vec4(current->GetEffectiveVec3("Brightness", glm::vec3(1.0f)),
                               current->GetEffectiveFloat("Brightness  Ch. 4", 1.0f))
                   : glm::vec4(1.0f);
    SetVec4(program, "u_intensity_rgba", rgba);
    SetVec4(program, "u_channelContrasts", current->GetEffectiveVec4("Contrast", glm::vec4(1.0f)));
    SetVec4(program, "u_channelThresholdsLow", current->GetEffectiveVec4("RGBA Threshold Low", glm::vec4(0.0f)));
    SetVec4(program, "u_channelThresholdsHigh", current->GetEffectiveVec4("RGBA Threshold High", glm::vec4(1.0f)));
    SetVec4(program, "u_channelWindowsLow", current->GetEffectiveVec4("RGBA Window Low", glm::vec4(0.0f)));
    SetVec4(program, "u_channelWindowsHigh", current->GetEffectiveVec4("RGBA Window High", glm::vec4(1.0f)));
  }
  SetFloat(program, "u_contrast", current->GetEffectiveFloat("Contrast", 1.0f));
  SetFloat(program, "u_intensity", brightness ? current->GetEffectiveFloat("Brightness", 1.0f) : 1.0f);
  SetVec2(program, "u_select", current->GetEffectiveVec2("Window", glm::vec2(0.0f, 1.0f)));
  SetVec2(program, "u_threshold", current->GetEffectiveVec2("Threshold", glm::vec2(0.0f, 1.0f)));
  // 8.
  m_renderer->BeginSlicePass(&camera, false, glm::ivec2(512, 512));
  {
    std::lock_guard<std::mutex> lock(m_drawListMutex);
    m_drawList.clear();
  }
  // 9.
  if (m_sceneObject != nullptr) m_sceneObject->GetBoundingBox(m_box);
  const glm::mat4 model = m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  const glm::mat4 inverseModel =
      m_sceneObject != nullptr ? m_sceneObject->GetInverseModelMatrix() : glm::mat4(1.0f);
  // The fake head position wins, then the scene camera, then the slab's own pose. This eye sets
  // the brick order; culling uses the slab's view.
  glm::vec3 eye = m_useFakeHeadPosition ? m_fakeHeadPosition : glm::vec3(pose[3]);
  if (!m_useFakeHeadPosition && m_core != nullptr && m_core->GetCamera() != nullptr) {
    eye = m_core->GetCamera()->GetPosition();
  }
  m_drawEyeObject = glm::vec3(inverseModel * glm::vec4(eye, 1.0f));
  // The bricks are tested against the slab's own view.
  m_frustum = ViewFrustum(projection * view * model);
  // 10.
  std::set<uint64_t> ids;
  if (m_resolutionMode != 0) {
    BuildFixedLevelDrawList(0, m_box, ids);
  } else if (m_nodes[0].texture.IsValid()) {
    BuildDrawList(0, m_box);
  }
  // 11.
  const glm::vec3 lo = BoxMin(m_box);
  const glm::vec3 extent = glm::max(BoxMax(m_box) - lo, glm::vec3(1e-30f));
  const std::vector<DrawItem> list = GetDrawList();
  for (const DrawItem& item : list) {
    // Bound again for each brick, because work done for the previous one may have changed the
    // current program and these bounds would then go elsewhere.
    if (program != nullptr) program->Use();
    SetVec3(program, "u_bbMin", (BoxMin(item.box) - lo) / extent);
    SetVec3(program, "u_bbMax", (BoxMax(item.box) - lo) / extent);
    DrawBrick(&camera, item.node, item, program);
  }
  // 12-13.
  m_renderer->EndSlicePass();
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  m_renderer->SetFoveated(foveated);
  // This is the renderer's own colour buffer, to be copied before another pass draws into it; the
  // patch code does so after each slice.
  return m_renderer->GetColorBuffer();
}

void OctreeDriver::RenderOrthogonalPatches(DataSliceRenderer* sliceRenderer) {
  if (!m_orthogonalPatchesEnabled) return;
  GLint drawFramebuffer = 0;
  GLint readFramebuffer = 0;
  // Draw and read bindings are saved separately, as they can differ, and both are put back at the
  // end because the passes and copies below rebind them.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  const glm::mat4 M = m_sceneObject != nullptr ? m_sceneObject->GetModelMatrix() : glm::mat4(1.0f);
  const glm::vec3 p = m_patchPoint;
  const float s = m_patchSize;
  auto world = [&](const glm::vec3& v) { return glm::vec3(M * glm::vec4(v, 1.0f)); };
  for (int i = 0; i < 3; ++i) {
    const glm::mat4 Q = m_patchTransform * PatchOrientation(i);
    const glm::vec3 q0(Q[0]), q1(Q[1]), q2(Q[2]);
    if (sliceRenderer != nullptr) {
      // Three corners describe the square in world space, spanned by the first and third patch
      // axes; the second axis is its normal.
      sliceRenderer->AddVertex(world(p + s * (-0.5f * q0 + 0.5f * q2)), 1.0f, 255, 255, 255, 255);
      sliceRenderer->AddVertex(world(p + s * (0.5f * q0 + 0.5f * q2)), 1.0f, 255, 255, 255, 255);
      sliceRenderer->AddVertex(world(p + s * (-0.5f * q0 - 0.5f * q2)), 1.0f, 255, 255, 255, 255);
    }
    const glm::vec3 origin = world(p);
    glm::mat4 frame(1.0f);
    // The columns map the cube from -1 to 1 onto a thin slab around the patch, so the inverse
    // serves as the view with an identity projection. For size 2 the slab reaches 1 to each side
    // and 0.02 along the normal either way, 0.04 thick in all.
    frame[0] = glm::vec4(world(p + 0.5f * s * q0) - origin, 0.0f);
    frame[1] = glm::vec4(world(p - 0.5f * s * q2) - origin, 0.0f);
    frame[2] = glm::vec4(world(p + 0.01f * s * q1) - origin, 0.0f);
    frame[3] = glm::vec4(origin, 1.0f);
    // A zero size leaves the frame singular: the patch is degenerate (drawn
    // empty) until its geometry is set.
    const bool degenerate = std::fabs(glm::determinant(frame)) < 1e-30f;
    const glm::mat4 view = degenerate ? glm::mat4(0.0f) : glm::inverse(frame);
    SB::FBO* slice = degenerate ? nullptr : RenderSlice(view, glm::mat4(1.0f), false);
    SB::FBO* target = m_patchFrameBuffers[i].get();
    if (target == nullptr) continue;
    if (slice != nullptr) {
      // Each patch keeps its own copy, since the next slice is rendered through the same renderer.
      // Equal rectangles make this a plain pixel copy without scaling.
      slice->BindRead();
      target->BindDraw();
      glBlitFramebuffer(0, 0, 512, 512, 0, 0, 512, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      target->Bind();
      // With no slice the target is cleared to transparent, so the patch does not keep showing its
      // previous image.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    if (sliceRenderer != nullptr) {
      sliceRenderer->SetTexture(target->GetColorTexture());
      sliceRenderer->CommitVertices();
    }
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}
