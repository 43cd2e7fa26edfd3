#pragma once
// A fuzz input as a file with a path, for readers that open files by name:
// an anonymous in-memory file reached through /proc/self/fd.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace VelmoraFuzz {

class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
    m_fd = memfd_create("fuzz-input", 0);
    if (m_fd < 0) return;
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(m_fd, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~InputFile() {
    if (m_fd >= 0) close(m_fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Empty when the file could not be made.
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace VelmoraFuzz
