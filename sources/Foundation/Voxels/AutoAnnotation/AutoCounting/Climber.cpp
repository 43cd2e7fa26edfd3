/*
 * Finds object centres in a distance-field tile by letting a grid of seeds climb to the brightest
 * voxels around them. The climb runs either on the CPU from a raster passed in, or in a compute
 * shader on the tile stored by SetInputs. Both paths share the seed spacing and the voxel-to-world
 * formula. The GPU run clusters its end points at once, while the CPU run returns them raw for a
 * later ClusterPoints or ClusterWeighted call. Clustering publishes its progress through three
 * atomics that GetProgress combines.
 */
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/Climber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

// Exact positions; 0 and -0 are one key.
struct ClimberPositionKey {
  float x, y, z;
  // Float equality treats 0 and -0 as equal, so the hash below has to give both the same value.
  bool operator==(const ClimberPositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct ClimberPositionHash {
  size_t operator()(const ClimberPositionKey& k) const {
    auto bits = [](float v) {
      v += 0.0f;  // -0 becomes +0
      uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      return static_cast<size_t>(b);
    };
    // Multiplication binds tighter than ^, so each step scales the running hash and then mixes in
    // the next coordinate. The final shift folds high bits into the low ones.
    size_t h = bits(k.x);
    h = h * 0x9E3779B97F4A7C15ull ^ bits(k.y);
    h = h * 0x9E3779B97F4A7C15ull ^ bits(k.z);
    return h ^ (h >> 29);
  }
};

// The distance of two points as the clustering measures it: single
// precision, x then y then z.
float ClimberDistance(const point_t& a, const point_t& b) {
  const float dx = static_cast<float>(a[0] - b[0]);
  const float dy = static_cast<float>(a[1] - b[1]);
  const float dz = static_cast<float>(a[2] - b[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// glUniform calls act on the program in use, so Use() must come before these helpers. A location
// of -1 means that the program has no such active uniform, and the value is then dropped.
void ClimberUniform(const SB::Shader& program, const char* name, const glm::ivec3& v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform3i(location, v.x, v.y, v.z);
}
void ClimberUniform(const SB::Shader& program, const char* name, int v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform1i(location, v);
}

}  // namespace

// Raising the kernel to at least 1 keeps the sphere radius in ClusterWeighted above zero, so
// SphereOverlap does not divide by zero.
Climber::Climber(const glm::vec3& voxelSize, const glm::vec3& kernel)
    : m_voxelSize(voxelSize), m_kernel(glm::max(kernel, glm::vec3(1.0f))) {}

Climber::~Climber() {
  m_texture.reset();
  m_raster.reset();
}

// Shares ownership of both inputs until the next call or destruction. RunOnCpu ignores these
// members and takes its tile as arguments.
void Climber::SetInputs(const std::shared_ptr<VolumeTexture>& texture,
                        const std::shared_ptr<Raster>& raster, const glm::vec3& centre,
                        const glm::vec3& scale) {
  m_texture = texture;
  m_raster = raster;
  m_centre = centre;
  m_scale = scale;
}

glm::ivec3 Climber::SeedSpacing(const glm::vec3& scale) const {
  glm::ivec3 s;
  for (int a = 0; a < 3; ++a) {
    const float sc = scale[a] > 0.0f ? scale[a] : 1.0f;
    // The kernel is in level-0 voxels and the result in tile voxels. Kernel 10 at scale 4 gives 10
    // / 4 = 2.5, cut to 2; at scale 16 the larger value wins and 16 / 16 gives 1.
    s[a] = std::max(static_cast<int>(std::max(m_kernel[a], sc) / sc), 1);
  }
  return s;
}

float Climber::SphereOverlap(float d, float r) {
  if (d >= 2.0f * r) return 0.0f;
  if (d == 0.0f) return 1.0f;
  // v is the volume of the lens shared by both spheres, and the divisor is the sum of both volumes
  // less v. With r = 1 and d = 1, v is about 1.309 and the result 1.309 / 7.069, about 0.185.
  const float v = (4.0f * r + d) * 0.261799f * (2.0f * r - d) * (2.0f * r - d);
  return v / (4.18879f * r * r * 2.0f * r - v);
}

float Climber::GetProgress() const {
  // These reads are relaxed and separate, which is enough for a progress display but does not give
  // a consistent snapshot of the three values.
  const uint64_t total = m_total.load(std::memory_order_relaxed);
  const uint64_t done = m_done.load(std::memory_order_relaxed);
  return m_phase.load(std::memory_order_relaxed) +
         0.2f * static_cast<float>(done) / static_cast<float>(total == 0 ? 1 : total);
}

std::vector<glm::vec3> Climber::RunOnCpu(const Raster& raster, const glm::vec3& centre,
                                         const glm::vec3& scale) const {
  std::vector<glm::vec3> out;
  if (!raster.Valid() || raster.GetBytesPerVoxel() != 1) return out;
  const glm::ivec3 R = raster.GetSize();
  const glm::ivec3 s = SeedSpacing(scale);
  const uint8_t* data = raster.GetData();
  // Rows are stepped by their aligned size, which can exceed R.x, so an index built from R.x alone
  // could hit the wrong voxel.
  const size_t row = static_cast<size_t>(raster.GetScanLineSizeAligned());
  const size_t plane = row * static_cast<size_t>(R.y);
  auto at = [&](int x, int y, int z) {
    return data[static_cast<size_t>(z) * plane + static_cast<size_t>(y) * row +
                static_cast<size_t>(x)];
  };
  for (int sx = 0; sx < R.x; sx += s.x) {
    for (int sy = 0; sy < R.y; sy += s.y) {
      for (int sz = 0; sz < R.z; sz += s.z) {
        glm::ivec3 p(sx, sy, sz);
        glm::ivec3 c = p;
        for (int iteration = 1;; ++iteration) {
          // The window reaches one seed spacing to each side of p and is clipped to the raster.
          // With s = 2 and p = 5 it covers 3 to 7, as hi is exclusive.
          const glm::ivec3 lo = glm::max(p - s, glm::ivec3(0));
          const glm::ivec3 hi = glm::min(p + s + 1, R);
          uint8_t m = 0;
          for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
              for (int x = lo.x; x < hi.x; ++x) m = std::max(m, at(x, y, z));
          float sum[3] = {0.0f, 0.0f, 0.0f};
          uint32_t count = 0;
          for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
              for (int x = lo.x; x < hi.x; ++x)
                if (at(x, y, z) == m) {
                  sum[0] += static_cast<float>(x);
                  sum[1] += static_cast<float>(y);
                  sum[2] += static_cast<float>(z);
                  ++count;
                }
          // count is at least 1, because p lies inside its own window and some voxel there holds
          // the maximum.
          const float inverse = 1.0f / static_cast<float>(count);
          for (int a = 0; a < 3; ++a) c[a] = static_cast<int>(std::round(sum[a] * inverse));
          // Stops when the centroid no longer moves. The window limit ends a climb that keeps
          // swinging between positions.
          if (c == p || iteration == kMaxWindows) break;
          p = c;
        }
        if (at(c.x, c.y, c.z) >= 128) {
          glm::vec3 w;
          // Puts the voxel's centre in the world, with the tile's middle at `centre`. With R = 4,
          // index 0 lies -1.5 voxels from the middle and index 3 lies +1.5.
          for (int a = 0; a < 3; ++a)
            w[a] = (static_cast<float>(c[a]) + 0.5f - static_cast<float>(R[a]) * 0.5f) *
                       m_voxelSize[a] * scale[a] +
                   centre[a];
          out.push_back(w);
        }
      }
    }
  }
  return out;
}

float Climber::InscribedRadius(const Raster& field, const glm::vec3& centre, const glm::vec3& scale,
                               const glm::vec3& position) const {
  if (!field.Valid() || field.GetBytesPerVoxel() != 1) return 0.0f;
  const glm::ivec3 R = field.GetSize();
  const glm::vec3 voxel = m_voxelSize * scale;
  glm::ivec3 c;
  for (int a = 0; a < 3; ++a) {
    // Inverts the voxel-to-world formula of RunOnCpu, so a voxel centre comes back as its whole
    // index.
    const float v = (position[a] - centre[a]) / voxel[a] + static_cast<float>(R[a]) * 0.5f - 0.5f;
    // Written as a negated range test so that NaN also returns 0. Values inside the range round to
    // an index from 0 to R - 1.
    if (!(v > -0.5f && v < static_cast<float>(R[a]) - 0.5f)) return 0.0f;
    c[a] = static_cast<int>(std::round(v));
  }
  const size_t row = static_cast<size_t>(field.GetScanLineSizeAligned());
  const int value = field.GetData()[(static_cast<size_t>(c.z) * R.y + c.y) * row + c.x];
  // A value of 128 gives a radius of one voxel side and 130 gives three.
  return value >= 128 ? static_cast<float>(value - 127) * std::min({voxel.x, voxel.y, voxel.z})
                      : 0.0f;
}

std::vector<glm::vec3> Climber::RunOnGpu() { return ClusterPoints(GpuEndPoints()); }

std::vector<glm::vec3> Climber::GpuEndPoints() {
  if (!m_texture || !m_raster || !m_raster->Valid()) return {};
  const glm::ivec3 R = m_raster->GetSize();
  const glm::ivec3 s = SeedSpacing(m_scale);
  // Integer division: 64 voxels at spacing 10 give 6 results. An axis shorter than its spacing
  // gives 0, and the function then returns no points.
  const glm::ivec3 n = R / s;
  std::vector<glm::vec3> points;
  if (n.x > 0 && n.y > 0 && n.z > 0) {
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Climber.cs");
    if (!program || !program->IsValid()) {
      Print(LOG_ERROR, "The climber program \"Climber.cs\" is not available; nothing is counted");
      return {};
    }
    Raster result = Raster::ConstructEmpty(Raster::RGBA16, n);
    VolumeTexture texture;
    texture.Upload(result);
    program->Use();
    m_texture->Bind(6);
    glBindImageTexture(1, texture.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16);
    ClimberUniform(*program, "u_voxels", 6);
    ClimberUniform(*program, "u_resultSize", n);
    ClimberUniform(*program, "u_climberSpacingStride", s);
    ClimberUniform(*program, "u_kernelSize", glm::ivec3(kGpuKernel));
    ClimberUniform(*program, "inRasterSize", R);
    ClimberUniform(*program, "u_channel", ConfigManager::GetIntVariable("autoCountChn"));
    glDispatchCompute(static_cast<GLuint>(n.x + 1), static_cast<GLuint>(n.y + 1),
                      static_cast<GLuint>(n.z + 1));
    // The shader's image writes must be finished before glGetTextureImage reads the texture back;
    // the texture update bit covers that read.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    m_texture->Unbind();
    glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16);
    glGetTextureImage(texture.GetName(), 0, GL_RGBA, GL_UNSIGNED_SHORT,
                      static_cast<GLsizei>(result.GetDataSize()), result.GetData());
    const uint16_t* texel = reinterpret_cast<const uint16_t*>(result.GetData());
    const size_t count = static_cast<size_t>(n.x) * n.y * n.z;
    for (size_t i = 0; i < count; ++i, texel += 4) {
      // A zero fourth channel marks a result without an accepted end point. The other three hold
      // voxel indices.
      if (texel[3] == 0) continue;
      // Voxel centres, as the CPU climbers place them: both modes then give
      // the same centres.
      glm::vec3 w;
      for (int a = 0; a < 3; ++a)
        w[a] = (static_cast<float>(texel[a]) + 0.5f - static_cast<float>(R[a]) * 0.5f) *
                   m_scale[a] * m_voxelSize[a] +
               m_centre[a];
      points.push_back(w);
    }
  }
  return points;
}

// Drops the weights but keeps the order of ClusterWeighted, best score first.
std::vector<glm::vec3> Climber::ClusterPoints(const std::vector<glm::vec3>& points) {
  std::vector<glm::vec3> out;
  for (const WeightedCentre& c : ClusterWeighted(points)) out.push_back(c.position);
  return out;
}

std::vector<Climber::WeightedCentre> Climber::ClusterWeighted(
    const std::vector<glm::vec3>& points) {
  const float r = m_kernel.x;
  // Spheres of radius r that are 2r or more apart share no volume, so a wider search would add
  // nothing.
  const double neighbourhood = 2.0 * static_cast<double>(r);
  // 1, 2.
  std::unordered_map<ClimberPositionKey, uint32_t, ClimberPositionHash> distinct;
  for (const glm::vec3& p : points) ++distinct[{p.x + 0.0f, p.y + 0.0f, p.z + 0.0f}];
  pointVec positions;
  std::vector<float> weight;
  positions.reserve(distinct.size());
  weight.reserve(distinct.size());
  // The map's order is unspecified, so the indices used from here on have meaning within this call
  // alone.
  for (const auto& [key, count] : distinct) {
    positions.push_back({key.x, key.y, key.z});
    weight.push_back(static_cast<float>(count));
  }
  const size_t m = positions.size();
  auto nextPhase = [this](uint64_t total) {
    // Called four times per clustering, after which the last phase adds up to 0.2 more. The first
    // clustering therefore ends at about 1.0, and a later one continues from 0.8.
    m_phase.store(m_phase.load(std::memory_order_relaxed) + 0.2f, std::memory_order_relaxed);
    m_done.store(0, std::memory_order_relaxed);
    m_total.store(total, std::memory_order_relaxed);
  };
  // 3, 4.
  const PointKDTree tree(positions);
  m_total.store(m, std::memory_order_relaxed);
  std::vector<std::vector<uint64_t>> neighbours(m);
  for (size_t i = 0; i < m; ++i) {
    neighbours[i] = tree.FindIndicesWithinRadius(positions[i], neighbourhood);
    m_done.fetch_add(1, std::memory_order_relaxed);
  }
  nextPhase(m);
  // 5.
  struct Edge {
    uint64_t a, b;
    float overlap;
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < m; ++i) {
    for (uint64_t u : neighbours[i]) {
      if (u == i) continue;
      const float o = SphereOverlap(ClimberDistance(positions[i], positions[u]), r);
      // At r = 1 a distance of 1.2 gives an overlap of about 0.116 and links, while 1.3 gives
      // about 0.088 and does not.
      if (o > 0.1f) edges.push_back({i, u, o});
    }
    m_done.fetch_add(1, std::memory_order_relaxed);
  }
  nextPhase(edges.size());
  // 6.
  std::vector<std::pair<uint64_t, float>> records(m);
  for (size_t i = 0; i < m; ++i) records[i] = {i, weight[i]};
  for (const Edge& e : edges) {
    // Each edge raises both ends, and a pair found from both sides has two edges. Weights 3 and 1
    // with overlap 0.2 thus score 3 + 2 x 0.2 = 3.4 and 1 + 2 x 0.6 = 2.2.
    records[e.a].second += weight[e.b] * e.overlap;
    records[e.b].second += weight[e.a] * e.overlap;
    m_done.fetch_add(1, std::memory_order_relaxed);
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  nextPhase(m);
  // 7.
  std::unordered_map<uint64_t, std::vector<uint64_t>> clusters;
  // Keeps the clusters in score order, which iterating the unordered map would lose.
  std::vector<uint64_t> clusterOrder;
  std::unordered_set<uint64_t> absorbed;
  for (const auto& [i, score] : records) {
    (void)score;
    // Being absorbed stops a point from opening a cluster of its own, but it can still become a
    // member of a later one.
    if (absorbed.count(i) == 0) {
      std::vector<uint64_t>& members = clusters[i];
      clusterOrder.push_back(i);
      for (uint64_t u : neighbours[i]) {
        const float d = ClimberDistance(positions[u], positions[i]);
        if (d >= 2.0f * r) continue;
        // The zero-distance case lets the opening point count as a member of its own cluster.
        if (d == 0.0f || SphereOverlap(d, r) > 0.1f) {
          members.push_back(u);
          absorbed.insert(u);
        }
      }
    }
    m_done.fetch_add(1, std::memory_order_relaxed);
  }
  nextPhase(clusters.empty() ? 1 : clusters.size());
  // With no clusters the last phase has a total of 1 and is marked done here, so progress still
  // reaches its end.
  if (clusters.empty()) m_done.store(1, std::memory_order_relaxed);
  // 8.
  std::vector<WeightedCentre> centres;
  centres.reserve(clusters.size());
  for (uint64_t i : clusterOrder) {
    const std::vector<uint64_t>& members = clusters[i];
    float total = 0.0f;
    for (uint64_t u : members) total += weight[u];
    // Turns weights into shares: weights 3 and 1 at x = 10 and x = 14 give 10 x 0.75 + 14 x 0.25 =
    // 11.
    const float inverse = 1.0f / total;
    glm::vec3 c(0.0f);
    for (uint64_t u : members)
      for (int a = 0; a < 3; ++a)
        c[a] += static_cast<float>(positions[u][a]) * (weight[u] * inverse);
    // The radius and tile keep their defaults of 0 and -1.
    centres.push_back({c, total});
    m_done.fetch_add(1, std::memory_order_relaxed);
  }
  return centres;
}
