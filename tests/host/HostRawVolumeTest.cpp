// velmora convert on NRRD and MRC files made by other programs (teem's unu,
// mrcfile), checked through velmora info.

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

// Single quotes make the shell take spaces and $ in a path literally; the path must hold no single
// quote of its own, since nothing here escapes one.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Metadata working copies are keyed by project name under the user's data
// folder: this process and its hosts get their own.
class AppDataEnvironment : public testing::Environment {
 public:
  // Runs once before the first test, so every command started later inherits the variable.
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    // The final 1 replaces a value already set in the environment; with 0 the user's own folder
    // would stay in use.
    setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};

// Registered during static initialisation, before the tests are run. googletest takes ownership of
// the object, so it must not be deleted here.
const testing::Environment* const kAppData =
    testing::AddGlobalTestEnvironment(new AppDataEnvironment);

// `arguments` reaches the shell as written, so callers quote paths themselves. Standard error is
// merged into the output, which lets tests search it for refusal messages.
VelmoraTest::CommandResult Velmora(const fs::path& folder, const std::string& arguments) {
  return VelmoraTest::RunCommand("cd " + Quote(folder) + " && " VELMORA_HOST_BINARY " " +
                                 arguments + " 2>&1");
}

// A failed ASSERT leaves only this function: the failure is recorded, but the calling test goes
// on.
void Python(const std::string& script, const std::string& arguments) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + Quote(VelmoraTest::SourceDir() / script) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

// Converts `input` (relative to dir) into `project` and compares info's JSON.
void ConvertAndCheck(const fs::path& dir, const std::string& options, const std::string& input,
                     const std::string& project, const std::string& expectations) {
  const VelmoraTest::CommandResult convert =
      Velmora(dir, "convert " + options + " " + Quote(input) + " " + project);
  ASSERT_EQ(convert.status, 0) << convert.output;
  // Standard error is kept out of the file, since any message in it would spoil the JSON. The file
  // is named after the project, so each call in one folder needs its own project name.
  const VelmoraTest::CommandResult info =
      VelmoraTest::RunCommand("cd " + Quote(dir) + " && " VELMORA_HOST_BINARY " info " + project +
                              " --json > " + project + ".json 2>/dev/null");
  ASSERT_EQ(info.status, 0);
  // `expectations` holds key=value words already quoted for the shell, so that brackets, spaces
  // and inner double quotes arrive intact.
  Python("tests/host/host_fixtures.py",
         "check-json " + Quote(dir / (project + ".json")) + " " + expectations);
}

TEST(HostConvertRawVolumes, UnuGzipNrrdAndMrcfileMrc) {
  VelmoraTest::TempDir dir;
  fs::create_directories(dir / "nrrd");
  fs::create_directories(dir / "mrc");
  const std::string fixtures = "tests/Foundation/Voxels/Readers/raw_volume_fixtures.py";
  Python(fixtures, "nrrd " + Quote(dir / "nrrd"));
  Python(fixtures, "mrc " + Quote(dir / "mrc"));
  ConvertAndCheck(dir.Path(), "", "nrrd/unu_gzip_units.nrrd", "gz",
                  "'size=[40, 30, 12]' 'type=\"16-Bit\"' 'voxelSize=[0.25, 0.25, 1.5]' "
                  "'voxelUnit=\"mm\"' frames=1");
  ConvertAndCheck(dir.Path(), "", "mrc/cell_nm.mrc", "em",
                  "'size=[4, 3, 2]' 'type=\"16-Bit\"' 'voxelSize=[0.5, 0.5, 0.5]' "
                  "'voxelUnit=\"nm\"' frames=1");
  ConvertAndCheck(dir.Path(), "", "mrc/stack.mrc", "stack", "'size=[5, 6, 20]' frames=3");
  // The same file is converted twice: its fourth axis, of length 4, becomes 4 frames of 1 channel
  // with --time-series, and 1 frame of 4 channels without it.
  ConvertAndCheck(dir.Path(), "--time-series", "nrrd/four_axes_time_series.nrrd", "series",
                  "'size=[9, 7, 4]' frames=4 channels=1");
  ConvertAndCheck(dir.Path(), "", "nrrd/four_axes_time_series.nrrd", "channels",
                  "'size=[9, 7, 4]' frames=1 channels=4");
}

TEST(HostConvertRawVolumes, RefusedFilesNameTheReason) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "outside.nhdr",
                              "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 4 4\n"
                              "encoding: raw\ndata file: /etc/passwd\n");
  const VelmoraTest::CommandResult nrrd = Velmora(dir.Path(), "convert outside.nhdr p1");
  EXPECT_EQ(nrrd.status, 1) << nrrd.output;
  EXPECT_NE(nrrd.output.find("lies outside the folder of its header"), std::string::npos)
      << nrrd.output;
  // As long as an MRC header, but all zeros, so the format's identifying word is absent.
  VelmoraTest::WriteFileBytes(dir / "empty.mrc", std::string(1024, '\0'));
  const VelmoraTest::CommandResult mrc = Velmora(dir.Path(), "convert empty.mrc p2");
  EXPECT_EQ(mrc.status, 1) << mrc.output;
  EXPECT_NE(mrc.output.find("Magic word missing"), std::string::npos) << mrc.output;
  // A refused conversion must leave no project folder behind.
  EXPECT_FALSE(fs::exists(dir / "p1"));
  EXPECT_FALSE(fs::exists(dir / "p2"));
}

}  // namespace
