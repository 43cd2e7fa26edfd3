// velmora script as a user runs it: a Python file in the engine's own
// interpreter, reaching the running engine and an open project through the
// korvane module; errors, Ctrl-C and the module in Debian's own python3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const char* const kNibabelSample = "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

class HostScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  // Runs a shell line in the test's folder with its own settings folders;
  // standard output and standard error of the line are kept apart.
  struct Output {
    int status;
    std::string out;
    std::string err;
  };
  Output Run(const std::string& line) {
    const std::string env = "cd " + Quote(m_dir.Path()) + " && export HOME=" + Quote(m_dir.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_dir / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_dir / "config") + "; ";
    const auto result = VelmoraTest::RunCommand(env + "{ " + line + "; } > out.txt 2> err.txt");
    return {result.status, VelmoraTest::ReadFileBytes(m_dir / "out.txt"),
            VelmoraTest::ReadFileBytes(m_dir / "err.txt")};
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / name) << text;
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(HostScript, ScriptReadsTheOpenProjectThroughTheRunningDriver) {
  const auto converted =
      Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(kNibabelSample) + " ex");
  ASSERT_EQ(converted.status, 0) << converted.err;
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

def frame(t):
    return np.ascontiguousarray(reference[..., t].transpose(2, 1, 0)).astype(np.uint16)

# One level-0 block: the whole volume here (one brick).
block = korvane.GetRasterAsNumpyArray(stored.GetBlockSynchronous(0, 0), False)
assert block.dtype == np.uint16 and block.shape == (24, 96, 128), block.shape
assert np.array_equal(block, frame(0))
# A region reaching past the volume: zero beyond it.
region = korvane.GetRasterAsNumpyArray(
    korvane.ReadProjectRegion(stored, 0, 0, (120, 90, 20), (16, 12, 8), True), False)
expected = np.zeros((8, 12, 16), np.uint16)
expected[:4, :6, :8] = frame(0)[20:, 90:, 120:]
assert np.array_equal(region, expected)
print("block 0 matches nibabel")

project.LoadFrame(1)
for _ in range(3):
    driver.Update()
assert project.GetCurrentFrameId() == 1, project.GetCurrentFrameId()
one = korvane.GetRasterAsNumpyArray(stored.GetBlockSynchronous(1, 0), False)
assert np.array_equal(one, frame(1))
assert not np.array_equal(one, frame(0))
print("frame 1 matches nibabel")
)");
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script check.py " +
                          std::string(kNibabelSample) + " --project ex");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("(2.0, 2.0, 2.199999)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("frames 2"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("block 0 matches nibabel"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("frame 1 matches nibabel"), std::string::npos) << result.out;
}

// Two projects opened side by side with their own placements: a script
// combines them (side by side and stitched) and extracts a region with
// channels [2, 0] of the main one, carrying its colours over; velmora info
// reads the new projects back. Each refusal raises, naming what was wrong,
// and leaves no project folder behind.
TEST_F(HostScript, ScriptCombinesAndExtractsOpenProjects) {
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
  auto made = Run("/usr/bin/python3 stacks.py");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"main", "attached", "float"}) {
    const auto converted = Run("timeout 300 " VELMORA_HOST_BINARY " convert " + std::string(name) +
                               ".tif " + name);
    ASSERT_EQ(converted.status, 0) << converted.err;
  }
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
  auto result = Run("timeout 600 " VELMORA_HOST_BINARY " script readers.py --project main --attach attached");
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
  const auto info = Run("/usr/bin/python3 info.py " VELMORA_HOST_BINARY);
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("side"), std::string::npos);
  EXPECT_NE(info.out.find("picked"), std::string::npos);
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
  result = Run("timeout 300 " VELMORA_HOST_BINARY " script refuse.py --project main --attach float");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("holds floating-point data"), std::string::npos) << result.out;
  result = Run("timeout 300 " VELMORA_HOST_BINARY " script refuse.py --project main");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("no attached project is open"), std::string::npos) << result.out;
  result = Run(VELMORA_HOST_BINARY " script refuse.py --attach main");
  EXPECT_EQ(result.status, 2);
}

TEST_F(HostScript, EmbeddedInterpreterImportsTheModuleFromTheEngineFolder) {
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
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " script state.py a --b");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("argv ['a', '--b']"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("engine folder first True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("logger True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("driver ExecutionDriver True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("core True None"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("offscreen True (1, 48, 64, 3)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("50%\n"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("P: 50%"), std::string::npos) << result.err;
}

TEST_F(HostScript, RaisingScriptsExitOneWithTheirTraceback) {
  Write("raises.py", R"(import korvane, numpy
def inner():
    raise ValueError("boom")
# Raised inside a callback the interpreter calls.
sorted([2, 1], key=lambda v: inner())
)");
  Write("refused.py", "import korvane, numpy\nkorvane.GetRasterFromNumpyArray(numpy.zeros((2, 3, 4)))\n");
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

  result = Run("timeout 300 " VELMORA_HOST_BINARY " script exits.py");
  EXPECT_EQ(result.status, 3) << result.err;

  result = Run(VELMORA_HOST_BINARY " script missing.py");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot read the script missing.py"), std::string::npos);
  result = Run(VELMORA_HOST_BINARY " script");
  EXPECT_EQ(result.status, 2);
  result = Run(VELMORA_HOST_BINARY " script exits.py --project");
  EXPECT_EQ(result.status, 2);
}

// Ctrl-C ends a script that never ends, in pure Python and while the engine
// runs frames for it (the lock let go), with KeyboardInterrupt and a normal
// exit of the engine.
TEST_F(HostScript, CtrlCEndsALoopingScriptWithKeyboardInterrupt) {
  for (const char* loop : {"while True:\n    pass\n", "while True:\n    driver.Update()\n"}) {
    // ThreadSanitizer holds a signal until the thread calls into the C
    // library, which a pure-Python loop in the (uninstrumented) interpreter
    // never does.
    if (std::string(VELMORA_TEST_SANITIZER) == "thread" && std::string(loop).find("pass") != std::string::npos)
      continue;
    Write("loop.py", std::string("print('ready', flush=True)\n") + loop);
    const auto result = Run(
        "(" VELMORA_HOST_BINARY " script loop.py > loop.out 2> loop.err & pid=$!; "
        "for i in $(seq 600); do grep -q ready loop.out 2>/dev/null && break; sleep 0.1; done; "
        "sleep 0.3; kill -INT $pid; (sleep 120; kill -KILL $pid 2>/dev/null) & dog=$!; "
        "wait $pid; echo \"exit $?\"; kill $dog 2>/dev/null)");
    const std::string err = VelmoraTest::ReadFileBytes(m_dir / "loop.err");
    EXPECT_NE(result.out.find("exit 1"), std::string::npos) << loop << result.out << err;
    EXPECT_NE(err.find("KeyboardInterrupt"), std::string::npos) << loop << err;
    EXPECT_NE(err.find("Traceback"), std::string::npos) << loop << err;
  }
}

// A Python thread that never ends does not keep the lock from the engine:
// frames run and the script ends; the thread dies with the process.
TEST_F(HostScript, ALoopingThreadDoesNotStopTheEngine) {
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
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("frames ran while a thread spins"), std::string::npos) << result.out;
}

TEST_F(HostScript, ModuleImportsInDebiansPython) {
  // A module built with a sanitizer needs its run-time loaded first, which
  // Debian's python3 does not do.
  if (std::string(VELMORA_TEST_SANITIZER) != "")
    GTEST_SKIP() << "the module is built with " VELMORA_TEST_SANITIZER " sanitizer";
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
print("empty project frames", korvane.OpenProject("nothing-here").GetFrameCount())
print("version", repr(korvane.GetPackageVersionString("numpy")), repr(korvane.RunPythonScript("1", [])))
)");
  const auto result = Run("timeout 120 /usr/bin/python3 outside.py " +
                          Quote(fs::path(VELMORA_HOST_BINARY).parent_path().parent_path() / "python"));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("refused: the array is not C-contiguous"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("empty project frames 0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("version '' ''"), std::string::npos) << result.out;
}

}  // namespace
