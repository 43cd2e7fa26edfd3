#pragma once
// The mouse pointer on the desktop monitor as a ray in the scene.
//
// The frame drawing records the camera of each eye after drawing it; a mouse
// move turns the normalised cursor into a ray through that eye's camera; the
// per-frame update draws the ray as a laser while the left button is held in
// the headset view states. One per core. Engine thread only.

#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace SB {
struct ScreenBufferSizes;
namespace VR {
class IVR;
}
}  // namespace SB
class Core;

class MonitorLaser {
 public:
  explicit MonitorLaser(Core* core) : m_core(core) {}

  // The camera of eye 0 or 1 as last drawn; other indices are ignored.
  void SetEyePosition(int eye, const glm::vec3& position);
  void SetEyeProjection(int eye, const glm::mat4& projection);
  void SetEyeView(int eye, const glm::mat4& view);
  glm::vec3 GetEyePosition(int eye) const { return m_eyePositions[eye & 1]; }
  const glm::mat4& GetEyeProjection(int eye) const { return m_eyeProjections[eye & 1]; }
  const glm::mat4& GetEyeView(int eye) const { return m_eyeViews[eye & 1]; }

  // The ray through the normalised cursor (x = (2 mx - width) / height,
  // y = 1 - 2 my / height) for the monitor's sizes.
  void OnMouseMove(const glm::vec2& cursor, const SB::ScreenBufferSizes& sizes);
  glm::vec3 GetOrigin() const { return m_origin; }
  glm::vec3 GetDirection() const { return m_direction; }

  void SetIsPressed(bool pressed) { m_pressed = pressed; }
  bool GetIsPressed() const { return m_pressed; }

  // Queues the laser on the geometry renderer when it should be seen.
  void Update();

  // The active VR back end and selection state, as the VR selector reports
  // them; until the selector exists the application hands over its own back
  // end and the desktop state (0).
  void SetVR(std::shared_ptr<SB::VR::IVR> vr, int selectorState) {
    m_vr = std::move(vr);
    m_selectorState = selectorState;
  }

  // The lens correction of the distorted mirror view of state 2, about the
  // eye's centre.
  static glm::vec2 CorrectLens(const glm::vec2& point, int eye);

 private:
  glm::vec3 m_origin{0.0f};
  glm::vec3 m_direction{0.0f};
  int32_t m_colour[3] = {0, 225, 255};
  glm::vec3 m_eyePositions[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
  glm::mat4 m_eyeProjections[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  glm::mat4 m_eyeViews[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  float m_radius = 0.002f;
  bool m_pressed = false;
  Core* m_core;
  std::shared_ptr<SB::VR::IVR> m_vr;
  int m_selectorState = 0;
};
