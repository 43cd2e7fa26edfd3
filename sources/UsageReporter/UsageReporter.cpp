#include "UsageReporter/UsageReporter.h"

#include <cmath>

void UsageReporter::UpdateLogTime(const std::string& key, float seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0f) return;
  // Found first: the key is built anew every frame, and a lookup of a key
  // already present allocates nothing.
  auto it = m_times.find(key);
  if (it == m_times.end()) it = m_times.emplace(key, 0.0).first;
  it->second += seconds;
}

double UsageReporter::GetLogTime(const std::string& key) const {
  auto it = m_times.find(key);
  return it == m_times.end() ? 0.0 : it->second;
}
