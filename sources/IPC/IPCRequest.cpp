/*
 * Checks a received message and splits it without copying, so the request's payload points into
 * the caller's bytes and is valid only as long as they are.
 */
#include "IPC/IPCRequest.h"

#include "IPC/IPCCommand.h"

bool DecodeIPCRequest(const void* bytes, size_t size, IPCRequest& request, std::string& refusal) {
  if (!bytes || size < 4) {
    refusal = "A request of " + std::to_string(size) +
              " bytes is too short: it needs a 4-byte command type.";
    return false;
  }
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Built byte by byte, so neither alignment nor the host's byte order matters: 13, 0, 0, 0 gives
  // type 13.
  request.type = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (request.type > kIPCLastMessageType) {
    refusal = "Unknown command type " + std::to_string(request.type) + ".";
    return false;
  }
  request.payloadSize = size - 4;
  if (request.payloadSize > kIPCMaxPayloadBytes) {
    refusal = "A request of " + std::to_string(size) + " bytes is longer than the " +
              std::to_string(kIPCMaxPayloadBytes) + " bytes a command may carry.";
    return false;
  }
  request.payload = request.payloadSize ? b + 4 : nullptr;
  return true;
}
