#pragma once
// The installation's session settings: where the session's packets go and
// how large a delta search may grow. Read once when the core builds its
// session client.

#include <cstddef>
#include <cstdint>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"

struct SessionSettings {
  SessionEndpoints endpoints;
  size_t deltaSearchLimit = 0;                     // bytes
  uint64_t tcpAssemblyLimit = uint64_t(64) << 20;  // the largest TCP frame the server takes
  uint32_t slotsPerAddress = MultiplayerServer::kDefaultSlotsPerAddress;
};

// Reads "serverUDPPort", "serverTCPBasePort", "clientTCPFirstPort",
// "clientTCPLastPort", "discoveryAddress", "deltaSearchLimitMB",
// "serverTCPAssemblyLimitMB" (1-4096), "serverSlotsPerAddress" (1-31) and
// "serverBindAddress" (a dotted IPv4 address; empty: every interface). A
// value out of its range (a port outside 1-65535, a TCP base whose 32 user
// ports pass 65535, a client range whose first port is past its last, an
// address that is not a dotted IPv4 address, a search limit outside 1-4096
// MB) keeps its default, with one warning naming the setting.
SessionSettings ReadSessionSettings();

// Hands the endpoints to the client and the bound to the delta search.
void ApplySessionSettings(const SessionSettings& settings, MultiplayerClient& client);
// Hands the endpoints (the bind address among them), the frame limit and
// the slots per address to the session server.
void ApplySessionSettings(const SessionSettings& settings, MultiplayerServer& server);
