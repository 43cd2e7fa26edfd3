#include <cstdlib>
#include <cstring>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "Multiplayer/bdelta.h"
#include "NetworkFuzzBodies.h"
#include "StateSync/WorldState.h"

namespace VelmoraFuzz {
namespace {
void Split(const uint8_t* data, size_t size, const uint8_t*& a, size_t& aSize, const uint8_t*& b,
           size_t& bSize) {
  size_t split = 0;
  if (size >= 2) {
    split = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
  } else {
    data += size;
    size = 0;
  }
  if (split > size) split = size;
  a = data;
  aSize = split;
  b = data + split;
  bSize = size - split;
}
}  // namespace

void BDeltaPatchOneInput(const uint8_t* data, size_t size) {
  const uint8_t *old, *delta;
  size_t oldSize, deltaSize;
  Split(data, size, old, oldSize, delta, deltaSize);
  // Separate heap copies, so a read past either end is seen by the sanitiser.
  auto* oldCopy = static_cast<uint8_t*>(std::malloc(oldSize + 1));
  auto* deltaCopy = static_cast<uint8_t*>(std::malloc(deltaSize + 1));
  if (oldSize) std::memcpy(oldCopy, old, oldSize);
  if (deltaSize) std::memcpy(deltaCopy, delta, deltaSize);
  void* out = nullptr;
  size_t outSize = 0;
  const int r = bdelta_patch(oldCopy, oldSize, deltaCopy, deltaSize, &out, &outSize);
  if (r == 0) {
    // Copies come from the old content, inserts from the delta.
    if (outSize > oldSize + deltaSize || static_cast<uint8_t*>(out)[outSize] != 0) std::abort();
  } else if (out || outSize) {
    std::abort();
  }
  std::free(out);
  std::free(oldCopy);
  std::free(deltaCopy);
}

void BDeltaRoundTripOneInput(const uint8_t* data, size_t size) {
  const uint8_t *old, *new_;
  size_t oldSize, newSize;
  Split(data, size, old, oldSize, new_, newSize);
  void* delta = nullptr;
  size_t deltaSize = 0;
  if (bdelta_diff(old, oldSize, new_, newSize, &delta, &deltaSize) != 0) std::abort();
  if (deltaSize > newSize + 1) std::abort();
  void* out = nullptr;
  size_t outSize = 0;
  if (bdelta_patch(old, oldSize, delta, deltaSize, &out, &outSize) != 0) std::abort();
  if (outSize != newSize || (newSize && std::memcmp(out, new_, newSize) != 0)) std::abort();
  std::free(out);
  std::free(delta);
}

void PacketPrefixOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so a read past the end is seen by the sanitiser.
  auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  Network::UDPPacketHeader header;
  const bool ok = Network::ReadPacketPrefix(copy, size, header);
  if (ok && (size < Network::kPrefixSize || std::memcmp(copy, "vl01", 4) != 0)) std::abort();
  std::free(copy);
}
namespace {

// A session input is a run of pieces, each a kind byte (its low two bits),
// a little-endian 16-bit length and that many bytes (cut at the input's end).
template <class Take>
void ForEachPiece(const uint8_t* data, size_t size, Take take) {
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t kind = data[at] & 3;
    size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    take(kind, data + at, length);
    at += length;
  }
}

}  // namespace

void ClientReceiveOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kServer = 0x7F000001;
  constexpr uint16_t kPort = 40000;
  StateSync::WorldState live;
  MultiplayerClient client(&live);
  SessionEndpoints endpoints;
  endpoints.serverUDPPort = kPort;
  client.SetEndpoints(endpoints);
  ServerInfo server;
  server.address = kServer;
  client.SetServer(server);
  // Paused receives and applies as connected does, without publishing the
  // profile from the settings every frame.
  client.SetState(MultiplayerClient::Paused);
  client.SetClock([] { return int64_t(0); });
  ForEachPiece(data, size, [&](uint8_t kind, const uint8_t* bytes, size_t length) {
    // An exact-size heap copy, so a read past the end is seen.
    Network::Packet piece(bytes, length, kind == 1 ? kServer + 1 : kServer, kPort);
    if (kind == 3) {
      client.Update(0.016f);
    } else if (kind == 2) {
      client.ProcessTCPPacket(piece);
    } else {
      client.ProcessUDPPacket(piece);
    }
  });
  client.Update(0.016f);
  if (client.GetUserId() >= 32) std::abort();
}

void ServerReceiveOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kLoopback = 0x7F000001;
  MultiplayerServer server;
  server.SetClock([] { return int64_t(1700000000); });
  ForEachPiece(data, size, [&](uint8_t kind, const uint8_t* bytes, size_t length) {
    Network::Packet piece(bytes, length, kLoopback, uint16_t(kind == 1 ? 40002 : 40001));
    if (kind == 3)
      server.Tick(0.02);
    else if (kind == 2)
      server.ProcessTCPPacket(1, piece);
    else
      server.ProcessUDPPacket(piece);
  });
  server.Tick(0.02);
  // Slot 0 is never a participant's, and no more than 31 are admitted.
  if ((server.GetClientSlots() & 1u) || server.GetClients().size() > 31) std::abort();
}

}  // namespace VelmoraFuzz
