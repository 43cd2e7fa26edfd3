// The DICOM header parser over arbitrary bytes in memory; inputs it accepts as
// uncompressed images also go through the series reader, from an anonymous
// in-memory file reached through /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/Voxels/Medical/internal/DICOMHeaderParser.h"
#include "FuzzBodies.h"
#include "FuzzInputFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace VelmoraFuzz {

namespace {

// Larger images tell nothing more and cost time and memory.
constexpr uint64_t kMaxPixelBytes = uint64_t{16} << 20;


}  // namespace

void DICOMHeaderOneInput(const uint8_t* data, size_t size) {
  SB::FileHandle file(new SB::MemoryFileCopy(reinterpret_cast<const char*>(data), size),
                      "fuzz.dcm");
  DICOMFileInfo info("fuzz.dcm");
  DICOMHeader::Outcome outcome;
  const bool parsed = DICOMHeader::Parse(file, info, outcome);
  (void)DICOMHeader::DescribeFailure(outcome);
  if (!parsed || info.m_bIsJPEGEncoded || info.GetDataSize() > kMaxPixelBytes) return;

  InputFile disk(data, size);
  if (disk.Path().empty()) return;
  try {
    DICOMReader reader;
    reader.OpenFiles({disk.Path(), disk.Path()});
    const glm::ivec3 planes = reader.GetSize();
    for (int z : {0, 1, planes.z - 1, planes.z}) {
      if (z < 0) continue;
      (void)reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(planes.x, planes.y, 1), 0);
    }
    (void)reader.GetWindowString();
    (void)reader.GetNIfTIAffine();
    (void)reader.GetDCMBiasAndScale();
  } catch (const std::exception&) {
    // Refused series raise; that is expected.
  }
}

}  // namespace VelmoraFuzz
