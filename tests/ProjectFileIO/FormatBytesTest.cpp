// The byte layout of the volume and mask files against bytes built by hand,
// so the format cannot drift silently.

#include <cstring>
#include <string>
#include <vector>

#include <lz4hc.h>
#include <xxhash.h>

#include "StorageTestSupport.h"

namespace {

using StorageTest::Layout;

// Little-endian appends.
struct Bytes {
  std::string data;
  template <typename T>
  Bytes& Put(T value) {
    data.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  Bytes& Append(const void* bytes, size_t size) {
    data.append(static_cast<const char*>(bytes), size);
    return *this;
  }
  size_t Size() const { return data.size(); }
};

// The body of a volume record as the format describes it, built with the
// compression and hash libraries directly.
std::string VolumeBody(const Raster& brick) {
  const auto* voxels = reinterpret_cast<const char*>(brick.GetData());
  const int size = static_cast<int>(brick.GetDataSize());
  Bytes body;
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
  const uint64_t tableOffset = file.Size();
  file.Put<int32_t>(capacity).Put<int32_t>(nodes).Put<int32_t>(capacity);
  for (int32_t i = 0; i < capacity; ++i) {
    file.Put<uint64_t>(i < static_cast<int32_t>(entries.size()) ? entries[i] : 0);
  }
  file.Put<uint64_t>(tableOffset).Append("INDX", 4);
}

class FormatBytes : public StorageTest::StorageFixture {};

TEST_F(FormatBytes, VolumeFileMatchesTheDocumentedLayout) {
  Layout layout = StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                           glm::ivec3(4, 4, 4));
  StorageTest::Bricks bricks;
  WriteClosed("bytes", layout, &bricks, /*ordered=*/true);

  Bytes expected;
  expected.Put<uint32_t>(0x5EDA8A6C)
      .Put<int32_t>(0x20002)  // version 2 with the index-complete flag
      .Put<int32_t>(4)
      .Put<int32_t>(4)
      .Put<int32_t>(4)
      .Put<int32_t>(1)   // frames
      .Put<int32_t>(1)   // height
      .Put<int32_t>(1)   // channels
      .Put<int32_t>(0);  // UINT8
  ASSERT_EQ(expected.Size(), 36u);
  std::vector<uint64_t> offsets;
  bool sawRaw = false;
  bool sawCompressed = false;
  for (int node = 0; node < 9; ++node) {
    offsets.push_back(expected.Size());
    const std::string body = VolumeBody(bricks[{0, node}]);
    int32_t count = 0;
    std::memcpy(&count, body.data() + 8, 4);
    (count == -1 ? sawRaw : sawCompressed) = true;
    PutRecord(expected, 0, node, 0, body);
  }
  ASSERT_TRUE(sawRaw && sawCompressed) << "the fixture should hold both kinds of record";
  PutTable(expected, 16, 9, offsets);

  const std::string actual = VelmoraTest::ReadFileBytes(VlgOf("bytes"));
  ASSERT_EQ(actual.size(), expected.Size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(actual[i]), static_cast<uint8_t>(expected.data[i]))
        << "first difference at byte " << i;
  }

  // And the hand-built file reads back as the bricks.
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("bytes").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  for (int node = 0; node < 9; ++node) {
    EXPECT_TRUE(
        StorageTest::SameBytes(StorageTest::ReadSync(project, 0, node, false), bricks[{0, node}]));
  }
}

TEST_F(FormatBytes, MaskFileMatchesTheDocumentedLayout) {
  const std::filesystem::path target = tmp / "labels.vlk";
  // The index backup of an earlier file describes that file, not this one.
  VelmoraTest::WriteFileBytes(tmp / "labels.mib", "old backup");
  ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "labels.vlk", true);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 4;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(4, 4, 4);
  ASSERT_TRUE(output.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::SingleChannel));
  std::vector<Raster> bricks;
  for (int node = 0; node < 5; ++node) {
    bricks.push_back(StorageTest::MakeBrick(Raster::R16, geometry.blockSize, 40 + node));
    ASSERT_TRUE(output.AddBlock(0, node, bricks.back(), MemoryReservation()));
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
    PutRecord(expected, 0, node, 2,
              std::string(reinterpret_cast<const char*>(bricks[node].GetData()), 128));
  }
  PutTable(expected, 8, 5, offsets);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(target), expected.data);
  EXPECT_FALSE(std::filesystem::exists(tmp / "labels.vlk.partial"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "labels.mib"));
}

}  // namespace
