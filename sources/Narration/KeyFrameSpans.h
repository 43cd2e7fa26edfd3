#pragma once
// The time rules that both key-frame tracks share, over a std::map from the
// key frame's time to a key frame with an `int hold` member.

#include <iterator>
#include <map>
#include <utility>

namespace KeyFrameSpans {

// t lies on the key frame at `time` with `hold`.
inline bool LiesOn(int t, int time, int hold) { return t == time || (time < t && t < time + hold); }

// The first key frame (ascending) that t lies on; end() when none.
template <class Map>
typename Map::iterator Covering(Map& keyFrames, int t) {
  for (auto it = keyFrames.begin(); it != keyFrames.end(); ++it) {
    if (it->first > t) break;
    if (LiesOn(t, it->first, it->second.hold)) return it;
  }
  return keyFrames.end();
}

template <class Map>
std::pair<int, int> KeyFrameTime(Map& keyFrames, int t) {
  const auto it = Covering(keyFrames, t);
  return it == keyFrames.end() ? std::pair<int, int>(-1, -1)
                               : std::pair<int, int>(it->first, it->second.hold);
}

template <class Map>
int EndTime(const Map& keyFrames) {
  if (keyFrames.empty()) return 0;
  const auto& last = *keyFrames.rbegin();
  return last.first + last.second.hold;
}

template <class Map>
std::map<int, int> Times(const Map& keyFrames) {
  std::map<int, int> times;
  for (const auto& [time, keyFrame] : keyFrames) times.emplace(time, keyFrame.hold);
  return times;
}

// Adding at (time, hold): the first key frame at that time, or one whose
// hold holds the new span strictly inside, takes the new state and keeps
// its time and hold; otherwise a new key frame is inserted.
template <class Map, class State>
void Place(Map& keyFrames, int time, int hold, const State& state) {
  for (auto& [at, keyFrame] : keyFrames) {
    if (at > time) break;
    if (at == time || time + hold < at + keyFrame.hold) {
      keyFrame.state = state;
      return;
    }
  }
  auto& added = keyFrames[time];
  added.state = state;
  added.hold = hold;
}

// Moving the key frame `from` lies on to `to` with `hold`; false (nothing
// changed) when `to` is negative, nothing lies under `from`, or the move
// would reach the neighbour before or after it.
template <class Map>
bool Move(Map& keyFrames, int from, int to, int hold) {
  if (to < 0) return false;
  const auto it = Covering(keyFrames, from);
  if (it == keyFrames.end()) return false;
  if (it != keyFrames.begin()) {
    const auto before = std::prev(it);
    if (before->first + before->second.hold > to || before->first == to) return false;
  }
  const auto after = std::next(it);
  if (after != keyFrames.end() && (after->first < to + hold || after->first == to)) return false;
  if (to == it->first) {
    it->second.hold = hold;
    return true;
  }
  auto moved = std::move(it->second);
  moved.hold = hold;
  keyFrames.erase(it);
  keyFrames.emplace(to, std::move(moved));
  return true;
}

// The state at t: the first key frame's before it, the last's from the last
// on, and in between the earlier key frame's during its hold and across a
// gap of 100 ms or less (a cut). A longer gap is interpolated by
// `interpolate(E, P, N.time, N, t, S0, S3)` with E the end of P's hold, S0
// the key frame before P (P when P is first) and S3 the one after N (N when
// N is last); all states are copies.
template <class State, class Map, class Interpolate>
State Evaluate(const Map& keyFrames, int t, const State& empty, Interpolate interpolate) {
  if (keyFrames.empty()) return empty;
  const auto next = keyFrames.upper_bound(t);
  if (next == keyFrames.begin()) return next->second.state;
  if (next == keyFrames.end()) return keyFrames.rbegin()->second.state;
  const auto previous = std::prev(next);
  const int end = previous->first + previous->second.hold;
  if (end == next->first || t < end || end + 100 >= next->first) return previous->second.state;
  const auto first = previous == keyFrames.begin() ? previous : std::prev(previous);
  const auto last = std::next(next) == keyFrames.end() ? next : std::next(next);
  State s0 = first->second.state;
  State s2 = next->second.state;
  State s3 = last->second.state;
  return interpolate(end, previous->second.state, next->first, s2, t, s0, s3);
}

}  // namespace KeyFrameSpans
