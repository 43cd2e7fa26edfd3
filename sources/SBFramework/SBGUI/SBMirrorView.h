#pragma once
// Base of everything drawn a second time as seen in the in-world mirror (the
// geometry renderer, avatars, menu previews). It keeps the camera the scene
// is normally seen from, a camera of its own for the mirror pass, the mirror
// transform and whether the pass culls front faces, and brackets each mirror
// pass with the GL state it needs.
//
// No virtual destructor: owners delete the derived class as itself.
// Engine thread only.

#include <cstdint>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBCamera.h"

class MirrorView {
 public:
  MirrorView() = default;

  // Draws the content as seen in the mirror.
  virtual void DrawMirrored(const glm::mat4& mirror) = 0;
  // With |mode| >= 0.5 the mirror camera is re-posed from the source camera
  // (one unit behind it, looking at it, 60 degrees, aspect 1); in every case
  // the depth buffer is cleared and depth test and culling are set up.
  virtual void BeginMirrorPass(float mode);
  // Back-face culling selected, culling and depth test off.
  virtual void EndMirrorPass();
  virtual void SetSourceCamera(SB::Camera* camera) { m_sourceCamera = camera; }

  glm::mat4 GetMirrorTransform() const { return m_mirrorTransform; }
  int32_t GetCullFront() const { return m_cullFront; }
  void SetCullFront(int32_t cullFront) { m_cullFront = cullFront; }

  SB::Camera* GetSourceCamera() const { return m_sourceCamera; }
  SB::Camera& GetMirrorCamera() { return m_mirrorCamera; }

 protected:
  SB::Camera* m_sourceCamera = nullptr;
  SB::Camera m_mirrorCamera;
  glm::mat4 m_mirrorTransform{1.0f};
  int32_t m_cullFront = 0;
};

// The name the menu previews use for the same base.
using MenuPreviewDrawable = MirrorView;
