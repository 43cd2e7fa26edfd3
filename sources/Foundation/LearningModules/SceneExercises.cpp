// The exercises done with the tools and the voice: holding named tools, and
// answering aloud.
#include <boost/filesystem/path.hpp>

#include "CloudXR/CloudXRConcierge.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"

namespace {

// Where the voice prompt keeps the recording of the last answer (the
// user's own data folder).
constexpr const char* kVoiceExerciseRecording = "whisperInput/voicePrompt.wav";
// The display view that Complete and Stop both hide when a voice exercise ends.
constexpr int kVoiceExercisePromptView = 7;

MenuStateMachine* SceneExerciseMenus(Core* core) {
  return core ? core->GetMenuStateMachine() : nullptr;
}

// Presses the menu button only when a menu is open, since the press is used here to close it, then
// disables the button. Whoever calls this has to enable the button again; VoiceExercise does so in
// both Complete and Stop.
void SceneExerciseCloseMenu(Core* core) {
  MenuStateMachine* menus = SceneExerciseMenus(core);
  if (!menus) return;
  if (menus->IsMenuOpen()) menus->OnMenuButton();
  menus->SetMenuButtonEnabled(false);
}

}  // namespace

// ---- Tool selection ----

void ToolSelectionExercise::Update(float /*dt*/) {
  // Without a toolchain nothing can match, so the exercise just goes on showing its prompt.
  const std::shared_ptr<Toolchain> toolchain = m_toolchain;
  if (toolchain) {
    const std::string& primary = toolchain->GetPrimaryToolName();
    const std::string& secondary = toolchain->GetSecondaryToolName();
    // The hands are interchangeable and an empty m_tool2 asks for one tool only. With m_tool1 "A"
    // and m_tool2 "B", primary "B" and secondary "A" pass through the second half; with m_tool2
    // empty, "A" in either hand is enough.
    if ((m_tool1 == primary && (m_tool2.empty() || m_tool2 == secondary)) ||
        (m_tool1 == secondary && (m_tool2.empty() || m_tool2 == primary))) {
      Complete();
      return;
    }
  }
  ShowPrompt();
}

// ---- Voice ----

void VoiceExercise::Start() {
  m_started = true;
  VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr;
  if (voice) {
    voice->SetConfirmLabel("Save");
    voice->SetCancelLabel("Skip");
    voice->SetWrappedText(m_prompt);
    // Both callbacks hold a bare this, so the exercise must still exist whenever the prompt calls
    // them.
    voice->SetConfirmCallback([this] { Complete(); });
    // Skip completes without an answer, whatever was said before it.
    voice->SetCancelCallback([this] {
      // Complete reads this flag and takes the text as empty. It is lowered right after, so a
      // later Save on the same object counts again.
      m_skipping = true;
      Complete();
      m_skipping = false;
    });
    voice->SetMaxSilence(3.0f);
    voice->Show();
    // On a repeated attempt the earlier answer is put back into the prompt. The task runs later,
    // so it carries its own copy of the text instead of reading m_answer then.
    if (!m_answer.empty()) {
      const std::string answer = m_answer;
      if (TaskManager* tasks = TaskManager::GetInstance())
        tasks->AddMainThreadTask(
            new std::function<void()>([voice, answer] { voice->SetAnswerText(answer); }));
    }
  }
  SceneExerciseCloseMenu(m_core);
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->SetForcePromptFocus(false);
}

// Reached from both Save and Skip. Whatever happens to the answer, the menu button and the prompt
// focus that Start took away are given back at the end.
void VoiceExercise::Complete() {
  IExercise::Complete();
  VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr;
  const std::string text = voice && !m_skipping ? voice->GetAnswerText() : std::string();
  // Empty text, or the same text as the earlier answer, changes no result here and leaves the kept
  // recording as it is.
  if (!text.empty() && text != m_answer) {
    m_results.selectedAnswer = "\"" + text + "\"";
    m_results.earnedPoints = m_possiblePoints;
    // Kept for the next attempt: Start shows it again and the test above compares with it.
    m_answer = text;
    // The save name comes from module names and files: one plain name at
    // the save location, never a path into another folder.
    m_savePath = SB::SafeFileNameComponent(m_savePath.string());
    // A copy that returns false and one that throws both end in the log message below. The points
    // are already set by then, so a failed copy costs the learner nothing.
    bool copied = false;
    try {
      copied = SB::FileSystem::Copy(kVoiceExerciseRecording, SB::Location::LocalAppData, m_savePath,
                                    m_saveLocation);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "Voice answer: %s\n", error.what());
    }
    // The upload reads the copy at the save path, so it is started only once that copy exists.
    if (copied)
      UploadRecording();
    else
      Print(LOG_ERROR, "The recording of the voice answer could not be kept as %s\n",
            SB::FileSystem::GetAbsolutePath(m_savePath, m_saveLocation).string().c_str());
  }
  if (MenuStateMachine* menus = SceneExerciseMenus(m_core)) menus->SetMenuButtonEnabled(true);
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr) {
    display->SetForcePromptFocus(true);
    if (display->IsViewVisible(kVoiceExercisePromptView))
      display->SetViewVisible(kVoiceExercisePromptView, false);
  }
}

// Leaves without reading the prompt's text: m_answer and the kept recording stay as they were, and
// the prompt is reset.
void VoiceExercise::Stop() {
  IExercise::Stop();
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr) {
    display->SetViewVisible(kVoiceExercisePromptView, false);
    display->SetForcePromptFocus(true);
  }
  if (VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr) voice->Reset();
  if (MenuStateMachine* menus = SceneExerciseMenus(m_core)) menus->SetMenuButtonEnabled(true);
}

// Queues up to two uploads of the same file, decided independently: one under the account, one
// under the joined class. Nothing is queued unless the user is logged in.
void VoiceExercise::UploadRecording() {
  S3Handler* storage = m_core ? m_core->GetS3Handler() : nullptr;
  UserAuthenticator* user = m_core ? m_core->GetUserAuthenticator() : nullptr;
  if (!storage || !user || !user->IsLoggedIn()) return;
  const std::string file = SB::FileSystem::GetAbsolutePath(m_savePath, m_saveLocation).string();
  const std::string name = m_savePath.filename().string();
  const std::string id = storage->GetAccountID();
  const VRSelector* selector = m_core->GetVRSelector();
  if (selector && selector->GetAutoBindSteamVR()) {
    // With account "u1", file "a.wav" and admin "boss" the key is "boss/u1/a.wav"; with an empty
    // admin it is "u1/a.wav". The class upload below puts the class code in front in the same way.
    std::string key = id + "/" + name;
    if (!user->GetAdminID().empty()) key = user->GetAdminID() + "/" + key;
    storage->AddUploadTask(file, key, nullptr, nullptr);
  }
  const CloudXRConcierge* concierge = m_core->GetCloudXRConcierge();
  if (concierge && concierge->GetHasJoinedClass())
    storage->AddUploadTask(file, concierge->GetHardwareClassCode() + "/" + id + "/" + name, nullptr,
                           nullptr);
}
