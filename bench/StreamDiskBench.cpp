// Binary serialisation streams read from a file on disk against the same
// bytes read from memory, in the same run: 200,000 strings of metadata-like
// text (names, paths, annotation notes of varied length), a vector of them,
// and a map of names to 4x4 frames. Target: the disk read within 2x of the
// memory read.
//
//   StreamDiskBench [--strings N] [--dir FOLDER] [--rounds R]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

struct Data {
  std::vector<std::string> loose;  // written one after another
  std::vector<std::string> listed;  // written as one vector
  std::map<std::string, glm::mat4> frames;
};

Data MakeData(size_t count) {
  std::mt19937 rng(17);
  const char* words[] = {"brick",  "level", "octree", "channel", "cortex", "axon",  "synapse",
                         "slice",  "stack", "tile",   "region",  "label",  "mito",  "nucleus",
                         "dendrite", "ROI", "plane",  "frame",   "note",   "scan",  "membrane"};
  auto text = [&] {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) {
      if (i) s += (rng() % 4 == 0) ? "/" : " ";
      s += words[rng() % (sizeof(words) / sizeof(words[0]))];
      if (rng() % 3 == 0) s += std::to_string(rng() % 100000);
    }
    return s;
  };
  Data data;
  for (size_t i = 0; i < count; ++i) data.loose.push_back(text());
  for (size_t i = 0; i < count / 4; ++i) data.listed.push_back(text());
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (size_t i = 0; i < count / 20; ++i) {
    glm::mat4 m(1.0f);
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) m[c][r] += noise(rng);
    data.frames[text() + "#" + std::to_string(i)] = m;
  }
  return data;
}

void Write(SB::FileHandle& file, const Data& data) {
  SB::StreamWriter writer(file);
  for (const std::string& s : data.loose) Serialize(writer, s);
  Serialize(writer, data.listed);
  Serialize(writer, data.frames);
}

// Reads everything back; answers the seconds taken and checks the content.
double Read(const SB::FileHandle& file, const Data& data) {
  const auto start = std::chrono::steady_clock::now();
  file.Seek(0);
  SB::StreamReader reader(file);
  Data back;
  back.loose.resize(data.loose.size());
  for (std::string& s : back.loose) Serialize(reader, s);
  Serialize(reader, back.listed);
  Serialize(reader, back.frames);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (back.loose != data.loose || back.listed != data.listed || back.frames != data.frames) {
    std::fprintf(stderr, "read back differs\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 200000;
  int rounds = 5;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--strings")) count = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  const Data data = MakeData(count);
  const std::filesystem::path path = dir / ("velmora-stream-bench-" + std::to_string(::getpid()));
  size_t bytes = 0;
  {
    SB::FileHandle disk(new SB::DiskFile(path.string(), SB::IFile::FILE_WRITE), path.string());
    if (!disk.Valid()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    Write(disk, data);
  }
  bytes = std::filesystem::file_size(path);
  SB::FileHandle disk(new SB::DiskFile(path.string(), SB::IFile::FILE_READ), path.string());
  SB::FileHandle memory(new SB::MemoryFileAppenable(), "memory");
  Write(memory, data);

  // Best of several rounds each, alternating, so both see the same machine load.
  double bestDisk = 1e9, bestMemory = 1e9;
  for (int r = 0; r < rounds; ++r) {
    bestMemory = std::min(bestMemory, Read(memory, data));
    bestDisk = std::min(bestDisk, Read(disk, data));
  }
  std::filesystem::remove(path);
  const double ratio = bestDisk / bestMemory;
  std::printf(
      "stream read of %zu strings + %zu listed + %zu frames (%.1f MiB): disk %.1f ms, memory "
      "%.1f ms, disk/memory %.2fx (target <= 2x): %s\n",
      data.loose.size(), data.listed.size(), data.frames.size(), bytes / 1048576.0,
      bestDisk * 1e3, bestMemory * 1e3, ratio, ratio <= 2.0 ? "met" : "NOT met");
  return 0;
}
