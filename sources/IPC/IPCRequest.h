#pragma once
// The request a client sends over the control channel: a 32-bit
// little-endian message type, then the payload (a text and its NUL).
// Replies: each text with its NUL, then the end marker TAB NUL.

#include <cstddef>
#include <cstdint>
#include <string>

// The longest payload a request may carry; a longer one is refused.
constexpr size_t kIPCMaxPayloadBytes = 1u << 20;

struct IPCRequest {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;  // null when the request holds only the type
  size_t payloadSize = 0;
};

// Splits a received message. False, with the one reply that names the
// problem in `refusal`, for a message too short to hold a type, a type
// without a command, or a payload above the limit. `bytes` is only read
// within `size`.
bool DecodeIPCRequest(const void* bytes, size_t size, IPCRequest& request, std::string& refusal);

// The bytes of a reply text as sent: the text and one NUL.
inline constexpr char kIPCEndMarker[2] = {'\t', '\0'};
