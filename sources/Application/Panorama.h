#pragma once
// Equirectangular resampling of six cube faces, shared by the mono and the
// stereo panorama of the application.
//
// Faces are square RGB8 rasters of the face size, rows bottom first, indexed
// 0 bottom, 1 left, 2 front, 3 right, 4 back, 5 top, as seen from a viewer
// looking along the forward direction: "side" is to the right, "up" is up.
// Every output pixel averages a 4 x 4 grid of samples (steps of a quarter
// pixel) that fall on a face.
//
// There is no table of samples: the sixteen samples of a pixel are computed
// where they are summed, from values per output column (computed once per
// call, four per column) and per output row, so memory stays near the
// picture's size whatever its size. Rows are shared out among the usable
// cores; each row is written by one thread, so the picture does not depend
// on the split.

#include <array>
#include <cstdint>
#include <vector>

#include "Foundation/Voxels/Raster.h"

namespace Panorama {

struct Projection {
  int32_t faceSize = 0;
  double halfFace = 0.0;
  double verticalSpan = 0.0;
  double horizontalSpan = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  double margin = 0.0;
  double horizontalFraction = 0.0;
  double verticalFraction = 0.0;

  // Output of width x height for faces of faceSize; all zero (an empty
  // picture) when any of the three is not positive.
  static Projection Make(int32_t faceSize, int32_t width, int32_t height, double horizontalSpan,
                         double verticalSpan);
  bool Empty() const { return width <= 0 || height <= 0 || faceSize <= 0; }
};

// One sample: the face it falls on and its position in that face.
struct Sample {
  int32_t face = 0;
  double x = 0.0;
  double y = 0.0;
};

// The sample of direction (longitude, latitude) in radians.
Sample SampleDirection(const Projection& p, double longitude, double latitude);

// The sixteen samples of every pixel of output row `row`, pixel after pixel
// (16 x width entries; `samples` is resized to fit).
void RowSamples(const Projection& p, int row, std::vector<Sample>& samples);

// The panorama of the six faces (RGB8, faceSize square each): an RGB8 raster
// of width x height, or an empty raster (with a log line) when a face has
// another type or size.
Raster Resample(const Projection& p, const std::array<Raster, 6>& faces);

// The per-column values of one projection, made once, for a picture
// resampled in parts: rows that fall on the faces rendered so far can be
// resampled while the others render. Each row's pixels are the same as
// Resample's, whichever part it is written in.
class Resampler {
 public:
  explicit Resampler(const Projection& p);

  // The faces the samples of output row `row` may fall on: bit k for face k
  // (0 for a row outside the picture).
  uint32_t RowFaces(int row) const;

  // Writes output rows `rows` (each in [0, height)) into rows firstRow + row
  // of `out`, as ResampleInto. Only the faces those rows may fall on
  // (RowFaces) need to be there; the others may be empty. False (with a log
  // line) when a row, a needed face or the picture does not fit.
  bool Resample(const std::array<Raster, 6>& faces, Raster& out, int firstRow,
                const std::vector<int>& rows) const;

 private:
  Projection m_p;
  std::vector<double> m_limit, m_sideX, m_sideY, m_capX, m_capY;
  std::vector<int32_t> m_sideFace, m_sideFaceOrNone, m_sideTexel;
  uint32_t m_sideFaces = 0;    // every column's side face
  uint32_t m_sideFacesOn = 0;  // the side faces a column's x lies on
  double m_lowestLimit = 0.0;
  double m_highestLimit = 0.0;
  std::vector<double> m_blockLowest, m_blockHighest;  // the same per block of columns
};

// The same pixels written into rows firstRow ... firstRow + height - 1 of
// `out` (an RGB8 picture at least width wide), for a caller that holds the
// picture already: every pixel of those rows is written, so `out` need not
// be cleared first. False (with a log line, `out` untouched) when a face or
// the picture does not fit.
bool ResampleInto(const Projection& p, const std::array<Raster, 6>& faces, Raster& out,
                  int firstRow);

}  // namespace Panorama
