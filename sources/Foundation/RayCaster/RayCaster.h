#pragma once
// The ray caster: measures a layer of material (a sheet lying in the volume)
// inside a box that the user places in a volume project. A grid of parallel
// rays runs through the box from its top face (box y = +1) to its bottom face
// (y = -1); the octree driver samples every ray on the GPU and hands the
// samples back (SetRaySamples). The analysis finds where each ray enters and
// leaves the material, builds the two surfaces of the layer as collision
// meshes, measures the thickness along the mean normal of the top surface and
// classifies the voxels of the box to give the porosity and the gray-level
// sums.
//
// Spaces. Box space is the cube [-1, 1]^3, y the ray axis; the box transform
// maps it to project space (origin at the volume's centre, physical units);
// its columns 0 to 2 are the box's half-axes and column 3 its centre. A zero
// transform means no box.
//
// Choices made here:
// - A voxel's gray level is the first channel's sample in the project's own
//   raster type: 8-bit and 16-bit (and 32-bit, float) projects are summed
//   with their real values, not their first byte.
// - With no ray from the top surface meeting the bottom surface, the average
//   thickness is 0. With an empty middle band, the average gray level and the
//   porosity are 0. No measure is ever NaN.
// - Samples come from the GPU, tools and peers: non-finite values count as 0,
//   negative or non-finite weights refuse their sample (value 0), longer rays
//   are cut to the first ray's length, and samples with a short ray, with a
//   weight array of another shape, or whose ray count is not a square are
//   refused with a warning.
// - A zero or singular box transform (or pending transform) stops the
//   measures: nothing is computed, the previous measures stay.
// - The voxel region is clipped to the volume: voxels beyond the volume are
//   not classified (they would otherwise count as empty voxels), so a box
//   entirely outside the volume gives an empty region and zero sums. Each
//   voxel is placed at the full-resolution corner of the voxel actually read.
// - The map raster is never filled by any part of the engine, so
//   IsMapTextureReady stays false.
//
// Threads: engine thread only (the per-frame update, the ray-caster tool and
// the octree driver's draw all run there). Nothing is locked.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"

class Core;
namespace ProjectIO {
class Project;
}

class RayCaster {
 public:
  // One per ray, in ray order.
  struct RayResult {
    // Box-space y of the upper crossing of the material.
    float top = 0.0f;
    // Box-space y of the lower crossing; once measured, the ray's thickness
    // in project-space units.
    float bottom = 0.0f;
    // 0 after the analysis; then thickness / largest thickness, or -1 when
    // the ray's thickness was not measured.
    float normalizedThickness = 0.0f;
  };

  // Generates the map texture when a GL context is current.
  explicit RayCaster(Core* core);
  ~RayCaster();
  RayCaster(const RayCaster&) = delete;
  RayCaster& operator=(const RayCaster&) = delete;

  // ---- Box and ray grid ----
  void SetTransform(const glm::mat4& transform) { m_transform = transform; }
  const glm::mat4& GetTransform() const { return m_transform; }
  // The box before the octree driver enlarged the grid; the results are
  // cropped back to it.
  void SetPendingTransform(bool pending, const glm::mat4& transform);
  // About 0.8 rays per voxel along the box's x edge, 1 to 256 rays per side.
  void SetRayGridFromVoxelSize(const glm::vec3& voxelSize);
  glm::vec2 GetRayGridSize() const { return m_rayGridSize; }
  void SetRayGridSize(const glm::vec2& size) { m_rayGridSize = size; }
  float GetMaxRayGridSize() const { return 256.0f; }
  // The box's edge lengths.
  glm::vec3 GetBoxSize() const;

  // ---- Samples and analysis ----
  // Per ray and sample: accumulated values, a second channel (unused) and
  // accumulated weights, as read back by the octree driver.
  void SetRaySamples(const std::vector<std::vector<float>>& values,
                     const std::vector<std::vector<float>>& second,
                     const std::vector<std::vector<float>>& weights);
  void SetRayDistanceThresholds(const glm::vec2& thresholds);
  glm::vec2 GetRayDistanceThresholds() const { return m_distanceThresholds; }
  // Finds the crossings of every ray; computes the measures when some ray
  // has a thickness. The no-argument forms measure in the current project
  // of the core; the others in the given project, whose volume spans
  // `stackSize` project units.
  void AnalyseRays();
  void AnalyseRays(const ProjectIO::Project& project, const glm::vec3& stackSize);
  void ComputeMeasures();
  void ComputeMeasures(const ProjectIO::Project& project, const glm::vec3& stackSize);
  void ClearRayData();

  bool GetHasRayData() const { return m_hasRayData; }
  bool GetAnalysisPending() const { return m_analysisPending; }
  bool GetMeasurementPending() const { return m_measurementPending; }
  void SetMeasurementPending(bool pending) { m_measurementPending = pending; }
  std::vector<glm::vec4> GetIntenVsDisProfile() const { return m_intenVsDisProfile; }
  void SetMenuRefreshFlags(bool first, bool second) { m_menuRefresh[0] = first, m_menuRefresh[1] = second; }
  void GetMenuRefreshFlags(bool& first, bool& second) const {
    first = m_menuRefresh[0];
    second = m_menuRefresh[1];
  }

  // ---- The last measurement (read by the results and the tests) ----
  const std::vector<RayResult>& GetRayResults() const { return m_rayResults; }
  const std::vector<glm::vec2>& GetRayGrid() const { return m_rayGrid; }
  const std::vector<std::vector<float>>& GetRays() const { return m_rays; }
  const std::vector<float>& GetAverageProfile() const { return m_averageProfile; }
  int GetSamplesPerRay() const { return m_samplesPerRay; }
  float GetAverageThickness() const { return m_averageThickness; }
  double GetAverageGrayLevel() const { return m_averageGrayLevel; }
  double GetBandGrayLevelSum() const { return m_bandGrayLevelSum; }
  double GetBandVoxelCount() const { return m_bandVoxelCount; }
  float GetPorosity() const { return m_porosity; }
  double GetSiteGrayLevelSum() const { return m_siteGrayLevelSum; }
  float GetCrossSectionalArea() const { return m_crossSectionalArea; }
  glm::vec3 GetMeanNormal() const { return m_meanNormal; }
  bool GetHasPendingTransform() const { return m_hasPendingTransform; }
  // The region the last classification read: its level step (0 = full
  // resolution) and its size in voxels of that level.
  int GetLastLevelStep() const { return m_lastLevelStep; }
  glm::ivec3 GetLastRegionSize() const { return m_lastRegionSize; }
  uint64_t GetLastRegionBytes() const { return m_lastRegionBytes; }
  // Wall-clock seconds of the phases of the last ComputeMeasures.
  struct PhaseSeconds {
    double medianFilter = 0.0;
    double meshes = 0.0;  // crop, surfaces, normal, the three collision meshes
    double thickness = 0.0;
    double regionRead = 0.0;
    double classification = 0.0;
  };
  const PhaseSeconds& GetLastPhaseSeconds() const { return m_lastPhaseSeconds; }

  // ---- Map texture ----
  void SetMapMode(int32_t mode) { m_mapMode = mode; }
  bool IsMapTextureReady() const;
  void BindMapTexture();

 private:
  bool CurrentProject(ProjectIO::Project& project, glm::vec3& stackSize) const;
  // Steps 1 to 5 of the analysis; returns the largest distinct thickness h.
  float FindCrossings();

  Core* m_core;
  bool m_menuRefresh[2] = {false, false};
  glm::vec2 m_distanceThresholds{0.0f, 1.0f};
  std::vector<glm::vec4> m_intenVsDisProfile;
  std::vector<float> m_averageProfile;
  std::vector<std::vector<float>> m_rays;
  std::vector<RayResult> m_rayResults;
  std::vector<glm::vec2> m_rayGrid;
  Raster m_mapRaster;
  bool m_measurementPending = false;
  bool m_exportRequested = false;
  bool m_showRays = true;
  float m_averageThickness = 0.0f;
  double m_averageGrayLevel = 0.0;
  double m_bandGrayLevelSum = 0.0;
  double m_bandVoxelCount = 0.0;
  float m_porosity = 0.0f;
  double m_siteGrayLevelSum = 0.0;
  float m_crossSectionalArea = 0.0f;
  bool m_hasRayData = false;
  bool m_analysisPending = false;
  bool m_launchHandled = false;
  bool m_skipPreview = true;
  bool m_hasPendingTransform = false;
  glm::mat4 m_pendingTransform{1.0f};
  glm::vec3 m_meanNormal{0.0f};
  glm::mat4 m_transform{0.0f};
  glm::mat4 m_lastProjectTransform{1.0f};
  glm::vec2 m_rayGridSize{3.0f, 3.0f};
  int32_t m_samplesPerRay = 256;
  unsigned int m_mapTexture = 0;
  int32_t m_mapMode = 0;
  // The second sample channel and the weights as handed over (kept, unused).
  std::vector<std::vector<float>> m_second;
  std::vector<std::vector<float>> m_weights;
  int m_lastLevelStep = 0;
  glm::ivec3 m_lastRegionSize{0};
  uint64_t m_lastRegionBytes = 0;
  PhaseSeconds m_lastPhaseSeconds;
};
