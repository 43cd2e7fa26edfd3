#pragma once
// The wrist menu's listener (view 9): one check box per channel of the open
// volume, coloured like the channel, that switches channels without opening
// a menu; and the project choice ("ToggleSelection") of the widgets on the
// wrist view when two projects are open.
//
// Engine thread only.

#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"

class Core;
class GUIWidget;

class WristMenu : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  // The wrist view's event bit.
  static constexpr std::uint64_t kMask = 32;

  // Registers on the core's event manager (none without a core).
  explicit WristMenu(Core* core);
  ~WristMenu() override;
  WristMenu(const WristMenu&) = delete;
  WristMenu& operator=(const WristMenu&) = delete;

  // The wrist menu's document (not owned), or null; a document is refreshed
  // at once.
  void SetRoot(GUIWidget* root);
  GUIWidget* GetRoot() const { return m_root; }
  // Each channel's box takes the channel's colour and is checked when the
  // channel is on in the current render.
  void RefreshChannels();
  // A channel switched elsewhere: off also sets the channel's value to 3.
  void SetChannelCheckbox(int channel, bool off);
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;

 private:
  void OnToggleChannel(const SB::BasicEvents::GUIAction& event);
  void OnToggleSelection(const SB::BasicEvents::GUIAction& event);

  Core* m_core;
  GUIWidget* m_root = nullptr;
};

// Switches channel c (0..3) of the current project's current render on or
// off (keeping its value when it goes off), with its threshold, and tells the
// session once, through the project; the statistics follow.
void SwitchRenderChannel(Core* core, int channel, bool on);

// The whole text as a decimal int within [low, high]: false (nothing
// parsed) for an empty text, other characters, or a number out of range.
bool ParseMenuInt(const std::string& text, int low, int high, int& out);
