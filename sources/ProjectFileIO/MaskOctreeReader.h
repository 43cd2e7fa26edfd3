#pragma once
// Read access to the mask octree file (.vlk) of a project's current
// experiment: which nodes have stored mask blocks, and the block holding a
// point at a level of detail.
//
// Init takes a snapshot of the file's block index; blocks appended to the
// file later are not seen. The file's layout: docs/formats/vlk.md.
//
// Threads: after Init, the queries may be called from several threads; block
// reads share one file handle under the reader's mutex.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/Blocks.h"
#include "ProjectFileIO/Project.h"

namespace ProjectIO::Detail {
class BlockFile;
}

class MaskOctreeReader {
 public:
  MaskOctreeReader();
  ~MaskOctreeReader();
  MaskOctreeReader(const MaskOctreeReader&) = delete;
  MaskOctreeReader& operator=(const MaskOctreeReader&) = delete;

  // Binds to the project (its tree arity and mask file), opens the mask file
  // when it exists and reads its index. A file that does not end in its index
  // raises "Vlk file is broken."; a file that does not match the geometry is
  // reported too. Either way, and without a file, the reader has no blocks.
  // The data type and channels are those of the project and are not used.
  void Init(const ProjectIO::Project& project, ProjectIO::DataType type,
            ProjectIO::Channels channels, const glm::ivec3& blockSize, int frames, int height);

  // The root of frame 0 has a stored block.
  bool GetHasBlocks() const;
  // The entry of (frame, index) names a stored block (is above 1).
  bool DoesBlockExist(int frame, int index) const;
  // The node at `level` whose box holds the point (full-resolution voxels);
  // -1 for a point outside the pyramid.
  int GetLevelIndexByPoint(int frame, int level, const glm::vec3& point) const;
  // The minimum corner of node `index` (at `level`) in full-resolution voxels.
  glm::vec3 GetBlockOffset(int frame, int level, int index) const;
  // The stored block holding the point at `level`. An outdated or missing
  // entry is represented by the nearest stored ancestor: `level` is lowered
  // to its level. An empty raster when nothing is stored, and for a damaged
  // record (logged as an error).
  MaskBlock GetBlockByPoint(int frame, int& level, const glm::vec3& point);
  // The same, reading into `buffer` when the caller holds its only
  // reference (else into a new buffer `buffer` then names): a caller that
  // drops each block before reading the next reads every block into the
  // same memory.
  MaskBlock GetBlockByPoint(int frame, int& level, const glm::vec3& point,
                            std::shared_ptr<std::vector<uint8_t>>& buffer);

  // The same, reading only the block's slices that hold full-resolution
  // depths zBegin to zEnd (at least one): the raster holds those slices and
  // the offset is that of the first. The record's header and end marker are
  // checked as for a whole block.
  MaskBlock GetBlockSlicesByPoint(int frame, int& level, const glm::vec3& point, float zBegin,
                                  float zEnd, std::shared_ptr<std::vector<uint8_t>>& buffer);

 private:
  // GetBlockByPoint; only the slices of `depth` (begin, end) when given.
  MaskBlock ReadBlockByPoint(int frame, int& level, const glm::vec3& point, const float* depth,
                             std::shared_ptr<std::vector<uint8_t>>& buffer);
  // The index entry of (frame, index); 0 outside the table or without blocks.
  uint64_t EntryOf(int frame, int index) const;

  int m_treeK = 8;
  int m_height = 0;
  glm::ivec3 m_blockSize{0};  // the mask block size
  int64_t m_nodesPerFrame = 0;
  // The open mask file with its index snapshot; null without blocks.
  std::unique_ptr<ProjectIO::Detail::BlockFile> m_file;
};
