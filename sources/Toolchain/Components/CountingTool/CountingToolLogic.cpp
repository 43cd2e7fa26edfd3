// The counting tool's controller behaviour: what a trigger, grip or touchpad
// press does to the current project's counting points, the cursor drawn
// every frame, the eraser that sweeps while the trigger is held, and the
// questions asked after an automatic count.

#include <cmath>
#include <functional>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/ToolPrompt.h"

namespace {

// Controller events and a per-frame Update become edits of the current project's
// CountingPointManager. A press edits at once, while Update looks after what lasts: the grip's
// eraser, the cursor, the sweeping erase and the two questions after an automatic count. Manager
// state 1 is the proofreading session, and trigger, radial menu and eraser cursor branch on it.
// The colour mode is kept in the scene, which both paths consult, and the two prompt flags set
// from Update make OnButtonPress turn input away in state 0. Project and manager are looked up
// afresh in each call.
constexpr uint32_t kCountingLogicGrip = 2;
constexpr uint32_t kCountingLogicTouchpad = 3;
constexpr uint32_t kCountingLogicTrigger = 4;

// Entry `button` of the controller's button states; 0 when it has none.
int CountingLogicButtonState(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  if (!controller) return 0;
  const std::vector<int>& states = controller->GetButtonStates();
  // A controller with fewer states than the asked button reads as not pressed instead of being
  // indexed past its end.
  return button < states.size() ? states[button] : 0;
}

// Looks at bit 1 alone: states 2 and 3 count as pressed, state 1 does not. The thumb test in
// OnButtonPress is wider and accepts any non-zero state.
bool CountingLogicPressed(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  return (CountingLogicButtonState(controller, button) & 2) != 0;
}

}  // namespace

const std::array<const char*, 8> CountingToolLogic::kIconFiles = {"show.pvr",
                                                                  "hide.pvr",
                                                                  "Counting_SHOWOutsideROI.pvr",
                                                                  "Counting_HIDEOutsideROI.pvr",
                                                                  "next_icon.pvr",
                                                                  "previous_icon.pvr",
                                                                  "checkMarkCyan.pvr",
                                                                  "checkMarkMagenta.pvr"};

// Fills m_icons index by index from kIconFiles, so the two arrays must keep the same length and
// order. SetRadial asks the texture manager by file name and does not use these indices.
void CountingToolLogic::Initialize(const pugi::xml_node&) {
  for (size_t i = 0; i < kIconFiles.size(); ++i)
    m_icons[i] = SB::TextureManager::GetInstance().GetTexture(kIconFiles[i]);
}

// Null when the tool has no scene or one of another type; callers then work with colour mode 0 or
// leave the mode alone.
CountingToolScene* CountingToolLogic::Scene() const {
  return dynamic_cast<CountingToolScene*>(GetScene());
}

bool CountingToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return false;
  const std::shared_ptr<CountingPointManager> manager = project->GetCountingPointManager();
  if (!manager) return false;
  const int state = manager->GetState();
  // While a question is open, presses in state 0 are neither acted on nor consumed. In state 1 the
  // flags do not block, and the next Update clears them.
  if ((m_savePromptShown || m_colorPromptShown) && state == 0) return false;
  CountingToolScene* scene = Scene();

  if (button == kCountingLogicTrigger) {
    // Serves both as the centre of the search and as the place of a new or moved point.
    m_triggerPosition = AnnotationToolSupport::PointerInProject(*this, controller, *project);
    m_triggerHeld = true;
    // The reach is fixed in world units, so it grows in project units as the project shrinks: at
    // scale 0.5, 0.02 becomes 0.04.
    const float reach = AnnotationToolSupport::ReachInProject(*project);
    const int mode = scene ? scene->GetColorMode() : 0;
    const bool thumbOnPad = CountingLogicButtonState(controller, kCountingLogicTouchpad) != 0;
    if (state == 1) {
      // Searches within the reach only: through the manager's grid, and
      // without a "no point" answer that a real point's id could match.
      std::pair<int, glm::vec3> proof;
      const bool near = manager->FindNearestProofPointWithin(m_triggerPosition, reach, proof);
      if (mode == CountingToolScene::kEraser) {
        if (near) manager->EraseProofPoint(proof.second, proof.first);
      } else if (!near || thumbOnPad) {
        // A point the automatic count missed, or a second object right
        // beside a found one.
        manager->AddTempPoint(m_triggerPosition);
      } else if (proof.first == -2) {
        // Id -2 is the one kind that is moved directly, found again by its old position. Other ids
        // go through the ordinary counting points below.
        manager->MoveProofPoint(proof.second, m_triggerPosition);
      } else {
        // A separate search among the counting points; if none lies within the reach, the press
        // changes nothing.
        CountingPointManager::ColorPoint nearest;
        if (manager->FindNearestPointWithin(m_triggerPosition, reach, nearest)) {
          // The move is an insert at the tip in the old colour followed by an erase. The local
          // copy in nearest still describes the old point after the insert.
          manager->InsertPoint(m_triggerPosition, nearest.color);
          manager->ErasePoint(nearest);
        }
      }
    } else {
      // Outside a session the colour of the nearest point decides. With mode 2 and a point of
      // colour 5 in reach, a plain press turns that point into colour 2; with the thumb on the
      // touchpad it stays and a second point of colour 2 is set at the tip.
      CountingPointManager::ColorPoint nearest;
      const bool near = manager->FindNearestPointWithin(m_triggerPosition, reach, nearest);
      if (mode == CountingToolScene::kEraser) {
        if (near) manager->ErasePoint(nearest);
      } else if (near && nearest.color != mode) {
        if (thumbOnPad) {
          manager->InsertPoint(m_triggerPosition, mode);
        } else {
          // Recolouring uses the old point's position and not the tip, so the point does not shift
          // by the aiming error.
          manager->InsertPoint(nearest.position, mode);
          manager->ErasePoint(nearest);
        }
      } else {
        // Reached with no point in reach and also with one of the same colour, so points of one
        // colour can be set close together.
        manager->InsertPoint(m_triggerPosition, mode);
      }
    }
    // Runs after the edit so that the captured state includes it, and also after a press that
    // found nothing to change.
    CaptureKeyFrame();
    return true;
  }
  if (button == kCountingLogicTouchpad) {
    // Not consumed: the radial menu opens next with these contents.
    FillRadialMenu(*manager);
    return false;
  }
  if (button == kCountingLogicGrip) {
    if (scene) scene->SetColorMode(CountingToolScene::kEraser);
    // Not consumed, so other components can still react to the grip.
    return false;
  }
  return false;
}

bool CountingToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                        uint32_t button) {
  if (!AnnotationToolSupport::CurrentProject(*this)) return false;
  if (button == kCountingLogicTrigger) {
    // Update does not rely on this flag for the sweeping erase; it reads the controller's button
    // state itself.
    m_triggerHeld = false;
    return true;
  }
  if (button == kCountingLogicGrip) {
    if (CountingToolScene* scene = Scene()) scene->RestoreColorMode();
  }
  return false;
}

void CountingToolLogic::CaptureKeyFrame() { AnnotationToolSupport::RecaptureKeyFrame(*this); }

// Stores icon, label and callback before looking for the radial menu, so SelectRadial works even
// when the tool has none. The direction is used as an index unchecked and must be 0 to 3.
void CountingToolLogic::SetRadial(int direction, const char* icon, const char* label,
                                  std::function<void()> callback) {
  const size_t d = static_cast<size_t>(direction);
  m_radialIcons[d] = icon;
  m_radialLabels[d] = label;
  // The parameter is empty after the move, so the code below has to test the stored callback.
  m_radialCallbacks[d] = std::move(callback);
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonLabel(direction, label);
  // An empty name shows the blank icon; the menu's selection comes back
  // here, so the callback runs from one place whether picked or selected.
  radial->SetButtonIcon(direction, *icon ? SB::TextureManager::GetInstance().GetTexture(icon)
                                         : std::shared_ptr<SB::Texture>());
  // The menu gets a small forwarder that holds only the direction; what it runs is whatever is
  // stored for that direction when the user selects it. A cleared direction gets an empty
  // callback.
  radial->SetButtonCallback(direction, static_cast<int>(RadialMenuButtonEvent::Select),
                            m_radialCallbacks[d] ? RadialMenuComponent::Callback([this, direction] {
                              SelectRadial(direction);
                            })
                                                 : RadialMenuComponent::Callback());
}

void CountingToolLogic::FillRadialMenu(CountingPointManager& manager) {
  constexpr int kUp = static_cast<int>(RadialMenuDirection::Up);
  constexpr int kDown = static_cast<int>(RadialMenuDirection::Down);
  constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
  constexpr int kRight = static_cast<int>(RadialMenuDirection::Right);
  if (manager.GetState() == 1) {
    SetRadial(kRight, "next_icon.pvr", "Next Region", [this] { NextRegion(); });
    SetRadial(kLeft, "previous_icon.pvr", "Previous Region", [this] { PreviousRegion(); });
    // Cleared explicitly, because Up may still hold the show or hide entry of an earlier press
    // outside the session.
    SetRadial(kUp, "", "", nullptr);
    SetRadial(kDown, "", "", nullptr);
    return;
  }
  // Read now, so the labels say what the selection will do.
  const bool shown = manager.GetShowCount();
  const bool outside = manager.GetShowOutsideROI();
  SetRadial(kDown, "", "", nullptr);
  // With the points shown, the entry reads "Hide Counting Points" and its callback carries true,
  // which ToggleShowPoints turns into SetShowCount(false).
  SetRadial(kUp, shown ? "hide.pvr" : "show.pvr",
            shown ? "Hide Counting Points" : "Show Counting Points",
            [this, shown] { ToggleShowPoints(shown); });
  SetRadial(kLeft, outside ? "Counting_HIDEOutsideROI.pvr" : "Counting_SHOWOutsideROI.pvr",
            outside ? "Hide Points Outside ROI" : "Show Points Outside ROI",
            [this, outside] { ToggleShowOutsideROI(outside); });
}

void CountingToolLogic::SelectRadial(int direction) {
  // Checked before the conversion to size_t, where -1 would turn into a huge index.
  if (direction < 0 || direction >= 4) return;
  // A copy: the callback may refill the menu.
  const std::function<void()> callback = m_radialCallbacks[static_cast<size_t>(direction)];
  if (callback) callback();
}

// Sets the opposite of the value read at the press, not of the present one, so the selection does
// what its label said even if the setting changed in between. The attached project of a bound pair
// gets the same value, which keeps both in step; should both be the same project, it is given one
// value twice and not flipped back.
void CountingToolLogic::ToggleShowPoints(bool shown) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!core || !project) return;
  if (core->HasBoundProject() && core->GetAttachedProject())
    if (auto attached = core->GetAttachedProject()->GetCountingPointManager())
      attached->SetShowCount(!shown, {true, true});
  if (auto manager = project->GetCountingPointManager())
    manager->SetShowCount(!shown, {true, true});
}

void CountingToolLogic::ToggleShowOutsideROI(bool outside) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!core || !project) return;
  // As for the point display, the attached project follows first, with the same absolute value.
  if (core->HasBoundProject() && core->GetAttachedProject())
    if (auto attached = core->GetAttachedProject()->GetCountingPointManager())
      attached->SetShowOutsideROI(!outside, {true, true});
  if (auto manager = project->GetCountingPointManager())
    manager->SetShowOutsideROI(!outside, {true, true});
}

void CountingToolLogic::NextRegion() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project || !project->GetCountProofreader()) return;
  // A true answer means there was another region to go to; only a false one leads to the closing
  // message and the confetti.
  if (project->GetCountProofreader()->NextRegion()) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core) return;
  if (HUD* hud = core->GetHUD()) hud->ShowMessage("Finished! Use menu to save.", 3000);
  if (ConfettiManager* confetti = core->GetConfettiManager()) confetti->Celebrate();
}

void CountingToolLogic::PreviousRegion() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (project && project->GetCountProofreader()) project->GetCountProofreader()->PreviousRegion();
}

// The order matters: the grip is settled first, then the project and capture checks, then cursor
// and sweep, and last the questions, of which the colour choice comes before saving.
void CountingToolLogic::Update(float dt) {
  Tool* tool = GetOwner();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  CountingToolScene* scene = Scene();
  // The eraser lasts exactly as long as the grip is held.
  if (scene && controller) {
    // Polled ahead of the project check, because OnButtonUnpress returns early without a project
    // and would leave the eraser on after such a release.
    const bool grip = CountingLogicPressed(controller, kCountingLogicGrip);
    // The mode test keeps SetColorMode from running every frame, which would remember the eraser
    // as the mode to return to.
    if (grip && scene->GetColorMode() != CountingToolScene::kEraser)
      scene->SetColorMode(CountingToolScene::kEraser);
    else if (!grip && scene->GetColorMode() == CountingToolScene::kEraser)
      scene->RestoreColorMode();
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) {
    // Only the flags are dropped here; the closing steps of the two Show functions do not run.
    m_savePromptShown = false;
    m_colorPromptShown = false;
    return;
  }
  const std::shared_ptr<CountingPointManager> manager = project->GetCountingPointManager();
  // A session that starts while a question is open withdraws it. The state tests further down then
  // keep it from being asked again until the session is over.
  if (manager && manager->GetState() == 1) {
    m_savePromptShown = false;
    m_colorPromptShown = false;
  }
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!manager || !core) return;
  // While capturing, neither cursor nor questions are drawn, and the hold time stands still.
  if (core->GetKeyFrameManager() && core->GetKeyFrameManager()->GetIsCapturing()) return;

  // Read after the grip has been handled, so the cursor already matches a grip that changed in
  // this frame.
  const int mode = scene ? scene->GetColorMode() : 0;
  if (mode != CountingToolScene::kEraser) {
    DrawPointCursor();
    if (tool) tool->m_labelState = 0;
    // Leaving the eraser mode restarts the hold, even if the trigger stays down.
    m_eraseHoldTime = 0.0f;
  } else {
    DrawEraserCursor();
    if (tool) tool->m_labelState = 1;
    if (CountingLogicPressed(controller, kCountingLogicTrigger)) {
      // The frame that reaches the limit only adds time; erasing begins with the next one. With
      // frames of 0.125 s, four bring the sum to 0.5 and the fifth erases.
      if (m_eraseHoldTime >= kEraseHoldSeconds) {
        // Every frame while held: the pointer sweeps away whatever it meets.
        const glm::vec3 tip = AnnotationToolSupport::PointerInProject(*this, controller, *project);
        // The sweep looks for proof points only and takes at most one per frame; ordinary counting
        // points are erased by the press itself.
        std::pair<int, glm::vec3> proof;
        if (manager->FindNearestProofPointWithin(
                tip, AnnotationToolSupport::ReachInProject(*project), proof))
          manager->EraseProofPoint(proof.second, proof.first);
      } else {
        m_eraseHoldTime += dt;
      }
    } else {
      // Letting go of the trigger means the full half second has to pass again.
      m_eraseHoldTime = 0.0f;
    }
  }

  const int state = manager->GetState();
  HUD* hud = core->GetHUD();
  const bool lastShown = manager->GetDrawLastTempPoints();
  // The manager's flag says whether the question is due, the member whether it has been asked.
  // Both set repeats the label each frame, only the first opens the prompt once, and only the
  // second closes it.
  if (lastShown && m_colorPromptShown && state != 1) {
    if (hud) hud->ShowLabel("Which color looks better?");
  } else if (lastShown && !m_colorPromptShown && state != 1) {
    ShowColorChoicePrompt(true);
  } else if (!lastShown && m_colorPromptShown) {
    ShowColorChoicePrompt(false);
  }
  // Saving is not offered until the colour question is settled, since both use the same
  // confirmation prompt.
  if (m_colorPromptShown) return;

  const bool tempShown = manager->GetDrawTempPoints();
  if (tempShown && m_savePromptShown && state != 1) {
    // With no points found the label is left out; the prompt still opens below, together with a
    // hint to adjust the settings.
    if (hud && manager->GetTempPointCount() > 0)
      hud->ShowLabel("Would you like to save these points?");
  } else if (tempShown && !m_savePromptShown && state != 1) {
    ShowSavePrompt(true);
    if (hud && manager->GetTempPointCount() == 0)
      hud->ShowMessage("Please adjust shader settings and try again.", 3000);
  } else if (!tempShown && m_savePromptShown) {
    ShowSavePrompt(false);
  }
}

// Draws a preview of what a trigger press would set, in the current colour at the world position
// of the tip. With the menu open on the Automated tab it shows the size of the counting kernel
// instead.
void CountingToolLogic::DrawPointCursor() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  Tool* tool = GetOwner();
  if (!core || !project || !tool || !project->GetCountingPointManager()) return;
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  UserGeometrySync* sync = core->GetUserGeometrySync();
  if (!renderer) return;
  // The reference does not keep the manager alive; it relies on the project holding it for the
  // duration of the call.
  const CountingPointManager& manager = *project->GetCountingPointManager();
  CountingToolScene* scene = Scene();
  const int mode = scene ? scene->GetColorMode() : 0;
  const glm::ivec4 colour(CountingPointManager::GetColorByID(mode), 255);
  const glm::vec3 tip = GetPointerPosition(tool->GetController());
  const auto* menu = dynamic_cast<const CountingToolMenuHandler*>(tool->GetMenuHandler());
  const bool previewKernel = core->GetMenuStateMachine() &&
                             core->GetMenuStateMachine()->IsMenuOpen() && menu &&
                             menu->GetActiveTab() == CountingToolMenuHandler::kAutomated;
  if (previewKernel) {
    // The setting is the kernel's diameter in project units.
    const float scale =
        project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f;
    // Half the diameter, brought to world size by the scale: a kernel of 10 at scale 0.5 gives a
    // sphere of radius 2.5.
    renderer->AddVertex(tip, scale * ConfigManager::GetFloatVariable("autoCountKernel") * 0.5f,
                        colour);
    if (sync) sync->AddPoints();
    renderer->AddSpheres();
  } else {
    // The scale is not applied here; the default radius is only multiplied by the user's setting.
    renderer->AddVertex(
        tip, manager.GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier"),
        colour);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
  }
}

void CountingToolLogic::DrawEraserCursor() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  Tool* tool = GetOwner();
  if (!core || !project || !tool || !project->GetCountingPointManager()) return;
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  if (!renderer) return;
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const CountingPointManager& manager = *project->GetCountingPointManager();
  const glm::ivec4 red(255, 0, 0, 255);
  // The crosses are drawn in world coordinates while the searches below need the tip in project
  // coordinates, so both are worked out.
  const glm::vec3 tip = GetPointerPosition(tool->GetController());
  DrawAxisCross(renderer, sync, tip, 0.01f, 0.001f, red);
  const glm::vec3 inProject =
      AnnotationToolSupport::PointerInProject(*this, tool->GetController(), *project);
  const float reach = AnnotationToolSupport::ReachInProject(*project);
  glm::vec3 target(0.0f);
  bool found = false;
  // Searches the same kind of point, with the same reach, as the trigger press does in this state,
  // so the mark and the erase agree.
  if (manager.GetState() == 1) {
    std::pair<int, glm::vec3> proof;
    found = manager.FindNearestProofPointWithin(inProject, reach, proof);
    target = proof.second;
  } else {
    CountingPointManager::ColorPoint nearest;
    found = manager.FindNearestPointWithin(inProject, reach, nearest);
    target = nearest.position;
  }
  // The target means something only when the search succeeded; without a hit just the cross at the
  // tip remains.
  if (!found) return;
  // Marks the point the trigger would erase.
  DrawAxisCross(renderer, sync, project->GetTransformation()->TransformPositionToWorldSpace(target),
                0.01f, 0.001f, red);
}

void CountingToolLogic::ShowColorChoicePrompt(bool show) {
  // Set before the early returns, so Update does not try to open the prompt again every frame when
  // there is none.
  m_colorPromptShown = show;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core) return;
  if (show) {
    ToolPrompt* prompt = core->GetConfirmationPrompt();
    if (!prompt) return;
    // The options act on the project current when they are chosen, which
    // may not be the one of the question.
    prompt->SetOption2Text("Magenta Points");
    // Captures the core and not this component, so the choice does not depend on the tool still
    // existing; the core has to outlive the prompt's callbacks.
    prompt->SetOption2Callback([core] {
      VoxelProject* project = core->GetCurrentProject();
      auto manager = project ? project->GetCountingPointManager() : nullptr;
      // Checked again at the moment of choice, because the lists may have been settled in another
      // way while the question stood open.
      if (manager && manager->GetDrawLastTempPoints()) manager->ChooseTempPointsList(true);
    });
    prompt->SetOption1Text("Cyan Points");
    prompt->SetOption1Callback([core] {
      VoxelProject* project = core->GetCurrentProject();
      auto manager = project ? project->GetCountingPointManager() : nullptr;
      if (manager && manager->GetDrawLastTempPoints()) manager->ChooseTempPointsList(false);
    });
    prompt->Show();
    return;
  }
  // Closing hands the radial menu a touchpad release, as if the thumb had been lifted.
  Tool* tool = GetOwner();
  if (RadialMenuComponent* radial = tool ? tool->GetRadialMenu() : nullptr)
    radial->OnButtonUnpress(tool->GetController(), nullptr, kCountingLogicTouchpad);
}

// Follows the same pattern as the colour question: flag first, then the prompt, whose callbacks
// look up project and manager when they run.
void CountingToolLogic::ShowSavePrompt(bool show) {
  m_savePromptShown = show;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core) return;
  if (show) {
    ToolPrompt* prompt = core->GetConfirmationPrompt();
    if (!prompt) return;
    prompt->SetTitleAndText("Indicate what to do with the generated points.", "Save the results?");
    prompt->SetOption2Text("Save");
    prompt->SetOption2Callback([core] {
      VoxelProject* project = core->GetCurrentProject();
      auto manager = project ? project->GetCountingPointManager() : nullptr;
      // An answer that comes after the temporary points are no longer shown does nothing, and
      // leaves the automatic counter alone too.
      if (!manager || !manager->GetDrawTempPoints()) return;
      // Save and Cancel differ only in this argument, true to keep the points and false to drop
      // them; both then reset the automatic counter.
      manager->ClearTempPoints(true);
      project->ResetAutoCounter();
    });
    prompt->SetOption1Text("Cancel");
    prompt->SetOption1Callback([core] {
      VoxelProject* project = core->GetCurrentProject();
      auto manager = project ? project->GetCountingPointManager() : nullptr;
      if (!manager || !manager->GetDrawTempPoints()) return;
      manager->ClearTempPoints(false);
      project->ResetAutoCounter();
    });
    prompt->Show();
    return;
  }
  // Here too the radial menu is sent a touchpad release once the question is over.
  Tool* tool = GetOwner();
  if (RadialMenuComponent* radial = tool ? tool->GetRadialMenu() : nullptr)
    radial->OnButtonUnpress(tool->GetController(), nullptr, kCountingLogicTouchpad);
}
