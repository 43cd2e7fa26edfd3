#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Application/vlApplication.h"
#include "Multiplayer/Avatars/AvatarManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/AboutJSONParser.h"
#include "Application/AppUtils.h"
#include "Application/DesktopMouseNavigation.h"
#include "Application/FileSystemSetup.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "PresenterStudio/ConfettiManager.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "Core/ScreenSaver.h"
#include "Core/Tutorial.h"
#include "Core/VRSelector.h"
#include "Toolchain/Toolchain.h"
#include "Capture/CaptureManager.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/Network/Packet.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Online/UrlConnection.h"
#include "Online/VersionChecker.h"
#include "UsageReporter/UsageReporter.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBFBO.h"
#include "postprocessing/PostProcessing.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Scripting/Korvane.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "platform/GLCapabilities.h"
#include "platform/HostWindow.h"
#include "platform/SBGL.h"
#include "Profiler/Profiler.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "Audio/AudioScene.h"
#include "Audio/MP4Decoder.h"
#include "AWS/S3Handler.h"
#include "DDE/DDEHandler.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

// The drawings' ribbons of the open projects live for one frame: drawn in
// every view, emptied once after the last.
template <class F>
void ForEachDrawing(Core* core, F f) {
  BaseProject* attached = core->GetAttachedProject();
  for (BaseProject* project : {core->GetProject(), attached})
    if (project)
      if (std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager()) f(*drawings);
}
void DrawDrawings(Core* core, SB::Camera* camera) {
  ForEachDrawing(core, [camera](DrawingManager& drawings) { drawings.Draw(camera); });
}
void ClearDrawingGeometry(Core* core) {
  ForEachDrawing(core, [](DrawingManager& drawings) { drawings.ClearFrameGeometry(); });
}
constexpr std::uint64_t kAllEvents = 0x7FFFFFFFFFFFFFFFull;
// The text resolution of the monitor view's overlays (the display-mode panel).
constexpr int kMonitorTextDpi = 92;

void SetGlobalVec3(const char* name, float x, float y, float z) {
  SB::MaterialManager& materials = SB::MaterialManager::GetInstance();
  if (SBParameter* parameter = materials.GetGlobalParameter(name)) {
    const float value[3] = {x, y, z};
    parameter->SetVec3(materials.GetGlobalValueBlock(), value);
  }
}
}  // namespace

vlApplication::vlApplication() = default;

// The driver frees the application before it destroys its window; only an
// application left with its core (one that no driver shut down) is freed here,
// so that an orderly shut-down frees once and warns of nothing.
vlApplication::~vlApplication() {
  if (m_core) Free();
}

void vlApplication::SetupFileSystem() {
  SB::FileSystem::DumpSystemPaths();
  SB::Setup::RegisterDataArchive(SB::HostWindow::GetModulePath());
  const std::string text =
      SB::FileSystem::OpenFile("buildInfo.txt", SB::IFile::FILE_READ, SB::Location::Resources)
          .ReadAllText();
  SB::Setup::ParseBuildInfo(text, m_buildNumber, m_gitDescribe);
  ConfigManager::LoadConfig();
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("gui/");
}

UsageReporter* vlApplication::GetUsageReporter() const {
  return m_core ? m_core->GetUsageReporter() : nullptr;
}

int vlApplication::BuildNumberValue(const std::string& text) {
  if (text == "local") return 0;
  return std::atoi(text.c_str());
}

int vlApplication::Init() {
  ConfigManager::Init();
  BoostInit();
  // The text program and the clear values need the context.
  if (m_hasGlfw) {
    TextEngine::GetInstance().SetShader(
        SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
  }
  WebUtils::Service::StartProcessWide();
  // The interpreter before the core. Once per process: a later start (a new
  // driver) finds it running.
  InitThreads();
  m_core = new Core(m_dpi, m_hasGlfw, m_torchMode);
  if (m_hasGlfw)
    m_core->SetVRamSizeGLint(ContextOffersExtension("GL_NVX_gpu_memory_info") ? 0x9049 : 0x87FC);
  m_core->SetBuildNumber(BuildNumberValue(m_buildNumber));
  m_core->StartUsageReporter(m_buildNumber);
  m_versionChecker = std::make_unique<VersionChecker>(m_buildNumber);
  m_aboutParser = std::make_unique<AboutJSONParser>();
  m_aboutParser->ParseAboutInfo();
  if (!m_hasGlfw) return 0;
  // Launch links reach a windowed engine only.
  DDEHandler::Init();

  if (SB::Camera* camera = m_core->GetCamera()) {
    camera->SetClipPlanes(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  }
  m_core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f, -1.5f, 1.5f));
  Tutorial::GetInstance().Init(m_core);
  m_cameraController = m_core->GetCameraController();
  m_cameraController->SetCamera(m_core->GetCamera());
  m_cameraController->SetSpeed(1.0f);
  SB::EventManager* events = m_core->GetEventManager();
  events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnKeyEvent>(m_cameraController, kAllEvents);
  events->AddListener<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController, kAllEvents);
  m_mouseNavigation = std::make_unique<DesktopMouseNavigation>(m_core->GetCamera());
  m_mouseNavigation->SetCore(m_core);
  events->AddListener<SB::BasicEvents::OnKeyEvent>(m_mouseNavigation.get(), kAllEvents);
  events->AddListener<SB::BasicEvents::OnScrollEvent>(m_mouseNavigation.get(), kAllEvents);
  events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(m_mouseNavigation.get(), kAllEvents);
  events->AddListener<SB::BasicEvents::OnMouseMoveEvent>(m_mouseNavigation.get(), kAllEvents);

  SetGlobalVec3("u_sunDirection", 1.0f, 1.0f, 1.0f);
  SetGlobalVec3("u_sunLuminance", 1.0f, 1.0f, 1.0f);
  SetGlobalVec3("u_skyLuminance", 0.5f, 0.5f, 0.5f);

  ConfigManager::SetBoolVariable("dvrStressTest", false);
  for (auto& fbo : m_fbos) fbo = std::make_unique<SB::FBO>();
  m_fbos[1]->Init(1, 1, true, false, true, true);
  m_fbos[0]->InitMultisample(1, 1, true, false, true, true, 16);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  DICOMReader::RegisterDecoderCodecs();
  if (ConfigManager::GetStringVariable("avatarName").empty())
    ConfigManager::SetStringVariable("avatarName", SB::HostWindow::GetUserName());
  m_fbos[2]->Init(1, 1, true, true, true, true);
  m_sceneModel = std::make_unique<SB::Model>();
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager()) {
    keyFrames->SetCameraResetHandler([this] { ResetCameraTransformation(); });
    // The intro fly-through follows the room model's camera nodes.
    keyFrames->LoadIntroKeyFrames();
  }
  // The selector owns the back end from here on (the desktop one first).
  if (VRSelector* selector = m_core->GetVRSelector())
    selector->Init(m_core->GetEventManager(), m_core->GetMenuStateMachine(),
                   m_core->GetToolchain());
  // The menus get the tool chain (which loads their documents), and the
  // empty base state goes to the bottom of the stack.
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    menus->SetToolchain(m_core->GetToolchain());
    menus->PushState<BaseMenuState>();
  }
  // The selector's monitor panel takes the mouse and every GUI action.
  if (VRSelector* selector = m_core->GetVRSelector()) {
    SB::EventManager* events = m_core->GetEventManager();
    events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(selector, kAllEvents);
    events->AddListener<SB::BasicEvents::OnMouseMoveEvent>(selector, kAllEvents);
    events->AddListener<SB::BasicEvents::GUIAction>(selector, kAllEvents);
  }
  // The tools of Toolchain.xml, the controller labels' template, frame
  // buffer and constants; and the usage record of the tools.
  if (const std::shared_ptr<Toolchain> toolchain = m_core->GetToolchain()) {
    toolchain->Init();
    toolchain->SetUsageReporter(m_core->GetUsageReporter());
    if (NarrationPlayer* player = m_core->GetNarrationPlayer()) player->SetToolchain(toolchain);
    if (ScreenSaver* saver = m_core->GetScreenSaver()) saver->SetToolchain(toolchain);
    if (LearningModuleState* modules = m_core->GetLearningModuleState())
      modules->SetToolchain(toolchain);
    if (LearningModuleRecorderState* recorder = m_core->GetLearningModuleRecorderState())
      recorder->SetToolchain(toolchain);
  }
  ResetCameraTransformation();
  m_postProcessing = std::make_unique<PostProcessing>();
  m_postProcessing->Init();
  m_postProcessingTarget = std::make_unique<SB::FBO>();
  m_postProcessingTarget->Init(1, 1, false, true, true, true);
  return 0;
}

std::shared_ptr<SB::VR::IVR> vlApplication::GetVR() const {
  if (m_core && m_core->GetVRSelector()) return m_core->GetVRSelector()->GetVR();
  return m_vr;
}

void vlApplication::SetVR(std::shared_ptr<SB::VR::IVR> vr) {
  if (m_core && m_core->GetVRSelector()) {
    VRSelector* selector = m_core->GetVRSelector();
    selector->SetState(selector->GetCurrentState(), std::move(vr));
    return;
  }
  m_vr = std::move(vr);
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(m_vr, 0);
}

void vlApplication::Free() {
  if (!m_core) {
    Print(LOG_WARNING,
          "vlApplication::Free() was called, but vlApplication has already been freed!");
    return;
  }
  if (m_hasGlfw) RenderSchemes::Free();
  DDEHandler::Free();
  m_postProcessing.reset();
  m_participantHeads.reset();
  m_postProcessingTarget.reset();
  m_mouseNavigation.reset();  // leaves the core's channels as it goes
  m_aboutParser.reset();
  m_versionChecker.reset();
  m_cameraController = nullptr;
  // Its window thread reads the figures the core's parts report.
  Profiler::GetInstance()->CloseWindow();
  // The back end's frame buffers go while the context is still current.
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(nullptr, 0);
  if (m_core && m_core->GetVRSelector()) m_core->GetVRSelector()->SetState(0, nullptr);
  m_vr.reset();
  m_sceneModel.reset();
  Tutorial::GetInstance().ReleaseCore();
  Core* core = m_core;
  m_core = nullptr;
  delete core;
  if (m_hasGlfw) {
    TextEngine::GetInstance().ReleaseResources();
    DICOMReader::CleanupDecoderCodecs();
  }
}

void vlApplication::Reset() {
  if (m_core) Free();
  for (auto& fbo : m_fbos) fbo.reset();
  m_hwnd = nullptr;
  m_cameraController = nullptr;
  m_vrSizes = {};
  m_screenSizes = {};
  m_dpi = glm::ivec2(0, 0);
  m_hasGlfw = false;
  m_torchMode = false;
  m_buildNumber.clear();
  m_gitDescribe.clear();
  m_frameCount = 0;
  m_roomScreenLines.clear();
  m_viewportOffset = glm::ivec2(0, 0);
  m_viewportScale = glm::vec2(1.0f, 1.0f);
  m_cachedSkybox = -1;
  m_iconified = false;
  m_cameraControllerFlag = false;
}

// ---------------------------------------------------------------------------
// One frame's update. The managers tick in a fixed order; a manager that is
// not built yet (audio, narration, capture, menus, tools, HUD, room,
// VR selector ...) has its step at its place once it exists.

void vlApplication::Update(float dt) {
  const std::shared_ptr<SB::VR::IVR> vr = GetVR();
  ++m_frameCount;
  m_roomScreenLines.clear();
  if (!m_core) return;
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  SB::CameraFreeFlightController* controller = m_core->GetCameraController();

  // VR input: the back end polls its devices. Its controller events go to the
  // tool chain, which does not exist yet. (A capture that holds the back end
  // still arrives with the key-frame manager.)
  if (vr) vr->Update(dt);
  if (UsageReporter* usage = m_core->GetUsageReporter()) usage->Update(dt);

  // The session: received packets applied, pending ones sent. A side channel
  // the system refused asks for the firewall hint once.
  if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
    client->Update(dt);
    if (client->GetShowTCPWarning()) {
      if (HUD* hud = m_core->GetHUD()) hud->ShowWarning("Check Firewall (TCP)", 5000);
      client->SetShowTCPWarning(false);
    }
  }
  // The participants' avatars: downloads and loads for new addresses, blinks.
  if (AvatarManager* avatars = m_core->GetAvatarManager()) avatars->Update(dt);
  // Cloud storage: what ended is told to the host, the next transfer starts.
  if (S3Handler* storage = m_core->GetS3Handler()) storage->Update();
  // Launch links from other programs: read, then acted on.
  DDEHandler::PumpMessages();
  if (DDEHandler* links = m_core->GetDDEHandler()) {
    links->CheckForPrivateServerLaunch();
    links->CheckForQuilloryLaunch();
  }

  // Heads-up display: placement and layout.
  if (HUD* hud = m_core->GetHUD()) hud->Update(dt);

  // The audio scene: the microphone's chunks, its amplitude and voice.
  if (AudioScene* audio = m_core->GetAudioScene()) audio->Update(dt);
  // The room television's video: its picture and sound for this frame.
  if (MP4Decoder* video = m_core->GetMP4Decoder()) video->Update(dt);
  // The room screen's slide: follows the shared picture.
  if (SupplementalFileManager* files = m_core->GetSupplementalFileManager()) files->Update(dt);

  // The VR world transform's glides.
  if (world) world->Update(dt);

  // The tutorial's clock and text.
  Tutorial::GetInstance().Update(dt);

  // The object scene, before the completions that may register handles.
  if (ObjectScene* scene = m_core->GetObjectScene()) scene->Update();

  // Frame statistics, then the task pool's completions and the functions
  // queued for the engine thread: they run here and nowhere else in a frame.
  RenderStatistics::Instance().Tick(dt);
  TaskManager::GetInstance()->Update();

  // Free flight (no capture can be pending yet).
  if (controller && m_core->GetCamera()) controller->Update(dt, m_cameraControllerFlag);

  // The virtual display, after the camera has its pose for this frame: the
  // main view on the desktop when hosted there, then re-placement and
  // transitions. The mouse navigation leaves the wheel to the view while the
  // cursor is on it.
  if (VirtualDisplay* display = m_core->GetVirtualDisplay()) {
    if (m_desktopMenuView) {
      const bool shown = IsMenuViewShown();
      if ((shown != m_menuViewWasShown || !shown) && display->GetViewVisible(0) != shown)
        display->SetViewVisible(0, shown);
      m_menuViewWasShown = shown;
      if (display->GetViewVisible(1) != shown) display->SetViewVisible(1, shown);
      // The hands' tool bars and tool menus (views 2 to 5) are VR's: shown
      // here (the transfer-function editor brings the right tool menu back
      // after each drag) one would stand beside the menu view, cut by the
      // window's edge.
      for (int view = 2; view <= 5; ++view)
        if (display->GetViewVisible(view)) display->SetViewVisible(view, false);
      // The hosted page and its bar are the open menus of the desktop.
      if (MenuStateMachine* menus = m_core->GetMenuStateMachine();
          menus && menus->IsMenuOpen() != shown)
        menus->SetIsMenuOpen(shown, false);
      if (!shown) m_cursorOnMenuView = false;
    }
    display->Update(dt);
  }
  // The menus: the front state's update, then the deletion of what the last
  // frame popped or removed.
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    // The narrator's page follows the session; a session left takes it away.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
      StateSync::WorldState* shared = m_core->GetWorldState();
      if (client->GetState() != m_lastClientState) {
        if (m_lastClientState == MultiplayerClient::Connected) {
          if (shared)
            shared->SetRecordValue(StateSync::RecordOffset::NarrationMenuState, uint16_t{0});
          menus->UpdateNarrationMenuState(0);
        }
        m_lastClientState = client->GetState();
        menus->SetAreHiddenToolsDirty(true);
      }
      const NarrationPlayer* narration = m_core->GetNarrationPlayer();
      if (client->GetState() == MultiplayerClient::Connected && shared &&
          !(narration && narration->GetState() == NarrationPlayer::Playing))
        menus->UpdateNarrationMenuState(
            shared->GetRecordValue<uint16_t>(StateSync::RecordOffset::NarrationMenuState));
    }
    menus->OnTick(dt);
  }
  // The dictation prompt's listening step.
  if (VoicePrompt* prompt = m_core->GetVoicePrompt()) prompt->Update(dt);

  // Desktop mouse navigation: off without a project (no virtual display or
  // menu exists yet to turn it off otherwise).
  if (m_mouseNavigation) {
    m_mouseNavigation->SetDisabled(m_core->GetProject() == nullptr);
    m_mouseNavigation->SetMenuOpen(m_cursorOnMenuView);
  }

  // The narration player applies what is due before the scene takes the
  // shared state over; while a video is captured the capture manager steps
  // it frame by frame instead. Then the capture manager's step.
  if (NarrationPlayer* narration = m_core->GetNarrationPlayer()) {
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (!(keyFrames && keyFrames->GetIsCapturing())) narration->Update(dt);
  }
  if (CaptureManager* capture = m_core->GetCaptureManager()) capture->Update(dt);
  // The podium lays itself out and switches the preview and the arc; the
  // preview is rebuilt when due, the arc places it, then every shown panel
  // is drawn.
  if (Podium* podium = m_core->GetPodium()) podium->Update(dt);
  if (Preview* preview = m_core->GetPreview()) preview->Update();
  if (ImageArc* arc = m_core->GetImageArc()) arc->Update(dt);
  if (ImageRender* panels = m_core->GetImageRender()) panels->Draw(dt);
  // The presentation starts its next item once one has finished; the
  // learning module gives the current exercise its frame.
  if (PresentationManager* presentations = m_core->GetPresentationManager())
    presentations->Update(dt);
  if (LearningModuleState* modules = m_core->GetLearningModuleState()) modules->Update(dt);
  // The key-frame timeline: playback, or the drawing of the user's key
  // frames (which also brings a changed time into the scene).
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager()) keyFrames->Update(dt);
  // The studio camera after the timeline has placed the scene, then the
  // teleprompter it carries along.
  if (DroneCamera* drone = m_core->GetDroneCamera()) drone->Update();
  if (Teleprompter* teleprompter = m_core->GetTeleprompter()) teleprompter->Update(dt);
  if (LearningModuleRecorderState* recorder = m_core->GetLearningModuleRecorderState())
    recorder->Update(dt);
  // Confetti: streams, shared celebrations, and the bursts in flight.
  if (ConfettiManager* confetti = m_core->GetConfettiManager()) confetti->Update(dt);

  // The main and the attached project, then the mouse navigation's step.
  if (BaseProject* project = m_core->GetProject()) {
    project->Update(dt);
    if (VoxelProject* attached = m_core->GetAttachedProject()) attached->Update(dt);
    if (m_mouseNavigation) m_mouseNavigation->Update();
    // Each project's placement: a local move is shared, otherwise a newly
    // arrived or played-back placement is taken over.
    ShareProjectTransform(m_core, project, false);
    if (VoxelProject* attached = m_core->GetAttachedProject())
      ShareProjectTransform(m_core, attached, true);
    // A mesh set a tool moved shares its matrix once.
    VoxelProject* voxels = project->ToVoxelProject();
    if (std::shared_ptr<MeshSet> meshes = voxels ? voxels->GetMeshSetPtr() : nullptr;
        meshes && meshes->GetIsTransformationDirty()) {
      if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateMeshTransform(meshes->GetTransform());
      meshes->SetIsTransformationDirty(false);
    }
  }

  // The exhibit's screen saver, once the projects have moved this frame.
  if (ScreenSaver* saver = m_core->GetScreenSaver(); saver && saver->GetIsExhibitMode())
    saver->Update(dt);

  // The room screen's lines: the demo lines with a project, the welcome
  // lines without one unless a session is joined; then the session's status.
  const bool demoMode = ConfigManager::GetBoolVariable("demoMode");
  const MultiplayerClient* sessionClient = m_core->GetMultiplayerClient();
  const bool connected =
      sessionClient && sessionClient->GetState() == MultiplayerClient::Connected;
  if (m_core->GetProject()) {
    if (demoMode) PushDemoLines(m_roomScreenLines);
  } else if (!connected) {
    PushWelcomeLines(demoMode);
  }
  PushSessionLines();

  // The display mode: message timeout and the timed return to the desktop.
  if (VRSelector* selector = m_core->GetVRSelector()) {
    // The panel is laid out in the points its labels are drawn in: the
    // monitor view draws text at kMonitorTextDpi (DrawMonitorOnly).
    const glm::vec2 textScale(72.0f / static_cast<float>(kMonitorTextDpi));
    selector->Update(m_screenSizes, textScale, dt);
  }

  // The tool chain: the wrist display, the hands' tools and button labels,
  // then the back end's button events and controller changes since the
  // last frame, each to the tool of its hand.
  if (const std::shared_ptr<Toolchain> toolchain = m_core->GetToolchain()) {
    toolchain->UpdateWristTransform();
    toolchain->Update(dt);
    if (vr) vr->ProcessInput(*toolchain);
  }
  // What this participant drew for the others goes to the session (and the
  // text starts empty again), then what the others drew joins this frame's
  // geometry: their pointer rays, gizmos and marks.
  if (UserGeometrySync* shared = m_core->GetUserGeometrySync()) {
    shared->Send();
    shared->Receive();
  }

  // The room: this frame's screen lines (each one a line of data, never a
  // format), then its brightness, screens and seating.
  if (RoomManager* room = m_core->GetRoom()) {
    for (const std::string& line : m_roomScreenLines) room->PushTextline("%s", line.c_str());
    room->Update(dt);
  }

  if (MonitorLaser* laser = m_core->GetMonitorLaser()) laser->Update();

  // The head is the world transform's anchor.
  if (vr && world) world->SetAnchor(vr->GetHeadPosition());

  // A change of tracking space re-seats the viewer.
  static int lastTrackingSpace = 1;
  if (vr) {
    const int trackingSpace = vr->GetTrackingSpace();
    if (trackingSpace != lastTrackingSpace) {
      if (controller) controller->SyncCameraToEye();
      ResetCameraTransformation();
      lastTrackingSpace = trackingSpace;
    }
  }

  // What arrived or was played back this frame has been taken over: the
  // flag is cleared, unless a video capture or a narration's restore still
  // needs the state applied in the frames it steps itself.
  if (StateSync::WorldState* shared = m_core->GetWorldState()) {
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool capturing =
        keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetShouldStartCapture());
    if (!capturing && !(narration && narration->GetIsRestoringState()))
      shared->SetIsNewState(false);
  }
}

void vlApplication::ShareProjectTransform(Core* core, BaseProject* project, bool attached) {
  ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!core || !transformation) return;
  MultiplayerClient* client = core->GetMultiplayerClient();
  if (project->GetIsTransformationDirty()) {
    const glm::mat4 m = transformation->GetTransform();
    if (client) {
      if (attached)
        client->UpdateAttachedProjectTransform(m);
      else
        client->UpdateProjectTransform(m);
    }
    project->SetIsTransformationDirty(false);
    return;
  }
  const StateSync::WorldState* shared = core->GetWorldState();
  if (!shared || !shared->GetIsNewState()) return;
  const glm::mat4 m = shared->GetRecordValue<glm::mat4>(
      attached ? StateSync::RecordOffset::AttachedProjectTransformation
               : StateSync::RecordOffset::ProjectTransformation);
  // "Nothing shared": the identity ending in 1.2 for the main project, the
  // zero matrix for the attached one. A zero or non-finite matrix is never a
  // placement either (a closing project shares zeros), so it is not taken.
  glm::mat4 unshared(1.0f);
  unshared[3][3] = 1.2f;
  if (!attached && m == unshared) return;
  bool zero = true;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return;
      if (m[c][r] != 0.0f) zero = false;
    }
  if (zero) return;
  if (transformation->GetTransform() != m) transformation->SetTransform(m);
}

void vlApplication::PushDemoLines(std::vector<std::string>& lines) {
  lines.emplace_back("<b><c#FF3333FF>Demo Mode</c></b>");
  lines.emplace_back("<c#FF4444FF>No annotations will save.</c>");
  lines.emplace_back("<c#FF4444FF>Press the <b>O</b> key on your keyboard to exit demo mode.</c>");
  lines.emplace_back("<n>");
}

void vlApplication::PushWelcomeLines(bool demoMode) {
  m_roomScreenLines.emplace_back("<b>Welcome to Velmora!</b>");
  if (demoMode) {
    m_roomScreenLines.emplace_back("<n>");
    m_roomScreenLines.emplace_back("<b><c#FF3333FF>Demo Mode</c></b>");
    m_roomScreenLines.emplace_back("<c#FF4444FF>No annotations will save.</c>");
    m_roomScreenLines.emplace_back(
        "<c#FF4444FF>Press the <b>O</b> key on your keyboard to exit demo mode.</c>");
  }
  m_roomScreenLines.emplace_back("<n>");
  m_roomScreenLines.emplace_back(
      "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is "
      "the <b>CTRL</b> button.");
  m_roomScreenLines.emplace_back(
      "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the "
      "<b>WASD</b> or <b>Arrow</b> keys and mouse. ");
}

void vlApplication::PushSessionLines() {
  // The participants' names and the server's name are data: the lines are
  // built by joining, never used as a format.
  if (MultiplayerServer* server = m_core->GetLocalServer(); server && server->IsRunning()) {
    m_roomScreenLines.push_back("<b>Running server: " + server->GetServerName() + "</b>");
    m_roomScreenLines.emplace_back("Users:");
    for (const MultiplayerServer::ClientInfo& client : server->GetClientInfo())
      m_roomScreenLines.push_back(Network::ip2str(client.ip) + ":" +
                                  std::to_string(int(client.port)) +
                                  " \t loss: " + std::to_string(client.loss) + "% \t " +
                                  client.name);
  }
  if (const MultiplayerClient* client = m_core->GetMultiplayerClient()) {
    if (client->GetState() == MultiplayerClient::Connected)
      m_roomScreenLines.emplace_back("<b>Connected to Velmora Server:</b>");
    else if (client->GetState() == MultiplayerClient::Recording)
      m_roomScreenLines.emplace_back("<b>Recording...</b>");
  }
}

std::string vlApplication::UsersListLine(int colourARGB, const std::string& name) {
  // The first 24 characters, never splitting a UTF-8 sequence.
  size_t cut = 0;
  for (int characters = 0; cut < name.size() && characters < 24; ++characters) {
    ++cut;
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
  }
  // The name is data from a peer: it only ever fills a "%s".
  char line[160];
  std::snprintf(line, sizeof(line), "<b><c#%s>%s </c></b>", argbInt2rgbaHexStr(colourARGB).c_str(),
                name.substr(0, cut).c_str());
  return line;
}

// ---------------------------------------------------------------------------
// Camera placement.

void vlApplication::ResetCameraTransformation() {
  if (!m_core) return;
  // No VR selector yet, so the in-world virtual display is never in use.
  SB::Camera* camera = m_core->GetCamera();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  if (!camera || !world) return;
  camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
  world->SetRotation(std::atan2(1.0f, 0.0f));
  world->SetOffset(glm::vec3(0.0f, -1.5f, 1.5f));
}

void vlApplication::SetCameraTransformation(glm::vec3& position, glm::vec3& direction) {
  if (!m_core) return;
  SB::Camera* camera = m_core->GetCamera();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  if (!camera || !world) return;
  camera->SetDirection(direction);
  // Straight up or down has no heading: the world keeps its turn.
  if (direction.x != 0.0f || direction.y != 0.0f)
    world->SetRotation(std::atan2(direction.y, direction.x));
  world->SetOffset(position);
}

void vlApplication::SetCameraTransformation(glm::vec3& position, glm::quat& rotation) {
  glm::vec3 direction = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
  SetCameraTransformation(position, direction);
}

void vlApplication::SetFOV(float left, float right, float up, float down) {
  if (!m_core || !m_core->GetCamera()) return;
  SB::Camera* camera = m_core->GetCamera();
  camera->SetFrustumTangents(left, right, up, down);
  // No stereo display can be selected yet (it would use 3000).
  const float angle = std::atan(up) + std::atan(down);
  if (angle > 0.0f)
    camera->SetPixelsPerRadian(static_cast<float>(m_vrSizes.m_framebufferHeight) / angle);
}

glm::mat4 vlApplication::MonitorEyeRotation(const glm::vec3& direction) {
  const float x = direction.x, y = direction.y, z = direction.z;
  const float h = std::sqrt(x * x + y * y);
  const glm::mat4 m(glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(-z, 0.0f, h, 0.0f),
                    glm::vec4(-h, 0.0f, -z, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // The world transform turns by the heading, so the basis carries only the
  // pitch: a further quarter turn here would make the world's view (the
  // octree's streaming direction, and the camera of a two-eyed display that
  // follows the eye) look 90 degrees to the side of the camera.
  return m;
}

glm::vec3 vlApplication::ThumbnailCameraPosition(const glm::vec3& extent) {
  const float smallest = std::min(extent.x, std::min(extent.y, extent.z));
  if (smallest == extent.x) return glm::vec3(-1.0f, 0.0f, 1.4f);
  if (smallest == extent.y) return glm::vec3(0.0f, -1.0f, 1.4f);
  return glm::vec3(0.0f, -0.001f, 2.4f);
}

float vlApplication::NarrationSmoothingFactor(int frameRate, float smoothing) {
  const float fr = static_cast<float>(frameRate);
  if (!(fr > 0.0f)) return 1.0f;
  const float t = ((smoothing - 1.0f) * (1.0f - fr) * 0.25f + fr) / fr;
  if (!std::isfinite(t)) return 1.0f;
  return std::min(t, 1.0f);
}

// ---------------------------------------------------------------------------
// Frame drawing.

bool vlApplication::DrawHiddenFrame() {
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  const std::shared_ptr<CaptureReciever> target = capture ? capture->GetCaptureReceiver() : nullptr;
  if (!target || !target->IsOffscreen()) return false;
  capture->DoHiddenOffScreenRender(this);
  const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
  return keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetShouldStartCapture());
}

void vlApplication::AbortCapture(const std::string& reason) {
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  const std::shared_ptr<CaptureReciever> target = capture ? capture->GetCaptureReceiver() : nullptr;
  if (target && target->IsOffscreen()) target->Abort(reason);
}

void vlApplication::DrawAll() {
  const std::shared_ptr<SB::VR::IVR> vr = GetVR();
  const auto viewportWidth = [this] {
    return static_cast<int>(static_cast<float>(m_screenSizes.m_framebufferWidth) /
                            m_viewportScale.x);
  };
  const auto viewportHeight = [this] {
    return static_cast<int>(static_cast<float>(m_screenSizes.m_framebufferHeight) /
                            m_viewportScale.y);
  };
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(m_viewportOffset.x, m_viewportOffset.y, viewportWidth(), viewportHeight());
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  m_viewportOffset = glm::ivec2(0, 0);
  m_viewportScale = glm::vec2(1.0f, 1.0f);

  if (m_core)
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
      menus->UpdateScreenSize(m_screenSizes);
  PreDrawGUI();
  // A capture target's off-screen picture, before the frame's own drawing.
  if (m_core)
    if (CaptureManager* capture = m_core->GetCaptureManager()) capture->DoOffScreenRender(this);
  if (m_core)
    if (HUD* hud = m_core->GetHUD()) hud->Draw();
  // The main view's GUI pass: its panel and the mouse cursor on it, while
  // the front page has no document of its own (the menus drew it, cursor
  // included, and binding the view again would clear it).
  MenuStateMachine* pageMenus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (m_core && IsMenuViewShown() && !(pageMenus && pageMenus->GetViewDocument(0)))
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) {
      GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
      glClearColor(44.0f / 255.0f, 50.0f / 255.0f, 62.0f / 255.0f, 1.0f);
      display->Bind(0);
      display->DrawCursor(0);
      display->UnBind();
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glViewport(m_viewportOffset.x, m_viewportOffset.y, viewportWidth(), viewportHeight());
    }

  // An iconified window, or one with no area, shows nothing: the frame ends,
  // and with it this frame's geometry lists, which would otherwise grow for
  // as long as the window stays minimised.
  if (m_iconified || m_screenSizes.m_framebufferWidth <= 0 ||
      m_screenSizes.m_framebufferHeight <= 0) {
    if (m_core) {
      if (GeometryRenderer* geometry = m_core->GetGeometryRenderer()) geometry->Clear(false);
      ClearDrawingGeometry(m_core);
      if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
        spheres->ClearSpheres();
    }
    return;
  }
  if (!m_core || !vr) return;
  SB::Camera* camera = m_core->GetCamera();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  MonitorLaser* laser = m_core->GetMonitorLaser();
  if (!camera || !world) return;

  vr->SetViewportSize(m_screenSizes);
  // (The open projects' orthogonal patches are drawn here with volume drawing.)

  // The eye count is read once: a back end that changes it within a frame
  // gets the frame it announced at the start.
  const int eyeCount = vr->GetEyeCount();
  m_frameEyeCount = eyeCount;
  bool countChanged = false;
  for (int eye = 0; eye < eyeCount; ++eye) {
    SB::VR::EyeInfo info;
    info.width = 0;
    info.height = 0;
    info.view = glm::mat4(1.0f);
    info.eyePosition = glm::vec3(0.0f);
    info.tanLeft = info.tanRight = info.tanUp = info.tanDown = 0.0f;
    vr->BeginEye(eye, info);
    m_vrSizes = SB::ScreenBufferSizes{info.width, info.height, info.width, info.height};
    SetFOV(info.tanLeft, info.tanRight, info.tanUp, info.tanDown);
    const bool msaa = ConfigManager::GetBoolVariable("MSAA");
    vr->UpdateEye();
    glm::mat4 eyeRotation = info.view;
    if (eyeCount == 1) eyeRotation = MonitorEyeRotation(camera->GetDirection());
    world->SetEyePose(eyeRotation);
    world->SetEyePosition(info.eyePosition);
    const auto depthTexture = static_cast<int>(vr->GetDepthTexture(eye));
    vr->BindEyeFramebuffer();
    NonGUIDraw(depthTexture, vr->UsesMultisampling(), true, false, false, 60.0f);
    if (msaa)
      vr->ResolveEye(eye, 16);
    else
      vr->ResolveEye(eye);
    if (laser) {
      laser->SetEyePosition(eye & 1, camera->GetPosition());
      laser->SetEyeProjection(eye & 1, camera->GetProjectionMatrix());
      laser->SetEyeView(eye & 1, camera->GetWorldToCameraMatrix());
    }
    const int now = vr->GetEyeCount();
    if (now != eyeCount && !countChanged) {
      countChanged = true;
      Print(LOG_WARNING, "The VR back end reported %d eyes during a frame of %d; drawing %d", now,
            eyeCount, eyeCount);
    }
  }

  // The head pose goes to the session (and into a narration being
  // recorded) every drawn frame, so that the others see the viewer turn.
  if (MultiplayerClient* client = m_core->GetMultiplayerClient())
    client->UpdateHeadTransform(glm::translate(glm::mat4(1.0f), world->GetTransformedAnchor()) *
                                world->GetWorldMatrix());

  vr->Present(m_screenSizes);

  if (GeometryRenderer* geometry = m_core->GetGeometryRenderer()) geometry->Clear(false);
  ClearDrawingGeometry(m_core);
  if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer()) spheres->ClearSpheres();
  // A picture asked for takes the view as shown, before the panel goes over it.
  if (CaptureManager* capture = m_core->GetCaptureManager()) capture->OnScreenRenderDone(this);
  DrawMonitorOnly();

  glEnable(GL_FRAMEBUFFER_SRGB);
  m_cameraControllerFlag = false;
  CheckGLErrors(false);
  SB::Shader::InvalidateCurrentProgram();
}

void vlApplication::PreDrawGUI() {
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
  glDisable(GL_DEPTH_TEST);
  // (The other GUI owners' pre-render hooks join here.)
  if (m_core)
    if (HUD* hud = m_core->GetHUD()) hud->PreDrawGUI();
  if (m_core)
    if (Teleprompter* teleprompter = m_core->GetTeleprompter()) teleprompter->RenderTexture();
  // The menus drawn into their views.
  if (m_core)
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
      menus->OnUIPreRender();
      menus->OnNarratorUIPreRender();
    }
  CheckGLErrors(false);
}

void vlApplication::DrawGUI(bool drawMenus, bool) {
  glEnable(GL_FRAMEBUFFER_SRGB);
  // The menus' panels in the eye.
  if (drawMenus && m_core)
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
      menus->OnUIRender(MenuRenderPass{m_core->GetCamera()});
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  CheckGLErrors(false);
}

void vlApplication::DrawDebugGUI() {
  glEnable(GL_FRAMEBUFFER_SRGB);
  m_cameraControllerFlag = false;
  CheckGLErrors(false);
}

void vlApplication::DrawMonitorOnly() {
  const int width =
      static_cast<int>(static_cast<float>(m_screenSizes.m_framebufferWidth) / m_viewportScale.x);
  const int height =
      static_cast<int>(static_cast<float>(m_screenSizes.m_framebufferHeight) / m_viewportScale.y);
  glViewport(m_viewportOffset.x, m_viewportOffset.y, width, height);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  TextEngine& text = TextEngine::GetInstance();
  text.SetTargetTexture(glm::ivec2(width, height));
  text.SetDPI(kMonitorTextDpi, kMonitorTextDpi);
  if (VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr) selector->Draw();
  CheckGLErrors(false);
}

void vlApplication::DrawPostProcessing(bool) {
  // The full-screen filters (FXAA, enabled by the setting "FXAA") over the
  // eye just drawn into the bound frame buffer; with no filter enabled the
  // pass leaves everything as it is.
  const glm::ivec2 viewSize(m_vrSizes.m_framebufferWidth, m_vrSizes.m_framebufferHeight);
  if (!m_postProcessing || !m_postProcessingTarget || viewSize.x <= 0 || viewSize.y <= 0) return;
  RunViewPass(*m_postProcessing, *m_postProcessingTarget, viewSize);
}

void vlApplication::DrawCaptureScaleBar() {
  HUD* hud = m_core ? m_core->GetHUD() : nullptr;
  GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  if (!hud || !geometry || !camera || !ConfigManager::GetBoolVariable("renderScaleBar")) return;
  // A panorama's faces would each carry a bar of their own.
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  if (mode == "Stereo 360" || mode == "Stereo 180" || mode == "Mono 360") return;
  if (const CaptureManager* capture = m_core->GetCaptureManager();
      capture && capture->GetIsSeekThumbnailCapture())
    return;
  // One bar in an anaglyph picture: in the second eye's colours.
  if (m_offScreenAnaglyph) {
    const std::shared_ptr<SB::VR::IVR> vr = GetVR();
    if (vr && vr->GetCurrentEye() != 1) return;
  }
  // The bar is placed for the whole picture: a band of it takes the
  // picture's shape for the placement, and its frustum cuts the bar.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (m_offScreenBand.y > 0)
    glViewport(viewport[0], viewport[1], viewport[2], m_offScreenBand.y);
  // Drawn on its own and dropped, so that neither the next band or eye nor
  // the window's own frame draws it again.
  GeometryRenderer::Queue frame = geometry->TakeQueue();
  hud->DrawScaleBar();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  if (!geometry->IsQueueEmpty()) geometry->Draw(camera);
  geometry->RestoreQueue(std::move(frame));
}

void vlApplication::PlaceOffScreenBandCamera(SB::Camera& camera, int width, int firstRow,
                                             int rows, int height, float fieldOfView) {
  // The band's rows' part of the picture's frustum.
  const float h = static_cast<float>(height);
  const float aspect = static_cast<float>(width) / h;
  camera.SetFieldOfView(fieldOfView, aspect);
  const float t = std::tan(glm::radians(fieldOfView) * 0.5f);
  const float first = static_cast<float>(firstRow);
  const float last = first + static_cast<float>(rows);
  camera.SetFrustumTangents(t * aspect, t * aspect, -t + 2.0f * t * last / h,
                            t - 2.0f * t * first / h);
  camera.SetPixelsPerRadian(h / glm::radians(fieldOfView));
}

void vlApplication::NonGUIDraw(int depthTexture, bool multisample, bool, bool offScreen,
                               bool captureFrame, float fieldOfView) {
  if (!m_core) return;
  SB::Camera* camera = m_core->GetCamera();
  if (!camera) return;
  if (multisample)
    glEnable(GL_MULTISAMPLE);
  else
    glDisable(GL_MULTISAMPLE);
  // No capture, narration, presentation, thumbnail or screen saver exists
  // yet, and no project reports loading: the frame is the live view, or the
  // headset view when the back end has two eyes.
  const bool headsetLive = m_frameEyeCount == 2 && !captureFrame && !offScreen;

  glEnable(GL_STENCIL_TEST);
  glViewport(m_viewportOffset.x, m_viewportOffset.y, m_vrSizes.m_framebufferWidth,
             m_vrSizes.m_framebufferHeight);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glStencilMask(0);

  // Camera placement.
  if (headsetLive) {
    if (SB::CameraFreeFlightController* controller = m_core->GetCameraController())
      controller->SyncCameraToEye();
  } else {
    if (!offScreen || captureFrame) camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    if (offScreen && m_offScreenBand.y > 0 && m_vrSizes.m_framebufferHeight > 0) {
      PlaceOffScreenBandCamera(*camera, m_vrSizes.m_framebufferWidth, m_offScreenBand.x,
                               m_vrSizes.m_framebufferHeight, m_offScreenBand.y, fieldOfView);
    } else if (m_vrSizes.m_framebufferHeight > 0) {
      camera->SetFieldOfView(fieldOfView, static_cast<float>(m_vrSizes.m_framebufferWidth) /
                                              static_cast<float>(m_vrSizes.m_framebufferHeight));
      camera->SetPixelsPerRadian(static_cast<float>(m_vrSizes.m_framebufferHeight) /
                                 glm::radians(fieldOfView));
    }
  }
  camera->Update();

  // Skybox: no session shares one yet, so the setting chooses.
  const int skybox = ConfigManager::GetIntVariable("skyboxID");
  m_cachedSkybox = skybox;
  if (m_sceneModel) m_sceneModel->DrawSkybox(camera, skybox);

  // The room, its tables when a seating mode is set, and the chairs.
  RoomManager* room = m_core->GetRoom();
  if (room && m_sceneModel) {
    if (SB::SceneNode* node = room->GetNode()) {
      m_sceneModel->AddNode(node);
      m_sceneModel->Draw(camera);
    }
  // The presenter in the studio camera's picture, when the user has an
  // avatar model (the simple head is geometry the camera drew already).
  if (DroneCamera* drone = m_core->GetDroneCamera(); drone && camera && drone->GetShouldDrawAvatarMesh())
    if (AvatarManager* avatars = m_core->GetAvatarManager()) {
      const int emotion = std::clamp(ConfigManager::GetIntVariable("avatarEmotion"),
                                     int(Avatar::NEUTRAL), int(Avatar::NO_BLINK));
      avatars->Draw(camera, -1, drone->GetAvatarPose(), drone->GetAvatarMouthOpen(),
                    static_cast<Avatar::Emotion>(emotion));
    }
  // The presenter's podium: its ring and this frame's buttons.
  if (Podium* podium = m_core->GetPodium(); podium && m_sceneModel && camera)
    podium->Draw(*m_sceneModel, camera);
    if (room->GetTableMode() != 0) {
      for (SB::SceneNode* table : {room->GetTable(), room->GetRoundTable()})
        if (table && table->IsVisible()) m_sceneModel->AddNode(table);
      m_sceneModel->Draw(camera);
    }
    room->RenderNodes(*m_sceneModel);
  }
  // The studio camera's model while it shows.
  if (DroneCamera* drone = m_core->GetDroneCamera(); drone && m_sceneModel)
    if (SB::SceneNode* node = drone->GetNode(); node && node->IsVisible()) {
      m_sceneModel->AddNode(node);
      m_sceneModel->Draw(camera);
    }

  // The other participants of the session at their heads, with their voices
  // and expressions: their avatar model when it has loaded, else the simple
  // head in their colour.
  {
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    AvatarManager* avatars = m_core->GetAvatarManager();
    const StateSync::WorldState* world = m_core->GetWorldState();
    if (client && world && camera && client->GetUserId() >= 1) {
      namespace O = StateSync::RecordOffset;
      const uint32_t slots = client->GetClientSlots();
      for (int s = 0; s < AvatarManager::kSlots; ++s) {
        const size_t u = static_cast<size_t>(s);
        if (s == client->GetUserId() || !(slots & (1u << s))) continue;
        const glm::mat4 head = world->GetRecordValue<glm::mat4>(O::HeadTransform + 64 * u);
        const int emotion = world->GetRecordValue<uint8_t>(O::UserEmotions + u);
        // A 16-bit sample level: the mouth opens fully at a quarter of the range.
        const int32_t level = world->GetRecordValue<int32_t>(O::UserAudioBufferMeans + 4 * u);
        const float voice = static_cast<float>(level) * std::ldexp(1.0f, -13);
        if (avatars && avatars->HasUserAvatar(s)) {
          avatars->Draw(camera, s, head, voice, static_cast<Avatar::Emotion>(emotion));
        } else {
          if (!m_participantHeads) {
            m_participantHeads = std::make_unique<GeometryRenderer>();
            m_participantHeads->LoadShaders();
          }
          const uint32_t argb = world->GetRecordValue<uint32_t>(O::UserColors + 4 * u);
          const glm::ivec3 colour((argb >> 16) & 255u, (argb >> 8) & 255u, argb & 255u);
          m_participantHeads->DrawAvatarHead(colour, head, voice, true, emotion);
        }
      }
    }
    if (m_participantHeads) {
      m_participantHeads->Draw(camera);
      m_participantHeads->Clear(false);
    }
  }

  // Immediate geometry.
  if (GeometryRenderer* geometry = m_core->GetGeometryRenderer()) geometry->Draw(camera);
  if (captureFrame || offScreen) DrawCaptureScaleBar();
  // The projects' scatter plots.
  if (BaseProject* project = m_core->GetProject()) {
    if (VoxelProject* voxels = project->ToVoxelProject()) voxels->DrawMVD(camera);
  }
  if (VoxelProject* attached = m_core->GetAttachedProject()) attached->DrawMVD(camera);

  // The scene pass of a menu page that draws into the scene.
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    menus->OnNonUIRender(MenuRenderPass{camera});
    // The narrator's menus and the other participants' radial menus.
    if (!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot"))
      menus->OnNarratorUIRender(MenuRenderPass{camera});
  }

  if (!captureFrame && !offScreen) DrawPostProcessing(false);
  glDisable(GL_SCISSOR_TEST);

  DrawGUI(!captureFrame, true);

  // Spheres queued by the tools this frame, over the scene.
  if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer();
      spheres && m_sceneModel) {
    glDisable(GL_DEPTH_TEST);
    spheres->Draw(*m_sceneModel);
    glEnable(GL_DEPTH_TEST);
  }

  // The projects' render hooks: their geometry, slices and volumes. Only the
  // user's own view may trade the volume's resolution for frame rate while
  // it moves; captures and off-screen pictures are always whole.
  const bool liveView = !captureFrame && !offScreen;
  auto setLiveView = [&](bool live) {
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(m_core->GetProject()))
      if (OctreeDriver* octree = voxels->GetOctree()) octree->SetLiveView(live);
    if (VoxelProject* attached = m_core->GetAttachedProject())
      if (OctreeDriver* octree = attached->GetOctree()) octree->SetLiveView(live);
  };
  setLiveView(liveView);
  if (BaseProject* project = m_core->GetProject())
    project->OnNonUIRender(depthTexture, multisample, camera);
  if (VoxelProject* attached = m_core->GetAttachedProject())
    attached->OnNonUIRender(depthTexture, multisample, camera);
  setLiveView(false);
  // The drawings' ribbons, in the scene frame.
  if (camera) DrawDrawings(m_core, camera);
  // The selection highlight of the meshes, over what the projects drew.
  if (camera) {
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(m_core->GetProject()))
      if (std::shared_ptr<MeshSet> meshes = voxels->GetMeshSetPtr())
        meshes->RenderHighlights(*camera);
    if (VoxelProject* attached = m_core->GetAttachedProject())
      if (std::shared_ptr<MeshSet> meshes = attached->GetMeshSetPtr())
        meshes->RenderHighlights(*camera);
  }

  // The hands' tools, while the in-VR display is used.
  if (VRSelector* selector = m_core->GetVRSelector())
    if (const std::shared_ptr<Toolchain> toolchain = m_core->GetToolchain();
        toolchain && selector->ShouldUseVirtualDisplay())
      toolchain->DrawTools(camera);
  // The other participants' tools (or a played-back narrator's), after the
  // menus and in every display mode. The frame's immediate geometry was
  // drawn before the menus, so what their tools queue there (markers,
  // blades, rays) is drawn and dropped here, in this eye, and the frame's
  // own queue is put back as it was.
  if (const std::shared_ptr<Toolchain> toolchain = m_core->GetToolchain(); toolchain && camera) {
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    GeometryRenderer::Queue frame;
    if (geometry) frame = geometry->TakeQueue();
    toolchain->DrawRemoteTools(camera);
    if (geometry) {
      // Outside a session nothing is queued, and the frame's GL state stays
      // as the menus left it.
      if (!geometry->IsQueueEmpty()) geometry->Draw(camera);
      geometry->RestoreQueue(std::move(frame));
    }
  }

  // The main view hosted on the desktop, over the scene.
  if (IsMenuViewShown())
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) display->Draw(camera, true);

  CheckGLErrors(false);
  glStencilMask(255);
  glStencilFunc(GL_ALWAYS, 1, 255);
}

void vlApplication::OnShow() {}

void vlApplication::SetDesktopMenuView(bool enabled) {
  m_desktopMenuView = enabled;
  if (!m_core) return;
  VirtualDisplay* display = m_core->GetVirtualDisplay();
  if (display) {
    display->SetDesktopPlacement(enabled);
    display->ResetPosition(true, true);
  }
  if (!enabled || !display) return;
  // The main view and the navigation bar under it: the other views belong
  // to the menus of VR.
  for (int view = 2; view < VirtualDisplay::kViewCount; ++view)
    display->SetViewVisible(view, false);
}

bool vlApplication::IsMenuViewShown() const {
  if (!m_desktopMenuView || !m_core || !m_core->GetVirtualDisplay()) return false;
  const bool withoutProject = m_core->GetProject() == nullptr;
  return withoutProject != m_menuViewToggled;
}

void vlApplication::InjectHWND(void* hwnd) {
  m_hwnd = hwnd;
  if (m_core) m_core->InjectHWND(hwnd);
}

void vlApplication::SetScreenViewportSize(const SB::ScreenBufferSizes& sizes) {
  m_screenSizes = sizes;
  // The studio camera's picture has the monitor view's size.
  if (m_core)
    if (DroneCamera* drone = m_core->GetDroneCamera()) drone->SetCaptureSize(sizes);
}
