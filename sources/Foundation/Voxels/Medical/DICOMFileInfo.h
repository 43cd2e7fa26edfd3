#pragma once
// DICOMFileInfo: what the engine's own DICOM header parser
// (DICOMReader::GetDICOMFileInfo) learns about one file: image sizes, bit
// layout, rescale and window, patient position and orientation, spacing, a
// few descriptive texts, and where the pixel data (or the compressed stream)
// lies in the file.
//
// The record owns only its strings. Texts keep the value bytes as stored
// (trailing padding included). Several texts (study description, study ID)
// may identify a patient: callers must not log them at info level.
//
// Threads: a record is a plain value; GetData and GetJ2kData open the file on
// every call, so one record may serve several threads.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat2x3.hpp>
#include <glm/vec3.hpp>

// The value representations the parser knows, in the order of
// DICOM_eTypeTexts. An explicit VR that is not one of the first 27 counts as
// TYPE_UN; TYPE_Implicit marks every element of an implicit-VR data set.
enum DICOM_eType : int {
  TYPE_AE = 0,
  TYPE_AS,
  TYPE_AT,
  TYPE_CS,
  TYPE_DA,
  TYPE_DS,
  TYPE_DT,
  TYPE_FL,
  TYPE_FD,
  TYPE_IS,
  TYPE_LO,
  TYPE_LT,
  TYPE_OB,
  TYPE_OW,
  TYPE_OF,
  TYPE_PN,
  TYPE_SH,
  TYPE_SL,
  TYPE_SQ,
  TYPE_SS,
  TYPE_ST,
  TYPE_TM,
  TYPE_UI,
  TYPE_UL,
  TYPE_US,
  TYPE_UT,
  TYPE_UN,
  TYPE_Implicit,
};

// "AE", "AS", ... "UN", "Implicit": the texts of DICOM_eType, same order.
extern const char* const DICOM_eTypeTexts[28];

class DICOMFileInfo {
 public:
  // An empty record with an empty path whose sizes and aspect are all zero.
  DICOMFileInfo();
  // The record a parse of `path` starts from: sizes (0, 0, 1), aspect (1, 1, 1).
  explicit DICOMFileInfo(const std::string& path);
  DICOMFileInfo(const DICOMFileInfo&) = default;
  DICOMFileInfo& operator=(const DICOMFileInfo&) = default;
  ~DICOMFileInfo() = default;

  unsigned int GetOffsetToData() const { return m_iOffsetToData; }
  unsigned int GetDataSize() const { return m_iDataSize; }
  // Sets the offset and recomputes the size: Bits Allocated / 8 x frames x
  // rows x columns x samples per pixel (0 when that does not fit 32 bits or
  // a factor is negative).
  void SetOffsetToData(unsigned int offset);

  // Reads `size` bytes from m_iOffsetToData + offset into data, which must
  // already hold at least `size` bytes. False when the file cannot be opened,
  // when data is too small, or when the file ends before the last byte (a
  // truncated file is an error, not a short image).
  bool GetData(std::vector<uint8_t>& data, unsigned int size, unsigned int offset) const;
  // Resizes data to m_iDataSize and reads the whole pixel data.
  bool GetData(std::vector<uint8_t>& data) const;
  // Every byte from m_iOffsetToData to the end of the file (the JPEG 2000
  // codestream and whatever follows it). False when the file cannot be
  // opened or the offset lies beyond its end.
  bool GetJ2kData(std::vector<uint8_t>& data) const;

  bool m_bSigned = false;               // Pixel Representation (0028,0103) is 1
  float m_fBias = 0.0f;                 // Rescale Intercept (0028,1052)
  float m_fScale = 1.0f;                // Rescale Slope (0028,1053)
  float m_fWindowWidth = 0.0f;          // Window Width (0028,1051), first value
  float m_fWindowCenter = 0.0f;         // Window Center (0028,1050), first value
  float m_fSliceLocation = 0.0f;        // Slice Location (0020,1041)
  int m_iComponentCount = 1;            // Samples per Pixel (0028,0002)
  int m_iStudyID = 0;                   // not filled by the parser
  int m_iSeries = 0;                    // Series Number (0020,0011)
  glm::vec3 m_fvPatientPosition{0.0f};  // Image Position (Patient) (0020,0032)
  // Image Orientation (Patient) (0020,0037): column 0 the row direction,
  // column 1 the column direction.
  glm::mat2x3 m_fvPatientOrientation{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  glm::ivec3 m_ivSize{0, 0, 1};  // Columns, Rows, Number of Frames
  // Column spacing, row spacing (Pixel Spacing (0028,0030) second and first
  // values) and Slice Thickness (0018,0050).
  glm::vec3 m_fvfAspect{1.0f};
  float m_fsliceSpacing = 0.0f;      // Spacing Between Slices (0018,0088)
  unsigned int m_iAllocated = 0;     // Bits Allocated (0028,0100)
  unsigned int m_iStored = 0;        // Bits Stored (0028,0101)
  int m_iPlanarConfig = 0;           // Planar Configuration (0028,0006)
  bool m_bIsBigEndian = false;       // explicit VR big endian data set
  bool m_bIsJPEGEncoded = false;     // a compressed transfer syntax
  bool m_isJ2K = false;              // a JPEG 2000 transfer syntax
  std::string m_strAcquDate;         // (0008,0022)
  std::string m_strAcquTime;         // (0008,0032)
  std::string m_strModality;         // (0008,0060)
  std::string m_strDesc;             // Study Description (0008,1030)
  std::string m_strStudyID;          // (0020,0010)
  std::string m_strSeriesDesc;       // (0008,103E)
  std::string m_strFileName;         // the path parsed
  unsigned int m_iImageIndex = 0;    // Instance Number (0020,0013)
  bool m_hasImageIndex = false;      // Instance Number was present
  unsigned int m_iOffsetToData = 0;  // pixel data (or compressed stream) offset
  unsigned int m_iDataSize = 0;      // uncompressed pixel bytes of all frames
};
