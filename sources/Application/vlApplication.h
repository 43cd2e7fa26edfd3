#pragma once
// The application object: starts every subsystem in a fixed order (Init),
// owns the core, and stops them again (Free). Created with the execution
// driver and driven by it on the engine thread. Subsystems not built yet add
// their steps at their place in Init and Free.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace SB {
class FBO;
class CameraFreeFlightController;
struct ScreenBufferSizes {
  int32_t m_framebufferWidth = 0;
  int32_t m_framebufferHeight = 0;
  int32_t m_windowWidth = 0;
  int32_t m_windowHeight = 0;
};
}  // namespace SB
class Core;

class vlApplication {
 public:
  vlApplication();
  // Free, then the remaining members.
  virtual ~vlApplication();
  vlApplication(const vlApplication&) = delete;
  vlApplication& operator=(const vlApplication&) = delete;

  // Finds the data archive, reads the build information, loads the
  // configuration and points the resource caches at their folders.
  void SetupFileSystem();

  // Start-up; returns 0. Without a window only the steps that need no GL context run.
  int Init();
  // Shutdown; safe to call again (a call without a core only warns).
  void Free();
  // Free, then back to the state of a freshly constructed object (the
  // driver's reset when the engine exits on its own).
  void Reset();

  // One frame's update and drawing (the per-frame work of the subsystems
  // joins here as they are built).
  void Update(float dt);
  void DrawAll();
  void OnShow();

  void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
  bool GetHasGlfw() const { return m_hasGlfw; }
  void SetTorchMode(bool torchMode) { m_torchMode = torchMode; }
  bool GetTorchMode() const { return m_torchMode; }
  void SetDPI(int x, int y) { m_dpi = glm::ivec2(x, y); }
  glm::ivec2 GetDPI() const { return m_dpi; }
  void InjectHWND(void* hwnd);
  void* GetHWND() const { return m_hwnd; }
  std::string GetBuildNumber() const { return m_buildNumber; }
  std::string GetGitDescribe() const { return m_gitDescribe; }
  Core* GetCore() const { return m_core; }
  SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
  int GetSwapInterval() const { return 1; }
  void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes) { m_screenSizes = sizes; }
  const SB::ScreenBufferSizes& GetScreenViewportSize() const { return m_screenSizes; }
  void SetVRViewportSize(const SB::ScreenBufferSizes& sizes) { m_vrSizes = sizes; }
  // Frames run by Update since construction (or Reset).
  uint64_t GetFrameCount() const { return m_frameCount.load(); }
  // Closes the open projects (the crash-dump post-mortem action calls it).
  void CloseOpenedProject();

  // The build number as the core keeps it: 0 for "local", else the leading integer.
  static int BuildNumberValue(const std::string& text);

 private:
  std::unique_ptr<SB::FBO> m_fbos[3];
  void* m_hwnd = nullptr;
  SB::CameraFreeFlightController* m_cameraController = nullptr;  // the core's
  SB::ScreenBufferSizes m_vrSizes;
  SB::ScreenBufferSizes m_screenSizes;
  glm::ivec2 m_dpi{0, 0};
  Core* m_core = nullptr;
  bool m_hasGlfw = false;
  bool m_torchMode = false;
  std::string m_buildNumber;
  std::string m_gitDescribe;
  std::atomic<uint64_t> m_frameCount{0};  // read by hosts on other threads
};
