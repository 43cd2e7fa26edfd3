#pragma once
// The coordinate tool reads out where the pointer tip is: a small screen on
// the controller model shows the coordinate system, its unit and the three
// coordinates of the tip, in world coordinates (metres) or in the current
// project's own coordinates and unit. A touchpad release switches between
// the two; a trigger release moves the volume project's crosshair to the
// tip. It follows the counting tool's split with a scene that holds the
// behaviour and a menu without actions.
//
// Engine thread only.

#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

class CoordinateReaderScene : public ToolScene {
 public:
  static constexpr int kScreenWidth = 150;
  static constexpr int kScreenHeight = 75;

  explicit CoordinateReaderScene(Tool* owner);
  ~CoordinateReaderScene() override;

  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;

  // The pointer tip in the shown system; sets the unit text to match.
  glm::vec3 ReadCoordinate(const ControllerPtr& controller);
  void DrawScreen();

  const std::string& GetCoordinateSystem() const { return m_coordinateSystem; }
  const std::string& GetUnitText() const { return m_unitText; }
  const glm::vec3& GetCoordinate() const { return m_coordinate; }
  // The two texts of the screen as DrawScreen lays them out.
  std::string GetSystemText() const;
  std::string GetValuesText() const;
  SB::FBO* GetScreenTarget() const { return m_screenTarget.get(); }

 private:
  void DrawTipPoint();

  std::string m_coordinateSystem = "World";
  std::string m_unitText = "m";
  std::string m_projectUnit;
  glm::vec3 m_coordinate{0.0f};
  std::unique_ptr<SB::FBO> m_screenTarget;
  SB::Shader* m_screenShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
};

class CoordinateToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CoordinateToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("CoordinateToolMenu.xml"); }
  // The menu only explains the tool: it has no actions.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
