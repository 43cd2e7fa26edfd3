// The prompt (view 7): questions with up to three options, timed messages,
// the dictation prompt and setter prompts. One prompt at a time; a prompt
// that is refused changes nothing.
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"

namespace {

// At most `limit` bytes, cut before a UTF-8 continuation byte so that no
// character is split.
std::string Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than the limit here, so text[end] exists and is the first byte to be
  // dropped. While that byte continues a character, the cut moves back: for the two bytes C3 A9
  // and a limit of 1, end goes from 1 to 0 and the result is empty.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A null root, a missing child or a child that is not a Label leaves the page as it is, so
// documents may omit labels.
void SetLabel(GUIWidget* root, const char* name, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(root ? root->FindChild(name) : nullptr))
    label->SetText(Cut(text, MenuStateMachine::kPromptTextLimit));
}

}  // namespace

// Common first step of the Show functions. They change the timer, callbacks and labels only after
// it returns true, since a false result means that the prompt on screen, if there is one, still
// owns them.
bool MenuStateMachine::OpenPrompt(const char* documentFile) {
  if (!m_display) return false;
  if (m_display->IsViewVisible(7)) return false;
  GUIWidget* document = GUILoader::GetInstance().LoadDOC(documentFile);
  if (!document) return false;  // the loader said which file
  // The old one may be the document whose button is being handled: it goes
  // at the start of the next tick.
  if (m_prompt) {
    // Listening stops at once, although the document itself lives on until it is deleted.
    m_prompt->UnregisterListeners();
    delete m_replacedPrompt;
    m_replacedPrompt = m_prompt;
  }
  m_prompt = document;
  // Refusals have returned by now, so the number rises only when a new document is in place.
  ++m_promptGeneration;
  if (m_eventManager) m_prompt->RegisterListeners(m_eventManager, kPromptBit);
  return true;
}

// A button appears exactly when its callback is non-empty; the option text plays no part in that.
// A button that should do nothing still needs a callable, such as an empty lambda.
bool MenuStateMachine::ShowPrompt(const std::string& text, const std::string& title,
                                  const std::string& option1, const std::string& option2,
                                  const std::string& option3, std::function<void()> onOption1,
                                  std::function<void()> onOption2, std::function<void()> onOption3,
                                  SB::TexturePtr picture) {
  if (!OpenPrompt("Prompt.xml")) {
    picture.reset();  // refused: the caller's picture is not kept
    return false;
  }
  // A negative timer stands for no time limit; DismissPrompt puts the same value back.
  m_promptTimer = -1.0f;
  // The callbacks must be tested before they are moved into m_promptCallbacks, because a
  // moved-from std::function has no specified content.
  const bool three = static_cast<bool>(onOption3);
  ShowWidget(m_prompt->FindChild("Option1Button"), static_cast<bool>(onOption1));
  ShowWidget(m_prompt->FindChild("Option2Button"), static_cast<bool>(onOption2));
  ShowWidget(m_prompt->FindChild("Option3Button"), three);
  m_promptCallbacks = {std::move(onOption1), std::move(onOption2), std::move(onOption3)};
  // Three buttons are 270 points wide with the second starting at 355; two are 400 wide with the
  // second starting at 500.
  const float width = three ? 270.0f : 400.0f;
  for (const char* name : {"Option1Button", "Option2Button"})
    if (GUIWidget* button = m_prompt->FindChild(name))
      button->SetAnchorValue(AnchorTerm::WIDTH, AnchorTerm::PT, width);
  if (GUIWidget* second = m_prompt->FindChild("Option2Button"))
    second->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, three ? 355.0f : 500.0f);
  SetLabel(m_prompt, "promptLabel", text);
  SetLabel(m_prompt, "promptTitle", title);
  SetLabel(m_prompt, "option1Label", option1);
  SetLabel(m_prompt, "option2Label", option2);
  SetLabel(m_prompt, "option3Label", option3);
  GUIWidget* icon = m_prompt->FindChild("Icon");
  float height = 0.175f;
  // A picture raises the height from 0.175 to 0.2625, one and a half times as much. It replaces
  // the icon's whole texture list, so just one texture remains.
  if (picture && icon) {
    if (icon->GetRenderProxy().GetMaterial())
      icon->GetRenderProxy().GetMaterial()->GetTextures().assign(1, picture);
    ShowWidget(icon, true);
    height = 0.2625f;
  } else {
    ShowWidget(icon, false);
  }
  m_display->SetPromptHeight(height, true);
  m_display->SetViewVisible(7, true);
  return true;
}

// The message goes into the title label and the body is emptied. With the buttons and icon hidden,
// a height of 0.06 is enough.
bool MenuStateMachine::ShowPrompt(const std::string& message, float seconds) {
  if (!OpenPrompt("Prompt.xml")) return false;
  m_promptTimer = seconds;
  SetLabel(m_prompt, "promptTitle", message);
  SetLabel(m_prompt, "promptLabel", "");
  for (const char* name : {"Option1Button", "Option2Button", "Option3Button", "Icon"})
    ShowWidget(m_prompt->FindChild(name), false);
  m_display->SetPromptHeight(0.06f, true);
  m_display->SetViewVisible(7, true);
  return true;
}

// The caller's document brings its own layout and no label is filled here; texts and values can
// follow through the two UpdateSetterPrompt methods. Height counts in units of the plain prompt's
// 0.175, so 2 gives 0.35.
bool MenuStateMachine::ShowSetterPrompt(
    const std::string& documentFile, std::function<void()> onOption1,
    std::function<void()> onOption2,
    std::function<void(const SB::BasicEvents::GUIAction&)> onSetter, float heightUnits) {
  if (!OpenPrompt(documentFile.c_str())) return false;
  m_promptTimer = -1.0f;
  m_promptCallbacks[0] = std::move(onOption1);
  m_promptCallbacks[1] = std::move(onOption2);
  m_setterCallback = std::move(onSetter);
  m_display->SetPromptHeight(heightUnits * 0.175f, true);
  m_display->SetViewVisible(7, true);
  return true;
}

bool MenuStateMachine::ShowVoicePrompt(const std::string& text, const std::string& option1,
                                       const std::string& option2, std::function<void()> onOption1,
                                       std::function<void()> onOption2) {
  if (!OpenPrompt("VoicePrompt.xml")) return false;
  m_promptCallbacks[0] = std::move(onOption1);
  m_promptCallbacks[1] = std::move(onOption2);
  m_promptTimer = -1.0f;
  SetLabel(m_prompt, "promptLabel", text);
  SetLabel(m_prompt, "option1Label", option1);
  SetLabel(m_prompt, "option2Label", option2);
  m_display->SetPromptHeight(0.14f, true);
  m_display->SetViewVisible(7, true);
  ShowWidget(m_prompt->FindChild("RemoveTextButton"), false);
  // OpenPrompt loads a new document each time, so the voice prompt must be given the new root
  // whenever one opens.
  if (VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr)
    voice->SetRootWidget(m_prompt);
  return true;
}

void MenuStateMachine::UpdateSetterPromptLabels(
    const std::pair<std::string, std::string>& widgetAndText) {
  if (m_prompt) SetLabel(m_prompt, widgetAndText.first.c_str(), widgetAndText.second);
}

// The kind selects both the widget type expected and how many values are needed: one for a slider,
// two for a position, three for a material colour, four for a proxy colour. Too few values or an
// unsuitable widget changes nothing, and extra values are ignored.
void MenuStateMachine::UpdateSetterPromptParameter(
    const std::pair<std::string, std::vector<float>>& widgetAndValues, int kind) {
  if (!m_prompt) return;
  const std::vector<float>& v = widgetAndValues.second;
  GUIWidget* widget = m_prompt->FindChild(widgetAndValues.first);
  // Also checks the widget for null, which the two colour cases rely on before they dereference
  // it.
  auto need = [&](size_t n) { return widget && v.size() >= n; };
  switch (kind) {
    case 0:
      if (auto* slider = dynamic_cast<Slider*>(widget); slider && need(1)) slider->SetValue(v[0]);
      break;
    case 1:
      if (auto* draggable = dynamic_cast<Draggable*>(widget); draggable && need(2))
        draggable->SetPosition(glm::vec2(v[0], v[1]));
      break;
    case 2:
      if (need(3) && widget->GetRenderProxy().GetMaterial()) {
        widget->GetRenderProxy().GetMaterial()->SetVec3("u_color", glm::vec3(v[0], v[1], v[2]));
      }
      break;
    case 3:
      if (need(4)) widget->GetRenderProxy().SetColor(glm::vec4(v[0], v[1], v[2], v[3]));
      break;
    case 4:
      // For this kind the first field is the text itself and not a widget name; the target is
      // always the Textbox label.
      if (auto* box = dynamic_cast<Label*>(m_prompt->FindChild("Textbox")))
        box->SetText(Cut(widgetAndValues.first, kPromptTextLimit));
      break;
    default: break;
  }
}

// Cancel passes an empty lambda rather than nullptr so that its button is shown, while the null
// third callback hides the third button and selects the wide two-button layout.
void MenuStateMachine::ShowExitPrompt() {
  // Two options only: saving the view settings on the way out needs the
  // project's settings store, which is not there yet; a "Save & Exit" that
  // saved nothing would tell the user a lie.
  ShowPrompt(
      "Annotations are saved automatically. You can also save changes<n>to visualization "
      "settings before exiting the current project.",
      "Exit the project?", "Cancel", "Exit", "", [] {}, [this] { CloseProject(); }, nullptr);
}

// Only hides the view: the document stays in m_prompt until the next OpenPrompt replaces it. Since
// OpenPrompt refuses while view 7 is visible, a prompt must be hidden before another can open. The
// result tells whether there was one to hide.
bool MenuStateMachine::DismissPrompt() {
  if (!m_display || !m_display->IsViewVisible(7)) return false;
  m_display->SetViewVisible(7, false);
  m_promptTimer = -1.0f;
  return true;
}

void MenuStateMachine::OnPromptRecord(const SB::BasicEvents::GUIAction&) {
  if (VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr) voice->OnRecordButton();
}

void MenuStateMachine::OnPromptRemoveVoiceText(const SB::BasicEvents::GUIAction&) {
  if (VoicePrompt* voice = m_core ? m_core->GetVoicePrompt() : nullptr) voice->OnRemoveTextButton();
}
