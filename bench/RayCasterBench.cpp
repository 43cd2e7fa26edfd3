// Ray caster: one measurement (ComputeMeasures) over 256 x 256 rays with a
// voxel region at the 1,000,000-byte limit (100^3 voxels of an 8-bit
// project), with the time of each phase, against the same voxel
// classification done with numpy on the same surfaces and voxels (the
// peer, same run).
//
// The project is a 128^3 stack written by bench/raycaster_peer.py (a rough
// textured sheet with pores, noise around it) and converted with
// `velmora convert`; the rays are marched over it by the reference marcher.
//
// Targets: the whole measurement under 2 s; the classification at most
// 3 x numpy's time.

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>

#include "Foundation/RayCaster/RayCaster.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBUsableCores.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rays = std::vector<std::vector<float>>;

// Only standard output is captured; standard error goes to the terminal unless the command
// redirects it. The pipe is drained to its end before pclose, so a command with much output cannot
// block on a full pipe. A non-zero exit status ends the whole benchmark here, so callers need not
// test for a failed command.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", command.c_str(), output.c_str());
    std::exit(1);
  }
  return output;
}

// The arguments pass through the shell, so callers put paths in single quotes.
std::string Peer(const std::string& arguments) {
  return Run("/usr/bin/python3 '" VELMORA_BENCH_DIR "/raycaster_peer.py' " + arguments);
}

// Writes the 16 numbers column by column, glm's own order, each with a space before it, so that
// the result can be appended directly to the argument before it.
std::string Matrix(const glm::mat4& m) {
  std::ostringstream out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) out << ' ' << m[c][r];
  }
  return out.str();
}

// Reads raw floats in the machine's byte order. A missing file gives an empty vector and an
// incomplete last value is dropped; the size check in main catches both.
std::vector<float> ReadFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> data;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) data.push_back(v);
  return data;
}

}  // namespace

// Both sides work from one sheet.tif, one box and one set of crossings, so their figures can be
// compared. The targets are only printed: a missed one does not change the exit code.
int main() {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("velmora-raycaster-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  constexpr int kVolume = 128;
  constexpr int n = 256;
  constexpr int S = 64;
  Peer("volume '" + (dir / "sheet.tif").string() + "' " + std::to_string(kVolume));
  // The command changes into the folder first because both names given to convert are relative.
  Run("cd '" + dir.string() + "' && '" VELMORA_HOST_BINARY "' convert sheet.tif sheet >/dev/null 2>&1");
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "sheet").string());
  if (!project.GetImplementation()) {
    std::fprintf(stderr, "the converted project could not be opened\n");
    return 1;
  }
  project.SetVoxelSize(glm::vec3(1.0f));
  project.SetMedianFilterSize(0);
  const glm::vec3 stack(static_cast<float>(kVolume));

  // A box of 100^3 voxels (corners 14..114): 1,000,000 bytes at full resolution.
  glm::mat4 box(0.0f);
  // Half extents of 49.9 about the centre at 64 span 14.1 to 113.9, which widens to whole voxels
  // 14 to 114, 100 along each axis. The second column points along z and the third along -y: a
  // quarter turn about x, without mirroring.
  box[0] = glm::vec4(49.9f, 0, 0, 0);
  box[1] = glm::vec4(0, 0, 49.9f, 0);
  box[2] = glm::vec4(0, -49.9f, 0, 0);
  box[3] = glm::vec4(0, 0, 0, 1);
  std::ostringstream march;
  march << "march '" << (dir / "sheet.tif").string() << "' '" << (dir / "rays").string() << "' "
        << n << ' ' << S << " 1 1 1" << Matrix(box);
  Peer(march.str());
  const std::vector<float> v = ReadFloats(dir / "rays.values");
  const std::vector<float> w = ReadFloats(dir / "rays.weights");
  // Each file must hold 256 * 256 * 64 = 4,194,304 floats, since the slicing below does not check
  // its bounds.
  if (v.size() != static_cast<size_t>(n) * n * S || w.size() != v.size()) {
    std::fprintf(stderr, "the marcher wrote %zu samples\n", v.size());
    return 1;
  }
  Rays values(static_cast<size_t>(n) * n);
  Rays weights(values.size());
  for (size_t j = 0; j < values.size(); ++j) {
    // Samples of one ray are adjacent: ray 2 takes 128 to 191.
    values[j].assign(v.begin() + j * S, v.begin() + (j + 1) * S);
    weights[j].assign(w.begin() + j * S, w.begin() + (j + 1) * S);
  }

  RayCaster caster(nullptr);
  caster.SetTransform(box);
  caster.SetRaySamples(values, {}, weights);
  // The crossings alone (no project is current): kept for the peer.
  caster.AnalyseRays();
  {
    // The inner scope closes the stream, so the crossings are fully written before the peer reads
    // them.
    std::ofstream out(dir / "crossings.f32", std::ios::binary);
    for (const RayCaster::RayResult& r : caster.GetRayResults()) {
      out.write(reinterpret_cast<const char*>(&r.top), 4);
      out.write(reinterpret_cast<const char*>(&r.bottom), 4);
    }
  }
  // The clock covers ComputeMeasures alone, not the conversion, the marching or the crossings pass
  // above.
  const Clock::time_point start = Clock::now();
  caster.ComputeMeasures(project, stack);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const RayCaster::PhaseSeconds& phases = caster.GetLastPhaseSeconds();

  // This has to follow ComputeMeasures, because the peer is handed the thickness the caster has
  // arrived at.
  std::istringstream peer(Peer("classify '" + (dir / "sheet.tif").string() + "' '" +
                               (dir / "crossings.f32").string() + "' " + std::to_string(n) + " " +
                               std::to_string(caster.GetAverageThickness()) + Matrix(box)));
  double peerSite = 0.0;
  long peerSolid = 0;
  long peerEmpty = 0;
  double peerSeconds = 0.0;
  // The order must match what the peer prints: grey level sum, solid count, empty count, seconds.
  peer >> peerSite >> peerSolid >> peerEmpty >> peerSeconds;

  std::printf("RayCasterBench: %d x %d rays, %d samples, region %d x %d x %d (%llu bytes, level step %d)\n",
              n, n, S, caster.GetLastRegionSize().x, caster.GetLastRegionSize().y,
              caster.GetLastRegionSize().z,
              static_cast<unsigned long long>(caster.GetLastRegionBytes()), caster.GetLastLevelStep());
  std::printf("  ComputeMeasures total     %8.3f s   (target < 2 s)\n", total);
  std::printf("    median filter           %8.3f s\n", phases.medianFilter);
  std::printf("    surfaces and meshes     %8.3f s\n", phases.meshes);
  std::printf("    thickness               %8.3f s\n", phases.thickness);
  std::printf("    region read             %8.3f s\n", phases.regionRead);
  std::printf("    classification          %8.3f s\n", phases.classification);
  // For example, 0.3 s against numpy's 0.1 s gives 3.00, just within the target.
  std::printf("  numpy classification      %8.3f s   ratio %.2f (target <= 3)\n", peerSeconds,
              phases.classification / peerSeconds);
  const double bandCount = caster.GetBandVoxelCount();
  std::printf("  (the classification is shared over up to 8 threads; %u hardware threads here)\n",
              SB::UsableCores());
  // With 70 solid and 30 empty voxels numpy's porosity is 0.30. The percentage is signed, positive
  // when the caster's sum is the larger, and both print 0 when their divisor is zero.
  std::printf("  thickness %.3f, porosity %.6f (numpy %.6f), site sum %.0f (numpy %.0f, %.3f %%)\n",
              caster.GetAverageThickness(), caster.GetPorosity(),
              peerSolid + peerEmpty > 0 ? double(peerEmpty) / double(peerSolid + peerEmpty) : 0.0,
              caster.GetSiteGrayLevelSum(), peerSite,
              peerSite > 0 ? 100.0 * (caster.GetSiteGrayLevelSum() - peerSite) / peerSite : 0.0);
  // The caster's empty count is recovered from its porosity: 0.25 of 1000 band voxels is 250, and
  // rounding removes the floating-point remainder.
  std::printf("  band voxels %.0f (numpy %ld), empty %.0f (numpy %ld)\n", bandCount,
              peerSolid + peerEmpty, std::round(caster.GetPorosity() * bandCount), peerEmpty);
  // Closed first, since the project's files lie in the folder being removed.
  project.Close();
  fs::remove_all(dir);
  return 0;
}
