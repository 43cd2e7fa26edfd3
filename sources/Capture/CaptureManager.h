#pragma once
// Capture of rendered frames: a receiver is installed to get the next frames
// of the view, and the thumbnail switch asks for a single frame. The frame is
// taken at the end of the view's drawing (CaptureFramebuffer, engine thread
// with the GL context current) and handed to the receiver at the size it
// asked for.
//
// Threads: SetReciever, SetIsThumbnailCapture and the capture itself run on
// the engine thread; a receiver's callback runs there too and should hand
// slow work (encoding, writing) to the task pool.

#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

// Gets captured frames (RGBA8, first row at the top).
class CaptureReciever {
 public:
  virtual ~CaptureReciever() = default;
  // The size the frame is resized to before OnFrame.
  virtual glm::ivec2 GetFrameSize() const = 0;
  virtual void OnFrame(const Raster& frame) = 0;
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
  // Installs the receiver of the next captured frames (null: none).
  void SetReciever(std::shared_ptr<CaptureReciever> receiver) { m_receiver = std::move(receiver); }
  const std::shared_ptr<CaptureReciever>& GetReciever() const { return m_receiver; }
  // Asks for (or cancels) one thumbnail frame.
  void SetIsThumbnailCapture(bool on) { m_thumbnail = on; }
  bool GetIsThumbnailCapture() const { return m_thumbnail; }

  // While a thumbnail is asked for and a receiver is installed: resizes the
  // frame to the receiver's size and hands it over. The receiver of a
  // thumbnail gets that one frame only and is then removed. False when
  // nothing was delivered.
  bool DeliverFrame(const Raster& frame);
  // Reads the colour of the bound frame buffer (the view of `size` pixels,
  // its lower left corner at the origin) and delivers it. Engine thread, GL
  // context current. False when nothing was wanted or the read failed.
  bool CaptureFramebuffer(const glm::ivec2& size);

 private:
  std::shared_ptr<CaptureReciever> m_receiver;
  bool m_thumbnail = false;
};

// A copy of a single-plane raster at `size` (nearest samples).
Raster Resize(const Raster& raster, const glm::ivec2& size);
// Encodes a single-plane 8-bit raster (R, RG, RGB or RGBA) as PNG bytes;
// empty, with the report "This function is only for images", for a deeper
// raster or another sample type.
std::string Raster2PNG(const Raster& raster);
// Writes the raster as a PNG file at the path relative to the location
// (folders made as needed). Asynchronous: the raster and path are copied and
// a task of the worker pool encodes and writes the file; the result then
// only says it was queued. False when the file could not be written.
bool WritePngFile(const Raster& raster, const std::string& path, SB::Location::Type location,
                  bool asynchronous);
