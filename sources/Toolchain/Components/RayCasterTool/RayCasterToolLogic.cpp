// The ray caster tool's box, cast, reset and save (see RayCasterTool.h).

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Tool.h"

namespace {

constexpr int kRayCasterSelect = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr int kRayCasterEnter = static_cast<int>(RadialMenuButtonEvent::Enter);
constexpr int kRayCasterLeave = static_cast<int>(RadialMenuButtonEvent::Exit);

}  // namespace

RayCasterToolLogic::~RayCasterToolLogic() = default;

// Null when the component has no owner, so the lookups below test one result for both a missing
// tool and a missing core.
Core* RayCasterToolLogic::CoreOf() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

RayCaster* RayCasterToolLogic::CurrentCaster() const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  return project ? project->GetRayCaster() : nullptr;
}

// A missing client reads as Offline. Callers rely on this: once the state is Connected or
// Recording the client pointer cannot be null, so they use it without a test of its own.
int RayCasterToolLogic::ClientState() const {
  Core* core = CoreOf();
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return client ? client->GetState() : MultiplayerClient::Offline;
}

void RayCasterToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_increaseIcon = textures.GetTexture("Drone_SelfieStickUP.pvr");
  m_decreaseIcon = textures.GetTexture("Drone_SelfieStickDOWN.pvr");
  m_resetIcon = textures.GetTexture("Cutplane_ResetCut.pvr");
  m_saveIcon = textures.GetTexture("roiButton.pvr");
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  const int up = static_cast<int>(RadialMenuDirection::Up);
  const int down = static_cast<int>(RadialMenuDirection::Down);
  const int left = static_cast<int>(RadialMenuDirection::Left);
  const int right = static_cast<int>(RadialMenuDirection::Right);
  radial->SetButtonIcon(up, m_increaseIcon);
  // Up and down work by hovering: entering the button starts the length change and Update carries
  // it on each frame. Leaving or selecting ends it, so both events need the stop callback.
  radial->SetButtonCallback(up, kRayCasterEnter, [this] { StartIncreasing(); });
  radial->SetButtonCallback(up, kRayCasterLeave, [this] { StopResizing(); });
  radial->SetButtonCallback(up, kRayCasterSelect, [this] { StopResizing(); });
  radial->SetButtonLabel(up, "Increase Max Distance");
  radial->SetButtonIcon(down, m_decreaseIcon);
  radial->SetButtonCallback(down, kRayCasterEnter, [this] { StartDecreasing(); });
  radial->SetButtonCallback(down, kRayCasterLeave, [this] { StopResizing(); });
  radial->SetButtonCallback(down, kRayCasterSelect, [this] { StopResizing(); });
  radial->SetButtonLabel(down, "Decrease Max Distance");
  radial->SetButtonIcon(left, m_resetIcon);
  radial->SetButtonCallback(left, kRayCasterSelect, [this] { ResetRayCaster(); });
  radial->SetButtonLabel(left, "Reset Ray Caster");
  radial->SetButtonIcon(right, m_saveIcon);
  radial->SetButtonCallback(right, kRayCasterSelect, [this] { SaveActiveSite(); });
  radial->SetButtonLabel(right, "Save Active Site");
}

// Rounds to the nearest multiple of step, with one step as the smallest result. With step 0.25, a
// side of 0.4 becomes 0.525 after adding half a step, loses the remainder 0.025 and ends at 0.5; a
// side of 0.1 gives 0.25. The step must be above zero, which SnapStep guarantees when it returns
// true.
float RayCasterToolLogic::SnapSide(float side, double step) {
  if (step > side) return static_cast<float>(step);
  const float c = static_cast<float>(side + step * 0.5);
  return static_cast<float>(static_cast<double>(c) - std::fmod(static_cast<double>(c), step));
}

// The step is one voxel as a fraction of the stack's x extent: a stack 2.0 wide with voxels of
// 0.01 has 200 of them, so the step is 0.005. On false, step is left untouched.
bool RayCasterToolLogic::SnapStep(double& step) const {
  Core* core = CoreOf();
  VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!project) return false;
  const float voxels = project->GetStackSize().x / project->GetProjectFile().GetVoxelSize().x;
  // An empty or unreadable stack has no voxel to snap to.
  if (!std::isfinite(voxels) || !(voxels > 0.0f)) return false;
  step = 1.0 / static_cast<double>(voxels);
  return true;
}

void RayCasterToolLogic::SetBoxHalfSide(float side) {
  // A slider or a peer that sends no number leaves the box as it is.
  if (!std::isfinite(side)) return;
  double step = 0.0;
  if (!SnapStep(step)) return;
  // The base stays square, so x and z are written together; the length in y is changed by the
  // radial menu alone.
  m_boxHalfSize.x = m_boxHalfSize.z = SnapSide(side, step);
}

void RayCasterToolLogic::Update(float) {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return;
  double step = 0.0;
  // Repeated each frame because the step depends on the current stack: a side snapped for one
  // stack moves onto the grid of the next. A side already on the grid stays there.
  if (SnapStep(step)) m_boxHalfSize.x = m_boxHalfSize.z = SnapSide(m_boxHalfSize.x, step);
  RayCaster* caster = project->GetRayCaster();
  const ControllerPtr& controller = GetOwner()->GetController();
  // While ray data is present the box is frozen, so m_boxTransform still holds the pose of the
  // cast when SaveActiveSite hands it to AddSite.
  if (!caster || !controller || caster->GetHasRayData()) return;
  if (m_increasingLength || m_decreasingLength) {
    m_boxHalfSize.y += m_increasingLength ? kLengthStep : -kLengthStep;
    m_boxHalfSize.y = std::clamp(m_boxHalfSize.y, kMinLength, kMaxLength);
  }
  // Runs even when the box is not drawn below, since CastAtBox takes whatever transform the last
  // update left.
  UpdateBox();
  const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  const bool capturing =
      keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
  if (!capturing && !caster->GetExportRequested())
    caster->DrawBox(m_boxTransform, core->GetUserGeometrySync());
}

// Uses core, project and controller without testing them; Update has done so before calling.
// Without a transformation or world transform the previous pose stays in force.
void RayCasterToolLogic::UpdateBox() {
  Core* core = CoreOf();
  VoxelProject* project = core->GetCurrentProject();
  const ITransformation* t = project->GetTransformation();
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const ControllerPtr& controller = GetOwner()->GetController();
  if (!t || !world) return;
  const float ratio = t->GetScale() / t->GetDefaultScaleFactor();
  // The shift applies first, then the scale, so the local point (0, 1, 1) lands on the origin,
  // where the controller will be. With ratio 1 and a half length of 0.5, the local point (0, -1,
  // 1) lands at (0, -1, 0): the box extends along -y from the hand.
  const glm::mat4 L =
      glm::scale(glm::mat4(1.0f),
                 ratio * glm::vec3(m_boxHalfSize.x, m_boxHalfSize.y, m_boxHalfSize.x)) *
      glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -1.0f));
  const glm::mat4 rotation(glm::mat3(controller->orientation));
  const glm::mat4 W = world->Multiply(rotation);
  const glm::mat4 Ti = t->GetCorrectedITransform();
  const glm::vec4 p = Ti * glm::vec4(world->TransformPoint(controller->position), 1.0f);
  if (m_lockMode == Unlocked) {
    m_boxPose = Ti * W;
    m_flipped = false;
  } else {
    const glm::mat4 R = t->GetTransform();
    // The zero w keeps translation out: this is the direction the controller's -y axis points in
    // world space.
    const glm::vec4 d = W * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    glm::mat4 M0(1.0f);
    glm::vec4 a(0.0f);
    // Each column of M0 says where that box axis goes. The box's length runs along -y, which Axial
    // sends to -z, Sagittal to +x and Coronal leaves alone; a is that same project axis in world
    // space, so the two must be changed together.
    switch (m_lockMode) {
      case Axial:
        M0[0] = glm::vec4(1, 0, 0, 0);
        M0[1] = glm::vec4(0, 0, 1, 0);
        M0[2] = glm::vec4(0, -1, 0, 0);
        a = -R[2];
        break;
      case Sagittal:
        M0[0] = glm::vec4(0, 1, 0, 0);
        M0[1] = glm::vec4(-1, 0, 0, 0);
        M0[2] = glm::vec4(0, 0, 1, 0);
        a = R[0];
        break;
      case Coronal: a = -R[1]; break;
      default: break;
    }
    // A negative dot product means the hand points against the locked axis. With a = (0, -1, 0)
    // and d = (0, 1, 0) it is -1, and the box turns over.
    m_flipped = glm::dot(a, d) < 0.0f;
    // The hand's rotation is left out here, so a locked box keeps its axes however the controller
    // is turned.
    m_boxPose = M0 * Ti * t->GetRotation();
  }
  // Replaces the translation in both modes, because the products above carry one that is not the
  // controller's position.
  m_boxPose[3] = p;
  // Half a turn about the box's x axis: a locked box lies on the side the
  // controller points to.
  const glm::mat4 F = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, -1.0f));
  // F stands between the pose and L, so the half turn pivots on the controller's position and not
  // on the box's centre.
  m_boxTransform = m_flipped ? m_boxPose * F * L : m_boxPose * L;
}

bool RayCasterToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  return CastAtBox(button);
}

// Returns true only when a cast was made or sent. Existing ray data blocks another cast until it
// is cleared.
bool RayCasterToolLogic::CastAtBox(uint32_t button) {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster || button != SB::VR::IController::BUTTON_TRIGGER || !GetOwner()->GetController() ||
      caster->GetHasRayData())
    return false;
  MultiplayerClient* client = core->GetMultiplayerClient();
  const int state = ClientState();
  if (state == MultiplayerClient::Connected) {
    // The session's state brings the box back to every participant.
    client->UpdateIsRayCasterSaved(false);
    client->UpdateRayCasterTransform(m_boxTransform);
    // Comes after the transform has been sent, so with the preview skipped the saved flag ends up
    // raised for this box and not for the one before.
    if (caster->GetSkipPreview()) client->UpdateIsRayCasterSaved(true);
  } else {
    if (state == MultiplayerClient::Recording) {
      client->UpdateIsRayCasterSaved(false);
      client->UpdateRayCasterTransform(m_boxTransform);
    }
    caster->SetTransform(m_boxTransform);
    // SaveActiveSite does nothing until this is set; ResetRayCaster takes it back.
    caster->SetMeasurementPending(true);
    project->CastRays();
    caster->SetMenuRefreshFlags(true, true);
  }
  // A cast that skips the preview does not wait for SaveActiveSite, so the size a later reset
  // returns to is recorded here.
  if (caster->GetSkipPreview()) m_savedBoxHalfSize = m_boxHalfSize;
  return true;
}

void RayCasterToolLogic::ResetRayCaster() {
  if (RayCaster* caster = CurrentCaster()) {
    const int state = ClientState();
    // An identity matrix is what a reset sends in place of a box. When Connected the local caster
    // is left alone; when Recording it is cleared as well.
    if (state == MultiplayerClient::Connected || state == MultiplayerClient::Recording)
      CoreOf()->GetMultiplayerClient()->UpdateRayCasterTransform(glm::mat4(1.0f));
    if (state != MultiplayerClient::Connected) {
      caster->ClearRayData();
      caster->SetMeasurementPending(false);
      caster->SetMenuRefreshFlags(true, true);
    }
  }
  if (GetOwner() && GetOwner()->GetController()) GetOwner()->GetController()->Vibrate(2.0f, 0);
  // Returns to the size of the last save, length included: saved at 0.5 and grown to 0.8, the box
  // is 0.5 long again. This and the vibration happen even without a ray caster.
  m_boxHalfSize = m_savedBoxHalfSize;
  m_increasingLength = m_decreasingLength = false;
}

void RayCasterToolLogic::SaveActiveSite() {
  RayCaster* caster = CurrentCaster();
  if (!caster || !caster->GetMeasurementPending()) return;
  const int state = ClientState();
  MultiplayerClient* client = CoreOf()->GetMultiplayerClient();
  if (state == MultiplayerClient::Connected) {
    client->UpdateIsRayCasterSaved(true);
  } else {
    if (state == MultiplayerClient::Recording) client->UpdateIsRayCasterSaved(true);
    // The result is stored and the site added before ClearRayData, which also lets Update move the
    // box again and overwrite m_boxTransform.
    caster->StoreResult();
    caster->AddSite(m_boxTransform);
    caster->ClearRayData();
    caster->SetMenuRefreshFlags(true, true);
  }
  m_savedBoxHalfSize = m_boxHalfSize;
}
