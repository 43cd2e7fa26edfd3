/*
 * Turns button releases, radial entries and prompt answers into mesh edits, driven by one state
 * variable, m_mode. A base mode waits for a hovered mesh, a chosen mode keeps it in m_selection,
 * and split and merge then pass through MC_BUSY to a preview. Update stores the hovered mesh with
 * the mesh manager, per hand, and the trigger release picks it up there. Queued work ends in a
 * completion that moves m_mode on, and a prompt leads to SaveChanges or Reset. The manager's
 * pending count gates these steps, so it goes up before work is queued and down in the completion.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "palette/Palette.h"

namespace {
constexpr uint32_t kGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kTrigger = SB::VR::IController::BUTTON_TRIGGER;
constexpr int kSelect = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr int kUp = static_cast<int>(RadialMenuDirection::Up);
constexpr int kDown = static_cast<int>(RadialMenuDirection::Down);
constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kRight = static_cast<int>(RadialMenuDirection::Right);
constexpr float kMaxRayLength = 100.0f;
constexpr float kRayWidth = 0.002f;
// The worker waits this long after queueing the partitions' uploads, so
// that their completions run before its own stores them.
constexpr auto kPartitionSettle = std::chrono::seconds(2);

// UpdateHover is the caller, and Update runs it in five modes, so the default green is the brush
// mode's colour. Both merge steps share the blue because the second one still looks for a mesh.
glm::ivec3 RayColor(int mode) {
  switch (mode) {
    case MC_SPLIT: return {120, 10, 10};
    case MC_MERGE:
    case MC_MERGE_FIRST_CHOSEN: return {10, 10, 120};
    case MC_DELETE: return {120, 120, 10};
    default: return {10, 120, 10};
  }
}

void Pulse(const ToolComponent::ControllerPtr& controller) {
  if (controller) controller->Vibrate(1.0f, 0);
}
}  // namespace

MeshCorrectorToolLogic* Tool::GetMeshCorrectorToolLogic() const {
  return FindComponent<MeshCorrectorToolLogic>();
}

MeshCorrectorToolLogic::MeshCorrectorToolLogic(Tool* owner) : ToolComponent(owner) {
  // m_mode already starts as MC_SPLIT, so this call just fills the radial entries, and without a
  // project or a radial menu not even those. The textures are loaded later, in Initialize, so
  // entries set here carry null icons.
  EnterSplitMode();
}

MeshCorrectorToolLogic::~MeshCorrectorToolLogic() = default;

// "jaw.stl" with "_p" gives "jaw_p.stl", and a name without an extension just gets the suffix. A
// leading directory is dropped: "scans/jaw.stl" also gives "jaw_p.stl". RunSplitSaveTask builds
// the names of the halves a second time with this, so both calls must keep using the same
// suffixes.
std::string MeshCorrectorToolLogic::DerivedName(const std::string& name,
                                                const std::string& suffix) {
  const std::filesystem::path path(name);
  return path.stem().string() + suffix + path.extension().string();
}

// The project is a parameter because CancelSelection works on the core's previous project, the
// other callers on the current one. A project without a mesh set or a manager gives a context that
// tests false, so callers need just the one check.
MeshCorrectorToolLogic::Context MeshCorrectorToolLogic::ContextOf(VoxelProject* project) const {
  Context context;
  if (!project) return context;
  context.project = project;
  context.meshSet = project->GetMeshSetPtr();
  context.manager = project->GetMeshManager();
  return context;
}

MeshCorrectorToolLogic::Context MeshCorrectorToolLogic::CurrentContext() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return ContextOf(core ? core->GetCurrentProject() : nullptr);
}

// Index of the hand slot in the mesh manager. UpdateHover writes the slot and TriggerReleased
// reads it, so a tool in each hand keeps its own hovered mesh.
int MeshCorrectorToolLogic::Hand() const {
  return GetOwner() && GetOwner()->GetIsPrimary() ? 1 : 0;
}

void MeshCorrectorToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_splitIcon = textures.GetTexture("splitMesh.pvr");
  m_mergeIcon = textures.GetTexture("mergeMesh.pvr");
  m_deleteIcon = textures.GetTexture("erase.pvr");
  m_brushIcon = textures.GetTexture("eraseVertices.pvr");
  m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr");
  m_saveIcon = textures.GetTexture("checkMark.pvr");
  m_previousIcon = textures.GetTexture("previous_icon.pvr");
  m_nextIcon = textures.GetTexture("next_icon.pvr");
  // These entries are set directly and not through EnterSplitMode, which returns early without a
  // project. The radial menu is therefore filled even before a project is open, although the Enter
  // methods behind the entries still do nothing until then.
  SetDirection(kLeft, "Delete Mode", m_deleteIcon, &MeshCorrectorToolLogic::EnterDeleteMode);
  SetDirection(kRight, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
  SetDirection(kDown, "Erase Mode", m_brushIcon, &MeshCorrectorToolLogic::EnterBrushMode);
}

// Writes one direction of the radial menu and leaves the other three as they were. Without an
// owner or a radial menu it does nothing, so SetMenu can be called at any point, the constructor
// included.
void MeshCorrectorToolLogic::SetDirection(int direction, const char* label,
                                          const std::shared_ptr<SB::Texture>& icon,
                                          void (MeshCorrectorToolLogic::*action)()) {
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonLabel(direction, label);
  radial->SetButtonIcon(direction, icon);
  radial->SetButtonCallback(direction, kSelect, [this, action] { (this->*action)(); });
}

// Sets the entries that belong to a mode; a direction that a case leaves out keeps what an earlier
// menu put there. MC_BRUSH_ON_MESH depends on this: it replaces left and right with the partition
// steps and keeps Reset (up) and Save Changes (down) from the MC_BRUSH menu.
void MeshCorrectorToolLogic::SetMenu(int mode) {
  using L = MeshCorrectorToolLogic;
  switch (mode) {
    case MC_SPLIT:
      SetDirection(kUp, "Reset", m_resetIcon, &L::Reset);
      SetDirection(kDown, "Brush Mode", m_brushIcon, &L::EnterBrushMode);
      SetDirection(kLeft, "Delete Mode", m_deleteIcon, &L::EnterDeleteMode);
      SetDirection(kRight, "Merge Mode", m_mergeIcon, &L::EnterMergeMode);
      break;
    case MC_MERGE:
      SetDirection(kUp, "Reset", m_resetIcon, &L::Reset);
      SetDirection(kDown, "Brush Mode", m_brushIcon, &L::EnterBrushMode);
      SetDirection(kLeft, "Split Mode", m_splitIcon, &L::EnterSplitMode);
      SetDirection(kRight, "Delete Mode", m_deleteIcon, &L::EnterDeleteMode);
      break;
    case MC_DELETE:
      SetDirection(kDown, "Brush Mode", m_brushIcon, &L::EnterBrushMode);
      SetDirection(kLeft, "Merge Mode", m_mergeIcon, &L::EnterMergeMode);
      SetDirection(kRight, "Split Mode", m_splitIcon, &L::EnterSplitMode);
      break;
    case MC_BRUSH:
      SetDirection(kUp, "Reset", m_resetIcon, &L::Reset);
      SetDirection(kDown, "Save Changes", m_saveIcon, &L::SaveChanges);
      SetDirection(kLeft, "Merge Mode", m_mergeIcon, &L::EnterMergeMode);
      SetDirection(kRight, "Split Mode", m_splitIcon, &L::EnterSplitMode);
      break;
    case MC_BRUSH_ON_MESH:
      SetDirection(kLeft, "Decrement Partition", m_previousIcon, &L::DecrementPartition);
      SetDirection(kRight, "Increment Partition", m_nextIcon, &L::IncrementPartition);
      break;
    default: break;
  }
}

// The return value tells the Enter methods whether to set their menu, not whether m_mode now
// equals next: in MC_BUSY the delete and brush entries get true while the mode stays busy. Code
// that ends a busy state therefore has to assign m_mode itself.
bool MeshCorrectorToolLogic::ChangeMode(int next) {
  const int mode = m_mode.load();
  if (mode == next) return true;  // stays; the menu is set again
  switch (mode) {
    case MC_BUSY:
      // Only the delete and brush entries answer, keeping the mode.
      return next == MC_DELETE || next == MC_BRUSH;
    case MC_SPLIT_PREVIEW:
    case MC_MERGE_PREVIEW: {
      const Context context = CurrentContext();
      // An upload still pending could join the set after RemoveTemporaryMeshes and leave a stray
      // preview mesh, so the preview cannot be left before the count is back at zero.
      if (context && context.manager->HasPendingMeshTasks()) return false;
      m_mode = next;
      m_positiveHalf.reset();
      m_negativeHalf.reset();
      if (context) context.meshSet->RemoveTemporaryMeshes();
      ClearSelection();
      return true;
    }
    case MC_SPLIT_CHOSEN:
    case MC_MERGE_FIRST_CHOSEN:
    case MC_DELETE_CHOSEN:
    case MC_BRUSH_ON_MESH:
      // ClearSelection reads m_mode to decide whether to undo painting, so it has to run before
      // the assignment. With m_mode already MC_MERGE, for example, the painted vertices would stay
      // on the mesh.
      ClearSelection();  // in the brush state this discards the painting
      m_mode = next;
      return true;
    default: m_mode = next; return true;
  }
}

void MeshCorrectorToolLogic::EnterSplitMode() {
  if (!CurrentContext()) return;
  const int mode = m_mode.load();
  if (mode == MC_BUSY) return;
  // With a mesh already chosen or cut, choosing split again must not lose that work, so the menu
  // is refreshed and the mode and selection are kept. The merge, delete and brush entries treat
  // their own later states the same way.
  if (mode == MC_SPLIT_CHOSEN || mode == MC_SPLIT_PREVIEW) {
    SetMenu(MC_SPLIT);
    return;
  }
  if (ChangeMode(MC_SPLIT)) SetMenu(MC_SPLIT);
}

void MeshCorrectorToolLogic::EnterMergeMode() {
  if (!CurrentContext()) return;
  const int mode = m_mode.load();
  if (mode == MC_BUSY) return;
  if (mode == MC_MERGE_FIRST_CHOSEN || mode == MC_MERGE_PREVIEW) {
    SetMenu(MC_MERGE);
    return;
  }
  if (ChangeMode(MC_MERGE)) SetMenu(MC_MERGE);
}

// Has no MC_BUSY check of its own, unlike the split and merge entries: ChangeMode answers true
// while busy, so the menu changes and the running task keeps its mode.
void MeshCorrectorToolLogic::EnterDeleteMode() {
  if (!CurrentContext()) return;
  if (m_mode.load() == MC_DELETE_CHOSEN) {
    SetMenu(MC_DELETE);
    return;
  }
  if (ChangeMode(MC_DELETE)) SetMenu(MC_DELETE);
}

void MeshCorrectorToolLogic::EnterBrushMode() {
  if (!CurrentContext()) return;
  if (m_mode.load() == MC_BRUSH_ON_MESH) {
    SetMenu(MC_BRUSH);
    return;
  }
  if (ChangeMode(MC_BRUSH)) SetMenu(MC_BRUSH);
}

// Undoes what choosing a mesh did: highlight, hiding (a split hides its source) and partition
// number. Painting is discarded just while m_mode is one of the two brush modes, so the caller
// picks the outcome by the order of its steps. Reset assigns MC_BRUSH first and the edit is still
// reset; SaveChanges assigns MC_BUSY first and the painting survives for the partition split.
void MeshCorrectorToolLogic::ClearSelection() {
  const int mode = m_mode.load();
  const bool brush = mode == MC_BRUSH || mode == MC_BRUSH_ON_MESH;
  const Context context = CurrentContext();
  for (const std::shared_ptr<SurfaceMesh>& mesh : m_selection) {
    mesh->SetSelected(false);
    mesh->SetVisible(true);
    mesh->SetPartition(0);
    if (brush && context && mesh->GetHiddenVertexCount() != 0) context.meshSet->ResetMeshEdit(mesh);
  }
  m_selection.clear();
}

bool MeshCorrectorToolLogic::IsRestricted() const {
  const Context context = CurrentContext();
  if (!context) return false;
  // A mesh can be in the set, listed by name as loading, or still inside a task. Asking for all
  // three keeps the tool usable while the first mesh is on its way.
  return !context.meshSet->HasMeshes() && context.meshSet->GetPendingMeshNames().empty() &&
         !context.manager->HasPendingMeshTasks();
}

bool MeshCorrectorToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                           uint32_t button) {
  // Presses matter just while painting, where the buttons are held. The other modes act on
  // release, so their presses are passed on as not handled.
  if (!CurrentContext() || m_mode.load() != MC_BRUSH_ON_MESH) return false;
  if (button == kGrip) {
    m_gripHeld = true;
    return true;
  }
  if (button == kTrigger) {
    m_triggerHeld = true;
    return true;
  }
  return false;
}

// A trigger release counts as handled in every mode once a project is open, even when
// TriggerReleased finds nothing to do. A grip release is handled in MC_BRUSH_ON_MESH alone.
bool MeshCorrectorToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                             uint32_t button) {
  const Context context = CurrentContext();
  if (!context) return false;
  Pulse(controller);
  if (button == kTrigger) {
    TriggerReleased(context, controller);
    return true;
  }
  if (button == kGrip && m_mode.load() == MC_BRUSH_ON_MESH) {
    m_gripHeld = false;
    Pulse(controller);
    // In this mode TriggerReleased clears m_triggerHeld, so letting go of the grip also ends the
    // stroke. Otherwise a trigger still held would go on painting with the sign of the radius
    // flipped (see DrawCursor).
    TriggerReleased(context, controller);
    return true;
  }
  return false;
}

// Gives the cut plane in the mesh's own space, where its vertices are. The pose goes from
// controller to world space when there is a world transform, then through the inverse of the
// mesh's world matrix. The controller's up axis is the normal.
MeshCutPlane MeshCorrectorToolLogic::PlaneFor(const Context& context,
                                              const ControllerPtr& controller,
                                              const SurfaceMesh& mesh) const {
  Core* core = GetOwner()->GetCore();
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  glm::vec3 p = controller->GetPosition();
  glm::mat4 pose = controller->GetOrientation();
  if (world) {
    p = world->TransformPoint(p);
    pose = world->Multiply(pose);
  }
  const glm::vec3 up = glm::vec3(pose * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
  const glm::mat4 inverse = glm::inverse(context.meshSet->GetMeshWorldMatrix(mesh));
  MeshCutPlane plane;
  // The fourth component separates the two: 1 lets the translation move the point, 0 keeps it out
  // of the direction. The normal is not rescaled, so its length follows the mesh's scale: a mesh
  // matrix that scales by 2 halves it.
  plane.point = glm::vec3(inverse * glm::vec4(p, 1.0f));
  plane.normal = glm::vec3(inverse * glm::vec4(up, 0.0f));
  return plane;
}

// Moves the state machine one step per release. The first release takes the hovered mesh into
// m_selection; the second one, for split and merge, starts the task. Both first check that no mesh
// task is pending, and a refused step leaves mode and selection unchanged, so the user can simply
// try again.
void MeshCorrectorToolLogic::TriggerReleased(const Context& context,
                                             const ControllerPtr& controller) {
  const std::shared_ptr<SurfaceMesh> hovered = context.manager->GetHandMesh(Hand());
  switch (m_mode.load()) {
    case MC_SPLIT:
      if (!hovered) return;
      m_selection.push_back(hovered);
      m_mode = MC_SPLIT_CHOSEN;
      return;
    case MC_SPLIT_CHOSEN: {
      if (context.manager->HasPendingMeshTasks() || m_selection.empty() || !controller) return;
      m_mode = MC_BUSY;
      const std::shared_ptr<SurfaceMesh> mesh = m_selection.back();
      m_cutPlanes.push_back(PlaneFor(context, controller, *mesh));
      // The worker cuts CPU geometry, so it is read back here, on the engine thread, before the
      // task is queued. Temporary meshes skip the read-back, and RunSplitTask likewise skips the
      // release for them; the two conditions have to stay in step.
      if (!mesh->IsTemporary()) mesh->ReadBackGeometry(false);
      // Counted before the task is queued: the completion takes this one off again, and until then
      // the checks of HasPendingMeshTasks hold back a second task, SaveChanges and Reset.
      context.manager->AddPendingMeshTasks(1);
      RunSplitTask(context, mesh, m_cutPlanes.back());
      // RunSplitTask takes its plane by value, so the list can be emptied while the task is still
      // waiting.
      m_cutPlanes.clear();
      Print(0, "2 mesh splitting tasks have been pushed to queue.");
      return;
    }
    case MC_MERGE:
      if (!hovered) return;
      m_selection.push_back(hovered);
      m_mode = MC_MERGE_FIRST_CHOSEN;
      return;
    case MC_MERGE_FIRST_CHOSEN: {
      // Meshes are told apart by name, so pointing at the first mesh again is ignored and a mesh
      // is not merged with itself.
      if (context.manager->HasPendingMeshTasks() || !hovered || m_selection.empty() ||
          hovered->GetName() == m_selection.front()->GetName())
        return;
      m_selection.push_back(hovered);
      m_mode = MC_BUSY;
      std::shared_ptr<SurfaceMesh> first = m_selection[0];
      std::shared_ptr<SurfaceMesh> second = m_selection[1];
      // Named before the swap below, so the result follows the mesh the user chose first:
      // "jaw.stl" then "tooth.stl" gives "jaw_m.stl", whichever order the geometry is merged in.
      const std::string mergedName = DerivedName(first->GetName(), "_m");
      for (const auto& mesh : {first, second})
        if (!mesh->IsTemporary()) mesh->ReadBackGeometry(true);
      // Swaps the local pointers alone. m_selection keeps the order of choice, which Update uses
      // for the highlight.
      if (first->GetIndices16()) std::swap(first, second);
      context.manager->AddPendingMeshTasks(1);
      RunMergeTask(context, first, second, mergedName);
      Print(0, "1 mesh merging task has been pushed to queue.");
      return;
    }
    case MC_DELETE:
      if (!hovered) return;
      m_selection.push_back(hovered);
      m_mode = MC_DELETE_CHOSEN;
      AskToSaveChanges();
      return;
    case MC_BRUSH:
      if (!hovered) return;
      m_mode = MC_BRUSH_ON_MESH;
      m_selection.push_back(hovered);
      SetMenu(MC_BRUSH_ON_MESH);
      return;
    case MC_BRUSH_ON_MESH: m_triggerHeld = false; return;
    default: return;
  }
}

void MeshCorrectorToolLogic::Update(float) {
  const Context context = CurrentContext();
  // The halves belong to the project that was open; dropping them here keeps the logic from
  // holding their geometry once there is no project.
  if (!context) {
    m_positiveHalf.reset();
    m_negativeHalf.reset();
    return;
  }
  Core* core = GetOwner()->GetCore();
  const ControllerPtr controller = GetOwner()->GetController();
  const int mode = m_mode.load();
  // The modes that still wait for a mesh. In the others the hovered mesh is left alone, so the
  // pointer ray is not drawn either.
  if (mode == MC_SPLIT || mode == MC_MERGE || mode == MC_MERGE_FIRST_CHOSEN || mode == MC_DELETE ||
      mode == MC_BRUSH)
    UpdateHover(context, controller);
  MenuStateMachine* menus = core->GetMenuStateMachine();
  if (mode == MC_BRUSH_ON_MESH && menus && menus->IsMenuOpen() && controller &&
      core->GetVirtualDisplay()) {
    // Pointing at the open menu stops painting at once, buttons held or not.
    if (core->GetVirtualDisplay()->GetIntersection(controller, true).distance > 0.0f) {
      m_gripHeld = false;
      m_triggerHeld = false;
    }
  }
  switch (mode) {
    // A merge preview has two sources: the second is highlighted here and the first by the shared
    // case below.
    case MC_MERGE_PREVIEW:
      if (m_selection.size() > 1) m_selection[1]->SetSelected(true);
      [[fallthrough]];
    case MC_SPLIT_CHOSEN:
    case MC_SPLIT_PREVIEW:
    case MC_MERGE_FIRST_CHOSEN:
    case MC_DELETE_CHOSEN:
    case MC_BRUSH_ON_MESH:
      if (!m_selection.empty()) m_selection.front()->SetSelected(true);
      break;
    default: break;
  }
  // DrawCursor does more than draw: while the trigger is held on a brushed mesh it also hands the
  // stroke to the mesh set, once per frame. Skipping it would stop the painting.
  if (mode == MC_SPLIT_CHOSEN || mode == MC_BRUSH_ON_MESH) DrawCursor(context, controller);
  // Split, merge and delete leave MC_BUSY in their own completions. A partition split leaves it
  // here, because it has to wait for uploads that its completion has just queued.
  if (mode == MC_BUSY) StorePartitionsWhenLoaded(context);
  if (ToolScene* scene = GetScene()) scene->SetBusy(context.manager->HasPendingMeshTasks());
}

// Casts a ray along the controller's forward axis (minus z of its pose) and stores the nearest
// mesh for this hand, which is what the next trigger release will choose.
void MeshCorrectorToolLogic::UpdateHover(const Context& context, const ControllerPtr& controller) {
  if (!controller) return;
  Core* core = GetOwner()->GetCore();
  MenuStateMachine* menus = core->GetMenuStateMachine();
  if (VirtualDisplay* display = core->GetVirtualDisplay()) {
    // A distance of zero or more means that the controller points at the virtual display. The user
    // is then working with the menu, so no ray is drawn and the hand's mesh is not replaced.
    if (display->GetIntersection(controller, menus && menus->IsMenuOpen()).distance >= 0.0f) return;
  }
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  glm::vec3 origin = controller->GetPosition();
  glm::mat4 pose = controller->GetOrientation();
  if (world) {
    origin = world->TransformPoint(origin);
    pose = world->Multiply(pose);
  }
  const glm::vec3 direction = -glm::vec3(pose[2]);
  const auto [distance, mesh] = context.meshSet->GetNearestMesh(origin, direction);
  if (GetLinePointer())
    DrawPointerRay(controller, std::min(distance, kMaxRayLength), kRayWidth,
                   RayColor(m_mode.load()), false);
  context.manager->SetHandMesh(mesh, Hand());
}

void MeshCorrectorToolLogic::DrawCursor(const Context& context, const ControllerPtr& controller) {
  if (!controller) return;
  Core* core = GetOwner()->GetCore();
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const auto* scene = dynamic_cast<const MeshCorrectorToolScene*>(GetScene());
  // World units, as the stroke below: the sphere shows what is painted.
  const float radius = scene ? scene->GetBrushRadius() : MeshCorrectorToolScene::kBrushStep;
  const glm::vec3 centre = GetPointerPosition(controller);
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  const glm::mat4 pose =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  const int mode = m_mode.load();
  if (mode == MC_SPLIT_CHOSEN) {
    if (!renderer) return;
    const glm::vec3 up = glm::vec3(pose * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    const glm::ivec4 disc(50, 0, 0, 255);
    // Two points 0.001 apart along the up axis make a flat disc of the brush radius. The axis is
    // the one PlaneFor takes as normal, so the disc lies parallel to the cut that the trigger will
    // make.
    renderer->AddVertex(centre, radius, disc);
    renderer->AddVertex(centre + 0.001f * up, 0.001f, disc);
    renderer->AddGlowCylinderStrip();
    return;
  }
  if (mode != MC_BRUSH_ON_MESH) return;
  const std::shared_ptr<SurfaceMesh> mesh = m_selection.empty() ? nullptr : m_selection.front();
  if (mesh && m_triggerHeld) {
    mesh->SetStrokePending(true);
    // The fourth component carries both size and kind of the stroke: with a radius of 0.004 the
    // mesh set gets 0.004 while the grip is held and -0.004 without it. The partition painted is
    // the one set on the mesh.
    context.meshSet->SetEditStroke(glm::vec4(centre, m_gripHeld ? radius : -radius));
  }
  if (!renderer) return;
  glm::ivec3 colour(10, 120, 10);
  if (mesh && mesh->GetPartition() != 0) {
    colour = GetiVec3Color(mesh->GetPartition());
  } else if (mesh) {
    // Partition 0 has no colour of its own and shows the mesh's, scaled from 0..1 to 0..255: (1,
    // 0.5, 0) becomes (255, 127, 0), as the conversion cuts off the fraction.
    colour = glm::ivec3(mesh->GetColor() * 255.0f);
    if (!m_gripHeld && m_resetIcon) {
      const glm::vec3 z = glm::vec3(pose[2]);
      renderer->AddVertex(centre + 0.05f * z, 0.002f, glm::ivec4(255, 255, 255, 255));
      renderer->SetBillboardTexture(m_resetIcon, glm::ivec2(10, 10), glm::ivec2(5, 5));
      renderer->AddTexturedBillboards();
    }
  }
  // A darker sphere tells the user that the grip is held: (10, 120, 10) becomes (3, 40, 3) by
  // integer division.
  if (m_gripHeld) colour /= 3;
  renderer->AddVertex(centre, radius, glm::ivec4(colour, 255));
  renderer->AddSpheres();
}

void MeshCorrectorToolLogic::IncrementPartition() {
  if (m_mode.load() != MC_BRUSH_ON_MESH || m_selection.empty()) return;
  SurfaceMesh& mesh = *m_selection.front();
  mesh.SetPartition((mesh.GetPartition() + 1) % kPartitionCount);
}

void MeshCorrectorToolLogic::DecrementPartition() {
  if (m_mode.load() != MC_BRUSH_ON_MESH || m_selection.empty()) return;
  SurfaceMesh& mesh = *m_selection.front();
  // kPartitionCount is added before the remainder because % keeps the sign in C++: from 0, a plain
  // -1 would stay -1, while this wraps to kPartitionCount - 1.
  mesh.SetPartition((mesh.GetPartition() + kPartitionCount - 1) % kPartitionCount);
}

void MeshCorrectorToolLogic::AskToSaveChanges() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus || !CurrentContext()) return;
  // The answers are bound to Reset and SaveChanges and not to one operation: both look at m_mode
  // when they run, so the same prompt serves split, merge and delete.
  menus->ShowPrompt(
      "Would you like to save the changes made to the mesh?", "Accept changes?", "No", "Yes", "",
      [this] { Reset(); }, [this] { SaveChanges(); }, nullptr);
}

// The work gets an empty function to fill in, and what it stores there is the completion. The
// tasks here capture the context by value, so its shared pointers keep the mesh set and the
// manager alive until the task is gone, even if the project changes meanwhile.
void MeshCorrectorToolLogic::Queue(const Context& context,
                                   std::function<void(std::function<void()>&)> work,
                                   const std::string& name) {
  context.manager->GetTaskManager()->AddTask(new TaskManager::Task(std::move(work), name));
}

void MeshCorrectorToolLogic::RunSplitTask(const Context& context,
                                          std::shared_ptr<SurfaceMesh> source, MeshCutPlane plane) {
  Queue(
      context,
      [this, context, source, plane](std::function<void()>& onDone) {
        const std::string name = source->GetName();
        auto positive = std::make_shared<SurfaceMesh>(DerivedName(name, "_p"));
        auto negative = std::make_shared<SurfaceMesh>(DerivedName(name, "_n"));
        SplitMeshByPlane(*source, plane, *positive, *negative);
        if (!source->IsTemporary()) source->ReleaseCpuGeometry();
        // Three indices are one triangle. A plane that passes beside the mesh leaves one half
        // empty; the completion then goes back to MC_SPLIT_CHOSEN with the source still visible
        // and selected, ready for another cut.
        const bool usable = positive->GetIndexCount() >= 3 && negative->GetIndexCount() >= 3;
        if (usable) {
          positive->UpdateGeometryBuffers(false);
          negative->UpdateGeometryBuffers(false);
        }
        // Everything the engine thread sees changes in the completion.
        onDone = [this, context, source, positive, negative, usable] {
          if (usable) {
            m_positiveHalf = positive;
            m_negativeHalf = negative;
            source->SetVisible(false);
            // The uploads are counted before this task takes off its own count, so the total goes
            // from 1 to 3 to 2 and does not touch zero in between. At zero the tool would take the
            // preview as complete.
            context.manager->AddPendingMeshTasks(2);
            context.manager->QueueMeshUploadIndexed(context.meshSet, positive->GetName(), positive,
                                                    m_newMeshCounter++);
            context.manager->QueueMeshUploadIndexed(context.meshSet, negative->GetName(), negative,
                                                    m_newMeshCounter++);
            m_mode = MC_SPLIT_PREVIEW;
          } else {
            m_mode = MC_SPLIT_CHOSEN;
          }
          context.manager->AddPendingMeshTasks(-1);
          if (m_mode.load() == MC_SPLIT_PREVIEW) AskToSaveChanges();
          Print(0, "mesh splitting tasks done.");
        };
      },
      "split mesh");
}

// Both sources stay in the set and in m_selection; the merged mesh is added beside them as a
// preview. SaveChanges removes them later, or Reset removes the merged one.
void MeshCorrectorToolLogic::RunMergeTask(const Context& context,
                                          std::shared_ptr<SurfaceMesh> first,
                                          std::shared_ptr<SurfaceMesh> second,
                                          std::string mergedName) {
  Queue(
      context,
      [this, context, first, second, mergedName](std::function<void()>& onDone) {
        auto merged = std::make_shared<SurfaceMesh>(mergedName);
        MergeMeshGeometry(*merged, *first, *second);
        for (const auto& mesh : {first, second})
          if (!mesh->IsTemporary()) mesh->ReleaseCpuGeometry();
        onDone = [this, context, merged] {
          context.manager->AddPendingMeshTasks(1);
          context.manager->QueueMeshUploadIndexed(context.meshSet, merged->GetName(), merged,
                                                  m_newMeshCounter++);
          m_mode = MC_MERGE_PREVIEW;
          context.manager->AddPendingMeshTasks(-1);
          AskToSaveChanges();
        };
      },
      "merge meshes");
}

void MeshCorrectorToolLogic::RunSplitSaveTask(const Context& context, std::string sourceName,
                                              bool textured) {
  Queue(
      context,
      [this, context, sourceName, textured](std::function<void()>& onDone) {
        // The material is copied from the source by name, so this must come before DeleteMesh
        // removes the source.
        if (textured) {
          context.manager->CopyMaterialToMeshes(
              sourceName, {DerivedName(sourceName, "_p"), DerivedName(sourceName, "_n")});
          Print(0, "New materials saved.");
        }
        context.manager->DeleteMesh(sourceName);
        onDone = [this, context] {
          // One commit for each half; a merge, which adds a single mesh, commits once.
          context.meshSet->CommitTemporaryMesh();
          context.meshSet->CommitTemporaryMesh();
          ClearSelection();
          // Assigned before EnterSplitMode, which returns at once while the mode is still MC_BUSY
          // and would leave the menu unset.
          m_mode = MC_SPLIT;
          context.manager->AddPendingMeshTasks(-1);
          EnterSplitMode();
        };
      },
      "save split mesh");
}

void MeshCorrectorToolLogic::RunPartitionSaveTask(const Context& context,
                                                  std::shared_ptr<SurfaceMesh> source) {
  Queue(
      context,
      [this, context, source](std::function<void()>& onDone) {
        const std::string name = source->GetName();
        std::array<std::shared_ptr<SurfaceMesh>, kPartitionCount> parts;
        for (int i = 0; i < kPartitionCount; ++i)
          parts[i] = std::make_shared<SurfaceMesh>(DerivedName(name, "_" + std::to_string(i)));
        SplitMeshByPartition(*source, parts);
        context.manager->DeleteMesh(name);
        // The set is changed on the engine thread only: it draws from it.
        onDone = [this, context, source, name, parts] {
          context.meshSet->RemoveMesh(name);
          int added = 0;
          for (int i = 0; i < kPartitionCount; ++i) {
            // Entries that are null after SplitMeshByPartition are neither uploaded nor counted,
            // so the number to store can be lower than kPartitionCount.
            if (!parts[i]) continue;
            context.manager->AddPendingMeshTasks(1);
            // Partition 0 is the part that was left unpainted or set back to 0, so it keeps the
            // source's colour. The others are uploaded by partition number.
            if (i == 0) {
              context.manager->QueueMeshUpload(context.meshSet, parts[i]->GetName(), parts[i],
                                               source->GetColor() * 255.0f);
            } else {
              context.manager->QueueMeshUploadIndexed(context.meshSet, parts[i]->GetName(),
                                                      parts[i], i);
            }
            ++added;
          }
          // The new meshes are stored once their uploads have joined the
          // set (Update), not after a guessed delay.
          m_partitionsToStore = added;
          context.manager->AddPendingMeshTasks(-1);
        };
      },
      "split mesh by partition");
}

// Called each frame while busy. With three parts the pending count falls from 3 to 0 as they join
// the set, then they are saved and committed once each. A count of 0 parts skips the saving and
// still returns to brush mode; -1 means that some other task is the busy one.
void MeshCorrectorToolLogic::StorePartitionsWhenLoaded(const Context& context) {
  if (m_partitionsToStore < 0 || context.manager->HasPendingMeshTasks()) return;
  if (m_partitionsToStore > 0) context.manager->SaveNewMeshes(context.meshSet);
  for (int i = 0; i < m_partitionsToStore; ++i) context.meshSet->CommitTemporaryMesh();
  m_partitionsToStore = -1;
  // EnterBrushMode cannot end the busy state: ChangeMode would answer true and keep MC_BUSY. Hence
  // the direct assignment, after which the call just sets the menu.
  m_mode = MC_BRUSH;
  EnterBrushMode();
}

// Makes the current preview, deletion or painting permanent. Each branch enters MC_BUSY and leaves
// the way back to a completion or to Update. The pending check at the top makes sure that preview
// meshes have joined the set before they are stored.
void MeshCorrectorToolLogic::SaveChanges() {
  const Context context = CurrentContext();
  if (!context || context.manager->HasPendingMeshTasks()) return;
  // A source can itself be temporary. Its flag is cleared and it is committed by itself here, so
  // that the later commits are left for the new meshes.
  auto commitIfUnsaved = [&context](SurfaceMesh& mesh) {
    if (!mesh.IsTemporary()) return;
    mesh.SetTemporary(false);
    context.meshSet->CommitTemporaryMesh();
  };
  switch (m_mode.load()) {
    case MC_SPLIT_PREVIEW: {
      // Tested before MC_BUSY is set: returning after it, with no task queued, would leave the
      // tool busy for good.
      if (m_selection.empty()) return;
      m_mode = MC_BUSY;
      const std::shared_ptr<SurfaceMesh> source = m_selection.back();
      commitIfUnsaved(*source);
      const bool textured = source->GetMaterialTexture() || source->HasColors();
      // Done while the source and both halves are still at hand, and before SaveNewMeshes, so the
      // halves already have their material when they are stored.
      if (textured)
        for (const auto& half : {m_positiveHalf, m_negativeHalf})
          if (half) half->ShareMaterial(source);
      m_positiveHalf.reset();
      m_negativeHalf.reset();
      context.meshSet->RemoveMesh(source->GetName());
      // The halves are stored before this tool counts its own task: the
      // store refuses while any mesh task is pending.
      context.manager->SaveNewMeshes(context.meshSet);
      context.manager->AddPendingMeshTasks(1);
      RunSplitSaveTask(context, source->GetName(), source->GetMaterialTexture() != nullptr);
      return;
    }
    case MC_MERGE_PREVIEW: {
      m_mode = MC_BUSY;
      for (const auto& mesh : m_selection) {
        commitIfUnsaved(*mesh);
        context.meshSet->RemoveMesh(mesh->GetName());
        context.manager->DeleteMesh(mesh->GetName());
      }
      context.manager->SaveNewMeshes(context.meshSet);
      context.manager->AddPendingMeshTasks(1);
      // The work itself is empty; the task is there for its completion, which commits the merged
      // mesh and leaves MC_BUSY. The delete branch below does the same without a commit.
      Queue(
          context,
          [this, context](std::function<void()>& onDone) {
            onDone = [this, context] {
              context.meshSet->CommitTemporaryMesh();
              ClearSelection();
              m_mode = MC_MERGE;
              context.manager->AddPendingMeshTasks(-1);
              EnterMergeMode();
            };
          },
          "save merged mesh");
      return;
    }
    case MC_DELETE_CHOSEN: {
      if (m_selection.empty()) return;
      m_mode = MC_BUSY;
      context.manager->AddPendingMeshTasks(1);
      const std::shared_ptr<SurfaceMesh> mesh = m_selection.front();
      commitIfUnsaved(*mesh);
      context.meshSet->RemoveMesh(mesh->GetName());
      context.manager->DeleteMesh(mesh->GetName());
      Queue(
          context,
          [this, context](std::function<void()>& onDone) {
            onDone = [this, context] {
              ClearSelection();
              m_mode = MC_DELETE;
              context.manager->AddPendingMeshTasks(-1);
              EnterDeleteMode();
            };
          },
          "delete mesh");
      return;
    }
    case MC_BRUSH_ON_MESH: {
      if (m_selection.empty()) return;
      // A pointer of its own, since ClearSelection drops the one in m_selection before the
      // geometry is read back and the task is queued.
      const std::shared_ptr<SurfaceMesh> mesh = m_selection.front();
      const int32_t changed = mesh->GetHiddenVertexCount();
      m_mode = MC_BUSY;
      ClearSelection();  // busy: the painting stays in the vertex data
      if (changed != 0) {
        context.manager->AddPendingMeshTasks(1);
        if (!mesh->IsTemporary() || !mesh->GetVertices()) mesh->ReadBackGeometry(false);
        RunPartitionSaveTask(context, mesh);
      } else {
        // Nothing was painted, so there is nothing to split: the mesh stays as it is and the tool
        // returns to brush mode without a task.
        m_mode = MC_BRUSH;
        EnterBrushMode();
      }
      return;
    }
    default: return;
  }
}

// Goes back to the base mode of the current operation: a preview loses its temporary meshes, a
// chosen mesh is released, painting is undone. The base modes and MC_BUSY have nothing to undo and
// fall through to the default.
void MeshCorrectorToolLogic::Reset() {
  const Context context = CurrentContext();
  const bool pending = context && context.manager->HasPendingMeshTasks();
  switch (m_mode.load()) {
    case MC_SPLIT_CHOSEN:
      m_mode = MC_SPLIT;
      ClearSelection();
      return;
    case MC_SPLIT_PREVIEW:
      // Same rule as in ChangeMode: the temporary meshes can be removed just when no upload is
      // left that would add another.
      if (pending) return;
      m_mode = MC_SPLIT;
      m_positiveHalf.reset();
      m_negativeHalf.reset();
      if (context) context.meshSet->RemoveTemporaryMeshes();
      ClearSelection();
      EnterSplitMode();
      return;
    case MC_MERGE_FIRST_CHOSEN:
      ClearSelection();
      m_mode = MC_MERGE;
      return;
    case MC_MERGE_PREVIEW:
      if (pending) return;
      m_mode = MC_MERGE;
      if (context) context.meshSet->RemoveTemporaryMeshes();
      ClearSelection();
      EnterMergeMode();
      return;
    case MC_DELETE_CHOSEN:
      ClearSelection();
      m_mode = MC_DELETE;
      EnterDeleteMode();
      return;
    case MC_BRUSH_ON_MESH:
      m_mode = MC_BRUSH;
      // MC_BRUSH still counts as a brush mode for ClearSelection, so the painting is undone even
      // though the mode has already changed.
      ClearSelection();
      EnterBrushMode();
      return;
    default: return;
  }
}

void MeshCorrectorToolLogic::CancelSelection() {
  // A busy state ends only in a completion on this (the engine) thread:
  // waiting for it here would never end.
  if (m_mode.load() == MC_BUSY) {
    Print(0, "wait for the task");
    return;
  }
  Pulse(GetOwner() ? GetOwner()->GetController() : nullptr);
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  const Context context = ContextOf(core ? core->GetPreviousProject() : nullptr);
  if (!context) return;
  const bool pending = context.manager->HasPendingMeshTasks();
  switch (m_mode.load()) {
    case MC_SPLIT_CHOSEN:
      m_mode = MC_SPLIT;
      ClearSelection();
      return;
    case MC_SPLIT_PREVIEW:
    case MC_MERGE_PREVIEW:
      if (pending) return;
      // The target is worked out from the old mode before the assignment, which lets both previews
      // share the cleanup below. The halves are null in a merge preview, so resetting them does
      // nothing there.
      m_mode = m_mode.load() == MC_SPLIT_PREVIEW ? MC_SPLIT : MC_MERGE;
      m_positiveHalf.reset();
      m_negativeHalf.reset();
      context.meshSet->RemoveTemporaryMeshes();
      ClearSelection();
      return;
    case MC_MERGE_FIRST_CHOSEN:
      ClearSelection();
      m_mode = MC_MERGE;
      return;
    case MC_BRUSH_ON_MESH:
      m_mode = MC_BRUSH;
      ClearSelection();
      return;
    default: return;
  }
}

// Assigning the mode first makes EnterSplitMode find it already in place, so ChangeMode takes none
// of its cleanup branches and just the menu is set. Without a project the mode still changes and
// the menu stays as it was.
void MeshCorrectorToolLogic::ResetToSplitMode() {
  m_mode = MC_SPLIT;
  EnterSplitMode();
}
