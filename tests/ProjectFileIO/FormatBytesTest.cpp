// The byte layout of the volume and mask files against bytes built by hand,
// so the format cannot drift silently.

#include <cstring>
#include <string>
#include <vector>

#include <blosc.h>
#include <lz4hc.h>
#include <xxhash.h>

#include "StorageTestSupport.h"

namespace {

using StorageTest::Layout;

// Little-endian appends.
struct Bytes {
  // Doubles as the file image, so its size is also the offset at which the next piece will land.
  std::string data;
  template <typename T>
  Bytes& Put(T value) {
    // Copies the value as it lies in memory, so T alone sets the width of the field. Callers
    // therefore name the type: Put<int32_t>(-1) adds four bytes, Put<uint64_t>(0) eight.
    data.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  Bytes& Append(const void* bytes, size_t size) {
    data.append(static_cast<const char*>(bytes), size);
    return *this;
  }
  size_t Size() const { return data.size(); }
};

// The body of a version-3 volume record as the format describes it, built
// with c-blosc and the hash library directly: XXH64 of what follows it, the
// count, the chunk (LZ4, byte shuffle of one sample, level 5) or the raw
// bytes, zero fill.
std::string VolumeBody(const Raster& brick, size_t sampleBytes) {
  const auto* voxels = reinterpret_cast<const char*>(brick.GetData());
  const size_t size = static_cast<size_t>(brick.GetDataSize());
  // With BLOSC_MAX_OVERHEAD spare bytes, even data that does not compress fits the buffer.
  std::vector<char> packed(size + BLOSC_MAX_OVERHEAD);
  // The last two arguments let blosc choose its block size and use one thread. The chunk must
  // match the writer's byte for byte, so a change to any setting here breaks the comparison in
  // VolumeFileMatchesTheDocumentedLayout.
  const int n = blosc_compress_ctx(5, BLOSC_SHUFFLE, sampleBytes, size, voxels, packed.data(),
                                   packed.size(), "lz4", 0, 1);
  // Holds what follows the hash. The fill loop adds 8 for the hash that is put in front later, so
  // the whole body becomes a multiple of 4: a 301-byte chunk gives 4 + 301 + 8 = 313, and three
  // zeros make it 316.
  Bytes rest;
  // A chunk must be strictly smaller than the brick to be used. At equal size the raw bytes are
  // stored, with -1 in place of the count.
  if (n > 0 && static_cast<size_t>(n) < size) {
    rest.Put<int32_t>(n).Append(packed.data(), static_cast<size_t>(n));
  } else {
    rest.Put<int32_t>(-1).Append(voxels, size);
  }
  while ((rest.Size() + 8) % 4 != 0) rest.Put<uint8_t>(0);
  Bytes body;
  // The hash covers the stored form, including the count and the zero fill, so it can only be
  // computed once the fill is in place.
  body.Put<uint64_t>(XXH64(rest.data.data(), rest.Size(), 0)).Append(rest.data.data(), rest.Size());
  return body.data;
}

// The version-2 writer, kept to make files of that version: XXH64 of the
// brick bytes, then an LZ4-HC level 9 block or the raw bytes.
std::string VolumeBodyVersion2(const Raster& brick) {
  const auto* voxels = reinterpret_cast<const char*>(brick.GetData());
  const int size = static_cast<int>(brick.GetDataSize());
  Bytes body;
  // Unlike version 3, the hash is taken over the uncompressed voxels, so it is the same whether
  // the brick is then packed or stored raw. It is already in the body when the fill loop runs,
  // which is why that loop adds no 8.
  body.Put<uint64_t>(XXH64(voxels, static_cast<size_t>(size), 0));
  std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(size)) + 4);
  const int n = LZ4_compress_HC(voxels, packed.data(), size, static_cast<int>(packed.size()), 9);
  if (n > 0 && n < size) {
    body.Put<int32_t>(n).Append(packed.data(), static_cast<size_t>(n));
  } else {
    body.Put<int32_t>(-1).Append(voxels, static_cast<size_t>(size));
  }
  while (body.Size() % 4 != 0) body.Put<uint8_t>(0);
  return body.data;
}

// Frames the body with 24 bytes: a tag, four int32 and a closing tag. The length field counts the
// body alone, with its hash and fill where it has them. Callers must note file.Size() before the
// call, since the index points at the opening tag.
void PutRecord(Bytes& file, int frame, int node, int kind, const std::string& body) {
  file.Append("fvgu", 4)
      .Put<int32_t>(static_cast<int32_t>(body.size()))
      .Put<int32_t>(frame)
      .Put<int32_t>(node)
      .Put<int32_t>(kind)
      .Append(body.data(), body.size())
      .Append("ixhF", 4);
}

void PutTable(Bytes& file, int32_t capacity, int32_t nodes, const std::vector<uint64_t>& entries) {
  // Taken before anything is appended, because the trailer has to point at the start of the table.
  // The trailer has a fixed 12 bytes, so a reader can find the table from the end of the file.
  const uint64_t tableOffset = file.Size();
  file.Put<int32_t>(capacity).Put<int32_t>(nodes).Put<int32_t>(capacity);
  for (int32_t i = 0; i < capacity; ++i) {
    // Slots beyond the given entries are written as 0, meaning no record. Nine offsets in a table
    // of 16 leave seven zeros.
    file.Put<uint64_t>(i < static_cast<int32_t>(entries.size()) ? entries[i] : 0);
  }
  file.Put<uint64_t>(tableOffset).Append("INDX", 4);
}

// Nine fields of four bytes, 36 in total, the length that PutSeal copies.
void PutHeader(Bytes& file, int32_t version, const glm::ivec3& block, int32_t frames,
               int32_t height, int32_t channels, int32_t type) {
  file.Put<uint32_t>(0x5EDA8A6C).Put<int32_t>(version);
  file.Put<int32_t>(block.x).Put<int32_t>(block.y).Put<int32_t>(block.z);
  file.Put<int32_t>(frames).Put<int32_t>(height).Put<int32_t>(channels).Put<int32_t>(type);
}

// The header seal before each version-3 table: the header, "HSEL", XXH64.
void PutSeal(Bytes& file, const std::string& header) {
  Bytes seal;
  seal.Append(header.data(), 36).Append("HSEL", 4);
  // Hashes the 36 header bytes plus the four-byte tag, and must run before the hash itself is
  // appended. The finished seal is 48 bytes.
  const uint64_t hash = XXH64(seal.data.data(), 40, 0);
  seal.Put<uint64_t>(hash);
  file.Append(seal.data.data(), seal.Size());
}

class FormatBytes : public StorageTest::StorageFixture {
 protected:
  // Writes `file` as the volume file of project `name`.
  void Place(const std::string& name, const Bytes& file) {
    std::filesystem::create_directories(tmp / name);
    VelmoraTest::WriteFileBytes(VlgOf(name), file.data);
  }
  // Opens the project afresh, so the bricks come from the file. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  void ExpectBricks(const std::string& name, const StorageTest::Bricks& bricks) {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf(name).string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << name;
    for (const auto& [slot, brick] : bricks) {
      EXPECT_TRUE(StorageTest::SameBytes(
          StorageTest::ReadSync(project, slot.first, slot.second, false), brick))
          << name << " frame " << slot.first << " node " << slot.second;
    }
  }
};

TEST_F(FormatBytes, VolumeFileMatchesTheDocumentedLayout) {
  // A tree of 8 children and height 1 has 1 + 8 = 9 nodes, and a brick takes 8 * 8 * 4 * 2 = 512
  // bytes.
  Layout layout = StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel,
                                           glm::ivec3(8, 8, 4));
  StorageTest::Bricks bricks;
  // The comparison below is byte for byte, so the records have to lie in node order, as the loop
  // over nodes builds them.
  WriteClosed("bytes", layout, &bricks, /*ordered=*/true);

  Bytes expected;
  // Version 3 with the index-complete flag.
  PutHeader(expected, 0x20003, glm::ivec3(8, 8, 4), 1, 1, 1, 1);
  ASSERT_EQ(expected.Size(), 36u);
  // Copied before any record is appended, since the seal repeats the header alone.
  const std::string header = expected.data;
  std::vector<uint64_t> offsets;
  bool sawRaw = false;
  bool sawCompressed = false;
  for (int node = 0; node < 9; ++node) {
    offsets.push_back(expected.Size());
    const std::string body = VolumeBody(bricks[{0, node}], 2);
    int32_t count = 0;
    // The count follows the eight-byte hash. It tells which branch VolumeBody took, so the test
    // can insist that both were covered.
    std::memcpy(&count, body.data() + 8, 4);
    (count == -1 ? sawRaw : sawCompressed) = true;
    PutRecord(expected, 0, node, 0, body);
  }
  ASSERT_TRUE(sawRaw && sawCompressed) << "the fixture should hold both kinds of record";
  PutSeal(expected, header);
  PutTable(expected, 16, 9, offsets);

  const std::string actual = VelmoraTest::ReadFileBytes(VlgOf("bytes"));
  // Equal sizes are required first, which keeps the loop inside both strings.
  ASSERT_EQ(actual.size(), expected.Size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(actual[i]), static_cast<uint8_t>(expected.data[i]))
        << "first difference at byte " << i;
  }
  // And the hand-built file reads back as the bricks.
  Place("handmade", expected);
  ExpectBricks("handmade", bricks);
}

// A version-2 file (LZ4-HC records, no header seal), two frames, and the
// same bricks written today as version 3: both read back byte-identical.
TEST_F(FormatBytes, VersionTwoAndThreeReadTheSameBricks) {
  const Layout layout = StorageTest::SmallLayout(8, 1, 2, ProjectIO::UINT16,
                                                 ProjectIO::SingleChannel, glm::ivec3(16, 16, 8));
  StorageTest::Bricks bricks;
  WriteClosed("three", layout, &bricks);

  Bytes file;
  PutHeader(file, 0x20002, glm::ivec3(16, 16, 8), 2, 1, 1, 1);
  std::vector<uint64_t> offsets(18, 0);
  // Records in reverse order: only the table tells where each one is.
  for (auto it = bricks.rbegin(); it != bricks.rend(); ++it) {
    // The table is ordered by frame and then node, nine nodes to a frame: frame 1, node 4 is slot
    // 13. The offset is read before PutRecord moves the end of the file.
    offsets[static_cast<size_t>(it->first.first * 9 + it->first.second)] = file.Size();
    PutRecord(file, it->first.first, it->first.second, 0, VolumeBodyVersion2(it->second));
  }
  PutTable(file, 32, 9, offsets);
  Place("two", file);

  ExpectBricks("two", bricks);
  ExpectBricks("three", bricks);
  // A live frame added to the version-2 file keeps its version.
  {
    // The header declares two frames, so frame 2 is new. Its slots are 18 to 26, which still fit
    // the table's capacity of 32. The inner scope ends the project's life before the file is read
    // again.
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("two").string());
    for (int node = 0; node < 9; ++node) {
      Raster brick =
          StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize, 100 + node);
      bricks[{2, node}] = brick;
      ASSERT_TRUE(project.AddBlock(2, node, brick, MemoryReservation()));
    }
    ASSERT_TRUE(project.FinalizeConversion());
  }
  // The version field follows the four-byte magic number.
  EXPECT_EQ(StorageTest::GetAt<int32_t>(VlgOf("two"), 4), 0x20002);
  ExpectBricks("two", bricks);
}

// A version-3 file built by a Python script from the documented layout
// alone, with Python's blosc and xxhash modules.
TEST_F(FormatBytes, VersionThreeFileBuiltByPythonOpens) {
  const std::filesystem::path script = tmp / "build_vlg.py";
  // The '<' formats pack without alignment padding, so the header is again 36 bytes. Arrays are
  // indexed z, y, x, which makes x run fastest in tobytes(). The chunks use level 9 instead of 5:
  // a reader must accept any level, so this file is checked by its voxels and not by its bytes.
  VelmoraTest::WriteFileBytes(script, R"PY(
import struct, sys
import blosc, numpy, xxhash
out, raw = sys.argv[1], sys.argv[2]
bx, by, bz, frames, height, nodes, capacity = 16, 8, 8, 1, 1, 9, 16
rng = numpy.random.default_rng(7)
header = struct.pack('<Ii3i4i', 0x5EDA8A6C, 0x20003, bx, by, bz, frames, height, 1, 1)
data = bytearray(header)
offsets = [0] * capacity
bricks = bytearray()
for node in range(nodes):
    z, y, x = numpy.mgrid[0:bz, 0:by, 0:bx]
    brick = (1000 + 40 * x + 7 * y + 3 * z + node * 100 + rng.integers(0, 30, x.shape)).astype('<u2')
    voxels = brick.tobytes()
    bricks += voxels
    chunk = blosc.compress(voxels, typesize=2, clevel=9, shuffle=blosc.SHUFFLE, cname='lz4')
    rest = struct.pack('<i', len(chunk)) + chunk if len(chunk) < len(voxels) else struct.pack('<i', -1) + voxels
    rest += b'\0' * ((-(len(rest) + 8)) % 4)
    body = struct.pack('<Q', xxhash.xxh64_intdigest(rest, seed=0)) + rest
    offsets[node] = len(data)
    data += b'fvgu' + struct.pack('<4i', len(body), 0, node, 0) + body + b'ixhF'
seal = header + b'HSEL'
data += seal + struct.pack('<Q', xxhash.xxh64_intdigest(seal, seed=0))
table = len(data)
data += struct.pack('<3i', capacity, nodes, capacity) + struct.pack('<%dQ' % capacity, *offsets)
data += struct.pack('<Q', table) + b'INDX'
open(out, 'wb').write(data)
open(raw, 'wb').write(bricks)
)PY");
  // The script opens its output file directly and does not create the folder.
  std::filesystem::create_directories(tmp / "python");
  // Error output is merged in, so a Python failure such as a missing module shows up in the
  // assertion message.
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                              VlgOf("python").string() + "' '" +
                                              (tmp / "bricks.raw").string() + "' 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string raw = VelmoraTest::ReadFileBytes(tmp / "bricks.raw");
  StorageTest::Bricks bricks;
  const size_t brickBytes = 16 * 8 * 8 * 2;
  // Guards the memcpy below, which reads nine bricks of 2048 bytes from the string.
  ASSERT_EQ(raw.size(), 9 * brickBytes);
  for (int node = 0; node < 9; ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R16, glm::ivec3(16, 8, 8));
    std::memcpy(brick.GetData(), raw.data() + node * brickBytes, brickBytes);
    bricks[{0, node}] = brick;
  }
  ExpectBricks("python", bricks);
}

TEST_F(FormatBytes, MaskFileMatchesTheDocumentedLayout) {
  const std::filesystem::path target = tmp / "labels.vlk";
  // The index backup of an earlier file describes that file, not this one.
  VelmoraTest::WriteFileBytes(tmp / "labels.mib", "old backup");
  ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "labels.vlk", true);
  ProjectIO::ProjectGeometry geometry;
  // Four children and height 1 give 1 + 4 = 5 nodes.
  geometry.treeK = 4;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(4, 4, 4);
  ASSERT_TRUE(output.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::SingleChannel));
  std::vector<Raster> bricks;
  for (int node = 0; node < 5; ++node) {
    bricks.push_back(StorageTest::MakeBrick(Raster::R16, geometry.blockSize, 40 + node));
    ASSERT_TRUE(output.AddBlock(0, node, bricks.back(), MemoryReservation()));
    // Lets the queued write finish; without it, a missing target could just mean that nothing had
    // been written yet.
    output.GetImplementation()->Wait();
    EXPECT_FALSE(std::filesystem::exists(target)) << "written beside the target until finished";
  }
  ASSERT_TRUE(output.FinalizeConversion());
  output.Close();

  Bytes expected;
  expected.Put<uint32_t>(0x5EDA8A6D).Put<int32_t>(2);  // no flags in a mask file
  expected.Put<int32_t>(4).Put<int32_t>(4).Put<int32_t>(4);
  expected.Put<int32_t>(1).Put<int32_t>(1).Put<int32_t>(1).Put<int32_t>(1);
  std::vector<uint64_t> offsets;
  for (int node = 0; node < 5; ++node) {
    offsets.push_back(expected.Size());
    // A mask record is of kind 2 and its body is the bare voxels, 4 * 4 * 4 * 2 = 128 bytes, with
    // no hash, count or fill.
    PutRecord(expected, 0, node, 2,
              std::string(reinterpret_cast<const char*>(bricks[node].GetData()), 128));
  }
  // No seal comes before the table in a mask file. The total is 36 + 5 * (24 + 128) + 12 + 8 * 8 +
  // 12 = 884 bytes.
  PutTable(expected, 8, 5, offsets);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(target), expected.data);
  // Finishing must leave neither the temporary file nor the stale index backup behind.
  EXPECT_FALSE(std::filesystem::exists(tmp / "labels.vlk.partial"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "labels.mib"));
}

}  // namespace
