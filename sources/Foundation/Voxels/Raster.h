#pragma once
// Raster: the typed three-dimensional voxel buffer that every reader, brick,
// mask and statistic moves through.
//
// Layout: voxels run x fastest, then y, then z, with the channels of a voxel
// interleaved. A row takes bytes-per-voxel x width bytes rounded up to a
// multiple of 4 (the stride, GetScanLineSizeAligned); row r of plane z starts
// at (z x height + r) x stride, and the buffer holds height x depth rows.
//
// Value semantics: copies share the voxel buffer (rasters are returned by
// value); the buffer, and any memory reservation attached to it, goes with the
// last holder. There are no locks: a buffer that has been shared is read, not
// written. Operations that write (Place, PlaceUpSampled, FixSigned,
// FixBigEndian) write the buffer every copy sees.
//
// Safety: every operation clamps to the buffer it holds, which may be shorter
// than GetDataSize for a raster made with ConstructFromData; rows that do not
// fit read as zeros and are never written. Boxes that lie partly outside are
// clipped; a box, channel or type that cannot be honoured is refused with a
// log line and gives an empty raster or leaves the target unchanged. Sizes
// are overflow-checked; an allocation that cannot be made gives an empty
// raster with an error line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class MemoryReservation;

class Raster {
 public:
  // The voxel formats: channels x sample type, where samples are unsigned 8,
  // 16 or 32-bit integers, F 32-bit floats and HF 16-bit half floats.
  enum DataType : int {
    R8 = 0,
    R16 = 1,
    R32 = 2,
    RG8 = 3,
    RG16 = 4,
    RG32 = 5,
    RGB8 = 6,
    RGB16 = 7,
    RGB32 = 8,
    RGBA8 = 9,
    RGBA16 = 10,
    RGBA32 = 11,
    RF = 12,
    RGF = 13,
    RGBF = 14,
    RGBAF = 15,
    RHF = 16,
    RGHF = 17,
    RGBHF = 18,
    RGBAHF = 19,
  };

  // The kind of one sample of a data type.
  enum class SampleType { UInt8, UInt16, UInt32, Float, Half };

  // --- Data type helpers (all static, valid for any int value) -------------

  // True for the twenty values above.
  static bool IsValidDataType(int type);
  // Bytes of one voxel with all its channels; 0 for an invalid type.
  static int GetBytesPerVoxel(DataType type);
  // Bytes of one sample (one channel); 0 for an invalid type.
  static int GetBytesPerSample(DataType type);
  // Channels per voxel, 1 to 4; 0 for an invalid type.
  static int GetChannelCount(DataType type);
  // The sample type; UInt8 for an invalid type.
  static SampleType GetSampleType(DataType type);
  // The data type of `channels` (1 to 4) samples of a sample type, or -1.
  static DataType MakeDataType(SampleType sample, int channels);
  // True for the unsigned integer types R8 ... RGBA32.
  static bool IsIntegerType(DataType type);
  // Row stride of a type and width: bytes per voxel x width rounded up to a
  // multiple of 4. 0 for an invalid type or a negative width.
  static uint64_t GetScanLineSizeAligned(DataType type, int width);
  // Padded buffer size of a type and size, or UINT64_MAX when a component is
  // negative, the type is invalid or the product does not fit 64 bits.
  static uint64_t ComputeDataSize(DataType type, const glm::ivec3& size);

  // --- Construction --------------------------------------------------------

  // An empty raster: size 0, no buffer, not Valid.
  Raster();
  // A zero-filled raster of the type and size, as ConstructEmpty.
  Raster(DataType type, const glm::ivec3& size);
  Raster(const Raster&) = default;
  Raster(Raster&&) noexcept = default;
  Raster& operator=(const Raster&) = default;
  Raster& operator=(Raster&&) noexcept = default;
  ~Raster();

  // A zero-filled raster with the padded buffer of GetDataSize bytes (2-D
  // callers pass depth 1). A size with a zero component gives a raster of that
  // size that holds no data; an invalid type, a negative size or an
  // allocation that cannot be made gives an empty raster and a log line.
  static Raster ConstructEmpty(DataType type, const glm::ivec3& size);
  // A raster over an existing buffer, adopted without copying and without
  // comparing its length with GetDataSize. An invalid type or a negative size
  // is refused (empty raster, log line).
  static Raster ConstructFromData(DataType type, const glm::ivec3& size,
                                  std::shared_ptr<std::vector<uint8_t>> data);

  // Reads a raster file: int32 type, int32 x, y, z, int32 byte count, then
  // the bytes (opened for reading at the working directory). A file that
  // cannot be opened gives an empty raster; so does a bad type, size or count
  // or a short file, with an error line naming the file.
  static Raster Import(const std::string& path);

  // --- Properties ----------------------------------------------------------

  // A non-empty size and a buffer.
  bool Valid() const;
  DataType GetDataType() const { return m_type; }
  const glm::ivec3& GetSize() const { return m_size; }
  int GetBytesPerVoxel() const { return GetBytesPerVoxel(m_type); }
  // stride x height x depth: the bytes the binary streams move.
  uint64_t GetDataSize() const;
  uint64_t GetScanLineSizeAligned() const { return GetScanLineSizeAligned(m_type, m_size.x); }
  // The bytes the buffer really holds (at least GetDataSize for every raster
  // this class allocates).
  size_t GetBufferSize() const;

  // The buffer, or null for a raster that holds none.
  uint8_t* GetData();
  const uint8_t* GetData() const;
  // Start of row y of plane z; `aligned` chooses the padded stride (true) or
  // bytes per voxel x width (false). Null, with a log line, when the row is
  // outside the size or does not fit the buffer.
  uint8_t* GetScanLinePtr(int y, int z = 0, bool aligned = true);
  const uint8_t* GetScanLinePtr(int y, int z = 0, bool aligned = true) const;

  // --- Operations returning a new raster -----------------------------------

  // Nearest resampling to `size`: target voxel i takes source voxel
  // floor((i + 0.5) x old / new) per axis. `alignRows` chooses padded (true)
  // or unpadded (false) row addressing of both source and result.
  Raster Resize(const glm::ivec3& size, bool alignRows) const;
  // A copy of the box at `offset` with `size`, clipped to the raster. An
  // empty size gives an empty raster; a box with no voxel inside, or a
  // negative size, is refused with a log line.
  Raster Crop(const glm::ivec3& offset, const glm::ivec3& size) const;
  // Channels interleaved in argument order. The inputs must have one data
  // type and one size and bring at most four channels, else an assertion
  // ("Different datatypes!", "Different size!", "Too many channels. 4 is
  // maximum!") and an empty raster.
  static Raster Combine(const Raster& a, const Raster& b);
  static Raster Combine(const Raster& a, const Raster& b, const Raster& c);
  static Raster Combine(const Raster& a, const Raster& b, const Raster& c, const Raster& d);
  // One channel as a single-channel raster of the same sample type; an
  // out-of-range channel is refused with a log line.
  Raster ExtractChannel(int channel) const;
  // A copy with the rows of every plane in reverse order.
  Raster MirrorY() const;
  // Mask pyramids: half width, half height, depth / (K / 4); output voxel
  // (x, y, z) is input voxel (2x, 2y, (K / 4) z), unchanged. K is 4 or 8.
  Raster DownSample(int K) const;
  // Halves x and y, and z when `halveZ` (odd sizes round up). Mask mode picks
  // voxel (2x, 2y, 2z) (or (2x, 2y, z)) unchanged, so label ids stay exact;
  // otherwise each channel is the rounded mean of the voxels of its group
  // (floats and half floats averaged in float).
  Raster DownSample2X(bool maskMode, bool halveZ = true) const;
  // Same channels with 8-bit samples: 16-bit v >> 8, 32-bit v >> 24, float
  // and half clamp(v, 0, 1) x 255 rounded (NaN gives 0); 8-bit is copied.
  Raster ConvertTo8Bit() const;

  // --- Operations writing this raster --------------------------------------

  // Copies a raster of the same data type in with its origin at `position`,
  // clipped to this raster. A type mismatch raises the assertion "Different
  // datatypes!"; a source that lands wholly outside is refused with a log
  // line. Returns whether anything was copied.
  bool Place(const Raster& source, const glm::ivec3& position);
  // Place with every source voxel repeated factor times per axis (factor >= 1).
  bool PlaceUpSampled(const Raster& source, const glm::ivec3& factor, const glm::ivec3& position);
  // Resizes the source to `size` (nearest, padded rows), then places it.
  bool PlaceResized(const Raster& source, const glm::ivec3& position, const glm::ivec3& size);
  // Swaps the bytes of every sample, in place.
  void FixBigEndian();
  // Flips the top bit of every integer sample (two's complement to offset
  // binary), in place; refused for float types.
  void FixSigned();

  // Keeps the reservation for as long as the buffer lives (every copy made
  // from now on shares it). Attach it before the raster is shared.
  void AssignMemoryReservation(const MemoryReservation& reservation);

 private:
  Raster(DataType type, const glm::ivec3& size, std::shared_ptr<std::vector<uint8_t>> data);
  static Raster CombineList(const Raster* const* inputs, int count);

  DataType m_type = R8;
  glm::ivec3 m_size{0, 0, 0};
  std::shared_ptr<std::vector<uint8_t>> m_data;
};

// The largest byte of an 8-bit raster over the box [lo, hi) (clipped to the
// raster); 0 for an empty box. Other types are refused with a log line (0).
uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& lo, const glm::ivec3& hi);
