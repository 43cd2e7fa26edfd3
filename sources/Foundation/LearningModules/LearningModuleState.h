#pragma once
// Runs one learning module at a time: loads it (from a ".vla" file of the
// narration library or from a presentation), prepares every exercise, keeps
// the position of the current one, hands it the controller's buttons and the
// frame time, moves on when it completes and stops at the end. Engine thread
// only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/LearningModule.h"

class Core;
class CSharpCallback;
class Toolchain;

class LearningModuleState {
 public:
  // Shown while an exercise that needs the headset waits on the desktop.
  static constexpr const char* kEnterVRMessage =
      "Please enter VR to complete this exercise.\nTo skip the exercise, press the  <b>></b>  "
      "button.";
  static constexpr const char* kFailedToRunMessage = "Failed to run learning module";

  explicit LearningModuleState(Core* core = nullptr) : m_core(core) {}
  LearningModuleState(const LearningModuleState&) = delete;
  LearningModuleState& operator=(const LearningModuleState&) = delete;

  // Runs name + ".vla" of the narration library. A missing, short (12 bytes
  // or less) or unreadable file shows "Failed to run learning module" and
  // changes nothing else.
  void RunLearningModule(const std::string& name);
  void RunPresentationLearningModule(const LearningModule& module);
  // The module of that file, not started: with `fromLibrary`, `name` is a
  // file name of the narration library, otherwise a path as given. A default
  // module when the file cannot be opened; a read error propagates.
  LearningModule LoadFromVLA(const std::string& name, bool fromLibrary = true) const;

  void Update(float dt);
  // The current exercise's answer while a module runs; false otherwise, so
  // the press goes on to the tool's other components.
  bool OnPress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
               uint32_t button);
  bool OnUnpress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
                 uint32_t button);
  // Both do nothing unless a module runs. Past the last exercise the module
  // stops; back from the first it stops only with `stopAtFirst`.
  void GoToNextExercise();
  void GoToPreviousExercise(bool stopAtFirst = false);
  void Stop();
  // A module runs while its last exercise is not completed.
  bool IsRunning() const;

  // The position of the current exercise (0 when none runs).
  int GetCurrentExercise() const { return m_exercises.empty() ? 0 : static_cast<int>(m_current); }
  // The current exercise; empty when none runs.
  IExercisePtr GetCurrentExerciseObject() const;
  LearningModule GetCurrentLearningModule() const { return m_module; }
  std::string GetCurrentLearningModuleName() const { return m_module.GetName(); }

  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
  void SetLearningModulePlayCallback(CSharpCallback* callback) { m_playCallback = callback; }
  void SetLearningModuleStopCallback(CSharpCallback* callback) { m_stopCallback = callback; }

  // Runs a module of that name made of `exerciseCount` prompts (the menus'
  // and tools' own tests use it to put a module in front of them).
  void Start(const std::string& name, int exerciseCount);
  // Puts that object in the place of the current exercise while a module
  // runs (empty: the place has none and takes no buttons).
  void SetCurrentExerciseObject(IExercisePtr exercise);

 private:
  void StartModule();
  static void ClearFlags(const IExercisePtr& exercise);

  Core* m_core = nullptr;
  LearningModule m_module;
  std::vector<LearningModule::ExerciseInfo> m_exercises;
  size_t m_current = 0;
  std::shared_ptr<Toolchain> m_toolchain;
  CSharpCallback* m_playCallback = nullptr;
  CSharpCallback* m_stopCallback = nullptr;
};
