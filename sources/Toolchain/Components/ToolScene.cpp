/*
 * Loads a tool's controller model, poses it at the hand and draws it. Initialize only reads the
 * XML into file names and part descriptions; LoadModel then picks the file for the hardware and
 * the hand and looks up the nodes by name. Draw goes through SubmitNode and UpdateModelPose, which
 * move the root and the moving parts and add the tree to the batch, then runs a separate highlight
 * pass and draws the batch. The node pointers in m_model point into the tree under m_model.root,
 * so a reload clears them before it replaces the root.
 */
#include "Toolchain/ToolScene.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <pugixml.hpp>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolFactory/ToolParameter.h"
#include "platform/SBGL.h"

namespace {
constexpr uint32_t kSceneTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
const glm::vec4 kHighlightColor(1.0f, 0.6f, 0.02f, 1.0f);

// The lookup result is used at once, so a parameter that may be left out has to be asked for with
// HasToolParameter first, as Initialize does for indicator, axis, axis_x and axis_y.
std::string SceneStringParameter(const ToolParameterMap& map, const char* name) {
  return FindToolParameter(map, name)->Get<std::string>();
}

// Whether every word of a numeric parameter's text is a number; the
// parameter reader takes what is not as 0, which hides a typing mistake.
bool IsSceneNumericText(const char* text) {
  std::istringstream words(text);
  std::string word;
  bool any = false;
  while (words >> word) {
    char* end = nullptr;
    std::strtof(word.c_str(), &end);
    // strtof has to consume the entire word: "0.5" passes, while "0.5x" stops at the x and fails.
    // Text without a single word leaves `any` false and is refused too.
    if (end == word.c_str() || *end != '\0') return false;
    any = true;
  }
  return any;
}

// glUniform works on the program in use, so the shader's Use has to come first. A uniform the
// program lacks has location -1 and is skipped.
void SetSceneFloat(const SB::Shader* shader, const char* name, float value) {
  const int location = shader->GetUniform(name).location;
  if (location != -1) glUniform1f(location, value);
}
void SetSceneVec4(const SB::Shader* shader, const char* name, const glm::vec4& value) {
  const int location = shader->GetUniform(name).location;
  if (location != -1) glUniform4fv(location, 1, glm::value_ptr(value));
}
}  // namespace

ToolScene::~ToolScene() {
  // The highlight model was given a node of the controller's tree, so it is emptied before the
  // assignment lets go of the root that holds this node.
  m_highlightModel.Clear();
  m_model = ControllerModel();
}

bool ToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                              uint32_t button) {
  if (button == kSceneTouchpad) SetTouchIndicatorVisible(controller, true);
  // Answering false leaves the event unhandled, so the tool's queue components still get their
  // turn with the touchpad.
  return false;
}

bool ToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&,
                                uint32_t button) {
  if (button == kSceneTouchpad) SetTouchIndicatorVisible(controller, false);
  return false;
}

void ToolScene::SetTouchIndicatorVisible(const ControllerPtr&, bool visible) {
  // Only the flag changes here; UpdateModelPose passes it on to the node. That way a touch may
  // arrive before a model is loaded, though LoadModel sets the flag back to false.
  m_model.touchMarkerVisible = visible;
}

void ToolScene::Initialize(const pugi::xml_node& element) {
  const pugi::xml_node handle = element.child("handlePrimary");
  const ToolParameterMap parameters = ReadToolParameters(handle);
  m_model.viveModel = SceneStringParameter(parameters, "viveModel");
  m_model.oculusModelLeft = SceneStringParameter(parameters, "oculusModelLeft");
  m_model.oculusModelRight = SceneStringParameter(parameters, "oculusModelRight");
  m_model.windowsModelLeft = SceneStringParameter(parameters, "windowsModelLeft");
  m_model.windowsModelRight = SceneStringParameter(parameters, "windowsModelRight");
  m_model.reverbModelLeft = SceneStringParameter(parameters, "reverbModelLeft");
  m_model.reverbModelRight = SceneStringParameter(parameters, "reverbModelRight");
  if (HasToolParameter(parameters, "indicator"))
    m_model.indicatorModel = SceneStringParameter(parameters, "indicator");

  int index = 0;
  for (pugi::xml_node partElement : handle.child("MovingParts").children("part")) {
    for (pugi::xml_node parameter : partElement.children("parameter")) {
      const std::string type = parameter.attribute("type").as_string();
      if ((type == "float" || type == "vec3") &&
          !IsSceneNumericText(parameter.attribute("value").as_string()))
        Print(LOG_WARNING,
              "Tool scene: moving part %d: parameter \"%s\" is not a number (\"%s\"); read as 0",
              index, parameter.attribute("name").as_string(),
              parameter.attribute("value").as_string());
    }
    const ToolParameterMap values = ReadToolParameters(partElement);
    MovingPart part;
    part.nodeName = SceneStringParameter(values, "node");
    part.scale = FindToolParameter(values, "scale")->Get<float>();
    part.translate = SceneStringParameter(values, "transformType") == "rotate" ? 0 : 1;
    // `axis` and `axis_x` fill the same field, and `axis` wins when both are given. The second
    // axis matters only to sliding parts, which move along it by the y value of an analog axis.
    if (HasToolParameter(values, "axis"))
      part.firstAxis = FindToolParameter(values, "axis")->Get<glm::vec3>();
    else if (HasToolParameter(values, "axis_x"))
      part.firstAxis = FindToolParameter(values, "axis_x")->Get<glm::vec3>();
    if (HasToolParameter(values, "axis_y"))
      part.secondAxis = FindToolParameter(values, "axis_y")->Get<glm::vec3>();
    const std::string input = SceneStringParameter(values, "input");
    // The prefix picks the kind of input and the rest its source: "axis1" gives axisIndex 1,
    // "buttonGrip" gives the grip button. A bare "axis" leaves atoi an empty text and so means
    // axis 0.
    if (input.rfind("axis", 0) == 0) {
      part.input = MovingPart::kAxis;
      part.axisIndex = std::atoi(input.c_str() + 4);
    } else if (input.rfind("button", 0) == 0) {
      const std::string name = input.substr(6);
      part.input = MovingPart::kButton;
      if (name == "Menu")
        part.button = SB::VR::IController::BUTTON_MENU;
      else if (name == "Grip")
        part.button = SB::VR::IController::BUTTON_GRIP;
      else if (name == "Touchpad")
        part.button = SB::VR::IController::BUTTON_TOUCHPAD;
      else if (name == "Trigger")
        part.button = SB::VR::IController::BUTTON_TRIGGER;
      else {
        Print(LOG_WARNING, "Tool scene: moving part \"%s\": unknown button \"%s\"; it stays put",
              part.nodeName.c_str(), name.c_str());
        part.input = MovingPart::kNone;
      }
    }
    // A zero axis cannot be normalised: the rotation would be NaN and throw
    // the whole controller model away.
    if (part.translate == 0 && part.input != MovingPart::kNone &&
        glm::length(part.firstAxis) == 0.0f) {
      Print(LOG_WARNING, "Tool scene: moving part \"%s\" rotates about a zero axis; it stays put",
            part.nodeName.c_str());
      // The part stays in the list, but UpdateModelPose passes over it, so its node keeps the
      // transform it was loaded with.
      part.skipped = true;
    }
    m_model.parts.push_back(std::move(part));
    ++index;
  }
  for (pugi::xml_node hide : handle.children("node_to_hide"))
    m_model.nodesToHide.emplace_back(hide.attribute("name").as_string());
  m_highlightShader =
      SB::ShaderManager::GetInstance().GetShader("HighlightedSurface.vs", "HighlightedSurface.fs");
}

// The Vive has one model for both hands; the other families have a pair, of which the primary hand
// takes the right one. A type without a case of its own gets the Oculus pair.
std::string ToolScene::GetModelFile(int controllerType, bool primary) const {
  switch (controllerType) {
    case SB::VR::IVR::HW_VIVE: return m_model.viveModel;
    case SB::VR::IVR::HW_WINDOWS_MR:
      return primary ? m_model.windowsModelRight : m_model.windowsModelLeft;
    case SB::VR::IVR::HW_WINDOWS_MR_FIRST_GEN:
      return primary ? m_model.reverbModelRight : m_model.reverbModelLeft;
    default: return primary ? m_model.oculusModelRight : m_model.oculusModelLeft;
  }
}

const char* ToolScene::GetPlaneNode(int controllerType) {
  return controllerType == SB::VR::IVR::HW_WINDOWS_MR_FIRST_GEN ? "cutplane_group1" : "Plane001";
}

void ToolScene::LoadModel(bool primary) {
  m_loadedForPrimary = primary;
  ++m_loadCount;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
  const int controllerType = vr ? vr->GetHardwareType() : kNoBackEndControllerType;

  SB::SceneReader reader;
  reader.SetMaterialFactory(m_materialFactory);
  // Everything that points into the old tree is dropped before the reset below can free it: the
  // queued highlight, the named nodes and the nodes of the moving parts.
  m_highlightModel.Clear();
  m_highlightPending = false;
  m_model.touchMarker = m_model.highlight = m_model.indicator = nullptr;
  for (MovingPart& part : m_model.parts) part.node = nullptr;
  m_model.root.reset(reader.Load(GetModelFile(controllerType, primary), 0));
  // A model that cannot be loaded is replaced by an empty node, so the lookups and AddChild below
  // can rely on a root.
  if (!m_model.root) m_model.root = std::make_shared<SB::SceneNode>("root");
  if (!m_model.indicatorModel.empty()) {
    SB::SceneNode* indicator = reader.Load(m_model.indicatorModel, 0);
    if (indicator) {
      // The new name lets the lookup of "indicator" further down find this node whatever its file
      // calls it; for that it also has to hang under the root by then.
      indicator->SetName("indicator");
      m_model.root->AddChild(indicator);
    }
  }
  m_model.root->UpdateMaterials(true);
  for (MovingPart& part : m_model.parts) {
    part.node = m_model.root->Find(part.nodeName);
    if (part.node) {
      // Taken at each load, before a pose is applied to the new node. UpdateModelPose starts from
      // this transform every time, so a part's movement does not add up from frame to frame.
      part.restTransform = part.node->GetLocalTransform();
    } else if (!part.warned) {
      // The part descriptions outlive a reload and `warned` with them, so a missing node is
      // reported once and not at each load.
      Print(LOG_WARNING, "Tool scene: moving part \"%s\" is not in the model; it is left out",
            part.nodeName.c_str());
      part.warned = true;
    }
  }
  for (const std::string& name : m_model.nodesToHide)
    if (SB::SceneNode* node = m_model.root->Find(name)) node->SetVisible(false);
  m_model.indicator = m_model.root->Find("indicator");
  m_model.touchMarker = m_model.root->Find("track_pip_group1");
  m_model.highlight = m_model.root->Find("body_highlight");
  if (m_model.touchMarker) m_model.touchMarker->SetVisible(false);
  if (m_model.highlight) m_model.highlight->SetVisible(false);
  m_model.touchMarkerVisible = false;
  if (SB::SceneNode* plane = m_model.root->Find(GetPlaneNode(controllerType)))
    plane->SetVisible(false);
}

// The controller's tree only joins the batch, while the highlight is drawn at once and therefore
// before the batch. Without a camera the tree is still added, but the highlight is dropped and
// nothing is drawn here.
void ToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  if (!batch) return;
  SubmitNode(m_model, GetOwner() ? GetOwner()->GetController() : nullptr, batch);
  DrawHighlight(camera);
  if (camera) batch->Draw(camera);
}

void ToolScene::SubmitNode(ControllerModel& model, const ControllerPtr& controller,
                           SB::Model* batch) {
  if (model.indicator) model.indicator->SetVisible(m_indicatorVisible);
  UpdateModelPose(model, batch, controller);
  // The pending flag follows the latest submission: a model that is not highlighted also cancels a
  // highlight still waiting to be drawn.
  if (model.highlighted && model.highlight) {
    m_highlightModel.AddNode(model.highlight);
    m_highlightPending = true;
  } else {
    m_highlightPending = false;
  }
}

void ToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                const ControllerPtr& controller) {
  // Leaving early also skips AddNode at the end, so without a controller, without a root or on a
  // stereo display the model does not reach the batch.
  if (!controller || !model.root) return;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  if (selector && selector->GetIsStereoDisplay()) return;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  const glm::vec3 p =
      world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
  const glm::mat4 r =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  // The translation stands to the left of the orientation, so the model turns about its own origin
  // and that origin lands on the controller's position.
  model.root->SetLocalTransform(glm::translate(glm::mat4(1.0f), p) * r);
  model.root->MarkInstancesDirty();
  model.root->MarkTransformDirty();

  const std::vector<glm::vec2>& axes = controller->GetAxes();
  const std::vector<int>& states = controller->GetButtonStates();
  for (MovingPart& part : model.parts) {
    if (!part.node || part.skipped) continue;
    glm::vec2 value(0.0f);
    if (part.input == MovingPart::kAxis) {
      if (part.axisIndex < 0 || static_cast<size_t>(part.axisIndex) >= axes.size()) {
        if (!part.warned)
          Print(LOG_WARNING,
                "Tool scene: moving part \"%s\" reads axis %d, which the controller lacks; it "
                "stays put",
                part.nodeName.c_str(), part.axisIndex);
        // LoadModel uses the same flag for a missing node, so a part reports only one of the two
        // problems. Going back to the rest transform undoes a movement left from an earlier frame.
        part.warned = true;
        part.node->SetLocalTransform(part.restTransform);
        continue;
      }
      value = axes[static_cast<size_t>(part.axisIndex)];
    } else if (part.input == MovingPart::kButton) {
      const size_t button = static_cast<size_t>(part.button);
      // Only the bit of value 2 counts: a state of 3 gives (1, 0), a state of 1 gives zero. A
      // button part thus has two positions, and the second axis does not move it because y stays
      // 0.
      value = button < states.size() && (states[button] & 2) != 0 ? glm::vec2(1.0f, 0.0f)
                                                                  : glm::vec2(0.0f);
    }
    // A back end reporting NaN must not leave the part at NaN.
    if (!std::isfinite(value.x) || !std::isfinite(value.y)) value = glm::vec2(0.0f);
    glm::mat4 local = part.restTransform;
    if (part.translate == 0) {
      // Rotation uses x alone, in radians: a value of 0.5 with a scale of 0.4 turns the part by
      // 0.2. The axis is normalised, so its length has no effect.
      local = glm::rotate(local, value.x * part.scale, glm::normalize(part.firstAxis));
    } else {
      // For a sliding part the length of the axis does count: x = 0.5, scale 0.02 and axis (0, 0,
      // 2) move it by 0.02 along z of its rest frame.
      local = glm::translate(local, value.x * part.scale * part.firstAxis);
      local = glm::translate(local, value.y * part.scale * part.secondAxis);
    }
    part.node->SetLocalTransform(local);
    part.node->MarkInstancesDirty();
  }
  if (model.touchMarker) model.touchMarker->SetVisible(model.touchMarkerVisible);
  // With a null batch only the pose is updated.
  if (batch) batch->AddNode(model.root.get());
}

void ToolScene::DrawHighlight(SB::Camera* camera) {
  if (!m_highlightPending) return;
  // Cleared before the checks below can return, so one submission is drawn at most once.
  m_highlightPending = false;
  if (!camera || !m_highlightShader || !m_highlightShader->IsValid()) {
    // The queued node is dropped, so that submissions which cannot be drawn do not pile up in the
    // highlight model.
    m_highlightModel.Clear();
    return;
  }
  // The state is read before anything is changed, because the end of the function puts back these
  // very values. The initial ones are OpenGL's defaults.
  GLint depthFunction = GL_LESS;
  GLboolean depthMask = GL_TRUE;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  const GLboolean cull = glIsEnabled(GL_CULL_FACE);
  const GLboolean blend = glIsEnabled(GL_BLEND);
  glDisable(GL_CULL_FACE);
  // GL_ALWAYS lets the highlight cover what is already drawn even where that is nearer, while its
  // own depth can still be written. With culling off, back faces are drawn as well.
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  const SB::Shader* shader = m_highlightShader;
  shader->Use();
  SetSceneFloat(shader, "u_instanced", 1.0f);
  SetSceneVec4(shader, "u_highlightColor", kHighlightColor);
  // The highlight is drawn twice, with u_mode 1 and then 0. A uniform keeps its value until it is
  // set again, so each draw needs its mode set just before it.
  SetSceneFloat(shader, "u_mode", 1.0f);
  m_highlightModel.DrawWithShader(camera, m_highlightShader, false);
  SetSceneFloat(shader, "u_mode", 0.0f);
  m_highlightModel.DrawWithShader(camera, m_highlightShader, true);
  // Put back what the pass changed, so what is drawn after it (the batch,
  // the menus) sees the state it expects.
  if (cull) glEnable(GL_CULL_FACE);
  // Culling was switched off above and at most needs switching on again. Blending is not set in
  // this function, so restoring it in both directions covers a change made inside the draw calls.
  if (blend)
    glEnable(GL_BLEND);
  else
    glDisable(GL_BLEND);
  glDepthMask(depthMask);
  glDepthFunc(static_cast<GLenum>(depthFunction));
}
