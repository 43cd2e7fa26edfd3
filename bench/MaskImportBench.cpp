// Importing a 512^3 16-bit mask volume (blocks of 64^3, K = 8, h = 3) into
// the fresh mask file of an opened project, through the region manager's
// pool: the block records, the copy of every slice and the three coarser
// levels, as MB/s of the volume's bytes. Peer, in the same run: writing the
// same bytes to a fresh file with one sequential write loop. Target: at
// least 50 % of the peer's rate (the record queue must not stall the import),
// reported with the bytes left in the page cache and pushed to the disk.
//
// The ids are labelled blobs with noisy borders, as a segmentation is. Runs
// itself under xvfb-run when there is no display.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 512;
constexpr int kBlock = 64;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Blobs of ids (one per cell of a jittered grid) whose borders are noisy.
class LabelVolume : public IReader {
 public:
  LabelVolume() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-12.0f, 12.0f);
    for (int i = 0; i < 8 * 8 * 8; ++i) {
      const glm::vec3 cell(static_cast<float>(i % 8), static_cast<float>((i / 8) % 8),
                           static_cast<float>(i / 64));
      m_centres.push_back((cell + 0.5f) * 64.0f +
                          glm::vec3(jitter(random), jitter(random), jitter(random)));
    }
    m_slices.resize(kSide);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int z = 0; z < kSide; ++z) {
      Raster slice = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide, kSide, 1));
      for (int y = 0; y < kSide; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(slice.GetScanLinePtr(y, 0));
        for (int x = 0; x < kSide; ++x) {
          const int cx = std::min(7, std::max(0, (x + noise(random)) / 64));
          const int cy = std::min(7, std::max(0, (y + noise(random)) / 64));
          const int cz = std::min(7, std::max(0, (z + noise(random)) / 64));
          const int id = cx + 8 * cy + 64 * cz;
          const glm::vec3 d = glm::vec3(x, y, z) - m_centres[static_cast<size_t>(id)];
          row[x] = glm::dot(d, d) < 26.0f * 26.0f ? static_cast<uint16_t>(id + 1) : 0;
        }
      }
      m_slices[static_cast<size_t>(z)] = slice;
    }
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    if (size.z != 1 || offset.z < 0 || offset.z >= kSide) return Raster();
    return m_slices[static_cast<size_t>(offset.z)];
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(kSide); }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }
  const std::vector<Raster>& Slices() const { return m_slices; }

 private:
  std::vector<glm::vec3> m_centres;
  std::vector<Raster> m_slices;
};

bool MakeProject(const std::filesystem::path& dir, const std::string& name) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 3;
  geometry.blockSize = glm::ivec3(kBlock);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) return false;
  std::mt19937 random(3);
  for (int node = 0; node < ProjectIO::NodeCount(8, 3); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
    uint8_t* data = brick.GetData();
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i) data[i] = static_cast<uint8_t>(random());
    if (!project.AddBlock(0, node, brick, MemoryReservation())) return false;
  }
  const bool done = project.FinalizeConversion();
  project.Close();
  return done;
}

// The peer: the slices' bytes, one sequential write loop into a fresh file
// (pushed to the disk at the end when `durable`).
double SequentialSeconds(const std::filesystem::path& path, const LabelVolume& volume,
                         bool durable) {
  const Clock::time_point start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1.0;
  for (const Raster& slice : volume.Slices()) {
    const uint8_t* data = slice.GetData();
    size_t left = kSide * kSide * 2;
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n <= 0) {
        ::close(fd);
        return -1.0;
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (durable) ::fsync(fd);
  ::close(fd);
  return Seconds(start, Clock::now());
}

// Pushes a written file to the disk.
void Sync(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  const std::filesystem::path data =
      std::filesystem::absolute(argc > 1 ? argv[1] : "bench-data") / "maskimport";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MaskImportBench: no OpenGL context\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  ConfigManager::SetBoolVariable("demoMode", false);

  std::printf("generating the 512^3 label volume and the project...\n");
  auto volume = std::make_shared<LabelVolume>();
  if (!MakeProject(data, "volume")) {
    std::fprintf(stderr, "MaskImportBench: the project could not be made\n");
    return 1;
  }
  const double megabytes = static_cast<double>(kSide) * kSide * kSide * 2.0 / 1e6;
  std::filesystem::path lastVlk;
  // Runs 0-2 leave the bytes in the page cache; runs 3-5 push them to the
  // disk before the clock stops, the peer's as well.
  double best[2] = {1e30, 1e30};
  double bestPeer[2] = {1e30, 1e30};
  for (int run = 0; run < 6; ++run) {
    const int durable = run >= 3 ? 1 : 0;
    // A fresh mask file each run.
    if (!lastVlk.empty()) {
      std::filesystem::remove(lastVlk);
      std::filesystem::path backup = lastVlk;
      std::filesystem::remove(backup.replace_extension(".mib"));
    }
    ::sync();
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    auto* project = new VoxelProject(core.get(), false);
    project->Init();
    if (!project->OpenProjectFile((data / "volume").string().c_str(), false)) return 1;
    core->SetProject(project);
    lastVlk = project->GetOctree()->GetMaskOctreePath().string();
    std::shared_ptr<ROIManager> manager = project->GetROIManager();
    DataProvider source(volume);
    const Clock::time_point start = Clock::now();
    manager->ImportMaskVolume(source, glm::ivec3(0), glm::ivec3(kSide));
    // Ends the mask work: waits for the import and runs its completion.
    manager->OnDestroy();
    if (durable) Sync(lastVlk);
    const double importSeconds = Seconds(start, Clock::now());
    const unsigned missing = manager->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(kSide), {0});
    core->SetProject(nullptr);
    core.reset();
    if (missing != 0) {
      std::fprintf(stderr, "MaskImportBench: %u blocks have no record after the import\n", missing);
      return 1;
    }
    ::sync();
    const double peerSeconds = SequentialSeconds(data / "sequential.bin", *volume, durable != 0);
    std::filesystem::remove(data / "sequential.bin");
    std::printf("run %d (%s): import %.3f s (%.0f MB/s), sequential write %.3f s (%.0f MB/s)\n",
                run, durable ? "to disk" : "cached", importSeconds, megabytes / importSeconds,
                peerSeconds, megabytes / peerSeconds);
    best[durable] = std::min(best[durable], importSeconds);
    bestPeer[durable] = std::min(bestPeer[durable], peerSeconds);
  }
  for (int durable = 0; durable < 2; ++durable) {
    const double ratio = bestPeer[durable] / best[durable];
    std::printf(
        "%s: import %.0f MB/s, sequential %.0f MB/s: %.0f %% of the sequential rate "
        "(target >= 50 %%): %s\n",
        durable ? "to disk" : "cached", megabytes / best[durable], megabytes / bestPeer[durable],
        100.0 * ratio, ratio >= 0.5 ? "met" : "NOT met");
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
