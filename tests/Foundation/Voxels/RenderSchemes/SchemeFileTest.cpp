// The scheme file's XML read into renders: attribute readings, skipped
// elements, rule replacement and the refusals that leave nothing half-read.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>

#include "Foundation/Voxels/RenderSchemes/SchemeFile.h"
#include "SBFramework/DecimalCommaLocale.h"
#include "support/TestSupport.h"

namespace {

// Runs ParseSchemeFile over a string and hands back what it filled in. A result other than
// expectOk is recorded without stopping the test, with the parser's own error text, so the caller
// goes on with whatever came back and has to guard its indexing itself, by an ASSERT on the size
// or by at().
SchemeFileContent Parse(const std::string& xml, bool expectOk = true) {
  SchemeFileContent content;
  std::string error;
  const bool ok = ParseSchemeFile(xml.data(), xml.size(), content, error);
  EXPECT_EQ(ok, expectOk) << error;
  return content;
}

// The body is pasted in unescaped, between the tags of a single render "R", so it has to be
// well-formed XML of its own. Tests that need two renders or global options write out the whole
// document instead.
std::string OneRender(const std::string& body) {
  return "<schemes><render name=\"R\" fshader=\"F\" vshader=\"V\">" + body + "</render></schemes>";
}

// The attributes text goes into the parameter element as raw XML, quotes included. The three
// numbers are the expected readings, with 0 standing for an attribute that is absent or holds no
// number.
struct FloatCase {
  const char* attributes;
  float value;
  float min;
  float max;
};

class FloatSliderReading : public ::testing::TestWithParam<FloatCase> {};

// The longest number at the start of the text counts and the rest is dropped: "1.5e-1abc" reads
// 0.15, "7e1x" reads 70, and "1e" reads 1 because the exponent has no digits. A leading blank and
// a plus sign are accepted, so " +4.5" is 4.5. Text such as "abc" gives 0 and does not refuse the
// file.
TEST_P(FloatSliderReading, ReadsTheLeadingNumberLikeAtof) {
  const FloatCase& c = GetParam();
  const SchemeFileContent content = Parse(OneRender(
      std::string("<parameter type=\"float\" name=\"s\" uniform=\"u\" ") + c.attributes + "/>"));
  // Both sizes are asserted, not just expected, because the indexing below would be undefined on
  // an empty list.
  ASSERT_EQ(content.renders.size(), 1u);
  ASSERT_EQ(content.renders[0].GetFloatVect().size(), 1u);
  const auto& s = content.renders[0].GetFloatVect()[0];
  EXPECT_FLOAT_EQ(s.value, c.value);
  EXPECT_FLOAT_EQ(s.min, c.min);
  EXPECT_FLOAT_EQ(s.max, c.max);
  EXPECT_FALSE(s.status);
}

// Within each case the three expected values differ, so a reader that mixed up default, min and
// max would fail.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FloatSliderReading,
    ::testing::Values(FloatCase{"default=\"1.5e-1abc\" min=\"-2\" max=\"3.25\"", 0.15f, -2.0f,
                                3.25f},
                      FloatCase{"min=\"1\" max=\"2\"", 0.0f, 1.0f, 2.0f},  // absent default
                      FloatCase{"default=\"abc\" min=\" +4.5\" max=\"7e1x\"", 0.0f, 4.5f, 70.0f},
                      FloatCase{"default=\"-.5\" min=\"\" max=\"1e\"", -0.5f, 0.0f, 1.0f}));

TEST(SchemeFile, VectorSlidersTakeTheirComponentCountAndTypesAreExact) {
  // The component count comes from the type and not from the text: v3 has four numbers in its
  // default and drops the 0.4, while its max of "1" fills x and leaves y and z at 0. The v2
  // default mixes blanks, a tab and a newline between its numbers and still reads 7 and 8. The two
  // skipped parameters sit among the good ones, which shows that reading goes on after them.
  const SchemeFileContent content = Parse(
      OneRender("<parameter type=\"vec3\" name=\"v3\" uniform=\"u3\" default=\"0.1 0.2 0.3 0.4\" "
                "min=\"-1 -2 -3\" max=\"1\"/>"
                "<parameter type=\"Float\" name=\"capital\" uniform=\"uc\" default=\"1\"/>"
                "<parameter name=\"untyped\" uniform=\"uu\"/>"
                "<parameter type=\"vec2\" name=\"v2\" uniform=\"u2\" default=\"  7\t8 \n9\"/>"
                "<parameter type=\"vec4\" name=\"v4\" uniform=\"u4\" default=\"1 2 3 4\"/>"));
  const auto& r = content.renders.at(0);
  EXPECT_TRUE(r.GetFloatVect().empty()) << "type \"Float\" and a missing type are skipped";
  ASSERT_EQ(r.GetVect3().size(), 1u);
  EXPECT_EQ(r.GetVect3()[0].value, glm::vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(r.GetVect3()[0].min, glm::vec3(-1.0f, -2.0f, -3.0f));
  EXPECT_EQ(r.GetVect3()[0].max, glm::vec3(1.0f, 0.0f, 0.0f));  // missing components are 0
  ASSERT_EQ(r.GetVect2().size(), 1u);
  EXPECT_EQ(r.GetVect2()[0].value, glm::vec2(7.0f, 8.0f));
  ASSERT_EQ(r.GetVect4().size(), 1u);
  EXPECT_EQ(r.GetVect4()[0].value, glm::vec4(1, 2, 3, 4));
}

// One attribute text and the reading expected for it, shared by the four flags.
struct FlagCase {
  const char* text;  // null: attribute absent
  bool value;
};

class FlagReading : public ::testing::TestWithParam<FlagCase> {};

// A first character of y, Y, t, T or 1 switches a flag on, as "yes", "True" and "1" show. "no",
// "false", "0" and the empty text leave it off, the same as a missing attribute.
TEST_P(FlagReading, FirstCharacterDecides) {
  const FlagCase& c = GetParam();
  std::string flags;
  // With a null text the four attributes are left out altogether, which is a different input from
  // an attribute with empty text.
  if (c.text) {
    // All four flags get the same text, so one case checks that each goes through the same
    // reading. The attribute "double" arrives in the field doubleSlider.
    for (const char* name : {"logScale", "double", "unit", "multiChannel"})
      flags += std::string(" ") + name + "=\"" + c.text + "\"";
  }
  const SchemeFileContent content =
      Parse(OneRender("<parameter type=\"float\" name=\"s\" uniform=\"u\"" + flags + "/>"));
  const auto& s = content.renders.at(0).GetFloatVect().at(0);
  EXPECT_EQ(s.logScale, c.value);
  EXPECT_EQ(s.doubleSlider, c.value);
  EXPECT_EQ(s.unit, c.value);
  EXPECT_EQ(s.multiChannel, c.value);
}

INSTANTIATE_TEST_SUITE_P(Texts, FlagReading,
                         ::testing::Values(FlagCase{"yes", true}, FlagCase{"True", true},
                                           FlagCase{"1", true}, FlagCase{"t", true},
                                           FlagCase{"Y", true}, FlagCase{"no", false},
                                           FlagCase{"false", false}, FlagCase{"0", false},
                                           FlagCase{"", false}, FlagCase{nullptr, false}));

TEST(SchemeFile, OptionsRulesDefaultsAndGlobalOptionsAfterTheRenders) {
  // Render A repeats two elements with different outcomes: of two defaultDefines the first stays,
  // of two rules for the condition D1 the last stays. The global option stands after the renders,
  // so the reader has to take it up there as well.
  const SchemeFileContent content = Parse(
      "<schemes>"
      "<render name=\"A\" fshader=\"Fa\" vshader=\"Va\">"
      "  <defaultDefines list=\"-DX\"/><defaultDefines list=\"-DY\"/>"
      "  <option name=\"o1\" text=\"One\" icon=\"i1\" defines=\"D1\" hideif=\"h\" "
      "addDivider=\"true\"/>"
      "  <option name=\"o2\" defines=\"D2\"/>"
      "  <option_rule condition=\"D1\"><active name=\"o2\"/></option_rule>"
      "  <option_rule condition=\"D1\"><inactive name=\"o3\"/><inactive name=\"o4\"/></option_rule>"
      "</render>"
      "<render name=\"B\" fshader=\"Fb\" vshader=\"Vb\"/>"
      "<global_option name=\"G\" defines=\"DG\" text=\"ignored\"/>"
      "</schemes>");
  ASSERT_EQ(content.renders.size(), 2u);
  const auto& a = content.renders[0];
  EXPECT_EQ(a.GetName(), "A");
  EXPECT_EQ(a.GetFragmentShader(), "Fa");
  EXPECT_EQ(a.GetVertexShader(), "Va");
  EXPECT_EQ(a.GetDefaultDefines(), "-DX") << "only the first defaultDefines counts";
  EXPECT_EQ(content.renders[1].GetDefaultDefines(), "");
  // The cast allows GetOptions to be called through the const reference. Since auto takes a copy,
  // the checks below read the copied list.
  auto options = const_cast<RenderSchemes::Render&>(a).GetOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].name, "o1");
  EXPECT_EQ(options[0].text, "One");
  EXPECT_EQ(options[0].icon, "i1");
  EXPECT_EQ(options[0].defines, "D1");
  EXPECT_EQ(options[0].hideif, "h");
  EXPECT_EQ(options[0].addDivider, "true");
  // Rules are looked up by their condition, so the two option_rule elements for D1 end up as one
  // entry. Had they been merged, "o2" would still be listed as activated.
  ASSERT_EQ(a.GetRules().size(), 1u);
  const auto& rule = a.GetRules().at("D1");
  EXPECT_TRUE(rule.activated.empty()) << "the second rule replaced the first whole";
  EXPECT_EQ(rule.deactivated, (std::vector<std::string>{"o3", "o4"}));
  ASSERT_EQ(content.globalOptions.size(), 1u);
  EXPECT_EQ(content.globalOptions[0].name, "G");
  EXPECT_EQ(content.globalOptions[0].defines, "DG");
  // The element does carry a text attribute, and the reader leaves it out of a global option.
  EXPECT_EQ(content.globalOptions[0].text, "");
}

TEST(SchemeFile, RefusalsLeaveNothing) {
  // The inputs are an unclosed render, a missing end tag of the root, empty text, a well-formed
  // file without a render, and bytes that are no XML. The fourth holds a valid global option,
  // which must not survive the refusal either.
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<schemes><render name=\"A\" fshader=\"F\" vshader=\"V\"></schemes>", "malformed XML"},
      {"<schemes><render name=\"A\" fshader=\"F\" vshader=\"V\"/>", "malformed XML"},
      {"", "malformed XML"},
      {"<schemes><global_option name=\"G\" defines=\"DG\"/></schemes>", "no render"},
      {"\x01\x02garbage", "malformed XML"},
  };
  for (const auto& c : cases) {
    SchemeFileContent content;
    // A render is put in beforehand, so the empty lists below prove that a refused parse clears
    // the caller's content and does not merely leave it untouched.
    content.renders.emplace_back("stale", "f", "v", "");
    std::string error;
    EXPECT_FALSE(ParseSchemeFile(c.xml, std::strlen(c.xml), content, error)) << c.xml;
    // The reason needs to be only a part of the error, so the message may carry further detail
    // around it.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(content.renders.empty());
    EXPECT_TRUE(content.globalOptions.empty());
  }
}

}  // namespace

namespace {

// Numbers in scheme files and in stored settings never follow the user's
// locale: under a decimal-comma locale "0.5" still reads 0.5 and is written
// back with a point.
TEST(SchemeFile, NumbersIgnoreADecimalCommaLocale) {
  // Declared first and held to the end of the test, because both directions need the locale in
  // force: the parse of "0.5" and the writing back by ToMap and Serialize.
  VelmoraTest::DecimalCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "no de_DE locale could be built here";
  const SchemeFileContent content =
      Parse(OneRender("<parameter type=\"float\" name=\"s\" uniform=\"u_s\" default=\"0.5\"/>"
                      "<parameter type=\"vec2\" name=\"p\" uniform=\"u_p\" default=\"0.1 0.9\"/>"));
  const RenderSchemes::Render& render = content.renders.at(0);
  EXPECT_FLOAT_EQ(render.GetFloatVect().at(0).value, 0.5f);
  // The two written forms differ. ToMap gives five decimals, so 0.5 becomes "0.50000", while
  // Serialize gives the short form "0.1 0.9". Both are keyed by the uniform and not by the
  // slider's name, and separate components with a blank.
  const auto text = render.ToMap();
  EXPECT_EQ(text.at("u_s"), "0.50000");
  EXPECT_EQ(text.at("u_p"), "0.10000 0.90000");
  EXPECT_EQ(render.Serialize()["u_p"].asString(), "0.1 0.9");
}

}  // namespace
