#pragma once
// Plays presentations: a list of items (timed narrations and scenes) shown
// one after the other, with the file header of the one being played, how far
// it has played and how long it runs. Only the state and stepping the menus
// use and what the dashboard reports read are here so far; the presentation
// files and their playing come with the presentation work.
//
// Engine thread only.

#include <map>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"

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

  // The kinds of the playing presentation's items in order (0 a timed item,
  // a narration; 1 a scene, without a time of its own), the durations of its
  // timed items in order, and the scenes' names and whether each was seen.
  const std::vector<int>& GetCurrentPresentationOrder() const { return m_order; }
  const std::vector<float>& GetCurrentPresentationNarrationDurations() const {
    return m_narrationDurations;
  }
  void SetCurrentPresentationItems(std::vector<int> order, std::vector<float> narrationDurations,
                                   std::vector<std::string> sceneNames) {
    m_order = std::move(order);
    m_narrationDurations = std::move(narrationDurations);
    m_sceneNames = std::move(sceneNames);
    m_completed.assign(m_order.size(), false);
  }
  // The pictures along each timed item's time line (seconds into the item
  // to picture), in the order of the durations.
  void SetCurrentPresentationNarrationThumbnails(std::vector<std::map<double, Raster>> thumbnails) {
    m_narrationThumbnails = std::move(thumbnails);
  }
  // The picture at that time into the whole presentation: the first of its
  // timed item's pictures at or after the time into that item. An empty
  // raster past the last item, past the item's last picture or without any.
  Raster GetSeekThumbnail(float seconds) const {
    if (m_narrationDurations.empty() || !(seconds == seconds)) return Raster();
    double t = seconds, sum = 0.0;
    size_t i = 0;
    while (i < m_narrationDurations.size() && sum + m_narrationDurations[i] <= seconds) {
      sum += m_narrationDurations[i];
      ++i;
    }
    t -= sum;
    if (i >= m_narrationDurations.size() || i >= m_narrationThumbnails.size()) return Raster();
    const auto& pictures = m_narrationThumbnails[i];
    const auto it = pictures.lower_bound(t);
    return it == pictures.end() ? Raster() : it->second;
  }
  // The name of item i when it is a scene; empty otherwise.
  std::string GetSceneName(int item) const {
    return item >= 0 && static_cast<size_t>(item) < m_sceneNames.size()
               ? m_sceneNames[static_cast<size_t>(item)]
               : std::string();
  }
  bool IsSceneCompleted(int item) const {
    return item >= 0 && static_cast<size_t>(item) < m_completed.size() &&
           m_completed[static_cast<size_t>(item)];
  }
  void SetSceneCompleted(int item, bool completed) {
    if (item >= 0 && static_cast<size_t>(item) < m_completed.size())
      m_completed[static_cast<size_t>(item)] = completed;
  }
  // Whether the user may seek in the playing presentation.
  bool GetIsSeekEnabled() const { return m_seekEnabled; }
  void SetIsSeekEnabled(bool enabled) { m_seekEnabled = enabled; }
  // Moves the playing presentation to that item and time into it (the time
  // taken to 0 .. the duration); nothing while stopped or for an item
  // outside the presentation.
  void Seek(float seconds, int item) {
    if (m_state != Playing || item < 0 || item >= m_itemCount || !(seconds == seconds)) return;
    m_item = item;
    m_elapsed = seconds < 0.0f ? 0.0f : (seconds > m_duration ? m_duration : seconds);
  }

 private:
  int m_state = Stopped;
  int m_item = 0;
  int m_itemCount = 0;
  PresentationHeader m_current;
  float m_elapsed = 0.0f;
  float m_duration = 0.0f;
  std::vector<int> m_order;
  std::vector<float> m_narrationDurations;
  std::vector<std::map<double, Raster>> m_narrationThumbnails;
  std::vector<std::string> m_sceneNames;
  std::vector<bool> m_completed;
  bool m_seekEnabled = false;
};
