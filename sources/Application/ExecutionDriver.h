#pragma once
// The one door through which a host starts, runs and stops the engine.
//
// Manual: the host calls Initialize once, then Update once per frame on its
// own thread, and stops when IsGoingToExit answers true. Async: RunAsync
// starts a worker thread that runs start-up and then one frame per
// RequestUpdate; Wait blocks until no request is pending and the worker is
// idle. AsyncAuto: after the host's first RequestUpdate every finished frame
// requests the next. Terminate stops and joins the worker (never from the
// worker itself).
//
// The window state is one integer under the state mutex: 0 never shown,
// 1 running in background, 2 going to foreground, 3 going to background,
// 4 running in foreground (the only state that draws), 5 going to exit.
// No operation holds two of the driver's mutexes at once.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Application/vlApplication.h"

struct GLFWwindow;
class CrashDump;
class SplashScreen;

class ExecutionDriver {
 public:
  enum Mode : int32_t { NotInitialized = 0, Manual = 1, Async = 2, AsyncAuto = 3 };
  enum WindowState : int32_t {
    NotShown = 0,
    RunningInBackground = 1,
    GoingToForeground = 2,
    GoingToBackground = 3,
    RunningInForeground = 4,
    GoingToExit = 5,
  };

  ExecutionDriver();
  ~ExecutionDriver();
  ExecutionDriver(const ExecutionDriver&) = delete;
  ExecutionDriver& operator=(const ExecutionDriver&) = delete;

  // Manual start on the calling thread: 0 success, 1 failure.
  int Initialize(bool crashDumps = true, bool torchMode = false);
  // Asynchronous start: 0 once start-up has finished, 1 when stopped before.
  int RunAsync(bool console, bool autoRequest, bool crashDumps = true, bool torchMode = false);
  void Update();
  void RequestUpdate();
  void Wait();
  void Terminate();
  // Back to not initialised from manual mode (there is no worker to stop);
  // the application stays as it is. Nothing in another mode.
  void LeaveManualMode();
  // Manual mode again for an application started before and left with
  // LeaveManualMode (start-up is not run twice). False, changing nothing,
  // when it was never started or the driver is in another mode.
  bool ResumeManualMode();

  void BringForeground();
  void BringBackground();
  void Close();
  bool IsRunningBringBackground() const;
  bool IsGoingToEnterForeground() const;
  bool IsGoingToEnterBackground() const;
  bool IsRunningForeground() const;
  bool IsGoingToExit() const;

  void SetDecorated() { m_decorated = true; }
  // With a window: a click on its close button closes the project and hides
  // the window (true), or makes the window a child of the host's window
  // (false; without a stored host window the close request stands).
  void SetCloseToBackground(bool toBackground);
  // Stores the setting "childWindow"; a child window keeps no close handler
  // (its close button hides it), a detached one re-parents on close.
  void SetIsChildWindow(bool childWindow);

  vlApplication* GetApp() { return &m_app; }
  // The X11 window id of the engine window (null without a window).
  void* GetHWND() const;
  Mode GetMode() const { return static_cast<Mode>(m_mode.load()); }
  bool HasWindow() const { return m_hasWindow; }
  GLFWwindow* GetWindow() const { return m_window; }
  int32_t GetWindowState() const;

  static void DoUpdateFinalize() {}

  // True once another client destroyed the window (it then counts as closed).
  bool IsWindowGone() const { return m_windowGone; }

  // Called on the engine thread after each drawn frame, before the buffer
  // swap, while the back buffer holds the frame (empty: none). A frame during
  // which the window was destroyed from outside is not handed out.
  void SetFrameDrawnCallback(std::function<void()> callback) { m_frameDrawn = std::move(callback); }

 private:
  void CreateConsole();
  void Worker();
  int _Initialize(bool splash, bool crashDumps, bool torchMode);
  int _RunAsync(bool console, bool splash, bool autoRequest, bool crashDumps, bool torchMode);
  void _Update();
  void _RequestUpdate();
  void _Wait();
  void _Terminate();
  void AsyncWorkItem(bool splash, bool autoRequest, bool crashDumps, bool torchMode);
  bool HasDrawCycle() const;
  void SetWindowState(int32_t state);

  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_updateRequested{false};
  std::atomic<bool> m_busy{false};
  std::mutex m_workerMutex;
  std::condition_variable m_requestCondition;
  std::condition_variable m_idleCondition;
  std::atomic<bool> m_initialized{false};
  std::condition_variable m_initializedCondition;
  std::mutex m_initializationMutex;
  std::thread m_worker;
  std::thread::id m_workerId;  // set before the worker starts; read by Terminate
  std::function<void()> m_work;
  std::function<void()> m_frameDrawn;
  vlApplication m_app;
  GLFWwindow* m_window = nullptr;
  double m_previousTime = 0.0;
  int32_t m_windowState = NotShown;
  mutable std::mutex m_stateMutex;
  std::unique_ptr<CrashDump> m_crashDump;
  // From start-up to the first frame.
  std::unique_ptr<SplashScreen> m_splash;
  bool m_decorated = false;
  bool m_hasWindow = true;
  bool m_glfwInitialized = false;
  bool m_windowGone = false;  // destroyed by another client
  std::atomic<int32_t> m_mode{NotInitialized};
};
