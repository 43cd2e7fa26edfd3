/*
 * Derives display windows, total grey levels, a histogram and a content hash from the one root
 * brick of a project's first frame. ReadRoot fetches the brick, the Compute functions work on the
 * raster alone, and the remaining entry points join the two and write the results to the project's
 * metadata. Entry points that go through RunInBackground return before anything is computed, so
 * their failures reach only the log; EstimateDisplayWindows and StoreRootEstimates work on the
 * calling thread and show failure in what they return. The histogram and the windows first need
 * RootImageVoxels, which tells image from padding.
 */
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <glm/common.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/internal/Half.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "crypto/SHA256.h"

namespace ProjectIO {

namespace {

// A prefix, not a whole key: both writers append the channel number counted from 1, so channel
// index 0 is stored under estimatedGrayLevelCh1.
constexpr const char* kGrayLevelKey = "estimatedGrayLevelCh";
constexpr const char* kHistogramKey = "estimatedHistogram";

using Voxels::HalfToFloat;

// Tests by division before multiplying, since the product itself would wrap silently. With a = 8,
// any b above 2305843009213693951 gives the largest uint64. The test for a = 0 comes first because
// it guards the division.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// The reservation a read of the root brick takes: its samples and the
// compressed record beside them.
MemoryReservation RootReservation(const Project& project) {
  const glm::ivec3 b = project.GetBlockSize();
  const Raster::DataType type =
      DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  // The product is formed in 64 bits, as three int edges could overflow, and a negative edge
  // counts as 0 instead of turning into a huge unsigned number. A brick of 64 x 64 x 64 one-byte
  // voxels has 262144 bytes and reserves 524296.
  const uint64_t bytes = static_cast<uint64_t>(Raster::GetBytesPerVoxel(type)) *
                         static_cast<uint64_t>(std::max(b.x, 0)) * std::max(b.y, 0) *
                         std::max(b.z, 0);
  return project.GetReserver().MakeAReservation(static_cast<size_t>(bytes * 2 + 8));
}

// A project still being converted passes too, so passing does not promise that the root brick can
// be read; ReadRoot tests the raster as well.
bool IsReadable(ProjectStatus status) { return status == PS_VALID || status == PS_CONVERTING; }

// Reads the root brick of frame 0 at once; an empty raster (logged) when
// the project cannot give it.
Raster ReadRoot(const Project& project, const char* what) {
  const std::string name = project.GetProjectName();
  if (!IsReadable(project.GetStatus())) {
    Print(LOG_ERROR, "Cannot compute the %s of project %s: it is not open for reading.", what,
          name.c_str());
    return Raster();
  }
  Raster root = project.GetBlockSynchronous(0, 0, RootReservation(project), false);
  if (!root.Valid()) {
    Print(LOG_ERROR, "Cannot compute the %s of project %s: its root block cannot be read.", what,
          name.c_str());
  }
  return root;
}

// The root brick read before, or read now (logged as ReadRoot) when there is
// none.
Raster RootOr(const Project& project, const Raster& root, const char* what) {
  return root.Valid() ? root : ReadRoot(project, what);
}

// Runs the job on the process-wide pool with its own share of the project.
void RunInBackground(const Project& project, const char* name,
                     std::function<void(const Project&)> job) {
  // Tested before queuing because the jobs do not test again: CreateBlockHash, for one,
  // dereferences the implementation on the worker.
  if (!project.GetImplementation()) {
    Print(LOG_ERROR, "Cannot compute estimates: there is no project.");
    return;
  }
  // The project and the job are captured by value, since the caller's references may be gone by
  // the time a worker runs the task.
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [project, job = std::move(job)](std::function<void()>&) { job(project); }, name));
}

// Adds up the whole brick per channel, padding included, unlike the histogram and the windows,
// which stay inside the image box. Both vectors must have one zeroed entry per channel of the
// root, because the size of sums is also the stride between voxels. T must be the raster's stored
// sample type.
template <typename T>
void SumSamples(const Raster& root, std::vector<double>& sums, std::vector<uint64_t>& exact) {
  const glm::ivec3 size = root.GetSize();
  const int channels = static_cast<int>(sums.size());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* row = root.GetScanLinePtr(y, z);
      if (!row) continue;
      for (int x = 0; x < size.x; ++x) {
        for (int c = 0; c < channels; ++c) {
          T sample;
          // Copied byte by byte because a row pointer need not be aligned for T.
          std::memcpy(&sample, row + (static_cast<size_t>(x) * channels + c) * sizeof(T),
                      sizeof(T));
          // Integers go to a 64-bit sum because a double holds whole numbers exactly only up to
          // 2^53. Only one of the two vectors is filled per call, and ComputeTotalGrayValues picks
          // the matching one.
          if constexpr (std::is_integral_v<T>) {
            exact[c] += sample;
          } else {
            sums[c] += static_cast<double>(sample);
          }
        }
      }
    }
  }
}

// The percentile ranks of a display window among n samples.
constexpr double kLowShare = 0.001;
// Also sets the saturation limit: more than 1 - 0.999, or 0.1 %, of the samples at the top value
// is enough to leave them out.
constexpr double kHighShare = 0.999;

// Low, high (percentiles) and maximum of one channel's samples through an
// exact histogram; `top` is the type's largest value.
DisplayWindow WindowFromCounts(std::vector<uint64_t>& counts, uint32_t top) {
  DisplayWindow window;
  uint64_t n = 0;
  uint32_t largest = 0;
  for (uint32_t v = 0; v <= top; ++v) {
    n += counts[v];
    if (counts[v] != 0) largest = v;
  }
  // Taken before saturated samples are dropped, so a saturated channel still reports a maximum of
  // 1. With no samples it is 0, and the window keeps its default ends.
  window.maximum = static_cast<float>(static_cast<double>(largest) / top);
  if (n == 0) return window;
  // Of 1000 samples, 5 at 255 exceed the limit of 1 and are dropped, leaving n = 995. A channel
  // that holds nothing but the top value is kept whole, so n stays above 0 and n - 1 below cannot
  // wrap. The caller's table is changed here.
  if (counts[top] > 0 && counts[top]<n&& static_cast<double>(counts[top])>(1.0 - kHighShare) *
                             static_cast<double>(n)) {
    n -= counts[top];
    counts[top] = 0;
  }
  // Ranks count from 0 and round outwards. For n = 2501 they are floor(2.5) = 2 and ceil(2497.5) =
  // 2498, the third smallest and third largest samples; for n = 501 they are 0 and 500, the two
  // extremes.
  const uint64_t lowRank =
      static_cast<uint64_t>(std::floor(kLowShare * static_cast<double>(n - 1)));
  const uint64_t highRank =
      static_cast<uint64_t>(std::ceil(kHighShare * static_cast<double>(n - 1)));
  uint64_t seen = 0;
  bool lowFound = false;
  for (uint32_t v = 0; v <= top; ++v) {
    // Running count of samples at or below v. The first v where it exceeds a rank is the value of
    // the sample with that rank in sorted order.
    seen += counts[v];
    if (!lowFound && seen > lowRank) {
      window.low = static_cast<float>(static_cast<double>(v) / top);
      lowFound = true;
    }
    // The high rank is never below the low one, so the low end is already set when the loop stops
    // here; one value may set both ends.
    if (seen > highRank) {
      window.high = static_cast<float>(static_cast<double>(v) / top);
      break;
    }
  }
  return window;
}

// The same through selection, for samples without a small exact range:
// `values` are fractions of the range (finite only); `top` marks a saturated
// sample (1.0 for 32-bit integers, none for floats).
DisplayWindow WindowFromValues(std::vector<float>& values, bool saturates) {
  DisplayWindow window;
  if (values.empty()) return window;
  window.maximum = *std::max_element(values.begin(), values.end());
  if (saturates) {
    // An exact comparison works because the 32-bit conversion yields exactly 1.0f at the top.
    // Float rounding also takes the integers just below the top to 1.0f, so they count as
    // saturated too.
    const size_t atTop = static_cast<size_t>(std::count(values.begin(), values.end(), 1.0f));
    if (atTop > 0 && atTop < values.size() &&
        static_cast<double>(atTop) > (1.0 - kHighShare) * static_cast<double>(values.size())) {
      values.erase(std::remove(values.begin(), values.end(), 1.0f), values.end());
    }
  }
  // At least 1 here: an empty input has returned, and the removal above needs a sample below the
  // top.
  const size_t n = values.size();
  const size_t lowRank = static_cast<size_t>(std::floor(kLowShare * static_cast<double>(n - 1)));
  const size_t highRank = static_cast<size_t>(std::ceil(kHighShare * static_cast<double>(n - 1)));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lowRank),
                   values.end());
  // Read before the second selection, which reorders the vector and may move another value to this
  // position.
  window.low = values[lowRank];
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(highRank),
                   values.end());
  window.high = values[highRank];
  return window;
}

// A window the renderer can use: inside 0..1 and of some width.
void MakeUsable(DisplayWindow& window) {
  // Clamping can itself close a window: float samples between 2 and 5 give 1 and 1, which then
  // becomes 0 to 1. A constant 0.4 becomes 0 to 0.4, and a channel wholly below zero becomes 0 to
  // 1. The maximum is left as it was measured.
  window.low = std::clamp(window.low, 0.0f, 1.0f);
  window.high = std::clamp(window.high, 0.0f, 1.0f);
  if (!(window.high > window.low)) {
    // A constant channel: shown at full brightness, or over the whole range
    // when it is black.
    if (window.high > 0.0f) {
      window.low = 0.0f;
    } else {
      window.low = 0.0f;
      window.high = 1.0f;
    }
  }
}

// Calls visit(sample pointer) for every sample of one channel inside the
// image part of the root.
template <typename Visit>
void ForEachImageSample(const Raster& root, const glm::ivec3& box, int channel, int channels,
                        size_t bytesPerSample, Visit visit) {
  for (int z = 0; z < box.z; ++z) {
    for (int y = 0; y < box.y; ++y) {
      const uint8_t* row = root.GetScanLinePtr(y, z);
      if (!row) continue;
      // Samples of a voxel lie side by side. With 3 channels of 16 bits, channel 1 of voxel x = 2
      // is sample 7, at byte 14 of the row. The pointer may be unaligned, so visitors copy from
      // it.
      for (int x = 0; x < box.x; ++x)
        visit(row + (static_cast<size_t>(x) * channels + channel) * bytesPerSample);
    }
  }
}

// The 8-bit samples of one channel into `counts` (256 bins). Four tables
// in turn, summed at the end: neighbouring samples of the same value no
// longer wait on each other's increment.
void CountBytes(const Raster& root, const glm::ivec3& box, int channel, int channels,
                std::vector<uint64_t>& counts) {
  // One allocation holds the four tables end to end, at offsets 0, 256, 512 and 768.
  std::vector<uint64_t> tables(4 * 256, 0);
  for (int z = 0; z < box.z; ++z) {
    for (int y = 0; y < box.y; ++y) {
      const uint8_t* row = root.GetScanLinePtr(y, z);
      if (!row) continue;
      const uint8_t* p = row + channel;
      int x = 0;
      // Takes four voxels a round, and the loop after it takes the rest. A row of 10 voxels gets
      // two rounds for x = 0 to 7, then 8 and 9 go to the first table.
      for (; x + 4 <= box.x; x += 4, p += 4 * channels) {
        ++tables[p[0]];
        ++tables[256 + p[channels]];
        ++tables[512 + p[2 * channels]];
        ++tables[768 + p[3 * channels]];
      }
      for (; x < box.x; ++x, p += channels) ++tables[*p];
    }
  }
  for (int v = 0; v < 256; ++v)
    counts[v] += tables[v] + tables[256 + v] + tables[512 + v] + tables[768 + v];
}

}  // namespace

// Gives one window per channel, in channel order. Each channel is gathered in its own pass over
// the box and needs its own counts or values, because the window functions modify what they are
// given.
std::vector<DisplayWindow> ComputeDisplayWindows(const Raster& root,
                                                 const glm::ivec3& imageVoxels) {
  std::vector<DisplayWindow> windows;
  if (!root.Valid()) return windows;
  const int channels = Raster::GetChannelCount(root.GetDataType());
  // The sample loops do no bounds check on x, so the box must not reach past the raster.
  const glm::ivec3 box = glm::clamp(imageVoxels, glm::ivec3(0), root.GetSize());
  const Raster::SampleType sample = Raster::GetSampleType(root.GetDataType());
  for (int c = 0; c < channels; ++c) {
    DisplayWindow window;
    if (sample == Raster::SampleType::UInt8 || sample == Raster::SampleType::UInt16) {
      const bool eight = sample == Raster::SampleType::UInt8;
      const uint32_t top = eight ? 255u : 65535u;
      // One bin for each possible value, top included, which is why the size is top + 1.
      std::vector<uint64_t> counts(static_cast<size_t>(top) + 1, 0);
      if (eight) {
        CountBytes(root, box, c, channels, counts);
      } else {
        ForEachImageSample(root, box, c, channels, 2, [&](const uint8_t* p) {
          uint16_t v;
          std::memcpy(&v, p, 2);
          ++counts[v];
        });
      }
      window = WindowFromCounts(counts, top);
    } else {
      std::vector<float> values;
      // An upper bound, as non-finite samples are not added. The float paths must drop NaN, which
      // has no place in the ordering that the selection relies on.
      values.reserve(static_cast<size_t>(std::max(box.x, 0)) * std::max(box.y, 0) *
                     std::max(box.z, 0));
      if (sample == Raster::SampleType::UInt32) {
        ForEachImageSample(root, box, c, channels, 4, [&](const uint8_t* p) {
          uint32_t v;
          std::memcpy(&v, p, 4);
          // Divided in double: a float cannot hold every 32-bit integer, so the rounding happens
          // once, on the finished fraction.
          values.push_back(static_cast<float>(static_cast<double>(v) / 4294967295.0));
        });
      } else if (sample == Raster::SampleType::Float) {
        ForEachImageSample(root, box, c, channels, 4, [&](const uint8_t* p) {
          float v;
          std::memcpy(&v, p, 4);
          if (std::isfinite(v)) values.push_back(v);
        });
      } else {
        // Takes every sample type not named above and reads it as a 16-bit half, so a new type
        // needs its own branch before this one.
        ForEachImageSample(root, box, c, channels, 2, [&](const uint8_t* p) {
          uint16_t bits;
          std::memcpy(&bits, p, 2);
          const float v = HalfToFloat(bits);
          if (std::isfinite(v)) values.push_back(v);
        });
      }
      window = WindowFromValues(values, sample == Raster::SampleType::UInt32);
    }
    MakeUsable(window);
    windows.push_back(window);
  }
  return windows;
}

std::string DisplayWindowText(const std::vector<DisplayWindow>& windows) {
  // The window sliders hold natural logarithms between -4 and 0: the shader
  // receives (e^v - e^-4) / (1 - e^-4), which is the fraction again.
  const auto slider = [](float fraction) {
    // The constants are e^-4 and 1 - e^-4. Fraction 0 gives -4, 0.5 gives about -0.675, and 1
    // gives 0.
    return std::log(0.01831563888873418 + 0.9816843611112658 * static_cast<double>(fraction));
  };
  std::string text;
  char number[32];
  // At most four channels are written, which makes eight numbers, the most that IsUsableWindowText
  // accepts.
  for (size_t c = 0; c < windows.size() && c < 4; ++c) {
    for (const float end : {windows[c].low, windows[c].high}) {
      std::snprintf(number, sizeof number, "%f", slider(end));
      if (!text.empty()) text += ' ';
      text += number;
    }
  }
  return text;
}

// Parses the whole text first and judges the numbers afterwards, so one unreadable piece rejects
// everything, whatever came before it.
bool IsUsableWindowText(const std::string& window) {
  std::vector<double> numbers;
  const char* p = window.c_str();
  while (*p != '\0') {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // An unmoved end pointer means no number was found; going on would loop forever. The finite
    // test is needed because strtod also accepts "nan" and "inf".
    if (end == p || !std::isfinite(v)) return false;
    numbers.push_back(v);
    p = end;
  }
  if (numbers.empty() || numbers.size() > 8) return false;
  // A single number is a low end alone (the high end stays at the top); at
  // the bottom it says nothing.
  if (numbers.size() == 1) return numbers[0] > -4.0 && numbers[0] < 0.0;
  // Strictly below, so the equal pair "-4 -4" is refused.
  for (size_t i = 0; i + 1 < numbers.size(); i += 2)
    if (!(numbers[i] < numbers[i + 1])) return false;
  return true;
}

std::vector<uint64_t> ComputeTotalGrayValues(const Raster& root, int treeK, int height) {
  const int channels = Raster::GetChannelCount(root.GetDataType());
  // An invalid raster or a negative height returns these zeros, one per channel, not an empty
  // vector.
  std::vector<uint64_t> totals(static_cast<size_t>(channels), 0);
  if (!root.Valid() || height < 0) return totals;
  std::vector<double> sums(totals.size(), 0.0);
  std::vector<uint64_t> exact(totals.size(), 0);
  switch (Raster::GetSampleType(root.GetDataType())) {
    case Raster::SampleType::UInt8: SumSamples<uint8_t>(root, sums, exact); break;
    case Raster::SampleType::UInt16: SumSamples<uint16_t>(root, sums, exact); break;
    case Raster::SampleType::UInt32: SumSamples<uint32_t>(root, sums, exact); break;
    case Raster::SampleType::Float: SumSamples<float>(root, sums, exact); break;
    case Raster::SampleType::Half: {
      // Summed through float, as the other float samples.
      const glm::ivec3 size = root.GetSize();
      for (int z = 0; z < size.z; ++z) {
        for (int y = 0; y < size.y; ++y) {
          const uint8_t* row = root.GetScanLinePtr(y, z);
          if (!row) continue;
          for (int x = 0; x < size.x; ++x) {
            for (int c = 0; c < channels; ++c) {
              uint16_t bits;
              std::memcpy(&bits, row + (static_cast<size_t>(x) * channels + c) * 2, 2);
              const float value = HalfToFloat(bits);
              if (std::isfinite(value)) sums[c] += value;
            }
          }
        }
      }
      break;
    }
  }
  // Each root voxel stands for 2^h voxels along every axis the tree halves.
  uint64_t perRootVoxel = 1;
  // A quadtree halves only x and y. At height 3 a root voxel stands for 4^3 = 64 voxels, otherwise
  // for 8^3 = 512, so a root sum of 1000 becomes 64000 or 512000.
  const uint64_t fanOut = treeK == 4 ? 4 : 8;
  for (int level = 0; level < height; ++level) {
    perRootVoxel = SaturatingMultiply(perRootVoxel, fanOut);
  }
  const bool integer = Raster::IsIntegerType(root.GetDataType());
  for (size_t c = 0; c < totals.size(); ++c) {
    uint64_t sum = exact[c];
    if (!integer) {
      // Rounded once after summing, so that fractions add up first: 1.6 + 1.6 gives 3, where
      // rounding each sample would give 4.
      const double rounded = std::round(std::max(sums[c], 0.0));
      // Compared before the cast, because converting a double beyond the uint64 range is
      // undefined. As a double the literal is 2^64, the first value that does not fit.
      sum = rounded >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                              : static_cast<uint64_t>(rounded);
    }
    totals[c] = SaturatingMultiply(sum, perRootVoxel);
  }
  return totals;
}

glm::ivec3 RootImageVoxels(const glm::ivec3& unpaddedSize, const glm::ivec3& rootSize, int treeK,
                           int height) {
  // With an unknown size the whole root counts as image. The bound on height keeps the shift below
  // well within 64 bits.
  if (unpaddedSize.x <= 0 || unpaddedSize.y <= 0 || unpaddedSize.z <= 0 || height < 0 ||
      height > 30) {
    return rootSize;
  }
  const int64_t scale = int64_t{1} << height;
  glm::ivec3 voxels;
  for (int a = 0; a < 3; ++a) {
    const int64_t divisor = (a == 2 && treeK == 4) ? 1 : scale;
    // Named values: std::min hands back a reference, and the sanitizer
    // build reported the one to the temporaries here.
    const int64_t cells = (unpaddedSize[a] + divisor - 1) / divisor;
    const int64_t root = rootSize[a];
    voxels[a] = static_cast<int>(std::min(cells, root));
  }
  return voxels;
}

std::vector<glm::vec4> ComputeHistogram(const Raster& root, const glm::ivec3& imageVoxels) {
  std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
  if (!root.Valid()) return histogram;
  // The 8-bit form holds exactly the bin of every sample.
  const Raster bins = root.ConvertTo8Bit();
  if (!bins.Valid()) return histogram;
  // Each bin is a vec4, with room for four channels.
  const int channels = std::min(Raster::GetChannelCount(bins.GetDataType()), 4);
  const glm::ivec3 box = glm::clamp(imageVoxels, glm::ivec3(0), bins.GetSize());
  std::vector<uint64_t> counts(256 * 4, 0);
  for (int z = 0; z < box.z; ++z) {
    for (int y = 0; y < box.y; ++y) {
      const uint8_t* row = bins.GetScanLinePtr(y, z);
      if (!row) continue;
      for (int x = 0; x < box.x; ++x) {
        // Counts are interleaved by channel: value 10 of channel 2 is counted at index 42.
        for (int c = 0; c < channels; ++c) ++counts[row[x * channels + c] * 4 + c];
      }
    }
  }
  const double voxels = static_cast<double>(box.x) * box.y * box.z;
  // An empty box would divide by zero below, so its histogram stays all zeros.
  if (voxels <= 0.0) return histogram;
  const double scale = 1.0 / std::log2(101.0);
  for (int bin = 0; bin < 256; ++bin) {
    for (int c = 0; c < channels; ++c) {
      const double share = static_cast<double>(counts[bin * 4 + c]) / voxels;
      // The logarithm lifts small shares: a bin with 1 % of the voxels gets about 0.15, one with
      // all of them 1, and an empty one 0.
      histogram[bin][c] = static_cast<float>(std::log2(100.0 * share + 1.0) * scale);
    }
  }
  return histogram;
}

std::string ComputeBlockHash(const Raster& root) {
  if (!root.Valid()) return std::string();
  // The smaller of the two sizes is hashed, so the read cannot run past the buffer when it is
  // shorter than the raster's nominal size.
  return sha256(root.GetData(), std::min<uint64_t>(root.GetDataSize(), root.GetBufferSize()));
}

// The empty raster is invalid, which makes the worker read the brick itself.
void EstimateTotalGrayValue(const Project& project) { EstimateTotalGrayValue(project, Raster()); }

void EstimateTotalGrayValue(const Project& project, const Raster& root) {
  RunInBackground(project, "EstimateTotalGrayValue", [read = root](const Project& p) {
    const Raster root = RootOr(p, read, "grey level estimate");
    if (!root.Valid()) return;
    const std::vector<uint64_t> totals =
        ComputeTotalGrayValues(root, p.GetTreeK(), p.GetPyramidHeight());
    DBAccessor accessor = p.GetDBAccessor();
    for (size_t c = 0; c < totals.size(); ++c) {
      const std::string key = kGrayLevelKey + std::to_string(c + 1);
      // Each channel is written on its own: a failed write does not stop the next, unlike in
      // StoreRootEstimates.
      accessor.Put(key.c_str(), totals[c]);  // a failed write is logged by the accessor
    }
  });
}

void EstimateHistogram(const Project& project) { EstimateHistogram(project, Raster()); }

void EstimateHistogram(const Project& project, const Raster& root) {
  RunInBackground(project, "EstimateHistogram", [read = root](const Project& p) {
    const Raster root = RootOr(p, read, "histogram");
    if (!root.Valid()) return;
    // Computed from the root's actual size, so the box fits the brick that was read.
    const glm::ivec3 image = RootImageVoxels(p.GetUnpaddedImageDimensions(), root.GetSize(),
                                             p.GetTreeK(), p.GetPyramidHeight());
    DBAccessor accessor = p.GetDBAccessor();
    accessor.Put(kHistogramKey, ComputeHistogram(root, image));
  });
}

std::vector<DisplayWindow> EstimateDisplayWindows(const Project& project) {
  Raster root;
  return EstimateDisplayWindows(project, root);
}

// The argument is overwritten even on failure, when it ends up invalid. Passing it on to the
// estimates that take a root saves them a second read.
std::vector<DisplayWindow> EstimateDisplayWindows(const Project& project, Raster& root) {
  root = ReadRoot(project, "display window");
  if (!root.Valid()) return {};
  const glm::ivec3 image = RootImageVoxels(project.GetUnpaddedImageDimensions(), root.GetSize(),
                                           project.GetTreeK(), project.GetPyramidHeight());
  return ComputeDisplayWindows(root, image);
}

void CreateBlockHash(const Project& project) {
  RunInBackground(project, "CreateBlockHash", [](const Project& p) {
    const Raster root = ReadRoot(p, "block hash");
    if (!root.Valid()) return;
    const std::shared_ptr<ProjectImplInterface>& impl = p.GetImplementation();
    // The accessor is tested first, so no hash is computed or set while the metadata is closed.
    if (!impl->GetDBAccessor().IsOpen() || !impl->SetBlockHash(ComputeBlockHash(root))) {
      Print(LOG_ERROR, "The block hash of project %s could not be stored.",
            p.GetProjectName().c_str());
    }
  });
}

// A failure skips the writes after it, but values already written stay, so false can leave a
// partial set of estimates behind.
bool StoreRootEstimates(const Project& project) {
  const Raster root = ReadRoot(project, "estimates");
  if (!root.Valid()) return false;
  const int treeK = project.GetTreeK(), height = project.GetPyramidHeight();
  DBAccessor accessor = project.GetDBAccessor();
  bool stored = accessor.IsOpen();
  const std::vector<uint64_t> totals = ComputeTotalGrayValues(root, treeK, height);
  for (size_t c = 0; stored && c < totals.size(); ++c) {
    const std::string key = kGrayLevelKey + std::to_string(c + 1);
    stored = accessor.Put(key.c_str(), totals[c]);
  }
  const glm::ivec3 image =
      RootImageVoxels(project.GetUnpaddedImageDimensions(), root.GetSize(), treeK, height);
  stored = stored && accessor.Put(kHistogramKey, ComputeHistogram(root, image));
  // An existing hash is kept and counts as success, so calling this again rewrites the grey levels
  // and the histogram but not the hash.
  if (stored && project.GetBlockHash().empty())
    stored = project.GetImplementation()->SetBlockHash(ComputeBlockHash(root));
  if (!stored) {
    Print(LOG_ERROR, "The estimates of project %s could not be stored.",
          project.GetProjectName().c_str());
  }
  return stored;
}

}  // namespace ProjectIO
