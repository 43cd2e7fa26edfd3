#pragma once
// Binary serialisation streams: the engine's one encoding for its own data.
//
// A stream moves typed values through an SB::FileHandle as a plain
// concatenation of fixed-width little-endian values: no header, no type tags,
// no alignment, no version (records carry their own version fields). Counts
// and string lengths are signed 32-bit Ints before the variable parts.
// docs/formats/serialisation.md lists every encoding.
//
// Every operation completes or throws std::runtime_error; the text names the
// failed operation, e.g. "IO Error. Failed on ReadInt in SBSerialisation.h line
// 191". Nothing is rolled back: the position stays where the failure left it.
// Lengths and counts read from the data are checked against the bytes left in
// the file before anything is allocated for them: a count may claim no more
// elements than the bytes left can encode at the element's smallest encoded
// size, and containers of elements larger in memory than that grow as they
// are read, so a short hostile input never drives a large allocation.
//
// A stream holds a copy of the caller's handle, so it shares the file and its
// position. Streams are short-lived values used by one thread at a time.
//
// Serialisers of compound values are written once for both directions:
//
//   template <class Stream> void Serialize(Stream& s, Record& r) {
//     if (s.m_isReading) r = Record();
//     Serialize(s, r.version);
//     Serialize(s, r.items);
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/fwd.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace SB {

class StreamWriter {
 public:
  // The handle must be valid and open for writing; nothing is written here.
  explicit StreamWriter(const FileHandle& handle) : m_handle(handle) {}
  FileHandle& GetHandle() { return m_handle; }

  const bool m_isWriting = true;
  const bool m_isReading = false;

 private:
  FileHandle m_handle;
};

class StreamReader {
 public:
  // The handle must be valid and open for reading; nothing is read here.
  explicit StreamReader(const FileHandle& handle) : m_handle(handle) {}
  const FileHandle& GetHandle() const { return m_handle; }
  // Bytes between the position and the end of the file (0 past the end).
  size_t BytesLeft() const;

  const bool m_isWriting = false;
  const bool m_isReading = true;

 private:
  FileHandle m_handle;
};

// ---- Primitives: one typed handle operation each ----
void Serialize(StreamWriter& s, uint8_t value);
void Serialize(StreamWriter& s, int8_t value);
void Serialize(StreamWriter& s, char value);
void Serialize(StreamWriter& s, int32_t value);
void Serialize(StreamWriter& s, uint32_t value);
void Serialize(StreamWriter& s, int16_t value);
void Serialize(StreamWriter& s, uint16_t value);
void Serialize(StreamWriter& s, int64_t value);
void Serialize(StreamWriter& s, uint64_t value);
void Serialize(StreamWriter& s, float value);
void Serialize(StreamWriter& s, double value);
void Serialize(StreamWriter& s, bool value);

void Serialize(StreamReader& s, uint8_t& value);
void Serialize(StreamReader& s, int8_t& value);
void Serialize(StreamReader& s, char& value);
void Serialize(StreamReader& s, int32_t& value);
void Serialize(StreamReader& s, uint32_t& value);
void Serialize(StreamReader& s, int16_t& value);
void Serialize(StreamReader& s, uint16_t& value);
void Serialize(StreamReader& s, int64_t& value);
void Serialize(StreamReader& s, uint64_t& value);
void Serialize(StreamReader& s, float& value);
void Serialize(StreamReader& s, double& value);
void Serialize(StreamReader& s, bool& value);

// ---- Strings: Int length, then the bytes ----
void Serialize(StreamWriter& s, const std::string& value);
void Serialize(StreamReader& s, std::string& value);

// ---- glm values: components in memory order ----
void Serialize(StreamWriter& s, const glm::vec3& value);
void Serialize(StreamReader& s, glm::vec3& value);
void Serialize(StreamWriter& s, const glm::vec4& value);
void Serialize(StreamReader& s, glm::vec4& value);
void Serialize(StreamWriter& s, const glm::ivec4& value);
void Serialize(StreamReader& s, glm::ivec4& value);
void Serialize(StreamWriter& s, const glm::mat4& value);
void Serialize(StreamReader& s, glm::mat4& value);

// ---- Nested files: UInt64 byte count, then the whole file from offset 0 ----
void Serialize(StreamWriter& s, const FileHandle& nested);
// Fills the open target from its offset 0; a count of 0 leaves it untouched.
void Serialize(StreamReader& s, FileHandle& target);

namespace Detail {
// Throws the stream error naming a failed operation and its line.
[[noreturn]] void ThrowStreamError(const char* operation, int line);
// Throws when a count read from the data cannot be right: negative, or more
// elements than the bytes left can hold at minSize bytes each.
void CheckCount(const StreamReader& s, int32_t count, size_t minSize = 1);
// Throws when a size or count does not fit the Int the encoding gives it.
int32_t CountToWrite(size_t count);

// The fewest bytes one value of T takes in a stream. Types the streams do not
// know (records with serialisers of their own) count as one byte: they are
// read growing one element at a time, so no claim of theirs is allocated
// ahead of the data.
template <class T>
struct MinEncodedSize {
  static constexpr size_t value = std::is_arithmetic_v<T> ? sizeof(T) : 1;
};
template <>
struct MinEncodedSize<bool> {
  static constexpr size_t value = 1;
};
template <>
struct MinEncodedSize<std::string> {
  static constexpr size_t value = 4;
};
template <>
struct MinEncodedSize<glm::vec3> {
  static constexpr size_t value = 12;
};
template <>
struct MinEncodedSize<glm::vec4> {
  static constexpr size_t value = 16;
};
template <>
struct MinEncodedSize<glm::ivec4> {
  static constexpr size_t value = 16;
};
template <>
struct MinEncodedSize<glm::mat4> {
  static constexpr size_t value = 64;
};
template <>
struct MinEncodedSize<FileHandle> {
  static constexpr size_t value = 8;
};
template <class T, class A>
struct MinEncodedSize<std::vector<T, A>> {
  static constexpr size_t value = 4;
};
template <class K, class V, class C, class A>
struct MinEncodedSize<std::map<K, V, C, A>> {
  static constexpr size_t value = 4;
};
template <class A, class B>
struct MinEncodedSize<std::pair<A, B>> {
  static constexpr size_t value = MinEncodedSize<A>::value + MinEncodedSize<B>::value;
};
template <class T, size_t N>
struct MinEncodedSize<T[N]> {
  static constexpr size_t value = N * MinEncodedSize<T>::value;
};
template <class T, size_t N>
struct MinEncodedSize<std::array<T, N>> {
  static constexpr size_t value = N * MinEncodedSize<T>::value;
};

// True when a container of T may be sized to a checked count at once: an
// element takes at most twice in memory what it takes in the stream.
template <class T>
inline constexpr bool kSizeAtOnce = sizeof(T) <= 2 * MinEncodedSize<T>::value;
}  // namespace Detail

// ---- Containers ----
template <class T, class A>
void Serialize(StreamWriter& s, const std::vector<T, A>& value) {
  Serialize(s, Detail::CountToWrite(value.size()));
  for (const auto& element : value) Serialize(s, element);
}

template <class T, class A>
void Serialize(StreamReader& s, std::vector<T, A>& value) {
  int32_t count = 0;
  Serialize(s, count);
  Detail::CheckCount(s, count, Detail::MinEncodedSize<T>::value);
  if constexpr (Detail::kSizeAtOnce<T>) {
    value.resize(static_cast<size_t>(count));
    for (auto& element : value) Serialize(s, element);
  } else {
    // Elements larger in memory than in the stream: memory follows the data
    // actually read, not the count claimed.
    value.clear();
    for (int32_t i = 0; i < count; ++i) {
      value.emplace_back();
      Serialize(s, value.back());
    }
  }
}

template <class K, class V, class C, class A>
void Serialize(StreamWriter& s, const std::map<K, V, C, A>& value) {
  Serialize(s, Detail::CountToWrite(value.size()));
  for (const auto& [key, mapped] : value) {
    Serialize(s, key);
    Serialize(s, mapped);
  }
}

// Entries are added to what the map holds; a key already present gets the
// value read. A negative count reads no entries.
template <class K, class V, class C, class A>
void Serialize(StreamReader& s, std::map<K, V, C, A>& value) {
  int32_t count = 0;
  Serialize(s, count);
  if (count < 0) return;
  Detail::CheckCount(s, count, Detail::MinEncodedSize<K>::value + Detail::MinEncodedSize<V>::value);
  for (int32_t i = 0; i < count; ++i) {
    K key{};
    V mapped{};
    Serialize(s, key);
    Serialize(s, mapped);
    value.insert_or_assign(std::move(key), std::move(mapped));
  }
}

template <class A, class B>
void Serialize(StreamWriter& s, const std::pair<A, B>& value) {
  Serialize(s, value.first);
  Serialize(s, value.second);
}

template <class A, class B>
void Serialize(StreamReader& s, std::pair<A, B>& value) {
  Serialize(s, value.first);
  Serialize(s, value.second);
}

// Fixed-size arrays: the N elements, no count.
template <class T, size_t N>
void Serialize(StreamWriter& s, const T (&value)[N]) {
  for (const auto& element : value) Serialize(s, element);
}

template <class T, size_t N>
void Serialize(StreamReader& s, T (&value)[N]) {
  for (auto& element : value) Serialize(s, element);
}

template <class T, size_t N>
void Serialize(StreamWriter& s, const std::array<T, N>& value) {
  for (const auto& element : value) Serialize(s, element);
}

template <class T, size_t N>
void Serialize(StreamReader& s, std::array<T, N>& value) {
  for (auto& element : value) Serialize(s, element);
}

}  // namespace SB

namespace SBSerialisation {

// Int length (WriteInt), then one character at a time (WriteByte).
void WriteString(SB::StreamWriter& s, const std::string& value);
// Int length (ReadInt, line 152), then all bytes in one Read (line 159).
void ReadString(SB::StreamReader& s, std::string& value);

// Entry points for callers that hold a handle: a stream over a copy of it.
template <class T>
void Write(const SB::FileHandle& handle, const T& value) {
  SB::StreamWriter stream(handle);
  Serialize(stream, value);
}

template <class T>
void Read(const SB::FileHandle& handle, T& value) {
  SB::StreamReader stream(handle);
  Serialize(stream, value);
}

// A string read through a handle takes its length through the Int overload
// and its bytes one at a time through the character overload, so its errors
// name ReadInt (line 191) and ReadByte (line 183).
void Read(const SB::FileHandle& handle, std::string& value);

}  // namespace SBSerialisation
