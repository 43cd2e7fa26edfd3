#pragma once
// The audio devices of the machine, by name, through OpenAL Soft; a machine
// without sound hardware lists none (or only the library's own). Tests may
// install a scripted list with SetAudioDevices. Opening a device that is not
// listed fails.
//
// The layer holds at most one output device, with the one sound context of
// the process on it (current while it exists), and one capture device. A
// scripted list opens nothing: its context and capture device stay null.
//
// Engine thread only.

#include <cstdint>
#include <string>
#include <vector>

// OpenAL's device and context handles (as its alc.h declares them).
typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

namespace Platform {

class IAudioDevices {
 public:
  virtual ~IAudioDevices() = default;
  virtual std::vector<std::string> InputDeviceNames() = 0;
  virtual std::vector<std::string> OutputDeviceNames() = 0;
  virtual std::string DefaultInputDeviceName() { return {}; }
  virtual std::string DefaultOutputDeviceName() { return {}; }

  // Opens the named device; false when it cannot be opened. An output device
  // replaces the one held, with its context, only when the new one opened;
  // the held capture device is closed first (see CloseInputDevice).
  virtual bool OpenInputDevice(const std::string& name) = 0;
  virtual bool OpenOutputDevice(const std::string& name) = 0;
  // Recording from the open input device (16-bit mono samples; it records
  // from the moment it is opened, keeping up to kCaptureBufferSeconds of
  // them): how many samples wait, and taking the oldest `count` of them.
  // Nothing waits while no input device is open; taking more than wait
  // fails and takes nothing.
  virtual int CapturedSampleCount() { return 0; }
  virtual bool TakeCapturedSamples(int16_t* samples, int count) { return false; }
  // The system's default devices, opened the same way.
  virtual bool OpenDefaultInputDevice() { return false; }
  virtual bool OpenDefaultOutputDevice() { return false; }
  virtual void CloseInputDevice() {}
  // Releases the output context and its device; no context is current after.
  virtual void CloseOutputDevice() {}

  // The rate, in samples per second, of every later capture open.
  virtual void SetCaptureRate(int /*samplesPerSecond*/) {}
  virtual void StartCapture() {}

  virtual ALCdevice* InputDevice() { return nullptr; }
  virtual ALCcontext* OutputContext() { return nullptr; }
};

// The installed device list: the one given to SetAudioDevices, else the
// machine's.
IAudioDevices& GetAudioDevices();
// Installs a device list (not owned; null puts the machine's back).
void SetAudioDevices(IAudioDevices* devices);

// Seconds of the microphone the capture device keeps until they are taken:
// the engine takes them once a frame, and a frame of a loaded machine may
// come this late without losing any of them (the sound server keeps no more
// for the device than the device asks for).
constexpr int kCaptureBufferSeconds = 4;

}  // namespace Platform
