#pragma once
// The components of the learning modules' controller exercises: one that
// checks a pressed button combination (ControllerExerciseComponent) and one
// that records it (ControllerExerciseRecorderComponent). Built by the tool
// chain into the tools Toolchain.xml lists them in; their behaviour comes
// with the learning modules.

#include "Toolchain/Components/ToolComponent.h"

class ControllerExerciseComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ControllerExerciseComponent(Tool* owner) : ToolComponent(owner) {}
};

class ControllerExerciseRecorderComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ControllerExerciseRecorderComponent(Tool* owner) : ToolComponent(owner) {}
};
