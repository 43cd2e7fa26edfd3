#pragma once
// The audio devices of the machine, by name, through OpenAL Soft; a machine
// without sound hardware lists none (or only the library's own). Tests may
// install a scripted list with SetAudioDevices. Opening a device that is not
// listed fails.
//
// Engine thread only.

#include <string>
#include <vector>

namespace Platform {

class IAudioDevices {
 public:
  virtual ~IAudioDevices() = default;
  virtual std::vector<std::string> InputDeviceNames() = 0;
  virtual std::vector<std::string> OutputDeviceNames() = 0;
  // Opens the named device; false when it cannot be opened.
  virtual bool OpenInputDevice(const std::string& name) = 0;
  virtual bool OpenOutputDevice(const std::string& name) = 0;
};

// The installed device list: the one given to SetAudioDevices, else the
// machine's.
IAudioDevices& GetAudioDevices();
// Installs a device list (not owned; null puts the empty one back).
void SetAudioDevices(IAudioDevices* devices);

}  // namespace Platform
