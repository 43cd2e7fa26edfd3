#include "Capture/CaptureManager.h"

#include <cstring>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

void CaptureManager::CaptureFrame(int width, int height) {
  if (!m_reciever) return;
  const std::shared_ptr<CaptureReciever> reciever = std::move(m_reciever);
  m_reciever.reset();
  if (width <= 0 || height <= 0) {
    Print(LOG_WARNING, "Capture: the frame has no area; no picture taken");
    return;
  }
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
  if (!raster.Valid()) return;
  // GL's rows run bottom up; pictures top down.
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(raster.GetScanLinePtr(y, 0, false),
                &rows[static_cast<size_t>(height - 1 - y) * stride], stride);
  const glm::ivec2 wanted = reciever->GetSize();
  if (wanted.x > 0 && wanted.y > 0 && (wanted.x != width || wanted.y != height))
    raster = raster.Resize(glm::ivec3(wanted.x, wanted.y, 1), false);
  m_lastRaster = raster;
  reciever->Complete(m_lastRaster);
}
