/*
 * The constructor scripts one working display, so a test only changes the field whose effect it
 * wants to see. Result fields are returned as they stand, with 0 meaning success, and the session
 * handle only has to be non-null, as no call here looks inside it. Calls that switch something or
 * end a session leave a trace in the vectors and counters for the test to check afterwards.
 */
#pragma once
// A scripted spatial-reality display runtime: product id, monitor
// rectangle, panel size and tilt, eye poses and projections, the results of
// every call, and what the back end asked (stereo switch, wall mount, session
// ends). Installed for the lifetime of the object.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/VRRuntimes/SpatialDisplayRuntime.h"

namespace VRTest {

namespace srd = SB::SRD;

class FakeSpatialDisplay : public srd::IRuntime {
 public:
  FakeSpatialDisplay() {
    srd::SetSpatialDisplayRuntime(this);
    srd::DeviceInfo device;
    device.serialNumber = "0001";
    device.productId = "ELF-SR2";
    device.targetMonitor = {0, 0, 3840, 2160};
    devices.push_back(device);
    // The pixel count is 3840 times 2160, and the panel sides have the same 16:9 ratio, so change
    // these values together.
    spec = {0.344f, 0.1936f, 3840, 2160, 8294400, 0.785398f};
    poses[0].position[0] = -0.03f;
    poses[0].position[1] = 0.1f;
    poses[0].position[2] = 0.5f;
    poses[1].position[0] = 0.03f;
    poses[1].position[1] = 0.1f;
    poses[1].position[2] = 0.5f;
  }
  ~FakeSpatialDisplay() override { srd::SetSpatialDisplayRuntime(nullptr); }

  // The script.
  int linkResult = 0;
  int enumerateResult = 0;
  std::vector<srd::DeviceInfo> devices;
  int createResult = 0;
  int beginResult = 0;
  bool reachesRunning = true;
  int specResult = 0;
  srd::DisplaySpec spec;
  int lensShiftResult = 0;
  int priorityResult = 0;
  bool priority = false;
  int force90Result = 0;
  srd::Pose poses[2];
  bool posesValid = true;
  // GetProjection uses its target argument directly as the row, so targets must lie between 0 and
  // 2. Rows 1 and 2 swap their first two values, which tells them apart.
  float angles[3][4] = {
      {0.1f, 0.1f, 0.1f, 0.1f}, {0.4f, 0.3f, 0.2f, 0.25f}, {0.3f, 0.4f, 0.2f, 0.25f}};
  int projectionResult = 0;

  // What came back.
  std::vector<bool> stereo;
  std::vector<bool> force90;
  int ends = 0;
  int destroys = 0;
  int cacheUpdates = 0;
  int stateReads = 0;

  int LinkLibrary(const std::string& platform) override {
    // Any other platform name fails with -1, whatever linkResult says.
    return platform == "Spatial Reality Display" ? linkResult : -1;
  }
  int EnumerateDevices(const std::string&, int maxDevices,
                       std::vector<srd::DeviceInfo>& out) override {
    // Replaces the caller's list with at most maxDevices entries: three scripted devices and a
    // limit of 1 give one. The list is filled even when enumerateResult reports a failure.
    out.assign(devices.begin(),
               devices.begin() + std::min<size_t>(devices.size(), static_cast<size_t>(maxDevices)));
    return enumerateResult;
  }
  int CreateSession(const std::string&, const srd::DeviceInfo&, int, int,
                    srd::Session& session) override {
    // The address of a member serves as a unique non-null handle; a failed creation hands out
    // null.
    session = createResult == 0 ? reinterpret_cast<srd::Session>(&m_session) : nullptr;
    return createResult;
  }
  int BeginSession(srd::Session) override { return beginResult; }
  int EndSession(srd::Session) override {
    ++ends;
    return 0;
  }
  int DestroySession(srd::Session) override {
    ++destroys;
    return 0;
  }
  int GetSessionState(srd::Session, int& state) override {
    ++stateReads;
    state = reachesRunning ? srd::kSessionStateRunning : 3;
    return 0;
  }
  int GetDisplaySpec(srd::Session, srd::DisplaySpec& out) override {
    // On failure `out` keeps what the caller put there.
    if (specResult == 0) out = spec;
    return specResult;
  }
  int EnableStereo(srd::Session, bool on) override {
    stereo.push_back(on);
    return 0;
  }
  int UpdateTrackingResultCache(srd::Session) override {
    ++cacheUpdates;
    return 0;
  }
  int GetCachedPose(srd::Session, int target, srd::Pose& pose, bool& valid) override {
    // Every target other than the left eye gets the second pose.
    pose = poses[target == srd::kLeftEye ? 0 : 1];
    valid = posesValid;
    return 0;
  }
  int GetProjection(srd::Session, int, int target, float out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = angles[target][i];
    return projectionResult;
  }
  int SetLensShiftEnabled(const std::string&, srd::Session, bool) override {
    return lensShiftResult;
  }
  int GetPerformancePriorityEnabled(const std::string&, srd::Session, bool& enabled) override {
    enabled = priority;
    return priorityResult;
  }
  int SetForce90Degree(const std::string&, srd::Session, bool on) override {
    // Recorded before the result is returned, so refused requests show up too.
    force90.push_back(on);
    return force90Result;
  }

 private:
  int m_session = 0;
};

}  // namespace VRTest
