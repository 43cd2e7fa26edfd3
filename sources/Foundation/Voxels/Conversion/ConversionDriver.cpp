#include "Foundation/Voxels/Conversion/ConversionDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/Conversion/BandBlocks.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/internal/Half.h"
#include "ProjectFileIO/BrickBufferPool.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

using ProjectIO::Project;

constexpr float kLastPercentBeforeFinish = 99.9f;
constexpr auto kWritePollPause = std::chrono::milliseconds(1);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Bytes(uint64_t bytes) {
  return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

using Voxels::HalfToFloat;

uint16_t LabelOf(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(std::lround(value));
}

// Channel 0 of a plane as 16-bit ids: wider integers and floats clamp to
// 0 ... 65535 (floats rounded).
Raster ToLabels(const Raster& plane) {
  Raster single =
      Raster::GetChannelCount(plane.GetDataType()) > 1 ? plane.ExtractChannel(0) : plane;
  if (!single.Valid()) return Raster();
  if (single.GetDataType() == Raster::R16) return single;
  const glm::ivec3 size = single.GetSize();
  Raster labels = Raster::ConstructEmpty(Raster::R16, size);
  if (!labels.Valid()) return Raster();
  const Raster::SampleType sample = Raster::GetSampleType(single.GetDataType());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* in = single.GetScanLinePtr(y, z);
      uint8_t* out = labels.GetScanLinePtr(y, z);
      if (!in || !out) continue;
      for (int x = 0; x < size.x; ++x) {
        uint16_t id = 0;
        switch (sample) {
          case Raster::SampleType::UInt8: id = in[x]; break;
          case Raster::SampleType::UInt16: std::memcpy(&id, in + 2 * x, 2); break;
          case Raster::SampleType::UInt32: {
            uint32_t v;
            std::memcpy(&v, in + 4 * x, 4);
            id = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
            break;
          }
          case Raster::SampleType::Float: {
            float v;
            std::memcpy(&v, in + 4 * x, 4);
            id = LabelOf(v);
            break;
          }
          case Raster::SampleType::Half: {
            uint16_t bits;
            std::memcpy(&bits, in + 2 * x, 2);
            id = LabelOf(HalfToFloat(bits));
            break;
          }
        }
        std::memcpy(out + 2 * x, &id, 2);
      }
    }
  }
  return labels;
}

// Spare brick buffers kept at most, in bytes.
constexpr uint64_t kSpareBrickBytes = uint64_t{512} << 20;

}  // namespace

// One conversion: the state of a single Start.
class ConversionDriver::Run {
 public:
  Run(bool maskMode, bool stopAtFirstLoss, DataProvider input, Project output,
      std::atomic<float>& percentage, const std::atomic<bool>& cancel)
      : m_mask(maskMode),
        m_stopAtFirstLoss(stopAtFirstLoss),
        m_input(std::move(input)),
        m_output(std::move(output)),
        m_percentage(percentage),
        m_cancel(cancel) {}

  ~Run() {
    // Plane tasks refer to this run: they end before anything else goes.
    m_pool.reset();
  }

  // True when the project file is finished; otherwise Error() tells why.
  bool Execute() {
    if (!CheckInput() || !CheckOutput() || !Start()) return false;
    if (!m_mask && !WriteMetadata()) return false;
    if (!PlanMemory()) return false;
    {
      // Two bands and the parents being built, within the cap.
      const uint64_t wanted = 2 * static_cast<uint64_t>(m_bandRows) * m_cellsPerAxis +
                              static_cast<uint64_t>(m_geometry.height) + 1;
      const uint64_t capped = kSpareBrickBytes / std::max<uint64_t>(m_brickBytes, 1);
      m_buffers = std::make_shared<ProjectIO::BrickBufferPool>(
          SaturatingMultiply(std::min(wanted, capped), m_brickBytes));
    }
    m_pool = std::make_unique<TaskManager>(m_readers);
    for (int frame = 0; frame < m_frames; ++frame) {
      if (!ConvertFrame(frame)) return false;
    }
    m_pool.reset();
    // Once storage has written every brick, all their buffers are spares;
    // freeing a conversion's worth of them takes tens of milliseconds, so it
    // runs beside finishing the file and pushing it to the disk.
    if (!WaitForStorage(0, 0)) return false;
    std::thread release;
    try {
      release = std::thread([buffers = std::move(m_buffers)]() mutable { buffers.reset(); });
    } catch (const std::system_error&) {
      m_buffers.reset();  // no thread to spare: freed here instead
    }
    const bool finished = m_output.FinalizeConversion();
    if (release.joinable()) release.join();
    if (!finished) return Fail("the project file could not be finished");
    if (m_badPlanes > 0) {
      Print(LOG_WARNING, "Conversion finished with %d plane(s) stored as zeros.",
            m_badPlanes.load());
    }
    return true;
  }

  const std::string& Error() const { return m_error; }

  // The bad planes and left-out files seen (the error is filled by the caller).
  ConversionDriver::Result Outcome() {
    ConversionDriver::Result result;
    std::lock_guard<std::mutex> lock(m_badMutex);
    result.zeroPlanes = m_badPlanes.load();
    result.firstZeroPlane = m_firstBadPlane;
    result.filesLeftOut = m_filesLeftOut;
    return result;
  }

 private:
  // A brick built here: its buffer is kept so that the time it stays with
  // storage (queued for compression) can be watched.
  struct OwnedBrick {
    std::shared_ptr<std::vector<uint8_t>> buffer;
    Raster raster;
  };
  // A parent being filled by its children.
  struct Parent {
    OwnedBrick brick;
    MemoryReservation reservation;
    int children = 0;
    bool halfPlaced = false;  // its own half is in its parent already
  };
  // The leaf bricks of rows [firstRow, firstRow + rows) of a layer, from
  // their reading to their storing.
  struct Band {
    int layer = 0;
    int firstRow = 0;
    int rows = 0;
    std::vector<OwnedBrick> bricks;
    MemoryReservation reservation;  // the bricks' bytes and the band's reads
    bool reads = false;             // some of its voxels lie in the volume
    bool inBlocks = false;          // read in blocks, not planes
    std::atomic<bool> blockFailed{false};
  };

  bool Fail(std::string why) {
    if (m_error.empty()) m_error = std::move(why);
    return false;
  }

  // True (with the reason recorded) once the destructor asked to stop.
  bool Cancelled() {
    if (!m_cancel.load()) return false;
    Fail("it was stopped");
    return true;
  }

  bool CheckInput() {
    if (!m_input.Valid()) return Fail("there is no input to read");
    m_filesLeftOut = m_input.GetFilesLeftOut();
    if (!m_filesLeftOut.empty()) {
      Print(LOG_WARNING, "%zu input file(s) were left out by the reader (the first: %s).",
            m_filesLeftOut.size(), m_filesLeftOut.front().c_str());
    }
    m_size = m_input.GetSize();
    m_frames = m_input.GetFrameCount();
    const int type = static_cast<int>(m_input.GetDataType());
    const int channels = static_cast<int>(m_input.GetChannelsCount());
    if (m_size.x < 1 || m_size.y < 1 || m_size.z < 1) {
      return Fail(
          Format("the input has no voxels (size %d x %d x %d)", m_size.x, m_size.y, m_size.z));
    }
    if (m_frames < 1) return Fail(Format("the input has %d frames", m_frames));
    if (channels < 1 || channels > 4) {
      return Fail(Format("the input has %d channels (1 to 4 can be stored)", channels));
    }
    if (type < ProjectIO::UINT8 || type > ProjectIO::FLOAT) {
      return Fail(Format("the input's data type %d is not one a project can hold", type));
    }
    m_inType = static_cast<ProjectIO::DataType>(type);
    m_inChannels = static_cast<ProjectIO::Channels>(channels);
    m_planeType = ProjectIO::DataTypeAndChannelToRasterType(m_inType, m_inChannels);
    m_planeBytes = Raster::ComputeDataSize(m_planeType, glm::ivec3(m_size.x, m_size.y, 1));
    if (m_planeBytes == std::numeric_limits<uint64_t>::max()) {
      return Fail("a plane of the input is too large to hold");
    }
    return true;
  }

  bool CheckOutput() {
    if (!m_output.GetImplementation()) return Fail("there is no output project");
    if (m_output.GetStatus() != ProjectIO::PS_INVALID) {
      return Fail("the output is not a newly created project");
    }
    const bool hasDatabase = m_output.GetDBAccessor().IsOpen();
    if (m_mask && hasDatabase) {
      return Fail(
          "a label image converts only into a mask file output (a project created "
          "with the mask file flag)");
    }
    if (!m_mask && !hasDatabase) {
      return Fail(
          "the output project has no open metadata database (a mask file output "
          "takes a label image in mask mode)");
    }
    return true;
  }

  bool Start() {
    m_geometry = ProjectIO::ComputeProjectGeometry(m_size);
    const glm::ivec3 b = m_geometry.blockSize;
    if (b.x < 4 || b.y < 4 || b.z < 4) return Fail("no brick pyramid fits the input's size");
    m_nodes = ProjectIO::NodeCount(m_geometry.treeK, m_geometry.height);
    if (m_nodes < 1 || m_geometry.height > 30) {
      return Fail("the input is too large for a brick pyramid");
    }
    m_cellsPerAxis = 1 << m_geometry.height;
    const ProjectIO::DataType type = m_mask ? ProjectIO::UINT16 : m_inType;
    const ProjectIO::Channels channels = m_mask ? ProjectIO::SingleChannel : m_inChannels;
    m_brickType = ProjectIO::DataTypeAndChannelToRasterType(type, channels);
    m_brickBytes = Raster::ComputeDataSize(m_brickType, b);
    m_totalBricks = static_cast<double>(m_nodes) * m_frames;
    // The block index has one slot per brick of every frame, its size rounded
    // up to a power of two, and holds fewer than 2^30.
    const int64_t limit = Index::kCapacityLimit;
    int64_t slots = 1;
    if (m_nodes >= limit || m_frames >= limit / m_nodes) {
      slots = limit;
    } else {
      while (slots < m_nodes * m_frames) slots <<= 1;
    }
    if (slots >= limit) {
      return Fail(
          Format("the input is too large for one project: %d x %d x %d voxels in %d "
                 "frame(s) make %.0f bricks, and a project's block index holds at most "
                 "%lld (2^29) bricks over all frames",
                 m_size.x, m_size.y, m_size.z, m_frames, m_totalBricks,
                 static_cast<long long>(limit / 2)));
    }
    if (!m_output.Init(m_geometry, m_frames, type, channels)) {
      return Fail("the output project could not be started");
    }
    m_reserver = m_output.GetReserver();
    return true;
  }

  // Written before the first brick, so that an interrupted file keeps it.
  bool WriteMetadata() {
    const DataProvider& input = m_input;  // the const form reaches the reader's voxel size
    const std::shared_ptr<ProjectIO::ProjectImplInterface>& impl = m_output.GetImplementation();
    ProjectIO::DBAccessor accessor = m_output.GetDBAccessor();
    bool written = m_output.SetVoxelSize(input.GetVoxelDimensions());
    written = accessor.Put("voxelUnit", input.GetVoxelUnit()) && written;
    written = impl->SetUnpaddedImageDimensions(m_size) && written;
    const glm::mat4 affine = input.GetNIfTIAffine();
    if (affine != glm::mat4(0.0f)) {
      written = accessor.Put("NIfTIAffineTransform", affine) && written;
    }
    const glm::vec4 biasAndScale = input.GetDCMBiasAndScale();
    if (biasAndScale != glm::vec4(0.0f)) {
      written =
          accessor.PutValue("dcmBiasAndScale", ProjectIO::Detail::EncodeValue(biasAndScale)) &&
          written;
    }
    // Signed samples were raised to be stored: the offset gives them back.
    const int64_t offset = input.GetSignedSampleOffset();
    if (offset != 0) {
      written = accessor.Put(ProjectIO::kSignedSampleOffsetKey, offset) && written;
    }
    if (!written) return Fail("the project's metadata could not be written");
    return true;
  }

  // Picks how many rows of leaf bricks are built at once and how many planes
  // are read at once, so that two such bands, the planes in flight and the
  // partly built parents fit the output's memory budget.
  bool PlanMemory() {
    m_output.GetImplementation()->UpdateCacheSize();
    const uint64_t usable = static_cast<uint64_t>(m_reserver.GetLimit()) / 10 * 8;
    const uint64_t cells = static_cast<uint64_t>(m_cellsPerAxis);
    const uint64_t rowBytes = SaturatingMultiply(cells, m_brickBytes);
    // At most one brick layer per level of partly built parents.
    uint64_t parentBricks = 0;
    for (int level = 0; level < m_geometry.height; ++level) {
      parentBricks = SaturatingAdd(parentBricks, uint64_t{1} << std::min(2 * level, 62));
    }
    m_parentBytes = SaturatingMultiply(parentBricks, m_brickBytes);
    // A label plane may exist three times while converted.
    const uint64_t perPlane = SaturatingMultiply(m_planeBytes, m_mask ? 3 : 1);
    if (PlanBands(perPlane, usable, rowBytes)) {
      PlanBlockReads(perPlane, usable, rowBytes);
      return true;
    }
    return Fail(
        Format("converting it needs at least %s of memory (one row of bricks, one "
               "plane and the parents being built), more than the budget of %s",
               Bytes(SaturatingAdd(SaturatingAdd(SaturatingMultiply(rowBytes, 2), perPlane),
                                   m_parentBytes))
                   .c_str(),
               Bytes(usable).c_str()));
  }

  // The readers and the rows of a band for `perReader` bytes in flight per
  // reader (a plane, or a block); false when not even one row fits.
  bool PlanBands(uint64_t perReader, uint64_t usable, uint64_t rowBytes) {
    const uint64_t cells = static_cast<uint64_t>(m_cellsPerAxis);
    const int planesPerLayer = std::min(m_geometry.blockSize.z, m_size.z);
    const int workers = TaskManager::WorkerCountFor(SB::UsableCores());
    for (int readers = std::min(workers, planesPerLayer); readers >= 1; --readers) {
      const uint64_t fixed = SaturatingAdd(SaturatingMultiply(perReader, readers), m_parentBytes);
      if (fixed >= usable) continue;
      // Two bands of bricks, plus a quarter band of down-sampled halves.
      const uint64_t perRow = SaturatingAdd(SaturatingMultiply(rowBytes, 2), rowBytes / 4);
      const uint64_t rows = (usable - fixed) / std::max<uint64_t>(perRow, 1);
      if (rows >= 1) {
        m_readers = readers;
        m_bandRows = static_cast<int>(std::min<uint64_t>(rows, cells));
        m_bandTransient = SaturatingAdd(SaturatingMultiply(perReader, m_readers),
                                        SaturatingMultiply(rowBytes, m_bandRows) / 4);
        return true;
      }
    }
    return false;
  }

  // Whether bands are read in blocks of the source's own shape, and their
  // tile. Blocks larger than a plane are planned for in memory in its place,
  // where that leaves the bands as they are with planes (so the bricks are
  // made, and stored, in the same order); otherwise blocks no larger than a
  // plane are read, within the memory planned for planes. A
  // keep-holes conversion whose layers take several bands reads planes:
  // there a plane that cannot be read is zeroed in every band, which the
  // reads of one band's blocks cannot tell.
  void PlanBlockReads(uint64_t perPlane, uint64_t usable, uint64_t rowBytes) {
    m_blockTile = glm::ivec2(0);
    const glm::ivec3 b = m_geometry.blockSize;
    const int depth = std::min(b.z, m_size.z);
    if (!m_stopAtFirstLoss && static_cast<int64_t>(m_bandRows) * b.y < m_size.y) return;
    const glm::ivec3 shape = m_input.GetPreferredBlockShape();
    for (const uint64_t most : {std::max(m_planeBytes, BandBlocks::kMostBytes), m_planeBytes}) {
      const glm::ivec2 tile = BandBlocks::ChooseTile(
          shape, m_size, depth, m_planeType, BandBlocks::kTargetBytes, most, glm::ivec2(b.x, b.y));
      if (tile.x < 1) continue;
      const uint64_t perBlock = SaturatingMultiply(
          Raster::ComputeDataSize(m_planeType, glm::ivec3(std::min(tile.x, m_size.x),
                                                          std::min(tile.y, m_size.y), depth)),
          m_mask ? 3 : 1);
      if (perBlock > perPlane) {
        const int readers = m_readers, rows = m_bandRows;
        const uint64_t transient = m_bandTransient;
        if (!PlanBands(perBlock, usable, rowBytes) || m_bandRows != rows) {
          m_readers = readers;
          m_bandRows = rows;
          m_bandTransient = transient;
          continue;
        }
      }
      m_blockTile = tile;
      return;
    }
  }

  // Bands are read in turn; while one is read on the pool, the one before
  // it is halved into its parents (on the pool, ahead of the reads) and
  // handed to storage, so that reading waits neither for the halving and
  // storing nor for the compression it starts.
  bool ConvertFrame(int frame) {
    const int layers = m_geometry.treeK == 8 ? m_cellsPerAxis : 1;
    std::unique_ptr<Band> read;  // read, not yet stored
    for (int layer = 0; layer < layers; ++layer) {
      for (int row = 0; row < m_cellsPerAxis; row += m_bandRows) {
        auto next = std::make_unique<Band>();
        next->layer = layer;
        next->firstRow = row;
        next->rows = std::min(m_bandRows, m_cellsPerAxis - row);
        if (!StartReading(frame, *next)) return false;
        if (read) {
          const bool stored = HalveBand(*read) && StoreBand(frame, *read);
          read.reset();
          if (!stored) {
            m_pool->WaitForAll();  // its tasks refer to the next band
            return false;
          }
        }
        if (!FinishReading(frame, *next)) return false;
        read = std::move(next);
      }
    }
    if (read && (!HalveBand(*read) || !StoreBand(frame, *read))) {
      m_pool->WaitForAll();
      return false;
    }
    if (!m_parents.empty()) {
      return Fail(
          Format("%zu parent block(s) of frame %d were left incomplete", m_parents.size(), frame));
    }
    return true;
  }

  // `zeroed`: the brick starts as zeros; otherwise it may hold an earlier
  // brick, for a leaf whose every byte the planes write.
  OwnedBrick NewBrick(bool zeroed = true) {
    OwnedBrick brick;
    const size_t bytes = static_cast<size_t>(m_brickBytes);
    brick.buffer = zeroed ? m_buffers->TakeZeroed(bytes) : m_buffers->Take(bytes);
    brick.raster = Raster::ConstructFromData(m_brickType, m_geometry.blockSize, brick.buffer);
    return brick;
  }

  // True when the planes of the layer write every byte of the leaf at `cell`:
  // it lies wholly inside the volume and its rows have no padding.
  bool PlanesCoverLeaf(const glm::ivec3& cell) const {
    const glm::ivec3 b = m_geometry.blockSize;
    const uint64_t rowBytes =
        static_cast<uint64_t>(Raster::GetBytesPerVoxel(m_brickType)) * static_cast<uint64_t>(b.x);
    if (Raster::GetScanLineSizeAligned(m_brickType, b.x) != rowBytes) return false;
    const int64_t endX = static_cast<int64_t>(cell.x + 1) * b.x;
    const int64_t endY = static_cast<int64_t>(cell.y + 1) * b.y;
    const int64_t endZ = static_cast<int64_t>(cell.z + 1) * b.z;
    return endX <= m_size.x && endY <= m_size.y && endZ <= m_size.z;
  }

  glm::ivec3 CellOf(const Band& band, size_t i) const {
    return glm::ivec3(static_cast<int>(i % m_cellsPerAxis),
                      band.firstRow + static_cast<int>(i / m_cellsPerAxis),
                      m_geometry.treeK == 8 ? band.layer : 0);
  }

  // Takes the band's bricks and queues its reads on the pool; FinishReading
  // waits for them.
  bool StartReading(int frame, Band& band) {
    const glm::ivec3 b = m_geometry.blockSize;
    const size_t count = static_cast<size_t>(band.rows) * m_cellsPerAxis;
    // The band before this one is not handed to storage yet: every band
    // handed earlier must be compressed (so that two bands of bricks are in
    // memory at most), and the records of at most one band wait for the
    // writer, which then always has records at hand.
    if (!WaitForStorage(0, count)) return false;
    band.reservation = m_reserver.MakeAReservation(static_cast<size_t>(
        SaturatingAdd(SaturatingMultiply(m_brickBytes, count), m_bandTransient)));
    if (Cancelled()) return false;

    // Bricks reaching into the padding start zero-filled; the others are
    // written whole by their planes (a plane that cannot be read zeroes its
    // own slice), so zeroing them first would only cost a pass over memory.
    // Spare buffers (those of the bricks storage has compressed) are taken
    // here; the others are new memory, whose pages the pool fills: filling a
    // band's worth on this one thread held up the whole pipeline.
    band.bricks.resize(count);
    std::vector<OwnedBrick>& bricks = band.bricks;
    uint64_t spares = m_buffers->SpareBytes() / std::max<uint64_t>(m_brickBytes, 1);
    for (size_t i = 0; i < count; ++i) {
      const bool zeroed = !PlanesCoverLeaf(CellOf(band, i));
      if (!zeroed && spares > 0) {
        --spares;
        bricks[i] = NewBrick(false);
        continue;
      }
      m_pool->AddTask(new TaskManager::Task(
          [this, &bricks, i, zeroed](std::function<void()>&) { bricks[i] = NewBrick(zeroed); },
          "ConversionDriver brick"));
    }
    m_pool->WaitForAll();
    for (OwnedBrick& brick : bricks) {
      if (!brick.raster.Valid()) return Fail("a brick could not be allocated");
    }
    const int firstPlane = band.layer * b.z;
    const int endPlane = std::min(firstPlane + b.z, m_size.z);
    // Bricks wholly in the padding stay zero.
    band.reads = firstPlane < m_size.z && band.firstRow * b.y < m_size.y;
    if (!band.reads) return true;
    band.inBlocks = QueueBlockReads(frame, firstPlane, endPlane, band);
    if (!band.inBlocks) QueuePlaneReads(frame, firstPlane, endPlane, band);
    return true;
  }

  void QueuePlaneReads(int frame, int firstPlane, int endPlane, Band& band) {
    std::vector<OwnedBrick>& bricks = band.bricks;
    const int firstRow = band.firstRow, rows = band.rows;
    for (int z = firstPlane; z < endPlane; ++z) {
      m_pool->AddTask(new TaskManager::Task(
          [this, &bricks, frame, z, firstPlane, firstRow, rows](std::function<void()>&) {
            ReadPlane(frame, z, z - firstPlane, firstRow, rows, bricks);
          },
          "ConversionDriver plane"));
    }
  }

  // Waits for the band's reads; a band whose blocks could not all be read
  // is read again as whole planes.
  bool FinishReading(int frame, Band& band) {
    m_pool->WaitForAll();
    // What the reads took beyond the bricks goes back before the next band
    // reserves its own. The halves built later are placed straight into
    // their parents, each held only while a worker places it.
    band.reservation = band.reservation.SplitOff(
        static_cast<size_t>(SaturatingMultiply(m_brickBytes, band.bricks.size())));
    if (!band.reads) return true;
    if (band.inBlocks && !band.blockFailed.load() && !m_cancel.load()) return true;
    if (Cancelled()) return false;
    if (band.inBlocks) {
      // A block that could not be read is read again as whole planes, with
      // the rest of the band: the planes name what was lost, and zero the
      // same slices as a conversion by planes.
      const int firstPlane = band.layer * m_geometry.blockSize.z;
      QueuePlaneReads(frame, firstPlane, std::min(firstPlane + m_geometry.blockSize.z, m_size.z),
                      band);
      m_pool->WaitForAll();
      if (Cancelled()) return false;
    }
    if (m_stopAtFirstLoss && m_lost.load()) {
      std::lock_guard<std::mutex> lock(m_badMutex);
      return Fail(Format("plane %d of frame %d could not be read: %s", m_firstBad.second,
                         m_firstBad.first, m_firstProblem.c_str()));
    }
    return true;
  }

  // Runs the work on the pool ahead of the tasks queued there (the next
  // band's reads) and waits for it alone.
  void RunAhead(std::vector<std::function<void()>>& work) {
    if (work.empty()) return;
    // Counted down under its lock, so that no worker touches it once the
    // wait below has seen the last.
    struct Pending {
      std::mutex mutex;
      std::condition_variable done;
      size_t left = 0;
    } pending;
    pending.left = work.size();
    for (std::function<void()>& item : work) {
      m_pool->AddTaskToFront(new TaskManager::Task(
          [&pending, item = std::move(item)](std::function<void()>&) {
            struct CountDown {
              Pending& pending;
              ~CountDown() {
                std::lock_guard<std::mutex> lock(pending.mutex);
                if (--pending.left == 0) pending.done.notify_one();
              }
            } countDown{pending};
            item();
          },
          "ConversionDriver down-sample"));
    }
    std::unique_lock<std::mutex> lock(pending.mutex);
    pending.done.wait(lock, [&] { return pending.left == 0; });
  }

  // The leaves' halves are built and placed into their parents in parallel
  // (each fills its own part of its parent), and so are the halves of the
  // parents the band completes.
  bool HalveBand(Band& band) {
    if (m_geometry.height == 0) return true;
    std::vector<OwnedBrick>& bricks = band.bricks;
    std::vector<std::function<void()>> halves;
    halves.reserve(bricks.size());
    for (size_t i = 0; i < bricks.size(); ++i) {
      const glm::ivec3 cell = CellOf(band, i);
      Parent* parent = ParentOf(m_geometry.height, cell);
      if (!parent) return false;
      const glm::ivec3 offset = OffsetInParent(cell);
      halves.emplace_back([this, &bricks, i, parent, offset] {
        parent->brick.raster.Place(bricks[i].raster.DownSample2X(m_mask, m_geometry.treeK == 8),
                                   offset);
      });
    }
    RunAhead(halves);
    return HalveCompletedParents(band);
  }

  // Hands the band's bricks, and the parents they complete, to storage in order.
  bool StoreBand(int frame, Band& band) {
    for (size_t i = 0; i < band.bricks.size(); ++i) {
      if (!Store(frame, m_geometry.height, CellOf(band, i), std::move(band.bricks[i]),
                 band.reservation.SplitOff(static_cast<size_t>(m_brickBytes)), true)) {
        return false;
      }
    }
    return true;
  }

  // The parents that the band's leaves complete, and the parents those
  // complete in turn, have their halves built and placed on the pool, a
  // level at a time (a half needs its children's halves in place), before
  // Store hands them to storage in order. Done one by one as Store reached
  // them, they held up reading the next band.
  bool HalveCompletedParents(const Band& band) {
    const size_t count = band.bricks.size();
    const int treeK = m_geometry.treeK;
    const int height = m_geometry.height;
    // The children each parent will have once the band is stored, counted
    // as Store counts them.
    std::unordered_map<int64_t, int> children;
    std::vector<std::vector<std::pair<int64_t, glm::ivec3>>> completed(
        static_cast<size_t>(height));
    for (size_t i = 0; i < count; ++i) {
      glm::ivec3 cell = CellOf(band, i);
      for (int level = height; level > 0; --level) {
        const glm::ivec3 parentCell(cell.x / 2, cell.y / 2, treeK == 8 ? cell.z / 2 : 0);
        const int64_t node = ProjectIO::NodeFromCell(treeK, level - 1, parentCell);
        auto it = children.find(node);
        if (it == children.end()) {
          const auto known = m_parents.find(node);
          it = children.emplace(node, known == m_parents.end() ? 0 : known->second.children).first;
        }
        if (++it->second < treeK) break;
        completed[static_cast<size_t>(level - 1)].emplace_back(node, parentCell);
        cell = parentCell;
      }
    }
    for (int level = height - 1; level > 0; --level) {
      std::vector<std::function<void()>> halves;
      for (const auto& [node, cell] : completed[static_cast<size_t>(level)]) {
        const auto found = m_parents.find(node);
        if (found == m_parents.end()) continue;  // Store reports the missing brick
        Parent& complete = found->second;
        Parent* parent = ParentOf(level, cell);
        if (!parent) return false;
        const glm::ivec3 offset = OffsetInParent(cell);
        complete.halfPlaced = true;
        halves.emplace_back([this, &complete, parent, offset] {
          parent->brick.raster.Place(
              complete.brick.raster.DownSample2X(m_mask, m_geometry.treeK == 8), offset);
        });
      }
      RunAhead(halves);
    }
    return true;
  }

  // The parent of the brick at (level, cell), started (zeroed, with its
  // reservation) when it is not yet; null, with the failure recorded, when
  // its brick cannot be allocated.
  Parent* ParentOf(int level, const glm::ivec3& cell) {
    const int treeK = m_geometry.treeK;
    const glm::ivec3 parentCell(cell.x / 2, cell.y / 2, treeK == 8 ? cell.z / 2 : 0);
    Parent& parent = m_parents[ProjectIO::NodeFromCell(treeK, level - 1, parentCell)];
    if (!parent.brick.raster.Valid()) {
      parent.reservation = m_reserver.MakeAReservation(static_cast<size_t>(m_brickBytes));
      parent.brick = NewBrick();
      if (!parent.brick.raster.Valid()) {
        Fail("a brick could not be allocated");
        return nullptr;
      }
    }
    return &parent;
  }

  // Where the half of the brick at `cell` lies in its parent.
  glm::ivec3 OffsetInParent(const glm::ivec3& cell) const {
    const glm::ivec3 b = m_geometry.blockSize;
    return glm::ivec3((cell.x & 1) * (b.x / 2), (cell.y & 1) * (b.y / 2),
                      m_geometry.treeK == 8 ? (cell.z & 1) * (b.z / 2) : 0);
  }

  // Queues the band's reads as blocks of the source's own shape (see
  // PlanBlockReads) on the pool, each copied into the bricks; a block that
  // cannot be read sets the band's blockFailed. False when the band reads
  // by planes.
  bool QueueBlockReads(int frame, int firstPlane, int endPlane, Band& band) {
    if (m_blockTile.x < 1) return false;
    const glm::ivec3 b = m_geometry.blockSize;
    const int firstRow = band.firstRow;
    const int y0 = firstRow * b.y;
    const int y1 = std::min((firstRow + band.rows) * b.y, m_size.y);
    const std::vector<BandBlocks::Block> blocks =
        BandBlocks::Cover(m_blockTile, m_size.x, y0, y1, firstPlane, endPlane);
    std::vector<OwnedBrick>& bricks = band.bricks;
    std::atomic<bool>& failed = band.blockFailed;
    for (const BandBlocks::Block& block : blocks) {
      m_pool->AddTask(new TaskManager::Task(
          [this, &bricks, &failed, block, frame, firstPlane, firstRow](std::function<void()>&) {
            if (m_cancel.load() || failed.load()) return;
            if (!ReadBlockIntoBricks(frame, block, firstPlane, firstRow, bricks))
              failed.store(true);
          },
          "ConversionDriver block"));
    }
    return true;
  }

  // One block of a band into its bricks; false when it could not be read.
  bool ReadBlockIntoBricks(int frame, const BandBlocks::Block& at, int firstPlane, int firstRow,
                           std::vector<OwnedBrick>& bricks) {
    const glm::ivec3 b = m_geometry.blockSize;
    Raster block;
    try {
      // A block that is a whole leaf is read straight into it, when the
      // source can: one copy of every voxel fewer.
      if (!m_mask && at.size == b && at.offset.x % b.x == 0 && at.offset.y % b.y == 0 &&
          at.offset.z == firstPlane && m_brickType == m_planeType) {
        OwnedBrick& leaf =
            bricks[static_cast<size_t>(at.offset.y / b.y - firstRow) * m_cellsPerAxis +
                   at.offset.x / b.x];
        if (m_input.ReadBlockInto(at.offset, leaf.raster, frame)) return true;
      }
      block = m_input.ReadBlock(at.offset, at.size, frame);
    } catch (...) {
      return false;  // the planes read in its place tell why
    }
    if (!block.Valid() || block.GetSize() != at.size || block.GetDataType() != m_planeType ||
        block.GetBufferSize() < block.GetDataSize()) {
      return false;
    }
    if (m_mask) {
      block = ToLabels(block);
      if (!block.Valid()) return false;
    }
    const size_t brickStride =
        static_cast<size_t>(Raster::GetScanLineSizeAligned(m_brickType, m_geometry.blockSize.x));
    BandBlocks::CopyIntoBricks(
        block, at.offset, m_geometry.blockSize, firstRow, firstPlane, brickStride,
        [&](int column, int row) {
          return bricks[static_cast<size_t>(row) * m_cellsPerAxis + column].buffer->data();
        });
    return true;
  }

  // Reads plane z of the frame and copies its rows into plane `depth` of the
  // band's bricks. Runs on the pool; bricks are written at distinct planes.
  void ReadPlane(int frame, int z, int depth, int firstRow, int rows,
                 std::vector<OwnedBrick>& bricks) {
    if (m_cancel.load()) return;
    // After the first loss, a conversion that keeps nothing with holes reads no further.
    if (m_stopAtFirstLoss && m_lost.load()) return;
    const glm::ivec3 planeSize(m_size.x, m_size.y, 1);
    Raster plane;
    std::string problem;
    try {
      plane = m_input.ReadBlock(glm::ivec3(0, 0, z), planeSize, frame);
    } catch (const std::exception& e) {
      problem = e.what();
    } catch (...) {
      problem = "an unknown error";
    }
    if (problem.empty()) {
      if (!plane.Valid()) {
        problem = "the reader delivered no data";
      } else if (plane.GetSize() != planeSize || plane.GetDataType() != m_planeType ||
                 plane.GetBufferSize() < plane.GetDataSize()) {
        problem = "the reader delivered a block of another size or type";
      }
    }
    if (problem.empty() && m_mask) {
      plane = ToLabels(plane);
      if (!plane.Valid()) problem = "its labels could not be converted";
    }
    if (!problem.empty()) {
      std::lock_guard<std::mutex> lock(m_badMutex);
      // A layer converted in several bands reads each plane once per band:
      // a bad plane is counted, and said, once.
      if (m_badPlaneSet.insert({frame, z}).second) {
        ++m_badPlanes;
        // Stopping, the conversion's failure names the first such plane instead.
        if (!m_stopAtFirstLoss) {
          Print(LOG_WARNING, "Plane %d of frame %d could not be read (%s); it is stored as zeros.",
                z, frame, problem.c_str());
        }
      }
      // Planes are read in parallel: keep the first in frame and plane order.
      if (m_firstBadPlane.empty() || std::make_pair(frame, z) < m_firstBad) {
        m_firstBad = {frame, z};
        m_firstBadPlane = Format("plane %d of frame %d: %s", z, frame, problem.c_str());
        m_firstProblem = problem;
      }
      m_lost.store(true);
      ZeroSlice(depth, bricks);
      return;
    }

    const glm::ivec3 b = m_geometry.blockSize;
    const size_t bpv = static_cast<size_t>(plane.GetBytesPerVoxel());
    const size_t planeStride = static_cast<size_t>(plane.GetScanLineSizeAligned());
    const size_t brickStride =
        static_cast<size_t>(Raster::GetScanLineSizeAligned(m_brickType, b.x));
    const uint8_t* planeData = plane.GetData();
    for (int row = 0; row < rows; ++row) {
      const int y0 = (firstRow + row) * b.y;
      if (y0 >= m_size.y) break;
      const int height = std::min(b.y, m_size.y - y0);
      for (int column = 0; column < m_cellsPerAxis; ++column) {
        const int x0 = column * b.x;
        if (x0 >= m_size.x) break;
        const size_t width = static_cast<size_t>(std::min(b.x, m_size.x - x0)) * bpv;
        uint8_t* brick = bricks[static_cast<size_t>(row) * m_cellsPerAxis + column].buffer->data();
        for (int y = 0; y < height; ++y) {
          std::memcpy(brick + (static_cast<size_t>(depth) * b.y + y) * brickStride,
                      planeData + static_cast<size_t>(y0 + y) * planeStride + x0 * bpv, width);
        }
      }
    }
  }

  // Plane `depth` of every brick of the band becomes zeros: the plane that
  // should have filled it could not be read.
  void ZeroSlice(int depth, std::vector<OwnedBrick>& bricks) {
    const glm::ivec3 b = m_geometry.blockSize;
    const size_t brickStride =
        static_cast<size_t>(Raster::GetScanLineSizeAligned(m_brickType, b.x));
    const size_t slice = brickStride * static_cast<size_t>(b.y);
    for (OwnedBrick& brick : bricks) {
      if (!brick.buffer) continue;
      std::memset(brick.buffer->data() + static_cast<size_t>(depth) * slice, 0, slice);
    }
  }

  // Hands a brick to storage and adds its half to its parent (unless
  // `halfPlaced`: it is there already); a parent with all its children is
  // stored in turn.
  bool Store(int frame, int level, const glm::ivec3& cell, OwnedBrick brick,
             MemoryReservation reservation, bool halfPlaced) {
    const int treeK = m_geometry.treeK;
    const int64_t node = ProjectIO::NodeFromCell(treeK, level, cell);
    if (node < 0 || node > INT32_MAX) return Fail("a block lies outside the pyramid");
    Raster half;
    if (level > 0 && !halfPlaced) half = brick.raster.DownSample2X(m_mask, treeK == 8);
    m_inFlight.push_back(brick.buffer);
    brick.buffer.reset();
    m_unwritten.push_back(reservation.m_impl);
    if (!m_output.AddBlock(frame, static_cast<int>(node), std::move(brick.raster),
                           std::move(reservation))) {
      return Fail(Format("block %lld of frame %d could not be stored", static_cast<long long>(node),
                         frame));
    }
    ++m_handed;
    m_percentage.store(
        std::min(kLastPercentBeforeFinish, static_cast<float>(100.0 * m_handed / m_totalBricks)));
    if (level == 0) return true;

    const glm::ivec3 parentCell(cell.x / 2, cell.y / 2, treeK == 8 ? cell.z / 2 : 0);
    const int64_t parentNode = ProjectIO::NodeFromCell(treeK, level - 1, parentCell);
    Parent* parent = ParentOf(level, cell);
    if (!parent) return false;
    if (!halfPlaced) parent->brick.raster.Place(half, OffsetInParent(cell));
    if (++parent->children < treeK) return true;
    Parent complete = std::move(*parent);
    m_parents.erase(parentNode);
    return Store(frame, level - 1, parentCell, std::move(complete.brick),
                 std::move(complete.reservation), complete.halfPlaced);
  }

  // Waits until at most `encoding` handed bricks still wait to be
  // compressed (storage lets a brick go once its record is encoded) and at
  // most `writing` records to be written (their reservations go then).
  bool WaitForStorage(size_t encoding, size_t writing) {
    const auto expired = [](const auto& w) { return w.expired(); };
    for (;;) {
      m_inFlight.erase(std::remove_if(m_inFlight.begin(), m_inFlight.end(), expired),
                       m_inFlight.end());
      m_unwritten.erase(std::remove_if(m_unwritten.begin(), m_unwritten.end(), expired),
                        m_unwritten.end());
      if (m_inFlight.size() <= encoding && m_unwritten.size() <= writing) return true;
      if (Cancelled()) return false;
      if (m_output.GetStatus() != ProjectIO::PS_CONVERTING) {
        return Fail("the output project stopped accepting blocks");
      }
      std::this_thread::sleep_for(kWritePollPause);
    }
  }

  const bool m_mask;
  const bool m_stopAtFirstLoss;
  DataProvider m_input;
  Project m_output;
  std::atomic<float>& m_percentage;
  const std::atomic<bool>& m_cancel;
  std::string m_error;

  glm::ivec3 m_size{0};
  int m_frames = 0;
  ProjectIO::DataType m_inType = ProjectIO::UINT8;
  ProjectIO::Channels m_inChannels = ProjectIO::SingleChannel;
  Raster::DataType m_planeType = Raster::R8;
  uint64_t m_planeBytes = 0;

  ProjectIO::ProjectGeometry m_geometry;
  int64_t m_nodes = 0;
  int m_cellsPerAxis = 1;
  Raster::DataType m_brickType = Raster::R8;
  uint64_t m_brickBytes = 0;
  MemoryReserver m_reserver;

  int m_bandRows = 1;
  glm::ivec2 m_blockTile{0};  // (0, 0): bands are read by planes
  int m_readers = 1;
  uint64_t m_bandTransient = 0;
  uint64_t m_parentBytes = 0;

  double m_totalBricks = 1.0;
  uint64_t m_handed = 0;
  std::atomic<int> m_badPlanes{0};
  std::mutex m_badMutex;
  std::set<std::pair<int, int>> m_badPlaneSet;  // frame and plane of each; guarded by m_badMutex
  std::pair<int, int> m_firstBad{0, 0};  // frame and plane; guarded by m_badMutex
  std::string m_firstBadPlane;           // guarded by m_badMutex
  std::string m_firstProblem;            // why the first bad plane failed; guarded by m_badMutex
  std::atomic<bool> m_lost{false};       // some plane could not be read
  std::vector<std::string> m_filesLeftOut;
  std::unordered_map<int64_t, Parent> m_parents;
  std::vector<std::weak_ptr<std::vector<uint8_t>>> m_inFlight;
  // The reservations of handed bricks, which go once their records are written.
  std::vector<std::weak_ptr<MemoryReservation::Record>> m_unwritten;
  // Brick buffers of this conversion, used again once storage has written
  // the bricks they held: a conversion goes through its whole volume in
  // bricks. Freed with the run.
  std::shared_ptr<ProjectIO::BrickBufferPool> m_buffers;

  // Last: its workers refer to the members above.
  std::unique_ptr<TaskManager> m_pool;
};

ConversionDriver::ConversionDriver(bool maskMode) : m_maskMode(maskMode) {}

ConversionDriver::~ConversionDriver() {
  m_cancel.store(true);
  if (m_thread.joinable()) m_thread.join();
}

bool ConversionDriver::IsRunning() const { return m_running.load(); }

ConversionDriver::Result ConversionDriver::GetResult() const {
  std::lock_guard<std::mutex> lock(m_resultMutex);
  return m_result;
}

void ConversionDriver::SetInput(DataProvider input) {
  VLASSERT(!IsRunning(), "The input of a running conversion cannot change.");
  if (!IsRunning()) m_input = std::move(input);
}

void ConversionDriver::SetStopAtFirstLoss(bool stop) {
  VLASSERT(!IsRunning(), "A running conversion cannot change how it treats lost planes.");
  if (!IsRunning()) m_stopAtFirstLoss = stop;
}

void ConversionDriver::SetOutput(ProjectIO::Project output) {
  VLASSERT(!IsRunning(), "The output of a running conversion cannot change.");
  if (!IsRunning()) m_output = std::move(output);
}

void ConversionDriver::Start() {
  const bool idle = !m_running.exchange(true);
  VLASSERT(idle, "A conversion is already running.");
  if (!idle) return;
  if (m_thread.joinable()) m_thread.join();  // an earlier asynchronous run, finished
  Convert();
}

void ConversionDriver::StartAsynchronous() {
  const bool idle = !m_running.exchange(true);
  VLASSERT(idle, "A conversion is already running.");
  if (!idle) return;
  if (m_thread.joinable()) m_thread.join();
  m_percentage.store(0.0f);
  m_thread = std::thread([this] { Convert(); });
}

void ConversionDriver::Convert() {
  m_percentage.store(0.0f);
  {
    std::lock_guard<std::mutex> lock(m_resultMutex);
    m_result = Result();
  }
  {
    Run run(m_maskMode, m_stopAtFirstLoss, m_input, m_output, m_percentage, m_cancel);
    const bool finished = run.Execute();
    if (!finished) Print(LOG_ERROR, "Conversion failed: %s", run.Error().c_str());
    Result result = run.Outcome();
    result.finished = finished;
    if (!finished) result.error = run.Error();
    std::lock_guard<std::mutex> lock(m_resultMutex);
    m_result = std::move(result);
  }
  // The driver's share of the project goes before completion is announced,
  // so a caller holding none sees it closed.
  m_output = ProjectIO::Project();
  m_percentage.store(100.0f);
  m_running.store(false);
}
