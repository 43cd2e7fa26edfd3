#pragma once
// Capture of rendered frames: a receiver is installed to get the next frame
// of the view. The frame is taken at the end of the view's drawing
// (CaptureFramebuffer, engine thread with the GL context current), handed to
// the receiver at the size it asked for, and kept as the last raster. The
// thumbnail switch tells the drawing code that the frame is a thumbnail.
//
// Threads: SetReciever, SetIsThumbnailCapture and the capture itself run on
// the engine thread; a receiver's callback runs there too and should hand
// slow work (encoding, writing) to the task pool.

#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "Foundation/Voxels/Raster.h"

class Core;
class vlApplication;

// Gets captured frames (RGBA8, first row at the top).
//
// Two kinds: a picture of the finished screen (IsOffscreen false, the
// default), handed over through OnFrame after the frame is shown and then
// removed; and a capture target (IsOffscreen true) that the manager renders
// for off screen at its own size and field of view, hands frames through
// PushFrame for as long as it needs them, and detaches on the Update after
// it reports done.
class CaptureReciever {
 public:
  virtual ~CaptureReciever() = default;
  // The size the frame is resized to before OnFrame.
  virtual glm::ivec2 GetFrameSize() const = 0;
  virtual void OnFrame(const Raster& frame) = 0;

  // ---- Capture targets ----
  // The target's per-frame step.
  virtual void Update(float /*dt*/) {}
  // One captured frame (an empty raster: a frame held back). The default
  // hands it to OnFrame.
  virtual void PushFrame(Raster frame) {
    if (frame.Valid()) OnFrame(frame);
  }
  virtual bool IsFrameNeeded() { return true; }
  virtual bool IsDone() { return false; }
  virtual bool IsOffscreen() { return false; }
  // Width and height of the wanted frame.
  virtual glm::ivec2 GetSize() { return GetFrameSize(); }
  virtual bool IsAlphaNeeded() { return false; }
  // Capture time of the next frame in seconds; -1 for targets without a
  // clock of their own.
  virtual float GetNextFrameTime() { return -1.0f; }
  // Field of view of the off-screen render in degrees.
  virtual float GetFOV() { return 60.0f; }
  virtual std::string GetFilePath() { return std::string(); }
  // Completes what the target wrote (a video's trailer) once it is done;
  // false with the reason when its file could not be completed.
  virtual bool Finish(std::string& /*error*/) { return true; }
  virtual void PreRender(Core* /*core*/) {}
  virtual void PostRender(Core* /*core*/) {}
  // The sound of what is captured: 16-bit PCM as it is played (a voice
  // chunk, a decoded narration frame). Ignored by a receiver of pictures only.
  virtual void OnAudio(const void* /*bytes*/, int /*byteCount*/) {}
  // The same sound with what is known of it: its sample rate and channels
  // (interleaved; 0 channels or rate: mono at the receiver's own rate) and
  // the capture-clock time of its first sample (< 0: it follows what came
  // before). The default hands the bytes to OnAudio.
  virtual void OnTimedAudio(const void* bytes, int byteCount, int /*sampleRate*/,
                            int /*channels*/, double /*time*/) {
    OnAudio(bytes, byteCount);
  }
  // When the capture ends, in seconds of capture time (0 ends it now).
  virtual void SetEndTime(double seconds) { m_endTime = seconds; }
  // Ends the capture because no frame can be made for it: a video says
  // why and leaves no file. The default ends it now.
  virtual void Abort(const std::string& /*reason*/) { SetEndTime(0.0); }
  double GetEndTime() const { return m_endTime; }

 private:
  double m_endTime = -1.0;
};

// A receiver whose frames go to a callback.
class CallbackCaptureReceiver : public CaptureReciever {
 public:
  using Callback = std::function<void(const Raster&)>;
  // A picture of the finished screen. `flags` is reserved (0).
  CallbackCaptureReceiver(int width, int height, int flags, Callback callback)
      : m_size(width, height), m_flags(flags), m_callback(std::move(callback)) {}
  // A one-shot capture target: one off-screen render of `size`, with or
  // without alpha, one call of the function, then done.
  CallbackCaptureReceiver(glm::ivec2 size, bool alpha, std::function<void(Raster)> function)
      : m_size(size),
        m_flags(0),
        m_offscreen(true),
        m_alpha(alpha),
        m_callback([function = std::move(function)](const Raster& frame) { function(frame); }) {}
  glm::ivec2 GetFrameSize() const override { return m_size; }
  void OnFrame(const Raster& frame) override {
    if (m_callback) m_callback(frame);
  }
  void PushFrame(Raster frame) override {
    if (m_done) return;
    if (!frame.Valid()) return;  // held back: the next frame is wanted still
    m_done = true;
    OnFrame(frame);
  }
  bool IsFrameNeeded() override { return !m_done; }
  bool IsDone() override { return m_done; }
  bool IsOffscreen() override { return m_offscreen; }
  bool IsAlphaNeeded() override { return m_alpha; }
  // High-resolution pictures when the setting asks for them and the picture
  // is not a thumbnail.
  void PreRender(Core* core) override;
  void PostRender(Core* core) override;

 private:
  glm::ivec2 m_size;
  int m_flags;
  bool m_offscreen = false;
  bool m_alpha = false;
  bool m_done = false;
  bool m_highRes = false;
  Callback m_callback;
};

// The studio camera's capture target: an off-screen render of its view
// every frame at the stored size (75 degrees, no alpha), kept by the manager
// as its last raster; done only when told.
class DroneCaptureReceiver : public CaptureReciever {
 public:
  explicit DroneCaptureReceiver(glm::ivec2 size) : m_size(size) {}
  glm::ivec2 GetFrameSize() const override { return m_size; }
  // The manager keeps the frame as its last raster; nothing else is done.
  void OnFrame(const Raster& /*frame*/) override {}
  bool IsFrameNeeded() override { return true; }
  bool IsDone() override { return m_done; }
  bool IsOffscreen() override { return true; }
  glm::ivec2 GetSize() override { return m_size; }
  float GetFOV() override { return 75.0f; }
  virtual void SetSize(glm::ivec2 size) { m_size = size; }
  virtual void ClearDone() { m_done = false; }
  virtual void SetDone() { m_done = true; }

 private:
  glm::ivec2 m_size;
  bool m_done = false;
};

class CaptureManager {
 public:
  CaptureManager() = default;
  // With the core the manager drives the clocks of a video being captured
  // and holds frames back while a replayed narration has no viewer yet.
  explicit CaptureManager(Core* core) : m_core(core) {}
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  // Installs the receiver of the next captured frame (null: none; a later
  // one replaces it).
  void SetReciever(std::shared_ptr<CaptureReciever> receiver) { m_receiver = std::move(receiver); }
  const std::shared_ptr<CaptureReciever>& GetReciever() const { return m_receiver; }
  bool HasReciever() const { return m_receiver != nullptr; }
  // The active capture target; empty while nothing is captured.
  std::shared_ptr<CaptureReciever> GetCaptureReceiver() const { return m_receiver; }
  // Forwards a chunk of sound to the active receiver; nothing without one.
  // `sampleRate` and `channels` describe the 16-bit samples (0: mono at the
  // receiver's rate); `narrationTime`, when known, is the narration-clock
  // time of the first sample, which a video being captured places on its
  // own clock (where the playing narration began in the video, plus it).
  void PushAudioBuffer(const void* bytes, int byteCount, int sampleRate = 0, int channels = 1,
                       double narrationTime = -1.0);
  // Set by whoever asks for a thumbnail, read by the drawing code.
  void SetIsThumbnailCapture(bool on) { m_thumbnail = on; }
  bool GetIsThumbnailCapture() const { return m_thumbnail; }
  // The same for the seek thumbnails of a narration being recorded.
  void SetIsSeekThumbnailCapture(bool on) { m_seekThumbnail = on; }
  bool GetIsSeekThumbnailCapture() const { return m_seekThumbnail; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }

  // ---- Capture targets (engine thread, GL context current for the renders) ----
  // Before the frame is drawn: renders the off-screen picture a capture
  // target wants and hands it over (nothing without one or for a picture of
  // the screen).
  void DoOffScreenRender(vlApplication* app);
  // The same for an engine whose window is hidden, once per engine frame:
  // a further DoOffScreenRender before the next Update (a host that renders
  // the frame itself as well) adds no second picture of the same time.
  void DoHiddenOffScreenRender(vlApplication* app);
  // After the frame is shown: grabs the screen for an on-screen target that
  // wants a frame.
  void OnScreenRenderDone(vlApplication* app);
  // The manager's per-frame step: a target that is done is detached (the
  // studio camera's own target, when it is on, comes back); while a video is
  // captured the captured clock is stepped to the target's next frame.
  void Update(float dt);

  // With a receiver installed: resizes the frame to the receiver's size,
  // keeps it as the last raster and hands it over; the receiver gets that
  // one frame only and is then removed. False when nothing was delivered.
  bool DeliverFrame(const Raster& frame);
  // Reads the colour of the bound frame buffer (the view of `size` pixels,
  // its lower left corner at the origin) and delivers it. Engine thread, GL
  // context current. False when nothing was wanted or the read failed.
  bool CaptureFramebuffer(const glm::ivec2& size);
  // A copy of the last delivered frame (sharing its pixels); empty before
  // the first.
  Raster GetLastRaster() const { return m_lastRaster; }

 private:
  // Queues the finished video for cloud storage for signed-in users of the
  // deployments that keep their videos there.
  void UploadCapturedVideo(const std::string& path);
  // A video frame shows the placement it is taken at: the volumes choose
  // their bricks for it again (the shared placement may have arrived after
  // their frame step chose them) and the frame waits until those bricks are
  // in, at most the setting "highResolutionTimeout" in seconds (a second
  // once a frame of the same video gave up).
  void AwaitBricksOfThisPlacement();

  std::shared_ptr<CaptureReciever> m_receiver;
  Core* m_core = nullptr;
  Raster m_lastRaster;
  // Expires with the manager (and its core): queued tasks hold a weak copy.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  // A presentation's video runs on over its items while each item's
  // narration starts its clock at 0 again: the video time at which the
  // current narration began, and the video time last asked for.
  double m_narrationVideoStart = 0.0;
  float m_lastVideoTime = 0.0f;
  bool m_thumbnail = false;
  bool m_seekThumbnail = false;
  bool m_hiddenFrameDone = false;  // since the last Update
  bool m_bricksLateWarned = false;  // once per video
  std::pair<bool, bool> m_menusDirty{false, false};
};

// The first plane of a raster at `size`, filtered (R8, RGB8 and RGBA8;
// other types come back at the size unfilled). Raster::Resize is the
// nearest-sample form.
Raster Resize(const Raster& raster, const glm::ivec2& size);
// Encodes a single-plane 8-bit raster (R, RG, RGB or RGBA) as PNG bytes;
// empty, with the report "This function is only for images", for a deeper
// raster or another sample type.
std::string Raster2PNG(const Raster& raster);
