/*
 * Lets a hand point at surface meshes, select one, change its opacity, hide it, start moving it or
 * turn it into a mask. Update casts the controller's ray each frame and stores the mesh it finds
 * as the hand's mesh in each project's mesh manager; a Trigger press then makes that mesh the
 * selection through UpdateSelection. Labels, dial, hold-to-grab and the radial menu's actions all
 * work on this stored selection, in the current project and, for most of them, the attached one
 * too. Moving itself is left to the sibling MeshMover, which Update starts and a button release
 * ends.
 */
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include <glm/mat4x4.hpp>

#include "Core/Core.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/MeshMover.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "labels/LabelTextureFactory.h"

namespace {
constexpr uint32_t kSelectorTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
constexpr uint32_t kSelectorTrigger = SB::VR::IController::BUTTON_TRIGGER;
constexpr int kSelectorPressedBit = 2;
constexpr int kSelectorSelect = static_cast<int>(RadialMenuButtonEvent::Select);
// Upper limit for the drawn ray: a mesh at distance 3 gives a ray of length 3, one at distance 250
// a ray of length 100.
constexpr float kSelectorRayLength = 100.0f;
constexpr float kSelectorRayWidth = 0.002f;
const glm::ivec3 kSelectorRayColour(232, 156, 56);
// Label pixels to controller units, and the margins of the label.
constexpr float kSelectorLabelPixel = 0.00015f;
// Added once to the width and once to the height, so text measuring 200 by 60 pixels gets a label
// of 250 by 110.
constexpr int kSelectorLabelPadding = 50;
}  // namespace

MeshSelectorToolLogic::MeshSelectorToolLogic(Tool* owner) : ToolComponent(owner) {
  m_labelBackground = SB::TextureManager::GetInstance().GetTexture("citationBackground.pvr");
}

// The callback holds a raw pointer to the tool, so it is dropped before the members are destroyed.
MeshSelectorToolLogic::~MeshSelectorToolLogic() { m_opacityDial.onIndexChanged = nullptr; }

// Works from the core's GetProject, while Update and the menu actions ask for GetCurrentProject.
// Null when there is no owner, core or voxel project.
VoxelProject* MeshSelectorToolLogic::MainProject() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

// Reports an attached project only while a main project is open.
VoxelProject* MeshSelectorToolLogic::AttachedProject() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core && core->GetProject() ? core->GetAttachedProject() : nullptr;
}

// The slot of this hand in the mesh managers. Update writes the pointed-at mesh under this number
// and UpdateSelection reads it back, so both must use the same one.
int MeshSelectorToolLogic::Hand() const { return GetOwner() && GetOwner()->GetIsPrimary() ? 1 : 0; }

// The siblings are looked up again on each call; the flag silences only the repeated message.
// Update relies on a true result when it calls the mesh mover without a null test.
bool MeshSelectorToolLogic::HasSiblings() const {
  Tool* tool = GetOwner();
  const bool complete =
      tool && tool->GetScene() && tool->GetRadialMenu() && GetLinePointer() && tool->GetMeshMover();
  if (!complete && !m_missingReported) {
    m_missingReported = true;
    Print(LOG_ERROR,
          "MeshSelectorTool: the tool needs a scene, a radial menu, a line pointer and a mesh "
          "mover in Toolchain.xml; it is not usable without them.");
  }
  return complete;
}

// Needs to run before the tool is used: until then the dial has no item count and the radial menu
// lacks its four actions. Without a radial menu the dial is still set up.
void MeshSelectorToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr");
  m_hideIcon = textures.GetTexture("hide.pvr");
  m_clearIcon = textures.GetTexture("Decorator_ArrowX.pvr");
  m_maskIcon = textures.GetTexture("mask.pvr");
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    // Fills one direction of the radial menu. The actions passed in capture this, so they may run
    // only while the component is alive.
    auto set = [radial](RadialMenuDirection d, const std::shared_ptr<SB::Texture>& icon,
                        const char* label, std::function<void()> action) {
      const int direction = static_cast<int>(d);
      radial->SetButtonIcon(direction, icon);
      radial->SetButtonCallback(direction, kSelectorSelect, std::move(action));
      radial->SetButtonLabel(direction, label);
    };
    set(RadialMenuDirection::Left, m_resetIcon, "Reset Opacities", [this] { ResetOpacities(); });
    set(RadialMenuDirection::Up, m_hideIcon, "Hide Selection", [this] { HideSelection(); });
    set(RadialMenuDirection::Right, m_clearIcon, "Clear Selection", [this] { ClearSelection(); });
    set(RadialMenuDirection::Down, m_maskIcon, "Create Mask", [this] { CreateMask(); });
  }
  // Replaces the whole dial, so the settings and the callback have to be assigned after this line
  // or they would be lost.
  m_opacityDial = TouchpadDial();
  // Gives the items 0 to 19, the range that OpacityOfItem maps.
  m_opacityDial.itemCount = kOpacitySteps;
  m_opacityDial.inertia = false;
  m_opacityDial.wrap = false;
  Tool* tool = GetOwner();
  m_opacityDial.onIndexChanged = [tool] {
    // Circling on the pad must not also be taken as a swipe.
    if (SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  m_lastDialStep = 0;
}

// The order of the tests matters: no project means not restricted, while an open project without
// the siblings, a mesh set or a mesh manager means restricted.
bool MeshSelectorToolLogic::IsRestricted() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return false;
  if (!HasSiblings()) return true;
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  const std::shared_ptr<MeshManager> manager = project->GetMeshManager();
  if (!set || !manager) return true;
  // An empty set alone is not enough. While a mesh name is pending or the manager still has a
  // task, meshes may yet arrive and the tool stays available.
  return !set->HasMeshes() && set->GetPendingMeshNames().empty() && !manager->HasPendingMeshTasks();
}

// Selects at once on the press, using the mesh that the last Update stored for this hand. The hold
// that leads to a move is timed separately in Update.
bool MeshSelectorToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t button) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core || !core->GetCurrentProject()) return false;
  // Comes before the button test, so any button gives the pulse once a project is open, though
  // only the Trigger is handled.
  if (controller) controller->Vibrate(1.0f, 0);
  if (button != kSelectorTrigger) return false;
  UpdateSelection(false, false);
  // Each project keeps its own selection, so one press can select a mesh in both when the ray
  // meets one in each.
  if (AttachedProject()) UpdateSelection(true, false);
  return true;
}

// The button is not looked at: the release of any button ends a grab and restarts the hold timer.
bool MeshSelectorToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                            uint32_t) {
  if (MeshMover* mover = GetOwner() ? GetOwner()->GetMeshMover() : nullptr)
    mover->EndGrab(controller);
  // The one place where the timer goes back to zero. Without it Update would not start a second
  // grab, because it does so only while the time is below kGrabDelay.
  m_holdTime = 0.0f;
  return false;
}

bool MeshSelectorToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t button) {
  if (button != kSelectorTouchpad) return false;
  TouchpadDialTouch(m_opacityDial, controller, button);
  m_opacityDial.touching = true;
  // Zero is only a starting value for the comparison in Update. If the dial rests on item 7, the
  // next frame sees 0 become 7, but no opacity is set until the dial reports a movement.
  m_lastDialStep = 0;
  return true;
}

bool MeshSelectorToolLogic::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&,
                                            uint32_t button) {
  if (button != kSelectorTouchpad) return false;
  m_opacityDial.touching = false;
  m_lastDialStep = 0;
  (void)controller;
  return true;
}

// Without tags the text is the name alone, in bold.
std::string MeshSelectorToolLogic::LabelText(const std::string& name,
                                             const std::vector<std::string>& tags) {
  std::string text = "<b>" + name + "</b>";
  for (const std::string& tag : tags) text += "<n>" + tag;
  return text;
}

// Item 9 gives 10 x 0.05 = 0.5. The ends are snapped: item 0 would give 0.05 and becomes 0, so a
// mesh can vanish fully, and item 18 would give 0.95 and becomes 1, the same as item 19.
float MeshSelectorToolLogic::OpacityOfItem(int item) {
  float t = static_cast<float>(item + 1) * 0.05f;
  // The exact comparisons work because this single multiplication rounds to the same float as the
  // literal. Reaching the value another way, such as by repeated addition, could miss it.
  if (t == 0.95f) {
    t = 1.0f;
  } else if (t == 0.05f) {
    t = 0.0f;
  }
  return t > 1.0f ? 1.0f : t;
}

// Builds the label for a mesh and leaves it in the project's mesh manager, where
// DrawSelectionLabel fetches it on later frames. Tags are read at this moment, so a later change
// shows only after a relabel.
void MeshSelectorToolLogic::Label(VoxelProject& project, const std::shared_ptr<SurfaceMesh>& mesh) {
  const std::shared_ptr<MeshManager> manager = project.GetMeshManager();
  if (!manager || !mesh) return;
  const std::string text = LabelText(mesh->GetName(), manager->GetMeshTags(mesh));
  TextEngine& engine = TextEngine::GetInstance();
  // The target size is set before the text is measured, since both the measurement and the texture
  // are made with this engine state.
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  const glm::ivec2 size = engine.MeasureText(text, style) + glm::ivec2(kSelectorLabelPadding);
  // The stored size is the one the texture is requested with; DrawSelectionLabel scales its
  // rectangle by it, so the two have to stay equal or the text is stretched.
  manager->SetSelectionLabelSize(size);
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (LabelTextureFactory* factory = core ? core->GetLabelTextureFactory() : nullptr)
    manager->SetSelectionLabel(
        factory->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.005f), style, size, true));
}

// Compares the hand's mesh with the selection of one project. Nothing pointed at clears the
// selection, another mesh replaces it, and the same mesh leaves it alone. Nothing happens without
// a main project, even for the attached one.
void MeshSelectorToolLogic::UpdateSelection(bool attached, bool relabelOnly) {
  if (!MainProject()) return;
  VoxelProject* project = attached ? AttachedProject() : MainProject();
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  if (!manager) return;
  const std::shared_ptr<SurfaceMesh> selected = manager->GetSelectedMesh();
  if (relabelOnly) {
    if (selected) Label(*project, selected);
    return;
  }
  const std::shared_ptr<SurfaceMesh> hovered = manager->GetHandMesh(Hand());
  if (!hovered) {
    if (selected) manager->SetSelectedMesh(nullptr);
    return;
  }
  // Pressing on the selected mesh keeps it selected, which is what allows it to be held and moved;
  // its label is not rebuilt.
  if (hovered == selected) return;
  manager->SetSelectedMesh(hovered);
  Label(*project, hovered);
}

// Draws two rectangles in the plane of the controller's x and z axes, the background first and the
// text over it, so the label turns with the hand.
void MeshSelectorToolLogic::DrawSelectionLabel(bool attached) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  VoxelProject* project = attached ? AttachedProject() : MainProject();
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  const ControllerPtr& controller = GetOwner()->GetController();
  // No label was made for this project yet: nothing to show.
  if (!renderer || !manager || !controller || !manager->GetSelectionLabel()) return;
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::mat4 m =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  const glm::vec3 x(m[0]), y(m[1]), z(m[2]);
  const glm::vec3 p =
      world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
  const glm::ivec2 size = manager->GetSelectionLabelSize();
  const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
  // The centre moves out with the width so that the near edge stays put. A label 400 pixels wide
  // has a half width of 400 x 0.00015 = 0.06, its centre is at 0.135 and its near edge at 0.075,
  // as for any other width.
  const float s = w * kSelectorLabelPixel + 0.075f;
  const glm::vec3 c1 = p + s * x + 0.05f * z;
  const glm::ivec4 white(255, 255, 255, 255);
  // Half extents of the background, 10 pixels more than the label's own, so a narrow rim shows
  // around the text.
  const float a = (w + 10.0f) * kSelectorLabelPixel, b = (h + 10.0f) * kSelectorLabelPixel;
  renderer->AddVertex(c1 + a * x - b * z, 0.0003f, white);
  renderer->AddVertex(c1 + a * x + b * z, 0.0003f, white);
  renderer->AddVertex(c1 - a * x - b * z, 0.0003f, white);
  renderer->SetBillboardTexture(m_labelBackground, size + glm::ivec2(10), size / 2);
  renderer->AddTexturedBillboardsAlt();
  // Lifts the text slightly off the background along the controller's y axis; in the same plane
  // the two would compete for depth and flicker.
  const glm::vec3 c2 = c1 + 0.001f * y;
  const float w2 = w * kSelectorLabelPixel, h2 = h * kSelectorLabelPixel;
  renderer->AddVertex(c2 - w2 * x + h2 * z, 0.0003f, white);
  renderer->AddVertex(c2 + w2 * x + h2 * z, 0.0003f, white);
  renderer->AddVertex(c2 - w2 * x - h2 * z, 0.0003f, white);
  renderer->SetBillboardTexture(manager->GetSelectionLabel(), size, size / 2);
  renderer->AddTexturedBillboardsAlt();
}

// Index 0 is the open project and 1 the attached one; any other index draws nothing.
void MeshSelectorToolLogic::DrawProjectSelection(int projectIndex, int withLabel) {
  if (withLabel != 0 && (projectIndex == 0 || projectIndex == 1))
    DrawSelectionLabel(projectIndex == 1);
}

// Casts its own ray instead of reading the hand's stored mesh, and leaves that mesh unchanged, so
// drawing for another participant does not alter what this hand points at.
void MeshSelectorToolLogic::DrawProjectPointer(int projectIndex) {
  if (projectIndex != 0 && projectIndex != 1) return;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = projectIndex == 1 ? AttachedProject() : MainProject();
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!core || !project || !controller || !project->GetMeshSetPtr()) return;
  const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  if (keyFrames && keyFrames->GetIsCapturingPreview()) return;
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  glm::vec3 origin = controller->GetPosition();
  glm::mat4 pose = controller->GetOrientation();
  if (world) {
    origin = world->TransformPoint(origin);
    pose = world->Multiply(pose);
  }
  // The controller points along its negative z axis, hence the negated third column of the pose.
  const float distance =
      project->GetMeshSetPtr()->GetNearestMesh(origin, -glm::vec3(pose[2])).first;
  DrawPointerRay(controller, std::min(distance, kSelectorRayLength), kSelectorRayWidth,
                 kSelectorRayColour, false);
}

// Steps run in a fixed order: pointing, labels, dial, then the hold timer. The dial and the timer
// act on the selection in the mesh managers, not on the mesh pointed at in this frame.
void MeshSelectorToolLogic::Update(float dt) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  ToolScene* scene = GetScene();
  const std::shared_ptr<ROIManager> roi = current ? current->GetROIManager() : nullptr;
  // Set before the early return, so the busy mark is also removed once no project is open.
  if (scene) scene->SetBusy(roi && roi->GetHasRunningTasks());
  if (!current || !HasSiblings()) return;
  const ControllerPtr& controller = GetOwner()->GetController();
  if (!controller) return;
  VoxelProject* attached = AttachedProject();

  // Pointing, unless the ray is on the open menu.
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  glm::vec3 origin = controller->GetPosition();
  glm::mat4 pose = controller->GetOrientation();
  if (world) {
    origin = world->TransformPoint(origin);
    pose = world->Multiply(pose);
  }
  const glm::vec3 direction = -glm::vec3(pose[2]);
  MenuStateMachine* menus = core->GetMenuStateMachine();
  VirtualDisplay* display = core->GetVirtualDisplay();
  // An open menu blocks pointing only where the ray really meets the display. The hand's mesh is
  // then left as it was in the last frame that pointed.
  const bool onMenu = menus && menus->IsMenuOpen() && display &&
                      display->GetIntersection(controller, true).distance > 0.0f;
  if (!onMenu) {
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // Capturing hides the ray alone; the pointed-at mesh is still updated below, so selecting
    // keeps working.
    const bool capturing =
        keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
    // The second entry may be null or the same project as the first. Null is skipped, and the
    // break at the end keeps a project that is both current and attached from being handled twice.
    for (VoxelProject* project : {current, attached}) {
      if (!project || !project->GetMeshSetPtr() || !project->GetMeshManager()) continue;
      const auto [distance, mesh] = project->GetMeshSetPtr()->GetNearestMesh(origin, direction);
      if (!capturing)
        DrawPointerRay(controller, std::min(distance, kSelectorRayLength), kSelectorRayWidth,
                       kSelectorRayColour, true);
      // Stored on each pointing frame, null included, because a null hand mesh is what makes the
      // next Trigger press clear the selection.
      project->GetMeshManager()->SetHandMesh(mesh, Hand());
      if (project == attached) break;
    }
  }

  // Labels.
  LearningModuleState* learning = core->GetLearningModuleState();
  // A running learning module hides the labels of both projects but leaves the selection in place.
  const bool learningRuns = learning && learning->IsRunning();
  if (!learningRuns && current->GetMeshManager() && current->GetMeshManager()->GetSelectedMesh())
    DrawSelectionLabel(false);
  if (!learningRuns && attached && attached->GetMeshManager() &&
      attached->GetMeshManager()->GetSelectedMesh())
    DrawSelectionLabel(true);

  // Opacity dial.
  UpdateTouchpadDial(m_opacityDial, controller, dt);
  const int previous = m_lastDialStep;
  m_lastDialStep = m_opacityDial.currentIndex;
  // Both conditions are needed: the index also differs just after a touch reset it to 0, and a
  // small movement may stay within one item. Going from item 9 to 10 sets the opacity from 0.5 to
  // 0.55.
  if (m_lastDialStep != previous && m_opacityDial.movedThisFrame) {
    const float t = OpacityOfItem(m_lastDialStep);
    for (VoxelProject* project : {current, attached}) {
      if (!project || !project->GetMeshManager() || !project->GetMeshSetPtr()) continue;
      const std::shared_ptr<SurfaceMesh> selected = project->GetMeshManager()->GetSelectedMesh();
      if (!selected) continue;
      // The mesh object and the set's value under its name are changed together, so that they
      // agree; HideSelection does the same.
      selected->SetOpacity(t);
      project->GetMeshSetPtr()->SetMeshOpacity(selected->GetName(), t);
      if (project == attached) break;
    }
  }

  // Hold to grab.
  const bool selected =
      (current->GetMeshManager() && current->GetMeshManager()->GetSelectedMesh()) ||
      (attached && attached->GetMeshManager() && attached->GetMeshManager()->GetSelectedMesh());
  const std::vector<int>& states = controller->GetButtonStates();
  // The size test guards the index. The bit test accepts states 2 and 3 and rejects 0 and 1.
  const bool pressed =
      states.size() > kSelectorTrigger && (states[kSelectorTrigger] & kSelectorPressedBit);
  // Starts the grab once per hold. With frames of 0.09 s the time runs 0, 0.09, 0.18, and the
  // third frame, reaching 0.27, begins the grab; from then on the time is above 0.2 and this block
  // is skipped until a release. Time counts only while a mesh is selected. The mover takes its
  // reference at that moment, so hand motion during the wait does not shift the mesh.
  if (selected && pressed && m_holdTime < kGrabDelay) {
    if (m_holdTime + dt >= kGrabDelay) GetOwner()->GetMeshMover()->BeginGrab(controller);
    m_holdTime += dt;
  }
}

// Acts on the current project only, unlike hiding and clearing, which also cover the attached one.
void MeshSelectorToolLogic::ResetOpacities() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  if (current && current->GetMeshSetPtr()) current->GetMeshSetPtr()->ApplyTagOpacities();
}

// Leaves the hand's pointed-at mesh alone, so the next Trigger press can select the same mesh
// again.
void MeshSelectorToolLogic::ClearSelection() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  if (!current) return;
  for (VoxelProject* project : {current, AttachedProject()}) {
    const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
    if (manager && manager->GetSelectedMesh()) manager->SetSelectedMesh(nullptr);
  }
}

// Hides by setting the opacity to 0; the mesh stays in its set. A project without a selection is
// skipped.
void MeshSelectorToolLogic::HideSelection() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  if (!current) return;
  for (VoxelProject* project : {current, AttachedProject()}) {
    const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
    if (!mesh) continue;
    mesh->SetOpacity(0.0f);
    if (project->GetMeshSetPtr()) project->GetMeshSetPtr()->SetMeshOpacity(mesh->GetName(), 0.0f);
    // Deselected last, after the opacity has been written to the mesh and to the set. The local
    // shared pointer keeps the mesh alive throughout.
    manager->SetSelectedMesh(nullptr);
  }
}

// Computes the region in project space first, then the voxel size, then the way back to mesh
// coordinates. The grid is filled in only when the result is true.
bool MeshSelectorToolLogic::MaskGrid(VoxelProject& project, const SurfaceMesh& mesh,
                                     const glm::ivec3& dimensions, MaskGridBox& grid) {
  const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
  const ITransformation* transformation = project.GetTransformation();
  if (!set || !transformation) return false;
  // A grid with an empty axis has no voxel size.
  if (dimensions.x <= 0 || dimensions.y <= 0 || dimensions.z <= 0) return false;
  // Used forwards for the box corners and inverted for voxelToMesh, so both directions rest on the
  // same matrix.
  const glm::mat4 a = set->GetTransform() * set->GetBaseMatrix();
  const auto [boxMin, boxMax] = mesh.GetBoundingBox();
  glm::vec3 low(1e12f), high(-1e24f);
  // All eight corners are needed because the matrix may rotate. A square from (0,0) to (2,2)
  // turned by 45 degrees has those two corners on one vertical line, and only the other two show
  // its width. The bits of the counter pick the sides: corner 5 takes the maximum x, the minimum y
  // and the maximum z.
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec3 p(corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
                      corner & 4 ? boxMax.z : boxMin.z);
    const glm::vec3 q = glm::vec3(a * glm::vec4(p, 1.0f));
    low = glm::min(low, q);
    high = glm::max(high, q);
  }
  const auto [projectMin, projectMax] = transformation->GetBoundingBox();
  // Both ends are clamped to the project. With a project from 0 to 100, a box from -20 to 50
  // becomes 0 to 50, and one from 120 to 150 shrinks to the single value 100.
  grid.low = glm::min(projectMax, glm::max(projectMin, low));
  grid.high = glm::min(projectMax, glm::max(projectMin, high));
  grid.projectMin = projectMin;
  grid.projectMax = projectMax;
  // The voxel count is fixed by the caller, so a smaller region gets finer voxels: an extent of 50
  // over 200 voxels gives 0.25 per voxel.
  const glm::vec3 voxel = (grid.high - grid.low) / glm::vec3(dimensions);
  // Read from right to left: scale the voxel index, shift it to the region's low corner, then go
  // back to mesh coordinates. With a voxel size of 0.25 and a low corner at 10, index 40 lies at
  // 20 in project space before the inverse is applied.
  grid.voxelToMesh = glm::inverse(a) * glm::translate(glm::mat4(1.0f), grid.low) *
                     glm::scale(glm::mat4(1.0f), voxel);
  return true;
}

// Gathers mesh, renderer and grid and hands them to the ROI manager; if one is unavailable it
// returns without a message. Update shows the scene as busy while that manager has running tasks.
void MeshSelectorToolLogic::CreateMask() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!mesh || !roi) return;
  // The project gives out a weak reference, so the locked pointer is held here to keep the
  // renderer alive until the call below has been made.
  const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
  if (!renderer) return;
  MaskGridBox grid;
  // The renderer's brick dimensions serve as the voxel count of the mask grid, spread over the
  // mesh's region and not over the whole project.
  if (!MaskGrid(*project, *mesh, renderer->GetBrickDimensions(), grid)) return;
  roi->MeshToMask({grid.low, grid.high}, {grid.projectMin, grid.projectMax}, grid.voxelToMesh,
                  renderer, mesh->GetCollisionModel());
}
