// The fuzz targets' bodies over their seeds and any kept regression inputs:
// neither may crash, and the seeds themselves must be accepted.

#include <gtest/gtest.h>

#include <filesystem>

#include "FuzzBodies.h"
#include "RenderSchemesTestSupport.h"

namespace {

// A root that lacks the folder is skipped without a failure, since there may be no regression
// inputs. Missing seeds would go unnoticed in the same way, so both tests assert that their seeds
// folder exists before calling this.
void Replay(const char* folder, void (*body)(const uint8_t*, size_t)) {
  for (const char* root : {"fuzz/seeds/", "fuzz/regressions/"}) {
    const std::filesystem::path dir = VelmoraTest::SourceDir() / (std::string(root) + folder);
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
}

class FuzzReplay : public RenderSchemesTest::GLTest {};

TEST_F(FuzzReplay, SchemeFileInputs) {
  ASSERT_TRUE(std::filesystem::is_directory(VelmoraTest::SourceDir() / "fuzz/seeds/scheme"));
  Replay("scheme", VelmoraFuzz::SchemeFileOneInput);
}

TEST_F(FuzzReplay, RenderSettingsJsonInputs) {
  ASSERT_TRUE(std::filesystem::is_directory(VelmoraTest::SourceDir() / "fuzz/seeds/renderjson"));
  VelmoraTest::RecordingSink log;
  Replay("renderjson", VelmoraFuzz::RenderSettingsJsonOneInput);
  EXPECT_FALSE(log.Contains("Render settings refused")) << log.Text();
  // A list is neither text nor a number, so this slider value must be refused. The check also
  // proves that the sink sees refusal messages; without it, the expectation that no seed was
  // refused would hold even if nothing were ever logged.
  const std::string bad = "{\"Renders\": {\"A\": {\"Sliders\": {\"u_intensity\": [1]}}}}";
  VelmoraFuzz::RenderSettingsJsonOneInput(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
  EXPECT_TRUE(log.Contains("Render settings refused")) << log.Text();
}

}  // namespace
