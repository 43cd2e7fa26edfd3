// The window callbacks: real key and mouse input sent with xdotool through
// the X server to the engine window, and the callbacks' own rules.
#include "GLFWCallbacks/GLFWCallbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Core/Core.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The tests do not read this value; the variable exists so that the call runs during static
// initialisation, ahead of the tests.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

constexpr std::uint64_t kAll = 0x7FFFFFFFFFFFFFFFull;

template <class Event>
struct Log : SB::EventListener<Event> {
  // Copies in order of arrival. Tests that send in two phases clear the list in between, so that
  // what they read belongs to the second.
  std::vector<Event> events;
  void OnEvent(const Event& event) override { events.push_back(event); }
};

// A virtual X server of the test's own: the keyboard follows the pointer, so
// windows of tests running beside it on a shared display would take the keys.
class OwnDisplay {
 public:
  // Xvfb picks a free display itself and writes its number and a newline to the descriptor given
  // by -displayfd. The constructor blocks until that line or the end of the pipe arrives; the name
  // stays empty if anything failed.
  OwnDisplay() {
    int ends[2];
    if (pipe(ends) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ends[0]);
      // The write end survives exec because pipe() does not mark its descriptors close-on-exec, so
      // its number is still valid inside Xvfb.
      const std::string fd = std::to_string(ends[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      // Reached only when Xvfb could not be executed. _exit skips the exit handlers and stream
      // buffers copied from the test process, and closing the write end lets the parent's read
      // finish.
      _exit(127);
    }
    // The parent must drop its own write end before reading, or a child that dies early would
    // leave the read waiting for an end of file that cannot come.
    close(ends[1]);
    std::string number;
    char c = 0;
    while (read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (!number.empty()) m_display = ":" + number;
  }
  ~OwnDisplay() {
    // The check matters beyond tidiness: m_pid is -1 after a failed pipe or fork, and kill(-1,
    // ...) would signal every process the user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Reaps the child, so the server is gone before the destructor returns.
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& Name() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// One engine window in the foreground, with listeners on its input channels.
class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VelmoraTest::RunCommand("command -v xdotool").status != 0)
      GTEST_SKIP() << "xdotool missing";
    if (VelmoraTest::RunCommand("command -v Xvfb").status != 0) GTEST_SKIP() << "Xvfb missing";
    display = std::make_unique<OwnDisplay>();
    ASSERT_FALSE(display->Name().empty()) << "Xvfb did not start";
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* previous = std::getenv("DISPLAY")) previousDisplay = previous;
    // Has to come before the driver is initialised, since the connection to the X server is opened
    // from DISPLAY.
    setenv("DISPLAY", display->Name().c_str(), 1);
    driver = std::make_unique<ExecutionDriver>();
    ASSERT_EQ(driver->Initialize(false), 0);
    driver->BringForeground();
    for (int i = 0; i < 3; ++i) driver->Update();
    events = driver->GetApp()->GetCore()->GetEventManager();
    events->AddListener<SB::BasicEvents::OnKeyEvent>(&keys, kAll);
    events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(&buttons, kAll);
    events->AddListener<SB::BasicEvents::OnScrollEvent>(&scrolls, kAll);
    // The window handle as a decimal number, the form in which xdotool takes a window.
    id = std::to_string(reinterpret_cast<uintptr_t>(driver->GetHWND()));
    // Without a window manager the keyboard follows the pointer.
    Send("mousemove --window " + id + " 60 60");
  }
  // Also runs when SetUp was skipped or failed part way, in which case events is still null and
  // the pointers may be empty.
  void TearDown() override {
    if (events) {
      events->RemoveListener<SB::BasicEvents::OnKeyEvent>(&keys);
      events->RemoveListener<SB::BasicEvents::OnMouseButtonEvent>(&buttons);
      events->RemoveListener<SB::BasicEvents::OnScrollEvent>(&scrolls);
    }
    // The engine goes before its X server: Xlib ends the whole process when a connection still in
    // use breaks.
    driver.reset();
    display.reset();
    if (previousDisplay.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", previousDisplay.c_str(), 1);
    }
  }

  // Runs xdotool while the engine polls its events, then lets the last
  // events arrive.
  void Send(const std::string& arguments) {
    // The command runs on a second thread because the engine has to poll on this one meanwhile.
    // status needs no lock, as it is read after the join.
    std::atomic<bool> done{false};
    int status = -1;
    std::thread sender([&] {
      status = VelmoraTest::RunCommand("xdotool " + arguments).status;
      done = true;
    });
    while (!done) {
      driver->Update();
      std::this_thread::sleep_for(2ms);
    }
    sender.join();
    // A fatal assertion here returns from Send only; the calling test carries on.
    ASSERT_EQ(status, 0) << arguments;
    for (int i = 0; i < 20; ++i) {
      driver->Update();
      std::this_thread::sleep_for(2ms);
    }
  }

  // Sends a marker key (M) and waits for it, so everything before it was delivered.
  void Settle() {
    // Input arrives in the order sent, so once the release of M is logged, the earlier keys have
    // been handled too. A marker left in the log from before would end the wait at once, so clear
    // keys.events before settling a second time.
    Send("key m");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& key : keys.events)
        if (key.key == 28 && key.action == SB::BasicEvents::KeyReleased) return;
      driver->Update();
    }
    FAIL() << "the marker key never arrived";
  }

  std::unique_ptr<OwnDisplay> display;
  std::string previousDisplay;
  std::unique_ptr<ExecutionDriver> driver;
  SB::EventManager* events = nullptr;
  Log<SB::BasicEvents::OnKeyEvent> keys;
  Log<SB::BasicEvents::OnMouseButtonEvent> buttons;
  Log<SB::BasicEvents::OnScrollEvent> scrolls;
  std::string id;
};

TEST_F(WindowInput, HoldingWGivesPressRepeatsAndRelease) {
  // One command holds the key for 1.5 s, long enough for the server's auto-repeat to start.
  Send("keydown w sleep 1.5 keyup w");
  Settle();
  std::vector<int> actions;
  for (const auto& key : keys.events) {
    if (key.key != 3) continue;
    EXPECT_EQ(key.rawKey, GLFW_KEY_W);
    // Runs of equal actions collapse, since the number of repeats depends on timing: 1, 4, 4, 4, 2
    // becomes 1, 4, 2.
    if (actions.empty() || actions.back() != key.action) actions.push_back(key.action);
  }
  EXPECT_EQ(actions, (std::vector<int>{1, 4, 2})) << "press, repeats, release";
}

TEST_F(WindowInput, KeysOutsideTheTableGiveNothing) {
  // The right Shift by its key code (62): xdotool presses the left one for
  // the name "Shift_R". Key code 50, the left Shift, shows that key codes
  // arrive.
  Send("key 62 KP_0 F13");
  Settle();
  // The marker itself must be logged; otherwise the loop below would pass on an empty list.
  ASSERT_FALSE(keys.events.empty());
  for (const auto& key : keys.events)
    EXPECT_EQ(key.key, 28) << "raw key " << key.rawKey << " action " << key.action;
  keys.events.clear();
  Send("key 50");
  Settle();
  ASSERT_FALSE(keys.events.empty());
  EXPECT_EQ(keys.events.front().key, 30);
  EXPECT_EQ(keys.events.front().rawKey, GLFW_KEY_LEFT_SHIFT);
}

TEST_F(WindowInput, ASideButtonIsOtherAndAHorizontalScrollIsZero) {
  // X reports wheel movement as buttons 4 to 7, which arrive as scrolls. The four clicks therefore
  // give four button events, a press and a release each for buttons 8 and 1, and two scroll
  // events.
  Send("click 8");  // the "back" side button
  Send("click 6");  // scroll left only
  Send("click 4");  // scroll up, for contrast
  Send("click 1");
  const auto end = std::chrono::steady_clock::now() + 10s;
  while ((buttons.events.size() < 4 || scrolls.events.size() < 2) &&
         std::chrono::steady_clock::now() < end)
    driver->Update();
  ASSERT_GE(buttons.events.size(), 4u);
  EXPECT_EQ(buttons.events[0].button, SB::BasicEvents::MouseOther);
  // The cast makes the check independent of signedness: a stored 255 and a stored -1 both read as
  // -1.
  EXPECT_EQ(static_cast<int8_t>(buttons.events[0].button), -1);
  EXPECT_EQ(buttons.events[0].action, SB::BasicEvents::MousePressed);
  EXPECT_EQ(buttons.events[1].action, SB::BasicEvents::MouseReleased);
  EXPECT_EQ(buttons.events[2].button, SB::BasicEvents::MouseLeft);
  ASSERT_EQ(scrolls.events.size(), 2u);
  EXPECT_EQ(scrolls.events[0].yOffset, 0.0);
  EXPECT_EQ(scrolls.events[0].xOffset, 0.0) << "the horizontal offset is dropped";
  EXPECT_EQ(scrolls.events[1].yOffset, 1.0);
}

TEST_F(WindowInput, AltPReachesTheHotKeyHandler) {
  Send("key alt+p");
  Settle();
  EXPECT_EQ(driver->GetApp()->GetLastHotKey(), 100);
  // Events of the Alt key may be in the log; what must be missing is both the press and the
  // release of P.
  for (const auto& key : keys.events)
    EXPECT_NE(key.key, 15) << "P of the hot key, action " << key.action;
  // P alone is an ordinary key.
  keys.events.clear();
  Send("key p");
  Settle();
  EXPECT_EQ(keys.events.front().key, 15);
}

TEST_F(WindowInput, TheCursorReachesTheApplicationNormalised) {
  int width = 0, height = 0;
  glfwGetWindowSize(driver->GetWindow(), &width, &height);
  // The window's centre has to map to (0, 0). The tolerance covers the integer halving: a width of
  // 801 gives 400 instead of 400.5.
  Send("mousemove --window " + id + " " + std::to_string(width / 2) + " " +
       std::to_string(height / 2));
  const glm::vec2 cursor = driver->GetApp()->GetNormalisedCursor();
  EXPECT_NEAR(cursor.x, 0.0f, 0.01f);
  EXPECT_NEAR(cursor.y, 0.0f, 0.01f);
}

struct KeyCase {
  int glfwKey;
  int code;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, MapsToTheEngineCode) {
  EXPECT_EQ(EngineKeyCode(GetParam().glfwKey), GetParam().code);
}

// The function keys and the keypad digits 1 to 9 are checked at both ends of their runs, 44 to 55
// and 56 to 64. The entries with 0 are keys without an engine code.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(KeyCase{GLFW_KEY_W, 3}, KeyCase{GLFW_KEY_E, 8}, KeyCase{GLFW_KEY_P, 15},
                      KeyCase{GLFW_KEY_F, 16}, KeyCase{GLFW_KEY_L, 21}, KeyCase{GLFW_KEY_Z, 22},
                      KeyCase{GLFW_KEY_M, 28}, KeyCase{GLFW_KEY_BACKSPACE, 29},
                      KeyCase{GLFW_KEY_LEFT_SHIFT, 30}, KeyCase{GLFW_KEY_SPACE, 31},
                      KeyCase{GLFW_KEY_DOWN, 35}, KeyCase{GLFW_KEY_RIGHT_CONTROL, 37},
                      KeyCase{GLFW_KEY_ESCAPE, 38}, KeyCase{GLFW_KEY_GRAVE_ACCENT, 41},
                      KeyCase{GLFW_KEY_PAGE_DOWN, 43}, KeyCase{GLFW_KEY_F1, 44},
                      KeyCase{GLFW_KEY_F12, 55}, KeyCase{GLFW_KEY_KP_1, 56},
                      KeyCase{GLFW_KEY_KP_9, 64}, KeyCase{GLFW_KEY_RIGHT_SHIFT, 0},
                      KeyCase{GLFW_KEY_KP_0, 0}, KeyCase{GLFW_KEY_F13, 0},
                      KeyCase{GLFW_KEY_0, 0}, KeyCase{GLFW_KEY_UNKNOWN, 0}));

// Each callback has to return early on a null window; a crash is what would fail this test.
TEST(GlfwCallbacks, WithoutAWindowNothingHappens) {
  OnGlfwKey(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
  OnGlfwMouseButton(nullptr, 0, GLFW_PRESS, 0);
  OnGlfwCursorPos(nullptr, 1.0, 2.0);
  OnGlfwScroll(nullptr, 0.0, 1.0);
  OnGlfwChar(nullptr, 'a');
  OnGlfwIconify(nullptr, 1);
  OnGlfwCloseToBackground(nullptr);
  OnGlfwCloseReparent(nullptr);
  SUCCEED();
}

TEST(GlfwCallbacks, OnlyTheMissingVersionErrorShowsTheNotification) {
  std::vector<SB::Platform::MessageBoxRequest> boxes;
  auto previous = SB::Platform::SetMessageBoxResponder(
      [&](const SB::Platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        return SB::Platform::MessageBoxResult::Ok;
      });
  OnGlfwError(65543, "some other failure");
  EXPECT_TRUE(boxes.empty());
  OnGlfwError(kGlfwVersionUnavailable, "version 4.5 unavailable");
  // Restored before the assertions, because ASSERT_EQ may leave the test early and the responder
  // refers to the local vector boxes.
  SB::Platform::SetMessageBoxResponder(previous);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Notification");
  EXPECT_NE(boxes[0].text.find("Velmora rendering is not supported by your graphics drivers."),
            std::string::npos);
  EXPECT_NE(boxes[0].text.find("\n\nYou may still create and manage projects, but rendering and VR "
                               "will be disabled."),
            std::string::npos);
}

}  // namespace
