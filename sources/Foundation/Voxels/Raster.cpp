/*
 * Keeps voxel volumes in one shared byte buffer and derives new volumes from them by resampling,
 * cropping, channel work and sample conversion. A numeric data type encodes sample type and
 * channel count together, and the static helpers take it apart or build it. Operations that derive
 * a raster check their input, get a zero-filled result from ConstructEmpty and then walk it row by
 * row through RowView, which gives null for a row outside the raster or its buffer. A refusal
 * comes back as a raster without data or as false, so callers test Valid() or the return value.
 * The placing and fixing methods write into the existing buffer, and whoever shares it sees the
 * change.
 */
#include "Foundation/Voxels/Raster.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/internal/RasterInternal.h"
#include "Foundation/Voxels/internal/RasterKernels.h"
#include "SBFramework/SBAssert.h"

using Voxels::Half;

namespace {

// Indexed by the data type's value, so the order must match the enumeration: the integer types
// first, in groups of three (8, 16, 32 bits) for each channel count, then four float types, then
// four half types. Entry 7 is 16 bits with 3 channels, hence 6 bytes.
constexpr int kBytesPerVoxel[20] = {1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8};

// Calls f with a value of the C++ type of a sample type.
template <typename F>
void DispatchSample(Raster::SampleType sample, F&& f) {
  // The argument passed to f is only a tag: callers take its type with decltype and ignore its
  // value. A sample type outside the enumeration calls nothing.
  switch (sample) {
    case Raster::SampleType::UInt8: f(uint8_t{}); break;
    case Raster::SampleType::UInt16: f(uint16_t{}); break;
    case Raster::SampleType::UInt32: f(uint32_t{}); break;
    case Raster::SampleType::Float: f(float{}); break;
    case Raster::SampleType::Half: f(Half{}); break;
  }
}

bool HasNegative(const glm::ivec3& v) { return v.x < 0 || v.y < 0 || v.z < 0; }
bool HasZero(const glm::ivec3& v) { return v.x == 0 || v.y == 0 || v.z == 0; }

// The box [lo, hi) of `box` at `offset` clipped to [0, size); computed in 64
// bits so that no offset or size can overflow. False when nothing is left.
bool ClipBox(const glm::ivec3& offset, const glm::ivec3& box, const glm::ivec3& size,
             glm::ivec3& lo, glm::ivec3& hi) {
  // For an offset of -2, a box of 5 and a size of 10, l is 0 and h is min(3, 10), giving [0, 3).
  // When a later axis turns out empty the earlier axes of lo and hi are already written, so the
  // outputs count only after a true result.
  for (int a = 0; a < 3; ++a) {
    const int64_t l = std::max<int64_t>(offset[a], 0);
    const int64_t h = std::min<int64_t>(int64_t{offset[a]} + box[a], size[a]);
    if (h <= l) return false;
    lo[a] = static_cast<int>(l);
    hi[a] = static_cast<int>(h);
  }
  return true;
}

// Physical memory: no single raster may ask for more (an allocation that
// large can only come from a bad size, and with overcommit it would not fail
// cleanly but take the machine down).
uint64_t PhysicalMemoryBytes() {
  // Asked once per process and then kept. If the system does not tell, the limit becomes the
  // largest 64-bit value and only the allocation itself can fail.
  static const uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }();
  return bytes;
}

}  // namespace

namespace Voxels {

// Allocates a shared buffer filled with zeros, or returns null after an error line that starts
// with `what`. Other code relies on the zeros: rows that a copy loop skips, and the padding at row
// ends, are never written afterwards.
std::shared_ptr<std::vector<uint8_t>> AllocateRasterBuffer(uint64_t bytes, const char* what) {
  if (bytes > PhysicalMemoryBytes() || bytes > std::numeric_limits<size_t>::max()) {
    Print(LOG_ERROR, "%s: %llu bytes of voxels exceed the machine's memory", what,
          static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  // Both ways a vector can refuse a size, no memory and a length above its maximum, are caught
  // with empty handlers so that they fall through to the one message below.
  try {
    return std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  Print(LOG_ERROR, "%s: cannot allocate %llu bytes of voxels", what,
        static_cast<unsigned long long>(bytes));
  return nullptr;
}

// Applies the same limit, zero fill and messages as AllocateRasterBuffer, but hands the vector to
// a single owner.
std::unique_ptr<std::vector<uint8_t>> AllocateRasterVector(uint64_t bytes, const char* what) {
  if (bytes > PhysicalMemoryBytes() || bytes > std::numeric_limits<size_t>::max()) {
    Print(LOG_ERROR, "%s: %llu bytes of voxels exceed the machine's memory", what,
          static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  try {
    return std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  Print(LOG_ERROR, "%s: cannot allocate %llu bytes of voxels", what,
        static_cast<unsigned long long>(bytes));
  return nullptr;
}

// Takes a snapshot of the raster's pointer, buffer length and row layout; it holds no ownership,
// so the raster's buffer must outlive the view. With `aligned` rows start every stride of whole 4
// bytes, otherwise they follow each other without padding.
RowView::RowView(const Raster& raster, bool aligned) {
  const glm::ivec3& size = raster.GetSize();
  // One view type serves reading and writing, so constness is dropped here. A view made from a
  // const raster must only be read through.
  base = const_cast<uint8_t*>(raster.GetData());
  length = base ? raster.GetBufferSize() : 0;
  rowBytes = static_cast<uint64_t>(raster.GetBytesPerVoxel()) * static_cast<uint64_t>(size.x);
  stride = aligned ? raster.GetScanLineSizeAligned() : rowBytes;
  height = size.y;
  depth = size.z;
}

// Returns the start of a row, or null when the coordinates are out of range or the buffer ends
// before the row does. The length is that of the real buffer, not the one computed from type and
// size, so a buffer that is too short yields null instead of a read past its end.
uint8_t* RowView::Row(int y, int z) const {
  if (!base || y < 0 || z < 0 || y >= height || z >= depth) return nullptr;
  const uint64_t index = static_cast<uint64_t>(z) * static_cast<uint64_t>(height) + y;
  uint64_t offset;
  if (__builtin_mul_overflow(index, stride, &offset)) return nullptr;
  // The first test keeps the subtraction from wrapping below zero. Only rowBytes must fit, not the
  // whole stride, so the last row may lack its padding: three 16-bit voxels need 6 bytes although
  // their stride is 8.
  if (offset > length || length - offset < rowBytes) return nullptr;
  return base + offset;
}

}  // namespace Voxels

using Voxels::RowView;

// ---------------------------------------------------------------------------
// Data type helpers

bool Raster::IsValidDataType(int type) { return type >= R8 && type <= RGBAHF; }

int Raster::GetBytesPerVoxel(DataType type) {
  return IsValidDataType(type) ? kBytesPerVoxel[type] : 0;
}

int Raster::GetChannelCount(DataType type) {
  // The ranges are tested from the top down because the half types lie above the float types, and
  // those above the integer types. Among the integers every three values add a channel: 7 / 3 + 1
  // is 3.
  if (!IsValidDataType(type)) return 0;
  if (type >= RHF) return type - RHF + 1;
  if (type >= RF) return type - RF + 1;
  return type / 3 + 1;
}

Raster::SampleType Raster::GetSampleType(DataType type) {
  // An invalid type is reported as UInt8 rather than as an error, so a caller that must tell them
  // apart checks IsValidDataType first.
  if (!IsValidDataType(type)) return SampleType::UInt8;
  if (type >= RHF) return SampleType::Half;
  if (type >= RF) return SampleType::Float;
  switch (type % 3) {
    case 0: return SampleType::UInt8;
    case 1: return SampleType::UInt16;
    default: return SampleType::UInt32;
  }
}

int Raster::GetBytesPerSample(DataType type) {
  const int channels = GetChannelCount(type);
  // The channel count is 0 exactly for an invalid type, and the test keeps that from becoming a
  // division by zero.
  return channels ? GetBytesPerVoxel(type) / channels : 0;
}

// The inverse of GetSampleType and GetChannelCount. Integer types of the same sample lie three
// apart, one step per channel, while float and half types lie next to each other. A bad channel
// count or sample gives -1, which ConstructEmpty and ConstructFromData refuse.
Raster::DataType Raster::MakeDataType(SampleType sample, int channels) {
  if (channels < 1 || channels > 4) return static_cast<DataType>(-1);
  switch (sample) {
    case SampleType::UInt8: return static_cast<DataType>(R8 + 3 * (channels - 1));
    case SampleType::UInt16: return static_cast<DataType>(R16 + 3 * (channels - 1));
    case SampleType::UInt32: return static_cast<DataType>(R32 + 3 * (channels - 1));
    case SampleType::Float: return static_cast<DataType>(RF + channels - 1);
    case SampleType::Half: return static_cast<DataType>(RHF + channels - 1);
  }
  return static_cast<DataType>(-1);
}

bool Raster::IsIntegerType(DataType type) { return type >= R8 && type <= RGBA32; }

uint64_t Raster::GetScanLineSizeAligned(DataType type, int width) {
  if (!IsValidDataType(type) || width < 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(GetBytesPerVoxel(type)) * width;
  // Rounds up to a multiple of 4: five voxels of 3 bytes make 15 and become 16, while 16 stays 16.
  return (bytes + 3) & ~uint64_t{3};
}

// Gives the bytes of a whole volume with padded rows, or the largest 64-bit value as a mark for an
// invalid type, a negative size or an overflow. A 16-bit raster of 3 x 2 x 4 has rows of 6 bytes
// padded to 8, so 8 * 2 * 4 = 64. A zero extent is no error and gives 0.
uint64_t Raster::ComputeDataSize(DataType type, const glm::ivec3& size) {
  constexpr uint64_t kInvalid = std::numeric_limits<uint64_t>::max();
  if (!IsValidDataType(type) || HasNegative(size)) return kInvalid;
  uint64_t bytes = GetScanLineSizeAligned(type, size.x);
  if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(size.y), &bytes)) return kInvalid;
  if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(size.z), &bytes)) return kInvalid;
  return bytes;
}

// ---------------------------------------------------------------------------
// Construction and properties

Raster::Raster() = default;
Raster::~Raster() = default;

// Cannot report failure itself: a refused type, size or allocation leaves a default raster, so
// test Valid() before use.
Raster::Raster(DataType type, const glm::ivec3& size) : Raster(ConstructEmpty(type, size)) {}

// Stores its arguments unchecked. The factories below check type and size before they come here,
// and GetDataSize relies on that.
Raster::Raster(DataType type, const glm::ivec3& size, std::shared_ptr<std::vector<uint8_t>> data)
    : m_type(type), m_size(size), m_data(std::move(data)) {}

Raster Raster::ConstructEmpty(DataType type, const glm::ivec3& size) {
  if (!IsValidDataType(type)) {
    Print(LOG_ERROR, "Raster: invalid data type %d", static_cast<int>(type));
    return Raster();
  }
  if (HasNegative(size)) {
    Print(LOG_ERROR, "Raster: invalid size %d x %d x %d", size.x, size.y, size.z);
    return Raster();
  }
  // A zero extent keeps its type and size but gets no buffer, so Valid() is false although nothing
  // went wrong and nothing is printed.
  if (HasZero(size)) return Raster(type, size, nullptr);
  const uint64_t bytes = ComputeDataSize(type, size);
  if (bytes == std::numeric_limits<uint64_t>::max()) {
    Print(LOG_ERROR, "Raster: size %d x %d x %d of type %d is too large", size.x, size.y, size.z,
          static_cast<int>(type));
    return Raster();
  }
  auto data = Voxels::AllocateRasterBuffer(bytes, "Raster");
  if (!data) return Raster();
  return Raster(type, size, std::move(data));
}

// Shares the caller's buffer instead of copying it. Only type and size are checked: a null buffer
// gives a raster that is not Valid(), and one shorter than GetDataSize() is accepted, with its
// missing rows handled wherever rows are fetched.
Raster Raster::ConstructFromData(DataType type, const glm::ivec3& size,
                                 std::shared_ptr<std::vector<uint8_t>> data) {
  if (!IsValidDataType(type) || HasNegative(size) ||
      ComputeDataSize(type, size) == std::numeric_limits<uint64_t>::max()) {
    Print(LOG_ERROR, "Raster: refused a buffer of type %d and size %d x %d x %d",
          static_cast<int>(type), size.x, size.y, size.z);
    return Raster();
  }
  return Raster(type, size, std::move(data));
}

// Says that there is some data, not that the buffer covers the whole volume; row loops must still
// test the pointer they get for each row.
bool Raster::Valid() const {
  return m_size.x > 0 && m_size.y > 0 && m_size.z > 0 && m_data && !m_data->empty();
}

uint64_t Raster::GetDataSize() const {
  // Every stored type and size was checked on construction, so this is exact.
  return ComputeDataSize(m_type, m_size);
}

// The bytes really held, which can differ from the GetDataSize() computed from type and size when
// the buffer came through ConstructFromData.
size_t Raster::GetBufferSize() const { return m_data ? m_data->size() : 0; }

uint8_t* Raster::GetData() { return m_data && !m_data->empty() ? m_data->data() : nullptr; }
const uint8_t* Raster::GetData() const {
  return m_data && !m_data->empty() ? m_data->data() : nullptr;
}

const uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) const {
  // The choice of `aligned` must match how the rows were stored: for three 16-bit voxels, row 1
  // starts at byte 8 when padded and at byte 6 when packed.
  const uint8_t* row = RowView(*this, aligned).Row(y, z);
  if (!row) {
    Print(LOG_WARNING, "Raster: row %d of plane %d is outside the %d x %d x %d raster", y, z,
          m_size.x, m_size.y, m_size.z);
  }
  return row;
}

uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) {
  return const_cast<uint8_t*>(static_cast<const Raster&>(*this).GetScanLinePtr(y, z, aligned));
}

// ---------------------------------------------------------------------------
// Resampling, cropping, placing

Raster Raster::Resize(const glm::ivec3& size, bool alignRows) const {
  // Picks the nearest source voxel for each target voxel without blending, so no new values arise
  // and labels stay intact. `alignRows` describes the rows of the source and of the result alike;
  // packed rows leave the end of the result's buffer, which is sized for padded ones, unused.
  if (!Valid()) {
    Print(LOG_WARNING, "Raster::Resize: the source holds no data");
    return Raster();
  }
  Raster result = ConstructEmpty(m_type, size);
  if (!result.Valid()) return result;

  // Source index of every target index, per axis: floor((i + 0.5) old / new)
  // in exact integer arithmetic.
  auto map = [](int from, int to) {
    std::vector<int> m(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
      // Samples at voxel centres. Going from 4 to 2 gives (1 * 4) / 4 = 1 and (3 * 4) / 4 = 3;
      // going from 2 to 4 gives 0, 0, 1, 1. The result stays below `from` because 2i + 1 is below
      // 2 * to.
      m[i] = static_cast<int>((2 * int64_t{i} + 1) * from / (2 * int64_t{to}));
    }
    return m;
  };
  const std::vector<int> mx = map(m_size.x, size.x);
  const std::vector<int> my = map(m_size.y, size.y);
  const std::vector<int> mz = map(m_size.z, size.z);

  const RowView src(*this, alignRows);
  const RowView dst(result, alignRows);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* s = src.Row(my[y], mz[z]);
      uint8_t* d = dst.Row(y, z);
      if (!s || !d) continue;  // a row past a short buffer reads as zeros
      for (int x = 0; x < size.x; ++x) std::memcpy(d + x * bpv, s + mx[x] * bpv, bpv);
    }
  }
  return result;
}

Raster Raster::Crop(const glm::ivec3& offset, const glm::ivec3& size) const {
  if (HasNegative(size)) {
    Print(LOG_WARNING, "Raster::Crop: refused the negative size %d x %d x %d", size.x, size.y,
          size.z);
    return Raster();
  }
  // An empty box is an ordinary request and returns an empty raster without a warning, unlike a
  // box that misses the raster.
  if (HasZero(size)) return Raster();
  glm::ivec3 lo, hi;
  if (!Valid() || !ClipBox(offset, size, m_size, lo, hi)) {
    Print(LOG_WARNING,
          "Raster::Crop: the box at %d, %d, %d of %d x %d x %d lies outside the %d x %d x %d "
          "raster",
          offset.x, offset.y, offset.z, size.x, size.y, size.z, m_size.x, m_size.y, m_size.z);
    return Raster();
  }
  // The result has the clipped size, so its first voxel is the source's `lo`, not `offset`, when
  // the box starts before the raster.
  Raster result = ConstructEmpty(m_type, hi - lo);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  const size_t skip = static_cast<size_t>(lo.x) * bpv;
  for (int z = lo.z; z < hi.z; ++z) {
    for (int y = lo.y; y < hi.y; ++y) {
      int ay, az;
      // Only a hint to the cache about a row the loop will reach soon; the copied result does not
      // depend on it. The null test avoids adding the skip to a null pointer.
      if (Voxels::RowAhead(y, z, Voxels::kRowsAhead, lo.y, hi.y, hi.z, ay, az)) {
        const uint8_t* ahead = src.Row(ay, az);
        Voxels::PrefetchBytes<0>(ahead ? ahead + skip : nullptr, dst.rowBytes);
      }
      const uint8_t* s = src.Row(y, z);
      uint8_t* d = dst.Row(y - lo.y, z - lo.z);
      if (s && d) std::memcpy(d, s + skip, dst.rowBytes);
    }
  }
  return result;
}

bool Raster::Place(const Raster& source, const glm::ivec3& position) {
  if (!source.Valid()) return false;  // nothing to copy
  VLASSERT(source.m_type == m_type, "Different datatypes!");
  // The mismatch is tested again after the assertion so that the refusal does not depend on what
  // the assertion does.
  if (source.m_type != m_type) return false;
  glm::ivec3 lo, hi;
  if (!Valid() || !ClipBox(position, source.m_size, m_size, lo, hi)) {
    Print(LOG_WARNING,
          "Raster::Place: a %d x %d x %d raster at %d, %d, %d lies outside the %d x %d x %d "
          "raster",
          source.m_size.x, source.m_size.y, source.m_size.z, position.x, position.y, position.z,
          m_size.x, m_size.y, m_size.z);
    return false;
  }
  // The overlapping rows would otherwise be copied onto each other with memcpy, which is
  // undefined. The cropped copy has its own buffer, so the inner call does not come back here. For
  // a source 10 wide at -2 in a raster 10 wide, lo is 0 and hi is 8, and the crop starts at 2.
  if (source.m_data == m_data) {
    // Placing a raster into itself: copy the source part out first.
    return Place(source.Crop(lo - position, hi - lo), lo);
  }
  const RowView src(source, true);
  const RowView dst(*this, true);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  const size_t srcSkip = static_cast<size_t>(lo.x - position.x) * bpv;
  const size_t dstSkip = static_cast<size_t>(lo.x) * bpv;
  const size_t bytes = static_cast<size_t>(hi.x - lo.x) * bpv;
  for (int z = lo.z; z < hi.z; ++z) {
    for (int y = lo.y; y < hi.y; ++y) {
      const uint8_t* s = src.Row(y - position.y, z - position.z);
      uint8_t* d = dst.Row(y, z);
      // A target row missing from this raster's own short buffer is skipped, and the call still
      // returns true.
      if (!d) continue;
      if (s) {
        std::memcpy(d + dstSkip, s + srcSkip, bytes);
      } else {
        std::memset(d + dstSkip, 0, bytes);  // past the source's short buffer
      }
    }
  }
  return true;
}

bool Raster::PlaceUpSampled(const Raster& source, const glm::ivec3& factor,
                            const glm::ivec3& position) {
  if (!source.Valid()) return false;
  VLASSERT(source.m_type == m_type, "Different datatypes!");
  if (source.m_type != m_type) return false;
  if (factor.x < 1 || factor.y < 1 || factor.z < 1) {
    Print(LOG_WARNING, "Raster::PlaceUpSampled: refused the factor %d, %d, %d", factor.x, factor.y,
          factor.z);
    return false;
  }
  // The up-sampled extent, clamped to what an int box can describe (the clip
  // below keeps only the part inside this raster anyway).
  glm::ivec3 extent;
  // The product is taken in 64 bits first, since size times factor can exceed an int long before
  // the minimum is applied.
  for (int a = 0; a < 3; ++a) {
    const int64_t e = int64_t{source.m_size[a]} * factor[a];
    extent[a] = static_cast<int>(std::min<int64_t>(e, std::numeric_limits<int>::max()));
  }
  glm::ivec3 lo, hi;
  if (!Valid() || !ClipBox(position, extent, m_size, lo, hi)) {
    Print(LOG_WARNING,
          "Raster::PlaceUpSampled: a %d x %d x %d raster up-sampled at %d, %d, %d lies outside "
          "the %d x %d x %d raster",
          source.m_size.x, source.m_size.y, source.m_size.z, position.x, position.y, position.z,
          m_size.x, m_size.y, m_size.z);
    return false;
  }
  // Works from a full copy, because rows written here could be source rows still to be read.
  if (source.m_data == m_data) {
    return PlaceUpSampled(source.Crop({0, 0, 0}, source.m_size), factor, position);
  }
  const RowView src(source, true);
  const RowView dst(*this, true);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  const size_t bytes = static_cast<size_t>(hi.x - lo.x) * bpv;
  const uint8_t* previous = nullptr;  // the last target row built
  int previousSy = -1, previousSz = -1;
  for (int z = lo.z; z < hi.z; ++z) {
    // The clip guarantees z >= position.z, so the difference is not negative and the division
    // rounds down. With position -1 and factor 3, planes 0 and 1 read source plane 0 and plane 2
    // reads plane 1.
    const int sz = static_cast<int>((int64_t{z} - position.z) / factor.z);
    for (int y = lo.y; y < hi.y; ++y) {
      const int sy = static_cast<int>((int64_t{y} - position.y) / factor.y);
      uint8_t* d = dst.Row(y, z);
      if (!d) continue;
      d += static_cast<size_t>(lo.x) * bpv;
      // Rows that fall on the same source row have equal content, so the row just built is copied
      // whole instead of voxel by voxel. With factor 2 and position 0, rows 0 and 1 both come from
      // source row 0. A row of zeros for a missing source row is reused the same way.
      if (previous && sy == previousSy && sz == previousSz) {
        std::memcpy(d, previous, bytes);  // a repeated source row
        continue;
      }
      const uint8_t* s = src.Row(sy, sz);
      if (!s) {
        std::memset(d, 0, bytes);
      } else {
        for (int x = lo.x; x < hi.x; ++x) {
          const int64_t sx = (int64_t{x} - position.x) / factor.x;
          std::memcpy(d + static_cast<size_t>(x - lo.x) * bpv, s + sx * bpv, bpv);
        }
      }
      previous = d;
      previousSy = sy;
      previousSz = sz;
    }
  }
  return true;
}

bool Raster::PlaceResized(const Raster& source, const glm::ivec3& position,
                          const glm::ivec3& size) {
  if (!source.Valid()) return false;
  VLASSERT(source.m_type == m_type, "Different datatypes!");
  if (source.m_type != m_type) return false;
  // Resizes with padded rows because Place reads padded rows. A refused size gives a raster
  // without data, for which Place returns false.
  return Place(source.Resize(size, true), position);
}

// ---------------------------------------------------------------------------
// Channels and mirroring

Raster Raster::Combine(const Raster& a, const Raster& b) {
  const Raster* inputs[] = {&a, &b};
  return CombineList(inputs, 2);
}

Raster Raster::Combine(const Raster& a, const Raster& b, const Raster& c) {
  const Raster* inputs[] = {&a, &b, &c};
  return CombineList(inputs, 3);
}

Raster Raster::Combine(const Raster& a, const Raster& b, const Raster& c, const Raster& d) {
  const Raster* inputs[] = {&a, &b, &c, &d};
  return CombineList(inputs, 4);
}

// Appends the channels of the inputs in the order given. All inputs must have the same data type,
// so also the same channel count: two 2-channel rasters make one with 4 channels, the first
// filling channels 0 and 1 and the second 2 and 3. `count` must be at least 1, as the first input
// sets type and size.
Raster Raster::CombineList(const Raster* const* inputs, int count) {
  const Raster& first = *inputs[0];
  bool sameType = true, sameSize = true;
  int channels = 0;
  for (int i = 0; i < count; ++i) {
    sameType = sameType && inputs[i]->m_type == first.m_type;
    sameSize = sameSize && inputs[i]->m_size == first.m_size;
    channels += GetChannelCount(inputs[i]->m_type);
  }
  VLASSERT(sameType, "Different datatypes!");
  VLASSERT(sameSize, "Different size!");
  VLASSERT(channels <= 4, "Too many channels. 4 is maximum!");
  if (!sameType || !sameSize || channels > 4) return Raster();
  // Checked before any allocation, and the message counts inputs from 1.
  for (int i = 0; i < count; ++i) {
    if (!inputs[i]->Valid()) {
      Print(LOG_WARNING, "Raster::Combine: input %d holds no data", i + 1);
      return Raster();
    }
  }
  const SampleType sample = GetSampleType(first.m_type);
  Raster result = ConstructEmpty(MakeDataType(sample, channels), first.m_size);
  if (!result.Valid()) return result;
  const RowView dst(result, true);
  int dstChannel = 0;
  for (int i = 0; i < count; ++i) {
    const RowView src(*inputs[i], true);
    const int srcChannels = GetChannelCount(inputs[i]->m_type);
    DispatchSample(sample, [&](auto tag) {
      using T = decltype(tag);
      for (int z = 0; z < first.m_size.z; ++z) {
        for (int y = 0; y < first.m_size.y; ++y) {
          const uint8_t* s = src.Row(y, z);
          uint8_t* d = dst.Row(y, z);
          if (!s || !d) continue;
          for (int c = 0; c < srcChannels; ++c) {
            // Writes one channel into the interleaved target and leaves its other channels to the
            // other passes; dstChannel is the number of channels filled by earlier inputs.
            Voxels::CopyChannelRow<T>(s, srcChannels, c, d, channels, dstChannel + c,
                                      static_cast<size_t>(first.m_size.x));
          }
        }
      }
    });
    dstChannel += srcChannels;
  }
  return result;
}

Raster Raster::ExtractChannel(int channel) const {
  const int channels = GetChannelCount(m_type);
  if (!Valid() || channel < 0 || channel >= channels) {
    Print(LOG_WARNING, "Raster::ExtractChannel: refused channel %d of a raster with %d channels%s",
          channel, channels, Valid() ? "" : " and no data");
    return Raster();
  }
  // The sample type is kept and only the channel count drops to 1, so no value is converted.
  const SampleType sample = GetSampleType(m_type);
  Raster result = ConstructEmpty(MakeDataType(sample, 1), m_size);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  DispatchSample(sample, [&](auto tag) {
    using T = decltype(tag);
    for (int z = 0; z < m_size.z; ++z) {
      for (int y = 0; y < m_size.y; ++y) {
        const uint8_t* s = src.Row(y, z);
        uint8_t* d = dst.Row(y, z);
        if (s && d) {
          Voxels::CopyChannelRow<T>(s, channels, channel, d, 1, 0, static_cast<size_t>(m_size.x));
        }
      }
    }
  });
  return result;
}

Raster Raster::MirrorY() const {
  if (!Valid()) return Raster();
  Raster result = ConstructEmpty(m_type, m_size);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  for (int z = 0; z < m_size.z; ++z) {
    for (int y = 0; y < m_size.y; ++y) {
      // Row 0 of each plane comes from the last source row; planes keep their order and voxels
      // their order within a row.
      const uint8_t* s = src.Row(m_size.y - 1 - y, z);
      uint8_t* d = dst.Row(y, z);
      if (s && d) std::memcpy(d, s, dst.rowBytes);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Pyramids

Raster Raster::DownSample(int K) const {
  // The arity says how many children a node has: 4 halves x and y and keeps z (step 1), 8 halves z
  // as well (step 2).
  if (K != 4 && K != 8) {
    Print(LOG_WARNING, "Raster::DownSample: refused the tree arity %d (4 or 8)", K);
    return Raster();
  }
  if (!Valid()) return Raster();
  const int zStep = K / 4;
  // Odd extents round down and lose their last voxel: 5 becomes 2, reading voxels 0 and 2. An
  // extent of 1 that is halved becomes 0, and the result then has a size but no data. DownSample2X
  // rounds up instead.
  const glm::ivec3 size(m_size.x / 2, m_size.y / 2, m_size.z / zStep);
  Raster result = ConstructEmpty(m_type, size);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* s = src.Row(2 * y, zStep * z);
      uint8_t* d = dst.Row(y, z);
      if (!s || !d) continue;
      // Gives the same bytes as the general loop; the constant length lets each memcpy become a
      // plain load and store.
      if (bpv == 2) {
        for (int x = 0; x < size.x; ++x) std::memcpy(d + 2 * x, s + 4 * x, 2);
      } else {
        for (int x = 0; x < size.x; ++x) std::memcpy(d + x * bpv, s + 2 * x * bpv, bpv);
      }
    }
  }
  return result;
}

// Halves x and y, and z on request, with odd extents rounded up so that the last voxel still
// counts: 5 becomes 3. In mask mode the voxel at the even position is taken, since a mean of two
// labels would be a different label; otherwise the rows that cover a target row go to the mean
// kernel together.
Raster Raster::DownSample2X(bool maskMode, bool halveZ) const {
  if (!Valid()) return Raster();
  const glm::ivec3 size((m_size.x + 1) / 2, (m_size.y + 1) / 2,
                        halveZ ? (m_size.z + 1) / 2 : m_size.z);
  Raster result = ConstructEmpty(m_type, size);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  const size_t bpv = static_cast<size_t>(GetBytesPerVoxel());
  const int zStep = halveZ ? 2 : 1;

  if (maskMode) {
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        // Stays inside the source for odd extents too: with 5 rows, target row 2 reads source row
        // 4, the last one.
        const uint8_t* s = src.Row(2 * y, zStep * z);
        uint8_t* d = dst.Row(y, z);
        if (!s || !d) continue;
        switch (bpv) {
          case 1:
            for (int x = 0; x < size.x; ++x) d[x] = s[2 * x];
            break;
          case 2:
            for (int x = 0; x < size.x; ++x) std::memcpy(d + 2 * x, s + 4 * x, 2);
            break;
          default:
            for (int x = 0; x < size.x; ++x) std::memcpy(d + x * bpv, s + 2 * x * bpv, bpv);
        }
      }
    }
    return result;
  }

  // Rows beyond a short source buffer take part as zeros.
  std::vector<uint8_t> zeroRow;
  const int channels = GetChannelCount(m_type);
  DispatchSample(GetSampleType(m_type), [&](auto tag) {
    using T = decltype(tag);
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        uint8_t* d = dst.Row(y, z);
        if (!d) continue;
        // Holds up to 2 rows from each of up to 2 planes. At an odd far edge the loops stop early,
        // leaving 2 rows or 1, so rowCount tells the kernel how many take part instead of counting
        // rows that do not exist.
        const uint8_t* rows[4];
        int rowCount = 0;
        for (int dz = 0; dz < zStep; ++dz) {
          const int sz = zStep * z + dz;
          if (sz >= m_size.z) break;
          for (int dy = 0; dy < 2; ++dy) {
            const int sy = 2 * y + dy;
            if (sy >= m_size.y) break;
            const uint8_t* s = src.Row(sy, sz);
            if (!s) {
              if (zeroRow.empty()) zeroRow.assign(static_cast<size_t>(src.rowBytes), 0);
              s = zeroRow.data();
            }
            rows[rowCount++] = s;
          }
        }
        Voxels::DownSample2XMeanRow<T>(rows, rowCount, channels, m_size.x, d, size.x);
      }
    }
  });
  return result;
}

// ---------------------------------------------------------------------------
// Sample conversions

Raster Raster::ConvertTo8Bit() const {
  if (!Valid()) return Raster();
  const int channels = GetChannelCount(m_type);
  // Keeps the channel count and changes only the sample type, so each row can be converted as one
  // flat run of width times channels samples. The source stays as it is.
  Raster result = ConstructEmpty(MakeDataType(SampleType::UInt8, channels), m_size);
  if (!result.Valid()) return result;
  const RowView src(*this, true);
  const RowView dst(result, true);
  const size_t samples = static_cast<size_t>(m_size.x) * channels;
  DispatchSample(GetSampleType(m_type), [&](auto tag) {
    using T = decltype(tag);
    for (int z = 0; z < m_size.z; ++z) {
      for (int y = 0; y < m_size.y; ++y) {
        const uint8_t* s = src.Row(y, z);
        uint8_t* d = dst.Row(y, z);
        if (s && d) Voxels::ConvertRowTo8Bit<T>(s, d, samples);
      }
    }
  });
  return result;
}

void Raster::FixBigEndian() {
  if (!Valid()) return;
  const RowView rows(*this, true);
  const size_t samples = static_cast<size_t>(m_size.x) * GetChannelCount(m_type);
  DispatchSample(GetSampleType(m_type), [&](auto tag) {
    using T = decltype(tag);
    for (int z = 0; z < m_size.z; ++z) {
      for (int y = 0; y < m_size.y; ++y) {
        // Works in place on the samples of each row and leaves the padding alone. Rows that a
        // short buffer lacks are passed over.
        if (uint8_t* row = rows.Row(y, z)) Voxels::ByteSwapRow<T>(row, samples);
      }
    }
  });
}

void Raster::FixSigned() {
  if (!Valid()) return;
  // Refused before any row is touched, so a float raster stays unchanged.
  if (!IsIntegerType(m_type)) {
    Print(LOG_WARNING, "Raster::FixSigned: refused for the float type %d",
          static_cast<int>(m_type));
    return;
  }
  const RowView rows(*this, true);
  const size_t samples = static_cast<size_t>(m_size.x) * GetChannelCount(m_type);
  const SampleType sample = GetSampleType(m_type);
  for (int z = 0; z < m_size.z; ++z) {
    for (int y = 0; y < m_size.y; ++y) {
      uint8_t* row = rows.Row(y, z);
      if (!row) continue;
      switch (sample) {
        case SampleType::UInt8: Voxels::FlipSignRow<uint8_t>(row, samples); break;
        case SampleType::UInt16: Voxels::FlipSignRow<uint16_t>(row, samples); break;
        // Stands for UInt32: the float and half types have already returned above.
        default: Voxels::FlipSignRow<uint32_t>(row, samples); break;
      }
    }
  }
}

void Raster::AssignMemoryReservation(const MemoryReservation& reservation) {
  // The reservation rides in the buffer's own ownership block (an aliasing
  // pointer), so it ends exactly when the last holder of this buffer goes.
  struct Holder {
    std::shared_ptr<std::vector<uint8_t>> data;
    MemoryReservation reservation;
  };
  auto holder = std::make_shared<Holder>(Holder{m_data, reservation});
  // Taken before the holder is moved from. The new pointer addresses the same bytes but owns the
  // holder, so rasters that later share m_data carry the reservation with them. Comparing m_data
  // pointers, as Place does, still recognises the same buffer.
  std::vector<uint8_t>* bytes = holder->data.get();
  m_data = std::shared_ptr<std::vector<uint8_t>>(std::move(holder), bytes);
}

// ---------------------------------------------------------------------------

uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& lo, const glm::ivec3& hi) {
  // Returns the largest byte in the box [lo, hi), clipped to the raster. A result of 0 can also
  // mean no data, a type that is not 8-bit or a box with nothing inside.
  if (!raster.Valid()) return 0;
  if (Raster::GetSampleType(raster.GetDataType()) != Raster::SampleType::UInt8) {
    Print(LOG_WARNING, "GetMaxValue: refused the raster type %d (8-bit types only)",
          static_cast<int>(raster.GetDataType()));
    return 0;
  }
  glm::ivec3 a, b;
  // Differences are taken in 64 bits because hi - lo can overflow an int. A reversed box becomes 0
  // wide, which ClipBox rejects. For lo -5 and hi 3 the box is 8 wide and clips to [0, 3).
  const glm::ivec3 box(static_cast<int>(std::clamp<int64_t>(int64_t{hi.x} - lo.x, 0, INT32_MAX)),
                       static_cast<int>(std::clamp<int64_t>(int64_t{hi.y} - lo.y, 0, INT32_MAX)),
                       static_cast<int>(std::clamp<int64_t>(int64_t{hi.z} - lo.z, 0, INT32_MAX)));
  if (!ClipBox(lo, box, raster.GetSize(), a, b)) return 0;
  const RowView rows(raster, true);
  const size_t bpv = static_cast<size_t>(raster.GetBytesPerVoxel());
  uint8_t best = 0;
  for (int z = a.z; z < b.z; ++z) {
    for (int y = a.y; y < b.y; ++y) {
      const uint8_t* row = rows.Row(y, z);
      if (!row) continue;
      const uint8_t* end = row + b.x * bpv;
      // Runs over bytes rather than voxels, so the maximum covers all channels together.
      for (const uint8_t* p = row + a.x * bpv; p < end; ++p) best = std::max(best, *p);
    }
  }
  return best;
}
