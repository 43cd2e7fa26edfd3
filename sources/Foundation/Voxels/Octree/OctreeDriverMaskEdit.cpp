// Mask editing of the octree driver: the stroke cycle that paints the mask
// blocks of the drawn bricks, the outdated flags of the levels below an
// edit, rebuilding levels from above (up-sampling) and below (down-sampling),
// saving changed blocks through the region manager, and mask mode itself.
//
// Only the drawn level is painted; the rest of the pyramid is kept
// consistent lazily: the levels below an edit are flagged outdated in the
// mask index and rebuilt from their nearest up-to-date ancestor when next
// drawn, and the levels above are rebuilt from their children before the
// next frame's bricks are drawn.
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/internal/ProgramUniforms.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

using namespace OctreeUniforms;

namespace {

// Starts one work group per 4 voxels on each axis, so a 64x64x32 block runs 16x16x8 groups. The
// division truncates: an axis shorter than 4 gives zero groups, and OpenGL then runs nothing.
void DispatchOverBlock(const glm::ivec3& blockSize) {
  glDispatchCompute(static_cast<GLuint>(blockSize.x / 4), static_cast<GLuint>(blockSize.y / 4),
                    static_cast<GLuint>(blockSize.z / 4));
  // Without this barrier, a later pass that loads the block through an image unit could read
  // voxels from before this dispatch.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// Binds mip level 0 with layered access, so a shader reaches every slice of the volume and not one
// 2D layer. The format matches the 16-bit rasters that MakeZeroMaskTexture uploads.
void BindMaskImage(int unit, const VolumeTexture& texture) {
  glBindImageTexture(static_cast<GLuint>(unit), texture.GetName(), 0, GL_TRUE, 0, GL_READ_WRITE,
                     GL_R16UI);
}

// Walks up to the root, counting steps. The children of n are n * treeK + 1 to n * treeK + treeK,
// hence the parent formula. With treeK 8, node 75 goes to 9, 1 and 0, which is depth 3; the root
// has depth 0.
int Depth(int node, int treeK) {
  int depth = 0;
  for (int n = node; n > 0; n = (n - 1) / treeK) ++depth;
  return depth;
}

}  // namespace

// ---- Entries and textures ----

uint64_t OctreeDriver::MaskEntry(int node) {
  // An entry packs two facts: bit 0 is the outdated flag, and a value of 2 or more means that the
  // node has a block record. So 0 is no block, 1 is outdated without a block, and 4097 is an
  // outdated block with record value 4096. The mutex is not recursive, so callers must not hold
  // it.
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(m_frame, node);
  return slot < 0 ? 0 : m_maskIndex.Offsets()[static_cast<size_t>(slot)];
}

void OctreeDriver::SetOutdatedBit(int node, bool outdated) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(m_frame, node);
  if (slot < 0) return;
  uint64_t& entry = m_maskIndex.Offsets()[static_cast<size_t>(slot)];
  // Changes bit 0 alone, so the record stored in the upper bits survives both setting and
  // clearing.
  entry = outdated ? (entry | 1u) : (entry & ~uint64_t{1});
}

// Gives the node an all-zero block for the current frame and counts it as one more texture. The
// count rises even if the node already had a texture, so a caller that replaces one must release
// it and lower the count first.
void OctreeDriver::MakeZeroMaskTexture(int node) {
  VolumeTexture& grid = m_maskVoxelGrids[static_cast<size_t>(node)];
  grid.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
  grid.SetTag(m_frame);
  grid.Bind(6);
  // Integer textures cannot be filtered linearly; with a linear filter the texture would be
  // incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  grid.Unbind();
  ++m_maskTextureCount;
}

// Makes sure that the node owns a texture, trying the stored block first and falling back to
// zeros. False means that the node number is out of range or the block size is not known yet.
bool OctreeDriver::EnsureMaskTexture(int node) {
  if (node < 0 || static_cast<size_t>(node) >= m_maskVoxelGrids.size()) return false;
  if (m_maskVoxelGrids[static_cast<size_t>(node)].IsValid()) return true;
  if (m_maskBlockSize.x <= 0 || m_maskBlockSize.y <= 0 || m_maskBlockSize.z <= 0) return false;
  // A stored block is read from the file; a node without one holds no
  // mask yet. (An outdated node is filled by up-sampling after this.)
  if (MaskEntry(node) >= 2) {
    LoadMaskBlocks({node});
    if (m_maskVoxelGrids[static_cast<size_t>(node)].IsValid()) return true;
    // Cancels the increment in MakeZeroMaskTexture below, so the fallback leaves the texture count
    // as it stood after the load attempt.
    --m_maskTextureCount;
  }
  MakeZeroMaskTexture(node);
  return true;
}

void OctreeDriver::ResetMaskRasterUpdated(bool value) {
  // A true flag means that the node is done for the current stroke and EditMaskNode skips it;
  // false opens every node for one visit. The assign also resizes the flags to match the mask
  // grids.
  m_maskRasterUpdated.assign(m_maskVoxelGrids.size(), value);
}

void OctreeDriver::ClearMaskNodes(bool keepRoot, bool keepProjectCache) {
  for (size_t n = keepRoot ? 1 : 0; n < m_maskVoxelGrids.size(); ++n) {
    // Marks the cleared node as done, so EditMaskNode leaves it alone until the flags are reset
    // for another stroke.
    if (n < m_maskRasterUpdated.size()) m_maskRasterUpdated[n] = true;
    VolumeTexture& grid = m_maskVoxelGrids[n];
    if (grid.HasTexture() && grid.IsValid()) grid.Release();
  }
  if (!keepProjectCache) m_project.DeleteAllMaskBlocks();
  m_maskTextureCount = 0;
}

void OctreeDriver::ClearOutdatedMaskRasters() {
  if (m_maskBlocksToSave.empty()) return;
  // Drops the project's copies of the blocks still queued for saving, since their textures hold
  // newer voxels. The queue itself is kept.
  m_project.DeleteMaskBlocks(std::vector<int>(m_maskBlocksToSave.begin(), m_maskBlocksToSave.end()),
                             m_frame);
}

// ---- Mask mode ----

bool OctreeDriver::GetIsMaskPreviewEnabled() const {
  return m_resolutionMode == 0 && m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
}

// Switching on first runs the whole switch-off path, so edits from an earlier session are flushed
// before the state is set up. Switching off writes out the pending work and then releases the
// textures.
void OctreeDriver::ToggleMaskPreviewMode(bool on) {
  std::shared_ptr<ROIManager> manager = FindRegionManager();
  if (on) {
    // Must come before the settings below, because the switch-off path disables the preview and
    // unlocks the region manager.
    ToggleMaskPreviewMode(false);
    ClearCache();
    m_resolutionMode = 0;
    if (m_renderer != nullptr) m_renderer->SetMaskPreviewEnabled(true);
    // Refreshes the volume box before it is read, as the region set below is made from it.
    if (m_sceneObject != nullptr) m_sceneObject->GetBoundingBox(m_box);
    const glm::vec3 lo(m_box[0], m_box[1], m_box[2]);
    const glm::vec3 hi(m_box[3], m_box[4], m_box[5]);
    // The whole volume is the region painted in mask mode.
    SetRoi(lo, hi);
    if (manager) {
      manager->SetIsRoiDrawn(true);
      manager->SetMinMax(lo, hi);
      manager->SetAreMenusDirty({true, true});
      manager->SetMaskEditMode(0);
      manager->SetEnableResizingForMaskOctree(false);
      manager->SetLocked(true);
    }
    if (m_renderer != nullptr) m_renderer->SetRoiBox(lo, hi, false);
    if (m_core != nullptr && m_core->GetMultiplayerClient() != nullptr)
      m_core->GetMultiplayerClient()->UpdateROI({lo, hi}, true, false);
    return;
  }
  if (manager) manager->SetSelectedRoiID(0);
  // Has to run before the save loop: rebuilding the ancestors adds them to the save queue.
  if (!m_maskBlocksToDownSample.empty()) {
    DownSampleMaskBlocks(m_maskBlocksToDownSample);
    m_maskBlocksToDownSample.clear();
  }
  // The table is forced to the end of the file even with nothing queued.
  AppendMaskOctreeIndex(true);
  for (int node = GetNextMaskBlockToSave(); node != -1; node = GetNextMaskBlockToSave()) {
    if (manager) {
      // Saves with the async argument false, as ClearMaskNodes releases the textures right after
      // this loop.
      manager->SaveMaskBlock(node, false);
    } else {
      Print(LOG_ERROR, "Mask block %d was changed but no region manager serves this volume to save it",
            node);
    }
  }
  if (manager) {
    manager->SetEnableResizingForMaskOctree(false);
    manager->SetLocked(false);
    manager->SetShowRoi(false);
  }
  ClearMaskNodes(false, false);
  // Leaving mask mode: the renderer leaves it too (it kept drawing masks,
  // and the menus kept showing the preview as on).
  if (m_renderer != nullptr) m_renderer->SetMaskPreviewEnabled(false);
}

// ---- The stroke cycle ----

void OctreeDriver::OnDrawFinish() {
  if (m_renderer == nullptr || !m_renderer->IsMaskPreviewEnabled()) return;
  if (m_renderer->IsStrokePending()) {
    m_renderer->ArmStroke();
    // Cleared here so that it reports on bricks drawn after arming, not on those of an earlier
    // frame.
    m_maskEditDrawn = false;
    ResetMaskRasterUpdated(false);
    return;
  }
  if (!m_renderer->AreEditsMade()) return;
  if (!m_maskEditDrawn) {
    // No brick was drawn in this frame (nothing loaded yet): the stroke
    // waits for a frame that draws one instead of being dropped.
    ResetMaskRasterUpdated(false);
    return;
  }
  m_renderer->SetEditsMade(false);
  HandleUpdatedMaskBlocks(false);
}

void OctreeDriver::EditMaskNode(int node, const float nodeBox[6], const float volumeBox[6],
                                const float roiBox[6]) {
  if (m_renderer == nullptr || node < 0 || static_cast<size_t>(node) >= m_maskRasterUpdated.size())
    return;
  // Set before the early returns, so a brick that lies outside the brush still counts as drawn and
  // lets OnDrawFinish complete the stroke.
  m_maskEditDrawn = true;
  // 1.
  if (m_maskRasterUpdated[static_cast<size_t>(node)]) return;
  // Marked before the brush test, so a node is examined once per stroke even when the test rejects
  // it.
  m_maskRasterUpdated[static_cast<size_t>(node)] = true;
  // 2.
  if (m_renderer->IsBrickOutsideBrush(nodeBox)) return;
  // 3.
  if (MaskEntry(node) < 2) AppendMaskBlock(m_frame, node);
  // 4. The node paints into its own block, never into the shared placeholder.
  if (!EnsureMaskTexture(node)) return;
  const VolumeTexture& grid = m_maskVoxelGrids[static_cast<size_t>(node)];
  BindMaskImage(0, grid);
  // 5.
  SB::Shader* program = m_renderer->GetMaskOctreeProgram();
  std::shared_ptr<ROIManager> manager = FindRegionManager();
  if (!manager || manager->GetMaskEditMode() == 0) SetMaskPaintUniforms(program, node);
  // 6.
  {
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    // The count is checked against the fixed maximum as well, and the lock keeps the planes and
    // their channels from changing between iterations.
    for (int i = 0; i < m_cutPlaneCount && i < Constants::max_cut_plane_size; ++i)
      m_renderer->SetCutPlane(i, m_cutPlanes[static_cast<size_t>(i)],
                              m_cutPlaneChannels[static_cast<size_t>(i)]);
  }
  // 7.
  if (m_renderer->RunMaskPass(node, nodeBox, volumeBox, roiBox)) {
    // A true result ends the stroke for the whole tree: with every flag set, the bricks still to
    // be drawn return at step 1.
    ResetMaskRasterUpdated(true);
    // 7.2: sharing the found id operation with the other participants waits
    // for the session transport (the client has no update packet yet).
  }
  // 8.
  UpdatedMaskBlock element;
  std::copy(nodeBox, nodeBox + 6, element.box.begin());
  element.node = node;
  // The node is queued whatever the pass returned, so it will be saved and its descendants
  // flagged.
  m_updatedMaskBlocks.insert(element);
}

void OctreeDriver::SetMaskPaintUniforms(SB::Shader* program, int node) {
  if (program == nullptr || !program->IsValid()) return;
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  // Switches programs only when another one is current, which spares a redundant bind for each
  // brick painted in a row.
  if (static_cast<GLuint>(current) != program->GetProgramID()) program->Use();
  // 1-2.
  SetInt(program, "u_editCurrent", ConfigManager::GetBoolVariable("eraseCurrentMask") ? 1 : 0);
  const bool blank = ConfigManager::GetBoolVariable("maskBlank");
  SetInt(program, "u_paintVisible", blank ? 0 : 1);
  // 3.
  if (!blank) {
    // Texture unit 0 does not clash with the mask bound to image unit 0 in EditMaskNode, because
    // OpenGL numbers the two kinds of unit separately.
    if (static_cast<size_t>(node) < m_nodes.size()) m_nodes[static_cast<size_t>(node)].texture.Bind(0);
    SetInt(program, "u_voxels", 0);
    RenderSchemes::Render* render =
        m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Thresholds travel in a vec4, so at most four channels fit. Without a current render the
    // range falls back to 0 to 1.
    const int channels = std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4);
    const auto thresholds =
        render != nullptr ? render->GetNativeThresholds(channels)
                          : std::pair<glm::vec4, glm::vec4>(glm::vec4(0.0f), glm::vec4(1.0f));
    SetVec4(program, "u_nativeThresholdLow", thresholds.first);
    SetVec4(program, "u_nativeThresholdHigh", thresholds.second);
  }
  // 4.
  if (m_renderer->GetClearMaskID() != 0) return;
  // 5.
  SetInt(program, "u_considerPlanes",
         ConfigManager::GetBoolVariable("cutplaneMaskInteraction") ? 1 : 0);
  SetInt(program, "u_editPainted", ConfigManager::GetBoolVariable("overwriteExistingMaskOnly") ? 1 : 0);
}

// Queues each edited block for saving and down-sampling, then walks its subtree breadth first to
// flag the descendants that the edit may have touched. The voxels of those descendants are not
// changed here.
void OctreeDriver::HandleUpdatedMaskBlocks(bool byBrush) {
  // 1. Demo mode keeps the edits on the GPU only.
  if (ConfigManager::GetBoolVariable("demoMode")) {
    m_updatedMaskBlocks.clear();
    return;
  }
  // 2.
  for (const UpdatedMaskBlock& element : m_updatedMaskBlocks) {
    const int node = element.node;
    if (static_cast<size_t>(node) >= m_maskVoxelGrids.size() ||
        !m_maskVoxelGrids[static_cast<size_t>(node)].IsValid())
      continue;
    m_maskBlocksToSave.insert(node);
    m_maskBlocksToDownSample.insert(node);
    std::deque<std::pair<std::array<float, 6>, int>> queue;
    queue.emplace_back(element.box, node);
    while (!queue.empty()) {
      const auto [box, m] = queue.front();
      queue.pop_front();
      for (int i = 0; i < m_treeK; ++i) {
        std::array<float, 6> child;
        GetChildBox(box.data(), i, child.data());
        bool qualifies;
        if (byBrush) {
          qualifies = m_renderer != nullptr && !m_renderer->IsBrickOutsideBrush(child.data());
        } else {
          qualifies = true;
          for (int a = 0; a < 3; ++a) {
            // The comparisons are strict, so a child that merely shares a face with the region
            // does not qualify.
            if (!(child[a] < m_roiMax[a] && child[3 + a] > m_roiMin[a])) qualifies = false;
          }
        }
        // Skipping a child also skips its whole subtree, as children lie inside their parent's
        // box.
        if (!qualifies) continue;
        // Computed in 64 bits because the child number of a deep node could overflow an int before
        // the range check ends the descent.
        const int64_t c = static_cast<int64_t>(m) * m_treeK + i + 1;
        if (c >= m_nodeCount) continue;
        {
          std::lock_guard<std::mutex> lock(m_maskFileMutex);
          const int64_t slot = Slot(m_frame, static_cast<int>(c));
          if (slot >= 0) {
            uint64_t& entry = m_maskIndex.Offsets()[static_cast<size_t>(slot)];
            // Adding 1 to an even entry sets the outdated bit. An entry of 0 becomes 1, which
            // makes PrepareMaskTexture fill the node from above although it has no block yet.
            if ((entry & 1u) == 0) entry += 1;
          }
        }
        queue.emplace_back(child, static_cast<int>(c));
      }
    }
  }
  // 3.
  m_updatedMaskBlocks.clear();
}

// ---- Rebuilding levels ----

void OctreeDriver::PrepareMaskTexture(int node) {
  if (node < 0 || static_cast<size_t>(node) >= m_maskVoxelGrids.size()) return;
  // 1.
  const int64_t position = static_cast<int64_t>(m_frame) * m_nodeCount + node;
  if (position >= m_maskIndex.GetCapacity()) {
    m_maskVoxelGrids[static_cast<size_t>(node)].Bind(6);
    return;
  }
  // 2.
  const uint64_t entry = MaskEntry(node);
  if (entry & 1u) {
    int ancestor = node;
    // Climbs to the nearest ancestor that has a block and is not outdated. The walk stops at the
    // root even if the root does not qualify; UpSampleMaskBlocks repeats the test and then warns.
    do {
      ancestor = (ancestor - 1) / m_treeK;
      const uint64_t e = MaskEntry(ancestor);
      if (e >= 2 && (e & 1u) == 0) break;
    } while (ancestor > 0);
    if (entry < 2) AppendMaskBlock(m_frame, node);
    if (!m_maskVoxelGrids[static_cast<size_t>(ancestor)].IsValid() && MaskEntry(ancestor) >= 2)
      LoadMaskBlocks({ancestor});
    // The node is about to be filled from above: any block it holds (or
    // zeros) is the canvas.
    if (!m_maskVoxelGrids[static_cast<size_t>(node)].IsValid() &&
        m_maskBlockSize.x > 0 && m_maskBlockSize.y > 0 && m_maskBlockSize.z > 0) {
      MakeZeroMaskTexture(node);
    }
    if (m_maskVoxelGrids[static_cast<size_t>(node)].IsValid()) {
      // A reserved record clears the bit; the node is still rebuilt.
      SetOutdatedBit(node, true);
      // Clears the bit on success. If no source can be used the bit stays set, and the next call
      // for this node tries again.
      UpSampleMaskBlocks({node});
    } else {
      Print(LOG_INFO, "block %d is not ready, wait for next update", node);
    }
  } else {
    EnsureMaskTexture(node);
  }
  // 3.
  m_maskVoxelGrids[static_cast<size_t>(node)].Bind(6);
}

void OctreeDriver::UpSampleMaskBlocks(const std::vector<int>& targets) {
  struct Target {
    int node;
    std::vector<int> path;  // child numbers from the source down
  };
  // Groups targets by source so that each source is loaded and bound once; the order list keeps
  // the sequence in which sources were found.
  std::map<int, std::vector<Target>> sources;
  std::vector<int> order;
  // 1.
  for (int t : targets) {
    if (t <= 0 || t >= m_nodeCount) continue;
    std::vector<int> path;
    int a = t;
    bool found = false;
    while (a > 0) {
      // The path is gathered from the target upwards and reversed when stored. With m_treeK 8,
      // node 75 under source 0 gathers 2, 0, 0 and is stored as 0, 0, 2.
      path.push_back((a - 1) % m_treeK);
      a = (a - 1) / m_treeK;
      auto it = sources.find(a);
      if (it != sources.end()) {
        it->second.push_back({t, std::vector<int>(path.rbegin(), path.rend())});
        found = true;
        break;
      }
      const uint64_t e = MaskEntry(a);
      if (e >= 2 && (e & 1u) == 0) {
        sources[a].push_back({t, std::vector<int>(path.rbegin(), path.rend())});
        order.push_back(a);
        found = true;
        break;
      }
    }
    if (!found) Print(LOG_WARNING, "Mask block %d has no up-to-date ancestor; left unchanged", t);
  }
  if (order.empty()) return;
  // 2.
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Upsample.cs");
  if (program == nullptr || !program->IsValid()) {
    Print(LOG_ERROR, "The up-sampling program is not available; %zu mask blocks stay outdated",
          targets.size());
    return;
  }
  program->Use();
  // 3.
  for (int s : order) {
    if (!m_maskVoxelGrids[static_cast<size_t>(s)].IsValid()) LoadMaskBlocks({s});
    if (!m_maskVoxelGrids[static_cast<size_t>(s)].IsValid()) {
      Print(LOG_WARNING, "Mask block %d cannot be read; its descendants stay outdated", s);
      continue;
    }
    BindMaskImage(0, m_maskVoxelGrids[static_cast<size_t>(s)]);
    std::vector<int> done;
    for (const Target& target : sources[s]) {
      if (!m_maskVoxelGrids[static_cast<size_t>(target.node)].IsValid()) continue;
      glm::vec3 lo(0.0f);
      glm::vec3 hi(1.0f);
      for (int child : target.path) {
        // Bit a of the child number picks the upper half on axis a. In an octree, child 5 (binary
        // 101) gives the box (0.5, 0, 0.5) to (1, 0.5, 1). With any other m_treeK, z is not split
        // and stays 0 to 1.
        const int axes = m_treeK == 8 ? 3 : 2;
        for (int a = 0; a < axes; ++a) {
          const float mid = 0.5f * (lo[a] + hi[a]);
          if ((child >> a) & 1) {
            lo[a] = mid;
          } else {
            hi[a] = mid;
          }
        }
      }
      BindMaskImage(1, m_maskVoxelGrids[static_cast<size_t>(target.node)]);
      SetVec3(program, "u_bbMin", lo);
      SetVec3(program, "u_bbMax", hi);
      DispatchOverBlock(m_maskBlockSize);
      m_upSamplePasses.push_back({s, target.node, lo, hi});
      done.push_back(target.node);
    }
    // 4.
    for (int t : done) {
      // Done only for targets that were dispatched; those skipped for lack of a texture stay
      // outdated. The rebuilt blocks are queued for saving too.
      SetOutdatedBit(t, false);
      m_maskBlocksToSave.insert(t);
    }
  }
}

// Rebuilds ancestors one level at a time, deepest first, so that a parent reads children that are
// already final. With m_treeK 8, {3, 75} becomes {3, 9}, then {1, 3}, and the pass for the root
// ends it.
void OctreeDriver::DownSampleMaskBlocks(std::set<int> nodes) {
  while (true) {
    // 1.
    if (nodes.empty() || nodes.count(0) != 0) return;
    // 2-3.
    int deepest = 0;
    for (int n : nodes) deepest = std::max(deepest, Depth(n, m_treeK));
    std::set<int> parents;
    std::set<int> rest;
    for (int n : nodes) {
      if (n < 0 || n >= m_nodeCount) continue;
      if (Depth(n, m_treeK) == deepest) {
        parents.insert((n - 1) / m_treeK);
      } else {
        rest.insert(n);
      }
    }
    // 4.
    SB::Shader* program = m_renderer != nullptr ? m_renderer->GetMaskDownSampleProgram() : nullptr;
    // 5.
    for (int p : parents) {
      const uint64_t entry = MaskEntry(p);
      if (entry < 2) {
        if (m_maskVoxelGrids[static_cast<size_t>(p)].IsValid()) {
          // Released and uncounted first, because MakeZeroMaskTexture counts a new texture. A
          // parent without a record starts from zeros, not from whatever its texture held.
          m_maskVoxelGrids[static_cast<size_t>(p)].Release();
          --m_maskTextureCount;
        }
        MakeZeroMaskTexture(p);
        AppendMaskBlock(m_frame, p);
      } else if (entry & 1u) {
        SetOutdatedBit(p, false);
      }
      if (!m_maskVoxelGrids[static_cast<size_t>(p)].IsValid()) LoadMaskBlocks({p});
      if (!m_maskVoxelGrids[static_cast<size_t>(p)].IsValid()) {
        Print(LOG_WARNING, "Mask block %d cannot be read; it is not rebuilt from its children", p);
        continue;
      }
      BindMaskImage(0, m_maskVoxelGrids[static_cast<size_t>(p)]);
      unsigned bitMask = 0;
      for (int i = 0; i < m_treeK; ++i) {
        const int c = p * m_treeK + i + 1;
        // Children that did not change are left out of the bit mask. If children 0 and 3 changed,
        // u_bitMask is 9.
        if (nodes.count(c) == 0) continue;
        const VolumeTexture& child = m_maskVoxelGrids[static_cast<size_t>(c)];
        child.Bind(i + 1);
        // A child whose block could not be read earlier has no valid texture, so its bit stays
        // clear.
        if (child.IsValid()) bitMask |= 1u << i;
      }
      if (program != nullptr && program->IsValid()) {
        program->Use();
        SetUInt(program, "u_sampleMode", 1);
        SetUInt(program, "u_bitMask", bitMask);
        SetInt(program, "u_treeK", m_treeK);
        // All eight samplers get their own unit, matching the Bind(i + 1) above, even when m_treeK
        // is smaller and the last units receive no child here.
        for (int i = 0; i < 8; ++i) {
          const std::string name = "u_mask" + std::to_string(i);
          SetInt(program, name.c_str(), i + 1);
        }
        DispatchOverBlock(m_maskBlockSize);
      }
      // Unbinds the child units. With m_treeK 8 this includes unit 6, where PrepareMaskTexture
      // puts the mask to draw, so that mask must be bound again afterwards.
      for (int i = 0; i < m_treeK; ++i) {
        glActiveTexture(GL_TEXTURE1 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_3D, 0);
      }
      glActiveTexture(GL_TEXTURE0);
      m_maskBlocksToSave.insert(p);
      m_downSampledParents.push_back(p);
    }
    // 6.
    if (parents.count(0) != 0) return;
    // The rebuilt parents join the shallower nodes that were waiting, and the next round again
    // takes the deepest level of the mix.
    parents.insert(rest.begin(), rest.end());
    nodes = std::move(parents);
  }
}

// ---- Saving ----

int OctreeDriver::SaveUpdatedMaskBlocks(bool async) {
  int node = GetNextMaskBlockToSave();
  if (node == -1) return -1;
  AppendMaskOctreeIndex(true);
  std::shared_ptr<ROIManager> manager = FindRegionManager();
  while (node != -1) {
    if (manager) {
      manager->SaveMaskBlock(node, async);
    } else {
      Print(LOG_ERROR, "Mask block %d was changed but no region manager serves this volume to save it",
            node);
    }
    node = GetNextMaskBlockToSave();
  }
  return -1;
}

// ---- Dilation ----

void OctreeDriver::DilateDrawnMasks() {
  if (m_renderer == nullptr || m_renderer->GetMaskDilationState() != 1) return;
  std::vector<DrawItem> items;
  {
    std::lock_guard<std::mutex> lock(m_drawListMutex);
    // Works on a copy, so the draw list mutex is not held during the dilation passes.
    items = m_drawList;
  }
  const glm::vec3 lo(m_box[0], m_box[1], m_box[2]);
  const glm::vec3 extent = glm::vec3(m_box[3], m_box[4], m_box[5]) - lo;
  std::vector<DenseVoxelRenderer::DilationBrick> bricks;
  // Runs parallel to the brick list: entry i is the draw item behind brick i. The pointers stay
  // valid because the copied list is not modified after this.
  std::vector<const DrawItem*> handed;
  // A flat or empty volume box hands over no bricks, which also avoids dividing by a zero extent
  // below.
  if (GetIsMaskPreviewEnabled() && !m_ignoreMaskOctree &&
      glm::all(glm::greaterThan(extent, glm::vec3(0.0f)))) {
    for (const DrawItem& item : items) {
      const size_t node = static_cast<size_t>(item.node);
      if (item.node < 0 || node >= m_nodes.size() || node >= m_maskVoxelGrids.size()) continue;
      if (!m_nodes[node].texture.IsValid() || !m_maskVoxelGrids[node].IsValid()) continue;
      DenseVoxelRenderer::DilationBrick brick{};
      for (int a = 0; a < 3; ++a) {
        // Boxes are passed relative to the volume: in a volume from 0 to 200, a brick from 50 to
        // 100 becomes 0.25 to 0.5.
        brick.box[a] = (item.box[a] - lo[a]) / extent[a];
        brick.box[3 + a] = (item.box[3 + a] - lo[a]) / extent[a];
      }
      brick.texture = static_cast<int32_t>(m_nodes[node].texture.GetName());
      brick.maskTexture = static_cast<int32_t>(m_maskVoxelGrids[node].GetName());
      bricks.push_back(brick);
      handed.push_back(&item);
    }
  }
  m_renderer->SetDilationBricks(std::move(bricks));
  float roi[6];
  for (int a = 0; a < 3; ++a) {
    // Replaces a zero extent with 1, since the region is computed even when no bricks were handed
    // over.
    const float e = extent[a] > 0.0f ? extent[a] : 1.0f;
    roi[a] = std::max(0.0f, (m_roiMin[a] - lo[a]) / e);
    roi[3 + a] = std::min(1.0f, (m_roiMax[a] - lo[a]) / e);
  }
  const std::vector<bool> changed = m_renderer->RunMaskDilation(roi);
  bool any = false;
  for (size_t i = 0; i < changed.size() && i < handed.size(); ++i) {
    if (!changed[i]) continue;
    const DrawItem& item = *handed[i];
    // Reserves a record for a block that had none, as EditMaskNode does before painting.
    if (MaskEntry(item.node) < 2) AppendMaskBlock(m_frame, item.node);
    UpdatedMaskBlock element;
    std::copy(item.box, item.box + 6, element.box.begin());
    element.node = item.node;
    m_updatedMaskBlocks.insert(element);
    any = true;
  }
  // Dilated blocks take the same path as a finished stroke: they are queued for saving, and their
  // descendants inside the region are flagged outdated.
  if (any) HandleUpdatedMaskBlocks(false);
}
