#pragma once
// The records of the engine's ZIP archives (ZIP64 always present; methods 0
// stored, 8 raw deflate, 30 one LZ4 block; bit 0 of the flags marks a member
// whose name and data are scrambled). docs/formats/zip.md describes the layout.
//
// The records are plain structs; Encode writes one as its exact little-endian
// bytes (kSize of them) and Decode reads one back, so nothing depends on the
// compiler's packing or on the host's byte order.

#include <cstddef>
#include <cstdint>

enum ZIP_ENUMS : uint32_t {
  LOCAL_HEADER = 0x04034B50,
  CENTRAL_DIRECTORY_FILE_HEADER = 0x02014B50,
  END_OF_CENTRAL_DIRECTORY_SIGN = 0x06054B50,
  END_OF_CENTRAL_DIRECTORY_64_SIGN = 0x06064B50,
  END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = 0x07064B50,
};

namespace SB::Zip {

// Compression methods.
inline constexpr int kMethodStored = 0;
inline constexpr int kMethodDeflate = 8;
inline constexpr int kMethodLZ4 = 30;

// Bit 0 of GeneralBitFlag: name and data are scrambled with the archive's key.
inline constexpr uint16_t kFlagScrambled = 1;
// Bit 3: the local header's CRC-32 and sizes are 0 and follow the data in a
// data descriptor (tools that write to a stream set it).
inline constexpr uint16_t kFlagDataDescriptor = 8;

// Version numbers the writer puts into the records. "Made by" and the ZIP64
// end record say 6.2; "needed to extract" in the local and central headers
// says 4.5 (ZIP64), the level the archives really need: common unzip tools
// refuse members that claim to need 6.2.
inline constexpr uint16_t kVersion = 62;
inline constexpr uint16_t kVersionNeeded = 45;

// A 32-bit size or offset of this value means: the real value is in the ZIP64 field.
inline constexpr uint32_t kUse64 = 0xFFFFFFFFu;

// The ZIP64 extended-information extra field's header id.
inline constexpr uint16_t kZip64ExtraId = 1;
// An extra field of zeros that only moves a member's data to an aligned
// position; readers skip extra fields they do not know.
inline constexpr uint16_t kAlignmentExtraId = 0xD935;

// Longest stored name the reader takes.
inline constexpr uint32_t kMaxNameLength = 1023;

// Little-endian field access over a byte buffer.
inline uint16_t Load16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Load32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Load64(const unsigned char* p) {
  return uint64_t(Load32(p)) | (uint64_t(Load32(p + 4)) << 32);
}
inline void Store16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Store32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Store64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace SB::Zip

// Local header, 30 bytes; followed by the stored name, the extra field and the data.
struct ZIPFileHeader {
  static constexpr size_t kSize = 30;
  uint32_t Sig = LOCAL_HEADER;
  uint16_t VersionToExtract = SB::Zip::kVersionNeeded;
  uint16_t GeneralBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileDate = 0;
  uint16_t LastModFileTime = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// The local ZIP64 field the writer puts after a file's name, 20 bytes.
struct ZIPFileExtendedInformationExtraField {
  static constexpr size_t kSize = 20;
  uint16_t HeaderID = SB::Zip::kZip64ExtraId;
  uint16_t SizeOfExtraField = 16;
  uint64_t UncompressedSize = 0;
  uint64_t CompressedSize = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// Central header, 46 bytes; followed by the stored name, the extra field and the comment.
struct ZIPCDFileHeader {
  static constexpr size_t kSize = 46;
  uint32_t Sig = CENTRAL_DIRECTORY_FILE_HEADER;
  uint16_t VersionMadeBy = SB::Zip::kVersion;
  uint16_t VersionToExtract = SB::Zip::kVersionNeeded;
  uint16_t GeneralBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileDate = 0;
  uint16_t LastModFileTime = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint32_t ExternalFileAttributes = 0;
  uint32_t Offset = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// The central ZIP64 field the writer puts after each central name, 28 bytes.
struct ZIPFileCDExtendedInformationExtraField {
  static constexpr size_t kSize = 28;
  uint16_t HeaderID = SB::Zip::kZip64ExtraId;
  uint16_t SizeOfExtraField = 24;
  uint64_t UncompressedSize = 0;
  uint64_t CompressedSize = 0;
  uint64_t Offset = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// ZIP64 end record, 56 bytes.
struct ZIP64EndOfCD {
  static constexpr size_t kSize = 56;
  uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_SIGN;
  uint64_t SizeOfEOCD = 44;
  uint16_t VersionMadeBy = SB::Zip::kVersion;
  uint16_t VersionToExtract = SB::Zip::kVersion;
  uint32_t DiskNumber = 0;
  uint32_t DiskNumberCDStart = 0;
  uint64_t NbRecordsOnThisDisk = 0;
  uint64_t TotalNbRecords = 0;
  uint64_t SizeOfCD = 0;
  uint64_t OffsetOfStartCD = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// ZIP64 locator, 20 bytes.
struct ZIP64EndOfCDLocator {
  static constexpr size_t kSize = 20;
  uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
  uint32_t DiskNumber = 0;
  uint64_t OffsetOfEndCD = 0;
  uint32_t TotalNbDisks = 1;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};

// End record, 22 bytes: the last bytes of the file (no archive comment).
struct ZIPEndOfCD {
  static constexpr size_t kSize = 22;
  uint32_t Sig = END_OF_CENTRAL_DIRECTORY_SIGN;
  uint16_t DiskNumber = 0;
  uint16_t DiskNumberCDStart = 0;
  uint16_t NbRecordsOnThisDisk = 0;
  uint16_t TotalNbRecords = 0;
  uint32_t SizeOfCD = SB::Zip::kUse64;
  uint32_t OffsetOfStartCD = SB::Zip::kUse64;
  uint16_t FileCommentLength = 0;

  void Encode(unsigned char* out) const;
  void Decode(const unsigned char* in);
};
