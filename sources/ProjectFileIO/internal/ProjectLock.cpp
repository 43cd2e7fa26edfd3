/*
 * Wraps two kinds of file lock: an flock that a movable object owns through its open descriptor,
 * and a probe of the record lock on a database's LOCK file. m_fd is the object's whole state: -1
 * means nothing is held, and Acquire sets it only once flock has succeeded. The probes keep no
 * lock: HeldElsewhere takes a shared one for a moment, and DatabaseLockPid only asks the system.
 * DatabaseLockHolder turns the process id found that way into text with the help of /proc.
 */
#include "ProjectFileIO/internal/ProjectLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ProjectIO::Detail {

ProjectLock::~ProjectLock() { Release(); }

// `other` gives up its descriptor, or its destructor would release the lock now owned here.
ProjectLock::ProjectLock(ProjectLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    // The old lock goes first: once m_fd is overwritten, nothing could close that descriptor.
    Release();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool ProjectLock::Acquire(const boost::filesystem::path& file, std::string& why) {
  // An object that already holds a lock keeps it; `file` is not compared with the one it locked.
  if (m_fd >= 0) return true;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "its lock file " + file.string() + " cannot be made: " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because close may change errno before the message is built.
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
  // A shared request is refused with EWOULDBLOCK only while someone holds the lock exclusively.
  // flock belongs to the opening, not the process, so a lock taken by Acquire in this same process
  // counts too.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

namespace {

// The process holding the record lock on the database's LOCK file: its id
// (0 when the system does not say), or -1 when none holds it.
long DatabaseLockPid(const boost::filesystem::path& folder) {
  const int fd = ::open((folder / "LOCK").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // F_GETLK overwrites `probe` with a lock that conflicts, or sets l_type to F_UNLCK when there is
  // none. Start 0 with length 0 spans the whole file.
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  if (!held) return -1;
  return probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
}

}  // namespace

bool IsDatabaseLockHeld(const boost::filesystem::path& folder) {
  return DatabaseLockPid(folder) >= 0;
}

std::string DatabaseLockHolder(const boost::filesystem::path& folder) {
  const long pid = DatabaseLockPid(folder);
  if (pid < 0) return {};
  if (pid == 0) return "another process";
  const std::string process = "process " + std::to_string(pid);
  // The program's name and its first argument (for velmora, the command).
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Arguments are separated by zero bytes: "/usr/bin/velmora", "view" gives end = 16, program
  // "velmora" and first "view".
  const size_t end = line.find('\0');
  std::string program = line.substr(0, end);
  program = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  if (program.empty()) return process;
  if (end != std::string::npos && end + 1 < line.size()) {
    const std::string first = line.substr(end + 1, line.find('\0', end + 1) - end - 1);
    // Paths and arguments of 32 characters or more are left out, which keeps the text short.
    if (!first.empty() && first[0] != '/' && first.size() < 32) program += " " + first;
  }
  return program + " (" + process + ")";
}

}  // namespace ProjectIO::Detail
