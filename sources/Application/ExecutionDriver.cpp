/*
 * Runs the engine's life from start-up through frames to teardown, either on the caller's thread
 * or on one worker thread. Both ways share the same start-up and the same frame step; the worker
 * only adds a request flag, a busy flag and two condition variables around them. Show, hide and
 * close calls just record a window state, which the next frame carries out, so nothing happens to
 * the window until a frame runs. The OpenGL context is current on the thread that ran start-up,
 * and teardown has to take it over before GL objects are deleted.
 */
#include "Application/ExecutionDriver.h"
#include "Application/SplashScreen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GLFWCallbacks/GLFWCallbacks.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "TaskManager/TaskManager.h"
#include "crash/CrashDump.h"
#include "platform/GLCapabilities.h"
#include "platform/HostWindow.h"
#include "platform/SBGL.h"
#include "platform/SystemInfo.h"

// Defined here rather than in the header because the unique_ptr members point to CrashDump and
// SplashScreen, which the header only forward-declares; creating or destroying them needs the
// complete types.
ExecutionDriver::ExecutionDriver() = default;

// The order matters: the worker is joined first, then the context is made current here, then the
// application and the shader programs are freed, and only then do the window and GLFW go. Deleting
// GL objects after the window would leave them without a context.
ExecutionDriver::~ExecutionDriver() {
  _Terminate();
  m_splash.reset();  // no frame ran
  // The worker released the context when it ended; the objects Free deletes
  // need it current on this thread.
  if (m_window) {
    glfwMakeContextCurrent(m_window);
    SB::GL::SetEntryPointsLoaded(true);
  }
  // A worker that stopped on going-to-exit has already reset the
  // application; freeing it again would only warn.
  if (m_app.GetCore()) m_app.Free();
  m_crashDump.reset();
  // The cached programs belong to this window's context.
  if (m_window) SB::ShaderManager::GetInstance().Release();
  if (m_window) {
    SB::HostWindow::StopUploadContext();
    SB::GL::SetEntryPointsLoaded(false);
    glfwMakeContextCurrent(nullptr);
    glfwSetWindowUserPointer(m_window, nullptr);
    SB::HostWindow::DestroyWindow(m_window);
    m_window = nullptr;
  }
  // The flag is set only while glfwInit has succeeded without a matching glfwTerminate, so a
  // failed start-up does not terminate GLFW a second time.
  if (m_glfwInitialized) glfwTerminate();
}

// The test is repeated after the assert, so where execution goes on past it, a second call returns
// 1 and leaves mode and application untouched.
int ExecutionDriver::Initialize(bool crashDumps, bool torchMode) {
  const bool fresh = m_mode == NotInitialized;
  VLASSERT(fresh, "Execution Driver was previously initialized");
  if (!fresh) return 1;
  m_mode = Manual;
  return _Initialize(true, crashDumps, torchMode);
}

int ExecutionDriver::RunAsync(bool console, bool autoRequest, bool crashDumps, bool torchMode) {
  const bool fresh = m_mode == NotInitialized;
  VLASSERT(fresh, "Execution Driver was already initialized");
  if (!fresh) return 1;
  // Relies on AsyncAuto directly following Async in the enum: 2 + 1 = 3 with autoRequest,
  // otherwise 2.
  m_mode = Async + (autoRequest ? 1 : 0);
  return _RunAsync(console, true, autoRequest, crashDumps, torchMode);
}

void ExecutionDriver::Update() {
  const bool manual = m_mode == Manual;
  VLASSERT(manual, "\"Update\" should not be called if in async mode");
  if (manual) _Update();
}

void ExecutionDriver::RequestUpdate() {
  VLASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode");
  _RequestUpdate();
}

void ExecutionDriver::Wait() {
  const bool async = m_mode == Async || m_mode == AsyncAuto;
  VLASSERT(async, "Execution Driver is not in async mode, nothing to wait for");
  if (async) _Wait();
}

void ExecutionDriver::Terminate() {
  const bool async = m_mode == Async || m_mode == AsyncAuto;
  VLASSERT(async, "Execution Driver is not in async mode, nothing to terminate");
  if (async) _Terminate();
}

// Only the mode changes. The destructor still frees the application, because it looks at the core
// and the window, not at the mode.
void ExecutionDriver::LeaveManualMode() {
  if (m_mode == Manual) m_mode = NotInitialized;
}

bool ExecutionDriver::ResumeManualMode() {
  if (m_mode != NotInitialized || !m_app.GetCore()) return false;
  m_mode = Manual;
  return true;
}

// The host may write this from its own thread while the engine thread reads it. A later call
// replaces a state that no frame has handled yet.
void ExecutionDriver::SetWindowState(int32_t state) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_windowState = state;
}

int32_t ExecutionDriver::GetWindowState() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_windowState;
}

// These three only record a wish. In Async mode without automatic requests, the host must also
// request an update before the window follows.
void ExecutionDriver::BringForeground() { SetWindowState(GoingToForeground); }
void ExecutionDriver::BringBackground() { SetWindowState(GoingToBackground); }
void ExecutionDriver::Close() { SetWindowState(GoingToExit); }
bool ExecutionDriver::IsRunningBringBackground() const {
  return GetWindowState() == RunningInBackground;
}
bool ExecutionDriver::IsGoingToEnterForeground() const {
  return GetWindowState() == GoingToForeground;
}
bool ExecutionDriver::IsGoingToEnterBackground() const {
  return GetWindowState() == GoingToBackground;
}
bool ExecutionDriver::IsRunningForeground() const {
  return GetWindowState() == RunningInForeground;
}
bool ExecutionDriver::IsGoingToExit() const { return GetWindowState() == GoingToExit; }
bool ExecutionDriver::HasDrawCycle() const { return GetWindowState() == RunningInForeground; }

// GLFW keeps one close callback per window, so this and SetIsChildWindow replace each other's
// choice and the last call wins.
void ExecutionDriver::SetCloseToBackground(bool toBackground) {
  if (m_window && m_hasWindow)
    glfwSetWindowCloseCallback(m_window,
                               toBackground ? OnGlfwCloseToBackground : OnGlfwCloseReparent);
}

void ExecutionDriver::SetIsChildWindow(bool childWindow) {
  // With no callback, GLFW's close flag simply stays set, and the next _Update sees it, finds
  // childWindow true and hides the window instead of exiting.
  if (m_window && m_hasWindow)
    glfwSetWindowCloseCallback(m_window, childWindow ? nullptr : OnGlfwCloseReparent);
  ConfigManager::SetBoolVariable("childWindow", childWindow);
}

void* ExecutionDriver::GetHWND() const {
  if (!m_window) return nullptr;
  return reinterpret_cast<void*>(SB::HostWindow::GetNativeWindow(m_window));
}

void ExecutionDriver::CreateConsole() { SB::HostWindow::CreateConsole(); }

int ExecutionDriver::_Initialize(bool splash, bool crashDumps, bool torchMode) {
  Print(LOG_INFO, "Working directory: %s", GetWorkingDirectory().c_str());
  m_app.SetupFileSystem();
  m_app.SetTorchMode(torchMode);
  const std::string crashFolder =
      SB::FileSystem::GetAbsolutePath("CrashDumps", SB::Location::Documents).string();
  if (crashDumps && !m_crashDump) {
    m_crashDump = std::make_unique<CrashDump>();
    m_crashDump->SetPathForSavingCrashDumps(crashFolder);
    m_crashDump->SetBuildNumber(m_app.GetBuildNumber(), m_app.GetGitDescribe());
    // The handler captures the application's address, which stays valid because the driver cannot
    // be copied and holds the application by value.
    vlApplication* app = &m_app;
    m_crashDump->AddPostMortem([app] {
      // Only the projects: after a crash no menu is built again.
      if (Core* core = app->GetCore()) core->CloseProjects();
      app->Free();
      glfwTerminate();
      // _Exit skips static destructors and atexit handlers, which would otherwise run over the
      // state just freed in a crashed process.
      std::_Exit(-1);
    });
  }
  const MemoryStatus memory = GetMemoryStatus();
  Print(LOG_INFO, "-------------------------- RAM USAGE --------------------------");
  Print(LOG_INFO, "There is\t%llu percent of memory in use.",
        (unsigned long long)memory.memoryLoad);
  Print(LOG_INFO, "There are %llu total of physical memory.",
        (unsigned long long)memory.totalPhysical);
  Print(LOG_INFO, "There are %llu free of physical memory.",
        (unsigned long long)memory.availablePhysical);
  Print(LOG_INFO, "There are %llu total of paging file.", (unsigned long long)memory.totalPageFile);
  Print(LOG_INFO, "There are %llu free of paging file.",
        (unsigned long long)memory.availablePageFile);
  Print(LOG_INFO, "There are %llu total of virtual memory.",
        (unsigned long long)memory.totalVirtual);
  Print(LOG_INFO, "There are %llu free of virtual memory.",
        (unsigned long long)memory.availableVirtual);
  Print(LOG_INFO, "There are %llu free of extended memory.",
        (unsigned long long)memory.availableExtendedVirtual);
  Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
  if (splash && !m_splash) {
    m_splash = std::make_unique<SplashScreen>();
    m_splash->Show();
  }

  glfwSetErrorCallback(OnGlfwError);
  Print(LOG_INFO, "Compiled against GLFW %d.%d.%d", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR,
        GLFW_VERSION_REVISION);
  if (!glfwInit()) {
    Print(LOG_ERROR, "Failed to initialize GLFW");
    m_hasWindow = false;
    return 1;
  }
  m_glfwInitialized = true;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, m_decorated ? GLFW_TRUE : GLFW_FALSE);
  // Created hidden: the window first appears when _Update handles GoingToForeground.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);

  // A monitor that reports no physical size (virtual displays do) counts as 96 dpi.
  int ppiX = 96, ppiY = 96;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    int widthMM = 0, heightMM = 0;
    glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
    if (mode && widthMM > 0 && heightMM > 0) {
      // Pixels per inch from the width in millimetres: 1920 pixels over 508 mm give 25.4 / 508 *
      // 1920 = 96.
      ppiX = static_cast<int>(std::lround(25.4f / static_cast<float>(widthMM) * mode->width));
      ppiY = static_cast<int>(std::lround(25.4f / static_cast<float>(heightMM) * mode->height));
    }
  }
  if (ppiX <= 0) ppiX = 96;
  if (ppiY <= 0) ppiY = 96;
  // Integer arithmetic that multiplies first, so 96 becomes 6912 / 95 = 72.
  m_app.SetDPI(ppiX * 72 / 95, ppiY * 72 / 95);
  // Both sides are scaled by the horizontal dpi, which keeps the window at 3:2 even if the two
  // densities differ; 96 dpi gives a width of 1200 and a height of about 800.
  const int width = static_cast<int>(static_cast<float>(ppiX) * 12.5f);
  const int height = static_cast<int>(static_cast<float>(ppiX) * 8.333333f);
  m_window = glfwCreateWindow(width, height, "Velmora", nullptr, nullptr);
  if (!m_window) {
    m_splash.reset();  // its window goes with GLFW
    glfwTerminate();
    // GLFW is already shut down here, so the flag is cleared to keep the destructor from doing it
    // again. The application is still initialised below, without a window.
    m_glfwInitialized = false;
    Print(LOG_ERROR, "Failed to create window");
    m_hasWindow = false;
  } else {
    glfwSetWindowUserPointer(m_window, this);
    glfwMakeContextCurrent(m_window);
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (major < 3) {
      Print(LOG_ERROR, "failed to initialize OpenGL");
    } else {
      SB::GL::SetEntryPointsLoaded(true);
      // Brick textures are made half on this shared context's thread.
      if (!SB::HostWindow::StartUploadContext(m_window)) {
        Print(LOG_INFO, "No shared upload context: textures are made on the engine's thread");
      }
    }
    Print(LOG_INFO, "OpenGL %s GLSL: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
          reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
    Print(LOG_INFO, "-------------------------- VRAM USAGE --------------------------");
    // The three queries below belong to this extension; without it they would raise a GL error and
    // leave the values at zero.
    if (ContextOffersExtension("GL_NVX_gpu_memory_info")) {
      GLint dedicated = 0, total = 0, available = 0;
      glGetIntegerv(0x9047, &dedicated);
      glGetIntegerv(0x9048, &total);
      glGetIntegerv(0x9049, &available);
      Print(LOG_INFO, "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t %d kb.", dedicated);
      Print(LOG_INFO, "GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX %d Kb", total);
      Print(LOG_INFO, "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX %d Kb", available);
    } else {
      Print(LOG_INFO, "GL_NVX_gpu_memory_info is missing: free video memory is not reported");
    }
    Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
    glEnable(GL_FRAMEBUFFER_SRGB);
    InstallGlfwCallbacks(m_window);
    glfwSwapInterval(1);
    SB::HostWindow::InstallErrorHandler();
  }
  m_app.SetHasGlfw(m_hasWindow);
  if (m_app.Init() != 0) return 1;
  if (m_hasWindow) m_app.InjectHWND(GetHWND());
  ConfigManager::SetBoolVariable("childWindow", false);
  // Taken at the end of start-up, so the first frame's time step does not include the time
  // start-up took.
  m_previousTime = glfwGetTime();
  return 0;
}

// One frame: poll events, update the application, apply the requested window state, then draw or
// idle. Without a window it only drops the splash screen and returns.
void ExecutionDriver::_Update() {
  m_splash.reset();  // hidden and destroyed on the first frame
  if (!m_hasWindow || !m_window) return;
  const double now = glfwGetTime();
  const float dt = static_cast<float>(now - m_previousTime);
  m_previousTime = now;
  glfwPollEvents();
  // A window destroyed by another client counts as closed.
  if (!m_windowGone && !SB::HostWindow::WindowExists(m_window)) {
    Print(LOG_WARNING, "The engine window was destroyed from outside; treating it as closed");
    m_windowGone = true;
    // Setting the close flag sends a vanished window through the same branch as a click on the
    // close button, later in this frame.
    glfwSetWindowShouldClose(m_window, GLFW_TRUE);
  }
  m_app.Update(dt);
  // Called before the lock is taken: the state mutex is not recursive, so a query of the window
  // state from inside OnShow would deadlock under it.
  if (IsGoingToEnterForeground()) m_app.OnShow();
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_windowState == GoingToForeground) {
      m_windowState = RunningInForeground;
      glfwShowWindow(m_window);
      glfwFocusWindow(m_window);
      SB::HostWindow::ApplyIcon(m_window);
      SB::HostWindow::RegisterHotKeys(m_window);
    }
    if (glfwWindowShouldClose(m_window) || m_windowState == GoingToBackground) {
      const bool wasGoingToBackground = m_windowState == GoingToBackground;
      // The flag is cleared so that a window hidden now can be shown again later without closing
      // at once.
      glfwSetWindowShouldClose(m_window, GLFW_FALSE);
      if (!m_windowGone) glfwHideWindow(m_window);
      // A requested hide, or any close of a child window, keeps the engine running in the
      // background. A close from RunningInForeground with childWindow false gives GoingToExit,
      // which ends the worker or tells a manual host to stop.
      m_windowState = ConfigManager::GetBoolVariable("childWindow") || wasGoingToBackground
                          ? RunningInBackground
                          : GoingToExit;
    }
  }
  // Measured after the update, so the 10 ms below start here. The deadline is a point in time, so
  // time spent in DrawHiddenFrame is taken off the wait.
  const auto start = std::chrono::steady_clock::now();
  if (HasDrawCycle() && !m_windowGone) {
    SB::ScreenBufferSizes sizes;
    // The window may have been destroyed while the frame updated (the first
    // frames take long). Drawing onto a drawable that no longer exists makes
    // Mesa's software GLX size its buffers from a failed geometry query and
    // abort the process ("stack smashing detected"), so the frame is drawn
    // only once the window has answered for its sizes.
    if (!SB::HostWindow::QueryWindowSizes(m_window, sizes.m_framebufferWidth,
                                          sizes.m_framebufferHeight, sizes.m_windowWidth,
                                          sizes.m_windowHeight)) {
      Print(LOG_WARNING, "The engine window was destroyed from outside; treating it as closed");
      m_windowGone = true;
      glfwSetWindowShouldClose(m_window, GLFW_TRUE);
      // The close flag set above is handled by the next _Update, as the state block of this frame
      // has already run.
      return;
    }
    m_app.SetScreenViewportSize(sizes);
    m_app.DrawAll();
    // Another client may destroy the window while the frame is drawn
    // (xdotool windowclose). The GL driver then fails on a drawable that no
    // longer exists, and what its back buffer reads back is no frame: the
    // frame is neither handed out nor swapped, and the window counts as
    // closed, as between frames.
    if (SB::HostWindow::WindowExists(m_window)) {
      if (m_frameDrawn) m_frameDrawn();
      glfwSwapBuffers(m_window);
    } else {
      Print(LOG_WARNING, "The engine window was destroyed from outside; treating it as closed");
      m_windowGone = true;
      glfwSetWindowShouldClose(m_window, GLFW_TRUE);
    }
  } else if (m_windowGone || !m_app.DrawHiddenFrame()) {
    // A missing window short-circuits the condition, so DrawHiddenFrame is not called for it and a
    // capture waiting for frames is ended here.
    if (m_windowGone) m_app.AbortCapture("the engine's window is gone, so no frame can be drawn");
    // Hidden, frames only tick, 10 ms apart; a step of another program's
    // request queued for the engine thread starts the next one at once.
    // While a video is captured the capture target gets its off-screen
    // frame instead, one per tick, without waiting: the video's clock is
    // its frame count, not the wall clock.
    TaskManager::GetInstance()->WaitForMainThreadWork(start + std::chrono::milliseconds(10));
  }
}

// Start-up is the worker's first work item: the request below triggers it, and the caller sleeps
// until it reports completion or a stop.
int ExecutionDriver::_RunAsync(bool console, bool splash, bool autoRequest, bool crashDumps,
                               bool torchMode) {
  if (console) CreateConsole();
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_stop = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_initializationMutex);
    m_initialized = false;
  }
  // The flags and the work function are set before the thread exists, so the worker cannot see old
  // values.
  m_work = [this, splash, autoRequest, crashDumps, torchMode] {
    AsyncWorkItem(splash, autoRequest, crashDumps, torchMode);
  };
  m_worker = std::thread(&ExecutionDriver::Worker, this);
  _RequestUpdate();
  std::unique_lock<std::mutex> lock(m_initializationMutex);
  while (!m_initialized) {
    if (m_stop) {
      // The initialization mutex is released first, which keeps the rule that no two of the
      // driver's mutexes are held together.
      lock.unlock();
      std::lock_guard<std::mutex> workerLock(m_workerMutex);
      m_idleCondition.notify_all();
      return 1;
    }
    m_initializedCondition.wait(lock);
  }
  return m_stop ? 1 : 0;
}

// Sleeps until a request arrives, runs one work item and repeats. Requests are a flag, not a
// count: three made during one frame lead to one more frame.
void ExecutionDriver::Worker() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_workerMutex);
      while (!m_updateRequested) {
        // The worker is idle at this point, so threads in _Wait are woken to check their condition
        // again.
        m_idleCondition.notify_all();
        if (m_stop) break;
        m_requestCondition.wait(lock);
      }
      if (m_stop && !m_updateRequested) break;
      // Busy is raised and the request cleared under one lock, so _Wait cannot catch a moment
      // where both are false although a frame is about to run.
      m_busy = true;
      m_updateRequested = false;
      // A stop wins over a pending request. This is the usual end in AsyncAuto, where the closing
      // frame has already requested its successor; that frame is dropped.
      if (m_stop) {
        m_busy = false;
        m_idleCondition.notify_all();
        break;
      }
    }
    // Runs without the worker mutex, because the work item locks it itself, in _RequestUpdate and
    // when it sets the stop flag.
    m_work();
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_busy = false;
    m_idleCondition.notify_all();
  }
  // Hand the context back, so the destroying thread can release GL objects.
  if (m_window) glfwMakeContextCurrent(nullptr);
}

void ExecutionDriver::AsyncWorkItem(bool splash, bool autoRequest, bool crashDumps,
                                    bool torchMode) {
  // The first call after RunAsync does start-up and later ones a frame each, so start-up never
  // draws.
  if (!m_initialized) {
    _Initialize(splash, crashDumps, torchMode);
    std::lock_guard<std::mutex> lock(m_initializationMutex);
    m_initialized = true;
    m_initializedCondition.notify_all();
  } else {
    _Update();
    // Requested while the worker is still busy, so in AsyncAuto _Wait finds no idle moment between
    // frames and, once frames are running, returns only after a stop.
    if (autoRequest) _RequestUpdate();
  }
  // Checked after start-up as well as after a frame, so a Close made during start-up ends the
  // worker without a frame.
  if (IsGoingToExit()) {
    {
      std::lock_guard<std::mutex> lock(m_workerMutex);
      m_stop = true;
      m_idleCondition.notify_all();
      m_requestCondition.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(m_initializationMutex);
      m_initialized = true;
      m_initializedCondition.notify_all();
    }
    // Release the engine here, on the thread holding the context, so the
    // core and its threads end before the application object is reset.
    m_app.Reset();
  }
}

void ExecutionDriver::_RequestUpdate() {
  std::lock_guard<std::mutex> lock(m_workerMutex);
  // Set under the mutex so that the worker cannot test the flag, miss this change and then sleep
  // through the notification.
  m_updateRequested = true;
  m_requestCondition.notify_all();
}

void ExecutionDriver::_Wait() {
  std::unique_lock<std::mutex> lock(m_workerMutex);
  while (m_updateRequested || m_busy) {
    if (m_stop) {
      // Unlocked before _Terminate, which locks the same mutex and then joins a worker that also
      // needs it to finish. The join also makes the caller wait until the worker has reset the
      // application.
      lock.unlock();
      _Terminate();
      return;
    }
    m_idleCondition.wait(lock);
  }
  if (m_stop) {
    lock.unlock();
    _Terminate();
  }
}

// Also used by the destructor, where there may be no worker; then nothing is joined and only the
// flags and the mode are reset.
void ExecutionDriver::_Terminate() {
  // A thread that joins itself would never return, so this is refused before any flag changes.
  if (m_worker.joinable() && std::this_thread::get_id() == m_worker.get_id()) {
    Print(LOG_ERROR, "Terminate was called from the engine thread; refused");
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ExecutionDriver::Terminate on the engine thread");
  }
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_stop = true;
    m_idleCondition.notify_all();
    m_requestCondition.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(m_initializationMutex);
    // Releases a thread still waiting in _RunAsync for start-up, which would otherwise sleep on
    // after the worker has gone.
    m_initialized = true;
    m_initializedCondition.notify_all();
  }
  if (m_worker.joinable()) m_worker.join();
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    // Reset only after the join: cleared earlier, the worker could miss the stop and the join
    // would not return.
    m_stop = false;
    m_updateRequested = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_initializationMutex);
    m_initialized = false;
  }
  // Cleared last, because this mode lets RunAsync assign a new thread to m_worker, and assigning
  // over a joinable std::thread ends the process.
  m_mode = NotInitialized;
}
