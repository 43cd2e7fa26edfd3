#pragma once
// The frames of a volume project and their playback: which frame is shown,
// stepping forwards and backwards with or without looping, the playback rate
// as an index into a fixed table, the key-frame timeline that follows the
// movie, and what the multi-user session is told.
//
// The owning project drives it once per frame (AdvanceTimer, Step,
// CompleteLoad, Follow) with its elapsed time, so the whole state machine
// runs on whatever clock the caller has. Engine thread only.

#include <vector>

#include "Projects/SessionUpdate.h"

class KeyFrameManager;

class FramePlayback {
 public:
  static constexpr int kDefaultRateIndex = 5;

  // How the playback reaches the project around it.
  struct Links {
    // Frames the project's file holds.
    std::function<int()> frameCount;
    // Hands the frame to the octree driver for streaming and drawing.
    std::function<void(int)> showFrame;
    // Bricks of the shown frame still missing.
    std::function<int()> missingBricks;
    // The presentation timeline; null without one.
    KeyFrameManager* keyFrames = nullptr;
    // The session; empty without one.
    SessionPublisher publish;
    // The project is the attached one (its session items are the attached ones).
    bool attached = false;
  };

  // The playback state the session shares for one project; -1 is "not set".
  struct Shared {
    bool playing = false;
    int rateIndex = -1;
    int frame = -1;
  };

  FramePlayback() = default;
  explicit FramePlayback(Links links) : m_links(std::move(links)) {}
  void SetLinks(Links links) { m_links = std::move(links); }
  Links& GetLinks() { return m_links; }

  int GetFrameCount() const;
  // Shows the frame. A frame outside the file or the one already shown is
  // ignored (the first with a warning).
  void LoadFrame(int frame, bool share = true);
  void LoadFirstFrame();
  void LoadNextFrame() { SwitchFrame(true); }
  void LoadPreviousFrame() { SwitchFrame(false); }

  void SetPlayState(bool playing, bool share = true);
  bool IsPlaying() const { return m_playing; }
  bool IsLooping() const { return m_looping; }
  void ToggleLoop() { m_looping = !m_looping; }

  // Taken modulo the table size, so -1 selects the last rate.
  void SetFrameHzIndex(int index, bool share = true);
  int GetFrameHzIndex() const { return m_rateIndex; }
  float GetFrameHzValue() const { return m_rates[static_cast<size_t>(m_rateIndex)]; }
  int GetFrameHzIndexEnd() const { return static_cast<int>(m_rates.size()); }
  void ResetFrameHz();
  // Moves the key-frame timeline to the playback position.
  void UpdateKeyFrameTime();
  float GetCurrentFrameTime() const { return 0.0f; }

  int GetCurrentFrameId() const { return m_currentFrame; }
  float GetFramePosition() const { return m_position; }
  int GetAltFrameId() const { return m_altFrame; }
  void SetAltFrameId(int frame) { m_altFrame = frame; }
  bool IsBusy() const { return m_loadState != 2; }
  int GetLoadState() const { return m_loadState; }
  bool IsMovieStalling() const { return m_stalling; }
  bool AreMovieControlsDirty() const { return m_controlsDirty; }
  void SetAreMovieControlsDirty(bool dirty) { m_controlsDirty = dirty; }
  float GetStartTime() const { return m_startTime; }
  float GetEndTime() const { return m_endTime; }
  void SetTimeRange(float start, float end) {
    m_startTime = start;
    m_endTime = end;
  }
  float GetTimer() const { return m_timer; }
  bool GetDirectionForward() const { return m_forward; }

  // Initialisation: the timer and the load state start again.
  void ResetTimerAndLoadState() {
    m_timer = 0.0f;
    m_loadState = 0;
  }

  // Per-frame steps, in the order the project runs them.
  // The timer runs on the frame time, except while a playing narration is
  // captured: then each update is one capture period, so the captured video
  // runs at the capture rate whatever the real frame time.
  void AdvanceTimer(float dt, bool capturingNarration = false, int captureFrameRate = 0) {
    m_timer += capturingNarration && captureFrameRate > 0
                   ? 1.0f / static_cast<float>(captureFrameRate)
                   : dt;
  }
  // Switches to the next frame once a period of the rate has passed and the
  // shown frame is complete; notes whether the movie waits for bricks.
  void Step();
  // The shown frame is complete once no brick is missing and no mask block
  // waits to be saved.
  void CompleteLoad(bool maskBlocksToSave);
  // Takes the session's playback state over where it differs.
  void Follow(const Shared& shared);

 private:
  void SwitchFrame(bool forward);
  void Publish(const char* setter, const char* attachedSetter, Json::Value value) const;

  Links m_links;
  int m_currentFrame = -1;
  float m_position = 0.0f;
  int m_altFrame = 0;
  bool m_playing = false;
  bool m_looping = true;
  bool m_forward = true;
  std::vector<float> m_rates{0.5f, 1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 60.0f};
  int m_rateIndex = kDefaultRateIndex;
  int m_defaultRateIndex = kDefaultRateIndex;
  int m_loadState = 0;
  float m_timer = 0.0f;
  int m_stallReference = -1;
  bool m_stalling = false;
  bool m_controlsDirty = false;
  float m_startTime = 0.0f;
  float m_endTime = 0.0f;
};
