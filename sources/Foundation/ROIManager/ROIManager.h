#pragma once
// The regions of interest of one project: the current box, the saved
// regions with their store records, the mask ids with their names and
// colours, and the mask blocks written into the project's mask octree file
// (.vlk, docs/formats/vlk.md) on the manager's own task pool.
//
// Spaces: boxes are held in project space (voxel coordinates about the
// volume's centre times the voxel size); the store keeps saved regions in
// centred voxel units. Record layouts: docs/formats/regions.md.
//
// Threads: the engine thread, except the mask work (block appends, block
// saves, imports), which runs on the manager's pool; its completions run in
// Update. Every write to the mask file happens under `m_maskMutex`;
// `m_appendMutex` guards the append queue, the pending-save count and the
// refused-block set; `m_taskMutex` guards `m_runningTasks`. The manager
// never holds two of them at once; it holds `m_maskMutex` while the octree
// driver writes the index at the end of the file (the driver takes its own
// mutex inside), so a record and the index never land on each other.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "TaskManager/LazyTaskManager.h"

class Core;
class BaseProject;
class VoxelProject;
class OctreeDriver;
class GeometryRenderer;
class TaskManager;
class Raster;
class DataProvider;
class DenseVoxelRenderer;
namespace SB {
class CollisionMesh;
}

class ROIManager {
 public:
  // A box: minimum corner first.
  using aabbf = std::pair<glm::vec3, glm::vec3>;

  // One saved region; 28 bytes in the store (int32 id, six floats).
  struct RoiMeta {
    int32_t id = 0;
    aabbf bb{glm::vec3(0.0f), glm::vec3(0.0f)};
  };

  // A block record waiting to be written: node number and file offset.
  struct PendingAppend {
    int32_t block = 0;
    uint64_t offset = 0;
  };

  // `core` may be null (a manager driven from outside, which always writes
  // to the store and reaches no project unless one is bound). The manager's
  // own worker pool starts with its first task (see GetTaskManager).
  ROIManager(Core* core, bool isAttachedProject);
  // Writes the index and the changed blocks of the main project's mask
  // file, then waits for every mask task.
  ~ROIManager();
  ROIManager(const ROIManager&) = delete;
  ROIManager& operator=(const ROIManager&) = delete;

  // The project whose volume, octree and mask file the manager serves. A
  // project binds itself when it makes its manager, so the manager finds it
  // also while the core is handing projects over or tearing them down; null
  // unbinds (the manager then follows the core's current choice).
  void BindProject(BaseProject* project) { m_boundProject = project; }

  // The first half of destruction, for the host: the mask file's index and
  // changed blocks are written and the mask tasks end; the pool stops.
  void OnDestroy();

  // Takes the project's store and loads the saved regions, the mask names
  // and the mask colours. Once, on a new manager. A record that cannot be
  // decoded is logged with its key and skipped.
  void InjectDB(ProjectIO::DBAccessor db);

  // Per frame, for the project that owns the manager: runs the completions
  // of finished mask tasks, draws the box with its handles into `renderer`
  // (project space), publishes a changed box or takes the shared box, mask
  // strokes and mask colours, and hands the box to the octree and the
  // volume render state. Either argument may be null.
  void Update(GeometryRenderer* renderer, BaseProject* project);

  // Adds a key frame of the shared state when key frames are recorded.
  void UpdateKeyFrame();

  // ---- Saved regions ----
  void SaveRoiMeta(bool overlap = false);
  void EraseROI(int id, bool keepRecord);
  void CreateProofreadingROIs(glm::ivec3 divisions);
  std::vector<RoiMeta> GetRoiList() const { return m_roiList; }
  int GetROICount() const { return m_roiCount; }
  std::vector<glm::vec3> GetRoiCorners() const { return m_roiCorners; }
  std::vector<std::pair<glm::vec3, glm::vec3>> GetRoiEdges() const { return m_roiEdges; }
  glm::vec3 GetMin() const { return m_min; }
  glm::vec3 GetMax() const { return m_max; }
  glm::vec3 GetROIDimensions() const { return m_roiDimensions; }
  // The ids the next normal and overlap regions get.
  int GetNextRoiID() const { return m_nextRoiID; }
  int GetNextOverlapRoiID() const { return m_nextOverlapRoiID; }

  // ---- Sizes ----
  uint64_t GetROIDataSize(int id, int channelCount) const;
  static std::string ConvertROIDataSizeToString(uint64_t bytes);
  aabbf GetNormalizedRoiForMarchingCubes() const;
  bool IsRoiValid() const;

  // ---- Mask ids, names and colours ----
  uint16_t GetNextUnusedMaskID(uint16_t currentID);
  // A voxel of the manager's volume carries the id (read from its masks,
  // never guessed from a count).
  bool GetIsMaskIDUsed(uint16_t id) const;
  std::string GetMaskNameByID(uint16_t id) const;
  std::map<uint16_t, std::string> GetMaskIdNameMap(std::vector<uint16_t> ids) const;
  void UpdateExistingMaskName(uint16_t id, std::string name);
  uint32_t GetMaskColorByID(uint16_t id) const;
  void SetMaskColorByID(uint32_t color, uint16_t id);
  std::string GetMaskColorHexStringByID(uint16_t id) const;
  // The number of entries of the colour table (65,535 once loaded).
  size_t GetMaskColorCount() const { return m_maskColors.size(); }
  uint16_t GetMaskID() const { return m_maskID; }
  void SetMaskID(uint16_t id) { m_maskID = id; }

  // ---- Tasks and flags ----
  bool GetHasRunningTasks() const;
  bool GetIsAppendingMaskBlocks() const;
  void ClearUndoIdPairs() { m_undoIdPairs.clear(); }
  // The segmentation tools' undo stack of (mask id, previous id) pairs. A
  // pair whose first id is 0, whose ids are equal, or which repeats the
  // last pair is not pushed. Popping an empty stack gives (0, 0).
  void PushUndoIdPair(const glm::uvec2& pair);
  glm::uvec2 PopUndoIdPair();
  size_t GetUndoIdPairCount() const { return m_undoIdPairs.size(); }

  // ---- Mask operations ----
  // Fills the render state's region mask with the inside of a closed mesh:
  // voxel (x, y, z) of the mask raster gets the current mask id when the
  // ray from M (x, y, z, 1) along M's first column crosses the mesh an odd
  // number of times. The work runs on the manager's pool; the completion
  // (in Update) locks the box onto `region`, places the mask in `volume`
  // and saves the region. `model` must stay valid until the completion has
  // run. Refused (logged) for a null model or render state, a mesh without
  // triangles, a render state without a mask raster, or a matrix that is
  // not finite; a request while another mask task runs is dropped silently.
  void MeshToMask(aabbf region, aabbf volume, glm::mat4 voxelToMesh,
                  std::shared_ptr<DenseVoxelRenderer> renderState, const SB::CollisionMesh* model);
  // The target with every voxel cleared whose source value (same position,
  // the target's type, the source's own padded rows) lies outside the
  // active render's "u_threshold" window, e^first .. e^second times 255
  // (8-bit) or 65535 (16-bit); bounds are kept. The target is returned
  // unchanged, with a logged line naming the render and the value, when
  // the setting is missing or not two numbers, when the source differs in
  // type or does not cover the target, or for another type than R8 or R16.
  static Raster ThresholdMask(Raster target, Raster source, ProjectIO::DBAccessor db);

  // ---- The current box ----
  // The box from two opposite corners, ordered and clamped into the
  // project's bounding box (in 2D segmentation mode: the current slice).
  void SetRoiBB(glm::vec3 a, glm::vec3 b, bool show = true);
  // Shows the box in the renderers (octree region, render option "ROI",
  // mask placement) or hides it.
  void SetShowRoi(bool show);
  // Removes the box and the region mask; the next Update publishes it.
  void ResetROI();
  // The saved region `id` becomes the locked box; 0 or an id not in the
  // list deselects (and resets the box).
  void SelectRoiByID(int id);
  // Shows a saved region locked, resizable for the mask octree; an id not
  // in the list does nothing. Nothing is published.
  void PreviewRoiByID(int id);
  // Moves the hand's highlighted corner to `position` (project space),
  // which receives the clamped target. A corner dragged through the
  // opposite face becomes the corner on the other side.
  void DragCorner(glm::vec3& position, bool hand);
  // Moves the box so that the hand's highlighted edge's midpoint goes to
  // `position` (project space, which receives the clamped target); the box
  // stays inside the volume. In 2D segmentation mode the move across the
  // imaging plane is whole voxels.
  void DragEdge(glm::vec3& position, bool hand);

  // ---- 2D segmentation ----
  // Slices across the axis the setting "imagingPlaneFor2DSegmentation"
  // names (0 x, 1 y, 2 z); 0 for another setting.
  unsigned int Get2DSegmentationSliceCount() const;
  // 1-based: 0 gives 1, a slice beyond the count gives the count.
  void Set2DSegmentationSlice(int slice);
  // Makes the box the current slice, one voxel thick across the plane.
  void Perform2DSegmentationSlice();
  void SetNeedRunCountShader() { m_needRunCountShader = true; }
  bool ResetNeedRunCountShader() {
    const bool was = m_needRunCountShader;
    m_needRunCountShader = false;
    return was;
  }

  // ---- Mask blocks and the mask file ----
  // Writes the record of `block` of `frame` at `offset` (marker, size,
  // frame, block, 2, `dataSize` zero bytes, end marker) on the pool, then
  // the index at the end of the file. The octree driver has reserved the
  // place. A failed write is reported naming the block and the file, and a
  // later save of that block is refused.
  void AppendMaskBlock(int frame, int block, uint64_t offset, uint64_t dataSize);
  // The records of several blocks of `frame`, each as AppendMaskBlock writes
  // it and in the order given, by one task through one descriptor, with the
  // index written once after the last (an import reserves hundreds).
  void AppendMaskBlocks(int frame, const std::vector<PendingAppend>& records, uint64_t dataSize);
  // Reads the block's mask texture back from the GPU and saves it.
  void SaveMaskBlock(int block, bool async);
  // Writes the raster's voxels into the block's record (current frame) once
  // every queued append has been written. A failed write is reported as an
  // error naming the block and the file and the block is queued again for
  // saving.
  void SaveMaskBlock(const Raster& raster, int block, bool async);
  // Finest blocks of the region and their ancestors, over the frames, that
  // have no record yet.
  unsigned GetMissingBlockCount(glm::ivec3 offset, glm::ivec3 size, std::vector<int> frames);
  // Imports a 16-bit id volume (frame 0) into the region of the mask file
  // and rebuilds every coarser block above it, on the pool. The source's
  // size is the region's size. A region reaching outside the volume is
  // clamped (logged); a source of another size, a region that covers
  // nothing, and a source that is not 16-bit, are refused before anything is
  // reserved or written.
  void ImportMaskVolume(DataProvider& source, glm::ivec3 offset, glm::ivec3 size);

  // ---- Plain accessors ----
  bool GetShowRoi() const { return m_showRoi; }
  void SetPerformRoi(bool perform) { m_performRoi = perform; }
  bool GetPerformRoi() const { return m_performRoi; }
  bool GetIsRoiDrawn() const { return m_isRoiDrawn; }
  void SetIsRoiDrawn(bool drawn) {
    m_isRoiDrawn = drawn;
    m_is2DSegmentationMode = false;
  }
  bool GetLocked() const { return m_locked; }
  void SetLocked(bool locked) { m_locked = locked; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
  int GetMaskEditMode() const { return m_maskEditMode; }
  void SetMaskEditMode(int mode) {
    m_maskEditMode = mode;
    m_areMenusDirty = {true, true};
  }
  glm::ivec2 GetColocChannels() const { return m_colocChannels; }
  void SetColocChannels(int index, int channel) {
    if (index == 0 || index == 1) m_colocChannels[index] = channel;
  }
  int GetMaskDilateChannel() const { return m_maskDilateChannel; }
  void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }
  int GetAdaptationChannel() const { return m_adaptationChannel; }
  void SetAdaptationChannel(int channel) { m_adaptationChannel = channel; }
  bool GetEnableResizingForMaskOctree() const { return m_enableResizingForMaskOctree; }
  void SetEnableResizingForMaskOctree(bool on) { m_enableResizingForMaskOctree = on; }
  void SetDrawBoundingBox(bool on) { m_drawBoundingBox = on; }
  bool GetDrawBoundingBox() const { return m_drawBoundingBox; }
  bool GetIs2DSegmentationMode() const { return m_is2DSegmentationMode; }
  void SetIs2DSegmentationMode(bool on) {
    m_is2DSegmentationMode = on;
    if (on) m_enableResizingForMaskOctree = false;
  }
  int Get2DSegmentationSliceNumber() const { return m_2DSegmentationSlice; }
  // One lower-resolution warning flag per edit mode (Paint, Select, Merge,
  // Delete, Dilate); another index is never suppressed.
  static constexpr int kWarningFlagCount = 5;
  bool GetIsWarningSuppressed(int index) const {
    return index >= 0 && index < kWarningFlagCount &&
           m_isWarningSuppressed[static_cast<size_t>(index)];
  }
  void SetIsWarningSuppressed(int index, bool suppressed) {
    if (index >= 0 && index < kWarningFlagCount)
      m_isWarningSuppressed[static_cast<size_t>(index)] = suppressed;
  }
  int GetSelectedRoiID() const { return m_selectedRoiID; }
  void SetSelectedRoiID(int id) { m_selectedRoiID = id; }
  int GetHighlightedCornerIndex(bool hand) const { return m_highlightedCornerIndex[hand ? 0 : 1]; }
  void HighlightCorner(int index, bool hand) { m_highlightedCornerIndex[hand ? 0 : 1] = index; }
  int GetHighlightedEdgeIndex(bool hand) const { return m_highlightedEdgeIndex[hand ? 0 : 1]; }
  void HighlightEdge(int index, bool hand) { m_highlightedEdgeIndex[hand ? 0 : 1] = index; }
  std::pair<int, bool> GetCachedMaskResolutionSettings() const {
    return m_cachedMaskResolutionSettings;
  }
  void CacheMaskResolutionSettings(std::pair<int, bool> settings) {
    m_cachedMaskResolutionSettings = settings;
  }

  // The current box as it stands, ordered, with its dimensions; no
  // clamping and nothing shown (the mask-preview mode sets the whole volume
  // through it).
  void SetMinMax(const glm::vec3& min, const glm::vec3& max);

 private:
  friend struct ROIManagerTestPeer;
  struct ImportPlan;

  // The project the manager serves (see BindProject); may be null.
  VoxelProject* GetManagerProject() const;
  OctreeDriver* GetManagerOctree() const;
  // The unscoped "voxelSize" of the store; (1, 1, 1) when absent or unreadable.
  glm::vec3 ReadVoxelSize() const;
  bool IsDemoMode() const;
  void SortList();
  void StoreRegion(const RoiMeta& region, const glm::vec3& voxelSize);
  void StoreCorners(int id);
  void LoadNamesAndColours();
  // Blocks until no block record is waiting to be written.
  void WaitForAppends() const;
  // Steps 1 to 3 of destruction.
  void Shutdown();
  void RunImport(const std::shared_ptr<ImportPlan>& plan);
  // One finest block's (plan.blocks[block]) part of a run of source slices (the first is slice
  // j0; an invalid raster was not read) written into its record at `entry`
  // of the mask file open as `fd`; `rows` is the caller's buffer. Returns
  // how many writes failed.
  int CopyRunIntoBlock(const ImportPlan& plan, size_t block, uint64_t entry,
                       const std::vector<Raster>& run, int j0, int fd, std::vector<uint8_t>& rows);
  // Whether the run (its first slice j0) holds every voxel of the block's
  // record: the block is covered whole and the run is its whole depth, read.
  static bool IsWholeBlockOfRun(const ImportPlan& plan, size_t block,
                                const std::vector<Raster>& run, int j0);
  // The record data of `count` such blocks side by side in x (blocks[i]
  // starts where blocks[i - 1] ends, in the same rows), gathered from the
  // run into rows[i], one source row at a time.
  static void GatherBlocks(const ImportPlan& plan, const size_t* blocks, size_t count,
                           const std::vector<Raster>& run, uint8_t* const* rows);
  // Progress through the room's bar, from the pool.
  void PostProgress(float percent);
  // The manager's pool, started by the first call from whichever thread
  // queues first: most opened projects queue no mask task, and starting the
  // workers with every project cost about 0.7 ms of its opening. After a
  // shutdown the pool has no workers, and what is queued there never runs.
  TaskManager* GetTaskManager() const;

  // The core's current project, or the manager's own without a core.
  VoxelProject* GetCurrentVoxelProject() const;
  // The volume render state of a project; null without one.
  static std::shared_ptr<DenseVoxelRenderer> RenderStateOf(VoxelProject* project);
  // The manager's project's bounding box ((0, 0, 0) twice without one).
  std::pair<glm::vec3, glm::vec3> ProjectBounds() const;
  glm::vec3 CurrentVoxelSize() const;
  glm::vec3 ClampToProjectBounds(glm::vec3 point) const;
  glm::vec3 ClampEdgeDragPosition(glm::vec3 target, bool hand) const;
  void RefreshCountProofreading();
  // The setting "imagingPlaneFor2DSegmentation" when it is 0, 1 or 2; -1 else.
  static int ImagingPlane();
  // The mesh-to-mask voxel loop (a worker).
  void FillMaskFromMesh(Raster& mask, const glm::mat4& voxelToMesh, const SB::CollisionMesh& model,
                        uint16_t id) const;
  // Per-frame steps (ROIManagerUpdate.cpp).
  void DrawBox(GeometryRenderer* renderer);
  void PublishBox(BaseProject* project, VoxelProject* vp);
  void TakeSharedState(VoxelProject* vp);
  void ApplyBoxToProject(VoxelProject* vp);

  Core* m_core;
  ProjectIO::DBAccessor m_db;
  glm::vec3 m_max{0.0f};
  glm::vec3 m_min{0.0f};
  glm::vec3 m_roiDimensions{0.0f};
  std::vector<glm::vec3> m_roiCorners;
  std::vector<std::pair<glm::vec3, glm::vec3>> m_roiEdges;
  uint16_t m_maskID = 1;
  int32_t m_highlightedCornerIndex[2] = {-1, -1};
  int32_t m_highlightedEdgeIndex[2] = {-1, -1};
  mutable LazyTaskManager m_pool;
  // Read by the mesh-to-mask loop on a worker.
  std::atomic<bool> m_isShuttingDown{false};
  glm::ivec2 m_colocChannels{0, 0};
  bool m_isAttachedProject;
  bool m_showRoi = false;
  bool m_performRoi = false;
  bool m_isRoiDrawn = false;
  bool m_locked = false;
  bool m_needRunCountShader = false;
  std::pair<bool, bool> m_areMenusDirty{true, true};
  std::deque<glm::uvec2> m_undoIdPairs;
  int32_t m_maskEditMode = 0;
  mutable std::mutex m_taskMutex;
  mutable std::mutex m_appendMutex;
  std::mutex m_maskMutex;
  int32_t m_runningTasks = 0;  // m_taskMutex
  int32_t m_roiCount = 0;
  int32_t m_nextRoiID = 0;
  int32_t m_nextOverlapRoiID = -1;
  int32_t m_selectedRoiID = 0;
  std::vector<RoiMeta> m_roiList;
  int32_t m_maskDilateChannel = 0;
  bool m_enableResizingForMaskOctree = false;
  bool m_drawBoundingBox = true;
  bool m_is2DSegmentationMode = false;
  std::array<bool, kWarningFlagCount> m_isWarningSuppressed{false, false, false, false, false};
  int32_t m_2DSegmentationSlice = 1;
  int32_t m_adaptationChannel = 0;
  uint16_t m_pendingMaskSaves = 0;          // m_appendMutex
  std::deque<PendingAppend> m_appendQueue;  // m_appendMutex
  // Signalled whenever the append queue shrinks.
  mutable std::condition_variable m_appendCondition;
  std::pair<int32_t, bool> m_cachedMaskResolutionSettings{0, false};
  std::map<uint16_t, std::string> m_maskNames;
  std::vector<uint32_t> m_maskColors;
  // Records whose write failed, as (frame, block): their place in the file
  // holds no record, so no block data may be written there.  m_appendMutex
  std::set<std::pair<int, int>> m_failedAppends;
  BaseProject* m_boundProject = nullptr;
  // Set while a received shared state is applied: what comes from the
  // session is not sent back to it.
  bool m_applyingSharedState = false;
};
