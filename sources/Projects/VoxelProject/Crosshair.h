#pragma once
// A marker of one point of a volume: three short coloured segments along the
// axes, added to the frame's immediate geometry every frame while visible.
// The point is kept in the volume space of the current project's placement.
// Engine thread only.

#include <glm/vec3.hpp>

class Core;

class Crosshair {
 public:
  // The core is not owned and must outlive the crosshair.
  explicit Crosshair(Core* core) : m_core(core) {}

  void SetVisible(bool visible) { m_visible = visible; }
  bool GetVisible() const { return m_visible; }
  void SetPosition(const glm::vec3& position) { m_position = position; }
  const glm::vec3& GetPosition() const { return m_position; }

  // Adds the three segments (world length 0.05 each, centred on the mapped
  // point) to the core's geometry renderer; nothing while hidden or without
  // a current project.
  void Draw();

 private:
  Core* m_core;
  glm::vec3 m_position{0.0f};
  bool m_visible = false;
};
