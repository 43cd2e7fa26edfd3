#pragma once
// The presenter's drone camera. For now only its enabled flag: while the
// drone flies, the audio scene hears every participant (muted) to drive the
// voice bars, and the microphone goes to the session. The camera's flight
// and view come with the presenter studio.
//
// Engine thread only.

class DroneCamera {
 public:
  bool GetIsDroneEnabled() const { return m_enabled; }
  void SetIsDroneEnabled(bool enabled) { m_enabled = enabled; }

 private:
  bool m_enabled = false;
};
