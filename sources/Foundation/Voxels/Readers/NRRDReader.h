#pragma once
// NRRDReader: a NRRD volume, a text header followed by the data in the same
// file or naming a data file of its own, raw or gzip-compressed.
//
// The header's axes take roles (X, Y, Z, channels, time) from their kinds, or
// by position when there are none; integer samples of 8, 16 and 32 bits are
// read (signed ones offset into the unsigned type, big-endian ones swapped).
// Spacings or the lengths of the space directions give the voxel size; the
// sample units, else the space unit of the X axis, the unit.
//
// Data files: a data file named by the header must lie in the header's folder
// or below it; absolute names outside it and names climbing out with ".."
// are refused. Gzip data are inflated once, on a worker of the process-wide
// TaskManager, into a staging file of a unique name in the Temp location;
// only that file is ever deleted (with the reader). Block reads wait for the
// decompression itself, so they may come from any thread, the engine thread
// included; after a decompression that failed they log an error and give
// empty rasters.
//
// Failures: OpenFile answers false, with an error line and a size of x 0, for
// every header or data file it refuses; nothing is thrown. A block outside
// the volume, or a read the file cannot satisfy, gives an error line and an
// empty Raster.
//
// Threads: block reads may run on several threads at once (one mutex around
// each request's seeks and reads). OpenFile must not overlap them. The
// destructor stops a running decompression and waits for it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class NRRDReader : public IReader {
 public:
  enum Encoding : int {
    Unknown = 0,
    RAW = 1,
    TXT = 2,
    HEX = 3,
    GZIP = 4,
    BZIP2 = 5,
    Other = -1,
  };

  // Roles an NRRD axis can play.
  enum Axis : int {
    X = 0,
    Y = 1,
    Z = 2,
    C = 3,  // channels
    T = 4,  // time
    AxisCount = 5,
  };

  // The header fields the reader uses, as parsed.
  struct NRRDHeader {
    int dimensionCount = 0;
    std::string type;
    Encoding encoding = Unknown;
    bool littleEndian = false;  // not filled by the parser; the reader keeps its own flag
    double min;
    double max;
    int lineskip = 0;
    int byteskip = 0;
    std::string sampleUnits;
    std::vector<std::string> datafiles;
    std::vector<int> sizes;
    std::vector<double> spacings;
    std::vector<std::string> kinds;
    std::vector<std::string> spaceUnits;
    std::vector<glm::vec3> spaceDirections;

    NRRDHeader();
  };

  NRRDReader();
  ~NRRDReader() override;
  NRRDReader(const NRRDReader&) = delete;
  NRRDReader& operator=(const NRRDReader&) = delete;

  // Parses the header at path (as given, relative to the working directory)
  // and opens its data; gzip data start decompressing in the background.
  // isTimeSeries makes a fourth axis without kinds, and list or vector axes,
  // time rather than channels. False, with an error line, when refused.
  bool OpenFile(const std::string& path, bool isTimeSeries);

  using IReader::ReadBlock;
  // Any block inside the volume and a frame that exists.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return m_frameCount; }
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return m_dataType; }
  ProjectIO::Channels GetChannelsCount() const override {
    return static_cast<ProjectIO::Channels>(m_channelCount);
  }
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override { return m_unit; }

 private:
  struct Decompression;  // shared with the worker that inflates gzip data

  // The steps of OpenFile; false when refused (logged).
  bool Open(const std::string& path);
  // The header's lines up to its blank line (or the end of the file) and the
  // position of the byte after that line.
  static bool ReadHeaderText(SB::FileHandle& file, std::vector<std::string>& lines,
                             uint64_t& dataStart);
  bool ParseLine(const std::string& line);
  void BuildAxisMap();
  int GetAxisSize(Axis axis) const;
  bool HasAxis(Axis axis) const { return m_axisMap.count(axis) != 0; }
  bool OpenDataFile(const std::string& path, SB::FileHandle& header, uint64_t dataStart);
  bool StartDecompression(SB::FileHandle& data, uint64_t position);
  void DecompressTask(const std::shared_ptr<Decompression>& d);
  bool FinishDecompression(const std::shared_ptr<Decompression>& d);
  // Ends a decompression (cancelled when still running), closes the data
  // file and deletes the staging copy.
  void StopDecompression();
  // Waits until the decompression has ended; false when it failed.
  bool WaitForData();

  uint64_t Stride(Axis axis) const;
  Raster ReadInterleaved(const glm::ivec3& offset, const glm::ivec3& size, int frame);
  Raster ReadPlanarChannels(const glm::ivec3& offset, const glm::ivec3& size, int frame);
  Raster ReadPlaneBuffered(const glm::ivec3& offset, const glm::ivec3& size, int frame);
  Raster ReadVoxelwise(const glm::ivec3& offset, const glm::ivec3& size, int frame);
  // Seek + read of count bytes at a data position; logs a short read.
  bool ReadAt(uint64_t position, uint8_t* out, uint64_t count);
  Raster Combined(const std::vector<Raster>& channels) const;

  NRRDHeader m_header;
  glm::ivec3 m_size{0, 0, 0};
  glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
  std::string m_unit;
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  int m_channelCount = 1;
  int m_frameCount = 1;
  bool m_littleEndian = false;
  bool m_signed = false;
  bool m_isTimeSeries = false;
  std::map<Axis, int> m_axisMap;
  SB::FileHandle m_dataFile;  // guarded by m_fileMutex once opened
  int64_t m_dataOffset = -1;
  uint64_t m_dataBytes = 0;                        // bytes of one channel's samples over every axis
  std::shared_ptr<Decompression> m_decompression;  // null unless the data are gzip
  std::mutex m_fileMutex;
};

// A NRRD file as a volume, whatever OpenFile answers (a refused file gives a
// provider of size x 0).
inline DataProvider OpenNRRD(std::string path, bool isTimeSeries) {
  auto reader = std::make_shared<NRRDReader>();
  reader->OpenFile(path, isTimeSeries);
  return DataProvider(std::move(reader));
}
