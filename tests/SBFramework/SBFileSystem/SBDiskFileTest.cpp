// Disk files: open modes on real files, positions, sizes and byte counts.

#include <gtest/gtest.h>

#include <fstream>

#include <cstring>
#include <filesystem>
#include <string>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "support/TestSupport.h"

namespace {

using SB::DiskFile;
using SB::IFile;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::TempDir;
using VelmoraTest::WriteFileBytes;

// Each digit equals its own offset, which makes misplaced reads and writes visible in the results
// below.
const std::string kFileBytes = "0123456789";

boost::filesystem::path ToBoost(const std::filesystem::path& p) { return p.string(); }

// One row of the mode table: what a ten-byte file looks like after opening, and after two bytes
// are written.
struct ModeCase {
  IFile::MODE mode;
  const char* name;
  // Zero for the modes that empty the file on opening, ten for those that keep it.
  size_t sizeAfterOpen;
  bool canRead;
  bool canWrite;
  std::string contentAfterWrite;  // after writing "AB" right after the open
};

TEST(DiskFileModes, EachModeOnAnExistingFile) {
  const ModeCase cases[] = {
      {IFile::FILE_READ, "read", 10, true, false, kFileBytes},
      {IFile::FILE_WRITE, "write", 0, false, true, "AB"},
      {IFile::FILE_APPEND, "append", 10, false, true, kFileBytes + "AB"},
      {IFile::FILE_APPEND_PLUS, "append plus", 10, true, true, kFileBytes + "AB"},
      {IFile::FILE_READ_UPDATE, "read update", 10, true, true, "AB23456789"},
      {IFile::FILE_WRITE_UPDATE, "write update", 0, true, true, "AB"},
      {IFile::FILE_APPEND_UPDATE, "append update", 10, true, true, kFileBytes + "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every mode gets its own folder and a newly written file, so the write of one case can't
    // affect the next.
    TempDir dir;
    const auto path = dir / "file.bin";
    WriteFileBytes(path, kFileBytes);
    {
      // The inner block destroys the file before its content is compared, so the check sees what
      // is on disk after closing.
      DiskFile file(ToBoost(path), c.mode);
      ASSERT_TRUE(file.Valid());
      EXPECT_EQ(file.GetSize(), c.sizeAfterOpen);
      // A disk file has no memory image to point into, so callers must be ready for null and use
      // Read instead.
      EXPECT_EQ(file.GetPointer(), nullptr);
      EXPECT_EQ(file.GetPointerConst(), nullptr);
      // A mode that empties the file is skipped even if it can read, because there are no three
      // bytes to fetch.
      if (c.canRead && c.sizeAfterOpen > 0) {
        char buffer[3] = {};
        EXPECT_TRUE(file.Read(buffer, 3));
        EXPECT_EQ(std::string(buffer, 3), "012");
        // Without this the update mode would write at offset 3 and give "012AB56789" instead of
        // "AB23456789". The append modes write at the end either way.
        file.Seek(0);
      }
      // In read mode the write must answer false and leave the ten digits as they were.
      EXPECT_EQ(file.Write("AB", 2), c.canWrite);
      file.Flush();
    }
    EXPECT_EQ(ReadFileBytes(path), c.contentAfterWrite);
  }
}

TEST(DiskFileModes, MissingFileOpensOnlyForModesThatCreate) {
  const std::pair<IFile::MODE, bool> cases[] = {
      {IFile::FILE_READ, false},        {IFile::FILE_READ_UPDATE, false},
      {IFile::FILE_WRITE, true},        {IFile::FILE_APPEND, true},
      {IFile::FILE_WRITE_UPDATE, true}, {IFile::FILE_APPEND_UPDATE, true},
  };
  for (const auto& [mode, opens] : cases) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    DiskFile file(ToBoost(dir / "missing.bin"), mode);
    EXPECT_EQ(file.Valid(), opens);
    // Existence is checked as well as validity, so a failed open that left an empty file behind
    // would be caught.
    EXPECT_EQ(std::filesystem::exists(dir / "missing.bin"), opens);
  }
}

TEST(DiskFileOpen, InvalidModeFailsAndCreatesNothing) {
  TempDir dir;
  const auto path = dir / "file.bin";
  for (int value : {-1, 7, 100}) {
    SCOPED_TRACE(value);
    DiskFile file(ToBoost(path), static_cast<IFile::MODE>(value));
    EXPECT_FALSE(file.Valid());
    EXPECT_FALSE(std::filesystem::exists(path));
    char c;
    // Starting at 9 shows that a failed read really sets the count to 0 and doesn't just leave it
    // alone.
    size_t count = 9;
    EXPECT_FALSE(file.Read(&c, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(file.Write("a", 1));
  }
}

TEST(DiskFileOpen, MissingFolderFails) {
  TempDir dir;
  // FILE_WRITE creates a missing file but not a missing folder. Size and position of the invalid
  // file then both answer 0.
  DiskFile file(ToBoost(dir / "no-such-folder" / "file.bin"), IFile::FILE_WRITE);
  EXPECT_FALSE(file.Valid());
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_EQ(file.Tell(), 0u);
}

TEST(DiskFileOpen, ReopenReplacesTheStream) {
  TempDir dir;
  WriteFileBytes(dir / "a.bin", "aaaa");
  WriteFileBytes(dir / "b.bin", "bb");
  DiskFile file(ToBoost(dir / "a.bin"), IFile::FILE_READ);
  ASSERT_TRUE(file.Valid());
  // Open on a file that is already open switches to the new path, so the size goes from four bytes
  // to two.
  ASSERT_TRUE(file.Open(ToBoost(dir / "b.bin"), IFile::FILE_READ));
  EXPECT_EQ(file.GetSize(), 2u);
  // A failed reopen doesn't fall back to the earlier stream: the object is invalid afterwards,
  // although b.bin was open just before.
  EXPECT_FALSE(file.Open(ToBoost(dir / "b.bin"), static_cast<IFile::MODE>(9)));
  EXPECT_FALSE(file.Valid());
}

TEST(DiskFileOpen, Utf8PathsWork) {
  TempDir dir;
  // The name mixes accented Latin and Greek letters, so a path conversion that loses non-ASCII
  // bytes would create a different file and the final read would miss it.
  const std::filesystem::path path = dir.Path() / std::filesystem::u8path("données-Ωμέγα.bin");
  {
    DiskFile file(boost::filesystem::path(path.string()), IFile::FILE_WRITE);
    ASSERT_TRUE(file.Valid());
    ASSERT_TRUE(file.Write("xyz", 3));
  }
  EXPECT_EQ(ReadFileBytes(path), "xyz");
}

TEST(DiskFile, GetSizeDoesNotMoveThePosition) {
  TempDir dir;
  WriteFileBytes(dir / "file.bin", kFileBytes);
  DiskFile file(ToBoost(dir / "file.bin"), IFile::FILE_READ);
  file.Seek(3);
  EXPECT_EQ(file.GetSize(), 10u);
  EXPECT_EQ(file.Tell(), 3u);
  char c = 0;
  // Reading the byte '3' checks the real stream position, not only the number that Tell reports.
  ASSERT_TRUE(file.Read(&c, 1));
  EXPECT_EQ(c, '3');
}

// The read system calls this process has made so far.
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

// Asking for the size and the position between small reads must not throw
// the stream's buffer away: the serialisation streams do it before every
// string, vector and map they read.
TEST(DiskFile, SizeAndPositionQueriesKeepTheReadBuffer) {
  TempDir dir;
  // Far more bytes than one buffer holds: 20000 / 4096 is a little under 5, so about five fills
  // are enough.
  const std::string bytes(20000, 'v');
  WriteFileBytes(dir / "file.bin", bytes);
  DiskFile file(ToBoost(dir / "file.bin"), IFile::FILE_READ);
  ASSERT_TRUE(file.Valid());
  const long before = ReadCalls();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  size_t left = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Both queries run before every single byte. In the last round this is 20000 - 19999 = 1, the
    // value checked after the loop.
    left = file.GetSize() - file.Tell();
    char c = 0;
    ASSERT_TRUE(file.Read(&c, 1));
  }
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(file.Tell(), bytes.size());
  // A few buffer fills (4 KiB each and one at the end), not one per byte.
  EXPECT_LT(ReadCalls() - before, 100);
}

TEST(DiskFile, SizeAndPositionFollowWritesInEveryMode) {
  TempDir dir;
  WriteFileBytes(dir / "file.bin", kFileBytes);
  {
    DiskFile file(ToBoost(dir / "file.bin"), IFile::FILE_READ_UPDATE);
    EXPECT_EQ(file.GetSize(), 10u);
    // Four bytes from offset 8 replace "89" and add two more, so the size grows from 10 to 12 and
    // not to 14.
    file.Seek(8);
    ASSERT_TRUE(file.Write("abcd", 4));  // two over, two beyond the end
    EXPECT_EQ(file.Tell(), 12u);
    EXPECT_EQ(file.GetSize(), 12u);
    // Going back to unchanged data after the write shows that reading still works in the same
    // stream and that the position follows: 2, then 3.
    file.Seek(2);
    char c = 0;
    ASSERT_TRUE(file.Read(&c, 1));
    EXPECT_EQ(c, '2');
    EXPECT_EQ(file.Tell(), 3u);
  }
  EXPECT_EQ(ReadFileBytes(dir / "file.bin"), "01234567abcd");
  for (IFile::MODE mode : {IFile::FILE_APPEND, IFile::FILE_APPEND_UPDATE}) {
    WriteFileBytes(dir / "log.txt", "head");
    DiskFile file(ToBoost(dir / "log.txt"), mode);
    EXPECT_EQ(file.GetSize(), 4u);
    // Offset 1 is a decoy. Had the write obeyed it, the file would hold "htail" and the size would
    // be 5 instead of 4 + 4 = 8.
    file.Seek(1);
    ASSERT_TRUE(file.Write("tail", 4));  // appended, wherever the position was
    EXPECT_EQ(file.GetSize(), 8u);
    EXPECT_EQ(file.Tell(), 8u);
    // The file is still open when its content is read back by path, so the buffered bytes have to
    // be pushed out first.
    file.Flush();
    EXPECT_EQ(ReadFileBytes(dir / "log.txt"), "headtail");
  }
  {
    DiskFile file(ToBoost(dir / "new.bin"), IFile::FILE_WRITE);
    ASSERT_TRUE(file.Write("12345", 5));
    EXPECT_EQ(file.GetSize(), 5u);  // still in the stream's buffer
    EXPECT_EQ(file.Tell(), 5u);
  }
}

// The size is taken again at a seek, so a file another writer grows shows
// its new end.
TEST(DiskFile, GrowthByAnotherWriterShowsAfterASeek) {
  TempDir dir;
  WriteFileBytes(dir / "live.bin", "abc");
  DiskFile reader(ToBoost(dir / "live.bin"), IFile::FILE_READ);
  EXPECT_EQ(reader.GetSize(), 3u);
  {
    // The block closes this second writer, which puts its four bytes on disk before the reader
    // looks again.
    std::ofstream more(dir / "live.bin", std::ios::binary | std::ios::app);
    more << "defg";
  }
  // Seeking to the current position moves nothing, but it makes the reader take the size again, so
  // 3 becomes 7.
  reader.Seek(reader.Tell());
  EXPECT_EQ(reader.GetSize(), 7u);
  char buffer[7] = {};
  reader.Seek(0);
  ASSERT_TRUE(reader.Read(buffer, 7));
  EXPECT_EQ(std::string(buffer, 7), "abcdefg");
}

TEST(DiskFile, ReadPastTheEndReportsTheBytesAvailable) {
  TempDir dir;
  WriteFileBytes(dir / "file.bin", kFileBytes);
  DiskFile file(ToBoost(dir / "file.bin"), IFile::FILE_READ);
  // Two bytes remain from offset 8. A request for five therefore answers false, yet still delivers
  // "89" and a count of 2.
  file.Seek(8);
  char buffer[5] = {};
  size_t count = 0;
  EXPECT_FALSE(file.Read(buffer, 5, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
}

TEST(DiskFile, WideWriteCountsBytes) {
  TempDir dir;
  const wchar_t text[] = L"abcdef";
  {
    DiskFile file(ToBoost(dir / "wide.bin"), IFile::FILE_WRITE);
    // The 6 is a number of bytes, not of characters. With the four-byte wchar_t of Linux that is
    // one and a half characters, and the file must still hold exactly six bytes.
    ASSERT_TRUE(file.Write(text, 6));
  }
  const std::string bytes = ReadFileBytes(dir / "wide.bin");
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(std::memcmp(bytes.data(), text, 6), 0);
}

TEST(DiskFile, OffsetsBeyondFourGigabytes) {
  TempDir dir;
  // The offset is 5368709127. Cut to 32 bits it would become 1073741831, so a narrow position
  // anywhere on the way shows up in Tell or GetSize.
  const size_t far = (size_t{5} << 30) + 7;  // sparse: nothing in between is written
  DiskFile file(ToBoost(dir / "sparse.bin"), IFile::FILE_WRITE_UPDATE);
  ASSERT_TRUE(file.Valid());
  file.Seek(far);
  EXPECT_EQ(file.Tell(), far);
  ASSERT_TRUE(file.Write("z", 1));
  // One byte written at the offset makes the size the offset plus one, though almost none of the
  // file takes up disk space.
  EXPECT_EQ(file.GetSize(), far + 1);
  file.Seek(far);
  char c = 0;
  ASSERT_TRUE(file.Read(&c, 1));
  EXPECT_EQ(c, 'z');
}

TEST(DiskFile, FlushMakesWritesVisibleToOtherReaders) {
  TempDir dir;
  DiskFile file(ToBoost(dir / "file.bin"), IFile::FILE_WRITE);
  ASSERT_TRUE(file.Write("hello", 5));
  // The writer stays open during the check, so closing it can't be what makes the bytes appear.
  file.Flush();
  EXPECT_EQ(ReadFileBytes(dir / "file.bin"), "hello");
}

}  // namespace
