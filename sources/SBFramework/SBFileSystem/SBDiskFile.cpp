#include "SBFramework/SBFileSystem/SBDiskFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace SB {

static_assert(sizeof(off_t) == 8, "disk files need 64-bit stream offsets");

namespace {

// The binary open with the mode letters of each MODE; null for a value that is
// not a MODE, so such an open fails.
const char* ModeString(IFile::MODE mode) {
  switch (mode) {
    case IFile::FILE_READ: return "rb";
    case IFile::FILE_WRITE: return "wb";
    case IFile::FILE_APPEND: return "ab";
    case IFile::FILE_APPEND_PLUS: return "a+b";
    case IFile::FILE_READ_UPDATE: return "r+b";
    case IFile::FILE_WRITE_UPDATE: return "w+b";
    case IFile::FILE_APPEND_UPDATE: return "a+b";
  }
  return nullptr;
}

}  // namespace

DiskFile::DiskFile(const boost::filesystem::path& path, MODE mode) { Open(path, mode); }

DiskFile::~DiskFile() { Close(); }

void DiskFile::Close() {
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_position = 0;
  m_size = 0;
  m_append = false;
}

bool DiskFile::Open(const boost::filesystem::path& path, MODE mode) {
  // Reopening replaces the stream; the old one must not leak.
  Close();
  const char* modeString = ModeString(mode);
  if (!modeString || path.empty()) return false;
  m_file = std::fopen(path.c_str(), modeString);
  if (!m_file) return false;
  m_append = modeString[0] == 'a';
  m_size = SizeOnDisk();
  const off_t position = ftello(m_file);
  m_position = position < 0 ? 0 : static_cast<size_t>(position);
  return true;
}

bool DiskFile::CreateNoFollow(const boost::filesystem::path& path) {
  Close();
  if (path.empty()) return false;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  m_file = ::fdopen(fd, "wb");
  if (!m_file) {
    ::close(fd);
    return false;
  }
  return true;
}

size_t DiskFile::SizeOnDisk() const {
  struct stat info {};
  if (!m_file || ::fstat(fileno(m_file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<size_t>(info.st_size);
}

void DiskFile::Seek(size_t position) const {
  if (!m_file || position > static_cast<size_t>(std::numeric_limits<off_t>::max())) return;
  // A seek flushes what this stream wrote, so the disk's size covers it.
  if (fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0) m_position = position;
  m_size = std::max(m_size, SizeOnDisk());
}

size_t DiskFile::Tell() const { return m_file ? m_position : 0; }

size_t DiskFile::GetSize() const { return m_file ? m_size : 0; }

bool DiskFile::Read(char* buffer, size_t size, size_t* read) const {
  size_t count = 0;
  if (m_file && size > 0) count = std::fread(buffer, 1, size, m_file);
  m_position += count;
  if (read) *read = count;
  return m_file && count == size;
}

bool DiskFile::Write(const wchar_t* data, size_t size) {
  // size counts bytes, not characters.
  return Write(reinterpret_cast<const char*>(data), size);
}

bool DiskFile::Write(const char* data, size_t size) {
  if (!m_file) return false;
  if (size == 0) return true;
  const size_t written = std::fwrite(data, 1, size, m_file);
  if (m_append) {
    // The bytes went to the end, and the position with them.
    m_size += written;
    m_position = m_size;
  } else {
    m_position += written;
    m_size = std::max(m_size, m_position);
  }
  return written == size;
}

void DiskFile::Flush() {
  if (m_file) std::fflush(m_file);
}

int DiskFile::Descriptor() const { return m_file ? fileno(m_file) : -1; }

}  // namespace SB
