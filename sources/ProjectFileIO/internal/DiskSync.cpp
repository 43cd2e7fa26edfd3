/*
 * Flushes a path through a descriptor held only for the call.
 */
#include "ProjectFileIO/internal/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

namespace ProjectIO::Detail {

bool SyncToDisk(const boost::filesystem::path& path) {
  // Read-only, since open() refuses write access to a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace ProjectIO::Detail
