/*
 * Records a spoken command while a button is held and passes its transcription to the voice
 * command manager. The talk button starts at once, while the menu button only arms a timer that
 * Update turns into a recording after a long enough hold. Update also notes whether any voice was
 * heard, and StopRecording uses that to choose between a transcription task and a hint. The task's
 * completion step comes back through HandleTranscription, provided the component still exists. The
 * recording and voice flags are static, so all instances share one recording.
 */
#include "Toolchain/Components/VoiceControlComponent.h"

#include <algorithm>
#include <iterator>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"

bool VoiceControlComponent::s_recording = false;
bool VoiceControlComponent::s_voiceDetected = false;

namespace {

Core* VoiceControlCore(const ToolComponent& component) {
  Tool* tool = component.GetOwner();
  return tool ? tool->GetCore() : nullptr;
}

}  // namespace

// m_self is a shared handle to a plain pointer to this object. Tasks hold it weakly, so it expires
// with the component and a late transcription can tell that its receiver is gone.
VoiceControlComponent::VoiceControlComponent(Tool* owner)
    : ToolComponent(owner), m_self(std::make_shared<VoiceControlComponent*>(this)) {}

VoiceControlComponent::~VoiceControlComponent() = default;

bool VoiceControlComponent::IsOpenVR() const {
  Core* core = VoiceControlCore(*this);
  return core && core->GetVRSelector() && core->GetVRSelector()->GetState() == 3;
}

// A talk press during a recording is not consumed and does not restart it. A menu press starts
// nothing yet: it resets the hold time and leaves the start to Update.
bool VoiceControlComponent::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                          uint32_t button) {
  if (button == kTalkButton) {
    if (s_recording) return false;
    StartRecording();
    return true;
  }
  if (button == kMenuButton && IsOpenVR()) {
    m_holdTime = 0.0f;
    m_menuHoldArmed = true;
    return true;
  }
  return false;
}

// A menu release is consumed only if it ended a recording, so a short press remains available to
// other handlers. A talk release is passed on in either case.
bool VoiceControlComponent::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                            uint32_t button) {
  if (button == kTalkButton) {
    if (s_recording) StopRecording();
    return false;
  }
  if (button == kMenuButton && IsOpenVR()) {
    m_holdTime = 0.0f;
    m_menuHoldArmed = false;
    if (!s_recording) return false;
    StopRecording();
    return true;
  }
  return false;
}

void VoiceControlComponent::Update(float dt) {
  Core* core = VoiceControlCore(*this);
  // Latches: one frame with voice is enough for the whole recording, and silence afterwards does
  // not clear it.
  if (s_recording && core && core->GetAudioScene())
    s_voiceDetected = s_voiceDetected || core->GetAudioScene()->GetIsVoiceDetected();
  // The time keeps growing while the button is held, so the s_recording test is what prevents a
  // new start on every later frame.
  if (m_menuHoldArmed) {
    m_holdTime += dt;
    if (m_holdTime > kMenuHoldSeconds && !s_recording) StartRecording();
  }
}

void VoiceControlComponent::ShowHint(const std::string& text, int durationMs) const {
  Core* core = VoiceControlCore(*this);
  if (!core || !core->GetHUD()) return;
  TextEngine& engine = TextEngine::GetInstance();
  core->GetHUD()->ShowMessage(
      engine.GetWordWrappedString(text, 1200, engine.GetFontStyleIndex("Heading1")), durationMs);
}

// Refuses while the prompt window is open, before any flag or buffer is touched.
void VoiceControlComponent::StartRecording() {
  Core* core = VoiceControlCore(*this);
  if (!core || !core->GetTorchMode()) return;
  if (core->GetVoicePrompt() && core->GetVoicePrompt()->IsShown()) {
    ShowHint("To use voice commands, close the prompt window", 4000);
    return;
  }
  s_recording = true;
  // Must be cleared for each recording, or a voice heard in an earlier one would send silence to
  // transcription.
  s_voiceDetected = false;
  if (core->GetAudioScene()) core->GetAudioScene()->QueueCommandTone();
  if (WaveWriter* writer = core->GetWaveWriter()) {
    // Drops samples left from an earlier recording, so that they can't end up in front of this
    // command.
    writer->ClearBuffers();
    writer->StartRecording();
    // The user's own data folder, not one shared by the machine's users: the
    // recording is their voice.
    const std::string path = std::string(kRecordingFolder) + "/" + kRecordingName;
    // Widens the path byte by byte, which is right for plain ASCII; folder and file name constants
    // must stay within that.
    writer->SetFilePath(std::wstring(path.begin(), path.end()), SB::Location::LocalAppData);
  }
}

void VoiceControlComponent::StopRecording() {
  Core* core = VoiceControlCore(*this);
  if (!core || !core->GetTorchMode()) return;
  s_recording = false;
  // The writer is stopped before the task is queued, because the transcription works on the
  // recording by its file name.
  if (WaveWriter* writer = core->GetWaveWriter()) writer->StopRecording();
  if (s_voiceDetected) {
    if (core->GetHUD()) core->GetHUD()->ShowMessage(std::string(), 0);
    // Held weakly so that a running transcription neither keeps the handle alive nor calls into a
    // destroyed component. The runner is held by shared pointer, as the task needs it until it
    // finishes.
    std::weak_ptr<VoiceControlComponent*> self = m_self;
    std::shared_ptr<WhisperRunner> runner = core->GetWhisperRunner();
    auto* task = new TaskManager::Task(
        [self, runner](std::function<void()>& onDone) {
          // Keeps this value when there is no runner; the text is then empty and still goes
          // through HandleTranscription.
          float confidence = SpeechToTextEngine::kNoConfidence;
          const std::string text =
              runner ? runner->Transcribe(kRecordingName, true, &confidence) : std::string();
          // Replaces the task's completion callback. Locking the handle at that point drops the
          // result if the component has gone in the meantime.
          onDone = [self, text, confidence] {
            if (std::shared_ptr<VoiceControlComponent*> alive = self.lock())
              (*alive)->HandleTranscription(text, confidence);
          };
        },
        "voice command transcription");
    TaskManager::GetInstance()->AddTask(task);
  } else {
    ShowHint(
        "Are you speaking? Your audio is very quiet.\n\nCheck mic settings and make sure a "
        "headset mic is selected.",
        5000);
    VLWARNING("No voice detected. Skipping voice command transcribe step.");
  }
  s_voiceDetected = false;
}

// Brings recognised text into a form fit for command matching: listed punctuation removed, control
// bytes turned into spaces, ASCII letters in lower case, length limited in bytes.
std::string VoiceControlComponent::NormaliseCommand(const std::string& text) {
  static constexpr char kRemoved[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|', ','};
  std::string out;
  out.reserve(std::min(text.size(), VoiceCmd::VoiceCommandManager::kMaxCommandBytes));
  for (char c : text) {
    // Measures the output, so removed characters do not use up the limit.
    if (out.size() >= VoiceCmd::VoiceCommandManager::kMaxCommandBytes) break;
    const auto byte = static_cast<unsigned char>(c);
    if (std::find(std::begin(kRemoved), std::end(kRemoved), c) != std::end(kRemoved)) continue;
    // A line break or other control byte would split the command (and its
    // log line) in two: it becomes a space like any other word break.
    if (byte < 0x20 || byte == 0x7f) {
      out.push_back(' ');
      continue;
    }
    // A to Z only, whatever the locale: other bytes may be parts of UTF-8.
    out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : c);
  }
  // The cut may fall inside a multi-byte character: the partial one goes.
  size_t end = out.size();
  // Also true when characters were merely removed and nothing was cut. The check below then finds
  // a complete last character and changes nothing.
  if (text.size() > end) {
    // Walks back over continuation bytes to the last lead byte. If a 10-byte result ends in E2 82,
    // start stops at 9, the lead at index 8 calls for 3 bytes and just 2 are there, so the text is
    // cut to 8.
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0x80)) {
      const auto lead = static_cast<unsigned char>(out[start - 1]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (end - (start - 1) < length) out.resize(start - 1);
    }
  }
  return out;
}

// Runs as the completion step of the transcription task. The log gets the text as recognised, the
// manager the normalised form; without a manager the command ends at the log.
void VoiceControlComponent::HandleTranscription(const std::string& text, float confidence) {
  Print(LOG_INFO, "Transcribed: %s", text.c_str());
  Core* core = VoiceControlCore(*this);
  VoiceCmd::VoiceCommandManager* manager = core ? core->GetVoiceCommandManager() : nullptr;
  if (manager)
    manager->ProcessCommand(core->GetEventManager(), NormaliseCommand(text), confidence);
}
