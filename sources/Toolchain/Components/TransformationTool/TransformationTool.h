#pragma once
// The Transformation tool's component classes as the tool chain builds them from
// Toolchain.xml: TransformationTool, TransformationToolMenuHandler, TransformationToolScene.
//
// TransformationTool moves, turns and scales what is open: the main and the
// attached project as wholes, or, with "surfaces only", their mesh sets and
// the selected surface mesh. One instance lives in each hand's tool; the
// start of a grab (the grabbed objects' matrices, the two pointer tips) is
// kept once for both instances, which is how two independent components
// form one two-handed gesture. It also collects pairs of corresponding
// points for registering the attached project onto the main one.
//
// Every target is recomputed each frame from the grab's start records, never
// accumulated. A target that cannot be formed (a zero start distance, a
// start matrix without inverse, a result that is not finite or has no
// volume) is not written: the object keeps the previous frame's matrix, so
// no unusable matrix is ever stored or sent to the session.
//
// Engine thread only, inside the tool chain's dispatch and frame update.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class BaseProject;
class GUIWidget;
enum class PointSetRefusal;
class VoxelProject;
namespace SB {
class Texture;
}

// One hand's grab record.
struct TransformationGrab {
  int32_t m_kind = 0;
  glm::mat4 m_startMain{1.0f};
  glm::mat4 m_startAttached{1.0f};
  glm::vec3 m_lastPulsePosition{0.0f};
  float m_startDistanceMain = 0.0f;
  float m_startDistanceAttached = 0.0f;
  glm::mat4 m_targetAttached{1.0f};
  glm::mat4 m_targetMain{1.0f};
};

// A registration pair, each point in its project's object space; a zero
// vector is a point not yet set.
struct PointPair {
  glm::vec3 first{0.0f};
  glm::vec3 second{0.0f};
};

class TransformationTool : public ToolComponent {
 public:
  static constexpr int32_t GRAB_NONE = 0;
  static constexpr int32_t GRAB_MAIN = 1;
  static constexpr int32_t GRAB_ATTACHED = 2;
  static constexpr int32_t GRAB_BOTH = 3;
  static constexpr int32_t POINT_SET_OFF = 0;
  static constexpr int32_t POINT_SET_SAME_PROJECT = 1;
  static constexpr int32_t POINT_SET_BETWEEN_PROJECTS = 2;
  // Pairs list entries at which picking stops.
  static constexpr size_t kMaxPointPairs = 100;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // Clears the point list and the project lock unless the other hand's
  // instance is alive: a tool switch on one hand must not wipe the pairs
  // the other hand has collected.
  explicit TransformationTool(Tool* owner);
  ~TransformationTool() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // ---- For the menu handler and the registration ----
  static void ClearPointPairs();
  static bool IsFirstPointPicked() { return s_firstPointPicked; }
  // Four complete pairs beside the open one.
  static bool HasEnoughPointPairs() { return s_pointPairs.size() > 4; }
  static const std::vector<PointPair>& GetPointPairs() { return s_pointPairs; }
  static bool GetSurfacesOnly() { return s_surfacesOnly; }
  static bool GetProjectLock() { return s_projectLock; }
  static void SetProjectLock(bool lock) { s_projectLock = lock; }
  static std::pair<bool, bool> GetMenusDirty() { return s_menusDirty; }
  static void SetMenusDirty(bool primary, bool secondary) { s_menusDirty = {primary, secondary}; }
  void SetPointSetMode(int mode);
  int GetPointSetMode() const { return m_pointSetMode; }
  void LeavePointSetMode();
  // Registers the point set: the open last pair is dropped, the first
  // points are brought into the space of `current` (the mesh set's matrix)
  // with sameProject, else both points into world space, and the
  // similarity transform of the pairs is returned. An unusable set is
  // refused (why in `refusal`, the identity returned) and the pair list is
  // left exactly as it was; after a registration it holds the rewritten
  // pairs without the open one.
  glm::mat4 ComputePointSetRegistration(const glm::mat4& current, bool sameProject,
                                        PointSetRefusal* refusal);
  // Ends any gesture, then reads the decimal count at the start of `text`;
  // below 2 the Right button offers "Transform Surfaces Only" again. Text
  // without such a number is logged as an error and changes nothing more.
  void OnWristSelection(const std::string& text);

  // ---- Radial actions ----
  void ToggleRotateData();
  void TogglePointer();
  void ResetSurfaces();
  void ToggleSurfacesOnly();
  bool GetShowPointer() const { return m_showPointer; }

  // ---- Gestures ----
  // Both controllers' pointer tips in the main (or attached) project's
  // space; the second is the first without a second controller.
  std::pair<glm::vec3, glm::vec3> GetPointerTipsInProject(bool attached) const;
  void BeginGrab(TransformationGrab& grab, const ControllerPtr& controller) const;
  bool UpdateOneHandGrab(const ControllerPtr& controller);
  void ApplyMeshSetTarget(bool attached);
  TransformationGrab& GetGrab() { return m_grab; }
  const TransformationGrab& GetGrab() const { return m_grab; }

  // ---- Drawing ----
  // The three-armed marker at the pointer tip; userId -1 is the local user
  // outside a session, else the participant whose tool is drawn.
  void DrawGizmo(int userId);
  // The tool chain's drawing of another participant's tool: the gizmo.
  void DrawForParticipant(int userId) { DrawGizmo(userId); }
  void DrawPointPairs();
  bool GetPointerOnPoint() const { return m_pointerOnPoint; }

 private:
  Core* CoreOf() const;
  // The tool chain's active TransformationTool of the other controller.
  TransformationTool* OtherHandTool(const ControllerPtr& other) const;
  ControllerPtr OtherController(const ControllerPtr& controller) const;
  void PickPoint(const ControllerPtr& controller);
  void StartGrab(const ControllerPtr& controller, const ControllerPtr& other, uint32_t button);
  bool PickMeshSet(bool attached, const ControllerPtr& controller);
  void RecaptureOnRelease(const ControllerPtr& controller, const ControllerPtr& other);
  void RestartOtherHand(const ControllerPtr& other);
  void TwoHandJoint(int32_t kind, TransformationTool& otherTool, const ControllerPtr& controller,
                    const ControllerPtr& other);
  void TwoHandEach(TransformationTool& otherTool, bool meshMode);
  void OneHandWrite(bool meshMode);
  void WriteObject(BaseProject* project, bool attached, int target, const glm::mat4& matrix,
                   bool meshMode);
  void SetDirty(BaseProject* project) const;
  void RefreshHighlights(bool meshMode, const ControllerPtr& controller);
  void DrawPointer(const ControllerPtr& controller);
  void SetRightButton(bool surfacesOnlyOffered);

  std::function<void()> m_onToggleSurfacesOnly;
  std::function<void()> m_onResetSurfaces;
  bool m_pointerOnPoint = false;
  TransformationGrab m_grab;
  bool m_showPointer = false;
  bool m_sessionPointersOn = false;
  std::shared_ptr<SB::Texture> m_teleportIcon, m_resetMeshIcon, m_laserPointerIcon,
      m_surfaceOnlyOnIcon, m_surfaceOnlyOffIcon, m_rotateDataIcon;
  int32_t m_pointSetMode = POINT_SET_OFF;

 public:
  // The start of a grab, shared by both hands' instances.
  static glm::mat4 s_grabMain, s_grabMainInverse;
  static glm::mat4 s_grabAttached, s_grabAttachedInverse;
  static glm::vec3 s_startDirectionMain, s_startMidpointMain;
  static glm::vec3 s_startDirectionAttached, s_startMidpointAttached;
  static bool s_mainGrabbed, s_attachedGrabbed;
  static bool s_projectLock;
  static bool s_surfacesOnly;
  static std::pair<bool, bool> s_menusDirty;
  static std::vector<PointPair> s_pointPairs;
  static bool s_firstPointPicked;

 private:
  // Live instances of the class, so that a construction knows whether the
  // other hand still holds shared state.
  static int s_instances;
};

class TransformationToolMenuHandler : public ToolMenuHandler {
 public:
  // Clears both hands' pending flags: a new handler starts with no request
  // left over from a tool that is gone.
  explicit TransformationToolMenuHandler(Tool* owner);
  // Loads "TransformationToolMenu.xml", offers the point-set modes the open
  // projects allow and shows the lock and surfaces-only states.
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  using ToolMenuHandler::OnEvent;
  // The menu's actions; unknown ones are ignored. Nothing thrown leaves it.
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // Takes over the other hand's requests and a dirty menu flag.
  void Update(float dt) override;
  // The open projects changed: no pending request, point-set mode left.
  void ResetTool() override;
  // Selects "None" when asked; always clears every pending flag.
  void ResetPointSetRadio(bool select);

  // Both hands' pending requests, primary first.
  static std::pair<bool, bool> s_resetRadioPending;
  static std::pair<bool, bool> s_leavePointSetPending;

 private:
  TransformationTool* Logic() const;
  Core* CoreOf() const;
  bool IsPrimary() const;
  void EnablePointSet(const std::string& argument);
  void ConfirmPointSet();
  void ResetTransformation();
  void SaveSurfaceAlignment();
  bool Prompt(const std::string& title, const std::string& text, const std::string& accept,
              std::function<void()> onAccept, bool cancel = true) const;
  void SetChecked(const char* widget, bool checked) const;
  void SelectNone() const;
};

class TransformationToolScene : public ToolScene {
 public:
  explicit TransformationToolScene(Tool* owner) : ToolScene(owner) {}
  // The common drawing, then the marker at the pointer tip while a point
  // set is picked: red until the first point of a pair is set, then blue.
  void Draw(SB::Model* batch, SB::Camera* camera) override;
};
