/*
 * Counts objects in a volume: the region is cut into tiles, each tile is smoothed and turned into
 * a distance field, a climber finds centres in it, and the centres are merged and delivered as
 * temporary counting points. The synchronous Run does this in one call. The asynchronous one
 * queues FilterTile on the main thread, which passes the field to ClimbTile on the pool; the last
 * tile to finish merges and sends the result back to Deliver on the main thread. The Shared block
 * holds the lists, counters and cancel flag, so tasks can outlive the counter.
 */
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/AutoCounterDisField.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTime.h"
#include "TaskManager/TaskManager.h"

namespace {

// How far an object reaches from a centre, for merging the parts a tile
// border cut: the inscribed radius is quantised to whole voxels and a cut
// part's centre sits on the border face, so one voxel of the tile is added.
float ObjectRadius(const Climber& climber, const Raster& field, const glm::vec3& centre,
                   const glm::vec3& scale, const glm::vec3& position) {
  // A radius of 0 stays 0 instead of gaining a voxel: MergeClose then lets such a centre drop only
  // centres at the very same place, and JoinAcrossTileFaces does not start from it.
  const float inscribed = climber.InscribedRadius(field, centre, scale, position);
  if (inscribed <= 0.0f) return 0.0f;
  const glm::vec3 voxel = climber.GetVoxelSize() * scale;
  return inscribed + std::min({voxel.x, voxel.y, voxel.z});
}

float AutoCounterPow(float base, int exponent) {
  return static_cast<float>(std::pow(static_cast<double>(base), exponent));
}

}  // namespace

AutoCounterDisField::AutoCounterDisField(VoxelProject& project, TaskManager& pool, float threshold,
                                         bool asynchronous)
    : m_smoothing(project.GetProjectFile().GetProjectDimensions(),
                  project.GetProjectFile().GetVoxelSize(), threshold),
      m_distance(project.GetProjectFile().GetVoxelSize(), threshold),
      m_octree(project.GetOctree()),
      m_points(project.GetCountingPointManager()),
      m_pool(&pool),
      m_asynchronous(asynchronous) {
  const ProjectIO::Project file = project.GetProjectFile();
  m_blockSize = file.GetBlockSize();
  m_dimensions = file.GetProjectDimensions();
  m_voxelSize = file.GetVoxelSize();
  m_height = file.GetPyramidHeight();
  // Anything but 4 counts as an octree. With 4 the tree splits x and y and leaves z whole, which
  // the m_treeK tests below allow for.
  m_treeK = file.GetTreeK() == 4 ? 4 : 8;
  glm::vec3 lo(0.0f), hi(0.0f);
  if (std::shared_ptr<ROIManager> roi = project.GetROIManager()) {
    lo = roi->GetMin();
    hi = roi->GetMax();
  }
  // An all-zero region, also the case without an ROI manager, stands for the whole volume, centred
  // on the origin.
  if (lo == glm::vec3(0.0f) && hi == glm::vec3(0.0f)) {
    lo = -m_dimensions * 0.5f;
    hi = m_dimensions * 0.5f;
  }
  m_region = {lo, hi};
  const glm::vec3 kernel =
      glm::max(ConfigManager::GetFloatVariable("autoCountKernel") / m_voxelSize, glm::vec3(1.0f));
  m_smoothing.SetKernel(kernel);
  m_smoothing.SetChannel(ConfigManager::GetIntVariable("autoCountChn"));
  m_shared = std::make_shared<Shared>(m_voxelSize, kernel);
  m_startTime = SB::GetTimeMicroseconds();
}

AutoCounterDisField::~AutoCounterDisField() {
  // Tiles still queued find the run cancelled and do nothing; climbing
  // workers are waited for, so none touches the project after this.
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  // Set under the mutex ClimbTile holds when it tests the flag and raises active: a task either
  // sees the flag or is already counted and waited for.
  m_shared->cancelled = true;
  m_shared->idle.wait(lock, [this] { return m_shared->active == 0; });
}

VoxelProject::AutoCounterFactory AutoCounterDisField::MakeFactory() {
  return [](VoxelProject& project, TaskManager& pool, float threshold,
            bool asynchronous) -> std::shared_ptr<VoxelProject::AutoCounterRun> {
    if (!project.GetOctree() || !project.GetCountingPointManager()) return nullptr;
    return std::make_shared<AutoCounterDisField>(project, pool, threshold, asynchronous);
  };
}

// Cuts count voxels from first into consecutive half-open ranges. With first 100, count 300 and
// block 256 they are 100-256 and 256-400; with 0, 200 and 80 they are 0-80, 80-160 and 160-200.
std::vector<std::pair<int, int>> AutoCounterDisField::AxisTiles(int first, int count, int block) {
  std::vector<std::pair<int, int>> tiles;
  if (count <= 0 || block <= 0) return tiles;
  const int extent = std::min(count, 256);
  const int end = first + count;
  int s = first;
  while (true) {
    // At most 256 voxels, and never past the next brick border: a tile
    // spanning bricks would be read from a coarser brick at a fraction of
    // the resolution, where small objects vanish (with blocks that do not
    // divide 256, such as 80, most tiles would).
    const int e = std::min({s + extent, end, (s / block + 1) * block});
    tiles.emplace_back(s, e);
    if (e - first >= count) break;
    s = e;
  }
  return tiles;
}

// Walks down from the root while some child box holds the whole tile, so a tile that crosses a
// split plane stays at the level above it. The tile's box comes back in the node's own
// coordinates: measured from the node's corner and divided by 2 for each level above the finest
// (along z only in an octree).
AutoCounterDisField::ContainingNode AutoCounterDisField::FindContainingNode(
    const glm::vec3& min, const glm::vec3& max) const {
  glm::vec3 boxMin = -m_dimensions * 0.5f;
  glm::vec3 boxMax = m_dimensions * 0.5f;
  ContainingNode found;
  bool descended = true;
  for (int level = 0; level < m_height && descended; ++level) {
    descended = false;
    const glm::vec3 mid = (boxMin + boxMax) * 0.5f;
    for (int j = 0; j < m_treeK; ++j) {
      glm::vec3 cMin = boxMin, cMax = boxMax;
      // The bits of j choose the upper half along x, y and z: in an octree j = 5 is upper x, lower
      // y, upper z.
      const bool upper[3] = {j % 2 == 1, (j / 2) % 2 == 1, m_treeK == 8 && j / 4 == 1};
      for (int a = 0; a < 3; ++a) {
        if (a == 2 && m_treeK != 8) continue;
        if (upper[a])
          cMin[a] = mid[a];
        else
          cMax[a] = mid[a];
      }
      if (glm::all(glm::lessThanEqual(cMin, min)) && glm::all(glm::greaterThanEqual(cMax, max))) {
        boxMin = cMin;
        boxMax = cMax;
        // Children of node p are numbered from m_treeK * p + 1: child 3 of node 2 in an octree is
        // 20. MakeTiles undoes this with (20 - 1) / 8 = 2 and remainder 3.
        found.id = m_treeK * found.id + j + 1;
        found.level = level + 1;
        descended = true;
        break;
      }
    }
  }
  const int up = m_height - found.level;
  const glm::vec3 divisor(AutoCounterPow(2.0f, up), AutoCounterPow(2.0f, up),
                          AutoCounterPow(m_treeK == 8 ? 2.0f : 1.0f, up));
  found.min = (min - boxMin) / divisor;
  found.max = (max - boxMin) / divisor;
  return found;
}

// A texture counts as present only if its tag matches the octree's current frame. The pointer
// leads into the node's record and is not owned.
const VolumeTexture* AutoCounterDisField::ResidentTexture(int node) const {
  if (!m_octree) return nullptr;
  OctreeDriver::NodeRecord* record = m_octree->GetNodeByID(node);
  if (!record || !record->loaded || !record->texture.IsValid() ||
      record->texture.GetTag() != m_octree->GetFrame())
    return nullptr;
  return &record->texture;
}

std::vector<AutoCounterDisField::Tile> AutoCounterDisField::MakeTiles() const {
  std::vector<Tile> tiles;
  const bool lowRes = ConfigManager::GetBoolVariable("autoCountUseLowRes");
  glm::ivec3 n, f;
  const glm::vec3 inverse = 1.0f / m_voxelSize;
  for (int a = 0; a < 3; ++a) {
    const float extent = (m_region.second[a] - m_region.first[a]) * inverse[a];
    // World coordinates have their origin at the volume's centre, hence the half dimension: with
    // dimension 100, voxel 0.5 and a region from -20 the first voxel is (-20 + 50) * 2 = 60.
    const float start = (m_region.first[a] + m_dimensions[a] * 0.5f) * inverse[a];
    // NaN or out of range: nothing to count on that axis.
    n[a] = std::isfinite(extent) && extent > 0.0f && extent < 1e9f ? static_cast<int>(extent) : 0;
    f[a] = std::isfinite(start) && std::fabs(start) < 1e9f ? static_cast<int>(start) : 0;
  }
  if (n.x <= 0 || n.y <= 0 || n.z <= 0) return tiles;
  const auto xs = AxisTiles(f.x, n.x, m_blockSize.x);
  const auto ys = AxisTiles(f.y, n.y, m_blockSize.y);
  const auto zs = AxisTiles(f.z, n.z, m_blockSize.z);
  for (const auto& [sx, ex] : xs) {
    for (const auto& [sy, ey] : ys) {
      for (const auto& [sz, ez] : zs) {
        Tile tile;
        tile.worldMin = glm::vec3(sx, sy, sz) * m_voxelSize - m_dimensions * 0.5f;
        tile.worldMax = glm::vec3(ex, ey, ez) * m_voxelSize - m_dimensions * 0.5f;
        ContainingNode node = FindContainingNode(tile.worldMin, tile.worldMax);
        // Coarsen to the nearest resident ancestor (every tile in the root
        // with "autoCountUseLowRes"); nothing is loaded for counting.
        const float unit = AutoCounterPow(2.0f, -m_height);
        // The loop ends at the root even if that is not resident; FilterOnGpu then takes the
        // root's texture if it is valid.
        while ((lowRes || !ResidentTexture(node.id)) && node.level > 0) {
          const int r = (node.id - 1) % m_treeK;
          node.id = (node.id - 1) / m_treeK;
          node.level -= 1;
          // unit * m_dimensions is the size of a finest brick, and so the extent of a brick in its
          // own coordinates. A position moves by that extent if the child is an upper one, then
          // halves: with extent 64, 10 in an upper child is (10 + 64) / 2 = 37 in the parent.
          glm::vec3 shift(
              static_cast<float>(r % 2) * unit * m_dimensions.x,
              static_cast<float>(m_treeK == 4 ? r / 2 : (r / 2) % 2) * unit * m_dimensions.y,
              m_treeK == 8 ? static_cast<float>(r / 4) * unit * m_dimensions.z : 0.0f);
          node.min += shift;
          node.max += shift;
          const glm::vec3 halve(0.5f, 0.5f, m_treeK == 8 ? 0.5f : 1.0f);
          node.min *= halve;
          node.max *= halve;
        }
        const glm::vec3 loExact = node.min / m_voxelSize;
        const glm::vec3 hiExact = node.max / m_voxelSize;
        glm::ivec3 lo, hi;
        for (int a = 0; a < 3; ++a) {
          lo[a] = static_cast<int>(std::round(loExact[a]));
          hi[a] = static_cast<int>(std::round(hiExact[a]));
        }
        tile.size = (hi - lo + 3) / 4 * 4;
        if (tile.size.x <= 0 || tile.size.y <= 0 || tile.size.z <= 0) continue;
        tile.offset = lo;
        const int up = m_height - node.level;
        tile.scale = glm::vec3(AutoCounterPow(2.0f, up), AutoCounterPow(2.0f, up),
                               AutoCounterPow(m_treeK == 8 ? 2.0f : 1.0f, up));
        tile.node = node.id;
        tile.level = node.level;
        // The centre of the voxel box the filters really read (rounded to
        // whole voxels and whole work groups), so climber positions land on
        // their voxels.
        tile.centre = tile.worldMin + (glm::vec3(lo) + glm::vec3(tile.size) * 0.5f - loExact) *
                                          m_voxelSize * tile.scale;
        tiles.push_back(tile);
      }
    }
  }
  return tiles;
}

// Runs both filters on one tile: smoothing writes into a new texture, and the distance stage takes
// that texture as input and the raster smoothing returned as output. Null means no brick or a
// failed filter. The texture goes back to the caller because the synchronous run hands it to the
// climber.
std::shared_ptr<Raster> AutoCounterDisField::FilterOnGpu(const Tile& tile,
                                                         std::shared_ptr<VolumeTexture>& texture) {
  const VolumeTexture* input = ResidentTexture(tile.node);
  if (!input && m_octree) {
    // (The root may be present without this frame's tag.)
    OctreeDriver::NodeRecord* record = m_octree->GetNodeByID(tile.node);
    if (record && record->texture.IsValid()) input = &record->texture;
  }
  if (!input) {
    Print(LOG_WARNING, "Automatic counting: no brick holds the tile at node %d; it is not counted",
          tile.node);
    return nullptr;
  }
  m_smoothing.SetRegion(tile.offset, tile.size, tile.scale);
  m_smoothing.SetInput(input);
  texture = std::make_shared<VolumeTexture>();
  m_smoothing.SetOutputTexture(texture);
  std::shared_ptr<Raster> raster = m_smoothing.Apply();
  if (!raster) return nullptr;
  m_distance.SetInputTexture(texture);
  m_distance.SetOutputRaster(raster);
  return m_distance.Apply();
}

// A counter runs once; later calls do nothing. The synchronous run has delivered its centres on
// return, while the asynchronous one returns as soon as the tiles are queued.
int AutoCounterDisField::Run() {
  if (m_started) return 0;
  m_started = true;
  Shared& shared = *m_shared;
  const std::vector<Tile> tiles = MakeTiles();
  if (tiles.empty()) {
    // Nothing to count: the run is over at once.
    m_noTiles = true;
    shared.tilesPosted = 0;
    shared.done = true;
    return 0;
  }
  if (m_asynchronous) {
    shared.centres.clear();
    // One slot per tile, made before the first task is queued, so ClimbTile can write its own by
    // index. tilesPosted must also be set by then: the last tile is known by tilesDone reaching
    // it.
    shared.faces.assign(tiles.size(), TileFaces());
    shared.tilesPosted = static_cast<int>(tiles.size());
    shared.tilesDone = 0;
    shared.tilesStarted = 0;
    // Queued tasks hold a weak pointer, so they do not keep the counter alive; if it is gone they
    // do nothing.
    std::weak_ptr<AutoCounterDisField> self = weak_from_this();
    for (size_t i = 0; i < tiles.size(); ++i) {
      const Tile tile = tiles[i];
      const int index = static_cast<int>(i);
      m_pool->AddMainThreadTask(new std::function<void()>([self, tile, index] {
        if (std::shared_ptr<AutoCounterDisField> counter = self.lock())
          counter->FilterTile(tile, index);
      }));
    }
    return 0;
  }
  std::vector<Climber::WeightedCentre> centres;
  std::vector<TileFaces> faces(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& tile = tiles[i];
    std::shared_ptr<VolumeTexture> texture;
    std::shared_ptr<Raster> field = FilterOnGpu(tile, texture);
    if (!field) continue;
    shared.climber.SetInputs(texture, field, tile.centre, tile.scale);
    std::vector<Climber::WeightedCentre> found =
        shared.climber.ClusterWeighted(shared.climber.GpuEndPoints());
    for (Climber::WeightedCentre& c : found) {
      c.radius = ObjectRadius(shared.climber, *field, tile.centre, tile.scale, c.position);
      c.tile = static_cast<int>(i);
    }
    centres.insert(centres.end(), found.begin(), found.end());
    faces[i] = ReadFaces(*field, tile.centre, m_voxelSize * tile.scale, tile.worldMin,
                         tile.worldMax);
  }
  Deliver(MergeClose(centres, faces));
  return 0;
}

// Does the filtering, then leaves the climbing to a pool task. That task gets the shared block, a
// weak pointer and copies rather than this, since it may run after the counter is gone.
void AutoCounterDisField::FilterTile(const Tile& tile, int index) {
  std::shared_ptr<VolumeTexture> texture;
  std::shared_ptr<Raster> field = FilterOnGpu(tile, texture);
  m_smoothing.Release();
  m_distance.Release();
  // A tile that could not be filtered still ends, empty, so the run ends.
  if (!field) field = std::make_shared<Raster>();
  std::shared_ptr<Shared> shared = m_shared;
  std::weak_ptr<AutoCounterDisField> self = weak_from_this();
  TaskManager* pool = m_pool;
  m_pool->AddTask(new TaskManager::Task(
      [shared, self, pool, field, tile, index](std::function<void()>&) {
        ClimbTile(shared, self, pool, field, tile, index);
      },
      "automatic counting tile"));
}

// Climbs one tile on a pool thread. It works through shared, so it needs no live counter. A task
// that finds the run cancelled returns before counting itself; tilesDone then stays short of
// tilesPosted, so nothing is merged or delivered.
void AutoCounterDisField::ClimbTile(const std::shared_ptr<Shared>& shared,
                                    const std::weak_ptr<AutoCounterDisField>& owner,
                                    TaskManager* pool, const std::shared_ptr<Raster>& raster,
                                    const Tile& tile, int index) {
  const glm::vec3& centre = tile.centre;
  const glm::vec3& scale = tile.scale;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->cancelled) return;
    ++shared->active;
  }
  ++shared->tilesStarted;
  std::vector<Climber::WeightedCentre> centres;
  size_t endPoints = 0;
  TileFaces faces;
  if (raster->Valid()) {
    const std::vector<glm::vec3> points = shared->climber.RunOnCpu(*raster, centre, scale);
    // Each tile is clustered on its own, as the synchronous run clusters
    // it, by a climber of its own (the shared one's progress is not this
    // tile's).
    Climber clustering(shared->climber.GetVoxelSize(), shared->climber.GetKernel());
    centres = clustering.ClusterWeighted(points);
    endPoints = points.size();
    for (Climber::WeightedCentre& c : centres) {
      c.radius = ObjectRadius(shared->climber, *raster, centre, scale, c.position);
      c.tile = index;
    }
    faces = ReadFaces(*raster, centre, shared->climber.GetVoxelSize() * scale, tile.worldMin,
                      tile.worldMax);
  }
  // Held to the end of the method, so one lock covers the lists, the counters and the merge by the
  // last tile. active falls only after the pool was last used, and the destructor can go on once
  // the lock is released.
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->centres.insert(shared->centres.end(), centres.begin(), centres.end());
  if (index >= 0 && static_cast<size_t>(index) < shared->faces.size())
    shared->faces[static_cast<size_t>(index)] = std::move(faces);
  shared->endPoints += endPoints;
  ++shared->tilesDone;
  if (shared->tilesDone == shared->tilesPosted && !shared->cancelled) {
    Print(LOG_INFO, "%d points before filtering", static_cast<int>(shared->endPoints));
    const std::vector<glm::vec3> merged = MergeClose(shared->centres, shared->faces);
    Print(LOG_INFO, "%d points after filtering", static_cast<int>(merged.size()));
    // The counting points belong to the main thread: the centres go there.
    pool->AddMainThreadTask(new std::function<void()>([owner, merged] {
      if (std::shared_ptr<AutoCounterDisField> counter = owner.lock()) counter->Deliver(merged);
    }));
  }
  --shared->active;
  shared->idle.notify_all();
}

// The done flag is set after the points are inserted, so whoever sees IsDone return true finds
// them there. It is set without m_points too, or the run would seem to go on for ever.
void AutoCounterDisField::Deliver(const std::vector<glm::vec3>& centres) {
  if (m_points) {
    m_points->InsertTempPoints(centres, m_region);
    m_points->SetDrawTempPoints(true);
    m_points->SetDrawLastTempPoints(true);
  }
  if (m_asynchronous)
    Print(LOG_INFO, "---------------------- time = %.2f s",
          static_cast<double>(SB::GetTimeMicroseconds() - m_startTime) * 1e-6);
  m_shared->done = true;
}

// With 10 tiles posted, 5 started and 2 done the asynchronous value is 0.2 * 0.5 + 0.8 * 0.2 =
// 0.26. The synchronous run shows 0.8 of the climber's progress until it is done.
float AutoCounterDisField::GetProgress() const {
  const Shared& shared = *m_shared;
  if (m_noTiles || shared.done.load()) return 1.0f;
  if (!m_asynchronous) return std::min(0.8f * shared.climber.GetProgress(), 1.0f);
  const float posted = static_cast<float>(std::max(shared.tilesPosted, 1));
  const float started = static_cast<float>(shared.tilesStarted.load());
  int done = 0;
  {
    std::lock_guard<std::mutex> lock(const_cast<Shared&>(shared).mutex);
    done = shared.tilesDone;
  }
  // (Below 1 until the centres are delivered.)
  return std::min(0.2f * started / posted + 0.8f * static_cast<float>(done) / posted, 0.999f);
}

bool AutoCounterDisField::IsDone() const { return m_shared->done.load(); }

// Takes a slice of the distance field at each of the six faces of the tile's box and keeps, per
// voxel, whether its byte is at least 128, which counts as inside. JoinAcrossTileFaces uses it to
// see whether an object goes on beyond a border. An invalid field, or one with other than one byte
// per voxel, gives the default TileFaces.
AutoCounterDisField::TileFaces AutoCounterDisField::ReadFaces(const Raster& field,
                                                              const glm::vec3& fieldCentre,
                                                              const glm::vec3& voxel,
                                                              const glm::vec3& tileMin,
                                                              const glm::vec3& tileMax) {
  TileFaces faces;
  if (!field.Valid() || field.GetBytesPerVoxel() != 1) return faces;
  const glm::ivec3 R = field.GetSize();
  faces.min = tileMin;
  faces.max = tileMax;
  faces.voxel = voxel;
  faces.size = R;
  faces.fieldMin = fieldCentre - glm::vec3(R) * 0.5f * voxel;
  const uint8_t* data = field.GetData();
  // Rows may be padded to an aligned length, so offsets use this stride and not R.x.
  const size_t row = static_cast<size_t>(field.GetScanLineSizeAligned());
  const size_t plane = row * static_cast<size_t>(R.y);
  for (int a = 0; a < 3; ++a) {
    // u and v are the two axes other than a, in ascending order; InsideNear must choose them
    // alike, as the layer is indexed v * R[u] + u.
    const int u = a == 0 ? 1 : 0;
    const int v = a == 2 ? 1 : 2;
    for (int upper = 0; upper < 2; ++upper) {
      // The field's voxel layer at the box face (the field may reach past
      // the box by its rounding to whole work groups).
      const float at = ((upper ? tileMax[a] : tileMin[a]) - faces.fieldMin[a]) / voxel[a];
      // A plane lies between two voxels, and an upper face belongs to the one before it: at 64 the
      // upper face reads layer 63, while a lower face at 0 reads layer 0.
      const int k = std::clamp(static_cast<int>(std::lround(at)) - upper, 0, R[a] - 1);
      std::vector<bool>& layer = faces.layers[2 * a + upper];
      layer.assign(static_cast<size_t>(R[u]) * static_cast<size_t>(R[v]), false);
      glm::ivec3 p(0);
      p[a] = k;
      for (p[v] = 0; p[v] < R[v]; ++p[v])
        for (p[u] = 0; p[u] < R[u]; ++p[u])
          layer[static_cast<size_t>(p[v]) * R[u] + p[u]] =
              data[static_cast<size_t>(p.z) * plane + static_cast<size_t>(p.y) * row +
                   static_cast<size_t>(p.x)] >= 128;
    }
  }
  return faces;
}

// Looks at the 3 by 3 voxels of one face layer around the point, which allows for a voxel of error
// in where the object meets the border. Voxels beyond the layer are left out.
bool AutoCounterDisField::TileFaces::InsideNear(int face, const glm::vec3& point) const {
  if (!Valid() || face < 0 || face >= 6) return false;
  const int a = face / 2;
  const int u = a == 0 ? 1 : 0;
  const int v = a == 2 ? 1 : 2;
  const std::vector<bool>& layer = layers[face];
  if (layer.size() != static_cast<size_t>(size[u]) * static_cast<size_t>(size[v])) return false;
  const float fu = (point[u] - fieldMin[u]) / voxel[u];
  const float fv = (point[v] - fieldMin[v]) / voxel[v];
  if (!std::isfinite(fu) || !std::isfinite(fv)) return false;
  const int cu = static_cast<int>(std::floor(fu));
  const int cv = static_cast<int>(std::floor(fv));
  for (int j = std::max(cv - 1, 0); j <= std::min(cv + 1, size[v] - 1); ++j)
    for (int i = std::max(cu - 1, 0); i <= std::min(cu + 1, size[u] - 1); ++i)
      if (layer[static_cast<size_t>(j) * size[u] + i]) return true;
  return false;
}

namespace {

// Joins the parts of objects cut by tile borders (see MergeClose); returns
// which centres stay.
std::vector<bool> JoinAcrossTileFaces(const std::vector<Climber::WeightedCentre>& centres,
                                      const std::vector<AutoCounterDisField::TileFaces>& faces) {
  // A centre close to a tile face is linked to the nearest fitting centre of another tile if the
  // field goes on inside across that face. Linked centres form groups, and one centre of each
  // group stays. Without faces, or with fewer than two centres, nothing is joined.
  const size_t n = centres.size();
  std::vector<bool> stays(n, true);
  if (faces.empty() || n < 2) return stays;
  auto tileOf = [&](size_t i) -> const AutoCounterDisField::TileFaces* {
    const int t = centres[i].tile;
    if (t < 0 || static_cast<size_t>(t) >= faces.size() || !faces[static_cast<size_t>(t)].Valid())
      return nullptr;
    return &faces[static_cast<size_t>(t)];
  };
  pointVec positions(n);
  float largest = 0.0f;
  float widest = 0.0f;  // the largest voxel side
  for (size_t i = 0; i < n; ++i) {
    positions[i] = {centres[i].position.x, centres[i].position.y, centres[i].position.z};
    if (std::isfinite(centres[i].radius)) largest = std::max(largest, centres[i].radius);
  }
  for (const AutoCounterDisField::TileFaces& f : faces)
    if (f.Valid()) widest = std::max({widest, f.voxel.x, f.voxel.y, f.voxel.z});
  const PointKDTree tree(positions);
  // The tiles by the planes of their lower and upper faces, for finding
  // the tiles across a face (+ 0 makes -0 and 0 one key).
  struct PlaneHash {
    size_t operator()(const std::pair<int, float>& k) const {
      return std::hash<float>()(k.second) * 3u + static_cast<size_t>(k.first);
    }
  };
  // The exact float works as a key because MakeTiles computes the end of one tile and the start of
  // the next from the same voxel number by the same formula.
  std::unordered_multimap<std::pair<int, float>, size_t, PlaneHash> byLower, byUpper;
  for (size_t t = 0; t < faces.size(); ++t) {
    if (!faces[t].Valid()) continue;
    for (int a = 0; a < 3; ++a) {
      byLower.emplace(std::make_pair(a, faces[t].min[a] + 0.0f), t);
      byUpper.emplace(std::make_pair(a, faces[t].max[a] + 0.0f), t);
    }
  }
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<size_t> near;
  for (size_t i = 0; i < n; ++i) {
    const AutoCounterDisField::TileFaces* own = tileOf(i);
    const Climber::WeightedCentre& c = centres[i];
    if (!own || !std::isfinite(c.radius) || !(c.radius > 0.0f)) continue;
    bool through = false;
    for (int face = 0; face < 6 && !through; ++face) {
      const int a = face / 2;
      const bool upper = face % 2 == 1;
      const float plane = upper ? own->max[a] : own->min[a];
      // A centre more than two voxels from the face is not taken for a part cut by it.
      if (std::fabs(c.position[a] - plane) > 2.0f * own->voxel[a]) continue;
      // The tiles on the other side of that face, and whether the object
      // goes on into one of them.
      auto range = (upper ? byLower : byUpper).equal_range(std::make_pair(a, plane + 0.0f));
      for (auto it = range.first; it != range.second; ++it) {
        const AutoCounterDisField::TileFaces& other = faces[it->second];
        if (&other == own) continue;
        glm::vec3 probe = c.position;
        // Half a voxel past the plane lies in the other tile's border layer. The face to ask there
        // is the opposite one: an upper face of this tile meets a lower face of the other.
        probe[a] = plane + (upper ? 0.5f : -0.5f) * other.voxel[a];
        bool within = true;
        for (int b = 0; b < 3; ++b)
          if (b != a) within = within && probe[b] >= other.min[b] && probe[b] <= other.max[b];
        if (within && other.InsideNear(2 * a + (upper ? 0 : 1), probe)) {
          through = true;
          break;
        }
      }
    }
    if (!through) continue;
    // The nearest centre of another tile that can be the same object.
    tree.RadiusSearchIndices(positions[i], largest + c.radius + widest, near);
    size_t best = n;
    float bestDistance = INFINITY;
    for (size_t j : near) {
      const Climber::WeightedCentre& m = centres[j];
      if (j == i || m.tile == c.tile || !std::isfinite(m.radius)) continue;
      const float d = glm::length(m.position - c.position);
      if (d <= m.radius + c.radius + widest && d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    if (best < n) parent[find(i)] = find(best);
  }
  // Of each group the centre with the largest radius, then weight, stays.
  std::vector<size_t> lead(n, n);
  for (size_t i = 0; i < n; ++i) {
    const size_t g = find(i);
    const size_t l = lead[g];
    // l == n means the group has no leader yet. On equal radius and weight the earlier centre
    // stays.
    if (l == n || centres[i].radius > centres[l].radius ||
        (centres[i].radius == centres[l].radius && centres[i].weight > centres[l].weight))
      lead[g] = i;
  }
  for (size_t i = 0; i < n; ++i) stays[i] = lead[find(i)] == i;
  return stays;
}

}  // namespace

// First joins parts cut by tile borders, then goes through the remaining centres from the largest
// radius down and drops one that lies in the sphere of a centre already kept. Its own radius does
// not matter: beside a kept centre of radius 5, one at distance 4 goes and one at distance 6 with
// radius 2 stays.
std::vector<glm::vec3> AutoCounterDisField::MergeClose(
    const std::vector<Climber::WeightedCentre>& centres, const std::vector<TileFaces>& faces) {
  const std::vector<bool> joined = JoinAcrossTileFaces(centres, faces);
  std::vector<size_t> order;
  order.reserve(centres.size());
  float largest = 0.0f;
  for (size_t i = 0; i < centres.size(); ++i) {
    if (!joined[i]) continue;
    order.push_back(i);
    if (std::isfinite(centres[i].radius)) largest = std::max(largest, centres[i].radius);
  }
  // Stable, so ties keep list order, which in the asynchronous run is the order in which the tiles
  // finished.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (centres[a].radius != centres[b].radius) return centres[a].radius > centres[b].radius;
    return centres[a].weight > centres[b].weight;
  });
  // Kept centres in a grid of cells of the largest radius: a kept centre
  // whose sphere holds p lies in one of the 27 cells around p's. (The
  // radius is measured to the nearest outside voxel's centre, half a voxel
  // beyond the surface, so a cut-off cap's centre may lie exactly on it.)
  const float cell = largest > 0.0f ? largest : 1.0f;
  struct CellHash {
    size_t operator()(const glm::ivec3& c) const {
      return static_cast<size_t>(c.x) * 73856093u ^ static_cast<size_t>(c.y) * 19349663u ^
             static_cast<size_t>(c.z) * 83492791u;
    }
  };
  std::unordered_multimap<glm::ivec3, size_t, CellHash> grid;
  std::vector<bool> kept(centres.size(), false);
  for (size_t i : order) {
    const glm::vec3 p = centres[i].position;
    // floor and not truncation: -0.5 and 0.5 must fall into different cells.
    const glm::ivec3 c(glm::floor(p / cell));
    bool inside = false;
    for (int dz = -1; dz <= 1 && !inside; ++dz)
      for (int dy = -1; dy <= 1 && !inside; ++dy)
        for (int dx = -1; dx <= 1 && !inside; ++dx) {
          auto range = grid.equal_range(c + glm::ivec3(dx, dy, dz));
          for (auto it = range.first; it != range.second && !inside; ++it)
            inside = glm::length(centres[it->second].position - p) <= centres[it->second].radius;
        }
    if (inside) continue;
    kept[i] = true;
    grid.emplace(c, i);
  }
  std::vector<glm::vec3> out;
  for (size_t i = 0; i < centres.size(); ++i)
    if (kept[i]) out.push_back(centres[i].position);
  return out;
}
