// Textured meshes as the renderer draws them after the manager's import, in
// an opened volume project under a GL core (Mesa under Xvfb): a square whose
// image has four differently coloured quarters, as an OBJ with its material,
// as the GLB assimp makes of that OBJ and as an FBX with the image embedded,
// must show each quarter on the corner of the square where the file puts it;
// exported as OBJ and GLB it comes back exactly, and assimp reads the
// exports with the quarters in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"
#include "support/FbxWriter.h"
#include "support/TestSupport.h"
#include "SceneImages.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSize = 64;

// The image's quarters as a viewer shows the file: top left red, top right
// green, bottom left blue, bottom right white.
const std::array<glm::u8vec3, 4> kQuarters = {glm::u8vec3(255, 0, 0), glm::u8vec3(0, 255, 0),
                                              glm::u8vec3(0, 0, 255), glm::u8vec3(255, 255, 255)};

class TexturedImport : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "cells", 1, glm::ivec3(16)));
    manager = project->GetMeshManager();
    in = m_dir.Path() / "in";
    fs::create_directories(in);
    ConfigManager::SetBoolVariable("renderMeshBackFaces", true);
    ConfigManager::SetBoolVariable("meshTexLuminanceOn", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);
  }
  // The unit square in the file's x-y plane as a grid of 5 x 5 vertices at
  // uneven steps, each with its position's x and y as texture coordinates,
  // as OBJ writes them (v upwards, to the image's top row at 1); and the
  // image of the four quarters.
  void WriteSquare() {
    const auto r = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image\n"
        "im = Image.new('RGB', (16, 16))\n"
        "q = [(255,0,0), (0,255,0), (0,0,255), (255,255,255)]\n"
        "[im.putpixel((x, y), q[2 * (y >= 8) + (x >= 8)]) for y in range(16) for x in "
        "range(16)]\n"
        "im.save('" +
        (in / "quarters.png").string() + "')\" 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    VelmoraTest::WriteFileBytes(in / "square.mtl", "newmtl quarters\nmap_Kd quarters.png\n");
    const char* steps[5] = {"0", "0.1", "0.333333343", "0.712345679", "1"};
    std::string obj = "mtllib square.mtl\n";
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) obj += std::string("v ") + steps[i] + " " + steps[j] + " 0\n";
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) obj += std::string("vt ") + steps[i] + " " + steps[j] + "\n";
    obj += "usemtl quarters\n";
    auto face = [&](int a, int b, int c) {
      obj += "f ";
      for (const int k : {a, b, c}) obj += std::to_string(k) + "/" + std::to_string(k) + " ";
      obj.back() = '\n';
    };
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        const int a = 5 * j + i + 1;
        face(a, a + 1, a + 6);
        face(a, a + 6, a + 5);
      }
    }
    VelmoraTest::WriteFileBytes(in / "square.obj", obj);
  }
  // The project's stored meshes loaded into its set, as an opening does.
  void LoadStored() {
    project->ReinjectDB();
    set = project->GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    for (int i = 0; i < 100 && !set->GetPendingMeshNames().empty(); ++i) {
      manager->GetTaskManager()->WaitForAll();
      manager->Update();
    }
    ASSERT_TRUE(set->GetPendingMeshNames().empty());
  }
  // The set drawn with only `name` shown, looking at the square's front
  // with the file's y up; and where the points (x, y) of the file's square
  // land in the picture.
  VelmoraTest::Image Draw(const std::string& name, std::vector<glm::ivec2>& pixels,
                          const std::vector<glm::vec2>& points) {
    std::shared_ptr<SurfaceMesh> mesh;
    for (const auto& m : set->GetMeshes()) {
      m->SetVisible(m->GetName() == name);
      if (m->GetName() == name) mesh = m;
    }
    EXPECT_NE(mesh, nullptr) << name;
    if (!mesh) return {};
    // The set's world matrix follows the project's placement from a frame on.
    set->Update(nullptr, glm::vec3(0.0f), 0.0f);
    const glm::mat4 world = set->GetMeshWorldMatrix(*mesh);
    auto at = [&](float x, float y) { return glm::vec3(world * glm::vec4(x, y, 0.0f, 1.0f)); };
    const glm::vec3 centre = at(0.5f, 0.5f);
    const glm::vec3 up = glm::normalize(at(0.5f, 1.0f) - centre);
    const glm::vec3 normal = glm::normalize(glm::cross(at(1.0f, 0.5f) - centre, up));
    const float side = glm::length(at(1.0f, 0.5f) - at(0.0f, 0.5f));
    SB::Camera camera;
    camera.SetFieldOfView(40.0f, 1.0f);
    camera.SetClipPlanes(0.01f * side, 100.0f * side);
    camera.SetUp(up);
    camera.SetPosition(centre + 2.0f * side * normal);
    camera.SetTarget(centre);
    camera.Update();
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    pixels.clear();
    for (const glm::vec2& p : points) {
      const glm::vec4 clip = viewProjection * glm::vec4(at(p.x, p.y), 1.0f);
      const glm::vec2 ndc = glm::vec2(clip) / clip.w;
      pixels.emplace_back(static_cast<int>((ndc.x * 0.5f + 0.5f) * kSize),
                          static_cast<int>((ndc.y * 0.5f + 0.5f) * kSize));
    }
    SB::FBO fbo;
    EXPECT_EQ(fbo.Init(kSize, kSize, true, false, true, false), 0);
    fbo.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    set->Update(nullptr, camera.GetPosition(), 0.0f);
    set->Render(camera);
    VelmoraTest::Image image{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    fbo.Unbind();
    glDisable(GL_DEPTH_TEST);
    for (const auto& m : set->GetMeshes()) m->SetVisible(true);
    return image;
  }
  // The colours drawn at the middle of the square's four quarters, in the
  // order of kQuarters (top left, top right, bottom left, bottom right in the
  // file's own axes).
  std::vector<glm::u8vec3> QuarterColours(const std::string& name) {
    std::vector<glm::ivec2> pixels;
    const VelmoraTest::Image image =
        Draw(name, pixels, {{0.25f, 0.75f}, {0.75f, 0.75f}, {0.25f, 0.25f}, {0.75f, 0.25f}});
    VelmoraTest::WritePNG("textured_" + name + ".png", image);
    std::vector<glm::u8vec3> out;
    if (image.rgba.empty()) return out;
    for (const glm::ivec2& p : pixels) {
      if (p.x < 0 || p.y < 0 || p.x >= kSize || p.y >= kSize) {
        ADD_FAILURE() << "outside the picture: " << p.x << ", " << p.y;
        out.emplace_back(0);
        continue;
      }
      const uint8_t* c = image.At(p.x, p.y);
      out.emplace_back(c[0], c[1], c[2]);
    }
    return out;
  }
  static std::string Text(const std::vector<glm::u8vec3>& colours) {
    std::string out;
    for (const glm::u8vec3& c : colours)
      out += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
             ") ";
    return out;
  }

  fs::path MeshFolder() {
    return fs::path(project->GetProjectFile().GetPathToMeshes().string()) / "default";
  }
  // Position and texture coordinates of every stored vertex, sorted.
  std::vector<std::array<float, 5>> StoredVertices(const std::string& name) {
    SurfaceMesh mesh(name);
    const bool cancelled = false;
    std::vector<std::array<float, 5>> out;
    EXPECT_TRUE(mesh.LoadGeometryFile(MeshFolder() / name, cancelled)) << name;
    EXPECT_TRUE(mesh.HasTextureCoordinates()) << name;
    if (!mesh.GetVertices() || !mesh.HasTextureCoordinates()) return out;
    const int32_t stride = mesh.GetStride();
    const int u = stride == 7 ? 5 : 4;
    for (int32_t k = 0; k < mesh.GetVertexCount(); ++k) {
      const float* w = mesh.GetVertices() + static_cast<size_t>(k) * static_cast<size_t>(stride);
      out.push_back({w[0], w[1], w[2], w[u], w[u + 1]});
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  // Vertices whose colour, as the format of `model` defines it, is not the
  // quarter of the image their place in the square holds; "none" when the
  // model could not be read.
  std::string WrongTexels(const fs::path& model) {
    const auto r = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" +
        (VelmoraTest::SourceDir() / "tests/Foundation/MeshManager/texels_at_vertices.py")
            .string() +
        "' '" + model.string() + "' 2>&1");
    if (r.status != 0) return "none: " + r.output;
    std::istringstream lines(r.output);
    std::string line, wrong;
    int read = 0;
    while (std::getline(lines, line)) {
      float x, y, z;
      int c[3];
      if (std::sscanf(line.c_str(), "%f %f %f %d %d %d", &x, &y, &z, &c[0], &c[1], &c[2]) != 6)
        return "none: " + r.output;
      ++read;
      const glm::u8vec3 want = kQuarters[2 * (y < 0.5f) + (x >= 0.5f)];
      if (glm::u8vec3(c[0], c[1], c[2]) != want) wrong += line + "\n";
    }
    return read == 25 ? wrong : "none: " + std::to_string(read) + " vertices\n" + r.output;
  }

  VelmoraTest::RecordingSink log;
  VoxelProject* project = nullptr;
  std::shared_ptr<MeshManager> manager;
  std::shared_ptr<MeshSet> set;
  fs::path in;
};

TEST_F(TexturedImport, ObjAndGlbOfOneSquareShowTheImageTheWayTheFilesPlaceIt) {
  WriteSquare();
  const auto r = VelmoraTest::RunCommand("cd '" + in.string() +
                                         "' && assimp export square.obj square.glb 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(manager->ImportMeshes({in / "square.obj", in / "square.glb"})) << log.Text();
  LoadStored();
  const std::vector<glm::u8vec3> want(kQuarters.begin(), kQuarters.end());
  for (const std::string name : {"square.obj", "square.glb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Text(QuarterColours(name)), Text(want));
  }
}

// FBX counts v from the image's bottom row as OBJ does: a square with its
// image embedded, written as FBX files write it, draws as the OBJ does.
TEST_F(TexturedImport, AnFbxSquareShowsItsEmbeddedImageAsTheFilePlacesIt) {
  WriteSquare();
  using VelmoraTest::FbxNode;
  FbxNode header("FBXHeaderExtension"), objects("Objects"), connections("Connections");
  header.Child(FbxNode("FBXHeaderVersion").I(1003));
  header.Child(FbxNode("FBXVersion").I(7400));
  FbxNode& g = objects.Child(FbxNode("Geometry").L(100).S(std::string("g\0\1Geometry", 11)).S("Mesh"));
  g.Child(FbxNode("Vertices").Array<double>('d', {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, false));
  g.Child(FbxNode("PolygonVertexIndex").Array<int32_t>('i', {0, 1, -3, 0, 2, -4}, false));
  FbxNode& uv = g.Child(FbxNode("LayerElementUV").I(0));
  uv.Child(FbxNode("MappingInformationType").S("ByPolygonVertex"));
  uv.Child(FbxNode("ReferenceInformationType").S("IndexToDirect"));
  uv.Child(FbxNode("UV").Array<double>('d', {0, 0, 1, 0, 1, 1, 0, 1}, false));
  uv.Child(FbxNode("UVIndex").Array<int32_t>('i', {0, 1, 2, 0, 2, 3}, false));
  FbxNode& layer = g.Child(FbxNode("Layer").I(0));
  layer.Child(FbxNode("Version").I(100));
  FbxNode& element = layer.Child(FbxNode("LayerElement"));
  element.Child(FbxNode("Type").S("LayerElementUV"));
  element.Child(FbxNode("TypedIndex").I(0));
  objects.Child(FbxNode("Model").L(101).S(std::string("m\0\1Model", 8)).S("Mesh"));
  objects.Child(FbxNode("Material").L(102).S(std::string("quarters\0\1Material", 18)).S(""));
  FbxNode& t = objects.Child(FbxNode("Texture").L(103).S(std::string("t\0\1Texture", 10)).S(""));
  t.Child(FbxNode("FileName").S("quarters.png"));
  t.Child(FbxNode("RelativeFilename").S("quarters.png"));
  FbxNode& v = objects.Child(FbxNode("Video").L(104).S(std::string("v\0\1Video", 8)).S("Clip"));
  v.Child(FbxNode("Content").R(VelmoraTest::ReadFileBytes(in / "quarters.png")));
  connections.Child(FbxNode("C").S("OO").L(100).L(101));
  connections.Child(FbxNode("C").S("OO").L(101).L(0));
  connections.Child(FbxNode("C").S("OO").L(102).L(101));
  connections.Child(FbxNode("C").S("OP").L(103).L(102).S("DiffuseColor"));
  connections.Child(FbxNode("C").S("OO").L(104).L(103));
  const fs::path fbx = m_dir.Path() / "fbx/square.fbx";
  fs::create_directories(fbx.parent_path());
  VelmoraTest::WriteFileBytes(fbx, VelmoraTest::WriteFbx({header, objects, connections}));

  ASSERT_TRUE(manager->ImportMeshes({fbx})) << log.Text();
  LoadStored();
  const std::vector<glm::u8vec3> want(kQuarters.begin(), kQuarters.end());
  EXPECT_EQ(Text(QuarterColours("square.fbx")), Text(want));
}

// Exported, the square comes back with every texture coordinate it had
// and its image; and assimp reads both exports (and its conversion of each
// into the other format) with the quarters where the square holds them.
TEST_F(TexturedImport, ExportsGiveBackEveryCoordinateAndShowTheImageAsAssimpReadsThem) {
  WriteSquare();
  ASSERT_TRUE(manager->ImportMeshes({in / "square.obj"})) << log.Text();
  const fs::path out = m_dir.Path() / "out";
  fs::create_directories(out / "glb");
  ASSERT_TRUE(manager->WriteMeshOBJs({"square.obj"}, {out / "back.obj"})) << log.Text();
  ASSERT_TRUE(manager->WriteMeshGLBs({"square.obj"}, {out / "glb/back.glb"})) << log.Text();
  for (const auto& [from, to] : {std::pair<fs::path, fs::path>{out / "back.obj", out / "conv.glb"},
                                 {out / "glb/back.glb", out / "glb/conv.obj"}}) {
    const auto r = VelmoraTest::RunCommand("assimp export '" + from.string() + "' '" +
                                           to.string() + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  for (const fs::path& model :
       {out / "back.obj", out / "glb/back.glb", out / "conv.glb", out / "glb/conv.obj"})
    EXPECT_EQ(WrongTexels(model), "") << model;

  ASSERT_TRUE(manager->ImportMeshes({out / "back.obj", out / "glb/back.glb"})) << log.Text();
  const std::vector<std::array<float, 5>> stored = StoredVertices("square.obj");
  ASSERT_EQ(stored.size(), 25u);
  EXPECT_TRUE(StoredVertices("back.obj") == stored);
  EXPECT_TRUE(StoredVertices("back.glb") == stored);
  // The OBJ's image is back as the first import stored it, and draws so.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(MeshFolder() / "back.mtl"),
            VelmoraTest::ReadFileBytes(MeshFolder() / "square.mtl"));
  LoadStored();
  const std::vector<glm::u8vec3> want(kQuarters.begin(), kQuarters.end());
  EXPECT_EQ(Text(QuarterColours("back.obj")), Text(want));
}

}  // namespace
