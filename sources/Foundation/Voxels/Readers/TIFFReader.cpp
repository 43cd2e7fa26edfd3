#include "Foundation/Voxels/Readers/TIFFReader.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>

#include "Foundation/Voxels/RasterRecycler.h"
#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "Foundation/Voxels/SignedSamples.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"

namespace {

using Kind0 = TIFFReader::TIFFException<0>;
using Kind1 = TIFFReader::TIFFException<1>;
using Kind4 = TIFFReader::TIFFException<4>;

// libtiff's messages go to the log with the file they concern, instead of
// libtiff's process-wide handlers (which print to standard error).
int LibTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args);

// Warnings (mostly private tags libtiff does not know, such as ImageJ's) are
// informational.
int LibTiffWarning(TIFF*, void* userData, const char* module, const char* format, va_list args);

// Messages of the pass that lists a file's pages: a page it cannot read is
// reported when a plane read selects it.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Pages up to this one are reached by walking the chain of pages from the
// first, as cheap as listing them; later ones through the list.
constexpr uint64_t kWalkedPages = 16;

// Plane buffers kept for reuse per reader.
constexpr uint64_t kSparePlaneBytes = uint64_t{64} << 20;

// True when a plane of signed samples (bytes per sample n) holds a negative
// value: a sample whose top bit is set.
bool HasNegativeSample(const Raster& plane, size_t n) {
  const glm::ivec3 size = plane.GetSize();
  const size_t rowBytes = static_cast<size_t>(size.x) * plane.GetBytesPerVoxel();
  for (int y = 0; y < size.y; ++y) {
    const uint8_t* row = plane.GetScanLinePtr(y, 0);
    if (!row) return false;
    // Host byte order (little endian): the top bit is in the last byte.
    for (size_t i = n - 1; i < rowBytes; i += n) {
      if (row[i] & 0x80) return true;
    }
  }
  return false;
}

// Raises the signed 8- and 16-bit samples of a plane in place by half their
// type's range, so that they keep their order (-32768 becomes 0).
void RaiseSignedPlane(Raster& plane) {
  const size_t n = static_cast<size_t>(Raster::GetBytesPerSample(plane.GetDataType()));
  if (n != 1 && n != 2) return;
  const glm::ivec3 size = plane.GetSize();
  const size_t rowBytes = static_cast<size_t>(size.x) * plane.GetBytesPerVoxel();
  for (int y = 0; y < size.y; ++y) {
    uint8_t* row = plane.GetScanLinePtr(y, 0);
    if (!row) return;
    if (n == 1) RaiseSignedSamples<int8_t, uint8_t>(row, rowBytes, SignedRangeOffset(8));
    if (n == 2) RaiseSignedSamples<int16_t, uint16_t>(row, rowBytes, SignedRangeOffset(16));
  }
}

// Reads a tag with libtiff's plain getter; the caller's values stay untouched
// when the file lacks the tag.
template <typename... Args>
bool GetTag(TIFF* tif, uint32_t tag, Args... values) {
  return TIFFGetField(tif, tag, values...) == 1;
}

// The value of "key=<digits>" at the first occurrence of the key: the digits
// (none read as 0), or -1 without an occurrence. Values beyond int32 count as
// absent.
int64_t DescriptionNumber(const std::string& description, const char* key) {
  const size_t at = description.find(key);
  if (at == std::string::npos) return -1;
  size_t i = at + std::strlen(key);
  int64_t value = 0;
  for (; i < description.size() && description[i] >= '0' && description[i] <= '9'; ++i) {
    value = value * 10 + (description[i] - '0');
    if (value > std::numeric_limits<int32_t>::max()) return -1;
  }
  return value;
}

// The text after `key` up to the next blank, quote or line end; "" when the
// key is absent.
std::string DescriptionText(const std::string& description, const std::string& key) {
  const size_t at = description.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  const size_t to = description.find_first_of(" \t\r\n\"<>", from);
  return description.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A length unit as ImageJ and OME write it, in metres; 0 for one not known.
double MetresPerUnit(const std::string& unit) {
  if (unit == "m" || unit == "meter" || unit == "metre") return 1.0;
  if (unit == "cm") return 1e-2;
  if (unit == "mm") return 1e-3;
  // Micrometres: plain "um" or "micron", the micro sign in UTF-8 or Latin-1,
  // the Greek mu, or ImageJ's escaped "\u00B5m".
  if (unit == "um" || unit == "micron" || unit == "microns" || unit == "\xC2\xB5m" ||
      unit == "\xB5m" || unit == "\xCE\xBCm" || unit == "\\u00B5m" || unit == "&#181;m" ||
      unit == "&#xB5;m") {
    return 1e-6;
  }
  if (unit == "nm") return 1e-9;
  if (unit == "\xC3\x85" || unit == "\xC5" || unit == "A" || unit == "angstrom") return 1e-10;
  if (unit == "pm") return 1e-12;
  return 0.0;
}

// The unit text the engine keeps for a unit of `metres`; "" for one it has
// no name for.
std::string EngineUnit(double metres) {
  if (metres == 1.0) return "m";
  if (metres == 1e-2) return "cm";
  if (metres == 1e-3) return "mm";
  if (metres == 1e-6) return kMicrometreUnit;
  if (metres == 1e-9) return "nm";
  return "";
}

// A positive finite number, or 0.
double PositiveNumber(const std::string& text) {
  if (text.empty()) return 0.0;
  char* end = nullptr;
  const double value = SB::TextToDouble(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(value) && value > 0.0 ? value : 0.0;
}

// The voxel size and unit the description of the first page gives, which a
// microscope's writer fills in where the resolution tags cannot say it (the
// z spacing, the unit): OME-XML's PhysicalSizeX/Y/Z with their units, or
// ImageJ's "spacing=" and "unit=". `resolution` is the size the resolution
// tags gave before any change of unit (1 / XResolution, 1 / YResolution) and
// `scale` what it was multiplied by since. False when the description says
// nothing of the voxel size.
bool DescriptionVoxelSize(const std::string& text, const glm::vec2& resolution, float scale,
                          glm::vec3& size, std::string& unit) {
  if (text.find("<OME") != std::string::npos) {
    const size_t pixels = text.find("<Pixels ");
    if (pixels == std::string::npos) return false;
    const std::string element = text.substr(pixels, text.find('>', pixels) - pixels);
    auto attribute = [&element](const std::string& name) {
      const std::string key = " " + name + "=\"";
      const size_t at = element.find(key);
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size();
      return element.substr(from, element.find('"', from) - from);
    };
    double values[3] = {0.0, 0.0, 0.0};
    double metres[3] = {1e-6, 1e-6, 1e-6};  // the schema's default unit
    const char* axes[3] = {"PhysicalSizeX", "PhysicalSizeY", "PhysicalSizeZ"};
    for (int i = 0; i < 3; ++i) {
      values[i] = PositiveNumber(attribute(axes[i]));
      const std::string named = attribute(std::string(axes[i]) + "Unit");
      if (!named.empty()) metres[i] = MetresPerUnit(named);
      if (metres[i] == 0.0) values[i] = 0.0;  // a unit not known: the value is not used
    }
    if (values[0] == 0.0 && values[1] == 0.0 && values[2] == 0.0) return false;
    // Everything in the unit of the first axis that has a size the engine
    // names, else in micrometres.
    double common = 0.0;
    for (int i = 0; i < 3 && common == 0.0; ++i) {
      if (values[i] > 0.0 && !EngineUnit(metres[i]).empty()) common = metres[i];
    }
    if (common == 0.0) common = 1e-6;
    // An axis without a size takes x's (y), or the in-plane size (z).
    double x = values[0] > 0.0 ? values[0] * metres[0] / common : 0.0;
    double y = values[1] > 0.0 ? values[1] * metres[1] / common : x;
    if (x == 0.0) x = y;
    const double z = values[2] > 0.0 ? values[2] * metres[2] / common : x;
    if (x == 0.0) x = y = z;
    size = glm::vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    unit = EngineUnit(common);
    return true;
  }
  if (text.rfind("ImageJ=", 0) != 0) return false;
  const double spacing = PositiveNumber(DescriptionText(text, "spacing="));
  const double metres = MetresPerUnit(DescriptionText(text, "unit="));
  if (metres > 0.0 && resolution.x > 0.0f && resolution.y > 0.0f) {
    // The resolution is in pixels per ImageJ's unit.
    const std::string named = EngineUnit(metres);
    const double factor = named.empty() ? metres / 1e-6 : 1.0;
    size = glm::vec3(static_cast<float>(resolution.x * factor),
                     static_cast<float>(resolution.y * factor),
                     static_cast<float>((spacing > 0.0 ? spacing : resolution.x) * factor));
    unit = named.empty() ? kMicrometreUnit : named;
    return true;
  }
  if (spacing > 0.0) {
    // No unit of its own: the spacing is in the resolution tags' unit.
    size.z = static_cast<float>(spacing * scale);
    return true;
  }
  return false;
}

// The most bytes one stored byte can decode to, per compression: a page
// whose decoded size is far beyond what its strips can hold is refused before
// anything is allocated for it.
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 128;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100;
    case COMPRESSION_LZW: return 4096;
    default: return 65536;  // fax, JPEG and the rest
  }
}

// Refuses the current page when the data it claims cannot come from the
// file: its decoded size (one scan line per row) must not exceed twice what
// its strips can decode to, plus 16 MiB. Pages cut off by a truncated file
// still read (the missing rows as zeros); headers claiming gigabytes from a
// few bytes do not reach the allocator.
void CheckDataFits(TIFF* tif, uint64_t fileSize, const std::string& path, uint64_t page) {
  uint32_t height = 0;
  GetTag(tif, TIFFTAG_IMAGELENGTH, &height);
  const tmsize_t scanline = TIFFScanlineSize(tif);
  uint64_t claimed = 0;
  if (scanline > 0 && __builtin_mul_overflow(static_cast<uint64_t>(scanline), height, &claimed)) {
    claimed = std::numeric_limits<uint64_t>::max();
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const uint64_t expansion = MaxExpansion(compression);
  uint64_t decodable = 0;
  const uint32_t strips = TIFFNumberOfStrips(tif);
  for (uint32_t strip = 0; strip < strips; ++strip) {
    const uint64_t offset = TIFFGetStrileOffset(tif, strip);
    const uint64_t count = TIFFGetStrileByteCount(tif, strip);
    const uint64_t stored = offset < fileSize ? std::min(count, fileSize - offset) : 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(stored, expansion, &bytes) ||
        __builtin_add_overflow(decodable, bytes, &decodable)) {
      return;  // more than any page can claim
    }
  }
  const uint64_t slack = uint64_t{16} << 20;
  if (decodable < (claimed - std::min(claimed, slack)) / 2) {
    throw TIFFReader::TIFFException<4>("Page " + std::to_string(page) + " of " + path +
                                       " claims more data than the file holds");
  }
}

}  // namespace

namespace {

std::string Describe(const TIFFReader::TIFFDescriptor& d) {
  return std::to_string(d.width) + " x " + std::to_string(d.height) + ", " +
         std::to_string(d.bitsPerSample) + "-bit" + (d.isSigned ? " signed" : "") + ", " +
         std::to_string(d.colorSamples) + " sample(s) per pixel, " + std::to_string(d.pages) +
         " page(s)";
}

// The refusal of a later file whose layout differs from the first file's.
std::string Differs(const std::string& path, const TIFFReader::TIFFDescriptor& found,
                    const TIFFReader::TIFFDescriptor& first) {
  return "TIFF file " + path + " differs from the first file of the stack (" + Describe(found) +
         "; the first: " + Describe(first) + ")";
}

}  // namespace

struct TIFFReader::Handle {
  explicit Handle(std::string p) : path(std::move(p)) {}
  ~Handle() {
    if (tif) TIFFClose(tif);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  std::string path;
  TIFF* tif = nullptr;
  uint64_t fileSize = 0;
  // libtiff errors reported on this handle (the handle is the user data of
  // the message handlers), and the last one's text.
  int errors = 0;
  std::string lastError;
};

namespace {

int LibTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  auto* handle = static_cast<TIFFReader::Handle*>(userData);
  const char* path = handle ? handle->path.c_str() : "?";
  Print(LOG_ERROR, "TIFF file %s: %s: %s", path, module ? module : "libtiff", text);
  if (handle) {
    ++handle->errors;
    handle->lastError = text;
  }
  return 1;
}

int LibTiffWarning(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  const auto* handle = static_cast<const TIFFReader::Handle*>(userData);
  Print(LOG_INFO, "TIFF file %s: %s: %s", handle ? handle->path.c_str() : "?",
        module ? module : "libtiff", text);
  return 1;
}

}  // namespace

bool TIFFReader::TIFFDescriptor::operator==(const TIFFDescriptor& o) const {
  return dataType == o.dataType && isHyperstack == o.isHyperstack &&
         isMinIsWhite == o.isMinIsWhite && colorSamples == o.colorSamples &&
         bitsPerSample == o.bitsPerSample && orientation == o.orientation && width == o.width &&
         height == o.height && pages == o.pages;
}

// The offsets of a file's pages, listed by the first read that needs them.
struct TIFFReader::PageOffsets {
  std::once_flag listed;
  std::vector<uint64_t> offsets;  // page k at offsets[k]; pages past the end are walked to
};

TIFFReader::TIFFReader() : m_planes(RasterRecycler::Create(kSparePlaneBytes)) {}

TIFFReader::~TIFFReader() = default;  // the pooled handles close with the map

TIFFReader::HandlePair TIFFReader::ReadTIFF(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(path);
    if (it != m_handles.end() && !it->second.empty()) {
      HandlePair pair = std::move(it->second.back());
      it->second.pop_back();
      return pair;
    }
  }

  auto handle = std::make_unique<Handle>(path);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, LibTiffError, handle.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, LibTiffWarning, handle.get());
  }
  // "m": read through the descriptor rather than mapping the whole file, so
  // a conversion of a stack larger than memory keeps its footprint bounded.
  handle->tif = TIFFOpenExt(path.c_str(), "rm", options);
  if (options) TIFFOpenOptionsFree(options);
  if (!handle->tif) {
    VLERROR("Cannot open TIFF file %s", path.c_str());
    throw Kind0();
  }
  TIFF* tif = handle->tif;
  std::error_code error;
  handle->fileSize = std::filesystem::file_size(path, error);
  if (error) handle->fileSize = 0;

  TIFFDescriptor d;
  GetTag(tif, TIFFTAG_IMAGEWIDTH, &d.width);
  GetTag(tif, TIFFTAG_IMAGELENGTH, &d.height);

  // Voxel size from the resolution: pixels per unit, so the size is its
  // inverse. Resolutions that are not positive numbers are ignored.
  float xResolution = 0.0f, yResolution = 0.0f;
  GetTag(tif, TIFFTAG_XRESOLUTION, &xResolution);
  GetTag(tif, TIFFTAG_YRESOLUTION, &yResolution);
  glm::vec3 size(1.0f);
  if (std::isfinite(xResolution) && std::isfinite(yResolution) && xResolution > 0.0f &&
      yResolution > 0.0f) {
    size = glm::vec3(1.0f / xResolution, 1.0f / yResolution, 1.0f / xResolution);
  }
  const glm::vec2 resolution(size.x == 1.0f && xResolution <= 0.0f ? 0.0f : size.x,
                             size.y == 1.0f && yResolution <= 0.0f ? 0.0f : size.y);
  const float unscaledX = size.x;
  uint16_t resolutionUnit = 0;
  GetTag(tif, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
  if (resolutionUnit == RESUNIT_INCH) size *= 2.54f;
  if (resolutionUnit == RESUNIT_INCH || resolutionUnit == RESUNIT_CENTIMETER) {
    d.unit = "cm";
    const float smallest = std::min({size.x, size.y, size.z});
    const float largest = std::max({size.x, size.y, size.z});
    if (smallest < 0.000001f) {
      size *= 10000000.0f;
      d.unit = "nm";
    } else if (smallest < 0.001f) {
      size *= 10000.0f;
      d.unit = kMicrometreUnit;
    } else if (smallest < 1.0f) {
      size *= 10.0f;
      d.unit = "mm";
    } else if (largest > 100.0f) {
      size *= 0.01f;
      d.unit = "m";
    }
  }
  d.voxelSize = size;

  const int errorsBefore = handle->errors;
  d.pages = TIFFNumberOfDirectories(tif);
  if (handle->errors != errorsBefore) {
    // A directory chain that breaks off (a file cut short) would pass for a
    // stack of fewer pages.
    throw Kind4("The pages of TIFF file " + path + " cannot be counted (" + handle->lastError +
                "): the file is damaged or cut short after page " + std::to_string(d.pages));
  }

  if (TIFFIsTiled(tif)) {
    NotificationMessage(
        "Tile-mode TIFF files are not yet supported. Please try again with a strip-mode TIFF.");
    d.width = d.height = d.pages = 0;
    return {d, std::move(handle)};
  }

  uint16_t bitsPerSample = 1;
  GetTag(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  if (bitsPerSample == 1) {
    d.bitsPerSample = 8;
  } else if (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32) {
    d.bitsPerSample = bitsPerSample;
  } else {
    throw Kind4("Does not support " + std::to_string(bitsPerSample) + " bits per sample");
  }

  uint16_t samplesPerPixel = 1;
  GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  if (GetTag(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes &&
      extraTypes[0] > EXTRASAMPLE_UNASSALPHA) {
    throw Kind4("Unknown alpha type");
  }
  if (extraCount >= samplesPerPixel) throw Kind4("Does not support 0 color channels");
  d.colorSamples = static_cast<uint16_t>(samplesPerPixel - extraCount);

  uint16_t photometric = 0;
  if (!GetTag(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    if (d.colorSamples == 1) {
      photometric = PHOTOMETRIC_MINISBLACK;
    } else if (d.colorSamples == 3) {
      photometric = PHOTOMETRIC_RGB;
    } else {
      throw Kind4("Missing PHOTOMETRIC tag and does not support " + std::to_string(d.colorSamples) +
                  " color channels");
    }
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: d.isMinIsWhite = true; [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      if (samplesPerPixel != 1) {
        VLWARNING("Image is black and white, but number of samples is not one: %d",
                  static_cast<int>(samplesPerPixel));
      }
      break;
    case PHOTOMETRIC_RGB:
      if (d.colorSamples != 3) {
        VLWARNING("Wrong number of channels fro RGB: %d", static_cast<int>(d.colorSamples));
      }
      break;
    case PHOTOMETRIC_PALETTE:  // indices are delivered as grey values
      break;
    case PHOTOMETRIC_SEPARATED: throw Kind4("Sorry, can not handle separated mode");
    default: throw Kind4("Does not support " + std::to_string(photometric) + " PHOTOMETRIC");
  }

  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (planar == PLANARCONFIG_SEPARATE && samplesPerPixel > 1) {
    throw Kind4("Sorry, can not handle separated mode");
  }

  // ImageJ hyperstacks: "images" pages holding "slices" planes of "channels"
  // consecutive pages each. Only these three numbers are read.
  int64_t channels = -1, slices = -1, images = -1;
  char* description = nullptr;
  if (GetTag(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description) {
    const std::string text(description);
    channels = DescriptionNumber(text, "channels=");
    slices = DescriptionNumber(text, "slices=");
    images = DescriptionNumber(text, "images=");
    // The resolution tags carry no z spacing: the writer's description does.
    glm::vec3 described = d.voxelSize;
    std::string unit = d.unit;
    if (DescriptionVoxelSize(text, resolution, d.voxelSize.x / unscaledX, described, unit)) {
      d.voxelSize = described;
      d.unit = unit;
    }
  }
  d.isHyperstack = channels >= 1 && slices >= 1 && images == slices * channels;

  GetTag(tif, TIFFTAG_ORIENTATION, &d.orientation);
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  GetTag(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  d.isSigned = sampleFormat == SAMPLEFORMAT_INT;
  switch (d.bitsPerSample) {
    case 8: d.dataType = ProjectIO::UINT8; break;
    case 16: d.dataType = ProjectIO::UINT16; break;
    default:
      d.dataType = sampleFormat == SAMPLEFORMAT_IEEEFP ? ProjectIO::FLOAT : ProjectIO::UINT32;
  }

  if (d.isHyperstack) {
    d.pages = static_cast<uint32_t>(d.pages / channels);
    d.channels = static_cast<int32_t>(channels);
  } else {
    d.channels = d.colorSamples;
  }
  d.fileChannels = d.channels;
  return {d, std::move(handle)};
}

void TIFFReader::ReturnHandle(HandlePair pair, const std::string& path) {
  std::vector<HandlePair> closing;  // closed after the lock is released
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handles[path].push_back(std::move(pair));
    if (m_handles.size() > 1) {
      for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it->first == path) {
          ++it;
          continue;
        }
        for (auto& p : it->second) closing.push_back(std::move(p));
        it = m_handles.erase(it);
      }
    }
  }
}

std::shared_ptr<TIFFReader::PageOffsets> TIFFReader::PageOffsetsOf(const std::string& path) {
  std::shared_ptr<PageOffsets> table;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<PageOffsets>& slot = m_pageOffsets[path];
    if (!slot) {
      slot = std::make_shared<PageOffsets>();
      // Frames are read one file after another: only the newest list is kept.
      for (auto it = m_pageOffsets.begin(); it != m_pageOffsets.end();) {
        it = it->first == path ? std::next(it) : m_pageOffsets.erase(it);
      }
    }
    table = slot;
  }
  std::call_once(table->listed, [&] {
    // libtiff finds page n by walking the chain from the first page, a read
    // per page passed: for every plane of a deep stack that made the reads
    // quadratic. One pass here notes where each page starts, on a handle of
    // its own; it stops at the first page it cannot read, and pages from
    // there are walked to as before.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return;
    try {
      do {
        table->offsets.push_back(TIFFCurrentDirOffset(tif));
      } while (TIFFReadDirectory(tif));
    } catch (const std::bad_alloc&) {
      table->offsets.clear();
    }
    TIFFClose(tif);
  });
  return table;
}

void TIFFReader::SelectPage(Handle& handle, uint64_t page, const std::string& path) {
  bool selected = false;
  if (page <= std::numeric_limits<tdir_t>::max()) {
    std::shared_ptr<PageOffsets> table;
    if (page >= kWalkedPages) table = PageOffsetsOf(path);
    if (table && page < table->offsets.size()) {
      selected = TIFFSetSubDirectory(handle.tif, table->offsets[page]);
    } else {
      selected = TIFFSetDirectory(handle.tif, static_cast<tdir_t>(page));
    }
  }
  if (!selected) throw Kind1("Cannot select page " + std::to_string(page) + " of " + path);
}

void TIFFReader::OpenFile(const std::string& path) {
  HandlePair pair = ReadTIFF(path);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pageOffsets.clear();
  m_files = {path};
  m_tiff = pair.first;
  m_filePerFrame = true;
  pair.second.reset();  // the opening handle is not pooled
}

void TIFFReader::OpenFiles(const std::vector<std::string>& files, bool isTimeSeries) {
  if (files.empty()) {
    VLERROR("No TIFF files given to open");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_tiff = TIFFDescriptor();
    m_filePerFrame = false;
    return;
  }
  HandlePair pair = ReadTIFF(files.front());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pageOffsets.clear();
  m_filePerFrame = isTimeSeries;
  m_files = files;
  pair.second.reset();
  m_tiff = pair.first;
  if (m_tiff.pages > 1 || m_files.size() == 1) m_filePerFrame = true;
}

glm::ivec3 TIFFReader::GetSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint32_t depth = m_filePerFrame ? m_tiff.pages : static_cast<uint32_t>(m_files.size());
  const auto clamp = [](uint64_t v) {
    return static_cast<int>(std::min<uint64_t>(v, std::numeric_limits<int>::max()));
  };
  return {clamp(m_tiff.width), clamp(m_tiff.height), clamp(depth)};
}

int TIFFReader::GetFrameCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_filePerFrame) return 1;
  return std::max(1, static_cast<int>(std::min<size_t>(m_files.size(), 0x7fffffff)));
}

glm::vec3 TIFFReader::GetVoxelDimensions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tiff.voxelSize;
}

ProjectIO::DataType TIFFReader::GetDataType() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tiff.dataType;
}

ProjectIO::Channels TIFFReader::GetChannelsCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<ProjectIO::Channels>(std::min(m_tiff.channels, 4));
}

std::vector<std::string> TIFFReader::GetChannelNames() const {
  int count;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    count = m_tiff.channels;
  }
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("Channel " + std::to_string(i));
  return names;
}

void TIFFReader::SetIncludedChannels(std::vector<int> channels) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A channel count of 0 would leave no raster type: an empty list means
  // every channel of the file.
  m_tiff.channels = channels.empty() ? m_tiff.fileChannels : static_cast<int32_t>(channels.size());
  m_includedChannels = std::move(channels);
}

std::string TIFFReader::GetVoxelUnit() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tiff.unit;
}

int64_t TIFFReader::GetSignedSampleOffset() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_tiff.isSigned || (m_tiff.bitsPerSample != 8 && m_tiff.bitsPerSample != 16)) return 0;
  return SignedRangeOffset(m_tiff.bitsPerSample);
}

Raster TIFFReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const glm::ivec3 whole = GetSize();
  if (whole.x <= 0 || whole.y <= 0) return Raster();  // nothing opened (reported then)
  const bool wholePlane = IsWholePlaneRequest(offset, size, whole.x, whole.y);
  VLASSERT(wholePlane, "Reading arbitrary block from tiff not supported");
  if (!wholePlane) return Raster();
  try {
    return ReadImagePlane(offset.z, frame);
  } catch (const TIFFException<1>& e) {
    VLASSERT(false, "Error while reading tiff, internal error: %s", e.what());
  } catch (const TIFFException<2>& e) {
    VLASSERT(false, "Error while reading tiff, missing tag: %s", e.what());
  } catch (const TIFFException<3>& e) {
    VLASSERT(false, "Error while reading tiff, wrong compression: %s", e.what());
  } catch (const TIFFException<4>& e) {
    VLASSERT(false, "Error while reading tiff, wrong format: %s", e.what());
  }
  return Raster();
}

Raster TIFFReader::ReadImagePlane(int z, int frame) {
  // One consistent view of the opened state for this read.
  TIFFDescriptor tiff;
  std::vector<std::string> files;
  std::vector<int> included;
  bool filePerFrame;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tiff = m_tiff;
    files = m_files;
    included = m_includedChannels;
    filePerFrame = m_filePerFrame;
  }
  if (files.empty() || tiff.width > 0x7fffffffu || tiff.height > 0x7fffffffu) return Raster();
  if (filePerFrame && (frame < 0 || static_cast<size_t>(frame) >= files.size())) {
    VLASSERT(false, "Frame %d is outside the %zu frames of the TIFF stack", frame, files.size());
    return Raster();
  }
  const std::string& path = filePerFrame ? files[static_cast<size_t>(frame)]
                                         : files[static_cast<size_t>(z) % files.size()];

  const int channelCount = std::min(tiff.channels, 4);
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
      tiff.dataType, static_cast<ProjectIO::Channels>(channelCount));
  if (!Raster::IsValidDataType(type)) return Raster();
  const glm::ivec3 planeSize(static_cast<int>(tiff.width), static_cast<int>(tiff.height), 1);

  // Which channel of the file each presented channel is: the included list,
  // or all channels in order.
  std::vector<int> selected;
  for (int k = 0; k < channelCount; ++k) {
    selected.push_back(static_cast<size_t>(k) < included.size() ? included[k] : k);
  }
  const int available = tiff.isHyperstack ? tiff.fileChannels : tiff.colorSamples;
  for (int channel : selected) {
    const bool inFile = channel >= 0 && channel < available;
    VLASSERT(inFile, "Channel %d is not in TIFF file %s", channel, path.c_str());
    if (!inFile) return Raster();
  }

  if (tiff.isHyperstack) {
    const Raster::DataType planeType =
        ProjectIO::DataTypeAndChannelToRasterType(tiff.dataType, ProjectIO::SingleChannel);
    std::vector<Raster> planes;
    const auto readChannel = [&](HandlePair& r, uint64_t directory) {
      // A later file must match the first where the plane layout depends on it.
      const bool consistent = r.first.width == tiff.width && r.first.height == tiff.height &&
                              r.first.bitsPerSample == tiff.bitsPerSample &&
                              r.first.dataType == tiff.dataType;
      if (!consistent) throw std::runtime_error(Differs(path, r.first, tiff));
      SelectPage(*r.second, directory, path);
      CheckDataFits(r.second->tif, r.second->fileSize, path, directory);
      bool dirty = false;
      Raster plane = m_planes->Take(planeType, planeSize, false, &dirty);
      if (!plane.Valid()) return false;
      Read(plane, *r.second, {0}, directory, dirty);
      planes.push_back(plane);
      return true;
    };
    if (filePerFrame) {
      HandlePair r = ReadTIFF(path);
      for (int channel : selected) {
        const uint64_t directory =
            static_cast<uint64_t>(z) * static_cast<uint64_t>(tiff.fileChannels) +
            static_cast<uint64_t>(channel);
        if (!readChannel(r, directory)) return Raster();
      }
      ReturnHandle(std::move(r), path);
    } else {
      for (int channel : selected) {
        HandlePair r = ReadTIFF(path);
        if (!readChannel(r, static_cast<uint64_t>(channel))) return Raster();
        ReturnHandle(std::move(r), path);
      }
    }
    if (tiff.isSigned) {
      for (Raster& plane : planes) {
        if (tiff.bitsPerSample == 32) TellOfNegativeSamples(plane, path);
        else RaiseSignedPlane(plane);
      }
    }
    switch (planes.size()) {
      case 1: return planes[0];
      case 2: return Raster::Combine(planes[0], planes[1]);
      case 3: return Raster::Combine(planes[0], planes[1], planes[2]);
      case 4: return Raster::Combine(planes[0], planes[1], planes[2], planes[3]);
      default: return Raster();
    }
  }

  HandlePair r = ReadTIFF(path);
  const bool consistent = r.first == tiff;
  // The handle closes with the exception instead of going back to the pool.
  if (!consistent) throw std::runtime_error(Differs(path, r.first, tiff));
  const tdir_t directory = filePerFrame ? static_cast<tdir_t>(z) : 0;
  SelectPage(*r.second, directory, path);
  CheckDataFits(r.second->tif, r.second->fileSize, path, directory);
  bool dirty = false;
  Raster plane = m_planes->Take(type, planeSize, false, &dirty);
  if (!plane.Valid()) return Raster();
  Read(plane, *r.second, selected, directory, dirty);
  ReturnHandle(std::move(r), path);
  if (tiff.isSigned) {
    if (tiff.bitsPerSample == 32) TellOfNegativeSamples(plane, path);
    else RaiseSignedPlane(plane);
  }
  return plane;
}

void TIFFReader::TellOfNegativeSamples(const Raster& plane, const std::string& path) {
  if (m_negativeTold.load() ||
      !HasNegativeSample(plane,
                         static_cast<size_t>(Raster::GetBytesPerSample(plane.GetDataType()))) ||
      m_negativeTold.exchange(true)) {
    return;
  }
  VLWARNING(
      "TIFF file %s: signed samples stored as unsigned bit patterns; negative values appear as "
      "large ones",
      path.c_str());
}

void TIFFReader::Read(Raster& raster, Handle& handle, const std::vector<int>& sampleMap,
                      uint64_t page, bool dirty) {
  TIFF* tif = handle.tif;
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.x <= 0 || size.y <= 0) return;
  const uint32_t width = static_cast<uint32_t>(size.x);
  const uint32_t height = static_cast<uint32_t>(size.y);

  // The directory's own layout (it was compared with the first file's before).
  uint32_t fileWidth = 0, fileHeight = 0;
  GetTag(tif, TIFFTAG_IMAGEWIDTH, &fileWidth);
  GetTag(tif, TIFFTAG_IMAGELENGTH, &fileHeight);
  uint16_t bits = 1, samplesPerPixel = 1;
  GetTag(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  if (TIFFIsTiled(tif)) throw Kind4("Tile-mode page in " + handle.path);
  const int bytesPerSample = Raster::GetBytesPerSample(raster.GetDataType());
  // Every page must hold samples of the plane's size (1-bit samples become
  // bytes); pages of one file may differ from the first.
  if (bits != 8 * bytesPerSample && !(bits == 1 && bytesPerSample == 1)) {
    throw Kind4("Does not support " + std::to_string(bits) + " bits per sample");
  }
  for (int s : sampleMap) {
    if (s < 0 || s >= samplesPerPixel) throw Kind4("No sample " + std::to_string(s));
  }
  const uint32_t rows = std::min(height, fileHeight);
  const uint32_t columns = std::min(width, fileWidth);

  uint32_t rowsPerStrip = fileHeight;
  GetTag(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > fileHeight) rowsPerStrip = fileHeight;

  uint16_t subsamplingHorizontal = 2, subsamplingVertical = 2;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsamplingHorizontal,
                        &subsamplingVertical);
  if (subsamplingVertical == 0) throw Kind4("subsamplingver == 0");

  // Every scan line of the file must hold the pixels the plane takes.
  const tmsize_t scanline = TIFFScanlineSize(tif);
  const uint64_t needed = bits == 1
                              ? (static_cast<uint64_t>(columns) * samplesPerPixel + 7) / 8
                              : static_cast<uint64_t>(columns) * samplesPerPixel * bytesPerSample;
  if (scanline <= 0 || static_cast<uint64_t>(scanline) < needed) {
    throw Kind4("Unexpected scan line size in " + handle.path);
  }
  uint64_t bufferSize = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(scanline), rowsPerStrip, &bufferSize)) {
    throw Kind1("Strip too large in " + handle.path);
  }
  const tmsize_t stripSize = TIFFStripSize(tif);
  const size_t n = static_cast<size_t>(bytesPerSample);
  const size_t outChannels = sampleMap.size();
  bool identity = outChannels == samplesPerPixel;
  for (size_t k = 0; identity && k < outChannels; ++k)
    identity = sampleMap[k] == static_cast<int>(k);
  // Strips decode straight into the plane when the page's rows are the
  // plane's rows byte for byte (padding included) and a strip holds whole
  // rows: no copy, and every byte of the plane is written.
  const bool direct = identity && bits != 1 && fileWidth == width && fileHeight == height &&
                      static_cast<uint64_t>(scanline) == raster.GetScanLineSizeAligned() &&
                      stripSize > 0 && static_cast<uint64_t>(stripSize) == bufferSize &&
                      raster.GetBufferSize() >= raster.GetDataSize();
  // Elsewhere bytes not written stay as they are: a plane used before starts
  // from zeros, as a new one does.
  if (!direct && dirty) std::memset(raster.GetData(), 0, raster.GetBufferSize());
  bufferSize = std::max<uint64_t>(bufferSize, stripSize > 0 ? stripSize : 0);
  bufferSize = (bufferSize + 15) & ~uint64_t{15};
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> unpacked;  // one row of 1-bit samples as bytes
  try {
    if (!direct) buffer.resize(bufferSize);
    if (bits == 1) unpacked.resize(static_cast<size_t>(columns) * samplesPerPixel);
  } catch (const std::bad_alloc&) {
    throw Kind1("Cannot allocate " + std::to_string(bufferSize) + " bytes for " + handle.path);
  }
  const uint32_t strips = TIFFNumberOfStrips(tif);
  bool failed = false;
  std::string shortStrip;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);

  for (uint32_t r = 0; r < rows;) {
    const uint32_t rowInStrip = r % rowsPerStrip;
    const uint32_t count = std::min(rowsPerStrip - rowInStrip, rows - r);
    const uint32_t strip = TIFFComputeStrip(tif, r, 0);
    if (!direct) std::memset(buffer.data(), 0, buffer.size());
    if (compression == COMPRESSION_NONE && strip < strips && shortStrip.empty()) {
      // libtiff reads an uncompressed strip whole from its offset whatever
      // its byte count says: a strip cut short would take in the bytes that
      // follow it (the next page's) as its last rows.
      const uint32_t stripRows = std::min(rowsPerStrip, fileHeight - (r - rowInStrip));
      const tmsize_t wanted = TIFFVStripSize(tif, stripRows);
      const uint64_t held = TIFFGetStrileByteCount(tif, strip);
      if (wanted > 0 && held < static_cast<uint64_t>(wanted)) {
        failed = true;
        shortStrip = "strip " + std::to_string(strip) + " holds " + std::to_string(held) +
                     " of its " + std::to_string(wanted) + " bytes";
      }
    }
    if (direct) {
      // The strip's rows of the plane, as the buffer below would hold them:
      // what a strip that decodes short leaves out reads as zeros.
      uint8_t* rowsOut = raster.GetData() + static_cast<uint64_t>(r) * scanline;
      const tmsize_t wanted = static_cast<tmsize_t>(count) * scanline;
      const tmsize_t got =
          strip < strips ? TIFFReadEncodedStrip(tif, strip, rowsOut, wanted) : tmsize_t{-1};
      if (got < 0) {
        failed = true;
      } else if (got < wanted) {
        std::memset(rowsOut + got, 0, static_cast<size_t>(wanted - got));
      }
      r += count;
      continue;
    }
    if (strip >= strips ||
        TIFFReadEncodedStrip(tif, strip, buffer.data(), static_cast<tmsize_t>(buffer.size())) < 0) {
      failed = true;  // the rows of this strip stay as far as they were decoded
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t sourceOffset = static_cast<uint64_t>(rowInStrip + i) * scanline;
      if (sourceOffset + needed > buffer.size()) break;
      const uint8_t* source = buffer.data() + sourceOffset;
      uint8_t* destination = raster.GetScanLinePtr(static_cast<int>(r + i), 0);
      if (!destination) continue;
      if (bits == 1) {
        // Leftmost pixel in the most significant bit; stored 1 becomes 255.
        for (size_t j = 0; j < unpacked.size(); ++j) {
          unpacked[j] = (source[j >> 3] >> (7 - (j & 7))) & 1 ? 255 : 0;
        }
        source = unpacked.data();
      }
      if (identity) {
        std::memcpy(destination, source, static_cast<size_t>(columns) * outChannels * n);
        continue;
      }
      for (uint32_t x = 0; x < columns; ++x) {
        const uint8_t* pixel = source + static_cast<size_t>(x) * samplesPerPixel * n;
        uint8_t* out = destination + static_cast<size_t>(x) * outChannels * n;
        for (size_t k = 0; k < outChannels; ++k) {
          std::memcpy(out + k * n, pixel + static_cast<size_t>(sampleMap[k]) * n, n);
        }
      }
    }
    r += count;
  }
  if (failed) {
    // Rows of zeros would pass for image.
    throw std::runtime_error("TIFF file " + handle.path + ": page " + std::to_string(page) +
                             " could not be decoded completely" +
                             (!shortStrip.empty()        ? " (" + shortStrip + ")"
                              : handle.lastError.empty() ? ""
                                                         : " (" + handle.lastError + ")"));
  }
}

DataProvider OpenTIFF(std::string path) {
  auto reader = std::make_shared<TIFFReader>();
  reader->OpenFile(path);
  return DataProvider(std::move(reader));
}

DataProvider OpenTIFFs(std::vector<std::string> files, bool isTimeSeries) {
  // The reader would read the first entry of the list unguarded.
  if (files.empty()) throw std::runtime_error("OpenTIFFs: the file list is empty");
  auto reader = std::make_shared<TIFFReader>();
  reader->OpenFiles(files, isTimeSeries);
  return DataProvider(std::move(reader));
}
