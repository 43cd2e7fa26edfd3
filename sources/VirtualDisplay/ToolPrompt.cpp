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
    const uint64_t asked = m_shownGeneration;
    if (callback) callback();
    // A callback that asked its next question through this prompt keeps it.
    if (m_shownGeneration == asked || m_shownGeneration == 0) Reset();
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
  if (m_shown) m_shownGeneration = menus->GetPromptGeneration();
}

void ToolPrompt::SetVisible(bool visible) {
  m_shown = visible;
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->SetViewVisible(7, visible);
}

void ToolPrompt::Reset() {
  // Only this question is taken down: a prompt opened since then (a notice,
  // another tool's question) is someone else's and stays.
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (m_shownGeneration != 0 && menus && menus->GetPromptGeneration() == m_shownGeneration) {
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) display->SetViewVisible(7, false);
    for (int option = 1; option <= 3; ++option) menus->SetPromptOptionCallback(option, nullptr);
  }
  m_shownGeneration = 0;
  m_shown = false;
  m_hasThirdOption = false;
  for (auto& option : m_options) option = nullptr;
  m_texture.reset();
  m_text.clear();
  m_option1Text.clear();
  m_option2Text.clear();
  m_option3Text.clear();
}
