/*
 * Smooths device poses, derives the pointer from them and forwards button events to a listener.
 * SetPosition and SetOrientation both ask SmoothingFraction for their step on each call, so a
 * changed setting takes effect with the next pose. The pointer methods use the smoothed pose, not
 * the raw one.
 */
#include <atomic>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVR/IVR.h"

namespace SB::VR {
namespace {

// The pointer frame: -30 degrees about the device's x axis.
const glm::mat4 kPointerTurn(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0.8660254f, -0.5f, 0),
                             glm::vec4(0, 0.5f, 0.8660254f, 0), glm::vec4(0, 0, 0, 1));
const glm::vec3 kPointerTip(0.0f, -0.03804136f, 0.070376515f);

}  // namespace

float IDevice::SmoothingFraction() {
  const float setting = ConfigManager::GetFloatVariable("controllerSmoothing");
  // Zero would make the fraction infinite and a negative value would push
  // every pose away from the device; both would throw controllers out of the
  // scene, so such a value is not used.
  if (!(setting > 0.0f) || !std::isfinite(setting)) {
    // Shared by all devices and exchanged atomically, so the warning appears once although poses
    // are set continually.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      Print(LOG_WARNING, "controllerSmoothing %g is not above zero; poses are not smoothed",
            static_cast<double>(setting));
    return 1.0f;
  }
  return 1.0f / setting;
}

// With a setting of 4 the fraction is 0.25, so a coordinate at 2 with target 6 moves to 3, then
// 3.75.
void IDevice::SetPosition(const glm::vec3& value) {
  const float s = SmoothingFraction();
  if (s == 1.0f) {
    position = value;
    return;
  }
  if (position == glm::vec3(0.0f)) position = value;
  position = position + (value - position) * s;
}

void IDevice::SetOrientation(const glm::mat4& value) {
  const float s = SmoothingFraction();
  if (s == 1.0f) {
    orientation = value;
    return;
  }
  if (orientation == glm::mat4(1.0f)) orientation = value;
  const glm::quat target = glm::quat_cast(glm::mat3(value));
  glm::quat current = glm::quat_cast(glm::mat3(orientation));
  // Interpolation needs a unit quaternion; one of zero length cannot be normalised and becomes the
  // identity.
  const float length = glm::length(current);
  current = length > 0.0f ? current / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  glm::quat to = target;
  float cosine = glm::dot(current, to);
  // q and -q are the same rotation, so negating the target selects the shorter arc.
  if (cosine < 0.0f) {
    to = -to;
    cosine = -cosine;
  }
  glm::quat q;
  // For nearly equal rotations sin(angle) approaches zero, so a linear blend avoids dividing by
  // it.
  if (cosine > 0.9999999f) {
    q = current * (1.0f - s) + to * s;
  } else {
    const float angle = std::acos(std::min(cosine, 1.0f));
    q = (current * std::sin((1.0f - s) * angle) + to * std::sin(s * angle)) / std::sin(angle);
  }
  glm::mat4 rotation = glm::mat4_cast(q);
  rotation[3] = glm::vec4(0, 0, 0, 1);
  orientation = rotation;
}

const char* IController::GetButtonText(Button button) {
  switch (button) {
    case BUTTON_MENU: return "Menu";
    case BUTTON_AX: return "A/X";
    case BUTTON_GRIP: return "Grip";
    case BUTTON_TOUCHPAD: return "Touchpad";
    case BUTTON_TRIGGER: return "Trigger";
    default: return "";
  }
}

glm::mat4 IController::GetPointerTransform() { return orientation * kPointerTurn; }

// The tip offset is turned by the same matrix product as GetPointerTransform, so tip and direction
// stay in step.
glm::vec3 IController::GetPointerPosition() {
  return position + (glm::mat3(orientation) * glm::mat3(kPointerTurn)) * kPointerTip;
}

const std::vector<glm::vec2>& NullController::GetAxes() {
  static const std::vector<glm::vec2> axes(2, glm::vec2(0.0f));
  return axes;
}

// Five entries cover the menu button to the trigger; BUTTON_START has none, so check the size
// before indexing.
const std::vector<int>& NullController::GetButtonStates() {
  static const std::vector<int> states(5, 0);
  return states;
}

// An unknown kind is dropped without a log line, and the listener's answer is ignored.
void DeliverButtonEvent(IControllerListener& listener, int kind, IControllerPtr controller,
                        IControllerPtr other, IController::Button button) {
  switch (kind) {
    case 0:
      Print(LOG_INFO, "VREvent: ButtonPress");
      listener.OnButtonPress(std::move(controller), std::move(other), button);
      break;
    case 1:
      Print(LOG_INFO, "VREvent: ButtonUnpress");
      listener.OnButtonUnpress(std::move(controller), std::move(other), button);
      break;
    case 2:
      Print(LOG_INFO, "VREvent: ButtonTouch");
      listener.OnButtonTouch(std::move(controller), std::move(other), button);
      break;
    case 3:
      Print(LOG_INFO, "VREvent: ButtonUntouch");
      listener.OnButtonUntouch(std::move(controller), std::move(other), button);
      break;
    default:
      break;
  }
}

}  // namespace SB::VR
