/*
 * Gathers frame counts and publishes them through atomics.
 */
#include "SBFramework/RenderStatistics.h"

RenderStatistics& RenderStatistics::Instance() {
  static RenderStatistics instance;
  return instance;
}

void RenderStatistics::Tick(float seconds) {
  ++m_frames;
  m_seconds += seconds;
  // With 0.25 s frames, the fourth reaches exactly 1.0 and waits; the fifth publishes 5 / 1.25 =
  // 4.
  if (m_seconds > 1.0f) {
    m_fps.exchange(static_cast<float>(m_frames) / m_seconds, std::memory_order_acq_rel);
    m_frames = 0;
    m_seconds = 0.0f;
  }
  m_lastDrawCalls.store(m_drawCalls, std::memory_order_release);
  m_lastTriangles.store(m_triangles, std::memory_order_release);
  m_drawCalls = 0;
  m_triangles = 0;
}
