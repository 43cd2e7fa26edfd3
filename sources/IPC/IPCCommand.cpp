#include "IPC/IPCCommand.h"

#include <cstring>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "StateSync/StateProcessors.h"
#include "TaskManager/TaskManager.h"

namespace {

std::mutex g_ipcObserverMutex;
std::function<void(int)> g_ipcObserver;

// How long a message stays on the heads-up display.
constexpr int kIPCMessageMilliseconds = 5000;

class IPCHUDMessageCommand : public IPCCommand,
                             public std::enable_shared_from_this<IPCHUDMessageCommand> {
 public:
  explicit IPCHUDMessageCommand(Core* core) : IPCCommand(HUDMessage), m_core(core) {}
  void Execute(const char* data, size_t size) override {
    const std::string text = MessageText(data, size);
    std::shared_ptr<IPCHUDMessageCommand> self = shared_from_this();
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self, text] {
      HUD* hud = self->m_core ? self->m_core->GetHUD() : nullptr;
      if (hud) {
        hud->ShowMessage(text, kIPCMessageMilliseconds);
        self->PushResponse("showed the message \"" + text + "\"");
      } else {
        self->PushResponse("no heads-up display for the message");
      }
      self->Finish();
    }));
  }

 private:
  Core* m_core;
};

class IPCJoinSessionCommand : public IPCCommand,
                              public std::enable_shared_from_this<IPCJoinSessionCommand> {
 public:
  explicit IPCJoinSessionCommand(Core* core) : IPCCommand(JoinSession), m_core(core) {}
  void Execute(const char* data, size_t size) override {
    const std::string code = MessageText(data, size);
    // The relay checks the code and blocks until the backend answers: on
    // the caller's thread, not the engine's.
    const ServerInfo server = ServerSecretaryRelay::FindPrivateRoom(code);
    if (server.name == "DNE") {
      PushResponse("no session with access code " + code);
      Finish();
      return;
    }
    if (server.procHash != StateProcessorRegister::GetProcessorHash()) {
      PushResponse("the session of access code " + code + " runs another version");
      Finish();
      return;
    }
    std::shared_ptr<IPCJoinSessionCommand> self = shared_from_this();
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self, server, code] {
      MultiplayerClient* client = self->m_core ? self->m_core->GetMultiplayerClient() : nullptr;
      if (!client) {
        self->PushResponse("no multiplayer client");
      } else if (client->GetState() == MultiplayerClient::Offline ||
                 client->GetState() == MultiplayerClient::Connected) {
        if (client->GetState() == MultiplayerClient::Connected) {
          client->Disconnect();
          client->Deinit();
        }
        client->Init();
        client->Connect(server, code);
        self->PushResponse("joining the session " + server.name);
      } else {
        self->PushResponse("the multiplayer client is busy (recording or paused)");
      }
      self->Finish();
    }));
  }

 private:
  Core* m_core;
};

}  // namespace

bool IPCCommand::HasResponse() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_responses.empty();
}

std::string IPCCommand::PopResponse() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_responses.empty()) return {};
  std::string line = std::move(m_responses.front());
  m_responses.pop_front();
  return line;
}

void IPCCommand::PushResponse(std::string line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responses.push_back(std::move(line));
}

std::string IPCCommand::MessageText(const char* data, size_t size) {
  if (!data) return {};
  const void* zero = std::memchr(data, '\0', size);
  return std::string(data, zero ? static_cast<const char*>(zero) - data : size);
}

std::shared_ptr<IPCCommand> CreateIPCCommand(int type, Core* core) {
  std::shared_ptr<IPCCommand> command;
  if (type == IPCCommand::HUDMessage) command = std::make_shared<IPCHUDMessageCommand>(core);
  if (type == IPCCommand::JoinSession) command = std::make_shared<IPCJoinSessionCommand>(core);
  std::function<void(int)> observer;
  {
    std::lock_guard<std::mutex> lock(g_ipcObserverMutex);
    observer = g_ipcObserver;
  }
  if (observer) observer(type);
  return command;
}

void SetIPCCommandObserver(std::function<void(int type)> observer) {
  std::lock_guard<std::mutex> lock(g_ipcObserverMutex);
  g_ipcObserver = std::move(observer);
}
