#pragma once
// Records exercises in the headset: one exercise recorder at a time (a
// controller combination so far) gets the frames and the controller's
// buttons; when it has made its exercise the author is asked to save it to
// the exercise library under a proposed or a dictated title. No module file
// is written: modules are put together from the library elsewhere.
//
// The annotation managers also ask whether an exercise is being recorded
// (the recording flag, or an exercise handed in by the exercise tools).
// Engine thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Foundation/LearningModules/IExercise.h"

class Core;
class ExerciseLibrary;
class ExerciseRecorder;
class Toolchain;

class LearningModuleRecorderState {
 public:
  static constexpr const char* kEnterVRMessage = "Please enter VR to record this exercise.";

  explicit LearningModuleRecorderState(Core* core = nullptr) : m_core(core) {}
  LearningModuleRecorderState(const LearningModuleRecorderState&) = delete;
  LearningModuleRecorderState& operator=(const LearningModuleRecorderState&) = delete;
  ~LearningModuleRecorderState();

  // A recorder runs (neither finished nor cancelled), or recording was
  // marked with Start.
  bool IsRunning() const;
  void Start() { m_running = true; }
  // Cancels a running recorder (the next Update releases it, without a save
  // question) and clears the recording mark.
  void Stop();
  // The engine's tool chain, handed over at start-up for the recorders.
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

  // Starts a recorder for that exercise type with the tool of that hand to
  // give back afterwards. Nothing while one exists, or for a type that
  // cannot be recorded here.
  void RecordExercise(int type, bool primaryHand = false);
  // Per frame: releases an ended recorder (asking to save what a finished
  // one made) or runs the current one (in the headset when it needs it).
  void Update(float dt);
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
  const std::shared_ptr<ExerciseRecorder>& GetRecorder() const { return m_recorder; }

  // The save question for that exercise: Cancel drops it, Save As asks for
  // a dictated title, Save files it under the proposed title.
  void AskToSave(IExercisePtr exercise);
  // The proposed title: the project (when the exercise needs one) and the
  // type name, made unique in the library with "_1", "_2" ...
  static std::string ProposedTitle(const IExercise& exercise, const ExerciseLibrary& library);
  // The text, or the text followed by "_1", "_2" ... : the first title the
  // library does not hold.
  static std::string UniqueTitle(const std::string& text, const ExerciseLibrary& library);
  // A dictated title without the characters file names cannot hold
  // (\ / : * ? " < > |) and without full stops.
  static std::string FilterDictatedTitle(std::string text);

 private:
  void AskForTitle(IExercisePtr exercise, const std::string& suggestion);

  Core* m_core = nullptr;
  std::shared_ptr<ExerciseRecorder> m_recorder;
  std::shared_ptr<Toolchain> m_toolchain;
  std::pair<bool, bool> m_menusDirty{false, false};
  bool m_running = false;

  // ---- Controller buttons for the exercise being recorded ----
 public:
  // Empty: no exercise is handed in.
  void SetRecordedExercise(std::shared_ptr<IExercise> exercise) {
    m_recordedExercise = std::move(exercise);
  }
  IExercise* GetRecordedExercise() const { return m_recordedExercise.get(); }
  // The running recorder's answer, else that exercise's; false when there
  // is neither.
  bool OnPress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
               uint32_t button);
  bool OnUnpress(const IExercise::ControllerPtr& controller, const IExercise::ControllerPtr& other,
                 uint32_t button);

 private:
  std::shared_ptr<IExercise> m_recordedExercise;
};
