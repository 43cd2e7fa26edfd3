#pragma once
// The engine's DICOM header parser over any open byte file (disk or memory).
// DICOMReader::GetDICOMFileInfo opens a path and runs it; the fuzz target runs
// it over memory.
//
// It walks the file meta group and the data set up to the first element of
// group 7FE0, keeping the attributes DICOMFileInfo holds and skipping
// everything else, sequences included. Every length read from the file is
// checked against the bytes left before it is used; nothing is allocated
// beyond what the file can hold, nested sequences are limited in depth, and
// every step advances, so a damaged file ends the parse with a reason instead
// of a crash or a loop.

#include <cstdint>
#include <string>

#include "Foundation/Voxels/Medical/DICOMFileInfo.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace DICOMHeader {

// Why a parse failed (Ok when it succeeded).
enum class Status {
  Ok,
  Missing,                // no such file, or it cannot be opened
  TooShort,               // under 132 bytes
  BadMetaGroup,           // malformed file meta group
  UnknownTransferSyntax,  // a transfer syntax the engine cannot decode
  NotDicom,               // no preamble and no group 0008 at the start
  EndsBeforePixelData,    // the file ends (or breaks off) before group 7FE0
  NestedTooDeep,          // sequences nested beyond any sane depth
  NoImage,                // frames x columns x rows is 0
  TooLarge,               // pixel data beyond what 32-bit offsets and sizes hold
  PixelDataOutsideFile,   // uncompressed pixel data runs past the end of the file
  ChromaSubsampled,       // uncompressed YBR 4:2:2 or 4:2:0 pixel data
};

// What a parse found besides the record.
struct Outcome {
  Status status = Status::Ok;
  // The Transfer Syntax UID as stored (one trailing NUL dropped); empty when
  // the file has none.
  std::string transferSyntax;
  // Slice Thickness and Pixel Spacing (column, row), when the file has them;
  // the series reader keeps the last values seen.
  bool hasThickness = false;
  float thickness = 0.0f;
  bool hasPixelSpacing = false;
  float spacingX = 0.0f;
  float spacingY = 0.0f;
  // Photometric Interpretation without its padding; empty when absent.
  std::string photometric;
};

// Parses `file` (positioned anywhere) into `info`, which should start as
// DICOMFileInfo(path). True when the parse succeeded and frames x columns x
// rows is not 0; the record keeps what was filled so far either way.
bool Parse(const SB::FileHandle& file, DICOMFileInfo& info, Outcome& outcome);

// A readable name of a transfer syntax UID ("Explicit VR Little Endian",
// "RLE Lossless", ...), or the empty text for a UID the table does not know.
const char* TransferSyntaxName(const std::string& uid);

// "RLE Lossless (1.2.840.10008.1.2.5)", or the UID alone, or "none".
std::string DescribeTransferSyntax(const std::string& uid);

// A sentence fragment saying why a file was refused ("it is not a DICOM
// file", "its transfer syntax ... cannot be decoded", ...).
std::string DescribeFailure(const Outcome& outcome);

}  // namespace DICOMHeader
