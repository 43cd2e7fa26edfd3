#pragma once
// The metadata layer every project implementation derives from: experiments,
// stored cut planes, the project's custom coordinate frame and the
// project-wide properties project storage reads and writes. Everything lives
// in the project's metadata database; the class keeps almost no state.
//
// Virtual operations are declared in the order of the layer's slot table;
// the record families (annotations, meshes, masks, render defaults) join in
// that order as they are built.
//
// Threads: operations on one project must not overlap; each runs to its end
// on the caller's thread. Selecting an experiment changes the current
// experiment shared by every copy of the accessor.
//
// Operations that change the store answer true when the change was written
// (where the layer's table gives no result, callers may ignore it).
//
// Failures: an experiment that is not registered raises the selection report
// and the operation returns its failure value (false, 0, empty); database
// failures are logged by the accessor and passed through as false. Typed
// reads throw on a damaged value or a failed read (see DBAccessor.h).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/SWCManager/SWCGraph.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class MeshManager;

class ProjectMeta {
 public:
  // A fresh accessor (experiment "default"), no mesh folder, no mesh job, the
  // default coordinate frame. The implementation opens the database.
  ProjectMeta();
  virtual ~ProjectMeta();
  ProjectMeta(const ProjectMeta&) = delete;
  ProjectMeta& operator=(const ProjectMeta&) = delete;

  // ---- Experiments (slots 0 to 7) ----
  // Removes the experiment's mesh folder, then its registry entry and keys.
  // A name that is not a valid experiment name is refused (logged) and
  // nothing is touched.
  virtual bool DeleteExperiment(const std::string& experiment);
  virtual bool AddExperiment(const std::string& name);
  // An unregistered name changes nothing and is not reported.
  virtual bool SetExperiment(const std::string& name);
  // Replaces the target's keys beginning with keyPrefix by the source's.
  virtual bool CopyAnnotations(const std::string& keyPrefix, const std::string& fromExperiment,
                               const std::string& toExperiment);
  // Copies the mesh folder and every key of the experiment; the target is
  // not registered by this.
  virtual bool CopyExperiment(const std::string& fromExperiment, const std::string& toExperiment);
  // The stored "currentExp" (default "default").
  virtual std::string GetCurrentExperiment();
  // The experiment's stored cut planes; empty when absent or unregistered.
  virtual std::vector<glm::vec4> GetCutplanes(const std::string& experiment);
  virtual void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);

  // ---- Citation (slots 78, 79): unscoped "citation", default empty ----
  virtual bool SetCitation(const std::string& citation);
  virtual std::string GetCitation();

  // ---- Acquisition coordinate (slots 85, 86): unscoped
  // "acquisitionCoordinate", default (0, 0, 0) ----
  virtual bool SetAcquisitionCoordinate(const glm::vec3& coordinate);
  virtual glm::vec3 GetAcquisitionCoordinate();

  // ---- Identity (slot 87) ----
  virtual std::string GetProjectName() = 0;

  // ---- Mask metadata (slots 88 to 101; MaskMeta.cpp) ----
  // Every member taking an experiment selects it first; an unknown
  // experiment gives the selection report and the empty result. Keys are
  // scoped to the experiment: "mask::<id>" (name), "maskTags" (vocabulary),
  // "maskSpecificTags::<id>" (tags of one mask), "maskColorMap::<n>" (a
  // 256 x 256 RGBA8 raster; id i is texel (i mod 256, i div 256)).
  //
  // Sets red, green and blue of the listed ids (four bytes per id in
  // `colors`, the fourth unused) in colour map n, starting from the stored
  // map or from the default palette, and stores the whole map (also for an
  // empty list). False, nothing written, when colours has fewer than four
  // bytes per id.
  virtual bool UpdateMaskColorMap(const std::string& experiment, const std::vector<uint16_t>& ids,
                                  const std::vector<uint8_t>& colors, uint8_t colorMap = 1);
  // Colours as red + green*256 + blue*65536 + fourth*16777216: ids 1 to
  // 65535, or the distinct listed ids.
  virtual std::map<uint16_t, int> GetMaskIdColorMap(const std::string& experiment,
                                                    uint8_t colorMap = 1);
  virtual std::map<uint16_t, int> GetMaskIdColorMap(const std::string& experiment,
                                                    const std::vector<uint16_t>& ids,
                                                    uint8_t colorMap = 1);
  // One name per listed id, in order; an id without a name gives its decimal.
  virtual std::vector<std::string> GetMaskNamesByIDs(const std::string& experiment,
                                                     const std::vector<uint16_t>& ids);
  // Names of ids 1 to 65535 ("" when none is stored).
  virtual std::map<uint16_t, std::string> GetMaskIdNameMap(const std::string& experiment);
  // The names stored, by id (GetMaskIdNameMap without the ids that have
  // none): a project with a few named masks is read without 65535 entries.
  std::map<uint16_t, std::string> GetStoredMaskNames(const std::string& experiment);
  virtual std::vector<std::string> GetMaskTags(const std::string& experiment);
  // False when the tag is already in the vocabulary (case-sensitive).
  virtual bool CreateMaskTag(const std::string& experiment, const std::string& tag);
  // Removes tags from the vocabulary; masks keep the tags they have.
  virtual bool DeleteMaskTags(const std::string& experiment, const std::vector<std::string>& tags);
  // All tags must be in the vocabulary (else false, nothing stored); true
  // when at least one tag was new to the mask.
  virtual bool AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags,
                             uint16_t id);
  virtual bool RemoveTagsFromMask(const std::string& experiment,
                                  const std::vector<std::string>& tags, uint16_t id);
  virtual std::vector<std::string> GetMaskTagsByID(const std::string& experiment, uint16_t id);
  // Tag lists of ids 1 to 65535 (empty lists for masks without tags).
  virtual std::map<uint16_t, std::vector<std::string>> GetMaskTagsByIDAll(
      const std::string& experiment);
  // The mask settings file (MaskSettingsCSV.h): header "id,name,r,g,b",
  // one line per distinct listed id in ascending order, colours of map 1.
  // False when the file could not be written whole.
  virtual bool ExportMaskSettingsCSV(const std::string& experiment,
                                     const std::vector<uint16_t>& ids, const std::string& file);
  // Reads such a file and stores its names and colours (map 1) in one
  // write; a file that cannot be read, or any line that is not a valid
  // setting, is reported (file and line) and nothing is stored.
  virtual bool ImportMaskSettingsCSV(const std::string& experiment, const std::string& file);

  // ---- Project-wide properties (slots 102 to 107) ----
  virtual bool SetLiveAcquisitionDirectory(const std::string& directory);
  virtual std::string GetLiveAcquisitionDirectory();
  virtual bool SetLiveFilesPerImage(int count);
  virtual int GetLiveFilesPerImage();
  virtual std::string GetBlockHash();
  virtual bool SetBlockHash(const std::string& hash);

  // ---- Shader defaults (slots 108 to 111; ShaderDefaults.cpp) ----
  // Each selects "default" (the report is raised when it is missing, and the
  // keys then go to the current experiment) and writes render settings of
  // preset 0 of "MultipurposeShader" as texts.
  // 1 or 2 tokens: u_threshold and u_select; 3 or more: per-channel windows.
  virtual bool ApplyWindowDefaults(const std::string& window);
  // 1 token: u_contrast; 2 or more: u_channelContrasts.
  virtual bool ApplyContrastDefaults(const std::string& contrast);
  virtual bool ApplyAbsorptionModel();
  virtual bool ApplyMIPModel();

  // ---- Counting points (slots 8 to 15; CountingPoints.cpp) ----
  // Each taking an experiment selects it first (the report and the failure
  // value when it is not registered).
  // Records under "countingPoints::" (each decoded; a damaged one throws).
  virtual int GetNumberOfCounts(const std::string& experiment);
  // Every "countingPoints::" key in one batch, then "countUniqueID" 0;
  // "m_count" and "m_countmap" stay.
  virtual bool DeleteCounts(const std::string& experiment);
  // The exchange files, through a counting-point manager loaded from the
  // experiment (its answer; a stored point that cannot be read: false).
  virtual bool ExportCountJSON(const std::string& experiment, const std::string& file);
  virtual bool ExportCountCSV(const std::string& experiment, const std::string& file);
  virtual bool ImportCountJSON(const std::string& experiment, const std::string& file);
  virtual bool ImportCountCSV(const std::string& experiment, const std::string& file);
  virtual bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& file,
                                       const glm::vec3& dimensions);
  // Stores the points of each series as counting points of the current
  // experiment (no selection), converted from the custom frame into voxels
  // about the centre, colour index = series index: "countingPoints::<id>"
  // with ids after every id the experiment has (so no point is replaced),
  // then "m_uniqueID" (raw, project-wide: the next id), "m_count" (the
  // points imported) and "m_countmap" (entry count, then series index and
  // point count per non-empty series, ascending), all in one batch. Only
  // seven series are held: a non-empty eighth one is reported, it and the
  // later ones are left out, the first seven are stored and the answer is
  // false. False, nothing written, for no series or a failed write.
  virtual bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& series);
  // The same with ids from 0, replacing the records of those ids: a
  // container file opened in place, whose spots are written again at every
  // open.
  bool RewriteCountLists(const std::vector<std::vector<glm::vec3>>& series);

  // ---- Skeletons (slot 36; SkeletonImport.cpp) ----
  // Adds the graph's vertices and edges to the skeleton records of the
  // current experiment (no selection) through a temporary skeleton manager
  // over this store, converted from the project's coordinate frame. False,
  // with an error line, when the stored skeleton cannot be read or a record
  // cannot be written.
  virtual bool ImportSWCGraph(const SWCP::Graph& graph);

  // ---- Lineage tracks, measurements, skeletons (TrackRecords.cpp) ----
  // Each selects the experiment first. Counts read the keys (non-empty
  // values); deletions are one batch per prefix; the exchange files go
  // through a manager of the family loaded from the experiment, with this
  // project's coordinate frame, and answer what it answers (false when the
  // stored records cannot be read).
  virtual int GetNumberOfLineageTracks(const std::string& experiment);
  virtual bool DeleteLineageTracks(const std::string& experiment);
  virtual bool ExportLineageTracksCSV(const std::string& experiment, const std::string& file);
  virtual bool ImportLineageTracksCSV(const std::string& experiment, const std::string& file);
  // Adds the positions (by frame, in the project's custom frame) as one new
  // track of lineage colour 5 through a lineage manager loaded from the
  // experiment; true when the store then holds every new point.
  virtual bool AddOnionSeries(const std::string& experiment,
                              const std::map<int32_t, glm::vec3>& series);
  // "numberOfAngles" + "numberOfMeasurements".
  virtual int GetNumberOfMeasurements(const std::string& experiment);
  // The four measurement prefixes (label positions included), then both
  // counters 0.
  virtual bool DeleteMeasurements(const std::string& experiment);
  virtual bool ExportMeasurementJSON(const std::string& experiment, const std::string& file);
  virtual bool ExportMeasurementCSV(const std::string& experiment, const std::string& file);
  virtual bool ImportMeasurementJSON(const std::string& experiment, const std::string& file);
  virtual bool ImportMeasurementCSV(const std::string& experiment, const std::string& file);
  virtual int GetNumberOfSkeletonNodes(const std::string& experiment);
  virtual bool DeleteSkeletons(const std::string& experiment);
  virtual bool ExportSkeletonHOC(const std::string& experiment, const std::string& file);
  virtual bool ExportSkeletonSWC(const std::string& experiment, const std::string& file);
  virtual bool ExportSkeletonCSV(const std::string& experiment, const std::string& file);
  // Writes <dir>/<stem>_adjacency.csv and <dir>/<stem>_positions.csv of the
  // file name (both always tried); true only when both were written.
  virtual bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& file);
  virtual bool ImportSkeletonSWC(const std::string& experiment,
                                 const std::vector<std::string>& files);
  virtual bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& file,
                                          const glm::vec3& volumeSize);
  virtual bool ImportSkeletonHOC(const std::string& experiment,
                                 const std::vector<std::string>& files);

  // ---- Multivariate tables (MultivariateData.cpp) ----
  // Selects the experiment (false, with the assertion, when there is none),
  // reads the CSV file (header row first) into the table record of that
  // experiment, and then names it under "mvdName" (a serialised string) as
  // the table the project shows. The loader's answer: false, and "mvdName"
  // left naming the table before, when the file was refused.
  bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path);
  // Deletes the experiment's tables and "mvdName" and "mvdCount" ("mvdAxisIndex"
  // stays); nothing when the experiment does not exist.
  bool DeleteMultivariateData(const std::string& experiment);
  // The row count of the experiment's last import; 0 without one.
  int32_t GetNumberOfMVDPoints(const std::string& experiment);

  // ---- Mesh jobs for the host ----
  // Defined with the mesh manager (Foundation/MeshManager/
  // ProjectMeshOperations.cpp), which this layer does not depend on: a
  // program calling them links that component. Each selects the experiment
  // (false, with the assertion, when there is none) and makes a fresh mesh
  // manager over this store, its mesh folder and signed flag, held in
  // meshIOJob; the manager held before is released once its job has ended.
  // Names and paths are lists split at every run of CR and LF characters.
  // The exports start on the manager's IO thread and answer true at once,
  // false (nothing started, an error line) when the two lists differ in
  // length.
  bool ExportMeshGLBs(const std::string& experiment, const std::string& names,
                      const std::string& paths);
  bool ExportMeshOBJs(const std::string& experiment, const std::string& names,
                      const std::string& paths);
  // Starts importing the files on the IO thread and answers true; in a
  // signed project the import is refused at once (the notification,
  // progress 100) and the answer is false.
  bool ImportMeshOBJs(const std::string& experiment, const std::string& paths);
  // Imports the files before returning: true only when every one was stored.
  bool ImportMeshOBJsSync(const std::string& experiment, const std::vector<std::string>& files);
  // Through a fresh mesh manager as above; each returns when the manager
  // has finished, with its answer (a signed project deletes nothing and
  // renames nothing).
  bool DeleteMeshByName(const std::string& experiment, const std::string& name);
  bool DeleteAllMeshes(const std::string& experiment);
  bool RenameMesh(const std::string& experiment, const std::string& oldName,
                  const std::string& newName);
  // Packs every experiment folder of the mesh folder <dir>/<base>_meshes into
  // <dir>/<base up to its first extension>.meshz (written whole, then
  // renamed over an older archive). False, nothing written, without a mesh
  // folder or when a member could not be added.
  bool ZipMeshes();
  // The job's progress (0 to 100; reading 100 or more releases the
  // manager), its current item, (items begun, items in the job), and a
  // request to stop it; 0, "", (0, 0) and nothing without a job.
  float GetMeshIOPercentage();
  std::string GetMeshIOName();
  std::pair<int32_t, int32_t> GetMeshIOItemizedProgress();
  void CancelMeshIO();

  // ---- Landmarks ----
  // Defined with the landmark manager (Foundation/LandmarkManager/
  // ProjectLandmarkOperations.cpp), which reaches the scene and which this
  // layer does not depend on: a program calling them links that component.
  // Each selects the experiment (the report and the failure value when it
  // is not registered) and runs on a store-only landmark manager of its own,
  // loaded from the experiment for the one call. Changes answer true only
  // when a fresh load of the store shows them; a name no landmark has gives
  // false.
  bool CreateLandmark(const std::string& experiment, const std::string& name,
                      const glm::ivec3& color, bool isMultiPlacement);
  bool CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color,
                       bool isMultiPlacement);
  bool CreatePatchLandmark(const std::string& experiment, const std::string& name,
                           const glm::ivec3& color);
  bool DeleteLandmark(const std::string& experiment, const std::string& name);
  bool DeleteAllLandmarks(const std::string& experiment);
  bool DeleteAllPointLandmarks(const std::string& experiment);
  bool DeleteAllPatchLandmarks(const std::string& experiment);
  // False also for a new name another landmark has.
  bool RenameLandmark(const std::string& experiment, const std::string& oldName,
                      const std::string& newName);
  bool ChangeLandmarkColor(const std::string& experiment, const std::string& name,
                           const glm::ivec3& color);
  // Patch landmarks only; counts the manager refuses change nothing (false).
  bool ChangePatchLandmarkSize(const std::string& experiment, const std::string& name,
                               int extraPointsX, int extraPointsY);
  // Point landmarks only.
  bool ChangePointLandmarkMultiPlacement(const std::string& experiment, const std::string& name,
                                         bool isMultiPlacement);
  // Point landmarks, then patch landmarks, each in the manager's order.
  std::vector<bool> GetAreLandmarksMultiPlacement(const std::string& experiment);
  std::vector<glm::ivec3> GetPointLandmarkColors(const std::string& experiment);
  std::vector<std::string> GetPointLandmarkLabels(const std::string& experiment);
  std::vector<glm::ivec3> GetPatchLandmarkColors(const std::string& experiment);
  std::vector<std::string> GetPatchLandmarkLabels(const std::string& experiment);
  // (extra points in x, extra points in y) of each patch.
  std::vector<std::pair<int, int>> GetPatchLandmarkSizes(const std::string& experiment);
  // The records under "landmarks::", "landmarksOrdered::" and
  // "landmarksPatch::" that can be read (the manager skips the others too).
  int GetNumberOfLandmarks(const std::string& experiment);
  // The manager's files, with this project's coordinate frame (the basic
  // list has no positions and takes none).
  bool ImportLandmarksCSV(const std::string& experiment, const std::string& file);
  bool ExportBasicLandmarksCSV(const std::string& experiment, const std::string& file);
  bool ExportPlacedLandmarksCSV(const std::string& experiment, const std::string& file);
  bool ExportPlacedLandmarksTPS(const std::string& experiment, const std::string& file);

  // ---- Molecular structures, DVID fields, region bounds (OtherRecords.cpp) ----
  // Each selects the experiment first.
  // "pdb::<name>": the structure's placement. A name that could not name
  // its cache file (RecordFileNames.h) is refused (logged).
  virtual bool SetPDB(const std::string& experiment, const std::string& name,
                      const glm::mat4& transform);
  // The placed structures' names, in key order.
  virtual std::vector<std::string> GetPDBs(const std::string& experiment);
  virtual bool DeletePDB(const std::string& experiment, const std::string& name);
  // Copies the cached structure (<name>.bin in the program's data folder)
  // of each placed structure into "embeddedPDBs::<name>"; names without a
  // cache file are left as they are. False when a cache file could not be
  // read or a name is unusable (the record embedded before stays).
  virtual bool EmbedPDBs(const std::string& experiment);
  virtual bool SetDVIDFields(const std::string& experiment, const std::string& server,
                             const std::string& uuid, const std::string& dataTypeName);
  virtual std::string GetDVIDServer(const std::string& experiment);
  virtual std::string GetDVIDUUID(const std::string& experiment);
  virtual std::string GetDVIDDataTypeName(const std::string& experiment);
  // Corners of the stored region "roiMeta::<id>" (voxels about the centre);
  // (0, 0, 0) when absent.
  virtual glm::vec3 GetMinROIPoint(const std::string& experiment, int id);
  virtual glm::vec3 GetMaxROIPoint(const std::string& experiment, int id);

  // ---- Labels (slots 69 to 73; LabelNames.cpp) ----
  // Stores the text under "labels::<UTC time><text>" after removing the
  // text's earlier entry; an empty text or one whose key would not fit is
  // refused.
  virtual bool CreateLabel(const std::string& experiment, const std::string& text);
  // Removes the first entry holding the text (any key generation); false
  // when there is none.
  virtual bool DeleteLabel(const std::string& experiment, const std::string& text);
  // Every label text, in key order (creation order).
  virtual std::vector<std::string> GetLabels(const std::string& experiment);
  virtual bool ImportLabelsCSV(const std::string& experiment, const std::string& file);
  virtual bool ExportLabelsCSV(const std::string& experiment, const std::string& file);

  // ---- Mesh metadata (MeshMeta.cpp) ----
  // Each selects the experiment first. "meshTags" (the vocabulary, no
  // duplicates), "meshSpecificTags::<mesh>", "tagOpacities::<tag>",
  // "meshColors::<mesh>" (red, green, blue as floats 0 to 255).
  virtual std::vector<std::string> GetTags(const std::string& experiment);
  // False (nothing written) for a tag the vocabulary has.
  virtual bool CreateTag(const std::string& experiment, const std::string& tag);
  // Removes the tag and its opacity; the meshes keep it.
  virtual bool DeleteTag(const std::string& experiment, const std::string& tag);
  // Only a vocabulary tag; a tag the mesh has already stays once (true).
  virtual bool AddTagToMesh(const std::string& experiment, const std::string& tag,
                            const std::string& mesh);
  virtual bool RemoveTagFromMesh(const std::string& experiment, const std::string& tag,
                                 const std::string& mesh);
  virtual std::vector<std::string> GetMeshTags(const std::string& experiment,
                                               const std::string& mesh);
  virtual bool SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity);
  // Bits 16-23, 8-15 and 0-7 of the colour; the top byte is ignored.
  virtual bool SetMeshColor(const std::string& experiment, const std::string& mesh, int color);
  // Colours as 0xFFRRGGBB (negative ints), by the text after each key's
  // last ':'.
  virtual std::map<std::string, int> GetMeshColors(const std::string& experiment);
  // Consecutive palette colours from a random start, one per mesh with
  // sizes, in key order.
  virtual bool RandomizeMeshColors(const std::string& experiment);
  // (vertices, triangles) by the text after each key's last ':'.
  virtual std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(
      const std::string& experiment);
  // Moves the geometry (and a textured material) that older projects kept
  // under "meshes::" / "meshMaterials::" of every experiment into files of
  // the mesh folder, written whole before their key is deleted, then
  // compacts the store. Leaves the last experiment current. False when a
  // mesh stayed in the store (a name that cannot name a file, a record
  // that cannot be decoded, a file that could not be written; each logged)
  // or when there is no mesh folder.
  virtual bool MoveMeshesToNewLocation();

  // ---- Signing (slot 112) ----
  // False here; the native implementation overrides it.
  virtual bool IsSigned();

  // ---- Non-virtual members ----
  // Makes the experiment current (and stored) when it is registered;
  // otherwise raises "Specified dbAccessor directory does not exist" and
  // answers false.
  bool SelectExperiment(const std::string& experiment);

  // "medianFilterSize": 2 bytes, default 23.
  uint16_t GetMedianFilterSize();
  bool SetMedianFilterSize(uint16_t size);
  // "originalImageDimensions": default (0, 0, 0).
  glm::ivec3 GetUnpaddedImageDimensions();
  bool SetUnpaddedImageDimensions(const glm::ivec3& dimensions);
  // "estimatedGrayLevelCh" + (channel + 1): default 0.
  uint64_t GetTotalGrayLevelEstimate(int channel);
  // "grayLevelDensityRatio": float, default 1.0.
  float GetGrayLevelDensityRatio();
  bool SetGrayLevelDensityRatio(float ratio);
  // "sampleWeight": float, default 0.0.
  float GetSampleWeight();
  bool SetSampleWeight(float weight);
  // "useDensityRatio": bool, default false.
  bool GetUseDensityRatio();
  bool SetUseDensityRatio(bool use);

  // The (low, high) voxel-value window per channel that the stored
  // thresholds of the experiment's active render of `preset` leave open.
  // Integer types: whole voxel values within 0 to the type's largest value
  // (255, 65535, 4294967295). Float types: fractions of the value range
  // (0.0 to 1.0). An unknown experiment gives (0, 0) pairs; a stored value
  // that is not a number is logged with its key and gives the full windows.
  std::vector<glm::dvec2> GetThresholds(const std::string& experiment, int preset,
                                        ProjectIO::DataType dataType, int channelCount);

  // Stores the raster, resampled (nearest) to `size`, as "roiMask::<id>" of
  // the experiment.
  bool SetMaskRaster(Raster raster, int regionId, const std::string& experiment,
                     const glm::ivec3& size);
  void RenameMask(const std::string& experiment, const std::string& name, uint16_t id);
  void ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids);
  // Deletes name and tags of the id in the current experiment (no selection).
  void RemoveMaskNameAndTagsByID(uint16_t id);

  // The default palette: 0x00BBGGRR; id i without a stored map takes entry
  // i mod 24.
  static const uint32_t s_defaultMaskColors[24];

  boost::filesystem::path GetPathToMeshes() const { return pathToMeshes; }
  const ProjectIO::CoordinateFrame& GetCoordinateFrame() const { return coordinateFrame; }

 protected:
  ProjectIO::DBAccessor dbAccessor;
  // Folder holding one mesh sub-folder per experiment; set by the
  // implementation when it opens a project.
  boost::filesystem::path pathToMeshes;
  // The mesh manager of the running mesh import or export, if any.
  std::shared_ptr<MeshManager> meshIOJob;
  ProjectIO::CoordinateFrame coordinateFrame;

 private:
  // The stored mask names of the current experiment.
  std::map<uint16_t, std::string> StoredMaskNames();
  // Colour map n of the current experiment: true with the map when a map of
  // the 256 x 256 RGBA8 layout is stored; false (logged when something
  // unusable is stored) otherwise. A failed database read throws.
  bool ReadMaskColorMap(uint8_t colorMap, Raster& map);
  // Map n of the current experiment (or the default palette) with the
  // listed colours set; false (logged) when the colours are short or the
  // map could not be read.
  bool ComposeMaskColorMap(uint8_t colorMap, const std::vector<uint16_t>& ids,
                           const std::vector<uint8_t>& colors, Raster& map);
  // pathToMeshes / experiment, or empty when there is no mesh folder.
  boost::filesystem::path MeshFolderOf(const std::string& experiment) const;
  // The series as counting points with ids from firstId (ImportCountLists).
  bool WriteCountLists(const std::vector<std::vector<glm::vec3>>& series, int64_t firstId);
};
