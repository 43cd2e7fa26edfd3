/*
 * Locates and reads mask blocks in a tree of nodes stored in one file. Init comes first: it fixes
 * the geometry and keeps the file only if it opens and matches, and a null file means no blocks to
 * every later query. A block read turns the point into a node, climbs to an ancestor if that
 * node's record is not current, and returns the raster with the path and offset of the node really
 * used. The point and offset calculations need only the numbers from Init, so they work without a
 * file.
 */
#include "ProjectFileIO/MaskOctreeReader.h"

#include <algorithm>
#include <cmath>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/internal/BlockFile.h"
#include "SBFramework/SBAssert.h"

using ProjectIO::Detail::BlockFile;

// Defined here because the header only declares BlockFile, and unique_ptr needs the complete type
// to destroy it.
MaskOctreeReader::MaskOctreeReader() = default;
MaskOctreeReader::~MaskOctreeReader() = default;

void MaskOctreeReader::Init(const ProjectIO::Project& project, ProjectIO::DataType,
                            ProjectIO::Channels, const glm::ivec3& blockSize, int frames,
                            int height) {
  // Dropped first, so every early return below leaves the reader without blocks, not with the
  // previous project's file.
  m_file.reset();
  m_treeK = project.GetTreeK();
  m_height = height;
  // Rounds each side up to a multiple of 4: 30 becomes 32, and 32 stays 32.
  m_blockSize = (blockSize + 3) & ~3;
  m_nodesPerFrame = ProjectIO::NodeCount(m_treeK, height);

  const boost::filesystem::path path = project.GetPathToVlkFile();
  boost::system::error_code error;
  // Having no mask file is an ordinary state and raises nothing.
  if (path.empty() || !boost::filesystem::is_regular_file(path, error)) return;

  auto file = std::make_unique<BlockFile>();
  // The reader never writes: the file is opened for reading only (update
  // rights would fail on read-only media and take a writer's access).
  const BlockFile::OpenResult result = file->Open(path, BlockFile::Content::Mask, true);
  const std::string name = path.string();
  if (result.kind != BlockFile::OpenResult::Ok) {
    // A file whose index is missing is the usual damage: the editor died
    // before it appended the index.
    const bool indexed = result.reason.find("block index") == std::string::npos;
    // The cause is recognised by the words "block index" in the reason text, so rewording that
    // text in BlockFile changes which message appears here.
    VLASSERT(indexed, "Vlk file is broken.");
    if (indexed) {
      const bool valid = false;
      VLASSERT(valid, "Vlk file %s cannot be read: %s", name.c_str(),
               result.kind == BlockFile::OpenResult::Invalid ? result.reason.c_str()
                                                             : "it was written by a newer version");
    }
    return;
  }
  // The block size is compared after rounding. With another arity, height or block size, the same
  // node number would stand for a different box.
  const bool matches = file->Geometry().treeK == m_treeK && file->Geometry().height == height &&
                       file->Geometry().blockSize == m_blockSize && frames >= 0;
  VLASSERT(matches, "Vlk file %s does not match the project's pyramid.", name.c_str());
  if (!matches) return;
  m_file = std::move(file);
}

uint64_t MaskOctreeReader::EntryOf(int frame, int index) const {
  // The index is checked here because one past the frame's nodes would read an entry of the next
  // frame.
  if (!m_file || frame < 0 || index < 0 || index >= m_nodesPerFrame) return 0;
  return m_file->StoredOffset(static_cast<int64_t>(frame) * m_nodesPerFrame + index);
}

bool MaskOctreeReader::GetHasBlocks() const { return EntryOf(0, 0) >= 2; }

bool MaskOctreeReader::DoesBlockExist(int frame, int index) const {
  // Outdated entries are odd and above 1, so they count as existing too, although a block read
  // passes over them to an ancestor.
  return EntryOf(frame, index) > 1;
}

int MaskOctreeReader::GetLevelIndexByPoint(int, int level, const glm::vec3& point) const {
  // The height limit keeps cell numbers, at most 2^30 per axis, within int.
  if (level < 0 || level > m_height || m_height > 30) return -1;
  glm::ivec3 cell(0);
  for (int axis = 0; axis < 3; ++axis) {
    // A tree of arity 4 splits only x and y, so its z axis has a single cell at every level.
    const bool split = !(axis == 2 && m_treeK == 4);
    // With block side 64, height 3 and level 1 the edge is 64 * 4 = 256 voxels: coordinate 300
    // falls in cell 1, and 512 is outside the two cells.
    const double edge =
        static_cast<double>(m_blockSize[axis]) * (split ? std::ldexp(1.0, m_height - level) : 1.0);
    const double c = std::floor(static_cast<double>(point[axis]) / edge);
    const double cells = split ? std::ldexp(1.0, level) : 1.0;
    // Written as a negated range test so that NaN, which fails every comparison, is turned away
    // before the cast to int.
    if (!(c >= 0.0 && c < cells)) return -1;
    cell[axis] = static_cast<int>(c);
  }
  const int64_t node = ProjectIO::NodeFromCell(m_treeK, level, cell);
  return node >= 0 && node < m_nodesPerFrame ? static_cast<int>(node) : -1;
}

glm::vec3 MaskOctreeReader::GetBlockOffset(int, int, int index) const {
  int level = 0;
  glm::ivec3 cell(0);
  // The level comes from the node number; the frame and level arguments are ignored. An invalid
  // node gives the zero vector, which is also the root's corner, so callers cannot tell the two
  // apart.
  if (!ProjectIO::CellFromNode(m_treeK, index, level, cell) || level > m_height) {
    return glm::vec3(0.0f);
  }
  glm::vec3 offset(0.0f);
  for (int axis = 0; axis < 3; ++axis) {
    const bool split = !(axis == 2 && m_treeK == 4);
    const double edge =
        static_cast<double>(m_blockSize[axis]) * (split ? std::ldexp(1.0, m_height - level) : 1.0);
    offset[axis] = static_cast<float>(cell[axis] * edge);
  }
  return offset;
}

MaskBlock MaskOctreeReader::GetBlockByPoint(int frame, int& level, const glm::vec3& point) {
  // A new buffer for each call, so blocks returned by this overload do not share memory.
  std::shared_ptr<std::vector<uint8_t>> buffer;
  return GetBlockByPoint(frame, level, point, buffer);
}

MaskBlock MaskOctreeReader::GetBlockByPoint(int frame, int& level, const glm::vec3& point,
                                            std::shared_ptr<std::vector<uint8_t>>& buffer) {
  return ReadBlockByPoint(frame, level, point, nullptr, buffer);
}

MaskBlock MaskOctreeReader::GetBlockSlicesByPoint(int frame, int& level, const glm::vec3& point,
                                                  float zBegin, float zEnd,
                                                  std::shared_ptr<std::vector<uint8_t>>& buffer) {
  // The pair switches the shared routine to a partial read; a null pointer there means the whole
  // block.
  const float depth[2] = {zBegin, zEnd};
  return ReadBlockByPoint(frame, level, point, depth, buffer);
}

MaskBlock MaskOctreeReader::ReadBlockByPoint(int frame, int& level, const glm::vec3& point,
                                             const float* depth,
                                             std::shared_ptr<std::vector<uint8_t>>& buffer) {
  MaskBlock block;
  block.timepoint = frame;
  if (!m_file) return block;
  int node = GetLevelIndexByPoint(frame, level, point);
  if (node < 0) return block;
  int nodeLevel = level;
  uint64_t entry = EntryOf(frame, node);
  // Entry 0 at the requested node ends the search with an empty raster. An ancestor with entry 0,
  // met while climbing, is passed over instead.
  if (entry == 0) return block;
  // An outdated or reserved entry is represented by the nearest ancestor
  // with an up-to-date record.
  while (entry < 2 || (entry & 1) != 0) {
    if (node == 0) return block;
    // The children of node n are K * n + 1 to K * n + K, so with K = 8 node 20 goes up to 19 / 8 =
    // 2.
    node = (node - 1) / m_treeK;
    --nodeLevel;
    entry = EntryOf(frame, node);
  }
  // Written only once a usable record is found, so a search that finds none leaves the caller's
  // level alone.
  level = nodeLevel;
  block.path = node;
  block.offset = GetBlockOffset(frame, nodeLevel, node);

  // The slices wanted, in the block's own voxels: a slice of a coarser
  // block spans 2^p full-resolution slices (one in trees that do not split
  // z).
  int first = 0;
  int count = m_blockSize.z;
  if (depth) {
    const double span = m_treeK == 4 ? 1.0 : std::ldexp(1.0, m_height - nodeLevel);
    // With height 3, node level 1 and K = 8 a slice spans 4 voxels. For a block at z 0, depths 10
    // to 21 give lo 2 and hi 6: four slices from slice 2, and the offset moves up by 8.
    const double lo = std::floor((static_cast<double>(depth[0]) - block.offset.z) / span);
    const double hi = std::ceil((static_cast<double>(depth[1]) - block.offset.z) / span);
    first = static_cast<int>(std::clamp(lo, 0.0, static_cast<double>(m_blockSize.z - 1)));
    // The lower bound of first + 1 yields one slice even when the range is empty or lies outside
    // the block.
    count = static_cast<int>(std::clamp(hi, static_cast<double>(first + 1),
                                        static_cast<double>(m_blockSize.z))) -
            first;
    block.offset.z += static_cast<float>(first * span);
  }

  // A buffer still shared with a block handed out earlier is left to it.
  if (!buffer || buffer.use_count() != 1) buffer = std::make_shared<std::vector<uint8_t>>();
  BlockRecord::Header header;
  std::string why;
  const uint64_t bytes = Raster::ComputeDataSize(Raster::R16, m_blockSize);
  const glm::ivec3 size(m_blockSize.x, m_blockSize.y, count);
  const uint64_t partBytes = Raster::ComputeDataSize(Raster::R16, size);
  const uint64_t skipped =
      Raster::ComputeDataSize(Raster::R16, glm::ivec3(m_blockSize.x, m_blockSize.y, first));
  const bool read =
      depth ? m_file->ReadRecordPart(frame, node, entry, skipped, partBytes, header, *buffer, why)
            : m_file->ReadRecord(frame, node, entry, header, *buffer, why);
  // The header gives the size of the full body, so it is compared with the whole block even when
  // only some slices were read.
  if (read && static_cast<uint64_t>(header.size) == bytes) {
    buffer->resize(static_cast<size_t>(partBytes));
    block.raster = Raster::ConstructFromData(Raster::R16, size, buffer);
    return block;
  }
  if (read) why = "its body does not hold one mask block";
  Print(LOG_ERROR, "Mask block %d of frame %d in %s is damaged: %s", node, frame,
        m_file->Path().string().c_str(), why.c_str());
  // The raster is empty, but path, offset and `level` already describe the damaged node.
  return block;
}
