// Render settings in a real project's LevelDB (read back independently with
// plyvel) and as JSON (checked with Python's json), including damaged stored
// values and hostile JSON.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "RenderSchemesTestSupport.h"

namespace {

using RenderSchemesTest::GLTest;
using RenderSchemesTest::RunPython;
using Render = RenderSchemes::Render;

// Matches the slider's display name, such as "Brightness", not its uniform, such as u_intensity.
// The result points into the list and lasts only as long as the list is not reallocated. An
// unknown name gives null, and the tests dereference the result directly, so a renamed slider
// crashes the test instead of failing an expectation.
template <typename T>
Render::Slider<T>* FindSlider(std::vector<Render::Slider<T>>& list, const std::string& name) {
  for (auto& s : list)
    if (s.name == name) return &s;
  return nullptr;
}

// Everything that persistence keeps, as text: the current render, the
// palette, the transfer function and per render its options and sliders.
std::string Snapshot(RenderSchemes& schemes, bool withRoi) {
  std::ostringstream out;
  out << "current " << schemes.GetCurrentRenderID() << "\npalette " << schemes.GetCurrentPaletteID()
      << "\n";
  for (const auto& [p, c] : schemes.GetTransferFunction()->GetColors())
    out << "color " << p << " " << c.x << " " << c.y << " " << c.z << "\n";
  for (const auto& [p, a] : schemes.GetTransferFunction()->GetOpacities())
    out << "opacity " << p << " " << a << "\n";
  for (int i = 0; i < schemes.GetRenderCount(); ++i) {
    Render* r = schemes.GetRender(i);
    out << r->GetName() << " options";
    // With withRoi false an enabled ROI is left out of the text. The preset test takes the saved
    // side without ROI and the loaded side with it, so the two texts match only if loading did not
    // bring ROI back.
    for (const auto& o : r->GetOptions())
      if (r->IsOptionEnabled(o.name) && (withRoi || o.name != "ROI")) out << " " << o.name;
    out << "\n";
    for (const auto& [uniform, text] : r->ToMap()) out << "  " << uniform << "=" << text << "\n";
  }
  return out.str();
}

// Both sides of a comparison go through the same builder settings, and JsonCpp keeps object
// members sorted by key, so equal documents give equal text whatever order their members were set
// in.
std::string Write(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value);
}

class Persistence : public GLTest {
 protected:
  // The base class empties the registries, so the scheme file has to be opened after it and before
  // any test constructs a RenderSchemes.
  void SetUp() override {
    GLTest::SetUp();
    setenv("XDG_DATA_HOME", (tmp / "appdata").c_str(), 1);
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    // The tests address renders by index and rely on this order: 0 MultipurposeShader, 1 Emission,
    // 2 ColorMap, 3 Slice.
    ASSERT_EQ(GetRenderList().size(), 4u);
    project = ProjectIO::CreateProject(tmp.Path().string(), "p", false);
    const StorageTest::Layout layout = StorageTest::SmallLayout(8, 0, 1);
    // One block of 8 x 8 x 8 voxels is enough here, as the tests are about the settings stored
    // beside the voxels. The accessor is fetched only after the conversion has been finalized.
    ASSERT_TRUE(project.Init(layout.geometry, 1, layout.type, layout.channels));
    ASSERT_TRUE(project.AddBlock(
        0, 0, StorageTest::MakeBrick(layout.RasterType(), glm::ivec3(8), 1), MemoryReservation()));
    ASSERT_TRUE(project.FinalizeConversion());
    db = project.GetDBAccessor();
    ASSERT_TRUE(db.IsOpen());
  }
  // The accessor is replaced by an empty one before the project closes, so the fixture holds no
  // handle to a database that is going away. ReadWithPlyvel keeps the same order.
  void TearDown() override {
    db = ProjectIO::DBAccessor();
    project.Close();
    GLTest::TearDown();
  }

  // Reads keys of the closed project's packed database with plyvel; prints
  // "key<TAB>decoded string" for each key asked for.
  std::map<std::string, std::string> ReadWithPlyvel(const std::vector<std::string>& keys) {
    // This closes the project for good, so a test can call it only as its last step; afterwards
    // neither db nor project can be used to read or write settings.
    db = ProjectIO::DBAccessor();
    project.Close();
    std::vector<std::string> arguments = {(tmp / "p" / "p.vlm").string(), (tmp / "x").string()};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    // The project file is unpacked as a zip archive, and the database is the folder in it that
    // holds LevelDB's CURRENT file. A stored string is a 4-byte little-endian length followed by
    // that many bytes. A missing key prints a marker of its own, so it can be told from an empty
    // value.
    const std::string output = RunPython(R"(
import os, struct, sys, zipfile, plyvel
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
folder = next(root for root, dirs, files in os.walk(sys.argv[2]) if 'CURRENT' in files)
db = plyvel.DB(folder)
for key in sys.argv[3:]:
    value = db.get(key.encode())
    if value is None:
        print(key + '\t<absent>')
    else:
        n = struct.unpack('<i', value[:4])[0]
        print(key + '\t' + value[4:4 + n].decode())
)",
                                         arguments);
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // Only the first tab splits a line, so a value may contain tabs itself. Lines without one
      // are dropped, which also passes over warnings, because RunPython mixes the error stream
      // into the output.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) values[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return values;
  }

  // Members are destroyed in reverse order, so the accessor goes first, then the project, and the
  // folder that holds their files last. Keep this order when adding members.
  VelmoraTest::TempDir tmp;
  ProjectIO::Project project;
  ProjectIO::DBAccessor db;
};

// Saves two different states into slots 0 and 3, loads both through a second object, then reads
// the raw keys. Slot 0 has no number in its keys, while slot 3 puts it after the first word, as in
// renders3:: and activeRenderer3_v2.
TEST_F(Persistence, PresetsComeBackIntoAFreshObject) {
  RenderSchemes saved;
  Render* first = saved.GetRender(0);
  FindSlider(first->GetFloatVect(), "Brightness")->value = 0.5f;
  FindSlider(first->GetVect2(), "Threshold")->value = glm::vec2(0.1f, 0.9f);
  first->EnableOption("COLORRGB", true, false);
  first->EnableOption("EMISSION", true, true);
  first->EnableOption("ROI", true, false);
  FindSlider(saved.GetRender(2)->GetFloatVect(), "Contrast")->value = -1.5f;
  saved.GetRender(2)->EnableOption("ZMAP", true, true);
  saved.SetCurrentPalette(3);
  saved.GetTransferFunction()->SetPoints(
      {{0.2f, glm::vec3(1, 0.5f, 0)}, {0.7f, glm::vec3(0, 0, 1)}}, {{0.1f, 0.0f}, {0.9f, 0.75f}});
  saved.ActivateRender(2, true);
  saved.SaveShaderSettings(project, 0);
  const std::string preset0 = Snapshot(saved, false);

  FindSlider(first->GetFloatVect(), "Brightness")->value = -2.0f;
  first->EnableOption("EMISSION", false, true);
  first->EnableOption("MAXPROJECTION", true, true);
  saved.SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
  saved.ActivateRender(1, true);
  saved.SaveShaderSettings(project, 3);
  const std::string preset3 = Snapshot(saved, false);
  // If the two states were equal, loading the wrong slot would go unnoticed.
  ASSERT_NE(preset0, preset3);

  RenderSchemes loaded;
  loaded.LoadShaderSettings(project, 0);
  EXPECT_EQ(Snapshot(loaded, true), preset0) << "ROI is never restored from the store";
  EXPECT_FALSE(loaded.GetRender(0)->IsOptionEnabled("ROI"));
  EXPECT_EQ(loaded.GetRaster().GetSize(), glm::ivec3(1, 256, 1)) << "the palette is read back";
  // Slot 3 is loaded over slot 0 in the same object, so anything that loading fails to reset, such
  // as EMISSION from the first preset, would show up as a difference.
  loaded.LoadShaderSettings(project, 3);
  EXPECT_EQ(Snapshot(loaded, true), preset3);

  const std::string e = "default::";
  const auto stored =
      ReadWithPlyvel({e + "renders::MultipurposeShader::u_intensity",
                      e + "renders::MultipurposeShader::u_threshold",
                      e + "renders::MultipurposeShader::enabledOptions", e + "activeRenderer_v2",
                      e + "activeRenderer", e + "activeRenderer3_v2",
                      e + "renders3::MultipurposeShader::u_intensity", e + "paletteHash3",
                      e + "renders::ColorMap::enabledOptions"});
  // The database keeps numbers as text with five decimals, the components of a vector separated by
  // spaces, and puts a space after each option name, the last one included. ROI was enabled when
  // slot 0 was saved, yet it is not in the stored list.
  EXPECT_EQ(stored.at(e + "renders::MultipurposeShader::u_intensity"), "0.50000");
  EXPECT_EQ(stored.at(e + "renders::MultipurposeShader::u_threshold"), "0.10000 0.90000");
  EXPECT_EQ(stored.at(e + "renders::MultipurposeShader::enabledOptions"), "COLORRGB EMISSION ");
  EXPECT_EQ(stored.at(e + "activeRenderer_v2"), "ColorMap");
  EXPECT_EQ(stored.at(e + "activeRenderer"), "<absent>");
  EXPECT_EQ(stored.at(e + "activeRenderer3_v2"), "Emission");
  EXPECT_EQ(stored.at(e + "renders3::MultipurposeShader::u_intensity"), "-2.00000");
  EXPECT_EQ(stored.at(e + "paletteHash3"), "transfer");
  EXPECT_EQ(stored.at(e + "renders::ColorMap::enabledOptions"), "ZMAP ");
}

// The cases fit one rule: in key order, the first activeRenderer key of the current experiment
// with a non-empty value decides, and with none the answer is version 2. For example,
// activeRenderer1 sorts before activeRenderer_v2 because '1' comes before '_', so that pair means
// version 1; activeRenderer1_v2 sorts before activeRenderer2, so that pair means version 2. The
// experiment called x_v2 checks that a suffix in the scope does not count.
TEST_F(Persistence, VersionTwoRuleLooksAtTheKeysOwnName) {
  const struct {
    std::vector<std::pair<std::string, std::string>> keys;  // scoped key, value
    bool v2;
  } cases[] = {
      {{}, true},
      {{{"default::activeRenderer", "A"}}, false},
      {{{"default::activeRenderer_v2", "A"}}, true},
      {{{"default::activeRenderer_v2", "A"}, {"default::activeRenderer1", "B"}}, false},
      {{{"default::activeRenderer1_v2", "A"}, {"default::activeRenderer2", "B"}}, true},
      {{{"default::activeRenderer", ""}, {"default::activeRenderer_v2", "A"}}, true},
      {{{"x_v2::activeRenderer", "A"}}, false},
      {{{"x_v2::activeRenderer_v2", "A"}}, true},
  };
  ASSERT_TRUE(db.AddExperiment("x_v2"));
  for (const auto& c : cases) {
    // Both experiments are cleared for each case, since a key left by the case before could decide
    // the answer.
    ASSERT_TRUE(db.DeleteKeysWithPrefix("default::activeRenderer"));
    ASSERT_TRUE(db.DeleteKeysWithPrefix("x_v2::activeRenderer"));
    std::string experiment = "default";
    for (const auto& [key, value] : c.keys) {
      if (value.empty())
        ASSERT_TRUE(db.PutValue(key.c_str(), ""));
      else
        ASSERT_TRUE(db.Put<std::string>(key.c_str(), value));
      // The experiment to select is the part of the key before the first "::"; a case without keys
      // stays with "default".
      experiment = key.substr(0, key.find("::"));
    }
    ASSERT_TRUE(db.SetExperiment(experiment));
    RenderSchemes schemes;
    EXPECT_EQ(schemes.ShouldSaveV2Preset(project), c.v2)
        << (c.keys.empty() ? std::string("no keys") : c.keys.front().first);
  }

  // A version-1 project keeps saving version 1.
  ASSERT_TRUE(db.SetExperiment("default"));
  ASSERT_TRUE(db.DeleteKeysWithPrefix("default::activeRenderer"));
  ASSERT_TRUE(db.Put<std::string>("default::activeRenderer", "Emission"));
  RenderSchemes schemes;
  schemes.ActivateRender(2, true);
  schemes.SaveShaderSettings(project, 0);
  EXPECT_EQ(db.Get<std::string>("default::activeRenderer", ""), "ColorMap");
  EXPECT_EQ(db.Get<std::string>("default::activeRenderer_v2", "<absent>"), "<absent>");
}

// A complete preset is saved first, so all keys exist and only the ones overwritten below are bad.
// Each bad value must leave its slider at the default and be logged, while the good values among
// them still load.
TEST_F(Persistence, DamagedStoredValuesAreSkippedAndTheRestLoads) {
  RenderSchemes schemes;
  schemes.SaveShaderSettings(project, 0);
  const std::string base = "default::renders::MultipurposeShader::";
  ASSERT_TRUE(db.Put<std::string>((base + "u_intensity").c_str(), "abc"));
  // Three numbers parse well but match no slider, as the sliders have one, two or four components.
  // Threshold therefore stays at its default of (-4, 0).
  ASSERT_TRUE(db.Put<std::string>((base + "u_threshold").c_str(), "0.1 0.2 0.3"));
  ASSERT_TRUE(db.Put<std::string>((base + "u_select").c_str(), "0.1 "));
  ASSERT_TRUE(db.Put<std::string>((base + "u_contrast").c_str(), "0.25000"));
  // This is a valid number in text but lies beyond the range of a float, whose largest value is
  // about 3.4e38.
  ASSERT_TRUE(db.Put<std::string>((base + "u_opacity").c_str(), "1e99"));
  // The unknown name comes first to show that the names after it are still read: EMISSION is
  // enabled, while ROI is ignored although it is listed.
  ASSERT_TRUE(db.Put<std::string>((base + "enabledOptions").c_str(), "NOPE EMISSION ROI "));
  ASSERT_TRUE(
      db.PutValue((base + "u_channelContrasts").c_str(), std::string("\x50\x00\x00\x00ab", 6)));
  ASSERT_TRUE(db.Put<std::string>("default::paletteHash", std::string(64, 'f')));
  ASSERT_TRUE(db.PutValue("default::transferFunctionColors", std::string("\x02\x00", 2)));
  ASSERT_TRUE(db.Put<std::string>("default::activeRenderer_v2", "Emission"));

  VelmoraTest::RecordingSink log;
  RenderSchemes loaded;
  loaded.LoadShaderSettings(project, 0);
  Render* first = loaded.GetRender(0);
  EXPECT_FLOAT_EQ(FindSlider(first->GetFloatVect(), "Contrast")->value, 0.25f);
  EXPECT_FLOAT_EQ(FindSlider(first->GetFloatVect(), "Brightness")->value, 0.0f);
  EXPECT_EQ(FindSlider(first->GetVect2(), "Threshold")->value, glm::vec2(-4.0f, 0.0f));
  EXPECT_TRUE(first->IsOptionEnabled("EMISSION"));
  EXPECT_FALSE(first->IsOptionEnabled("ROI"));
  EXPECT_EQ(loaded.GetCurrentRenderID(), 1) << "the active render after the damage still loads";
  EXPECT_EQ(loaded.GetCurrentPaletteID(), "");
  for (const std::string& what : std::vector<std::string>{
           base + "u_intensity is damaged", base + "u_threshold fits no slider of 3 components",
           base + "u_select is damaged", base + "u_opacity is damaged",
           "option NOPE of render MultipurposeShader no longer exists",
           base + "u_channelContrasts is damaged",
           std::string(64, 'f') + " (paletteHash) is not registered",
           "transferFunctionColors is damaged"})
    EXPECT_TRUE(log.Contains(what)) << what << "\n" << log.Text();
}

TEST_F(Persistence, JsonRoundTripThroughPython) {
  RenderSchemes schemes;
  Render* first = schemes.GetRender(0);
  FindSlider(first->GetFloatVect(), "Brightness")->value = 0.5f;
  FindSlider(first->GetVect2(), "Threshold")->value = glm::vec2(0.1f, 0.9f);
  first->EnableOption("ROI", true, false);
  first->EnableOption("MAXPROJECTION", true, true);
  schemes.SetCurrentPalette(5);
  schemes.ActivateRender(0, true);
  const std::string text = Write(schemes.Serialize());

  // JSON differs from the database form: numbers are written short, "0.5" instead of "0.50000",
  // and options are a list that does include ROI. Python's own output has different spacing, so
  // the test compares what the restored object serializes, not the echoed text.
  const std::string echoed = RunPython(R"(
import json, sys
doc = json.loads(sys.argv[1])
assert doc['ActiveRenderer'] == 'MultipurposeShader', doc['ActiveRenderer']
assert len(doc['Palette']) == 64
first = doc['Renders']['MultipurposeShader']
assert first['EnabledOptions'] == ['MAXPROJECTION', 'ROI'], first['EnabledOptions']
assert first['Sliders']['u_intensity'] == '0.5', first['Sliders']['u_intensity']
assert first['Sliders']['u_threshold'] == '0.1 0.9', first['Sliders']['u_threshold']
assert set(doc['Renders']) == {'MultipurposeShader', 'Emission', 'ColorMap', 'Slice'}
sys.stdout.write(json.dumps(doc))
)",
                                       {text});
  RenderSchemes restored;
  ASSERT_TRUE(restored.Deserialize(Json::Value(echoed))) << "a JSON document inside a string";
  EXPECT_EQ(Write(restored.Serialize()), text);
  EXPECT_TRUE(restored.GetRender(0)->IsOptionEnabled("ROI")) << "JSON keeps ROI";

  // The same document as an object, and "EnabledOptions" picking a variant.
  Json::Value document = schemes.Serialize();
  // The list is replaced by an empty one before the name is added, so COLORRGB is the only option
  // the document enables for Slice.
  document["Renders"]["Slice"]["EnabledOptions"] = Json::Value(Json::arrayValue);
  document["Renders"]["Slice"]["EnabledOptions"].append("COLORRGB");
  RenderSchemes fromObject;
  ASSERT_TRUE(fromObject.Deserialize(document));
  EXPECT_TRUE(fromObject.GetRender(3)->IsOptionEnabled("COLORRGB"));
  EXPECT_EQ(FindSlider(fromObject.GetRender(0)->GetFloatVect(), "Brightness")->value, 0.5f);
}

TEST_F(Persistence, DeserializePaletteForms) {
  RenderSchemes schemes;
  Json::Value transfer(Json::objectValue);
  transfer["Palette"] = "transfer";
  ASSERT_TRUE(schemes.Deserialize(transfer));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), "transfer");
  GLint unit5 = 0;
  // The binding query answers for the active texture unit, so unit 5 is selected first and unit 0
  // is put back afterwards.
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit5);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_NE(unit5, 0) << "the transfer function was uploaded on unit 5";
  GLint width = 0;
  glActiveTexture(GL_TEXTURE5);
  // The entries run along the texture's height, as in the palette rasters, which are 1 wide. The
  // transfer function has 255 of them, while the built-in palette checked below has 256.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &width);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(width, 255);

  Json::Value legacy(Json::objectValue);
  legacy["Palette"] = 3;
  ASSERT_TRUE(schemes.Deserialize(legacy));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), GetOldPalettes()[3]);
  EXPECT_EQ(schemes.GetRaster().GetSize(), glm::ivec3(1, 256, 1));

  legacy["Palette"] = 99;  // no such legacy palette: logged, palette stays
  VelmoraTest::RecordingSink log;
  // An integer without a matching palette does not refuse the document, unlike the text "12" or a
  // list, which HostileJsonIsRefusedWhole expects to fail.
  ASSERT_TRUE(schemes.Deserialize(legacy));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), GetOldPalettes()[3]);
  EXPECT_TRUE(log.Contains("Legacy palette 99 is not known")) << log.Text();
}

TEST_F(Persistence, HostileJsonIsRefusedWhole) {
  // The brackets balance, so only the nesting depth of 20000 can make this text fail; it must end
  // as a parse error, not as a stack overflow.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  std::string hugeOptions = "{\"Renders\":{\"MultipurposeShader\":{\"EnabledOptions\":[";
  for (int i = 0; i < 100000; ++i) hugeOptions += (i ? ",\"x\"" : "\"x\"");
  hugeOptions += "]}}}";
  // 2u << 20 is 2097152, so this is 2 MiB of spaces, which must be refused for its length.
  const std::string longText(2u << 20, ' ');
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"[1, 2]", "not a JSON object"},
      {"{\"Renders\": 5}", "\"Renders\" is not an object"},
      {"{\"ActiveRenderer\": 3}", "\"ActiveRenderer\" is not text"},
      {"{\"Palette\": \"12\"}", "\"Palette\" is neither"},
      {"{\"Palette\": [1]}", "\"Palette\" is not text or an integer"},
      {"{\"Renders\": {\"MultipurposeShader\": {\"Sliders\": {\"u_intensity\": {}}}}}",
       "slider \"u_intensity\" of render \"MultipurposeShader\" is not text or a number"},
      {"{\"Renders\": {\"MultipurposeShader\": {\"EnabledOptions\": [1]}}}", "is not text"},
      {"{\"Renders\": {\"MultipurposeShader\": []}}", "is not an object"},
      {hugeOptions, "at most 64 names"},
      {deep, "does not parse"},
      {"{\"Renders\": ", "does not parse"},
      {longText, "bytes (at most"},
  };
  RenderSchemes schemes;
  // A value other than the default makes a partial change visible: had a refused document reset
  // the sliders, the text taken here would no longer match. The same object goes through all the
  // documents.
  FindSlider(schemes.GetRender(0)->GetFloatVect(), "Brightness")->value = 1.5f;
  const std::string before = Write(schemes.Serialize());
  for (const auto& [text, reason] : texts) {
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(schemes.Deserialize(Json::Value(text))) << text.substr(0, 80);
    EXPECT_TRUE(log.Contains("Render settings refused")) << log.Text();
    EXPECT_TRUE(log.Contains(reason)) << reason << "\n" << log.Text().substr(0, 400);
    EXPECT_EQ(Write(schemes.Serialize()), before);
  }
}

TEST_F(Persistence, ShaderDefaultsOfAConversionShowInTheSliders) {
  ASSERT_TRUE(project.ApplyWindowDefaults("-1.0 -0.5"));
  // Four numbers are a low and a high for each of two channels: -3 to -1 and -2 to 0. The lows
  // become (-3, -2) and the highs (-1, 0), with the other two channels left at -4. The earlier
  // call with two numbers is what sets the single Window slider.
  ASSERT_TRUE(project.ApplyWindowDefaults("-3 -1 -2 0"));
  ASSERT_TRUE(project.ApplyContrastDefaults("0.5 0.25"));
  ASSERT_TRUE(project.ApplyAbsorptionModel());
  ASSERT_TRUE(project.ApplyMIPModel());

  RenderSchemes loaded;
  loaded.LoadShaderSettings(project, 0);
  Render* shader = loaded.GetRender(0);
  ASSERT_EQ(shader->GetName(), "MultipurposeShader");
  EXPECT_EQ(FindSlider(shader->GetVect2(), "Threshold")->value, glm::vec2(-1.0f, 0.0f));
  EXPECT_EQ(FindSlider(shader->GetVect2(), "Window")->value, glm::vec2(-1.0f, -0.5f));
  EXPECT_EQ(FindSlider(shader->GetVect4(), "RGBA Window Low")->value, glm::vec4(-3, -2, -4, -4));
  EXPECT_EQ(FindSlider(shader->GetVect4(), "RGBA Window High")->value, glm::vec4(-1, 0, -4, -4));
  EXPECT_EQ(FindSlider(shader->GetVect4(), "RGBA Threshold Low")->value, glm::vec4(-3, -2, -4, -4));
  EXPECT_EQ(FindSlider(shader->GetVect4(), "Contrast")->value, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
  // This is the natural logarithm of 2.
  EXPECT_FLOAT_EQ(FindSlider(shader->GetFloatVect(), "Absorption")->value, 0.693147f);
  EXPECT_TRUE(shader->IsOptionEnabled("MAXPROJECTION"));
  EXPECT_FALSE(shader->IsOptionEnabled("EMISSION"));

  // The façade adds the project's type (16-bit) and channel count (1).
  ASSERT_TRUE(db.Put<std::string>("default::activeRenderer_v2", "MultipurposeShader"));
  const std::vector<glm::dvec2> windows = project.GetThresholds("default", 0);
  ASSERT_EQ(windows.size(), 1u);
  // The sliders are logarithmic: exp is shifted and scaled so that -4 gives 0 and 0 gives 1. For
  // the low end of -1 this is (0.36788 - 0.01832) * 1.01866 = 0.35609, and 65535 times that rounds
  // to 23336. The high end of 0 gives the full 65535.
  const float fraction = (std::exp(-1.0f) - 0.018315639f) * 1.0186573f;
  EXPECT_EQ(windows[0], glm::dvec2(std::llround(65535.0f * fraction), 65535.0));
}

}  // namespace
