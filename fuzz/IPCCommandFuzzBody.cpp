#include "IPCCommandFuzzBody.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "IPC/IPCCommand.h"
#include "IPC/IPCRequest.h"
#include "TaskManager/TaskManager.h"

namespace VelmoraFuzz {

void IPCCommandOneInput(const uint8_t* data, size_t size) {
  IPCRequest request;
  std::string refusal;
  if (!DecodeIPCRequest(data, size, request, refusal)) return;
  // A copy of the payload alone, as the listener keeps it, so that a read
  // past its size shows up as a heap overflow.
  std::vector<uint8_t> payload(request.payload, request.payload + request.payloadSize);
  const void* bytes = payload.empty() ? nullptr : payload.data();
  if (request.type == IPC_CREATE_PROJECT) {
    // A reference that names a real image would start a conversion into the
    // folder the request names; the refusals before it are what is tried.
    const std::string reference =
        IPCCommand::SplitFields(IPCCommand::PayloadText(bytes, payload.size()), '\t')[0];
    std::error_code error;
    if (!reference.empty() && std::filesystem::exists(reference, error)) return;
  }
  const std::shared_ptr<IPCCommand> command = CreateIPCCommand(request.type, nullptr);
  if (!command) std::abort();  // the decoder let a type without a command through
  command->Abandon();
  command->Execute(bytes, payload.size());
  // Work a command handed on finishes there once the engine thread's queue
  // is run, as the engine's own step would.
  TaskManager* tasks = TaskManager::GetInstance();
  for (int round = 0; round < 4 && !command->IsFinished(); ++round) {
    tasks->WaitForAll();
    tasks->Update();
    while (command->HasMessage()) command->PopMessage();
  }
  while (command->HasMessage()) command->PopMessage();
  if (!command->IsFinished()) std::abort();
}

}  // namespace VelmoraFuzz
