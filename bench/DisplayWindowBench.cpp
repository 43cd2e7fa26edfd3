// The display window a conversion computes from the data (the percentiles of
// the coarsest level, stored as the project's window defaults), against the
// conversion of 1 GiB it is part of, in the same run.
//
// The source is 1024 x 1024 x 512 16-bit samples of smooth structures under
// texture and noise, made on the fly by a reader from precomputed tiles (so
// that making it costs little next to converting it). The conversion runs
// through ConvertIntoNewProject, as `velmora convert` runs it; the window is
// then computed and stored again on the finished project the same way.
//
// Counters: conversion_s (the whole conversion, window included),
// window_s (reading the root brick, the percentiles and storing the window),
// window_share (window_s / conversion_s; target: at most 0.02).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/Project.h"

namespace {

namespace fs = std::filesystem;

const glm::ivec3 kSize(1024, 1024, 512);  // 1 GiB of 16-bit samples
constexpr int kTile = 256;

// Planes of blobs on a slowly varying background, a fine texture and noise.
class TexturedReader : public IReader {
 public:
  TexturedReader() {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 60.0f);
    m_noise.resize(static_cast<size_t>(kTile) * kTile * 7);
    for (float& v : m_noise) v = noise(random);
    m_texture.resize(static_cast<size_t>(kTile) * kTile);
    for (int y = 0; y < kTile; ++y)
      for (int x = 0; x < kTile; ++x)
        m_texture[static_cast<size_t>(y) * kTile + x] =
            300.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f);
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    Raster plane = Raster::ConstructEmpty(Raster::R16, size);
    const int z = offset.z;
    const float* noise = &m_noise[static_cast<size_t>(z % 7) * kTile * kTile];
    for (int y = 0; y < size.y; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(plane.GetScanLinePtr(y, 0));
      const float cy = std::sin((y + z * 0.5f) * 0.013f);
      for (int x = 0; x < size.x; ++x) {
        const float blob = std::max(0.0f, std::sin(x * 0.011f) * cy) * 2500.0f;
        const size_t t = static_cast<size_t>(y % kTile) * kTile + (x % kTile);
        const float v = 1200.0f + 0.4f * z + blob + m_texture[t] + noise[t];
        row[x] = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      }
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return kSize; }
  int GetFrameCount() const override { return 1; }
  glm::vec3 GetVoxelDimensions() override { return glm::vec3(1.0f); }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  std::vector<float> m_noise;
  std::vector<float> m_texture;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WindowAgainstConversion(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-window-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    NewProjectTarget target;
    bool usage = false;
    const std::string notCreatable = PrepareNewProject((folder / "volume").string(), target, usage);
    if (!notCreatable.empty()) {
      state.SkipWithError(notCreatable.c_str());
      break;
    }
    std::string vlg;
    auto start = std::chrono::steady_clock::now();
    const std::string failure =
        ConvertIntoNewProject(DataProvider(std::make_shared<TexturedReader>()), target, {}, vlg);
    const double conversion = Seconds(start);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ProjectIO::Project project = ProjectIO::OpenProject(target.project);
    start = std::chrono::steady_clock::now();
    const std::vector<ProjectIO::DisplayWindow> windows =
        ProjectIO::EstimateDisplayWindows(project);
    const std::string text = ProjectIO::DisplayWindowText(windows);
    const bool stored = project.ApplyWindowDefaults(text);
    const double window = Seconds(start);
    project.Close();
    if (!stored || windows.empty()) {
      state.SkipWithError("the window could not be computed or stored");
      break;
    }
    state.counters["conversion_s"] = conversion;
    state.counters["window_s"] = window;
    state.counters["window_share"] = window / conversion;
    std::fprintf(stderr, "window %s (%.4f .. %.4f of the range)\n", text.c_str(),
                 static_cast<double>(windows[0].low), static_cast<double>(windows[0].high));
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_WindowAgainstConversion)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
