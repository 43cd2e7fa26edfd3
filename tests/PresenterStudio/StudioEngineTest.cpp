// The presenter studio in a running engine (xvfb-run, Mesa): panels drawn
// in a VR state, the teleprompter's board, the studio camera and the slide
// and scene previews. Pictures are compared with reviewed references under
// references/ (VELMORA_UPDATE_REFERENCES=1 rewrites them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SceneImages.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "cards/CardRecord.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

// Initialised before main runs, so the private home is registered before a fixture starts the
// engine and resolves its ProgramData and LocalAppData paths. The call's effect is what counts;
// the variable exists to trigger it.
[[maybe_unused]] const bool g_studioPrivateHome = VelmoraTest::RegisterPrivateHome();

using VelmoraTest::Image;

// Compares with references/<name>.png: at most 2 apart per channel on
// 99.5 % of the pixels and at most 40 anywhere (Mesa's text and line
// rasterisation differs slightly between versions).
std::string StudioCompare(const Image& actual, const std::string& name) {
  // The path starts at the source tree, not at the working directory, because Studio::SetUp moves
  // the process into the build's tests directory.
  const auto reference =
      VelmoraTest::SourceDir() / "tests/PresenterStudio/references" / (name + ".png");
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  // Only the exact value "1" switches to rewriting. In that mode nothing is compared: the picture
  // becomes the new reference and the empty string, which means a match to the callers, is
  // returned if the write succeeds.
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(reference.parent_path());
    return VelmoraTest::WritePNG(reference.string(), actual) ? "" : "cannot write reference";
  }
  Image expected;
  if (!VelmoraTest::ReadPNG(reference.string(), expected))
    return "no reference " + reference.string();
  // This has to come before the loop, which indexes expected.rgba by the length of actual.rgba and
  // would read past the end of a smaller reference.
  if (expected.width != actual.width || expected.height != actual.height)
    return "the reference has another size";
  size_t over = 0;
  int worst = 0;
  // The count runs over single channel values, alpha included, so one wrong pixel can add up to
  // four.
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int d = std::abs(int(actual.rgba[i]) - int(expected.rgba[i]));
    if (d > 2) ++over;
    worst = std::max(worst, d);
  }
  // Half a percent in whole numbers. A 320 by 240 picture has 307200 channel values, so up to 1536
  // of them may be more than 2 apart, while a single value 41 apart fails it regardless.
  if (over * 200 <= actual.rgba.size() && worst <= 40) return "";
  // The name is relative, so under the Studio fixture the rejected picture lands in the build's
  // tests directory and not beside the references.
  VelmoraTest::WritePNG(name + ".actual.png", actual);
  return std::to_string(over) + " channel values differ by more than 2, worst " +
         std::to_string(worst) + "; wrote " + name + ".actual.png";
}

// Copies the framebuffer's pixels to memory, so the result stays usable after the framebuffer is
// gone. OpenGL returns the bottom row first. The buffer gets its full size beforehand because
// glReadPixels writes straight into it.
Image ReadFramebuffer(const SB::FBO& fbo) {
  Image image;
  fbo.GetSize(image.width, image.height);
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  fbo.Bind();
  // Rows are packed without padding, which is the layout that width * height * 4 bytes assumes.
  // The setting is global OpenGL state and stays in force after the call.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  fbo.Unbind();
  return image;
}

// Level 0 of a texture as RGBA bytes, bottom row first.
std::vector<uint8_t> TexturePixels(const SB::TexturePtr& texture, int& w, int& h) {
  // Width and height are asked of OpenGL rather than passed in, so a caller can check what size
  // was really uploaded. Asking for RGBA also makes a texture without an alpha channel read back
  // with alpha 255.
  texture->Bind(0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  texture->Unbind();
  return pixels;
}

// A solid picture with a darker corner (so that orientation shows).
Raster Picture(Raster::DataType type, glm::ivec2 size, glm::ivec4 colour) {
  // The third dimension is 1 because a raster is a volume and a picture is a single slice of it.
  Raster raster(type, glm::ivec3(size, 1));
  // Bytes per voxel equals the number of channels only for types with one byte per channel, such
  // as R8, RGB8 and RGBA8. A type with more than four bytes would index past the end of the
  // four-part colour.
  const int channels = raster.GetBytesPerVoxel();
  for (int y = 0; y < size.y; ++y) {
    uint8_t* row = raster.GetScanLinePtr(y);
    for (int x = 0; x < size.x; ++x)
      for (int c = 0; c < channels; ++c) {
        // The corner is a third of each side in whole-number division, at the start of the first
        // rows: a 6 by 4 picture darkens x 0 and 1 of row 0. Alpha keeps its value there, and a
        // red of 230 becomes 76.
        const bool corner = x < size.x / 3 && y < size.y / 3;
        row[x * channels + c] = static_cast<uint8_t>(corner && c < 3 ? colour[c] / 3 : colour[c]);
      }
  }
  return raster;
}

// The engine's log lines while a test collects them.
std::string g_studioLog;
// A plain function, so that it can be handed to SetLoggingFunc; that is why the text collects in a
// global. vsnprintf cuts a message at 2047 characters and ends it with a zero, so the append stays
// within the buffer.
void StudioLog(const char* format, va_list args) {
  char line[2048];
  std::vsnprintf(line, sizeof(line), format, args);
  g_studioLog += line;
}

// The length is passed explicitly, so zero bytes inside binary data such as a PNG are encoded like
// the others.
std::string StudioBase64(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
}

// Makes a one-colour RGB picture with Python's Pillow, independently of the engine's own image
// code. The path sits in single quotes inside a double-quoted shell argument, so it may contain
// neither kind of quote.
void WritePillowPng(const std::filesystem::path& path, int w, int h, const char* colour) {
  const std::string command = "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (" +
                              std::to_string(w) + ", " + std::to_string(h) + "), '" + colour +
                              "').save('" + path.string() + "')\"";
  // ASSERT_EQ needs a function returning void, and it leaves this helper only: the calling test
  // carries on with the failure recorded.
  ASSERT_EQ(VelmoraTest::RunCommand(command).status, 0) << command;
}

// A saved-view card as the card record writes it, with that thumbnail.
std::string CardBytes(const std::string& thumbnailBase64) {
  CardRecord card;
  card.m_title = "card";
  card.m_projectName = "volume";
  card.m_imageDataThumbnail = thumbnailBase64;
  // The raw pointer is kept beside the handle because the written bytes are read back through it.
  // That has to happen while the handle is still in scope.
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, boost::filesystem::path());
  WriteCardRecord(handle, card);
  return std::string(memory->GetPointerConst(), memory->GetSize());
}

// Starts a whole engine for each test and takes it down again, so no engine object is carried from
// one test to the next. The raw pointers are fetched from the running application and are meant
// for use only while driver is set; a null driver tells derived fixtures that the start was
// skipped.
class Studio : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // Stored after the display check, so an empty previousDir tells TearDown that the working
    // directory was not changed.
    previousDir = std::filesystem::current_path();
    // The engine finds the built data archive (fonts, models) as "../data.sb".
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    // GTEST_SKIP returns from this function only. The driver is dropped first so that TearDown and
    // the SetUp of derived fixtures, which still run on, can see from the null pointer that there
    // is no engine.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    app = driver->GetApp();
    core = app->GetCore();
    // Set before the tests touch the engine, so that they run without a multiplayer session.
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    registry = core->GetImageRender();
    drone = core->GetDroneCamera();
    teleprompter = core->GetTeleprompter();
    capture = core->GetCaptureManager();
    player = core->GetNarrationPlayer();
    ASSERT_NE(registry, nullptr);
    ASSERT_NE(drone, nullptr);
    ASSERT_NE(teleprompter, nullptr);
  }
  // GoogleTest calls this even when SetUp skipped or failed, hence the checks on driver and
  // previousDir.
  void TearDown() override {
    if (driver) {
      // Puts back the states a test may have left behind, including one that stopped at a failed
      // ASSERT: playback, key frame capture, the capture target and the VR state. It must happen
      // before driver.reset(), as these objects belong to the running engine.
      player->SetState(NarrationPlayer::Idle);
      core->GetKeyFrameManager()->SetIsCapturing(false);
      capture->SetReciever(nullptr);
      core->GetVRSelector()->SetState(0, nullptr);
      driver.reset();
    }
    // Comes after the engine has shut down, so the relative paths it was started with hold until
    // its end.
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }
  // Gives the absolute path for a name under the engine's ProgramData location, so tests can put
  // files where the libraries look for them.
  std::string ProgramData(const std::string& relative) {
    return SB::FileSystem::GetAbsolutePath(relative, SB::Location::ProgramData).string();
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  ImageRender* registry = nullptr;
  DroneCamera* drone = nullptr;
  Teleprompter* teleprompter = nullptr;
  CaptureManager* capture = nullptr;
  NarrationPlayer* player = nullptr;
};

// ---- Panels ----

TEST_F(Studio, TheStudioCameraRegistersTheFirstPanelAndShipsItsModel) {
  // An ASSERT, because front() on an empty list in the next line would be undefined. In these
  // tests panel kind 0 holds slides, 1 scenes and 2 the studio camera's picture.
  ASSERT_FALSE(registry->GetPanelsOfKind(2).empty());
  EXPECT_EQ(registry->GetPanelsOfKind(2).front().second, drone->GetPanel());
  ASSERT_NE(drone->GetNode(), nullptr) << "models/DroneCamera/CameraModel.bdae";
  EXPECT_NE(drone->GetNode()->Find("Body"), nullptr);
  EXPECT_NE(drone->GetNode()->Find("Lens"), nullptr);
  // The scene preview shows this texture for a narration without a thumbnail, so it has to be
  // found in the shipped data.
  EXPECT_NE(SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true),
            nullptr);
  // The two children are looked up by name, so renaming them in the board's layout breaks the
  // lookup. TeleprompterText also has to stay a Label, as the accents test casts it to one.
  GUIWidget* board = teleprompter->GetDocument();
  ASSERT_NE(board, nullptr) << "Teleprompter.xml";
  EXPECT_NE(board->FindChild("ScrollingList"), nullptr);
  EXPECT_NE(board->FindChild("TeleprompterText"), nullptr);
}

// Place adds the two panels and Render turns what the registry draws into a picture. A test that
// expects to see panels has to put the VR selector into a VR state before calling Render, since on
// a monitor the registry draws none.
class StudioPanels : public Studio {
 public:
  // Two slide panels side by side in front of a camera looking along +y.
  void Place() {
    registry->ShowKind(0, true);
    for (int i = 0; i < 2; ++i) {
      textures[i] = SB::Texture::Create();
      // UploadRaster is given a raster but no texture, so the texture that is to receive it must
      // be bound around the call.
      textures[i]->Bind(0);
      Preview::UploadRaster(
          Picture(Raster::RGB8, i == 0 ? glm::ivec2(16, 9) : glm::ivec2(9, 16),
                  i == 0 ? glm::ivec4(230, 60, 40, 255) : glm::ivec4(40, 120, 230, 255)));
      textures[i]->Unbind();
      panels[i] = std::make_shared<ImagePanel>();
      panels[i]->SetKind(0);
      // The size passed here is ten times that of the uploaded picture but has the same
      // proportions, so the picture is not distorted on its quad.
      panels[i]->SetTexture(textures[i], i == 0 ? glm::vec2(160, 90) : glm::vec2(90, 160));
      panels[i]->SetScale(2.0f);
      panels[i]->SetPosition(glm::vec3(i == 0 ? -0.13f : 0.13f, 0.0f, 0.0f));
      panels[i]->SetGrabbable(true);
      registry->AddPanel(panels[i]);
    }
    // Only the right panel is highlighted; the outline check relies on the left one having none.
    panels[1]->SetHighlighted(true);
  }
  // Works in two stages: the registry adds its panels to the geometry renderer, then the geometry
  // renderer draws its contents with the camera into an off-screen buffer. The clear at the start
  // keeps out geometry left from the engine's start, and the one at the end leaves none for later
  // drawing.
  Image Render() {
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
    registry->Draw(0.0f);
    SB::FBO fbo;
    fbo.Init(320, 240, true, true, true, false);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(glm::vec3(0.0f, -0.6f, -0.1f));
    camera.SetDirection(glm::vec3(0, 1, 0));
    // The aspect ratio matches the 320 by 240 buffer and viewport; changing one without the other
    // would stretch the picture away from its reference.
    camera.SetFieldOfView(40.0f, 320.0f / 240.0f);
    camera.Update();
    fbo.Bind();
    glViewport(0, 0, 320, 240);
    // Opaque black, because the reference comparison covers alpha as well and the orange count
    // must not pick up the background.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    geometry->Draw(&camera);
    fbo.Unbind();
    geometry->Clear(false);
    return ReadFramebuffer(fbo);
  }
  SB::TexturePtr textures[2];
  ImagePanelPtr panels[2];
};

TEST_F(StudioPanels, OnAMonitorNothingIsDrawnAndHandlesStay) {
  Place();
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->Clear(false);
  // Counted before drawing and compared afterwards, so the test does not depend on the renderer
  // being empty after the clear.
  const size_t planes = geometry->GetPlanes().size();
  registry->Draw(0.0f);
  EXPECT_EQ(geometry->GetPlanes().size(), planes);
  EXPECT_EQ(panels[0]->GetHandle()->m_position, glm::vec3(0.0f)) << "handles are not moved";
}

TEST_F(StudioPanels, InAVRStateTwoPanelsAreTexturedOutlinedQuads) {
  // NullVR lets the selector enter a VR state without a headset. This comes before Render, because
  // the registry draws its panels only in such a state.
  core->GetVRSelector()->SetState(2, std::make_shared<SB::VR::NullVR>());
  Place();
  const Image image = Render();
  EXPECT_EQ(StudioCompare(image, "two-panels"), "");
  // The highlighted (right) panel's orange outline, and none on the left.
  int leftOrange = 0, rightOrange = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      // The limits leave out both pictures: the left one is (230, 60, 40), whose green is below
      // 70, and the right one is (40, 120, 230), whose red is far below 180. What is counted is
      // therefore the outline.
      const bool orange = p[0] > 180 && p[1] > 70 && p[1] < 190 && p[2] < 90;
      if (orange) (x < image.width / 2 ? leftOrange : rightOrange)++;
    }
  EXPECT_GT(rightOrange, 40);
  EXPECT_EQ(leftOrange, 0);
  // Each handle sits on its quad's first corner, sized like the quad.
  EXPECT_NEAR(panels[0]->GetHandle()->m_size.x, 0.1f, 1e-6f);
  EXPECT_NEAR(panels[0]->GetHandle()->m_position.y, 0.1f, 1e-6f);
}

TEST_F(StudioPanels, APanelWithoutAPictureSizeIsNotDrawn) {
  core->GetVRSelector()->SetState(2, std::make_shared<SB::VR::NullVR>());
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->Clear(false);
  // Only the studio camera's panel, which has no picture yet.
  registry->Draw(0.0f);
  EXPECT_TRUE(geometry->GetPlanes().empty());
}

// ---- Teleprompter ----

class StudioTeleprompter : public Studio {
 public:
  // The base SetUp may have skipped and returned with a null driver, in which case there is no
  // core to ask. Font size 2 is the Regular style; it is set for each test because the font size
  // test leaves another value in the configuration.
  void SetUp() override {
    Studio::SetUp();
    if (!driver) return;
    library = core->GetTeleprompterScriptLibrary();
    ConfigManager::SetIntVariable("teleprompterFontSize", 2);
    teleprompter->SetSingleScript(false);
  }
  // Scripts are removed while the engine still runs, since library belongs to it. The
  // empty-library test depends on no script being left by earlier tests.
  void TearDown() override {
    if (driver)
      for (const std::wstring& name : library->GetScriptNames())
        library->RemoveScript(WStringToUtf8(name));
    Studio::TearDown();
  }
  // Builds numbered words separated by single spaces: Words(3) is "word0 word1 word2" and Words(0)
  // is empty. The count controls how tall the laid-out text becomes.
  static std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += (i ? " " : "") + std::string("word") + std::to_string(i);
    return text;
  }
  TeleprompterScriptLibrary* library = nullptr;
};

TEST_F(StudioTeleprompter, ATwoParagraphScriptWithAccentsRendersAsItsReference) {
  ASSERT_TRUE(library->CreateScript(
      "Cell",
      "Zellkern, Mitochondrien – ça va?\n\nDer Zellkern enthält die Erbinformation; die "
      "Mitochondrien liefern die Energie der Zelle."));
  // The usual order in these tests: choose the script, make the board visible, let Update prepare
  // the text and the buffer, then call RenderTexture to draw. Until something is rendered
  // GetTexture returns null, as the playback test checks.
  teleprompter->SetScript("Cell");
  teleprompter->SetVisible(true);
  teleprompter->Update(0.0f);
  teleprompter->RenderTexture();
  ASSERT_NE(teleprompter->GetTexture(), nullptr);
  const Image image = ReadFramebuffer(*teleprompter->GetFrameBuffer());
  EXPECT_EQ(image.width, 600);
  EXPECT_EQ(image.height, 400);
  EXPECT_EQ(StudioCompare(image, "teleprompter-accents"), "");
  EXPECT_NE(teleprompter->GetShownText().find("ça va"), std::string::npos)
      << "UTF-8 reaches the text engine unchanged";
  // The text starts half its descent (at the board's 144 dpi) below the
  // top, and the label is left with nothing to lay out again.
  auto* label = dynamic_cast<Label*>(teleprompter->GetDocument()->FindChild("TeleprompterText"));
  ASSERT_NE(label, nullptr);
  TextEngine& engine = TextEngine::GetInstance();
  // The text engine is one shared instance, so its target size is saved here and put back after
  // measuring. The measurement needs 144 by 144 to match the board; at another resolution the
  // descent would come out different.
  const glm::ivec2 target = engine.GetTargetSize();
  engine.SetTargetSize(144, 144);
  int descent = 0;
  engine.MeasureText(teleprompter->GetShownText(), glm::ivec4(255), teleprompter->GetFontStyle(),
                     &descent);
  engine.SetTargetSize(target.x, target.y);
  // A value that half a descent cannot equal, so the test fails if the label has no top anchor in
  // points.
  float top = -1.0f;
  for (const AnchorTerm& term : label->GetAnchors())
    if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) top = term.value;
  // Without this check a descent of 0 and a top of 0 would agree and prove nothing.
  EXPECT_GT(descent, 0);
  EXPECT_FLOAT_EQ(top, descent * 0.5f);
  EXPECT_FALSE(label->IsTextChanged());
}

TEST_F(StudioTeleprompter, FontSizesAreTakenIntoTheList) {
  const TextEngine& engine = TextEngine::GetInstance();
  struct Case {
    int setting;
    const char* style;
  };
  // Settings outside the list are clamped to its ends: 7 gives the last style, Smallest, and -1
  // the first, Large.
  const Case cases[] = {
      {0, "Large"}, {2, "Regular"}, {5, "Smallest"}, {7, "Smallest"}, {-1, "Large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_STREQ(Teleprompter::FontStyleName(c.setting), c.style);
    ConfigManager::SetIntVariable("teleprompterFontSize", c.setting);
    // A text is set after the variable has changed, so the style checked next belongs to a text
    // set under the new setting.
    teleprompter->SetText("Some text");
    EXPECT_EQ(teleprompter->GetFontStyle(), engine.GetFontStyleIndex(c.style));
  }
  EXPECT_NE(engine.GetFontStyleIndex("Smallest"), 0) << "the style is shipped";
  EXPECT_NE(engine.GetFontStyleIndex("Smaller"), 0);
}

TEST_F(StudioTeleprompter, AutoScrollStopsAtTheEndAndRestartsFromTheOffset) {
  ASSERT_TRUE(library->CreateScript("Long", Words(600).c_str()));
  teleprompter->SetScript("Long");
  teleprompter->SetVisible(true);
  teleprompter->SetScrollSpeed(2.0f);
  teleprompter->Update(0.0f);
  teleprompter->RenderTexture();
  teleprompter->ToggleAutoScroll();
  // Five steps of 0.1 seconds at speed 2 move the offset by 1.0. The tolerance below allows for
  // rounding in the repeated additions.
  for (int i = 0; i < 5; ++i) teleprompter->Update(0.1f);
  const float midway = teleprompter->GetScrollOffset();
  EXPECT_NEAR(midway, 1.0f, 1e-4f);
  teleprompter->ToggleAutoScroll();
  teleprompter->Update(0.1f);
  EXPECT_EQ(teleprompter->GetScrollOffset(), midway) << "paused";
  teleprompter->ToggleAutoScroll();
  // One further step adds 2 * 0.1 = 0.2 to the paused offset; a scroll that started over would
  // show 0.2 instead of about 1.2.
  teleprompter->Update(0.1f);
  EXPECT_NEAR(teleprompter->GetScrollOffset(), midway + 0.2f, 1e-4f) << "from the offset";
  // The limit on frames turns a scroll that never ends into a failed test instead of a hang.
  int frames = 0;
  while (teleprompter->GetAutoScroll() && frames < 100000) teleprompter->Update(0.1f), ++frames;
  EXPECT_FALSE(teleprompter->GetAutoScroll()) << "stopped by itself";
  // Shows that the pause at 1.0 lay before the end of the text, so the earlier checks were not
  // made against a scroll that had already stopped.
  EXPECT_GT(teleprompter->GetMaxScrollOffset(), 1.0f);
  EXPECT_LE(teleprompter->GetScrollOffset(), teleprompter->GetMaxScrollOffset());
  // With steps of 0.2 the scroll may stop up to one step short of the end but not beyond it; the
  // small extra term covers rounding.
  EXPECT_GT(teleprompter->GetScrollOffset(), teleprompter->GetMaxScrollOffset() - 0.2f - 1e-4f);
  // Selecting a script starts it from the top.
  teleprompter->SetScript("Long");
  EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
}

TEST_F(StudioTeleprompter, AShortTextNeverScrolls) {
  ASSERT_TRUE(library->CreateScript("Short", "Hello."));
  teleprompter->SetScript("Short");
  teleprompter->SetVisible(true);
  teleprompter->Update(0.0f);
  teleprompter->RenderTexture();
  teleprompter->ToggleAutoScroll();
  teleprompter->Update(0.5f);
  // The largest offset is negative because the text is shorter than the board. The offset must
  // still stay at 0 and not follow it below zero, and auto-scroll switches itself off within a
  // single update.
  EXPECT_LT(teleprompter->GetMaxScrollOffset(), 0.0f);
  EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
  EXPECT_FALSE(teleprompter->GetAutoScroll());
}

TEST_F(StudioTeleprompter, SingleScriptModeSizesTheBoardToTheText) {
  ASSERT_TRUE(library->CreateScript("Long", Words(400).c_str()));
  teleprompter->SetScript("Long");
  teleprompter->SetVisible(true);
  teleprompter->Update(0.0f);
  int w = 0, h = 0;
  teleprompter->GetFrameBuffer()->GetSize(w, h);
  EXPECT_EQ(h, 400);
  // The mode takes effect with the next Update, which gives the framebuffer its new height; hence
  // the Update between each switch and each size check.
  teleprompter->SetSingleScript(true);
  teleprompter->Update(0.0f);
  teleprompter->GetFrameBuffer()->GetSize(w, h);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, static_cast<int>(teleprompter->GetTextHeight()));
  // Makes the equality above meaningful: 400 words need more than the ordinary 400 pixels, so the
  // board must really have grown.
  EXPECT_GT(h, 400);
  teleprompter->SetSingleScript(false);
  teleprompter->Update(0.0f);
  teleprompter->GetFrameBuffer()->GetSize(w, h);
  EXPECT_EQ(h, 400);
}

TEST_F(StudioTeleprompter, AScriptTallerThanTheLargestTextureIsCutNotLost) {
  // The limit depends on the driver, so the script's length is derived from it. With a limit of
  // 16384 the script has 4096 words, which at about 8 pixels each come to some 32768 pixels, twice
  // what a texture can hold.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // About 8 pixels of height per word at the regular size.
  ASSERT_TRUE(library->CreateScript("Huge", Words(largest / 4).c_str()));
  teleprompter->SetScript("Huge");
  teleprompter->SetVisible(true);
  teleprompter->SetSingleScript(true);
  teleprompter->Update(0.0f);
  int w = 0, h = 0;
  teleprompter->GetFrameBuffer()->GetSize(w, h);
  EXPECT_EQ(h, largest);
  // The reported text height is cut as well, so it agrees with the height of the buffer.
  EXPECT_EQ(teleprompter->GetTextHeight(), static_cast<float>(largest));
  // glCheckFramebufferStatus reports on the framebuffer that is currently bound, so the board's
  // own has to be bound for the check.
  teleprompter->GetFrameBuffer()->Bind();
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  teleprompter->GetFrameBuffer()->Unbind();
  teleprompter->RenderTexture();
  EXPECT_NE(teleprompter->GetTexture(), nullptr);
  teleprompter->SetSingleScript(false);
  teleprompter->Update(0.0f);
}

TEST_F(StudioTeleprompter, DuringNarrationPlaybackItNeitherReloadsNorDraws) {
  ASSERT_TRUE(library->CreateScript("One", "First text."));
  teleprompter->SetScript("One");
  teleprompter->SetVisible(true);
  // Playback begins after the first text is selected but before anything is rendered. That is why
  // the old text must still be shown further down while the texture is still null.
  player->SetState(NarrationPlayer::Playing);
  library->ReplaceScriptText("One", "Second text.");
  library->SetIsDirty(true);
  teleprompter->Update(0.0f);
  teleprompter->RenderTexture();
  EXPECT_NE(teleprompter->GetShownText().find("First"), std::string::npos);
  // The flag has to survive playback: it is what makes the first Update after playback load the
  // second text. If it were cleared here, the change would be lost.
  EXPECT_TRUE(library->GetIsDirty());
  EXPECT_EQ(teleprompter->GetTexture(), nullptr) << "nothing rendered";
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->Clear(false);
  teleprompter->Update(0.0f);
  EXPECT_TRUE(geometry->GetPlanes().empty());
  player->SetState(NarrationPlayer::Idle);
  teleprompter->Update(0.0f);
  EXPECT_NE(teleprompter->GetShownText().find("Second"), std::string::npos);
  EXPECT_FALSE(library->GetIsDirty());
}

TEST_F(StudioTeleprompter, AnEmptyLibraryShowsHowToAddAScript) {
  // Holds because the fixture's TearDown removes the scripts of every test and the tests run in a
  // private home.
  ASSERT_TRUE(library->GetScriptNames().empty());
  teleprompter->SetVisible(true);
  library->SetIsDirty(true);
  teleprompter->Update(0.0f);
  EXPECT_EQ(teleprompter->GetScriptName(), "");
  const std::string shown = teleprompter->GetShownText();
  EXPECT_NE(shown.find("To add a new script"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<b>"), std::string::npos) << "with its bold markup";
  // A script added later is selected on the next change.
  ASSERT_TRUE(library->CreateScript("Later", "Now there is one."));
  teleprompter->Update(0.0f);
  EXPECT_EQ(teleprompter->GetScriptName(), "Later");
}

TEST_F(StudioTeleprompter, InvalidUtf8IsShownWithReplacementCharacters) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Each byte that cannot be part of a valid sequence gives one replacement character, so an
  // overlong pair yields two and a surrogate three. F4 90 80 80 lies above U+10FFFF and yields
  // four. Literals are split after a hex escape because a following letter such as "a" would be
  // read as another hex digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA7"
       "a",
       "\xC3\xA7"
       "a"},
      {"a\xFF"
       "b",
       "a" + bad + "b"},
      {"\xC3", bad},                      // cut short
      {"\xC0\xAF", bad + bad},            // overlong
      {"\xED\xA0\x80", bad + bad + bad},  // surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Teleprompter::SanitiseUtf8(c.in), c.out);
  // Takes the invalid bytes through the whole path from library to rendering, with a stray pair in
  // the middle and a sequence cut short at the very end of the text.
  ASSERT_TRUE(library->CreateScript("Broken", "Zellkern \xFF\xFE und \xC3"));
  teleprompter->SetScript("Broken");
  teleprompter->SetVisible(true);
  teleprompter->Update(0.0f);
  teleprompter->RenderTexture();
  EXPECT_NE(teleprompter->GetShownText().find(bad), std::string::npos);
}

// ---- Studio camera ----

TEST_F(Studio, ZeroFramebufferSizesGiveTheDefaultPictureSize) {
  // A default-constructed size is all zeros, as for a window that has no framebuffer. The receiver
  // and the stored size must both fall back to 870 by 546.
  drone->SetCaptureSize(SB::ScreenBufferSizes{});
  drone->SetDroneEnabled(true);
  drone->Update();
  ASSERT_NE(drone->GetCaptureReceiver(), nullptr);
  EXPECT_EQ(drone->GetCaptureReceiver()->GetSize(), glm::ivec2(870, 546));
  EXPECT_EQ(drone->GetCaptureSize().m_windowWidth, 870);
  EXPECT_EQ(drone->GetCaptureReceiver()->GetFOV(), 75.0f);
  // The size changes while the camera is on, and the receiver follows at the next Update without
  // being switched off and on.
  drone->SetCaptureSize(SB::ScreenBufferSizes{640, 480, 640, 480});
  drone->Update();
  EXPECT_EQ(drone->GetCaptureReceiver()->GetSize(), glm::ivec2(640, 480));
}

TEST_F(Studio, EachSwitchOnMakesANewTargetButNotDuringAVideo) {
  drone->SetDroneEnabled(true);
  const auto first = drone->GetCaptureReceiver();
  EXPECT_EQ(capture->GetReciever(), first);
  drone->SetDroneEnabled(true);
  EXPECT_EQ(drone->GetCaptureReceiver(), first) << "already on";
  drone->SetDroneEnabled(false);
  EXPECT_EQ(capture->GetReciever(), nullptr);
  drone->SetDroneEnabled(true);
  EXPECT_NE(drone->GetCaptureReceiver(), first);
  EXPECT_EQ(capture->GetReciever(), drone->GetCaptureReceiver());
  drone->SetDroneEnabled(false);

  // While key frames are being captured, the camera can be switched on neither directly nor by
  // request.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  drone->SetDroneEnabled(true);
  EXPECT_FALSE(drone->GetIsDroneEnabled());
  // A request is handled by the next Update. If that Update has to refuse it, the request is
  // dropped and not kept, so it must be made again once capturing has ended.
  drone->SetShouldEnableDrone();
  drone->Update();
  EXPECT_FALSE(drone->GetIsDroneEnabled());
  core->GetKeyFrameManager()->SetIsCapturing(false);
  drone->Update();
  EXPECT_FALSE(drone->GetIsDroneEnabled()) << "the request was used up";
  drone->SetShouldEnableDrone();
  drone->Update();
  EXPECT_TRUE(drone->GetIsDroneEnabled());
}

TEST_F(Studio, AHeadTooCloseHidesTheModelNextFrameAndThePanel) {
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->SetAnchor(glm::vec3(0.0f, 0.0f, 1.6f));
  // The head is read back through the world transform rather than taken from the anchor just set,
  // because distances are measured in the transformed space.
  const glm::vec3 head = world->GetTransformedAnchor();
  drone->SetDroneEnabled(true);
  // Give the panel a picture so that it may show.
  drone->SetDronePosition(head + glm::vec3(0.39f, 0.0f, 0.0f));
  drone->Update();
  EXPECT_TRUE(drone->GetIsHeadTooClose());
  EXPECT_TRUE(drone->GetNode()->IsVisible()) << "the model follows one frame later";
  EXPECT_FALSE(drone->GetPanel()->GetVisible());
  // The first Update at the new position decides that the head is too close and hides the panel;
  // the model is hidden by the second, using the result of the one before. The way back, from 0.39
  // to 0.4, shows the same delay.
  drone->Update();
  EXPECT_FALSE(drone->GetNode()->IsVisible());
  drone->SetDronePosition(head + glm::vec3(0.4f, 0.0f, 0.0f));
  drone->Update();
  EXPECT_FALSE(drone->GetIsHeadTooClose());
  EXPECT_TRUE(drone->GetPanel()->GetVisible());
  drone->Update();
  EXPECT_TRUE(drone->GetNode()->IsVisible());
}

TEST_F(Studio, RecordingHoldsThePositionAndMovingKeepsTheTeleprompterDistance) {
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->SetAnchor(glm::vec3(0.0f, 0.0f, 1.6f));
  drone->SetDroneEnabled(true);
  const glm::vec3 start(2.0f, 0.0f, 1.6f);
  drone->SetDronePosition(start);
  drone->Update();
  const glm::vec3 focus = drone->GetFocusPoint();
  // The teleprompter halfway between the camera and the head.
  teleprompter->SetPosition(0.5f * (start + focus));
  // The camera circles a quarter turn round the head.
  const glm::vec3 arm = start - focus;
  // Turns the arm by 90 degrees about the vertical axis and keeps its height. With the focus at
  // (0, 0, 1.6) the camera goes from (2, 0, 1.6) to (0, 2, 1.6), and the teleprompter should go
  // from (1, 0, 1.6) to (0, 1, 1.6).
  const glm::vec3 moved = focus + glm::vec3(-arm.y, arm.x, arm.z);
  drone->SetDronePosition(moved);
  // Read before the next Update: SetDronePosition itself has to carry the teleprompter along.
  const glm::vec3 now = teleprompter->GetPosition();
  EXPECT_NEAR(glm::length(now - moved), glm::length(0.5f * (start - focus)), 1e-4f);
  EXPECT_NEAR(glm::length(now - 0.5f * (moved + focus)), 0.0f, 1e-4f) << "still in between";

  // Lets the camera settle at the moved position before recording starts, as that is the position
  // expected to be held.
  drone->Update();
  player->SetState(NarrationPlayer::Recording);
  drone->Update();
  drone->SetDronePosition(glm::vec3(5.0f, 5.0f, 1.0f));
  drone->Update();
  EXPECT_EQ(drone->GetDronePosition(), moved) << "held while recording";
  player->SetState(NarrationPlayer::Idle);
  // The position is given anew after recording ends, so the test makes no claim about what becomes
  // of the one set while it was held.
  drone->SetDronePosition(glm::vec3(5.0f, 5.0f, 1.0f));
  drone->Update();
  EXPECT_EQ(drone->GetDronePosition(), glm::vec3(5.0f, 5.0f, 1.0f));
}

TEST_F(Studio, FocusModeOneLooksAtTheProjectOrigin) {
  drone->SetDroneEnabled(true);
  drone->SetFocusPoint(glm::vec3(7.0f));
  // With no project there is no origin to look at, so neither the mode change nor the following
  // Update may alter the focus.
  drone->SetFocusMode(1);
  EXPECT_EQ(drone->GetFocusPoint(), glm::vec3(7.0f)) << "no project: the focus stays";
  drone->Update();
  EXPECT_EQ(drone->GetFocusPoint(), glm::vec3(7.0f));
  auto project = std::make_unique<VoxelProject>(core, false);
  project->Init();
  // release() hands the project over to the core, so the unique_ptr must not delete it as well.
  // The test takes it out again with SetProject(nullptr) at its end.
  core->SetProject(project.release());
  const glm::vec3 origin =
      core->GetCurrentProject()->GetTransformation()->TransformPositionToWorldSpace(
          glm::vec3(0.0f));
  // Placed away from the origin so that the direction normalised below has a length greater than
  // zero.
  drone->SetDronePosition(origin + glm::vec3(1.0f, 1.0f, 0.5f));
  drone->SetFocusMode(1);
  EXPECT_EQ(drone->GetFocusPoint(), origin);
  drone->Update();
  EXPECT_EQ(drone->GetFocusPoint(), origin);
  const glm::mat4 look = drone->GetTransform();
  // The third column of the camera's transform is its viewing direction. The dot product of two
  // unit vectors is 1 only when they point the same way.
  const glm::vec3 forward(look[2]);
  EXPECT_NEAR(glm::dot(forward, glm::normalize(origin - drone->GetDronePosition())), 1.0f, 1e-5f);
  drone->SetFocusMode(0);
  drone->Update();
  EXPECT_EQ(drone->GetFocusPoint(), core->GetVRWorldTransform()->GetTransformedAnchor());
  core->SetProject(nullptr);
}

TEST_F(Studio, GreyPicturesShowGreyAndAlphaIsKept) {
  drone->SetDroneEnabled(true);
  struct Case {
    Raster::DataType type;
    glm::ivec4 colour;
    glm::ivec4 expected;
  };
  // A single channel is spread over red, green and blue, pictures without alpha become opaque, and
  // an RGBA picture keeps its own alpha of 50. The unused colour parts are 0, so a channel taken
  // from the wrong place would show.
  const Case cases[] = {
      {Raster::R8, {100, 0, 0, 0}, {100, 100, 100, 255}},
      {Raster::RGBA8, {10, 200, 30, 50}, {10, 200, 30, 50}},
      {Raster::RGB8, {10, 200, 30, 0}, {10, 200, 30, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Raster picture = Picture(c.type, glm::ivec2(6, 4), c.colour);
    // The receiver has the same 6 by 4 size as the picture and its callback does nothing: the test
    // follows the path from DeliverFrame through Update to the panel's texture.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(6, 4, 0, [](const Raster&) {}));
    ASSERT_TRUE(capture->DeliverFrame(picture));
    drone->Update();
    const ImagePanelPtr panel = drone->GetPanel();
    EXPECT_EQ(panel->GetSize(), glm::vec2(6.0f, 4.0f));
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = TexturePixels(panel->GetTexture(), w, h);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 4);
    const uint8_t* last = &pixels[pixels.size() - 4];  // top right: not the dark corner
    EXPECT_EQ(glm::ivec4(last[0], last[1], last[2], last[3]), c.expected);
  }
  // An empty frame leaves the picture as it was; so does a 16-bit one,
  // whose bytes read as 8-bit RGB would run past its buffer.
  const SB::TexturePtr shown = drone->GetPanel()->GetTexture();
  drone->Update();
  EXPECT_EQ(drone->GetPanel()->GetTexture(), shown);
  capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(8, 8, 0, [](const Raster&) {}));
  ASSERT_TRUE(capture->DeliverFrame(Raster(Raster::RG16, glm::ivec3(8, 8, 1))));
  drone->Update();
  EXPECT_EQ(drone->GetPanel()->GetSize(), glm::vec2(6.0f, 4.0f));
}

TEST_F(Studio, TheCameraPictureOnItsPanelIsTheOffScreenRender) {
  // A small, uneven size keeps the pixel loop short and shows up a mix-up of width and height.
  drone->SetCaptureSize(SB::ScreenBufferSizes{96, 64, 96, 64});
  drone->SetDroneEnabled(true);
  // The order matters: this Update applies the capture size, the off-screen render then delivers a
  // frame, and the second Update uploads that frame to the panel.
  drone->Update();
  capture->DoOffScreenRender(app);
  const Raster rendered = capture->GetLastRaster();
  ASSERT_TRUE(rendered.Valid());
  ASSERT_EQ(rendered.GetDataType(), Raster::RGB8);
  drone->Update();
  int w = 0, h = 0;
  const std::vector<uint8_t> pixels = TexturePixels(drone->GetPanel()->GetTexture(), w, h);
  ASSERT_EQ(w, 96);
  ASSERT_EQ(h, 64);
  // A second render with the same size and the same 75 degree field of view as the camera's
  // receiver. It shows that the panel holds the real view, whereas the comparison with rendered
  // shows that the upload changed no byte.
  const Raster again = app->OffScreenRender(glm::ivec2(96, 64), false, 75.0f, false);
  ASSERT_TRUE(again.Valid());
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = again.GetScanLinePtr(y);
    const uint8_t* shown = rendered.GetScanLinePtr(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The texture has four bytes per pixel and the raster three. For x = 2, y = 1 and c = 0
        // that is byte (96 + 2) * 4 = 392 of the texture but byte 6 of the raster's row.
        const int uploaded = pixels[(static_cast<size_t>(y) * w + x) * 4 + c];
        worst = std::max(worst, std::abs(int(row[x * 3 + c]) - uploaded));
        EXPECT_EQ(shown[x * 3 + c], uploaded);
        // Stops at the first difference; otherwise a wrong picture could print up to 96 * 64 * 3 =
        // 18432 failures.
        if (HasFailure()) return;
      }
  }
  EXPECT_LE(worst, 2) << "the same view rendered again";
}

// Pixels of the avatar model's skin (red over green over blue) in `picture`
// that are not skin-coloured in `other` of the same view: the room's wooden
// skirting and cabinet have that hue too, and are in both.
int SkinPixelsNotIn(const Raster& picture, const Raster& other) {
  // The margins between the channels keep out greys, and the lower limit on red keeps out dark
  // pixels: (120, 90, 70) counts as skin, (120, 115, 110) does not.
  const auto skin = [](const uint8_t* p) {
    return p[0] > p[1] + 10 && p[1] > p[2] + 5 && p[0] > 60;
  };
  int count = 0;
  // The size of picture drives the loop and pixels are read as three bytes, so both rasters must
  // be RGB8 and other must be at least as large. The caller checks that their sizes are equal.
  for (int y = 0; y < picture.GetSize().y; ++y) {
    const uint8_t* row = picture.GetScanLinePtr(y);
    const uint8_t* otherRow = other.GetScanLinePtr(y);
    for (int x = 0; x < picture.GetSize().x; ++x)
      count += skin(row + 3 * x) && !skin(otherRow + 3 * x);
  }
  return count;
}

TEST_F(Studio, TheCameraFilmsTheUsersAvatarModelWhenThereIsOne) {
  drone->SetDroneEnabled(true);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::vec3 head = world->GetTransformedAnchor();
  SB::Camera* camera = core->GetCamera();
  // The camera stands 0.8 from the head and looks straight at it along +y, so the head fills
  // enough of the small picture to be counted.
  camera->SetPosition(head + glm::vec3(0.0f, -0.8f, 0.0f));
  camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
  camera->Update();
  // No model: the simple head in the geometry, no model drawing.
  drone->Update();
  ASSERT_FALSE(drone->GetShouldDrawAvatarMesh());
  const Raster simple = app->OffScreenRender(glm::ivec2(160, 120), false, 75.0f, false);
  ASSERT_TRUE(simple.Valid());

  VelmoraTest::TempDir fixtures;
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars/make_avatar_glb.py").string() +
      "' '" + fixtures.Path().string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::filesystem::path cache =
      SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string();
  std::filesystem::create_directories(cache);
  // The copy is stored under the file name in the configured URL plus the configured version, 0.
  // The URL's host lies in the reserved .invalid domain and cannot resolve, so the model has to
  // come from this cached file.
  std::filesystem::copy_file(fixtures.Path() / "avatar.glb", cache / "face.0.glb",
                             std::filesystem::copy_options::overwrite_existing);
  ConfigManager::SetStringVariable("avatarGlbURL", "https://models.velmora.invalid/face.glb");
  ConfigManager::SetIntVariable("avatarGlbVersion", 0);
  AvatarManager* avatars = core->GetAvatarManager();
  avatars->AddModel(-1);
  // Loading runs in background tasks, so they are waited for first; the Update that follows then
  // makes the finished model available.
  avatars->WaitForTasks();
  avatars->Update(0.0f);
  ASSERT_TRUE(avatars->HasUserAvatar(-1));

  // Removes the simple head that the earlier Update put into the geometry, so that it cannot
  // appear in the second picture.
  core->GetGeometryRenderer()->Clear(false);
  drone->Update();
  EXPECT_TRUE(drone->GetShouldDrawAvatarMesh());
  // The fourth column of the pose is its translation, which must be the position of the head.
  EXPECT_EQ(glm::vec3(drone->GetAvatarPose()[3]), head);
  const Raster model = app->OffScreenRender(glm::ivec2(160, 120), false, 75.0f, false);
  ASSERT_TRUE(model.Valid());
  ASSERT_EQ(model.GetSize(), simple.GetSize());
  // Counted in both directions: the model must bring many new skin-coloured pixels, and the simple
  // picture must have less than a tenth as many of its own. A mere shift of the room would raise
  // both counts.
  const int modelSkin = SkinPixelsNotIn(model, simple);
  EXPECT_GT(modelSkin, 100) << "the avatar model is in the picture";
  EXPECT_LT(SkinPixelsNotIn(simple, model), modelSkin / 10);
  ConfigManager::SetStringVariable("avatarGlbURL", "");
}

// ---- Previews ----

class StudioSlides : public Studio {
 public:
  // As in the teleprompter fixture, a null driver after the base SetUp means there is no engine,
  // and nothing more may be set up.
  void SetUp() override {
    Studio::SetUp();
    if (!driver) return;
    library = core->GetSupplementalLibrary();
    files = core->GetSupplementalFileManager();
    folder = ProgramData("supplemental/slides");
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    // The folder goes before the engine does, so the next test starts with only the slides it
    // writes itself.
    if (driver) std::filesystem::remove_all(folder);
    Studio::TearDown();
  }
  // The library file is written again from the folder tree, in name order.
  void Activate() {
    std::filesystem::remove(ProgramData("supplementalLibrary.json"));
    library->ReloadLibrary();
    // The active list is chosen by the folder's name, so this must match the last part of the path
    // made in SetUp.
    library->SetActiveFilesList("slides");
    // The frame's update takes the new folder (the blank slide position).
    files->Update(0.0f);
  }
  std::string Thumbnail() {
    // The picture is made one level above the slides folder and deleted again, so it never counts
    // as a slide itself.
    const std::filesystem::path png = std::filesystem::path(folder).parent_path() / "thumb.png";
    WritePillowPng(png, 12, 12, "green");
    const std::string base64 = StudioBase64(VelmoraTest::ReadFileBytes(png));
    std::filesystem::remove(png);
    return base64;
  }
  // Lists the file names of the registered slide panels in their order in the registry. A file
  // without a panel, such as a video, leaves no gap in it.
  std::vector<std::string> SlideNames() {
    std::vector<std::string> names;
    for (const auto& entry : registry->GetPanelsOfKind(0))
      names.push_back(std::filesystem::path(entry.second->GetName()).filename().string());
    return names;
  }
  SupplementalLibrary* library = nullptr;
  SupplementalFileManager* files = nullptr;
  std::string folder;
};

TEST_F(StudioSlides, AnImageAVideoAndACardGiveTwoPanelsAndTheCardSelectsSlideTwo) {
  WritePillowPng(folder + "/a.png", 40, 30, "red");
  VelmoraTest::WriteFileBytes(folder + "/b.mp4", "not decoded here");
  VelmoraTest::WriteFileBytes(folder + "/c.vlc", CardBytes(Thumbnail()));
  Activate();
  // All three files are entries although only two get panels. Slide numbers and GetSizes count
  // entries, so the card is the second panel but slide 2, and index 1 belongs to the video.
  ASSERT_EQ(library->GetActiveFilesList().size(), 3u);
  Preview* preview = core->GetPreview();
  preview->Reload();
  EXPECT_EQ(SlideNames(), (std::vector<std::string>{"a.png", "c.vlc"}));
  ASSERT_EQ(preview->GetSizes().size(), 3u);
  EXPECT_EQ(preview->GetSizes()[0], glm::vec2(40, 30));
  EXPECT_EQ(preview->GetSizes()[2], glm::vec2(12, 12));
  // No thumbnail is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(ProgramData("")))
    EXPECT_EQ(entry.path().filename().string().find("Preview"), std::string::npos) << entry.path();

  const ImagePanelPtr card = registry->GetPanelsOfKind(0).back().second;
  // The release callback is called directly, in place of a controller letting go of the panel.
  ASSERT_NE(card->GetHandle(), nullptr);
  EXPECT_TRUE(card->GetHandle()->m_isVisible);
  // A drag that went beyond a click selects nothing.
  card->SetIsClick(false);
  card->GetHandle()->m_onRelease(true);
  // 3 is the number of entries and stands for the blank position after the last slide, which
  // Activate left selected.
  EXPECT_EQ(files->GetSlideIndex(), 3);
  card->SetIsClick(true);
  card->GetHandle()->m_onRelease(true);
  EXPECT_EQ(files->GetSlideIndex(), 2);
  EXPECT_TRUE(card->GetHighlighted());
  EXPECT_FALSE(registry->GetPanelsOfKind(0).front().second->GetHighlighted());

  // Next steps 0, 1, 2, 3 (no slide), 0; previous from 0 goes to 3.
  files->SetSlideIndex(3, true);
  std::vector<int> steps;
  for (int i = 0; i < 5; ++i) preview->NextSlide(), steps.push_back(files->GetSlideIndex());
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 0}));
  preview->PreviousSlide();
  EXPECT_EQ(files->GetSlideIndex(), 3);
  EXPECT_FALSE(card->GetHighlighted()) << "3 + 1 is the number of entries: no highlight";
}

TEST_F(StudioSlides, UnreadablePicturesAndCardsAreSkippedByName) {
  WritePillowPng(folder + "/a.png", 20, 10, "red");
  // Five kinds of damage follow: a PNG cut in half, a PNG signature with garbage after it, a card
  // whose thumbnail is not base64, one whose base64 holds no picture, and a card record cut off
  // after 90 bytes.
  const std::string good = VelmoraTest::ReadFileBytes(folder + "/a.png");
  VelmoraTest::WriteFileBytes(folder + "/b.png", good.substr(0, good.size() / 2));
  VelmoraTest::WriteFileBytes(folder + "/c.png", "\x89PNG\r\n\x1a\ngarbage");
  VelmoraTest::WriteFileBytes(folder + "/d.vlc", CardBytes("@@@ not base64 @@@"));
  VelmoraTest::WriteFileBytes(folder + "/e.vlc", CardBytes(StudioBase64("plain text, no PNG")));
  VelmoraTest::WriteFileBytes(folder + "/f.vlc", CardBytes(Thumbnail()).substr(0, 90));
  WritePillowPng(folder + "/g.png", 10, 20, "blue");
  Activate();
  // The library lists every file, damaged or not, so the missing panels further down are the work
  // of the preview.
  ASSERT_EQ(library->GetActiveFilesList().size(), 7u);
  // The logger is replaced for the Reload alone and put back before the checks, so that a failed
  // check cannot leave the collecting function installed. The global text is cleared first because
  // it outlives a single test.
  const LogFunc previous = GetLoggingFunc();
  SetLoggingFunc(&StudioLog);
  g_studioLog.clear();
  core->GetPreview()->Reload();
  SetLoggingFunc(previous);
  const std::string log = g_studioLog;
  EXPECT_EQ(SlideNames(), (std::vector<std::string>{"a.png", "g.png"}));
  for (const char* name : {"b.png", "c.png", "d.vlc", "e.vlc", "f.vlc"})
    EXPECT_NE(log.find(name), std::string::npos) << name << " in\n" << log;
}

TEST_F(StudioSlides, AnInactivePreviewRebuildsOnItsFirstActiveUpdate) {
  WritePillowPng(folder + "/a.png", 20, 10, "red");
  Activate();
  Preview* preview = core->GetPreview();
  preview->Reload();
  EXPECT_EQ(SlideNames().size(), 1u);
  WritePillowPng(folder + "/b.png", 20, 10, "blue");
  Activate();
  // The preview is made inactive before it is marked dirty, so this Update must neither rebuild
  // nor clear the flag. The pending change then waits for the first Update after activation.
  preview->SetIsActive(false);
  preview->SetIsDirty(true);
  preview->Update();
  EXPECT_EQ(SlideNames().size(), 1u);
  EXPECT_TRUE(preview->GetIsDirty());
  preview->SetIsActive(true);
  preview->Update();
  EXPECT_EQ(SlideNames().size(), 2u);
  EXPECT_FALSE(preview->GetIsDirty());
  // A rebuild replaces the panels of its kind, never adds to them.
  preview->Rebuild();
  EXPECT_EQ(SlideNames().size(), 2u);
}

// A narration item with or without a thumbnail.
PresentationFile::Narration StudioNarration(const std::string& name, bool thumbnail) {
  NarrationTest::StreamBuilder stream;
  // The stream's two events lie at 0 and 2 seconds, in agreement with the duration of 2 given
  // below.
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(2.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  PresentationFile::Narration n;
  n.narrationName = name;
  n.narrationDurationSeconds = 2;
  n.narrationRecording = NarrationTest::Memory(stream.Bytes());
  n.narrationFormatVersion = 5;
  // Without this block narrationThumbnail stays unset, which is the case where the scene preview
  // shows its default picture.
  if (thumbnail) {
    SB::FileHandle out(new SB::MemoryFileAppenable(), "thumbnail");
    SB::StreamWriter writer(out);
    // The thumbnail is stored as a serialised raster, unlike a card's, which is an encoded picture
    // in base64.
    SB::Serialize(writer, Picture(Raster::RGBA8, glm::ivec2(16, 9), glm::ivec4(200, 100, 50, 255)));
    n.narrationThumbnail = NarrationTest::Memory(std::string(out.GetPointerConst(), out.GetSize()));
  }
  return n;
}

TEST_F(Studio, TheScenePreviewShowsNarrationThumbnailsAndAClickRestartsThere) {
  PresentationFile file;
  file.header.formatVersion = 5;
  file.header.title = "StudioLesson";
  file.narrations = {StudioNarration("one", true), StudioNarration("two", false),
                     StudioNarration("three", true)};
  // One entry for each narration; the count must match the three items above.
  file.presentationOrder.assign(3, PresentationFile::NarrationItem);
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, file);
  const std::string relative = "presentation/StudioLesson.vlp";
  std::filesystem::create_directories(std::filesystem::path(ProgramData(relative)).parent_path());
  VelmoraTest::WriteFileBytes(ProgramData(relative),
                              std::string(out.GetPointerConst(), out.GetSize()));
  PresentationLibrary* presentations = core->GetPresentationLibrary();
  auto entries = presentations->GetEntries();
  // Writing the file does not put it into the library's list, so an entry is added by hand before
  // the presentation is started by its name.
  entries.push_back({"StudioLesson.vlp", "", ""});
  presentations->SetEntries(entries);
  PresentationManager* manager = core->GetPresentationManager();
  ASSERT_TRUE(manager->PlayPresentation("StudioLesson", 0));

  // This preview belongs to the test, not to the core, so it needs the core set before Reload can
  // reach the playing presentation.
  ScenePreview scenes;
  scenes.SetCore(core);
  scenes.Reload();
  registry->ShowKind(1, true);
  // A 16 by 9 thumbnail gives a panel size of 160 by 90, and the narration without one gets 106 by
  // 106.
  ASSERT_EQ(scenes.GetSizes(), (std::vector<glm::vec2>{{160, 90}, {106, 106}, {160, 90}}));
  EXPECT_EQ(scenes.GetTextures()[1],
            SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true));
  const ImageRender::Entries panels = registry->GetPanelsOfKind(1);
  ASSERT_EQ(panels.size(), 3u);

  // A drag beyond the click threshold does not restart.
  const int before = manager->GetCurrentNarrationIndex();
  panels[2].second->SetIsClick(false);
  panels[2].second->GetHandle()->m_onRelease(true);
  EXPECT_EQ(manager->GetCurrentNarrationIndex(), before);
  // With the click flag set, the same release restarts playback at index 2, the narration that
  // belongs to the third panel.
  panels[2].second->SetIsClick(true);
  panels[2].second->GetHandle()->m_onRelease(true);
  EXPECT_EQ(manager->GetState(), PresentationManager::PM_PLAYING);
  EXPECT_EQ(manager->GetCurrentNarrationIndex(), 2);
  manager->StopPlaying(false);
  // The scene panels leave with their preview's next rebuild.
  manager->ClearState();
}

}  // namespace
