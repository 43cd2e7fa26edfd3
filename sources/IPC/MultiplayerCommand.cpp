// Joins the private multi-user room that an access code names, or leaves
// the session. The room is looked up on the calling thread; the client is
// only touched on the engine thread.

#include "Core/Core.h"
#include "IPC/internal/EngineThreadWithin.h"
#include "IPC/internal/IPCCommands.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "StateSync/StateProcessors.h"

using namespace IPCDetail;

namespace {

// Defaults of the waits for the room service and for the engine thread.
constexpr int kRoomLookupWaitSecondsDefault = 30;
constexpr int kSessionEngineWaitSecondsDefault = 30;

}  // namespace

void MultiplayerCommand::Execute(const void* data, size_t size) {
  const std::string code = SplitFields(PayloadText(data, size), '\t')[0];
  const bool leave = code == " ";
  ServerInfo server;
  if (!leave) {
    // The relay refuses anything that is not an access code before asking.
    const auto lookupLimit = WaitLimit("ipcRoomLookupWaitSeconds", kRoomLookupWaitSecondsDefault);
    bool late = false;
    server = ServerSecretaryRelay::FindPrivateRoom(code, lookupLimit, late);
    if (late) {
      PushMessage("The room service did not answer within " +
                  std::to_string(lookupLimit.count() / 1000) + " seconds.");
      Finish();
      return;
    }
    if (server.name == "DNE") {
      PushMessage("Could not find a server with access code: " + code);
      Finish();
      return;
    }
    if (server.procHash != StateProcessorRegister::GetProcessorHash()) {
      PushMessage("This version of Velmora is not compatible with the selected server.");
      Finish();
      return;
    }
  }
  const auto limit = WaitLimit("ipcSessionWaitSeconds", kSessionEngineWaitSecondsDefault);
  RunOnEngineThreadWithin(
      shared_from_this(),
      [leave, server](IPCCommand& command) {
        MultiplayerClient* client =
            command.GetCore() ? command.GetCore()->GetMultiplayerClient() : nullptr;
        if (!client) {
          command.PushMessage("This engine has no multiplayer client.");
          command.Finish();
          return;
        }
        if (client->GetState() != MultiplayerClient::Offline) {
          client->Disconnect();
          client->Deinit();
        }
        if (leave) {
          command.PushMessage("Disconnecting from multiplayer server.");
        } else {
          client->Init();
          // A room found by its code carries no code of its own.
          client->Connect(server, std::string());
          command.PushMessage("Connecting to the selected server.");
        }
        command.Finish();
      },
      limit,
      [limit](IPCCommand& command) {
        command.PushMessage("The session was not changed: the engine did not answer within " +
                            std::to_string(limit.count() / 1000) + " seconds.");
        command.Finish();
      });
}
