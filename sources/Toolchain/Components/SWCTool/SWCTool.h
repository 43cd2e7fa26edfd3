#pragma once
// The neuron-tracing tool. Trigger presses place skeleton nodes one after
// another, each linked to the previous one; a short press on a node
// continues the skeleton from it and a press held for a second moves it;
// the grip held turns the trigger into a deleting sweep; the menu picks
// painting a node type or the cursor radius, the Sholl origin and radius.
// The skeleton lives in the current project's SWCManager, which stores,
// shares and draws it; the tool only turns input into its calls.
//
// Components (built from Toolchain.xml by class name):
// - SWCToolScene: the controller model and the node-radius dial;
// - SWCToolLogic: the mode machine, the radial menu and the cursor;
// - SWCToolMenuHandler: the hand menu.
//
// Engine thread only, except where a member says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/SWCTool/SWCPatchSnapping.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TwoAxisTouchpadDial.h"
#include "Toolchain/ToolScene.h"

class BaseProject;
class GUIWidget;
class SWCManager;
class VoxelProject;

namespace SB {
class SceneNode;
}

// The tracing tool's mode; the values are what SetMode takes and the menu
// reads.
enum SWCToolMode : int {
  Place = 0,
  Select = 1,
  Delete = 2,
  Segment = 3,
  MoveNode = 4,
  TracesHidden = 5,
  EditType = 6,
  Sholl = 7,
  Linking = 8,
  LinkingTrace = 9,
  EditRadius = 10,
};

class SWCToolScene : public ToolScene {
 public:
  static constexpr int kRadiusSteps = 50;
  // A touch must rest this long before the dial follows the finger.
  static constexpr float kTouchDelay = 0.3f;

  explicit SWCToolScene(Tool* owner) : ToolScene(owner) {}
  ~SWCToolScene() override;

  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                       const ControllerPtr& controller) override;

  // 1 to 50; the node radius is this times 0.003 world units.
  int GetRadiusStep() const { return m_radiusDial.currentIndices[1] + 1; }
  // Puts the dial in the middle of the step; the step itself follows at the
  // next dial update, which also clamps it into 1 to 50.
  void SetRadiusStep(int step);

  // The label the last update drew (empty when none was drawn).
  const std::string& GetRadiusLabel() const { return m_radiusLabel; }
  bool GetDialEngaged() const { return m_dialEngaged; }
  const TwoAxisTouchpadDial& GetDial() const { return m_radiusDial; }
  SB::SceneNode* GetTrackpadNode() const { return m_trackpadNode; }
  SB::SceneNode* GetArrowNode() const { return m_arrowNode; }

 private:
  bool RadiusLocked(bool primary) const;
  void CancelSwipe() const;
  void DrawRadiusLabel();

  TwoAxisTouchpadDial m_radiusDial;
  SB::SceneNode* m_arrowNode = nullptr;
  SB::SceneNode* m_trackpadNode = nullptr;
  bool m_warnedMissingNodes = false;
  float m_touchTime = 0.0f;
  ControllerPtr m_touchController;
  bool m_dialEngaged = false;
  std::string m_radiusLabel;
};

class SWCToolLogic : public ToolComponent {
 public:
  // A trigger held this long ends a segment, and then moves the node.
  static constexpr float kHoldSeconds = 1.0f;
  // World distance from a node's surface within which it counts as hovered.
  static constexpr float kHoverDistance = 0.01f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit SWCToolLogic(Tool* owner);
  ~SWCToolLogic() override;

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
  // Usable with any data: IsRestricted keeps the base's false. (Only a
  // tool's scene is asked IsHidden.)

  // Dropped without a word while the mode lock is held elsewhere.
  void SetMode(int mode);
  int GetMode() const { return m_mode; }
  int GetPreviousMode() const { return m_previousMode; }
  void SetNodeType(int type) { m_nodeType = type; }
  int GetNodeType() const { return m_nodeType; }

  // Radial callbacks.
  void ToggleTraces();
  void ToggleLinkingMode();
  void FinishCurrentSegment();
  void AcceptCurrentTrace();
  void DeleteCurrentTrace();
  void UndoTraceStep();
  void ToggleDirectLinking();
  void ToggleHelperGraph();

  // The helper graph over the project's counting points: built once per
  // start by the tool's worker thread, which holds the mode lock meanwhile.
  void StartAssistedTracing();
  void StopAssistedTracing();
  bool IsCalculating() const { return m_calculating.load(); }
  bool GetHelperGraphStarted() const { return m_helperGraphStarted; }
  // How many workers this tool has started (one per start).
  int GetWorkerStarts() const { return m_workerStarts; }
  const std::vector<int64_t>& GetTraceNodes() const { return m_traceNodes; }
  int64_t GetAnchorNode() const { return m_anchorNode; }
  bool GetPathNotFound() const { return m_linkShared->pathNotFound.load(); }
  size_t GetPendingPathTasks() const { return m_pathTasks.size(); }
  // Waits for every path task started so far.
  void WaitForPathTasks();
  // Run by the worker right after it took the mode lock, with the flag that
  // asks it to stop (a test holds the worker there).
  void SetWorkerGate(std::function<void(const std::atomic<bool>&)> gate) {
    m_workerGate = std::move(gate);
  }

  int64_t GetCurrentNode() const { return m_currentNode; }
  int64_t GetHoveredNode() const { return m_hoveredNode; }
  float GetCursorRadius() const { return m_cursorRadius; }
  bool GetLinkingActive() const { return m_linkingActive; }
  const glm::vec3& GetSnappedPosition() const { return m_snappedPosition; }
  // What the last snapping frame found in its patch image.
  const SWCPatchResult& GetPatchResult() const { return m_patchResult; }
  SB::FBO* GetPatchTarget() const { return m_patchTarget.get(); }
  // The Sholl label the last frame drew ("<B> <unit>"), empty when none.
  const std::string& GetShollLabel() const { return m_shollLabel; }
  // The lock every mode change takes (held elsewhere, changes are dropped).
  std::mutex& GetModeMutex() { return m_mutex; }

 private:
  struct Frame;
  VoxelProject* Project() const;
  bool IsPrimaryHand() const;
  int SnappingChannel() const;
  bool RadiusLocked() const;
  SWCToolScene* Scene() const;
  // The controller's pose in project space (axes X, Y, Z in columns 0-2).
  glm::mat4 PoseInProject(const ControllerPtr& controller, const VoxelProject& project) const;
  void DialToNode(const SWCManager& swc, float s, float g);
  void Draw(const Frame& frame);
  void ShollStep(const Frame& frame);
  void ApplyRadialLayout(int mode);
  // Renders the patch in front of the controller, reads the channel back,
  // snaps the cursor onto the structure found and draws it.
  void SnapToPatch(const Frame& frame);
  void StartWorker(VoxelProject& project);
  void RunWorker(std::shared_ptr<SWCManager> swc, std::vector<glm::vec3> points);
  // Hands EnableAssistedControls to the engine thread; nothing once the tool
  // is gone.
  void PostAssistedControls(bool active);
  void StartTrace();
  void OnTheFlyPath(const Frame& frame);
  void ExtendTrace(SWCManager& swc, const ControllerPtr& controller);
  void ReportCalculation(const Frame& frame);

  int64_t m_currentNode = -1;
  int64_t m_hoveredNode = -1;
  float m_cursorRadius = 0.01f;
  std::vector<int64_t> m_traceNodes;
  int m_mode = Place;
  int m_previousMode = Place;
  glm::vec3 m_snappedPosition{0.0f};
  bool m_triggerHeld = false;
  float m_triggerHeldTime = 0.0f;
  bool m_touchpadTouched = false;
  int64_t m_lastHoveredNode = -1;
  int64_t m_anchorNode = -1;
  std::unique_ptr<SB::FBO> m_patchTarget;
  SWCPatchAnalysis m_patch;
  SWCPatchResult m_patchResult;
  SB::TexturePtr m_showIcon, m_hideIcon, m_checkMarkIcon, m_nextIcon, m_previousIcon, m_xIcon,
      m_spinIcon, m_blankIcon, m_arrowIcon, m_arrowXIcon;
  int m_nodeType = 0;
  bool m_linkingActive = false;
  // Held by the helper-graph worker for its whole run.
  std::mutex m_mutex;
  bool m_helperGraphStarted = false;
  std::atomic<bool> m_calculating{false};
  std::atomic<uint64_t> m_connectionsFound{0};
  // What path tasks write: shared with them, so a task finishing after the
  // tool is gone writes into memory that is still there.
  struct LinkingShared {
    std::atomic<bool> pathNotFound{false};
  };
  std::shared_ptr<LinkingShared> m_linkShared = std::make_shared<LinkingShared>();
  std::list<std::future<void>> m_pathTasks;
  // The worker is the tool's own: asked to stop and joined by the
  // destructor, so it never outlives the object it works for.
  std::thread m_worker;
  std::atomic<bool> m_stopWorker{false};
  int m_workerStarts = 0;
  std::function<void(const std::atomic<bool>&)> m_workerGate;
  // Cleared by the destructor; the worker's engine-thread calls check it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::string m_shollLabel;
  bool m_warnedShollInterval = false;
};

class SWCToolMenuHandler : public ToolMenuHandler {
 public:
  enum Tab : int { Manual = 0, Assisted = 1 };

  explicit SWCToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  // Also hears the project menus' actions.
  bool ReceivesSharedActions() const override { return true; }
  // The open project changed: both hands' snapping channels go back to 0
  // and assisted tracing stops.
  void ResetTool() override;
  // A value text that is not a decimal integer, or names no entry, changes
  // nothing (with a log line).
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  // The mode checkboxes from the logic's mode; nothing before the menu is
  // built.
  void RefreshModeCheckboxes();
  // The controls that must wait while the helper graph is computed.
  void EnableAssistedControls(bool active);
  int GetCurrentTab() const { return m_currentTab; }
  SWCToolLogic* GetLogic() const;

 private:
  GUIWidget* Find(const char* name) const;
  void SetChecked(const char* widget, bool checked);
  void SetLabel(const char* widget, const std::string& text, int style);
  void ResetTabs();
  void ShowCurrentTab();
  bool IsPrimaryHand() const;
  const char* Key(const char* stem) const;
  VoxelProject* Project() const;

  int m_currentTab = Manual;
  mutable std::string m_key;
};
