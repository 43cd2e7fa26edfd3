/*
 * Averages, narrows, byte-swaps, sign-flips and gathers rows of voxel samples held as raw bytes.
 * Samples pass through Load and Store, while Mean picks the accumulator and the rounding for a
 * sample type. DownSample2XMeanRow hands complete pairs of single-channel rows to two vectorisable
 * loops and finishes what is left in a general one. The kernels keep no state and check no bounds,
 * so row lengths and row counts must be right on entry.
 */
#include "Foundation/Voxels/internal/RasterKernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace Voxels {
namespace {

// Samples are loaded and stored through memcpy: the buffer is a byte array,
// and the compiler turns these into plain (vectorisable) moves.
template <typename T>
inline T Load(const uint8_t* p, size_t i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
inline void Store(uint8_t* p, size_t i, T v) {
  std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

// How a sample type is summed and averaged.
template <typename T>
struct Mean;

// The accumulator must hold a group of up to 8 samples (4 rows times 2). For 16 bits that is 8 *
// 65535 = 524280, which fits 32 bits; eight full 32-bit samples need 35 bits, hence the 64-bit
// type.
template <typename T>
struct IntegerMean {
  using Acc = std::conditional_t<sizeof(T) == 4, uint64_t, uint32_t>;
  static Acc Get(const uint8_t* p, size_t i) { return Load<T>(p, i); }
  static void Put(uint8_t* p, size_t i, Acc sum, unsigned n) {
    // Adding half the divisor before the truncating division rounds to nearest, halves up: a sum
    // of 7 over 2 samples gives (7 + 1) / 2 = 4.
    Store<T>(p, i, static_cast<T>((sum + n / 2) / n));
  }
  // Power-of-two group sizes: a shift instead of a division.
  template <unsigned Shift>
  static void PutShift(uint8_t* p, size_t i, Acc sum) {
    // The bias parses as (1 << Shift) >> 1, half the group size. With Shift 3 a sum of 20 becomes
    // (20 + 4) >> 3 = 3, the same as Put with n = 8.
    Store<T>(p, i, static_cast<T>((sum + (Acc{1} << Shift >> 1)) >> Shift));
  }
};
template <>
struct Mean<uint8_t> : IntegerMean<uint8_t> {};
template <>
struct Mean<uint16_t> : IntegerMean<uint16_t> {};
template <>
struct Mean<uint32_t> : IntegerMean<uint32_t> {};

template <>
struct Mean<float> {
  using Acc = float;
  static Acc Get(const uint8_t* p, size_t i) { return Load<float>(p, i); }
  static void Put(uint8_t* p, size_t i, Acc sum, unsigned n) {
    Store<float>(p, i, sum / static_cast<float>(n));
  }
  template <unsigned Shift>
  static void PutShift(uint8_t* p, size_t i, Acc sum) {
    // The reciprocal of a power of two is exact in float, so the multiplication gives what the
    // division in Put would.
    Store<float>(p, i, sum * (1.0f / static_cast<float>(1u << Shift)));
  }
};

// Half samples are stored as 16-bit patterns that cannot be added directly. They are summed as
// floats and converted back once, after the division, so rounding to half precision happens a
// single time.
template <>
struct Mean<Half> {
  using Acc = float;
  static Acc Get(const uint8_t* p, size_t i) { return HalfToFloat(Load<uint16_t>(p, i)); }
  static void Put(uint8_t* p, size_t i, Acc sum, unsigned n) {
    Store<uint16_t>(p, i, FloatToHalf(sum / static_cast<float>(n)));
  }
  template <unsigned Shift>
  static void PutShift(uint8_t* p, size_t i, Acc sum) {
    Store<uint16_t>(p, i, FloatToHalf(sum * (1.0f / static_cast<float>(1u << Shift))));
  }
};

// Single-channel groups of two rows (halveZ off) or four rows, every pair
// complete: the hot loop of pyramid building. `restrict` lets it vectorise.
template <typename T>
void MeanRow4(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
              const uint8_t* __restrict d, uint8_t* __restrict out, int width) {
  using M = Mean<T>;
  // The width counts output voxels, so 2 * width samples are read from each source row.
  for (int x = 0; x < width; ++x) {
    const size_t i = 2 * static_cast<size_t>(x);
    typename M::Acc s = M::Get(a, i) + M::Get(a, i + 1) + M::Get(b, i) + M::Get(b, i + 1) +
                        M::Get(c, i) + M::Get(c, i + 1) + M::Get(d, i) + M::Get(d, i + 1);
    // Two samples from each of four rows make 8, hence the shift by 3; the two-row loop has 4 and
    // shifts by 2.
    M::template PutShift<3>(out, x, s);
  }
}

template <typename T>
void MeanRow2(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
              int width) {
  using M = Mean<T>;
  for (int x = 0; x < width; ++x) {
    const size_t i = 2 * static_cast<size_t>(x);
    typename M::Acc s = M::Get(a, i) + M::Get(a, i + 1) + M::Get(b, i) + M::Get(b, i + 1);
    M::template PutShift<2>(out, x, s);
  }
}

// Maps 0..1 to 0..255 with rounding: 0.5 gives 127.5 + 0.5 = 128. The clamps come first because
// converting a float outside the target's range to an integer is undefined.
inline uint8_t UnitTo8Bit(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

template <typename T>
void DownSample2XMeanRow(const uint8_t* const* rows, int rowCount, int channels, int srcWidth,
                         uint8_t* dst, int dstWidth) {
  using M = Mean<T>;
  // Voxels whose horizontal pair is complete.
  const int fullPairs = srcWidth / 2 < dstWidth ? srcWidth / 2 : dstWidth;
  // The fast loops cover only complete pairs. With srcWidth 5 and dstWidth 3 they write voxels 0
  // and 1, and the general loop starts at voxel 2.
  int start = 0;
  if (channels == 1 && rowCount == 4) {
    MeanRow4<T>(rows[0], rows[1], rows[2], rows[3], dst, fullPairs);
    start = fullPairs;
  } else if (channels == 1 && rowCount == 2) {
    MeanRow2<T>(rows[0], rows[1], dst, fullPairs);
    start = fullPairs;
  }
  for (int x = start; x < dstWidth; ++x) {
    const int x0 = 2 * x;
    // At an odd right edge only one source column is left, and n shrinks with it: four rows then
    // give n = 4 instead of 8, so the edge voxel is not darkened.
    const int pair = x0 + 1 < srcWidth ? 2 : 1;
    const unsigned n = static_cast<unsigned>(pair * rowCount);
    for (int c = 0; c < channels; ++c) {
      typename M::Acc s{};
      for (int r = 0; r < rowCount; ++r) {
        for (int k = 0; k < pair; ++k) {
          s += M::Get(rows[r], static_cast<size_t>(x0 + k) * channels + c);
        }
      }
      M::Put(dst, static_cast<size_t>(x) * channels + c, s, n);
    }
  }
}

// Integer types keep their top byte, which truncates: 0x12FF becomes 0x12. Float and half samples
// are taken as 0..1 and rounded by UnitTo8Bit.
template <typename T>
void ConvertRowTo8Bit(const uint8_t* src, uint8_t* dst, size_t samples) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    std::memcpy(dst, src, samples);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    for (size_t i = 0; i < samples; ++i) dst[i] = static_cast<uint8_t>(Load<uint16_t>(src, i) >> 8);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    for (size_t i = 0; i < samples; ++i)
      dst[i] = static_cast<uint8_t>(Load<uint32_t>(src, i) >> 24);
  } else if constexpr (std::is_same_v<T, float>) {
    for (size_t i = 0; i < samples; ++i) dst[i] = UnitTo8Bit(Load<float>(src, i));
  } else {
    for (size_t i = 0; i < samples; ++i) dst[i] = UnitTo8Bit(HalfToFloat(Load<uint16_t>(src, i)));
  }
}

// Floating-point samples are swapped as unsigned integers of the same size, so no bit pattern
// passes through a float. A second call restores the row.
template <typename T>
void ByteSwapRow(uint8_t* row, size_t samples) {
  if constexpr (sizeof(T) == 2) {
    for (size_t i = 0; i < samples; ++i) {
      Store<uint16_t>(row, i, __builtin_bswap16(Load<uint16_t>(row, i)));
    }
  } else if constexpr (sizeof(T) == 4) {
    for (size_t i = 0; i < samples; ++i) {
      Store<uint32_t>(row, i, __builtin_bswap32(Load<uint32_t>(row, i)));
    }
  }
  // One-byte samples have no byte order.
}

template <typename T>
void FlipSignRow(uint8_t* row, size_t samples) {
  // For 8 bits this is 0x80. Flipping it maps signed -128 to unsigned 0 and signed 0 to 128, which
  // keeps the order of values; the same flip leads back.
  constexpr T top = static_cast<T>(T{1} << (8 * sizeof(T) - 1));
  for (size_t i = 0; i < samples; ++i) Store<T>(row, i, static_cast<T>(Load<T>(row, i) ^ top));
}

template <typename T>
void CopyChannelRow(const uint8_t* src, int srcChannels, int srcChannel, uint8_t* dst,
                    int dstChannels, int dstChannel, size_t voxels) {
  constexpr size_t n = sizeof(T);
  const size_t srcStep = n * static_cast<size_t>(srcChannels);
  const size_t dstStep = n * static_cast<size_t>(dstChannels);
  const uint8_t* s = src + n * static_cast<size_t>(srcChannel);
  uint8_t* d = dst + n * static_cast<size_t>(dstChannel);
  // Only the chosen channel's bytes are written, so the other channels of dst survive. For 16-bit
  // samples, 3 source channels and channel 1, the reads start at bytes 2, 8 and 14.
  for (size_t i = 0; i < voxels; ++i) std::memcpy(d + i * dstStep, s + i * srcStep, n);
}

// The empty first argument drops the extern, so the macro that declares the kernels in the header
// emits their code here. FlipSignRow is listed apart because its shift and XOR work on integer
// types only.
VELMORA_RASTER_KERNELS(, uint8_t)
VELMORA_RASTER_KERNELS(, uint16_t)
VELMORA_RASTER_KERNELS(, uint32_t)
VELMORA_RASTER_KERNELS(, float)
VELMORA_RASTER_KERNELS(, Half)
template void FlipSignRow<uint8_t>(uint8_t*, size_t);
template void FlipSignRow<uint16_t>(uint8_t*, size_t);
template void FlipSignRow<uint32_t>(uint8_t*, size_t);

}  // namespace Voxels
