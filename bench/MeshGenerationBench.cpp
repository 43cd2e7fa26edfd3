// Meshes from masks through the mesh manager under llvmpipe: a 256^3
// project (bricks of 128^3) with a two-label mask of lumpy, ragged blobs
// imported into its mask file, meshed at level 1 (eight rasters): the fill
// (the engine-thread frame steps before the merge: the GPU fill of each
// raster and its read-back), extraction (the rest of the time to the merge,
// marching cubes on the pool overlapping the fills), merge (welding,
// normals, scaling and the surface meshes until the last one is handed to
// the upload queue) and upload (from there until the last mesh is in video
// memory and in the set, on the engine thread).
// Peer, in the same run: VTK's discrete flying edges on the same labels
// (discrete_flying_edges_peer.py, one process that keeps the volume loaded),
// which ends with its triangles in memory; target: extraction plus merge at
// most 2x its time. Five rounds, each one run of ours and one update of the
// peer's, which goes first alternating, so that a burst of load falls on
// both sides alike; the ratio is taken per round and given as the median
// and the spread of the five. The figure with the upload is printed beside
// it; the load average beside every figure. Runs itself under xvfb-run when
// there is no display.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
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

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 256;
constexpr int kBlock = 128;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Two labels: blobs of about 20 voxels' radius on a jittered grid, each
// with a lumpy radius and ragged, noisy borders; label by the blob's parity.
class TwoLabelVolume : public IReader {
 public:
  TwoLabelVolume() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(-6.0f, 6.0f), radius(14.0f, 24.0f);
    std::vector<glm::vec4> blobs;
    for (int i = 0; i < 5 * 5 * 5; ++i) {
      const glm::vec3 cell(i % 5, (i / 5) % 5, i / 25);
      blobs.emplace_back((cell + 0.5f) * (kSide / 5.0f) +
                             glm::vec3(jitter(random), jitter(random), jitter(random)),
                         radius(random));
    }
    std::uniform_int_distribution<int> noise(-2, 2);
    m_voxels.resize(static_cast<size_t>(kSide) * kSide * kSide);
    for (int z = 0; z < kSide; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const glm::vec3 p(x + noise(random), y + noise(random), z + noise(random));
          const int cell = std::min(4, x * 5 / kSide) + 5 * std::min(4, y * 5 / kSide) +
                           25 * std::min(4, z * 5 / kSide);
          const glm::vec4 b = blobs[static_cast<size_t>(cell)];
          const glm::vec3 d = p - glm::vec3(b);
          const float lumpy = b.w * (1.0f + 0.15f * std::sin(0.4f * p.x) * std::cos(0.3f * p.y));
          uint16_t id = 0;
          if (glm::dot(d, d) < lumpy * lumpy) id = static_cast<uint16_t>(1 + cell % 2);
          m_voxels[static_cast<size_t>(x) + kSide * (static_cast<size_t>(y) + kSide * z)] = id;
        }
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    if (size.z != 1 || offset.z < 0 || offset.z >= kSide) return Raster();
    Raster slice = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide, kSide, 1));
    for (int y = 0; y < kSide; ++y)
      std::memcpy(slice.GetScanLinePtr(y, 0),
                  &m_voxels[kSide * (static_cast<size_t>(y) + kSide * offset.z)], 2 * kSide);
    return slice;
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(kSide); }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }
  const std::vector<uint16_t>& Voxels() const { return m_voxels; }

 private:
  std::vector<uint16_t> m_voxels;
};

bool MakeProject(const std::filesystem::path& dir, const std::string& name) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(kBlock);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) return false;
  std::mt19937 random(3);
  for (int node = 0; node < ProjectIO::NodeCount(8, 1); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
    uint8_t* data = brick.GetData();
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i) data[i] = static_cast<uint8_t>(random());
    if (!project.AddBlock(0, node, brick, MemoryReservation())) return false;
  }
  const bool done = project.FinalizeConversion();
  project.Close();
  return done;
}

// When the merge began and when the last mesh arrived, from the log.
std::mutex g_mutex;
Clock::time_point g_mergeAt, g_loadedAt;
std::atomic<bool> g_merging{false}, g_loaded{false};
void TimingSink(const char* format, va_list) {
  const std::string text = format;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (text.find("merging per raster results") != std::string::npos) {
    g_mergeAt = Clock::now();
    g_merging = true;
  } else if (text.find("All new meshes loaded.") != std::string::npos) {
    g_loadedAt = Clock::now();
    g_loaded = true;
  }
}


// The peer's process: the volume loaded once, one filter update per
// request. Its standard input and output are pipes of ours.
class Peer {
 public:
  bool Start(const std::string& script, const std::string& volume) {
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0) return false;
    if (pipe(fromPeer) != 0) {
      close(toPeer[0]);
      close(toPeer[1]);
      return false;
    }
    // Made before the fork: the child only redirects and starts the script.
    const std::string side = std::to_string(kSide);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(toPeer[0], 0);
      dup2(fromPeer[1], 1);
      close(toPeer[0]);
      close(toPeer[1]);
      close(fromPeer[0]);
      close(fromPeer[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), volume.c_str(), side.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    if (m_pid < 0) {
      close(toPeer[1]);
      close(fromPeer[0]);
      return false;
    }
    m_in = fdopen(toPeer[1], "w");
    m_out = fdopen(fromPeer[0], "r");
    char line[64] = {};
    return m_in && m_out && std::fgets(line, sizeof line, m_out) &&
           std::string(line).rfind("ready", 0) == 0;
  }
  bool Run(double& seconds, unsigned long long& triangles) {
    if (!m_in || !m_out) return false;
    if (std::fputs("run\n", m_in) < 0 || std::fflush(m_in) != 0) return false;
    return std::fscanf(m_out, "%lf %llu", &seconds, &triangles) == 2;
  }
  ~Peer() {
    if (m_in) std::fclose(m_in);  // the end of its input ends the script
    if (m_out) std::fclose(m_out);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
  std::FILE* m_in = nullptr;
  std::FILE* m_out = nullptr;
};

struct Figures {
  double fill = 0.0, extract = 0.0, merge = 0.0, upload = 0.0;
  uint64_t triangles = 0;
};

std::string Spread(std::vector<double> values, const char* format) {
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, format, values[values.size() / 2], values.front(),
                values.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const std::filesystem::path data =
      std::filesystem::absolute(argc > 1 ? argv[1] : "bench-data") / "meshgeneration";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MeshGenerationBench: no OpenGL context\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  ConfigManager::SetBoolVariable("demoMode", false);
  SetLoggingFunc(nullptr);

  std::printf("generating the 256^3 two-label mask and the project...\n");
  auto volume = std::make_shared<TwoLabelVolume>();
  if (!MakeProject(data, "labels")) {
    std::fprintf(stderr, "MeshGenerationBench: the project could not be made\n");
    return 1;
  }
  {
    std::ofstream raw(data / "labels.u16", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(volume->Voxels().data()),
              static_cast<std::streamsize>(volume->Voxels().size() * 2));
  }
  auto core = std::make_unique<Core>(glm::ivec2(72, 72));
  auto* project = new VoxelProject(core.get(), false);
  project->Init();
  if (!project->OpenProjectFile((data / "labels").string().c_str(), false)) return 1;
  core->SetProject(project);
  {
    std::shared_ptr<ROIManager> regions = project->GetROIManager();
    DataProvider source(volume);
    regions->ImportMaskVolume(source, glm::ivec3(0), glm::ivec3(kSide));
    regions->OnDestroy();
  }
  OctreeDriver* octree = project->GetOctree();
  octree->LoadMaskBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8});
  octree->UpdateFixedLevel(1, false);
  ConfigManager::SetBoolVariable("positiveMask", true);
  std::shared_ptr<MeshManager> manager = project->GetMeshManager();
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Mask.cs");
  if (!shader || !shader->IsValid()) {
    std::fprintf(stderr, "MeshGenerationBench: the mask program is not usable\n");
    return 1;
  }
  // One run of ours; false (with a line on stderr) when it made no mesh.
  auto runOurs = [&](int run, Figures& out) {
    project->GetMeshSetPtr()->RemoveTemporaryMeshes();
    g_merging = false;
    g_loaded = false;
    SetLoggingFunc(&TimingSink);
    manager->SetRoi(glm::vec3(0.0f), glm::vec3(1.0f));
    const Clock::time_point start = Clock::now();
    // Names of this run only, so that the hand-off of both meshes to the
    // upload queue (their boxes registered in the set) can be watched for.
    const std::string odd = "odd" + std::to_string(run), even = "even" + std::to_string(run);
    std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    std::atomic<bool> watching{true};
    Clock::time_point handedAt{};
    std::thread watcher([&] {
      while (watching.load()) {
        if (set->HasPendingMeshBox(odd + ".obj") && set->HasPendingMeshBox(even + ".obj")) {
          handedAt = Clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    manager->CreateMeshes(set, project->GetProjectFile(), shader, {{1, odd}, {2, even}}, 0);
    // The engine thread's steps back to back, yielding between them: a
    // sleep here would be counted as extraction (the fills start only in a
    // step), though no meshing code runs in it.
    double fill = 0.0;
    while (manager->HasPendingMeshTasks()) {
      const Clock::time_point before = Clock::now();
      manager->Update();
      if (!g_merging) fill += Seconds(before, Clock::now());
      std::this_thread::yield();
    }
    watching = false;
    watcher.join();
    SetLoggingFunc(nullptr);
    if (!g_loaded) {
      std::fprintf(stderr, "MeshGenerationBench: the run made no mesh\n");
      return false;
    }
    if (handedAt == Clock::time_point{}) {
      std::fprintf(stderr, "MeshGenerationBench: the meshes were never handed to the upload\n");
      return false;
    }
    out.fill = fill;
    out.extract = Seconds(start, g_mergeAt) - fill;
    out.merge = Seconds(g_mergeAt, handedAt);
    out.upload = Seconds(handedAt, g_loadedAt);
    out.triangles = 0;
    for (const auto& mesh : project->GetMeshSetPtr()->GetMeshes())
      if (mesh->IsTemporary()) out.triangles += static_cast<uint64_t>(mesh->GetIndexCount() / 3);
    return true;
  };
  Peer peer;
  if (!peer.Start(std::string(VELMORA_BENCH_DIR) + "/discrete_flying_edges_peer.py",
                  (data / "labels.u16").string())) {
    std::fprintf(stderr, "MeshGenerationBench: the VTK peer did not start\n");
    return 1;
  }
  constexpr int kRounds = 5;
  std::vector<double> ratios, ratiosWithUpload, oursTimes, peerTimes;
  int met = 0;
  for (int round = 0; round < kRounds; ++round) {
    Figures ours;
    double peerSeconds = -1.0;
    unsigned long long peerTriangles = 0;
    const bool peerFirst = round % 2 == 1;
    if (peerFirst && !peer.Run(peerSeconds, peerTriangles)) {
      std::fprintf(stderr, "MeshGenerationBench: the VTK peer did not answer\n");
      return 1;
    }
    if (!runOurs(round, ours)) return 1;
    if (!peerFirst && !peer.Run(peerSeconds, peerTriangles)) {
      std::fprintf(stderr, "MeshGenerationBench: the VTK peer did not answer\n");
      return 1;
    }
    const double mine = ours.extract + ours.merge;
    const double ratio = mine / peerSeconds;
    const double withUpload = (mine + ours.upload) / peerSeconds;
    ratios.push_back(ratio);
    ratiosWithUpload.push_back(withUpload);
    oursTimes.push_back(mine);
    peerTimes.push_back(peerSeconds);
    if (ratio <= 2.0) ++met;
    std::printf(
        "round %d (%s first): fill %.3f s, extraction %.3f s, merge %.3f s, upload %.3f s "
        "(%llu triangles); extraction + merge %.3f s against VTK's discrete flying edges %.3f s "
        "(%llu triangles): %.2fx, with the upload %.2fx; load %s\n",
        round, peerFirst ? "VTK" : "ours", ours.fill, ours.extract, ours.merge, ours.upload,
        static_cast<unsigned long long>(ours.triangles), mine, peerSeconds, peerTriangles, ratio,
        withUpload, BenchLoadAverage().c_str());
  }
  const double median = Median(ratios);
  std::printf(
      "%d rounds: extraction + merge %s s, VTK %s s; ratio %s (target <= 2x): %s (%d of %d "
      "rounds met); with the upload %s; load %s\n",
      kRounds, Spread(oursTimes, "%.3f (%.3f-%.3f)").c_str(),
      Spread(peerTimes, "%.3f (%.3f-%.3f)").c_str(),
      Spread(ratios, "median %.2fx (%.2f-%.2f)").c_str(), median <= 2.0 ? "met" : "NOT met", met,
      kRounds, Spread(ratiosWithUpload, "median %.2fx (%.2f-%.2f)").c_str(),
      BenchLoadAverage().c_str());
  manager.reset();
  core->SetProject(nullptr);
  core.reset();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
