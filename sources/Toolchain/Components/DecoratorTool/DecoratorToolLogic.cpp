// The decorator tool's controller behaviour: the two-click arrows and
// boxes, the held-trigger cancel, the grip-held eraser, the mode toggle and
// the radial menu's visibility and mode buttons.

#include <cmath>

#include "Core/Core.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/DecoratorTool/DecoratorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace {

// Compared with the button argument of the handlers; the grip value also indexes the controller's
// button states in Update.
constexpr uint32_t kDecoratorLogicGrip = 2;
constexpr uint32_t kDecoratorLogicTouchpad = 3;
constexpr uint32_t kDecoratorLogicTrigger = 4;

bool DecoratorLogicDeleting(DecoratorToolState state) {
  return state == DecoratorToolState::ArrowDeleting || state == DecoratorToolState::BoxDeleting;
}

// The project's scale, or 1 where it cannot divide.
float DecoratorLogicScale(const VoxelProject& project) {
  const ITransformation* t = project.GetTransformation();
  const float scale = t ? t->GetScale() : 1.0f;
  // Zero, negative, infinite and NaN scales all become 1, because OnButtonUnpress divides the
  // radius by this result.
  return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

}  // namespace

DecoratorToolScene* DecoratorToolLogic::Scene() const {
  return dynamic_cast<DecoratorToolScene*>(GetScene());
}

glm::vec4 DecoratorToolLogic::Pointer(const ControllerPtr& controller) const {
  // Points are in the project's space while a project is current, so a stored first point stays
  // attached to the data if the project is moved between the clicks. The w of 1 marks a position
  // rather than a direction.
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const glm::vec3 p = project ? AnnotationToolSupport::PointerInProject(*this, controller, *project)
                              : GetPointerPosition(controller);
  return glm::vec4(p, 1.0f);
}

bool DecoratorToolLogic::Capturing() const {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  // A running capture and its preview count alike; either one blocks the eraser toggle and hides
  // the pointer dot.
  return keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
}

void DecoratorToolLogic::CaptureKeyFrame() { AnnotationToolSupport::RecaptureKeyFrame(*this); }

void DecoratorToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_showTexture = textures.GetTexture("show.pvr");
  m_hideTexture = textures.GetTexture("hide.pvr");
  m_arrowTexture = textures.GetTexture("Decorator_Arrow.pvr");
  m_boxTexture = textures.GetTexture("Decorator_Box.pvr");
  // The single route for a mode change: the radial Left button and SetBoxMode both call it. It
  // captures this, so the radial menu must not call it after the component is gone.
  m_onModeToggle = [this] { ToggleMode(); };
  // The label names the mode the button would switch to, and the tool starts in arrow mode.
  m_leftLabel = "Box Mode";
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
    radial->SetButtonIcon(kLeft, m_boxTexture);
    // Set once here; a touchpad press later refreshes only the icon and label of Left, as the
    // callback is the same in both modes.
    radial->SetButtonCallback(kLeft, static_cast<int>(RadialMenuButtonEvent::Select),
                              m_onModeToggle);
    radial->SetButtonLabel(kLeft, m_leftLabel);
  }
}

bool DecoratorToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                       uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return false;
  const std::shared_ptr<DecoratorToolManager> manager = project->GetDecoratorToolManager();
  // Without a project or its manager no button does anything, the grip included.
  if (!manager) return false;
  DecoratorToolScene* scene = Scene();
  if (button == kDecoratorLogicTouchpad) {
    // Captured by value in the action below, which therefore sets a definite state instead of
    // flipping the current one. If decorations are showing at the press, the action hides them
    // however often it runs, and the attached project gets the same state.
    const bool showing = manager->GetIsShowingDecorations();
    Core* core = AnnotationToolSupport::CoreOf(*this);
    m_upLabel = showing ? "Hide Decorations" : "Show Decorations";
    // The project is held as a raw pointer and may be closed before Up is selected. It is
    // therefore compared with the current project first and used only when they match.
    m_upAction = [core, project, showing] {
      // The attached project's decorations follow only while it is bound.
      if (core && core->HasBoundProject() && core->GetAttachedProject())
        if (auto attached = core->GetAttachedProject()->GetDecoratorToolManager())
          attached->SetIsShowingDecorations(!showing);
      // The project of the press, unless it has been closed since.
      if (core && core->GetCurrentProject() == project)
        if (auto own = project->GetDecoratorToolManager()) own->SetIsShowingDecorations(!showing);
    };
    m_leftLabel = m_boxMode ? "Arrow Mode" : "Box Mode";
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
      constexpr int kUp = static_cast<int>(RadialMenuDirection::Up);
      constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
      radial->SetButtonIcon(kUp, showing ? m_hideTexture : m_showTexture);
      radial->SetButtonLabel(kUp, m_upLabel);
      // The callback goes through SelectUp, which runs whatever action the latest press stored.
      radial->SetButtonCallback(kUp, static_cast<int>(RadialMenuButtonEvent::Select),
                                [this] { SelectUp(); });
      radial->SetButtonIcon(kLeft, m_boxMode ? m_arrowTexture : m_boxTexture);
      radial->SetButtonLabel(kLeft, m_leftLabel);
    }
    return false;
  }
  if (button == kDecoratorLogicGrip) {
    // Press and release of the grip both toggle, so the eraser lasts as long as the grip is held.
    // Update leaves it if the release was not handled.
    ToggleDeletionMode();
    return true;
  }
  if (button != kDecoratorLogicTrigger) return false;
  switch (m_state) {
    case DecoratorToolState::ArrowIdle:
    case DecoratorToolState::BoxIdle: {
      const bool box = m_state == DecoratorToolState::BoxIdle;
      // The first corner or arrow end is fixed at the press, not at the release.
      m_firstPoint = Pointer(controller);
      if (scene) {
        if (box)
          scene->ShowBoxPreview();
        else
          scene->ShowArrowPreview();
        scene->SetStartScale(DecoratorLogicScale(*project));
      }
      m_state = box ? DecoratorToolState::BoxSecondPoint : DecoratorToolState::ArrowSecondPoint;
      // The release of this same click must not finish the decoration. The sequence is: press 1
      // sets the flag, release 1 clears it and does nothing else, press 2 starts the hold timer,
      // release 2 stores the decoration.
      m_skipNextTriggerRelease = true;
      break;
    }
    case DecoratorToolState::ArrowDeleting:
    case DecoratorToolState::BoxDeleting:
      // Both kinds are deleted whichever mode the eraser was entered from, matching Update, which
      // selects both arrows and boxes under the pointer.
      manager->DeleteSelectedArrows();
      manager->DeleteSelectedBoxes();
      break;
    case DecoratorToolState::ArrowSecondPoint:
    case DecoratorToolState::BoxSecondPoint:
      // Update advances the timer from here and cancels the decoration if the trigger is still
      // down at 0.75 s.
      m_holdTiming = true;
      m_holdTime = 0.0f;
      break;
  }
  CaptureKeyFrame();
  return true;
}

bool DecoratorToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                         uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return false;
  if (button == kDecoratorLogicGrip) {
    ToggleDeletionMode();
    return true;
  }
  if (button != kDecoratorLogicTrigger) return false;
  if (m_skipNextTriggerRelease) {
    m_skipNextTriggerRelease = false;
    return false;
  }
  // After a cancel in Update the state is already idle, so this is false and the release only
  // clears the timer. The same holds for a release in the eraser after a deletion.
  const bool pending = m_state == DecoratorToolState::ArrowSecondPoint ||
                       m_state == DecoratorToolState::BoxSecondPoint;
  const std::shared_ptr<DecoratorToolManager> manager = project->GetDecoratorToolManager();
  if (m_holdTime <= kHoldSeconds && pending && manager) {
    const glm::vec4 end = Pointer(controller);
    DecoratorToolScene* scene = Scene();
    if (scene) scene->HidePreviews();
    // The dial gives world units and the manager takes project units, hence the division. Dial
    // item 4 stands for 5 x 0.0004 = 0.002; at a project scale of 0.5 the stored radius is 0.004.
    const float radius = (scene ? scene->GetDecorationRadius() : DecoratorToolScene::kRadiusStep) /
                         DecoratorLogicScale(*project);
    const glm::ivec4 colour = scene ? scene->GetColor() : DecoratorToolScene::kColors[0];
    if (m_state == DecoratorToolState::ArrowSecondPoint) {
      manager->PushArrow(m_firstPoint, end, radius, colour);
      // Back to the idle state of the same kind, so the next press starts another arrow; the box
      // branch does likewise.
      m_state = DecoratorToolState::ArrowIdle;
    } else {
      manager->PushBox(m_firstPoint, end, radius, colour);
      m_state = DecoratorToolState::BoxIdle;
    }
    CaptureKeyFrame();
  }
  // Cleared on every release that was not skipped, so an old time cannot make a later decoration
  // fail the hold test above.
  m_holdTime = 0.0f;
  m_holdTiming = false;
  return false;
}

void DecoratorToolLogic::Update(float dt) {
  Tool* tool = GetOwner();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  DecoratorToolScene* scene = Scene();
  // Checks the grip itself because OnButtonUnpress returns early without a project and would miss
  // the release. It comes before the project check for the same reason. A missing controller
  // counts as a released grip.
  if (DecoratorLogicDeleting(m_state)) {
    bool grip = false;
    if (controller) {
      const std::vector<int>& states = controller->GetButtonStates();
      grip = kDecoratorLogicGrip < states.size() && (states[kDecoratorLogicGrip] & 2) != 0;
    }
    if (!grip) ToggleDeletionMode();
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) {
    // Repeated on each frame without a project, so a point taken in a closed project is never
    // joined to one in the next.
    Reset();
    if (scene) scene->HidePreviews();
    return;
  }
  if (m_holdTiming) {
    m_holdTime += dt;
    if (m_holdTime >= kHoldSeconds) {
      m_holdTiming = false;
      if (scene) scene->HidePreviews();
      if (controller) controller->Vibrate(2.0f, 0);
      // Returning to idle is the cancel: the first point is abandoned and will be overwritten by
      // the next press. The kind is kept, so a cancelled box leaves the tool in box mode.
      if (m_state == DecoratorToolState::ArrowSecondPoint) m_state = DecoratorToolState::ArrowIdle;
      if (m_state == DecoratorToolState::BoxSecondPoint) m_state = DecoratorToolState::BoxIdle;
    }
  }
  if (DecoratorLogicDeleting(m_state)) {
    if (const std::shared_ptr<DecoratorToolManager> manager = project->GetDecoratorToolManager()) {
      // Selection follows the pointer on each frame the eraser is on; the trigger press then
      // deletes what has been selected.
      const glm::vec4 p = Pointer(controller);
      manager->SelectArrow(p);
      manager->SelectBox(p);
    }
  }
  // The dot marks where a first point would go, so it shows only in the idle states and not during
  // a key-frame capture.
  if (scene)
    scene->SetShowPointerDot(!Capturing() && (m_state == DecoratorToolState::ArrowIdle ||
                                              m_state == DecoratorToolState::BoxIdle));
}

void DecoratorToolLogic::ToggleDeletionMode() {
  DecoratorToolScene* scene = Scene();
  bool cross = false;
  // During a capture the state stays as it is, yet the cross is still turned off and the label
  // state refreshed below.
  if (!Capturing()) {
    switch (m_state) {
      case DecoratorToolState::BoxIdle:
      case DecoratorToolState::BoxSecondPoint:
        // The deleting state remembers the kind, so leaving the eraser returns to the same mode.
        // It does not remember a pending point: BoxSecondPoint goes to BoxDeleting and then to
        // BoxIdle.
        m_state = DecoratorToolState::BoxDeleting;
        cross = true;
        break;
      case DecoratorToolState::ArrowIdle:
      case DecoratorToolState::ArrowSecondPoint:
        m_state = DecoratorToolState::ArrowDeleting;
        cross = true;
        break;
      case DecoratorToolState::ArrowDeleting: m_state = DecoratorToolState::ArrowIdle; break;
      case DecoratorToolState::BoxDeleting: m_state = DecoratorToolState::BoxIdle; break;
    }
    // A pending decoration is dropped on entering the eraser.
    if (cross) {
      // Stopping the timer keeps Update from vibrating for a decoration that has already been
      // dropped.
      m_holdTiming = false;
      m_holdTime = 0.0f;
      if (scene) scene->HidePreviews();
    }
  }
  if (scene) scene->SetShowDeleteCross(cross);
  // Taken from the state after the switch rather than from cross, so a toggle refused during a
  // capture keeps the label that fits the state.
  if (Tool* tool = GetOwner()) tool->m_labelState = DecoratorLogicDeleting(m_state) ? 1 : 0;
}

void DecoratorToolLogic::Reset() {
  m_boxMode = false;
  m_holdTiming = false;
  m_skipNextTriggerRelease = false;
  m_holdTime = 0.0f;
  // The eraser survives a reset, as its arrow variant. Going idle while the grip is held would
  // make the toggle on its release switch the eraser on instead of off.
  m_state = DecoratorLogicDeleting(m_state) ? DecoratorToolState::ArrowDeleting
                                            : DecoratorToolState::ArrowIdle;
}

void DecoratorToolLogic::SetBoxMode(bool boxMode) {
  // Needed because the callback flips the mode: calling it when the mode already matches would
  // change to the wrong one.
  if (boxMode == m_boxMode) return;
  // The mode itself changes in ToggleMode, which may refuse (no project,
  // the eraser); the stored flag follows what it did.
  if (m_onModeToggle) m_onModeToggle();
}

void DecoratorToolLogic::ToggleMode() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetProject()) return;
  DecoratorToolScene* scene = Scene();
  switch (m_state) {
    case DecoratorToolState::ArrowIdle:
      m_state = DecoratorToolState::BoxIdle;
      m_boxMode = true;
      break;
    case DecoratorToolState::ArrowSecondPoint:
      // A decoration may change kind between its two clicks. m_firstPoint is kept and only the
      // preview is exchanged, so a started arrow is finished as a box from the same point.
      m_state = DecoratorToolState::BoxSecondPoint;
      m_boxMode = true;
      if (scene) scene->ShowBoxPreview();
      break;
    case DecoratorToolState::BoxIdle:
      m_state = DecoratorToolState::ArrowIdle;
      m_boxMode = false;
      break;
    case DecoratorToolState::BoxSecondPoint:
      m_state = DecoratorToolState::ArrowSecondPoint;
      m_boxMode = false;
      if (scene) scene->ShowArrowPreview();
      break;
    // In the eraser the mode is left alone, and the return also skips the menu update since
    // nothing changed.
    default: return;
  }
  // Comes last, when m_state and m_boxMode already agree, so a SetBoxMode call with the new mode
  // would return at once instead of toggling back.
  if (auto* menu = dynamic_cast<DecoratorToolMenuHandler*>(GetOwner() ? GetOwner()->GetMenuHandler()
                                                                      : nullptr))
    menu->SyncRadioButtons(m_state);
}
