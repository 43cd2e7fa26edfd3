#pragma once
// The arc of floating image panels of the presenter studio. For now what
// the object movers tell it every frame: where the hands are, and with
// which hand and where the trigger was last pressed; the panels come with
// the presenter studio.
//
// Engine thread only.

#include <glm/vec3.hpp>

class Core;

class ImageArc {
 public:
  explicit ImageArc(Core* core = nullptr) : m_core(core) {}

  void SetPrimaryHandPosition(const glm::vec3& position) { m_primaryHandPosition = position; }
  void SetSecondaryHandPosition(const glm::vec3& position) { m_secondaryHandPosition = position; }
  // 1 the primary hand, 0 the secondary.
  void SetTriggerHand(int hand) { m_triggerHand = hand; }
  // A new press starts a new drag of the arc: the distance dragged so far
  // goes back to 0.
  void SetTriggerPosition(const glm::vec3& position) {
    m_triggerPosition = position;
    m_dragDistance = 0.0f;
  }

  const glm::vec3& GetPrimaryHandPosition() const { return m_primaryHandPosition; }
  const glm::vec3& GetSecondaryHandPosition() const { return m_secondaryHandPosition; }
  int GetTriggerHand() const { return m_triggerHand; }
  const glm::vec3& GetTriggerPosition() const { return m_triggerPosition; }
  float GetDragDistance() const { return m_dragDistance; }
  Core* GetCore() const { return m_core; }

 private:
  Core* m_core;
  glm::vec3 m_primaryHandPosition{0.0f};
  glm::vec3 m_secondaryHandPosition{0.0f};
  glm::vec3 m_triggerPosition{0.0f};
  int m_triggerHand = 0;
  float m_dragDistance = 0.0f;
};
