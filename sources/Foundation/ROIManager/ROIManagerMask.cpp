// The mask blocks of the region manager: block records appended to the
// mask octree file, block saves from the GPU or a raster, the count of
// blocks a region lacks, and the import of a whole id volume with every
// coarser level above it. Layout: docs/formats/vlk.md.
//
// Writes go through pwrite on a descriptor opened for reading and writing
// (never creating the file), each under m_maskMutex; a block's data lands
// 20 bytes after its record's offset and never anywhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Octree/MaskFile.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/VoxelProject.h"
#include "platform/PositionalIO.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

namespace {

constexpr auto kAppendPoll = std::chrono::milliseconds(200);

// The most source slices an import holds at once, in bytes.
constexpr size_t kRunBytes = size_t{128} << 20;

// Threads of an import's copy, the import's own among them: it writes the
// blocks one after the other while the others gather the next blocks' rows
// (a gather takes about half as long as the write of the same bytes).
constexpr size_t kCopiers = 3;

// The most whole blocks side by side in x gathered together: a block's
// rows alone are short pieces one source row apart. A group holds at most
// kGroupBytes of record data, so that the buffers in flight to the writer
// stay small for large blocks, which are gathered one at a time.
constexpr size_t kGroupBlocks = 8;
constexpr size_t kGroupBytes = size_t{4} << 20;

// The record data of a group's blocks, one buffer per block.
using GroupRows = std::array<uint8_t*, kGroupBlocks>;

// The buffers of an import's copy in one piece of memory, zero-filled by
// `threads` threads at once: the first touch of fresh memory costs a page
// fault per page, which for one thread took longer than the writes of a
// whole layer of blocks, and which several threads share out.
class CopyMemory {
 public:
  CopyMemory(size_t bytes, size_t threads) {
    if (bytes == 0) return;
    // Unwritten memory from the allocator: each page is first touched below.
    m_data.reset(new uint8_t[bytes]);
    constexpr size_t kPage = 4096;
    const size_t part =
        std::max(kPage, (bytes / std::max<size_t>(threads, 1) + kPage - 1) / kPage * kPage);
    std::vector<std::thread> touching;
    size_t rest = bytes;  // where the part no thread has taken begins
    try {
      for (size_t at = part; at < bytes; at += part) {
        touching.emplace_back([this, at, size = std::min(part, bytes - at)] {
          std::memset(m_data.get() + at, 0, size);
        });
      }
    } catch (const std::system_error&) {
      // No thread to spare: the rest is touched here.
      rest = part * (touching.size() + 1);
    }
    std::memset(m_data.get(), 0, std::min(part, bytes));
    if (rest < bytes) std::memset(m_data.get() + rest, 0, bytes - rest);
    for (std::thread& thread : touching) thread.join();
  }
  uint8_t* Data() const { return m_data.get(); }

 private:
  std::unique_ptr<uint8_t[]> m_data;
};

// A descriptor on an existing file, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool Ok() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // The whole buffer at the offset, or false.
  bool WriteAt(uint64_t offset, const void* data, size_t size) const {
    return SB::WriteFullyAt(m_fd, offset, data, size);
  }
  uint64_t Size() const {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
  }
  bool ReadAt(uint64_t offset, void* data, size_t size) const {
    return SB::ReadFullyAt(m_fd, offset, data, size);
  }

 private:
  int m_fd;
};

void PutU32(uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); }

// The record of one block: header, `dataSize` zero bytes, end marker.
bool WriteRecord(const Descriptor& file, uint64_t offset, int frame, int block, uint64_t dataSize) {
  uint8_t header[20];
  PutU32(header, MaskFile::kRecordStart);
  PutU32(header + 4, static_cast<uint32_t>(dataSize));
  PutU32(header + 8, static_cast<uint32_t>(frame));
  PutU32(header + 12, static_cast<uint32_t>(block));
  PutU32(header + 16, 2u);
  if (!file.WriteAt(offset, header, sizeof header)) return false;
  // Bytes past the file's end read as zero once the end marker is written;
  // only what lies inside the file (an old index table) is cleared.
  const uint64_t size = file.Size();
  const uint64_t inside = size > offset + 20 ? std::min(dataSize, size - offset - 20) : 0;
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  uint64_t done = 0;
  while (done < inside) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), inside - done));
    if (!file.WriteAt(offset + 20 + done, zeros.data(), chunk)) return false;
    done += chunk;
  }
  uint8_t end[4];
  PutU32(end, MaskFile::kRecordEnd);
  return file.WriteAt(offset + 20 + dataSize, end, sizeof end);
}

// Puts child l of a parent (its record's voxels, blocks of `m`) into the
// parent's reduced block: the child's place in the parent put side by side,
// every other voxel in x and y, and in z for K = 8 (zStep 2).
void DecimateChild(const uint16_t* voxels, int l, glm::ivec3 m, int zStep, uint16_t* reduced) {
  const glm::ivec3 at((l & 1) * m.x, ((l >> 1) & 1) * m.y, ((l >> 2) & 1) * m.z);
  const glm::ivec3 first(at.x / 2, at.y / 2, at.z / zStep);
  const glm::ivec3 last((at.x + m.x) / 2, (at.y + m.y) / 2, (at.z + m.z) / zStep);
  for (int z = first.z; z < last.z; ++z) {
    for (int y = first.y; y < last.y; ++y) {
      const uint16_t* in =
          voxels + (static_cast<size_t>(zStep * z - at.z) * m.y + (2 * y - at.y)) * m.x;
      uint16_t* out = reduced + (static_cast<size_t>(z) * m.y + y) * m.x;
      for (int x = first.x; x < last.x; ++x) out[x] = in[2 * x - at.x];
    }
  }
}

int Pow(int base, int exponent) {
  int value = 1;
  for (int i = 0; i < exponent; ++i) value *= base;
  return value;
}

}  // namespace

// What an import works through: the finest blocks with the part of each
// that the region covers, the source slices each block takes, and the
// ancestors per level (finest - 1 first, the root last).
struct ROIManager::ImportPlan {
  struct Block {
    int node = 0;
    glm::ivec3 origin{0};  // the block's first voxel in the volume
    glm::ivec3 start{0};   // covered part in the block, [start, end)
    glm::ivec3 end{0};
    glm::ivec3 source{0};  // where the covered part starts in the source
  };
  DataProvider source;
  glm::ivec3 offset{0};
  glm::ivec3 size{0};
  int treeK = 8;
  int height = 0;
  glm::ivec3 blockSize{0};
  glm::ivec3 maskBlockSize{0};
  uint64_t blockBytes = 0;
  std::vector<Block> blocks;
  std::vector<std::vector<size_t>> slices;  // source slice -> blocks covering it
  std::vector<std::vector<int>> ancestors;  // per level, deepest first
  std::string path;
  OctreeDriver* octree = nullptr;
  ProjectIO::Project project;
  std::vector<int> written;  // every block and ancestor given a record
};

void ROIManager::WaitForAppends() const {
  std::unique_lock<std::mutex> lock(m_appendMutex);
  while (!m_appendQueue.empty()) m_appendCondition.wait_for(lock, kAppendPoll);
}

// ---- Appending a block record ----

void ROIManager::AppendMaskBlock(int frame, int block, uint64_t offset, uint64_t dataSize) {
  AppendMaskBlocks(frame, {{block, offset}}, dataSize);
}

void ROIManager::AppendMaskBlocks(int frame, const std::vector<PendingAppend>& records,
                                  uint64_t dataSize) {
  if (records.empty()) return;
  OctreeDriver* octree = GetManagerOctree();
  if (!octree || octree->GetMaskOctreePath().empty()) {
    for (const PendingAppend& record : records) {
      Print(LOG_ERROR,
            "Failed to append to mask file: block %d of frame %d has no mask file to go to",
            record.block, frame);
      std::lock_guard<std::mutex> lock(m_appendMutex);
      m_failedAppends.insert({frame, record.block});
    }
    return;
  }
  // 1.
  {
    std::lock_guard<std::mutex> lock(m_appendMutex);
    m_appendQueue.insert(m_appendQueue.end(), records.begin(), records.end());
  }
  // 2. Ahead of waiting saves and imports, which need it done.
  const std::string path = octree->GetMaskOctreePath().string();
  auto* task = new TaskManager::Task(
      [this, frame, records, dataSize, path, octree](std::function<void()>&) {
        // The error of each record that could not be written (0: written).
        std::vector<int> errors(records.size(), 0);
        {
          // 2.1.
          std::lock_guard<std::mutex> lock(m_maskMutex);
          // A file without write permission is the user's choice to keep
          // it as it is, also for a process that could write it anyway.
          if (MaskFile::IsReadOnly(path)) {
            std::fill(errors.begin(), errors.end(), EACCES);
          } else {
            Descriptor file(path);
            const int openError = file.Ok() ? 0 : errno;
            for (size_t i = 0; i < records.size(); ++i) {
              if (!file.Ok()) {
                errors[i] = openError;
              } else {
                errno = 0;
                if (!WriteRecord(file, records[i].offset, frame, records[i].block, dataSize))
                  errors[i] = errno != 0 ? errno : EIO;
              }
            }
          }
        }
        for (size_t i = 0; i < records.size(); ++i) {
          const int block = records[i].block;
          if (errors[i] != 0) {
            // 2.2. The place holds no record: saves of the block are refused.
            Print(LOG_ERROR,
                  "Failed to append to mask file %s: the record of block %d of frame %d at %llu "
                  "could not be written (%s)",
                  path.c_str(), block, frame, static_cast<unsigned long long>(records[i].offset),
                  std::strerror(errors[i]));
            VLASSERT(false, "Failed to append to mask file");
            std::lock_guard<std::mutex> lock(m_appendMutex);
            m_failedAppends.insert({frame, block});
          } else {
            // 2.3.
            Print(LOG_INFO, "Block %d of Frame %d is appended to the .vlk file", block, frame);
            Print(LOG_INFO, "Appending mask index to end of the file, after block %d of Frame %d.",
                  block, frame);
          }
        }
        {
          // The index goes where the file ends: no record may be written
          // meanwhile, or the table would land on its header.
          std::lock_guard<std::mutex> lock(m_maskMutex);
          octree->AppendMaskOctreeIndex(false);
        }
        // 2.4. The queue advances in every case, so no waiter hangs.
        {
          std::lock_guard<std::mutex> lock(m_appendMutex);
          for (size_t i = 0; i < records.size() && !m_appendQueue.empty(); ++i)
            m_appendQueue.pop_front();
        }
        m_appendCondition.notify_all();
      },
      "Append mask block");
  GetTaskManager()->AddTaskToFront(task);
}

// ---- Saving a block ----

void ROIManager::SaveMaskBlock(int block, bool async) {
  // 1.
  Print(LOG_INFO, async ? "saving mask block %d, Async" : "saving mask block %d, Sync", block);
  OctreeDriver* octree = GetManagerOctree();
  if (!octree) {
    Print(LOG_ERROR, "Mask block %d cannot be saved: the project has no volume", block);
    return;
  }
  // 2.
  const VolumeTexture grid = octree->GetMaskOctreeVoxelGrid(block);
  if (!grid.HasTexture()) {
    Print(LOG_ERROR, "Mask block %d cannot be saved: it has no mask texture", block);
    return;
  }
  const glm::ivec3 size = (grid.GetSize() + 3) & ~3;
  Raster raster = Raster::ConstructEmpty(Raster::R16, size);
  if (!raster.Valid()) return;
  // 3.
  glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTextureImage(grid.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                    static_cast<GLsizei>(raster.GetBufferSize()), raster.GetData());
  // 4.
  SaveMaskBlock(raster, block, async);
}

void ROIManager::SaveMaskBlock(const Raster& raster, int block, bool async) {
  OctreeDriver* octree = GetManagerOctree();
  if (!octree) {
    Print(LOG_ERROR, "Mask block %d cannot be saved: the project has no volume", block);
    return;
  }
  const int frame = octree->GetFrame();
  const std::string path = octree->GetMaskOctreePath().string();
  {
    std::lock_guard<std::mutex> lock(m_appendMutex);
    if (m_failedAppends.count({frame, block})) {
      Print(LOG_ERROR,
            "Failed saving mask block %d of frame %d to %s: its record could not be written, so "
            "the block is not written into that place",
            block, frame, path.c_str());
      return;
    }
  }
  // A block larger than its record would overwrite the next one.
  if (raster.GetDataType() != Raster::R16 || raster.GetSize() != octree->GetMaskBlockSize() ||
      raster.GetDataSize() != static_cast<uint64_t>(octree->GetMaskBrickBytes())) {
    Print(LOG_ERROR,
          "Failed saving mask block %d to %s: the raster is not one 16-bit mask block of %d x %d "
          "x %d",
          block, path.c_str(), octree->GetMaskBlockSize().x, octree->GetMaskBlockSize().y,
          octree->GetMaskBlockSize().z);
    return;
  }
  // 1. A block without a record has no place to go (never offset 0 + 20).
  const int64_t data = octree->GetOctreeBlockEntryOffset(frame, block) == 0
                           ? 0
                           : octree->GetOctreeBlockOffsetByPath(block);
  if (data < static_cast<int64_t>(MaskFile::kHeaderBytes + MaskFile::kRecordHeaderBytes)) {
    Print(LOG_ERROR, "Failed saving mask block %d of frame %d to %s: the block has no record",
          block, frame, path.c_str());
    return;
  }
  const uint64_t offset = static_cast<uint64_t>(data);
  // 2.
  {
    std::lock_guard<std::mutex> lock(m_appendMutex);
    ++m_pendingMaskSaves;
  }
  // 3.
  auto* task = new TaskManager::Task(
      [this, raster, block, frame, octree, offset, path](std::function<void()>& onDone) {
        // 4. No block is written before every queued record exists.
        WaitForAppends();
        bool refused;
        {
          std::lock_guard<std::mutex> lock(m_appendMutex);
          refused = m_failedAppends.count({frame, block}) != 0;
        }
        bool written = false;
        int error = 0;
        if (!refused) {
          std::lock_guard<std::mutex> lock(m_maskMutex);
          if (MaskFile::IsReadOnly(path)) {
            error = EACCES;
          } else {
            Descriptor file(path);
            written = file.Ok() && file.WriteAt(offset, raster.GetData(),
                                                static_cast<size_t>(raster.GetDataSize()));
            error = errno;
          }
        }
        {
          std::lock_guard<std::mutex> lock(m_appendMutex);
          --m_pendingMaskSaves;
        }
        // 5.
        onDone = [this, block, frame, octree, path, written, refused, error] {
          if (written) {
            Print(LOG_INFO, "Mask raster %d saved.", block);
          } else {
            // Not reported saved: the block waits to be saved again, so the
            // painted voxels stay in memory.
            Print(LOG_ERROR, "Failed saving mask block %d of frame %d to %s: %s", block, frame,
                  path.c_str(), refused ? "its record could not be written" : std::strerror(error));
            if (!refused) octree->AddMaskBlockToSave(block);
          }
          std::lock_guard<std::mutex> lock(m_appendMutex);
          octree->SetIsSavingMaskBlock(m_pendingMaskSaves != 0);
        };
      },
      "Save mask block");
  if (async) {
    GetTaskManager()->AddTask(task);
  } else {
    std::unique_ptr<TaskManager::Task> owned(task);
    owned->Run();
    if (owned->onDone) owned->onDone();
  }
}

// ---- Counting missing blocks ----

unsigned ROIManager::GetMissingBlockCount(glm::ivec3 offset, glm::ivec3 size,
                                          std::vector<int> frames) {
  VoxelProject* project = GetManagerProject();
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!octree) return 0;
  const ProjectIO::Project file = project->GetProjectFile();
  const int treeK = file.GetTreeK();
  const int height = file.GetPyramidHeight();
  const glm::ivec3 block = file.GetBlockSize();
  if (block.x <= 0 || block.y <= 0 || block.z <= 0 || size.x <= 0 || size.y <= 0 || size.z <= 0)
    return 0;
  // 1. Block coordinates inside the pyramid only.
  const int side = Pow(2, height);
  const glm::ivec3 cells(side, side, treeK == 8 ? side : 1);
  const glm::ivec3 first =
      glm::clamp(glm::max(offset, glm::ivec3(0)) / block, glm::ivec3(0), cells - 1);
  const glm::ivec3 last = glm::clamp((offset + size - 1) / block, glm::ivec3(0), cells - 1);
  // 2.
  std::set<int> nodes;
  for (int z = first.z; z <= last.z; ++z) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int x = first.x; x <= last.x; ++x) {
        for (int n = static_cast<int>(ProjectIO::NodeFromCell(treeK, height, glm::ivec3(x, y, z)));;
             n = (n - 1) / treeK) {
          if (!nodes.insert(n).second || n == 0) break;
        }
      }
    }
  }
  // 3.
  const int frameCount = std::max(file.GetFrameCount(), 1);
  unsigned count = 0;
  for (int frame : frames) {
    if (frame < 0 || frame >= frameCount) {
      Print(LOG_WARNING, "Frame %d is not a frame of the project (it has %d); it is not counted",
            frame, frameCount);
      continue;
    }
    for (int n : nodes) {
      if (octree->GetOctreeBlockEntryOffset(frame, n) == 0) ++count;
    }
  }
  return count;
}

// ---- Importing a mask volume ----

void ROIManager::PostProgress(float percent) {
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  if (!room) return;
  GetTaskManager()->AddMainThreadTask(
      new std::function<void()>([room, percent] { room->UpdateProgressBar(percent * 0.01f); }));
}

void ROIManager::ImportMaskVolume(DataProvider& source, glm::ivec3 offset, glm::ivec3 size) {
  VoxelProject* project = GetManagerProject();
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!octree || octree->GetMaskOctreePath().empty()) {
    Print(LOG_ERROR, "Import ROI Mask: the project has no mask file to import into");
    return;
  }
  if (!source.Valid()) {
    Print(LOG_ERROR, "Import ROI Mask: the source holds no image");
    return;
  }
  // Mask ids are 16-bit; anything else would be read with the wrong pitch.
  if (source.GetDataType() != ProjectIO::UINT16 ||
      source.GetChannelsCount() != ProjectIO::SingleChannel) {
    Print(LOG_ERROR,
          "Import ROI Mask: the source is not a single-channel 16-bit id volume; nothing was "
          "imported");
    return;
  }
  // The source fills the region voxel for voxel (slices are read whole, at
  // the source's own width): one of another size would land rows at the
  // wrong place or leave part of the region unwritten.
  const glm::ivec3 sourceSize = source.GetSize();
  if (sourceSize != size) {
    Print(LOG_ERROR,
          "Import ROI Mask: the source is (%d, %d, %d) voxels but the region is (%d, %d, %d); "
          "nothing was imported",
          sourceSize.x, sourceSize.y, sourceSize.z, size.x, size.y, size.z);
    return;
  }
  auto plan = std::make_shared<ImportPlan>();
  plan->project = project->GetProjectFile();
  plan->treeK = plan->project.GetTreeK();
  plan->height = plan->project.GetPyramidHeight();
  plan->blockSize = plan->project.GetBlockSize();
  plan->maskBlockSize = octree->GetMaskBlockSize();
  plan->blockBytes = static_cast<uint64_t>(octree->GetMaskBrickBytes());
  const glm::ivec3 B = plan->blockSize;
  if (B.x <= 0 || B.y <= 0 || B.z <= 0) {
    Print(LOG_ERROR, "Import ROI Mask: the project has no blocks");
    return;
  }
  if (offset.x < 0 || offset.y < 0 || offset.z < 0) {
    Print(LOG_ERROR, "Import ROI Mask: the region starts at (%d, %d, %d), outside the volume",
          offset.x, offset.y, offset.z);
    return;
  }
  // The region stays inside the pyramid and inside the source.
  const int side = Pow(2, plan->height);
  const glm::ivec3 volume = B * glm::ivec3(side, side, plan->treeK == 8 ? side : 1);
  const glm::ivec3 clamped = glm::min(size, glm::min(volume - offset, sourceSize));
  if (clamped.x <= 0 || clamped.y <= 0 || clamped.z <= 0) {
    Print(LOG_ERROR,
          "Import ROI Mask: the region (%d, %d, %d) + (%d, %d, %d) covers no voxel of the volume "
          "(%d, %d, %d) and the source (%d, %d, %d); nothing was imported",
          offset.x, offset.y, offset.z, size.x, size.y, size.z, volume.x, volume.y, volume.z,
          sourceSize.x, sourceSize.y, sourceSize.z);
    return;
  }
  if (clamped != size) {
    Print(LOG_WARNING,
          "Import ROI Mask: the region (%d, %d, %d) is cut to (%d, %d, %d) to fit the volume and "
          "the source",
          size.x, size.y, size.z, clamped.x, clamped.y, clamped.z);
  }
  plan->source = source;
  plan->offset = offset;
  plan->size = clamped;
  plan->octree = octree;
  plan->path = octree->GetMaskOctreePath().string();
  // 2. The plan: z outermost, then y, then x.
  const glm::ivec3 first = offset / B;
  const glm::ivec3 last = (offset + clamped - 1) / B;
  plan->slices.assign(static_cast<size_t>(clamped.z), {});
  std::vector<std::set<int>> levels(static_cast<size_t>(plan->height));
  for (int z = first.z; z <= last.z; ++z) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int x = first.x; x <= last.x; ++x) {
        ImportPlan::Block b;
        b.node = static_cast<int>(
            ProjectIO::NodeFromCell(plan->treeK, plan->height, glm::ivec3(x, y, z)));
        b.origin = glm::ivec3(x, y, z) * B;
        b.start = glm::clamp(offset - b.origin, glm::ivec3(0), B);
        b.end = glm::clamp(offset + clamped - b.origin, glm::ivec3(0), B);
        b.source = glm::max(b.origin - offset, glm::ivec3(0));
        const size_t index = plan->blocks.size();
        plan->blocks.push_back(b);
        for (int k = b.start.z; k < b.end.z; ++k) {
          plan->slices[static_cast<size_t>(b.origin.z + k - offset.z)].push_back(index);
        }
        int n = b.node;
        for (int level = plan->height - 1; level >= 0; --level) {
          n = (n - 1) / plan->treeK;
          levels[static_cast<size_t>(level)].insert(n);
        }
      }
    }
  }
  for (int level = plan->height - 1; level >= 0; --level) {
    const std::set<int>& nodes = levels[static_cast<size_t>(level)];
    plan->ancestors.emplace_back(nodes.begin(), nodes.end());
  }
  // 1.
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
    room->OpenProgressBar("Import ROI Mask");
  auto* task = new TaskManager::Task(
      [this, plan](std::function<void()>& onDone) {
        RunImport(plan);
        onDone = [this, plan] {
          // 6.
          if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->CloseProgressBar();
          // The mask textures on the GPU still hold the blocks as they were
          // before: the next frame must show the imported ids.
          VoxelProject* current = GetManagerProject();
          if (current != nullptr && current->GetOctree() == plan->octree)
            plan->octree->RefreshMaskBlocks(0, plan->written);
        };
      },
      "Import ROI Mask");
  GetTaskManager()->AddTask(task);
}

bool ROIManager::IsWholeBlockOfRun(const ImportPlan& plan, size_t block,
                                   const std::vector<Raster>& run, int j0) {
  const ImportPlan::Block& b = plan.blocks[block];
  const glm::ivec3 M = plan.maskBlockSize;
  if (b.start != glm::ivec3(0) || b.end != M || static_cast<int>(run.size()) != M.z ||
      plan.offset.z + j0 != b.origin.z)
    return false;
  return std::all_of(run.begin(), run.end(), [](const Raster& slice) { return slice.Valid(); });
}

void ROIManager::GatherBlocks(const ImportPlan& plan, const size_t* blocks, size_t count,
                              const std::vector<Raster>& run, uint8_t* const* rows) {
  const ImportPlan::Block& first = plan.blocks[blocks[0]];
  const glm::ivec3 M = plan.maskBlockSize;
  const size_t rowBytes = static_cast<size_t>(M.x) * 2;
  size_t at = 0;
  for (int z = 0; z < M.z; ++z) {
    const Raster& slice = run[static_cast<size_t>(z)];
    // The rows are checked once per slice: the block is covered whole, so
    // every row it takes lies inside the slice.
    const uint8_t* row =
        slice.GetScanLinePtr(first.source.y, 0) + static_cast<size_t>(first.source.x) * 2;
    const size_t pitch = static_cast<size_t>(slice.GetScanLineSizeAligned());
    for (int y = 0; y < M.y; ++y, row += pitch, at += rowBytes) {
      for (size_t i = 0; i < count; ++i) std::memcpy(rows[i] + at, row + i * rowBytes, rowBytes);
    }
  }
}

// Writes the covered part of the run's slices (slice j0 first; an invalid
// raster: a slice that could not be read, skipped) into the block's record
// at `entry`, in as few writes as the covered part allows: one for a block
// covered whole in x and y, one per slice for whole rows, one per row
// otherwise. Returns the number of failed writes.
int ROIManager::CopyRunIntoBlock(const ImportPlan& plan, size_t block, uint64_t entry,
                                 const std::vector<Raster>& run, int j0, int fd,
                                 std::vector<uint8_t>& rows) {
  const ImportPlan::Block& b = plan.blocks[block];
  const glm::ivec3 M = plan.maskBlockSize;
  const int j1 = j0 + static_cast<int>(run.size());
  const int width = b.end.x - b.start.x;
  const int sx = b.source.x;
  const bool wholeRows = b.start.x == 0 && width == M.x;
  const bool wholePlanes = wholeRows && b.start.y == 0 && b.end.y - b.start.y == M.y;
  const size_t rowBytes = static_cast<size_t>(width) * 2;
  const size_t rowCount = static_cast<size_t>(b.end.y - b.start.y);
  int failed = 0;
  auto sourceRow = [&](int j, int y) {
    const int sy = b.source.y + (y - b.start.y);
    return run[static_cast<size_t>(j - j0)].GetScanLinePtr(sy, 0) + static_cast<size_t>(sx) * 2;
  };
  auto dataAt = [&](int j, int y, int x) {
    const int zInBlock = plan.offset.z + j - b.origin.z;
    return entry + MaskFile::kRecordHeaderBytes +
           ((static_cast<uint64_t>(zInBlock) * static_cast<uint64_t>(M.y) +
             static_cast<uint64_t>(y)) *
                static_cast<uint64_t>(M.x) +
            static_cast<uint64_t>(x)) *
               2;
  };
  // Gathers the covered rows of slices [first, last) into `rows`.
  auto gather = [&](int first, int last) {
    rows.resize(rowBytes * rowCount * static_cast<size_t>(last - first));
    uint8_t* out = rows.data();
    for (int j = first; j < last; ++j) {
      for (int y = b.start.y; y < b.end.y; ++y, out += rowBytes)
        std::memcpy(out, sourceRow(j, y), rowBytes);
    }
  };
  auto write = [&](uint64_t at, const uint8_t* data, size_t size) {
    if (!SB::WriteFullyAt(fd, at, data, size)) {
      VLASSERT(false, "Failed to copy scanline");
      ++failed;
    }
  };
  // Spans of slices that were read.
  for (int j = j0; j < j1;) {
    if (!run[static_cast<size_t>(j - j0)].Valid()) {
      ++j;
      continue;
    }
    int k = j;
    while (k < j1 && run[static_cast<size_t>(k - j0)].Valid()) ++k;
    if (wholePlanes) {
      gather(j, k);
      std::lock_guard<std::mutex> lock(m_maskMutex);
      write(dataAt(j, 0, 0), rows.data(), rows.size());
    } else if (wholeRows) {
      for (int z = j; z < k; ++z) {
        gather(z, z + 1);
        std::lock_guard<std::mutex> lock(m_maskMutex);
        write(dataAt(z, b.start.y, 0), rows.data(), rows.size());
      }
    } else {
      std::lock_guard<std::mutex> lock(m_maskMutex);
      for (int z = j; z < k; ++z) {
        for (int y = b.start.y; y < b.end.y; ++y)
          write(dataAt(z, y, b.start.x), sourceRow(z, y), rowBytes);
      }
    }
    j = k;
  }
  return failed;
}

void ROIManager::RunImport(const std::shared_ptr<ImportPlan>& plan) {
  OctreeDriver* octree = plan->octree;
  const glm::ivec3 B = plan->blockSize;
  const glm::ivec3 M = plan->maskBlockSize;
  // 3. Only frame 0 is imported.
  std::vector<int> all;
  for (const ImportPlan::Block& b : plan->blocks) all.push_back(b.node);
  for (const std::vector<int>& level : plan->ancestors)
    all.insert(all.end(), level.begin(), level.end());
  std::vector<int> unrecorded;
  for (int node : all) {
    if (octree->GetOctreeBlockEntryOffset(0, node) == 0) unrecorded.push_back(node);
  }
  octree->AppendMaskBlocks(0, unrecorded);
  plan->written = all;
  const int zStep = plan->treeK / 4;
  const size_t voxelCount = static_cast<size_t>(plan->blockBytes) / 2;
  // The parents of the finest blocks are built as soon as the last layer of
  // their imported children is written, while those children's rows are
  // still at hand, when one layer of parents fits in kRunBytes (and else
  // from the records read back at the end, as the coarser levels are).
  struct EarlyParent {
    uint16_t* voxels = nullptr;
    std::array<char, 8> fromCopy{};
    int lastLayer = 0;
  };
  std::map<int, EarlyParent> early;
  // Buffers of parents not begun or already built, kept for the next layers
  // (memory given back and taken again costs fresh page faults), and those
  // taken beyond them.
  std::vector<uint16_t*> spareParents;
  std::deque<std::vector<uint16_t>> moreParents;
  std::set<int> builtEarly;
  std::map<int, int> lastLayerOf;  // parent -> last layer of its imported children
  bool buildEarly = !plan->ancestors.empty();
  size_t parentBytes = 0;
  if (buildEarly) {
    std::map<int, std::set<int>> parentsPerLayer;
    for (const ImportPlan::Block& b : plan->blocks) {
      const int parent = (b.node - 1) / plan->treeK;
      const int layer = b.origin.z / B.z;
      int& last = lastLayerOf.emplace(parent, layer).first->second;
      last = std::max(last, layer);
      parentsPerLayer[layer / zStep].insert(parent);
    }
    // A layer's parents are all built before the next layer's are begun.
    size_t most = 0;
    for (const auto& layer : parentsPerLayer) most = std::max(most, layer.second.size());
    parentBytes = most * static_cast<size_t>(plan->blockBytes);
    // Kept well inside the budget, which the run of slices shares: a
    // reservation waits until it fits.
    buildEarly = parentBytes <= std::min(kRunBytes, plan->project.GetReserver().GetLimit() / 4);
  }
  MemoryReservation parentReservation =
      buildEarly ? plan->project.GetReserver().MakeAReservation(parentBytes) : MemoryReservation();
  // Two groups' rows per helper in flight to the writer (the first also
  // this thread's own when it copies alone), and each helper's buffer for
  // blocks covered in part. A group has at most `widest` blocks: the most
  // whole blocks side by side in a row of the plan, up to `groupMost`.
  std::vector<GroupRows> copierRows(2 * (kCopiers - 1));
  std::vector<std::vector<uint8_t>> helperRows(kCopiers);
  const size_t groupMost = std::clamp<size_t>(
      kGroupBytes / std::max<size_t>(static_cast<size_t>(plan->blockBytes), 1), 1, kGroupBlocks);
  size_t widest = 0;
  for (size_t i = 0, side = 0; i < plan->blocks.size(); ++i) {
    const ImportPlan::Block& b = plan->blocks[i];
    const bool whole = b.start == glm::ivec3(0) && b.end == M;
    const bool next = i > 0 && side > 0 && side < groupMost &&
                      b.source.y == plan->blocks[i - 1].source.y &&
                      b.source.z == plan->blocks[i - 1].source.z &&
                      b.source.x == plan->blocks[i - 1].source.x + M.x;
    side = whole ? (next ? side + 1 : 1) : 0;
    widest = std::max(widest, side);
  }
  // Taken now, while the records are written.
  const size_t parentSlots = buildEarly ? parentBytes / static_cast<size_t>(plan->blockBytes) : 0;
  const CopyMemory copyMemory(
      (copierRows.size() * widest + parentSlots) * static_cast<size_t>(plan->blockBytes), kCopiers);
  for (size_t k = 0; k < copierRows.size(); ++k) {
    for (size_t i = 0; i < widest; ++i)
      copierRows[k][i] =
          copyMemory.Data() + (k * widest + i) * static_cast<size_t>(plan->blockBytes);
  }
  for (size_t i = 0; i < parentSlots; ++i) {
    spareParents.push_back(
        reinterpret_cast<uint16_t*>(copyMemory.Data() + (copierRows.size() * widest + i) *
                                                            static_cast<size_t>(plan->blockBytes)));
  }
  {
    float progress = 0.0f;
    std::unique_lock<std::mutex> lock(m_appendMutex);
    while (!m_appendQueue.empty()) {
      m_appendCondition.wait_for(lock, kAppendPoll);
      progress = std::min(progress + 1.0f, 45.0f);
      lock.unlock();
      PostProgress(progress);
      lock.lock();
    }
  }
  // A block without a record (demo mode, a read-only file, a failed append)
  // is skipped: writing it would land at offset 0 + 20, in the header.
  auto entryOf = [&](int node) -> uint64_t {
    {
      std::lock_guard<std::mutex> lock(m_appendMutex);
      if (m_failedAppends.count({0, node})) return 0;
    }
    return static_cast<uint64_t>(octree->GetOctreeBlockEntryOffset(0, node));
  };
  std::map<int, uint64_t> entries;
  int skipped = 0;
  for (int node : all) {
    entries[node] = entryOf(node);
    if (entries[node] == 0) {
      ++skipped;
      Print(LOG_ERROR, "Import ROI Mask: block %d of frame 0 has no record in %s; it is skipped",
            node, plan->path.c_str());
    }
  }
  std::atomic<int> failedWrites{0};
  Descriptor file(plan->path);
  if (!file.Ok()) {
    Print(LOG_ERROR, "Import ROI Mask: the mask file %s cannot be opened for writing (%s)",
          plan->path.c_str(), std::strerror(errno));
    return;
  }
  // A parent is the decimation of its children put side by side. Children
  // are read back from the file itself (checked framing), not from any
  // cache that may hold their old contents, except those whose whole record
  // a copier has just written from its buffer (`fromCopy[l]`): their
  // voxels went into the parent straight from that buffer. Children without
  // a record stay zero.
  std::vector<uint8_t> record(static_cast<size_t>(plan->blockBytes) + 24);
  std::vector<uint16_t> reduced(voxelCount);
  auto buildParent = [&](int n, uint64_t entry, uint16_t* voxelsOut, const char* fromCopy) {
    for (int l = 0; l < plan->treeK; ++l) {
      if (fromCopy && fromCopy[l]) continue;
      const int child = plan->treeK * n + 1 + l;
      const uint64_t childEntry = entryOf(child);
      if (childEntry == 0) continue;
      uint32_t marks[5];
      uint32_t endMark = 0;
      const bool read = file.ReadAt(childEntry, record.data(), record.size());
      if (read) {
        std::memcpy(marks, record.data(), 20);
        std::memcpy(&endMark, record.data() + 20 + plan->blockBytes, 4);
      }
      if (!read || marks[0] != MaskFile::kRecordStart || marks[1] != plan->blockBytes ||
          marks[2] != 0 || marks[3] != static_cast<uint32_t>(child) ||
          endMark != MaskFile::kRecordEnd) {
        Print(LOG_ERROR, "Import ROI Mask: the record of block %d at %llu in %s is damaged", child,
              static_cast<unsigned long long>(childEntry), plan->path.c_str());
        ++failedWrites;
        continue;
      }
      DecimateChild(reinterpret_cast<const uint16_t*>(record.data() + 20), l, M, zStep, voxelsOut);
    }
    bool written;
    {
      std::lock_guard<std::mutex> lock(m_maskMutex);
      written = file.WriteAt(entry + MaskFile::kRecordHeaderBytes, voxelsOut,
                             static_cast<size_t>(plan->blockBytes));
    }
    if (!written) {
      VLASSERT(false, "Failed to downsampled mask block %d at frame %d", n, 0);
      ++failedWrites;
    }
  };
  // 4. Slices are read once each, in runs of up to a block's depth that are
  // held together, so that every block takes a run's rows in as few writes
  // as its covered part allows: one write for a block covered whole in x
  // and y, one per slice for whole rows, one per row otherwise. A run never
  // crosses a layer of blocks and holds at most kRunBytes (one slice at
  // least).
  const glm::ivec3 sourceSize = plan->source.GetSize();
  const size_t sliceBytes =
      static_cast<size_t>(sourceSize.x) * static_cast<size_t>(sourceSize.y) * 2;
  const int runMost = static_cast<int>(
      std::clamp<size_t>(kRunBytes / std::max<size_t>(sliceBytes, 1), 1, static_cast<size_t>(B.z)));
  MemoryReservation reservation =
      plan->project.GetReserver().MakeAReservation(sliceBytes * static_cast<size_t>(runMost));
  std::vector<Raster> run;
  for (int j0 = 0; j0 < plan->size.z;) {
    // The run: slices of one layer of blocks.
    const int layer = (plan->offset.z + j0) / B.z;
    int j1 = j0;
    while (j1 < plan->size.z && j1 - j0 < runMost && (plan->offset.z + j1) / B.z == layer) ++j1;
    run.assign(static_cast<size_t>(j1 - j0), Raster());
    for (int j = j0; j < j1; ++j) {
      Raster slice =
          plan->source.ReadBlock(glm::ivec3(0, 0, j), glm::ivec3(sourceSize.x, sourceSize.y, 1), 0);
      if (!slice.Valid() || slice.GetDataType() != Raster::R16 ||
          slice.GetSize().x < plan->size.x || slice.GetSize().y < plan->size.y) {
        Print(LOG_ERROR, "Import ROI Mask: slice %d of the source could not be read", j);
        ++failedWrites;
        continue;
      }
      run[static_cast<size_t>(j - j0)] = std::move(slice);
    }
    // The run's blocks, and the parents they are the first of the import's
    // children to reach.
    const std::vector<size_t>& layerBlocks = plan->slices[static_cast<size_t>(j0)];
    if (buildEarly) {
      for (size_t index : layerBlocks) {
        const int parent = (plan->blocks[index].node - 1) / plan->treeK;
        if (early.count(parent) || builtEarly.count(parent) || entries[parent] == 0) continue;
        EarlyParent& made = early[parent];
        if (!spareParents.empty()) {
          made.voxels = spareParents.back();
          spareParents.pop_back();
        } else {
          made.voxels = moreParents.emplace_back(voxelCount).data();
        }
        std::fill_n(made.voxels, voxelCount, uint16_t{0});
        made.lastLayer = lastLayerOf[parent];
      }
    }
    // A block covered whole, whose whole depth the run holds, is gathered by
    // a helper and written by this thread, each right after the one before
    // as a sequential write goes: no write waits for another's lock, and
    // gathering overlaps writing. Such blocks side by side in x are gathered
    // together (a group), so that the source is read a whole row at a time.
    // Other blocks are copied by whoever takes them. Each child of a parent
    // is one helper's, and its octant of the parent its own.
    const uint64_t blockBytes = plan->blockBytes;
    auto decimateIntoParent = [&](int node, const uint8_t* rows) {
      const auto parent = early.find((node - 1) / plan->treeK);
      if (parent == early.end()) return;
      DecimateChild(reinterpret_cast<const uint16_t*>(rows), node - 1 - plan->treeK * parent->first,
                    M, zStep, parent->second.voxels);
    };
    auto written = [&](int node, bool ok) {
      if (!ok) {
        VLASSERT(false, "Failed to copy scanline");
        ++failedWrites;
        return;
      }
      const auto parent = early.find((node - 1) / plan->treeK);
      if (parent != early.end())
        parent->second.fromCopy[static_cast<size_t>(node - 1 - plan->treeK * parent->first)] = 1;
    };
    // The layer's blocks in groups: [first, first + count) of layerBlocks,
    // all gathered whole, or one block copied by CopyRunIntoBlock, or one
    // block without a record, skipped.
    struct Group {
      size_t first = 0;
      size_t count = 1;
      bool whole = false;
    };
    std::vector<Group> groups;
    {
      auto recorded = [&](size_t taken) {
        const auto entry = entries.find(plan->blocks[layerBlocks[taken]].node);
        return entry != entries.end() && entry->second != 0;
      };
      for (size_t taken = 0; taken < layerBlocks.size();) {
        Group group;
        group.first = taken;
        group.whole =
            widest > 0 && recorded(taken) && IsWholeBlockOfRun(*plan, layerBlocks[taken], run, j0);
        ++taken;
        // The first group of each helper is small: the writer waits for it.
        const size_t most = groups.size() < kCopiers - 1 ? std::min<size_t>(widest, 2) : widest;
        while (group.whole && group.count < most && taken < layerBlocks.size() && recorded(taken) &&
               IsWholeBlockOfRun(*plan, layerBlocks[taken], run, j0)) {
          const ImportPlan::Block& before = plan->blocks[layerBlocks[taken - 1]];
          const ImportPlan::Block& next = plan->blocks[layerBlocks[taken]];
          if (next.source.y != before.source.y || next.source.x != before.source.x + M.x) break;
          ++group.count;
          ++taken;
        }
        groups.push_back(group);
      }
    }
    struct Handed {
      const Group* group = nullptr;
      GroupRows* rows = nullptr;
    };
    std::mutex handMutex;
    std::condition_variable handCondition;
    std::deque<Handed> handed;
    std::vector<GroupRows*> freeRows;
    for (GroupRows& rows : copierRows) freeRows.push_back(&rows);
    auto writeGroup = [&](const Group& group, GroupRows& rows) {
      for (size_t i = 0; i < group.count; ++i) {
        const int node = plan->blocks[layerBlocks[group.first + i]].node;
        bool ok;
        {
          std::lock_guard<std::mutex> lock(m_maskMutex);
          ok = file.WriteAt(entries.at(node) + MaskFile::kRecordHeaderBytes, rows[i],
                            static_cast<size_t>(blockBytes));
        }
        written(node, ok);
      }
    };
    const size_t helpers = std::min<size_t>(kCopiers - 1, layerBlocks.size() / 2);
    size_t helpersLeft = helpers;
    std::atomic<size_t> nextGroup{0};
    auto copy = [&](bool hand, std::vector<uint8_t>& partRows) {
      for (size_t taken = nextGroup++; taken < groups.size(); taken = nextGroup++) {
        const Group& group = groups[taken];
        const size_t index = layerBlocks[group.first];
        if (!group.whole) {
          const auto entry = entries.find(plan->blocks[index].node);
          if (entry == entries.end() || entry->second == 0) continue;
          failedWrites +=
              CopyRunIntoBlock(*plan, index, entry->second, run, j0, file.Fd(), partRows);
          continue;
        }
        GroupRows* rows = &copierRows.front();
        if (hand) {
          std::unique_lock<std::mutex> lock(handMutex);
          handCondition.wait(lock, [&] { return !freeRows.empty(); });
          rows = freeRows.back();
          freeRows.pop_back();
        }
        GatherBlocks(*plan, &layerBlocks[group.first], group.count, run, rows->data());
        for (size_t i = 0; i < group.count; ++i)
          decimateIntoParent(plan->blocks[layerBlocks[group.first + i]].node, (*rows)[i]);
        if (hand) {
          {
            std::lock_guard<std::mutex> lock(handMutex);
            handed.push_back({&group, rows});
          }
          handCondition.notify_all();
        } else {
          writeGroup(group, *rows);
        }
      }
      if (hand) {
        {
          std::lock_guard<std::mutex> lock(handMutex);
          --helpersLeft;
        }
        handCondition.notify_all();
      }
    };
    if (helpers == 0) {
      copy(false, helperRows[0]);
    } else {
      std::vector<std::thread> copiers;
      for (size_t i = 0; i < helpers; ++i)
        copiers.emplace_back(copy, true, std::ref(helperRows[i]));
      for (;;) {
        Handed next;
        {
          std::unique_lock<std::mutex> lock(handMutex);
          handCondition.wait(lock, [&] { return !handed.empty() || helpersLeft == 0; });
          if (handed.empty()) break;
          next = handed.front();
          handed.pop_front();
        }
        writeGroup(*next.group, *next.rows);
        {
          std::lock_guard<std::mutex> lock(handMutex);
          freeRows.push_back(next.rows);
        }
        handCondition.notify_all();
      }
      for (std::thread& copier : copiers) copier.join();
    }
    // Parents whose imported children are all written now.
    if (j1 == plan->size.z || (plan->offset.z + j1) % B.z == 0) {
      const int layer = (plan->offset.z + j1 - 1) / B.z;
      for (auto parent = early.begin(); parent != early.end();) {
        if (parent->second.lastLayer > layer && j1 != plan->size.z) {
          ++parent;
          continue;
        }
        buildParent(parent->first, entries[parent->first], parent->second.voxels,
                    parent->second.fromCopy.data());
        builtEarly.insert(parent->first);
        spareParents.push_back(parent->second.voxels);
        parent = early.erase(parent);
      }
    }
    run.clear();
    PostProgress(
        std::min(45.0f + 40.0f * static_cast<float>(j1) / static_cast<float>(plan->size.z), 85.0f));
    j0 = j1;
  }
  // 5. The coarser levels, deepest first, each parent once its children
  // below are written (see buildParent).
  size_t total = 0;
  for (const std::vector<int>& level : plan->ancestors) total += level.size();
  size_t done = 0;
  for (const std::vector<int>& level : plan->ancestors) {
    for (int n : level) {
      ++done;
      if (builtEarly.count(n)) continue;
      const uint64_t entry = entries.count(n) ? entries[n] : entryOf(n);
      if (entry == 0) continue;
      std::fill(reduced.begin(), reduced.end(), uint16_t{0});
      buildParent(n, entry, reduced.data(), nullptr);
      PostProgress(std::min(
          85.0f + 15.0f * static_cast<float>(done) / static_cast<float>(std::max<size_t>(total, 1)),
          100.0f));
    }
  }
  (void)B;
  // The project's cache must not serve the blocks' old contents.
  plan->project.DeleteMaskBlocks(all, 0);
  if (failedWrites > 0 || skipped > 0) {
    Print(LOG_ERROR,
          "Import ROI Mask into %s is incomplete: %d blocks without a record were skipped and %d "
          "reads or writes failed",
          plan->path.c_str(), skipped, failedWrites.load());
  } else {
    Print(LOG_INFO, "Import ROI Mask: %zu blocks and %zu coarser blocks written to %s",
          plan->blocks.size(), total, plan->path.c_str());
  }
}
