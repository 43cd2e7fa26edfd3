// The label tool's controller behaviour: placing a label and letting its
// text follow the pointer, dragging either point of a placed label, the
// held eraser, the name dial, the radial menu (visibility, size, dictation)
// and the cursor; label-dragging exercises snap labels to their targets.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"

namespace {

// These numbers serve both as the button ids passed to the press and touch handlers and as indices
// into the controller's button state vector.
constexpr uint32_t kLabelLogicGrip = 2;
constexpr uint32_t kLabelLogicTouchpad = 3;
constexpr uint32_t kLabelLogicTrigger = 4;
// The directions are cast to int because they index m_radialLabels and m_radialCallbacks, which
// accept 0 to 3 only.
constexpr int kLabelLogicUp = static_cast<int>(RadialMenuDirection::Up);
constexpr int kLabelLogicDown = static_cast<int>(RadialMenuDirection::Down);
constexpr int kLabelLogicLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kLabelLogicRight = static_cast<int>(RadialMenuDirection::Right);
const glm::ivec4 kLabelLogicHighlight{255, 153, 5, 255};
const glm::ivec4 kLabelLogicIdle{255, 255, 255, 255};
const glm::ivec4 kLabelLogicEraser{255, 0, 0, 255};

// The running label-dragging exercise, or null.
std::shared_ptr<LabelDraggingExercise> LabelLogicExercise(Core* core) {
  // Null covers several cases alike: no core, no module running, no current exercise, or an
  // exercise of another type. Callers read null as ordinary labelling in the project and anything
  // else as exercise rules.
  LearningModuleState* state = core ? core->GetLearningModuleState() : nullptr;
  if (!state || !state->IsRunning()) return nullptr;
  const IExercisePtr exercise = state->GetCurrentExerciseObject();
  if (!exercise || exercise->GetExerciseType() != IExercise::LabelDraggingExercise) return nullptr;
  return std::dynamic_pointer_cast<LabelDraggingExercise>(exercise);
}

// Reads the button's current state instead of waiting for an event, so Update can ask on every
// frame. A missing controller or a button beyond the state vector counts as not pressed.
bool LabelLogicPressed(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  return button < states.size() && (states[button] & 2) != 0;
}

void LabelLogicPulse(const ToolComponent::ControllerPtr& controller) {
  if (controller) controller->Vibrate(2.0f, 0);
}

}  // namespace

// Removes the characters and puts nothing in their place, so "a/b.c" becomes "abc" and a text made
// only of them becomes empty. CreateLabelFromDictation drops an empty text.
std::string StripForbiddenLabelCharacters(std::string text) {
  static constexpr char kForbidden[] = "\\/:*\"<>|.";
  // The search length of 9 covers exactly the listed characters and leaves out the terminating
  // zero. It must change together with the list.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return std::char_traits<char>::find(kForbidden, 9, c); }),
             text.end());
  return text;
}

// Returns the text escaped for markup, whole if it fits maxWidth, otherwise cut at a character
// boundary and followed by dots. Prefixes are measured in escaped form too, because that is what
// gets drawn.
std::string FitMenuText(const std::string& text, int maxWidth) {
  TextEngine& engine = TextEngine::GetInstance();
  const auto width = [&](size_t bytes) {
    return engine.MeasureText(SB::Text::EscapeMarkup(std::string_view(text).substr(0, bytes)), 0).x;
  };
  if (width(text.size()) <= maxWidth) return SB::Text::EscapeMarkup(text);
  // The character boundaries; the width grows with the prefix, so the
  // longest prefix that fits is found by halving (a name of thousands of
  // characters is measured a dozen times, not once per character).
  std::vector<size_t> ends;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    SB::Text::DecodeUtf8(text, at, length);
    // The step is at least one byte, so the loop ends even if decoding reports a length of zero,
    // and the boundary is capped at the end of the text so that substr stays in range.
    at += std::max<size_t>(length, 1);
    ends.push_back(std::min(at, text.size()));
  }
  size_t low = 0, high = ends.size();  // prefixes of ends[k - 1] bytes; 0 always fits
  while (low < high) {
    // Rounding up is what ends the search: with low 3 and high 4, rounding down would pick 3 again
    // for ever. Take five characters of which three fit: mid 3 fits, so low is 3; mid 4 does not,
    // so high is 3, and ends[2] gives the byte count.
    const size_t mid = (low + high + 1) / 2;
    if (width(ends[mid - 1]) <= maxWidth)
      low = mid;
    else
      high = mid - 1;
  }
  const size_t bytes = low == 0 ? 0 : ends[low - 1];
  return SB::Text::EscapeMarkup(std::string_view(text).substr(0, bytes)) + "...";
}

LabelToolLogic::~LabelToolLogic() = default;

// The textures are fetched before SetUpRadialMenu, which hands them to the buttons, and the dial
// is configured before its index is read.
void LabelToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_showTexture = textures.GetTexture("show.pvr");
  m_hideTexture = textures.GetTexture("hide.pvr");
  m_nextTexture = textures.GetTexture("next_icon.pvr");
  m_previousTexture = textures.GetTexture("previous_icon.pvr");
  m_newTexture = textures.GetTexture("new.pvr");
  m_dial = TouchpadDial();
  m_dial.itemCount = kDialItems;
  m_dial.inertia = false;
  m_dial.wrap = true;
  // Starts seven and a half item widths round the circle, half a width away from a step boundary,
  // so a slight first movement does not change the step.
  m_dial.position = 7.5f * 2.0f * 3.14159265358979f / static_cast<float>(kDialItems);
  // The dial stands on its step from the start, so that the first turn is
  // measured from there and not taken as a jump from step 0.
  m_dial.currentIndex = m_dial.IndexAtPosition();
  // A dial step consumes the swipe control's input, so one finger movement does not act on both.
  m_dial.onIndexChanged = [this] {
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  // Update compares the dial with this index, so starting them equal keeps the first frame from
  // switching labels.
  m_lastDialIndex = m_dial.currentIndex;
  m_labelScale = static_cast<float>(m_labelSize) * kScalePerSize;
  SetUpRadialMenu();
}

// The label and callback are also kept here, which lets GetRadialLabel and SelectRadial work when
// the owner has no radial menu. The direction is not checked in this method and must be 0 to 3.
void LabelToolLogic::SetRadial(int direction, const SB::TexturePtr& icon, const std::string& label,
                               std::function<void()> callback) {
  m_radialLabels[static_cast<size_t>(direction)] = label;
  // Copied here and moved only in the last call below; moving it at this point would leave the
  // radial menu an empty callback.
  m_radialCallbacks[static_cast<size_t>(direction)] = callback;
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(direction, icon);
  radial->SetButtonLabel(direction, label);
  radial->SetButtonCallback(direction, static_cast<int>(RadialMenuButtonEvent::Select),
                            std::move(callback));
}

// Empties the stored entries along with the visible buttons, so SelectRadial does nothing
// afterwards. It leaves m_radialCleared to the caller; Update sets it.
void LabelToolLogic::ClearRadial() {
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  for (int direction : {kLabelLogicUp, kLabelLogicDown, kLabelLogicLeft, kLabelLogicRight}) {
    m_radialLabels[static_cast<size_t>(direction)].clear();
    m_radialCallbacks[static_cast<size_t>(direction)] = nullptr;
    if (radial) radial->ClearButton(direction);
  }
}

const std::string& LabelToolLogic::GetRadialLabel(int direction) const {
  // The method returns a reference, so the empty answer for a bad direction needs a string that
  // outlives the call.
  static const std::string kNone;
  return direction >= 0 && direction < 4 ? m_radialLabels[static_cast<size_t>(direction)] : kNone;
}

void LabelToolLogic::SelectRadial(int direction) {
  if (direction < 0 || direction >= 4) return;
  // The callback is copied before it runs because it may replace its own slot: ToggleShowLabels
  // leads through RefreshShowButton to SetRadial, which assigns the same entry while the function
  // is still executing.
  const std::function<void()> callback = m_radialCallbacks[static_cast<size_t>(direction)];
  if (callback) callback();
}

void LabelToolLogic::SetUpRadialMenu() {
  const bool shown = ConfigManager::GetBoolVariable("showLabels");
  SetRadial(kLabelLogicUp, shown ? m_hideTexture : m_showTexture,
            shown ? "Hide Labels" : "Show Labels", [this] { ToggleShowLabels(); });
  SetRadial(kLabelLogicRight, m_nextTexture, "Increase Size", [this] { IncreaseSize(); });
  SetRadial(kLabelLogicLeft, m_previousTexture, "Decrease Size", [this] { DecreaseSize(); });
  SetRadial(kLabelLogicDown, m_newTexture, "Add Label", [this] { StartDictation(); });
  m_radialCleared = false;
}

// Brings the Up button in line with the configuration, which the menu's check box can also change
// without telling this class. For that reason it runs on every touchpad press as well as after a
// toggle.
void LabelToolLogic::RefreshShowButton() {
  // While a learning module has the buttons cleared, refreshing would put one of them back.
  if (m_radialCleared) return;
  const bool shown = ConfigManager::GetBoolVariable("showLabels");
  const std::string label = shown ? "Hide Labels" : "Show Labels";
  if (m_radialLabels[kLabelLogicUp] == label) return;
  SetRadial(kLabelLogicUp, shown ? m_hideTexture : m_showTexture, label,
            [this] { ToggleShowLabels(); });
}

void LabelToolLogic::ToggleShowLabels() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetProject()) return;
  ConfigManager::SetBoolVariable("showLabels", !ConfigManager::GetBoolVariable("showLabels"));
  // A failed save is only logged; the new visibility still applies in memory.
  if (!ConfigManager::SaveConfig())
    Print(LOG_WARNING, "The label visibility could not be saved to the configuration");
  RefreshShowButton();
  // Marking both hands' menus dirty makes each menu handler rebuild its list and check box in its
  // own Update.
  if (VoxelProject* project = core->GetCurrentProject())
    if (const std::shared_ptr<LabelManager> manager = project->GetLabelManager())
      manager->SetAreMenusDirty({true, true});
}

// The new scale applies to the preview and to labels placed from now on; labels already placed are
// not touched. Without an open project the size stays as it is.
void LabelToolLogic::IncreaseSize() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetProject()) return;
  m_labelSize = std::min(m_labelSize + 1, kMaxLabelSize);
  m_labelScale = static_cast<float>(m_labelSize) * kScalePerSize;
}

void LabelToolLogic::DecreaseSize() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetProject()) return;
  m_labelSize = std::max(m_labelSize - 1, 0);
  m_labelScale = static_cast<float>(m_labelSize) * kScalePerSize;
}

// Shared by the radial menu and the label menu, which pass their own save action. Without a voice
// prompt nothing happens and onSave is dropped.
void LabelToolLogic::StartLabelDictation(Core* core, std::function<void()> onSave) {
  VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
  if (!prompt) return;
  prompt->SetSaveText("Save");
  prompt->SetCancelText("Cancel");
  prompt->SetWrappedText(kDictationText);
  prompt->SetSilenceTimeout(kDictationSilence);
  prompt->SetSaveCallback(std::move(onSave));
  prompt->SetTextFilter([](std::string text) { return StripForbiddenLabelCharacters(text); });
  prompt->Show();
}

void LabelToolLogic::StartDictation() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return;
  // The project pointer captured here may be stale when the answer arrives, so
  // CreateLabelFromDictation compares it with the current project before using it.
  StartLabelDictation(core, [core, project] { CreateLabelFromDictation(core, project); });
}

// The name is written to the project file first and the manager then reloads from there, so a name
// that could not be stored does not show up in the list.
void LabelToolLogic::CreateLabelFromDictation(Core* core, VoxelProject* project) {
  VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
  // The answer may come after the project was closed: it is then dropped.
  if (!prompt || !project || core->GetCurrentProject() != project) return;
  const std::string text = prompt->GetText();
  if (text.empty()) return;
  const std::shared_ptr<LabelManager> manager = project->GetLabelManager();
  ProjectIO::Project file = project->GetProjectFile();
  if (!manager || !file.CreateLabel(file.GetCurrentExperiment(), text)) {
    Print(LOG_ERROR, "The dictated label \"%s\" could not be stored; no label was added",
          text.c_str());
    return;
  }
  if (!ReloadLabels(*manager)) return;
  // The new name is taken to be the last one after the reload: with four names, index 3 becomes
  // current.
  manager->SetCurrentLabelIndex(static_cast<int>(manager->GetAvailableLabelsSize()) - 1);
}

// Turns an exception from the reload into a log line and false, on which callers stop before using
// indices into the list. The menu's label deletion relies on it too.
bool LabelToolLogic::ReloadLabels(LabelManager& manager) {
  try {
    manager.LoadLabelsFromDB();
    return true;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The project's labels could not be read again: %s", error.what());
    return false;
  }
}

// The grabbed label is held as a copy and looked up again on each call, because the manager's list
// can change between frames. Null means nothing is grabbed or the label is gone, so callers must
// check, and should not keep the pointer.
LabelManager::PlacedLeaderLabelInfo* LabelToolLogic::GetGrabbedLabel() {
  if (!m_grabbedLabel) return nullptr;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  if (!manager) return nullptr;
  return manager->FindPlacedLabel(*m_grabbedLabel);
}

// Stores a copy of the label, not the pointer; null clears the grab.
void LabelToolLogic::Grab(LabelManager::PlacedLeaderLabelInfo* label) {
  if (label)
    m_grabbedLabel = *label;
  else
    m_grabbedLabel.reset();
}

// Leaves m_moving alone, so a caller that ends a move must clear that flag itself.
void LabelToolLogic::Release() {
  m_grabbedLabel.reset();
  m_grabSecondAnchor = false;
}

bool LabelToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                   uint32_t button) {
  if (button == kLabelLogicGrip) {
    // Holding the grip turns the eraser on. A move in progress ends first: in an exercise the
    // label goes back to where the drag began, otherwise it is saved where it is now.
    m_eraseMode = true;
    if (m_moving) {
      Core* core = AnnotationToolSupport::CoreOf(*this);
      VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
      const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
      if (LabelManager::PlacedLeaderLabelInfo* grabbed = manager ? GetGrabbedLabel() : nullptr) {
        if (LabelLogicExercise(core))
          manager->MoveLabelExercise(grabbed, m_grabStartPosition);
        else
          manager->SaveMovedLabel(grabbed, m_storedPosition);
        LabelLogicPulse(controller);
      }
      m_moving = false;
    }
    Release();
    return true;
  }
  if (button == kLabelLogicTrigger) {
    m_triggerDown = true;
    // A label just placed is already moving when the next press comes; its start positions must
    // stay, and the release of that press ends the move. Otherwise the press picks up the label
    // that Update last found nearest.
    if (!m_moving) {
      if (const LabelManager::PlacedLeaderLabelInfo* grabbed = GetGrabbedLabel()) {
        m_moving = true;
        // The start position belongs to the point being dragged, whereas the stored position is
        // the label's first point even when the second is dragged. SaveMovedLabel is given the
        // latter.
        m_grabStartPosition = m_grabSecondAnchor ? grabbed->secondPosition : grabbed->position;
        m_storedPosition = grabbed->position;
      }
    }
    return false;
  }
  if (button == kLabelLogicTouchpad) RefreshShowButton();
  return false;
}

bool LabelToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                     uint32_t button) {
  if (button == kLabelLogicGrip) {
    m_eraseMode = false;
    return true;
  }
  if (button != kLabelLogicTrigger) return false;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  ITransformation* t = project ? project->GetTransformation() : nullptr;
  // A release counts only after a press seen by this tool, so a trigger already held when the tool
  // became active does not place a label.
  if (!manager || !t || !m_triggerDown) return true;
  m_triggerDown = false;
  const glm::vec3 p = GetPointerPosition(controller);
  glm::vec3 q = p;
  bool snapped = false;
  if (const std::shared_ptr<LabelDraggingExercise> exercise = LabelLogicExercise(core)) {
    // Getting p back unchanged is read as no target hit. The release then puts a dragged label
    // back and returns, so away from the targets an exercise neither places nor erases.
    const glm::vec3 target = exercise->GetPositionCollision(p);
    if (target == p) {
      if (m_moving) {
        manager->MoveLabelExercise(GetGrabbedLabel(), m_grabStartPosition);
        Release();
        m_moving = false;
      }
      return true;
    }
    q = target;
    snapped = true;
  }
  // Erasing is checked before moving, so a release with the grip held deletes the nearest label
  // and does not place one. The grab is dropped because it may refer to the deleted label.
  if (m_eraseMode) {
    if (LabelManager::PlacedLeaderLabelInfo* nearest = manager->GetNearestLabel(p, t)) {
      manager->DeleteLabel(*nearest);
      Release();
      LabelLogicPulse(controller);
    }
  } else if (m_moving) {
    if (LabelManager::PlacedLeaderLabelInfo* grabbed = GetGrabbedLabel()) {
      // A lead line shorter than the minimum collapses to a single point before saving. The length
      // is taken in world space, so the limit does not depend on the project's scale.
      if (glm::distance(t->TransformPositionToWorldSpace(grabbed->position),
                        t->TransformPositionToWorldSpace(grabbed->secondPosition)) <
          kLeadLineMinimum)
        grabbed->secondPosition = grabbed->position;
      manager->SaveMovedLabel(grabbed, m_storedPosition);
      LabelLogicPulse(controller);
    }
    Release();
    m_moving = false;
  } else {
    // Dividing by the relative scale offsets the project's zoom: at twice the default scale,
    // relative is 2 and the label gets half of m_labelScale. A zero, negative or non-finite ratio
    // falls back to m_labelScale unchanged.
    const float relative = t->GetScale() / t->GetDefaultScaleFactor();
    const float scale =
        std::isfinite(relative) && relative > 0.0f ? m_labelScale / relative : m_labelScale;
    // Comparing the count before and after tells whether a label was really added; only then is
    // the last entry the new one, and only then does the controller vibrate.
    const size_t before = manager->GetPlacedLabels().size();
    manager->PlaceLabel(t->TransformPositionToObjectSpace(q), scale);
    const std::vector<LabelManager::PlacedLeaderLabelInfo> placed = manager->GetPlacedLabels();
    if (placed.size() > before) {
      LabelLogicPulse(controller);
      // A label snapped to an exercise target stays there, so no move starts for it.
      if (!snapped) {
        // The label just placed, not whichever is nearest: its text follows
        // the pointer until the next click.
        m_grabbedLabel = placed.back();
        m_grabSecondAnchor = false;
        m_grabStartPosition = placed.back().position;
        m_storedPosition = placed.back().position;
        m_moving = true;
      }
    }
  }
  return true;
}

// Starts a dial turn by recording where the finger landed, reduced to a direction: (0.3, 0.4) has
// length 0.5 and becomes (0.6, 0.8). Without a project the touch is left unhandled.
bool LabelToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                   uint32_t button) {
  if (button != kLabelLogicTouchpad || !AnnotationToolSupport::CurrentProject(*this)) return false;
  m_dial.touching = true;
  glm::vec2 v(0.0f);
  if (controller) {
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    if (!axes.empty()) v = axes[0];
  }
  const float r = glm::length(v);
  // Close to the centre the vector is kept as it is, since dividing by a length near zero gives no
  // usable direction.
  m_dial.lastDirection = std::isfinite(r) && r > 0.001f ? v / r : v;
  return true;
}

bool LabelToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button != kLabelLogicTouchpad) return false;
  m_dial.touching = false;
  return true;
}

// Draws a small cross at the pointer and a larger one on the nearest label. It asks
// GetNearestLabel just as the trigger release does, so the marked label is the one that would be
// deleted.
void LabelToolLogic::DrawEraser() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!renderer || !controller) return;
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const glm::vec3 p = GetPointerPosition(controller);
  DrawAxisCross(renderer, sync, p, 0.01f, 0.001f, kLabelLogicEraser);
  VoxelProject* project = core->GetCurrentProject();
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!manager || !t) return;
  if (LabelManager::PlacedLeaderLabelInfo* nearest = manager->GetNearestLabel(p, t)) {
    const bool second = manager->GetIsNearestSecondAnchor(nearest, p, t);
    DrawAxisCross(
        renderer, sync,
        t->TransformPositionToWorldSpace(second ? nearest->secondPosition : nearest->position),
        0.02f, 0.002f, kLabelLogicEraser);
  }
}

void LabelToolLogic::Update(float dt) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  LearningModuleState* learning = core ? core->GetLearningModuleState() : nullptr;
  const bool running = learning && learning->IsRunning();
  // The flag makes both changes happen once, when a module starts or stops, not on every frame.
  // SetUpRadialMenu resets it on the way back.
  if (running && !m_radialCleared) {
    ClearRadial();
    m_radialCleared = true;
  } else if (!running && m_radialCleared) {
    SetUpRadialMenu();
  }
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  // Capturing hides the crosses and the preview only; the dial, hovering and moving carry on.
  const bool capturing =
      keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  // Clears the eraser if the grip's release event never arrived. This line only turns it off;
  // turning it on is left to OnButtonPress.
  if (!LabelLogicPressed(controller, kLabelLogicGrip)) m_eraseMode = false;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  ITransformation* t = project ? project->GetTransformation() : nullptr;
  // Without a project the grabbed copy refers to nothing, and a move left on would carry over into
  // the next project.
  if (!manager || !t) {
    Release();
    m_moving = false;
  }
  if (m_eraseMode) {
    if (!capturing) DrawEraser();
  } else if (manager && t) {
    // The dial rests while the touchpad is pressed, so a press does not also change the label.
    if (!LabelLogicPressed(controller, kLabelLogicTouchpad)) {
      UpdateTouchpadDial(m_dial, controller, dt);
      if (m_dial.movedThisFrame) {
        const int k = m_dial.currentIndex;
        const int l = m_lastDialIndex;
        // The remainder handles the wrap: going from the last step to 0 counts as one step forward
        // and selects the previous label, the reverse selects the next. A jump of several steps
        // selects nothing, but is still recorded below so the next step is measured from there.
        if (k == (l + 1) % kDialItems)
          manager->SwitchToPreviousLabel();
        else if (l == (k + 1) % kDialItems)
          manager->SwitchToNextLabel();
        m_lastDialIndex = k;
      }
    }
    const glm::vec3 p = GetPointerPosition(controller);
    const std::shared_ptr<LabelDraggingExercise> exercise = LabelLogicExercise(core);
    // Away from a target this equals p, so in an exercise the dragged label or preview follows the
    // pointer until it snaps.
    const glm::vec3 target = exercise ? exercise->GetPositionCollision(p) : p;
    if (m_moving) {
      LabelManager::PlacedLeaderLabelInfo* grabbed = GetGrabbedLabel();
      if (!grabbed) {
        // Deleted or replaced meanwhile (the other hand, a reload, the
        // session): the move ends, nothing else is touched.
        Release();
        m_moving = false;
      } else {
        // An exercise moves the label to the target without regard to which point was grabbed;
        // otherwise only the branch below passes on m_grabSecondAnchor.
        if (exercise)
          manager->MoveLabelExercise(grabbed, t->TransformPositionToObjectSpace(target));
        else
          manager->MoveLabel(grabbed, m_grabSecondAnchor, GetPointerPositionInProject(controller));
        // The copy is renewed after each move, so the next lookup starts from the label as it now
        // stands and not from its old position.
        m_grabbedLabel = *grabbed;
      }
    } else {
      // With no move under way, the nearest label is grabbed anew on each frame. This is the hover
      // state that a trigger press turns into a drag, and it becomes empty when nothing is near.
      LabelManager::PlacedLeaderLabelInfo* nearest = manager->GetNearestLabel(p, t);
      Grab(nearest);
      m_grabSecondAnchor = nearest && manager->GetIsNearestSecondAnchor(nearest, p, t);
    }
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!capturing && renderer && controller) {
      UserGeometrySync* sync = core->GetUserGeometrySync();
      // Null during a move, which suppresses both the hover cross and the preview of the current
      // label; only the pointer's cross remains.
      const LabelManager::PlacedLeaderLabelInfo* hovered = m_moving ? nullptr : GetGrabbedLabel();
      if (hovered) {
        DrawAxisCross(renderer, sync,
                      t->TransformPositionToWorldSpace(m_grabSecondAnchor ? hovered->secondPosition
                                                                          : hovered->position),
                      0.02f, 0.002f, kLabelLogicHighlight);
      } else if (!m_moving) {
        const LabelManager::LabelTexture picture = manager->GetCurrentLabel();
        if (picture.texture) {
          renderer->SetBillboardTexture(picture.texture, picture.size, picture.size / 2);
          // The preview stands at the target, not the pointer, so in an exercise it shows where
          // the label would snap to.
          renderer->AddVertex(target, m_labelScale, kLabelLogicIdle);
          renderer->AddTexturedBillboards();
        }
      }
      // The pointer's cross is highlighted while a label is hovered or moved, because both leave
      // m_grabbedLabel set.
      DrawAxisCross(renderer, sync, p, 0.02f, 0.002f,
                    m_grabbedLabel ? kLabelLogicHighlight : kLabelLogicIdle);
    }
  }
  // Set at the end of the frame, after the grip check above, so the tool sees the eraser state
  // that was used for this frame.
  if (Tool* tool = GetOwner()) tool->m_labelState = m_eraseMode ? 1 : 0;
}
