// Replays the inputs the DICOM header fuzz target found troublesome (kept in
// fuzz-regressions/ beside this file) and the fuzz seeds through the fuzz
// body; none may crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"
#include "support/TestSupport.h"

namespace {

int ReplayFolder(const std::filesystem::path& folder) {
  int replayed = 0;
  if (!std::filesystem::exists(folder)) return replayed;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    SCOPED_TRACE(entry.path().string());
    VelmoraFuzz::DICOMHeaderOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  return replayed;
}

}  // namespace

TEST(DICOMHeaderFuzzRegressions, KeptInputsReplayWithoutCrashing) {
  VelmoraTest::RecordingSink quiet;
  const std::filesystem::path source = VelmoraTest::SourceDir();
  const int regressions = ReplayFolder(source / "tests/Foundation/Voxels/Medical/fuzz-regressions");
  const int seeds = ReplayFolder(source / "fuzz/seeds/dicom");
  EXPECT_GT(seeds, 0);
  EXPECT_GE(regressions, 0);
}
