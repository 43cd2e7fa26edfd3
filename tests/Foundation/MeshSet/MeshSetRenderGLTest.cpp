// The mesh set drawn on a real context (Mesa under Xvfb): a reviewed
// reference image of two cubes (an opaque red one, selected, behind a
// translucent green one that a cut plane trims), the covered pixels against numpy's
// ray casts from the same camera, a cut under an uneven mesh-set scale, and
// the culling of meshes outside the camera's view against numpy's corner
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneDrawing.h"
#include "SceneGLTest.h"
#include "SceneImages.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;
constexpr int kSize = 96;

// A mesh that counts its draws: those of the mesh pass (one instance each)
// and those of the highlights.
class CountedMesh : public SurfaceMesh {
 public:
  using SurfaceMesh::SurfaceMesh;
  void Render(const SB::Shader* shader) override {
    ++draws;
    SurfaceMesh::Render(shader);
  }
  void RenderInstance(InstanceVertexArray& array, uint32_t slot) override {
    ++draws;
    SurfaceMesh::RenderInstance(array, slot);
    runsQueued = array.runs.size();
  }
  int draws = 0;
  // The runs of multi-draws queued in the pass so far, after this mesh's.
  size_t runsQueued = 0;
};

// A cube of 24 vertices (flat faces, outward counter-clockwise winding),
// uploaded, with its collision mesh.
std::shared_ptr<CountedMesh> Cube(const std::string& name, const glm::vec3& lo,
                                  const glm::vec3& hi) {
  auto mesh = std::make_shared<CountedMesh>(name);
  const glm::vec3 c = 0.5f * (lo + hi), h = 0.5f * (hi - lo);
  std::vector<float> v;
  std::vector<uint16_t> indices;
  for (int axis = 0; axis < 3; ++axis) {
    for (const float sign : {-1.0f, 1.0f}) {
      glm::vec3 n(0.0f), t1(0.0f), t2(0.0f);
      n[axis] = sign;
      t1[(axis + 1) % 3] = 1.0f;
      t2 = glm::cross(n, t1);
      const uint16_t base = static_cast<uint16_t>(v.size() / 4);
      const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const glm::vec2& k : corners) {
        const glm::vec3 p = c + (n + k.x * t1 + k.y * t2) * h;
        v.insert(v.end(), {p.x, p.y, p.z});
        const int8_t packed[4] = {static_cast<int8_t>(127 * n.x), static_cast<int8_t>(127 * n.y),
                                  static_cast<int8_t>(127 * n.z), 0};
        float slot;
        std::memcpy(&slot, packed, 4);
        v.push_back(slot);
      }
      for (const int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + k));
    }
  }
  mesh->SetVertexData(std::move(v), 4);
  mesh->SetIndices16(std::move(indices));
  mesh->SetBoundingBox(lo, hi);
  mesh->UpdateGeometryBuffers(false);
  mesh->UploadGeometry(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

std::string Floats(const float* values, int count) {
  std::ostringstream out;
  out.precision(9);
  for (int i = 0; i < count; ++i) out << (i ? "," : "") << values[i];
  return out.str();
}

std::string Reference(const std::string& arguments) {
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests/Foundation/MeshSet/mesh_set_reference.py").string() +
      "' " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// numpy's covered pixels, bottom line first.
std::vector<std::string> NumpyCover(const SB::Camera& camera,
                                    const std::vector<std::string>& groups) {
  const glm::mat4 vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  std::string arguments =
      "cover " + std::to_string(kSize) + " '" + Floats(glm::value_ptr(vp), 16) + "'";
  for (const std::string& group : groups) arguments += " '" + group + "'";
  std::istringstream lines(Reference(arguments));
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(lines, line)) rows.push_back(line);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kSize));
  return rows;
}

std::string BoxGroup(const SurfaceMesh& mesh, const glm::mat4& world) {
  const auto box = mesh.GetBoundingBox();
  const float lohi[6] = {box.first.x,  box.first.y,  box.first.z,
                         box.second.x, box.second.y, box.second.z};
  return "box:" + Floats(lohi, 6) + "," + Floats(glm::value_ptr(world), 16);
}

std::string PlaneGroup(const SurfaceMesh& mesh, const glm::mat4& world, const glm::vec4& plane) {
  return BoxGroup(mesh, world) + ";plane:" + Floats(glm::value_ptr(plane), 4) +
         ";planemap:" + Floats(glm::value_ptr(world), 16);
}

class MeshSetRender : public SceneGLTest {
 protected:
  void SetUp() override {
    SceneGLTest::SetUp();
    ConfigManager::SetBoolVariable("renderMeshBackFaces", false);
    ConfigManager::SetBoolVariable("shinySurfaces", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);
    ASSERT_EQ(fbo.Init(kSize, kSize, true, false, true, false), 0);
  }
  VelmoraTest::Image Draw(MeshSet& set, const SB::Camera& camera) {
    fbo.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    set.Update(nullptr, camera.GetPosition(), 0.0f);
    // The highlight pass of a camera looking the other way records its view:
    // the mesh pass must cull with its own camera, not with that one.
    SB::Camera away = camera;
    away.SetTarget(2.0f * camera.GetPosition());
    away.Update();
    set.RenderHighlights(away);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set.Render(camera);
    set.RenderHighlights(camera);
    VelmoraTest::Image image{kSize, kSize, VelmoraTest::ReadPixelsRGBA(kSize, kSize)};
    fbo.Unbind();
    glDisable(GL_DEPTH_TEST);
    return image;
  }
  // Pixels that differ between the image's coverage and numpy's.
  static int Mismatches(const VelmoraTest::Image& image, const std::vector<std::string>& rows) {
    int mismatches = 0;
    for (int y = 0; y < kSize && y < static_cast<int>(rows.size()); ++y) {
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* p = image.At(x, y);
        const bool drawn = p[0] + p[1] + p[2] > 0;
        mismatches += drawn != (rows[y][x] == '1');
      }
    }
    return mismatches;
  }
  SB::FBO fbo;
};

TEST_F(MeshSetRender, TwoCubesWithAHighlightAndACutMatchTheReferenceAndNumpy) {
  MeshSet set(nullptr, false);
  auto red = Cube("red", {-0.2f, 0.6f, -0.6f}, {1.0f, 1.8f, 0.6f});
  red->SetColor({0.9f, 0.1f, 0.1f});
  auto green = Cube("green", {-1.0f, -1.2f, -0.5f}, {0.1f, -0.1f, 0.5f});
  green->SetColor({0.1f, 0.9f, 0.2f});
  green->SetOpacity(0.5f);
  // Added front first: the draw order must put the opaque one first.
  set.AddMesh(green);
  set.AddMesh(red);
  red->SetSelected(true);
  // The plane takes the green cube's lower left corner away.
  const glm::vec4 plane = glm::vec4(glm::normalize(glm::vec3(1, 0, 1)), 0.45f);
  set.SetCutPlane(plane, 0);
  set.SetCutPlaneCount(1);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({1.5f, -6.0f, 2.5f});
  const VelmoraTest::Image image = Draw(set, camera);
  VelmoraTest::WritePNG("mesh_set_cubes.png", image);
  EXPECT_EQ(VelmoraTest::CompareWithReference(image, "mesh_set_cubes"), "");
  EXPECT_EQ(red->draws, 3);  // the mesh pass, then both highlight draws
  EXPECT_EQ(green->draws, 1);

  // The highlight covers the whole selected cube, uncut, through the green
  // one; the green cube shows where its front faces survive the plane.
  const std::vector<std::string> rows = NumpyCover(
      camera, {BoxGroup(*red, glm::mat4(1.0f)), PlaneGroup(*green, glm::mat4(1.0f), plane)});
  EXPECT_LE(Mismatches(image, rows), 6);
  // The highlight's orange, and the translucent green over the empty
  // background (half its colour).
  int orange = 0, greenPixels = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* p = image.At(x, y);
      orange += p[0] > 120 && p[1] > 50 && p[2] < 40 && p[1] < p[0];
      greenPixels += p[1] > 30 && p[1] > 2 * p[0] && p[1] < 200;
    }
  }
  EXPECT_GT(orange, 300);
  EXPECT_GT(greenPixels, 300);
}

TEST_F(MeshSetRender, ACutUnderAnUnevenSetScaleLandsWhereNumpyPutsIt) {
  MeshSet set(nullptr, false);
  auto cube = Cube("cube", glm::vec3(-0.5f), glm::vec3(0.5f));
  cube->SetColor({0.8f, 0.8f, 0.8f});
  set.AddMesh(cube);
  const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 4));
  set.SetTransform(scale);
  // Tilted in y and z, where the scale differs: a normal carried by the
  // inverse instead of its transpose would tilt the cut.
  const glm::vec4 plane(glm::normalize(glm::vec3(0, 1, 1)), -0.3f);
  set.SetCutPlane(plane, 0);
  set.SetCutPlaneCount(1);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({5.0f, -7.0f, 4.0f});
  const VelmoraTest::Image image = Draw(set, camera);
  VelmoraTest::WritePNG("mesh_set_scaled_cut.png", image);
  const std::vector<std::string> cut = NumpyCover(camera, {PlaneGroup(*cube, scale, plane)});
  EXPECT_LE(Mismatches(image, cut), 6);
  // The same cube uncut covers clearly more: the plane did cut.
  const std::vector<std::string> whole = NumpyCover(camera, {BoxGroup(*cube, scale)});
  EXPECT_GT(Mismatches(image, whole), 100);
}

// Stride 5: the cube's vertices with a colour word (red, green, blue, layer
// 0) after the normal, uploaded again.
void GiveVertexColours(SurfaceMesh& mesh, const glm::u8vec3& colour) {
  const float* v = mesh.GetVertices();
  ASSERT_NE(v, nullptr);
  std::vector<float> coloured;
  for (int i = 0; i < mesh.GetVertexCount(); ++i) {
    coloured.insert(coloured.end(), v + 4 * i, v + 4 * i + 4);
    const uint8_t bytes[4] = {colour.r, colour.g, colour.b, 0};
    float word;
    std::memcpy(&word, bytes, 4);
    coloured.push_back(word);
  }
  mesh.SetVertexData(std::move(coloured), 5);
  mesh.UploadGeometry(false);
}

TEST_F(MeshSetRender, AMeshIsDrawnWithTheLayoutItHasNowAfterAnUploadOrASharedMaterial) {
  MeshSet set(nullptr, false);
  auto cube = Cube("cube", glm::vec3(-0.8f), glm::vec3(0.8f));
  cube->SetColor({0.9f, 0.9f, 0.9f});
  set.AddMesh(cube);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({2.0f, -5.0f, 1.5f});
  auto centre = [&](const VelmoraTest::Image& image) {
    const uint8_t* p = image.At(kSize / 2, kSize / 2);
    return glm::ivec3(p[0], p[1], p[2]);
  };
  const glm::ivec3 grey = centre(Draw(set, camera));
  EXPECT_GT(grey.r, 40);
  EXPECT_LE(std::abs(grey.r - grey.g) + std::abs(grey.g - grey.b), 3) << grey.r << "," << grey.g;
  // New buffers with per-vertex colours: the attribute formats of the
  // first layout must not be drawn with.
  GiveVertexColours(*cube, {230, 20, 20});
  const glm::ivec3 red = centre(Draw(set, camera));
  EXPECT_GT(red.r, 40);
  EXPECT_GT(red.r, 4 * red.g) << red.r << "," << red.g << "," << red.b;
  // A colourless material's flags: the colours are no longer read.
  auto plain = std::make_shared<SurfaceMesh>("plain");
  cube->ShareMaterial(plain);
  EXPECT_EQ(centre(Draw(set, camera)), grey);
}

// Stride 6: the cube's vertices with texture coordinates (0.5, 0.5) after
// the normal, uploaded again.
void GiveTextureCoordinates(SurfaceMesh& mesh) {
  const float* v = mesh.GetVertices();
  ASSERT_NE(v, nullptr);
  std::vector<float> mapped;
  for (int i = 0; i < mesh.GetVertexCount(); ++i) {
    mapped.insert(mapped.end(), v + 4 * i, v + 4 * i + 4);
    mapped.insert(mapped.end(), {0.5f, 0.5f});
  }
  mesh.SetVertexData(std::move(mapped), 6);
  mesh.UploadGeometry(false);
}

TEST_F(MeshSetRender, EachDrawOfAPassTakesItsOwnMaterialFlags) {
  MeshSet set(nullptr, false);
  // Both red and both with texture coordinates; only the left one has a
  // material, a one-texel blue image.
  auto textured = Cube("textured", glm::vec3(-1.4f, -0.5f, -0.5f), glm::vec3(-0.4f, 0.5f, 0.5f));
  auto plain = Cube("plain", glm::vec3(0.4f, -0.5f, -0.5f), glm::vec3(1.4f, 0.5f, 0.5f));
  for (const auto& mesh : {textured, plain}) {
    GiveTextureCoordinates(*mesh);
    mesh->SetColor({0.9f, 0.1f, 0.1f});
    set.AddMesh(mesh);
  }
  MeshMaterialRecord material;
  material.m_pixelFormat = Raster::RGB8;
  material.m_size = glm::ivec3(1, 1, 1);
  material.m_rawSize = 3;
  material.m_textureBlob = {20, 40, 230};
  ASSERT_TRUE(textured->CreateTexture(std::move(material)));
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.0f, -6.0f, 1.0f});
  const VelmoraTest::Image image = Draw(set, camera);
  VelmoraTest::WritePNG("mesh_set_material.png", image);
  int blueLeft = 0, redRight = 0, other = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* p = image.At(x, y);
      if (p[0] + p[1] + p[2] == 0) continue;
      const bool blue = p[2] > 2 * p[0] && p[2] > 2 * p[1];
      const bool red = p[0] > 2 * p[1] && p[0] > 2 * p[2];
      if (x < kSize / 2 && blue) {
        ++blueLeft;
      } else if (x >= kSize / 2 && red) {
        ++redRight;
      } else {
        ++other;
      }
    }
  }
  EXPECT_GT(blueLeft, 300);
  EXPECT_GT(redRight, 300);
  EXPECT_EQ(other, 0);
}

TEST_F(MeshSetRender, AMeshMovedOnItsOwnLandsWhereNumpyPutsIt) {
  MeshSet set(nullptr, false);
  const glm::mat4 setScale = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 1.5f));
  set.SetTransform(setScale);
  auto still = Cube("still", glm::vec3(-1.2f, -0.4f, -0.4f), glm::vec3(-0.4f, 0.4f, 0.4f));
  auto moved = Cube("moved", glm::vec3(-0.4f), glm::vec3(0.4f));
  still->SetColor({0.2f, 0.4f, 0.9f});
  moved->SetColor({0.9f, 0.7f, 0.1f});
  const glm::mat4 motion = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.1f, 0.2f, 0.3f)),
                                       0.6f, glm::vec3(0.0f, 0.0f, 1.0f));
  moved->SetTransform(motion);
  set.AddMesh(still);
  set.AddMesh(moved);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({1.0f, -6.0f, 2.0f});
  const VelmoraTest::Image image = Draw(set, camera);
  VelmoraTest::WritePNG("mesh_set_moved.png", image);
  const std::vector<std::string> rows =
      NumpyCover(camera, {BoxGroup(*still, setScale), BoxGroup(*moved, setScale * motion)});
  EXPECT_LE(Mismatches(image, rows), 6);
  // Each cube in its own colour: the draws read their own entries.
  int blue = 0, yellow = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* p = image.At(x, y);
      blue += p[2] > 2 * p[0] && p[2] > 40;
      yellow += p[0] > 2 * p[2] && p[1] > 2 * p[2] && p[0] > 40;
    }
  }
  EXPECT_GT(blue, 200);
  EXPECT_GT(yellow, 200);
}

TEST_F(MeshSetRender, PassesWithMoreAndFewerMeshesDrawTheSameMeshesAlike) {
  MeshSet set(nullptr, false);
  auto a = Cube("a", glm::vec3(-1.0f, -0.5f, -0.5f), glm::vec3(0.0f, 0.5f, 0.5f));
  auto b = Cube("b", glm::vec3(0.2f, -0.5f, -0.2f), glm::vec3(1.0f, 0.3f, 0.6f));
  a->SetColor({0.8f, 0.3f, 0.3f});
  b->SetColor({0.3f, 0.8f, 0.3f});
  b->SetOpacity(0.6f);
  set.AddMesh(a);
  set.AddMesh(b);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.5f, -5.0f, 1.0f});
  const VelmoraTest::Image first = Draw(set, camera);
  // More draws than the buffers of the first passes hold, then the first
  // set again, over more passes than there are buffers to take turns.
  std::vector<std::string> extra;
  for (int i = 0; i < 40; ++i) {
    const glm::vec3 c(-2.0f + 0.1f * static_cast<float>(i), 2.0f, -1.0f + 0.05f * i);
    auto mesh = Cube("extra" + std::to_string(i), c - 0.05f, c + 0.05f);
    mesh->SetColor({0.1f, 0.1f, 0.9f});
    set.AddMesh(mesh);
    extra.push_back(mesh->GetName());
  }
  const VelmoraTest::Image crowded = Draw(set, camera);
  EXPECT_NE(crowded.rgba, first.rgba);
  for (const std::string& name : extra) set.RemoveMesh(name);
  for (int pass = 0; pass < 5; ++pass) {
    const VelmoraTest::Image again = Draw(set, camera);
    ASSERT_EQ(again.rgba, first.rgba) << "pass " << pass;
  }
}

TEST_F(MeshSetRender, AnEmptySetDrawsNothingAndLeavesTheStateAsTheNextPassExpects) {
  MeshSet set(nullptr, false);
  set.SetCutPlane(glm::vec4(0, 0, 1, -0.25f), 9);
  set.SetCutPlaneCount(10);
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.0f, -6.0f, 0.0f});
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  const VelmoraTest::Image image = Draw(set, camera);
  for (size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(image.rgba[i], 0) << i;
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLboolean depthWrites = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_TRUE(depthWrites);
  // The program still got every plane slot and the count.
  const SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Mesh.vs", "Mesh.fs");
  ASSERT_NE(program, nullptr);
  GLint count = -1;
  glGetUniformiv(program->GetProgramID(), program->GetUniform("u_planeCount").location, &count);
  EXPECT_EQ(count, 10);
  GLfloat point[4] = {0, 0, 0, 0};
  glGetUniformfv(program->GetProgramID(),
                 glGetUniformLocation(program->GetProgramID(), "u_planePoints[9]"), point);
  EXPECT_FLOAT_EQ(point[2], 0.25f);
}

TEST_F(MeshSetRender, MeshesOutsideThePerspectiveViewAreNotDrawn) {
  MeshSet set(nullptr, false);
  const glm::vec3 centres[] = {{0, 0, 0},    {0, 30, 0}, {0, -10, 0}, {9, 0, 0},
                               {3.5f, 0, 0}, {0, 0, 20}, {0, 60, 0},  {-2.5f, 3, 1.8f}};
  std::vector<std::shared_ptr<CountedMesh>> meshes;
  std::string boxes;
  for (size_t i = 0; i < std::size(centres); ++i) {
    auto mesh = Cube("cube" + std::to_string(i), centres[i] - 0.5f, centres[i] + 0.5f);
    set.AddMesh(mesh);
    meshes.push_back(mesh);
    const float lohi[6] = {centres[i].x - 0.5f, centres[i].y - 0.5f, centres[i].z - 0.5f,
                           centres[i].x + 0.5f, centres[i].y + 0.5f, centres[i].z + 0.5f};
    boxes += (boxes.empty() ? "" : ",") + Floats(lohi, 6);
  }
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.0f, -6.0f, 0.0f});
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  set.Update(nullptr, camera.GetPosition(), 0.0f);
  set.Render(camera);
  fbo.Unbind();
  const glm::mat4 vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  std::istringstream answers(
      Reference("cull '" + Floats(glm::value_ptr(vp), 16) + "' '" + boxes + "'"));
  int drawn = 0, skipped = 0;
  for (const auto& mesh : meshes) {
    int expected = -1;
    answers >> expected;
    EXPECT_EQ(mesh->draws, expected) << mesh->GetName();
    (expected ? drawn : skipped) += 1;
  }
  // Both kinds occur: behind the eye, beyond the far plane, off to a side.
  EXPECT_GE(drawn, 2);
  EXPECT_GE(skipped, 3);
}

// The same cube with 32-bit indices: buffers of another index size.
std::shared_ptr<CountedMesh> WithWideIndices(const SurfaceMesh& cube) {
  auto mesh = std::make_shared<CountedMesh>(cube.GetName() + "-wide");
  mesh->SetVertexData(
      std::vector<float>(cube.GetVertices(), cube.GetVertices() + 4 * cube.GetVertexCount()), 4);
  std::vector<int32_t> indices(cube.GetIndices16(), cube.GetIndices16() + cube.GetIndexCount());
  mesh->SetIndices32(std::move(indices));
  const auto box = cube.GetBoundingBox();
  mesh->SetBoundingBox(box.first, box.second);
  mesh->UpdateGeometryBuffers(false);
  mesh->UploadGeometry(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

TEST_F(MeshSetRender, MeshesOfMixedLayoutsInSharedBuffersEachDrawTheirOwnGeometryAndColour) {
  // Twelve cubes of different sizes in a row of columns, in three layouts
  // (plain with 16-bit indices, per-vertex colours, 32-bit indices) whose
  // draw order interleaves them; one translucent. Each cube's pixels must
  // be those it has when drawn alone: a command naming another mesh's
  // slice, or a run drawn with another run's buffers, moves or recolours it.
  std::vector<std::shared_ptr<CountedMesh>> cubes;
  std::vector<std::string> groups;
  for (int i = 0; i < 12; ++i) {
    const float size = 0.18f + 0.02f * static_cast<float>(i);
    const glm::vec3 centre(-2.2f + 0.4f * static_cast<float>(i % 12), 0.25f * (i % 3),
                           i % 2 == 0 ? 0.5f : -0.5f);
    auto cube = Cube("cube" + std::to_string(i), centre - size, centre + size);
    if (i % 3 == 1) {
      GiveVertexColours(*cube, {static_cast<uint8_t>(40 + 17 * i), 200, 30});
    } else if (i % 3 == 2) {
      cube = WithWideIndices(*cube);
    }
    cube->SetColor(
        {0.1f + 0.07f * static_cast<float>(i), 0.9f - 0.06f * static_cast<float>(i), 0.5f});
    if (i == 7) cube->SetOpacity(0.5f);
    cubes.push_back(cube);
    groups.push_back(BoxGroup(*cube, glm::mat4(1.0f)));
  }
  ASSERT_TRUE(cubes[1]->UsesShortIndicesOnGpu());
  ASSERT_FALSE(cubes[2]->UsesShortIndicesOnGpu());
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.3f, -7.5f, 1.2f});
  std::vector<VelmoraTest::Image> alone;
  for (const auto& cube : cubes) {
    MeshSet single(nullptr, false);
    single.AddMesh(cube);
    alone.push_back(Draw(single, camera));
  }
  MeshSet set(nullptr, false);
  for (const auto& cube : cubes) set.AddMesh(cube);
  const VelmoraTest::Image image = Draw(set, camera);
  VelmoraTest::WritePNG("mesh_set_mixed_layouts.png", image);
  EXPECT_LE(Mismatches(image, NumpyCover(camera, groups)), 12);
  // Where exactly one cube covers a pixel when drawn alone, the whole set
  // shows that cube's colour there (the translucent one is left out: what
  // lies behind it shows through).
  int compared = 0, wrong = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int owner = -1, owners = 0;
      for (size_t i = 0; i < alone.size(); ++i) {
        const uint8_t* p = alone[i].At(x, y);
        if (p[0] + p[1] + p[2] > 0) owner = static_cast<int>(i), ++owners;
      }
      if (owners != 1 || owner == 7) continue;
      const uint8_t* want = alone[static_cast<size_t>(owner)].At(x, y);
      const uint8_t* got = image.At(x, y);
      ++compared;
      wrong +=
          std::abs(want[0] - got[0]) + std::abs(want[1] - got[1]) + std::abs(want[2] - got[2]) > 6;
    }
  }
  EXPECT_GT(compared, 800);
  EXPECT_EQ(wrong, 0) << "of " << compared;
  for (const auto& cube : cubes) EXPECT_EQ(cube->draws, 2) << cube->GetName();
}

TEST_F(MeshSetRender, MeshesOfOneLayoutAreDrawnAsOneRunAndTheTranslucentOnesAsAnother) {
  MeshSet set(nullptr, false);
  std::vector<std::shared_ptr<CountedMesh>> cubes;
  for (int i = 0; i < 30; ++i) {
    const glm::vec3 c(-1.5f + 0.1f * static_cast<float>(i), 0.0f, 0.3f * std::sin(1.0f * i));
    auto cube = Cube("c" + std::to_string(i), c - 0.04f, c + 0.04f);
    cube->SetColor({0.7f, 0.7f, 0.2f});
    set.AddMesh(cube);
    cubes.push_back(cube);
  }
  for (const auto& cube : cubes)
    ASSERT_EQ(cube->GetGpuBuffers().GetVertexBuffer(), cubes[0]->GetGpuBuffers().GetVertexBuffer());
  const SB::Camera camera = VelmoraTest::LookAtOrigin({0.0f, -5.0f, 0.5f});
  const VelmoraTest::Image opaque = Draw(set, camera);
  size_t runs = 0;
  for (const auto& cube : cubes) runs = std::max(runs, cube->runsQueued);
  EXPECT_EQ(runs, 1u) << "thirty opaque meshes of one layout";
  // Translucent meshes go last, in a run of their own, drawn with blending.
  for (int i = 0; i < 30; i += 4) cubes[static_cast<size_t>(i)]->SetOpacity(0.5f);
  const VelmoraTest::Image mixed = Draw(set, camera);
  runs = 0;
  for (const auto& cube : cubes) runs = std::max(runs, cube->runsQueued);
  EXPECT_EQ(runs, 2u);
  // The translucent cubes are dimmer over the black background; the others
  // as before.
  int dimmer = 0, same = 0;
  for (size_t i = 0; i < opaque.rgba.size(); i += 4) {
    if (opaque.rgba[i] == 0) continue;
    if (mixed.rgba[i] < opaque.rgba[i] - 10) ++dimmer;
    if (mixed.rgba[i] == opaque.rgba[i]) ++same;
  }
  EXPECT_GT(dimmer, 20);
  EXPECT_GT(same, 100);
}

}  // namespace
