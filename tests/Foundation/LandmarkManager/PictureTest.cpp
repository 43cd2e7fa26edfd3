// Landmark label pictures on a GL core with the real text engine (Mesa under
// Xvfb): sizes read back from GL, line ends, trimmed spaces, replacement,
// the GL state left as it was, and the pictures made when loading. The
// pictures are written as PNG files beside the test program for review.
#include <png.h>

#include "Foundation/LabelManager/LabelTestSupport.h"
#include "LandmarkTestSupport.h"
#include "SBFramework/SBFBO.h"
#include "platform/SBGL.h"

namespace {

using namespace LandmarkTest;

// Draws label pictures through the landmark manager and reads the finished textures back from GL,
// so that a picture's stated size and its pixels are checked against GL itself. The fixture's
// Picture draws the label of a temporary point; GLSize, Pixels and TextPixels then inspect the
// texture, while Measured asks the text engine what extent to expect. These helpers need a current
// GL context and loaded text, so they run after the fixture's SetUp. The text engine is one shared
// instance, which is why the fixture empties it again after a test.
glm::ivec2 GLSize(const SB::TexturePtr& texture) {
  GLint width = 0, height = 0;
  texture->Bind(0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  texture->Unbind();
  return {width, height};
}

// The texture's pixels, top row first.
std::vector<uint8_t> Pixels(const LabelManager::LabelTexture& picture) {
  const glm::ivec2 size = picture.size;
  // Four bytes per RGBA pixel. The cast comes first so that the product is formed in size_t: 70 x
  // 110 gives 30800.
  std::vector<uint8_t> bottomUp(static_cast<size_t>(size.x) * size.y * 4);
  picture.texture->Bind(0);
  // Rows must come tightly packed, as the buffer has no room for padding. With an alignment of 8,
  // a row 71 pixels wide (284 bytes) would take 288 and the read would run past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  picture.texture->Unbind();
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = static_cast<size_t>(size.x) * 4;
  // GL hands over the bottom row first, so output row y is taken from row size.y - 1 - y; with
  // three rows, row 0 comes from row 2.
  for (int y = 0; y < size.y; ++y)
    std::copy_n(bottomUp.data() + (size.y - 1 - y) * row, row, topDown.data() + y * row);
  return topDown;
}

void Save(const LabelManager::LabelTexture& picture, const std::string& name) {
  const std::vector<uint8_t> pixels = Pixels(picture);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.size.x);
  image.height = static_cast<png_uint_32>(picture.size.y);
  image.format = PNG_FORMAT_RGBA;
  const std::string path = std::string(VELMORA_LANDMARK_TEST_OUTPUT) + "/" + name + ".png";
  // The stride of 0 lets libpng work out the row length from width and format, which fits the
  // packed rows of Pixels. The call returns 0 on failure.
  EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
}

// Pixels of the label's light grey text (E1E0E0).
size_t TextPixels(const LabelManager::LabelTexture& picture) {
  const std::vector<uint8_t> pixels = Pixels(picture);
  size_t count = 0;
  // E1E0E0 is 225, 224, 224, well above the threshold of 150, so the brighter edge pixels of a
  // glyph count too. The alpha test leaves out transparent pixels whatever their colour.
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] > 150 && pixels[i + 1] > 150 && pixels[i + 2] > 150 && pixels[i + 3] > 150)
      ++count;
  return count;
}

glm::ivec2 Measured(const std::string& text) {
  TextEngine& engine = TextEngine::GetInstance();
  // The engine is shared, so the target size is set here rather than taken from whatever call came
  // before.
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  return engine.MeasureText(engine.GetWordWrappedString(text, 400, style), style);
}

class LandmarkPicture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    if (!m_core) return;
    LabelTest::LoadText();
  }
  void TearDown() override {
    // The manager and the text resources go while the core is still there; the base class, which
    // set the core up, comes last.
    m_manager.reset();
    TextEngine::GetInstance().ReleaseResources();
    TextEngine::GetInstance().SetShader(nullptr);
    CoreFixture::TearDown();
  }
  LabelManager::LabelTexture Picture(const std::string& label) {
    // The point is local and not one of the manager's landmarks. The returned copy shares
    // ownership of the texture, which therefore outlives the point.
    auto point = std::make_shared<Point>(label, glm::ivec3(0), false);
    m_manager->CreateLabelTexture(Selection(point));
    return point->labelTexture;
  }
};

TEST_F(LandmarkPicture, SizeIsTheMeasuredTextWithItsMargins) {
  // A one-line label 30 pixels wide: the shortest run of one glyph that is.
  std::string thirty;
  // Glyph widths depend on the font, so a fitting run is searched for: a glyph 5 pixels wide would
  // fit at n = 6. Once one is found, the emptiness test ends the search; if none fits, this check
  // is skipped.
  for (const char* glyph : {"i", "l", "1", "r", "t", "f", "j", "a", "n", "o"})
    for (int n = 1; n <= 12 && thirty.empty(); ++n)
      if (Measured(std::string(n, glyph[0])).x == 30) thirty = std::string(n, glyph[0]);
  if (!thirty.empty()) {
    const glm::ivec2 measured = Measured(thirty);
    const LabelManager::LabelTexture picture = Picture(thirty);
    // 30 pixels of text plus 40 of margin make 70. The measured height counts twice, plus 60: 25
    // would give 110.
    EXPECT_EQ(picture.size, glm::ivec2(70, 2 * measured.y + 60)) << thirty;
    EXPECT_EQ(GLSize(picture.texture), picture.size);
  }
  const std::vector<std::string> labels = {"Nasion", "LM12", "Orbit, left rim",
                                           "A long landmark label wrapped at four hundred pixels "
                                           "by the text engine into several lines"};
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    const glm::ivec2 measured = Measured(label);
    const LabelManager::LabelTexture picture = Picture(label);
    // The text width is capped before the margin is added: 250 gives 290, while 430 gives 440.
    EXPECT_EQ(picture.size, glm::ivec2(std::min(measured.x, 400) + 40, 2 * measured.y + 60));
    EXPECT_EQ(GLSize(picture.texture), picture.size) << "as GL has it";
    EXPECT_GT(TextPixels(picture), 20u) << "the text is drawn";
  }
  EXPECT_LE(Picture(labels.back()).size.x, 440) << "wrapped into lines of at most 400";
  // A label whose wrapped lines measure wider than 400 (the spaces that end
  // a line count) is 440 wide.
  std::string wide;
  std::string tried;
  for (const std::string& candidate :
       {std::string("Orbit") + std::string(120, ' ') + "rim", std::string(200, ' ') + "x",
        std::string("Nasion ") + std::string(80, ' ') + "Bregma Lambda Opisthion Basion"}) {
    // Each candidate is measured even after one has been chosen, so that a failure message can
    // list the three widths.
    const int w = Measured(candidate).x;
    tried += std::to_string(w) + " ";
    if (w > 400 && wide.empty()) wide = candidate;
  }
  ASSERT_FALSE(wide.empty()) << "measured " << tried;
  const LabelManager::LabelTexture wrapped = Picture(wide);
  EXPECT_EQ(wrapped.size.x, 440);
  // Since the measured height counts twice, a second line taller than 20 pixels is enough to pass
  // 40.
  EXPECT_GT(wrapped.size.y, Picture("Nasion").size.y + 40) << "more than one line";
  Save(Picture("Nasion"), "landmark-nasion");
  Save(wrapped, "landmark-wrapped");
}

TEST_F(LandmarkPicture, LineEndsBreakLinesAndTrailingSpacesAreNotDrawn) {
  const LabelManager::LabelTexture crlf = Picture("First line\r\nSecond line");
  const LabelManager::LabelTexture lf = Picture("First line\nSecond line");
  const LabelManager::LabelTexture one = Picture("First line");
  EXPECT_EQ(crlf.size, lf.size);
  EXPECT_GT(crlf.size.y, one.size.y + 20) << "two lines";
  EXPECT_EQ(Pixels(crlf), Pixels(lf)) << "no carriage return is drawn";
  Save(crlf, "landmark-two-lines");
  // Spaces count in the size, but nothing of them is drawn.
  const LabelManager::LabelTexture spaced = Picture("Nasion    ");
  const LabelManager::LabelTexture bare = Picture("Nasion");
  EXPECT_GT(spaced.size.x, bare.size.x) << "measured with its spaces";
  const size_t a = TextPixels(spaced);
  const size_t b = TextPixels(bare);
  // The pictures differ in width, so their bytes cannot be compared directly. The count may differ
  // by 5 percent: 1000 pixels allow 950 to 1050.
  EXPECT_NEAR(static_cast<double>(a), static_cast<double>(b), 0.05 * b) << "the same glyphs";
  Save(spaced, "landmark-trailing-spaces");
}

TEST_F(LandmarkPicture, SecondCallReplacesThePictureAndPatchesGetTheirsToo) {
  auto point = std::make_shared<Point>("Bregma", glm::ivec3(0), false);
  m_manager->CreateLabelTexture(Selection(point));
  // A weak pointer watches the first texture without keeping it alive. A bare address would not
  // do, because the second texture could be given the same one.
  const std::weak_ptr<SB::Texture> first = point->labelTexture.texture;
  m_manager->CreateLabelTexture(Selection(point));
  ASSERT_TRUE(point->labelTexture.texture);
  EXPECT_NE(point->labelTexture.texture.get(), first.lock().get());
  EXPECT_TRUE(first.expired()) << "nothing else keeps the first picture";
  auto patch = std::make_shared<Patch>("Cheek", glm::ivec3(0));
  m_manager->CreateLabelTexture(Selection(patch));
  EXPECT_EQ(patch->labelTexture.size, Picture("Cheek").size);
  m_manager->CreateLabelTexture(Selection());  // renders, keeps nothing
}

TEST_F(LandmarkPicture, PictureLeavesTheGLStateAsItFoundIt) {
  SB::FBO target;
  ASSERT_EQ(target.Init(32, 16, false, false, true, false), 0);
  target.Bind();
  // Viewport, culling, clear colour and active unit differ from GL's initial values, so a mere
  // reset to those would fail as well. Blending is off, so drawing that turns it on and leaves it
  // on is noticed.
  glViewport(3, 4, 25, 9);
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  const SB::TexturePtr bound = SB::Texture::Create();
  bound->Bind(0);
  glActiveTexture(GL_TEXTURE3);
  Picture("State");
  // The active unit is read before switching to unit 0, because GL_TEXTURE_BINDING_2D answers for
  // the active unit.
  GLint unit = 0, texture0 = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
  EXPECT_EQ(unit, GL_TEXTURE3);
  EXPECT_EQ(static_cast<GLuint>(texture0), bound->GetName());
  // The starting values match none of the expected ones, so a query that writes nothing cannot
  // pass.
  GLint framebuffer = -1, viewport[4] = {0, 0, 0, 0}, source = -1;
  GLfloat clear[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_BLEND_SRC_RGB, &source);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(static_cast<GLuint>(framebuffer), target.GetId());
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 4, 25, 9}));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(source, GL_ONE);
  EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4),
            (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));
  target.Unbind();
}

TEST_F(LandmarkPicture, LoadingMakesEveryPointLandmarksPicture) {
  m_manager->CreateLandmarks(2);
  m_manager->CreatePatches(1);
  // The load replaces the landmarks just created, so the pictures checked below come from loading.
  // The patch gets none until CreateLabelTexture is called for it.
  m_manager->LoadFromDB();
  for (const auto& point : m_manager->GetPointLandmarks()) {
    ASSERT_TRUE(point->labelTexture.texture) << point->label;
    EXPECT_EQ(point->labelTexture.size, Picture(point->label).size);
  }
  EXPECT_FALSE(m_manager->GetPatchLandmarks()[0]->labelTexture.texture);
}

}  // namespace
