#pragma once
// The counting points of one project: coloured markers placed on cells or
// objects, grouped by a small fixed set of colour ids with a running count
// per colour, and the temporary points of an automatic count or of a
// proofreading session that the user accepts or discards.
//
// Spaces: in memory a point's position is in physical units (voxels times
// the voxel size) about the volume's centre, the frame of the region of
// interest and the cut planes; the store keeps voxel units about the centre.
// Store layout: docs/formats/metadata-store.md ("countingPoints::<id>",
// "countUniqueID", "lastTempPoints", "proofSession").
//
// Ids are research bookkeeping: every point's store key is made from its id,
// so an id is never given twice within a project. Every insertion and commit
// stores the next id, and a reload continues after the larger of the stored
// next id and the largest loaded id.
//
// Files (docs in CountingPointExchange.cpp): the imports read the whole file
// into a staging list first; a file with any bad line or element changes
// nothing and is reported with its file name and line.
//
// Threads: the engine thread, except the temporary-point drawing flag, which
// is read and written under `m_mutex`. An import parses and builds its batch
// on helper threads and writes it from the calling thread through the
// manager's copy of the store's accessor; the store may be closed meanwhile
// (the write then fails, is logged, and nothing is imported), and closing it
// right after an import is safe (see DBAccessor).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "serialisation/SBRecords.h"

class Core;
class BaseProject;
class VoxelProject;
class GeometryRenderer;
class RoomManager;
class CountProofreader;

// The names of the colour ids ("Red" 0 ... "Violet" 6, "Eraser" 7), exact
// and case-sensitive, as the imports read them.
extern const std::map<std::string, int> CountingColorIds;

class CountingPointManager {
 public:
  using ColorPoint = SB::Records::ColorPoint;

  // Sets "autoCountChn" to 0 (the settings are saved and their listener
  // called).
  CountingPointManager();
  CountingPointManager(const CountingPointManager&) = delete;
  CountingPointManager& operator=(const CountingPointManager&) = delete;

  static bool ColorPointCompare(const ColorPoint& a, const ColorPoint& b) {
    return a.color < b.color;
  }
  // "Red" ... "Eraser"; "Error" for any other id.
  static std::string GetColorNameByID(int id);
  // 0-255 components; black for "Eraser" and any unknown id.
  static glm::ivec3 GetColorByID(int id);

  // ---- Wiring ----
  void InjectCore(Core* core) { m_core = core; }
  // The project that owns the manager (its proofreader, region of interest,
  // placement and octree); null unbinds.
  void BindProject(BaseProject* project) { m_project = project; }
  // Takes the store and loads the points (see the .cpp). A stored value that
  // cannot be decoded throws the stream's error and leaves the lists as they
  // were.
  void InjectDB(ProjectIO::DBAccessor db);

  // ---- Points ----
  void InsertPoint(const glm::vec3& position, int color);
  void ErasePoint(ColorPoint point);
  void EraseAllPoints();
  ColorPoint GetNearestPoint(const glm::vec3& position) const;
  std::vector<ColorPoint> GetCountPointList() const { return m_points; }
  std::map<int, int> GetCountMap() const { return m_countMap; }
  int GetTotalCount() const { return m_totalCount; }
  void ResetCountMap();
  void SyncCountingPoints();
  // The id the next point receives.
  int GetNextUniqueID() const { return m_nextUniqueID; }

  // ---- Temporary points ----
  void AddTempPoint(const glm::vec3& position);
  void InsertTempPoints(const std::vector<glm::vec3>& points,
                        const std::pair<glm::vec3, glm::vec3>& box);
  void ClearTempPoints(bool commit);
  void ChooseTempPointsList(bool keepCurrent);
  size_t GetTempPointCount() const { return m_tempPoints.size(); }
  std::vector<glm::vec3> GetTempPoints() const { return m_tempPoints; }
  std::vector<glm::vec3> GetLastTempPoints() const { return m_lastTempPoints; }
  void SetDrawTempPoints(bool draw);
  bool GetDrawTempPoints() const;
  void SetDrawLastTempPoints(bool on);
  bool GetDrawLastTempPoints() const { return m_drawLastTempPoints; }

  // ---- Flags ----
  void SetShowCount(bool show, std::pair<bool, bool> menusDirty = {true, true}) {
    m_showCount = show;
    m_menusDirty = menusDirty;
  }
  bool GetShowCount() const { return m_showCount; }
  void SetShowOutsideROI(bool show, std::pair<bool, bool> menusDirty = {true, true}) {
    m_showOutsideROI = show;
    m_menusDirty = menusDirty;
  }
  bool GetShowOutsideROI() const { return m_showOutsideROI; }
  void SetShowOutsideCutplanes(bool show, std::pair<bool, bool> menusDirty = {true, true}) {
    m_showOutsideCutplanes = show;
    m_menusDirty = menusDirty;
  }
  bool GetShowOutsideCutplanes() const { return m_showOutsideCutplanes; }
  void SetShowLastProofOutput(bool show) { m_showLastProofOutput = show; }
  bool GetShowLastProofOutput() const { return m_showLastProofOutput; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  // Whether the colour is drawn and sampled; an id without an entry gets a
  // false one.
  bool GetIsColorVisible(int color) { return m_colorVisible[color]; }
  void SetIsColorVisible(int color, bool visible) { m_colorVisible[color] = visible; }
  void SetAutoCountColor(int color) { m_autoCountColor = color; }
  int GetAutoCountColor() const { return m_autoCountColor; }
  float GetDefaultPointRadius() const { return m_defaultPointRadius; }
  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  float GetProofOutputTimer() const { return m_proofOutputTimer; }

  // ---- Per frame ----
  void Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);

  // ---- Exchange files (CountingPointExchange.cpp) ----
  bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool IngestCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool IngestCSVFromVaa3D(const boost::filesystem::path& path, const glm::vec3& dimensions);

  // ---- Proofreading ----
  void SetupProofreading();
  void StartProofreading();
  void ResumeProofreading();
  void StopProofreading();
  void EraseProofPoint(const glm::vec3& position, int uniqueID);
  void MoveProofPoint(const glm::vec3& from, const glm::vec3& to);
  std::pair<int, glm::vec3> GetNearestProofPoint(const glm::vec3& position) const;
  // The nearest counting point closer than `radius` to the position, found
  // through a grid over the points rather than a pass over all of them;
  // false when none is that near (or the position is not finite).
  bool FindNearestPointWithin(const glm::vec3& position, float radius, ColorPoint& found) const;
  // The same among the temporary points and the counting points, numbered as
  // GetNearestProofPoint numbers them (-2 for a temporary point).
  bool FindNearestProofPointWithin(const glm::vec3& position, float radius,
                                   std::pair<int, glm::vec3>& found) const;

  // ---- Mask raster (CountingPointMask.cpp) ----
  // Points strictly inside the project's region of interest become non-zero
  // voxels of the render state's region-of-interest mask image. More than
  // 512^3 points are refused with a log line (the mask is left as it was).
  void CreateMaskRasterWithPoints(VoxelProject* project);
  // The dispatch shape for n points (at most 512 per axis); (0, 0, 0) when n
  // does not fit.
  static glm::ivec3 MaskDispatchShape(int64_t n);

 private:
  // The unscoped "voxelSize" of the store, read afresh; (1, 1, 1) when
  // absent, unreadable or not positive.
  glm::vec3 ReadVoxelSize() const;
  // Store writes of points and of the next id are skipped in demo mode and
  // while a session is active.
  bool IsGated() const;
  bool StorePoint(const ColorPoint& point, const glm::vec3& voxelSize);
  bool StoreNextUniqueID();
  void DeletePointKey(int uniqueID);
  void Publish();
  CountProofreader* Proofreader() const;
  void ApplySharedState();
  // The staged result of an import: the points (store units) in file order,
  // in consecutive pieces (a big file is parsed in pieces). `takeRoom`, when
  // given, answers an empty batch with room made for the changes (it may
  // wait for the room); it is called once, while the batch is built.
  // `beforeWrite`, when given, is called right before the store's write.
  bool ReplaceStoredPoints(const std::vector<std::vector<ColorPoint>>& staged,
                           const std::string& file,
                           const std::function<ProjectIO::DBAccessor::Batch()>& takeRoom = nullptr,
                           const std::function<void()>& beforeWrite = nullptr);

  int m_totalCount = 0;
  int m_nextUniqueID = 0;
  mutable std::mutex m_mutex;
  std::vector<ColorPoint> m_points;
  std::vector<glm::vec3> m_tempPoints;
  std::vector<glm::vec3> m_lastTempPoints;
  std::map<int, int> m_countMap{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
  std::map<int, bool> m_colorVisible{{0, true}, {1, true}, {2, true}, {3, true},
                                     {4, true}, {5, true}, {6, true}};
  bool m_showCount = true;
  bool m_showOutsideROI = false;
  bool m_showOutsideCutplanes = true;
  bool m_drawTempPoints = false;  // m_mutex
  bool m_drawLastTempPoints = false;
  bool m_showLastProofOutput = false;
  std::pair<bool, bool> m_menusDirty{false, false};
  float m_defaultPointRadius = 0.005f;
  ProjectIO::DBAccessor m_db;
  Core* m_core = nullptr;
  int m_autoCountColor = 0;
  int m_state = 0;
  float m_proofOutputTimer = 31.0f;
  BaseProject* m_project = nullptr;
  // The storage buffer of the mask pass: made by the first pass, reused by
  // the later ones, deleted with the manager.
  std::shared_ptr<uint32_t> m_maskBuffer;

  // The grid of the within-radius searches: copies of the points in cubic
  // cells of m_gridCell project units. Inserting and erasing a point keep it
  // current; any other change of m_points marks it stale, and the next
  // search builds it anew (also when its radius is far from the cell size).
  void GridInsert(const ColorPoint& point);
  void GridErase(const ColorPoint& point);
  void MarkGridStale() { m_gridValid = false; }
  void BuildGrid(float radius) const;
  uint64_t GridKey(const glm::ivec3& cell) const;
  glm::ivec3 GridCell(const glm::vec3& position) const;
  mutable std::unordered_map<uint64_t, std::vector<ColorPoint>> m_grid;
  mutable float m_gridCell = 1.0f;
  mutable bool m_gridValid = false;
};
