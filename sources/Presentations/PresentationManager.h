#pragma once
// Plays presentations: a list of items (timed narrations and scenes) shown
// one after the other. Only the state and the stepping the menus use are
// here so far; the presentation files and their playing come with the
// presentation work. Engine thread only.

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

 private:
  int m_state = Stopped;
  int m_item = 0;
  int m_itemCount = 0;
};
