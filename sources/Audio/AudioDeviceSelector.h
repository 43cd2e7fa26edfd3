#pragma once
// The process's one sound output (a context on the chosen output device,
// current from construction on) and its one microphone, each chosen by name
// from the machine's devices. Construction opens the system defaults and then
// the devices named in the settings "defaultAudioInput" and
// "defaultAudioOutput" where those are listed.
//
// Engine thread only.

#include <string>
#include <vector>

// OpenAL's device and context handles (as its alc.h declares them).
typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

// Samples per microphone chunk, the unit the capture device is drained in.
constexpr int kCaptureChunkSamples = 1354;

// The microphone's sample rate: 48000, or 12000 while voice goes to a
// multi-user session. Every capture open uses it.
extern int g_captureSampleRate;

class AudioDeviceSelector {
 public:
  AudioDeviceSelector();
  ~AudioDeviceSelector();
  AudioDeviceSelector(const AudioDeviceSelector&) = delete;
  AudioDeviceSelector& operator=(const AudioDeviceSelector&) = delete;

  std::vector<std::string> GetAvailableInputDeviceNames() const;
  std::vector<std::string> GetAvailableOutputDeviceNames() const;
  std::string GetDefaultInputDeviceName() const;
  std::string GetDefaultOutputDeviceName() const;
  // Empty while no device is held.
  const std::string& GetCurrentInputDeviceName() const { return m_input; }
  const std::string& GetCurrentOutputDeviceName() const { return m_output; }
  // Null when no microphone could be opened.
  ALCdevice* GetCurrentInputDevice() const;
  // Null when no output device could be opened.
  ALCcontext* GetCurrentOutputContext() const;

  // Closes the microphone, opens the named one at g_captureSampleRate and
  // starts it; false, with no microphone left, when it cannot be opened.
  bool SetInputDevice(const std::string& name);
  // Opens the named output and moves the sound context onto it (sources made
  // before are gone then: the dirty flag tells their owners); false, with the
  // current output kept, when it cannot be opened.
  bool SetOutputDevice(const std::string& name);

  bool GetIsContextDirty() const { return m_contextDirty; }
  void SetIsContextDirty(bool dirty) { m_contextDirty = dirty; }

 private:
  std::string m_input;
  std::string m_output;
  bool m_contextDirty = false;
};
