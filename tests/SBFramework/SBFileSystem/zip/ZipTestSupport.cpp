#include "ZipTestSupport.h"

#include <random>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace ZipTest {

SB::FileHandle MemoryHandle(const std::string& bytes, const std::string& path) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), path);
}

SB::FileHandle GrowingHandle(const std::string& path) {
  return SB::FileHandle(new SB::MemoryFileAppenable(), path);
}

std::string Contents(const SB::FileHandle& file) {
  const size_t position = file.Tell();
  std::string bytes(file.GetSize(), '\0');
  file.Seek(0);
  file.Read(bytes.data(), bytes.size());
  file.Seek(position);
  return bytes;
}

std::string Pattern(size_t n, uint32_t seed, bool compressible) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  if (!compressible) {
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
  static const char* words[] = {"voxel ", "raster ", "octree ", "brick ", "slice\n", "label "};
  size_t at = 0;
  while (at < n) {
    const char* word = words[random() % 6];
    for (const char* p = word; *p && at < n; ++p) bytes[at++] = *p;
  }
  return bytes;
}

std::string BuildArchive(const std::vector<Member>& members, const char* key) {
  SB::FileHandle archive = GrowingHandle();
  {
    SB::ZipWriter writer(archive, key);
    for (const Member& m : members) {
      if (!m.name.empty() && m.name.back() == '/') {
        writer.AddDirectory(m.name.c_str(), m.scramble);
      } else if (m.inParts) {
        writer.AddFileInParts(m.name.c_str(), MemoryHandle(m.data, m.name), m.method, m.scramble);
      } else {
        writer.AddFile(m.name.c_str(), MemoryHandle(m.data, m.name), m.method, m.scramble);
      }
    }
  }
  return Contents(archive);
}

uint16_t Get16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t Get32(const std::string& b, size_t at) {
  return uint32_t(Get16(b, at)) | (uint32_t(Get16(b, at + 2)) << 16);
}
uint64_t Get64(const std::string& b, size_t at) {
  return uint64_t(Get32(b, at)) | (uint64_t(Get32(b, at + 4)) << 32);
}
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, uint16_t(v));
  Put16(b, at + 2, uint16_t(v >> 16));
}
void Put64(std::string& b, size_t at, uint64_t v) {
  Put32(b, at, uint32_t(v));
  Put32(b, at + 4, uint32_t(v >> 32));
}

std::string ReadMember(const SB::ZipReader& reader, const std::string& name) {
  SB::FileHandle file = reader.OpenFile(name.c_str());
  if (!file.Valid()) return "<missing>";
  return Contents(file);
}

}  // namespace ZipTest
