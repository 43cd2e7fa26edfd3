// Replays the Zarr fuzz seeds and any inputs the fuzz targets found
// troublesome (fuzz/regressions/zarr-*) through the fuzz bodies; none may
// crash.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ZarrFuzzBodies.h"
#include "ZarrTestSupport.h"
#include "support/TestSupport.h"

namespace {

template <typename Body>
int ReplayFolder(const std::filesystem::path& folder, Body body) {
  int replayed = 0;
  if (!std::filesystem::exists(folder)) return replayed;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    SCOPED_TRACE(entry.path().string());
    body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  return replayed;
}

TEST(ZarrFuzzRegressions, SeedsAndKeptInputsReplayWithoutCrashing) {
  VelmoraTest::RecordingSink quiet;
  ZarrTest::Notifications notes;
  const std::filesystem::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  EXPECT_GT(ReplayFolder(fuzz / "seeds/zarr-meta", VelmoraFuzz::ZarrMetadataOneInput), 0);
  EXPECT_GT(ReplayFolder(fuzz / "seeds/zarr-chunk", VelmoraFuzz::ZarrChunkOneInput), 0);
  ReplayFolder(fuzz / "regressions/zarr-meta", VelmoraFuzz::ZarrMetadataOneInput);
  ReplayFolder(fuzz / "regressions/zarr-chunk", VelmoraFuzz::ZarrChunkOneInput);
  // The seeds are good stores: none of them is refused.
  EXPECT_TRUE(notes.Texts().empty()) << notes.First();
}

}  // namespace
