#pragma once
// The calls the spatial-reality display back end makes of the display's
// runtime, declared as an interface of our own (no runtime header is used).
//
// The installed runtime is the one given to SetSpatialDisplayRuntime (the
// tests install a scripted display); otherwise it is the runtime library
// loaded from the absolute path in the setting "srdRuntimePath" through
// Platform::SharedLibrary, whose exported C calls are declared below. With
// the setting empty or relative, or a library that lacks one of the calls,
// the runtime is "not found" and the display absent: nothing is ever loaded
// from the library search path.
//
// Engine thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace SB::SRD {

struct SessionRecord;
using Session = SessionRecord*;

// The platform name the runtime's calls take.
constexpr const char* kPlatformName = "Spatial Reality Display";
constexpr int kSuccess = 0;
constexpr int kSessionStateRunning = 8;
// Pose and projection targets.
constexpr int kLeftEye = 1;
constexpr int kRightEye = 2;

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct DeviceInfo {
  std::string serialNumber;
  std::string productId;
  Rect targetMonitor;  // the display's monitor in desktop coordinates
};

struct DisplaySpec {
  float width = 0.0f;   // metres
  float height = 0.0f;  // metres, along the tilted panel
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;
  int32_t pixelCount = 0;
  float tilt = 0.0f;  // radians
};

struct Pose {
  float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  float position[3] = {0.0f, 0.0f, 0.0f};
};

class IRuntime {
 public:
  virtual ~IRuntime() = default;
  // Links the runtime for the platform; non-zero when it is not found.
  virtual int LinkLibrary(const std::string& platform) = 0;
  // Fills up to `maxDevices` records; non-zero on failure.
  virtual int EnumerateDevices(const std::string& platform, int maxDevices,
                               std::vector<DeviceInfo>& devices) = 0;
  virtual int CreateSession(const std::string& platform, const DeviceInfo& device, int flagA,
                            int flagB, Session& session) = 0;
  virtual int BeginSession(Session session) = 0;
  virtual int EndSession(Session session) = 0;
  virtual int DestroySession(Session session) = 0;
  virtual int GetSessionState(Session session, int& state) = 0;
  virtual int GetDisplaySpec(Session session, DisplaySpec& spec) = 0;
  virtual int EnableStereo(Session session, bool on) = 0;
  virtual int UpdateTrackingResultCache(Session session) = 0;
  virtual int GetCachedPose(Session session, int target, Pose& pose, bool& valid) = 0;
  // Half-angles in radians: left, right, up, down.
  virtual int GetProjection(Session session, int space, int target, float angles[4]) = 0;
  virtual int SetLensShiftEnabled(const std::string& platform, Session session, bool on) = 0;
  virtual int GetPerformancePriorityEnabled(const std::string& platform, Session session,
                                            bool& enabled) = 0;
  virtual int SetForce90Degree(const std::string& platform, Session session, bool on) = 0;
  // Polls the session state until it is running, for at most `seconds`;
  // true when it got there.
  virtual bool WaitUntilRunning(Session session, double seconds);
};

// The installed runtime: the one given to SetSpatialDisplayRuntime, else the
// library from the setting "srdRuntimePath".
IRuntime& GetSpatialDisplayRuntime();
// Installs a runtime (not owned; null puts the library-backed one back).
void SetSpatialDisplayRuntime(IRuntime* runtime);

}  // namespace SB::SRD

// The C calls a runtime library exports, with our own record layouts. Every
// call returns 0 on success. Text fields are NUL-terminated.
extern "C" {
struct VelmoraSrdDevice {
  char serialNumber[64];
  char productId[64];
  int32_t left, top, right, bottom;
};
struct VelmoraSrdDisplaySpec {
  float width, height;
  int32_t pixelWidth, pixelHeight, pixelCount;
  float tilt;
};
struct VelmoraSrdPose {
  float orientation[4];  // x, y, z, w
  float position[3];
};
}
