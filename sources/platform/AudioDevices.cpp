#include "platform/AudioDevices.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstring>

namespace Platform {
namespace {

// A device list as the sound library gives it: names separated by NUL, the
// list ended by an empty name.
std::vector<std::string> SplitNameList(const ALCchar* list) {
  std::vector<std::string> names;
  for (const ALCchar* name = list; name && *name; name += std::strlen(name) + 1)
    names.emplace_back(name);
  return names;
}

std::string Text(const ALCchar* text) { return text ? std::string(text) : std::string(); }

// The machine's devices through OpenAL Soft.
class OpenALDevices : public IAudioDevices {
 public:
  ~OpenALDevices() override {
    CloseInputDevice();
    ReleaseOutput();
  }

  std::vector<std::string> InputDeviceNames() override {
    return SplitNameList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
  }

  std::vector<std::string> OutputDeviceNames() override {
    // The full list names every output; without the extension only the
    // basic one, which may group several.
    return SplitNameList(
        alcGetString(nullptr, AllDevices() ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER));
  }

  std::string DefaultInputDeviceName() override {
    return Text(alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
  }

  std::string DefaultOutputDeviceName() override {
    return Text(alcGetString(
        nullptr, AllDevices() ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER : ALC_DEFAULT_DEVICE_SPECIFIER));
  }

  bool OpenInputDevice(const std::string& name) override {
    CloseInputDevice();
    if (!Listed(InputDeviceNames(), name)) return false;
    return OpenCapture(name.c_str());
  }

  int CapturedSampleCount() override {
    if (!m_capture) return 0;
    ALCint count = 0;
    alcGetIntegerv(m_capture, ALC_CAPTURE_SAMPLES, 1, &count);
    return count;
  }

  bool TakeCapturedSamples(int16_t* samples, int count) override {
    if (!m_capture || count <= 0 || CapturedSampleCount() < count) return false;
    alcCaptureSamples(m_capture, samples, count);
    return true;
  }

  bool OpenOutputDevice(const std::string& name) override {
    if (!Listed(OutputDeviceNames(), name)) return false;
    return OpenOutput(name.c_str());
  }

  bool OpenDefaultInputDevice() override {
    CloseInputDevice();
    return OpenCapture(nullptr);
  }

  bool OpenDefaultOutputDevice() override { return OpenOutput(nullptr); }

  void CloseInputDevice() override {
    if (m_capture) alcCaptureCloseDevice(m_capture);
    m_capture = nullptr;
  }

  void CloseOutputDevice() override { ReleaseOutput(); }

  void SetCaptureRate(int samplesPerSecond) override { m_captureRate = samplesPerSecond; }

  void StartCapture() override {
    if (m_capture) alcCaptureStart(m_capture);
  }

  ALCdevice* InputDevice() override { return m_capture; }
  ALCcontext* OutputContext() override { return m_context; }

 private:
  static bool AllDevices() {
    return alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
  }

  static bool Listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& listed : names)
      if (listed == name) return true;
    return false;
  }

  bool OpenCapture(const char* name) {
    m_capture = alcCaptureOpenDevice(name, static_cast<ALCuint>(m_captureRate), AL_FORMAT_MONO16,
                                     kCaptureBufferSeconds * m_captureRate);
    return m_capture != nullptr;
  }

  // The new device and its context are made before the old ones go, so a
  // device that cannot be used leaves the old output playing.
  bool OpenOutput(const char* name) {
    ALCdevice* device = alcOpenDevice(name);
    if (!device) return false;
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (!context) {
      alcCloseDevice(device);
      return false;
    }
    ReleaseOutput();
    m_output = device;
    m_context = context;
    alcMakeContextCurrent(m_context);
    alcProcessContext(m_context);
    return true;
  }

  void ReleaseOutput() {
    if (m_context) {
      if (alcGetCurrentContext() == m_context) alcMakeContextCurrent(nullptr);
      alcDestroyContext(m_context);
    }
    if (m_output) alcCloseDevice(m_output);
    m_context = nullptr;
    m_output = nullptr;
  }

  ALCdevice* m_output = nullptr;
  ALCcontext* m_context = nullptr;
  ALCdevice* m_capture = nullptr;
  int m_captureRate = 48000;
};

IAudioDevices* g_installed = nullptr;

IAudioDevices& MachineDevices() {
  static OpenALDevices devices;
  return devices;
}

}  // namespace

IAudioDevices& GetAudioDevices() { return g_installed ? *g_installed : MachineDevices(); }
void SetAudioDevices(IAudioDevices* devices) { g_installed = devices; }

}  // namespace Platform
