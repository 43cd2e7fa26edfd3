// What the scene layer draws: a model file through the factory's materials
// from a camera (against a reference image and numpy's projection of its
// corners), instanced drawing, drawing with the caller's program, a GUI-style
// proxy, the skybox and the green screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "MaterialManager/MaterialFactory.h"
#include "ModelFileWriter.h"
#include "PVRTestImages.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SceneDrawing.h"
#include "SceneFilesTest.h"

namespace {

using VelmoraTest::DrawTarget;
using VelmoraTest::Image;
using VelmoraTest::PixelAt;

constexpr int kSize = 128;
// The camera stands in front of the box on the -y side, to the right and above, so three faces are
// in view.
const glm::vec3 kEye(3.5f, -5.0f, 3.0f);
// Half sizes: the box runs from -1 to 1 on each axis. The numpy projection is given the same
// values.
constexpr float kHalf[3] = {1.0f, 1.0f, 1.0f};

// The closing frame's draw calls and triangles of what `draw` does.
template <typename Draw>
std::pair<int, int> Counted(Draw draw) {
  // The getters report the frame that was closed last. The first Tick ends whatever was counted
  // before, and the second closes a frame holding only what draw did.
  RenderStatistics& statistics = RenderStatistics::Instance();
  statistics.Tick(0.0f);
  draw();
  statistics.Tick(0.0f);
  return {statistics.GetDrawCalls(), statistics.GetTriangles()};
}

// Light and dark wood in a 4 x 4 checker with a dark rim: each face shows
// which way its texture coordinates run.
std::string CrateTexture() {
  constexpr uint32_t kTexels = 16;
  std::string data;
  for (uint32_t y = 0; y < kTexels; ++y)
    for (uint32_t x = 0; x < kTexels; ++x) {
      // The rim wins over the checker. Inside it, texel (5, 2) lies in square (1, 0), whose sum is
      // odd, so it gets the dark wood.
      const bool rim = x == 0 || y == 0 || x == kTexels - 1 || y == kTexels - 1;
      const bool light = ((x / 4) + (y / 4)) % 2 == 0;
      const uint8_t texel[4] = {static_cast<uint8_t>(rim     ? 60
                                                     : light ? 230
                                                             : 160),
                                static_cast<uint8_t>(rim     ? 40
                                                     : light ? 180
                                                             : 110),
                                static_cast<uint8_t>(rim     ? 20
                                                     : light ? 100
                                                             : 50),
                                255};
      data.append(reinterpret_cast<const char*>(texel), 4);
    }
  // A marker texel at the top left of the picture.
  data[0] = static_cast<char>(255), data[1] = 0, data[2] = 0;
  // One level of 16 x 16 texels at 4 bytes, 1024 bytes in all. The marker changes only red, green
  // and blue, so its alpha stays 255.
  return SB::PVR::Write(SB::PVR::Format::RGBA8, kTexels, kTexels, 1, 1, data);
}

class SceneDrawTest : public VelmoraTest::SceneFilesTest {
 protected:
  void SetUp() override {
    SceneFilesTest::SetUp();
    // The material factory is loaded after the base set-up and before the reader gets it; the
    // count stops the test early if the set of materials is not the expected one.
    m_factory.Load();
    ASSERT_EQ(m_factory.GetMaterialCount(), 5u);
    // The sun and sky as the engine sets them at start-up, whatever earlier
    // tests of this process changed.
    auto& manager = SB::MaterialManager::GetInstance();
    // These values live in the process-wide material manager, so without a reset the reference
    // images would depend on the order of the tests.
    const std::pair<const char*, glm::vec3> globals[] = {{"u_sunDirection", {1, 1, 1}},
                                                         {"u_sunLuminance", {1, 1, 1}},
                                                         {"u_skyLuminance", {0.5f, 0.5f, 0.5f}}};
    // A global that the manager does not know is skipped.
    for (const auto& [name, value] : globals)
      if (SBParameter* global = manager.GetGlobalParameter(name))
        global->SetVec3(manager.GetGlobalValueBlock(), &value);
    m_reader.SetMaterialFactory(&m_factory);
  }

  // The crate: a textured box (LitTexture) with a thin coloured plate
  // (LitColor) on top as its child node.
  std::unique_ptr<SB::SceneNode> LoadCrate() {
    // Only the .pvr file is written although the material asks for crate.png, so the texture
    // lookup has to replace the extension.
    Write("crate.pvr", CrateTexture());
    SB::ModelFile::Data data;
    data.materials.push_back(VelmoraTest::DiffuseMaterial("Crate", "crate.png"));
    data.materials.push_back(VelmoraTest::DiffuseMaterial("Paint", ""));
    const float plate[3] = {0.5f, 0.5f, 0.05f};
    data.meshes.push_back(VelmoraTest::BoxMesh(kHalf, 0));
    data.meshes.push_back(VelmoraTest::BoxMesh(plate, 1));
    SB::ModelFile::Node box, lid;
    box.name = "Box";
    box.meshes = {0};
    lid.name = "Lid";
    // The box ends at z = 1 and the plate is 0.05 thick to each side, so a centre at 1.05 makes it
    // span 1.0 to 1.1 and rest on the box.
    lid.transform = glm::translate(glm::mat4(1.0f), {0.0f, 0.0f, 1.05f});
    lid.meshes = {1};
    // The child is copied, so the lid must be finished before this line.
    box.children = {lid};
    data.nodes = {box};
    Write("models/crate.bdae", VelmoraTest::ModelFileWriter::Write(data));
    std::unique_ptr<SB::SceneNode> root(m_reader.Load("models/crate.bdae", 0));
    EXPECT_EQ(root->GetChildCount(), 1);
    if (SB::SceneNode* node = root->Find("Lid"))
      node->GetRenderProxies().at(0).SetColor({0.9f, 0.3f, 0.1f, 1.0f});
    return root;
  }

  // Draws one frame into a target of its own: the skybox first, if one is asked for, then the
  // crate over it. The pixels are read before the target goes away.
  Image DrawCrate(SB::SceneNode& root, int skybox) {
    SB::Camera camera = VelmoraTest::LookAtOrigin(kEye);
    DrawTarget target(kSize, kSize);
    SB::Model model;
    if (skybox != SB::Model::kNoSkybox) {
      model.LoadSkybox(false, skybox);
      model.DrawSkybox(&camera, skybox);
    }
    model.AddNode(&root);
    model.Draw(&camera);
    return target.Read();
  }

  // Declared before the reader, which keeps only a raw pointer, so the factory is destroyed after
  // it.
  MaterialFactory m_factory;
  SB::SceneReader m_reader;
};

// Pixel positions of the box corners, as numpy projects them through
// P * V * W (W: identity, the box node's world transform).
std::vector<glm::vec2> NumpyCorners(const SB::Camera& camera, const glm::mat4& world,
                                    const std::filesystem::path& dir) {
  // Projects the corners outside the engine, so an error in the engine's own matrix use cannot
  // cancel itself out. The script turns each run of 16 numbers into a matrix with a transpose,
  // because glm stores columns first and numpy reads rows first.
  const std::filesystem::path script = dir / "project.py";
  // The stream is a temporary and closes at the end of this statement, so the script is complete
  // on disk before Python starts.
  std::ofstream(script) << R"(import sys
import numpy as np
values = np.array([float(v) for v in sys.argv[1].split(',')], dtype=np.float64)
P, V, W = (values[i * 16:(i + 1) * 16].reshape(4, 4).T for i in range(3))
size, hx, hy, hz = (float(v) for v in sys.argv[2:6])
corners = np.array([[sx * hx, sy * hy, sz * hz, 1.0] for sx in (-1, 1) for sy in (-1, 1)
                    for sz in (-1, 1)]).T
clip = P @ V @ W @ corners
ndc = clip[:2] / clip[3]
pixels = (ndc * 0.5 + 0.5) * size
for x, y in pixels.T:
    print(f"{x:.6f} {y:.6f}")
)";
  std::ostringstream matrices;
  // Nine significant digits are enough to bring a float back unchanged from text.
  matrices.precision(9);
  // The order must be P, V, W, as the script cuts the 48 numbers apart in that order.
  for (const glm::mat4* m :
       {&camera.GetProjectionMatrix(), &camera.GetWorldToCameraMatrix(), &world})
    for (int i = 0; i < 16; ++i)
      matrices << (matrices.tellp() > 0 ? "," : "") << glm::value_ptr(*m)[i];
  std::ostringstream command;
  // The quotes keep the path and the comma-separated matrices one argument each; the size and the
  // three half sizes follow as arguments 2 to 5.
  command << "/usr/bin/python3 '" << script.string() << "' '" << matrices.str() << "' " << kSize
          << " " << kHalf[0] << " " << kHalf[1] << " " << kHalf[2];
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command.str());
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<glm::vec2> corners;
  std::istringstream lines(result.output);
  float x, y;
  while (lines >> x >> y) corners.emplace_back(x, y);
  // Fewer than eight lines mean that the script failed or printed something that is not a number.
  EXPECT_EQ(corners.size(), 8u) << result.output;
  return corners;
}

TEST_F(SceneDrawTest, CrateModelMatchesItsReferenceAndNumpysCorners) {
  auto root = LoadCrate();
  // The comparison runs inside the counted frame as well, which does no harm as long as it draws
  // nothing through the engine.
  const auto [calls, triangles] = Counted([&] {
    const Image image = DrawCrate(*root, SB::Model::kNoSkybox);
    EXPECT_EQ(VelmoraTest::CompareWithReference(image, "crate"), "");

    // The silhouette's extreme pixels sit where the corners project.
    const SB::Camera camera = VelmoraTest::LookAtOrigin(kEye);
    const std::vector<glm::vec2> corners =
        NumpyCorners(camera, root->Find("Box")->GetWorldTransform(), m_dir.Path());
    // Inside the lambda a fatal assertion only leaves the lambda; the counts below are still
    // checked.
    ASSERT_EQ(corners.size(), 8u);
    // The bounds start inverted, so the first drawn pixel sets all four, and an empty image fails
    // the comparisons below.
    int minX = kSize, minY = kSize, maxX = -1, maxY = -1;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if (image.At(x, y)[3] > 0) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    // Only the box's corners go in, not the lid's, so the check relies on the lid staying within
    // the outline of the box in this view.
    glm::vec2 low(1e9f), high(-1e9f);
    for (const glm::vec2& c : corners) low = glm::min(low, c), high = glm::max(high, c);
    // Pixel i covers [i, i + 1).
    EXPECT_NEAR(minX, low.x, 1.0f);
    EXPECT_NEAR(minY, low.y, 1.0f);
    // The right edge of the last drawn pixel is compared: if column 99 is the last, the silhouette
    // ends at 100.
    EXPECT_NEAR(maxX + 1, high.x, 1.0f);
    EXPECT_NEAR(maxY + 1, high.y, 1.0f);
    // Each extreme corner has a drawn pixel within one pixel of it.
    for (const glm::vec2& c : corners) {
      // Corners that set no bound may lie inside the outline and prove nothing. Comparing floats
      // exactly works because low and high were copied from these very values.
      if (c.x != low.x && c.x != high.x && c.y != low.y && c.y != high.y) continue;
      // The distance is measured from pixel centres: half a pixel to reach the edge plus one pixel
      // of tolerance gives 1.5.
      bool near = false;
      for (int y = 0; y < kSize && !near; ++y)
        for (int x = 0; x < kSize && !near; ++x)
          near = image.At(x, y)[3] > 0 && std::abs(x + 0.5f - c.x) <= 1.5f &&
                 std::abs(y + 0.5f - c.y) <= 1.5f;
      EXPECT_TRUE(near) << "corner at " << c.x << ", " << c.y;
    }
  });
  EXPECT_EQ(calls, 2) << "box and lid";
  // Two boxes of 12 triangles each.
  EXPECT_EQ(triangles, 24);
}

TEST_F(SceneDrawTest, ThreeInstancesInOneInstancedDraw) {
  SB::ModelFile::Data data;
  data.materials.push_back(VelmoraTest::DiffuseMaterial("Flat", ""));
  SB::ModelFile::Mesh quad;
  quad.material = 0;
  // Layout 0 means positions only, so four vertices take twelve floats.
  quad.layout = 0;
  quad.vertexCount = 4;
  quad.vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  quad.indices16 = {0, 1, 2, 0, 2, 3};
  data.meshes = {quad};
  SB::ModelFile::Node sphere;
  sphere.name = "Sphere";
  sphere.meshes = {0};
  data.nodes = {sphere};
  Write("models/flip.bdae", VelmoraTest::ModelFileWriter::Write(data));
  // Flag 1 marks the nodes as instanced; UpdateMaterials then carries that into the materials,
  // where u_instanced reads 2.
  std::unique_ptr<SB::SceneNode> root(m_reader.Load("models/flip.bdae", 1));
  root->UpdateMaterials(true);
  SB::RenderProxy& proxy = root->Find("Sphere")->GetRenderProxies().at(0);
  EXPECT_EQ(proxy.GetMaterial()->GetFloat("u_instanced"), 2.0f);

  SB::Camera camera;  // identity matrices: world coordinates are NDC
  constexpr int kTarget = 64;
  // Makes a new target and model on each call, so the second picture holds nothing of the first.
  auto draw = [&] {
    DrawTarget target(kTarget, kTarget);
    SB::Model model;
    model.AddNode(root.get());
    model.Draw(&camera);
    return target.Read();
  };
  // Flag on and no instance data yet: nothing is drawn.
  Image image;
  auto counted = Counted([&] { image = draw(); });
  // An instanced proxy without instances must be skipped, not drawn once as an ordinary one.
  EXPECT_EQ(counted.first, 0);
  EXPECT_EQ(PixelAt(image, 16, 32), (std::vector<uint8_t>{0, 0, 0, 0}));

  std::vector<glm::mat4> matrices;
  for (float x : {-0.5f, 0.0f, 0.5f})
    matrices.push_back(
        glm::scale(glm::translate(glm::mat4(1.0f), {x, 0.0f, 0.0f}), glm::vec3(0.2f)));
  // Each quad is scaled first and then moved, so the offsets stay whole. The centres fall on
  // pixels 16, 32 and 48 of 64, and each quad reaches 6.4 pixels to either side.
  proxy.SetInstances(matrices, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
  counted = Counted([&] { image = draw(); });
  EXPECT_EQ(counted.first, 1) << "one draw call for all three";
  // Three instances of two triangles: the statistics must multiply by the instance count.
  EXPECT_EQ(counted.second, 6);
  EXPECT_EQ(PixelAt(image, 16, 32), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(image, 32, 32), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(PixelAt(image, 48, 32), (std::vector<uint8_t>{0, 0, 255, 255}));
  // Pixel 24 lies in the gap between the first quad, which ends at 22.4, and the second, which
  // starts at 25.6.
  EXPECT_EQ(PixelAt(image, 24, 32), (std::vector<uint8_t>{0, 0, 0, 0}));
  // The quads end at row 38.4, so row 42 shows that the height was scaled too.
  EXPECT_EQ(PixelAt(image, 32, 42), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A part whose material gives only a colour is drawn in that colour, as the
// same part is when its colour is set by hand; a textured part keeps white.
TEST_F(SceneDrawTest, APartWithOnlyAColourIsDrawnInIt) {
  SB::Camera camera;  // identity matrices: world coordinates are NDC
  constexpr int kTarget = 32;
  // Writes a model with one full-screen quad in the given material and loads it again, so the
  // colour takes the whole way through the file, the reader and the factory.
  const auto quadModel = [&](const SB::ModelFile::Material& material, const std::string& file) {
    SB::ModelFile::Data data;
    data.materials.push_back(material);
    SB::ModelFile::Mesh quad;
    quad.material = 0;
    quad.layout = 0;
    quad.vertexCount = 4;
    quad.vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    quad.indices16 = {0, 1, 2, 0, 2, 3};
    data.meshes = {quad};
    SB::ModelFile::Node part;
    part.name = "Part";
    part.meshes = {0};
    data.nodes = {part};
    Write("models/" + file, VelmoraTest::ModelFileWriter::Write(data));
    return std::unique_ptr<SB::SceneNode>(m_reader.Load("models/" + file, 0));
  };
  const auto draw = [&](SB::SceneNode* root) {
    DrawTarget target(kTarget, kTarget);
    SB::Model model;
    model.AddNode(root);
    model.Draw(&camera);
    return PixelAt(target.Read(), 16, 16);
  };
  for (const glm::vec4& colour : {glm::vec4(0.8f, 0.2f, 0.1f, 1.0f), glm::vec4(0.1f, 0.5f, 0.9f, 1.0f)}) {
    SB::ModelFile::Material painted = VelmoraTest::DiffuseMaterial("Paint", "");
    // Channel 2 is the one that holds the diffuse entry, here a plain colour.
    painted.description.channels[2].color = colour;
    auto fromFile = quadModel(painted, "painted.bdae");
    auto byHand = quadModel(VelmoraTest::DiffuseMaterial("Paint", ""), "plain.bdae");
    // The reference picture: the same part with its colour set directly on the proxy.
    byHand->Find("Part")->GetRenderProxies().at(0).SetColor(colour);
    const std::vector<uint8_t> drawn = draw(fromFile.get());
    EXPECT_EQ(drawn, draw(byHand.get())) << colour.r;
    // Guards the comparison above, which would also hold if both parts ignored their colour and
    // came out white.
    EXPECT_NE(drawn, (std::vector<uint8_t>{255, 255, 255, 255})) << colour.r;
  }
  Write("plain.pvr", VelmoraTest::SolidPVR(4, {{255, 255, 255, 255}}));
  auto textured = quadModel(VelmoraTest::DiffuseMaterial("Wood", "plain.png"), "wood.bdae");
  // A white proxy colour leaves the texture as it is; any other would tint it.
  EXPECT_EQ(textured->Find("Part")->GetRenderProxies().at(0).GetColor(), glm::vec4(1.0f));
}

TEST_F(SceneDrawTest, DrawWithShaderKeepsTheCallersTextureAndUniforms) {
  WriteShader("Tinted.vs", R"(#version 450 compatibility
in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = u_WVP * vec4(a_pos, 1.0); }
)");
  WriteShader("Tinted.fs", R"(#version 450 compatibility
in vec2 v_uv;
uniform sampler2D u_texture;
uniform vec4 u_tint;
out vec4 fragColor;
void main() { fragColor = texture(u_texture, v_uv) * u_tint; }
)");
  Write("red.pvr", VelmoraTest::SolidPVR(2, {{255, 0, 0, 255}}));
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Tinted.vs", "Tinted.fs");
  ASSERT_TRUE(shader->IsValid());
  auto material = SB::MaterialManager::GetInstance().CreateMaterial("Tinted", shader);
  const glm::vec4 white(1.0f);
  // The white tint goes into the material's defaults before the instance is made, as the first
  // draw expects pure red and nobody sets a tint on the instance.
  material->GetParameter("u_tint")->SetVec4(material->GetDefaultBlock().data(), &white);
  auto instance = material->CreateInstance("tinted");
  instance->AddTexture(SB::TextureManager::GetInstance().GetTexture("red.pvr", false));
  auto quad = std::make_shared<SB::QuadShape>();
  SB::Shape::Rebuild(*quad, {0, 0}, {0.5f, 0.5f});
  SB::SceneNode node("quad");
  // The node starts without proxies, so one has to be added before index 0 is used.
  node.GetRenderProxies().emplace_back();
  node.GetRenderProxies()[0].SetMesh(quad);
  node.GetRenderProxies()[0].SetMaterial(instance);

  SB::Camera camera;
  SB::Model model;
  {
    // The inner block ends this target before the second one is made.
    DrawTarget target(32, 32);
    model.AddNode(&node);
    // Draw empties the model's list: the node is added again below, and the count is then one and
    // not two.
    model.Draw(&camera);
    EXPECT_EQ(PixelAt(target.Read(), 16, 16), (std::vector<uint8_t>{255, 0, 0, 255}))
        << "the material's own draw";
  }
  // The caller's texture on unit 0 and the caller's tint (set up after the
  // target, whose making binds a texture of its own).
  DrawTarget target(32, 32);
  GLuint green = 0;
  glGenTextures(1, &green);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, green);
  const uint8_t texel[4] = {0, 255, 0, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // GL's default minification filter reads mipmaps; with GL_NEAREST only the one level given here
  // is used.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // glUniform calls write to the program in use, so the shader must be made current before the
  // tint and the sampler are set.
  shader->Use();
  glUniform4f(shader->GetUniform("u_tint").location, 1.0f, 0.5f, 1.0f, 1.0f);
  glUniform1i(shader->GetUniform("u_texture").location, 0);
  {
    model.AddNode(&node);
    // With false the list is kept for another pass and with true it is emptied, as the two proxy
    // counts show.
    model.DrawWithShader(&camera, shader, false);
    EXPECT_EQ(model.GetProxyCount(), 1u);
    // Green texture times tint gives 0.5 * 255 = 127.5 in green, hence 128 give or take one. Had
    // the material applied its own texture and tint, the pixel would be red.
    const std::vector<uint8_t> pixel = PixelAt(target.Read(), 16, 16);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);
    model.DrawWithShader(&camera, shader, true);
    EXPECT_EQ(model.GetProxyCount(), 0u);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &green);
}

TEST_F(SceneDrawTest, GuiProxyCoversExactlyItsRectangle) {
  WriteShader("Params.vs", VelmoraTest::kParamsVertex);
  WriteShader("Params.fs", VelmoraTest::kParamsFragment);
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Params.vs", "Params.fs");
  ASSERT_TRUE(shader->IsValid());
  auto material =
      SB::MaterialManager::GetInstance().CreateMaterial("AutoGenerated Material", shader);
  auto instance = material->CreateInstance("widget");
  // Half size, moved by (0.25, -0.25): the unit quad becomes
  // [-0.25, 0.75] x [-0.75, 0.25] in NDC.
  const glm::mat4x2 local(glm::vec2(0.5f, 0.0f), glm::vec2(0.0f, 0.5f), glm::vec2(0.0f),
                          glm::vec2(0.25f, -0.25f));
  const int index = instance->GetParameterIndex("u_local2dTransform");
  // A negative index means that the parameter was not found, and the next line would use it for a
  // lookup.
  ASSERT_GE(index, 0);
  // The material's parameter says where the value lies and the instance's block receives it, so
  // only this instance is moved.
  material->GetParameterAt(index)->SetMat4x2(instance->GetValueBlock().data(), &local);
  // GL refuses to draw when samplers of different types point at the same texture unit, which is
  // what leaving them all at 0 would do.
  instance->SetInt("u_cube", 1);  // each sampler type on a unit of its own
  instance->SetInt("u_volume", 2);
  auto quad = std::make_shared<SB::QuadShape>();
  SB::Shape::Rebuild(*quad, {0, 0}, {1, 1});
  SB::RenderProxy proxy;
  proxy.SetMesh(quad);
  proxy.SetMaterial(instance);
  proxy.SetColor({1, 1, 1, 1});

  constexpr int kTarget = 64;
  DrawTarget target(kTarget, kTarget);
  // The proxy draws itself, without a model or a camera, as a widget would.
  proxy.Draw(glm::mat4(1.0f), SB::DrawParameters{});
  const Image image = target.Read();
  int covered = 0, wrong = 0;
  for (int y = 0; y < kTarget; ++y)
    for (int x = 0; x < kTarget; ++x) {
      // NDC maps to pixels as (v + 1) * 32: x from -0.25 to 0.75 becomes 24 to 56, and y from
      // -0.75 to 0.25 becomes 8 to 40.
      const bool inside = x >= 24 && x < 56 && y >= 8 && y < 40;
      const bool drawn = image.At(x, y)[3] > 0;
      covered += drawn;
      // The number of covered pixels alone would miss a rectangle of the right size in the wrong
      // place.
      wrong += inside != drawn;
    }
  EXPECT_EQ(covered, 32 * 32);
  EXPECT_EQ(wrong, 0);
}

TEST_F(SceneDrawTest, CubeSkyboxAppearsBehindTheCrate) {
  // Six different colours in the cube map's face order (+x, -x, +y, -y, +z, -z), so a swapped axis
  // shows as a wrong colour.
  const std::vector<glm::u8vec4> faces = {{200, 40, 40, 255},  {40, 200, 40, 255},
                                          {40, 40, 200, 255},  {200, 200, 40, 255},
                                          {40, 200, 200, 255}, {200, 40, 200, 255}};
  Write("skybox_3.pvr", VelmoraTest::SolidPVR(8, faces));
  auto root = LoadCrate();
  // Drawn before the GL state is changed below, so it is an ordinary picture of the crate to
  // compare with.
  const Image plain = DrawCrate(*root, SB::Model::kNoSkybox);
  glDepthFunc(GL_GREATER);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  {
    SB::Camera camera = VelmoraTest::LookAtOrigin(kEye);
    DrawTarget target(kSize, kSize);
    SB::Model model;
    model.LoadSkybox(false, 3);
    // Set once more just before the draw, so the value read back does not depend on what making
    // the target or loading the skybox did.
    glDepthFunc(GL_GREATER);
    model.DrawSkybox(&camera, 3);
    // The state the skybox changed is back.
    GLint function = 0;
    // Starts as the opposite of the expected value, so a query that writes nothing would fail.
    GLboolean writes = GL_FALSE;
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(function, GL_GREATER);
    EXPECT_EQ(writes, GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    // The crate needs the usual state again: with GL_GREATER its surfaces would be tested the
    // wrong way round.
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_LESS);
    model.AddNode(root.get());
    model.Draw(&camera);
    const Image image = target.Read();
    EXPECT_EQ(VelmoraTest::CompareWithReference(image, "crate_skybox"), "");
    // Looking along +y (and down), the middle of the top row sees the cube's
    // -z face: the z-up world samples the y-up cube at (x, z, -y).
    const glm::u8vec4 back = faces[5];
    // The direction (0, 1, 0) samples the cube at (0, 0, -1), which is its sixth face.
    EXPECT_EQ(PixelAt(image, kSize / 2, kSize - 1),
              (std::vector<uint8_t>{back.r, back.g, back.b, back.a}));
    // Where the crate is, the skybox changed nothing.
    EXPECT_EQ(PixelAt(image, kSize / 2, kSize / 2), PixelAt(plain, kSize / 2, kSize / 2));
  }
}

class GreenScreenTest : public SceneDrawTest {
 protected:
  void SetUp() override {
    SceneDrawTest::SetUp();
    // The settings store writes into the test's folder, not the user's.
    setenv("XDG_DATA_HOME", (m_dir.Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
    // Must come after the folders are redirected. The top bit of this colour is clear, so it fits
    // a signed int and comes back unchanged.
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0x7FFF4020u));
  }
};

TEST_F(GreenScreenTest, ClearsToTheSettingExactlyAndRestoresTheClearColour) {
  ASSERT_EQ(static_cast<uint32_t>(ConfigManager::GetIntVariable("greenScreenColorARGB")),
            0x7FFF4020u);
  DrawTarget target(16, 16);
  // Puts a known depth of 0.5 into the target, so that a clear which also touched the depth would
  // be noticed.
  glClearDepth(0.5);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  SB::Model model;
  SB::Camera camera;
  model.DrawSkybox(&camera, SB::Model::kGreenScreen);
  // The setting is in the order alpha, red, green, blue, while the pixel is read as red, green,
  // blue, alpha: 0x7FFF4020 becomes FF, 40, 20, 7F.
  EXPECT_EQ(PixelAt(target.Read(), 3, 11), (std::vector<uint8_t>{0xFF, 0x40, 0x20, 0x7F}));
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  // An exact comparison is right here, because the values must be put back as they were and not
  // recomputed.
  EXPECT_EQ(std::vector<float>(clear, clear + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  // Only the colour was cleared.
  float depth = 0.0f;
  glReadPixels(3, 11, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  // The tolerance allows for the rounding of the depth buffer's format.
  EXPECT_NEAR(depth, 0.5f, 1e-3f);
  // -1 draws nothing.
  glClear(GL_COLOR_BUFFER_BIT);
  // Taken after a clear with the restored colour, so the target no longer shows the green screen
  // when the next call is tested.
  const std::vector<uint8_t> cleared = PixelAt(target.Read(), 3, 11);
  model.DrawSkybox(&camera, SB::Model::kNoSkybox);
  EXPECT_EQ(PixelAt(target.Read(), 3, 11), cleared);
  // Without this the check above could pass although the skybox call had painted the green screen
  // again.
  EXPECT_NE(cleared, (std::vector<uint8_t>{0xFF, 0x40, 0x20, 0x7F}));
}

TEST_F(SceneDrawTest, MissingSkyboxIsReportedOnceOverManyFrames) {
  SB::Camera camera = VelmoraTest::LookAtOrigin(kEye);
  DrawTarget target(16, 16);
  SB::Model model;
  VelmoraTest::RecordingSink log;
  // No skybox_9.pvr is written in this test, so both loading and drawing have to cope with its
  // absence.
  model.LoadSkybox(true, 9);
  model.DrawSkybox(&camera, 9);
  // Messages from loading and the first frame are allowed; the 99 frames that follow must add
  // none, or the log would grow with each frame.
  const size_t afterFirst = log.Calls().size();
  EXPECT_TRUE(log.Contains("skybox_9.pvr")) << log.Text();
  for (int frame = 1; frame < 100; ++frame) model.DrawSkybox(&camera, 9);
  EXPECT_EQ(log.Calls().size(), afterFirst) << log.Text();
  int skyboxLines = 0;
  for (const std::string& line : log.Calls())
    skyboxLines += line.find("Skybox skybox_9.pvr is missing") != std::string::npos;
  // Counted over the whole log, so loading and drawing together may report the missing skybox only
  // once.
  EXPECT_EQ(skyboxLines, 1);
  // The target keeps its empty pixels: a missing skybox draws nothing in its place.
  EXPECT_EQ(PixelAt(target.Read(), 8, 8), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
