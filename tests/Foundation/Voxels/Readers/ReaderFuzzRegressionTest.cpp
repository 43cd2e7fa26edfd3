// Replays the TIFF and BMP fuzz targets over their seeds and over every input
// kept in fuzz/regressions (inputs that once crashed or over-allocated).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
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

TEST(ImageReaderFuzzRegression, SeedsAndKeptInputsReadCleanly) {
  VelmoraTest::RecordingSink quiet;
  const fs::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  EXPECT_GE(ReplayFolder(fuzz / "seeds" / "tiff", VelmoraFuzz::TIFFReaderOneInput), 8);
  EXPECT_GE(ReplayFolder(fuzz / "seeds" / "bmp", VelmoraFuzz::BMPReaderOneInput), 5);
  EXPECT_GE(ReplayFolder(fuzz / "regressions" / "tiff", VelmoraFuzz::TIFFReaderOneInput), 1);
  ReplayFolder(fuzz / "regressions" / "bmp", VelmoraFuzz::BMPReaderOneInput);
}

}  // namespace
