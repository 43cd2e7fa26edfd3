// The avatar mirror ("TriangleMesh"): loaded from a document, drawing the
// glow head of its geometry layer mirrored into its rectangle of an
// off-screen GUI target (against reviewed reference pictures), its layer
// table and ownership, and its copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "GUITestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"

namespace {

using VelmoraTest::GUITest;

constexpr int kSide = 384;

// A layer that draws nothing and writes what it is asked into a shared log.
class LoggingLayer final : public MirrorView {
 public:
  LoggingLayer(const std::string& name, std::vector<std::string>& log, bool* destroyed = nullptr)
      : m_name(name), m_log(log), m_destroyed(destroyed) {}
  ~LoggingLayer() {
    if (m_destroyed) *m_destroyed = true;
  }
  void BeginMirrorPass(float mode) override {
    m_log.push_back(m_name + " begin " + std::to_string(mode));
    MirrorView::BeginMirrorPass(mode);
  }
  void DrawMirrored(const glm::mat4& mirror) override {
    m_log.push_back(m_name + " draw");
    panel = mirror;
  }
  void EndMirrorPass() override {
    m_log.push_back(m_name + " end");
    MirrorView::EndMirrorPass();
  }
  glm::mat4 panel{0.0f};

 private:
  std::string m_name;
  std::vector<std::string>& m_log;
  bool* m_destroyed;
};

class AvatarMirrorTest : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    // The settings store writes into the test's folder, not the user's.
    setenv("XDG_DATA_HOME", (m_config.Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_config.Path() / "config").c_str(), 1);
    SB::TextureManager::GetInstance().SetResourcePath("Textures/");
    WriteResource("Mirror.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<document>
  <body name="root">
    <element name="AvatarInMirror" class="TriangleMesh">
      <position left.rel="10" width.rel="85" top.rel="5" height.rel="85"/>
    </element>
  </body>
</document>
)");
    UseOwnFolder();
    m_root.reset(GUILoader::GetInstance().LoadDOC("Mirror.xml"));
    ASSERT_NE(m_root, nullptr);
    m_mirror = dynamic_cast<AvatarMirror*>(m_root->FindChild("AvatarInMirror"));
    ASSERT_NE(m_mirror, nullptr);
    m_root->Layout(Context(kSide, kSide), 0.0f, true);

    // The user stands at (0, -2, 0) looking along +y, z up; the mirror
    // camera is placed one unit before them, looking back.
    m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    m_camera.SetPosition(glm::vec3(0.0f, -2.0f, 0.0f));
    m_camera.SetTarget(glm::vec3(0.0f, 0.0f, 0.0f));
    m_camera.SetFieldOfView(60.0f, 1.0f);
    m_camera.SetClipPlanes(0.05f, 10.0f);
    m_camera.Update();
  }
  void TearDown() override {
    m_root.reset();
    GUITest::TearDown();
  }

  // A fresh geometry layer 0 bound to the user's camera.
  void AddGeometryLayer() {
    m_mirror->AddLayer(new GeometryRenderer(0), 0);
    ASSERT_NE(m_mirror->GetLayer(0), nullptr);
    m_mirror->GetLayer(0)->SetSourceCamera(&m_camera);
  }

  // Draws the tree into a cleared target the way the GUI pass does.
  std::vector<uint8_t> DrawFrame() {
    // The GUI target of the HUD and the menus: colour and depth.
    m_target = std::make_unique<SB::FBO>();
    EXPECT_EQ(m_target->Init(kSide, kSide, true, false, true, false), 0);
    m_target->Bind();
    m_width = m_height = kSide;
    glViewport(0, 0, kSide, kSide);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Engine().SetTargetTexture({kSide, kSide});
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_root->Draw(SB::RenderState(glm::mat4(1.0f)), true);
    TextEngine::GetInstance().EndDraw();
    return ReadTarget();
  }

  // Pixels (top row first) that differ from the background (the corner's
  // colour) by more than a few steps; with a rectangle, only those outside
  // it (and a pixel's margin around it).
  static int Ink(const std::vector<uint8_t>& pixels, const Rect* outside = nullptr) {
    int ink = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (outside) {
          const float gx = (x + 0.5f) / kSide * 2.0f - 1.0f;
          const float gy = 1.0f - (y + 0.5f) / kSide * 2.0f;
          const float margin = 2.0f / kSide;
          if (gx > outside->left - margin && gx < outside->right + margin &&
              gy < outside->top + margin && gy > outside->bottom - margin) {
            continue;
          }
        }
        const uint8_t* p = &pixels[(size_t(y) * kSide + x) * 4];
        for (int c = 0; c < 3; ++c) {
          if (std::abs(int(p[c]) - int(pixels[c])) > 4) {
            ++ink;
            break;
          }
        }
      }
    }
    return ink;
  }

  VelmoraTest::TempDir m_config;
  std::unique_ptr<GUIWidget> m_root;
  AvatarMirror* m_mirror = nullptr;
  SB::Camera m_camera;
};

TEST_F(AvatarMirrorTest, TriangleMeshDocumentDrawsTheGlowHeadMirroredIntoItsRectangle) {
  EXPECT_EQ(m_mirror->GetRenderProxy().GetMesh(), nullptr) << "the loader gives it no proxy";
  EXPECT_TRUE(m_mirror->GetLayers().empty());
  ConfigManager::SetIntVariable("avatarEmotion", 1);
  const int amplitude = 4096;  // half open
  m_mirror->SetColor(120, 220, 255);
  m_mirror->SetAmplitudeSource(&amplitude);
  AddGeometryLayer();
  auto* geometry = static_cast<GeometryRenderer*>(m_mirror->GetLayer(0));
  EXPECT_NE(geometry->GetProgram(GeometryRenderer::PROGRAM_POINTS), nullptr)
      << "layer 0 gets its programs";

  const std::vector<uint8_t> pixels = DrawFrame();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The GUI pass's state is left behind.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  // The pass emptied the renderer's lists.
  EXPECT_TRUE(geometry->GetVertices().empty());

  EXPECT_GT(Ink(pixels), 500) << "the head is drawn";
  const Rect rect = m_mirror->GetRect();
  EXPECT_EQ(Ink(pixels, &rect), 0) << "nothing outside the widget";
  VelmoraTest::ExpectMatchesReference("../../SBGUI/reference/AvatarMirrorHead", pixels, kSide,
                                      kSide, 2, 0.999);

  // An invisible widget draws no layer.
  m_mirror->SetVisible(false);
  EXPECT_EQ(Ink(DrawFrame()), 0);
}

TEST_F(AvatarMirrorTest, WithASecondLayerLayerZeroDrawsOnlyThePartyHatForEmotion4) {
  std::vector<std::string> log;
  LoggingLayer avatar("avatar", log), extra("extra", log);
  m_mirror->SetColor(255, 180, 60);
  AddGeometryLayer();
  // Alone, layer 0 draws the whole head with its hat.
  ConfigManager::SetIntVariable("avatarEmotion", 4);
  const int headInk = Ink(DrawFrame());
  m_mirror->AddLayer(&extra, 2);
  m_mirror->AddLayer(&avatar, 1);
  avatar.SetSourceCamera(&m_camera);

  ConfigManager::SetIntVariable("avatarEmotion", 1);
  EXPECT_EQ(Ink(DrawFrame()), 0) << "no head of ours over the avatar model";
  EXPECT_EQ(log, (std::vector<std::string>{"avatar begin 1.000000", "avatar draw", "avatar end",
                                           "extra begin 1.000000", "extra draw", "extra end"}));
  // The panel maps the mirror camera's view onto the widget's rectangle.
  const Rect rect = m_mirror->GetRect();
  const glm::vec4 lowLeft = avatar.panel * glm::vec4(-1.0f, -1.0f, 0.5f, 1.0f);
  const glm::vec4 highRight = avatar.panel * glm::vec4(2.0f, 2.0f, 0.5f, 2.0f);
  EXPECT_NEAR(lowLeft.x / lowLeft.w, rect.left, 1e-5f);
  EXPECT_NEAR(lowLeft.y / lowLeft.w, rect.bottom, 1e-5f);
  EXPECT_NEAR(highRight.x / highRight.w, rect.right, 1e-5f);
  EXPECT_NEAR(highRight.y / highRight.w, rect.top, 1e-5f);

  ConfigManager::SetIntVariable("avatarEmotion", 4);
  const std::vector<uint8_t> hat = DrawFrame();
  EXPECT_GT(Ink(hat), 100);
  EXPECT_LT(Ink(hat), headInk) << "the hat alone is less than the whole head";
  EXPECT_EQ(Ink(hat, &rect), 0);
  VelmoraTest::ExpectMatchesReference("../../SBGUI/reference/AvatarMirrorPartyHat", hat, kSide,
                                      kSide, 2, 0.999);
}

TEST_F(AvatarMirrorTest, LayerTableOwnershipAndCopies) {
  std::vector<std::string> log;
  bool firstGone = false, secondGone = false;
  auto* first = new LoggingLayer("first", log, &firstGone);
  auto* second = new LoggingLayer("second", log, &secondGone);
  VelmoraTest::RecordingSink sink;

  AddGeometryLayer();
  MirrorView* kept = m_mirror->GetLayer(0);
  // A second fresh renderer for a taken layer 0 is refused (and freed: the
  // sanitizer build would report it otherwise).
  m_mirror->AddLayer(new GeometryRenderer(0), 0);
  EXPECT_EQ(m_mirror->GetLayer(0), kept);
  m_mirror->AddLayer(kept, 0);  // offered again: still kept
  EXPECT_EQ(m_mirror->GetLayer(0), kept);
  // Only a geometry renderer may be layer 0.
  EXPECT_FALSE(sink.Contains("layer 0 must be a geometry renderer"));
  m_mirror->AddLayer(first, 0);
  EXPECT_TRUE(sink.Contains("layer 0 must be a geometry renderer")) << sink.Text();
  EXPECT_EQ(m_mirror->GetLayer(0), kept);

  m_mirror->AddLayer(first, 1);
  m_mirror->AddLayer(second, 1);
  EXPECT_EQ(m_mirror->GetLayer(1), first) << "a taken id keeps the first";
  EXPECT_EQ(m_mirror->GetLayer(2), nullptr);
  EXPECT_EQ(m_mirror->GetLayer(-1), nullptr);
  m_mirror->AddLayer(nullptr, 3);
  EXPECT_EQ(m_mirror->GetLayers().size(), 2u);

  const int amplitude = 100;
  m_mirror->SetColor(1, 2, 3);
  m_mirror->SetAmplitudeSource(&amplitude);
  std::unique_ptr<GUIWidget> copyRoot(m_root->Clone());
  auto* copy = dynamic_cast<AvatarMirror*>(copyRoot->FindChild("AvatarInMirror"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetColor(), glm::ivec3(1, 2, 3));
  EXPECT_EQ(copy->GetAmplitudeSource(), &amplitude);
  EXPECT_TRUE(copy->GetLayers().empty()) << "a copy has no layers";
  copyRoot.reset();

  // The widget deletes its layer 0 only.
  m_root.reset();
  EXPECT_FALSE(firstGone);
  EXPECT_FALSE(secondGone);
  delete first;
  delete second;
}

}  // namespace
