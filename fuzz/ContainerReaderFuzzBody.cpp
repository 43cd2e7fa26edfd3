// The CZI and LIF readers over arbitrary bytes, given as an in-memory file.
#include <algorithm>

#include "ContainerFuzzBodies.h"
#include "Foundation/Voxels/Readers/CZIReader.h"
#include "Foundation/Voxels/Readers/LIFReader.h"
#include "FuzzInputFile.h"

namespace VelmoraFuzz {

namespace {

// Planes larger than this are not read: their size comes from the header and
// reading would only fill zeros.
constexpr uint64_t kMaxPlaneBytes = uint64_t{8} << 20;

void ReadPlanes(IReader& reader) {
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0 || size.z <= 0) return;
  if (reader.GetDataSizeForBlock(glm::ivec3(size.x, size.y, 1)) > kMaxPlaneBytes) return;
  const int frames = std::min(reader.GetFrameCount(), 3);
  for (int frame = 0; frame < std::max(frames, 1); ++frame) {
    for (int z : {0, 1, size.z - 1}) {
      if (z < 0 || z >= size.z) continue;
      (void)reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
    }
  }
}

}  // namespace

void CZIReaderOneInput(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (file.Path().empty()) return;
  CZIReader reader;
  if (!reader.OpenFile(file.Path())) return;
  ReadPlanes(reader);
  (void)reader.GetChannelNames();
  reader.SetIncludedChannels({3, 1});
  ReadPlanes(reader);
}

void LIFReaderOneInput(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (file.Path().empty()) return;
  LIFReader reader;
  reader.OpenFile(file.Path());
  ReadPlanes(reader);
}

}  // namespace VelmoraFuzz
