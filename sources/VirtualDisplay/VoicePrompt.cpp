/*
 * Runs a dictation dialog from its opening to its answer. Show hands the question, labels and
 * callbacks to the menu machine and keeps the document root it provides. While listening, Update
 * follows the microphone and queues transcriptions on the task pool; their text returns through
 * OnTranscription and is laid out by SetTranscribedText and UpdateLayout. The label "RenameText"
 * itself stores the answer, so GetText depends on the root being set. Queued work finds its way
 * back through the shared Interim block, which can outlive the prompt.
 */
#include "VirtualDisplay/VoicePrompt.h"

#include "SBFramework/SBGUI/Label.h"

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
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

// Steps over the three characters of each tag, so "a<n>b<n>c" gives 2. UpdateLayout adds one to
// get the number of lines.
int VoicePromptCountBreaks(const std::string& text) {
  int count = 0;
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 3))
    ++count;
  return count;
}

std::string VoicePromptWrap(const std::string& text, int width) {
  TextEngine& engine = TextEngine::GetInstance();
  // Without a font style there is nothing to measure with, so the text comes back unwrapped. The
  // std::max below falls back to style 0 should the lookup of "Large" give a negative index.
  if (engine.GetFontStyleCount() == 0) return text;
  engine.SetTargetSize(72, 72);
  return engine.GetWordWrappedString(text, width, std::max(engine.GetFontStyleIndex("Large"), 0));
}

// Gives null for a missing root, a missing child and a child that is not a label alike, so callers
// need a single test.
Label* VoicePromptLabel(GUIWidget* root, const char* name) {
  return root ? dynamic_cast<Label*>(root->FindChild(name)) : nullptr;
}

void VoicePromptOffer(GUIWidget* root, const char* name, bool offered) {
  if (GUIWidget* widget = root ? root->FindChild(name) : nullptr) {
    widget->MarkLayoutDirty();
    widget->SetVisible(offered);
    widget->SetActive(offered);
  }
}

}  // namespace

VoicePrompt::VoicePrompt(Core* core) : m_core(core), m_interim(std::make_shared<Interim>()) {
  m_interim->owner = this;
  Reset();
}

// A completion loads this pointer and then uses it without a lock, so the prompt has to be
// destroyed on the thread that runs the completions.
VoicePrompt::~VoicePrompt() { m_interim->owner = nullptr; }

void VoicePrompt::SetWrappedText(const std::string& text) {
  // The wrapping happens now and not in Show, so the breaks that UpdateLayout counts come from the
  // fonts loaded at this moment.
  m_question = VoicePromptWrap(text, 733);
}

void VoicePrompt::SetConfirmCallback(std::function<void()> callback) {
  // The callback runs before Reset so that it can still read the answer: Reset drops the root,
  // after which GetText returns an empty string. An empty callback still resets. The wrapper
  // captures this, so it must not be called once the prompt is gone.
  m_confirmCallback = [this, callback = std::move(callback)] {
    if (callback) callback();
    Reset();
  };
}

void VoicePrompt::SetCancelCallback(std::function<void()> callback) {
  m_cancelCallback = [this, callback = std::move(callback)] {
    if (callback) callback();
    Reset();
  };
}

bool VoicePrompt::Show() {
  if (m_shown || VoiceControlComponent::IsRecording()) return false;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (!menus) return false;
  // Set before the menu machine is called, so that a nested Show during that call is refused, and
  // taken back if the machine declines.
  m_shown = true;
  if (!menus->ShowVoicePrompt(m_question, m_cancelLabel, m_confirmLabel, m_cancelCallback,
                              m_confirmCallback)) {
    m_shown = false;
    return false;
  }
  m_root = menus->GetPromptRoot();
  // This needs the root from the line before, as it writes into the document's label and sizes the
  // view for it.
  SetTranscribedText(kPlaceholder);
  return true;
}

std::string VoicePrompt::GetText() const {
  const Label* label = VoicePromptLabel(m_root, "RenameText");
  // The placeholder went through the same wrapping as an answer, so this comparison holds only
  // while it fits on one line of kAnswerWrapWidth.
  if (!label || label->GetText() == kPlaceholder) return {};
  std::string text = label->GetText();
  // The search resumes one character on, because the tag has shrunk to a single blank: "a<n>b"
  // becomes "a b".
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 1))
    text.replace(at, 3, " ");
  return text;
}

// Unlike kRecordingPath, which the wave writer is given, this one carries the extension.
std::wstring VoicePrompt::GetRecordingPath() const { return L"whisperInput/voicePrompt.wav"; }

int VoicePrompt::GetPendingTranscriptions() const {
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  return m_pending;
}

void VoicePrompt::OnRecordButton() {
  if (m_listening) {
    ToggleRecording();
    return;
  }
  m_listening = true;
  m_silenceTime = 0.0f;
  VoicePromptOffer(m_root, "RemoveTextButton", false);
  // The user's own data folder, readable by them only: it is their voice.
  const std::filesystem::path file(
      SB::FileSystem::GetAbsolutePath(kRecordingPath, SB::Location::LocalAppData).string());
  std::error_code error;
  // This form reports a failure through the error code and does not throw; a folder that already
  // exists is no error.
  std::filesystem::create_directories(file.parent_path(), error);
  ::chmod(file.parent_path().c_str(), 0700);
  if (WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr) {
    // Emptied before the start, so that the new recording does not begin with sound left from an
    // earlier one.
    writer->ClearBuffers();
    const std::string path = kRecordingPath;
    writer->SetFilePath(std::wstring(path.begin(), path.end()), SB::Location::LocalAppData);
    writer->StartRecording();
  }
}

void VoicePrompt::OnRemoveTextButton() {
  if (!m_root) return;
  // 87 is the height UpdateLayout works out for a single line, 45 * 1 + 42.
  if (GUIWidget* box = m_root->FindChild("TextBox"))
    box->SetAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, 87.0f);
  SetTranscribedText(kPlaceholder);
  if (GUIWidget* record = m_root->FindChild("recordButton")) record->SetActive(true);
  VoicePromptOffer(m_root, "RemoveTextButton", false);
}

void VoicePrompt::SetTranscribedText(const std::string& text) {
  // The width the answer's label holds in "VoicePrompt.xml": a wider
  // wrap ran the text out of its box and past the view's edge.
  std::string wrapped = VoicePromptWrap(text, kAnswerWrapWidth);
  if (!wrapped.empty() && wrapped.back() == ' ') wrapped.pop_back();
  if (Label* label = VoicePromptLabel(m_root, "RenameText")) {
    label->SetText(wrapped);
    label->MarkLayoutDirty();
  }
  // Comes last because the layout counts the breaks in the label just written.
  UpdateLayout();
}

// Here f is the number of answer lines and m that of question lines; an empty text counts as one.
// With m = 2 and f = 3 the box is 177 points high, the question's top is at 65, the box and button
// start at 125, and the view's height is (3 * 0.1 + 0.8) * 0.175 = 0.1925.
void VoicePrompt::UpdateLayout() {
  if (!m_root) return;
  const Label* text = VoicePromptLabel(m_root, "RenameText");
  const int f = 1 + VoicePromptCountBreaks(text ? text->GetText() : std::string());
  const int m = 1 + VoicePromptCountBreaks(m_question);
  if (GUIWidget* box = m_root->FindChild("TextBox"))
    box->SetAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, static_cast<float>(45 * f + 42));
  if (GUIWidget* question = m_root->FindChild("promptLabel"))
    question->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, static_cast<float>(20 * m + 25));
  // Kept in a member because Update moves the pulsing button around this resting position on every
  // listening frame.
  m_recordButtonBase = 45 * m + 35;
  for (const char* name : {"TextBox", "recordButton"})
    if (GUIWidget* widget = m_root->FindChild(name))
      widget->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, static_cast<float>(m_recordButtonBase));
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->SetPromptHeight((static_cast<float>(m + f - 2) * 0.1f + 0.8f) * 0.175f, false);
}

void VoicePrompt::OnTranscription(std::string text) {
  {
    // Counted down before any early return, so a result that is empty or finds no document is
    // still taken off the count.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    --m_pending;
  }
  if (!m_root) return;
  // An empty result leaves the answer shown so far in place. The remove button appears only once
  // listening has ended, here as after a real text.
  if (text.empty()) {
    if (!m_listening) VoicePromptOffer(m_root, "RemoveTextButton", true);
    return;
  }
  // Recognised speech is untrusted: one bounded line of text.
  if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // If the text is all blanks, find_first_not_of gives npos and the erase empties it. The filter
  // below therefore sees text that is already cut and cleaned.
  text.erase(0, text.find_first_not_of(' '));
  if (m_textFilter) text = m_textFilter(text);
  SetTranscribedText(text);
  if (!m_listening) VoicePromptOffer(m_root, "RemoveTextButton", true);
}

bool VoicePrompt::IsShown() const {
  // The root is not forgotten when the prompt closes (or another prompt
  // takes its place), so it is only compared, never followed.
  if (!m_root || !m_core) return false;
  const MenuStateMachine* menus = m_core->GetMenuStateMachine();
  const VirtualDisplay* display = m_core->GetVirtualDisplay();
  return menus && display && menus->GetPromptRoot() == m_root && display->GetViewVisible(7);
}

// Leaves the installed transcriber and the Interim block alone, so a transcription still running
// goes on holding back the next one.
void VoicePrompt::Reset() {
  m_root = nullptr;
  m_listening = false;
  m_mode = 0;
  m_silenceTime = 0.0f;
  m_silenceLimit = 3.0f;
  m_interimPeriod = 0.3f;
  m_confirmCallback = [this] { Reset(); };
  m_cancelCallback = [this] { Reset(); };
  m_textFilter = nullptr;
  m_question.clear();
  m_confirmLabel.clear();
  m_cancelLabel.clear();
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending = 0;
  }
  m_shown = false;
}

bool VoicePrompt::IsTranscriptionRunning() const {
  // Pairs with the release store at the end of the task, so whoever reads false here also sees
  // what the worker wrote before it.
  return m_interim->running.load(std::memory_order_acquire);
}

bool VoicePrompt::QueueTranscription() {
  bool idle = false;
  // Testing and claiming the flag is one atomic step, so two callers cannot both queue. From here
  // on the task has to clear it.
  if (!m_interim->running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
    return false;
  std::shared_ptr<Interim> interim = m_interim;
  std::function<void()> transcriber = m_transcriber;
  // Without a transcriber of its own the prompt asks the core's speech
  // runner, without waiting: a busy runner gives "", which changes nothing.
  std::shared_ptr<WhisperRunner> runner =
      transcriber || !m_core ? nullptr : m_core->GetWhisperRunner();
  // Only the runner's path ends in OnTranscription, which counts down again, so a prompt with its
  // own transcriber must not count up.
  if (!transcriber) {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    ++m_pending;
  }
  auto* task = new TaskManager::Task(
      [interim, transcriber, runner](std::function<void()>& onDone) {
        // The flag is cleared however the transcription ends.
        struct Done {
          Interim* interim;
          // Running in a destructor, this also covers the early return and an exception. The flag
          // falls when the work ends, while m_pending stays up until the text is delivered.
          ~Done() { interim->running.store(false, std::memory_order_release); }
        } done{interim.get()};
        if (transcriber) {
          transcriber();
          return;
        }
        const std::string text = runner ? runner->Transcribe(kRecordingName, false) : std::string();
        // Only the shared block and the text are captured, so the completion can look for the
        // prompt without keeping it alive.
        onDone = [interim, text] {
          if (VoicePrompt* prompt = interim->owner.load()) prompt->OnTranscription(text);
        };
      },
      "interim transcription");
  TaskManager::GetInstance()->AddTask(task);
  return true;
}

void VoicePrompt::Update(float dt) {
  if (!m_listening || !m_root) return;
  AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
  const int amplitude = std::max(audio ? audio->GetCaptureAmplitude() : 0, 1);
  // The level reaches its ceiling of 0.1 at an amplitude of 200; an amplitude of 120 gives 0.06.
  // Without an audio scene the amplitude is 1, and the silence below runs on until the recording
  // ends.
  const float level = std::clamp(static_cast<float>(amplitude) * 0.0005f, 0.0f, 0.1f);
  if (audio && audio->GetIsVoiceDetected())
    m_silenceTime = 0.0f;
  else
    m_silenceTime += dt;

  const float base = static_cast<float>(m_recordButtonBase);
  GUIWidget* button = m_root->FindChild("recordButton");
  // At a level of 0.1 the size is 104.4 and the left edge 57.3, which keeps the centre at 109.5,
  // the same as 66 + 43.5 at rest.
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
  // The second test asks whether a voice was heard since the last transcription. If speech stops
  // 0.2 s after one, then at 0.4 s the silence is 0.2 and another is queued; from there the
  // silence stays ahead and no more follow. QueueTranscription comes last because it acts, and
  // when it refuses, the time runs on and the next frame tries again.
  if (s_speechTime > m_interimPeriod && s_speechTime > m_silenceTime && QueueTranscription())
    s_speechTime = 0.0f;
  else
    s_speechTime += dt;
}

// The starting branch only raises the flag and leaves the wave writer alone. OnRecordButton sets
// up a recording itself and comes here just to end one.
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

// Empties "promptLabel" without a new layout; "RenameText", which GetText reads, keeps its text.
void VoicePrompt::RemoveText() {
  if (!m_root) return;
  if (auto* label = dynamic_cast<Label*>(m_root->FindChild("promptLabel"))) label->SetText("");
  if (GUIWidget* remove = m_root->FindChild("RemoveTextButton")) {
    remove->SetVisible(false);
    remove->SetActive(false);
  }
}
