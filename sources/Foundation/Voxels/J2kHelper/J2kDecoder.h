#pragma once
// JPEG 2000 codestreams of DICOM files (transfer syntaxes
// 1.2.840.10008.1.2.4.90 and .91), decoded in memory with OpenJPEG into a
// frame description of interleaved 8- or 16-bit samples.
//
// On the way the file's window values are carried into the sample units of
// the result, as the uncompressed path of the series reader does: rescale
// removed, signed samples raised by their minimum, 12-bit samples stretched to
// 16 bits.
//
// Failures raise std::logic_error with one of: "input data is null", "fail to
// ceate stream:opj_stream_create", "[ERROR] openjpeg - failed to setup the
// decoder", "[ERROR] openjpeg - failed to read the header", "[ERROR] openjpeg
// - failed to decode image", "Components have different sizes or
// precisions.", or OpenJPEG's own error text (logged first as "[ERROR] %s").
// Nothing is thrown through OpenJPEG's C frames: its error handler only
// records the text, and the exception is raised once the call has returned.
//
// Threads: reentrant; every call owns its stream, codec and image.

#include <cstddef>
#include <cstdint>

#include "Foundation/Voxels/Medical/DICOMFileInfo.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"

struct opj_image;

// Decodes one codestream (bytes from its start marker on; trailing bytes are
// ignored). Adjusts info.m_fWindowCenter and info.m_fWindowWidth.
DICOMReader::Description DecodeJ2k(const uint8_t* data, size_t length, DICOMFileInfo& info);

// The conversion step of DecodeJ2k: a decoded image (null or without
// components gives the empty description) into a description. Components must
// share width, height and precision. Precision up to 8 gives 8-bit samples
// (the low byte of each value), 9 to 16 gives 16-bit samples (12 stretched by
// 65535 / 4095); deeper precisions are refused.
DICOMReader::Description J2kImageToDescription(const opj_image* image, DICOMFileInfo& info);
