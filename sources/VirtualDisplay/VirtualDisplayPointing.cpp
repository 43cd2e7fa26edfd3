// The pointer side of the virtual display: ray tests against the views, the
// choice of the view under each pointer, and the GUI pointer events sent to
// the widgets of that view only (through the view's mask bit).
#include <cfloat>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

// Set by a press that lands outside the shown tool list and read by the next CursorUp. As a static
// it is one flag for both pointers and every display.
bool VirtualDisplay::s_pressedOutside = false;

namespace {

bool ValidPointer(int id) { return id == 0 || id == 1; }
// Dispatches an event under the mask bit of one view. A view whose mask is 0 gets no dispatch at
// all, and a missing core or event manager drops the event without a message.
template <class Event>
void Send(Core* core, const Event& event, int view) {
  if (!core || !core->GetEventManager()) return;
  const int mask = VirtualDisplay::GetMask(view);
  if (mask == 0) return;
  core->GetEventManager()->GetChannel<Event>().Dispatch(event, static_cast<std::uint64_t>(mask));
}

}  // namespace

bool VirtualDisplay::CheckPointer(int id, const char* operation) const {
  if (ValidPointer(id)) return true;
  Print(LOG_WARNING, "[VirtualDisplay] %s for pointer %d ignored (only 0 and 1 exist)", operation,
        id);
  return false;
}

// Gives the half width and half height of the flat rectangle that stands for a view in ray tests,
// and the matrix that places it. The views numbered 0 to 9 have a rectangle; for others the result
// is false and the outputs keep their values. Where a sine is used, the half width is half the
// chord of an arc: with s = 0.5 and W = 2, view 0 gets sin(0.5) * 2, about 0.96.
bool VirtualDisplay::RayExtents(int view, glm::vec2& halfExtents, glm::mat4& model) const {
  const float W = m_size.x;
  const float H = m_size.y;
  const float s = m_halfAngle;
  switch (view) {
    case 0:
      halfExtents = {std::sin(s) * W, H};
      model = m_displayTransform * m_viewPlacement[0];
      return true;
    case 1:
      halfExtents = {std::sin(0.612f * s) * W, 0.12f};
      model = m_displayTransform * m_viewPlacement[1];
      return true;
    case 2:
    case 3:
      halfExtents = {std::sin(0.4f * s) * W, 0.08f};
      model = m_displayTransform * m_viewPlacement[static_cast<size_t>(view)];
      return true;
    case 4:
    case 5:
      halfExtents = {std::sin(0.4f * s) * W, 0.4f};
      model = m_displayTransform * m_viewPlacement[static_cast<size_t>(view)];
      return true;
    case 6:
      halfExtents = {std::sin(0.8f * s) * W, 0.15f};
      model = m_displayTransform * m_podiumPlacement;
      return true;
    case 7:
      halfExtents = {std::sin(0.65f * s) * W, m_promptHalfHeight};
      model = GetPromptBase() * m_promptPlacement;
      return true;
    case 8:
      // Here the angle enters without a sine, so this half width grows in proportion to it: 0.52 *
      // s * W.
      halfExtents = {0.4f * 1.3f * s * W, 0.4f};
      model = m_displayTransform * m_currentToolListPlacement;
      return true;
    case 9:
      halfExtents = {std::sin(m_wristHalfAngle) * m_wristSize.x, m_wristSize.y};
      // This view hangs on the first controller and not on the display, so it moves with the hand
      // while the others stay put.
      model = m_firstControllerWorld * m_wristPlacement;
      return true;
    default: return false;
  }
}

// Intersects the ray with one view and records the result as that pointer's cursor on the view.
// The test is therefore not a pure query: CursorMove and DrawCursor read the position and hidden
// flag written here. The caller must have checked id, which indexes the arrays. A miss keeps the
// distance at -FLT_MAX, and a view without a rectangle returns before its cursor state is touched.
MenuViewIntersection VirtualDisplay::TestView(int view, const glm::vec3& origin,
                                              const glm::vec3& direction, int id) {
  MenuViewIntersection hit;
  hit.distance = -FLT_MAX;
  hit.view = view;
  hit.id = id;
  glm::vec2 half(0.0f);
  glm::mat4 model(1.0f);
  if (!RayExtents(view, half, model)) return hit;
  // The normal points along the view's negative z axis, so m is positive only for a ray that
  // travels that way. Rays from behind, and those almost parallel to the plane, where the division
  // by m would blow up, count as misses.
  const glm::vec3 n = glm::normalize(-glm::vec3(model[2]));
  const float m = glm::dot(n, direction);
  if (m > 1e-6f) {
    // With the view's centre at z = -2, the origin at 0 and n and direction both (0, 0, -1), m is
    // 1 and t is 2. The distance is counted in lengths of direction, and a plane behind the origin
    // gives a negative t.
    const float t = glm::dot(n, glm::vec3(model[3]) - origin) / m;
    const glm::vec3 local =
        glm::vec3(glm::inverse(model) * glm::vec4(origin + t * direction, 1.0f));
    // The point is compared in the view's own space, where the rectangle is centred on the origin.
    // Dividing by the half size then gives -1 to 1 on both axes: x = 0.25 with a half width of 0.5
    // becomes 0.5.
    if (std::abs(local.y) <= half.y && std::abs(local.x) <= half.x) {
      hit.distance = t;
      hit.normalizedPosition = {local.x / half.x, local.y / half.y};
    }
  }
  const auto v = static_cast<size_t>(view);
  const auto p = static_cast<size_t>(id);
  m_cursorPosition[v][p] = hit.normalizedPosition;
  m_cursorHidden[v][p] = hit.distance < 0.0f;
  return hit;
}

namespace {
// A candidate replaces the best when it is nearer and in front, or when the
// best is behind or a miss.
void Choose(MenuViewIntersection& best, const MenuViewIntersection& candidate) {
  // With best at 1.5, a candidate at 1.2 wins and one at -0.3 loses. With best at -FLT_MAX any
  // candidate is taken, even another miss, so after a complete miss the result names the view
  // tested last.
  if ((candidate.distance < best.distance && candidate.distance > 0.0f) || best.distance < 0.0f)
    best = candidate;
}
}  // namespace

// Picks the nearest hit among the main views 0 and 1 and the wrist view 9, after giving a shown
// prompt the first claim. The longer overload calls this while the menu is open.
MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin,
                                                     const glm::vec3& direction, int id) {
  MenuViewIntersection best;
  best.distance = -FLT_MAX;
  best.view = 0;
  best.id = id;
  if (!CheckPointer(id, "Intersection")) {
    best.id = -1;
    return best;
  }
  // A prompt stands in front of the main view: a click on one of its
  // buttons is the prompt's, never the row or button of the page behind it.
  if (IsShown(7)) {
    const MenuViewIntersection prompt = TestView(7, origin, direction, id);
    if (prompt.distance > 0.0f) return prompt;
  }
  if (IsShown(1)) best = TestView(1, origin, direction, id);
  if (IsShown(0)) Choose(best, TestView(0, origin, direction, id));
  const MenuViewIntersection wrist = TestView(9, origin, direction, id);
  MenuViewIntersection chosen = best;
  Choose(chosen, wrist);
  if (chosen.view == 9 && wrist.distance == chosen.distance) {
    // The wrist menu hides the other pointer's cursors on the menus it covers.
    for (int v : {0, 1, 2, 3, 4, 5, 6, 10, 11}) m_cursorHidden[static_cast<size_t>(v)][1] = true;
  }
  return chosen;
}

// Tests the views in order of precedence: tool list, prompt, podium, then the nearest of the rest.
// An early return leaves the cursor state of the untested views as it was. An id other than 0 or 1
// comes back as a miss with id -1, which the Cursor methods then refuse.
MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin,
                                                     const glm::vec3& direction, int id,
                                                     bool menuOpen, bool showSideMenus) {
  MenuViewIntersection best;
  best.distance = -FLT_MAX;
  best.id = id;
  if (!CheckPointer(id, "Intersection")) {
    best.id = -1;
    return best;
  }
  // The tool list takes the pointer for itself: its result is returned even when it is a miss,
  // because CursorDown and CursorUp recognise a click outside the list by the negative distance.
  if (IsShown(8) &&
      (showSideMenus || menuOpen || m_locked[4] || m_locked[2] || m_locked[5] || m_locked[3]))
    return TestView(8, origin, direction, id);
  if (IsShown(7)) {
    const MenuViewIntersection prompt = TestView(7, origin, direction, id);
    // With forced focus a miss is returned too, so nothing behind the prompt can be reached;
    // otherwise only a hit stops the search.
    if (m_forcePromptFocus || prompt.distance > 0.0f) return prompt;
  }
  if (IsShown(6)) {
    const MenuViewIntersection podium = TestView(6, origin, direction, id);
    if (podium.distance > 0.0f) return podium;
  }
  best = TestView(9, origin, direction, id);
  bool right = false;
  bool left = false;
  if (menuOpen) {
    const MenuViewIntersection main = GetIntersection(origin, direction, id);
    const float t9 = best.distance;
    // The wrist view stays chosen when it is hit and is nearer than the main result, or the main
    // result is a miss. A wrist hit at 0.4 beats a main hit at 1.5, while one at 1.2 gives way to
    // a main hit at 0.9.
    if (!(t9 >= 0.0f && (t9 <= main.distance || main.distance <= 0.0f))) best = main;
    right = left = true;
  } else {
    // With the menu closed, a side takes part when its view 4 or 5 is locked, or when side menus
    // are asked for and its view 2 or 3 is shown.
    right = m_locked[4] || (IsShown(2) && showSideMenus);
    left = m_locked[5] || (IsShown(3) && showSideMenus);
  }
  if (right) {
    if (IsShown(2)) Choose(best, TestView(2, origin, direction, id));
    if (IsShown(4)) Choose(best, TestView(4, origin, direction, id));
  }
  if (left) {
    if (IsShown(3)) Choose(best, TestView(3, origin, direction, id));
    if (IsShown(5)) Choose(best, TestView(5, origin, direction, id));
  }
  best.id = id;
  return best;
}

// Turns a controller into a pointer number and a ray. The first controller is pointer 0 and the
// second pointer 1; a null or unknown one asserts and returns a miss with id -1.
MenuViewIntersection VirtualDisplay::GetIntersection(const SB::VR::IControllerPtr& controller,
                                                     bool menuOpen) {
  int id = -1;
  if (controller && controller == m_firstController)
    id = 0;
  else if (controller && controller == m_secondController)
    id = 1;
  if (id < 0) {
    VLASSERT(false, "[VirtualDisplay] Uknown controller");
    MenuViewIntersection miss;
    miss.distance = -FLT_MAX;
    miss.id = -1;
    return miss;
  }
  glm::vec3 origin = controller->GetPointerPosition();
  glm::mat4 pointer = controller->GetPointerTransform();
  // Position and orientation go through the same transform, since the views are tested in world
  // space and a ray with only one of them converted would miss its target.
  if (m_core && m_core->GetVRWorldTransform()) {
    origin = m_core->GetVRWorldTransform()->TransformPoint(origin);
    pointer = m_core->GetVRWorldTransform()->Multiply(pointer);
  }
  const glm::vec3 direction = -glm::vec3(pointer[2]);
  // Side menus are not requested here, so with the menu closed the side views answer only when
  // locked.
  return GetIntersection(origin, direction, id, menuOpen, false);
}

// The view this pointer last hit, or -1 after ReleaseCursor. A miss does not change it, and any
// pointer number but 0 reads the second entry.
int VirtualDisplay::GetPrevIntersection(int pointer) const {
  return m_prevIntersection[pointer == 0 ? 0 : 1];
}

void VirtualDisplay::SendButton(int view, bool down, int pointer) {
  GUIPointerButton event;
  event.down = down;
  event.pointer = pointer;
  Send(m_core, event, view);
}

void VirtualDisplay::CursorDown(const MenuViewIntersection& hit) {
  if (!CheckPointer(hit.id, "CursorDown") || !ValidView(hit.view)) return;
  // A press beside the shown tool list is only remembered. No widget hears of it, and the list
  // closes on the release, if that falls outside too.
  if (IsShown(8) && hit.distance < 0.0f) {
    s_pressedOutside = true;
    return;
  }
  SendButton(hit.view, true, hit.id);
  m_pressed[static_cast<size_t>(hit.view)][static_cast<size_t>(hit.id)] = true;
}

void VirtualDisplay::CursorUp(const MenuViewIntersection& hit) {
  if (!CheckPointer(hit.id, "CursorUp") || !ValidView(hit.view)) return;
  if (IsShown(8) && hit.distance < 0.0f) {
    // Both press and release must fall outside. A press on the list that is dragged off and let go
    // leaves the flag false, so the list stays open.
    if (s_pressedOutside) {
      m_hidden[8] = true;
      if (m_core && m_core->GetMenuStateMachine()) m_core->GetMenuStateMachine()->ToolListClosed();
    }
  } else {
    SendButton(hit.view, false, hit.id);
    m_pressed[static_cast<size_t>(hit.view)][static_cast<size_t>(hit.id)] = false;
  }
  s_pressedOutside = false;
}

// Delivers the pointer's position to the view it hits and tidies up the others. It takes the
// position from m_cursorPosition and not from the hit, so the ray test for that view has to run
// first.
void VirtualDisplay::CursorMove(const MenuViewIntersection& hit) {
  if (!CheckPointer(hit.id, "CursorMove") || !ValidView(hit.view)) return;
  const int v = hit.view;
  const auto p = static_cast<size_t>(hit.id);
  if (hit.distance > 0.0f) {
    int& previous = m_prevIntersection[p];
    if (previous == -1) {
      previous = v;
    } else if (previous != v) {
      // A pointer that crosses into another view lets go of what it held. A button pressed in view
      // 0 gets its release there when the pointer reaches view 1, and would otherwise stay down.
      for (int i = 0; i < kViewCount; ++i)
        if (m_pressed[static_cast<size_t>(i)][p]) {
          SendButton(i, false, hit.id);
          m_pressed[static_cast<size_t>(i)][p] = false;
        }
      previous = v;
    }
    GUIPointerMove move;
    // x is stretched by the view's aspect while y stays within -1 to 1: with an aspect of 1.5, a
    // cursor at 0.4 is sent as 0.6.
    move.x = m_aspect[static_cast<size_t>(v)] * m_cursorPosition[static_cast<size_t>(v)][p].x;
    move.y = m_cursorPosition[static_cast<size_t>(v)][p].y;
    move.pointer = hit.id;
    Send(m_core, move, v);
    m_hovered[static_cast<size_t>(v)][p] = true;
  }
  for (int i = 0; i < kViewCount; ++i) {
    const auto index = static_cast<size_t>(i);
    // A pointer that hits nothing also releases its held buttons, one event for each pressed view.
    if (m_pressed[index][p] && hit.distance < 0.0f) {
      SendButton(i, false, hit.id);
      m_pressed[index][p] = false;
    }
    if (m_hovered[index][p] && i != v) {
      GUIPointerMove leave;
      // FLT_MAX lies beyond any widget, so this move tells the view's widgets that the pointer has
      // left. Clearing m_hovered keeps it from being repeated each frame.
      leave.x = FLT_MAX;
      leave.y = FLT_MAX;
      leave.pointer = hit.id;
      Send(m_core, leave, i);
      m_hovered[index][p] = false;
    }
  }
}

void VirtualDisplay::CursorScroll(const MenuViewIntersection& hit, int amount) {
  if (!CheckPointer(hit.id, "CursorScroll") || !ValidView(hit.view)) return;
  if (hit.distance <= 0.0f) return;
  GUIScroll scroll;
  scroll.delta = static_cast<float>(amount);
  scroll.requireHover = true;
  scroll.pointer = hit.id;
  Send(m_core, scroll, hit.view);
}

// Sends the releases still owed for this pointer and forgets its last view, so that the next hit
// counts as a first one and not as a change of view. Hover flags stay as they are.
void VirtualDisplay::ReleaseCursor(int pointer) {
  if (!CheckPointer(pointer, "ReleaseCursor")) return;
  const auto p = static_cast<size_t>(pointer);
  for (int i = 0; i < kViewCount; ++i)
    if (m_pressed[static_cast<size_t>(i)][p]) {
      SendButton(i, false, pointer);
      m_pressed[static_cast<size_t>(i)][p] = false;
    }
  m_prevIntersection[p] = -1;
}

void VirtualDisplay::HideCursor(int pointer) {
  if (!CheckPointer(pointer, "HideCursor")) return;
  // This lasts until the next ray test, which sets the flag anew for the view it tests.
  for (auto& pointers : m_cursorHidden) pointers[static_cast<size_t>(pointer)] = true;
}

bool VirtualDisplay::IsCursorHidden(int view, int pointer) const {
  if (!ValidView(view) || !ValidPointer(pointer)) return true;
  return m_cursorHidden[static_cast<size_t>(view)][static_cast<size_t>(pointer)];
}

glm::vec2 VirtualDisplay::GetCursorPosition(int view, int pointer) const {
  if (!ValidView(view) || !ValidPointer(pointer)) return glm::vec2(0.0f);
  return m_cursorPosition[static_cast<size_t>(view)][static_cast<size_t>(pointer)];
}

bool VirtualDisplay::IsPressed(int view, int pointer) const {
  return ValidView(view) && ValidPointer(pointer) &&
         m_pressed[static_cast<size_t>(view)][static_cast<size_t>(pointer)];
}

bool VirtualDisplay::IsHovered(int view, int pointer) const {
  return ValidView(view) && ValidPointer(pointer) &&
         m_hovered[static_cast<size_t>(view)][static_cast<size_t>(pointer)];
}

void VirtualDisplay::DrawCursor(int view) {
  if (!ValidView(view) || !m_spriteShader || !m_spriteShader->IsValid() || !m_spriteShape) return;
  const auto v = static_cast<size_t>(view);
  int width = 0;
  int height = 0;
  if (m_frameBuffers[v]) m_frameBuffers[v]->GetSize(width, height);
  // The size is needed as a divisor below, so a view without a frame buffer draws no cursor.
  if (width <= 0 || height <= 0) return;
  const SB::Shader::Uniform transform = m_spriteShader->GetUniform("u_local2dTransform");
  const SB::Shader::Uniform mvp = m_spriteShader->GetUniform("u_WVP");
  const SB::Shader::Uniform colour = m_spriteShader->GetUniform("u_color");
  const SB::Shader::Uniform texture = m_spriteShader->GetUniform("u_texture");
  for (size_t p = 0; p < 2; ++p) {
    if (m_cursorHidden[v][p]) continue;
    m_spriteShader->Use();
    if (m_cursorTexture) m_cursorTexture->Bind(0);
    // A 20 by 20 pixel sprite centred on the pointer.
    glm::mat3 place(1.0f);
    // A view 800 pixels wide gives a scale of 0.025. The cursor position is already in -1 to 1, so
    // it serves directly as the translation column, and the identity sent as "u_WVP" leaves the
    // result in clip space.
    place[0][0] = 20.0f / static_cast<float>(width);
    place[1][1] = 20.0f / static_cast<float>(height);
    place[2][0] = m_cursorPosition[v][p].x;
    place[2][1] = m_cursorPosition[v][p].y;
    const glm::mat4 identity(1.0f);
    const glm::vec4 white(1.0f);
    if (transform.location >= 0) glUniformMatrix3fv(transform.location, 1, GL_FALSE, &place[0][0]);
    if (mvp.location >= 0) glUniformMatrix4fv(mvp.location, 1, GL_FALSE, &identity[0][0]);
    if (colour.location >= 0) glUniform4fv(colour.location, 1, &white[0]);
    if (texture.location >= 0) glUniform1i(texture.location, 0);
    m_spriteShape->Draw(m_spriteShader);
  }
}
