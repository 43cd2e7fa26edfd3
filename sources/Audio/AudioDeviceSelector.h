#pragma once
// Which audio input and output devices the engine uses, chosen by name from
// the machine's devices. Only the device choice is here so far; playback and
// recording come with the audio work.
//
// Engine thread only.

#include <string>
#include <vector>

class AudioDeviceSelector {
 public:
  std::vector<std::string> GetAvailableInputDeviceNames() const;
  std::vector<std::string> GetAvailableOutputDeviceNames() const;
  // Empty until a device was chosen.
  const std::string& GetCurrentInputDeviceName() const { return m_input; }
  const std::string& GetCurrentOutputDeviceName() const { return m_output; }
  // Opens the named device and makes it current; false (and the current one
  // kept) when it cannot be opened.
  bool SetInputDevice(const std::string& name);
  bool SetOutputDevice(const std::string& name);

 private:
  std::string m_input;
  std::string m_output;
};
