// Memory files: bounded reads, fixed-size writes, growth of the appendable file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

using SB::IFile;
using SB::MemoryFileAppenable;
using SB::MemoryFileCopy;
using SB::MemoryFileNoCopy;

const std::string kTenBytes = "0123456789";

// The three memory files, each holding kTenBytes at position 0.
struct MemoryFileKind {
  const char* name;
  std::function<std::unique_ptr<IFile>(std::string& backing)> make;
};

const std::vector<MemoryFileKind>& Kinds() {
  static const std::vector<MemoryFileKind> kinds = {
      {"Copy", [](std::string& b) { return std::make_unique<MemoryFileCopy>(b.data(), b.size()); }},
      {"Appenable",
       [](std::string& b) {
         auto file = std::make_unique<MemoryFileAppenable>();
         file->Write(b.data(), b.size());
         file->Seek(0);
         return file;
       }},
      {"NoCopy",
       [](std::string& b) { return std::make_unique<MemoryFileNoCopy>(b.data(), b.size()); }},
  };
  return kinds;
}

struct ReadCase {
  size_t position;
  size_t size;
  bool result;
  size_t count;
  size_t positionAfter;
};

TEST(MemoryFileRead, IsBoundedBySizeForEveryKind) {
  const ReadCase cases[] = {
      {0, 10, true, 10, 10},  // whole file
      {6, 8, false, 4, 10},   // runs past the end: what remains, position at the end
      {6, 4, true, 4, 10},    // exactly to the end
      {10, 1, false, 0, 10},  // at the end
      {15, 1, false, 0, 10},  // beyond the size: nothing, position back at the size
      {3, 0, true, 0, 3},     // empty read
  };
  for (const auto& kind : Kinds()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " read " + std::to_string(c.size) + " at " +
                   std::to_string(c.position));
      std::string backing = kTenBytes;
      auto file = kind.make(backing);
      file->Seek(c.position);
      char buffer[16];
      std::memset(buffer, '#', sizeof buffer);
      size_t count = 999;
      EXPECT_EQ(file->Read(buffer, c.size, &count), c.result);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(file->Tell(), c.positionAfter);
      const size_t from = std::min(c.position, kTenBytes.size());
      EXPECT_EQ(std::string(buffer, c.count), kTenBytes.substr(from, c.count));
      EXPECT_EQ(buffer[c.count], '#') << "wrote beyond the bytes copied";
    }
  }
}

struct FixedWriteCase {
  size_t position;
  std::string data;
  bool result;
  size_t positionAfter;
  std::string content;
};

TEST(MemoryFileWrite, FixedSizeFilesRefuseWritesThatDoNotFit) {
  const FixedWriteCase cases[] = {
      {0, "ab", true, 2, "ab23456789"},
      {6, "wxyz", true, 10, "012345wxyz"},
      {6, "vwxyz", false, 6, kTenBytes},  // one byte too many: nothing written
      {10, "a", false, 10, kTenBytes},
      {12, "", false, 12, kTenBytes},  // the position itself is past the end
  };
  for (const char* kind : {"Copy", "NoCopy"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + " write '" + c.data + "' at " + std::to_string(c.position));
      std::string backing = kTenBytes;
      std::unique_ptr<IFile> file;
      if (std::string(kind) == "Copy")
        file = std::make_unique<MemoryFileCopy>(backing.data(), backing.size());
      else
        file = std::make_unique<MemoryFileNoCopy>(backing.data(), backing.size());
      file->Seek(c.position);
      EXPECT_EQ(file->Write(c.data.data(), c.data.size()), c.result);
      EXPECT_EQ(file->Tell(), c.positionAfter);
      EXPECT_EQ(file->GetSize(), 10u) << "fixed-size files never grow";
      EXPECT_EQ(std::string(file->GetPointerConst(), 10), c.content);
    }
  }
}

TEST(MemoryFileNoCopy, IsAViewOfTheCallersBuffer) {
  std::string backing = kTenBytes;
  MemoryFileNoCopy file(backing.data(), backing.size());
  EXPECT_TRUE(file.Valid());
  EXPECT_EQ(file.GetPointer(), nullptr);
  EXPECT_EQ(file.GetPointerConst(), backing.data());
  ASSERT_TRUE(file.Write("AB", 2));
  EXPECT_EQ(backing, "AB23456789") << "writes go into the caller's buffer";
}

TEST(MemoryFileNoCopy, ReadOnlyViewRefusesWrites) {
  const std::string backing = kTenBytes;
  MemoryFileNoCopy file(backing.data(), backing.size());
  EXPECT_FALSE(file.Write("AB", 2));
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(backing, kTenBytes);
  char buffer[10];
  EXPECT_TRUE(file.Read(buffer, 10));
}

TEST(MemoryFile, OpenAndWideWriteAreRefused) {
  for (const auto& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::string backing = kTenBytes;
    auto file = kind.make(backing);
    EXPECT_FALSE(file->Open("anything.bin", IFile::FILE_READ));
    EXPECT_FALSE(file->Write(L"ab", 8));
    EXPECT_EQ(file->Tell(), 0u);
    EXPECT_EQ(std::string(file->GetPointerConst(), 10), kTenBytes);
    file->Flush();  // the base's empty body
    EXPECT_TRUE(file->Valid());
  }
}

TEST(MemoryFileCopy, OwnsACopyOrUnsetBytes) {
  std::string source = kTenBytes;
  MemoryFileCopy copy(source.data(), source.size());
  source[0] = 'X';
  EXPECT_EQ(std::string(copy.GetPointerConst(), 10), kTenBytes);

  MemoryFileCopy unset(nullptr, 4);
  ASSERT_TRUE(unset.Valid());
  EXPECT_EQ(unset.GetSize(), 4u);
  std::memcpy(unset.GetPointer(), "wxyz", 4);
  char buffer[4];
  ASSERT_TRUE(unset.Read(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "wxyz");

  MemoryFileCopy empty(nullptr, 0);
  EXPECT_TRUE(empty.Valid());
  EXPECT_EQ(empty.GetSize(), 0u);
}

// One step on a default-constructed appendable file.
struct GrowthStep {
  size_t seekTo;  // kNoSeek: write at the current position
  size_t bytes;
  size_t size;
  size_t capacity;
};
constexpr size_t kNoSeek = std::numeric_limits<size_t>::max();

struct GrowthCase {
  const char* name;
  std::vector<GrowthStep> steps;
};

TEST(MemoryFileAppenableGrowth, CapacityFollowsPowersOfTwoAboveTheEnd) {
  const GrowthCase cases[] = {
      {"10 then 45 bytes", {{kNoSeek, 10, 10, 50}, {kNoSeek, 45, 55, 64}}},
      {"64 bytes on a fresh file", {{kNoSeek, 64, 64, 128}}},
      {"50 bytes: end equals the capacity", {{kNoSeek, 50, 50, 64}}},
      {"49 bytes fit the default block", {{kNoSeek, 49, 49, 50}}},
      {"overwrite inside the content", {{kNoSeek, 20, 20, 50}, {0, 4, 20, 50}}},
      {"write past the end", {{kNoSeek, 10, 10, 50}, {30, 5, 35, 50}}},
      {"write far past the end", {{kNoSeek, 10, 10, 50}, {1000, 1, 1001, 1024}}},
      {"empty write past the end", {{kNoSeek, 0, 0, 50}, {70, 0, 70, 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileAppenable file;
    EXPECT_EQ(file.GetCapacity(), 50u);
    EXPECT_EQ(file.GetSize(), 0u);
    std::string expected;
    for (const auto& step : c.steps) {
      if (step.seekTo != kNoSeek) file.Seek(step.seekTo);
      const size_t at = file.Tell();
      std::string data(step.bytes, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(file.Write(data.data(), data.size()));
      EXPECT_EQ(file.Tell(), at + step.bytes);
      EXPECT_EQ(file.GetSize(), step.size);
      EXPECT_EQ(file.GetCapacity(), step.capacity);
      EXPECT_GT(file.GetCapacity(), file.GetSize());
      if (expected.size() < at + step.bytes) expected.resize(at + step.bytes, '\0');
      expected.replace(at, step.bytes, data);
    }
    EXPECT_EQ(std::string(file.GetPointerConst(), file.GetSize()), expected);
  }
}

TEST(MemoryFileAppenableGrowth, BytesSkippedBySeekingPastTheEndAreZero) {
  MemoryFileAppenable file;
  // Dirty the whole default block behind the (empty) content.
  std::memset(file.GetPointer(), 0xAA, file.GetCapacity());
  ASSERT_TRUE(file.Write("ab", 2));
  file.Seek(20);
  ASSERT_TRUE(file.Write("xyz", 3));
  EXPECT_EQ(file.GetSize(), 23u);
  EXPECT_EQ(std::string(file.GetPointerConst(), 23),
            std::string("ab") + std::string(18, '\0') + "xyz");
  // And across a reallocation.
  file.Seek(100);
  ASSERT_TRUE(file.Write("q", 1));
  EXPECT_EQ(std::string(file.GetPointerConst() + 23, 77), std::string(77, '\0'));
}

TEST(MemoryFileAppenableGrowth, SizeOverflowIsRefusedAndKeepsTheContent) {
  const size_t positions[] = {
    std::numeric_limits<size_t>::max() - 2,         // position + size overflows
    (std::numeric_limits<size_t>::max() >> 1) + 1,  // no power of two above the end
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // sanitizers abort on such requests
    size_t{1} << 62,  // the allocation itself fails
#endif
  };
  for (size_t position : positions) {
    SCOPED_TRACE(position);
    MemoryFileAppenable file;
    ASSERT_TRUE(file.Write(kTenBytes.data(), kTenBytes.size()));
    file.Seek(position);
    EXPECT_FALSE(file.Write("hello", 5));
    EXPECT_TRUE(file.Valid()) << "a failed growth keeps the old block";
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.GetCapacity(), 50u);
    EXPECT_EQ(std::string(file.GetPointerConst(), 10), kTenBytes);
  }
}

TEST(MemoryFileAppenable, SizedFileStartsFullAndGrowsOnWritesPastIt) {
  MemoryFileAppenable file(8);
  EXPECT_EQ(file.GetSize(), 8u);
  EXPECT_EQ(file.GetCapacity(), 8u);
  EXPECT_EQ(file.Tell(), 0u);
  ASSERT_TRUE(file.Write("01234567", 8));  // overwrites, end == size: grows for the spare byte
  EXPECT_EQ(file.GetSize(), 8u);
  EXPECT_EQ(file.GetCapacity(), 16u);
  ASSERT_TRUE(file.Write("89", 2));
  EXPECT_EQ(file.GetSize(), 10u);
  EXPECT_EQ(std::string(file.GetPointerConst(), 10), kTenBytes);
}

TEST(MemoryFileAppenable, AdoptsAndFreesAMallocBlock) {
  char* block = static_cast<char*>(std::malloc(10));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, kTenBytes.data(), 10);
  MemoryFileAppenable file(block, 10);
  EXPECT_EQ(file.GetPointerConst(), block);
  EXPECT_EQ(file.GetSize(), 10u);
  file.Seek(10);
  ASSERT_TRUE(file.Write("ab", 2));  // reallocates the adopted block
  EXPECT_EQ(std::string(file.GetPointerConst(), 12), kTenBytes + "ab");
  // The destructor frees the block (checked by the sanitizer builds).
}

}  // namespace
