// velmora convert on OME-Zarr stores written by zarr-python that must not
// turn into a plausible project: more channels than a project holds, a store
// without a single chunk, and symbolic links that lead out of the store.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ZarrConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (dir / "appdata").c_str(), 1);
    const fs::path script = VelmoraTest::SourceDir() / "tests/host/zarr_convert_fixtures.py";
    const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + Quote(script) + " " + Quote(dir / "stores") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // Converts a store of the fixture folder into out/<name>.
  Outcome Convert(const std::string& store, const std::string& name) {
    const fs::path err = dir / (name + ".err");
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "cd " + Quote(dir.Path()) + " && " VELMORA_HOST_BINARY " convert " +
        Quote(dir / "stores" / store) + " out/" + name + " 2>" + Quote(err));
    return {result.status, result.output, VelmoraTest::ReadFileBytes(err)};
  }

  VelmoraTest::TempDir dir;
};

TEST_F(ZarrConvert, FiveChannelsAreRefusedWithTheCount) {
  const Outcome run = Convert("five.zarr", "five");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("5 channels"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("five.zarr"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir / "out" / "five"));
}

// Absent chunks are fill values by the format's rule, so a store without any
// still converts, but the user is told plainly which store held nothing.
TEST_F(ZarrConvert, StoreWithoutAnyChunkConvertsWithAWarning) {
  const Outcome empty = Convert("empty.zarr", "empty");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.err.find("warning"), std::string::npos) << empty.err;
  EXPECT_NE(empty.err.find((dir / "stores" / "empty.zarr").string()), std::string::npos)
      << empty.err;
  EXPECT_NE(empty.err.find("no chunk"), std::string::npos) << empty.err;
  EXPECT_EQ(empty.out.find("warning"), std::string::npos) << empty.out;

  const Outcome partial = Convert("partial.zarr", "partial");
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_EQ(partial.err.find("warning"), std::string::npos) << partial.err;
}

// A link inside the store that resolves outside it is never read, whether it
// is a chunk or metadata; a link that stays inside is followed.
TEST_F(ZarrConvert, LinksLeadingOutOfTheStoreAreRefusedByName) {
  const Outcome chunk = Convert("link_chunk.zarr", "chunk");
  EXPECT_EQ(chunk.status, 1) << chunk.err;
  EXPECT_NE(chunk.err.find((dir / "stores" / "link_chunk.zarr" / "0" / "0.0.1").string()),
            std::string::npos)
      << chunk.err;
  EXPECT_NE(chunk.err.find("outside"), std::string::npos) << chunk.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "chunk"));

  const Outcome meta = Convert("link_meta.zarr", "meta");
  EXPECT_EQ(meta.status, 1) << meta.err;
  EXPECT_NE(meta.err.find((dir / "stores" / "link_meta.zarr" / "0" / ".zarray").string()),
            std::string::npos)
      << meta.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "meta"));

  const Outcome inside = Convert("link_inside.zarr", "inside");
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "inside"));
}

}  // namespace
