#include "Capture/CaptureManager.h"

#include <cstring>
#include <vector>

#include <png.h>

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

bool CaptureManager::DeliverFrame(const Raster& frame) {
  if (!m_receiver || !frame.Valid()) return false;
  // Taken first: the callback may install the next receiver.
  std::shared_ptr<CaptureReciever> receiver = std::move(m_receiver);
  m_receiver.reset();
  const glm::ivec2 size = receiver->GetFrameSize();
  const bool resized =
      size.x > 0 && size.y > 0 && (frame.GetSize().x != size.x || frame.GetSize().y != size.y);
  m_lastRaster = resized ? Resize(frame, size) : frame;
  receiver->OnFrame(m_lastRaster);
  return true;
}

bool CaptureManager::CaptureFramebuffer(const glm::ivec2& size) {
  if (!m_receiver) return false;
  if (size.x <= 0 || size.y <= 0) {
    Print(LOG_WARNING, "Capture: the frame has no area; no picture taken.");
    return false;
  }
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
