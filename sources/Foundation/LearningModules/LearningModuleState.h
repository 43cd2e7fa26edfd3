#pragma once
// The running learning module: its name and the exercise the user is on.
// Only what the menus use is here so far; the modules' files and their
// exercises come with the learning-module work. Engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Foundation/LearningModules/IExercise.h"

class LearningModuleState {
 public:
  LearningModuleState() = default;
  LearningModuleState(const LearningModuleState&) = delete;
  LearningModuleState& operator=(const LearningModuleState&) = delete;

  // Starts the module of that name with that many exercises, at the first.
  void Start(const std::string& name, int exerciseCount) {
    m_name = name;
    m_count = exerciseCount > 0 ? exerciseCount : 0;
    m_exercise = 0;
    m_running = m_count > 0;
  }
  void Stop() {
    m_running = false;
    m_name.clear();
  }
  bool IsRunning() const { return m_running; }
  const std::string& GetCurrentLearningModuleName() const { return m_name; }
  int GetCurrentExercise() const { return m_exercise; }
  // Within the module: the last exercise stays the last, the first the first.
  void GoToNextExercise() {
    if (m_running && m_exercise + 1 < m_count) ++m_exercise;
  }
  void GoToPreviousExercise() {
    if (m_running && m_exercise > 0) --m_exercise;
  }

 private:
  bool m_running = false;
  std::string m_name;
  int m_exercise = 0;
  int m_count = 0;

  // ---- Controller buttons for the current exercise ----
 public:
  // The exercise object the user is on (empty: none, as between exercises).
  void SetCurrentExerciseObject(std::shared_ptr<IExercise> exercise) {
    m_currentExerciseObject = std::move(exercise);
  }
  IExercise* GetCurrentExerciseObject() const { return m_currentExerciseObject.get(); }
  // The current exercise's answer while a module runs and has one; false
  // otherwise, so the press goes on to the tool's other components.
  bool OnPress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
               uint32_t button) {
    return m_running && m_currentExerciseObject &&
           m_currentExerciseObject->OnPress(controller, other, button);
  }
  bool OnUnpress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
                 uint32_t button) {
    return m_running && m_currentExerciseObject &&
           m_currentExerciseObject->OnUnpress(controller, other, button);
  }

 private:
  std::shared_ptr<IExercise> m_currentExerciseObject;
};
