// The tracing tool's patch snapping, one frame of it on a 512 x 512 patch:
// the analysis alone (the fourth-power centre, the ring bins and their
// medians, the radius) and, under the GL driver (llvmpipe here), the
// read-back of one channel of the patch texture followed by the analysis.
// Microseconds per frame and heap allocations per frame (a replaced
// operator new counts them). Targets: zero allocations per frame, the
// analysis at most numpy's time.
//
// The peer, in the same run on the same image: scipy's center_of_mass of
// the fourth powers plus a numpy median of every ring (/usr/bin/python3).
//
// The image looks like a read-back: grainy background with a slow
// gradient, and a neurite crossing the patch (a bright disc with a soft
// edge) plus a dimmer branch. CPU time of the calling thread, the median of
// five runs; the load is printed beside. Needs a display: without one the
// program runs itself again under xvfb-run.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "BenchAllocationCounter.h"
#include "BenchSupport.h"
#include "Toolchain/Components/SWCTool/SWCPatchSnapping.h"

namespace fs = std::filesystem;

namespace {

constexpr int kN = SWCPatchAnalysis::kSize;
constexpr int kFrames = 200;

std::vector<uint8_t> MakePatch() {
  std::vector<uint8_t> image(static_cast<size_t>(kN) * kN);
  std::mt19937 random(7);
  std::normal_distribution<float> grain(0.0f, 9.0f);
  for (int row = 0; row < kN; ++row) {
    for (int column = 0; column < kN; ++column) {
      float v = 18.0f + 10.0f * static_cast<float>(row) / kN + grain(random);
      // The neurite's cross-section: radius 40 px, soft edge.
      const float d = std::hypot(column - 300.0f, row - 220.0f);
      v += 190.0f / (1.0f + std::exp((d - 40.0f) / 3.0f));
      // A dimmer branch crossing the patch.
      const float b = std::fabs(0.6f * column - row + 40.0f) / std::sqrt(1.36f);
      v += 70.0f / (1.0f + std::exp((b - 6.0f) / 2.0f));
      image[static_cast<size_t>(row) * kN + column] =
          static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return image;
}

// The peer's microseconds per frame; -1 when Python or scipy cannot run.
double NumpyMicroseconds(const fs::path& raw, SWCPatchResult& result) {
  const std::string script =
      "import sys, time, numpy as np, scipy.ndimage as nd\n"
      "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(512, 512)\n"
      "rows, cols = np.indices(a.shape)\n"
      "def frame():\n"
      "    w = a.astype(np.float64) ** 4\n"
      "    cy, cx = nd.center_of_mass(w)\n"
      "    cx, cy = int(cx), int(cy)\n"
      "    k = np.sqrt(((cols - cx) ** 2 + (rows - cy) ** 2).astype(np.float32)).astype(np.int64)\n"
      "    k = k.ravel(); v = a.ravel()\n"
      "    order = np.lexsort((v, k)); ks = k[order]; vs = v[order]\n"
      "    starts = np.searchsorted(ks, np.arange(513))\n"
      "    med = np.zeros(512)\n"
      "    for r in range(1, 512):\n"
      "        s, e = starts[r], starts[r + 1]\n"
      "        n = e - s\n"
      "        if n // r >= 2:\n"
      "            med[r] = np.median(vs[s:e])\n"
      "    m4 = med ** 4; r = np.arange(512)\n"
      "    S = (r * m4).sum()\n"
      "    return cx, cy, np.sqrt(2 * (r ** 3 * m4 / S).sum())\n"
      "frame()\n"
      "times = []\n"
      "for _ in range(5):\n"
      "    t = time.process_time()\n"
      "    for _ in range(20): out = frame()\n"
      "    times.append((time.process_time() - t) / 20)\n"
      "times.sort()\n"
      "print(times[2] * 1e6, out[0], out[1], out[2])\n";
  const fs::path file = raw.parent_path() / "peer.py";
  std::ofstream(file) << script;
  const std::string command = "/usr/bin/python3 " + file.string() + " " + raw.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1.0;
  double us = -1.0, radius = 0.0;
  int cx = 0, cy = 0;
  const int read = std::fscanf(pipe, "%lf %d %d %lf", &us, &cx, &cy, &radius);
  const int status = pclose(pipe);
  if (read != 4 || status != 0) return -1.0;
  result.column = cx;
  result.row = cy;
  result.radius = static_cast<float>(radius);
  return us;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const std::vector<uint8_t> image = MakePatch();
  const fs::path dir = fs::temp_directory_path() / ("swc-snap-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path raw = dir / "patch.raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  SWCPatchAnalysis analysis;
  SWCPatchResult ours = analysis.Analyse(image.data());
  std::vector<double> alone;
  long allocations = 0;
  for (int run = 0; run < 5; ++run) {
    g_benchAllocations = 0;
    g_benchCountingAllocationsOnAnyThread = true;
    const double t0 = ThreadMilliseconds();
    for (int f = 0; f < kFrames; ++f) ours = analysis.Analyse(image.data());
    const double t1 = ThreadMilliseconds();
    g_benchCountingAllocationsOnAnyThread = false;
    alone.push_back((t1 - t0) * 1000.0 / kFrames);
    allocations = std::max(allocations, g_benchAllocations.load());
  }

  // The same image as the patch texture, read back one channel per frame.
  double withReadBack = -1.0;
  long readBackAllocations = 0;
  if (GLFWwindow* window = OpenHiddenGLWindow()) {
    std::vector<uint8_t> rgba(static_cast<size_t>(kN) * kN * 4, 255);
    for (size_t i = 0; i < image.size(); ++i) rgba[i * 4] = image[i];
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kN, kN, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t>& pixels = analysis.ReadBackBuffer();
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      g_benchAllocations = 0;
      g_benchCountingAllocationsOnAnyThread = true;
      const double t0 = ThreadMilliseconds();
      for (int f = 0; f < kFrames; ++f) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
        ours = analysis.Analyse(pixels.data());
      }
      const double t1 = ThreadMilliseconds();
      g_benchCountingAllocationsOnAnyThread = false;
      times.push_back((t1 - t0) * 1000.0 / kFrames);
      readBackAllocations = std::max(readBackAllocations, g_benchAllocations.load());
    }
    withReadBack = Median(times);
    glDeleteTextures(1, &texture);
    glfwDestroyWindow(window);
  }

  SWCPatchResult peerResult;
  const double peer = NumpyMicroseconds(raw, peerResult);
  fs::remove_all(dir);
  const double analysisUs = Median(alone);
  std::printf("load %s\n", BenchLoadAverage().c_str());
  std::printf("analysis alone: %.1f us per frame, %.3f allocations per frame (%ld in %d)\n",
              analysisUs, static_cast<double>(allocations) / kFrames, allocations, kFrames);
  if (withReadBack >= 0.0)
    std::printf("read-back + analysis: %.1f us per frame, %.3f allocations per frame (%ld in %d)\n",
                withReadBack, static_cast<double>(readBackAllocations) / kFrames,
                readBackAllocations, kFrames);
  else
    std::printf("read-back + analysis: no GL window\n");
  std::printf("centre (%d, %d), radius %.2f px\n", ours.column, ours.row,
              static_cast<double>(ours.radius));
  if (peer < 0.0) {
    std::fprintf(stderr, "SWCPatchSnappingBench: scipy/numpy peer did not run\n");
    return 1;
  }
  std::printf("scipy center_of_mass + numpy ring medians: %.1f us per frame, centre (%d, %d), "
              "radius %.2f px\n",
              peer, peerResult.column, peerResult.row, static_cast<double>(peerResult.radius));
  int status = 0;
  if (allocations != 0 || readBackAllocations != 0) {
    std::fprintf(stderr, "SWCPatchSnappingBench: target missed: allocations in the frame\n");
    status = 1;
  }
  if (analysisUs > peer) {
    std::fprintf(stderr, "SWCPatchSnappingBench: target missed: analysis slower than numpy\n");
    status = 1;
  }
  if (ours.column != peerResult.column || ours.row != peerResult.row) {
    std::fprintf(stderr, "SWCPatchSnappingBench: the centre differs from scipy's\n");
    status = 1;
  }
  return status;
}
