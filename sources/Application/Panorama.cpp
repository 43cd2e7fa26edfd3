#include "Application/Panorama.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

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
// What depends on the longitude alone: one entry per sample column.
struct Column {
  double lambda;
  double cosLambda;
  double sinLambda;
  int32_t face;  // by longitude: left, front, right or back
  double limit;  // latitude above which the sample is on the top face
};

Column MakeColumn(const Projection& p, double lambda) {
  const double eps = p.margin;
  const double c = lambda + kPi / 4.0;
  const double d = lambda - kPi / 4.0;
  const double l3 = lambda + 3.0 * kPi / 4.0;
  const double r3 = lambda - 3.0 * kPi / 4.0;
  Column column;
  column.lambda = lambda;
  column.cosLambda = std::cos(lambda);
  column.sinLambda = std::sin(lambda);
  double turned;
  if ((c > 0 || std::fabs(c) < eps) && d < 0 && std::fabs(d) >= eps) {
    column.face = kFront;
    turned = lambda;
  } else if ((l3 > 0 || std::fabs(l3) < eps) && c < 0 && std::fabs(c) >= eps) {
    column.face = kLeft;
    turned = lambda + kPi / 2.0;
  } else if ((d > 0 || std::fabs(d) < eps) && r3 < 0 && std::fabs(r3) >= eps) {
    column.face = kRight;
    turned = lambda - kPi / 2.0;
  } else {
    column.face = kBack;
    turned = lambda > 0 ? lambda - kPi : lambda + kPi;
  }
  column.limit = std::atan2(1.0, 1.0 / std::cos(turned));
  return column;
}

inline Sample SampleOf(const Projection& p, const Column& column, double phi, double cosPhi,
                       double sinPhi) {
  const double e = p.halfFace;
  const double fwd = cosPhi * column.cosLambda;
  const double side = cosPhi * column.sinLambda;
  const double up = sinPhi;
  Sample s;
  s.face = column.face;
  if (phi > column.limit) {
    s.face = kTop;
  } else if (phi < -column.limit) {
    s.face = kBottom;
  }
  switch (s.face) {
    case kFront:
      s.x = e * side / fwd + e;
      s.y = e * up / fwd + e;
      break;
    case kRight:
      s.x = e - e * fwd / side;
      s.y = e + e * up / side;
      break;
    case kLeft:
      s.x = e - e * fwd / side;
      s.y = e - e * up / side;
      break;
    case kBack:
      s.x = e + e * side / fwd;
      s.y = e - e * up / fwd;
      break;
    case kTop:
      s.x = e + e * side / up;
      s.y = e - e * fwd / up;
      break;
    default:
      s.x = e - e * side / up;
      s.y = e - e * fwd / up;
      break;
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
    const double phi = Latitude(p, row, r);
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    for (int j = 0; j < p.width; ++j) {
      for (int c = 0; c < 4; ++c) {
        samples[static_cast<size_t>(j) * 16 + r * 4 + c] =
            SampleOf(p, columns[static_cast<size_t>(j) * 4 + c], phi, cosPhi, sinPhi);
      }
    }
  }
}
}  // namespace

Sample SampleDirection(const Projection& p, double longitude, double latitude) {
  return SampleOf(p, MakeColumn(p, longitude), latitude, std::cos(latitude), std::sin(latitude));
}

void RowSamples(const Projection& p, int row, std::vector<Sample>& samples) {
  if (p.Empty()) {
    samples.clear();
    return;
  }
  FillRow(p, MakeColumns(p), row, samples);
}

Raster Resample(const Projection& p, const std::array<Raster, 6>& faces) {
  if (p.Empty()) return Raster();
  const uint8_t* base[6];
  for (int i = 0; i < 6; ++i) {
    const Raster& face = faces[i];
    if (face.GetDataType() != Raster::RGB8 || face.GetSize().x != p.faceSize ||
        face.GetSize().y != p.faceSize || !face.Valid() ||
        face.GetBufferSize() < face.GetDataSize()) {
      Print(LOG_ERROR, "Panorama: face %d is not an RGB8 image of %d x %d", i, p.faceSize,
            p.faceSize);
      return Raster();
    }
    base[i] = face.GetData();
  }
  Raster out = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(p.width, p.height, 1));
  if (!out.Valid()) {
    Print(LOG_ERROR, "Panorama: no memory for a picture of %d x %d", p.width, p.height);
    return Raster();
  }
  const int f = p.faceSize;
  const size_t faceStride = faces[0].GetScanLineSizeAligned();
  const size_t outStride = out.GetScanLineSizeAligned();
  const std::vector<Column> columns = MakeColumns(p);
  uint8_t* outData = out.GetData();
  // Rows are independent: each worker takes every n-th row; the samples of
  // a pixel are computed where they are summed.
  auto work = [&](int first, int step) {
    for (int k = first; k < p.height; k += step) {
      double phi[4], cosPhi[4], sinPhi[4];
      for (int r = 0; r < 4; ++r) {
        phi[r] = Latitude(p, k, r);
        cosPhi[r] = std::cos(phi[r]);
        sinPhi[r] = std::sin(phi[r]);
      }
      uint8_t* row = outData + static_cast<size_t>(k) * outStride;
      for (int j = 0; j < p.width; ++j) {
        int sum[3] = {0, 0, 0};
        int used = 0;
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) {
            const Sample s =
                SampleOf(p, columns[static_cast<size_t>(j) * 4 + c], phi[r], cosPhi[r], sinPhi[r]);
            // Used when both coordinates truncated toward zero lie in [0, f):
            // that is, when they lie in (-1, f) (NaN never does).
            if (!(s.x > -1.0 && s.x < f && s.y > -1.0 && s.y < f)) continue;
            const auto tx = static_cast<size_t>(static_cast<int>(s.x));
            const auto ty = static_cast<size_t>(static_cast<int>(s.y));
            const uint8_t* texel = base[s.face] + ty * faceStride + tx * 3;
            sum[0] += texel[0];
            sum[1] += texel[1];
            sum[2] += texel[2];
            ++used;
          }
        }
        uint8_t* pixel = row + static_cast<size_t>(j) * 3;
        for (int c = 0; c < 3; ++c) pixel[c] = used ? static_cast<uint8_t>(sum[c] / used) : 0;
      }
    }
  };
  const int workers =
      static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 8u));
  const int count = std::min(workers, std::max(1, p.height / 16));
  std::vector<std::thread> threads;
  try {
    for (int t = 1; t < count; ++t) threads.emplace_back(work, t, count);
  } catch (const std::system_error&) {
    // No thread to be had: every row on this one (rows already done are
    // written again with the same values).
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    work(0, 1);
    return out;
  }
  work(0, count);
  for (std::thread& thread : threads) thread.join();
  return out;
}

}  // namespace Panorama
