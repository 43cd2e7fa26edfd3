#pragma once
// The proofread tool: a walk through the current project's neuron skeleton,
// node by node. The node nearest the pointer tip is shown as a violet
// sphere; a short trigger pull on it marks it visited and saves the
// proofreading state (and, on a leaf, carries the user on to the next
// unvisited node); a short touchpad click carries the user on at any time;
// holding the touchpad undoes the last visit once every 0.75 s.
//
// The visited marks, the saved file and the move belong to the project's
// SWCManager; this tool only turns controller input into those calls and
// draws the hovered node. Engine thread only.

#include <cstdint>

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/TwoAxisTouchpadDial.h"
#include "Toolchain/ToolScene.h"

class BaseProject;

namespace SB {
class SceneNode;
}

class ProofreadToolLogic : public ToolComponent {
 public:
  // A pull or click shorter than this is a click.
  static constexpr float kClickSeconds = 1.0f;
  // One visit is undone per this much touchpad hold.
  static constexpr float kUndoSeconds = 0.75f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ProofreadToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~ProofreadToolLogic() override = default;

  // Trigger and touchpad start a hold (with or without a project).
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  // With a project: the click actions; without one the hold just ends and
  // the event goes on (false).
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;
  // The violet sphere on the hovered node.
  void DrawHoveredNode(const ControllerPtr& controller);

  int64_t GetHoveredNode() const { return m_hoveredNode; }
  bool GetTriggerDown() const { return m_triggerDown; }
  float GetTriggerTime() const { return m_triggerTime; }
  bool GetTouchpadDown() const { return m_touchpadDown; }
  float GetTouchpadTime() const { return m_touchpadTime; }
  bool GetUndoneDuringHold() const { return m_undoneDuringHold; }

 private:
  BaseProject* Project() const;
  void MoveToNextNode(BaseProject& project);

  int64_t m_hoveredNode = -1;
  bool m_triggerDown = false;
  float m_triggerTime = 0.0f;
  bool m_touchpadDown = false;
  float m_touchpadTime = 0.0f;
  bool m_undoneDuringHold = false;
};

// The controller model with a dial that only coasts and settles (nothing
// engages it in this tool); its flip and turn pose the model's "trackpad"
// and "arrow" nodes. Other tools' scenes pose the same nodes the same way
// through ProofreadToolScene::PoseDialNodes.
class ProofreadToolScene : public ToolScene {
 public:
  explicit ProofreadToolScene(Tool* owner) : ToolScene(owner) {}
  ~ProofreadToolScene() override;

  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                       const ControllerPtr& controller) override;

  const TwoAxisTouchpadDial& GetDial() const { return m_dial; }
  SB::SceneNode* GetTrackpadNode() const { return m_trackpadNode; }
  SB::SceneNode* GetArrowNode() const { return m_arrowNode; }

  // The model's "trackpad" and "arrow" nodes (null when missing: logged
  // once per scene, and posing then skips them).
  static void FindDialNodes(const ToolScene& scene, SB::SceneNode*& trackpad, SB::SceneNode*& arrow,
                            bool& warned);
  // The arrow flipped by the dial's flip angle about x, the pad also turned
  // about z by the active axis's position (negated for axis 1).
  static void PoseDialNodes(const TwoAxisTouchpadDial& dial, SB::SceneNode* trackpad,
                            SB::SceneNode* arrow);

 private:
  TwoAxisTouchpadDial m_dial;
  SB::SceneNode* m_trackpadNode = nullptr;
  SB::SceneNode* m_arrowNode = nullptr;
  bool m_warnedMissingNodes = false;
};
