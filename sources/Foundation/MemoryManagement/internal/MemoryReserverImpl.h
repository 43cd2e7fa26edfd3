#pragma once
// The budget proper and the parent adapter of cut-out reservations.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Foundation/MemoryManagement/MemoryReserver.h"

class MemoryReserverImpl final : public IMemoryReserverImpl {
 public:
  MemoryReserverImpl() = default;
  ~MemoryReserverImpl() = default;

  void Reset(std::function<void()> request, std::function<void()> purge) override;
  void Reserve(std::size_t size) override;
  void SetLimit(std::size_t limit) override;
  void Release(std::size_t size) override;
  std::size_t GetLimit() override;
  std::size_t GetUsed() override;

  // How long a waiting request sleeps between purge calls.
  static constexpr std::chrono::nanoseconds kRetryInterval{10'000'000};

 private:
  // With m_mutex held: takes the bytes when they fit (strictly below the limit).
  bool TryTake(std::size_t size);

  std::atomic<std::uint64_t> m_limit{0};
  std::atomic<std::uint64_t> m_used{0};
  // Guards limit and used. Recursive because SetLimit calls the purge
  // callback with it held and the callback releases reservations.
  std::recursive_mutex m_mutex;
  // Signalled when the limit is raised or bytes are released, so a waiting
  // request need not sleep out its retry interval.
  std::condition_variable_any m_changed;
  int m_waiters = 0;  // requests waiting on m_changed; guarded by m_mutex
  std::function<void()> m_request;
  std::function<void()> m_purge;
};

// The reserver of a reservation cut out with MemoryReservation::MakeAReservation:
// released bytes go back to the parent record, which it keeps alive.
class SubReservationImpl final : public IMemoryReserverImpl {
 public:
  explicit SubReservationImpl(std::shared_ptr<MemoryReservation::Record> parent)
      : m_parent(std::move(parent)) {}
  ~SubReservationImpl() = default;

  void Reset(std::function<void()>, std::function<void()>) override {}
  void Reserve(std::size_t) override {}
  void SetLimit(std::size_t) override {}
  void Release(std::size_t size) override { m_parent->m_reservationSize += size; }
  std::size_t GetLimit() override { return 0; }
  std::size_t GetUsed() override { return 0; }

 private:
  std::shared_ptr<MemoryReservation::Record> m_parent;
};
