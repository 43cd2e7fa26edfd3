#pragma once
// Spare brick buffers, handed out again instead of fresh memory: a fresh
// buffer costs a page fault and a zero-fill per page when it is first
// written, which takes longer than decoding or compressing a brick into it.
//
// A buffer handed out returns to its pool (through its deleter) when the last
// raster holding it goes, and is kept as a spare while the spares stay within
// the pool's limit, else freed. Spares are memory no reservation accounts
// for. A buffer that outlives its pool is freed. Made with std::make_shared
// (the deleters hold a weak reference to the pool). Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ProjectIO {

class BrickBufferPool : public std::enable_shared_from_this<BrickBufferPool> {
 public:
  static constexpr uint64_t kSpareBytes = uint64_t{64} << 20;

  explicit BrickBufferPool(uint64_t spareBytes = kSpareBytes) : m_spareLimit(spareBytes) {}
  BrickBufferPool(const BrickBufferPool&) = delete;
  BrickBufferPool& operator=(const BrickBufferPool&) = delete;

  // A buffer of exactly `bytes` bytes whose content is undefined (it may hold
  // an earlier brick): for callers that write every byte.
  std::shared_ptr<std::vector<uint8_t>> Take(size_t bytes);
  // A buffer of exactly `bytes` zero bytes.
  std::shared_ptr<std::vector<uint8_t>> TakeZeroed(size_t bytes);
  // Frees the spare buffers.
  void Clear();
  // Bytes held as spares.
  uint64_t SpareBytes() const;

  // The pool of the bricks that project reads load, shared by every project
  // of the process: the buffers of a closed project's cached bricks serve the
  // loads of the next one. Its spares stay within kLoadSpareBytes.
  static std::shared_ptr<BrickBufferPool> Loads();
  static constexpr uint64_t kLoadSpareBytes = uint64_t{128} << 20;

 private:
  // A spare of `bytes` bytes, or null.
  std::unique_ptr<std::vector<uint8_t>> Spare(size_t bytes);
  std::shared_ptr<std::vector<uint8_t>> HandOut(std::unique_ptr<std::vector<uint8_t>> buffer);
  void Give(std::vector<uint8_t>* buffer);

  const uint64_t m_spareLimit;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> m_spares;  // guarded by m_mutex
  uint64_t m_spareBytes = 0;                                    // guarded by m_mutex
};

// Brick-sized buffers are mapped with huge pages where the kernel allows
// (SB::AdviseHugePages): a brick is decoded, hashed or compressed from end
// to end, and with small pages that walk takes a translation miss every
// 4 KiB (two page tables deep under a hypervisor). Sizes `buffer` to
// `bytes` zero bytes in memory allocated for it, advised so. No memory beyond `bytes` is taken: the parts of the buffer that
// fill no whole huge page keep small pages.
void AllocateBrickBuffer(std::vector<uint8_t>& buffer, size_t bytes);

}  // namespace ProjectIO
