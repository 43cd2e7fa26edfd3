// MinHeap, Index, BlockRecord and the node numbering.

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/MinHeap.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::CellFromNode;
using ProjectIO::NodeFromCell;

// ---- MinHeap ----

TEST(MinHeap, PopsInValueOrderAndRebuildsAfterValuesChange) {
  std::vector<int64_t> values = {50, 10, 40, 20, 30};
  // The heap holds ids, not values, and ranks them through this pointer, so the vector must stay
  // alive while the heap is in use.
  MinHeap<int64_t> heap(&values);
  for (size_t id = 0; id < values.size(); ++id) heap.Push(id);
  std::vector<size_t> order;
  while (!heap.Empty()) {
    order.push_back(heap.Top());
    heap.Pop();
  }
  // Ids come out ranked by their values: 10 is at id 1, 20 at 3, 30 at 4, 40 at 2 and 50 at 0.
  EXPECT_EQ(order, (std::vector<size_t>{1, 3, 4, 2, 0}));

  for (size_t id = 0; id < values.size(); ++id) heap.Push(id);
  values[0] = 1;  // the old largest becomes the smallest
  // Writing to values does not move anything in the heap. Id 1 (value 10) would stay on top until
  // the order is built again from the current values.
  heap.Rebuild();
  EXPECT_EQ(heap.Top(), 0u);
}

TEST(MinHeap, TiesKeepTheEarlierEntryAndPreferTheLeftChild) {
  std::vector<int64_t> values = {7, 7, 7, 7};
  MinHeap<int64_t> heap(&values);
  for (size_t id = 0; id < values.size(); ++id) heap.Push(id);
  // Equal values never move past each other: the first pushed stays on top.
  EXPECT_EQ(heap.Top(), 0u);
  heap.Pop();  // 3 moves to the front, then stays: its children are not strictly smaller
  EXPECT_EQ(heap.Top(), 3u);

  // Two equal children below a larger root: the left one rises.
  std::vector<int64_t> tie = {9, 5, 5};
  MinHeap<int64_t> left(&tie);
  left.Push(0);
  left.Push(1);
  left.Push(2);  // 1 rose above 0 on push; 2 does not pass 1
  tie[1] = 9;
  tie[0] = 5;  // now the root (1) is larger than both children (0 and 2), equal to each other
  // The argument is a position in the heap, not an id: position 0 holds id 1 here, while id 0 sits
  // at position 1 with nothing below it. Id 1 (now 9) sinks, and of the children 0 and 2 (both 5)
  // the left one replaces it.
  left.SiftDown(0);
  EXPECT_EQ(left.Top(), 0u);
}

TEST(MinHeap, RefusesAnIdOutsideTheValues) {
  VelmoraTest::RecordingSink log;
  std::vector<int64_t> values = {1, 2};
  MinHeap<int64_t> heap(&values);
  // With two values the valid ids are 0 and 1, so 2 is the first one outside. The refusal is
  // logged and the heap stays as it was.
  heap.Push(2);
  EXPECT_TRUE(log.Contains("x < values->size()"));
  EXPECT_TRUE(log.Contains("Invalid position"));
  EXPECT_TRUE(heap.Empty());
}

// ---- Index ----

struct CapacityCase {
  int treeK;
  int frames;
  // Height is the number of the deepest level, so 0 means a root alone and nodes is the sum of
  // treeK^level over levels 0 to height.
  int height;
  int64_t nodes;
  int64_t capacity;
};

class IndexCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(IndexCapacity, IsTheLeastPowerOfTwoForAllSlots) {
  const CapacityCase c = GetParam();
  VelmoraTest::RecordingSink log;
  Index index;
  ASSERT_TRUE(index.CreateTable(c.treeK, c.frames, c.height));
  EXPECT_EQ(index.GetNodesPerFrame(), c.nodes);
  EXPECT_EQ(index.GetCapacity(), c.capacity);
  EXPECT_TRUE(
      log.Contains("Creating index table sized for " + std::to_string(c.capacity) + " blocks."));
}

// For example, treeK 8 with height 1 gives 1 + 8 = 9 nodes; two frames need 18 slots, hence 32.
// With treeK 4 and three frames, 15 slots fit in 16. Zero frames are sized like one: 9 slots,
// hence 16.
INSTANTIATE_TEST_SUITE_P(
    Tables, IndexCapacity,
    ::testing::Values(CapacityCase{8, 1, 0, 1, 1}, CapacityCase{8, 2, 1, 9, 32},
                      CapacityCase{8, 1, 2, 73, 128}, CapacityCase{4, 3, 1, 5, 16},
                      CapacityCase{4, 1, 3, 85, 128}, CapacityCase{8, 0, 1, 9, 16}));

TEST(Index, RefusesATableOfTwoToTheThirtySlots) {
  VelmoraTest::RecordingSink log;
  Index index;
  // That makes 1227133512 slots, more than 2^30 (1073741824), so the next power of two would be
  // 2^31, which a signed 32-bit integer cannot hold.
  EXPECT_FALSE(index.CreateTable(8, 8, 9));  // 8 x 153391689 slots
  EXPECT_TRUE(log.Contains("Something went wrong, index is too big."));
  EXPECT_EQ(index.GetCapacity(), 0);
}

TEST(Index, SlotsOutsideTheTableAreRefused) {
  Index index(Index::Use::Cache);
  ASSERT_TRUE(index.CreateTable(8, 2, 1));  // N 9, C 32
  // A slot is frame * N + path, here 1 * 9 + 4.
  EXPECT_EQ(index.GetSlot(1, 4), 13);
  ASSERT_NE(index.GetEntryPointer(1, 4), nullptr);
  EXPECT_EQ(*index.GetEntryPointer(1, 4), Index::kAbsent);
  // Frame 4 starts at slot 36, past the capacity of 32. Path 9 would give slot 9, which is inside
  // the table but belongs to frame 1, so the path has to be checked against N and not just the
  // resulting slot.
  for (auto [frame, path] :
       {std::pair{4, 0}, std::pair{0, 9}, std::pair{-1, 0}, std::pair{0, -1}}) {
    // A new sink for each pair, so that messages logged for an earlier pair cannot satisfy the
    // checks of a later one.
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(index.GetSlot(frame, path), -1);
    EXPECT_EQ(index.GetEntryPointer(frame, path), nullptr);
    EXPECT_TRUE(log.Contains("i < size"));
    EXPECT_TRUE(log.Contains("Out of index."));
  }
}

TEST(Index, GrowsToTheNextPowerOfTwoWithoutMovingSlots) {
  Index index;
  ASSERT_TRUE(index.CreateTable(8, 1, 1));  // C 16
  index.Offsets()[index.GetSlot(0, 8)] = 1234;
  ASSERT_TRUE(index.Grow(3));  // 27 slots
  EXPECT_EQ(index.GetCapacity(), 32);
  // The slot depends on N and not on the capacity, so growth only adds slots at the end and
  // offsets stored earlier are still found.
  EXPECT_EQ(index.GetOffset(0, 8), 1234u);
  EXPECT_EQ(index.GetSlot(2, 8), 26);
  // Added slots start at zero, meaning no block yet. This looks at the table directly because
  // GetOffset logs an error for a zero offset.
  EXPECT_EQ(index.Offsets()[26], 0u);
  EXPECT_TRUE(index.Grow(2));  // already room
  EXPECT_EQ(index.GetCapacity(), 32);
}

TEST(Index, ZeroOffsetIsReportedAsOutOfOrder) {
  VelmoraTest::RecordingSink log;
  Index index;
  ASSERT_TRUE(index.CreateTable(8, 1, 0));
  // The zero is still returned to the caller; the log message is the only other sign that no block
  // has been stored there.
  EXPECT_EQ(index.GetOffset(0, 0), 0u);
  EXPECT_TRUE(log.Contains(
      "Out of order block processing: tried to get offset of block at path 0, but it was zero."));
}

// An in-memory file that starts empty and grows as it is written, so these tests need no disk.
SB::FileHandle MemoryFile() { return SB::FileHandle(new SB::MemoryFileAppenable(), {}); }

TEST(Index, StoredFormRoundTripsAndRefusesShortOrInconsistentTables) {
  Index index;
  ASSERT_TRUE(index.CreateTable(4, 1, 1));  // N 5, C 8
  index.Offsets()[3] = 36;
  index.SetDataEnd(100);
  SB::FileHandle file = MemoryFile();
  SBSerialisation::Write(file, index);
  // The size the index announces must match the bytes it writes exactly.
  ASSERT_EQ(file.GetSize(), index.GetStoredSize());

  Index back;
  // Writing left the position at the end of the file, so it must go back before the same handle
  // can read the table.
  file.Seek(0);
  SBSerialisation::Read(file, back);
  EXPECT_EQ(back.GetCapacity(), 8);
  EXPECT_EQ(back.GetNodesPerFrame(), 5);
  EXPECT_EQ(back.GetDataEnd(), 100u);
  EXPECT_EQ(back.Offsets(), index.Offsets());

  const std::string whole(file.GetPointerConst(), file.GetSize());
  // Reads a table from a private copy of the bytes into a fresh index. A refused table shows as an
  // exception passing out of the lambda.
  auto readFrom = [](std::string bytes) {
    SB::FileHandle view(new SB::MemoryFileCopy(bytes.data(), bytes.size()), {});
    Index target;
    SBSerialisation::Read(view, target);
  };
  // Short by one byte, at every length down to nothing.
  for (size_t length = 0; length < whole.size(); ++length) {
    EXPECT_THROW(readFrom(whole.substr(0, length)), std::runtime_error) << length;
  }
  // A count far beyond the bytes present is refused before any allocation.
  std::string huge = whole;
  const int32_t big = 1 << 29;
  // The capacity is stored in the first four bytes. 2^29 is a power of two, so the power-of-two
  // rule alone would let it through.
  std::memcpy(&huge[0], &big, 4);
  std::memcpy(&huge[8], &big, 4);
  EXPECT_THROW(readFrom(huge), std::runtime_error);
  // A capacity that is not a power of two, and a wrong tag.
  std::string odd = whole;
  const int32_t six = 6;
  std::memcpy(&odd[0], &six, 4);
  EXPECT_THROW(readFrom(odd), std::runtime_error);
  std::string tag = whole;
  // The tag closes the stored form, so changing the last byte damages it and leaves the counts and
  // offsets intact.
  tag[tag.size() - 1] = 'Y';
  EXPECT_THROW(readFrom(tag), std::runtime_error);
}

// ---- Node numbering ----

struct NodeCase {
  int treeK;
  int node;
  int level;
  glm::ivec3 cell;
};

class NodeNumbering : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeNumbering, CellAndNodeAreInverse) {
  const NodeCase c = GetParam();
  EXPECT_EQ(NodeFromCell(c.treeK, c.level, c.cell), c.node);
  // Start from values no case expects, so that a call which leaves its outputs unset fails the
  // comparisons.
  int level = -1;
  glm::ivec3 cell(-1);
  ASSERT_TRUE(CellFromNode(c.treeK, c.node, level, cell));
  EXPECT_EQ(level, c.level);
  EXPECT_EQ(cell, c.cell);
}

// With treeK 8, node 1 has the children 9 to 16, so 16 is its last, at cell (1, 1, 1). Node 17 is
// the first child of node 2, whose cell (1, 0, 0) doubles to (2, 0, 0). With treeK 4, levels 0 to
// 3 hold 1 + 4 + 16 + 64 = 85 nodes, which makes 84 the last.
INSTANTIATE_TEST_SUITE_P(
    Pyramids, NodeNumbering,
    ::testing::Values(NodeCase{8, 0, 0, {0, 0, 0}}, NodeCase{8, 1, 1, {0, 0, 0}},
                      NodeCase{8, 8, 1, {1, 1, 1}}, NodeCase{8, 9, 2, {0, 0, 0}},
                      NodeCase{8, 16, 2, {1, 1, 1}}, NodeCase{8, 10, 2, {1, 0, 0}},
                      NodeCase{8, 17, 2, {2, 0, 0}}, NodeCase{4, 1, 1, {0, 0, 0}},
                      NodeCase{4, 2, 1, {1, 0, 0}}, NodeCase{4, 3, 1, {0, 1, 0}},
                      NodeCase{4, 4, 1, {1, 1, 0}}, NodeCase{4, 84, 3, {7, 7, 0}}));

TEST(NodeNumbering, ChildrenFollowTheBreadthFirstRule) {
  for (int treeK : {4, 8}) {
    for (int node = 0; node < 21; ++node) {
      int level = 0;
      glm::ivec3 cell;
      ASSERT_TRUE(CellFromNode(treeK, node, level, cell));
      for (int child = 0; child < treeK; ++child) {
        // Bits 0, 1 and 2 of the child number select the upper half in x, y and z. With treeK 4
        // the child stays below 4, so z is always 0.
        const glm::ivec3 offset(child & 1, (child >> 1) & 1, (child >> 2) & 1);
        // For example, with treeK 8, child 3 of node 2 (cell (1, 0, 0)) has the offset (1, 1, 0),
        // giving cell (3, 1, 0) and node 2 * 8 + 3 + 1 = 20.
        EXPECT_EQ(NodeFromCell(treeK, level + 1, cell * 2 + offset), node * treeK + child + 1);
      }
    }
  }
  EXPECT_EQ(NodeFromCell(4, 1, {0, 0, 1}), -1);  // a quadtree never splits z
  // Level 1 has two cells along an axis, 0 and 1, so x = 2 lies outside.
  EXPECT_EQ(NodeFromCell(8, 1, {2, 0, 0}), -1);
}

struct GeometryCase {
  glm::ivec3 size;
  int treeK;
  int height;
  glm::ivec3 block;
};

class NativeGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(NativeGeometry, CoversTheImageWithBlocksOfMultiplesOfFour) {
  const GeometryCase c = GetParam();
  const ProjectIO::ProjectGeometry g = ProjectIO::ComputeProjectGeometry(c.size);
  EXPECT_EQ(g.treeK, c.treeK);
  EXPECT_EQ(g.height, c.height);
  EXPECT_EQ(g.blockSize, c.block);
  const glm::ivec3 extent = ProjectIO::PaddedExtent(g);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(g.blockSize[axis] % 4, 0);
    // Block sizes are rounded up, so the blocks together may reach past the image but must never
    // fall short of it.
    EXPECT_GE(extent[axis], c.size[axis]);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NativeGeometry,
                         ::testing::Values(GeometryCase{{100, 100, 100}, 8, 0, {100, 100, 100}},
                                           GeometryCase{{2048, 2048, 512}, 8, 4, {128, 128, 32}},
                                           GeometryCase{{1000, 1000, 1}, 4, 3, {128, 128, 4}},
                                           GeometryCase{{300, 200, 10}, 4, 2, {76, 52, 12}},
                                           GeometryCase{{2048, 2048, 100}, 8, 4, {128, 128, 8}},
                                           GeometryCase{{1, 1, 1}, 8, 0, {4, 4, 4}}));

// ---- BlockRecord ----

TEST(BlockRecord, WritesAndReadsOneRecord) {
  SB::FileHandle file = MemoryFile();
  const std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8};
  BlockRecord::Header header{8, 3, 17, BlockRecord::kMask};
  ASSERT_TRUE(BlockRecord::Write(file, header, body.data()));
  EXPECT_EQ(file.GetSize(), 8 + BlockRecord::kOverheadBytes);
  file.Seek(0);
  BlockRecord record;
  ASSERT_TRUE(record.ReadHeader(file));
  EXPECT_EQ(record.header.size, 8);
  EXPECT_EQ(record.header.timepoint, 3);
  EXPECT_EQ(record.header.pyramidPath, 17);
  EXPECT_EQ(record.header.kind, BlockRecord::kMask);
  // The body can only be read after the header, which supplies its size and leaves the file
  // positioned at its start.
  ASSERT_TRUE(record.ReadBody(file));
  EXPECT_EQ(*record.body, body);
}

TEST(BlockRecord, RefusesDamagedRecordsWithoutLargeAllocations) {
  // The header flag tells the caller which step refused the record: false for the header, true
  // with a false result for the body.
  auto read = [](std::string bytes, bool& header) {
    SB::FileHandle file(new SB::MemoryFileCopy(bytes.data(), bytes.size()), {});
    BlockRecord record;
    header = record.ReadHeader(file);
    return header && record.ReadBody(file);
  };
  SB::FileHandle file = MemoryFile();
  const std::vector<uint8_t> body(16, 9);
  ASSERT_TRUE(BlockRecord::Write(file, BlockRecord::Header{16, 0, 0, 0}, body.data()));
  const std::string good(file.GetPointerConst(), file.GetSize());
  bool header = false;
  // The undamaged record must pass first, so that each refusal below is due to the damage made
  // there.
  ASSERT_TRUE(read(good, header));

  {
    VelmoraTest::RecordingSink log;
    std::string bad = good;
    bad[0] = 'x';
    EXPECT_FALSE(read(bad, header));
    EXPECT_TRUE(
        log.Contains("Attempt to read header from file at position 0, but BlockStart "
                     "marker not found."));
  }
  // The size sits in bytes 4 to 7, after the start marker. Zero, a negative size and one byte more
  // than 2^30 are refused while reading the header; 2^30 itself is still accepted there.
  for (int32_t size : {0, -5, (1 << 30) + 1}) {
    VelmoraTest::RecordingSink log;
    std::string bad = good;
    std::memcpy(&bad[4], &size, 4);
    EXPECT_FALSE(read(bad, header));
    EXPECT_TRUE(log.Contains("but bad block size " + std::to_string(size) + " found."));
  }
  {
    // A plausible size larger than the file: the header passes, the body is
    // refused before its buffer is made.
    std::string bad = good;
    const int32_t size = 1 << 30;
    std::memcpy(&bad[4], &size, 4);
    EXPECT_FALSE(read(bad, header));
    EXPECT_TRUE(header);
  }
  std::string noEnd = good;
  // Flipping one bit near the end damages the closing marker while the header and body stay whole,
  // so only the check after the body can notice it.
  noEnd[noEnd.size() - 2] ^= 1;
  EXPECT_FALSE(read(noEnd, header));
  // One missing byte at the end is enough to refuse the record, even though its whole body is
  // present.
  EXPECT_FALSE(read(good.substr(0, good.size() - 1), header));
}

}  // namespace
