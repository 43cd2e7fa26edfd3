#pragma once
// Engine-thread work that a command ends there, with a bound on how long
// the command waits for the engine to take it up.

#include <chrono>
#include <functional>
#include <memory>

#include "IPC/IPCCommand.h"

namespace IPCDetail {

// Queues `function` for the engine thread and waits, on the calling thread,
// until it has begun; the function then replies and finishes the command.
// When it has not begun within `limit`, `onLate` runs here instead (it
// replies and finishes) and the function never runs. An abandoned command
// finishes without either. Not on the engine thread.
void RunOnEngineThreadWithin(const std::shared_ptr<IPCCommand>& command,
                             std::function<void(IPCCommand&)> function,
                             std::chrono::milliseconds limit,
                             const std::function<void(IPCCommand&)>& onLate);

}  // namespace IPCDetail
