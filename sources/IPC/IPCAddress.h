#pragma once
// Where the external-control channel meets: both the engine's listener and
// a client's dialer take the address from here, so they agree.
//
// The setting "ipcAddress" wins when it is not empty. Otherwise the channel
// is the socket "Velmora" in $XDG_RUNTIME_DIR when that is an absolute path
// of a folder the user owns and nobody else may write, else in the folder
// "VelmoraIPC" of the user's data folder, made 0700. Either way only the user
// who runs the engine can reach the socket (the listener also sets it to
// 0600 and refuses peers of another user). Any thread.

#include <string>

// The nng address, "ipc://" and the socket path. With `makeFolder` the
// fallback folder is created (0700) when it is missing; an empty string when
// no folder can be found or made (the failure is logged).
std::string IPCChannelAddress(bool makeFolder);
