// Typed parameters, materials, instances, the registry and its global
// parameters, and the render proxy's own values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneFilesTest.h"
#include "platform/MessageBox.h"

namespace {

using VelmoraTest::SceneFilesTest;

// Counts assertion boxes while alive (they would otherwise answer at once).
class AssertionCounter {
 public:
  // The responder captures this, so a counter must stay at one address while it is installed. The
  // responder that was set before is kept for the destructor to put back.
  AssertionCounter() {
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          if (r.caption.find("VLASSERT") != std::string::npos) ++m_count;
          // Boxes with another caption get the same answer but are not counted, so any box raised
          // while a counter lives is answered without a user.
          return SB::Platform::MessageBoxResult::Cancel;  // Continue
        });
  }
  // Counters alive together have to end in reverse order of creation, as nested scopes do;
  // otherwise an old responder would be put back over one still in use.
  ~AssertionCounter() { SB::Platform::SetMessageBoxResponder(m_previous); }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
  SB::Platform::MessageBoxResponder m_previous;
};

// ---- SBParameter (no GL) ----

struct SetterCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and made of
  // letters and digits, as GoogleTest requires.
  const char* name;
  SBParameter::Type declared;
  // which setter to call: 0 int, 1 float, 2 vec2, 3 vec3, 4 vec4, 5 mat3, 6 mat4x2, 7 mat4
  int setter;
  // True expects a write and no assertion; false expects one assertion and a block left as it was.
  bool accepted;
};

// The sixteen floats are enough for the largest setter, SetMat4, and the smaller ones read only
// the front of the array. The block pointer is the start of the whole block: the parameter adds
// its own offset, so callers must not add it first.
void CallSetter(const SBParameter& p, void* block, int setter) {
  const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const int seven = 7;
  switch (setter) {
    case 0: p.SetInt(block, &seven); break;
    case 1: p.SetFloat(block, values); break;
    case 2: p.SetVec2(block, values); break;
    case 3: p.SetVec3(block, values); break;
    case 4: p.SetVec4(block, values); break;
    case 5: p.SetMat3(block, values); break;
    case 6: p.SetMat4x2(block, values); break;
    // Takes setter 7, and would take any number outside 0 to 6 as well.
    default: p.SetMat4(block, values); break;
  }
}

class ParameterSetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ParameterSetterTest, WritesOnlyTheDeclaredTypeAndAssertsOtherwise) {
  const SetterCase& c = GetParam();
  // The parameter sits after 4 bytes of a neighbour; guard bytes around it.
  const SBParameter parameter("u_x", c.declared, 4, 0);
  // Four guard bytes, room for the largest type (a mat4 of 64 bytes) and four more guard bytes.
  // The fill is not zero, so a stray write of zeros shows up too. For a vec3 at offset 4, bytes 4
  // to 15 may change, while bytes 0 to 3 and 16 to 71 must still be 0xAB.
  std::vector<uint8_t> block(4 + 64 + 4, 0xAB);
  const std::vector<uint8_t> before = block;
  AssertionCounter asserts;
  // The counter is already installed here; an assertion raised before it existed would be missed.
  CallSetter(parameter, block.data(), c.setter);
  if (c.accepted) {
    EXPECT_EQ(asserts.Count(), 0);
    EXPECT_NE(block, before);
    // Exactly the parameter's bytes changed.
    for (size_t i = 0; i < block.size(); ++i) {
      const bool inside = i >= 4 && i < 4 + static_cast<size_t>(parameter.GetSize());
      if (!inside) {
        EXPECT_EQ(block[i], 0xAB) << "byte " << i;
      }
    }
  } else {
    EXPECT_EQ(asserts.Count(), 1);
    EXPECT_EQ(block, before) << "a refused value must write nothing";
  }
}

// An int is accepted by the three sampler types as well as by INT, because a sampler uniform holds
// a texture unit number. The refused rows include near misses in both directions, such as a vec3
// on a vec4 and a vec4 on a vec3: a smaller value is refused even though it would fit.
INSTANTIATE_TEST_SUITE_P(
    Types, ParameterSetterTest,
    ::testing::Values(SetterCase{"IntOnInt", SBParameter::INT, 0, true},
                      SetterCase{"IntOnSampler2D", SBParameter::SAMPLER2D, 0, true},
                      SetterCase{"IntOnSampler3D", SBParameter::SAMPLER3D, 0, true},
                      SetterCase{"IntOnSamplerCube", SBParameter::SAMPLERCUBE, 0, true},
                      SetterCase{"IntOnFloat", SBParameter::FLOAT, 0, false},
                      SetterCase{"FloatOnFloat", SBParameter::FLOAT, 1, true},
                      SetterCase{"FloatOnInt", SBParameter::INT, 1, false},
                      SetterCase{"FloatOnSampler", SBParameter::SAMPLER2D, 1, false},
                      SetterCase{"Vec2OnVec2", SBParameter::VEC2, 2, true},
                      SetterCase{"Vec3OnVec3", SBParameter::VEC3, 3, true},
                      SetterCase{"Vec3OnVec4", SBParameter::VEC4, 3, false},
                      SetterCase{"Vec4OnVec4", SBParameter::VEC4, 4, true},
                      SetterCase{"Vec4OnVec3", SBParameter::VEC3, 4, false},
                      SetterCase{"Mat3OnMat3", SBParameter::MAT3, 5, true},
                      SetterCase{"Mat4x2OnMat4x2", SBParameter::MAT4X2, 6, true},
                      SetterCase{"Mat4x2OnMat4", SBParameter::MAT4, 6, false},
                      SetterCase{"Mat4OnMat4", SBParameter::MAT4, 7, true},
                      SetterCase{"Mat4OnMat3", SBParameter::MAT3, 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Values are packed without the padding of std140: a vec3 takes 3 * 4 = 12 bytes rather than 16,
// and a mat3 takes 9 * 4 = 36 rather than 48. A sampler takes the 4 bytes of one int.
TEST(ParameterSizes, MatchTheValueBlockLayout) {
  const std::pair<SBParameter::Type, int> sizes[] = {
      {SBParameter::INT, 4},       {SBParameter::FLOAT, 4},       {SBParameter::VEC2, 8},
      {SBParameter::VEC3, 12},     {SBParameter::VEC4, 16},       {SBParameter::MAT3, 36},
      {SBParameter::MAT4X2, 32},   {SBParameter::MAT4, 64},       {SBParameter::SAMPLER2D, 4},
      {SBParameter::SAMPLER3D, 4}, {SBParameter::SAMPLERCUBE, 4},
  };
  for (const auto& [type, size] : sizes) EXPECT_EQ(SBParameter::SizeOf(type), size) << type;
}

// ---- Materials from programs ----

class MaterialProgramTest : public SceneFilesTest {
 protected:
  // Both shader files must be written before GetShader asks for them by name. A failed ASSERT in
  // SetUp makes GoogleTest skip the test body, so the tests below can use m_shader without
  // checking it again.
  void SetUp() override {
    SceneFilesTest::SetUp();
    WriteShader("Params.vs", VelmoraTest::kParamsVertex);
    WriteShader("Params.fs", VelmoraTest::kParamsFragment);
    m_shader = SB::ShaderManager::GetInstance().GetShader("Params.vs", "Params.fs");
    ASSERT_TRUE(m_shader->IsValid());
  }
  // Obtained from the shader manager, and not deleted by the fixture.
  SB::Shader* m_shader = nullptr;
};

TEST_F(MaterialProgramTest, ParametersAreNonArrayUniformsWithoutProxyOwnedOnes) {
  auto material = SB::MaterialManager::GetInstance().CreateMaterial("ParamsTest", m_shader);
  std::vector<std::string> names;
  for (int i = 0; i < material->GetParameterCount(); ++i)
    names.push_back(material->GetParameterAt(i)->GetName());
  // The order matters here: parameters come sorted by name, and the index, the offset and the
  // place in this list all follow that order. A uniform added to the Params shaders has to be
  // inserted at its sorted place.
  const std::vector<std::string> expected = {
      "u_basis", "u_cube",  "u_frame",        "u_gain",    "u_local2dTransform",
      "u_mode",  "u_shift", "u_sunDirection", "u_texture", "u_tint",
      "u_volume"};
  EXPECT_EQ(names, expected);
  // OpenGL reports an array uniform under the name of its first element, so this is the spelling
  // that would be found if arrays were let in.
  EXPECT_EQ(material->GetParameter("u_list[0]"), nullptr);
  EXPECT_EQ(material->GetParameter("u_WVP"), nullptr);
  EXPECT_EQ(material->GetParameter("u_color"), nullptr);
  EXPECT_EQ(material->GetParameter("u_local2dTransform")->GetType(), SBParameter::MAT4X2);
  EXPECT_EQ(material->GetParameter("u_cube")->GetType(), SBParameter::SAMPLERCUBE);
  // Packed in parameter order; defaults zero.
  int offset = 0;
  // Each parameter has to start where the one before it ended. The running sum therefore ends as
  // the size of the whole block, which the last check uses.
  for (int i = 0; i < material->GetParameterCount(); ++i) {
    EXPECT_EQ(material->GetParameterAt(i)->GetOffset(), offset);
    offset += material->GetParameterAt(i)->GetSize();
  }
  EXPECT_EQ(material->GetDefaultBlock(), std::vector<uint8_t>(static_cast<size_t>(offset), 0));
}

TEST_F(MaterialProgramTest, CreateMaterialTwiceMakesTwoAndRegistersTheSecond) {
  auto& manager = SB::MaterialManager::GetInstance();
  // The same name is used twice on purpose: the second call must neither return the first material
  // nor fail, but replace it in the lookup by name.
  auto first = manager.CreateMaterial("AutoGenerated Material", m_shader);
  auto instance = first->CreateInstance("kept");
  auto second = manager.CreateMaterial("AutoGenerated Material", m_shader);
  EXPECT_NE(first, second);
  EXPECT_EQ(manager.GetMaterial("AutoGenerated Material"), second);
  // The replaced material lives on through its instance.
  first.reset();
  // The test has dropped its own pointer and the manager's entry now leads to the second material,
  // so the instance has to own a share of the first one for these reads to be valid.
  EXPECT_EQ(instance->GetMaterial()->GetName(), "AutoGenerated Material");
  EXPECT_EQ(instance->GetShader(), m_shader);
}

TEST_F(MaterialProgramTest, InstancesCopyDefaultsAndSetByName) {
  auto material = SB::MaterialManager::GetInstance().CreateMaterial("ByName", m_shader);
  const glm::vec4 tint(0.1f, 0.2f, 0.3f, 0.4f);
  // The default has to be written before the instances are made, since CreateInstance copies the
  // block as it is at that moment. Instance b is later read to show that the copy took place.
  material->GetParameter("u_tint")->SetVec4(material->GetDefaultBlock().data(), &tint);
  auto a = material->CreateInstance("a");
  auto b = material->CreateInstance("b");
  a->SetFloat("u_gain", 3.0f);
  a->SetFloat("u_missing", 1.0f);  // absent: nothing happens
  {
    // Present with another type: the wrong-type report, nothing written.
    AssertionCounter asserts;
    // u_gain has room for 4 bytes and a vec4 has 16, so a write let through would also overwrite
    // the parameters packed after it.
    a->SetVec4("u_gain", glm::vec4(9.0f));
    EXPECT_EQ(asserts.Count(), 1);
  }
  // Still the 3.0 set before the refused vec4. Instance b stays at the default 0, which shows that
  // the two do not share a value block.
  EXPECT_FLOAT_EQ(a->GetFloat("u_gain"), 3.0f);
  EXPECT_FLOAT_EQ(b->GetFloat("u_gain"), 0.0f);
  glm::vec4 read;
  // An instance's block has the same layout as its material's default block, so the material's
  // offsets are valid in it.
  std::memcpy(&read, b->GetValueBlock().data() + material->GetParameter("u_tint")->GetOffset(), 16);
  EXPECT_EQ(read, tint);
  EXPECT_EQ(a->GetParameterIndex("u_gain"), material->GetParameterIndex("u_gain"));
  // An absent name gives -1, so an index must be checked before it is used.
  EXPECT_EQ(a->GetParameterIndex("u_color"), -1);
  // SetTexture grows the list with empty entries.
  EXPECT_TRUE(a->GetTextures().empty());
  auto texture = SB::Texture::Create();
  // Setting slot 2 of an empty list gives a size of 3, with slots 0 and 1 null. Code that walks
  // the list has to expect null entries.
  a->SetTexture(2, texture);
  ASSERT_EQ(a->GetTextures().size(), 3u);
  EXPECT_EQ(a->GetTextures()[0], nullptr);
  EXPECT_EQ(a->GetTextures()[2], texture);
}

// ---- XML materials and global parameters ----

pugi::xml_node ParseMaterial(pugi::xml_document& document, const std::string& text) {
  // EXPECT is used because ASSERT cannot be used in a function that returns a value. The node
  // returned is only a handle into the document, which is why the caller owns the document and
  // must keep it alive while the node is in use.
  EXPECT_TRUE(document.load_string(text.c_str()));
  return document.child("material");
}

TEST_F(MaterialProgramTest, XmlSkipsUnknownNamesAndMismatchedTypes) {
  // Has to exist before the material is created, because the message checked below is logged
  // during that call.
  VelmoraTest::RecordingSink log;
  pugi::xml_document document;
  auto material = SB::MaterialManager::GetInstance().CreateMaterialFromXML(
      ParseMaterial(document, R"(<material name="XmlValues">
        <shader vs="Params.vs" fs="Params.fs"/>
        <parameter name="u_gain" type="float" value="2.5"/>
        <parameter name="u_mode" type="int" value="3"/>
        <parameter name="u_texture" type="sampler2D" value="1"/>
        <parameter name="u_tint" type="vec3" value="1 1 1"/>
        <parameter name="u_shift" type="vec2" value="0.5 -1"/>
        <parameter name="u_notInProgram" type="float" value="9"/>
      </material>)"));
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetName(), "XmlValues");
  const auto& block = material->GetDefaultBlock();
  // Copies as many bytes as the output variable has, so that variable must have the size of the
  // parameter's type: a float for u_gain, a vec4 for u_tint. The name must exist, since the
  // pointer is used unchecked.
  auto valueAt = [&](const char* name, auto& out) {
    std::memcpy(&out, block.data() + material->GetParameter(name)->GetOffset(), sizeof out);
  };
  float gain = 0;
  int mode = 0, unit = 0;
  // Starts at 9 so that the zero expected below can only come from the block and not from the
  // variable's own initial value.
  glm::vec4 tint(9.0f);
  glm::vec2 shift(0.0f);
  valueAt("u_gain", gain);
  valueAt("u_mode", mode);
  valueAt("u_texture", unit);
  valueAt("u_tint", tint);
  valueAt("u_shift", shift);
  EXPECT_FLOAT_EQ(gain, 2.5f);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(shift, glm::vec2(0.5f, -1.0f));
  EXPECT_EQ(tint, glm::vec4(0.0f)) << "a vec3 value for a vec4 uniform is skipped";
  EXPECT_TRUE(log.Contains("parameter u_tint is given as \"vec3\" but the program has vec4"))
      << log.Text();
  // The two skips differ: a wrong type is reported, while a name the program does not have is
  // passed over without a message.
  EXPECT_FALSE(log.Contains("u_notInProgram"));
  EXPECT_EQ(SB::MaterialManager::GetInstance().GetMaterial("XmlValues"), nullptr)
      << "XML materials are not registered";
}

// A quad drawn with the Params program into a small target; returns the
// centre pixel.
std::vector<uint8_t> DrawCentre(SB::RenderProxy& proxy) {
  SB::FBO target;
  // Init returns 0 on success. EXPECT lets the drawing go on after a failure, because this
  // function returns a value and cannot use ASSERT.
  EXPECT_EQ(target.Init(8, 8, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 8, 8);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  proxy.Draw(glm::mat4(1.0f), SB::DrawParameters{});
  // The pixels are read while the target is still bound; after Unbind the read would no longer
  // come from it.
  std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(8, 8);
  target.Unbind();
  // Row 4, column 4 of an 8 by 8 image with 4 bytes a pixel: (4 * 8 + 4) * 4 = 144, so bytes 144
  // to 147 are returned.
  return {pixels.begin() + (4 * 8 + 4) * 4, pixels.begin() + (4 * 8 + 4) * 4 + 4};
}

TEST_F(MaterialProgramTest, GlobalParameterIsRegisteredOnceAndWinsAtDrawTime) {
  auto& manager = SB::MaterialManager::GetInstance();
  pugi::xml_document first, second;
  // u_cube and u_volume get units 1 and 2, while u_texture keeps its default of 0. This is needed
  // for the draw: OpenGL rejects a draw call in which samplers of different types refer to the
  // same texture unit.
  auto material = manager.CreateMaterialFromXML(ParseMaterial(first, R"(<material name="Sun1">
        <shader vs="Params.vs" fs="Params.fs"/>
        <parameter name="u_sunDirection" type="vec3" value="0.25 0.5 0.75" global="true"/>
        <parameter name="u_local2dTransform" type="mat4x2" value="1 0 0 1 0 0 0 0"/>
        <parameter name="u_cube" type="samplerCube" value="1"/>
        <parameter name="u_volume" type="sampler3D" value="2"/>
      </material>)"));
  // Only the effect on the global table matters, so the material returned is dropped. It offers
  // another value for a global that already exists.
  manager.CreateMaterialFromXML(ParseMaterial(second, R"(<material name="Sun2">
        <shader vs="Params.vs" fs="Params.fs"/>
        <parameter name="u_sunDirection" type="vec3" value="1 1 1" global="true"/>
      </material>)"));
  SBParameter* global = manager.GetGlobalParameter("u_sunDirection");
  ASSERT_NE(global, nullptr);
  EXPECT_TRUE(global->IsGlobal());
  glm::vec3 value;
  // A global parameter's offset counts from the start of the manager's global block, not from a
  // material's block, where the same name may lie elsewhere.
  std::memcpy(&value, manager.GetGlobalValueBlock() + global->GetOffset(), 12);
  EXPECT_EQ(value, glm::vec3(0.25f, 0.5f, 0.75f)) << "the first registration keeps its value";
  EXPECT_EQ(manager.GetGlobalParameter("u_unknownGlobal"), nullptr);

  auto instance = material->CreateInstance("sun");
  auto mesh = std::make_shared<SB::QuadShape>();
  SB::Shape::Rebuild(*mesh, {0, 0}, {1, 1});
  SB::RenderProxy proxy;
  proxy.SetMesh(mesh);
  proxy.SetMaterial(instance);
  proxy.SetColor({0, 0, 0, 0});
  // The instance's own value is overridden by the global one.
  instance->SetVec3("u_sunDirection", {1.0f, 0.0f, 0.0f});
  std::vector<uint8_t> pixel = DrawCentre(proxy);
  // The global 0.25, 0.5, 0.75 in 8 bits: 63.75 rounds to 64, 127.5 to 128 and 191.25 to 191. The
  // instance's own value would have given 255, 0, 0.
  EXPECT_EQ(pixel, (std::vector<uint8_t>{64, 128, 191, 0}));
  // A later change of the global value reaches the next draw.
  const glm::vec3 dusk(0.0f, 1.0f, 0.0f);
  // SetMaterial is not called again after this write, so the second draw can only see the new
  // value if Draw itself reads the global block.
  global->SetVec3(manager.GetGlobalValueBlock(), &dusk);
  pixel = DrawCentre(proxy);
  EXPECT_EQ(pixel, (std::vector<uint8_t>{0, 255, 0, 0}));
}

TEST_F(MaterialProgramTest, SetMaterialCopiesTheGlobalValuesIntoTheInstance) {
  auto& manager = SB::MaterialManager::GetInstance();
  SBParameter* sun = manager.RegisterGlobalParameter("u_sunDirection", SBParameter::VEC3);
  ASSERT_NE(sun, nullptr);
  const glm::vec3 direction(1.0f, 1.0f, 1.0f);
  // The value must be in the global block before SetMaterial runs, since that call does the
  // copying. Nothing is drawn in this test, so the copy seen below cannot come from Draw.
  sun->SetVec3(manager.GetGlobalValueBlock(), &direction);
  auto material = manager.CreateMaterial("Plain", m_shader);
  auto instance = material->CreateInstance("plain");
  SB::RenderProxy proxy;
  proxy.SetMaterial(instance);
  glm::vec3 copied;
  std::memcpy(
      &copied,
      instance->GetValueBlock().data() + material->GetParameter("u_sunDirection")->GetOffset(), 12);
  EXPECT_EQ(copied, direction);
  // Registering an existing name with another type gives null, so a caller has to check the result
  // before using it.
  EXPECT_EQ(manager.RegisterGlobalParameter("u_sunDirection", SBParameter::VEC4), nullptr)
      << "a name cannot change its type";
}

// ---- Proxy values ----

TEST(RenderProxyValues, SetColorLinearisesAndKeepsAlpha) {
  SB::RenderProxy proxy;
  EXPECT_EQ(proxy.GetInstanceColor(), glm::vec4(1.0f)) << "white without colours";
  // Gives the list one entry, so that the size check below shows SetColor replacing that entry
  // instead of adding a second.
  proxy.AddInstanceColor({1, 1, 1, 1});
  proxy.SetColor({0.5f, 1.0f, 0.0f, 0.3f});
  ASSERT_EQ(proxy.GetInstanceColors().size(), 1u);
  const glm::vec4 stored = proxy.GetInstanceColor();
  // 0.5 to the power 2.2 is about 0.2176. The piecewise sRGB curve would give about 0.2140, which
  // this tolerance rejects, so the two are not interchangeable here. The alpha of 0.3 is stored as
  // given.
  EXPECT_NEAR(stored.r, 0.2176f, 1e-4f);
  EXPECT_FLOAT_EQ(stored.g, 1.0f);
  EXPECT_FLOAT_EQ(stored.b, 0.0f);
  EXPECT_FLOAT_EQ(stored.a, 0.3f);
  proxy.AddInstanceColor({0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(proxy.GetInstanceColors().size(), 2u);
  // GetColor keeps giving the first colour after a second one has been added.
  EXPECT_EQ(proxy.GetColor(), stored);
}

// A proxy starts with one identity transform; what is done to the list
// (cleared, grown) holds, through copies and const reads alike.
TEST(RenderProxyValues, TheTransformListStartsAsOneIdentityAndKeepsItsChanges) {
  // A const proxy, so the identity must be there on a plain read, without a call that could change
  // the list first.
  const SB::RenderProxy fresh;
  ASSERT_EQ(fresh.GetInstanceTransforms().size(), 1u);
  EXPECT_EQ(fresh.GetInstanceTransforms()[0], glm::mat4(1.0f));

  SB::RenderProxy cleared;
  // An emptied list must stay distinct from one never touched: if empty were taken to mean
  // untouched, the identity would come back here or in the copy.
  cleared.GetInstanceTransforms().clear();
  const SB::RenderProxy clearedCopy = cleared;
  EXPECT_TRUE(clearedCopy.GetInstanceTransforms().empty());
  EXPECT_TRUE(cleared.GetInstanceTransforms().empty());

  SB::RenderProxy grown;
  const SB::RenderProxy before = grown;  // copied before the list was read
  grown.GetInstanceTransforms().push_back(glm::mat4(2.0f));
  SB::RenderProxy grownCopy = grown;
  ASSERT_EQ(grownCopy.GetInstanceTransforms().size(), 2u);
  EXPECT_EQ(grownCopy.GetInstanceTransforms()[1], glm::mat4(2.0f));
  ASSERT_EQ(before.GetInstanceTransforms().size(), 1u);
  EXPECT_EQ(before.GetInstanceTransforms()[0], glm::mat4(1.0f));
  // Writes through the reference into the copy's list. The proxy it was copied from must still
  // hold the identity at index 0.
  grownCopy.GetInstanceTransforms()[0] = glm::mat4(3.0f);
  EXPECT_EQ(grown.GetInstanceTransforms()[0], glm::mat4(1.0f)) << "copies keep lists of their own";
}

TEST_F(MaterialProgramTest, CopiesShareMeshAndMaterialAndCopyTheRest) {
  auto material = SB::MaterialManager::GetInstance().CreateMaterial("Copy", m_shader);
  SB::RenderProxy proxy;
  EXPECT_EQ(proxy.GetInstanceTransforms().size(), 1u);
  EXPECT_EQ(proxy.GetInstanceTransforms()[0], glm::mat4(1.0f));
  proxy.SetMesh(std::make_shared<SB::QuadShape>());
  proxy.SetMaterial(material->CreateInstance("copy"));
  proxy.SetColor({1, 0, 0, 1});
  proxy.SetRadius(2.0f);
  SB::RenderProxy copy = proxy;
  // Mesh and material are compared as pointers, so a change made through one proxy's material
  // instance is seen by the other.
  EXPECT_EQ(copy.GetMesh(), proxy.GetMesh());
  EXPECT_EQ(copy.GetMaterial(), proxy.GetMaterial());
  EXPECT_EQ(copy.GetInstanceColors(), proxy.GetInstanceColors());
  EXPECT_EQ(copy.GetRadius(), 2.0f);
  copy.SetColor({0, 1, 0, 1});
  // Components of 0 and 1 are unchanged by the linearising in SetColor, which makes an exact
  // comparison possible.
  EXPECT_EQ(proxy.GetInstanceColor(), glm::vec4(1, 0, 0, 1)) << "colours are copied, not shared";
}

}  // namespace

namespace {

// A material made from another of the same program holds what reading the
// program gives, in a table of its own: the prototype may go first.
TEST_F(MaterialProgramTest, AMaterialFromAPrototypeMatchesOneReadFromTheProgram) {
  WriteShader("Instanced.vs",
              "#version 450 compatibility\nin vec3 a_pos;\nuniform float u_instanced;\n"
              "uniform vec4 u_tint;\nout vec4 v_tint;\n"
              "void main() { v_tint = u_tint * u_instanced; gl_Position = vec4(a_pos, 1.0); }\n");
  WriteShader("Instanced.fs",
              "#version 450 compatibility\nin vec4 v_tint;\nout vec4 colour;\n"
              "void main() { colour = v_tint; }\n");
  // The two programs cover both cases of the instanced parameter: Params has no u_instanced, as
  // the list of names expected earlier shows, while the second program has one.
  for (SB::Shader* program :
       {m_shader, SB::ShaderManager::GetInstance().GetShader("Instanced.vs", "Instanced.fs")}) {
    ASSERT_TRUE(program->IsValid());
    // Built straight from the program as the reference to compare with, without passing through
    // the manager.
    auto read = std::make_shared<SB::Material>("read", program);
    auto prototype = std::make_shared<SB::Material>("prototype", program);
    auto copy = SB::MaterialManager::GetInstance().CreateMaterial("copy", *prototype);
    // Dropped before anything is compared, so a copy that still leaned on the prototype's own
    // storage would be reading freed memory below.
    prototype.reset();
    EXPECT_EQ(SB::MaterialManager::GetInstance().GetMaterial("copy"), copy);
    EXPECT_EQ(copy->GetName(), "copy");
    EXPECT_EQ(copy->GetShader(), program);
    ASSERT_EQ(copy->GetParameterCount(), read->GetParameterCount());
    for (int i = 0; i < read->GetParameterCount(); ++i) {
      const SBParameter* a = copy->GetParameterAt(i);
      const SBParameter* b = read->GetParameterAt(i);
      EXPECT_EQ(a->GetName(), b->GetName());
      EXPECT_EQ(a->GetType(), b->GetType());
      EXPECT_EQ(a->GetOffset(), b->GetOffset());
      EXPECT_EQ(a->GetLocation(), b->GetLocation());
    }
    EXPECT_EQ(copy->GetDefaultBlock(), read->GetDefaultBlock());
    // The pointer has to lead into the copy's own table, not the prototype's. For Params both
    // sides are null.
    EXPECT_EQ(copy->GetInstancedParameter(), copy->GetParameter("u_instanced"));
    EXPECT_EQ(copy->GetInstancedParameter() != nullptr, read->GetInstancedParameter() != nullptr);
    auto instance = copy->CreateInstance("copy");
    // For Params the name is absent, so the call does nothing and IsInstanced stays false; for the
    // other program the 2.0 makes it true.
    instance->SetFloat("u_instanced", 2.0f);
    EXPECT_EQ(instance->IsInstanced(), read->GetInstancedParameter() != nullptr);
  }
}

// Copies of one prototype share its table and defaults until one of them is
// written through: every write reaches that material alone, whichever of
// them writes, in whatever order, and whether the written pointer was taken
// before or after the copy was made.
TEST_F(MaterialProgramTest, WritesThroughACopyOrItsPrototypeReachThatMaterialAlone) {
  auto& manager = SB::MaterialManager::GetInstance();
  const glm::vec4 red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f);
  // Takes the material as const, so the reads go through the const getters and hand out no pointer
  // that could be written through. That keeps the checks from disturbing the sharing they examine.
  auto tintOf = [](const SB::Material& material) {
    glm::vec4 value(-1.0f);
    const SBParameter* p = material.GetParameter("u_tint");
    std::memcpy(&value, material.GetDefaultBlock().data() + p->GetOffset(), sizeof value);
    return value;
  };
  auto prototype = std::make_shared<SB::Material>("prototype", m_shader);
  auto a = manager.CreateMaterial("copyA", *prototype);
  auto b = manager.CreateMaterial("copyB", *prototype);
  // A copy's default written: the prototype and the other copy keep zero.
  a->GetParameter("u_tint")->SetVec4(a->GetDefaultBlock().data(), &red);
  EXPECT_EQ(tintOf(*a), red);
  EXPECT_EQ(tintOf(*b), glm::vec4(0.0f));
  EXPECT_EQ(tintOf(*prototype), glm::vec4(0.0f));
  // The prototype's default written: copies made before keep theirs.
  prototype->GetParameter("u_tint")->SetVec4(prototype->GetDefaultBlock().data(), &blue);
  EXPECT_EQ(tintOf(*prototype), blue);
  EXPECT_EQ(tintOf(*a), red);
  EXPECT_EQ(tintOf(*b), glm::vec4(0.0f));
  // A flag set on a copy's parameter stays on that copy.
  b->GetParameter("u_gain")->SetGlobal(true);
  // as_const selects the const getter for the same reason as in tintOf. The flag itself was set
  // through the non-const one.
  EXPECT_TRUE(std::as_const(*b).GetParameter("u_gain")->IsGlobal());
  EXPECT_FALSE(std::as_const(*a).GetParameter("u_gain")->IsGlobal());
  EXPECT_FALSE(std::as_const(*prototype).GetParameter("u_gain")->IsGlobal());

  // Pointers kept from a prototype, then a copy made, then the kept
  // pointers written: the copy keeps what the prototype had when copied.
  auto lender = std::make_shared<SB::Material>("lender", m_shader);
  // This pointer and the block reference below are taken before the copy exists, so no getter call
  // marks the later write through gain. Both must go on leading to the lender's own data after the
  // copy is made.
  SBParameter* gain = lender->GetParameter("u_gain");
  std::vector<uint8_t>& block = lender->GetDefaultBlock();
  auto later = manager.CreateMaterial("later", *lender);
  gain->SetGlobal(true);
  lender->GetParameter("u_tint")->SetVec4(block.data(), &red);
  EXPECT_TRUE(std::as_const(*lender).GetParameter("u_gain")->IsGlobal());
  EXPECT_EQ(tintOf(*lender), red);
  EXPECT_FALSE(std::as_const(*later).GetParameter("u_gain")->IsGlobal());
  EXPECT_EQ(tintOf(*later), glm::vec4(0.0f));

  // Instances take the defaults their material has when they are made.
  auto instance = a->CreateInstance("a");
  glm::vec4 read;
  // Instance a was made after red was written to its material's default, so it holds red, although
  // the prototype it stems from now holds blue.
  std::memcpy(&read, instance->GetValueBlock().data() + a->GetParameter("u_tint")->GetOffset(),
              sizeof read);
  EXPECT_EQ(read, red);
  // The copies outlive the prototype with what they had.
  prototype.reset();
  lender.reset();
  EXPECT_EQ(tintOf(*b), glm::vec4(0.0f));
  EXPECT_EQ(tintOf(*later), glm::vec4(0.0f));
  EXPECT_EQ(b->GetParameterCount(), a->GetParameterCount());
}

}  // namespace
