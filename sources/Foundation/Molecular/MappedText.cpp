/*
 * Opens a regular file and maps it read-only, so that its text can be read in place up to the
 * closing NUL.
 */
#include "Foundation/Molecular/MappedText.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Molecular {
namespace {

[[noreturn]] void ThrowSystemError(int code, const char* step) {
  throw std::runtime_error(std::string(step) + ": " + std::strerror(code));
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

MappedText::MappedText(const std::string& path) {
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) ThrowSystemError(errno, "opening file for reading");
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) ThrowSystemError(errno, "getting file size");
  if (!S_ISREG(status.st_mode)) ThrowSystemError(EINVAL, "getting file size");
  m_size = static_cast<size_t>(status.st_size);
  // mmap refuses a length of 0, so an empty file uses a literal and leaves m_mapping null, which
  // the destructor checks.
  if (m_size == 0) {
    m_data = "";
    return;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, a file of 5000 rounds up to 8192 and the reservation takes 12288.
  const size_t filePages = (m_size + page - 1) / page * page;
  m_mappingSize = filePages + page;
  void* reservation = ::mmap(nullptr, m_mappingSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reservation == MAP_FAILED) ThrowSystemError(errno, "creating file mapping");
  m_mapping = reservation;
  // MAP_FIXED replaces the start of the reservation in place, so a single munmap over
  // m_mappingSize releases both.
  void* view = ::mmap(reservation, m_size, PROT_READ, MAP_PRIVATE | MAP_FIXED, file.fd, 0);
  if (view == MAP_FAILED) {
    // munmap may change errno, and the destructor does not run when the constructor throws.
    const int code = errno;
    ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    ThrowSystemError(code, "creating file view");
  }
  m_data = static_cast<const char*>(view);
}

MappedText::~MappedText() {
  if (m_mapping) ::munmap(m_mapping, m_mappingSize);
}

}  // namespace Molecular
