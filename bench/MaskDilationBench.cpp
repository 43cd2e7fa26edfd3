// Mask dilation on llvmpipe: one dilation step of a 512^3 mask (the 512
// bricks of 64^3 the driver hands the renderer at the finest level) against
// scipy.ndimage.binary_dilation of the same mask under the same threshold,
// in the same run (target: no slower than scipy).
//
// The volume is microscopy-like 8-bit texture with noise; the mask holds 60
// painted spheres of several ids, as a scientist's cells would be. The
// engine's time is the whole step as the driver runs it: the copies with
// their borders from the neighbouring bricks, the compute passes and the
// read-back of which bricks changed, until the GPU is done. The peer's time
// is binary_dilation alone (its input already in memory). The first step's
// result is checked against scipy's.
//
// Runs itself under xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "OctreeBenchVolume.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

using Clock = std::chrono::steady_clock;

// The side has to be a whole multiple of the brick side: 512 / 64 gives 8 bricks per axis, and a
// remainder would leave voxels at the far faces in no brick.
constexpr int kSide = 512;
constexpr int kBrick = 64;
constexpr int kBricks = kSide / kBrick;

// x runs fastest, then y, then z, in the arrays as in the raw files for the peer. At(1, 2, 3) is
// (3 * 512 + 2) * 512 + 1 = 787457. The cast comes first so that the whole product is computed as
// size_t.
size_t At(int x, int y, int z) { return (static_cast<size_t>(z) * kSide + y) * kSide + x; }

// Makes a one-level brick texture from tightly packed voxels. The caller owns the returned name;
// main deletes them all at the end.
GLuint Texture(GLenum internal, GLenum format, GLenum type, const void* data) {
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_3D, 1, &name);
  glTextureStorage3D(name, 1, internal, kBrick, kBrick, kBrick);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage3D(name, 0, 0, 0, 0, kBrick, kBrick, kBrick, format, type, data);
  // Unpack alignment is state of the whole context, so GL's default of 4 is put back for later
  // uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Nearest filtering returns stored values only; a blend of mask ids 2 and 4 would read as id 3.
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return name;
}

// Copies one brick out of the volume with x fastest, the order in which GL reads an upload. Brick
// indices must lie in 0..7, as nothing is clamped here.
template <typename T>
std::vector<T> BrickOf(const std::vector<T>& volume, int bx, int by, int bz) {
  std::vector<T> brick(static_cast<size_t>(kBrick) * kBrick * kBrick);
  size_t i = 0;
  for (int z = 0; z < kBrick; ++z)
    for (int y = 0; y < kBrick; ++y)
      for (int x = 0; x < kBrick; ++x) brick[i++] = volume[At(bx * kBrick + x, by * kBrick + y, bz * kBrick + z)];
  return brick;
}

// Plain values without a header, so the reader has to know the side and the value type; the side
// goes to the peer on its command line.
template <typename T>
void Write(const std::filesystem::path& path, const std::vector<T>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MaskDilationBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("dilation", VELMORA_RESOURCES);
  // llvmpipe runs the shaders on the CPU, so the engine's time depends on this count.
  std::printf("threads available: %u\n", SB::UsableCores());

  // The data: texture with noise, and spheres of ids 1..6.
  std::vector<uint8_t> voxels(static_cast<size_t>(kSide) * kSide * kSide);
  std::vector<uint16_t> mask(voxels.size(), 0);
  // A fixed seed, so that repeated runs measure the same volume and spheres.
  std::mt19937 random(17);
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) voxels[At(x, y, z)] = Intensity(glm::ivec3(x, y, z), random);
  std::uniform_real_distribution<float> place(40.0f, kSide - 40.0f);
  // The largest radius is below the 40 voxels kept free at the faces, so no sphere is cut off by
  // the volume's border.
  std::uniform_real_distribution<float> size(8.0f, 30.0f);
  for (int s = 0; s < 60; ++s) {
    const glm::vec3 c(place(random), place(random), place(random));
    const float r = size(random);
    // Ids repeat every six spheres, ten spheres to an id. Where spheres overlap, the later one
    // overwrites the earlier.
    const uint16_t id = static_cast<uint16_t>(1 + s % 6);
    for (int z = std::max(0, int(c.z - r)); z <= std::min(kSide - 1, int(c.z + r)); ++z)
      for (int y = std::max(0, int(c.y - r)); y <= std::min(kSide - 1, int(c.y + r)); ++y)
        for (int x = std::max(0, int(c.x - r)); x <= std::min(kSide - 1, int(c.x + r)); ++x)
          if (glm::distance(glm::vec3(x, y, z) + 0.5f, c) <= r) mask[At(x, y, z)] = id;
  }
  // The lower bound lies halfway between the 8-bit values 60 and 61, so no voxel sits exactly on
  // it and rounding in the normalised texture value cannot tip one over.
  const glm::vec2 thresholds(60.5f / 255.0f, 1.0f);

  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  std::vector<DenseVoxelRenderer::DilationBrick> bricks;
  std::vector<GLuint> masks;
  std::vector<GLuint> textures;
  // bx runs fastest, so brick (bx, by, bz) has index bx + 8 * by + 64 * bz. The read-back below
  // inverts this order to place each brick.
  for (int bz = 0; bz < kBricks; ++bz)
    for (int by = 0; by < kBricks; ++by)
      for (int bx = 0; bx < kBricks; ++bx) {
        const std::vector<uint8_t> v = BrickOf(voxels, bx, by, bz);
        const std::vector<uint16_t> m = BrickOf(mask, bx, by, bz);
        textures.push_back(Texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, v.data()));
        masks.push_back(Texture(GL_R16, GL_RED, GL_UNSIGNED_SHORT, m.data()));
        DenseVoxelRenderer::DilationBrick b{};
        // Boxes are fractions of the volume's side: brick (1, 0, 0) spans 0.125..0.25 in x. 1/8 is
        // exact in binary, so neighbouring bricks get identical values for their shared face.
        const float f = 1.0f / kBricks;
        const float box[6] = {bx * f, by * f, bz * f, (bx + 1) * f, (by + 1) * f, (bz + 1) * f};
        std::copy(box, box + 6, b.box);
        b.texture = static_cast<int32_t>(textures.back());
        b.maskTexture = static_cast<int32_t>(masks.back());
        bricks.push_back(b);
      }
  const float roi[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  // Waits for the uploads, which would otherwise be charged to the first step.
  glFinish();

  // The engine: three steps, each from the mask the previous one left.
  std::vector<double> engine;
  size_t changedBricks = 0;
  for (int step = 0; step < 3; ++step) {
    renderer.RequestMaskDilation(0, thresholds);
    const auto t0 = Clock::now();
    renderer.SetDilationBricks(bricks);
    const std::vector<bool> changed = renderer.RunMaskDilation(roi);
    // GL calls may return before their work is done, so the clock stops only after this wait.
    glFinish();
    engine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (step == 0) {
      changedBricks = static_cast<size_t>(std::count(changed.begin(), changed.end(), true));
      // The first step's result, for the peer to compare.
      std::vector<uint16_t> result(mask.size());
      std::vector<uint16_t> brick(static_cast<size_t>(kBrick) * kBrick * kBrick);
      // Runs after the clock has stopped. Index 83 gives bx = 83 % 8 = 3, by = 10 % 8 = 2 and bz =
      // 83 / 64 = 1.
      for (size_t i = 0; i < masks.size(); ++i) {
        glGetTextureImage(masks[i], 0, GL_RED, GL_UNSIGNED_SHORT,
                          static_cast<GLsizei>(brick.size() * 2), brick.data());
        const int bx = static_cast<int>(i) % kBricks;
        const int by = static_cast<int>(i) / kBricks % kBricks;
        const int bz = static_cast<int>(i) / (kBricks * kBricks);
        size_t k = 0;
        for (int z = 0; z < kBrick; ++z)
          for (int y = 0; y < kBrick; ++y)
            for (int x = 0; x < kBrick; ++x)
              result[At(bx * kBrick + x, by * kBrick + y, bz * kBrick + z)] = brick[k++];
      }
      Write(root / "result.raw", result);
    }
  }
  Write(root / "voxels.raw", voxels);
  // The array still holds the mask as painted, since the steps changed only the textures; the peer
  // thus starts where the first step did.
  Write(root / "mask.raw", mask);
  char bounds[64];
  // Nine significant digits carry a float through text unchanged, so both sides use the same
  // threshold.
  std::snprintf(bounds, sizeof(bounds), "%.9g %.9g", thresholds.x, thresholds.y);
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_BENCH_DIR) +
                              "/dilation_peer.py " + (root / "voxels.raw").string() + " " +
                              (root / "mask.raw").string() + " " + std::to_string(kSide) + " " +
                              bounds + " " + (root / "result.raw").string();
  std::string peer;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), pipe)) peer += line;
    pclose(pipe);
  }
  // -1 means that the peer printed no such line. A differ left at -1 also makes the program return
  // 1.
  double scipy = -1.0;
  long differ = -1;
  long grown = -1;
  for (size_t p = 0; p < peer.size();) {
    const size_t end = peer.find('\n', p);
    const std::string line = peer.substr(p, end == std::string::npos ? std::string::npos : end - p);
    if (line.rfind("scipy_ms=", 0) == 0) scipy = std::atof(line.c_str() + 9);
    if (line.rfind("differ=", 0) == 0) differ = std::atol(line.c_str() + 7);
    if (line.rfind("grown=", 0) == 0) grown = std::atol(line.c_str() + 6);
    // A last line without a newline has been parsed by now, and the loop ends here.
    if (end == std::string::npos) break;
    p = end + 1;
  }
  const double ours = Median(engine);
  std::printf("one dilation step of a 512^3 mask (512 bricks of 64^3, 26 neighbours, threshold "
              "%.3f..%.3f): engine median %.0f ms (steps %.0f, %.0f, %.0f ms; %zu bricks changed "
              "by the first)\n",
              thresholds.x, thresholds.y, ours, engine[0], engine[1], engine[2], changedBricks);
  if (scipy < 0.0) {
    std::printf("scipy peer did not run: %s\n", peer.c_str());
  } else {
    std::printf("scipy.ndimage.binary_dilation of the same mask: median %.0f ms; %ld voxels grown; "
                "the engine's first step differs in %ld voxels\n",
                scipy, grown, differ);
    std::printf("target (no slower than scipy): %s (%.2f x scipy's time)\n",
                ours <= scipy ? "met" : "NOT met", ours / scipy);
  }
  for (GLuint t : textures) glDeleteTextures(1, &t);
  for (GLuint t : masks) glDeleteTextures(1, &t);
  // The renderer is a local of main, so its destructor runs after the context is gone; the flag is
  // cleared ahead of that.
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  // Only the comparison of voxels decides the exit code; a missed time target is just printed.
  return differ == 0 ? 0 : 1;
}
