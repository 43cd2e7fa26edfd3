#include "Application/SplashScreen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <system_error>

#include "Application/SplashImage.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"

namespace {
// One splash window per process.
std::atomic<int> g_splashWindows{0};
}  // namespace

SplashScreen::SplashScreen(const std::string& file) {
  if (!glfwInit()) {
    const char* reason = nullptr;
    glfwGetError(&reason);
    Print(LOG_WARNING, "No splash screen: the window system cannot be reached (%s)",
          reason ? reason : "no reason given");
    return;
  }
  if (g_splashWindows.fetch_add(1) != 0) {
    g_splashWindows.fetch_sub(1);
    Print(LOG_WARNING, "No splash screen: one is already shown");
    return;
  }
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    glfwGetMonitorWorkarea(monitor, &m_workX, &m_workY, &m_workWidth, &m_workHeight);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "SplashWindow");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "SplashWindow");
  m_window = glfwCreateWindow(300, 300, "", nullptr, nullptr);
  glfwDefaultWindowHints();
  if (!m_window) {
    g_splashWindows.fetch_sub(1);
    Print(LOG_WARNING, "No splash screen: its window could not be created");
    return;
  }
  glfwSetWindowPos(m_window, 300, 300);
  if (!m_running) {
    m_running = true;
    m_thread = std::thread(&SplashScreen::Animate, this, file);
  }
  m_created = true;
}

SplashScreen::~SplashScreen() {
  if (!m_hidden) Hide();
  StopAnimation();
  // A window never shown would otherwise outlive its object.
  if (m_window) {
    glfwDestroyWindow(m_window);
    m_window = nullptr;
    g_splashWindows.fetch_sub(1);
  }
}

void SplashScreen::Show() {
  if (!m_created || !m_hidden || !m_window) return;
  Print(LOG_INFO, "Show SplashScreen");
  glfwShowWindow(m_window);
  m_hidden = false;
}

void SplashScreen::StopAnimation() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "SplashScreen::Hide on the animation thread");
  m_running = false;
  m_thread.join();
}

void SplashScreen::Hide() {
  if (!m_created || m_hidden) return;
  StopAnimation();
  Print(LOG_INFO, "Hide SplashScreen");
  if (m_window) {
    glfwHideWindow(m_window);
    glfwDestroyWindow(m_window);
    m_window = nullptr;
    g_splashWindows.fetch_sub(1);
  }
  m_hidden = true;
}

void SplashScreen::Animate(std::string file) {
  // Whatever happens here, the engine goes on starting: every refusal is a
  // line in the log and an empty (transparent) window.
  SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!handle.Valid()) {
    Print(LOG_WARNING, "No splash picture: %s is missing", file.c_str());
    return;
  }
  SplashImage image;
  std::string error;
  if (!DecodeSplashImage(handle.ReadAllText(), image, error)) {
    Print(LOG_WARNING, "No splash picture: %s: %s", file.c_str(), error.c_str());
    return;
  }
  const int frames = image.FrameCount();
  // Centred in the work area (integer division).
  const int left = m_workX + (m_workWidth - image.width) / 2;
  const int top = m_workY + (m_workHeight - image.height) / 2;
  // Moving and resizing this window are plain requests to the X server;
  // the engine thread does not touch the window until it has joined us.
  glfwSetWindowSize(m_window, image.width, image.height);
  glfwSetWindowPos(m_window, left, top);
  glfwMakeContextCurrent(m_window);
  glfwSwapInterval(0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (int i = 0; i < kPasses && m_running; ++i) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(m_window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Each frame of the picture stays for two passes.
    const int frame = image.animated ? (i / 2) % frames : 0;
    // Rows come from the top: draw downwards from the top-left corner.
    glWindowPos2i(0, height);
    glPixelZoom(1.0f, -1.0f);
    glDrawPixels(image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.Frame(frame));
    glPixelZoom(1.0f, 1.0f);
    glfwSwapBuffers(m_window);
    ++m_passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassMilliseconds));
  }
  glfwMakeContextCurrent(nullptr);
}
