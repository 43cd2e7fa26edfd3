// The transformation tool's hand menu and its scene's point-set marker.

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Components/TransformationTool/TransformationToolRegistration.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

// Shared by the handlers of both hands: first belongs to the primary hand, second to the
// secondary. EnablePointSet on one hand raises the other hand's flag, and that hand's Update acts
// on it and lowers it.
std::pair<bool, bool> TransformationToolMenuHandler::s_resetRadioPending{false, false};
// Same layout as the pair above, but it asks the other hand's tool to leave point-set mode,
// whatever its radio group shows.
std::pair<bool, bool> TransformationToolMenuHandler::s_leavePointSetPending{false, false};

namespace {

// Returns a reference, so callers can assign through it: Of(pair, !primary) = true writes the
// other hand's half.
bool& Of(std::pair<bool, bool>& pair, bool primary) { return primary ? pair.first : pair.second; }

}  // namespace

// The flags are static, so building a handler for either hand also drops requests still waiting
// for the other one.
TransformationToolMenuHandler::TransformationToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {
  s_resetRadioPending = {false, false};
  s_leavePointSetPending = {false, false};
}

// Looked up afresh on each call and null without an owner or without the component, so callers
// must test it unless their own caller already has.
TransformationTool* TransformationToolMenuHandler::Logic() const {
  return GetOwner() ? GetOwner()->FindComponent<TransformationTool>() : nullptr;
}

Core* TransformationToolMenuHandler::CoreOf() const {
  return GetOwner() ? GetOwner()->GetCore() : nullptr;
}

bool TransformationToolMenuHandler::IsPrimary() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

// A dynamic_cast of null gives null, so a menu not yet built, an absent widget and a widget of
// another type all end in doing nothing.
void TransformationToolMenuHandler::SetChecked(const char* widget, bool checked) const {
  if (auto* box = dynamic_cast<Button*>(m_menu ? m_menu->FindChild(widget) : nullptr))
    box->SetChecked(checked);
}

// Index 0 is the "None" entry that BuildMenu puts first. The count is checked because an empty
// group has no index 0 to select.
void TransformationToolMenuHandler::SelectNone() const {
  if (auto* radio = dynamic_cast<RadioButton*>(m_menu ? m_menu->FindChild("point_set_radio_button")
                                                      : nullptr))
    if (radio->GetCount() > 0) radio->SetSelectedIndex(0);
}

// Fills the menu from the tool's current state. The order of the items is a contract: the radio
// group reports an index, and EnablePointSet takes that index as the mode, so a new entry must sit
// at its mode's number.
GUIWidget* TransformationToolMenuHandler::BuildMenu() {
  if (!LoadMenuDocument("TransformationToolMenu.xml")) return nullptr;
  Core* core = CoreOf();
  std::vector<std::string> items = {"None"};
  if (core && core->GetProject()) {
    items.emplace_back("Surfaces");
    // Nested in the test for a main project, so "Projects" can't move up into the place of
    // "Surfaces" when there is no main project.
    if (core->GetAttachedProject()) items.emplace_back("Projects");
  }
  if (auto* radio = dynamic_cast<RadioButton*>(m_menu->FindChild("point_set_radio_button"))) {
    const TransformationTool* logic = Logic();
    const int mode = logic ? logic->GetPointSetMode() : 0;
    // The mode may have no entry in this menu. Without an attached project there are two items, so
    // a mode of 2 fails 2 < 2 and "None" is shown; the tool's own mode is left as it is.
    radio->SetItems(glm::ivec2(2, 2), mode < static_cast<int>(items.size()) ? mode : 0, items,
                    glm::vec4(-1.0f));
  }
  SetChecked("project_checkbox", TransformationTool::GetProjectLock());
  SetChecked("transform_surfaces_only_checkbox", TransformationTool::GetSurfacesOnly());
  return m_menu;
}

// Drops the waiting requests of both hands, not just this one's. With select false the radio group
// keeps what it shows.
void TransformationToolMenuHandler::ResetPointSetRadio(bool select) {
  if (select) SelectNone();
  s_resetRadioPending = {false, false};
  s_leavePointSetPending = {false, false};
}

// Clears the requests first, so that no later Update acts on one raised before the reset.
void TransformationToolMenuHandler::ResetTool() {
  s_resetRadioPending = {false, false};
  s_leavePointSetPending = {false, false};
  if (TransformationTool* logic = Logic()) logic->LeavePointSetMode();
}

// Shows a question with "Cancel" and an accept button, or with cancel false a plain notice whose
// one button does nothing. The result is false when there is no menu state machine to show it.
bool TransformationToolMenuHandler::Prompt(const std::string& title, const std::string& text,
                                           const std::string& accept,
                                           std::function<void()> onAccept, bool cancel) const {
  Core* core = CoreOf();
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return false;
  // onAccept is not used on this path, which is why the notices can pass nullptr for it.
  if (!cancel)
    return menus->ShowPrompt(
        text, title, accept, "", "", [] {}, nullptr, nullptr);
  // "Cancel" takes the first button with an empty action, and the accept text moves to the second,
  // whose action is onAccept.
  return menus->ShowPrompt(
      text, title, "Cancel", accept, "", [] {}, std::move(onAccept), nullptr);
}

void TransformationToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  TransformationTool* logic = Logic();
  if (!logic) return;
  // A fault in one action must not unwind through the GUI dispatch, which
  // would leave the other listeners of the event unserved.
  try {
    const std::string& name = action.action;
    if (name == "enable_point_set") {
      EnablePointSet(action.argument);
    } else if (name == "clear_point_set") {
      // The pairs are static, so the callback captures nothing and does not depend on this handler
      // when the user answers.
      Prompt("Delete point set?", "Registration points will be lost.", "Delete",
             [] { TransformationTool::ClearPointPairs(); });
    } else if (name == "confirm_point_set") {
      ConfirmPointSet();
    } else if (name == "reset_transformation") {
      ResetTransformation();
    } else if (name == "wrist_selection_action") {
      logic->OnWristSelection(action.argument);
    } else if (name == "projectLock") {
      TransformationTool::SetProjectLock(action.value);
      // The lock is static and shown in both hands' menus. The other hand's half is set so that
      // its Update refreshes the checkbox, while this hand's half is written back unchanged.
      const std::pair<bool, bool> dirty = TransformationTool::GetMenusDirty();
      if (IsPrimary())
        TransformationTool::SetMenusDirty(dirty.first, true);
      else
        TransformationTool::SetMenusDirty(true, dirty.second);
    } else if (name == "transform_surfaces_only") {
      logic->ToggleSurfacesOnly();
      // This action toggles the setting instead of taking action.value, so both menus reread the
      // result, including the one that was clicked.
      TransformationTool::SetMenusDirty(true, true);
    } else if (name == "save_surface_alignment") {
      SaveSurfaceAlignment();
    }
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The transformation menu's action \"%s\" failed: %s", action.action.c_str(),
          e.what());
  }
}

// Turns the radio index into a mode, then asks the other hand to give up its own point set.
// OnEvent has already checked that the tool logic exists, so it is used here without another test.
void TransformationToolMenuHandler::EnablePointSet(const std::string& argument) {
  // The radio group sends its index; anything else is refused whole rather
  // than read up to the first stray character.
  const char* text = argument.c_str();
  // After the call, end marks the first character not read. For "1a" it stops at the 'a' and the
  // text is refused; for text without digits it equals the start. errno has to be zeroed first
  // because strtol sets it on overflow but does not clear it on success.
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // The 32-bit limits matter where long has 64 bits: there 3000000000 parses without ERANGE but
  // would not survive the cast to int below.
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    Print(LOG_ERROR, "Point-set mode \"%s\" is not a whole number", argument.c_str());
    return;
  }
  if (value < TransformationTool::POINT_SET_OFF ||
      value > TransformationTool::POINT_SET_BETWEEN_PROJECTS) {
    Print(LOG_ERROR, "Point-set mode %ld is not a mode of the tool", value);
    return;
  }
  const int mode = static_cast<int>(value);
  TransformationTool* logic = Logic();
  logic->SetPointSetMode(mode);
  // Pairs picked under the earlier mode are dropped on each accepted choice, "None" included,
  // since the two modes read their points in different coordinates.
  TransformationTool::ClearPointPairs();
  // Switching the mode off stops here and leaves the other hand alone.
  if (mode <= 0) return;
  // The toolchain is held weakly. If it is gone, the other tool's name stays empty and no radio
  // reset is requested.
  const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner().lock();
  const bool primary = IsPrimary();
  const std::string other =
      chain ? (primary ? chain->GetSecondaryToolName() : chain->GetPrimaryToolName()) : "";
  // Carried out by the other hand's own Update, because this handler has no access to that hand's
  // menu or logic.
  Of(s_leavePointSetPending, !primary) = true;
  Of(s_resetRadioPending, !primary) = other == "transformTool";
}

// Fits the picked pairs and applies the result to the surfaces or to the attached project. Success
// ends point-set mode; a refusal leaves mode, pairs and placement as they were.
void TransformationToolMenuHandler::ConfirmPointSet() {
  Core* core = CoreOf();
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  if (!current) return;
  TransformationTool* logic = Logic();
  const int mode = logic->GetPointSetMode();
  // With the mode off or too few pairs the controller vibrates and nothing is computed, so the fit
  // is not reached with a set that is too small.
  if (mode == TransformationTool::POINT_SET_OFF || !TransformationTool::HasEnoughPointPairs()) {
    if (const auto& controller = GetOwner()->GetController()) controller->Vibrate(2.0f, 0);
    return;
  }
  PointSetRefusal refusal = PointSetRefusal::None;
  if (mode == TransformationTool::POINT_SET_SAME_PROJECT) {
    const std::shared_ptr<MeshSet> meshes = current->GetMeshSetPtr();
    if (!meshes) return;
    // The first points are taken back through the current transform, so the result replaces that
    // transform instead of being multiplied onto it. With the set shifted by 5 along x and each
    // second point 3 below its first, the new shift is 2.
    const glm::mat4 m = logic->ComputePointSetRegistration(meshes->GetTransform(), true, &refusal);
    if (refusal == PointSetRefusal::None) meshes->SetTransform(m);
  } else if (mode == TransformationTool::POINT_SET_BETWEEN_PROJECTS) {
    VoxelProject* attached = core->GetAttachedProject();
    ITransformation* placement = attached ? attached->GetTransformation() : nullptr;
    // Both placements are needed, since the registration brings the first points through the
    // attached project's and the second through the main project's.
    if (!placement || !core->GetProject()) return;
    const glm::mat4 m = logic->ComputePointSetRegistration(glm::mat4(1.0f), false, &refusal);
    if (refusal == PointSetRefusal::None) {
      SB::BasicEvents::GUIAction select;
      select.action = "ToggleSelection";
      select.argument = "2";
      select.active = true;
      if (SB::EventManager* events = core->GetEventManager())
        events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(select, 32);
      // Here both point sets are in world space, so m is a further movement in the world and goes
      // on the left of the existing placement.
      placement->SetTransform(m * placement->GetTransform());
      attached->SetIsTransformationDirty(true);
    }
  } else {
    return;
  }
  if (refusal != PointSetRefusal::None) {
    // Nothing moved and the pairs are still there to be corrected.
    Print(LOG_WARNING, "Point set refused: %s", DescribePointSetRefusal(refusal).c_str());
    Prompt("Point set not usable", DescribePointSetRefusal(refusal), "OK", nullptr, false);
    if (const auto& controller = GetOwner()->GetController()) controller->Vibrate(2.0f, 0);
    return;
  }
  // Reached after an accepted fit. The radio group is then set back to "None" so that the menu
  // agrees with the mode.
  logic->SetPointSetMode(TransformationTool::POINT_SET_OFF);
  ResetPointSetRadio(true);
}

void TransformationToolMenuHandler::ResetTransformation() {
  // The mode is captured when the question is asked, so the answer resets what the user was
  // looking at even if the mode changes meanwhile.
  const int remembered = Logic()->GetPointSetMode();
  Prompt("Reset mesh transformation?", "Mesh transformations will be reset to their defaults.",
         "Reset", [this, remembered] {
           Core* core = CoreOf();
           // Core, project and logic are looked up again on acceptance, because the answer comes
           // later and any of them may have gone by then.
           BaseProject* main = core ? core->GetProject() : nullptr;
           if (!BaseProject::ToVoxelProject(main)) return;
           TransformationTool* logic = Logic();
           if (!logic) return;
           if (remembered == TransformationTool::POINT_SET_SAME_PROJECT) {
             logic->ResetSurfaces();
           } else if (remembered == TransformationTool::POINT_SET_BETWEEN_PROJECTS) {
             main->ResetPositionInRoom();
             main->SetIsTransformationDirty(true);
             if (VoxelProject* attached = core->GetAttachedProject()) {
               attached->ResetPositionInRoom();
               attached->SetIsTransformationDirty(true);
             }
           }
           logic->SetPointSetMode(TransformationTool::POINT_SET_OFF);
           ResetPointSetRadio(true);
         });
}

// Stores the moved surfaces with their alignment. Each mesh is handled by itself, so one failed
// save does not stop the others.
void TransformationToolMenuHandler::SaveSurfaceAlignment() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
  if (!set) return;
  const std::shared_ptr<MeshManager> colours = project->GetMeshManager();
  const ProjectIO::Project file = project->GetProjectFile();
  const glm::mat4 base = set->GetBaseMatrix();
  const glm::mat4 baseInverse = glm::inverse(base);
  bool allStored = true;
  for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshes()) {
    if (!mesh) continue;
    // Combines the set's and the mesh's movement and expresses it in the coordinates from before
    // the base matrix. If base scales by 0.001 and the set is shifted by 0.005, m is a shift of 5.
    const glm::mat4 m = baseInverse * set->GetTransform() * mesh->GetTransform() * base;
    if (m == glm::mat4(1.0f)) continue;
    mesh->ReadBackGeometry(false);
    // Colours are scaled from 0..1 to 0..255; without a mesh manager the surface is stored as
    // white.
    const glm::vec3 colour = (colours ? colours->GetMeshColor(mesh) : glm::vec3(1.0f)) * 255.0f;
    ProjectIO::DBAccessor store = file.GetDBAccessor();
    std::string error;
    if (!mesh->Save(store, std::filesystem::path(file.GetPathToMeshes().string()), colour, m,
                    &error)) {
      // The mesh keeps its matrix, so it stays where the user put it and a
      // later save can try again.
      allStored = false;
      continue;
    }
    mesh->UpdateGeometryBuffers(false);
    mesh->UploadGeometry(true);
    // Done after Save has succeeded with m, which already contains this matrix. Clearing it
    // earlier would lose the mesh's movement if the save failed.
    mesh->SetTransform(glm::mat4(1.0f));
  }
  if (allStored) {
    set->SetTransform(glm::mat4(1.0f));
  } else {
    // The set's matrix still places the meshes that were not stored; the
    // stored ones carry its inverse so that they stay where they are.
    const glm::mat4 undo = glm::inverse(set->GetTransform());
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshes())
      if (mesh && mesh->GetTransform() == glm::mat4(1.0f)) mesh->SetTransform(undo);
    Prompt("Surface alignment not saved", "Some surfaces could not be stored.", "OK", nullptr,
           false);
  }
}

// Carries out what the other hand or a shared setting has asked of this hand. Without a project it
// returns before touching the flags, so the requests wait.
void TransformationToolMenuHandler::Update(float) {
  Core* core = CoreOf();
  if (!core || !core->GetProject()) return;
  TransformationTool* logic = Logic();
  const bool primary = IsPrimary();
  if (Of(s_leavePointSetPending, primary)) {
    if (logic) logic->SetPointSetMode(TransformationTool::POINT_SET_OFF);
    Of(s_leavePointSetPending, primary) = false;
  }
  if (Of(s_resetRadioPending, primary)) {
    SelectNone();
    Of(s_resetRadioPending, primary) = false;
  }
  // Each hand lowers its own half and writes the other back as read, so the other menu still gets
  // its refresh. If this menu isn't built yet nothing is lost, as BuildMenu reads both settings
  // itself.
  const std::pair<bool, bool> dirty = TransformationTool::GetMenusDirty();
  if (primary ? dirty.first : dirty.second) {
    SetChecked("project_checkbox", TransformationTool::GetProjectLock());
    SetChecked("transform_surfaces_only_checkbox", TransformationTool::GetSurfacesOnly());
    if (primary)
      TransformationTool::SetMenusDirty(false, dirty.second);
    else
      TransformationTool::SetMenusDirty(dirty.first, false);
  }
}

// Draws a small sphere in front of the controller while a point-set mode is on, after the base
// scene has drawn.
void TransformationToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  // The conditional yields a value, and binding it to the const reference keeps it alive to the
  // end of the function.
  const std::shared_ptr<SB::VR::IController>& controller =
      tool ? tool->GetController() : std::shared_ptr<SB::VR::IController>();
  if (!controller || !core || !core->GetProject()) return;
  // Keeps the marker out of captured key frames.
  if (core->GetKeyFrameManager() && core->GetKeyFrameManager()->GetIsCapturing()) return;
  const TransformationTool* logic = tool->FindComponent<TransformationTool>();
  if (!logic || logic->GetPointSetMode() == TransformationTool::POINT_SET_OFF) return;
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  if (!world || !renderer) return;
  // The third column of the pose is the controller's z axis in world space, and the tip lies 0.07
  // along its negative. An unrotated, unscaled pose at (0, 1, 0) gives (0, 1, -0.07).
  const glm::mat4 pose = world->Multiply(controller->GetOrientation());
  const glm::vec3 tip =
      world->TransformPoint(controller->GetPosition()) - 0.07f * glm::vec3(pose[2]);
  // Blue means the first point of a pair is set and the second is awaited; red means the next pick
  // starts a pair.
  const glm::ivec3 colour =
      TransformationTool::IsFirstPointPicked() ? glm::ivec3(0, 0, 255) : glm::ivec3(255, 0, 0);
  renderer->AddVertex(tip, 0.0035f, colour);
  // The sync is optional; without it the marker is still drawn locally.
  if (UserGeometrySync* sync = core->GetUserGeometrySync()) sync->AddSpheres();
  renderer->AddSpheres();
}
