#pragma once
// A one-shot gate for tests of threaded code: threads wait until it opens.
// Waits are bounded so that a fault fails the test instead of hanging it;
// the bound only matters on failure.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace VelmoraTest {

inline constexpr std::chrono::seconds kFailureTimeout{20};

class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_condition.notify_all();
  }
  // True when the gate opened before the timeout.
  bool Wait(std::chrono::milliseconds timeout = kFailureTimeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_condition.wait_for(lock, timeout, [&] { return m_open; });
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_open = false;
};

}  // namespace VelmoraTest
