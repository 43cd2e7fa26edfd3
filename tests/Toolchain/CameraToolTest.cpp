// The camera tool in a running engine (Xvfb): the real tool chain with
// scripted controllers over a volume project on disk, the core's capture
// manager rendering the photo off screen, the real PNG writer and card
// manager, the shared tool prompt, a session server and a second client on
// 127.0.0.1 for the room TV, and the loopback cloud fake for the uploads.
// The photos written are read back by pngcheck and PIL.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <glm/gtc/matrix_transform.hpp>
#include <functional>
#include <algorithm>

#include "AnnotationToolFixture.h"
#include "LoopbackCloud.h"
#include "AnnotationToolRig.h"
#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBCamera.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/LoopbackSession.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_cameraPrivateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

std::string CameraScene(const std::string&) { return "DefaultToolScene"; }

class CameraInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Camera"; }
  std::string Document() const override {
    return ToolsDocument({"Camera", "RayCaster"}, &CameraScene);
  }
  const char* ProjectName() const override { return "photos"; }
  void Settings() override {
    ConfigManager::SetIntVariable(CameraToolLogic::kWidthSetting, 320);
    ConfigManager::SetBoolVariable(CameraToolLogic::kSkipConfirmationSetting, false);
    ConfigManager::SetBoolVariable(CameraToolLogic::kHighResSetting, false);
    ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
    ConfigManager::SetFloatVariable(CameraToolLogic::kUploadWaitSetting, 30.0f);
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (!driver) return;
    pictures = SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
    fs::create_directories(pictures);
    // Each test starts with an empty pictures folder.
    for (const auto& entry : fs::directory_iterator(pictures)) fs::remove_all(entry.path());
    world->SetOffset(glm::vec3(0.0f, 0.0f, 0.0f));
    core->GetUserAuthenticator()->SetIsLoggedIn(false);
    core->GetVRSelector()->SetAutoBindSteamVR(false);
    core->GetCloudXRConcierge()->SetHasJoinedClass(false);
  }
  void TearDown() override {
    if (driver) {
      Prompt()->Reset();
      Prompt()->SetVisible(false);
    }
    ToolsInEngine::TearDown();
  }

  CameraToolLogic* Camera(bool primary = true) const {
    return HandTool(primary)->FindComponent<CameraToolLogic>();
  }
  CameraToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<CameraToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  ToolPrompt* Prompt() const { return core->GetConfirmationPrompt(); }
  CaptureManager* Capture() const { return core->GetCaptureManager(); }
  // The engine's draw step renders a capture target's frame; the rig's
  // frame runs only the tool chain.
  void RenderCapture() {
    Capture()->DoOffScreenRender(driver->GetApp());
    Capture()->Update(1.0f / 90.0f);
  }
  // Trigger press and release, the update that arms the capture, the
  // render, and the update that takes the photo.
  void TakePhoto(const TestControllerPtr& hand) {
    Press(hand, kTrigger);
    Frame();
    Release(hand, kTrigger);
    Frame();
    RenderCapture();
    Frame();
  }
  std::vector<fs::path> Pngs(const fs::path& folder) const {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() == ".png") found.push_back(entry);
    std::sort(found.begin(), found.end());
    return found;
  }
  // PIL's reading of a PNG: "mode width height".
  static std::string PilInfo(const fs::path& png) {
    const auto result = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.load(); print(im.mode, im.size[0], im.size[1])\" '" +
        png.string() + "'");
    return result.status == 0 ? result.output : "failed: " + result.output;
  }
  // This frame's planes in the camera flash's texture.
  int FlashPlanes() const {
    const SB::TexturePtr flash = SB::TextureManager::GetInstance().GetTexture("cameraFlash.pvr");
    int n = 0;
    for (const TexturedBillboard& plane : Renderer().GetPlanes()) n += plane.texture == flash;
    return n;
  }
  static void WriteRasterPng(const Raster& raster, const fs::path& png) {
    VelmoraTest::WriteFileBytes(png, Raster2PNG(raster));
  }

  fs::path pictures;
};

// ---- The photo ----

TEST_F(CameraInEngine, TheCaptureIsTheWidthByNineSixteenthsOfIt) {
  EXPECT_EQ(CameraToolLogic::CaptureSize(1920), glm::ivec2(1920, 1080));
  EXPECT_EQ(CameraToolLogic::CaptureSize(1000), glm::ivec2(1000, 562));
  for (const int width : {1920, 1000}) {
    SCOPED_TRACE(width);
    ConfigManager::SetIntVariable(CameraToolLogic::kWidthSetting, width);
    TakePhoto(right);
    ASSERT_TRUE(Camera()->IsPhotoTaken());
    const glm::ivec3 size = Camera()->GetCapturedPicture().GetSize();
    EXPECT_EQ(glm::ivec2(size), CameraToolLogic::CaptureSize(width));
    EXPECT_EQ(Camera()->GetPhotoTexture()->GetWidth(), width);
    Press(right, kGrip);  // drops it
    Release(right, kGrip);
  }
}

TEST_F(CameraInEngine, AimingDrawsTheViewfinderAndTheReleaseHidesTheRegionBoxesUntilThePhoto) {
  // Full-detail photos are announced as aiming starts.
  ConfigManager::SetBoolVariable(CameraToolLogic::kHighResSetting, true);
  Press(right, kTrigger);
  EXPECT_TRUE(Camera()->IsAiming());
  EXPECT_EQ(core->GetHUD()->GetMessageText(),
            "<b>High-Res Capture:</b>\nThis may take a while!");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 1500);
  ConfigManager::SetBoolVariable(CameraToolLogic::kHighResSetting, false);
  Frame();
  EXPECT_GE(Renderer().GetLineIndices().size(), 2u * 8u) << "eight edges at least";
  // The near rectangle as a closed loop and four edges: thirteen vertices
  // in the accent colour at the corners.
  Renderer().Clear(false);
  const size_t first = Renderer().GetVertices().size();
  Camera()->DrawViewfinder(glm::vec3(0.1f, 0.2f, 0.3f), glm::mat4(1.0f));
  ASSERT_EQ(Renderer().GetVertices().size() - first, 13u);
  const std::vector<glm::vec3> placed =
      Camera()->ViewfinderCorners(glm::vec3(0.1f, 0.2f, 0.3f), glm::mat4(1.0f));
  const int order[13] = {0, 1, 3, 2, 0, 0, 4, 1, 5, 3, 7, 2, 6};
  for (int i = 0; i < 13; ++i) {
    const GeometryVertex& v = Renderer().GetVertices()[first + static_cast<size_t>(i)];
    EXPECT_NEAR(glm::distance(glm::vec3(v.position), placed[static_cast<size_t>(order[i])]), 0.0f,
                1e-4f)
        << i;
  }
  // The near corners lie 0.07 in front of the eye, the far ones at 100.
  const std::vector<glm::vec3> corners =
      Camera()->ViewfinderCorners(glm::vec3(0.0f), glm::mat4(1.0f));
  EXPECT_NEAR(corners[0].z, -0.07f, 1e-4f);
  EXPECT_NEAR(corners[7].z, -100.0f, 0.05f);
  EXPECT_NEAR(corners[3].x / -corners[3].z, 1.6f * std::tan(glm::radians(30.0f)), 1e-3f);
  EXPECT_NEAR(corners[3].y / -corners[3].z, std::tan(glm::radians(30.0f)), 1e-3f);
  ROIManager& rois = *project->GetROIManager();
  rois.SetDrawBoundingBox(true);
  Release(right, kTrigger);
  EXPECT_FALSE(rois.GetDrawBoundingBox());
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 2.0f);
  Frame();  // armed
  ASSERT_TRUE(Capture()->HasReciever());
  EXPECT_TRUE(Capture()->GetReciever()->IsOffscreen());
  EXPECT_FLOAT_EQ(Capture()->GetReciever()->GetFOV(), 60.0f);
  RenderCapture();
  Frame();
  EXPECT_TRUE(Camera()->IsPhotoTaken());
  EXPECT_TRUE(rois.GetDrawBoundingBox());
}

// On a stereo display the photo is taken from the tracked controller: the
// application camera stands at the controller, looking along its -z.
TEST_F(CameraInEngine, OnAStereoDisplayThePhotoIsTakenFromTheController) {
  core->GetVRSelector()->SetState(5, std::make_shared<ScriptedVR>());
  world->SetOffset(glm::vec3(0.5f, 0.0f, -0.25f));
  world->SetRotation(0.5f);
  right->position = glm::vec3(0.1f, 1.2f, -0.3f);
  right->orientation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::mat4 turned =
      world->Multiply(glm::translate(glm::mat4(1.0f), right->position) * right->orientation);
  EXPECT_NEAR(glm::distance(Camera()->GetViewPosition(), world->GetOffset() + glm::vec3(turned[3])),
              0.0f, 1e-5f);
  const glm::mat4 view = Camera()->GetViewMatrix();
  EXPECT_EQ(glm::vec3(view[3]), glm::vec3(0.0f));
  EXPECT_NEAR(glm::distance(glm::vec3(view[2]), glm::vec3(turned[2])), 0.0f, 1e-5f);
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  Frame();  // armed: the camera is placed
  SB::Camera* camera = core->GetCamera();
  EXPECT_NEAR(glm::distance(camera->GetPosition(), Camera()->GetViewPosition()), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::distance(camera->GetDirection(), -glm::vec3(view[2])), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::distance(camera->GetUp(), glm::vec3(view[1])), 0.0f, 1e-4f);
  Press(right, kGrip);
  Release(right, kGrip);
  world->SetRotation(0.0f);
  core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
}

// A frame that has not come is not the photo: no frame left over from
// before, no prompt, no save, however many updates pass.
TEST_F(CameraInEngine, WithoutItsFrameThereIsNoPhotoNoPromptAndNoSave) {
  ConfigManager::SetBoolVariable(CameraToolLogic::kSkipConfirmationSetting, true);
  CloseProject();
  // An earlier capture's frame is the capture manager's last raster.
  TakePhoto(right);
  Press(right, kGrip);
  Release(right, kGrip);
  ASSERT_TRUE(Capture()->GetLastRaster().Valid());
  TaskManager::GetInstance()->WaitForAll();
  const size_t before = Pngs(pictures).size();
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  for (int i = 0; i < 20; ++i) Frame();  // the frame is never rendered
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_FALSE(Camera()->IsPhotoTaken());
  EXPECT_FALSE(CameraToolLogic::s_photoPending);
  EXPECT_FALSE(Prompt()->IsShown());
  EXPECT_EQ(Pngs(pictures).size(), before);
  // When it comes, it is saved.
  RenderCapture();
  for (int i = 0; i < 8; ++i) Frame();
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_EQ(Pngs(pictures).size(), before + 1);
}

TEST_F(CameraInEngine, SkippingTheQuestionFlashesOnFourUpdatesAndSavesOnTheFifth) {
  ConfigManager::SetBoolVariable(CameraToolLogic::kSkipConfirmationSetting, true);
  CloseProject();
  TakePhoto(right);
  ASSERT_TRUE(Camera()->IsPhotoTaken());
  for (int update = 1; update <= 4; ++update) {
    Frame();
    SCOPED_TRACE(update);
    EXPECT_EQ(Camera()->GetFlashCount(), update);
    // One textured plane, a record for each of its three corners.
    EXPECT_EQ(FlashPlanes(), 3);
    EXPECT_TRUE(Camera()->OwnsPendingPhoto());
    EXPECT_FALSE(Prompt()->IsShown());
  }
  EXPECT_TRUE(Camera()->GetLastSavedPath().empty());
  Frame();
  EXPECT_EQ(Camera()->GetFlashCount(), 4);
  EXPECT_EQ(FlashPlanes(), 0);
  EXPECT_FALSE(Camera()->GetLastSavedPath().empty()) << "saved on the fifth";
  EXPECT_TRUE(Camera()->IsIdle());
  EXPECT_FALSE(CameraToolLogic::s_photoPending);
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_TRUE(fs::exists(pictures / Camera()->GetLastSavedPath()));
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Pngs(pictures).size(), 1u) << "one photo, saved once";
}

// The photo saved through the prompt's "Save": a date-named PNG that
// pngcheck and PIL read, the frame of the pose (an off-screen render of the
// same view), and the notice naming the folder.
TEST_F(CameraInEngine, SavedWithoutAProjectThePhotoIsADatedPngOfTheViewAndTheNoticeNamesTheFolder) {
  CloseProject();
  // The room in view, away from the origin.
  world->SetOffset(glm::vec3(0.3f, -0.2f, 0.5f));
  TakePhoto(right);
  Frame();
  ASSERT_TRUE(Prompt()->IsShown());
  EXPECT_EQ(Prompt()->GetText(), "Save the photo?");
  EXPECT_EQ(PromptText("promptLabel"), "Save the photo?");
  EXPECT_EQ(PromptText("option1Label"), "Cancel");
  EXPECT_EQ(PromptText("option2Label"), "Show on TV");
  EXPECT_EQ(PromptText("option3Label"), "Save");
  // The same view rendered again, as the capture manager rendered it.
  const Raster photo = Camera()->GetCapturedPicture();
  const Raster again = driver->GetApp()->OffScreenRender(glm::ivec2(photo.GetSize()), false, 60.0f,
                                                         false);
  ASSERT_TRUE(again.Valid());
  const std::time_t before = std::time(nullptr);
  ChoosePromptOption(3);
  const std::time_t after = std::time(nullptr);
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  const std::vector<fs::path> saved = Pngs(pictures);
  ASSERT_EQ(saved.size(), 1u);
  const std::string name = saved[0].filename().string();
  std::vector<std::string> names;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S.png", &local);
    names.emplace_back(text);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + saved[0].string() + "'").status, 0);
  EXPECT_EQ(PilInfo(saved[0]), "RGB 320 180\n");
  // Kept to look at, beside the program.
  fs::copy_file(saved[0], "camera_photo.png", fs::copy_options::overwrite_existing);
  VelmoraTest::TempDir out;
  WriteRasterPng(again, out.Path() / "again.png");
  const auto psnr = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB'), float); "
      "b = np.asarray(Image.open(sys.argv[2]).convert('RGB'), float); "
      "m = ((a - b) ** 2).mean(); print('inf' if m == 0 else 10 * np.log10(255 ** 2 / m), "
      "a.std())\" '" +
      saved[0].string() + "' '" + (out.Path() / "again.png").string() + "'");
  ASSERT_EQ(psnr.status, 0) << psnr.output;
  std::istringstream figures(psnr.output);
  std::string db;
  double spread = 0.0;
  figures >> db >> spread;
  EXPECT_TRUE(db == "inf" || std::stod(db) >= 40.0) << psnr.output;
  EXPECT_GT(spread, 2.0) << "the photo shows something, not one flat colour";
  EXPECT_EQ(PromptText("promptTitle"), "Saved to " + pictures.string());
  EXPECT_TRUE(Camera()->IsIdle());
  EXPECT_FALSE(CameraToolLogic::s_photoPending);
}

TEST_F(CameraInEngine, TwoSavesInOneSecondGiveTwoFilesAndNeitherIsOverwritten) {
  CloseProject();
  Camera()->SetClock([] { return std::time_t(1765620000); });
  TakePhoto(right);
  ASSERT_TRUE(Camera()->IsPhotoTaken());
  ASSERT_TRUE(Camera()->SavePhoto());
  const std::string first = Camera()->GetLastSavedPath();
  ASSERT_TRUE(Camera()->SavePhoto());
  const std::string second = Camera()->GetLastSavedPath();
  ASSERT_TRUE(Camera()->SavePhoto());
  const std::string third = Camera()->GetLastSavedPath();
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_1.png");
  EXPECT_EQ(third, first.substr(0, first.size() - 4) + "_2.png");
  TaskManager::GetInstance()->WaitForAll();
  // A file of another program under the next name is not written over.
  VelmoraTest::WriteFileBytes(pictures / (first.substr(0, first.size() - 4) + "_3.png"), "mine");
  ASSERT_TRUE(Camera()->SavePhoto());
  EXPECT_EQ(Camera()->GetLastSavedPath(), first.substr(0, first.size() - 4) + "_4.png");
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(pictures / (first.substr(0, first.size() - 4) + "_3.png")),
            "mine");
  EXPECT_EQ(Pngs(pictures).size(), 5u);
  for (const std::string& path : {first, second, third})
    EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + (pictures / path).string() + "'").status,
              0)
        << path;
}

TEST_F(CameraInEngine, OverAProjectThePhotoIsACardAndItsPicture) {
  const int cards = core->GetCardManager()->GetSavedCount();
  TakePhoto(right);
  Frame();
  EXPECT_EQ(Camera()->GetCard().m_projectName, "photos");
  ChoosePromptOption(3);
  EXPECT_EQ(core->GetCardManager()->GetSavedCount(), cards + 1);
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  const std::vector<fs::path> saved = Pngs(pictures / "photos");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(Camera()->GetLastSavedPath(), "photos/" + saved[0].filename().string());
  EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + saved[0].string() + "'").status, 0);
  EXPECT_EQ(PilInfo(saved[0]), "RGB 320 180\n");
  fs::copy_file(saved[0], "camera_card_photo.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(core->GetCardManager()->GetProjectCards("photos").size(), 1u);
  EXPECT_EQ(PromptText("promptTitle"), "Saved to " + pictures.string());
}

// A project named to climb out of the pictures folder: the picture stays
// in it, and the storage key holds no parent step.
TEST_F(CameraInEngine, AProjectNameCannotSteerThePictureOrTheKeyElsewhere) {
  UserAuthenticator* user = core->GetUserAuthenticator();
  user->SetIsLoggedIn(true);
  user->SetAdminID("");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  core->GetS3Handler()->SetAccountID("store-7");
  TakePhoto(right);
  Frame();
  CardRecord card = Camera()->GetCard();
  card.m_projectName = "../x/y";
  // As a card of that project would be saved.
  Camera()->SetCapturedPicture(Camera()->GetCapturedPicture());
  const std::string path = core->GetCardManager()->SaveCard(card, Camera()->GetCapturedPicture());
  ASSERT_TRUE(Camera()->QueuePhotoUpload(path, true, false));
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  const std::vector<fs::path> saved = Pngs(pictures);
  ASSERT_EQ(saved.size(), 1u);
  const fs::path relative = fs::relative(fs::weakly_canonical(saved[0]), fs::canonical(pictures));
  EXPECT_EQ(relative.string().find(".."), std::string::npos) << relative;
  EXPECT_FALSE(fs::exists(fs::path(pictures).parent_path() / "x"));
  std::vector<std::string> keys;
  for (const auto& task : core->GetS3Handler()->GetUploadTasks()) keys.push_back(task.key);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].find(".."), std::string::npos) << keys[0];
  EXPECT_EQ(keys[0].rfind("store-7/", 0), 0u) << keys[0];
  for (const char* name : {"../x/y", "..", "a\\..\\b", "c:/d", ""})
    EXPECT_EQ(CameraToolLogic::SafeNameElement(name).find_first_of("/\\:"), std::string::npos);
  EXPECT_EQ(CameraToolLogic::SafeNameElement("../x/y"), "__x_y");
  // A path handed to the upload with parent steps keeps them out of the key.
  VelmoraTest::WriteFileBytes(pictures / "p.png", "png bytes");
  SavedPhotoUpload upload;
  upload.path = "../p.png";
  upload.toUserArea = true;
  upload.accountId = "store-7";
  upload.waitSeconds = 0.2;
  std::vector<std::string> queued;
  upload.queue = [&queued](const std::string&, const std::string& key) { queued.push_back(key); };
  fs::create_directories(pictures / "sub");
  upload.path = "sub/../p.png";
  EXPECT_EQ(CameraToolLogic::UploadSavedPhoto(upload), 1);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].find(".."), std::string::npos) << queued[0];
  user->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
}

// ---- Buttons and the other hand ----

TEST_F(CameraInEngine, AnyButtonPressWhileAPhotoWaitsDropsItAndAGripReleaseOnlyHidesThePrompt) {
  CloseProject();
  const uint32_t kMenuButton = SB::VR::IController::BUTTON_MENU;
  const uint32_t kAX = SB::VR::IController::BUTTON_AX;
  for (const uint32_t button : {kMenuButton, kAX, kGrip, kTouchpad, kTrigger}) {
    SCOPED_TRACE(button);
    TakePhoto(right);
    Frame();
    ASSERT_TRUE(Prompt()->IsShown());
    ASSERT_TRUE(CameraToolLogic::s_photoPending);
    Camera()->OnButtonPress(right, left, button);
    EXPECT_TRUE(Camera()->IsIdle());
    EXPECT_FALSE(CameraToolLogic::s_photoPending);
    EXPECT_FALSE(Prompt()->IsShown());
    EXPECT_FALSE(core->GetVirtualDisplay()->IsViewVisible(7));
    EXPECT_EQ(Camera()->IsAiming(), button == kTrigger);
    right->states[button] = 0;
    Camera()->OnButtonUnpress(right, left, kTouchpad);
    if (button == kTrigger) {
      // The aim started by that press ends without a photo.
      Camera()->CancelPhoto();
      Camera()->OnButtonPress(right, left, kGrip);
    }
    Frame();
    EXPECT_FALSE(Prompt()->IsShown());
  }
  // A grip release hides the prompt; the photo still waits, and the next
  // update asks again.
  TakePhoto(right);
  Frame();
  ASSERT_TRUE(Prompt()->IsShown());
  EXPECT_TRUE(Camera()->OnButtonUnpress(right, left, kGrip));
  EXPECT_FALSE(Prompt()->IsShown());
  EXPECT_FALSE(core->GetVirtualDisplay()->IsViewVisible(7));
  EXPECT_TRUE(CameraToolLogic::s_photoPending);
  Frame();
  EXPECT_TRUE(Prompt()->IsShown());
  EXPECT_TRUE(core->GetVirtualDisplay()->IsViewVisible(7));
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_TRUE(Pngs(pictures).empty()) << "nothing was saved";
}

TEST_F(CameraInEngine, WhileTheOtherHandsPhotoWaitsThisHandTakesNothingAndDropsNothing) {
  CloseProject();
  // The left hand aims first; then the right takes a photo that waits.
  Press(left, kTrigger);
  Frame();
  ASSERT_TRUE(Camera(false)->IsAiming());
  TakePhoto(right);
  Frame();
  ASSERT_TRUE(Camera()->OwnsPendingPhoto());
  Release(left, kTrigger);
  EXPECT_FALSE(Camera(false)->IsAiming());
  EXPECT_FALSE(Capture()->HasReciever()) << "no capture for the left hand";
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(Capture()->HasReciever());
  EXPECT_TRUE(Camera(false)->IsIdle());
  EXPECT_FALSE(Camera(false)->IsPhotoTaken());
  // A press of the left hand neither drops the right's photo nor aims.
  EXPECT_TRUE(Press(left, kTrigger));
  EXPECT_EQ(core->GetHUD()->GetMessageText(), CameraToolLogic::kOtherHandNotice);
  EXPECT_FALSE(Camera(false)->IsAiming());
  Release(left, kTrigger);
  Frame();
  EXPECT_TRUE(Camera()->OwnsPendingPhoto());
  EXPECT_TRUE(Prompt()->IsShown());
  // The answer is the right hand's photo.
  ChoosePromptOption(3);
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_EQ(Pngs(pictures).size(), 1u);
  EXPECT_FALSE(CameraToolLogic::s_photoPending);
}

// The prompt may be answered after the tools are gone: nothing is saved and
// nothing is left waiting.
TEST_F(CameraInEngine, APromptAnsweredAfterTheToolIsGoneReachesNothing) {
  CloseProject();
  TakePhoto(right);
  Frame();
  ASSERT_TRUE(Prompt()->IsShown());
  // The tool chain is rebuilt (the devices changed) while the question is
  // open.
  toolchain.reset();
  EXPECT_FALSE(CameraToolLogic::s_photoPending);
  for (int option : {3, 2, 1}) ChoosePromptOption(option);
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  EXPECT_TRUE(Pngs(pictures).empty());
}

// ---- The menu ----

TEST_F(CameraInEngine, ABoxTickedInOneHandsMenuIsStoredAtOnceAndShowsInTheOtherAtItsNextUpdate) {
  ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
  ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  const fs::path config = SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData)
                              .string();
  auto stored = [&config](const char* setting) {
    const auto result = VelmoraTest::RunCommand(
        std::string("xmllint --xpath 'string(//*[@name=\"") + setting + "\"]/@value)' '" +
        config.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
  };
  auto checked = [this](bool primary, const char* box) {
    auto* button = dynamic_cast<Button*>(Menu(primary)->m_menu->FindChild(box));
    EXPECT_NE(button, nullptr) << box;
    return button && button->GetChecked();
  };
  for (const CameraToolMenuHandler::Row& row : CameraToolMenuHandler::kRows) {
    SCOPED_TRACE(row.action);
    EXPECT_FALSE(checked(true, row.checkbox));
    EXPECT_FALSE(checked(false, row.checkbox));
    // Ticked in the right hand's menu: the box shows it (the widget's own
    // doing) and the action arrives.
    dynamic_cast<Button*>(Menu(true)->m_menu->FindChild(row.checkbox))->SetChecked(true);
    const int rightRefreshes = Menu(true)->GetRefreshCount();
    const int leftRefreshes = Menu(false)->GetRefreshCount();
    Menu(true)->OnEvent(Action(row.action, "", true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable(row.setting));
    EXPECT_EQ(stored(row.setting), "True");
    EXPECT_FALSE(checked(false, row.checkbox)) << "not before its update";
    Frame();
    EXPECT_TRUE(checked(false, row.checkbox));
    EXPECT_EQ(Menu(false)->GetRefreshCount(), leftRefreshes + 1);
    EXPECT_EQ(Menu(true)->GetRefreshCount(), rightRefreshes) << "the sender does not refresh";
    Frame();
    EXPECT_EQ(Menu(false)->GetRefreshCount(), leftRefreshes + 1) << "once";
    // Cleared from the left hand's menu: the right one follows.
    Menu(false)->OnEvent(Action(row.action, "", false));
    EXPECT_EQ(stored(row.setting), "False");
    Frame();
    EXPECT_FALSE(checked(true, row.checkbox));
    EXPECT_EQ(Menu(true)->GetRefreshCount(), rightRefreshes + 1);
  }
  // An action the menu does not know changes no setting, and the other
  // hand's menu still looks again.
  const std::string before = VelmoraTest::ReadFileBytes(config);
  const int leftRefreshes = Menu(false)->GetRefreshCount();
  Menu(true)->OnEvent(Action("not_a_camera_action", "", true));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(config), before);
  Frame();
  EXPECT_EQ(Menu(false)->GetRefreshCount(), leftRefreshes + 1);
  for (bool primary : {true, false}) {
    Menu(primary)->m_menu->UnregisterListeners();
    delete Menu(primary)->m_menu;
    Menu(primary)->m_menu = nullptr;
  }
}

// ---- The room TV and the session ----

class CameraInSession : public CameraInEngine {
 public:
  void SetUp() override {
    CameraInEngine::SetUp();
    if (!driver) return;
    session.Start("camera test");
    MultiplayerClient& client = *core->GetMultiplayerClient();
    session.Join(client);
    peer = std::make_unique<MultiplayerClient>(&peerState);
    session.Join(*peer);
    ASSERT_TRUE(Pump([&] { return ServerTest::LoopbackSession::BothJoined(client, *peer); }))
        << "both clients joined";
  }
  void TearDown() override {
    session.Stop({driver ? core->GetMultiplayerClient() : nullptr, peer.get()});
    peer.reset();
    CameraInEngine::TearDown();
  }
  bool Pump(const std::function<bool()>& done, int frames = 500) {
    for (int i = 0; i < frames; ++i) {
      core->GetMultiplayerClient()->Update(0.01f);
      if (peer) peer->Update(0.01f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ServerTest::LoopbackSession session;
  StateSync::WorldState peerState;
  std::unique_ptr<MultiplayerClient> peer;
};

TEST_F(CameraInSession, ShowOnTvPutsThePhotoOnTheRoomScreenAndTheOtherClientGetsItsPixels) {
  CloseProject();
  TakePhoto(right);
  Frame();
  ASSERT_TRUE(Prompt()->IsShown());
  const Raster photo = Camera()->GetCapturedPicture();
  ChoosePromptOption(2);
  RoomManager* room = core->GetRoom();
  EXPECT_EQ(room->GetDisplayState(), 1);
  // The screen's centre shows the photo's centre.
  SB::FBO* screen = room->GetScreenTarget();
  ASSERT_NE(screen, nullptr);
  int width = 0, height = 0;
  screen->GetSize(width, height);
  const VelmoraTest::Image shown = ReadScreen(screen, width, height);
  VelmoraTest::WritePNG("camera_room_tv.png", shown);
  // The photo stays waiting, and the question comes back.
  EXPECT_TRUE(Camera()->OwnsPendingPhoto());
  Frame();
  EXPECT_TRUE(Prompt()->IsShown());
  ASSERT_TRUE(Pump([&] { return peerState.GetSupplementalImageName() == "TVImage.png" &&
                                peerState.GetSupplementalImage().GetSize() > 0; }))
      << "the other client did not get the image";
  const SB::FileHandle& image = peerState.GetSupplementalImage();
  VelmoraTest::TempDir out;
  const fs::path received = out.Path() / "TVImage.png";
  VelmoraTest::WriteFileBytes(received, std::string(image.GetPointerConst(), image.GetSize()));
  WriteRasterPng(photo, out.Path() / "photo.png");
  const auto same = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "a = Image.open(sys.argv[1]); b = Image.open(sys.argv[2]); "
      "print(a.size, a.convert('RGB').tobytes() == b.convert('RGB').tobytes())\" '" +
      received.string() + "' '" + (out.Path() / "photo.png").string() + "'");
  ASSERT_EQ(same.status, 0) << same.output;
  EXPECT_EQ(same.output, "(320, 180) True\n");
  // The picture on the screen is the photo's: its mean colour is near.
  double shownMean[3] = {0, 0, 0}, photoMean[3] = {0, 0, 0};
  for (size_t i = 0; i < shown.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) shownMean[c] += shown.rgba[i + static_cast<size_t>(c)];
  const glm::ivec3 size = photo.GetSize();
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x)
      for (int c = 0; c < 3; ++c) photoMean[c] += photo.GetScanLinePtr(y)[3 * x + c];
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(shownMean[c] / (shown.rgba.size() / 4), photoMean[c] / (size.x * size.y), 24.0)
        << c;
}

// ---- Uploads to the loopback cloud ----

// The engine's own account (a cached login read as at start-up) and its
// cloud-storage queue carry the saved photo to the loopback cloud, whose
// request signatures are botocore's to check.
class CameraToCloud : public CameraInEngine {
 public:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start()) << "the cloud fake did not start";
    CameraInEngine::SetUp();
    if (!driver) return;
    cloud.Connect(*core);
  }
  void TearDown() override {
    CameraInEngine::TearDown();
    cloud.Stop();
  }
  // The queue runs (as the engine's frame step runs it) until it is empty.
  void RunUploads() {
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    S3Handler* handler = core->GetS3Handler();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      handler->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while ((handler->GetIsInProgress() || !handler->GetUploadTasks().empty()) &&
             std::chrono::steady_clock::now() < end);
    ASSERT_FALSE(handler->GetIsInProgress()) << "the uploads did not end";
  }
  std::vector<std::string> StoredKeys() const {
    std::vector<std::string> keys;
    const fs::path bucket = cloud.Objects() / S3Handler::kBucket;
    if (!fs::exists(bucket)) return keys;
    for (const auto& entry : fs::recursive_directory_iterator(bucket))
      if (entry.is_regular_file()) keys.push_back(fs::relative(entry.path(), bucket).string());
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  ToolTest::LoopbackCloud cloud;
};

TEST_F(CameraToCloud, ASavedPhotoGoesToTheClassAndTheUserAreasOnlyWhileLoggedIn) {
  CloseProject();
  UserAuthenticator* user = core->GetUserAuthenticator();
  ASSERT_TRUE(user->IsLoggedIn()) << "the cached login was not read";
  ASSERT_EQ(core->GetS3Handler()->GetAccountID(), "store-7");
  user->SetAdminID("admin-9");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  core->GetCloudXRConcierge()->SetIdentity("machine", "class-3");
  core->GetCloudXRConcierge()->SetHasJoinedClass(true);
  TakePhoto(right);
  Frame();
  ChoosePromptOption(3);
  RunUploads();
  const std::string name = Camera()->GetLastSavedPath();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"admin-9/store-7/" + name,
                                                    "class-3/store-7/" + name}));
  const std::string local = VelmoraTest::ReadFileBytes(pictures / name);
  for (const std::string& key : StoredKeys())
    EXPECT_EQ(VelmoraTest::ReadFileBytes(cloud.Objects() / S3Handler::kBucket / key),
              local)
        << key;
  // Logged out: the next photo stays on this machine. (The notice's time
  // is up first: until then the next question waits.)
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  user->LogOut();
  user->SetIsLoggedIn(false);
  ASSERT_FALSE(user->IsLoggedIn());
  TakePhoto(right);
  Frame();
  ChoosePromptOption(3);
  RunUploads();
  EXPECT_EQ(StoredKeys().size(), 2u);
  EXPECT_EQ(Pngs(pictures).size(), 2u);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
  core->GetCloudXRConcierge()->SetHasJoinedClass(false);
}

// ---- Bad input ----

// Root writes into a folder whatever its mode says: the folder is then a
// read-only file system of its own.
class ReadOnlyPictures {
 public:
  explicit ReadOnlyPictures(const fs::path& folder) : m_folder(folder) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0)
      m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    m_readOnly = ::geteuid() != 0 || m_mounted;
  }
  ~ReadOnlyPictures() {
    if (m_mounted) ::umount(m_folder.c_str());
    fs::permissions(m_folder, fs::perms::owner_all);
  }
  bool ReadOnly() const { return m_readOnly; }

 private:
  fs::path m_folder;
  bool m_mounted = false;
  bool m_readOnly = false;
};

TEST_F(CameraInEngine, AReadOnlyPicturesFolderIsAnErrorNamingItAndNoNoticeOfSuccess) {
  UserAuthenticator* user = core->GetUserAuthenticator();
  user->SetIsLoggedIn(true);
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  ConfigManager::SetFloatVariable(CameraToolLogic::kUploadWaitSetting, 0.5f);
  TakePhoto(right);
  Frame();
  ReadOnlyPictures readOnly(pictures);
  if (!readOnly.ReadOnly()) GTEST_SKIP() << "no read-only folder can be made here";
  for (const bool withProject : {false, true}) {
    SCOPED_TRACE(withProject ? "card" : "file");
    if (!withProject) {
      VoxelProject* open = project;
      core->SetProject(nullptr);
      project = nullptr;
      (void)open;
    } else {
      OpenProject();
    }
    VelmoraTest::RecordingSink log;
    const auto start = std::chrono::steady_clock::now();
    Camera()->SavePhoto();
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(log.Contains(pictures.string())) << log.Text();
    EXPECT_FALSE(log.Contains("Saved to")) << log.Text();
    EXPECT_NE(PromptText("promptTitle").rfind("Saved to", 0), 0u) << PromptText("promptTitle");
    EXPECT_LT(waited, 10.0) << "the upload gives up within its bound";
    EXPECT_TRUE(core->GetS3Handler()->GetUploadTasks().empty());
  }
  user->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
}

}  // namespace
