// Replays the stream fuzz target over its seeds and over every input kept
// in fuzz/regressions/stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Returns the number of entries replayed so that the caller can spot a folder that has lost
// inputs; subfolders are not descended into.
int ReplayFolder(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    VelmoraFuzz::StreamReaderOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

TEST(SerialisationFuzzRegression, SeedsAndKeptInputsReadWithoutCrashing) {
  const fs::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  // The minimum counts stop a thinned or emptied folder from passing unnoticed, and adding inputs
  // needs no change here.
  EXPECT_GE(ReplayFolder(fuzz / "seeds" / "stream"), 8);
  EXPECT_GE(ReplayFolder(fuzz / "regressions" / "stream"), 3);
}

}  // namespace
