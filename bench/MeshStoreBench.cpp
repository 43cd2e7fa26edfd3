// The surface-mesh geometry store and the GPU preparation of a brick:
//  1. a 2M-triangle, 1M-vertex mesh (a noisy torus of position-and-normal
//     vertices and 32-bit indices, 40 MB raw): MB/s of the LZ4-HC level 9
//     encoding of both arrays and of their decoding, against Debian's lz4
//     command on files of the same arrays in the same run ("lz4 -9" and
//     "lz4 -d", process start and file I/O included, and its in-memory
//     benchmark mode "lz4 -b9" without either);
//  2. SurfaceMesh::Save (encode, file, records) and LoadGeometryFile (read,
//     decode, checks) of the same mesh, in MB/s of raw geometry;
//  3. the GPU preparation of a 128^3 brick (raster 129^3, with its +x, +y
//     and +z neighbours) by the mask program on the context's renderer,
//     against the same dispatch of a program that only stores and against
//     the bare upload and read-back of the raster.
// Each row is the median of five runs; MB are 10^6 bytes of raw geometry.
//
// Needs an OpenGL context for row 3: without a display the program runs
// itself again under xvfb-run.

#include <leveldb/options.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "Foundation/Voxels/MarchingCubes/BrickPreparation.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBShader/SBShader.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 5;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MedianSeconds(const std::function<void()>& work) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(Seconds(work));
  return Median(runs);
}

// A torus of 1000 x 1000 vertices with a rough surface: the radius of each
// vertex carries two octaves of noise, as a segmented cell surface does.
void MakeTorus(std::vector<float>& vertices, std::vector<int32_t>& indices) {
  constexpr int kU = 1000, kV = 1000;
  std::mt19937 random(2026);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> bumps(static_cast<size_t>(kU) * kV);
  for (float& b : bumps) b = noise(random);
  vertices.assign(static_cast<size_t>(kU) * kV * 4, 0.0f);
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const float a = 6.2831853f * u / kU, b = 6.2831853f * v / kV;
      const float coarse = 0.8f * std::sin(7 * a) * std::cos(5 * b);
      const float r = 40.0f + coarse + 0.15f * bumps[static_cast<size_t>(u) * kV + v];
      const glm::vec3 p((120.0f + r * std::cos(b)) * std::cos(a),
                        (120.0f + r * std::cos(b)) * std::sin(a), r * std::sin(b));
      const glm::vec3 n = glm::normalize(
          glm::vec3(std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b)));
      float* out = &vertices[(static_cast<size_t>(u) * kV + v) * 4];
      out[0] = p.x;
      out[1] = p.y;
      out[2] = p.z;
      const int8_t packed[4] = {static_cast<int8_t>(std::floor(n.x * 127)),
                                static_cast<int8_t>(std::floor(n.y * 127)),
                                static_cast<int8_t>(std::floor(n.z * 127)), 0};
      std::memcpy(&out[3], packed, 4);
    }
  indices.clear();
  indices.reserve(static_cast<size_t>(kU) * kV * 6);
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const int a = u * kV + v, b = ((u + 1) % kU) * kV + v, c = u * kV + (v + 1) % kV,
                d = ((u + 1) % kU) * kV + (v + 1) % kV;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
}

void WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no OpenGL context\n");
    return 1;
  }
  const fs::path root = SetUpEngineForBench("meshstore", VELMORA_BENCH_RESOURCES);

  std::vector<float> vertices;
  std::vector<int32_t> indices;
  MakeTorus(vertices, indices);
  const size_t vertexBytes = vertices.size() * 4, indexBytes = indices.size() * 4;
  const double mb = static_cast<double>(vertexBytes + indexBytes) / 1e6;
  std::printf("mesh: %zu vertices, %zu triangles, %.1f MB raw\n", vertices.size() / 4,
              indices.size() / 3, mb);

  // 1. Codec against the lz4 command.
  std::vector<char> vertexBlock, indexBlock;
  const double encode = MedianSeconds([&] {
    MeshGeometryFile::Compress(vertices.data(), vertexBytes, 4, vertexBlock);
    MeshGeometryFile::Compress(indices.data(), indexBytes, 0, indexBlock);
  });
  std::vector<float> vertexCopy(vertices.size());
  std::vector<int32_t> indexCopy(indices.size());
  const double decode = MedianSeconds([&] {
    MeshGeometryFile::Decompress(vertexBlock.data(), vertexBlock.size(), vertexCopy.data(),
                                 vertexBytes);
    MeshGeometryFile::Decompress(indexBlock.data(), indexBlock.size(), indexCopy.data(),
                                 indexBytes);
  });
  if (vertexCopy != vertices || indexCopy != indices) {
    std::fprintf(stderr, "the decoded arrays differ\n");
    return 1;
  }
  const double packed = static_cast<double>(vertexBlock.size() + indexBlock.size()) / 1e6;
  const fs::path v = root / "vertices.raw", i = root / "indices.raw";
  WriteFile(v, vertices.data(), vertexBytes);
  WriteFile(i, indices.data(), indexBytes);
  const std::string files = "'" + v.string() + "' '" + i.string() + "'";
  const double peerEncode = MedianSeconds([&] {
    Shell("lz4 -9 -q -f '" + v.string() + "' '" + v.string() + ".lz4' && lz4 -9 -q -f '" +
          i.string() + "' '" + i.string() + ".lz4'");
  });
  const double peerPacked =
      static_cast<double>(fs::file_size(v.string() + ".lz4") + fs::file_size(i.string() + ".lz4")) /
      1e6;
  const double peerDecode = MedianSeconds([&] {
    Shell("lz4 -d -q -f '" + v.string() + ".lz4' '" + v.string() + ".out' && lz4 -d -q -f '" +
          i.string() + ".lz4' '" + i.string() + ".out'");
  });
  std::printf("LZ4-HC 9 encode, ours:   %8.1f MB/s (packed %.1f MB)\n", mb / encode, packed);
  std::printf("lz4 -9 (files, process): %8.1f MB/s (packed %.1f MB)\n", mb / peerEncode,
              peerPacked);
  std::printf("LZ4 decode, ours:        %8.1f MB/s\n", mb / decode);
  std::printf("lz4 -d (files, process): %8.1f MB/s\n", mb / peerDecode);
  std::printf("lz4 -b9 (in memory, its own report):\n");
  std::fflush(stdout);
  Shell("lz4 -b9 -i1 " + files + " 2>&1 | tr '\\r' '\\n' | grep 'files' | tail -1");

  // 2. Save and load through the store.
  {
    ProjectIO::DBAccessor db;
    db.SetDBPath((root / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    if (!db.Open(options, &error)) {
      std::fprintf(stderr, "store: %s\n", error.c_str());
      return 1;
    }
    SurfaceMesh mesh("torus");
    mesh.SetVertexData(std::vector<float>(vertices), 4);
    mesh.SetIndices32(std::vector<int32_t>(indices));
    mesh.SetBoundingBox(glm::vec3(-200), glm::vec3(200));
    bool ok = true;
    const double save = MedianSeconds(
        [&] { ok &= mesh.Save(db, root / "meshes", glm::vec3(200), glm::mat4(1.0f)); });
    SurfaceMesh loaded("torus");
    const bool cancelled = true;
    const double load = MedianSeconds(
        [&] { ok &= loaded.LoadGeometryFile(root / "meshes" / "default" / "torus", cancelled); });
    if (!ok || std::memcmp(loaded.GetVertices(), vertices.data(), vertexBytes) != 0) {
      std::fprintf(stderr, "save or load failed\n");
      return 1;
    }
    std::printf("SurfaceMesh::Save:       %8.1f MB/s\n", mb / save);
    std::printf("LoadGeometryFile:        %8.1f MB/s (collision mesh not built)\n", mb / load);
  }

  // 3. GPU preparation of a 128^3 brick.
  {
    constexpr int kSize = 128;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 10.0f);
    auto brick = [&](int shift) {
      Raster r(Raster::R8, glm::ivec3(kSize));
      for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y) {
          uint8_t* row = r.GetScanLinePtr(y, z);
          for (int x = 0; x < kSize; ++x) {
            const float d = glm::length(glm::vec3(x + shift, y, z) - glm::vec3(100, 64, 64));
            row[x] =
                static_cast<uint8_t>(std::clamp(220.0f - 2.5f * d + noise(random), 0.0f, 255.0f));
          }
        }
      VolumeTexture t;
      t.Upload(r);
      return t;
    };
    std::vector<VolumeTexture> textures;
    for (int k = 0; k < 4; ++k) textures.push_back(brick(k == 1 ? kSize : 0));
    VolumeTexture mask;
    mask.Upload(Raster(Raster::R16, glm::ivec3(kSize)));
    MarchingCubes::BrickTexturePairs pairs{};
    for (int k = 0; k < 4; ++k)
      pairs[static_cast<size_t>(k)] = {textures[static_cast<size_t>(k)].GetName(), mask.GetName()};
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Mask.cs");
    if (!program->IsValid()) {
      std::fprintf(stderr, "the mask program did not build\n");
      return 1;
    }
    program->Use();
    glUniform1f(program->GetUniform("u_threshold").location, 0.5f);
    Raster raster(Raster::R8, glm::ivec3(kSize + 1));
    MarchingCubes::PrepareBrickOnGpu(raster, *program, pairs, {}, 0, 1, false, false);  // warm-up
    const double prepare = MedianSeconds(
        [&] { MarchingCubes::PrepareBrickOnGpu(raster, *program, pairs, {}, 0, 1, false, false); });
    // The floors of the pass: the same dispatch with a program that only
    // stores (the renderer's cost of 33^3 groups of 4 x 4 x 4 image stores),
    // and the same raster up and back with no dispatch.
    const std::string storeOnly =
        "#version 450\n"
        "layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;\n"
        "layout(r8, binding = 1) uniform writeonly image3D u_bytes;\n"
        "uniform ivec3 u_rasterSize;\n"
        "void main() {\n"
        "  ivec3 g = ivec3(gl_GlobalInvocationID);\n"
        "  if (any(greaterThanEqual(g, u_rasterSize))) return;\n"
        "  imageStore(u_bytes, g, vec4(1.0));\n"
        "}\n";
    SB::Shader stores;
    stores.LoadCompute(
        "", "StoreOnly",
        SB::FileHandle(new SB::MemoryFileCopy(storeOnly.data(), storeOnly.size()), "StoreOnly.cs"));
    const double floor = MedianSeconds(
        [&] { MarchingCubes::PrepareBrickOnGpu(raster, stores, pairs, {}, 0, 1, false, false); });
    program->Use();
    // The floor of the pass: the same raster up and back with no dispatch.
    const double transfer = MedianSeconds([&] {
      VolumeTexture t;
      t.UploadBytes(raster);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glGetTextureImage(t.GetName(), 0, GL_RED, GL_UNSIGNED_BYTE,
                        static_cast<GLsizei>(raster.GetDataSize()), raster.GetData());
    });
    MarchingCubes::PrepareBrickOnGpu(raster, *program, pairs, {}, 0, 1, false, false);
    size_t inside = 0;
    for (int z = 0; z <= kSize; ++z)
      for (int y = 0; y <= kSize; ++y)
        for (int x = 0; x <= kSize; ++x) inside += raster.GetScanLinePtr(y, z)[x] != 0;
    std::printf("GPU preparation 128^3:   %8.1f ms (raster 129^3, %zu voxels inside)\n",
                prepare * 1e3, inside);
    std::printf("same dispatch, stores only:%6.1f ms\n", floor * 1e3);
    std::printf("raster upload + read-back:%7.1f ms (no dispatch)\n", transfer * 1e3);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
