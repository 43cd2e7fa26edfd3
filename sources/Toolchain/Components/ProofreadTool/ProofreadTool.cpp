// The proofread tool's logic (holds, clicks, the undo hold, the hovered
// node) and its scene (the settling dial and the two posed model nodes).

#include "Toolchain/Components/ProofreadTool/ProofreadTool.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Tool.h"

namespace {

constexpr uint32_t kProofreadTouchpad = 3;
constexpr uint32_t kProofreadTrigger = 4;

// The mean scale of the skeleton's own transform.
float ProofreadSkeletonScale(const SWCManager& swc) {
  // Each component is 1/sqrt(3), so the probe direction has length 1 and the length of its image
  // is the scale: a uniform scale of 2 gives 2. The zero w keeps the translation out of it.
  const float d = 0.57735026f;
  return glm::length(glm::vec3(swc.GetTransform() * glm::vec4(d, d, d, 0.0f)));
}

float ProofreadProjectScale(const BaseProject& project) {
  const ITransformation* t = project.GetTransformation();
  // A project without a transformation counts as unscaled.
  return t ? t->GetScale() : 1.0f;
}

}  // namespace

BaseProject* ProofreadToolLogic::Project() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? core->GetProject() : nullptr;
}

// A press only starts its timer from zero; the click actions wait for the release, when the length
// of the hold is known. Other buttons are left unhandled.
bool ProofreadToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                       uint32_t button) {
  if (button == kProofreadTrigger) {
    m_triggerDown = true;
    m_triggerTime = 0.0f;
    return true;
  }
  if (button == kProofreadTouchpad) {
    m_touchpadDown = true;
    m_touchpadTime = 0.0f;
    return true;
  }
  return false;
}

void ProofreadToolLogic::MoveToNextNode(BaseProject& project) {
  const std::shared_ptr<SWCManager> swc = project.GetSWCManager();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!swc || !core) return;
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // Without a VR world transform the anchor falls back to the origin and the move still goes
  // ahead.
  const glm::vec3 anchor = world ? world->GetTransformedAnchor() : glm::vec3(0.0f);
  swc->TeleportToNextNode(&project, core->GetCamera(), anchor);
}

bool ProofreadToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  if (button != kProofreadTrigger && button != kProofreadTouchpad) return false;
  BaseProject* project = Project();
  if (!project) {
    if (button == kProofreadTrigger) {
      m_triggerDown = false;
      m_triggerTime = 0.0f;
    } else {
      m_touchpadDown = false;
      m_touchpadTime = 0.0f;
      m_undoneDuringHold = false;
    }
    return false;
  }
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  if (button == kProofreadTrigger) {
    // m_hoveredNode is what the last Update found, so the pull acts on the node the user saw
    // marked. A pull of a second or more, or one on empty space, changes nothing but still ends
    // the hold and is consumed.
    if (m_triggerTime < kClickSeconds && m_hoveredNode != -1 && swc) {
      const int64_t node = m_hoveredNode;
      // The visit is set before the write so that the saved state can include it, and before the
      // move, which looks for an unvisited node.
      swc->SetVisited(node);
      swc->WriteJSON(project);
      if (swc->IsLeaf(node)) MoveToNextNode(*project);
    }
    m_triggerDown = false;
    m_triggerTime = 0.0f;
    return true;
  }
  // The timer alone can't tell a click from an undo hold, because Update sets it back to zero
  // after each undo: a release at 0.8 s may read only 0.05 s. The flag blocks the move in that
  // case, and the other branch clears it for the next hold.
  if (m_touchpadTime < kClickSeconds && !m_undoneDuringHold)
    MoveToNextNode(*project);
  else
    m_undoneDuringHold = false;
  m_touchpadDown = false;
  m_touchpadTime = 0.0f;
  return true;
}

void ProofreadToolLogic::Update(float dt) {
  // The timers run before the project check, so a hold keeps its true length while no project is
  // open.
  if (m_triggerDown) m_triggerTime += dt;
  if (m_touchpadDown) m_touchpadTime += dt;
  BaseProject* project = Project();
  if (!project) return;
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  m_hoveredNode = -1;
  if (swc) {
    const glm::vec3 tip = GetPointerPositionInProject(controller);
    glm::vec3 probe = tip;
    const NearestNodeInfo nearest = swc->GetNearestNode(probe);
    if (nearest.id != -1) {
      // nearest.value holds the radius in x and the centre in y, z, w. The gap from tip to node
      // surface is scaled by the project: a tip 5 units from the centre of a node of radius 3, at
      // scale 0.004, is 0.008 away and hovers; at 6 units it is 0.012 and does not. Inside the
      // node the gap is negative, which also passes.
      const float surface =
          (glm::distance(glm::vec3(nearest.value.y, nearest.value.z, nearest.value.w), tip) -
           nearest.value.x) *
          ProofreadProjectScale(*project);
      if (surface < 0.01f && swc->IsReady(nearest.id)) m_hoveredNode = nearest.id;
    }
  }
  DrawHoveredNode(controller);
  // Restarting the timer makes a long hold repeat: 1.6 s undoes at about 0.75 s and 1.5 s. The
  // flag is set even when there was no visit to undo, so the release is not taken for a click; the
  // controller vibrates only when a visit was undone.
  if (m_touchpadTime >= kUndoSeconds) {
    m_undoneDuringHold = true;
    m_touchpadTime = 0.0f;
    if (swc && swc->UndoLastVisit(project) && controller) controller->Vibrate(2.0f, 0);
  }
}

void ProofreadToolLogic::DrawHoveredNode(const ControllerPtr&) {
  if (m_hoveredNode == -1) return;
  BaseProject* project = Project();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (!project || !renderer) return;
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  const ITransformation* t = project->GetTransformation();
  if (!swc || !t) return;
  const glm::vec4 v = swc->GetVertex(m_hoveredNode, true);
  const glm::vec3 world(t->GetCorrectedTransform() * glm::vec4(v.y, v.z, v.w, 1.0f));
  // The marker has 2.5 times the node's radius, carried through both the project's and the
  // skeleton's scale.
  renderer->AddVertex(world, v.x * 2.5f * t->GetScale() * ProofreadSkeletonScale(*swc),
                      glm::ivec4(90, 20, 255, 255));
  renderer->AddSpheres();
}

ProofreadToolScene::~ProofreadToolScene() { m_dial.onIndexChanged = nullptr; }

void ProofreadToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  // Starting from a fresh dial drops any motion or callback left from an earlier initialization.
  m_dial = TwoAxisTouchpadDial();
  m_dial.itemCounts[0] = 4;
  m_dial.itemCounts[1] = 50;
  m_dial.positions[0] = 0.0f;
  m_dial.positions[1] = 0.7853982f;
  m_dial.inertia[0] = true;
  m_dial.inertia[1] = false;
  m_dial.wrap = true;
  m_dial.activeAxis = 0;
  m_dial.targetAxis = 0;
  m_dial.flipAngle = 0.0f;
  m_dial.currentIndices[0] = 0;
  m_dial.currentIndices[1] = 0;
}

void ProofreadToolScene::Update(float dt) {
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  UpdateTwoAxisTouchpadDial(m_dial, controller, dt);
}

void ProofreadToolScene::FindDialNodes(const ToolScene& scene, SB::SceneNode*& trackpad,
                                       SB::SceneNode*& arrow, bool& warned) {
  const std::shared_ptr<SB::SceneNode> root = scene.GetModel();
  trackpad = root ? root->Find("trackpad") : nullptr;
  arrow = root ? root->Find("arrow") : nullptr;
  // A missing model is not reported and leaves the flag unset, so a later load can still warn. If
  // both nodes are missing, only the trackpad is named.
  if ((!trackpad || !arrow) && root && !warned) {
    warned = true;
    Print(LOG_WARNING, "Controller model has no %s node: the dial is not shown on it",
          !trackpad ? "\"trackpad\"" : "\"arrow\"");
  }
}

void ProofreadToolScene::PoseDialNodes(const TwoAxisTouchpadDial& dial, SB::SceneNode* trackpad,
                                       SB::SceneNode* arrow) {
  const glm::mat4 F = glm::rotate(glm::mat4(1.0f), dial.flipAngle, glm::vec3(1, 0, 0));
  // The mask keeps the index within the two axes.
  const int axis = dial.activeAxis & 1;
  const float turn = axis == 1 ? -dial.positions[axis] : dial.positions[axis];
  const glm::mat4 R = glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 0, 1));
  if (trackpad) {
    // The turn is applied first, about the pad's own z axis, and the flip then tilts the result;
    // swapped, the pad would turn about the unflipped axis.
    trackpad->SetLocalTransform(F * R);
    trackpad->MarkTransformDirty();
  }
  if (arrow) {
    arrow->SetLocalTransform(F);
    arrow->MarkTransformDirty();
  }
}

void ProofreadToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  // These are raw pointers into the loaded model, so they are looked up again after every load.
  FindDialNodes(*this, m_trackpadNode, m_arrowNode, m_warnedMissingNodes);
}

void ProofreadToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                         const ControllerPtr& controller) {
  // The nodes are posed first so that the base class works with this frame's dial angles.
  PoseDialNodes(m_dial, m_trackpadNode, m_arrowNode);
  ToolScene::UpdateModelPose(model, batch, controller);
}
