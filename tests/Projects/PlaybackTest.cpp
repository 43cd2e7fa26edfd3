// Frames and playback of a volume project driven by a fake clock: the
// project's per-frame steps are called with chosen frame times, and a frame
// counts as loaded as soon as the fake driver says no brick is missing.

#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/FramePlayback.h"
#include "SBFramework/SBAssert.h"

namespace {

// Collects the log lines while alive.
class LogCapture {
 public:
  LogCapture() : m_previous(GetLoggingFunc()) {
    Lines().clear();
    SetLoggingFunc(&LogCapture::Sink);
  }
  ~LogCapture() { SetLoggingFunc(m_previous); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static int Count(const std::string& part) {
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  static void Sink(const char* format, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, format, args);
    Lines().emplace_back(buffer);
  }
  LogFunc m_previous;
};

// A project of `frames` frames whose driver loads a frame after `loadUpdates`
// updates, with a session recorder and a key-frame timeline.
struct Movie {
  explicit Movie(int frames, bool attached = false) : frameCount(frames) {
    FramePlayback::Links links;
    links.frameCount = [this] { return frameCount; };
    links.showFrame = [this](int frame) {
      shownFrames.push_back(frame);
      missing = loadUpdates;
    };
    links.missingBricks = [this] { return missing; };
    links.keyFrames = &keyFrames;
    links.publish = [this](const SessionUpdate& update) { session.push_back(update); };
    links.attached = attached;
    playback.SetLinks(std::move(links));
  }

  // One update of the project with frame time dt: timer, playback, the
  // driver's update (one more brick arrives), load completion.
  void Update(float dt) {
    playback.AdvanceTimer(dt);
    playback.Step();
    if (missing > 0) --missing;
    playback.CompleteLoad(false);
  }

  int frameCount;
  int missing = 0;
  int loadUpdates = 0;
  std::vector<int> shownFrames;
  std::vector<SessionUpdate> session;
  KeyFrameManager keyFrames;
  FramePlayback playback;
};

TEST(FramePlayback, FreshStateMatchesConstruction) {
  Movie movie(4);
  const FramePlayback& p = movie.playback;
  EXPECT_EQ(p.GetCurrentFrameId(), -1);
  EXPECT_TRUE(p.IsLooping());
  EXPECT_FALSE(p.IsPlaying());
  EXPECT_EQ(p.GetFrameHzIndex(), 5);
  EXPECT_FLOAT_EQ(p.GetFrameHzValue(), 15.0f);
  EXPECT_EQ(p.GetFrameHzIndexEnd(), 9);
  EXPECT_TRUE(p.IsBusy());
  EXPECT_EQ(p.GetCurrentFrameTime(), 0.0f);
}

// Playing at 15 Hz with 0.1 s frames switches once per update once the
// frame is complete.
TEST(FramePlayback, WithoutLoopingPlaybackBouncesBetweenTheEnds) {
  Movie movie(4);
  movie.playback.ToggleLoop();
  ASSERT_FALSE(movie.playback.IsLooping());
  movie.playback.LoadFirstFrame();
  movie.playback.SetPlayState(true);
  std::vector<int> visited{movie.playback.GetCurrentFrameId()};
  for (int i = 0; i < 7; ++i) {
    movie.Update(0.1f);
    visited.push_back(movie.playback.GetCurrentFrameId());
  }
  // The first update only completes frame 0; every later one switches.
  EXPECT_EQ(visited, (std::vector<int>{0, 0, 1, 2, 3, 2, 1, 0}));
  movie.Update(0.1f);
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 1);
  EXPECT_EQ(movie.shownFrames, (std::vector<int>{0, 1, 2, 3, 2, 1, 0, 1}));
}

TEST(FramePlayback, LoopingAlwaysPlaysForward) {
  Movie movie(4);
  movie.playback.LoadFirstFrame();
  movie.playback.SetPlayState(true);
  for (int i = 0; i < 9; ++i) movie.Update(0.1f);
  EXPECT_EQ(movie.shownFrames, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
}

// The timer must pass a whole period (1/15 s) before a switch, and a frame
// still loading holds the movie back and marks it stalling.
TEST(FramePlayback, PlaybackWaitsForThePeriodAndForTheFrame) {
  Movie movie(4);
  movie.loadUpdates = 3;
  movie.playback.LoadFirstFrame();
  movie.playback.SetPlayState(true);
  movie.Update(0.05f);  // 0.05 s: below the period
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 0);
  movie.Update(0.05f);  // 0.1 s: a period passed, frame 0 still misses bricks
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 0);
  EXPECT_TRUE(movie.playback.IsMovieStalling());
  EXPECT_TRUE(movie.playback.IsBusy());
  movie.Update(0.1f);  // the last brick arrives after the switch was due
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 0);
  EXPECT_FALSE(movie.playback.IsBusy());
  movie.Update(0.1f);
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 1);
  movie.playback.SetPlayState(false);
  movie.Update(0.1f);
  EXPECT_FALSE(movie.playback.IsMovieStalling());
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 1);
}

struct StepCase {
  const char* name;
  bool looping;
  int start;
  std::vector<bool> steps;  // true next, false previous
  std::vector<int> frames;  // frame shown after each step
  std::vector<float> positions;
};

class TenFrames : public testing::TestWithParam<StepCase> {};

TEST_P(TenFrames, StepsEndAsDescribed) {
  const StepCase& c = GetParam();
  Movie movie(10);
  if (!c.looping) movie.playback.ToggleLoop();
  movie.playback.LoadFrame(c.start);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (c.steps[i])
      movie.playback.LoadNextFrame();
    else
      movie.playback.LoadPreviousFrame();
    EXPECT_EQ(movie.playback.GetCurrentFrameId(), c.frames[i]) << "step " << i;
    EXPECT_FLOAT_EQ(movie.playback.GetFramePosition(), c.positions[i]) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FramePlayback, TenFrames,
    testing::Values(
        // The position runs past the end while the last frame stays.
        StepCase{"EndWithoutLooping", false, 9, {true, false, false}, {9, 9, 8}, {10, 9, 8}},
        StepCase{"StartWithoutLooping", false, 0, {false, true, true}, {0, 0, 1}, {-1, 0, 1}},
        StepCase{"NextFromLastLoops", true, 9, {true}, {0}, {0}},
        StepCase{"PreviousFromFirstLoops", true, 0, {false}, {9}, {9}}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// While key frames lie ahead of the timeline, stepping past the last frame
// runs on from frame 0 even without looping.
TEST(FramePlayback, KeyFramesAheadWrapTheLastFrame) {
  Movie movie(10);
  movie.playback.ToggleLoop();
  movie.keyFrames.GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack)->AddKeyFrame(100000, 0, false);
  movie.playback.LoadFrame(9);
  movie.playback.LoadNextFrame();
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 0);
}

TEST(FramePlayback, SingleFrameNeverSwitches) {
  LogCapture log;
  Movie movie(1);
  movie.playback.LoadFirstFrame();
  movie.playback.SetPlayState(true);
  for (int i = 0; i < 5; ++i) movie.Update(1.0f);
  EXPECT_EQ(movie.shownFrames, (std::vector<int>{0}));
  movie.playback.LoadNextFrame();
  movie.playback.LoadPreviousFrame();
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 0);
  EXPECT_EQ(LogCapture::Count("Can not load next frame! There only one frame."), 2);
}

TEST(FramePlayback, LoadFrameIgnoresMissingAndRepeatedFrames) {
  LogCapture log;
  Movie movie(4);
  movie.playback.LoadFrame(2);
  movie.playback.LoadFrame(-1);
  movie.playback.LoadFrame(4);
  movie.playback.LoadFrame(2);
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 2);
  EXPECT_EQ(movie.shownFrames, (std::vector<int>{2}));
  EXPECT_EQ(LogCapture::Count("does not exist"), 2);
  // A project without frames has no first frame to load.
  Movie empty(0);
  empty.playback.LoadFirstFrame();
  EXPECT_EQ(empty.playback.GetCurrentFrameId(), -1);
  EXPECT_TRUE(empty.shownFrames.empty());
}

TEST(FramePlayback, RateIndexWrapsAroundTheTable) {
  Movie movie(4);
  movie.playback.SetFrameHzIndex(-1);
  EXPECT_FLOAT_EQ(movie.playback.GetFrameHzValue(), 60.0f);
  movie.playback.SetFrameHzIndex(9);
  EXPECT_FLOAT_EQ(movie.playback.GetFrameHzValue(), 0.5f);
  movie.playback.SetFrameHzIndex(3, false);
  movie.playback.ResetFrameHz();
  EXPECT_EQ(movie.playback.GetFrameHzIndex(), 5);
  ASSERT_EQ(movie.session.size(), 3u);
  EXPECT_EQ(movie.session[0].setter, "UpdateFrameHz");
  EXPECT_EQ(movie.session[0].value.asInt(), 8);
  EXPECT_EQ(movie.session[1].value.asInt(), 0);
  EXPECT_EQ(movie.session[2].value.asInt(), 5);
}

TEST(FramePlayback, TimelineFollowsThePosition) {
  Movie movie(40);
  movie.playback.LoadFrame(30);
  movie.playback.SetFrameHzIndex(5);
  EXPECT_EQ(movie.keyFrames.GetTime(), 2000);
  EXPECT_TRUE(movie.keyFrames.GetAreMenusDirty().first);
  // A playing key-frame sequence owns the timeline.
  movie.keyFrames.SetIsPlaying(true);
  movie.playback.SetFrameHzIndex(8);
  EXPECT_EQ(movie.keyFrames.GetTime(), 2000);
}

TEST(FramePlayback, SessionHearsFramesOnlyWhileStopped) {
  Movie main(4);
  main.playback.LoadFrame(1);
  main.playback.SetPlayState(true);
  main.playback.LoadFrame(2);  // while playing: not published
  main.playback.SetPlayState(false);
  std::vector<std::string> setters;
  for (const SessionUpdate& u : main.session)
    setters.push_back(u.setter + "=" + u.value.toStyledString());
  EXPECT_EQ(setters,
            (std::vector<std::string>{"UpdateTimepointID=1\n", "UpdateIsMoviePlaying=true\n",
                                      "UpdateIsMoviePlaying=false\n", "UpdateTimepointID=2\n"}));
  Movie attached(4, true);
  attached.playback.LoadFrame(1);
  attached.playback.SetPlayState(true);
  ASSERT_EQ(attached.session.size(), 2u);
  EXPECT_EQ(attached.session[0].setter, "UpdateAttachedTimepointID");
  EXPECT_EQ(attached.session[1].setter, "UpdateIsAttachedMoviePlaying");
}

// Capturing a playing narration advances the timer by one capture period
// per update whatever the frame time.
TEST(FramePlayback, CaptureStepsOneCapturePeriod) {
  Movie movie(4);
  movie.playback.AdvanceTimer(0.5f, true, 30);
  EXPECT_NEAR(movie.playback.GetTimer(), 1.0f / 30.0f, 1e-6);
  movie.playback.AdvanceTimer(0.001f, true, 30);
  EXPECT_NEAR(movie.playback.GetTimer(), 2.0f / 30.0f, 1e-6);
  movie.playback.AdvanceTimer(0.25f, false, 30);
  EXPECT_NEAR(movie.playback.GetTimer(), 2.0f / 30.0f + 0.25f, 1e-6);
}

TEST(FramePlayback, FollowsTheSharedState) {
  Movie movie(4);
  movie.playback.LoadFrame(0);
  FramePlayback::Shared shared;
  shared.rateIndex = 9;  // the table has 9 entries: 9 is index 0
  shared.frame = 3;
  movie.playback.Follow(shared);
  EXPECT_EQ(movie.playback.GetFrameHzIndex(), 0);
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 3);
  EXPECT_TRUE(movie.playback.AreMovieControlsDirty());
  // Following does not publish back.
  ASSERT_EQ(movie.session.size(), 1u);
  movie.playback.SetAreMovieControlsDirty(false);
  movie.playback.Follow(shared);
  EXPECT_FALSE(movie.playback.AreMovieControlsDirty());
  // While the session plays, its frame is not forced on the project.
  shared.playing = true;
  shared.frame = 1;
  movie.playback.Follow(shared);
  EXPECT_TRUE(movie.playback.IsPlaying());
  EXPECT_EQ(movie.playback.GetCurrentFrameId(), 3);
  // "Not set" values leave the project alone.
  FramePlayback::Shared unset;
  unset.playing = true;
  movie.playback.SetAreMovieControlsDirty(false);
  movie.playback.Follow(unset);
  EXPECT_EQ(movie.playback.GetFrameHzIndex(), 0);
  EXPECT_FALSE(movie.playback.AreMovieControlsDirty());
}

}  // namespace
