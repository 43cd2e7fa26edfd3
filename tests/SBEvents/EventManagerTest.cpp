#include "SBEvents/EventManager.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Menus register and drop thousands of buttons at a time: removals in any
// pattern (with the list compacted now and then) keep the survivors in the
// order they were added, a listener added again goes to the end, and
// counts and lookups stay right throughout.
TEST(Events, ManyRemovalsKeepTheOrderOfTheRest) {
  SB::EventManager events;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<KeyListener>> listeners;
  for (int i = 0; i < 100; ++i) {
    listeners.push_back(std::make_unique<KeyListener>(std::to_string(i), &log));
    events.AddListener<OnKeyEvent>(listeners.back().get(), 1);
  }
  auto& channel = events.GetChannel<OnKeyEvent>();
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) {
    // Every number not divisible by 3 goes, except 50, in two passes.
    if (i % 3 != 0 && i != 50) continue;
    expected.push_back(i);
  }
  for (int pass : {1, 2}) {
    for (int i = 0; i < 100; ++i) {
      if (i % 3 == pass && i != 50) events.RemoveListener<OnKeyEvent>(listeners[i].get());
    }
  }
  EXPECT_EQ(channel.GetListenerCount(), expected.size());
  EXPECT_FALSE(channel.Contains(listeners[1].get()));
  EXPECT_TRUE(channel.Contains(listeners[50].get()));
  // 3 comes back at the end; 6 is added again while present and stays.
  events.RemoveListener<OnKeyEvent>(listeners[3].get());
  events.AddListener<OnKeyEvent>(listeners[3].get(), 1);
  events.AddListener<OnKeyEvent>(listeners[6].get(), 2);
  expected.erase(std::find(expected.begin(), expected.end(), 3));
  expected.push_back(3);
  channel.Dispatch(KeyEvent(0), 3);
  std::vector<std::string> wanted;
  for (int i : expected) wanted.push_back(std::to_string(i) + ":0");
  EXPECT_EQ(log, wanted);
  // The mask given the second time counts.
  log.clear();
  channel.Dispatch(KeyEvent(1), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"6:1"}));
}

// A listener taken out and then destroyed while its entry still waits in
// the list is never touched again, not even when the manager goes.
TEST(Events, ManagerGoingAfterARemovedListenerWasDestroyedLeavesItAlone) {
  std::vector<std::string> log;
  auto kept = std::make_unique<KeyListener>("kept", &log);
  auto other = std::make_unique<KeyListener>("other", &log);
  {
    SB::EventManager events;
    auto gone = std::make_unique<KeyListener>("gone", &log);
    events.AddListener<OnKeyEvent>(kept.get(), 1);
    events.AddListener<OnKeyEvent>(gone.get(), 1);
    events.AddListener<OnKeyEvent>(other.get(), 1);
    events.RemoveListener<OnKeyEvent>(gone.get());
    EXPECT_EQ(gone->GetEventManager(), nullptr);
    gone.reset();
    events.GetChannel<OnKeyEvent>().Dispatch(KeyEvent(4), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"kept:4", "other:4"}));
  }
  EXPECT_EQ(kept->GetEventManager(), nullptr);
  EXPECT_EQ(other->GetEventManager(), nullptr);
}
