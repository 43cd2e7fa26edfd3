#pragma once
// The rig of the menu tests: one real application (window, GL context under
// Xvfb, core) for the whole test program, with the virtual display on the
// desktop, frames stepped through vlApplication::Update on an injected
// clock, a scripted pointer that aims at a named widget of a view through
// the display's own pointing, and keys through the window's key callback.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

class Core;
class ExecutionDriver;
class GUIWidget;
class MenuStateMachine;
class VirtualDisplay;
class vlApplication;
struct MenuViewIntersection;
namespace SB {
class FBO;
}

class MenuTestRig {
 public:
  // Starts the application once; false without a display.
  static bool Start();
  static void Stop();
  static bool IsRunning() { return s_driver != nullptr; }

  static vlApplication* App();
  static Core* GetCore();
  static MenuStateMachine* Menus();
  static VirtualDisplay* Display();

  // Back to the start: the stack emptied and a base state pushed, the menus
  // closed, the log cleared, the deferred deletions done.
  static void ResetMenus();
  // One frame: the clock advances by dt and the application updates.
  static void Step(float dt = 1.0f / 60.0f);
  static uint64_t Now() { return s_clockMs; }

  // Lays the document out on its view, aims the pointer at the centre of
  // the named widget and presses and releases there. False (with a test
  // failure) when the widget is missing or the ray misses it.
  static bool Click(GUIWidget* root, int view, const std::string& widget, int pointer = 0);
  // Only moves the pointer there (a hover).
  static bool Hover(GUIWidget* root, int view, const std::string& widget, int pointer = 0);
  // Presses at a point of the widget, moves across it in `steps` moves (a
  // frame of dt between them) and releases at the last point. The points
  // are fractions of the widget's width from its left edge, at its middle
  // height.
  // `held` runs after every move, while the pointer is still pressed.
  static bool Drag(GUIWidget* root, int view, const std::string& widget, float fromFraction,
                   float toFraction, int steps, const std::function<void()>& held = {},
                   float dt = 1.0f / 60.0f);

  // Moves the pointer to a point of the view's document (its layout units)
  // and then: 0 nothing, 1 presses, 2 presses and releases, 3 releases. A
  // drag is a press at a widget, moves, and a release.
  static bool AimAt(GUIWidget* root, int view, const glm::vec2& point, int pointer, int buttons,
                    const std::string& name = "point");
  // A key (GLFW key code) pressed and released, or one action of it.
  // Plays the session server's part: the records the session client queued
  // since the last call go into the live world state, as the server's answer
  // would put them there.
  static void Relay();
  static void Key(int glfwKey);
  static void KeyAction(int glfwKey, int glfwAction);

  // Every shown label of the document whose text, as the text engine
  // measures it at the display's DPI and places it by the label's
  // alignment, reaches outside the label's rectangle (by more than its
  // descent below a bottom-aligned line): one line per label naming it,
  // its text and both extents in the view's pixels. The application draws
  // a frame first; a label that frame did not draw is named too.
  // `checked` receives how many shown labels were measured.
  static std::vector<std::string> TextOutsideWidgets(GUIWidget* root, int view,
                                                     int* checked = nullptr);
  // A test failure for each such label, with the window at 1200 x 800 and
  // at 1280 x 1024 (a frame at each size), the window's size put back; and
  // one when the document shows no label at all.
  static void ExpectTextInsideWidgets(GUIWidget* root, int view);

  // The log lines since the last ResetMenus (or ClearLog).
  static std::vector<std::string> Log();
  static void ClearLog();
  // How many log lines contain the text.
  static int CountLog(const std::string& text);

  // A folder of test documents, searched before the shipped resources.
  static std::string DocumentFolder();
  static void WriteDocument(const std::string& name, const std::string& xml);

  // A view's frame buffer as the application's frame drew it, against its
  // reviewed reference picture in tests/MenuStates/reference/ (new ones are
  // written into the folder VELMORA_WRITE_MENU_REFERENCES names, and the
  // test is skipped): ImageMagick's count of pixels that differ by more
  // than the fuzz.
  static void ExpectViewMatchesReference(int view, const std::string& name);
  // The same for a frame buffer as it stands (drawn by the test itself).
  static void ExpectFrameBufferMatchesReference(SB::FBO* target, const std::string& name);
  // The same for RGBA rows from the bottom (a frame read back by the test).
  static void ExpectPixelsMatchReference(const std::vector<uint8_t>& pixels, int width,
                                         int height, const std::string& name);

 private:
  static bool Aim(GUIWidget* root, int view, const std::string& widget, int pointer, bool click);
  // The ray's hit at a point of the widget (x as a fraction of its width).
  static bool HitAt(GUIWidget* root, int view, const std::string& widget, float fraction,
                    int pointer, MenuViewIntersection& hit);

  static ExecutionDriver* s_driver;
  static uint64_t s_clockMs;
  static size_t s_relayed;
};
