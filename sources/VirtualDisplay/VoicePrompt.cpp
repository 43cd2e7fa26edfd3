#include "VirtualDisplay/VoicePrompt.h"

#include "SBFramework/SBGUI/Label.h"

#include <algorithm>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"

float VoicePrompt::s_speechTime = 0.0f;

namespace {

// The record button's size and place: its width and height grow with the
// level by twice what its left and top edges move, so it grows about its
// centre. Points, in the document's anchor terms.
void PlaceRecordButton(GUIWidget* button, const char* colour, float size, float left, float top) {
  button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(colour));
  button->SetAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, size);
  button->SetAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, size);
  button->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, left);
  button->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, top);
}

}  // namespace

VoicePrompt::VoicePrompt(Core* core) : m_core(core), m_interim(std::make_shared<Interim>()) {}

VoicePrompt::~VoicePrompt() = default;

bool VoicePrompt::IsShown() const {
  // The root is not forgotten when the prompt closes (or another prompt
  // takes its place), so it is only compared, never followed.
  if (!m_root || !m_core) return false;
  const MenuStateMachine* menus = m_core->GetMenuStateMachine();
  const VirtualDisplay* display = m_core->GetVirtualDisplay();
  return menus && display && menus->GetPromptRoot() == m_root && display->GetViewVisible(7);
}

void VoicePrompt::Reset() {
  m_root = nullptr;
  m_listening = false;
  m_mode = 0;
  m_silenceTime = 0.0f;
  m_silenceLimit = 3.0f;
  m_interimPeriod = 0.3f;
}

bool VoicePrompt::IsTranscriptionRunning() const {
  return m_interim->running.load(std::memory_order_acquire);
}

bool VoicePrompt::QueueTranscription() {
  bool idle = false;
  if (!m_interim->running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
    return false;
  std::shared_ptr<Interim> interim = m_interim;
  std::function<void()> transcriber = m_transcriber;
  auto* task = new TaskManager::Task(
      [interim, transcriber](std::function<void()>&) {
        // The flag is cleared however the transcription ends.
        struct Done {
          Interim* interim;
          ~Done() { interim->running.store(false, std::memory_order_release); }
        } done{interim.get()};
        if (transcriber) transcriber();
      },
      "interim transcription");
  TaskManager::GetInstance()->AddTask(task);
  return true;
}

void VoicePrompt::Update(float dt) {
  if (!m_listening || !m_root) return;
  AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
  const int amplitude = std::max(audio ? audio->GetCaptureAmplitude() : 0, 1);
  const float level = std::clamp(static_cast<float>(amplitude) * 0.0005f, 0.0f, 0.1f);
  if (audio && audio->GetIsVoiceDetected())
    m_silenceTime = 0.0f;
  else
    m_silenceTime += dt;

  const float base = static_cast<float>(m_recordButtonBase);
  GUIWidget* button = m_root->FindChild("recordButton");
  if (button)
    PlaceRecordButton(button, "AccentDarker", 87.0f + 174.0f * level, 66.0f - 87.0f * level,
                      base - 87.0f * level);

  if (m_silenceTime > m_silenceLimit) {
    // The recording ends.
    m_silenceTime = 0.0f;
    if (button) PlaceRecordButton(button, "Accent", 87.0f, 66.0f, base);
    m_listening = false;
    if (m_core && m_core->GetWaveWriter()) m_core->GetWaveWriter()->StopRecording();
    s_speechTime = 0.0f;
    if (m_mode == 0) {
      if (GUIWidget* remove = m_root->FindChild("RemoveTextButton")) {
        remove->MarkLayoutDirty();
        remove->SetVisible(true);
        remove->SetActive(true);
      }
    }
    return;
  }
  if (s_speechTime > m_interimPeriod && s_speechTime > m_silenceTime && QueueTranscription())
    s_speechTime = 0.0f;
  else
    s_speechTime += dt;
}

void VoicePrompt::ToggleRecording() {
  if (!m_listening) {
    m_listening = true;
    m_silenceTime = 0.0f;
    return;
  }
  m_listening = false;
  m_silenceTime = 0.0f;
  if (m_core && m_core->GetWaveWriter()) m_core->GetWaveWriter()->StopRecording();
  s_speechTime = 0.0f;
  if (m_mode == 0 && m_root)
    if (GUIWidget* remove = m_root->FindChild("RemoveTextButton")) {
      remove->SetVisible(true);
      remove->SetActive(true);
    }
}

void VoicePrompt::RemoveText() {
  if (!m_root) return;
  if (auto* label = dynamic_cast<Label*>(m_root->FindChild("promptLabel"))) label->SetText("");
  if (GUIWidget* remove = m_root->FindChild("RemoveTextButton")) {
    remove->SetVisible(false);
    remove->SetActive(false);
  }
}
