// Decoding a stored mesh record of a million triangles into a surface mesh
// (the record's checks, both LZ4 blocks, the index range test) against the
// bare LZ4_decompress_safe of the same two blocks into arrays allocated
// beforehand, in the same run. The figure compared is the decoding alone
// (DecodeRecord); the whole constructor, which also builds the collision
// mesh, is printed apart. Five runs each, median; CPU only.
#include <lz4.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"

namespace {

constexpr int kRuns = 5;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A rough torus of 1000 x 500 vertices (a million triangles, 32-bit
// indices): two octaves of noise on the radius, as on a segmented cell.
void MakeTorus(std::vector<float>& vertices, std::vector<int32_t>& indices) {
  constexpr int kU = 1000, kV = 500;
  std::mt19937 random(94);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  vertices.assign(static_cast<size_t>(kU) * kV * 4, 0.0f);
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const float a = 6.2831853f * u / kU, b = 6.2831853f * v / kV;
      const float r = 40.0f + 0.8f * std::sin(7 * a) * std::cos(5 * b) + 0.15f * noise(random);
      float* out = &vertices[(static_cast<size_t>(u) * kV + v) * 4];
      out[0] = (120.0f + r * std::cos(b)) * std::cos(a);
      out[1] = (120.0f + r * std::cos(b)) * std::sin(a);
      out[2] = r * std::sin(b);
      const int8_t packed[4] = {static_cast<int8_t>(std::floor(std::cos(b) * std::cos(a) * 127)),
                                static_cast<int8_t>(std::floor(std::cos(b) * std::sin(a) * 127)),
                                static_cast<int8_t>(std::floor(std::sin(b) * 127)), 0};
      std::memcpy(&out[3], packed, 4);
    }
  indices.clear();
  for (int u = 0; u < kU; ++u)
    for (int v = 0; v < kV; ++v) {
      const int a = u * kV + v, b = ((u + 1) % kU) * kV + v, c = u * kV + (v + 1) % kV,
                d = ((u + 1) % kU) * kV + (v + 1) % kV;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
}

}  // namespace

int main() {
  std::vector<float> vertices;
  std::vector<int32_t> indices;
  MakeTorus(vertices, indices);
  MeshGeometryRecord record;
  MeshGeometryFile::Compress(vertices.data(), vertices.size() * 4, 0, record.m_vertexData);
  MeshGeometryFile::Compress(indices.data(), indices.size() * 4, 0, record.m_indexData);
  record.m_vertexByteCount = static_cast<int32_t>(vertices.size() * 4);
  record.m_vertexStride = 4;
  record.m_indexByteCount = static_cast<int32_t>(indices.size() * 4);
  record.m_bytesPerIndex = 4;
  record.m_boxMin = glm::vec3(-170.0f, -170.0f, -45.0f);
  record.m_boxMax = glm::vec3(170.0f, 170.0f, 45.0f);
  std::printf("record: %zu vertices, %zu triangles, blocks %.1f MB of %.1f MB\n",
              vertices.size() / 4, indices.size() / 3,
              static_cast<double>(record.m_vertexData.size() + record.m_indexData.size()) / 1e6,
              static_cast<double>(record.m_vertexByteCount + record.m_indexByteCount) / 1e6);

  std::vector<double> peer, peerAllocating, decoding, whole;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<char> v(static_cast<size_t>(record.m_vertexByteCount));
    std::vector<char> i(static_cast<size_t>(record.m_indexByteCount));
    peer.push_back(Seconds([&] {
      LZ4_decompress_safe(record.m_vertexData.data(), v.data(),
                          static_cast<int>(record.m_vertexData.size()), static_cast<int>(v.size()));
      LZ4_decompress_safe(record.m_indexData.data(), i.data(),
                          static_cast<int>(record.m_indexData.size()), static_cast<int>(i.size()));
    }));
    if (std::memcmp(v.data(), vertices.data(), v.size()) != 0) return 1;
    // The same with its arrays allocated inside the timing, as a decoder
    // into new arrays must (first touches of fresh pages included).
    peerAllocating.push_back(Seconds([&] {
      std::unique_ptr<char[]> av(new char[v.size()]), ai(new char[i.size()]);
      LZ4_decompress_safe(record.m_vertexData.data(), av.get(),
                          static_cast<int>(record.m_vertexData.size()), static_cast<int>(v.size()));
      LZ4_decompress_safe(record.m_indexData.data(), ai.get(),
                          static_cast<int>(record.m_indexData.size()), static_cast<int>(i.size()));
      volatile char keep = av[v.size() / 2] + ai[i.size() / 2];
      (void)keep;
    }));

    const bool cancelled = false;
    MeshGeometryRecord copy = record;  // both take their record
    SurfaceMesh decoded("torus");
    decoding.push_back(Seconds([&] { decoded.DecodeRecord(std::move(copy), cancelled); }));
    if (decoded.HasFailed() || decoded.GetIndexCount() != static_cast<int32_t>(indices.size()))
      return 1;
    copy = record;
    std::unique_ptr<SurfaceMesh> mesh;
    whole.push_back(Seconds(
        [&] { mesh = std::make_unique<SurfaceMesh>(std::move(copy), "torus", cancelled); }));
  }
  const double p = Median(peer), pa = Median(peerAllocating), d = Median(decoding),
               w = Median(whole);
  std::printf(
      "LZ4_decompress_safe of both blocks: %.1f ms into arrays made beforehand, %.1f ms "
      "allocating them\n",
      p * 1e3, pa * 1e3);
  std::printf(
      "record decoding (checks, blocks, index range): %.1f ms, %.2fx the bare LZ4 "
      "(target at most 1.3x)\n",
      d * 1e3, d / p);
  std::printf("record constructor with the collision build: %.1f ms\n", w * 1e3);
  return 0;
}
