/*
 * Converts the volume and mask file header between its struct and its 36 bytes, either in a memory
 * buffer or directly in a file. All four functions must keep the same field order, since a change
 * in one would make headers written by another unreadable. None of them judges the values: magic,
 * version and ranges are left to the caller.
 */
#include "ProjectFileIO/VolumeFileFormat.h"

#include <cstring>

namespace ProjectIO {

void EncodeFileHeader(const FileHeader& header, uint8_t bytes[kFileHeaderBytes]) {
  const int32_t fields[8] = {header.version,     header.blockSize.x, header.blockSize.y,
                             header.blockSize.z, header.frames,      header.height,
                             header.channels,    header.dataType};
  // The magic takes bytes 0 to 3 and the eight 4-byte fields take 4 to 35.
  std::memcpy(bytes, &header.magic, 4);
  std::memcpy(bytes + 4, fields, sizeof fields);
}

FileHeader DecodeFileHeader(const uint8_t bytes[kFileHeaderBytes]) {
  FileHeader header;
  int32_t fields[8];
  std::memcpy(&header.magic, bytes, 4);
  std::memcpy(fields, bytes + 4, sizeof fields);
  header.version = fields[0];
  header.blockSize = glm::ivec3(fields[1], fields[2], fields[3]);
  header.frames = fields[4];
  header.height = fields[5];
  header.channels = fields[6];
  header.dataType = fields[7];
  return header;
}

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
  // Assigned only after all nine reads succeeded, so a failure leaves the caller's header as it
  // was.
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
