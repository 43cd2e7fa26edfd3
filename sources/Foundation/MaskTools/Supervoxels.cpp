/*
 * Groups the marked voxels of an image into compact patches of similar intensity, in the manner of
 * SLIC clustering, and returns them as a 16-bit label raster. Centres are seeded on a grid, then
 * ten rounds assign voxels to centres and move each centre to the mean of its voxels. The clusters
 * are split into connected pieces, small pieces are joined to a neighbour, and the remaining ones
 * are numbered from 1. The stages share flat arrays indexed by (z * ny + y) * nx + x, in which a
 * NaN intensity means outside the mask.
 */
#include "Foundation/MaskTools/Supervoxels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Raster rows are padded to a multiple of 4 bytes: 5 one-byte voxels take (5 + 3) & ~3 = 8 bytes.
// The working arrays have no padding, so the two layouts need separate indices.
size_t SupervoxelRowBytes(int width, int bytesPerVoxel) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bytesPerVoxel) + 3) & ~size_t(3);
}

// The position is in voxel indices, fractional once the centre has become a mean; the voxel
// spacing enters only when distances are taken.
struct SupervoxelCentre {
  float intensity = 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

}  // namespace

Raster ComputeSupervoxels(const Raster& image, const Raster& mask, const glm::vec3& spacing,
                          float compactness, int segments) {
  const glm::ivec3 size = image.GetSize();
  if (size.x <= 0 || size.y <= 0 || size.z <= 0 || mask.GetSize() != size || segments < 1 ||
      mask.GetBytesPerVoxel() != 1)
    return Raster();
  const Raster::DataType type = image.GetDataType();
  const int channels = Raster::GetChannelCount(type);
  const Raster::SampleType sample = Raster::GetSampleType(type);
  if (channels < 1 || sample == Raster::SampleType::Half) return Raster();
  // Bytes of one channel's sample, not of the whole voxel.
  const int bytes = image.GetBytesPerVoxel() / channels;

  const size_t nx = static_cast<size_t>(size.x), ny = static_cast<size_t>(size.y),
               nz = static_cast<size_t>(size.z);
  const size_t count = nx * ny * nz;
  const size_t imageRow = SupervoxelRowBytes(size.x, image.GetBytesPerVoxel());
  const size_t maskRow = SupervoxelRowBytes(size.x, 1);
  const uint8_t* pixels = image.GetData();
  const uint8_t* marks = mask.GetData();

  // The intensity of every marked voxel (NaN marks the voxels left out).
  std::vector<float> intensity(count, std::numeric_limits<float>::quiet_NaN());
  // Integer samples are brought to 0 ... 1, so that one compactness value weighs alike for each
  // integer depth. Float samples keep their own range.
  double scale = 1.0;
  if (sample == Raster::SampleType::UInt8) scale = 1.0 / 255.0;
  if (sample == Raster::SampleType::UInt16) scale = 1.0 / 65535.0;
  if (sample == Raster::SampleType::UInt32) scale = 1.0 / 4294967295.0;
  size_t marked = 0;
  for (size_t z = 0; z < nz; ++z)
    for (size_t y = 0; y < ny; ++y) {
      const uint8_t* in = pixels + (z * ny + y) * imageRow;
      const uint8_t* m = marks + (z * ny + y) * maskRow;
      for (size_t x = 0; x < nx; ++x) {
        if (m[x] == 0) continue;
        double sum = 0.0;
        for (int k = 0; k < channels; ++k) {
          const uint8_t* at = in + (x * static_cast<size_t>(channels) + static_cast<size_t>(k)) *
                                       static_cast<size_t>(bytes);
          if (sample == Raster::SampleType::UInt8) {
            sum += at[0];
          } else if (sample == Raster::SampleType::UInt16) {
            uint16_t v;
            std::memcpy(&v, at, 2);
            sum += v;
          } else if (sample == Raster::SampleType::UInt32) {
            uint32_t v;
            std::memcpy(&v, at, 4);
            sum += v;
          } else {
            float v;
            std::memcpy(&v, at, 4);
            // A non-finite sample counts as 0. A NaN let through here would make a marked voxel
            // look as if it lay outside the mask.
            sum += std::isfinite(v) ? v : 0.0f;
          }
        }
        // The channels are averaged before scaling: 8-bit samples 255, 0, 0 give 85 / 255, about
        // 0.33.
        intensity[(z * ny + y) * nx + x] = static_cast<float>(sum / channels * scale);
        ++marked;
      }
    }
  if (marked == 0) return Raster();

  const float smallest = std::min({spacing.x, spacing.y, spacing.z});
  // Distances are measured in units of the finest axis: a spacing of (0.5, 0.5, 2) becomes (1, 1,
  // 4). A zero, negative or non-finite spacing falls back to equal axes.
  const glm::vec3 unit = (std::isfinite(smallest) && smallest > 0.0f && std::isfinite(spacing.x) &&
                          std::isfinite(spacing.y) && std::isfinite(spacing.z))
                             ? spacing / smallest
                             : glm::vec3(1.0f);
  const int wanted = std::min(segments, 65535);
  // The edge of a cube holding one segment's share of the marked voxels: 8000 voxels in 8 segments
  // give 1000 each, a step of about 10. It sets the seeding grid, the search reach and the
  // smallest piece size.
  const float step =
      std::max(1.0f, std::cbrt(static_cast<float>(marked) / static_cast<float>(wanted)));
  const float m = std::isfinite(compactness) && compactness > 0.0f ? compactness : 0.0f;
  // Weight of squared distance against squared intensity difference. With compactness 0.1 and step
  // 10 it is 0.0001, so lying 10 units away costs 0.01, as much as an intensity difference of 0.1.
  // With compactness 0, intensity alone decides within the reach.
  const float spatial = (m / step) * (m / step);

  // Centres on a grid of the step, each at a marked voxel of its cell.
  std::vector<SupervoxelCentre> centres;
  // Each cell with at least one marked voxel gets a centre, so the number of centres follows the
  // mask's shape and may differ from the number asked for.
  const int cell = std::max(1, static_cast<int>(std::lround(step)));
  for (int cz = 0; cz < size.z; cz += cell)
    for (int cy = 0; cy < size.y; cy += cell)
      for (int cx = 0; cx < size.x; cx += cell) {
        // The marked voxel nearest the cell's middle.
        const int mx = std::min(cx + cell / 2, size.x - 1),
                  my = std::min(cy + cell / 2, size.y - 1),
                  mz = std::min(cz + cell / 2, size.z - 1);
        int best = -1;
        long bestDistance = std::numeric_limits<long>::max();
        for (int z = cz; z < std::min(cz + cell, size.z); ++z)
          for (int y = cy; y < std::min(cy + cell, size.y); ++y)
            for (int x = cx; x < std::min(cx + cell, size.x); ++x) {
              const size_t i = (static_cast<size_t>(z) * ny + static_cast<size_t>(y)) * nx +
                               static_cast<size_t>(x);
              if (std::isnan(intensity[i])) continue;
              // Squared distance in voxels. On a tie the voxel met first in scan order stays.
              const long d =
                  long(x - mx) * (x - mx) + long(y - my) * (y - my) + long(z - mz) * (z - mz);
              if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(i);
              }
            }
        if (best < 0) continue;
        const size_t i = static_cast<size_t>(best);
        SupervoxelCentre c;
        c.intensity = intensity[i];
        // Undoes the flat index: x is the remainder by nx, y the row within its slice, z the
        // slice.
        c.x = static_cast<float>(i % nx);
        c.y = static_cast<float>((i / nx) % ny);
        c.z = static_cast<float>(i / (nx * ny));
        centres.push_back(c);
      }
  if (centres.empty()) return Raster();

  std::vector<int32_t> label(count, -1);
  std::vector<float> distance(count);
  // Each centre looks only at a box of this many voxels to either side, the same on each axis
  // whatever the spacing. This keeps a round's cost from growing to centres times voxels.
  const int reach = static_cast<int>(std::ceil(2.0f * step));
  for (int iteration = 0; iteration < 10; ++iteration) {
    // The distances start afresh because the centres have moved. The labels do not: a voxel that
    // no box reaches in this round keeps the label of an earlier one.
    std::fill(distance.begin(), distance.end(), std::numeric_limits<float>::infinity());
    for (size_t k = 0; k < centres.size(); ++k) {
      const SupervoxelCentre& c = centres[k];
      const int x0 = std::max(0, static_cast<int>(c.x) - reach),
                x1 = std::min(size.x - 1, static_cast<int>(c.x) + reach);
      const int y0 = std::max(0, static_cast<int>(c.y) - reach),
                y1 = std::min(size.y - 1, static_cast<int>(c.y) + reach);
      const int z0 = std::max(0, static_cast<int>(c.z) - reach),
                z1 = std::min(size.z - 1, static_cast<int>(c.z) + reach);
      for (int z = z0; z <= z1; ++z) {
        const float dz = (static_cast<float>(z) - c.z) * unit.z;
        for (int y = y0; y <= y1; ++y) {
          const float dy = (static_cast<float>(y) - c.y) * unit.y;
          const float dyz = dy * dy + dz * dz;
          const size_t row = (static_cast<size_t>(z) * ny + static_cast<size_t>(y)) * nx;
          for (int x = x0; x <= x1; ++x) {
            const size_t i = row + static_cast<size_t>(x);
            const float v = intensity[i];
            if (std::isnan(v)) continue;
            const float dx = (static_cast<float>(x) - c.x) * unit.x;
            const float di = v - c.intensity;
            const float d = di * di + spatial * (dx * dx + dyz);
            // On equal distances the centre with the lower index wins, which keeps the result
            // repeatable.
            if (d < distance[i]) {
              distance[i] = d;
              label[i] = static_cast<int32_t>(k);
            }
          }
        }
      }
    }
    // New centres: the means of their voxels (a centre left without
    // voxels stays where it was).
    std::vector<double> sums(centres.size() * 5, 0.0);
    for (size_t i = 0; i < count; ++i) {
      if (label[i] < 0) continue;
      // Five sums per centre: intensity, x, y, z and the voxel count. Label 2 starts at entry 10.
      double* s = &sums[static_cast<size_t>(label[i]) * 5];
      s[0] += intensity[i];
      s[1] += static_cast<double>(i % nx);
      s[2] += static_cast<double>((i / nx) % ny);
      s[3] += static_cast<double>(i / (nx * ny));
      s[4] += 1.0;
    }
    for (size_t k = 0; k < centres.size(); ++k) {
      const double* s = &sums[k * 5];
      if (s[4] == 0.0) continue;
      centres[k] = {static_cast<float>(s[0] / s[4]), static_cast<float>(s[1] / s[4]),
                    static_cast<float>(s[2] / s[4]), static_cast<float>(s[3] / s[4])};
    }
  }
  // A marked voxel out of every centre's reach joins its nearest centre.
  for (size_t i = 0; i < count; ++i) {
    // Only voxels that no box reached in any of the ten rounds still have label -1 here.
    if (std::isnan(intensity[i]) || label[i] >= 0) continue;
    float best = std::numeric_limits<float>::infinity();
    const float x = static_cast<float>(i % nx), y = static_cast<float>((i / nx) % ny),
                z = static_cast<float>(i / (nx * ny));
    for (size_t k = 0; k < centres.size(); ++k) {
      const SupervoxelCentre& c = centres[k];
      const float d = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z);
      if (d < best) {
        best = d;
        label[i] = static_cast<int32_t>(k);
      }
    }
  }

  // Connected pieces: each its own label; the small ones joined to a
  // neighbouring piece (two touching connected pieces stay connected).
  std::vector<int32_t> piece(count, -1);
  std::vector<size_t> pieceSize;
  std::vector<size_t> queue;
  // Visits the up to six voxels that share a face with i. The bounds tests matter because i + 1 at
  // the end of a row is a valid index, but belongs to the next row.
  const auto neighbours = [&](size_t i, auto&& visit) {
    const size_t x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
    if (x > 0) visit(i - 1);
    if (x + 1 < nx) visit(i + 1);
    if (y > 0) visit(i - nx);
    if (y + 1 < ny) visit(i + nx);
    if (z > 0) visit(i - nx * ny);
    if (z + 1 < nz) visit(i + nx * ny);
  };
  // Flood fill from each voxel not yet in a piece. One label may fall apart into several pieces,
  // since the clustering does not ask for connected clusters.
  for (size_t start = 0; start < count; ++start) {
    if (label[start] < 0 || piece[start] >= 0) continue;
    const int32_t id = static_cast<int32_t>(pieceSize.size());
    queue.assign(1, start);
    piece[start] = id;
    // The queue grows while it is walked and is never popped, so its final length is the piece's
    // size.
    for (size_t head = 0; head < queue.size(); ++head)
      neighbours(queue[head], [&](size_t j) {
        if (piece[j] < 0 && label[j] == label[start]) {
          piece[j] = id;
          queue.push_back(j);
        }
      });
    // The piece's id is its index in pieceSize, so exactly one size is appended for each id handed
    // out.
    pieceSize.push_back(queue.size());
  }
  // An eighth of a segment's ideal volume: step 10 gives 125 voxels. At step 1 the quotient
  // truncates to 0 and the limit becomes 1, so nothing is joined.
  const size_t least = std::max<size_t>(1, static_cast<size_t>(step * step * step / 8.0f));
  // Where each piece ends up (a small piece follows the piece it touches).
  std::vector<int32_t> target(pieceSize.size());
  for (size_t p = 0; p < target.size(); ++p) target[p] = static_cast<int32_t>(p);
  // Follows the joins to the piece that stands for the whole group. The walk ends because a target
  // is changed only on a root, and only to a different root, so no circle can form.
  const auto root = [&](int32_t p) {
    while (target[static_cast<size_t>(p)] != p) p = target[static_cast<size_t>(p)];
    return p;
  };
  std::vector<size_t> merged = pieceSize;
  for (size_t start = 0; start < count; ++start) {
    if (piece[start] < 0) continue;
    // Looked up anew for each voxel, since earlier joins may have changed the group. With a limit
    // of 125, a piece of 40 joined to one of 60 makes 100, still small, so a later voxel can join
    // the group to another.
    const int32_t p = root(piece[start]);
    if (merged[static_cast<size_t>(p)] >= least) continue;
    int32_t into = -1;
    neighbours(start, [&](size_t j) {
      if (into < 0 && piece[j] >= 0 && root(piece[j]) != p) into = root(piece[j]);
    });
    // This voxel touches no other group, but a later one of the same piece may. A small piece that
    // touches nothing else stays as it is.
    if (into < 0) continue;
    target[static_cast<size_t>(p)] = into;
    // Only the root's total is kept up to date; the entry of a joined piece is not read again.
    merged[static_cast<size_t>(into)] += merged[static_cast<size_t>(p)];
  }
  std::vector<int32_t> number(pieceSize.size(), 0);
  int32_t next = 0;
  Raster labels = Raster::ConstructEmpty(Raster::R16, size);
  uint8_t* out = labels.GetData();
  const size_t labelRow = SupervoxelRowBytes(size.x, 2);
  for (size_t i = 0; i < count; ++i) {
    if (piece[i] < 0) continue;
    const size_t p = static_cast<size_t>(root(piece[i]));
    // 0 means not numbered yet, so labels start at 1 in scan order. Groups past 65535 share that
    // last label, the largest a 16-bit voxel can hold.
    if (number[p] == 0) number[p] = next < 65535 ? ++next : 65535;
    const uint16_t v = static_cast<uint16_t>(number[p]);
    // i / nx equals z * ny + y, the raster's row number. Rows are padded here too: 5 labels of 2
    // bytes take 12 bytes.
    const size_t x = i % nx, row = i / nx;
    std::memcpy(out + row * labelRow + x * 2, &v, 2);
  }
  return labels;
}
