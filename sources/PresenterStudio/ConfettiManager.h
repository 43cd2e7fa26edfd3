#pragma once
// The studio's celebration: short-lived bursts of coloured particles. A
// one-shot celebration throws 48 bursts up from a 4 x 4 m square around the
// room's origin; a held object (the target) streams one burst a frame; and
// every user of a multi-user session streams from a hand while the shared
// state says so. The shared party time and per-user confetti pairs come from
// peers: values that are not finite, negative or not a flag start nothing.
//
// Engine thread only (the frame loop).

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "GeometryRenderer/ParticleBurst.h"

class Core;
class InteractiveObject;
namespace SB::VR {
class IController;
}

class ConfettiManager {
 public:
  static constexpr int kUserSlots = 32;
  static constexpr int kCelebrationBursts = 48;

  explicit ConfettiManager(Core* core = nullptr);
  ConfettiManager(const ConfettiManager&) = delete;
  ConfettiManager& operator=(const ConfettiManager&) = delete;

  // Target and hand streams, the shared party and confetti values (read only
  // in frames with a newly applied shared state or during narration
  // playback), then every burst advanced once and the finished ones dropped.
  void Update(float dt);
  // Adds 48 bursts at once, two at each border point of a 7 x 7 grid.
  void Celebrate();
  // One burst from the middle of the celebration square, upwards (other
  // programs shoot confetti this way).
  void ShootConfetti();

  std::shared_ptr<InteractiveObject> GetTarget() const { return m_target; }
  // An empty pointer ends the stream.
  void SetTarget(std::shared_ptr<InteractiveObject> target) { m_target = std::move(target); }
  // A hand controller that sprays one burst a frame from its pointer tip
  // along its pointing direction while it is the emitter; null ends it.
  const std::shared_ptr<SB::VR::IController>& GetEmitter() const { return m_emitter; }
  void SetEmitter(std::shared_ptr<SB::VR::IController> emitter) { m_emitter = std::move(emitter); }

  const std::vector<ConfettiBurst>& GetBursts() const { return m_bursts; }
  size_t GetActiveBurstCount() const { return m_bursts.size(); }
  // Bursts made since construction.
  size_t GetBurstCount() const { return m_made; }
  bool GetFirstHandFiring(int slot) const { return m_firstHandFiring.at(slot); }
  bool GetSecondHandFiring(int slot) const { return m_secondHandFiring.at(slot); }

 private:
  void MakeBurst(const glm::vec3& origin, const glm::vec3& direction);
  void ReadSharedState();

  std::vector<ConfettiBurst> m_bursts;
  Core* m_core;
  std::array<double, kUserSlots> m_lastUserConfettiTimes{};
  double m_lastPartyModeTime = 0.0;
  std::shared_ptr<InteractiveObject> m_target;
  std::shared_ptr<SB::VR::IController> m_emitter;
  std::array<bool, kUserSlots> m_firstHandFiring{};
  std::array<bool, kUserSlots> m_secondHandFiring{};
  size_t m_made = 0;
};
