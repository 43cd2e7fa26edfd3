#pragma once
// A file mapped read-only into memory and followed by a NUL byte, without
// copying it: the file's pages are mapped over the start of a zero-filled
// reservation one page longer than the file, so the byte after the last one
// is always a readable zero, whatever the file's size.

#include <cstddef>
#include <string>

namespace Molecular {

class MappedText {
 public:
  // Throws std::runtime_error "<step>: <system message>" with the step
  // "opening file for reading", "getting file size", "creating file mapping"
  // or "creating file view".
  explicit MappedText(const std::string& path);
  ~MappedText();
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  // The file's bytes followed by a NUL (an empty file gives an empty text).
  const char* Data() const { return m_data; }
  size_t Size() const { return m_size; }

 private:
  const char* m_data = nullptr;
  size_t m_size = 0;
  void* m_mapping = nullptr;
  size_t m_mappingSize = 0;
};

}  // namespace Molecular
