// The landmark tool's controller behaviour: placing, the following label,
// dragging, the held eraser, the radius dial, the radial menu and the
// previews drawn each frame.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

constexpr uint32_t kLandmarkLogicGrip = 2;
constexpr uint32_t kLandmarkLogicTouchpad = 3;
constexpr uint32_t kLandmarkLogicTrigger = 4;
// The two directions index m_radialLabels as well as the radial menu's buttons, so they must stay
// within its four entries.
constexpr int kLandmarkLogicLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kLandmarkLogicRight = static_cast<int>(RadialMenuDirection::Right);
const glm::ivec4 kLandmarkLogicHover{255, 60, 0, 255};
const glm::ivec4 kLandmarkLogicRed{255, 0, 0, 255};
const glm::ivec4 kLandmarkLogicIdle{60, 60, 255, 255};
const glm::ivec4 kLandmarkLogicWhite{255, 255, 255, 255};
const glm::ivec3 kLandmarkLogicNoLandmarkRay{255, 10, 255};

// The point landmark takes a placement now: it allows many, or has none.
bool LandmarkLogicPlaceable(const LandmarkManager::LandmarkSelection& s) {
  return s.type == 0 && s.point && (s.point->isMultiPlacement || s.point->placements.empty());
}

// An empty target mesh name is what marks a patch as not yet laid on a mesh.
bool LandmarkLogicUnplacedPatch(const LandmarkManager::LandmarkSelection& s) {
  return s.type == 1 && s.patch && s.patch->targetMeshName.empty();
}

}  // namespace

// A component without an owner counts as the secondary hand.
bool LandmarkToolLogic::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// The first flag of the pair belongs to the primary hand, the second to the other one.
void LandmarkToolLogic::FlagThisHandsMenu(LandmarkManager& manager) const {
  // Added to the pair: a refresh the other hand still owes is kept.
  std::pair<bool, bool> dirty = manager.GetAreMenusDirty();
  (IsPrimaryHand() ? dirty.first : dirty.second) = true;
  manager.SetAreMenusDirty(dirty);
}

void LandmarkToolLogic::Initialize(const pugi::xml_node&) {
  m_dial = TouchpadDial();
  // Steps 0 to 19 give radii from 0.002 to 0.04 world units.
  m_dial.itemCount = kRadiusSteps;
  m_dial.inertia = false;
  m_dial.wrap = false;
  m_dial.velocity = 0.0f;
  // Each change of step consumes the swipe control's input, so one movement on the touchpad does
  // not count twice.
  m_dial.onIndexChanged = [this] {
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  m_previousDialStep = 0;
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_previousIcon = textures.GetTexture("previous_icon.pvr");
  m_nextIcon = textures.GetTexture("next_icon.pvr");
  // Must follow the loading of the icons, which it hands to the radial buttons.
  SetUpRadialMenu();
}

void LandmarkToolLogic::SetUpRadialMenu() {
  // The labels are recorded before the radial menu is looked up, so GetRadialLabel works for a
  // tool that has none.
  m_radialLabels[kLandmarkLogicRight] = "Next Landmark";
  m_radialLabels[kLandmarkLogicLeft] = "Previous Landmark";
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  constexpr int kSelect = static_cast<int>(RadialMenuButtonEvent::Select);
  radial->SetButtonLabel(kLandmarkLogicRight, m_radialLabels[kLandmarkLogicRight]);
  radial->SetButtonIcon(kLandmarkLogicRight, m_nextIcon);
  radial->SetButtonCallback(kLandmarkLogicRight, kSelect, [this] { NextLandmark(); });
  radial->SetButtonLabel(kLandmarkLogicLeft, m_radialLabels[kLandmarkLogicLeft]);
  radial->SetButtonIcon(kLandmarkLogicLeft, m_previousIcon);
  radial->SetButtonCallback(kLandmarkLogicLeft, kSelect, [this] { PreviousLandmark(); });
}

// An unknown direction gets a static empty string, so the returned reference is valid in either
// case.
const std::string& LandmarkToolLogic::GetRadialLabel(int direction) const {
  static const std::string kNone;
  return direction >= 0 && direction < 4 ? m_radialLabels[static_cast<size_t>(direction)] : kNone;
}

// Runs the same methods as the radial callbacks; directions other than Left and Right do nothing.
void LandmarkToolLogic::SelectRadial(int direction) {
  if (direction == kLandmarkLogicRight) NextLandmark();
  if (direction == kLandmarkLogicLeft) PreviousLandmark();
}

void LandmarkToolLogic::NextLandmark() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return;
  // Each hand has its own current landmark, so only this hand's menu needs a refresh.
  m_current = manager->GetNextLandmark(m_current);
  FlagThisHandsMenu(*manager);
}

void LandmarkToolLogic::PreviousLandmark() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return;
  m_current = manager->GetPreviousLandmark(m_current);
  FlagThisHandsMenu(*manager);
}

void LandmarkToolLogic::StoreHovered(LandmarkManager& manager) {
  if (!manager.DoesLandmarkExist(m_hovered)) return;
  // Points and patches are stored through different calls.
  if (m_hovered.type == 0)
    manager.SaveLandmarkToDB(m_hovered.point);
  else if (m_hovered.type == 1)
    manager.SavePatchToDB(m_hovered.patch);
}

bool LandmarkToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  // Handled before the manager is required, so the eraser state follows the grip even without a
  // project.
  if (button == kLandmarkLogicGrip) {
    // A label still being carried is set down here, with the same final move a trigger release
    // makes, because clearing m_labelFollowing ends the carrying.
    if (manager && m_labelFollowing && m_hovered.type == 0 && manager->DoesLandmarkExist(m_hovered))
      manager->MoveLandmarkLabel(m_hovered.point, GetPointerPositionInProject(controller), true);
    m_labelFollowing = false;
    m_erasing = true;
    return true;
  }
  if (button == kLandmarkLogicTrigger) {
    if (!manager) return true;
    if (m_erasing) {
      // A copy is taken because m_hovered is cleared below while the erased landmark lives on as
      // m_current.
      const LandmarkManager::LandmarkSelection hovered = m_hovered;
      if (manager->DoesLandmarkExist(hovered)) manager->EraseLandmark(hovered);
      // The erased landmark is the one the next release places again; on
      // empty space there is none.
      m_current = hovered;
      m_hovered = LandmarkManager::LandmarkSelection();
    } else if (!m_labelFollowing && m_hovered.type != 2) {
      m_dragging = true;
    }
    return false;
  }
  // Each press installs this tool's labels, icons and callbacks again, replacing whatever the two
  // buttons held.
  if (button == kLandmarkLogicTouchpad) SetUpRadialMenu();
  return false;
}

// One trigger release runs at most one of the branches below, and their order matters: finish a
// following label, then finish a drag, then drop a deleted landmark, and only then place something
// new. A point landmark thus takes two clicks, one for the placement and one for its label.
bool LandmarkToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                        uint32_t button) {
  if (button == kLandmarkLogicGrip) {
    m_erasing = false;
    return true;
  }
  if (button != kLandmarkLogicTrigger) return false;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return true;
  // With the grip held, a release places nothing; otherwise the landmark just erased, now current,
  // would be put back at once.
  if (!m_erasing) {
    const glm::vec3 p = GetPointerPositionInProject(controller);
    if (m_labelFollowing) {
      if (m_hovered.type == 0 && manager->DoesLandmarkExist(m_hovered))
        manager->MoveLandmarkLabel(m_hovered.point, p, true);
      m_labelFollowing = false;
    } else if (m_dragging) {
      // Update moved the point placement only in memory, so the result is written once here and
      // not every frame.
      StoreHovered(*manager);
    } else if (m_current.type != 2 && !manager->DoesLandmarkExist(m_current)) {
      // Deleted meanwhile (the menu, the other hand, a reload): placing it
      // would write a deleted landmark back to the store.
      m_current = LandmarkManager::LandmarkSelection();
    } else if (LandmarkLogicPlaceable(m_current)) {
      const ITransformation* t = project->GetTransformation();
      // The dial's radius is in world units while the placement is kept in the project's object
      // space, so it keeps the size the preview showed at the current scale.
      const float r = t ? t->TransformLengthToObjectSpace(m_placementRadius) : m_placementRadius;
      manager->PlaceLandmark(m_current.point, r, p, p, false);
      m_labelFollowing = true;
      // Must come before m_current moves on, because the following label is moved through
      // m_hovered.
      m_hovered = m_current;
      // A single-placement landmark is now used up, so the hand advances to the next one; a
      // multi-placement landmark stays current for further clicks.
      if (!m_current.point->isMultiPlacement) m_current = manager->GetNextLandmark(m_current);
    } else if (LandmarkLogicUnplacedPatch(m_current) && controller) {
      Core* core = AnnotationToolSupport::CoreOf(*this);
      const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
      // A patch is aimed along the controller, so it takes the controller's own position and pose,
      // not the pointer position p. DrawPatchRay derives its ray from the same values.
      const glm::vec3 position =
          world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
      const glm::mat4 pose =
          world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
      manager->PlacePatch(m_current.patch, position, pose);
    }
  }
  // Cleared last, since the branch above needs it to tell a finished drag from a new placement.
  m_dragging = false;
  return true;
}

bool LandmarkToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  if (button != kLandmarkLogicTouchpad || !AnnotationToolSupport::CurrentProject(*this))
    return false;
  m_dial.touching = true;
  // Stays at zero when there is no controller or it reports no axes.
  glm::vec2 v(0.0f);
  if (controller) {
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    if (!axes.empty()) v = axes[0];
  }
  const float r = glm::length(v);
  // The direction is normalised, so (0.3, 0.4) with length 0.5 becomes (0.6, 0.8). Near the centre
  // the length is too small to divide by, and the raw vector is kept.
  m_dial.lastDirection = std::isfinite(r) && r > 0.001f ? v / r : v;
  m_previousDialStep = 0;
  return true;
}

bool LandmarkToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                        uint32_t button) {
  if (button != kLandmarkLogicTouchpad) return false;
  m_dial.touching = false;
  m_previousDialStep = 0;
  return true;
}

// The order within a frame matters: the dial first, then letting go of a vanished landmark, then
// moving or hovering, and drawing last so the previews show this frame's radius and positions.
void LandmarkToolLogic::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return;
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  UpdateTouchpadDial(m_dial, controller, dt);
  const int step = m_dial.currentIndex;
  // A touch sets m_previousDialStep to 0 even if the dial stands at a higher step, so a difference
  // alone does not prove a turn. Only a dial that moved this frame changes the radius; step 4
  // gives 5 * 0.002 = 0.01.
  if (step != m_previousDialStep && m_dial.movedThisFrame)
    m_placementRadius = static_cast<float>(step + 1) * kRadiusStep;
  m_previousDialStep = step;

  // What the hand holds may have gone meanwhile: it is let go, not moved.
  if ((m_labelFollowing || m_dragging) && !manager->DoesLandmarkExist(m_hovered)) {
    m_labelFollowing = false;
    m_dragging = false;
    m_hovered = LandmarkManager::LandmarkSelection();
  }
  const glm::vec3 p = GetPointerPositionInProject(controller);
  if (m_labelFollowing && m_hovered.type == 0) {
    // The last argument is false while the label is under way and true in the calls that set it
    // down.
    manager->MoveLandmarkLabel(m_hovered.point, p, false);
  } else if (m_dragging) {
    if (m_hovered.type == 0) {
      // The landmark may have no active placement, in which case there is nothing to move.
      if (LandmarkManager::PlacementInfo* placement = m_hovered.point->ActivePlacement())
        placement->position = p;
    } else if (m_hovered.type == 1) {
      manager->MoveAnchorPoint(m_hovered.patch, p);
    }
  } else {
    // Hover is searched only while the hand holds nothing. Doing so during a drag could swap the
    // held landmark for another one nearby.
    m_hovered = manager->GetNearestLandmark(p, 0.0f);
  }
  Draw(*project, *manager);
}

void LandmarkToolLogic::Draw(VoxelProject& project, LandmarkManager& manager) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const ITransformation* t = project.GetTransformation();
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  // Hover, placement and dragging go on without these; only the previews are skipped.
  if (!renderer || !t || !controller) return;
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const glm::vec3 w = GetPointerPosition(controller);

  // Type 2 means no landmark, so what is neither that nor type 0 is treated as a patch below. A
  // dragged landmark gets no highlight.
  if (m_hovered.type != 2 && !m_dragging) {
    bool found = false;
    glm::vec3 position(0.0f);
    float radius = 0.0f;
    if (m_hovered.type == 0) {
      if (const LandmarkManager::PlacementInfo* placement = m_hovered.point->ActivePlacement()) {
        position = placement->position;
        radius = placement->radius;
        found = true;
      }
    } else if (const LandmarkManager::GridPoint* anchor = m_hovered.patch->ActiveAnchor()) {
      position = anchor->snapPos;
      // Anchors have no radius of their own; the manager gives one for all patch points.
      radius = manager.GetPatchPointRadiusObject();
      found = true;
    }
    if (found) {
      // Position and radius are in object space and are taken to world space here. The factor 1.15
      // makes the highlight a little larger than the landmark: radius 0.01 at multiplier 1 and
      // scale 2 gives 0.023.
      renderer->AddVertex(t->TransformPositionToWorldSpace(position),
                          manager.GetLandmarkSizeMultiplier() * radius * 1.15f * t->GetScale(),
                          kLandmarkLogicHover);
      if (sync) sync->AddPoints();
      renderer->AddPoints();
    }
  }
  // The carried label marks the pointer itself, so no further shape is drawn; the highlight above
  // still is.
  if (m_labelFollowing) return;
  if (m_erasing) {
    DrawAxisCross(renderer, sync, w, 0.01f, 0.001f, kLandmarkLogicRed);
    return;
  }
  // The placement preview appears only over empty space, because over a landmark the trigger drags
  // instead of placing. In that case the idle dot at the end is drawn.
  if (LandmarkLogicPlaceable(m_current) && m_hovered.type == 2) {
    // The pointer and the dial's radius are already in world units, so no scale is applied here.
    renderer->AddVertex(w, manager.GetLandmarkSizeMultiplier() * m_placementRadius,
                        glm::ivec4(m_current.GetColor(), 255));
    if (sync) sync->AddSpheres();
    renderer->AddSpheres();
    DrawLabelPreview(manager, w);
  } else if (LandmarkLogicUnplacedPatch(m_current)) {
    DrawPatchRay(project);
    DrawLabelPreview(manager, w);
  } else {
    renderer->AddVertex(w, 0.002f, kLandmarkLogicIdle);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
  }
}

void LandmarkToolLogic::DrawLabelPreview(LandmarkManager& manager, const glm::vec3& pointer) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!renderer || !controller) return;
  LabelManager::LabelTexture texture = m_current.GetLabelTexture();
  // A size of zero means the label has no texture yet. It is created on first need and then read
  // again, because texture is a local copy.
  if (texture.size.x == 0 && texture.size.y == 0) {
    manager.CreateLabelTexture(m_current);
    texture = m_current.GetLabelTexture();
  }
  // Creating the texture may still leave none, and then the preview is skipped.
  if (!texture.texture) return;
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::mat4 m =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  // The label floats above and ahead of the pointer along the controller's own axes: two radii
  // along its y axis and one against its z axis. At radius 0.004 that is 0.008 up and 0.004
  // forward.
  const glm::vec3 at = pointer + m_placementRadius * (2.0f * glm::vec3(m[1]) - glm::vec3(m[2]));
  // The texture is set before the vertex that carries the billboard is added.
  renderer->SetBillboardTexture(texture.texture, texture.size, texture.size / 2);
  renderer->AddVertex(at, 0.0005f, kLandmarkLogicWhite);
  renderer->AddTexturedBillboards();
}

void LandmarkToolLogic::DrawPatchRay(VoxelProject& project) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!core || !controller) return;
  if (VirtualDisplay* display = core->GetVirtualDisplay()) {
    // The display knows only the two hands' controllers; a ray that meets
    // it belongs to the menus.
    if (controller == display->GetController(0) || controller == display->GetController(1)) {
      const MenuStateMachine* menus = core->GetMenuStateMachine();
      // A distance of zero or more means the ray meets the display, and a negative one that it
      // misses.
      if (display->GetIntersection(controller, menus && menus->IsMenuOpen()).distance >= 0.0f)
        return;
    }
  }
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::vec3 origin =
      world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
  const glm::mat4 pose =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  // The controller points along its negative z axis, the third column of the pose.
  const glm::vec3 direction = -glm::vec3(pose[2]);
  // Without a mesh set the distance stays at this value, and the limit in the last call then draws
  // a ray 100 units long. A mesh hit at 3.5 ends the ray there.
  float hit = FLT_MAX;
  if (const std::shared_ptr<MeshSet> meshes = project.GetMeshSetPtr())
    hit = meshes->GetNearestMesh(origin, direction).first;
  const glm::ivec3 colour =
      m_current.type != 2 ? m_current.GetColor() : kLandmarkLogicNoLandmarkRay;
  DrawPointerRay(controller, std::min(hit, 100.0f), 0.002f, colour, false);
}
