#pragma once
// The audio devices of the machine, by name. The sound library is not part
// of this build, so the installed device list is empty unless a list is
// installed with SetAudioDevices (the tests install a scripted one); opening
// a device that is not listed fails.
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

// The installed device list: the one given to SetAudioDevices, else none.
IAudioDevices& GetAudioDevices();
// Installs a device list (not owned; null puts the empty one back).
void SetAudioDevices(IAudioDevices* devices);

}  // namespace Platform
