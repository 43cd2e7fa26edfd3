// Importing a mesh of two million triangles from OBJ, GLB and binary FBX
// (each file written by `assimp export` from one noisy torus) against
// `assimp info` reading the same file, in the same run: the whole import as
// a user waits for it (parse, normals, the LZ4-HC geometry file and the
// records), and assimp's plain and raw (-r, no post-processing) reads. Three
// runs each; MB/s of the file and triangles per second.
//
// assimp 5.2 cannot read the binary FBX (7.5, 64-bit records) its own
// exporter writes ("block offset is out of range"), so its FBX figure is
// its read of the same mesh exported as ASCII FBX. An NG file of the torus
// shows what the geometry store alone costs (its parse is a copy).
#include <leveldb/options.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A torus of 1000 x 1000 vertices with two octaves of noise on its radius,
// as a binary PLY.
void WriteTorus(const fs::path& file) {
  constexpr int kU = 1000, kV = 1000;
  std::mt19937 random(95);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::ofstream out(file, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << kU * kV
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << 2 * kU * kV
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const float a = 6.2831853f * u / kU, b = 6.2831853f * v / kV;
      const float r = 40.0f + 0.8f * std::sin(7 * a) * std::cos(5 * b) + 0.15f * noise(random);
      const float p[3] = {(120.0f + r * std::cos(b)) * std::cos(a),
                          (120.0f + r * std::cos(b)) * std::sin(a), r * std::sin(b)};
      out.write(reinterpret_cast<const char*>(p), 12);
    }
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const int32_t a = u * kV + v, b = ((u + 1) % kU) * kV + v,
                    c = ((u + 1) % kU) * kV + (v + 1) % kV, d = u * kV + (v + 1) % kV;
      const uint8_t three = 3;
      const int32_t t1[3] = {a, b, c}, t2[3] = {a, c, d};
      out.write(reinterpret_cast<const char*>(&three), 1);
      out.write(reinterpret_cast<const char*>(t1), 12);
      out.write(reinterpret_cast<const char*>(&three), 1);
      out.write(reinterpret_cast<const char*>(t2), 12);
    }
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// `assimp info` on the file: true when it read the file (its counts printed).
bool AssimpReads(const fs::path& file, bool raw) {
  const std::string command =
      "assimp info '" + file.string() + "'" + (raw ? " -r" : "") + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return ::pclose(pipe) == 0 && output.find("Faces:") != std::string::npos;
}

// The torus of the PLY as an NG file (positions in eighths, then indices).
void WriteNg(const fs::path& ply, const fs::path& ng) {
  std::ifstream in(ply, std::ios::binary);
  std::string line;
  int32_t vertices = 0;
  while (std::getline(in, line) && line != "end_header")
    if (line.rfind("element vertex ", 0) == 0) vertices = std::stoi(line.substr(15));
  std::vector<float> positions(static_cast<size_t>(vertices) * 3);
  in.read(reinterpret_cast<char*>(positions.data()),
          static_cast<std::streamsize>(positions.size() * 4));
  for (float& p : positions) p *= 8.0f;
  std::vector<uint32_t> indices;
  uint8_t three;
  int32_t t[3];
  while (in.read(reinterpret_cast<char*>(&three), 1) && in.read(reinterpret_cast<char*>(t), 12))
    indices.insert(indices.end(), {uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2])});
  std::ofstream out(ng, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&vertices), 4);
  out.write(reinterpret_cast<const char*>(positions.data()),
            static_cast<std::streamsize>(positions.size() * 4));
  out.write(reinterpret_cast<const char*>(indices.data()),
            static_cast<std::streamsize>(indices.size() * 4));
}

}  // namespace

// With an argument (obj, glb, fbx or ng) only that format runs.
int main(int argc, char** argv) {
  SetLoggingFunc(nullptr);
  const fs::path folder =
      fs::temp_directory_path() / ("mesh-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  WriteTorus(folder / "torus.ply");
  WriteNg(folder / "torus.ply", folder / "torus.ng");
  struct Format {
    const char* extension;
    const char* assimpFormat;  // null: no assimp file
    const char* peerFormat;    // the file assimp reads, when not the same
    bool (SurfaceMesh::*load)(const fs::path&, ProjectIO::DBAccessor&, const fs::path&);
  };
  const Format formats[] = {{"obj", "obj", nullptr, &SurfaceMesh::LoadOBJ},
                            {"glb", "glb2", nullptr, &SurfaceMesh::LoadGLB},
                            {"fbx", "fbx", "fbxa", &SurfaceMesh::LoadFBX},
                            {"ng", nullptr, nullptr, &SurfaceMesh::LoadNG}};
  const double triangles = 2e6;
  int status = 0;
  for (const Format& f : formats) {
    if (argc > 1 && std::string(argv[1]) != f.extension) continue;
    const fs::path file = folder / (std::string("torus.") + f.extension);
    fs::path peerFile = file;
    if (f.peerFormat) {
      peerFile = folder / (std::string("torus.") + f.peerFormat + "." + f.extension);
      if (!Run("assimp export '" + (folder / "torus.ply").string() + "' '" + peerFile.string() +
               "' -f" + f.peerFormat + " >/dev/null 2>&1"))
        status = 1;
    }
    if (f.assimpFormat && !Run("assimp export '" + (folder / "torus.ply").string() + "' '" +
                               file.string() + "' -f" + f.assimpFormat + " >/dev/null 2>&1")) {
      std::fprintf(stderr, "MeshImportBench: assimp could not write %s\n", file.string().c_str());
      status = 1;
      continue;
    }
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    for (int run = 0; run < 3; ++run) {
      ProjectIO::DBAccessor db;
      leveldb::Options options;
      options.create_if_missing = true;
      const fs::path project =
          folder / ("project-" + std::string(f.extension) + std::to_string(run));
      fs::create_directories(project);
      db.SetDBPath((project / "db").string());
      std::string error;
      if (!db.Open(options, &error)) {
        std::fprintf(stderr, "MeshImportBench: the store cannot be opened: %s\n", error.c_str());
        fs::remove_all(folder);
        return 1;
      }
      bool ours = false, plain = false, raw = false;
      SurfaceMesh mesh("torus");
      const double t = Seconds([&] { return (mesh.*f.load)(file, db, project / "meshes"); }, ours);
      if (!f.assimpFormat) {
        std::printf(
            "%s %.1f MB run %d: ours %.3f s (%.1f MB/s, %.2f M tri/s)%s (the store alone)\n",
            f.extension, megabytes, run + 1, t, megabytes / t, triangles / t / 1e6,
            ours ? "" : " FAILED");
        if (!ours) status = 1;
        db.Close();
        fs::remove_all(project);
        continue;
      }
      const double a = Seconds([&] { return AssimpReads(peerFile, false); }, plain);
      const double r = Seconds([&] { return AssimpReads(peerFile, true); }, raw);
      if (!ours || !plain || !raw) status = 1;
      std::printf(
          "%s %.1f MB run %d: ours %.3f s (%.1f MB/s, %.2f M tri/s)%s | assimp info%s %.3f s%s | "
          "assimp info -r %.3f s%s | ours/assimp %.2f, ours/raw %.2f\n",
          f.extension, megabytes, run + 1, t, megabytes / t, triangles / t / 1e6,
          ours ? "" : " FAILED", f.peerFormat ? " (ASCII twin)" : "", a, plain ? "" : " FAILED", r,
          raw ? "" : " FAILED", t / a, t / r);
      std::fflush(stdout);
      db.Close();
      fs::remove_all(project);
    }
  }
  fs::remove_all(folder);
  return status;
}
