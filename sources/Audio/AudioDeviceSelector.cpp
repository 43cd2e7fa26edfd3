#include "Audio/AudioDeviceSelector.h"

#include "platform/AudioDevices.h"

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const {
  return Platform::GetAudioDevices().InputDeviceNames();
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const {
  return Platform::GetAudioDevices().OutputDeviceNames();
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name) {
  if (!Platform::GetAudioDevices().OpenInputDevice(name)) return false;
  m_input = name;
  return true;
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name) {
  if (!Platform::GetAudioDevices().OpenOutputDevice(name)) return false;
  m_output = name;
  return true;
}
