#pragma once
// The measuring tool: in distance mode every trigger click adds a point to
// a polyline whose segment and total lengths show live on the controller's
// screen, and finishing it stores a length measurement; in angle mode three
// clicks (first point, vertex, third point) store an angle. A stored point
// under the pointer can be grabbed with the trigger and moved, and a
// trigger release with the grip held deletes the measurement under the
// pointer. The measurements, their labels, their storage and their drawing
// belong to the current project's MeasuringToolManager; lengths are in the
// project's units, angles in degrees.
//
// Three components, the split every annotation tool follows:
// - MeasuringToolLogic: the controller behaviour;
// - MeasuringToolScene: the controller model with a 150 x 75 screen showing
//   the mode and the values;
// - MeasuringToolMenuHandler: undo and clear behind prompts, the mode and
//   two settings ("measureLineSegments", "measureWithinCutplanes").
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
class MeasuringToolManager;
class VoxelProject;

namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

class MeasuringToolScene : public ToolScene {
 public:
  static constexpr int kScreenWidth = 150;
  static constexpr int kScreenHeight = 75;

  explicit MeasuringToolScene(Tool* owner);
  ~MeasuringToolScene() override;

  void Initialize(const pugi::xml_node& element) override;
  // Renders the screen image every frame.
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;

  // The values shown from the next screen update on.
  void SetMode(bool angleMode) { m_angleMode = angleMode; }
  void SetLocal(float local) { m_local = local; }
  void SetTotal(float total) { m_total = total; }
  void SetAngle(float angle) { m_angle = angle; }
  bool GetMode() const { return m_angleMode; }
  float GetLocal() const { return m_local; }
  float GetTotal() const { return m_total; }
  float GetAngle() const { return m_angle; }

  // The screen image: "Load Project" without a project, else the mode and
  // its values with two decimals.
  void DrawScreen();
  SB::FBO* GetScreenTarget() const { return m_screen.get(); }
  SB::SceneNode* GetDisplayNode() const { return m_displayNode; }

 private:
  SB::Shader* m_screenShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
  std::unique_ptr<SB::FBO> m_screen;
  float m_local = 0.0f;
  float m_total = 0.0f;
  float m_angle = 0.0f;
  bool m_angleMode = false;
};

class MeasuringToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The moved measurements go to the session at most this often.
  static constexpr float kSyncSeconds = 0.05f;

  explicit MeasuringToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~MeasuringToolLogic() override = default;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // Nothing of its own to draw: the hidden query keeps the base's answer,
  // and the tool works with any data (IsRestricted false).

  // The radial menu's selections.
  void FinishMeasurement();
  void ToggleShowMeasurements();
  void ToggleAngleMode();
  void DrawDeleteCross();
  // The pointer tip in the current project's coordinates.
  glm::vec3 GetPointerPositionInProject(const ControllerPtr& controller) const;

  bool GetTriggerHeld() const { return m_triggerHeld; }
  bool GetDragging() const { return m_dragging; }
  bool GetSkipRelease() const { return m_skipRelease; }
  int GetPointCount() const { return m_pointCount; }
  int GetAnglePointCount() const { return m_anglePointCount; }
  float GetTotalLength() const { return m_totalLength; }
  const std::vector<glm::vec3>& GetPoints() const { return m_points; }
  const std::vector<float>& GetSegmentLengths() const { return m_segmentLengths; }
  // The radial labels and icon files the logic last set, Up, Down, Left,
  // Right (empty: untouched).
  const std::array<std::string, 4>& GetRadialLabels() const { return m_radialLabels; }
  const std::array<std::string, 4>& GetRadialIcons() const { return m_radialIcons; }
  // "show.pvr", "hide.pvr", "Measure_Ruler.pvr", "Measure_Angle.pvr",
  // "checkMark.pvr".
  static const std::array<const char*, 5> kIconFiles;
  const std::array<SB::TexturePtr, 5>& GetIcons() const { return m_icons; }

 private:
  MeasuringToolScene* Scene() const;
  // This hand's slot in the manager's hover records.
  int Hand() const;
  void ResetWork();
  void EndDrag(MeasuringToolManager& manager, bool angleMode);
  void StorePolyline(MeasuringToolManager& manager);
  void SetRadial(int direction, const char* icon, const char* label, std::function<void()> action);
  void Pulse(const ControllerPtr& controller) const;
  void SendMoved(MeasuringToolManager& manager, int kind);
  void DrawPreviews(MeasuringToolManager& manager, VoxelProject& project, const glm::vec3& P,
                    const glm::vec3& W);

  bool m_triggerHeld = false;
  bool m_dragging = false;
  bool m_skipRelease = false;
  float m_syncTimer = 0.0f;
  int32_t m_pointCount = 0;
  int32_t m_anglePointCount = 0;
  float m_totalLength = 0.0f;
  // The manager's hover record is looked up by hand every frame rather
  // than kept: the other hand, a reload or a session update can delete the
  // measurement under it, and every such change empties the records.
  std::vector<float> m_segmentLengths;
  std::vector<glm::vec3> m_points;
  glm::vec3 m_firstAnglePoint{0.0f};
  glm::vec3 m_vertex{0.0f};
  std::function<void()> m_finishAction;
  std::array<SB::TexturePtr, 5> m_icons;
  std::array<std::string, 4> m_radialLabels;
  std::array<std::string, 4> m_radialIcons;
};

class MeasuringToolMenuHandler : public ToolMenuHandler {
 public:
  explicit MeasuringToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  bool IsHidden() const override { return true; }
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  // The mode check box (when the menu is built) and the screen brought in
  // line with the manager's mode; the screen's values reset; measurements
  // shown. Nothing without a project.
  void SyncMode();

 private:
  GUIWidget* Find(const char* name) const;
  void SetChecked(const char* widget, bool checked);
  void FlagOtherHand(MeasuringToolManager& manager) const;
  void Prompt(const char* title, const char* text, std::function<void(MeasuringToolManager&)> act,
              bool resetScreen);
};
