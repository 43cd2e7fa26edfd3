// velmora render as a user runs it: a converted TIFF stack drawn under Xvfb,
// the picture checked against an independent ray caster over the stack, and
// the command's refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

class HostRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    // A sphere on a ramp with noise, 8-bit, converted into a pyramid.
    const auto made = VelmoraTest::RunCommand(
        "cd " + Quote(s_dir->Path()) + " && /usr/bin/python3 -c \"\n"
        "import numpy as np, tifffile\n"
        "rng = np.random.default_rng(3)\n"
        "z, y, x = np.mgrid[0:120, 0:200, 0:240]\n"
        "r = np.sqrt((x - 120) ** 2 + (y - 100) ** 2 + (z - 60) ** 2)\n"
        "v = 50 * x / 240 + np.where(r < 50, 180 * (1 - r / 50), 0) + rng.normal(0, 4, x.shape)\n"
        "tifffile.imwrite('stack.tif', np.clip(v, 0, 255).astype(np.uint8), photometric='minisblack')\n"
        "\" 2>&1 && " VELMORA_HOST_BINARY " convert stack.tif volume >/dev/null 2>&1 && " VELMORA_HOST_BINARY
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
  static VelmoraTest::TempDir* s_dir;
  VelmoraTest::TempDir m_home;
};
VelmoraTest::TempDir* HostRender::s_dir = nullptr;

TEST_F(HostRender, MaximumProjectionAndEmissionMatchTheRayCaster) {
  auto result = Run("timeout 300 " VELMORA_HOST_BINARY
                    " render volume --out mip.png --size 240x180 --camera-json camera.json");
  ASSERT_EQ(result.status, 0) << result.output;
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
      {"render volume --out late.png --timeout 0.000001", 1, "bricks are still missing"},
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

}  // namespace
