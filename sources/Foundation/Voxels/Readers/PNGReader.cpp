/*
 * Presents a list of PNG files as a stack, one file per z plane, decoded with libpng. OpenFiles
 * reads only the first file's header, and that description fixes the size and type of the stack.
 * ReadBlock accepts whole planes and hands them to ReadImagePlane, which decodes one file,
 * compares it with the description and has Read convert the rows. libpng reports errors by
 * longjmp, so its reading calls sit in DecodeWithRecovery while ReadPNG owns the objects that need
 * destructors.
 */
#include "Foundation/Voxels/Readers/PNGReader.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "SBFramework/SBAssert.h"

namespace {

// Deflate expands at most about 1032 times; a file whose header claims more
// pixel bytes than its size can hold is refused before anything is allocated.
constexpr uint64_t kMaxInflateRatio = 1100;

// A plain array rather than a std::string: it is filled just before a longjmp, and needs no
// allocation or destructor there.
struct ErrorSink {
  char message[256] = {0};
};

// libpng requires that an error handler does not return. This one saves the text, cut to the
// buffer size, and jumps to the setjmp in DecodeWithRecovery.
void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink) snprintf(sink->message, sizeof sink->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

// An empty handler silences warnings, which libpng would otherwise print to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(FILE* file) const {
    if (file) fclose(file);
  }
};

// The decoder state of one file, released on every path.
struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // The info struct is passed only when it was created, so a decoder that got no further than its
  // first step is released as well.
  ~PngDecoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Each value names the last step completed. Described means the header is known, Allocated that
// row memory exists but decoding did not finish, Decoded that the end of the file was reached.
enum class Stage { Nothing, Described, Allocated, Decoded };

// Every libpng call that may jump back lives here. Objects with destructors are
// owned by the caller; `stage` tells how far the decoding came, and
// `allocate` makes the row buffer (outside the jump's reach).
template <typename Allocate>
Stage DecodeWithRecovery(png_structp png, png_infop info, bool headerOnly,
                         PNGReader::Description& d, Allocate&& allocate) {
  // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
  // have an indeterminate value after the jump.
  volatile Stage stage = Stage::Nothing;
  // Reached a second time, with a nonzero result, when OnPngError jumps. The stage then tells
  // ReadPNG how much of `d` was filled.
  if (setjmp(png_jmpbuf(png))) return stage;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  d.width = width;
  d.height = height;
  d.bitDepth = bitDepth;
  d.colorType = colorType;
  d.samples = png_get_channels(png, info);
  if (colorType & PNG_COLOR_MASK_PALETTE) {
    // libpng counts one channel for a palette image, the index. Read expands the indices to
    // colours, so three samples are announced.
    d.samples = 3;
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE && palette && count > 0) {
      d.paletteCount = count;
      // The palette is copied, since libpng's own array goes away with the decoder. Entry i
      // occupies bytes 3 * i to 3 * i + 2.
      d.palette.resize(static_cast<size_t>(count) * 3);
      for (int i = 0; i < count; ++i) {
        d.palette[3 * i] = palette[i].red;
        d.palette[3 * i + 1] = palette[i].green;
        d.palette[3 * i + 2] = palette[i].blue;
      }
    }
  }
  stage = Stage::Described;
  if (headerOnly) return stage;

  // Interlacing must be set up before the update call, and the row size taken after it, because
  // the update settles the final row layout.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.rowBytes = png_get_rowbytes(png, info);
  png_bytepp rows = allocate();
  // Leaves the stage at Described, which together with allocationError tells ReadPNG that the
  // buffer was refused.
  if (!rows) return stage;
  stage = Stage::Allocated;
  png_read_image(png, rows);
  // Reads on to the end of the file, so damage after the pixel data also leaves the stage at
  // Allocated.
  png_read_end(png, nullptr);
  stage = Stage::Decoded;
  return stage;
}

}  // namespace

// False means nothing usable was read. True with a non-empty `error` means that decoding broke off
// and the pixels may be incomplete, so callers that need the full image must check both. `error`
// is not cleared here and should come in empty.
bool PNGReader::ReadPNG(const std::string& path, bool headerOnly, Description& d,
                        std::string& error) {
  d = Description();
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot be opened";
    return false;
  }
  uint64_t fileSize = 0;
  if (fseek(file.get(), 0, SEEK_END) == 0) {
    const long end = ftell(file.get());
    // If the size cannot be found it counts as 0, and the limit in `allocate` shrinks to its fixed
    // 65536 bytes.
    fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  rewind(file.get());

  ErrorSink sink;
  // Declared after the file and the sink, so it is destroyed before them; the libpng struct holds
  // pointers to both.
  PngDecoder decoder;
  decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (decoder.png) decoder.info = png_create_info_struct(decoder.png);
  if (!decoder.png || !decoder.info) {
    error = "no decoder";
    return false;
  }
  png_init_io(decoder.png, file.get());

  auto pixels = std::make_shared<std::vector<uint8_t>>();
  std::vector<png_bytep> rows;
  std::string allocationError;
  const auto allocate = [&]() -> png_bytepp {
    uint64_t total = 0;
    // The product is checked for overflow before it is compared. A file of 1000 bytes may claim at
    // most 1000 * 1100 + 65536 = 1165536 bytes; the fixed part leaves room for very small files.
    if (d.rowBytes == 0 || d.height == 0 ||
        __builtin_mul_overflow(static_cast<uint64_t>(d.rowBytes), d.height, &total) ||
        total > fileSize * kMaxInflateRatio + 65536) {
      allocationError = "its header claims more pixels than the file holds";
      return nullptr;
    }
    try {
      // Zero-filled, so rows that a broken file does not deliver have defined contents.
      pixels->assign(total, 0);
      rows.resize(d.height);
    } catch (const std::bad_alloc&) {
      allocationError = "too large to decode";
      return nullptr;
    }
    // Row pointers into one contiguous block, which lets Read find row y at y * rowBytes.
    for (uint32_t y = 0; y < d.height; ++y) rows[y] = pixels->data() + y * d.rowBytes;
    return rows.data();
  };

  const Stage stage = DecodeWithRecovery(decoder.png, decoder.info, headerOnly, d, allocate);
  if (stage == Stage::Nothing) {
    error = sink.message[0] ? sink.message : "not a PNG file";
    return false;
  }
  // Either `allocate` refused, or libpng failed between the header and the allocation; the first
  // has its own message.
  if (!headerOnly && stage == Stage::Described) {
    error = !allocationError.empty() ? allocationError : std::string(sink.message);
    return false;
  }
  if (stage == Stage::Allocated) error = sink.message[0] ? sink.message : "decoding failed";

  // Depths 1, 2 and 4 are widened to 8 bits by Read, so only 16 needs the larger type.
  d.dataType = d.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
  d.channels = static_cast<ProjectIO::Channels>(std::clamp<int>(d.samples, 1, 4));
  if (!headerOnly) d.pixels = std::move(pixels);
  return true;
}

void PNGReader::OpenFiles(const std::vector<std::string>& files) {
  m_files = files;
  m_description = Description();
  if (files.empty()) {
    VLERROR("No PNG files given to open");
    return;
  }
  std::string error;
  if (!ReadPNG(files.front(), true, m_description, error)) {
    VLERROR("PNG file %s cannot be read: %s", files.front().c_str(), error.c_str());
    // Drops anything a failed read left behind. Width and height 0 then make ReadBlock return
    // empty Rasters.
    m_description = Description();
  }
}

glm::ivec3 PNGReader::GetSize() const {
  return {static_cast<int>(m_description.width), static_cast<int>(m_description.height),
          static_cast<int>(std::min<size_t>(m_files.size(), 0x7fffffff))};
}

Raster PNGReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int /*frame*/) {
  if (m_description.width == 0 || m_description.height == 0) return Raster();
  const bool wholePlane =
      IsWholePlaneRequest(offset, size, m_description.width, m_description.height);
  VLASSERT(wholePlane, "Reading arbitrary block from tiff not supported");
  // Tested separately from the assertion, so if execution goes on past it, a partial request still
  // ends in an empty Raster.
  if (!wholePlane) return Raster();
  return ReadImagePlane(offset.z);
}

Raster PNGReader::ReadImagePlane(int z) const {
  if (m_files.empty() || z < 0) return Raster();
  // Plane numbers past the end wrap around: with 5 files, z = 7 reads file 2.
  const std::string& path = m_files[static_cast<size_t>(z) % m_files.size()];
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_description.dataType, m_description.channels);
  Description d;
  std::string error;
  // A plane of zeros would pass for the image: every failure is raised.
  if (!ReadPNG(path, false, d, error)) {
    throw std::runtime_error("PNG file " + path + " cannot be read: " + error);
  }
  // Rasters are typed from the first file, so a file of another size, depth or colour type cannot
  // be placed in the stack.
  if (d.width != m_description.width || d.height != m_description.height ||
      d.bitDepth != m_description.bitDepth || d.colorType != m_description.colorType) {
    throw std::runtime_error(
        "PNG file " + path + " differs from the first file of the stack (" +
        std::to_string(d.width) + " x " + std::to_string(d.height) + ", " +
        std::to_string(d.bitDepth) + "-bit, colour type " + std::to_string(d.colorType) +
        "; the first: " + std::to_string(m_description.width) + " x " +
        std::to_string(m_description.height) + ", " + std::to_string(m_description.bitDepth) +
        "-bit, colour type " + std::to_string(m_description.colorType) + ")");
  }
  // ReadPNG returned true, yet a message here means that decoding stopped early.
  if (!error.empty()) {
    throw std::runtime_error("PNG file " + path + " could not be decoded completely: " + error);
  }
  Raster plane = Raster::ConstructEmpty(
      type, glm::ivec3(static_cast<int>(d.width), static_cast<int>(d.height), 1));
  if (!plane.Valid()) return Raster();
  Read(plane, d);
  return plane;
}

void PNGReader::Read(Raster& raster, const Description& d) {
  if (!d.pixels) return;
  const std::vector<uint8_t>& pixels = *d.pixels;
  const uint32_t rows = std::min<uint32_t>(d.height, static_cast<uint32_t>(raster.GetSize().y));
  const uint32_t width = std::min<uint32_t>(d.width, static_cast<uint32_t>(raster.GetSize().x));
  const size_t bytesPerVoxel = static_cast<size_t>(raster.GetBytesPerVoxel());
  const bool palette = (d.colorType & PNG_COLOR_MASK_PALETTE) != 0;
  const int depth = d.bitDepth;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint64_t start = static_cast<uint64_t>(i) * d.rowBytes;
    if (start + d.rowBytes > pixels.size()) break;
    const uint8_t* source = pixels.data() + start;
    uint8_t* destination = raster.GetScanLinePtr(static_cast<int>(i), 0);
    if (!destination) break;
    // The sample of pixel j in rows packed below 8 bits, leftmost pixel in the
    // most significant bits.
    const auto packed = [&](uint32_t j) -> unsigned {
      // Finds the pixel's first bit, then shifts its sample down to bit 0. For depth 2 and j = 5,
      // bit is 10, so the byte is 1, the shift 8 - 2 - 2 = 4 and the mask 3.
      const uint32_t bit = j * static_cast<uint32_t>(depth);
      const unsigned shift = 8 - depth - (bit & 7);
      return (source[bit >> 3] >> shift) & ((1u << depth) - 1);
    };
    if (palette) {
      // Each palette entry writes three bytes, so a narrower voxel would be overrun.
      if (bytesPerVoxel < 3) break;
      for (uint32_t j = 0; j < width; ++j) {
        const unsigned index = depth < 8 ? packed(j) : source[j];
        uint8_t* out = destination + static_cast<size_t>(j) * bytesPerVoxel;
        if (static_cast<int>(index) < d.paletteCount) {
          std::memcpy(out, &d.palette[3 * index], 3);
        }  // an index past the palette stays black
      }
    } else if (depth < 8) {
      // Stretches the samples to the full 0-255 range: the factor is 255 for 1 bit, 85 for 2 bits
      // and 17 for 4 bits, so a 2-bit sample of 2 becomes 170.
      const unsigned scale = 255u / ((1u << depth) - 1);
      for (uint32_t j = 0; j < width; ++j) destination[j] = static_cast<uint8_t>(packed(j) * scale);
    } else {
      // Bounded by both the destination row and the decoded row, so neither is overrun.
      const size_t length = std::min<size_t>(bytesPerVoxel * width, d.rowBytes);
      std::memcpy(destination, source, length);
      if (depth == 16) {  // PNG stores most significant byte first
        // Swaps the bytes of each sample for a little-endian host: 12 34 in the file becomes 34 12
        // in memory, the value 0x1234.
        for (size_t k = 0; k + 1 < length; k += 2) std::swap(destination[k], destination[k + 1]);
      }
    }
  }
}

DataProvider OpenPNGs(std::vector<std::string> files) {
  // The reader would read the first entry of the list unguarded.
  if (files.empty()) throw std::runtime_error("OpenPNGs: the file list is empty");
  auto reader = std::make_shared<PNGReader>();
  // Only the first file is looked at here; faults in later files surface as exceptions when their
  // plane is read.
  reader->OpenFiles(files);
  return DataProvider(std::move(reader));
}
