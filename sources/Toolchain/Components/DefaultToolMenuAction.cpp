/*
 * Turns one controller's pose, trigger, menu button and touchpad into input for the tablet and the
 * virtual display. Presses, releases and the per-frame update each call Point afresh, which
 * intersects both menus and lets Choose pick the nearer one. Update then moves or releases the
 * cursors, draws the ray and any tutorial hints, and turns touchpad gestures into scroll events
 * for the view that was hit. The only state kept here between frames is whether a sideways swipe
 * may fire.
 */
#include "Toolchain/Components/DefaultToolMenuAction.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/MonitorLaser.h"
#include "Core/Tutorial.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/Tablet.h"
#include "labels/LabelTextureFactory.h"

namespace {
constexpr uint32_t kMenuActionMenu = SB::VR::IController::BUTTON_MENU;
constexpr uint32_t kMenuActionTrigger = SB::VR::IController::BUTTON_TRIGGER;
// A size_t because it indexes the list of button states, while the two above are compared with
// button ids.
constexpr size_t kMenuActionTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
// The views that show a red pointer while nothing is hit: the monitor's
// menu views.
constexpr int kMonitorMenuView = 7;
constexpr int kToolMenuView = 8;

// Scales 0 to 1 up to 0 to 255 and cuts off the fraction, so 0.5 becomes 127. Alpha is dropped.
glm::ivec3 ColourVariable(const char* name) {
  const glm::vec4 c = GUILoader::GetInstance().GetColorVariable(name);
  return glm::ivec3(static_cast<int>(c.r * 255.0f), static_cast<int>(c.g * 255.0f),
                    static_cast<int>(c.b * 255.0f));
}

// The event is the name of the tutorial step flag that turns the hint on. The offset is in the
// controller's own frame and turns with it.
struct ButtonHint {
  const char* event;
  const char* text;
  glm::vec3 offset;
};
const ButtonHint kButtonHints[] = {
    {"TriggerButton", "Trigger button", {0.0f, -0.045f, 0.05f}},
    {"MenuButton", "Menu button", {0.0f, 0.01f, 0.015f}},
    {"GripButton", "Grip button", {0.025f, -0.02f, 0.09f}},
};
}  // namespace

// A distance of 0 or less counts as a miss. Tablet 0.4 and display 0.9 give the tablet, tablet 0
// and display 0.9 give the display, and 0.5 for both gives none.
DefaultToolMenuAction::Target DefaultToolMenuAction::Choose(const MenuViewIntersection& tablet,
                                                            const MenuViewIntersection& display) {
  const float t = tablet.distance, d = display.distance;
  if (t > 0.0f && (d <= 0.0f || d > t)) return Target::kTablet;
  if (d > 0.0f && (t <= 0.0f || t > d)) return Target::kDisplay;
  return Target::kNone;
}

DefaultToolMenuAction::Pointing DefaultToolMenuAction::Point(
    const ControllerPtr& controller) const {
  Pointing pointing;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core || !controller) return pointing;
  Tablet* tablet = core->GetTablet();
  // A hidden tablet is not intersected, so it cannot take the pointer from the display behind it.
  if (tablet && tablet->GetIsVisible()) pointing.tablet = tablet->GetIntersection(controller);
  if (VirtualDisplay* display = core->GetVirtualDisplay()) {
    MenuStateMachine* menus = core->GetMenuStateMachine();
    pointing.display = display->GetIntersection(controller, menus && menus->IsMenuOpen());
  }
  pointing.target = Choose(pointing.tablet, pointing.display);
  return pointing;
}

bool DefaultToolMenuAction::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t button) {
  if (button == kMenuActionMenu) return true;  // the release acts
  if (button != kMenuActionTrigger) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  if (!display) return false;
  const Pointing pointing = Point(controller);
  if (pointing.target == Target::kTablet) {
    // The display's cursor is hidden first, so the same pointer does not show on both menus.
    display->HideCursor(pointing.tablet.id);
    core->GetTablet()->CursorDown(pointing.tablet);
    return true;
  }
  // A tie with the tablet still presses the display: only the frame's
  // cursor move compares the distances.
  if (pointing.display.distance > 0.0f || display->IsViewVisible(kToolMenuView)) {
    // Also reached on a miss while kToolMenuView is visible, so the display can be given an
    // intersection that hit nothing. The trigger then still counts as handled.
    display->CursorDown(pointing.display);
    return true;
  }
  return false;
}

bool DefaultToolMenuAction::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                            uint32_t button) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  // Handled before the controller is checked, so the menu button works with a null controller. It
  // returns true even when there is no state machine, matching the press.
  if (button == kMenuActionMenu) {
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
      menus->OnMenuButton();
    return true;
  }
  if (button != kMenuActionTrigger || !controller) return false;
  VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  if (!display) return false;
  // The release goes to whatever is under the pointer now, not to the menu that was pressed: a
  // press on the tablet that slides over to the display is released on the display.
  const Pointing pointing = Point(controller);
  if (pointing.target == Target::kTablet) {
    controller->Vibrate(kReleasePulseMs, 0);
    display->HideCursor(pointing.tablet.id);
    core->GetTablet()->CursorUp(pointing.tablet);
    return true;
  }
  if (pointing.display.distance > 0.0f || display->IsViewVisible(kToolMenuView)) {
    controller->Vibrate(kReleasePulseMs, 0);
    display->CursorUp(pointing.display);
    return true;
  }
  return false;
}

// Relies on the caller for a valid owner and core; Update has checked both by the time it calls.
// The mask made from the hit view addresses the event to that view.
void DefaultToolMenuAction::Scroll(const MenuViewIntersection& hit, double x, double y) const {
  Core* core = GetOwner()->GetCore();
  SB::EventManager* events = core->GetEventManager();
  if (!events) return;
  SB::BasicEvents::OnScrollEvent event;
  event.xOffset = x;
  event.yOffset = y;
  events->GetChannel<SB::BasicEvents::OnScrollEvent>().Dispatch(
      event, static_cast<uint64_t>(VirtualDisplay::GetMask(hit.view)));
}

void DefaultToolMenuAction::Update(float) {
  Tool* owner = GetOwner();
  Core* core = owner ? owner->GetCore() : nullptr;
  const ControllerPtr& controller = owner ? owner->GetController() : nullptr;
  VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  if (!controller || !display) return;

  // 1. Cursor, unless the mouse holds the monitor view's cursor for the
  // primary hand.
  MenuViewIntersection hit;
  MonitorLaser* laser = core->GetMonitorLaser();
  if (!(owner->GetIsPrimary() && laser && laser->GetIsPressed())) {
    const Pointing pointing = Point(controller);
    if (pointing.target == Target::kTablet) {
      hit = pointing.tablet;
      display->HideCursor(hit.id);
      // The display has to let go of the pointer before the tablet takes it over.
      display->ReleaseCursor(hit.id);
      core->GetTablet()->CursorMove(hit);
    } else if (pointing.target == Target::kDisplay) {
      hit = pointing.display;
      display->CursorMove(hit);
    } else if (display->GetPrevIntersection(pointing.display.id) != -1) {
      display->ReleaseCursor(pointing.display.id);
    }
  }

  // 2. The ray, not while key frames are captured (it would be filmed).
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  LinePointerComponent* pointer = GetLinePointer();
  if (pointer && !(keyFrames && keyFrames->GetIsCapturing())) {
    // A hit draws a ray of width 0.001 in the accent colour. Without one, a thinner red ray is
    // drawn in the two menu views, and none elsewhere.
    if (hit.distance > 0.0f)
      pointer->DrawPointerRay(controller, hit.distance, 0.001f, ColourVariable("Accent"), false);
    else if (display->IsViewVisible(kMonitorMenuView) || display->IsViewVisible(kToolMenuView))
      pointer->DrawPointerRay(controller, hit.distance, 0.0002f, ColourVariable("RedSolid"), false);
  }

  // 3. Button hints while the tutorial asks for them.
  const Tutorial& tutorial = Tutorial::GetInstance();
  if (tutorial.IsActive())
    for (const ButtonHint& hint : kButtonHints)
      if (Tutorial::GetInstance().GetStepEventFlag(hint.event))
        DrawButtonHint(core, controller, hint.offset, glm::ivec2(350, 70), hint.text,
                       glm::ivec4(80, 80, 80, 255));

  // 4. Touchpad gestures over a menu.
  SwipeControlComponent* swipe = owner->GetSwipeControl();
  if (!swipe || !swipe->IsMenuSwipeMode()) return;
  const std::vector<int>& states = controller->GetButtonStates();
  const std::vector<glm::vec2>& axes = controller->GetAxes();
  // A list too short to hold the touchpad reads as untouched, and missing axes read as a centred
  // thumb.
  const int s = states.size() > kMenuActionTouchpad ? states[kMenuActionTouchpad] : 0;
  const glm::vec2 pad = axes.empty() ? glm::vec2(0.0f) : axes[0];
  // An infinite axis would pass the threshold tests below and be sent out as a scroll offset.
  if (!std::isfinite(pad.x) || !std::isfinite(pad.y)) return;
  // Only a resting thumb (touched, not pressed) scrolls; a pressed pad is a
  // click.
  if (hit.distance > 0.0f && s == 1 && std::abs(pad.y) > kSwipeThreshold) {
    // Repeats in each frame while the thumb stays out, in proportion to its distance: 0.8 sends
    // 0.16 per frame. Consuming the input keeps the swipe component from acting on the same
    // gesture.
    Scroll(hit, 0.0, kScrollScale * pad.y);
    swipe->ConsumeInput();
  }
  // Rearming needs the thumb near the centre on both axes, so one sideways push fires once: with
  // pad.y at 0, x going 0.1, 0.6, 0.4, 0.7 scrolls at 0.6 only, because 0.4 is not back within
  // kRearmRadius. It also happens off the menus, so a swipe can be ready before the pointer
  // reaches one.
  if (glm::length(pad) < kRearmRadius) m_swipeArmed = true;
  if (hit.distance > 0.0f && m_swipeArmed && s == 1 && std::abs(pad.x) > kSwipeThreshold) {
    Scroll(hit, pad.x, 0.0);
    swipe->ConsumeInput();
    m_swipeArmed = false;
  }
}

void DefaultToolMenuAction::DrawButtonHint(Core* core, const ControllerPtr& controller,
                                           const glm::vec3& offset, const glm::ivec2& size,
                                           const std::string& text, const glm::ivec4& colour) {
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
  if (!renderer || !world || !controller) return;
  const glm::vec3 c = world->TransformPoint(controller->GetPosition());
  // Places the controller's frame in the world, so the offset lands on the same part of the
  // controller however it is held.
  const glm::mat4 m =
      glm::translate(glm::mat4(1.0f), c) * world->Multiply(controller->GetOrientation());
  const glm::vec3 a = glm::vec3(m * glm::vec4(offset, 1.0f));
  const glm::vec3 toAnchor = world->GetTransformedAnchor() - c;
  // Normalizing a zero vector would give NaN coordinates; with the controller exactly at the
  // anchor no hint is drawn.
  if (glm::length(toAnchor) == 0.0f) return;
  const glm::vec3 d = glm::normalize(toAnchor);
  // At right angles to d within the xy plane. It is zero when d runs straight along z, which
  // leaves no sideways direction to choose.
  const glm::vec2 side(-d.y, d.x);
  if (glm::length(side) == 0.0f) return;
  const glm::vec2 p = glm::normalize(side);
  // The label's end of the leader line: 0.07 to the side, 0.05 towards the anchor and 0.05 up z.
  // For d = (1, 0, 0), p is (0, 1) and e is a + (0.05, 0.07, 0.05).
  const glm::vec3 e =
      a + glm::vec3(0.07f * p.x + 0.05f * d.x, 0.07f * p.y + 0.05f * d.y, 0.05f * d.z + 0.05f);
  renderer->AddVertex(a, 0.003f, colour);
  renderer->AddVertex(e, 0.003f, colour);
  renderer->AddLineStripAlt();
  // Without a label factory the leader line is still drawn, just with no text at its end.
  if (!labels) return;
  // The factor is 1/255 and takes the byte colour to 0 to 1, so 80 becomes about 0.31.
  SB::TexturePtr texture = labels->GetLabelTexture(text, glm::vec4(255.0f),
                                                   glm::vec4(colour) * 0.003921569f, 1, size, true);
  renderer->SetBillboardTexture(texture, size, glm::ivec2(0));
  renderer->AddVertex(e, 0.0005f, glm::ivec4(255));
  renderer->AddTexturedBillboards();
}
