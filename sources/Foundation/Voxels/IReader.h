#pragma once
// IReader: the interface every volume source (image readers, project layers,
// decorators) presents to conversion and display.
//
// Offsets and sizes are voxels; frames count from 0. A block comes back as a
// Raster in the padded layout (rows of bytes-per-voxel x width rounded up to
// a multiple of 4). Readers that hold a file keep a mutex of their own, so
// that the parallel reads of a conversion are safe; the defaults here keep no
// state but the included-channel list.
//
// The order of the virtual operations below is part of the engine's binary
// interface: do not reorder or insert. Readers may add virtuals after the
// destructor.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"

class HDF5Reader;

class IReader {
 public:
  // How a source asks to be shown by default.
  enum OpticalModel : int {
    DEFAULT = 0,
    ABSORPTION = 1,
    MIP = 2,
  };

  // One volume of a file that holds several.
  struct VolumeInfo {
    std::string name;
    std::string comments;
    std::string date;
    std::string channelCount;
    std::string dimensions;
  };

  IReader() = default;
  IReader(const IReader&) = default;
  IReader(IReader&&) = default;
  IReader& operator=(const IReader&) = default;
  IReader& operator=(IReader&&) = default;

  // 0: a block at a resolution layer; by default the layer is ignored and the
  // three-argument form answers.
  virtual Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame, int layer);
  // 1: a block of full resolution.
  virtual Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) = 0;
  // 2-3
  virtual glm::ivec3 GetSize() const = 0;
  virtual int GetFrameCount() const = 0;
  // 4: voxel size in a named unit; (0, 0, 0) by default.
  virtual glm::vec3 GetVoxelDimensions(const std::string& unit);
  // 5: voxel size; (1, 1, 1) by default.
  virtual glm::vec3 GetVoxelDimensions();
  // 6-8
  virtual ProjectIO::DataType GetDataType() const = 0;
  virtual ProjectIO::Channels GetChannelsCount() const = 0;
  virtual bool HasSupportOfArbitraryReads() const = 0;
  // 9: bytes of one voxel of the reader's type and channels (0 when invalid).
  virtual uint64_t GetBytesPerVoxel() const;
  // 10: GetBytesPerVoxel() x (size.x rounded up to 4) x size.y x size.z;
  // saturates at UINT64_MAX, 0 for a negative size.
  virtual uint64_t GetDataSizeForBlock(const glm::ivec3& size) const;
  // 11: 1 by default.
  virtual int GetResolutionLayersCount() const;
  // 12-14: for readers that resample onto their own grid and stitch sources;
  // the defaults assert ("Sampling not supported for this reader.", "Stitch
  // mode is not supported for this reader.") and the getter answers 0.
  virtual float GetSampleMagnitude() const;
  virtual void SetSampleMagnitude(float magnitude);
  virtual void SetStitchMode(bool stitch);
  // 15: "Channel 1" ... "Channel n" by default.
  virtual std::vector<std::string> GetChannelNames() const;
  // 16-17: the included-channel list kept here (empty at construction).
  // Overrides of the setter keep the base list too.
  virtual std::vector<int> GetIncludedChannels() const;
  virtual void SetIncludedChannels(std::vector<int> channels);
  // 18: 1 by default.
  virtual int GetVolumeCount() const;
  // 19-20: zeros by default.
  virtual glm::mat4 GetNIfTIAffine() const;
  virtual glm::vec4 GetDCMBiasAndScale() const;
  // 21-22: no volumes; selecting does nothing.
  virtual std::vector<VolumeInfo> GetVolumeInfo() const;
  virtual void SetSelectedVolume(int volume);
  // 23-24: the default window (one or two numbers, or low/high pairs per
  // channel) and contrast (one number per channel), blank-separated; "".
  virtual std::string GetWindowString() const;
  virtual std::string GetContrastString() const;
  // 25: the HDF5 reader behind this one, or null.
  virtual HDF5Reader* GetNativeHDF5Reader();
  // 26: the unit of the voxel size as the source stores it ("" by default;
  // micrometres are the bytes 0xB5 0x6D).
  virtual std::string GetVoxelUnit() const;
  // 27
  virtual OpticalModel GetDefaultOpticalModel() const;
  // 28
  virtual ~IReader();

  // Input files the reader left out of the volume when it opened it
  // (unreadable or damaged ones it skipped), each as "<path>: <why>"; none by
  // default. A conversion reports them, since the volume lacks what they held.
  virtual std::vector<std::string> GetFilesLeftOut() const;

  // What was added to every sample of a signed source to store it in the
  // unsigned type of the same width, keeping the values' order (a signed
  // 16-bit -32768 becomes 0); a stored sample minus this is the source's
  // value. 0 by default: the samples are the source's own.
  virtual int64_t GetSignedSampleOffset() const;

  // The shape of the blocks the source is stored in (a chunked store's
  // chunks), when a conversion reads it faster block by block than plane by
  // plane: each block is then decoded once and copied out while it is still
  // in the processor's caches. (0, 0, 0) by default: whole z planes suit it.
  virtual glm::ivec3 GetPreferredBlockShape() const;
  // Reads the block at `offset` of the size of `target` (a raster of the
  // reader's type, in the padded layout) straight into it, sparing the copy
  // from a block of the reader's own; false, with `target` untouched, when
  // the reader cannot (the caller then uses ReadBlock). Throws as ReadBlock
  // does, with `target` partly written. False by default.
  virtual bool ReadBlockInto(const glm::ivec3& offset, Raster& target, int frame);

 protected:
  std::vector<int> m_includedChannels;
};
