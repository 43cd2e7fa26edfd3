#pragma once
// The automatic counter of a volume project: the region of interest (the
// whole volume without one) is cut into tiles that each fit one brick of
// the octree, every tile is smoothed and distance-transformed on the GPU in
// the finest resident brick that holds it, climbers run to the maxima of
// the distance field, and the clustered end points become the project's
// temporary counting points.
//
// Asynchronous runs filter one tile per frame in main-thread tasks of the
// project's task pool and climb and cluster each tile on its workers; the
// last worker merges the tiles' centres, and the centres are handed to the counting points on the
// main thread. Synchronous runs do everything inside Start. Centres of one
// object cut by a tile border are merged (MergeClose) in both modes, so both
// give the same centres.
//
// Start, the filtering and the destructor: main (GL) thread. The destructor
// stops the run: queued tiles are dropped and it waits for climbing workers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/AutoAnnotation/AutoCounting/Climber.h"
#include "Foundation/Voxels/ImageProcessing/Filters/DistanceFieldFilter.h"
#include "Foundation/Voxels/ImageProcessing/Filters/SeparableConvFilter.h"
#include "Projects/VoxelProject/VoxelProject.h"

class CountingPointManager;
class OctreeDriver;
class TaskManager;

class AutoCounterDisField : public VoxelProject::AutoCounterRun,
                            public std::enable_shared_from_this<AutoCounterDisField> {
 public:
  // `threshold`: a normalised intensity the caller has clamped to [1/255, 1].
  AutoCounterDisField(VoxelProject& project, TaskManager& pool, float threshold, bool asynchronous);
  ~AutoCounterDisField() override;

  // The factory a volume project makes its counter with.
  static VoxelProject::AutoCounterFactory MakeFactory();

  void Start() override { Run(); }
  int Run();
  // Asynchronous: 0.2 x tiles started / posted + 0.8 x tiles done / posted
  // (each tile is climbed and clustered on a worker); 1 once the run is
  // done, and for a run without tiles.
  float GetProgress() const override;
  // True once the centres are with the counting points (or there was
  // nothing to count).
  bool IsDone() const override;
  bool IsEmpty() const override { return m_noTiles; }

  // One tile as the steps hand it on.
  struct Tile {
    glm::ivec3 size{0};    // voxels of the brick, multiples of 4
    glm::ivec3 offset{0};  // first voxel in the brick
    glm::vec3 scale{1.0f};
    int node = 0;
    int level = 0;
    glm::vec3 centre{0.0f};  // world position of the tile's voxel box centre
    glm::vec3 worldMin{0.0f};
    glm::vec3 worldMax{0.0f};
  };
  struct ContainingNode {
    int id = 0;
    int level = 0;
    glm::vec3 min{0.0f};  // the box relative to the node, in the node's units
    glm::vec3 max{0.0f};
  };
  ContainingNode FindContainingNode(const glm::vec3& min, const glm::vec3& max) const;
  // The tile intervals [s, e) along one axis of `count` voxels from
  // `first`: at most 256 voxels, each within one brick of `block` voxels.
  static std::vector<std::pair<int, int>> AxisTiles(int first, int count, int block);
  // The tiles of the region, in run order, each in the brick it is read from.
  std::vector<Tile> MakeTiles() const;
  const std::pair<glm::vec3, glm::vec3>& GetRegion() const { return m_region; }
  int GetTilesPosted() const { return m_shared->tilesPosted; }

  // One object cut by a tile border leaves a centre in each tile: the part
  // holding the object's centre has the largest inscribed radius, and the
  // other parts' centres lie inside that sphere. Centres are taken by
  // decreasing radius (then weight), and one no farther from a kept centre
  // than the kept centre's radius is dropped; the order of the rest is kept.
  //
  // A cap cut off by a tile border may reach farther than that sphere (the
  // radius is quantised and measured inside one tile), so first a centre
  // lying within two voxels of a face its tile shares with another tile is
  // joined to the nearest centre of another tile when the object goes on
  // through that face (the neighbouring tile's voxels just across it are
  // inside an object) and the two are no farther apart than the sum of
  // their radii and a voxel; of each joined group the centre with the
  // largest radius (then weight) stays. Two touching objects are not
  // joined: a whole object's centre lies deeper than two voxels in its
  // tile, and a cut one's is joined to its own part across the face, the
  // nearest. `faces` is indexed by the centres' `tile`; without it only
  // the sphere rule applies.
  struct TileFaces {
    glm::vec3 min{0.0f};  // the tile's box (world units)
    glm::vec3 max{0.0f};
    glm::vec3 fieldMin{0.0f};  // the corner of its field's voxel grid
    glm::vec3 voxel{1.0f};     // the field's voxel sides
    glm::ivec3 size{0};        // the field's voxels
    // The field's voxel layers on the box faces (lower x, upper x, lower y,
    // ...), true where inside an object; each indexed by the other two
    // axes, the lower axis fastest. (Bits: a run over a large region keeps
    // them for every tile until its end.)
    std::vector<bool> layers[6];
    bool Valid() const { return size.x > 0 && size.y > 0 && size.z > 0; }
    // Whether the layer of face `face` holds an inside voxel within one
    // voxel of the point's projection on that face.
    bool InsideNear(int face, const glm::vec3& point) const;
  };
  static TileFaces ReadFaces(const Raster& field, const glm::vec3& fieldCentre,
                             const glm::vec3& voxel, const glm::vec3& tileMin,
                             const glm::vec3& tileMax);
  static std::vector<glm::vec3> MergeClose(const std::vector<Climber::WeightedCentre>& centres,
                                           const std::vector<TileFaces>& faces = {});

 private:
  // What the workers share with the counter; it outlives the counter while
  // a task holds it.
  struct Shared {
    explicit Shared(const glm::vec3& voxelSize, const glm::vec3& kernel)
        : climber(voxelSize, kernel) {}
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;          // climbing workers; mutex
    bool cancelled = false;  // mutex
    Climber climber;
    std::vector<Climber::WeightedCentre> centres;  // of the finished tiles; mutex
    std::vector<TileFaces> faces;                  // by tile; mutex
    uint64_t endPoints = 0;                        // their climbers' end points; mutex
    int tilesPosted = 1;
    int tilesDone = 0;  // mutex
    std::atomic<int> tilesStarted{0};
    std::atomic<bool> done{false};
  };
  // Filters a tile on the GPU: its distance field, also left in `texture`.
  std::shared_ptr<Raster> FilterOnGpu(const Tile& tile, std::shared_ptr<VolumeTexture>& texture);
  void FilterTile(const Tile& tile, int index);
  static void ClimbTile(const std::shared_ptr<Shared>& shared,
                        const std::weak_ptr<AutoCounterDisField>& owner, TaskManager* pool,
                        const std::shared_ptr<Raster>& raster, const Tile& tile, int index);
  void Deliver(const std::vector<glm::vec3>& centres);
  const VolumeTexture* ResidentTexture(int node) const;

  SeparableConvFilter m_smoothing;
  DistanceFieldFilter m_distance;
  std::shared_ptr<Shared> m_shared;
  OctreeDriver* m_octree = nullptr;
  std::shared_ptr<CountingPointManager> m_points;
  TaskManager* m_pool = nullptr;
  std::pair<glm::vec3, glm::vec3> m_region;
  glm::ivec3 m_blockSize{0};
  glm::vec3 m_dimensions{0.0f};
  glm::vec3 m_voxelSize{1.0f};
  int m_height = 0;
  int m_treeK = 8;
  bool m_asynchronous = true;
  bool m_noTiles = false;
  bool m_started = false;
  uint64_t m_startTime = 0;
};
