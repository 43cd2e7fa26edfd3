/*
 * Drives the stream deserialisers with arbitrary bytes and expects each input either to be read or
 * to fail with a std::runtime_error. The first byte picks a target type and the rest becomes an
 * in-memory file. Most choices go through ReadAll, which pulls values of one type in a row; two
 * hand the file straight to SBSerialisation::Read.
 */
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "FuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace VelmoraFuzz {

namespace {

struct Nested {
  int32_t version = 0;
  std::vector<std::pair<uint16_t, uint32_t>> pairs;
  std::map<std::string, std::vector<glm::vec3>> points;
  std::array<int64_t, 2> range{};
  glm::mat4 transform{1.0f};
  bool flag = false;
};

template <class Stream>
void Serialize(Stream& s, Nested& n) {
  // Members left over from an earlier read are dropped before the fields are filled in.
  if (s.m_isReading) n = Nested();
  Serialize(s, n.version);
  Serialize(s, n.pairs);
  Serialize(s, n.points);
  Serialize(s, n.range);
  Serialize(s, n.transform);
  Serialize(s, n.flag);
}

template <class T>
void ReadAll(const SB::FileHandle& file) {
  // Read values one after another until the data runs out.
  SB::StreamReader reader(file);
  // The cap of 64 bounds the work on one input, even for a type that takes few bytes per value.
  for (int i = 0; i < 64 && reader.BytesLeft() > 0; ++i) {
    T value{};
    Serialize(reader, value);
  }
}

}  // namespace

void StreamReaderOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The selector byte is left out, so a one-byte input gives an empty file. The handle lives only
  // within this call, while the fuzzer's buffer is still there.
  SB::FileHandle file(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data + 1), size - 1),
                      "fuzz.bin");
  try {
    // Byte 11 gives 11 % 8 = 3 and reads Nested; remainder 7 lands in the default.
    switch (data[0] % 8) {
      case 0: ReadAll<std::string>(file); break;
      case 1: ReadAll<std::vector<std::string>>(file); break;
      case 2: ReadAll<std::map<int32_t, std::string>>(file); break;
      case 3: ReadAll<Nested>(file); break;
      case 4: ReadAll<std::vector<std::vector<double>>>(file); break;
      case 5: {
        std::string text;
        SBSerialisation::Read(file, text);
        break;
      }
      case 6: {
        SB::FileHandle target(new SB::MemoryFileAppenable(), "target");
        SBSerialisation::Read(file, target);
        break;
      }
      default: ReadAll<std::map<std::string, std::pair<glm::ivec4, glm::vec4>>>(file); break;
    }
  } catch (const std::runtime_error&) {
    // Damaged data ends in a stream error: that is the expected outcome.
  }
}

}  // namespace VelmoraFuzz
