#pragma once
// The host-system services the execution driver needs from the window
// system, on X11 through GLFW's native access: the native window id, the
// window icon the host installs, the two system hot keys, re-parenting into
// the host's window, the console, the user name and the module path.

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

namespace SB::HostWindow {

// Hot-key ids handed to the key callback as its scan code (key -1).
constexpr int kHotKeyAltP = 100;
constexpr int kHotKeyF1 = 101;

// The X11 window id of the GLFW window (0 for none).
unsigned long GetNativeWindow(GLFWwindow* window);

// The window icon: an RGBA image (row-major, 4 bytes per pixel) the host
// installs before the window enters the foreground; none by default.
void SetIconImage(int width, int height, std::vector<uint8_t> rgba);
bool HasIconImage();
// Sets the installed icon on the window; nothing when none is installed.
void ApplyIcon(GLFWwindow* window);

// From now on Alt+P and F1 pressed while the window has focus are taken as
// hot keys. Repeated registration is harmless.
void RegisterHotKeys(GLFWwindow* window);
// The hot-key id of a key event of the window, or 0 when it is no hot key
// (or the keys were not registered for this window).
int TranslateHotKey(GLFWwindow* window, int key, int action, int mods);

// The host stores its window (an X11 window id) before re-parenting.
void SetHostParent(GLFWwindow* window, unsigned long parent);
unsigned long GetHostParent(GLFWwindow* window);
// Moves the engine window into the stored host window at (0, 0), sized to
// fill it; false when none is stored (or it no longer exists).
bool ReparentIntoHost(GLFWwindow* window);
// Takes the engine window out of the host's window onto the root window at
// (0, 0), keeping its size; false when it is not inside one.
bool DetachFromHost(GLFWwindow* window);
// True while the engine window's parent is the stored host window.
bool IsInHost(GLFWwindow* window);
// Forgets what was stored for the window (before it is destroyed).
void Forget(GLFWwindow* window);
// Forgets the window and destroys it, with the X errors of its destruction
// trapped: a window another client destroyed makes the driver's destruction
// of its drawable fail, and Xlib's default handler, which GLFW puts back
// after some of its calls, would end the process on that error.
void DestroyWindow(GLFWwindow* window);

// A hidden window sharing `engine`'s GL objects, created with the hints in
// force, whose context the upload thread (SB::GL::UploadContext) keeps
// current. False, with nothing started, where the window system cannot make
// one: textures are then all made on the engine's thread. Main thread, just
// after the engine window is created; StopUploadContext before that window
// is destroyed. `engine` stays current on the calling thread.
bool StartUploadContext(GLFWwindow* engine);
void StopUploadContext();

// Makes X errors non-fatal: they are logged and the process goes on (a
// window another client destroyed must not end the engine). Call after the
// window exists; GLFW puts the default handler back after creating one.
void InstallErrorHandler();
// False once the window's X window no longer exists (another client, a
// window manager or a tool destroyed it).
bool WindowExists(GLFWwindow* window);
// The frame buffer's and the window's sizes in pixels, asked of the X server
// with its errors trapped. False, with the sizes left alone, when the window
// no longer exists: the queries then fail and GLFW hands back whatever its
// unfilled attributes held, which must never size a frame.
bool QueryWindowSizes(GLFWwindow* window, int& framebufferWidth, int& framebufferHeight,
                      int& windowWidth, int& windowHeight);

// Keeps the process's own streams (there is no separate console to attach
// to): clears their error state and keeps them in step with C stdio.
void CreateConsole();

// The login name of the user running the process, at most 256 characters;
// empty when unknown.
std::string GetUserName();
// The absolute path of the running executable; empty when unknown.
std::string GetModulePath();

}  // namespace SB::HostWindow
