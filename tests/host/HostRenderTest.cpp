// velmora render as a user runs it: a converted TIFF stack drawn under Xvfb,
// the picture checked against an independent ray caster over the stack, the
// command's refusals, and the layouts it opens in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/ServerProcess.h"
#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

class HostRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    // A sphere on a ramp with noise (render_stack.py), written once for all
    // the test processes, and converted into a pyramid by each: the
    // conversion is the engine's, the stack only its input.
    const fs::path shared = VelmoraTest::SharedScriptFixture(
        VelmoraTest::SourceDir() / "tests/host/render_stack.py", VELMORA_HOST_FIXTURES);
    ASSERT_FALSE(shared.empty());
    fs::copy_file(shared / "stack.tif", s_dir->Path() / "stack.tif");
    const auto made = VelmoraTest::RunCommand(
        "cd " + Quote(s_dir->Path()) + " && " VELMORA_HOST_BINARY
        " convert stack.tif volume >/dev/null 2>&1 && " VELMORA_HOST_BINARY
        " info volume --json > info.json 2>/dev/null");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  VelmoraTest::CommandResult Run(const std::string& line) {
    const std::string env = "cd " + Quote(s_dir->Path()) + " && export HOME=" + Quote(m_home.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_home / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_home / "config") + "; ";
    return VelmoraTest::RunCommand(env + "{ " + line + "; } 2>&1");
  }
  // mean, within, lit of the picture against the reference.
  std::array<double, 3> Check(const std::string& png, const std::string& mode, const std::string& opacity) {
    const auto result = Run("/usr/bin/python3 " +
                            Quote(VelmoraTest::SourceDir() / "tests/host/render_reference.py") +
                            " stack.tif camera.json " + png + " info.json " + mode + " " + opacity);
    std::array<double, 3> f{1, 0, 0};
    EXPECT_EQ(std::sscanf(result.output.c_str(), "mean=%lf within=%lf lit=%lf", &f[0], &f[1], &f[2]), 3)
        << result.output;
    return f;
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(s_dir->Path() / name) << text;
  }
  static VelmoraTest::TempDir* s_dir;
  VelmoraTest::TempDir m_home;
};
VelmoraTest::TempDir* HostRender::s_dir = nullptr;

// The frames that load the bricks draw nothing: each hands the octree the
// picture's view, and the picture is drawn once when the bricks are in. The
// ray caster's agreement shows the bricks were those of the picture's view
// (the window's view chooses coarser ones, and the picture drifts from it).
TEST_F(HostRender, MaximumProjectionAndEmissionMatchTheRayCaster) {
  // The log (--verbose) says how often the picture was drawn.
  auto result = Run("timeout 300 " VELMORA_HOST_BINARY
                    " --verbose render volume --out mip.png --size 240x180 --camera-json camera.json");
  ASSERT_EQ(result.status, 0) << result.output;
  const size_t once = result.output.find("the picture was drawn once, after ");
  EXPECT_NE(once, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("the picture was drawn once", once + 1), std::string::npos)
      << result.output;
  auto mip = Check("mip.png", "mip", "1");
  EXPECT_LT(mip[0], 3.0 / 255.0);
  EXPECT_GE(mip[1], 0.99);
  EXPECT_GT(mip[2], 0.3);
  // "dvr": the emission render, whose absorption slider starts at e^0.693 = 2.
  result = Run("timeout 300 " VELMORA_HOST_BINARY
               " render volume --out dvr.png --size 240x180 --render dvr --camera-json camera.json");
  ASSERT_EQ(result.status, 0) << result.output;
  auto dvr = Check("dvr.png", "emission", "2.0");
  EXPECT_LT(dvr[0], 3.0 / 255.0);
  EXPECT_GE(dvr[1], 0.99);
}

// The mean along the rays (render 0 without a model) of a smooth volume of
// 2 x 2 x 2 bricks: the mean over each whole ray, as the independent ray
// caster takes it, and no line or step where the rays cross more bricks
// (a brick's own mean laid over the nearer ones' drew the bricks' faces).
TEST_F(HostRender, TheMeanAlongTheRaysHasNoSeamAtTheBricksFaces) {
  auto result = Run(
      "/usr/bin/python3 -c \"\n"
      "import numpy as np, tifffile\n"
      "z, y, x = np.mgrid[0:96, 0:128, 0:160] + 0.5\n"
      "r2 = (x - 80) ** 2 + (y - 64) ** 2 + (z - 48) ** 2\n"
      "v = 40 + 180 * np.exp(-r2 / (2 * 40.0 ** 2))\n"
      "tifffile.imwrite('smooth.tif', v.astype(np.uint8), photometric='minisblack')\n\" && " VELMORA_HOST_BINARY
      " convert smooth.tif smooth >/dev/null && " VELMORA_HOST_BINARY
      " info smooth --json > smooth.json && timeout 300 " VELMORA_HOST_BINARY
      " render smooth --render 0 --out mean.png --size 240x180 --camera-json mean.json");
  ASSERT_EQ(result.status, 0) << result.output;
  const auto compared = Run("/usr/bin/python3 " +
                            Quote(VelmoraTest::SourceDir() / "tests/host/render_reference.py") +
                            " smooth.tif mean.json mean.png smooth.json mean");
  std::array<double, 3> mean{1, 0, 0};
  ASSERT_EQ(std::sscanf(compared.output.c_str(), "mean=%lf within=%lf lit=%lf", &mean[0], &mean[1],
                        &mean[2]),
            3)
      << compared.output;
  // The step between the ray caster's nearest samples and the engine's
  // filtered ones stays within a level or two.
  EXPECT_LT(mean[0], 2.0 / 255.0);
  EXPECT_GE(mean[1], 0.99) << compared.output;
  EXPECT_GT(mean[2], 0.5) << compared.output;
  // Inside the volume's outline: no pixel brighter than both pixels two away
  // across it, and no step between neighbours larger than those beside it,
  // by more than 3 levels.
  const auto lines = Run(
      "/usr/bin/python3 -c \"\n"
      "import numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open('mean.png').convert('L')).astype(float)\n"
      "h, w = a.shape\n"
      "a = a[h // 10:h - h // 10, w // 10:w - w // 10]\n"
      "worst = 0\n"
      "for b in (a, a.T):\n"
      "  worst = max(worst, (b[:, 2:-2] - np.maximum(b[:, :-4], b[:, 4:])).max())\n"
      "  g = np.abs(np.diff(b, axis=1))\n"
      "  worst = max(worst, (g[:, 2:-2] - np.maximum(g[:, :-4], g[:, 4:])).max())\n"
      "print('worst', int(worst))\n\"");
  int worst = 1000;
  ASSERT_EQ(std::sscanf(lines.output.c_str(), "worst %d", &worst), 1) << lines.output;
  EXPECT_LE(worst, 3) << lines.output;
}

TEST_F(HostRender, AnaglyphIsARedCyanCompositionOfTwoEyes) {
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY
                          " render volume --out ana.png --size 240x180 --stereo anaglyph");
  ASSERT_EQ(result.status, 0) << result.output;
  // Red is the left eye, green and blue the right: green equals blue, red
  // differs from them where the eyes see the volume's edges differently.
  const auto figures = Run("/usr/bin/python3 -c \"\n"
                           "import numpy as np\nfrom PIL import Image\n"
                           "a = np.asarray(Image.open('ana.png').convert('RGB')).astype(int)\n"
                           "print(np.abs(a[..., 1] - a[..., 2]).max(), (np.abs(a[..., 0] - a[..., 1]) > 8).sum(),"
                           " (a[..., 0] > 20).mean(), (a[..., 1] > 20).mean())\n\"");
  int greenBlue = -1, differing = 0;
  double redLit = 0, cyanLit = 0;
  ASSERT_EQ(std::sscanf(figures.output.c_str(), "%d %d %lf %lf", &greenBlue, &differing, &redLit, &cyanLit), 4)
      << figures.output;
  EXPECT_EQ(greenBlue, 0);
  EXPECT_GT(differing, 20);
  EXPECT_GT(redLit, 0.3);
  EXPECT_GT(cyanLit, 0.3);
  const auto wrong = Run(VELMORA_HOST_BINARY " render volume --out a.png --stereo sidebyside");
  EXPECT_EQ(wrong.status, 2) << wrong.output;
}

// "showSubBoundBoxs" reaches a render through the user's settings file, as
// every engine setting does: with it on the bricks' outlines appear in the
// picture along the bricks' projected edges, and with it off there are none.
TEST_F(HostRender, BrickOutlinesFollowTheUserSetting) {
  auto off = Run("timeout 300 " VELMORA_HOST_BINARY
                 " render volume --out outlines-off.png --size 240x180 --camera-json "
                 "outlines-off.json");
  ASSERT_EQ(off.status, 0) << off.output;
  const auto edit =
      Run("/usr/bin/python3 -c \"import os, sys, xml.etree.ElementTree as E\n"
          "path = sys.argv[1]\n"
          "os.makedirs(os.path.dirname(path), exist_ok=True)\n"
          "t = E.parse(path) if os.path.exists(path) else E.ElementTree(E.Element('config'))\n"
          "r = t.getroot()\n"
          "[r.remove(e) for e in r.findall('bool') if e.get('name') == 'showSubBoundBoxs']\n"
          "E.SubElement(r, 'bool', name='showSubBoundBoxs', value='True')\n"
          "t.write(path)\" " +
          Quote(m_home / "data" / "Velmora" / "config.xml"));
  ASSERT_EQ(edit.status, 0) << edit.output;
  auto on = Run("timeout 300 " VELMORA_HOST_BINARY
                " render volume --out outlines-on.png --size 240x180 --camera-json "
                "outlines-on.json");
  ASSERT_EQ(on.status, 0) << on.output;
  // The same view both times: only the setting differs.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(s_dir->Path() / "outlines-off.json"),
            VelmoraTest::ReadFileBytes(s_dir->Path() / "outlines-on.json"));
  const auto found =
      Run("/usr/bin/python3 " + Quote(VelmoraTest::SourceDir() / "tests/host/brick_outlines.py") +
          " outlines-on.json info.json outlines-off.png outlines-on.png");
  int differing = 0;
  double near = 0.0;
  ASSERT_EQ(std::sscanf(found.output.c_str(), "differing=%d near=%lf", &differing, &near), 2)
      << found.output;
  EXPECT_GT(differing, 200) << "no outline drawn with the setting on";
  EXPECT_GE(near, 0.98) << "pixels changed away from the bricks' edges";
}

// The picture leaves out the skybox, the bounding box and the citation
// panel, but the user's own settings stay as they were for the next viewer.
TEST_F(HostRender, LeavesTheUsersSettingsAsTheyWere) {
  const fs::path config = m_home / "data" / "Velmora" / "config.xml";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "<config>\n"
                           "  <int name=\"skyboxID\" value=\"2\" />\n"
                           "  <bool name=\"showBoundingBox\" value=\"True\" />\n"
                           "  <bool name=\"showCitation\" value=\"True\" />\n"
                           "</config>\n";
  const auto result =
      Run("timeout 300 " VELMORA_HOST_BINARY " render volume --out settings.png --size 160x120");
  ASSERT_EQ(result.status, 0) << result.output;
  const auto read = Run(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "v = {e.get('name'): e.get('value') for e in r}\n"
      "print(v.get('skyboxID'), v.get('showBoundingBox'), v.get('showCitation'))\" " +
      Quote(config));
  EXPECT_EQ(read.output, "2 True True\n");
}

TEST_F(HostRender, RefusalsAndTheirExitStatus) {
  struct Case {
    const char* arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"render missing --out a.png", 1, "missing does not exist"},
      {"render . --out a.png", 1, "is not a project"},
      {"render volume --out a.png --size 0x0", 2, "--size takes"},
      {"render volume --out a.png --size abc", 2, "--size takes"},
      {"render volume --out a.png --render 99", 2, "--render takes"},
      {"render volume --out no/such/folder/a.png", 1, "cannot write no/such/folder/a.png"},
      {"render volume", 2, "needs a project and an output"},
      {"render volume --out late.png --timeout 0.000001", 1,
       "gave up after 1e-06 s of waiting for bricks: "},
  };
  for (const Case& c : cases) {
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " " + std::string(c.arguments));
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.arguments << "\n" << result.output;
  }
  EXPECT_FALSE(fs::exists(s_dir->Path() / "late.png")) << "nothing is written after a time-out";
  const auto noDisplay = Run("env -u DISPLAY " VELMORA_HOST_BINARY " render volume --out a.png");
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_NE(noDisplay.output.find("velmora render needs an X display (for example xvfb-run)"),
            std::string::npos)
      << noDisplay.output;
}

TEST_F(HostRender, DamagedBrickIsLeftOutWithAWarning) {
  ASSERT_EQ(Run("mkdir -p copy && cp -r volume copy/").status, 0);
  const fs::path vlg = s_dir->Path() / "copy" / "volume" / "volume.vlg";
  ASSERT_TRUE(fs::exists(vlg));
  std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  uint64_t table = 0, record = 0;
  std::memcpy(&table, &bytes[bytes.size() - 12], 8);
  std::memcpy(&record, &bytes[table + 12 + 8 * 1], 8);  // node 1 of frame 0
  uint32_t body = 0;
  std::memcpy(&body, &bytes[record + 4], 4);
  bytes[record + 24 + body / 2] ^= 0x40;
  VelmoraTest::WriteFileBytes(vlg, bytes);
  const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " render copy/volume --out damaged.png --size 160x120");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("is damaged"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(s_dir->Path() / "damaged.png"));
}

// Layouts opened in place: one volume written as an OME-Zarr store
// (zarr-python), an Imaris file (h5py) and a MouseLight tile tree, each
// drawn and checked against the ray caster over the same voxels.
class HostRenderInPlace : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    const auto made = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + Quote(VelmoraTest::SourceDir() / "tests/host/foreign_fixtures.py") + " " +
        Quote(s_dir->Path()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  VelmoraTest::CommandResult Run(const std::string& line) {
    const std::string env = "cd " + Quote(s_dir->Path()) + " && export HOME=" + Quote(m_home.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_home / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_home / "config") + "; ";
    return VelmoraTest::RunCommand(env + "{ " + line + "; } 2>&1");
  }
  static VelmoraTest::TempDir* s_dir;
  VelmoraTest::TempDir m_home;
};
VelmoraTest::TempDir* HostRenderInPlace::s_dir = nullptr;

TEST_P(HostRenderInPlace, DrawsTheVolumeTheRayCasterSees) {
  const std::string input = GetParam().first;
  const std::string layout = GetParam().second;
  const std::string stem = layout + "-view";
  auto result = Run(VELMORA_HOST_BINARY " info " + input + " --json > " + stem + ".json 2>/dev/null && cat " +
                    stem + ".json");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("\"layout\": \"" + layout + "\""), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"size\": [96, 80, 64]"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"voxelUnit\": \"\\u"), std::string::npos) << result.output;
  result = Run("timeout 300 " VELMORA_HOST_BINARY " render " + input + " --out " + stem +
               ".png --size 240x180 --camera-json " + stem + "-camera.json");
  ASSERT_EQ(result.status, 0) << result.output;
  // The ball lies off the centre; the ray caster places every voxel where
  // the volume's box and the camera put it.
  result = Run("/usr/bin/python3 " + Quote(VelmoraTest::SourceDir() / "tests/host/render_reference.py") +
               " stack.tif " + stem + "-camera.json " + stem + ".png " + stem + ".json mip 1");
  std::array<double, 3> f{1, 0, 0};
  ASSERT_EQ(std::sscanf(result.output.c_str(), "mean=%lf within=%lf lit=%lf", &f[0], &f[1], &f[2]), 3)
      << result.output;
  EXPECT_LT(f[0], 3.0 / 255.0) << layout;
  EXPECT_GE(f[1], 0.99) << layout;
  EXPECT_GT(f[2], 0.3) << layout;
  // Not an empty picture: the ball's bright core is drawn.
  result = Run("/usr/bin/python3 -c \"\nimport numpy as np\nfrom PIL import Image\n"
               "print(np.asarray(Image.open('" + stem + ".png').convert('L')).max())\n\"");
  EXPECT_GT(std::atoi(result.output.c_str()), 150) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HostRenderInPlace,
    ::testing::Values(std::make_pair("store.zarr", "OME-Zarr"), std::make_pair("cells.ims", "Imaris"),
                      std::make_pair("tiles/tiles.json", "MouseLight")),
    [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
      return std::string(info.param.second).substr(0, 3) == "OME" ? std::string("Zarr")
                                                                   : std::string(info.param.second);
    });

TEST_F(HostRenderInPlace, ZarrStoreAndItsConvertedCopyDrawTheSamePicture) {
  auto result = Run(VELMORA_HOST_BINARY " convert store.zarr native >/dev/null && timeout 300 " VELMORA_HOST_BINARY
                    " render native --out native.png --size 240x180 && timeout 300 " VELMORA_HOST_BINARY
                    " render store.zarr --out zarr.png --size 240x180");
  ASSERT_EQ(result.status, 0) << result.output;
  result = Run("/usr/bin/python3 -c \"\nimport numpy as np\nfrom PIL import Image\n"
               "a = np.asarray(Image.open('native.png')).astype(int)\n"
               "b = np.asarray(Image.open('zarr.png')).astype(int)\n"
               "print(np.abs(a - b).max(), (b > 20).mean())\n\"");
  int largest = 255;
  double lit = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str(), "%d %lf", &largest, &lit), 2) << result.output;
  EXPECT_LE(largest, 1);
  EXPECT_GT(lit, 0.2);
}

}  // namespace

namespace {

// Panoramas and the cube map go through the application's off-screen
// rendering, with progress lines from the host's callback.
TEST_F(HostRender, PanoramasHaveTheirModesSizeAndReportProgress) {
  struct Case {
    const char* mode;
    const char* size;
    const char* written;
  };
  const Case cases[] = {{"mono", "512x100", "(512x256)"},
                        {"stereo180", "100x512", "(256x512)"},
                        {"stereo360", "100x256", "(256x256)"}};
  for (const Case& c : cases) {
    const std::string out = std::string("pano-") + c.mode + ".png";
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " render volume --out " + out +
                            " --size " + c.size + " --panorama " + c.mode +
                            "; echo \"exit $?\"; /usr/bin/python3 -c \"from PIL import Image; "
                            "import numpy as np; a = np.asarray(Image.open('" + out +
                            "')); print('size', a.shape[1], a.shape[0], 'lit', int((a.max(axis=2) > 20).sum() > 500))\"");
    EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(std::string("wrote ") + out + " " + c.written), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("lit 1"), std::string::npos) << result.output;
    // The progress bar opened, moved and closed through the host's callback.
    EXPECT_NE(result.output.find("velmora: Loading volume"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" %\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("velmora: done"), std::string::npos) << result.output;
  }
  const auto small = Run("timeout 300 " VELMORA_HOST_BINARY
                         " render volume --out tiny.png --size 3x100 --panorama mono");
  EXPECT_EQ(small.status, 1) << small.output;
  EXPECT_NE(small.output.find("could not be rendered"), std::string::npos) << small.output;
  EXPECT_FALSE(fs::exists(s_dir->Path() / "tiny.png"));
  const auto wrong = Run(VELMORA_HOST_BINARY " render volume --out a.png --panorama cylinder");
  EXPECT_EQ(wrong.status, 2) << wrong.output;
  const auto mixed = Run(VELMORA_HOST_BINARY " render volume --out a.png --panorama mono --stereo anaglyph");
  EXPECT_EQ(mixed.status, 2) << mixed.output;
}

TEST_F(HostRender, CubeMapWritesSixFaces) {
  const auto result = Run("mkdir -p cube && timeout 300 " VELMORA_HOST_BINARY
                          " render volume --cubemap cube; echo \"exit $?\"; identify -format '%wx%h %z\\n' "
                          "cube/xp.tga cube/xn.tga cube/yp.tga cube/yn.tga cube/zp.tga cube/zn.tga");
  EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
  size_t count = 0;
  for (size_t at = result.output.find("512x512 8"); at != std::string::npos;
       at = result.output.find("512x512 8", at + 1))
    ++count;
  EXPECT_EQ(count, 6u) << result.output;
  const auto missing = Run(VELMORA_HOST_BINARY " render volume --cubemap no-such-folder");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("is not a folder"), std::string::npos) << missing.output;
}

// The time-out bounds the wait for bricks, not the drawing: a picture whose
// frames take longer to draw than the time-out still comes, and a time-out
// that passes says why, with its seconds as given.
TEST_F(HostRender, TimeOutBoundsTheWaitForBricksNotTheDrawing) {
  auto result =
      Run("timeout 600 " VELMORA_HOST_BINARY
          " render volume --out large.png --size 4096x4096 --timeout 1.5; echo \"exit $?\"");
  EXPECT_NE(result.output.find("exit 0"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("wrote large.png (4096x4096)"), std::string::npos) << result.output;
  result = Run(
      "/usr/bin/python3 -c \"\nimport numpy as np\nfrom PIL import Image\n"
      "Image.MAX_IMAGE_PIXELS = None\n"
      "a = np.asarray(Image.open('large.png'))\nprint(a.shape[1], a.shape[0], int(a.max()))\n\"");
  EXPECT_EQ(result.output.substr(0, 10), "4096 4096 ") << result.output;
  EXPECT_GT(std::atoi(result.output.c_str() + 10), 150) << result.output;
  result = Run(VELMORA_HOST_BINARY
               " render volume --out late.png --timeout 0.25 --size 64x64 2>&1 >/dev/null "
               "| grep 'gave up'; " VELMORA_HOST_BINARY
               " render volume --out late.png --timeout 0.000001");
  EXPECT_EQ(result.output.find("0.250000"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("0 bricks are still missing"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("gave up after 1e-06 s of waiting for bricks: "), std::string::npos)
      << result.output;
}

// Every file of the project folder, with its SHA-256 and modification time.
std::string Fingerprint(const std::function<VelmoraTest::CommandResult(const std::string&)>& run,
                        const std::string& folder) {
  return run("/usr/bin/python3 -c \"\nimport hashlib, os, sys\nfor root, _, files in "
             "sorted(os.walk('" +
             folder +
             "')):\n    for f in sorted(files):\n        p = os.path.join(root, f)\n"
             "        print(p, hashlib.sha256(open(p, 'rb').read()).hexdigest(), "
             "os.stat(p).st_mtime_ns)\n\"")
      .output;
}

// Drawing a project writes nothing into it: render and view leave every file
// of the folder as it was (content and time), while a view that stores
// settings still saves them.
TEST_F(HostRender, PictureOnlyCommandsRewriteNoFileOfTheProject) {
  // From the conversion on: the first opening finds nothing to add.
  ASSERT_EQ(Run("rm -rf kept viewed && mkdir kept viewed && " VELMORA_HOST_BINARY
                " convert stack.tif kept/volume >/dev/null 2>&1 && " VELMORA_HOST_BINARY
                " convert stack.tif viewed/volume >/dev/null 2>&1")
                .status,
            0);
  auto run = [this](const std::string& line) { return Run(line); };
  // A view as the very first command writes nothing either.
  const std::string converted = Fingerprint(run, "viewed/volume");
  ASSERT_NE(converted.find("volume.vlm"), std::string::npos) << converted;
  auto first = Run("timeout 300 " VELMORA_HOST_BINARY " view viewed/volume --frames 5 --hidden");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(Fingerprint(run, "viewed/volume"), converted);
  const std::string before = Fingerprint(run, "kept/volume");
  ASSERT_NE(before.find("volume.vlm"), std::string::npos) << before;
  auto result =
      Run("timeout 300 " VELMORA_HOST_BINARY " render kept/volume --out kept.png --size 120x90");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Fingerprint(run, "kept/volume"), before);
  result = Run("timeout 300 " VELMORA_HOST_BINARY " view kept/volume --frames 5 --hidden");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Fingerprint(run, "kept/volume"), before);
  // Twice: the second run starts from what the first left.
  result =
      Run("timeout 300 " VELMORA_HOST_BINARY " render kept/volume --out kept.png --size 120x90");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Fingerprint(run, "kept/volume"), before);

  result =
      Run("timeout 300 " VELMORA_HOST_BINARY " view kept/volume --preset 3 --frames 2 --hidden");
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string after = Fingerprint(run, "kept/volume");
  auto line = [](const std::string& text, const std::string& name) {
    const size_t at = text.find(name + " ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_NE(line(after, "kept/volume/volume.vlm"), line(before, "kept/volume/volume.vlm")) << after;
  EXPECT_EQ(line(after, "kept/volume/volume.vlg"), line(before, "kept/volume/volume.vlg")) << after;
}

// A project that cannot be opened (missing, cut short, being written by
// another program) is one line on standard error for every command that
// opens one, and nothing on standard output; commands that end well end
// without a warning about freeing the application twice.
TEST_F(HostRender, UserErrorsAreOneLineOnStandardError) {
  ASSERT_EQ(
      Run("rm -rf cut busy && mkdir cut busy && cp -a volume cut/ && cp -a volume busy/ && "
          "truncate -s $(( $(stat -c %s cut/volume/volume.vlg) * 6 / 10 )) cut/volume/volume.vlg")
          .status,
      0);
  Write("nothing.py", "print('ran')\n");
  // A program writing the project holds its lock file.
  const std::string hold =
      "(/usr/bin/python3 -c \"import fcntl, sys, time\nf = open('busy/volume/volume.lock', 'a')\n"
      "fcntl.flock(f, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(120)\" > held.txt &"
      " echo $! > holder.pid; for i in $(seq 100); do grep -q held held.txt && break; sleep 0.1; "
      "done); ";
  struct Case {
    const char* project;
    const char* says;
  };
  for (const Case& c :
       {Case{"gone", "velmora: gone does not exist"},
        Case{"cut/volume", "velmora: cut/volume cannot be opened: its volume file "},
        Case{"busy/volume", "velmora: busy/volume is being written by another program"}}) {
    const std::string p = c.project;
    for (const std::string& command :
         {"info " + p, "render " + p + " --out x.png", "view " + p + " --frames 2 --hidden",
          "script nothing.py --project " + p}) {
      const auto result =
          Run(hold + "timeout 120 " VELMORA_HOST_BINARY " " + command +
              " > out.txt 2> err.txt; echo \"exit $?\"; kill $(cat holder.pid) 2>/dev/null; "
              "echo '--out'; cat out.txt; echo '--err'; cat err.txt");
      const std::string& o = result.output;
      const size_t out = o.find("--out\n"), err = o.find("--err\n");
      ASSERT_NE(err, std::string::npos) << o;
      EXPECT_NE(o.find("exit 1"), std::string::npos) << command << "\n" << o;
      EXPECT_EQ(o.substr(out + 6, err - out - 6), "") << command << "\n" << o;
      const std::string message = o.substr(err + 6);
      EXPECT_EQ(message.rfind(c.says, 0), 0u) << command << "\n" << message;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << command << "\n" << message;
    }
  }
  // What works prints only its own output on standard output: nothing for
  // a picture or a window, the script's own lines for a script (the menus'
  // state changes and the engine's notes go to the log).
  struct Clean {
    const char* command;
    const char* out;
  };
  for (const Clean& c : {Clean{"render volume --out fine.png --size 64x48", ""},
                         Clean{"view volume --frames 2 --hidden", ""},
                         Clean{"script nothing.py --project volume", "ran\n"},
                         Clean{"script nothing.py", "ran\n"}}) {
    const std::string command = c.command;
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " " + command +
                            " > out.txt 2> err.txt; echo \"exit $?\"; cat err.txt");
    EXPECT_NE(result.output.find("exit 0"), std::string::npos) << command << "\n" << result.output;
    EXPECT_EQ(VelmoraTest::ReadFileBytes(s_dir->Path() / "out.txt"), c.out) << command;
    EXPECT_EQ(result.output.find("has already been freed"), std::string::npos) << command << "\n"
                                                                               << result.output;
    EXPECT_EQ(result.output.find("VLASSERT"), std::string::npos) << command << "\n"
                                                                 << result.output;
  }
}

// --help names every option of every command and the kinds of input.
// A structure fetched by a script from a stand-in archive on 127.0.0.1 and
// recorded in a project, then drawn by velmora render inside the volume (all
// zero, so that only the structure shows): every atom that no nearer atom
// covers has its element's colour at its centre, where gemmi's coordinates
// put it through the matrix the structure is drawn with and the camera the
// render reports (molecule_placement.py); the picture matches the reviewed
// one.
TEST_F(HostRender, AFetchedStructureIsDrawnInItsElementColoursWhereItsAtomsAre) {
  VelmoraTest::TempDir archive;
  const auto made = Run(
      "gzip -dc /usr/share/doc/python-biopython-doc/Tests/PDB/1A8O.cif.gz > " +
      Quote(archive / "1A8O.cif") + " && cp " + Quote(archive / "1A8O.cif") +
      " 1A8O.cif && /usr/bin/python3 -c \"import numpy as np, tifffile; "
      "tifffile.imwrite('empty.tif', np.zeros((64, 64, 64), np.uint8), photometric='minisblack')\" "
      "&& " VELMORA_HOST_BINARY " convert empty.tif molecule >/dev/null");
  ASSERT_EQ(made.status, 0) << made.output;
  VelmoraTest::ServerProcess server(
      "/usr/bin/python3",
      {(VelmoraTest::SourceDir() / "tests/Foundation/Molecular/archive_stub.py").string(),
       archive.Path().string(), (archive / "requests.log").string()});
  ASSERT_NE(server.Port(), 0);
  Write("record.py", R"PY(import sys
import korvane
assert korvane.MolecularDownloader.SetArchiveUrl(sys.argv[1])
d = korvane.MolecularDownloader()
assert d.DownloadPDB("1A8O")
while d.GetState() not in (korvane.MolecularDownloader.FINISHED, korvane.MolecularDownloader.FAILED):
    driver.Update()
assert d.GetState() == korvane.MolecularDownloader.FINISHED, d.GetState()
project = driver.GetApp().GetCore().GetProject()
assert project.GetProjectFile().SetPDB("1A8O")
project.ReloadStructures()
open("structure-matrix.txt", "w").write(" ".join("%.9g" % v for v in project.GetStructureMatrix()))
)PY");
  const auto recorded = Run("timeout 300 " VELMORA_HOST_BINARY " script record.py " +
                            server.BaseUrl() + "/download/ --project molecule");
  ASSERT_EQ(recorded.status, 0) << recorded.output;
  const auto drawn = Run("timeout 300 " VELMORA_HOST_BINARY
                         " render molecule --out molecule.png --size 960x720 "
                         "--camera-json molecule-camera.json");
  ASSERT_EQ(drawn.status, 0) << drawn.output;
  // The residue dictionary travels in the data archive: without it the
  // residues would have no bonds.
  for (const std::string& output : {recorded.output, drawn.output})
    EXPECT_EQ(output.find("residue dictionary resource"), std::string::npos) << output;

  const auto placed = Run("/usr/bin/python3 " +
                          Quote(VelmoraTest::SourceDir() / "tests/host/molecule_placement.py") +
                          " molecule.png molecule-camera.json structure-matrix.txt 1A8O.cif");
  ASSERT_EQ(placed.status, 0) << placed.output;
  int front = 0;
  double match = 0.0;
  ASSERT_EQ(std::sscanf(placed.output.c_str(), "front %d match %lf", &front, &match), 2)
      << placed.output;
  EXPECT_GT(front, 200) << placed.output;
  EXPECT_GE(match, 0.95) << placed.output;
  // Carbon, nitrogen and oxygen each show, in their own colours.
  for (const char* element : {"C", "N", "O"}) {
    SCOPED_TRACE(element);
    const size_t at = placed.output.find(std::string("\n") + element + " seen ");
    ASSERT_NE(at, std::string::npos) << placed.output;
    int seen = 0, matched = 0;
    ASSERT_EQ(std::sscanf(placed.output.c_str() + at + 1, "%*s seen %d matched %d", &seen, &matched),
              2);
    EXPECT_GT(seen, 20) << placed.output;
    EXPECT_GE(matched, seen * 9 / 10) << placed.output;
  }

  // The reviewed picture, compared at a quarter of the size (atoms and
  // bonds shift by a pixel between drivers, not by a quarter of a voxel).
  const std::string reference =
      (VelmoraTest::SourceDir() / "tests/host/reference/molecule_1A8O.png").string();
  const auto compared = Run(
      "/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
      "b = Image.open('" + reference + "').convert('RGB'); "
      "a = Image.open('molecule.png').convert('RGB').resize(b.size, Image.BOX); "
      "x = np.asarray(a, float); y = np.asarray(b, float); "
      "print('diff %.2f lit %.3f' % (np.abs(x - y).mean(), (x.max(axis=2) > 30).mean()))\"");
  double diff = 255.0, lit = 0.0;
  ASSERT_EQ(std::sscanf(compared.output.c_str(), "diff %lf lit %lf", &diff, &lit), 2)
      << compared.output;
  EXPECT_LT(diff, 3.0) << compared.output;
  EXPECT_GT(lit, 0.01) << "the structure is not in the picture: " << compared.output;
}

TEST_F(HostRender, HelpListsEveryOption) {
  const auto result = Run(VELMORA_HOST_BINARY " --help 2>/dev/null");
  ASSERT_EQ(result.status, 0);
  for (const char* option :
       {"--time-series", "--tcf-image",     "bossdb:",   "--offset",   "http://",
        "https://",      "s3://",           "OME-Zarr",  "--json",     "pacs servers",
        "ae-title",      "--show-patient",  "--port",    "--frames",   "--hidden",
        "--screenshot",  "--frame K",       "--play",    "--loop",     "--fps",
        "--preset",      "--channel-color", "--out",     "--size",     "--render",
        "--camera-json", "--timeout",       "--stereo",  "--panorama", "--cubemap",
        "--project",     "--attach",        "--version", "--licenses", "--help",
        "--display",     "--verbose"}) {
    EXPECT_NE(result.output.find(option), std::string::npos) << option << "\n" << result.output;
  }
  // The README's usage block puts the render options on the render line.
  const std::string readme = VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "README.md");
  const size_t render = readme.find("velmora render <project> --out view.png");
  ASSERT_NE(render, std::string::npos);
  const size_t next = readme.find('\n', render);
  EXPECT_EQ(
      readme.compare(
          next + 1, readme.find('\n', next + 1) - next - 1,
          "                              [--camera-json FILE] [--timeout S] [--stereo anaglyph]"),
      0)
      << readme.substr(render, 300);
}

}  // namespace
