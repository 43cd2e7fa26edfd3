// Variant building, activation and uniform upload on a real GL context, with
// scheme files and shaders generated here.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "RenderSchemesTestSupport.h"

namespace {

using RenderSchemesTest::GLTest;
using RenderSchemesTest::TestResources;
using RenderSchemesTest::WriteTestFragmentShader;
using RenderSchemesTest::WriteTestVertexShader;
using RenderSchemesTest::WriteText;

using Render = RenderSchemes::Render;

// Collects just the option names and drops their values. The sorted set lets a test compare
// variants by which options they switch on, whatever the order in which the options are stored.
std::set<std::string> Keys(const Render::Variant& v) {
  std::set<std::string> keys;
  for (const auto& [name, option] : v.options) keys.insert(name);
  return keys;
}

// Writes the scheme under the test resources and reads it.
void OpenScheme(const std::string& name, const std::string& xml) {
  // The scheme is written below the test resources but opened by the relative name "shaders/...",
  // so the lookup in OpenSchemeFile has to resolve to the test resources. Writing comes first
  // because the file is read, and its variants are built, during the open call.
  WriteText(TestResources() / "shaders" / name, xml);
  RenderSchemes::OpenSchemeFile(("shaders/" + name).c_str());
}

// Fragment files for the given define strings of one base name.
void WriteFragments(const std::string& base, const std::vector<std::string>& defines) {
  // The base and the define string are joined without a separator, so each string brings its own
  // leading dash. "Two" with "-DB-DA" gives "Two-DB-DA", and an empty string gives the file of the
  // plain variant.
  for (const std::string& d : defines)
    WriteTestFragmentShader(base + d, {"uniform float u_value"}, "vec4(u_value)");
}

class Variants : public GLTest {};

// Variants count up like a binary number in which A is worth 1, B 2 and G 4, so index 5 is {A, G}.
// G stands after both renders in the XML and still has to reach each of them, taking the highest
// place.
TEST_F(Variants, SubsetOrderFileNamesAndGlobalOptionsAfterTheRenders) {
  WriteTestVertexShader("TestVS");
  // Within a name the later option comes first, so index 3 is "-DB-DA" and not "-DA-DB". The eight
  // files must exist under exactly these names, or the usable checks below fail.
  WriteFragments("Two", {"", "-DA", "-DB", "-DB-DA", "-DG", "-DG-DA", "-DG-DB", "-DG-DB-DA"});
  // "-P" comes from defaultDefines and stands in front of the option defines, even when no option
  // is on. The combinations that the rules remove get files too, so a missing file cannot explain
  // their absence from the list.
  WriteFragments("Ruled", {"-P", "-P-DA", "-P-DB", "-P-DB-DA", "-P-DG", "-P-DG-DA", "-P-DG-DB",
                           "-P-DG-DB-DA"});
  // A rule's condition refers to a define such as "DA", while its active and inactive entries
  // refer to an option by name such as "B". Mixing up the two would leave a rule that does not
  // match what it is meant to govern.
  OpenScheme("TwoRenders.xml",
             "<s><render name=\"Two\" fshader=\"Two\" vshader=\"TestVS\">"
             "  <option name=\"A\" defines=\"DA\"/><option name=\"B\" defines=\"DB\"/></render>"
             "<render name=\"Ruled\" fshader=\"Ruled\" vshader=\"TestVS\">"
             "  <defaultDefines list=\"-P\"/>"
             "  <option name=\"A\" defines=\"DA\"/><option name=\"B\" defines=\"DB\"/>"
             "  <option_rule condition=\"DA\"><active name=\"B\"/></option_rule>"
             "  <option_rule condition=\"DB\"><inactive name=\"G\"/></option_rule></render>"
             "<global_option name=\"G\" defines=\"DG\"/></s>");
  // Asserted rather than expected, because the references to entries 0 and 1 below need both
  // renders to be present.
  ASSERT_EQ(GetRenderList().size(), 2u);

  const Render& two = GetRenderList()[0];
  const std::vector<std::set<std::string>> order = {{},    {"A"},      {"B"},      {"A", "B"},
                                                    {"G"}, {"A", "G"}, {"B", "G"}, {"A", "B", "G"}};
  const std::vector<std::string> defines = {"",    "-DA",    "-DB",    "-DB-DA",
                                            "-DG", "-DG-DA", "-DG-DB", "-DG-DB-DA"};
  ASSERT_EQ(two.GetVariantCount(), 8);
  for (size_t i = 0; i < order.size(); ++i) {
    const Render::Variant& v = two.GetVariants()[i];
    EXPECT_EQ(Keys(v), order[i]) << i;
    EXPECT_EQ(v.defines, defines[i]);
    EXPECT_EQ(v.fragmentFile, "shaders/DVR/Two" + defines[i] + ".fs");
    EXPECT_TRUE(v.usable) << v.fragmentFile;
    EXPECT_TRUE(v.shader.IsValid());
  }

  // DA needs B; DB excludes G: {A}, {A,G}, {B,G}, {A,B,G} go.
  const Render& ruled = GetRenderList()[1];
  // The survivors close up. Of the eight combinations 0, 2, 3 and 4 stay, so {A, B} moves from
  // index 3 to index 2, which is where its fragment file is looked up below. An index therefore
  // depends on the rules as well as on the options.
  std::vector<std::set<std::string>> kept;
  for (const auto& v : ruled.GetVariants()) kept.push_back(Keys(v));
  EXPECT_EQ(kept, (std::vector<std::set<std::string>>{{}, {"B"}, {"A", "B"}, {"G"}}));
  EXPECT_EQ(ruled.GetVariants()[2].fragmentFile, "shaders/DVR/Ruled-P-DB-DA.fs");
}

// The rule is written in one direction, from DA to B, yet it is enough to remove {A, B}. Each
// option remains available alone, because a rule filters combinations and does not remove the
// option itself.
TEST_F(Variants, DeactivatingRuleRemovesTheCombination) {
  WriteTestVertexShader("TestVS");
  WriteFragments("Excl", {"", "-DA", "-DB", "-DB-DA"});
  OpenScheme("Excl.xml",
             "<s><render name=\"Excl\" fshader=\"Excl\" vshader=\"TestVS\">"
             "<option name=\"A\" defines=\"DA\"/><option name=\"B\" defines=\"DB\"/>"
             "<option_rule condition=\"DA\"><inactive name=\"B\"/></option_rule></render></s>");
  std::vector<std::set<std::string>> kept;
  for (const auto& v : GetRenderList().at(0).GetVariants()) kept.push_back(Keys(v));
  EXPECT_EQ(kept, (std::vector<std::set<std::string>>{{}, {"A"}, {"B"}}));
}

// Plain counting would put "-ZMAP-COLORRGB" at index 3, before "-X". Variants that have both map
// options are moved behind the rest instead, and within both groups the counting order is kept:
// old indices 0, 1, 2, 4, 5, 6 come first, then 3 and 7.
TEST_F(Variants, ColourAndDepthMapCombinationsComeLast) {
  WriteTestVertexShader("TestVS");
  WriteFragments("Maps", {"", "-COLORRGB", "-ZMAP", "-ZMAP-COLORRGB", "-X", "-X-COLORRGB",
                          "-X-ZMAP", "-X-ZMAP-COLORRGB"});
  OpenScheme(
      "Maps.xml",
      "<s><render name=\"Maps\" fshader=\"Maps\" vshader=\"TestVS\">"
      "<option name=\"COLORRGB\" defines=\"COLORRGB\"/><option name=\"ZMAP\" defines=\"ZMAP\"/>"
      "<option name=\"X\" defines=\"X\"/></render></s>");
  std::vector<std::string> order;
  for (const auto& v : GetRenderList().at(0).GetVariants()) order.push_back(v.defines);
  EXPECT_EQ(order, (std::vector<std::string>{"", "-COLORRGB", "-ZMAP", "-X", "-X-COLORRGB",
                                             "-X-ZMAP", "-ZMAP-COLORRGB", "-X-ZMAP-COLORRGB"}));
}

TEST_F(Variants, ABrokenOrMissingVariantIsKeptButNeverActivated) {
  WriteTestVertexShader("TestVS");
  WriteFragments("Broken", {""});
  // This file exists but uses an undeclared identifier, so it fails in compilation. That is a
  // different path from the absent file for B, and the two are told apart by their log messages.
  WriteText(TestResources() / "shaders" / "DVR" / "Broken-DA.fs",
            "#version 450 compatibility\nout vec4 o_color;\nvoid main() { o_color = nonsense; }\n");
  // "Broken-DB.fs" is not written.
  VelmoraTest::RecordingSink log;
  // The sink is created before this call because the messages about the missing and the broken
  // shader are logged while the scheme is opened.
  OpenScheme("Broken.xml",
             "<s><render name=\"Broken\" fshader=\"Broken\" vshader=\"TestVS\">"
             "<option name=\"A\" defines=\"DA\"/><option name=\"B\" defines=\"DB\"/>"
             "<option_rule condition=\"DB\"><inactive name=\"A\"/></option_rule></render></s>");
  Render& render = GetRenderList().at(0);
  // The rule removes {A, B}, which leaves {} at 0, {A} at 1 and {B} at 2. Unusable variants keep
  // their place, so the count and the indices do not depend on which shaders compiled.
  ASSERT_EQ(render.GetVariantCount(), 3);
  EXPECT_TRUE(render.GetVariants()[0].usable);
  EXPECT_FALSE(render.GetVariants()[1].usable);
  EXPECT_FALSE(render.GetVariants()[2].usable);
  EXPECT_TRUE(log.Contains("Missing file: shaders/DVR/Broken-DB.fs")) << log.Text();
  EXPECT_TRUE(log.Contains("\"-DA\" (shaders/DVR/Broken-DA.fs) did not build")) << log.Text();

  log.Clear();
  // Index 1 is in range but its shader did not build, whereas index 3 further down is one past the
  // end. Both requests leave variant 0 active, each with its own message.
  render.SetActiveVariant(1);
  EXPECT_EQ(render.GetActiveVariant(), 0);
  EXPECT_TRUE(log.Contains("Attempt to set active variant to 1 ignored")) << log.Text();
  render.SetActiveVariant(3);
  EXPECT_EQ(render.GetActiveVariant(), 0);
  EXPECT_TRUE(log.Contains("only 3 variants exist for current shader.")) << log.Text();
  EXPECT_TRUE(log.Contains("File:")) << "the warning names its source position";

  // Cleared again so that the "did not build" found below must come from EnableOption.
  log.Clear();
  render.EnableOption("A", true, true);
  EXPECT_EQ(render.GetActiveVariant(), 0);
  EXPECT_FALSE(render.IsOptionEnabled("A"));
  EXPECT_TRUE(log.Contains("did not build")) << log.Text();
  render.Apply();  // the usable variant 0 is current
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), render.GetVariants()[0].shader.GetProgramID());
}

TEST_F(Variants, EnableOptionFollowsExcludingRulesAndKeepsItsStateOtherwise) {
  WriteTestVertexShader("TestVS");
  // The rule drops {X, Y}, so no file is written for it. What remains is {} at 0, {X} at 1 and {Y}
  // at 2.
  WriteFragments("Opt", {"", "-X", "-Y"});
  OpenScheme("Opt.xml",
             "<s><render name=\"Opt\" fshader=\"Opt\" vshader=\"TestVS\">"
             "<option name=\"X\" defines=\"X\"/><option name=\"Y\" defines=\"Y\"/>"
             "<option_rule condition=\"X\"><inactive name=\"Y\"/></option_rule></render></s>");
  Render& render = GetRenderList().at(0);
  ASSERT_EQ(render.GetVariantCount(), 3);
  render.EnableOption("Y", true, true);
  EXPECT_TRUE(render.IsOptionEnabled("Y"));
  render.EnableOption("X", true, false);  // no {X, Y} and no rules asked for
  EXPECT_TRUE(render.IsOptionEnabled("Y"));
  EXPECT_FALSE(render.IsOptionEnabled("X"));
  render.EnableOption("X", true, true);  // the rule switches Y off first
  EXPECT_TRUE(render.IsOptionEnabled("X"));
  EXPECT_FALSE(render.IsOptionEnabled("Y"));
  // Index 1 is {X}: the switch goes from {Y} to {X} in one call and does not end at the plain
  // variant. The unknown option that follows must leave this index alone.
  EXPECT_EQ(render.GetActiveVariant(), 1);
  render.EnableOption("Unknown", true, true);
  EXPECT_EQ(render.GetActiveVariant(), 1);

  // Reload keeps the active index when it still exists.
  render.Reload({});
  EXPECT_EQ(render.GetActiveVariant(), 1);
}

TEST_F(Variants, ApplyUploadsEffectiveValuesAndStatusFollowsTheProgram) {
  WriteTestVertexShader("TestVS");
  // The output adds up something from each declared uniform, because a GLSL linker may drop a
  // uniform that does not affect the result. It would then have no location, and its slider would
  // look like one whose uniform is absent.
  WriteTestFragmentShader("Sliders",
                          {"uniform float u_log", "uniform float u_unit", "uniform float u_plain",
                           "uniform vec2 u_pair", "uniform vec3 u_three", "uniform vec4 u_four",
                           "uniform vec2 u_wrongType"},
                          "vec4(u_log + u_unit + u_plain + u_pair.x + u_pair.y + u_three.z + "
                          "u_four.w + u_wrongType.x)");
  // logScale uploads exp(value). Adding unit maps the result to 0..1 as (exp(v) - exp(min)) /
  // (exp(max) - exp(min)). W names a vec2 uniform from a float slider, and Absent names a uniform
  // that the shader does not declare; neither may be marked as matched.
  OpenScheme(
      "Sliders.xml",
      "<s><render name=\"Sliders\" fshader=\"Sliders\" vshader=\"TestVS\">"
      "<parameter type=\"float\" name=\"L\" uniform=\"u_log\" logScale=\"1\" default=\"0.7\"/>"
      "<parameter type=\"float\" name=\"U\" uniform=\"u_unit\" logScale=\"1\" unit=\"1\" "
      "  min=\"0\" max=\"1\" default=\"0.5\"/>"
      "<parameter type=\"float\" name=\"P\" uniform=\"u_plain\" default=\"-3.5\"/>"
      "<parameter type=\"vec2\" name=\"V2\" uniform=\"u_pair\" logScale=\"1\" unit=\"1\" "
      "  min=\"-4 -4\" max=\"0 0\" default=\"-4 0\"/>"
      "<parameter type=\"vec3\" name=\"V3\" uniform=\"u_three\" logScale=\"1\" "
      "  default=\"0 1 2\"/>"
      "<parameter type=\"vec4\" name=\"V4\" uniform=\"u_four\" default=\"1 2 3 4\"/>"
      "<parameter type=\"float\" name=\"W\" uniform=\"u_wrongType\" default=\"9\"/>"
      "<parameter type=\"float\" name=\"Absent\" uniform=\"u_absent\" default=\"1\"/>"
      "</render></s>");
  RenderSchemes schemes;  // copies the registry and activates render 0
  Render* render = schemes.GetCurrentRender();
  ASSERT_NE(render, nullptr);
  std::map<std::string, bool> status;
  for (const auto& s : render->GetFloatVect()) status[s.name] = s.status;
  EXPECT_TRUE(status["L"]);
  EXPECT_TRUE(status["U"]);
  EXPECT_TRUE(status["P"]);
  EXPECT_FALSE(status["W"]) << "a vec2 uniform does not match a float slider";
  EXPECT_FALSE(status["Absent"]);
  EXPECT_TRUE(render->GetVect2()[0].status);

  schemes.ApplyCurrentRender();
  const GLuint program = render->GetShader()->GetProgramID();
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), program);
  // Reads the value back from the program itself, so the test sees what GL holds and not what the
  // slider stores. The buffer has room for a vec4, since glGetUniformfv writes as many floats as
  // the uniform has, and is then cut to the requested count.
  const auto read = [&](const char* name, int count) {
    std::vector<float> v(4, 0.0f);
    glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
    v.resize(static_cast<size_t>(count));
    return v;
  };
  EXPECT_NEAR(read("u_log", 1)[0], std::exp(0.7f), 1e-5);
  // With min 0 and max 1 the slider value 0.5 becomes (1.6487 - 1) / (2.7183 - 1), about 0.3775,
  // and not 0.5.
  EXPECT_NEAR(read("u_unit", 1)[0], (std::exp(0.5f) - 1.0f) / (std::exp(1.0f) - 1.0f), 1e-6);
  EXPECT_FLOAT_EQ(read("u_plain", 1)[0], -3.5f);
  const std::vector<float> pair = read("u_pair", 2);
  EXPECT_NEAR(pair[0], 0.0f, 1e-6);  // the bottom of a unit slider
  EXPECT_NEAR(pair[1], 1.0f, 1e-6);  // and its top
  const std::vector<float> three = read("u_three", 3);
  // Without unit each component is just its exponential, so 0, 1, 2 becomes 1, 2.718, 7.389.
  EXPECT_NEAR(three[0], 1.0f, 1e-6);
  EXPECT_NEAR(three[2], std::exp(2.0f), 1e-4);
  EXPECT_EQ(read("u_four", 4), (std::vector<float>{1, 2, 3, 4}));
  // A float slider naming a vec2 uniform is not uploaded: GL would refuse
  // the call and leave an error behind every frame.
  EXPECT_EQ(read("u_wrongType", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Changing a slider changes the next upload.
  render->GetFloatVect()[2].value = 12.0f;
  // Index 2 is P, the third float parameter of the scheme; vector parameters are kept in lists of
  // their own. The new value reaches GL with this call, not with the assignment.
  schemes.ApplyCurrentRender();
  EXPECT_FLOAT_EQ(read("u_plain", 1)[0], 12.0f);
}

TEST_F(Variants, MissingSchemeFileAddsNothing) {
  VelmoraTest::RecordingSink log;
  RenderSchemes::OpenSchemeFile("shaders/NoSuchScheme.xml");
  EXPECT_TRUE(log.Contains("Missing file: shaders/NoSuchScheme.xml")) << log.Text();
  EXPECT_TRUE(log.Contains("File:"));
  EXPECT_TRUE(GetRenderList().empty());
  EXPECT_TRUE(GetPalettes().empty());

  log.Clear();
  // The closing tag of the root arrives while option and render are still open, so the parser
  // refuses the whole document and no part of it may be registered.
  WriteText(TestResources() / "shaders" / "Malformed.xml",
            "<s><render name=\"A\" fshader=\"A\" vshader=\"TestVS\"><option name=\"x\"></s>");
  RenderSchemes::OpenSchemeFile("shaders/Malformed.xml");
  EXPECT_TRUE(log.Contains("malformed XML")) << log.Text();
  EXPECT_TRUE(GetRenderList().empty());
  EXPECT_TRUE(GetPalettes().empty()) << "no palette is loaded for a refused file";

  // This document is well formed, so it gets past the parser and is refused for its content: a
  // global option without a render to apply to.
  WriteText(TestResources() / "shaders" / "Empty.xml", "<s><global_option name=\"G\"/></s>");
  RenderSchemes::OpenSchemeFile("shaders/Empty.xml");
  EXPECT_TRUE(log.Contains("lists no render")) << log.Text();
  EXPECT_TRUE(GetRenderList().empty());

  // A project made without renders holds none and refuses what needs one.
  RenderSchemes schemes;
  EXPECT_EQ(schemes.GetRenderCount(), 0);
  EXPECT_EQ(schemes.GetCurrentRender(), nullptr);
  // With a count of zero there is no next render to step to and no current render to apply. Both
  // calls must return without touching one, and the ID stays 0.
  schemes.IncreaseCurrentRender();
  schemes.ApplyCurrentRender();
  EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
}

}  // namespace
