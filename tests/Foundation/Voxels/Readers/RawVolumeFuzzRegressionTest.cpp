// Replays the NRRD and MRC fuzz targets over their seeds and over every input
// kept in fuzz/regressions.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Feeds each entry's bytes to the body and returns how many ran. A folder that does not exist
// counts as 0.
int Replay(const fs::path& folder, void (*body)(const uint8_t*, size_t)) {
  int count = 0;
  if (!fs::exists(folder)) return count;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

TEST(RawVolumeFuzzRegression, SeedsAndKeptInputsReadCleanly) {
  VelmoraTest::RecordingSink quiet;
  ReaderTest::BoxRecorder boxes;
  const fs::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  // The lower bounds catch a seed folder that is missing or thinned out, which would otherwise
  // pass with nothing run. The regression folders may be absent, so their counts are ignored.
  EXPECT_GE(Replay(fuzz / "seeds" / "nrrd", VelmoraFuzz::NRRDReaderOneInput), 6);
  EXPECT_GE(Replay(fuzz / "seeds" / "mrc", VelmoraFuzz::MRCReaderOneInput), 5);
  Replay(fuzz / "regressions" / "nrrd", VelmoraFuzz::NRRDReaderOneInput);
  Replay(fuzz / "regressions" / "mrc", VelmoraFuzz::MRCReaderOneInput);
}

}  // namespace
