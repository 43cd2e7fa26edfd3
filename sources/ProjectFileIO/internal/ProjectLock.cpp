#include "ProjectFileIO/internal/ProjectLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ProjectIO::Detail {

ProjectLock::~ProjectLock() { Release(); }

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool ProjectLock::Acquire(const boost::filesystem::path& file, std::string& why) {
  if (m_fd >= 0) return true;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "its lock file " + file.string() + " cannot be made: " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    why = error == EWOULDBLOCK
              ? "it is locked by another program (lock file " + file.string() + ")"
              : "its lock file " + file.string() + " cannot be locked: " + std::strerror(error);
    return false;
  }
  m_fd = fd;
  return true;
}

void ProjectLock::Release() {
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  m_fd = -1;
}

boost::filesystem::path ProjectLock::FileOf(const boost::filesystem::path& folder,
                                            const std::string& name) {
  return folder / (name + ".lock");
}

bool ProjectLock::HeldElsewhere(const boost::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool IsDatabaseLockHeld(const boost::filesystem::path& folder) {
  const int fd = ::open((folder / "LOCK").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace ProjectIO::Detail
