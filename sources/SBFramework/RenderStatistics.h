#pragma once
// The process-wide counter of what the renderer does: draw calls and
// triangles of the last complete frame, and the frame rate.
//
// Counting (AddDrawCall, AddTriangles) and Tick run on the engine thread. The
// published figures (GetFPS, GetDrawCalls, GetTriangles) may be read from any
// thread (the profiler window reads them from its own).

#include <atomic>
#include <cstdint>

class RenderStatistics {
 public:
  // Zero figures. The engine uses Instance(); tests may make their own.
  RenderStatistics() = default;
  RenderStatistics(const RenderStatistics&) = delete;
  RenderStatistics& operator=(const RenderStatistics&) = delete;

  static RenderStatistics& Instance();

  void AddDrawCall() { ++m_drawCalls; }
  // Drawers pass the index count of a triangle list divided by 3.
  void AddTriangles(int count) { m_triangles += count; }

  // Closes a frame that took `seconds`. The frame rate is published when more
  // than one second has gathered since the last publication; the counts of the
  // frame become the last frame's counts.
  void Tick(float seconds);

  float GetFPS() const { return m_fps.load(std::memory_order_acquire); }
  int32_t GetDrawCalls() const { return m_lastDrawCalls.load(std::memory_order_acquire); }
  int32_t GetTriangles() const { return m_lastTriangles.load(std::memory_order_acquire); }

 private:
  int32_t m_frames = 0;
  float m_seconds = 0.0f;
  std::atomic<float> m_fps{0.0f};
  // Counts of the frame in progress: engine thread only.
  int32_t m_drawCalls = 0;
  int32_t m_triangles = 0;
  // Counts of the last complete frame: written by Tick, read anywhere.
  std::atomic<int32_t> m_lastDrawCalls{0};
  std::atomic<int32_t> m_lastTriangles{0};
};
