#pragma once
// The project handle and the free functions that create, open and detect
// projects.
//
// ProjectIO::Project is a value handle over a shared implementation: copies
// share it, Close empties one handle, and the project closes (its metadata
// packed, its files released) when the last handle goes. An empty handle
// answers every getter with a default and raises the "not in correct state"
// assertion for block reads.
//
// Threads: block reads, DoesBlockExist and the cache calls may come from
// any thread; everything else from one thread at a time per project, except
// that while one thread adds a live frame (AddBlock, FinalizeConversion,
// DiscardLiveFrame), another may read the frame count, the geometry, the
// status and the metadata.

#include <cstdint>
#include <functional>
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

#include "ProjectFileIO/Blocks.h"
#include "ProjectFileIO/ProjectImplInterface.h"

namespace ProjectIO {

// The key of Project::GetSignedSampleOffset.
inline constexpr const char* kSignedSampleOffsetKey = "signedSampleOffset";

class Project {
 public:
  // An empty handle.
  Project() = default;
  explicit Project(std::shared_ptr<ProjectImplInterface> impl) : m_impl(std::move(impl)) {}

  // A handle over a new, unopened project implementation over an OME-Zarr
  // store (ProjectImplZarr.h), with its memory budget made.
  static Project CreateZarr();
  // The same over an Imaris file (ProjectImplImaris.h).
  static Project CreateImaris();
  // The same over a MouseLight tile tree (ProjectImplMouseLight.h).
  static Project CreateMouselight();

  // The shared implementation (null for an empty handle).
  const std::shared_ptr<ProjectImplInterface>& GetImplementation() const { return m_impl; }
  // Drops this handle's share. The last handle closes the project; false
  // when its metadata could not be saved (packed into the .vlm), which was
  // reported. True for an empty handle and while other handles remain.
  bool Close();

  // ---- Geometry and type ----
  glm::ivec3 GetBlockSize() const;
  int GetTreeK() const;
  int GetPyramidHeight() const;
  int GetFrameCount() const;
  DataType GetDataType() const;
  Channels GetChannelCount() const;
  // The padded extent in full-resolution voxels: block size x 2^h (z = the
  // block depth for K = 4).
  glm::ivec3 GetProjectDimensionsInUnitVoxels() const;
  // That extent times the voxel size.
  glm::vec3 GetProjectDimensions() const;
  glm::ivec3 GetUnpaddedImageDimensions() const;

  // ---- Physical metadata ----
  // Unscoped "voxelSize"; (1, 1, 1) when absent.
  glm::vec3 GetVoxelSize() const;
  bool SetVoxelSize(const glm::vec3& size) const;
  // Unscoped "voxelUnit": "??" when absent, the stored micrometre bytes 0xB5
  // 0x6D as UTF-8 "\xCE\xBCm", anything else as stored.
  std::string GetVoxelUnit() const;
  // Unscoped "NIfTIAffineTransform" / "dcmBiasAndScale"; all zeros when
  // absent.
  glm::mat4 GetNIfTIAffine() const;
  glm::vec4 GetDCMBiasAndScale() const;
  // Unscoped "signedSampleOffset": what was added to the samples of a signed
  // source to store them (a stored sample minus it is the source's value);
  // 0 when absent, as in every project of an unsigned source.
  int64_t GetSignedSampleOffset() const;
  // The implementation's transform of SWC tracings (identity by default and
  // for an empty handle).
  glm::mat4 GetSWCTransform() const;

  // ---- Identity ----
  std::string GetProjectName() const;
  boost::filesystem::path GetPathToVlgFile() const;
  boost::filesystem::path GetPathToVlkFile() const;
  boost::filesystem::path GetPathToMeshes() const;
  std::string GetCurrentExperiment() const;
  // Unscoped "creationTime" when the database is open, else "".
  std::string GetProjectCreationTime() const;
  std::string GetProjectHash() const;
  bool IsSigned() const;
  ProjectStatus GetStatus() const;

  // ---- Blocks ----
  Raster GetBlock(int frame, int path, bool request) const;
  Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) const;
  Raster GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                          std::function<bool()> keepGoing) const;
  Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                             bool addToCache) const;
  // See ProjectImplInterface::ReadBlockAtOnce; decoding on `threads`.
  Raster ReadBlockAtOnce(int frame, int path, int threads) const;
  Raster GetMaskBlockRaster(int frame, int path) const;
  Raster GetMaskBlockSynchronous(int path, uint64_t maskOffset, MemoryReservation reservation,
                                 bool addToCache) const;
  bool DoesBlockExist(int frame, int path) const;
  // True when a read found the stored block unusable (its data is lost);
  // false for a block never stored, which reads as zeros.
  bool IsBlockDamaged(int frame, int path) const;
  // ProjectIO::VisitBlocks (Foundation/Voxels/Conversion/ProjectRegionReads.h)
  // on this project; defined with it, in the conversion component.
  bool VisitBlocks(
      int frame, int level, const glm::vec3& position, const glm::vec3& size, bool synchronous,
      const std::function<bool(const Block& block, const Raster& piece, const glm::vec3& start,
                               const glm::vec3& end, const glm::vec3& probe)>& visitor) const;
  void DeleteMaskBlocks(const std::vector<int>& paths, int frame) const;
  void DeleteAllMaskBlocks() const;

  // ---- Cache ----
  uint64_t GetCacheSize() const;
  uint64_t GetMaxCacheSize() const;
  void SetCacheSize(uint64_t bytes) const;
  // The least size GetCacheSize answers.
  void SetMinCacheSize(uint64_t bytes) const;
  // A reserver without a budget for an empty handle.
  MemoryReserver GetReserver() const;

  // ---- Conversion ----
  // A conversion: Init (a newly created project, or a finished one without
  // frames, whose file is then made anew), AddBlock for every brick,
  // FinalizeConversion. Live frames: AddBlock of frame GetFrameCount() on a
  // finished project starts adding that frame, FinalizeConversion commits
  // it (the frame count grows by one only then), DiscardLiveFrame drops it.
  bool Init(const ProjectGeometry& geometry, int frames, DataType type, Channels channels) const;
  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) const;
  bool FinalizeConversion() const;
  void DiscardLiveFrame() const;

  // ---- Estimates ----
  // The background estimates of Foundation/Voxels/Conversion/
  // ProjectEstimates.h on this project (defined there, in the conversion
  // component, which storage does not depend on).
  void EstimateTotalGrayValue() const;
  void EstimateHistogram() const;
  void CreateBlockHash() const;

  // ---- Metadata ----
  // A copy sharing the project's database (a closed accessor for an empty
  // handle).
  DBAccessor GetDBAccessor() const;
  // Forwarders to the implementation's ProjectMeta members of the same
  // names. An empty handle, a closed database or a damaged value answers the
  // member's default (false for the setters).
  std::string GetBlockHash() const;
  bool SetBlockHash(const std::string& hash) const;
  uint16_t GetMedianFilterSize() const;
  bool SetMedianFilterSize(uint16_t size) const;
  bool SetUnpaddedImageDimensions(const glm::ivec3& dimensions) const;
  uint64_t GetTotalGrayLevelEstimate(int channel) const;
  bool DeleteExperiment(const std::string& experiment) const;
  bool AddExperiment(const std::string& name) const;
  bool SetExperiment(const std::string& name) const;
  bool SelectExperiment(const std::string& experiment) const;
  bool CopyAnnotations(const std::string& keyPrefix, const std::string& fromExperiment,
                       const std::string& toExperiment) const;
  bool CopyExperiment(const std::string& fromExperiment, const std::string& toExperiment) const;
  bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path) const;
  std::vector<glm::vec4> GetCutplanes(const std::string& experiment) const;
  void SetCoordinateFrame(const CoordinateFrame& frame) const;
  // The default frame for an empty handle.
  CoordinateFrame GetCoordinateFrame() const;
  bool SetLiveAcquisitionDirectory(const std::string& directory) const;
  std::string GetLiveAcquisitionDirectory() const;
  bool SetLiveFilesPerImage(int count) const;
  int GetLiveFilesPerImage() const;
  bool SetCitation(const std::string& citation) const;
  std::string GetCitation() const;
  bool SetAcquisitionCoordinate(const glm::vec3& coordinate) const;
  glm::vec3 GetAcquisitionCoordinate() const;
  float GetGrayLevelDensityRatio() const;
  bool SetGrayLevelDensityRatio(float ratio) const;
  float GetSampleWeight() const;
  bool SetSampleWeight(float weight) const;
  bool GetUseDensityRatio() const;
  bool SetUseDensityRatio(bool use) const;
  bool ApplyWindowDefaults(const std::string& window) const;
  bool ApplyContrastDefaults(const std::string& contrast) const;
  bool ApplyAbsorptionModel() const;
  bool ApplyMIPModel() const;
  // With the project's data type and channel count.
  std::vector<glm::dvec2> GetThresholds(const std::string& experiment, int preset) const;
  // Resampled to the project's block size.
  bool SetMaskRaster(Raster raster, int regionId, const std::string& experiment) const;
  bool UpdateMaskColorMap(const std::string& experiment, const std::vector<uint16_t>& ids,
                          const std::vector<uint8_t>& colors, uint8_t colorMap = 1) const;
  std::map<uint16_t, int> GetMaskIdColorMap(const std::string& experiment,
                                            uint8_t colorMap = 1) const;
  std::map<uint16_t, int> GetMaskIdColorMap(const std::string& experiment,
                                            const std::vector<uint16_t>& ids,
                                            uint8_t colorMap = 1) const;
  std::vector<std::string> GetMaskNamesByIDs(const std::string& experiment,
                                             const std::vector<uint16_t>& ids) const;
  std::map<uint16_t, std::string> GetMaskIdNameMap(const std::string& experiment) const;
  std::map<uint16_t, std::string> GetStoredMaskNames(const std::string& experiment) const;
  std::vector<std::string> GetMaskTags(const std::string& experiment) const;
  bool CreateMaskTag(const std::string& experiment, const std::string& tag) const;
  bool DeleteMaskTags(const std::string& experiment, const std::vector<std::string>& tags) const;
  bool AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags,
                     uint16_t id) const;
  bool RemoveTagsFromMask(const std::string& experiment, const std::vector<std::string>& tags,
                          uint16_t id) const;
  std::vector<std::string> GetMaskTagsByID(const std::string& experiment, uint16_t id) const;
  std::map<uint16_t, std::vector<std::string>> GetMaskTagsByIDAll(
      const std::string& experiment) const;
  void RenameMask(const std::string& experiment, const std::string& name, uint16_t id) const;
  void ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids) const;
  void RemoveMaskNameAndTagsByID(uint16_t id) const;
  bool ExportMaskSettingsCSV(const std::string& experiment, const std::vector<uint16_t>& ids,
                             const std::string& file) const;
  bool ImportMaskSettingsCSV(const std::string& experiment, const std::string& file) const;
  // Label names (a new name is stored after its earlier entry is removed;
  // false for an empty text or one whose key would not fit).
  bool CreateLabel(const std::string& experiment, const std::string& text) const;
  bool DeleteLabel(const std::string& experiment, const std::string& text) const;
  // The annotation families, mesh metadata, structures and region bounds
  // (ProjectMeta.h); an empty handle or a damaged value answers false, 0 or
  // the empty value.
  int GetNumberOfCounts(const std::string& experiment) const;
  bool DeleteCounts(const std::string& experiment) const;
  bool ExportCountJSON(const std::string& experiment, const std::string& file) const;
  bool ExportCountCSV(const std::string& experiment, const std::string& file) const;
  bool ImportCountJSON(const std::string& experiment, const std::string& file) const;
  bool ImportCountCSV(const std::string& experiment, const std::string& file) const;
  bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& file,
                               const glm::vec3& dimensions) const;
  bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& series) const;
  int GetNumberOfLineageTracks(const std::string& experiment) const;
  bool DeleteLineageTracks(const std::string& experiment) const;
  bool ExportLineageTracksCSV(const std::string& experiment, const std::string& file) const;
  bool ImportLineageTracksCSV(const std::string& experiment, const std::string& file) const;
  bool AddOnionSeries(const std::string& experiment,
                      const std::map<int32_t, glm::vec3>& series) const;
  int GetNumberOfMeasurements(const std::string& experiment) const;
  bool DeleteMeasurements(const std::string& experiment) const;
  bool ExportMeasurementJSON(const std::string& experiment, const std::string& file) const;
  bool ExportMeasurementCSV(const std::string& experiment, const std::string& file) const;
  bool ImportMeasurementJSON(const std::string& experiment, const std::string& file) const;
  bool ImportMeasurementCSV(const std::string& experiment, const std::string& file) const;
  int GetNumberOfSkeletonNodes(const std::string& experiment) const;
  bool DeleteSkeletons(const std::string& experiment) const;
  bool ExportSkeletonHOC(const std::string& experiment, const std::string& file) const;
  bool ExportSkeletonSWC(const std::string& experiment, const std::string& file) const;
  bool ExportSkeletonCSV(const std::string& experiment, const std::string& file) const;
  bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& file) const;
  bool ImportSkeletonSWC(const std::string& experiment,
                         const std::vector<std::string>& files) const;
  bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& file,
                                  const glm::vec3& volumeSize) const;
  bool ImportSkeletonHOC(const std::string& experiment,
                         const std::vector<std::string>& files) const;
  bool DeleteMultivariateData(const std::string& experiment) const;
  int32_t GetNumberOfMVDPoints(const std::string& experiment) const;
  bool SetPDB(const std::string& experiment, const std::string& name,
              const glm::mat4& transform) const;
  std::vector<std::string> GetPDBs(const std::string& experiment) const;
  bool DeletePDB(const std::string& experiment, const std::string& name) const;
  bool EmbedPDBs(const std::string& experiment) const;
  bool SetDVIDFields(const std::string& experiment, const std::string& server,
                     const std::string& uuid, const std::string& dataTypeName) const;
  std::string GetDVIDServer(const std::string& experiment) const;
  std::string GetDVIDUUID(const std::string& experiment) const;
  std::string GetDVIDDataTypeName(const std::string& experiment) const;
  glm::vec3 GetMinROIPoint(const std::string& experiment, int id) const;
  glm::vec3 GetMaxROIPoint(const std::string& experiment, int id) const;
  std::vector<std::string> GetLabels(const std::string& experiment) const;
  bool ImportLabelsCSV(const std::string& experiment, const std::string& file) const;
  bool ExportLabelsCSV(const std::string& experiment, const std::string& file) const;
  std::vector<std::string> GetTags(const std::string& experiment) const;
  bool CreateTag(const std::string& experiment, const std::string& tag) const;
  bool DeleteTag(const std::string& experiment, const std::string& tag) const;
  bool AddTagToMesh(const std::string& experiment, const std::string& tag,
                    const std::string& mesh) const;
  bool RemoveTagFromMesh(const std::string& experiment, const std::string& tag,
                         const std::string& mesh) const;
  std::vector<std::string> GetMeshTags(const std::string& experiment,
                                       const std::string& mesh) const;
  bool SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity) const;
  bool SetMeshColor(const std::string& experiment, const std::string& mesh, int color) const;
  std::map<std::string, int> GetMeshColors(const std::string& experiment) const;
  bool RandomizeMeshColors(const std::string& experiment) const;
  std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(
      const std::string& experiment) const;
  bool MoveMeshesToNewLocation() const;

  // ---- Mesh jobs ----
  // The metadata layer's members of the same names (ProjectMeta.h), defined
  // with them in the mesh manager's component. An empty handle answers
  // false, 0, "" and (0, 0).
  bool ExportMeshGLBs(const std::string& experiment, const std::string& names,
                      const std::string& paths) const;
  bool ExportMeshOBJs(const std::string& experiment, const std::string& names,
                      const std::string& paths) const;
  bool ImportMeshOBJs(const std::string& experiment, const std::string& paths) const;
  bool ImportMeshOBJsSync(const std::string& experiment,
                          const std::vector<std::string>& files) const;
  float GetMeshIOPercentage() const;
  std::string GetMeshIOName() const;
  std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const;
  void CancelMeshIO() const;
  bool DeleteMeshByName(const std::string& experiment, const std::string& name) const;
  bool DeleteAllMeshes(const std::string& experiment) const;
  bool RenameMesh(const std::string& experiment, const std::string& oldName,
                  const std::string& newName) const;
  bool ZipMeshes() const;

  // ---- Landmarks ----
  // The metadata layer's members of the same names, defined with them in
  // the landmark manager's component; an empty handle answers false, 0 and
  // empty lists.
  bool CreateLandmark(const std::string& experiment, const std::string& name,
                      const glm::ivec3& color, bool isMultiPlacement) const;
  bool CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color,
                       bool isMultiPlacement) const;
  bool CreatePatchLandmark(const std::string& experiment, const std::string& name,
                           const glm::ivec3& color) const;
  bool DeleteLandmark(const std::string& experiment, const std::string& name) const;
  bool DeleteAllLandmarks(const std::string& experiment) const;
  bool DeleteAllPointLandmarks(const std::string& experiment) const;
  bool DeleteAllPatchLandmarks(const std::string& experiment) const;
  bool RenameLandmark(const std::string& experiment, const std::string& oldName,
                      const std::string& newName) const;
  bool ChangeLandmarkColor(const std::string& experiment, const std::string& name,
                           const glm::ivec3& color) const;
  bool ChangePatchLandmarkSize(const std::string& experiment, const std::string& name,
                               int extraPointsX, int extraPointsY) const;
  bool ChangePointLandmarkMultiPlacement(const std::string& experiment, const std::string& name,
                                         bool isMultiPlacement) const;
  std::vector<bool> GetAreLandmarksMultiPlacement(const std::string& experiment) const;
  std::vector<glm::ivec3> GetPointLandmarkColors(const std::string& experiment) const;
  std::vector<std::string> GetPointLandmarkLabels(const std::string& experiment) const;
  std::vector<glm::ivec3> GetPatchLandmarkColors(const std::string& experiment) const;
  std::vector<std::string> GetPatchLandmarkLabels(const std::string& experiment) const;
  std::vector<std::pair<int, int>> GetPatchLandmarkSizes(const std::string& experiment) const;
  int GetNumberOfLandmarks(const std::string& experiment) const;
  bool ImportLandmarksCSV(const std::string& experiment, const std::string& file) const;
  bool ExportBasicLandmarksCSV(const std::string& experiment, const std::string& file) const;
  bool ExportPlacedLandmarksCSV(const std::string& experiment, const std::string& file) const;
  bool ExportPlacedLandmarksTPS(const std::string& experiment, const std::string& file) const;

 private:
  std::shared_ptr<ProjectImplInterface> m_impl;
};

// Creates a project.
// - flag false: the folder dir/name (an existing one is removed first; one
//   that holds an open project, whose lock file name.lock another program
//   holds, that cannot be removed, or that another program creates at the
//   same time, gives the assertion "Couldn't overwrite project, it may be
//   opened by other instance. Failed with error: %s" and an empty handle)
//   with its metadata database; the volume file name.vlg is written by Init.
//   The folder appears with its lock file, held until the project closes.
//   The handle's status is PS_INVALID until Init; an empty handle when the
//   database cannot be made.
// - flag true: the output of a label-image conversion: the mask octree file
//   dir/name, written by Init and FinalizeConversion; nothing else is
//   created or removed.
// The name must be a single file name (no separator, not "." or "..").
// With `overwrite` false (flag false only), an existing folder is never
// removed: the call fails when dir/name exists, also when another program
// makes it at the same time, so exactly one of two programs creating one
// output succeeds.
Project CreateProject(const boost::filesystem::path& dir, const std::string& name, bool flag,
                      bool overwrite = true);

// The lock file of the project folder `folder` (named after it) when
// another program holds it, i.e. is writing that project; "" otherwise.
std::string GetLockingProgramLock(const boost::filesystem::path& folder);

// Opens the project at the path (its volume file, or its folder). An open
// project is shared. Failures are reported by assertions; a handle is
// returned in every case (empty when the type is not supported).
// A path of no known layout that is a ".json" file, or a folder holding
// <folder>.json or exactly one ".json" file, opens as a MouseLight project.
Project OpenProject(const boost::filesystem::path& path);

// Opens the MouseLight tile tree of JSON project file `projectFile` in
// place; shared like every open project. A file, tree or metadata that
// cannot be used is reported and gives a handle whose status is PS_INVALID
// and which has no blocks.
Project OpenMouselight(const boost::filesystem::path& projectFile);
// The MouseLight project file OpenProject would open for the path (a ".json"
// file, or the one a folder holds), when the path is of no other known
// layout; empty otherwise.
boost::filesystem::path FindMouselightFile(const boost::filesystem::path& path);

// True when the path is a project of a known layout; the type is set then
// and left INVALID_PROJECT otherwise.
// - STANDARD: a ".vlg" file (any case) that starts with the volume magic, or
//   a folder holding <folder>.vlg or exactly one such file;
// - IMARIS: an ".ims" file, or a folder with <folder>.ims or exactly one;
// - OME_ZARR: a ".zattrs" or "zarr.json" file, or a folder holding a
//   ".zattrs", "zarr.json" or ".Velmora/storePath.txt".
bool IsAProjectFile(const boost::filesystem::path& path, ProjectType& type);
bool IsAProjectFile(const boost::filesystem::path& path);

// What keeps a native project at the path from opening, in one sentence
// that starts after the project's name ("is being written by another
// program ..."), or "" when nothing does or the path is of another layout.
// Reports nothing itself, so that a program can refuse a project in its own
// words before OpenProject reports the same failure as an assertion: its
// volume file is held by a program writing it, its metadata is open in
// another program, it was cut short or damaged,
// was written by a newer version, or its conversion never finished.
std::string WhyStandardProjectCannotOpen(const boost::filesystem::path& path);

// True when the path is a standard project whose volume file carries a
// signature flag; false for other types; an undetectable path raises
// "Project file is invalid".
bool CheckStandardProjectFile(const boost::filesystem::path& path);

}  // namespace ProjectIO
