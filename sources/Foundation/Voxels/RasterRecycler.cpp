/*
 * Lends out voxel buffers and takes them back through the deleter of the shared pointer that each
 * raster holds. Take looks for a spare of the right length or allocates one, and when the last
 * copy of the raster goes, the deleter passes the buffer to Give, which keeps it within the byte
 * limit or frees it. The spare list and its byte total change together under one mutex, while
 * zeroing and allocation happen outside it.
 */
#include "Foundation/Voxels/RasterRecycler.h"

#include <cstring>
#include <limits>
#include <utility>

#include "Foundation/Voxels/internal/RasterInternal.h"

std::shared_ptr<RasterRecycler> RasterRecycler::Create(uint64_t spareBytes) {
  return std::shared_ptr<RasterRecycler>(new RasterRecycler(spareBytes));
}

Raster RasterRecycler::Take(Raster::DataType type, const glm::ivec3& size, bool zeroed,
                            bool* dirty) {
  if (dirty) *dirty = false;
  const uint64_t bytes = Raster::IsValidDataType(type) ? Raster::ComputeDataSize(type, size)
                                                       : std::numeric_limits<uint64_t>::max();
  if (bytes == 0 || bytes == std::numeric_limits<uint64_t>::max() || size.x <= 0 || size.y <= 0 ||
      size.z <= 0) {
    return Raster::ConstructEmpty(type, size);
  }
  std::unique_ptr<std::vector<uint8_t>> buffer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The newest first: its pages are the likeliest still in the caches.
    for (auto it = m_spares.rbegin(); it != m_spares.rend(); ++it) {
      // Only the byte length has to match, not the type or shape: the 10000 bytes of a 100 x 100
      // R8 plane also serve a 50 x 100 R16 plane.
      if ((*it)->size() == bytes) {
        buffer = std::move(*it);
        // A reverse iterator's base lies one element further on, so the next one's base is the
        // element just found. Erasing invalidates the iterator, hence the break.
        m_spares.erase(std::next(it).base());
        m_spareBytes -= bytes;
        break;
      }
    }
  }
  if (buffer) {
    if (zeroed) {
      std::memset(buffer->data(), 0, buffer->size());
    } else if (dirty) {
      *dirty = true;
    }
  } else {
    buffer = Voxels::AllocateRasterVector(bytes, "Raster");
    if (!buffer) return Raster();
  }
  // A weak reference, so that rasters still in use do not keep the recycler alive. The deleter's
  // lock holds it only while Give runs.
  std::weak_ptr<RasterRecycler> owner = weak_from_this();
  std::shared_ptr<std::vector<uint8_t>> shared(buffer.release(),
                                               [owner](std::vector<uint8_t>* returned) {
                                                 if (auto self = owner.lock()) {
                                                   self->Give(returned);
                                                 } else {
                                                   delete returned;
                                                 }
                                               });
  return Raster::ConstructFromData(type, size, std::move(shared));
}

void RasterRecycler::Give(std::vector<uint8_t>* returned) {
  // Declared before the lock: what is not kept is freed after it is released.
  std::unique_ptr<std::vector<uint8_t>> buffer(returned);
  std::vector<std::unique_ptr<std::vector<uint8_t>>> evicted;
  const uint64_t bytes = buffer->size();
  std::lock_guard<std::mutex> lock(m_mutex);
  // A buffer over the whole limit is dropped at once, without pushing out spares that could still
  // be used.
  if (bytes == 0 || bytes > m_limit) return;
  // With a limit of 100 and spares of 40 and 50, oldest first, a returned 30 evicts the 40 and
  // leaves 80.
  while (!m_spares.empty() && m_spareBytes + bytes > m_limit) {
    m_spareBytes -= m_spares.front()->size();
    evicted.push_back(std::move(m_spares.front()));
    m_spares.pop_front();
  }
  m_spareBytes += bytes;
  m_spares.push_back(std::move(buffer));
}

size_t RasterRecycler::Spares() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spares.size();
}

uint64_t RasterRecycler::SpareBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spareBytes;
}
