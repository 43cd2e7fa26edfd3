// The TIFF and BMP readers over arbitrary bytes. The readers open files by
// name, so the bytes go to an anonymous in-memory file reached through
// /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "Foundation/Voxels/Readers/BMPReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "Foundation/Voxels/Readers/internal/BMPDecoder.h"
#include "FuzzBodies.h"
#include "FuzzInputFile.h"

namespace VelmoraFuzz {

namespace {

// Planes larger than this are not read: their size comes from the header and
// the reader would only fill zeros, which tells nothing and costs memory.
constexpr uint64_t kMaxPlaneBytes = uint64_t{64} << 20;


// Reads a few whole planes (first, second, last) of every frame up to three.
void ReadPlanes(IReader& reader) {
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0 || size.z <= 0) return;
  if (reader.GetDataSizeForBlock(glm::ivec3(size.x, size.y, 1)) > kMaxPlaneBytes) return;
  const int frames = std::min(reader.GetFrameCount(), 3);
  for (int frame = 0; frame < frames; ++frame) {
    for (int z : {0, 1, size.z - 1}) {
      if (z < 0 || z >= size.z) continue;
      (void)reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
    }
  }
}

}  // namespace

void TIFFReaderOneInput(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (file.Path().empty()) return;
  try {
    TIFFReader reader;
    reader.OpenFile(file.Path());
    ReadPlanes(reader);
    // Channel selection, including entries the file may not have.
    reader.SetIncludedChannels({1, 0});
    ReadPlanes(reader);
  } catch (const std::exception&) {
    // Refused files raise; that is their expected outcome.
  }
  try {
    TIFFReader stack;
    stack.OpenFiles({file.Path(), file.Path()}, false);
    ReadPlanes(stack);
  } catch (const std::exception&) {
  }
}

void BMPReaderOneInput(const uint8_t* data, size_t size) {
  try {
    BMPDecoder decoder;
    decoder.ReadFromMemory(data, size);
    const int32_t width = decoder.TellWidth();
    const int32_t height = decoder.TellHeight();
    (void)decoder.GetPixel(width - 1, height - 1);
    (void)decoder.GetPixel(width, 0);
  } catch (const BMPDecoder::Error&) {
  }
  InputFile file(data, size);
  if (file.Path().empty()) return;
  BMPReader reader;
  reader.OpenFiles({file.Path()});
  ReadPlanes(reader);
}

}  // namespace VelmoraFuzz
