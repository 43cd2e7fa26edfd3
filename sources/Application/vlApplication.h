#pragma once
// The application object: starts every subsystem in a fixed order (Init),
// owns the core, and stops them again (Free). Created with the execution
// driver and driven by it on the engine thread. Subsystems not built yet add
// their steps at their place in Init and Free.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBScreenBufferSizes.h"

namespace SB::BasicEvents {
struct OnKeyEvent;
struct OnCharEvent;
struct OnMouseMoveEvent;
struct OnMouseButtonEvent;
struct OnScrollEvent;
struct OnJoystickMoveEvent;
}  // namespace SB::BasicEvents

namespace SB {
class Camera;
class FBO;
class Model;
class CameraFreeFlightController;
namespace VR {
class IVR;
}
}  // namespace SB
class AboutJSONParser;
class BaseProject;
class Core;
struct ServerInfo;
class UsageReporter;
class VersionChecker;
class PostProcessing;
class GeometryRenderer;
class DesktopMouseNavigation;
struct MenuViewIntersection;
class RasterRecycler;

class vlApplication {
 public:
  vlApplication();
  // Free, then the remaining members.
  virtual ~vlApplication();
  vlApplication(const vlApplication&) = delete;
  vlApplication& operator=(const vlApplication&) = delete;

  // Images out (engine thread, after Init with a window). Rows come bottom
  // first, each starting at a multiple of four bytes. A size that is not
  // positive, beyond the GL limits or beyond memory gives an empty raster and
  // an error line naming the size; the next frame draws as usual.
  //
  // The scene at `size` with a vertical field of view in degrees; RGBA8 with
  // alpha, else RGB8. Anaglyph draws eye 0 into red and eye 1 into green and
  // blue.
  virtual Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView,
                                 bool anaglyph);
  // Hands the volumes' octrees the view that OffScreenRender with the same
  // size, field of view and anaglyph flag leaves them from where the camera
  // stands now, without drawing anything: the next Update asks for that
  // picture's bricks, so the picture is drawn once when they are in.
  void SetOffScreenStreamingView(glm::ivec2 size, float fieldOfView, bool anaglyph);
  // Top-and-bottom stereo panorama (eye 0 below): faces of size.y / 4; with
  // the setting "videoCaptureMode" "Stereo 180" only the front half.
  virtual Raster OffScreenRenderStereoVR(glm::ivec2 size, bool);
  // Equirectangular panorama of size.x x size.x / 2 (faces of size.x / 4).
  virtual Raster OffScreenRenderMonoVR(glm::ivec2 size, bool);
  // The texture bound to the active unit, which must measure size exactly.
  virtual Raster GrabScreen(glm::ivec2 size, bool withAlpha);
  // Six 512 x 512 TGA pictures of the room from (0, 0, 1.5) into `folder`
  // ("xp.tga" ... "zn.tga"); false, naming the file or what is missing, when
  // one could not be made.
  bool GenerateCubeMap(const std::string& folder = ".");

  // Finds the data archive, reads the build information, loads the
  // configuration and points the resource caches at their folders.
  void SetupFileSystem();

  // Start-up; returns 0. Without a window only the steps that need no GL context run.
  int Init();
  // Shutdown; safe to call again (a call without a core only warns).
  void Free();
  // Free, then back to the state of a freshly constructed object (the
  // driver's reset when the engine exits on its own).
  void Reset();

  // One frame: advances every manager in a fixed order (Update), then draws
  // the frame for each eye of the VR back end (DrawAll). Engine thread only.
  void Update(float dt);
  void DrawAll();
  // The frame of a window that is not shown: nothing is drawn but the
  // off-screen picture a capture target wants, so that a video asked of a
  // hidden engine is recorded as in a shown one. True when a capture target
  // was there to render for and a video is being captured (the frame
  // then needs no pause).
  bool DrawHiddenFrame();
  // Fails the video being captured, when no frame can be drawn for it (the
  // window is gone): it ends with that reason instead of waiting forever.
  void AbortCapture(const std::string& reason);
  // End-of-frame state only, for hosts that draw their own frame.
  void DrawDebugGUI();
  void OnShow();
  void OnIconifyEvent(bool iconified) { m_iconified = iconified; }

  // Desktop input (engine thread): the application's key commands and the
  // monitor pointer, then publication to every listener of the core's event
  // manager (a consumed key is not published).
  void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
  void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
  void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);
  void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
  void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
  void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
  // Shows or hides the room, shares the new state with the session and asks
  // the open menus to refresh their Rendering page (the GUI action
  // "button_octreeTab" with the argument "refresh", mask 1).
  void ToggleVisibleRoom();
  // 100 (Alt+P) and 101 (F1) from the window's hot keys; others do nothing.
  void OnHotKey(int id);
  int GetLastHotKey() const { return m_lastHotKey; }
  // The cursor with y from -1 (bottom) to 1 (top) and x keeping the aspect.
  glm::vec2 GetNormalisedCursor() const { return m_normalisedCursor; }
  static glm::vec2 NormaliseCursor(float x, float y, int windowWidth, int windowHeight);
  bool GetIsIconified() const { return m_iconified; }

  // The viewer back at the start pose: looking along +y from (0, -1.5, 1.5).
  void ResetCameraTransformation();
  void SetCameraTransformation(glm::vec3& position, glm::vec3& direction);
  void SetCameraTransformation(glm::vec3& position, glm::quat& rotation);
  // The camera's frustum from the four half-angle tangents of the eye drawn.
  void SetFOV(float left, float right, float up, float down);

  // The active VR back end: the VR selector's (the desktop one after Init
  // with a window). A host or test may hand over another one, which the
  // selector then holds in its current state. Null before Init.
  std::shared_ptr<SB::VR::IVR> GetVR() const;
  void SetVR(std::shared_ptr<SB::VR::IVR> vr);

  // The lines the last Update pushed to the room's screen, in order.
  const std::vector<std::string>& GetRoomScreenLines() const { return m_roomScreenLines; }
  // One user's line of the room screen's users list: the name (cut to 24
  // characters, taken as it is) in the user's colour.
  static std::string UsersListLine(int colourARGB, const std::string& name);

  // The eye rotation drawn for a monitor (one eye): the camera's heading.
  static glm::mat4 MonitorEyeRotation(const glm::vec3& direction);
  // Where a thumbnail camera stands for a stack of that extent, looking at
  // (0, 0, 1.4): beside the stack's thinnest axis.
  static glm::vec3 ThumbnailCameraPosition(const glm::vec3& extent);
  // The narration camera's smoothing factor for a capture frame rate and the
  // setting "cameraSmoothing": 1 follows the head exactly, smaller values
  // glide; never above 1 (that would overshoot the head every frame).
  static float NarrationSmoothingFactor(int frameRate, float smoothing);

  void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
  bool GetHasGlfw() const { return m_hasGlfw; }
  void SetTorchMode(bool torchMode) { m_torchMode = torchMode; }
  bool GetTorchMode() const { return m_torchMode; }
  void SetDPI(int x, int y) { m_dpi = glm::ivec2(x, y); }
  glm::ivec2 GetDPI() const { return m_dpi; }
  void InjectHWND(void* hwnd);
  void* GetHWND() const { return m_hwnd; }
  std::string GetBuildNumber() const { return m_buildNumber; }
  std::string GetGitDescribe() const { return m_gitDescribe; }
  Core* GetCore() const { return m_core; }
  // The about list read at start-up (null before Init and after Free).
  AboutJSONParser* GetAboutJSONParser() const { return m_aboutParser.get(); }
  // Whether a newer build and updater exist; null before Init and after Free.
  VersionChecker* GetVersionChecker() const { return m_versionChecker.get(); }
  UsageReporter* GetUsageReporter() const;
  SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
  // The mouse's arcball, zoom and cut plane on the monitor (null before Init
  // and without a window).
  DesktopMouseNavigation* GetMouseNavigation() const { return m_mouseNavigation.get(); }
  // The main view of the virtual display on the desktop: shown from the
  // start while no project is open, hidden with one; the M key turns that
  // round. The mouse is its pointer 0.
  bool IsMenuViewShown() const;
  // Hosts the main view on the desktop (off until a host turns it on).
  void SetDesktopMenuView(bool enabled);
  void ToggleMenuView() { m_menuViewToggled = !m_menuViewToggled; }
  // Whether the cursor lies on the shown main view (the left button and the
  // wheel then go to the view, not to the mouse navigation).
  bool IsCursorOnMenuView() const { return m_cursorOnMenuView; }
  // The mouse ray against the main view (pointer 0).
  MenuViewIntersection MenuViewHit() const;
  int GetSwapInterval() const { return 1; }
  // Also the studio camera's picture size.
  void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes);
  const SB::ScreenBufferSizes& GetScreenViewportSize() const { return m_screenSizes; }
  void SetVRViewportSize(const SB::ScreenBufferSizes& sizes) { m_vrSizes = sizes; }
  const SB::ScreenBufferSizes& GetVRViewportSize() const { return m_vrSizes; }
  // Frames run by Update since construction (or Reset).
  uint64_t GetFrameCount() const { return m_frameCount.load(); }
  // ---- Opening and closing projects (engine thread) ----
  // Files the project at `projectPath` (and the one at `attachedPath`, shown
  // attached to it, when not empty) in the volume library and hands a card
  // naming them to the card manager, whose restore opens them at the task
  // pool's next main-thread step. `placeholder` goes to the restore (the
  // session's stand-in projects). False, with nothing changed, when a path
  // is not a project.
  bool OpenProjectByPath(const std::string& projectPath, const std::string& attachedPath = "",
                         bool placeholder = false);
  // Closes the open projects and leaves only the base menu state; the camera
  // goes back to its start pose unless a narration or a presentation plays.
  // Nothing at all without an open project. (The crash-dump post-mortem
  // action calls it too.)
  void CloseOpenedProject();
  // Closes the open projects and shows the main menu over the base state.
  void OpenProjectList();
  // Pops back to the project viewer (with a volume project) or the base
  // state and opens the help menu over it.
  void OpenHelpMenu();
  // Asks the local network for session servers and waits 300 ms for their
  // answers; blocks the caller, so only on request, never per frame.
  std::vector<ServerInfo> DiscoverLocalServers();

  // The build number as the core keeps it: 0 for "local", else the leading integer.
  static int BuildNumberValue(const std::string& text);

 private:
  friend struct FrameTestAccess;  // the state checks call the post-processing pass

  // The passes of a frame; each sets the GL state it needs and leaves a
  // defined state for the next.
  void NonGUIDraw(int depthTexture, bool multisample, bool, bool offScreen, bool captureFrame,
                  float fieldOfView);
  // The HUD's scale bar in an off-screen picture, when the setting
  // "renderScaleBar" asks for it (not in panoramas or seek thumbnails).
  void DrawCaptureScaleBar();
  // One band of an off-screen picture `height` rows high: rows firstRow ...
  // firstRow + rows - 1 of the picture's frustum, `width` wide.
  static void PlaceOffScreenBandCamera(SB::Camera& camera, int width, int firstRow, int rows,
                                       int height, float fieldOfView);
  void PreDrawGUI();
  void DrawGUI(bool drawMenus, bool);
  void DrawMonitorOnly();
  void DrawPostProcessing(bool);
  void PushWelcomeLines(bool demoMode);
  // The session's status lines: the server this engine runs with its
  // participants, then the client's connection or recording.
  void PushSessionLines();
  // The six faces of a panorama seen from `viewpoint`, indexed as
  // Panorama::Resample takes them; `order` lists the faces to render.
  // `rendered` (when set) is called with each face's index once it is in
  // `faces`.
  bool RenderPanoramaFaces(int faceSize, const glm::vec3& viewpoint, const glm::vec3& forward,
                           const std::vector<int>& order, std::array<Raster, 6>& faces,
                           const std::function<void(int)>& rendered = nullptr);
  // The viewpoint's forward direction and the tilt of the top and bottom faces.
  void PanoramaFrame(glm::vec3& position, glm::vec3& forward) const;
  static void PushDemoLines(std::vector<std::string>& lines);
  // The frame's transform sharing for one project: a placement moved here
  // goes to the session; otherwise a new shared placement is applied.
  static void ShareProjectTransform(Core* core, BaseProject* project, bool attached);

  std::unique_ptr<SB::FBO> m_fbos[3];
  std::shared_ptr<SB::VR::IVR> m_vr;
  std::unique_ptr<SB::Model> m_sceneModel;
  std::vector<std::string> m_roomScreenLines;
  glm::ivec2 m_viewportOffset{0, 0};
  // While an off-screen picture is drawn in bands: the band's first row and
  // the picture's height (height 0: the whole view is drawn).
  glm::ivec2 m_offScreenBand{0, 0};
  // While an off-screen anaglyph picture is drawn, eye by eye.
  bool m_offScreenAnaglyph = false;
  glm::vec2 m_viewportScale{1.0f, 1.0f};
  int m_cachedSkybox = -1;
  // The eye count read at the start of the frame being drawn.
  int m_frameEyeCount = 1;
  bool m_iconified = false;
  glm::vec2 m_normalisedCursor{0.0f, 0.0f};
  bool m_desktopMenuView = false;
  // The session state of the last frame: leaving a session ends its
  // narrator's mirror.
  int m_lastClientState = 0;
  bool m_menuViewToggled = false;
  // Whether the menu view was shown in the last frame: the page follows the
  // view when it comes and goes, and is the menus' own in between (the bar's
  // Image and Projects buttons hide and show it).
  bool m_menuViewWasShown = false;
  bool m_cursorOnMenuView = false;
  // A left press went to the main view; its release goes there too.
  bool m_menuViewPressed = false;
  int m_lastHotKey = 0;
  // Handed to the camera controller's update; cleared at the end of every frame.
  bool m_cameraControllerFlag = false;
  std::unique_ptr<PostProcessing> m_postProcessing;
  // The simple heads of participants without an avatar model, filled and
  // emptied by each scene pass (a frame may draw the scene more than once).
  std::unique_ptr<GeometryRenderer> m_participantHeads;
  std::unique_ptr<DesktopMouseNavigation> m_mouseNavigation;
  std::unique_ptr<AboutJSONParser> m_aboutParser;
  std::unique_ptr<VersionChecker> m_versionChecker;
  std::unique_ptr<SB::FBO> m_postProcessingTarget;
  // The buffers of panorama pictures their callers have dropped, for the
  // next panorama (a video records one per frame); made at the first.
  std::shared_ptr<RasterRecycler> m_panoramaPictures;
  void* m_hwnd = nullptr;
  SB::CameraFreeFlightController* m_cameraController = nullptr;  // the core's
  SB::ScreenBufferSizes m_vrSizes;
  SB::ScreenBufferSizes m_screenSizes;
  glm::ivec2 m_dpi{0, 0};
  Core* m_core = nullptr;
  bool m_hasGlfw = false;
  bool m_torchMode = false;
  std::string m_buildNumber;
  std::string m_gitDescribe;
  std::atomic<uint64_t> m_frameCount{0};  // read by hosts on other threads
};
