/*
 * Thin wrappers over fcntl, close and errno that hand back a failed call's error value.
 */
#include "platform/Sockets.h"

#include <fcntl.h>
#include <unistd.h>

namespace PlatformSockets {

int LastError() { return errno; }

int SetNonBlocking(Handle socket, bool nonBlocking) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return errno;
  const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  // F_SETFL replaces the status flags, so the ones read above are carried over.
  if (wanted != flags && fcntl(socket, F_SETFL, wanted) < 0) return errno;
  return 0;
}

int Close(Handle socket) { return ::close(socket) == 0 ? 0 : errno; }

}  // namespace PlatformSockets
