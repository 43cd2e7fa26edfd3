#pragma once
// Pictures of the view: a receiver asks for the next frame, the application
// hands the frame it has just drawn to CaptureFrame, and the receiver's
// completion gets it as an RGBA8 raster (top row first). The last captured
// raster stays for later callers.
//
// Engine thread only (GL read-back).

#include <functional>
#include <memory>

#include <glm/vec2.hpp>

#include "Foundation/Voxels/Raster.h"

class CaptureReciever {
 public:
  using Completion = std::function<void(const Raster& raster)>;
  // The size the picture is wanted at; `flags` is kept for the capture
  // kinds (0: the monitor view).
  CaptureReciever(int width, int height, int flags, Completion completion)
      : m_size(width, height), m_flags(flags), m_completion(std::move(completion)) {}

  glm::ivec2 GetSize() const { return m_size; }
  int GetFlags() const { return m_flags; }
  void Complete(const Raster& raster) const {
    if (m_completion) m_completion(raster);
  }

 private:
  glm::ivec2 m_size;
  int m_flags;
  Completion m_completion;
};

class CaptureManager {
 public:
  CaptureManager() = default;
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  // The next frame goes to this receiver (a later one replaces it).
  void SetReciever(std::shared_ptr<CaptureReciever> reciever) { m_reciever = std::move(reciever); }
  bool HasReciever() const { return m_reciever != nullptr; }
  // Reads the bound read frame buffer's (0, 0, width, height) and hands it to
  // the waiting receiver, at the receiver's size (nearest pixels) when that
  // differs. Nothing without a receiver.
  void CaptureFrame(int width, int height);
  // A copy of the last captured frame; empty before the first.
  Raster GetLastRaster() const { return m_lastRaster; }

 private:
  std::shared_ptr<CaptureReciever> m_reciever;
  Raster m_lastRaster;
};
