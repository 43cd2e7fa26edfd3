#include "ProjectFileIO/VolumeFileFormat.h"

namespace ProjectIO {

bool ReadFileHeader(const SB::FileHandle& file, FileHeader& header) {
  if (file.GetSize() < kFileHeaderBytes) return false;
  file.Seek(0);
  FileHeader read;
  if (!file.ReadUInt(read.magic) || !file.ReadInt(read.version) ||
      !file.ReadInt(read.blockSize.x) || !file.ReadInt(read.blockSize.y) ||
      !file.ReadInt(read.blockSize.z) || !file.ReadInt(read.frames) || !file.ReadInt(read.height) ||
      !file.ReadInt(read.channels) || !file.ReadInt(read.dataType)) {
    return false;
  }
  header = read;
  return true;
}

bool WriteFileHeader(SB::FileHandle& file, const FileHeader& header) {
  file.Seek(0);
  return file.WriteUInt(header.magic) && file.WriteInt(header.version) &&
         file.WriteInt(header.blockSize.x) && file.WriteInt(header.blockSize.y) &&
         file.WriteInt(header.blockSize.z) && file.WriteInt(header.frames) &&
         file.WriteInt(header.height) && file.WriteInt(header.channels) &&
         file.WriteInt(header.dataType);
}

}  // namespace ProjectIO
