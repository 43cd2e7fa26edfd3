#pragma once
// Both ends of the control channel talk only to processes of the same user:
// a connection whose peer runs as another user (or whose user cannot be
// told) is closed before it joins the socket.

#include <nng/nng.h>

namespace IPCDetail {

// Installs the check on `socket`; before any dial or listen.
void RefuseOtherUsers(nng_socket socket);

}  // namespace IPCDetail
