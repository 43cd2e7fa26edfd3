// Joins a multi-user session by its access code.

#include "Core/Core.h"
#include "IPC/internal/IPCCommands.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "StateSync/StateProcessors.h"

using namespace IPCDetail;

void MultiplayerCommand::Execute(const void* data, size_t size) {
  const std::string code = PayloadText(data, size);
  // The relay checks the code and blocks until the backend answers: on the
  // caller's thread, not the engine's.
  const ServerInfo server = ServerSecretaryRelay::FindPrivateRoom(code);
  if (server.name == "DNE") {
    PushMessage("no session with access code " + code);
    Finish();
    return;
  }
  if (server.procHash != StateProcessorRegister::GetProcessorHash()) {
    PushMessage("the session of access code " + code + " runs another version");
    Finish();
    return;
  }
  RunOnEngineThread(shared_from_this(), [server, code](IPCCommand& self) {
    MultiplayerClient* client = self.GetCore() ? self.GetCore()->GetMultiplayerClient() : nullptr;
    if (!client) {
      self.PushMessage("no multiplayer client");
    } else if (client->GetState() == MultiplayerClient::Offline ||
               client->GetState() == MultiplayerClient::Connected) {
      if (client->GetState() == MultiplayerClient::Connected) {
        client->Disconnect();
        client->Deinit();
      }
      client->Init();
      client->Connect(server, code);
      self.PushMessage("joining the session " + server.name);
    } else {
      self.PushMessage("the multiplayer client is busy (recording or paused)");
    }
    self.Finish();
  });
}
