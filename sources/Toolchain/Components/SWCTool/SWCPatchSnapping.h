#pragma once
// Finding a neurite in a 512 x 512 single-channel patch image: the centre
// weighted by the fourth power of the intensity (bright structures
// dominate, faint background hardly counts) and a radius from the medians
// of the rings around that centre. The tracing tool renders the patch in
// front of the controller every frame and snaps its cursor onto the result.
//
// The tables are allocated once with the object, so analysing a frame
// allocates nothing. One object per tool; engine thread only.

#include <cstdint>
#include <memory>
#include <vector>

struct SWCPatchResult {
  int column = 256;
  int row = 256;
  // Pixels; not finite when no ring was bright enough to have a median.
  float radius = 5.0f;
};

class SWCPatchAnalysis {
 public:
  static constexpr int kSize = 512;
  // Places of one ring's values: the most pixels a 512 x 512 image can put
  // at one whole-pixel distance is about 1610.
  static constexpr int kRingCapacity = 2047;

  SWCPatchAnalysis();

  // The image is kSize rows of kSize bytes, `stride` bytes apart.
  SWCPatchResult Analyse(const uint8_t* image, int stride = kSize);

  // The buffer a read-back fills: kSize rows of the width rounded up to 4.
  std::vector<uint8_t>& ReadBackBuffer() { return m_readBack; }

 private:
  // Per ring: the count, then up to kRingCapacity values (2 MiB in all).
  std::unique_ptr<uint16_t[]> m_bins;
  std::vector<uint8_t> m_readBack;
};
