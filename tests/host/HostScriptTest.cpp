// velmora script as a user runs it: a Python file in the engine's own
// interpreter, reaching the running engine and an open project through the
// korvane module; errors, Ctrl-C and the module in Debian's own python3.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;

namespace {

// The tests count on this sample's shape: 128 x 96 x 24 voxels of int16 in two time frames, with
// voxel sizes 2, 2 and 2.199999. Another file would change the block shape, the region read past
// the edge and the message "p has 2 frames (0 to 1)".
const char* const kNibabelSample =
    "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";

// Single quotes stop the shell from expanding anything in the path, so spaces and dollar signs
// pass through as they are. A path that holds a single quote itself would end the quoting early,
// so such a path must not be given.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// GoogleTest builds a new fixture object for each test, so tests share no project, script or
// setting. Within one test the runs do share them: a project converted by one Run is opened by the
// next, and settings saved by one process are read back by another.
class HostScript : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running at all. The display is a precondition
  // of the whole fixture because the engine draws with OpenGL in a hidden window; the one test of
  // a missing display takes the variable away from a single command instead.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  // Runs a shell line in the test's folder with its own settings folders;
  // standard output and standard error of the line are kept apart.
  struct Output {
    // The tests tell four values apart: 0 for success, 1 for a command or script that failed, 2
    // for a command line that makes no sense, and a script's own number when it calls sys.exit.
    int status;
    std::string out;
    std::string err;
  };
  // The shell enters the test's folder first, so relative names in the line, and out.txt and
  // err.txt too, land there. Both files are overwritten by the next Run, which is why their bytes
  // are returned as strings. A line must not end in an ampersand, since a semicolon is put behind
  // it; background jobs are therefore wrapped in parentheses.
  Output Run(const std::string& line) {
    // XDG_STATE_HOME is not among the variables set here. Tests that put presentations, narrations
    // or supplemental files in place export it at the start of their own line, as a folder under
    // $PWD, which is the test's folder by then.
    const std::string env = "cd " + Quote(m_dir.Path()) + " && export HOME=" + Quote(m_dir.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_dir / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_dir / "config") + "; ";
    // The braces make one group of the line, so the redirections cover all its commands. Without
    // them, in a line such as "a && b", just the output of b would reach the two files.
    const auto result = VelmoraTest::RunCommand(env + "{ " + line + "; } > out.txt 2> err.txt");
    return {result.status, VelmoraTest::ReadFileBytes(m_dir / "out.txt"),
            VelmoraTest::ReadFileBytes(m_dir / "err.txt")};
  }
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before a following Run starts a process that reads it. An existing file of
  // that name is replaced, which the Ctrl-C test uses to write loop.py twice.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / name) << text;
  }
  // Projects, scripts, pictures and the settings folders "data" and "config" all live below this
  // folder, so a path joined to it in C++ and a relative name in a shell line mean the same file.
  VelmoraTest::TempDir m_dir;
};

// Conversion and reading happen in two processes, so the values compared are those that went
// through the project on disk. The reference is read by nibabel from the original file,
// independently of the engine's own reader.
TEST_F(HostScript, ScriptReadsTheOpenProjectThroughTheRunningDriver) {
  const auto converted =
      Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(kNibabelSample) + " ex");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Blocks come as stored, regions as the file's values: a sample of -1 is 32767 in the block and
  // -1.0 in the float32 region. The region starts at (120, 90, 20) and spans 16 x 12 x 8 in a
  // volume of 128 x 96 x 24, so 8 x 6 x 4 voxels lie inside and the rest must be zero. Engine
  // sizes run x, y, z while numpy shapes run z, y, x, hence the transposes.
  Write("check.py", R"(import sys
import numpy as np
import nibabel
import korvane

image = nibabel.load(sys.argv[1])
reference = np.asarray(image.dataobj)  # (x, y, z, t)
project = driver.GetApp().GetCore().GetCurrentProject()
stored = project.GetProjectFile()
size = stored.GetVoxelSize()
print(size)
# The file holds float32 sizes; the engine hands them on unchanged.
assert size == tuple(float(repr(np.float32(z))) for z in image.header.get_zooms()[:3]), size
print("unit", stored.GetVoxelUnit(), "frames", stored.GetFrameCount())

# The file's int16 samples are stored raised by 32768, in order.
assert stored.GetSignedSampleOffset() == 32768, stored.GetSignedSampleOffset()

def frame(t):
    return np.ascontiguousarray(reference[..., t].transpose(2, 1, 0)).astype(np.int32)

def bricks(t):
    return (frame(t) + 32768).astype(np.uint16)

# One level-0 block: the whole volume here (one brick), as stored.
block = korvane.GetRasterAsNumpyArray(stored.GetBlockSynchronous(0, 0), False)
assert block.dtype == np.uint16 and block.shape == (24, 96, 128), block.shape
assert np.array_equal(block, bricks(0))
# A region reaching past the volume: the file's values, zero beyond it.
region = korvane.GetRasterAsNumpyArray(
    korvane.ReadProjectRegion(stored, 0, 0, (120, 90, 20), (16, 12, 8), True), False)
expected = np.zeros((8, 12, 16), np.float32)
expected[:4, :6, :8] = frame(0)[20:, 90:, 120:]
assert region.dtype == np.float32, region.dtype
assert np.array_equal(region, expected)
print("block 0 matches nibabel")

project.LoadFrame(1)
for _ in range(3):
    driver.Update()
assert project.GetCurrentFrameId() == 1, project.GetCurrentFrameId()
one = korvane.GetRasterAsNumpyArray(stored.GetBlockSynchronous(1, 0), False)
assert np.array_equal(one, bricks(1))
assert not np.array_equal(one, bricks(0))
print("frame 1 matches nibabel")
)");
  // The sample's path is the script's own first argument, which makes the file that was converted
  // also the one compared against. The project is opened by the option before the script's first
  // line runs, so the script finds it as the current project.
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script check.py " +
                          std::string(kNibabelSample) + " --project ex");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // 2.199999 is the short decimal form of the file's float32 size. Plain widening of that float to
  // a double would print more digits, so the exact text shows that the sizes are handed to Python
  // as their short decimals.
  EXPECT_NE(result.out.find("(2.0, 2.0, 2.199999)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("frames 2"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("block 0 matches nibabel"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("frame 1 matches nibabel"), std::string::npos) << result.out;
}

// A colleague's copy through the volume library: a script files a converted
// project, exports it as a zipped project (the archive appears only once it
// is complete), unpacks it into another folder and files the copy; a second
// unpacking into the same folder is refused, replacing nothing.
TEST_F(HostScript, ScriptExportsAndImportsAZippedProject) {
  // A converted project serves as the thing to export, so the archive holds real brick data and
  // the byte comparison at the end of the test means something.
  const auto converted =
      Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(kNibabelSample) + " ex");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The name and depth of the project file are left to the convert command, so the file is
  // searched for by its extension. Should there be several, the last one visited would be used;
  // the conversion here is expected to make one.
  fs::path project;
  for (const auto& item : fs::recursive_directory_iterator(m_dir.Path()))
    if (item.path().extension() == ".vlg") project = item.path();
  // The path goes into a shell line and into the expected texts below, so the test stops here if
  // the search found nothing.
  ASSERT_FALSE(project.empty());
  // ExportProject may return before the archive is written, so the script waits up to 120 s for
  // the final name to appear. At that moment the ".part" file must be gone, which shows that the
  // archive is renamed into place when complete. The entry name is the project file's name without
  // its extension.
  Write("zipped.py", R"(import os, sys, time
library = driver.GetApp().GetCore().GetVolumeLibrary()
project = sys.argv[1]
name = os.path.splitext(os.path.basename(project))[0]
assert library.ImportProject(project)
assert library.ExportProject(name, "ex.vlgz")
deadline = time.time() + 120
while not os.path.exists("ex.vlgz"):
    assert time.time() < deadline, "no archive"
    time.sleep(0.02)
assert not os.path.exists("ex.vlgz.part")
unpacked = library.UnzipVLGZ("ex.vlgz", "colleague")
print("unpacked", unpacked)
assert library.ImportProject(unpacked)
print("entry", library.GetEntryPath(name))
assert library.UnzipVLGZ("ex.vlgz", "colleague") == ""
print("second unpacking refused")
)");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script zipped.py " + Quote(project));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The script passes the relative folder "colleague", and the path comes back relative too. After
  // the second ImportProject under the same entry name, the library must point at the copy and no
  // longer at the project filed first.
  const std::string copy = "colleague/" + project.filename().string();
  EXPECT_NE(result.out.find("unpacked " + copy + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("entry " + copy + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("second unpacking refused"), std::string::npos) << result.out;
  // Equal bytes show that packing and unpacking lose nothing, and also that the refused second
  // unpacking left the first copy as it was.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir / copy), VelmoraTest::ReadFileBytes(project));
}

// Two projects opened side by side with their own placements: a script
// combines them (side by side and stitched) and extracts a region with
// channels [2, 0] of the main one, carrying its colours over; velmora info
// reads the new projects back. Each refusal raises, naming what was wrong,
// and leaves no project folder behind.
TEST_F(HostScript, ScriptCombinesAndExtractsOpenProjects) {
  // The fixed seed makes the same stacks on each run. The sine, cosine and depth terms plus 2 stay
  // below 5, so a sample is under 5 * 8000 + 4001 = 44001 and fits uint16 without wrapping. Main
  // has 48 x 40 x 12 voxels and 3 channels, attached 30 x 32 x 10 and 1: different sizes and
  // channel counts, so a mix-up of the two would show.
  Write("stacks.py", R"(import numpy as np, tifffile
rng = np.random.default_rng(54)
def stack(z, c, y, x, dtype=np.uint16):
    zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
    base = (np.sin(xx / 4.0) + np.cos(yy / 3.0) + zz / z + 2.0) * 8000.0
    planes = [base * (k + 1) / c + rng.random((z, y, x)) * 4000.0 + 1.0 for k in range(c)]
    return np.stack(planes, axis=1).astype(dtype)
tifffile.imwrite("main.tif", stack(12, 3, 40, 48), imagej=True, metadata={"axes": "ZCYX"})
tifffile.imwrite("attached.tif", stack(10, 1, 32, 30)[:, 0], photometric="minisblack")
tifffile.imwrite("float.tif", stack(6, 1, 16, 16, np.float32)[:, 0], photometric="minisblack")
)");
  // The stacks are written by Debian's python3 and tifffile, not by the engine's interpreter, so
  // the input does not depend on the code being tested.
  auto made = Run("/usr/bin/python3 stacks.py");
  ASSERT_EQ(made.status, 0) << made.err;
  // Each project gets the name of its stack without the extension; the command lines and the
  // scripts below refer to the projects by these folder names.
  for (const char* name : {"main", "attached", "float"}) {
    const auto converted =
        Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(name) + ".tif " + name);
    ASSERT_EQ(converted.status, 0) << converted.err;
  }
  // Side by side, the channels add up: 3 + 1 = 4. Stitched, they share channels, so the count is
  // the larger one, 3. The region runs from -10 to 10, -8 to 12 and -3 to 3 voxels, given in units
  // of the voxel size, which makes 20 x 20 x 6. A line such as "region 20 20 6 3" goes to
  // expected.txt after each conversion, for a later process to compare with.
  Write("readers.py", R"(import os, sys
import korvane

core = driver.GetApp().GetCore()
sizes = open("expected.txt", "w")

def convert(provider, name):
    korvane.ConvertToProject(provider, name)
    sizes.write("%s %d %d %d %d\n" % ((name,) + provider.GetSize() + (provider.GetChannelsCountId(),)))
    sizes.flush()

side = korvane.GetCombinedDataProvider(core)
assert side.GetChannelsCountId() == 4 and side.GetFrameCount() == 1
convert(side, "side")
stitched = korvane.GetCombinedDataProvider(core)
stitched.SetStitchMode(True)
assert stitched.GetChannelsCountId() == 3
convert(stitched, "stitched")

main = core.GetProject()
voxel = main.GetProjectFile().GetVoxelSize()
main.SetRegionOfInterest((-10 * voxel[0], -8 * voxel[1], -3 * voxel[2]),
                         (10 * voxel[0], 12 * voxel[1], 3 * voxel[2]))
region = korvane.GetProjectExtractorDataProvider(core)
assert region.GetSize() == (20, 20, 6), region.GetSize()
convert(region, "region")
picked = korvane.GetProjectExtractorDataProvider(core)
picked.SetIncludedChannels([2, 0])
assert picked.GetChannelsCountId() == 2
convert(picked, "picked")
korvane.CopyColorsToROIProject(main, korvane.OpenProject("picked"), 0, [2, 0])

def refused(kind, call, words):
    try:
        call()
    except kind as error:
        assert words in str(error), str(error)
        print("refused:", error)
        return
    raise AssertionError("not refused: " + words)

refused(ValueError, lambda: picked.SetIncludedChannels([]), "channel list is empty")
refused(ValueError, lambda: picked.SetIncludedChannels([0, 3]), "channel 3 does not exist")
refused(ValueError, lambda: korvane.CopyColorsToROIProject(main, korvane.OpenProject("region"), 14, [0]),
        "shader preset 14 refused")
main.SetRegionOfInterest((1000, 1000, 1000), (1010, 1010, 1010))
refused(ValueError, lambda: korvane.ConvertToProject(korvane.GetProjectExtractorDataProvider(core), "outside"),
        "wholly outside the project")
assert not os.path.exists("outside")
print("done")
)");
  // The attached project is a second one opened next to the main one. The combining provider needs
  // both, while the extracting provider works on the main project alone.
  auto result =
      Run("timeout 600 " VELMORA_HOST_BINARY " script readers.py --project main --attach attached");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("done"), std::string::npos) << result.out;

  // The new projects reopened: the sizes and channel counts the providers
  // reported, and the colours of the picked channels in the store.
  Write("info.py", R"(import json, subprocess, sys
for line in open("expected.txt"):
    name, x, y, z, channels = line.split()
    info = json.loads(subprocess.check_output([sys.argv[1], "info", name, "--json"]))
    assert info["size"] == [int(x), int(y), int(z)], (name, info["size"])
    assert info["channels"] == int(channels), (name, info["channels"])
    print(name, info["size"], info["channels"])
)");
  // This check runs outside the engine: Debian's python3 starts velmora info once for each line of
  // expected.txt and compares the JSON with what the provider said before the conversion. The
  // binary's path is passed as the first argument.
  const auto info = Run("/usr/bin/python3 info.py " VELMORA_HOST_BINARY);
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("side"), std::string::npos);
  EXPECT_NE(info.out.find("picked"), std::string::npos);
  // The region keeps all 3 channels of the main project, while "picked" was made with channels [2,
  // 0] and must hold 2. Its size is 20 x 20 x 6 as well, because the region of interest set on the
  // main project was still in force.
  EXPECT_NE(info.out.find("region [20, 20, 6] 3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("picked [20, 20, 6] 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("stitched"), std::string::npos) << info.out;

  // Combining with a float project, or without an attached one, is refused.
  Write("refuse.py", R"(import korvane
try:
    korvane.GetCombinedDataProvider(driver.GetApp().GetCore())
except RuntimeError as error:
    print("refused:", error)
)");
  // The script catches the RuntimeError and prints it, so a refusal shows as exit status 0 with
  // the reason on standard output. An unexpected kind of exception would end the script with
  // status 1.
  result =
      Run("timeout 300 " VELMORA_HOST_BINARY " script refuse.py --project main --attach float");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("holds floating-point data"), std::string::npos) << result.out;
  result = Run("timeout 300 " VELMORA_HOST_BINARY " script refuse.py --project main");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("no attached project is open"), std::string::npos) << result.out;
  // Attaching without a main project is a mistake on the command line, hence status 2, unlike the
  // two runs before it, where the script itself ran and met the refusal.
  result = Run(VELMORA_HOST_BINARY " script refuse.py --attach main");
  EXPECT_EQ(result.status, 2);
}

// The test fixes what a script may count on when it starts: its arguments, the driver object it
// did not import, the folder the module comes from, and output streams that belong to the engine.
TEST_F(HostScript, EmbeddedInterpreterImportsTheModuleFromTheEngineFolder) {
  // Inside the engine the first entry of sys.path is the folder of the korvane module. Without
  // --project the current project is None, yet an off-screen picture can still be taken: 64 x 48
  // pixels come back as (1, 48, 64, 3), that is depth, rows, columns, channels. The line "50%"
  // checks that a percent sign in printed text is passed on literally.
  Write("state.py", R"(import os, sys
import korvane, _korvane, logger
print("argv", sys.argv[1:])
print("engine folder first", sys.path[0] == os.path.dirname(korvane.__file__) == os.path.dirname(_korvane.__file__))
print("logger", sys.stdout is logger and sys.stderr is logger)
print("driver", type(driver).__name__, driver.GetMode() == korvane.ExecutionDriver.Manual)
print("core", driver.GetApp().GetCore() is not None, driver.GetApp().GetCore().GetCurrentProject())
image = driver.GetApp().OffScreenRender((64, 48), False, 60.0, False)
print("offscreen", image.GetDataType() == korvane.Raster.RGB8, korvane.GetRasterAsNumpyArray(image).shape)
print("50%")
)");
  // --verbose: the log, with the script's lines as "P: " lines, on standard error.
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " --verbose script state.py a --b");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("argv ['a', '--b']"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("engine folder first True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("logger True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("driver ExecutionDriver True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("core True None"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("offscreen True (1, 48, 64, 3)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("50%\n"), std::string::npos) << result.out;
  // With --verbose a script's line appears twice: plain on standard output, so that pipes still
  // work, and with its "P: " prefix in the log on standard error.
  EXPECT_NE(result.err.find("P: 50%"), std::string::npos) << result.err;
}

// The cases cover the ways a script can end badly: an exception of its own, an exception raised by
// the module, a chosen exit code, a script that cannot be read, and command lines with a part
// missing.
TEST_F(HostScript, RaisingScriptsExitOneWithTheirTraceback) {
  Write("raises.py", R"(import korvane, numpy
def inner():
    raise ValueError("boom")
# Raised inside a callback the interpreter calls.
sorted([2, 1], key=lambda v: inner())
)");
  // numpy.zeros makes float64 by default, an element type the raster does not take. The conversion
  // must raise a TypeError that names the type instead of converting silently.
  Write("refused.py",
        "import korvane, numpy\nkorvane.GetRasterFromNumpyArray(numpy.zeros((2, 3, 4)))\n");
  Write("exits.py", "import sys\nsys.exit(3)\n");
  auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script raises.py");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("Traceback (most recent call last):"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("raises.py\", line 3, in inner"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ValueError: boom"), std::string::npos) << result.err;

  result = Run("timeout 300 " VELMORA_HOST_BINARY " script refused.py");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("TypeError: unsupported element type float64"), std::string::npos)
      << result.err;

  // sys.exit is a normal way to end a script, so its code becomes the exit status of the process
  // unchanged and is not turned into the 1 of a failure.
  result = Run("timeout 300 " VELMORA_HOST_BINARY " script exits.py");
  EXPECT_EQ(result.status, 3) << result.err;

  // The command line is well formed here and the file is what is missing, so the status is 1. The
  // two runs after it, one without a script name and one with --project lacking its value, are
  // usage mistakes and give 2.
  result = Run(VELMORA_HOST_BINARY " script missing.py");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot read the script missing.py"), std::string::npos);
  result = Run(VELMORA_HOST_BINARY " script");
  EXPECT_EQ(result.status, 2);
  result = Run(VELMORA_HOST_BINARY " script exits.py --project");
  EXPECT_EQ(result.status, 2);
}

// A user's mistake on the command line is one line on standard error (a
// raising script: its traceback), never buried in the engine's log: the log
// goes to the log file in the user's application data, or with --verbose to
// standard error. A project another velmora process holds names that process.
class HostErrors : public HostScript {
 protected:
  // getline treats the newline as the end of a line, so "a\n" and "a" both count as one line and
  // text that ends in a newline adds no empty entry. Blank lines in the middle do count, which
  // matters where exactly one line is demanded.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // No line of the engine's log or of its libraries' own chatter.
  static bool HasLogNoise(const std::string& text) {
    // rfind with position 0 can match at the start of the line and nowhere else, so it works as a
    // prefix test. An error message that has "E: " somewhere in its middle is therefore not taken
    // for log output.
    for (const std::string& line : Lines(text))
      for (const char* prefix : {"I: ", "W: ", "E: ", "GL: ", "P: ", "File:", "line:", "ALSA", "AL lib"})
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The folder follows from Run, which sets XDG_DATA_HOME to "data" below the test's folder. All
  // commands of one test thus write to this same log.
  std::string LogFile() { return VelmoraTest::ReadFileBytes(m_dir / "data/Velmora/velmora.log"); }
};

// The cases run in two groups around one long-lived process: first those that need the project
// free, then those that must find it held by another process.
TEST_F(HostErrors, AUsersMistakeIsOneLineOnStandardError) {
  const auto converted =
      Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(kNibabelSample) + " p");
  ASSERT_EQ(converted.status, 0) << converted.err;
  Write("bad.tif", "not a TIFF file at all\n");
  Write("raises.py", "import korvane\nraise ValueError('boom')\n");
  // The flush matters: the test waits for the word "held" in a file, and buffered output would not
  // arrive before the sleep ends. The script runs once the project is open, so the word also tells
  // that the project is taken.
  Write("hold.py", "import sys, time\nprint('held', flush=True)\ntime.sleep(600)\n");
  struct Case {
    const char* command;
    int status;
    const char* line;  // the whole of standard error, or its last line
  };
  // Status 1 marks work that could not be done and 2 a value that makes no sense. The frame number
  // belongs to the second kind although the project must be read to judge it: 9 is refused because
  // p has frames 0 and 1.
  const Case alone[] = {
      {"convert bad.tif q", 1, "velmora: cannot read bad.tif: TIFF file bad.tif: bad.tif: Not a TIFF"},
      {"info missing", 1, "velmora: missing does not exist"},
      {"render p --out a.png --render 99", 2,
       "velmora: --render takes a render number, 'mip' or 'dvr', not '99'"},
      {"view p --frame 9 --frames 1", 2, "velmora: frame 9 does not exist: p has 2 frames (0 to 1)"},
      {"script raises.py", 1, "ValueError: boom"},
      {"script missing.py", 1, "velmora: cannot read the script missing.py"},
  };
  // Another velmora process holds the project (its script runs once it is open).
  const Case busy[] = {
      {"info p", 1, "velmora: p is open in velmora script (process "},
      {"render p --out b.png", 1, "velmora: p is open in velmora script (process "},
      {"view p --frames 1", 1, "velmora: p is open in velmora script (process "},
      {"script hold.py --project p", 1, "velmora: p is open in velmora script (process "},
  };
  // Runs one case and returns the last line of standard error, so the caller can check more of it.
  // The lambda returns a string, and GoogleTest's ASSERT macros work in functions returning void,
  // so a missing line is reported with ADD_FAILURE and a return.
  auto check = [&](const Case& c) -> std::string {
    SCOPED_TRACE(c.command);
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " " + std::string(c.command));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(result.err);
    if (lines.empty()) {
      ADD_FAILURE() << "nothing on standard error";
      return {};
    }
    // The expected text is compared as a prefix because the end of a line may vary between runs:
    // "velmora: p is open in velmora script (process " is followed by a process number the test
    // cannot know beforehand.
    EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << result.err;
    EXPECT_FALSE(HasLogNoise(result.err)) << result.err;
    // A raising script prints its traceback above the last line, so the count of lines is not
    // checked for it. For all other cases a single extra line is a failure.
    if (std::string(c.command).rfind("script raises", 0) != 0)
      EXPECT_EQ(lines.size(), 1u) << result.err;
    return lines.back();
  };
  // These cases come before the holding process starts. While it runs, render p and view p would
  // be told that the project is open elsewhere, and their own messages would not be reached.
  for (const Case& c : alone) check(c);
  // The log is in the log file, each run under its command line.
  const std::string log = LogFile();
  // The render was the third of six cases, so finding its heading after the last one shows that
  // later runs add to the log instead of replacing it.
  EXPECT_NE(log.find("--- velmora render p --out a.png --render 99 (process "), std::string::npos);
  // An information line in the file shows that the engine did write a log during these runs; the
  // clean standard error is not just the result of logging nothing.
  EXPECT_NE(log.find("\nI: "), std::string::npos);

  // The subshell leaves the holder in the background and stores the number of its timeout process
  // in hold.pid. The loop then looks for "held" up to 600 times, 0.2 s apart, so about 120 s. The
  // holder writes to files of its own, which keeps its output apart from that of the commands run
  // meanwhile.
  const auto started = Run("(timeout 600 " VELMORA_HOST_BINARY " script hold.py --project p "
                           "> hold.out 2> hold.err & echo $! > hold.pid); i=0; "
                           "until grep -q held hold.out || [ $i -ge 600 ]; do i=$((i+1)); "
                           "sleep 0.2; done; cat hold.out");
  // Going on without the holder would make the busy cases fail with misleading messages, so the
  // test stops here and shows what the holder wrote to standard error.
  ASSERT_EQ(started.out, "held\n") << VelmoraTest::ReadFileBytes(m_dir / "hold.err");
  for (const Case& c : busy) {
    // The case table holds the text up to the process number; this check covers what follows the
    // number, which tells the user how to get out of the situation.
    const std::string line = check(c);
    EXPECT_NE(line.find(") and cannot be opened twice; close it there first"), std::string::npos)
        << line;
  }
  // The signal goes to timeout, which passes it on to velmora. Signal 0 sends nothing and merely
  // asks whether the process still exists, so the loop waits for its end, at most about 60 s,
  // before the next command uses the folder.
  Run("p=$(cat hold.pid); kill $p; i=0; while kill -0 $p 2>/dev/null && [ $i -lt 600 ]; do "
      "i=$((i+1)); sleep 0.1; done");

  // --verbose: the log on standard error, above the command's own line.
  const auto verbose =
      Run("timeout 300 " VELMORA_HOST_BINARY " --verbose render p --out a.png --render 99");
  EXPECT_EQ(verbose.status, 2);
  EXPECT_TRUE(HasLogNoise(verbose.err));
  // The newline in front of "velmora:" demands that something stands above the error line, so the
  // command's own message comes after log lines and starts a line of its own.
  EXPECT_NE(verbose.err.find("\nvelmora: --render takes a render number"), std::string::npos);
}

// Ctrl-C ends a script that never ends, in pure Python and while the engine
// runs frames for it (the lock let go), with KeyboardInterrupt and a normal
// exit of the engine.
TEST_F(HostScript, CtrlCEndsALoopingScriptWithKeyboardInterrupt) {
  // The first loop never leaves the interpreter, while the second spends its time inside the
  // engine. An interrupt reaches the script by a different way in each, so both are run.
  for (const char* loop : {"while True:\n    pass\n", "while True:\n    driver.Update()\n"}) {
    // ThreadSanitizer holds a signal until the thread calls into the C
    // library, which a pure-Python loop in the (uninstrumented) interpreter
    // never does.
    if (std::string(VELMORA_TEST_SANITIZER) == "thread" &&
        std::string(loop).find("pass") != std::string::npos)
      continue;
    // The word "ready" is printed before the loop starts. An interrupt sent earlier could hit the
    // engine while it starts, and the test would say nothing about a running script.
    Write("loop.py", std::string("print('ready', flush=True)\n") + loop);
    // Velmora is started without timeout, so $pid is the process itself, the interrupt goes
    // straight to it and wait returns its own status. The shell looks for "ready" for about 60 s
    // and then sleeps 0.3 s, giving the loop time to begin. A non-interactive POSIX shell starts
    // background commands with SIGINT ignored, so the program has to take the signal over itself.
    const auto result =
        Run("(" VELMORA_HOST_BINARY
            " script loop.py > loop.out 2> loop.err & pid=$!; "
            "for i in $(seq 600); do grep -q ready loop.out 2>/dev/null && break; sleep 0.1; done; "
            "sleep 0.3; kill -INT $pid; "
            // If it outlives the interrupt, what each thread waits in and the
            // signal masks go beside the output before it is killed.
            "(sleep 90; kill -0 $pid 2>/dev/null && { grep -E '^(Sig|Shd)' /proc/$pid/status; "
            "for t in /proc/$pid/task/*; do echo \"$t $(cat $t/comm) $(cat $t/wchan) "
            "$(cut -d' ' -f3,14,15 $t/stat) $(cat $t/syscall)\"; done; } > loop.diag 2>&1; "
            "kill -KILL $pid 2>/dev/null) & dog=$!; "
            "wait $pid; echo \"exit $?\"; kill $dog 2>/dev/null)");
    const std::string err = VelmoraTest::ReadFileBytes(m_dir / "loop.err");
    std::string diag;
    // The file exists just when the process was still alive 90 s after the interrupt, so it is
    // looked for before reading. Its text goes into the failure message below.
    if (std::filesystem::exists(m_dir / "loop.diag"))
      diag = VelmoraTest::ReadFileBytes(m_dir / "loop.diag");
    EXPECT_NE(result.out.find("exit 1"), std::string::npos) << loop << result.out << diag;
    // The script's streams were redirected inside the line, so its traceback is in loop.err, while
    // result.out holds the "exit" line the shell printed.
    EXPECT_NE(err.find("KeyboardInterrupt"), std::string::npos) << loop << err;
    EXPECT_NE(err.find("Traceback"), std::string::npos) << loop << err;
  }
}

// The kernel may hand a process's Ctrl-C to any thread that does not block
// it; one that lands on an engine thread still ends a pure-Python loop.
TEST_F(HostScript, CtrlCThatLandsOnAnEngineThreadEndsTheScript) {
  // SigBlk in a thread's status file is a hexadecimal mask in which signal n has bit n - 1. SIGINT
  // is 2, so its bit is 0x2, and a thread with that bit clear can receive it. tgkill sends the
  // signal to one chosen thread, where an ordinary kill would leave the choice to the kernel.
  Write("elsewhere.py", R"(import ctypes, os, signal, threading
libc = ctypes.CDLL(None, use_errno=True)
me = threading.get_native_id()
def open_to_interrupts(tid):
    for line in open(f"/proc/self/task/{tid}/status"):
        if line.startswith("SigBlk:"):
            return not int(line.split()[1], 16) & (1 << (signal.SIGINT - 1))
    return False
others = [int(t) for t in os.listdir("/proc/self/task") if int(t) != me and open_to_interrupts(int(t))]
print("engine threads open to Ctrl-C:", len(others), flush=True)
if others:
    libc.tgkill(os.getpid(), others[0], signal.SIGINT)
    while True:
        pass
)");
  // KILL cannot be caught or ignored, so if the interrupt gets lost, the endless loop is ended
  // after 90 s and the status check fails instead of the test hanging.
  const auto result = Run("timeout -s KILL 90 " VELMORA_HOST_BINARY " script elsewhere.py");
  // The script prints how many threads it found and sends the signal only if there is one. With a
  // count of 0 it ends normally, there is nothing to judge, and the test is skipped.
  if (result.out.find("Ctrl-C: 0") != std::string::npos)
    GTEST_SKIP() << "every engine thread blocks SIGINT here; nothing to route";
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("KeyboardInterrupt"), std::string::npos) << result.err;
}

// A Python thread that never ends does not keep the lock from the engine:
// frames run and the script ends; the thread dies with the process.
TEST_F(HostScript, ALoopingThreadDoesNotStopTheEngine) {
  // The daemon flag lets the interpreter exit without waiting for the thread. The short sleep
  // gives the thread time to start spinning, so the ten frames that follow have to get the
  // interpreter lock back from a thread that never gives it up of its own accord.
  Write("spin.py", R"(import threading, time
def spin():
    while True:
        pass
threading.Thread(target=spin, daemon=True).start()
time.sleep(0.1)
for _ in range(10):
    driver.Update()
print("frames ran while a thread spins")
)");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script spin.py");
  // If the engine waited for the spinning thread, in a frame or at its exit, timeout would end the
  // run after 300 s with a status other than 0.
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("frames ran while a thread spins"), std::string::npos) << result.out;
}

// A stack whose picture has a top and a bottom: bright blocks near the first
// rows and the first columns over a ramp, 8-bit, in a pyramid of bricks.
constexpr const char* kAsymmetricStack = R"PY(import numpy as np, tifffile
z, y, x = np.mgrid[0:48, 0:160, 0:200]
v = 40.0 * y / 160 + 20.0
v[8:40, 10:50, 20:90] = 250
v[16:30, 100:140, 150:190] = 150
tifffile.imwrite("stack.tif", v.astype(np.uint8), photometric="minisblack")
)PY";

// Flips one byte in the middle of the stored body of node `node` of frame 0.
void DamageBrick(const fs::path& vlg, int node) {
  // The whole file is read, changed in memory and written back under the same name. The file must
  // be a complete project file, the node must exist in it and its body must not be empty, since
  // the offsets read below are used as they are.
  std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  uint64_t table = 0, record = 0;
  // The last 12 bytes of the file begin with the 8-byte offset of the brick table. memcpy reads it
  // without asking for alignment, in the byte order of the machine.
  std::memcpy(&table, &bytes[bytes.size() - 12], 8);
  // Past 12 bytes, the table lists the 8-byte offsets of the records, one for each node. For node
  // 1 that is table + 12 + 8 = table + 20.
  std::memcpy(&record, &bytes[table + 12 + 8 * static_cast<size_t>(node)], 8);
  uint32_t body = 0;
  // The 4 bytes at offset 4 of the record give the length of the stored body, which itself begins
  // at offset 24.
  std::memcpy(&body, &bytes[record + 4], 4);
  // Flipping a bit always changes the byte, whatever it was, while the length of the file and all
  // offsets stay right, so the damage can be noticed from the content alone. With a body of 1000
  // bytes the byte at record + 524 is changed.
  bytes[record + 24 + body / 2] ^= 0x40;
  VelmoraTest::WriteFileBytes(vlg, bytes);
}

// Reading what a project lacks raises, naming the frame, the level, the
// brick or the path, instead of handing back zeros or an empty project.
TEST_F(HostScript, ReadsOfWhatIsNotThereRaiseNamingIt) {
  // The stack of 200 x 160 x 48 voxels is large enough for a pyramid of more than one level, which
  // the script asserts, because the damaged brick belongs to level 1.
  Write("stack.py", kAsymmetricStack);
  ASSERT_EQ(Run("/usr/bin/python3 stack.py").status, 0);
  const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert stack.tif volume");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The damage goes into a copy, so one script can read from an intact project and a damaged one
  // and tell a refusal caused by its arguments from one caused by the data.
  ASSERT_EQ(Run("mkdir copy && cp -r volume copy/").status, 0);
  // Level 0 is the coarsest and consists of brick 0 alone, so number 1 is the first brick of level
  // 1. Reads of level 0 must go on working in the damaged copy.
  DamageBrick(m_dir / "copy" / "volume" / "volume.vlg", 1);
  // The kind of exception is part of the promise: ValueError for a frame, level or file that does
  // not fit, FileNotFoundError for a path that is not there, RuntimeError for stored data that is
  // damaged. The helper lets any other kind through, which ends the script with a failure, and
  // raises an AssertionError itself if the call succeeds.
  Write("reads.py", R"PY(import korvane
def refused(kind, call, words):
    try:
        call()
    except kind as error:
        assert words in str(error), str(error)
        print("refused:", error)
        return
    raise AssertionError("not refused: " + words)

p = korvane.OpenProject("volume")
top = p.GetPyramidHeight()
whole = lambda level, frame=0, name=p: korvane.ReadProjectRegion(name, frame, level, (0, 0, 0), (4, 4, 4), True)
assert whole(top).Valid()
refused(ValueError, lambda: whole(top, 1), "frame 1 does not exist: the project has 1 frame (0 to 0)")
refused(ValueError, lambda: whole(top, -1), "frame -1 does not exist")
refused(ValueError, lambda: whole(top + 1), "level %d does not exist: the project has levels 0 to %d" % (top + 1, top))
refused(FileNotFoundError, lambda: korvane.OpenProject("no/such/project"), "no project at no/such/project")
refused(ValueError, lambda: korvane.OpenProject("stack.tif"), "stack.tif is not a project")
assert top >= 1, top
d = korvane.OpenProject("copy/volume")
# Brick 1 is the first brick of level 1, at the volume's first corner.
refused(RuntimeError, lambda: korvane.ReadProjectRegion(d, 0, 1, (0, 0, 0), (4, 4, 4), True),
        "brick 1 (level 1, number 0 of the level) of frame 0 is damaged")
refused(RuntimeError, lambda: korvane.ReadProjectRegion(d, 0, 1, (0, 0, 0), (4, 4, 4), False), "brick 1 ")
# The bricks that are whole still read.
assert korvane.ReadProjectRegion(d, 0, 0, (0, 0, 0), (4, 4, 4), True).Valid()
print("done")
)PY");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script reads.py");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("done"), std::string::npos) << result.out << result.err;
}

// A script makes the picture `velmora render` makes of the same project
// through the engine's own classes (render, room, settings, placement,
// camera, octree), rows top first; the window and threshold sliders change
// it as they should.
TEST_F(HostScript, ScriptMakesThePictureRenderMakes) {
  // The stack has a bright block off the middle rows. That makes a picture differ from its
  // upside-down version, which the row order check at the end of the test relies on.
  Write("stack.py", kAsymmetricStack);
  ASSERT_EQ(Run("/usr/bin/python3 stack.py").status, 0);
  const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert stack.tif volume");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // This picture is the reference. Its size of 240 x 180 must stay equal to w and h in the script,
  // or the two pictures cannot be compared pixel by pixel.
  const auto rendered =
      Run("timeout 300 " VELMORA_HOST_BINARY " render volume --out host.png --size 240x180");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // The camera looks at the front face from a distance that fits the box with a margin of 10 %.
  // For 200 x 160 cubic voxels the width needs 200 / (240 / 180) = 150, less than 160, so the
  // height decides: 0.5 * 160 * 1.1 = 88, and 88 / tan 20° is about 242 voxels. Window and
  // threshold sliders work on logarithms: between limits 0 and 1, half the range is ln(0.5 * (e -
  // 1) + 1) = 0.62, not 0.5.
  Write("picture.py", R"PY(import math, sys
import numpy as np
import korvane
from PIL import Image

w, h, fov = 240, 180, 40.0
app = driver.GetApp()
core = app.GetCore()
project = core.GetProject()
schemes = project.GetRenderSchemes()
schemes.ActivateRender(0, True)
render = schemes.GetCurrentRender()
render.EnableOption("MAXPROJECTION", True, True)
assert render.IsOptionEnabled("MAXPROJECTION") and "MAXPROJECTION" in render.GetOptionNames()
assert "Window" in render.GetSliderNames() and "Threshold" in render.GetSliderNames()
core.GetRoom().SetRoomVisibleState(False)
korvane.ConfigManager.SetIntVariable("skyboxID", korvane.kNoSkybox)
korvane.ConfigManager.SetBoolVariable("showBoundingBox", False)
korvane.ConfigManager.SetBoolVariable("showCitation", False)

placement = project.GetPlacement()
box = np.array(placement.GetBoundingBox(), np.float32)
model = np.array(placement.GetModelMatrix(), np.float32).reshape(4, 4).T
lo, hi = box[:3], box[3:]
extent, centre = hi - lo, (lo + hi) / 2
fit = 0.5 * max(extent[1], extent[0] / (w / h)) * 1.1
eye = centre + np.array([0, 0, 0.5 * extent[2] + fit / math.tan(math.radians(fov) / 2)], np.float32)
position = (model @ np.append(eye, 1))[:3]
direction = (model @ np.array([0, 0, -1, 0], np.float32))[:3]
up = (model @ np.array([0, 1, 0, 0], np.float32))[:3]
direction, up = direction / np.linalg.norm(direction), up / np.linalg.norm(up)
camera = core.GetCamera()

def picture():
    # Frames run until no brick is missing, as velmora render waits.
    for frame in range(5000):
        driver.Update()
        app.SetCameraTransformation(tuple(position), tuple(direction))
        camera.SetPosition(tuple(position))
        camera.SetDirection(tuple(direction))
        camera.SetUp(tuple(up))
        camera.Update()
        image = app.OffScreenRender((w, h), False, fov, False)
        octree = project.GetOctree()
        if frame > 3 and octree.GetCountOfMissingBlock() == 0 and octree.GetUploadedThisUpdate() == 0:
            return korvane.GetRasterAsNumpyArray(image)[0]
    raise RuntimeError("the bricks never arrived")

plain = picture()
assert plain.shape == (h, w, 3), plain.shape
Image.fromarray(plain).save("script.png")

def lit(a):
    return int((a.max(axis=2) > 20).sum())

# A window whose top is half the range saturates what lies above it.
low, high = render.GetSliderMinimum("Window"), render.GetSliderMaximum("Window")
top = math.log(0.5 * (math.exp(high[1]) - math.exp(low[1])) + math.exp(low[1]))
render.SetSlider("Window", [low[0], top])
effective = render.GetEffectiveSlider("Window")
assert abs(effective[0]) < 1e-6 and abs(effective[1] - 0.5) < 1e-4, effective
windowed = picture()
print("window", plain.mean(), windowed.mean(), lit(plain), lit(windowed))
assert windowed.mean() > plain.mean() * 1.3
render.SetSlider("Window", [low[0], high[1]])
# A threshold at half the range leaves out the dimmer voxels.
render.SetSlider("Threshold", [top, high[1]])
thresholded = picture()
print("threshold", lit(plain), lit(thresholded))
assert lit(thresholded) < lit(plain) * 0.8
for bad in (lambda: render.SetSlider("Window", [low[0], high[1] + 1]),
            lambda: render.SetSlider("No such slider", [0.0]),
            lambda: render.GetSlider("Window", 3)):
    try:
        bad()
        raise AssertionError("not refused")
    except ValueError as error:
        print("refused:", error)
print("done")
)PY");
  const auto result = Run("timeout 600 " VELMORA_HOST_BINARY " script picture.py --project volume");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("done"), std::string::npos) << result.out;
  EXPECT_NE(
      result.out.find("refused: the render MultipurposeShader has no slider \"No such slider\""),
      std::string::npos)
      << result.out;
  // The script's picture is the host's, pixel for pixel up to rounding, and
  // not upside down (the blocks lie off the middle row, so a flipped picture
  // differs plainly).
  const auto compared =
      Run("/usr/bin/python3 -c \"\nimport numpy as np\nfrom PIL import Image\n"
          "a = np.asarray(Image.open('host.png')).astype(int)\n"
          "b = np.asarray(Image.open('script.png')).astype(int)\n"
          "f = np.asarray(Image.open('script.png'))[::-1].astype(int)\n"
          "print(np.abs(a - b).max(), (np.abs(a - b) > 2).mean(), np.abs(a - f).max(),"
          " (b.max(axis=2) > 20).mean())\n\"");
  // The starting values would fail the checks below, so a number that was never read cannot pass
  // for a good result.
  int largest = 255, flippedLargest = 0;
  double differing = 1, lit = 0;
  // If the comparing script fails, nothing is printed and fewer than four numbers are read. The
  // test then stops and shows that script's error.
  ASSERT_EQ(std::sscanf(compared.out.c_str(), "%d %lf %d %lf", &largest, &differing,
                        &flippedLargest, &lit),
            4)
      << compared.out << compared.err;
  // Colour values run from 0 to 255, and a single one may be off by up to 8, which leaves room for
  // rounding at edges.
  EXPECT_LE(largest, 8);
  // The share counts colour values that differ by more than 2. The picture has 240 * 180 * 3 =
  // 129600 of them, so at most 259 may do so.
  EXPECT_LT(differing, 0.002);
  EXPECT_GT(flippedLargest, 100) << "the pictures are the same upside down: the test cannot tell";
  // At least a fifth of the pixels must be brighter than 20. Two black pictures would agree
  // perfectly and prove nothing.
  EXPECT_GT(lit, 0.2);
}

// A script's picture starts from the render state velmora render draws
// with (the maximum projection): the same view of the same project, taken
// from the camera render wrote, is render's picture, with no render chosen.
TEST_F(HostScript, AScriptsPictureStartsAsRendersDoes) {
  Write("stack.py", kAsymmetricStack);
  ASSERT_EQ(Run("/usr/bin/python3 stack.py").status, 0);
  const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert stack.tif volume");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The camera file is what links the two pictures: the script takes the size and the view from it
  // instead of working out a camera of its own.
  const auto rendered = Run("timeout 300 " VELMORA_HOST_BINARY
                            " render volume --out host.png --size 240x180 --camera-json cam.json");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // The view matrix is stored by columns, so it is reshaped and transposed before it is inverted.
  // In the inverse, column 3 is the camera's position, column 1 its up direction and the negated
  // column 2 the direction it looks in. The script prints whether the maximum projection is on
  // without having set it.
  Write("same.py", R"PY(import json
import numpy as np
import korvane
from PIL import Image

cam = json.load(open("cam.json"))
w, h = cam["width"], cam["height"]
world = np.linalg.inv(np.array(cam["view"], np.float64).reshape(4, 4).T)
position, up, direction = world[:3, 3], world[:3, 1], -world[:3, 2]
app = driver.GetApp()
core = app.GetCore()
project = core.GetProject()
# The scene around the volume is the script's to choose; the render is not.
core.GetRoom().SetRoomVisibleState(False)
korvane.ConfigManager.SetIntVariable("skyboxID", korvane.kNoSkybox)
korvane.ConfigManager.SetBoolVariable("showBoundingBox", False)
korvane.ConfigManager.SetBoolVariable("showCitation", False)
camera = core.GetCamera()
for frame in range(5000):
    driver.Update()
    app.SetCameraTransformation(tuple(position), tuple(direction))
    camera.SetPosition(tuple(position))
    camera.SetDirection(tuple(direction))
    camera.SetUp(tuple(up))
    camera.Update()
    image = app.OffScreenRender((w, h), False, 40.0, False)
    octree = project.GetOctree()
    if frame > 3 and octree.GetCountOfMissingBlock() == 0 and octree.GetUploadedThisUpdate() == 0:
        break
Image.fromarray(korvane.GetRasterAsNumpyArray(image)[0]).save("script.png")
print("maximum projection", project.GetRenderSchemes().GetCurrentRender().IsOptionEnabled("MAXPROJECTION"))
)PY");
  const auto result = Run("timeout 600 " VELMORA_HOST_BINARY " script same.py --project volume");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The whole output is compared, not searched, so a warning or any other line the engine prints
  // into a script's output would fail here as well.
  EXPECT_EQ(result.out, "maximum projection True\n");
  const auto compared =
      Run("/usr/bin/python3 -c \"\nimport numpy as np\nfrom PIL import Image\n"
          "a = np.asarray(Image.open('host.png')).astype(int)\n"
          "b = np.asarray(Image.open('script.png')).astype(int)\n"
          "print(np.abs(a - b).max(), a.mean(), b.mean())\n\"");
  int largest = 255;
  double hostMean = 0, scriptMean = 0;
  ASSERT_EQ(std::sscanf(compared.out.c_str(), "%d %lf %lf", &largest, &hostMean, &scriptMean), 3)
      << compared.out << compared.err;
  EXPECT_LE(largest, 8) << "means " << hostMean << " " << scriptMean;
  // Besides agreeing, the pictures must show something: an average above 10 rules out two pictures
  // that are empty.
  EXPECT_GT(hostMean, 10.0);
}

// A picture the engine cannot take is refused with the reason: a camera
// looking along its up direction (straight down, up the world's up) raises
// in the script, and without an X display the script is not started.
TEST_F(HostScript, APictureThatCannotBeTakenRaisesWithTheReason) {
  // With the view along (0, 0, -1) and up along (0, 0, 1), the cross product of the two is zero,
  // so there is no sideways direction to build a view from. The second attempt, with up across the
  // view, checks that the refusal leaves the engine able to draw.
  Write("down.py", R"PY(camera = driver.GetApp().GetCore().GetCamera()
camera.SetPosition((0.0, 0.0, 3.0))
camera.SetDirection((0.0, 0.0, -1.0))
camera.SetUp((0.0, 0.0, 1.0))
camera.Update()
try:
    driver.GetApp().OffScreenRender((64, 48), False, 40.0, False)
    print("drawn")
except ValueError as error:
    print("refused:", error)
camera.SetUp((0.0, 1.0, 0.0))
camera.Update()
image = driver.GetApp().OffScreenRender((64, 48), False, 40.0, False)
print("across the view", image.Valid())
)PY");
  auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script down.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "refused: the camera cannot take a picture: its view direction (0, 0, -1) is parallel "
            "to its up direction (0, 0, 1); give it an up direction across the view (Camera.SetUp, "
            "then Camera.Update)\nacross the view True\n");

  // Without a display the engine cannot start: refused in one line.
  Write("shot.py", "driver.GetApp().OffScreenRender((64, 48), False, 40.0, False)\n");
  // SetUp has made sure that DISPLAY is set, so it is removed for this one command. The script
  // must not start, because the engine cannot.
  result = Run("env -u DISPLAY timeout 300 " VELMORA_HOST_BINARY " script shot.py");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.err,
            "velmora: velmora script needs an X display: the engine draws with OpenGL in a hidden "
            "window (DISPLAY is not set; xvfb-run gives one)\n");
  EXPECT_EQ(result.out, "");
}

// Every step is a process of its own, so the settings of a, the snapshot and the settings of b all
// have to survive on disk to reach the final comparison.
TEST_F(HostScript, ARenderSettingSnapshotMovesFromOneProjectToAnother) {
  // Both projects come from the same sample and begin with equal settings, so a difference between
  // them can come from nothing but the settings changed here.
  for (const char* name : {"a", "b"}) {
    const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert " +
                               std::string(kNibabelSample) + " " + name);
    ASSERT_EQ(converted.status, 0) << converted.err;
  }
  // The user's settings in a (a narrower window, a palette), stored as the
  // menus' save stores them.
  Write("set.py", R"PY(import math, sys
project = driver.GetApp().GetCore().GetProject()
schemes = project.GetRenderSchemes()
render = schemes.GetCurrentRender()
low, high = render.GetSliderMinimum("Window"), render.GetSliderMaximum("Window")
top = math.log(float(sys.argv[1]) * (math.exp(high[1]) - math.exp(low[1])) + math.exp(low[1]))
render.SetSlider("Window", [low[0], top])
if sys.argv[2] == "transfer":
    schemes.SetTransferFunctionPalette()
else:
    schemes.SetBuiltInPalette(int(sys.argv[2]))
project.SaveSettings()
print("window %.5f %.5f" % tuple(render.GetSlider("Window")), schemes.GetCurrentPaletteID())
)PY");
  // The snapshot is taken from one project and applied to the other without either being shown on
  // screen. Both are closed before the script ends, and Close must report success. Loading an
  // unknown name returns False and does not raise.
  Write("snap.py", R"PY(import sys
import korvane
library = driver.GetApp().GetCore().GetShaderSettingLibrary()
a = korvane.OpenProject("a")
assert library.AddShaderSetting(sys.argv[1], a)
assert a.Close()
b = korvane.OpenProject("b")
assert library.LoadShaderSetting(sys.argv[1], b)
assert not library.LoadShaderSetting("no such snapshot", b)
assert b.Close()
print("snapshots", list(library.GetShaderSettingNames()))
)PY");
  // The line printed here has the same format as the one from set.py, so the test can compare
  // whole outputs instead of parsing numbers.
  Write("check.py", R"PY(project = driver.GetApp().GetCore().GetProject()
schemes = project.GetRenderSchemes()
render = schemes.GetCurrentRender()
print("window %.5f %.5f" % tuple(render.GetSlider("Window")), schemes.GetCurrentPaletteID())
)PY");
  const struct {
    // The upper end of the window as a part of the full range, so "0.5" is the lower half. It is
    // text because it goes into the command line as it stands.
    const char* fraction;
    // The number of a built-in palette, or the word "transfer" for the palette made from the
    // transfer function; set.py chooses by comparing with that word.
    const char* palette;
    const char* snapshot;
    // The full list of snapshot names after the round. The second entry contains the first as
    // well, because the library keeps what the earlier round stored.
    const char* names;
  } rounds[] = {
      {"0.5", "3", "half window", "['half window']"},
      {"0.25", "transfer", "transfer", "['half window', 'transfer']"},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.snapshot);
    const auto set = Run("timeout 300 " VELMORA_HOST_BINARY " script set.py " +
                         std::string(round.fraction) + " " + round.palette + " --project a");
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    // Project b is looked at before the snapshot is loaded. In the second round it still has the
    // first round's window and palette, and the new values 0.25 and "transfer" must differ from
    // those, or the final comparison would pass without anything being moved.
    const auto before = Run("timeout 300 " VELMORA_HOST_BINARY " script check.py --project b");
    ASSERT_EQ(before.status, 0) << before.out << before.err;
    EXPECT_NE(before.out, set.out) << "b looked like a already: the test cannot tell";
    // The first snapshot name has a space in it, so the quotes are needed to make it one argument,
    // sys.argv[1].
    const auto snap = Run("timeout 300 " VELMORA_HOST_BINARY " script snap.py '" +
                          std::string(round.snapshot) + "'");
    ASSERT_EQ(snap.status, 0) << snap.out << snap.err;
    EXPECT_NE(snap.out.find(std::string("snapshots ") + round.names), std::string::npos)
        << snap.out;
    // b opens with a's window and palette.
    const auto after = Run("timeout 300 " VELMORA_HOST_BINARY " script check.py --project b");
    ASSERT_EQ(after.status, 0) << after.out << after.err;
    // Equal text means the same window to five decimals and the same palette number.
    EXPECT_EQ(after.out, set.out);
  }
}

TEST_F(HostScript, AScriptFilesQuestionsAndExercisesThatTheNextRunReadsBack) {
  // The question is filed in the question library and then converted, so it reaches the exercises
  // as a multiple choice entry. The refused entries return False; the second script checks that
  // the one named "Nine" left nothing behind.
  Write("file.py", R"PY(core = driver.GetApp().GetCore()
questions = core.GetQuestionLibrary()
exercises = core.GetExerciseLibrary()
questions.AddEntry("Capital", "Capital of France?", 1, ["Paris", "Rome"], ["Paris"])
assert exercises.AddEntryFromJson("Say", 7, '{"version": 1, "prompt": "Say the name"}')
# Refused: a menu exercise without events, a type outside the table, no JSON.
assert not exercises.AddEntryFromJson("Empty menu", 0, '{"version": 1, "events": []}')
assert not exercises.AddEntryFromJson("Nine", 9, '{"version": 1}')
assert not exercises.AddEntryFromJson("Text", 3, 'not json')
exercises.ConvertFromQuestionLibrary(questions)
print("types", exercises.GetTypeNames()[4], exercises.GetTypeNames()[1])
)PY");
  // A second process reads the libraries, so what it prints has come from disk; the first script
  // never asks for a save. An exercise that does not exist has type -1, and repr makes its empty
  // text visible in the output.
  Write("read.py", R"PY(import json
core = driver.GetApp().GetCore()
exercises = core.GetExerciseLibrary()
questions = core.GetQuestionLibrary()
print("titles", list(exercises.GetEntryTitles()), list(questions.GetEntryTitles()))
capital = json.loads(exercises.GetEntryJson("Capital"))
print("capital", exercises.GetEntryType("Capital"), capital["answer"], capital["options"])
print("say", exercises.GetEntryType("Say"), json.loads(exercises.GetEntryJson("Say"))["prompt"])
print("none", exercises.GetEntryType("Nine"), repr(exercises.GetEntryJson("Nine")))
print("question", questions.GetQuestion("Capital"), list(questions.GetCorrectAnswers("Capital")))
)PY");
  const auto filed = Run("timeout 300 " VELMORA_HOST_BINARY " script file.py");
  ASSERT_EQ(filed.status, 0) << filed.out << filed.err;
  // The names are looked up by type number: 4 is "Surface Selection" and 1 is "Multiple Choice",
  // the type the converted question has when it is read back.
  EXPECT_NE(filed.out.find("types Surface Selection Multiple Choice"), std::string::npos)
      << filed.out;
  const auto read = Run("timeout 300 " VELMORA_HOST_BINARY " script read.py");
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  // The reload groups by type: multiple choice (1) before voice (7).
  for (const char* line :
       {"titles ['Capital', 'Say'] ['Capital']", "capital 1 Paris ['Paris', 'Rome']",
        "say 7 Say the name", "none -1 ''", "question Capital of France? ['Paris']"})
    EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
}

// Exhibit mode turned on by a script over three projects filed by path:
// 15 idle seconds start the saver, 38 more open the next exhibit, and the
// pictures 40 s apart show different projects.
TEST_F(HostScript, ExhibitModeMovesOnToTheNextProjectUnattended) {
  // Each ball has a different edge length, so the size of the open stack tells which project is
  // shown. The values stay within 8 bits: at most 200 for the ball plus less than 40 for the
  // pattern. The loop stops at the first conversion that fails, which makes the whole line fail.
  const auto made = Run(
      "/usr/bin/python3 -c \"import numpy as np, tifffile\n"
      "for n in (24, 40, 56):\n"
      "  z, y, x = np.mgrid[0:n, 0:n, 0:n] + 0.5\n"
      "  v = (((x - n / 2) ** 2 + (y - n / 2) ** 2 + (z - n / 2) ** 2) <= (n / 3) ** 2) * 200\n"
      "  tifffile.imwrite('ball%d.tif' % n, (v + (x * 7 + y * 3) % 40).astype(np.uint8))\" && "
      "for n in 24 40 56; do timeout 120 " VELMORA_HOST_BINARY
      " convert ball$n.tif ball$n || exit 1; done");
  ASSERT_EQ(made.status, 0) << made.err;
  // The times are chosen around the two limits. The saver is looked at after 14 s and after 16 s,
  // either side of 15. Another 40 s lead to about 56 s, past 15 + 38 = 53 where the next exhibit
  // opens, and well before the one after it would be due. Frames run all the while, since the
  // engine notices the passing time in them.
  Write("exhibit.py", R"(import time
import numpy as np
import korvane

app = driver.GetApp()
core = app.GetCore()
for name in ("ball24", "ball40", "ball56"):
    assert app.OpenProjectByPath(name), name
    for _ in range(5):
        driver.Update()
print("library", ",".join(core.GetVolumeLibrary().GetEntryNames()))
assert not app.OpenProjectByPath("no-such-project")

def run(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        driver.Update()

def picture():
    shot = app.OffScreenRender((320, 240), False, 60.0, False)
    return korvane.GetRasterAsNumpyArray(shot, False).astype(int)

saver = core.GetScreenSaver()
saver.SetIsExhibitMode(True)
run(14.0)
print("on at 14 s", saver.GetIsScreenSaverOn())
run(2.0)
print("on at 16 s", saver.GetIsScreenSaverOn())
first = core.GetProject().GetStackSize()
a = picture()
run(40.0)
second = core.GetProject().GetStackSize()
b = picture()
print("stacks", first, second)
print("difference %.2f" % np.abs(a - b).mean())
print("still on", saver.GetIsScreenSaverOn(), "exhibit", saver.GetIsExhibitMode())
)");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script exhibit.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("library ball24,ball40,ball56\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("on at 14 s False"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("on at 16 s True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("still on True exhibit True"), std::string::npos) << result.out;
  // ball56 was open; the walk goes round to the first entry.
  EXPECT_NE(result.out.find("stacks (56.0, 56.0, 56.0) (24.0, 24.0, 24.0)"), std::string::npos)
      << result.out;
  // The number follows the word and a space, 11 characters in all, and stod stops reading at the
  // end of the line.
  const size_t at = result.out.find("difference ");
  ASSERT_NE(at, std::string::npos) << result.out;
  // An average difference above 2 of 255 levels is more than rounding would give, so the picture
  // itself has changed and not just the project's name.
  EXPECT_GT(std::stod(result.out.substr(at + 11)), 2.0) << result.out;
}

TEST_F(HostScript, ModuleImportsInDebiansPython) {
  // A module built with a sanitizer needs its run-time loaded first, which
  // Debian's python3 does not do.
  if (std::string(VELMORA_TEST_SANITIZER) != "")
    GTEST_SKIP() << "the module is built with " VELMORA_TEST_SANITIZER " sanitizer";
  // The array has shape (2, 3, 4, 3), read as depth, rows, columns and channels, so the raster is
  // RGB16 of size (4, 3, 2). Taking every second column leaves gaps in memory, and such an array
  // must be refused. There is no running engine here, so the script uses functions of the module
  // alone.
  Write("outside.py", R"(import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import korvane
a = np.arange(2 * 3 * 4 * 3, dtype=np.uint16).reshape(2, 3, 4, 3)
r = korvane.GetRasterFromNumpyArray(a)
assert r.GetDataType() == korvane.Raster.RGB16 and r.GetSize() == (4, 3, 2)
assert np.array_equal(korvane.GetRasterAsNumpyArray(r), a)
try:
    korvane.GetRasterFromNumpyArray(a[:, :, ::2])
except ValueError as error:
    print("refused:", error)
try:
    korvane.OpenProject("nothing-here")
except FileNotFoundError as error:
    print("missing project:", error)
print("version", repr(korvane.GetPackageVersionString("numpy")), repr(korvane.RunPythonScript("1", [])))
)");
  // The module lies in a folder "python" beside the one that holds the binary: two parents up from
  // build/bin/host is build, which gives build/python.
  const auto result =
      Run("timeout 120 /usr/bin/python3 outside.py " +
          Quote(fs::path(VELMORA_HOST_BINARY).parent_path().parent_path() / "python"));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("refused: the array is not C-contiguous"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("missing project: no project at nothing-here: it does not exist"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("version '' ''"), std::string::npos) << result.out;
}

}  // namespace

namespace {

TEST_F(HostScript, AScriptRecordsANarrationAndPlaysItBack) {
  // The countdown is advanced by hand in steps of 0.5 s, at most 4 s in all, so the script need
  // not wait for it. The recording then grows with real frames until 1.5 s have passed. The states
  // follow in order: Recording, Recorded after the stop, Idle after saving, Playing, and Idle
  // again at the end. The bounds on frames stop loops that would never end.
  Write("narrate.py", R"(import korvane
player = driver.GetApp().GetCore().GetNarrationPlayer()
N = korvane.NarrationPlayer
player.RecordWithCountdown("scripted")
for _ in range(8):
    if player.GetState() == N.Recording:
        break
    player.Update(0.5)
print("recording", player.GetState() == N.Recording)
player.RequireSupplementalFile("slide.png")
frames = 0
while player.GetElapsedSeconds() < 1.5 and frames < 2000:
    driver.Update()
    frames += 1
print("stopped", player.StopRecording(), player.GetState() == N.Recorded)
print("saved", player.SaveRecording(), player.GetState() == N.Idle)
print("names", list(player.GetRecordingNames()))
summary = korvane.ReadLibraryNarration("scripted")
print("file", summary.formatVersion, list(summary.supplementaryFilePaths), summary.indexTimes[0],
      summary.streamBytes > 0, summary.audioBytes > 4)
try:
    korvane.ReadLibraryNarration("absent")
except ValueError as error:
    print("absent refused")
print("play", player.Play("scripted"), player.GetState() == N.Playing)
print("seek", player.Seek(0.25), player.GetElapsedSeconds() == 0.25)
frames = 0
while player.GetState() == N.Playing and frames < 4000:
    driver.Update()
    frames += 1
print("ended", player.GetState() == N.Idle)
)");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script narrate.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // Each text is looked for with EXPECT, so one run reports all the steps that went wrong,
  // together with the complete output.
  for (const char* line :
       {"recording True", "stopped True True", "saved True True", "names ['scripted']",
        "file 5 ['slide.png'] -1.0 True True", "absent refused", "play True True",
        "seek True True", "ended True"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out << result.err;
}

}  // namespace

namespace {

// A presentation of two narrations (1 s and 2 s, from the independent
// Python writer) played to its end, and a learning module run, headless.
TEST_F(HostScript, AScriptPlaysAPresentationToItsEndAndRunsAModule) {
  // The two items last 1 s and 2 s, so the duration is 3.0. The set collects the item numbers seen
  // while frames run and must be [0, 1], which shows that the presentation moved on by itself. One
  // step to the next exercise ends the module.
  Write("present.py", R"(import time
import korvane
core = driver.GetApp().GetCore()
pm = core.GetPresentationManager()
P = korvane.PresentationManager
print("play", pm.PlayPresentation("Lesson"), pm.GetState() == P.Playing,
      pm.GetCurrentPresentationNumberOfItems())
print("duration", round(pm.GetCurrentPlayingPresentationDuration(), 3))
seen = set()
# Frames run on the wall clock; the bound only stops a presentation that
# never ends.
deadline = time.monotonic() + 120
while pm.GetState() == P.Playing and time.monotonic() < deadline:
    seen.add(pm.GetPresentationIndex())
    driver.Update()
print("ended", pm.GetState() == P.Stopped, sorted(seen))
print("absent", pm.PlayPresentation("Absent"))
lm = core.GetLearningModuleState()
lm.RunLearningModule("Quiz")
print("module", lm.IsRunning(), lm.GetCurrentLearningModuleName())
lm.GoToNextExercise()
print("module done", lm.IsRunning())
)");
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py").string();
  // The fixtures are copied into the library folders under the names the script uses: a file
  // Lesson.vlp is the presentation "Lesson". The export stands first in the line so that velmora,
  // started last, uses these folders.
  const auto result = Run(
      "export XDG_STATE_HOME=\"$PWD/state\" && "
      "mkdir -p state/Velmora/presentation state/Velmora/narration && "
      "/usr/bin/python3 " +
      Quote(script) +
      " fx && cp fx/lesson.vlp state/Velmora/presentation/Lesson.vlp && "
      "cp fx/quiz.vla state/Velmora/narration/Quiz.vla && timeout 300 " VELMORA_HOST_BINARY
      " script present.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* line : {"play True True 2", "duration 3.0", "ended True [0, 1]",
                           "absent False", "module True Quiz", "module done False"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out << result.err;
}

// The narration and supplemental libraries through korvane: kinds, a
// picture stored reduced into a show's folder, the show exported and
// imported again under another name, and a path that leaves the library.
TEST_F(HostScript, AScriptFillsTheSupplementalLibraryAndMovesASlideShow) {
  // A kind is told by the extension without regard to case, as b.MP4 shows, and a name without one
  // counts as a folder. Importing Show again while it still exists adds nothing; the same archive
  // named Copy.vlSlides makes a new show called Copy. The paths with ".." would lead to keep.txt
  // above the library and must be refused.
  Write("slides.py", R"(import shutil
import korvane
core = driver.GetApp().GetCore()
s = core.GetSupplementalLibrary()
S = korvane.SupplementalLibrary
print("kinds", [S.GetFileFormat(n) for n in ("a.png", "b.MP4", "c.vlc", "Show", "d.jpg")])
print("added", s.AddFile("big.png", "Show/"))
print("active", list(s.GetActiveFilesList()))
print("export", s.ExportSlideShow("supplemental/Show", "Show"))
print("again", list(s.ImportSlideShow("Show.vlSlides")))
shutil.copy("Show.vlSlides", "Copy.vlSlides")
print("copy", list(s.ImportSlideShow("Copy.vlSlides")), s.GetIndexByPath("supplemental/Copy/big.png"))
n = core.GetNarrationLibrary()
print("narrations", list(n.GetFiles()), list(n.GetFileNames()), n.GetIndexByPath("narration/Tour.vln"))
print("outside", n.RemoveFile("narration/../keep.txt"), s.RemoveFile("supplemental/../keep.txt"))
)");
  // The picture of 2000 x 1500 is larger than the library stores, so it has to be reduced.
  // keep.txt lies one level above both library folders, where the two paths with ".." point.
  const auto result = Run(
      "export XDG_STATE_HOME=\"$PWD/state\" && "
      "mkdir -p state/Velmora/supplemental/Show state/Velmora/narration && "
      "echo keep > state/Velmora/keep.txt && echo n > state/Velmora/narration/Tour.vln && "
      "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (2000, 1500), "
      "(200, 30, 60)).save('big.png')\" && timeout 300 " VELMORA_HOST_BINARY " script slides.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* line :
       {"kinds [1, 4, 2, 3, 0]", "added True", "active ['supplemental/Show/big.png']",
        "export True", "again []", "copy ['supplemental/Copy', 'supplemental/Copy/big.png'] 1",
        "narrations ['narration/Tour.vln'] ['Tour'] 0", "outside False False"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out << result.err;
  const std::string stored =
      VelmoraTest::ReadFileBytes(m_dir / "state/Velmora/supplemental/Show/big.png");
  // A PNG begins with 8 bytes of signature, then 4 bytes of length and the 4 letters IHDR, so
  // width and height are the bytes 16 to 23. A shorter file would make the substr below throw or
  // return too little.
  ASSERT_GE(stored.size(), 24u);
  // Both numbers are stored with the highest byte first: 0x0438 is 4 * 256 + 56 = 1080 and 0x032a
  // is 3 * 256 + 42 = 810, which keeps the 4 to 3 shape of 2000 x 1500. The length 8 is given
  // because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(stored.substr(16, 8), std::string("\0\0\x04\x38\0\0\x03\x2a", 8));  // 1080 x 810
  // Returning False is not enough; the file outside the library must still be there with its
  // content.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir / "state/Velmora/keep.txt"), "keep\n");
}

// A fresh installation: no folder of the supplemental library yet. The
// engine's start makes it, so the first pictures and cards a user adds are
// stored and listed.
TEST_F(HostScript, TheFirstSupplementalFilesOfAFreshInstallationAreStored) {
  // The second argument is put directly in front of the file name, so "x_" and card.vlc make
  // x_card.vlc. With a slash at its end, as in the slide show test, the same argument names a
  // folder.
  Write("first.py", R"(core = driver.GetApp().GetCore()
s = core.GetSupplementalLibrary()
print("added", s.AddFile("photo.png", ""), s.AddFile("card.vlc", "x_"))
print("active", sorted(s.GetActiveFilesList()))
)");
  // No library folder is made in this line, unlike in the tests before it, so the engine has to
  // create what it needs under "fresh".
  const auto result = Run(
      "export XDG_STATE_HOME=\"$PWD/fresh\" && echo card > card.vlc && "
      "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (40, 30), "
      "(200, 30, 60)).save('photo.png')\" && timeout 300 " VELMORA_HOST_BINARY " script first.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* line :
       {"added True True", "active ['supplemental/photo.png', 'supplemental/x_card.vlc']"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out << result.err;
  // The card must arrive byte for byte; the newline is the one echo adds.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir / "fresh/Velmora/supplemental/x_card.vlc"),
            "card\n");
  EXPECT_TRUE(fs::is_regular_file(m_dir / "fresh/Velmora/supplemental/photo.png"));
}

}  // namespace

// A key-frame video recorded headless: two key frames 2 s apart, recorded at
// 30 frames per second at the smallest ordinary size; the file is what
// ffprobe finds, and nothing else is left in its folder.
TEST_F(HostScript, ScriptRecordsAKeyFrameVideo) {
  // The stack gives the video a picture with a clear top and bottom, so a frame encoded upside
  // down would differ strongly from its render.
  Write("stack.py", kAsymmetricStack);
  ASSERT_EQ(Run("/usr/bin/python3 stack.py").status, 0);
  const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert stack.tif volume");
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Key frames at 0 and 2000 ms and 30 frames per second give 60 steps and 61 pictures, both ends
  // counted. A height of 90 makes the width 160. The rendered rows are reversed before the
  // comparison, since the raster holds them bottom first. The second recording asks for 91 rows,
  // which the encoder refuses, and waits 1.1 s before that so the two file names differ.
  Write("video.py", R"PY(import os, subprocess
import numpy as np
import korvane

korvane.ConfigManager.SetIntVariable("captureFrameRate", 30)
korvane.ConfigManager.SetIntVariable("videoCaptureResolution", 90)
app = driver.GetApp()
core = app.GetCore()
frames = core.GetKeyFrameManager()
capture = core.GetCaptureManager()

def step():
    # Without a window that draws, the script runs the off-screen step.
    driver.Update()
    capture.DoOffScreenRender(app)

frames.AddWorldStateKeyFrame(0, 0)
frames.AddWorldStateKeyFrame(2000, 0)
assert frames.GetWorldStateKeyFrameCount() == 2 and frames.GetEndTime() == 2000
path = frames.RecordMP4()
assert frames.GetShouldStartCapture()
steps = 0
rendered = []
while (frames.GetShouldStartCapture() or frames.GetIsCapturing()) and steps < 2000:
    before = frames.GetTime()
    step()
    last = capture.GetLastRaster()
    # One frame goes to the video on every step while capturing.
    if frames.GetIsCapturing() and last.Valid():
        rendered.append((steps, before, np.array(korvane.GetRasterAsNumpyArray(last))[0][::-1]))
    steps += 1
assert not frames.GetShouldStartCapture() and not frames.GetIsCapturing(), steps
assert not capture.HasReciever()
assert frames.GetTime() == 0
print("video", path)
print("folder", sorted(os.listdir(os.path.dirname(path))))
# Every decoded frame against the off-screen render the encoder was given.
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                     check=True, capture_output=True).stdout
decoded = np.frombuffer(raw, np.uint8).reshape(-1, 90, 160, 3)
pictures = [picture for _, _, picture in rendered][-len(decoded):]
worst = max(float(np.abs(d.astype(float) - p.astype(float)).mean()) for d, p in zip(decoded, pictures))
print("frames", len(decoded), len(rendered), "worst mean difference %.2f" % worst)
assert worst < 4.0, worst

# An odd frame height cannot be encoded (YUV 4:2:0): the recording ends at
# once and leaves no file.
korvane.ConfigManager.SetIntVariable("videoCaptureResolution", 91)
import time
time.sleep(1.1)  # the file name holds the time to the second
failed = frames.RecordMP4()
steps = 0
while (frames.GetShouldStartCapture() or frames.GetIsCapturing()) and steps < 50:
    step()
    steps += 1
assert not frames.GetIsCapturing() and steps < 10, steps
print("failed", failed, os.path.exists(failed), sorted(os.listdir(os.path.dirname(failed))))
)PY");
  const auto result = Run("timeout 600 " VELMORA_HOST_BINARY " script video.py --project volume");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const size_t at = result.out.find("video ");
  ASSERT_NE(at, std::string::npos) << result.out;
  // The path begins 6 characters after the start of "video " and ends at the newline, so its
  // length is the newline's position minus at minus 6.
  const std::string path = result.out.substr(at + 6, result.out.find('\n', at) - at - 6);
  EXPECT_NE(path.find("/volume/"), std::string::npos) << "in a folder named after the project";
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string name = fs::path(path).filename().string();
  // The list has exactly one name, so no temporary file or separate sound file may remain beside
  // the video.
  EXPECT_NE(result.out.find("folder ['" + name + "']"), std::string::npos) << result.out;
  // count_frames makes ffprobe decode the streams and count what it really gets, instead of
  // trusting the number in the file. It prints the fields in its own order, not in the order asked
  // for, so the sound line has the sample rate before the channels.
  const auto probe =
      Run("ffprobe -v error -count_frames -show_entries "
          "stream=codec_name,width,height,channels,sample_rate,nb_read_frames "
          "-of csv=p=0 " +
          Quote(path));
  ASSERT_EQ(probe.status, 0) << probe.err;
  // The first line is the picture stream: codec, width, height and the 61 frames of two seconds at
  // 30 frames per second. The sound stream has a line of its own.
  EXPECT_EQ(probe.out.substr(0, probe.out.find('\n')), "h264,160,90,61") << probe.out;
  EXPECT_NE(probe.out.find("aac,48000,1,"), std::string::npos) << probe.out;
  // The failed path must not exist, and the folder must list the first video alone, which also
  // shows that the failure did not harm the earlier file.
  EXPECT_NE(result.out.find(" False ['" + name + "']"), std::string::npos)
      << "the failed recording left nothing: " << result.out;
  EXPECT_NE(result.err.find("The video could not be recorded: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("is not even"), std::string::npos) << result.err;
  // The first number counts the decoded frames and the second the pictures taken while recording.
  // If they were equal by chance but out of step, the limit on the difference in the script would
  // catch it.
  EXPECT_NE(result.out.find("frames 61 61 worst mean difference"), std::string::npos) << result.out;
}

namespace {

// A library presentation (the independent Python writer's two narrations of
// 1 s and 2 s) exported as a video by a script, headless: the file is where
// RecordVideo said, one video stream at the configured size that lasts the
// presentation, and the recording is over when the presentation is.
TEST_F(HostScript, AScriptExportsAPresentationVideo) {
  // RecordVideo is called before the presentation plays, so the recording covers it from its first
  // frame. A name that leads out of the folder is refused. The loop waits for the presentation and
  // for the capture, since the file may need some steps after the last item.
  Write("present_video.py", R"PY(import os, time
import korvane
korvane.ConfigManager.SetIntVariable("captureFrameRate", 30)
korvane.ConfigManager.SetIntVariable("videoCaptureResolution", 90)
app = driver.GetApp()
core = app.GetCore()
pm = core.GetPresentationManager()
P = korvane.PresentationManager
frames = core.GetKeyFrameManager()
capture = core.GetCaptureManager()
print("refused", repr(pm.RecordVideo("../x")))
path = pm.RecordVideo("Talk")
print("target", os.path.basename(path))
print("play", pm.PlayPresentation("Talk"))
deadline = time.monotonic() + 120
while (pm.GetState() == P.Playing or frames.GetShouldStartCapture() or frames.GetIsCapturing()) \
        and time.monotonic() < deadline:
    driver.Update()
    capture.DoOffScreenRender(app)
print("ended", pm.GetState() == P.Stopped, frames.GetIsCapturing(), capture.HasReciever())
print("video", path)
)PY");
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py").string();
  const auto result = Run(
      "export XDG_STATE_HOME=\"$PWD/state\" && "
      "mkdir -p state/Velmora/presentation state/Velmora/narration && "
      "/usr/bin/python3 " +
      Quote(script) +
      " fx && cp fx/talk.vlp state/Velmora/presentation/Talk.vlp && timeout 300 "
      VELMORA_HOST_BINARY " script present_video.py");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* line : {"refused ''", "target Talk.mp4", "play True", "ended True False False"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out << result.err;
  const size_t at = result.out.find("video ");
  ASSERT_NE(at, std::string::npos) << result.out;
  const std::string path = result.out.substr(at + 6, result.out.find('\n', at) - at - 6);
  ASSERT_TRUE(fs::exists(path)) << path << "\n" << result.err;
  // Two kinds of entries are asked for, so two lines come back: first the picture stream with its
  // frame count, then the duration of the whole file.
  const auto probe = Run(
      "ffprobe -v error -select_streams v -count_frames "
      "-show_entries stream=codec_name,width,height,nb_read_frames "
      "-show_entries format=duration -of csv=p=0 " +
      Quote(path));
  ASSERT_EQ(probe.status, 0) << probe.err;
  // Both items, 1 s and 2 s, at 30 frames a second.
  const std::string stream = probe.out.substr(0, probe.out.find('\n'));
  // "h264,160,90," is 12 characters long; what follows it on the line is the number of frames.
  EXPECT_EQ(stream.substr(0, 12), "h264,160,90,") << probe.out;
  const int frames = std::atoi(stream.substr(12).c_str());
  // Three seconds at 30 frames per second are 90 frames, or 91 with both ends. The range from 89
  // to 93 allows for a frame or two at the change of items and at the end.
  EXPECT_GE(frames, 89) << probe.out;
  EXPECT_LE(frames, 93) << probe.out;
  // The duration stands on the second line. If it were missing, atof would give 0 and the check
  // below would fail.
  const double duration = std::atof(probe.out.substr(probe.out.find('\n') + 1).c_str());
  EXPECT_NEAR(duration, 3.0, 0.15) << probe.out;
  EXPECT_EQ(result.err.find("stopped before its end"), std::string::npos) << result.err;
}

// The same presentation recorded by a script that only runs the engine's
// frames (its window hidden): the presentation's own video and the video
// of its playing narration are each written whole, sound and pictures
// lasting as long as each other.
TEST_F(HostScript, AScriptThatOnlyRunsFramesRecordsItsVideos) {
  // Here the presentation plays first and the recording starts after it, the reverse of the test
  // above, and nothing but driver.Update is called. The loop also waits until no receiver is left,
  // so the file is complete before the engine exits. The last argument chooses which of the two
  // recorders is used.
  Write("record.py", R"PY(import sys, time
import korvane
korvane.ConfigManager.SetIntVariable("captureFrameRate", 30)
korvane.ConfigManager.SetIntVariable("videoCaptureResolution", 90)
core = driver.GetApp().GetCore()
pm = core.GetPresentationManager()
frames = core.GetKeyFrameManager()
capture = core.GetCaptureManager()
assert pm.PlayPresentation("Talk")
if sys.argv[-1] == "narration":
    path = core.GetNarrationPlayer().RecordVideo()
else:
    path = pm.RecordVideo("Talk")
deadline = time.monotonic() + 120
while (frames.GetShouldStartCapture() or frames.GetIsCapturing() or capture.HasReciever()) \
        and time.monotonic() < deadline:
    driver.Update()
print("ended", frames.GetIsCapturing(), capture.HasReciever())
print("video", path)
)PY");
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py").string();
  // The state folder is removed at the start of each pass, so the second recording cannot be
  // confused with a video left by the first.
  for (const char* recorder : {"presentation", "narration"}) {
    SCOPED_TRACE(recorder);
    const auto result = Run(
        "export XDG_STATE_HOME=\"$PWD/state\" && rm -rf state && "
        "mkdir -p state/Velmora/presentation state/Velmora/narration && "
        "/usr/bin/python3 " +
        Quote(script) +
        " fx && cp fx/talk.vlp state/Velmora/presentation/Talk.vlp && timeout 300 "
        VELMORA_HOST_BINARY " script record.py " + recorder);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("ended False False"), std::string::npos) << result.out;
    const size_t at = result.out.find("video ");
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string path = result.out.substr(at + 6, result.out.find('\n', at) - at - 6);
    ASSERT_TRUE(fs::exists(path)) << path << "\n" << result.err;
    EXPECT_EQ(result.err.find("stopped before its end"), std::string::npos) << result.err;
    const auto probe = Run(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,nb_read_frames,duration -of csv=p=0 " +
        Quote(path));
    ASSERT_EQ(probe.status, 0) << probe.err;
    // The two starting values are 1.0 apart, far more than the 1/30 s allowed at the end, so a
    // file that lacks one stream or both fails the comparison.
    double video = -1.0, audio = -2.0;
    int count = 0;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
      char kind[16] = {};
      double seconds = 0.0;
      int read = 0;
      // The pattern takes up to 15 letters and stops at the comma, which leaves room in kind for
      // the ending zero. Lines that do not give all three values are passed over.
      if (std::sscanf(line.c_str(), "%15[a-z],%lf,%d", kind, &seconds, &read) != 3) continue;
      if (std::string(kind) == "video") {
        video = seconds;
        count = read;
      } else if (std::string(kind) == "audio") {
        audio = seconds;
      }
    }
    // Even the 1 s narration alone makes about 30 frames at 30 per second. More than 20 is asked
    // for, because the recording starts while the narration is already playing.
    EXPECT_GT(count, 20) << probe.out;
    // Sound and pictures may differ by the length of one frame at most.
    EXPECT_NEAR(audio, video, 1.0 / 30.0) << probe.out;
  }
}

}  // namespace
