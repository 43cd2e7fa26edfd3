/*
 * Sets up the per-node state of a brick pyramid and manages which bricks stay on the GPU. Init
 * comes first: it sizes the node arrays from the tree's arity and height, prepares the mask file
 * and turns free video memory into brick budgets. UploadBrick then puts bricks in, while
 * ClearCache and ReduceCacheByIDs take them out; the three keep the loaded flags, m_loadedCount
 * and the eviction heap in agreement. SetForceHighRes switches to full resolution and back, saving
 * the settings it replaces. What queued reads need to see goes through m_stream under its mutex.
 */
#include "Foundation/Voxels/Octree/OctreeDriver.h"

#include <algorithm>
#include <mutex>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "SBFramework/SBAssert.h"
#include "platform/VideoMemory.h"

namespace {

// Larger than any use counter reached in practice, so a node that was never used ranks as the
// newest, not the oldest.
constexpr uint64_t kUnused = static_cast<uint64_t>(INT64_MAX);

// A mask block whose every voxel is 65535, made once per block size for the
// process and shared (a raster's copies share its voxels; nothing writes
// them). Made afresh for every opened project, its 4 MiB at the usual size
// were allocated, faulted in page by page and filled each time, which cost
// about as much as uploading them.
Raster FullMaskBlock(const glm::ivec3& size) {
  static std::mutex mutex;
  // Holds one size at a time: asking for another size replaces the block, and asking for the first
  // again refills it.
  static Raster block;
  std::lock_guard<std::mutex> lock(mutex);
  if (!block.Valid() || block.GetSize() != size) {
    block = Raster::ConstructEmpty(Raster::R16, size);
    // The data size is in bytes and the fill counts 16-bit voxels, hence the halving.
    std::fill_n(reinterpret_cast<uint16_t*>(block.GetData()), block.GetDataSize() / 2, 0xFFFF);
  }
  return block;
}

}  // namespace

std::shared_ptr<OctreeDriver> OctreeDriver::Create() { return std::make_shared<OctreeDriver>(); }

// The heap holds node ids and orders them by their entries in m_lastUse, so changing the entry of
// an id already in the heap breaks its order until Rebuild.
OctreeDriver::OctreeDriver() : m_lruHeap(&m_lastUse) {}

OctreeDriver::~OctreeDriver() {
  {
    // Taking the lock waits for a predicate that is just then using the shared state; later ones
    // find the driver gone.
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    m_stream->alive = false;
  }
  m_maskedVolume.reset();
  ClearMaskNodes(false, false);
  for (auto& fbo : m_patchFrameBuffers) fbo.reset();
}

// Sums the levels as a geometric series. For arity 8 and height 2 the loop gives 8 x 8 x 8 = 512,
// and 511 / 7 = 73 = 1 + 8 + 64. An arity below 2 is refused, since 1 would divide by zero.
int64_t OctreeDriver::NodeCount(int treeK, int height) {
  if (treeK < 2 || height < 0) return 0;
  int64_t power = 1;
  for (int i = 0; i <= height; ++i) power *= treeK;
  return (power - 1) / (treeK - 1);
}

// Climbs from parent to parent and counts the steps. With arity 8, node 9 goes to (9 - 1) >> 3 = 1
// and then to 0, so its level is 2; the root gives 0.
int OctreeDriver::GetLevel(int node) const {
  const int shift = m_treeK == 8 ? 3 : 2;
  int level = 0;
  int n = node;
  while (n > 0) {
    n = (n - 1) >> shift;
    ++level;
  }
  return level;
}

// May be called again for another project. The placement, schemes, renderer and core are kept as
// plain pointers, so they must stay alive while the driver uses them.
void OctreeDriver::Init(ProjectIO::Project project, VolumePlacement* placement,
                        RenderSchemes* renderSchemes, DenseVoxelRenderer* renderer, Core* core,
                        bool isAttachedProject) {
  // Reads queued for the previous project answer no from now on.
  {
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    m_stream->alive = false;
  }
  // A new object, because setting the old one back to alive would revive the previous project's
  // queued reads.
  m_stream = std::make_shared<StreamShared>();
  m_state = std::make_shared<SelectionState>();
  m_highResTimedOut = false;
  m_lastDrawError.clear();
  m_loggedBadCamera = false;
  m_drawnNodes.clear();

  // Until the first Draw hands over the real view, the streaming camera
  // looks down -z from the origin with a right-angled field of view.
  m_camera = SB::Camera();
  m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
  m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
  m_camera.SetFieldOfView(90.0f, 1.0f);
  m_camera.Update();

  // 1-2: the project and its pyramid.
  m_isAttachedProject = isAttachedProject;
  m_project = std::move(project);
  m_blockSize = m_project.GetBlockSize();
  m_treeK = m_project.GetTreeK();
  const int height = m_project.GetPyramidHeight();
  m_nodeCount = static_cast<int>(NodeCount(m_treeK, height));
  const size_t n = static_cast<size_t>(std::max(m_nodeCount, 0));

  // 3-4: per-node state, all placeholders again.
  m_nodes.assign(n, NodeRecord());
  for (NodeRecord& record : m_nodes) record.texture.InitDeferred();
  m_absent.assign(n, false);
  m_selected.assign(n, false);
  m_inRoi.assign(n, true);
  m_inRoiAllSet = true;
  m_readTickets.clear();
  // Emptied before m_lastUse is refilled, because ids left inside would be ordered by keys that no
  // longer belong to them.
  m_lruHeap.Clear();
  m_lastUse.assign(n, kUnused);
  m_lruHeap.SetValues(&m_lastUse);

  // 5: bytes per brick; a zero or negative size gives no budget at all.
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_project.GetDataType(), m_project.GetChannelCount());
  if (m_blockSize.x > 0 && m_blockSize.y > 0 && m_blockSize.z > 0) {
    // The first factor is widened so that the whole product is computed in 64 bits.
    m_brickBytes = static_cast<int64_t>(Raster::GetBytesPerVoxel(type)) * m_blockSize.x *
                   m_blockSize.y * m_blockSize.z;
  } else {
    m_brickBytes = 0;
  }

  // 6.
  m_sceneObject = placement;
  m_renderSchemes = renderSchemes;
  m_renderer = renderer;

  // 7: the mask octree, only with a renderer.
  m_maskBlockSize = MaskBlockSizeFor(m_blockSize);
  m_maskOctreePath.clear();
  m_maskVoxelGrids.clear();
  m_maskIndex = Index();
  m_maskHeaders = MaskFile::Headers();
  if (renderer != nullptr) {
    renderer->SetBrickDimensions(m_blockSize);
    renderer->SetVoxelScaleFromSpacing(m_project.GetVoxelSize());
    renderer->SetProjectVoxelSize(m_project.GetVoxelSize());
    m_maskRasterUpdated.assign(n, true);
    m_maskVoxelGrids.assign(n, VolumeTexture());
    for (VolumeTexture& grid : m_maskVoxelGrids) grid.InitDeferred();
    m_maskOctreePath = m_project.GetPathToVlkFile();
    boost::system::error_code error;
    if (!m_maskOctreePath.empty() && !boost::filesystem::exists(m_maskOctreePath, error)) {
      std::lock_guard<std::mutex> lock(m_maskFileMutex);
      // A project reporting no frames still gets a table with room for one.
      m_maskIndex.CreateTable(m_treeK, std::max(m_project.GetFrameCount(), 1), height);
    }
    // In demo mode a missing mask file is not created, so the new table exists in memory only.
    if (!m_maskOctreePath.empty() && !boost::filesystem::exists(m_maskOctreePath, error) &&
        !ConfigManager::GetBoolVariable("demoMode")) {
      InitMaskOctreeFile();
    }
    ReadMaskOctreeFile();
  }

  // 8.
  m_core = core;
  m_frame = 0;
  m_useCounter = 0;
  m_useHeadClipping = true;
  m_loadedCount = 0;
  m_uploadedThisUpdate = 0;
  m_lruHeap.Clear();
  m_maskTextureCount = 0;
  m_gpuBudget = 1073741824ull;

  // 9-10: budgets from the free video memory.
  const SB::VideoMemory::Answer memory = SB::VideoMemory::QueryFreeKB(
      ConfigManager::GetIntVariable("freeVideoMemoryOverrideKB"));
  m_freeVideoMemoryKB = static_cast<int>(std::min<int64_t>(memory.freeKB, INT32_MAX));
  // Four fifths of the free memory, in bytes: 1024 x 0.8 = 8192 / 10. With 1,000,000 KB free this
  // gives 819,200,000. A negative answer counts as 0.
  const uint64_t freeBytes = static_cast<uint64_t>(std::max(m_freeVideoMemoryKB, 0)) * 8192ull / 10ull;
  const uint64_t floor = 27ull * static_cast<uint64_t>(std::max<int64_t>(m_brickBytes, 0));
  // The floor keeps room for 27 bricks even when little or no free memory is reported.
  m_cacheBudget = std::max(freeBytes, floor);
  m_maskBrickBytes = 2ll * m_maskBlockSize.x * m_maskBlockSize.y * m_maskBlockSize.z;
  if (m_brickBytes <= 0) {
    m_maxCachedBlockCount = 0;
    m_maxCachedBlockCountWithMasks = 0;
  } else {
    // With the 819,200,000 bytes above and 64 x 64 x 64 bricks of one byte per voxel (262,144
    // bytes), 3125 bricks fit. Each mask block adds 524,288 bytes, which leaves room for 1041
    // pairs.
    m_maxCachedBlockCount = static_cast<int64_t>(m_cacheBudget / static_cast<uint64_t>(m_brickBytes));
    m_maxCachedBlockCountWithMasks = static_cast<int64_t>(
        m_cacheBudget / static_cast<uint64_t>(m_brickBytes + m_maskBrickBytes));
  }

  // 11.
  m_lodScale = 1.0f;
  m_cutPlaneCount = 0;
  m_cutPlaneIndex = 0;
  m_savedCacheSize = 0;
  {
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    // Planes already in the slots keep their values; resize fills only slots that did not exist.
    m_cutPlanes.resize(10, glm::vec4(0.0f));
    m_cutPlaneChannels.resize(10, 0);
  }

  // 12.
  m_ignoreMaskOctree = false;
  m_multiplayerActive = false;
  m_roiActive = false;
  m_countVolume = false;
  // Zeroed: no mask has a volume before one is counted.
  m_maskedVolume.reset(new float[65536]());
  m_maskID = 1;

  // 13: resolution modes.
  m_forceHighRes = false;
  m_resolutionMode = m_savedResolutionMode = 0;
  m_fixedLevel = m_savedFixedLevel = 0;
  m_maxFixedLevel = height;
  const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
  // The setting counts levels from 1, and 0 means no limit. At height 5, a setting of 3 gives
  // level 2, while 0 or 9 gives level 5.
  m_fixedLevel = maxLevel != 0 ? std::min(maxLevel - 1, height) : height;

  // 14.
  m_autoWindowSaturation = glm::vec2(0.0f);
  m_orthogonalPatchesEnabled = false;
  for (auto& fbo : m_patchFrameBuffers) {
    fbo = std::make_unique<SB::FBO>();
    fbo->Init(512, 512, false, true, true, false);
  }
  m_patchPoint = glm::vec3(0.0f);
  m_patchTransform = glm::mat4(1.0f);
  m_patchSize = 0.0f;
  {
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    m_isSavingMaskBlock = false;
  }

  // 15: a mask block whose every voxel is 65535. Only a mask-only preview
  // draws it, so its upload (1.4-3.8 ms of every opening) waits for that
  // draw; its bytes count in the video-memory budget from here on, as they
  // did when it went up here, so projects opened later get the same budgets.
  if (m_maskBlockSize.x > 0 && m_maskBlockSize.y > 0 && m_maskBlockSize.z > 0) {
    m_fullMaskSize = m_maskBlockSize;
    // FullMaskTexture uploads only while this holds no texture, so one left from an earlier
    // project has to go first.
    m_fullMaskTexture = VolumeTexture();
    // What the upload counts: the raster's bytes, none for the placeholder's size.
    m_fullMaskTexture.InitReserved(
        m_fullMaskSize == glm::ivec3(4, 4, 4)
            ? 0
            : static_cast<int64_t>(Raster::ComputeDataSize(Raster::R16, m_fullMaskSize)));
  }
}

// Uploads on the first call and returns the same texture afterwards. Without a valid mask size
// nothing is uploaded and the texture is returned as it is.
const VolumeTexture& OctreeDriver::FullMaskTexture() {
  if (!m_fullMaskTexture.HasTexture() && m_fullMaskSize.x > 0 && m_fullMaskSize.y > 0 &&
      m_fullMaskSize.z > 0) {
    m_fullMaskTexture.Upload(FullMaskBlock(m_fullMaskSize));
  }
  return m_fullMaskTexture;
}

void OctreeDriver::ClearCache() {
  for (NodeRecord& record : m_nodes) {
    if (record.loaded) {
      record.texture.Release();
      record.loaded = false;
    }
  }
  m_loadedCount = 0;
  while (!m_lruHeap.Empty()) m_lruHeap.Pop();
  // The draw list names nodes whose bricks were just released, so it is emptied too.
  std::lock_guard<std::mutex> lock(m_drawListMutex);
  m_drawList.clear();
}

// Releases each loaded brick whose id is not in the set. Ids beyond the node count are only
// logged, as they match no node.
void OctreeDriver::ReduceCacheByIDs(const std::set<uint64_t>& keep) {
  for (uint64_t id : keep) {
    if (id >= static_cast<uint64_t>(m_nodeCount)) {
      Print(LOG_WARNING, "ReduceCacheByIDs: node %llu is not below the node count %d; ignored.",
            static_cast<unsigned long long>(id), m_nodeCount);
    }
  }
  for (int j = 0; j < m_nodeCount; ++j) {
    if (keep.count(static_cast<uint64_t>(j)) != 0) continue;
    NodeRecord& record = m_nodes[static_cast<size_t>(j)];
    if (record.loaded) {
      record.texture.Release();
      record.loaded = false;
      --m_loadedCount;
    }
  }
  // The survivors are set aside until the heap is empty; pushing them back inside the loop would
  // keep it from ending.
  std::vector<size_t> kept;
  while (!m_lruHeap.Empty()) {
    const size_t top = m_lruHeap.Top();
    m_lruHeap.Pop();
    if (keep.count(static_cast<uint64_t>(top)) != 0) kept.push_back(top);
  }
  for (size_t id : kept) m_lruHeap.Push(id);
}

bool OctreeDriver::UploadBrick(int node, const Raster& raster) {
  NodeRecord* record = GetNodeByID(node);
  if (record == nullptr || !raster.Valid()) return false;
  record->texture.Upload(VolumeTexture::Drawable(raster));
  record->texture.SetTag(m_frame);
  // Stamped before the heap is touched, so that Push and Rebuild place the node by its new,
  // highest key.
  m_lastUse[static_cast<size_t>(node)] = m_useCounter++;
  if (!record->loaded) {
    record->loaded = true;
    ++m_loadedCount;
    m_lruHeap.Push(static_cast<size_t>(node));
  } else {
    // The node is in the heap already. A second Push would enter it twice, so only the order is
    // restored.
    m_lruHeap.Rebuild();
  }
  ++m_uploadedThisUpdate;
  return true;
}

std::vector<uint64_t> OctreeDriver::GetHeapIDs() {
  std::vector<uint64_t> ids;
  while (!m_lruHeap.Empty()) {
    ids.push_back(m_lruHeap.Top());
    m_lruHeap.Pop();
  }
  for (uint64_t id : ids) m_lruHeap.Push(static_cast<size_t>(id));
  return ids;
}

// Only a real change from off to on saves the mode, level and cache size; repeating it would save
// the forced values over the user's. Going from on to off restores them and drops the bricks and
// masks loaded meanwhile.
void OctreeDriver::SetForceHighRes(bool on) {
  const bool wasOn = m_forceHighRes;
  m_forceHighRes = on;
  m_roiActive = m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled();
  // Painted blocks still waiting are written before the high-resolution
  // pass drops the mask textures it does not draw.
  if (on && m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled() && HasMaskBlocksToSave()) {
    AppendMaskOctreeIndex(true);
    std::shared_ptr<ROIManager> manager = FindRegionManager();
    // Each call takes a block out of the list, so the loop ends even without a manager; those
    // blocks are then logged, not saved.
    for (int node = GetNextMaskBlockToSave(); node != -1; node = GetNextMaskBlockToSave()) {
      if (manager) {
        manager->SaveMaskBlock(node, false);
      } else {
        Print(LOG_ERROR,
              "Mask block %d was changed but no region manager serves this volume to save it",
              node);
      }
    }
  }
  if (on && !wasOn) {
    m_savedResolutionMode = m_resolutionMode;
    m_savedFixedLevel = m_fixedLevel;
    m_resolutionMode = 1;
    const int height = m_project.GetPyramidHeight();
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    m_fixedLevel = (maxLevel != 0 && maxLevel - 1 < height) ? maxLevel - 1 : height;
    const uint64_t size = m_project.GetCacheSize();
    const uint64_t maximum = m_project.GetMaxCacheSize();
    if (size < maximum) {
      m_savedCacheSize = size;
      m_project.SetCacheSize(maximum);
    } else {
      // Zero marks that the cache size was not raised, so switching off leaves it alone.
      m_savedCacheSize = 0;
    }
  } else if (!on && wasOn) {
    m_resolutionMode = m_savedResolutionMode;
    m_fixedLevel = m_savedFixedLevel;
    ClearCache();
    ClearMaskNodes(false, false);
    if (m_savedCacheSize != 0) m_project.SetCacheSize(m_savedCacheSize);
  } else if (!on) {
    // Switching off when already off still empties both caches, but leaves the mode and level as
    // they are.
    ClearCache();
    ClearMaskNodes(false, false);
  }
}

// Only the upper bound is applied, and only on request; the caller keeps the level from going
// below 0.
int OctreeDriver::UpdateFixedLevel(int level, bool clampToMax) {
  m_fixedLevel = clampToMax ? std::min(level, m_maxFixedLevel) : level;
  return m_fixedLevel;
}

// Lets key framing go on when no brick is missing, or when one more would exceed the budget and
// waiting could not help. With 262,144-byte bricks and 1 GiB, 4095 loaded still waits, because the
// next fills the budget exactly; 4096 does not.
bool OctreeDriver::CanKeyFramingProceed() const {
  if (GetCountOfMissingBlock() <= 0) return true;
  const uint64_t next =
      static_cast<uint64_t>(m_loadedCount.load() + 1) * static_cast<uint64_t>(std::max<int64_t>(m_brickBytes, 0));
  return next > m_gpuBudget;
}

int64_t OctreeDriver::GetMaxCachedBlockCount() const {
  return (m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled())
             ? m_maxCachedBlockCountWithMasks
             : m_maxCachedBlockCount;
}

// Brick textures stay, since their tag tells which frame they hold. Mask textures are dropped
// during mask preview, but the project's cached blocks are kept, so returning to a frame can reuse
// them.
void OctreeDriver::SetFrame(int frame) {
  if (frame == m_frame) return;
  m_frame = frame;
  {
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    m_stream->frame = frame;
  }
  if (m_renderer != nullptr && m_renderer->IsMaskPreviewEnabled()) ClearMaskNodes(false, true);
}

// SetForceHighRes overwrites the active flag, so a region meant for a high-resolution pass has to
// be set after that call.
void OctreeDriver::SetRoi(const glm::vec3& min, const glm::vec3& max) {
  m_roiMin = min;
  m_roiMax = max;
  m_roiActive = true;
}

// The pointer leads into m_nodes, which Init refills, so it should not be kept across an Init.
OctreeDriver::NodeRecord* OctreeDriver::GetNodeByID(int node) {
  if (node < 0 || node >= m_nodeCount) {
    Print(LOG_WARNING, "GetNodeByID: node %d is outside 0 ... %d; refused.", node, m_nodeCount - 1);
    return nullptr;
  }
  return &m_nodes[static_cast<size_t>(node)];
}

// Counts the slots, used or not: ten even when no plane is set.
size_t OctreeDriver::GetCutPlaneSlots() {
  std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
  return m_cutPlanes.size();
}

