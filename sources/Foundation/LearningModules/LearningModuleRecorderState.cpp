/*
 * Runs one exercise recorder at a time and turns its result into a library entry. RecordExercise
 * creates and prepares the recorder, Update starts it, drives it each frame and releases it once
 * it has ended, and a finished exercise goes on to AskToSave. From there the prompt callbacks
 * carry the exercise, either straight into the library or through AskForTitle, whose cancel leads
 * back to the save question. Button events go to the running recorder first.
 */
#include "Foundation/LearningModules/LearningModuleRecorderState.h"

#include <algorithm>

#include <glm/vec2.hpp>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/ExerciseLibrary.h"
#include "Foundation/LearningModules/ExerciseRecorder.h"
#include "MenuStates/MenuStateMachine.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "VirtualDisplay/VoicePrompt.h"

LearningModuleRecorderState::~LearningModuleRecorderState() = default;

// A finished recorder that Update has not released yet no longer counts as running, but the mark
// set by Start holds until Stop.
bool LearningModuleRecorderState::IsRunning() const {
  if (m_running) return true;
  return m_recorder && !m_recorder->GetIsFinished() && !m_recorder->GetIsCancelled();
}

void LearningModuleRecorderState::Stop() {
  m_running = false;
  // Also reaches a recorder that has finished but not been collected; Update tests for cancelled
  // first, so its exercise is then dropped without a question.
  if (m_recorder) m_recorder->Cancel();
}

void LearningModuleRecorderState::RecordExercise(int type, bool primaryHand) {
  // An ended recorder still blocks a new one until the next Update has released it.
  if (m_recorder) return;
  std::shared_ptr<ExerciseRecorder> recorder;
  if (type == IExercise::ControllerExercise)
    recorder = std::make_shared<ControllerExerciseRecorder>();
  else if (type == IExercise::MeshSelectionExercise)
    recorder = std::make_shared<MeshSelectionExerciseRecorder>();
  else if (type == IExercise::LabelDraggingExercise)
    recorder = std::make_shared<LabelDraggingExerciseRecorder>();
  if (!recorder) return;
  m_recorder = recorder;
  recorder->Init(m_core);
  recorder->SetToolchain(m_toolchain);
  // The tool and slot of the hand are read now, before the demonstration can change them. Without
  // a tool chain the recorder gets an empty name and slot 0.
  if (m_toolchain)
    recorder->SetRestoreTool(
        primaryHand ? m_toolchain->GetPrimaryToolName() : m_toolchain->GetSecondaryToolName(),
        primaryHand, m_toolchain->GetCurrentSlot(primaryHand));
  else
    recorder->SetRestoreTool(std::string(), primaryHand, 0);
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  // The menu closes for the demonstration.
  if (menus && menus->IsMenuOpen() && !recorder->GetIsCancelled()) menus->OnMenuButton();
}

void LearningModuleRecorderState::Update(float dt) {
  if (!m_recorder) return;
  // Cancelled is tested before finished, so a recorder that is both gives no save question.
  if (m_recorder->GetIsCancelled()) {
    m_recorder.reset();
    m_menusDirty = {true, true};
    return;
  }
  if (m_recorder->GetIsFinished()) {
    // The exercise is taken out before the recorder is released, and the recorder is gone before
    // the question appears, so a new recording can start while the prompt is still open.
    IExercisePtr exercise = m_recorder->GetExercise();
    m_recorder.reset();
    // A recorder that finished with nothing recorded has nothing to save.
    if (exercise) AskToSave(std::move(exercise));
    return;
  }
  const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  // A recorder that needs the headset waits here unstarted, with the message renewed each frame.
  // If the headset is taken off midway, its updates pause and later resume without a second Start.
  if (!m_recorder->RequiresVR() || (selector && selector->ShouldUseVirtualDisplay())) {
    if (!m_recorder->GetIsStarted()) {
      m_menusDirty = {true, true};
      m_recorder->Start();
    }
    m_recorder->Update(dt);
    return;
  }
  if (HUD* hud = m_core ? m_core->GetHUD() : nullptr) hud->ShowMessage(kEnterVRMessage, 500);
}

std::string LearningModuleRecorderState::UniqueTitle(const std::string& text,
                                                     const ExerciseLibrary& library) {
  if (!library.HasEntry(text)) return text;
  // With "Quiz" and "Quiz_1" in the library, "Quiz" becomes "Quiz_2": the plain text is tried
  // first, then n = 1, 2 and so on.
  for (int n = 1;; ++n) {
    const std::string candidate = text + "_" + std::to_string(n);
    if (!library.HasEntry(candidate)) return candidate;
  }
}

// Project "Heart" and type name "Labels" give "Heart_Labels". A type beyond the name table adds
// nothing, which leaves "Heart_".
std::string LearningModuleRecorderState::ProposedTitle(const IExercise& exercise,
                                                       const ExerciseLibrary& library) {
  std::string base = exercise.RequiresProject() ? exercise.GetProjectName() + "_" : std::string();
  const std::vector<std::string>& names = ExerciseLibrary::GetExerciseTypeNames();
  const int type = static_cast<int>(exercise.GetExerciseType());
  if (type >= 0 && static_cast<size_t>(type) < names.size())
    base += names[static_cast<size_t>(type)];
  return UniqueTitle(base, library);
}

std::string LearningModuleRecorderState::FilterDictatedTitle(std::string text) {
  static constexpr const char* kRemoved = "\\/:*?\"<>|.";
  // The 10 is the number of characters in kRemoved and must change with it. "Lungs: v1.2" becomes
  // "Lungs v12". All of them are ASCII, so the bytes of multi-byte UTF-8 characters are left
  // alone.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return std::char_traits<char>::find(kRemoved, 10, c); }),
             text.end());
  return text;
}

// Without a core, library or prompt nothing is asked and the exercise is not kept here. The
// callbacks share ownership of it, which keeps it alive after the recorder has gone.
void LearningModuleRecorderState::AskToSave(IExercisePtr exercise) {
  ExerciseLibrary* library = m_core ? m_core->GetExerciseLibrary() : nullptr;
  ToolPrompt* prompt = m_core ? m_core->GetConfirmationPrompt() : nullptr;
  if (!exercise || !library || !prompt) return;
  const std::string title = ProposedTitle(*exercise, *library);
  prompt->Reset();
  prompt->SetTitleAndText("The question \"" + title +
                              "\" will be saved<n>to the question list and can be deleted at "
                              "any time.",
                          "Save Question?");
  prompt->SetOption1Text("Cancel");
  prompt->SetOption2Text("Save As");
  prompt->SetOption3Text("Save");
  prompt->SetOption1Callback([] {});
  // This callback uses the state itself, so the state must outlive the open prompt; the Save
  // callback needs only the core.
  prompt->SetOption2Callback([this, exercise, title] { AskForTitle(exercise, title); });
  Core* core = m_core;
  prompt->SetOption3Callback([core, exercise] {
    ExerciseLibrary* lib = core ? core->GetExerciseLibrary() : nullptr;
    // The title is worked out again, so it can differ from the one shown: if "Heart_Labels" was
    // taken in the meantime, the entry becomes "Heart_Labels_1".
    if (!lib) return;
    // The library may have changed since the question was asked.
    lib->AddEntry(ProposedTitle(*exercise, *lib), exercise);
  });
  prompt->Show();
}

void LearningModuleRecorderState::AskForTitle(IExercisePtr exercise,
                                              const std::string& suggestion) {
  VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr;
  if (!voice) return;
  voice->Reset();
  voice->SetConfirmLabel("Save");
  voice->SetCancelLabel("Cancel");
  voice->SetWrappedText("Dictate new exercise title:");
  voice->SetMaxSilence(2.0f);
  voice->SetTextFilter([](std::string text) { return FilterDictatedTitle(std::move(text)); });
  // Cancelling the dictation returns to the save question instead of dropping the exercise.
  voice->SetCancelCallback([this, exercise] { AskToSave(exercise); });
  Core* core = m_core;
  voice->SetConfirmCallback([core, voice, exercise] {
    // Filtered again on confirming, so the stored title obeys the rule whatever the prompt holds.
    // A text with nothing left, such as "...", adds no entry.
    const std::string text = FilterDictatedTitle(voice->GetText());
    ExerciseLibrary* library = core ? core->GetExerciseLibrary() : nullptr;
    if (text.empty() || !library) return;
    library->AddEntry(UniqueTitle(text, *library), exercise);
  });
  voice->Show();
  // The proposed title as a suggestion once the prompt stands.
  if (TaskManager* tasks = TaskManager::GetInstance())
    tasks->AddMainThreadTask(
        new std::function<void()>([voice, suggestion] { voice->SetTranscribedText(suggestion); }));
  else
    voice->SetTranscribedText(suggestion);
}

bool LearningModuleRecorderState::OnPress(const IExercise::ControllerPtr& controller,
                                          const IExercise::ControllerPtr& other, uint32_t button) {
  // A running recorder's answer is final: its false is not passed on to the handed-in exercise. An
  // ended recorder gets no more buttons.
  if (m_recorder && !m_recorder->GetIsFinished() && !m_recorder->GetIsCancelled())
    return m_recorder->OnPress(controller, other, button);
  return m_recordedExercise && m_recordedExercise->OnPress(controller, other, button);
}

bool LearningModuleRecorderState::OnUnpress(const IExercise::ControllerPtr& controller,
                                            const IExercise::ControllerPtr& other,
                                            uint32_t button) {
  // Same routing as OnPress. The target is chosen anew, so a release can reach a different
  // receiver than its press if the recorder ended in between.
  if (m_recorder && !m_recorder->GetIsFinished() && !m_recorder->GetIsCancelled())
    return m_recorder->OnUnpress(controller, other, button);
  return m_recordedExercise && m_recordedExercise->OnUnpress(controller, other, button);
}
