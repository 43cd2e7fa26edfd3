#pragma once
// Climbers of the automatic counter: one per seed of a regular grid over a
// filtered tile (an 8-bit distance field, at least 128 inside objects),
// each moving to the centroid of the brightest voxels of the window around
// it until it stops; accepted end points are clustered into one centre per
// object.
//
// RunOnGpu: GL thread. RunOnCpu: any thread, several at once (it reads only
// the kernel and the voxel size, fixed for the climber's life). ClusterPoints:
// one thread at a time; GetProgress may be polled from another thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Octree/VolumeTexture.h"

class Raster;

class Climber {
 public:
  // `kernel`: the smoothing size in level-0 voxels per axis (at least 1).
  Climber(const glm::vec3& voxelSize, const glm::vec3& kernel);
  ~Climber();

  // The GPU path's tile: its distance field as texture and raster, the
  // tile's centre in world units and its level-0 voxels per voxel.
  void SetInputs(const std::shared_ptr<VolumeTexture>& texture,
                 const std::shared_ptr<Raster>& raster, const glm::vec3& centre,
                 const glm::vec3& scale);
  // Climbs every seed in "Climber.cs" and clusters the end points; empty
  // (after an error line) when the program is not usable.
  std::vector<glm::vec3> RunOnGpu();
  // The accepted end points of the GPU climbers, not clustered.
  std::vector<glm::vec3> GpuEndPoints();
  // The accepted end points (world units, voxel centres) in seed order.
  std::vector<glm::vec3> RunOnCpu(const Raster& raster, const glm::vec3& centre,
                                  const glm::vec3& scale) const;
  // One centre per object: identical points weigh, overlapping spheres of
  // radius r (the kernel's x) link, the best-scoring points absorb their
  // neighbours, and each group's weighted centroid is returned.
  std::vector<glm::vec3> ClusterPoints(const std::vector<glm::vec3>& points);
  // The same with each centre's weight (the end points it stands for).
  struct WeightedCentre {
    glm::vec3 position;
    float weight;
    // The distance from the centre to its object's surface (world units;
    // 0 until the counter reads it from the distance field).
    float radius = 0.0f;
    // The counter's tile it was found in (-1: none).
    int tile = -1;
  };
  std::vector<WeightedCentre> ClusterWeighted(const std::vector<glm::vec3>& points);
  // phase + 0.2 x done / total; each clustering adds 0.8 to the phase.
  float GetProgress() const;

  // The seed spacing on a tile of that scale: int(max(kernel, scale) / scale).
  glm::ivec3 SeedSpacing(const glm::vec3& scale) const;
  // At most this many windows per seed.
  static constexpr int kMaxWindows = 201;
  // The fixed kernel-size uniform of "Climber.cs".
  static constexpr int kGpuKernel = 10;
  // Overlap (intersection / union) of two spheres of radius r, d apart.
  static float SphereOverlap(float d, float r);

  // The inscribed radius at a world position of a tile's distance field
  // (the field less 127, in the smallest side of the tile's voxels); 0
  // outside the tile or outside objects.
  float InscribedRadius(const Raster& field, const glm::vec3& centre, const glm::vec3& scale,
                        const glm::vec3& position) const;

  const glm::vec3& GetKernel() const { return m_kernel; }
  const glm::vec3& GetVoxelSize() const { return m_voxelSize; }

 private:
  std::shared_ptr<VolumeTexture> m_texture;
  std::shared_ptr<Raster> m_raster;
  glm::vec3 m_voxelSize;
  glm::vec3 m_kernel;
  glm::vec3 m_scale{1.0f};
  glm::vec3 m_centre{0.0f};
  std::atomic<float> m_phase{0.0f};
  std::atomic<uint64_t> m_done{0};
  std::atomic<uint64_t> m_total{1};
};
