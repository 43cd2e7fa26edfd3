// A damaged table file of a metadata database: reads of the damaged block are
// errors (never wrong values or silent defaults), batched changes that would
// need the damaged block are refused whole, and every other key still reads.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using VelmoraTest::RecordingSink;
namespace fs = std::filesystem;

constexpr int kRecords = 200;

std::string RecordKey(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "default::rec%04d", i);
  return key;
}

std::string RecordValue(int i) { return std::string(900, char('a' + i % 26)); }

fs::path OnlyTableFile(const fs::path& folder) {
  std::vector<fs::path> tables;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".ldb") tables.push_back(entry.path());
  }
  EXPECT_EQ(tables.size(), 1u);
  return tables.empty() ? fs::path() : tables.front();
}

class DamagedTableTest : public MetaTest::Database {
 protected:
  void SetUp() override {
    MetaTest::Database::SetUp();
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_TRUE(db.PutValue(RecordKey(i).c_str(), RecordValue(i)));
    }
    ASSERT_TRUE(db.AddExperiment("zz"));
    ASSERT_TRUE(db.PutValue("zz::late", "after the damage"));
    db.Compact();  // everything into one table file
    db.Close();

    // Flip one byte in the middle of the table: inside a data block of the
    // records, away from the registry at the start and the index at the end.
    const fs::path table = OnlyTableFile(Folder());
    std::string bytes = VelmoraTest::ReadFileBytes(table);
    ASSERT_GT(bytes.size(), size_t{kRecords} * 900);
    const size_t middle = bytes.size() / 2;
    bytes[middle] = char(bytes[middle] ^ 0x20);
    VelmoraTest::WriteFileBytes(table, bytes);

    ASSERT_TRUE(MetaTest::Open(db, Folder(), MetaTest::ExistingProjectOptions()));
  }
};

TEST_F(DamagedTableTest, DamagedRecordsAreErrorsAndEveryOtherRecordStillReads) {
  RecordingSink log;
  int failed = 0;
  for (int i = 0; i < kRecords; ++i) {
    std::string value;
    if (db.GetValue(RecordKey(i).c_str(), value)) {
      EXPECT_EQ(value, RecordValue(i)) << "a damaged block must never give a wrong value";
    } else {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 10) << "only the damaged block may be lost";
  EXPECT_TRUE(log.Contains("Corruption")) << log.Text();
  EXPECT_TRUE(log.Contains("reading key \"default::rec"));

  std::string late;
  ASSERT_TRUE(db.GetValue("zz::late", late));
  EXPECT_EQ(late, "after the damage");
}

TEST_F(DamagedTableTest, TypedReadsOfTheDamagedBlockThrowInsteadOfReturningTheDefault) {
  int damaged = -1;
  for (int i = 0; i < kRecords && damaged < 0; ++i) {
    std::string value;
    if (!db.GetValue(RecordKey(i).c_str(), value)) damaged = i;
  }
  ASSERT_GE(damaged, 0);
  const std::string key = RecordKey(damaged);
  EXPECT_THROW(db.Get(key.c_str(), std::string("default")), ProjectIO::DBError);
  EXPECT_THROW(db.GetExperimentInt(key.substr(std::string("default::").size()).c_str(), 0),
               ProjectIO::DBError);
}

TEST_F(DamagedTableTest, ScansThroughTheDamageReportIt) {
  RecordingSink log;
  std::vector<std::pair<std::string, bool>> pairs;  // any value decodes as a bool
  EXPECT_FALSE(db.GetAllWithPrefix("default::rec", pairs));
  EXPECT_TRUE(log.Contains("Corruption"));

  ProjectIO::DBIterator it(db, "default::");
  while (it.IsValid()) it.Next();
  EXPECT_TRUE(it.HasError());
}

TEST_F(DamagedTableTest, BatchedChangesOverTheDamageAreRefusedWhole) {
  RecordingSink log;
  EXPECT_FALSE(db.DeleteKeysWithPrefix("default::rec"));
  EXPECT_FALSE(db.DeleteExperiment("default"));
  EXPECT_FALSE(db.CopyKeysWithPrefix("default::", "copy::"));
  EXPECT_TRUE(log.Contains("failed"));

  // Nothing was deleted or half-copied.
  std::string value;
  EXPECT_TRUE(db.GetValue(RecordKey(0).c_str(), value));
  EXPECT_TRUE(db.GetValue(RecordKey(kRecords - 1).c_str(), value));
  EXPECT_TRUE(db.HasExperiment("default"));
  ProjectIO::DBIterator copies(db, "copy::");
  EXPECT_FALSE(copies.IsValid());
}

}  // namespace
