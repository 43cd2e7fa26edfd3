#pragma once
// The tools of both hands: the current tool of each hand, the hand
// controllers the back end reports, and the button labels beside them. The
// tools' components and the input dispatch come with the tool-chain work.
//
// Engine thread only.

#include <memory>
#include <vector>

#include "SBFramework/SBVR/IVR.h"

class ControllerButtonLabels;
class Core;
class Tool;

class Toolchain {
 public:
  explicit Toolchain(Core* core = nullptr);
  ~Toolchain();
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // Once, with the GL context current, after the tools are in place: loads
  // the button labels' resources.
  void Init();
  // Per frame: the labels of each hand whose controller and tool are set,
  // while a headset shows the scene.
  void Update(float dt);

  // Takes the tool; it stays until the tool chain goes.
  Tool* AddTool(std::unique_ptr<Tool> tool);
  // The hand's current tool (primary: the right hand); null for none. A
  // tool not added here is not owned.
  void SetCurrentTool(bool primary, Tool* tool);
  Tool* GetCurrentTool(bool primary) const { return primary ? m_primaryTool : m_secondaryTool; }
  void SetControllers(SB::VR::IControllerPtr left, SB::VR::IControllerPtr right);

  ControllerButtonLabels* GetButtonLabels() const { return m_buttonLabels.get(); }

  // Every tool of both hands prepares its scene again on its next use (the
  // display device changed).
  void ResetToolScenes() { ++m_sceneResets; }
  int GetToolSceneResetCount() const { return m_sceneResets; }

 private:
  Core* m_core;
  std::unique_ptr<ControllerButtonLabels> m_buttonLabels;
  std::vector<std::unique_ptr<Tool>> m_tools;
  Tool* m_primaryTool = nullptr;
  Tool* m_secondaryTool = nullptr;
  SB::VR::IControllerPtr m_leftController;
  SB::VR::IControllerPtr m_rightController;
  int m_sceneResets = 0;
};
