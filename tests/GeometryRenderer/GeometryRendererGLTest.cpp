// The geometry renderer drawing into a real frame buffer (Mesa under Xvfb):
// pictures against reviewed references, centres against numpy's projection,
// the mirror pass, draw-call and triangle counts, and the uniforms each
// program receives.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryTestSupport.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBPVR.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

// 16 x 16 quadrants, top first: red | green over blue | white.
SB::TexturePtr QuadrantTexture() {
  // Rows are appended top first, four bytes per pixel in RGBA order, so the finished string holds
  // 16 * 16 * 4 = 1024 bytes.
  std::string data;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool right = x >= 8, bottom = y >= 8;
      // Each channel is 255 in the quadrants whose colour contains it. Pixel (12, 3) is right and
      // not bottom, giving 0, 255, 0 (green); pixel (12, 12) is both, giving 255, 255, 255
      // (white). Four different colours make a flipped or rotated texture visible in the picture.
      const uint8_t r = (!bottom && !right) || (bottom && right) ? 255 : 0;
      const uint8_t g = (!bottom && right) || (bottom && right) ? 255 : 0;
      const uint8_t b = bottom ? 255 : 0;
      data += static_cast<char>(r);
      data += static_cast<char>(g);
      data += static_cast<char>(b);
      data += static_cast<char>(255);
    }
  // The pixels are packed as a PVR file in memory and go through the texture manager's loader, so
  // no image file is needed on disk.
  const std::string file = SB::PVR::Write(SB::PVR::Format::RGBA8, 16, 16, 1, 1, data);
  return SB::TextureManager::LoadTexture(
      SB::FileHandle(new SB::MemoryFileCopy(file.data(), file.size()), "quadrants.pvr"),
      "quadrants.pvr", false);
}

// The name serves twice, as the suffix of the generated test name and as the key of the reference
// picture. It must therefore be unique and consist only of letters, digits and underscores, as
// GoogleTest demands of parameter names.
struct Scene {
  const char* name;
  std::function<void(GeometryRenderer&)> fill;
};

// GoogleTest evaluates this list while registering the tests, before a fixture has been set up.
// The lambdas put off QuadrantTexture() and the renderer calls until the test body runs them, so
// do not create textures directly in the list.
std::vector<Scene> Scenes() {
  return {
      {"lines",
       [](GeometryRenderer& r) {
         // AddVertex only collects vertices; the closing Add call turns those collected so far
         // into a primitive. Three vertices in a strip make two segments here.
         r.AddVertex({-1.5f, 0.0f, -1.0f}, 0.05f, glm::ivec3(255, 40, 40));
         r.AddVertex({0.0f, 0.0f, 1.2f}, 0.05f, glm::ivec3(255, 40, 40));
         r.AddVertex({1.5f, 0.5f, -0.5f}, 0.1f, glm::ivec3(40, 255, 40));
         r.AddLineStrip();
       }},
      {"points",
       [](GeometryRenderer& r) {
         r.AddVertex({-1.0f, 0.0f, 0.5f}, 0.15f, glm::ivec3(255, 200, 0));
         r.AddVertex({1.0f, 1.0f, -0.5f}, 0.2f, glm::ivec4(0, 200, 255, 255));
         r.AddVertex({0.3f, -1.0f, 1.0f}, 0.1f, glm::ivec3(255, 255, 255));
         r.AddPoints();
       }},
      {"glow_tubes",
       [](GeometryRenderer& r) {
         r.AddVertex({-1.5f, 0.0f, 1.0f}, 0.08f, glm::ivec3(255, 0, 255));
         r.AddVertex({0.0f, 0.0f, -1.0f}, 0.08f, glm::ivec3(255, 0, 255));
         r.AddVertex({1.5f, 0.0f, 1.0f}, 0.08f, glm::ivec3(0, 255, 255));
         r.AddGlowCylinderStrip();
       }},
      {"spheres",
       [](GeometryRenderer& r) {
         r.AddVertex({-1.2f, 0.0f, 0.0f}, 0.4f, glm::ivec3(255, 80, 80));
         r.AddVertex({0.5f, 1.0f, 0.6f}, 0.5f, glm::ivec3(80, 255, 80));
         r.AddVertex({1.0f, -1.0f, -0.8f}, 0.3f, glm::ivec3(80, 80, 255));
         r.AddSpheres();
       }},
      {"cylinder_strip",
       [](GeometryRenderer& r) {
         r.AddVertex({-1.5f, 0.0f, -1.0f}, 0.15f, glm::ivec3(220, 220, 80));
         r.AddVertex({-0.5f, 0.0f, 0.8f}, 0.2f, glm::ivec3(220, 220, 80));
         r.AddVertex({0.5f, 0.0f, -0.4f}, 0.15f, glm::ivec3(80, 220, 220));
         r.AddVertex({1.5f, 0.0f, 1.0f}, 0.1f, glm::ivec3(80, 220, 220));
         r.AddCylinderStrip();
       }},
      {"box",
       [](GeometryRenderer& r) {
         // Each glm call multiplies on the right, so the last one acts on the box first: it is
         // scaled to unequal sides, then tilted 0.4 rad about x, then turned 0.6 rad about z.
         // Scaling first keeps the corners at right angles.
         glm::mat4 m = glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0.0f, 0.0f, 1.0f));
         m = glm::rotate(m, 0.4f, glm::vec3(1.0f, 0.0f, 0.0f));
         m = glm::scale(m, glm::vec3(1.6f, 1.0f, 1.2f));
         r.AddBox(m, glm::ivec3(200, 120, 60));
         r.AddBoxes();
       }},
      {"billboard",
       [](GeometryRenderer& r) {
         r.SetBillboardTexture(QuadrantTexture(), glm::ivec2(16, 16));
         r.AddVertex({0.0f, 0.0f, 0.0f}, 0.1f, glm::ivec3(255, 255, 255));
         r.AddTexturedBillboards();
       }},
      {"planes",
       [](GeometryRenderer& r) {
         r.SetBillboardTexture(QuadrantTexture(), glm::ivec2(0, 0), glm::ivec2(0, 0));
         // Three vertices describe one plane: a corner, its neighbour along x and its neighbour
         // along z, here with edges 1.2 long. The three kinds of plane are kept 0.2 apart in x so
         // that they do not overlap.
         r.AddVertex({-2.0f, 0.0f, 0.2f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddVertex({-0.8f, 0.0f, 0.2f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddVertex({-2.0f, 0.0f, 1.4f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddTexturedPlanes();
         r.AddVertex({-0.6f, 0.0f, -1.0f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddVertex({0.6f, 0.0f, -1.0f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddVertex({-0.6f, 0.0f, 0.2f}, 0.0f, glm::ivec3(255, 255, 255));
         r.AddRoundedTexturedPlanes();
         // Alpha 128 of 255 is about half opacity, which sets this plane apart from the opaque
         // vertex colours of the other two.
         r.AddVertex({0.8f, 0.0f, 0.2f}, 0.0f, glm::ivec4(255, 255, 255, 128));
         r.AddVertex({2.0f, 0.0f, 0.2f}, 0.0f, glm::ivec4(255, 255, 255, 128));
         r.AddVertex({0.8f, 0.0f, 1.4f}, 0.0f, glm::ivec4(255, 255, 255, 128));
         r.AddAlphaTexturedPlanes(false);
       }},
  };
}

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one SceneGLTest already supplies.
class GeometryPictureTest : public SceneGLTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(GeometryPictureTest, MatchesTheReviewedReference) {
  // The argument is the number of clip plane slots. Ten slots are reserved here but no plane is
  // set, so nothing is meant to be cut.
  GeometryRenderer renderer(10);
  // The sink has to exist before LoadShaders so that its text can explain a program that fails the
  // validity check below.
  VelmoraTest::RecordingSink sink;
  renderer.LoadShaders();
  // All programs are checked, not just those this scene draws with, so a broken shader fails every
  // scene with its index and the log.
  for (int i = 0; i < GeometryRenderer::PROGRAM_COUNT; ++i)
    ASSERT_TRUE(renderer.GetProgram(static_cast<GeometryRenderer::Program>(i))->IsValid())
        << i << ": " << sink.Text();
  GetParam().fill(renderer);
  SB::Camera camera = VelmoraTest::FixedCamera();
  const std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera);
  ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
  // Counts pixels whose red, green and blue add up to more than 30; alpha is left out because an
  // opaque background would count as lit. Without this check an empty picture could pass against
  // an equally empty reference.
  size_t lit = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 30;
  EXPECT_GT(lit, 50u) << "nothing was drawn";
  EXPECT_EQ(VelmoraTest::CompareWithReference(GetParam().name, pixels), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, GeometryPictureTest, ::testing::ValuesIn(Scenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// The centre of every glow point and sphere where numpy puts it.
TEST_F(SceneGLTest, PointAndSphereCentresLandWhereTheCameraProjectsThem) {
  const std::vector<glm::vec3> centres = {
      {-1.6f, 0.5f, 1.0f}, {1.3f, -0.5f, 0.9f}, {0.2f, 1.5f, -1.1f}, {-0.9f, -1.0f, -0.7f}};
  SB::Camera camera = VelmoraTest::FixedCamera();
  const std::vector<glm::vec2> expected = VelmoraTest::ProjectWithNumpy(camera, centres);
  // The loops below rely on one expected position per centre, so a failed numpy run stops the test
  // here instead of leaving nothing to compare.
  ASSERT_EQ(expected.size(), centres.size()) << "numpy did not answer";
  for (bool spheres : {false, true}) {
    SCOPED_TRACE(spheres ? "spheres" : "glow points");
    // A fresh renderer for each kind keeps the glow points out of the sphere picture.
    GeometryRenderer renderer(0);
    renderer.LoadShaders();
    for (const glm::vec3& c : centres) renderer.AddVertex(c, 0.12f, glm::ivec3(255, 255, 255));
    if (spheres)
      renderer.AddSpheres();
    else
      renderer.AddPoints();
    // Covered area, not brightness: the lit spheres are dark on the side
    // away from sun and sky, which would pull a brightness centroid off.
    const std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera, 0.0f);
    // The centres lie far apart compared with the radius of 0.12, so each should form its own
    // blob. If two merged, three blobs would be found for four centres and the size check would
    // stop the test.
    const std::vector<glm::vec2> blobs = VelmoraTest::CoveredBlobCentroids(pixels);
    ASSERT_EQ(blobs.size(), centres.size());
    for (const glm::vec2& e : expected) {
      // Blobs are not matched by index, since their order need not follow that of the centres.
      // Each expected centre takes its closest blob, which may be at most one pixel away.
      float nearest = 1e9f;
      for (const glm::vec2& b : blobs) nearest = std::min(nearest, glm::length(b - e));
      EXPECT_LE(nearest, 1.0f) << "expected centre " << e.x << ", " << e.y;
    }
  }
}

// With the identity mirror the picture is the normal one reflected across the
// own camera's view y-z plane: columns swapped left for right.
TEST_F(SceneGLTest, DrawMirroredWithIdentityReflectsAcrossTheViewYZPlane) {
  SB::Camera camera = VelmoraTest::FixedCamera();
  // The scene is deliberately lopsided in position, size and colour. A symmetric one would look
  // the same after the reflection and prove nothing.
  auto fill = [](GeometryRenderer& r) {
    r.AddVertex({-1.5f, 0.0f, 1.0f}, 0.1f, glm::ivec3(255, 60, 60));
    r.AddVertex({-0.2f, 0.5f, 0.4f}, 0.06f, glm::ivec3(255, 60, 60));
    r.AddVertex({0.9f, 0.0f, -1.2f}, 0.06f, glm::ivec3(60, 255, 60));
    r.AddLineStripWithPoints();
    r.AddVertex({1.2f, 1.0f, 1.1f}, 0.2f, glm::ivec3(60, 60, 255));
    r.AddPoints();
  };
  GeometryRenderer renderer(0);
  renderer.LoadShaders();
  ASSERT_TRUE(renderer.GetProgram(GeometryRenderer::PROGRAM_LINES)->IsValid());
  ASSERT_TRUE(renderer.GetProgram(GeometryRenderer::PROGRAM_POINTS)->IsValid());
  // The lists are filled once and drawn twice: an ordinary render leaves them in place, so
  // DrawMirrored below works on the same geometry.
  fill(renderer);
  const std::vector<uint8_t> normal = VelmoraTest::RenderToImage(renderer, camera);

  SB::Camera source = VelmoraTest::FixedCamera();
  // The source camera is moved away from the own camera so that the transform check at the end can
  // tell the axes of one from the target of the other. Update comes before the pose is read.
  source.SetPosition(glm::vec3(3.0f, 2.0f, 1.0f));
  source.Update();
  renderer.SetSourceCamera(&source);
  // GetMirrorCamera gives write access to the renderer's own camera. With the pose used for the
  // normal picture, the reflection is the only difference left between the two images.
  renderer.GetMirrorCamera() = camera;
  SB::FBO fbo;
  // Init reports success with 0.
  ASSERT_EQ(fbo.Init(256, 256, true, false, true, false), 0);
  fbo.Bind();
  glViewport(0, 0, 256, 256);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.DrawMirrored(glm::mat4(1.0f));
  const std::vector<uint8_t> mirrored = VelmoraTest::ReadPixelsRGBA(256, 256);
  fbo.Unbind();

  size_t lit = 0, off = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) {
        // Column x is compared with column 255 - x of the same row, for example 10 with 245. Both
        // counters work per colour channel, so one white pixel adds three to lit.
        const int a = normal[(y * 256 + x) * 4 + c];
        const int b = mirrored[(y * 256 + (255 - x)) * 4 + c];
        lit += a > 30;
        off += std::abs(a - b) > 2;
      }
  // Without this lower bound two black pictures would pass, as 0 differences are within 1% of 0.
  // The limit below uses integer division: 1099 lit channels allow 10 that differ by more than 2.
  EXPECT_GT(lit, 200u);
  EXPECT_LE(off, lit / 100) << "the mirrored picture is not the reflected normal one";

  // The mirror transform: the source camera's axes at the own camera's target.
  const glm::mat4 pose = source.GetCameraToWorldMatrix();
  const glm::mat4 transform = renderer.GetMirrorTransform();
  // glm indexes matrices by column, so columns 0 to 2 are the axes and column 3 is the position.
  // The axes are compared exactly, with no tolerance.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(transform[c], pose[c]);
  EXPECT_EQ(transform[3], glm::vec4(camera.GetTarget(), 1.0f));
}

struct MirrorState {
  GLint cullFace = 0;
  GLboolean cull = GL_FALSE, depthTest = GL_FALSE, depthMask = GL_FALSE;
  GLint depthFunc = 0;
};
// Only queries the context and changes nothing, so it can be called in the middle of a pass.
MirrorState ReadMirrorState() {
  MirrorState state;
  glGetIntegerv(GL_CULL_FACE_MODE, &state.cullFace);
  state.cull = glIsEnabled(GL_CULL_FACE);
  state.depthTest = glIsEnabled(GL_DEPTH_TEST);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &state.depthMask);
  glGetIntegerv(GL_DEPTH_FUNC, &state.depthFunc);
  return state;
}

TEST_F(SceneGLTest, MirrorPassSetsAndRestoresTheStatedGLState) {
  GeometryRenderer renderer(0);
  renderer.LoadShaders();
  SB::Camera source = VelmoraTest::FixedCamera();
  renderer.SetSourceCamera(&source);
  SB::FBO fbo;
  ASSERT_EQ(fbo.Init(32, 32, true, false, true, false), 0);
  fbo.Bind();

  // Mode 0.25: the mirror camera keeps its pose; cullFront 0 keeps the cull face.
  const glm::vec3 before = renderer.GetMirrorCamera().GetPosition();
  // These values are chosen against what the pass should set: depth writes off and GL_ALWAYS must
  // both be changed by BeginMirrorPass, while GL_FRONT must survive it.
  glCullFace(GL_FRONT);
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_ALWAYS);
  renderer.BeginMirrorPass(0.25f);
  MirrorState state = ReadMirrorState();
  EXPECT_EQ(state.cullFace, GL_FRONT);
  EXPECT_TRUE(state.cull);
  EXPECT_TRUE(state.depthTest);
  EXPECT_TRUE(state.depthMask);
  EXPECT_EQ(state.depthFunc, GL_LEQUAL);
  EXPECT_EQ(renderer.GetMirrorCamera().GetPosition(), before);

  // Something has to be queued, otherwise the checks for empty lists after the pass would hold
  // trivially.
  renderer.AddVertex({0, 0, 0}, 0.1f, glm::ivec3(255, 255, 255));
  renderer.AddPoints();
  renderer.EndMirrorPass();
  state = ReadMirrorState();
  // GL_FRONT was active before the pass, so GL_BACK shows that the end of the pass sets a fixed
  // state and does not bring back what it found.
  EXPECT_EQ(state.cullFace, GL_BACK);
  EXPECT_FALSE(state.cull);
  EXPECT_FALSE(state.depthTest);
  EXPECT_TRUE(renderer.GetVertices().empty()) << "the renderer's end of pass clears its lists";
  EXPECT_TRUE(renderer.GetPointIndices().empty());

  // Mode 1: one unit behind the source camera, looking at it; cullFront culls front faces.
  renderer.SetCullFront(1);
  // Starting from GL_BACK makes sure that the GL_FRONT read next was set by the pass.
  glCullFace(GL_BACK);
  renderer.BeginMirrorPass(-1.0f);
  EXPECT_EQ(ReadMirrorState().cullFace, GL_FRONT);
  const glm::mat4& pose = source.GetCameraToWorldMatrix();
  // Column 3 of the pose is the camera's position and column 2 its z axis, so p - z lies one unit
  // back along that axis.
  const glm::vec3 p(pose[3]), z(pose[2]);
  const glm::vec3 position = renderer.GetMirrorCamera().GetPosition();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(position[i], (p - z)[i], 1e-5f);
  EXPECT_EQ(renderer.GetMirrorCamera().GetTarget(), p);
  // The qualified name calls the base class version directly, bypassing the renderer's own end of
  // pass, which also clears the lists.
  renderer.MirrorView::EndMirrorPass();
  fbo.Unbind();
}

// One draw call per non-empty list (per item for billboards and planes) and
// the triangle figures: index count for points and spheres, half of it for
// segments, 2 per billboard and plane, 2 per box.
TEST_F(SceneGLTest, StatisticsCountOneDrawCallPerListAndTheTriangles) {
  GeometryRenderer renderer(10);
  renderer.LoadShaders();
  for (int i = 0; i < 4; ++i) renderer.AddVertex({i * 0.3f, 0, 0}, 0.1f, glm::ivec3(200, 200, 200));
  renderer.AddCylinderStrip();  // 4 spheres, 6 cylinder indices
  for (int i = 0; i < 3; ++i) renderer.AddVertex({i * 0.3f, 0, 1}, 0.05f, glm::ivec3(200, 0, 0));
  renderer.AddLineStripWithPoints();  // 3 points, 4 line indices
  for (int i = 0; i < 5; ++i) renderer.AddVertex({i * 0.3f, 0, -1}, 0.05f, glm::ivec3(0, 200, 0));
  renderer.AddGlowCylinderStrip();  // 8 indices
  renderer.SetBillboardTexture(QuadrantTexture(), glm::ivec2(16, 16));
  for (int i = 0; i < 2; ++i)
    renderer.AddVertex({-1, 0, i * 0.5f}, 0.01f, glm::ivec3(255, 255, 255));
  renderer.AddTexturedBillboards();  // 2 draws
  for (int i = 0; i < 7; ++i) renderer.AddVertex({1, 0, i * 0.1f}, 0.0f, glm::ivec3(255, 255, 255));
  renderer.AddTexturedPlanes();  // 7 corners: 2 complete planes, the last corner is not read
  for (int i = 0; i < 3; ++i)
    renderer.AddBox(glm::scale(glm::mat4(1), glm::vec3(0.1f)), glm::ivec3(9));
  renderer.AddBoxes();

  RenderStatistics& statistics = RenderStatistics::Instance();
  // The statistics object is shared by the whole process and its figures are read after a Tick.
  // This first Tick closes off whatever was counted earlier, so the next one covers just the
  // render between them.
  statistics.Tick(0.0f);
  SB::Camera camera = VelmoraTest::FixedCamera();
  VelmoraTest::RenderToImage(renderer, camera);
  statistics.Tick(0.0f);
  // spheres, cylinders, lines, points, glow tubes, 2 billboards, 2 planes, boxes
  EXPECT_EQ(statistics.GetDrawCalls(), 1 + 1 + 1 + 1 + 1 + 2 + 2 + 1);
  // In the order above: 4 spheres, 6 / 2 = 3 for cylinders, 4 / 2 = 2 for lines, 3 points, 8 / 2 =
  // 4 for glow tubes, 4 for billboards, 4 for planes and 6 for boxes, 30 in all.
  EXPECT_EQ(statistics.GetTriangles(), 4 + 3 + 2 + 3 + 4 + 2 * 2 + 2 * 2 + 2 * 3);

  // Lists of one vertex in a segment kind hold no index and are not drawn.
  GeometryRenderer single(0);
  single.LoadShaders();
  single.AddVertex({0, 0, 0}, 0.1f, glm::ivec3(255, 255, 255));
  single.AddLineStrip();
  single.AddVertex({0, 0, 0}, 0.1f, glm::ivec3(255, 255, 255));
  single.AddGlowCylinderStrip();
  single.AddVertex({0, 0, 0}, 0.1f, glm::ivec3(255, 255, 255));
  // The variant without joints is needed here: AddCylinderStrip also adds a sphere per vertex,
  // which would be drawn even for a single vertex.
  single.AddCylinderStripNoJoints();
  VelmoraTest::RenderToImage(single, camera);
  statistics.Tick(0.0f);
  EXPECT_EQ(statistics.GetDrawCalls(), 0);
  EXPECT_EQ(statistics.GetTriangles(), 0);
}

std::vector<float> UniformFloats(SB::Shader* program, const char* name, int count) {
  // The odd fill value stays in place when the program has no such uniform, so a missing one
  // cannot pass for zero. The count must cover the whole uniform, 16 for a mat4, because
  // glGetUniformfv writes all its components.
  std::vector<float> values(static_cast<size_t>(count), -12345.0f);
  const int location = program->GetUniform(name).location;
  if (location >= 0) glGetUniformfv(program->GetProgramID(), location, values.data());
  return values;
}

// While the camera captures, billboards use the capture program with u_W,
// u_VP and u_focus; the normal billboard program is left alone.
TEST_F(SceneGLTest, CapturingCameraSwitchesToTheCaptureBillboardProgram) {
  GeometryRenderer renderer(0);
  renderer.LoadShaders();
  renderer.SetBillboardTexture(QuadrantTexture(), glm::ivec2(16, 16));
  renderer.AddVertex({0, 0, 0}, 0.1f, glm::ivec3(255, 255, 255));
  renderer.AddTexturedBillboards();
  SB::Camera camera = VelmoraTest::FixedCamera();
  camera.SetCapturing(true);
  const std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera);

  SB::Shader* capture = renderer.GetProgram(GeometryRenderer::PROGRAM_CAPTURE_BILLBOARDS);
  SB::Shader* normal = renderer.GetProgram(GeometryRenderer::PROGRAM_BILLBOARDS);
  ASSERT_EQ(capture->GetUniform("u_WV").location, -1);
  const std::vector<float> focus = UniformFloats(capture, "u_focus", 3);
  EXPECT_EQ(glm::vec3(focus[0], focus[1], focus[2]), camera.GetPosition());
  const std::vector<float> vp = UniformFloats(capture, "u_VP", 16);
  const glm::mat4 expectedVP = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(vp[i], glm::value_ptr(expectedVP)[i]);
  const std::vector<float> transform = UniformFloats(capture, "u_textureTransform", 4);
  EXPECT_EQ(transform, (std::vector<float>{16, 16, 8, 8}));
  // GL sets uniforms to zero when a program is linked, so a u_WV that is still all zero shows that
  // the normal program never received its matrix.
  for (float v : UniformFloats(normal, "u_WV", 16)) EXPECT_EQ(v, 0.0f) << "normal program was used";

  // Facing the capture point from straight ahead it covers the same pixels
  // as the normal billboard.
  camera.SetCapturing(false);
  const std::vector<uint8_t> plain = VelmoraTest::RenderToImage(renderer, camera);
  size_t differ = 0;
  // Compares single bytes, alpha included; the operands are promoted to int, so the difference can
  // go negative before abs. Fewer than 40 of the 262144 bytes may differ by more than 2.
  for (size_t i = 0; i < pixels.size(); ++i) differ += std::abs(pixels[i] - plain[i]) > 2;
  EXPECT_LT(differ, 40u);
}

// The whole capacity of clip planes is uploaded, the count tells how many
// are valid; planes cut skeleton spheres.
TEST_F(SceneGLTest, ClipPlanesReachTheSkeletonProgramsAndCutSpheres) {
  GeometryRenderer renderer(10);
  renderer.LoadShaders();
  renderer.SetClipPlanes({glm::vec4(1, 0, 0, 0)}, 1);  // keeps x >= 0
  // One sphere lies wholly on each side of the plane: with radius 0.3 they span x from -1.3 to
  // -0.7 and from 0.7 to 1.3. Only the second should remain, in the right half of the 256 pixel
  // wide picture.
  renderer.AddVertex({-1.0f, 0, 0}, 0.3f, glm::ivec3(255, 255, 255));
  renderer.AddVertex({1.0f, 0, 0}, 0.3f, glm::ivec3(255, 255, 255));
  renderer.AddSpheres();
  SB::Camera camera = VelmoraTest::FixedCamera();
  std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera);
  const auto blobs = VelmoraTest::BrightBlobCentroids(pixels, 20);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_GT(blobs[0].x, 128.0f);

  // An empty vector with count 3: the count changes, the slots stay.
  renderer.SetClipPlanes({}, 3);
  // The uniforms read below are uploaded while drawing, so the new count needs another render to
  // reach the program.
  pixels = VelmoraTest::RenderToImage(renderer, camera);
  SB::Shader* spheres = renderer.GetProgram(GeometryRenderer::PROGRAM_SPHERES);
  GLint count = -1;
  glGetUniformiv(spheres->GetProgramID(), spheres->GetUniform("u_planeCount").location, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(UniformFloats(spheres, "u_planeList[0]", 4), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(renderer.GetClipPlanes()[0], glm::vec4(1, 0, 0, 0));
  // Sun and sky directions in view space (view matrix only).
  const glm::vec4 sun = camera.GetWorldToCameraMatrix() * glm::vec4(1, 0, 1, 0);
  // With w = 0 the camera's translation drops out and only its rotation acts. The direction is
  // expected as it stands, not normalised.
  EXPECT_EQ(UniformFloats(spheres, "u_sunDirectionWV", 4),
            (std::vector<float>{sun.x, sun.y, sun.z, sun.w}));
  EXPECT_EQ(UniformFloats(spheres, "u_swcAlpha", 1), (std::vector<float>{1.0f}));

  // Counts above the capacity are cut to it, with a warning.
  VelmoraTest::RecordingSink sink;
  renderer.SetClipPlanes(std::vector<glm::vec4>(12, glm::vec4(0, 0, 1, 5)), 12);
  EXPECT_EQ(renderer.GetClipPlaneCount(), 10);
  EXPECT_TRUE(sink.Contains("above the 10 slots"));
  // A renderer made with no slots ignores the plane altogether: the count stays 0 and the list
  // stays empty.
  GeometryRenderer core(0);
  core.SetClipPlanes({glm::vec4(1, 0, 0, 0)}, 1);
  EXPECT_EQ(core.GetClipPlaneCount(), 0);
  EXPECT_TRUE(core.GetClipPlanes().empty());
  renderer.ClearClipPlanes();
  EXPECT_EQ(renderer.GetClipPlaneCount(), 0);
  // Clearing resets only the count. The last slot, index 9, still holds its plane, so code reading
  // the list must go by GetClipPlaneCount and not by the contents.
  EXPECT_EQ(renderer.GetClipPlanes()[9], glm::vec4(0, 0, 1, 5));
}

}  // namespace
