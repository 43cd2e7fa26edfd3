/*
 * Checks an MRC header, derives the volume's geometry, sample type and voxel size from it, and
 * then serves single planes straight from the file. OpenFile runs ReadHeader first, works out
 * depth, frames, unit and data offset from the words it stored, and compares the file's length
 * with them. It sets m_size to the real dimensions as its last step, so a refusal on the way
 * leaves size 0 and the range check in ReadImagePlane turns down each request. ReadImagePlane
 * locks the shared file handle only while it seeks and reads, then converts byte order and sign in
 * its own raster.
 */
#include "Foundation/Voxels/Readers/MRCReader.h"

#include <algorithm>
#include <cstring>

#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "Foundation/Voxels/SignedSamples.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

constexpr uint64_t kHeaderBytes = 1024;

bool IsVolumeStack(int32_t ispg) { return ispg >= 401 && ispg <= 630; }

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// a x b, false when it does not fit 64 bits.
bool MulChecked(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

MRCReader::MRCReader() = default;
MRCReader::~MRCReader() = default;

// Needs m_bigEndian to be settled already. The bytes are swapped as an integer and then copied, so
// the same routine fills int32_t and float words. On a failed read the target keeps its value,
// which is why callers preset it.
bool MRCReader::ReadWord(uint64_t position, void* word) {
  m_file.Seek(position);
  uint32_t value = 0;
  if (!m_file.Read(reinterpret_cast<char*>(&value), 4)) return false;
  if (m_bigEndian) value = Swap32(value);
  std::memcpy(word, &value, 4);
  return true;
}

bool MRCReader::ReadHeader() {
  char magic[4] = {};
  m_file.Seek(208);
  if (!m_file.Read(magic, 4)) {
    VLERROR("Failed while reading magic word, aborting.");
    return false;
  }
  if (std::memcmp(magic, "MAP ", 4) != 0) {
    VLERROR("Magic word missing, aborting.");
    return false;
  }
  unsigned char stamp[2] = {};
  m_file.Seek(212);
  if (!m_file.Read(reinterpret_cast<char*>(stamp), 2)) {
    VLERROR("Failed while reading machine stamp, aborting.");
    return false;
  }
  // The stamp is read as plain bytes because it decides the order ReadWord uses afterwards. 0x11
  // 0x11 means big endian; 0x44 0x44 and 0x44 0x41 mean little endian; other stamps only warn and
  // count as little endian.
  if (stamp[0] == 0x11 && stamp[1] == 0x11) {
    m_bigEndian = true;
  } else {
    m_bigEndian = false;
    if (!(stamp[0] == 0x44 && (stamp[1] == 0x44 || stamp[1] == 0x41))) {
      VLWARNING("Invalid machine stamp. Assuming little endian data.");
    }
  }

  // Zero is preset so that a word that could not be read fails the positive test below.
  m_nx = m_ny = m_nz = 0;
  ReadWord(0, &m_nx);
  ReadWord(4, &m_ny);
  ReadWord(8, &m_nz);
  if (m_nx <= 0 || m_ny <= 0 || m_nz <= 0) {
    VLERROR("One or more image dimensions is not positive");
    return false;
  }
  // -1 is not among the accepted modes, so an unreadable mode word is refused too.
  if (!ReadWord(12, &m_mode)) m_mode = -1;
  if (m_mode != 0 && m_mode != 1 && m_mode != 2 && m_mode != 6 && m_mode != 16) {
    VLERROR("Unsupported data type");
    Print(LOG_ERROR, "MRC mode %d is not read", m_mode);
    return false;
  }
  m_mx = m_my = m_mz = 0;
  ReadWord(28, &m_mx);
  ReadWord(32, &m_my);
  ReadWord(36, &m_mz);
  // MX divides the voxel size and MZ the stack depth: a sampling that is not
  // positive cannot give a volume.
  if (m_mx <= 0 || m_my <= 0 || m_mz <= 0) {
    VLERROR("One or more image dimensions is not positive");
    Print(LOG_ERROR, "MRC sampling MX %d, MY %d, MZ %d", m_mx, m_my, m_mz);
    return false;
  }
  m_cellX = m_cellY = m_cellZ = 0.0f;
  ReadWord(40, &m_cellX);
  ReadWord(44, &m_cellY);
  ReadWord(48, &m_cellZ);
  // Written as a negated comparison so that NaN also draws the warning. The file is still
  // accepted.
  if (!(m_cellX > 0.0f) || !(m_cellY > 0.0f) || !(m_cellZ > 0.0f)) {
    VLWARNING("One or more image dimensions is not positive");
  }
  // The defaults are the ordinary axis order, so an unreadable word draws no warning. These three
  // words do not reorder anything; planes are read as stored.
  if (!ReadWord(64, &m_mapc)) m_mapc = 1;
  if (!ReadWord(68, &m_mapr)) m_mapr = 2;
  if (!ReadWord(72, &m_maps)) m_maps = 3;
  if (m_mapc != 1 || m_mapr != 2 || m_maps != 3) {
    VLWARNING("Axes in unsupported ordering. Continuing as normal.");
  }
  m_ispg = 0;
  ReadWord(88, &m_ispg);
  // m_mz was found positive above, so the modulo cannot divide by zero. NZ 200 with MZ 50 passes
  // and becomes 4 frames; NZ 210 is refused.
  if (IsVolumeStack(m_ispg) && m_nz % m_mz != 0) {
    VLERROR("Error in dimensions for volume stack: nz should be divisible by mz.");
    return false;
  }
  m_nsymbt = 0;
  ReadWord(92, &m_nsymbt);
  if (m_nsymbt < 0) {
    VLERROR("MRC extended header length %d is negative", m_nsymbt);
    return false;
  }
  return true;
}

void MRCReader::OpenFile(const std::string& path) {
  // Whatever happens below, a reader that was open before is not any more.
  m_size = glm::ivec3(0);
  m_frameCount = 1;
  m_voxelSize = glm::vec3(1.0f);
  m_unit.clear();
  m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!m_file.Valid()) {
    VLERROR("Failed to open MRC file with path %s", path.c_str());
    m_file.Close();
    return;
  }
  const auto refuse = [this, &path]() {
    Print(LOG_ERROR, "MRC file %s refused", path.c_str());
    m_size = glm::ivec3(0);
    m_frameCount = 1;
    m_file.Close();  // reads of a refused file give nothing, never header bytes
  };
  if (!ReadHeader()) {
    refuse();
    return;
  }

  int depth = m_nz;
  int frames = 1;
  if (IsVolumeStack(m_ispg)) {
    depth = m_mz;
    frames = m_nz / m_mz;
  }
  // Both signed modes use an unsigned type of the same width below. This flag makes ReadImagePlane
  // shift the samples and GetSignedSampleOffset report by how much.
  m_signed = m_mode == 0 || m_mode == 1;
  switch (m_mode) {
    case 0:
      m_dataType = ProjectIO::UINT8;
      m_channels = ProjectIO::SingleChannel;
      break;
    case 1:
    case 6:
      m_dataType = ProjectIO::UINT16;
      m_channels = ProjectIO::SingleChannel;
      break;
    case 2:
      m_dataType = ProjectIO::FLOAT;
      m_channels = ProjectIO::SingleChannel;
      break;
    // Only mode 16 gets here, because ReadHeader has refused the modes it does not list.
    default:
      m_dataType = ProjectIO::UINT8;
      m_channels = ProjectIO::ThreeChannels;
      break;
  }

  // The factor 0.1 turns angstrom into nanometres: a cell of 1000 over MX 100 gives voxels of 1
  // nm. If all three lengths are zero, the size stays 1.0 and the unit empty.
  if (m_cellX != 0.0f || m_cellY != 0.0f || m_cellZ != 0.0f) {
    glm::vec3 voxel(m_cellX * 0.1f / static_cast<float>(m_mx),
                    m_cellY * 0.1f / static_cast<float>(m_my),
                    m_cellZ * 0.1f / static_cast<float>(m_mz));
    std::string unit = "nm";
    // Z has no say in the choice of unit but is scaled by the same factor. A smallest value of
    // 5000 nm becomes 5 micrometres, while exactly 1000 stays in nm.
    const float smallest = std::min(voxel.x, voxel.y);
    if (smallest > 1e9f) {
      voxel *= 1e-9f;
      unit = "m";
    } else if (smallest > 1e6f) {
      voxel *= 1e-6f;
      unit = "mm";
    } else if (smallest > 1000.0f) {
      voxel *= 0.001f;
      unit = kMicrometreUnit;
    }
    m_voxelSize = voxel;
    m_unit = unit;
  }
  m_dataOffset = static_cast<int64_t>(kHeaderBytes) + m_nsymbt;

  const uint64_t bytesPerVoxel = static_cast<uint64_t>(
      Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels)));
  // Three positive 32-bit dimensions can multiply to about 2^93, so each product is checked before
  // the length comparison relies on it.
  uint64_t voxels = 0, dataBytes = 0;
  if (!MulChecked(static_cast<uint64_t>(m_nx), static_cast<uint64_t>(m_ny), voxels) ||
      !MulChecked(voxels, static_cast<uint64_t>(m_nz), voxels) ||
      !MulChecked(voxels, bytesPerVoxel, dataBytes) ||
      dataBytes > UINT64_MAX - static_cast<uint64_t>(m_dataOffset)) {
    VLERROR("MRC dimensions %d x %d x %d are too large", m_nx, m_ny, m_nz);
    refuse();
    return;
  }
  // m_nz counts the sections of all frames, so this is the length of the whole file. 100 x 100 x
  // 50 voxels of mode 1 without extended header give 1024 + 1000000 = 1001024 bytes.
  const uint64_t expected = static_cast<uint64_t>(m_dataOffset) + dataBytes;
  const uint64_t actual = m_file.GetSize();
  if (actual != expected) {
    VLERROR("Incorrect file size");
    Print(LOG_ERROR, "MRC file %s holds %llu bytes, its header promises %llu", path.c_str(),
          static_cast<unsigned long long>(actual), static_cast<unsigned long long>(expected));
    // Planes past the end would read as garbage or nothing: a short file is
    // refused, a longer one is read as its header says.
    if (actual < expected) {
      refuse();
      return;
    }
  }
  m_size = glm::ivec3(m_nx, m_ny, depth);
  m_frameCount = frames;
}

Raster MRCReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const bool wholePlane = IsWholePlaneRequest(offset, size, m_size.x, m_size.y);
  VLASSERT(wholePlane, "Reading arbitrary block from MRC not supported");
  // Tested again after the assertion, so that the request ends in an empty Raster wherever
  // execution goes on past it.
  if (!wholePlane) return Raster();
  return ReadImagePlane(offset.z, frame);
}

Raster MRCReader::ReadImagePlane(int z, int frame) {
  if (z < 0 || z >= m_size.z || frame < 0 || frame >= m_frameCount) {
    VLERROR("MRC plane %d of frame %d does not exist (depth %d, %d frames)", z, frame, m_size.z,
            m_frameCount);
    return Raster();
  }
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels);
  Raster plane = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
  if (!plane.Valid()) return Raster();
  const uint64_t b = static_cast<uint64_t>(plane.GetBytesPerVoxel());
  const uint64_t rowBytes = b * static_cast<uint64_t>(m_size.x);
  const uint64_t planeBytes = rowBytes * static_cast<uint64_t>(m_size.y);
  // Frames follow one another in the file: with depth 50, plane 3 of frame 2 is section 103.
  const uint64_t section =
      static_cast<uint64_t>(frame) * static_cast<uint64_t>(m_size.z) + static_cast<uint64_t>(z);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.Seek(static_cast<uint64_t>(m_dataOffset) + planeBytes * section);
    // One seek is enough because rows are adjacent in the file. They are read one at a time
    // because the raster decides where each of its rows starts.
    for (int y = 0; y < m_size.y; ++y) {
      if (!m_file.Read(reinterpret_cast<char*>(plane.GetScanLinePtr(y, 0)), rowBytes)) {
        VLERROR("MRC file %s: plane %d of frame %d could not be read",
                m_file.GetPath().string().c_str(), z, frame);
        return Raster();
      }
    }
  }
  const int sampleBytes = Raster::GetBytesPerSample(type);
  const uint64_t samples = static_cast<uint64_t>(m_size.x) * m_channels;
  for (int y = 0; y < m_size.y; ++y) {
    uint8_t* row = plane.GetScanLinePtr(y, 0);
    // Swapping has to come before the sign shift, which works on host-order values. A big-endian
    // -32768 is stored as 80 00; it must read as 0x8000 before the shift can turn it into 0.
    if (m_bigEndian && sampleBytes == 2) {
      for (uint64_t i = 0; i < samples; ++i) std::swap(row[2 * i], row[2 * i + 1]);
    } else if (m_bigEndian && sampleBytes == 4) {
      for (uint64_t i = 0; i < samples; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        v = Swap32(v);
        std::memcpy(row + 4 * i, &v, 4);
      }
    }
    if (m_signed && sampleBytes == 1) {
      RaiseSignedSamples<int8_t, uint8_t>(row, samples, SignedRangeOffset(8));
    } else if (m_signed && sampleBytes == 2) {
      RaiseSignedSamples<int16_t, uint16_t>(row, samples * 2, SignedRangeOffset(16));
    }
  }
  return plane;
}
