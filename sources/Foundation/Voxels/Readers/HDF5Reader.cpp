/*
 * Reads Imaris volumes, which are HDF5 files, through one file handle and one open "DataSet" group
 * that the reader owns. OpenFile checks the layout and fills the size, type, level, frame and
 * channel members; block reads, the histogram measure and the scene readers depend on what it
 * leaves there. A block is read channel by channel, clipped to the stored level, and the channels
 * are then combined into one raster. A refused file leaves the reader with no size, frames or
 * channels. Calls into the HDF5 library are grouped under a CallLock, and Id objects close their
 * handles when they go out of scope.
 */
#include "Foundation/Voxels/Readers/HDF5Reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "Foundation/Voxels/Readers/internal/HDF5Support.h"
#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

using VelmoraHDF5::CallLock;
using VelmoraHDF5::Id;

namespace {

// Caps the level count found by OpenFile; further levels in the file are ignored.
constexpr int kMaxResolutionLayers = 8;
// Scene tables larger than this many numbers are not read: a damaged extent
// must not turn into an allocation of that size.
constexpr hsize_t kMaxSceneValues = hsize_t{1} << 28;

std::string LevelName(int level) { return "ResolutionLevel " + std::to_string(level); }
std::string TimePointName(int frame) { return "TimePoint " + std::to_string(frame); }
std::string ChannelName(int channel) { return "Channel " + std::to_string(channel); }

// A whole decimal integer, blanks around it allowed; nothing otherwise.
std::optional<long long> ParseInteger(const std::optional<std::string>& text) {
  // Absent text and malformed text give the same answer, so callers need only one test. For
  // example " 512 " gives 512, while "12.5" stops at the point and gives nothing.
  if (!text) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // strtoll reports overflow only through errno, which is why errno is cleared before the call. An
  // end pointer that has not moved means there were no digits.
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

// Missing or unreadable text counts as 0. The classic locale keeps the point as decimal separator
// whatever locale the program runs in.
float ParseFloat(const std::optional<std::string>& text) {
  if (!text) return 0.0f;
  std::istringstream stream(*text);
  stream.imbue(std::locale::classic());
  float value = 0.0f;
  stream >> value;
  return stream.fail() ? 0.0f : value;
}

// The dimensions of a dataset (empty when it has none or cannot be asked).
std::vector<hsize_t> Extent(hid_t dataset) {
  CallLock lock;
  Id space(H5Dget_space(dataset));
  if (!space.Valid()) return {};
  const int rank = H5Sget_simple_extent_ndims(space.Get());
  // Rank 0 is a scalar, a negative rank is a failed call, and 32 is the highest rank HDF5 allows.
  // The dimensions come slowest first, so image data reads as z, y, x.
  if (rank <= 0 || rank > 32) return {};
  std::vector<hsize_t> dims(static_cast<size_t>(rank));
  H5Sget_simple_extent_dims(space.Get(), dims.data(), nullptr);
  return dims;
}

// A 2-D table of numbers read whole with the memory type; false when it is not
// 2-D, is too large or cannot be read.
template <typename T>
bool ReadTable(hid_t location, const std::string& name, hid_t memType, std::vector<T>& values,
               hsize_t& rows, hsize_t& columns) {
  Id dataset = VelmoraHDF5::OpenDataset(location, name);
  if (!dataset.Valid()) return false;
  const std::vector<hsize_t> dims = Extent(dataset.Get());
  // Dividing the limit instead of multiplying the dimensions keeps a huge extent from overflowing
  // the test. With 4 columns, up to 2^28 / 4 = 67108864 rows pass. Zero columns are let through
  // without a division by zero.
  if (dims.size() != 2 || (dims[1] != 0 && dims[0] > kMaxSceneValues / dims[1])) return false;
  rows = dims[0];
  columns = dims[1];
  values.assign(static_cast<size_t>(rows * columns), T{});
  // An empty table is a success with no values, so callers must look at rows before using them.
  // The dimensions are set by now, but on the earlier failures they keep their old values.
  if (values.empty()) return true;
  CallLock lock;
  // HDF5 converts from the stored number type to memType, which must match T.
  return H5Dread(dataset.Get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

// The path below "DataSet" of the first time point, channel group or "Data"
// dataset that is missing for frames 0 to frames - 1 at any of the levels;
// empty when all are there.
std::string FirstMissingTimePoint(hid_t dataSet, int levels, int frames, int channels) {
  // Goes level by level, then frame by frame, and returns at the first gap, for example
  // "ResolutionLevel 1/TimePoint 3/Channel 0/Data". With frames at 0 only the level groups
  // themselves are checked.
  for (int r = 0; r < levels; ++r) {
    Id level = VelmoraHDF5::OpenGroup(dataSet, LevelName(r));
    if (!level.Valid()) return LevelName(r);
    for (int t = 0; t < frames; ++t) {
      const std::string point = LevelName(r) + "/" + TimePointName(t);
      Id time = VelmoraHDF5::OpenGroup(level.Get(), TimePointName(t));
      if (!time.Valid()) return point;
      for (int c = 0; c < channels; ++c) {
        if (!VelmoraHDF5::Exists(time.Get(), ChannelName(c)) ||
            !VelmoraHDF5::Exists(time.Get(), ChannelName(c) + "/Data")) {
          return point + "/" + ChannelName(c) + "/Data";
        }
      }
    }
  }
  return {};
}

}  // namespace

HDF5Reader::HDF5Reader() = default;

HDF5Reader::~HDF5Reader() {
  // The group is closed before the file it belongs to: HDF5 by default keeps a file open
  // underneath while objects in it are still open.
  Id(m_dataSetGroup).Reset();
  Id(m_fileId).Reset();
}

// Common exit for files OpenFile turns down: logs the reason, closes the handles and clears the
// counts so that later reads find nothing. It returns false throughout. The handles are set to -1
// so that the destructor does not close them a second time.
bool HDF5Reader::Refuse(const std::string& why) {
  VLERROR("%s is not read as an Imaris file: %s", m_path.c_str(), why.c_str());
  Id(m_dataSetGroup).Reset();
  Id(m_fileId).Reset();
  m_dataSetGroup = -1;
  m_fileId = -1;
  m_size = glm::ivec3(0);
  m_frameCount = 0;
  m_resolutionLayers = 0;
  m_channelCount = 0;
  m_fileChannelCount = 0;
  return false;
}

// May be called again on the same reader: the handles of the previous file are closed first. The
// checks run from cheap to costly, and each failure ends in Refuse.
void HDF5Reader::OpenFile(std::string path) {
  Id(m_dataSetGroup).Reset();
  Id(m_fileId).Reset();
  m_dataSetGroup = m_fileId = -1;
  m_path = SB::FileSystem::GetNativePathString(boost::filesystem::path(path));
  VelmoraHDF5::SilenceErrorStack();

  {
    CallLock lock;
    // H5Fis_hdf5 gives 0 for another format and a negative value when the file cannot be examined,
    // so only a positive answer leads to an open. Otherwise m_fileId stays at -1.
    if (H5Fis_hdf5(m_path.c_str()) > 0) m_fileId = H5Fopen(m_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  VLASSERT(-1 != m_fileId, "Can not open file!");
  if (m_fileId < 0) {
    Refuse("it does not exist or is not an HDF5 file");
    return;
  }

  Id dataSet = VelmoraHDF5::OpenGroup(m_fileId, "DataSet");
  Id info = VelmoraHDF5::OpenGroup(m_fileId, "DataSetInfo");
  Id image = VelmoraHDF5::OpenGroup(info.Get(), "Image");
  // The sizes are stored as text attributes, not as numbers, and therefore go through
  // ParseInteger.
  const std::optional<long long> x = ParseInteger(VelmoraHDF5::ReadTextAttribute(image.Get(), "X"));
  const std::optional<long long> y = ParseInteger(VelmoraHDF5::ReadTextAttribute(image.Get(), "Y"));
  const std::optional<long long> z = ParseInteger(VelmoraHDF5::ReadTextAttribute(image.Get(), "Z"));
  if (!dataSet.Valid() || !x || !y || !z) {
    Refuse("it has no DataSet group or no image size in DataSetInfo/Image (X, Y, Z)");
    return;
  }
  // These bounds make the later casts to int lossless and keep the voxel size from being divided
  // by zero.
  if (*x < 1 || *y < 1 || *z < 1 || *x > INT_MAX || *y > INT_MAX || *z > INT_MAX) {
    Refuse("its image size " + std::to_string(*x) + " x " + std::to_string(*y) + " x " +
           std::to_string(*z) + " is not a size the engine can hold");
    return;
  }

  // Levels: the first eight that exist without a gap.
  int levels = 0;
  // A gap ends the count: with levels 0, 1 and 3 in the file the result is 2, and level 3 cannot
  // be reached.
  while (levels < kMaxResolutionLayers && VelmoraHDF5::Exists(dataSet.Get(), LevelName(levels))) {
    ++levels;
  }

  // The first channel of the first frame at full resolution stands for the whole file: its dataset
  // decides the voxel type. If any link of this chain is missing, the dataset does not open and
  // the file is refused.
  Id level0 = VelmoraHDF5::OpenGroup(dataSet.Get(), LevelName(0));
  Id time0 = VelmoraHDF5::OpenGroup(level0.Get(), TimePointName(0));
  Id data = VelmoraHDF5::OpenDataset(time0.Get(), ChannelName(0) + "/Data");
  if (!data.Valid()) {
    Refuse("it has no DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data");
    return;
  }
  {
    CallLock lock;
    Id type(H5Dget_type(data.Get()));
    const H5T_class_t typeClass = H5Tget_class(type.Get());
    const size_t typeSize = H5Tget_size(type.Get());
    // Only class and byte size are compared here. Signed integers take the unsigned type of the
    // same width, and ReadBlockOfChannel looks at the sign again when it picks the memory type.
    if (typeClass == H5T_INTEGER && (typeSize == 1 || typeSize == 2 || typeSize == 4)) {
      m_dataType = typeSize == 1 ? ProjectIO::UINT8 : typeSize == 2 ? ProjectIO::UINT16 : ProjectIO::UINT32;
    } else if (typeClass == H5T_FLOAT && typeSize == 4) {
      m_dataType = ProjectIO::FLOAT;
    } else {
      const std::string kind = typeClass == H5T_INTEGER ? "integer"
                               : typeClass == H5T_FLOAT ? "floating-point"
                                                        : "non-numeric";
      Refuse("its voxels are " + std::to_string(typeSize) + "-byte " + kind +
             " values (only unsigned 8, 16 and 32-bit integers and 32-bit floats are read)");
      return;
    }
  }
  const std::vector<hsize_t> extent = Extent(data.Get());
  // The dataset is ordered z, y, x. It may be larger than the stated image but not smaller: an
  // image of 500 x 500 x 30 fits in a dataset of 32 x 512 x 512.
  if (extent.size() != 3 || extent[0] < static_cast<hsize_t>(*z) ||
      extent[1] < static_cast<hsize_t>(*y) || extent[2] < static_cast<hsize_t>(*x)) {
    Refuse("its level-0 dataset is smaller than the image size it states");
    return;
  }

  Id timeInfo = VelmoraHDF5::OpenGroup(info.Get(), "TimeInfo");
  const std::optional<long long> frames =
      ParseInteger(VelmoraHDF5::ReadTextAttribute(timeInfo.Get(), "FileTimePoints"));
  // A missing, malformed or out-of-range count becomes 0 frames, which does not refuse the file;
  // block reads then find no frame to read.
  m_frameCount = frames && *frames > 0 && *frames <= INT_MAX ? static_cast<int32_t>(*frames) : 0;

  // Channels are counted in the first time point of level 0, up to the first gap. The check that
  // follows holds the other levels and frames to this number.
  int channels = 0;
  while (channels < INT_MAX && VelmoraHDF5::Exists(time0.Get(), ChannelName(channels))) ++channels;

  // A time point the file declares but does not hold would read as a frame
  // of zeros: every level must hold every declared time point with every
  // channel. The first one missing stops the look (a damaged count may
  // declare millions).
  const std::string missing = FirstMissingTimePoint(dataSet.Get(), levels, m_frameCount, channels);
  if (!missing.empty()) {
    // The text is built before Refuse runs, so it still shows the declared count that Refuse then
    // sets to 0.
    Refuse("it declares " + std::to_string(m_frameCount) + " time point(s) but DataSet/" + missing +
           " is missing");
    return;
  }

  // The physical bounds of the image per axis. A bound that is absent counts as 0.
  const float extMin[3] = {ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMin0")),
                           ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMin1")),
                           ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMin2"))};
  const float extMax[3] = {ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMax0")),
                           ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMax1")),
                           ParseFloat(VelmoraHDF5::ReadTextAttribute(image.Get(), "ExtMax2"))};
  std::string unit;
  if (std::optional<std::string> text = VelmoraHDF5::ReadTextAttribute(image.Get(), "Unit")) {
    // Extraction takes the first word only, which drops blanks around the unit.
    std::istringstream(*text) >> unit;
  }
  if (unit == "um") unit = kMicrometreUnit;

  // Size, levels and channels are stored only after the last check has passed.
  m_size = glm::ivec3(static_cast<int>(*x), static_cast<int>(*y), static_cast<int>(*z));
  m_resolutionLayers = levels;
  // The two counts start equal. SetIncludedChannels changes the first, while the second keeps the
  // number in the file for GetChannelNames.
  m_channelCount = m_fileChannelCount = channels;
  // Added to a scene position, this moves the lower corner of the image to the origin: with a
  // lower bound of -10 the shift is 10, and a point at -10 lands on 0.
  m_originShift = glm::vec3(-extMin[0], -extMin[1], -extMin[2]);
  // Extent divided by voxel count: bounds of 0 and 51.2 over 512 voxels give 0.1 per voxel.
  m_voxelSize = glm::vec3((extMax[0] - extMin[0]) / static_cast<float>(*x),
                          (extMax[1] - extMin[1]) / static_cast<float>(*y),
                          (extMax[2] - extMin[2]) / static_cast<float>(*z));
  m_unit = unit;
  // A channel selection made for an earlier file must not carry over to this one.
  m_includedChannels.clear();
  // "DataSet" stays open for the block reads until the reader goes.
  m_dataSetGroup = dataSet.Release();
}

// Reads one channel at one level. Offset and size are in voxels of that level, not of the
// full-resolution image. Parts of the request outside the stored data stay zero, since the raster
// starts zero-filled and only the overlap is written.
Raster HDF5Reader::ReadBlockOfChannel(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                                      int channel, int resolutionLayer) {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  if (size.x < 1 || size.y < 1 || size.z < 1) return Raster();
  Raster raster = Raster::ConstructEmpty(type, size);
  // A frame outside the range, or a reader without an open file, yields a blank block of the
  // requested size rather than an empty raster.
  if (!raster.Valid() || frame < 0 || frame >= m_frameCount || m_dataSetGroup < 0) return raster;

  Id dataset = VelmoraHDF5::OpenDataset(
      m_dataSetGroup, LevelName(resolutionLayer) + "/" + TimePointName(frame) + "/" +
                          ChannelName(channel) + "/Data");
  if (!dataset.Valid()) return raster;
  const std::vector<hsize_t> extent = Extent(dataset.Get());
  if (extent.size() != 3) return raster;

  // The part of the request inside the level along x and y.
  const int64_t ext[3] = {static_cast<int64_t>(std::min<hsize_t>(extent[2], INT_MAX)),
                          static_cast<int64_t>(std::min<hsize_t>(extent[1], INT_MAX)),
                          static_cast<int64_t>(std::min<hsize_t>(extent[0], INT_MAX))};
  // Clips the request in 64 bits, so offset plus size cannot overflow. For an offset of -10, a
  // size of 64 and a level 50 wide, x0 is 0 and x1 is 50, and the data lands 10 voxels into the
  // raster.
  const int64_t x0 = std::max<int64_t>(offset.x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{offset.x} + size.x, ext[0]);
  const int64_t y0 = std::max<int64_t>(offset.y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t{offset.y} + size.y, ext[1]);
  if (x1 <= x0 || y1 <= y0) return raster;
  // A level thinner than the request repeats each plane 2^level times.
  const int64_t factor =
      m_repeatThinLevels.load() && ext[2] < size.z && resolutionLayer > 0 && resolutionLayer < 31
          ? int64_t{1} << resolutionLayer
          : 1;
  // Result plane i shows level plane offset.z + i / factor.
  const int64_t zFirst = std::max<int64_t>(offset.z, 0);
  // Last level plane needed. At level 2 the factor is 4, so a request of 8 planes from 0 on a
  // level of 2 planes gives min(0 + 7 / 4, 1) = 1: plane 0 fills results 0 to 3 and plane 1 fills
  // 4 to 7.
  const int64_t zLast = std::min<int64_t>(int64_t{offset.z} + (size.z - 1) / factor, ext[2] - 1);
  if (zLast < zFirst) return raster;

  hid_t memType = H5T_NATIVE_UINT8;
  bool isSigned = false;
  {
    CallLock lock;
    Id fileType(H5Dget_type(dataset.Get()));
    // The sign must match the stored type: HDF5 clamps when it converts, so negative values read
    // as unsigned would all become 0. Read as signed they keep their bits, and an 8-bit -1 arrives
    // in the raster as 255.
    isSigned = H5Tget_class(fileType.Get()) == H5T_INTEGER && H5Tget_sign(fileType.Get()) == H5T_SGN_2;
  }
  switch (m_dataType) {
    case ProjectIO::UINT16: memType = isSigned ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16; break;
    case ProjectIO::UINT32: memType = isSigned ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32; break;
    case ProjectIO::FLOAT: memType = H5T_NATIVE_FLOAT; break;
    default: memType = isSigned ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8; break;
  }
  const size_t bpv = static_cast<size_t>(raster.GetBytesPerVoxel());
  const hsize_t count[3] = {static_cast<hsize_t>(zLast - zFirst + 1), static_cast<hsize_t>(y1 - y0),
                            static_cast<hsize_t>(x1 - x0)};
  const hsize_t start[3] = {static_cast<hsize_t>(zFirst), static_cast<hsize_t>(y0),
                            static_cast<hsize_t>(x0)};
  // Bytes from one raster row to the next, padding included; it can exceed the width times the
  // bytes per voxel.
  const size_t stride = static_cast<size_t>(raster.GetScanLineSizeAligned());
  const int64_t dstX = x0 - offset.x;
  const int64_t dstY = y0 - offset.y;

  bool ok = false;
  if (factor == 1) {
    // Straight into the raster: its padded rows are a wider memory dataspace.
    const hsize_t memDims[3] = {static_cast<hsize_t>(size.z), static_cast<hsize_t>(size.y),
                                static_cast<hsize_t>(stride / bpv)};
    // Where the clipped part begins inside the raster, again in z, y, x order. It is not zero when
    // the offset is negative.
    const hsize_t memStart[3] = {static_cast<hsize_t>(zFirst - offset.z), static_cast<hsize_t>(dstY),
                                 static_cast<hsize_t>(dstX)};
    CallLock lock;
    Id fileSpace(H5Dget_space(dataset.Get()));
    Id memSpace(H5Screate_simple(3, memDims, nullptr));
    // Both selections hold the same number of voxels, as H5Dread requires. The chain stops at the
    // first failure, so no read runs with a selection that was not set.
    ok = H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
         H5Sselect_hyperslab(memSpace.Get(), H5S_SELECT_SET, memStart, nullptr, count, nullptr) >= 0 &&
         H5Dread(dataset.Get(), memType, memSpace.Get(), fileSpace.Get(), H5P_DEFAULT,
                 raster.GetData()) >= 0;
  } else {
    // Repeated planes go through a tightly packed buffer: each level plane is read from the file
    // once and then copied to the result planes that show it.
    const size_t rowBytes = static_cast<size_t>(count[2]) * bpv;
    std::vector<uint8_t> buffer(rowBytes * count[1] * count[0]);
    {
      CallLock lock;
      Id fileSpace(H5Dget_space(dataset.Get()));
      Id memSpace(H5Screate_simple(3, count, nullptr));
      // The memory space has exactly the shape of the selection, so only the file side needs a
      // hyperslab. The lock ends with this block, leaving the copying outside it.
      ok = H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
           H5Dread(dataset.Get(), memType, memSpace.Get(), fileSpace.Get(), H5P_DEFAULT,
                   buffer.data()) >= 0;
    }
    if (ok) {
      for (int i = 0; i < size.z; ++i) {
        const int64_t plane = int64_t{offset.z} + i / factor;
        // Result planes that fall outside the level keep their zeros. With an offset of -1 and a
        // factor of 4, results 0 to 3 map to plane -1 and are skipped.
        if (plane < zFirst || plane > zLast) continue;
        for (hsize_t r = 0; r < count[1]; ++r) {
          // The target row counts whole raster planes of size.y rows, then the clipped start in y;
          // dstX shifts it along the row. The source row counts from zFirst, because the buffer
          // begins there.
          std::memcpy(raster.GetData() + (static_cast<size_t>(i) * size.y + dstY + r) * stride +
                          dstX * bpv,
                      buffer.data() + ((plane - zFirst) * count[1] + r) * rowBytes, rowBytes);
        }
      }
    }
  }
  if (!ok) {
    VLERROR("Failed to read a block of channel %d, frame %d, level %d from %s", channel, frame,
            resolutionLayer, m_path.c_str());
    // A failed read may have written part of the data, so a fresh blank raster is returned
    // instead. The caller sees zeros; only the log tells them from real ones.
    return Raster::ConstructEmpty(type, size);
  }
  return raster;
}

// The result's channels follow the order of the selection: with {2, 0} the file's channel 2 comes
// first. Without a selection the channels are taken in file order.
Raster HDF5Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                             int resolutionLayer) {
  VLASSERT(resolutionLayer >= 0 && resolutionLayer < m_resolutionLayers, "Wrong resolution layer");
  std::vector<int> channels = m_includedChannels;
  if (channels.empty()) {
    for (int c = 0; c < m_channelCount; ++c) channels.push_back(c);
  }
  std::vector<Raster> rasters;
  for (int c : channels) rasters.push_back(ReadBlockOfChannel(offset, size, frame, c, resolutionLayer));
  switch (rasters.size()) {
    // No channels at all, as after a refused file, gives an empty raster instead of a blank one.
    case 0: return Raster();
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
  }
}

Raster HDF5Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  return ReadBlock(offset, size, frame, 0);
}

glm::ivec3 HDF5Reader::GetSize() const { return m_size; }
int HDF5Reader::GetFrameCount() const { return m_frameCount; }
glm::vec3 HDF5Reader::GetVoxelDimensions() { return m_voxelSize; }
ProjectIO::DataType HDF5Reader::GetDataType() const { return m_dataType; }

ProjectIO::Channels HDF5Reader::GetChannelsCount() const {
  // Limited to four because ReadBlock combines no more than four rasters.
  return static_cast<ProjectIO::Channels>(std::min(m_channelCount, 4));
}

int HDF5Reader::GetResolutionLayersCount() const { return m_resolutionLayers; }

std::vector<std::string> HDF5Reader::GetChannelNames() const {
  std::vector<std::string> names;
  if (m_fileId < 0) return names;
  Id info = VelmoraHDF5::OpenGroup(m_fileId, "DataSetInfo");
  // Runs over the file's own channels, so a selection does not shorten the list. Numbers shown
  // start at 1: channel 0 named "Red" becomes "Channel 1: Red", and a channel without a name keeps
  // the bare prefix.
  for (int c = 0; c < m_fileChannelCount; ++c) {
    Id group = VelmoraHDF5::OpenGroup(info.Get(), ChannelName(c));
    const std::string name = VelmoraHDF5::ReadTextAttribute(group.Get(), "Name").value_or("");
    names.push_back("Channel " + std::to_string(c + 1) + ": " + name);
  }
  return names;
}

void HDF5Reader::SetIncludedChannels(std::vector<int> channels) {
  // The size is taken before the move, which would leave the argument empty. An empty list sets
  // the count to 0, and ReadBlock then returns an empty raster.
  m_channelCount = static_cast<int32_t>(channels.size());
  m_includedChannels = std::move(channels);
}

std::string HDF5Reader::GetVoxelUnit() const { return m_unit; }

// Finds the highest filled histogram bin over the frames at level 0, without reading voxels, and
// returns it as a fraction of the last bin: bin 255 gives about 1, bin 127 about 0.498. Without
// usable histograms the result is 0.
float HDF5Reader::GetDataRangeUsage() const {
  if (m_dataSetGroup < 0) return 0.0f;
  Id level0 = VelmoraHDF5::OpenGroup(m_dataSetGroup, LevelName(0));
  int highest = 0;
  for (int t = 0; t < m_frameCount; ++t) {
    for (int c = 0; c < m_channelCount; ++c) {
      Id histogram = VelmoraHDF5::OpenDataset(
          level0.Get(), TimePointName(t) + "/" + ChannelName(c) + "/Histogram");
      if (!histogram.Valid()) continue;
      const std::vector<hsize_t> dims = Extent(histogram.Get());
      // Histograms with another number of bins are passed over, since the bin index is used
      // directly as the level on a scale of 0 to 255.
      if (dims.size() != 1 || dims[0] != 256) continue;
      int64_t bins[256] = {};
      CallLock lock;
      if (H5Dread(histogram.Get(), H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, bins) < 0) continue;
      // Searches downwards and stops at the best bin so far, as lower bins cannot change the
      // result.
      for (int d = 255; d > highest; --d) {
        if (bins[d] > 0) {
          highest = d;
          break;
        }
      }
    }
  }
  return static_cast<float>(highest) * 0.003921569f;
}

// Collects the scene's point sets, moved by m_originShift so that they are measured from the
// image's lower corner.
std::vector<std::vector<glm::vec3>> HDF5Reader::GetCounts() {
  std::vector<std::vector<glm::vec3>> sets;
  Id scene = VelmoraHDF5::OpenGroup(m_fileId, "Scene");
  Id content = VelmoraHDF5::OpenGroup(scene.Get(), "Content");
  if (!content.Valid()) return sets;
  for (int k = 0;; ++k) {
    Id group = VelmoraHDF5::OpenGroup(content.Get(), "Points" + std::to_string(k));
    // Sets are numbered without gaps, so the first missing one ends the search.
    if (!group.Valid()) break;
    std::vector<float> values;
    hsize_t rows = 0, columns = 0;
    // An unreadable table is skipped, so a position in the result need not equal the number in the
    // group's name. A table without rows still adds an empty set.
    if (!ReadTable(group.Get(), "CoordsXYZR", H5T_NATIVE_FLOAT, values, rows, columns) ||
        (rows > 0 && columns < 3)) {
      continue;
    }
    std::vector<glm::vec3> points;
    points.reserve(static_cast<size_t>(rows));
    for (hsize_t r = 0; r < rows; ++r) {
      const float* row = values.data() + r * columns;
      points.push_back(glm::vec3(row[0], row[1], row[2]) + m_originShift);
    }
    sets.push_back(std::move(points));
  }
  return sets;
}

// Merges the scene's filaments into one graph, with vertices shifted in the same way as the points
// in GetCounts.
SWCP::Graph HDF5Reader::GetSWCGraph() {
  SWCP::Graph graph;
  Id scene = VelmoraHDF5::OpenGroup(m_fileId, "Scene");
  Id content = VelmoraHDF5::OpenGroup(scene.Get(), "Content");
  if (!content.Valid()) return graph;
  for (int k = 0;; ++k) {
    Id group = VelmoraHDF5::OpenGroup(content.Get(), "Filaments" + std::to_string(k));
    if (!group.Valid()) break;
    Id graphs = VelmoraHDF5::OpenGroup(group.Get(), "Graphs");
    if (!graphs.Valid()) continue;
    // Each filament numbers its vertices from 0: they follow the vertices of
    // the filaments before it, so that ids stay unique in the one graph and
    // a later filament's vertices do not replace an earlier one's.
    const int64_t offset = static_cast<int64_t>(graph.vertices.size());
    std::vector<float> vertices;
    hsize_t rows = 0, columns = 0;
    // Four columns are needed: the position and, in the last, the radius, which is a length and so
    // is not shifted.
    if (ReadTable(graphs.Get(), "Vertices", H5T_NATIVE_FLOAT, vertices, rows, columns) && rows > 0 &&
        columns >= 4) {
      for (hsize_t j = 0; j < rows; ++j) {
        const float* row = vertices.data() + j * columns;
        SWCP::Vertex vertex;
        vertex.id = offset + static_cast<int64_t>(j);
        vertex.x = static_cast<double>(row[0] + m_originShift.x);
        vertex.y = static_cast<double>(row[1] + m_originShift.y);
        vertex.z = static_cast<double>(row[2] + m_originShift.z);
        vertex.radius = row[3];
        graph.vertices.push_back(vertex);
      }
    }
    std::vector<int64_t> segments;
    if (ReadTable(graphs.Get(), "Segments", H5T_NATIVE_INT64, segments, rows, columns) &&
        columns >= 2) {
      for (hsize_t j = 0; j < rows; ++j) {
        // Segments name vertices by their number within the filament, so both ends get the same
        // offset as the vertex ids. If earlier filaments hold 100 vertices, segment (0, 1) becomes
        // edge (100, 101).
        graph.edges.push_back({offset + segments[j * columns], offset + segments[j * columns + 1]});
      }
    }
  }
  return graph;
}

// The outcome of OpenFile is not returned: a refused file still yields a provider, whose reader
// reports size 0 x 0 x 0 and no frames.
DataProvider OpenHDF5(std::string path) {
  auto reader = std::make_shared<HDF5Reader>();
  reader->OpenFile(std::move(path));
  return DataProvider(std::shared_ptr<IReader>(std::move(reader)));
}
