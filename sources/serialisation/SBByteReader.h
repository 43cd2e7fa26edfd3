#pragma once
// A reader over bytes already in memory (an update's body, a replayed
// narration packet), for paths that decode many small records: the
// encodings and the error texts of SB::StreamReader (SBSerialisation.h),
// with no file in between and every read inline.
//
// A read that does not fit copies what is left, moves to the end and
// answers false; the Serialize overloads then throw the stream error their
// StreamReader overloads throw (a glm value names its component's read).
// Skip may move past the end, which Position then shows, as a seek on a
// file would. The bytes stay the caller's and must outlive the reader.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "serialisation/SBSerialisation.h"

namespace SB {

class ByteReader {
 public:
  ByteReader(const char* data, size_t size) : m_data(data), m_size(size) {}
  size_t BytesLeft() const { return m_position < m_size ? m_size - m_position : 0; }
  size_t Position() const { return m_position; }
  void Skip(size_t bytes) { m_position += bytes; }
  bool Read(char* buffer, size_t size) {
    if (m_position > m_size || size > m_size - m_position) {
      const size_t left = BytesLeft();
      if (left > 0) std::memcpy(buffer, m_data + m_position, left);
      m_position = m_size;
      return false;
    }
    if (size > 0) std::memcpy(buffer, m_data + m_position, size);
    m_position += size;
    return true;
  }
  // The same for a size known when compiled, so that the copy is a few
  // moves rather than a call.
  template <size_t N>
  bool Read(char* buffer) {
    if (m_position > m_size || N > m_size - m_position) return Read(buffer, N);
    std::memcpy(buffer, m_data + m_position, N);
    m_position += N;
    return true;
  }

  const bool m_isWriting = false;
  const bool m_isReading = true;

 private:
  const char* m_data;
  size_t m_size;
  size_t m_position = 0;
};

namespace Detail {
// The primitive reads, each naming the operation and line its StreamReader
// form names when it fails.
enum class ReadKind { UInt8, Int8, Char, Int, UInt, Int16, UInt16, Int64, UInt64, Float, Double, Bool };
[[noreturn]] void ThrowReadError(ReadKind kind);
// CheckCount's test and error for the bytes left.
void CheckCountLeft(size_t left, int32_t count, size_t minSize);

template <class T>
inline void ReadPrimitive(ByteReader& s, T& value, ReadKind kind) {
  if (!s.Read<sizeof(T)>(reinterpret_cast<char*>(&value))) ThrowReadError(kind);
}

inline void CheckCount(const ByteReader& s, int32_t count, size_t minSize = 1) {
  CheckCountLeft(s.BytesLeft(), count, minSize);
}
}  // namespace Detail

inline void Serialize(ByteReader& s, uint8_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::UInt8);
}
inline void Serialize(ByteReader& s, int8_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Int8);
}
inline void Serialize(ByteReader& s, char& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Char);
}
inline void Serialize(ByteReader& s, int32_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Int);
}
inline void Serialize(ByteReader& s, uint32_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::UInt);
}
inline void Serialize(ByteReader& s, int16_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Int16);
}
inline void Serialize(ByteReader& s, uint16_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::UInt16);
}
inline void Serialize(ByteReader& s, int64_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Int64);
}
inline void Serialize(ByteReader& s, uint64_t& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::UInt64);
}
inline void Serialize(ByteReader& s, float& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Float);
}
inline void Serialize(ByteReader& s, double& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Double);
}
inline void Serialize(ByteReader& s, bool& value) {
  uint8_t byte = 0;
  Detail::ReadPrimitive(s, byte, Detail::ReadKind::Bool);
  value = byte != 0;
}

static_assert(sizeof(glm::vec3) == 12 && sizeof(glm::vec4) == 16 && sizeof(glm::ivec4) == 16 &&
                  sizeof(glm::mat4) == 64,
              "glm values are read as their packed components");

// A glm value is its float or int components in memory order, read at once:
// when they are not all there, the error is the one a component read gives.
inline void Serialize(ByteReader& s, glm::vec3& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Float);
}
inline void Serialize(ByteReader& s, glm::vec4& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Float);
}
inline void Serialize(ByteReader& s, glm::ivec4& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Int);
}
inline void Serialize(ByteReader& s, glm::mat4& value) {
  Detail::ReadPrimitive(s, value, Detail::ReadKind::Float);
}

template <class T, size_t N>
void Serialize(ByteReader& s, std::array<T, N>& value) {
  for (auto& element : value) Serialize(s, element);
}

}  // namespace SB
