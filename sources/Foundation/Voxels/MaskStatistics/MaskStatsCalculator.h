#pragma once
// Statistics of every mask label of a project: per time point and label the
// voxel count, the physical volume, the surface area of the label's
// marching-cubes surface, sphericity, centroid and the intensity statistics
// (minimum, maximum, sum, mean, variance) of up to four channels, over the
// whole image or one stored region of interest. The table is written as
// comma-separated text.
//
// The image is read at full resolution block by block; each image voxel is
// paired with the mask voxel that covers it (the mask block may be stored
// only at a coarser level).
//
// Threads: Calculate runs on the caller's thread and reads synchronously.
// Stop and the progress getters may be called from any other thread while it
// runs. A calculator measures once: Calculate refuses to run again after a
// run that finished or was stopped; after a run that failed, the reason is
// kept (GetFailure) and the next Calculate starts afresh. A Calculate called
// while another runs (on any thread) is refused with a log line and changes
// nothing of the running one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "ProjectFileIO/Blocks.h"
#include "ProjectFileIO/Project.h"

class MaskOctreeReader;
namespace ProjectIO {
struct UnreadBlock;
}
struct MaskStatsCalculatorTestPeer;

// One label in one time point. `sumSqrs*` holds the running sum of squared
// deviations from the mean (Welford's M2); `variance*` is the sample
// variance (n - 1) derived from it. Centroids are in voxels relative to the
// region centre. A label without surface has no sphericity (NaN).
struct MaskStat {
  int32_t timepoint = 0;
  int32_t maskId = 0;
  uint64_t voxelCount = 0;
  double voxelVolumes = 0.0;
  double area = 0.0;
  double sphericity = 0.0;
  double minR = 0.0, maxR = 0.0, sumR = 0.0, meanR = 0.0, sumSqrsR = 0.0, varianceR = 0.0;
  double minG = 0.0, maxG = 0.0, sumG = 0.0, meanG = 0.0, sumSqrsG = 0.0, varianceG = 0.0;
  double minB = 0.0, maxB = 0.0, sumB = 0.0, meanB = 0.0, sumSqrsB = 0.0, varianceB = 0.0;
  double minA = 0.0, maxA = 0.0, sumA = 0.0, meanA = 0.0, sumSqrsA = 0.0, varianceA = 0.0;
  double centroidX = 0.0, centroidY = 0.0, centroidZ = 0.0;
  int32_t numChannels = 0;
  glm::dvec3 voxelPositionsFromCenterSum{0.0};
  bool exclude = false;
};

enum MaskStatsStatus : int32_t {
  MSS_NOT_STARTED = 0,
  MSS_RUNNING = 1,
  MSS_FINISHED = 2,
  MSS_STOPPED = 3,
};

class MaskStatsCalculator {
 public:
  explicit MaskStatsCalculator(ProjectIO::Project project);
  MaskStatsCalculator(const MaskStatsCalculator& other);
  MaskStatsCalculator& operator=(const MaskStatsCalculator& other);
  MaskStatsCalculator(MaskStatsCalculator&& other) noexcept;
  MaskStatsCalculator& operator=(MaskStatsCalculator&& other) noexcept;
  ~MaskStatsCalculator();

  // Measures every frame of the experiment's mask over the whole image or
  // over the stored region of interest `roiIndex`. False when the calculator
  // already ran (finished or stopped; results kept), when it was stopped,
  // and when any voxel could not be measured (an image or mask block that
  // could not be read, an unsupported sample type); GetFailure says why.
  bool Calculate(const std::string& experiment, bool wholeVolume, int roiIndex = 0);
  // Labels touching the region's three lower faces are marked excluded.
  void SetIsStereology(bool stereology) { m_stereology = stereology; }
  void Stop();

  MaskStatsStatus GetMaskStatisticsStatus() const;
  // The fraction of frames started.
  double GetFrameProgress() const;
  // Voxels of the region per frame.
  uint64_t GetTotalVoxelCount() const;
  // Voxels accumulated in the current frame.
  uint64_t GetNumVoxelsProcessed() const;
  // Why the last Calculate returned false (empty after a complete run). A
  // copy: a run on another thread may be writing it.
  std::string GetFailure() const;

  // Writes the records as comma-separated text (Windows-1252): a header,
  // then one row per record not excluded, by time point and label. True
  // without records (nothing written). False, with no file left under the
  // path, when the path is too long or the file cannot be written whole.
  bool ExportResultsToCSV(const std::string& experiment, const std::string& path);

  // Longest path ExportResultsToCSV accepts, in bytes.
  static constexpr size_t kMaxPathBytes = 2047;

 private:
  friend struct MaskStatsCalculatorTestPeer;
  using Faces = std::pair<glm::bvec3, glm::bvec3>;

  // A copyable atomic (relaxed), so that the calculator copies member by
  // member.
  template <typename T>
  struct Relaxed {
    std::atomic<T> value;
    Relaxed(T v = T()) : value(v) {}
    Relaxed(const Relaxed& other) : value(other.value.load(std::memory_order_relaxed)) {}
    Relaxed& operator=(const Relaxed& other) {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    T Load() const { return value.load(std::memory_order_relaxed); }
    void Store(T v) { value.store(v, std::memory_order_relaxed); }
  };

  // Text that a running Calculate writes while other threads read it.
  struct Guarded {
    mutable std::mutex mutex;
    std::string text;
    Guarded() = default;
    Guarded(const Guarded& other) : text(other.Get()) {}
    Guarded& operator=(const Guarded& other) {
      if (this != &other) Set(other.Get());
      return *this;
    }
    std::string Get() const {
      std::lock_guard<std::mutex> lock(mutex);
      return text;
    }
    void Set(std::string value) {
      std::lock_guard<std::mutex> lock(mutex);
      text = std::move(value);
    }
  };

  // The state of one run shared by the block visits (read-only while
  // pieces are accumulated), and what one worker gathers of a frame.
  struct Run;
  struct Accumulator;

  bool ProcessImageBlock(const Run& run, Accumulator& into, const Block& block, const Raster& piece,
                         const glm::vec3& start, const glm::vec3& end);
  template <typename Sample>
  bool AccumulatePiece(const Run& run, Accumulator& into, const Block& block, const Raster& piece,
                       const glm::vec3& start, const Raster& mask, const glm::vec3& maskOffset,
                       int levelDifference, const Faces& faces);
  void AddSurfaceAreaNearVoxel(Accumulator& into, const uint16_t* labels, uint64_t rowStride,
                               const glm::ivec3& position, const glm::ivec3& blockSize,
                               const Faces& faces);
  // Measures one frame on the worker threads; false when a piece could not
  // be measured or the run was stopped.
  bool MeasureFrame(Run& run, const glm::ivec3& size, std::vector<ProjectIO::UnreadBlock>& unread);
  void Fail(const std::string& why);
  // Ends a run that did not finish so that the next Calculate may start,
  // unless it was stopped meanwhile.
  void EndIncomplete();

  ProjectIO::Project m_project;
  Relaxed<MaskStatsStatus> m_status{MSS_NOT_STARTED};
  Relaxed<uint64_t> m_processed{0};
  Relaxed<uint64_t> m_total{0};
  std::vector<MaskStat> m_results;
  std::vector<double> m_caseAreas;
  bool m_stereology = false;
  Relaxed<double> m_frameProgress{0.0};
  Guarded m_failure;
};
