/*
 * Copies bytes into packets and converts IPv4 addresses between text and a number whose top byte
 * is the first octet.
 */
#include "Multiplayer/Network/Packet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Network {

Packet::Packet(const void* bytes, size_t size, uint32_t ip_, uint16_t port_)
    : ip(ip_), port(port_) {
  if (size == 0 || size > UINT16_MAX) return;
  data.reset(new uint8_t[size]);
  std::memcpy(data.get(), bytes, size);
  length = uint16_t(size);
}

std::string ip2str(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(ip >> 24), int((ip >> 16) & 255),
                int((ip >> 8) & 255), int(ip & 255));
  return text;
}

uint32_t str2ip(std::string& text) {
  uint32_t ip = 0;
  for (int field = 0; field < 4; ++field) {
    const size_t dot = text.find('.');
    // atoi stops at the dot, so the text need not be cut first; the mask keeps the low eight bits,
    // so a field of 300 becomes 44.
    const uint32_t value = uint32_t(std::atoi(text.c_str())) & 255;
    ip |= value << (8 * (3 - field));
    if (field == 3 || dot == std::string::npos) break;
    text.erase(0, dot + 1);
  }
  return ip;
}

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace Network
