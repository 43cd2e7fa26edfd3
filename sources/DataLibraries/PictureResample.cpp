/*
 * Scales 8-bit pictures with one, three or four channels by a bicubic filter in two passes, first
 * across the rows and then down the columns. ResamplePicture validates the input and picks the
 * channel count; ResampleAll computes one weight table per axis, fills an intermediate picture and
 * combines its rows into the result. Weights are fixed-point integers, and both passes start their
 * sums at one half so that the shift in ResampleClip rounds to nearest.
 */
#include "DataLibraries/PictureResample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace DataLibraries {

namespace {

// Sums must fit in int32_t: 255 * 2^22 is about 1.07 billion, half the limit, which leaves room
// for the overshoot caused by negative weights. A precision of 24 would overflow on plain white.
constexpr int kResamplePrecision = 22;
constexpr double kResampleSupport = 2.0;

// The weight is 1 at distance 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5 and 0 from 2 on. The
// negative part sharpens edges and is why results can leave the range 0 to 255.
double ResampleBicubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// For every output position: the first source position and the fixed-point
// weights of the taps that follow it.
struct ResampleTaps {
  std::vector<int> first;
  // Can be smaller than `stride` near the picture edges; the unused weights stay 0.
  std::vector<int> count;
  std::vector<int32_t> weights;  // `stride` per output position
  int stride = 0;
};

// When shrinking, the filter is widened by the scale so that every source pixel contributes; when
// enlarging, it keeps its natural width. From 100 to 50 pixels the scale is 2, the support 4 and
// the stride 9; output 0 has its centre at 1.0 and reads source pixels 0 to 4.
ResampleTaps ResampleMakeTaps(int inSize, int outSize) {
  const double scale = static_cast<double>(inSize) / outSize;
  const double filterScale = std::max(scale, 1.0);
  const double support = kResampleSupport * filterScale;
  ResampleTaps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(outSize);
  taps.count.resize(outSize);
  taps.weights.assign(static_cast<size_t>(outSize) * taps.stride, 0);
  std::vector<double> k(taps.stride);
  for (int x = 0; x < outSize; ++x) {
    const double center = (x + 0.5) * scale;
    const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + support + 0.5), inSize);
    const int n = std::min(hi - lo, taps.stride);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      k[i] = ResampleBicubic((i + lo - center + 0.5) / filterScale);
      total += k[i];
    }
    taps.first[x] = lo;
    taps.count[x] = n;
    for (int i = 0; i < n; ++i) {
      // Dividing by the total makes the weights add up to 1 even where the edge cuts taps off, so
      // borders do not turn darker or brighter.
      const double w = total != 0.0 ? k[i] / total : 0.0;
      // The cast truncates toward zero, so half is added away from zero: -2.7 becomes -3.2 and
      // then -3.
      const double fixed = w * (1 << kResamplePrecision);
      taps.weights[static_cast<size_t>(x) * taps.stride + i] =
          static_cast<int32_t>(fixed < 0 ? fixed - 0.5 : fixed + 0.5);
    }
  }
  return taps;
}

inline uint8_t ResampleClip(int32_t sum) {
  sum >>= kResamplePrecision;
  return static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

// Channels are interleaved, so each tap moves `s` on by C bytes and feeds C separate sums.
template <int C>
void ResampleRow(const uint8_t* in, uint8_t* out, int outWidth, const ResampleTaps& taps) {
  for (int x = 0; x < outWidth; ++x) {
    const int32_t* w = &taps.weights[static_cast<size_t>(x) * taps.stride];
    const uint8_t* s = in + static_cast<size_t>(taps.first[x]) * C;
    int32_t sum[C];
    for (int c = 0; c < C; ++c) sum[c] = 1 << (kResamplePrecision - 1);
    for (int i = 0, n = taps.count[x]; i < n; ++i, s += C)
      for (int c = 0; c < C; ++c) sum[c] += s[c] * w[i];
    for (int c = 0; c < C; ++c) out[static_cast<size_t>(x) * C + c] = ResampleClip(sum[c]);
  }
}

template <int C>
void ResampleAll(const Raster& source, bool alignedRows, Raster& result) {
  const glm::ivec3 inSize = source.GetSize();
  const glm::ivec3 outSize = result.GetSize();
  const ResampleTaps across = ResampleMakeTaps(inSize.x, outSize.x);
  const ResampleTaps down = ResampleMakeTaps(inSize.y, outSize.y);
  // Only the source rows some output row reads are resampled across.
  const int firstRow = down.first.front();
  // Window starts and ends never decrease from one output row to the next, so the first and last
  // rows bound all source rows needed.
  const int lastRow = down.first.back() + down.count.back();
  const size_t rowBytes = static_cast<size_t>(outSize.x) * C;
  std::vector<uint8_t> middle(static_cast<size_t>(lastRow - firstRow) * rowBytes);
  for (int y = firstRow; y < lastRow; ++y)
    ResampleRow<C>(source.GetScanLinePtr(y, 0, alignedRows),
                   middle.data() + static_cast<size_t>(y - firstRow) * rowBytes, outSize.x, across);
  std::vector<int32_t> sums(rowBytes);
  for (int y = 0; y < outSize.y; ++y) {
    // Whole rows are accumulated at once, one sum per byte, so memory is read in order instead of
    // column by column.
    std::fill(sums.begin(), sums.end(), 1 << (kResamplePrecision - 1));
    const int32_t* w = &down.weights[static_cast<size_t>(y) * down.stride];
    for (int i = 0; i < down.count[y]; ++i) {
      const uint8_t* row =
          middle.data() + static_cast<size_t>(down.first[y] + i - firstRow) * rowBytes;
      const int32_t weight = w[i];
      for (size_t j = 0; j < rowBytes; ++j) sums[j] += row[j] * weight;
    }
    uint8_t* out = result.GetScanLinePtr(y, 0, false);
    for (size_t j = 0; j < rowBytes; ++j) out[j] = ResampleClip(sums[j]);
  }
}

}  // namespace

// An empty raster signals unsupported input. `alignedRows` applies to the source rows only; the
// result is written with unaligned rows. At equal sizes the centre weight is exactly 1 and the
// others 0, so the pixels come out unchanged.
Raster ResamplePicture(const Raster& source, bool alignedRows, int width, int height) {
  const glm::ivec3 size = source.GetSize();
  if (!source.Valid() || size.x < 1 || size.y < 1 || size.z != 1 || width < 1 || height < 1)
    return Raster();
  const Raster::DataType type = source.GetDataType();
  if (type != Raster::R8 && type != Raster::RGB8 && type != Raster::RGBA8) return Raster();
  Raster result = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
  if (!result.Valid()) return Raster();
  // The type test above leaves only RGBA8 for the default branch.
  switch (type) {
    case Raster::R8: ResampleAll<1>(source, alignedRows, result); break;
    case Raster::RGB8: ResampleAll<3>(source, alignedRows, result); break;
    default: ResampleAll<4>(source, alignedRows, result); break;
  }
  return result;
}

}  // namespace DataLibraries
