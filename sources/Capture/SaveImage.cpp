/*
 * Turns rasters into JPEG and TIFF files, at once or as a task on the pool. A JPEG is compressed
 * in memory by Raster2JPEG and then put on disk by SaveImageWriteBytes, both inside the queued
 * task. The TIFF functions leave pages and file to the stack writers, whose result 0 counts as
 * success. Each file writer goes through SaveImageRun, so its lambda captures by value and may
 * outlive the call.
 */
#include "Capture/SaveImage.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <jpeglib.h>

#include "Foundation/Voxels/OlympusHelpers/TiffStackWriters.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace {

// One bit for each 16-bit value: 65536 / 8 = 8192, so value 65535 is bit 7 of byte 8191.
constexpr size_t kSaveImageExclusionBytes = 8192;

// `manager` must stay the first member: libjpeg hands back a pointer to it, which
// SaveImageJpegExit casts to the whole struct.
struct SaveImageJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return, and its default ends the process. The text is
// formatted before the jump, while `info` is still intact.
void SaveImageJpegExit(j_common_ptr info) {
  auto* error = reinterpret_cast<SaveImageJpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Writes the bytes beside the file and renames them over it once whole.
bool SaveImageWriteBytes(const std::vector<uint8_t>& bytes, const std::string& path,
                         SB::Location::Type location) {
  // An empty vector means the encoder failed and has logged why, so nothing is added here.
  if (bytes.empty()) return false;
  // The path is used as given when the lookup throws or finds nothing.
  std::filesystem::path full = path;
  try {
    const auto resolved = SB::FileSystem::GetAbsolutePath(path, location);
    if (!resolved.empty()) full = resolved.string();
  } catch (const std::exception&) {
  }
  const std::filesystem::path partial = full.string() + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) {
    Print(LOG_ERROR, "The picture %s could not be written: %s", full.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so a full disk can show here although
  // fwrite reported success.
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) std::filesystem::rename(partial, full, error);
  if (!written || !closed || error) {
    std::filesystem::remove(partial, error);
    Print(LOG_ERROR, "The picture %s could not be written", full.c_str());
    return false;
  }
  return true;
}

// Values of TIFF's SampleFormat tag: 3 is floating point, 1 unsigned integer.
int SaveImageSampleFormat(const Raster& raster) {
  return Raster::GetSampleType(raster.GetDataType()) == Raster::SampleType::Float ? 3 : 1;
}

// A queued `work` has its result dropped; the true returned then says nothing about the file.
bool SaveImageRun(bool async, std::function<bool()> work) {
  if (!async) return work();
  TaskManager::GetInstance()->AddTaskToFront(
      new TaskManager::Task([work](std::function<void()>&) { work(); }, "image file"));
  return true;
}

}  // namespace

std::vector<uint8_t> Raster2JPEG(const Raster& raster, uint8_t quality) {
  if (raster.GetSize().z != 1) Print(LOG_ERROR, "This function is only for images");
  if (!raster.Valid() || raster.GetDataType() != Raster::RGB8) {
    Print(LOG_ERROR, "A JPEG is made only of an 8-bit RGB picture");
    return {};
  }
  const int width = raster.GetSize().x;
  const int height = raster.GetSize().y;
  jpeg_compress_struct info;
  SaveImageJpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = SaveImageJpegExit;
  // Starting from null makes jpeg_mem_dest allocate the memory itself; it belongs to this
  // function, hence the free on both ways out.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Set before the first libjpeg call, since even creating the compressor can fail. An error in
  // any later call lands here with 1.
  if (setjmp(error.jump)) {
    Print(LOG_ERROR, "The picture could not be encoded as JPEG: %s", error.message);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first, and they reset the quality, so
  // jpeg_set_quality follows. A quality of 200 is capped to 100.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::min<int>(quality, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline. At height 1080 the first pass reads stored row
  // 1079 and the last one row 0.
  while (info.next_scanline < info.image_height) {
    // The last stored row is the picture's top.
    JSAMPROW row = const_cast<JSAMPROW>(raster.GetScanLinePtr(height - 1 - info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Built after the last call that can jump, so that no longjmp skips the vector's destructor.
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

void WriteJpegFile(Raster raster, const std::string& path, SB::Location::Type location,
                   uint8_t quality) {
  SaveImageRun(true, [raster, path, location, quality] {
    return SaveImageWriteBytes(Raster2JPEG(raster, quality), path, location);
  });
}

bool WriteTiffFile(Raster raster, int channels, const std::string& path, bool async) {
  return SaveImageRun(async, [raster, channels, path] {
    if (!raster.Valid()) return false;
    const glm::ivec3 size = raster.GetSize();
    return WriteTiffPages(raster.GetData(), size.x, size.y, size.z, raster.GetBytesPerVoxel(),
                          channels, SaveImageSampleFormat(raster),
                          std::filesystem::path(path).wstring()) == 0;
  });
}

bool WriteTiffFile(Raster raster, int channels, const std::vector<int>& includedChannels,
                   const std::string& path, bool async) {
  // Channels {0, 2, 9} give 1 + 4 = 5: 9 is out of range and ignored, a repeated channel changes
  // nothing. The mask is made before queueing, so the task needs no access to the caller's list.
  unsigned int mask = 0;
  for (int channel : includedChannels)
    if (channel >= 0 && channel < 8) mask |= 1u << channel;
  return SaveImageRun(async, [raster, channels, mask, path] {
    if (!raster.Valid()) return false;
    const glm::ivec3 size = raster.GetSize();
    return WriteTiffChannelSubset(
               raster.GetData(), size.x, size.y, size.z, raster.GetBytesPerVoxel(), channels,
               SaveImageSampleFormat(raster), mask, std::filesystem::path(path).wstring()) == 0;
  });
}

bool WriteTiffFileWithExclusion(Raster raster, const uint8_t* excludedValues,
                                const std::string& path, bool async) {
  // The caller's set may be gone before a queued write runs: the task
  // keeps its own copy.
  auto excluded = std::make_shared<std::array<uint8_t, kSaveImageExclusionBytes>>();
  // A null set excludes nothing: with every bit 0, all values are kept.
  if (excludedValues)
    std::memcpy(excluded->data(), excludedValues, kSaveImageExclusionBytes);
  else
    excluded->fill(0);
  return SaveImageRun(async, [raster, excluded, path] {
    if (!raster.Valid()) return false;
    const glm::ivec3 size = raster.GetSize();
    // The pixels are read as 16-bit values whatever the raster's data type, so the caller must
    // pass a 16-bit single-channel raster.
    return WriteTiffLabelsWithExclusion(reinterpret_cast<const uint16_t*>(raster.GetData()), size.x,
                                        size.y, size.z, excluded->data(), excluded->size(),
                                        std::filesystem::path(path).wstring()) == 0;
  });
}
