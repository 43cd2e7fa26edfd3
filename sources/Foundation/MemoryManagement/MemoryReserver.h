#pragma once
// A byte budget for RAM that caches and loaders draw on before they allocate.
//
// A MemoryReserver is a shared handle to one budget; a MemoryReservation is a
// shared handle to bytes taken from it, given back when its last copy goes. A
// request that does not fit blocks the calling thread, asking the budget's
// owner every 10 ms (purge callback) to give memory back, until it fits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The budget interface (the budget proper, or the parent of a cut-out
// reservation). It has no virtual destructor: its shared owner deletes the
// concrete type.
class IMemoryReserverImpl {
 public:
  // Sets used to 0 and stores the two callbacks. Takes no lock: not while
  // other threads use the budget.
  virtual void Reset(std::function<void()> request, std::function<void()> purge) = 0;
  // Returns only when the bytes are granted.
  virtual void Reserve(std::size_t size) = 0;
  virtual void SetLimit(std::size_t limit) = 0;
  virtual void Release(std::size_t size) = 0;
  virtual std::size_t GetLimit() = 0;
  virtual std::size_t GetUsed() = 0;

 protected:
  ~IMemoryReserverImpl() = default;
};

class MemoryReservation;

class MemoryReserver {
 public:
  // No budget: only assignment from a constructed reserver may follow; the
  // other operations raise std::logic_error.
  MemoryReserver() = default;
  // A new budget with limit 0 (every request blocks until SetLimit). The
  // request callback runs at the start of every request; the purge callback
  // runs while a request waits (every 10 ms) and while SetLimit lowers the
  // limit below the usage (then with the budget's lock held, on the thread
  // of SetLimit, which the callback may use to release reservations).
  // SetLimit calls the purge callback until the usage fits: a callback that
  // can free nothing more must settle the limit at the usage (SetLimit from
  // inside the callback is allowed), or SetLimit never returns.
  MemoryReserver(std::function<void()> request, std::function<void()> purge);

  // Takes `size` bytes from the budget, blocking until they fit (used + size
  // strictly below the limit). While it waits, the thread shows as waiting
  // (2) in the profiler, then as busy (1). Any thread.
  MemoryReservation MakeAReservation(std::size_t size) const;

  void Reset(std::function<void()> request, std::function<void()> purge);
  // Sets the limit, purging first when the usage is above it, then shows it
  // in the profiler. Wakes waiting requests that now fit.
  void SetLimit(std::size_t limit);
  std::size_t GetLimit() const;
  std::size_t GetUsed() const;

 private:
  IMemoryReserverImpl& Impl() const;

  std::shared_ptr<IMemoryReserverImpl> m_impl;
};

// Bytes held from a budget. Copies share one record; the record gives its
// bytes back when the last copy goes. A record and the records cut from it
// are used from one thread at a time.
class MemoryReservation {
 public:
  struct Record {
    Record() = default;
    Record(std::size_t size, std::shared_ptr<IMemoryReserverImpl> reserver)
        : m_reservationSize(size), m_reserver(std::move(reserver)) {}
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Bytes the record still holds.
    std::size_t m_reservationSize = 0;
    // Takes the bytes back: the budget, or the record this one was cut from.
    std::shared_ptr<IMemoryReserverImpl> m_reserver;
  };

  // Holds nothing and belongs to no budget.
  MemoryReservation();
  explicit MemoryReservation(std::shared_ptr<Record> record) : m_impl(std::move(record)) {}

  // Cuts a child of `size` bytes whose bytes come back to this reservation
  // (not to the budget) when the child's last copy goes. Cutting from an
  // empty reservation, or more than it holds, is reported; the child then
  // gets only what this reservation holds.
  MemoryReservation MakeAReservation(std::size_t size);
  // Cuts `size` bytes into a reservation that returns them straight to the
  // budget. Cutting more than this reservation holds gives only what it holds
  // (logged as a warning).
  MemoryReservation SplitOff(std::size_t size) const;

  // Bytes this reservation still holds.
  std::size_t GetSize() const { return m_impl->m_reservationSize; }

  std::shared_ptr<Record> m_impl;
};
