#pragma once
// RasterRecycler: buffers of the rasters a reader hands out one after another
// (a plane per read), used again once every holder of a raster has dropped it.
// A fresh buffer costs a page fault and a zero-fill per page on first touch;
// with many threads reading at once those faults held them up longer than the
// decoding did. Buffers that come back are kept while the spares stay within
// a byte budget; the oldest spare goes first.
//
// Threads: any. The recycler may go before the rasters it handed out: their
// buffers are then freed as any other.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"

class RasterRecycler : public std::enable_shared_from_this<RasterRecycler> {
 public:
  // A recycler keeping at most `spareBytes` of buffers for reuse.
  static std::shared_ptr<RasterRecycler> Create(uint64_t spareBytes);

  RasterRecycler(const RasterRecycler&) = delete;
  RasterRecycler& operator=(const RasterRecycler&) = delete;

  // A raster of the type and size, valid as ConstructEmpty's. With `zeroed`
  // every byte is zero; without, a buffer used before keeps its old bytes
  // (for a caller that writes every byte, padding included), and `dirty`
  // (when given) tells whether it did. Invalid types and sizes are answered
  // as ConstructEmpty answers them.
  Raster Take(Raster::DataType type, const glm::ivec3& size, bool zeroed, bool* dirty = nullptr);

  // Buffers kept for reuse and their bytes.
  size_t Spares() const;
  uint64_t SpareBytes() const;

 private:
  explicit RasterRecycler(uint64_t spareBytes) : m_limit(spareBytes) {}
  // A buffer whose last raster went.
  void Give(std::vector<uint8_t>* buffer);

  const uint64_t m_limit;
  mutable std::mutex m_mutex;
  std::deque<std::unique_ptr<std::vector<uint8_t>>> m_spares;  // guarded by m_mutex; oldest first
  uint64_t m_spareBytes = 0;                                   // guarded by m_mutex
};
