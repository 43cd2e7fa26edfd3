#pragma once
// The presentation being played: its file header, how far it has played and
// how long it runs. Only what the dashboard reports read is here so far;
// playing presentations comes with the presentation work.
//
// Engine thread only.

#include <string>

struct PresentationHeader {
  std::string title;
};

class PresentationManager {
 public:
  PresentationManager() = default;
  PresentationManager(const PresentationManager&) = delete;
  PresentationManager& operator=(const PresentationManager&) = delete;

  // The header of the presentation being played (an empty title without one).
  const PresentationHeader& GetCurrentPresentation() const { return m_current; }
  float GetElapsedSeconds() const { return m_elapsed; }
  float GetCurrentPlayingPresentationDuration() const { return m_duration; }

  void SetCurrentPresentation(PresentationHeader header, float durationSeconds) {
    m_current = std::move(header);
    m_duration = durationSeconds;
    m_elapsed = 0.0f;
  }
  void SetElapsedSeconds(float seconds) { m_elapsed = seconds; }

 private:
  PresentationHeader m_current;
  float m_elapsed = 0.0f;
  float m_duration = 0.0f;
};
