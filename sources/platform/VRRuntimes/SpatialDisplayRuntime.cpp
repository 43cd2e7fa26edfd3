/*
 * Connects the display back end to a runtime library whose C calls are looked up by name when
 * LinkLibrary runs. LinkLibrary has to succeed first: until then the wrapped calls answer -1
 * without touching their function pointers. After that each method forwards to one C call,
 * converting between the C records and the engine's own types and passing the result code through.
 * One library-backed object serves the whole process, unless another runtime has been installed in
 * front of it.
 */
#include "platform/VRRuntimes/SpatialDisplayRuntime.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "platform/VendorLibraries/SharedLibrary.h"

namespace SB::SRD {

// Works for any runtime because it relies only on the virtual GetSessionState. A failing state
// call counts as "not running yet" and is retried, so the caller cannot tell an error from a
// timeout. The calling thread is blocked meanwhile.
bool IRuntime::WaitUntilRunning(Session session, double seconds) {
  // A steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int state = 0;
    if (GetSessionState(session, state) == kSuccess && state == kSessionStateRunning) return true;
    // Tested after the state, so even a limit of zero polls once. With 0.025 seconds the polls
    // come at about 0, 10, 20 and 30 ms, and the last one gives up: the wait can overrun by about
    // one sleep.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

extern "C" {
// These signatures must agree with the library's exports. A C symbol name carries no parameter
// types, so a mismatch would bind without complaint and fail only when called.
typedef int (*EnumerateDevicesFn)(const char* platform, int32_t maxDevices,
                                  VelmoraSrdDevice* devices, int32_t* count);
typedef int (*CreateSessionFn)(const char* platform, const VelmoraSrdDevice* device, int32_t a,
                               int32_t b, void** session);
typedef int (*SessionFn)(void* session);
typedef int (*GetSessionStateFn)(void* session, int32_t* state);
typedef int (*GetDisplaySpecFn)(void* session, VelmoraSrdDisplaySpec* spec);
typedef int (*EnableStereoFn)(void* session, int32_t on);
typedef int (*GetCachedPoseFn)(void* session, int32_t target, VelmoraSrdPose* pose, int32_t* valid);
typedef int (*GetProjectionFn)(void* session, int32_t space, int32_t target, float* angles);
typedef int (*PlatformFlagFn)(const char* platform, void* session, int32_t on);
typedef int (*PlatformQueryFn)(const char* platform, void* session, int32_t* on);
}

// The runtime library from the setting's absolute path. Its calls are
// bound all at once: a library lacking one is not used at all.
class LibraryRuntime : public IRuntime {
 public:
  // The platform argument is ignored; the setting is read again on every call, so a changed path
  // takes effect at the next link. Sessions belong to the library that created them and must be
  // destroyed before linking a different one.
  int LinkLibrary(const std::string&) override {
    const std::string path = ConfigManager::GetStringVariable("srdRuntimePath");
    if (m_library && m_library->Path() == path) return kSuccess;
    // Dropped before the new load, so a failed relink leaves no library at all rather than the
    // previous one.
    m_library.reset();
    std::string why;
    auto library = Platform::SharedLibrary::Load(path, why);
    if (!library) return -1;
    // The chain stops at the first missing call, leaving some pointers set and others not. That is
    // why m_library is assigned only after the whole chain succeeds: the other methods test it,
    // not their own pointer.
    const bool bound = library->Bind(m_enumerate, "srdEnumerateDevices", why) &&
                       library->Bind(m_create, "srdCreateSession", why) &&
                       library->Bind(m_begin, "srdBeginSession", why) &&
                       library->Bind(m_end, "srdEndSession", why) &&
                       library->Bind(m_destroy, "srdDestroySession", why) &&
                       library->Bind(m_state, "srdGetSessionState", why) &&
                       library->Bind(m_spec, "srdGetDisplaySpec", why) &&
                       library->Bind(m_stereo, "srdEnableStereo", why) &&
                       library->Bind(m_cache, "srdUpdateTrackingResultCache", why) &&
                       library->Bind(m_pose, "srdGetCachedPose", why) &&
                       library->Bind(m_projection, "srdGetProjection", why) &&
                       library->Bind(m_lensShift, "srdSetLensShiftEnabled", why) &&
                       library->Bind(m_priority, "srdGetPerformancePriorityEnabled", why) &&
                       library->Bind(m_force90, "srdSetForce90Degree", why);
    if (!bound) return -1;
    m_library = std::move(library);
    return kSuccess;
  }
  int EnumerateDevices(const std::string& platform, int maxDevices,
                       std::vector<DeviceInfo>& devices) override {
    // Cleared before any check, so a failure leaves an empty list and not the previous devices.
    devices.clear();
    if (!m_library || maxDevices <= 0) return -1;
    std::vector<VelmoraSrdDevice> records(static_cast<size_t>(maxDevices));
    int32_t count = 0;
    const int result = m_enumerate(platform.c_str(), maxDevices, records.data(), &count);
    if (result != kSuccess) return result;
    // The reported count is not relied on to fit the buffer: with maxDevices 4 and a count of 6,
    // four records are copied. A negative count copies none.
    for (int32_t i = 0; i < count && i < maxDevices; ++i) {
      const VelmoraSrdDevice& r = records[static_cast<size_t>(i)];
      DeviceInfo info;
      // The length is bounded by the field, so a text that fills all 64 bytes without a NUL is
      // still read within the record.
      info.serialNumber.assign(r.serialNumber, strnlen(r.serialNumber, sizeof(r.serialNumber)));
      info.productId.assign(r.productId, strnlen(r.productId, sizeof(r.productId)));
      info.targetMonitor = {r.left, r.top, r.right, r.bottom};
      devices.push_back(info);
    }
    return kSuccess;
  }
  int CreateSession(const std::string& platform, const DeviceInfo& device, int a, int b,
                    Session& session) override {
    if (!m_library) return -1;
    // Zero-filling matters: strncpy copies at most 63 characters and adds no NUL when it cuts a
    // longer text, so the last byte stays the terminator.
    VelmoraSrdDevice record{};
    std::strncpy(record.serialNumber, device.serialNumber.c_str(), sizeof(record.serialNumber) - 1);
    std::strncpy(record.productId, device.productId.c_str(), sizeof(record.productId) - 1);
    record.left = device.targetMonitor.left;
    record.top = device.targetMonitor.top;
    record.right = device.targetMonitor.right;
    record.bottom = device.targetMonitor.bottom;
    void* handle = nullptr;
    const int result = m_create(platform.c_str(), &record, a, b, &handle);
    // Stored whatever the result, so after a failed call the session is null unless the library
    // wrote a handle.
    session = static_cast<Session>(handle);
    return result;
  }
  int BeginSession(Session s) override { return m_library ? m_begin(s) : -1; }
  int EndSession(Session s) override { return m_library ? m_end(s) : -1; }
  int DestroySession(Session s) override { return m_library ? m_destroy(s) : -1; }
  int GetSessionState(Session s, int& state) override {
    if (!m_library) return -1;
    int32_t value = 0;
    const int result = m_state(s, &value);
    // Written on failure too, as 0 unless the library set it, so callers must look at the result
    // before the state.
    state = value;
    return result;
  }
  int GetDisplaySpec(Session s, DisplaySpec& spec) override {
    if (!m_library) return -1;
    VelmoraSrdDisplaySpec r{};
    const int result = m_spec(s, &r);
    // On failure the caller's spec keeps its old values.
    if (result == kSuccess)
      spec = {r.width, r.height, r.pixelWidth, r.pixelHeight, r.pixelCount, r.tilt};
    return result;
  }
  int EnableStereo(Session s, bool on) override { return m_library ? m_stereo(s, on) : -1; }
  int UpdateTrackingResultCache(Session s) override { return m_library ? m_cache(s) : -1; }
  int GetCachedPose(Session s, int target, Pose& pose, bool& valid) override {
    if (!m_library) return -1;
    VelmoraSrdPose r{};
    int32_t isValid = 0;
    const int result = m_pose(s, target, &r, &isValid);
    // Pose and validity flag are both left untouched on failure. A caller has to check the result
    // first and then the flag, since a successful call can still report an invalid pose.
    if (result == kSuccess) {
      std::memcpy(pose.orientation, r.orientation, sizeof(pose.orientation));
      std::memcpy(pose.position, r.position, sizeof(pose.position));
      valid = isValid != 0;
    }
    return result;
  }
  int GetProjection(Session s, int space, int target, float angles[4]) override {
    return m_library ? m_projection(s, space, target, angles) : -1;
  }
  int SetLensShiftEnabled(const std::string& p, Session s, bool on) override {
    return m_library ? m_lensShift(p.c_str(), s, on) : -1;
  }
  int GetPerformancePriorityEnabled(const std::string& p, Session s, bool& enabled) override {
    if (!m_library) return -1;
    int32_t value = 0;
    const int result = m_priority(p.c_str(), s, &value);
    enabled = value != 0;
    return result;
  }
  int SetForce90Degree(const std::string& p, Session s, bool on) override {
    return m_library ? m_force90(p.c_str(), s, on) : -1;
  }

 private:
  // Non-null only when every pointer below is bound. Those pointers lead into this library's code,
  // so it has to be held for as long as they may be called.
  std::shared_ptr<Platform::SharedLibrary> m_library;
  EnumerateDevicesFn m_enumerate = nullptr;
  CreateSessionFn m_create = nullptr;
  SessionFn m_begin = nullptr;
  SessionFn m_end = nullptr;
  SessionFn m_destroy = nullptr;
  GetSessionStateFn m_state = nullptr;
  GetDisplaySpecFn m_spec = nullptr;
  EnableStereoFn m_stereo = nullptr;
  SessionFn m_cache = nullptr;
  GetCachedPoseFn m_pose = nullptr;
  GetProjectionFn m_projection = nullptr;
  PlatformFlagFn m_lensShift = nullptr;
  PlatformQueryFn m_priority = nullptr;
  PlatformFlagFn m_force90 = nullptr;
};

// Constructed on first use, then kept with its linked library until the program exits.
LibraryRuntime& Library() {
  static LibraryRuntime runtime;
  return runtime;
}
// Not owned; while null, the library-backed runtime answers.
IRuntime* g_installed = nullptr;

}  // namespace

IRuntime& GetSpatialDisplayRuntime() { return g_installed ? *g_installed : Library(); }
void SetSpatialDisplayRuntime(IRuntime* runtime) { g_installed = runtime; }

}  // namespace SB::SRD
