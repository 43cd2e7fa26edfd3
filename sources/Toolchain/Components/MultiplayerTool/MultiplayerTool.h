#pragma once
// The multiplayer tool: a participant of a shared session throws confetti
// (trigger), starts a party, mutes the microphone and steps the active
// supplemental slides from the radial menu, and is asked whether to open a
// saved-view card's project when a slide is a card (MultiplayerToolLogic).
// Its menu lists the other participants with their names, colours, voice
// volumes, mute and leader icons and a teleport to each, and sets the
// avatar's emotion, the teacher role, the mirror and passthrough modes, and
// leaves the session (MultiplayerToolMenuHandler).
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class Core;
class GUIWidget;
namespace SB {
class Texture;
}

class MultiplayerToolMenuHandler : public ToolMenuHandler {
 public:
  // An item's height in points; the avatar emotions in index order.
  static constexpr float kItemPitch = 165.0f;
  static constexpr std::array<const char*, 5> kEmotions = {"neutral", "happy", "sad", "angry",
                                                           "party"};

  explicit MultiplayerToolMenuHandler(Tool* owner);
  ~MultiplayerToolMenuHandler() override;

  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  // The other participants' items, the teacher and leave buttons' state.
  void BuildUserList();
  void RefreshEmotionFaces();
  void RefreshMuteIcon();
  // Leaves the session and empties the list; queued by "disconnect_multiplayer"
  // and run by the engine thread's task list (a handler gone by then is
  // not touched).
  void DisconnectFromSession();
  // Turns and moves the world so that the local head stands at the user's
  // position facing the user's way; false (nothing moved, a log line) for a
  // facing without a horizontal part.
  bool TeleportToUser(int slot);

  // A user slot from an action argument: the whole text a decimal 0..31.
  static bool ParseSlot(const std::string& text, int& slot);
  // The signed angle about +z that turns the horizontal direction b onto a
  // (both unit length); the sine is clamped into [-1, 1].
  static float SignedAngle(float bx, float by, float ax, float ay);

  uint32_t GetLastClientSlots() const { return m_lastClientSlots; }
  int GetBuildCount() const { return m_builds; }

 private:
  Core* CoreOf() const;
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;
  void RaiseOtherHand() const;
  void ClearOwnFlag() const;
  void Colour(GUIWidget* widget, const char* variable) const;
  void RemoveItems();

  Tool* m_tool;
  GUIWidget* m_userItemTemplate = nullptr;
  uint8_t m_lastClientState = 255;
  uint32_t m_lastClientSlots = 0;
  uint8_t m_lastLeaderId = 0;
  int m_builds = 0;
  // Shared with queued disconnects: cleared when the handler goes, so a
  // disconnect that runs later does nothing to a handler no longer there.
  std::shared_ptr<MultiplayerToolMenuHandler*> m_self;
};

class MultiplayerToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MultiplayerToolLogic(Tool* owner);
  ~MultiplayerToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnControllerEvent(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  // Binds the radial Left and Right directions (the tool's radial menu is
  // in place once the components are made).
  void Initialize(const pugi::xml_node&) override;
  void Update(float dt) override;
  // True unless connected to a session.
  bool IsRestricted() const override;

  void StartParty();
  void ToggleMute();
  void NextSlide();
  void PreviousSlide();
  void LaunchCard();
  void DeclineCard();
  void RefreshRadialMenu();

  bool GetCardHandled() const { return m_cardHandled; }
  bool GetRadialDirty() const { return m_radialDirty; }
  const std::string& GetDeclinedCard() const { return m_declinedCard; }

 private:
  Core* CoreOf() const;
  // The current slide's library path and whether it is a card; false
  // without a current slide.
  bool CurrentSlide(std::string& path, bool& card) const;
  void BindPartyAndMute();
  void LabelMute();
  void StepSlide(bool forward);

  Tool* m_tool;
  bool m_cardHandled = true;
  bool m_radialDirty = true;
  std::string m_declinedCard;
  std::shared_ptr<SB::Texture> m_confettiIcon, m_nextIcon, m_previousIcon, m_micOffIcon,
      m_micOnIcon;
  // Shared with the card prompt's answers (see the menu handler's).
  std::shared_ptr<MultiplayerToolLogic*> m_self;
};
