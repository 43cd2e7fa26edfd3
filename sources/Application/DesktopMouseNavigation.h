#pragma once
// Turning, zooming and cutting the current volume with the mouse on the
// desktop monitor: the middle button drags an arcball, the wheel zooms in
// steps, and while Left Shift is held the wheel moves a cut plane through
// the volume, a drag tilts it and Space turns it to face the other way.
// Acts on the current volume project through its placement. Engine thread
// only (event dispatch and the frame update).

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"

class Core;
class ITransformation;
namespace SB {
class Camera;
}

class DesktopMouseNavigation : public SB::EventListener<SB::BasicEvents::OnKeyEvent>,
                               public SB::EventListener<SB::BasicEvents::OnScrollEvent>,
                               public SB::EventListener<SB::BasicEvents::OnMouseButtonEvent>,
                               public SB::EventListener<SB::BasicEvents::OnMouseMoveEvent> {
 public:
  // Engine key codes and the middle button.
  static constexpr int kLeftShift = 30;
  static constexpr int kSpace = 31;
  static constexpr int kMiddleButton = 2;

  explicit DesktopMouseNavigation(SB::Camera* camera);
  void SetCore(Core* core) { m_core = core; }
  // True also leaves plane mode.
  void SetDisabled(bool disabled);
  void SetMenuOpen(bool open) { m_menuOpen = open; }
  // Per frame while a project is open: the cut plane in plane mode, then a
  // pending zoom step.
  void Update();

  void OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;

  // The arcball point of a cursor position in a window of W x H.
  static glm::vec4 ArcballPoint(float x, float y, int width, int height);
  // The rotation from arcball point `from` to `to` in the model space of
  // `model` seen through the camera's `view` and `projection`.
  static glm::mat4 ArcballRotation(const glm::vec4& from, const glm::vec4& to,
                                   const glm::mat4& projection, const glm::mat4& view,
                                   const glm::mat4& model);
  // A mesh-only project turns and zooms about its bounding-box centre, which
  // keeps its place in the world.
  static void TurnAboutBoxCentre(ITransformation& placement, const glm::mat4& rotation);
  static void ZoomAboutBoxCentre(ITransformation& placement, bool zoomIn);

  bool IsDragging() const { return m_dragging; }
  bool IsPlaneMode() const { return m_planeMode; }
  bool IsZoomPending() const { return m_zoomPending; }
  const glm::vec3& GetPlaneNormal() const { return m_planeNormal; }
  float GetPlaneOffset() const { return m_planeOffset; }
  float GetPlaneRadius() const { return m_planeRadius; }
  // (normal, distance) as handed to the project: n·p = d on the plane.
  glm::vec4 GetPlaneEquation() const;

 private:
  void UpdateCutPlane();

  Core* m_core = nullptr;
  SB::Camera* m_camera = nullptr;
  glm::vec4 m_lastVector{0.0f, 0.0f, -1.0f, 1.0f};
  glm::vec3 m_planeNormal{-1.0f, 0.0f, 0.0f};
  bool m_dragging = false;
  bool m_hasLastVector = false;
  bool m_planeMode = false;
  bool m_zoomPending = false;
  bool m_zoomIn = false;
  bool m_disabled = false;
  bool m_menuOpen = false;
  float m_scrollAccumulator = 0.0f;
  float m_planeRadius = 0.0f;
  float m_planeOffset = 0.6f;
  glm::vec3 m_planeCentre{0.0f};
};
