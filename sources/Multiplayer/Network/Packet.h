#pragma once
// One datagram or TCP chunk with its peer, and the address helpers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Network {

struct Packet {
  // The bytes, exactly `length` of them; shared by copies and never changed
  // after the packet is made (but for the resend counter the owner lowers).
  std::shared_ptr<uint8_t[]> data;
  uint32_t ip = 0;  // first octet most significant
  uint16_t length = 0;
  uint16_t port = 0;  // host order
  bool broadcast = false;

  Packet() = default;
  // A copy of `size` bytes; an empty packet when size is 0 or does not fit
  // the 16-bit length.
  Packet(const void* bytes, size_t size, uint32_t ip = 0, uint16_t port = 0);

  // An empty packet (no data) means "no packet".
  bool IsEmpty() const { return !data; }
};

// "%d.%d.%d.%d", most significant byte first.
std::string ip2str(uint32_t ip);
// Four dot-separated decimal fields (leading digits, 0 for none), the first
// in the most significant byte. Consumes its argument: afterwards it holds
// only the last field.
uint32_t str2ip(std::string& text);

// Milliseconds of a monotonic clock. The managers take one so that tests can
// drive the keep-alive without sleeping.
using Clock = std::function<int64_t()>;

// What binds a slot's TCP stream to the participant the server admitted into
// the slot: the server hands it out in its keep-alive replies and the
// participant presents it first on the stream (see GreetingFrame).
using StreamToken = std::array<uint8_t, 16>;
int64_t SteadyMilliseconds();

}  // namespace Network
