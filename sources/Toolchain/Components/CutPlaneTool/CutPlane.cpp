/*
 * Turns the pose of the held controller into cutting planes in the current project's object space.
 * The trigger handlers just flip m_isCutting; Update reads it each frame, derives m_planePoint and
 * m_planeNormal from the pose and lets ApplyPlaneCut or ApplySlab convert them through ObjectPlane
 * and store them in the project. The patch frame and the slice label read the same two members, so
 * they must come after that derivation. Settings kept per hand, such as the slab width, are read
 * again at each use, so a toggle or dial step shows in the next cut.
 */
#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolSupport.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControl/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "platform/SBGL.h"

namespace {

// Button positions in the radial menu. The first fill and the later icon and label changes must
// agree on them, or a toggle would relabel another button.
constexpr int kCpNext = 0, kCpPatch = 1, kCpReset = 2, kCpSlab = 3;
constexpr int kCpRelease = 2;
// Pi / 180, for the blade angle, which is configured in degrees while glm::rotate takes radians.
constexpr float kCpDegrees = 0.017453292f;

}  // namespace

glm::vec3 SnapToAxis(const glm::vec3& v) {
  int axis = 0;
  float largest = std::abs(v[0]);
  // The strict comparison keeps the earlier axis on a tie. For (0.2, -0.9, 0.4) axis 1 wins and
  // the result is (0, -1, 0).
  for (int i = 1; i < 3; ++i)
    if (std::abs(v[i]) > largest) {
      largest = std::abs(v[i]);
      axis = i;
    }
  glm::vec3 result(0.0f);
  result[axis] = v[axis] > 0.0f ? 1.0f : -1.0f;
  return result;
}

Core* CutPlane::CoreOf() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// Null without an owner and also when the tool's scene is of another type, so callers have to test
// the result.
CutPlaneToolScene* CutPlane::Scene() const {
  return GetOwner() ? dynamic_cast<CutPlaneToolScene*>(GetOwner()->GetScene()) : nullptr;
}

CutPlaneToolMenuHandler* CutPlane::Menu() const {
  return GetOwner() ? dynamic_cast<CutPlaneToolMenuHandler*>(GetOwner()->GetMenuHandler())
                    : nullptr;
}

bool CutPlane::ToolPrimary() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

bool CutPlane::OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  // Only the flag changes here; the cut itself is made by Update, which then rewrites the current
  // slot each frame until the flag falls.
  m_isCutting = true;
  return true;
}

bool CutPlane::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  m_isCutting = false;
  return true;
}

void CutPlane::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_bladesTexture = textures.GetTexture("CutplaneBlades.pvr", false);
  // Name 0 is no texture object in OpenGL, so there would be nothing to set parameters on.
  if (m_bladesTexture && m_bladesTexture->GetName() != 0) {
    glBindTexture(GL_TEXTURE_2D, m_bladesTexture->GetName());
    // Clamping keeps filtering at the blade's border from blending in texels of the opposite edge,
    // which the default repeat mode would do.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  m_lockCutIcon = textures.GetTexture("Cutplane_LockCut.pvr", true);
  m_resetCutIcon = textures.GetTexture("Cutplane_ResetCut.pvr", true);
  m_slabOffIcon = textures.GetTexture("Cutplane_SlabOFF.pvr", true);
  m_slabOnIcon = textures.GetTexture("Cutplane_SlabON.pvr", true);
  m_patchOffIcon = textures.GetTexture("Cutplane_PatchOFF.pvr", true);
  m_patchOnIcon = textures.GetTexture("Cutplane_PatchON.pvr", true);
  // Read once here; Update tests the member, not the setting.
  m_showAllPlanes = CpBool("showAllPlanes");
}

// The tool factory initialises each component as it is read, before the
// tool's later components exist and before the tool learns its hand: the
// radial menu is filled on the first update instead, when both are known.
void CutPlane::FillRadialMenu() {
  if (m_radialReady) return;
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  // The ready flag is still false at this point, so a tool without its radial menu yet is tried
  // again on the next update.
  if (!radial) return;
  m_radialReady = true;
  const bool primary = ToolPrimary();
  radial->SetButtonIcon(kCpNext, m_lockCutIcon);
  // The callbacks capture this, so the component has to outlive the radial menu's use of them.
  radial->SetButtonCallback(kCpNext, kCpRelease, [this] { NextCut(); });
  radial->SetButtonLabel(kCpNext, "Next Cutplane");
  radial->SetButtonIcon(kCpPatch, m_patchOnIcon);
  radial->SetButtonCallback(kCpPatch, kCpRelease, [this] { ToggleRawDataPatch(); });
  radial->SetButtonLabel(kCpPatch, CpBool(CpHandKey("showPatch", primary).c_str())
                                       ? "Hide Raw Data Patch"
                                       : "Show Raw Data Patch");
  radial->SetButtonIcon(kCpReset, m_resetCutIcon);
  radial->SetButtonCallback(kCpReset, kCpRelease, [this] {
    ResetCuts();
    if (GetOwner() && GetOwner()->GetController()) GetOwner()->GetController()->Vibrate(2.0f, 0);
  });
  radial->SetButtonLabel(kCpReset, "Reset Cuts");
  radial->SetButtonIcon(kCpSlab, m_slabOnIcon);
  radial->SetButtonCallback(kCpSlab, kCpRelease, [this] { ToggleSlabClipping(); });
  radial->SetButtonLabel(kCpSlab, CpBool(CpHandKey("useSlabClipping", primary).c_str())
                                      ? "Use Plane Cuts"
                                      : "Use Slab Clipping");
}

void CutPlane::NextCut() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return;
  project->NextCutplaneObject();
  // The owner needs no test: CoreOf gave a core, which it does only through an existing owner.
  if (GetOwner()->GetController()) GetOwner()->GetController()->Vibrate(2.0f, 0);
  // With the attached project current it has just moved on: once is enough.
  VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
  if (attached && attached != project) attached->NextCutplaneObject();
}

void CutPlane::ResetCuts() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (project) {
    project->ResetCutPlaneObject();
    project->SetHasOnScreenCutPlaneConfig(false);
    VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
    if (attached && attached != project) {
      attached->ResetCutPlaneObject();
      attached->SetHasOnScreenCutPlaneConfig(false);
    }
  }
  // Outside the project test on purpose of effect: the session is sent ten zero planes, each with
  // channel byte 15, even when no project is open.
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr) {
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    client->UpdateCutplanes(planes, std::vector<uint8_t>(10, 15));
  }
  // Comes after the planes are cleared, so the key frame is added with the reset already in place.
  RecordKeyFrame();
  if (CutPlaneToolMenuHandler* menu = Menu()) menu->SetRefreshPending(true);
}

void CutPlane::ToggleRawDataPatch() {
  // Fills the menu before the change. A first fill running later would put the initial icon back
  // over the one chosen below.
  FillRadialMenu();
  const bool now = !CpBool(CpHandKey("showPatch", ToolPrimary()).c_str());
  CpSetBool(CpHandKey("showPatch", ToolPrimary()).c_str(), now);
  if (CutPlaneToolMenuHandler* menu = Menu()) menu->SetShowPatchChecked(now);
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    // Icon and label name what the next press will do, not the present state: with the patch
    // shown, the button offers to hide it.
    radial->SetButtonIcon(kCpPatch, now ? m_patchOffIcon : m_patchOnIcon);
    radial->SetButtonLabel(kCpPatch, now ? "Hide Raw Data Patch" : "Show Raw Data Patch");
  }
}

void CutPlane::ToggleSlabClipping() {
  FillRadialMenu();
  const bool now = !CpBool(CpHandKey("useSlabClipping", ToolPrimary()).c_str());
  CpSetBool(CpHandKey("useSlabClipping", ToolPrimary()).c_str(), now);
  if (CutPlaneToolMenuHandler* menu = Menu()) menu->SetSlabClippingChecked(now);
  SetSlabClippingButton(now);
}

void CutPlane::SetSlabClippingButton(bool useSlabClipping) {
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    radial->SetButtonIcon(kCpSlab, useSlabClipping ? m_slabOffIcon : m_slabOnIcon);
    radial->SetButtonLabel(kCpSlab, useSlabClipping ? "Use Plane Cuts" : "Use Slab Clipping");
  }
}

float CutPlane::GetSlabWidthStep() const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return 0.0f;
  // One step is a hundredth of the range: limits of 0.5 and 20.5 give (20.5 - 0.5) * 0.01 = 0.2.
  const std::pair<float, float> range = CpSlabRange(*project);
  return (range.second - range.first) * 0.01f;
}

void CutPlane::RecordKeyFrame(Core* core) {
  KeyFrameManager* keys = core ? core->GetKeyFrameManager() : nullptr;
  if (!keys) return;
  const glm::ivec2 time = keys->GetKeyFrameTime(1);
  // A time of (-1, -1) counts as no key-frame time; one component other than -1 is enough to
  // record.
  if (keys->GetAreKeyFramesActive() && (time.x != -1 || time.y != -1))
    if (const std::shared_ptr<ITrack> track = keys->GetKeyFrameTrack(1))
      track->AddKeyFrame(time.x, time.y, false);
}

void CutPlane::RecordKeyFrame() const { RecordKeyFrame(CoreOf()); }

// Callers must have checked the project's transformation, which is dereferenced here, and must
// pass a non-zero normal, since it gets normalised. The result holds n.x + w = 0 for points x on
// the plane: n = (0, 1, 0) through p = (2, 3, 4) gives w = -3.
glm::vec4 CutPlane::ObjectPlane(const VoxelProject& project, const glm::vec3& point,
                                const glm::vec3& normal, bool snap) {
  const ITransformation& t = *project.GetTransformation();
  const glm::vec3 p = glm::vec3(t.GetCorrectedITransform() * glm::vec4(point, 1.0f));
  // The normal is a direction, so it goes through the 3x3 part alone; a translation would bend it.
  glm::vec3 n = glm::normalize(t.GetCorrectionScale() * (glm::mat3(t.GetITransform()) * normal));
  // Snapping follows the conversion, so the normal lands on an axis of the volume, not of the
  // world. The plane still passes through p, because w is computed from the snapped normal.
  if (snap) n = SnapToAxis(n);
  return glm::vec4(n, -glm::dot(n, p));
}

// Needs m_planePoint and m_planeNormal already set by Update; the normal starts out as zero. The
// attached project gets its own conversion because its transformation can differ, but it shares
// the current project's channel mask.
void CutPlane::ApplyPlaneCut() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project || !project->GetTransformation() || !project->GetCutPlaneManager()) return;
  const uint8_t mask = project->GetCutPlaneManager()->GetChannelMask();
  project->SetCutPlaneObject(ObjectPlane(*project, m_planePoint, m_planeNormal, m_snapToAxis), mask,
                             true);
  VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
  if (attached && attached != project && attached->GetTransformation())
    attached->SetCutPlaneObject(ObjectPlane(*attached, m_planePoint, m_planeNormal, false), mask,
                                true);
  if (MultiplayerClient* client = core->GetMultiplayerClient())
    if (OctreeDriver* driver = project->GetOctree()) {
      // Read back after the new plane is stored, so the session receives the whole list with this
      // cut in it.
      std::vector<glm::vec4> planes = driver->GetCutPlaneList();
      client->UpdateCutplanes(planes, driver->GetCutPlaneChannelsList());
    }
  RecordKeyFrame();
  if (CutPlaneToolMenuHandler* menu = Menu()) menu->SetRefreshPending(true);
}

void CutPlane::ApplySlab() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  // When there is no owner the conditional yields a temporary pointer; binding it to a const
  // reference keeps it alive to the end of the method.
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : ControllerPtr();
  if (!project || !project->GetTransformation() || !project->GetCutPlaneManager()) return;
  const uint8_t mask = project->GetCutPlaneManager()->GetChannelMask();
  const ITransformation& t = *project->GetTransformation();
  const glm::vec4 a = ObjectPlane(*project, m_planePoint, m_planeNormal, m_snapToAxis);
  const glm::vec3 n(a);
  const bool primary = controller ? controller->IsRightHand() : ToolPrimary();
  const float w = CpFloat(CpHandKey("slabWidth", primary).c_str());
  // A point on the far face: the width is scaled to world size, added along the normal and only
  // then taken to object space.
  const glm::vec3 q = glm::vec3(t.GetCorrectedITransform() *
                                glm::vec4(m_planePoint + (t.GetScale() * w) * m_planeNormal, 1.0f));
  // The far plane faces the near one and reuses its normal, snapped or not, so the two stay
  // parallel. With n = (0, 1, 0), p.y = 3 and q.y = 5 they are (0, 1, 0, -3) and (0, -1, 0, 5): y
  // = 4 gives +1 in both, while y = 6 gives -1 in the second.
  const glm::vec4 b(-n, glm::dot(n, q));
  project->SetSlab(a, b, mask, true);
  VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
  if (attached && attached != project) attached->SetSlab(a, b, mask, false);
  RecordKeyFrame();
}

void CutPlane::StepSlabWidth(const ControllerPtr& controller) {
  CutPlaneToolScene* scene = Scene();
  if (!scene) return;
  const int cur = scene->GetDialIndex(), prev = scene->GetPreviousDialIndex();
  if (cur == prev) return;
  // The dial runs from 0 to 24 and closes on itself, so a move between the two ends is one step
  // across the seam, not a jump back over the dial.
  const bool wrap = (cur == 0 && prev == 24) || (cur == 24 && prev == 0);
  // Rising positions narrow the slab: 3 to 4 and 24 to 0 narrow it, 4 to 3 and 0 to 24 widen it. A
  // jump such as 3 to 7 still changes the width by one step.
  const bool narrow = (prev == 24 && cur == 0) || (!wrap && cur > prev);
  const bool primary = controller ? controller->IsRightHand() : ToolPrimary();
  const float width = CpFloat(CpHandKey("slabWidth", primary).c_str());
  const float step = GetSlabWidthStep();
  const float next = narrow ? width - step : width + step;
  // Must precede ApplySlab, which takes the width from the stored setting and not from this local
  // value.
  if (CutPlaneToolMenuHandler* menu = Menu()) menu->SetSlabWidth(next);
  if (m_isCutting) ApplySlab();
  if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl()) swipe->ConsumeInput();
}

void CutPlane::Update(float) {
  FillRadialMenu();
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project || !project->GetTransformation()) return;
  const ControllerPtr controller = GetOwner()->GetController();
  VRSelector* selector = core->GetVRSelector();
  if (controller && selector && selector->ShouldUseVirtualDisplay() && m_isCutting) {
    const std::vector<int>& states = controller->GetButtonStates();
    const int trigger = states.size() > 4 ? states[4] : 0;
    // With the virtual display the button state can end a cut too, without waiting for an unpress
    // event. A state list of four entries or fewer counts as 0 and ends it as well.
    if (trigger < 2) m_isCutting = false;
  }
  if (controller) {
    // Runs before the cut below, so a dial step already counts for this frame's slab.
    StepSlabWidth(controller);
    // Every back end here keeps the pose in the device's members.
    const glm::vec3 position = controller->GetPosition();
    const glm::mat4 pose = controller->GetOrientation();
    const float angle = CpFloat("cutplaneAngleOffset");
    DrawBlades(angle, pose, position, controller->IsRightHand(), -1);
    if (m_isCutting) {
      const bool primary = controller->IsRightHand();
      const glm::vec3 tip = position - 0.07f * glm::vec3(pose[2]);
      // glm::rotate multiplies on the right, so the tilt is about the controller's own X axis, not
      // the world's.
      const glm::mat4 tilted = glm::rotate(pose, angle * kCpDegrees, glm::vec3(1.0f, 0.0f, 0.0f));
      OctreeDriver* driver = project->GetOctree();
      const bool orthogonal = driver && driver->GetIsOrthogonalPatchesEnabled();
      const bool showPatch = !orthogonal && CpBool(CpHandKey("showPatch", primary).c_str());
      const ITransformation& t = *project->GetTransformation();
      glm::vec3 point = tip;
      float u = 0.0f;
      if (showPatch || orthogonal) {
        const float size = CpFloat(CpHandKey("slicePatchSize", primary).c_str());
        u = size * t.GetScale() / t.GetDefaultScaleFactor();
        // Half the patch edge plus a gap of 0.02, so the square's near edges stay 0.02 from the
        // tip. With size 0.2, scale 3 and default factor 1.5, u is 0.4 and half is 0.22. The
        // sideways and forward shifts lie in the tilted plane, so they move the cut only when its
        // normal snaps to another direction.
        const float half = 0.02f + u / 2.0f;
        const float side = primary ? -half : half;
        point =
            tip + glm::vec3(tilted[3]) + side * glm::vec3(tilted[0]) - half * glm::vec3(tilted[2]);
      }
      SB::VRWorldTransform* world = core->GetVRWorldTransform();
      m_planePoint = world ? world->TransformPoint(point) : point;
      const glm::mat4 worldPose = world ? world->Multiply(tilted) : tilted;
      // The plane spans the tilted X and Z axes, so its normal is the Y axis, negated; the zero w
      // keeps the pose's translation out.
      m_planeNormal = glm::vec3(worldPose * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
      if (CpBool(CpHandKey("useSlabClipping", primary).c_str()))
        ApplySlab();
      else
        ApplyPlaneCut();
      if (showPatch || orthogonal) {
        const glm::vec3 centre = t.TransformPositionToObjectSpace(m_planePoint);
        // With snapping on this reads m_planeNormal, so it must follow the assignment above.
        const glm::mat4 frame = ComputePatchFrame(controller, tilted);
        if (showPatch) {
          if (CutPlaneToolScene* scene = Scene()) scene->DrawRawDataPatch(centre, frame, u);
        } else if (driver) {
          driver->SetOrthogonalPatches(centre, frame, u);
        }
      }
      if (m_snapToAxis) DrawSliceLabel(controller);
    }
  }
  KeyFrameManager* keys = core->GetKeyFrameManager();
  // Keeps the outlines out of captured pictures; the cutting above has already run and goes on
  // during a capture.
  if (keys && (keys->GetIsCapturing() || keys->GetIsCapturingPreview())) return;
  if (m_showAllPlanes) {
    // Slots beyond the driver's list are skipped by DrawCutOutline, so a shorter list is fine.
    for (int slot = 0; slot < 10; ++slot) DrawCutOutline(slot);
  } else if (OctreeDriver* driver = project->GetOctree()) {
    DrawCutOutline(driver->GetCutplaneIndex());
  }
}
