#pragma once
// The recording of a learning module: whether an exercise is being recorded.
// Only what the annotation managers use is here so far; the recorder's
// exercises and files come with the learning-module work. Engine thread only.

#include <cstdint>
#include <memory>

#include "Foundation/LearningModules/IExercise.h"

class Toolchain;

class LearningModuleRecorderState {
 public:
  LearningModuleRecorderState() = default;
  LearningModuleRecorderState(const LearningModuleRecorderState&) = delete;
  LearningModuleRecorderState& operator=(const LearningModuleRecorderState&) = delete;

  bool IsRunning() const { return m_running; }
  void Start() { m_running = true; }
  void Stop() { m_running = false; }
  // The engine's tool chain, handed over at start-up for the recorders.
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

 private:
  bool m_running = false;
  std::shared_ptr<Toolchain> m_toolchain;

  // ---- Controller buttons for the exercise being recorded ----
 public:
  // Empty: no exercise is being recorded.
  void SetRecordedExercise(std::shared_ptr<IExercise> exercise) {
    m_recordedExercise = std::move(exercise);
  }
  IExercise* GetRecordedExercise() const { return m_recordedExercise.get(); }
  // That exercise's answer; false when none is being recorded.
  bool OnPress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
               uint32_t button) {
    return m_recordedExercise && m_recordedExercise->OnPress(controller, other, button);
  }
  bool OnUnpress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
                 uint32_t button) {
    return m_recordedExercise && m_recordedExercise->OnUnpress(controller, other, button);
  }

 private:
  std::shared_ptr<IExercise> m_recordedExercise;
};
