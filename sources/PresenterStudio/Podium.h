#pragma once
// The presenter podium. For now its shown flag, which the wrist menu
// toggles and follows, and the hands' world poses the object movers report
// every frame; the podium's model, slides and close button come with the
// presenter studio.
//
// Engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Podium {
 public:
  bool GetIsVisible() const { return m_isVisible; }
  void SetIsVisible(bool visible) { m_isVisible = visible; }

  void SetPrimaryHandPosition(const glm::vec3& position) { m_primaryHandPosition = position; }
  void SetSecondaryHandPosition(const glm::vec3& position) { m_secondaryHandPosition = position; }
  void SetPrimaryHandRotation(const glm::mat4& rotation) { m_primaryHandRotation = rotation; }
  void SetSecondaryHandRotation(const glm::mat4& rotation) { m_secondaryHandRotation = rotation; }
  const glm::vec3& GetPrimaryHandPosition() const { return m_primaryHandPosition; }
  const glm::vec3& GetSecondaryHandPosition() const { return m_secondaryHandPosition; }
  const glm::mat4& GetPrimaryHandRotation() const { return m_primaryHandRotation; }
  const glm::mat4& GetSecondaryHandRotation() const { return m_secondaryHandRotation; }

 private:
  bool m_isVisible = false;
  glm::vec3 m_primaryHandPosition{0.0f};
  glm::vec3 m_secondaryHandPosition{0.0f};
  glm::mat4 m_primaryHandRotation{1.0f};
  glm::mat4 m_secondaryHandRotation{1.0f};
};
