/*
 * Measures, for each frame and mask label of a project, the voxel count, volume, centroid, surface
 * area, sphericity and channel intensities over the whole image or one region of interest.
 * Calculate claims the status, fixes the region and hands each frame that has a mask to
 * MeasureFrame, which reads image blocks on the calling thread and passes them to workers through
 * a bounded queue. ProcessImageBlock pairs each piece with its mask block, and AccumulatePiece
 * adds its voxels to the worker's own Accumulator. Those records are merged after the join, and
 * the derived values are computed only once the frames are done or the run breaks off. A frame
 * counts as measured only when the processed voxels equal the region's total.
 */
#include "Foundation/Voxels/MaskStatistics/MaskStatsCalculator.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBUsableCores.h"

namespace {

// The four statistics of one channel of a record, by reference.
struct ChannelFields {
  double& min;
  double& max;
  double& sum;
  double& mean;
  // Bound to the record's sumSqrs field, which holds the sum of squared deviations from the mean,
  // not the sum of squared values.
  double& m2;
  double& variance;
};

// The references point into the record itself, so they go stale when the vector holding it grows.
// Any k outside 0 to 2 yields the alpha fields.
ChannelFields Channel(MaskStat& s, int k) {
  switch (k) {
    case 0: return {s.minR, s.maxR, s.sumR, s.meanR, s.sumSqrsR, s.varianceR};
    case 1: return {s.minG, s.maxG, s.sumG, s.meanG, s.sumSqrsG, s.varianceG};
    case 2: return {s.minB, s.maxB, s.sumB, s.meanB, s.sumSqrsB, s.varianceB};
    default: return {s.minA, s.maxA, s.sumA, s.meanA, s.sumSqrsA, s.varianceA};
  }
}

// Samples measured per voxel: half-float samples are not measured.
int MeasuredChannels(Raster::DataType type) {
  // Rests on the declaration order of Raster::DataType: whatever is declared from RHF on gets no
  // channel. Such voxels still count towards volume, centroid and area.
  if (type >= Raster::RHF) return 0;
  return Raster::GetChannelCount(type);
}

// Derives centroid, sphericity and variances from the running sums.
void Finish(MaskStat& s) {
  // A record can have area but no voxels, hence the guard. The centroid is relative to the
  // region's centre and in voxels, not in units of the voxel size.
  if (s.voxelCount > 0) {
    const glm::dvec3 c = s.voxelPositionsFromCenterSum / static_cast<double>(s.voxelCount);
    s.centroidX = c.x;
    s.centroidY = c.y;
    s.centroidZ = c.z;
  }
  // The cube root of pi. Without a surface the shape has no sphericity.
  s.sphericity = s.area > 0.0
                     ? 1.4645918875615231 * std::pow(6.0 * s.voxelVolumes, 2.0 / 3.0) / s.area
                     : std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < s.numChannels; ++k) {
    ChannelFields f = Channel(s, k);
    // Divides by n - 1, the sample variance; a single voxel gets 0 instead of a division by zero.
    // The squared deviations stay untouched, so the result does not depend on earlier calls.
    f.variance = s.voxelCount > 1 ? f.m2 / static_cast<double>(s.voxelCount - 1) : 0.0;
  }
}

}  // namespace

// What the workers of a frame share. They receive it as const, so only the mutable members change
// while they run; Calculate sets the rest beforehand and changes the frame between frames, when no
// worker exists.
struct MaskStatsCalculator::Run {
  int frame = 0;
  int height = 0;
  int treeK = 8;
  double voxelVolume = 1.0;
  glm::ivec3 regionStart{0};
  glm::ivec3 regionEnd{0};
  glm::dvec3 centre{0.0};
  // Not owned: it points to a local of Calculate, which outlives the workers because MeasureFrame
  // joins them.
  MaskOctreeReader* reader = nullptr;
  // Written by the workers.
  mutable std::atomic<bool> unsupported{false};
  // Guards the list below while workers run; Calculate reads the list without it after the join.
  mutable std::mutex skippedMutex;
  mutable std::vector<std::string> skippedMaskBlocks;
};

// The records of one worker for one frame. No other thread touches it before the join, so it needs
// no lock.
struct MaskStatsCalculator::Accumulator {
  int frame = 0;
  std::vector<MaskStat> results;
  // Record index per label, -1 when none yet.
  std::vector<int32_t> slots = std::vector<int32_t>(65536, -1);
  int32_t lastSlot = -1;
  uint16_t lastLabel = 0;
  // Scratch for the corner labels of the surface cell being looked at, refilled on each use.
  uint16_t cellCorners[8] = {};

  // Finds the label's record or appends a new one. Appending may move the vector, so a reference
  // from an earlier call must not be used after another call.
  MaskStat& RecordOf(uint16_t label) {
    // Neighbouring voxels mostly share a label, so the last record is tried before the table.
    if (lastSlot >= 0 && lastLabel == label) return results[lastSlot];
    int32_t& slot = slots[label];
    if (slot < 0) {
      slot = static_cast<int32_t>(results.size());
      MaskStat s;
      s.timepoint = frame;
      s.maskId = label;
      results.push_back(s);
    }
    lastSlot = slot;
    lastLabel = label;
    return results[slot];
  }
};

namespace {

// Folds the statistics of `b` into `a` (same label): sums add up, and the
// channel means and squared deviations combine as for two samples.
void Merge(MaskStat& a, const MaskStat& b) {
  // Area and exclusion are taken before the voxel test, since a record may carry area alone: a
  // surface cell can touch a label whose voxels lie in a piece measured by another worker.
  a.area += b.area;
  a.exclude = a.exclude || b.exclude;
  if (b.voxelCount == 0) return;
  // Without voxels the channel fields of a hold no measurement, so they are replaced by b's rather
  // than combined; only the area and the flag, already merged above, are kept.
  if (a.voxelCount == 0) {
    const double area = a.area;
    const bool exclude = a.exclude;
    a = b;
    a.area = area;
    a.exclude = exclude;
    return;
  }
  const double na = static_cast<double>(a.voxelCount);
  const double nb = static_cast<double>(b.voxelCount);
  const double n = na + nb;
  // A copy, because Channel needs a record it can refer to without const.
  MaskStat rb = b;
  for (int k = 0; k < std::max(a.numChannels, b.numChannels); ++k) {
    ChannelFields fa = Channel(a, k);
    ChannelFields fb = Channel(rb, k);
    fa.min = std::min(fa.min, fb.min);
    fa.max = std::max(fa.max, fb.max);
    fa.sum += fb.sum;
    const double delta = fb.mean - fa.mean;
    fa.mean += delta * nb / n;
    // Uses the counts from before the merge, so voxelCount is raised only after this loop.
    // Example: values 2 and 4 (mean 3, m2 2) with 6 and 8 (mean 7, m2 2) give delta 4, mean 3 + 4
    // * 2 / 4 = 5 and m2 2 + 2 + 16 * 2 * 2 / 4 = 20.
    fa.m2 += fb.m2 + delta * delta * na * nb / n;
  }
  a.numChannels = std::max(a.numChannels, b.numChannels);
  a.voxelCount += b.voxelCount;
  a.voxelVolumes += b.voxelVolumes;
  a.voxelPositionsFromCenterSum += b.voxelPositionsFromCenterSum;
}

}  // namespace

MaskStatsCalculator::MaskStatsCalculator(ProjectIO::Project project)
    : m_project(std::move(project)) {}
MaskStatsCalculator::MaskStatsCalculator(const MaskStatsCalculator& other) = default;
MaskStatsCalculator& MaskStatsCalculator::operator=(const MaskStatsCalculator& other) = default;
MaskStatsCalculator::MaskStatsCalculator(MaskStatsCalculator&& other) noexcept = default;
MaskStatsCalculator& MaskStatsCalculator::operator=(MaskStatsCalculator&& other) noexcept = default;
MaskStatsCalculator::~MaskStatsCalculator() = default;

// Sets the status whatever it was. Workers look at it once per row, and Calculate starts only from
// "not started", so a Stop that comes before the start makes it refuse.
void MaskStatsCalculator::Stop() { m_status.Store(MSS_STOPPED); }
MaskStatsStatus MaskStatsCalculator::GetMaskStatisticsStatus() const { return m_status.Load(); }
double MaskStatsCalculator::GetFrameProgress() const { return m_frameProgress.Load(); }
uint64_t MaskStatsCalculator::GetTotalVoxelCount() const { return m_total.Load(); }
uint64_t MaskStatsCalculator::GetNumVoxelsProcessed() const { return m_processed.Load(); }

std::string MaskStatsCalculator::GetFailure() const { return m_failure.Get(); }

// Appends, so that several reasons of one run are all kept, joined by "; ". The lock covers the
// test and the change together.
void MaskStatsCalculator::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(m_failure.mutex);
  if (m_failure.text.empty()) {
    m_failure.text = why;
  } else {
    m_failure.text += "; " + why;
  }
}

void MaskStatsCalculator::EndIncomplete() {
  // Release: a Calculate that starts after this sees the results and the
  // reason of this run whole. A Stop that came meanwhile is kept.
  MaskStatsStatus expected = MSS_RUNNING;
  m_status.value.compare_exchange_strong(expected, MSS_NOT_STARTED, std::memory_order_release,
                                         std::memory_order_relaxed);
}

bool MaskStatsCalculator::Calculate(const std::string& experiment, bool wholeVolume, int roiIndex) {
  // A run that finished or was stopped is not repeated; a failed one left
  // the status at "not started" so that it can be run again.
  MaskStatsStatus expected = MSS_NOT_STARTED;
  // The exchange lets one caller through when several start at once. On refusal it leaves the
  // actual status in expected, which the warning then uses.
  if (!m_status.value.compare_exchange_strong(expected, MSS_RUNNING, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
    // The running or finished measurement is left as it is.
    Print(LOG_WARNING, "Mask statistics of %s: %s, so this request is refused.",
          m_project.GetProjectName().c_str(),
          expected == MSS_RUNNING ? "a measurement is running" : "the measurement has ended");
    return false;
  }
  // Cleared only after the status is claimed, so a refused request leaves the earlier results in
  // place.
  m_results.clear();
  m_failure.Set(std::string());
  m_processed.Store(0);
  m_frameProgress.Store(0.0);

  const std::string name = m_project.GetProjectName();
  const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(
      m_project.GetDataType(), m_project.GetChannelCount());
  if (!Raster::IsValidDataType(rasterType)) {
    ErrorMessage("The data type of this project is not supported for statistics");
    Fail("the data type of project " + name + " is not supported for statistics");
    EndIncomplete();
    return false;
  }

  MaskOctreeReader reader;
  reader.Init(m_project, m_project.GetDataType(), m_project.GetChannelCount(),
              m_project.GetBlockSize(), m_project.GetFrameCount(), m_project.GetPyramidHeight());

  Run run;
  run.height = m_project.GetPyramidHeight();
  run.treeK = m_project.GetTreeK();
  run.reader = &reader;
  const glm::vec3 voxelSize = m_project.GetVoxelSize();
  run.voxelVolume = static_cast<double>(voxelSize.x * voxelSize.y * voxelSize.z);
  // Area of the surface within one cell for each pattern of inside corners, worked out once for
  // this voxel size. The workers only read it, so it must be filled before the first frame.
  m_caseAreas = MarchingCubes::ComputeCaseAreas(voxelSize);

  // The region in full-resolution voxels.
  const glm::ivec3 padded = m_project.GetProjectDimensionsInUnitVoxels();
  if (wholeVolume) {
    // The image, not the padding that fills its last blocks: padding voxels
    // are no part of the image and would count as unlabelled voxels of
    // intensity 0.
    glm::ivec3 image = m_project.GetUnpaddedImageDimensions();
    // An image size of zero is taken as unknown, and the padded volume is measured instead.
    if (image == glm::ivec3(0)) image = padded;
    run.regionStart = glm::ivec3(0);
    run.regionEnd = glm::min(image, padded);
  } else {
    // The stored corners are relative to the volume centre, in the units of
    // the voxel size.
    const ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string prefix = experiment + "::";
    const glm::vec3 lo = db.Get<glm::vec3>((prefix + "roiMin::" + std::to_string(roiIndex)).c_str(),
                                           glm::vec3(0.0f));
    const glm::vec3 hi = db.Get<glm::vec3>((prefix + "roiMax::" + std::to_string(roiIndex)).c_str(),
                                           glm::vec3(0.0f));
    // The corners may be stored in either order. Example on one axis: corners -10 and 10, voxel
    // size 0.5 and padded size 100 give -20 and 20 around the half size 50, so the region runs
    // from 30 up to but not including 70. When both corners are missing they read as 0, which
    // gives an empty region.
    const glm::vec3 mn = glm::trunc(glm::min(lo, hi) / voxelSize);
    const glm::vec3 mx = glm::trunc(glm::max(lo, hi) / voxelSize);
    const glm::vec3 half = glm::vec3(padded) * 0.5f;
    run.regionStart = glm::clamp(glm::ivec3(half + mn), glm::ivec3(0), padded);
    run.regionEnd = glm::clamp(glm::ivec3(half + mx), glm::ivec3(0), padded);
  }
  const glm::ivec3 size = glm::max(run.regionEnd - run.regionStart, glm::ivec3(0));
  // The centre in voxel indices of the region: for a size of 4 it is 1.5, so the offsets of
  // indices 0 to 3 sum to zero.
  run.centre = (glm::dvec3(size) - 1.0) * 0.5;
  m_total.Store(static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) *
                static_cast<uint64_t>(size.z));
  // An empty region must end here: its total of 0 would equal the processed count of 0 and pass as
  // fully measured.
  if (m_total.Load() == 0) {
    Fail("the region of interest " + std::to_string(roiIndex) + " of experiment " + experiment +
         " is empty");
    EndIncomplete();
    return false;
  }

  bool result = true;
  const int frames = m_project.GetFrameCount();
  for (int i = 0; i < frames; ++i) {
    // The share of frames dealt with before this one: 0.5 at the third of four.
    m_frameProgress.Store(1.0 / frames * i);
    // A frame without a mask has nothing to measure.
    if (!reader.DoesBlockExist(i, 0)) continue;
    run.frame = i;
    std::vector<ProjectIO::UnreadBlock> unread;
    const bool ok = MeasureFrame(run, size, unread);
    result = result && ok;
    for (const ProjectIO::UnreadBlock& b : unread) {
      Fail("image block " + std::to_string(b.node) + " of frame " + std::to_string(b.frame) +
           (b.damaged ? " is damaged" : " could not be read"));
    }
    // Each row adds its length to the count once it is done, so a shortfall means that voxels of
    // this frame were not measured, whatever the reason.
    if (m_processed.Load() != m_total.Load()) {
      // The partial records stay available, so their derived values are computed here too.
      for (MaskStat& s : m_results) Finish(s);
      // The status is left at stopped, unlike the other failures below, which return it to "not
      // started" and so allow another run.
      if (m_status.Load() == MSS_STOPPED) {
        Fail("stopped");
        return false;
      }
      if (run.unsupported.load()) {
        Fail("the data type of project " + name + " is not supported for statistics");
      }
      Fail("frame " + std::to_string(i) + ": " + std::to_string(m_processed.Load()) + " of " +
           std::to_string(m_total.Load()) + " voxels measured");
      Print(LOG_ERROR, "Mask statistics of %s are incomplete: %s", name.c_str(),
            GetFailure().c_str());
      EndIncomplete();
      return false;
    }
    // The count is per frame. Without the reset a second frame would end at twice the total and be
    // taken as incomplete.
    m_processed.Store(0);
  }
  for (MaskStat& s : m_results) Finish(s);
  // The voxel count alone does not show this case, since voxels under a damaged mask block are
  // still processed, with label 0.
  if (!run.skippedMaskBlocks.empty()) {
    std::string list;
    for (const std::string& b : run.skippedMaskBlocks) list += (list.empty() ? "" : ", ") + b;
    Fail("damaged " + list + " skipped: their voxels were counted as unlabelled");
    result = false;
  }
  if (!result) {
    if (GetFailure().empty()) Fail("a block visit failed");
    Print(LOG_ERROR, "Mask statistics of %s are incomplete: %s", name.c_str(),
          GetFailure().c_str());
    EndIncomplete();
    return false;
  }
  expected = MSS_RUNNING;
  // Exchanged rather than stored, so that a Stop during the last frame is not overwritten; the
  // return value then reports it as not finished.
  m_status.value.compare_exchange_strong(expected, MSS_FINISHED, std::memory_order_release,
                                         std::memory_order_relaxed);
  return m_status.Load() == MSS_FINISHED;
}

// Measures one frame and appends one record per label to the results. Returns false when the visit
// or a worker failed; what was measured until then is folded in all the same.
bool MaskStatsCalculator::MeasureFrame(Run& run, const glm::ivec3& size,
                                       std::vector<ProjectIO::UnreadBlock>& unread) {
  // The blocks are read in turn on this thread and measured on workers, each
  // into records of its own, folded together when the frame is done.
  const unsigned workers = std::max(1u, std::min(16u, SB::UsableCores()));
  struct Job {
    Block block;
    Raster piece;
    glm::vec3 start;
    glm::vec3 end;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool done = false;
  std::atomic<bool> failed{false};
  // Sized before the threads start and not resized afterwards, because each worker refers to its
  // element by index.
  std::vector<Accumulator> accumulators(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    accumulators[w].frame = run.frame;
    threads.emplace_back([&, w] {
      for (;;) {
        Job job;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return done || !jobs.empty(); });
          // After the wait an empty queue can only mean done, so jobs still queued when the visit
          // ends are worked off first.
          if (jobs.empty()) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        // The reader and the workers wait on the same condition variable, so all are woken: waking
        // just one could reach a worker while the reader waits for room.
        changed.notify_all();
        // After a failure the remaining jobs are taken but not measured, which empties the queue
        // and lets every worker end.
        if (failed.load()) continue;
        if (!ProcessImageBlock(run, accumulators[w], job.block, job.piece, job.start, job.end)) {
          // Needs no wake-up of its own: the reader waits only while the queue is full, so the
          // next job taken from it wakes the reader.
          failed = true;
        }
      }
    });
  }
  // Bounds the blocks held in memory when reading outruns measuring: with 8 workers at most 16
  // wait in the queue.
  const size_t queueLimit = 2 * workers;
  const bool visited = ProjectIO::VisitBlocks(
      m_project, run.frame, run.height, glm::vec3(run.regionStart), glm::vec3(size), true,
      [&](const Block& block, const Raster& piece, const glm::vec3& start, const glm::vec3& end,
          const glm::vec3&) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return jobs.size() < queueLimit || failed.load(); });
        if (failed.load()) return false;
        jobs.push_back({block, piece, start, end});
        lock.unlock();
        changed.notify_all();
        return true;
      },
      &unread);
  {
    // Set under the mutex, so that a worker between its test and its wait cannot miss the
    // notification that follows.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  // The threads refer to locals of this method and fill the accumulators, so they must have ended
  // before the fold below and before the return.
  for (std::thread& t : threads) t.join();

  // Fold the workers' records into the results, in order of first
  // appearance per worker.
  std::vector<int32_t> slots(65536, -1);
  // The table starts empty for each frame, so the same label in two frames gives two records, told
  // apart by their timepoint.
  for (const Accumulator& a : accumulators) {
    for (const MaskStat& s : a.results) {
      int32_t& slot = slots[static_cast<uint16_t>(s.maskId)];
      if (slot < 0) {
        slot = static_cast<int32_t>(m_results.size());
        m_results.push_back(s);
      } else {
        Merge(m_results[slot], s);
      }
    }
  }
  return visited && !failed.load();
}

bool MaskStatsCalculator::ProcessImageBlock(const Run& run, Accumulator& into, const Block& block,
                                            const Raster& piece, const glm::vec3& start,
                                            const glm::vec3& end) {
  // The mask block covering the piece: its first voxel finds it.
  const glm::vec3 probe = block.offset + start + 0.5f;
  int level = run.height;
  // An invalid raster is no failure by itself: where no mask block is stored, the piece is
  // measured as label 0. Only a block that is stored at this point but came without a raster is
  // noted as skipped.
  MaskBlock mask = run.reader->GetBlockByPoint(block.timepoint, level, probe);
  if (!mask.raster.Valid() && run.reader->DoesBlockExist(block.timepoint, mask.path) &&
      run.reader->GetLevelIndexByPoint(block.timepoint, level, probe) == mask.path) {
    // A stored record that could not be read (the reader logged why).
    const std::string what =
        "mask block " + std::to_string(mask.path) + " of frame " + std::to_string(block.timepoint);
    std::lock_guard<std::mutex> lock(run.skippedMutex);
    // Several image pieces, on several workers, can meet the same mask block; it is listed once.
    if (std::find(run.skippedMaskBlocks.begin(), run.skippedMaskBlocks.end(), what) ==
        run.skippedMaskBlocks.end()) {
      run.skippedMaskBlocks.push_back(what);
    }
  }
  const glm::ivec3 first = glm::ivec3(block.offset + start);
  const glm::ivec3 pieceSize = glm::ivec3(glm::abs(end - start));
  Faces faces;
  for (int a = 0; a < 3; ++a) {
    // Marks the sides of the piece that lie on the region's border. With a region from 30 to 70, a
    // piece starting at 64 with 6 voxels has its far side on the border.
    faces.first[a] = first[a] == run.regionStart[a];
    faces.second[a] = first[a] + pieceSize[a] == run.regionEnd[a];
  }
  const int levelDifference = run.height - level;
  switch (piece.GetDataType()) {
    case Raster::R8:
    case Raster::RG8:
    case Raster::RGB8:
    case Raster::RGBA8:
      return AccumulatePiece<uint8_t>(run, into, block, piece, start, mask.raster, mask.offset,
                                      levelDifference, faces);
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16:
    // Half-float pieces go through the 16-bit variant, but as MeasuredChannels gives 0 for them
    // their samples are never read as integers.
    case Raster::RHF:
    case Raster::RGHF:
    case Raster::RGBHF:
    case Raster::RGBAHF:
      return AccumulatePiece<uint16_t>(run, into, block, piece, start, mask.raster, mask.offset,
                                       levelDifference, faces);
    case Raster::R32:
    case Raster::RG32:
    case Raster::RGB32:
    case Raster::RGBA32:
      return AccumulatePiece<uint32_t>(run, into, block, piece, start, mask.raster, mask.offset,
                                       levelDifference, faces);
    case Raster::RF:
    case Raster::RGF:
    case Raster::RGBF:
    case Raster::RGBAF:
      return AccumulatePiece<float>(run, into, block, piece, start, mask.raster, mask.offset,
                                    levelDifference, faces);
  }
  // Exchanged so that only the first worker to meet the type shows the message.
  if (!run.unsupported.exchange(true)) {
    ErrorMessage("The data type of this project is not supported for statistics");
  }
  return false;
}

// Adds each voxel of the piece to the record of its label. Sample must match the piece's channel
// type, since the samples are copied out with its size. Returns false only when stopped, which the
// worker treats as a failure so that the frame ends early.
template <typename Sample>
bool MaskStatsCalculator::AccumulatePiece(const Run& run, Accumulator& into, const Block& block,
                                          const Raster& piece, const glm::vec3& start,
                                          const Raster& mask, const glm::vec3& maskOffset,
                                          int levelDifference, const Faces& faces) {
  const glm::ivec3 size = piece.GetSize();
  const glm::ivec3 first = glm::ivec3(block.offset + start);
  const glm::ivec3 origin = first - run.regionStart;
  const bool stereology = m_stereology && (faces.first.x || faces.first.y || faces.first.z);
  const int channels = MeasuredChannels(piece.GetDataType());
  const int voxelBytes = piece.GetBytesPerVoxel();

  // Piece voxel -> mask voxel: the full-resolution position relative to the
  // mask block, divided by the mask's voxel span (z is not halved in trees
  // of fan-out 4).
  const bool hasMask = mask.Valid();
  const glm::ivec3 maskSize = hasMask ? mask.GetSize() : glm::ivec3(0);
  const uint64_t maskRow = hasMask ? mask.GetScanLineSizeAligned() : 0;
  // Example: a mask two levels coarser has a shift of 2, so the voxel 13 from the block's start
  // reads mask voxel 3. With fan-out 4 the z index is used unshifted.
  const glm::ivec3 shift(levelDifference, levelDifference, run.treeK == 8 ? levelDifference : 0);
  const glm::ivec3 relative = first - glm::ivec3(maskOffset);
  const uint8_t* maskData = hasMask ? mask.GetData() : nullptr;

  for (int z = 0; z < size.z; ++z) {
    const int mz = (relative.z + z) >> shift.z;
    for (int y = 0; y < size.y; ++y) {
      if (m_status.Load() == MSS_STOPPED) return false;
      const uint8_t* row = piece.GetScanLinePtr(y, z);
      const int my = (relative.y + y) >> shift.y;
      const uint16_t* labels = nullptr;
      if (hasMask && my >= 0 && my < maskSize.y && mz >= 0 && mz < maskSize.z) {
        // Rows are stored slice after slice at the aligned row size, so the stride in bytes can
        // exceed width times 2. Outside the mask block the pointer stays null and the label 0.
        labels = reinterpret_cast<const uint16_t*>(
            maskData + (static_cast<uint64_t>(mz) * maskSize.y + my) * maskRow);
      }
      // Restarted on each row, so a coarse mask voxel is handled once per row it covers. With a
      // shift of 1 on all axes that is four rows, which matches the fourfold area of a cell twice
      // as large, as the case areas are for full-resolution voxels.
      int previous = -1;
      for (int x = 0; x < size.x; ++x) {
        const int mx = (relative.x + x) >> shift.x;
        uint16_t label = 0;
        if (labels && mx >= 0 && mx < maskSize.x) label = labels[mx];

        if (labels && mx != previous) {
          // The surface around this mask voxel, closed where the voxel lies
          // on a face of the region.
          Faces at;
          const glm::ivec3 local(x, y, z);
          for (int a = 0; a < 3; ++a) {
            at.first[a] = faces.first[a] && local[a] == 0;
            at.second[a] = faces.second[a] && local[a] == size[a] - 1;
          }
          // Must come before the record is fetched below, as it may append records and so move the
          // one referred to.
          AddSurfaceAreaNearVoxel(into, reinterpret_cast<const uint16_t*>(maskData), maskRow,
                                  glm::ivec3(mx, my, mz), maskSize, at);
          previous = mx;
        }

        MaskStat& s = into.RecordOf(label);
        ++s.voxelCount;
        // Only the three low faces exclude a label; touching a high face does not. Label 0 is
        // never excluded.
        if (stereology && label > 0 &&
            ((faces.first.x && x == 0) || (faces.first.y && y == 0) || (faces.first.z && z == 0))) {
          s.exclude = true;
        }
        s.voxelVolumes += run.voxelVolume;
        s.voxelPositionsFromCenterSum +=
            glm::dvec3(origin.x + x, origin.y + y, origin.z + z) - run.centre;

        if (channels > 0) {
          const Sample* samples = reinterpret_cast<const Sample*>(row + x * voxelBytes);
          s.numChannels = channels;
          const uint64_t n = s.voxelCount;
          // The first voxel of a label in this record sets all four channels, so that unused ones
          // hold 0 and the minimum does not start from a default. It relies on the count having
          // been raised above.
          if (n == 1) {
            for (int k = 0; k < 4; ++k) {
              double v = 0.0;
              if (k < channels) {
                Sample raw;
                std::memcpy(&raw, samples + k, sizeof(Sample));
                v = static_cast<double>(raw);
              }
              ChannelFields f = Channel(s, k);
              f.min = f.max = f.sum = f.mean = v;
              f.m2 = 0.0;
            }
          } else {
            for (int k = 0; k < channels; ++k) {
              Sample raw;
              std::memcpy(&raw, samples + k, sizeof(Sample));
              const double v = static_cast<double>(raw);
              ChannelFields f = Channel(s, k);
              f.min = std::min(f.min, v);
              f.max = std::max(f.max, v);
              f.sum += v;
              const double d = v - f.mean;
              f.mean += d / static_cast<double>(n);
              // Multiplies the distance from the new mean by that from the old one, so no second
              // pass is needed. Values 2 and 4: d is 2, the mean becomes 3 and m2 becomes (4 - 3)
              // * 2 = 2, a variance of 2.
              f.m2 += (v - f.mean) * d;
            }
          }
        }
      }
      // Relaxed order is enough: Calculate compares the count only after the join, and other
      // readers use it as progress.
      m_processed.value.fetch_add(static_cast<uint64_t>(size.x), std::memory_order_relaxed);
    }
  }
  return true;
}

// Looks at the cell whose eight corners are the mask voxel p and its next neighbours on each axis,
// and adds the surface area inside it to each label found there.
void MaskStatsCalculator::AddSurfaceAreaNearVoxel(Accumulator& into, const uint16_t* labels,
                                                  uint64_t rowStride, const glm::ivec3& p,
                                                  const glm::ivec3& blockSize, const Faces& faces) {
  // A cell reaching into the neighbouring block is left to nobody: the
  // neighbour is not at hand.
  for (int a = 0; a < 3; ++a) {
    if (p[a] + 1 == blockSize[a] && !faces.second[a]) return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(labels);
  auto at = [&](int x, int y, int z) {
    return reinterpret_cast<const uint16_t*>(bytes + (static_cast<uint64_t>(z) * blockSize.y + y) *
                                                         rowStride)[x];
  };
  uint16_t* c = into.cellCorners;
  std::fill(c, c + 8, uint16_t{0});
  const bool nextX = p.x < blockSize.x - 1;
  const bool nextY = p.y < blockSize.y - 1;
  const bool nextZ = p.z < blockSize.z - 1;
  // Corners 0 to 3 go round the square at z, 4 to 7 round the one at z + 1. The area table is
  // indexed by these numbers, so the order must agree with it. Corners beyond the block stay 0.
  c[0] = at(p.x, p.y, p.z);
  if (nextY) c[1] = at(p.x, p.y + 1, p.z);
  if (nextY && nextX) c[2] = at(p.x + 1, p.y + 1, p.z);
  if (nextX) c[3] = at(p.x + 1, p.y, p.z);
  if (nextZ) {
    c[4] = at(p.x, p.y, p.z + 1);
    if (nextY) c[5] = at(p.x, p.y + 1, p.z + 1);
    if (nextY && nextX) c[6] = at(p.x + 1, p.y + 1, p.z + 1);
    if (nextX) c[7] = at(p.x + 1, p.y, p.z + 1);
  }
  // Close the cell at the region's faces.
  if (faces.first.x) c[0] = c[1] = c[4] = c[5] = 0;
  if (faces.first.y) c[0] = c[3] = c[4] = c[7] = 0;
  if (faces.first.z) c[0] = c[1] = c[2] = c[3] = 0;
  // The region may end inside the mask block. The labels read beyond its far faces are dropped
  // here, so that the surface closes at the border.
  if (faces.second.x) c[2] = c[3] = c[6] = c[7] = 0;
  if (faces.second.y) c[1] = c[2] = c[5] = c[6] = 0;
  if (faces.second.z) c[4] = c[5] = c[6] = c[7] = 0;

  // A cell of one label lies inside it (or outside all): no surface.
  if (std::all_of(c + 1, c + 8, [&](uint16_t v) { return v == c[0]; })) return;

  uint16_t distinct[8];
  std::copy(c, c + 8, distinct);
  std::sort(distinct, distinct + 8);
  const uint16_t* last = std::unique(distinct, distinct + 8);
  // Each label is measured with all others taken as outside, so a border between two labels adds
  // area to both.
  for (const uint16_t* g = distinct; g != last; ++g) {
    if (*g == 0) continue;
    int cellCase = 0;
    for (int k = 0; k < 8; ++k) {
      // Example: a label at corners 0 and 3 gives 1 + 8 = 9. The value 255 cannot occur, as cells
      // of a single label have already returned.
      if (c[k] == *g) cellCase |= 1 << k;
    }
    // May create a record that has no voxels yet; Merge allows for that.
    into.RecordOf(*g).area += m_caseAreas[cellCase];
  }
}
