#include "platform/AudioDevices.h"

namespace Platform {
namespace {

class NoAudioDevices : public IAudioDevices {
 public:
  std::vector<std::string> InputDeviceNames() override { return {}; }
  std::vector<std::string> OutputDeviceNames() override { return {}; }
  bool OpenInputDevice(const std::string&) override { return false; }
  bool OpenOutputDevice(const std::string&) override { return false; }
};

NoAudioDevices g_none;
IAudioDevices* g_installed = nullptr;

}  // namespace

IAudioDevices& GetAudioDevices() { return g_installed ? *g_installed : g_none; }
void SetAudioDevices(IAudioDevices* devices) { g_installed = devices; }

}  // namespace Platform
