#pragma once
// The back end for headsets driven directly by the Oculus runtime (through
// the runtime layer of platform/VRRuntimes). Each eye renders into a texture
// swap chain; both eyes are submitted as one eye-field-of-view layer per
// frame and the runtime's mirror texture is copied to the window. The Touch
// controllers are created and removed as the runtime reports each hand
// tracked or not; button changes are found by comparing frames.
//
// Without a runtime (or headset) Init returns false.

#include <array>
#include <memory>
#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVR/SBTextureBuffer.h"
#include "platform/VRRuntimes/OculusRuntime.h"

namespace SB::VR {

class OculusVR : public IVR {
 public:
  OculusVR();
  ~OculusVR() override;

  // Width and height size the mirror of the window.
  bool Init(int width, int height) override;
  bool IsReady() override;
  void InitBuffers() override;
  void BeginEye(int eye, EyeInfo& info) override;
  void ResolveEye(int eye) override;
  unsigned int GetDepthTexture(int eye) override;
  void SetViewportSize(const SB::ScreenBufferSizes& sizes) override {}
  int GetEyeCount() override { return 2; }
  glm::vec3 GetHeadPosition() override;
  void Update(float dt) override;
  void Present(const SB::ScreenBufferSizes& window) override;
  void ProcessInput(IControllerListener& listener) override;
  std::list<IDevicePtr>& GetDevices() override { return m_devices; }
  int GetTrackingSpace() override { return TS_SEATED; }
  bool UsesMultisampling() override { return false; }
  // A change while a mirror exists re-creates it at the next Present.
  void SetSplitEyeDisplay(bool split) override;
  bool GetSplitEyeDisplay() override { return m_splitEyeDisplay; }
  int GetHardwareType() override { return HW_OCULUS; }
  bool IsHeadsetMounted() override;
  float GetEyeSeparation() override;

 private:
  void CreateMirror();
  void DestroyMirror();
  void MaintainControllers(const SB::Oculus::TrackingState& state);

  std::array<std::unique_ptr<SBTextureBuffer>, 2> m_eyeBuffers;
  SB::Oculus::MirrorTexture m_mirrorTexture = nullptr;
  unsigned int m_mirrorFramebuffer = 0;
  std::array<SB::Oculus::EyeRenderDesc, 2> m_eyeRenderDesc{};
  std::array<SB::Oculus::Posef, 2> m_hmdToEyePose{};
  std::array<SB::Oculus::Posef, 2> m_eyeRenderPose{};
  int32_t m_totalWidth = 0;
  int32_t m_maxHeight = 0;
  SB::Oculus::Session m_session = nullptr;
  SB::Oculus::HmdDesc m_hmdDesc;
  int32_t m_mirrorWidth = 0;
  int32_t m_mirrorHeight = 0;
  double m_sensorSampleTime = 0.0;
  bool m_splitEyeDisplay = true;
  std::list<IDevicePtr> m_devices;
  bool m_controllersChanged = false;
  IControllerPtr m_leftController;
  IControllerPtr m_rightController;
  double m_lastSubmitTime = 0.0;
  std::vector<int> m_leftStates;
  std::vector<int> m_rightStates;
  std::vector<int> m_leftPrevious;
  std::vector<int> m_rightPrevious;
};

}  // namespace SB::VR
