// File handles: sharing, typed values, strings, lines, whole text and
// LZ4-compressed block records checked against the real LZ4 library.

#include <gtest/gtest.h>
#include <lz4.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

// The replacements below pair malloc with free on purpose; GCC cannot see
// that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every operator new of this test program records the largest request while
// a LargestAllocation is alive, so tests can show that a damaged length or
// count in a file allocates nothing large.
namespace {
// These two are atomic because operator new can run on any thread of the program, also while a
// test switches tracking on or off.
std::atomic<bool> g_trackAllocations{false};
std::atomic<size_t> g_largestAllocation{0};

// Gives null on failure instead of throwing, so both the throwing and the nothrow forms of
// operator new can be built on it. It must not allocate with new itself, or it would call itself
// without end.
void* TrackedAllocate(size_t size) noexcept {
  if (g_trackAllocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. When another thread changes the value first, the exchange
    // loads the newer one into seen, and the loop ends once that is at least as large as size.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which operator new would take for lack of memory, so at least one
  // byte is requested.
  return std::malloc(size > 0 ? size : 1);
}

// Measures from its construction to the end of its scope. The counters are global, so requests of
// other threads count too, and two objects alive at once would disturb each other.
class LargestAllocation {
 public:
  LargestAllocation() {
    // The old maximum is cleared before tracking starts. In the other order a request made in
    // between could be lost.
    g_largestAllocation = 0;
    g_trackAllocations = true;
  }
  ~LargestAllocation() { g_trackAllocations = false; }
  size_t Bytes() const { return g_largestAllocation.load(); }
};
}  // namespace

// Replaces the global operator for the whole test program, not just for this file. Outside a
// measurement the added cost is one flag check.
void* operator new(size_t size) {
  if (void* p = TrackedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = TrackedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return TrackedAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return TrackedAllocate(size); }
// Every form of delete has to end in free, since every form of new above gets its memory from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// The limit is 65536 bytes: above the small allocations an ordinary failing call may make, and far
// below the lengths claimed by the damaged records.
constexpr size_t kSmallAllocation = 64 * 1024;

using SB::DiskFile;
using SB::FileHandle;
using SB::IFile;
using SB::MemoryFileAppenable;
using SB::MemoryFileCopy;

// The handle takes over the new file, so the tests never delete it. This kind of file grows as it
// is written.
FileHandle NewMemoryHandle() { return FileHandle(new MemoryFileAppenable(), "memory"); }

// Gives a handle over a fixed-size copy of the bytes. It can be read and overwritten but not
// extended, which the tests use for truncated and full files.
FileHandle HandleOver(const std::string& bytes) {
  return FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "bytes");
}

// Returns the whole content whatever the current position is. It is meant for memory files only,
// because a disk file gives a null pointer here.
std::string Bytes(const FileHandle& handle) {
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

// Builds the four bytes one by one, lowest first, so the expected data doesn't depend on the
// machine's byte order: 3 becomes 03 00 00 00 and -1 becomes FF FF FF FF. The cast to unsigned
// makes the shift of a negative value well defined.
std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

// The standard fixes the sequence of mt19937, so a given seed yields the same bytes on every run
// and platform, and a failure can be repeated.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// ---- Handle as a value ----

TEST(FileHandle, EmptyHandleIsInvalidAndAnswersFalse) {
  FileHandle handle;
  EXPECT_FALSE(handle.Valid());
  EXPECT_TRUE(handle.GetPath().empty());
  int32_t value = 7;
  EXPECT_FALSE(handle.ReadInt(value));
  EXPECT_FALSE(handle.WriteInt(1));
  EXPECT_EQ(handle.GetSize(), 0u);
  // With no file behind it, the handle answers false, 0 or null instead of following a null
  // pointer.
  EXPECT_EQ(handle.GetPointerConst(), nullptr);
}

TEST(FileHandle, CopiesShareThePosition) {
  FileHandle first = HandleOver("0123456789");
  // The copy refers to the same open file and doesn't open it a second time, so a seek or read
  // through one handle moves the other as well.
  FileHandle second = first;
  first.Seek(6);
  EXPECT_EQ(second.Tell(), 6u);
  char c = 0;
  ASSERT_TRUE(second.Read(&c, 1));
  EXPECT_EQ(c, '6');
  EXPECT_EQ(first.Tell(), 7u);
}

TEST(FileHandle, CloseDropsOnlyThisShareAndKeepsThePath) {
  FileHandle first(new MemoryFileAppenable(), "folder/name.bin");
  FileHandle second = first;
  // Only the first handle lets go of the file. Its path remains for messages, and the second
  // handle can still write.
  first.Close();
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(first.GetPath(), boost::filesystem::path("folder/name.bin"));
  EXPECT_TRUE(second.Valid());
  EXPECT_TRUE(second.WriteInt(5));
}

TEST(FileHandle, LastShareClosesTheDiskFile) {
  VelmoraTest::TempDir dir;
  const std::string path = (dir / "file.bin").string();
  {
    FileHandle first(new DiskFile(path, IFile::FILE_WRITE), path);
    FileHandle second = first;
    ASSERT_TRUE(first.Valid());
    EXPECT_TRUE(second.WriteString("abc"));  // buffered, not flushed
    // The file has to stay open here, because second still holds it. It closes at the end of the
    // block, and that puts the buffered "abc" on disk.
    first.Close();
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "file.bin"), "abc");
}

// ---- Typed values ----

struct TypedCase {
  std::string name;
  std::function<bool(FileHandle&)> write;
  // True only if the read succeeds and also returns the value that was written. Either failure
  // gives false.
  std::function<bool(const FileHandle&)> readsBackEqual;
  std::vector<uint8_t> bytes;
};

// T appears in both member pointers and in the value, so all three must agree. The integer rows
// name T themselves because a literal such as -2 is an int and would contradict int8_t.
template <typename T>
TypedCase Typed(std::string name, bool (FileHandle::*write)(T), bool (FileHandle::*read)(T&) const,
                T value, std::vector<uint8_t> bytes) {
  return {std::move(name), [=](FileHandle& h) { return (h.*write)(value); },
          [=](const FileHandle& h) {
            // The result starts as zero, so a read that fails or writes nothing can't pass by
            // comparing an uninitialised value.
            T back{};
            // Exact comparison suits the floating-point rows too, since 1, -0.5 and -2.5 have
            // exact binary forms.
            return (h.*read)(back) && back == value;
          },
          std::move(bytes)};
}

TEST(FileHandleTyped, EachWidthRoundTripsAsLittleEndianBytes) {
  // The expected bytes are spelled out and not computed. A round trip alone would still pass if
  // write and read shared the same wrong byte order.
  const TypedCase cases[] = {
      Typed("bool true", &FileHandle::WriteBool, &FileHandle::ReadBool, true, {0x01}),
      Typed("bool false", &FileHandle::WriteBool, &FileHandle::ReadBool, false, {0x00}),
      Typed<int8_t>("byte -2", &FileHandle::WriteByte, &FileHandle::ReadByte, -2, {0xFE}),
      Typed<int16_t>("int16", &FileHandle::WriteInt16, &FileHandle::ReadInt16, 0x1234,
                     {0x34, 0x12}),
      Typed<int16_t>("int16 -2", &FileHandle::WriteInt16, &FileHandle::ReadInt16, -2, {0xFE, 0xFF}),
      Typed<uint16_t>("uint16", &FileHandle::WriteUInt16, &FileHandle::ReadUInt16, 0xBEEF,
                      {0xEF, 0xBE}),
      Typed<int32_t>("int32", &FileHandle::WriteInt, &FileHandle::ReadInt, 0x01020304,
                     {0x04, 0x03, 0x02, 0x01}),
      Typed<int32_t>("int32 min", &FileHandle::WriteInt, &FileHandle::ReadInt,
                     std::numeric_limits<int32_t>::min(), {0x00, 0x00, 0x00, 0x80}),
      Typed<uint32_t>("uint32", &FileHandle::WriteUInt, &FileHandle::ReadUInt, 0xDEADBEEF,
                      {0xEF, 0xBE, 0xAD, 0xDE}),
      Typed<int64_t>("int64", &FileHandle::WriteInt64, &FileHandle::ReadInt64, 0x0102030405060708,
                     {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
      Typed<int64_t>("int64 -1", &FileHandle::WriteInt64, &FileHandle::ReadInt64, -1,
                     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      Typed<uint64_t>("uint64", &FileHandle::WriteUInt64, &FileHandle::ReadUInt64,
                      0x8000000000000001ull, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}),
      Typed("float 1", &FileHandle::WriteFloat, &FileHandle::ReadFloat, 1.0f,
            {0x00, 0x00, 0x80, 0x3F}),
      Typed("float -0.5", &FileHandle::WriteFloat, &FileHandle::ReadFloat, -0.5f,
            {0x00, 0x00, 0x00, 0xBF}),
      Typed("double 1", &FileHandle::WriteDouble, &FileHandle::ReadDouble, 1.0,
            {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}),
      Typed("double -2.5", &FileHandle::WriteDouble, &FileHandle::ReadDouble, -2.5,
            {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle handle = NewMemoryHandle();
    ASSERT_TRUE(c.write(handle));
    const std::string expected(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Bytes(handle), expected);
    // Writing leaves the position at the end, so the read back must start with a seek.
    handle.Seek(0);
    EXPECT_TRUE(c.readsBackEqual(handle));
    EXPECT_EQ(handle.Tell(), c.bytes.size());
    // One byte short: the read reports failure.
    FileHandle shortFile = HandleOver(expected.substr(0, expected.size() - 1));
    // For the one-byte types the shortened file is empty. For int32 it holds three of the four
    // bytes.
    EXPECT_FALSE(c.readsBackEqual(shortFile));
  }
}

TEST(FileHandleTyped, AnyNonZeroByteReadsAsTrue) {
  // The explicit length makes clear that the file is a single byte with the value 2, neither 0 nor
  // 1.
  FileHandle handle = HandleOver(std::string("\x02", 1));
  bool value = false;
  ASSERT_TRUE(handle.ReadBool(value));
  EXPECT_TRUE(value);
}

TEST(FileHandleTyped, WritesIntoAFullFixedFileAnswerFalse) {
  FileHandle handle = HandleOver("abc");
  // The four bytes don't fit in three, and the refused write must leave the position at 0. Only
  // then does the two-byte write succeed, after which one byte is left and the last write fails.
  EXPECT_FALSE(handle.WriteInt(1));
  EXPECT_TRUE(handle.WriteInt16(1));
  EXPECT_FALSE(handle.WriteInt16(1));
}

// ---- Strings ----

TEST(FileHandleString, WriteStringWritesOnlyTheCharacters) {
  FileHandle handle = NewMemoryHandle();
  ASSERT_TRUE(handle.WriteString("abc"));
  EXPECT_EQ(Bytes(handle), "abc");
}

TEST(FileHandleString, LengthThenWriteStringReadsBack) {
  FileHandle handle = NewMemoryHandle();
  // ReadString expects a 32-bit length in front of the characters, while WriteString writes none,
  // so the caller has to write it first. The file here holds 4 + 3 + 4 = 11 bytes.
  ASSERT_TRUE(handle.WriteInt(3));
  ASSERT_TRUE(handle.WriteString("abc"));
  ASSERT_TRUE(handle.WriteInt(0));
  handle.Seek(0);
  std::string text;
  ASSERT_TRUE(handle.ReadString(text));
  EXPECT_EQ(text, "abc");
  ASSERT_TRUE(handle.ReadString(text));
  // A length of zero is valid and replaces the earlier "abc" with an empty string.
  EXPECT_EQ(text, "");
}

TEST(FileHandleString, BadLengthsFailWithoutTouchingTheString) {
  // The length must be checked against the bytes that remain before memory is reserved: 4 is
  // refused when only three bytes follow, and 0x7FFFFFFF must not lead to a 2 GiB request.
  const std::pair<const char*, std::string> cases[] = {
      {"negative length", Le32(-1) + "abc"},
      {"longer than the bytes left", Le32(4) + "abc"},
      {"huge length", Le32(0x7FFFFFFF) + "abc"},
      {"truncated length", std::string("\x03\x00", 2)},
      {"empty file", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    FileHandle handle = HandleOver(bytes);
    std::string text = "unchanged";
    // Created after the handle and the string, so only what ReadString itself allocates is
    // measured.
    LargestAllocation allocation;
    EXPECT_FALSE(handle.ReadString(text));
    EXPECT_LT(allocation.Bytes(), kSmallAllocation);
    EXPECT_EQ(text, "unchanged");
  }
}

// ---- Lines ----

struct LineCase {
  const char* name;
  std::string bytes;
  char delimiter;
  std::vector<std::string> lines;  // then an empty line at the end of the file
};

TEST(FileHandleReadLine, SplitsOnTheDelimiter) {
  // With '\n' as the delimiter one CR in front of it is dropped, so "a\r\r\nb" gives "a\r" and
  // then "b". With any other delimiter CR is ordinary data. A delimiter at the very end adds no
  // further line.
  const LineCase cases[] = {
      {"CRLF", "a\r\nb", '\n', {"a", "b"}},
      {"LF", "one\ntwo\n", '\n', {"one", "two"}},
      {"only one CR removed", "a\r\r\nb", '\n', {"a\r", "b"}},
      {"semicolon keeps CR", "a\r\nb", ';', {"a\r\nb"}},
      {"semicolon", "x;y;", ';', {"x", "y"}},
      {"empty file", "", '\n', {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle handle = HandleOver(c.bytes);
    std::string line;
    for (const auto& expected : c.lines) {
      handle.ReadLine(line, c.delimiter);
      EXPECT_EQ(line, expected);
    }
    // All the listed lines together must use up the file, including a final delimiter.
    EXPECT_EQ(handle.Tell(), handle.GetSize());
    // The old text shows that ReadLine clears its output at the end of the file and doesn't leave
    // the previous line there.
    line = "stale";
    handle.ReadLine(line, c.delimiter);
    EXPECT_EQ(line, "") << "end of file gives an empty line";
  }
}

// ---- Whole text ----

TEST(FileHandleReadAllText, FromTheMiddleKeepsTheFileSizeAndPosition) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "ten.bin", "0123456789");
  const std::string path = (dir / "ten.bin").string();
  const std::pair<const char*, FileHandle> handles[] = {
      {"memory", HandleOver("0123456789")},
      {"disk", FileHandle(new DiskFile(path, IFile::FILE_READ), path)},
  };
  // The handles are const here. Seeking and reading are still allowed, since they change the
  // shared file and not the handle.
  for (const auto& [name, handle] : handles) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(handle.Valid());
    EXPECT_EQ(handle.ReadAllText(), "0123456789");
    handle.Seek(4);
    // The result has the length of the whole file even when reading starts at 4: six characters
    // followed by four zero bytes make 10. The position is put back afterwards.
    EXPECT_EQ(handle.ReadAllText(), std::string("456789") + std::string(4, '\0'));
    EXPECT_EQ(handle.Tell(), 4u);
  }
}

// A file that shrinks after it was opened gives the bytes it still has, not
// zeros in place of the rest, and the short read is logged.
TEST(FileHandleReadAllText, AShortReadGivesOnlyTheBytesRead) {
  VelmoraTest::TempDir dir;
  const std::filesystem::path file = dir / "shrinks.txt";
  VelmoraTest::WriteFileBytes(file, "0123456789");
  const FileHandle handle(new DiskFile(file.string(), IFile::FILE_READ), file.string());
  ASSERT_TRUE(handle.Valid());
  // The file shrinks behind the open handle, which still expects ten bytes. Only the four that
  // could be read may be returned, without padding.
  std::filesystem::resize_file(file, 4);
  // The sink is in place before the read so that it catches the message logged during ReadAllText.
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(handle.ReadAllText(), "0123");
  EXPECT_TRUE(log.Contains(file.string() + ": only 4 of its 10 bytes could be read")) << log.Text();
  EXPECT_EQ(handle.Tell(), 0u);
}

// ---- Compressed blocks ----

// Splits a record into its count and payload.
struct Record {
  int32_t count;
  std::string payload;
};
Record Split(const std::string& bytes) {
  Record record{0, {}};
  // Data too short to hold a count leaves the record at count 0 with an empty payload, so the
  // checks in the test fail without reading past the end.
  if (bytes.size() >= 4) {
    std::memcpy(&record.count, bytes.data(), 4);
    record.payload = bytes.substr(4);
  }
  return record;
}

// Compresses with the real library to get reference data. The buffer has the worst-case size,
// which lets the compression succeed even if the data grows, and is then cut to the bytes used. A
// failure gives an empty string.
std::string Lz4Block(const std::string& data) {
  std::string block(LZ4_compressBound(static_cast<int>(data.size())), '\0');
  const int n = LZ4_compress_default(data.data(), block.data(), static_cast<int>(data.size()),
                                     static_cast<int>(block.size()));
  block.resize(n > 0 ? n : 0);
  return block;
}

TEST(FileHandleCompressed, CompressibleDataDecodesWithLz4) {
  const std::string zeros(1000, '\0');
  FileHandle handle = NewMemoryHandle();
  ASSERT_TRUE(handle.WriteCompressed(zeros.data(), zeros.size()));
  const Record record = Split(Bytes(handle));
  // A positive count shows that the data was compressed and not stored raw, which the decoding
  // below relies on.
  ASSERT_GT(record.count, 0);
  EXPECT_LT(record.count, 100);
  ASSERT_EQ(record.payload.size(), static_cast<size_t>(record.count));
  // Filled with 'x' because the expected output is all zeros: bytes the decoder skipped would
  // otherwise look right.
  std::string decoded(1000, 'x');
  EXPECT_EQ(LZ4_decompress_safe(record.payload.data(), decoded.data(), record.count, 1000), 1000);
  EXPECT_EQ(decoded, zeros);
}

TEST(FileHandleCompressed, DataThatDoesNotShrinkIsStoredRaw) {
  const std::pair<const char*, std::string> cases[] = {
      {"16 random bytes", RandomBytes(16, 1)},
      {"empty", ""},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    FileHandle handle = NewMemoryHandle();
    ASSERT_TRUE(handle.WriteCompressed(data.data(), data.size()));
    // The raw form is marked with -1 and costs four extra bytes, so 16 random bytes take 20 and
    // empty data takes just the 4 of the count.
    EXPECT_EQ(Bytes(handle), Le32(-1) + data);
    handle.Seek(0);
    std::string back(data.size(), 'x');
    // Starts at a wrong value so that the empty case proves a 0 is actually written.
    size_t read = 99;
    ASSERT_TRUE(handle.ReadCompressed(back.data(), back.size(), &read));
    EXPECT_EQ(read, data.size());
    EXPECT_EQ(back, data);
  }
}

TEST(FileHandleCompressed, RoundTripsThroughMemoryAndDisk) {
  std::string text;
  // The lines repeat after every 37, which compresses well, while the noise that follows doesn't.
  // The two records cover both storage forms in one file.
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i % 37) + " of some text\n";
  const std::string noise = RandomBytes(5000, 2);
  VelmoraTest::TempDir dir;
  const std::string path = (dir / "blocks.bin").string();
  const std::pair<const char*, FileHandle> handles[] = {
      {"memory", NewMemoryHandle()},
      {"disk", FileHandle(new DiskFile(path, IFile::FILE_WRITE_UPDATE), path)},
  };
  // The pair is copied to get a handle that isn't const, as writing needs. The copy still shares
  // the same file and position.
  for (auto [name, handle] : handles) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(handle.WriteCompressed(text.data(), text.size()));
    ASSERT_TRUE(handle.WriteCompressed(noise.data(), noise.size()));
    handle.Seek(0);
    std::string textBack(text.size(), '\0'), noiseBack(noise.size(), '\0');
    // The record doesn't store the uncompressed size, so the reader has to know it and must read
    // the records in the order they were written.
    ASSERT_TRUE(handle.ReadCompressed(textBack.data(), textBack.size()));
    ASSERT_TRUE(handle.ReadCompressed(noiseBack.data(), noiseBack.size()));
    EXPECT_EQ(textBack, text);
    EXPECT_EQ(noiseBack, noise);
    EXPECT_EQ(handle.Tell(), handle.GetSize());
  }
}

TEST(FileHandleCompressed, ReadsBlocksMadeByLz4) {
  std::string data(3000, 'a');
  // Changing every seventh byte gives the block a mix of literals and matches. At i = 7 the byte
  // becomes 'h', at i = 14 it becomes 'b'.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 13);
  const std::string block = Lz4Block(data);
  ASSERT_FALSE(block.empty());
  // The extra "tail" checks that reading stops after the count and the block and doesn't run on to
  // the end of the file.
  FileHandle handle = HandleOver(Le32(static_cast<int32_t>(block.size())) + block + "tail");
  std::string back(data.size(), '\0');
  size_t read = 0;
  ASSERT_TRUE(handle.ReadCompressed(back.data(), back.size(), &read));
  EXPECT_EQ(read, data.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(handle.Tell(), 4 + block.size());
}

TEST(FileHandleCompressed, CountZeroMeansRaw) {
  // The count gives no length in this form, so the size passed by the caller decides that eight
  // bytes are read.
  FileHandle handle = HandleOver(Le32(0) + "rawbytes");
  std::string back(8, '\0');
  ASSERT_TRUE(handle.ReadCompressed(back.data(), back.size()));
  EXPECT_EQ(back, "rawbytes");
}

// A damaged record together with the size the caller would ask for. Some rows are wrong only
// because the two don't fit together.
struct BadRecord {
  const char* name;
  std::string bytes;
  size_t size;  // expected uncompressed size
};

TEST(FileHandleCompressed, DamagedRecordsFailCleanly) {
  const std::string zeros(1000, '\0');
  const std::string good = Lz4Block(zeros);
  ASSERT_GE(good.size(), 4u);
  // Point the first match back before the start of the output.
  std::string badOffset = good;
  // An LZ4 block begins with a token, here followed by one literal and a two-byte offset, lowest
  // byte first. This guard confirms that bytes 2 and 3 are that offset before they are
  // overwritten.
  ASSERT_EQ(badOffset.substr(2, 2), std::string("\x01\x00", 2)) << "unexpected LZ4 block shape";
  // The offset becomes 65535 while only one byte of output exists, so the match would copy from
  // far before the buffer.
  badOffset[2] = badOffset[3] = '\xFF';
  const int32_t n = static_cast<int32_t>(good.size());
  // The counts are chosen to reach different checks. 200000000 is below the LZ4 bound for
  // 0x10000000 bytes, so only the file's length can refuse it. 100 matches the bytes present, but
  // ten bytes compress to at most 10 + 10 / 255 + 16 = 26, so only the bound can refuse that one.
  const BadRecord cases[] = {
      {"match offset before the output", Le32(n) + badOffset, 1000},
      {"garbage block", Le32(8) + std::string(8, '\xFF'), 1000},
      {"block with a trailing byte", Le32(n + 1) + good + "x", 1000},
      {"truncated block", Le32(n) + good.substr(0, good.size() - 1), 1000},
      {"expected size too small", Le32(n) + good, 999},
      {"expected size too large", Le32(n) + good, 1001},
      {"huge count in a small file", Le32(0x7FFFFFFF) + std::string(16, 'a'), 16},
      {"count beyond the file, within the LZ4 bound", Le32(200000000) + std::string(16, 'a'),
       0x10000000},
      {"count above the LZ4 bound", Le32(100) + std::string(100, 'a'), 10},
      {"truncated count", std::string("\x05\x00", 2), 10},
      {"truncated raw payload", Le32(-1) + "abc", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle handle = HandleOver(c.bytes);
    // Big expected sizes get a small buffer: a refused count must never
    // reach the decoder.
    const size_t room = c.size < kSmallAllocation ? c.size : 0;
    // The 16 extra bytes hold a marker. The loop at the end checks them to detect a decoder that
    // writes beyond the requested size.
    std::vector<char> destination(room + 16, '#');
    // Starts after the handle and the destination exist, so their own memory isn't counted against
    // the limit.
    LargestAllocation allocation;
    EXPECT_FALSE(handle.ReadCompressed(destination.data(), c.size));
    EXPECT_LT(allocation.Bytes(), kSmallAllocation);
    for (size_t i = room; i < destination.size(); ++i)
      ASSERT_EQ(destination[i], '#') << "wrote past the destination at " << i;
  }
}

TEST(FileHandleCompressed, SizesBeyondLz4sLimitAreRefused) {
  VelmoraTest::RecordingSink log;
  // This equals LZ4_MAX_INPUT_SIZE, 2113929216 in decimal, so the refusal already applies at that
  // value itself.
  const size_t tooLarge = 0x7E000000;
  FileHandle handle = NewMemoryHandle();
  // A single byte stands in for about 2 GB of data. Any attempt to read or fill the stated size
  // would run far outside it.
  char byte = 0;
  // The size is checked before the data is touched.
  EXPECT_FALSE(handle.WriteCompressed(&byte, tooLarge));
  // A refused write leaves nothing behind, not even the count, so the file doesn't end in half a
  // record.
  EXPECT_EQ(handle.GetSize(), 0u);
  FileHandle record = HandleOver(Le32(-1) + "abcd");
  EXPECT_FALSE(record.ReadCompressed(&byte, tooLarge));
  // The size is also refused before the count is read, which leaves the position at the start of
  // the record.
  EXPECT_EQ(record.Tell(), 0u);
  EXPECT_TRUE(log.Contains("too large"));
}

}  // namespace
