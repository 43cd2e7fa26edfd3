#pragma once
// A second GL context, sharing objects with the engine's, kept current on a
// thread of its own so that texture storage can be made there while the
// engine's thread makes more. Making new storage is mostly page faults in
// the driver's zero-fill; done on two threads at once, the two contexts make
// more of it in a given time than one does.
//
// Optional: where the window system cannot make a shared context, nothing is
// started and Running() is false; callers then upload on the engine's thread.
// Whoever made the engine's context starts and stops this one beside it.

#include <functional>

namespace SB::GL {

class UploadContext {
 public:
  // Starts the thread; `makeCurrent` runs on it first and says whether the
  // shared context could be made current there, `release` runs on it last.
  // False (and nothing running) when makeCurrent fails or one is running.
  static bool Start(std::function<bool()> makeCurrent, std::function<void()> release);
  // Runs what was posted, then ends the thread. Safe when none is running.
  static void Stop();
  static bool Running();
  // Runs `job` on the upload thread, beside the caller. One job at a time:
  // Post waits for the previous one first.
  static void Post(std::function<void()> job);
  // Posts `job` only when the upload thread runs and has no job left to
  // finish; false otherwise, and `job` is dropped unrun. For work the caller
  // can do itself: a thread that has not yet come to its last job would only
  // make the caller wait.
  static bool TryPost(std::function<void()> job);
  // Returns once the posted job has run and its GL work has completed
  // (glFinish on the upload context), so that its textures may be drawn by
  // the engine's context.
  static void Wait();
};

}  // namespace SB::GL
