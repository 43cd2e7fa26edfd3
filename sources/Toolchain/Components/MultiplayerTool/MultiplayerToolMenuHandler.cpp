// The multiplayer tool's menu: the participant list, emotions, mute, the
// teacher role, mirror and passthrough modes, teleport and leaving (see
// MultiplayerTool.h).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerTool.h"
#include "Toolchain/Tool.h"

namespace {

// Builds the menu from the client's slot bitmask and the shared world state, and turns GUI actions
// into client, audio and view changes. Update polls the slots, connection state and leader, and
// rebuilds the rows when one of them differs from its remembered value or when this hand's dirty
// flag is up. Each hand may have such a menu, so OnEvent raises the other hand's flag after
// changes that menu also has to show. Widgets in a row carry the slot number in their name or
// argument, which is how an action finds its way back to a participant.
constexpr int kMultiplayerSlots = 32;
// The world state's section of the users' names.
constexpr size_t kUserNamesSection = 11;

std::string UserGainText(float gain) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", gain);
  return text;
}

// The leader's id is the high byte of a 16-bit record whose low byte is a menu id: 0x0305 gives
// leader 3. 0 means nobody leads, and a missing world state reads the same way.
uint8_t LeaderOf(const StateSync::WorldState* world) {
  return world ? static_cast<uint8_t>(
                     world->GetRecordValue<uint16_t>(StateSync::RecordOffset::NarrationMenuState) >>
                     8)
               : 0;
}

// Head matrices lie one after another, 64 bytes each, so slot 3 starts 192 bytes past
// HeadTransform. The slot is not checked here; OnEvent passes one that ParseSlot accepted.
glm::mat4 UserHead(const StateSync::WorldState& world, int slot) {
  return world.GetRecordValue<glm::mat4>(StateSync::RecordOffset::HeadTransform +
                                         sizeof(glm::mat4) * static_cast<size_t>(slot));
}

}  // namespace

// m_self is a shared cell holding this handler's address. A deferred task keeps a weak pointer to
// the cell, not to the handler, and so can tell whether the handler still exists.
MultiplayerToolMenuHandler::MultiplayerToolMenuHandler(Tool* owner)
    : ToolMenuHandler(owner),
      m_tool(owner),
      m_self(std::make_shared<MultiplayerToolMenuHandler*>(this)) {
  m_userItemTemplate = GUILoader::GetInstance().LoadDOC("MultiplayerUserItemTemplate.xml");
}

// The cell is emptied first, so a task still holding it finds null instead of a dead handler.
MultiplayerToolMenuHandler::~MultiplayerToolMenuHandler() {
  *m_self = nullptr;
  delete m_userItemTemplate;
}

Core* MultiplayerToolMenuHandler::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

bool MultiplayerToolMenuHandler::IsPrimaryHand() const { return m_tool && m_tool->GetIsPrimary(); }

GUIWidget* MultiplayerToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// The pair's first flag is the primary hand's, the second the other's. One half is changed and the
// pair written back whole, so a flag already raised for this hand survives.
void MultiplayerToolMenuHandler::RaiseOtherHand() const {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  std::pair<bool, bool> dirty = client->GetAreMenusDirty();
  (IsPrimaryHand() ? dirty.second : dirty.first) = true;
  client->SetAreMenusDirty(dirty);
}

void MultiplayerToolMenuHandler::ClearOwnFlag() const {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  std::pair<bool, bool> dirty = client->GetAreMenusDirty();
  (IsPrimaryHand() ? dirty.first : dirty.second) = false;
  client->SetAreMenusDirty(dirty);
}

void MultiplayerToolMenuHandler::Colour(GUIWidget* widget, const char* variable) const {
  if (widget)
    widget->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

// Accepts a whole decimal number from 0 to 31 and otherwise leaves slot untouched. "31" passes;
// "32", "-1", "7a" and an empty text fail, "7a" because parsing stops before the end.
bool MultiplayerToolMenuHandler::ParseSlot(const std::string& text, int& slot) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value >= kMultiplayerSlots)
    return false;
  slot = value;
  return true;
}

// The turn in radians that carries b onto a, counter-clockwise positive. Both must be unit
// vectors, since their cross and dot products are taken directly as sine and cosine.
float MultiplayerToolMenuHandler::SignedAngle(float bx, float by, float ax, float ay) {
  // Rounding can put the sine of two unit vectors a hair outside [-1, 1],
  // where asin is not a number.
  const float s = glm::clamp(bx * ay - by * ax, -1.0f, 1.0f);
  const float c = bx * ax + by * ay;
  // asin alone covers -90 to 90 degrees, so a negative cosine mirrors the angle about 90. From (1,
  // 0) to (-1, 0), s is 0 and c is -1, giving pi; to (0, -1), s is -1 and c is 0, giving -pi/2.
  return c >= 0.0f ? std::asin(s) : 3.1415927f - std::asin(s);
}

GUIWidget* MultiplayerToolMenuHandler::BuildMenu() {
  // Read again when the handler was made before the GUI could load it.
  if (!m_userItemTemplate)
    m_userItemTemplate = GUILoader::GetInstance().LoadDOC("MultiplayerUserItemTemplate.xml");
  // The steps below look their widgets up in m_menu, so the document has to be loaded before them.
  LoadMenuDocument("MultiplayerToolMenu.xml");
  if (!m_menu) return nullptr;
  BuildUserList();
  RefreshEmotionFaces();
  RefreshMuteIcon();
  return m_menu;
}

void MultiplayerToolMenuHandler::RemoveItems() {
  GUIWidget* list = Find("user_volumes_scrollwindow");
  if (!list) return;
  // Walks a copy of the child list, because RemoveChild changes the original during the loop.
  // Children with other names are not participant rows and stay.
  for (GUIWidget* child : std::vector<GUIWidget*>(list->GetChildren())) {
    if (child->GetName() != "item_root") continue;
    child->UnregisterListeners();
    delete list->RemoveChild(child);
  }
}

void MultiplayerToolMenuHandler::BuildUserList() {
  auto* list = dynamic_cast<ScrollWindow*>(Find("user_volumes_scrollwindow"));
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!list || !client) {
    RaiseOtherHand();
    return;
  }
  ++m_builds;
  RemoveItems();
  const int me = client->GetUserId();
  const uint32_t slots = client->GetClientSlots();
  const int state = client->GetState();
  const StateSync::WorldState* world = core->GetWorldState();
  const uint8_t leader = LeaderOf(world);
  std::vector<std::string> names;
  if (world) world->GetSection(kUserNamesSection, names);
  const AudioScene* audio = core->GetAudioScene();

  int n = 0;
  if (state == MultiplayerClient::Connected && m_userItemTemplate) {
    for (int i = 0; i < kMultiplayerSlots; ++i) {
      // Bit i marks slot i as taken: with slots 0b1011 and own id 1, rows appear for slots 0 and
      // 3.
      if (i == me || !((slots >> i) & 1u)) continue;
      GUIWidget* item = m_userItemTemplate->Clone();
      item->SetName("item_root");
      // There may be fewer names than slots, so an index past the end gives an empty name. The
      // conditional yields a temporary string, which the reference keeps alive for the rest of
      // this pass.
      const std::string& name =
          static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)] : std::string();
      if (auto* label = dynamic_cast<Label*>(item->FindChild("username"))) {
        label->SetText(name);
        label->MarkLayoutDirty();
      }
      // Built again every frame until the name has arrived.
      if (name.empty()) client->SetAreMenusDirty({true, true});
      if (GUIWidget* colour = item->FindChild("user_color")) {
        // The colour is packed as 0xRRGGBB, four bytes per slot: 0xFF8000 becomes about (1.0, 0.5,
        // 0.0). Without a world state it is black.
        const uint32_t rgb =
            world ? world->GetRecordValue<uint32_t>(StateSync::RecordOffset::UserColors + 4u * i)
                  : 0u;
        colour->GetRenderProxy().SetColor(glm::vec4(((rgb >> 16) & 255u) / 255.0f,
                                                    ((rgb >> 8) & 255u) / 255.0f,
                                                    (rgb & 255u) / 255.0f, 1.0f));
      }
      const float gain = audio ? audio->GetUserGain(i) : 1.0f;
      const std::string number = std::to_string(i);
      if (auto* slider = dynamic_cast<Slider*>(item->FindChild("user_volume_slider"))) {
        slider->SetName(number);
        slider->SetValue(gain);
      }
      if (auto* value = dynamic_cast<Label*>(item->FindChild("user_volume_value"))) {
        value->SetText(UserGainText(gain));
        // Lookups search the whole menu, where rows would otherwise share their widget names. The
        // slot suffix lets OnEvent reach this row's label.
        value->SetName("user_volume_value_" + number);
      }
      if (auto* teleport = dynamic_cast<Button*>(item->FindChild("multiplayer_teleport_button")))
        teleport->SetActionArgument(number);
      if (GUIWidget* mute = item->FindChild("mute_icon")) {
        // The suffix also keeps this icon apart from the menu's own "mute_icon", which
        // RefreshMuteIcon colours.
        mute->SetName("mute_icon_" + number);
        mute->SetVisible(gain == 0.0f);
      }
      if (GUIWidget* crown = item->FindChild("leader_icon")) crown->SetVisible(i == leader);
      // A cloned document root also carries the loader's whole-surface
      // anchors, whose top would win: the item gets the template's own set.
      item->ClearLayoutConstraints();
      item->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
      // n counts rows, not slots, so if just slots 2 and 9 are shown they take rows 0 and 1
      // without a gap.
      item->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::PT, kItemPitch * n);
      item->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL, 100.0f);
      item->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::PT, 160.0f);
      list->AddChild(item);
      ++n;
    }
  }
  // Set even when no row was added, so an emptied list does not keep its old scroll range.
  list->SetScrollingLength(kItemPitch * n);

  auto activate = [&](const char* widget, bool active) {
    GUIWidget* control = Find(widget);
    if (!control) return;
    control->SetActive(active);
    Colour(control, active ? "Accent" : "InactiveLightGray");
  };
  activate("set_teacher_button", leader == 0);
  activate("reset_teacher_button", me == leader);
  activate("disconnect_server_button", state == MultiplayerClient::Connected);
  // Comes last so that the new rows are in the menu when its listeners are registered. The mask is
  // 8 for the primary hand and 16 for the other.
  if (SB::EventManager* events = core->GetEventManager())
    m_menu->RegisterListeners(events, IsPrimaryHand() ? 8u : 16u);
}

// The stored emotion is an index into kEmotions, and a face widget is named after its emotion plus
// "_face". A stored value outside the table highlights none of them.
void MultiplayerToolMenuHandler::RefreshEmotionFaces() {
  const int current = ConfigManager::GetIntVariable("avatarEmotion");
  for (size_t k = 0; k < kEmotions.size(); ++k)
    Colour(Find((std::string(kEmotions[k]) + "_face").c_str()),
           static_cast<int>(k) == current ? "AccentSolid" : "White");
}

void MultiplayerToolMenuHandler::RefreshMuteIcon() {
  Core* core = CoreOf();
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  Colour(Find("mute_icon"), client && client->GetIsMuted() ? "LightRedSolid" : "White");
}

void MultiplayerToolMenuHandler::Update(float) {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client || !m_menu) return;
  const uint32_t slots = client->GetClientSlots();
  const uint8_t state = static_cast<uint8_t>(client->GetState() & 0xFF);
  const std::pair<bool, bool> dirty = client->GetAreMenusDirty();
  const StateSync::WorldState* world = core->GetWorldState();
  const uint8_t leader = LeaderOf(world);
  // This branch rebuilds the rows but does not clear this hand's flag. A raised flag is handled by
  // a later Update, which also refreshes the emotion and mute colours.
  if (slots != m_lastClientSlots || state != m_lastClientState || leader != m_lastLeaderId) {
    m_lastClientSlots = slots;
    m_lastClientState = state;
    m_lastLeaderId = leader;
    BuildUserList();
  } else if (IsPrimaryHand() ? dirty.first : dirty.second) {
    // Cleared before the rebuild, which raises both flags again while a
    // name is missing.
    ClearOwnFlag();
    BuildUserList();
    RefreshEmotionFaces();
    RefreshMuteIcon();
  }
  if (world) {
    // Both boxes are set from the world state on each Update, so a change made elsewhere shows
    // here without a dirty flag.
    if (auto* mirror = dynamic_cast<Button*>(Find("enable_mirror_mode_checkbox")))
      mirror->SetChecked(world->GetIsMirrorModeEnabled());
    if (auto* passthrough = dynamic_cast<Button*>(Find("enable_passthrough_mode_checkbox")))
      passthrough->SetChecked(
          world->GetRecordValue<bool>(StateSync::RecordOffset::IsPassthroughModeEnabled));
  }
}

bool MultiplayerToolMenuHandler::TeleportToUser(int slot) {
  Core* core = CoreOf();
  const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!state || !world) return false;
  // The user's head: its first column the facing the local head's first
  // column is turned onto, its translation the position.
  const glm::mat4 head = UserHead(*state, slot);
  const glm::vec2 u(head[0].x, head[0].y);
  const glm::vec3 q(head[3]);
  const glm::mat4 own = world->GetEyePose();
  const glm::vec2 h(own[0].x, own[0].y);
  // The negated comparisons also catch a NaN length, which a plain "<=" test would let through.
  // The divisions below need both lengths to be above zero.
  if (!(glm::length(u) > 1e-6f) || !(glm::length(h) > 1e-6f) || !std::isfinite(q.x) ||
      !std::isfinite(q.y) || !std::isfinite(q.z)) {
    Print(LOG_WARNING,
          "The teleport to user %d is refused: the shared head has no horizontal facing", slot);
    return false;
  }
  const glm::vec2 a = -u / glm::length(u);
  const glm::vec2 b = -h / glm::length(h);
  world->SetRotation(SignedAngle(b.x, b.y, a.x, a.y));
  // Read after the rotation is set, since the offset must make up for where the anchor stands once
  // turned. With offset 0.5, anchor 1 and target 4 on one axis, the new offset is 3.5.
  const glm::vec3 anchor = world->GetTransformedAnchor();
  world->SetOffset(q - anchor + world->GetOffset());
  world->StopAnimations();
  return true;
}

// Empties the list at once instead of waiting for Update to notice the changed state. Does nothing
// while the client is offline.
void MultiplayerToolMenuHandler::DisconnectFromSession() {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client || client->GetState() == MultiplayerClient::Offline) return;
  client->Disconnect();
  client->Deinit();
  RemoveItems();
  if (m_menu && core->GetEventManager())
    m_menu->RegisterListeners(core->GetEventManager(), IsPrimaryHand() ? 8u : 16u);
}

void MultiplayerToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  const std::string& name = action.action;
  if (name == "user_volume") {
    int slot = 0;
    if (!ParseSlot(action.argument, slot)) {
      Print(LOG_WARNING, "The user volume names no user slot (\"%s\")", action.argument.c_str());
      return;
    }
    if (AudioScene* audio = core->GetAudioScene()) audio->SetUserGain(slot, action.x);
    if (auto* value = dynamic_cast<Label*>(Find(("user_volume_value_" + action.argument).c_str())))
      value->SetText(UserGainText(action.x));
    if (GUIWidget* mute = Find(("mute_icon_" + action.argument).c_str()))
      mute->SetVisible(action.x == 0.0f);
    // While the event is still active, only this hand's label and icon follow the slider. The
    // other hand's flag waits for an inactive event, which spares that menu a rebuild per step.
    if (!action.active) RaiseOtherHand();
  } else if (name == "disconnect_multiplayer") {
    // The disconnect runs later as a main-thread task, not inside this event, and the handler may
    // be gone by then. The task therefore locks the weak pointer and does nothing if the cell has
    // expired or holds null.
    const std::weak_ptr<MultiplayerToolMenuHandler*> self = m_self;
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self] {
      const std::shared_ptr<MultiplayerToolMenuHandler*> handler = self.lock();
      if (handler && *handler) (*handler)->DisconnectFromSession();
    }));
  } else if (name == "teleport_to") {
    int slot = 0;
    if (!ParseSlot(action.argument, slot)) {
      Print(LOG_WARNING, "The teleport names no user slot (\"%s\")", action.argument.c_str());
      return;
    }
    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (client->GetState() != MultiplayerClient::Connected) {
      if (menus) menus->OnMenuButton();
      return;
    }
    // A facing that cannot be turned onto leaves the menu as it is too.
    const StateSync::WorldState* state = core->GetWorldState();
    // Without a world state the matrix is zero, so its facing has length 0 and the test below
    // refuses it too.
    const glm::mat4 head = state ? UserHead(*state, slot) : glm::mat4(0.0f);
    if (!(glm::length(glm::vec2(head[0].x, head[0].y)) > 1e-6f)) {
      Print(LOG_WARNING,
            "The teleport to user %d is refused: the shared head has no horizontal facing", slot);
      return;
    }
    if (menus) menus->OnMenuButton();
    TeleportToUser(slot);
  } else if (name == "emotion") {
    // The position in kEmotions is what gets saved and sent, so reordering that table would change
    // the meaning of stored values.
    int k = -1;
    for (size_t i = 0; i < kEmotions.size(); ++i)
      if (action.argument == kEmotions[i]) k = static_cast<int>(i);
    if (k < 0) {
      Print(LOG_WARNING, "\"%s\" is no avatar emotion; the emotion stays", action.argument.c_str());
      return;
    }
    ConfigManager::SetIntVariable("avatarEmotion", k);
    // A failed save is just logged: the new emotion is still shown and sent to the session.
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The avatar emotion could not be saved to the configuration");
    RefreshEmotionFaces();
    client->UpdateAvatarEmotion(static_cast<uint8_t>(k));
    RaiseOtherHand();
  } else if (name == "mute") {
    client->SetIsMuted(!client->GetIsMuted());
    RefreshMuteIcon();
    RaiseOtherHand();
  } else if (name == "set_teacher") {
    // The role is taken only while nobody holds it, whatever the button's
    // look says.
    if (LeaderOf(core->GetWorldState()) != 0) return;
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    const IState* front = menus ? menus->GetFrontState() : nullptr;
    const int menu = front ? front->GetMenuID() : 0;
    // Packs the record that LeaderOf reads: user 3 with menu 5 sends 3 * 256 + 5 = 773, which is
    // 0x0305. The menu id has to stay below 256, or it would carry into the leader's byte.
    client->UpdateNarrationMenuState(
        static_cast<uint16_t>((client->GetUserId() * 256 + menu) & 0xFFFF));
    // From now on this participant's menus and pages go to the session.
    client->SetPresenterId(client->GetUserId());
  } else if (name == "reset_teacher") {
    // Only the leader gives the role up.
    const uint8_t leader = LeaderOf(core->GetWorldState());
    // 0 is tested separately because a user whose id is 0 would otherwise match the vacant role.
    if (leader == 0 || leader != client->GetUserId()) return;
    client->UpdateNarrationMenuState(0);
    client->SetPresenterId(-1);
  } else if (name == "enable_mirror_mode") {
    client->UpdateIsMirrorModeEnabled(action.value);
    client->UpdateConferenceTableID(1);
    client->UpdateChairCount(10);
    if (auto* box = dynamic_cast<Button*>(Find("enable_mirror_mode_checkbox")))
      box->SetChecked(!action.value);
  } else if (name == "enable_passthrough_mode") {
    client->UpdateIsPassthroughModeEnabled(action.value);
    if (auto* box = dynamic_cast<Button*>(Find("enable_passthrough_mode_checkbox")))
      box->SetChecked(!action.value);
  }
}
