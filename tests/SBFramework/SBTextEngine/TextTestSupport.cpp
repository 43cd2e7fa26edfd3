/*
 * Prepares the shared text engine for each test, gives it an offscreen target to draw into, and
 * judges the pixels that come out. A test calls MakeTarget, draws, then calls ReadTarget, which
 * depends on the target and size that MakeTarget stored. The top-down pixels then go to FindInk
 * for their extent or to ExpectMatchesReference for comparison with a stored PNG. The engine is a
 * single instance that outlives the fixture, so SetUp configures it anew and TearDown releases
 * what it holds.
 */
#include "TextTestSupport.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

const char* const kRegularFont = "fonts/DejaVuSans.ttf";
const char* const kBoldFont = "fonts/DejaVuSans-Bold.ttf";
const char* const kObliqueFont = "fonts/DejaVuSans-Oblique.ttf";
const char* const kBoldObliqueFont = "fonts/DejaVuSans-BoldOblique.ttf";

std::string FontFile(const std::string& name) {
  return std::string(VELMORA_TEXT_TEST_RESOURCES) + "/" + name;
}

std::string TestOutputDir() { return VELMORA_TEXT_TEST_OUTPUT; }

void TextEngineTest::SetUp() {
  SceneGLTest::SetUp();
  // Lives as long as the process, so the search path is added once and not again for every test.
  static bool registered = false;
  if (!registered) {
    SB::FileSystem::AddResourcesSearchPath(VELMORA_TEXT_TEST_RESOURCES);
    registered = true;
  }
  TextEngine& engine = Engine();
  TextEngine::Typeface typeface;
  typeface.paths = {kRegularFont, kBoldFont, kObliqueFont, kBoldObliqueFont};
  engine.LoadTypefaces({typeface});
  // The order of these four calls must match the TestStyle numbers in the header: Regular is 0,
  // Large 1, Outlined 2 and Small 3.
  engine.AddFontStyle("Regular", 12, 0, 0);
  engine.AddFontStyle("Large", 24, 0, 0);
  engine.AddFontStyle("Outlined", 16, 1, 1);
  engine.AddFontStyle("Small", 9, 0, 0);
  engine.SetShader(SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
  engine.SetTargetSize(72, 72);
  // Clears the pixel size that an earlier test's MakeTarget may have left in the shared engine.
  engine.SetTargetTexture({0, 0});
}

// Lets go of the target, the engine's resources and the shader before the base fixture is torn
// down. The target is null in tests that never called MakeTarget.
void TextEngineTest::TearDown() {
  if (m_target) m_target->Unbind();
  m_target.reset();
  Engine().ReleaseResources();
  Engine().SetShader(nullptr);
  SceneGLTest::TearDown();
}

void TextEngineTest::MakeTarget(int width, int height, float r, float g, float b, float a) {
  m_target = std::make_unique<SB::FBO>();
  ASSERT_EQ(m_target->Init(width, height, false, false, true, false), 0);
  m_target->Bind();
  m_width = width;
  m_height = height;
  glViewport(0, 0, width, height);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  // The engine has to be told the size separately; it must agree with the viewport set above.
  Engine().SetTargetTexture({width, height});
}

std::vector<uint8_t> TextEngineTest::ReadTarget() {
  // Bound again because the test may have bound another framebuffer since MakeTarget.
  m_target->Bind();
  const std::vector<uint8_t> bottomUp = ReadPixelsRGBA(m_width, m_height);
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = static_cast<size_t>(m_width) * 4;
  // GL hands back the bottom row first. With a height of 3, output row 0 comes from input row 2,
  // row 1 from 1 and row 2 from 0.
  for (int y = 0; y < m_height; ++y)
    std::copy_n(bottomUp.data() + (m_height - 1 - y) * row, row, topDown.data() + y * row);
  return topDown;
}

// Looks at the alpha byte of each pixel and counts it as ink when strictly above the threshold: at
// 64, an alpha of 64 is not ink and 65 is. Without any ink the box keeps `empty` set.
InkBox FindInk(const std::vector<uint8_t>& pixels, int width, int height, int threshold) {
  InkBox box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] <= threshold) continue;
      if (box.empty) {
        // The first ink pixel sets all four edges; taking the minimum with the default zeros would
        // pin the box to the top left corner. A lone pixel at (5, 7) gives left and right 5, top
        // and bottom 7.
        box = InkBox{false, x, y, x, y};
      } else {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
    }
  }
  return box;
}

namespace {

bool WritePNG(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

bool ReadPNG(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must be set between the begin and finish calls: it selects the conversion to four bytes per
  // pixel and determines the buffer size computed on the next line.
  image.format = PNG_FORMAT_RGBA;
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  width = image.width;
  height = image.height;
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

}  // namespace

void ExpectMatchesReference(const std::string& name, const std::vector<uint8_t>& pixels, int width,
                            int height, int tolerance, double fraction) {
  const std::string reference =
      (SourceDir() / "tests/SBFramework/SBTextEngine/reference" / (name + ".png")).string();
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  // Just the value "1" turns on writing, and the test then ends without comparing anything.
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(WritePNG(reference, pixels, width, height)) << reference;
    return;
  }
  std::vector<uint8_t> expected;
  int referenceWidth = 0, referenceHeight = 0;
  ASSERT_TRUE(ReadPNG(reference, expected, referenceWidth, referenceHeight))
      << "missing reference picture " << reference
      << " (scripts/update-text-references.sh writes it)";
  // Both sizes must match before the loop, which indexes `expected` by positions in `pixels`.
  ASSERT_EQ(referenceWidth, width);
  ASSERT_EQ(referenceHeight, height);
  size_t close = 0;
  std::vector<uint8_t> difference(pixels.size(), 0);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    int worst = 0;
    // A pixel is judged by its worst channel, so one channel out of tolerance is enough to count
    // it as different.
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(pixels[i + c] - expected[i + c]));
    if (worst <= tolerance) ++close;
    // Grey, eight times amplified so small differences can be seen: 8 becomes 64, and 32 or more
    // saturates at 255.
    difference[i] = difference[i + 1] = difference[i + 2] =
        static_cast<uint8_t>(std::min(255, worst * 8));
    // Opaque, or the difference picture would be invisible in a viewer.
    difference[i + 3] = 255;
  }
  const size_t count = pixels.size() / 4;
  // For a picture of 100 by 100 pixels and a fraction of 0.995, at least 9950 must be close.
  const bool ok = close >= fraction * count;
  EXPECT_TRUE(ok) << name << ": only " << close << " of " << count << " pixels within " << tolerance
                  << "; see " << TestOutputDir() << "/" << name << "-actual.png";
  if (!ok) {
    WritePNG(TestOutputDir() + "/" + name + "-actual.png", pixels, width, height);
    WritePNG(TestOutputDir() + "/" + name + "-difference.png", difference, width, height);
  }
}

}  // namespace VelmoraTest
