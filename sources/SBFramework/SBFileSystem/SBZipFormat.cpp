#include "SBFramework/SBFileSystem/SBZipFormat.h"

using SB::Zip::Load16;
using SB::Zip::Load32;
using SB::Zip::Load64;
using SB::Zip::Store16;
using SB::Zip::Store32;
using SB::Zip::Store64;

void ZIPFileHeader::Encode(unsigned char* out) const {
  Store32(out + 0, Sig);
  Store16(out + 4, VersionToExtract);
  Store16(out + 6, GeneralBitFlag);
  Store16(out + 8, CompressionMethod);
  Store16(out + 10, LastModFileDate);
  Store16(out + 12, LastModFileTime);
  Store32(out + 14, CRC32);
  Store32(out + 18, CompressedSize);
  Store32(out + 22, UncompressedSize);
  Store16(out + 26, FilenameLength);
  Store16(out + 28, ExtraFieldLength);
}

void ZIPFileHeader::Decode(const unsigned char* in) {
  Sig = Load32(in + 0);
  VersionToExtract = Load16(in + 4);
  GeneralBitFlag = Load16(in + 6);
  CompressionMethod = Load16(in + 8);
  LastModFileDate = Load16(in + 10);
  LastModFileTime = Load16(in + 12);
  CRC32 = Load32(in + 14);
  CompressedSize = Load32(in + 18);
  UncompressedSize = Load32(in + 22);
  FilenameLength = Load16(in + 26);
  ExtraFieldLength = Load16(in + 28);
}

void ZIPFileExtendedInformationExtraField::Encode(unsigned char* out) const {
  Store16(out + 0, HeaderID);
  Store16(out + 2, SizeOfExtraField);
  Store64(out + 4, UncompressedSize);
  Store64(out + 12, CompressedSize);
}

void ZIPFileExtendedInformationExtraField::Decode(const unsigned char* in) {
  HeaderID = Load16(in + 0);
  SizeOfExtraField = Load16(in + 2);
  UncompressedSize = Load64(in + 4);
  CompressedSize = Load64(in + 12);
}

void ZIPCDFileHeader::Encode(unsigned char* out) const {
  Store32(out + 0, Sig);
  Store16(out + 4, VersionMadeBy);
  Store16(out + 6, VersionToExtract);
  Store16(out + 8, GeneralBitFlag);
  Store16(out + 10, CompressionMethod);
  Store16(out + 12, LastModFileDate);
  Store16(out + 14, LastModFileTime);
  Store32(out + 16, CRC32);
  Store32(out + 20, CompressedSize);
  Store32(out + 24, UncompressedSize);
  Store16(out + 28, FilenameLength);
  Store16(out + 30, ExtraFieldLength);
  Store16(out + 32, FileCommentLength);
  Store16(out + 34, DiskNumberStart);
  Store16(out + 36, InternalFileAttributes);
  Store32(out + 38, ExternalFileAttributes);
  Store32(out + 42, Offset);
}

void ZIPCDFileHeader::Decode(const unsigned char* in) {
  Sig = Load32(in + 0);
  VersionMadeBy = Load16(in + 4);
  VersionToExtract = Load16(in + 6);
  GeneralBitFlag = Load16(in + 8);
  CompressionMethod = Load16(in + 10);
  LastModFileDate = Load16(in + 12);
  LastModFileTime = Load16(in + 14);
  CRC32 = Load32(in + 16);
  CompressedSize = Load32(in + 20);
  UncompressedSize = Load32(in + 24);
  FilenameLength = Load16(in + 28);
  ExtraFieldLength = Load16(in + 30);
  FileCommentLength = Load16(in + 32);
  DiskNumberStart = Load16(in + 34);
  InternalFileAttributes = Load16(in + 36);
  ExternalFileAttributes = Load32(in + 38);
  Offset = Load32(in + 42);
}

void ZIPFileCDExtendedInformationExtraField::Encode(unsigned char* out) const {
  Store16(out + 0, HeaderID);
  Store16(out + 2, SizeOfExtraField);
  Store64(out + 4, UncompressedSize);
  Store64(out + 12, CompressedSize);
  Store64(out + 20, Offset);
}

void ZIPFileCDExtendedInformationExtraField::Decode(const unsigned char* in) {
  HeaderID = Load16(in + 0);
  SizeOfExtraField = Load16(in + 2);
  UncompressedSize = Load64(in + 4);
  CompressedSize = Load64(in + 12);
  Offset = Load64(in + 20);
}

void ZIP64EndOfCD::Encode(unsigned char* out) const {
  Store32(out + 0, Sig);
  Store64(out + 4, SizeOfEOCD);
  Store16(out + 12, VersionMadeBy);
  Store16(out + 14, VersionToExtract);
  Store32(out + 16, DiskNumber);
  Store32(out + 20, DiskNumberCDStart);
  Store64(out + 24, NbRecordsOnThisDisk);
  Store64(out + 32, TotalNbRecords);
  Store64(out + 40, SizeOfCD);
  Store64(out + 48, OffsetOfStartCD);
}

void ZIP64EndOfCD::Decode(const unsigned char* in) {
  Sig = Load32(in + 0);
  SizeOfEOCD = Load64(in + 4);
  VersionMadeBy = Load16(in + 12);
  VersionToExtract = Load16(in + 14);
  DiskNumber = Load32(in + 16);
  DiskNumberCDStart = Load32(in + 20);
  NbRecordsOnThisDisk = Load64(in + 24);
  TotalNbRecords = Load64(in + 32);
  SizeOfCD = Load64(in + 40);
  OffsetOfStartCD = Load64(in + 48);
}

void ZIP64EndOfCDLocator::Encode(unsigned char* out) const {
  Store32(out + 0, Sig);
  Store32(out + 4, DiskNumber);
  Store64(out + 8, OffsetOfEndCD);
  Store32(out + 16, TotalNbDisks);
}

void ZIP64EndOfCDLocator::Decode(const unsigned char* in) {
  Sig = Load32(in + 0);
  DiskNumber = Load32(in + 4);
  OffsetOfEndCD = Load64(in + 8);
  TotalNbDisks = Load32(in + 16);
}

void ZIPEndOfCD::Encode(unsigned char* out) const {
  Store32(out + 0, Sig);
  Store16(out + 4, DiskNumber);
  Store16(out + 6, DiskNumberCDStart);
  Store16(out + 8, NbRecordsOnThisDisk);
  Store16(out + 10, TotalNbRecords);
  Store32(out + 12, SizeOfCD);
  Store32(out + 16, OffsetOfStartCD);
  Store16(out + 20, FileCommentLength);
}

void ZIPEndOfCD::Decode(const unsigned char* in) {
  Sig = Load32(in + 0);
  DiskNumber = Load16(in + 4);
  DiskNumberCDStart = Load16(in + 6);
  NbRecordsOnThisDisk = Load16(in + 8);
  TotalNbRecords = Load16(in + 10);
  SizeOfCD = Load32(in + 12);
  OffsetOfStartCD = Load32(in + 16);
  FileCommentLength = Load16(in + 20);
}
