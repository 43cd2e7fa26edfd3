// The controller exercise asking for a button combination, named after the
// controller in use.
#include <memory>
#include <string>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "SBFramework/SBVR/IVR.h"

namespace {

constexpr int kControllerExerciseOculusState = 2;
// The "held" bit of a controller's button state.
constexpr int kControllerExerciseHeld = 2;

// Without a core or a selector the answer is false, and the headset is treated as not being an
// Oculus one.
bool ControllerExerciseOculus(Core* core) {
  const VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  return selector && selector->GetCurrentState() == kControllerExerciseOculusState;
}

std::shared_ptr<SB::VR::IVR> ControllerExerciseVR(Core* core) {
  const VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  return selector ? selector->GetVR() : nullptr;
}

}  // namespace

std::string ControllerExercise::GetButtonName(int button) {
  switch (button) {
    case SB::VR::IController::BUTTON_MENU: return "Menu";
    case SB::VR::IController::BUTTON_AX: return "A/X";
    case SB::VR::IController::BUTTON_GRIP: return "Grip";
    case SB::VR::IController::BUTTON_TOUCHPAD: return "Touchpad";
    case SB::VR::IController::BUTTON_TRIGGER: return "Trigger";
    default: return std::string();
  }
}

std::string ControllerExercise::GetPromptButtonName(int button, bool oculus, bool windowsMR) {
  // Only the A/X button has a name that depends on the hardware. An unknown button number yields
  // an empty name through GetButtonName.
  if (button != SB::VR::IController::BUTTON_AX) return GetButtonName(button);
  if (oculus) return "A/X";
  return windowsMR ? "B/Y" : "Grip";
}

bool ControllerExercise::IsWindowsMRModel(const std::string& model) {
  // The whole string must be equal; a model text with anything added or a different ending does
  // not count.
  return model == "WindowsMR: 0x045E/0x066A/0/1" || model == "WindowsMR: 0x045E/0x066A/0/2";
}

void ControllerExercise::Start() {
  m_started = true;
  const bool oculus = ControllerExerciseOculus(m_core);
  bool windowsMR = false;
  if (const auto vr = ControllerExerciseVR(m_core)) {
    std::string model = vr->GetControllerModel(true);
    // The other controller's model is used only when the first query gives an empty string, so one
    // reporting controller is enough to name the buttons.
    if (model.empty()) model = vr->GetControllerModel(false);
    windowsMR = IsWindowsMRModel(model);
  }
  std::string names;
  for (const ButtonEvent& e : m_events) {
    // The separator goes in front of a name once there is text before it, so a single button gives
    // "Press Grip" with no plus sign.
    if (!names.empty()) names += " + ";
    names += GetPromptButtonName(e.button, oculus, windowsMR);
  }
  m_prompt = "Press " + names;
}

void ControllerExercise::Update(float /*dt*/) { ShowPrompt(); }

bool ControllerExercise::OnPress(const ControllerPtr& controller, const ControllerPtr& other,
                                 uint32_t /*button*/) {
  // The two controllers are tested separately and their buttons are not combined: trigger on one
  // and grip on the other does not complete the exercise.
  CheckController(controller);
  if (other) CheckController(other);
  return false;
}

void ControllerExercise::CheckController(const ControllerPtr& controller) {
  if (!controller || m_completed) return;
  // The hardware is looked up again for this check, not remembered from Start. Its rules must
  // agree with GetPromptButtonName, or the learner would be asked for one button and tested on
  // another.
  const bool oculus = ControllerExerciseOculus(m_core);
  bool windowsMR = false;
  if (const auto vr = ControllerExerciseVR(m_core)) {
    // The back end names its two controllers: the model of the one that is
    // this device (the second when it is not the first's index).
    const std::string first = vr->GetControllerModel(false);
    const std::string second = vr->GetControllerModel(true);
    // A match on either model sets the flag for the controller being checked, whichever of the two
    // it is.
    windowsMR = IsWindowsMRModel(first) || IsWindowsMRModel(second);
  }
  const std::vector<int>& states = controller->GetButtonStates();
  for (const ButtonEvent& e : m_events) {
    // A/X is read as the grip in exactly the case where the prompt calls it "Grip": neither Oculus
    // nor Windows Mixed Reality.
    const int index = e.button == SB::VR::IController::BUTTON_AX && !oculus && !windowsMR
                          ? static_cast<int>(SB::VR::IController::BUTTON_GRIP)
                          : e.button;
    // A button the controller does not report is not held.
    if (index < 0 || static_cast<size_t>(index) >= states.size()) return;
    // Tests one bit and ignores the others: a state of 3 counts as held (3 & 2 = 2), a state of 1
    // does not (1 & 2 = 0). The first button not held ends the check.
    if ((states[static_cast<size_t>(index)] & kControllerExerciseHeld) == 0) return;
  }
  // Reached only when no button in the list returned early, which includes an empty list. The
  // points are in place before Complete runs.
  m_results.earnedPoints = m_possiblePoints;
  Complete();
}
