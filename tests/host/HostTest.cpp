// The velmora host: convert and info as a user runs them, on files written
// by other programs, and every refusal with its message and exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Single quotes make the shell take the path literally, spaces and dollar signs included. The path
// must not hold a single quote itself, since that would end the quoting early.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Metadata working copies go to the user's application data folder, keyed by
// project name: each test process (and the hosts it runs) gets its own.
class AppDataEnvironment : public testing::Environment {
 public:
  // Runs once before the first test. The variable set here is inherited by the commands that the
  // tests start, and WorkingCopies and the remote store tests read it back to find the same
  // folder, so the value must stay unchanged while tests run.
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
  }
  // GoogleTest owns the environment object and destroys it late, so the folder is given up here,
  // once the last test has finished, instead of lasting until the process unwinds.
  void TearDown() override { m_dir.reset(); }

 private:
  // Held by pointer because the object is constructed before main, while the folder should come
  // into being only in SetUp.
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};

// The initializer is what matters: it registers the environment before main runs, which GoogleTest
// needs in order to call SetUp ahead of the tests. GoogleTest takes ownership of the object, so
// nothing here deletes it.
const testing::Environment* const kAppData =
    testing::AddGlobalTestEnvironment(new AppDataEnvironment);

// Runs velmora in `folder`; standard output, and standard error after it.
VelmoraTest::CommandResult Velmora(const fs::path& folder, const std::string& arguments,
                                   bool withErrors = true) {
  // The arguments are pasted into the shell line unquoted, so a caller can pass several words or
  // its own redirection, and relative paths resolve inside `folder`. The error redirection comes
  // last: with `info p --json > x.json` and withErrors true, error text would end up in x.json,
  // which is why the callers that write JSON pass false.
  return VelmoraTest::RunCommand("cd " + Quote(folder) + " && " VELMORA_HOST_BINARY " " +
                                 arguments + (withErrors ? " 2>&1" : " 2>/dev/null"));
}

// Serves both to write inputs and, through `check-json`, to compare results, so a mismatch shows
// up as a non-zero exit status. ASSERT_EQ leaves just this helper: the failure is recorded, but
// the calling test goes on with its next line. The arguments are shell text, so callers quote
// their own paths.
void Fixture(const std::string& arguments) {
  const fs::path script = VelmoraTest::SourceDir() / "tests" / "host" / "host_fixtures.py";
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(script) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

// A final newline adds no empty entry, so "10%\n100%\nConverted\n" gives three lines and back() is
// the closing message. Empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Follows one project through the command line: convert, then `info` by folder as text, then
// `info` by volume file as JSON. Both spellings must lead to the same project.
TEST(HostConvert, TiffStackThenInfoAsTextAndJson) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 130 90 20");
  // Errors are dropped here because every line before the last is held against the percent pattern
  // below, and a stray diagnostic would break it.
  const VelmoraTest::CommandResult convert =
      Velmora(dir.Path(), "convert stack.tif out/stack", false);
  ASSERT_EQ(convert.status, 0) << convert.output;
  // Not a terminal: one plain line per whole percent, rising to 100.
  const std::vector<std::string> lines = Lines(convert.output);
  // Two percent lines and the closing message are the least that can show a rise. The loop below
  // stops one short of the end, since the last line is the message.
  ASSERT_GE(lines.size(), 3u);
  int last = -1;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // This has to come before the conversion to a number: stoi throws on text without leading
    // digits, and on "45%" it reads 45 and stops at the sign.
    ASSERT_TRUE(std::regex_match(lines[i], std::regex("[0-9]+%"))) << lines[i];
    const int percent = std::stoi(lines[i]);
    // Strictly greater, starting from -1: a first line of 0% passes, while a percentage printed
    // twice fails.
    EXPECT_GT(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  // The project was given as a relative path but is reported as an absolute one. The volume file
  // takes its name from the last part of that path, and the folder `out` above it did not exist
  // before.
  EXPECT_EQ(lines.back(), "Converted into " + (dir / "out" / "stack" / "stack.vlg").string());

  const VelmoraTest::CommandResult info = Velmora(dir.Path(), "info out/stack", false);
  ASSERT_EQ(info.status, 0) << info.output;
  // The numbers hang together: 136 x 96 is two blocks of 68 by two blocks of 48, so the full level
  // holds four blocks and one level above it suffices, which makes two levels. The quad tree
  // halves x and y alone, so the depth stays at 20 planes in the block and is not padded.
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
  // Checked with a parser that is not the engine's own before single values are compared, so
  // malformed JSON is told apart from a wrong value.
  const VelmoraTest::CommandResult valid =
      VelmoraTest::RunCommand("python3 -m json.tool " + Quote(dir / "info.json") + " 2>&1");
  EXPECT_EQ(valid.status, 0) << valid.output;
  // The single quotes keep a pair such as size=[130, 90, 20] together as one argument and carry
  // the inner double quotes through the shell unchanged.
  Fixture("check-json " + Quote(dir / "info.json") +
          " 'size=[130, 90, 20]' 'paddedSize=[136, 96, 20]' levels=2 treeK=4"
          " 'blockSize=[68, 48, 20]' 'type=\"16-Bit\"' channels=1 frames=1"
          " 'voxelSize=[1, 1, 1]' 'name=\"stack\"'");
}

// Runs two conversions at once; their outputs and exit statuses.
std::pair<VelmoraTest::CommandResult, VelmoraTest::CommandResult> TwoAtOnce(
    const fs::path& folder, const std::string& first, const std::string& second) {
  // The `&` puts the whole first list, its `cd` included, into a background subshell, so the
  // second group needs a `cd` of its own. Each group writes its exit status to a file, because a
  // bare `wait` returns 0 whatever the two runs did; that is also why the result of RunCommand is
  // not looked at.
  const std::string run = "cd " + Quote(folder) + " && (" VELMORA_HOST_BINARY " " + first +
                          " > a.txt 2>&1; echo $? > a.rc) & (cd " + Quote(folder) +
                          " && " VELMORA_HOST_BINARY " " + second +
                          " > b.txt 2>&1; echo $? > b.rc) & wait";
  VelmoraTest::RunCommand(run);
  auto result = [&](const char* name) {
    VelmoraTest::CommandResult r;
    r.output = VelmoraTest::ReadFileBytes(folder / (std::string(name) + ".txt"));
    // The file holds a number and a newline, and stoi stops at the newline. Both files are
    // complete by now, since the command returned only after `wait`.
    r.status = std::stoi(VelmoraTest::ReadFileBytes(folder / (std::string(name) + ".rc")));
    return r;
  };
  return {result("a"), result("b")};
}

// Two processes converting into one output: exactly one succeeds, the other
// exits 1 naming the lock, and the project left is whole.
TEST(HostConvert, TwoProcessesOnOneOutputOnlyOneSucceeds) {
  VelmoraTest::TempDir dir;
  // The two runs must overlap for the lock to be met, hence a stack far larger than in the tests
  // around it. Had one run finished before the other began, the second would be refused because
  // the project exists, with a message that does not name the lock.
  Fixture("stack " + Quote(dir / "stack.tif") + " 512 512 96");
  const auto [a, b] = TwoAtOnce(dir.Path(), "convert stack.tif out/p", "convert stack.tif out/p");
  // The two comparisons add up as 0 or 1: a sum of 0 means both failed, 2 that both wrote into the
  // same output.
  EXPECT_EQ((a.status == 0) + (b.status == 0), 1) << a.output << "\n---\n" << b.output;
  const VelmoraTest::CommandResult& loser = a.status == 0 ? b : a;
  const VelmoraTest::CommandResult& winner = a.status == 0 ? a : b;
  EXPECT_EQ(loser.status, 1) << loser.output;
  EXPECT_NE(loser.output.find("p/p.lock"), std::string::npos) << loser.output;
  EXPECT_EQ(loser.output.find("Converted into"), std::string::npos);
  EXPECT_NE(winner.output.find("Converted into"), std::string::npos) << winner.output;
  // The refused process must also leave the winner's folder alone, so the project is opened again
  // after both have ended.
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
  // Asks each project for its own p.vlm, so metadata of both runs landing in one of the two
  // folders would be noticed.
  for (const char* folder : {"one/p", "two/p"}) {
    const VelmoraTest::CommandResult info = Velmora(dir.Path(), std::string("info ") + folder);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_TRUE(fs::exists(dir / folder / "p.vlm")) << folder;
  }
}

// `script` runs the command on a pseudo-terminal, which makes standard output a terminal although
// the test itself reads a pipe. Its -e option passes on the command's exit status, without which
// the status check would say nothing about the conversion, and /dev/null takes the typescript. The
// carriage return in the expected text is what redraws the bar in place.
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
  // Reads a column one voxel wide through all twelve planes. The fixture gives each slice its own
  // number as its value, so the column shows the order in which the files were stacked. Sorted as
  // plain text, slice10 would follow slice1 and plane 1 would hold 10 instead of 2.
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
  // The last argument names the project and those before it are the inputs. They are given as 3,
  // 1, 2 on purpose of the check: any sorting would yield 1, 2, 3 and fail below.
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
  // Standard output carries only what the command prints: the NIfTI
  // library's trace lines go to the log.
  const VelmoraTest::CommandResult nifti = Velmora(dir.Path(), "convert head.nii.gz head", false);
  ASSERT_EQ(nifti.status, 0) << nifti.output;
  for (const std::string& line : Lines(nifti.output)) {
    // regex_match has to cover the whole line, so a library message fails even if a percentage
    // occurs somewhere in it.
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+%|Converted into .*"))) << line;
  }
  ASSERT_EQ(Velmora(dir.Path(), "info head --json > head.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "head.json") +
          " 'size=[30, 20, 10]' 'type=\"16-Bit\"' 'voxelSize=[0.5, 0.5, 2]' 'voxelUnit=\"mm\"'");
  const VelmoraTest::CommandResult dicom = Velmora(dir.Path(), "convert ct ct-project");
  ASSERT_EQ(dicom.status, 0) << dicom.output;
  ASSERT_EQ(Velmora(dir.Path(), "info ct-project --json > ct.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "ct.json") + " 'size=[128, 128, 1]' frames=1");
}

// Runs one of the container fixture writers of the reader tests.
void ContainerFixture(const std::string& script, const std::string& arguments) {
  // Works like Fixture, with the script chosen by the caller. Here too a failing script ends just
  // the helper and not the calling test.
  const fs::path path =
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers" / script;
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(path) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

TEST(HostConvert, MicroscopyContainers) {
  VelmoraTest::TempDir dir;
  ContainerFixture("hdf5_fixtures.py", "imaris " + Quote(dir / "cells.ims") +
                                           " '{\"size\":[40,30,12],\"channels\":2,\"frames\":2,"
                                           "\"extMax\":[20,15,24]}'");
  // The tiles start at x = 1000, and the expected width is 128, from 1000 to 1064 + 64. The image
  // must therefore be measured from its leftmost tile; counted from zero it would be 1128 wide.
  // The two tiles also carry different compression values, so both have to decode within one
  // image.
  ContainerFixture("czi_fixtures.py",
                   Quote(dir / "tiles.czi") +
                       " '{\"pixelType\":\"Gray16\",\"sizes\":{\"C\":1},\"tiles\":["
                       "{\"x\":1000,\"y\":0,\"w\":64,\"h\":48,\"compression\":6},"
                       "{\"x\":1064,\"y\":0,\"w\":64,\"h\":48,\"compression\":5}]}'");
  ContainerFixture("lif_fixtures.py",
                   Quote(dir / "stack.lif") + " '{\"resolutions\":[12,12],\"frames\":1}'");
  struct Case {
    const char* input;
    const char* expected;
  };
  for (const Case& c :
       {Case{"cells.ims", "'size=[40, 30, 12]' channels=2 frames=2 'type=\"16-Bit\"'"},
        Case{"tiles.czi", "'size=[128, 48, 1]' channels=1 frames=1"},
        Case{"stack.lif", "'size=[16, 12, 3]' channels=2 frames=1"}}) {
    // The project gets a name of its own because the input lies in the same folder: `cells.ims`
    // becomes `cells.ims-project`. The file info.json is overwritten on each pass, which works
    // because it is checked before the next one starts.
    const std::string project = std::string(c.input) + "-project";
    const VelmoraTest::CommandResult convert =
        Velmora(dir.Path(), "convert " + std::string(c.input) + " " + project);
    ASSERT_EQ(convert.status, 0) << c.input << convert.output;
    ASSERT_EQ(Velmora(dir.Path(), "info " + project + " --json > info.json", false).status, 0);
    Fixture("check-json " + Quote(dir / "info.json") + " " + c.expected);
  }
}

TEST(HostConvert, TcfWithBothImagesNeedsAChoice) {
  VelmoraTest::TempDir dir;
  ContainerFixture("hdf5_fixtures.py", "tcf " + Quote(dir / "cell.tcf") +
                                           " '{\"size\":[32,24,6],\"frames\":1,\"fl\":true,"
                                           "\"channels\":3}'");
  // A file holding both images is refused at run time with status 1, while an unknown value for
  // the option, further down, is a misuse of the command line and gives 2. Neither may leave a
  // folder behind.
  const VelmoraTest::CommandResult unchosen = Velmora(dir.Path(), "convert cell.tcf none");
  EXPECT_EQ(unchosen.status, 1) << unchosen.output;
  EXPECT_NE(unchosen.output.find("choose one with --tcf-image RI or --tcf-image FL"),
            std::string::npos)
      << unchosen.output;
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_EQ(Velmora(dir.Path(), "convert --tcf-image XX cell.tcf none").status, 2);

  // The option stands before the input here and between input and project below; both places must
  // be accepted. The two results differ in channels and sample type, which shows that the choice
  // reached the reader.
  ASSERT_EQ(Velmora(dir.Path(), "convert --tcf-image FL cell.tcf fl").status, 0);
  ASSERT_EQ(Velmora(dir.Path(), "info fl --json > fl.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "fl.json") +
          " 'size=[32, 24, 6]' channels=3 'type=\"8-Bit\"'");
  ASSERT_EQ(Velmora(dir.Path(), "convert cell.tcf --tcf-image RI ri").status, 0);
  ASSERT_EQ(Velmora(dir.Path(), "info ri --json > ri.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "ri.json") + " channels=1 'type=\"16-Bit\"'");
}

TEST(HostConvert, OmeZarrStoreLevelZero) {
  VelmoraTest::TempDir dir;
  Fixture("zarr " + Quote(dir / "image.zarr") + " 70 50 20");
  const VelmoraTest::CommandResult convert = Velmora(dir.Path(), "convert image.zarr zarr-project");
  ASSERT_EQ(convert.status, 0) << convert.output;
  ASSERT_EQ(Velmora(dir.Path(), "info zarr-project --json > zarr.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "zarr.json") +
          " 'size=[70, 50, 20]' channels=2 'type=\"16-Bit\"' 'voxelSize=[0.5, 0.5, 2]'"
          " 'voxelUnit=\"\\u00b5m\"'");
  // The voxels are the store's level 0: channel 1 is half of channel 0.
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "zarr-project").string());
  const Raster column = ReadProjectRegion(project, 0, project.GetPyramidHeight(),
                                          glm::ivec3(7, 3, 0), glm::ivec3(1, 1, 20), true);
  ASSERT_TRUE(column.Valid());
  for (int z = 0; z < 20; ++z) {
    uint16_t values[2];
    // A voxel is two 16-bit samples side by side, four bytes in all, copied out because the raster
    // hands back a plain pointer to the row. At z = 0 the formula gives 21 + 15 + 0 = 36, so the
    // channels hold 36 and 18; at z = 1 they hold 43 and 21, the half being rounded down.
    std::memcpy(values, column.GetScanLinePtr(0, z), 4);
    const uint16_t expected = (7 * 3 + 3 * 5 + z * 7) % 65536;
    EXPECT_EQ(values[0], expected);
    EXPECT_EQ(values[1], expected / 2);
  }
  // A store whose metadata is refused: the reader's message and exit status 1.
  fs::create_directories(dir / "bad.zarr");
  VelmoraTest::WriteFileBytes(dir / "bad.zarr" / ".zattrs", "{}");
  const VelmoraTest::CommandResult bad = Velmora(dir.Path(), "convert bad.zarr bad-project");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("Multiscales field is required for all OME-Zarr images"),
            std::string::npos)
      << bad.output;
  EXPECT_NE(bad.output.find("cannot read the OME-Zarr store bad.zarr"), std::string::npos)
      << bad.output;
  EXPECT_FALSE(fs::exists(dir / "bad-project"));
  // A ".zarr" folder without metadata is still typed as a store (by its name),
  // so the message is the store's, not that of an image folder.
  fs::create_directories(dir / "empty.zarr");
  // The trailing slash is part of the case: the folder must still be recognised by its ending.
  const VelmoraTest::CommandResult empty = Velmora(dir.Path(), "convert empty.zarr/ empty-project");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.output.find("Unable to open zarr store at path"), std::string::npos)
      << empty.output;
  EXPECT_NE(empty.output.find("cannot read the OME-Zarr store empty.zarr"), std::string::npos)
      << empty.output;
  EXPECT_FALSE(fs::exists(dir / "empty-project"));
}

// One refused command line and what it must say. Everything after `message` may be left out, and a
// null there switches the matching step of the test off.
struct Refusal {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  const char* arguments;
  // 1 where the command was understood but could not be carried out, 2 where the command line
  // itself was wrong.
  int status;
  // Looked for as a part of the output, so an entry may stop before wording that varies, such as a
  // system error.
  const char* message;
  // The case's own input: host_fixtures.py arguments, "{}" standing for the
  // test's folder; then a file of it cut to 60 % or damaged (its bytes 128
  // to 131, where a DICOM file says "DICM").
  const char* fixture = nullptr;
  // Relative to the test's folder, and a file that exists once the fixture has run. In a series it
  // names one member, so the others stay whole.
  const char* truncate = nullptr;
  const char* damage = nullptr;
  // A text the output must not hold (a misleading second message).
  const char* absent = nullptr;
};

// Turns "nifti-dim0 {}/v.nii" into "nifti-dim0 '/some/folder'/v.nii", which the shell joins back
// into one word. The search starts over from the beginning after each replacement, so the folder's
// own path must not contain "{}" or the loop would not end.
std::string WithFolder(std::string text, const fs::path& folder) {
  for (size_t at; (at = text.find("{}")) != std::string::npos;) {
    text.replace(at, 2, Quote(folder));
  }
  return text;
}

class HostRefusals : public testing::TestWithParam<Refusal> {};

// Lays out the same set of files for every case, then adds the case's own input, and only then
// cuts or damages it, since both steps work on files the fixture has just written. One run of
// velmora is then held against the expected status and text, and the folder is examined for
// anything left or changed.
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
  VelmoraTest::WriteFileBytes(dir / "junk.nii", std::string(400, 'j'));
  if (c.fixture) Fixture(WithFolder(c.fixture, dir.Path()));
  if (c.truncate) {
    const std::string bytes = VelmoraTest::ReadFileBytes(dir / c.truncate);
    // Multiplies before dividing so that little is lost to rounding: a file of 1001 bytes keeps
    // its first 600.
    VelmoraTest::WriteFileBytes(dir / c.truncate, bytes.substr(0, bytes.size() * 6 / 10));
  }
  if (c.damage) {
    std::string bytes = VelmoraTest::ReadFileBytes(dir / c.damage);
    // Makes sure that bytes 128 to 131 exist. On a shorter file, replace would throw or lengthen
    // it instead of overwriting the four letters.
    ASSERT_GT(bytes.size(), 132u);
    bytes.replace(128, 4, "XXXX");
    VelmoraTest::WriteFileBytes(dir / c.damage, bytes);
  }

  const VelmoraTest::CommandResult result = Velmora(dir.Path(), c.arguments);
  EXPECT_EQ(result.status, c.status) << result.output;
  EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  if (c.absent) {
    EXPECT_EQ(result.output.find(c.absent), std::string::npos) << result.output;
  }
  EXPECT_EQ(result.output.find("VLASSERT"), std::string::npos) << result.output;
  // A refusal must not be followed by the message of success, whatever the exit status says.
  EXPECT_EQ(result.output.find("Converted into"), std::string::npos) << result.output;
  // Nothing was made (or what a failed conversion made is gone: nothing
  // passes for a project), and what was there is untouched.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(Velmora(dir.Path(), "info out").status, 1);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "existing" / "keep.txt"), "mine");
  // Counts the folder's entries. The content of keep.txt alone would not show a lock file or
  // volume file added beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "existing"), fs::directory_iterator()), 1);
}

// The optional members are filled by position, in the order fixture, truncate, damage, absent, so
// a case that needs a later one writes nullptr for those before it. DicomSeriesWithADamagedFile,
// for example, passes nullptr for truncate to reach damage. The function at the end names each
// test after its case, which lets a single one be picked by name.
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
        Refusal{"UnknownCommand", "frobnicate", 2, "unknown command 'frobnicate'"},
        // An existing output stays as it is even when the input is bad too.
        Refusal{"ExistingProjectOfABadInput", "convert bad.tif existing", 1,
                "existing already exists", "tiff-bad-strip {}/bad.tif"},
        // The output's folder cannot be made: one message, not storage's.
        Refusal{"OutputBelowAFile", "convert stack.tif notes.txt/out", 1,
                "velmora: cannot create the project notes.txt/out: ", nullptr, nullptr, nullptr,
                "Couldn't overwrite project"},
        Refusal{"OutputBelowAFileNamesIt", "convert stack.tif notes.txt/deeper/out", 1,
                "notes.txt is not a folder"},
        // Inputs that cannot be delivered whole: never a project that passes
        // for complete.
        // (Float NIfTI files convert: HostScannerValuesTest.cpp.)
        Refusal{"NiftiComplex", "convert v.nii out", 1,
                "velmora: cannot read v.nii: its data type is not supported (COMPLEX64)",
                "nifti-type {}/v.nii complex64"},
        Refusal{"NiftiInt64", "convert v.nii out", 1,
                "velmora: cannot read v.nii: its data type is not supported (INT64)",
                "nifti-type {}/v.nii int64"},
        Refusal{"NiftiWithoutDimensions", "convert v.nii out", 1,
                "velmora: cannot read v.nii: its header gives no dimensions (dim[0] = 0)",
                "nifti-dim0 {}/v.nii"},
        Refusal{"NiftiUnreadable", "convert junk.nii out", 1,
                "velmora: cannot read junk.nii: it cannot be read as a NIfTI image", nullptr,
                nullptr, nullptr, "Data type is not yet supported"},
        Refusal{"TiffCutShort", "convert long.tif out", 1,
                "velmora: cannot read long.tif: The pages of TIFF file long.tif cannot be counted "
                "(long.tif: Error fetching directory count)",
                "stack {}/long.tif 64 64 20", "long.tif"},
        Refusal{"TiffStripThatDoesNotDecode", "convert bad.tif out", 1,
                "velmora: converting into out failed: plane 1 of frame 0 could not be read: TIFF "
                "file bad.tif: page 1 could not be decoded completely",
                "tiff-bad-strip {}/bad.tif"},
        Refusal{"PngFilesOfMixedSize", "convert m out", 1,
                "plane 1 of frame 0 could not be read: PNG file m/slice2.png differs from the "
                "first file of the "
                "stack (20 x 16, 8-bit",
                "mixed {}/m png size"},
        Refusal{"PngFilesOfMixedSampleType", "convert m out", 1,
                "plane 1 of frame 0 could not be read: PNG file m/slice2.png differs from the "
                "first file of the "
                "stack (16 x 16, 16-bit",
                "mixed {}/m png type"},
        Refusal{"TiffFilesOfMixedSize", "convert m out", 1,
                "plane 1 of frame 0 could not be read: TIFF file m/slice2.tif differs from the "
                "first file of the "
                "stack (20 x 16, 8-bit",
                "mixed {}/m tif size"},
        Refusal{"TiffFilesOfMixedSampleType", "convert m out", 1,
                "plane 1 of frame 0 could not be read: TIFF file m/slice2.tif differs from the "
                "first file of the "
                "stack (16 x 16, 16-bit",
                "mixed {}/m tif type"},
        Refusal{"DicomSeriesWithATruncatedFile", "convert ct out", 1,
                "velmora: cannot read ct: ct/2.dcm: its pixel data run past the end of the file",
                "dicom-series {}/ct 0:0 2.5:0 5:0", "ct/2.dcm"},
        Refusal{"DicomSeriesWithADamagedFile", "convert ct out", 1,
                "velmora: cannot read ct: ct/2.dcm: it is not a DICOM file; without it the "
                "volume would be incomplete",
                "dicom-series {}/ct 0:0 2.5:0 5:0", nullptr, "ct/2.dcm"},
        Refusal{"DicomChromaSubsampled", "convert ybr out", 1,
                "velmora: cannot read ybr: DICOM file ybr/SC_ybr_full_422_uncompressed.dcm: "
                "chroma-subsampled pixel data is not supported",
                "dicom-sample {}/ybr SC_ybr_full_422_uncompressed.dcm", nullptr, nullptr,
                "run past the end"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Three slices of one CT whose stored values are shifted by 0, -300 and
// -900: one stored value must land on one engine value on every slice, and
// the stored bias must map each back to pydicom's modality value.
TEST(HostConvert, SignedDicomSeriesIsRaisedByOneSeriesMinimum) {
  VelmoraTest::TempDir dir;
  // Each pair is a slice position and the shift of its stored values. The positions 0, 2.5 and 5
  // are evenly spaced, so no warning about spacing may appear and the z voxel size must come out
  // as 2.5.
  Fixture("dicom-series " + Quote(dir / "ct") + " 0:0 2.5:-300 5:-900");
  const VelmoraTest::CommandResult convert = Velmora(dir.Path(), "convert ct out");
  ASSERT_EQ(convert.status, 0) << convert.output;
  EXPECT_EQ(convert.output.find("unevenly spaced"), std::string::npos) << convert.output;

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "out").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(128, 128, 3));
  EXPECT_NEAR(project.GetVoxelSize().z, 2.5f, 1e-4f);
  // The default of all zeros cannot equal the expected vector, so a missing entry fails. As used
  // further down, w is added to the engine value, y scales the sum and x is added last. A stored
  // 128 becomes the engine value 900, and (900 - 772) * 1 - 1024 = -896 is its modality value; the
  // smallest stored value, -772, becomes 0.
  const glm::vec4 biasAndScale =
      project.GetDBAccessor().Get<glm::vec4>("dcmBiasAndScale", glm::vec4(0.0f));
  // CT_small's smallest stored value is 128; shifted by -900 it is -772.
  EXPECT_EQ(biasAndScale, glm::vec4(-1024.0f, 1.0f, 16.0f, -772.0f));
  // The same offset, recorded as the signed sources' offset.
  EXPECT_EQ(project.GetSignedSampleOffset(), 772);

  std::ifstream expected(dir / "ct" / "expected.txt");
  std::map<int, int> offsets;  // engine minus stored value, per slice
  int checked = 0;
  // Each record holds four integers and one floating-point value. The integers are read in the
  // loop's condition, which ends the loop at the end of the file; the fifth value is read in the
  // body.
  for (int z, x, y, stored; expected >> z >> x >> y >> stored;) {
    double modality;
    expected >> modality;
    const Raster voxel = ReadProjectRegion(project, 0, project.GetPyramidHeight(),
                                           glm::ivec3(x, y, z), glm::ivec3(1), true);
    ASSERT_TRUE(voxel.Valid());
    uint16_t value;
    std::memcpy(&value, voxel.GetScanLinePtr(0, 0), 2);
    const int offset = static_cast<int>(value) - stored;
    // The first voxel seen on a slice sets that slice's offset, and later ones must agree with it.
    // Comparing with 772 as well ties the slices to one another: an offset chosen per slice would
    // pass the first check and fail the second.
    if (offsets.count(z) == 0) offsets[z] = offset;
    EXPECT_EQ(offset, offsets[z]) << "slice " << z << " at " << x << ", " << y;
    EXPECT_EQ(offset, 772) << "slice " << z;
    EXPECT_DOUBLE_EQ((value + biasAndScale.w) * biasAndScale.y + biasAndScale.x, modality)
        << "slice " << z << " at " << x << ", " << y;
    ++checked;
  }
  // Without these counts a missing or empty expected.txt would let the loop run zero times and the
  // test pass. Three entries in the map show that each slice was sampled.
  EXPECT_EQ(checked, 12);
  EXPECT_EQ(offsets.size(), 3u);
}

// Inputs that convert whole but whose values or spacing a user would misread:
// one warning each, with its text. (Signed 8- and 16-bit samples are raised
// into order; 32-bit ones keep their bits.)
TEST(HostConvert, LossyInputsAreNamedInOneWarning) {
  struct Case {
    const char* fixture;
    const char* input;
    const char* warning;
  };
  // In the first case the slices lie at 0, 2.5 and 10, which gives steps of 2.5 and 7.5 and a mean
  // of 10 / 2 = 5, the numbers the warning must quote.
  const Case cases[] = {
      {"dicom-series {}/uneven 0:0 2.5:0 10:0", "uneven",
       "W: DICOM series in uneven: the slice positions are unevenly spaced (steps from 2.5 to "
       "7.5); the z voxel size is their mean, 5"},
      {"dicom-sample {}/j2k J2K_pixelrep_mismatch.dcm", "j2k",
       "W: DICOM file j2k/J2K_pixelrep_mismatch.dcm: its JPEG 2000 codestream holds unsigned "
       "samples but its Pixel Representation says signed; the codestream's signedness is used"},
      {"tiff-signed {}/signed.tif", "signed.tif",
       "W: TIFF file signed.tif: signed samples stored as unsigned bit patterns; negative values "
       "appear as large ones"},
      {"nifti-signed {}/signed.nii", "signed.nii",
       "W: NIfTI file signed.nii: signed samples stored as unsigned bit patterns; negative values "
       "appear as large ones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    VelmoraTest::TempDir dir;
    Fixture(WithFolder(c.fixture, dir.Path()));
    // The order of the redirections matters: standard error is first joined to the captured
    // output, then standard output alone is sent away. What remains is the error stream, so the
    // warning is shown to arrive there. The other way round, both would be lost.
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("cd " + Quote(dir.Path()) + " && " VELMORA_HOST_BINARY " convert " +
                                std::string(c.input) + " out 2>&1 >/dev/null");
    EXPECT_EQ(result.status, 0) << result.output;
    const size_t at = result.output.find(c.warning);
    EXPECT_NE(at, std::string::npos) << result.output;
    // Looks for a second copy beginning one character after the first. If the text was not found
    // at all, `at + 1` wraps to 0 and this search fails as well, so a missing warning is reported
    // once, by the line above.
    EXPECT_EQ(result.output.find(c.warning, at + 1), std::string::npos) << "said twice";
  }
}

// The metadata working folders of the project `name` in the user's
// application data.
std::vector<fs::path> WorkingCopies(const std::string& name) {
  std::vector<fs::path> found;
  const fs::path appData = fs::path(std::getenv("XDG_DATA_HOME")) / "Velmora";
  // The error code keeps the iterator from throwing. If the folder does not exist, the loop is
  // skipped and the list is empty, which callers read as no copies.
  std::error_code code;
  for (fs::directory_iterator it(appData, code), end; !code && it != end; it.increment(code)) {
    // A test for the beginning of the name: rfind with position 0 can match at the very start and
    // nowhere else. Whatever follows `_meta` is accepted.
    if (it->path().filename().string().rfind("." + name + "_meta", 0) == 0)
      found.push_back(it->path());
  }
  return found;
}

// A conversion killed before it wrote anything leaves its folder (the lock
// file, perhaps a volume file shorter than its header) and its metadata
// working copy: converting there again removes both, as a conversion that
// fails while running removes its own. A folder holding anything else stays.
TEST(HostConvert, WhatAConversionKilledBeforeItsFirstWriteLeftIsRemoved) {
  VelmoraTest::TempDir dir;
  Fixture("stack " + Quote(dir / "stack.tif") + " 16 16 4");
  for (const bool withVolumeFile : {false, true}) {
    SCOPED_TRACE(withVolumeFile);
    const std::string name = withVolumeFile ? "cut-short" : "no-volume";
    const pid_t child = fork();
    // From here two processes run the same code. The child must leave through _exit on every path:
    // returning would run the rest of the test a second time, and an ordinary exit would run the
    // parent's inherited clean-up, while _exit also skips closing the project, which is the state
    // wanted here.
    ASSERT_GE(child, 0);
    if (child == 0) {
      ProjectIO::Project project =
          ProjectIO::CreateProject(dir.Path().string(), name, false, false);
      // An assertion failing in the child would not reach the parent's results, so trouble is
      // passed on as exit status 2 and asserted after waitpid.
      if (!project.GetImplementation()) _exit(2);
      // Killed while writing the header, or before.
      if (withVolumeFile)
        VelmoraTest::WriteFileBytes(dir / name / (name + ".vlg"), "VLGH\x02\0\0\0");
      _exit(0);  // no close: as if the program had been killed
    }
    int status = 0;
    // Waiting comes first: until the child has ended, its files may not be there yet, and a
    // conversion would meet a process that is still alive.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(fs::exists(dir / name / (name + ".lock")));
    // Establishes that a copy really was left. Without it, finding none at the end would prove
    // nothing.
    ASSERT_EQ(WorkingCopies(name).size(), 1u);

    const VelmoraTest::CommandResult again = Velmora(dir.Path(), "convert stack.tif " + name);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("what a conversion that stopped before writing anything left"),
              std::string::npos)
        << again.output;
    ProjectIO::Project project = ProjectIO::OpenProject((dir / name).string());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // Closed before the folder is searched, so that the project opened by this process cannot
    // account for a copy found there.
    project.Close();
    EXPECT_TRUE(WorkingCopies(name).empty()) << "the dead conversion's copy stayed";
  }

  // Anything but a conversion's own files: the folder is the user's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProjectIO::Project project =
        ProjectIO::CreateProject(dir.Path().string(), "kept", false, false);
    _exit(project.GetImplementation() ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // One file the program did not make is enough to turn the leftover into a folder that must be
  // kept. The refusal has to leave the lock file in place too, as the last check shows, so nothing
  // may be removed before the whole folder has been judged.
  VelmoraTest::WriteFileBytes(dir / "kept" / "notes.txt", "mine");
  const VelmoraTest::CommandResult refused = Velmora(dir.Path(), "convert stack.tif kept");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("already exists"), std::string::npos) << refused.output;
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "kept" / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(dir / "kept" / "kept.lock"));

  // A conversion that fails while running leaves neither its folder nor
  // its metadata working copy.
  Fixture("stack " + Quote(dir / "whole.tif") + " 16 16 4");
  const std::string whole = VelmoraTest::ReadFileBytes(dir / "whole.tif");
  // Keeps the first three quarters of the file, so that the output is started for an input that
  // cannot be read to its end.
  VelmoraTest::WriteFileBytes(dir / "cut.tif", whole.substr(0, whole.size() * 3 / 4));
  const VelmoraTest::CommandResult failed = Velmora(dir.Path(), "convert cut.tif failed");
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_FALSE(fs::exists(dir / "failed"));
  EXPECT_TRUE(WorkingCopies("failed").empty());
}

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
  // Clears the one bit and leaves the rest of the word alone, so the file still states its
  // version: 0x20003, for instance, would become 0x3. The word occupies bytes 4 to 7 and is copied
  // in and out because the buffer is plain characters.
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

namespace {

// Runs one of the remote store tests' Python servers.
std::unique_ptr<VelmoraTest::ServerProcess> StartStoreServer(
    const std::vector<std::string>& arguments) {
  // The first element is a script name and is replaced by its full path, so the list must not be
  // empty; the others are passed on as given. The caller holds the returned process for as long as
  // it needs the server.
  std::vector<std::string> all = arguments;
  all[0] = (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/ZarrHelpers" / all[0]).string();
  return std::make_unique<VelmoraTest::ServerProcess>("/usr/bin/python3", all);
}

// Goes through three stages that build on each other: a store fetched over HTTP, the same store
// from the cache after the server has stopped, and a copy of it in a bucket. Every conversion that
// is to succeed uses a new project name, because an existing output is refused.
TEST(HostConvert, RemoteOmeZarrStoresThroughTheCache) {
  VelmoraTest::TempDir dir;
  Fixture("zarr " + Quote(dir / "served" / "image.zarr") + " 70 50 20");
  auto http = StartStoreServer(
      {"zarr_http_server.py", (dir / "served").string(), (dir / "http.log").string()});
  ASSERT_GT(http->Port(), 0);
  const std::string url = http->BaseUrl() + "/image.zarr";
  const VelmoraTest::CommandResult first = Velmora(dir.Path(), "convert " + url + " http-project");
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(Velmora(dir.Path(), "info http-project --json > http.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "http.json") +
          " 'size=[70, 50, 20]' channels=2 'type=\"16-Bit\"'");
  // The objects stay in the user's cache: with the server gone the store still converts.
  http->Stop();
  const VelmoraTest::CommandResult second =
      Velmora(dir.Path(), "convert " + url + " cached-project");
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_EQ(Velmora(dir.Path(), "info cached-project --json > cached.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "cached.json") + " 'size=[70, 50, 20]' channels=2");

  // The same store in an S3 bucket behind a signature-checking endpoint.
  fs::create_directories(dir / "objects" / "zarr-bucket");
  // The bucket is a folder below the server's root, so the object keys start at image.zarr.
  fs::copy(dir / "served" / "image.zarr", dir / "objects" / "zarr-bucket" / "image.zarr",
           fs::copy_options::recursive);
  auto s3 = StartStoreServer({"s3_fake_server.py", (dir / "objects").string(),
                              (dir / "s3.log").string(), "AKIDHOSTTEST", "host-test-secret"});
  ASSERT_GT(s3->Port(), 0);
  const fs::path config = fs::path(getenv("XDG_DATA_HOME")) / "Velmora" / "config.xml";
  // Nothing in this test writes the file; it has to exist already from the runs of velmora above,
  // and the script below edits it in place.
  ASSERT_TRUE(fs::exists(config));
  // Old entries of the two names are removed before the new ones are added, so each occurs once.
  // The line break before `for` is needed because Python allows no compound statement after a
  // semicolon. The folder is shared by the whole test process, so the changed settings also hold
  // for the tests that follow.
  const VelmoraTest::CommandResult edit = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; t = E.parse(sys.argv[1]); r = "
      "t.getroot()\n"
      "for n, v in (('s3GlobalEndpoint', sys.argv[2]), ('s3Scheme', 'http')):\n"
      "    [r.remove(e) for e in r.findall('string') if e.get('name') == n]\n"
      "    E.SubElement(r, 'string', name=n, value=v)\n"
      "t.write(sys.argv[1])\" " +
      Quote(config) + " localhost:" + std::to_string(s3->Port()) + " 2>&1");
  ASSERT_EQ(edit.status, 0) << edit.output;
  const std::string keys = "AWS_ACCESS_KEY_ID=AKIDHOSTTEST AWS_SECRET_ACCESS_KEY=host-test-secret ";
  // Without credentials the requests go unsigned and the endpoint refuses them.
  const VelmoraTest::CommandResult unsignedConvert = VelmoraTest::RunCommand(
      "cd " + Quote(dir.Path()) +
      " && env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY "
      "AWS_SHARED_CREDENTIALS_FILE=/nonexistent " +
      VELMORA_HOST_BINARY " convert s3://zarr-bucket/image.zarr s3-project 2>&1");
  EXPECT_EQ(unsignedConvert.status, 1) << unsignedConvert.output;
  EXPECT_FALSE(fs::exists(dir / "s3-project"));
  // The server's log shows that a request arrived and was turned down there. Status 1 alone could
  // also mean that the endpoint was not reached.
  EXPECT_NE(VelmoraTest::ReadFileBytes(dir / "s3.log").find(" BAD\n"), std::string::npos);
  // The assignments stand directly before the program and therefore hold for that one command. The
  // project name can be used again because the refused attempt left no folder.
  const VelmoraTest::CommandResult s3Convert = VelmoraTest::RunCommand(
      "cd " + Quote(dir.Path()) + " && " + keys +
      VELMORA_HOST_BINARY " convert s3://zarr-bucket/image.zarr s3-project 2>&1");
  ASSERT_EQ(s3Convert.status, 0) << s3Convert.output;
  ASSERT_EQ(Velmora(dir.Path(), "info s3-project --json > s3.json", false).status, 0);
  Fixture("check-json " + Quote(dir / "s3.json") + " 'size=[70, 50, 20]' channels=2");

  // A bucket name S3 does not allow never becomes part of a host name.
  const VelmoraTest::CommandResult bad =
      Velmora(dir.Path(), "convert s3://Bad_Bucket@evil/x.zarr bad-project");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("not a valid S3 bucket name"), std::string::npos) << bad.output;
  EXPECT_FALSE(fs::exists(dir / "bad-project"));
}

// A remote store that does not open leaves no cache folder behind in the
// user's application data (an empty one would stay for ever); the folder of
// a store that opened before is kept with its copies.
TEST(HostConvert, ARemoteStoreThatFailsToOpenLeavesNoCacheFolder) {
  VelmoraTest::TempDir dir;
  Fixture("zarr " + Quote(dir / "served" / "image.zarr") + " 20 10 4");
  auto http = StartStoreServer(
      {"zarr_http_server.py", (dir / "served").string(), (dir / "http.log").string()});
  ASSERT_GT(http->Port(), 0);
  const fs::path caches = fs::path(std::getenv("XDG_DATA_HOME")) / "Velmora" / "ZarrCache";
  // A cache folder that does not exist counts as 0, since the error code ends the loop before its
  // first pass.
  auto count = [&] {
    std::error_code code;
    size_t n = 0;
    for (fs::directory_iterator it(caches, code), end; !code && it != end; it.increment(code)) ++n;
    return n;
  };
  // Compared with a starting count, not with zero, because the application data folder is shared
  // and earlier tests may have left caches in it.
  const size_t before = count();
  // Two ways to fail: a server that answers but has no such store, and an address where the test
  // has started no server. `info` is tried as well, since it opens the location by a route of its
  // own.
  for (const std::string& location :
       {http->BaseUrl() + "/missing.zarr", std::string("http://127.0.0.1:9/x.zarr")}) {
    SCOPED_TRACE(location);
    const VelmoraTest::CommandResult failed = Velmora(dir.Path(), "convert " + location + " never");
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_FALSE(fs::exists(dir / "never"));
    EXPECT_EQ(count(), before) << "a cache folder was left";
    const VelmoraTest::CommandResult info = Velmora(dir.Path(), "info " + location);
    EXPECT_EQ(info.status, 1) << info.output;
    EXPECT_EQ(count(), before) << "a cache folder was left by info";
  }
  const std::string url = http->BaseUrl() + "/image.zarr";
  ASSERT_EQ(Velmora(dir.Path(), "convert " + url + " good").status, 0);
  EXPECT_EQ(count(), before + 1);
  // The store goes away: its folder, holding the copies, stays.
  http->Stop();
  fs::remove_all(dir / "served");
  // What matters here is the number of folders: opening a store whose server has gone must neither
  // drop the existing cache nor add another.
  const VelmoraTest::CommandResult cached = Velmora(dir.Path(), "convert " + url + " again");
  EXPECT_EQ(count(), before + 1) << cached.output;
}

// A chunk that exists but cannot be had is lost data: the conversion fails
// naming it and leaves no project. A chunk the server does not have (404) is
// the fill value, as the format defines, and the conversion succeeds.
TEST(HostConvert, ZarrChunksThatCannotBeHadFailTheConversion) {
  VelmoraTest::TempDir dir;
  Fixture("zarr " + Quote(dir / "served" / "image.zarr") + " 70 50 20");
  // Chunk 0.1.0.0 of level 0: channel 0, planes 8 to 15, x and y below 32.
  const std::string chunk = "0/0.1.0.0";

  // The damage is done to a copy, so the store served below stays whole and its failures come from
  // the injected faults alone.
  fs::copy(dir / "served" / "image.zarr", dir / "damaged.zarr", fs::copy_options::recursive);
  const std::string bytes = VelmoraTest::ReadFileBytes(dir / "damaged.zarr" / chunk);
  VelmoraTest::WriteFileBytes(dir / "damaged.zarr" / chunk, bytes.substr(0, bytes.size() / 2));
  const VelmoraTest::CommandResult damaged =
      Velmora(dir.Path(), "convert damaged.zarr damaged-project");
  EXPECT_EQ(damaged.status, 1) << damaged.output;
  EXPECT_NE(damaged.output.find("Zarr chunk " + chunk + " could not be decoded"), std::string::npos)
      << damaged.output;
  EXPECT_FALSE(fs::exists(dir / "damaged-project"));

  const fs::path faults = dir / "faults.json";
  // Starts without faults and is rewritten while the server runs, so one server covers all the
  // cases below.
  VelmoraTest::WriteFileBytes(faults, "{}");
  auto http = StartStoreServer({"zarr_http_server.py", (dir / "served").string(),
                                (dir / "http.log").string(), "--faults", faults.string()});
  ASSERT_GT(http->Port(), 0);
  const std::string url = http->BaseUrl() + "/image.zarr";
  // All passes use one URL and therefore one cache. The second must report 403, so the failed
  // chunk of the first may not have been stored or remembered as absent.
  for (const char* fault : {"500", "403"}) {
    VelmoraTest::WriteFileBytes(faults, "{\"/image.zarr/" + chunk + "\": \"" + fault + "\"}");
    const std::string project = std::string("http-") + fault;
    const VelmoraTest::CommandResult failed = Velmora(dir.Path(), "convert " + url + " " + project);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("Zarr chunk " + chunk + " could not be read (HTTP status " +
                                 fault + ")"),
              std::string::npos)
        << failed.output;
    EXPECT_NE(failed.output.find("converting into " + project + " failed"), std::string::npos)
        << failed.output;
    EXPECT_FALSE(fs::exists(dir / project)) << fault;
  }

  VelmoraTest::WriteFileBytes(faults, "{\"/image.zarr/" + chunk + "\": \"404\"}");
  const VelmoraTest::CommandResult absent = Velmora(dir.Path(), "convert " + url + " http-404");
  ASSERT_EQ(absent.status, 0) << absent.output;
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "http-404").string());
  const Raster column = ReadProjectRegion(project, 0, project.GetPyramidHeight(),
                                          glm::ivec3(7, 3, 0), glm::ivec3(1, 1, 20), true);
  ASSERT_TRUE(column.Valid());
  for (int z = 0; z < 20; ++z) {
    uint16_t values[2];
    std::memcpy(values, column.GetScanLinePtr(0, z), 4);
    const uint16_t expected = (7 * 3 + 3 * 5 + z * 7) % 65536;
    // The absent chunk reads as the fill value 0; channel 1 is whole.
    EXPECT_EQ(values[0], z >= 8 && z < 16 ? 0 : expected) << z;
    EXPECT_EQ(values[1], expected / 2) << z;
  }
}

}  // namespace

// The libraries of the STEP geometry kernel, ITK (with GDCM), FFmpeg, DCMTK,
// PocketSphinx (with LAPACK), HDF5 and libcurl (with its TLS and Kerberos
// libraries), with theirs over a hundred and fifty, are loaded on the first
// call that needs them, not by every process before main: the host's
// start-up loads none of them.
TEST(HostStartUp, LoadsNoReaderLibraryBeforeItsFirstUse) {
  // LD_DEBUG makes the dynamic loader report on standard error, so that stream goes into the pipe
  // and the version text is dropped. The pipeline's status is grep's, which is 0 only if at least
  // one line matched; an empty listing therefore stops the test here.
  const VelmoraTest::CommandResult loaded = VelmoraTest::RunCommand(
      "LD_DEBUG=libs " VELMORA_HOST_BINARY " --version 2>&1 >/dev/null | grep 'calling init:'");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  // The listing names what was loaded (the engine itself among them).
  EXPECT_NE(loaded.output.find("libVelmora.so"), std::string::npos) << loaded.output;
  // The names carry no version, so a library is found whatever number follows its name. A library
  // pulled in by another one counts as well, since the loader lists each one it initialises.
  for (const char* library : {"libTKSTEP", "libTKernel", "libITKCommon", "libgdcm", "libavcodec",
                              "libavformat", "libavfilter", "libswscale", "libswresample",
                              "libpocketsphinx", "libsphinxbase", "liblapack", "libdcmdata",
                              "libdcmnet", "libdcmjpeg", "libofstd", "libhdf5", "libcurl",
                              "libssl", "libcrypto", "libgnutls", "libkrb5", "libldap"}) {
    EXPECT_EQ(loaded.output.find(library), std::string::npos)
        << library << " is loaded at start-up:\n"
        << loaded.output;
  }
}
