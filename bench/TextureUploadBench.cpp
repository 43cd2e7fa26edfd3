// Loading a 4096 x 4096 RGBA8 texture file with its mip chain from a memory
// file (parse, flip, upload) against a bare glTexImage2D of the same bytes,
// in the same run and the same context. Target: at most 1.5 x the bare upload.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTexture/SBPVR.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

// Builds one synthetic texture file in memory, then times three ways of getting its texels into
// OpenGL and prints the medians and a ratio. MakeFileBytes produces the bytes once, before timing
// starts. main parses them into an image that the bare and storage uploads read, while the load
// path is handed the raw bytes and parses them again on each call. All three paths end in
// glFinish, so the clock is read only after the GPU work is done, and they share one context that
// must be current before the first upload.
constexpr uint32_t kSize = 4096;

// A picture with structure and noise: smooth colour fields, a few rings, and
// per-texel sensor-like noise; the mip levels are box-filtered from it.
std::string MakeFileBytes() {
  const uint32_t levels = SB::PVR::MaxMipLevels(kSize, kSize);
  std::vector<std::vector<uint8_t>> chain(levels);
  chain[0].resize(static_cast<size_t>(kSize) * kSize * 4);
  // The fixed seed makes successive runs of the same build time the same picture.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const float fx = x / static_cast<float>(kSize), fy = y / static_cast<float>(kSize);
      const float ring = 0.5f + 0.5f * std::sin(40.0f * std::hypot(fx - 0.4f, fy - 0.6f));
      const float base[3] = {200.0f * fx + 40.0f * ring, 180.0f * fy + 50.0f * ring,
                             120.0f * (1.0f - fx * fy) + 30.0f * ring};
      uint8_t* texel = &chain[0][(static_cast<size_t>(y) * kSize + x) * 4];
      // The clamp has to come before the cast: red reaches about 200 + 40 = 240 near the right
      // edge, so noise of deviation 6 can carry it past 255, and dark areas can fall below 0.
      // Converting such a float to uint8_t is undefined.
      for (int c = 0; c < 3; ++c)
        texel[c] = static_cast<uint8_t>(std::clamp(base[c] + noise(random), 0.0f, 255.0f));
      texel[3] = 255;
    }
  }
  for (uint32_t level = 1; level < levels; ++level) {
    // Doubling gives the exact size of the level above only because kSize is a power of two.
    // Levels must be built in ascending order, since each one reads the one before it.
    const uint32_t size = kSize >> level, above = size * 2;
    chain[level].resize(static_cast<size_t>(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x)
        for (int c = 0; c < 4; ++c) {
          const auto& a = chain[level - 1];
          // r0 is channel c of the upper left texel of a 2 x 2 block, r1 the same channel one row
          // down, and + 4 steps one texel right. For size 2 and x = y = 1, above is 4, so r0 = (2
          // * 4 + 2) * 4 + c = 40 + c and r1 = 56 + c; the last read, 60 + c, stays inside the 64
          // bytes.
          const size_t r0 = (static_cast<size_t>(2 * y) * above + 2 * x) * 4 + c;
          const size_t r1 = r0 + static_cast<size_t>(above) * 4;
          // The + 2 rounds to nearest: 1, 2, 2, 2 gives 9 / 4 = 2 instead of 1. The sum is done in
          // int, so four texels of 255 give 1022 / 4 = 255 and alpha stays opaque.
          chain[level][(static_cast<size_t>(y) * size + x) * 4 + c] =
              static_cast<uint8_t>((a[r0] + a[r0 + 4] + a[r1] + a[r1 + 4] + 2) / 4);
        }
  }
  // Levels follow one another from largest to smallest with no padding between them.
  std::string data;
  for (const auto& level : chain) data.append(level.begin(), level.end());
  return SB::PVR::Write(SB::PVR::Format::RGBA8, kSize, kSize, 1, levels, data);
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty; with nine values
// the result is index 4, the true middle.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!glfwInit()) {
    // The variable marks the second start, so a failure under xvfb-run ends in the message instead
    // of another restart. It is set before execlp because the new program inherits the
    // environment. execlp returns only if it could not start xvfb-run, and control then falls
    // through to the message.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "TextureUploadBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "TextureUploadBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  const std::string bytes = MakeFileBytes();
  SB::PVR::Image image;
  std::string reason;
  if (!SB::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image,
                      reason)) {
    std::fprintf(stderr, "TextureUploadBench: the generated file does not parse: %s\n",
                 reason.c_str());
    return 1;
  }
  std::printf("file: %u x %u RGBA8, %u levels, %.1f MiB\n", image.width, image.height,
              image.mipLevels, bytes.size() / 1048576.0);

  auto bare = [&] {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (uint32_t level = 0; level < image.mipLevels; ++level)
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8,
                   static_cast<GLsizei>(image.LevelWidth(level)),
                   static_cast<GLsizei>(image.LevelHeight(level)), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   image.LevelData(level, 0));
    // GL calls may return before the upload has happened; without this wait the clock would stop
    // too early. The caller owns the returned name and deletes it.
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
  };
  // The same bytes through immutable storage and whole-level sub-images: the
  // engine's upload path without its flip.
  auto storage = [&] {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Allocates the whole chain in one call, so the loop below only fills levels, whereas bare
    // allocates each level as it uploads it.
    glTexStorage2D(GL_TEXTURE_2D, static_cast<GLsizei>(image.mipLevels), GL_RGBA8,
                   static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
    for (uint32_t level = 0; level < image.mipLevels; ++level)
      glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0,
                      static_cast<GLsizei>(image.LevelWidth(level)),
                      static_cast<GLsizei>(image.LevelHeight(level)), GL_RGBA, GL_UNSIGNED_BYTE,
                      image.LevelData(level, 0));
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
  };
  auto load = [&] {
    // A new file object per call makes every load start from the beginning of the bytes. They are
    // only pointed to here, and live until main ends.
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "bench.pvr");
    SB::TexturePtr texture = SB::TextureManager::LoadTexture(file, "bench.pvr", false);
    glFinish();
    return texture;
  };

  // One warm-up each, then alternate so both see the same machine load.
  glDeleteTextures(1, std::vector<GLuint>{bare()}.data());
  load();
  constexpr int kRuns = 9;
  std::vector<double> bareTimes, storageTimes, loadTimes;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    GLuint name = bare();
    // The time is taken before the delete, so freeing the texture is not counted.
    bareTimes.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    glDeleteTextures(1, &name);
    start = std::chrono::steady_clock::now();
    name = storage();
    storageTimes.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    glDeleteTextures(1, &name);
    start = std::chrono::steady_clock::now();
    // Holding the result until the end of the pass keeps its release out of the timed span as
    // well.
    SB::TexturePtr texture = load();
    loadTimes.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    // Stops the bench when the texture has the wrong width, so that such a load does not enter the
    // median.
    if (texture->GetWidth() != static_cast<int>(kSize)) {
      std::fprintf(stderr, "TextureUploadBench: the load failed\n");
      return 1;
    }
  }
  const double bareMs = Median(bareTimes), loadMs = Median(loadTimes);
  // The verdict uses the unrounded ratio: 1.504 prints as 1.50 and still reads MISSED. It is only
  // printed; the exit status stays 0 either way. The storage median takes no part in it.
  const double ratio = loadMs / bareMs;
  std::printf("bare glTexImage2D of the chain: %.1f ms (median of %d)\n", bareMs, kRuns);
  std::printf("immutable storage + glTexSubImage2D, no flip: %.1f ms (median of %d)\n",
              Median(storageTimes), kRuns);
  std::printf("load from memory file (parse, flip, upload): %.1f ms (median of %d)\n", loadMs,
              kRuns);
  std::printf("ratio %.2f (target at most 1.50): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");

  // Cleared while the context still exists, before the window that owns it is destroyed.
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
