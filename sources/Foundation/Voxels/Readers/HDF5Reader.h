#pragma once
// HDF5Reader: Imaris files (".ims"), HDF5 files holding a pyramid of up to
// eight resolution levels ("DataSet/ResolutionLevel r/TimePoint t/Channel c/
// Data", dimensions z, y, x), the image description as text attributes in
// "DataSetInfo", and optional scene objects (point sets and filament graphs in
// "Scene/Content").
//
// Blocks may be read at any offset and level; voxels outside a level's
// dataset read as zeros. A level whose z extent is smaller than the requested
// depth repeats each of its planes 2^level times along z. Samples: unsigned 8,
// 16 and 32-bit integers (signed ones keep their bits) and 32-bit floats.
//
// Failures: a file that cannot be opened, an HDF5 file that is not an Imaris
// file, a sample type the reader cannot lay out (8-byte integers, 64-bit
// floats, anything not a number) or a level-0 dataset smaller than the stated
// image size is refused: an error line names the file and the reader keeps a
// size of zero. Failed reads are logged; their voxels stay zero.
//
// Threads: block reads may run on any number of threads at once; the HDF5
// library serialises its own calls (a process lock is taken instead when the
// linked library is not thread-safe). OpenFile and SetIncludedChannels must
// not overlap reads.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/SWCManager/SWCGraph.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class HDF5Reader : public IReader {
 public:
  HDF5Reader();
  ~HDF5Reader() override;
  HDF5Reader(const HDF5Reader&) = delete;
  HDF5Reader& operator=(const HDF5Reader&) = delete;

  // Reads the description; a refused file leaves a reader of size 0.
  void OpenFile(std::string path);

  // One channel of the file at a level, as a single-channel raster.
  Raster ReadBlockOfChannel(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                            int channel, int resolutionLayer);

  // The included channels (all, when none are chosen) at a level, combined
  // (at most four).
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                   int resolutionLayer) override;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return true; }
  int GetResolutionLayersCount() const override;
  // "Channel n: <name>" for every channel of the file.
  std::vector<std::string> GetChannelNames() const override;
  void SetIncludedChannels(std::vector<int> channels) override;
  HDF5Reader* GetNativeHDF5Reader() override { return this; }
  std::string GetVoxelUnit() const override;

  // The highest non-empty histogram bin of all frames and channels over 255.
  virtual float GetDataRangeUsage() const;
  // The point sets of the scene ("Points0", "Points1", ...), each point moved
  // by the origin shift, in the file's unit.
  virtual std::vector<std::vector<glm::vec3>> GetCounts();
  // The filaments of the scene as one graph; vertex ids are row numbers
  // counted on across the filaments' vertex tables in order, and each
  // filament's segments are shifted by the vertices before it.
  virtual SWCP::Graph GetSWCGraph();

  // The shift that moves the image's minimum corner to the origin.
  glm::vec3 GetOriginShift() const { return m_originShift; }

  // Whether a level thinner than a request repeats each of its planes 2^level
  // times (on by default), for callers that keep every plane at every level.
  // A caller whose levels halve z as the file's do turns it off: there the
  // planes past a level's depth lie outside the image.
  void SetRepeatThinLevels(bool repeat) { m_repeatThinLevels = repeat; }

 private:
  bool Refuse(const std::string& why);

  std::string m_path;
  int64_t m_dataSetGroup = -1;
  int64_t m_fileId = -1;
  glm::vec3 m_voxelSize{0.0f};
  glm::vec3 m_originShift{0.0f};
  glm::ivec3 m_size{0};
  int32_t m_frameCount = 0;
  int32_t m_resolutionLayers = 0;
  std::string m_unit;
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  int32_t m_channelCount = 0;
  int32_t m_fileChannelCount = 0;
  std::atomic<bool> m_repeatThinLevels{true};
};

// An Imaris file as a volume.
DataProvider OpenHDF5(std::string path);
