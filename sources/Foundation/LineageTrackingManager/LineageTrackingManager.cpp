// The lineage graph's records in the store, its loading, the lookup maps and
// the edits with their track bookkeeping.
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"

#include <cstdio>
#include <stdexcept>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

// Every point, link and track is a record of its own under one of the first three prefixes, so
// point 7 is kept under "lineageTrackingPoints::7". The fourth prefix is only read, and its keys
// only removed, while LoadFromDB converts older series.
constexpr const char* kPointPrefix = "lineageTrackingPoints::";
constexpr const char* kLinkPrefix = "lineageTrackingLinks::";
constexpr const char* kTrackPrefix = "lineageTrackingTracks::";
constexpr const char* kLegacyPrefix = "multiTracking::";

// The bytes are copied out of the memory file into the string, so the result stays valid after the
// file is gone at the end of the call.
template <class R>
std::string Encode(const R& record) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "lineage record");
  SB::StreamWriter writer(file);
  using SB::Serialize;
  Serialize(writer, record);
  return std::string(file.GetPointerConst(), file.GetSize());
}

// The reader works directly on the caller's bytes, which must therefore stay alive until the call
// returns; the record itself is returned by value.
template <class R>
R Decode(std::string_view bytes) {
  SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "lineage record");
  SB::StreamReader reader(file);
  R record;
  using SB::Serialize;
  Serialize(reader, record);
  return record;
}

std::string PointKey(int64_t id) { return kPointPrefix + std::to_string(id); }
std::string TrackKey(int64_t id) { return kTrackPrefix + std::to_string(id); }
// The parent id comes first, so the link from 3 to 4 ends in "3-4" and its reverse in "4-3": the
// two directions are separate records.
std::string LinkKey(const SB::Records::TrackingLink& link) {
  return kLinkPrefix + std::to_string(link.parentId) + "-" + std::to_string(link.childId);
}

}  // namespace

// ---------------------------------------------------------------- records

LineageTrackingManager::TrackingPoint LineageTrackingManager::MakePoint(int64_t id,
                                                                        int32_t timepoint,
                                                                        const glm::vec3& position) {
  TrackingPoint point;
  point.id = id;
  point.timepoint = timepoint;
  point.position = position;
  point.version = 0;
  return point;
}

LineageTrackingManager::TrackingTrack LineageTrackingManager::MakeTrack(int64_t id,
                                                                        int64_t firstPointId,
                                                                        const glm::ivec3& color) {
  TrackingTrack track;
  track.id = id;
  track.firstPointId = firstPointId;
  for (int i = 0; i < 3; ++i) track.color[i] = color[i];
  track.version = 0;
  return track;
}

glm::ivec3 LineageTrackingManager::ColorOf(const TrackingTrack& track) {
  return {track.color[0], track.color[1], track.color[2]};
}

LineageTrackingManager::LineageTrackingManager() : m_objectScene(std::make_shared<ObjectScene>()) {
  m_trackingGraph.m_version = 1;
}

LineageTrackingManager::~LineageTrackingManager() = default;

// ---------------------------------------------------------------- store

bool LineageTrackingManager::IsGateOpen() const {
  // A closed gate stops only the store: the edit methods still change the graph and the lookup
  // maps in memory. Demo mode closes it, and so does an active multiplayer client. Having no core
  // counts as having no client and leaves it open.
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return !(client && client->IsActiveState());
}

glm::vec3 LineageTrackingManager::ReadVoxelSize() const {
  return ProjectIO::ReadStoredVoxelSize(m_db);
}

std::string LineageTrackingManager::FullKey(const std::string& key) const {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "%s::%s", m_db.GetCurrentExperiment().c_str(), key.c_str());
  return buffer;
}

void LineageTrackingManager::PutBytes(const std::string& fullKey, const std::string& bytes) {
  // While LoadFromDB has set a batch, writes are only collected, and a failure shows up when the
  // batch is applied. Without a batch a closed store is passed over silently, and a failed write
  // throws.
  if (m_batch) {
    m_batch->Put(fullKey, bytes);
    return;
  }
  if (!m_db.IsOpen()) return;
  if (!m_db.PutValue(fullKey.c_str(), bytes))
    throw std::runtime_error("IO Error. The lineage record " + fullKey + " could not be stored");
}

// Takes the key without the experiment's name. The batch needs the full key, so it is built here
// for that branch only.
void LineageTrackingManager::DeleteKey(const std::string& key) {
  if (m_batch) {
    m_batch->Delete(FullKey(key));
    return;
  }
  if (!m_db.IsOpen()) return;
  if (!m_db.DeleteExperimentKey(key.c_str()))
    throw std::runtime_error("IO Error. The lineage record " + key + " could not be deleted");
}

void LineageTrackingManager::WritePointRecord(const std::string& fullKey,
                                              const TrackingPoint& point) {
  PutBytes(fullKey, Encode(point));
}

void LineageTrackingManager::WriteTrackRecord(const std::string& fullKey,
                                              const TrackingTrack& track) {
  PutBytes(fullKey, Encode(track));
}

void LineageTrackingManager::WriteEdgeRecord(const std::string& fullKey, const TrackingLink& link) {
  PutBytes(fullKey, Encode(link));
}

// Positions are kept in physical units in memory and in voxels in the store. With a voxel size of
// 0.5, a coordinate of 3.0 is stored as 6.0, and LoadFromDB multiplies it back to 3.0. The point
// is taken by value so that the division never reaches the graph.
void LineageTrackingManager::WritePointToDB(TrackingPoint point) {
  if (!IsGateOpen()) return;
  point.position /= ReadVoxelSize();
  WritePointRecord(FullKey(PointKey(point.id)), point);
}

void LineageTrackingManager::WriteLinkToDB(TrackingLink link) {
  if (!IsGateOpen()) return;
  WriteEdgeRecord(FullKey(LinkKey(link)), link);
}

void LineageTrackingManager::WriteTrackToDB(TrackingTrack track) {
  if (!IsGateOpen()) return;
  WriteTrackRecord(FullKey(TrackKey(track.id)), track);
}

void LineageTrackingManager::DeleteLinkFromDB(const TrackingLink& link) {
  if (IsGateOpen()) DeleteKey(LinkKey(link));
}

// The id is taken by value because DeletePoint passes the key of the very map entry that is erased
// here, and the id is still needed for the stored key afterwards. Entries of m_pointTrackMap that
// name the track are left alone; the callers remap or erase them.
void LineageTrackingManager::EraseTrack(int64_t track) {
  m_trackingGraph.tracks.erase(track);
  if (IsGateOpen()) DeleteKey(TrackKey(track));
}

// ---------------------------------------------------------------- loading

bool LineageTrackingManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  return LoadFromDB();
}

namespace {

// Calls f(key, value) for every non-empty value under the experiment's
// prefix, in key order; a failed scan throws its error.
template <class F>
void Scan(const ProjectIO::DBAccessor& db, const char* prefix, F&& f) {
  const ProjectIO::ComposedKey scoped = db.ScopedKey(prefix);
  if (!scoped.Ok()) throw std::runtime_error(std::string("no key can be made for ") + prefix);
  ProjectIO::DBIterator it(db, scoped.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    // Key and value are views into the iterator's current entry. A callback that keeps one past
    // its own call has to copy it, as the legacy scan does with its keys.
    const std::string_view key = it.GetKeyView();
    try {
      f(key, it.GetValueView());
    } catch (const std::exception& error) {
      // The key is put in front of the message so that the log line of a failed load names the
      // record that caused it.
      throw std::runtime_error(std::string(key) + ": " + error.what());
    }
  }
  // The loop also ends when the iterator fails. Without this test a scan broken off halfway would
  // pass for a complete, shorter graph.
  if (it.HasError()) throw std::runtime_error(it.GetErrorText());
}

}  // namespace

bool LineageTrackingManager::LoadFromDB() {
  // Everything is read into a graph of its own first, so that a record that
  // cannot be decoded leaves the graph in memory as it was.
  TrackingGraph graph;
  // The whole graph is replaced further down, so the version has to be carried over by hand.
  graph.m_version = m_trackingGraph.m_version;
  std::vector<OnionPointSeries> legacy;
  std::vector<std::string> legacyKeys;
  glm::vec3 voxelSize(1.0f);
  // With a closed store nothing is read, and the load goes on to replace the graph in memory with
  // an empty one.
  if (m_db.IsOpen()) {
    try {
      voxelSize = ReadVoxelSize();
      Scan(m_db, kPointPrefix, [&](std::string_view, std::string_view value) {
        TrackingPoint point = Decode<TrackingPoint>(value);
        point.position *= voxelSize;
        graph.points.insert_or_assign(point.id, point);
      });
      Scan(m_db, kLinkPrefix, [&](std::string_view, std::string_view value) {
        graph.links.insert(Decode<TrackingLink>(value));
      });
      Scan(m_db, kTrackPrefix, [&](std::string_view, std::string_view value) {
        const TrackingTrack track = Decode<TrackingTrack>(value);
        graph.tracks.insert_or_assign(track.id, track);
      });
      Scan(m_db, kLegacyPrefix, [&](std::string_view key, std::string_view value) {
        legacy.push_back(Decode<OnionPointSeries>(value));
        legacyKeys.emplace_back(key);
      });
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The lineage tracks cannot be loaded (%s); the graph is left as it was",
            error.what());
      return false;
    }
  }

  // Reading is finished, and only from here on does the state in memory change. The handles are
  // cleared with the old graph because their callbacks hold ids and links from it.
  m_trackingGraph = std::move(graph);
  ClearHandleGroups();
  bool stored = true;
  if (!legacy.empty()) {
    // The converted records and the removal of the old ones go to the store
    // together, so that a failure can neither lose a series nor convert it
    // twice at the next load.
    const bool gateOpen = IsGateOpen() && m_db.IsOpen();
    ProjectIO::DBAccessor::Batch batch;
    // From here until the pointer is reset, every write made through AddOnionSeries lands in the
    // local batch. With the gate closed the series are still converted in memory, but nothing is
    // stored and the old records remain.
    if (gateOpen) m_batch = &batch;
    ProjectIO::CoordinateFrame frame(voxelSize, glm::vec3(0.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::Center);
    frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    for (const OnionPointSeries& series : legacy)
      AddOnionSeries(series.m_framePositions, frame,
                     glm::ivec3(series.m_color[0], series.m_color[1], series.m_color[2]), true);
    // The batch is local to this block, so the member must not keep pointing at it once the
    // conversion is done.
    m_batch = nullptr;
    if (gateOpen) {
      // These keys come from the scan and already carry the experiment's name, so they go into the
      // batch as they are and not through DeleteKey, which would add the name again.
      for (const std::string& key : legacyKeys) batch.Delete(key);
      stored = m_db.Apply(batch, "lineage tracks converted from older series records");
      if (!stored)
        Print(LOG_ERROR,
              "The converted lineage series could not be stored; the older records stay and "
              "are converted again at the next load");
    }
  }
  // Must come after the conversion, because AddOnionSeries changes only the graph and leaves the
  // lookup maps behind.
  RebuildLookupMaps();
  return stored;
}

// ---------------------------------------------------------------- lookup maps

void LineageTrackingManager::ClearLookupMaps() {
  m_timepointPointsMap.clear();
  m_adjacencyList.clear();
  m_pointTrackMap.clear();
}

// Derives all three maps from the graph alone. In an adjacency entry, first holds the parents and
// second the children. A track covers its first point and then each following point as long as
// there is exactly one child and that child has exactly one parent. With links 1-2, 2-3 and 2-4, a
// track starting at 1 covers 1 and 2, while 3 and 4 are mapped only by tracks that start at them.
void LineageTrackingManager::RebuildLookupMaps() {
  ClearLookupMaps();
  for (const auto& [id, point] : m_trackingGraph.points)
    m_timepointPointsMap[point.timepoint].insert(id);
  for (const TrackingLink& link : m_trackingGraph.links) {
    m_adjacencyList[link.parentId].second.insert(link.childId);
    m_adjacencyList[link.childId].first.insert(link.parentId);
  }
  for (const auto& [id, track] : m_trackingGraph.tracks) {
    const int64_t start = track.firstPointId;
    int64_t p = start;
    m_pointTrackMap[p] = id;
    for (;;) {
      const int64_t c = OnlyChild(p);
      // Inside a chain every point has one parent, so a cycle can only come
      // back to the chain's first point.
      if (c == -1 && ChildCount(p) != 1) break;
      // A child with several parents is a merge and belongs to no parent's track, so the walk
      // stops before it.
      if (ParentCount(c) != 1 || c == start) break;
      p = c;
      m_pointTrackMap[p] = id;
    }
  }
}

// A point without an adjacency entry has no links, so a missing entry and an empty set both count
// as 0.
size_t LineageTrackingManager::ParentCount(int64_t id) const {
  const auto it = m_adjacencyList.find(id);
  return it == m_adjacencyList.end() ? 0 : it->second.first.size();
}

size_t LineageTrackingManager::ChildCount(int64_t id) const {
  const auto it = m_adjacencyList.find(id);
  return it == m_adjacencyList.end() ? 0 : it->second.second.size();
}

// The only child (-1 when the point has none or several; a child id of -1
// itself is told apart by ChildCount).
int64_t LineageTrackingManager::OnlyChild(int64_t id) const {
  const auto it = m_adjacencyList.find(id);
  if (it == m_adjacencyList.end() || it->second.second.size() != 1) return -1;
  return *it->second.second.begin();
}

int64_t LineageTrackingManager::OnlyParent(int64_t id) const {
  const auto it = m_adjacencyList.find(id);
  if (it == m_adjacencyList.end() || it->second.first.size() != 1) return -1;
  return *it->second.first.begin();
}

// ---------------------------------------------------------------- bookkeeping

int64_t LineageTrackingManager::NextPointId() const {
  // The maps are ordered by id, so the last entry holds the highest one. Ids are not reserved:
  // after the highest point is deleted its id is given out again, which is why DeletePoint has to
  // remove every link and map entry of the old point.
  return m_trackingGraph.points.empty() ? 0 : m_trackingGraph.points.rbegin()->first + 1;
}

int64_t LineageTrackingManager::NextTrackId() const {
  return m_trackingGraph.tracks.empty() ? 1 : m_trackingGraph.tracks.rbegin()->first + 1;
}

// Moves only firstPointId to the new track. The points further down its chain and the track it was
// on before are left to the caller; ReassignTrack takes care of both.
int64_t LineageTrackingManager::CreateTrack(int64_t firstPointId, const glm::ivec3& color) {
  const int64_t id = NextTrackId();
  const TrackingTrack track = MakeTrack(id, firstPointId, color);
  m_trackingGraph.tracks[id] = track;
  WriteTrackToDB(track);
  m_pointTrackMap[firstPointId] = id;
  return id;
}

namespace {

// The entry of `key`, looked for first right after `it`: a track whose ids
// ascend along its chain (as placed or imported) is walked entry by entry.
template <class Map>
typename Map::iterator NextEntry(Map& map, typename Map::iterator it, int64_t key) {
  // Gives the same result as a plain find. Looking at the neighbour first only spares the search
  // when ids follow each other along the chain.
  if (it != map.end()) {
    const auto next = std::next(it);
    if (next != map.end() && next->first == key) return next;
  }
  return map.find(key);
}

}  // namespace

// Re-derives p's track (t: the track p continues, -1 for a track of its
// own) and carries the change down p's chain. A loop, not recursion: a
// track may be as long as the graph.
void LineageTrackingManager::ReassignTrack(int64_t p, int64_t t) {
  // Each pass settles one point and then hands its new track to the only child. Example: the chain
  // 1-2-3 is on track 1 and the link 1-2 has just been removed. The call (2, -1) finds no parent
  // and creates track 2 in the old colour, then point 3, with one parent and t = 2, is moved to
  // track 2, and the walk ends there. The links must already be in their new state when this is
  // called, since the parent counts decide the case.
  const int64_t start = p;
  auto adjacency = m_adjacencyList.find(p);
  auto mapped = m_pointTrackMap.find(p);
  for (bool first = true;; first = false) {
    if (!first && p == start) return;  // came round a cycle
    const int64_t old = mapped != m_pointTrackMap.end() ? mapped->second : -1;
    const size_t parents = adjacency != m_adjacencyList.end() ? adjacency->second.first.size() : 0;
    if (parents == 1 && t >= 0) {
      // The chain continues: the common step of a long walk.
      if (mapped != m_pointTrackMap.end())
        mapped->second = t;
      else
        mapped = m_pointTrackMap.emplace(p, t).first;
    } else {
      const auto oldTrack = m_trackingGraph.tracks.find(old);
      // The colour is read before anything changes, so that a piece split off from a track keeps
      // the colour it had. Without an old track it becomes black.
      const glm::ivec3 oldColor =
          oldTrack != m_trackingGraph.tracks.end() ? ColorOf(oldTrack->second) : glm::ivec3(0);
      if (parents == 0) {
        if (t == -1) {
          CreateTrack(p, oldColor);
        } else {
          const auto target = m_trackingGraph.tracks.find(t);
          if (target != m_trackingGraph.tracks.end()) {
            // The point takes over an existing track as its new first point. This happens when the
            // head of a chain is deleted: for 1-2-3 on track 1, deleting 1 makes 2 the start of
            // track 1. Point 2 was on that track already, so the walk ends in this pass and 3
            // needs no change.
            target->second.firstPointId = p;
            WriteTrackToDB(target->second);
          }
          m_pointTrackMap[p] = t;
        }
      } else if (parents == 1) {
        CreateTrack(p, oldColor);
      } else {
        // A merge point needs a track of its own only while it still shares one with a parent. If
        // it is already on a separate track, nothing is created and the walk ends below.
        for (int64_t q : adjacency->second.first) {
          if (GetTrackFromPoint(q) == old) {
            CreateTrack(p, oldColor);
            break;
          }
        }
      }
      // CreateTrack and the assignment above may have added the entry, in which case the iterator
      // still stands at the end of the map.
      mapped = m_pointTrackMap.find(p);
    }
    const int64_t now = mapped != m_pointTrackMap.end() ? mapped->second : -1;
    // An unchanged track means that the rest of the chain is right as well, so the walk can stop
    // early.
    if (now == old) return;
    const auto stale = m_trackingGraph.tracks.find(old);
    // The old track started at p, which has just left it, so it has no start any more. Linking
    // single points 1 and 2, on tracks 1 and 2, moves point 2 to track 1 and removes track 2 here.
    if (stale != m_trackingGraph.tracks.end() && stale->second.firstPointId == p) EraseTrack(old);
    // A track ends at its last point or at a division; the daughters of a division are on tracks
    // of their own.
    if (adjacency == m_adjacencyList.end() || adjacency->second.second.size() != 1) return;
    const int64_t child = *adjacency->second.second.begin();
    adjacency = NextEntry(m_adjacencyList, adjacency, child);
    mapped = NextEntry(m_pointTrackMap, mapped, child);
    p = child;
    t = now;
  }
}

// ---------------------------------------------------------------- edits

int64_t LineageTrackingManager::InsertPoint(const glm::vec3& position, int32_t timepoint,
                                            const glm::ivec3& color, bool withHandle) {
  // The point has to be in the graph before the handle is made, because MakePointHandle asks the
  // graph for the position and would get the origin for an unknown id. Each new point starts as a
  // track of one; InsertEdge joins tracks later.
  const int64_t id = NextPointId();
  const TrackingPoint point = MakePoint(id, timepoint, position);
  m_trackingGraph.points[id] = point;
  m_timepointPointsMap[timepoint].insert(id);
  m_areHandlesDirty = true;
  CreateTrack(id, color);
  if (withHandle) m_objectScene->AddObject(MakePointHandle(id, false), "points");
  WritePointToDB(point);
  UpdateWorldState();
  return id;
}

void LineageTrackingManager::InsertEdge(int64_t parent, int64_t child) {
  const TrackingLink link{parent, child};
  // The link goes into the graph and both adjacency entries first, since the counts that choose
  // the case below must already include it.
  const bool added = m_trackingGraph.links.insert(link).second;
  auto& parentEntry = m_adjacencyList[parent];
  auto& childEntry = m_adjacencyList[child];
  parentEntry.second.insert(child);
  childEntry.first.insert(parent);
  VLASSERT(m_pointTrackMap.count(parent),
           "Attempting to insert an edge where the parentId has no associated track");
  VLASSERT(m_pointTrackMap.count(child),
           "Attempting to insert an edge where the childId has no associated track");
  // An end without a track gets one of its own, so that the bookkeeping
  // below never has to guess; no other track changes because of it.
  for (int64_t end : {parent, child})
    if (!m_pointTrackMap.count(end) && m_trackingGraph.points.count(end))
      CreateTrack(end, glm::ivec3(0));
  // A link that was there already changes no track.
  if (added) {
    // One child and one parent make a plain continuation: the child and its chain join the
    // parent's track, and the child's former track disappears if it started there.
    if (ChildCount(parent) == 1 && ParentCount(child) == 1) {
      ReassignTrack(child, GetTrackFromPoint(parent));
    } else {
      // Each daughter still on the mother's track starts a track of its own.
      // Usually that is one; a link to a point further down the mother's own
      // chain leaves two there.
      const int64_t parentTrack = GetTrackFromPoint(parent);
      const std::set<int64_t> children = m_adjacencyList[parent].second;
      for (int64_t c : children)
        if (GetTrackFromPoint(c) == parentTrack) ReassignTrack(c, -1);
      // Here the new link may have turned the child into a merge. With 1-2 on one track and a link
      // added from 3 to 2, point 2 now has two parents but still shares the track of 1, so it
      // starts its own. One such parent is enough, hence the break.
      const std::set<int64_t> parents = m_adjacencyList[child].first;
      for (int64_t q : parents) {
        if (GetTrackFromPoint(q) == GetTrackFromPoint(child)) {
          ReassignTrack(child, -1);
          break;
        }
      }
    }
  }
  m_areHandlesDirty = true;
  WriteLinkToDB(link);
  UpdateWorldState();
}

void LineageTrackingManager::MovePoint(int64_t id, const glm::vec3& position, bool store) {
  const auto it = m_trackingGraph.points.find(id);
  if (it == m_trackingGraph.points.end()) return;
  it->second.position = position;
  // Without store only the position in memory changes: the record keeps the old position and the
  // handles are not marked for rebuilding.
  if (store) {
    WritePointToDB(it->second);
    m_areHandlesDirty = true;
  }
}

void LineageTrackingManager::DeletePoint(int64_t a) {
  const auto found = m_trackingGraph.points.find(a);
  if (found == m_trackingGraph.points.end()) return;
  // Read before the point is erased; its frame entry could not be found afterwards. A frame left
  // empty is removed too, so that the map holds only frames with points.
  const int32_t timepoint = found->second.timepoint;
  auto frame = m_timepointPointsMap.find(timepoint);
  if (frame != m_timepointPointsMap.end()) {
    frame->second.erase(a);
    if (frame->second.empty()) m_timepointPointsMap.erase(frame);
  }
  m_trackingGraph.points.erase(found);
  m_areHandlesDirty = true;
  if (IsGateOpen()) DeleteKey(PointKey(a));

  const auto entry = m_adjacencyList.find(a);
  const std::set<int64_t> parents =
      entry != m_adjacencyList.end() ? entry->second.first : std::set<int64_t>();
  const std::set<int64_t> children =
      entry != m_adjacencyList.end() ? entry->second.second : std::set<int64_t>();
  const size_t parentCount = parents.size();
  for (int64_t q : parents) {
    if (q == a) continue;  // a link of a to itself goes with a
    // The link must be gone before the children of q are counted. If 1 divides into 2 and 3 and 3
    // is deleted, the count drops to 1, point 2 joins the track of 1 and its own track is removed.
    m_adjacencyList[q].second.erase(a);
    m_trackingGraph.links.erase({q, a});
    DeleteLinkFromDB({q, a});
    // A division undone: the remaining daughter continues the mother's track.
    if (ChildCount(q) == 1) ReassignTrack(*m_adjacencyList[q].second.begin(), GetTrackFromPoint(q));
  }
  const int64_t ownTrack = GetTrackFromPoint(a);
  for (int64_t d : children) {
    if (d == a) {
      m_trackingGraph.links.erase({a, a});
      DeleteLinkFromDB({a, a});
      continue;
    }
    m_adjacencyList[d].first.erase(a);
    m_trackingGraph.links.erase({a, d});
    DeleteLinkFromDB({a, d});
    // A child on the same track was the plain continuation of a. With one parent, a was inside or
    // at the end of that parent's track, so the part above keeps the track and the part below gets
    // a new one: deleting 2 from 1-2-3 leaves 1 on the old track and 3 on a new one. With no
    // parent or several, a was the start of the track and the child inherits it.
    if (GetTrackFromPoint(d) == ownTrack && ownTrack != -1) {
      ReassignTrack(d, parentCount == 1 ? -1 : ownTrack);
    } else if (ParentCount(d) == 1) {
      // A merge undone: d continues its remaining parent's track when that
      // parent does not divide.
      const int64_t r = OnlyParent(d);
      if (ChildCount(r) == 1) ReassignTrack(d, GetTrackFromPoint(r));
    }
  }
  m_adjacencyList.erase(a);
  // If a child inherited the track, its firstPointId is already that child and the track survives.
  // It is erased only when it still starts at a, for example when a stood alone or divided. The
  // point's own map entry is needed for this lookup and so goes last.
  const auto track = m_trackingGraph.tracks.find(GetTrackFromPoint(a));
  if (track != m_trackingGraph.tracks.end() && track->second.firstPointId == a)
    EraseTrack(track->first);
  m_pointTrackMap.erase(a);
  UpdateWorldState();
}

void LineageTrackingManager::DeleteEdgeInternal(int64_t parent, int64_t child) {
  const bool present = m_trackingGraph.links.erase({parent, child}) > 0;
  auto parentEntry = m_adjacencyList.find(parent);
  if (parentEntry != m_adjacencyList.end()) parentEntry->second.second.erase(child);
  auto childEntry = m_adjacencyList.find(child);
  if (childEntry != m_adjacencyList.end()) childEntry->second.first.erase(parent);
  m_areHandlesDirty = true;
  DeleteLinkFromDB({parent, child});
  // Without the link no chain changed; re-deriving anyway would split a
  // chain at two points that were never linked.
  if (!present) return;
  const int64_t parentTrack = GetTrackFromPoint(parent);
  // A shared track means the link was inside a chain: the parent's side keeps the track, and the
  // child's side starts a new one in the same colour.
  if (GetTrackFromPoint(child) == parentTrack) {
    ReassignTrack(child, -1);
    return;
  }
  // The ends were on different tracks, so the link belonged to a division or a merge. A single
  // remaining daughter continues the parent's track, and a child left with one parent joins that
  // parent's track, provided that parent has no other child. A child left without parents keeps
  // its own track.
  if (ChildCount(parent) == 1) ReassignTrack(OnlyChild(parent), parentTrack);
  if (ParentCount(child) == 1) {
    const int64_t r = OnlyParent(child);
    if (ChildCount(r) == 1) ReassignTrack(child, GetTrackFromPoint(r));
  }
}

void LineageTrackingManager::DeleteEdge(int64_t parent, int64_t child) {
  DeleteEdgeInternal(parent, child);
  UpdateWorldState();
}

// Deletes from the first point downwards. Each deletion hands the track on to the next point, so
// no new tracks arise on the way. The walk stops at a division or before a merge, so daughters and
// merge points stay, and the last point of the track is deleted after the loop.
void LineageTrackingManager::DeleteTrack(int64_t t) {
  const auto track = m_trackingGraph.tracks.find(t);
  if (t < 0 || track == m_trackingGraph.tracks.end()) return;
  int64_t c = track->second.firstPointId;
  // Every pass deletes a point, so the walk ends on any graph.
  for (;;) {
    if (c < 0) return;
    const auto entry = m_adjacencyList.find(c);
    if (entry == m_adjacencyList.end() || entry->second.second.size() != 1) break;
    // The next point has to be read now, because DeletePoint removes the adjacency entry of c.
    const int64_t g = *entry->second.second.begin();
    if (g >= 0) {
      const auto childEntry = m_adjacencyList.find(g);
      if (childEntry != m_adjacencyList.end() && childEntry->second.first.size() != 1) break;
    }
    // A point missing from the graph cannot be deleted, and one linked to itself would be its own
    // successor. Both end the walk here; the final DeletePoint does nothing for an unknown id.
    if (!m_trackingGraph.points.count(c) || g == c) break;
    DeletePoint(c);
    c = g;
  }
  DeletePoint(c);
}

void LineageTrackingManager::DeleteAllTracks() {
  const bool deleteStored = !m_core || IsGateOpen();
  m_trackingGraph.points.clear();
  m_trackingGraph.links.clear();
  m_trackingGraph.tracks.clear();
  ClearLookupMaps();
  if (deleteStored && m_db.IsOpen()) {
    // Deletes by prefix and not by the ids in memory, which have already been cleared at this
    // point.
    for (const char* prefix : {kPointPrefix, kLinkPrefix, kTrackPrefix}) {
      if (!m_db.DeleteExperimentKeysWithPrefix(prefix))
        throw std::runtime_error(std::string("IO Error. The stored lineage records under ") +
                                 prefix + " could not be deleted");
    }
  }
  UpdateWorldState();
  ClearHandleGroups();
  m_areHandlesDirty = true;
}

void LineageTrackingManager::DeleteHighlightedObject(bool hand, bool wholeTrack) {
  const size_t slot = Slot(hand);
  const int64_t p = m_highlightedPoints[slot];
  // A highlighted point takes precedence over a link. The hand's slot is reset after the deletion
  // so that it does not go on naming something that is gone.
  if (p >= 0) {
    const int64_t track = GetTrackFromPoint(p);
    if (wholeTrack && track != -1)
      DeleteTrack(track);
    else
      DeletePoint(p);
    m_highlightedPoints[slot] = -1;
    return;
  }
  const TrackingLink link = m_highlightedLinks[slot];
  if (link.parentId < 0 || link.childId < 0) return;
  // The result is -1 for a link that belongs to no single track. No track is found for it then,
  // and only the link is deleted even when the whole track was asked for.
  const int64_t track = GetTrackFromEdge(link.parentId, link.childId);
  if (wholeTrack && m_trackingGraph.tracks.count(track))
    DeleteTrack(track);
  else
    DeleteEdge(link.parentId, link.childId);
  m_highlightedLinks[slot] = TrackingLink{-1, -1};
}

void LineageTrackingManager::RecolorHighlightedTrack(bool hand, const glm::ivec3& color) {
  const size_t slot = Slot(hand);
  int64_t track = -1;
  if (m_highlightedPoints[slot] >= 0) {
    track = GetTrackFromPoint(m_highlightedPoints[slot]);
    m_highlightedPoints[slot] = -1;
  } else {
    const TrackingLink link = m_highlightedLinks[slot];
    if (link.parentId < 0 || link.childId < 0) return;
    track = GetTrackFromEdge(link.parentId, link.childId);
    m_highlightedLinks[slot] = TrackingLink{-1, -1};
  }
  const auto it = m_trackingGraph.tracks.find(track);
  if (it == m_trackingGraph.tracks.end()) return;
  // The colour is held by the track alone, and points look it up through GetColorFromID, so one
  // record is rewritten however long the track is.
  for (int i = 0; i < 3; ++i) it->second.color[i] = color[i];
  WriteTrackToDB(it->second);
}

bool LineageTrackingManager::AddOnionSeries(const std::map<int32_t, glm::vec3>& framePositions,
                                            const ProjectIO::CoordinateFrame& frame,
                                            const glm::ivec3& color, bool store) {
  // Adds one unbranched track to the graph without touching the lookup maps, so the caller has to
  // run RebuildLookupMaps afterwards. The map is ordered by frame, so ids rise with time: frames
  // 3, 4 and 6 added to an empty graph become points 0, 1 and 2 with links 0-1 and 1-2, the gap at
  // 5 being bridged by a direct link. An empty series adds nothing.
  int64_t i = NextPointId();
  bool first = true;
  for (const auto& [f, position] : framePositions) {
    const TrackingPoint point =
        MakePoint(i, f,
                  frame.FromCustomFrame(position, ProjectIO::CoordinateFrame::Center,
                                        ProjectIO::CoordinateFrame::PhysicalUnits));
    m_trackingGraph.points[i] = point;
    if (store) WritePointToDB(point);
    if (first) {
      const TrackingTrack track = MakeTrack(NextTrackId(), i, color);
      m_trackingGraph.tracks[track.id] = track;
      if (store) WriteTrackToDB(track);
      first = false;
    } else {
      // Ids are handed out consecutively within this loop, so i - 1 is always the point of the
      // preceding frame in the series.
      const TrackingLink link{i - 1, i};
      m_trackingGraph.links.insert(link);
      if (store) WriteLinkToDB(link);
    }
    ++i;
  }
  m_areHandlesDirty = true;
  return true;
}

// ---------------------------------------------------------------- queries

int64_t LineageTrackingManager::GetTrackFromPoint(int64_t id) const {
  const auto it = m_pointTrackMap.find(id);
  return it == m_pointTrackMap.end() ? -1 : it->second;
}

// A link belongs to the parent's track when the parent has no other child, and otherwise to the
// child's track when the child has no other parent. If 1 divides into 2 and 3, the link 1-2 gives
// the track of 2. A link from a dividing point into a merge belongs to neither and gives -1.
int64_t LineageTrackingManager::GetTrackFromEdge(int64_t parent, int64_t child) const {
  const auto q = m_adjacencyList.find(parent);
  if (q != m_adjacencyList.end() && q->second.second.size() == 1 && m_pointTrackMap.count(parent))
    return GetTrackFromPoint(parent);
  const auto c = m_adjacencyList.find(child);
  if (c == m_adjacencyList.end() || c->second.first.size() != 1) return -1;
  return GetTrackFromPoint(child);
}

glm::ivec3 LineageTrackingManager::GetColorFromID(int64_t id) const {
  const auto it = m_trackingGraph.tracks.find(GetTrackFromPoint(id));
  return it == m_trackingGraph.tracks.end() ? glm::ivec3(0) : ColorOf(it->second);
}

int32_t LineageTrackingManager::GetFrameFromID(int64_t id) const {
  const auto it = m_trackingGraph.points.find(id);
  // An unknown id gives -1, which is below every frame from 0 up, so HasOnlyLaterChildren does not
  // count a child missing from the graph as a later one.
  return it == m_trackingGraph.points.end() ? -1 : it->second.timepoint;
}

glm::vec3 LineageTrackingManager::GetPositionFromID(int64_t id) const {
  const auto it = m_trackingGraph.points.find(id);
  // An unknown id gives the origin, so a link handle whose end point is missing is drawn out to
  // the origin instead of failing.
  return it == m_trackingGraph.points.end() ? glm::vec3(0.0f) : it->second.position;
}

bool LineageTrackingManager::HasChildren(int64_t id) const { return ChildCount(id) > 0; }
