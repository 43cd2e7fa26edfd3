/*
 * Chooses the sound output and microphone by passing requests to the object from
 * Platform::GetAudioDevices(), which does the opening and closing. The class itself stores the
 * names of what it opened and a flag set when the output changes. Construction tries the defaults
 * first, then runs configured names through the same setters that later callers use. The getters
 * for lists, defaults and handles ask the platform object again at each call.
 */
#include "Audio/AudioDeviceSelector.h"

#include <AL/al.h>

#include <algorithm>

#include "ConfigSettings/ConfigManager.h"
#include "platform/AudioDevices.h"

// Read here just before a capture open, so after a change SetInputDevice has to run again to pass
// the new rate on.
int g_captureSampleRate = 48000;

namespace {

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

AudioDeviceSelector::AudioDeviceSelector() {
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  if (devices.OpenDefaultOutputDevice()) m_output = devices.DefaultOutputDeviceName();
  devices.SetCaptureRate(g_captureSampleRate);
  // The default microphone is held but not started: the scene starts it.
  if (devices.OpenDefaultInputDevice()) m_input = devices.DefaultInputDeviceName();

  const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
  // The listing check matters because SetInputDevice closes the current microphone first: an
  // unplugged device's name would otherwise cost the default one already held.
  if (!input.empty() && Listed(devices.InputDeviceNames(), input)) SetInputDevice(input);
  const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
  // A successful switch here also sets the dirty flag, so it can already be true when construction
  // ends.
  if (!output.empty() && Listed(devices.OutputDeviceNames(), output)) SetOutputDevice(output);
}

AudioDeviceSelector::~AudioDeviceSelector() {
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  devices.CloseOutputDevice();
  devices.CloseInputDevice();
}

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const {
  return Platform::GetAudioDevices().InputDeviceNames();
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const {
  return Platform::GetAudioDevices().OutputDeviceNames();
}

std::string AudioDeviceSelector::GetDefaultInputDeviceName() const {
  return Platform::GetAudioDevices().DefaultInputDeviceName();
}

std::string AudioDeviceSelector::GetDefaultOutputDeviceName() const {
  return Platform::GetAudioDevices().DefaultOutputDeviceName();
}

ALCdevice* AudioDeviceSelector::GetCurrentInputDevice() const {
  return Platform::GetAudioDevices().InputDevice();
}

ALCcontext* AudioDeviceSelector::GetCurrentOutputContext() const {
  return Platform::GetAudioDevices().OutputContext();
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name) {
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  devices.CloseInputDevice();
  // Cleared before the open, so a failure leaves an empty name to match the closed device.
  m_input.clear();
  devices.SetCaptureRate(g_captureSampleRate);
  if (!devices.OpenInputDevice(name)) return false;
  devices.StartCapture();
  m_input = name;
  return true;
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name) {
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  // Nothing is changed before the open succeeds, so a failure keeps the old name and flag.
  if (!devices.OpenOutputDevice(name)) return false;
  m_output = name;
  m_contextDirty = true;
  // Listener gain belongs to the OpenAL context, so the configured value is applied again after
  // the switch, and only if there is a context to receive it.
  if (devices.OutputContext())
    alListenerf(AL_GAIN, ConfigManager::GetFloatVariable("globalAudioGain"));
  return true;
}
