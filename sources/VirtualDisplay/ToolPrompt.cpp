#include "VirtualDisplay/ToolPrompt.h"

#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {
// The tool's text as text: cut first (not inside a character), then escaped.
std::string AsText(const std::string& text) {
  size_t end = std::min(text.size(), MenuStateMachine::kPromptTextLimit);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return SB::Text::EscapeMarkup(std::string_view(text).substr(0, end));
}
}  // namespace

std::function<void()> ToolPrompt::Wrap(std::function<void()> callback) {
  return [this, callback = std::move(callback)] {
    if (callback) callback();
    Reset();
  };
}

void ToolPrompt::Show() {
  if (m_shown) return;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  m_hasThirdOption = !m_option3Text.empty();
  m_shown = menus->ShowPrompt(AsText(m_text), AsText(m_title), AsText(m_option1Text),
                              AsText(m_option2Text), AsText(m_option3Text), m_options[0],
                              m_options[1], m_hasThirdOption ? m_options[2] : nullptr, m_texture);
}

void ToolPrompt::SetVisible(bool visible) {
  m_shown = visible;
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->SetViewVisible(7, visible);
}

void ToolPrompt::Reset() {
  m_shown = false;
  m_hasThirdOption = false;
  for (auto& option : m_options) option = nullptr;
  m_texture.reset();
  m_text.clear();
  m_option1Text.clear();
  m_option2Text.clear();
  m_option3Text.clear();
}
