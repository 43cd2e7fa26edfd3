#pragma once
// Joins the TCP byte stream back into frames: a uint64 little-endian
// `dataSize` (the whole frame, these 8 bytes included) and one update
// record. A frame of 8 zero bytes is the keep-alive and carries nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Network {

class TCPFrameAssembler {
 public:
  // The largest frame accepted (a whole supplemental image fits).
  static constexpr uint64_t kDefaultMaxFrame = uint64_t(256) << 20;

  explicit TCPFrameAssembler(uint64_t maxFrame = kDefaultMaxFrame) : m_maxFrame(maxFrame) {}

  // Adds received bytes; complete frames (their record, without the size
  // field) are appended to `frames`. False when the stream announced an
  // impossible size (below 8 but not 0, or above the bound): what was held
  // is dropped and the stream cannot be trusted any more.
  bool Append(const uint8_t* bytes, size_t size, std::vector<std::string>& frames);
  size_t Pending() const { return m_buffer.size(); }

 private:
  uint64_t m_maxFrame;
  std::string m_buffer;
  bool m_broken = false;
};

}  // namespace Network
