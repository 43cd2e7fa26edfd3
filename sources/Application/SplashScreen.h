#pragma once
// The splash screen: an undecorated window with a transparent framebuffer,
// centred in the primary monitor's work area, showing "SplashScreen.gif"
// animated while the engine starts.
//
// The engine thread creates, shows, hides and destroys the window; a thread
// of its own decodes the picture and draws it through the window's own GL
// context (a pass every 20 ms, at most 3000 passes). GLFW must be usable on
// the engine thread: the constructor initialises it when needed.

#include <atomic>
#include <string>
#include <thread>

struct GLFWwindow;

class SplashScreen {
 public:
  static constexpr const char* kFile = "SplashScreen.gif";
  static constexpr int kPasses = 3000;
  static constexpr int kPassMilliseconds = 20;

  // Creates the (hidden) window and starts the animation thread on `file`.
  // Without a display no window is made and nothing else happens.
  explicit SplashScreen(const std::string& file = kFile);
  // Hides when still shown; stops and joins the animation thread; destroys a
  // window that was never shown.
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  // Shows the window when it exists and is hidden.
  void Show();
  // When shown: stops and joins the animation thread (from that thread
  // itself: std::system_error), then hides and destroys the window. A second
  // call does nothing.
  void Hide();

  bool IsCreated() const { return m_created; }
  bool IsHidden() const { return m_hidden; }
  bool IsAnimating() const { return m_running.load(); }
  // Passes drawn so far (for tests: the picture changes between two).
  int GetPassCount() const { return m_passes.load(); }
  GLFWwindow* GetWindow() const { return m_window; }

 private:
  void Animate(std::string file);
  void StopAnimation();

  std::thread m_thread;
  std::atomic<bool> m_running{false};
  bool m_created = false;
  bool m_hidden = true;
  std::atomic<int> m_passes{0};
  GLFWwindow* m_window = nullptr;  // engine thread; the animation thread draws into it
  // The primary monitor's work area, read on the engine thread.
  int m_workX = 0, m_workY = 0, m_workWidth = 0, m_workHeight = 0;
};
