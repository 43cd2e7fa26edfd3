#pragma once
// What a tool shows of itself in the hand: the controller model and the
// tool's objects, drawn into the tool chain's scene batch. Every scene class
// of the registry derives from it and shares its type id, so a tool has at
// most one scene. The plain scene ("DefaultToolScene") is this class.

#include <string>

#include "Toolchain/Components/ToolComponent.h"

namespace SB {
class Camera;
class IMaterialFactory;
class Model;
}  // namespace SB

class ToolScene : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ToolScene(Tool* owner = nullptr) : ToolComponent(owner) {}

  bool IsHidden() const override { return false; }
  // The factory the loaded model's materials come from.
  void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
  SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
  // Loads the hand's controller model (primary: the primary hand's); counts
  // the loads, which the tool chain triggers again after a change of
  // display device.
  virtual void LoadModel(bool primary) {
    m_loadedForPrimary = primary;
    ++m_loadCount;
  }
  int GetLoadCount() const { return m_loadCount; }
  bool GetLoadedForPrimary() const { return m_loadedForPrimary; }
  // Adds the scene's nodes to the batch for this camera.
  virtual void Draw(SB::Model* batch, SB::Camera* camera) {}

  // The model drawn for the left Oculus controller.
  void SetLeftOculusModelName(const std::string& name) { m_leftOculusModel = name; }
  const std::string& GetLeftOculusModelName() const { return m_leftOculusModel; }
  // The left Oculus model is a trace model (its name contains "trace"):
  // its buttons sit lower, and the labels on them move with them.
  bool UsesTraceModel() const { return m_leftOculusModel.find("trace") != std::string::npos; }

 private:
  std::string m_leftOculusModel;
  SB::IMaterialFactory* m_materialFactory = nullptr;
  int m_loadCount = 0;
  bool m_loadedForPrimary = false;
};
