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

// The machine's devices through OpenAL Soft. One output and one capture
// device are held open at a time: choosing another closes the one before, and
// a failed choice keeps the one before.
class OpenALDevices : public IAudioDevices {
 public:
  ~OpenALDevices() override {
    if (m_capture) {
      alcCaptureStop(m_capture);
      alcCaptureCloseDevice(m_capture);
    }
    if (m_output) alcCloseDevice(m_output);
  }

  std::vector<std::string> InputDeviceNames() override {
    return SplitNameList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
  }

  std::vector<std::string> OutputDeviceNames() override {
    // The full list names every output; without the extension only the
    // basic one, which may group several.
    const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
    return SplitNameList(
        alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER));
  }

  bool OpenInputDevice(const std::string& name) override {
    if (!Listed(InputDeviceNames(), name)) return false;
    // Voice at 16 kHz mono is what listening needs; a quarter second of
    // buffer covers a frame that comes late.
    ALCdevice* device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 4000);
    if (!device) return false;
    if (m_capture) {
      alcCaptureStop(m_capture);
      alcCaptureCloseDevice(m_capture);
    }
    m_capture = device;
    alcCaptureStart(m_capture);
    return true;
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
    ALCdevice* device = alcOpenDevice(name.c_str());
    if (!device) return false;
    if (m_output) alcCloseDevice(m_output);
    m_output = device;
    return true;
  }

 private:
  static bool Listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& listed : names)
      if (listed == name) return true;
    return false;
  }

  ALCdevice* m_output = nullptr;
  ALCdevice* m_capture = nullptr;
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
