#pragma once
// The audio devices of the machine, by name, through OpenAL Soft; a machine
// without sound hardware lists none (or only the library's own). Tests may
// install a scripted list with SetAudioDevices. Opening a device that is not
// listed fails.
//
// Engine thread only.

#include <cstdint>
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
  // Recording from the open input device (16-bit mono samples; it records
  // from the moment it is opened): how many samples wait, and taking the
  // oldest `count` of them. Nothing waits while no input device is open;
  // taking more than wait fails and takes nothing.
  virtual int CapturedSampleCount() { return 0; }
  virtual bool TakeCapturedSamples(int16_t* samples, int count) { return false; }
};

// The installed device list: the one given to SetAudioDevices, else the
// machine's.
IAudioDevices& GetAudioDevices();
// Installs a device list (not owned; null puts the empty one back).
void SetAudioDevices(IAudioDevices* devices);

}  // namespace Platform
