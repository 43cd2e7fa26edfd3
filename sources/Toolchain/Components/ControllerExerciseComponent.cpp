/*
 * Hands a tool's button presses and releases on to the learning module state or, in the recorder's
 * component, to the recorder state. Both components work alike: at each event they go from the
 * owning tool to its core, ask for the state and return its answer. Nothing is stored here, so a
 * state that starts or ends between two events is noticed at the next one.
 */
#include "Toolchain/Components/ControllerExerciseComponent.h"

#include "Core/Core.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Toolchain/Tool.h"

namespace {

// Null if the component has no tool, the tool no core, or the core no such state; callers test for
// it.
LearningModuleState* ControllerExerciseRunning(const ToolComponent& component) {
  Tool* tool = component.GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetLearningModuleState() : nullptr;
}

LearningModuleRecorderState* ControllerExerciseRecorder(const ToolComponent& component) {
  Tool* tool = component.GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetLearningModuleRecorderState() : nullptr;
}

}  // namespace

bool ControllerExerciseComponent::OnButtonPress(const ControllerPtr& controller,
                                                const ControllerPtr& other, uint32_t button) {
  LearningModuleState* state = ControllerExerciseRunning(*this);
  // Without a state the event is answered with false, and the state's own answer is passed on
  // otherwise.
  return state && state->OnPress(controller, other, button);
}

bool ControllerExerciseComponent::OnButtonUnpress(const ControllerPtr& controller,
                                                  const ControllerPtr& other, uint32_t button) {
  LearningModuleState* state = ControllerExerciseRunning(*this);
  return state && state->OnUnpress(controller, other, button);
}

bool ControllerExerciseRecorderComponent::OnButtonPress(const ControllerPtr& controller,
                                                        const ControllerPtr& other,
                                                        uint32_t button) {
  LearningModuleRecorderState* state = ControllerExerciseRecorder(*this);
  return state && state->OnPress(controller, other, button);
}

bool ControllerExerciseRecorderComponent::OnButtonUnpress(const ControllerPtr& controller,
                                                          const ControllerPtr& other,
                                                          uint32_t button) {
  LearningModuleRecorderState* state = ControllerExerciseRecorder(*this);
  return state && state->OnUnpress(controller, other, button);
}
