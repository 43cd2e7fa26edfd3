#pragma once
// The virtual display: the in-world menu surface of VR mode. Fourteen views,
// each an off-screen frame buffer the menu system renders a GUI document
// into, drawn into the scene as sections of a vertical cylinder in front of
// the viewer: the main menu (0) with its navigation bar (1), toolbars (2, 3),
// tool menus (4, 5), viewer podium (6), prompt (7), tool list (8), wrist menu
// (9), radial menus (10, 11) and their markers (12, 13). The numbering is
// the interface to the menu system and the front end and never changes.
//
// Engine thread only, except the prompt placement, which runs as a task on
// the process-wide pool over a copy of the camera values and publishes its
// result through a small block shared with the task (so a display destroyed
// while the task runs leaves nothing dangling).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "InteractiveObject/InteractiveObject.h"
#include "SBFramework/SBGUI/GUISurface.h"
#include "SBFramework/SBScreenBufferSizes.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVR/IVR.h"

class Core;
namespace SB {
class Camera;
class FBO;
class Shape;
}  // namespace SB

// One pointer ray against the views. distance is the ray parameter of the
// hit (-FLT_MAX for a miss, negative when the view lies behind the origin);
// normalizedPosition runs from -1 to 1 across the view; id is the pointer.
struct MenuViewIntersection {
  float distance = 0.0f;
  glm::vec2 normalizedPosition{0.0f};
  int view = 0;
  int id = 0;
};

class VirtualDisplay {
 public:
  static constexpr int kViewCount = 14;
  // Pixel height shared by the tool menus and the tool list:
  // trunc(sqrt(normal height / dedicated tool-menu height) * 1024).
  static constexpr int kToolMenuPixelHeight = 1295;

  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Builds the frame buffers, shaders, grid mesh and placements; needs the
  // GL context. `size` is (radius W, half-height H), `halfAngle` in radians.
  void Init(Core* core, int gridColumns, int gridRows, glm::vec2 size, float halfAngle);
  // Recomputes the aspects and re-creates the frame buffers.
  void ResetSize();
  // Recomputes the view placements (the display device may have changed).
  void UpdatePosition();
  int GetPositionUpdateCount() const { return m_positionUpdates; }
  // Per frame, before drawing: re-placement on request, tool-menu transitions.
  void Update(float dt);

  // Draws every shown view into the bound target for one eye camera: the
  // prompt, podium and tool list first, marked in the stencil so that the
  // later views never cover them (unless `noOcclusion`), then the main menu
  // and its side groups with the fade, the wrist menu, the radial menus and
  // their section markers.
  void Draw(SB::Camera* camera, bool menuOpen, bool noOcclusion = false);
  // The GUI pass of one view: Bind makes the view's frame buffer the target
  // (cleared with the current clear colour), UnBind restores the target
  // bound before.
  void Bind(int view);
  void UnBind();
  // What the menu system lays a view's document out for, and its
  // projection (x scaled by height / width).
  GUISurface GetSurface(int view) const;
  glm::mat4 GetProjectionMatrix(int view) const;

  SB::FBO* GetFrameBuffer(int view) const;
  // How often the view's frame buffer storage was made; a picture drawn
  // into it is gone once this changes. 0 outside 0..13.
  uint64_t GetFrameBufferAllocations(int view) const;
  glm::vec2 GetSize() const { return m_size; }
  glm::ivec2 GetDPI() const { return m_dpi; }
  void SetScreenSize(const SB::ScreenBufferSizes& sizes) { m_screenSizes = sizes; }
  const SB::ScreenBufferSizes& GetScreenSize() const { return m_screenSizes; }
  // The GUI event mask bit of the view's widgets; 0 outside 0..13.
  static int GetMask(int view);
  float GetAspect(int view) const;

  // hidden := !visible. Showing the hidden podium (6) requests a
  // re-placement; hiding the tool list (8) tells the menu machine.
  void SetViewVisible(int view, bool visible);
  // Whether the view is drawn and pickable now (its hidden flag, the kind of
  // display and the controllers); false outside 0..13.
  bool IsViewVisible(int view) const;
  // Only the hidden flag: false when hidden or outside 0..13.
  bool GetViewVisible(int view) const;
  void SetViewLocked(int view, bool locked);
  bool IsViewLocked(int view) const;
  // Whether any view carried by the grab handle is shown.
  bool HasHandleMenu() const;

  void ResetPosition(bool level = false, bool force = false);
  // The desktop window's camera sees as far above its eye line as below: a
  // display hosted there is placed with its page and the navigation bar
  // under it centred on the eye line, so that both fit the window (a
  // headset's display sits lower, where the eyes rest). Applies from the
  // next placement.
  void SetDesktopPlacement(bool desktop) { m_desktopPlacement = desktop; }
  void SetIsLocationLocked(bool locked) { m_locationLocked = locked; }
  bool GetIsLocationLocked() const { return m_locationLocked; }
  bool IsRepositionRequested() const { return m_repositionRequested; }

  // Resizes the prompt; with `animate` it is placed again in front of the
  // viewer by a task and stays invisible until the task has finished.
  void SetPromptHeight(float halfHeight, bool animate = true);
  float GetPromptHeight() const { return m_promptHalfHeight; }
  bool IsPromptPlacementPending() const;
  void SetForcePromptFocus(bool force) { m_forcePromptFocus = force; }
  bool GetForcePromptFocus() const { return m_forcePromptFocus; }

  void ChangeWristMenuWidthHeight(float x);
  glm::vec2 GetWristSize() const { return m_wristSize; }
  float GetWristHalfAngle() const { return m_wristHalfAngle; }

  void SetToolListPrimary(bool right);
  bool GetIsToolListPrimary() const;

  // state 0 closes, 1 opens; `value` shifts the point the menu grows from.
  void TransitionLeftToolMenu(int state, int value);
  void TransitionRightToolMenu(int state, int value);
  float GetLeftToolMenuScale() const { return m_leftScale; }
  float GetRightToolMenuScale() const { return m_rightScale; }

  void SetRadialTransform(const glm::mat4& transform, bool primary);
  glm::mat4 GetRadialTransform(bool primary) const;
  void SetSelectedRadial(int section, bool primary);
  int GetSelectedRadial(bool primary) const;
  void SetActiveRadialSections(bool primary, int mask);
  uint32_t GetActiveRadialSections(bool primary) const;
  void StartScaleTimer(bool primary);
  uint64_t GetScaleTimerStart(bool primary) const;
  void TrigerFadeOut();
  uint64_t GetFadeStart() const { return m_fadeStart; }

  // The grab handle that moves the display.
  void SetHandleObject(InteractiveObjectPtr handle);
  InteractiveObjectPtr GetHandleObject() const { return m_handle; }
  void SetHandleObjectTransform(const glm::mat4& transform);
  void SetIsHandleObjectDragged(bool dragged);
  glm::mat4 GetViewerPodiumTransform() const;

  // The first controller is pointer 0, the second pointer 1; either may be
  // empty.
  void SetControllers(SB::VR::IControllerPtr first, SB::VR::IControllerPtr second);
  SB::VR::IControllerPtr GetController(int pointer) const;
  void SetEnabled(bool enabled);
  bool GetEnabled() const { return m_enabled; }

  // The display frame in world space and the frame the prompt is drawn in.
  glm::mat4 GetDisplayTransform() const { return m_displayTransform; }
  glm::mat4 GetPromptBase() const;
  // A view's placement relative to its base.
  glm::mat4 GetPlacement(int view) const;

  // Pointing. The main-menu test (navigation bar, main menu, wrist menu);
  // the full test of every pickable view; a controller's ray (pointer 0 for
  // the first controller, 1 for the second; any other yields id -1 and a
  // miss). Pointer ids other than 0 and 1 are refused with a warning.
  MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id);
  MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id,
                                       bool menuOpen, bool showSideMenus = false);
  MenuViewIntersection GetIntersection(const SB::VR::IControllerPtr& controller,
                                       bool menuOpen = true);
  // The previous view of pointer 0 for 0, of pointer 1 for anything else.
  int GetPrevIntersection(int pointer) const;
  // The half size and model matrix of a view's panel, as the rays see it;
  // false for a view that has none.
  bool GetViewExtents(int view, glm::vec2& halfExtents, glm::mat4& model) const {
    return RayExtents(view, halfExtents, model);
  }
  // Pointer input turned into GUI pointer events for the widgets of the
  // view under the pointer only (the view's mask bit).
  void CursorDown(const MenuViewIntersection& hit);
  void CursorMove(const MenuViewIntersection& hit);
  void CursorUp(const MenuViewIntersection& hit);
  void CursorScroll(const MenuViewIntersection& hit, int amount);
  void ReleaseCursor(int pointer);
  void HideCursor(int pointer);
  // Draws both pointers' cursors into the view whose frame buffer is bound.
  void DrawCursor(int view);
  bool IsCursorHidden(int view, int pointer) const;
  glm::vec2 GetCursorPosition(int view, int pointer) const;
  bool IsPressed(int view, int pointer) const;
  bool IsHovered(int view, int pointer) const;

  // The clock of the timers (milliseconds); the engine's monotonic clock
  // unless replaced.
  void SetClock(std::function<uint64_t()> clock);

 private:
  // Both the placement and the pointing code index the per-view tables.
  static constexpr bool ValidView(int view) { return view >= 0 && view < kViewCount; }
  // What a placement needs from the camera and the display device, copied on
  // the engine thread so that the prompt task reads nothing else.
  struct PlacementInput {
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f, 1.0f, 0.0f};
    bool stereo = false;
    int state = 0;
    bool wallMount = false;
    glm::vec3 worldOffset{0.0f};
    // How far above the usual height the display is placed.
    float raise = 0.0f;
  };
  // The prompt frame and its pending flag, shared with the placement task.
  struct PromptShared {
    std::mutex mutex;
    glm::mat4 promptBase{1.0f};
    std::atomic<bool> pending{false};
    // Bumped by every new request so that an older task never overwrites
    // the frame of a newer one.
    uint64_t generation = 0;
  };

  bool IsStereo() const;
  bool CheckPointer(int id, const char* operation) const;
  // The half extents and model matrix of a view's ray test; false for views
  // that are never hit.
  bool RayExtents(int view, glm::vec2& halfExtents, glm::mat4& model) const;
  // Tests one view and records the pointer's cursor on it.
  MenuViewIntersection TestView(int view, const glm::vec3& origin, const glm::vec3& direction,
                                int id);
  void SendButton(int view, bool down, int pointer);
  PlacementInput CapturePlacementInput() const;
  // Step 1 of Update: the display placement from the camera copy;
  // `cameraPlacement` receives the intermediate.
  static glm::mat4 ComputePlacement(const PlacementInput& in, bool level, bool prompt,
                                    glm::mat4* cameraPlacement);
  void InitFrameBuffer(int view, int width, int height);
  void UpdateToolMenu(bool left, float dt);
  void RecomputeToolMenuPlacement(bool left);
  bool IsShown(int view) const { return !m_hidden[static_cast<size_t>(view)]; }
  // One panel: MVP from the camera, the view's colour texture, the
  // cylinder section (radius, half-height) and half-angle.
  void DrawPanel(int view, const glm::mat4& viewProjection, const glm::mat4& model,
                 const glm::vec4& colour, const glm::vec2& size, float angle);
  // The section markers of one radial menu.
  void AddRadialMarkers(const glm::mat4& radial, float k, uint32_t active, int selected,
                        bool markersOnly, float selectedScale);

  // Grid mesh and curved shader.
  uint32_t m_vertexBuffer = 0;
  uint32_t m_indexBuffer = 0;
  int32_t m_indexCount = 0;
  SB::Shader* m_curvedShader = nullptr;

  std::array<SB::FBO*, kViewCount> m_frameBuffers{};
  // Counts each view's frame buffer (re)allocations: storage made anew
  // holds no picture.
  std::array<uint64_t, kViewCount> m_frameBufferAllocations{};
  std::array<bool, kViewCount> m_hidden{};
  std::array<bool, kViewCount> m_locked{};
  std::array<float, kViewCount> m_aspect{};
  int32_t m_savedFramebuffer = 0;

  bool m_repositionRequested = false;
  bool m_levelRequested = false;

  glm::mat4 m_displayTransform{1.0f};
  glm::mat4 m_firstControllerWorld{1.0f};
  glm::mat4 m_cameraPlacement{1.0f};

  SB::TexturePtr m_cursorTexture;

  // Placements relative to their base, indexed by view for 0..5.
  std::array<glm::mat4, 6> m_viewPlacement{};
  glm::mat4 m_rightToolListPlacement{1.0f};
  glm::mat4 m_leftToolListPlacement{1.0f};
  glm::mat4 m_currentToolListPlacement{1.0f};
  glm::mat4 m_podiumPlacement{1.0f};
  glm::mat4 m_wristPlacement{1.0f};
  glm::mat4 m_radialPlacement{1.0f};
  glm::mat4 m_promptPlacement{1.0f};

  float m_promptHalfHeight = 0.175f;

  SB::Shader* m_spriteShader = nullptr;
  SB::Shape* m_spriteShape = nullptr;

  glm::vec2 m_size{1.175f, 0.4f};
  float m_halfAngle = 0.5f;
  glm::vec2 m_wristSize{0.08f, 0.02f};
  float m_wristHalfAngle = 0.667f;

  glm::ivec2 m_dpi{72, 72};
  SB::ScreenBufferSizes m_screenSizes{};

  uint64_t m_primaryRadialElapsed = 0;
  uint64_t m_primaryRadialStart = 0;
  uint64_t m_secondaryRadialElapsed = 0;
  uint64_t m_secondaryRadialStart = 0;
  uint64_t m_fadeElapsed = 0;
  uint64_t m_fadeStart = 0;

  glm::vec3 m_handleOffset{0.0f};
  glm::mat4 m_handleMatrix{1.0f};
  glm::mat4 m_handleMatrixInverse{1.0f};

  bool m_enabled = false;
  InteractiveObjectPtr m_handle;
  Core* m_core = nullptr;

  SB::VR::IControllerPtr m_firstController;
  SB::VR::IControllerPtr m_secondController;

  bool m_locationLocked = false;
  bool m_desktopPlacement = false;

  float m_leftScale = 1.0f;
  float m_rightScale = 1.0f;
  int32_t m_leftValue = 0;
  int32_t m_rightValue = 0;
  int32_t m_leftState = 1;
  int32_t m_rightState = 1;

  SB::Shader::Uniform m_uSize;
  SB::Shader::Uniform m_uAngle;
  SB::Shader::Uniform m_uCurved;

  std::array<int32_t, 2> m_prevIntersection{-1, -1};
  // Per view and pointer (0, 1).
  std::array<std::array<bool, 2>, kViewCount> m_pressed{};
  std::array<std::array<bool, 2>, kViewCount> m_hovered{};
  std::array<std::array<bool, 2>, kViewCount> m_cursorHidden{};
  std::array<std::array<glm::vec2, 2>, kViewCount> m_cursorPosition{};
  // A press outside an open tool list, waiting for its release; shared by
  // every display.
  static bool s_pressedOutside;

  glm::mat4 m_primaryRadialTransform{1.0f};
  glm::mat4 m_secondaryRadialTransform{1.0f};
  int32_t m_selectedPrimary = 0;
  int32_t m_selectedSecondary = 0;
  uint32_t m_activePrimary = 0;
  uint32_t m_activeSecondary = 0;

  std::shared_ptr<PromptShared> m_prompt;
  bool m_forcePromptFocus = true;

  std::function<uint64_t()> m_clock;
  int m_positionUpdates = 0;
};
