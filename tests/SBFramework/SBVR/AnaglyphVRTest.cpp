// The anaglyph back end in a real GL context (Mesa under Xvfb).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "VRTestSupport.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::AnaglyphVR;
using VRTest::kWindowHeight;
using VRTest::kWindowWidth;

using VRTest::Sizes;

// A project with nothing but a position, which gives the back end a known distance from the
// world's anchor to work with.
class PlacedProject : public VoxelProject {
 public:
  PlacedProject(Core* core, const glm::vec3& centre) : VoxelProject(core, false) {
    // The project's placement, standing at `centre`.
    auto placement = std::make_unique<UserCoordinateFrameTransformation>();
    placement->SetTransform(glm::translate(glm::mat4(1.0f), centre));
    SetTransformation(std::move(placement));
  }
};

// A scene that shows parallax: a box of coloured faces around the viewer and
// a few coloured triangles close in front of it, drawn with the eye's view.
class StereoScene {
 public:
  // Compiles the program and uploads all geometry once; Draw then changes nothing but the matrix.
  // Needs a current GL context, as does the destructor.
  StereoScene() {
    const char* vs =
        "#version 330 core\n"
        "layout(location = 0) in vec3 p; layout(location = 1) in vec3 c;\n"
        "uniform mat4 mvp; out vec3 colour;\n"
        "void main() { colour = c; gl_Position = mvp * vec4(p, 1.0); }\n";
    const char* fs =
        "#version 330 core\n"
        "in vec3 colour; out vec4 o;\n"
        "void main() { o = vec4(colour, 1.0); }\n";
    m_program = glCreateProgram();
    for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      const GLuint s = glCreateShader(kind);
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      glAttachShader(m_program, s);
      // A shader that is still attached is merely marked for deletion, so the program can link and
      // GL frees the shader along with it.
      glDeleteShader(s);
    }
    glLinkProgram(m_program);
    std::vector<float> v;
    // Appends three vertices of six floats, position then colour, the layout that the attribute
    // pointers below describe.
    auto tri = [&](glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 colour) {
      for (const glm::vec3& p : {a, b, c}) v.insert(v.end(), {p.x, p.y, p.z, colour.r, colour.g, colour.b});
    };
    // A parallelogram from corner `o` and edges `u` and `w`, split along the diagonal from `o` to
    // `o + u + w`.
    auto quad = [&](glm::vec3 o, glm::vec3 u, glm::vec3 w, glm::vec3 colour) {
      tri(o, o + u, o + u + w, colour);
      tri(o, o + u + w, o + w, colour);
    };
    // Half the box's edge. The corners lie about 10.4 from the centre (6 times the root of 3),
    // well inside the far plane at 50 that Draw uses.
    const float s = 6.0f;
    quad({-s, s, -s}, {2 * s, 0, 0}, {0, 0, 2 * s}, {0.9f, 0.3f, 0.1f});   // +y
    quad({-s, -s, -s}, {2 * s, 0, 0}, {0, 0, 2 * s}, {0.2f, 0.7f, 0.4f});  // -y
    quad({s, -s, -s}, {0, 2 * s, 0}, {0, 0, 2 * s}, {0.3f, 0.2f, 0.8f});   // +x
    quad({-s, -s, -s}, {0, 2 * s, 0}, {0, 0, 2 * s}, {0.8f, 0.8f, 0.2f});  // -x
    quad({-s, -s, s}, {2 * s, 0, 0}, {0, 2 * s, 0}, {0.5f, 0.5f, 0.9f});   // +z
    quad({-s, -s, -s}, {2 * s, 0, 0}, {0, 2 * s, 0}, {0.6f, 0.4f, 0.3f});  // -z
    // Close triangles ahead along +y (the camera looks there) and around.
    for (int i = 0; i < 12; ++i) {
      // About a twelfth of a full turn per step, so the triangles ring the y axis at depths 1.0,
      // 1.3 and 1.6. For i = 3 the angle is close to 90 degrees and the corner lands near (0, 1.0,
      // 0.4).
      const float a = 0.5236f * static_cast<float>(i);
      const glm::vec3 c(0.6f * std::cos(a), 1.0f + 0.3f * static_cast<float>(i % 3),
                        0.4f * std::sin(a));
      tri(c, c + glm::vec3(0.15f, 0.0f, 0.05f), c + glm::vec3(0.02f, 0.0f, 0.2f),
          {0.1f + 0.07f * i, 1.0f - 0.06f * i, 0.5f});
    }
    // Six floats per vertex: six quads give 36 vertices and twelve triangles another 36, so 72 in
    // all.
    m_count = static_cast<GLsizei>(v.size() / 6);
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    // The colour starts after the three position floats.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
  }
  ~StereoScene() {
    glDeleteBuffers(1, &m_vbo);
    glDeleteVertexArrays(1, &m_vao);
    glDeleteProgram(m_program);
  }
  // Clears colour and depth (under the current colour mask) and draws, with
  // the eye placed through the world's turn as the application places it.
  void Draw(const SB::VR::EyeInfo& info, const SB::VRWorldTransform& world) const {
    // Near distance. The tangents describe the view's edges at distance 1, so multiplying by `n`
    // gives the edges on the near plane, as glm::frustum wants them.
    const float n = 0.05f;
    const glm::mat4 p =
        glm::frustum(-info.tanLeft * n, info.tanRight * n, -info.tanDown * n, info.tanUp * n, n, 50.0f);
    // The result places the eye in the world; its inverse below takes world points into the eye's
    // space.
    const glm::mat4 eye = world.TransformPose(info.view, info.eyePosition);
    const glm::mat4 mvp = p * glm::inverse(eye);
    glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
    // The colour clear obeys the mask, so it leaves the other eye's channels alone. Depth has to
    // be cleared too, or the second eye's triangles would be tested against the first eye's
    // depths.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(m_program);
    glUniformMatrix4fv(glGetUniformLocation(m_program, "mvp"), 1, GL_FALSE, &mvp[0][0]);
    glBindVertexArray(m_vao);
    glDrawArrays(GL_TRIANGLES, 0, m_count);
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
  }

 private:
  GLuint m_program = 0;
  GLuint m_vao = 0;
  GLuint m_vbo = 0;
  GLsizei m_count = 0;
};

class AnaglyphGL : public VRTest::VRGLTest {
 protected:
  void SetUp() override {
    VRTest::VRGLTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the setup would carry on after it.
    if (HasFatalFailure()) return;
    m_core = std::make_unique<Core>(glm::ivec2(96, 96));
    SB::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f));
    camera->SetUp(glm::vec3(0, 0, 1));
    camera->SetDirection(glm::vec3(0, 1, 0));
    // The world turns by the camera's heading, as the application keeps it.
    m_core->GetVRWorldTransform()->SetRotation(std::atan2(1.0f, 0.0f));
  }
  void TearDown() override {
    // The core goes first, while the base fixture it was created on is still up.
    m_core.reset();
    VRTest::VRGLTest::TearDown();
  }

  // One frame in the application's order. `drawEye` says which eyes draw
  // (as white, or the stereo scene when one is given); the buffer starts black.
  std::vector<SB::VR::EyeInfo> Frame(AnaglyphVR& vr, bool drawEye0, bool drawEye1,
                                     const StereoScene* scene = nullptr) {
    vr.SetViewportSize(Sizes(kWindowWidth, kWindowHeight));
    vr.BindEyeFramebuffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // One slot per eye, indexed by the eye number and returned so that a caller can draw again
    // from the same poses.
    std::vector<SB::VR::EyeInfo> infos(2);
    for (int eye = 0; eye < vr.GetEyeCount(); ++eye) {
      vr.BeginEye(eye, infos[eye]);
      vr.UpdateEye();
      vr.GetDepthTexture(eye);
      vr.BindEyeFramebuffer();
      // The application moves its camera to the eye.
      m_core->GetCamera()->SetPosition(infos[eye].eyePosition);
      // This up vector differs from the one the tests set, so a camera that is not put back after
      // the frame shows up in their checks.
      m_core->GetCamera()->SetUp(glm::vec3(1, 0, 0));
      // An eye that does not draw still goes through BeginEye and ResolveEye, so its channels keep
      // the black from the start of the frame.
      if ((eye == 0 && drawEye0) || (eye == 1 && drawEye1)) {
        if (scene) {
          scene->Draw(infos[eye], *m_core->GetVRWorldTransform());
        } else {
          // White reaches just the channels that the colour mask leaves open, so the final pixel
          // tells which eyes drew.
          glClearColor(1, 1, 1, 1);
          glClear(GL_COLOR_BUFFER_BIT);
        }
      }
      vr.ResolveEye(eye);
    }
    vr.Present(Sizes(kWindowWidth, kWindowHeight));
    return infos;
  }

  std::unique_ptr<Core> m_core;
};

TEST_F(AnaglyphGL, EachEyeWritesItsChannels) {
  struct Case {
    bool eye0;
    bool eye1;
    uint8_t r, g, b;
  };
  // The rows cover all four combinations. Eye 0 alone gives pure red, eye 1 alone gives green and
  // blue, and both together add up to white, which shows that neither wipes out the other's
  // channels.
  for (const Case& c : {Case{true, false, 255, 0, 0}, Case{false, true, 0, 255, 255},
                        Case{true, true, 255, 255, 255}, Case{false, false, 0, 0, 0}}) {
    AnaglyphVR vr(m_core.get());
    ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
    vr.InitBuffers();
    Frame(vr, c.eye0, c.eye1);
    // One pixel is enough, because an eye fills the whole target with a single colour.
    const std::vector<uint8_t> px = VRTest::ReadWindow(kWindowWidth / 3, kWindowHeight / 4, 1, 1);
    EXPECT_EQ(px[0], c.r) << c.eye0 << c.eye1;
    EXPECT_EQ(px[1], c.g) << c.eye0 << c.eye1;
    EXPECT_EQ(px[2], c.b) << c.eye0 << c.eye1;
  }
}

TEST_F(AnaglyphGL, MaskAndCameraRestoredAfterTheFrame) {
  // Declared outside the inner block so that it still records when the back end is destroyed at
  // the block's end; the exit message is looked for after that.
  VelmoraTest::RecordingSink sink;
  {
    AnaglyphVR vr(m_core.get());
    ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
    SB::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(1, 2, 3));
    camera->SetUp(glm::vec3(0, 0, 1));
    // Already of unit length, so normalising it would not change the values compared below.
    camera->SetDirection(glm::vec3(0.6f, 0.8f, 0.0f));
    Frame(vr, true, true);
    // Starts as all false, so the check cannot pass unless GL reports the four channels as open.
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (GLboolean m : mask) EXPECT_EQ(m, GL_TRUE);
    EXPECT_EQ(camera->GetPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(camera->GetUp(), glm::vec3(0, 0, 1));
    EXPECT_NEAR(camera->GetDirection().x, 0.6f, 1e-6f);
    EXPECT_NEAR(camera->GetDirection().y, 0.8f, 1e-6f);
    EXPECT_EQ(vr.GetEyeCount(), 2);
    EXPECT_EQ(vr.GetHardwareType(), SB::VR::IVR::HW_NONE);
  }
  EXPECT_TRUE(sink.Contains("Creating AnaglyphVR"));
  EXPECT_TRUE(sink.Contains("Exiting AnaglyphVR"));
}

TEST_F(AnaglyphGL, SeparationFollowsTheDistanceToTheProject) {
  AnaglyphVR vr(m_core.get());
  ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
  EXPECT_FLOAT_EQ(vr.GetEyeSeparation(), 0.032f);
  // Replaces the quarter turn from SetUp, so that the eye offsets below fall on the plain y axis.
  m_core->GetVRWorldTransform()->SetRotation(0.0f);
  SB::VR::EyeInfo info;
  vr.BeginEye(1, info);  // no project: unchanged
  EXPECT_FLOAT_EQ(vr.GetEyeSeparation(), 0.032f);
  // The right eye: half the separation along the basis's right axis (-y).
  EXPECT_EQ(info.eyePosition, glm::vec3(0.0f, -0.016f, 0.0f));

  m_core->GetVRWorldTransform()->SetAnchor(glm::vec3(1, 1, 1));
  // The project stands at distance 10 from the anchor, along z. The expected separation is twice
  // that distance times the tangent of 1 degree: 20 * 0.017455 = 0.3491.
  m_core->SetProject(new PlacedProject(m_core.get(), glm::vec3(1, 1, 11)));
  vr.BeginEye(0, info);
  EXPECT_NEAR(vr.GetEyeSeparation(), 0.34910105f, 1e-6f);
  // Eye 0 sits half the separation to the left (+y), and eye 1 mirrors it at the same distance on
  // the other side.
  EXPECT_NEAR(info.eyePosition.y, 0.174550525f, 1e-6f);
  EXPECT_EQ(info.eyePosition.x, 0.0f);
  EXPECT_EQ(info.eyePosition.z, 0.0f);
  EXPECT_EQ(vr.GetCurrentEye(), 0);
  vr.BeginEye(1, info);
  EXPECT_NEAR(info.eyePosition.y, -0.174550525f, 1e-6f);
  EXPECT_EQ(vr.GetCurrentEye(), 1);
  EXPECT_FLOAT_EQ(info.tanUp, 0.57699645f);
  // The horizontal tangent is the vertical one times the aspect ratio: 1.7778 * 0.577 = 1.0258.
  EXPECT_FLOAT_EQ(info.tanLeft, 1920.0f / 1080.0f * 0.57699645f);

  // Closing the project keeps the last value.
  m_core->SetProject(nullptr);
  vr.BeginEye(0, info);
  EXPECT_NEAR(vr.GetEyeSeparation(), 0.34910105f, 1e-6f);
  // This test ends without Present, which closes a normal frame, so the colour mask and the
  // framebuffer binding are reset by hand for the tests after it.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(AnaglyphGL, EyeViewsTurnOneDegreeInwards) {
  AnaglyphVR vr(m_core.get());
  ASSERT_TRUE(vr.Init(640, 480));
  SB::VR::EyeInfo left;
  SB::VR::EyeInfo right;
  vr.BeginEye(0, left);
  vr.BeginEye(1, right);
  // Pure rotations, 2 degrees apart about the same axis.
  for (const SB::VR::EyeInfo* info : {&left, &right})
    EXPECT_NEAR(glm::determinant(glm::mat3(info->view)), 1.0f, 1e-5f);
  // The transpose of a rotation is its inverse, so this product is the turn that leads from one
  // eye's view to the other's.
  const glm::mat3 between = glm::transpose(glm::mat3(left.view)) * glm::mat3(right.view);
  // The trace of a rotation is 1 + 2 cos(angle), solved here for the angle. For 2 degrees the
  // trace is about 2.9988, which gives 0.0349. The clamp matters because rounding can push the
  // value just past 1, where acos returns NaN.
  const float angle = std::acos(std::clamp((between[0][0] + between[1][1] + between[2][2] - 1.0f) / 2.0f, -1.0f, 1.0f));
  EXPECT_NEAR(angle, 2.0f * 0.01745328f, 1e-4f);

  // Looking straight up the z axis has no eye basis: the last one is kept,
  // and nothing becomes NaN or degenerate.
  m_core->GetCamera()->SetDirection(glm::vec3(0, 0, 1));
  SB::VR::EyeInfo up;
  vr.BeginEye(0, up);
  // Compared with the left view because both are eye 0. Equality is exact, since a kept basis
  // yields the same numbers again.
  EXPECT_EQ(up.view, left.view);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A two-eyed display moves the camera to each eye through the world's turn
// (the application syncs the camera to the eye). Each eye must look where the
// camera looked, turned 1 degree inwards, and stand to its own side of it:
// a basis that also carried the heading once looked 90 degrees to the side,
// so the volume ahead was never seen.
TEST_F(AnaglyphGL, EyesLookWhereTheCameraLooks) {
  SB::Camera* camera = m_core->GetCamera();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  SB::CameraFreeFlightController* controller = m_core->GetCameraController();
  ASSERT_NE(controller, nullptr);
  controller->SetCamera(camera);
  // Distance 10 from the anchor gives a separation near 0.349, so each eye stands about 0.175 off
  // centre, far above the tolerances used below.
  m_core->SetProject(new PlacedProject(m_core.get(), glm::vec3(0, 10, 0)));
  world->SetAnchor(glm::vec3(0.0f));
  // Deliberately not zero, so that the test also covers the offset being added to the camera's
  // position.
  world->SetOffset(glm::vec3(1.0f, -2.0f, 1.5f));
  // Headings along the axes and between them, then one tilted up and one tilted down. None is
  // parallel to z, where the cross product that yields `right` would vanish and could not be
  // normalised.
  for (const glm::vec3 d : {glm::vec3(0, 1, 0), glm::vec3(0.6f, 0.8f, 0), glm::vec3(-1, 0, 0),
                            glm::vec3(0, -1, 0), glm::normalize(glm::vec3(0.5f, 0.5f, 0.707f)),
                            glm::normalize(glm::vec3(-0.3f, 0.2f, -0.9f))}) {
    // Created anew for each direction, so that no eye basis or saved camera carries over from the
    // previous one.
    AnaglyphVR vr(m_core.get());
    ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
    camera->SetUp(glm::vec3(0, 0, 1));
    camera->SetDirection(d);
    // Takes the heading from x and y alone; the tilt of `d` is left to the eye's own pose.
    world->SetRotation(std::atan2(d.y, d.x));
    // Worked out independently of the back end: for d = (0, 1, 0) it is (1, 0, 0).
    const glm::vec3 right = glm::normalize(glm::cross(d, glm::vec3(0, 0, 1)));
    // Syncing moves the camera for eye 0, yet eye 1 is still measured against the original `d`.
    // The second BeginEye must therefore not start from the already turned camera.
    for (int eye = 0; eye < 2; ++eye) {
      SB::VR::EyeInfo info;
      vr.BeginEye(eye, info);
      world->SetEyePose(info.view);
      world->SetEyePosition(info.eyePosition);
      // Reads the pose and position stored in the world just above, so both have to be set first.
      controller->SyncCameraToEye();
      const glm::vec3 seen = glm::normalize(camera->GetDirection());
      const float angle = std::acos(std::clamp(glm::dot(seen, d), -1.0f, 1.0f));
      // 1 degree is 0.01745 radians. The tolerance is wide, about 0.11 degrees, because acos near
      // 1 magnifies float rounding.
      EXPECT_NEAR(angle, 0.01745328f, 2e-3f) << "eye " << eye << " d " << d.x << "," << d.y;
      // Turned inwards: the right eye towards the left and the left eye
      // towards the right.
      const float sideways = glm::dot(seen, right);
      // The angle alone would also accept a turn outwards or upwards. The sign settles the side: a
      // turn of 1 degree gives about -0.01745 for the right eye and +0.01745 for the left.
      EXPECT_TRUE(eye == 1 ? sideways < 0.0f : sideways > 0.0f) << eye << " " << sideways;
      EXPECT_GT(glm::dot(camera->GetUp(), glm::vec3(0, 0, 1)), 0.0f);
      // Without the offset, what remains is the eye's displacement from the anchor at the origin.
      const glm::vec3 along = camera->GetPosition() - world->GetOffset();
      const float half = vr.GetEyeSeparation() * 0.5f;
      EXPECT_NEAR(glm::dot(along, right), eye == 1 ? half : -half, 1e-4f) << eye;
      // The sideways part above already equals this length, so no room is left for a shift
      // forwards or upwards.
      EXPECT_NEAR(glm::length(along), half, 1e-4f) << eye;
    }
    vr.Present(Sizes(kWindowWidth, kWindowHeight));
    // Present has to give back the direction from before the first eye, although both syncs have
    // changed the camera since.
    EXPECT_LT(glm::length(camera->GetDirection() - d), 1e-6f);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(AnaglyphGL, SceneEqualsComposedEyeImages) {
  StereoScene scene;
  m_core->GetVRWorldTransform()->SetAnchor(glm::vec3(0.0f));
  // At distance 2 the separation is about 0.07 (4 * 0.017455), enough for the close triangles to
  // shift between the eyes.
  m_core->SetProject(new PlacedProject(m_core.get(), glm::vec3(0, 2, 0)));
  AnaglyphVR vr(m_core.get());
  ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
  vr.InitBuffers();
  const std::vector<SB::VR::EyeInfo> infos = Frame(vr, true, true, &scene);
  // Read before the renders below, which draw into the same window.
  const std::vector<uint8_t> frame = VRTest::ReadWindow(0, 0, kWindowWidth, kWindowHeight);

  // Each eye rendered alone with all channels, through the desktop path.
  std::vector<std::vector<uint8_t>> eyes;
  for (int eye = 0; eye < 2; ++eye) {
    SB::VR::NullVR plain;
    ASSERT_TRUE(plain.Init(kWindowWidth, kWindowHeight));
    plain.InitBuffers();
    SB::VR::EyeInfo unused;
    // The plain back end's own eye data is ignored; the scene is drawn with the pose the anaglyph
    // frame used, so the eye images can differ from the frame in their colour channels but not in
    // viewpoint.
    plain.BeginEye(0, unused);
    plain.BindEyeFramebuffer();
    scene.Draw(infos[eye], *m_core->GetVRWorldTransform());
    plain.ResolveEye(0);
    eyes.push_back(VRTest::ReadWindow(0, 0, kWindowWidth, kWindowHeight));
  }
  VelmoraTest::TempDir dir;
  // Raw RGBA bytes without a header, which is why the script is given the width and height on its
  // command line.
  VelmoraTest::WriteFileBytes(dir / "left.rgba", std::string(eyes[0].begin(), eyes[0].end()));
  VelmoraTest::WriteFileBytes(dir / "right.rgba", std::string(eyes[1].begin(), eyes[1].end()));
  VelmoraTest::WriteFileBytes(dir / "frame.rgba", std::string(frame.begin(), frame.end()));
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/SBFramework/SBVR/compose_anaglyph.py").string();
  // Error output is merged into the normal output, so a Python traceback shows up in the failure
  // message.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + script + " " + std::to_string(kWindowWidth) + " " +
      std::to_string(kWindowHeight) + " " + (dir / "left.rgba").string() + " " +
      (dir / "right.rgba").string() + " " + (dir / "frame.rgba").string() + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  // Printed on success as well, so the script's own report appears in the test log.
  std::printf("%s", result.output.c_str());
}

}  // namespace
