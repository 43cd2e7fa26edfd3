#pragma once
// The MeshSelector tool's component classes as the tool chain builds them from
// Toolchain.xml: MeshSelectorToolLogic, MeshSelectorToolMenuHandler.
//
// The logic points at the surface meshes of the open projects (the current
// and the attached one), selects one and shows its name and tags on a label
// beside the controller, sets its opacity with the touchpad dial, starts a
// move through the tool's MeshMover after the Trigger is held 0.2 s, hides
// it and clears the selection. The selection, the hand's pointed-at mesh and
// the label live in each project's mesh manager, so that both hands, the
// menu and other users' tools see the same state. Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"

class GUIWidget;
class VoxelProject;
namespace SB {
class Texture;
}

class MeshSelectorToolLogic : public ToolComponent {
 public:
  // Seconds the Trigger is held on a selected mesh before it moves.
  static constexpr float kGrabDelay = 0.2f;
  static constexpr int kOpacitySteps = 20;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MeshSelectorToolLogic(Tool* owner);
  ~MeshSelectorToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // As the mesh-correction tool: false without a project, true while its
  // mesh set is empty with nothing loading and no task pending.
  bool IsRestricted() const override;

  // Selects the mesh the hand points at in the main (or attached) project,
  // or, with relabelOnly, rebuilds the selected mesh's label.
  void UpdateSelection(bool attached, bool relabelOnly);
  void DrawSelectionLabel(bool attached);
  // Drawing another participant's selector with the tool's controller, for
  // the open project (index 0) or the attached one (index 1): the selected
  // mesh's label when withLabel is not 0, then the pointer ray up to the
  // nearest mesh of that project. The ray stays local: it is the other
  // participant's own, which their machine shares already.
  void DrawProjectSelection(int projectIndex, int withLabel);
  void DrawProjectPointer(int projectIndex);
  void ResetOpacities();
  void HideSelection();
  void ClearSelection();
  // Fills a mask of the current project from the selected mesh, within the
  // part of the mesh's box inside the project; nothing without a selected
  // mesh, a volume renderer or a raster with voxels.
  void CreateMask();

  // The region and the grid the mask of a mesh is made on: the mesh's box
  // in project space clamped to the project's box, and the matrix taking
  // grid voxels of the given dimensions to mesh coordinates. False when the
  // grid cannot be built (an empty raster axis).
  struct MaskGridBox {
    glm::vec3 low{0.0f}, high{0.0f}, projectMin{0.0f}, projectMax{0.0f};
    glm::mat4 voxelToMesh{1.0f};
  };
  static bool MaskGrid(VoxelProject& project, const class SurfaceMesh& mesh,
                       const glm::ivec3& dimensions, MaskGridBox& grid);

  // "<b>name</b>", then "<n>" and each tag, one per line.
  static std::string LabelText(const std::string& name, const std::vector<std::string>& tags);
  // The opacity of a dial item 0..19: 0, 0.1, 0.15, ... 0.9, 1, 1.
  static float OpacityOfItem(int item);
  float GetHoldTime() const { return m_holdTime; }
  const TouchpadDial& GetDial() const { return m_opacityDial; }

 private:
  VoxelProject* MainProject() const;
  VoxelProject* AttachedProject() const;
  int Hand() const;
  // A missing sibling component is reported once; the tool then refuses.
  bool HasSiblings() const;
  void Label(VoxelProject& project, const std::shared_ptr<class SurfaceMesh>& mesh);

  float m_holdTime = 0.0f;
  std::shared_ptr<SB::Texture> m_labelBackground;
  std::shared_ptr<SB::Texture> m_resetIcon, m_hideIcon, m_clearIcon, m_maskIcon;
  TouchpadDial m_opacityDial;
  int m_lastDialStep = 0;
  mutable bool m_missingReported = false;
};

// The selector's menu: one row per mesh tag of the current project, with an
// opacity slider and its percentage, below a first row for all surfaces;
// and the rule by which a mesh's tag opacities combine. While a slider is
// dragged only its row and the hand's own view stay, so the meshes behind
// the menu can be seen. The two hands' copies ask each other to refresh
// through the mesh manager's menu pair.
class MeshSelectorToolMenuHandler : public ToolMenuHandler {
 public:
  // The key and label of the row for the global surface opacity.
  static constexpr const char* ALL_SURFACES_KEY = "<b>All Surfaces</b>";
  static constexpr float kRowHeight = 165.0f;

  explicit MeshSelectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  ~MeshSelectorToolMenuHandler() override;
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  void RebuildTagList();
  void RefreshTagValues();
  void SetSliderFocus(const std::string& tag, bool dragging);
  void NotifyOtherHand();

 private:
  bool IsPrimaryHand() const;
  GUIWidget* Find(const std::string& name) const;
  GUIWidget* m_itemTemplate = nullptr;
  bool m_building = false;
  bool m_listCleared = false;
};
