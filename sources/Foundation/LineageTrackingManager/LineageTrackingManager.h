#pragma once
// The lineage tracking graph of one project: tracking points placed on cells
// at the time points (frames) of a time-lapse volume, links from a point to
// its position in a later frame (a division gives a point two children, a
// merge two parents), and tracks, the coloured maximal chains of the graph.
//
// Records: docs/formats/records.md; store keys: docs/formats/metadata-store.md
// ("lineageTracking...", "multiTracking::"). In memory a point's position is
// in project space (physical units about the volume's centre); the store
// keeps centred voxel units.
//
// Track bookkeeping: a track is the chain that starts at its first point and
// goes on from a point to its child while the point has exactly one child
// and that child exactly one parent. Every edit re-derives only the tracks
// next to the change and keeps `m_pointTrackMap` equal to what a full
// RebuildLookupMaps computes; an edit never re-colours another track.
//
// Store gate: writes and deletions happen only while "demoMode" is off and
// (with a Core) the session client is not active; the graph in memory, the
// handles and the session change either way. A manager without a Core
// (the short-lived ones of the project metadata interface) always writes.
//
// Hands: the per-hand highlight slots are indexed by the hand flag the
// handles' hover callbacks receive: false is slot 0, true is slot 1.
//
// Cycles: imported files may link points in a circle. Every walk along the
// links (track chains, ancestor drawing, export) visits a point once.
//
// Threads: the engine thread only; nothing here is locked except the object
// scene, which guards itself.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "serialisation/SBRecords.h"

class Core;
class BaseProject;
class GeometryRenderer;
class LabelTextureFactory;
class ObjectScene;
class InteractivePoint;
class InteractiveCuboid;

namespace SB {
class Texture;
}

// The lineage colour palette: 0 "Red" ... 6 "Violet"; 7 "Unknown" names any
// other colour and has no value.
std::string GetLineageColorName(int index);
glm::ivec3 GetLineageColorValue(int index);
int GetLineageColorByName(const std::string& name);
int GetLineageColorByValue(const glm::ivec3& value);

// The radius of a tracking point in scene units, before "radiusMultiplier".
float GetTrackingPointRadius();

class LineageTrackingManager {
 public:
  using TrackingPoint = SB::Records::TrackingPoint;
  using TrackingLink = SB::Records::TrackingLink;
  using TrackingTrack = SB::Records::TrackingTrack;
  using TrackingGraph = SB::Records::TrackingGraph;
  // The grab handle of a series is not part of any stored or shared form;
  // the series here are the frame positions and colour only.
  using OnionPointSeries = SB::Records::OnionPointSeries;
  using SeriesMap = std::map<int32_t, OnionPointSeries>;

  static TrackingPoint MakePoint(int64_t id, int32_t timepoint, const glm::vec3& position);
  static TrackingTrack MakeTrack(int64_t id, int64_t firstPointId, const glm::ivec3& color);
  static glm::ivec3 ColorOf(const TrackingTrack& track);

  LineageTrackingManager();
  ~LineageTrackingManager();
  LineageTrackingManager(const LineageTrackingManager&) = delete;
  LineageTrackingManager& operator=(const LineageTrackingManager&) = delete;

  // ---- Wiring and loading ----
  void InjectCore(Core* core) { m_core = core; }
  // Takes the store and loads the graph (LoadFromDB's answer).
  bool InjectDB(ProjectIO::DBAccessor db);
  // Replaces the graph by the stored one and converts legacy series
  // records. A stored value that cannot be decoded (or a failed scan) is
  // logged; the answer is false and the graph stays as it was.
  bool LoadFromDB();
  std::shared_ptr<ObjectScene> GetObjectScene() const { return m_objectScene; }

  // ---- Edits ----
  int64_t InsertPoint(const glm::vec3& position, int32_t timepoint, const glm::ivec3& color,
                      bool withHandle);
  void InsertEdge(int64_t parent, int64_t child);
  void MovePoint(int64_t id, const glm::vec3& position, bool store);
  void DeletePoint(int64_t id);
  void DeleteEdge(int64_t parent, int64_t child);
  void DeleteTrack(int64_t track);
  void DeleteAllTracks();
  void DeleteHighlightedObject(bool hand, bool wholeTrack);
  void RecolorHighlightedTrack(bool hand, const glm::ivec3& color);
  // The positions are given in `frame`'s kinds; always true.
  bool AddOnionSeries(const std::map<int32_t, glm::vec3>& framePositions,
                      const ProjectIO::CoordinateFrame& frame, const glm::ivec3& color, bool store);

  // ---- Highlight, flags and queries ----
  void SetHighlightedPoint(bool hand, int64_t id) { m_highlightedPoints[Slot(hand)] = id; }
  void SetHighlightedLink(bool hand, const TrackingLink& link) {
    m_highlightedLinks[Slot(hand)] = link;
  }
  int64_t GetHighlightedPoint(bool hand) const { return m_highlightedPoints[Slot(hand)]; }
  TrackingLink GetHighlightedLink(bool hand) const { return m_highlightedLinks[Slot(hand)]; }
  void SetShowPoints(bool show) { m_showPoints = show; }
  bool GetShowPoints() const { return m_showPoints; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
  int64_t GetPointOfInterest() const { return m_pointOfInterest; }
  int64_t GetTrackFromPoint(int64_t id) const;
  int64_t GetTrackFromEdge(int64_t parent, int64_t child) const;
  glm::ivec3 GetColorFromID(int64_t id) const;
  int32_t GetFrameFromID(int64_t id) const;
  glm::vec3 GetPositionFromID(int64_t id) const;
  bool HasChildren(int64_t id) const;
  const TrackingGraph& GetTrackingGraph() const { return m_trackingGraph; }
  bool GetAreHandlesDirty() const { return m_areHandlesDirty; }
  const std::set<int64_t>& GetHandlePointIds() const { return m_handlePointIds; }

  // ---- Handles ----
  void SetEnabledLinks(bool enabled);
  bool GetEnabledLinks() const { return m_linksEnabled; }

  // ---- Display and sharing ----
  void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
  void UpdateWorldState();
  void ReceiveWorldState();
  const std::string& GetGraphHash() const { return m_graphHash; }
  size_t GetLabelTextureCount() const { return m_trackLabelTextures.size(); }
  // The graph's shared form, as UpdateWorldState hashes and publishes it.
  static std::string EncodeSharedGraph(const TrackingGraph& graph);
  // Reads a shared form from peers into `graph`; false (with the stream's
  // error in `error`) when the bytes are damaged, `graph` then unchanged.
  static bool DecodeSharedGraph(std::string_view bytes, TrackingGraph& graph, std::string& error);

  // ---- CSV exchange (LineageTrackingCSV.cpp) ----
  // False when the file cannot be written whole (it is then removed).
  bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  // Replaces the stored lineage records by the file's, in one store batch;
  // false (logged) for an unreadable file, a bad line, a failed write, or,
  // through a manager with a Core, a shut store gate. Nothing is changed
  // unless the answer is true.
  bool IngestCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

  // One data line of a lineage CSV file, parsed. `error` receives the
  // reason when the answer is false.
  struct CSVRow {
    int64_t track = 0;
    int64_t id = 0;
    glm::ivec3 color{0};
    int32_t frame = 0;
    glm::vec3 position{0.0f};
    std::vector<int64_t> parents;  // negative ids already left out
  };
  static bool ParseCSVLine(std::string_view line, CSVRow& row, std::string& error);

 private:
  friend class LineageTrackingTestAccess;

  static size_t Slot(bool hand) { return hand ? 1 : 0; }

  // ---- Store ----
  bool IsGateOpen() const;
  glm::vec3 ReadVoxelSize() const;
  std::string FullKey(const std::string& key) const;
  void PutBytes(const std::string& fullKey, const std::string& bytes);
  void DeleteKey(const std::string& key);
  void WritePointToDB(TrackingPoint point);
  void WriteLinkToDB(TrackingLink link);
  void WriteTrackToDB(TrackingTrack track);
  void WritePointRecord(const std::string& fullKey, const TrackingPoint& point);
  void WriteTrackRecord(const std::string& fullKey, const TrackingTrack& track);
  void WriteEdgeRecord(const std::string& fullKey, const TrackingLink& link);
  void DeleteLinkFromDB(const TrackingLink& link);
  void EraseTrack(int64_t track);

  // ---- Lookup maps ----
  void RebuildLookupMaps();
  void ClearLookupMaps();

  // ---- Track bookkeeping ----
  int64_t NextPointId() const;
  int64_t NextTrackId() const;
  int64_t CreateTrack(int64_t firstPointId, const glm::ivec3& color);
  void ReassignTrack(int64_t point, int64_t track);
  void DeleteEdgeInternal(int64_t parent, int64_t child);
  size_t ParentCount(int64_t id) const;
  size_t ChildCount(int64_t id) const;
  int64_t OnlyChild(int64_t id) const;
  int64_t OnlyParent(int64_t id) const;

  // ---- Handles (LineageTrackingHandles.cpp) ----
  void RebuildHandles(int32_t frame);
  bool HasOnlyLaterChildren(int64_t id, int32_t frame) const;
  std::shared_ptr<InteractivePoint> MakePointHandle(int64_t id, bool fromRebuild);
  std::shared_ptr<InteractiveCuboid> MakeLinkHandle(const TrackingLink& link);
  void ClearHandleGroups();

  // ---- Drawing ----
  // Steps of Update after the frame and the label offset are known: the
  // handles follow the frame, then the graph is drawn.
  void DrawFrame(GeometryRenderer* renderer, LabelTextureFactory* labels, int32_t frame,
                 const glm::vec3& labelOffset);
  void DrawParentLinks(GeometryRenderer* renderer, int64_t id, bool ancestry);
  glm::ivec3 TrackColorOfPoint(int64_t id) const;

  ProjectIO::DBAccessor m_db;
  Core* m_core = nullptr;
  std::shared_ptr<ObjectScene> m_objectScene;
  bool m_linksEnabled = false;
  TrackingGraph m_trackingGraph;
  std::map<int64_t, std::pair<std::set<int64_t>, std::set<int64_t>>> m_adjacencyList;
  std::map<int32_t, std::set<int64_t>> m_timepointPointsMap;
  std::map<int64_t, int64_t> m_pointTrackMap;
  std::array<TrackingLink, 2> m_highlightedLinks{TrackingLink{-1, -1}, TrackingLink{-1, -1}};
  std::array<int64_t, 2> m_highlightedPoints{-1, -1};
  int64_t m_pointOfInterest = -1;
  bool m_areHandlesDirty = false;
  std::set<int64_t> m_handlePointIds;
  bool m_showPoints = true;
  int32_t m_handlesFrame = -1;
  std::pair<bool, bool> m_areMenusDirty{false, false};
  float m_radiusMultiplier = 1.0f;
  std::map<int32_t, std::shared_ptr<SB::Texture>> m_trackLabelTextures;
  std::string m_graphHash;
  // While set, the store helpers gather their changes here instead of
  // writing them one by one (loads and imports apply all or none).
  ProjectIO::DBAccessor::Batch* m_batch = nullptr;
};
