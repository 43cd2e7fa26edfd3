// Label pictures and the per-frame drawing on a GL core (Mesa under Xvfb):
// the picture sizes read back from GL, line ends, one picture against its
// reviewed reference, the GL state left as it was, the take-over of the
// shared world state (and the refusal of a damaged one), the index clamp,
// the drawn sizes and the "showLabels" switch.
#include <png.h>

#include "GeometryRenderer/GeometryRenderer.h"
#include "LabelTestSupport.h"
#include "SBFramework/SBFBO.h"
#include "platform/SBGL.h"

namespace {

using LabelTest::Fixture;
using LabelTest::Label;

// Asks GL for the dimensions of mip level 0 instead of trusting a size kept beside the texture, so
// a test can compare the two. The query reads whatever is bound to the active unit, which is why
// the bind comes first.
glm::ivec2 GLSize(const SB::TexturePtr& texture) {
  GLint width = 0, height = 0;
  texture->Bind(0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  texture->Unbind();
  return {width, height};
}

// The texture's pixels, top row first.
std::vector<uint8_t> Pixels(const SB::TexturePtr& texture, glm::ivec2 size) {
  // The cast comes first so that the whole product is computed in size_t, not int. Four bytes per
  // pixel match the GL_RGBA and GL_UNSIGNED_BYTE read below.
  std::vector<uint8_t> bottomUp(static_cast<size_t>(size.x) * size.y * 4);
  texture->Bind(0);
  // Rows must come back without padding, because the buffer has room for width * 4 bytes a row and
  // no more. Under a pack alignment of 8, an odd width would add 4 bytes to a row and GL would
  // write past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  texture->Unbind();
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = static_cast<size_t>(size.x) * 4;
  // GL returns the bottom row first, while a PNG starts at the top. With a height of 3, rows 0, 1,
  // 2 of the result are rows 2, 1, 0 of the read.
  for (int y = 0; y < size.y; ++y)
    std::copy_n(bottomUp.data() + (size.y - 1 - y) * row, row, topDown.data() + y * row);
  return topDown;
}

// Only the version, dimensions and format are filled in; the zeroed rest is what libpng expects of
// a fresh png_image. The row stride of 0 tells it that rows are tightly packed, as Pixels()
// delivers them.
bool WritePNG(const std::string& path, const std::vector<uint8_t>& pixels, glm::ivec2 size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size.x);
  image.height = static_cast<png_uint_32>(size.y);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Reads in two phases: the header gives the dimensions, then the pixels are decoded into a buffer
// of the right size. If the header cannot be read, both outputs keep their old values; if decoding
// fails later, they have already been overwritten.
bool ReadPNG(const std::string& path, std::vector<uint8_t>& pixels, glm::ivec2& size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asks for RGBA whatever format the file has. This must precede PNG_IMAGE_SIZE, which computes
  // the byte count from the format as well as the dimensions.
  image.format = PNG_FORMAT_RGBA;
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  size = {static_cast<int>(image.width), static_cast<int>(image.height)};
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// The text engine's measure of a label text, as the pictures take it.
glm::ivec2 Measured(const std::string& text) {
  // The engine is a shared singleton, so the target size set here stays in effect after the call.
  // It is set before measuring because glyph dimensions depend on it.
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  // The text is wrapped before it is measured, so a long text yields the size of its wrapped
  // lines. Both calls take the same style, or the breaks would be chosen for other glyph widths
  // than those measured.
  return engine.MeasureText(engine.GetWordWrappedString(text, 400, style), style);
}

// Adds to the label fixture the renderer that LabelManager::Update draws into. Tests inspect its
// billboards, vertices and indices instead of a rendered frame.
class LabelDisplay : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // The base SetUp also returns early without a core, leaving no project to draw, so no renderer
    // is made either.
    if (!m_core) return;
    m_renderer = std::make_unique<GeometryRenderer>();
  }
  void TearDown() override {
    // The renderer goes before the base class takes down the core it was created under.
    m_renderer.reset();
    // World() dereferences m_core, so the flag can only be cleared when there is a core.
    if (m_core) World().SetIsNewState(false);
    Fixture::TearDown();
  }
  std::unique_ptr<GeometryRenderer> m_renderer;
};

// The rows follow min(width, 400) + 40 by 2 * height + 60. So 600 x 30 becomes 440 x 120, 400 x 58
// becomes 440 x 176, and an empty text still gets the bare margins, 40 x 60.
TEST(LabelPictureSize, MeasuredTextGetsItsMarginsAndAtMost400PixelsOfWidth) {
  const struct {
    glm::ivec2 measured, picture;
  } rows[] = {{{120, 30}, {160, 120}},
              {{600, 30}, {440, 120}},
              {{400, 58}, {440, 176}},
              {{0, 0}, {40, 60}}};
  for (const auto& row : rows)
    EXPECT_EQ(LabelManager::PictureSize(row.measured), row.picture)
        << row.measured.x << " x " << row.measured.y;
}

TEST_F(LabelDisplay, PictureIsTheMeasuredTextWithItsMargins) {
  // The last is wrapped at 400 pixels by the text engine.
  const std::vector<std::string> texts = {"Nucleus", "Two words", "A much longer label text",
                                          std::string(60, 'W')};
  Labels().LoadLabels(texts);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The expected size comes from a separate measurement through the text engine, then the same
    // margin rule. It is checked against both the recorded size and GL's own, since a mismatch
    // between those would stretch the picture when drawn.
    const glm::ivec2 expected = LabelManager::PictureSize(Measured(text));
    const LabelManager::LabelTexture& picture = Labels().GetLabelTextures().at(text);
    EXPECT_EQ(picture.size, expected);
    EXPECT_EQ(GLSize(picture.texture), expected) << "as GL has it";
  }
  EXPECT_EQ(Labels().GetTextureRenderCount(), 4) << "one picture per text";
}

// The CRLF and LF forms are two cache entries with identical pixels: line ends are normalised for
// drawing, not in the key.
TEST_F(LabelDisplay, LineEndsBreakTheLinesAndTheTextIsTheCacheKey) {
  const std::string crlf = "First line\r\nSecond line";
  Labels().LoadLabels({crlf, "First line\nSecond line", "First line"});
  const auto& pictures = Labels().GetLabelTextures();
  // Stops the test here if the key is absent, since at() below would throw.
  ASSERT_TRUE(pictures.count(crlf)) << "kept under the text as it came";
  EXPECT_EQ(pictures.at(crlf).size, pictures.at("First line\nSecond line").size);
  // Margins are the same in both pictures, so the difference in height comes from the second line
  // alone.
  EXPECT_GT(pictures.at(crlf).size.y, pictures.at("First line").size.y + 20) << "two lines";
  const std::vector<uint8_t> a = Pixels(pictures.at(crlf).texture, pictures.at(crlf).size);
  const std::vector<uint8_t> b = Pixels(pictures.at("First line\nSecond line").texture,
                                        pictures.at("First line\nSecond line").size);
  EXPECT_EQ(a, b) << "no carriage return is drawn";
}

TEST_F(LabelDisplay, PictureMatchesItsReviewedReference) {
  // The placed label's two points differ, (0, 0, 0) and (1, 1, 1), so it needs a lead-line
  // picture. The loop can then look at both kinds for the same text.
  Labels().LoadLabels({"Nucleus"}, {{3, glm::vec3(0), "Nucleus", 0.001f, glm::vec3(1)}});
  for (bool lead : {false, true}) {
    SCOPED_TRACE(lead ? "lead line" : "plain");
    const auto& picture =
        (lead ? Labels().GetLeadLabelTextures() : Labels().GetLabelTextures()).at("Nucleus");
    const std::vector<uint8_t> pixels = Pixels(picture.texture, picture.size);
    const std::string name = lead ? "label-lead-nucleus" : "label-nucleus";
    const std::string reference =
        (VelmoraTest::SourceDir() / "tests/Foundation/LabelManager/reference" / (name + ".png"))
            .string();
    const std::string actual = std::string(VELMORA_LABEL_TEST_OUTPUT) + "/" + name + "-actual.png";
    // Written before any comparison, so that a failing run leaves its picture on disk to look at
    // beside the reference.
    ASSERT_TRUE(WritePNG(actual, pixels, picture.size));
    const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
    // Only the exact value "1" rewrites the references. The comparisons are then skipped, so such
    // a run passes whatever the pictures show; look at the new files before keeping them.
    if (update && std::string(update) == "1") {
      ASSERT_TRUE(WritePNG(reference, pixels, picture.size));
      continue;
    }
    std::vector<uint8_t> expected;
    glm::ivec2 size(0);
    ASSERT_TRUE(ReadPNG(reference, expected, size)) << reference;
    // Must stop the test on a mismatch, because the loop below uses one index for both pixel
    // buffers.
    ASSERT_EQ(size, picture.size);
    // Each channel within 8 on 99.5 % of the pixels: Mesa's rasteriser may
    // round glyph edges apart by a step or two.
    size_t close = 0;
    // Steps one RGBA pixel at a time and keeps its largest channel difference, alpha included. The
    // bytes are promoted to int before subtracting, so 3 - 10 gives -7 and counts as 7.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      int worst = 0;
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(pixels[i + c] - expected[i + c]));
      if (worst <= 8) ++close;
    }
    // For a picture of 160 x 120, that is 19200 pixels, about 96 may be further off than the
    // tolerance.
    EXPECT_GE(close, static_cast<size_t>(0.995 * (pixels.size() / 4))) << "see " << actual;
    // The lead-line picture has no circles: its centre is clear.
    const size_t centre = (static_cast<size_t>(picture.size.y / 2) * picture.size.x +
                           static_cast<size_t>(picture.size.x / 2)) *
                          4;
    // Offset 3 within a pixel is alpha. At 160 x 120 the centre pixel starts at (60 * 160 + 80) *
    // 4 = 38720, so its alpha is byte 38723.
    if (lead) {
      EXPECT_EQ(pixels[centre + 3], 0);
    } else {
      EXPECT_GT(pixels[centre + 3], 200);
    }
  }
}

// Sets up a recognisable GL state, has a picture rendered, then reads the state back. The
// viewport, culling and clear colour differ from GL's defaults, so resetting to defaults instead
// of restoring would be noticed.
TEST_F(LabelDisplay, PictureLeavesTheGLStateAsItFoundIt) {
  SB::FBO target;
  ASSERT_EQ(target.Init(32, 16, false, false, true, false), 0);
  target.Bind();
  glViewport(3, 4, 25, 9);
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  // Leaves a texture on unit 0 while unit 3 is active. The picture code thus has two separate
  // things to put back: the active unit and the binding of unit 0.
  const SB::TexturePtr bound = SB::Texture::Create();
  bound->Bind(0);
  glActiveTexture(GL_TEXTURE3);
  Labels().LoadLabels({"State"});
  GLint unit = 0, texture0 = 0;
  // The active unit has to be read before the next line changes it; the binding query then answers
  // for unit 0.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
  EXPECT_EQ(unit, GL_TEXTURE3);
  EXPECT_EQ(static_cast<GLuint>(texture0), bound->GetName());
  // Starts from values that cannot pass the checks below, so a query that wrote nothing would not
  // go unnoticed.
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
  // The picture itself was cleared to transparent, whatever clear colour
  // was in effect: its corner is empty.
  const auto& picture = Labels().GetLabelTextures().at("State");
  // Index 3 is the alpha of the top left pixel. The clear colour set above has alpha 1, so using
  // it would have left 255 here.
  EXPECT_EQ(Pixels(picture.texture, picture.size)[3], 0);
}

// Section 28 carries the older records, without a version or second point, and section 31 the
// current ones. Taking them over replaces the placed labels, section 28 first, while names already
// in the list stay.
TEST_F(LabelDisplay, SharedSectionsReplaceThePlacedLabels) {
  Labels().LoadLabels({"Axon"}, {{3, glm::vec3(9), "Axon", 0.001f, glm::vec3(9)}});
  std::vector<LabelManager::PlacedLabelInfo> older = {{glm::vec3(1, 2, 3), "Old", 0.002f}};
  std::vector<Label> current = {{7, glm::vec3(4, 5, 6), "New", 0.003f, glm::vec3(6, 5, 4)}};
  World().SetSection(28, older);
  World().SetSection(31, current);
  // The sections are already filled but the flag is still off, so this call must leave the loaded
  // label alone.
  Labels().Update(m_project.get(), m_renderer.get());
  EXPECT_EQ(Labels().GetPlacedLabels().size(), 1u) << "the flag is not set";
  World().SetIsNewState(true);
  Labels().Update(m_project.get(), m_renderer.get());
  const std::vector<Label> placed = Labels().GetPlacedLabels();
  ASSERT_EQ(placed.size(), 2u);
  // The older record has no version or second point of its own: it is given version 3 and its
  // position for both points, which means no lead line.
  EXPECT_EQ(placed[0].version, 3);
  EXPECT_EQ(placed[0].text, "Old");
  EXPECT_EQ(placed[0].position, glm::vec3(1, 2, 3));
  EXPECT_EQ(placed[0].secondPosition, glm::vec3(1, 2, 3));
  EXPECT_FLOAT_EQ(placed[0].scale, 0.002f);
  EXPECT_EQ(placed[1].version, 7);
  EXPECT_EQ(placed[1].secondPosition, glm::vec3(6, 5, 4));
  // Texts of drawn labels become names, with their pictures.
  EXPECT_EQ(Labels().GetAvailableLabels(), (std::vector<std::string>{"Axon", "Old", "New"}));
  EXPECT_TRUE(Labels().GetLeadLabelTextures().count("New"));
}

TEST_F(LabelDisplay, SectionThatIsNotExactlyALabelListIsRefused) {
  World().SetIsNewState(true);
  // A count of 1000 records in eight bytes: the sections after it would
  // otherwise be read as its records.
  const std::array<uint8_t, 8> claimsMore = {0xE8, 0x03, 0, 0, 1, 2, 3, 4};
  // One whole record followed by a stray byte.
  const std::string one = LabelRecords::Encode(Label{3, glm::vec3(1), "A", 0.001f, glm::vec3(1)});
  // The array below is sized for this record length, so another length would make the copy overrun
  // it or leave a gap.
  ASSERT_EQ(one.size(), 37u);
  std::array<uint8_t, 4 + 37 + 1> stray{};
  // The array is zero-filled, so setting the first byte makes the four-byte little-endian count 1.
  // The last byte stays 0 and is the one too many.
  stray[0] = 1;
  std::copy(one.begin(), one.end(), stray.begin() + 4);
  const struct {
    int section;
    std::function<void()> damage;
  } rows[] = {
      {31, [&] { World().SetSection(31, claimsMore); }},
      {28, [&] { World().SetSection(28, claimsMore); }},
      {31, [&] { World().SetSection(31, stray); }},
  };
  // Each row begins with a readable state, then places "Axon" and damages one section. Surviving
  // the updates shows that a refused section leaves the placed labels as they were, and each row
  // must log its refusal anew.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.section);
    World().SetSection(28, std::vector<LabelManager::PlacedLabelInfo>());
    World().SetSection(31, std::vector<Label>());
    Labels().Update(m_project.get(), m_renderer.get());  // a good state
    Labels().LoadLabels({"Axon"}, {{3, glm::vec3(9), "Axon", 0.001f, glm::vec3(9)}});
    row.damage();
    LabelTest::LogCapture log;
    Labels().Update(m_project.get(), m_renderer.get());
    // A second frame over the same damaged bytes, to show that the message is not repeated.
    Labels().Update(m_project.get(), m_renderer.get());
    ASSERT_EQ(Labels().GetPlacedLabels().size(), 1u);
    EXPECT_EQ(Labels().GetPlacedLabels()[0].text, "Axon");
    const std::string text = log.Text();
    const size_t said = text.find("shared labels cannot be read");
    EXPECT_NE(said, std::string::npos) << text;
    // If the message was never found, said is npos and said + 1 wraps to 0, so this search is
    // still valid and starts at the beginning.
    EXPECT_EQ(text.find("shared labels", said + 1), std::string::npos)
        << "said once, not every frame";
  }
}

TEST_F(LabelDisplay, IndexBeyondTheNamesIsClampedOnTheNextFrame) {
  Labels().LoadLabels({"A", "B", "C"});
  Labels().SetCurrentLabelIndex(1);
  // Loading and selecting may mark the menus, so the flags are cleared just before the update
  // whose effect is checked.
  Labels().SetAreMenusDirty({false, false});
  Labels().Update(m_project.get(), m_renderer.get());
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 1);
  EXPECT_EQ(Labels().GetAreMenusDirty(), std::make_pair(false, false));
  // An index left over from a longer list.
  Labels().LoadLabels({"A", "B", "C", "D", "E", "F"});
  Labels().SetCurrentLabelIndex(5);
  Labels().LoadLabels({"A", "B", "C"});
  Labels().SetAreMenusDirty({false, false});
  // LoadLabels leaves the index alone: here it is 5 with only three names. Until the next Update,
  // it must not be used to look up a name.
  ASSERT_EQ(Labels().GetCurrentLabelIndex(), 5);
  Labels().Update(m_project.get(), m_renderer.get());
  // Clamped to the last of three names, 3 - 1 = 2. The menus are marked dirty because the
  // selection they show has changed.
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 2);
  EXPECT_EQ(Labels().GetAreMenusDirty(), std::make_pair(true, true));
}

TEST_F(LabelDisplay, LabelsAreDrawnAtTheirScaleAndSmallInLearningMode) {
  const glm::vec3 a(1, 2, 3), b(4, 5, 6);
  // The project at its default scale in the room.
  ITransformation* placement = m_project->GetTransformation();
  placement->SetScale(placement->GetDefaultScaleFactor());
  ASSERT_FLOAT_EQ(placement->GetScale() / placement->GetDefaultScaleFactor(), 1.0f);
  // The first label's two points coincide, so it gets the plain picture; the second's differ, so
  // it gets the lead-line one.
  Labels().LoadLabels({"Axon"}, {{3, a, "Axon", 0.001f, a}, {3, a, "Axon", 0.001f, b}});
  // Project scale over its default, learning mode, picture size.
  const struct {
    // Without learning the size is 0.001 * factor. With it, the size is 0.0005 * min(factor, 1):
    // factor 0.5 gives 0.00025, but factor 2 stays at 0.0005 instead of growing.
    float factor;
    bool learning;
    float pictureSize;
  } rows[] = {{1.0f, false, 0.001f},  {1.0f, true, 0.0005f}, {0.5f, false, 0.0005f},
              {0.5f, true, 0.00025f}, {2.0f, false, 0.002f}, {2.0f, true, 0.0005f}};
  const float defaultScale = placement->GetDefaultScaleFactor();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.factor) + (row.learning ? " learning" : " plain"));
    placement->SetScale(row.factor * defaultScale);
    if (row.learning) m_core->GetLearningModuleState()->Start("m", 1);
    // The counts below are for a single Update, so each row starts with an emptied renderer.
    m_renderer->Clear(false);
    Labels().Update(m_project.get(), m_renderer.get());
    const auto& billboards = m_renderer->GetBillboards();
    ASSERT_EQ(billboards.size(), 2u);
    const auto& vertices = m_renderer->GetVertices();
    for (const TexturedBillboard& billboard : billboards) {
      const GeometryVertex& v = vertices.at(static_cast<size_t>(billboard.vertex));
      // Both pictures sit at the label's position, never at the far end of the lead line.
      EXPECT_EQ(v.position, a);
      EXPECT_FLOAT_EQ(v.size, row.pictureSize);
      EXPECT_EQ(billboard.rect[2], billboard.rect[0] / 2);
      EXPECT_EQ(billboard.rect[3], billboard.rect[1] / 2);
    }
    EXPECT_EQ(billboards[0].texture, Labels().GetLabelTextures().at("Axon").texture);
    EXPECT_EQ(billboards[1].texture, Labels().GetLeadLabelTextures().at("Axon").texture);
    // One lead line (two vertices) and an end point per label.
    EXPECT_EQ(m_renderer->GetLineIndices().size(), 2u);
    EXPECT_EQ(m_renderer->GetPointIndices().size(), 2u);
    EXPECT_EQ(vertices.at(m_renderer->GetPointIndices()[1]).position, b);
    // The end point keeps its size of 0.004 in every row; neither the project scale nor learning
    // mode changes it.
    EXPECT_FLOAT_EQ(vertices.at(m_renderer->GetPointIndices()[1]).size, 0.004f);
    // Ends learning mode before the next plain row. If an assertion leaves the loop early, the
    // fixture's TearDown stops it instead.
    m_core->GetLearningModuleState()->Stop();
  }
  // Six rows draw twelve billboards from two pictures, one plain and one with a lead line; scaling
  // does not render them again.
  EXPECT_EQ(Labels().GetTextureRenderCount(), 2) << "pictures are made once";
}

// Hiding labels does not stop the take-over of shared ones: the label is placed, but its name and
// picture wait until labels are shown.
TEST_F(LabelDisplay, HiddenLabelsMakeNoPictures) {
  Labels().LoadLabels({}, {});
  World().SetSection(31, std::vector<Label>{{3, glm::vec3(1), "Shared", 0.001f, glm::vec3(1)}});
  World().SetIsNewState(true);
  ConfigManager::SetBoolVariable("showLabels", false);
  Labels().Update(m_project.get(), m_renderer.get());
  EXPECT_EQ(Labels().GetPlacedLabels().size(), 1u);
  EXPECT_TRUE(Labels().GetLabelTextures().empty());
  EXPECT_TRUE(Labels().GetAvailableLabels().empty());
  EXPECT_TRUE(m_renderer->GetBillboards().empty());
  ConfigManager::SetBoolVariable("showLabels", true);
  // Turning the switch on is enough: the section is not written again, and this update adds the
  // name, makes the picture and draws it.
  Labels().Update(m_project.get(), m_renderer.get());
  EXPECT_EQ(Labels().GetAvailableLabels(), std::vector<std::string>{"Shared"});
  EXPECT_EQ(m_renderer->GetBillboards().size(), 1u);
}

}  // namespace
