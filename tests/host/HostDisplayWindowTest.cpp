// Pictures a user can read: volumes whose values fill only part of their
// type's range are converted and rendered as a user does, and the pictures
// are judged: bright where the volume is, the same as a ray caster over the
// source under the same window, the box the image's own size, and every
// render of the scheme either drawing or refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// The T1 head of the toolkit's example data (128 x 128 x 62, 2 x 2 x 3 mm).
const fs::path kHead =
    "/usr/share/doc/insighttoolkit5-examples/examples/Data/KmeansTest_T1UCharRaw.nii.gz";

// Writes the fixtures with numpy and tifffile and converts them.
const char* kFixtures = R"(
import numpy as np, tifffile
rng = np.random.default_rng(5)
z, y, x = np.mgrid[0:40, 0:60, 0:80]
def blobs(top):
    v = np.zeros(x.shape)
    for cx, cy, cz in [(20, 20, 10), (55, 35, 25), (40, 45, 15)]:
        r = np.sqrt((x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2)
        v += np.where(r < 9, top * (1 - r / 12), 0)
    return v + rng.normal(150, 20, x.shape)
tifffile.imwrite('dim16.tif', np.clip(blobs(3800), 0, 4000).astype(np.uint16), photometric='minisblack')
tifffile.imwrite('constant.tif', np.full((8, 9, 10), 1000, np.uint16), photometric='minisblack')
tifffile.imwrite('single.tif', np.full((1, 1, 1), 700, np.uint16), photometric='minisblack')
s = np.clip(blobs(2000), 0, 4000).astype(np.uint16)
s.ravel()[rng.random(s.size) < 0.05] = 65535
tifffile.imwrite('saturated.tif', s, photometric='minisblack')
f = (blobs(0.8) / 1000.0).astype(np.float32)
f.ravel()[::97] = np.nan
f.ravel()[::89] = np.inf
f.ravel()[::83] = -np.inf
tifffile.imwrite('floats.tif', f, photometric='minisblack')
)";

class HostDisplayWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    std::string line = "cd " + Quote(s_dir->Path()) + " && /usr/bin/python3 -c \"" +
                       std::string(kFixtures) + "\" 2>&1";
    for (const char* name : {"dim16", "constant", "single", "saturated", "floats"}) {
      line += " && " VELMORA_HOST_BINARY " convert ";
      line += name;
      line += ".tif ";
      line += name;
      line += " >/dev/null";
    }
    const auto made = VelmoraTest::RunCommand(line);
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
    const std::string env = "cd " + Quote(s_dir->Path()) +
                            " && export HOME=" + Quote(m_home.Path()) +
                            " XDG_DATA_HOME=" + Quote(m_home / "data") +
                            " XDG_CONFIG_HOME=" + Quote(m_home / "config") + "; ";
    return VelmoraTest::RunCommand(env + "{ " + line + "; } 2>&1");
  }
  // "<brightest> <99th percentile> <lit share> <finite window>" of a picture and its camera JSON.
  VelmoraTest::CommandResult Figures(const std::string& png, const std::string& json) {
    return Run(
        "/usr/bin/python3 -c \"\n"
        "import json, math, numpy as np\nfrom PIL import Image\n"
        "a = np.asarray(Image.open('" +
        png +
        "').convert('RGB')).max(axis=2)\n"
        "w = json.load(open('" +
        json +
        "'))\n"
        "ok = all(math.isfinite(v) for v in w['window'] + w['threshold']) and w['window'][0] < "
        "w['window'][1]\n"
        "print(a.max(), np.percentile(a, 99), (a > 20).mean(), int(ok))\n\"");
  }
  static VelmoraTest::TempDir* s_dir;
  VelmoraTest::TempDir m_home;
};
VelmoraTest::TempDir* HostDisplayWindow::s_dir = nullptr;

TEST_F(HostDisplayWindow, DimSixteenBitVolumeIsShownBright) {
  // Maximum 4000 of 65535: without a window from the data the brightest
  // pixel is 15.
  for (const char* render : {"mip", "dvr"}) {
    SCOPED_TRACE(render);
    const std::string png = std::string("dim16-") + render + ".png";
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " render dim16 --out " + png +
                            " --size 240x180 --render " + render + " --camera-json dim16.json");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("wholly black"), std::string::npos) << result.output;
    const auto figures = Figures(png, "dim16.json");
    int brightest = 0, finite = 0;
    double top = 0, lit = 0;
    ASSERT_EQ(std::sscanf(figures.output.c_str(), "%d %lf %lf %d", &brightest, &top, &lit, &finite),
              4)
        << figures.output;
    // The maximum projection reaches the top; emission and absorption
    // leave the blobs a little below it.
    EXPECT_GT(brightest, std::string(render) == "mip" ? 200 : 150);
    EXPECT_GT(lit, 0.05);  // the blobs, not a speck
    EXPECT_EQ(finite, 1);
  }
  // The MIP is the ray caster's over the source under the same window.
  const auto mip = Run("timeout 300 " VELMORA_HOST_BINARY
                       " render dim16 --out dim16.png --size 240x180 --camera-json dim16.json && "
                       "/usr/bin/python3 " +
                       Quote(VelmoraTest::SourceDir() / "tests/host/render_reference.py") +
                       " dim16.tif dim16.json dim16.png none mip");
  double mean = 1, within = 0, lit = 0, correlation = 0;
  ASSERT_EQ(std::sscanf(mip.output.c_str() + mip.output.find("mean="),
                        "mean=%lf within=%lf lit=%lf correlation=%lf", &mean, &within, &lit,
                        &correlation),
            4)
      << mip.output;
  EXPECT_GT(correlation, 0.95) << mip.output;
  EXPECT_GT(within, 0.95) << mip.output;
}

TEST_F(HostDisplayWindow, HeadScanIsRecognisableAndItsBoxIsTheImage) {
  if (!fs::exists(kHead)) GTEST_SKIP() << kHead << " is not installed";
  const auto result =
      Run(std::string(VELMORA_HOST_BINARY) + " convert " + Quote(kHead) +
          " head >/dev/null && timeout 300 " VELMORA_HOST_BINARY
          " render head --out head.png --size 256x256 --camera-json head.json && "
          "/usr/bin/python3 " +
          Quote(VelmoraTest::SourceDir() / "tests/host/render_reference.py") + " " + Quote(kHead) +
          " head.json head.png none mip && /usr/bin/python3 -c \""
          "import json; b = json.load(open('head.json'))['box']; "
          "print('extent %g %g %g' % (b[3] - b[0], b[4] - b[1], b[5] - b[2]))\"");
  ASSERT_EQ(result.status, 0) << result.output;
  double mean = 1, within = 0, lit = 0, correlation = 0;
  ASSERT_NE(result.output.find("mean="), std::string::npos) << result.output;
  ASSERT_EQ(std::sscanf(result.output.c_str() + result.output.find("mean="),
                        "mean=%lf within=%lf lit=%lf correlation=%lf", &mean, &within, &lit,
                        &correlation),
            4)
      << result.output;
  EXPECT_GT(correlation, 0.95) << result.output;
  EXPECT_GT(lit, 0.2) << result.output;
  // 128 x 128 x 62 voxels of 2 x 2 x 3 mm: 62 slices, not the 64 of the
  // padded pyramid.
  double x = 0, y = 0, z = 0;
  ASSERT_NE(result.output.find("extent "), std::string::npos) << result.output;
  ASSERT_EQ(std::sscanf(result.output.c_str() + result.output.find("extent "), "extent %lf %lf %lf",
                        &x, &y, &z),
            3);
  EXPECT_DOUBLE_EQ(x, 256.0);
  EXPECT_DOUBLE_EQ(y, 256.0);
  EXPECT_DOUBLE_EQ(z, 186.0);
}

TEST_F(HostDisplayWindow, BadInputStillGivesASensiblePicture) {
  // A constant volume (window of zero width), a single voxel, 5 % of the
  // voxels saturated, float voxels with NaN and infinities.
  for (const char* name : {"constant", "single", "saturated", "floats"}) {
    SCOPED_TRACE(name);
    const std::string png = std::string(name) + ".png";
    const std::string json = std::string(name) + ".json";
    const auto result = Run("timeout 300 " VELMORA_HOST_BINARY " render " + std::string(name) +
                            " --out " + png + " --size 160x120 --camera-json " + json);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("wholly black"), std::string::npos) << result.output;
    const auto figures = Figures(png, json);
    int brightest = 0, finite = 0;
    double top = 0, lit = 0;
    ASSERT_EQ(std::sscanf(figures.output.c_str(), "%d %lf %lf %d", &brightest, &top, &lit, &finite),
              4)
        << figures.output;
    EXPECT_EQ(finite, 1);
    EXPECT_GT(brightest, 150);
    // Neither a speck nor the whole frame white.
    EXPECT_GT(lit, 0.01);
    EXPECT_LT(lit, 0.95);
  }
}

TEST_F(HostDisplayWindow, NiftiDisplayRangeIsTheWindow) {
  // A 16-bit NIfTI file of values up to 4000 whose header asks for 100 ..
  // 1100: the render starts from that window, not the data's.
  const auto result = Run(
      "/usr/bin/python3 -c \"import numpy as np, nibabel as nib\n"
      "v = (np.arange(40 * 30 * 20) % 4001).reshape(40, 30, 20).astype(np.uint16)\n"
      "i = nib.Nifti1Image(v, np.eye(4)); i.header['cal_min'] = 100; i.header['cal_max'] = 1100\n"
      "nib.save(i, 'range.nii')\" && " VELMORA_HOST_BINARY
      " convert range.nii range >/dev/null && timeout 300 " VELMORA_HOST_BINARY
      " render range --out range.png --size 64x64 --camera-json range.json >/dev/null && "
      "/usr/bin/python3 -c \"import json; w = json.load(open('range.json'))['window']; "
      "print('window %.6f %.6f' % (w[0], w[1]))\"");
  ASSERT_EQ(result.status, 0) << result.output;
  double low = 0, high = 0;
  ASSERT_NE(result.output.find("window "), std::string::npos) << result.output;
  ASSERT_EQ(std::sscanf(result.output.c_str() + result.output.find("window "), "window %lf %lf",
                        &low, &high),
            2)
      << result.output;
  EXPECT_NEAR(low, 100.0 / 65535.0, 1e-5);
  EXPECT_NEAR(high, 1100.0 / 65535.0, 1e-5);
}

// A three-channel volume whose channels fill different parts of the range is
// drawn with a window per channel: the camera file gives each one (beside
// the common window, which stays), narrower where the channel is dimmer.
TEST_F(HostDisplayWindow, TheCameraFileGivesEachChannelsWindow) {
  const auto result = Run(
      "/usr/bin/python3 -c \"import numpy as np, tifffile\n"
      "z, y, x = np.mgrid[0:24, 0:40, 0:48]\n"
      "r = np.sqrt((x - 24) ** 2 + (y - 20) ** 2 + (z - 12) ** 2)\n"
      "ball = np.clip(1 - r / 14, 0, 1)\n"
      "v = np.stack([ball * top for top in (6000, 20000, 60000)], axis=-1)\n"
      "tifffile.imwrite('three.tif', v.astype(np.uint16), photometric='rgb')\" && " VELMORA_HOST_BINARY
      " convert three.tif three >/dev/null && timeout 300 " VELMORA_HOST_BINARY
      " render three --out three.png --size 64x64 --camera-json three.json >/dev/null && "
      "/usr/bin/python3 -c \"import json; c = json.load(open('three.json'))\n"
      "print('common', *c['window'])\n"
      "for w in c['channel_windows']: print('channel', *w)\n"
      "print('thresholds', len(c['channel_thresholds']))\"");
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(result.output.substr(result.output.find("common ")));
  std::string word;
  double low = -1, high = -1;
  lines >> word >> low >> high;
  EXPECT_EQ(word, "common") << result.output;
  std::vector<std::pair<double, double>> windows;
  while (lines >> word && word == "channel") {
    double l = -1, h = -1;
    lines >> l >> h;
    windows.emplace_back(l, h);
  }
  int thresholds = 0;
  lines >> thresholds;
  EXPECT_EQ(word, "thresholds") << result.output;
  EXPECT_EQ(thresholds, 3) << result.output;
  ASSERT_EQ(windows.size(), 3u) << result.output;
  const double tops[] = {6000.0 / 65535, 20000.0 / 65535, 60000.0 / 65535};
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_LT(windows[c].first, windows[c].second) << result.output;
    // Within the common window, and no higher than a little above the
    // channel's brightest voxel.
    EXPECT_GE(windows[c].first, low - 1e-6);
    EXPECT_LE(windows[c].second, high + 1e-6);
    EXPECT_LE(windows[c].second, tops[c] * 1.2) << result.output;
    if (c > 0) EXPECT_LT(windows[c - 1].second, windows[c].second) << result.output;
  }
}

TEST_F(HostDisplayWindow, EveryRenderDrawsOrIsRefused) {
  // The colour map render takes a palette; the slice render has no slice in
  // a picture of the whole volume and says so.
  const auto colour =
      Run("timeout 300 " VELMORA_HOST_BINARY
          " render dim16 --out colour.png --size 160x120 --render 2 --camera-json colour.json");
  ASSERT_EQ(colour.status, 0) << colour.output;
  const auto figures = Figures("colour.png", "colour.json");
  int brightest = 0, finite = 0;
  double top = 0, lit = 0;
  ASSERT_EQ(std::sscanf(figures.output.c_str(), "%d %lf %lf %d", &brightest, &top, &lit, &finite),
            4)
      << figures.output;
  // The colour map render shows the mean along each ray: dimmer than the
  // maximum, but the blobs are there.
  EXPECT_GT(brightest, 24);
  EXPECT_GT(top, 10);
  const auto slice =
      Run("timeout 300 " VELMORA_HOST_BINARY " render dim16 --out slice.png --render 3");
  EXPECT_EQ(slice.status, 2) << slice.output;
  EXPECT_NE(slice.output.find("render 3 (Slice) draws only slice planes"), std::string::npos)
      << slice.output;
  EXPECT_FALSE(fs::exists(s_dir->Path() / "slice.png"));
}

TEST_F(HostDisplayWindow, ViewShowsTheVolumeAgainstTheRoom) {
  // At the start pose the volume stands in front of the far wall. With a
  // volume open the room's screen and its frame (a black panel) are put
  // away, and the volume's pixels stand plainly out of the wall behind it.
  // Counted in the middle of the view, where the volume stands: the room's
  // ceiling lamps stand out of the wall as well.
  const std::string check =
      "/usr/bin/python3 -c \"\n"
      "import sys, numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int).max(axis=2)\n"
      "h, w = a.shape\nc = a[h * 3 // 8:h * 5 // 8, w * 3 // 8:w * 5 // 8]\n"
      "v, n = np.unique(a, return_counts=True)\nwall = v[n.argmax()]\n"
      "print('black %.4f plain %d' % ((c < 10).mean(), (c > wall + 100).sum()))\n\" ";
  const auto result =
      Run("timeout 180 " VELMORA_HOST_BINARY
          " view dim16 --frames 40 --screenshot volume.png && timeout 180 " VELMORA_HOST_BINARY
          " view --frames 40 --screenshot room.png && " +
          check + "volume.png && " + check + "room.png");
  ASSERT_EQ(result.status, 0) << result.output;
  double volumeBlack = 1, roomBlack = 0;
  long volumePlain = 0, roomPlain = 0;
  const size_t first = result.output.find("black ");
  ASSERT_NE(first, std::string::npos) << result.output;
  const size_t second = result.output.find("black ", first + 1);
  ASSERT_NE(second, std::string::npos) << result.output;
  ASSERT_EQ(
      std::sscanf(result.output.c_str() + first, "black %lf plain %ld", &volumeBlack, &volumePlain),
      2);
  ASSERT_EQ(
      std::sscanf(result.output.c_str() + second, "black %lf plain %ld", &roomBlack, &roomPlain),
      2);
  // The empty room shows the menu view in front of its screen; what stands out
  // of the wall with a volume open is the volume, not the scene.
  EXPECT_LT(roomBlack, 0.01) << result.output;
  EXPECT_LT(roomPlain * 10, volumePlain) << result.output;
  EXPECT_EQ(volumeBlack, 0.0) << result.output;
  EXPECT_GT(volumePlain, 2000) << result.output;
}

}  // namespace
