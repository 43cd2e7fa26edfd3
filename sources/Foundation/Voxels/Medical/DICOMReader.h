#pragma once
// DICOMReader: a DICOM series (many single-frame files, or one or more
// multi-frame files) as one volume, read as whole planes.
//
// Headers are read by the engine's own parser (GetDICOMFileInfo). Pixel data
// come straight from the file for the uncompressed syntaxes (implicit and
// explicit VR little endian, explicit VR big endian), through OpenJPEG for
// JPEG 2000, and through DCMTK for the JPEG syntaxes (the decoders must have
// been registered with RegisterDecoderCodecs; DCMTK writes a decompressed
// copy to a temporary file of the ProgramData location, named uniquely per
// reader and deleted after use). Samples are delivered unsigned: signed data
// are raised by one series minimum (the smallest sample of every file of the
// series, found when the series is opened), so that one stored value lands on
// one value on every slice and GetDCMBiasAndScale maps each back; 12-bit data
// are stretched to 16 bits, and the window values follow them into sample
// units. JPEG 2000 samples are signed as their codestream says; a file whose
// Pixel Representation disagrees is named once in a warning. Slice positions
// whose steps differ by more than 1 % are named once in a warning (the z voxel
// size is then their mean).
//
// Series order: by Image Position (Patient) z when every file has its own z;
// otherwise by Instance Number when every file has its own number; otherwise
// (no numbers, or repeated ones) by z, then Instance Number, then the order
// given, so that no file is dropped.
//
// Failures: OpenFiles raises std::runtime_error, naming the file and the
// reason, when the list holds no readable DICOM image or its first image
// cannot be decoded (a transfer syntax the engine does not decode - RLE,
// deflate, JPEG-LS - or a sample layout it does not handle); files that are
// not readable DICOM images are left out of the series with a warning that
// names each, and listed by GetFilesLeftOut. A plane whose file cannot be
// read or decoded later raises std::runtime_error naming the file, the plane
// and the reason out of ReadBlock. A
// JPEG 2000 decoding failure raises std::logic_error (J2kHelper). Patient
// texts are never logged.
//
// Threads: ReadBlock, GetVoxelDimensions, GetDICOMFileInfo and the header
// queries may run on any number of threads (plane reads are serialised by the
// reader's mutex); OpenFiles must not overlap them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Medical/DICOMFileInfo.h"

struct stat;

class DICOMReader : public IReader {
 public:
  // What one read of one file (or one frame of it) yields. A description
  // with nothing read has every field zero and no data.
  struct Description {
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;  // UINT8, UINT16 or UINT32
    ProjectIO::Channels m_channels = static_cast<ProjectIO::Channels>(0);
    int m_width = 0;               // columns
    int m_height = 0;              // rows
    unsigned int m_depth = 0;      // frames in the file; 1 for a single-frame file
    int m_bitDepth = 0;            // 8, 16 or 32
    uint16_t m_colorchannels = 0;  // samples per pixel
    // Interleaved pixel rows (m_width x bytes per voxel each, unpadded) of the
    // frame that was read; null when there are none.
    std::unique_ptr<uint8_t[]> m_pData;
    uint16_t m_windowWidth = 0;   // in sample units
    uint16_t m_windowCenter = 0;  // in sample units
    size_t m_dataSize = 0;        // the bytes m_pData holds
    // JPEG 2000 only: the codestream's own signedness, which decides how its
    // samples are read whatever Pixel Representation says.
    bool m_codestreamSigned = false;
  };

  DICOMReader();
  ~DICOMReader() override;
  DICOMReader(const DICOMReader&) = delete;
  DICOMReader& operator=(const DICOMReader&) = delete;

  // Builds the series from the paths (any order). Raises std::runtime_error
  // when no series can be built (see above).
  void OpenFiles(const std::vector<std::string>& paths);

  // Parses one file's header into info (which starts as DICOMFileInfo(path)).
  // True when it is a DICOM file with an image (frames x columns x rows not
  // 0). Also records the file's Pixel Spacing and Slice Thickness as this
  // reader's spacing when it has them.
  bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info);

  // Registers DCMTK's JPEG decoders (baseline, extended, spectral selection,
  // progressive, lossless, lossless SV1) once per process; a second call does
  // nothing. Call at start-up, before the first JPEG-compressed read.
  static void RegisterDecoderCodecs();
  // Deregisters them; no read may be running.
  static void CleanupDecoderCodecs();

  using IReader::ReadBlock;
  // Exactly one whole plane: offset (0, 0, z), size (width, height, 1); the
  // frame is ignored. Anything else asserts ("Reading arbitrary block from
  // dicom not supported") and answers an empty Raster.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  // (columns, rows, planes): planes are the frames of all files for a
  // multi-frame series, else the number of files.
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override { return 1; }
  // (x spacing, y spacing, |slice spacing|), or the slice thickness as z when
  // the slice spacing is 0.
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  // The patient frame of the first file turned into a NIfTI-style affine.
  glm::mat4 GetNIfTIAffine() const override;
  // (Rescale Intercept, Rescale Slope, Bits Stored of the first file, the
  // series minimum removed from signed data).
  glm::vec4 GetDCMBiasAndScale() const override;
  // The series minimum removed from signed data, as a positive offset (0
  // for unsigned data, a series without negative samples, or 12-bit data,
  // whose stretched samples are no plain offset of the stored ones).
  int64_t GetSignedSampleOffset() const override;
  // "lo hi" of the default window on the log scale of the transfer function.
  std::string GetWindowString() const override;
  OpticalModel GetDefaultOpticalModel() const override { return ABSORPTION; }
  // The files OpenFiles left out of the series, as "<path>: <why>".
  std::vector<std::string> GetFilesLeftOut() const override { return m_leftOut; }

 private:
  struct ParsedFile;

  static bool IsBigEndian();
  static bool IsLittleEndian();
  // The operating system's status of the path; false when there is none.
  static bool GetFileStats(const std::string& path, struct stat& status);

  // Parses without touching the reader's state.
  static ParsedFile ParseFile(const std::string& path);
  // Records a parsed file's spacing; the caller holds m_mutex.
  void RememberSpacing(const ParsedFile& parsed);
  // One frame of a file; on failure the description is empty and `failure`
  // says why. The caller holds m_mutex.
  Description ReadDICOM(const std::string& path, int frame, std::string& failure);
  Description ReadDICOMCached(int frame);
  Raster ReadImagePlane(int z);
  void Read(Raster& raster, const Description& description) const;
  void Cleanup();
  std::string TemporaryFileName(int frame) const;
  glm::vec3 VoxelDimensions() const;
  // Warns once when the steps between the slice positions differ by more
  // than 1 %; OpenFiles calls it with m_sliceSpacing set.
  void WarnAboutUnevenSpacing(const std::map<float, std::string>& byPosition) const;

  std::shared_ptr<DICOMFileInfo> m_cachedInfo;  // guarded by m_mutex
  std::vector<uint8_t> m_cachedData;            // guarded by m_mutex
  int m_cachedIndex = 0;                        // guarded by m_mutex
  Description m_series;                         // written by OpenFiles only (its data by reads)
  std::vector<Description> m_frameCounts;       // written by OpenFiles only
  glm::vec2 m_spacing{1.0f, 1.0f};              // guarded by m_mutex
  float m_sliceThickness = 1.0f;                // guarded by m_mutex
  float m_sliceSpacing = 0.0f;                  // written by OpenFiles only
  int m_seriesMinimum = 0;                      // guarded by m_mutex
  std::vector<std::string> m_files;             // written by OpenFiles only
  std::vector<std::string> m_leftOut;           // written by OpenFiles only
  bool m_signMismatchTold = false;              // guarded by m_mutex
  mutable std::mutex m_mutex;
  const uint64_t m_serial;  // tells this reader's temporary files from others'
};

// A list of DICOM files as a volume; raises what OpenFiles raises.
DataProvider OpenDICOMs(std::vector<std::string> files);
