// The velmora host: convert and info as a user runs them, on files written
// by other programs, and every refusal with its message and exit status.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "ProjectFileIO/Project.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Metadata working copies go to the user's application data folder, keyed by
// project name: each test process (and the hosts it runs) gets its own.
class AppDataEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};

const testing::Environment* const kAppData =
    testing::AddGlobalTestEnvironment(new AppDataEnvironment);

// Runs velmora in `folder`; standard output, and standard error after it.
VelmoraTest::CommandResult Velmora(const fs::path& folder, const std::string& arguments,
                                   bool withErrors = true) {
  return VelmoraTest::RunCommand("cd " + Quote(folder) + " && " VELMORA_HOST_BINARY " " +
                                 arguments + (withErrors ? " 2>&1" : " 2>/dev/null"));
}

void Fixture(const std::string& arguments) {
  const fs::path script = VelmoraTest::SourceDir() / "tests" / "host" / "host_fixtures.py";
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(script) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HostConvert, TiffStackThenInfoAsTextAndJson) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 130 90 20");
  const VelmoraTest::CommandResult convert =
      Velmora(dir.Path(), "convert stack.tif out/stack", false);
  ASSERT_EQ(convert.status, 0) << convert.output;
  // Not a terminal: one plain line per whole percent, rising to 100.
  const std::vector<std::string> lines = Lines(convert.output);
  ASSERT_GE(lines.size(), 3u);
  int last = -1;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], std::regex("[0-9]+%"))) << lines[i];
    const int percent = std::stoi(lines[i]);
    EXPECT_GT(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(lines.back(), "Converted into " + (dir / "out" / "stack" / "stack.vlg").string());

  const VelmoraTest::CommandResult info = Velmora(dir.Path(), "info out/stack", false);
  ASSERT_EQ(info.status, 0) << info.output;
  for (const char* expected :
       {"Size:               130 x 90 x 20 voxels", "Padded size:        136 x 96 x 20 voxels",
        "Levels:             2 (quad tree)", "Block size:         68 x 48 x 20 voxels",
        "Type:               16-Bit", "Channels:           1", "Frames:             1",
        "Voxel size:         1 x 1 x 1", "File size:", "Compression ratio:"}) {
    EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
  }

  const VelmoraTest::CommandResult json =
      Velmora(dir.Path(), "info out/stack/stack.vlg --json > info.json", false);
  ASSERT_EQ(json.status, 0);
  const VelmoraTest::CommandResult valid =
      VelmoraTest::RunCommand("python3 -m json.tool " + Quote(dir / "info.json") + " 2>&1");
  EXPECT_EQ(valid.status, 0) << valid.output;
  Fixture("check-json " + Quote(dir / "info.json") +
          " 'size=[130, 90, 20]' 'paddedSize=[136, 96, 20]' levels=2 treeK=4"
          " 'blockSize=[68, 48, 20]' 'type=\"16-Bit\"' channels=1 frames=1"
          " 'voxelSize=[1, 1, 1]' 'name=\"stack\"'");
}

// Runs two conversions at once; their outputs and exit statuses.
std::pair<VelmoraTest::CommandResult, VelmoraTest::CommandResult> TwoAtOnce(
    const fs::path& folder, const std::string& first, const std::string& second) {
  const std::string run = "cd " + Quote(folder) + " && (" VELMORA_HOST_BINARY " " + first +
                          " > a.txt 2>&1; echo $? > a.rc) & (cd " + Quote(folder) +
                          " && " VELMORA_HOST_BINARY " " + second +
                          " > b.txt 2>&1; echo $? > b.rc) & wait";
  VelmoraTest::RunCommand(run);
  auto result = [&](const char* name) {
    VelmoraTest::CommandResult r;
    r.output = VelmoraTest::ReadFileBytes(folder / (std::string(name) + ".txt"));
    r.status = std::stoi(VelmoraTest::ReadFileBytes(folder / (std::string(name) + ".rc")));
    return r;
  };
  return {result("a"), result("b")};
}

// Two processes converting into one output: exactly one succeeds, the other
// exits 1 naming the lock, and the project left is whole.
TEST(HostConvert, TwoProcessesOnOneOutputOnlyOneSucceeds) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 512 512 96");
  const auto [a, b] = TwoAtOnce(dir.Path(), "convert stack.tif out/p", "convert stack.tif out/p");
  EXPECT_EQ((a.status == 0) + (b.status == 0), 1) << a.output << "\n---\n" << b.output;
  const VelmoraTest::CommandResult& loser = a.status == 0 ? b : a;
  const VelmoraTest::CommandResult& winner = a.status == 0 ? a : b;
  EXPECT_EQ(loser.status, 1) << loser.output;
  EXPECT_NE(loser.output.find("p/p.lock"), std::string::npos)
      << loser.output;
  EXPECT_EQ(loser.output.find("Converted into"), std::string::npos);
  EXPECT_NE(winner.output.find("Converted into"), std::string::npos) << winner.output;
  const VelmoraTest::CommandResult info = Velmora(dir.Path(), "info out/p", true);
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Size:               512 x 512 x 96 voxels"), std::string::npos)
      << info.output;
}

// Same-named projects in different folders, converted at once: both succeed
// (their metadata working copies are kept apart).
TEST(HostConvert, SameNamedProjectsInTwoFoldersBothSucceed) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 200 150 24");
  const auto [a, b] = TwoAtOnce(dir.Path(), "convert stack.tif one/p", "convert stack.tif two/p");
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_EQ(b.status, 0) << b.output;
  for (const char* folder : {"one/p", "two/p"}) {
    const VelmoraTest::CommandResult info = Velmora(dir.Path(), std::string("info ") + folder);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_TRUE(fs::exists(dir / folder / "p.vlm")) << folder;
  }
}

TEST(HostConvert, TerminalGetsABar) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 40 30 8");
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "cd " + Quote(dir.Path()) +
      " && script -qec '" VELMORA_HOST_BINARY " convert stack.tif bar 2>/dev/null' /dev/null");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("\rConverting [########################################] 100.0%"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::exists(dir / "bar" / "bar.vlg"));
}

TEST(HostConvert, FolderOfSlicesInNaturalOrder) {
  VelmoraTest::TempDir dir;
  Fixture("slices " + Quote(dir / "slices") + " 20 10 12");
  const VelmoraTest::CommandResult convert = Velmora(dir.Path(), "convert slices out");
  ASSERT_EQ(convert.status, 0) << convert.output;
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "out").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(20, 10, 12));
  const Raster column = ReadProjectRegion(project, 0, project.GetPyramidHeight(),
                                          glm::ivec3(3, 4, 0), glm::ivec3(1, 1, 12), true);
  ASSERT_TRUE(column.Valid());
  for (int z = 0; z < 12; ++z) {
    EXPECT_EQ(column.GetScanLinePtr(0, z)[0], z + 1) << "plane " << z;  // slice10 after slice9
  }
}

TEST(HostConvert, ListOfFiles) {
  VelmoraTest::TempDir dir;
  Fixture("slices " + Quote(dir / "s") + " 8 8 3");
  const VelmoraTest::CommandResult convert =
      Velmora(dir.Path(), "convert s/slice3.tif s/slice1.tif s/slice2.tif listed");
  ASSERT_EQ(convert.status, 0) << convert.output;
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "listed").string());
  const Raster column = ReadProjectRegion(project, 0, project.GetPyramidHeight(), glm::ivec3(0),
                                          glm::ivec3(1, 1, 3), true);
  ASSERT_TRUE(column.Valid());
  EXPECT_EQ(column.GetScanLinePtr(0, 0)[0], 3);  // in the order given
  EXPECT_EQ(column.GetScanLinePtr(0, 1)[0], 1);
  EXPECT_EQ(column.GetScanLinePtr(0, 2)[0], 2);
}

TEST(HostConvert, NiftiFileAndDicomFolder) {
  VelmoraTest::TempDir dir;
  Fixture("nifti " + Quote(dir / "head.nii.gz") + " 30 20 10");
  Fixture("dicom " + Quote(dir / "ct"));
  ASSERT_EQ(Velmora(dir.Path(), "convert head.nii.gz head").status, 0);
  ASSERT_EQ(Velmora(dir.Path(), "info head --json > head.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "head.json") +
          " 'size=[30, 20, 10]' 'type=\"16-Bit\"' 'voxelSize=[0.5, 0.5, 2]' 'voxelUnit=\"mm\"'");
  const VelmoraTest::CommandResult dicom = Velmora(dir.Path(), "convert ct ct-project");
  ASSERT_EQ(dicom.status, 0) << dicom.output;
  ASSERT_EQ(Velmora(dir.Path(), "info ct-project --json > ct.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "ct.json") + " 'size=[128, 128, 1]' frames=1");
}

struct Refusal {
  const char* name;
  const char* arguments;
  int status;
  const char* message;
};

class HostRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(HostRefusals, ClearMessageAndExitStatusNeverACrash) {
  const Refusal& c = GetParam();
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 16 16 4");
  VelmoraTest::WriteFileBytes(dir / "garbage.tif", "II*\0this is not really a TIFF file");
  VelmoraTest::WriteFileBytes(dir / "notes.txt", "hello");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "mixed");
  fs::copy_file(dir / "stack.tif", dir / "mixed" / "a.tif");
  VelmoraTest::WriteFileBytes(dir / "mixed" / "b.png", "not a png");
  fs::create_directories(dir / "existing");
  VelmoraTest::WriteFileBytes(dir / "existing" / "keep.txt", "mine");

  const VelmoraTest::CommandResult result = Velmora(dir.Path(), c.arguments);
  EXPECT_EQ(result.status, c.status) << result.output;
  EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  // Nothing was made, and what was there is untouched.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "existing" / "keep.txt"), "mine");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusals,
    testing::Values(
        Refusal{"MissingInput", "convert missing.tif out", 1,
                "velmora: missing.tif does not exist"},
        Refusal{"UnreadableInput", "convert garbage.tif out", 1,
                "velmora: cannot read garbage.tif"},
        Refusal{"NotAnImage", "convert notes.txt out", 1, "notes.txt is not a TIFF, PNG, JPEG"},
        Refusal{"EmptyFolder", "convert empty out", 1, "empty holds no TIFF"},
        Refusal{"MixedFolder", "convert mixed out", 1, "several kinds (TIFF, PNG)"},
        Refusal{"ExistingProject", "convert stack.tif existing", 1,
                "existing already exists; remove it or choose another name"},
        Refusal{"ConvertWithoutArguments", "convert", 2, "convert needs an input and a project"},
        Refusal{"ConvertWithoutProject", "convert stack.tif", 2, "needs an input and a project"},
        Refusal{"ConvertUnknownOption", "convert --fast stack.tif out", 2,
                "convert takes no option --fast"},
        Refusal{"ProjectNamedDot", "convert stack.tif .", 2, "does not name a project folder"},
        Refusal{"InfoWithoutProject", "info", 2, "info needs one project"},
        Refusal{"InfoOfTwo", "info a b", 2, "info needs one project"},
        Refusal{"InfoUnknownOption", "info --xml stack.tif", 2, "info takes no option --xml"},
        Refusal{"InfoOfMissing", "info nowhere", 1, "velmora: nowhere does not exist"},
        Refusal{"InfoOfNoProject", "info empty", 1, "velmora: empty is not a project"},
        Refusal{"UnknownCommand", "frobnicate", 2, "unknown command 'frobnicate'"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(HostInfo, UnfinishedProjectIsReported) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 16 16 4");
  ASSERT_EQ(Velmora(dir.Path(), "convert stack.tif cut").status, 0);
  // As a conversion that never finished leaves it: the index cut off the end
  // and the version word without its finished flag.
  const fs::path vlg = dir / "cut" / "cut.vlg";
  std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  uint32_t version;
  std::memcpy(&version, bytes.data() + 4, 4);
  version &= ~0x20000u;
  std::memcpy(bytes.data() + 4, &version, 4);
  VelmoraTest::WriteFileBytes(vlg, bytes.substr(0, bytes.size() - 40));
  const VelmoraTest::CommandResult result = Velmora(dir.Path(), "info cut");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("velmora: cut was not converted completely; convert it again"),
            std::string::npos)
      << result.output;
}

}  // namespace
