#include "Foundation/MemoryManagement/MemoryReserver.h"

#include <algorithm>
#include <stdexcept>

#include "Foundation/MemoryManagement/internal/MemoryReserverImpl.h"
#include "Profiler/Profiler.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/ThreadId.h"

namespace {

constexpr int kThreadBusy = 1;
constexpr int kThreadWaitingForMemory = 2;

// Shows the thread as waiting in the profiler for its lifetime, then busy,
// also when the request ends with an exception.
class WaitingForMemory {
 public:
  WaitingForMemory() : m_id(SB::GetCurrentThreadId()) {
    Profiler::GetInstance()->SetThreadBusy(m_id, kThreadWaitingForMemory);
  }
  ~WaitingForMemory() { Profiler::GetInstance()->SetThreadBusy(m_id, kThreadBusy); }

 private:
  std::uint32_t m_id;
};

}  // namespace

MemoryReserver::MemoryReserver(std::function<void()> request, std::function<void()> purge)
    : m_impl(std::make_shared<MemoryReserverImpl>()) {
  m_impl->Reset(std::move(request), std::move(purge));
}

IMemoryReserverImpl& MemoryReserver::Impl() const {
  if (!m_impl) throw std::logic_error("MemoryReserver used without a budget (default-constructed)");
  return *m_impl;
}

MemoryReservation MemoryReserver::MakeAReservation(std::size_t size) const {
  IMemoryReserverImpl& impl = Impl();
  {
    WaitingForMemory waiting;
    impl.Reserve(size);
  }
  // The record exists only once the bytes are granted: a request that fails
  // (an empty callback) must not give back bytes it never took.
  return MemoryReservation(std::make_shared<MemoryReservation::Record>(size, m_impl));
}

void MemoryReserver::Reset(std::function<void()> request, std::function<void()> purge) {
  Impl().Reset(std::move(request), std::move(purge));
}

void MemoryReserver::SetLimit(std::size_t limit) {
  Impl().SetLimit(limit);
  Profiler::GetInstance()->SetMemoryLimit(limit);
}

std::size_t MemoryReserver::GetLimit() const { return Impl().GetLimit(); }

std::size_t MemoryReserver::GetUsed() const { return Impl().GetUsed(); }

MemoryReservation::Record::~Record() {
  if (m_reservationSize != 0 && m_reserver) m_reserver->Release(m_reservationSize);
  m_reservationSize = 0;
  m_reserver.reset();
}

MemoryReservation::MemoryReservation() : m_impl(std::make_shared<Record>()) {}

MemoryReservation MemoryReservation::MakeAReservation(std::size_t size) {
  VLASSERT(m_impl->m_reservationSize != 0, "Uninitialized MemoryReservation was used!");
  VLASSERT(size <= m_impl->m_reservationSize, "Initial reservation happened to be not enough.");
  // Never more than this record holds: the count must not wrap, and the child
  // must not give back bytes that were never taken.
  const std::size_t cut = std::min(size, m_impl->m_reservationSize);
  auto child = std::make_shared<Record>(cut, std::make_shared<SubReservationImpl>(m_impl));
  m_impl->m_reservationSize -= cut;
  return MemoryReservation(std::move(child));
}

MemoryReservation MemoryReservation::SplitOff(std::size_t size) const {
  VLASSERT(m_impl->m_reservationSize != 0 || size == 0,
           "Uninitialized MemoryReservation was used!");
  const std::size_t held = m_impl->m_reservationSize;
  if (size > held && held != 0) {
    Print(LOG_WARNING, "MemoryReservation::SplitOff: %zu bytes asked, only %zu held", size, held);
  }
  const std::size_t cut = std::min(size, held);
  auto part = std::make_shared<Record>(cut, m_impl->m_reserver);
  m_impl->m_reservationSize -= cut;
  return MemoryReservation(std::move(part));
}
