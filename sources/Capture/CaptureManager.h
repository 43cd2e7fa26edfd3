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

// Gets captured frames (RGBA8, first row at the top).
class CaptureReciever {
 public:
  virtual ~CaptureReciever() = default;
  // The size the frame is resized to before OnFrame.
  virtual glm::ivec2 GetFrameSize() const = 0;
  virtual void OnFrame(const Raster& frame) = 0;
  // The sound of what is captured: 16-bit PCM as it is played (a voice
  // chunk, a decoded narration frame). Ignored by a receiver of pictures only.
  virtual void OnAudio(const void* /*bytes*/, int /*byteCount*/) {}
  // When the capture ends, in seconds of capture time (0 ends it now).
  void SetEndTime(double seconds) { m_endTime = seconds; }
  double GetEndTime() const { return m_endTime; }

 private:
  double m_endTime = -1.0;
};

// A receiver whose frames go to a callback.
class CallbackCaptureReceiver : public CaptureReciever {
 public:
  using Callback = std::function<void(const Raster&)>;
  // `flags` is reserved (0).
  CallbackCaptureReceiver(int width, int height, int flags, Callback callback)
      : m_size(width, height), m_flags(flags), m_callback(std::move(callback)) {}
  glm::ivec2 GetFrameSize() const override { return m_size; }
  void OnFrame(const Raster& frame) override {
    if (m_callback) m_callback(frame);
  }

 private:
  glm::ivec2 m_size;
  int m_flags;
  Callback m_callback;
};

class CaptureManager {
 public:
  CaptureManager() = default;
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
  void PushAudioBuffer(const void* bytes, int byteCount) {
    if (m_receiver && bytes && byteCount > 0) m_receiver->OnAudio(bytes, byteCount);
  }
  // Set by whoever asks for a thumbnail, read by the drawing code.
  void SetIsThumbnailCapture(bool on) { m_thumbnail = on; }
  bool GetIsThumbnailCapture() const { return m_thumbnail; }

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
  std::shared_ptr<CaptureReciever> m_receiver;
  Raster m_lastRaster;
  bool m_thumbnail = false;
};

// A copy of a single-plane raster at `size` (nearest samples).
Raster Resize(const Raster& raster, const glm::ivec2& size);
// Encodes a single-plane 8-bit raster (R, RG, RGB or RGBA) as PNG bytes;
// empty, with the report "This function is only for images", for a deeper
// raster or another sample type.
std::string Raster2PNG(const Raster& raster);
