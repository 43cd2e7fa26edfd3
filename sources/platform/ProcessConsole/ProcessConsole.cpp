#include "platform/ProcessConsole/ProcessConsole.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "SBFramework/SBAssert.h"
#include "Scripting/Korvane.h"

namespace {

std::mutex g_processConsoleMutex;
// Windows hidden by OpenProcessConsole and not yet shown again.
std::vector<unsigned long> g_processConsoleHidden;

// A window may disappear between the listing and the query: its errors
// are expected and dropped while the layer talks to the server.
int ProcessConsoleIgnoreXError(Display*, XErrorEvent*) { return 0; }

class ProcessConsoleDisplay {
 public:
  ProcessConsoleDisplay() : m_display(XOpenDisplay(nullptr)) {
    if (m_display) m_previous = XSetErrorHandler(&ProcessConsoleIgnoreXError);
  }
  ~ProcessConsoleDisplay() {
    if (!m_display) return;
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
    XCloseDisplay(m_display);
  }
  ProcessConsoleDisplay(const ProcessConsoleDisplay&) = delete;
  ProcessConsoleDisplay& operator=(const ProcessConsoleDisplay&) = delete;
  Display* Get() const { return m_display; }

 private:
  Display* m_display;
  XErrorHandler m_previous = nullptr;
};

// True when the window's _NET_WM_PID names this process.
bool ProcessConsoleIsOwn(Display* display, Window window, Atom pidAtom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &data);
  bool own = false;
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 1) {
    own = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
  }
  if (data) XFree(data);
  return own;
}

// The own windows among the root's children; a window manager's frames are
// searched one level down for the client window they hold.
void CollectProcessWindow(Display* display, Window parent, Atom pidAtom, int depth,
                          std::vector<unsigned long>& out) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    if (ProcessConsoleIsOwn(display, children[i], pidAtom)) {
      out.push_back(children[i]);
    } else if (depth > 0) {
      CollectProcessWindow(display, children[i], pidAtom, depth - 1, out);
    }
  }
  if (children) XFree(children);
}

std::vector<unsigned long> ProcessConsoleEnumerate(Display* display) {
  std::vector<unsigned long> windows;
  if (!display) return windows;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return windows;
  CollectProcessWindow(display, DefaultRootWindow(display), pidAtom, 1, windows);
  return windows;
}

bool ProcessConsoleIsMapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

std::vector<unsigned long> EnumerateProcessWindows() {
  ProcessConsoleDisplay display;
  return ProcessConsoleEnumerate(display.Get());
}

void OpenProcessConsole() {
  std::lock_guard<std::mutex> lock(g_processConsoleMutex);
  ProcessConsoleDisplay display;
  if (Display* x = display.Get()) {
    for (unsigned long window : ProcessConsoleEnumerate(x)) {
      if (!ProcessConsoleIsMapped(x, window)) continue;
      if (std::find(g_processConsoleHidden.begin(), g_processConsoleHidden.end(), window) ==
          g_processConsoleHidden.end())
        g_processConsoleHidden.push_back(window);
      XUnmapWindow(x, window);
    }
    XSync(x, False);
  }
  std::fputs("\n==== Velmora script console: the windows are hidden while the script runs ====\n",
             stdout);
  std::fflush(stdout);
}

void RestoreAfterProcessConsole() {
  std::lock_guard<std::mutex> lock(g_processConsoleMutex);
  std::fflush(stdout);
  ProcessConsoleDisplay display;
  if (Display* x = display.Get()) {
    for (unsigned long window : g_processConsoleHidden) XMapWindow(x, window);
    XSync(x, False);
  }
  g_processConsoleHidden.clear();
}

std::filesystem::path GetPythonFolder() { return Korvane::GetPythonHome(); }

std::wstring GetPythonScriptPath(const std::string& folder, const std::string& file) {
  const std::string base = GetPythonFolder().string();
  const std::string full = base + "/" + folder + "/" + file;
  std::wstring wide;
  wide.reserve(full.size());
  for (unsigned char c : full) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}
