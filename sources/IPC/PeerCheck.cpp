/*
 * Drops a new connection unless its peer's user id can be read and equals the engine's effective
 * one; a failed query therefore refuses the peer as well.
 */
#include "IPC/internal/PeerCheck.h"

#include <unistd.h>

#include <cstdint>

#include <nng/transport/ipc/ipc.h>

#include "SBFramework/SBAssert.h"

namespace IPCDetail {

namespace {

void CheckPeer(nng_pipe pipe, nng_pipe_ev, void*) {
  uint64_t uid = 0;
  if (nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_UID, &uid) == 0 && uid == uint64_t(::geteuid()))
    return;
  Print(LOG_WARNING, "Control channel: refused a connection of another user.");
  nng_pipe_close(pipe);
}

}  // namespace

void RefuseOtherUsers(nng_socket socket) {
  // This event comes before the pipe joins the socket, so closing the pipe in the callback rejects
  // it.
  nng_pipe_notify(socket, NNG_PIPE_EV_ADD_PRE, &CheckPeer, nullptr);
}

}  // namespace IPCDetail
