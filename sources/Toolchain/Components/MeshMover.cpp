/*
 * Carries the selected surface mesh with a tool's controller. BeginGrab records the controller's
 * pose and the mesh's start matrix; on later frames Update has UpdateGrab turn the controller's
 * motion since then into a moved matrix and writes it back as the mesh's own transform. EndGrab
 * stores the result and returns to GRAB_NONE. The main and the attached project are tracked side
 * by side because their object spaces differ, and FindTarget picks the one that applies. The start
 * matrices are static and so common to all movers, while controller references and moved matrices
 * belong to one mover.
 */
#include "Toolchain/Components/MeshMover.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"

namespace {
constexpr float kTickStrength = 0.5f;
constexpr size_t kTriggerState = SB::VR::IController::BUTTON_TRIGGER;
// Button states from 2 up mean pressed.
constexpr int kPressedState = 2;

// Gives null for a null tool, so a non-null core also proves that the owner exists; Update relies
// on this when it asks the owner for its controller.
Core* CoreOf(const Tool* tool) { return tool ? tool->GetCore() : nullptr; }
}  // namespace

// Written by RefreshStartMatrices and read by UpdateGrab. Being static, they can be set from a
// const method.
glm::mat4 MeshMover::s_grabStartMain{1.0f};
glm::mat4 MeshMover::s_grabStartAttached{1.0f};

MeshMover* Tool::GetMeshMover() const { return FindComponent<MeshMover>(); }

MeshMover::MeshMover(Tool* owner) : ToolComponent(owner) {}

MeshMover::~MeshMover() = default;

// The main project comes first in the candidate array, so it wins when both projects have a
// selected mesh.
MeshMover::Target MeshMover::FindTarget() const {
  Target target;
  Core* core = CoreOf(GetOwner());
  if (!core) return target;
  VoxelProject* candidates[2] = {BaseProject::ToVoxelProject(core->GetProject()),
                                 core->GetAttachedProject()};
  for (int k = 0; k < 2; ++k) {
    VoxelProject* project = candidates[k];
    const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<SurfaceMesh> selected = manager ? manager->GetSelectedMesh() : nullptr;
    if (!selected) continue;
    target.project = project;
    target.meshSet = project->GetMeshSetPtr().get();
    target.attached = k == 1;
    // A selected mesh that left the set (removed by another tool) is not
    // moved; the set's own mesh of that name is the one drawn.
    if (target.meshSet) target.mesh = target.meshSet->FindMesh(selected->GetName());
    // The search ends at the first project with a selection, even if its set has no mesh of that
    // name. Callers must therefore test both meshSet and mesh before using them.
    return target;
  }
  return target;
}

// The controller must not be null; both callers check it. With a null transformation the result
// stays in world space.
glm::mat4 MeshMover::ControllerInObjectSpace(const ControllerPtr& controller,
                                             const ITransformation* transformation) const {
  Core* core = CoreOf(GetOwner());
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  glm::vec3 position = controller->GetPosition();
  glm::mat4 pose = controller->GetOrientation();
  if (world) {
    position = world->TransformPoint(position);
    pose = world->Multiply(pose);
  }
  if (transformation) {
    position = transformation->TransformPositionToObjectSpace(position);
    // The rotation is orthonormal: its transpose undoes it.
    pose = glm::transpose(transformation->GetRotation()) * pose;
  }
  // The translation is applied after the rotation, so the controller's position lands unrotated in
  // the last column, where UpdateGrab reads it.
  return glm::translate(glm::mat4(1.0f), position) * pose;
}

void MeshMover::ComputeGrabMatrices(const ControllerPtr& controller) {
  if (!controller) return;
  Core* core = CoreOf(GetOwner());
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
  m_grabControllerMain =
      ControllerInObjectSpace(controller, main ? main->GetTransformation() : nullptr);
  m_grabControllerAttached =
      ControllerInObjectSpace(controller, attached ? attached->GetTransformation() : nullptr);
}

int MeshMover::RefreshStartMatrices() const {
  const Target target = FindTarget();
  if (!target.meshSet || !target.mesh) return GRAB_NONE;
  // The set's matrix is included here, so Update has to take it off again before it writes the
  // mesh's own transform.
  const glm::mat4 start = target.meshSet->GetTransform() * target.mesh->GetTransform();
  if (target.attached) {
    s_grabStartAttached = start;
    return GRAB_ATTACHED;
  }
  s_grabStartMain = start;
  return GRAB_MAIN;
}

void MeshMover::BeginGrab(const ControllerPtr& controller) {
  Core* core = CoreOf(GetOwner());
  if (!core || !core->GetProject()) return;
  ComputeGrabMatrices(controller);
  // The start matrix is taken at the same moment as the controller reference. A mismatch between
  // the two would make the mesh jump on the first frame of the grab.
  const int state = RefreshStartMatrices();
  if (state != GRAB_NONE) {
    m_grabState = state;
    m_movedMeshName.clear();
  }
  // This stands outside the test above, so a playing narration pauses even when no mesh was
  // grabbed.
  NarrationPlayer* narration = core->GetNarrationPlayer();
  if (narration && narration->GetState() == NarrationPlayer::Playing) narration->PausePlaying();
}

void MeshMover::EndGrab(const ControllerPtr& controller) {
  (void)controller;
  Core* core = CoreOf(GetOwner());
  if (!core || !core->GetProject()) return;
  RefreshStartMatrices();
  m_grabState = GRAB_NONE;
  // The matrix is stored once, where the user let go: a store write per
  // frame of a grab would fill the project's log with matrices nobody reads.
  if (!m_movedMeshName.empty()) {
    // The project is chosen by what the grab really moved, not by FindTarget, since the selection
    // may have changed since the last applied frame.
    VoxelProject* project = m_movedMeshAttached ? core->GetAttachedProject()
                                                : BaseProject::ToVoxelProject(core->GetProject());
    const std::shared_ptr<MeshSet> meshSet = project ? project->GetMeshSetPtr() : nullptr;
    const std::shared_ptr<SurfaceMesh> mesh =
        meshSet ? meshSet->FindMesh(m_movedMeshName) : nullptr;
    if (mesh) meshSet->SetMeshTransform(mesh->GetTransform(), m_movedMeshName);
    m_movedMeshName.clear();
  }
  // Comes after the store above, so the key frame is taken with the final matrix already in the
  // project.
  AnnotationToolSupport::RecaptureKeyFrame(*this);
}

bool MeshMover::UpdateGrab(const ControllerPtr& controller) {
  Core* core = CoreOf(GetOwner());
  BaseProject* main = core ? core->GetProject() : nullptr;
  if (!controller || !main || m_grabState == GRAB_NONE) return false;
  const ITransformation* t1 = main->GetTransformation();
  VoxelProject* attached = core->GetAttachedProject();
  const ITransformation* t2 = attached ? attached->GetTransformation() : t1;

  // Travel for the haptic tick is measured in world space, so moving or scaling a project does not
  // change the tick spacing. With 0.05 as the limit, 0.04 of travel stays silent and 0.06 gives a
  // tick and a new reference point.
  const glm::vec3 position = glm::vec3(ControllerInObjectSpace(controller, nullptr)[3]);
  if (glm::distance(position, m_lastPulsePosition) > kPulseDistance) {
    m_lastPulsePosition = position;
    controller->Vibrate(kTickStrength, 0);
  }
  // Current pose times inverse start pose is the motion since the grab began. With no rotation, a
  // controller that went from x = 1 to x = 1.2 takes a mesh that started at x = 3 to x = 3.2.
  // Working from the start pose keeps rounding errors from adding up over frames.
  m_movedMatrixMain = ControllerInObjectSpace(controller, t1) * glm::inverse(m_grabControllerMain) *
                      s_grabStartMain;
  m_movedMatrixAttached = ControllerInObjectSpace(controller, t2) *
                          glm::inverse(m_grabControllerAttached) * s_grabStartAttached;
  return true;
}

void MeshMover::Update(float dt) {
  (void)dt;
  Core* core = CoreOf(GetOwner());
  if (!core || !core->GetProject()) return;
  const ControllerPtr controller = GetOwner()->GetController();
  const bool grabbing = UpdateGrab(controller);
  if (controller && grabbing) {
    // The branch follows which project has a selected mesh now.
    const Target target = FindTarget();
    if (target.meshSet && target.mesh) {
      const glm::mat4& moved = target.attached ? m_movedMatrixAttached : m_movedMatrixMain;
      // Undoes the set's matrix contained in the start matrix. With the set shifted by 2 and a
      // moved matrix at 3.2, the mesh's own transform becomes 1.2.
      const glm::mat4 matrix = glm::inverse(target.meshSet->GetTransform()) * moved;
      target.mesh->SetTransform(matrix);
      target.meshSet->SetIsTransformationDirty(true);
      m_movedMeshName = target.mesh->GetName();
      m_movedMeshAttached = target.attached;
      if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateMeshTransforms(m_movedMeshName, target.mesh->GetTransform());
    }
  }
  // On the virtual display a grab ends when the Trigger is let go, whether
  // or not the release reached the tool.
  VRSelector* selector = core->GetVRSelector();
  // Checked after the motion is applied, so EndGrab stores this frame's position. A state list too
  // short to hold the Trigger counts as released, and the GRAB_NONE test keeps EndGrab from
  // running again on later frames.
  if (controller && selector && selector->ShouldUseVirtualDisplay() && m_grabState != GRAB_NONE) {
    const std::vector<int>& states = controller->GetButtonStates();
    if (states.size() <= kTriggerState || states[kTriggerState] < kPressedState)
      EndGrab(controller);
  }
}
