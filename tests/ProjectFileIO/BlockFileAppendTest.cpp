// Gathered appends of a block file: the bytes they leave, and what a write
// that stops part way leaves stored.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/VolumeFileFormat.h"
#include "ProjectFileIO/internal/BlockFile.h"
#include "StorageTestSupport.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::Detail::BlockFile;

// Noise of a record body: sizes of real compressed bricks vary, and bodies
// that differ show a record read from the wrong place.
std::vector<uint8_t> NoiseBody(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> body(size);
  for (uint8_t& byte : body) byte = static_cast<uint8_t>(random());
  return body;
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Create(BlockFile& file, const std::filesystem::path& path) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 1);
  std::string why;
  const bool created = file.Create(path.string(), BlockFile::Content::Volume, layout.geometry, 1, 1,
                                   ProjectIO::UINT16, why);
  EXPECT_TRUE(created) << why;
  return created;
}

// Writes beyond `limit` bytes of any file fail (EFBIG) for the test's
// lifetime: a real file that stops taking bytes part way through a write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t limit) {
    m_oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_oldSignal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return m_set; }

 private:
  rlimit m_old{};
  sighandler_t m_oldSignal = SIG_DFL;
  bool m_set = false;
};

constexpr size_t kRecords = 5;
// Multiples of 4, as record bodies are: records start at multiples of 4.
const size_t kBodySizes[kRecords] = {12'344, 70'000, 4, 250'000, 40'004};

struct Bodies {
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<uint64_t> offsets;  // where each record starts when all are stored
  Bodies() {
    uint64_t offset = ProjectIO::kFileHeaderBytes;
    for (size_t i = 0; i < kRecords; ++i) {
      bodies.push_back(NoiseBody(kBodySizes[i], static_cast<uint32_t>(i + 1)));
      offsets.push_back(offset);
      offset += BlockRecord::kOverheadBytes + kBodySizes[i];
    }
  }
  std::vector<BlockFile::PendingRecord> Pending() const {
    std::vector<BlockFile::PendingRecord> records(kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
      records[i].frame = 0;
      records[i].path = static_cast<int>(i);
      records[i].body = bodies[i].data();
      records[i].size = bodies[i].size();
    }
    return records;
  }
};

// A gathered append leaves the bytes that appending the records one by one
// leaves, a record that cannot be stored left out in both; each stored
// record reads back.
TEST(GatheredAppend, StoresTheBytesOfAppendsOneByOne) {
  VelmoraTest::TempDir tmp;
  const Bodies data;
  BlockFile single;
  BlockFile gathered;
  ASSERT_TRUE(Create(single, tmp / "single.vlg"));
  ASSERT_TRUE(Create(gathered, tmp / "gathered.vlg"));
  std::vector<BlockFile::PendingRecord> records = data.Pending();
  records[2].size = 0;  // an empty body is never stored
  for (const BlockFile::PendingRecord& record : records) {
    std::string why;
    EXPECT_EQ(single.Append(record.frame, record.path, record.body, record.size, why),
              record.size > 0)
        << why;
  }
  gathered.Append(records.data(), records.size());
  for (size_t i = 0; i < kRecords; ++i) {
    EXPECT_EQ(records[i].stored, i != 2) << "record " << i << ": " << records[i].why;
  }
  EXPECT_EQ(records[2].why, "the block of path 2, frame 0 cannot be stored");
  for (size_t i = 0; i < kRecords; ++i) {
    const int64_t slot = gathered.SlotOf(0, static_cast<int>(i));
    EXPECT_EQ(gathered.StoredOffset(slot), single.StoredOffset(single.SlotOf(0, static_cast<int>(i))))
        << "record " << i;
    if (i == 2) continue;
    BlockRecord record;
    std::string why;
    ASSERT_TRUE(gathered.ReadRecord(0, static_cast<int>(i), gathered.StoredOffset(slot), record, why))
        << why;
    EXPECT_EQ(*record.body, data.bodies[i]) << "record " << i;
  }
  std::string why;
  ASSERT_TRUE(single.Finalize(why)) << why;
  ASSERT_TRUE(gathered.Finalize(why)) << why;
  single.Close();
  gathered.Close();
  const std::vector<uint8_t> expected = FileBytes(tmp / "single.vlg");
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(FileBytes(tmp / "gathered.vlg"), expected);
}

// A gathered write that the file stops taking part way stores the records
// it wrote in full and none after them, names the first record it did not
// write, and fails every later append and the table.
TEST(GatheredAppend, AWriteThatStopsPartWayStoresOnlyWholeRecords) {
  const Bodies data;
  struct Case {
    const char* name;
    uint64_t limit;  // bytes the file takes
    size_t whole;    // records stored
  };
  const uint64_t header = ProjectIO::kFileHeaderBytes;
  const Case cases[] = {
      {"in the first record's header", header + 7, 0},
      {"in the second record's body", data.offsets[1] + 5'000, 1},
      {"at the end of the third record", data.offsets[3], 3},
      {"in the last record's end marker",
       data.offsets[4] + BlockRecord::kOverheadBytes + kBodySizes[4] - 2, 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    VelmoraTest::TempDir tmp;
    BlockFile file;
    ASSERT_TRUE(Create(file, tmp / "cut.vlg"));
    std::vector<BlockFile::PendingRecord> records = data.Pending();
    {
      FileSizeLimit limit(test.limit);
      ASSERT_TRUE(limit.Set());
      file.Append(records.data(), records.size());
    }
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "writing the block of path %zu, frame 0 at offset %" PRIu64 " failed", test.whole,
                  data.offsets[test.whole]);
    for (size_t i = 0; i < kRecords; ++i) {
      const int64_t slot = file.SlotOf(0, static_cast<int>(i));
      EXPECT_EQ(records[i].stored, i < test.whole) << "record " << i;
      EXPECT_EQ(records[i].why, i < test.whole ? "" : expected) << "record " << i;
      EXPECT_EQ(file.StoredOffset(slot), i < test.whole ? data.offsets[i] : 0) << "record " << i;
      if (i >= test.whole) continue;
      BlockRecord record;
      std::string why;
      ASSERT_TRUE(file.ReadRecord(0, static_cast<int>(i), data.offsets[i], record, why)) << why;
      EXPECT_EQ(*record.body, data.bodies[i]) << "record " << i;
    }
    std::string why;
    EXPECT_FALSE(file.Append(0, 0, data.bodies[0], why));
    EXPECT_EQ(why, expected);
    why.clear();
    EXPECT_FALSE(file.Finalize(why));
    EXPECT_EQ(why, expected);
  }
}

// Bytes of the disk that the file at `path` holds beyond its size.
int64_t BlocksBeyondEnd(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_blocks) * 512 - static_cast<int64_t>(status.st_size);
}

// A new file holding the records of `data`, finished and closed.
void WriteFinishedFile(const std::filesystem::path& path, const Bodies& data) {
  BlockFile file;
  ASSERT_TRUE(Create(file, path));
  std::vector<BlockFile::PendingRecord> records = data.Pending();
  file.Append(records.data(), records.size());
  std::string why;
  ASSERT_TRUE(file.Finalize(why)) << why;
  file.Close();
}

// Appends reserve the file's blocks some way ahead of its records: a
// finished file, and a frame finished or discarded later, hold none beyond
// their end (a file of a few records would otherwise keep tens of MiB), and
// the file's bytes are those of the records alone.
TEST(GatheredAppend, AFinishedFileHoldsNoBlocksBeyondItsEnd) {
  constexpr int64_t kSlack = int64_t{1} << 20;  // a file system's own rounding
  VelmoraTest::TempDir tmp;
  const Bodies data;
  const std::filesystem::path path = tmp / "reserved.vlg";
  ASSERT_NO_FATAL_FAILURE(WriteFinishedFile(path, data));
  EXPECT_LT(BlocksBeyondEnd(path), kSlack) << "finished";
  const uint64_t finishedSize = std::filesystem::file_size(path);
  const char* steps[] = {"a frame finished later", "a frame discarded"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    BlockFile file;
    ASSERT_EQ(file.Open(path.string(), BlockFile::Content::Volume).kind,
              BlockFile::OpenResult::Ok);
    std::string why;
    ASSERT_TRUE(file.BeginAppend(why)) << why;
    ASSERT_TRUE(file.Grow(file.Frames() + 1));
    std::vector<BlockFile::PendingRecord> records = data.Pending();
    for (BlockFile::PendingRecord& record : records) record.frame = file.Frames();
    file.Append(records.data(), records.size());
    if (step == steps[0]) {
      ASSERT_TRUE(file.Finalize(why)) << why;
    } else {
      ASSERT_TRUE(file.DiscardAppend(why)) << why;
    }
    file.Close();
    EXPECT_LT(BlocksBeyondEnd(path), kSlack);
  }
  EXPECT_GT(std::filesystem::file_size(path), finishedSize);
}

}  // namespace

namespace {

// A record's size field that reaches past the end of the file (a flipped
// high bit, say) is refused as truncated before a buffer of that size is
// asked for; a size that still lies inside the file reaches the end-marker
// check, and the sound records beside it read back.
TEST(RecordSizeField, BeyondTheFileIsRefusedBeforeAnyBufferIsTaken) {
  VelmoraTest::TempDir tmp;
  const Bodies data;
  const std::filesystem::path path = tmp / "sizes.vlg";
  ASSERT_NO_FATAL_FAILURE(WriteFinishedFile(path, data));
  const uint64_t fileSize = std::filesystem::file_size(path);
  struct Case {
    const char* name;
    int32_t size;       // written into record 1's size field
    bool asksForRoom;   // whether the read may ask for a buffer at all
  };
  const Case cases[] = {
      {"one byte past the end", static_cast<int32_t>(fileSize - data.offsets[1] -
                                                     BlockRecord::kOverheadBytes + 1), false},
      {"high bit flipped", static_cast<int32_t>(kBodySizes[1] | (1u << 29)), false},
      {"inside the file", static_cast<int32_t>(kBodySizes[1] + 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.size, BlockRecord::kMaxBodySize);
    StorageTest::PutAt<int32_t>(path, data.offsets[1] + 4, c.size);
    BlockFile file;
    const BlockFile::OpenResult opened = file.Open(path.string(), BlockFile::Content::Volume, true);
    ASSERT_EQ(opened.kind, BlockFile::OpenResult::Ok) << opened.reason;
    size_t asked = 0;
    std::string why;
    BlockRecord::Header header;
    EXPECT_FALSE(file.ReadRecord(
        0, 1, data.offsets[1], header,
        [&](size_t bytes) {
          asked = bytes;
          thread_local std::vector<uint8_t> room;
          room.resize(bytes);
          return room.data();
        },
        why));
    EXPECT_NE(why.find("is truncated or lacks its end marker"), std::string::npos) << why;
    EXPECT_EQ(asked > 0, c.asksForRoom) << asked;
    for (size_t i : {size_t{0}, size_t{2}, size_t{3}}) {
      BlockRecord record;
      ASSERT_TRUE(file.ReadRecord(0, static_cast<int>(i), data.offsets[i], record, why)) << why;
      EXPECT_EQ(*record.body, data.bodies[i]) << "record " << i;
    }
  }
}

}  // namespace
