#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <glm/common.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/internal/RasterInternal.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBAssert.h"

namespace ProjectIO {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(1);
// A conversion writes its blocks in a few seconds at most; a block it has not
// written in this time belongs to a conversion that stopped.
constexpr auto kConvertingWaitLimit = std::chrono::seconds(10);
// Positions and sizes beyond this are no box of any project (extents fit int).
constexpr float kCoordinateLimit = 1073741824.0f;  // 2^30

bool Readable(ProjectStatus status) { return status == PS_VALID || status == PS_CONVERTING; }

bool Usable(const glm::vec3& v) {
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(v[a]) || std::fabs(v[a]) > kCoordinateLimit) return false;
  }
  return true;
}

// The first probe of one axis that falls in each distinct cell.
struct AxisProbe {
  float sample;
  int cell;
};

// Probes q + i * b for i < count, up to the extent of the level. Probes at
// negative coordinates all find cell 0, which is visited once.
std::vector<AxisProbe> ProbesAlong(int q, float b, float extent, int64_t count) {
  std::vector<AxisProbe> probes;
  int64_t i = 0;
  while (i < count) {
    const float s = static_cast<float>(q) + static_cast<float>(i) * b;
    if (s >= extent) break;  // probes only grow
    const int cell = s < 0.0f ? 0 : static_cast<int>(std::floor(s / b));
    if (probes.empty() || probes.back().cell != cell) probes.push_back({s, cell});
    if (s < 0.0f) {
      // Jump to the first probe at or above 0.
      const auto next = static_cast<int64_t>(std::ceil(-static_cast<double>(q) / b));
      i = std::max(i + 1, next);
    } else {
      ++i;
    }
  }
  return probes;
}

// Why a block gave no data.
enum class NoData {
  None,      // it has no data: never stored (or not written yet), reads as zeros
  Damaged,   // its stored bytes are unusable
  NotRead,   // it holds data that could not be read
};

Raster FetchBlock(const Project& project, int frame, int node, bool synchronous,
                  size_t reserveBytes, NoData& why) {
  why = NoData::None;
  if (synchronous) {
    MemoryReservation reservation = project.GetReserver().MakeAReservation(reserveBytes);
    Raster raster = project.GetBlockSynchronous(frame, node, std::move(reservation), false);
    if (raster.Valid()) return raster;
    if (project.IsBlockDamaged(frame, node)) {
      why = NoData::Damaged;
    } else if (project.GetStatus() == PS_VALID && project.DoesBlockExist(frame, node)) {
      why = NoData::NotRead;
    }
    return raster;
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Asking again queues a load only when none is pending, and queues the
    // block again if it was evicted meanwhile.
    Raster raster = project.GetBlock(frame, node, true);
    if (raster.Valid()) return raster;
    const ProjectStatus status = project.GetStatus();
    if (!Readable(status)) {
      why = NoData::NotRead;
      return Raster();
    }
    if (!project.DoesBlockExist(frame, node)) {
      if (project.IsBlockDamaged(frame, node)) why = NoData::Damaged;
      return Raster();
    }
    if (status == PS_CONVERTING &&
        std::chrono::steady_clock::now() - started > kConvertingWaitLimit) {
      Print(LOG_WARNING,
            "Block %d of frame %d of project %s was not written in time; it reads as zeros.", node,
            frame, project.GetProjectName().c_str());
      why = NoData::NotRead;
      return Raster();
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

// A block of a box: its cell, its node and the probe point that found it.
struct BoxBlock {
  glm::ivec3 cell;
  int node;
  glm::vec3 probe;
};

// The blocks of one frame at one level that cover the box, each once, in
// the order of z, y, x of their cells; with the block size and the bytes a
// read of one reserves. False (logged) when nothing can be read: an empty
// handle, a project not open for reading, a frame or level it does not
// have, a box that is not one.
bool CollectBoxBlocks(const Project& project, int frame, int level, const glm::vec3& position,
                      const glm::vec3& size, std::vector<BoxBlock>& blocks, glm::vec3& blockSize,
                      size_t& reserveBytes) {
  if (!project.GetImplementation()) {
    Print(LOG_ERROR, "Cannot read a region: there is no project.");
    return false;
  }
  const std::string name = project.GetProjectName();
  if (!Readable(project.GetStatus())) {
    Print(LOG_ERROR, "Cannot read a region of project %s: it is not open for reading.",
          name.c_str());
    return false;
  }
  const int height = project.GetPyramidHeight();
  const int treeK = project.GetTreeK();
  const glm::ivec3 stored = project.GetBlockSize();
  if (frame < 0 || frame >= project.GetFrameCount() || level < 0 || level > height) {
    Print(LOG_ERROR,
          "Cannot read a region of frame %d at level %d of project %s: it has %d "
          "frames and levels 0 to %d.",
          frame, level, name.c_str(), project.GetFrameCount(), height);
    return false;
  }
  if (!Usable(position) || !Usable(size) || stored.x < 1 || stored.y < 1 || stored.z < 1) {
    Print(LOG_ERROR, "Cannot read a region of project %s: the box is not a box of the project.",
          name.c_str());
    return false;
  }

  const glm::vec3 b(stored);
  const float scale = std::ldexp(1.0f, level);
  const glm::vec3 extent(scale * b.x, scale * b.y, treeK == 4 ? b.z : scale * b.z);
  const glm::ivec3 q(glm::trunc(position + 0.5f));
  const int64_t countX = static_cast<int64_t>(std::floor(size.x / b.x)) + 2;
  const int64_t countY = static_cast<int64_t>(std::floor(size.y / b.y)) + 2;
  const int64_t countZ = size.z > 1.0f ? static_cast<int64_t>(std::floor(size.z / b.z)) + 2 : 1;
  const std::vector<AxisProbe> probesX = ProbesAlong(q.x, b.x, extent.x, countX);
  const std::vector<AxisProbe> probesY = ProbesAlong(q.y, b.y, extent.y, countY);
  const std::vector<AxisProbe> probesZ = ProbesAlong(q.z, b.z, extent.z, countZ);

  const Raster::DataType rasterType =
      DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  const uint64_t brickBytes = static_cast<uint64_t>(Raster::GetBytesPerVoxel(rasterType)) *
                              static_cast<uint64_t>(stored.x) * stored.y * stored.z;
  reserveBytes = static_cast<size_t>(brickBytes * 2 + 8);
  blockSize = b;

  blocks.clear();
  for (const AxisProbe& pz : probesZ) {
    for (const AxisProbe& py : probesY) {
      for (const AxisProbe& px : probesX) {
        const glm::ivec3 cell(px.cell, py.cell, pz.cell);
        const int64_t node = NodeFromCell(treeK, level, cell);
        if (node < 0 || node > INT32_MAX) continue;
        blocks.push_back({cell, static_cast<int>(node), glm::vec3(px.sample, py.sample, pz.sample)});
      }
    }
  }
  return true;
}

// The part of the block at `cell` inside the box, as the start (inclusive)
// and end (exclusive) inside the block; false when it holds no voxel of the
// box or the block's raster does not reach that far.
bool PieceOfBlock(const glm::ivec3& cell, const glm::vec3& b, const glm::vec3& position,
                  const glm::vec3& size, const Raster& raster, glm::ivec3& lo, glm::ivec3& hi) {
  const glm::vec3 origin = glm::vec3(cell) * b;
  lo = glm::ivec3(glm::max(position - origin, glm::vec3(0.0f)));
  hi = glm::max(glm::ivec3(glm::min(position + size - origin, b)), glm::ivec3(0));
  const glm::ivec3 extentOfPiece = hi - lo;
  if (extentOfPiece.x <= 0 || extentOfPiece.y <= 0 || extentOfPiece.z <= 0) return false;
  const glm::ivec3 held = raster.GetSize();
  return held.x >= hi.x && held.y >= hi.y && held.z >= hi.z;
}

}  // namespace

bool VisitBlocks(const Project& project, int frame, int level, const glm::vec3& position,
                 const glm::vec3& size, bool synchronous, const BlockVisitor& visitor,
                 std::vector<UnreadBlock>* unread) {
  std::vector<BoxBlock> blocks;
  glm::vec3 b(1.0f);
  size_t reserveBytes = 0;
  if (!CollectBoxBlocks(project, frame, level, position, size, blocks, b, reserveBytes))
    return true;
  for (const BoxBlock& found : blocks) {
    NoData why = NoData::None;
    const Raster raster = FetchBlock(project, frame, found.node, synchronous, reserveBytes, why);
    if (!raster.Valid()) {
      if (unread && why != NoData::None) {
        unread->push_back({frame, found.node, why == NoData::Damaged});
      }
      continue;
    }
    glm::ivec3 lo, hi;
    if (!PieceOfBlock(found.cell, b, position, size, raster, lo, hi)) continue;
    const Raster piece = raster.Crop(lo, hi - lo);
    Block block;
    block.raster = raster;
    block.offset = glm::vec3(found.cell) * b;
    block.timepoint = frame;
    if (!visitor(block, piece, glm::vec3(lo), glm::vec3(hi), found.probe)) return false;
  }
  return true;
}

}  // namespace ProjectIO

Raster GetCustomBlock(const ProjectIO::Project& project, int frame, int level,
                      const glm::vec3& position, const glm::vec3& size, bool synchronous,
                      std::vector<ProjectIO::UnreadBlock>* unread) {
  if (!project.GetImplementation()) return Raster();
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  if (!Raster::IsValidDataType(type)) return Raster();
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(size[a]) || std::fabs(size[a]) > ProjectIO::kCoordinateLimit)
      return Raster();
  }
  const glm::ivec3 whole = glm::max(glm::ivec3(glm::trunc(size)), glm::ivec3(0));
  Raster target = Raster::ConstructEmpty(type, whole);
  if (!target.Valid()) return target;
  std::vector<ProjectIO::BoxBlock> blocks;
  glm::vec3 b(1.0f);
  size_t reserveBytes = 0;
  if (!ProjectIO::CollectBoxBlocks(project, frame, level, position, size, blocks, b,
                                   reserveBytes))
    return target;
  // The blocks are read and decoded side by side, each piece copied from its
  // block straight to its place in the target: a box of many blocks costs
  // their decoding, spread over the cores, and one copy of its voxels. The
  // pieces do not overlap, so no two blocks write the same bytes.
  std::vector<ProjectIO::NoData> why(blocks.size(), ProjectIO::NoData::None);
  const size_t bytesPerVoxel = static_cast<size_t>(Raster::GetBytesPerVoxel(type));
  const Voxels::RowView into(target, true);
  MarchingCubes::Internal::ParallelFor(blocks.size(), [&](size_t i) {
    const ProjectIO::BoxBlock& found = blocks[i];
    const Raster raster =
        ProjectIO::FetchBlock(project, frame, found.node, synchronous, reserveBytes, why[i]);
    if (!raster.Valid()) return;
    glm::ivec3 lo, hi;
    if (!ProjectIO::PieceOfBlock(found.cell, b, position, size, raster, lo, hi)) return;
    // Where the piece goes, clipped to the target as Raster::Place clips.
    const glm::vec3 origin = glm::vec3(found.cell) * b;
    const glm::ivec3 at(glm::max(origin - position, glm::vec3(0.0f)));
    const glm::ivec3 end = glm::min(at + (hi - lo), whole);
    if (end.x <= at.x || end.y <= at.y || end.z <= at.z) return;
    const size_t rowBytes = static_cast<size_t>(end.x - at.x) * bytesPerVoxel;
    const size_t from = static_cast<size_t>(lo.x) * bytesPerVoxel;
    const size_t to = static_cast<size_t>(at.x) * bytesPerVoxel;
    const Voxels::RowView rows(raster, true);
    for (int z = at.z; z < end.z; ++z) {
      for (int y = at.y; y < end.y; ++y) {
        const uint8_t* source = rows.Row(lo.y + (y - at.y), lo.z + (z - at.z));
        uint8_t* destination = into.Row(y, z);
        // A row past a short source buffer stays 0, as a placed piece's does.
        if (source != nullptr && destination != nullptr)
          std::memcpy(destination + to, source + from, rowBytes);
      }
    }
  });
  if (unread) {
    for (size_t i = 0; i < blocks.size(); ++i)
      if (why[i] != ProjectIO::NoData::None)
        unread->push_back({frame, blocks[i].node, why[i] == ProjectIO::NoData::Damaged});
  }
  return target;
}

Raster ReadProjectRegion(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& offset, const glm::ivec3& size, bool flag) {
  return GetCustomBlock(project, frame, level, glm::vec3(offset), glm::vec3(size), flag);
}
