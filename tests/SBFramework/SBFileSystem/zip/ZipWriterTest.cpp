// ZIP writer: exact byte layout, round trips through the reader for every
// method and path (whole, in parts, scrambled), cancellation, name code
// page, and checked writes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "ZipTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace ZipTest;

TEST(ZipWriter, WriterWithoutMembersWritesOnlyTheEndRecords) {
  const std::string bytes = BuildArchive({});
  ASSERT_EQ(bytes.size(), 98u);
  EXPECT_EQ(Get32(bytes, 0), 0x06064B50u);
  EXPECT_EQ(Get32(bytes, 56), 0x07064B50u);
  EXPECT_EQ(Get32(bytes, 76), 0x06054B50u);
  EXPECT_FALSE(SB::ZipReader(MemoryHandle(bytes)).IsValid());
}

TEST(ZipWriter, SmallStoredMemberHasTheExactLayout) {
  const std::string data = "0123456789";
  const std::string bytes = BuildArchive({{"a.txt", data, 0}});
  ASSERT_EQ(bytes.size(), 242u);
  const uint32_t crc = 0xA684C7C6;  // CRC-32 of "0123456789"

  // Local header at 0, name at 30, local ZIP64 field at 35, data at 55.
  EXPECT_EQ(Get32(bytes, 0), 0x04034B50u);
  EXPECT_EQ(Get16(bytes, 4), 45);
  EXPECT_EQ(Get16(bytes, 6), 0);
  EXPECT_EQ(Get16(bytes, 8), 0);
  EXPECT_EQ(Get32(bytes, 10), 0u);
  EXPECT_EQ(Get32(bytes, 14), crc);
  EXPECT_EQ(Get32(bytes, 18), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(bytes, 22), 0xFFFFFFFFu);
  EXPECT_EQ(Get16(bytes, 26), 5);
  EXPECT_EQ(Get16(bytes, 28), 20);
  EXPECT_EQ(bytes.substr(30, 5), "a.txt");
  EXPECT_EQ(Get16(bytes, 35), 1);
  EXPECT_EQ(Get16(bytes, 37), 16);
  EXPECT_EQ(Get64(bytes, 39), 10u);
  EXPECT_EQ(Get64(bytes, 47), 10u);
  EXPECT_EQ(bytes.substr(55, 10), data);

  // Central header at 65, its name at 111, central ZIP64 field at 116.
  EXPECT_EQ(Get32(bytes, 65), 0x02014B50u);
  EXPECT_EQ(Get16(bytes, 69), 62);
  EXPECT_EQ(Get16(bytes, 71), 45);
  EXPECT_EQ(Get16(bytes, 73), 0);
  EXPECT_EQ(Get16(bytes, 75), 0);
  EXPECT_EQ(Get32(bytes, 77), 0u);
  EXPECT_EQ(Get32(bytes, 81), crc);
  EXPECT_EQ(Get32(bytes, 85), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(bytes, 89), 0xFFFFFFFFu);
  EXPECT_EQ(Get16(bytes, 93), 5);
  EXPECT_EQ(Get16(bytes, 95), 28);
  EXPECT_EQ(bytes.substr(97, 10), std::string(10, '\0'));
  EXPECT_EQ(Get32(bytes, 107), 0xFFFFFFFFu);
  EXPECT_EQ(bytes.substr(111, 5), "a.txt");
  EXPECT_EQ(Get16(bytes, 116), 1);
  EXPECT_EQ(Get16(bytes, 118), 24);
  EXPECT_EQ(Get64(bytes, 120), 10u);
  EXPECT_EQ(Get64(bytes, 128), 10u);
  EXPECT_EQ(Get64(bytes, 136), 0u);

  // ZIP64 end record at 144 (central directory of 79 bytes at 65).
  EXPECT_EQ(Get32(bytes, 144), 0x06064B50u);
  EXPECT_EQ(Get64(bytes, 148), 44u);
  EXPECT_EQ(Get16(bytes, 156), 62);
  EXPECT_EQ(Get16(bytes, 158), 62);
  EXPECT_EQ(Get32(bytes, 160), 0u);
  EXPECT_EQ(Get32(bytes, 164), 0u);
  EXPECT_EQ(Get64(bytes, 168), 1u);
  EXPECT_EQ(Get64(bytes, 176), 1u);
  EXPECT_EQ(Get64(bytes, 184), 79u);
  EXPECT_EQ(Get64(bytes, 192), 65u);

  // Locator at 200, end record at 220.
  EXPECT_EQ(Get32(bytes, 200), 0x07064B50u);
  EXPECT_EQ(Get32(bytes, 204), 0u);
  EXPECT_EQ(Get64(bytes, 208), 144u);
  EXPECT_EQ(Get32(bytes, 216), 1u);
  EXPECT_EQ(Get32(bytes, 220), 0x06054B50u);
  EXPECT_EQ(Get32(bytes, 224), 0u);
  EXPECT_EQ(Get16(bytes, 228), 1);
  EXPECT_EQ(Get16(bytes, 230), 1);
  EXPECT_EQ(Get32(bytes, 232), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(bytes, 236), 0xFFFFFFFFu);
  EXPECT_EQ(Get16(bytes, 240), 0);
}

TEST(ZipWriter, DirectoryEntryKeepsItsPositionInTheZip64Field) {
  const std::string bytes = BuildArchive({{"a", "1", 0}, {"dir/", "", 0}});
  const size_t local = 30 + 1 + 20 + 1;
  EXPECT_EQ(Get32(bytes, local), 0x04034B50u);
  EXPECT_EQ(Get32(bytes, local + 18), 0u);  // sizes 0
  EXPECT_EQ(Get16(bytes, local + 28), 0);   // no local extra field
  const size_t central = local + 30 + 4 + 46 + 1 + 28;
  EXPECT_EQ(Get32(bytes, central), 0x02014B50u);
  // Sizes point into the ZIP64 field, which holds 0, 0 and the position.
  EXPECT_EQ(Get32(bytes, central + 20), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(bytes, central + 24), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(bytes, central + 42), 0xFFFFFFFFu);
  EXPECT_EQ(Get16(bytes, central + 30), 28);
  EXPECT_EQ(Get64(bytes, central + 46 + 4 + 4), 0u);
  EXPECT_EQ(Get64(bytes, central + 46 + 4 + 12), 0u);
  EXPECT_EQ(Get64(bytes, central + 46 + 4 + 20), local);
}

struct RoundTripCase {
  const char* label;
  int method;
  bool scramble;
  bool inParts;
  size_t size;
  bool compressible;
};

class ZipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ZipRoundTrip, MemberReadsBackIdentical) {
  const RoundTripCase& c = GetParam();
  const std::string data = Pattern(c.size, 3, c.compressible);
  const std::string other = Pattern(777, 4);
  const std::string bytes =
      BuildArchive({{"first.bin", data, c.method, c.scramble, c.inParts}, {"second.txt", other, 8}},
                   "a 22-character key....");
  SB::ZipReader reader(MemoryHandle(bytes), "a 22-character key....");
  ASSERT_TRUE(reader.IsValid());
  SB::FileHandle file = reader.OpenFile("first.bin");
  ASSERT_TRUE(file.Valid());
  EXPECT_EQ(file.GetPath().string(), "first.bin");
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(Contents(file), data);
  EXPECT_EQ(ReadMember(reader, "second.txt"), other);
  if (c.scramble) {
    EXPECT_EQ(bytes.find("first.bin"), std::string::npos) << "the stored name is scrambled";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZipRoundTrip,
    ::testing::Values(RoundTripCase{"StoredEmpty", 0, false, false, 0, true},
                      RoundTripCase{"Stored", 0, false, false, 100000, false},
                      RoundTripCase{"DeflateEmpty", 8, false, false, 0, true},
                      RoundTripCase{"Deflate", 8, false, false, 100000, true},
                      RoundTripCase{"DeflateNoise", 8, false, false, 5000, false},
                      RoundTripCase{"LZ4Empty", 30, false, false, 0, true},
                      RoundTripCase{"LZ4", 30, false, false, 100000, true},
                      RoundTripCase{"LZ4Noise", 30, false, false, 5000, false},
                      RoundTripCase{"StoredScrambled", 0, true, false, 13, false},
                      RoundTripCase{"DeflateScrambled", 8, true, false, 100001, true},
                      RoundTripCase{"LZ4Scrambled", 30, true, false, 100003, true},
                      RoundTripCase{"PartsStoredEmpty", 0, false, true, 0, true},
                      RoundTripCase{"PartsDeflateEmpty", 8, false, true, 0, true},
                      RoundTripCase{"PartsStored", 0, false, true, 1049000, false},
                      RoundTripCase{"PartsDeflate", 8, false, true, 1049000, true},
                      RoundTripCase{"PartsDeflateExactMiB", 8, false, true, 2097152, true},
                      RoundTripCase{"PartsStoredScrambled", 0, true, true, 1049000, false},
                      RoundTripCase{"PartsDeflateScrambled", 8, true, true, 1049000, true},
                      RoundTripCase{"PartsDeflateNoiseScrambled", 8, true, true, 1500001, false},
                      // Deflated a block per thread: groups of blocks, a
                      // short last block, and a last group ending on a block.
                      RoundTripCase{"PartsDeflateBlocks", 8, false, true, (37u << 20) + 13, true},
                      RoundTripCase{"PartsDeflateBlocksScrambled", 8, true, true, (9u << 20) + 5,
                                    true},
                      RoundTripCase{"PartsDeflateBlocksNoise", 8, false, true, 12u << 20, false},
                      RoundTripCase{"PartsDeflateBlocksNoiseScrambled", 8, true, true,
                                    (12u << 20) + 3, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The stored fields of the first member: CRC, sizes and the stored bytes.
struct StoredMember {
  uint32_t crc;
  uint64_t size;
  uint64_t storedSize;
  std::string stored;
};

StoredMember FirstMember(const std::string& archive) {
  StoredMember m;
  m.crc = Get32(archive, 14);
  const size_t nameLength = Get16(archive, 26);
  m.size = Get64(archive, 30 + nameLength + 4);
  m.storedSize = Get64(archive, 30 + nameLength + 12);
  m.stored = archive.substr(30 + nameLength + 20, m.storedSize);
  return m;
}

TEST(ZipWriter, MemberInPartsEqualsMemberAddedWhole) {
  const std::string data = Pattern(1048576 + 5, 9);
  // A stored member larger than the chunks that are read while the one
  // before is written: the same bytes, scrambled or not.
  const std::string large = Pattern((5u << 20) + 13, 10);
  for (bool scramble : {false, true})
    EXPECT_EQ(BuildArchive({{"m", large, 0, scramble, true}}, "k"),
              BuildArchive({{"m", large, 0, scramble, false}}, "k"))
        << "scramble " << scramble;
  for (bool scramble : {false, true}) {
    // Stored members are the same bytes either way, scrambled or not.
    const std::string whole = BuildArchive({{"m", data, 0, scramble, false}}, "k");
    const std::string parts = BuildArchive({{"m", data, 0, scramble, true}}, "k");
    EXPECT_EQ(parts, whole) << "scramble " << scramble;

    // Deflated members decode to the same bytes with the same CRC.
    const std::string wholeDeflate = BuildArchive({{"m", data, 8, scramble, false}}, "k");
    const std::string partsDeflate = BuildArchive({{"m", data, 8, scramble, true}}, "k");
    EXPECT_EQ(FirstMember(partsDeflate).crc, FirstMember(wholeDeflate).crc);
    EXPECT_EQ(FirstMember(partsDeflate).size, data.size());
    SB::ZipReader a(MemoryHandle(wholeDeflate), "k");
    SB::ZipReader b(MemoryHandle(partsDeflate), "k");
    EXPECT_EQ(ReadMember(a, "m"), data);
    EXPECT_EQ(ReadMember(b, "m"), data);
  }
}

// A large member deflated a block per thread is one stream whose blocks
// may refer back into the block before, so it stays as small as one stream:
// noise repeating every 16 KiB costs only its first period either way.
TEST(ZipWriter, LargeMemberDeflatedInBlocksIsAsSmallAsOneStream) {
  const std::string period = Pattern(16384, 31, false);
  std::string data;
  while (data.size() < (21u << 20) + 77) data += period;
  data.resize((21u << 20) + 77);
  for (bool scramble : {false, true}) {
    const std::string whole = BuildArchive({{"m", data, 8, scramble, false}}, "k");
    const std::string parts = BuildArchive({{"m", data, 8, scramble, true}}, "k");
    const StoredMember a = FirstMember(whole);
    const StoredMember b = FirstMember(parts);
    EXPECT_EQ(b.crc, a.crc) << "scramble " << scramble;
    EXPECT_EQ(b.size, data.size());
    // Each unprimed block would carry its own 16 KiB of noise again.
    EXPECT_LT(b.storedSize, a.storedSize + 1024) << "scramble " << scramble;
    SB::ZipReader reader(MemoryHandle(parts), "k");
    EXPECT_EQ(ReadMember(reader, "m"), data) << "scramble " << scramble;
  }
}

// Where each member's data starts, walking the local headers.
std::vector<size_t> MemberDataPositions(const std::string& archive) {
  std::vector<size_t> positions;
  for (size_t at = 0; archive.size() - at >= 30 && Get32(archive, at) == 0x04034b50u;) {
    const size_t nameLength = Get16(archive, at + 26);
    const size_t extraLength = Get16(archive, at + 28);
    const size_t data = at + 30 + nameLength + extraLength;
    positions.push_back(data);
    at = data + Get64(archive, at + 30 + nameLength + 12);
  }
  return positions;
}

// A large stored member's data starts on a 64 KiB boundary of the archive
// (the kernel copies such runs faster); smaller, deflated or scrambled
// members are packed as before. Either way every member reads back.
TEST(ZipWriter, LargeStoredMembersStartOnAnAlignedPosition) {
  const std::string big = Pattern((16u << 20) + 3, 41, false);
  const std::string small = Pattern(5000, 42);
  for (bool inParts : {false, true}) {
    const std::string archive = BuildArchive({{"small.txt", small, 8, false, inParts},
                                              {"big.bin", big, 0, false, inParts},
                                              {"tiny.bin", small, 0, false, inParts},
                                              {"hidden.bin", big, 0, true, inParts},
                                              {"big2.bin", big, 0, false, inParts}},
                                             "k");
    const std::vector<size_t> data = MemberDataPositions(archive);
    ASSERT_EQ(data.size(), 5u) << "in parts " << inParts;
    EXPECT_EQ(data[1] % 65536, 0u) << "in parts " << inParts;
    EXPECT_EQ(data[4] % 65536, 0u) << "in parts " << inParts;
    EXPECT_EQ(data[2], data[1] + big.size() + 30 + 8 + 20) << "a small member is not padded";
    EXPECT_EQ(data[3], data[2] + small.size() + 30 + 10 + 20) << "a scrambled one is not padded";
    SB::ZipReader reader(MemoryHandle(archive), "k");
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(ReadMember(reader, "small.txt"), small);
    EXPECT_EQ(ReadMember(reader, "big.bin"), big);
    EXPECT_EQ(ReadMember(reader, "tiny.bin"), small);
    EXPECT_EQ(ReadMember(reader, "hidden.bin"), big);
    EXPECT_EQ(ReadMember(reader, "big2.bin"), big);
  }
}

// Where the padding to 64 KiB would not fit an extra field (too much, or
// under the field's own 4 bytes), the member starts on a 32 KiB boundary.
TEST(ZipWriter, LargeStoredMembersOutOfReachOf64KiBStartOn32KiB) {
  // The first member's data starts on 64 KiB; its size puts the second
  // member's data (header 30, name 6, ZIP64 field 20) 10 or 65533 bytes past
  // a 64 KiB boundary.
  for (size_t past : {size_t(10), size_t(65533)}) {
    const std::string first = Pattern((16u << 20) + past + 65536 - 56, 43, false);
    const std::string second = Pattern(16u << 20, 44, false);
    const std::string archive = BuildArchive(
        {{"a1.bin", first, 0, false, true}, {"b2.bin", second, 0, false, true}});
    const std::vector<size_t> data = MemberDataPositions(archive);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0] % 65536, 0u);
    EXPECT_EQ((data[0] + first.size() + 56) % 65536, past % 65536);
    EXPECT_EQ(data[1] % 32768, 0u) << past;
    EXPECT_NE(data[1] % 65536, 0u) << past;
    SB::ZipReader reader(MemoryHandle(archive));
    EXPECT_EQ(ReadMember(reader, "a1.bin"), first);
    EXPECT_EQ(ReadMember(reader, "b2.bin"), second);
  }
}

TEST(ZipWriter, WrongKeyGarblesNamesAndDataFailsToDecode) {
  const std::string data = Pattern(20000, 12);
  const std::string bytes =
      BuildArchive({{"deflated.txt", data, 8, true}, {"stored.txt", data, 0, true}}, "right");
  VelmoraTest::RecordingSink log;
  SB::ZipReader reader(MemoryHandle(bytes), "wrong");
  EXPECT_FALSE(reader.FileExists("deflated.txt"));
  EXPECT_FALSE(reader.FileExists("stored.txt"));

  log.Clear();
  EXPECT_FALSE(reader.OpenFile(0).Valid());
  EXPECT_TRUE(log.Contains("Error decompressing ")) << log.Text();
  // A stored member's bytes stay scrambled; its CRC-32 catches that.
  log.Clear();
  EXPECT_FALSE(reader.OpenFile(1).Valid());
  EXPECT_TRUE(log.Contains("CRC-32 mismatch while unzipping ")) << log.Text();

  SB::ZipReader right(MemoryHandle(bytes), "right");
  EXPECT_EQ(ReadMember(right, "deflated.txt"), data);
  EXPECT_EQ(ReadMember(right, "stored.txt"), data);
}

TEST(ZipWriter, CancelledMemberLeavesNoEntryAndLaterMembersRead) {
  const std::string big = Pattern(3 * 1048576, 21);
  const std::string after = Pattern(5000, 22);
  SB::FileHandle archive = GrowingHandle();
  std::vector<float> progress;
  {
    SB::ZipWriter writer(archive);
    bool cancel = false;
    EXPECT_FALSE(writer.AddFileInParts(
        "big.bin", MemoryHandle(big), 8, false,
        [&](float f) {
          progress.push_back(f);
          cancel = true;
        },
        &cancel));
    EXPECT_TRUE(writer.AddFileInParts("after.bin", MemoryHandle(after), 8));
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_EQ(progress.size(), 1u);
  SB::ZipReader reader(archive);
  ASSERT_TRUE(reader.IsValid());
  EXPECT_FALSE(reader.FileExists("big.bin"));
  EXPECT_EQ(ReadMember(reader, "after.bin"), after);
  EXPECT_EQ(reader.OpenFile(0).GetPath().string(), "after.bin");
}

TEST(ZipWriter, ProgressRisesToOne) {
  std::vector<float> progress;
  SB::FileHandle archive = GrowingHandle();
  SB::ZipWriter writer(archive);
  ASSERT_TRUE(writer.AddFileInParts("p", MemoryHandle(Pattern(2621440, 1)), 0, false,
                                    [&](float f) { progress.push_back(f); }));
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_LT(progress[0], progress[1]);
  EXPECT_FLOAT_EQ(progress[2], 1.0f);
}

TEST(ZipWriter, Latin1NameIsStoredInCodePage437AndReadBack) {
  const std::string bytes = BuildArchive({{"caf\xE9.txt", "x", 0}});
  EXPECT_EQ(bytes.substr(30, 8), "caf\x82.txt");
  SB::ZipReader reader(MemoryHandle(bytes));
  EXPECT_TRUE(reader.FileExists("caf\xE9.txt"));
  EXPECT_EQ(ReadMember(reader, "caf\xE9.txt"), "x");
}

// A file that promises more bytes than it delivers.
class ShortFile : public SB::MemoryFileCopy {
 public:
  ShortFile(const std::string& bytes, size_t claimed)
      : SB::MemoryFileCopy(bytes.data(), bytes.size()), m_claimed(claimed) {}
  size_t GetSize() const override { return m_claimed; }

 private:
  size_t m_claimed;
};

TEST(ZipWriter, SourceShorterThanItsSizeEndsTheMemberWithAnError) {
  SB::FileHandle archive = GrowingHandle();
  VelmoraTest::RecordingSink log;
  {
    SB::ZipWriter writer(archive);
    SB::FileHandle source(new ShortFile(Pattern(1500000, 2), 3000000), "short");
    EXPECT_FALSE(writer.AddFileInParts("short", source, 8));
    EXPECT_TRUE(log.Contains("Error reading short while zipping")) << log.Text();
    EXPECT_FALSE(writer.AddFile("short", SB::FileHandle(new ShortFile("abc", 10), "s"), 0));
    EXPECT_TRUE(writer.AddFile("ok", MemoryHandle("fine"), 0));
  }
  SB::ZipReader reader(archive);
  EXPECT_FALSE(reader.FileExists("short"));
  EXPECT_EQ(ReadMember(reader, "ok"), "fine");
}

TEST(ZipWriter, RefusesWhatTheReaderCouldNotRead) {
  SB::FileHandle archive = GrowingHandle();
  VelmoraTest::RecordingSink log;
  {
    SB::ZipWriter writer(archive);
    EXPECT_FALSE(writer.AddFile("bzip2.bin", MemoryHandle("abc"), 12));
    EXPECT_TRUE(log.Contains("unknown compression method 12")) << log.Text();
    EXPECT_FALSE(writer.AddFileInParts("lz4.bin", MemoryHandle("abc"), 30));
    EXPECT_FALSE(writer.AddFile("", MemoryHandle("abc"), 0));
    EXPECT_FALSE(writer.AddFile(std::string(1024, 'n'), MemoryHandle("abc"), 0));
    EXPECT_TRUE(writer.AddFile(std::string(1023, 'n'), MemoryHandle("abc"), 0));
  }
  SB::ZipReader reader(archive);
  EXPECT_TRUE(reader.IsValid());
  EXPECT_EQ(ReadMember(reader, std::string(1023, 'n')), "abc");
}

TEST(ZipWriter, FailedWriteIsReportedAndFinishesNothing) {
  std::vector<char> buffer(300);
  SB::FileHandle archive(new SB::MemoryFileNoCopy(buffer.data(), buffer.size()), "small.zip");
  VelmoraTest::RecordingSink log;
  SB::ZipWriter writer(archive);
  EXPECT_TRUE(writer.AddFile("a", MemoryHandle("abc"), 0));
  EXPECT_FALSE(writer.AddFile("b", MemoryHandle(Pattern(1000, 1, false)), 0));
  EXPECT_TRUE(log.Contains("Error writing zip file small.zip")) << log.Text();
  EXPECT_FALSE(writer.AddFile("c", MemoryHandle("abc"), 0));
  EXPECT_FALSE(writer.Finish());
  EXPECT_FALSE(writer.Finish());
  EXPECT_TRUE(log.Contains("Zip file small.zip is incomplete")) << log.Text();
}

TEST(ZipWriter, AddFileTakesStringAndPathNames) {
  SB::FileHandle archive = GrowingHandle();
  {
    SB::ZipWriter writer(archive);
    writer.AddDirectory("d/");
    EXPECT_TRUE(writer.AddFile(std::string("d/s.txt"), MemoryHandle("s"), 8));
    EXPECT_TRUE(writer.AddFile(boost::filesystem::path("d/p.txt"), MemoryHandle("p"), 30));
  }
  SB::ZipReader reader(archive);
  EXPECT_EQ(ReadMember(reader, "d/s.txt"), "s");
  EXPECT_EQ(ReadMember(reader, "d/p.txt"), "p");
}

}  // namespace

// Between two files on disk a stored member is copied by the kernel: the
// archive is the one built in memory byte for byte, and a cancel midway
// leaves no entry and later members readable.
TEST(ZipWriter, StoredMembersBetweenDiskFilesMatchTheMemoryArchive) {
  VelmoraTest::TempDir dir;
  // Large enough to be summed in several parts at once.
  const std::string big = Pattern((50u << 20) + 13, 31);
  const std::string small = Pattern(70001, 32);
  VelmoraTest::WriteFileBytes(dir.Path() / "big.bin", big);
  VelmoraTest::WriteFileBytes(dir.Path() / "small.bin", small);
  auto disk = [&](const char* name, SB::IFile::MODE mode) {
    const std::string path = (dir.Path() / name).string();
    return SB::FileHandle(new SB::DiskFile(path, mode), path);
  };
  auto open = [&](const char* name) { return disk(name, SB::IFile::FILE_READ); };
  {
    SB::FileHandle archive = disk("out.zip", SB::IFile::FILE_WRITE);
    SB::ZipWriter writer(archive);
    std::vector<float> progress;
    ASSERT_TRUE(writer.AddFileInParts("small.bin", open("small.bin"), 8));
    ASSERT_TRUE(writer.AddFileInParts("big.bin", open("big.bin"), 0, false,
                                      [&](float f) { progress.push_back(f); }));
    ASSERT_TRUE(writer.AddFileInParts("again.bin", open("small.bin"), 0));
    ASSERT_TRUE(writer.Finish());
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir.Path() / "out.zip"),
            BuildArchive({{"small.bin", small, 8, false, true},
                          {"big.bin", big, 0, false, true},
                          {"again.bin", small, 0, false, true}}));
  {
    SB::FileHandle archive = disk("cut.zip", SB::IFile::FILE_WRITE);
    SB::ZipWriter writer(archive);
    bool cancel = false;
    EXPECT_FALSE(writer.AddFileInParts("big.bin", open("big.bin"), 0, false,
                                       [&](float) { cancel = true; }, &cancel));
    EXPECT_TRUE(writer.AddFileInParts("after.bin", open("small.bin"), 0));
    EXPECT_TRUE(writer.Finish());
  }
  SB::ZipReader reader(open("cut.zip"));
  ASSERT_TRUE(reader.IsValid());
  EXPECT_FALSE(reader.FileExists("big.bin"));
  EXPECT_EQ(ReadMember(reader, "after.bin"), small);
}
