#pragma once
// The cut plane tool's components as the tool chain builds them from
// Toolchain.xml: CutPlane (the logic and its drawing), CutPlaneToolScene
// (the slab-width dial and the raw data patch's frame buffer) and
// CutPlaneToolMenuHandler (the settings and cut list menu).
//
// While the trigger is held, the plane held in the hand (the controller's
// tilted X-Z plane through the pointer tip, or the patch centre) is written
// every frame into the current cut slot of the current project, or, with
// slab clipping, two opposing planes one slab width apart. A cut stays when
// the trigger is released. The planes live in the project's octree driver;
// colours, the channel mask and the menus' dirty flags in its cut-plane
// manager.
//
// Engine thread only, inside the tool chain's dispatch, update and drawing.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBFBO.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class Core;
class GUIWidget;
class VoxelProject;
class CutPlaneToolScene;
class CutPlaneToolMenuHandler;
namespace SB {
class Texture;
}

// The axis vector nearest to v: +-1 in the component of largest absolute
// value (the first on ties; all zero gives x), 0 in the others; -1 unless
// that component is positive.
glm::vec3 SnapToAxis(const glm::vec3& v);

class CutPlane : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit CutPlane(Tool* owner) : ToolComponent(owner) {}

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // The hand's plane into the current slot of the current project (and,
  // unsnapped, of the attached one); the cuts go to the session.
  void ApplyPlaneCut();
  // The two opposing slab planes.
  void ApplySlab();
  // All cuts removed; the empty cut list still goes to the session.
  void ResetCuts();
  // Keeps the current cut and moves to the next slot (9 wraps to 0).
  void NextCut();
  void ToggleRawDataPatch();
  void ToggleSlabClipping();
  // Icon and label of the slab button for that state; the setting stays.
  void SetSlabClippingButton(bool useSlabClipping);
  // One hundredth of the range the menu keeps the slab width in; 0 without
  // a project.
  float GetSlabWidthStep() const;
  // A world-state key frame at the key-frame manager's current time, when
  // key frames are being made.
  static void RecordKeyFrame(Core* core);
  void RecordKeyFrame() const;

  // The current project's object-space plane (n, -n.p) of the hand's plane
  // through its transformation; snapped when asked.
  static glm::vec4 ObjectPlane(const VoxelProject& project, const glm::vec3& point,
                               const glm::vec3& normal, bool snap);

  // ---- Drawing ----
  // The blade of one hand: a right triangle with 15 cm legs in the tilted
  // plane beside the tip; remoteUser -1 is the local tool.
  void DrawBlades(float angle, const glm::mat4& pose, const glm::vec3& position, bool primary,
                  int remoteUser);
  // The tool chain's drawing of a participant's cut plane (slot -1 is the
  // local user).
  void DrawForParticipant(float angle, const glm::mat4& pose, const glm::vec3& position,
                          bool primary, int slot) {
    DrawBlades(angle, pose, position, primary, slot);
  }
  // The dashed outline of one slot's cut on the project's box.
  void DrawCutOutline(int slot);
  // The patch's orientation in the current project's object space.
  glm::mat4 ComputePatchFrame(const ControllerPtr& controller, const glm::mat4& tilted) const;
  // Where the plane crosses the box's twelve edges (0 < t <= 1 on each).
  static std::vector<glm::vec3> IntersectPlaneWithBox(const glm::vec4& plane,
                                                      const glm::vec3& boxMin,
                                                      const glm::vec3& boxMax);
  // The four box corners nearest to the plane.
  static std::vector<glm::vec3> NearestBoxCorners(const glm::vec4& plane, const glm::vec3& boxMin,
                                                  const glm::vec3& boxMax);
  // The outline polygon of a slot's plane: the crossing points (or the
  // nearest face for a plane that misses the box), ordered around it.
  static std::vector<glm::vec3> OutlinePolygon(const glm::vec4& plane, const glm::vec3& boxMin,
                                               const glm::vec3& boxMax, bool snap);
  // "YZ", "XZ" or "XY", " Slice ", and the slice through the plane point.
  std::string SliceLabelText() const;
  void DrawSliceLabel(const ControllerPtr& controller);

  glm::vec3 m_planePoint{0.0f};
  glm::vec3 m_planeNormal{0.0f};
  bool m_isCutting = false;
  bool m_showAllPlanes = false;
  bool m_snapToAxis = false;

 private:
  Core* CoreOf() const;
  CutPlaneToolScene* Scene() const;
  CutPlaneToolMenuHandler* Menu() const;
  bool ToolPrimary() const;
  void StepSlabWidth(const ControllerPtr& controller);
  void FillRadialMenu();

  std::shared_ptr<SB::Texture> m_bladesTexture, m_lockCutIcon, m_resetCutIcon, m_slabOnIcon,
      m_slabOffIcon, m_patchOnIcon, m_patchOffIcon;
  bool m_radialReady = false;
};

class CutPlaneToolScene : public ToolScene {
 public:
  static constexpr int kPatchPixels = 512;
  explicit CutPlaneToolScene(Tool* owner) : ToolScene(owner) {}
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  int GetDialIndex() const { return m_dialIndex; }
  int GetPreviousDialIndex() const { return m_previousDialIndex; }
  // Renders the volume's voxels on the patch square (centre in object space,
  // frame from ComputePatchFrame, edge size) into the patch frame buffer and
  // adds the textured square to the project's slice renderer.
  void DrawRawDataPatch(const glm::vec3& centre, const glm::mat4& frame, float size);
  SB::FBO& GetPatchFrameBuffer() { return m_patchFrameBuffer; }
  TouchpadDial& GetDial() { return m_dial; }

 private:
  TouchpadDial m_dial;
  int m_dialIndex = 0;
  int m_previousDialIndex = 0;
  SB::FBO m_patchFrameBuffer;
  bool m_patchReady = false;
};

class CutPlaneToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CutPlaneToolMenuHandler(Tool* owner);
  // The item template is this handler's own; the menu document is the menu
  // system's once shown.
  ~CutPlaneToolMenuHandler() override;
  GUIWidget* BuildMenu() override;
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  void Update(float dt) override;

  // A rebuild on the next update; with a project both hands' menus too.
  void SetRefreshPending(bool pending);
  void SetShowPatchChecked(bool checked);
  void SetSlabClippingChecked(bool checked);
  // Clamped to [smallest voxel edge, 0.2 |dimensions|], shown and stored.
  void SetSlabWidth(float width);
  int GetCurrentTab() const { return m_currentTab; }
  // The width label's text: "%.2f %s" with the project's voxel unit.
  std::string WidthText(float width) const;

  // The loaded document while the menu system shows it (the same as
  // m_menu, which the menu system clears when it takes the document away).
  GUIWidget* m_menuRoot = nullptr;
  GUIWidget* m_itemTemplate = nullptr;

 private:
  Core* CoreOf() const;
  bool IsPrimary() const;
  CutPlane* Logic() const;
  void ResetTabs();
  void SelectTab(int tab);
  void RefreshMenu();
  void SetOtherHandDirty();
  void SettingsAction(const SB::BasicEvents::GUIAction& action);
  void CutListAction(const SB::BasicEvents::GUIAction& action);
  void DeleteCut(int slot);
  GUIWidget* Find(const char* name) const;
  void SetChecked(const char* name, bool checked) const;
  void SetValueLabel(const char* name, const std::string& text) const;
  std::pair<float, float> SlabRange() const;

  bool m_refreshPending = false;
  bool m_refreshedWithoutProject = false;
  int m_currentTab = 0;
};
