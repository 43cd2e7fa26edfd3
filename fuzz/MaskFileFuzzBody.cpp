/*
 * Splits one input into a .vlk file and an optional .mib file beside it, opens them as a mask file
 * and, when that reads as broken, tries to recover it. A recovery that reports success has to make
 * the next read healthy with the same offsets, or the process traps. The returned number tells
 * which outcome the input reached, so a caller can tell a healthy file from a refused or a
 * recovered one.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "FuzzBodies.h"
#include "Foundation/Voxels/Octree/MaskFile.h"

namespace VelmoraFuzz {

int MaskFileOneInput(const uint8_t* data, size_t size) {
  uint32_t first = 0;
  if (size >= 4) std::memcpy(&first, data, 4);
  const size_t rest = size >= 4 ? size - 4 : 0;
  // The leading length is clamped to what follows it: 10 bytes with a length of 3 give 3 bytes of
  // .vlk and 3 of .mib, while a length of 100 puts all 6 in the .vlk.
  const size_t vlkBytes = first <= rest ? first : rest;
  static const boost::filesystem::path dir =
      boost::filesystem::temp_directory_path() / ("velmora-maskfile-fuzz-" + std::to_string(getpid()));
  boost::filesystem::create_directories(dir);
  const boost::filesystem::path vlk = dir / "input.vlk";
  const boost::filesystem::path mib = dir / "input.mib";
  auto write = [](const boost::filesystem::path& path, const uint8_t* bytes, size_t count) {
    if (std::FILE* f = std::fopen(path.string().c_str(), "wb")) {
      if (count > 0) std::fwrite(bytes, 1, count, f);
      std::fclose(f);
    }
  };
  const uint8_t* body = data + (size >= 4 ? 4 : size);
  write(vlk, body, vlkBytes);
  boost::system::error_code error;
  // The folder is reused, so the .mib of an earlier input would otherwise stay beside this .vlk.
  boost::filesystem::remove(mib, error);
  if (rest > vlkBytes) write(mib, body + vlkBytes, rest - vlkBytes);

  MaskFile::Geometry geometry;
  geometry.maskBlockSize = glm::ivec3(8);
  geometry.frames = 1;
  geometry.height = 1;
  geometry.treeK = 8;
  MaskFile::Headers headers;
  Index table;
  uint64_t tableOffset = 0;
  std::string message;
  switch (MaskFile::ReadFile(vlk, geometry, headers, table, tableOffset, message)) {
    case MaskFile::Status::Healthy: return 0;
    case MaskFile::Status::Missing: return 1;
    case MaskFile::Status::Foreign: return 4;
    case MaskFile::Status::Failed: return 5;
    case MaskFile::Status::Broken: break;
  }
  Index recovered;
  uint64_t dataEnd = 0;
  if (!MaskFile::Recover(vlk, geometry, recovered, dataEnd, message)) return 3;
  // A recovered file must open healthy with the recovered table.
  Index reread;
  if (MaskFile::ReadFile(vlk, geometry, headers, reread, tableOffset, message) !=
          MaskFile::Status::Healthy ||
      reread.Offsets() != recovered.Offsets()) {
    __builtin_trap();
  }
  return 2;
}

}  // namespace VelmoraFuzz
