#pragma once
// Plays presentations: a list of items (timed narrations and scenes) shown
// one after the other, with the file header of the one being played, how far
// it has played and how long it runs. Only the state and stepping the menus
// use and what the dashboard reports read are here so far; the presentation
// files and their playing come with the presentation work.
//
// Engine thread only.

#include <string>

struct PresentationHeader {
  std::string title;
};

class PresentationManager {
 public:
  enum State : int { Stopped = 0, Playing = 1 };

  PresentationManager() = default;
  PresentationManager(const PresentationManager&) = delete;
  PresentationManager& operator=(const PresentationManager&) = delete;

  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  // The playing item; -1 when stopped.
  int GetPresentationIndex() const { return m_state == Playing ? m_item : -1; }
  int GetCurrentPresentationNumberOfItems() const { return m_itemCount; }
  // A presentation of that many items, playing from `item` (clamped).
  void SetPlayingItems(int itemCount, int item) {
    m_itemCount = itemCount > 0 ? itemCount : 0;
    m_item = item < 0 ? 0 : (item >= m_itemCount ? m_itemCount - 1 : item);
    m_state = m_itemCount > 0 ? Playing : Stopped;
  }

  // Stops the presentation (and, with `stopNarration`, its item's narration).
  void StopPlaying(bool stopNarration = true) {
    (void)stopNarration;
    m_state = Stopped;
    m_item = 0;
  }
  // The next item; past the last one the presentation stops.
  void PlayNextPresentationItem() {
    if (m_state != Playing) return;
    if (++m_item >= m_itemCount) StopPlaying();
  }
  // The previous item; the first one starts again.
  void PlayPreviousPresentationItem() {
    if (m_state == Playing && m_item > 0) --m_item;
  }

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
  int m_state = Stopped;
  int m_item = 0;
  int m_itemCount = 0;
  PresentationHeader m_current;
  float m_elapsed = 0.0f;
  float m_duration = 0.0f;
};
