// Replays the fuzz target over its seed archives and over every input kept
// in fuzz/regressions/zip (inputs that once crashed, over-allocated or were
// misread, such as members with data descriptors).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "ZipTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

void Replay(const fs::path& file) {
  const std::string bytes = VelmoraTest::ReadFileBytes(file);
  VelmoraFuzz::ZipReaderOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ZipFuzzRegression, SeedArchivesOpenWhole) {
  const fs::path seeds = VelmoraTest::SourceDir() / "fuzz" / "seeds" / "zip";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().string());
    VelmoraTest::RecordingSink log;
    SB::ZipReader reader(ZipTest::MemoryHandle(VelmoraTest::ReadFileBytes(entry.path())),
                         "fuzz key");
    ASSERT_TRUE(reader.IsValid());
    for (size_t id = 0; id < reader.GetEntries().size(); ++id) {
      EXPECT_TRUE(reader.OpenFile(static_cast<int>(id)).Valid());
    }
    EXPECT_EQ(log.Text(), "");
    Replay(entry.path());
    ++count;
  }
  EXPECT_GE(count, 2);
}

TEST(ZipFuzzRegression, KeptInputsFailCleanly) {
  const fs::path kept = VelmoraTest::SourceDir() / "fuzz" / "regressions" / "zip";
  VelmoraTest::RecordingSink quiet;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(kept)) {
    if (entry.path().extension() != ".zip") continue;
    SCOPED_TRACE(entry.path().string());
    Replay(entry.path());
    ++count;
  }
  EXPECT_GE(count, 4);
}

}  // namespace
