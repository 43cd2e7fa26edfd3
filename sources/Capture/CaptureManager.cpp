#include "Capture/CaptureManager.h"

#include <cstring>
#include <vector>

#include <png.h>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

bool CaptureManager::DeliverFrame(const Raster& frame) {
  if (!m_thumbnail || !m_receiver || !frame.Valid()) return false;
  // Taken first: the callback may install the next receiver.
  std::shared_ptr<CaptureReciever> receiver = std::move(m_receiver);
  m_receiver.reset();
  const glm::ivec2 size = receiver->GetFrameSize();
  if (size.x > 0 && size.y > 0 && (frame.GetSize().x != size.x || frame.GetSize().y != size.y)) {
    receiver->OnFrame(Resize(frame, size));
  } else {
    receiver->OnFrame(frame);
  }
  return true;
}

bool CaptureManager::CaptureFramebuffer(const glm::ivec2& size) {
  if (!m_thumbnail || !m_receiver || size.x <= 0 || size.y <= 0) return false;
  Raster frame(Raster::RGBA8, glm::ivec3(size, 1));
  if (!frame.Valid()) return false;
  std::vector<uint8_t> pixels(static_cast<size_t>(size.x) * size.y * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  if (glGetError() != GL_NO_ERROR) {
    Print(LOG_WARNING, "The view could not be read for its capture.");
    return false;
  }
  // GL's first row is the bottom one.
  const size_t row = static_cast<size_t>(size.x) * 4;
  for (int y = 0; y < size.y; ++y) {
    std::memcpy(frame.GetScanLinePtr(y), pixels.data() + (size.y - 1 - y) * row, row);
  }
  return DeliverFrame(frame);
}

Raster Resize(const Raster& raster, const glm::ivec2& size) {
  return raster.Resize(glm::ivec3(size, 1), true);
}

std::string Raster2PNG(const Raster& raster) {
  const Raster::DataType type = raster.GetDataType();
  const int channels = Raster::GetChannelCount(type);
  if (!raster.Valid() || raster.GetSize().z != 1 ||
      Raster::GetSampleType(type) != Raster::SampleType::UInt8) {
    Print(LOG_ERROR, "This function is only for images");
    return std::string();
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(raster.GetSize().x);
  image.height = static_cast<png_uint_32>(raster.GetSize().y);
  image.format = channels == 1   ? PNG_FORMAT_GRAY
                 : channels == 2 ? PNG_FORMAT_GA
                 : channels == 3 ? PNG_FORMAT_RGB
                                 : PNG_FORMAT_RGBA;
  const png_int_32 stride = static_cast<png_int_32>(raster.GetScanLineSizeAligned());
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, raster.GetData(), stride, nullptr)) {
    Print(LOG_ERROR, "The image could not be encoded as PNG: %s", image.message);
    return std::string();
  }
  std::string out(bytes, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, raster.GetData(), stride,
                                 nullptr)) {
    Print(LOG_ERROR, "The image could not be encoded as PNG: %s", image.message);
    return std::string();
  }
  out.resize(bytes);
  return out;
}

namespace {

bool WritePng(const Raster& raster, const std::string& path, SB::Location::Type location) {
  const std::string bytes = Raster2PNG(raster);
  if (bytes.empty()) return false;
  SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, location);
  if (!file.Valid() || !file.Write(bytes.data(), bytes.size())) {
    Print(LOG_ERROR, "The image %s could not be written.", path.c_str());
    return false;
  }
  file.Flush();
  return true;
}

}  // namespace

bool WritePngFile(const Raster& raster, const std::string& path, SB::Location::Type location,
                  bool asynchronous) {
  if (!asynchronous) return WritePng(raster, path, location);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [raster, path, location](std::function<void()>&) { WritePng(raster, path, location); },
      "PNG " + path));
  return true;
}
