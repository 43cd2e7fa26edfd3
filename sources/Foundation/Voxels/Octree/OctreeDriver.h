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

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MeshSet/ViewFrustum.h"
#include "Foundation/Voxels/Octree/MaskFile.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/MinHeap.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"

class Core;
class ROIManager;
class DenseVoxelRenderer;
class ProfileRayCaster;
class RenderSchemes;
namespace SB {
class Shader;
}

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

  // What the level-of-detail test reads. The engine thread builds it once per
  // Update; project storage's read thread evaluates queued reads against the
  // last one published (a snapshot under a lock), never against the live
  // members.
  struct SelectionState {
    ViewFrustum frustum;
    glm::vec3 eyeObject{0.0f};
    float lodScale = 1.0f;
    float blockStop = 1.0f;
    int treeK = 8;
    int resolutionMode = 0;
    int fixedLevel = 0;
    bool maskPreview = false;
    bool roiActive = false;
    bool forceHighRes = false;
    glm::vec3 roiMin{0.0f};
    glm::vec3 roiMax{0.0f};
    int cutPlaneCount = 0;
    glm::vec4 cutPlanes[10] = {};
    uint8_t cutPlaneChannels[10] = {};
    glm::ivec3 blockSize{0};
    std::set<int32_t> drawnNodes;

    // Derived by Prepare from the members above and the volume's box, so
    // that the per-node test needs no arc tangent and no full frustum test.
    // Squared eye-to-box distance per level: below refineBelow2 a brick of
    // that level has few enough voxels per radian to be refined, above
    // stopAbove2 too many; in between, within rounding of the boundary, the
    // arc-tangent form decides. Off (the arc-tangent form everywhere) for
    // settings where the thresholds would not be exact.
    static constexpr int kLevels = 32;
    bool quickDetail = false;
    std::array<float, kLevels> refineBelow2{};
    std::array<float, kLevels> stopAbove2{};
    // The frustum's planes and the bounds of its corners, for the per-plane
    // test that children skip for planes their parent lies wholly inside.
    bool quickFrustum = false;
    glm::vec4 frustumPlanes[6] = {};
    glm::vec3 frustumCornerMin{0.0f};
    glm::vec3 frustumCornerMax{0.0f};
  };
  // Shared between the driver and the predicates of its queued reads, which
  // may outlive it: a predicate finding no driver answers no.
  struct StreamShared {
    std::mutex mutex;
    bool alive = true;
    std::shared_ptr<const SelectionState> state;
    // Front of the draw list of high-resolution drawing (-1 when empty) and
    // whether its brick is on the GPU; guarded by `mutex`.
    int drawFront = -1;
    bool drawFrontReady = false;
    // The frame now shown; guarded by `mutex`. A queued read of another
    // frame is no longer wanted: after a switch it would only hold back the
    // reads of the frame being shown.
    int frame = 0;
    // Bricks the last Update found missing. Each Update counts afresh, so a
    // read that turns out unwanted takes itself off the count only when that
    // count is the one it was counted in (`count`, advanced by every Update;
    // both guarded by `mutex` where a dropped read compares them): a read
    // queued by an earlier Update was never counted by the current one.
    std::atomic<int> missing{0};
    uint64_t count = 0;
    std::atomic<int64_t> predicateAsked{0};
    std::atomic<int64_t> predicateDropped{0};
  };
  // One queued read of a brick, shared by the driver and the read's
  // predicate, which records when the read thread has come to it. Until
  // then project storage cannot have anything new for the brick, so later
  // Updates that still want it need not ask storage again.
  struct ReadTicket {
    static constexpr int kQueued = 0;
    static constexpr int kAsked = 1;
    std::atomic<int> stage{kQueued};
    int frame = 0;
    bool withMask = false;
    // The Update whose missing count holds this read (StreamShared::count).
    std::atomic<uint64_t> countedIn{0};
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

  // ---- The live view ----
  // Whether the coming Draw calls are the user's own view (the window or a
  // headset's eyes), not a capture, a video frame or an off-screen picture.
  // Only the live view trades resolution for frame rate: while its picture
  // moves (the camera or the volume's placement differs from the previous
  // live frame) and its frames take longer than about 1/12 s, the volume is
  // ray-marched into a smaller target, sized from the last frame's time so
  // that a moving frame takes about that long, at least a quarter of each
  // side. The first frame that does not move is drawn whole again, so a
  // still view is the same picture as before.
  void SetLiveView(bool live) { m_liveView = live; }
  // The fraction of each side of the view the last live Draw ray-marched:
  // 1 for a whole picture.
  float GetLiveResolutionScale() const { return m_liveDrawnScale; }
  // The clock the live frames are timed by (seconds; steady by default); the
  // frames timed by another clock are forgotten.
  void SetLiveViewClock(std::function<double()> clock) {
    m_liveClock = std::move(clock);
    m_liveDrawTime = -1.0;
    m_liveScale = m_liveLastScale = 1.0f;
  }

  // ---- Accessors ----
  int GetFixedLevel() const { return m_fixedLevel; }
  bool GetIsLevelFixed() const { return m_resolutionMode != 0; }
  int GetMaxFixedLevel() const { return m_maxFixedLevel; }
  int GetResolutionMode() const { return m_resolutionMode; }
  void SetResolutionMode(int mode) { m_resolutionMode = mode; }
  int64_t GetMaxCachedBlockCount() const;
  // Never below 0: reads dropped by the predicate lower the count, also for
  // requests of an earlier Update.
  int GetCountOfMissingBlock() const { return std::max(m_stream->missing.load(), 0); }
  void SetCountOfMissingBlock(int count) { m_stream->missing = count; }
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
  // The root still holds the 4 x 4 x 4 stand-in of a project whose bricks
  // are of another size: its first brick has not arrived yet.
  bool IsRootBrickPending() const {
    return !m_nodes.empty() && m_nodes.front().texture.GetSize() == glm::ivec3(4) &&
           m_blockSize != glm::ivec3(0) && m_blockSize != glm::ivec3(4);
  }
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
  int GetCutPlaneCount();
  size_t GetCutPlaneSlots();
  const std::vector<uint64_t>& GetLastUse() const { return m_lastUse; }
  const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
  void SetColorMatrix(const glm::mat4& m) { m_colorMatrix = m; }

  // ---- Level of detail and streaming ----
  // One frame of selection, requests, uploads and eviction.
  void Update();
  // The view the next Update selects and asks bricks for, as a Draw from
  // `camera` leaves it, without drawing: a picture drawn once, after its
  // bricks are in, instead of frames drawn while they arrive.
  void SetStreamingView(const SB::Camera& camera);
  void UpdateMaxFixedLevelByRoi(const glm::vec3& roiMin, const glm::vec3& roiMax);
  // Child `child` (0 ... K - 1) of the box; bits 0, 1, 2 take the upper half
  // in x, y, z (z is never split for K = 4).
  static void GetChildBox(int treeK, const float box[6], int child, float out[6]);
  void GetChildBox(const float box[6], int child, float out[6]) const {
    GetChildBox(m_treeK, box, child, out);
  }
  // Signed distance from the point to the box: negative inside.
  static float BoxDistance(const glm::vec3& p, const float box[6]);
  // The placement's scale times the distance from the eye to the box.
  float GetWorldDistance(const float box[6]) const;
  bool NeedsRefinement(const float box[6], int node) const;
  static bool NeedsRefinement(const SelectionState& state, const float box[6], int node);
  // The same answer for a node of a known level; `inside` holds the planes
  // of the frustum the node's parent lies wholly inside and receives those
  // the node lies wholly inside (meaningful when the answer is true).
  // `boxLevel` is the level whose size the box has (-1 when unknown).
  static bool NeedsRefinementAt(const SelectionState& state, const float box[6], int level,
                                int boxLevel, uint8_t& inside);
  // Fills the derived part of the state from the rest and the volume's box.
  static void PrepareSelectionState(SelectionState& state, const float rootBox[6]);
  // Whether a brick already has more voxels per radian than the screen
  // shows (median over the axes of brick voxels / atan(extent / distance)),
  // `distance` being BoxDistance from the eye.
  static bool HasEnoughDetail(const SelectionState& state, const float box[6], float distance);
  static bool IsCulledByCutPlanes(const SelectionState& state, const float box[6]);
  bool IntersectsRoi(const float box[6]) const;
  // Copies of the draw list of the last Draw and of the requests of the last
  // Update (in the order they were served).
  std::vector<DrawItem> GetDrawList();
  const std::vector<BrickRequest>& GetRequests() const { return m_requests; }
  bool IsSelected(int node) const { return m_selected[static_cast<size_t>(node)]; }
  bool IsAbsent(int node) const { return m_absent[static_cast<size_t>(node)]; }
  bool IsLoadedForFrame(int node) const;
  int64_t GetUploadedThisUpdate() const { return m_uploadedThisUpdate.load(); }
  // Reads the predicate let through and dropped, since Init.
  int64_t GetPredicateAsked() const { return m_stream->predicateAsked.load(); }
  int64_t GetPredicateDropped() const { return m_stream->predicateDropped.load(); }
  const glm::vec3& GetEyeObject() const { return m_eyeObject; }
  // Uploads per Update are capped at this many bytes of brick data.
  static constexpr int64_t kUploadCapBytes = 0x8000000;

  // ---- Drawing ----
  void Draw(unsigned depthTexture, bool multisampled, SB::Camera* camera);
  // High-resolution drawing gives up on a brick after this many seconds
  // (setting "highResolutionTimeout"); the error names frame and node.
  bool GetHighResolutionTimedOut() const { return m_highResTimedOut; }
  const std::string& GetLastDrawError() const { return m_lastDrawError; }
  const std::set<int32_t>& GetDrawnNodes() const { return m_drawnNodes; }
  // Called between the passes of high-resolution drawing, so that a window
  // stays responsive; nothing by default.
  void SetEventPoll(std::function<void()> poll) { m_eventPoll = std::move(poll); }

  // ---- Cut planes, slices, orthogonal patches ----
  int SetCutPlaneObject(const glm::vec4& plane, uint8_t channels, bool notify = true);
  void ResetCutplane(bool notify = true);
  void RemoveCutplane(int index);
  int NextCutplane();
  int PreviousCutplane();
  void SelectCutplaneIndex(int slot);
  int GetCutplaneIndex();
  std::vector<glm::vec4> GetCutPlaneList();
  std::vector<uint8_t> GetCutPlaneChannelsList();
  SB::FBO* RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool brightness);
  void EnableOrthogonalPatches(bool on) {
    m_orthogonalPatchesEnabled = on;
    m_patchSize = 0.0f;
  }
  void SetOrthogonalPatches(const glm::vec3& point, const glm::mat4& transform, float size) {
    m_patchPoint = point;
    m_patchTransform = transform;
    m_patchSize = size;
  }
  bool GetIsOrthogonalPatchesEnabled() const { return m_orthogonalPatchesEnabled; }
  // Renders the three patches into the patch frame buffers and hands them to
  // `sliceRenderer` (the project's data-slice renderer; may be null).
  void RenderOrthogonalPatches(class DataSliceRenderer* sliceRenderer);
  SB::FBO* GetPatchFrameBuffer(int i) { return m_patchFrameBuffers[i].get(); }
  static glm::mat4 PatchOrientation(int i);

  // ---- Statistics ----
  // Requests are flags served by a later Draw, one per Draw, over the bricks
  // of its draw list at their level of detail (OctreeDriverStatistics.cpp).
  // A request stays pending while nothing is drawn.
  //
  // What the statistics hand back to the project that owns the driver (the
  // driver cannot reach the project's own objects). Each may be empty.
  struct StatisticsHooks {
    // The intensity list (histogram mode 3) was published.
    std::function<void()> intensityListReady;
    // A histogram of the current mask id for its scatter data: voxels of
    // the finest level per intensity bin and channel.
    std::function<void(uint16_t maskID, const std::vector<glm::vec4>& histogram)> maskHistogram;
    // The volume per mask id was published.
    std::function<void()> maskedVolumeReady;
    // An automatic window or threshold was written into the current render.
    std::function<void()> autoSettingsApplied;
    // The project's ray caster for the intensity profile; null when none.
    std::function<ProfileRayCaster*()> rayCaster;
    // The project's median filter size (the profile widens its grid by it).
    std::function<int()> medianFilterSize;
  };
  void SetStatisticsHooks(StatisticsHooks hooks) { m_statisticsHooks = std::move(hooks); }
  // Ignored while a histogram is pending. Modes: 0 plain, 1 automatic
  // window, 2 automatic threshold, 3 list of 16-bit intensities.
  void SetCreateHistogram(bool create, int mode = 0, bool updateMasks = false);
  bool GetCreateHistogram() const { return m_createHistogram; }
  int GetHistogramMode() const { return m_histogramMode; }
  std::vector<glm::vec4> GetHistogram() const { return m_histogram; }
  void ResetHistogram();
  bool GetIsHistogramReady() const { return m_isHistogramReady; }
  void SetIsHistogramReady(bool ready) { m_isHistogramReady = ready; }
  float GetPorosity() const { return m_porosity; }
  glm::vec4 GetAverageIntensities() const { return m_averageIntensities; }
  // Fractions clipped at the low and high end by the automatic window; a
  // pair summing to 1 or more becomes its smaller value twice.
  void SetAutoWindowSaturatedPercentage(const glm::vec2& fractions);
  glm::vec2 GetAutoWindowSaturatedPercentage() const { return m_autoWindowSaturation; }
  std::vector<uint16_t> GetIntensityList() const { return m_intensityList; }
  bool GetIsIntensityListReady() const { return m_isIntensityListReady; }
  void SetIsIntensityListReady(bool ready) { m_isIntensityListReady = ready; }
  void SetCountVolume(bool on) { m_countVolume = on; }
  bool GetCountVolume() const { return m_countVolume; }
  // Volume (volume-space units) per mask id; id 0 is the unmasked volume.
  float GetMaskedVolumeByID(uint16_t id) const { return m_maskedVolume ? m_maskedVolume[id] : 0.0f; }
  // Every id from 1 up whose volume is above 0, ascending.
  std::vector<uint16_t> GetMaskedTags() const;
  void ResetMaskedVolume();
  void SetCalculateColoc(bool on) { m_calculateColoc = on; }
  bool GetCalculateColoc() const { return m_calculateColoc; }
  glm::vec2 GetColocCoeff() const { return m_colocCoeff; }
  bool GetIsColocReady() const { return m_isColocReady; }
  void SetIsColocReady(bool ready) { m_isColocReady = ready; }
  void SetGetIntenVsDis(bool on) { m_getIntenVsDis = on; }
  bool GetGetIntenVsDis() const { return m_getIntenVsDis; }
  int GetIntenVsDisCount() const { return m_intenVsDisCount; }
  void SetCullMask(bool on) { m_cullMask = on; }
  bool GetCullMask() const { return m_cullMask; }
  // The voxel value of a channel at a position in finest-level voxels
  // measured from the volume's centre; 0 outside the volume. Waits for the
  // block up to the setting "highResolutionTimeout" (then 0, with an error
  // naming frame and node). Float samples are rounded to the nearest
  // integer (negative ones give 0).
  uint32_t GetValueAtPosition(int frame, int channel, const glm::vec3& position);
  // GetValueAtPosition in its three steps, for callers that sample many
  // positions of one block (the combined volume reader): the leaf holding the
  // position and the voxel inside its block (false outside the volume); the
  // leaf's block of a frame through the project's block cache, waiting as
  // GetValueAtPosition does (an invalid raster when it cannot be had); one
  // sample of that block (0 for a voxel outside it). Any thread.
  bool LocateLeaf(const glm::vec3& position, int& node, glm::ivec3& voxel) const;
  Raster FetchLeaf(int frame, int node) const;
  uint32_t SampleOf(const Raster& block, const glm::ivec3& voxel, int channel) const;
  // The nodes the last statistics pass left out because they are not
  // stored or could not be read (reported in the log, never counted).
  const std::vector<int>& GetStatisticsLeftOut() const { return m_statisticsLeftOut; }
  // The last request refused (a storage buffer above the limit), else "".
  const std::string& GetLastStatisticsError() const { return m_lastStatisticsError; }
  // Storage buffers of one statistics dispatch group stay below this many
  // bytes: GL's largest storage block, lowered by the setting
  // "statisticsBufferLimitMB" when that is above 0.
  uint64_t GetStatisticsBufferLimit() const;

  // ---- Mask octree file ----
  bool InitMaskOctreeFile();
  void ReadMaskOctreeFile();
  // Reserves the node's record at the end of the records and hands it to
  // the region manager of the driver's project, which writes it.
  void AppendMaskBlock(int frame, int node);
  // AppendMaskBlock for each node in turn (those with a record are passed
  // over), their records written together by one task of the manager, with
  // the index once after the last.
  void AppendMaskBlocks(int frame, const std::vector<int>& nodes);
  // The region manager of the project this driver belongs to (the one that
  // writes its records); held weakly, set by the project.
  void SetRegionManager(std::weak_ptr<ROIManager> manager) { m_regionManager = std::move(manager); }
  // Writes the index table at the end of the records (force), or checks
  // that the file ends with one and appends it where not; true when the
  // file ends with the table afterwards.
  bool AppendMaskOctreeIndex(bool force);
  VolumeTexture GetMaskBlockFromFile(int node);
  int64_t GetOctreeBlockEntryOffset(int frame, int node);
  int64_t GetOctreeBlockOffsetByPath(int node);
  void MarkMaskBlockAsUpToDate(int node);
  const boost::filesystem::path& GetMaskOctreePath() const { return m_maskOctreePath; }
  VolumeTexture GetMaskOctreeVoxelGrid(int node) const;
  // The blocks whose mask texture changed and must be written (engine
  // thread). GetNextMaskBlockToSave takes the next one out, skipping blocks
  // outdated in the current frame, and sets the saving flag; -1 when none.
  void AddMaskBlockToSave(int node);
  int GetNextMaskBlockToSave();
  bool HasMaskBlocksToSave() const { return !m_maskBlocksToSave.empty(); }
  bool GetIsSavingMaskBlock();
  void SetIsSavingMaskBlock(bool on);
  uint16_t GetMaskIDCount();
  // The next id after `current` that no voxel of this volume carries, 0
  // when every id is used. In a live session the other participants' masks
  // are not all here: the answer then only skips the ids found here, and
  // `checked` (when given) tells whether the answer was read from the masks
  // of the whole session (false in a session or without mask data).
  uint16_t GetNextUnusedMaskID(uint16_t current, bool* checked = nullptr);
  // Whether a voxel of the volume carries the id: the root block (which
  // down-sampling gives every id) on the GPU, else as the mask file's index
  // locates it; false without either.
  bool GetIsMaskIDUsed(uint16_t id);
  void LoadMaskBlocks(const std::vector<int>& nodes);
  // Reads again, from the file, the mask textures of the given nodes of
  // `frame` that are on the GPU (after the file was written behind the
  // driver's back, as by an import); nodes not on the GPU load when drawn.
  void RefreshMaskBlocks(int frame, const std::vector<int>& nodes);
  // Drops the mask textures (from node 1 on with keepRoot) and, unless
  // keepProjectCache, the project's cached copies of the mask blocks.
  void ClearMaskNodes(bool keepRoot = false, bool keepProjectCache = false);
  const glm::ivec3& GetMaskBlockSize() const { return m_maskBlockSize; }
  // A copy of the mask index (taken under the mask-file mutex).
  Index GetMaskIndexCopy();
  void SetMaskIndexEntry(int frame, int node, uint64_t value);
  int GetMaskTextureCount() const { return m_maskTextureCount; }
  const MaskFile::Headers& GetMaskHeaders() const { return m_maskHeaders; }

  // ---- Mask editing (OctreeDriverMaskEdit.cpp) ----
  // Painting runs over three frames: a stroke asked of the renderer in one
  // frame is armed by that frame's OnDrawFinish, painted into every drawn
  // brick's mask block by the next Draw, and queued (save, down-sampling,
  // subtree flagged outdated) by that frame's OnDrawFinish. A stroke asked
  // while no brick is drawn stays armed until a brick is drawn.
  void ToggleMaskPreviewMode(bool on);
  bool GetIsMaskPreviewEnabled() const;
  void OnDrawFinish();
  void HandleUpdatedMaskBlocks(bool byBrush);
  // Rebuilds the ancestors of the nodes up to the root, deepest level first.
  void DownSampleMaskBlocks(std::set<int> nodes);
  // Rebuilds each node from its nearest up-to-date ancestor.
  void UpSampleMaskBlocks(const std::vector<int>& targets);
  int SaveUpdatedMaskBlocks(bool async);
  void ClearOutdatedMaskRasters();
  void ResetMaskRasterUpdated(bool value);
  void EditMaskNode(int node, const float nodeBox[6], const float volumeBox[6], const float roiBox[6]);
  // Serves a requested mask dilation (the renderer's state 1) over the
  // bricks of this frame's draw list that hold a mask block: hands them to
  // the renderer, runs one step in the region of interest, and queues the
  // changed blocks as painting does (saved, down-sampled, their subtrees
  // outdated).
  void DilateDrawnMasks();
  void SetMaskPaintUniforms(SB::Shader* program, int node);
  void PrepareMaskTexture(int node);
  // Inspection.
  const std::set<int>& GetMaskBlocksToSave() const { return m_maskBlocksToSave; }
  const std::set<int>& GetMaskBlocksToDownSample() const { return m_maskBlocksToDownSample; }
  size_t GetUpdatedMaskBlockCount() const { return m_updatedMaskBlocks.size(); }
  bool GetMaskRasterUpdated(int node) const {
    return node >= 0 && static_cast<size_t>(node) < m_maskRasterUpdated.size() &&
           m_maskRasterUpdated[static_cast<size_t>(node)];
  }
  // The (source, target, box) of every up-sampling pass since the last call.
  struct UpSamplePass {
    int source;
    int target;
    glm::vec3 min;
    glm::vec3 max;
  };
  std::vector<UpSamplePass> TakeUpSamplePasses() { return std::move(m_upSamplePasses); }
  // The parents rebuilt by down-sampling since the last call, in order.
  std::vector<int> TakeDownSampledParents() { return std::move(m_downSampledParents); }

 private:
  // Marks the mask lists of the project's region menus for rebuilding.
  void MarkRegionMenusDirty();
  MaskFile::Geometry MaskGeometry() const;
  // The ids of the root mask block (GPU, else file); false without one.
  bool ReadRootMaskIds(std::vector<bool>& seen);
  int64_t Slot(int frame, int node) const;
  bool ReadMaskBlock(std::FILE* file, int node);
  // Entry of the node in the current frame (0 without a slot); takes the
  // mask-file mutex.
  uint64_t MaskEntry(int node);
  void SetOutdatedBit(int node, bool outdated);
  // Gives a node without a mask texture one: its stored block, or zeros.
  bool EnsureMaskTexture(int node);
  void MakeZeroMaskTexture(int node);
  // The region manager that writes this driver's mask file (null without).
  std::shared_ptr<ROIManager> FindRegionManager();
  // Gives the node of a frame its record's place at the end of the records
  // and moves that end on: the place, or 0 when the node has a record
  // already or the file cannot take one.
  uint64_t ReserveMaskRecord(int frame, int node);
  Raster ReadMaskRecord(std::FILE* file, int frame, int node, bool header, const char* headerText,
                        const char* bodyText);

  // Streaming internals.
  std::shared_ptr<const SelectionState> BuildSelectionState();
  void PublishSelectionState();
  void PublishDrawFront();
  void SelectNodes(int node, const float box[6], int depthBudget, int level, uint8_t inside);
  void SelectFixedLevelNodes(int node, const float box[6]);
  void RequestChildren(int node, const float box[6]);
  void LoadBrick(const BrickRequest& request);
  void PruneReadTickets();
  // `together`: the texture may be made by FlushUploads, with the others
  // taken in this pass, rather than now.
  void TakeBrick(int node, const Raster& raster, bool together = false);
  // Makes the textures of the bricks TakeBrick set aside.
  void FlushUploads();
  void Evict();
  std::function<bool()> MakePredicate(const BrickRequest& request,
                                      std::shared_ptr<ReadTicket> ticket);
  static bool IsBrickStillWanted(const std::weak_ptr<StreamShared>& shared,
                                 const BrickRequest& request, const ReadTicket& ticket);
  // The count of the running Update (written by Update on this thread only).
  uint64_t CurrentCount() const { return m_stream->count; }
  void DrawSubBoundingBoxes();
  // Outlines a brick's box with the project's scene geometry (a debugging
  // aid of "showSubBoundBoxs").
  void OutlineBrick(const float box[6], const glm::ivec4& colour);
  bool CameraIsUsable(const SB::Camera& camera, const char* where);
  // Drawing internals.
  void DrawAdaptive(SB::Camera* camera);
  void DrawFixedLevel(SB::Camera* camera);
  void DrawHighResolution(SB::Camera* camera);
  void DrawRoiPaint(SB::Camera* camera);
  void BuildDrawList(int node, const float box[6]);
  void BuildFixedLevelDrawList(int node, const float box[6], std::set<uint64_t>& ids);
  void DrawBrick(SB::Camera* camera, int node, const DrawItem& item, SB::Shader* shader = nullptr);
  // The full mask, uploaded first if it is not yet (engine thread, GL current).
  const VolumeTexture& FullMaskTexture();
  void BindAncestorMaskTexture(int node);
  // Statistics internals.
  void RunStatistics();
  void CreateHistogramBuffer(size_t bricks);
  bool SetUpIntensityProfile();
  void CreateIntensityProfileBuffer();
  void FinishHistogram();
  void FinishMaskedVolume();
  void FinishIntensityProfile();
  void NoteLeftOut(int node);
  void SetDrawCamera(const SB::Camera& camera);
  glm::vec3 DrawHeadPosition() const;

  std::shared_ptr<StreamShared> m_stream = std::make_shared<StreamShared>();
  std::shared_ptr<const SelectionState> m_state = std::make_shared<SelectionState>();
  glm::vec3 m_eyeWorld{0.0f};
  glm::vec3 m_eyeObject{0.0f};
  glm::vec3 m_viewDirObject{0.0f, 0.0f, -1.0f};
  glm::vec3 m_drawEyeObject{0.0f};
  glm::vec3 m_viewDirWorld{0.0f, 0.0f, -1.0f};
  SB::Camera m_camera;
  ViewFrustum m_frustum;
  float m_box[6] = {0, 0, 0, 1, 1, 1};
  bool m_highResTimedOut = false;
  std::string m_lastDrawError;
  std::function<void()> m_eventPoll;
  bool m_loggedBadCamera = false;

  ProjectIO::Project m_project;
  bool m_isAttachedProject = false;
  bool m_showSubBoxes = false;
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
  std::set<int> m_maskBlocksToSave;
  std::set<int> m_maskBlocksToDownSample;
  struct UpdatedMaskBlock {
    std::array<float, 6> box;
    int node;
    bool operator<(const UpdatedMaskBlock& o) const {
      return node != o.node ? node < o.node : box < o.box;
    }
  };
  std::set<UpdatedMaskBlock> m_updatedMaskBlocks;
  // Whether a brick was drawn with mask editing since the stroke was armed.
  bool m_maskEditDrawn = false;
  std::vector<UpSamplePass> m_upSamplePasses;
  std::vector<int> m_downSampledParents;
  std::weak_ptr<ROIManager> m_regionManager;
  std::mutex m_maskFileMutex;
  Index m_maskIndex;
  int64_t m_recordHeaderSize = 20;

  std::vector<DrawItem> m_drawList;
  std::vector<NodeRecord> m_nodes;
  std::vector<bool> m_absent;
  std::vector<bool> m_selected;
  std::vector<bool> m_inRoi;
  // No bit of m_inRoi is clear (so a traversal without an ROI, which would
  // set them, need not).
  bool m_inRoiAllSet = true;
  glm::vec3 m_roiMin{0.0f};
  glm::vec3 m_roiMax{0.0f};
  bool m_roiActive = false;
  std::mutex m_cutPlaneMutex;
  // Ten slots from construction on: a project may set a plane before the
  // driver was initialised.
  std::vector<glm::vec4> m_cutPlanes = std::vector<glm::vec4>(10, glm::vec4(0.0f));
  std::vector<uint8_t> m_cutPlaneChannels = std::vector<uint8_t>(10, 0);
  int m_cutPlaneCount = 0;
  int m_cutPlaneIndex = 0;
  int m_nodeCount = 0;
  int m_frame = 0;
  int64_t m_brickBytes = 0;
  int64_t m_maskBrickBytes = 0;
  uint64_t m_gpuBudget = 0;
  std::atomic<int64_t> m_loadedCount{0};
  int m_freeVideoMemoryKB = 0;
  std::atomic<int64_t> m_uploadedThisUpdate{0};
  // Bricks taken in this Update's requests whose textures FlushUploads makes
  // together, before the draw list is published.
  std::vector<std::pair<VolumeTexture*, Raster>> m_pendingUploads;
  std::vector<uint64_t> m_lastUse;
  std::vector<BrickRequest> m_requests;
  // Reads queued by earlier Updates whose predicate has not run yet, by node.
  std::unordered_map<int32_t, std::shared_ptr<ReadTicket>> m_readTickets;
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
  // Uploaded by its first draw (FullMaskTexture), at the size of the
  // set-up that counted it.
  VolumeTexture m_fullMaskTexture;
  glm::ivec3 m_fullMaskSize{0};
  bool m_forceHighRes = false;
  // The live view (see SetLiveView): the placements of its last two draws
  // (newest first) and the time of the last, the scale a moving frame takes
  // and the scale last drawn.
  bool m_liveView = false;
  int m_livePlacementCount = 0;
  glm::mat4 m_livePlacements[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  double m_liveDrawTime = -1.0;
  float m_liveScale = 1.0f;
  float m_liveLastScale = 1.0f;
  float m_liveDrawnScale = 1.0f;
  std::function<double()> m_liveClock;
  // The target size of this Draw's volume pass: zero for the whole view.
  glm::ivec2 LiveTargetSize(SB::Camera& camera, const glm::mat4& model);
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
  bool m_createHistogram = false;
  bool m_calculateColoc = false;
  uint16_t m_maskID = 1;
  glm::vec2 m_autoWindowSaturation{0.0f};
  // Statistics state (engine thread only).
  int m_histogramMode = 0;
  bool m_histogramUpdateMasks = false;
  std::vector<glm::vec4> m_histogram = std::vector<glm::vec4>(256, glm::vec4(0.0f));
  bool m_isHistogramReady = false;
  float m_porosity = 0.0f;
  glm::vec4 m_averageIntensities{0.0f};
  std::vector<uint16_t> m_intensityList;
  bool m_isIntensityListReady = false;
  bool m_isColocReady = false;
  glm::vec2 m_colocCoeff{0.0f};
  bool m_getIntenVsDis = false;
  int m_intenVsDisCount = 0;
  bool m_cullMask = false;
  std::vector<uint32_t> m_statisticsBuffer;
  std::vector<uint32_t> m_colocBuffer;
  std::unique_ptr<uint32_t[]> m_countBuffer;
  std::unique_ptr<float[]> m_brickWeights;
  // Weighted sums of the histogram pass, gathered group by group (bins of
  // B x C, then the per-channel totals and the extra count).
  std::vector<double> m_histogramSums;
  double m_channelTotals[4] = {0, 0, 0, 0};
  double m_extraSum = 0.0;
  std::vector<int> m_statisticsLeftOut;
  std::vector<int> m_drawLeftOut;
  std::string m_lastStatisticsError;
  StatisticsHooks m_statisticsHooks;
  uint32_t m_profileBuffer = 0;
  bool m_orthogonalPatchesEnabled = false;
  float m_patchSize = 0.0f;
  glm::mat4 m_patchTransform{1.0f};
  glm::vec3 m_patchPoint{0.0f};
  std::unique_ptr<SB::FBO> m_patchFrameBuffers[3];
  glm::mat4 m_colorMatrix{1.0f};
};
