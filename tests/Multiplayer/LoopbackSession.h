#pragma once
// A session of engine tests: the session server in this process on ports
// of 127.0.0.1 nobody holds, without an access code, and the clients that
// join it (the engine's own and a bare second participant), so that what
// one announces reaches the others through a real server.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerTestSupport.h"

namespace ServerTest {

struct LoopbackSession {
  SessionEndpoints endpoints;
  std::unique_ptr<MultiplayerServer> server;
  ServerInfo info;

  // The server runs under `name`; `clock` replaces its clock when given.
  void Start(const std::string& name, MultiplayerServer::Clock clock = {}) {
    endpoints = FreeEndpoints();
    endpoints.discoveryTarget = "127.0.0.1";
    server = std::make_unique<MultiplayerServer>();
    server->SetEndpoints(endpoints);
    if (clock) server->SetClock(std::move(clock));
    server->SetAccessCode("");
    server->Run(name);
    // Each client takes a port of its own.
    ConfigManager::SetIntVariable("localUDP", 0);
    info = ServerInfo();
    info.address = kLoopback;
    info.name = name;
  }
  void Join(MultiplayerClient& client) const {
    client.SetEndpoints(endpoints);
    client.Init();
    client.Connect(info, "");
  }
  // Both have a slot, and the first sees both as occupied.
  static bool BothJoined(const MultiplayerClient& first, const MultiplayerClient& second) {
    if (first.GetUserId() < 0 || second.GetUserId() < 0) return false;
    const uint32_t both = (1u << first.GetUserId()) | (1u << second.GetUserId());
    return (first.GetClientSlots() & both) == both;
  }
  // The clients leave, then the server stops.
  void Stop(std::initializer_list<MultiplayerClient*> clients) {
    for (MultiplayerClient* client : clients) {
      if (!client) continue;
      client->Disconnect();
      client->Deinit();
    }
    if (server) server->Stop();
    server.reset();
  }
};

}  // namespace ServerTest
