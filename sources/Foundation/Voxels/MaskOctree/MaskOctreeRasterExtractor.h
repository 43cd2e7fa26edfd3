#pragma once
// Raster access to a project's mask octree (.vlk of its current experiment):
// the 16-bit labels of any box at any level assembled into one raster,
// labels written back over the stored blocks of a box, the current project's
// mask inside its region of interest presented as a volume reader, the TIFF
// stack export of a box (mask and chosen image channels) and the copy of a
// mask file.
//
// Coordinates are full-resolution voxels. Level 0 is the root, the pyramid
// height full resolution; a voxel of level L spans (2^p, 2^p, 2^p) voxels
// with p = height - L (z not halved in trees of fan-out 4).
//
// Threads: the export and the copy run as tasks of the shared pool, one at a
// time per extractor; their progress reaches the room's progress bar through
// main-thread tasks. No other operation of the same extractor may run
// meanwhile. Cancel and stereology flags may be set from any thread. The
// destructor cancels and waits until every queued task has ended, its
// completion's broadcast included: a task never touches a destroyed
// extractor.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Blocks.h"
#include "ProjectFileIO/Project.h"

class Core;
class MaskOctreeReader;
class VoxelProject;

class MaskOctreeRasterExtractor : public IReader {
 public:
  // `core` may be null (host and scripts without an engine).
  explicit MaskOctreeRasterExtractor(const Core* core);
  ~MaskOctreeRasterExtractor() override;
  MaskOctreeRasterExtractor(const MaskOctreeRasterExtractor&) = delete;
  MaskOctreeRasterExtractor& operator=(const MaskOctreeRasterExtractor&) = delete;

  // ---- Region access ----
  // The labels of the box at `level` as an R16 raster of size / voxel span;
  // zero where no block is stored, up-sampled where only a coarser block
  // is. An empty raster for a project without blocks handle.
  Raster GetCustomBlock(ProjectIO::Project project, int frame, int level, const glm::vec3& position,
                        const glm::vec3& size);
  // Writes the raster's labels over the blocks stored at exactly `level`
  // inside the box at `position` (saved synchronously through the project's
  // region manager) and adds their nodes to `changed`. Parts covered only by
  // coarser blocks are left unchanged and reported. False without a project,
  // region manager or mask file.
  bool PutCustomBlock(VoxelProject* project, int frame, int level, const glm::vec3& position,
                      const Raster& raster, std::set<uint64_t>& changed);

  // ---- Reader over the current project's region of interest ----
  // Binds to the core's current project; false when its mask file has no
  // blocks (or there is no core or project).
  bool InitAsReader();
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return true; }
  uint64_t GetBytesPerVoxel() const override { return 2; }

  // ---- Stack export and mask-file copy ----
  // Queues the export of the box (the whole image when size is 0) into
  // folder + "Mask" and folder + "Image". False, with an error line and
  // nothing queued, when a path would exceed kMaxPathBytes or a sub-folder
  // cannot be made.
  bool ExportTiffFile(ProjectIO::Project project, const std::string& folder,
                      std::vector<int> channels, bool exportMask = true,
                      const glm::ivec3& offset = glm::ivec3(0),
                      const glm::ivec3& size = glm::ivec3(0));
  // Queues the copy of a mask file to a new path; nothing when the source
  // is missing or the destination exists.
  void DuplicateVlkFile(const std::string& source, const std::string& destination);
  void SetIsStereology(bool stereology) { m_stereology = stereology; }
  void SetShouldCancel(bool cancel) { m_cancel = cancel; }
  bool GetShouldCancel() const { return m_cancel; }
  // Blocks until every queued or running export and copy has ended. Not on
  // the engine thread while a job waits for it, nor from a job.
  void WaitForJobs();
  // Whether the last export or copy that ran to its end wrote everything.
  bool GetLastJobSucceeded() const { return m_lastJobSucceeded; }

  static constexpr size_t kMaxPathBytes = 2047;

 private:
  struct ExportRequest;
  using Visitor = std::function<bool(const MaskBlock& block, const Raster& piece, int levelDiff,
                                     const glm::vec3& start, const glm::vec3& end)>;

  // Makes a reader for the project unless the one held serves it.
  void EnsureReader(const ProjectIO::Project& project);
  // Blocks are read into `buffer` when given (reused while the visitor keeps
  // no block), else each into a buffer of its own. With `slices` (and a
  // buffer), only the slices of each block inside the box are read: the
  // visitor's block then holds those slices, its offset that of the first.
  bool ForEachMaskBlock(const ProjectIO::Project& project, int frame, int level,
                        const glm::vec3& position, const glm::vec3& size, const Visitor& visitor,
                        std::shared_ptr<std::vector<uint8_t>>* buffer = nullptr,
                        bool slices = false);
  // GetCustomBlock into `output`, zero-filled and of the box's size.
  void FillCustomBlock(Raster& output, const ProjectIO::Project& project, int frame, int level,
                       const glm::vec3& position, const glm::vec3& size,
                       std::shared_ptr<std::vector<uint8_t>>* buffer, bool slices = false);
  void RunExport(const ExportRequest& request);
  void RunDuplicate(const std::string& source, const std::string& destination);
  // Progress bar calls, run on the engine thread.
  void PostProgress(float fraction) const;
  void PostClose() const;
  void OpenProgress(const std::string& caption) const;

  const Core* m_core = nullptr;
  std::unique_ptr<MaskOctreeReader> m_reader;
  // The project the reader was made for (its shared implementation).
  std::shared_ptr<ProjectIO::ProjectImplInterface> m_readerProject;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_stereology{false};
  std::atomic<bool> m_lastJobSucceeded{true};
  // Queued or running jobs: destruction waits for them (cancelled), since
  // they work on this object.
  std::mutex m_jobMutex;
  std::condition_variable m_jobDone;
  int m_jobs = 0;
  std::shared_ptr<void> JobToken();
  glm::vec3 m_voxelSize{1.0f};
  // Stored mask blocks that could not be read since the last reset: their
  // voxels read as 0, which an export must not pass off as labels.
  std::atomic<int> m_damagedBlocks{0};
};

// A data provider reading the current project's mask inside its region of
// interest; without a reader when the mask file holds no blocks.
DataProvider GetMaskOctreeDataProvider(Core* core);
