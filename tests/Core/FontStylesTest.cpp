// The font styles file: numbering by document order, defaults for missing
// values, and the default face when the file or its font files cannot be
// used. Also: the button actors are registered when the program loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Core/FontStyles.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace {

// The names are out of alphabetical order, so numbering by sorted name would show. One stroke is
// hexadecimal, "Alpha" lacks its shadow and "Mid" both values. The text has two top-level
// elements, which a strict XML document may not have, and the parser has to take it.
const char* const kThreeStyles = R"(<?xml version="1.0"?>
<typefaces>
  <typeface name="Sans"><styleNone value="DejaVuSans.ttf"/><styleBold value="DejaVuSans-Bold.ttf"/></typeface>
</typefaces>
<styles>
  <style name="Zeta"><height value="16"/><stroke value="0x2"/><shadow value="1"/></style>
  <style name="Alpha"><height value="12"/><stroke value="1"/></style>
  <style name="Mid"><height value="20"/></style>
</styles>)";

TEST(FontStylesParse, StylesInDocumentOrderWithMissingValuesZero) {
  FontStyles::Document document;
  ASSERT_EQ(FontStyles::Parse(kThreeStyles, document), FontStyles::ParseResult::Ok);
  ASSERT_EQ(document.styles.size(), 3u);
  EXPECT_EQ(document.styles[0].name, "Zeta");
  EXPECT_EQ(document.styles[0].stroke, 2);  // hexadecimal
  EXPECT_EQ(document.styles[0].shadow, 1);
  EXPECT_EQ(document.styles[1].name, "Alpha");
  EXPECT_EQ(document.styles[1].shadow, 0);
  EXPECT_EQ(document.styles[2].name, "Mid");
  EXPECT_EQ(document.styles[2].stroke, 0);
  ASSERT_EQ(document.typefaces.size(), 1u);
  EXPECT_EQ(document.typefaceNames[0], "Sans");
  // There are four slots per typeface, here with the plain face first and the bold one second.
  // File names get the folder fonts/ in front; a face that is not given leaves its slot empty.
  const std::array<std::string, 4> paths = {"fonts/DejaVuSans.ttf", "fonts/DejaVuSans-Bold.ttf",
                                            "", ""};
  EXPECT_EQ(document.typefaces[0].paths, paths);
  EXPECT_EQ(document.typefaces[0].faceIndex, 0);

  std::string error;
  EXPECT_EQ(FontStyles::Parse("<typefaces><typeface>", document, &error),
            FontStyles::ParseResult::NotXml);
  EXPECT_FALSE(error.empty());
  // Well-formed, but without typefaces, and so told apart from text that is not XML.
  EXPECT_EQ(FontStyles::Parse("<styles/>", document), FontStyles::ParseResult::NoRoot);
}

// A resource folder of this process holding test files and the DejaVu face
// that the default stands for.
class FontStylesLoad : public ::testing::Test {
 protected:
  // Runs once for this suite and again for the derived one with the bad files. The static folder
  // is therefore made once and kept to the end of the process, and skip_existing is needed because
  // copying the font a second time would otherwise throw.
  static void SetUpTestSuite() {
    static VelmoraTest::TempDir folder;
    s_root = folder.Path();
    std::filesystem::create_directories(s_root / "fonts");
    std::filesystem::create_directories(s_root / "fonttest");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               s_root / "fonts/DejaVuSans.ttf",
                               std::filesystem::copy_options::skip_existing);
    SB::FileSystem::AddResourcesSearchPath(s_root.string());
  }
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    // An engine without styles, as at the first start.
    TextEngine::GetInstance().LoadTypefaces({});
  }
  // The text engine is one per process, so the styles of one test would reach the next if they
  // were not emptied here.
  void TearDown() override { TextEngine::GetInstance().LoadTypefaces({}); }
  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(s_root / "fonttest" / name) << text;
  }
  // Measures instead of drawing: a width above 0 in style 0 means that a face with glyphs is
  // loaded.
  static bool Draws() {
    return TextEngine::GetInstance().MeasureText("Velmora", 0).x > 0;
  }
  static std::filesystem::path s_root;
};

std::filesystem::path FontStylesLoad::s_root;

TEST_F(FontStylesLoad, ThreeStylesNumberedInOrderAndStableOnReload) {
  Write("three.xml", kThreeStyles);
  TextEngine& text = TextEngine::GetInstance();
  for (int load = 0; load < 2; ++load) {
    FontStyles::Load("fonttest/three.xml");
    ASSERT_EQ(text.GetFontStyleCount(), 3);
    EXPECT_EQ(text.GetFontStyleIndex("Zeta"), 0);
    EXPECT_EQ(text.GetFontStyleIndex("Alpha"), 1);
    EXPECT_EQ(text.GetFontStyleIndex("Mid"), 2);
  }
  EXPECT_TRUE(Draws());
}

struct BadFile {
  const char* name;
  const char* text;  // nullptr: the file is not there
  const char* reported;
};

class FontStylesBadFile : public FontStylesLoad, public testing::WithParamInterface<BadFile> {};

TEST_P(FontStylesBadFile, IsReportedAndTheDefaultFaceIsUsed) {
  const BadFile& c = GetParam();
  if (c.text) Write(c.name, c.text);
  // In place before the load, so that it catches the messages the load writes.
  VelmoraTest::RecordingSink sink;
  FontStyles::Load(std::string("fonttest/") + c.name);
  EXPECT_TRUE(sink.Contains(c.reported)) << sink.Text();
  EXPECT_TRUE(sink.Contains(std::string("fonttest/") + c.name)) << sink.Text();
  EXPECT_GE(TextEngine::GetInstance().GetFontStyleCount(), 1);
  EXPECT_TRUE(Draws()) << "the default face draws";
}

// The cases fail at different stages: no file, XML that breaks off, bytes that are not text, and a
// file that parses but names a font that is not there. The last has a style of its own, and still
// needs the default face to draw.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontStylesBadFile,
    testing::Values(
        BadFile{"absent.xml", nullptr, "Missing file: fonttest/absent.xml"},
        BadFile{"broken.xml", "<typefaces><typeface name=\"Sans\">", "is not XML"},
        BadFile{"binary.xml", "\x89PNG\r\n\x1a\n", "is not XML"},
        BadFile{"missingfont.xml",
                "<typefaces><typeface name=\"Gone Sans\"><styleNone value=\"GoneSans.ttf\"/>"
                "</typeface></typefaces><styles><style name=\"Default\"><height value=\"16\"/>"
                "</style></styles>",
                "typeface 'Gone Sans' names the font file fonts/GoneSans.ttf, which is missing"}));

// The bad-file cases start from an empty engine and get the default face. Here styles are already
// loaded, and a failed load must leave them and their numbers as they are.
TEST_F(FontStylesLoad, ABadFileKeepsTheStylesLoadedBefore) {
  Write("three.xml", kThreeStyles);
  FontStyles::Load("fonttest/three.xml");
  VelmoraTest::RecordingSink sink;
  FontStyles::Load("fonttest/nothere.xml");
  EXPECT_EQ(TextEngine::GetInstance().GetFontStyleCount(), 3);
  EXPECT_EQ(TextEngine::GetInstance().GetFontStyleIndex("Mid"), 2);
  EXPECT_TRUE(sink.Contains("keeping the styles loaded before"));
}

// Needs neither a core nor a GL context: nothing here registers the actors, so they must have been
// registered before the test began.
TEST(ButtonActors, RegisteredWhenTheProgramLoads) {
  for (const char* name : {"SlidingButton", "HighlightGrowButton", "VRSelectorButtom",
                           "NavBarButton", "TransparentBackgroundButton"})
    EXPECT_TRUE(GUILoader::GetInstance().HasActor(name)) << name;
  // Without this check, a HasActor that said yes to any name would pass the loop.
  EXPECT_FALSE(GUILoader::GetInstance().HasActor("NoSuchActor"));
}

}  // namespace
