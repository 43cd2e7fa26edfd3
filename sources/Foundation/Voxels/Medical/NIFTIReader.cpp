/*
 * Loads a NIfTI file into memory once and then hands it out as whole planes of unsigned or float
 * samples. ReadNIFTI reads the header and voxels and settles the sample type, the geometry, the
 * display range and m_offset, the amount by which signed 8- and 16-bit values are raised.
 * ReadBlock checks a request and passes it to ReadImagePlane, which applies the file's slope and
 * intercept and then that offset. GetDCMBiasAndScale and GetWindowString describe the same stored
 * samples, so a change to the conversion must reach them too. A failed load leaves its reason in
 * m_problem, which the later calls test before they use the voxels.
 */
#include "Foundation/Voxels/Medical/NIFTIReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "Foundation/Voxels/Medical/internal/NiftiImage.h"
#include "Foundation/Voxels/Medical/internal/TruncateTo.h"
#include "Foundation/Voxels/Medical/internal/WindowText.h"
#include "Foundation/Voxels/SignedSamples.h"
#include "SBFramework/SBAssert.h"

namespace {

// A dimension of the library's image as an int; -1 when it does not fit.
int DimensionAsInt(int64_t value) {
  // The -1 lets ReadNIFTI refuse an axis too long for the int sizes used from there on, where a
  // plain cast would silently cut it short.
  return value >= 0 && value <= std::numeric_limits<int>::max() ? static_cast<int>(value) : -1;
}

// A header field in the other byte order.
template <typename T>
T Swapped(T value) {
  // The bytes are reversed in a separate array because a float in the wrong byte order must not be
  // converted as a number; only its bit pattern moves.
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The display range as the file's header holds it: the library reads a NaN
// or infinite cal_min or cal_max as 0, which would turn a broken range into a
// plausible one. The header comes back in the file's byte order (its size
// field tells). When it cannot be read again, the library's values stay.
void ReadDisplayRange(const std::string& path, double& calMin, double& calMax) {
  // For a header and image pair this finds the header file even when the path names the image. The
  // library allocates both the name and the header with malloc, hence the calls to free.
  char* header = nifti_findhdrname(path.c_str());
  if (header == nullptr) return;
  int version = 0;
  void* raw = nifti_read_header(header, &version, 0);
  std::free(header);
  if (raw == nullptr) return;
  if (version == 1) {
    const auto* h = static_cast<const nifti_1_header*>(raw);
    // The size field is a fixed 348 in a version 1 header, so another value means that the fields
    // are in the other byte order. Version 2 works the same way with 540.
    const bool swap = h->sizeof_hdr != 348;
    calMin = swap ? Swapped(h->cal_min) : h->cal_min;
    calMax = swap ? Swapped(h->cal_max) : h->cal_max;
  } else if (version == 2) {
    const auto* h = static_cast<const nifti_2_header*>(raw);
    const bool swap = h->sizeof_hdr != 540;
    calMin = swap ? Swapped(h->cal_min) : h->cal_min;
    calMax = swap ? Swapped(h->cal_max) : h->cal_max;
  }
  std::free(raw);
}

}  // namespace

NIFTIReader::~NIFTIReader() = default;

// A load can end in four ways: usable; m_unreadable with m_problem, when there is no image to
// describe; m_problem alone, for a data type this reader does not convert, with size and spacing
// still filled in; or an exception for a datatype code that the voxel buffer rejects.
void NIFTIReader::ReadNIFTI(const std::string& path) {
  m_path = path;
  m_problem.clear();
  m_unreadable = false;
  m_floatSamples = false;
  m_calMin = m_calMax = 0.0;
  m_offset = 0;
  m_affine = glm::mat4(0.0f);
  // Declared outside the try block because the rest of the method reads through its nifti_image
  // until the closing Release.
  std::unique_ptr<NiftiImage> copy;
  try {
    NiftiImage first(path);
    copy = std::make_unique<NiftiImage>(first);
    first.Release();
    const nifti_image* image = copy->Get();
    // Only the three spatial axes and time are checked, since those are the ones turned into ints
    // below.
    if (DimensionAsInt(image->dim[1]) < 0 || DimensionAsInt(image->dim[2]) < 0 ||
        DimensionAsInt(image->dim[3]) < 0 || DimensionAsInt(image->dim[4]) < 0 || image->nvox < 0) {
      throw std::runtime_error("dimensions out of range");
    }
  } catch (const std::exception&) {
    NotificationMessage("Could not open file at path provided: %s", path.c_str());
    m_dataType = ProjectIO::FLOAT;
    m_problem = "it cannot be read as a NIfTI image";
    m_unreadable = true;
    if (copy) copy->Release();
    return;
  }
  const nifti_image* image = copy->Get();
  if (image->ndim < 1) {
    // The library reads such a header as one voxel: nothing of the image
    // would reach a conversion.
    m_dataType = ProjectIO::FLOAT;
    m_problem = "its header gives no dimensions (dim[0] = " + std::to_string(image->ndim) + ")";
    m_unreadable = true;
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    copy->Release();
    return;
  }

  // An unknown datatype code raises here and leaves the load to the caller.
  NiftiVoxelBuffer view(image->data, static_cast<size_t>(image->nvox), image->datatype,
                        image->scl_slope, image->scl_inter);
  if (image->data != nullptr) m_voxelBuffer = view;

  // Axes beyond the file's dimensions have no meaningful spacing.
  const int64_t ndim = image->ndim;
  m_voxelSize = glm::vec3(ndim >= 1 ? static_cast<float>(image->pixdim[1]) : 1.0f,
                          ndim >= 2 ? static_cast<float>(image->pixdim[2]) : 1.0f,
                          ndim >= 3 ? static_cast<float>(image->pixdim[3]) : 1.0f);

  // The library's values go in first as the fallback. The second reading may replace them with NaN
  // or infinity, which GetWindowString then turns into an empty window.
  m_calMin = static_cast<double>(image->cal_min);
  m_calMax = static_cast<double>(image->cal_max);
  ReadDisplayRange(path, m_calMin, m_calMax);

  // The micron text holds the micro sign as the single Latin-1 byte B5, not as UTF-8. An unknown
  // unit gives an empty text.
  switch (image->xyz_units) {
    case NIFTI_UNITS_METER: m_unit = "m"; break;
    case NIFTI_UNITS_MM: m_unit = "mm"; break;
    case NIFTI_UNITS_MICRON: m_unit = "\xB5m"; break;
    default: m_unit.clear(); break;
  }

  // The scanner's frame: the sform when the file says what it maps to, else
  // the qform; rows of the affine go where the DICOM reader puts them.
  const nifti_dmat44* frame = image->sform_code > 0   ? &image->sto_xyz
                              : image->qform_code > 0 ? &image->qto_xyz
                                                      : nullptr;
  // Without a usable code the affine keeps the zeros set at the start, not an identity matrix.
  if (frame != nullptr) {
    // The first index of a glm matrix selects a column, so row r of the file becomes column r
    // here, and the translation of row r lands in m_affine[r][3].
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m_affine[r][c] = static_cast<float>(frame->m[r][c]);
    }
  }

  switch (image->datatype) {
    case NIFTI_TYPE_INT8:
      // Raised, like the other signed types, so that the values keep their order.
      m_offset = SignedRangeOffset(8);
      [[fallthrough]];
    case NIFTI_TYPE_UINT8:
    case NIFTI_TYPE_RGB24:
    case NIFTI_TYPE_RGBA32:
      m_dataType = ProjectIO::UINT8;
      m_bitsPerSample = 8;
      break;
    case NIFTI_TYPE_INT16:
      m_offset = SignedRangeOffset(16);
      [[fallthrough]];
    case NIFTI_TYPE_UINT16:
      m_dataType = ProjectIO::UINT16;
      m_bitsPerSample = 16;
      break;
    // 32-bit signed samples are not raised: m_offset stays 0 and a negative value keeps its bit
    // pattern, so -1 is delivered as 4294967295.
    case NIFTI_TYPE_INT32:
    case NIFTI_TYPE_UINT32:
      m_dataType = ProjectIO::UINT32;
      m_bitsPerSample = 32;
      break;
    case NIFTI_TYPE_FLOAT32:
    case NIFTI_TYPE_FLOAT64:
      // Kept as the project's float type; a float64 file loses the precision
      // beyond single.
      m_dataType = ProjectIO::FLOAT;
      m_bitsPerSample = 32;
      m_floatSamples = true;
      if (image->datatype == NIFTI_TYPE_FLOAT64) {
        VLWARNING("NIfTI file %s: 64-bit floating-point samples are kept as 32-bit ones",
                  path.c_str());
      }
      break;
    default:
      m_dataType = ProjectIO::FLOAT;
      m_problem = std::string("its data type is not supported (") +
                  nifti_datatype_string(static_cast<int>(image->datatype)) + ")";
      break;
  }

  if (image->datatype == 0) {
    m_channelCount = 0;
  } else if (image->datatype == NIFTI_TYPE_RGB24) {
    m_channelCount = 3;
  } else if (image->datatype == NIFTI_TYPE_RGBA32) {
    m_channelCount = 4;
  } else {
    m_channelCount = 1;
  }

  // These conversions cannot give -1, because the same four dimensions were checked right after
  // loading.
  m_size = glm::ivec3(DimensionAsInt(image->dim[1]), DimensionAsInt(image->dim[2]),
                      DimensionAsInt(image->dim[3]));
  m_frameCount = ndim > 3 ? DimensionAsInt(image->dim[4]) : 1;
  // Must come after the switch and the channel count, since it reads m_problem, m_offset,
  // m_bitsPerSample and m_channelCount as well as the voxel buffer.
  WarnAboutNegativeValues();
  copy->Release();
}

// Scans the whole buffer for its extremes and compares them, after scaling, with what the stored
// samples can hold. Colour and float data are left out, as their samples are neither raised nor
// wrapped.
void NIFTIReader::WarnAboutNegativeValues() const {
  const NiftiElementType* element = m_voxelBuffer.ElementType();
  if (m_problem.size() || element == nullptr || m_voxelBuffer.Data() == nullptr ||
      m_channelCount != 1 || m_voxelBuffer.Count() == 0 || m_floatSamples) {
    return;
  }
  double minimum = 0.0, maximum = 0.0;
  element->MinMax(m_voxelBuffer.Data(), 0, m_voxelBuffer.Count(), minimum, maximum);
  if (m_voxelBuffer.IsScaled()) {
    // A negative slope swaps the ends, so both are scaled and sorted again: stored 0 to 20 with
    // slope -2 and intercept 10 becomes 10 and -30, hence a range of -30 to 10.
    const double a = minimum * m_voxelBuffer.Slope() + m_voxelBuffer.Intercept();
    const double b = maximum * m_voxelBuffer.Slope() + m_voxelBuffer.Intercept();
    minimum = std::min(a, b);
    maximum = std::max(a, b);
  }
  if (m_offset != 0) {
    // Raised samples: only scaled values beyond the type's range are lost.
    const double top = m_bitsPerSample == 8 ? 255.0 : 65535.0;
    // Follows the conversion of a sample: truncate first, then add the offset. With an offset of
    // 128 and 8 bits, a scaled value of 300 gives 428, which is above 255.
    if (std::trunc(minimum) + static_cast<double>(m_offset) < 0.0 ||
        std::trunc(maximum) + static_cast<double>(m_offset) > top) {
      VLWARNING(
          "NIfTI file %s: scaled values from %g to %g do not fit %d-bit samples; those beyond "
          "%g .. %g are held at the ends",
          m_path.c_str(), minimum, maximum, static_cast<int>(m_bitsPerSample),
          -static_cast<double>(m_offset), top - static_cast<double>(m_offset));
    }
    return;
  }
  // Values above -1 truncate to 0.
  if (minimum <= -1.0) {
    VLWARNING(
        "NIfTI file %s: signed samples stored as unsigned bit patterns; negative values appear "
        "as large ones",
        m_path.c_str());
  }
}

glm::vec4 NIFTIReader::GetDCMBiasAndScale() const {
  // The organ model works in the file's scaled values: the samples already
  // hold them, less the offset of signed types.
  if (m_unreadable || !m_problem.empty() || m_channelCount != 1 || m_floatSamples) {
    return IReader::GetDCMBiasAndScale();
  }
  // Intercept 0 and slope 1 keep the file's scaling from being applied a second time. The last
  // component takes the offset back out: with an offset of 32768, a stored 32868 stands for 100.
  return glm::vec4(0.0f, 1.0f, static_cast<float>(m_bitsPerSample), static_cast<float>(-m_offset));
}

// Returns false for an unreadable file or an unsupported data type. The exception for an unknown
// datatype code passes through to the caller.
bool NIFTIReader::OpenFile(const std::string& path) {
  ReadNIFTI(path);
  if (m_unreadable) return false;  // told once already
  if (!m_problem.empty()) {
    NotificationMessage("Data type is not yet supported.");
    return false;
  }
  return true;
}

ProjectIO::Channels NIFTIReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(std::min(m_channelCount, 4));
}

// The checks answer differently: a request that is not one whole plane asserts and gives an empty
// Raster, a failed load raises, and a plane or frame out of range is logged and gives an empty
// Raster.
Raster NIFTIReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != m_size.x || size.y != m_size.y) {
    VLASSERT(false, "Reading arbitrary block from nifti not supported");
    return Raster();
  }
  if (!m_problem.empty()) {
    // Zeros in place of the planes would pass for the image.
    throw std::runtime_error("NIfTI file " + m_path + ": " + m_problem);
  }
  if (offset.z < 0 || offset.z >= m_size.z || frame < 0 || frame >= m_frameCount) {
    VLERROR("NIfTI plane %d of frame %d is outside the volume (%d planes, %d frames)", offset.z,
            frame, m_size.z, m_frameCount);
    return Raster();
  }
  return ReadImagePlane(offset.z, frame);
}

// Converts one plane voxel by voxel. When there is no voxel data, or the plane lies beyond the
// buffer, the raster comes back as it was constructed, with no samples written.
Raster NIFTIReader::ReadImagePlane(int z, int frame) const {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, GetChannelsCount());
  if (!Raster::IsValidDataType(type)) return Raster();
  Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
  if (!raster.Valid()) return raster;

  const NiftiElementType* element = m_voxelBuffer.ElementType();
  const uint8_t* data = m_voxelBuffer.Data();
  // The loop below picks its write width from m_bitsPerSample and m_floatSamples, while the raster
  // was sized from m_dataType. They have to agree or the writes would miss the pixel positions or
  // run past the row.
  const bool matching = (m_bitsPerSample == 8 && m_dataType == ProjectIO::UINT8) ||
                        (m_bitsPerSample == 16 && m_dataType == ProjectIO::UINT16) ||
                        (m_bitsPerSample == 32 && m_dataType == ProjectIO::UINT32) ||
                        (m_floatSamples && m_dataType == ProjectIO::FLOAT);
  if (element == nullptr || data == nullptr || !matching) return raster;

  const uint64_t planeVoxels = uint64_t(m_size.x) * uint64_t(m_size.y);
  // Voxels are stored with x fastest, then y, z and time. For 64 x 64 x 30 voxels, plane 5 of
  // frame 2 starts at 4096 * 30 * 2 + 4096 * 5 = 266240. The product is taken in 64 bits because a
  // long series can exceed an int.
  const uint64_t first =
      planeVoxels * uint64_t(m_size.z) * uint64_t(frame) + planeVoxels * uint64_t(z);
  if (first + planeVoxels > m_voxelBuffer.Count()) {
    VLERROR("NIfTI plane %d of frame %d lies beyond the %zu voxels loaded", z, frame,
            m_voxelBuffer.Count());
    return raster;
  }

  const bool scaled = m_voxelBuffer.IsScaled();
  const double slope = m_voxelBuffer.Slope();
  const double intercept = m_voxelBuffer.Intercept();
  const int channels = GetChannelsCount();
  // Serves the 8- and 16-bit samples. Unscaled values are read as integers directly; scaled ones
  // are computed in double and lose their fraction.
  auto value32 = [&](size_t index) -> int32_t {
    return scaled ? TruncateTo<int32_t>(element->GetDouble(data, index) * slope + intercept)
                  : element->GetInt(data, index);
  };
  const int64_t offset = m_offset;
  for (int y = 0; y < m_size.y; ++y) {
    uint8_t* row = raster.GetScanLinePtr(y, 0);
    if (row == nullptr) break;
    size_t index = static_cast<size_t>(first + uint64_t(y) * uint64_t(m_size.x));
    for (int x = 0; x < m_size.x; ++x, ++index) {
      // Scaling is done in double and narrowed to float only at the end. The copy by bytes is
      // needed because row is a byte pointer.
      if (m_floatSamples) {
        const double value = element->GetDouble(data, index);
        const float v = static_cast<float>(scaled ? value * slope + intercept : value);
        std::memcpy(row + size_t(x) * 4, &v, 4);
      } else if (m_bitsPerSample == 8 && channels == 1) {
        // A raised sample is held at the ends of its type, whereas without an offset the cast
        // wraps, so -1 becomes 255.
        row[x] = offset != 0 ? RaisedSample<uint8_t>(value32(index), offset)
                             : static_cast<uint8_t>(value32(index));
      } else if (m_bitsPerSample == 8) {
        // Colour is copied without slope or intercept. For three channels only the first three of
        // the four bytes are taken, which drops alpha.
        const std::array<uint8_t, 4> rgba = element->GetRGBA(data, index);
        std::memcpy(row + size_t(x) * channels, rgba.data(), size_t(channels));
      } else if (m_bitsPerSample == 16) {
        const uint16_t v = offset != 0 ? RaisedSample<uint16_t>(value32(index), offset)
                                       : static_cast<uint16_t>(value32(index));
        std::memcpy(row + size_t(x) * 2, &v, 2);
      } else {
        // Goes through 64 bits because a scaled value such as 3000000000 fits an unsigned 32-bit
        // sample but not the int32_t that value32 returns.
        const uint32_t v = scaled ? static_cast<uint32_t>(TruncateTo<int64_t>(
                                        element->GetDouble(data, index) * slope + intercept))
                                  : static_cast<uint32_t>(element->GetInt(data, index));
        std::memcpy(row + size_t(x) * 4, &v, 4);
      }
    }
  }
  return raster;
}

std::string NIFTIReader::GetWindowString() const {
  if (m_unreadable || !m_problem.empty() || m_channelCount != 1 || m_floatSamples) return "";
  // A file whose two display values are both 0 has no range and ends here, as does a reversed or
  // non-finite one.
  if (!std::isfinite(m_calMin) || !std::isfinite(m_calMax) || !(m_calMax > m_calMin)) return "";
  const double maximum = m_dataType == ProjectIO::UINT8    ? 255.0
                         : m_dataType == ProjectIO::UINT16 ? 65535.0
                                                           : 4294967295.0;
  // Wrapping an end the way a stored sample wraps would turn the range
  // around; holding it inside the type keeps it a range.
  const double offset = static_cast<double>(m_offset);
  // Maps a display value the way a sample is mapped. The samples already hold scaled values, so
  // slope and intercept play no part. With an offset of 128 and 8 bits, a range of -100 to 100
  // becomes 28 to 228.
  const auto stored = [maximum, offset](double value) {
    return static_cast<int64_t>(std::clamp(std::trunc(value) + offset, 0.0, maximum));
  };
  const int64_t low = stored(m_calMin);
  const int64_t high = stored(m_calMax);
  // A valid range can still collapse: 0.2 to 0.8 truncates to 0 at both ends, and 300 to 400 in
  // unsigned 8-bit data is held at 255 twice.
  if (low >= high) return "";
  return LogMappedWindowText(low, high, static_cast<int64_t>(maximum));
}

// The result of OpenFile is not passed on: a provider is returned even after a failed load, and
// the failure shows again when ReadBlock raises with m_problem.
DataProvider OpenNIFTI(std::string path) {
  auto reader = std::make_shared<NIFTIReader>();
  reader->OpenFile(path);
  return DataProvider(std::move(reader));
}
