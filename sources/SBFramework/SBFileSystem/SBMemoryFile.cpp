#include "SBFramework/SBFileSystem/SBMemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace SB {

namespace {

// Copies from a fixed image of fileSize bytes at position. A read that runs
// past the end takes what remains and leaves the position at the end.
bool BoundedRead(const char* image, size_t fileSize, size_t& position, char* buffer, size_t size,
                 size_t* read) {
  if (position > fileSize || size > fileSize - position) {
    size_t left = position < fileSize ? fileSize - position : 0;
    if (left > 0) std::memcpy(buffer, image + position, left);
    position = fileSize;
    if (read) *read = left;
    return false;
  }
  if (size > 0) std::memcpy(buffer, image + position, size);
  position += size;
  if (read) *read = size;
  return true;
}

// Writes within a fixed image; a write that does not fit is refused whole.
bool FixedWrite(char* image, size_t fileSize, size_t& position, const char* data, size_t size) {
  if (!image || position > fileSize || size > fileSize - position) return false;
  if (size > 0) std::memcpy(image + position, data, size);
  position += size;
  return true;
}

// The smallest power of two strictly greater than value; 0 when that does
// not fit a size_t.
size_t PowerOfTwoAbove(size_t value) {
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  value |= value >> 32;
  return value + 1;
}

constexpr size_t kDefaultCapacity = 50;

}  // namespace

// ---- MemoryFileCopy ----

MemoryFileCopy::MemoryFileCopy(const char* bytes, size_t size)
    // At least one byte, so an empty file is still valid.
    : m_data(new (std::nothrow) char[size > 0 ? size : 1]) {
  if (!m_data) return;
  m_size = size;
  if (bytes && size > 0) std::memcpy(m_data.get(), bytes, size);
}

MemoryFileCopy::~MemoryFileCopy() = default;

bool MemoryFileCopy::Read(char* buffer, size_t size, size_t* read) const {
  return BoundedRead(m_data.get(), m_size, m_position, buffer, size, read);
}

bool MemoryFileCopy::Write(const char* data, size_t size) {
  return FixedWrite(m_data.get(), m_size, m_position, data, size);
}

// ---- MemoryFileAppenable ----

MemoryFileAppenable::MemoryFileAppenable()
    : m_data(static_cast<char*>(std::malloc(kDefaultCapacity))) {
  if (m_data) m_capacity = kDefaultCapacity;
}

MemoryFileAppenable::MemoryFileAppenable(size_t size)
    : m_data(static_cast<char*>(std::malloc(size > 0 ? size : 1))) {
  if (m_data) m_size = m_capacity = size;
}

MemoryFileAppenable::MemoryFileAppenable(char* data, size_t size) : m_data(data) {
  if (m_data) m_size = m_capacity = size;
}

MemoryFileAppenable::~MemoryFileAppenable() { std::free(m_data); }

bool MemoryFileAppenable::Read(char* buffer, size_t size, size_t* read) const {
  return BoundedRead(m_data, m_size, m_position, buffer, size, read);
}

bool MemoryFileAppenable::Write(const char* data, size_t size) {
  if (!m_data) return false;
  size_t end = 0;
  if (__builtin_add_overflow(m_position, size, &end)) return false;
  if (end >= m_size) {
    if (m_capacity <= end) {
      size_t capacity = PowerOfTwoAbove(end);
      if (capacity == 0) return false;
      // On failure realloc leaves the old block alone: the content survives.
      char* grown = static_cast<char*>(std::realloc(m_data, capacity));
      if (!grown) return false;
      m_data = grown;
      m_capacity = capacity;
    }
    // Bytes skipped by a seek past the end would otherwise carry stale heap
    // contents into whatever is built from this file.
    if (m_position > m_size) std::memset(m_data + m_size, 0, m_position - m_size);
    m_size = end;
  }
  if (size > 0) std::memcpy(m_data + m_position, data, size);
  m_position = end;
  return true;
}

bool MemoryFileAppenable::Truncate(size_t size) {
  if (size > m_size) return false;
  m_size = size;
  if (m_position > m_size) m_position = m_size;
  return true;
}

// ---- MemoryFileNoCopy ----

MemoryFileNoCopy::MemoryFileNoCopy(char* data, size_t size)
    : m_data(data), m_writable(data), m_size(size) {}

MemoryFileNoCopy::MemoryFileNoCopy(const char* data, size_t size) : m_data(data), m_size(size) {}

bool MemoryFileNoCopy::Read(char* buffer, size_t size, size_t* read) const {
  return BoundedRead(m_data, m_size, m_position, buffer, size, read);
}

bool MemoryFileNoCopy::Write(const char* data, size_t size) {
  return FixedWrite(m_writable, m_size, m_position, data, size);
}

}  // namespace SB
