// The multiplayer tool in a running engine (Xvfb): the real tool chain with
// scripted controllers, the core's session client joined to a real session
// server on 127.0.0.1 together with a second client, the confetti manager,
// the podium's slide preview and a supplemental library with a card and a
// picture in a program-data folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/LoopbackSession.h"
#include "PresenterStudio/ConfettiManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "cards/CardManager.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;
namespace O = StateSync::RecordOffset;

// The server's thread logs too: the lines are kept under a lock.
std::mutex& PartyLogMutex() {
  // The mutex is built on the first call, and the language makes that construction thread-safe, so
  // it is ready whichever thread logs first.
  static std::mutex mutex;
  return mutex;
}
// The list is handed out unlocked. Code that touches it while the server's thread may be logging
// has to hold PartyLogMutex() first, as the three functions below do.
std::vector<std::string>& PartyLog() {
  static std::vector<std::string> lines;
  return lines;
}
// Formats into a local buffer before taking the lock, so the lock covers just the append.
// vsnprintf cuts a line at 1023 characters, so text searched for later has to stand before that
// point.
void PartyLogSink(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(PartyLogMutex());
  PartyLog().emplace_back(text);
}
// Takes the lock itself. The mutex is not recursive, so a caller that already holds it must not
// call this or PartyLines().
void ClearPartyLog() {
  std::lock_guard<std::mutex> lock(PartyLogMutex());
  PartyLog().clear();
}
// Counts lines, not occurrences: a line that holds the text twice adds 1. An expected count of 1
// therefore means one log call since the last ClearPartyLog().
size_t PartyLines(const std::string& needle) {
  std::lock_guard<std::mutex> lock(PartyLogMutex());
  size_t n = 0;
  for (const std::string& line : PartyLog())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

std::string PartyScene(const std::string&) { return "DefaultToolScene"; }

// The core's own client is the participant under test. Some tests set its state, id and slot mask
// by hand without a server; others call StartSession(), which joins it and a second client,
// `peer`, to a real server. The menu is not built by SetUp, so a test calls BuildMenu() before it
// looks up widgets.
class MultiplayerInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Multiplayer"; }
  std::string Document() const override {
    return ToolsDocument({"Multiplayer", "Narrator"}, &PartyScene);
  }
  void SetUp() override {
    // Set before the base SetUp starts the engine, because ProgramData() expects the program-data
    // folder below this directory.
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    ToolsInEngine::SetUp();
    // Without a driver there is no engine to prepare. TearDown makes the same check, so the log
    // function is put back only if it was replaced here.
    if (!driver) return;
    previousLog = GetLoggingFunc();
    SetLoggingFunc(&PartyLogSink);
    ClearPartyLog();
  }
  void TearDown() override {
    if (driver) {
      SetLoggingFunc(previousLog);
      // The menus the tests built stand in no widget tree that would own
      // them.
      for (bool primary : {true, false}) {
        // The toolchain can already be gone, since one test resets it to see what a queued task
        // does afterwards; HandTool() is not asked for anything then.
        ToolMenuHandler* handler = toolchain ? HandTool(primary)->GetMenuHandler() : nullptr;
        if (!handler || !handler->m_menu) continue;
        // The listeners go while the menu still exists, and the pointer is cleared after the
        // delete so that the handler, which outlives the menu here, does not keep a dangling one.
        handler->m_menu->UnregisterListeners();
        delete handler->m_menu;
        handler->m_menu = nullptr;
      }
      // The core's client disconnects and shuts down while the server is still running; the server
      // is stopped after that.
      MultiplayerClient* client = core->GetMultiplayerClient();
      client->Disconnect();
      client->Deinit();
    }
    // Stop() receives the raw pointer of the second client, so `peer` may be reset only
    // afterwards. The pointer is null in tests that started no session.
    session.Stop({peer.get()});
    peer.reset();
    ToolsInEngine::TearDown();
    unsetenv("XDG_STATE_HOME");
  }

  fs::path ProgramData() const { return dir.Path() / "state" / "Velmora"; }
  MultiplayerClient& Client() const { return *core->GetMultiplayerClient(); }
  StateSync::WorldState& Shared() const { return *core->GetWorldState(); }
  MultiplayerToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<MultiplayerToolLogic>();
  }
  // Gives null if the hand's handler is of another type. The callers dereference the result
  // directly, so both hands must carry the multiplayer tool.
  MultiplayerToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<MultiplayerToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // Searches the menu as it stands now and gives null before the first build. Rebuilding the list
  // replaces its items, so look a widget up again after an update that may rebuild.
  GUIWidget* Widget(const std::string& name, bool primary = true) const {
    GUIWidget* root = Menu(primary)->m_menu;
    return root ? root->FindChild(name) : nullptr;
  }
  // Collects the direct children named "item_root" in list order. The result is empty both for an
  // empty list and for a menu that was not built, so the tests check BuildMenu() first.
  std::vector<GUIWidget*> Items(bool primary = true) const {
    std::vector<GUIWidget*> items;
    if (GUIWidget* list = Widget("user_volumes_scrollwindow", primary))
      for (GUIWidget* child : list->GetChildren())
        if (child->GetName() == "item_root") items.push_back(child);
    return items;
  }
  // Returns the first top anchor given in points. Anchors in other units are passed over, and -1
  // stands for none, which no expected position equals.
  static float Top(GUIWidget* widget) {
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) return term.value;
    return -1.0f;
  }
  static std::string ItemText(GUIWidget* item, const char* name) {
    auto* label = dynamic_cast<Label*>(item->FindChild(name));
    return label ? label->GetText() : "<missing>";
  }
  float ScrollLength() const {
    auto* list = dynamic_cast<ScrollWindow*>(Widget("user_volumes_scrollwindow"));
    return list ? list->GetScrollingLength() : -1.0f;
  }
  // A colour as a widget's render proxy keeps it once set.
  static glm::vec4 Proxied(const glm::vec4& colour) {
    // An expected colour takes the same way through SetColor and GetColor as a widget's colour
    // did, so the two can be compared with exact equality even if the proxy stores it in another
    // form.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
  }
  static glm::vec4 Variable(const char* name) {
    return Proxied(GUILoader::GetInstance().GetColorVariable(name));
  }
  // A missing button, or a widget of another type, counts as inactive.
  bool Active(const char* name) const {
    auto* button = dynamic_cast<Button*>(Widget(name));
    return button && button->IsInteractive();
  }

  // ---- The live session ----
  static constexpr uint32_t kPeerColour = 0xFF20C040u;
  void StartSession() {
    // Both clients read their name from this one setting, so both join as "Peer". Colours are what
    // tells them apart, see Pump().
    ConfigManager::SetStringVariable("avatarName", "Peer");
    // The server asks this callback for the time instead of a real clock, so a test can let its
    // time limits pass by raising serverNow.
    session.Start("narrator test", [this] { return serverNow.load(); });
    session.Join(Client());
    peer = std::make_unique<MultiplayerClient>(&peerState);
    session.Join(*peer);
    // A failed ASSERT leaves just this helper. Tests that call it therefore check
    // HasFatalFailure() before going on.
    ASSERT_TRUE(Pump([&] { return ServerTest::LoopbackSession::BothJoined(Client(), *peer); }))
        << "both clients joined";
  }
  // Frames of both clients until the condition holds (at most `frames`
  // frames of 10 ms).
  bool Pump(const std::function<bool()>& done, int frames = 500) {
    // The default of 500 frames gives a condition about 5 seconds. With a condition that stays
    // false the loop is a plain wait: 50 frames let about half a second of traffic pass, which is
    // how the tests show that something does not arrive.
    for (int i = 0; i < frames; ++i) {
      // Each client publishes its profile from the settings every frame:
      // the two get their own colours.
      ConfigManager::SetIntVariableOverride("avatarColorARGB", static_cast<int>(0xFF102030u));
      Client().Update(0.01f);
      ConfigManager::SetIntVariableOverride("avatarColorARGB", static_cast<int>(kPeerColour));
      if (peer) peer->Update(0.01f);
      // The override goes before the condition is evaluated, so neither the condition nor the code
      // after the loop sees a client's private colour.
      ConfigManager::ClearIntVariableOverride("avatarColorARGB");
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The 16-bit record holds the presenter's id in the high byte and the menu page in the low one:
  // 0x0205 is page 5 shown by participant 2, and a high byte of 0 means that nobody presents.
  uint8_t SharedLeader() const {
    return static_cast<uint8_t>(Shared().GetRecordValue<uint16_t>(O::NarrationMenuState) >> 8);
  }
  // The head matrices lie one after another, 64 bytes (sixteen floats) per slot: slot 2 starts 128
  // bytes after the first.
  glm::mat4 SharedHead(int slot) const {
    return Shared().GetRecordValue<glm::mat4>(O::HeadTransform + 64 * static_cast<size_t>(slot));
  }

  LogFunc previousLog = nullptr;
  ServerTest::LoopbackSession session;
  // Atomic because the callback given to the server reads it while the test raises it.
  std::atomic<int64_t> serverNow{1700000000};
  // The second client works on this state through a pointer, so the state is declared first:
  // members are destroyed in reverse order, and the client must go before it.
  StateSync::WorldState peerState;
  std::unique_ptr<MultiplayerClient> peer;
};

TEST_F(MultiplayerInEngine, OtherUsersAreListedEvery165PointsWithTheirNamesAndColours) {
  Client().SetState(MultiplayerClient::Connected);
  Client().SetUserId(4);
  // Slots 1, 4 and 9 are taken. Slot 4 is this participant, which the list leaves out, so two
  // items remain.
  Client().SetClientSlots((1u << 1) | (1u << 4) | (1u << 9));
  std::vector<std::string> names(32);
  names[1] = "Ada";
  names[4] = "Me";
  names[9] = "Grace";
  // Section 11 holds the names, indexed by slot, so the vector needs an element for unused slots
  // too.
  Shared().SetSection(11, names);
  // A colour takes four bytes per slot and reads as red, green, blue from the high byte down:
  // 0xFF0080 becomes 1, 0 and 128/255.
  Shared().SetRecordValue<uint32_t>(O::UserColors + 4 * 1, 0xFF0080u);
  Shared().SetRecordValue<uint32_t>(O::UserColors + 4 * 9, 0x00FF00u);
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  std::vector<GUIWidget*> items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FLOAT_EQ(Top(items[0]), 0.0f);
  EXPECT_FLOAT_EQ(Top(items[1]), 165.0f);
  // Two items of 165 points each.
  EXPECT_FLOAT_EQ(ScrollLength(), 330.0f);
  ExpectChildrenStacked(Widget("user_volumes_scrollwindow", true), 2);
  EXPECT_EQ(ItemText(items[0], "username"), "Ada");
  EXPECT_EQ(ItemText(items[1], "username"), "Grace");
  EXPECT_EQ(items[0]->FindChild("user_color")->GetRenderProxy().GetColor(),
            Proxied(glm::vec4(1.0f, 0.0f, 128.0f / 255.0f, 1.0f)));
  EXPECT_EQ(items[1]->FindChild("user_color")->GetRenderProxy().GetColor(),
            Proxied(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f)));
  ASSERT_NE(items[1]->FindChild("9"), nullptr) << "the slider takes the slot as its name";
  auto* teleport = dynamic_cast<Button*>(items[1]->FindChild("multiplayer_teleport_button"));
  ASSERT_NE(teleport, nullptr);
  EXPECT_EQ(teleport->GetArgument(), "9");
  EXPECT_TRUE(Active("set_teacher_button"));
  EXPECT_FALSE(Active("reset_teacher_button"));
  EXPECT_TRUE(Active("disconnect_server_button"));

  // A name not there yet: the list is built again every frame until it is.
  names[9] = "";
  Shared().SetSection(11, names);
  Client().SetAreMenusDirty({true, true});
  // Slot 9 is still set in the mask while its name is empty, so the list counts as incomplete and
  // three updates build it three times.
  const int before = Menu()->GetBuildCount();
  for (int i = 0; i < 3; ++i) Menu()->Update(0.01f);
  EXPECT_EQ(Menu()->GetBuildCount(), before + 3);
  names[9] = "Grace";
  Shared().SetSection(11, names);
  Menu()->Update(0.01f);
  // Taken after the update that found the name and built the complete list; from here on the count
  // must stand still.
  const int settled = Menu()->GetBuildCount();
  Menu()->Update(0.01f);
  EXPECT_EQ(Menu()->GetBuildCount(), settled);

  // The volume: shown at once, the mute icon at 0, the other hand told
  // only once the slider is let go.
  Client().SetAreMenusDirty({false, false});
  // An active action is a slider still being dragged. At gain 0 the item shows the mute icon and
  // "0.0x".
  SB::BasicEvents::GUIAction drag = Action("user_volume", "9", false, 0.0f);
  drag.active = true;
  Menu()->OnEvent(drag);
  EXPECT_FLOAT_EQ(core->GetAudioScene()->GetUserGain(9), 0.0f);
  EXPECT_TRUE(Widget("mute_icon_9")->IsVisible());
  EXPECT_EQ(dynamic_cast<Label*>(Widget("user_volume_value_9"))->GetText(), "0.0x");
  EXPECT_EQ(Client().GetAreMenusDirty(), std::make_pair(false, false));
  drag.active = false;
  drag.x = 1.5f;
  Menu()->OnEvent(drag);
  EXPECT_FALSE(Widget("mute_icon_9")->IsVisible());
  // The pair is primary, secondary. The drag came through the primary menu, so just the secondary
  // one is marked for a rebuild.
  EXPECT_EQ(Client().GetAreMenusDirty(), std::make_pair(false, true));

  // Not connected: no items, nothing to leave.
  Client().SetState(MultiplayerClient::Initialised);
  Menu()->Update(0.01f);
  EXPECT_TRUE(Items().empty());
  EXPECT_FLOAT_EQ(ScrollLength(), 0.0f);
  EXPECT_FALSE(Active("disconnect_server_button"));
}

TEST_F(MultiplayerInEngine, SlotArgumentsThatNameNoUserAreRefusedBeforeAnything) {
  Client().SetState(MultiplayerClient::Connected);
  Client().SetUserId(1);
  // Slots 1 and 2 are taken and we are 1, so 2 is the one valid target among the arguments used
  // here.
  Client().SetClientSlots(0b110);
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  MenuStateMachine* menus = core->GetMenuStateMachine();
  const bool open = menus->IsMenuOpen();
  const glm::vec3 offset = world->GetOffset();
  // Slot 2 gets a known gain because a lenient parser would read "2 " as 2 and set it to 0.
  core->GetAudioScene()->SetUserGain(2, 1.0f);
  // 32 is one past the last slot, 31. The others are no number, a negative one, an empty text, a
  // number with a trailing space and one in exponent form.
  for (const char* bad : {"x", "-1", "32", "", "2 ", "1e1"}) {
    SCOPED_TRACE(bad);
    Menu()->OnEvent(Action("teleport_to", bad));
    Menu()->OnEvent(Action("user_volume", bad, false, 0.0f));
    EXPECT_EQ(menus->IsMenuOpen(), open) << "the menu-button action did not run";
    EXPECT_EQ(world->GetOffset(), offset);
  }
  EXPECT_FLOAT_EQ(core->GetAudioScene()->GetUserGain(2), 1.0f);
  int slot = -1;
  EXPECT_TRUE(MultiplayerToolMenuHandler::ParseSlot("31", slot));
  EXPECT_EQ(slot, 31);

  // An emotion none of the five is logged and changes nothing.
  ConfigManager::SetIntVariable("avatarEmotion", 2);
  Menu()->OnEvent(Action("emotion", "furious"));
  EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 2);
  EXPECT_EQ(PartyLines("is no avatar emotion"), 1u);
  Menu()->OnEvent(Action("emotion", "happy"));
  EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 1);
  EXPECT_EQ(Widget("happy_face")->GetRenderProxy().GetColor(), Variable("AccentSolid"));
  EXPECT_EQ(Widget("sad_face")->GetRenderProxy().GetColor(), Variable("White"));

  // Not connected: the teleport is only the menu-button action.
  Client().SetState(MultiplayerClient::Initialised);
  Menu()->OnEvent(Action("teleport_to", "2"));
  // Compared with the value saved at the start: the menu-button action flips whether the menu is
  // open, which is how the test sees that it ran.
  EXPECT_NE(menus->IsMenuOpen(), open);
  EXPECT_EQ(world->GetOffset(), offset);
}

// Taking the teacher's role makes this participant the session's presenter:
// its menu pages go to the session under its id, and the other participant
// learns who presents from the shared state. Given up, nobody presents and
// the pages stay here.
TEST_F(MultiplayerInEngine, TheTeacherPresentsItsMenuPagesUntilItGivesTheRoleUp) {
  StartSession();
  if (HasFatalFailure()) return;
  const int me = Client().GetUserId();
  // Id 0 could not present, because a zero high byte in the shared record already means that
  // nobody does.
  ASSERT_GT(me, 0);
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  // Reads the second client's own copy of the state, so a value found here has travelled through
  // the server.
  const auto peerShared = [&] {
    return peerState.GetRecordValue<uint16_t>(O::NarrationMenuState);
  };
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  EXPECT_EQ(Client().GetPresenterId(), -1);
  EXPECT_EQ(peer->GetPresenterId(), -1);

  Menu()->OnEvent(Action("set_teacher"));
  // Known here at once, before a frame of either client has run.
  EXPECT_EQ(Client().GetPresenterId(), me);
  ASSERT_TRUE(Pump([&] { return peer->GetPresenterId() == me; }))
      << "the peer learns who presents";
  EXPECT_EQ(Client().GetPresenterId(), me) << "the session's state agrees";
  // The presenter's next page reaches the session with its id.
  const int before = menus->GetFrontState()->GetMenuID();
  menus->OnMenuButton();
  const int page = menus->GetFrontState()->GetMenuID();
  ASSERT_NE(page, before) << "the menu button pushed a page";
  // For id 1 and page 5 the record reads 0x0105.
  ASSERT_TRUE(Pump([&] { return peerShared() == static_cast<uint16_t>(me << 8 | page); }))
      << std::hex << peerShared();

  Menu()->OnEvent(Action("reset_teacher"));
  EXPECT_EQ(Client().GetPresenterId(), -1);
  ASSERT_TRUE(Pump([&] { return peer->GetPresenterId() == -1 && peerShared() == 0; }));
  // Changes the page again, this time without the role. The 50 frames that follow would carry the
  // new page to the peer if it were sent.
  menus->PopState();
  Pump([] { return false; }, 50);
  EXPECT_EQ(peerShared(), 0) << "a page of someone who does not present stays here";
  EXPECT_EQ(Client().GetPresenterId(), -1);
}

TEST_F(MultiplayerInEngine, LiveSessionNamesLeaderTeleportPartyAndLeaving) {
  StartSession();
  if (HasFatalFailure()) return;
  const int me = Client().GetUserId();
  const int other = peer->GetUserId();
  ASSERT_NE(me, other);
  std::string peerName;
  // Name and colour reach us over the network in their own time, so both are awaited before the
  // menu is built. The colour's top byte is masked off and its low 24 bits compared.
  ASSERT_TRUE(Pump([&] {
    std::vector<std::string> names;
    Shared().GetSection(11, names);
    if (static_cast<size_t>(other) < names.size()) peerName = names[other];
    return peerName == "Peer" &&
           (Shared().GetRecordValue<uint32_t>(O::UserColors + 4 * other) & 0xFFFFFFu) == 0x20C040u;
  }));
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Menu()->Update(0.01f);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(ItemText(Items()[0], "username"), "Peer");
  EXPECT_EQ(Items()[0]->FindChild("user_color")->GetRenderProxy().GetColor(),
            Proxied(glm::vec4(32.0f / 255.0f, 192.0f / 255.0f, 64.0f / 255.0f, 1.0f)));
  EXPECT_FALSE(Items()[0]->FindChild("leader_icon")->IsVisible());

  // The peer becomes the leader: its item shows the icon; a "reset_teacher"
  // and a "set_teacher" of ours change nothing.
  peer->UpdateNarrationMenuState(static_cast<uint16_t>(other * 256));
  ASSERT_TRUE(Pump([&] { return SharedLeader() == other; }));
  Menu()->Update(0.01f);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_TRUE(Items()[0]->FindChild("leader_icon")->IsVisible());
  EXPECT_FALSE(Active("set_teacher_button"));
  EXPECT_FALSE(Active("reset_teacher_button"));
  Menu()->OnEvent(Action("reset_teacher"));
  Menu()->OnEvent(Action("set_teacher"));
  // Gives a wrongly accepted request time to go to the server and back before the leader is
  // checked.
  Pump([] { return false; }, 50);
  EXPECT_EQ(SharedLeader(), other) << "a non-leader cannot give the role away";
  // Given up by the peer, taken by us, given up by us.
  peer->UpdateNarrationMenuState(0);
  ASSERT_TRUE(Pump([&] { return SharedLeader() == 0; }));
  Menu()->OnEvent(Action("set_teacher"));
  ASSERT_TRUE(Pump([&] { return SharedLeader() == me; }));
  Menu()->Update(0.01f);
  EXPECT_TRUE(Active("reset_teacher_button"));
  Menu()->OnEvent(Action("reset_teacher"));
  ASSERT_TRUE(Pump([&] { return SharedLeader() == 0; }));

  // Teleport: the local head lands on the peer's with the peer's facing.
  const float peerYaw = 0.7f;
  const glm::vec3 peerAt(2.0f, -1.5f, 1.6f);
  // A turn about the vertical axis, with the position in the fourth column as glm stores it.
  glm::mat4 head = glm::rotate(glm::mat4(1.0f), peerYaw, glm::vec3(0, 0, 1));
  head[3] = glm::vec4(peerAt, 1.0f);
  peer->UpdateHeadTransform(head);
  ASSERT_TRUE(Pump([&] { return glm::vec3(SharedHead(other)[3]) == peerAt; }));
  // Rotation, offset, eye pose and anchor are all set away from their neutral values, so a
  // teleport that leaves one of them out of its sums lands somewhere else.
  world->SetRotation(-2.2f);
  world->SetOffset(glm::vec3(0.3f, 0.4f, 0.0f));
  world->SetEyePose(glm::rotate(glm::mat4(1.0f), 2.9f, glm::vec3(0, 0, 1)));
  world->SetAnchor(glm::vec3(0.5f, -0.25f, 1.7f));
  Menu()->OnEvent(Action("teleport_to", std::to_string(other)));
  const glm::vec3 landed = world->GetTransformedAnchor();
  const glm::mat4 facing = world->GetWorldMatrix();
  char script[1024];
  // numpy compares the result independently of glm: the landing point within 1e-4, and the
  // horizontal part of both first columns after scaling to length 1. Nine significant digits are
  // enough to carry a float through text unchanged.
  std::snprintf(script, sizeof script,
                "import numpy as np\n"
                "peer = np.array([[%.9g, %.9g]]); at = np.array([%.9g, %.9g, %.9g])\n"
                "mine = np.array([[%.9g, %.9g]]); landed = np.array([%.9g, %.9g, %.9g])\n"
                "unit = lambda v: v / np.linalg.norm(v)\n"
                "assert np.allclose(landed, at, atol=1e-4), (landed, at)\n"
                "assert np.allclose(unit(mine), unit(peer), atol=1e-4), (mine, peer)\n"
                "print('ok')\n",
                head[0].x, head[0].y, peerAt.x, peerAt.y, peerAt.z, facing[0].x, facing[0].y,
                landed.x, landed.y, landed.z);
  const fs::path check = dir.Path() / "teleport_check.py";
  VelmoraTest::WriteFileBytes(check, script);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + check.string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(facing[c][r]));

  // A facing straight up has no horizontal part: refused, nothing moves.
  glm::mat4 upright(1.0f);
  // The first column, which gives the facing, points along z: its x and y are both 0, so no angle
  // can be taken from it.
  upright[0] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
  upright[3] = glm::vec4(5.0f, 5.0f, 1.0f, 1.0f);
  peer->UpdateHeadTransform(upright);
  // The x of 5 shows that the new matrix has arrived; the one sent before had 2.
  ASSERT_TRUE(Pump([&] { return SharedHead(other)[3].x == 5.0f; }));
  const glm::vec3 offset = world->GetOffset();
  const float angle = world->GetRotation();
  const bool open = core->GetMenuStateMachine()->IsMenuOpen();
  // Cleared so that the single line counted below belongs to this request.
  ClearPartyLog();
  Menu()->OnEvent(Action("teleport_to", std::to_string(other)));
  EXPECT_EQ(world->GetOffset(), offset);
  EXPECT_EQ(world->GetRotation(), angle);
  EXPECT_EQ(core->GetMenuStateMachine()->IsMenuOpen(), open);
  EXPECT_EQ(PartyLines("has no horizontal facing"), 1u);
  EXPECT_NEAR(MultiplayerToolMenuHandler::SignedAngle(1.0f, 0.0f, 1.0f, 1e-9f), 0.0f, 1e-6f);
  // The second vector is slightly longer than 1. An inverse sine or cosine of a value above 1
  // would be NaN, so the result has to stay finite here.
  EXPECT_TRUE(std::isfinite(MultiplayerToolMenuHandler::SignedAngle(1.0f, 0.0f, 0.0f, 1.0000001f)));

  // "Party Mode" in a session goes to the session and does not start here.
  ConfettiManager* confetti = core->GetConfettiManager();
  const size_t bursts = confetti->GetBurstCount();
  Client().SetTime(42.5);
  Logic()->StartParty();
  EXPECT_EQ(confetti->GetBurstCount(), bursts);
  // The record carries the session time at which the party was started, 42.5 as set above.
  ASSERT_TRUE(Pump([&] { return peerState.GetRecordValue<double>(O::PartyMode) == 42.5; }));

  // Mute follows the client and the menu's icon.
  const bool muted = Client().GetIsMuted();
  Menu()->OnEvent(Action("mute"));
  EXPECT_NE(Client().GetIsMuted(), muted);
  EXPECT_EQ(Widget("mute_icon")->GetRenderProxy().GetColor(),
            Variable(Client().GetIsMuted() ? "LightRedSolid" : "White"));

  // Leaving: the queued disconnect runs on the next task-list pass; the
  // server frees the slot once our silence passes its limit.
  Menu()->OnEvent(Action("disconnect_multiplayer"));
  // The event has just queued the disconnect, so the client still counts as connected until the
  // task list runs.
  EXPECT_EQ(Client().GetState(), MultiplayerClient::Connected);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(Client().GetState(), MultiplayerClient::Offline);
  EXPECT_TRUE(Items().empty());
  // Time jumps by 30 seconds and then by one more per frame, so the server's silence limit passes
  // without a real wait.
  serverNow += 30;
  ASSERT_TRUE(Pump([&] {
    serverNow += 1;
    return (session.server->GetClientSlots() & (1u << me)) == 0;
  }));
}

TEST_F(MultiplayerInEngine, MirrorAndPassthroughBoxesFollowTheSharedState) {
  Client().SetState(MultiplayerClient::Connected);
  Client().SetUserId(1);
  Client().SetClientSlots(0b10);
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  auto* mirror = dynamic_cast<Button*>(Widget("enable_mirror_mode_checkbox"));
  auto* passthrough = dynamic_cast<Button*>(Widget("enable_passthrough_mode_checkbox"));
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(passthrough, nullptr);
  // The click shows the old state until the session's state says otherwise.
  Menu()->OnEvent(Action("enable_mirror_mode", "", true));
  Menu()->OnEvent(Action("enable_passthrough_mode", "", true));
  EXPECT_FALSE(mirror->GetChecked());
  EXPECT_FALSE(passthrough->GetChecked());
  Shared().SetRecordValue<bool>(O::IsMirrorModeEnabled, true);
  Shared().SetRecordValue<bool>(O::IsPassthroughModeEnabled, true);
  Menu()->Update(0.01f);
  EXPECT_TRUE(mirror->GetChecked());
  EXPECT_TRUE(passthrough->GetChecked());
  // Just one of the two records changes, so a box wired to the wrong record would show up here.
  Shared().SetRecordValue<bool>(O::IsMirrorModeEnabled, false);
  Menu()->Update(0.01f);
  EXPECT_FALSE(mirror->GetChecked());
  EXPECT_TRUE(passthrough->GetChecked());
}

TEST_F(MultiplayerInEngine, AQueuedDisconnectAfterTheToolsAreGoneTouchesNothing) {
  Client().SetState(MultiplayerClient::Connected);
  Client().SetUserId(1);
  Client().SetClientSlots(0b10);
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Menu()->OnEvent(Action("disconnect_multiplayer"));
  // The menu is fetched before the toolchain goes, because Menu() reaches it through the hand's
  // tool. It is detached from the handler, outlives the toolchain and is then deleted here, so the
  // queued task finds neither of them.
  GUIWidget* menu = Menu()->m_menu;
  menu->UnregisterListeners();
  Menu()->m_menu = nullptr;
  toolchain.reset();
  delete menu;
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(Client().GetState(), MultiplayerClient::Connected) << "no handler left to run it";
}

TEST_F(MultiplayerInEngine, StepsToACardAskToLaunchItsProjectAndLaunchOpensIt) {
  // The supplemental library: a card of the open project and a picture.
  const fs::path folder = ProgramData() / "supplemental";
  fs::create_directories(folder);
  // The prefixes a_ and b_ make the card the first slide and the picture the second; the steps
  // below rely on that order.
  ASSERT_TRUE(CardManager::SaveCardToFile(core->GetCardManager()->CreateCard(),
                                          (folder / "a_view.vlc").string()));
  VelmoraTest::Image picture;
  picture.width = picture.height = 4;
  // Four by four pixels of four bytes each: 64 bytes.
  picture.rgba.assign(64, 200);
  ASSERT_TRUE(VelmoraTest::WritePNG((folder / "b_slide.png").string(), picture));
  std::error_code ec;
  // An index file left in the folder goes before the reload, so that the list comes from the two
  // files just written. The error code keeps a missing file from throwing.
  fs::remove(ProgramData() / "supplementalLibrary.json", ec);
  SupplementalLibrary* library = core->GetSupplementalLibrary();
  library->ReloadLibrary();
  library->SetActiveFilesList("");
  ASSERT_EQ(library->GetActiveFilesList().size(), 2u);
  std::vector<std::string> slides;
  for (const auto& path : library->GetActiveFilesList()) slides.push_back(path.string());
  // The engine's frame update hands the new list to the room screen, none
  // of its slides shown yet.
  core->GetSupplementalFileManager()->Update(0.0f);
  // The card's project is found again through the volume library.
  VolumeLibrary* volumes = core->GetVolumeLibrary();
  const std::string file = project->GetProjectFile().GetPathToVlgFile().string();
  ASSERT_TRUE(volumes->PutEntry(volumes->CreateEntryFromPath(file, "tools"), "", false));

  Frame();
  RadialMenuComponent* radial = HandTool(true)->GetRadialMenu();
  EXPECT_EQ(radial->GetButtonLabel(0), "Party Mode");
  EXPECT_EQ(radial->GetButtonLabel(1),
            core->GetMultiplayerClient()->GetIsMuted() ? "Unmute" : "Mute");
  EXPECT_EQ(radial->GetButtonLabel(3), "Next Slide");
  // Outside a session Party Mode starts here.
  const size_t bursts = core->GetConfettiManager()->GetBurstCount();
  radial->GetButtonCallback(0, 2)();
  // One party start adds 48 bursts.
  EXPECT_EQ(core->GetConfettiManager()->GetBurstCount(), bursts + 48);

  // Next slide: the card; the next update asks.
  radial->GetButtonCallback(3, 2)();
  EXPECT_EQ(core->GetSupplementalFileManager()->GetSlideIndex(), 0);
  // The step itself just changes the slide; the question comes from the tool's update in the next
  // frame.
  Frame();
  EXPECT_EQ(PromptText("promptTitle"), "Launch project?");
  // Cancel remembers the card; a touchpad press on it does not ask again.
  ChoosePromptOption(1);
  EXPECT_TRUE(Logic()->GetCardHandled());
  EXPECT_EQ(Logic()->GetDeclinedCard(), slides[0]);
  Press(right, kTouchpad);
  Release(right, kTouchpad);
  EXPECT_TRUE(Logic()->GetCardHandled());
  // Away and back: asked again; Launch restores the card's view.
  radial->GetButtonCallback(3, 2)();
  // One step on to the picture and one back to the card.
  radial->GetButtonCallback(2, 2)();
  Frame();
  EXPECT_EQ(PromptText("promptTitle"), "Launch project?");
  // Closed before Launch is chosen, so the project found afterwards can only have been opened by
  // the card.
  CloseProject();
  ChoosePromptOption(2);
  // The opening is finished by queued tasks, so the list is run until a project is there, for at
  // most about 2 seconds.
  for (int i = 0; i < 200 && !core->GetProject(); ++i) {
    TaskManager::GetInstance()->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(core->GetProject(), nullptr) << "the card's project opened";
  EXPECT_EQ(core->GetProject()->GetProjectName(), "tools");
  EXPECT_FALSE(Logic()->GetCardHandled()) << "the prompt stays armed";
}

TEST_F(MultiplayerInEngine, TriggerSpraysFromThisHandOnlyUntilItIsReleased) {
  ConfettiManager* confetti = core->GetConfettiManager();
  EXPECT_TRUE(Press(right, kTrigger));
  EXPECT_EQ(confetti->GetEmitter(), right);
  // The other hand's release leaves this hand's stream alone.
  Logic(false)->OnButtonUnpress(left, right, kTrigger);
  EXPECT_EQ(confetti->GetEmitter(), right);
  // While the stream has an emitter, one update adds exactly one burst.
  const size_t before = confetti->GetBurstCount();
  confetti->Update(0.01f);
  EXPECT_EQ(confetti->GetBurstCount(), before + 1);
  // Let go without the release event: the update notices the button.
  right->states[kTrigger] = 0;
  Frame();
  EXPECT_EQ(confetti->GetEmitter(), nullptr);
  Press(right, kTrigger);
  EXPECT_TRUE(Release(right, kTrigger));
  EXPECT_EQ(confetti->GetEmitter(), nullptr);
}

}  // namespace
