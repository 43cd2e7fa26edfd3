#pragma once
// The length and angle measurements of one project, their label handles and
// the project's scale bar.
//
// A length measurement is a polyline of anchors whose length is the sum of
// its segments; an angle measurement is a vertex and two reference points.
// In memory every point is in project space (physical units about the
// volume's centre); the store keeps centred voxel units (project space
// divided by the store's "voxelSize"), so lengths and angles of anisotropic
// volumes are measured in memory, never from the stored numbers. Store
// layout: docs/formats/metadata-store.md ("distanceMeasurements::m::k",
// "numberOfMeasurements", "measurementsLabelPos::m", "angleMeasurements::n",
// "numberOfAngles", "angleMeasurementsLabelPos::n").
//
// The store rule: with a core, nothing is written while "demoMode" is on or
// the session client is connected or recording; the lists still change and
// are published. A manager without a core (the exchange-file operations of
// the project metadata) always writes and makes no label handles. Label
// positions saved at the end of a label drag and the one-time conversion of
// older keys write regardless.
//
// Files (MeasuringToolExchange.cpp): an import reads and checks the whole
// file first; a file with any bad line or member changes nothing, and the
// store then changes in one batch. An export that cannot be written whole
// reports false and leaves no file behind.
//
// The parts that reach the scene (label handles, the scale bar, drawing) are
// in units of their own, so programs that only import or export link
// neither the scene nor the session.
//
// Threads: the engine thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "InteractiveObject/InteractiveCuboidDualTransformation.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "serialisation/SBRecords.h"

class Core;
class BaseProject;
class GeometryRenderer;
class UserGeometrySync;
class LabelTextureFactory;
class ITransformation;

class MeasuringToolManager {
 public:
  // The stored and shared records (20 and 40 bytes): `distanceFromPrevious`
  // is the segment length, `distanceSum` the cumulative length, and
  // `angleDegrees` the angle at the vertex.
  using Anchor = SB::Records::MeasuringAnchor;
  using AngleAnchor = SB::Records::AngleAnchor;
  using LengthMeasurement = std::vector<Anchor>;

  // The stored point nearest to one controller. The pointers stay valid
  // only until the lists change.
  struct AnchorHighlight {
    void* target = nullptr;                    // the Anchor (kind 1) or the AngleAnchor (kind 2)
    int32_t kind = 0;                          // 0 nothing, 1 a length anchor, 2 an angle point
    LengthMeasurement* measurement = nullptr;  // kind 1
    int32_t pointIndex = 0;                    // kind 2: 1 vertex, 2 ref1, 3 ref2
  };

  static constexpr const char* kLengthLabelGroup = "DistanceMeasurementLabels";
  static constexpr const char* kAngleLabelGroup = "AngleMeasurementLabels";
  // The most measurements, anchors and angles an import takes.
  static constexpr size_t kMaxImportedPoints = 1000000;

  MeasuringToolManager();
  ~MeasuringToolManager();
  MeasuringToolManager(const MeasuringToolManager&) = delete;
  MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

  // Links the manager to the core: label handles, the session and the
  // store rule's checks (null: none of them).
  void SetCore(Core* core);
  Core* GetCore() const { return m_core; }

  // ---- Records and loading (MeasuringToolLoad.cpp) ----
  // Keeps the accessor and replaces both lists and every label handle with
  // the stored measurements; converts older keys once. A record that cannot
  // be decoded is logged with its key and left out; the others load.
  void LoadFromDB(ProjectIO::DBAccessor db);
  std::vector<LengthMeasurement> GetLengthMeasurements() const { return m_lengthMeasurements; }
  std::vector<AngleAnchor> GetAngleMeasurements() const { return m_angleMeasurements; }
  void SetMeasurementsVisible(bool visible) { m_measurementsVisible = visible; }
  bool GetMeasurementsVisible() const { return m_measurementsVisible; }
  void SetAcceptSharedState(bool accept) { m_acceptSharedState = accept; }
  bool GetAcceptSharedState() const { return m_acceptSharedState; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
  void ClearLengthLabels();
  void ClearAngleLabels();
  const std::vector<InteractivePointDualTransformationPtr>& GetLengthLabels() const {
    return m_lengthLabels;
  }
  const std::vector<InteractivePointDualTransformationPtr>& GetAngleLabels() const {
    return m_angleLabels;
  }
  const ProjectIO::DBAccessor& GetDB() const { return m_db; }

  // The angle in degrees at `vertex` between the directions to the two
  // reference points; the cosine is taken to [-1, 1], so collinear points
  // give 0 or 180. A reference point on the vertex gives NaN.
  static float ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);
  // The records under a whole key prefix, in key order, with their keys.
  // A value that cannot be decoded throws the stream's error naming the key.
  static std::vector<std::pair<std::string, Anchor>> ReadAnchorsFromDB(
      const ProjectIO::DBAccessor& db, const std::string& prefix);
  static std::vector<std::pair<std::string, AngleAnchor>> ReadAngleAnchorsFromDB(
      const ProjectIO::DBAccessor& db, const std::string& prefix);
  static bool WriteAnchorToDB(ProjectIO::DBAccessor& db, const std::string& key,
                              const Anchor& anchor);
  static bool WriteAngleAnchorToDB(ProjectIO::DBAccessor& db, const std::string& key,
                                   const AngleAnchor& angle);
  static std::string EncodeAnchor(const Anchor& anchor);
  static std::string EncodeAngleAnchor(const AngleAnchor& angle);
  // The scoped vec3, or the default when absent or unreadable (logged).
  static glm::vec3 ReadExperimentVec3FromDB(const ProjectIO::DBAccessor& db, const char* key,
                                            const glm::vec3& defaultValue);
  // The unscoped "voxelSize"; (1, 1, 1) when absent, unreadable or not
  // positive (logged), since a zero size would turn stored points into inf.
  static glm::vec3 ReadVoxelSize(const ProjectIO::DBAccessor& db);

  // ---- Editing (MeasuringToolEditing.cpp) ----
  // One segment length per point (the first 0); missing ones are taken as
  // the distances between the points.
  void AddLengthMeasurement(const std::vector<glm::vec3>& points,
                            const std::vector<float>& segmentLengths);
  void AddAngleMeasurement(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);
  void CreateLengthLabel(const glm::vec3& point);
  void CreateAngleLabel(const glm::vec3& point);
  void SaveAllMeasurements();
  void DeleteAllLengthMeasurements();
  void DeleteAllAngleMeasurements();
  void DeleteLastLengthMeasurement();
  void DeleteLastAngleMeasurement();
  void DeleteHighlightedMeasurement(int hand);
  AnchorHighlight* HighlightNearestAnchor(const glm::vec3& worldPoint, BaseProject* project,
                                          int hand);
  void ClearHighlight(int hand);
  bool GetHasHighlight() const { return m_hasHighlight; }
  const AnchorHighlight& GetHighlight(int hand) const { return m_highlights[hand ? 1 : 0]; }
  // Moves the point this hand's highlight names to `point` (project space)
  // and recomputes what depends on it: every segment and cumulative length
  // of its polyline, or the angle (a move onto the vertex, which leaves no
  // angle, keeps the point where it was). Nothing is stored or shared (the mover
  // does that when the move ends). False when the hand's record is empty,
  // for instance because a change of the lists emptied it.
  bool MoveHighlightedPoint(int hand, const glm::vec3& point);
  // Distance or angle mode of the measuring tools, shared by both hands.
  void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
  bool GetAngleMode() const { return m_angleMode; }

  // ---- Scale bar and ruler line (MeasuringToolScaleBar.cpp) ----
  std::shared_ptr<InteractiveCuboidDualTransformation> GetScaleBar() const { return m_scaleBar; }
  void ResetScaleBar();
  glm::mat4 GetScaleBarMatrix() const;
  void DrawScaleBar(GeometryRenderer* renderer, BaseProject* project);
  static void DrawStripedLine(GeometryRenderer* renderer, UserGeometrySync* sync,
                              const glm::vec3& from, const glm::vec3& to, float step, float size,
                              const glm::ivec4& colour);
  // The text of the bar (for example "50 μm") and its pixel size.
  const std::string& GetScaleBarText() const { return m_scaleBarText; }
  glm::ivec2 GetScaleBarLabelSize() const { return m_scaleBarLabelSize; }
  SB::TexturePtr GetScaleBarLabelTexture() const { return m_scaleBarLabelTexture; }
  // The snapping rule without the scene: the bar's length in world units,
  // the project's voxel unit and its scale (world units per project unit)
  // give the whole number n of display units, their text and the bar's new
  // length in world units.
  struct ScaleBarLength {
    int n = 0;
    std::string text;
    float worldLength = 0.0f;
  };
  static ScaleBarLength SnapScaleBar(float worldLength, const std::string& voxelUnit,
                                     float projectScale);

  // ---- Display (MeasuringToolDisplay.cpp) ----
  void Update(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labelFactory);
  // "90.00°" and "5.20 μm" ("voxels" for an empty unit).
  static std::string AngleLabelText(float angle);
  static std::string LengthLabelText(float length, const std::string& unit);

  // ---- Exchange files (MeasuringToolExchange.cpp) ----
  bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  bool IngestCSV(const boost::filesystem::path& path);
  bool IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

 private:
  // True when the store may be written (see the store rule above).
  bool MayWrite() const;
  void PublishLengths();
  void PublishAngles();
  // The transformation of the core's current project; null without one.
  ITransformation* CurrentTransformation() const;
  // Builds a label handle at the project-space position and registers it.
  void AddLabelHandle(bool angle, int id, const glm::vec3& position, const glm::vec3& voxelSize);
  // A loaded label: at the stored position, or beside its measurement (plus
  // the label offset) when the stored one is (0, 0, 0).
  void AddStoredLabel(bool angle, int id, const glm::vec3& stored, const glm::vec3& beside,
                      const glm::vec3& voxelSize);
  // 0.012 world units along world -z, in project space.
  glm::vec3 LabelOffset() const;
  void CreateLabel(bool angle, const glm::vec3& point);
  void RemoveLastLabel(bool angle);
  // Empties both highlight records (after any change of a list).
  void ForgetHighlights();
  void ApplyScaleBarRule();
  void ApplySharedState();

  Core* m_core = nullptr;
  void (MeasuringToolManager::*m_addStoredLabel)(bool, int, const glm::vec3&, const glm::vec3&,
                                                 const glm::vec3&) = nullptr;
  std::vector<LengthMeasurement> m_lengthMeasurements;
  std::vector<AngleAnchor> m_angleMeasurements;
  std::shared_ptr<InteractiveCuboidDualTransformation> m_scaleBar;
  bool m_measurementsVisible = true;
  ProjectIO::DBAccessor m_db;
  AnchorHighlight m_highlights[2];
  bool m_hasHighlight = false;
  bool m_wasConnected = false;
  bool m_wasNarrating = false;
  bool m_acceptSharedState = true;
  std::pair<bool, bool> m_areMenusDirty{false, false};
  bool m_angleMode = false;
  std::vector<InteractivePointDualTransformationPtr> m_lengthLabels;
  std::vector<InteractivePointDualTransformationPtr> m_angleLabels;
  glm::mat4 m_lastProjectTransform{1.0f};
  glm::ivec2 m_scaleBarLabelSize{0, 0};
  SB::TexturePtr m_scaleBarLabelTexture;
  std::string m_scaleBarText;
};

// The measurement exchange formats without a store, for the imports and
// their fuzz targets.
namespace MeasurementExchange {

// One data line of a measurement CSV file: groups of three numbers, x, y, z,
// each followed by a comma (the trailing empty field a file's lines end
// with is allowed). False with the reason in *error for a field that is not
// a finite number or a final group of one or two numbers.
bool ParseCSVLine(std::string_view line, std::vector<glm::vec3>& points, std::string* error);

// The length measurements of a whole CSV text (the first line is the
// header; empty lines are skipped; CR LF reads as LF). False with
// "line N: ..." in *error for the first bad line.
bool ParseCSVText(std::string_view text, std::vector<std::vector<glm::vec3>>& measurements,
                  std::string* error);

// A measurement JSON document: its length measurements (anchor points) and
// angles (vertex, ref1, ref2) as they stand in the document. False with a
// message naming the member in *error for a document that does not parse
// ("Error parsing json file"), a member of the wrong type or more than
// MeasuringToolManager::kMaxImportedPoints points.
struct JSONDocument {
  std::vector<std::vector<glm::vec3>> measurements;
  std::vector<std::array<glm::vec3, 3>> angles;
};
bool ParseJSONText(std::string_view text, JSONDocument& document, std::string* error);

}  // namespace MeasurementExchange
