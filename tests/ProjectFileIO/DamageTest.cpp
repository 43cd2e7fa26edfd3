// Damaged and foreign volume files: every block is either served exactly as
// written or refused, and a file that cannot be trusted is never opened.

#include <algorithm>

#include "StorageTestSupport.h"

namespace {

using StorageTest::Bricks;
using StorageTest::GetAt;
using StorageTest::PutAt;
using StorageTest::SameBytes;

class Damage : public StorageTest::StorageFixture {
 protected:
  // The record offset of (frame, node), from the file's own table.
  uint64_t RecordOffset(const std::string& name, int frame, int node, int nodes) {
    const auto vlg = VlgOf(name);
    const auto size = std::filesystem::file_size(vlg);
    const auto table = GetAt<uint64_t>(vlg, size - 12);
    return GetAt<uint64_t>(vlg, table + 12 + 8 * static_cast<uint64_t>(frame * nodes + node));
  }
};

// Offsets inside a record: its start marker, the four header fields, the
// checksum, the count of the compressed block, its payload, its end marker.
class DamagedRecord : public Damage, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedRecord, IsReportedOnceAndRefusedWhileTheOthersStayReadable) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 2);
  Bricks bricks;
  WriteClosed("damaged", layout, &bricks);
  const uint64_t record = RecordOffset("damaged", 1, 3, layout.Nodes());
  const uint32_t bodySize = GetAt<uint32_t>(VlgOf("damaged"), record + 4);
  const int where = GetParam();
  // Negative offsets count from the record's end.
  const uint64_t offset = where >= 0 ? record + where : record + 24 + bodySize + where;
  StorageTest::FlipByte(VlgOf("damaged"), offset);

  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("damaged").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(project.DoesBlockExist(1, 3));
  // Asked again and again, as the renderer does every frame.
  ASSERT_TRUE(StorageTest::WaitFor([&] {
    EXPECT_FALSE(project.GetBlock(1, 3, true).Valid());
    return !project.DoesBlockExist(1, 3);
  }));
  EXPECT_FALSE(StorageTest::ReadSync(project, 1, 3, true).Valid());
  EXPECT_FALSE(project.ReadBlockAtOnce(1, 3, 2).Valid());
  project.GetImplementation()->Wait();
  const std::string message = "Block 3 of frame 1 in " + VlgOf("damaged").string() + " is damaged:";
  const auto calls = log.Calls();
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(),
                    [&](const std::string& c) { return c.find(message) != std::string::npos; }),
      1);

  for (const auto& [slot, brick] : bricks) {
    if (slot == std::pair{1, 3}) continue;
    EXPECT_TRUE(project.DoesBlockExist(slot.first, slot.second));
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, slot.first, slot.second), brick));
  }
}

// A damaged record read at once, before any queued read found it, is
// refused and named once, and stays refused.
TEST_F(Damage, ARecordReadAtOnceIsRefusedAndReportedOnce) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 1);
  Bricks bricks;
  WriteClosed("at-once", layout, &bricks);
  StorageTest::FlipByte(VlgOf("at-once"), RecordOffset("at-once", 0, 2, layout.Nodes()) + 40);
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("at-once").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_FALSE(project.ReadBlockAtOnce(0, 2, 2).Valid());
  EXPECT_TRUE(project.IsBlockDamaged(0, 2));
  EXPECT_FALSE(project.ReadBlockAtOnce(0, 2, 2).Valid());
  EXPECT_FALSE(project.GetBlock(0, 2, true).Valid());
  project.GetImplementation()->Wait();
  const auto calls = log.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.find("is damaged:") != std::string::npos; }),
            1);
  EXPECT_TRUE(SameBytes(project.ReadBlockAtOnce(0, 1, 2), bricks[{0, 1}]));
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedRecord,
                         ::testing::Values(0, 4, 8, 12, 16, 20, 27, 28, 40, -5, -2));

// Records of bricks of several MiB, read synchronously through the reading
// thread's record buffer (laid out for huge pages), and a record whose size
// field claims more than any body of its bricks, read through another one:
// the damaged record is refused and named once, and the reads before and
// after it serve their own bytes.
struct LargeDamage {
  const char* name;
  // Offset of the damaged byte from the record's start; negative from its
  // end.
  int64_t where;
  // Added to the size field instead, when where is 0.
  int32_t sizeChange;
};

class DamagedLargeRecord : public Damage, public ::testing::WithParamInterface<LargeDamage> {};

TEST_P(DamagedLargeRecord, IsRefusedWhileTheOthersReadThroughTheSameBuffer) {
  // 2 MiB bricks; every fourth is pure noise and stored raw (node 3), the
  // others are compressed (the damaged node 2).
  const StorageTest::Layout layout = StorageTest::SmallLayout(
      4, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(128, 128, 64));
  Bricks bricks;
  WriteClosed("large", layout, &bricks);
  const std::filesystem::path vlg = VlgOf("large");
  const int node = 2;
  const uint64_t record = RecordOffset("large", 0, node, layout.Nodes());
  const int32_t bodySize = GetAt<int32_t>(vlg, record + 4);
  const LargeDamage damage = GetParam();
  if (damage.where > 0) {
    StorageTest::FlipByte(vlg, record + static_cast<uint64_t>(damage.where));
  } else if (damage.where < 0) {
    StorageTest::FlipByte(vlg, record + 24 + static_cast<uint64_t>(bodySize) + damage.where);
  } else {
    PutAt<int32_t>(vlg, record + 4, bodySize + damage.sizeChange);
  }

  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  for (int pass = 0; pass < 2; ++pass) {
    for (int other = 0; other < layout.Nodes(); ++other) {
      const Raster read = StorageTest::ReadSync(project, 0, other, false);
      if (other == node) {
        EXPECT_FALSE(read.Valid()) << "pass " << pass;
      } else {
        EXPECT_TRUE(SameBytes(read, bricks.at({0, other}))) << other << ", pass " << pass;
      }
    }
  }
  const std::string message =
      "Block " + std::to_string(node) + " of frame 0 in " + vlg.string() + " is damaged:";
  const auto calls = log.Calls();
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(),
                    [&](const std::string& c) { return c.find(message) != std::string::npos; }),
      1);
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedLargeRecord,
                         ::testing::Values(LargeDamage{"Checksum", 20, 0},
                                           LargeDamage{"LastStoredByte", -5, 0},
                                           LargeDamage{"EndMarker", -2, 0},
                                           LargeDamage{"SizeBeyondAnyBody", 0, 4 << 20},
                                           LargeDamage{"SizeShort", 0, -4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Rejection {
  const char* name;
  std::function<void(const std::filesystem::path& vlg)> damage;
  ProjectIO::ProjectStatus status;
  const char* message;
};

class Rejected : public Damage, public ::testing::WithParamInterface<Rejection> {};

TEST_P(Rejected, WithAClearMessage) {
  WriteClosed("bad", StorageTest::SmallLayout(8, 1, 2));
  GetParam().damage(VlgOf("bad"));
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("bad").string());
  EXPECT_EQ(project.GetStatus(), GetParam().status);
  EXPECT_TRUE(log.Contains(GetParam().message)) << log.Text();
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
  EXPECT_FALSE(project.DoesBlockExist(0, 0));
  // A failed opening is not shared: the next one tries again.
  EXPECT_NE(ProjectIO::OpenProject(VlgOf("bad").string()).GetImplementation(),
            project.GetImplementation());
}

// Opened through its folder, a volume file with a damaged magic number is
// reported for what it is, not as an unknown kind of project.
TEST_F(Damage, FolderWithADamagedMagicReportsTheRealReason) {
  WriteClosed("magic", StorageTest::SmallLayout(8, 1, 1));
  StorageTest::FlipByte(VlgOf("magic"), 1, 0x01);
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject((tmp / "magic").string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
  EXPECT_TRUE(log.Contains("does not start with the volume file magic number")) << log.Text();
  EXPECT_FALSE(log.Contains("not a project of a known type")) << log.Text();
}

uint64_t SizeOf(const std::filesystem::path& file) { return std::filesystem::file_size(file); }
uint64_t TableOf(const std::filesystem::path& vlg) {
  return GetAt<uint64_t>(vlg, SizeOf(vlg) - 12);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Rejected,
    ::testing::Values(
        Rejection{"MissingIndexTail",
                  [](const auto& vlg) { StorageTest::Truncate(vlg, SizeOf(vlg) - 4); },
                  ProjectIO::PS_INVALID, "does not end with its block index"},
        Rejection{"TruncatedAmongTheRecords",
                  [](const auto& vlg) { StorageTest::Truncate(vlg, SizeOf(vlg) / 2); },
                  ProjectIO::PS_INVALID, "does not end with its block index"},
        Rejection{"TruncatedHeader", [](const auto& vlg) { StorageTest::Truncate(vlg, 20); },
                  ProjectIO::PS_INVALID, "fewer than its 36-byte header"},
        Rejection{"UnfinalisedHeader", [](const auto& vlg) { PutAt<int32_t>(vlg, 4, 2); },
                  ProjectIO::PS_CONVERSION_WAS_INTERRUPTED,
                  "was not converted completely; convert it again."},
        Rejection{"WrongMagic", [](const auto& vlg) { PutAt<uint32_t>(vlg, 0, 0x5EDA8A6D); },
                  ProjectIO::PS_INVALID, "does not start with the volume file magic number"},
        Rejection{"NewerVersion", [](const auto& vlg) { PutAt<int32_t>(vlg, 4, 0x20004); },
                  ProjectIO::PS_INVALID, "was written by a newer version and cannot be opened."},
        Rejection{"UnknownFlag", [](const auto& vlg) { PutAt<int32_t>(vlg, 4, 0x60002); },
                  ProjectIO::PS_INVALID, "was written by a newer version and cannot be opened."},
        Rejection{"OlderVersion", [](const auto& vlg) { PutAt<int32_t>(vlg, 4, 0x20001); },
                  ProjectIO::PS_INVALID, "its format version 1 is unknown"},
        Rejection{"BlockSizeNotAMultipleOfFour", [](const auto& vlg) { PutAt<int32_t>(vlg, 8, 6); },
                  ProjectIO::PS_INVALID, "is not made of multiples of 4"},
        Rejection{"HugeBlocks",
                  [](const auto& vlg) {
                    for (int axis = 0; axis < 3; ++axis) PutAt<int32_t>(vlg, 8 + 4 * axis, 4096);
                  },
                  ProjectIO::PS_INVALID, "are too large"},
        Rejection{"NegativeFrames", [](const auto& vlg) { PutAt<int32_t>(vlg, 20, -1); },
                  ProjectIO::PS_INVALID, "frame count -1 is negative"},
        Rejection{"MoreFramesThanTheIndexHolds",
                  [](const auto& vlg) { PutAt<int32_t>(vlg, 20, 1000); }, ProjectIO::PS_INVALID,
                  "has room for"},
        Rejection{"BadChannels", [](const auto& vlg) { PutAt<int32_t>(vlg, 28, 5); },
                  ProjectIO::PS_INVALID, "channel count 5"},
        Rejection{"BadDataType", [](const auto& vlg) { PutAt<int32_t>(vlg, 32, 9); },
                  ProjectIO::PS_INVALID, "data type 9"},
        Rejection{"HeightAgainstTheTable", [](const auto& vlg) { PutAt<int32_t>(vlg, 24, 2); },
                  ProjectIO::PS_INVALID, "fits no pyramid"},
        Rejection{"TableOffsetOutsideTheFile",
                  [](const auto& vlg) { PutAt<uint64_t>(vlg, SizeOf(vlg) - 12, 1ull << 40); },
                  ProjectIO::PS_INVALID, "lies outside the file"},
        Rejection{"TableOffsetInsideTheRecords",
                  [](const auto& vlg) { PutAt<uint64_t>(vlg, SizeOf(vlg) - 12, 36); },
                  ProjectIO::PS_INVALID, "block index"},
        Rejection{"TableClaimsTooManyEntries",
                  [](const auto& vlg) {
                    const uint64_t table = TableOf(vlg);
                    PutAt<int32_t>(vlg, table, 1 << 28);
                    PutAt<int32_t>(vlg, table + 8, 1 << 28);
                  },
                  ProjectIO::PS_INVALID, "its block index cannot be read"},
        Rejection{
            "EntryBeyondTheData",
            [](const auto& vlg) { PutAt<uint64_t>(vlg, TableOf(vlg) + 12 + 8, TableOf(vlg)); },
            ProjectIO::PS_INVALID, "does not point into its data"},
        Rejection{"EntryInsideTheHeader",
                  [](const auto& vlg) { PutAt<uint64_t>(vlg, TableOf(vlg) + 12, 8); },
                  ProjectIO::PS_INVALID, "does not point into its data"},
        Rejection{"OutdatedEntryInAVolumeFile",
                  [](const auto& vlg) {
                    const uint64_t entry = GetAt<uint64_t>(vlg, TableOf(vlg) + 12);
                    PutAt<uint64_t>(vlg, TableOf(vlg) + 12, entry + 1);
                  },
                  ProjectIO::PS_INVALID, "does not point into its data"},
        Rejection{"TableCutShort",
                  [](const auto& vlg) {
                    std::string bytes = VelmoraTest::ReadFileBytes(vlg);
                    // Still ends in "INDX", but no table ends there and none before.
                    bytes.erase(bytes.size() - 24, 12);
                    VelmoraTest::WriteFileBytes(vlg, bytes);
                  },
                  ProjectIO::PS_INVALID, "its block index cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every single damaged byte of a small file, and every truncation: the file
// is refused, or every block it serves is exactly the one written.
TEST_F(Damage, NoSingleByteFlipOrTruncationServesWrongData) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(
      8, 0, 1, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4, 4, 4));
  Bricks bricks;
  WriteClosed("sweep", layout, &bricks);
  const std::filesystem::path vlg = VlgOf("sweep");
  const std::string original = VelmoraTest::ReadFileBytes(vlg);
  const Raster& brick = bricks[{0, 0}];

  auto check = [&](const std::string& bytes, const std::string& what) {
    VelmoraTest::WriteFileBytes(vlg, bytes);
    VelmoraTest::RecordingSink quiet;
    ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
    if (project.GetStatus() != ProjectIO::PS_VALID) return;
    const Raster read = StorageTest::ReadSync(project, 0, 0, false);
    EXPECT_TRUE(!read.Valid() || SameBytes(read, brick)) << what;
    EXPECT_EQ(read.Valid(), project.DoesBlockExist(0, 0)) << what;
  };
  for (size_t i = 0; i < original.size(); ++i) {
    std::string bytes = original;
    bytes[i] = static_cast<char>(bytes[i] ^ 0x81);  // the lowest and the highest bit
    check(bytes, "flip at " + std::to_string(i));
  }
  for (size_t length = 0; length < original.size(); ++length) {
    check(original.substr(0, length), "truncated to " + std::to_string(length));
  }
}

// In-range edits of the header: each field still lies within its range, so
// only the seal written with the table tells the header is not the one the
// data was written with.
struct HeaderEdit {
  const char* name;
  ProjectIO::DataType type;
  uint64_t offset;
  int32_t value;  // written at offset; for "swap" the y size goes to x and back
  const char* message;
};

class EditedHeader : public Damage, public ::testing::WithParamInterface<HeaderEdit> {};

TEST_P(EditedHeader, IsRefusedNamingTheField) {
  const HeaderEdit& edit = GetParam();
  StorageTest::Layout layout = StorageTest::SmallLayout(
      8, 1, 1, edit.type, ProjectIO::SingleChannel, glm::ivec3(8, 16, 8));
  WriteClosed("edited", layout);
  const auto vlg = VlgOf("edited");
  if (std::string(edit.name) == "BlockSizesSwapped") {
    PutAt<int32_t>(vlg, 8, 16);
    PutAt<int32_t>(vlg, 12, 8);
  } else {
    PutAt<int32_t>(vlg, edit.offset, edit.value);
  }
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
  EXPECT_TRUE(log.Contains("is not a valid project")) << log.Text();
  EXPECT_TRUE(log.Contains(edit.message)) << log.Text();
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_FALSE(project.DoesBlockExist(0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    InRange, EditedHeader,
    ::testing::Values(
        HeaderEdit{"Uint16ToHalfFloat", ProjectIO::UINT16, 32, ProjectIO::HALF_FLOAT,
                   "the data type (3, sealed 1) differs"},
        HeaderEdit{"HalfFloatToUint16", ProjectIO::HALF_FLOAT, 32, ProjectIO::UINT16,
                   "the data type (1, sealed 3) differs"},
        HeaderEdit{"FramesToZero", ProjectIO::UINT16, 20, 0, "the frame count (0, sealed 1) differs"},
        HeaderEdit{"BlockSizesSwapped", ProjectIO::UINT16, 8, 0, "the block size x (16, sealed 8)"},
        // One more level: the table still fits K = 4 at height 2 only if the
        // counts agree, so either check may speak; both name the header.
        HeaderEdit{"OneMoreLevel", ProjectIO::UINT16, 24, 2, "height"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
