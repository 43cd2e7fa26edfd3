// Loading, editing, temporary points, the session mirror, the per-frame
// drawing and the proofreading operations of the counting-point manager.
#include "Foundation/CountingPointManager/CountingPointManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace {

// Point keys are this prefix plus the id, so id 42 is stored as countingPoints::42. The two keys
// below don't start with it, which is why deleting by prefix in EraseAllPoints leaves the id
// counter and the last temporary list alone.
constexpr const char* kPointPrefix = "countingPoints::";
constexpr const char* kNextIdKey = "countUniqueID";
constexpr const char* kLastTempKey = "lastTempPoints";
// Beyond this many points a committed batch is not mirrored to the session.
constexpr size_t kMaxPublishedAfterCommit = 3000;

// Points lying on a face of the box count as inside. box.first must hold the lower corner on each
// axis; with swapped corners nearly everything would be outside.
bool StrictlyOutside(const glm::vec3& p, const std::pair<glm::vec3, glm::vec3>& box) {
  return p.x < box.first.x || p.y < box.first.y || p.z < box.first.z || p.x > box.second.x ||
         p.y > box.second.y || p.z > box.second.z;
}

// Each plane is (normal, offset). With the plane (1, 0, 0, -5), a point at x = 3 gives -2 and is
// behind, while x = 5 gives 0 and is kept. An empty list puts nothing behind.
bool BehindAnyPlane(const glm::vec3& p, const std::vector<glm::vec4>& planes) {
  for (const glm::vec4& q : planes)
    if (q.x * p.x + q.y * p.y + q.z * p.z + q.w < 0.0f) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- wiring

bool CountingPointManager::IsGated() const {
  // While this is true, edits change the lists in memory but point records and the next id are
  // neither written to nor deleted from the database. Demo mode is enough by itself; otherwise an
  // active multiplayer session decides.
  if (ConfigManager::GetBoolVariable("demoMode")) return true;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return client && client->IsActiveState();
}

CountProofreader* CountingPointManager::Proofreader() const {
  return m_project ? m_project->GetCountProofreader().get() : nullptr;
}

// Sends the complete point list and colour counts rather than a difference, so the cost grows with
// the list. The next id is not part of it; ApplySharedState exchanges that separately.
void CountingPointManager::Publish() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  client->UpdateCountingPoints(m_points);
  client->UpdateCountingPointColorMap(m_countMap);
}

void CountingPointManager::SyncCountingPoints() { Publish(); }

// Returns false both when the database is closed and when the write fails. Call it after
// m_nextUniqueID has been advanced, since the stored value is the next free id and not the last
// one used.
bool CountingPointManager::StoreNextUniqueID() {
  return m_db.IsOpen() && m_db.PutExperimentInt(kNextIdKey, m_nextUniqueID);
}

void CountingPointManager::DeletePointKey(int uniqueID) {
  if (!m_db.IsOpen()) return;
  const std::string key = kPointPrefix + std::to_string(uniqueID);
  m_db.DeleteExperimentKey(key.c_str());
}

// ---------------------------------------------------------------- points

void CountingPointManager::InsertPoint(const glm::vec3& position, int color) {
  // The largest int is never handed out: giving it to a point would make the increment below
  // overflow. The check comes before any change, so a refused point leaves the list, grid and
  // counts untouched.
  if (m_nextUniqueID == std::numeric_limits<int>::max()) {
    Print(LOG_ERROR, "No counting-point id is left; the point is not added");
    return;
  }
  const ColorPoint point{position, color, m_nextUniqueID};
  m_points.push_back(point);
  // The grid keeps its own copies of the points, so a change to m_points has to be repeated there
  // or the radius searches would answer from old data.
  GridInsert(point);
  ++m_nextUniqueID;
  ++m_countMap[color];
  ++m_totalCount;
  if (!IsGated()) {
    StorePoint(point, ReadVoxelSize());
    StoreNextUniqueID();
  }
  Publish();
  // A manual edit drops the last proofreading session. Points committed by ClearTempPoints don't
  // do this, so StopProofreading can still read and store its session afterwards.
  if (CountProofreader* proofreader = Proofreader()) proofreader->ClearLastSession();
  m_showCount = true;
  m_menusDirty = {true, true};
}

// The point is taken by value, so its id stays usable after the matching element has been erased,
// even if the caller passed an element of m_points itself. Only the id selects what is erased;
// when no id matches, the publish and the session reset still happen.
void CountingPointManager::ErasePoint(ColorPoint point) {
  // The cast turns negative colours into large numbers, so one comparison refuses anything outside
  // 0 to 8. That includes the colour 9 that GetNearestPoint returns when it finds nothing.
  if (static_cast<unsigned>(point.color) > 8u) return;
  auto it = std::find_if(m_points.begin(), m_points.end(),
                         [&](const ColorPoint& p) { return p.uniqueID == point.uniqueID; });
  if (it != m_points.end()) {
    // The count of the colour the point has, whatever colour the caller
    // thinks it has.
    --m_countMap[it->color];
    --m_totalCount;
    // The grid copy goes first because the iterator still has to be valid here; after the erase on
    // the next line it no longer is.
    GridErase(*it);
    m_points.erase(it);
    if (!IsGated()) DeletePointKey(point.uniqueID);
  }
  Publish();
  if (CountProofreader* proofreader = Proofreader()) proofreader->ClearLastSession();
  m_menusDirty = {true, true};
}

void CountingPointManager::EraseAllPoints() {
  // m_nextUniqueID is deliberately not touched in this method, so points added later get fresh ids
  // instead of repeating those of the erased ones.
  if (!IsGated() && m_db.IsOpen()) m_db.DeleteExperimentKeysWithPrefix(kPointPrefix);
  ResetCountMap();
  m_points.clear();
  MarkGridStale();
  m_totalCount = 0;
  Publish();
  if (CountProofreader* proofreader = Proofreader()) proofreader->ClearLastSession();
  m_menusDirty = {true, true};
}

CountingPointManager::ColorPoint CountingPointManager::GetNearestPoint(
    const glm::vec3& position) const {
  // This is the result for an empty list: colour 9 and id -1, neither of which InsertPoint hands
  // out as an id or ErasePoint accepts as a colour.
  ColorPoint best{glm::vec3(0.0f), 9, -1};
  // Squared distances: the search starts at a distance of 1e12.
  float bestDistance = 1e24f;
  // A plain scan over all points, with no use of the grid and so no radius. The strict comparison
  // lets the earlier point win when two are equally near.
  for (const ColorPoint& p : m_points) {
    const glm::vec3 d = p.position - position;
    const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = p;
    }
  }
  return best;
}

// ---------------------------------------------------------------- temporary points

void CountingPointManager::AddTempPoint(const glm::vec3& position) {
  if (CountProofreader* proofreader = Proofreader()) proofreader->AddedPoint(true);
  m_tempPoints.push_back(position);
  m_showCount = true;
  m_menusDirty = {true, true};
}

// Clamps each point into the box axis by axis: with a box from 0 to 10, x = 12 becomes 10 and x =
// -1 becomes 0. Unlike AddTempPoint, this doesn't report the points to the proofreader.
void CountingPointManager::InsertTempPoints(const std::vector<glm::vec3>& points,
                                            const std::pair<glm::vec3, glm::vec3>& box) {
  m_tempPoints.reserve(m_tempPoints.size() + points.size());
  for (const glm::vec3& p : points)
    m_tempPoints.push_back(glm::min(glm::max(p, box.first), box.second));
  m_showCount = true;
  m_menusDirty = {true, true};
}

// Ends the life of the temporary list in one of two ways. With commit, each position becomes a
// stored point in m_autoCountColor with its own id. Without it, the list is kept as
// m_lastTempPoints and written to the database, from where ChooseTempPointsList can bring it back.
// The current list is empty and hidden afterwards in both cases.
void CountingPointManager::ClearTempPoints(bool commit) {
  if (commit) {
    // The gate and voxel size are read once for the batch, so all its points are handled alike and
    // the lookups aren't repeated per point.
    const bool gated = IsGated();
    const glm::vec3 voxelSize = ReadVoxelSize();
    size_t added = 0;
    for (const glm::vec3& p : m_tempPoints) {
      if (m_nextUniqueID == std::numeric_limits<int>::max()) {
        // The number logged is what remains: with 5 temporary points and 2 already added, it
        // reports 3. Those 3 are dropped when the list is cleared below.
        Print(LOG_ERROR, "No counting-point id is left; %zu temporary points are not added",
              m_tempPoints.size() - added);
        break;
      }
      const ColorPoint point{p, m_autoCountColor, m_nextUniqueID};
      m_points.push_back(point);
      GridInsert(point);
      ++m_nextUniqueID;
      ++m_countMap[m_autoCountColor];
      ++m_totalCount;
      ++added;
      if (!gated) StorePoint(point, voxelSize);
    }
    // The next id goes with the points: without it a reload would give
    // their ids again.
    if (!gated && added) StoreNextUniqueID();
    // The test is on the whole list after the commit, not on the size of the batch: 2999 points
    // are published, 3000 are not.
    if (m_points.size() < kMaxPublishedAfterCommit) Publish();
  } else {
    if (m_db.IsOpen()) {
      // The list is serialised into memory first because the database takes one contiguous value.
      // The writer lives in its own block, so it is gone before the bytes and their size are read.
      SB::FileHandle file(new SB::MemoryFileAppenable(), kLastTempKey);
      {
        SB::StreamWriter writer(file);
        SB::Serialize(writer, m_tempPoints);
      }
      const ProjectIO::ComposedKey key = m_db.ScopedKey(kLastTempKey);
      if (key.Ok())
        m_db.PutValue(key.c_str(), std::string_view(file.GetPointerConst(), file.GetSize()));
    }
    m_lastTempPoints = m_tempPoints;
  }
  m_tempPoints.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drawTempPoints = false;
}

// Settles the choice between the current and the previous temporary list. The previous one is
// deleted from memory and database whichever is chosen, so the choice can't be repeated.
void CountingPointManager::ChooseTempPointsList(bool keepCurrent) {
  if (!keepCurrent) m_tempPoints = m_lastTempPoints;
  if (m_db.IsOpen()) m_db.DeleteExperimentKey(kLastTempKey);
  m_lastTempPoints.clear();
  m_drawLastTempPoints = false;
}

void CountingPointManager::SetDrawTempPoints(bool draw) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drawTempPoints = draw;
}

bool CountingPointManager::GetDrawTempPoints() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_drawTempPoints;
}

// The conditions are evaluated once, at this call. The list must therefore be filled before
// drawing is switched on, and a later change of the setting has no effect until the next call.
void CountingPointManager::SetDrawLastTempPoints(bool on) {
  m_drawLastTempPoints =
      on && !m_lastTempPoints.empty() && ConfigManager::GetBoolVariable("showLastCountResult");
}

// ---------------------------------------------------------------- per frame

// Sections 7 and 8 and the shared next id come from other participants (or
// a recording): a list is taken only when it was read whole and its count
// fits the section's bytes, and an id only when it is one this manager can
// count up from. Anything else is logged and the lists stay as they are.
void CountingPointManager::ApplySharedState() {
  StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state) return;
  const StateSync::StateSlotTable& slots = state->GetSlots();
  try {
    std::vector<ColorPoint> points;
    if (slots.GetSection(7, points)) {
      // The section is taken as a 4-byte count followed by fixed-size entries. Testing for fewer
      // than 4 bytes first keeps the unsigned subtraction from wrapping, and dividing instead of
      // multiplying avoids overflow.
      const uint64_t bytes = slots.SectionSize(7);
      if (bytes < 4 || (bytes - 4) / ColorPoint::kEncodedSize < points.size())
        throw std::runtime_error("more points than the section holds");
      m_points = std::move(points);
      // The whole list was replaced, so single grid updates don't apply; the grid has to be built
      // again before the next radius search.
      MarkGridStale();
      m_totalCount = static_cast<int>(m_points.size());
    }
    std::map<int32_t, int32_t> counts;
    if (slots.GetSection(8, counts)) {
      const uint64_t bytes = slots.SectionSize(8);
      // Each entry is two 32-bit integers, hence 8 bytes. A section of 20 bytes has room for (20 -
      // 4) / 8 = 2 counts, so a map of 3 is refused.
      if (bytes < 4 || (bytes - 4) / 8 < counts.size())
        throw std::runtime_error("more colour counts than the section holds");
      m_countMap.clear();
      for (const auto& [id, count] : counts) m_countMap[id] = count;
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The shared counting points cannot be read (%s); the local ones are kept",
          error.what());
  }
  const int32_t shared =
      state->GetRecordValue<int32_t>(StateSync::RecordOffset::CountingPointUniqueID);
  // The higher id wins on both sides, which keeps ids unique across participants. With 12 here, a
  // shared 20 raises the local value to 20, while a shared 7 makes this side send out its 12. The
  // largest int is refused because InsertPoint could not count up from it.
  if (shared > m_nextUniqueID) {
    if (shared >= 0 && shared < std::numeric_limits<int32_t>::max()) {
      m_nextUniqueID = shared;
    } else {
      Print(LOG_ERROR, "The shared counting-point id %d is refused; %d is kept", shared,
            m_nextUniqueID);
    }
  } else if (shared < m_nextUniqueID) {
    // m_core needs no further check here: state was obtained through it, so it isn't null.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
      client->UpdateCountingPointUniqueID(m_nextUniqueID);
  }
}

void CountingPointManager::Update(float dt, GeometryRenderer* renderer, RoomManager* room,
                                  BaseProject* project) {
  CountProofreader* proofreader = project ? project->GetCountProofreader().get() : Proofreader();
  // 1.
  if (m_proofOutputTimer < 30.0f) m_proofOutputTimer += dt;
  // Outside proofreading, the results are printed for 30 seconds after StopProofreading sets the
  // timer to zero, or for as long as m_showLastProofOutput is on.
  if (m_state != 1 && !(m_proofOutputTimer >= 30.0f && !m_showLastProofOutput) && proofreader)
    proofreader->PrintResults(room);
  // 2.
  if (!m_showCount) return;
  // 3.
  StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  // Shared state is applied before the renderer check, so the lists follow the session even in a
  // frame that can't draw. It isn't applied while the count is hidden, since the method has
  // returned by then.
  if (state && state->GetIsNewState()) ApplySharedState();
  if (!renderer) return;
  // 4.
  std::vector<glm::vec4> planes;
  VoxelProject* volume = BaseProject::ToVoxelProject(project);
  if (OctreeDriver* octree = volume ? volume->GetOctree() : nullptr) {
    planes = octree->GetCutPlaneList();
    // Only the first GetCutPlaneCount entries are used: a list of 6 with a count of 2 is cut to 2.
    // Raising a negative count to 0 first matters, as the conversion to size_t would otherwise
    // make it huge.
    planes.resize(std::min(planes.size(), size_t(std::max(0, octree->GetCutPlaneCount()))));
  }
  std::shared_ptr<ROIManager> regions = project ? project->GetROIManager() : nullptr;
  std::pair<glm::vec3, glm::vec3> roi{glm::vec3(0.0f), glm::vec3(0.0f)};
  bool roiShown = false;
  if (regions) {
    roi = {regions->GetMin(), regions->GetMax()};
    roiShown = regions->GetShowRoi();
  }
  const bool proofreading = m_state == 1 && proofreader;
  std::pair<glm::vec3, glm::vec3> region{glm::vec3(0.0f), glm::vec3(0.0f)};
  if (proofreading) region = proofreader->GetRegionBox();
  const bool showAllProofPoints =
      proofreading && ConfigManager::GetBoolVariable("showAllProofPoints");
  const float radius = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
  // 5.
  if (!m_points.empty()) {
    // The colours' visibility and drawing colour, looked up once per frame.
    bool visible[9];
    glm::ivec3 colours[9];
    for (int id = 0; id < 9; ++id) {
      visible[id] = m_colorVisible[id];
      colours[id] = GetColorByID(id);
    }
    // The region of interest clips only while it is shown; a box that is merely defined hides
    // nothing.
    const bool clipROI = roiShown && !m_showOutsideROI;
    const bool clipPlanes = !m_showOutsideCutplanes && !planes.empty();
    for (const ColorPoint& p : m_points) {
      // The two arrays cover the ids 0 to 8. Shared points can carry other ids, which must not
      // index the arrays and go through the member lookups instead.
      const bool known = p.color >= 0 && p.color < 9;
      if (!(known ? visible[p.color] : m_colorVisible[p.color])) continue;
      // Points outside the proofreading region are either skipped or, with showAllProofPoints,
      // drawn at alpha 25 instead of 255 so that the region stands out.
      const bool outside = proofreading && StrictlyOutside(p.position, region);
      if (clipROI && StrictlyOutside(p.position, roi)) continue;
      if (clipPlanes && BehindAnyPlane(p.position, planes)) continue;
      if (outside && !showAllProofPoints) continue;
      renderer->AddVertex(
          p.position, radius,
          glm::ivec4(known ? colours[p.color] : GetColorByID(p.color), outside ? 25 : 255));
    }
    renderer->AddPoints();
  }
  // 6.
  bool drawTemp = false;
  {
    // The flag is copied under the lock and the lock released at once, so callers of
    // SetDrawTempPoints don't wait for the drawing.
    std::lock_guard<std::mutex> lock(m_mutex);
    drawTemp = m_drawTempPoints;
  }
  if (drawTemp && !m_tempPoints.empty()) {
    for (const glm::vec3& p : m_tempPoints) {
      if (!m_showOutsideCutplanes && BehindAnyPlane(p, planes)) continue;
      if (roiShown && !m_showOutsideROI && StrictlyOutside(p, roi)) continue;
      // Magenta marks unconfirmed points. During proofreading they take the colour they will have
      // once committed, m_autoCountColor, and are faded outside the region like the stored ones.
      glm::ivec4 colour(255, 0, 255, 255);
      if (proofreading) {
        const bool outside = StrictlyOutside(p, region);
        if (outside && !showAllProofPoints) continue;
        colour = glm::ivec4(GetColorByID(m_autoCountColor), outside ? 25 : 255);
      }
      renderer->AddVertex(p, radius, colour);
    }
    renderer->AddPoints();
  }
  // 7.
  if (m_drawLastTempPoints && !m_lastTempPoints.empty()) {
    // The previous list is drawn in cyan and in full: cut planes, region of interest and
    // proofreading region don't clip it.
    for (const glm::vec3& p : m_lastTempPoints)
      renderer->AddVertex(p, radius, glm::ivec4(0, 255, 255, 255));
    renderer->AddPoints();
  }
}

// ---------------------------------------------------------------- proofreading

void CountingPointManager::SetupProofreading() {
  CountProofreader* proofreader = Proofreader();
  if (!proofreader || !m_project) return;
  // The order is reset, bounds, then positions. The positions passed to Setup are already filtered
  // by the same box that SetBounds receives.
  proofreader->Reset();
  std::pair<glm::vec3, glm::vec3> box{glm::vec3(0.0f), glm::vec3(0.0f)};
  std::shared_ptr<ROIManager> regions = m_project->GetROIManager();
  if (regions && regions->GetIsRoiDrawn()) {
    box = {regions->GetMin(), regions->GetMax()};
  } else if (ITransformation* placement = m_project->GetTransformation()) {
    const std::pair<glm::vec3, glm::vec3> bounds = placement->GetBoundingBox();
    // The corners are sorted per axis because StrictlyOutside needs the lower one first, and a
    // transformed bounding box may give them in either order.
    box = {glm::min(bounds.first, bounds.second), glm::max(bounds.first, bounds.second)};
  }
  proofreader->SetBounds(box.first, box.second);
  std::vector<glm::vec3> positions;
  for (const ColorPoint& p : m_points) {
    // Points of hidden colours are left out, so the visibility set at this moment decides what is
    // proofread; later changes don't alter the positions already handed over.
    if (!m_colorVisible[p.color]) continue;
    if (StrictlyOutside(p.position, box)) continue;
    positions.push_back(p.position);
  }
  proofreader->Setup(positions);
}

void CountingPointManager::StartProofreading() {
  m_state = 1;
  if (CountProofreader* proofreader = Proofreader()) proofreader->Start();
  m_drawTempPoints = true;
}

void CountingPointManager::ResumeProofreading() {
  m_state = 1;
  if (CountProofreader* proofreader = Proofreader()) proofreader->Resume();
  m_drawTempPoints = true;
}

// Temporary points are committed first, then the state leaves proofreading, the session is stopped
// and stored, and the view is widened again. Setting the timer to zero at the end opens the
// 30-second result display in Update.
void CountingPointManager::StopProofreading() {
  // 1.
  ClearTempPoints(true);
  // 2.
  m_state = 0;
  // 3.-4.
  CountProofreader* proofreader = Proofreader();
  if (proofreader) {
    // The session is fetched after Stop. A gated manager or a closed database skips storing
    // without a message; only a failed write is logged.
    proofreader->Stop();
    if (!IsGated() && m_db.IsOpen() && !StoreProofSession(m_db, proofreader->GetLastSession()))
      Print(LOG_ERROR, "The proofreading session could not be stored in %s",
            m_db.GetDBPath().string().c_str());
  }
  // 5.
  m_menusDirty = {true, true};
  // 6.
  VoxelProject* volume = BaseProject::ToVoxelProject(m_project);
  std::shared_ptr<ROIManager> regions = m_project ? m_project->GetROIManager() : nullptr;
  // A drawn region is simply shown again. Otherwise the octree gets the full bounding box as its
  // region, the ROI option is switched off and the dense renderer is set to the box from 0 to 1.
  if (regions && regions->GetIsRoiDrawn()) {
    regions->SetShowRoi(true);
  } else if (volume) {
    if (ITransformation* placement = volume->GetTransformation()) {
      const std::pair<glm::vec3, glm::vec3> bounds = placement->GetBoundingBox();
      if (OctreeDriver* octree = volume->GetOctree())
        octree->SetRoi(glm::min(bounds.first, bounds.second),
                       glm::max(bounds.first, bounds.second));
    }
    if (RenderSchemes* schemes = volume->GetRenderSchemes())
      if (RenderSchemes::Render* render = schemes->GetCurrentRender())
        render->EnableOption("ROI", false, false);
    // The renderer is held weakly and may be gone already; lock gives an empty pointer then and
    // the step is skipped.
    if (std::shared_ptr<DenseVoxelRenderer> dvr = volume->GetDVR().lock())
      dvr->SetRoiBox(glm::vec3(0.0f), glm::vec3(1.0f), true);
  }
  // 7.
  m_proofOutputTimer = 0.0f;
}

// Temporary points are tried first and matched by exact position, so pass the coordinates that a
// nearest-point search returned, not recomputed ones. On such a match uniqueID is ignored;
// otherwise it alone selects the stored point.
void CountingPointManager::EraseProofPoint(const glm::vec3& position, int uniqueID) {
  CountProofreader* proofreader = Proofreader();
  auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), position);
  if (temp != m_tempPoints.end()) {
    m_tempPoints.erase(temp);
    if (proofreader) proofreader->AddedPoint(false);
    return;
  }
  if (proofreader) proofreader->DeletedPoint(true);
  auto it = std::find_if(m_points.begin(), m_points.end(),
                         [&](const ColorPoint& p) { return p.uniqueID == uniqueID; });
  if (it == m_points.end()) return;
  --m_totalCount;
  --m_countMap[it->color];
  GridErase(*it);
  m_points.erase(it);
  if (!IsGated()) DeletePointKey(uniqueID);
}

// The moved point goes to the end of the list. If no temporary point equals from, nothing is
// removed and to is still added.
void CountingPointManager::MoveProofPoint(const glm::vec3& from, const glm::vec3& to) {
  auto it = std::find(m_tempPoints.begin(), m_tempPoints.end(), from);
  if (it != m_tempPoints.end()) m_tempPoints.erase(it);
  m_tempPoints.push_back(to);
}

std::pair<int, glm::vec3> CountingPointManager::GetNearestProofPoint(
    const glm::vec3& position) const {
  // The id -2 stands for a temporary point, which has no id of its own. With both lists empty the
  // result is also -2, with the position at the origin.
  std::pair<int, glm::vec3> best{-2, glm::vec3(0.0f)};
  float bestDistance = 1e24f;  // squared, as above
  const auto consider = [&](const glm::vec3& p, int id) {
    const glm::vec3 d = p - position;
    const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = {id, p};
    }
  };
  // Temporary points are considered first, so one wins over a stored point at the same distance.
  for (const glm::vec3& p : m_tempPoints) consider(p, -2);
  for (const ColorPoint& p : m_points) consider(p.position, p.uniqueID);
  return best;
}

// ---------------------------------------------------------------- grid search

namespace {
// Cell indices are kept within +-2^20 so that three fit one 64-bit key.
constexpr int kCountingGridLimit = 1 << 20;
// A search that would visit more cells than a 7 x 7 x 7 block rebuilds the
// grid for its radius instead.
constexpr int kCountingGridMaxSpan = 3;
}  // namespace

glm::ivec3 CountingPointManager::GridCell(const glm::vec3& position) const {
  glm::ivec3 cell;
  for (int axis = 0; axis < 3; ++axis) {
    // floor rather than a plain cast keeps cells equally wide below zero: with a cell of 2, x = -3
    // gives -1.5 and cell -2, where a cast would give -1. Clamping happens in double, before the
    // conversion, because converting a value outside the int range is undefined.
    const double index = std::floor(static_cast<double>(position[axis]) / m_gridCell);
    cell[axis] = static_cast<int>(
        std::clamp(index, -static_cast<double>(kCountingGridLimit), kCountingGridLimit - 1.0));
  }
  return cell;
}

// Adding 2^20 moves a clamped index into 0 to 2^21 - 1, which is 21 bits, so -1 becomes 1048575
// and 0 becomes 1048576. Three such parts fill 63 bits without overlapping.
uint64_t CountingPointManager::GridKey(const glm::ivec3& cell) const {
  const auto part = [](int v) { return static_cast<uint64_t>(v + kCountingGridLimit) & 0x1FFFFF; };
  return part(cell.x) | part(cell.y) << 21 | part(cell.z) << 42;
}

// Being const doesn't make this read-only: it replaces the cached grid and cell size, and
// FindNearestPointWithin can trigger it. The radius becomes the cell size and is divided by later,
// so it must be positive and finite.
void CountingPointManager::BuildGrid(float radius) const {
  m_grid.clear();
  m_gridCell = radius;
  for (const ColorPoint& point : m_points) {
    if (!std::isfinite(point.position.x) || !std::isfinite(point.position.y) ||
        !std::isfinite(point.position.z))
      continue;  // never within any radius
    m_grid[GridKey(GridCell(point.position))].push_back(point);
  }
  m_gridValid = true;
}

void CountingPointManager::GridInsert(const ColorPoint& point) {
  // A stale grid needs no update, as the next radius search rebuilds it from m_points.
  if (!m_gridValid) return;
  const glm::vec3& p = point.position;
  if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
    m_grid[GridKey(GridCell(p))].push_back(point);
}

// Finds the cell from the position and the copy from the id, so the position must be the one the
// point was inserted with. The last entry fills the gap, which avoids shifting the rest, and an
// emptied cell is removed from the map.
void CountingPointManager::GridErase(const ColorPoint& point) {
  if (!m_gridValid) return;
  const auto found = m_grid.find(GridKey(GridCell(point.position)));
  if (found == m_grid.end()) return;
  std::vector<ColorPoint>& cell = found->second;
  const auto it = std::find_if(cell.begin(), cell.end(), [&](const ColorPoint& p) {
    return p.uniqueID == point.uniqueID;
  });
  if (it == cell.end()) return;
  *it = cell.back();
  cell.pop_back();
  if (cell.empty()) m_grid.erase(found);
}

bool CountingPointManager::FindNearestPointWithin(const glm::vec3& position, float radius,
                                                  ColorPoint& found) const {
  if (!(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(position.x) ||
      !std::isfinite(position.y) || !std::isfinite(position.z) || m_points.empty())
    return false;
  // A cell as large as the radius: the answer lies in the 27 cells around
  // the position's. A radius far from the cell size builds the grid anew.
  if (!m_gridValid || radius > kCountingGridMaxSpan * m_gridCell || radius < 0.25f * m_gridCell)
    BuildGrid(radius);
  // With a cell of 2, a radius of 5 gives ceil(2.5) = 3 cells each way, the 7 x 7 x 7 limit. A
  // radius of 7 exceeds 3 * 2 and would already have rebuilt the grid, bringing the span down to
  // 1.
  const int span = static_cast<int>(std::ceil(radius / m_gridCell));
  const glm::ivec3 centre = GridCell(position);
  // Starting at the squared radius makes the limit exclusive: a point exactly at the radius isn't
  // found. When nothing is nearer, found keeps the caller's value.
  float best = radius * radius;
  bool any = false;
  for (int dz = -span; dz <= span; ++dz)
    for (int dy = -span; dy <= span; ++dy)
      for (int dx = -span; dx <= span; ++dx) {
        const auto cell = m_grid.find(GridKey(centre + glm::ivec3(dx, dy, dz)));
        if (cell == m_grid.end()) continue;
        for (const ColorPoint& p : cell->second) {
          const glm::vec3 d = p.position - position;
          const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
          if (distance < best) {
            best = distance;
            found = p;
            any = true;
          }
        }
      }
  return any;
}

bool CountingPointManager::FindNearestProofPointWithin(const glm::vec3& position, float radius,
                                                       std::pair<int, glm::vec3>& found) const {
  bool any = false;
  float best = radius * radius;
  for (const glm::vec3& p : m_tempPoints) {
    const glm::vec3 d = p - position;
    const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
    if (distance < best) {
      best = distance;
      found = {-2, p};
      any = true;
    }
  }
  ColorPoint point;
  // The full radius is passed, not the smaller distance already reached. A very small value could
  // fall below a quarter of the cell size and force a rebuild of the grid.
  if (FindNearestPointWithin(position, radius, point)) {
    const glm::vec3 d = point.position - position;
    // Compared against the best temporary distance, so a stored point must be strictly nearer to
    // replace it.
    if (!any || d.x * d.x + d.y * d.y + d.z * d.z < best) {
      found = {point.uniqueID, point.position};
      any = true;
    }
  }
  return any;
}
