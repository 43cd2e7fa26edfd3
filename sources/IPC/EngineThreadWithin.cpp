#include "IPC/internal/EngineThreadWithin.h"

#include <atomic>

#include "IPC/internal/IPCCommands.h"

namespace IPCDetail {

void RunOnEngineThreadWithin(const std::shared_ptr<IPCCommand>& command,
                             std::function<void(IPCCommand&)> function,
                             std::chrono::milliseconds limit,
                             const std::function<void(IPCCommand&)>& onLate) {
  // Whoever takes it first ends the command: the engine thread by beginning
  // the work, or this thread once the limit has passed.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  RunOnEngineThread(command, [taken, function](IPCCommand& self) {
    if (taken->exchange(true)) return;  // too late: the command has ended
    function(self);
  });
  if (WaitUntil(
          *command, [&taken] { return taken->load(); }, std::chrono::milliseconds(10), limit))
    return;
  if (taken->exchange(true)) return;  // begun meanwhile
  if (command->IsAbandoned()) {
    command->Finish();
    return;
  }
  onLate(*command);
}

}  // namespace IPCDetail
