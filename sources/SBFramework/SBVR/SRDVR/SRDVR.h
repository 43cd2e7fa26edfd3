#pragma once
// The back end of the spatial-reality display: a tilted glasses-free 3-D
// monitor that follows the viewer's eyes with its own camera. It opens a
// session of the display's runtime (platform/VRRuntimes), puts the engine
// window full screen on the display's monitor, renders both eyes side by
// side into one buffer from the eye poses the runtime reports, and copies
// that buffer to the window. An optical tracker, when one answers, supplies
// the eyes and two styluses instead; otherwise there are no controllers.
//
// Engine thread only.

#include <list>
#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/Antilatency/AntilatencyTracker.h"
#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/SpatialDisplayRuntime.h"

class Core;

namespace SB::VR {

class SRDVR : public IVR {
 public:
  struct EyePose {
    glm::quat orientation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 position{0.0f};
  };

  explicit SRDVR(Core* core);
  ~SRDVR() override;

  // Runtime, device ("ELF-SR2" only), session, display description, buffers,
  // full screen on the display's monitor; the tracker's libraries are loaded
  // in every case. Failures are written to standard output.
  bool Init(int width, int height) override;
  // The session is running.
  bool IsReady() override;
  void InitBuffers() override;
  void BeginEye(int eye, EyeInfo& info) override;
  void ResolveEye(int eye) override {}
  unsigned int GetDepthTexture(int eye) override;
  void SetViewportSize(const SB::ScreenBufferSizes& sizes) override {}
  // Re-creates the buffers when "MSAA" changed.
  void UpdateEye() override;
  int GetEyeCount() override { return 2; }
  glm::vec3 GetHeadPosition() override;
  void Update(float dt) override;
  void Present(const SB::ScreenBufferSizes& window) override;
  void ProcessInput(IControllerListener& listener) override;
  std::list<IDevicePtr>& GetDevices() override { return m_devices; }
  int GetTrackingSpace() override { return TS_SEATED; }
  bool UsesMultisampling() override { return m_multisampling; }
  int GetHardwareType() override { return HW_SPATIAL_DISPLAY; }
  float GetEyeSeparation() override { return 0.032f; }
  float GetDisplayHeight() override;
  float GetDisplayDepth() override { return m_displayDepth; }
  float GetDisplayWidth() override { return m_displayWidth; }
  glm::ivec2 GetWindowSize() override { return m_windowSize; }

  // For tests and the panel.
  glm::vec2 GetBufferSize() const { return glm::vec2(m_bufferWidth, m_bufferHeight); }
  bool GetPerformancePriority() const { return m_performancePriority; }
  const SB::FBO* GetEyeBuffer() const { return m_eyeBuffer.get(); }
  const SB::FBO* GetResolveBuffer() const { return m_resolveBuffer.get(); }
  const EyePose& GetEyePose(int eye) const { return m_eyePose[eye & 1]; }
  AntilatencyTracker& GetTracker() { return *m_tracker; }
  // The geometry record handed to the tracker last.
  const AntilatencyTracker::DisplayGeometry& GetLastGeometry() const { return m_lastGeometry; }

 private:
  bool InitSteps();

  Core* m_core;
  std::unique_ptr<SB::FBO> m_eyeBuffer;
  std::unique_ptr<SB::FBO> m_resolveBuffer;
  bool m_multisampling = false;
  std::list<IDevicePtr> m_devices;
  SB::SRD::Session m_session = nullptr;
  SB::SRD::DisplaySpec m_displaySpec{0.344f, 0.1936f, 3840, 2160, 8294400, 0.785398f};
  glm::ivec2 m_windowSize{0, 0};
  EyePose m_eyePose[2];
  float m_eyeAngles[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  float m_displayWidth = 0.0f;
  float m_displayHeight = 0.0f;
  float m_displayDepth = 0.0f;
  float m_displayRise = 0.0f;
  float m_bufferWidth = 0.0f;
  float m_bufferHeight = 0.0f;
  glm::vec3 m_eyePositions[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
  bool m_performancePriority = false;
  std::unique_ptr<AntilatencyTracker> m_tracker;
  AntilatencyTracker::DisplayGeometry m_lastGeometry{};
};

}  // namespace SB::VR
