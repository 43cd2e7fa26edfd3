/*
 * Copies 16-bit mask labels between a project's block octree and plain rasters, and runs two
 * background jobs: a TIFF export and a mask file copy. ForEachMaskBlock is the common path: it
 * finds the stored blocks that a box touches and hands each one's overlap to a visitor, which
 * GetCustomBlock uses to fill a raster and PutCustomBlock to write edits back. EnsureReader must
 * have run before that walk, since it uses m_reader unchecked. Jobs run on a task-pool worker,
 * share m_reader, m_cancel and m_lastJobSucceeded with the caller, and are counted in m_jobs so
 * that the destructor can wait for them. Positions and sizes are in full-resolution voxels,
 * whatever the level.
 */
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/OlympusHelpers/TiffStackWriters.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "TaskManager/TaskManager.h"

namespace {

namespace fs = std::filesystem;

// Voxel span of one voxel `p` levels above full resolution.
glm::vec3 Span(int p, int treeK) {
  // This is 2 to the power p. With p = 3 a voxel spans 8 x 8 x 8 in a tree with treeK 8, but 8 x 8
  // x 1 in other trees, whose levels keep their full depth in z.
  const float s = std::ldexp(1.0f, p);
  return glm::vec3(s, s, treeK == 8 ? s : 1.0f);
}

// Index 7 becomes "00007". The padding is a minimum, so index 123456 keeps its six digits; the
// path length check in ExportTiffFile allows for that.
std::string Indexed(const std::string& prefix, int index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%05d", index);
  return prefix + digits + ".tiff";
}

}  // namespace

// Everything the export needs, held by value: the task keeps its own copy and does not refer to
// the caller's arguments, which may be gone when a worker starts.
struct MaskOctreeRasterExtractor::ExportRequest {
  ProjectIO::Project project;
  glm::ivec3 box{0};
  glm::vec3 start{0.0f};
  // "Mask/" and "Image/" are appended with no separator between, so the string must end with one
  // for the subfolders to lie inside the folder.
  std::string folder;
  std::vector<int> channels;
  bool mask = false;
  bool image = false;
};

// Without an open project m_voxelSize is left as it is; InitAsReader sets it later.
MaskOctreeRasterExtractor::MaskOctreeRasterExtractor(const Core* core) : m_core(core) {
  if (m_core && m_core->GetCurrentProject()) {
    m_voxelSize = m_core->GetCurrentProject()->GetProjectFile().GetVoxelSize();
  }
}

// Jobs use this object through a raw pointer, so it must outlive them. The flag makes a running
// job stop at its next file or chunk, which keeps the wait short.
MaskOctreeRasterExtractor::~MaskOctreeRasterExtractor() {
  m_cancel = true;
  std::unique_lock<std::mutex> lock(m_jobMutex);
  m_jobDone.wait(lock, [this] { return m_jobs == 0; });
}

// Waits without asking the jobs to stop. A job must not call it: its own token keeps m_jobs above
// zero, so the wait would not end.
void MaskOctreeRasterExtractor::WaitForJobs() {
  std::unique_lock<std::mutex> lock(m_jobMutex);
  m_jobDone.wait(lock, [this] { return m_jobs == 0; });
}

// The count goes up on the calling thread, before the task is queued, so a wait that begins right
// after the queueing already sees the job.
std::shared_ptr<void> MaskOctreeRasterExtractor::JobToken() {
  // Released when the task's body ends, or when the pool drops the task
  // unrun.
  {
    std::lock_guard<std::mutex> lock(m_jobMutex);
    ++m_jobs;
  }
  // A shared_ptr runs its deleter even when it holds a null pointer. Copies of the token share one
  // deleter call, so copying the task does not change the count.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    // Notified under the lock: the destructor returns (and the condition
    // variable goes) as soon as it sees no job left, so the broadcast must
    // be over before the count it waits for can be read.
    std::lock_guard<std::mutex> lock(m_jobMutex);
    --m_jobs;
    m_jobDone.notify_all();
  });
}

// A matching reader is kept as it is. Callers that want the mask file opened afresh for the same
// project reset m_reader first, as InitAsReader and the exports do.
void MaskOctreeRasterExtractor::EnsureReader(const ProjectIO::Project& project) {
  // A reader belongs to one project's mask file: a reader made for another
  // project would answer with that project's labels.
  if (m_reader && m_readerProject == project.GetImplementation()) return;
  m_reader = std::make_unique<MaskOctreeReader>();
  m_reader->Init(project, project.GetDataType(), project.GetChannelCount(), project.GetBlockSize(),
                 project.GetFrameCount(), project.GetPyramidHeight());
  m_readerProject = project.GetImplementation();
}

// Probes the box at steps of one block and passes the visitor the part of each found block that
// lies inside, with start and end in that block's own voxels. Several probes can land in one
// coarser block, and the visitor then gets the same piece again, so a visitor must bear repeats.
// Returns false only when a visitor stops the walk; missing or unreadable blocks are skipped.
bool MaskOctreeRasterExtractor::ForEachMaskBlock(const ProjectIO::Project& project, int frame,
                                                 int level, const glm::vec3& position,
                                                 const glm::vec3& size, const Visitor& visitor,
                                                 std::shared_ptr<std::vector<uint8_t>>* buffer,
                                                 bool slices) {
  const glm::vec3 b(project.GetBlockSize());
  const int treeK = project.GetTreeK();
  const int height = project.GetPyramidHeight();
  const glm::vec3 scale = Span(height - level, treeK);
  const glm::vec3 extent = b * scale;
  // The 2 covers a box that starts inside a block. With blocks of 64, a box from 60 to 160 has
  // size 100, so floor(100 / 64) + 2 = 3 probes, at 60, 124 and 188, which find the blocks at 0,
  // 64 and 128.
  const int nx = static_cast<int>(std::floor(size.x / extent.x)) + 2;
  const int ny = static_cast<int>(std::floor(size.y / extent.y)) + 2;
  const int nz = size.z > 1.0f ? static_cast<int>(std::floor(size.z / extent.z)) + 2 : 1;
  const glm::vec3 dims(project.GetProjectDimensionsInUnitVoxels());
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        const glm::vec3 probe = position + glm::vec3(ix, iy, iz) * extent;
        if (dims.x <= probe.x || dims.y <= probe.y || dims.z <= probe.z) continue;
        const int index = m_reader->GetLevelIndexByPoint(frame, level, probe);
        if (index < 0) continue;
        const glm::vec3 corner = m_reader->GetBlockOffset(frame, level, index);
        // The extra probes may land in a block that begins at or past the box's far face; such a
        // block shares no voxel with the box.
        const glm::vec3 far = position + size;
        if (far.x <= corner.x || far.y <= corner.y || far.z <= corner.z) continue;
        // The lookup may change this to the coarser level at which it found a block. The steps
        // below therefore measure in the found block's voxels, not in those of the wanted level.
        int found = level;
        // With a buffer the reads reuse the caller's memory, so a visitor must be done with the
        // block and the piece when it returns. The slices form loads just the z range of the box.
        const MaskBlock block = !buffer  ? m_reader->GetBlockByPoint(frame, found, probe)
                                : slices ? m_reader->GetBlockSlicesByPoint(
                                               frame, found, probe, position.z, far.z, *buffer)
                                         : m_reader->GetBlockByPoint(frame, found, probe, *buffer);
        if (!block.raster.Valid()) {
          // A stored record that could not be read (the reader logged why).
          if (m_reader->DoesBlockExist(frame, block.path) &&
              m_reader->GetLevelIndexByPoint(frame, found, probe) == block.path) {
            // Counted rather than thrown: the walk goes on, and the export checks the count before
            // it writes a file. A block that is simply not stored is not counted.
            ++m_damagedBlocks;
          }
          continue;
        }
        const glm::vec3 span = found == level ? scale : Span(height - found, treeK);
        // First voxel of the block inside the box: a box at 100 and a block at 64 with span 1 give
        // 36. A block that begins after the box's corner gives a negative number, raised to 0.
        const glm::vec3 start =
            glm::max(glm::floor((position - block.offset) / span), glm::vec3(0.0f));
        // The raster holds the block, or only some of its slices.
        const glm::vec3 held(block.raster.GetSize());
        // A coarser block's voxel that the box's far face cuts is part of
        // the box too.
        const glm::vec3 reach = found == level ? glm::floor((far - block.offset) / span)
                                               : glm::ceil((far - block.offset) / span);
        // With a block at 0, span 2 and a far face at 5, 5 / 2 = 2.5 is rounded up to 3, so voxel
        // 2, which covers 4 to 6, is kept. The limit by held stops the crop from running past the
        // raster.
        const glm::vec3 end = glm::max(glm::min(reach, held), glm::vec3(0.0f));
        glm::vec3 pieceExtent = end - start;
        if (found != level) pieceExtent = glm::max(pieceExtent, glm::vec3(1.0f));
        if (pieceExtent.x <= 0.0f || pieceExtent.y <= 0.0f || pieceExtent.z <= 0.0f) continue;
        // A block wholly inside the box is passed as it is, not copied.
        const Raster piece = start == glm::vec3(0.0f) && pieceExtent == held
                                 ? block.raster
                                 : block.raster.Crop(glm::ivec3(start), glm::ivec3(pieceExtent));
        if (!piece.Valid()) continue;
        if (!visitor(block, piece, level - found, start, end)) return false;
      }
    }
  }
  return true;
}

// The size is divided by the level's voxel span and truncated: two levels above full resolution,
// 256 becomes 64. An axis shorter than one span comes out as 0, so sizes should cover at least one
// voxel of the level.
Raster MaskOctreeRasterExtractor::GetCustomBlock(ProjectIO::Project project, int frame, int level,
                                                 const glm::vec3& position, const glm::vec3& size) {
  if (!project.GetImplementation()) return Raster();
  EnsureReader(project);
  const glm::vec3 scale = Span(project.GetPyramidHeight() - level, project.GetTreeK());
  Raster output = Raster::ConstructEmpty(Raster::R16, glm::ivec3(size / scale));
  if (!output.Valid()) return output;
  FillCustomBlock(output, project, frame, level, position, size, nullptr);
  return output;
}

// Writes just the places where a block was found and leaves the rest of the output alone, so the
// caller must hand in a cleared raster if gaps are to read as 0.
void MaskOctreeRasterExtractor::FillCustomBlock(Raster& output, const ProjectIO::Project& project,
                                                int frame, int level, const glm::vec3& position,
                                                const glm::vec3& size,
                                                std::shared_ptr<std::vector<uint8_t>>* buffer,
                                                bool slices) {
  const int treeK = project.GetTreeK();
  const glm::vec3 scale = Span(project.GetPyramidHeight() - level, treeK);
  ForEachMaskBlock(
      project, frame, level, position, size,
      [&](const MaskBlock& block, const Raster& piece, int levelDiff, const glm::vec3& start,
          const glm::vec3&) {
        if (levelDiff == 0) {
          // A block at 128 in a box at 100 goes to 28. One that begins before the box goes to 0,
          // because its piece was already cropped to start at the box's corner.
          const glm::ivec3 destination(
              glm::max(glm::floor((block.offset - position) / scale), glm::vec3(0.0f)));
          output.Place(piece, destination);
        } else {
          // The piece begins with the coarser voxel that holds the box's
          // corner, which may begin before the box: it is placed there and
          // clipped.
          const int f = 1 << levelDiff;
          const glm::ivec3 factor(f, f, treeK == 8 ? f : 1);
          // Scale times factor is the span of a coarser voxel. For a box at 5, a block at 0 and a
          // factor of 2 at full resolution, start is 2, the origin 4 and the destination -1: the
          // first of the two repeated voxels is clipped and the second lands on 0.
          const glm::vec3 origin = block.offset + start * scale * glm::vec3(factor);
          output.PlaceUpSampled(piece, factor, glm::ivec3(glm::floor((origin - position) / scale)));
        }
        return true;
      },
      buffer, slices);
}

// Writes labels over the stored blocks under the raster and adds the path of each saved block to
// changed, leaving earlier entries in the set. Only R16 rasters are taken. True means the walk
// finished, even if it met no block; places held only by coarser blocks are left unwritten.
bool MaskOctreeRasterExtractor::PutCustomBlock(VoxelProject* project, int frame, int level,
                                               const glm::vec3& position, const Raster& raster,
                                               std::set<uint64_t>& changed) {
  if (!project || !project->GetROIManager() || !raster.Valid() ||
      raster.GetDataType() != Raster::R16) {
    return false;
  }
  const ProjectIO::Project file = project->GetProjectFile();
  if (!file.GetImplementation()) return false;
  EnsureReader(file);
  const glm::vec3 scale = Span(file.GetPyramidHeight() - level, file.GetTreeK());
  const glm::vec3 size = scale * glm::vec3(raster.GetSize());
  ROIManager& roi = *project->GetROIManager();
  bool coarserOnly = false;
  const bool visited =
      ForEachMaskBlock(file, frame, level, position, size,
                       [&](const MaskBlock& block, const Raster& piece, int levelDiff,
                           const glm::vec3& start, const glm::vec3&) {
                         if (levelDiff != 0) {
                           coarserOnly = true;
                           return true;
                         }
                         // Where this block's part begins in the given raster, the reverse of the
                         // destination used for reading: position 100 and a block at 128 give 28.
                         const glm::ivec3 source(glm::max(
                             glm::floor((block.offset - position) / scale), glm::vec3(0.0f)));
                         const Raster part = raster.Crop(source, piece.GetSize());
                         if (!part.Valid()) return true;
                         // Blocks are saved whole, so the new part is set into the block's own
                         // raster; saving the part alone would lose the labels outside the box.
                         Raster stored = block.raster;
                         stored.Place(part, glm::ivec3(start));
                         roi.SaveMaskBlock(stored, block.path, false);
                         changed.insert(static_cast<uint64_t>(block.path));
                         return true;
                       });
  // Only blocks stored at the level are written: no block is made here.
  VLASSERT(!coarserOnly, "Level diff is not zero");
  return visited;
}

// Must succeed before ReadBlock is used, which returns an invalid raster while there is no reader.
// The old reader is dropped even for the same project, so the mask file is opened anew. False also
// stands for a project without mask blocks.
bool MaskOctreeRasterExtractor::InitAsReader() {
  VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!current) return false;
  const ProjectIO::Project project = current->GetProjectFile();
  if (!project.GetImplementation()) return false;
  m_reader.reset();
  EnsureReader(project);
  // The size of the project read now, not at construction: the core makes
  // its extractor before any project is open.
  m_voxelSize = project.GetVoxelSize();
  return m_reader->GetHasBlocks();
}

// The region's dimensions are divided by the voxel size and rounded up, so a partly covered voxel
// counts: a length of 10 with voxels of 3 gives 4. The size is 0 without a project or ROI manager.
glm::ivec3 MaskOctreeRasterExtractor::GetSize() const {
  VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!current || !current->GetROIManager()) return glm::ivec3(0);
  return glm::ivec3(glm::ceil(current->GetROIManager()->GetROIDimensions() / m_voxelSize));
}

int MaskOctreeRasterExtractor::GetFrameCount() const {
  VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
  return current ? current->GetProjectFile().GetFrameCount() : 0;
}

// The offset counts voxels from the region's minimum corner. That corner is measured from the
// project's centre, hence the added half: dimensions 100, minimum -20 and voxel size 0.5 give (50
// - 20) / 0.5 = 60, and offset 5 reads from 65.
Raster MaskOctreeRasterExtractor::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size,
                                            int frame) {
  VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!current || !current->GetROIManager() || !m_reader) return Raster();
  const ProjectIO::Project project = current->GetProjectFile();
  const glm::vec3 dims = project.GetProjectDimensions();
  const glm::vec3 min = current->GetROIManager()->GetMin();
  const glm::vec3 position = glm::trunc((dims * 0.5f + min) / m_voxelSize) + glm::vec3(offset);
  return GetCustomBlock(project, frame, project.GetPyramidHeight(), position, glm::vec3(size));
}

// The caller gets an empty provider when no project is open or the project has no mask blocks.
DataProvider GetMaskOctreeDataProvider(Core* core) {
  auto extractor = std::make_shared<MaskOctreeRasterExtractor>(core);
  if (extractor->InitAsReader()) return DataProvider(extractor);
  return DataProvider();
}

// ---- Progress ----

void MaskOctreeRasterExtractor::OpenProgress(const std::string& caption) const {
  // The bar is touched on the main thread only, while jobs run on workers. The queued call
  // captures the room and not this object, so it does not need the extractor to be alive when it
  // runs.
  if (!m_core || !m_core->GetRoom()) return;
  RoomManager* room = m_core->GetRoom();
  TaskManager::GetInstance()->AddMainThreadTask(
      new std::function<void()>([room, caption] { room->OpenProgressBar(caption); }));
}

void MaskOctreeRasterExtractor::PostProgress(float fraction) const {
  if (!m_core || !m_core->GetRoom()) return;
  RoomManager* room = m_core->GetRoom();
  TaskManager::GetInstance()->AddMainThreadTask(
      new std::function<void()>([room, fraction] { room->UpdateProgressBar(fraction); }));
}

void MaskOctreeRasterExtractor::PostClose() const {
  if (!m_core || !m_core->GetRoom()) return;
  RoomManager* room = m_core->GetRoom();
  TaskManager::GetInstance()->AddMainThreadTask(
      new std::function<void()>([room] { room->CloseProgressBar(); }));
}

// ---- Export ----

bool MaskOctreeRasterExtractor::ExportTiffFile(ProjectIO::Project project,
                                               const std::string& folder, std::vector<int> channels,
                                               bool exportMask, const glm::ivec3& offset,
                                               const glm::ivec3& size) {
  // True means that the job was queued, not that it is done; the result is in m_lastJobSucceeded
  // after WaitForJobs. A zero size exports the whole project and ignores the offset, and an empty
  // channel list leaves the images out. The worker uses m_reader without a lock, so nothing else
  // may read through this extractor until the job ends.
  ExportRequest request;
  request.project = project;
  request.folder = folder;
  if (size != glm::ivec3(0)) {
    request.start = glm::vec3(offset);
    request.box = size;
  } else {
    request.box = project.GetUnpaddedImageDimensions();
    if (request.box == glm::ivec3(0)) request.box = project.GetProjectDimensionsInUnitVoxels();
  }
  request.mask = exportMask;
  request.image = !channels.empty();
  request.channels = std::move(channels);

  // The longest file name the export makes must fit.
  const int frames = project.GetFrameCount();
  // Files per kind: one per frame for a time series, each holding the whole box, otherwise one per
  // z slice.
  const int count = frames > 1 ? frames : request.box.z;
  // The last index is count - 1: 120000 files end at 119999, which needs 6 digits, more than the
  // padded 5.
  const size_t digits = std::max<size_t>(5, std::to_string(std::max(count - 1, 0)).size());
  // The 6 is the length of "Image/", the longer subfolder, and the literal is the longer of the
  // two name patterns, so the sum bounds mask files too. A folder of 20 bytes and a name of 10
  // give 20 + 6 + 10 + 12 + 5 = 53.
  const size_t longest =
      folder.size() + 6 + project.GetProjectName().size() + std::strlen("_C-1_Z-.tiff") + digits;
  if (longest > kMaxPathBytes) {
    Print(LOG_ERROR, "Export to %s refused: its file paths would exceed %zu bytes.", folder.c_str(),
          kMaxPathBytes);
    return false;
  }
  for (const auto& [wanted, sub] : {std::pair{request.mask, "Mask"}, {request.image, "Image"}}) {
    if (!wanted) continue;
    std::error_code error;
    const fs::path dir = fs::path(folder + sub);
    // The directory test comes first because create_directories also returns false for a folder
    // that already exists.
    if (!fs::is_directory(dir, error) && !fs::create_directories(dir, error)) {
      Print(LOG_ERROR, "Export: the folder %s cannot be made: %s", dir.c_str(),
            error.message().c_str());
      return false;
    }
  }
  if (request.mask) {
    m_reader.reset();
    EnsureReader(project);
  }
  // Cleared before the task is queued: a leftover request must not stop the new job, while one
  // made after the queueing still counts.
  m_cancel = false;
  // The bar is opened before the job can run: a worker that finished first
  // would otherwise queue its close ahead of the open, and the bar would stay.
  OpenProgress(request.mask ? "Exporting Image and Mask Data" : "Exporting Image Data");
  TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(
      [this, request, token = JobToken()](std::function<void()>&) mutable {
        RunExport(request);
        // Released here because the pool may keep the task object beyond its body. Nothing after
        // this may touch the extractor, whose destructor may be waiting for this very count.
        token.reset();
      },
      "Mask and image export"));
  return true;
}

// Runs on the worker and writes the masks first, then the images. Each way out passes through
// finish, which closes the bar, drops the reader and records the result; files written before a
// stop stay in the folder.
void MaskOctreeRasterExtractor::RunExport(const ExportRequest& request) {
  const ProjectIO::Project& project = request.project;
  // Every slice carries the project's voxel size, so that a folder opened
  // as an image sequence elsewhere has the project's scale.
  TiffSpacing spacing;
  const glm::vec3 voxel = project.GetVoxelSize();
  spacing.x = voxel.x;
  spacing.y = voxel.y;
  spacing.z = voxel.z;
  const int height = project.GetPyramidHeight();
  const int frames = project.GetFrameCount();
  const bool timeSeries = frames > 1;
  const int count = timeSeries ? frames : request.box.z;
  const bool both = request.mask && request.image;
  const std::string name = project.GetProjectName();
  const glm::vec3 box(request.box);
  const glm::vec3& start = request.start;

  auto finish = [&](bool ok) {
    PostClose();
    m_reader.reset();
    m_readerProject.reset();
    m_lastJobSucceeded = ok;
  };
  // Asked between files, so a cancel does not cut a file short. It clears the request and records
  // the job as succeeded, since the user's stop is no error.
  auto cancelled = [&] {
    if (!m_cancel) return false;
    m_cancel = false;
    finish(true);
    return true;
  };
  auto fail = [&](const std::string& file) {
    Print(LOG_ERROR, "Export into %s stopped: %s could not be written whole.",
          request.folder.c_str(), file.c_str());
    finish(false);
  };

  if (request.mask) {
    m_damagedBlocks = 0;
    // One bit for each 16-bit label: 8192 * 8 = 65536. Label 300 is bit 4 of byte 37.
    std::vector<uint8_t> excluded(8192, 0);
    const bool stereology = m_stereology;
    if (stereology) {
      // One-voxel-thick planes on the box's three lower faces. A label that touches one of them is
      // marked for exclusion.
      const glm::vec3 planes[] = {{1.0f, box.y, box.z}, {box.x, 1.0f, box.z}, {box.x, box.y, 1.0f}};
      for (const glm::vec3& plane : planes) {
        const Raster labels = GetCustomBlock(project, 0, height, start, plane);
        if (!labels.Valid()) continue;
        const glm::ivec3 s = labels.GetSize();
        for (int z = 0; z < s.z; ++z) {
          for (int y = 0; y < s.y; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(labels.GetScanLinePtr(y, z));
            for (int x = 0; x < s.x; ++x) {
              if (row[x] != 0) excluded[row[x] / 8] |= static_cast<uint8_t>(1u << (row[x] % 8));
            }
          }
        }
      }
    }
    const std::string prefix = request.folder + "Mask/" + name + (timeSeries ? "_T-" : "_Z-");
    // A one-frame box is read in slabs of slices up to the next block
    // boundary, reading only the slices of each stored block that the slab
    // holds. Slabs are at most 16 slices deep (and 256 MiB): a slab that
    // fits the caches is filled and written faster than a deep one.
    const int blockDepth = std::max(1, project.GetBlockSize().z);
    const uint64_t sliceBytes =
        static_cast<uint64_t>(Raster::GetScanLineSizeAligned(Raster::R16, request.box.x)) *
        static_cast<uint64_t>(std::max(request.box.y, 1));
    // A slice of 8,000,000 bytes would allow 33 slices and is held to 16; one of 100,000,000 bytes
    // allows 2. A slice larger than the limit still gets a slab of 1.
    const int slabLimit = static_cast<int>(
        std::clamp<uint64_t>((uint64_t{256} << 20) / std::max<uint64_t>(sliceBytes, 1), 1, 16));
    // The slab and the block reads reuse their memory from slab to slab:
    // fresh memory costs more to fill than the copies themselves.
    std::shared_ptr<std::vector<uint8_t>> blockBuffer;
    std::shared_ptr<std::vector<uint8_t>> slabBuffer;
    Raster slab;
    auto readBox = [&](int frame, const glm::vec3& position, const glm::vec3& size) {
      // Lets go of the previous slab, which refers to the same buffer that is resized and cleared
      // below.
      slab = Raster();
      const glm::ivec3 extent(size);
      try {
        const uint64_t bytes = Raster::ComputeDataSize(Raster::R16, extent);
        if (!slabBuffer) slabBuffer = std::make_shared<std::vector<uint8_t>>();
        slabBuffer->resize(static_cast<size_t>(bytes));
        // The buffer still holds the last slab's labels, and places without a stored block are not
        // written, so they would show through.
        std::fill(slabBuffer->begin(), slabBuffer->end(), uint8_t{0});
      } catch (const std::exception&) {
        Print(LOG_ERROR, "Export: no memory for a box of %d x %d x %d labels.", extent.x, extent.y,
              extent.z);
        return Raster();
      }
      Raster box = Raster::ConstructFromData(Raster::R16, extent, slabBuffer);
      // Only the slices of each block that the slab holds are read.
      if (box.Valid()) {
        FillCustomBlock(box, project, frame, height, position, size, &blockBuffer, true);
      }
      return box;
    };
    int slabStart = 0, slabEnd = 0;
    for (int i = 0; i < count; ++i) {
      if (cancelled()) return;
      if (timeSeries) {
        slab = readBox(i, start, box);
        slabStart = i;  // the whole box of frame i
      } else if (i >= slabEnd) {
        const int z = static_cast<int>(start.z) + i;
        // Block boundary counted from the box's first slice. With blocks 64 deep and a start at
        // 100 it is 2 * 64 - 100 = 28, so the slabs are 0 to 16, 16 to 28, then 28 to 44. No slab
        // spans two layers of blocks.
        const int boundary = (z / blockDepth + 1) * blockDepth - static_cast<int>(start.z);
        slabStart = i;
        slabEnd = std::min({count, boundary, i + slabLimit});
        slab = readBox(0, glm::vec3(start.x, start.y, start.z + i),
                       glm::vec3(box.x, box.y, static_cast<float>(slabEnd - slabStart)));
      }
      const std::string path = Indexed(prefix, i);
      // Reads and clears the count in one step. It is checked before the slab's first file is
      // written, so no file with such gaps is made.
      if (m_damagedBlocks.exchange(0) > 0) {
        Print(LOG_ERROR, "Export: damaged mask blocks would read as 0 in %s.", path.c_str());
        return fail(path);
      }
      // The slice's planes are written straight from the slab.
      const glm::ivec3 s = timeSeries ? request.box : glm::ivec3(request.box.x, request.box.y, 1);
      const auto* data =
          slab.Valid() ? reinterpret_cast<const uint16_t*>(
                             slab.GetData() + static_cast<uint64_t>(i - slabStart) * sliceBytes)
                       : nullptr;
      // The writers return 0 on success. A slab that could not be allocated has no data and takes
      // the failure value, so it ends the export like a failed write.
      const int written = !data ? 1
                          : stereology
                              ? WriteTiffLabelsWithExclusion(data, s.x, s.y, s.z, excluded.data(),
                                                             excluded.size(), StringToWString(path),
                                                             spacing)
                              : WriteTiffPages(data, s.x, s.y, s.z, 2, 1, 1, StringToWString(path),
                                               spacing);
      if (written != 0) return fail(path);
      const float x = static_cast<float>(i) / static_cast<float>(count);
      // With both kinds wanted, the masks fill the first half of the bar and the images the
      // second: halfway through, they post 0.25 and 0.75.
      PostProgress(both ? x * 0.5f : x);
    }
  }

  if (request.image) {
    const int projectChannels = static_cast<int>(project.GetChannelCount());
    // Only the counts are compared, so the channel list must hold no duplicates.
    const bool allChannels = projectChannels == static_cast<int>(request.channels.size());
    unsigned int channelMask = 0;
    for (int c : request.channels) {
      // Channels 0 and 2 give 1 + 4 = 5. Numbers outside 0 to 7 have no bit and are left out.
      if (c >= 0 && c < 8) channelMask |= 1u << c;
    }
    const std::string prefix = request.folder + "Image/" + name + "_C-1_Z-";
    for (int n = 0; n < count; ++n) {
      if (cancelled()) return;
      std::vector<ProjectIO::UnreadBlock> unread;
      // The leading :: picks the free function that reads image data; the member of the same name
      // reads mask labels.
      const Raster image =
          timeSeries
              ? ::GetCustomBlock(project, n, height, start, box, true, &unread)
              : ::GetCustomBlock(project, 0, height, glm::vec3(start.x, start.y, start.z + n),
                                 glm::vec3(box.x, box.y, 1.0f), true, &unread);
      const std::string path = Indexed(prefix, n);
      if (!unread.empty()) {
        Print(LOG_ERROR, "Export: %zu image blocks of %s could not be read.", unread.size(),
              path.c_str());
        return fail(path);
      }
      const glm::ivec3 s = image.GetSize();
      const Raster::DataType type = image.GetDataType();
      // In TIFF, sample format 1 is unsigned integer and 3 is IEEE floating point.
      const int sampleFormat = Raster::IsIntegerType(type) ? 1 : 3;
      const int written =
          !image.Valid() ? 1
          : allChannels  ? WriteTiffPages(image.GetData(), s.x, s.y, s.z, image.GetBytesPerVoxel(),
                                          projectChannels, sampleFormat, StringToWString(path),
                                          spacing)
                         : WriteTiffChannelSubset(image.GetData(), s.x, s.y, s.z,
                                                  image.GetBytesPerVoxel(), projectChannels,
                                                  sampleFormat, channelMask, StringToWString(path),
                                                  spacing);
      if (written != 0) return fail(path);
      const float x = static_cast<float>(n) / static_cast<float>(count);
      PostProgress(both ? (x + 1.0f) * 0.5f : x);
    }
  }
  finish(true);
}

// ---- Mask-file copy ----

void MaskOctreeRasterExtractor::DuplicateVlkFile(const std::string& source,
                                                 const std::string& destination) {
  // Returns without a job, a message or a change to m_lastJobSucceeded when the source is no
  // regular file or the destination already exists.
  std::error_code error;
  if (!fs::is_regular_file(source, error) || fs::exists(destination, error)) return;
  m_cancel = false;
  OpenProgress("Duplicating the Mask File");
  TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(
      [this, source, destination, token = JobToken()](std::function<void()>&) mutable {
        RunDuplicate(source, destination);
        token.reset();
      },
      "Mask file copy"));
}

void MaskOctreeRasterExtractor::RunDuplicate(const std::string& source,
                                             const std::string& destination) {
  // Streamed in chunks into a name of its own, which takes the final name
  // only when whole: a cancelled or failed copy leaves nothing behind, and
  // the source never has to fit in memory.
  const std::string partial = destination + ".partial";
  bool ok = true;
  bool stopped = false;
  {
    // Both streams live in this inner scope, so they are closed before the copy gets its final
    // name.
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    ok = in.good() && out.good();
    std::error_code error;
    // The size is taken once: bytes added to the source later are not copied, and a source that
    // shrinks causes a short read, which fails the copy. If the size cannot be read, the call
    // returns the largest value, and the loop ends in a short read as well.
    const uint64_t total = ok ? fs::file_size(source, error) : 0;
    std::vector<char> chunk(0x8000);
    uint64_t offset = 0;
    while (ok && offset < total) {
      if (m_cancel) {
        m_cancel = false;
        stopped = true;
        break;
      }
      PostProgress(static_cast<float>(offset) / static_cast<float>(total));
      // The last chunk takes what is left: 70000 bytes go as 32768, 32768 and 4464.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - offset));
      in.read(chunk.data(), static_cast<std::streamsize>(want));
      ok = in.gcount() == static_cast<std::streamsize>(want) &&
           out.write(chunk.data(), static_cast<std::streamsize>(want)).good();
      offset += want;
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up here first; the
    // result must be known before the file is linked.
    out.flush();
    ok = ok && out.good();
  }
  // link() refuses an existing name: a file made at the destination
  // meanwhile is not replaced.
  if (ok && !stopped && ::link(partial.c_str(), destination.c_str()) != 0) {
    Print(LOG_ERROR, "Mask file copy to %s failed: %s", destination.c_str(), std::strerror(errno));
    ok = false;
  } else if (!ok && !stopped) {
    Print(LOG_ERROR, "Mask file copy of %s to %s failed.", source.c_str(), destination.c_str());
  }
  // Right on each path: after a successful link the data stays reachable under the destination
  // name and only the second name goes; after a failure or cancel the unfinished copy is deleted.
  std::remove(partial.c_str());
  // A cancelled copy counts as not succeeded, unlike a cancelled export, because no destination
  // file exists.
  m_lastJobSucceeded = ok && !stopped;
  PostClose();
}
