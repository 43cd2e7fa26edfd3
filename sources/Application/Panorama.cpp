#include "Application/Panorama.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "SBFramework/SBAssert.h"

namespace Panorama {
namespace {
constexpr double kPi = 3.14159265358979323846;

enum Face : int32_t { kBottom = 0, kLeft = 1, kFront = 2, kRight = 3, kBack = 4, kTop = 5 };
}  // namespace

Projection Projection::Make(int32_t faceSize, int32_t width, int32_t height, double horizontalSpan,
                            double verticalSpan) {
  Projection p;
  if (faceSize <= 0 || width <= 0 || height <= 0) return p;
  p.faceSize = faceSize;
  p.halfFace = static_cast<double>(faceSize) / 2.0;
  p.verticalSpan = verticalSpan;
  p.horizontalSpan = horizontalSpan;
  p.width = width;
  p.height = height;
  p.margin = (kPi / 40.0) / faceSize;
  p.horizontalFraction = horizontalSpan / (2.0 * kPi);
  p.verticalFraction = verticalSpan / kPi;
  return p;
}

namespace {
// What depends on the longitude alone: one entry per sample column. On a
// side face a sample's x is the column's alone and its y the column's factor
// times tan(latitude); on the top and bottom faces both are the column's
// factors times cot(latitude). The sixteen samples of a pixel then cost a
// comparison and a multiply-add each, and every sample is computed the same
// way wherever it is asked for.
struct Column {
  int32_t face;  // by longitude: left, front, right or back
  double limit;  // latitude above which the sample is on the top face
  double sideX;  // x on the side face
  double sideY;  // y on the side face: e + sideY * tan(latitude)
  double capX;   // x on the top face: e + capX * cot(latitude) (bottom: e - capX * cot)
  double capY;   // y on both caps: e - capY * cot(latitude)
};

Column MakeColumn(const Projection& p, double lambda) {
  const double eps = p.margin;
  const double e = p.halfFace;
  const double c = lambda + kPi / 4.0;
  const double d = lambda - kPi / 4.0;
  const double l3 = lambda + 3.0 * kPi / 4.0;
  const double r3 = lambda - 3.0 * kPi / 4.0;
  const double cosLambda = std::cos(lambda);
  const double sinLambda = std::sin(lambda);
  Column column;
  double turned;
  if ((c > 0 || std::fabs(c) < eps) && d < 0 && std::fabs(d) >= eps) {
    column.face = kFront;
    turned = lambda;
    column.sideX = e + e * sinLambda / cosLambda;
    column.sideY = e / cosLambda;
  } else if ((l3 > 0 || std::fabs(l3) < eps) && c < 0 && std::fabs(c) >= eps) {
    column.face = kLeft;
    turned = lambda + kPi / 2.0;
    column.sideX = e - e * cosLambda / sinLambda;
    column.sideY = -e / sinLambda;
  } else if ((d > 0 || std::fabs(d) < eps) && r3 < 0 && std::fabs(r3) >= eps) {
    column.face = kRight;
    turned = lambda - kPi / 2.0;
    column.sideX = e - e * cosLambda / sinLambda;
    column.sideY = e / sinLambda;
  } else {
    column.face = kBack;
    turned = lambda > 0 ? lambda - kPi : lambda + kPi;
    column.sideX = e + e * sinLambda / cosLambda;
    column.sideY = -e / cosLambda;
  }
  column.limit = std::atan2(1.0, 1.0 / std::cos(turned));
  column.capX = e * sinLambda;
  column.capY = e * cosLambda;
  return column;
}

// What depends on the latitude alone.
struct Latitudes {
  double phi;
  double tanPhi;
  double cotPhi;
};

Latitudes MakeLatitude(double phi) {
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  return {phi, s / c, c / s};
}

inline Sample SampleOf(const Projection& p, const Column& column, const Latitudes& l) {
  const double e = p.halfFace;
  Sample s;
  if (l.phi > column.limit) {
    s.face = kTop;
    s.x = e + column.capX * l.cotPhi;
    s.y = e - column.capY * l.cotPhi;
  } else if (l.phi < -column.limit) {
    s.face = kBottom;
    s.x = e - column.capX * l.cotPhi;
    s.y = e - column.capY * l.cotPhi;
  } else {
    s.face = column.face;
    s.x = column.sideX;
    s.y = e + column.sideY * l.tanPhi;
  }
  return s;
}

// Sample column i (4 per output pixel) of an output of width W.
double Longitude(const Projection& p, int i) {
  const double x = (i / 4) - 0.375 + 0.25 * (i % 4);
  return (2.0 * x / p.width - 1.0) * p.horizontalFraction * kPi;
}

double Latitude(const Projection& p, int row, int subRow) {
  const double y = row - 0.375 + 0.25 * subRow;
  return (2.0 * y / p.height - 1.0) * p.verticalFraction * kPi / 2.0;
}

std::vector<Column> MakeColumns(const Projection& p) {
  std::vector<Column> columns(static_cast<size_t>(p.width) * 4);
  for (size_t i = 0; i < columns.size(); ++i)
    columns[i] = MakeColumn(p, Longitude(p, static_cast<int>(i)));
  return columns;
}

void FillRow(const Projection& p, const std::vector<Column>& columns, int row,
             std::vector<Sample>& samples) {
  samples.resize(static_cast<size_t>(p.width) * 16);
  for (int r = 0; r < 4; ++r) {
    const Latitudes l = MakeLatitude(Latitude(p, row, r));
    for (int j = 0; j < p.width; ++j) {
      for (int c = 0; c < 4; ++c) {
        samples[static_cast<size_t>(j) * 16 + r * 4 + c] =
            SampleOf(p, columns[static_cast<size_t>(j) * 4 + c], l);
      }
    }
  }
}
// The first pass over one sample row: the address of the texel every
// sample column reads (the face's texel, or a black texel when the sample
// falls on no face), with the arithmetic of SampleOf. Returns whether any
// sample falls on no face. Written without branches and with every load
// unconditional, so that the compiler turns it into vector code; where the
// processor has AVX-512 or AVX2 that version runs (the same operations in
// wider registers: the results are the same).
constexpr int32_t kNoFace = 6;

// Builds under a sanitizer keep the portable versions only: the loader runs a
// multi-versioned function's resolver before the sanitizer's runtime is set
// up, and the thread sanitizer's stops the program there.
#if defined(VELMORA_NO_MULTIVERSIONING)
#define VELMORA_WITH_VECTOR_VERSIONS
#else
#define VELMORA_WITH_VECTOR_VERSIONS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

struct SampleRow {
  const double* limit;
  const double* sideX;
  const double* sideY;
  const double* capX;
  const double* capY;
  const uint64_t* sideBase;  // the address of the column's side face
};

// Where the texels are: each face's first texel, and the black one.
struct FaceAddresses {
  uint64_t top;
  uint64_t bottom;
  uint64_t none;
};

VELMORA_WITH_VECTOR_VERSIONS bool LocateSamples(const SampleRow& columns, size_t n, double phi,
                                                double tanPhi, double cotPhi, double e, double side,
                                                int32_t stride, FaceAddresses faces,
                                                uint64_t* __restrict address) {
  const double* __restrict lim = columns.limit;
  const double* __restrict sx = columns.sideX;
  const double* __restrict sy = columns.sideY;
  const double* __restrict cx = columns.capX;
  const double* __restrict cy = columns.capY;
  const uint64_t* __restrict sb = columns.sideBase;
  int32_t none = 0;
  for (size_t i = 0; i < n; ++i) {
    const double l = lim[i];
    const double capX = cx[i];
    const double capY = cy[i];
    const double sideX = sx[i];
    const double sideY = sy[i];
    const bool top = phi > l;
    const bool bottom = phi < -l;
    const bool cap = top | bottom;
    // Both faces' coordinates, then the one that applies (e - a * c equals
    // e + (-a) * c exactly).
    const double capXAt = e + (top ? capX : -capX) * cotPhi;
    const double capYAt = e - capY * cotPhi;
    const double sideYAt = e + sideY * tanPhi;
    const double x = cap ? capXAt : sideX;
    const double y = cap ? capYAt : sideYAt;
    // Used when both coordinates truncated toward zero lie in [0, f): that
    // is, when they lie in (-1, f) (NaN never does).
    const bool used = (x > -1.0) & (x < side) & (y > -1.0) & (y < side);
    const auto tx = static_cast<int32_t>(used ? x : 0.0);
    const auto ty = static_cast<int32_t>(used ? y : 0.0);
    const uint64_t base = cap ? (top ? faces.top : faces.bottom) : sb[i];
    address[i] = used ? base + static_cast<uint64_t>(ty * stride + tx * 3) : faces.none;
    none |= !used;
  }
  return none != 0;
}

// The same pass for a sample row that lies wholly on the side faces (its
// latitude within every column's limit): x is the column's alone, so its
// texel column and whether it lies on the face come from the column, and
// only y is computed, as above.
VELMORA_WITH_VECTOR_VERSIONS bool LocateSideSamples(const double* __restrict sideY,
                                                    const int32_t* __restrict sideFace,
                                                    const int32_t* __restrict sideTexel,
                                                    const uint64_t* __restrict sideBase, size_t n,
                                                    double tanPhi, double e, double side,
                                                    int32_t stride, uint64_t noFace,
                                                    uint64_t* __restrict address) {
  int32_t none = 0;
  for (size_t i = 0; i < n; ++i) {
    const double y = e + sideY[i] * tanPhi;
    const bool used = (sideFace[i] != kNoFace) & (y > -1.0) & (y < side);
    const auto ty = static_cast<int32_t>(used ? y : 0.0);
    address[i] = used ? sideBase[i] + static_cast<uint64_t>(ty * stride + sideTexel[i]) : noFace;
    none |= !used;
  }
  return none != 0;
}

// The same pass for a sample row that lies wholly on one cap (its latitude
// beyond every column's limit): the top face when `top`, else the bottom.
VELMORA_WITH_VECTOR_VERSIONS bool LocateCapSamples(const double* __restrict capX,
                                                   const double* __restrict capY, size_t n,
                                                   bool top, double cotPhi, double e, double side,
                                                   int32_t stride, FaceAddresses faces,
                                                   uint64_t* __restrict address) {
  const uint64_t capBase = top ? faces.top : faces.bottom;
  const double sign = top ? 1.0 : -1.0;
  int32_t none = 0;
  for (size_t i = 0; i < n; ++i) {
    // (sign * capX) is capX or -capX exactly, as in the pass above.
    const double x = e + (sign * capX[i]) * cotPhi;
    const double y = e - capY[i] * cotPhi;
    const bool used = (x > -1.0) & (x < side) & (y > -1.0) & (y < side);
    const auto tx = static_cast<int32_t>(used ? x : 0.0);
    const auto ty = static_cast<int32_t>(used ? y : 0.0);
    address[i] = used ? capBase + static_cast<uint64_t>(ty * stride + tx * 3) : faces.none;
    none |= !used;
  }
  return none != 0;
}

// The pixels of one block: each the mean of its sixteen texels. Without
// `anyNone` every sample falls on a face, and none needs counting.
template <bool anyNone>
void SumPixels(const uint64_t* __restrict address, size_t rowStride, int pixels, uint64_t noFace,
               uint8_t* __restrict pixel) {
  for (int j = 0; j < pixels; ++j, pixel += 3) {
    int sum0 = 0, sum1 = 0, sum2 = 0;
    int used = 0;
    for (int r = 0; r < 4; ++r) {
      const uint64_t* a = address + static_cast<size_t>(r) * rowStride + static_cast<size_t>(j) * 4;
      for (int c = 0; c < 4; ++c) {
        const auto* texel = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a[c]));
        sum0 += texel[0];
        sum1 += texel[1];
        sum2 += texel[2];
        if constexpr (anyNone) used += a[c] != noFace;
      }
    }
    if (!anyNone || used == 16) {
      pixel[0] = static_cast<uint8_t>(sum0 >> 4);
      pixel[1] = static_cast<uint8_t>(sum1 >> 4);
      pixel[2] = static_cast<uint8_t>(sum2 >> 4);
    } else if (used > 0) {
      pixel[0] = static_cast<uint8_t>(sum0 / used);
      pixel[1] = static_cast<uint8_t>(sum1 / used);
      pixel[2] = static_cast<uint8_t>(sum2 / used);
    } else {
      pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }
}
}  // namespace

Sample SampleDirection(const Projection& p, double longitude, double latitude) {
  return SampleOf(p, MakeColumn(p, longitude), MakeLatitude(latitude));
}

void RowSamples(const Projection& p, int row, std::vector<Sample>& samples) {
  if (p.Empty()) {
    samples.clear();
    return;
  }
  FillRow(p, MakeColumns(p), row, samples);
}

namespace {
// The faces whose bit is in `needed` are RGB8 images of the face size.
bool FacesFit(const Projection& p, const std::array<Raster, 6>& faces, uint32_t needed) {
  for (int i = 0; i < 6; ++i) {
    if (!(needed & (1u << i))) continue;
    const Raster& face = faces[i];
    if (face.GetDataType() != Raster::RGB8 || face.GetSize().x != p.faceSize ||
        face.GetSize().y != p.faceSize || !face.Valid() ||
        face.GetBufferSize() < face.GetDataSize()) {
      Print(LOG_ERROR, "Panorama: face %d is not an RGB8 image of %d x %d", i, p.faceSize,
            p.faceSize);
      return false;
    }
  }
  return true;
}

constexpr uint32_t kAllFaces = 0x3Fu;
// Sample columns per block of a row (a multiple of four: whole pixels).
constexpr size_t kBlockColumns = 1024;
}  // namespace

Resampler::Resampler(const Projection& p) : m_p(p) {
  if (p.Empty()) return;
  const std::vector<Column> columns = MakeColumns(p);
  const size_t n = columns.size();  // sample columns: 4 per pixel
  const double side = static_cast<double>(p.faceSize);
  // The columns as separate arrays: the first pass runs over plain sequences.
  m_limit.resize(n);
  m_sideX.resize(n);
  m_sideY.resize(n);
  m_capX.resize(n);
  m_capY.resize(n);
  m_sideFace.resize(n);
  m_sideFaceOrNone.resize(n);
  m_sideTexel.resize(n);
  for (size_t i = 0; i < n; ++i) {
    m_limit[i] = columns[i].limit;
    m_sideX[i] = columns[i].sideX;
    m_sideY[i] = columns[i].sideY;
    m_capX[i] = columns[i].capX;
    m_capY[i] = columns[i].capY;
    m_sideFace[i] = columns[i].face;
    // For the rows wholly on the side faces: the face, or none when the
    // column's x lies off it, and the texel's byte offset in the row.
    const double x = m_sideX[i];
    const bool on = x > -1.0 && x < side;
    m_sideFaceOrNone[i] = on ? m_sideFace[i] : kNoFace;
    m_sideTexel[i] = on ? static_cast<int32_t>(x) * 3 : 0;
    m_sideFaces |= 1u << m_sideFace[i];
    if (on) m_sideFacesOn |= 1u << m_sideFace[i];
  }
  // A sample row whose latitude is within every column's limit lies wholly
  // on the side faces; beyond every limit, wholly on one cap.
  m_lowestLimit = n ? *std::min_element(m_limit.begin(), m_limit.end()) : 0.0;
  m_highestLimit = n ? *std::max_element(m_limit.begin(), m_limit.end()) : 0.0;
  // The same per block of columns.
  for (size_t c0 = 0; c0 < n; c0 += kBlockColumns) {
    const auto first = m_limit.begin() + static_cast<ptrdiff_t>(c0);
    const auto last = m_limit.begin() + static_cast<ptrdiff_t>(std::min(n, c0 + kBlockColumns));
    m_blockLowest.push_back(*std::min_element(first, last));
    m_blockHighest.push_back(*std::max_element(first, last));
  }
}

// The same choice of pass as Resample's, per sample row, and the faces that
// pass can pick.
uint32_t Resampler::RowFaces(int row) const {
  if (m_p.Empty() || row < 0 || row >= m_p.height) return 0;
  uint32_t faces = 0;
  for (int r = 0; r < 4; ++r) {
    const double phi = MakeLatitude(Latitude(m_p, row, r)).phi;
    if (!(phi > m_lowestLimit) && !(phi < -m_lowestLimit)) {
      faces |= m_sideFacesOn;
    } else if (phi > m_highestLimit || phi < -m_highestLimit) {
      faces |= 1u << (phi > m_highestLimit ? kTop : kBottom);
    } else {
      faces |= m_sideFaces;
      if (phi > m_lowestLimit) faces |= 1u << kTop;
      if (phi < -m_lowestLimit) faces |= 1u << kBottom;
    }
  }
  return faces;
}

Raster Resample(const Projection& p, const std::array<Raster, 6>& faces) {
  if (p.Empty() || !FacesFit(p, faces, kAllFaces)) return Raster();
  Raster out = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(p.width, p.height, 1));
  if (!out.Valid()) {
    Print(LOG_ERROR, "Panorama: no memory for a picture of %d x %d", p.width, p.height);
    return Raster();
  }
  if (!ResampleInto(p, faces, out, 0)) return Raster();
  return out;
}

bool ResampleInto(const Projection& p, const std::array<Raster, 6>& faces, Raster& out,
                  int firstRow) {
  if (p.Empty() || !FacesFit(p, faces, kAllFaces)) return false;
  std::vector<int> rows(static_cast<size_t>(p.height));
  for (int k = 0; k < p.height; ++k) rows[static_cast<size_t>(k)] = k;
  return Resampler(p).Resample(faces, out, firstRow, rows);
}

bool Resampler::Resample(const std::array<Raster, 6>& faces, Raster& out, int firstRow,
                         const std::vector<int>& rows) const {
  const Projection& p = m_p;
  if (p.Empty()) return false;
  uint32_t needed = 0;
  for (int k : rows) {
    if (k < 0 || k >= p.height) {
      Print(LOG_ERROR, "Panorama: row %d lies outside the %d rows of the picture", k, p.height);
      return false;
    }
    needed |= RowFaces(k);
  }
  if (!FacesFit(p, faces, needed)) return false;
  if (out.GetDataType() != Raster::RGB8 || !out.Valid() || out.GetSize().z != 1 ||
      out.GetSize().x < p.width || firstRow < 0 || out.GetSize().y - firstRow < p.height ||
      out.GetBufferSize() < out.GetDataSize()) {
    Print(LOG_ERROR, "Panorama: the picture cannot take %d x %d pixels at row %d", p.width,
          p.height, firstRow);
    return false;
  }
  if (rows.empty()) return true;
  // Faces no row here falls on may be missing (not rendered yet): their
  // entries are never read.
  const uint8_t* base[6];
  for (int i = 0; i < 6; ++i) base[i] = (needed & (1u << i)) ? faces[i].GetData() : nullptr;
  const int f = p.faceSize;
  size_t faceStride = 0;
  for (int i = 0; i < 6 && !faceStride; ++i)
    if (needed & (1u << i)) faceStride = faces[i].GetScanLineSizeAligned();
  const size_t outStride = out.GetScanLineSizeAligned();
  uint8_t* outData = out.GetData() + static_cast<size_t>(firstRow) * outStride;
  // Rows are independent and each is written by one worker alone, so the
  // picture is the same however they are shared out.
  const double e = p.halfFace;
  const double side = static_cast<double>(f);
  const auto stride = static_cast<int32_t>(faceStride);
  const size_t n = m_limit.size();  // sample columns: 4 per pixel
  // A sample that falls on no face reads this black texel, and is not counted.
  static const uint8_t kNone[3] = {0, 0, 0};
  auto addressOf = [](const uint8_t* data) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  };
  const FaceAddresses addresses{addressOf(base[kTop]), addressOf(base[kBottom]), addressOf(kNone)};
  std::vector<uint64_t> sideBase(n);
  for (size_t i = 0; i < n; ++i) sideBase[i] = addressOf(base[m_sideFace[i]]);
  // Two passes per block of a row: the texel address of every sample, then
  // the sums of each pixel's sixteen texels. The texel reads are independent
  // of each other, so the processor keeps many in flight. A row goes in
  // blocks of kBlockColumns sample columns, whose addresses stay in the
  // core's nearest cache between the two passes; each block takes the
  // shorter pass where its own columns allow it.
  auto resampleRow = [&](int k, std::vector<uint64_t>& sampleAddresses) {
    Latitudes lr[4];
    for (int r = 0; r < 4; ++r) lr[r] = MakeLatitude(Latitude(p, k, r));
    uint8_t* row = outData + static_cast<size_t>(k) * outStride;
    for (size_t block = 0; block * kBlockColumns < n; ++block) {
      const size_t c0 = block * kBlockColumns;
      const size_t cn = std::min(kBlockColumns, n - c0);
      const double blockLowest = m_blockLowest[block];
      const double blockHighest = m_blockHighest[block];
      const SampleRow blockRow{m_limit.data() + c0, m_sideX.data() + c0, m_sideY.data() + c0,
                               m_capX.data() + c0,  m_capY.data() + c0,  sideBase.data() + c0};
      bool anyNone = false;
      for (int r = 0; r < 4; ++r) {
        const double phi = lr[r].phi;
        uint64_t* rowAddresses = sampleAddresses.data() + static_cast<size_t>(r) * kBlockColumns;
        if (!(phi > blockLowest) && !(phi < -blockLowest)) {
          anyNone |= LocateSideSamples(m_sideY.data() + c0, m_sideFaceOrNone.data() + c0,
                                       m_sideTexel.data() + c0, sideBase.data() + c0, cn,
                                       lr[r].tanPhi, e, side, stride, addresses.none, rowAddresses);
        } else if (phi > blockHighest || phi < -blockHighest) {
          anyNone |=
              LocateCapSamples(m_capX.data() + c0, m_capY.data() + c0, cn, phi > blockHighest,
                               lr[r].cotPhi, e, side, stride, addresses, rowAddresses);
        } else {
          anyNone |= LocateSamples(blockRow, cn, phi, lr[r].tanPhi, lr[r].cotPhi, e, side, stride,
                                   addresses, rowAddresses);
        }
      }
      uint8_t* pixels = row + (c0 / 4) * 3;
      if (anyNone) {
        SumPixels<true>(sampleAddresses.data(), kBlockColumns, static_cast<int>(cn / 4),
                        addresses.none, pixels);
      } else {
        SumPixels<false>(sampleAddresses.data(), kBlockColumns, static_cast<int>(cn / 4),
                         addresses.none, pixels);
      }
    }
  };
  // Each worker takes the next row until none is left, with its own
  // sample buffers (four sample rows); each row is written by one worker
  // alone, so the picture does not depend on the split.
  const size_t workers = std::min(MarchingCubes::Internal::UsableCores(), (rows.size() + 7) / 8);
  std::atomic<int> next{0};
  MarchingCubes::Internal::ParallelFor(std::max<size_t>(workers, 1), [&](size_t) {
    std::vector<uint64_t> sampleAddresses(4 * kBlockColumns);
    for (int i = next.fetch_add(1); i < static_cast<int>(rows.size()); i = next.fetch_add(1))
      resampleRow(rows[static_cast<size_t>(i)], sampleAddresses);
  });
  return true;
}

}  // namespace Panorama
