// The GPU upload and drawing of avatar models on Mesa under Xvfb: the
// uploaded buffers, the expression weights the program receives, the draw
// order, and pictures compared with reviewed references.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const bool kAvatarDrawPrivateHome = VelmoraTest::RegisterPrivateHome();
constexpr int kAvatarImageSize = 128;

const fs::path& DrawFixtures() {
  static VelmoraTest::TempDir* folder = nullptr;
  if (!folder) {
    folder = new VelmoraTest::TempDir();
    const auto made = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" +
        (VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars/make_avatar_glb.py").string() +
        "' '" + folder->Path().string() + "' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
  }
  return folder->Path();
}

// The camera in front of the avatar's face (which looks along -z after the
// root turn), a little way off.
SB::Camera FaceCamera(float z = -0.5f) {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
  camera.SetPosition(glm::vec3(0.0f, 0.0f, z));
  camera.SetTarget(glm::vec3(0.0f, 0.0f, 0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 10.0f);
  camera.Update();
  return camera;
}

class AvatarDrawing : public VelmoraTest::SceneGLTest {
 protected:
  void SetUp() override {
    VelmoraTest::SceneGLTest::SetUp();
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    ConfigManager::ResetConfig();
    const fs::path cache(
        SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
    fs::create_directories(cache);
    fs::copy_file(DrawFixtures() / "avatar.glb", cache / "face.0.glb",
                  fs::copy_options::overwrite_existing);
    ConfigManager::SetStringVariable("avatarGlbURL", "https://models.velmora.invalid/face.glb");
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
    m_avatars = std::make_unique<AvatarManager>(nullptr);
    m_avatars->AddModel(-1);
    m_avatars->WaitForTasks();
    ASSERT_TRUE(m_avatars->HasUserAvatar(-1));
  }
  void TearDown() override {
    m_avatars.reset();
    VelmoraTest::SceneGLTest::TearDown();
  }

  // Draws into a fresh target and reads it back (row 0 at the bottom).
  template <class DrawFunction>
  std::vector<uint8_t> Render(DrawFunction draw) {
    SB::FBO fbo;
    if (fbo.Init(kAvatarImageSize, kAvatarImageSize, true, false, true, false) != 0) return {};
    fbo.Bind();
    glViewport(0, 0, kAvatarImageSize, kAvatarImageSize);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(kAvatarImageSize, kAvatarImageSize);
    fbo.Unbind();
    return pixels;
  }

  // Empty when the picture matches references/<name>.png; with
  // VELMORA_WRITE_AVATAR_REFERENCES=<folder> it is written there for review.
  std::string Compare(const std::string& name, const std::vector<uint8_t>& pixels) {
    const fs::path raw = fs::current_path() / ("avatar-" + name + ".rgba");
    VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
    const fs::path here = VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars";
    std::string command =
        "/usr/bin/python3 '" +
        (VelmoraTest::SourceDir() / "tests/GeometryRenderer/compare_reference.py").string() +
        "' '" + raw.string() + "' " + std::to_string(kAvatarImageSize) + " '" +
        (here / "references" / (name + ".png")).string() + "' '" +
        (fs::current_path() / ("avatar-" + name + "-difference.png")).string() + "'";
    if (const char* folder = std::getenv("VELMORA_WRITE_AVATAR_REFERENCES")) {
      command += " --write '" + (fs::path(folder) / (name + ".png")).string() + "'";
    }
    const auto result = VelmoraTest::RunCommand(command + " 2>&1");
    fs::remove(raw);
    return result.status == 0 ? "" : name + ": " + result.output;
  }

  glm::vec4 WeightsOfTheLastDraw() {
    glm::vec4 t(0.0f);
    const GLuint program = m_avatars->GetProgram();
    glGetUniformfv(program, glGetUniformLocation(program, "u_t"), &t[0]);
    return t;
  }
  int NormalTextureFlagOfTheLastDraw() {
    GLint flag = -1;
    const GLuint program = m_avatars->GetProgram();
    glGetUniformiv(program, glGetUniformLocation(program, "u_useNormalTexture"), &flag);
    return flag;
  }

  std::unique_ptr<AvatarManager> m_avatars;
};

TEST_F(AvatarDrawing, TheUploadedPositionsAreNumpysPatchedArray) {
  const auto model = m_avatars->GetModel("avatar");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->asset.minVersion, "2.0");  // seven targets of that avatar kind
  const tinygltf::Accessor& positions =
      model->accessors[size_t(model->meshes[0].primitives[0].attributes.at("POSITION"))];
  const GLuint buffer = m_avatars->GetVertexBuffer("avatar", positions.bufferView);
  ASSERT_NE(buffer, 0u);
  const std::string expected = VelmoraTest::ReadFileBytes(DrawFixtures() / "positions.bin");
  std::string uploaded(expected.size(), '\0');
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glGetBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(positions.byteOffset),
                     static_cast<GLsizeiptr>(uploaded.size()), uploaded.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(uploaded, expected);
  // One texture of the file, then a 1x1 for each material's colour.
  EXPECT_EQ(m_avatars->GetTextures("avatar").size(), 3u);

  // A model loaded again under its key replaces the GL objects of the first.
  const std::vector<uint32_t> textures = m_avatars->GetTextures("avatar");
  m_avatars->AddModel(-1);
  m_avatars->WaitForTasks();
  EXPECT_FALSE(glIsBuffer(buffer));
  for (const uint32_t texture : textures) EXPECT_FALSE(glIsTexture(texture));
  EXPECT_NE(m_avatars->GetVertexBuffer("avatar", positions.bufferView), 0u);
}

TEST_F(AvatarDrawing, BlinkAndMouthSetTheWeightsTheProgramReceives) {
  // Without the blended glasses the head is the last mesh drawn.
  m_avatars->GetModel("avatar")->nodes[0].children = {1, 2};
  SB::Camera camera = FaceCamera();
  struct Case {
    float blinkClock;
    float mouth;
    int emotion;
    glm::vec4 weights;
  };
  const Case cases[] = {
      {0.2f, 0.0f, 0, {0.0f, 1.0f, 0.0f, 0.0f}},         // eyes fully closed
      {0.5f, 0.0f, 0, {0.0f, 0.0f, 0.0f, 0.0f}},         // open again
      {0.5f, 0.2f, 0, {2.0f * 0.4f, 0.0f, 0.0f, 0.0f}},  // w0 = 2, scaled by 0.4
      {0.5f, 0.6f, 1, {2.0f, 0.0f, 0.45f, 0.0f}},        // clamped at 1
      {0.2f, 0.0f, 3, {0.0f, 0.75f, 0.5f, 0.5f}},        // angry never blinks
      {0.2f, 0.0f, 7, {0.0f, 1.0f, 0.0f, 0.0f}},         // above 5: as neutral
  };
  for (const Case& c : cases) {
    m_avatars->Update(m_avatars->GetBlinkTimer(-1) - c.blinkClock);
    ASSERT_NEAR(m_avatars->GetBlinkTimer(-1), c.blinkClock, 1e-4f);
    Render([&] {
      m_avatars->Draw(&camera, -1, glm::mat4(1.0f), c.mouth,
                      static_cast<Avatar::Emotion>(c.emotion));
    });
    const glm::vec4 t = WeightsOfTheLastDraw();
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(t[i], c.weights[i], 1e-5f) << "emotion " << c.emotion << " w" << i;
    EXPECT_EQ(NormalTextureFlagOfTheLastDraw(), 1);
  }
}

TEST_F(AvatarDrawing, HandsAreSkippedAndTheBlendedMeshIsDrawnLast) {
  SB::Camera camera = FaceCamera();
  RenderStatistics& statistics = RenderStatistics::Instance();
  statistics.Tick(0.016f);
  Render([&] { m_avatars->Draw(&camera, -1, glm::mat4(1.0f), 0.0f, Avatar::NEUTRAL); });
  statistics.Tick(0.016f);
  EXPECT_EQ(statistics.GetDrawCalls(), 2);  // head and glasses, no hands
  EXPECT_EQ(statistics.GetTriangles(), 8 + 2);
  // The glasses (no normal texture, no expression) came last, after the head.
  EXPECT_EQ(NormalTextureFlagOfTheLastDraw(), 0);
  EXPECT_EQ(WeightsOfTheLastDraw(), glm::vec4(0.0f));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(AvatarDrawing, SkinnedNodesTakeTheirTranslationQuaternionAndScale) {
  // The glasses are drawn last; their node gets a skin and a pose.
  const auto model = m_avatars->GetModel("avatar");
  model->skins.resize(1);
  tinygltf::Node& glasses = model->nodes[3];
  const double half = std::sqrt(0.5);
  glasses.rotation = {0.0, 0.0, half, half};  // (x, y, z, w): 90 degrees about z
  glasses.translation = {0.1, 0.0, 0.0};
  glasses.scale = {2.0, 2.0, 2.0};
  const glm::mat4 root(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -0.648f, 0, 1);
  const glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.0f, 0.0f)) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
  SB::Camera camera = FaceCamera();
  const auto lastModelMatrix = [&] {
    glm::mat4 w(0.0f);
    const GLuint program = m_avatars->GetProgram();
    glGetUniformfv(program, glGetUniformLocation(program, "u_W"), &w[0][0]);
    return w;
  };
  struct Case {
    int skin;
    glm::mat4 expected;
  };
  const Case cases[] = {{0, root * pose}, {-1, root}};  // without a skin: the parent's matrix
  for (const Case& c : cases) {
    glasses.skin = c.skin;
    Render([&] { m_avatars->Draw(&camera, -1, glm::mat4(1.0f), 0.0f, Avatar::NEUTRAL); });
    const glm::mat4 w = lastModelMatrix();
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row)
        EXPECT_NEAR(w[col][row], c.expected[col][row], 1e-5f)
            << "skin " << c.skin << " [" << col << "][" << row << "]";
  }
}

TEST_F(AvatarDrawing, ExpressionsAndTheMenuMirrorMatchTheReviewedPictures) {
  SB::Camera camera = FaceCamera();
  m_avatars->Update(m_avatars->GetBlinkTimer(-1) - 0.2f);  // mid-blink
  const auto neutral =
      Render([&] { m_avatars->Draw(&camera, -1, glm::mat4(1.0f), 0.5f, Avatar::NEUTRAL); });
  const auto angry =
      Render([&] { m_avatars->Draw(&camera, -1, glm::mat4(1.0f), 0.5f, Avatar::ANGRY); });
  EXPECT_NE(neutral, angry);
  EXPECT_EQ(Compare("emotion_0", neutral), "");
  EXPECT_EQ(Compare("emotion_3", angry), "");

  // The menu preview: the scene camera looks at the avatar, the menu camera
  // from in front of the panel; the avatar appears left-right mirrored.
  SB::Camera scene = FaceCamera(0.5f);  // the user looks along -z
  m_avatars->SetSourceCamera(&scene);
  SB::Camera& menu = m_avatars->GetMirrorCamera();
  menu.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
  // The menu camera's near plane is 1 unit away.
  menu.SetPosition(glm::vec3(0.0f, 0.0f, -1.4f));
  menu.SetTarget(glm::vec3(0.0f, 0.0f, 0.0f));
  m_avatars->SetMouthOpenOnMenu(0.3f);
  const auto mirrored = Render([&] { m_avatars->DrawOnMenu(glm::mat4(1.0f)); });
  EXPECT_EQ(Compare("menu_mirror", mirrored), "");
}

// The settings mirror as the page draws it: the mirror pass places its
// camera one unit in front of the user's eye, looking back, with face
// culling on. Whichever way the user looks, the mirror shows the same
// face-on picture; the model turns with the head, not against it (the
// view matrix's inverse turn showed a user looking along x the back of the
// head), and its mirrored triangles are not culled away.
TEST_F(AvatarDrawing, TheMirrorShowsTheFaceWhicheverWayTheUserLooks) {
  struct Case {
    const char* what;
    glm::vec3 eye, direction;
  };
  const Case cases[] = {
      {"along -z", glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f)},
      {"along -x", glm::vec3(2.0f, 0.5f, 1.0f), glm::vec3(-1.0f, 0.0f, 0.0f)},
      {"along +x", glm::vec3(-1.0f, 0.0f, 3.0f), glm::vec3(1.0f, 0.0f, 0.0f)},
      {"half turned", glm::vec3(0.0f), glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f))},
  };
  auto picture = [&](const Case& c) {
    SB::Camera user;
    user.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    user.SetPosition(c.eye);
    user.SetTarget(c.eye + c.direction);
    user.SetFieldOfView(60.0f, 1.0f);
    user.Update();
    m_avatars->SetSourceCamera(&user);
    auto pixels = Render([&] {
      m_avatars->BeginMirrorPass(1.0f);
      m_avatars->DrawOnMenu(glm::mat4(1.0f));
      m_avatars->EndMirrorPass();
    });
    m_avatars->SetSourceCamera(nullptr);
    return pixels;
  };
  auto lit = [](const std::vector<uint8_t>& pixels) {
    int count = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
      count += pixels[i] + pixels[i + 1] + pixels[i + 2] > 30 ? 1 : 0;
    return count;
  };
  const std::vector<uint8_t> level = picture(cases[0]);
  ASSERT_FALSE(level.empty());
  // The head fills a good part of the picture.
  const int area = lit(level);
  EXPECT_GT(area, kAvatarImageSize * kAvatarImageSize / 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> pixels = picture(c);
    ASSERT_EQ(pixels.size(), level.size());
    int differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      differing += std::abs(int(pixels[i]) - int(level[i])) > 24 ? 1 : 0;
    EXPECT_LT(differing, area / 20) << "of " << area << " lit pixels";
  }
}

}  // namespace
