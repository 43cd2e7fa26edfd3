#pragma once
// Confetti for a finished task: each Burst throws one particle burst upward
// from the room's origin; Update advances and draws the bursts in flight and
// drops the ones that have landed. Engine thread only.

#include <memory>
#include <vector>

#include "GeometryRenderer/ParticleBurst.h"

class GeometryRenderer;

class ConfettiManager {
 public:
  ConfettiManager() = default;
  ConfettiManager(const ConfettiManager&) = delete;
  ConfettiManager& operator=(const ConfettiManager&) = delete;

  void Burst();
  void Update(GeometryRenderer* renderer, float dt);
  size_t GetActiveBurstCount() const { return m_bursts.size(); }
  // Bursts launched since construction.
  size_t GetBurstCount() const { return m_launched; }

 private:
  std::vector<std::unique_ptr<ConfettiBurst>> m_bursts;
  size_t m_launched = 0;
};
