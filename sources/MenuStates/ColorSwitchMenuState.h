#pragma once
// The colour-switch page: a patch board on which the user drags each
// channel's plug into one of ten colour sockets, and a switch for the
// colour-blind palette. The colours live in the project, which applies them
// to the render and tells the session; the page itself publishes nothing.
//
// Engine thread only.

#include <array>

#include <glm/vec2.hpp>

#include "MenuStates/IState.h"
#include "Projects/VoxelProject.h"

class Draggable;
class GUIWidget;

class ColorSwitchMenuState : public SB::EventListener<SB::BasicEvents::GUIAction>, public IState {
 public:
  // The colour ids the page starts with (red, green, blue, violet) and the
  // colour-blind ones (violet, yellow, light blue, blue).
  static constexpr std::array<int, 4> kStartColours{0, 3, 5, 6};
  static constexpr std::array<int, 4> kColorBlindColours{6, 2, 4, 5};

  explicit ColorSwitchMenuState(MenuStateMachine* owner);
  ~ColorSwitchMenuState() override;

  void Build() override;
  void Update(float dt) override;
  void Close() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_COLOR_SWITCH; }
  // Four action names; every other one is ignored without a message.
  void OnEvent(const SB::BasicEvents::GUIAction& e) override;

  // ---- For the tests ----
  int GetColorId(int channel) const { return m_colorIds[channel & 3]; }
  int GetChannelCount() const { return m_channelCount; }
  Draggable* GetEndPoint(int channel) const { return m_endPoints[channel & 3]; }
  float GetChannelParam(int channel) const { return m_channelParams[channel & 3]; }
  glm::vec2 GetEndPointParam(int channel) const { return m_endPointParams[channel & 3]; }
  // The plug's place on socket k, as Update puts it.
  glm::vec2 SocketPoint(int channel, int socket) const;

 private:
  void FindChannelWidgets();
  void ToggleColorBlind();
  void RefreshColours();
  void SetColour(int channel, int id);

  std::array<GUIWidget*, 4> m_wires{};
  std::array<GUIWidget*, 4> m_channelHandles{};
  std::array<Draggable*, 4> m_endPoints{};
  GUIWidget* m_colorsBlock = nullptr;
  GUIWidget* m_channelBlock = nullptr;
  std::array<float, 4> m_channelParams{};
  std::array<int, 4> m_colorIds{kStartColours};
  int m_channelCount = 0;
  std::array<bool, 4> m_dragging{};
  std::array<glm::vec2, 4> m_endPointParams{};
  bool m_listening = false;
};
