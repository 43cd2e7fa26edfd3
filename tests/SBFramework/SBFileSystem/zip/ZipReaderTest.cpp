// ZIP reader: the directory tree and lookups, and damaged archives, one fault
// at a time: each must fail with its message, without crashing and without
// a large allocation.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AllocationTracker.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "ZipTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace ZipTest;

TEST(ZipReader, TreeHoldsDirectoriesAndFiles) {
  const std::string bytes = BuildArchive({{"top/", ""},
                                          {"top/inner/", ""},
                                          {"top/inner/deep.txt", "deep", 8},
                                          {"top/a.txt", "a", 0},
                                          {"root.txt", "root", 30}});
  SB::ZipReader reader(MemoryHandle(bytes));
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(reader.GetFilePath().string(), "mem.zip");
  EXPECT_TRUE(reader.DirExists("top"));
  EXPECT_TRUE(reader.DirExists("top/inner"));
  EXPECT_FALSE(reader.DirExists("inner"));
  EXPECT_EQ(reader.GetDirectory(""), reader.GetDirectory(boost::filesystem::path()));
  EXPECT_NE(reader.GetDirectory("top/inner"), nullptr);
  EXPECT_EQ(reader.GetDirectory("top/inner/"), reader.GetDirectory("top/inner"));
  EXPECT_EQ(reader.GetDirectory("top")->m_files.size(), 1u);
  EXPECT_TRUE(reader.FileExists("top/inner/deep.txt"));
  EXPECT_FALSE(reader.FileExists("top/deep.txt"));
  EXPECT_FALSE(reader.FileExists("top"));
  EXPECT_EQ(ReadMember(reader, "top/inner/deep.txt"), "deep");
  EXPECT_EQ(ReadMember(reader, "root.txt"), "root");
  EXPECT_EQ(Contents(reader.OpenFile(boost::filesystem::path("top/a.txt"))), "a");
  EXPECT_EQ(Contents(reader.OpenFile(1)), "a");  // IDs count file members only
}

TEST(ZipReader, FileInUnlistedDirectoryIsReachableByIdOnly) {
  VelmoraTest::RecordingSink log;
  SB::ZipReader reader(MemoryHandle(BuildArchive({{"x/f.txt", "f"}})));
  EXPECT_TRUE(log.Contains("Cannot add file to zip; directory not found")) << log.Text();
  EXPECT_TRUE(reader.IsValid());
  EXPECT_FALSE(reader.FileExists("x/f.txt"));
  EXPECT_EQ(Contents(reader.OpenFile(0)), "f");

  log.Clear();
  SB::ZipReader nested(MemoryHandle(BuildArchive({{"x/y/", ""}})));
  EXPECT_TRUE(log.Contains("Cannot add directory to zip; parent directory not found"));
}

TEST(ZipReader, LaterEntriesReplaceEarlierOnes) {
  const std::string bytes =
      BuildArchive({{"d/", ""}, {"d/f", "first"}, {"same", "one"}, {"same", "two"}, {"d/", ""}});
  SB::ZipReader reader(MemoryHandle(bytes));
  EXPECT_TRUE(reader.DirExists("d"));
  EXPECT_FALSE(reader.FileExists("d/f")) << "a later directory entry empties the directory";
  EXPECT_EQ(ReadMember(reader, "same"), "two");
  EXPECT_EQ(Contents(reader.OpenFile(1)), "one");
}

TEST(ZipReader, MissingIdIsLogged) {
  VelmoraTest::RecordingSink log;
  SB::ZipReader reader(MemoryHandle(BuildArchive({{"a", "a"}})));
  EXPECT_FALSE(reader.OpenFile(5).Valid());
  EXPECT_FALSE(reader.OpenFile(-1).Valid());
  EXPECT_TRUE(log.Contains("Zip file mem.zip has no ID 5 to open.")) << log.Text();
  EXPECT_FALSE(reader.OpenFile("b").Valid());
}

TEST(ZipReader, FileWithoutLocalHeaderSignatureIsInvalidAndSilent) {
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(SB::ZipReader(MemoryHandle("not a zip file at all")).IsValid());
  EXPECT_FALSE(SB::ZipReader(MemoryHandle("")).IsValid());
  EXPECT_FALSE(SB::ZipReader(SB::FileHandle()).IsValid());
  EXPECT_EQ(log.Text(), "");
}

TEST(ZipReader, DirectoryEntriesWithZeroCentralSizesStillRead) {
  // Directory entries with 0 in the central size fields and all three values
  // in their 24-byte ZIP64 field (an earlier form of the layout) read the
  // position from the field's third value.
  std::string bytes = BuildArchive({{"a", "1", 0}, {"dir/", ""}, {"dir/f", "f", 0}});
  const size_t central = bytes.size() - 98 - Get64(bytes, bytes.size() - 98 + 40);
  const size_t directoryEntry = central + 46 + 1 + 28;
  Put32(bytes, directoryEntry + 20, 0);
  Put32(bytes, directoryEntry + 24, 0);
  SB::ZipReader reader(MemoryHandle(bytes));
  EXPECT_TRUE(reader.IsValid());
  EXPECT_EQ(ReadMember(reader, "dir/f"), "f");
}

TEST(ZipReader, MembersOpenConcurrently) {
  std::vector<Member> members;
  for (int i = 0; i < 8; ++i) {
    members.push_back({"m" + std::to_string(i), Pattern(20000 + i, i), i % 2 ? 8 : 30});
  }
  SB::ZipReader reader(MemoryHandle(BuildArchive(members)));
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        const Member& m = members[(t + round) % members.size()];
        if (ReadMember(reader, m.name) != m.data) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- Damaged archives ----

// Archive of three members: a directory at 0, a stored file at 34, a
// deflated file after it.
const std::string kStored = "stored member bytes, thirty-one";
std::string ThreeMembers() {
  return BuildArchive({{"dir/", ""}, {"dir/a.txt", kStored, 0}, {"b.bin", Pattern(4000, 7), 8}});
}
constexpr size_t kStoredHeader = 34;
constexpr size_t kStoredData = kStoredHeader + 30 + 9 + 20;

// Position of the central entry of the index-th member of an archive the
// writer made (ZIP64 end records, 98 bytes in all, close it).
size_t CentralEntry(const std::string& b, int index) {
  size_t at = b.size() - 98 - Get64(b, b.size() - 98 + 40);
  for (int i = 0; i < index; ++i) at += 46 + Get16(b, at + 28) + Get16(b, at + 30) + Get16(b, at + 32);
  return at;
}
// Position of the values of an entry's ZIP64 field (uncompressed size,
// compressed size, offset), behind its name.
size_t CentralZip64(const std::string& b, int index) {
  const size_t at = CentralEntry(b, index);
  return at + 46 + Get16(b, at + 28) + 4;
}

// The smallest archive: one member with 32-bit sizes and no ZIP64 records,
// exactly 100 bytes. Its header declares size bytes of the given method.
std::string HundredBytes(uint16_t method, uint32_t size, uint16_t nameLength = 1) {
  std::string b(100, '\0');
  Put32(b, 0, 0x04034B50);  // local header, its name "f" at 30, no data
  Put16(b, 4, 20);
  Put16(b, 8, method);
  Put32(b, 18, size);
  Put32(b, 22, size);
  Put16(b, 26, nameLength);
  b[30] = 'f';
  const size_t central = 31;  // central header, its name "f" at 77
  Put32(b, central, 0x02014B50);
  Put16(b, central + 10, method);
  Put32(b, central + 20, size);
  Put32(b, central + 24, size);
  Put16(b, central + 28, 1);
  b[77] = 'f';
  const size_t end = 78;  // end record
  Put32(b, end, 0x06054B50);
  Put16(b, end + 8, 1);
  Put16(b, end + 10, 1);
  Put32(b, end + 12, 47);
  Put32(b, end + 16, uint32_t(central));
  return b;
}

struct DamageCase {
  const char* label;
  std::function<std::string()> make;
  const char* member;   // opened after indexing, when not empty
  bool valid;           // expected IsValid
  const char* message;  // expected in the log
};

class ZipDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ZipDamage, FailsCleanlyWithItsMessage) {
  const DamageCase& c = GetParam();
  const std::string bytes = c.make();
  VelmoraTest::RecordingSink log;
  VelmoraTest::LargestAllocation allocation;
  SB::ZipReader reader(MemoryHandle(bytes));
  EXPECT_EQ(reader.IsValid(), c.valid);
  if (*c.member) {
    EXPECT_FALSE(reader.OpenFile(c.member).Valid());
  }
  EXPECT_TRUE(log.Contains(c.message)) << log.Text();
  EXPECT_LT(allocation.Bytes(), 1u << 20) << "a damaged size must not be allocated";
}

std::string Truncated(size_t cut) {
  std::string b = ThreeMembers();
  b.resize(b.size() - cut);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ZipDamage,
    ::testing::Values(
        DamageCase{"TruncatedEndRecord", [] { return Truncated(5); }, "", false,
                   "Zip file mem.zip missing end of central directory sign."},
        DamageCase{"CommentAfterEndRecord",
                   [] {
                     std::string b = ThreeMembers();
                     Put16(b, b.size() - 2, 7);
                     return b + "comment";
                   },
                   "", false, "Zip file mem.zip missing end of central directory sign."},
        DamageCase{"BadLocalSignature",
                   [] {
                     std::string b = ThreeMembers();
                     Put32(b, kStoredHeader, 0x04034B51);
                     return b;
                   },
                   "dir/a.txt", false, "Zip file mem.zip missing local header."},
        DamageCase{"ZeroLengthName",
                   [] {
                     std::string b = ThreeMembers();
                     Put16(b, kStoredHeader + 26, 0);
                     return b;
                   },
                   "dir/a.txt", false, "Zip file mem.zip has a header with filename of length 0."},
        DamageCase{"NameLongerThanTheReaderTakes",
                   [] {
                     std::string b = ThreeMembers();
                     Put16(b, kStoredHeader + 26, 1024);
                     return b;
                   },
                   "", false, "Zip file mem.zip has a header with filename of length 1024."},
        DamageCase{"UnknownMethodBzip2",
                   [] {
                     std::string b = ThreeMembers();
                     Put16(b, kStoredHeader + 8, 12);
                     return b;
                   },
                   "dir/a.txt", true, "file has unsupported compression method. dir/a.txt"},
        DamageCase{"StoredCrcMismatch",
                   [] {
                     std::string b = ThreeMembers();
                     b[kStoredData + 3] ^= 0x20;
                     return b;
                   },
                   "dir/a.txt", true, "CRC-32 mismatch while unzipping dir/a.txt"},
        DamageCase{"WrongCrcField",
                   [] {
                     std::string b = ThreeMembers();
                     Put32(b, kStoredHeader + 14, Get32(b, kStoredHeader + 14) + 1);
                     Put32(b, CentralEntry(b, 1) + 16, Get32(b, kStoredHeader + 14));
                     return b;
                   },
                   "dir/a.txt", true, "CRC-32 mismatch while unzipping dir/a.txt"},
        DamageCase{"LocalCrcDisagreesWithCentral",
                   [] {
                     std::string b = ThreeMembers();
                     Put32(b, kStoredHeader + 14, Get32(b, kStoredHeader + 14) + 1);
                     return b;
                   },
                   "dir/a.txt", false,
                   "Zip file mem.zip: the local header of dir/a.txt disagrees with its central "
                   "directory entry"},
        DamageCase{"LocalSizeDisagreesWithCentral",
                   [] {
                     std::string b = ThreeMembers();
                     Put64(b, kStoredHeader + 30 + 9 + 4, 7);
                     return b;
                   },
                   "dir/a.txt", false, "the local header of dir/a.txt disagrees"},
        DamageCase{"StoredFourGiBInHundredBytes", [] { return HundredBytes(0, 0xFFFFFFFE); }, "f",
                   true, "Zip file mem.zip declares 4294967294 bytes"},
        DamageCase{"DeflateFourGiBInHundredBytes", [] { return HundredBytes(8, 0xFFFFFFFE); }, "f",
                   true, "Zip file mem.zip declares 4294967294 bytes"},
        DamageCase{"LZ4FourGiBInHundredBytes", [] { return HundredBytes(30, 0xFFFFFFFE); }, "f",
                   true, "Zip file mem.zip declares 4294967294 bytes"},
        DamageCase{"Zip64SizeBeyondTheFile",
                   [] {
                     std::string b = ThreeMembers();
                     Put64(b, kStoredHeader + 30 + 9 + 4, uint64_t(1) << 62);
                     Put64(b, kStoredHeader + 30 + 9 + 12, uint64_t(1) << 62);
                     Put64(b, CentralZip64(b, 1), uint64_t(1) << 62);
                     Put64(b, CentralZip64(b, 1) + 8, uint64_t(1) << 62);
                     return b;
                   },
                   "dir/a.txt", true, "Zip file mem.zip declares 4611686018427387904 bytes"},
        DamageCase{"DeflateSizeBeyondItsExpansion",
                   [] {
                     std::string b = ThreeMembers();
                     const size_t header = kStoredData + kStored.size();
                     Put64(b, header + 30 + 5 + 4, uint64_t(1) << 40);
                     Put64(b, CentralZip64(b, 2), uint64_t(1) << 40);
                     return b;
                   },
                   "b.bin", true, "Zip file mem.zip declares 1099511627776 bytes"},
        DamageCase{"MissingLocalZip64Field",
                   [] {
                     std::string b = ThreeMembers();
                     Put16(b, kStoredHeader + 28, 0);
                     return b;
                   },
                   "dir/a.txt", false, "the local header of dir/a.txt disagrees"},
        DamageCase{"MissingCentralZip64Sizes",
                   [] {
                     // Offset given in 32 bits, sizes announced in a field that is not there.
                     std::string b = ThreeMembers();
                     const size_t central = CentralEntry(b, 1);
                     Put32(b, central + 42, uint32_t(kStoredHeader));
                     Put16(b, CentralZip64(b, 1) - 4, 0x7A7A);  // an unknown field
                     return b;
                   },
                   "dir/a.txt", true, "Zip file mem.zip has no ZIP64 sizes for dir/a.txt"},
        DamageCase{"NameRunsPastTheEnd", [] { return HundredBytes(0, 1, 1000); }, "", false,
                   "Zip file mem.zip has a local header running past the end of the file."},
        DamageCase{"HugeEntryCount",
                   [] {
                     std::string b = ThreeMembers();
                     Put64(b, b.size() - 98 + 32, uint64_t(1) << 40);
                     return b;
                   },
                   "", false, "Zip file mem.zip has a central directory of 1099511627776 entries"},
        DamageCase{"CentralDirectoryBeyondTheFile",
                   [] {
                     std::string b = ThreeMembers();
                     Put64(b, b.size() - 98 + 48, uint64_t(1) << 40);
                     return b;
                   },
                   "", false, "beyond its"},
        DamageCase{"LocalHeaderOffsetBeyondTheFile",
                   [] {
                     std::string b = ThreeMembers();
                     const size_t central = b.size() - 98 - Get64(b, b.size() - 98 + 40);
                     Put64(b, central + 46 + 4 + 20, uint64_t(1) << 50);
                     return b;
                   },
                   "", false, "Zip file mem.zip missing local header."},
        DamageCase{"BadCentralSignature",
                   [] {
                     std::string b = ThreeMembers();
                     const size_t central = b.size() - 98 - Get64(b, b.size() - 98 + 40);
                     Put32(b, central, 0x02014B51);
                     return b;
                   },
                   "", false, "Zip file mem.zip missing central directory file header."},
        DamageCase{"CentralExtraFieldPastTheEnd",
                   [] {
                     std::string b = ThreeMembers();
                     const size_t central = b.size() - 98 - Get64(b, b.size() - 98 + 40);
                     Put16(b, central + 30, 0xFFFF);
                     return b;
                   },
                   "", false, "Zip file mem.zip has a central entry without its ZIP64 field."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ZipReader, MembersBeforeADamagedOneStayAvailable) {
  std::string b = ThreeMembers();
  Put32(b, kStoredHeader, 0);
  SB::ZipReader reader(MemoryHandle(b));
  EXPECT_FALSE(reader.IsValid());
  EXPECT_TRUE(reader.DirExists("dir"));
  EXPECT_EQ(ReadMember(reader, "b.bin"), Pattern(4000, 7));
}

TEST(ZipReader, DamagedDeflateStreamFailsToDecode) {
  std::string b = ThreeMembers();
  const size_t header = kStoredData + kStored.size();
  const uint64_t stored = Get64(b, header + 30 + 5 + 12);
  // Cut the stream short by claiming fewer stored bytes.
  Put64(b, header + 30 + 5 + 12, stored / 2);
  Put64(b, CentralZip64(b, 2) + 8, stored / 2);
  VelmoraTest::RecordingSink log;
  SB::ZipReader reader(MemoryHandle(b));
  EXPECT_FALSE(reader.OpenFile("b.bin").Valid());
  EXPECT_TRUE(log.Contains("Error decompressing b.bin")) << log.Text();
}

TEST(ZipReader, DamagedLZ4BlockFails) {
  std::string b = BuildArchive({{"l", Pattern(30000, 5), 30}});
  const uint64_t stored = Get64(b, 30 + 1 + 12);
  for (size_t at : {size_t(0), size_t(stored / 2), size_t(stored - 1)}) {
    std::string damaged = b;
    damaged[30 + 1 + 20 + at] ^= 0x5A;
    VelmoraTest::RecordingSink log;
    SB::ZipReader reader(MemoryHandle(damaged));
    EXPECT_FALSE(reader.OpenFile("l").Valid()) << at;
    EXPECT_TRUE(log.Contains("Error decompressing l") ||
                log.Contains("CRC-32 mismatch while unzipping l"))
        << log.Text();
  }
}

}  // namespace
