// What a proofreading session shows: the live figures on the room's text
// display, the outline of the current region, and the volume rendering
// clipped to it; and the results of the last session.
#include <memory>

#include "Core/RoomManager.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"

namespace {

// Each edge is sent as its own strip of two vertices, so consecutive calls need not share an end
// point. The box needs this: its edges cannot all be drawn in one continuous stroke without
// repeating some.
void Line(GeometryRenderer* renderer, const glm::vec3& a, const glm::vec3& b,
          const glm::ivec4& colour) {
  renderer->AddVertex(a, 0.0001f, colour);
  renderer->AddVertex(b, 0.0001f, colour);
  renderer->AddLineStrip();
}

}  // namespace

// Adds dt to the current region's time before anything is shown, so the displayed time includes
// this call; the map creates the entry at zero on a region's first call. A null room or renderer
// skips just its own output, and the time is still counted.
void CountProofreader::Update(float dt, GeometryRenderer* renderer, RoomManager* room,
                              BaseProject* project) {
  // 1.
  m_regionTimes[m_currentRegion] += dt;
  // 2.
  const Statistics stats = ComputeStatistics();
  // The statistics are per region, so both the mean and the sampling error are multiplied by R to
  // speak for the whole box. With 40 regions, a mean of 12.5 and an error of 0.8, the display
  // reads 500 +/- 32.
  const double R = m_regionCount;
  if (room) {
    room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", m_originalCount);
    // Counts the corrections made so far without extrapolating to unvisited regions: 200 original
    // points, 7 added and 3 deleted give 204.
    room->PushTextline("<c#20a0d0ff>Final Count: %d</c>",
                       m_originalCount + m_falseNegatives - m_falsePositives);
    room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", R * stats.mean);
    room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", m_falseNegatives);
    room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", m_falsePositives);
    room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", stats.mean);
    room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", stats.standardDeviation);
    room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>", R * stats.mean,
                       R * stats.samplingError);
    room->PushTextline("<c#20a0d0ff>Current Subregion Time: %f seconds</c>",
                       double(m_regionTimes[m_currentRegion]));
  }
  // 3. The outline, not grown by the overlap.
  glm::vec3 lo = m_boundsMin;
  // With no regions, or an index outside the list, the outline starts at the lower corner of the
  // bounds instead of reading past the vector.
  if (m_currentRegion >= 0 && size_t(m_currentRegion) < m_regionOrigins.size())
    lo = m_regionOrigins[size_t(m_currentRegion)];
  const glm::vec3 hi = lo + m_regionSize;
  if (renderer) {
    const glm::ivec4 green(0, 255, 0, 255), red(255, 0, 0, 255);
    // Each flag picks the upper or lower value on its axis, so at(1, 0, 1) is (hi.x, lo.y, hi.z).
    // The calls below draw each of the 12 edges once, six per colour.
    const auto at = [&](int x, int y, int z) {
      return glm::vec3(x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z);
    };
    // The face at the lower z and the z edges at the lower y: green.
    Line(renderer, at(0, 0, 0), at(1, 0, 0), green);
    Line(renderer, at(1, 0, 0), at(1, 1, 0), green);
    Line(renderer, at(1, 1, 0), at(0, 1, 0), green);
    Line(renderer, at(0, 1, 0), at(0, 0, 0), green);
    Line(renderer, at(0, 0, 0), at(0, 0, 1), green);
    Line(renderer, at(1, 0, 0), at(1, 0, 1), green);
    // The z edges at the upper y and the face at the upper z: red.
    Line(renderer, at(0, 1, 0), at(0, 1, 1), red);
    Line(renderer, at(1, 1, 0), at(1, 1, 1), red);
    Line(renderer, at(0, 0, 1), at(1, 0, 1), red);
    Line(renderer, at(1, 0, 1), at(1, 1, 1), red);
    Line(renderer, at(1, 1, 1), at(0, 1, 1), red);
    Line(renderer, at(0, 1, 1), at(0, 0, 1), red);
  }
  // 4. The volume rendering clipped to the region.
  VoxelProject* volume = BaseProject::ToVoxelProject(project);
  // Text and outline are already out by now; only the clipping needs a voxel project.
  if (!volume) return;
  const std::pair<glm::vec3, glm::vec3> box = GetRegionBox();
  if (OctreeDriver* octree = volume->GetOctree()) octree->SetRoi(box.first, box.second);
  // The option is switched on at every call and this method never switches it off, so ending the
  // clip is up to other code.
  if (RenderSchemes* schemes = volume->GetRenderSchemes())
    if (RenderSchemes::Render* render = schemes->GetCurrentRender())
      render->EnableOption("ROI", true, false);
  // The renderer is held weakly; the locked pointer keeps it alive for this block, and an expired
  // one skips it.
  if (std::shared_ptr<DenseVoxelRenderer> dvr = volume->GetDVR().lock()) {
    if (ITransformation* placement = volume->GetTransformation()) {
      const std::pair<glm::vec3, glm::vec3> bounds = placement->GetBoundingBox();
      const glm::vec3 size = bounds.second - bounds.first;
      // This renderer takes the box as fractions of the volume's bounding box, unlike the octree:
      // bounds 10 to 50 and a region 20 to 30 give 0.25 to 0.5. A box flat on any axis would
      // divide by zero, so the previous clip stays.
      if (size.x != 0.0f && size.y != 0.0f && size.z != 0.0f)
        dvr->SetRoiBox((box.first - bounds.first) / size, (box.second - bounds.first) / size,
                       false);
    }
  }
}

// Reads the stored session, not the running counters, so corrections in progress do not show here.
// An empty session prints zeros.
void CountProofreader::PrintResults(RoomManager* room) const {
  if (!room) return;
  const ProofSession& s = m_lastSession;
  room->PushTextline("<c#20a0d0ff>Proofread Session Results:</c>");
  room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", s.originalCount);
  room->PushTextline("<c#20a0d0ff>Final Count: %d</c>", s.finalCount);
  room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(s.predictedTotal));
  room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", s.falseNegatives);
  room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", s.falsePositives);
  room->PushTextline("<c#20a0d0ff>%d of %d Regions Proofed</c>", s.regionsProofed, s.regionCount);
  room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", double(s.sampleMean));
  room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.sampleStdDev));
  // The stored total already covers all regions, while the sampling error is still per region and
  // is scaled here.
  room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>",
                     double(s.predictedTotal), double(s.regionCount) * s.samplingError);
  room->PushTextline("<c#20a0d0ff>Total Time to Proof: %f seconds</c>", double(s.proofreadTime));
  room->PushTextline("<c#606060ff>Statistics can be exported with counting points</c>");
  room->PushTextline("<c#606060ff>from the annotations menu.</c>");
}
