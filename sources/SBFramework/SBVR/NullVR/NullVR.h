#pragma once
// The desktop back end: one eye drawn into a window-sized frame buffer and
// copied to the window; no tracking, two do-nothing controllers.

#include "SBFramework/SBVR/internal/DesktopVR.h"

namespace SB::VR {

class NullVR : public DesktopVR {
 public:
  NullVR();
  ~NullVR() override;

  // The buffer's size, an identity view at the origin and a vertical
  // half-angle tangent of 0.83849674; binds the buffer.
  void BeginEye(int eye, EyeInfo& info) override;
  // Copies (and resolves) the buffer to the window.
  void ResolveEye(int eye) override;
  void ResolveEye(int eye, int samples) override;
  void Present(const SB::ScreenBufferSizes& window) override {}
  int GetEyeCount() override { return 1; }
};

}  // namespace SB::VR
