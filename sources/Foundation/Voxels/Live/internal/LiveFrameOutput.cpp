/*
 * Poses as a one-frame project and passes the blocks it receives on to the target project.
 * m_status controls the order of calls: Init moves it from PS_INVALID to PS_CONVERTING, and
 * AddBlock and FinalizeConversion refuse to work in any other state. Finalizing ends in PS_VALID,
 * or in PS_INVALID when nothing was committed.
 */
#include "Foundation/Voxels/Live/internal/LiveFrameOutput.h"

#include "SBFramework/SBAssert.h"

namespace Live {

LiveFrameOutput::LiveFrameOutput(ProjectIO::Project target, int frame,
                                 ProjectIO::DBAccessor metadata)
    : m_target(std::move(target)), m_frame(frame) {
  dbAccessor = std::move(metadata);
}

bool LiveFrameOutput::Init(const ProjectIO::ProjectGeometry& geometry, int frames,
                           ProjectIO::DataType type, ProjectIO::Channels channels) {
  const bool fits = m_status.load() == ProjectIO::PS_INVALID && frames == 1 &&
                    geometry.treeK == m_target.GetTreeK() &&
                    geometry.height == m_target.GetPyramidHeight() &&
                    geometry.blockSize == m_target.GetBlockSize() &&
                    type == m_target.GetDataType() && channels == m_target.GetChannelCount();
  if (!fits) {
    Print(LOG_ERROR, "A live frame of project %s does not fit the project's pyramid.",
          m_target.GetProjectName().c_str());
    return false;
  }
  m_status.store(ProjectIO::PS_CONVERTING);
  return true;
}

// The conversion numbers its only frame 0; with m_frame 12, its block (0, path) is stored as (12,
// path) in the target.
bool LiveFrameOutput::AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) {
  if (m_status.load() != ProjectIO::PS_CONVERTING || frame != 0) return false;
  return m_target.AddBlock(m_frame, path, std::move(raster), std::move(reservation));
}

Raster LiveFrameOutput::GetBlock(int, int, bool, std::function<bool()>) { return Raster(); }

Raster LiveFrameOutput::GetBlockSynchronous(int, int, MemoryReservation, bool) { return Raster(); }

bool LiveFrameOutput::FinalizeConversion() {
  if (m_status.load() != ProjectIO::PS_CONVERTING) return false;
  // The check must run before the target's FinalizeConversion, since a refusal has to leave the
  // target uncommitted. If the target's own commit fails, m_refusal stays empty, which lets a
  // caller tell the two failures apart.
  if (m_lossCheck) m_refusal = m_lossCheck();
  if (!m_refusal.empty()) {
    m_status.store(ProjectIO::PS_INVALID);
    return false;
  }
  const bool committed = m_target.FinalizeConversion();
  m_status.store(committed ? ProjectIO::PS_VALID : ProjectIO::PS_INVALID);
  return committed;
}

void LiveFrameOutput::UpdateCacheSize() {
  // The target may hold no implementation, hence the test before the call.
  if (m_target.GetImplementation()) m_target.GetImplementation()->UpdateCacheSize();
}

ProjectIO::ProjectStatus LiveFrameOutput::GetStatus() {
  return static_cast<ProjectIO::ProjectStatus>(m_status.load());
}

int LiveFrameOutput::GetFrameCount() { return m_status.load() == ProjectIO::PS_INVALID ? 0 : 1; }

}  // namespace Live
