#pragma once
// NIFTIReader: a NIfTI volume (NIfTI-1 or NIfTI-2, one file or a header and
// image pair, plain or gzip-compressed: whatever the NIfTI library opens),
// loaded whole and read as z planes of one volume (frame).
//
// Voxels come in stored order (first index fastest); nothing is flipped or
// resampled, and the sform (else the qform) is reported as the affine.
// uint8, int8, RGB24 and RGBA32 give 8-bit data (colour files 3 or 4
// channels), int16 and uint16 16-bit, int32 and uint32 32-bit, float32 and
// float64 32-bit floats. int8 and int16 values are raised by 128 and 32768
// (GetSignedSampleOffset), so that they keep their order; int32 values keep
// their two's-complement bits. The header's scl_slope and scl_inter are
// applied (truncated toward zero for the integer types; a scaled value a
// raised type cannot hold is held at its end) to the single-channel types.
// Complex and 64-bit integer files are refused with the notification "Data
// type is not yet supported." (the data type reads FLOAT);
// a file the library cannot read gives only the notification "Could not open
// file at path provided: <path>" and leaves the sizes as they were (0 for a
// new reader); a header with dim[0] = 0 is refused. GetProblem() says why a
// file was refused, and ReadBlock on a refused file raises std::runtime_error
// naming the file instead of answering planes of zeros. A datatype code
// outside the NIfTI table raises std::runtime_error ("Unsupported data type
// (...)") out of OpenFile and OpenNIFTI. When an unsigned or int32 volume
// holds negative (scaled) values, loading warns once that they appear as
// large ones.
//
// Loading writes the NIfTI image handle's trace lines to the engine log.
//
// Threads: after loading, ReadBlock may run on any number of threads at once
// (it only reads the reader's own copy of the voxels); OpenFile must not
// overlap reads.

#include <string>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Medical/NiftiVoxelBuffer.h"

class NIFTIReader : public IReader {
 public:
  NIFTIReader() = default;
  NIFTIReader(const NIFTIReader& other) = default;
  NIFTIReader(NIFTIReader&& other) = default;
  NIFTIReader& operator=(const NIFTIReader& other) = default;
  NIFTIReader& operator=(NIFTIReader&& other) = default;
  ~NIFTIReader() override;

  // Loads the file; false (after the notification "Data type is not yet
  // supported.") when it cannot be read or its data type is not supported.
  bool OpenFile(const std::string& path);
  // Why the loaded file was refused ("its data type is not supported
  // (FLOAT32)", ...); "" when it was not.
  const std::string& GetProblem() const { return m_problem; }

  using IReader::ReadBlock;
  // Exactly one whole plane of a frame: offset (0, 0, z), size (width,
  // height, 1). Anything else asserts ("Reading arbitrary block from nifti
  // not supported") and answers an empty Raster; so does a plane or frame the
  // volume does not have.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  // (dim[1], dim[2], dim[3]).
  glm::ivec3 GetSize() const override { return m_size; }
  // dim[4] for files of more than three dimensions, else 1.
  int GetFrameCount() const override { return m_frameCount; }
  ProjectIO::DataType GetDataType() const override { return m_dataType; }
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  // (pixdim[1], pixdim[2], pixdim[3]); 1 for an axis beyond the file's
  // dimensions.
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  using IReader::GetVoxelDimensions;
  // "m", "mm", micrometres as the bytes 0xB5 0x6D, or "".
  std::string GetVoxelUnit() const override { return m_unit; }
  // The header's display range cal_min .. cal_max as window text (the form
  // the DICOM reader gives). The range is in the file's scaled values, so its
  // ends go through what ReadBlock does to a scaled value: truncated toward
  // zero, raised by the signed offset, then held inside the data type (ends
  // below become 0, ends beyond the type its largest value). "" (the data's
  // own window applies) for a refused, float or colour file, a range that is not finite or not increasing
  // (cal_max <= cal_min, as in a header that leaves both 0), or one that is
  // empty once held inside the type.
  std::string GetWindowString() const override;
  // 128 for int8, 32768 for int16 files; 0 otherwise.
  int64_t GetSignedSampleOffset() const override { return m_offset; }
  // The sform when its code is set, else the qform when its code is set,
  // else zeros: row r of the file's matrix is column r of the result.
  glm::mat4 GetNIfTIAffine() const override {
    return m_problem.empty() && !m_unreadable ? m_affine : IReader::GetNIfTIAffine();
  }
  // For a single-channel integer file (0, 1, bits per sample, -offset): a
  // sample less the offset is the file's scaled value. Zeros otherwise.
  glm::vec4 GetDCMBiasAndScale() const override;

 private:
  void ReadNIFTI(const std::string& path);
  Raster ReadImagePlane(int z, int frame) const;
  void WarnAboutNegativeValues() const;

  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  int m_channelCount = 0;
  int16_t m_bitsPerSample = 0;
  int m_frameCount = 0;
  glm::ivec3 m_size{0, 0, 0};
  glm::vec3 m_voxelSize{0.0f, 0.0f, 0.0f};
  std::string m_unit;
  double m_calMin = 0.0;
  double m_calMax = 0.0;
  int64_t m_offset = 0;         // added to signed samples
  bool m_floatSamples = false;  // float32 or float64: read as floats
  glm::mat4 m_affine{0.0f};
  NiftiVoxelBuffer m_voxelBuffer;
  std::string m_path;
  std::string m_problem;
  bool m_unreadable = false;
};

// Reads a NIfTI file into a new reader; always answers a provider over it
// (see NIFTIReader for the notifications), except that an unknown datatype
// code raises std::runtime_error.
DataProvider OpenNIFTI(std::string path);
