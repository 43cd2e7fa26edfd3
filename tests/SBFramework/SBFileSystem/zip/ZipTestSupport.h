#pragma once
// Small helpers shared by the ZIP tests: memory archives, member tables and
// byte patches.

#include <cstdint>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace SB {
class ZipReader;
}

namespace ZipTest {

// A fixed memory file holding a copy of bytes.
SB::FileHandle MemoryHandle(const std::string& bytes, const std::string& path = "mem.zip");
// An empty growing memory file.
SB::FileHandle GrowingHandle(const std::string& path = "mem.zip");
// Everything the file holds, from offset 0 (the position is kept).
std::string Contents(const SB::FileHandle& file);
// A member's bytes, or "<missing>" when the archive has no such file.
std::string ReadMember(const SB::ZipReader& reader, const std::string& name);

// n bytes: compressible text-like runs, or pseudo-random noise.
std::string Pattern(size_t n, uint32_t seed, bool compressible = true);

struct Member {
  std::string name;  // directories end with '/'
  std::string data;
  int method = 0;
  bool scramble = false;
  bool inParts = false;
};

// An archive made by SB::ZipWriter from the members in order.
std::string BuildArchive(const std::vector<Member>& members, const char* key = "");

// Little-endian field access on archive bytes.
uint16_t Get16(const std::string& bytes, size_t at);
uint32_t Get32(const std::string& bytes, size_t at);
uint64_t Get64(const std::string& bytes, size_t at);
void Put16(std::string& bytes, size_t at, uint16_t value);
void Put32(std::string& bytes, size_t at, uint32_t value);
void Put64(std::string& bytes, size_t at, uint64_t value);

}  // namespace ZipTest
