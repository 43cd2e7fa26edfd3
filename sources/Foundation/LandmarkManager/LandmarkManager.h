#pragma once
// The landmarks of one project: named point landmarks (one placement, or
// many for a multi-placement landmark) and patch landmarks (a grid of points
// laid on a mesh surface, spanned by anchors), with their ids and automatic
// labels, lookup, picking, navigation, deletion, the label pictures and the
// CSV and TPS exports that morphometric tools read.
//
// Spaces: positions are held in the project's physical frame and stored
// multiplied componentwise by the stored "voxelSize" (the form every stored
// landmark has had; loading divides back). Store layout: LandmarkRecords.cpp
// and docs/formats/records.md ("Landmarks").
//
// Landmarks feed comparisons across many specimens, so:
// - a deleted landmark's record is deleted by its id, never looked up again
//   by label (a same-label patch or duplicate stays);
// - a stored record that cannot be read is reported and skipped, and every
//   other landmark still loads;
// - every export file is RFC 4180 CSV or plain TPS that any reader parses,
//   whatever the labels hold, and a file that could not be written whole is
//   removed and answered with false.
//
// A manager without a core serves the store and the exports only: it always
// writes to the store and makes no pictures. With a core, single-key writes
// and deletions are skipped in demo mode and in a session.
//
// Threads: the engine thread only; the pictures need its GL context.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/LabelManager/LabelManager.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "serialisation/SBSerialisation.h"

class BaseProject;
class Core;
class GeometryRenderer;
class GUIWidget;
class ITransformation;
class LabelTextureFactory;
class MeshSet;
class InteractiveObject;
class SurfaceMesh;
namespace SB {
class FBO;
}
namespace ProjectIO {
class Project;
}

// The point at parameter t in [0, 1] of the centripetal-family Catmull-Rom
// segment from p1 to p2 (outer control points p0 and p3, knot spacing
// |dp|^alpha), by the Barry-Goldman pyramid. Coincident neighbours are
// handled: p0 = p1 or p2 = p3 are moved 1 % along the segment, p1 = p2 gives
// p1.
glm::vec3 CatmullRom(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t, float alpha);

// Mean value coordinates of p in the quadrilateral c0, c1, c2, c3: four
// weights that sum to 1 and reproduce p (linear precision). At a corner the
// corner's weight is 1; on an edge the two corners of the edge share it by
// distance.
glm::vec4 MeanValueCoordinates(const glm::vec2& c0, const glm::vec2& c1, const glm::vec2& c2,
                               const glm::vec2& c3, const glm::vec2& p);

// The lines of a CSV text: a line feed outside double quotes ends a line
// (carriage returns outside quotes are dropped); inside quotes both stay in
// the line. The last line is always appended, so a text that ends with a
// line feed gives an empty last line and an empty text one empty line.
std::vector<std::string> SplitCSVLines(const std::string& text);
// The fields of one CSV line: comma separated, double quotes protect commas
// and are removed (a doubled quote inside quotes is one quote); a backslash
// escapes n (a line feed), a quote, a comma or itself. An empty line gives
// no field. A misplaced escape throws boost::escaped_list_error.
std::vector<std::string> SplitCSVFields(const std::string& line);

class LandmarkManager {
 public:
  static constexpr int16_t k_landmarkVersion = 3;
  static constexpr int16_t k_patchLandmarkVersion = 1;

  // Store key prefixes (scoped by the experiment).
  static constexpr const char* kOrderedPrefix = "landmarksOrdered::";
  static constexpr const char* kPatchPrefix = "landmarksPatch::";
  static constexpr const char* kOlderPrefix = "landmarks::";
  static constexpr const char* kTemplateFile = "labelTemplate.xml";

  // One placement of a point landmark.
  struct PlacementInfo {
    PlacementInfo() = default;
    PlacementInfo(float r, glm::vec3 p, glm::vec3 l) : radius(r), position(p), labelPosition(l) {}
    float radius = 0.0f;
    glm::vec3 position{0.0f};
    glm::vec3 labelPosition{0.0f};
    // Grab handle of the label; runtime only.
    std::shared_ptr<InteractiveObject> labelObject;
  };

  struct PointLandmark {
    PointLandmark() = default;
    PointLandmark(std::string l, glm::ivec3 c, bool multi)
        : label(std::move(l)), color(c), isMultiPlacement(multi) {}

    int16_t version = k_landmarkVersion;
    int64_t id = -1;
    std::string label;
    glm::ivec3 color{0};
    bool isMultiPlacement = false;
    std::vector<PlacementInfo> placements;
    LabelManager::LabelTexture labelTexture;  // runtime only
    int activePlacementIndex = -1;            // runtime only
    bool isVisible = true;                    // runtime only

    void Place(float radius, glm::vec3 position, glm::vec3 labelPosition) {
      placements.emplace_back(radius, position, labelPosition);
      activePlacementIndex = static_cast<int>(placements.size()) - 1;
    }
    PlacementInfo* ActivePlacement() {
      if (activePlacementIndex < 0 ||
          static_cast<size_t>(activePlacementIndex) >= placements.size())
        return nullptr;
      return &placements[static_cast<size_t>(activePlacementIndex)];
    }
  };

  struct GridPoint {
    glm::vec3 snapPos{0.0f};
    glm::vec3 interpPos{0.0f};
    bool isAnchor = false;
    bool isLocked = false;
  };

  struct PatchLandmark {
    static constexpr int k_gridBaseLength = 5;

    PatchLandmark() = default;
    PatchLandmark(std::string l, glm::ivec3 c) : label(std::move(l)), color(c) {}

    int16_t version = k_patchLandmarkVersion;
    int64_t id = -1;
    std::string label;
    glm::ivec3 color{0};
    std::vector<GridPoint> grid;
    glm::vec3 labelPosition{0.0f};  // not stored
    int extraPointsX = 0;
    int extraPointsY = 0;
    std::string targetMeshName;
    std::shared_ptr<SurfaceMesh> targetMesh;  // runtime only
    LabelManager::LabelTexture labelTexture;  // runtime only
    int activeAnchor = -1;                    // runtime only
    bool isVisible = true;                    // runtime only

    int TotalX() const { return extraPointsX * 4 + k_gridBaseLength; }
    int TotalY() const { return extraPointsY * 4 + k_gridBaseLength; }
    int XY(int x, int y) const { return x + y * TotalX(); }
    GridPoint* ActiveAnchor() {
      if (activeAnchor < 0) return nullptr;
      const int64_t cells = int64_t(TotalX()) * int64_t(TotalY());
      if (activeAnchor >= cells || static_cast<size_t>(activeAnchor) >= grid.size()) return nullptr;
      return &grid[static_cast<size_t>(activeAnchor)];
    }
    // The surface normal at a grid point from the interpolated positions,
    // oriented as cross(+column, +row) everywhere on the grid, so that a
    // flat grid has one normal. (0, 0, 0), with a warning, for an index
    // outside the grid or a point without a neighbour in each direction.
    glm::vec3 GetNormalVector(int index) const;
  };

  using PointLandmarkPtr = std::shared_ptr<PointLandmark>;
  using PatchLandmarkPtr = std::shared_ptr<PatchLandmark>;

  // The handle passed between the manager and its callers.
  struct LandmarkSelection {
    LandmarkSelection() = default;
    LandmarkSelection(PointLandmarkPtr p) : point(std::move(p)), type(point ? 0 : 2) {}
    LandmarkSelection(PatchLandmarkPtr p) : patch(std::move(p)), type(patch ? 1 : 2) {}

    PointLandmarkPtr point;
    PatchLandmarkPtr patch;
    int type = 2;  // 0 point, 1 patch, 2 none

    glm::ivec3 GetColor() const;
    std::string GetLabel() const;
    LabelManager::LabelTexture GetLabelTexture() const;
    bool GetVisible() const;
    void SetVisible(bool visible);
  };

  LandmarkManager(Core* core, bool isAttachedProject);
  ~LandmarkManager();
  LandmarkManager(const LandmarkManager&) = delete;
  LandmarkManager& operator=(const LandmarkManager&) = delete;

  // ---- Store (LandmarkStore.cpp) ----
  // Keeps the accessor and loads from it.
  void InjectDB(ProjectIO::DBAccessor db);
  // Replaces the landmarks in memory with the store's: records of the older
  // unordered layout are moved to ordered keys first (one batch). A record
  // that cannot be read, or whose key does not end in a decimal id, is
  // reported and skipped; the others load.
  void LoadFromDB();
  // Under the store guard; false when the guard skipped it or the write
  // failed (logged).
  bool SaveLandmarkToDB(const PointLandmarkPtr& landmark);
  bool SaveLandmarkToDB(PointLandmark landmark);
  bool SavePatchToDB(const PatchLandmarkPtr& patch);
  bool SavePatchToDB(PatchLandmark patch);

  // ---- Creation ----
  PointLandmarkPtr CreateLandmark(const std::string& label, const glm::ivec3& color,
                                  bool isMultiPlacement);
  PointLandmarkPtr CreateLandmarks(int count, glm::ivec3 color = glm::ivec3(0),
                                   bool isMultiPlacement = false);
  void CreatePatch(const std::string& label, glm::ivec3 color = glm::ivec3(0));
  PatchLandmarkPtr CreatePatches(int count, glm::ivec3 color = glm::ivec3(0));

  // ---- Lookup and listing ----
  LandmarkSelection GetLandmark(const std::string& label) const;
  std::vector<PointLandmarkPtr> GetPointLandmarks() const;
  std::vector<PatchLandmarkPtr> GetPatchLandmarks() const;
  bool DoesLandmarkExist(const LandmarkSelection& selection) const;
  LandmarkSelection GetNearestLandmark(const glm::vec3& position, float extraRadius = 0.0f);
  LandmarkSelection GetNextLandmark(const LandmarkSelection& current) const;
  LandmarkSelection GetPreviousLandmark(const LandmarkSelection& current) const;
  float GetPatchPointRadiusObject() const;

  // ---- Deletion and erasure ----
  void DeleteLandmark(const std::string& label);
  void DeleteLandmarkFromDB(const std::string& label);
  void DeletePatchFromDB(const PatchLandmarkPtr& patch);
  void DeleteAllPointLandmarks();
  void DeleteAllPatchLandmarks();
  void DeleteAllLandmarks();
  void EraseLandmark(const LandmarkSelection& selection);
  void ClearPlacedLandmarks();

  // ---- Label pictures (LandmarkLabelTexture.cpp) ----
  void CreateLabelTexture(LandmarkSelection selection);

  // ---- Exports (LandmarkExport.cpp) ----
  // Each answers false, with an error line, when the file could not be
  // written whole; nothing is left at the path then.
  bool DumpBasicCSV(const boost::filesystem::path& path);
  bool DumpPlacedCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool ExportSingleTPS(const boost::filesystem::path& path,
                       const ProjectIO::CoordinateFrame& frame);
  static bool ExportMultiProjectLandmarksCSV(const boost::filesystem::path& path,
                                             const std::vector<ProjectIO::Project>& projects,
                                             int origin, int units);
  static bool ExportMultiProjectLandmarksTPS(const boost::filesystem::path& path,
                                             const std::vector<ProjectIO::Project>& projects,
                                             int origin, int units);

  // ---- Placing, labels, renaming (LandmarkPlacing.cpp) ----
  // Appends a placement (project space) and stores the landmark. With a
  // core the label handles are rebuilt when asked, and also when the
  // landmark already had handles, so every placement has its own.
  void PlaceLandmark(PointLandmarkPtr landmark, float radius, const glm::vec3& position,
                     const glm::vec3& labelPosition, bool rebuildLabelObjects);
  // Moves the active placement's label; a commit rebuilds the handles,
  // stores the landmark and ends the "just placed" label display.
  void MoveLandmarkLabel(PointLandmarkPtr landmark, const glm::vec3& labelPosition, bool commit);
  // False for an empty selection or a label another landmark (point or
  // patch) has; true without any change for the landmark's own label.
  bool RenameLandmark(LandmarkSelection selection, const std::string& label);
  // One grab handle per placement, in the core's object scene. A handle
  // holds its landmark weakly and finds its placement by index, checked
  // against the placement's own handle, so a handle outliving its placement
  // changes nothing.
  void CreateLabelObjects(PointLandmarkPtr landmark);

  // ---- Patch grids (LandmarkPatchGrid.cpp) ----
  // Sets the counts; the grid follows when the patch has a mesh. True when
  // a grid of another size was resampled (locked points carried over).
  bool SetGridExtraPoints(PatchLandmarkPtr patch, int extraPointsX, int extraPointsY);
  // Lays the grid out in the plane of pose around the world position, each
  // point cast onto the mesh hit along -pose's z axis, and stores the patch.
  void PlacePatch(PatchLandmarkPtr patch, const glm::vec3& position, const glm::mat4& pose);
  // Border by Catmull-Rom through the locked points, inside by mean value
  // coordinates, then every unlocked point onto the mesh.
  void RecalculateGrid(PatchLandmarkPtr patch);
  void SnapPointToSurface(PatchLandmarkPtr patch, int index);
  // Moves and locks the active anchor (project space), then RecalculateGrid.
  // Stores nothing: the caller stores when the drag ends.
  void MoveAnchorPoint(PatchLandmarkPtr patch, const glm::vec3& position);

  // ---- Display (LandmarkDisplay.cpp) ----
  // Draws one frame of the project's landmarks into the renderer (project
  // space; the renderer's model matrix is the project's). The factory is
  // not used.
  void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* factory);

  // ---- CSV import (LandmarkImport.cpp) ----
  // Replaces every landmark of the current experiment with the table's
  // (columns found by header text). The whole file is parsed first: false,
  // with the reason and its line logged and nothing changed, when the file
  // cannot be read, has no label column, or a field cannot be converted.
  // The new landmarks are in memory after the next LoadFromDB.
  bool IngestCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

  // The new landmarks of one table, in order of first occurrence, before
  // anything is stored. Throws std::runtime_error naming the line for a field
  // that cannot be converted; false when the header has no label column.
  struct CSVImport {
    std::vector<PointLandmark> points;
    std::vector<PatchLandmark> patches;
  };
  static bool ParseCSV(const std::string& text, const ProjectIO::CoordinateFrame& frame,
                       CSVImport& result);
  // Sets the anchors of the layout on a grid of TotalX x TotalY points and,
  // when asked, locks the four corners; a grid of another size is left
  // alone (logged).
  static void SetGridLayout(PatchLandmark& patch, bool lockCorners);

  // ---- Settings and menu flags ----
  bool GetShowLandmarks() const { return m_showLandmarks; }
  bool GetShowLandmarkLabels() const { return m_showLandmarkLabels; }
  float GetLandmarkSizeMultiplier() const { return m_landmarkSizeMultiplier; }
  float GetLabelSizeMultiplier() const { return m_labelSizeMultiplier; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetShowLandmarks(bool show) { m_showLandmarks = show; }
  // Also shows or hides the label handles, so hidden labels cannot be
  // grabbed.
  void SetShowLandmarkLabels(bool show);
  void SetLandmarkSizeMultiplier(float multiplier) { m_landmarkSizeMultiplier = multiplier; }
  void SetLabelSizeMultiplier(float multiplier) { m_labelSizeMultiplier = multiplier; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
  PointLandmarkPtr GetLastPlacedLandmark() const { return m_lastPlacedLandmark; }
  const std::string& GetLabelObjectGroup() const { return m_labelObjectGroup; }

 private:
  // Store writes and single-key deletions allowed: an open store, and no
  // core, or demo mode off and no session.
  bool StoreWritesAllowed() const;
  glm::vec3 ReadVoxelSize() const;
  // The full key in the current experiment; empty (logged) when it does not
  // fit.
  std::string FullKey(const std::string& key) const;
  bool PutRecord(const std::string& key, const std::string& bytes, const std::string& label);
  void DeleteKeyGuarded(const std::string& key);
  int64_t NextPointId() const;
  int64_t NextPatchId() const;
  bool LabelTaken(const std::string& label) const;
  void RemoveLabelObjects(PointLandmark& landmark);
  void ClearLabelGroup();
  // The volume project the manager belongs to (the attached one, or the
  // main project as a volume project); null without a core or project.
  BaseProject* ManagerProject() const;
  MeshSet* ManagerMeshSet() const;

  ProjectIO::DBAccessor m_db;
  Core* m_core;
  bool m_isAttachedProject;
  std::string m_labelObjectGroup;
  bool m_showLandmarks = true;
  bool m_showLandmarkLabels = true;
  PointLandmarkPtr m_lastPlacedLandmark;
  float m_landmarkSizeMultiplier = 1.0f;
  float m_labelSizeMultiplier = 1.0f;
  std::map<int64_t, PointLandmarkPtr> m_pointLandmarks;
  std::map<int64_t, PatchLandmarkPtr> m_patchLandmarks;
  std::pair<bool, bool> m_menusDirty{false, false};
  std::unique_ptr<GUIWidget> m_labelTemplate;
  std::unique_ptr<SB::FBO> m_labelFrameBuffer;
  glm::mat4 m_cachedTransform{1.0f};
};

// The stored records, in both directions. Reading starts from a default
// record; a short record throws the stream's error and a newer version the
// record's own.
void Serialize(SB::StreamWriter& s, const LandmarkManager::PointLandmark& r);
void Serialize(SB::StreamReader& s, LandmarkManager::PointLandmark& r);
void Serialize(SB::StreamWriter& s, const LandmarkManager::PatchLandmark& r);
void Serialize(SB::StreamReader& s, LandmarkManager::PatchLandmark& r);

namespace LandmarkRecords {
// The value bytes of one record, and the decoders of stored values.
std::string Encode(const LandmarkManager::PointLandmark& record);
std::string Encode(const LandmarkManager::PatchLandmark& record);
LandmarkManager::PointLandmark DecodePoint(std::string_view bytes);
LandmarkManager::PatchLandmark DecodePatch(std::string_view bytes);
}  // namespace LandmarkRecords
