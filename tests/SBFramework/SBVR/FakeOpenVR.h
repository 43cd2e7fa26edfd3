/*
 * One object answers for the runtime, the system and the compositor: Init and Compositor both hand
 * back the fake itself. Tests write the script fields directly, the back end reads them through
 * the virtual calls, and whatever it sends is appended to the vectors or added to the counters.
 * Device lookups go through the `devices` map by index, and an index without an entry gets a
 * neutral answer instead of an error. The fake must exist before the back end calls Init and must
 * outlive its last runtime call, because only a raw pointer to it is registered.
 */
#pragma once
// A scripted OpenVR runtime: tables of devices (class, model, poses,
// controller states), roles and queued events are replayed to the back end,
// and what it sends back (haptic pulses, eye submissions) is recorded.
// Installed for the lifetime of the object.

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/VRRuntimes/OpenVRRuntime.h"

namespace VRTest {

namespace ovr = SB::OpenVR;

// glm indexes by column and then row, Matrix34 by row and then column, so the indices swap here. A
// translation's x sits at m[3][0] and lands in out.m[0][3]. The fourth row is dropped, which loses
// nothing for rigid poses, where it is 0, 0, 0, 1.
inline ovr::Matrix34 Pose34(const glm::mat4& m) {
  ovr::Matrix34 out{};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) out.m[row][col] = m[col][row];
  return out;
}

struct FakeDevice {
  int deviceClass = ovr::kClassController;
  std::string renderModel;
  std::string model;
  std::string manufacturer;
  bool connected = true;
  bool valid = true;
  glm::mat4 pose{1.0f};
  ovr::ControllerState state{};
  uint64_t supportedButtons = 0;
};

// Compared field by field so that a test can check the whole pulse list at once, in call order.
struct Pulse {
  uint32_t index;
  uint32_t axis;
  uint16_t microseconds;
  bool operator==(const Pulse& o) const {
    return index == o.index && axis == o.axis && microseconds == o.microseconds;
  }
};

class FakeOpenVR : public ovr::IRuntime, public ovr::ISystem, public ovr::ICompositor {
 public:
  FakeOpenVR() { ovr::SetOpenVRRuntime(this); }
  // Clears the slot instead of restoring an earlier runtime, so keep only one of these fakes alive
  // at a time.
  ~FakeOpenVR() override { ovr::SetOpenVRRuntime(nullptr); }

  // The script.
  int initError = ovr::kInitErrorNone;
  bool hasCompositor = true;
  std::map<uint32_t, FakeDevice> devices;
  // Roles are independent of `devices`: a role may name an index that has no entry, and lookups on
  // that index then answer as for an absent device.
  int32_t leftRole = ovr::kNoDevice;
  int32_t rightRole = ovr::kNoDevice;
  std::deque<ovr::Event> events;
  uint32_t renderWidth = 200;
  uint32_t renderHeight = 100;
  float eyeOffset = 0.032f;  // each eye's x offset from the head
  // One row per eye, in the order left, right, top, bottom that GetProjectionRaw hands out. The
  // rows differ and neither is symmetric, so swapped eyes or edges show up in the results.
  float projection[2][4] = {{-1.2f, 1.0f, -1.1f, 0.9f}, {-1.0f, 1.2f, -1.05f, 0.95f}};
  int trackingSpace = ovr::kUniverseStanding;
  int32_t streamingState = 0;

  // What came back.
  std::vector<Pulse> pulses;
  std::vector<std::pair<int, uint32_t>> submissions;
  int shutdowns = 0;
  int stateReads = 0;
  int monitorEnds = 0;

  void Queue(uint32_t type, uint32_t index, uint32_t button = 0) {
    events.push_back({type, index, button});
  }

  // IRuntime
  ovr::ISystem* Init(int& error) override {
    // The error is written on success as well, so the caller never reads a stale value.
    error = initError;
    return initError == ovr::kInitErrorNone ? this : nullptr;
  }
  std::string GetInitErrorDescription(int error) override {
    return "scripted failure " + std::to_string(error);
  }
  ovr::ICompositor* Compositor() override { return hasCompositor ? this : nullptr; }
  void Shutdown() override { ++shutdowns; }
  bool EndMonitor() override {
    ++monitorEnds;
    return true;
  }

  // ISystem
  void GetRecommendedRenderTargetSize(uint32_t& w, uint32_t& h) override {
    w = renderWidth;
    h = renderHeight;
  }
  void GetProjectionRaw(int eye, float& l, float& r, float& t, float& b) override {
    l = projection[eye][0];
    r = projection[eye][1];
    t = projection[eye][2];
    b = projection[eye][3];
  }
  ovr::Matrix34 GetEyeToHeadTransform(int eye) override {
    // Eye 1 moves to +x and the other eye to -x, so the default offset of 0.032 puts the eyes
    // 0.064 apart.
    return Pose34(glm::translate(glm::mat4(1.0f), glm::vec3(eye == 1 ? eyeOffset : -eyeOffset, 0, 0.01f)));
  }
  int32_t GetTrackedDeviceIndexForControllerRole(int role) override {
    return role == ovr::kRoleLeftHand ? leftRole : role == ovr::kRoleRightHand ? rightRole : ovr::kNoDevice;
  }
  int GetTrackedDeviceClass(uint32_t index) override {
    auto it = devices.find(index);
    return it == devices.end() ? ovr::kClassInvalid : it->second.deviceClass;
  }
  uint32_t GetStringTrackedDeviceProperty(uint32_t index, int property, char* buffer,
                                          uint32_t size) override {
    auto it = devices.find(index);
    if (it == devices.end()) return 0;
    // The last arm is a temporary, which makes the whole expression a temporary copy; binding it
    // to a const reference keeps it alive until the function returns.
    const std::string& text = property == ovr::kPropModelNumber        ? it->second.model
                              : property == ovr::kPropRenderModelName  ? it->second.renderModel
                              : property == ovr::kPropManufacturerName ? it->second.manufacturer
                                                                       : std::string();
    // The size counts the terminator and is returned even when nothing is copied, so a caller can
    // ask with a null buffer, allocate and ask again. "abc" needs 4, and a buffer of 3 is left
    // untouched. An empty property gives 1, an absent device 0.
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), needed);
    return needed;
  }
  int32_t GetInt32TrackedDeviceProperty(uint32_t index, int property) override {
    // Only index 0 reports the streaming state, and it does so even without an entry in `devices`.
    return property == ovr::kPropStreamingClientState && index == 0 ? streamingState : 0;
  }
  uint64_t GetUint64TrackedDeviceProperty(uint32_t index, int property) override {
    auto it = devices.find(index);
    return it != devices.end() && property == ovr::kPropSupportedButtons ? it->second.supportedButtons : 0;
  }
  bool PollNextEvent(ovr::Event& event) override {
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
  }
  bool GetControllerState(uint32_t index, ovr::ControllerState& state) override {
    // Counted before the lookup, so reads of absent devices are included. Those leave `state`
    // unchanged.
    ++stateReads;
    auto it = devices.find(index);
    if (it == devices.end()) return false;
    state = it->second.state;
    return true;
  }
  void TriggerHapticPulse(uint32_t index, uint32_t axis, uint16_t us) override {
    pulses.push_back({index, axis, us});
  }

  // ICompositor
  int GetTrackingSpace() override { return trackingSpace; }
  int WaitGetPoses(ovr::TrackedPose* poses, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = devices.find(i);
      // Each slot is reset first, so an absent device cannot keep the pose of an earlier frame.
      poses[i] = ovr::TrackedPose{};
      if (it == devices.end()) continue;
      poses[i].deviceToAbsolute = Pose34(it->second.pose);
      poses[i].poseIsValid = it->second.valid;
      poses[i].deviceIsConnected = it->second.connected;
    }
    return 0;
  }
  int Submit(int eye, uint32_t texture) override {
    submissions.emplace_back(eye, texture);
    return 0;
  }
};

}  // namespace VRTest
