#include "SBEvents/EventManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SBEvents/BasicEvents.h"

using SB::BasicEvents::OnKeyEvent;
using SB::BasicEvents::OnMouseMoveEvent;

namespace {

// A listener of key events that records what it saw into a shared log and
// may run an action on each event.
class KeyListener : public SB::EventListener<OnKeyEvent> {
 public:
  KeyListener(std::string name, std::vector<std::string>* log)
      : m_name(std::move(name)), m_log(log) {}
  void OnEvent(const OnKeyEvent& event) override {
    m_log->push_back(m_name + ":" + std::to_string(event.key));
    if (onEvent) onEvent();
  }
  std::function<void()> onEvent;

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

// One object listening to two event types: both bases share one disabled flag.
class KeyAndMouseListener : public SB::EventListener<OnKeyEvent>,
                            public SB::EventListener<OnMouseMoveEvent> {
 public:
  void OnEvent(const OnKeyEvent&) override { ++keys; }
  void OnEvent(const OnMouseMoveEvent&) override { ++moves; }
  int keys = 0;
  int moves = 0;
};

OnKeyEvent KeyEvent(int key) { return OnKeyEvent{key, 0, SB::BasicEvents::KeyPressed}; }

}  // namespace

TEST(Events, DispatchCallsListenersInTheOrderTheyWereAdded) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener child("child", &log), parent("parent", &log), root("root", &log);
  events.AddListener<OnKeyEvent>(&child, 1);
  events.AddListener<OnKeyEvent>(&parent, 1);
  events.AddListener<OnKeyEvent>(&root, 1);
  events.AddListener<OnKeyEvent>(&child, 1);  // already present: keeps its place

  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(3), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"child:3", "parent:3", "root:3"}));
  EXPECT_EQ(events.GetChannel<OnKeyEvent>().GetListenerCount(), 3u);
  EXPECT_EQ(child.GetEventManager(), &events);
}

struct MaskCase {
  std::uint64_t listenerMask;
  std::uint64_t dispatchMask;
  bool called;
};

class EventMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EventMask, ListenerIsCalledWhenTheMasksShareABit) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener listener("l", &log);
  events.AddListener<OnKeyEvent>(&listener, GetParam().listenerMask);
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), GetParam().dispatchMask);
  EXPECT_EQ(log.size(), GetParam().called ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventMask,
    ::testing::Values(MaskCase{0b0101, 0b0100, true}, MaskCase{0b0101, 0b1010, false},
                      MaskCase{0, ~std::uint64_t{0}, false},
                      MaskCase{std::uint64_t{1} << 63, ~std::uint64_t{0}, true},
                      // A menu state's mask against the input publishers' mask.
                      MaskCase{32, 1, false}, MaskCase{32, 0x7FFFFFFFFFFFFFFFull, true},
                      MaskCase{1, 0x7FFFFFFFFFFFFFFFull, true},
                      MaskCase{std::uint64_t{1} << 63, 0x7FFFFFFFFFFFFFFFull, false}));

TEST(Events, AddingAgainReplacesTheMask) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener listener("l", &log);
  events.AddListener<OnKeyEvent>(&listener, 1);
  events.AddListener<OnKeyEvent>(&listener, 2);
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(2), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"l:2"}));
}

TEST(Events, DisabledFlagIsSharedByAllListenerBasesOfOneObject) {
  SB::EventManager events;
  KeyAndMouseListener listener;
  events.AddListener<OnKeyEvent>(&listener, 1);
  events.AddListener<OnMouseMoveEvent>(&listener, 1);
  static_cast<SB::EventListener<OnKeyEvent>&>(listener).SetDisabled(true);

  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  events.GetChannel<OnMouseMoveEvent>().Dispatch(OnMouseMoveEvent{}, 1);
  EXPECT_EQ(listener.keys + listener.moves, 0);

  listener.SetDisabled(false);
  events.GetChannel<OnMouseMoveEvent>().Dispatch(OnMouseMoveEvent{}, 1);
  EXPECT_EQ(listener.moves, 1);
}

TEST(Events, RemoveListenerTakesItOutAndIgnoresAnAbsentOne) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener a("a", &log), b("b", &log);
  events.AddListener<OnKeyEvent>(&a, 1);
  events.RemoveListener<OnKeyEvent>(&b);  // never added: nothing happens
  events.RemoveListener<OnKeyEvent>(&a);
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a.GetEventManager(), nullptr);
}

TEST(Events, DestroyedListenerLeavesItsChannel) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener stays("stays", &log);
  {
    KeyListener goes("goes", &log);
    events.AddListener<OnKeyEvent>(&goes, 1);
    events.AddListener<OnKeyEvent>(&stays, 1);
  }
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"stays:1"}));
}

TEST(Events, ListenerDestroyedDuringDispatchIsNotCalledAfterwards) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener closer("closer", &log);
  auto menu = std::make_unique<KeyListener>("menu", &log);
  events.AddListener<OnKeyEvent>(&closer, 1);
  events.AddListener<OnKeyEvent>(menu.get(), 1);
  KeyListener* late = nullptr;
  auto added = std::make_unique<KeyListener>("added", &log);
  closer.onEvent = [&] {
    menu.reset();  // e.g. a button press closes the menu that listens after it
    if (!late) {
      late = added.get();
      events.AddListener<OnKeyEvent>(late, 1);
    }
  };

  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"closer:1"}));
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(2), 1);  // the added one joins now
  EXPECT_EQ(log, (std::vector<std::string>{"closer:1", "closer:2", "added:2"}));
}

TEST(Events, ListenerOutlivingItsManagerForgetsIt) {
  std::vector<std::string> log;
  KeyListener listener("l", &log);
  {
    SB::EventManager events;
    events.AddListener<OnKeyEvent>(&listener, 1);
  }
  EXPECT_EQ(listener.GetEventManager(), nullptr);
}  // the listener's destructor must not reach the destroyed manager

TEST(Events, ChannelIsCreatedOncePerEventType) {
  SB::EventManager events;
  EXPECT_EQ(&events.GetChannel<OnKeyEvent>(), &events.GetChannel<OnKeyEvent>());
  EXPECT_NE(static_cast<void*>(&events.GetChannel<OnKeyEvent>()),
            static_cast<void*>(&events.GetChannel<OnMouseMoveEvent>()));
}

TEST(Events, ListenerRemovedDuringDispatchIsSkippedAndItsEntryStaysValid) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener a("a", &log), b("b", &log), c("c", &log);
  events.AddListener<OnKeyEvent>(&a, 1);
  events.AddListener<OnKeyEvent>(&b, 1);
  events.AddListener<OnKeyEvent>(&c, 1);
  // a takes b and c out; b's and c's channel entries are gone from the list
  // but the running dispatch still walks over them.
  a.onEvent = [&] {
    events.RemoveListener<OnKeyEvent>(&b);
    events.RemoveListener<OnKeyEvent>(&c);
    events.AddListener<OnKeyEvent>(&c, 1);  // back, at the end: next dispatch
  };
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
  a.onEvent = nullptr;
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(2), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "c:2"}));
}

TEST(Events, NestedDispatchOnTheSameChannelKeepsTheOuterSnapshot) {
  SB::EventManager events;
  std::vector<std::string> log;
  KeyListener outer("outer", &log), second("second", &log);
  events.AddListener<OnKeyEvent>(&outer, 1);
  events.AddListener<OnKeyEvent>(&second, 1);
  int depth = 0;
  outer.onEvent = [&] {
    if (depth++ == 0) events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(9), 1);
  };
  events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(1), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"outer:1", "outer:9", "second:9", "second:1"}));
}
