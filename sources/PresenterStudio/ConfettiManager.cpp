#include "PresenterStudio/ConfettiManager.h"

#include <algorithm>

void ConfettiManager::Burst() {
  m_bursts.push_back(std::make_unique<ConfettiBurst>(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
  ++m_launched;
}

void ConfettiManager::Update(GeometryRenderer* renderer, float dt) {
  m_bursts.erase(std::remove_if(m_bursts.begin(), m_bursts.end(),
                                [&](const std::unique_ptr<ConfettiBurst>& burst) {
                                  return burst->Update(renderer, dt);
                                }),
                 m_bursts.end());
}
