// Replays the CZI and LIF fuzz targets over their seeds and over every input
// kept in fuzz/regressions (inputs that once crashed or over-allocated).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ContainerFuzzBodies.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using Body = void (*)(const uint8_t*, size_t);

int ReplayFolder(const fs::path& folder, Body body) {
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

TEST(ContainerReaderFuzzRegression, SeedsAndKeptInputsReadCleanly) {
  VelmoraTest::RecordingSink quiet;
  const fs::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  EXPECT_GE(ReplayFolder(fuzz / "seeds" / "czi", VelmoraFuzz::CZIReaderOneInput), 3);
  EXPECT_GE(ReplayFolder(fuzz / "seeds" / "lif", VelmoraFuzz::LIFReaderOneInput), 3);
  EXPECT_GE(ReplayFolder(fuzz / "regressions" / "czi", VelmoraFuzz::CZIReaderOneInput), 1);
  EXPECT_GE(ReplayFolder(fuzz / "regressions" / "lif", VelmoraFuzz::LIFReaderOneInput), 1);
}

}  // namespace
