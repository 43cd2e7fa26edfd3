// The splash picture's decoder on good and damaged GIFs, and the splash
// window under Xvfb: animation, a missing picture, hiding, never shown.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Application/SplashImage.h"
#include "Application/SplashScreen.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/HostWindow.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path ShippedGif() { return VelmoraTest::SourceDir() / "resources" / "SplashScreen.gif"; }

// The splash reads its picture from the resources: each test's folder is
// one, and its files carry names of their own.
std::string AsResource(const fs::path& folder, const std::string& bytes, const std::string& name) {
  SB::FileSystem::AddResourcesSearchPath(folder.string());
  const std::string unique = folder.filename().string() + "-" + name;
  if (!bytes.empty()) VelmoraTest::WriteFileBytes(folder / unique, bytes);
  return unique;
}

// GIF files written by PIL into `dir`: a small animation, a still picture.
void WriteGifs(const fs::path& dir) {
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"from PIL import Image; "
      "fr = [Image.new('RGB', (32, 16), (i * 60, 255 - i * 60, 40)) for i in range(4)]; "
      "fr[0].save('" + (dir / "four.gif").string() + "', save_all=True, append_images=fr[1:], duration=40); "
      "Image.new('RGB', (8, 8), (9, 9, 9)).save('" + (dir / "still.gif").string() + "'); "
      "fr[0].save('" + (dir / "restore.gif").string() + "', save_all=True, append_images=fr[1:], "
      "duration=40, disposal=3)\"");
  ASSERT_EQ(made.status, 0) << made.output;
}

// A GIF header whose logical screen and image say width x height, then a
// tiny image body and the trailer.
std::string HeaderOnlyGif(int width, int height) {
  std::string gif = "GIF89a";
  gif += char(width & 0xff);
  gif += char(width >> 8);
  gif += char(height & 0xff);
  gif += char(height >> 8);
  gif += std::string("\x00\x00\x00", 3);
  gif += "\x2c";
  gif += std::string(4, '\0');
  gif += char(width & 0xff);
  gif += char(width >> 8);
  gif += char(height & 0xff);
  gif += char(height >> 8);
  gif += std::string("\x00\x02\x02\x44\x01\x00\x3b", 7);
  return gif;
}

TEST(SplashImage, DecodesEveryFrameOfAGif) {
  VelmoraTest::TempDir dir;
  WriteGifs(dir.Path());
  SplashImage image;
  std::string error;
  ASSERT_TRUE(DecodeSplashImage(VelmoraTest::ReadFileBytes(dir / "four.gif"), image, error)) << error;
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 16);
  EXPECT_TRUE(image.animated);
  ASSERT_EQ(image.FrameCount(), 4);
  // Frame k is (k*60, 255-k*60, 40), opaque.
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* p = image.Frame(k) + (5 * 32 + 7) * 4;
    EXPECT_NEAR(p[0], k * 60, 2) << k;
    EXPECT_NEAR(p[1], 255 - k * 60, 2) << k;
    EXPECT_EQ(p[3], 255) << k;
  }
  ASSERT_TRUE(DecodeSplashImage(VelmoraTest::ReadFileBytes(dir / "still.gif"), image, error));
  EXPECT_EQ(image.FrameCount(), 1);
  ASSERT_TRUE(DecodeSplashImage(VelmoraTest::ReadFileBytes(ShippedGif()), image, error)) << error;
  EXPECT_GT(image.FrameCount(), 1);
}

TEST(SplashImage, RefusesDamagedZeroAndHugePictures) {
  VelmoraTest::TempDir dir;
  WriteGifs(dir.Path());
  const std::string good = VelmoraTest::ReadFileBytes(dir / "four.gif");
  const size_t table = (good[10] & 0x80) ? 3u * (2u << (good[10] & 7)) : 0u;
  const std::string unknownBlock = good.substr(0, 13 + table) + "\x99" + good.substr(13 + table);
  // The same image block again and again: 300 frames of 4096 x 4096 would
  // need far more than the limit.
  std::string huge = HeaderOnlyGif(4096, 4096);
  const std::string block = huge.substr(13, huge.size() - 14);
  huge.pop_back();
  for (int i = 0; i < 300; ++i) huge += block;
  huge += '\x3b';
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  for (const Case& c : {
           Case{"empty", "", "empty"},
           Case{"truncated header", good.substr(0, 9), ""},
           Case{"truncated in the palette", good.substr(0, 40), ""},
           Case{"truncated in the last frame", good.substr(0, good.size() - 8), "broken"},
           Case{"not a picture", "GIF89a but nothing else follows here", ""},
           Case{"no picture format at all", "plain text, not a picture", "not a GIF"},
           Case{"a PNG", VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "fuzz/seeds/splash/still.png"), "not a GIF"},
           Case{"zero width", HeaderOnlyGif(0, 16), ""},
           Case{"zero height", HeaderOnlyGif(16, 0), ""},
           Case{"wider than allowed", HeaderOnlyGif(65535, 2), "outside 1 to 4096"},
           Case{"too many large frames", huge, "would need more than"},
           Case{"unknown block", unknownBlock, "block structure is broken"},
           Case{"restore-to-previous frames", VelmoraTest::ReadFileBytes(dir / "restore.gif"),
                "restores frames to their previous state"}}) {
    SplashImage image;
    std::string error;
    EXPECT_FALSE(DecodeSplashImage(c.bytes, image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(image.rgba.empty()) << c.what;
  }
}

// Inputs the fuzzer found: each is refused (or decoded) without a crash and
// without running past the memory a splash may take.
TEST(SplashImage, FuzzRegressionsAreHandled) {
  const fs::path folder = VelmoraTest::SourceDir() / "fuzz/regressions/splash";
  ASSERT_TRUE(fs::is_directory(folder));
  for (const auto& entry : fs::directory_iterator(folder)) {
    SplashImage image;
    std::string error;
    const bool decoded = DecodeSplashImage(VelmoraTest::ReadFileBytes(entry.path()), image, error);
    EXPECT_TRUE(decoded || !error.empty()) << entry.path();
    EXPECT_LE(image.rgba.size(), SplashImage::kMaxBytes) << entry.path();
  }
}

// The splash window itself. GLFW is initialised by the splash as the engine
// does; the X server is the test's own.
class SplashLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  void TearDown() override { glfwTerminate(); }
  // Other tests draw on the same display: the splash is known by its own id.
  static std::string IdOf(const SplashScreen& splash) {
    return splash.GetWindow() ? std::to_string(SB::HostWindow::GetNativeWindow(splash.GetWindow())) : "";
  }
  // Pixels of the window as a file's bytes, empty when it is not there.
  std::string Grab(const std::string& id, const std::string& name) {
    const auto result = VelmoraTest::RunCommand("import -window " + id + " '" +
                                                (m_dir / name).string() + "' && echo grabbed");
    return result.output.find("grabbed") == std::string::npos
               ? std::string()
               : VelmoraTest::ReadFileBytes(m_dir / name);
  }
  static bool WindowExists(const std::string& id) {
    return !id.empty() &&
           VelmoraTest::RunCommand("xwininfo -id " + id + " >/dev/null 2>&1").status == 0;
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(SplashLive, TheGifAnimatesBetweenTwoGrabs) {
  SplashScreen splash(
      AsResource(m_dir.Path(), VelmoraTest::ReadFileBytes(ShippedGif()), "anim.gif"));
  ASSERT_TRUE(splash.IsCreated());
  splash.Show();
  EXPECT_FALSE(splash.IsHidden());
  for (int i = 0; i < 200 && splash.GetPassCount() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(splash.GetPassCount(), 3);
  int width = 0, height = 0;
  glfwGetWindowSize(splash.GetWindow(), &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 120);
  const std::string id = IdOf(splash);
  const std::string first = Grab(id, "a.ppm");
  ASSERT_FALSE(first.empty());
  bool changed = false;
  for (int attempt = 0; attempt < 8 && !changed; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(90));
    changed = Grab(id, "b.ppm") != first;
  }
  EXPECT_TRUE(changed) << "the picture did not change";
  splash.Hide();
  EXPECT_TRUE(splash.IsHidden());
  EXPECT_FALSE(splash.IsAnimating());
  EXPECT_FALSE(WindowExists(id));
}

TEST_F(SplashLive, AMissingGifLeavesAnEmptyWindowThatHideDestroys) {
  VelmoraTest::RecordingSink log;
  const std::string absent = AsResource(m_dir.Path(), "", "absent.gif");
  SplashScreen splash(absent);
  ASSERT_TRUE(splash.IsCreated());
  splash.Show();
  const std::string id = IdOf(splash);
  EXPECT_TRUE(WindowExists(id));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(splash.GetPassCount(), 0);
  splash.Hide();
  EXPECT_FALSE(WindowExists(id));
  EXPECT_EQ(splash.GetWindow(), nullptr);
  EXPECT_TRUE(log.Contains(absent + " is missing")) << log.Text();
  EXPECT_TRUE(log.Contains("Hide SplashScreen"));
  // A second Hide does nothing.
  log.Clear();
  splash.Hide();
  EXPECT_FALSE(log.Contains("Hide SplashScreen"));
  EXPECT_TRUE(splash.IsCreated());
}

TEST_F(SplashLive, ADamagedGifIsRefusedAndNamed) {
  VelmoraTest::RecordingSink log;
  const std::string good = VelmoraTest::ReadFileBytes(ShippedGif());
  const std::string cut = AsResource(m_dir.Path(), good.substr(0, good.size() / 3), "cut.gif");
  std::string id;
  {
    SplashScreen splash(cut);
    splash.Show();
    id = IdOf(splash);
    for (int i = 0; i < 200 && !log.Contains("No splash picture"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(log.Contains("No splash picture")) << log.Text();
  EXPECT_TRUE(log.Contains(cut + ": the GIF")) << log.Text();
  EXPECT_FALSE(WindowExists(id));
}

TEST_F(SplashLive, ASplashNeverShownStillJoinsItsThreadAndLeavesNoWindow) {
  const std::string gif =
      AsResource(m_dir.Path(), VelmoraTest::ReadFileBytes(ShippedGif()), "never.gif");
  std::string id;
  {
    SplashScreen splash(gif);
    id = IdOf(splash);
    ASSERT_TRUE(splash.IsCreated());
    for (int i = 0; i < 200 && splash.GetPassCount() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(splash.IsAnimating());
    EXPECT_TRUE(splash.IsHidden());
  }
  EXPECT_FALSE(WindowExists(id));
  // Only one splash at a time: a second one while the first lives makes no window.
  SplashScreen first(gif);
  SplashScreen second(gif);
  EXPECT_TRUE(first.IsCreated());
  EXPECT_FALSE(second.IsCreated());
}

}  // namespace
