#pragma once
// The window layer's callbacks: they turn GLFW input into the engine's event
// records and hand them to the application's input handlers, report window
// errors, and carry out the two close behaviours a host can choose. They run
// on the engine thread inside the event poll; each finds the driver through
// the window's user pointer (set when the window is made) and does nothing
// without one.

struct GLFWwindow;

// GLFW's "requested OpenGL version is unavailable".
constexpr int kGlfwVersionUnavailable = 65542;

// The engine's key code of a GLFW key, or 0 for a key the engine ignores.
int EngineKeyCode(int glfwKey);

void OnGlfwError(int code, const char* description);
void OnGlfwMouseButton(GLFWwindow* window, int button, int action, int mods);
void OnGlfwCursorPos(GLFWwindow* window, double x, double y);
void OnGlfwScroll(GLFWwindow* window, double xOffset, double yOffset);
// Key -1 is a hot key whose id is the scan code. The window's two system hot
// keys (Alt+P, F1 once registered) arrive here as ordinary keys and are
// turned into that form first; their other actions produce nothing.
void OnGlfwKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void OnGlfwChar(GLFWwindow* window, unsigned int codepoint);
void OnGlfwIconify(GLFWwindow* window, int iconified);
void OnGlfwDrop(GLFWwindow* window, int count, const char** paths);

// Close handlers. To background: the open project closes, the window goes to
// the background and the close request is cancelled. Re-parent: the window
// becomes a child of the host's window (stored with
// SB::HostWindow::SetHostParent), fills its rectangle at (0, 0) and the
// close request is cancelled; the engine goes on drawing into it. Without a
// stored host window the close request stands.
void OnGlfwCloseToBackground(GLFWwindow* window);
void OnGlfwCloseReparent(GLFWwindow* window);

// Installs the input callbacks in the order mouse button, cursor position,
// scroll, key, character, iconify, drop.
void InstallGlfwCallbacks(GLFWwindow* window);
