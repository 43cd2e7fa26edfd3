#pragma once
// Opening real metadata databases in a per-test folder.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <leveldb/options.h>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "support/TestSupport.h"

namespace MetaTest {

// The options project storage uses for a new project.
inline leveldb::Options NewProjectOptions() {
  leveldb::Options options;
  options.create_if_missing = true;
  options.error_if_exists = true;
  options.compression = leveldb::kSnappyCompression;
  return options;
}

// The options of a reopen.
inline leveldb::Options ExistingProjectOptions() {
  leveldb::Options options;
  options.create_if_missing = false;
  options.compression = leveldb::kSnappyCompression;
  return options;
}

inline ::testing::AssertionResult Open(ProjectIO::DBAccessor& accessor,
                                       const std::filesystem::path& folder,
                                       const leveldb::Options& options) {
  accessor.SetDBPath(folder.string());
  std::string error;
  if (accessor.Open(options, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "open of " << folder << " failed: " << error;
}

// A temporary folder with a freshly created database in "<tmp>/db".
class Database : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Open(db, Folder(), NewProjectOptions())); }

  std::filesystem::path Folder() const { return tmp / "db"; }
  // Close and open again from the files.
  void Reopen() {
    db.Close();
    ASSERT_TRUE(Open(db, Folder(), ExistingProjectOptions()));
  }

  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
};

}  // namespace MetaTest
