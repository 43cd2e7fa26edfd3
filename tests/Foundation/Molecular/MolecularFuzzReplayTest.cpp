// The molecular fuzz targets' bodies over their seeds and kept regressions:
// none may crash (the sanitizer builds also check memory and allocation).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MolecularFuzzBodies.h"
#include "support/TestSupport.h"

namespace {

using Body = void (*)(const uint8_t*, size_t);

size_t Replay(const std::string& name, Body body) {
  size_t inputs = 0;
  for (const char* kind : {"fuzz/seeds/", "fuzz/regressions/"}) {
    const auto folder = VelmoraTest::SourceDir() / (std::string(kind) + name);
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // Every prefix too: damage at each length of the seed.
      for (size_t cut = 0; cut < bytes.size() && cut < 4096; cut += 1 + cut / 8) {
        body(reinterpret_cast<const uint8_t*>(bytes.data()), cut);
      }
      ++inputs;
    }
  }
  return inputs;
}

TEST(MolecularFuzzReplay, SeedsAndRegressions) {
  EXPECT_GT(Replay("pdb", VelmoraFuzz::PDBTextOneInput), 0u);
  EXPECT_GT(Replay("cif", VelmoraFuzz::CIFTextOneInput), 0u);
  EXPECT_GT(Replay("mmcif", VelmoraFuzz::MMCIFTextOneInput), 0u);
  EXPECT_GT(Replay("structure-bytes", VelmoraFuzz::StructureBytesOneInput), 0u);
}

}  // namespace
