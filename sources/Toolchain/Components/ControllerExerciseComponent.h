#pragma once
// The components that carry a tool's button presses and releases to the
// learning modules: ControllerExerciseComponent to the running module's
// current exercise (LearningModuleState), ControllerExerciseRecorderComponent
// to the exercise being recorded (LearningModuleRecorderState). Nothing is
// filtered: every button goes through, and the state's answer is the
// component's, so an exercise that takes an event keeps it from the tool's
// lower queue components. Stateless; engine thread only.

#include "Toolchain/Components/ToolComponent.h"

class ControllerExerciseComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ControllerExerciseComponent(Tool* owner) : ToolComponent(owner) {}
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool IsHidden() const override { return true; }
};

class ControllerExerciseRecorderComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ControllerExerciseRecorderComponent(Tool* owner) : ToolComponent(owner) {}
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool IsHidden() const override { return true; }
};
