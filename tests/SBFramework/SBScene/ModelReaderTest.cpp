// The model reader: what a good file builds, and a table of damaged files,
// each refused whole with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "FuzzBodies.h"

#include "ModelFileWriter.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBIMaterialFactory.h"
#include "SBFramework/SBScene/SBModelFile.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneFilesTest.h"

namespace {

using SB::ModelFile::Data;
using VelmoraTest::ModelFileWriter;

// Gives every material an instance of one test material and records what it
// was asked; names listed in `refuse` get none.
class RecordingFactory : public SB::IMaterialFactory {
 public:
  explicit RecordingFactory(std::shared_ptr<SB::Material> material)
      : m_material(std::move(material)) {}
  std::shared_ptr<SB::MaterialInstance> CreateMaterial(
      const SB::SceneReader::MaterialDescription& description, const std::string& name) override {
    // The request is recorded before the refusal check, so a refused name still shows up in names
    // and descriptions.
    descriptions.push_back(description);
    names.push_back(name);
    for (const std::string& refused : refuse)
      if (refused == name) return nullptr;
    // Each call makes a new instance, so two proxies holding the same material pointer prove that
    // the reader asked once and shared the result.
    return m_material->CreateInstance(name);
  }
  std::vector<SB::SceneReader::MaterialDescription> descriptions;
  std::vector<std::string> names;
  std::vector<std::string> refuse;

 private:
  std::shared_ptr<SB::Material> m_material;
};

// Two materials (one written with 3 channels only), three meshes, a node tree
// with a hidden node and a shared material.
Data GoodModel() {
  Data data;
  data.materials.push_back(VelmoraTest::DiffuseMaterial("Wood", "wood.png"));
  data.materials.push_back(VelmoraTest::DiffuseMaterial("Paint", ""));
  // Cutting the list to three keeps channels 0 to 2, so channel 2 survives and channels 3 to 8
  // have to be filled in by the reader.
  data.materials.back().description.channels.resize(3);
  const float big[3] = {1, 1, 1}, small[3] = {0.25f, 0.25f, 0.25f};
  // The second argument is the material index: meshes 0 and 2 use material 0 and mesh 1 uses
  // material 1. The sharing test and several damage cases depend on this order.
  data.meshes.push_back(VelmoraTest::BoxMesh(big, 0));
  data.meshes.push_back(VelmoraTest::BoxMesh(small, 1));
  data.meshes.push_back(VelmoraTest::BoxMesh(small, 0));
  SB::ModelFile::Node box;
  box.name = "Box";
  box.transform = glm::translate(glm::mat4(1.0f), {1, 2, 3});
  box.meshes = {0, 2};
  SB::ModelFile::Node lid;
  lid.name = "Lid";
  lid.meshes = {1};
  SB::ModelFile::Node hidden;
  hidden.name = "Hidden";
  hidden.visible = false;
  // Children are held by value, so lid and hidden must be complete before they are copied in here;
  // a later change to either variable would not reach the tree.
  box.children = {lid, hidden};
  SB::ModelFile::Node empty;
  empty.name = "Empty";
  // Empty has to stay the last node, without meshes or children, because the VisibleFlagTwo case
  // finds its flag byte by counting back from the end of the file.
  data.nodes = {box, empty};
  return data;
}

// Common ground for the good and the damaged files: a reader wired to a recording factory, whose
// one material uses a minimal shader written into the test's folder.
class ModelReaderTest : public VelmoraTest::SceneFilesTest {
 protected:
  void SetUp() override {
    SceneFilesTest::SetUp();
    // Both branches of the conditional give 1.0, so the shader mentions u_instanced without the
    // position depending on it.
    WriteShader("Plain.vs", R"(#version 450 compatibility
in vec3 a_pos;
uniform mat4 u_WVP;
uniform float u_instanced;
void main() { gl_Position = u_WVP * vec4(a_pos, u_instanced > 1.5 ? 1.0 : 1.0); }
)");
    WriteShader("Plain.fs", R"(#version 450 compatibility
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color; }
)");
    SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Plain.vs", "Plain.fs");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // working shader.
    ASSERT_TRUE(shader->IsValid());
    m_factory = std::make_unique<RecordingFactory>(
        SB::MaterialManager::GetInstance().CreateMaterial("Plain", shader));
    m_reader.SetMaterialFactory(m_factory.get());
  }
  // Writes the bytes under one fixed name, which the expected log lines repeat, and takes
  // ownership of the raw tree pointer that the reader returns. The flag ends up as the material
  // setting of the nodes.
  std::unique_ptr<SB::SceneNode> Load(const std::string& bytes, int flag = 0) {
    Write("models/test.bdae", bytes);
    return std::unique_ptr<SB::SceneNode>(m_reader.Load("models/test.bdae", flag));
  }
  // Declared before the reader, which is handed only a raw pointer to it. Members are destroyed in
  // reverse order, so the factory outlives the reader.
  std::unique_ptr<RecordingFactory> m_factory;
  SB::SceneReader m_reader;
};

TEST_F(ModelReaderTest, GoodFileBuildsTheTreeWithSharedMaterialInstances) {
  // The sink has to exist before Load, or messages logged while reading would be missed.
  VelmoraTest::RecordingSink log;
  auto root = Load(ModelFileWriter::Write(GoodModel()), 1);
  EXPECT_EQ(log.Text().find("damaged"), std::string::npos) << log.Text();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), "root");
  EXPECT_EQ(root->GetLocalTransform(), glm::mat4(1.0f));
  ASSERT_EQ(root->GetChildCount(), 2);
  SB::SceneNode* box = root->GetChild(0);
  EXPECT_EQ(box->GetName(), "Box");
  // glm matrices are column-major, so column 3 holds the translation given to Box.
  EXPECT_EQ(box->GetLocalTransform()[3], glm::vec4(1, 2, 3, 1));
  ASSERT_EQ(box->GetChildCount(), 2);
  EXPECT_TRUE(box->GetChild(0)->IsVisible());
  EXPECT_FALSE(root->Find("Hidden")->IsVisible());
  // Child 1 is Empty: a node without meshes still becomes a scene node, just without proxies.
  EXPECT_EQ(root->GetChild(1)->GetRenderProxies().size(), 0u);
  // Every node carries the flag.
  for (const char* name : {"root", "Box", "Lid", "Hidden", "Empty"})
    EXPECT_EQ(root->Find(name)->GetMaterialSetting(), 1) << name;

  // One factory call per material, descriptions padded to nine channels.
  ASSERT_EQ(m_factory->names, (std::vector<std::string>{"Wood", "Paint"}));
  // Paint was written with three channels and must arrive with nine like Wood, so code behind the
  // factory can index all nine.
  for (const auto& description : m_factory->descriptions)
    EXPECT_EQ(description.channels.size(), 9u);
  EXPECT_EQ(m_factory->descriptions[0].channels[2].kind, SB::SceneReader::kTexture);
  EXPECT_EQ(m_factory->descriptions[0].channels[2].texture, "wood.png");
  EXPECT_EQ(m_factory->descriptions[1].channels[2].kind, SB::SceneReader::kColor);
  // Channel 8 was never written for Paint; it exists only through the padding, which must mark it
  // as unused.
  EXPECT_EQ(m_factory->descriptions[1].channels[8].kind, SB::SceneReader::kNone);

  // Meshes 0 and 2 share material 0's instance; mesh 1 has material 1's.
  const auto& boxProxies = box->GetRenderProxies();
  // Box lists meshes 0 and 2, one proxy for each. The size is asserted first because the next
  // lines index both.
  ASSERT_EQ(boxProxies.size(), 2u);
  EXPECT_EQ(boxProxies[0].GetMaterial(), boxProxies[1].GetMaterial());
  // Only the material is shared; each proxy keeps its own mesh.
  EXPECT_NE(boxProxies[0].GetMesh(), boxProxies[1].GetMesh());
  const auto& lidProxies = root->Find("Lid")->GetRenderProxies();
  ASSERT_EQ(lidProxies.size(), 1u);
  EXPECT_NE(lidProxies[0].GetMaterial(), boxProxies[0].GetMaterial());
  EXPECT_EQ(lidProxies[0].GetMaterial()->GetName(), "Paint");
  // The meshes are uploaded: 36 indices of 16 bits each.
  const SB::GpuBuffers& buffers = boxProxies[0].GetMesh()->GetBuffers();
  EXPECT_EQ(buffers.GetIndexSize(), 2);
  // A box has 6 faces of 2 triangles with 3 corners each, which makes 36 indices.
  std::vector<uint16_t> indices(36);
  // ReadIndices cannot be called through the const reference that GetBuffers gives here, hence the
  // cast.
  const_cast<SB::GpuBuffers&>(buffers).ReadIndices(indices.data(), 36);
  // The box has 24 vertices, four to a face, so the last index read back is 23. This shows that
  // the data reached the GPU buffer to its end.
  EXPECT_EQ(indices[35], 23);
}

TEST_F(ModelReaderTest, RefusedMaterialLeavesProxiesWithoutMaterial) {
  VelmoraTest::RecordingSink log;
  // Set before loading, because the reader asks for its materials during Load.
  m_factory->refuse = {"Paint"};
  auto root = Load(ModelFileWriter::Write(GoodModel()));
  EXPECT_TRUE(log.Contains("Model models/test.bdae: no material instance for Paint")) << log.Text();
  // Lid uses mesh 1 and so Paint. The refusal costs the proxy its material, but neither the proxy
  // nor the node.
  EXPECT_EQ(root->Find("Lid")->GetRenderProxies()[0].GetMaterial(), nullptr);
  EXPECT_NE(root->Find("Box")->GetRenderProxies()[0].GetMaterial(), nullptr);
}

TEST_F(ModelReaderTest, WithoutFactoryTheModelLoadsWithoutMaterials) {
  VelmoraTest::RecordingSink log;
  // A reader of its own, because the fixture's m_reader already has a factory.
  SB::SceneReader reader;
  Write("models/plain.bdae", ModelFileWriter::Write(GoodModel()));
  std::unique_ptr<SB::SceneNode> root(reader.Load("models/plain.bdae", 0));
  EXPECT_TRUE(log.Contains("no material factory")) << log.Text();
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->Find("Box")->GetRenderProxies()[0].GetMaterial(), nullptr);
}

TEST_F(ModelReaderTest, MissingFileLogsItAndGivesAnEmptyRoot) {
  VelmoraTest::RecordingSink log;
  // A missing file still gives a root that carries the flag, so a caller gets a node and not null.
  std::unique_ptr<SB::SceneNode> root(m_reader.Load("models/absent.bdae", 1));
  EXPECT_TRUE(log.Contains("Missing file: models/absent.bdae")) << log.Text();
  EXPECT_EQ(root->GetName(), "root");
  EXPECT_EQ(root->GetChildCount(), 0);
  EXPECT_EQ(root->GetMaterialSetting(), 1);
}

// The accepting side of the depth limit; the NestingDepth65 case holds the refusing side.
TEST_F(ModelReaderTest, NestingOfSixtyFourLevelsIsAccepted) {
  Data data;
  SB::ModelFile::Node chain;
  chain.name = "level64";
  // Builds from the innermost node outward: 63 parents are wrapped around level64, which gives 64
  // levels with the top-level node counted as the first.
  for (int level = 63; level >= 1; --level) {
    SB::ModelFile::Node parent;
    parent.name = "level" + std::to_string(level);
    parent.children = {chain};
    chain = parent;
  }
  data.nodes = {chain};
  auto root = Load(ModelFileWriter::Write(data));
  EXPECT_NE(root->Find("level64"), nullptr);
}

// ---- Damaged files ----

struct DamageCase {
  const char* name;
  // A function and not a string, so the bytes are built when the case runs and not while the table
  // is initialised at program start.
  std::function<std::string()> bytes;
  const char* reason;  // part of the logged reason
};

// Applies one change to a fresh good model, so that change is the only thing the reader can object
// to and no case affects another.
std::string Written(const std::function<void(Data&)>& change) {
  Data data = GoodModel();
  change(data);
  return ModelFileWriter::Write(data);
}

// Magic, version, then raw fields.
ModelFileWriter Header(int32_t version = 1) {
  ModelFileWriter out;
  out.Raw(SB::ModelFile::kMagic, 4);
  out.Int(version);
  return out;
}

// Returns a chain of depth nested nodes. The loop runs depth - 1 times, so Chain(1) is a single
// node and Chain(65) wraps 64 parents around the innermost one.
SB::ModelFile::Node Chain(int depth) {
  SB::ModelFile::Node node;
  node.name = "n";
  for (int i = 1; i < depth; ++i) {
    SB::ModelFile::Node parent;
    parent.name = "n";
    parent.children = {node};
    node = parent;
  }
  return node;
}

// Each name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores.
const DamageCase kDamaged[] = {
    {"BadMagic",
     [] {
       std::string bytes = ModelFileWriter::Write(GoodModel());
       bytes[0] = 'X';
       return bytes;
     },
     "bad magic"},
    {"Version2", [] { return ModelFileWriter::Write(GoodModel(), 2); }, "newer version 2"},
    {"Version0", [] { return ModelFileWriter::Write(GoodModel(), 0); }, "unknown version 0"},
    {"Empty", [] { return std::string(); }, "magic needs 4 bytes"},
    {"Truncated",
     [] {
       std::string bytes = ModelFileWriter::Write(GoodModel());
       return bytes.substr(0, bytes.size() / 2);
     },
     "are left"},
    {"CountPastTheEnd",
     [] {
       ModelFileWriter out = Header();
       out.Int(0);     // materials
       out.Int(1000);  // meshes, but no bytes follow
       return out.Bytes();
     },
     "mesh list needs"},
    {"IndexCountPastTheEnd",
     [] {
       ModelFileWriter out = Header();
       out.Int(0);   // materials
       out.Int(1);   // meshes
       out.Int(-1);  // no material
       out.Int(1);   // one vertex
       out.Int(0);   // position only
       for (int i = 0; i < 3; ++i) out.Float(0.0f);
       out.Int(4);
       // 3 << 20 is 3145728, a multiple of 3, so the triangle rule does not object. At 4 bytes
       // each the list needs 12582912 bytes, the number in the reason.
       out.Int(3 << 20);  // indices, but no bytes follow
       out.Int(0);
       return out.Bytes();
     },
     "index list needs 12582912 bytes at offset"},
    {"IndexNotBelowVertexCount",
     [] { return Written([](Data& d) { d.meshes[1].indices16[4] = 24; }); },
     "index 24 at position 4 of mesh 1 is not below the vertex count 24"},
    {"WideIndexNotBelowVertexCount",
     [] {
       return Written([](Data& d) {
         d.meshes[0].indexSize = 4;
         d.meshes[0].indices32.assign(d.meshes[0].indices16.begin(), d.meshes[0].indices16.end());
         // As a signed number this value is -1 and would pass a plain "less than" test, so the
         // case demands an unsigned comparison.
         d.meshes[0].indices32[0] = 0xFFFFFFFFu;
       });
     },
     "index 4294967295 at position 0 of mesh 0"},
    {"MeshReferenceNotBelowMeshCount",
     [] { return Written([](Data& d) { d.nodes[0].children[0].meshes = {3}; }); },
     "mesh reference 3 of node \"Lid\" is not below the mesh count 3"},
    {"NegativeMeshReference", [] { return Written([](Data& d) { d.nodes[1].meshes = {-1}; }); },
     "mesh reference -1 of node \"Empty\""},
    {"MaterialIndexNotBelowMaterialCount",
     [] { return Written([](Data& d) { d.meshes[2].material = 2; }); },
     "material index 2 of mesh 2 is not below the material count 2"},
    {"NestingDepth65", [] { return Written([](Data& d) { d.nodes = {Chain(65)}; }); },
     "nested deeper than 64 levels"},
    {"TrailingBytes", [] { return ModelFileWriter::Write(GoodModel()) + std::string(3, '\0'); },
     "3 trailing bytes after the last node"},
    {"NonFiniteTransform",
     [] {
       return Written([](Data& d) {
         // Child 1 of Box is Hidden, so the check has to cover nested and invisible nodes too; the
         // element is the y translation.
         d.nodes[0].children[1].transform[3][1] = std::numeric_limits<float>::quiet_NaN();
       });
     },
     "the transform of node \"Hidden\" is not finite"},
    {"InfiniteTransform",
     [] {
       return Written(
           [](Data& d) { d.nodes[1].transform[0][0] = std::numeric_limits<float>::infinity(); });
     },
     "the transform of node \"Empty\" is not finite"},
    {"ShortIndicesForTooManyVertices",
     [] {
       return Written([](Data& d) {
         SB::ModelFile::Mesh& mesh = d.meshes[2];
         mesh.layout = 0;
         // 16-bit indices reach vertices 0 to 65535, which is 65536 of them, so this is the
         // smallest count that is one too many.
         mesh.vertexCount = 65537;
         // Layout 0 stores three floats of position per vertex, so the vertex data is complete and
         // cannot be what gets refused.
         mesh.vertices.assign(65537 * 3, 0.5f);
         // These indices are all in range; only the pairing of index size and vertex count is
         // wrong.
         mesh.indices16 = {0, 1, 2};
       });
     },
     "index size 2 of mesh 2 cannot address its 65537 vertices"},
    {"MaterialCountMaxInt",
     [] {
       ModelFileWriter out = Header();
       out.Int(0x7FFFFFFF);
       return out.Bytes();
     },
     "material count 2147483647 is outside 0 to 4096"},
    {"VertexCountMaxInt",
     [] {
       ModelFileWriter out = Header();
       out.Int(0);  // materials
       out.Int(1);  // meshes
       out.Int(-1);
       out.Int(0x7FFFFFFF);
       // Some bytes do follow, but the count must be refused by its range before any size is
       // computed from it.
       out.Raw(std::string(64, '\0').data(), 64);
       return out.Bytes();
     },
     "vertex count 2147483647 is outside 1 to 16777216"},
    {"StringLengthMaxInt",
     [] {
       ModelFileWriter out = Header();
       out.Int(1);
       // The length fits an int, but adding it to the current offset in 32-bit signed arithmetic
       // would overflow.
       out.Int(0x7FFFFFFF);  // the material's name length
       out.Raw(std::string(64, 'a').data(), 64);
       return out.Bytes();
     },
     "material name needs 2147483647 bytes"},
    {"NodeCountMaxInt",
     [] {
       ModelFileWriter out = Header();
       out.Int(0);
       out.Int(0);
       out.Int(0x7FFFFFFF);
       return out.Bytes();
     },
     "top-level node count 2147483647 is outside 0 to 65536"},
    {"UnknownChannelKind",
     [] { return Written([](Data& d) { d.materials[1].description.channels[1].kind = 3; }); },
     "channel 1 of material \"Paint\" has the unknown kind 3"},
    {"IndexCountNotMultipleOfThree",
     [] { return Written([](Data& d) { d.meshes[0].indices16.pop_back(); }); },
     "index count 35 of mesh 0 is not a multiple of 3"},
    {"UnknownLayoutBit", [] { return Written([](Data& d) { d.meshes[0].layout |= 8; }); },
     "vertex layout 0xb of mesh 0 has unknown bits"},
    {"VisibleFlagTwo",
     [] {
       std::string bytes = ModelFileWriter::Write(GoodModel());
       // The last node ("Empty"): name, 64 bytes of transform, then the flag.
       const size_t flag = bytes.size() - (4 + 4) - 1;
       // Behind the flag lie two 4-byte fields, which are all that remains of a node without
       // meshes or children, so the flag is the ninth byte from the end.
       bytes[flag] = 2;
       return bytes;
     },
     "visible flag 2 of node \"Empty\""},
};

class DamagedModelTest : public ModelReaderTest,
                         public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedModelTest, IsRefusedWholeWithItsReason) {
  const DamageCase& c = GetParam();
  VelmoraTest::RecordingSink log;
  // Loading with flag 1 matches the good-file test, so the refusals are seen under the same
  // setting.
  auto root = Load(c.bytes(), 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), "root");
  EXPECT_EQ(root->GetChildCount(), 0) << "nothing is half-built";
  EXPECT_EQ(root->GetRenderProxies().size(), 0u);
  // In many cases the materials are intact and the damage lies in the meshes or nodes behind them.
  // An empty list therefore shows that the whole file is checked before the factory is asked.
  EXPECT_TRUE(m_factory->names.empty()) << "no material is made for a damaged file";
  std::vector<std::string> damaged;
  for (const std::string& line : log.Calls())
    if (line.find("Model file models/test.bdae is damaged: ") != std::string::npos)
      damaged.push_back(line);
  // Exactly one line: the reader stops at the first fault instead of reporting what follows from
  // it.
  ASSERT_EQ(damaged.size(), 1u) << log.Text();
  EXPECT_NE(damaged[0].find(c.reason), std::string::npos) << damaged[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedModelTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// The fuzz seeds come from the writer. With VELMORA_WRITE_MODEL_SEEDS set to
// a folder, this test writes them there (the kept seeds were made so).
TEST(ModelFuzzInputs, SeedsAndRegressionsRunClean) {
  namespace fs = std::filesystem;
  if (const char* out = std::getenv("VELMORA_WRITE_MODEL_SEEDS")) {
    fs::create_directories(out);
    VelmoraTest::WriteFileBytes(fs::path(out) / "tree.bdae", ModelFileWriter::Write(GoodModel()));
    VelmoraTest::WriteFileBytes(fs::path(out) / "empty.bdae", ModelFileWriter::Write(Data()));
    Data wide = GoodModel();
    // Turns the good model into one with 32-bit indices and a second pair of texture coordinates,
    // a path that the other seeds do not take.
    for (auto& mesh : wide.meshes) {
      mesh.indexSize = 4;
      mesh.indices32.assign(mesh.indices16.begin(), mesh.indices16.end());
      mesh.indices16.clear();
      // The layout bit and the data must change together: each vertex grows from 8 to 10 floats,
      // so vertex 1 moves from floats 8 to 15 to floats 10 to 19, its last two being new.
      mesh.layout |= SB::ModelFile::kUV2;
      std::vector<float> vertices;
      for (size_t v = 0; v < static_cast<size_t>(mesh.vertexCount); ++v) {
        vertices.insert(vertices.end(), mesh.vertices.begin() + v * 8,
                        mesh.vertices.begin() + v * 8 + 8);
        vertices.insert(vertices.end(), {0.25f, 0.75f});
      }
      // Replaced only after the loop, which still reads from the old array.
      mesh.vertices = vertices;
    }
    VelmoraTest::WriteFileBytes(fs::path(out) / "wide_indices.bdae", ModelFileWriter::Write(wide));
    Data deep;
    deep.nodes = {Chain(12)};
    VelmoraTest::WriteFileBytes(fs::path(out) / "deep.bdae", ModelFileWriter::Write(deep));
  }
  int inputs = 0;
  for (const char* folder : {"seeds", "regressions"}) {
    const fs::path dir = VelmoraTest::SourceDir() / "fuzz" / folder / "model";
    // A folder that does not exist is skipped, so having no regressions is not an error.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // Nothing is expected of the result: the input counts as clean when the call returns. The
      // bytes stay alive in the local string meanwhile.
      VelmoraFuzz::ModelReaderOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
      ++inputs;
    }
  }
  // Four is the number of seeds written above. Without this check an empty folder would let the
  // test pass without running anything.
  EXPECT_GE(inputs, 4) << "the seeds in fuzz/seeds/model are missing";
}

}  // namespace
