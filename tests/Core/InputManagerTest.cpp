#include "Core/InputManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SBEvents/EventManager.h"

using namespace SB::BasicEvents;

namespace {

// Counts its calls and logs its name.
class CountingHandler : public ButtonHandler {
 public:
  CountingHandler(int32_t mask, int* count, std::vector<std::string>* log = nullptr,
                  std::string name = {})
      : ButtonHandler(mask), m_count(count), m_log(log), m_name(std::move(name)) {}
  void Invoke() override {
    ++*m_count;
    if (m_log) m_log->push_back(m_name);
  }

 private:
  int* m_count;
  std::vector<std::string>* m_log;
  std::string m_name;
};

struct ButtonCase {
  const char* name;
  int32_t handlerMask;
  std::vector<int32_t> actions;  // key actions published for key 12
  int expectedCalls;
};

class InputManagerButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(InputManagerButtons, HandlerRunsWhenItsMaskSelectsTheAction) {
  SB::EventManager events;
  auto* input = new InputManager();
  events.AddListener<OnKeyEvent>(input, 0x7FFFFFFFFFFFFFFFull);
  int calls = 0;
  input->AddButtonHandler(12, new CountingHandler(GetParam().handlerMask, &calls));
  for (int32_t action : GetParam().actions)
    events.GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{12, 0, action}, 0x7FFFFFFFFFFFFFFFull);
  events.GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{13, 0, 1},
                                           0x7FFFFFFFFFFFFFFFull);  // other key
  EXPECT_EQ(calls, GetParam().expectedCalls);
  delete input;
  EXPECT_EQ(events.GetChannel<OnKeyEvent>().GetListenerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Input, InputManagerButtons,
                         ::testing::Values(ButtonCase{"mask3_press", 3, {1}, 1},
                                           ButtonCase{"mask3_release", 3, {2}, 1},
                                           ButtonCase{"mask3_repeat", 3, {4}, 0},
                                           ButtonCase{"mask3_all", 3, {1, 4, 4, 2}, 2},
                                           ButtonCase{"mask4_repeat", 4, {1, 4, 4, 2}, 2},
                                           ButtonCase{"mask24_never", 24, {1, 2, 4, 8, 16, 24}, 0},
                                           ButtonCase{"mask8_not_by_keys", 8, {1, 2, 4}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScrollCase {
  const char* name;
  std::vector<double> offsets;
  int up;
  int down;
  float left;  // accumulated afterwards
};

class InputManagerScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(InputManagerScroll, WholeStepsFireOnceAndResetTheSum) {
  InputManager input;
  int up = 0, down = 0, other = 0;
  input.AddButtonHandler(InputManager::kScrollWheelId, new CountingHandler(8, &up));
  input.AddButtonHandler(InputManager::kScrollWheelId, new CountingHandler(16, &down));
  input.AddButtonHandler(InputManager::kScrollWheelId, new CountingHandler(24, &other));
  for (double offset : GetParam().offsets) input.OnEvent(OnScrollEvent{0.0, offset});
  EXPECT_EQ(up, GetParam().up);
  EXPECT_EQ(down, GetParam().down);
  EXPECT_EQ(other, 0);
  EXPECT_FLOAT_EQ(input.GetScrollAccumulator(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Input, InputManagerScroll,
                         ::testing::Values(ScrollCase{"thirds", {0.4, 0.4, 0.4}, 1, 0, 0.0f},
                                           ScrollCase{"two_and_a_half", {2.5}, 1, 0, 0.0f},
                                           ScrollCase{"down", {-0.6, -0.6}, 0, 1, 0.0f},
                                           ScrollCase{"below_a_step", {0.3, 0.3}, 0, 0, 0.6f},
                                           ScrollCase{"up_then_down", {1.0, -1.0}, 1, 1, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Input, HandlersOfOneIdRunInRegistrationOrderAndMayRegisterMore) {
  InputManager input;
  std::vector<std::string> log;
  int calls = 0;
  input.AddButtonHandler(0, new CountingHandler(1, &calls, &log, "first"));
  input.AddButtonHandler(0, new CountingHandler(1, &calls, &log, "second"));
  // A handler that registers another one while the button is handled: the
  // new one waits for the next event.
  struct Registering : ButtonHandler {
    InputManager* input;
    int* calls;
    std::vector<std::string>* log;
    Registering(InputManager* i, int* c, std::vector<std::string>* l)
        : ButtonHandler(1), input(i), calls(c), log(l) {}
    void Invoke() override {
      log->push_back("registering");
      input->AddButtonHandler(0, new CountingHandler(1, calls, log, "late"));
    }
  };
  input.AddButtonHandler(0, new Registering(&input, &calls, &log));
  input.OnEvent(OnMouseButtonEvent{MouseLeft, MousePressed});
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "registering"}));
  // Other button numbers and the unknown button (-1) do not reach id 0.
  input.OnEvent(OnMouseButtonEvent{MouseRight, MousePressed});
  input.OnEvent(OnMouseButtonEvent{MouseOther, MousePressed});
  EXPECT_EQ(log.size(), 3u);
}

TEST(Input, MemberHandlerCallsItsOwner) {
  struct Owner {
    int toggles = 0;
    void Toggle() { ++toggles; }
  } owner;
  InputManager input;
  input.AddButtonHandler(27, new MemberButtonHandler<Owner>(2, &owner, &Owner::Toggle));
  input.HandleButton(27, 1);
  input.HandleButton(27, 2);
  EXPECT_EQ(owner.toggles, 1);
}

// A page's handler that closes its page: the page's handlers are removed
// while the key's handlers run, the one running among them. None of them is
// deleted before the key's dispatch ends, none that was removed runs, and
// the others still do.
TEST(Input, HandlersRemovedWhileAKeyIsHandledAreSkippedAndDeletedAfterwards) {
  struct Page {
    InputManager* input = nullptr;
    int closes = 0;
    int others = 0;
    void Close() {
      ++closes;
      input->RemoveHandlers(this);
    }
    void Other() { ++others; }
  } page;
  InputManager input;
  page.input = &input;
  int bystander = 0;
  input.AddButtonHandler(5, new MemberButtonHandler<Page>(2, &page, &Page::Close));
  input.AddButtonHandler(5, new MemberButtonHandler<Page>(2, &page, &Page::Other));
  input.AddButtonHandler(5, new CountingHandler(2, &bystander));
  input.HandleButton(5, 2);
  EXPECT_EQ(page.closes, 1);
  EXPECT_EQ(page.others, 0);
  EXPECT_EQ(bystander, 1);
  EXPECT_EQ(input.CountHandlers(&page), 0u);
  input.HandleButton(5, 2);
  EXPECT_EQ(page.closes, 1);
  EXPECT_EQ(bystander, 2);
}

// Pausing an owner disables only its handlers; resuming brings them back.
TEST(Input, PausedOwnersHandlersDoNotRun) {
  struct Owner {
    int calls = 0;
    void Call() { ++calls; }
  } a, b;
  InputManager input;
  input.AddButtonHandler(7, new MemberButtonHandler<Owner>(1, &a, &Owner::Call));
  input.AddButtonHandler(7, new MemberButtonHandler<Owner>(1, &b, &Owner::Call));
  input.SetHandlersPaused(&a, true);
  input.HandleButton(7, 1);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 1);
  input.SetHandlersPaused(&a, false);
  input.HandleButton(7, 1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 2);
  EXPECT_EQ(input.CountHandlers(&a), 1u);
}

}  // namespace
