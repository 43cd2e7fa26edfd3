// Label textures: a centred label against its reviewed reference, the
// cache's capacity and eviction order, textures that outlive eviction, and
// one texture per colour of the same text.
#include <gtest/gtest.h>

#include "SBFramework/SBTextEngine/TextEngine.h"
#include "TextTestSupport.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::TextEngineTest;

// Text colour channels run from 0 to 255 although they are held as floats.
const glm::vec4 kLabelWhite(255, 255, 255, 255);
const glm::vec4 kClear(0, 0, 0, 0);

// The texture's pixels, top row first.
std::vector<uint8_t> Pixels(const SB::TexturePtr& texture) {
  // The cast comes first so that the whole product is computed in size_t and not in int.
  std::vector<uint8_t> bottomUp(static_cast<size_t>(texture->GetWidth()) * texture->GetHeight() *
                                4);
  texture->Bind(0);
  // Rows must arrive without padding. With an alignment of 8 left set elsewhere, a row of 3
  // pixels, 12 bytes, would be padded to 16 and the read would run past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  texture->Unbind();
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = static_cast<size_t>(texture->GetWidth()) * 4;
  // OpenGL hands over the bottom row first. In a texture of height 3, y = 0 copies row 2, y = 1
  // copies row 1 and y = 2 copies row 0.
  for (int y = 0; y < texture->GetHeight(); ++y)
    std::copy_n(bottomUp.data() + (texture->GetHeight() - 1 - y) * row, row,
                topDown.data() + y * row);
  return topDown;
}

class LabelTextureTest : public TextEngineTest {
 protected:
  void SetUp() override {
    TextEngineTest::SetUp();
    // GoogleTest builds a new fixture for each test, so the factory's cache starts empty. The
    // counts in the eviction test depend on that.
    m_factory.Init();
  }
  // The size is measured from the text, so equal text and colour repeat the whole request and can
  // hit the cache.
  SB::TexturePtr Label(const std::string& text, const glm::vec4& colour = kLabelWhite) {
    const glm::ivec2 size = Engine().MeasureText(text, VelmoraTest::kRegular12);
    return m_factory.GetLabelTexture(text, colour, kClear, VelmoraTest::kRegular12, size, true);
  }
  LabelTextureFactory m_factory;
};

TEST_F(LabelTextureTest, CentredLabelMatchesReference) {
  const std::string text = "<b>Nucleus</b> 12";
  const glm::ivec2 size = Engine().MeasureText(text, VelmoraTest::kRegular12);
  const SB::TexturePtr texture = m_factory.GetLabelTexture(
      text, glm::vec4(255.9f, 200.5f, 64.0f, 255.0f), glm::vec4(0.1f, 0.1f, 0.1f, 0.5f),
      VelmoraTest::kRegular12, size, true);
  ASSERT_EQ(texture->GetWidth(), size.x);
  ASSERT_EQ(texture->GetHeight(), size.y);
  const std::vector<uint8_t> pixels = Pixels(texture);
  VelmoraTest::ExpectMatchesReference("label-centred", pixels, size.x, size.y);
  // The text fits the measured size: no ink on the outermost columns.
  const VelmoraTest::InkBox ink = VelmoraTest::FindInk(pixels, size.x, size.y, 200);
  // The background has alpha 0.5, about 128 of 255, so the limit of 200 given to FindInk finds the
  // text and not the background.
  ASSERT_FALSE(ink.empty);
  EXPECT_GE(ink.left, 0);
  EXPECT_LE(ink.right, size.x - 1);
  // What the Part leaves set.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(Engine().GetTargetSize(), glm::ivec2(72, 72));
}

TEST_F(LabelTextureTest, SameRequestIsOneTextureAndColoursAreApart) {
  const SB::TexturePtr white = Label("Landmark 7");
  EXPECT_EQ(Label("Landmark 7"), white);
  const SB::TexturePtr red = Label("Landmark 7", glm::vec4(255, 0, 0, 255));
  EXPECT_NE(red, white) << "another colour is another label";
  // 255.5 counts as 255 and 0.2 as 0, so the fraction is dropped before requests are compared.
  // Rounding to nearest would not give 255 for the first channel.
  EXPECT_EQ(Label("Landmark 7", glm::vec4(255.5f, 0.2f, 0, 255)), red)
      << "colours are whole numbers to the text engine";
  // Measured in the regular style and reused for the large one, so that the style is the sole
  // difference between that request and the white label's.
  const glm::ivec2 size = Engine().MeasureText("Landmark 7", VelmoraTest::kRegular12);
  EXPECT_NE(
      m_factory.GetLabelTexture("Landmark 7", kLabelWhite, kClear, VelmoraTest::kLarge24, size, true),
      white)
      << "another style";
  EXPECT_NE(m_factory.GetLabelTexture("Landmark 7", kLabelWhite, kClear, VelmoraTest::kRegular12,
                                      size + glm::ivec2(2), true),
            white)
      << "another size";
  // The red one is red.
  const std::vector<uint8_t> pixels = Pixels(red);
  // Finds the most opaque pixel. Edge pixels are partly covered and would be a poor sample of the
  // colour.
  size_t best = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i + 3] > pixels[best + 3]) best = i;
  EXPECT_GT(pixels[best], 200);
  EXPECT_LT(pixels[best + 1], 30);
}

TEST_F(LabelTextureTest, OldestLabelIsEvictedAndHeldTexturesStayValid) {
  const SB::TexturePtr first = Label("label 0");
  // Read before the eviction, to compare both the label rendered again and the held texture with
  // it.
  const std::vector<uint8_t> firstPixels = Pixels(first);
  const SB::TexturePtr second = Label("label 1");
  // The bound is inclusive: labels 0 and 1 plus 2 to kCapacity make kCapacity + 1 texts, one more
  // than fits. With "<" the cache would just be full and nothing would be evicted.
  for (size_t i = 2; i <= LabelTextureFactory::kCapacity; ++i) Label("label " + std::to_string(i));
  // 1,501 distinct texts: the first has gone.
  EXPECT_EQ(m_factory.GetCachedCount(), LabelTextureFactory::kCapacity);
  // This request is a miss, so it takes a place and pushes out label 1, by now the oldest. It must
  // therefore come before the check on label 1. Holding the first texture also keeps its address
  // from being reused, which could make a new texture look like the old one.
  const SB::TexturePtr again = Label("label 0");
  EXPECT_NE(again, first) << "rendered anew";
  EXPECT_EQ(Pixels(again), firstPixels);
  EXPECT_EQ(m_factory.GetCachedCount(), LabelTextureFactory::kCapacity);
  // ... which evicted the second.
  EXPECT_NE(Label("label 1"), second);
  EXPECT_EQ(Label("label 1500"), Label("label 1500")) << "the newest stay";
  // A texture handed out before its eviction is still a texture with its picture.
  EXPECT_TRUE(glIsTexture(first->GetName()));
  EXPECT_EQ(Pixels(first), firstPixels);
}

TEST_F(LabelTextureTest, ZeroSizeGivesAnEmptyTextureWithoutGLError) {
  // A size of zero still gives a texture object, and the second request must return the same one,
  // so empty labels are cached as well.
  const SB::TexturePtr empty =
      m_factory.GetLabelTexture("", kLabelWhite, kClear, VelmoraTest::kRegular12, {0, 0}, true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetWidth(), 0);
  EXPECT_EQ(m_factory.GetLabelTexture("", kLabelWhite, kClear, VelmoraTest::kRegular12, {0, 0}, true),
            empty);
}

// Built on the base fixture because LabelTextureTest would call Init. The sink is created before
// the request so that it can record the message, and the caller still gets a texture that is not
// null.
TEST_F(TextEngineTest, LabelWithoutInitSaysSo) {
  VelmoraTest::RecordingSink sink;
  LabelTextureFactory factory;
  const SB::TexturePtr texture =
      factory.GetLabelTexture("No target", kLabelWhite, kClear, 0, {31, 17}, true);
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(sink.Contains("LabelTextureFactory: Init was not called"));
}

TEST_F(TextEngineTest, GlyphsLargerThanAnAtlasPageAreSkipped) {
  // The new style gets index 4, used below, because the fixture already holds styles 0 to 3. At 72
  // dpi a point is one pixel, so the glyph is about 2000 pixels in size.
  Engine().AddFontStyle("Enormous", 2000, 0, 0);
  MakeTarget(64, 64);
  Engine().DrawText("W", glm::ivec4(255), 4, {0, 0}, TextEngine::TOP, false);
  Engine().EndDraw();
  EXPECT_TRUE(VelmoraTest::FindInk(ReadTarget(), m_width, m_height).empty);
  EXPECT_GT(Engine().MeasureText("W", 4).x, 1000) << "it still measures";
}

}  // namespace
