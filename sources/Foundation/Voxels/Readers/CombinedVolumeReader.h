#pragma once
// CombinedVolumeReader: the core's main and attached volume projects as one
// volume, resampled on a common grid in world space as the two are placed in
// the scene, so that converting it gives what the user sees side by side.
//
// Channels: the main project's followed by the attached project's, or, in
// stitch mode, both merged by index (the larger value where both boxes hold
// the voxel). A project's box is its image box, the part of the brick
// pyramid its image fills (the box drawn in the scene): the padding to whole
// bricks holds no data and is left out. The grid: the world box around both
// projects' boxes, cut along its diagonal into GetSampleMagnitude() voxels
// (by default the larger of the two box diagonals counted in each project's
// voxels). Each voxel's centre is mapped into each project and sampled there
// with that project's own octree driver (the full-resolution voxel that
// holds it), so that a grid laid on a project's own voxels reads each of
// them once, the first included; a position on or beyond a project's box
// face gets nothing from that project. A project with fewer frames shows
// its last frame in the later ones (sampled again).
//
// Integer projects only: a float or half-float project, a missing main or
// attached volume project leave the reader unusable (GetProblem() says why,
// blocks read empty); GetCombinedDataProvider gives an empty provider then.
//
// Memory: while the reader lives each project's block cache is limited to a
// sixth of the physical memory available when it was made; the destructor
// hands back a quarter of the total.
//
// Threads: made and destroyed on the engine thread (it reads the scene's
// placements); blocks may be read from several threads at once (the
// conversion's plane reads): a read changes no member.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/Project.h"

class Core;
class OctreeDriver;
class UserCoordinateFrameTransformation;

class CombinedVolumeReader : public IReader {
 public:
  // Built from the core's main and attached projects as they are placed now.
  explicit CombinedVolumeReader(Core* core);
  ~CombinedVolumeReader() override;
  CombinedVolumeReader(const CombinedVolumeReader&) = delete;
  CombinedVolumeReader& operator=(const CombinedVolumeReader&) = delete;

  // "" when the reader can be read; otherwise what is missing or refused
  // (also more than four channels side by side, outside stitch mode).
  std::string GetProblem() const;
  // Both projects were found and taken; false when they cannot be read at all.
  bool IsBound() const { return m_problem.empty(); }

  using IReader::ReadBlock;
  // An empty raster for an unusable reader.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  float GetSampleMagnitude() const override { return m_magnitude; }
  // The number of voxels along the world box's diagonal; size and step follow.
  void SetSampleMagnitude(float magnitude) override;
  void SetStitchMode(bool stitch) override { m_stitch = stitch; }
  bool GetStitchMode() const { return m_stitch; }

  // The grid: its world box and the world distance between neighbouring
  // voxels along each axis. Voxel i's centre lies at min + step * (i + 0.5).
  glm::vec3 GetWorldMin() const { return m_worldMin; }
  glm::vec3 GetWorldMax() const { return m_worldMax; }
  glm::vec3 GetStep() const { return m_step; }

  // What a read needs of one project (public for the sampling helpers).
  struct Source {
    ProjectIO::Project project;
    std::unique_ptr<UserCoordinateFrameTransformation> placement;
    std::shared_ptr<OctreeDriver> driver;
    glm::mat4 worldToObject{1.0f};
    // The image box in object space.
    glm::vec3 boxMin{0.0f};
    glm::vec3 boxMax{0.0f};
    glm::vec3 voxelSize{1.0f};
    int channels = 0;
    int frames = 0;
    ProjectIO::DataType type = ProjectIO::UINT8;
    // The block cache's ceiling before the reader lowered it.
    uint64_t savedMaxCacheSize = 0;
    bool budgetLowered = false;
  };

 private:
  bool Bind(Core* core);
  void SetUpGrid();
  void LowerCacheBudgets();

  Source m_main;
  Source m_attached;
  glm::vec3 m_worldMin{3.4028235e38f};
  glm::vec3 m_worldMax{-3.4028235e38f};
  glm::vec3 m_direction{0.0f};
  glm::vec3 m_step{0.0f};
  float m_magnitude = 0.0f;
  bool m_stitch = false;
  std::string m_problem;
};

// A provider over a new combined reader of the core's two projects; an
// empty provider (test Valid()) when the reader cannot be read, with the
// reason logged as an error and, in the second form, handed back.
DataProvider GetCombinedDataProvider(Core* core);
DataProvider GetCombinedDataProvider(Core* core, std::string& problem);
