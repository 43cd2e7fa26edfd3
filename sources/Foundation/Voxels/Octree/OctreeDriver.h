#pragma once
// The part of a volume project that turns its brick pyramid into pixels:
// per-node GPU state (one brick texture and one mask texture per node of the
// current frame), the brick budgets that follow the machine's free video
// memory, the resolution modes, and the mask octree file in which the
// scientist's segmentation lives.
//
// Node numbering: arity K (8, or 4 for a quadtree), height h, root 0,
// children of n are n K + 1 ... n K + K, N = (K^(h+1) - 1) / (K - 1).
//
// Threads: the engine thread, except that the mask-file members taking the
// mask-file mutex may be called from the task pool (the ROI manager's jobs).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Octree/MaskFile.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/MinHeap.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBFBO.h"

class Core;
class DenseVoxelRenderer;
class RenderSchemes;

class OctreeDriver : public std::enable_shared_from_this<OctreeDriver> {
 public:
  struct NodeRecord {
    VolumeTexture texture;
    bool loaded = false;
  };
  struct DrawItem {
    float box[6];
    int32_t node;
  };
  struct BrickRequest {
    int32_t node;
    float distance;
    float parentBox[6];
    float nodeBox[6];
  };

  static std::shared_ptr<OctreeDriver> Create();
  OctreeDriver();
  ~OctreeDriver();
  OctreeDriver(const OctreeDriver&) = delete;
  OctreeDriver& operator=(const OctreeDriver&) = delete;

  void Init(ProjectIO::Project project, VolumePlacement* placement, RenderSchemes* renderSchemes,
            DenseVoxelRenderer* renderer, Core* core, bool isAttachedProject);

  // ---- Node numbering ----
  static int64_t NodeCount(int treeK, int height);
  // The brick size rounded up to multiples of 4 on each axis.
  static glm::ivec3 MaskBlockSizeFor(const glm::ivec3& brick) {
    return (glm::max(brick, glm::ivec3(0)) + 3) & ~3;
  }
  // Steps n <- (n - 1) >> s until n <= 0 (s = 3 for K = 8, else 2).
  int GetLevel(int node) const;
  int GetNodeCount() const { return m_nodeCount; }
  int GetTreeK() const { return m_treeK; }

  // ---- Cache ----
  void ClearCache();
  void ReduceCacheByIDs(const std::set<uint64_t>& keep);
  void SetForceHighRes(bool on);
  bool GetForceHighRes() const { return m_forceHighRes; }
  int UpdateFixedLevel(int level, bool clampToMax);
  bool CanKeyFramingProceed() const;
  // Makes the node hold a brick texture of the current frame and enter the
  // eviction heap (what the streaming step does when a brick arrives).
  bool UploadBrick(int node, const Raster& raster);

  // ---- Accessors ----
  int GetFixedLevel() const { return m_fixedLevel; }
  bool GetIsLevelFixed() const { return m_resolutionMode != 0; }
  int GetMaxFixedLevel() const { return m_maxFixedLevel; }
  int GetResolutionMode() const { return m_resolutionMode; }
  void SetResolutionMode(int mode) { m_resolutionMode = mode; }
  int64_t GetMaxCachedBlockCount() const;
  int GetCountOfMissingBlock() const { return m_missingBlockCount; }
  void SetCountOfMissingBlock(int count) { m_missingBlockCount = count; }
  void SetFrame(int frame);
  int GetFrame() const { return m_frame; }
  bool GetUseHeadClipping() const { return m_useHeadClipping; }
  void SetUseHeadClipping(bool on) { m_useHeadClipping = on; }
  void SetUseFakeHeadPosition(bool on) { m_useFakeHeadPosition = on; }
  void SetFakeHeadPosition(const glm::vec3& p) { m_fakeHeadPosition = p; }
  void SetRoi(const glm::vec3& min, const glm::vec3& max);
  bool IsRoiActive() const { return m_roiActive; }
  // Null (after a log line) for an id outside 0 ... N - 1.
  NodeRecord* GetNodeByID(int node);
  bool GetIgnoreMaskOctree() const { return m_ignoreMaskOctree; }
  void SetIgnoreMaskOctree(bool on) { m_ignoreMaskOctree = on; }
  void SetMaskID(uint16_t id) { m_maskID = id; }
  uint16_t GetMaskID() const { return m_maskID; }
  const glm::ivec3& GetBlockSize() const { return m_blockSize; }
  int64_t GetBrickBytes() const { return m_brickBytes; }
  int64_t GetMaskBrickBytes() const { return m_maskBrickBytes; }
  uint64_t GetCacheBudget() const { return m_cacheBudget; }
  uint64_t GetSavedCacheSize() const { return m_savedCacheSize; }
  uint64_t GetGpuBudget() const { return m_gpuBudget; }
  int GetFreeVideoMemoryKB() const { return m_freeVideoMemoryKB; }
  int64_t GetLoadedCount() const { return m_loadedCount.load(); }
  size_t GetHeapSize() const { return m_lruHeap.Size(); }
  // The ids held by the eviction heap, in no particular order (drains and
  // refills the heap).
  std::vector<uint64_t> GetHeapIDs();
  float GetLodScale() const { return m_lodScale; }
  int GetCutPlaneCount() const { return m_cutPlaneCount; }
  size_t GetCutPlaneSlots();
  const std::vector<uint64_t>& GetLastUse() const { return m_lastUse; }
  const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
  void SetColorMatrix(const glm::mat4& m) { m_colorMatrix = m; }

  // ---- Mask octree file ----
  bool InitMaskOctreeFile();
  void ReadMaskOctreeFile();
  void AppendMaskBlock(int frame, int node);
  bool AppendMaskOctreeIndex(bool force);
  VolumeTexture GetMaskBlockFromFile(int node);
  int64_t GetOctreeBlockEntryOffset(int frame, int node);
  int64_t GetOctreeBlockOffsetByPath(int node);
  void MarkMaskBlockAsUpToDate(int node);
  const boost::filesystem::path& GetMaskOctreePath() const { return m_maskOctreePath; }
  VolumeTexture GetMaskOctreeVoxelGrid(int node) const;
  bool GetIsSavingMaskBlock();
  void SetIsSavingMaskBlock(bool on);
  uint16_t GetMaskIDCount();
  uint16_t GetNextUnusedMaskID(uint16_t current);
  void LoadMaskBlocks(const std::vector<int>& nodes);
  // Drops the mask textures (and, unless keepProjectCache, nothing else: the
  // project's own mask cache is the storage layer's).
  void ClearMaskNodes(bool keepPreview, bool keepProjectCache);
  const glm::ivec3& GetMaskBlockSize() const { return m_maskBlockSize; }
  // A copy of the mask index (taken under the mask-file mutex).
  Index GetMaskIndexCopy();
  void SetMaskIndexEntry(int frame, int node, uint64_t value);
  int GetMaskTextureCount() const { return m_maskTextureCount; }
  const MaskFile::Headers& GetMaskHeaders() const { return m_maskHeaders; }

 private:
  MaskFile::Geometry MaskGeometry() const;
  int64_t Slot(int frame, int node) const;
  bool ReadMaskBlock(std::FILE* file, int node);
  Raster ReadMaskRecord(std::FILE* file, int frame, int node, bool header, const char* headerText,
                        const char* bodyText);

  ProjectIO::Project m_project;
  bool m_isAttachedProject = false;
  int m_treeK = 8;
  DenseVoxelRenderer* m_renderer = nullptr;
  RenderSchemes* m_renderSchemes = nullptr;
  VolumePlacement* m_sceneObject = nullptr;
  Core* m_core = nullptr;

  // Mask octree state.
  MaskFile::Headers m_maskHeaders;
  boost::filesystem::path m_maskOctreePath;
  std::vector<VolumeTexture> m_maskVoxelGrids;
  std::vector<bool> m_maskRasterUpdated;
  glm::ivec3 m_maskBlockSize{0};
  bool m_isSavingMaskBlock = false;
  std::mutex m_maskFileMutex;
  Index m_maskIndex;
  int64_t m_recordHeaderSize = 20;

  std::vector<DrawItem> m_drawList;
  std::vector<NodeRecord> m_nodes;
  std::vector<bool> m_absent;
  std::vector<bool> m_selected;
  std::vector<bool> m_inRoi;
  glm::vec3 m_roiMin{0.0f};
  glm::vec3 m_roiMax{0.0f};
  bool m_roiActive = false;
  std::mutex m_cutPlaneMutex;
  std::vector<glm::vec4> m_cutPlanes;
  std::vector<uint8_t> m_cutPlaneChannels;
  int m_cutPlaneCount = 0;
  int m_cutPlaneIndex = 0;
  int m_nodeCount = 0;
  int m_frame = 0;
  int m_missingBlockCount = 0;
  int64_t m_brickBytes = 0;
  int64_t m_maskBrickBytes = 0;
  uint64_t m_gpuBudget = 0;
  std::atomic<int64_t> m_loadedCount{0};
  int m_freeVideoMemoryKB = 0;
  std::atomic<int64_t> m_uploadedThisUpdate{0};
  std::vector<uint64_t> m_lastUse;
  std::vector<BrickRequest> m_requests;
  uint64_t m_useCounter = 0;
  uint64_t m_savedCacheSize = 0;
  MinHeap<uint64_t> m_lruHeap;
  float m_lodScale = 1.0f;
  glm::ivec3 m_blockSize{0};
  std::mutex m_drawListMutex;
  glm::vec3 m_fakeHeadPosition{0.0f};
  bool m_useHeadClipping = true;
  bool m_useFakeHeadPosition = false;
  bool m_ignoreMaskOctree = false;
  bool m_multiplayerActive = false;
  std::set<int32_t> m_drawnNodes;
  VolumeTexture m_fullMaskTexture;
  bool m_forceHighRes = false;
  int m_resolutionMode = 0;
  int m_savedResolutionMode = 0;
  int m_fixedLevel = 0;
  int m_savedFixedLevel = 0;
  int m_maxFixedLevel = 0;
  uint64_t m_cacheBudget = 0;
  int64_t m_maxCachedBlockCount = 0;
  int64_t m_maxCachedBlockCountWithMasks = 0;
  int m_maskTextureCount = 0;
  std::unique_ptr<float[]> m_maskedVolume;
  bool m_countVolume = false;
  uint16_t m_maskID = 1;
  glm::vec2 m_autoWindowSaturation{0.0f};
  bool m_orthogonalPatchesEnabled = false;
  float m_patchSize = 0.0f;
  glm::mat4 m_patchTransform{1.0f};
  glm::vec3 m_patchPoint{0.0f};
  std::unique_ptr<SB::FBO> m_patchFrameBuffers[3];
  glm::mat4 m_colorMatrix{1.0f};
};
