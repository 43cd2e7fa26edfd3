/*
 * Recycles byte vectors by exact size. Take and TakeZeroed ask Spare for a match, allocate when
 * there is none, and wrap the result in HandOut, whose deleter passes the vector to Give after the
 * last reference goes. One mutex keeps the spare list and its byte total in step; allocating and
 * zeroing happen outside it.
 */
#include "ProjectFileIO/BrickBufferPool.h"

#include <cstring>

#include "SBFramework/SBHugePages.h"

namespace ProjectIO {

std::unique_ptr<std::vector<uint8_t>> BrickBufferPool::Spare(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The most recently returned one first: its pages are the likeliest to be
  // in the processor's caches still.
  for (auto it = m_spares.rbegin(); it != m_spares.rend(); ++it) {
    if ((*it)->size() != bytes) continue;
    std::unique_ptr<std::vector<uint8_t>> buffer = std::move(*it);
    // A reverse iterator's base() lies one past its element, so the next one's base() is the
    // element itself: for the last of three spares, index 2.
    m_spares.erase(std::next(it).base());
    m_spareBytes -= bytes;
    return buffer;
  }
  return nullptr;
}

std::shared_ptr<std::vector<uint8_t>> BrickBufferPool::HandOut(
    std::unique_ptr<std::vector<uint8_t>> buffer) {
  // Weak, so buffers still out do not keep the pool alive. For a pool no shared_ptr owns it is
  // empty, and returned buffers are deleted.
  std::weak_ptr<BrickBufferPool> pool = weak_from_this();
  return std::shared_ptr<std::vector<uint8_t>>(buffer.release(),
                                               [pool](std::vector<uint8_t>* returned) {
                                                 if (auto self = pool.lock()) {
                                                   self->Give(returned);
                                                 } else {
                                                   delete returned;
                                                 }
                                               });
}

std::shared_ptr<std::vector<uint8_t>> BrickBufferPool::Take(size_t bytes) {
  std::unique_ptr<std::vector<uint8_t>> buffer = Spare(bytes);
  if (!buffer) {
    buffer = std::make_unique<std::vector<uint8_t>>();
    AllocateBrickBuffer(*buffer, bytes);
  }
  return HandOut(std::move(buffer));
}

std::shared_ptr<std::vector<uint8_t>> BrickBufferPool::TakeZeroed(size_t bytes) {
  std::unique_ptr<std::vector<uint8_t>> buffer = Spare(bytes);
  if (buffer) {
    std::memset(buffer->data(), 0, buffer->size());
  } else {
    buffer = std::make_unique<std::vector<uint8_t>>();
    AllocateBrickBuffer(*buffer, bytes);  // zeros
  }
  return HandOut(std::move(buffer));
}

void BrickBufferPool::Clear() {
  // Declared before the lock, so it is destroyed after it: the buffers are freed with the mutex
  // released.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> spares;
  std::lock_guard<std::mutex> lock(m_mutex);
  spares.swap(m_spares);
  m_spareBytes = 0;
}

uint64_t BrickBufferPool::SpareBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spareBytes;
}

void BrickBufferPool::Give(std::vector<uint8_t>* buffer) {
  std::unique_ptr<std::vector<uint8_t>> owned(buffer);
  std::lock_guard<std::mutex> lock(m_mutex);
  // A total equal to the limit still fits: at 64 MiB with 60 held, a 4 MiB buffer is kept and a 5
  // MiB one freed.
  if (owned->empty() || m_spareBytes + owned->size() > m_spareLimit) return;  // freed on return
  m_spareBytes += owned->size();
  m_spares.push_back(std::move(owned));
}

std::shared_ptr<BrickBufferPool> BrickBufferPool::Loads() {
  // Never destroyed: rasters may still return buffers while the process
  // exits, after static destructors have run.
  static auto* const pool =
      new std::shared_ptr<BrickBufferPool>(std::make_shared<BrickBufferPool>(kLoadSpareBytes));
  return *pool;
}

void AllocateBrickBuffer(std::vector<uint8_t>& buffer, size_t bytes) {
  std::vector<uint8_t> fresh;
  // Reserving gets the memory without writing it. The advice has to come before resize, whose
  // zero-fill touches the pages.
  fresh.reserve(bytes);
  SB::AdviseHugePages(fresh.data(), bytes);
  fresh.resize(bytes);
  buffer.swap(fresh);
}

}  // namespace ProjectIO
