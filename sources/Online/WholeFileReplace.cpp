#include "Online/WholeFileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace WebUtils {

bool ReplaceFileWhole(const std::string& target, const std::string& bytes, mode_t mode,
                      std::string& error) {
  static std::atomic<unsigned> s_count{0};
  const std::string partial = target + ".partial-" + std::to_string(::getpid()) + "-" +
                              std::to_string(s_count.fetch_add(1));
  const int fd =
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(partial.c_str(), target.c_str()) == 0;
  if (!ok) {
    error = std::strerror(errno ? errno : EIO);
    ::unlink(partial.c_str());
  }
  return ok;
}

}  // namespace WebUtils
