/*
 * Plays a learning module from its first exercise to its last. The ways in (a library file, a
 * presentation's module, a generated list of prompts) store the module and call StartModule, which
 * copies its entries into the run list, prepares each exercise and sets the position to 0. Update
 * then starts, drives and advances the current exercise, the Next and Previous calls move the
 * position by hand, and Stop empties the list. An empty list means that nothing runs.
 */
#include "Foundation/LearningModules/LearningModuleState.h"

#include <stdexcept>

#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"
#include "serialisation/SBSerialisation.h"

void LearningModuleState::RunLearningModule(const std::string& name) {
  const std::string fileName = name + ".vla";
  NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr;
  bool ran = false;
  if (library && library->HasFile(fileName)) {
    try {
      SB::FileHandle file = SB::FileSystem::OpenFile(
          library->GetPathFromFilename(fileName), SB::IFile::FILE_READ, SB::Location::ProgramData);
      // A file of 12 bytes or fewer is not read and ends in the same warning as a missing one.
      if (file.Valid() && file.GetSize() > 12) {
        LearningModule module;
        LearningModule::Read(file, module);
        // Replaced only after the whole file has been read, so a broken file leaves the current
        // module and its run untouched.
        m_module = module;
        if (PresentationManager* presentations = m_core->GetPresentationManager())
          presentations->ClearState();
        StartModule();
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) menus->ReloadViewerPodium();
        // Set last, so an exception in any step above is logged and also shows the warning.
        ran = true;
      }
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "Learning module %s: %s\n", fileName.c_str(), error.what());
    }
  }
  if (!ran && m_core && m_core->GetHUD()) m_core->GetHUD()->ShowWarning(kFailedToRunMessage, 3000);
}

void LearningModuleState::RunPresentationLearningModule(const LearningModule& module) {
  m_module = module;
  StartModule();
}

// The name is used as given, extension included, whereas RunLearningModule appends ".vla". A file
// that does not open gives an empty module, but a read error is thrown to the caller. Without a
// library the working directory is used even when fromLibrary is set.
LearningModule LearningModuleState::LoadFromVLA(const std::string& name, bool fromLibrary) const {
  LearningModule module;
  SB::FileHandle file;
  NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr;
  if (fromLibrary && library)
    file = SB::FileSystem::OpenFile(library->GetPathFromFilename(name), SB::IFile::FILE_READ,
                                    SB::Location::ProgramData);
  else
    file = SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (file.Valid()) LearningModule::Read(file, module);
  return module;
}

void LearningModuleState::Start(const std::string& name, int exerciseCount) {
  LearningModule module(name);
  // A count of zero or less gives an empty module: the play callback still fires, but IsRunning
  // stays false.
  for (int i = 0; i < exerciseCount; ++i)
    module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<PromptExercise>(name)));
  m_module = module;
  StartModule();
}

void LearningModuleState::SetCurrentExerciseObject(IExercisePtr exercise) {
  if (m_exercises.empty() || m_current >= m_exercises.size()) return;
  // Changes the run list only; m_module keeps its own entry. The set-up in StartModule is not
  // repeated for the new exercise. Null leaves an empty entry, on which Update waits until the
  // position is moved.
  m_exercises[m_current] =
      exercise ? LearningModule::ExerciseInfo(std::move(exercise)) : LearningModule::ExerciseInfo();
}

void LearningModuleState::ClearFlags(const IExercisePtr& exercise) {
  if (exercise) exercise->Reset();
}

void LearningModuleState::StartModule() {
  // The copied entries share their exercise objects with m_module, so flags from an earlier run
  // would still be set; that is why each exercise is cleared before Init.
  m_exercises = m_module.GetExercises();
  const std::string baseName = SB::SafeFileNameComponent(m_module.GetName());
  // Neighbouring multiple choice questions form a run. The position is known at once, the total
  // only when the run ends. For question, question, voice, question the result is 1 of 2, 2 of 2,
  // then 1 of 1.
  std::vector<MultipleChoiceExercise*> run;
  auto closeRun = [&run] {
    for (MultipleChoiceExercise* question : run)
      question->SetTotalSequenceCount(static_cast<int>(run.size()));
    run.clear();
  };
  int voiceCount = 0;
  for (LearningModule::ExerciseInfo& info : m_exercises) {
    if (!info.exercise) {
      closeRun();
      continue;
    }
    ClearFlags(info.exercise);
    info.exercise->Init(m_core);
    info.exercise->SetToolchain(m_toolchain);
    if (info.type == IExercise::MultipleChoiceExercise) {
      auto* question = dynamic_cast<MultipleChoiceExercise*>(info.exercise.get());
      if (question) {
        run.push_back(question);
        question->SetSequence(static_cast<int>(run.size()));
      }
      continue;
    }
    closeRun();
    if (info.type == IExercise::VoiceExercise) {
      if (auto* voice = dynamic_cast<VoiceExercise*>(info.exercise.get()))
        voice->SetSaveLocation(baseName + "_" + std::to_string(voiceCount) + "_" +
                                   SB::FileSystem::GenDateTimeSecStr() + ".wav",
                               SB::Location::Documents);
      ++voiceCount;
    }
  }
  // Closes a run that reaches the end of the module, which no later entry would do.
  closeRun();
  m_current = 0;
  if (m_playCallback) m_playCallback->PerformVoidCallback();
}

bool LearningModuleState::IsRunning() const {
  if (m_exercises.empty()) return false;
  // Only the last exercise decides. Once it is completed this is false, even before the next
  // Update calls Stop; a last entry without an exercise keeps it true.
  const IExercisePtr& last = m_exercises.back().exercise;
  return !(last && last->GetIsCompleted());
}

IExercisePtr LearningModuleState::GetCurrentExerciseObject() const {
  if (m_exercises.empty() || m_current >= m_exercises.size()) return nullptr;
  return m_exercises[m_current].exercise;
}

void LearningModuleState::Update(float dt) {
  if (m_exercises.empty()) return;
  IExercisePtr exercise = GetCurrentExerciseObject();
  // Completion is noticed on the frame after it happens, and the next exercise starts within that
  // same call.
  if (exercise && exercise->GetIsCompleted()) {
    if (++m_current >= m_exercises.size()) {
      Stop();
      return;
    }
    exercise = GetCurrentExerciseObject();
  }
  if (!exercise) return;
  const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  // While the headset is missing, the exercise is neither started nor updated and its time does
  // not run.
  if (exercise->RequiresVR() && !(selector && selector->ShouldUseVirtualDisplay())) {
    if (m_core && m_core->GetHUD()) m_core->GetHUD()->ShowMessage(kEnterVRMessage, 500);
    return;
  }
  if (!exercise->GetIsStarted()) exercise->Start();
  exercise->Update(dt);
  exercise->ElapseTime(dt);
}

bool LearningModuleState::OnPress(const IExercise::ControllerPtr& controller,
                                  const IExercise::ControllerPtr& other, uint32_t button) {
  const IExercisePtr exercise = IsRunning() ? GetCurrentExerciseObject() : nullptr;
  return exercise && exercise->OnPress(controller, other, button);
}

bool LearningModuleState::OnUnpress(const IExercise::ControllerPtr& controller,
                                    const IExercise::ControllerPtr& other, uint32_t button) {
  const IExercisePtr exercise = IsRunning() ? GetCurrentExerciseObject() : nullptr;
  return exercise && exercise->OnUnpress(controller, other, button);
}

void LearningModuleState::GoToNextExercise() {
  if (!IsRunning()) return;
  if (const IExercisePtr exercise = GetCurrentExerciseObject()) exercise->Complete();
  // After the last exercise the position lies past the end, so Stop finds no current exercise and
  // does not call Stop on the one just completed.
  if (++m_current >= m_exercises.size()) Stop();
}

void LearningModuleState::GoToPreviousExercise(bool stopAtFirst) {
  if (!IsRunning()) return;
  if (const IExercisePtr exercise = GetCurrentExerciseObject()) {
    // Set before Complete, so that Complete can tell going back from finishing.
    exercise->SetIsBackPressed();
    exercise->Complete();
    // Has to happen before the next Update, which would step forward over an exercise still marked
    // as completed.
    ClearFlags(exercise);
  }
  if (m_current == 0) {
    if (stopAtFirst) Stop();
    return;
  }
  --m_current;
  // The earlier exercise was completed on the way forward, so it needs clearing for the same
  // reason.
  ClearFlags(GetCurrentExerciseObject());
}

void LearningModuleState::Stop() {
  // Makes a second Stop do nothing, so the stop callback fires once per run.
  if (m_exercises.empty()) return;
  if (const IExercisePtr exercise = GetCurrentExerciseObject()) exercise->Stop();
  // Emptied before the callback, which therefore already sees IsRunning as false and may start
  // another module. m_module itself is kept.
  m_exercises.clear();
  m_current = 0;
  if (m_core && m_core->GetHUD()) m_core->GetHUD()->ShowMessage(std::string(), 0);
  if (m_stopCallback) m_stopCallback->PerformVoidCallback();
}
