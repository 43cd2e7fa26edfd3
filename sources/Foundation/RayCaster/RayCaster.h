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
// What the thickness means: a ray enters the material at its first sample
// above a tenth of the reference gray level and leaves it at its last, so
// each surface lies at the outer foot of the blurred face, not halfway up
// it. With voxels about 1 um deep along the normal, a sheet whose face
// voxels are all or nothing reads about 0.7 um thicker than it is, and one
// whose face voxels hold their share of material (partial volume) 1.3 to
// 1.5 um thicker, whatever its tilt.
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
// Sites and export (RayCasterSites.cpp):
// - A measurement the user keeps becomes a site: its measures are stored in
//   the results map under a site id (shown as id + 1), its box is drawn, and
//   a label with the derived measures hangs beside it on a grabbable handle.
//   Results and sites live in memory only; the table and the picture are the
//   only way they leave the program.
// - The export writes one table per request (not one per frame while the
//   picture is pending), into the folder "RayCaster" of the Documents
//   location, which it creates. A table that cannot be written is logged
//   with its path and shown as a failure notice, never as "Exported CSV".
//   The picture is written by a worker of the task pool, which clears the
//   request once the PNG stands; a capture that never arrives leaves the
//   request set.
//
// Per-frame update (RayCasterUpdate.cpp): analysis of fresh samples, the
// automatic store when previews are skipped, the export, follower mode (the
// box shared by a session or replayed by a narration), the cast on launch and
// the drawing. A follower's cast runs the octree driver inside the update for
// at most 2 s or 120 draws; "maxLevel" is lowered to 1 in memory only for
// that time (config.xml is not rewritten). When the bound is reached the
// measurement stays pending and the cast is tried again on the next frame. A
// shared transform that is not finite or is degenerate is ignored with a
// warning.
//
// Threads: engine thread only (the per-frame update, the ray-caster tool and
// the octree driver's draw all run there), except the picture task, which
// only clears the export request (an atomic flag shared with the task).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class GeometryRenderer;
class UserGeometrySync;
class InteractivePointDualTransformation;
class VoxelProject;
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

  // A stored measurement.
  struct SiteResult {
    float averageThickness = 0.0f;
    float averageGrayLevel = 0.0f;
    float porosity = 0.0f;
    double siteGrayLevelSum = 0.0;
    float crossSectionalArea = 0.0f;
    double bandVoxelCount = 0.0;
    double bandGrayLevelSum = 0.0;
    glm::mat4 boxTransform{1.0f};
  };
  // A drawn site: its two labels, its box and its label handle (null for a
  // site made in follower mode or while a narration plays).
  struct Site {
    glm::ivec2 labelSize{0};
    SB::TexturePtr labelTexture;
    glm::ivec2 numberSize{0};
    SB::TexturePtr numberTexture;
    glm::mat4 boxTransform{1.0f};
    std::shared_ptr<InteractivePointDualTransformation> handle;
    // The label's result text (UTF-8), as rendered.
    std::string text;
  };

  // Generates the map texture when a GL context is current.
  explicit RayCaster(Core* core);
  // Removes the sites' handles and publishes the identity transform.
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
  void SetMenuRefreshFlags(bool first, bool second) {
    m_menuRefresh[0] = first, m_menuRefresh[1] = second;
  }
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

  // ---- Per-frame update and display ----
  void Update(float dt);
  // The live box in world space (a null record: a temporary one).
  void DrawBox(const glm::mat4& box, UserGeometrySync* record);
  void DrawBoxOutline(GeometryRenderer* renderer, UserGeometrySync* record, const glm::mat4& m,
                      float size);
  void DrawRays();
  void SetShowRays(bool show) { m_showRays = show; }
  bool GetShowRays() const { return m_showRays; }
  void SetSkipPreview(bool skip) { m_skipPreview = skip; }
  bool GetSkipPreview() const { return m_skipPreview; }
  bool GetLaunchHandled() const { return m_launchHandled; }
  // The box the cast on launch places in a project.
  static glm::mat4 LaunchBox(const VoxelProject& project);
  // How long a follower's cast may run the octree driver within one update.
  static constexpr double kFollowerWaitSeconds = 2.0;
  static constexpr int kFollowerWaitDraws = 120;
  // The draws the last follower cast ran (0 when none ran).
  int GetLastFollowerDraws() const { return m_lastFollowerDraws; }

  // ---- Sites, results and export ----
  void StoreResult();
  void AddSite(const glm::mat4& box);
  void DrawSites(GeometryRenderer* renderer);
  void ResetResults();
  void RemoveSites();
  void SetExportRequested(bool requested);
  bool GetExportRequested() const { return m_exportRequested->load(); }
  void ExportResults();
  const std::map<int32_t, SiteResult>& GetResults() const { return m_results; }
  const std::vector<Site>& GetSites() const { return m_sites; }
  int32_t GetNextSiteId() const { return m_nextSiteId; }
  // The table written by the last export request (empty before the first,
  // or when it could not be written) and the picture it asked for.
  const std::string& GetLastTablePath() const { return m_lastTablePath; }
  const std::string& GetLastPicturePath() const { return m_lastPicturePath; }

  // ---- Map texture ----
  void SetMapMode(int32_t mode) { m_mapMode = mode; }
  bool IsMapTextureReady() const;
  void BindMapTexture();

 private:
  bool CurrentProject(ProjectIO::Project& project, glm::vec3& stackSize) const;
  // Follower mode: the client is connected to a session or a narration plays.
  bool IsFollower() const;
  int ClientState() const;
  int NarrationState() const;
  void SetBothRefreshFlags() { m_menuRefresh[0] = m_menuRefresh[1] = true; }
  void Follow(VoxelProject* project);
  // Runs the octree driver until it served the sampling request or the
  // bound is reached; true when served.
  bool RunFollowerCast(VoxelProject* project);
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
  // Shared with the picture task, which clears it once the PNG is written.
  std::shared_ptr<std::atomic<bool>> m_exportRequested = std::make_shared<std::atomic<bool>>(false);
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
  std::map<int32_t, SiteResult> m_results;
  std::vector<Site> m_sites;
  int32_t m_nextSiteId = 0;
  // The current export request wrote its table and asked for its picture.
  bool m_exportStarted = false;
  std::string m_lastTablePath;
  std::string m_lastPicturePath;
  // A follower cast reached its bound: tried again on the next update.
  bool m_followerRetry = false;
  glm::mat4 m_lastFollowerBox{0.0f};
  int m_lastFollowerDraws = 0;
  // The last shared transform refused (warned about once).
  glm::mat4 m_refusedShared{0.0f};
  bool m_hasRefusedShared = false;
};
