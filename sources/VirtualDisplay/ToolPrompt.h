#pragma once
// A tool's question to the user: filled piece by piece, shown once through
// the menu machine's prompt, and empty again once an option is chosen.
// What a tool puts in it is the tool's data: it is shown as text (markup
// escaped) and cut to the prompt's limit.
//
// Engine thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "SBFramework/SBTexture/SBTexture.h"

class Core;

class ToolPrompt {
 public:
  explicit ToolPrompt(Core* core) : m_core(core) {}

  // The body text first, the title second.
  void SetTitleAndText(const std::string& text, const std::string& title) {
    m_text = text;
    m_title = title;
  }
  void SetOption1Text(const std::string& text) { m_option1Text = text; }
  void SetOption2Text(const std::string& text) { m_option2Text = text; }
  void SetOption3Text(const std::string& text) { m_option3Text = text; }
  // Each callback runs, then the prompt is emptied (Reset).
  void SetOption1Callback(std::function<void()> callback) {
    m_options[0] = Wrap(std::move(callback));
  }
  void SetOption2Callback(std::function<void()> callback) {
    m_options[1] = Wrap(std::move(callback));
  }
  void SetOption3Callback(std::function<void()> callback) {
    m_options[2] = Wrap(std::move(callback));
  }
  void SetTexture(SB::TexturePtr texture) { m_texture = std::move(texture); }

  // Asks once: nothing while shown. A prompt the machine refuses (another
  // is open) is not marked shown, so the tool can ask again later.
  void Show();
  // Shows or hides the prompt view; hidden, the question can be asked again.
  void SetVisible(bool visible);
  // Empties the question (the title stays). The question still in the
  // prompt view goes with it: the view is hidden and its options answer no
  // more, so an old question cannot reach a tool that moved on.
  void Reset();

  bool IsShown() const { return m_shown; }
  bool HasThirdOption() const { return m_hasThirdOption; }
  const std::string& GetText() const { return m_text; }
  const std::string& GetTitle() const { return m_title; }

 private:
  std::function<void()> Wrap(std::function<void()> callback);

  Core* m_core;
  bool m_shown = false;
  bool m_hasThirdOption = false;
  // The menu machine's prompt count when this question was put in view 7;
  // 0 when it is not there.
  uint64_t m_shownGeneration = 0;
  std::function<void()> m_options[3];
  SB::TexturePtr m_texture;
  std::string m_text, m_title, m_option1Text, m_option2Text, m_option3Text;
};
