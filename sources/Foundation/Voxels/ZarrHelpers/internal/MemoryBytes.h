#pragma once
// The bytes of a file handle in memory: the file's own memory image when it
// has one, else one read of the whole file into a buffer of our own.

#include <cstddef>
#include <memory>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace Zarr::Internal {

class MemoryBytes {
 public:
  explicit MemoryBytes(const SB::FileHandle& data) : m_data(data) {
    if (!data.Valid()) return;
    m_size = data.GetSize();
    m_bytes = data.GetPointerConst();
    if (m_bytes || m_size == 0) {
      m_valid = m_bytes != nullptr || m_size == 0;
      return;
    }
    m_copy.reset(new (std::nothrow) char[m_size]);
    if (!m_copy) return;
    data.Seek(0);
    if (!data.Read(m_copy.get(), m_size)) return;
    m_bytes = m_copy.get();
    m_valid = true;
  }

  bool Valid() const { return m_valid; }
  const char* Data() const { return m_bytes; }
  size_t Size() const { return m_size; }

 private:
  SB::FileHandle m_data;  // keeps a memory-backed file alive
  std::unique_ptr<char[]> m_copy;
  const char* m_bytes = nullptr;
  size_t m_size = 0;
  bool m_valid = false;
};

}  // namespace Zarr::Internal
