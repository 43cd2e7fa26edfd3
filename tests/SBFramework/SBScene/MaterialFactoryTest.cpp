// The material factory: the engine's Materials.xml, the rule table that
// picks a material for a model's material description, texture names, and
// lists that are missing, malformed or name a material twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MaterialManager/MaterialFactory.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SceneDrawing.h"
#include "SceneFilesTest.h"

namespace {

using SB::SceneReader;

// Reads the unit number a sampler starts with, from the parameter's offset in the material's
// default block. memcpy avoids assuming that the bytes are aligned for an int. EXPECT_NE records a
// failure but does not return, hence the second test for null; -1 is never a valid unit.
int SamplerDefault(const SB::Material& material, const char* name) {
  const SBParameter* parameter = material.GetParameter(name);
  EXPECT_NE(parameter, nullptr) << name;
  if (!parameter) return -1;
  int value = -1;
  std::memcpy(&value, material.GetDefaultBlock().data() + parameter->GetOffset(), sizeof value);
  return value;
}

TEST(MaterialFactoryNames, TextureNamesEndInPvr) {
  // The last three characters are replaced, whatever they are: "x.jpeg" keeps "x.j" and becomes
  // "x.jpvr". Names shorter than three characters lose nothing and get "pvr" appended, so "ab"
  // gives "abpvr".
  const std::pair<const char*, const char*> cases[] = {
      {"wood.png", "wood.pvr"}, {"room/floor.tga", "room/floor.pvr"},
      {"a.pvr", "a.pvr"},       {"x.jpeg", "x.jpvr"},
      {"ab", "abpvr"},          {"", "pvr"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(MaterialFactory::TextureFileName(given), expected) << given;
}

// Writes the three textures that the rule table expects to see attached. The model descriptions
// name them as .png or .tga; the factory looks for the .pvr form.
class MaterialFactoryTest : public VelmoraTest::SceneFilesTest {
 protected:
  void SetUp() override {
    SceneFilesTest::SetUp();
    for (const char* name : {"diffuse.pvr", "light.pvr", "glow.pvr"})
      Write(name, VelmoraTest::SolidPVR(4, {{200, 100, 50, 255}}));
  }
};

TEST_F(MaterialFactoryTest, EngineListHasTheFiveMaterials) {
  VelmoraTest::RecordingSink log;
  MaterialFactory factory;
  factory.Load();
  EXPECT_TRUE(log.Contains("Reading material list: Materials.xml")) << log.Text();
  // The exact count together with the lookups by name below rules out both a missing material and
  // an extra one.
  EXPECT_EQ(factory.GetMaterialCount(), 5u);
  for (const char* name :
       {"LitColor", "LitTexture", "LitTextureLightmap", "UnlitTexture", "GlassDisplay"}) {
    auto material = factory.GetMaterial(name);
    ASSERT_NE(material, nullptr) << name;
    EXPECT_TRUE(material->GetShader()->IsValid()) << name;
    EXPECT_NE(material->GetParameter("u_instanced"), nullptr) << name;
  }
  // The light map is attached second, so its sampler reads unit 1.
  EXPECT_EQ(SamplerDefault(*factory.GetMaterial("LitTextureLightmap"), "u_texture"), 0);
  EXPECT_EQ(SamplerDefault(*factory.GetMaterial("LitTextureLightmap"), "u_lightmap"), 1);
  EXPECT_TRUE(factory.GetMaterial("LitColor")->GetParameter("u_sunDirection")->IsGlobal());
}

// One filled slot of a material description: its position, whether it holds a colour or a texture,
// the alpha of its colour, and its file name, empty for a colour.
struct Channel {
  int index;
  int32_t kind;
  float alpha;
  const char* texture;
};

// Input channels with the material and the attached files they must lead to. The order of textures
// matters, because the test compares them position by position.
struct RuleCase {
  const char* name;
  std::vector<Channel> channels;
  const char* material;
  std::vector<const char*> textures;  // files, in list order
};

// Builds a description with nine channels, of which the unlisted ones keep their defaults. An
// index must lie in 0 to 8, since the access is not range-checked. Red, green and blue are fixed,
// so alpha is the only colour value a rule case can vary.
SceneReader::MaterialDescription Describe(const std::vector<Channel>& channels) {
  SceneReader::MaterialDescription description;
  description.channels.resize(9);
  for (const Channel& c : channels) {
    auto& channel = description.channels[static_cast<size_t>(c.index)];
    channel.kind = c.kind;
    channel.color = {0.5f, 0.5f, 0.5f, c.alpha};
    channel.texture = c.texture;
  }
  return description;
}

constexpr int32_t kColor = SceneReader::kColor;
constexpr int32_t kTexture = SceneReader::kTexture;

// The rows pin down an order of precedence. Channel 8 as a colour with alpha above 0.8 gives
// glass; then channel 2 without a texture gives LitColor; then a texture in channel 1 gives
// UnlitTexture; then one in channel 0 gives LitTextureLightmap; what remains is LitTexture. For
// example, alpha 0.8 with a diffuse texture misses glass, has a texture in channel 2 and none in 1
// or 0, and so ends at LitTexture.
const RuleCase kRules[] = {
    {"Glass", {{8, kColor, 0.9f, ""}, {2, kTexture, 1, "diffuse.png"}}, "GlassDisplay", {}},
    {"AlphaExactlyPointEightIsNotGlass", {{8, kColor, 0.8f, ""}}, "LitColor", {}},
    {"AlphaPointEightWithTexture",
     {{8, kColor, 0.8f, ""}, {2, kTexture, 1, "diffuse.png"}},
     "LitTexture",
     {"diffuse.pvr"}},
    {"GlassChannelAsTextureIsNotGlass", {{8, kTexture, 0.9f, "glow.png"}}, "LitColor", {}},
    {"DiffuseColour", {{2, kColor, 1, ""}}, "LitColor", {}},
    {"NothingAtAll", {}, "LitColor", {}},
    {"ColourBeatsEmissive", {{2, kColor, 1, ""}, {1, kTexture, 1, "glow.png"}}, "LitColor", {}},
    {"Emissive",
     {{2, kTexture, 1, "diffuse.png"}, {1, kTexture, 1, "glow.png"}},
     "UnlitTexture",
     {"glow.pvr"}},
    {"EmissiveBeatsLightMap",
     {{2, kTexture, 1, "diffuse.png"}, {1, kTexture, 1, "glow.png"}, {0, kTexture, 1, "light.png"}},
     "UnlitTexture",
     {"glow.pvr"}},
    {"LightMap",
     {{2, kTexture, 1, "diffuse.png"}, {0, kTexture, 1, "light.tga"}},
     "LitTextureLightmap",
     {"diffuse.pvr", "light.pvr"}},
    {"DiffuseTexture", {{2, kTexture, 1, "diffuse.png"}}, "LitTexture", {"diffuse.pvr"}},
};

// Builds on the factory fixture so that the texture files exist before each rule runs.
class MaterialRuleTest : public MaterialFactoryTest,
                         public ::testing::WithParamInterface<RuleCase> {};

TEST_P(MaterialRuleTest, PicksTheMaterialAndAttachesItsTextures) {
  const RuleCase& c = GetParam();
  MaterialFactory factory;
  factory.Load();
  auto instance = factory.CreateMaterial(Describe(c.channels), "any name");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetMaterial(), factory.GetMaterial(c.material));
  // The instance is named after the chosen material; the name passed to CreateMaterial does not
  // appear in it.
  EXPECT_EQ(instance->GetName(), std::string("MaterialFactory") + c.material);
  // An ASSERT, because the loop below indexes both lists with the same counter and would run past
  // the shorter one.
  ASSERT_EQ(instance->GetTextures().size(), c.textures.size());
  for (size_t i = 0; i < c.textures.size(); ++i) {
    // The cache answers the same object while it is held: the one attached.
    EXPECT_EQ(instance->GetTextures()[i],
              SB::TextureManager::GetInstance().GetTexture(c.textures[i], true))
        << c.textures[i];
    EXPECT_GT(instance->GetTextures()[i]->GetWidth(), 0) << c.textures[i];
  }
  // Each call makes a new instance.
  EXPECT_NE(factory.CreateMaterial(Describe(c.channels), "any name"), instance);
}

INSTANTIATE_TEST_SUITE_P(Rules, MaterialRuleTest, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaterialFactoryTest, LaterMaterialOfTheSameNameWins) {
  Write("lists/Twice.xml", R"(<?xml version="1.0"?>
<materials>
  <material name="LitColor"><shader vs="Lit.vs" fs="LitColor.fs"/></material>
  <material name="LitColor"><shader vs="Lit.vs" fs="UnlitTexture.fs"/></material>
</materials>)");
  MaterialFactory factory("lists/Twice.xml");
  factory.Load();
  // The second entry replaces the first instead of being added beside it.
  ASSERT_EQ(factory.GetMaterialCount(), 1u);
  // The two entries differ only in their fragment shader, and the shader manager returns the same
  // object for the same pair of files, so comparing pointers tells which entry was kept.
  EXPECT_EQ(factory.GetMaterial("LitColor")->GetShader(),
            SB::ShaderManager::GetInstance().GetShader("Lit.vs", "UnlitTexture.fs"));
}

TEST_F(MaterialFactoryTest, MissingListIsReportedAndLoadsNothing) {
  VelmoraTest::RecordingSink log;
  MaterialFactory factory("lists/Absent.xml");
  factory.Load();
  EXPECT_TRUE(log.Contains("Missing file: lists/Absent.xml")) << log.Text();
  EXPECT_EQ(factory.GetMaterialCount(), 0u);
  // Every rule then finds no material: a null instance and a warning.
  log.Clear();
  // A missing list leaves the factory usable: creating a material returns null, which callers have
  // to check for.
  EXPECT_EQ(factory.CreateMaterial(Describe({{2, kColor, 1, ""}}), "m"), nullptr);
  // The warning names Materials.xml even though this factory was given another list, so its text
  // does not tell which file was read.
  EXPECT_TRUE(log.Contains("Material LitColor is not defined in Materials.xml")) << log.Text();
}

TEST_F(MaterialFactoryTest, MalformedListIsReportedAndLoadsNothing) {
  // The first material is complete; the document still does not parse.
  Write("lists/Broken.xml", R"(<?xml version="1.0"?>
<materials>
  <material name="LitColor"><shader vs="Lit.vs" fs="LitColor.fs"/></material>
  <material name="LitTexture"><shader vs="Lit.vs" fs="LitTexture.fs"/>
</materials>)");
  VelmoraTest::RecordingSink log;
  MaterialFactory factory("lists/Broken.xml");
  factory.Load();
  EXPECT_TRUE(log.Contains("lists/Broken.xml does not parse: ")) << log.Text();
  EXPECT_TRUE(log.Contains("at offset")) << log.Text();
  // Nothing from before the error is kept, not even the complete LitColor: a list loads as a whole
  // or not at all.
  EXPECT_EQ(factory.GetMaterialCount(), 0u);
}

TEST_F(MaterialFactoryTest, RuleWithoutItsMaterialGivesNoInstance) {
  // The second element carries a wanted name under an unknown tag. It is skipped without spoiling
  // the rest, so the count is 1 and LitTexture stays undefined.
  Write("lists/OnlyColour.xml", R"(<materials>
  <material name="LitColor"><shader vs="Lit.vs" fs="LitColor.fs"/></material>
  <notamaterial name="LitTexture"/>
</materials>)");
  VelmoraTest::RecordingSink log;
  MaterialFactory factory("lists/OnlyColour.xml");
  factory.Load();
  EXPECT_EQ(factory.GetMaterialCount(), 1u);
  EXPECT_EQ(factory.CreateMaterial(Describe({{2, kTexture, 1, "diffuse.png"}}), "m"), nullptr);
  EXPECT_TRUE(log.Contains("Material LitTexture is not defined in Materials.xml")) << log.Text();
  // One missing material affects only the rules that pick it; LitColor still yields an instance
  // from the same factory.
  EXPECT_NE(factory.CreateMaterial(Describe({{2, kColor, 1, ""}}), "m"), nullptr);
}

}  // namespace
