#pragma once
// How long each combination of tools (or other keyed activity) was in use
// this run: per key, the seconds added up.
//
// Engine thread only.

#include <map>
#include <string>

class UsageReporter {
 public:
  // Adds the time (seconds) to the key's total; a negative or non-finite
  // time adds nothing.
  void UpdateLogTime(const std::string& key, float seconds);
  // The key's total; 0 for a key never logged.
  double GetLogTime(const std::string& key) const;
  const std::map<std::string, double>& GetLogTimes() const { return m_times; }

 private:
  std::map<std::string, double> m_times;
};
