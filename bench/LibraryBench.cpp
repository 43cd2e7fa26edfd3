// The volume library, each figure beside its peer in the same run:
//  - ExportProject of a 2 GiB project (a real project whose volume file
//    carries 2 GiB of noise, a 32 MiB mask file of label runs, its
//    metadata): the time ExportProject takes to return (target < 50 ms),
//    the export's throughput against `cp` of the same files (target at
//    least 0.8x), and the program's peak RSS (target < 200 MB);
//  - PutEntry with a save at 10,000 entries against Python's json.dump of
//    the same document (indent 3, sorted keys; target within 2x).
// Three repeats of each, with the load average; the files are written to a
// scratch folder in the current directory (a disk, not memory) and removed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "TaskManager/TaskManager.h"

namespace fs = std::filesystem;

namespace {

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Noise with texture: a slow ramp under xorshift noise, 8 bytes at a time.
void AppendNoise(const fs::path& file, uint64_t bytes, uint64_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  std::vector<uint64_t> chunk(1 << 20);
  uint64_t state = seed | 1;
  for (uint64_t done = 0; done < bytes;) {
    for (size_t i = 0; i < chunk.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      chunk[i] =
          (state & 0x0F0F0F0F0F0F0F0Full) + ((done / 4096 + i) & 0xFF) * 0x0101010101010101ull;
    }
    const uint64_t count = std::min<uint64_t>(bytes - done, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
    done += count;
  }
}

uint64_t Bytes(const std::vector<fs::path>& files) {
  uint64_t total = 0;
  for (const fs::path& file : files) total += fs::file_size(file);
  return total;
}

}  // namespace

int main() {
  const fs::path scratch = fs::absolute("library-bench-scratch");
  fs::remove_all(scratch);
  fs::create_directories(scratch / "state");
  fs::create_directories(scratch / "data");
  setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);

  // A real project, then 2 GiB of noise behind its volume file.
  {
    ProjectIO::Project project = ProjectIO::CreateProject(scratch.string(), "S", false);
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = 8;
    geometry.height = 1;
    geometry.blockSize = glm::ivec3(64, 64, 64);
    project.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    std::mt19937 random(7);
    for (int node = 0; node < static_cast<int>(ProjectIO::NodeCount(8, 1)); ++node) {
      Raster brick = Raster::ConstructEmpty(
          ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT16, ProjectIO::SingleChannel),
          geometry.blockSize);
      for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
        brick.GetData()[i] = static_cast<uint8_t>(random() & 0x3F);
      project.AddBlock(0, node, brick, MemoryReservation());
    }
    project.FinalizeConversion();
    project.Close();
  }
  const fs::path folder = scratch / "S";
  AppendNoise(folder / "S.vlg", 2ull << 30, 1);
  {
    // The mask file as label volumes are: mostly background, runs of labels
    // with ragged edges.
    std::ofstream mask(folder / "S.vlk", std::ios::binary | std::ios::app);
    std::mt19937 random(3);
    std::string run;
    for (uint64_t done = 0; done < (32ull << 20);) {
      const size_t length = 64 + random() % 4096;
      const char label = (random() % 4 == 0) ? static_cast<char>(1 + random() % 200) : '\0';
      run.assign(length, label);
      for (size_t edge = 0; edge < 8 && edge < length; ++edge)
        run[edge] = static_cast<char>(random() & 0xFF);
      mask.write(run.data(), static_cast<std::streamsize>(length));
      done += length;
    }
  }
  std::vector<fs::path> files;
  for (const char* name : {"S.vlg", "S.vlm", "S.vlk"})
    if (fs::exists(folder / name)) files.push_back(folder / name);
  const uint64_t total = Bytes(files);

  VolumeLibrary library;
  library.ReloadLibrary();
  if (!library.ImportProject((folder / "S.vlg").string())) {
    std::fprintf(stderr, "the benchmark project could not be filed\n");
    return 1;
  }
  std::printf("export of %.2f GiB (%zu files)\n", total / double(1ull << 30), files.size());
  for (int repeat = 0; repeat < 3; ++repeat) {
    const fs::path archive = scratch / "S.vlgz";
    const auto start = std::chrono::steady_clock::now();
    if (!library.ExportProject("S", archive.string())) return 1;
    const double returned = BenchSecondsSince(start) * 1e3;
    TaskManager::GetInstance()->WaitForAll();
    const double exported = BenchSecondsSince(start);
    if (!fs::exists(archive)) {
      std::fprintf(stderr, "the export left no archive\n");
      return 1;
    }
    fs::remove(archive);
    fs::create_directories(scratch / "copy");
    std::string command = "cp";
    for (const fs::path& file : files) command += " '" + file.string() + "'";
    command += " '" + (scratch / "copy").string() + "'";
    const auto copyStart = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    const double copied = BenchSecondsSince(copyStart);
    fs::remove_all(scratch / "copy");
    std::printf(
        "  export returned in %.2f ms (target < 50); export %.0f MB/s, cp %.0f MB/s: %.2fx "
        "(target >= 0.8); peak RSS %.0f MB (target < 200); load %s\n",
        returned, total / exported / 1e6, total / copied / 1e6, copied / exported, PeakRssMB(),
        BenchLoadAverage().c_str());
  }
  fs::remove_all(folder);

  // PutEntry at 10,000 entries: every save writes the whole document.
  for (int i = 0; i < 9999; ++i) {
    VolumeLibrary::LibraryEntry entry;
    entry.name = "Project " + std::to_string(i);
    entry.path = "/data/projects/Project " + std::to_string(i) + "/P" + std::to_string(i) + ".vlg";
    entry.displayPath = "Lab\\Group " + std::to_string(i % 40);
    entry.notes = "Imaged on day " + std::to_string(i % 365);
    entry.voxelSize = "0.35 x 0.35 x 1.0";
    entry.creationDate = "2026-12-19_21-00-00";
    entry.dataType = "16-Bit";
    library.PutEntry(entry, "hash" + std::to_string(i), false);
  }
  VolumeLibrary::LibraryEntry last;
  last.name = "Project last";
  last.path = "/data/last.vlg";
  const fs::path libraryFile = library.GetFilePath();
  const fs::path peerOut = scratch / "peer.json";
  const std::string peer =
      "/usr/bin/python3 -c \"import json, time, sys; d = json.load(open(sys.argv[1])); "
      "t = time.perf_counter(); f = open(sys.argv[2], 'w'); json.dump(d, f, indent=3, "
      "sort_keys=True); f.close(); print(time.perf_counter() - t)\" '" +
      libraryFile.string() + "' '" + peerOut.string() + "'";
  for (int repeat = 0; repeat < 3; ++repeat) {
    const double put = BenchMedianSeconds([&] { library.PutEntry(last, "", true); }, 5);
    std::vector<double> peers;
    for (int i = 0; i < 5; ++i) {
      FILE* pipe = popen(peer.c_str(), "r");
      double seconds = 0;
      if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) return 1;
      pclose(pipe);
      peers.push_back(seconds);
    }
    const double dump = Median(peers);
    std::printf(
        "  PutEntry with save at 10,000 entries: %.1f ms, json.dump %.1f ms: %.2fx (target <= 2); "
        "load %s\n",
        put * 1e3, dump * 1e3, put / dump, BenchLoadAverage().c_str());
  }
  fs::remove_all(scratch);
  return 0;
}
