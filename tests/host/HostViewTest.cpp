// velmora view as a user runs it: a window under Xvfb, frames, closing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A command line prefix that runs what follows on a virtual X server of its
// own, whose number no other process can take (other tests' windows carry
// the same names).
std::string OwnDisplay(const std::string& screen, const std::string& serverOptions = "") {
  return Quote(VelmoraTest::SourceDir() / "tests/support/with-display.sh") + " --screen " + screen +
         serverOptions + " ";
}

// Shell lines that wait (at most a minute) until view.log shows the first
// frame was drawn: the splash screen goes with it (the view runs with
// --verbose, so that its log is in view.log).
const char* const kWaitForFirstFrame =
    "i=0; until grep -q \"Hide SplashScreen\" view.log 2>/dev/null || [ $i -ge 1200 ]; do "
    "i=$((i+1)); sleep 0.05; done; ";

// Runs a shell command line in a fresh folder with its own settings folders.
class HostView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  VelmoraTest::CommandResult Run(const std::string& line) {
    const std::string env = "cd " + Quote(m_dir.Path()) + " && export HOME=" + Quote(m_dir.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_dir / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_dir / "config") +
                            " XDG_STATE_HOME=" + Quote(m_dir / "state") +
                            " VELMORA_WINDOW_WATCH=" + Quote(VELMORA_WINDOW_WATCH) + "; ";
    return VelmoraTest::RunCommand(env + "{ " + line + "; } 2>&1");
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(HostView, RunsTheGivenNumberOfFramesWithTheBuiltArchive) {
  // --verbose: the log, which names the archive, on standard error.
  const auto result = Run("timeout 120 " VELMORA_HOST_BINARY " --verbose view --frames 5");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("velmora: 5 frames run"), std::string::npos) << result.output;
  // Found beside the installation (the folder above the executable's), not
  // in the working directory.
  const std::string archive = fs::weakly_canonical(VELMORA_DATA_ARCHIVE).string();
  EXPECT_NE(result.output.find("Data archive: " + archive), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("GIT_DESCRIBE: "), std::string::npos);
  EXPECT_EQ(result.output.find("Missing file: shaders/"), std::string::npos) << result.output;
  // No back end is configured out of the box: no request is made, so none
  // fails in the log.
  EXPECT_EQ(result.output.find("Request ended with error"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("needs an https backend"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Missing data.sb"), std::string::npos);
  // The shipped GUI documents are found: the HUD's, the tablet's and their
  // colour variables.
  EXPECT_EQ(result.output.find("could not be read"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("HUD stays off"), std::string::npos) << result.output;
}

TEST_F(HostView, ClosingTheWindowEndsTheCommand) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  const auto result =
      Run(OwnDisplay("640x480x24") +
          "sh -c '(timeout 120 " VELMORA_HOST_BINARY
          " --verbose view > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
          "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
          kWaitForFirstFrame + "xdotool windowclose \"$w\"; wait'; cat view.log");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("frames run"), std::string::npos) << result.output;
}

TEST_F(HostView, HiddenWindowStaysHidden) {
  const auto result =
      Run(OwnDisplay("640x480x24") +
          "sh -c 'timeout 120 " VELMORA_HOST_BINARY
          " view --hidden --frames 3 & "
          "sleep 0.2; xdotool search --onlyvisible --name Velmora && echo VISIBLE-WINDOW; wait'");
  EXPECT_NE(result.output.find("velmora: 3 frames run"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("VISIBLE-WINDOW"), std::string::npos) << result.output;
}

TEST_F(HostView, WithoutGLXTheEngineStartsWindowLessAndViewFails) {
  const auto result =
      Run(OwnDisplay("640x480x24", " --server-option -extension --server-option GLX") +
          "sh -c '" VELMORA_HOST_BINARY " --verbose view --frames 2; echo \"view exit $?\"'");
  EXPECT_NE(result.output.find("Failed to create window"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("no window could be created"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("view exit 1"), std::string::npos) << result.output;
}

TEST_F(HostView, WithoutADisplayViewFails) {
  const auto result =
      Run("env -u DISPLAY " VELMORA_HOST_BINARY " --verbose view --frames 2; echo \"view exit $?\"");
  EXPECT_NE(result.output.find("Failed to initialize GLFW"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("view exit 1"), std::string::npos) << result.output;
}

TEST_F(HostView, RejectsABadFrameCount) {
  for (const char* bad : {"0", "x", "-3", "5x"}) {
    const auto result = Run(VELMORA_HOST_BINARY " view --frames " + std::string(bad));
    EXPECT_EQ(result.status, 2) << bad << ": " << result.output;
  }
}

}  // namespace

namespace {

class HostViewScreenshot : public HostView {};

TEST_F(HostViewScreenshot, WritesTheLastFrameAsAPng) {
  const auto result =
      Run("timeout 120 " VELMORA_HOST_BINARY
          " view --frames 3 --screenshot shot.png; "
          "echo \"view exit $?\"; /usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
          "i = Image.open('shot.png'); a = np.asarray(i); "
          "print('png', i.mode, i.size[0] > 0 and i.size[1] > 0, int(a.std() > 10))\"");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("wrote shot.png"), std::string::npos) << result.output;
  // No project and no skybox: the room is what the frame shows.
  EXPECT_NE(result.output.find("png RGB True 1"), std::string::npos) << result.output;
  EXPECT_FALSE(std::filesystem::exists(m_dir / "shot.png.partial"));
}

TEST_F(HostViewScreenshot, RefusesWhatCannotGiveAPicture) {
  const auto hidden =
      Run(VELMORA_HOST_BINARY " view --hidden --screenshot a.png; echo \"exit $?\"");
  EXPECT_NE(hidden.output.find("exit 2"), std::string::npos) << hidden.output;
  EXPECT_NE(hidden.output.find("needs a shown window"), std::string::npos) << hidden.output;
  const auto unwritable =
      Run("timeout 120 " VELMORA_HOST_BINARY
          " view --frames 2 --screenshot no/such/folder/a.png; echo \"exit $?\"");
  EXPECT_NE(unwritable.output.find("exit 1"), std::string::npos) << unwritable.output;
  EXPECT_NE(unwritable.output.find("could not write no/such/folder/a.png"), std::string::npos)
      << unwritable.output;
  EXPECT_FALSE(std::filesystem::exists(m_dir / "no"));
}

TEST_F(HostViewScreenshot, DisplayModeAnaglyphDrawsTheEyesApart) {
  const auto bad = Run(VELMORA_HOST_BINARY " view --display headset; echo \"exit $?\"");
  EXPECT_NE(bad.output.find("exit 2"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("--display takes desktop or anaglyph, not 'headset'"),
            std::string::npos)
      << bad.output;
  // The same start pose drawn plainly and in red/cyan stereo: the eyes stand
  // apart and turned, so the pictures differ.
  const auto result =
      Run("timeout 120 " VELMORA_HOST_BINARY
          " view --display desktop --frames 3 --screenshot plain.png; echo \"plain exit $?\"; "
          "timeout 120 " VELMORA_HOST_BINARY
          " view --display anaglyph --frames 3 --screenshot stereo.png; echo \"stereo exit $?\"; "
          "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
          "p = np.asarray(Image.open('plain.png')).astype(int); "
          "s = np.asarray(Image.open('stereo.png')).astype(int); "
          "print('same size', p.shape == s.shape); "
          "print('differs', int(np.abs(p - s).mean() > 1))\"");
  EXPECT_NE(result.output.find("plain exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("stereo exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("same size True"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("differs 1"), std::string::npos) << result.output;
}

}  // namespace

namespace {

// velmora view <project>: a stack converted by the host itself, then shown.
class HostViewProject : public HostView {
 protected:
  // A 64^3 8-bit ball written by tifffile and converted into ./ball.
  void ConvertBall() {
    const auto made =
        Run("/usr/bin/python3 -c \"import numpy as np, tifffile; "
            "z, y, x = np.mgrid[0:64, 0:64, 0:64] + 0.5; "
            "v = (((x - 32) ** 2 + (y - 32) ** 2 + (z - 32) ** 2) <= 400) * 255; "
            "tifffile.imwrite('ball.tif', v.astype(np.uint8))\" && "
            "timeout 120 " VELMORA_HOST_BINARY " convert ball.tif ball");
    ASSERT_EQ(made.status, 0) << made.output;
  }
};

TEST_F(HostViewProject, OpensAConvertedProjectAndDrawsIt) {
  ConvertBall();
  const auto result = Run(
      "timeout 180 " VELMORA_HOST_BINARY
      " view ball --frames 30 --screenshot shot.png; echo \"view exit $?\"; "
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "a = np.asarray(Image.open('shot.png')); print('drawn', int((a.max(axis=2) > 8).sum()))\"");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  const size_t at = result.output.find("drawn ");
  ASSERT_NE(at, std::string::npos) << result.output;
  EXPECT_GT(std::stol(result.output.substr(at + 6)), 100) << result.output;
}

// The red/cyan view shows the project where the plain view does: each eye's
// channels hold the bright ball, of about the same size and at about the same
// place (the eyes stand a few centimetres apart and turn 1 degree inwards).
TEST_F(HostViewProject, AnaglyphShowsTheProjectWhereThePlainViewDoes) {
  ConvertBall();
  const auto result = Run(
      "timeout 180 " VELMORA_HOST_BINARY
      " view ball --display desktop --frames 30 --screenshot plain.png; echo \"plain exit $?\"; "
      "timeout 180 " VELMORA_HOST_BINARY
      " view ball --display anaglyph --frames 30 --screenshot stereo.png; "
      "echo \"stereo exit $?\"; "
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "p = np.asarray(Image.open('plain.png')).astype(int); "
      "s = np.asarray(Image.open('stereo.png')).astype(int); "
      "w = p.shape[1]\n"
      "def report(name, bright):\n"
      "  ys, xs = np.nonzero(bright)\n"
      "  n = len(xs)\n"
      "  cx = xs.mean() / w if n else -1\n"
      "  cy = ys.mean() / w if n else -1\n"
      "  print(name, n, round(cx, 3), round(cy, 3))\n"
      "report('bright-plain', p[:, :, 0] > 200)\n"
      "report('bright-left', s[:, :, 0] > 200)\n"
      "report('bright-right', s[:, :, 1] > 200)\"");
  ASSERT_NE(result.output.find("plain exit 0"), std::string::npos) << result.output;
  ASSERT_NE(result.output.find("stereo exit 0"), std::string::npos) << result.output;
  struct Seen {
    long count = -1;
    double x = 0, y = 0;
  };
  const auto seen = [&](const std::string& name) {
    Seen s;
    const size_t at = result.output.find("\n" + name + " ");
    if (at == std::string::npos) return s;
    std::istringstream in(result.output.substr(at + name.size() + 2));
    in >> s.count >> s.x >> s.y;
    return s;
  };
  const Seen plain = seen("bright-plain");
  ASSERT_GT(plain.count, 1000) << result.output;
  for (const std::string eye : {"bright-left", "bright-right"}) {
    const Seen s = seen(eye);
    EXPECT_GT(s.count, plain.count / 2) << eye << "\n" << result.output;
    EXPECT_LT(s.count, plain.count * 2) << eye << "\n" << result.output;
    EXPECT_NEAR(s.x, plain.x, 0.05) << eye << "\n" << result.output;
    EXPECT_NEAR(s.y, plain.y, 0.05) << eye << "\n" << result.output;
  }
}

// The project shown is filed in the volume library, and found there again
// when it is named another way.
TEST_F(HostViewProject, AViewedProjectIsFiledInTheVolumeLibraryOnce) {
  ConvertBall();
  const auto result = Run(
      "timeout 180 " VELMORA_HOST_BINARY " view ball --frames 5 --screenshot shot.png; "
      "echo \"first exit $?\"; "
      "timeout 180 " VELMORA_HOST_BINARY " view ./ball/ --frames 5; echo \"second exit $?\"; "
      "f=$(find state -name VelmoraProjectsLibrary.json); "
      "echo \"path $(jq -r '.Projects.ball.path' \"$f\")\"; "
      "echo \"entries $(jq -r '.Projects | keys | join(\",\")' \"$f\")\"");
  EXPECT_NE(result.output.find("first exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("second exit 0"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(m_dir / "shot.png"));
  const std::string canonical = fs::canonical(m_dir / "ball").string();
  EXPECT_NE(result.output.find("path " + canonical), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("entries ball\n"), std::string::npos) << result.output;
}

TEST_F(HostViewProject, WhatCannotBeOpenedIsNamedAndNothingIsDrawn) {
  ConvertBall();
  // Not a project, and a project whose volume file lost its second half.
  const auto result =
      Run("mkdir notes && echo hello > notes/readme.txt; "
          "timeout 120 " VELMORA_HOST_BINARY
          " view notes --frames 3 --screenshot a.png; "
          "echo \"notes exit $?\"; "
          "truncate -s $(( $(stat -c %s ball/ball.vlg) / 2 )) ball/ball.vlg; "
          "timeout 120 " VELMORA_HOST_BINARY
          " view ball --frames 3 --screenshot b.png; "
          "echo \"ball exit $?\"");
  EXPECT_NE(result.output.find("notes exit 1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("velmora: notes is not a project"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("ball exit 1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("velmora: ball cannot be opened: its volume file"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("VLASSERT"), std::string::npos) << result.output;
  EXPECT_FALSE(std::filesystem::exists(m_dir / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "b.png"));
}

}  // namespace
namespace {

// velmora view <series> --frame/--play: a 4-frame NIfTI written by nibabel,
// converted by the host; what the options refuse exits with status 2.
TEST_F(HostViewProject, FrameAndPlayOptionsOnATimeSeries) {
  const auto made = Run(
      "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/Projects/make_frames.py").string() +
      " nifti s.nii f 40 36 12 4 && timeout 120 " VELMORA_HOST_BINARY " convert s.nii series");
  ASSERT_EQ(made.status, 0) << made.output;
  struct Case {
    const char* options;
    int status;
    const char* says;
  };
  for (const Case& c :
       {Case{"--frame 3", 0, "5 frames run"}, Case{"--play --loop --fps 30", 0, "5 frames run"},
        Case{"--play", 0, "5 frames run"},
        Case{"--frame 4", 2, "frame 4 does not exist: series has 4 frames"},
        Case{"--frame -1", 2, "--frame takes a frame number from 0"},
        Case{"--play --fps 7", 2, "--fps takes one of 0.5, 1, 3"},
        Case{"--loop", 2, "--loop and --fps go with --play"}}) {
    const auto result = Run(std::string("timeout 120 " VELMORA_HOST_BINARY " view series ") +
                            c.options + " --frames 5 --hidden; echo \"exit $?\"");
    EXPECT_NE(result.output.find("exit " + std::to_string(c.status)), std::string::npos)
        << c.options << "\n"
        << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.options << "\n" << result.output;
  }
}

}  // namespace
namespace {

// velmora view <project> --channel-color/--preset: the settings land in the
// project's metadata store (read back with plyvel from the packed .vlm) and
// the next opening with the same preset starts from them.
TEST_F(HostViewProject, ChannelColoursAndPresetAreStoredAndReopened) {
  ConvertBall();
  const std::string readKeys =
      "/usr/bin/python3 -c \"import zipfile, tempfile, os, plyvel, struct; "
      "d = tempfile.mkdtemp(dir='.'); zipfile.ZipFile('ball/ball.vlm').extractall(d); "
      "db = plyvel.DB(d); "
      "c = db.get(b'default::lorSwitch::'); r = db.get(b'default::aybackHz'); "
      "n = struct.unpack('<i', c[:4])[0]; "
      "print('colours', *struct.unpack('<%di' % n, c[4:4 + 4 * n]), 'rate', len(r)); "
      "print('preset0', db.get(b'default::colorSwitch::') is not None)\"";
  auto result = Run("timeout 120 " VELMORA_HOST_BINARY
                    " view ball --channel-color 1=blue --channel-color '2=light blue' --preset 2 "
                    "--frames 2 --hidden; echo \"exit $?\"; " +
                    readKeys);
  EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("colours 7 5 4 6 rate 4"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("preset0 False"), std::string::npos) << result.output;

  // Reopened with preset 2, channel 1 keeps the stored blue while channel 0 changes.
  result =
      Run("timeout 120 " VELMORA_HOST_BINARY
          " view ball --preset 2 --channel-color 0=red --frames 2 --hidden; echo \"exit $?\"; " +
          readKeys);
  EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("colours 0 5 4 6 rate 4"), std::string::npos) << result.output;

  struct Case {
    const char* options;
    const char* says;
  };
  for (const Case& c :
       {Case{"--preset 1000", "--preset takes a preset from 0 to 9"},
        Case{"--channel-color 4=red", "--channel-color takes CHANNEL=COLOUR"},
        Case{"--channel-color 1=Red", "--channel-color takes CHANNEL=COLOUR"},
        Case{"--channel-color 1=lightblue", "--channel-color takes CHANNEL=COLOUR"}}) {
    result = Run(std::string("timeout 120 " VELMORA_HOST_BINARY " view ball ") + c.options +
                 " --frames 1 --hidden; echo \"exit $?\"");
    EXPECT_NE(result.output.find("exit 2"), std::string::npos) << c.options << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.options << result.output;
  }
}

// Flying in velmora view: the window is found with xdotool and the start
// pose is left to settle. S flies back until the ball is small, then W is
// tapped until it is twice as large as there; the window is closed and the
// last frame written. Going back first leaves room to approach: a slow
// machine's frame may carry a tap a metre, and from the start pose (half a
// metre away) that flies through the ball and out of its sight, which looks
// just like flying away.
TEST_F(HostViewProject, HoldingWFliesTowardsTheVolume) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  const auto flown = Run(
      OwnDisplay("800x600x24") +
      "sh -c '(timeout 600 " VELMORA_HOST_BINARY
      " --verbose view ball --screenshot flown.png > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame +
      // The start pose glides in from a white room: settled means a
      // picture that is not bright all over.
      ". ./window_probe.sh; wait_until_settled; n=0; "
      "while [ $settled -ge $area ] && [ $n -lt 5 ]; do "
      "wait_until_changed $still; wait_until_settled; n=$((n + 1)); done; "
      "echo \"settled at $settled of $area\"; start=$settled; "
      "xdotool mousemove --window \"$w\" 20 20; wait_until_settled; "
      "tap_until_bright s below $((start / 4)) grow || echo \"never shrank below $((start / 4))\"; "
      "echo \"flew back to $settled\"; "
      "tap_until_bright w above $((settled * 2 + 1)) || echo \"never grew past $settled\"; "
      "xdotool windowclose \"$w\"; wait'; cat view.log; "
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "a = np.asarray(Image.open('flown.png')); print('drawn', int((a.max(axis=2) > "
      "120).sum()))\"");
  ASSERT_NE(flown.output.find("view exit 0"), std::string::npos) << flown.output;
  // The ball is counted by the pixels brighter than any surface of the room
  // around it (its walls, floor and lamps are flat greys up to about 106).
  auto number = [&](const std::string& label) {
    const size_t at = flown.output.find(label);
    return at == std::string::npos ? -1L : std::stol(flown.output.substr(at + label.size()));
  };
  const long start = number("settled at "), back = number("flew back to "),
             after = number("drawn ");
  ASSERT_GT(start, 100) << flown.output;
  ASSERT_GE(back, 0) << flown.output;
  std::printf("ball pixels: %ld at the start, %ld flown back, %ld after W\n", start, back, after);
  EXPECT_LT(back, start) << "S did not fly away from the ball\n" << flown.output;
  EXPECT_GT(after, back * 2) << "W did not fly towards the ball\n" << flown.output;
}

}  // namespace

namespace {

// The main view of the virtual display on the desktop: in front of the start
// pose without a project, with the mouse cursor drawn on it, and gone after M.
class HostViewMenu : public HostView {};

TEST_F(HostViewMenu, TheMenuViewShowsTheMouseCursorAndMHidesIt) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  // Each step waits for the window to show its effect (the start pose has
  // settled, the cursor is drawn, the view went away), not for a time.
  auto run = [&](const std::string& shot, const std::string& keys) {
    return Run(OwnDisplay("800x600x24") +
               "sh -c '(timeout 600 " VELMORA_HOST_BINARY " --verbose view --screenshot " + shot +
               " > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
               "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
               kWaitForFirstFrame +
               ". ./window_probe.sh; wait_until_settled; "
               "eval $(xdotool getwindowgeometry --shell \"$w\"); "
               "xdotool mousemove --window \"$w\" $((WIDTH / 2)) $((HEIGHT / 2)); "
               "wait_until_changed $still; wait_until_settled; " +
               keys +
               "xdotool windowclose \"$w\"; wait'; cat view.log; "
               "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
               "a = np.asarray(Image.open('" +
               shot +
               "').convert('RGB')).astype(int); h, w = a.shape[:2]; "
               // The panel: the colour of a band above the picture's centre.
               "band = a[h // 2 - 60:h // 2 - 30, w // 2 - 100:w // 2 + 100].reshape(-1, 3); "
               "panel = np.median(band, axis=0); "
               "print('panel', int(np.abs(band - panel).max() <= 2), *panel.astype(int)); "
               // The cursor: pixels near the centre that differ from the panel.
               "c = a[h // 2 - 12:h // 2 + 12, w // 2 - 12:w // 2 + 12].reshape(-1, 3); "
               "print('cursor', int((np.abs(c - panel).max(axis=1) > 30).sum()))\"");
  };
  auto figure = [](const std::string& output, const std::string& key) {
    const size_t at = output.find(key + " ");
    return at == std::string::npos ? -1L : std::stol(output.substr(at + key.size() + 1));
  };
  const auto shown = run("shown.png", "");
  ASSERT_NE(shown.output.find("view exit 0"), std::string::npos) << shown.output;
  // One flat panel colour over the middle of the picture, the dark panel of
  // the menus, and the cursor sprite on it under the mouse.
  EXPECT_EQ(figure(shown.output, "panel"), 1) << shown.output;
  EXPECT_GT(figure(shown.output, "cursor"), 20) << shown.output;

  const auto hidden =
      run("hidden.png", "xdotool key m; wait_until_changed $still; wait_until_settled; ");
  ASSERT_NE(hidden.output.find("view exit 0"), std::string::npos) << hidden.output;
  EXPECT_NE(VelmoraTest::ReadFileBytes(m_dir / "shown.png"),
            VelmoraTest::ReadFileBytes(m_dir / "hidden.png"));
  EXPECT_EQ(figure(hidden.output, "cursor"), 0) << "no cursor without the view\n" << hidden.output;
  // Nor the panel's colour where the view was.
  const size_t at = shown.output.find("panel 1 ");
  ASSERT_NE(at, std::string::npos) << shown.output;
  const std::string panel = shown.output.substr(at + 8, shown.output.find('\n', at) - at - 8);
  EXPECT_EQ(hidden.output.find(" " + panel + "\n"), std::string::npos) << hidden.output;
}

// Every button of the navigation bar under the menu view, clicked with the
// mouse twice (its page in front, then hidden again), without a project and
// with one (its menus shown with M): the window stays up through all of them, and the pages that open
// change what the window shows. The bar's buttons sit in a row under the
// view of the 1200x800 window, 47.5 pixels apart, 245 pixels below its
// centre.
TEST_F(HostViewMenu, EveryNavigationBarButtonKeepsTheWindowUp) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  const auto made =
      Run("/usr/bin/python3 -c \"import numpy as np, tifffile; "
          "z, y, x = np.mgrid[0:32, 0:32, 0:32] + 0.5; "
          "v = (((x - 16) ** 2 + (y - 16) ** 2 + (z - 16) ** 2) <= 100) * 255; "
          "tifffile.imwrite('ball.tif', v.astype(np.uint8))\" && "
          "timeout 120 " VELMORA_HOST_BINARY " convert ball.tif ball");
  ASSERT_EQ(made.status, 0) << made.output;
  struct Button {
    const char* name;
    int offset;  // from the window's centre
    bool opensAPage;
  };
  const Button buttons[] = {{"projects", -177, true}, {"image", -129, false},
                            {"share", -82, false},    {"exit", -34, false},
                            {"tutorials", 13, true},  {"settings", 60, true},
                            {"tools", 108, true}};
  for (const std::string project : {"", "ball"}) {
    std::string clicks;
    for (const Button& b : buttons)
      for (const std::string pass : {"open", "hide"}) {
        // Only a page that opens is waited for; the other clicks change
        // nothing that must be seen, and the window is looked at when it
        // has settled (frames drawn after the click). The second click
        // finds the pointer where the first left it, on a settled picture.
        const std::string wait = b.opensAPage && pass == "open"
                                     ? "wait_until_changed $before 100 && c=1 || c=0; "
                                     : "c=0; ";
        if (pass == "open")
          clicks += "xdotool mousemove --window \"$w\" $((WIDTH / 2 + " +
                    std::to_string(b.offset) + ")) $((HEIGHT / 2 + 245)); wait_until_settled; "
                    "before=$still; ";
        clicks += "xdotool click 1; " + wait + "wait_until_settled; window_alive && a=1 || a=0; "
                  "echo \"" + b.name + " " + pass + " alive $a changed $c\"; ";
      }
    const auto result = Run(
        OwnDisplay("1280x1024x24") + "sh -c '(timeout 900 " VELMORA_HOST_BINARY " --verbose view " +
        project + " > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
        "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
        kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; "
        "eval $(xdotool getwindowgeometry --shell \"$w\"); echo \"window $WIDTH $HEIGHT\"; " +
        // With a project the menus start hidden: M shows them.
        (project.empty() ? "" : "xdotool key m; wait_until_changed $still; ") + clicks + "xdotool windowclose \"$w\"; wait'; cat view.log");
    const std::string& o = result.output;
    SCOPED_TRACE("project '" + project + "'");
    ASSERT_NE(o.find("window 1200 800"), std::string::npos) << o;
    EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
    EXPECT_EQ(o.find("Segmentation fault"), std::string::npos) << o;
    for (const Button& b : buttons) {
      for (const std::string pass : {"open", "hide"}) {
        EXPECT_NE(o.find(std::string(b.name) + " " + pass + " alive 1"), std::string::npos)
            << b.name << " " << pass << "\n" << o;
      }
      if (b.opensAPage) {
        EXPECT_NE(o.find(std::string(b.name) + " open alive 1 changed 1"), std::string::npos)
            << b.name << "\n" << o;
      }
    }
  }
}

}  // namespace

namespace {

// The about list, the profiler window on Alt+P and the splash screen.
class HostEdges : public HostView {};

TEST_F(HostEdges, LicensesArePrintedOneLibraryALine) {
  const auto result = Run(VELMORA_HOST_BINARY " --licenses; echo \"exit $?\"");
  EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Dear ImGui\tExpat\thttps://"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("GLFW\tZlib\thttps://www.glfw.org"), std::string::npos);
}

TEST_F(HostEdges, AnUnreadableLicenceListFailsAndNamesTheFile) {
  // The host copied beside resources that hold a damaged list, then none.
  const fs::path host = m_dir / "bin" / "velmora";
  fs::create_directories(host.parent_path() / "resources");
  fs::copy_file(VELMORA_HOST_BINARY, host);
  VelmoraTest::WriteFileBytes(host.parent_path() / "resources" / "licenses.json", "[1, 2");
  const auto damaged = Run(Quote(host) + " --licenses; echo \"exit $?\"");
  EXPECT_NE(damaged.output.find("exit 1"), std::string::npos) << damaged.output;
  EXPECT_NE(damaged.output.find("Failed to parse licenses.json"), std::string::npos)
      << damaged.output;
  fs::remove(host.parent_path() / "resources" / "licenses.json");
  const auto missing = Run(Quote(host) + " --licenses; echo \"exit $?\"");
  EXPECT_NE(missing.output.find("exit 1"), std::string::npos) << missing.output;
  EXPECT_NE(missing.output.find("Missing About JSON file: licenses.json"), std::string::npos)
      << missing.output;
}

TEST_F(HostEdges, AltPOpensTheProfilerWindowWhichMatchesItsReference) {
  if (VelmoraTest::RunCommand("command -v xdotool && command -v import").status != 0)
    GTEST_SKIP() << "xdotool or ImageMagick missing";
  const std::string reference =
      (VelmoraTest::SourceDir() / "tests/host/reference/profiler.png").string();
  const auto result =
      Run(OwnDisplay("1920x1080x24") +
          "sh -c '"
          // The log (--verbose) notes the hot key.
          "(timeout 120 " VELMORA_HOST_BINARY
          " --verbose view > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
          "w=$(timeout 60 xdotool search --sync --onlyvisible --name \"^Velmora$\" | head -1); " +
          kWaitForFirstFrame +
          "xdotool windowfocus --sync \"$w\"; xdotool key alt+p; "
          "p=$(timeout 30 xdotool search --sync --onlyvisible --name \"^Velmora profiler$\" | head "
          "-1); "
          "[ -n \"$p\" ] && echo PROFILER-OPEN; xdotool mousemove 1910 1070; sleep 1.5; import "
          "-window \"$p\" profiler.png; "
          "xdotool windowclose \"$w\"; wait; "
          "xdotool search --name \"^Velmora profiler$\" >/dev/null && echo PROFILER-LEFT'; cat "
          "view.log");
  EXPECT_NE(result.output.find("PROFILER-OPEN"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Hot key 100"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("PROFILER-LEFT"), std::string::npos) << result.output;
  ASSERT_TRUE(fs::exists(m_dir / "profiler.png")) << result.output;
  // The window's layout (Stats, Graphs, Logs on a grey ground) against the
  // reviewed picture, at a tenth of the size: figures and log lines differ
  // from run to run, the windows do not.
  const auto compared = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "a = Image.open('" +
      (m_dir / "profiler.png").string() +
      "').convert('RGB'); "
      "b = Image.open('" +
      reference +
      "').convert('RGB'); "
      "print('size', a.size == b.size, a.size); "
      "s = (a.size[0] // 10, a.size[1] // 10); "
      "x = np.asarray(a.resize(s, Image.BOX), float); y = np.asarray(b.resize(s, Image.BOX), "
      "float); "
      "print('diff %.2f' % np.abs(x - y).mean())\"");
  EXPECT_NE(compared.output.find("size True"), std::string::npos) << compared.output;
  const size_t at = compared.output.find("diff ");
  ASSERT_NE(at, std::string::npos) << compared.output;
  EXPECT_LT(std::stod(compared.output.substr(at + 5)), 4.0) << compared.output;
}

TEST_F(HostEdges, TheSplashScreenShowsUntilTheFirstFrame) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  // Watches for the splash window while the engine starts (for up to a
  // minute: a loaded machine can take long to show it), then checks it is
  // gone once the engine window is shown.
  const auto result =
      Run(OwnDisplay("1280x1024x24") +
          "sh -c '"
          "(timeout 120 " VELMORA_HOST_BINARY
          " --verbose view > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
          "i=0; while [ $i -lt 3000 ]; do "
          "  if xdotool search --classname \"^SplashWindow$\" >/dev/null 2>&1; then echo "
          "SPLASH-SEEN; break; fi; "
          "  i=$((i+1)); sleep 0.02; done; "
          "w=$(timeout 60 xdotool search --sync --onlyvisible --name \"^Velmora$\" | head -1); " +
          std::string(kWaitForFirstFrame) +
          "xdotool search --classname \"^SplashWindow$\" >/dev/null 2>&1 && echo SPLASH-STAYED; "
          "xdotool windowclose \"$w\"; wait'; cat view.log");
  EXPECT_NE(result.output.find("SPLASH-SEEN"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("SPLASH-STAYED"), std::string::npos) << result.output;
  const size_t shown = result.output.find("Show SplashScreen");
  const size_t hidden = result.output.find("Hide SplashScreen");
  const size_t glfw = result.output.find("Compiled against GLFW");
  ASSERT_NE(shown, std::string::npos) << result.output;
  ASSERT_NE(hidden, std::string::npos) << result.output;
  EXPECT_LT(shown, glfw);
  EXPECT_LT(glfw, hidden);
  EXPECT_EQ(result.output.find("No splash picture"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
}

// The main menu in velmora view with a library of one converted project,
// listed with a green thumbnail drawn by PIL: Control opens the menu (the
// page is drawn on the desktop's menu view), and a click on the row opens the
// project in the project viewer.
class HostViewLibrary : public HostViewProject {};

TEST_F(HostViewLibrary, ControlOpensTheMainMenuAndAClickOpensTheProject) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  const auto library =
      Run("/usr/bin/python3 -c \"import base64, io, json, os; from PIL import Image; "
          "b = io.BytesIO(); Image.new('RGB', (32, 32), (0, 255, 0)).save(b, 'PNG'); "
          "os.makedirs('state/Velmora', exist_ok=True); "
          "e = {'name': 'Ball', 'path': os.path.abspath('ball'), 'type': 'dense', 'signed': 0, "
          "'displayPath': '', 'thumbnail': base64.b64encode(b.getvalue()).decode()}; "
          "json.dump({'Version': '1.2', 'Folders': [], 'SyncedFolders': [], "
          "'Projects': {'Ball': e}}, open('state/Velmora/VelmoraProjectsLibrary.json', 'w'))\"");
  ASSERT_EQ(library.status, 0) << library.output;
  // Where the row's green thumbnail shows in a grab of the window: its
  // centre and size, or "none".
  VelmoraTest::WriteFileBytes(
      m_dir / "find_green.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "g = (a[:, :, 1] > 120) & (a[:, :, 1] > 2 * a[:, :, 0]) & (a[:, :, 1] > 2 * a[:, :, 2])\n"
      "ys, xs = np.nonzero(g)\n"
      "print(int(xs.mean()), int(ys.mean()), len(xs)) if len(xs) > 20 else print('none')\n");
  const std::string findGreen = "import -window \"$w\" png:- | /usr/bin/python3 find_green.py";
  // Each step waits for what it needs to see (the first frame, a still
  // picture, the green row), not for a time. The log (--verbose) has the
  // state stack's pushes.
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      "sh -c '(timeout 900 " VELMORA_HOST_BINARY
      " --verbose view > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame +
      ". ./window_probe.sh; wait_until_settled; xdotool key Control_L; "
      "i=0; until [ \"$(" +
      findGreen +
      ")\" != none ] || [ $i -ge 600 ]; do i=$((i+1)); "
      "sleep 0.5; done; wait_until_settled; set -- $(" +
      findGreen +
      "); echo \"row at $1 $2 ($3)\"; "
      "xdotool mousemove --window \"$w\" $1 $2; wait_until_changed $still; xdotool click 1; "
      "i=0; until grep -q \"PushState: 2\" view.log || [ $i -ge 600 ]; do i=$((i+1)); sleep 0.5; "
      "done; wait_until_settled; echo \"after: $(" +
      findGreen +
      ")\"; "
      "xdotool windowclose \"$w\"; wait'; cat view.log");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("row at "), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("row at  "), std::string::npos) << "no green row\n" << result.output;
  // The stack: base, main menu, project viewer.
  EXPECT_NE(result.output.find("PushState: 1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("PushState: 2"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("after: none"), std::string::npos)
      << "the menu made way for the volume\n"
      << result.output;
  EXPECT_EQ(result.output.find("could not be opened"), std::string::npos) << result.output;
}

// A project opened from the list starts as `view <project>` starts it: in
// the maximum projection unless settings were saved for it, so the two
// pictures of a ball that fades from its centre to its edge are the same
// (the mean along the rays would draw its centre at about half the
// brightness).
TEST_F(HostViewLibrary, AProjectOpenedFromTheListLooksAsFromTheCommandLine) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  const auto made = Run(
      "/usr/bin/python3 -c \"import numpy as np, tifffile; "
      "z, y, x = np.mgrid[0:64, 0:64, 0:64] + 0.5; "
      "r = np.sqrt((x - 32) ** 2 + (y - 32) ** 2 + (z - 32) ** 2); "
      "tifffile.imwrite('ball.tif', np.clip(255 * (1 - r / 24), 0, 255).astype(np.uint8))\" && "
      "timeout 120 " VELMORA_HOST_BINARY " convert ball.tif ball && "
      "/usr/bin/python3 -c \"import base64, io, json, os; from PIL import Image; "
      "b = io.BytesIO(); Image.new('RGB', (32, 32), (0, 255, 0)).save(b, 'PNG'); "
      "os.makedirs('state/Velmora', exist_ok=True); "
      "e = {'name': 'Ball', 'path': os.path.abspath('ball'), 'type': 'dense', 'signed': 0, "
      "'displayPath': '', 'thumbnail': base64.b64encode(b.getvalue()).decode()}; "
      "json.dump({'Version': '1.2', 'Folders': [], 'SyncedFolders': [], "
      "'Projects': {'Ball': e}}, open('state/Velmora/VelmoraProjectsLibrary.json', 'w'))\"");
  ASSERT_EQ(made.status, 0) << made.output;
  VelmoraTest::WriteFileBytes(
      m_dir / "find_green.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "g = (a[:, :, 1] > 120) & (a[:, :, 1] > 2 * a[:, :, 0]) & (a[:, :, 1] > 2 * a[:, :, 2])\n"
      "ys, xs = np.nonzero(g)\n"
      "print(int(xs.mean()), int(ys.mean())) if len(xs) > 20 else print('none')\n");
  const std::string findGreen = "timeout -k 2 15 import -window \"$w\" png:- | "
                                "/usr/bin/python3 find_green.py";
  const auto view = [&](const std::string& arguments, const std::string& steps) {
    return Run(OwnDisplay("1280x1024x24") + "sh -c '(timeout 900 " VELMORA_HOST_BINARY " --verbose view " +
               arguments + " > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
               "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
               kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; " + steps +
               "xdotool windowclose \"$w\"; wait'; cat view.log");
  };
  const auto cli = view("ball --screenshot cli.png", "");
  ASSERT_NE(cli.output.find("view exit 0"), std::string::npos) << cli.output;
  const auto menu = view(
      "--screenshot menu.png",
      "xdotool key Control_L; i=0; until [ \"$(" + findGreen + ")\" != none ] || [ $i -ge 200 ]; "
      "do i=$((i+1)); sleep 0.3; done; wait_until_settled; set -- $(" + findGreen + "); "
      "xdotool mousemove --window \"$w\" $1 $2; sleep 0.3; xdotool click 1; "
      "i=0; until [ \"$(" + findGreen + ")\" = none ] || [ $i -ge 200 ]; do i=$((i+1)); "
      "sleep 0.3; done; xdotool mousemove --window \"$w\" 5 400; sleep 1; wait_until_settled; ");
  ASSERT_NE(menu.output.find("view exit 0"), std::string::npos) << menu.output;
  const auto compared = Run(
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "a, b = (np.asarray(Image.open(f).convert('L')).astype(int) for f in ('cli.png', 'menu.png')); "
      "h, w = a.shape; c = (slice(h // 4, 3 * h // 4), slice(w // 4, 3 * w // 4)); "
      "print('centres', a[h // 2 - 20:h // 2 + 20, w // 2 - 20:w // 2 + 20].max(), "
      "b[h // 2 - 20:h // 2 + 20, w // 2 - 20:w // 2 + 20].max()); "
      "print('differ', round(float(np.abs(a[c] - b[c]).mean()), 2))\"");
  int cliCentre = -1, menuCentre = -1;
  double differ = 1e9;
  const size_t at = compared.output.find("centres ");
  ASSERT_NE(at, std::string::npos) << compared.output;
  ASSERT_EQ(std::sscanf(compared.output.c_str() + at, "centres %d %d\ndiffer %lf", &cliCentre,
                        &menuCentre, &differ),
            3)
      << compared.output;
  // Both drawn as the maximum projection: the centre of the ball near full
  // brightness, and the two pictures alike to within a few levels.
  EXPECT_GT(cliCentre, 200) << compared.output;
  EXPECT_GT(menuCentre, 200) << compared.output;
  EXPECT_LT(differ, 3.0) << compared.output;
}

// Control opens and closes the menus over an open project as M does: the
// menus' blue-grey panels (never in the grey room or the white ball) show
// after each first press and are gone after each second.
TEST_F(HostViewLibrary, ControlOpensAndClosesTheMenusOverAProject) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  VelmoraTest::WriteFileBytes(
      m_dir / "panels.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "r, b = a[:, :, 0], a[:, :, 2]\n"
      "print(int(((b - r > 12) & (r > 60) & (r < 200)).sum()))\n");
  const std::string panels =
      "$(timeout -k 2 15 import -window \"$w\" png:- | /usr/bin/python3 panels.py)";
  std::string presses;
  // (Right Control reaches the same handler; xdotool cannot type it on
  // the virtual server's key map, so it is left out here.)
  for (const char* key : {"Control_L"})
    for (const char* pass : {"open", "close", "open again", "close again"})
      presses += std::string("xdotool key ") + key +
                 "; wait_until_changed $still 60; wait_until_settled; echo \"" + key + " " +
                 pass + " " + panels + "\"; ";
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      "sh -c '(timeout 900 " VELMORA_HOST_BINARY
      " --verbose view ball > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; echo \"start " + panels +
      "\"; " + presses + "xdotool windowclose \"$w\"; wait'; cat view.log");
  const std::string& o = result.output;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  const auto count = [&](const std::string& key) {
    const size_t at = o.find(key + " ");
    return at == std::string::npos ? -1L : std::stol(o.substr(at + key.size() + 1));
  };
  EXPECT_EQ(count("start"), 0) << o;
  for (const std::string pass : {"", " again"}) {
    EXPECT_GT(count("Control_L open" + pass), 20000) << pass << "\n" << o;
    EXPECT_EQ(count("Control_L close" + pass), 0) << pass << "\n" << o;
  }
}

// A project another program is writing (it holds the project's lock file),
// chosen from the list: the window says so, and the list stays (its row is still there once the message has
// gone).
TEST_F(HostViewLibrary, ABusyProjectFromTheListIsNamedInTheWindow) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  const auto library =
      Run("/usr/bin/python3 -c \"import base64, io, json, os; from PIL import Image; "
          "b = io.BytesIO(); Image.new('RGB', (32, 32), (0, 255, 0)).save(b, 'PNG'); "
          "os.makedirs('state/Velmora', exist_ok=True); "
          "e = {'name': 'Ball', 'path': os.path.abspath('ball'), 'type': 'dense', 'signed': 0, "
          "'displayPath': '', 'thumbnail': base64.b64encode(b.getvalue()).decode()}; "
          "json.dump({'Version': '1.2', 'Folders': [], 'SyncedFolders': [], "
          "'Projects': {'Ball': e}}, open('state/Velmora/VelmoraProjectsLibrary.json', 'w'))\"");
  ASSERT_EQ(library.status, 0) << library.output;
  VelmoraTest::WriteFileBytes(
      m_dir / "look.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "h, w = a.shape[:2]\n"
      "if sys.argv[1] == 'prompt':\n"
      // The list's empty area under its row: what differs from its colour.
      "  r = a[int(h * 0.32):int(h * 0.6), int(w * 0.3):int(w * 0.75)].reshape(-1, 3)\n"
      "  print(int((np.abs(r - np.median(r, axis=0)).max(axis=1) > 8).sum()))\n"
      "else:\n"
      "  g = (a[:, :, 1] > 200) & (a[:, :, 0] + a[:, :, 2] < 60)\n"
      "  ys, xs = np.nonzero(g)\n"
      "  print(int(xs.mean()), int(ys.mean())) if len(xs) > 200 else print('none')\n");
  const std::string look = "timeout -k 2 15 import -window \"$w\" png:- | /usr/bin/python3 look.py";
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      // A program writing the project holds its lock file.
      "sh -c '(/usr/bin/python3 -c \"import fcntl, time\nf = open(\\\"ball/ball.lock\\\", "
      "\\\"a\\\")\nfcntl.flock(f, fcntl.LOCK_EX)\nprint(\\\"held\\\", flush=True)\n"
      "time.sleep(600)\" > hold.log & echo $! > hold.pid); "
      "i=0; until grep -q held hold.log || [ $i -ge 300 ]; do i=$((i+1)); sleep 0.1; done; "
      // The log (--verbose) keeps the reason with the lock file.
      "(timeout 900 " VELMORA_HOST_BINARY " --verbose view > view.log 2>&1; echo \"view exit $?\" >> "
      "view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name \"^Velmora$\" | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; xdotool key Control_L; "
      "i=0; until [ \"$(" + look + " row)\" != none ] || [ $i -ge 200 ]; do i=$((i+1)); "
      "sleep 0.3; done; wait_until_settled; set -- $(" + look + " row); "
      "xdotool mousemove --window \"$w\" $1 $2; sleep 0.3; "
      "echo \"before $(" + look + " prompt)\"; xdotool click 1; "
      "i=0; p=0; until [ $p -gt 5000 ] || [ $i -ge 100 ]; do i=$((i+1)); p=$(" + look +
      " prompt); done; echo \"message $p\"; "
      "i=0; until [ \"$(" + look + " prompt)\" -lt 100 ] || [ $i -ge 200 ]; do i=$((i+1)); "
      "sleep 0.3; done; wait_until_settled; echo \"after: $(" + look + " row)\"; "
      "xdotool windowclose \"$w\"; wait; kill $(cat hold.pid) 2>/dev/null'; "
      "cat view.log");
  const std::string& o = result.output;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  const size_t at = o.find("message ");
  ASSERT_NE(at, std::string::npos) << o;
  EXPECT_GT(std::stol(o.substr(at + 8)), 5000) << "no message in the window\n" << o;
  const size_t before = o.find("before ");
  ASSERT_NE(before, std::string::npos) << o;
  EXPECT_LT(std::stol(o.substr(before + 7)), 500) << "the empty list area was not plain\n" << o;
  EXPECT_NE(o.find("is being written by another program"), std::string::npos) << o;
  EXPECT_EQ(o.find("after: none"), std::string::npos) << "the list went away\n" << o;
}

// The Image button of the navigation bar hides the project's page when it
// is in front and shows it again, the bar fits the window, and the page's
// preset buttons 1, 2 and 3
// choose presets 1, 2 and 3; no page logs an action of the bar or of
// another receiver as unknown. The page is found by its blue-grey panels.
TEST_F(HostViewLibrary, TheImageButtonHidesAndShowsItsPageAndThePresetsAreTaken) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  VelmoraTest::WriteFileBytes(
      m_dir / "panels.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "r, b = a[:, :, 0], a[:, :, 2]\n"
      "m = (b - r > 12) & (r > 60) & (r < 200)\n"
      "print(int(m.sum()), int(m[-12:].sum()))\n");
  const std::string panels =
      "$(timeout -k 2 15 import -window \"$w\" png:- | /usr/bin/python3 panels.py)";
  // The bar's Image button, then the page's preset buttons, from the
  // 1200x800 window's centre.
  const auto click = [](const std::string& x, const std::string& y) {
    return "xdotool mousemove --window \"$w\" $((WIDTH / 2 + " + x + ")) $((" + y +
           ")); sleep 0.3; wait_until_settled; xdotool click 1; ";
  };
  const std::string image = click("-129", "HEIGHT / 2 + 245");
  std::string presets;
  for (const char* x : {"-107", "-81", "-55"})
    presets += click(x, "HEIGHT / 2 + 116") + "sleep 1; ";
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      "sh -c '(timeout 600 " VELMORA_HOST_BINARY
      " --verbose view ball > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; "
      "eval $(xdotool getwindowgeometry --shell \"$w\"); "
      "xdotool key m; wait_until_changed $still; wait_until_settled; echo \"shown " + panels +
      "\"; " + image + "wait_until_changed $still 60; wait_until_settled; echo \"hidden " +
      panels + "\"; " + image + "wait_until_changed $still 60; wait_until_settled; echo \"again " +
      panels + "\"; " + presets + "xdotool windowclose \"$w\"; wait'; cat view.log");
  const std::string& o = result.output;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  const auto count = [&](const std::string& key) {
    const size_t at = o.find(key + " ");
    return at == std::string::npos ? -1L : std::stol(o.substr(at + key.size() + 1));
  };
  // The page is most of the panels' area; the bar stays.
  const long shown = count("shown"), hidden = count("hidden"), again = count("again");
  EXPECT_GT(shown, 100000) << o;
  EXPECT_GT(hidden, 1000) << "the bar went too\n" << o;
  EXPECT_LT(hidden * 4, shown) << "the page stayed\n" << o;
  EXPECT_GT(again * 10, shown * 9) << "the page did not come back\n" << o;
  // The bar under the page ends above the window's lower edge: none of the
  // panels' colour in its lowest 12 rows.
  const size_t at = o.find("shown ");
  ASSERT_NE(at, std::string::npos) << o;
  long all = 0, lowest = -1;
  ASSERT_EQ(std::sscanf(o.c_str() + at, "shown %ld %ld", &all, &lowest), 2) << o;
  EXPECT_EQ(lowest, 0) << "the bar is cut by the window's edge\n" << o;
  EXPECT_EQ(o.find("is no preset"), std::string::npos) << o;
  EXPECT_EQ(o.find("Unknown event"), std::string::npos) << o;
}

// The transfer-function editor with the mouse: the page's Colour Map box
// brings the colour-map render and its palette list, whose transfer-function
// box opens the editor above the page (the stack's fourth page).
TEST_F(HostViewLibrary, TheTransferFunctionEditorIsReachedWithTheMouse) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  // From the 1200x800 window's centre: the Colour Map box at the right of
  // the render-mode row, then the transfer-function box at the top of the
  // palette list.
  const auto click = [](const std::string& x, const std::string& y) {
    return "xdotool mousemove --window \"$w\" $((WIDTH / 2 + " + x + ")) $((HEIGHT / 2 + " + y +
           ")); sleep 0.3; wait_until_settled; xdotool click 1; ";
  };
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      "sh -c '(timeout 600 " VELMORA_HOST_BINARY
      " --verbose view ball > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; "
      "eval $(xdotool getwindowgeometry --shell \"$w\"); "
      "xdotool key m; wait_until_changed $still; wait_until_settled; " + click("294", "58") +
      "wait_until_changed $still 60; wait_until_settled; " + click("295", "-264") +
      "i=0; until grep -q \"PushState: 3\" view.log || [ $i -ge 100 ]; do i=$((i+1)); "
      "sleep 0.3; done; wait_until_settled; window_alive && echo alive; "
      "xdotool windowclose \"$w\"; wait'; cat view.log");
  const std::string& o = result.output;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  EXPECT_NE(o.find("alive\n"), std::string::npos) << o;
  EXPECT_NE(o.find("PushState: 3"), std::string::npos) << "no editor\n" << o;
  EXPECT_EQ(o.find("Unknown event"), std::string::npos) << o;
}

// Every page of the desktop window with the window at 1280x1024, reached
// with the mouse as the README's table says: the project's page, its
// palette list (the Colour Map box), the transfer-function editor, the
// project list, help, settings, the tool list, the closing prompt and the
// colours page. Each is looked at against its reviewed picture (at half
// the size, tolerant of the volume and the cursor behind it), and the bar
// under the pages stays whole above the window's lower edge. Points are
// the 1200x800 window's offsets from the centre, scaled with the height.
// With VELMORA_WRITE_VIEW_REFERENCES naming a folder, the pictures are
// written there for review instead.
TEST_F(HostViewLibrary, EveryPageAt1280x1024MatchesItsReviewedPictureAndTheBarIsWhole) {
  if (VelmoraTest::RunCommand("command -v xdotool && command -v import").status != 0)
    GTEST_SKIP() << "xdotool or ImageMagick missing";
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  // The panels' colour (the pages' and the bar's grey-blue) in the lowest
  // 12 rows: 0 while the bar ends above the edge.
  VelmoraTest::WriteFileBytes(
      m_dir / "edge.py",
      "import sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
      "r, b = a[:, :, 0], a[:, :, 2]\n"
      "m = (b - r > 12) & (r > 60) & (r < 200)\n"
      "print(sys.argv[1], int(m.sum()), int(m[-12:].sum()))\n");
  const auto point = [](int x, int y) {
    return "$((WIDTH / 2 + " + std::to_string(x) + " * HEIGHT / 800)) $((HEIGHT / 2 + " +
           std::to_string(y) + " * HEIGHT / 800))";
  };
  const auto click = [&](int x, int y) {
    return "xdotool mousemove --window \"$w\" " + point(x, y) +
           "; sleep 0.3; wait_until_settled; before=$still; xdotool click 1; ";
  };
  // A page that came: the picture changed and settled, the pointer moved
  // off the pages to the window's top-left corner, and the window grabbed.
  const auto shoot = [](const std::string& name) {
    return "wait_until_changed $before 120; wait_until_settled; "
           "xdotool mousemove --window \"$w\" 5 5; sleep 0.3; wait_until_settled; "
           "timeout -k 2 15 import -window \"$w\" " + name + ".png; "
           "/usr/bin/python3 edge.py " + name + ".png; ";
  };
  const int barY = 245;
  std::string steps;
  steps += "xdotool key m; wait_until_changed $still; wait_until_settled; before=$still; " +
           shoot("project_page");
  steps += click(294, 58) + shoot("palette_list");
  steps += click(295, -264) + shoot("transfer_function_editor");
  steps += click(-177, barY) + shoot("project_list");
  steps += click(13, barY) + shoot("help");
  steps += click(60, barY) + shoot("settings");
  steps += click(108, barY) + shoot("tool_list");
  steps += click(108, barY) + "wait_until_changed $before 120; wait_until_settled; ";
  steps += click(-34, barY) + shoot("closing_prompt");
  steps += "xdotool key Escape; sleep 0.5; wait_until_settled; ";
  steps += click(-129, barY) + "wait_until_changed $before 120; wait_until_settled; ";
  steps += click(115, -289) + shoot("colours");
  const auto result = Run(
      OwnDisplay("1400x1100x24") +
      "sh -c '(timeout 900 " VELMORA_HOST_BINARY
      " view ball > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; xdotool windowsize \"$w\" 1280 1024; "
      "wait_until_settled; eval $(xdotool getwindowgeometry --shell \"$w\"); "
      "echo \"window $WIDTH $HEIGHT\"; " + steps + "window_alive && echo alive; "
      "xdotool windowclose \"$w\"; wait'; cat view.log");
  const std::string& o = result.output;
  ASSERT_NE(o.find("window 1280 1024"), std::string::npos) << o;
  EXPECT_NE(o.find("alive\n"), std::string::npos) << o;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  EXPECT_EQ(o.find("Unknown event"), std::string::npos) << o;
  const char* pages[] = {"project_page", "palette_list", "transfer_function_editor",
                         "project_list", "help",         "settings",
                         "tool_list",    "closing_prompt", "colours"};
  const char* out = std::getenv("VELMORA_WRITE_VIEW_REFERENCES");
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const fs::path shot = m_dir / (std::string(page) + ".png");
    ASSERT_TRUE(fs::exists(shot)) << o;
    long panels = -1, lowest = -1;
    const size_t at = o.find(std::string(page) + ".png ");
    ASSERT_NE(at, std::string::npos) << o;
    ASSERT_EQ(std::sscanf(o.c_str() + at + std::string(page).size() + 5, "%ld %ld", &panels,
                          &lowest),
              2)
        << o;
    EXPECT_GT(panels, 1000) << "no menus shown\n" << o;
    EXPECT_EQ(lowest, 0) << "the bar is cut by the window's edge\n" << o;
    const fs::path reference =
        VelmoraTest::SourceDir() / "tests/host/reference" / ("desktop_" + std::string(page) + ".png");
    if (out) {
      const auto halved = VelmoraTest::RunCommand(
          "/usr/bin/python3 -c \"from PIL import Image; a = Image.open('" + shot.string() +
          "').convert('RGB'); a.resize((a.size[0] // 2, a.size[1] // 2), Image.BOX).save('" +
          (fs::path(out) / reference.filename()).string() + "')\"");
      EXPECT_EQ(halved.status, 0) << halved.output;
      continue;
    }
    // The mean difference over the half-size picture, and the share of its
    // pixels that differ by more than 40 levels (text that moved, a box
    // that is not there any more, or a panel beside the pages: the right
    // tool menu's strip at the window's edge is 0.8 % of the picture).
    // Runs of one build draw these pictures alike to the level.
    const auto compared = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
        "a = Image.open('" + shot.string() + "').convert('RGB'); "
        "b = Image.open('" + reference.string() + "').convert('RGB'); "
        "x = np.asarray(a.resize(b.size, Image.BOX), float); y = np.asarray(b, float); "
        "d = np.abs(x - y).max(axis=2); "
        "print('diff %.2f %.4f' % (np.abs(x - y).mean(), (d > 40).mean()))\"");
    const size_t d = compared.output.find("diff ");
    ASSERT_NE(d, std::string::npos) << compared.output;
    double mean = 0.0, share = 0.0;
    ASSERT_EQ(std::sscanf(compared.output.c_str() + d, "diff %lf %lf", &mean, &share), 2);
    EXPECT_LT(mean, 1.0) << compared.output;
    EXPECT_LT(share, 0.002) << compared.output;
  }
  if (out) GTEST_SKIP() << "pictures written to " << out;
}

// The prompt that asks before the open project makes way for another one
// from the list closes with each of its buttons and with Escape, and the
// window stays: Cancel and Escape leave the list in front, Exit and Save &
// Exit open the other project. Each case starts its own `view` of the
// project, so none depends on where another left the menus.
struct SwitchPromptCase {
  const char* name;
  // Shell lines that answer the prompt ($cx, $ex, $sx: its buttons' x, $by
  // their y).
  const char* answer;
  bool opensTheOther;
};

class HostViewSwitchPrompt : public HostViewProject,
                             public ::testing::WithParamInterface<SwitchPromptCase> {};

TEST_P(HostViewSwitchPrompt, ClosesAndTheWindowStays) {
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  const SwitchPromptCase& c = GetParam();
  ConvertBall();
  fs::copy_file(VelmoraTest::SourceDir() / "tests/host/window_probe.sh", m_dir / "window_probe.sh");
  // A library of the project and a copy of it, each listed with a
  // thumbnail of its own colour.
  const auto library =
      Run("cp -r ball other && /usr/bin/python3 -c \"import base64, io, json, os; "
          "from PIL import Image\n"
          "def entry(name, folder, colour):\n"
          "  b = io.BytesIO(); Image.new('RGB', (32, 32), colour).save(b, 'PNG')\n"
          "  return {'name': name, 'path': os.path.abspath(folder), 'type': 'dense', 'signed': 0, "
          "'displayPath': '', 'thumbnail': base64.b64encode(b.getvalue()).decode()}\n"
          "os.makedirs('state/Velmora', exist_ok=True)\n"
          "json.dump({'Version': '1.2', 'Folders': [], 'SyncedFolders': [], "
          "'Projects': {'Ball': entry('Ball', 'ball', (0, 255, 0)), "
          "'Other': entry('Other', 'other', (255, 0, 0))}}, "
          "open('state/Velmora/VelmoraProjectsLibrary.json', 'w'))\"");
  ASSERT_EQ(library.status, 0) << library.output;
  // What a grab of the window shows: the centre of the thumbnail of the
  // colour asked for ("red" or "green"), or the prompt's dark panel and
  // where its three buttons are ("none" for either when it is not there).
  VelmoraTest::WriteFileBytes(
      m_dir / "look.py",
      "import io, sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')).astype(int)\n"
      "r, g, b = a[:, :, 0], a[:, :, 1], a[:, :, 2]\n"
      "if sys.argv[1] == 'prompt':\n"
      "  m = (np.abs(a - [30, 34, 42]).max(axis=2) <= 4)\n"
      "  ys, xs = np.nonzero(m)\n"
      "  if len(xs) < 5000: print('none'); sys.exit()\n"
      "  x0, x1, y0, y1 = xs.min(), xs.max(), ys.min(), ys.max()\n"
      "  y = int(y0 + 0.88 * (y1 - y0))\n"
      "  print(*[int(x0 + f * (x1 - x0)) for f in (0.177, 0.5, 0.823)], y)\n"
      "else:\n"
      "  c = {'green': g, 'red': r}[sys.argv[1]]\n"
      "  m = (c > 200) & (r + g + b - c < 60)\n"
      "  ys, xs = np.nonzero(m)\n"
      "  print(int(xs.mean()), int(ys.mean())) if len(xs) > 200 else print('none')\n");
  const std::string look = "timeout -k 2 15 import -window \"$w\" png:- | /usr/bin/python3 look.py";
  // M shows the menus over the project; the Projects button of the
  // navigation bar brings the list, whose red row is clicked.
  const auto result = Run(
      OwnDisplay("1280x1024x24") +
      "sh -c '(timeout 600 " VELMORA_HOST_BINARY
      " --verbose view ball > view.log 2>&1; echo \"view exit $?\" >> view.log) & "
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -1); " +
      kWaitForFirstFrame + ". ./window_probe.sh; wait_until_settled; "
      "eval $(xdotool getwindowgeometry --shell \"$w\"); "
      "xdotool key m; wait_until_changed $still; wait_until_settled; "
      "xdotool mousemove --window \"$w\" $((WIDTH / 2 - 177)) $((HEIGHT / 2 + 245)); sleep 0.3; "
      "xdotool click 1; i=0; until [ \"$(" + look + " red)\" != none ] || [ $i -ge 100 ]; do "
      "i=$((i+1)); sleep 0.3; done; wait_until_settled; set -- $(" + look + " red); "
      "echo \"row $*\"; xdotool mousemove --window \"$w\" $1 $2; sleep 0.3; xdotool click 1; "
      "i=0; until [ \"$(" + look + " prompt)\" != none ] || [ $i -ge 100 ]; do i=$((i+1)); "
      "sleep 0.3; done; wait_until_settled; set -- $(" + look + " prompt); "
      "echo \"prompt $*\"; cx=$1; ex=$2; sx=$3; by=$4; " + c.answer +
      "; sleep 1; wait_until_settled; window_alive && echo alive; "
      "echo \"after: $(" + look + " prompt | cut -c1-4), list $(" + look + " green | cut -c1-4)\"; "
      "xdotool windowclose \"$w\"; wait'; cat view.log");
  const std::string& o = result.output;
  EXPECT_NE(o.find("view exit 0"), std::string::npos) << o;
  ASSERT_EQ(o.find("row none"), std::string::npos) << "the list did not show\n" << o;
  ASSERT_EQ(o.find("prompt none"), std::string::npos) << "the prompt did not show\n" << o;
  EXPECT_NE(o.find("alive\n"), std::string::npos) << o;
  // The prompt is gone; the list (its green row) stays in front, or made
  // way for the other project's page.
  EXPECT_NE(o.find(c.opensTheOther ? "after: none, list none" : "after: none, list "),
            std::string::npos)
      << o;
  if (!c.opensTheOther) EXPECT_EQ(o.find("after: none, list none"), std::string::npos) << o;
  // The prompt's and the bar's actions, and the tablet's tab the closing
  // project raises, are the machine's and the tablet's: no page logs them.
  EXPECT_EQ(o.find("Unknown event"), std::string::npos) << o;
}

INSTANTIATE_TEST_SUITE_P(
    EachAnswer, HostViewSwitchPrompt,
    ::testing::Values(
        SwitchPromptCase{"Cancel",
                         "xdotool mousemove --window \"$w\" $cx $by; sleep 0.3; xdotool click 1",
                         false},
        SwitchPromptCase{"Escape", "xdotool key Escape", false},
        SwitchPromptCase{"Exit",
                         "xdotool mousemove --window \"$w\" $ex $by; sleep 0.3; xdotool click 1",
                         true},
        SwitchPromptCase{"SaveAndExit",
                         "xdotool mousemove --window \"$w\" $sx $by; sleep 0.3; xdotool click 1",
                         true}),
    [](const ::testing::TestParamInfo<SwitchPromptCase>& info) { return info.param.name; });

}  // namespace

namespace {

// velmora view <project> shows the project's stored meshes. The project's
// store is given the records of an older project (its meshes still in the
// store, written by plyvel and python3-lz4 into the unpacked .vlm and packed
// again by Debian's zip): a red sphere with a colour record, a grey one
// without, and a mesh whose geometry is gone. Their vertices are in voxels,
// so the spheres sit inside the ball and only their outer sides show, where
// the voxels put them (mesh_placement.py). The picture matches the reviewed
// one; the geometry moved to side files; the missing mesh is named.
TEST_F(HostViewProject, ShowsTheStoredMeshesOfAnOlderProject) {
  ConvertBall();
  const std::string script =
      Quote(VelmoraTest::SourceDir() / "tests/Foundation/MeshManager/write_legacy_meshes.py");
  const std::string reference =
      (VelmoraTest::SourceDir() / "tests/host/reference/stored_meshes.png").string();
  const auto result = Run(
      "mkdir db written && (cd db && unzip -q ../ball/ball.vlm) && /usr/bin/python3 " + script +
      " db written '{\"meshes\": [{\"name\": \"red.obj\", \"sphere\": [20, 32, 32, 10], "
      "\"colour\": [230, 40, 40]}, {\"name\": \"grey.obj\", \"sphere\": [46, 32, 32, 8]}], "
      "\"raw\": [{\"key\": \"default::meshes::lost.obj\", \"hex\": \"00\"}]}' && "
      "rm -f db/LOCK ball/ball.vlm ball/ball.bak && (cd db && zip -q -0 -X ../ball/ball.vlm *) && "
      // The log (--verbose) names the mesh that could not be found.
      "timeout 300 " VELMORA_HOST_BINARY
      " --verbose view ball --frames 60 --screenshot shot.png; echo \"view exit $?\"; "
      "ls ball/ball_meshes/default; "
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "a = Image.open('shot.png').convert('RGB'); b = Image.open('" +
      reference +
      "').convert('RGB'); "
      "x = np.asarray(a.resize(b.size, Image.BOX), float); y = np.asarray(b, float); "
      "print('diff %.2f' % np.abs(x - y).mean())\"; "
      "/usr/bin/python3 " +
      Quote(VelmoraTest::SourceDir() / "tests/host/mesh_placement.py") + " shot.png");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  // Both spheres moved to their side files; "lost.obj" had no usable record.
  EXPECT_NE(result.output.find("\ngrey.obj\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\nred.obj\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"lost.obj\""), std::string::npos) << result.output;
  // Each sphere reaches 22 voxels out from the centre of the ball of radius
  // 20, on its own side, level with the ball's centre.
  for (const char* sphere : {"red", "grey"}) {
    SCOPED_TRACE(sphere);
    const size_t at = result.output.find("\n" + std::string(sphere) + " edge ");
    ASSERT_NE(at, std::string::npos) << result.output;
    std::istringstream fields(result.output.substr(at + 1));
    std::string name, edgeWord, rowWord, countWord;
    double edge = 0.0, row = 0.0;
    long count = 0;
    fields >> name >> edgeWord >> edge >> rowWord >> row >> countWord >> count;
    EXPECT_NEAR(edge, 22.0 / 20.0, 0.05) << result.output;
    EXPECT_NEAR(row, 0.0, 0.05) << result.output;
    EXPECT_GT(count, 200) << result.output;
  }
  const size_t diff = result.output.find("diff ");
  ASSERT_NE(diff, std::string::npos) << result.output;
  EXPECT_LT(std::stod(result.output.substr(diff + 5)), 6.0) << result.output;
}

}  // namespace
