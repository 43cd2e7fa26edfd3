// The heads-up display's message slot, warning, progress bar, recording timer,
// voice bars and the checks on its template and on the texts it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFBO.h"
#include "platform/SBGL.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace {

float AnchorValue(GUIWidget* widget, int kind) {
  for (const AnchorTerm& term : widget->GetAnchors())
    if (term.kind == kind) return term.value;
  return -1.0f;
}

// Real faces and styles and the text program, so texts are measured and drawn
// whichever test of the program runs first (ctest runs each alone).
void LoadTestFonts() {
  static bool fontsAdded = false;
  if (!fontsAdded) {
    SB::FileSystem::AddResourcesSearchPath(VELMORA_CORE_TEST_FONTS);
    fontsAdded = true;
  }
  Core::LoadFontStyles();
  TextEngine::GetInstance().SetShader(
      SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
}

class HUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    GUILoader::GetInstance().SetResourcePath("gui/");
    hud = std::make_unique<HUD>(nullptr);
    ASSERT_TRUE(hud->Init({1920, 1080}, {50, 50}));
  }
  std::unique_ptr<HUD> hud;
};

TEST_F(HUDTest, InitHidesEveryPanel) {
  for (const char* name : {"HudTextPanel", "WarningPanel", "RecordingPanel", "VoiceControl",
                           "MicOffIcon", "GrabToMove", "ProgressBar", "ProgressBarOverlay",
                           "AvatarInMirror", "AvatarTextPanel"}) {
    ASSERT_NE(hud->FindWidget(name), nullptr) << name;
    EXPECT_FALSE(hud->FindWidget(name)->IsVisible()) << name;
  }
}

TEST_F(HUDTest, TheNewestMessageReplacesTheShownOneAndZeroIsInvisibleAtOnce) {
  hud->ShowMessage("first", 60000);
  hud->ShowMessage("second", 60000);
  auto* label = dynamic_cast<Label*>(hud->FindWidget("HudText"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), "second");
  EXPECT_TRUE(hud->IsMessageVisible());
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0));
  EXPECT_TRUE(hud->FindWidget("HudTextPanel")->IsVisible());

  hud->ShowMessage("gone", 0);
  EXPECT_FALSE(hud->IsMessageVisible());
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0));
  EXPECT_FALSE(hud->FindWidget("HudTextPanel")->IsVisible()) << "hidden at the next refresh";
  EXPECT_FALSE(hud->UpdatePanels(false, false, 0)) << "nothing left to refresh";
}

TEST_F(HUDTest, MessagePanelIsCentredAndShiftedByThePosition) {
  hud->ShowMessage("x", 1000, {0.25f, 0.5f}, false);
  GUIWidget* panel = hud->FindWidget("HudTextPanel");
  const float wd = 1920 * 72.0f / 50, hd = 1080 * 72.0f / 50;
  const float w = AnchorValue(panel, AnchorTerm::WIDTH), h = AnchorValue(panel, AnchorTerm::HEIGHT);
  EXPECT_GE(w, 100.0f);
  EXPECT_NEAR(AnchorValue(panel, AnchorTerm::LEFT), (wd - w) / 2 + wd * 0.25f, 1e-2);
  EXPECT_NEAR(AnchorValue(panel, AnchorTerm::TOP), (hd - h) / 2 - hd * 0.5f, 1e-2);
}

TEST_F(HUDTest, ProgressBarOpensUpdatesAndIgnoresUpdatesWhileClosed) {
  GUIWidget* value = hud->FindWidget("ProgressValue");
  const auto before = value->GetAnchors();
  hud->UpdateProgressBar(0.7f);
  EXPECT_EQ(value->GetAnchors().size(), before.size());
  EXPECT_EQ(AnchorValue(value, AnchorTerm::WIDTH), 0.0f) << "closed: unchanged";
  hud->OpenProgressBar();
  EXPECT_TRUE(hud->FindWidget("ProgressBar")->IsVisible());
  EXPECT_TRUE(hud->FindWidget("ProgressBarOverlay")->IsVisible());
  hud->UpdateProgressBar(0.4f);
  EXPECT_FLOAT_EQ(AnchorValue(value, AnchorTerm::WIDTH), 40.0f);
  hud->CloseProgressBar();
  EXPECT_FALSE(hud->FindWidget("ProgressBar")->IsVisible());
  EXPECT_EQ(AnchorValue(value, AnchorTerm::WIDTH), 0.0f);
}

TEST_F(HUDTest, VoiceBarsStayWithinTenAndNinety) {
  for (float amplitude : {0.0f, 50.0f, 100000.0f, -3.0f}) {
    hud->UpdateVoiceBars(0.016f, amplitude);
    for (int i = 1; i <= 5; ++i) {
      GUIWidget* bar = hud->FindWidget("bar" + std::to_string(i));
      ASSERT_NE(bar, nullptr);
      const float height = AnchorValue(bar, AnchorTerm::HEIGHT);
      EXPECT_GE(height, 10.0f);
      EXPECT_LE(height, 90.0f);
      EXPECT_FLOAT_EQ(AnchorValue(bar, AnchorTerm::TOP), -height / 2);
    }
  }
  // The level rose at once to 1000 and falls by at most 300 per second.
  hud->UpdateVoiceBars(0.0f, 100000.0f);
  EXPECT_FLOAT_EQ(hud->GetVoiceLevel(), 1000.0f);
  hud->UpdateVoiceBars(0.5f, 0.0f);
  EXPECT_FLOAT_EQ(hud->GetVoiceLevel(), 850.0f);
  hud->UpdateVoiceBars(0.0f, 0.0f);
  // Low levels still fall at 15 per second.
  HUD quiet(nullptr);
  quiet.UpdateVoiceBars(0.0f, 200.0f);
  quiet.UpdateVoiceBars(0.1f, 0.0f);
  EXPECT_FLOAT_EQ(quiet.GetVoiceLevel(), 2.0f - 1.5f);
}

TEST(HUDTimer, ThreeColoursAtFiftyNineSixtyAndNinetySeconds) {
  EXPECT_EQ(HUD::RecordingTimerText(59), "<c#EEEEEEFF>0:59</c>");
  EXPECT_EQ(HUD::RecordingTimerText(60), "<c#E89C38FF>1:00</c>");
  EXPECT_EQ(HUD::RecordingTimerText(90), "<b><c#780000FF>1:30</c></b>");
  EXPECT_EQ(HUD::RecordingTimerText(-4), "<c#EEEEEEFF>0:00</c>");
}

TEST_F(HUDTest, RecordingShowsTheTimerAndStoppingHidesIt) {
  EXPECT_TRUE(hud->UpdatePanels(false, true, 61));
  EXPECT_TRUE(hud->FindWidget("RecordingPanel")->IsVisible());
  EXPECT_EQ(dynamic_cast<Label*>(hud->FindWidget("Timestamp"))->GetText(),
            "<c#E89C38FF>1:01</c>");
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0));
  EXPECT_FALSE(hud->FindWidget("RecordingPanel")->IsVisible());
}

// The change test fires on every frame a panel is up; only a frame that shows
// something else needs the document drawn again.
TEST_F(HUDTest, OnlyAChangeOfWhatIsShownNeedsADrawing) {
  hud->ShowMessage("Converting", 60000);
  hud->OpenProgressBar();
  hud->UpdateProgressBar(0.25f);
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0));
  EXPECT_FALSE(hud->UpdatePanels(false, false, 0)) << "same message, same bar";
  hud->UpdateProgressBar(0.25f);
  EXPECT_FALSE(hud->UpdatePanels(false, false, 0)) << "the same value again";
  hud->UpdateProgressBar(0.25f + 0.1f / 1920);
  EXPECT_FALSE(hud->UpdatePanels(false, false, 0)) << "a tenth of a pixel";
  hud->UpdateProgressBar(0.26f);
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0)) << "19 pixels on";
  hud->UpdateProgressBar(std::nanf(""));
  EXPECT_FALSE(hud->UpdatePanels(false, false, 0)) << "NaN keeps the value";
  hud->ShowMessage("Converting", 60000);
  EXPECT_TRUE(hud->UpdatePanels(false, false, 0)) << "a message shown again is drawn again";

  // The recording timer: once per second.
  EXPECT_TRUE(hud->UpdatePanels(false, true, 61));
  EXPECT_FALSE(hud->UpdatePanels(false, true, 61));
  EXPECT_TRUE(hud->UpdatePanels(false, true, 62));
  // Listening hides the message and shows the level bars; a steady level
  // draws nothing more, a new one moves the bars.
  EXPECT_TRUE(hud->UpdatePanels(true, true, 62));
  EXPECT_FALSE(hud->FindWidget("HudTextPanel")->IsVisible());
  EXPECT_FALSE(hud->UpdatePanels(true, true, 62));
  hud->UpdateVoiceBars(0.016f, 2000.0f);
  EXPECT_TRUE(hud->UpdatePanels(true, true, 62));
  hud->UpdateVoiceBars(0.0f, 2000.0f);
  EXPECT_FALSE(hud->UpdatePanels(true, true, 62));

  hud->CloseProgressBar();
  EXPECT_TRUE(hud->UpdatePanels(true, true, 62));
}

// Outside text (a peer's name, a project's text) escaped for the markup
// reads back as exactly its own characters: no tag acts, nothing is lost.
class EscapedText : public ::testing::TestWithParam<std::string> {};

TEST_P(EscapedText, ShowsItsOwnCharactersAndNoStyle) {
  const std::string& text = GetParam();
  std::string shown;
  for (const SB::Text::MarkupItem& item : SB::Text::ParseMarkup(SB::Text::EscapeMarkup(text))) {
    EXPECT_FALSE(item.bold);
    EXPECT_FALSE(item.italic);
    EXPECT_FALSE(item.hasColour);
    if (item.kind == SB::Text::MarkupItem::Break) {
      shown += '\n';
      continue;
    }
    if (item.code == 0x2060) continue;  // the invisible joiner the escape adds
    // Re-encode the code point.
    const uint32_t c = item.code;
    if (c < 0x80) {
      shown += static_cast<char>(c);
    } else if (c < 0x800) {
      shown += static_cast<char>(0xC0 | (c >> 6));
      shown += static_cast<char>(0x80 | (c & 63));
    } else {
      shown += static_cast<char>(0xE0 | (c >> 12));
      shown += static_cast<char>(0x80 | ((c >> 6) & 63));
      shown += static_cast<char>(0x80 | (c & 63));
    }
  }
  EXPECT_EQ(shown, text);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapedText,
    ::testing::Values("<b>Eve</b>", "<i>x</i>", "a<n>b", "<c#FF0000FF>red</c>", "</c></b></i>",
                      "plain name", "1 < 2 > 0", "<<b>>", "<c#ff00zz00>not a colour</c>",
                      "J\xC3\xBCrgen <b>", ""));

TEST_F(HUDTest, AnEscapedPeerNameIsShownWithItsTags) {
  LoadTestFonts();
  hud->ShowMessage("Joined: Eve", 1000);
  const float plain = AnchorValue(hud->FindWidget("HudTextPanel"), AnchorTerm::WIDTH);
  hud->ShowMessage("Joined: " + SB::Text::EscapeMarkup("<b>Eve</b>"), 1000);
  const float escaped = AnchorValue(hud->FindWidget("HudTextPanel"), AnchorTerm::WIDTH);
  EXPECT_GT(escaped, plain + 20.0f) << "the seven tag characters take room";
}

TEST_F(HUDTest, LongAndInvalidTextsAreCutOrReplaced) {
  hud->ShowMessage(std::string(100 * 1024, 'a'), 1000);
  auto* label = dynamic_cast<Label*>(hud->FindWidget("HudText"));
  EXPECT_EQ(label->GetText().size(), HUD::kMaxTextBytes);
  // A cut never splits a character.
  std::string greek;
  while (greek.size() < 100 * 1024) greek += "\xCE\xBC";
  hud->ShowMessage(greek + "x", 1000);
  EXPECT_EQ(label->GetText().size() % 2, 0u);
  hud->ShowMessage("ok \xFF\xFE end \xEF\xBF\xBD", 1000);
  EXPECT_EQ(label->GetText(), "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
  hud->ShowWarning("bad \xC3", 1000);
  EXPECT_EQ(hud->GetWarningText(), "bad \xEF\xBF\xBD");
  EXPECT_TRUE(hud->IsWarningVisible());
}

class HUDTemplateFaults : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

TEST_P(HUDTemplateFaults, InitFailsAndTheHUDStaysHarmless) {
  if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
  VelmoraTest::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "hudfaults");
  const std::string name = std::string(GetParam().first) + ".xml";
  if (std::string(GetParam().first) != "absent")
    std::ofstream(dir.Path() / "hudfaults" / name) << GetParam().second;
  SB::FileSystem::AddResourcesSearchPath(dir.Path().string());
  GUILoader::GetInstance().SetResourcePath("hudfaults/");
  HUD hud(nullptr);
  EXPECT_FALSE(hud.Init({1920, 1080}, {50, 50}, name));
  EXPECT_FALSE(hud.IsReady());
  hud.ShowMessage("still fine", 1000);
  hud.OpenProgressBar();
  hud.UpdateProgressBar(0.5f);
  hud.UpdateVoiceBars(0.1f, 10.0f);
  EXPECT_FALSE(hud.UpdatePanels(true, true, 3));
  GUILoader::GetInstance().SetResourcePath("gui/");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HUDTemplateFaults,
    ::testing::Values(
        std::make_pair("notxml", std::string("this is { not xml")),
        std::make_pair("missingwidget",
                       std::string("<document><body name=\"hud\" class=\"Static\">"
                                   "<element name=\"HudTextPanel\" class=\"Static\"/>"
                                   "</body></document>")),
        std::make_pair("absent", std::string())),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace

namespace {

class HUDInCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    GUILoader::GetInstance().SetResourcePath("gui/");
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    hud = core->GetHUD();
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(hud->IsReady()) << "the shipped HUDTemplate.xml has every widget";
    geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
  }
  std::unique_ptr<Core> core;
  HUD* hud = nullptr;
  GeometryRenderer* geometry = nullptr;
};

TEST_F(HUDInCore, AMessageIsDrawnIntoTheTargetOnceAndQueuedAsOneQuad) {
  hud->Update(0.016f);
  EXPECT_FALSE(hud->PreDrawGUI()) << "nothing shown, nothing drawn";
  hud->Draw();
  EXPECT_TRUE(geometry->GetVertices().empty());

  hud->ShowMessage("Opening the project", 60000);
  hud->Update(0.016f);
  EXPECT_TRUE(hud->PreDrawGUI());
  // The target now holds the panel: some pixel is not transparent.
  hud->GetTarget()->Bind();
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  hud->GetTarget()->Unbind();
  size_t covered = 0;
  for (size_t i = 3; i < pixels.size(); i += 4) covered += pixels[i] != 0;
  EXPECT_GT(covered, 1000u);

  hud->Draw();
  EXPECT_EQ(geometry->GetVertices().size(), 3u) << "one overlay quad";
  geometry->Clear(false);
}

TEST_F(HUDInCore, AnUnchangedFrameLeavesTheTargetAlone) {
  hud->ShowMessage("Converting the stack", 60000);
  hud->OpenProgressBar();
  hud->UpdateProgressBar(0.5f);
  hud->Update(0.016f);
  ASSERT_TRUE(hud->PreDrawGUI());
  // Paint the target with a marker: a drawing of the document would clear it.
  auto markerLeft = [&] {
    hud->GetTarget()->Bind();
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    hud->GetTarget()->Unbind();
    return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255;
  };
  hud->GetTarget()->Bind();
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  hud->GetTarget()->Unbind();
  ASSERT_TRUE(markerLeft());
  for (int frame = 0; frame < 3; ++frame) {
    hud->UpdateProgressBar(0.5f);
    hud->Update(0.016f);
    EXPECT_FALSE(hud->PreDrawGUI()) << "frame " << frame;
    hud->Draw();
    geometry->Clear(false);
  }
  EXPECT_TRUE(markerLeft()) << "the target was drawn again without a change";
  hud->UpdateProgressBar(0.75f);
  hud->Update(0.016f);
  EXPECT_TRUE(hud->PreDrawGUI());
  EXPECT_FALSE(markerLeft());
}

// The scale bar follows the open project: none without one; with one, the
// length seen at the project's distance in voxels (no unit), built once for
// the same view, queued at the lower left of the viewport in front of the
// camera.
TEST_F(HUDInCore, TheScaleBarFollowsTheOpenProject) {
  ScreenScaleBar& bar = hud->GetScaleBar();
  bar.SetLength(0.5f, false);
  ASSERT_TRUE(bar.HasLabel());
  hud->UpdateScaleBarLength();
  EXPECT_FALSE(bar.HasLabel()) << "no project, no bar";
  hud->DrawScaleBar();
  EXPECT_TRUE(geometry->GetVertices().empty());

  SB::Camera* camera = core->GetCamera();
  camera->SetFieldOfView(60.0f, 1.5f);
  camera->SetClipPlanes(0.07f, 100.0f);
  camera->SetPosition({0.0f, -1.5f, 1.5f});
  camera->SetUp({0.0f, 0.0f, 1.0f});
  camera->SetDirection({0.0f, 1.0f, 0.0f});
  camera->Update();
  auto* project = new VoxelProject(core.get(), false);
  project->Init();
  core->SetProject(project);
  ITransformation* placement = project->GetTransformation();
  placement->SetTranslation({0.0f, 0.25f, 1.4f});
  placement->SetScale(0.5f);
  hud->UpdateScaleBarLength();
  const float d = glm::distance(glm::vec3(0.0f, 0.25f, 1.4f), glm::vec3(0.0f, -1.5f, 1.5f));
  const float length = 1.0f / (0.07f + 0.01f) * d / 0.5f;
  EXPECT_EQ(bar.GetLabelText(), ScreenScaleBar::Compute(length, true).Label());
  EXPECT_NE(bar.GetLabelText().find("voxels"), std::string::npos);
  const int builds = bar.GetLabelBuildCount();
  hud->UpdateScaleBarLength();
  EXPECT_EQ(bar.GetLabelBuildCount(), builds) << "same view, same label";

  glViewport(0, 0, 300, 200);
  hud->DrawScaleBar();
  const auto& vertices = geometry->GetVertices();
  ASSERT_EQ(vertices.size(), 3u) << "line and label";
  const glm::mat4 clip = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix();
  for (const GeometryVertex& vertex : vertices) {
    const glm::vec4 p = clip * glm::vec4(vertex.position, 1.0f);
    ASSERT_GT(p.w, 0.0f) << "in front of the camera";
    EXPECT_LT(p.x / p.w, 0.0f) << "left half";
    EXPECT_GT(p.x / p.w, -1.0f);
    EXPECT_LT(p.y / p.w, -0.8f) << "near the bottom";
    EXPECT_GT(p.y / p.w, -1.0f);
    EXPECT_EQ(vertex.color[0], 220) << "light grey on the default backdrop";
  }
  // The bar runs to the right.
  EXPECT_GT((clip * glm::vec4(vertices[1].position, 1.0f)).x,
            (clip * glm::vec4(vertices[0].position, 1.0f)).x);
  geometry->Clear(false);
  core->SetProject(nullptr);
}

// The document of a message and a progress bar at 40 %, as drawn into the
// HUD's target, against the reviewed reference picture (write a new one with
// VELMORA_WRITE_HUD_REFERENCE=out.png).
TEST_F(HUDInCore, AMessageAndAProgressBarMatchTheReference) {
  LoadTestFonts();
  hud->ShowMessage("Converting the stack", 60000);
  hud->OpenProgressBar();
  hud->UpdateProgressBar(0.4f);
  hud->Update(0.016f);
  ASSERT_TRUE(hud->PreDrawGUI());
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  hud->GetTarget()->Bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  hud->GetTarget()->Unbind();
  VelmoraTest::TempDir dir;
  const auto raw = dir.Path() / "hud.raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  const auto folder = VelmoraTest::SourceDir() / "tests/Core/reference";
  std::string line = "/usr/bin/python3 '" + (folder / "check_hud.py").string() + "' '" +
                     raw.string() + "' 1920 1080 '" +
                     (folder / "hud_message_progress.png").string() + "'";
  if (const char* out = std::getenv("VELMORA_WRITE_HUD_REFERENCE"))
    line += std::string(" --write '") + out + "'";
  const auto result = VelmoraTest::RunCommand(line + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  hud->CloseProgressBar();
  hud->ShowMessage("", 0);
}

TEST_F(HUDInCore, AWarningKeepsTheMessageOverlay) {
  hud->ShowMessage("Recording", 60000);
  hud->ShowWarning("Disk almost full", 60000);
  hud->Update(0.016f);
  hud->PreDrawGUI();
  hud->Draw();
  EXPECT_EQ(geometry->GetVertices().size(), 6u) << "warning label and message overlay";
  geometry->Clear(false);

  hud->ShowMessage("", 0);
  hud->Draw();
  EXPECT_EQ(geometry->GetVertices().size(), 3u) << "the warning label alone";
  geometry->Clear(false);
}

}  // namespace
