#pragma once
// Answers about the engine's state for a command running on another thread:
// the question runs on the engine thread (at its next task update), where
// that state may be read safely, and the caller waits for the answer.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "IPC/IPCCommand.h"

namespace IPCDetail {

// Runs `question` with the command's core on the engine thread and waits for
// its answer until `deadline`. False (and `answer` untouched) when no answer
// came in time or the command was abandoned; the question then never runs.
// Not on the engine thread.
bool AskEngineThread(const std::shared_ptr<IPCCommand>& command,
                     const std::function<bool(Core*)>& question,
                     std::chrono::steady_clock::time_point deadline, bool& answer);

// Whether the presentation library holds "<name>.vlp" (exact, case-sensitive),
// asked on the engine thread, which owns the library; false when no answer
// came within a few seconds.
bool HasPresentation(const std::shared_ptr<IPCCommand>& command, const std::string& name);

}  // namespace IPCDetail
