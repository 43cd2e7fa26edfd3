#include "Core/Core.h"
#include "Core/FontStyles.h"

#include "Core/InputManager.h"
#include "Core/HUD.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/MP4Decoder.h"
#include "Audio/WaveWriter.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "CloudXR/CloudXRConcierge.h"
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/AutoCounterDisField.h"
#include "Capture/CaptureManager.h"
#include "DataLibraries/NarrationLibrary.h"
#include "Core/ScreenSaver.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DataLibraries/ExerciseLibrary.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/QuestionLibrary.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Online/CatalogueSuppliers.h"
#include "Online/S3Handler.h"
#include "AWS/CloudCompute.h"
#include "DDE/DDEHandler.h"
#include "Core/CSharpCallback.h"
#include "IPC/NNGListener.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "cards/CardManager.h"
#include "notebook-import/NotebookImport.h"
#include "Toolchain/Toolchain.h"
#include "UsageReporter/UsageReporter.h"
#include "Multiplayer/ClassroomFileSync.h"
#include "Online/QuilloryRelay.h"
#include "VirtualDisplay/FlipMenu.h"
#include "VirtualDisplay/Tablet.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/Wristwatch.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/ConfettiManager.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "Core/PrimativeMeshRenderer.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MaterialManager/MaterialFactory.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/SessionSettings.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUIActors.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "labels/LabelTextureFactory.h"

#include "platform/SBGL.h"

namespace {

// The button actors are known before any GUI document is read: registered
// once, while the program is loaded.
[[maybe_unused]] const bool g_buttonActorsRegistered = (RegisterStandardGUIActors(), true);

}  // namespace

namespace {
constexpr std::uint64_t kAllEvents = 0x7FFFFFFFFFFFFFFFull;

template <class T>
void Release(T*& member) {
  T* object = member;
  member = nullptr;
  delete object;
}

// It has no virtual destructor by design (see MirrorView).
void Release(GeometryRenderer*& member) {
  GeometryRenderer* object = member;
  member = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete object;
#pragma GCC diagnostic pop
}
}  // namespace

Core::Core() {
  m_maskOctreeExtractor = new MaskOctreeRasterExtractor(this);
  // The data libraries and saved views are added here when they exist.
}

Core::Core(glm::ivec2 dpi, bool hasGL, bool torchMode) : m_torchMode(torchMode) {
  try {
    Build(dpi, hasGL);
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

void Core::Build(glm::ivec2 dpi, bool hasGL) {
  m_maskOctreeExtractor = new MaskOctreeRasterExtractor(this);
  (void)dpi;  // reaches the virtual displays once they exist
  if (hasGL) {
    LoadFontStyles();
    glGenSamplers(1, &m_linearSampler);
    glSamplerParameteri(m_linearSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(m_linearSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  }
  // The data libraries are built and loaded here, in every case.
  BuildSmallLibraries(hasGL);
  if (!hasGL) return;

  m_eventManager = new SB::EventManager();
  m_geometryRenderer = new GeometryRenderer(0);
  m_geometryRenderer->LoadShaders();
  m_userGeometrySync = new UserGeometrySync(this);
  // First listener of its three channels: button handlers see input before
  // every listener added later.
  m_inputManager = new InputManager();
  m_eventManager->AddListener<SB::BasicEvents::OnMouseButtonEvent>(m_inputManager, kAllEvents);
  m_eventManager->AddListener<SB::BasicEvents::OnKeyEvent>(m_inputManager, kAllEvents);
  m_eventManager->AddListener<SB::BasicEvents::OnScrollEvent>(m_inputManager, kAllEvents);
  auto* materialFactory = new MaterialFactory();
  m_materialFactory = materialFactory;
  materialFactory->Load();
  // Before every owner that registers handles (displays, key frames, podium).
  m_objectScene = new ObjectScene();
  m_vrWorldTransform = new SB::VRWorldTransform();
  m_labelTextureFactory = new LabelTextureFactory();
  m_labelTextureFactory->Init();
  m_camera = new SB::Camera();
  m_cameraController = new SB::CameraFreeFlightController(m_vrWorldTransform);
  m_monitorLaser = new MonitorLaser(this);
  // The main display and the narrator's, each with its own grab handle in
  // the main handle registry.
  for (VirtualDisplay** display : {&m_virtualDisplay, &m_narratorVirtualDisplay}) {
    *display = new VirtualDisplay();
    (*display)->Init(this, 2, 2, glm::vec2(1.175f, 0.4f), 0.5f);
    auto handle = std::make_shared<InteractivePoint>();
    m_objectScene->AddObject(handle, "Default");
    (*display)->SetHandleObject(handle);
  }
  m_menuStateMachine = new MenuStateMachine(m_virtualDisplay);
  m_menuStateMachine->SetNarratorVirtualDisplay(m_narratorVirtualDisplay);
  m_menuStateMachine->InjectCore(this);
  m_keyFrameManager = new KeyFrameManager(this);
  m_narrationPlayer = new NarrationPlayer(this);
  m_presentationManager = new PresentationManager(this);
  m_learningModuleState = new LearningModuleState(this);
  m_learningModuleRecorderState = new LearningModuleRecorderState(this);
  m_worldState = new StateSync::WorldState();
  m_worldState->Reset();
  m_multiplayerClient = new MultiplayerClient(m_worldState);
  m_captureManager = new CaptureManager(this);
  // A notebook left in the local data folder becomes cards once, before the
  // core's own card manager holds the card database.
  ImportNotebookDatabase();
  m_cardManager = new CardManager(this);
  m_volumeLibrary = new VolumeLibrary();
  m_volumeLibrary->ReloadLibrary();
  m_supplementalLibrary = new SupplementalLibrary();
  m_supplementalLibrary->ReloadLibrary();
  m_presentationLibrary = new PresentationLibrary();
  // Bundles file their projects into this core's own volume library.
  m_presentationLibrary->SetVolumeLibrary(m_volumeLibrary);
  m_presentationLibrary->ReloadLibrary();
  m_classroomFileSync = std::make_unique<ClassroomFileSync>(
      m_volumeLibrary, m_presentationLibrary, [this] { return m_customerAccountID; },
      ClassroomFileSync::Settings{ConfigManager::GetStringVariable("backendWebAddress"),
                                  ConfigManager::GetStringVariable("classroomClientSecret")});
  m_concierge = new CloudXRConcierge(this);
  m_userAuthenticator =
      new UserAuthenticator({ConfigManager::GetStringVariable("backendWebAddress"),
                             ConfigManager::GetStringVariable("accountServiceAddress")});
  m_s3Handler = new S3Handler(m_userAuthenticator);
  m_ec2Handler = new EC2Handler(m_userAuthenticator);
  m_ssmHandler = new SSMHandler(m_userAuthenticator);
  m_ddeHandler = new DDEHandler(this);
  m_presentationsDataSupplier = new PresentationsDataSupplier(
      {ConfigManager::GetStringVariable("galleryApiAddress"),
       ConfigManager::GetStringVariable("supportEmailAddress"), m_userAuthenticator});
  m_viewDataSupplier = new ViewDataSupplier({ConfigManager::GetStringVariable("backendWebAddress"),
                                             ConfigManager::GetStringVariable("supportEmailAddress"),
                                             m_userAuthenticator});
  AvatarManager::SetAvatarTokenUrl(ConfigManager::GetStringVariable("avatarTokenURL"));
  m_avatarManager = new AvatarManager(this);
  m_narrationLibrary = new NarrationLibrary();
  m_narrationLibrary->ReloadLibrary();
  {
    const SessionSettings settings = ReadSessionSettings();
    ApplySessionSettings(settings, *m_multiplayerClient);
    m_localServer = new MultiplayerServer();
    ApplySessionSettings(settings, *m_localServer);
  }
  m_vrSelector = new VRSelector(this);
  m_room = new RoomManager();
  m_room->Init(this);
  m_quilloryRelay = std::make_unique<QuilloryRelay>();
  m_quilloryRelay->SetRoomManager(m_room, m_userAuthenticator);
  m_hud = new HUD(this);
  m_hud->Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
  m_nngListener = new NNGListener(this);
  m_instancedMeshRenderer = new PrimativeMeshRenderer(this);
  m_screenSaver = new ScreenSaver(this);
  m_toolchain = std::make_shared<Toolchain>(this);
  // The registry before its first panel, the studio camera's.
  m_imageRender = new ImageRender(this);
  m_droneCamera = new DroneCamera(this);
  m_teleprompter = new Teleprompter(this);
  m_teleprompter->Init();
  m_audioScene = new AudioScene(this);
  m_audioRecorder = new AudioRecorder();
  m_imageArc = new ImageArc(this);
  m_supplementalFileManager = new SupplementalFileManager(this);
  m_slidePreview = new SlidePreview();
  m_slidePreview->SetCore(this);
  m_preview = m_slidePreview;
  m_slidePreview->Reload();
  // After the slide preview it takes over and the teleprompter it drives.
  // Without its models the engine runs without a podium (the error names the
  // file).
  m_podium = new Podium(this);
  if (!m_podium->GetIsLoaded()) Release(m_podium);
  m_wristwatch = new Wristwatch(this);
  m_wristwatch->Init();
  m_tablet = new Tablet(this);
  m_tablet->Init(glm::ivec2(780, 520), glm::ivec2(72, 72));
  m_flipMenu = new FlipMenu(this);
  m_flipMenu->RefreshGrabMove();
  m_waveWriter = new WaveWriter();
  m_mp4Decoder = new MP4Decoder(this);
  m_voicePrompt = new VoicePrompt(this);
  // Speech to text only in torch mode; otherwise every request is refused
  // at once.
  m_whisperRunner = std::make_shared<WhisperRunner>(m_waveWriter);
  if (m_torchMode)
    m_whisperRunner->LoadInBackground(std::make_shared<PythonWhisperEngine>(
        SB::FileSystem::GetAbsolutePath("python/whisperRunner", SB::Location::ProgramFiles)
            .string(),
        ConfigManager::GetStringVariable("speechModel")));
  m_voiceCommandManager = std::make_unique<VoiceCmd::VoiceCommandManager>(this);
  m_voiceCommandManager->CreateHandlers();
  m_confirmationPrompt = new ToolPrompt(this);
  m_confettiManager = new ConfettiManager(this);
}

Core::~Core() { ReleaseAll(); }

void Core::StartUsageReporter(const std::string& buildText) {
  m_usageReporter = std::make_unique<UsageReporter>(buildText, m_customerAccountID);
}

void Core::BuildSmallLibraries(bool convertQuestions) {
  // A damaged library file is warned about and kept by its library; the
  // engine starts all the same.
  m_pythonScriptLibrary = new PythonScriptLibrary();
  m_pythonScriptLibrary->ReloadLibrary();
  m_teleprompterScriptLibrary = new TeleprompterScriptLibrary();
  m_teleprompterScriptLibrary->ReloadLibrary();
  m_shaderSettingLibrary = new ShaderSettingLibrary();
  m_shaderSettingLibrary->ReloadLibrary();
  m_exerciseLibrary = new ExerciseLibrary();
  m_exerciseLibrary->ReloadLibrary();
  m_questionLibrary = new QuestionLibrary();
  m_questionLibrary->ReloadLibrary();
  // Only into an exercise library that loaded (the library checks it too).
  if (convertQuestions && !m_questionLibrary->GetEntries().empty() &&
      m_exerciseLibrary->IsLoaded())
    m_exerciseLibrary->ConvertFromQuestionLibrary(m_questionLibrary->GetEntries());
}

int Core::GetMultiplayerState() {
  return m_multiplayerClient ? m_multiplayerClient->GetState() : 0;
}

bool Core::IsMultiplayerActiveState() {
  return m_multiplayerClient && m_multiplayerClient->IsActiveState();
}

int Core::GetUserId() { return m_multiplayerClient ? m_multiplayerClient->GetUserId() : -1; }

uint32_t Core::GetClientSlots() {
  return m_multiplayerClient ? m_multiplayerClient->GetClientSlots() : 0;
}

void Core::UpdateUserGeometry(const std::string& text) {
  if (m_multiplayerClient) m_multiplayerClient->UpdateUserGeometry(text);
}

void Core::ReadUserGeometryList(std::vector<std::string>& texts) {
  if (!m_worldState) return;
  std::vector<std::string> list;
  try {
    if (m_worldState->GetSection(6, list) && !list.empty()) texts = std::move(list);
  } catch (const std::exception&) {
    // A list a peer sent damaged: the texts stay as they were.
  }
}

void Core::CloseVelmoraFromLayoutManager() {
  if (m_closeCallback) m_closeCallback->PerformVoidCallback();
}

void Core::LoadFontStyles() { FontStyles::Load("fonts/fonts.xml"); }

void Core::ReleaseAll() {
  // Not the reverse of construction: projects first, the event manager last,
  // so every listener has left its channels while the manager still exists.
  // The control channel goes before anything its commands use: a command
  // still running is abandoned and no longer reaches the core.
  Release(m_nngListener);
  Release(m_project);
  Release(m_attachedProject);
  // The hand-held devices hold handles in the object scene and listeners in
  // the event manager: they leave before either.
  Release(m_confirmationPrompt);
  Release(m_confettiManager);
  Release(m_flipMenu);
  Release(m_tablet);
  Release(m_wristwatch);
  // The podium deletes the preview that is not installed, Core the one
  // that is (the slide preview when there is no podium).
  Release(m_podium);
  m_slidePreview = nullptr;
  Release(m_preview);
  Release(m_teleprompter);
  Release(m_supplementalFileManager);
  Release(m_imageArc);
  Release(m_maskOctreeExtractor);
  m_quilloryRelay.reset();  // holds the room for its progress bar
  Release(m_room);
  // The selector's back end may still reach the displays and menus.
  Release(m_vrSelector);
  m_toolchain.reset();
  Release(m_screenSaver);
  Release(m_narrationLibrary);
  Release(m_questionLibrary);
  Release(m_exerciseLibrary);
  Release(m_shaderSettingLibrary);
  Release(m_teleprompterScriptLibrary);
  Release(m_pythonScriptLibrary);
  Release(m_avatarManager);
  Release(m_viewDataSupplier);
  Release(m_presentationsDataSupplier);
  Release(m_s3Handler);
  Release(m_ec2Handler);
  Release(m_ssmHandler);
  Release(m_ddeHandler);
  Release(m_userAuthenticator);
  Release(m_concierge);
  // A running sync files into the libraries: it ends before they go.
  m_classroomFileSync.reset();
  Release(m_presentationLibrary);
  Release(m_supplementalLibrary);
  Release(m_volumeLibrary);
  Release(m_cardManager);
  Release(m_captureManager);
  Release(m_voicePrompt);
  Release(m_mp4Decoder);
  Release(m_audioRecorder);
  // A transcription still in flight keeps the runner, not the writer.
  if (m_whisperRunner) {
    m_whisperRunner->Stop();
    m_whisperRunner->DetachWriter();
  }
  m_whisperRunner.reset();
  m_voiceCommandManager.reset();
  Release(m_waveWriter);
  Release(m_audioScene);
  Release(m_droneCamera);
  Release(m_imageRender);
  Release(m_menuStateMachine);
  Release(m_virtualDisplay);
  Release(m_narratorVirtualDisplay);
  Release(m_narrationPlayer);
  Release(m_presentationManager);
  Release(m_learningModuleRecorderState);
  Release(m_learningModuleState);
  Release(m_localServer);
  Release(m_multiplayerClient);
  Release(m_worldState);
  Release(m_keyFrameManager);
  Release(m_monitorLaser);
  Release(m_instancedMeshRenderer);
  Release(m_hud);
  Release(m_labelTextureFactory);
  Release(m_objectScene);
  Release(m_materialFactory);
  Release(m_inputManager);
  Release(m_geometryRenderer);
  Release(m_userGeometrySync);
  Release(m_vrWorldTransform);
  Release(m_cameraController);
  Release(m_eventManager);
  Release(m_camera);
}

VoxelProject* Core::GetCurrentProject() const {
  if (m_attachedProject && m_attachedProject->GetIsCurrent()) return m_attachedProject;
  if (m_project) return m_project->ToVoxelProject();
  return nullptr;
}

VoxelProject* Core::GetPreviousProject() const {
  if (m_attachedProject && !m_attachedProject->GetIsCurrent()) return m_attachedProject;
  if (m_project) return m_project->ToVoxelProject();
  return nullptr;
}

bool Core::HasBoundProject() const {
  VoxelProject* current = GetCurrentProject();
  return current && !current->GetIsAttached() && m_attachedProject &&
         m_attachedProject->GetIsBound();
}

void Core::SetProject(BaseProject* project) {
  // Handing the core a project it already holds must not delete it.
  if (m_project != project) Release(m_project);
  m_project = nullptr;
  if (m_attachedProject != project) Release(m_attachedProject);
  m_attachedProject = nullptr;
  m_project = project;
  InstallSessionPublisher(dynamic_cast<VoxelProject*>(project));
  if (auto* voxels = dynamic_cast<VoxelProject*>(project))
    voxels->SetAutoCounterFactory(AutoCounterDisField::MakeFactory());
}

void Core::SetAttachedProject(VoxelProject* project) {
  if (m_attachedProject != project) Release(m_attachedProject);
  m_attachedProject = project;
  InstallSessionPublisher(project);
  if (project) project->SetAutoCounterFactory(AutoCounterDisField::MakeFactory());
}

void Core::InstallSessionPublisher(VoxelProject* project) {
  // What a project publishes goes through the session client's setters
  // (unless its owner gave it a publisher of its own).
  MultiplayerClient* client = m_multiplayerClient;
  if (project && client && !project->HasSessionPublisher())
    project->SetSessionPublisher([client](const SessionUpdate& u) { client->PublishUpdate(u); });
}

void Core::CloseProjects() {
  Release(m_project);
  Release(m_attachedProject);
}

void Core::ResetProjectSelection() const {
  if (m_attachedProject) {
    m_attachedProject->SetIsBound(true);
    m_attachedProject->SetIsCurrent(false);
    m_attachedProject->SetMoveMeshOnly(false);
  }
  if (m_project) {
    if (VoxelProject* volume = m_project->ToVoxelProject()) volume->SetIsCurrent(true);
    m_project->SetMoveMeshOnly(false);
  }
}
