#pragma once
// The few socket services the session transport needs, over POSIX sockets:
// handles, the last error, non-blocking mode and closing. Nothing has to be
// initialised before use.

#include <cerrno>

namespace PlatformSockets {

using Handle = int;
constexpr Handle kInvalid = -1;

// Error values the transport tells apart.
constexpr int kAccessDenied = EACCES;
constexpr int kNotSocket = ENOTSOCK;
constexpr int kAddressInUse = EADDRINUSE;
// A connect from a local port whose earlier connection to the same peer is
// still winding down.
constexpr int kAddressNotAvailable = EADDRNOTAVAIL;
constexpr int kWouldBlock = EWOULDBLOCK;
constexpr int kInterrupted = EINTR;

// The error of the last failed socket call on this thread.
int LastError();
// Switches non-blocking mode; 0 or the error value.
int SetNonBlocking(Handle socket, bool nonBlocking);
// Closes the handle; 0 or the error value.
int Close(Handle socket);

}  // namespace PlatformSockets
