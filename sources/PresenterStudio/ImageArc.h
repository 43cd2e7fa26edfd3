#pragma once
// The carousel of slide or scene panels in front of the presenter's podium:
// at most five shown panels on a horizontal arc, scrolled by grabbing one of
// them and swinging it sideways. The podium gives the arc its centre,
// orientation, radius and slot count each frame and switches it on; the
// object movers report where the hands are and which hand grabbed a panel.
// Each panel kind remembers where its list was scrolled.
//
// Engine thread only.

#include <map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;

class ImageArc {
 public:
  static constexpr float kFirstAngle = 130.0f;
  // Past these the list scrolls (or, at its ends, holds).
  static constexpr float kScrollForwardAngle = 150.0f;
  static constexpr float kLowestAngle = 30.0f;
  // A grab that swung less than this (degrees) is a click.
  static constexpr float kClickAngle = 5.0f;

  explicit ImageArc(Core* core = nullptr);

  void SetPosition(const glm::vec3& position) { m_position = position; }
  // Columns X, Y, Z (the arc turns about Z) and T, added to the centre.
  void SetOrientation(const glm::mat4& orientation) { m_orientation = orientation; }
  void SetRadius(float radius) { m_radius = radius; }
  void SetSlotCount(int count) { m_slotCount = count; }
  void SetVisible(bool visible) { m_visible = visible; }
  // The slots back at 130, 110, 90, 70 and 50 degrees.
  void ResetAngles();

  // 1 when the first hand holds the grabbed panel, else the second.
  void SetGrabHand(int hand) { m_grabHand = hand; }
  // A new grab: the swing is measured from p, and nothing is dragged yet.
  void BeginGrab(const glm::vec3& p);
  void SetFirstHandPosition(const glm::vec3& position) { m_firstHandPosition = position; }
  void SetSecondHandPosition(const glm::vec3& position) { m_secondHandPosition = position; }

  // Places the shown panels of the active kind on their slots, scrolls when
  // a swing has pushed the first slot out, and follows a grabbed panel.
  // Inactive (or nothing to show): every panel but the studio camera's is
  // hidden and the angles go back to their defaults. dt is unused.
  void Update(float dt);

  int GetSlotCount() const { return m_slotCount; }
  bool GetVisible() const { return m_visible; }
  float GetRadius() const { return m_radius; }
  const std::vector<float>& GetAngles() const { return m_angles; }
  // The first shown index of a kind's list (0 when never scrolled).
  int GetFirstIndex(int kind) const;
  int GetGrabHand() const { return m_grabHand; }
  const glm::vec3& GetGrabPoint() const { return m_grabPoint; }
  float GetDragAngle() const { return m_dragAngle; }
  const glm::vec3& GetFirstHandPosition() const { return m_firstHandPosition; }
  const glm::vec3& GetSecondHandPosition() const { return m_secondHandPosition; }
  Core* GetCore() const { return m_core; }

 private:
  Core* m_core;
  float m_radius = 0.6f;
  std::map<int, int> m_firstIndex{{0, 0}, {1, 0}};
  int m_slotCount = 5;
  bool m_visible = false;
  std::vector<float> m_angles;
  glm::vec3 m_position{0.0f};
  glm::mat4 m_orientation{1.0f};
  glm::vec3 m_grabPoint{0.0f};
  glm::vec3 m_firstHandPosition{0.0f};
  glm::vec3 m_secondHandPosition{0.0f};
  int m_grabHand = 0;
  float m_dragAngle = 0.0f;
};
