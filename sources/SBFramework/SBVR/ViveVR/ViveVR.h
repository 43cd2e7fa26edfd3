#pragma once
// The back end for headsets driven by the OpenVR runtime (through the
// runtime layer of platform/VRRuntimes). Each eye renders into a 4-sample
// frame buffer that is resolved, submitted to the compositor and mirrored to
// the window; one device object per connected tracked device; runtime button
// events become listener calls on the controller of the right hand slot.
//
// Without a runtime, Init logs "Unable to init VR runtime: %s" and fails.

#include <array>
#include <string>

#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/OpenVRRuntime.h"

namespace SB::VR {

class ViveVR : public IVR {
 public:
  ViveVR();
  ~ViveVR() override;

  bool Init(int width, int height) override;
  // As Init; on a runtime error also gives the runtime's description.
  bool Init(int width, int height, std::string& errorText) override;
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
  int GetTrackingSpace() override;
  bool UsesMultisampling() override { return true; }
  void SetSplitEyeDisplay(bool split) override { m_splitEyeDisplay = split; }
  bool GetSplitEyeDisplay() override { return m_splitEyeDisplay; }
  int GetHardwareType() override;
  std::string GetControllerModel(bool second) override;
  bool IsHeadsetMounted() override;
  bool IsRemoteStreamConnected() override { return m_remoteConnected; }
  bool WasRemoteStreamConnected() override { return m_remoteConnectedBefore; }
  bool HasAButton() override;
  float GetEyeSeparation() override { return m_eyeSeparation; }
  // The model number of any device index ("" for none).
  virtual std::string GetDeviceModel(int index);

  // The runtime device indices of the two hand slots (-1 for none).
  int GetFirstIndex() const { return m_firstIndex; }
  int GetSecondIndex() const { return m_secondIndex; }

 private:
  struct EyeBuffer {
    unsigned int depthTexture = 0;
    unsigned int colorTexture = 0;
    unsigned int renderFramebuffer = 0;
    unsigned int resolveTexture = 0;
    unsigned int resolveFramebuffer = 0;
  };

  SB::OpenVR::ICompositor* Compositor();
  std::string StringProperty(int index, int property);
  IDevicePtr CreateDevice(uint32_t index);
  void ScanDevices();
  void RefreshControllers(IControllerListener& listener);
  IController::Button MapButton(uint32_t button, bool firstGenerationWindowsMR) const;
  void DeleteBuffers();

  int m_hardwareType = 0;
  float m_eyeSeparation = 0.063f;
  bool m_splitEyeDisplay = true;
  float m_debounceTimer = 0.0f;
  SB::OpenVR::ISystem* m_system = nullptr;
  std::array<EyeBuffer, 2> m_eyeBuffers;
  uint32_t m_renderWidth = 0;
  uint32_t m_renderHeight = 0;
  std::array<SB::OpenVR::TrackedPose, SB::OpenVR::kMaxTrackedDevices> m_poses{};
  // The last pose of each device that the runtime marked valid and that
  // holds numbers, in engine space (identity until there is one).
  std::array<glm::mat4, SB::OpenVR::kMaxTrackedDevices> m_validPoses;
  std::array<IDevicePtr, SB::OpenVR::kMaxTrackedDevices> m_deviceSlots;
  std::list<IDevicePtr> m_devices;
  bool m_firstEventPending = false;
  bool m_remoteConnected = false;
  bool m_remoteConnectedBefore = false;
  IDevicePtr m_firstController;
  IDevicePtr m_secondController;
  int32_t m_firstIndex = -1;
  int32_t m_secondIndex = -1;
};

}  // namespace SB::VR
