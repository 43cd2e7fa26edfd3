#pragma once
// Aims and carries out a teleport for the hand that holds the tool. It
// starts nothing by itself: the tool's swipe control calls StartAiming,
// Release and Cancel from its stick and touchpad gestures. While aiming it
// draws a dashed ray to the floor, a cross at the landing point, the outline
// of the walkable area and a grid on the floor; near a chair of the room's
// table the landing point snaps to the chair. The jump moves the VR world
// transform's offset (animated) so that the head arrives above the landing
// point.
//
// A release waits 100 ms before it is carried out (the aim of those frames
// still counts); a release within 100 ms of the start is taken for a slip
// and moves nothing. A landing point outside the walkable area, or no
// landing point at all (the ray points up or does not come down to the
// floor), makes the aim invalid: a release then leaves the user in place.
//
// Engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "GeometryRenderer/TeleportRay.h"
#include "Toolchain/Components/ToolComponent.h"

class TeleportComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit TeleportComponent(Tool* owner) : ToolComponent(owner) {}

  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // Nothing in demo mode or mirror mode.
  void StartAiming();
  void Release();
  void Cancel();
  bool IsAiming() const { return m_aiming && !m_releasePending; }

  const glm::vec3& GetTarget() const { return m_target; }
  bool GetIsTargetValid() const { return m_targetValid; }
  bool GetIsOnChair() const { return m_onChair; }
  const glm::mat4& GetChairTransform() const { return m_chairTransform; }
  // The colour the ray, cross and outline were drawn in this frame.
  const glm::ivec3& GetRayColour() const { return m_rayColour; }
  const glm::ivec3& GetNormalColour() const { return m_normalColour; }

 private:
  void CarryOut();
  void AimAndDraw(float dt);

  glm::vec3 m_target{0.0f};
  glm::mat4 m_chairTransform{1.0f};
  TeleportRay m_pointer;
  bool m_aiming = false;
  bool m_targetValid = false;
  bool m_releasePending = false;
  bool m_onChair = false;
  int m_timerMs = 0;
  glm::vec3 m_lastPulsePosition{-100.0f};
  glm::ivec3 m_rayColour{0};
  glm::ivec3 m_normalColour{0};
};
