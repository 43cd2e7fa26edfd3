#pragma once
// Reading a box of a project at one level of its brick pyramid: block by
// block through a visitor, or assembled into one raster.
//
// Levels count from the root: level 0 is one brick and each level below
// doubles the bricks per axis (not along z when the tree arity is 4); the
// leaves, at full resolution, are level GetPyramidHeight. Positions and sizes
// are in voxels of the level asked for.
//
// Waiting for blocks (asynchronous reads): a block is asked of the block
// cache again every millisecond until it holds data. The wait gives up on a
// block that can never come: one the project reports as absent or damaged
// (DoesBlockExist false), every block of a project that is not open for
// reading, and a block not yet written by a conversion that has not written
// it within ten seconds. Such blocks are skipped, as blocks without data are;
// a caller that must not take lost data for zeros asks for the list of them
// (UnreadBlock), which leaves out blocks never stored: those are zeros.
//
// Threads: any thread; the project's block reads are thread safe. The
// visitor runs on the calling thread.

#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Blocks.h"
#include "ProjectFileIO/Project.h"

namespace ProjectIO {

// A block of a box that holds data but gave none: its stored bytes are
// damaged, or it could not be read (not written in time by a conversion, the
// project closed meanwhile, no memory for a synchronous read).
struct UnreadBlock {
  int frame = 0;
  int node = 0;
  bool damaged = false;
};

// Called for every stored block that covers part of the box: the block (its
// raster, its first voxel in voxels of the level, its frame), the piece of it
// inside the box, the start (inclusive) and end (exclusive) of the piece
// inside the block, and the probe point that found the block. Returning false
// stops the visit.
using BlockVisitor =
    std::function<bool(const Block& block, const Raster& piece, const glm::vec3& start,
                       const glm::vec3& end, const glm::vec3& probe)>;

// Visits the blocks of one frame at one level that cover the box at
// `position` (rounded to the nearest voxel to find the blocks) of `size`;
// each block is visited once. Blocks are read at once (`synchronous`) or
// through the block cache. False as soon as the visitor returns false; true
// otherwise, also when blocks were skipped (a caller that must see every
// voxel counts what it was given, or passes `unread`, which then lists the
// skipped blocks whose data was lost). An empty handle, a frame or level the
// project does not have, or a project that is not open for reading visit
// nothing (logged).
bool VisitBlocks(const Project& project, int frame, int level, const glm::vec3& position,
                 const glm::vec3& size, bool synchronous, const BlockVisitor& visitor,
                 std::vector<UnreadBlock>* unread = nullptr);

}  // namespace ProjectIO

// A zero-filled raster of the project's raster type and of `size` (each
// component truncated) holding the box of the frame at the level: every
// visited block piece placed at its place in the box. Voxels beyond the
// level's extent, or whose block is missing, damaged or never comes, stay 0;
// `unread`, when given, lists the damaged blocks and those that never came.
// An empty raster for an empty handle or a project whose type has no raster
// type.
Raster GetCustomBlock(const ProjectIO::Project& project, int frame, int level,
                      const glm::vec3& position, const glm::vec3& size, bool synchronous = false,
                      std::vector<ProjectIO::UnreadBlock>* unread = nullptr);

// GetCustomBlock with whole-voxel offset and size; `flag` asks for
// synchronous reads.
Raster ReadProjectRegion(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& offset, const glm::ivec3& size, bool flag);
