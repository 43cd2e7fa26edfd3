// Combining two open projects into a new one, against plain conversion.
//
// Two 512 x 512 x 256 uint16 projects (2 channels and 1 channel of
// microscopy-like texture and noise) are opened side by side in the engine,
// placed on each other, and their combined volume (stitch off, 3 channels)
// is converted into a new project; the same 3-channel volume held in memory
// is converted plainly in the same run. Reported: voxels per second of
// each, the ratio of the times (target: at most 3), and the most the two
// projects' block caches held while combining, against the third of the
// available memory the reader allows them (target: inside it).
//
// Runs itself under xvfb-run when there is no display. Argument: a folder
// for the projects (default bench-data), removed again at the end.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Readers/CombinedVolumeReader.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SystemInfo.h"

namespace {

constexpr int kX = 512, kY = 512, kZ = 256, kChannels = 3;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 3-channel volume in memory (z, y, x, channel): blobs and fibres of
// different scales per channel, with shot-like noise.
std::vector<uint16_t> MakeVolume() {
  std::vector<uint16_t> v(static_cast<size_t>(kX) * kY * kZ * kChannels);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x)
        for (int c = 0; c < kChannels; ++c) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          const float s = 6.0f + 5.0f * c;
          const float texture = std::sin(x / s) * std::cos(y / (s * 1.3f)) +
                                std::sin((x + y + 2 * z) / (3.0f * s)) + 2.0f;
          const float noise = static_cast<float>(state % 4096);
          v[((static_cast<size_t>(z) * kY + y) * kX + x) * kChannels + c] =
              static_cast<uint16_t>(texture * 9000.0f + noise);
        }
  return v;
}

// Channels [first, first + count) of the volume, read as planes.
class MemoryReader : public IReader {
 public:
  MemoryReader(const std::vector<uint16_t>& volume, int first, int count)
      : m_volume(volume), m_first(first), m_count(count) {}
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    Raster plane = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT16, GetChannelsCount()), size);
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y) {
        uint16_t* row =
            reinterpret_cast<uint16_t*>(plane.GetData() + (static_cast<size_t>(z) * size.y + y) *
                                                              plane.GetScanLineSizeAligned());
        const uint16_t* from =
            &m_volume[((static_cast<size_t>(offset.z + z) * kY + offset.y + y) * kX + offset.x) *
                      kChannels];
        for (int x = 0; x < size.x; ++x)
          for (int c = 0; c < m_count; ++c)
            row[x * m_count + c] = from[x * kChannels + m_first + c];
      }
    return plane;
  }
  glm::ivec3 GetSize() const override { return {kX, kY, kZ}; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override {
    return static_cast<ProjectIO::Channels>(m_count);
  }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  const std::vector<uint16_t>& m_volume;
  int m_first, m_count;
};

// Converts into <folder>/<name>; seconds, or -1 when the conversion failed.
double Convert(DataProvider input, const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::remove_all(folder / name);
  ProjectIO::Project output = ProjectIO::CreateProject(folder.string(), name, false);
  const auto start = std::chrono::steady_clock::now();
  bool complete = false;
  {
    ConversionDriver driver(false);
    driver.SetInput(input);
    driver.SetOutput(output);
    driver.Start();
    complete = driver.GetResult().Complete();
    if (!complete) std::fprintf(stderr, "%s: %s\n", name.c_str(), driver.GetResult().error.c_str());
  }
  const double seconds = Seconds(start);
  output.Close();
  return complete ? seconds : -1.0;
}

uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             argc > 1 ? argv[1] : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "CombinedReaderBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  const std::filesystem::path data =
      std::filesystem::absolute(argc > 1 ? argv[1] : "bench-data") / "combined";
  std::filesystem::create_directories(data);

  std::printf("generating 512 x 512 x 256 x 3 uint16 ...\n");
  const std::vector<uint16_t> volume = MakeVolume();
  const double voxels = static_cast<double>(kX) * kY * kZ;

  // The two sources (not timed).
  if (Convert(DataProvider(std::make_shared<MemoryReader>(volume, 0, 2)), data, "main") < 0 ||
      Convert(DataProvider(std::make_shared<MemoryReader>(volume, 2, 1)), data, "attached") < 0)
    return 1;

  // The peer: plain conversion of the 3-channel volume.
  const double plain =
      Convert(DataProvider(std::make_shared<MemoryReader>(volume, 0, 3)), data, "plain");
  if (plain < 0) return 1;

  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "CombinedReaderBench: the engine did not start with a window\n");
    return 1;
  }
  Core* core = driver.GetApp()->GetCore();
  auto* main = new VoxelProject(core, false);
  main->Init();
  if (!main->OpenProjectFile((data / "main").string().c_str(), false)) return 1;
  core->SetProject(main);
  auto* attached = new VoxelProject(core, true);
  attached->Init();
  if (!attached->OpenProjectFile((data / "attached").string().c_str(), true)) return 1;
  core->SetAttachedProject(attached);
  // On top of each other: the combined grid is the sources' own grid.
  attached->GetTransformation()->SetTransform(main->GetTransformation()->GetTransform());

  const uint64_t available = GetMemoryStatus().availablePhysical;
  std::string problem;
  DataProvider combined = GetCombinedDataProvider(core, problem);
  if (!combined.Valid()) {
    std::fprintf(stderr, "CombinedReaderBench: %s\n", problem.c_str());
    return 1;
  }
  const glm::ivec3 size = combined.GetSize();
  ProjectIO::Project mainFile = main->GetProjectFile();
  ProjectIO::Project attachedFile = attached->GetProjectFile();
  std::atomic<bool> running{true};
  std::atomic<uint64_t> peakCache{0};
  std::thread monitor([&] {
    while (running) {
      const uint64_t used = mainFile.GetReserver().GetUsed() + attachedFile.GetReserver().GetUsed();
      peakCache = std::max<uint64_t>(peakCache, used);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const double combining = Convert(combined, data, "combined");
  running = false;
  monitor.join();
  if (combining < 0) return 1;
  const double combinedVoxels = static_cast<double>(size.x) * size.y * size.z;
  const uint64_t allowed = available / 3;

  std::printf("plain conversion, 512x512x256x3:      %7.2f s  %8.2f Mvoxel/s\n", plain,
              voxels / plain / 1e6);
  std::printf("combined conversion, %dx%dx%dx%d:  %7.2f s  %8.2f Mvoxel/s\n", size.x, size.y,
              size.z, static_cast<int>(combined.GetChannelsCount()), combining,
              combinedVoxels / combining / 1e6);
  const double ratio = (combining / combinedVoxels) / (plain / voxels);
  std::printf("time per voxel, combined / plain:     %7.2f   (target <= 3: %s)\n", ratio,
              ratio <= 3.0 ? "met" : "NOT met");
  std::printf("source caches at most:                %7.0f MB of %.0f MB allowed (%s)\n",
              peakCache / 1e6, allowed / 1e6, peakCache <= allowed ? "inside" : "OUTSIDE");
  std::printf(
      "process peak resident:                %7.0f MB (the 400 MB source volume included)\n",
      PeakResidentBytes() / 1e6);
  // Every handle goes before the folder: the last close packs the metadata.
  combined = DataProvider();
  mainFile.Close();
  attachedFile.Close();
  core->CloseProjects();
  std::filesystem::remove_all(data);
  return 0;
}
