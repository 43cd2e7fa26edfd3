#include "Application/Panorama.h"

#include <cmath>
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
  int32_t face;   // by longitude: left, front, right or back
  double limit;   // latitude above which the sample is on the top face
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

Sample SampleOf(const Projection& p, const Column& column, double phi, double cosPhi,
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
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = MakeColumn(p, Longitude(p, static_cast<int>(i)));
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
  std::vector<Sample> samples;
  uint8_t* outData = out.GetData();
  for (int k = 0; k < p.height; ++k) {
    FillRow(p, columns, k, samples);
    uint8_t* row = outData + static_cast<size_t>(k) * outStride;
    for (int j = 0; j < p.width; ++j) {
      int sum[3] = {0, 0, 0};
      int used = 0;
      for (int l = 0; l < 16; ++l) {
        const Sample& s = samples[static_cast<size_t>(j) * 16 + l];
        // The integer conversion truncates toward zero.
        const double tx = std::trunc(s.x);
        const double ty = std::trunc(s.y);
        if (!(tx >= 0.0 && tx < f && ty >= 0.0 && ty < f)) continue;
        const uint8_t* texel =
            base[s.face] + static_cast<size_t>(ty) * faceStride + static_cast<size_t>(tx) * 3;
        sum[0] += texel[0];
        sum[1] += texel[1];
        sum[2] += texel[2];
        ++used;
      }
      uint8_t* pixel = row + static_cast<size_t>(j) * 3;
      for (int c = 0; c < 3; ++c) pixel[c] = used ? static_cast<uint8_t>(sum[c] / used) : 0;
    }
  }
  return out;
}

}  // namespace Panorama
