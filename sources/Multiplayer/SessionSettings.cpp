/*
 * Turns configuration variables into a checked SessionSettings value and passes its parts to the
 * session client, the session server and the delta search. Reading starts from default-constructed
 * values and overwrites an entry only with input that passed its check, so one bad setting does
 * not spoil the others. The apply step does no checking of its own and relies on the ranges
 * enforced while reading.
 */
#include "Multiplayer/SessionSettings.h"

#include <arpa/inet.h>

#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/bdelta.h"
#include "SBFramework/SBAssert.h"

namespace {

// The setting when it lies in [low, high], else `fallback` with a warning.
int Ranged(const char* name, int low, int high, int fallback) {
  const int value = ConfigManager::GetIntVariable(name);
  // Both bounds are inclusive. Callers narrow the result to uint16_t or uint32_t without a further
  // test, so the bounds they pass must fit the target type.
  if (value >= low && value <= high) return value;
  Print(LOG_WARNING, "Session setting \"%s\" is %d, outside %d-%d; the default %d is used", name,
        value, low, high, fallback);
  return fallback;
}

}  // namespace

SessionSettings ReadSessionSettings() {
  const SessionEndpoints defaults;
  SessionSettings settings;
  SessionEndpoints& e = settings.endpoints;
  e.serverUDPPort = uint16_t(Ranged("serverUDPPort", 1, 65535, defaults.serverUDPPort));
  // The server listens on the base plus each of the 32 user slots.
  e.serverTCPBase = uint16_t(Ranged("serverTCPBasePort", 1, 65535 - 31, defaults.serverTCPBase));
  const int first = Ranged("clientTCPFirstPort", 1, 65535, defaults.clientTCPFirst);
  const int last = Ranged("clientTCPLastPort", 1, 65535, defaults.clientTCPLast);
  // Each end may be valid alone and still clash: 5000 and 4000 both pass Ranged, yet form no
  // range. Both defaults are then taken together, never one configured end with one default.
  if (first <= last) {
    e.clientTCPFirst = uint16_t(first);
    e.clientTCPLast = uint16_t(last);
  } else {
    Print(LOG_WARNING,
          "Session settings \"clientTCPFirstPort\" %d and \"clientTCPLastPort\" %d are not a "
          "range; the defaults %d-%d are used",
          first, last, int(defaults.clientTCPFirst), int(defaults.clientTCPLast));
  }
  const std::string address = ConfigManager::GetStringVariable("discoveryAddress");
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
    e.discoveryTarget = address;
  } else {
    Print(LOG_WARNING,
          "Session setting \"discoveryAddress\" \"%s\" is not an IPv4 address; the default %s is "
          "used",
          address.c_str(), defaults.discoveryTarget.c_str());
  }
  const int megabytes = Ranged("deltaSearchLimitMB", 1, 4096, int(kBDeltaDefaultSearchLimit >> 20));
  // Widening before the shift matters: 4096 << 20 is 2^32, which a 32-bit int cannot hold.
  settings.deltaSearchLimit = size_t(megabytes) << 20;
  settings.tcpAssemblyLimit = uint64_t(Ranged("serverTCPAssemblyLimitMB", 1, 4096, 64)) << 20;
  settings.slotsPerAddress =
      uint32_t(Ranged("serverSlotsPerAddress", 1, int(MultiplayerServer::kSlots) - 1,
                      int(MultiplayerServer::kDefaultSlotsPerAddress)));
  const std::string bind = ConfigManager::GetStringVariable("serverBindAddress");
  in_addr bindParsed{};
  if (bind.empty()) {
    e.serverBindAddress = 0;
  } else if (inet_pton(AF_INET, bind.c_str(), &bindParsed) == 1) {
    e.serverBindAddress = ntohl(bindParsed.s_addr);
  } else {
    Print(LOG_WARNING,
          "Session setting \"serverBindAddress\" \"%s\" is not an IPv4 address; the server "
          "listens on every interface",
          bind.c_str());
  }
  return settings;
}

void ApplySessionSettings(const SessionSettings& settings, MultiplayerClient& client) {
  client.SetEndpoints(settings.endpoints);
  // This limit is global to the process. A search loads it once when it starts, so a running one
  // keeps the earlier value.
  bdelta_set_search_limit(settings.deltaSearchLimit);
}

void ApplySessionSettings(const SessionSettings& settings, MultiplayerServer& server) {
  server.SetEndpoints(settings.endpoints);
  server.SetTCPAssemblyLimit(settings.tcpAssemblyLimit);
  server.SetSlotsPerAddress(settings.slotsPerAddress);
}
