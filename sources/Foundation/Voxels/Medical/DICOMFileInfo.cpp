/*
 * Works out where a DICOM file's pixel bytes lie and reads them into a caller's vector. The offset
 * set after a header parse also fixes the byte count that the whole-data read uses, so it has to
 * be set first. Each read opens the file anew.
 */
#include "Foundation/Voxels/Medical/DICOMFileInfo.h"

#include <limits>

#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

SB::FileHandle OpenForReading(const std::string& path) {
  return SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
}

}  // namespace

DICOMFileInfo::DICOMFileInfo() : m_ivSize(0, 0, 0), m_fvfAspect(0.0f) {}

DICOMFileInfo::DICOMFileInfo(const std::string& path) : m_strFileName(path) {}

void DICOMFileInfo::SetOffsetToData(unsigned int offset) {
  m_iOffsetToData = offset;
  uint64_t size = m_iAllocated / 8;
  const int factors[] = {m_ivSize.z, m_ivSize.y, m_ivSize.x, m_iComponentCount};
  // The overflow check runs at each product; a zero size marks one that cannot be held. 16 bits, 1
  // frame, 512 x 512, 1 sample: 2 x 1 x 512 x 512 x 1 = 524288.
  for (const int factor : factors) {
    if (factor < 0 || __builtin_mul_overflow(size, uint64_t(factor), &size)) {
      size = 0;
      break;
    }
  }
  m_iDataSize =
      size > std::numeric_limits<unsigned int>::max() ? 0u : static_cast<unsigned int>(size);
}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& data, unsigned int size,
                            unsigned int offset) const {
  SB::FileHandle file = OpenForReading(m_strFileName);
  if (!file.Valid()) return false;
  if (data.size() < size) return false;
  // Summed in 64 bits, so that a large offset cannot wrap and pass the end check.
  const uint64_t start = uint64_t(m_iOffsetToData) + offset;
  if (start + size > file.GetSize()) return false;
  if (size == 0) return true;
  file.Seek(static_cast<size_t>(start));
  return file.Read(reinterpret_cast<char*>(data.data()), size);
}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& data) const {
  data.resize(m_iDataSize);
  return GetData(data, m_iDataSize, 0);
}

bool DICOMFileInfo::GetJ2kData(std::vector<uint8_t>& data) const {
  SB::FileHandle file = OpenForReading(m_strFileName);
  if (!file.Valid()) return false;
  const size_t fileSize = file.GetSize();
  if (m_iOffsetToData > fileSize) return false;
  data.resize(fileSize - m_iOffsetToData);
  if (data.empty()) return true;
  file.Seek(m_iOffsetToData);
  return file.Read(reinterpret_cast<char*>(data.data()), data.size());
}
