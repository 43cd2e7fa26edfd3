// The document loader on a real context: names, classes and anchors of a
// test document, the proxy attributes (colours, colour variables, textures,
// texture coordinates, radius), the alignment words, the steps of a double
// slider, independent trees, the material registry, and broken resources.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "../DecimalCommaLocale.h"
#include "FuzzBodies.h"
#include "GUITestSupport.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/GUIActors.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Keyboard.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/ScrubbingSlider.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"

namespace {

using VelmoraTest::GUITest;

const char* const kColours = R"(<?xml version="1.0"?>
<colors>
  <color name="Background" value="10,20,30,255"/>
  <color name="Spaced" value=" 255 , 0 ,0, 255 "/>
</colors>)";

std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<document>\n" + body + "\n</document>\n";
}

// What SetColor stores for the given display colour (linear RGB, alpha as is).
glm::vec4 Stored(const glm::vec4& colour) {
  return glm::vec4(std::pow(colour.r, 2.2f), std::pow(colour.g, 2.2f), std::pow(colour.b, 2.2f),
                   colour.a);
}

void ExpectColour(const glm::vec4& actual, const glm::vec4& expected) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}

class Loader : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    WriteResource("_ColorVariables.xml", kColours);
    UseOwnFolder();
  }
  // Loads a document made of one body; the caller owns the tree.
  std::unique_ptr<GUIWidget> LoadBody(const std::string& body) {
    WriteResource("doc.xml", Document(body));
    return std::unique_ptr<GUIWidget>(GUILoader::GetInstance().LoadDOC("doc.xml"));
  }
  // The proxy of a Static body with these proxy attributes.
  std::unique_ptr<GUIWidget> StaticWithProxy(const std::string& attributes) {
    return LoadBody("<body name=\"w\" class=\"Static\"><proxy shader=\"GUIQuad\" " + attributes +
                    "/></body>");
  }
};

TEST_F(Loader, TestDocumentGivesNamesClassesAndAnchors) {
  VelmoraTest::RecordingSink sink;
  auto root = LoadBody(R"(
<body name="root" class="Static">
  <proxy shader="GUIQuad" color="$Background"/>
  <position left.abs="0.5" top.rel="10"/>
  <element name="ok" class="Button" action="go" argument="now">
    <proxy shader="GUIButton" color="70,80,100,255" radius="12"/>
    <position left.abs="0.1" width.abs="0.4" top.abs="0.1" height.pt="24" bogus.abs="3"/>
  </element>
  <element name="check" class="CheckBox" action="toggle" argument="x" checked="true">
    <proxy shader="GUIButton"/>
  </element>
  <element name="caption" class="Label" font="Large" text="Hello" align0="LEFT" align1="VCENTER"/>
  <element name="input" class="Textbox" font="Regular" text="12" numeric="true" align0="TOP">
    <proxy shader="GUIQuad"/>
  </element>
  <element name="keys" class="Keyboard" action="virtual_keyboard_input">
    <proxy shader="GUIKeyboard" texture0="gui/Keyboard.pvr"/>
  </element>
  <element name="range" class="DoubleSlider" min="2" max="9" minIncrement="1" maxDecrement="5" action="r" argument="a">
    <proxy shader="GUIQuad"/>
  </element>
  <element name="group" class="NoSuchClass">
    <proxy shader="GUIQuad" color="255,255,255,255"/>
    <element name="inner" class="Static"><proxy shader="GUIQuad"/></element>
  </element>
  <unknownChild name="ignored"/>
</body>)");
  ASSERT_NE(root, nullptr) << sink.Text();
  EXPECT_TRUE(sink.Contains("GUILoader::LoadDOC Reading GUI xml file: doc.xml"));
  EXPECT_TRUE(sink.Contains("Reading SchemeFile: doc.xml"));
  EXPECT_EQ(root->GetName(), "root");
  EXPECT_EQ(typeid(*root), typeid(GUIWidget));
  // The body's own terms, then the four zero edges.
  const std::vector<AnchorTerm>& anchors = root->GetAnchors();
  ASSERT_EQ(anchors.size(), 6u);
  EXPECT_EQ(anchors[0].kind, AnchorTerm::LEFT);
  EXPECT_EQ(anchors[0].value, 0.5f);
  EXPECT_EQ(anchors[1].kind, AnchorTerm::TOP);
  EXPECT_EQ(anchors[1].unit, AnchorTerm::REL);
  const int zeroKinds[] = {AnchorTerm::TOP, AnchorTerm::LEFT, AnchorTerm::RIGHT,
                           AnchorTerm::BOTTOM};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(anchors[2 + i].kind, zeroKinds[i]);
    EXPECT_EQ(anchors[2 + i].unit, AnchorTerm::ABS);
    EXPECT_EQ(anchors[2 + i].value, 0.0f);
  }
  // So the root fills its area whatever its own edge terms said.
  root->Layout(Context(1280, 720), 0.0f, true);
  EXPECT_NEAR(root->GetRect().left, -1280.0f / 720.0f, 1e-5f);
  EXPECT_NEAR(root->GetRect().top, 1.0f, 1e-6f);

  ASSERT_EQ(root->GetChildren().size(), 7u);
  auto* ok = dynamic_cast<Button*>(root->FindChild("ok"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(typeid(*ok), typeid(Button));
  EXPECT_EQ(ok->GetAction(), "go");
  EXPECT_EQ(ok->GetArgument(), "now");
  EXPECT_FLOAT_EQ(ok->GetRenderProxy().GetRadius(), 12.0f);
  ASSERT_EQ(ok->GetAnchors().size(), 5u);
  EXPECT_EQ(ok->GetAnchors()[3].unit, AnchorTerm::PT);
  EXPECT_EQ(ok->GetAnchors()[4].kind, AnchorTerm::NONE);
  EXPECT_GE(ok->GetUniformIndex(GUIWidget::U_TRANSFORM), 0);
  EXPECT_GE(ok->GetUniformIndex(GUIWidget::U_DIMENSIONS), 0);
  EXPECT_EQ(ok->GetUniformIndex(GUIWidget::U_TEXTURE), -1) << "GUIButton reads no texture";

  auto* check = dynamic_cast<CheckBox*>(root->FindChild("check"));
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->GetChecked());
  EXPECT_EQ(check->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1.0f), 1.0f);
  EXPECT_EQ(check->GetRenderProxy().GetMaterial()->GetFloat("u_enabled", -1.0f), 1.0f);

  auto* caption = dynamic_cast<Label*>(root->FindChild("caption"));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->GetText(), "Hello");
  EXPECT_EQ(caption->GetFontStyle(), VelmoraTest::kLarge24);
  EXPECT_EQ(caption->GetAlignment(), 12);
  EXPECT_EQ(caption->GetRenderProxy().GetMaterial(), nullptr) << "a label takes no proxy";

  auto* input = dynamic_cast<Textbox*>(root->FindChild("input"));
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->IsNumeric());
  EXPECT_EQ(input->GetText(), "12");
  EXPECT_EQ(input->GetAlignment(), Label::BOTTOM | Label::LEFT) << "a text box keeps its own";
  EXPECT_EQ(input->GetRenderProxy().GetMaterial(), nullptr);

  auto* keys = dynamic_cast<Keyboard*>(root->FindChild("keys"));
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->GetAction(), "virtual_keyboard_input");

  auto* range = dynamic_cast<DoubleSlider*>(root->FindChild("range"));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->GetMin(), 2.0f);
  EXPECT_EQ(range->GetMax(), 9.0f);
  EXPECT_EQ(range->GetMinIncrement(), 1.0f);
  EXPECT_EQ(range->GetMaxDecrement(), 5.0f);
  EXPECT_EQ(range->GetMinDecrement(), -1.0f);
  EXPECT_EQ(range->GetMaxIncrement(), -1.0f);
  EXPECT_EQ(range->GetAction(), "r");
  EXPECT_EQ(range->GetArgument(), "a");

  // An unknown class: an invisible container whose children are built.
  GUIWidget* group = root->FindChild("group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(typeid(*group), typeid(GUIWidget));
  EXPECT_EQ(group->GetRenderProxy().GetMaterial(), nullptr);
  EXPECT_EQ(group->GetRenderProxy().GetMesh(), nullptr);
  ASSERT_EQ(group->GetChildren().size(), 1u);
  EXPECT_EQ(group->GetChildren()[0]->GetName(), "inner");
  EXPECT_EQ(root->FindChild("ignored"), nullptr);
}

struct ColourCase {
  const char* name;
  const char* value;
  bool hasColour;
  glm::vec4 colour;  // as written (display values)
};

class LoaderColours : public Loader, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(LoaderColours, ProxyColour) {
  const ColourCase& c = GetParam();
  auto root = StaticWithProxy(std::string("color=\"") + c.value + "\"");
  ASSERT_NE(root, nullptr);
  const SB::RenderProxy& proxy = root->GetRenderProxy();
  if (!c.hasColour) {
    EXPECT_TRUE(proxy.GetInstanceColors().empty());
    return;
  }
  ASSERT_EQ(proxy.GetInstanceColors().size(), 1u);
  ExpectColour(proxy.GetColor(), Stored(c.colour));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderColours,
    ::testing::Values(
        ColourCase{"Orange", "255,128,0,255", true, {1.0f, 0.50196f, 0.0f, 1.0f}},
        ColourCase{"LowEightBits", "256,0,0,0", true, {0.0f, 0.0f, 0.0f, 0.0f}},
        ColourCase{"LowEightBitsOf511", "511,0,0,128", true, {1.0f, 0.0f, 0.0f, 128.0f / 255}},
        ColourCase{"ThreeParts", "255,0,0", false, {}},
        ColourCase{"FiveParts", "1,2,3,4,5", false, {}}, ColourCase{"Empty", "", false, {}},
        ColourCase{"Variable", "$Background", true, {10.0f / 255, 20.0f / 255, 30.0f / 255, 1.0f}},
        ColourCase{"VariableWithBlanks", "$Spaced", true, {1.0f, 0.0f, 0.0f, 1.0f}},
        ColourCase{"UnknownVariable", "$Nope", false, {}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST_F(Loader, ColourVariableEqualsItsNumbers) {
  auto byName = StaticWithProxy("color=\"$Background\"");
  auto byNumbers = StaticWithProxy("color=\"10,20,30,255\"");
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byNumbers, nullptr);
  EXPECT_EQ(byName->GetRenderProxy().GetColor(), byNumbers->GetRenderProxy().GetColor());
  ExpectColour(GUILoader::GetInstance().GetColorVariable("Background"),
               glm::vec4(10.0f, 20.0f, 30.0f, 255.0f) / 255.0f);
}

TEST_F(Loader, UnknownColourVariablesAreReportedWithTheirName) {
  VelmoraTest::RecordingSink sink;
  auto root = StaticWithProxy("color=\"$Missing\"");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(sink.Contains("Unknown color variable Missing found while parsing GUI XML."));
  EXPECT_TRUE(root->GetRenderProxy().GetInstanceColors().empty()) << "keeps the default colour";
  sink.Clear();
  EXPECT_EQ(GUILoader::GetInstance().GetColorVariable("Missing"), glm::vec4(0.0f));
  EXPECT_TRUE(sink.Contains("Unknown color variable Missing requested."));
}

// A look is read once per set of values it is given, however its element
// writes them: another order or an attribute the loader does not read gives
// the same look. A texture that cannot be read is not kept, so each reading
// of a look fetches a texture object of its own and shows how often looks
// were read.
TEST_F(Loader, ProxiesOfOneLookShareItWhateverTheirAttributeOrder) {
  WriteResource("broken.pvr", "not a texture");
  const std::string texture = "texture0=\"" + m_prefix + "broken.pvr\"";
  auto root = LoadBody(
      "<body name=\"root\" class=\"Static\">"
      "<element name=\"a\" class=\"Static\"><proxy shader=\"GUIQuad\" " + texture +
      " radius=\"3\"/></element>"
      "<element name=\"b\" class=\"Static\"><proxy radius=\"3\" " + texture +
      " shader=\"GUIQuad\"/></element>"
      "<element name=\"c\" class=\"Static\"><proxy shader=\"GUIQuad\" note=\"x\" " + texture +
      " radius=\"3\"/></element>"
      "<element name=\"d\" class=\"Static\"><proxy shader=\"GUIQuad\" " + texture +
      " radius=\"4\"/></element>"
      "<element name=\"e\" class=\"Static\"><proxy radius=\"4\" shader=\"GUIQuad\" " + texture +
      "/></element></body>");
  ASSERT_NE(root, nullptr);
  auto textureOf = [&](const char* name) {
    const auto& material = root->FindChild(name)->GetRenderProxy().GetMaterial();
    EXPECT_NE(material, nullptr) << name;
    EXPECT_EQ(material ? material->GetTextures().size() : 0u, 1u) << name;
    return material && !material->GetTextures().empty() ? material->GetTextures()[0].get()
                                                         : nullptr;
  };
  const auto* first = textureOf("a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(textureOf("b"), first);
  EXPECT_EQ(textureOf("c"), first);
  const auto* other = textureOf("d");
  EXPECT_NE(other, first) << "radius 4 is another look";
  EXPECT_EQ(textureOf("e"), other);
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(root->FindChild(name)->GetRenderProxy().GetRadius(), 3.0f) << name;
  for (const char* name : {"d", "e"})
    EXPECT_EQ(root->FindChild(name)->GetRenderProxy().GetRadius(), 4.0f) << name;
  // Every widget still has a material of its own.
  EXPECT_NE(root->FindChild("a")->GetRenderProxy().GetMaterial(),
            root->FindChild("b")->GetRenderProxy().GetMaterial());
}

// Pages repeat a few attribute lists over and over, with lists that differ
// from them in their last byte, by one attribute more, or beyond the first
// sixteen attributes, in between; more distinct lists than a page usually
// has come round again. Each widget still gets the look of its own values
// (the broken texture shows which widgets share a reading of a look, as
// above).
TEST_F(Loader, RepeatedProxyListsKeepTheLookOfTheirOwnValues) {
  WriteResource("broken.pvr", "not a texture");
  const std::string texture = " texture0=\"" + m_prefix + "broken.pvr\"";
  std::string unread;
  for (int i = 0; i < 17; ++i) unread += " a" + std::to_string(i) + "=\"\"";
  struct Case {
    std::string attributes;  // after the shader and the texture
    std::string radius, tiling;  // the values the loader reads
  };
  std::vector<Case> cases = {
      {" radius=\"3\"", "3", ""},
      {" radius=\"35\"", "35", ""},
      {" radius=\"3\"", "3", ""},
      {" radius=\"3\" uvt=\"2,2\"", "3", "2,2"},
      {" radius=\"3\" note=\"\"", "3", ""},
      {" radius=\"3\"", "3", ""},
      {unread + " radius=\"7\"", "7", ""},
      {unread + " radius=\"8\"", "8", ""},
      {unread + " radius=\"7\"", "7", ""},
      {" radius=\"8\"", "8", ""},
  };
  for (int round = 0; round < 2; ++round)
    for (int r = 10; r < 22; ++r)
      cases.push_back({" radius=\"" + std::to_string(r) + "\"", std::to_string(r), ""});
  cases.push_back({" radius=\"35\"", "35", ""});

  std::string body = "<body name=\"root\" class=\"Static\">";
  for (size_t i = 0; i < cases.size(); ++i)
    body += "<element name=\"w" + std::to_string(i) +
            "\" class=\"Static\"><proxy shader=\"GUIQuad\"" + texture + cases[i].attributes +
            "/></element>";
  auto root = LoadBody(body + "</body>");
  ASSERT_NE(root, nullptr);
  std::vector<const void*> textures;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "w" + std::to_string(i);
    const SB::RenderProxy& proxy = root->FindChild(name)->GetRenderProxy();
    EXPECT_EQ(proxy.GetRadius(), std::stof(cases[i].radius)) << name;
    EXPECT_EQ(proxy.GetUVTiling(), cases[i].tiling.empty() ? glm::vec2(1.0f) : glm::vec2(2.0f))
        << name;
    const auto& material = proxy.GetMaterial();
    ASSERT_NE(material, nullptr) << name;
    ASSERT_EQ(material->GetTextures().size(), 1u) << name;
    textures.push_back(material->GetTextures()[0].get());
  }
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const bool sameValues =
          cases[i].radius == cases[j].radius && cases[i].tiling == cases[j].tiling;
      EXPECT_EQ(textures[i] == textures[j], sameValues) << "w" << i << " and w" << j;
    }
}

TEST_F(Loader, AnEmptyTextureNameLetsTheNextTakeUnitZero) {
  auto root = StaticWithProxy("texture0=\"\" texture1=\"gui/Keyboard.pvr\"");
  ASSERT_NE(root, nullptr);
  const auto& textures = root->GetRenderProxy().GetMaterial()->GetTextures();
  ASSERT_EQ(textures.size(), 1u);
  ASSERT_NE(textures[0], nullptr);
  EXPECT_EQ(textures[0]->GetWidth(), 960);
  EXPECT_EQ(textures[0]->GetHeight(), 160);
}

TEST_F(Loader, TextureCoordinatesNeedExactlyTwoParts) {
  struct Case {
    const char* attributes;
    glm::vec2 offset, tiling;
  } cases[] = {
      {"uv0=\"2,3\" uvt=\"4,5\"", {2, 3}, {4, 5}},
      {"uv0=\"1,2,3\" uvt=\"7\"", {0, 0}, {1, 1}},
      {"uv0=\"257,-1\"", {1, 255}, {1, 1}},
  };
  for (const Case& c : cases) {
    auto root = StaticWithProxy(c.attributes);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetRenderProxy().GetUVOffset(), c.offset) << c.attributes;
    EXPECT_EQ(root->GetRenderProxy().GetUVTiling(), c.tiling) << c.attributes;
  }
}

TEST_F(Loader, NumbersIgnoreTheUserLocale) {
  VelmoraTest::DecimalCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale could be made";
  auto root = LoadBody(R"(<body name="w" class="Static"><proxy shader="GUIQuad" radius="2.5"/>
      <position left.abs="0.25"/></body>)");
  ASSERT_NE(root, nullptr);
  EXPECT_FLOAT_EQ(root->GetRenderProxy().GetRadius(), 2.5f);
  EXPECT_FLOAT_EQ(root->GetAnchors()[0].value, 0.25f);
  WriteResource("_ColorVariables.xml", "<c><color name=\"Half\" value=\"127.5,0,0,255\"/></c>");
  GUILoader::GetInstance().ReloadColorVariables();
  EXPECT_NEAR(GUILoader::GetInstance().GetColorVariable("Half").r, 0.5f, 1e-6f);
}

// Numbers are read as std::from_chars reads them after the blanks and one
// '+' (0 when no number starts there), to the bit, whether or not the
// loader's short path for plain decimals takes them.
TEST_F(Loader, NumbersAreReadToTheBitAsFromCharsReadsThem) {
  const char* const texts[] = {"0.05",
                               "-0.35",
                               "25",
                               "+5",
                               "  7.125",
                               "5.",
                               ".5",
                               "-0",
                               "1e-3",
                               "2.5E2",
                               "1.5e",
                               "1.5px",
                               "0x10",
                               "-+5",
                               "abc",
                               "",
                               "-",
                               ".",
                               "007",
                               "0.30000000000000004",
                               "3.3333333333333333",
                               "123456789012345",
                               "1234567890123456",
                               "9007199254740993",
                               "999999999999999.9",
                               "0.000000000000001",
                               "0.00000000000001",
                               "1.7976931348623157e308",
                               "1e400",
                               "3.4028236e38",
                               "-123.456789",
                               "0.1",
                               "0",
                               "9999999",
                               "12345678",
                               "16777217",
                               "99999999999",
                               "42 ",
                               "8x"};
  auto expected = [](const std::string& text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    if (at < end && *at == '+') ++at;
    double value = 0.0;
    const auto result = std::from_chars(at, end, value);
    return result.ec == std::errc() ? static_cast<float>(value) : 0.0f;
  };
  std::string body = "<body name=\"b\" class=\"Static\"><proxy shader=\"GUIQuad\"/>";
  for (size_t i = 0; i < std::size(texts); ++i)
    body += "<element name=\"n" + std::to_string(i) +
            "\" class=\"Static\"><proxy shader=\"GUIQuad\" "
            "radius=\"" +
            texts[i] + "\"/><position width.rel=\"" + texts[i] + "\"/></element>";
  auto root = LoadBody(body + "</body>");
  ASSERT_NE(root, nullptr);
  for (size_t i = 0; i < std::size(texts); ++i) {
    GUIWidget* widget = root->FindChild("n" + std::to_string(i));
    ASSERT_NE(widget, nullptr) << texts[i];
    ASSERT_EQ(widget->GetAnchors().size(), 1u) << texts[i];
    const uint32_t want = std::bit_cast<uint32_t>(expected(texts[i]));
    EXPECT_EQ(std::bit_cast<uint32_t>(widget->GetAnchors()[0].value), want)
        << '"' << texts[i] << '"';
    if (*texts[i]) {  // an empty radius is no radius
      EXPECT_EQ(std::bit_cast<uint32_t>(widget->GetRenderProxy().GetRadius()), want)
          << '"' << texts[i] << '"';
    }
  }
}

// Anchor names: the word before the first dot gives the kind, the rest the
// unit ("rel", "pt", anything else abs); no word, no kind.
TEST(AnchorTerms, FromAttributeNames) {
  const struct {
    const char* name;
    int kind, unit;
  } cases[] = {{"left.abs", AnchorTerm::LEFT, AnchorTerm::ABS},
               {"cleft.rel", AnchorTerm::CLEFT, AnchorTerm::REL},
               {"right.pt", AnchorTerm::RIGHT, AnchorTerm::PT},
               {"cright.rel", AnchorTerm::CRIGHT, AnchorTerm::REL},
               {"top.x", AnchorTerm::TOP, AnchorTerm::ABS},
               {"ctop.", AnchorTerm::CTOP, AnchorTerm::ABS},
               {"bottom.rel.pt", AnchorTerm::BOTTOM, AnchorTerm::ABS},
               {"cbottom.pt", AnchorTerm::CBOTTOM, AnchorTerm::PT},
               {"height.rel", AnchorTerm::HEIGHT, AnchorTerm::REL},
               {"width.abs", AnchorTerm::WIDTH, AnchorTerm::ABS},
               {"constAspect.abs", AnchorTerm::CONST_ASPECT, AnchorTerm::ABS},
               {"left", AnchorTerm::NONE, AnchorTerm::ABS},
               {"lefts.rel", AnchorTerm::NONE, AnchorTerm::ABS},
               {"Left.rel", AnchorTerm::NONE, AnchorTerm::ABS},
               {".rel", AnchorTerm::NONE, AnchorTerm::ABS},
               {"", AnchorTerm::NONE, AnchorTerm::ABS}};
  for (const auto& c : cases) {
    const AnchorTerm term = AnchorTerm::FromAttribute(c.name, 1.5f);
    EXPECT_EQ(term.kind, c.kind) << c.name;
    EXPECT_EQ(term.unit, c.unit) << c.name;
    EXPECT_EQ(term.value, 1.5f) << c.name;
  }
}

TEST_F(Loader, AlignmentWords) {
  struct Case {
    const char* align0;
    const char* align1;
    int expected;
  } cases[] = {
      {"LEFT", "VCENTER", 12}, {"", "TOP", 19},           {"", "", 18},
      {"HCENTER", "", 32},     {"left", "TOP", 19},       {"RIGHT", "BOTTOM", 18},
      {"TOP", "TOP", 1},       {"BOTTOM", "HCENTER", 34},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GUILoader::AlignmentFromWords(c.align0, c.align1), c.expected)
        << c.align0 << "/" << c.align1;
  // A label's words read from its element as from the texts: each case, and
  // words that only start like one or differ in case.
  const Case loaded[] = {{"LEFT", "VCENTER", 12}, {"HCENTER", "", 32},  {"left", "TOP", 19},
                         {"RIGHT", "BOTTOM", 18}, {"TOP", "TOP", 1},    {"BOTTOM", "HCENTER", 34},
                         {"TO", "LEFTS", 18},     {"VCENTE", "H", 18},  {"BOTTOMS", "Right", 18},
                         {"VCENTER", "RIGHT", 20}};
  std::string body = "<body>";
  for (size_t i = 0; i < std::size(loaded); ++i)
    body += "<element name=\"a" + std::to_string(i) + "\" class=\"Label\" align0=\"" +
            loaded[i].align0 + "\" align1=\"" + loaded[i].align1 + "\"/>";
  body += "</body>";
  auto labels = LoadBody(body);
  ASSERT_NE(labels, nullptr);
  for (size_t i = 0; i < std::size(loaded); ++i) {
    auto* label = dynamic_cast<Label*>(labels->FindChild("a" + std::to_string(i)));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetAlignment(), loaded[i].expected)
        << loaded[i].align0 << "/" << loaded[i].align1;
    EXPECT_EQ(label->GetAlignment(),
              GUILoader::AlignmentFromWords(loaded[i].align0, loaded[i].align1));
  }
  auto root = LoadBody(R"(<body><element name="l" class="Label" align1="TOP"/></body>)");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(dynamic_cast<Label*>(root->FindChild("l"))->GetAlignment(), 19);
}

// Every class word makes its own widget type, compared whole and with case:
// words that only start or end like one, or differ in case, make a plain
// container, which (unlike "Static") takes no look from its proxy.
TEST_F(Loader, EachClassWordMakesItsWidgetAndNearWordsMakeContainers) {
  const struct {
    const char* word;
    const std::type_info& type;
  } classes[] = {
      {"Static", typeid(GUIWidget)},
      {"Timeline", typeid(Timeline)},
      {"Histogram", typeid(Histogram)},
      {"RadioButton", typeid(RadioButton)},
      {"Button", typeid(Button)},
      {"CheckBox", typeid(CheckBox)},
      {"Keyboard", typeid(Keyboard)},
      {"Label", typeid(Label)},
      {"Textbox", typeid(Textbox)},
      {"Slider", typeid(Slider)},
      {"ScrubbingSlider", typeid(ScrubbingSlider)},
      {"DoubleSlider", typeid(DoubleSlider)},
      {"DoubleScrubbingSlider", typeid(DoubleScrubbingSlider)},
      {"MultiSlider", typeid(MultiSlider)},
      {"MultiScrubbingSlider", typeid(MultiScrubbingSlider)},
      {"SeekBar", typeid(SeekBar)},
      {"Draggable", typeid(Draggable)},
      {"DraggableWindow", typeid(DraggableWindow)},
      {"ScrollWindow", typeid(ScrollWindow)},
      {"ScrollWindowNoDrag", typeid(ScrollWindowNoDrag)},
      {"TriangleMesh", typeid(AvatarMirror)},
  };
  std::string body = "<body name=\"root\">";
  for (size_t i = 0; i < std::size(classes); ++i)
    body += "<element name=\"w" + std::to_string(i) + "\" class=\"" + classes[i].word + "\"/>";
  body += "</body>";
  auto root = LoadBody(body);
  ASSERT_NE(root, nullptr);
  for (size_t i = 0; i < std::size(classes); ++i) {
    GUIWidget* widget = root->FindChild("w" + std::to_string(i));
    ASSERT_NE(widget, nullptr) << classes[i].word;
    EXPECT_EQ(typeid(*widget), classes[i].type) << classes[i].word;
  }

  const char* const nearWords[] = {"Statics", "Stati",  "static", "S",         "",
                                   "Buttons", "Butto",  "button", "LabelX",    "Labe",
                                   "Slide",   "Sliders", "SeekBa", "ScrollWindowNoDra",
                                   "DoubleSliderX", "Multi", "Draggabl", "TriangleMesh2",
                                   "K", "CheckBo", "Histogra", "RadioButto", "Textbo", "Timelin"};
  body = "<body name=\"root\">";
  for (size_t i = 0; i < std::size(nearWords); ++i)
    body += "<element name=\"n" + std::to_string(i) + "\" class=\"" + nearWords[i] +
            "\"><proxy shader=\"GUIQuad\"/></element>";
  body += "<element name=\"static\" class=\"Static\"><proxy shader=\"GUIQuad\"/></element></body>";
  root = LoadBody(body);
  ASSERT_NE(root, nullptr);
  for (size_t i = 0; i < std::size(nearWords); ++i) {
    GUIWidget* widget = root->FindChild("n" + std::to_string(i));
    ASSERT_NE(widget, nullptr) << nearWords[i];
    EXPECT_EQ(typeid(*widget), typeid(GUIWidget)) << nearWords[i];
    EXPECT_EQ(widget->GetRenderProxy().GetMaterial(), nullptr) << nearWords[i];
  }
  // The proxy a container ignores is one a static widget takes.
  ASSERT_NE(root->FindChild("static"), nullptr);
  EXPECT_NE(root->FindChild("static")->GetRenderProxy().GetMaterial(), nullptr);
}

// Flags read from their first letter as a handle's as_bool reads them, and
// of a name written twice the first counts; names that only start like one
// the loader reads are not it.
TEST_F(Loader, ElementAttributesReadTheFirstOfEachName) {
  struct Case {
    const char* attributes;
    float checked;
  } cases[] = {
      {R"(checked="true")", 1.0f}, {R"(checked="yes")", 1.0f},   {R"(checked="1")", 1.0f},
      {R"(checked="Y")", 1.0f},    {R"(checked="T")", 1.0f},     {R"(checked="false")", 0.0f},
      {R"(checked="0")", 0.0f},    {R"(checked="")", 0.0f},      {"", 0.0f},
      {R"(checked="no")", 0.0f},   {R"(checked=" true")", 0.0f}, {R"(checkedx="1")", 0.0f},
      {R"(checked="1" checked="0")", 1.0f}, {R"(checked="0" checked="1")", 0.0f},
  };
  for (const Case& c : cases) {
    auto root = LoadBody(std::string("<body><element name=\"c\" class=\"CheckBox\" ") +
                         c.attributes + R"(><proxy shader="GUIButton"/></element></body>)");
    ASSERT_NE(root, nullptr) << c.attributes;
    GUIWidget* check = root->FindChild("c");
    ASSERT_NE(check, nullptr) << c.attributes;
    EXPECT_EQ(check->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1.0f), c.checked)
        << c.attributes;
  }
  auto root = LoadBody(
      R"(<body><element nam="x" name="first" name="second" class="Button" class="Label" )"
      R"(actions="no" action="go" action="stop" argumen="no" argument="a"/>)"
      R"(<element name="t" class="Textbox" numeric="yes" numeric="no" text="9" text="8"/>)"
      R"(<element name="n" class="Textbox" numericx="1"/></body>)");
  ASSERT_NE(root, nullptr);
  auto* button = dynamic_cast<Button*>(root->FindChild("first"));
  ASSERT_NE(button, nullptr) << "the first name and class count";
  EXPECT_EQ(root->FindChild("second"), nullptr);
  EXPECT_EQ(button->GetAction(), "go");
  EXPECT_EQ(button->GetArgument(), "a");
  auto* box = dynamic_cast<Textbox*>(root->FindChild("t"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->IsNumeric());
  EXPECT_EQ(box->GetText(), "9");
  auto* plain = dynamic_cast<Textbox*>(root->FindChild("n"));
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->IsNumeric());
}

TEST_F(Loader, LoadingTwiceGivesIndependentTreesAndOneMaterialPerName) {
  const std::string body = R"(
<body name="menu" class="Static"><proxy shader="GUIQuad"/>
  <element name="b" class="Button"><proxy shader="GUIButton"/></element>
  <element name="" class="Static"><proxy shader="GUIQuad"/></element>
  <element name="" class="Static"><proxy shader="GUIQuad"/></element>
</body>)";
  WriteResource("twice.xml", Document(body));
  SB::MaterialManager& materials = SB::MaterialManager::GetInstance();
  std::unique_ptr<GUIWidget> first(GUILoader::GetInstance().LoadDOC("twice.xml"));
  ASSERT_NE(first, nullptr);
  const size_t afterFirst = materials.GetMaterialCount();
  for (int i = 0; i < 5; ++i)
    std::unique_ptr<GUIWidget>(GUILoader::GetInstance().LoadDOC("twice.xml"));
  std::unique_ptr<GUIWidget> second(GUILoader::GetInstance().LoadDOC("twice.xml"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(materials.GetMaterialCount(), afterFirst) << "one registration per distinct name";
  EXPECT_NE(first->FindChild("b"), second->FindChild("b"));
  // Each load made its own material; the registration names the newest.
  const auto& firstMaterial = first->FindChild("b")->GetRenderProxy().GetMaterial();
  const auto& secondMaterial = second->FindChild("b")->GetRenderProxy().GetMaterial();
  EXPECT_NE(firstMaterial, secondMaterial);
  EXPECT_EQ(materials.GetMaterial("b"), secondMaterial->GetMaterial());
  second.reset();
  static_cast<Button*>(first->FindChild("b"))->SetChecked(true);
  EXPECT_EQ(firstMaterial->GetFloat("u_checked"), 1.0f) << "the first tree still works";
}

// A document loaded again registers each widget's material under the
// widget's name, whatever happened since its last load: the file changed
// (names moved, added, dropped, renamed), another document registered the
// same names, or another caller registered a material under one of them.
TEST_F(Loader, ReloadedDocumentsRegisterEachWidgetsMaterialUnderItsName) {
  SB::MaterialManager& materials = SB::MaterialManager::GetInstance();
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  SB::Shader* const program = shaders.GetShader("GUIQuad.fs", "GUIQuad.vs", "");
  auto write = [&](const char* file, const std::vector<std::string>& names) {
    std::string body = R"(<body name="again" class="Static"><proxy shader="GUIQuad"/>)";
    for (const std::string& name : names)
      body += "<element name=\"" + name +
              R"(" class="Button"><proxy shader="GUIButton"/></element>)";
    WriteResource(file, Document(body + "</body>"));
  };
  auto expectRegistered = [&](GUIWidget& root, const std::vector<std::string>& names,
                              const std::string& step) {
    for (const std::string& name : names) {
      GUIWidget* widget = root.FindChild(name);
      ASSERT_NE(widget, nullptr) << step << ": " << name;
      const auto& instance = widget->GetRenderProxy().GetMaterial();
      ASSERT_NE(instance, nullptr) << step << ": " << name;
      EXPECT_EQ(instance->GetMaterial()->GetName(), name) << step;
      EXPECT_EQ(materials.GetMaterial(name), instance->GetMaterial()) << step << ": " << name;
      EXPECT_EQ(instance->GetShader(), shaders.GetShader("GUIButton.fs", "GUIButton.vs", ""))
          << step << ": " << name;
    }
  };
  struct Step {
    const char* what;
    std::vector<std::string> names;
    const char* registeredBefore;  // another caller's material under this name first
    bool otherDocumentBefore;      // the other document, of the same names, loaded first
  } steps[] = {
      {"first load", {"ra", "rb", "rc"}, nullptr, false},
      {"same file", {"ra", "rb", "rc"}, nullptr, false},
      {"names moved", {"rc", "ra", "rb"}, nullptr, false},
      {"name added in the middle", {"rc", "rx", "ra", "rb"}, nullptr, false},
      {"names dropped", {"rb"}, nullptr, false},
      {"names renamed", {"rb", "ry", "rz"}, nullptr, false},
      {"another caller's registration", {"rb", "ry", "rz"}, "ry", false},
      {"another document of the same names", {"rb", "ry", "rz"}, nullptr, true},
      {"back to the first", {"ra", "rb", "rc"}, "rc", true},
  };
  for (const Step& step : steps) {
    write("again.xml", step.names);
    if (step.otherDocumentBefore) {
      write("other.xml", step.names);
      std::unique_ptr<GUIWidget> other(GUILoader::GetInstance().LoadDOC("other.xml"));
      ASSERT_NE(other, nullptr) << step.what;
      expectRegistered(*other, step.names, std::string(step.what) + " (other document)");
    }
    std::shared_ptr<SB::Material> foreign;
    if (step.registeredBefore) foreign = materials.CreateMaterial(step.registeredBefore, program);
    // Only the names without a registration yet add one.
    size_t added = materials.GetMaterial("again") ? 0 : 1;
    for (const std::string& name : step.names)
      if (!materials.GetMaterial(name)) ++added;
    const size_t before = materials.GetMaterialCount();
    std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("again.xml"));
    ASSERT_NE(root, nullptr) << step.what;
    expectRegistered(*root, step.names, step.what);
    if (foreign) EXPECT_NE(materials.GetMaterial(step.registeredBefore), foreign) << step.what;
    EXPECT_EQ(materials.GetMaterialCount(), before + added) << step.what;
  }
}

// The widgets share one unit quad, but never one made before the programs
// were released (the end of a context): a tree kept from then holds buffers
// of a context that is gone, and the next tree gets a quad of its own.
TEST_F(Loader, TreesShareTheUnitQuadOnlyWithinOneContext) {
  const std::string body = R"(<body name="w" class="Static"><proxy shader="GUIQuad"/></body>)";
  std::unique_ptr<GUIWidget> kept = LoadBody(body);
  std::unique_ptr<GUIWidget> same = LoadBody(body);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(same, nullptr);
  ASSERT_NE(kept->GetRenderProxy().GetMesh(), nullptr);
  EXPECT_EQ(kept->GetRenderProxy().GetMesh(), same->GetRenderProxy().GetMesh());
  SB::ShaderManager::GetInstance().Release();
  std::unique_ptr<GUIWidget> next = LoadBody(body);
  std::unique_ptr<GUIWidget> nextToo = LoadBody(body);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->GetRenderProxy().GetMesh(), kept->GetRenderProxy().GetMesh());
  EXPECT_EQ(next->GetRenderProxy().GetMesh(), nextToo->GetRenderProxy().GetMesh());
}

// Looks naming one shader take its program and parameters as the shader
// manager has them now: the same program in every document until the
// programs are released, then the new one. A material whose defaults are
// changed changes no other document's.
TEST_F(Loader, DocumentsTakeTheCurrentProgramOfEachShader) {
  const std::string body = R"(
<body name="menu" class="Static"><proxy shader="GUIQuad"/>
  <element name="b" class="Button"><proxy shader="GUIButton"/></element>
</body>)";
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  auto expectCurrent = [&](GUIWidget& root, const char* where) {
    GUIWidget* button = root.FindChild("b");
    ASSERT_NE(button, nullptr) << where;
    const auto& instance = button->GetRenderProxy().GetMaterial();
    ASSERT_NE(instance, nullptr) << where;
    SB::Shader* program = shaders.GetShader("GUIButton.fs", "GUIButton.vs", "");
    EXPECT_EQ(instance->GetShader(), program) << where;
    EXPECT_EQ(root.GetRenderProxy().GetMaterial()->GetShader(),
              shaders.GetShader("GUIQuad.fs", "GUIQuad.vs", ""))
        << where;
    // The widget inputs are where the program's own material has them.
    const SB::Material fresh("fresh", program);
    const std::string names[GUIWidget::U_COUNT] = {"u_local2dTransform", "u_focus", "u_texture",
                                                   "u_texture2", "u_dimensionsInPixels"};
    for (int i = 0; i < GUIWidget::U_COUNT; ++i)
      EXPECT_EQ(button->GetUniformIndex(i), fresh.GetParameterIndex(names[i])) << where;
    static_cast<Button*>(button)->SetChecked(true);
    EXPECT_EQ(instance->GetFloat("u_checked"), 1.0f) << where;
  };
  std::unique_ptr<GUIWidget> first = LoadBody(body);
  ASSERT_NE(first, nullptr);
  expectCurrent(*first, "first");
  const auto& firstMaterial = first->FindChild("b")->GetRenderProxy().GetMaterial()->GetMaterial();
  const std::vector<uint8_t> defaults = std::as_const(*firstMaterial).GetDefaultBlock();
  ASSERT_FALSE(defaults.empty());
  std::vector<uint8_t>& changed = firstMaterial->GetDefaultBlock();
  std::fill(changed.begin(), changed.end(), uint8_t{0x5a});
  std::unique_ptr<GUIWidget> second = LoadBody(body);
  ASSERT_NE(second, nullptr);
  expectCurrent(*second, "second");
  const auto& secondMaterial =
      second->FindChild("b")->GetRenderProxy().GetMaterial()->GetMaterial();
  EXPECT_EQ(std::as_const(*secondMaterial).GetDefaultBlock(), defaults);
  EXPECT_EQ(std::as_const(*firstMaterial).GetDefaultBlock(),
            std::vector<uint8_t>(defaults.size(), uint8_t{0x5a}));

  shaders.Release();
  first.reset();
  second.reset();
  std::unique_ptr<GUIWidget> next = LoadBody(body);
  ASSERT_NE(next, nullptr);
  expectCurrent(*next, "after the release");
}

TEST_F(Loader, BrokenDocumentsFailWithAMessage) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    const char* message;
  } cases[] = {
      {"nobody.xml", "<document><head/></document>", "No root node in document!"},
      {"bodyatroot.xml", "<body name=\"x\"/>", "No root node in document!"},
      {"empty.xml", "", "No root node in document!"},
      {"malformed.xml", "<document><head></document", "No root node in document!"},
      {"missing.xml", nullptr, "Missing file: missing.xml"},
  };
  for (const Case& c : cases) {
    if (c.text) WriteResource(c.name, c.text);
    VelmoraTest::RecordingSink sink;
    std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC(c.name));
    EXPECT_EQ(root, nullptr) << c.name;
    EXPECT_TRUE(sink.Contains(c.message)) << c.name << "\n" << sink.Text();
  }
}

TEST_F(Loader, MalformedTailKeepsWhatWasParsed) {
  // The parser stops at the fault; the body read before it is used.
  WriteResource("cut.xml",
                "<document><body name=\"menu\"><element name=\"a\" class=\"Static\"/>"
                "<element name=\"b\" <<<");
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("cut.xml"));
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->FindChild("a"), nullptr);
}

TEST_F(Loader, BrokenColourValuesSkipTheirVariable) {
  WriteResource("_ColorVariables.xml", R"(<colors>
  <color name="Good" value="0,255,0,255"/>
  <color name="Letters" value="abc,0,0,255"/>
  <color name="Short" value="1,2,3"/>
  <color name="Huge" value="1e60,0,0,0"/>
  <other name="NotAColor" value="1,1,1,1"/>
  <color name="Last" value="1,1,1,1"/>
</colors>)");
  VelmoraTest::RecordingSink sink;
  GUILoader::GetInstance().SetResourcePath(m_prefix);  // reloads without throwing
  const auto& colours = GUILoader::GetInstance().GetColorVariables();
  EXPECT_EQ(colours.count("Good"), 1u);
  EXPECT_EQ(colours.count("Letters"), 0u);
  EXPECT_EQ(colours.count("Short"), 0u);
  EXPECT_EQ(colours.count("Huge"), 0u);
  EXPECT_EQ(colours.count("NotAColor"), 0u) << "only the first child may have another name";
  EXPECT_EQ(colours.count("Last"), 1u);
  EXPECT_TRUE(
      sink.Contains("_ColorVariables.xml: color variable 'Letters' has the value "
                    "'abc,0,0,255'"));
  EXPECT_TRUE(sink.Contains("color variable 'Short' has the value '1,2,3'"));
  auto root = StaticWithProxy("color=\"$Letters\"");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->GetRenderProxy().GetInstanceColors().empty());
}

TEST_F(Loader, MissingColourFileGivesNoVariables) {
  std::filesystem::remove(m_ownRoot / "_ColorVariables.xml");
  GUILoader::GetInstance().ReloadColorVariables();
  EXPECT_TRUE(GUILoader::GetInstance().GetColorVariables().empty());
}

TEST_F(Loader, ActorsAreClonedFromTheRegistry) {
  RegisterStandardGUIActors();
  VelmoraTest::RecordingSink sink;
  RegisterStandardGUIActors();
  EXPECT_TRUE(sink.Contains("Registered GUI actor VRSelectorButtom class"));
  auto root = LoadBody(R"(<body>
    <element name="slide" class="Button" actor="SlidingButton"><proxy shader="GUIButton"/>
      <position left.abs="0" width.abs="1" top.abs="0" height.abs="1"/></element>
    <element name="plain" class="Button" actor="NoSuchActor"><proxy shader="GUIButton"/></element>
  </body>)");
  ASSERT_NE(root, nullptr);
  GUIWidget* slide = root->FindChild("slide");
  EXPECT_EQ(typeid(*slide->GetActor()), typeid(SlidingButtonActor));
  EXPECT_EQ(typeid(*root->FindChild("plain")->GetActor()), typeid(GUIActor));
  // The sliding actor moves a hovered widget right by 0.3 half widths.
  root->AttachEvents(&m_events, 255);
  root->Layout(Context(200, 200), 0.0f, true);
  const float before = slide->GetCentre().x;
  Move(before, slide->GetCentre().y);
  root->Layout(Context(200, 200), 0.0f, true);
  EXPECT_NEAR(slide->GetCentre().x, before + 0.3f * 0.5f, 1e-5f);
  slide->GetActor()->SetEnabled(false);
  root->Layout(Context(200, 200), 0.0f, true);
  EXPECT_NEAR(slide->GetCentre().x, before, 1e-5f);
}

// The actors themselves: a hovered sliding button of half width 10 moves 3
// along x, a growing one grows 3 %; disabled or not hovered, nothing moves.
TEST_F(Loader, ButtonActorsMoveAndGrowOnlyWhileHoveredAndEnabled) {
  RegisterStandardGUIActors();
  struct Case {
    GUIActor* actor;
    bool enabled, hovered;
    glm::vec2 centre, half;
  };
  SlidingButtonActor slide;
  HighlightGrowButtonActor grow;
  SlidingButtonActor slideOff;
  slideOff.SetEnabled(false);
  HighlightGrowButtonActor growOff;
  growOff.SetEnabled(false);
  GUIActor plain;
  const Case cases[] = {
      {&slide, true, true, {3.0f, 0.0f}, {10.0f, 5.0f}},
      {&slide, true, false, {0.0f, 0.0f}, {10.0f, 5.0f}},
      {&slideOff, false, true, {0.0f, 0.0f}, {10.0f, 5.0f}},
      {&grow, true, true, {0.0f, 0.0f}, {10.3f, 5.15f}},
      {&growOff, false, true, {0.0f, 0.0f}, {10.0f, 5.0f}},
      {&plain, true, true, {0.0f, 0.0f}, {10.0f, 5.0f}},
  };
  SB::RenderProxy proxy;
  for (const Case& c : cases) {
    glm::vec2 centre(0.0f), half(10.0f, 5.0f);
    c.actor->OnLayout(0.016f, &proxy, &half, &centre, c.hovered, false, false);
    EXPECT_NEAR(centre.x, c.centre.x, 1e-5f);
    EXPECT_NEAR(half.x, c.half.x, 1e-5f);
    EXPECT_NEAR(half.y, c.half.y, 1e-5f);
  }
}

// Each layout recomputes the size and centre before the actor changes them,
// so a button hovered through many layouts is grown or moved once.
TEST_F(Loader, ButtonActorsActOncePerLayout) {
  RegisterStandardGUIActors();
  for (const char* actor : {"SlidingButton", "HighlightGrowButton", "NoSuchActor"}) {
    auto root = LoadBody(std::string(R"(<body><element name="b" class="Button" actor=")") + actor +
                         R"("><proxy shader="GUIButton"/>
        <position left.abs="0" width.abs="1" top.abs="0" height.abs="1"/></element></body>)");
    ASSERT_NE(root, nullptr);
    GUIWidget* button = root->FindChild("b");
    root->AttachEvents(&m_events, 255);
    root->Layout(Context(200, 200), 0.0f, true);
    const glm::vec2 centre = button->GetCentre(), half = button->GetHalfSize();
    Move(centre.x, centre.y);
    for (int layout = 0; layout < 5; ++layout) root->Layout(Context(200, 200), 0.0f, true);
    ASSERT_TRUE(button->HasFocus()) << actor;
    const std::string name = actor;
    const float moved = name == "SlidingButton" ? 0.3f * half.x : 0.0f;
    const float grown = name == "HighlightGrowButton" ? 1.03f : 1.0f;
    EXPECT_NEAR(button->GetCentre().x, centre.x + moved, 1e-5f) << actor;
    EXPECT_NEAR(button->GetHalfSize().x, half.x * grown, 1e-5f) << actor;
    EXPECT_NEAR(button->GetHalfSize().y, half.y * grown, 1e-5f) << actor;
    Move(-1000.0f, -1000.0f);
    root->Layout(Context(200, 200), 0.0f, true);
    EXPECT_NEAR(button->GetCentre().x, centre.x, 1e-5f) << actor;
    EXPECT_NEAR(button->GetHalfSize().x, half.x, 1e-5f) << actor;
  }
}

TEST_F(Loader, ParseElementOnAnElementAlone) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(R"(<element name="solo" class="Static">
      <position width.abs="1"/></element>)"));
  std::unique_ptr<GUIWidget> widget(GUILoader::GetInstance().ParseElement(document.first_child()));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->GetName(), "solo");
  EXPECT_EQ(widget->GetAnchors().size(), 1u) << "no zero edges outside LoadDOC";
}

}  // namespace

namespace {

// The fuzz target's body over its seeds, the shipped documents and the kept
// crash inputs, and over damaged forms of each (cut, bytes flipped).
TEST_F(Loader, FuzzInputsNeitherCrashNorLeak) {
  VelmoraTest::RecordingSink quiet;
  std::vector<std::string> inputs;
  for (const char* folder : {"fuzz/seeds/gui", "fuzz/regressions/gui", "resources/gui"}) {
    const std::filesystem::path path = VelmoraTest::SourceDir() / folder;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file() && entry.path().extension() == ".xml")
        inputs.push_back(VelmoraTest::ReadFileBytes(entry.path()));
  }
  ASSERT_GE(inputs.size(), 4u);
  for (const std::string& input : inputs) {
    auto run = [](const std::string& bytes) {
      VelmoraFuzz::GUIDocumentOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
    };
    run(input);
    run(input.substr(0, input.size() / 2));
    std::string flipped = input;
    for (size_t i = 7; i < flipped.size(); i += 13)
      flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    run(flipped);
  }
}

}  // namespace
