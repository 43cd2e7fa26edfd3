#pragma once
// The engine's service locator: creates, owns and hands out the managers.
//
// Managers that need other services are built with the core and look their
// collaborators up through the getters, so the order of construction is part
// of the contract: a manager relies only on objects built before it. Every
// member starts null; a getter answers null for an object the chosen
// constructor did not build (a window-less core and a core without GL hold
// no managers), and callers check. Subsystems not built yet add their
// objects at their place in the sequence.
//
// Engine thread only (the thread holding the GL context); nothing is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "GeometryRenderer/UserGeometrySync.h"

namespace SB {
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
class Camera;
class CameraFreeFlightController;
}  // namespace SB
class InputManager;
class GeometryRenderer;
class UserGeometrySync;
class LabelTextureFactory;
class BaseProject;
class VoxelProject;
class MonitorLaser;
class PrimativeMeshRenderer;
class HUD;
class KeyFrameManager;
class NarrationPlayer;
class NarrationLibrary;
class ObjectScene;
class RoomManager;
class MaskOctreeRasterExtractor;
class VRSelector;
class MultiplayerClient;
class MultiplayerServer;
class MenuStateMachine;
class VirtualDisplay;
class Toolchain;
class UsageReporter;
class ClassroomFileSync;
class QuilloryRelay;
class AudioScene;
class AudioRecorder;
class MP4Decoder;
class DroneCamera;
class ImageRender;
class Preview;
class Teleprompter;
class Podium;
class ImageArc;
class SupplementalFileManager;
class Wristwatch;
class Tablet;
class FlipMenu;
class VoicePrompt;
namespace VoiceCmd {
class VoiceCommandManager;
}
class WhisperRunner;
class ScreenSaver;
class CaptureManager;
class CardManager;
class VolumeLibrary;
class PresentationLibrary;
class PythonScriptLibrary;
class TeleprompterScriptLibrary;
class ShaderSettingLibrary;
class ExerciseLibrary;
class QuestionLibrary;
class SupplementalLibrary;
class PresentationManager;
class CloudXRConcierge;
class UserAuthenticator;
class S3Handler;
class EC2Handler;
class SSMHandler;
class DDEHandler;
class PresentationsDataSupplier;
class AvatarManager;
class ViewDataSupplier;
class WaveWriter;
class LearningModuleState;
class LearningModuleRecorderState;
class ToolPrompt;
class ConfettiManager;
class NNGListener;
class CSharpCallback;
namespace StateSync {
class WorldState;
}

class Core : public IUserGeometryCore {
 public:
  // The window-less core (no GL, no managers).
  Core();
  // The full core. `dpi` reaches the displays; without `hasGL` no manager is
  // built. A manager that throws while the core is built propagates; what
  // was built before it is released in teardown order first.
  explicit Core(glm::ivec2 dpi, bool hasGL = true, bool torchMode = false);
  // Releases the owned objects in a fixed order, the event manager last.
  virtual ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Reads fonts/fonts.xml and registers its typefaces and styles with the
  // text engine; a style's position in the file is its number.
  static void LoadFontStyles();

  SB::EventManager* GetEventManager() const { return m_eventManager; }
  InputManager* GetInputManager() const { return m_inputManager; }
  GeometryRenderer* GetGeometryRenderer() override { return m_geometryRenderer; }
  GeometryRenderer* GetGeometryRenderer() const { return m_geometryRenderer; }
  UserGeometrySync* GetUserGeometrySync() const { return m_userGeometrySync; }
  SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
  SB::VRWorldTransform* GetVRWorldTransform() const { return m_vrWorldTransform; }
  LabelTextureFactory* GetLabelTextureFactory() const { return m_labelTextureFactory; }
  SB::Camera* GetCamera() const { return m_camera; }
  SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
  MonitorLaser* GetMonitorLaser() const { return m_monitorLaser; }
  PrimativeMeshRenderer* GetInstancedMeshRenderer() const { return m_instancedMeshRenderer; }
  HUD* GetHUD() const { return m_hud; }
  KeyFrameManager* GetKeyFrameManager() const { return m_keyFrameManager; }
  NarrationPlayer* GetNarrationPlayer() const { return m_narrationPlayer; }
  PresentationManager* GetPresentationManager() const { return m_presentationManager; }
  LearningModuleState* GetLearningModuleState() const { return m_learningModuleState; }
  LearningModuleRecorderState* GetLearningModuleRecorderState() const {
    return m_learningModuleRecorderState;
  }
  // The session client and the live shared state it writes (local only
  // until sessions exist); null in a window-less core.
  MultiplayerClient* GetMultiplayerClient() const { return m_multiplayerClient; }
  // The session server this engine hosts when the host runs it.
  MultiplayerServer* GetLocalServer() const { return m_localServer; }
  StateSync::WorldState* GetWorldState() const { return m_worldState; }
  // The main registry of grab handles (menus, tools and annotation managers
  // register theirs here).
  ObjectScene* GetObjectScene() const { return m_objectScene; }
  // The room (models, screens, progress relay); null without a GL context.
  RoomManager* GetRoom() const { return m_room; }
  // The core's own mask octree extractor (region access and stack export).
  MaskOctreeRasterExtractor* GetMaskOctreeExtractor() const { return m_maskOctreeExtractor; }
  VRSelector* GetVRSelector() const { return m_vrSelector; }
  VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
  // The second display, which the front end hands to the menu system for
  // the narrator user interface.
  VirtualDisplay* GetNarratorVirtualDisplay() const { return m_narratorVirtualDisplay; }
  MenuStateMachine* GetMenuStateMachine() const { return m_menuStateMachine; }
  AudioScene* GetAudioScene() const { return m_audioScene; }
  // The dictation prompt; the microphone recorder, and the WAV writer spoken
  // input is collected in.
  VoicePrompt* GetVoicePrompt() const { return m_voicePrompt; }
  AudioRecorder* GetAudioRecorder() const { return m_audioRecorder; }
  WaveWriter* GetWaveWriter() const { return m_waveWriter; }
  // Speech to text over the WAV writer's samples (shared with the pool task
  // that transcribes), and the manager the recognised commands go to.
  std::shared_ptr<WhisperRunner> GetWhisperRunner() const { return m_whisperRunner; }
  VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const {
    return m_voiceCommandManager.get();
  }
  // The video player of the room's television, and the presenter's drone.
  MP4Decoder* GetMP4Decoder() const { return m_mp4Decoder; }
  DroneCamera* GetDroneCamera() const { return m_droneCamera; }
  std::shared_ptr<Toolchain> GetToolchain() const { return m_toolchain; }
  // How long each combination of tools was in use (the tool chain reports
  // every frame).
  UsageReporter* GetUsageReporter() const { return m_usageReporter.get(); }
  // Starts the usage record of this run (reports the earlier runs' log);
  // null until then.
  void StartUsageReporter(const std::string& buildText);
  // The customer account of the installation at the backend, as the host
  // gives it; "-1" until it does.
  const std::string& GetCustomerAccountID() const { return m_customerAccountID; }
  void SetCustomerAccountID(const std::string& id) { m_customerAccountID = id; }
  // The class's published files, kept in step with the libraries.
  ClassroomFileSync* GetClassroomFileSync() const { return m_classroomFileSync.get(); }
  // Uploads to the dataset gallery, with the room's progress bar.
  QuilloryRelay* GetQuilloryRelay() const { return m_quilloryRelay.get(); }
  Podium* GetPodium() const { return m_podium; }
  ImageArc* GetImageArc() const { return m_imageArc; }
  SupplementalFileManager* GetSupplementalFileManager() const { return m_supplementalFileManager; }
  // The hand-held devices of VR mode, updated and drawn by the frame loop.
  Wristwatch* GetWristwatch() const { return m_wristwatch; }
  Tablet* GetTablet() const { return m_tablet; }
  FlipMenu* GetFlipMenu() const { return m_flipMenu; }
  ScreenSaver* GetScreenSaver() const { return m_screenSaver; }
  CaptureManager* GetCaptureManager() const { return m_captureManager; }
  CardManager* GetCardManager() const { return m_cardManager; }
  VolumeLibrary* GetVolumeLibrary() const { return m_volumeLibrary; }
  PresentationLibrary* GetPresentationLibrary() const { return m_presentationLibrary; }
  CloudXRConcierge* GetCloudXRConcierge() const { return m_concierge; }
  UserAuthenticator* GetUserAuthenticator() const { return m_userAuthenticator; }
  S3Handler* GetS3Handler() const { return m_s3Handler; }
  EC2Handler* GetEC2Handler() const { return m_ec2Handler; }
  SSMHandler* GetSSMHandler() const { return m_ssmHandler; }
  DDEHandler* GetDDEHandler() const { return m_ddeHandler; }
  PresentationsDataSupplier* GetPresentationsDataSupplier() const { return m_presentationsDataSupplier; }
  ViewDataSupplier* GetViewDataSupplier() const { return m_viewDataSupplier; }
  AvatarManager* GetAvatarManager() const { return m_avatarManager; }
  NarrationLibrary* GetNarrationLibrary() const { return m_narrationLibrary; }
  PythonScriptLibrary* GetPythonScriptLibrary() const { return m_pythonScriptLibrary; }
  TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const {
    return m_teleprompterScriptLibrary;
  }
  ShaderSettingLibrary* GetShaderSettingLibrary() const { return m_shaderSettingLibrary; }
  ExerciseLibrary* GetExerciseLibrary() const { return m_exerciseLibrary; }
  QuestionLibrary* GetQuestionLibrary() const { return m_questionLibrary; }
  SupplementalLibrary* GetSupplementalLibrary() const { return m_supplementalLibrary; }
  // The tools' shared confirmation prompt, and the confetti of a finished
  // task.
  ToolPrompt* GetConfirmationPrompt() const { return m_confirmationPrompt; }
  ConfettiManager* GetConfettiManager() const { return m_confettiManager; }
  // The external-control channel's listener (its thread serves other
  // programs' requests from the core's construction to its destruction).
  NNGListener* GetNNGListener() const { return m_nngListener; }
  // The host's request to close the application: the callback is not owned
  // and stays registered until replaced (null removes it); the close does
  // nothing while none is registered. Engine thread.
  void SetCloseVelmoraFromLayoutManagerCallback(CSharpCallback* callback) {
    m_closeCallback = callback;
  }
  void CloseVelmoraFromLayoutManager();
  // The presenter studio: the registry of floating pictures, the
  // teleprompter, and the preview shown on the arc (the core's own slide
  // preview unless the podium installed another; the installer keeps
  // ownership of its own).
  ImageRender* GetImageRender() const { return m_imageRender; }
  Teleprompter* GetTeleprompter() const { return m_teleprompter; }
  Preview* GetPreview() const { return m_preview; }
  void SetPreview(Preview* preview) { m_preview = preview; }

  // Value getters and setters.
  void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
  void* GetHWND() const { return m_hwnd; }
  void SetVRamSizeGLint(int query) { m_vramSizeGLint = query; }
  int GetVRamSizeGLint() const { return m_vramSizeGLint; }
  void SetBuildNumber(int buildNumber) { m_buildNumber = buildNumber; }
  int GetBuildNumber() const { return m_buildNumber; }
  void SetTorchMode(bool torchMode) { m_torchMode = torchMode; }
  bool GetTorchMode() const { return m_torchMode; }
  unsigned int GetLinearSampler() const { return m_linearSampler; }

  // Project slots. The core owns the projects handed to it.
  BaseProject* GetProject() const { return m_project; }
  VoxelProject* GetAttachedProject() const { return m_attachedProject; }
  bool HasAttachedProject() const { return m_attachedProject != nullptr; }
  // The attached project while it is current, else the main volume project.
  VoxelProject* GetCurrentProject() const;
  // The attached project while it is not current, else the main volume project.
  VoxelProject* GetPreviousProject() const;
  // The main project is current and the attached one is bound to it.
  bool HasBoundProject() const;
  // Deletes both projects; `project` (possibly null) becomes the main one.
  void SetProject(BaseProject* project);
  // Deletes the attached project only; `project` (possibly null) replaces it.
  void SetAttachedProject(VoxelProject* project);
  void CloseProjects();
  // Makes the main project current again and binds the attached one.
  void ResetProjectSelection() const;

  // The user-geometry exchange goes through the session client and the
  // live world state (a core without them answers "not connected" and hands
  // nothing over). No narration state reaches it yet.
  int GetMultiplayerState() override;
  bool IsMultiplayerActiveState() override;
  int GetUserId() override;
  uint32_t GetClientSlots() override;
  void UpdateUserGeometry(const std::string& text) override;
  int GetNarrationState() override { return 0; }
  void ReadUserGeometryList(std::vector<std::string>& texts) override;

 private:
  void Build(glm::ivec2 dpi, bool hasGL);
  void ReleaseAll();
  // The script, render-setting, exercise and question libraries, each
  // reloaded; the questions convert into exercises when asked.
  void BuildSmallLibraries(bool convertQuestions);
  void InstallSessionPublisher(VoxelProject* project);

  SB::EventManager* m_eventManager = nullptr;
  InputManager* m_inputManager = nullptr;
  GeometryRenderer* m_geometryRenderer = nullptr;
  UserGeometrySync* m_userGeometrySync = nullptr;
  SB::IMaterialFactory* m_materialFactory = nullptr;
  ObjectScene* m_objectScene = nullptr;
  SB::VRWorldTransform* m_vrWorldTransform = nullptr;
  LabelTextureFactory* m_labelTextureFactory = nullptr;
  BaseProject* m_project = nullptr;
  VoxelProject* m_attachedProject = nullptr;
  SB::Camera* m_camera = nullptr;
  SB::CameraFreeFlightController* m_cameraController = nullptr;
  MonitorLaser* m_monitorLaser = nullptr;
  PrimativeMeshRenderer* m_instancedMeshRenderer = nullptr;
  HUD* m_hud = nullptr;
  KeyFrameManager* m_keyFrameManager = nullptr;
  NarrationPlayer* m_narrationPlayer = nullptr;
  PresentationManager* m_presentationManager = nullptr;
  LearningModuleState* m_learningModuleState = nullptr;
  LearningModuleRecorderState* m_learningModuleRecorderState = nullptr;
  StateSync::WorldState* m_worldState = nullptr;
  MultiplayerClient* m_multiplayerClient = nullptr;
  MultiplayerServer* m_localServer = nullptr;
  RoomManager* m_room = nullptr;
  MaskOctreeRasterExtractor* m_maskOctreeExtractor = nullptr;
  VRSelector* m_vrSelector = nullptr;
  VirtualDisplay* m_virtualDisplay = nullptr;
  VirtualDisplay* m_narratorVirtualDisplay = nullptr;
  MenuStateMachine* m_menuStateMachine = nullptr;
  AudioScene* m_audioScene = nullptr;
  AudioRecorder* m_audioRecorder = nullptr;
  WaveWriter* m_waveWriter = nullptr;
  MP4Decoder* m_mp4Decoder = nullptr;
  DroneCamera* m_droneCamera = nullptr;
  VoicePrompt* m_voicePrompt = nullptr;
  std::shared_ptr<WhisperRunner> m_whisperRunner;
  std::unique_ptr<VoiceCmd::VoiceCommandManager> m_voiceCommandManager;
  std::shared_ptr<Toolchain> m_toolchain;
  std::unique_ptr<UsageReporter> m_usageReporter;
  std::string m_customerAccountID = "-1";
  std::unique_ptr<ClassroomFileSync> m_classroomFileSync;
  std::unique_ptr<QuilloryRelay> m_quilloryRelay;
  Podium* m_podium = nullptr;
  ImageArc* m_imageArc = nullptr;
  SupplementalFileManager* m_supplementalFileManager = nullptr;
  Wristwatch* m_wristwatch = nullptr;
  Tablet* m_tablet = nullptr;
  FlipMenu* m_flipMenu = nullptr;
  ScreenSaver* m_screenSaver = nullptr;
  CaptureManager* m_captureManager = nullptr;
  CardManager* m_cardManager = nullptr;
  VolumeLibrary* m_volumeLibrary = nullptr;
  PresentationLibrary* m_presentationLibrary = nullptr;
  CloudXRConcierge* m_concierge = nullptr;
  UserAuthenticator* m_userAuthenticator = nullptr;
  S3Handler* m_s3Handler = nullptr;
  EC2Handler* m_ec2Handler = nullptr;
  SSMHandler* m_ssmHandler = nullptr;
  DDEHandler* m_ddeHandler = nullptr;
  PresentationsDataSupplier* m_presentationsDataSupplier = nullptr;
  ViewDataSupplier* m_viewDataSupplier = nullptr;
  AvatarManager* m_avatarManager = nullptr;
  ToolPrompt* m_confirmationPrompt = nullptr;
  ConfettiManager* m_confettiManager = nullptr;
  NNGListener* m_nngListener = nullptr;
  CSharpCallback* m_closeCallback = nullptr;
  ImageRender* m_imageRender = nullptr;
  Teleprompter* m_teleprompter = nullptr;
  Preview* m_slidePreview = nullptr;
  Preview* m_preview = nullptr;
  NarrationLibrary* m_narrationLibrary = nullptr;
  PythonScriptLibrary* m_pythonScriptLibrary = nullptr;
  TeleprompterScriptLibrary* m_teleprompterScriptLibrary = nullptr;
  ShaderSettingLibrary* m_shaderSettingLibrary = nullptr;
  ExerciseLibrary* m_exerciseLibrary = nullptr;
  QuestionLibrary* m_questionLibrary = nullptr;
  SupplementalLibrary* m_supplementalLibrary = nullptr;
  void* m_hwnd = nullptr;
  int m_vramSizeGLint = 0;
  int m_buildNumber = 0;
  bool m_torchMode = false;
  unsigned int m_linearSampler = 0;
};
