// The voice recorder tool's menu: the state line, capture and stop, and the
// list of this run's notes (see VoiceRecorderTool.h).

#include <string>
#include <vector>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Core/Core.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderTool.h"
#include "Toolchain/Tool.h"

namespace {

// The rows carry only a name: the folder icons of the shared row go.
GUIWidget* VoiceRowTemplate() {
  // The caller owns the returned row. The removed icons belong to nobody once detached, so they
  // are deleted here; delete accepts null if the row has no such child.
  GUIWidget* row = GUILoader::GetInstance().LoadDOC("NarratorToolButtonTemplate.xml");
  if (!row) return nullptr;
  delete row->RemoveChildByName("ButtonIconOpen");
  delete row->RemoveChildByName("ButtonIconClosed");
  return row;
}

}  // namespace

// The handler owns the template; the list only ever gets clones of it, so emptying the list leaves
// the template whole.
VoiceRecorderToolMenuHandler::VoiceRecorderToolMenuHandler(Tool* owner)
    : ToolMenuHandler(owner), m_tool(owner), m_buttonTemplate(VoiceRowTemplate()) {}

VoiceRecorderToolMenuHandler::~VoiceRecorderToolMenuHandler() {
  delete m_buttonTemplate;
  m_buttonTemplate = nullptr;
}

Core* VoiceRecorderToolMenuHandler::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

AudioRecorder* VoiceRecorderToolMenuHandler::Recorder() const {
  Core* core = CoreOf();
  return core ? core->GetAudioRecorder() : nullptr;
}

// Without a tool the handler counts as the secondary hand.
bool VoiceRecorderToolMenuHandler::IsPrimaryHand() const {
  return m_tool && m_tool->GetIsPrimary();
}

// Widgets are looked up by name at each use, so no pointer into an older menu is kept. Null before
// the menu is built or when the name is unknown.
GUIWidget* VoiceRecorderToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// Sets the flag and the tint together, so that a button that can't be used also looks that way. A
// menu without the widget is left as it is.
void VoiceRecorderToolMenuHandler::Activate(const char* widget, bool active) const {
  GUIWidget* button = Find(widget);
  if (!button) return;
  button->SetActive(active);
  button->GetRenderProxy().SetColor(
      GUILoader::GetInstance().GetColorVariable(active ? "White" : "InactiveLightGray"));
}

void VoiceRecorderToolMenuHandler::SetCaptureButtonActive(bool active) {
  Activate("recording_capture_button", active);
}

void VoiceRecorderToolMenuHandler::SetStopButtonActive(bool active) {
  Activate("recording_stop_button", active);
}

void VoiceRecorderToolMenuHandler::SetStateDescription(const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(Find("state_description"))) {
    label->SetText(text);
    // The new text may have another width, so the label has to be laid out again.
    label->MarkLayoutDirty();
  }
}

GUIWidget* VoiceRecorderToolMenuHandler::BuildMenu() {
  // Read again when the handler was made before the GUI could load it.
  if (!m_buttonTemplate) m_buttonTemplate = VoiceRowTemplate();
  LoadMenuDocument("VoiceRecorderToolMenu.xml");
  if (!m_menu) return nullptr;
  // The list is filled by the next Update, not here. Until that Update has read the recorder's
  // state, both buttons stay inactive.
  m_needsRefresh = true;
  SetStopButtonActive(false);
  SetCaptureButtonActive(false);
  return m_menu;
}

// The state is read once, before either action, and decides whether the press counts: capture
// needs 0 and stop needs 1.
void VoiceRecorderToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  AudioRecorder* recorder = Recorder();
  if (!recorder) return;
  const int state = recorder->GetRecordingState();
  if (action.action == "recording_capture") {
    if (state == 0) recorder->StartRecording();
  } else if (action.action == "recording_stop") {
    if (state == 1) {
      // The note keeps the microphone's samples up to the stop, not only
      // those the last frame took.
      if (Core* core = CoreOf(); core && core->GetAudioScene())
        core->GetAudioScene()->TakeRecordingTail();
      recorder->FreeEncoder();
      // Reloads this menu's list at its next Update; the flags set below reach the other hand's
      // menu.
      m_needsRefresh = true;
      recorder->SetAreMenusDirty({true, true});
    } else if (state == 0) {
      VLASSERT(false, "Cannot stop recording in current state.");
    }
  }
}

// Polls the recorder instead of relying on OnEvent, because a recording can also be started or
// stopped from the radial menu or by the other hand.
void VoiceRecorderToolMenuHandler::Update(float) {
  AudioRecorder* recorder = Recorder();
  if (!m_menu || !recorder) return;
  switch (recorder->GetRecordingState()) {
    case 0:
      SetStopButtonActive(false);
      SetCaptureButtonActive(true);
      SetStateDescription(kIdleLine);
      break;
    case 1:
      SetStopButtonActive(true);
      SetCaptureButtonActive(false);
      SetStateDescription(kRecordingLine);
      break;
    default: VLERROR("Unhandled state in VoiceRecorderToolMenuHandler::Update()"); break;
  }
  // Each hand clears only its own flag; the other hand's stays for its menu.
  std::pair<bool, bool> changed = recorder->GetAreMenusDirty();
  bool cleared = false;
  // The pair is a local copy and has to be written back. From (true, true) the primary hand stores
  // (false, true), and the secondary hand then finds its own flag still set and stores (false,
  // false).
  if (changed.first && IsPrimaryHand()) {
    changed.first = false;
    cleared = true;
  } else if (changed.second && !IsPrimaryHand()) {
    changed.second = false;
    cleared = true;
  }
  if (cleared) {
    recorder->SetAreMenusDirty(changed);
    m_needsRefresh = true;
  }
  // Several reasons to reload within one frame lead to a single rebuild.
  if (m_needsRefresh) {
    RefreshRecordingList();
    m_needsRefresh = false;
  }
}

void VoiceRecorderToolMenuHandler::RefreshRecordingList() {
  AudioRecorder* recorder = Recorder();
  auto* list = dynamic_cast<ScrollWindow*>(Find("recordings_scrollwindow"));
  Core* core = CoreOf();
  if (!recorder || !list || !core) return;
  const std::vector<std::string> names = recorder->GetRecordingFileNames();
  // Comes before the rows are deleted, so that none of them is still registered for events when it
  // goes.
  list->UnregisterListeners();
  list->DeleteChildren();
  float offset = 0.0f;
  for (const std::string& name : names) {
    // Without a template the list stays empty, but its length and listeners are still set below.
    if (!m_buttonTemplate) break;
    GUIWidget* item = m_buttonTemplate->Clone();
    item->ClearLayoutConstraints();
    item->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
    // Rows are placed by hand, from the top down: the first at 0 points, the second at 85, the
    // third at 170.
    item->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::PT, offset);
    item->AddLayoutConstraint(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
    item->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.15f);
    if (auto* label = dynamic_cast<Label*>(item->FindChild("ButtonLabel"))) {
      label->SetText(name);
      label->SetFontStyle(1);
      label->MarkLayoutDirty();
    }
    offset += kRowPitch;
    list->AddChild(item);
  }
  // Three notes, for example, give 3 * 85 - 30 = 225 points.
  list->SetScrollingLength(offset - 30.0f);
  list->SetSnapInterval(75.0f);
  // Registration comes last, when the new rows are in the list, and is undone by
  // UnregisterListeners at the next rebuild. The value passed differs between the hands.
  list->RegisterListeners(core->GetEventManager(), IsPrimaryHand() ? 8u : 16u);
}
