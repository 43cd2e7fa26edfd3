#pragma once
// The MeshCorrector tool's component classes as the tool chain builds them from
// Toolchain.xml: MeshCorrectorToolLogic, MeshCorrectorToolScene, MeshCorrectorToolMenuHandler.
//
// The logic splits a mesh along the controller's plane, merges two meshes,
// deletes a mesh or paints partitions on it and splits it by partition.
// Every change is first a preview (temporary meshes of the mesh set, or
// painted vertices) and reaches the project only when the user accepts it;
// the geometry work runs on the mesh manager's worker pool.
//
// Threads: input, Update, the radial and prompt operations and every task
// completion run on the engine thread. A task's work runs on a worker and
// hands everything it made back through its completion: workers write no
// field of the logic, so no lock is needed. The mode is atomic all the same,
// as the menu and the scene read it every frame.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Toolchain/Components/MeshCorrectorTool/MeshCutting.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TwoAxisTouchpadDial.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
class MeshManager;
class MeshSet;
class SurfaceMesh;
class VoxelProject;
namespace SB {
class Model;
class SceneNode;
class Texture;
}  // namespace SB

enum MeshCorrectorMode : int {
  MC_SPLIT = 0,
  MC_SPLIT_CHOSEN = 1,
  MC_SPLIT_PREVIEW = 2,
  MC_BUSY = 3,
  MC_MERGE = 4,
  MC_MERGE_FIRST_CHOSEN = 5,
  MC_MERGE_PREVIEW = 6,
  MC_DELETE = 7,
  MC_DELETE_CHOSEN = 8,
  MC_BRUSH = 9,
  MC_BRUSH_ON_MESH = 10,
};

class MeshCorrectorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MeshCorrectorToolLogic(Tool* owner);
  ~MeshCorrectorToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // False without a project; true while the project's mesh set has no mesh,
  // nothing loading and no mesh task pending.
  bool IsRestricted() const override;

  // Radial entries and prompt options.
  void EnterSplitMode();
  void EnterMergeMode();
  void EnterDeleteMode();
  void EnterBrushMode();
  void Reset();
  void SaveChanges();
  void IncrementPartition();
  void DecrementPartition();
  // The wrist menu's cancel; refused (logged) while a task runs.
  void CancelSelection();
  // The open project changed: split mode, its menu, the selection kept.
  void ResetToSplitMode();

  int GetMode() const { return m_mode.load(); }
  const std::vector<std::shared_ptr<SurfaceMesh>>& GetSelection() const { return m_selection; }
  bool IsGripHeld() const { return m_gripHeld; }
  bool IsTriggerHeld() const { return m_triggerHeld; }

  // The names a split, a merge and a partition split give their results:
  // the stem of the name read as a file path, the suffix, then its extension.
  static std::string DerivedName(const std::string& name, const std::string& suffix);

 private:
  // The current project as a voxel project, its mesh set and manager; all
  // null without a project.
  struct Context {
    VoxelProject* project = nullptr;
    std::shared_ptr<MeshSet> meshSet;
    std::shared_ptr<MeshManager> manager;
    explicit operator bool() const { return project && meshSet && manager; }
  };
  Context CurrentContext() const;
  Context ContextOf(VoxelProject* project) const;
  int Hand() const;

  void SetMenu(int mode);
  void SetDirection(int direction, const char* label, const std::shared_ptr<SB::Texture>& icon,
                    void (MeshCorrectorToolLogic::*action)());
  // Leaves a chosen, preview or brush state for `next` as the mode table
  // says; false when nothing changed.
  bool ChangeMode(int next);
  void ClearSelection();
  void UpdateHover(const Context& context, const ControllerPtr& controller);
  void DrawCursor(const Context& context, const ControllerPtr& controller);
  void AskToSaveChanges();
  void TriggerReleased(const Context& context, const ControllerPtr& controller);
  MeshCutPlane PlaneFor(const Context& context, const ControllerPtr& controller,
                        const SurfaceMesh& mesh) const;
  void Queue(const Context& context, std::function<void(std::function<void()>&)> work,
             const std::string& name);

  void RunSplitTask(const Context& context, std::shared_ptr<SurfaceMesh> source,
                    MeshCutPlane plane);
  void RunMergeTask(const Context& context, std::shared_ptr<SurfaceMesh> first,
                    std::shared_ptr<SurfaceMesh> second, std::string mergedName);
  void RunSplitSaveTask(const Context& context, std::string sourceName, bool textured);
  void RunPartitionSaveTask(const Context& context, std::shared_ptr<SurfaceMesh> source);
  // After a partition split: stores the new meshes once their uploads have
  // all joined the set, then back to brush mode.
  void StorePartitionsWhenLoaded(const Context& context);

  std::vector<MeshCutPlane> m_cutPlanes;
  std::vector<std::shared_ptr<SurfaceMesh>> m_selection;
  std::shared_ptr<SurfaceMesh> m_positiveHalf;
  std::shared_ptr<SurfaceMesh> m_negativeHalf;
  bool m_gripHeld = false;
  bool m_triggerHeld = false;
  int m_newMeshCounter = 0;
  std::atomic<int> m_mode{MC_SPLIT};
  // Partition meshes waiting to be stored; -1 when none are.
  int m_partitionsToStore = -1;
  std::shared_ptr<SB::Texture> m_splitIcon, m_mergeIcon, m_deleteIcon, m_brushIcon, m_resetIcon,
      m_saveIcon, m_previousIcon, m_nextIcon;
};

class MeshCorrectorToolScene : public ToolScene {
 public:
  // Items of the brush channel and the radius of one item (world units).
  static constexpr int kBrushItems = 50;
  static constexpr float kBrushStep = 0.0008f;
  // Seconds a finger rests on the touchpad before the dial follows it.
  static constexpr float kTouchDelay = 0.3f;
  explicit MeshCorrectorToolScene(Tool* owner);
  ~MeshCorrectorToolScene() override;

  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                       const ControllerPtr& controller) override;

  // (item of the brush channel + 1) x kBrushStep, in world units: the logic
  // paints with it and draws its sphere with it, so what is shown is what is
  // painted.
  float GetBrushRadius() const;
  const TwoAxisTouchpadDial& GetDial() const { return m_dial; }

 private:
  TwoAxisTouchpadDial m_dial;
  float m_touchTime = 0.0f;
  ControllerPtr m_touchController;
  bool m_touchDirectionTaken = false;
  SB::SceneNode* m_arrowNode = nullptr;
  SB::SceneNode* m_trackpadNode = nullptr;
  // A model without the dial's parts is reported once, then not posed.
  bool m_missingPartsReported = false;
};

class MeshCorrectorToolMenuHandler : public ToolMenuHandler {
 public:
  explicit MeshCorrectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("MeshCorrectorToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // "wrist_selection_action" cancels the selection, "mesh_bounded_slice" is
  // accepted silently, anything else is logged.
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // The open project changed: back to split mode.
  void ResetTool() override;
};
