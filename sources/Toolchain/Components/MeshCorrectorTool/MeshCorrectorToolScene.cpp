// The mesh-correction tool's scene (the controller with the brush-radius
// dial) and its menu handler.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace {
// Used both as the button id in the touch events and as the index into the button states, so the
// two numberings must agree.
constexpr uint32_t kTouchpad = 3;
// The pressed bit of a button state.
constexpr int kPressedBit = 2;
// The middle of item 25 of the brush channel.
constexpr float kBrushStartPosition = 160.22124f / MeshCorrectorToolScene::kBrushItems;
}  // namespace

MeshCorrectorToolScene::MeshCorrectorToolScene(Tool* owner) : ToolScene(owner) {}

MeshCorrectorToolScene::~MeshCorrectorToolScene() = default;

void MeshCorrectorToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_dial = TwoAxisTouchpadDial();
  m_dial.itemCounts[0] = 4;
  m_dial.itemCounts[1] = kBrushItems;
  m_dial.positions[1] = kBrushStartPosition;
  m_dial.inertia[0] = true;
  m_dial.inertia[1] = false;
  // Picks the axis that is not active: 0 gives 1, and 1 gives 0.
  m_dial.targetAxis = (m_dial.activeAxis + 1) % 2;
  Tool* tool = GetOwner();
  // The callback keeps the raw owner pointer, so the tool must outlive any index change the dial
  // reports.
  m_dial.onIndexChanged = [tool] {
    // Circling on the pad must not also be taken as a swipe.
    if (SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
}

// A touch only arms the timer here; Update() hands it to the dial once kTouchDelay has passed.
bool MeshCorrectorToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                           uint32_t button) {
  if (button == kTouchpad) {
    m_touchController = controller;
    m_touchTime = 0.0f;
    m_touchDirectionTaken = false;
  }
  return false;
}

// Dropping the controller also cancels a touch still waiting out its delay, so a brief tap never
// sets the dial's touching flag.
bool MeshCorrectorToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                             uint32_t button) {
  if (button == kTouchpad) {
    m_touchController.reset();
    m_touchDirectionTaken = false;
    m_touchTime = 0.0f;
    m_dial.touching = false;
  }
  return false;
}

// Indices count from zero, so index 0 still gives one kBrushStep and index 24 gives 25 of them.
float MeshCorrectorToolScene::GetBrushRadius() const {
  return static_cast<float>(m_dial.currentIndices[1] + 1) * kBrushStep;
}

void MeshCorrectorToolScene::Update(float dt) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  // Past this check tool is known to be non-null, which the later GetController() call relies on.
  // Without a project the touch timer stands still too.
  if (!core || !core->GetCurrentProject()) return;
  if (m_touchController && !m_touchDirectionTaken) {
    m_touchTime += dt;
    if (m_touchTime > kTouchDelay) {
      m_dial.touching = true;
      const std::vector<glm::vec2>& axes = m_touchController->GetAxes();
      const glm::vec2 v = axes.empty() ? glm::vec2(0.0f) : axes[0];
      const float length = std::sqrt(v.x * v.x + v.y * v.y);
      // The dial gets a direction of unit length: (0.3, 0.4) has length 0.5 and becomes (0.6,
      // 0.8). A finger at the centre keeps its raw value, which avoids dividing by zero.
      m_dial.lastDirection = length > 0.001f ? v / length : v;
      m_touchDirectionTaken = true;
      m_touchTime = 0.0f;
    }
  }
  const ControllerPtr& controller = tool->GetController();
  if (controller) {
    // A pressed pad is a click, not a turn: the dial holds still.
    const std::vector<int>& states = controller->GetButtonStates();
    // The size test comes first because a controller may report fewer than four buttons. A state
    // of 1 lacks the pressed bit and lets the dial run; 2 or 3 stops it.
    if (states.size() > kTouchpad && (states[kTouchpad] & kPressedBit)) return;
  }
  UpdateTwoAxisTouchpadDial(m_dial, controller, dt);
}

void MeshCorrectorToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  // Both nodes are looked up anew on each load and become null without a model, so none from an
  // earlier model lingers.
  m_arrowNode = root ? root->Find("arrow") : nullptr;
  m_trackpadNode = root ? root->Find("trackpad") : nullptr;
}

void MeshCorrectorToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                             const ControllerPtr& controller) {
  if (m_trackpadNode && m_arrowNode) {
    const glm::mat4 A = glm::rotate(glm::mat4(1.0f), m_dial.flipAngle, glm::vec3(1, 0, 0));
    const int axis = m_dial.activeAxis & 1;
    // The same position turns the pad in opposite directions on the two axes: 0.5 is 0.5 radians
    // on axis 0 and -0.5 on axis 1.
    const float turn = axis == 1 ? -m_dial.positions[axis] : m_dial.positions[axis];
    const glm::mat4 B = glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 0, 1));
    // B applies first, so the pad spins about its own Z axis and is then flipped about X. The
    // arrow takes the flip alone and does not spin with the pad.
    m_trackpadNode->SetLocalTransform(A * B);
    m_trackpadNode->MarkTransformDirty();
    m_arrowNode->SetLocalTransform(A);
    m_arrowNode->MarkTransformDirty();
  } else if (!m_missingPartsReported) {
    m_missingPartsReported = true;
    Print(LOG_INFO,
          "Mesh corrector: the controller model has no \"trackpad\" or \"arrow\"; "
          "the brush dial is not shown.");
  }
  ToolScene::UpdateModelPose(model, batch, controller);
}

void MeshCorrectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  // Accepted without any work, so that it is not logged as unexpected below.
  if (action.action == "mesh_bounded_slice") return;
  if (action.action == "wrist_selection_action") {
    if (MeshCorrectorToolLogic* logic =
            GetOwner() ? GetOwner()->GetMeshCorrectorToolLogic() : nullptr)
      logic->CancelSelection();
    return;
  }
  Print(0, "Unexpected event %s", action.action.c_str());
}

void MeshCorrectorToolMenuHandler::ResetTool() {
  if (MeshCorrectorToolLogic* logic =
          GetOwner() ? GetOwner()->GetMeshCorrectorToolLogic() : nullptr)
    logic->ResetToSplitMode();
}
