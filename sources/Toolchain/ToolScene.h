#pragma once
// What a tool shows of itself in the hand: the model of the hand's
// controller, kept at the controller's pose, its buttons, trigger and
// thumbstick moving as the user works the real controller, a few marked
// nodes shown or hidden (a pointer indicator, a touch marker on the pad, a
// highlight shell), and the shell drawn in a second pass on top of
// everything while the scene is highlighted.
//
// Which file is loaded depends on the back end's controller kind and the
// hand; the files, the moving parts and the nodes to hide come from the
// scene's `component` element of Toolchain.xml (its `handlePrimary` child).
// Every scene class of the registry derives from this one and shares its
// type id, so a tool has at most one scene. The plain scene
// ("DefaultToolScene") is this class.
//
// Engine thread only; loading and drawing need the engine's GL context.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBScene/SBModel.h"
#include "Toolchain/Components/ToolComponent.h"

namespace SB {
class Camera;
class IMaterialFactory;
class SceneNode;
class Shader;
}  // namespace SB

class ToolScene : public ToolComponent {
 public:
  // One node of the model driven by a controller input.
  struct MovingPart {
    enum Input : int { kNone = 0, kAxis = 1, kButton = 2 };
    std::string nodeName;
    SB::SceneNode* node = nullptr;  // into the model's root; null until loaded
    float scale = 0.0f;             // radians (rotation) or model units per input unit
    glm::vec3 firstAxis{0.0f};      // rotation axis, or the x input's direction
    glm::vec3 secondAxis{0.0f};     // the y input's direction (translations)
    int translate = 1;              // 0 rotates, 1 translates
    int input = kNone;
    int button = 0;
    glm::mat4 restTransform{1.0f};
    int axisIndex = 0;
    // A rotation about a zero axis never moves (warned of at Initialize).
    bool skipped = false;
    // A node missing from the model, or an axis the controller lacks, was
    // warned of (once per part): the part keeps its rest pose.
    bool warned = false;
  };

  struct ControllerModel {
    std::shared_ptr<SB::SceneNode> root;
    SB::SceneNode* touchMarker = nullptr;  // "track_pip_group1"
    SB::SceneNode* highlight = nullptr;    // "body_highlight"
    SB::SceneNode* indicator = nullptr;    // "indicator"
    std::vector<MovingPart> parts;
    std::string viveModel;
    std::string oculusModelLeft;
    std::string oculusModelRight;
    std::string windowsModelLeft;
    std::string windowsModelRight;
    std::string reverbModelLeft;
    std::string reverbModelRight;
    std::string indicatorModel;
    std::vector<std::string> nodesToHide;
    bool touchMarkerVisible = false;
    bool highlighted = false;
  };

  // The controller kind used when no back end is active.
  static constexpr int kNoBackEndControllerType = 4;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ToolScene(Tool* owner = nullptr) : ToolComponent(owner) {}
  ~ToolScene() override;

  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // Reads the model description; a second call appends its parts and nodes
  // to hide again.
  void Initialize(const pugi::xml_node& element) override;
  bool IsHidden() const override { return false; }

  // The factory the loaded model's materials come from.
  void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
  SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
  // Loads the hand's controller model (primary: the primary hand's file),
  // replacing the previous one; counts the loads, which the tool chain
  // triggers again after a change of display device.
  virtual void LoadModel(bool primary);
  int GetLoadCount() const { return m_loadCount; }
  bool GetLoadedForPrimary() const { return m_loadedForPrimary; }
  // Poses the model at the owner's controller, adds it to the batch, draws
  // the highlight shell and then the batch.
  virtual void Draw(SB::Model* batch, SB::Camera* camera);

  // Whether the tool is at work on the current project this frame (its
  // logic sets it each update); false when there is nothing to act on.
  void SetBusy(bool busy) { m_busy = busy; }
  bool IsBusy() const { return m_busy; }

  std::shared_ptr<SB::SceneNode> GetModel() const { return m_model.root; }
  void SetHighlighted(bool highlighted) { m_model.highlighted = highlighted; }
  bool IsHighlighted() const { return m_model.highlighted; }
  // Whether the tool is working on surfaces (meshes) rather than on whole
  // projects this frame; the transformation tool sets it every frame.
  void SetSurfaceMode(bool surfaceMode) { m_surfaceMode = surfaceMode; }
  bool GetSurfaceMode() const { return m_surfaceMode; }
  void SetIndicatorVisible(bool visible) { m_indicatorVisible = visible; }
  bool GetIndicatorVisible() const { return m_indicatorVisible; }
  // The left Oculus model is a trace model (its name contains "trace"):
  // its buttons sit lower, and the labels on them move with them.
  bool HasTraceModel() const { return m_model.oculusModelLeft.find("trace") != std::string::npos; }
  bool UsesTraceModel() const { return HasTraceModel(); }
  void SetLeftOculusModelName(const std::string& name) { m_model.oculusModelLeft = name; }
  const std::string& GetLeftOculusModelName() const { return m_model.oculusModelLeft; }

  // The indicator, the pose and the parts, and the highlight node collected.
  void SubmitNode(ControllerModel& model, const ControllerPtr& controller, SB::Model* batch);
  // Nothing without a controller, without a model or on the stereo display.
  virtual void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                               const ControllerPtr& controller);
  void SetTouchIndicatorVisible(const ControllerPtr& controller, bool visible);
  bool GetTouchIndicatorVisible() const { return m_model.touchMarkerVisible; }
  // The highlight shell on top of everything, when SubmitNode collected it;
  // the GL state it changes is restored.
  void DrawHighlight(SB::Camera* camera);

  const ControllerModel& GetControllerModel() const { return m_model; }
  ControllerModel& GetControllerModel() { return m_model; }
  // The file LoadModel reads for a controller kind and hand, and the plane
  // node it hides.
  std::string GetModelFile(int controllerType, bool primary) const;
  static const char* GetPlaneNode(int controllerType);

 protected:
  ControllerModel m_model;

 private:
  SB::IMaterialFactory* m_materialFactory = nullptr;
  bool m_indicatorVisible = false;
  bool m_busy = false;
  bool m_surfaceMode = false;
  SB::Shader* m_highlightShader = nullptr;
  SB::Model m_highlightModel;
  bool m_highlightPending = false;
  int m_loadCount = 0;
  bool m_loadedForPrimary = false;
};
