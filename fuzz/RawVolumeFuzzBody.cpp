// The NRRD and MRC readers over arbitrary bytes, given as a file by name.
#include <algorithm>
#include <cstdint>

#include "Foundation/Voxels/Readers/MRCReader.h"
#include "Foundation/Voxels/Readers/NRRDReader.h"
#include "FuzzBodies.h"
#include "FuzzInputFile.h"

namespace VelmoraFuzz {

namespace {

// Larger planes tell nothing more and cost time (voxel-wise layouts seek per
// sample).
constexpr uint64_t kMaxPlaneBytes = uint64_t{4} << 20;

void ReadSomePlanes(IReader& reader) {
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0 || size.z <= 0) return;
  if (reader.GetDataSizeForBlock(glm::ivec3(size.x, size.y, 1)) > kMaxPlaneBytes) return;
  const int frames = std::min(reader.GetFrameCount(), 2);
  for (int frame = 0; frame < frames; ++frame) {
    for (int z : {0, size.z - 1}) {
      (void)reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
    }
  }
  // One block that does not start at the origin, and one outside.
  if (size.x > 1 && size.y > 1) {
    (void)reader.ReadBlock(glm::ivec3(1, 1, 0), glm::ivec3(size.x - 1, size.y - 1, 1), 0);
  }
  (void)reader.ReadBlock(glm::ivec3(size.x, 0, 0), glm::ivec3(1, 1, 1), 0);
}

}  // namespace

void NRRDReaderOneInput(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (file.Path().empty()) return;
  for (bool isTimeSeries : {false, true}) {
    NRRDReader reader;
    if (reader.OpenFile(file.Path(), isTimeSeries)) ReadSomePlanes(reader);
  }
}

void MRCReaderOneInput(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (file.Path().empty()) return;
  MRCReader reader;
  reader.OpenFile(file.Path());
  ReadSomePlanes(reader);
}

}  // namespace VelmoraFuzz
