/*
 * Makes each event type's channel on first request and, at destruction, has every channel let go
 * of its listeners.
 */
#include "SBEvents/EventManager.h"

namespace SB {

EventManager::~EventManager() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [type, channel] : m_channels) channel->DetachAll(this);
}

EventChannelBase& EventManager::ChannelFor(std::type_index type, ChannelFactory make) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& slot = m_channels[type];
  if (!slot) slot = make();
  return *slot;
}

}  // namespace SB
