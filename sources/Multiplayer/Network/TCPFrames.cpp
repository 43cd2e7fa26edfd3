/*
 * Cuts complete records out of a byte stream that arrives in arbitrary pieces, keeping an
 * unfinished tail for the next call.
 */
#include "Multiplayer/Network/TCPFrames.h"

namespace Network {

bool TCPFrameAssembler::Append(const uint8_t* bytes, size_t size,
                               std::vector<std::string>& frames) {
  if (m_broken) return false;
  m_buffer.append(reinterpret_cast<const char*>(bytes), size);
  size_t pos = 0;
  while (m_buffer.size() - pos >= 8) {
    uint64_t dataSize = 0;
    for (int i = 7; i >= 0; --i) dataSize = dataSize << 8 | uint8_t(m_buffer[pos + size_t(i)]);
    if (dataSize == 0) {  // keep-alive
      pos += 8;
      continue;
    }
    // Checked before waiting for the body, so later calls never buffer toward an impossible size.
    if (dataSize < 8 || dataSize > m_maxFrame) {
      m_buffer.clear();
      m_broken = true;
      return false;
    }
    // With dataSize 20, 15 held bytes wait; 20 yield a 12-byte record.
    if (m_buffer.size() - pos < dataSize) break;
    frames.emplace_back(m_buffer, pos + 8, size_t(dataSize) - 8);
    pos += size_t(dataSize);
  }
  m_buffer.erase(0, pos);
  return true;
}

}  // namespace Network
