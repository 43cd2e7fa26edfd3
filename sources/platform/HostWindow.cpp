/*
 * Connects GLFW windows to the X11 services around them: icon, hot keys, a host's parent window, a
 * second window for uploads, and queries that survive a vanished window. What is stored per window
 * lives in tables keyed by the GLFW pointer and guarded by one mutex, which is released before
 * GLFW or Xlib is called. The host's window id must be stored before ReparentIntoHost, and Forget
 * clears the entries when a window goes. Calls that may touch a dead X window run inside
 * WithoutXErrors, which swaps the X error handler for their duration and counts what arrives.
 */
#include "platform/HostWindow.h"

#include "platform/UploadContext.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's X11 native access (glfw3native.h would also pull in the RandR
// headers, which nothing here needs).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace SB::HostWindow {
namespace {

// Also guards the icon's width and height, which must always match the pixel buffer.
std::mutex g_mutex;
int g_iconWidth = 0;
int g_iconHeight = 0;
std::vector<uint8_t> g_iconPixels;               // guarded by g_mutex
std::set<GLFWwindow*> g_hotKeyWindows;           // guarded by g_mutex
std::map<GLFWwindow*, unsigned long> g_parents;  // guarded by g_mutex

}  // namespace

unsigned long GetNativeWindow(GLFWwindow* window) {
  if (!window) return 0;
  return static_cast<unsigned long>(glfwGetX11Window(window));
}

void SetIconImage(int width, int height, std::vector<uint8_t> rgba) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A 16 by 16 image must hold exactly 1024 bytes. A wrong size or an empty image removes the
  // installed icon instead of keeping the old one. The casts come before the multiplication so
  // that it is not done in int.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    g_iconWidth = g_iconHeight = 0;
    g_iconPixels.clear();
    return;
  }
  g_iconWidth = width;
  g_iconHeight = height;
  g_iconPixels = std::move(rgba);
}

bool HasIconImage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return !g_iconPixels.empty();
}

void ApplyIcon(GLFWwindow* window) {
  if (!window) return;
  std::vector<uint8_t> pixels;
  GLFWimage image{};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_iconPixels.empty()) return;
    // Copied so that GLFW is called without the mutex. The copy has to live only until
    // glfwSetWindowIcon returns, since GLFW does not keep the pointer.
    pixels = g_iconPixels;
    image.width = g_iconWidth;
    image.height = g_iconHeight;
  }
  image.pixels = pixels.data();
  glfwSetWindowIcon(window, 1, &image);
}

void RegisterHotKeys(GLFWwindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (window) g_hotKeyWindows.insert(window);
}

int TranslateHotKey(GLFWwindow* window, int key, int action, int mods) {
  if (action != GLFW_PRESS) return 0;  // registered without repeat
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_hotKeyWindows.count(window)) return 0;
  }
  // Only the Alt bit is tested, so Alt+Shift+P counts too, and F1 counts with any modifiers.
  if (key == GLFW_KEY_P && (mods & GLFW_MOD_ALT) != 0) return kHotKeyAltP;
  if (key == GLFW_KEY_F1) return kHotKeyF1;
  return 0;
}

void SetHostParent(GLFWwindow* window, unsigned long parent) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_parents[window] = parent;
}

unsigned long GetHostParent(GLFWwindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_parents.find(window);
  return it == g_parents.end() ? 0 : it->second;
}

bool ReparentIntoHost(GLFWwindow* window) {
  const unsigned long parent = GetHostParent(window);
  if (!window || parent == 0) return false;
  Display* display = glfwGetX11Display();
  if (!display) return false;
  // The child fills the host window's rectangle.
  XWindowAttributes host;
  if (!XGetWindowAttributes(display, static_cast<Window>(parent), &host)) return false;
  const Window own = glfwGetX11Window(window);
  XReparentWindow(display, own, static_cast<Window>(parent), 0, 0);
  // X refuses a window with a zero width or height, hence the minimum of 1.
  XMoveResizeWindow(display, own, 0, 0, static_cast<unsigned>(std::max(host.width, 1)),
                    static_cast<unsigned>(std::max(host.height, 1)));
  XMapWindow(display, own);
  // Sends the requests without waiting for the server, so true means they were issued, not that
  // they were carried out.
  XFlush(display);
  return true;
}

bool IsInHost(GLFWwindow* window) {
  const unsigned long parent = GetHostParent(window);
  if (!window || parent == 0) return false;
  Display* display = glfwGetX11Display();
  if (!display) return false;
  Window root = 0;
  Window current = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, glfwGetX11Window(window), &root, &current, &children, &count))
    return false;
  // Xlib allocates the child list even though just the parent is wanted here, and the caller must
  // free it.
  if (children) XFree(children);
  return current == static_cast<Window>(parent);
}

bool DetachFromHost(GLFWwindow* window) {
  // This also rules out a null window and a missing display for the lines below. The stored parent
  // is kept, so ReparentIntoHost can move the window back later.
  if (!IsInHost(window)) return false;
  Display* display = glfwGetX11Display();
  const Window own = glfwGetX11Window(window);
  XReparentWindow(display, own, DefaultRootWindow(display), 0, 0);
  XMapWindow(display, own);
  XFlush(display);
  return true;
}

void Forget(GLFWwindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hotKeyWindows.erase(window);
  g_parents.erase(window);
}

namespace {
std::atomic<int> g_trappedErrors{0};
std::atomic<bool> g_trapping{false};

// Counts errors while a trapped query runs and prints them otherwise. Returning at all is what
// keeps the process alive, as Xlib's default handler exits.
int OnXError(Display* display, XErrorEvent* error) {
  if (g_trapping) {
    ++g_trappedErrors;
    return 0;
  }
  char text[256] = {0};
  XGetErrorText(display, error->error_code, text, sizeof(text) - 1);
  std::fprintf(stderr, "X error %d (%s), request %d, resource 0x%lx\n", error->error_code, text,
               error->request_code, error->resourceid);
  return 0;
}
}  // namespace

void InstallErrorHandler() { XSetErrorHandler(OnXError); }

namespace {
// Runs `query` with the X errors it causes counted instead of printed; true
// when it caused none.
template <typename Query>
bool WithoutXErrors(Display* display, Query query) {
  // X requests are answered late. This first sync delivers errors of earlier requests to the
  // handler already in place, so they are not blamed on the query. The second sync, before
  // trapping ends, brings in the query's own errors. Calls must not nest, because an inner one
  // resets the count and switches trapping off.
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(OnXError);
  g_trappedErrors = 0;
  g_trapping = true;
  const bool succeeded = query();
  XSync(display, False);
  g_trapping = false;
  XSetErrorHandler(previous);
  return succeeded && g_trappedErrors == 0;
}
}  // namespace

namespace {
// Null while no upload context runs; set only after the start succeeded, which makes a second
// StartUploadContext answer false.
GLFWwindow* g_uploadWindow = nullptr;
}  // namespace

bool StartUploadContext(GLFWwindow* engine) {
  if (engine == nullptr || g_uploadWindow != nullptr) return false;
  GLFWwindow* window = glfwCreateWindow(1, 1, "upload", nullptr, engine);
  // Done before the null check so that the engine's context is current whether or not the window
  // was created.
  glfwMakeContextCurrent(engine);
  if (window == nullptr) return false;
  // The first function makes the new window's context current and reports whether that worked; the
  // second releases it. A context can be current on one thread at a time, so this thread never
  // takes it.
  const bool started = SB::GL::UploadContext::Start(
      [window] {
        glfwMakeContextCurrent(window);
        return glfwGetCurrentContext() == window;
      },
      [] { glfwMakeContextCurrent(nullptr); });
  if (!started) {
    DestroyWindow(window);
    return false;
  }
  g_uploadWindow = window;
  return true;
}

void StopUploadContext() {
  // Must come before the window is destroyed: GLFW forbids destroying a window whose context is
  // current on another thread.
  SB::GL::UploadContext::Stop();
  if (g_uploadWindow == nullptr) return;
  DestroyWindow(g_uploadWindow);
  g_uploadWindow = nullptr;
}

void DestroyWindow(GLFWwindow* window) {
  if (!window) return;
  // A later window could be given the same address and would otherwise inherit these hot keys and
  // this parent.
  Forget(window);
  Display* display = glfwGetX11Display();
  if (!display) {
    glfwDestroyWindow(window);
    return;
  }
  // The result is ignored, since errors are expected when the X window is already gone.
  WithoutXErrors(display, [&] {
    glfwDestroyWindow(window);
    return true;
  });
}

bool WindowExists(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (!window || !display) return false;
  return WithoutXErrors(display, [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, glfwGetX11Window(window), &attributes) != 0;
  });
}

bool QueryWindowSizes(GLFWwindow* window, int& framebufferWidth, int& framebufferHeight,
                      int& windowWidth, int& windowHeight) {
  Display* display = glfwGetX11Display();
  if (!window || !display) return false;
  // Filled first and copied out only after success, which keeps the caller's values intact on
  // failure.
  int sizes[4] = {0, 0, 0, 0};
  const bool answered = WithoutXErrors(display, [&] {
    glfwGetFramebufferSize(window, &sizes[0], &sizes[1]);
    glfwGetWindowSize(window, &sizes[2], &sizes[3]);
    return true;
  });
  if (!answered) return false;
  framebufferWidth = sizes[0];
  framebufferHeight = sizes[1];
  windowWidth = sizes[2];
  windowHeight = sizes[3];
  return true;
}

void CreateConsole() {
  std::cout.clear();
  std::cerr.clear();
  std::cin.clear();
  std::wcout.clear();
  std::wcerr.clear();
  std::wcin.clear();
  std::ios::sync_with_stdio(true);
}

std::string GetUserName() {
  std::string name;
  // Looks up the effective user, which differs from the real one in a set-user-ID process.
  if (const passwd* entry = getpwuid(geteuid())) {
    if (entry->pw_name) name = entry->pw_name;
  }
  if (name.size() > 256) name.resize(256);
  return name;
}

std::string GetModulePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace SB::HostWindow
