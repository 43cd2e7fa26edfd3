/*
 * Serves a list of JPEG files as a stack of planes, decoding a file again each time its plane is
 * asked for. OpenFiles reads the header of the first file alone, and that description sizes the
 * raster of later plane reads and is what each file must match. Both paths run through ReadJPEG,
 * which owns the file and the decompressor, and Decode, which holds the recovery point for
 * libjpeg's fatal errors. The stage Decode returns tells ReadJPEG how far it got.
 */
#include "Foundation/Voxels/Readers/JPEGReader.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <memory>

#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "SBFramework/SBAssert.h"
#include <stdexcept>

namespace {

// libjpeg's standard error manager with a recovery point and the last message.
struct ErrorManager {
  // This must stay the first member: the hooks get a pointer to the jpeg_error_mgr and cast it to
  // the whole ErrorManager.
  jpeg_error_mgr standard;
  jmp_buf recovery;
  char lastMessage[JMSG_LENGTH_MAX] = {0};
};

// The message hook: libjpeg's message on standard error, one line each.
void OutputMsg(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->lastMessage);
  fprintf(stderr, "%s\n", manager->lastMessage);
}

// The fatal-error hook: report, then return to the recovery point.
[[noreturn]] void ErrorExit(j_common_ptr info) {
  (*info->err->output_message)(info);
  // libjpeg requires that this hook does not return. The jump lands at the setjmp in Decode,
  // skipping destructors on its way, so no object that needs one may live in between.
  longjmp(reinterpret_cast<ErrorManager*>(info->err)->recovery, 1);
}

struct JpegFileCloser {
  void operator()(FILE* file) const {
    if (file) fclose(file);
  }
};

enum class JpegStage { Nothing, Described, Decoding, Decoded };

// Every libjpeg call that may jump back lives here; the decompressor and the
// file are owned by the caller.
JpegStage Decode(jpeg_decompress_struct& info, ErrorManager& errors, JPEGReader::Description& d,
                 Raster* plane, const JPEGReader::Description* expected, bool& mismatch) {
  // After a longjmp, a local changed since setjmp has a defined value only if it is volatile.
  // Without that, the stage returned after an error could be wrong.
  volatile JpegStage stage = JpegStage::Nothing;
  if (setjmp(errors.recovery)) return stage;
  jpeg_read_header(&info, TRUE);
  // The library's default output: grey stays grey, YCbCr becomes RGB, CMYK
  // stays CMYK, no scaling. Describing needs no decompression.
  jpeg_calc_output_dimensions(&info);
  d.components = static_cast<uint16_t>(info.output_components);
  d.width = info.output_width;
  d.height = info.output_height;
  d.bitsPerSample = info.data_precision;
  stage = JpegStage::Described;
  if (!plane) return stage;

  // A plane given without an expected description counts as a mismatch.
  mismatch = !expected || d.width != expected->width || d.height != expected->height ||
             d.components != expected->components;
  const glm::ivec3 size = plane->GetSize();
  // Rows are decoded straight into the raster's memory, so its width, height and bytes per voxel
  // must equal the decoder's output; an RGB file needs 3 bytes per voxel.
  if (mismatch || static_cast<uint32_t>(size.x) != d.width ||
      static_cast<uint32_t>(size.y) != d.height ||
      static_cast<uint32_t>(plane->GetBytesPerVoxel()) != d.components) {
    mismatch = true;
    return stage;
  }
  stage = JpegStage::Decoding;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = plane->GetScanLinePtr(static_cast<int>(info.output_scanline), 0);
    if (!row) break;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
  }
  // If the loop stopped early, libjpeg treats finishing with rows still unread as a fatal error.
  // The jump then returns with the stage at Decoding, which ReadJPEG reports as broken off.
  jpeg_finish_decompress(&info);
  stage = JpegStage::Decoded;
  return stage;
}

}  // namespace

bool JPEGReader::ReadJPEG(const std::string& path, Description& d, Raster* plane,
                          const Description* expected, std::string& error) {
  d = Description();
  std::unique_ptr<FILE, JpegFileCloser> file(fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot be opened";
    return false;
  }
  ErrorManager errors;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.standard);
  // jpeg_std_error fills the whole table with defaults, so the hooks can be replaced only after
  // it.
  errors.standard.error_exit = ErrorExit;
  errors.standard.output_message = OutputMsg;
  // The library's version-62 interface: jpeg_create_decompress passes 62.
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file.get());

  bool mismatch = false;
  const JpegStage stage = Decode(info, errors, d, plane, expected, mismatch);
  // Decode returns normally even after a fatal error, so this one call frees the decompressor on
  // success and failure alike, while the file is still open.
  jpeg_destroy_decompress(&info);

  if (stage == JpegStage::Nothing) {
    error = errors.lastMessage[0] ? errors.lastMessage : "not a JPEG file";
    return false;
  }
  if (d.components < 1 || d.components > 4) {
    error = "it has " + std::to_string(d.components) + " colour components";
    return false;
  }
  d.dataType = ProjectIO::UINT8;
  d.channels = static_cast<ProjectIO::Channels>(d.components);
  if (plane && mismatch) {
    error = "it differs in size or channels from the first file of the stack";
    return false;
  }
  // Partly decoded planes return true with the error text set, so the caller can log it and still
  // use the rows. The stage decides, not lastMessage, because mere warnings fill that too.
  if (plane && stage != JpegStage::Decoded) {
    error = std::string("decoding broke off: ") + errors.lastMessage;
  }
  return true;
}

void JPEGReader::OpenFiles(const std::vector<std::string>& files) {
  m_files = files;
  m_description = Description();
  if (files.empty()) {
    VLERROR("No JPEG files given to open");
    return;
  }
  std::string error;
  if (!ReadJPEG(files.front(), m_description, nullptr, nullptr, error)) {
    VLERROR("JPEG file %s cannot be read: %s", files.front().c_str(), error.c_str());
    m_description = Description();
  }
}

glm::ivec3 JPEGReader::GetSize() const {
  return {static_cast<int>(m_description.width), static_cast<int>(m_description.height),
          static_cast<int>(std::min<size_t>(m_files.size(), 0x7fffffff))};
}

Raster JPEGReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int /*frame*/) {
  if (m_description.width == 0 || m_description.height == 0) return Raster();
  const bool wholePlane =
      IsWholePlaneRequest(offset, size, m_description.width, m_description.height);
  VLASSERT(wholePlane, "Reading arbitrary block from a sequence of jpegs is not supported");
  if (!wholePlane) return Raster();
  return ReadImagePlane(offset.z);
}

Raster JPEGReader::ReadImagePlane(int z) const {
  if (m_files.empty() || z < 0) return Raster();
  // The index wraps around: with 3 files, z = 4 reads file 1.
  const std::string& path = m_files[static_cast<size_t>(z) % m_files.size()];
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_description.dataType, m_description.channels);
  Raster plane = Raster::ConstructEmpty(
      type,
      glm::ivec3(static_cast<int>(m_description.width), static_cast<int>(m_description.height), 1));
  if (!plane.Valid()) return Raster();
  // ReadJPEG resets the description it fills before comparing, so it gets a separate one here;
  // passing m_description for both would wipe the expected values.
  Description d;
  std::string error;
  if (!ReadJPEG(path, d, &plane, &m_description, error)) {
    VLERROR("JPEG file %s cannot be read: %s", path.c_str(), error.c_str());
    return Raster();
  }
  if (!error.empty()) VLERROR("JPEG file %s: %s", path.c_str(), error.c_str());
  return plane;
}

DataProvider OpenJPEGs(std::vector<std::string> files) {
  // The reader would read the first entry of the list unguarded.
  if (files.empty()) throw std::runtime_error("OpenJPEGs: the file list is empty");
  auto reader = std::make_shared<JPEGReader>();
  reader->OpenFiles(files);
  return DataProvider(std::move(reader));
}
