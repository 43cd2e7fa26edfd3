// The label fuzz bodies over their seeds and kept regressions: each input
// must run to its end (a body aborts on a broken rule).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "support/TestSupport.h"

namespace {

TEST(LabelFuzzInputs, SeedsAndRegressionsRunThroughTheFuzzBodies) {
  size_t inputs = 0;
  const char* const folders[] = {"label-names", "label-gen1", "label-gen2", "label-gen3"};
  for (int kind = 0; kind < 4; ++kind) {
    for (const char* where : {"seeds", "regressions"}) {
      const auto folder = VelmoraTest::SourceDir() / "fuzz" / where / folders[kind];
      if (!std::filesystem::exists(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
        VelmoraFuzz::LabelOneInput(kind, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size());
        ++inputs;
      }
    }
  }
  EXPECT_GE(inputs, 6u);
  // Every prefix of every seed: the truncated records of each generation.
  for (int kind = 1; kind < 4; ++kind) {
    const auto folder = VelmoraTest::SourceDir() / "fuzz" / "seeds" / folders[kind];
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      for (size_t cut = 0; cut < bytes.size(); ++cut)
        VelmoraFuzz::LabelOneInput(kind, reinterpret_cast<const uint8_t*>(bytes.data()), cut);
    }
  }
}

}  // namespace
