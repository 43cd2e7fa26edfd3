#pragma once
// The command classes behind CreateIPCCommand, and the helpers they share
// for handing work to the engine thread. Private to the channel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "IPC/IPCCommand.h"

namespace IPCDetail {

// Queues a pool task whose work leaves `completion` as the task's
// completion, which the engine thread then runs at its next task update. An
// abandoned command finishes there without running it.
void RunAsCompletion(const std::shared_ptr<IPCCommand>& command,
                     std::function<void(IPCCommand&)> completion, const char* name);
// Queues `function` for the engine thread's next task update, with the same
// abandonment rule.
void RunOnEngineThread(const std::shared_ptr<IPCCommand>& command,
                       std::function<void(IPCCommand&)> function);

// Sleeps in steps of `step` until `done` answers true (true), the command is
// abandoned or `limit` has passed (false). On the calling thread.
bool WaitUntil(const IPCCommand& command, const std::function<bool()>& done,
               std::chrono::milliseconds step, std::chrono::milliseconds limit);

// A wait limit read from a setting in seconds; a value of 0 or less means
// the default given.
std::chrono::milliseconds WaitLimit(const char* setting, int defaultSeconds);

// Closes the open projects, clears the menu stack and pushes the empty
// bottom state. Engine thread.
void ReturnToStart(Core* core);

}  // namespace IPCDetail

#define VELMORA_IPC_COMMAND(ClassName)                    \
  class ClassName : public IPCCommand {                   \
   public:                                                \
    explicit ClassName(Core* core) : IPCCommand(core) {}  \
    void Execute(const void* data, size_t size) override; \
  }

VELMORA_IPC_COMMAND(OpenProjectCommand);
VELMORA_IPC_COMMAND(CreateProjectCommand);
VELMORA_IPC_COMMAND(RefreshListsCommand);
VELMORA_IPC_COMMAND(PlayPresentationCommand);
VELMORA_IPC_COMMAND(MultiplayerCommand);
VELMORA_IPC_COMMAND(ShootConfettiCommand);
VELMORA_IPC_COMMAND(HUDMessageCommand);
VELMORA_IPC_COMMAND(LoginWithTokenCommand);
VELMORA_IPC_COMMAND(ShutDownCommand);
VELMORA_IPC_COMMAND(CloseProjectCommand);
VELMORA_IPC_COMMAND(RecordPresentationCommand);
VELMORA_IPC_COMMAND(ImportShaderSettingsCommand);
VELMORA_IPC_COMMAND(ExportShaderSettingsCommand);
VELMORA_IPC_COMMAND(FindCellsCommand);
VELMORA_IPC_COMMAND(ShowCloudSlideCommand);

#undef VELMORA_IPC_COMMAND

// The count of a confetti request: field 0 as a run of decimal digits that
// fits a 32-bit int, limited to 1 .. 50; -1 for anything else.
int ConfettiCountOf(const std::string& field);
// The text the heads-up display gets: every line feed preceded by a
// carriage return.
std::string HUDMessageTextOf(const std::string& text);
// A cell-finder field as a number: its decimal digits, with anything past
// 2^31 - 1 read as 2^31; -1 when it is empty or holds any other character.
int64_t DigitsValueOf(const std::string& field);
// The query of a slide request: both values percent-encoded.
std::string CloudSlideQuery(const std::string& adminID, const std::string& fileName);
