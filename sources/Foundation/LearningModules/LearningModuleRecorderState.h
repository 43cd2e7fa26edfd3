#pragma once
// The recording of a learning module: whether an exercise is being recorded.
// Only what the annotation managers use is here so far; the recorder's
// exercises and files come with the learning-module work. Engine thread only.

class LearningModuleRecorderState {
 public:
  LearningModuleRecorderState() = default;
  LearningModuleRecorderState(const LearningModuleRecorderState&) = delete;
  LearningModuleRecorderState& operator=(const LearningModuleRecorderState&) = delete;

  bool IsRunning() const { return m_running; }
  void Start() { m_running = true; }
  void Stop() { m_running = false; }

 private:
  bool m_running = false;
};
