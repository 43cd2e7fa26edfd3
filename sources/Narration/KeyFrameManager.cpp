#include "Narration/KeyFrameManager.h"

#include <algorithm>

#include "Narration/ITrack.h"

void WorldStateTrack::AddKeyFrame(int time, int subTime, int flags) {
  (void)flags;
  ++m_adds;
  const std::pair<int, int> at(time, subTime);
  const auto it = std::lower_bound(m_times.begin(), m_times.end(), at);
  if (it != m_times.end() && *it == at) return;
  m_times.insert(it, at);
}

KeyFrameManager::KeyFrameManager() : m_worldStateTrack(std::make_shared<WorldStateTrack>()) {}

KeyFrameManager::~KeyFrameManager() = default;

glm::ivec2 KeyFrameManager::GetKeyFrameTime(int kind) const {
  return kind == kWorldStateTrack ? m_worldStateKeyFrameTime : glm::ivec2(-1, -1);
}

void KeyFrameManager::SetKeyFrameTime(int kind, const glm::ivec2& time) {
  if (kind == kWorldStateTrack) m_worldStateKeyFrameTime = time;
}

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int kind) const {
  return kind == kWorldStateTrack ? m_worldStateTrack : nullptr;
}
