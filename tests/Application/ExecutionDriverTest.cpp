// The execution driver with a real GLFW window under Xvfb.
#include "Application/ExecutionDriver.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "Core/Core.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/HostWindow.h"
#include "support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

// Initialised before main runs, so the private home is registered before a test creates its first
// driver.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

bool HasDisplay() { return std::getenv("DISPLAY") != nullptr; }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test body would carry on.
#define REQUIRE_DISPLAY() \
  if (!HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)"

// Polls until the condition holds or 20 s have passed.
template <class Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    // The condition is tried before the clock is looked at, so it runs at least once and a late
    // success still counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Driver, ManualModeRunsOneFramePerUpdate) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.Initialize(false), 0);
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);
  ASSERT_TRUE(driver.HasWindow());
  ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
  EXPECT_NE(driver.GetHWND(), nullptr);
  EXPECT_EQ(driver.GetApp()->GetCore()->GetHWND(), driver.GetHWND());
  // Start-up brought the process-wide HTTP service up with its three connections.
  EXPECT_EQ(WebUtils::Service::GetInstance().GetConnectionCount(), 3);
  // Three updates must give exactly three frames, which also shows that Initialize runs none
  // itself.
  for (int i = 0; i < 3; ++i) driver.Update();
  EXPECT_EQ(driver.GetApp()->GetFrameCount(), 3u);
  EXPECT_FALSE(driver.IsGoingToExit());
  driver.Close();
  EXPECT_TRUE(driver.IsGoingToExit());
  EXPECT_FALSE(ConfigManager::GetBoolVariable("childWindow"));
}

TEST(Driver, AsyncModeRunsExactlyOneFramePerRequest) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  // The second argument picks the mode: false gives Async, where a frame needs a request, and true
  // gives AsyncAuto, where frames go on after the first request.
  ASSERT_EQ(driver.RunAsync(false, false, false), 0);
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
  ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
  for (int i = 0; i < 5; ++i) {
    driver.RequestUpdate();
    // Waiting after each request lets that frame finish before the next is asked for, so five
    // rounds give a count of exactly five.
    driver.Wait();
  }
  EXPECT_EQ(driver.GetApp()->GetFrameCount(), 5u);
  driver.Terminate();
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

TEST(Driver, AsyncAutoWaitReturnsOnlyAfterClose) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.RunAsync(false, true, false), 0);
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::AsyncAuto);
  driver.RequestUpdate();
  // Written on this thread and read on the closer thread, hence atomic.
  std::atomic<bool> waited{false};
  std::thread closer([&] {
    // Frames keep running on their own until the host closes.
    Eventually([&] { return driver.GetApp()->GetFrameCount() >= 10; });
    // Wait must still be blocking here, as Close has not been called yet.
    EXPECT_FALSE(waited.load());
    driver.Close();
  });
  driver.Wait();
  waited = true;
  // Joined before the driver is looked at again, since the closer uses it through a reference.
  closer.join();
  EXPECT_TRUE(driver.IsGoingToExit());
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
  // The engine was released on its own thread before the reset.
  EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
}

TEST(Driver, HiddenEngineKeepsTicking) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.RunAsync(false, true, false), 0);
  // Sent to the background before the first frame, so the window never has to be shown for the
  // engine to run.
  driver.BringBackground();
  driver.RequestUpdate();
  // A single request leads to twenty frames, though the window is hidden.
  EXPECT_TRUE(Eventually([&] { return driver.GetApp()->GetFrameCount() >= 20; }));
  EXPECT_TRUE(driver.IsRunningBringBackground());
  driver.Terminate();
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

// One step of the window-state table: what to do, then the state after one frame.
struct StateStep {
  const char* action;  // "foreground", "background", "close-button", "child", "none", "close"
  // The raw value of GetWindowState. In the table 0 stands until the window is first shown or
  // hidden, 4 goes with a shown window, 1 with one in the background and 5 with the end of the
  // engine.
  int32_t stateAfterFrame;
  bool visibleAfterFrame;
};

struct StateCase {
  const char* name;
  std::vector<StateStep> steps;
};

class WindowStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(WindowStates, FramesApplyTheRequestedState) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.Initialize(false), 0);
  ASSERT_TRUE(driver.HasWindow());
  EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::NotShown);
  for (const StateStep& step : GetParam().steps) {
    SCOPED_TRACE(step.action);
    const std::string action = step.action;
    if (action == "foreground") driver.BringForeground();
    if (action == "background") driver.BringBackground();
    if (action == "close") driver.Close();
    if (action == "child") driver.SetIsChildWindow(true);
    // This sets only GLFW's close flag and does not run the window's close callback. The tests
    // that send a real close request through the X server cover that callback. For "child" the
    // flag comes after the window was made a child, so the frame must hide it and not end the
    // engine.
    if (action == "close-button" || action == "child")
      glfwSetWindowShouldClose(driver.GetWindow(), GLFW_TRUE);
    // Read before the update, so each step is checked for exactly one frame of its own.
    const uint64_t frames = driver.GetApp()->GetFrameCount();
    driver.Update();
    EXPECT_EQ(driver.GetApp()->GetFrameCount(), frames + 1);  // every state updates
    EXPECT_EQ(driver.GetWindowState(), step.stateAfterFrame);
    EXPECT_EQ(glfwGetWindowAttrib(driver.GetWindow(), GLFW_VISIBLE) != 0, step.visibleAfterFrame);
  }
}

// The "none" steps show that a state lasts without being asked for again. The two endings differ
// in visibility: the close button hides the window, while a Close from the host leaves it shown in
// the same state 5.
INSTANTIATE_TEST_SUITE_P(
    Driver, WindowStates,
    ::testing::Values(StateCase{"never_shown", {{"none", 0, false}, {"none", 0, false}}},
                      StateCase{"show_hide_show",
                                {{"foreground", 4, true},
                                 {"none", 4, true},
                                 {"background", 1, false},
                                 {"none", 1, false},
                                 {"foreground", 4, true}}},
                      StateCase{"close_button_ends",
                                {{"foreground", 4, true}, {"close-button", 5, false}}},
                      StateCase{"close_button_of_child_hides",
                                {{"foreground", 4, true}, {"child", 1, false}, {"none", 1, false}}},
                      StateCase{"host_close", {{"foreground", 4, true}, {"close", 5, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Driver, WithoutADisplayInitializeFails) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because unsetenv may make the pointer from getenv invalid.
  const std::optional<std::string> saved =
      display ? std::optional<std::string>(display) : std::nullopt;
  unsetenv("DISPLAY");
  VelmoraTest::RecordingSink sink;
  {
    ExecutionDriver driver;
    EXPECT_EQ(driver.Initialize(false), 1);
    EXPECT_FALSE(driver.HasWindow());
    EXPECT_EQ(driver.GetHWND(), nullptr);
    driver.Update();  // nothing to run
    EXPECT_EQ(driver.GetApp()->GetFrameCount(), 0u);
  }
  // Put back only after the driver is gone. Without this, the tests that follow in this process
  // would find no display and skip.
  if (saved) setenv("DISPLAY", saved->c_str(), 1);
  EXPECT_TRUE(sink.Contains("Failed to initialize GLFW"));
}

TEST(Driver, WrongModeCallsAreReportedAndChangeNothing) {
  REQUIRE_DISPLAY();
  VelmoraTest::RecordingSink sink;
  {
    ExecutionDriver driver;
    // On a driver that was never started, Wait must report and return; blocking would hang the
    // test.
    driver.Wait();
    EXPECT_TRUE(sink.Contains("Execution Driver is not in async mode, nothing to wait for"));
    driver.Terminate();
    EXPECT_TRUE(sink.Contains("Execution Driver is not in async mode, nothing to terminate"));
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    ASSERT_EQ(driver.RunAsync(false, false, false), 0);
    // In async mode the frames belong to the engine thread, so this call is refused and the count
    // stays 0.
    driver.Update();
    EXPECT_TRUE(sink.Contains("\"Update\" should not be called if in async mode"));
    EXPECT_EQ(driver.GetApp()->GetFrameCount(), 0u);
    EXPECT_EQ(driver.Initialize(false), 1);
    EXPECT_TRUE(sink.Contains("Execution Driver was previously initialized"));
    EXPECT_EQ(driver.RunAsync(false, false, false), 1);
    EXPECT_TRUE(sink.Contains("Execution Driver was already initialized"));
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
    // The refused calls must not have harmed the running engine: one request still gives one
    // frame, and the count is 1.
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetApp()->GetFrameCount(), 1u);
    driver.Terminate();
  }
  {
    ExecutionDriver driver;
    driver.RequestUpdate();
    EXPECT_TRUE(sink.Contains("Execution Driver is not in async mode"));
  }
}

// Publishes a scroll on the engine window through the X server, so the
// listener runs on the engine thread inside the frame.
class TerminatingListener : public SB::EventListener<SB::BasicEvents::OnScrollEvent> {
 public:
  explicit TerminatingListener(ExecutionDriver* driver) : m_driver(driver) {}
  void OnEvent(const SB::BasicEvents::OnScrollEvent&) override {
    try {
      // Runs on the engine thread, which would have to wait for its own end. The refusal arrives
      // as a std::system_error and is caught here so that it does not travel on into the engine's
      // event dispatch.
      m_driver->Terminate();
    } catch (const std::system_error&) {
      refused = true;
    }
    // Set last, so once the host thread sees it, the value of refused is final.
    called = true;
  }
  std::atomic<bool> called{false};
  std::atomic<bool> refused{false};

 private:
  ExecutionDriver* m_driver;
};

TEST(Driver, TerminateFromTheEngineThreadIsRefused) {
  REQUIRE_DISPLAY();
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  ExecutionDriver driver;
  ASSERT_EQ(driver.RunAsync(false, true, false), 0);
  TerminatingListener listener(&driver);
  // The listener is a local declared after the driver and is therefore destroyed first, so it has
  // to be removed again before the test ends.
  driver.GetApp()->GetCore()->GetEventManager()->AddListener<SB::BasicEvents::OnScrollEvent>(
      &listener, 0x7FFFFFFFFFFFFFFFull);
  driver.BringForeground();
  driver.RequestUpdate();
  // The click needs a window that is on screen, so the test waits until the engine has shown it.
  ASSERT_TRUE(Eventually([&] { return driver.IsRunningForeground(); }));
  const auto id = reinterpret_cast<uintptr_t>(driver.GetHWND());
  // In X11, button 4 is one notch of the wheel upwards, which GLFW delivers as a scroll and not as
  // a button press. The handle is the X window id held in a pointer.
  const std::string click = "xdotool click --window " + std::to_string(id) + " 4";
  EXPECT_TRUE(Eventually([&] {
    // The click is repeated until the listener has run, and not sent again after that.
    if (!listener.called) VelmoraTest::RunCommand(click);
    return listener.called.load();
  }));
  EXPECT_TRUE(listener.refused);
  // The engine is still running and stops normally from the host thread.
  const uint64_t frames = driver.GetApp()->GetFrameCount();
  EXPECT_TRUE(Eventually([&] { return driver.GetApp()->GetFrameCount() > frames + 3; }));
  driver.GetApp()->GetCore()->GetEventManager()->RemoveListener<SB::BasicEvents::OnScrollEvent>(
      &listener);
  driver.Terminate();
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

// What a window manager sends when the user clicks the close button.
void SendCloseRequest(unsigned long window) {
  // Uses a connection of its own, so the request reaches the engine window from outside, as one
  // from a window manager would.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 means the data is read as longs: the first names the protocol, the second is the
  // time.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server sends the event to the client that created the window,
  // which is the engine.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Closing the connection also sends what is still buffered, so no separate flush is needed.
  XCloseDisplay(display);
}

// Runs frames until the state is reached (the request travels through the X server).
// Bounded by time, not by a frame count: under load the X server may take
// longer than many frames.
bool FramesUntil(ExecutionDriver& driver, int32_t state) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    // The short pause gives the request time to arrive and keeps the loop from spinning.
    std::this_thread::sleep_for(2ms);
    driver.Update();
    if (driver.GetWindowState() == state) return true;
  }
  return false;
}

TEST(Driver, CloseButtonEndsTheEngineUnlessAHandlerTakesIt) {
  REQUIRE_DISPLAY();
  {
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    driver.BringForeground();
    // The window has to be in the foreground before the close request is sent, and it takes a
    // frame to apply that.
    driver.Update();
    SendCloseRequest(reinterpret_cast<uintptr_t>(driver.GetHWND()));
    EXPECT_TRUE(FramesUntil(driver, ExecutionDriver::GoingToExit));
  }
  {
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    // With this setting the same request hides the window and the engine lives on.
    driver.SetCloseToBackground(true);
    driver.BringForeground();
    driver.Update();
    SendCloseRequest(reinterpret_cast<uintptr_t>(driver.GetHWND()));
    EXPECT_TRUE(FramesUntil(driver, ExecutionDriver::RunningInBackground));
    EXPECT_EQ(glfwGetWindowAttrib(driver.GetWindow(), GLFW_VISIBLE), 0);
  }
}

// A plain X11 window stands for the host's window. The engine window that is
// closed with the re-parenting handler becomes its child, fills it, and the
// engine goes on drawing.
TEST(Driver, CloseButtonOfAReparentableWindowMovesItIntoTheHostWindow) {
  REQUIRE_DISPLAY();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window host =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
  XMapWindow(display, host);
  // Makes the server handle the creation and mapping now. The engine uses a different connection
  // and might otherwise name a window that does not exist yet.
  XSync(display, False);
  {
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    driver.SetIsChildWindow(false);  // installs the re-parenting close handler
    SB::HostWindow::SetHostParent(driver.GetWindow(), host);
    EXPECT_EQ(SB::HostWindow::GetHostParent(driver.GetWindow()), host);
    driver.BringForeground();
    driver.Update();
    const unsigned long engine = reinterpret_cast<uintptr_t>(driver.GetHWND());
    SendCloseRequest(engine);
    // Asks the X server anew on each call, so the loop below sees the window tree as it is at that
    // moment.
    const auto listed = [&] {
      return VelmoraTest::RunCommand("xwininfo -children -id " + std::to_string(host)).output;
    };
    char engineId[32];
    // xwininfo prints window ids in hexadecimal with 0x in front, so the id is written the same
    // way to be found in its output.
    std::snprintf(engineId, sizeof engineId, "0x%lx", engine);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (listed().find(engineId) == std::string::npos && std::chrono::steady_clock::now() < end) {
      driver.Update();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(listed().find(engineId), std::string::npos) << listed();
    // It fills the host window's rectangle.
    for (int i = 0; i < 20; ++i) driver.Update();
    const std::string geometry =
        VelmoraTest::RunCommand("xwininfo -id " + std::to_string(engine)).output;
    // The size is that of the host window created above, 320 by 200.
    EXPECT_NE(geometry.find("Width: 320"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 200"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Relative upper-left X:  0"), std::string::npos) << geometry;
    // The engine keeps running and drawing into it.
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::RunningInForeground);
    EXPECT_FALSE(driver.IsGoingToExit());
    const uint64_t frames = driver.GetApp()->GetFrameCount();
    for (int i = 0; i < 3; ++i) driver.Update();
    EXPECT_GT(driver.GetApp()->GetFrameCount(), frames);
  }
  // Destroying a window destroys its children too, so the driver's scope ends first and the engine
  // window is not taken away from under it.
  XDestroyWindow(display, host);
  XCloseDisplay(display);
}

// Without a stored host window the close request stands.
TEST(Driver, ReparentingWithoutAHostWindowCloses) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.Initialize(false), 0);
  // No SetHostParent call is made in this test, so there is no window to move into.
  driver.SetCloseToBackground(false);
  driver.BringForeground();
  driver.Update();
  SendCloseRequest(reinterpret_cast<uintptr_t>(driver.GetHWND()));
  EXPECT_TRUE(FramesUntil(driver, ExecutionDriver::GoingToExit));
}

TEST(Driver, HotKeysReachTheEngineAsKeyMinusOne) {
  REQUIRE_DISPLAY();
  ExecutionDriver driver;
  ASSERT_EQ(driver.Initialize(false), 0);
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(driver.GetWindow(), GLFW_KEY_F1, GLFW_PRESS, 0), 0)
      << "taken only once the window has been in the foreground";
  driver.BringForeground();
  driver.Update();
  GLFWwindow* window = driver.GetWindow();
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(window, GLFW_KEY_F1, GLFW_PRESS, 0),
            SB::HostWindow::kHotKeyF1);
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(window, GLFW_KEY_P, GLFW_PRESS, GLFW_MOD_ALT),
            SB::HostWindow::kHotKeyAltP);
  // P counts only together with Alt, and F1 only on the press itself: repeat and release give 0,
  // so holding the key fires once.
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(window, GLFW_KEY_P, GLFW_PRESS, 0), 0);
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(window, GLFW_KEY_F1, GLFW_REPEAT, 0), 0);
  EXPECT_EQ(SB::HostWindow::TranslateHotKey(window, GLFW_KEY_F1, GLFW_RELEASE, 0), 0);

  // Through the X server to the application's hot-key handler, and no key
  // event for it.
  if (VelmoraTest::RunCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
  struct KeyLog : SB::EventListener<SB::BasicEvents::OnKeyEvent> {
    std::vector<std::pair<int, int>> keys;
    void OnEvent(const SB::BasicEvents::OnKeyEvent& event) override {
      keys.emplace_back(event.key, event.rawKey);
    }
  } log;
  // In manual mode events are handled inside Update on this thread, so the log needs no lock.
  driver.GetApp()->GetCore()->GetEventManager()->AddListener<SB::BasicEvents::OnKeyEvent>(
      &log, 0x7FFFFFFFFFFFFFFFull);
  const std::string id = std::to_string(reinterpret_cast<uintptr_t>(driver.GetHWND()));
  ASSERT_EQ(VelmoraTest::RunCommand("xdotool key --window " + id + " F1").status, 0);
  // Stops as soon as the hot key arrives, and after 300 frames at the latest.
  for (int i = 0; i < 300 && driver.GetApp()->GetLastHotKey() == 0; ++i) driver.Update();
  EXPECT_EQ(driver.GetApp()->GetLastHotKey(), SB::HostWindow::kHotKeyF1);
  // Some more frames give a stray key event time to show up before the log is checked.
  for (int i = 0; i < 10; ++i) driver.Update();
  EXPECT_TRUE(log.keys.empty()) << "a hot key is no key event";
  // The log is destroyed before the driver, so it must not stay registered.
  driver.GetApp()->GetCore()->GetEventManager()->RemoveListener<SB::BasicEvents::OnKeyEvent>(&log);
}

}  // namespace
