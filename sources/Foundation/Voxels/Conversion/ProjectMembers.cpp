// The members of ProjectIO::Project that the conversion component provides:
// thin forwarders to its free functions, so that project storage itself
// depends on neither the region reads nor the estimates.

#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "ProjectFileIO/Project.h"

namespace ProjectIO {

bool Project::VisitBlocks(int frame, int level, const glm::vec3& position, const glm::vec3& size,
                          bool synchronous, const BlockVisitor& visitor) const {
  return ProjectIO::VisitBlocks(*this, frame, level, position, size, synchronous, visitor);
}

void Project::EstimateTotalGrayValue() const { ProjectIO::EstimateTotalGrayValue(*this); }
void Project::EstimateHistogram() const { ProjectIO::EstimateHistogram(*this); }
void Project::CreateBlockHash() const { ProjectIO::CreateBlockHash(*this); }

}  // namespace ProjectIO
