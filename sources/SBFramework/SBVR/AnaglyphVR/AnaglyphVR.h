#pragma once
// Red/cyan stereo on the monitor: both eyes draw into one frame buffer, the
// left eye only into red and the right eye only into green and blue. The eyes
// are two cameras derived from the application camera, apart by a distance
// that grows with the viewer's distance from the open project and turned 1
// degree towards each other. The application camera is saved in the left
// eye's BeginEye and restored by Present.

#include "SBFramework/SBVR/internal/DesktopVR.h"

class Core;

namespace SB::VR {

class AnaglyphVR : public DesktopVR {
 public:
  // `core` gives the camera, the VR world transform and the current project;
  // it must outlive the back end.
  explicit AnaglyphVR(Core* core);
  ~AnaglyphVR() override;

  // Sets the current eye, the eye separation (while a project with a
  // placement is open), the eye's view and position, the colour mask, and
  // binds the buffer; eye 0 saves the application camera.
  void BeginEye(int eye, EyeInfo& info) override;
  // Nothing: the buffer is copied once, in Present.
  void ResolveEye(int eye) override {}
  void ResolveEye(int eye, int samples) override {}
  // Copies the buffer to the window, turns every colour channel on again and
  // restores the application camera.
  void Present(const SB::ScreenBufferSizes& window) override;
  int GetEyeCount() override { return 2; }
  float GetEyeSeparation() override { return m_eyeSeparation; }

 private:
  Core* m_core;
  float m_eyeSeparation = 0.032f;
  glm::vec3 m_savedDirection{0.0f, 1.0f, 0.0f};
  glm::vec3 m_savedUp{0.0f, 0.0f, 1.0f};
  glm::vec3 m_savedPosition{0.0f};
  bool m_saved = false;
  // The eye basis of the last camera direction that had one (a camera
  // looking along the z axis has none and keeps it).
  glm::mat4 m_basis;
};

}  // namespace SB::VR
