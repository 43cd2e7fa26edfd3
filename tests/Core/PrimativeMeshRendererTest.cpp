// The instanced sphere renderer with the shipped sphere model and the core's
// materials: one draw for many spheres, none for an empty queue, and sphere
// centres where numpy projects them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// Declared at global scope because inside the unnamed namespace it would be a different function
// with internal linkage, and the call in SetUp would not link to the shared definition.
bool HasGLContext();

namespace {

// Side length used for the storage, the viewport, the pixel indexing and the projection script
// alike. The image is square to fit the 1.0 given with the field of view in SetUp.
constexpr int kSize = 128;

// An RGBA8 + depth frame buffer bound for the test's lifetime.
class Target {
 public:
  // Leaves its frame buffer bound, so whatever is drawn afterwards lands in it. A test must create
  // it inside its body, when SetUp has already found a GL context.
  Target() {
    glGenFramebuffers(1, &m_fbo);
    glGenRenderbuffers(2, m_buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, m_buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glBindRenderbuffer(GL_RENDERBUFFER, m_buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_buffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_buffers[1]);
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    // Alpha starts at 0, so a pixel that no sphere touched can be told from a black one that was
    // drawn. The empty-queue and centre tests rely on this.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Binds the default frame buffer again before deleting, since later tests use the same context.
  ~Target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(2, m_buffers);
    glDeleteFramebuffers(1, &m_fbo);
  }
  // Reads the frame buffer bound at the moment of the call, bottom row first, four bytes to a
  // pixel. Pixel (x, y) starts at (y * kSize + x) * 4, so (64, 64) starts at byte 33024.
  std::vector<uint8_t> Read() const {
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

 private:
  GLuint m_fbo = 0;
  GLuint m_buffers[2] = {0, 0};
};

class InstancedSpheres : public ::testing::Test {
 protected:
  // The camera sits at z = 5 looking down the negative z axis, so spheres near the origin are in
  // view. When the test is skipped here, core and renderer stay null and the body does not run.
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    renderer = core->GetInstancedMeshRenderer();
    ASSERT_NE(renderer, nullptr);
    SB::Camera* camera = core->GetCamera();
    camera->SetFieldOfView(60.0f, 1.0f);
    camera->SetClipPlanes(0.1f, 100.0f);
    camera->SetPosition({0.0f, 0.0f, 5.0f});
    camera->SetUp({0.0f, 1.0f, 0.0f});
    camera->SetDirection({0.0f, 0.0f, -1.0f});
    camera->Update();
    // The context is shared by the whole test program: start from GL's
    // default blend state, whatever an earlier test left.
    glDisable(GL_BLEND);
  }

  // Draw calls counted by the engine and triangles counted by GL itself.
  std::pair<int, GLuint> DrawCounted() {
    RenderStatistics& statistics = RenderStatistics::Instance();
    GLuint query = 0;
    glGenQueries(1, &query);
    // The two Tick calls bracket the draw. The expected counts hold only if draws from an earlier
    // call are not carried over into this one.
    statistics.Tick(0.0f);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    // The scene is left empty, so the spheres are all this draw can add to the counts.
    SB::Model scene;
    renderer->Draw(scene);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    statistics.Tick(0.0f);
    GLuint primitives = 0;
    // Asking for GL_QUERY_RESULT waits until the GPU has finished counting, so the value is final
    // before the query is deleted.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return {statistics.GetDrawCalls(), primitives};
  }

  std::unique_ptr<Core> core;
  // Obtained from core in SetUp and not deleted here.
  PrimativeMeshRenderer* renderer = nullptr;
};

// The scale applies to the model first and the translation second, so the centre itself is not
// scaled. With centre (1, 0, 0) and radius 0.5, the model point (1, 0, 0) goes to (1.5, 0, 0).
glm::mat4 SphereAt(const glm::vec3& centre, float radius) {
  return glm::scale(glm::translate(glm::mat4(1.0f), centre), glm::vec3(radius));
}

TEST_F(InstancedSpheres, AnEmptyQueueDrawsNothingAndClearingTwiceIsHarmless) {
  Target target;
  EXPECT_EQ(renderer->GetSphereCount(), 0);
  auto counted = DrawCounted();
  EXPECT_EQ(counted.first, 0);
  EXPECT_EQ(counted.second, 0u);
  renderer->AddSphere(SphereAt({0, 0, 0}, 0.5f), {1, 0, 0, 1});
  renderer->ClearSpheres();
  renderer->ClearSpheres();
  counted = DrawCounted();
  EXPECT_EQ(counted.first, 0);
  EXPECT_EQ(counted.second, 0u);
  // One readback covers both draws, because nothing clears the target between them.
  for (uint8_t value : target.Read()) ASSERT_EQ(value, 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(InstancedSpheres, AThousandSpheresAreOneInstancedDraw) {
  Target target;
  // One sphere alone gives the triangles of one copy.
  renderer->AddSphere(SphereAt({0, 0, 0}, 0.1f), {1, 1, 1, 1});
  const auto one = DrawCounted();
  ASSERT_EQ(one.first, 1);
  ASSERT_GT(one.second, 0u);
  renderer->ClearSpheres();

  // Lays out 25 rows of 40: x runs from -2.0 to 1.9 and y from -1.2 to 1.2. The last sphere, i =
  // 999, has column 39 and row 24.
  for (int i = 0; i < 1000; ++i)
    renderer->AddSphere(SphereAt({(i % 40) * 0.1f - 2.0f, (i / 40) * 0.1f - 1.2f, 0.0f}, 0.03f),
                        {0.2f, 0.8f, 0.4f, 1.0f});
  EXPECT_EQ(renderer->GetSphereCount(), 1000);
  const auto many = DrawCounted();
  EXPECT_EQ(many.first, 1);
  // GL counts generated primitives before clipping, so the product holds even for spheres that are
  // tiny or outside the view.
  EXPECT_EQ(many.second, one.second * 1000u);
  EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending is switched off again";
}

TEST_F(InstancedSpheres, CentresLandOnTheirNumpyProjectedPixelsInTheirColours) {
  const std::vector<glm::vec3> centres = {{-1.2f, 0.8f, 0.0f}, {1.0f, -0.6f, -1.0f},
                                          {0.0f, 0.0f, 1.0f}};
  const std::vector<glm::vec4> colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  Target target;
  for (size_t i = 0; i < centres.size(); ++i)
    renderer->AddSphere(SphereAt(centres[i], 0.2f), colours[i]);
  SB::Model scene;
  renderer->Draw(scene);
  const std::vector<uint8_t> pixels = target.Read();

  VelmoraTest::TempDir dir;
  std::ostringstream text;
  // Nine significant digits are enough for a float to survive the trip through text unchanged.
  text.precision(9);
  const SB::Camera* camera = core->GetCamera();
  // The projection matrix goes on the first line and the world-to-camera matrix on the second,
  // each column by column as glm stores them. The points follow, and the script depends on this
  // order.
  for (const glm::mat4* m : {&camera->GetProjectionMatrix(), &camera->GetWorldToCameraMatrix()}) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) text << (*m)[c][r] << " ";
    text << "\n";
  }
  for (const glm::vec3& p : centres) text << p.x << " " << p.y << " " << p.z << "\n";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script starts.
  std::ofstream(dir.Path() / "points.txt") << text.str();
  const auto script = VelmoraTest::SourceDir() / "tests" / "GeometryRenderer" / "project_points.py";
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                              (dir.Path() / "points.txt").string() + "' " +
                                              std::to_string(kSize));
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(result.output);
  for (size_t i = 0; i < centres.size(); ++i) {
    float x = 0, y = 0;
    ASSERT_TRUE(lines >> x >> y);
    // Floor turns a position into the pixel containing it: 37.4 gives 37. The row must count from
    // the bottom, as in the readback, and the range check below keeps the index inside the buffer.
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    ASSERT_TRUE(px >= 0 && px < kSize && py >= 0 && py < kSize) << x << ", " << y;
    const uint8_t* p = &pixels[(py * kSize + px) * 4];
    SCOPED_TRACE("sphere " + std::to_string(i));
    // Lit, so darker than the pure colour, but clearly that colour.
    for (int c = 0; c < 3; ++c) {
      // Each colour component is 0 or 1, so a channel must be either clearly lit or nearly dark.
      // Values from 20 to 40 fail both ways.
      if (colours[i][c] > 0)
        EXPECT_GT(p[c], 40);
      else
        EXPECT_LT(p[c], 20);
    }
    EXPECT_EQ(p[3], 255);
  }
  // Between the spheres stays clear.
  EXPECT_EQ(pixels[(10 * kSize + 64) * 4 + 3], 0);
}

TEST_F(InstancedSpheres, TranslucentSpheresBlendWithTheScene) {
  Target target;
  // Replaces the transparent black of the target with opaque blue. Depth needs no second clear, as
  // nothing has been drawn since the constructor cleared it.
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer->AddSphere(SphereAt({0, 0, 0}, 1.0f), {1, 0, 0, 0.5f});
  SB::Model scene;
  renderer->Draw(scene);
  const std::vector<uint8_t> pixels = target.Read();
  // The centre pixel lies well inside the sphere of radius 1 at the origin. The sphere has no blue
  // of its own, so blue here must come from the background; an even mix would leave about 127 of
  // 255.
  const uint8_t* p = &pixels[(64 * kSize + 64) * 4];
  EXPECT_GT(p[0], 20) << "the sphere's red";
  EXPECT_GT(p[2], 90) << "the blue behind shows through";
}

}  // namespace
