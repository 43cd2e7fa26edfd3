#pragma once
// The keeper of one project's surface meshes in the project's storage: the
// mesh records of the metadata store, the mesh and material side files in
// the experiment folder of the mesh folder, the mesh tags with their
// opacities, the global surface opacity, the selected mesh and the mesh each
// hand points at. Opacity and selection changes are shared with the other
// participants and followed when they share theirs.
//
// Two kinds of manager exist: one per open volume project, which has the
// engine's Core, and short-lived ones of the metadata façade (no Core),
// which inject a store, call one operation and go. Only the first shares
// anything or touches the settings.
//
// Side files: the experiment folder is the mesh folder / the stored
// experiment name. The mesh side file is named after the mesh (extension
// included) and holds a geometry record in its stored layout; the material
// side file is that file name with ".mtl" appended and holds a material
// record (older projects named it with the extension replaced; those are
// still read). Mesh and experiment names become file names, so a name
// that is empty, "." or "..", or holds a separator or a control character
// is refused before anything is read, written or deleted, and so is a
// resolved path outside the mesh folder (a linked experiment folder).
//
// Threads: every operation runs on its caller's thread (the engine thread
// for the per-project manager); `m_mutex` guards the pending-job counter,
// the two colour maps and the tag registry, which save and load jobs also
// use. Stored meshes load on the manager's pool (the geometry, tags and
// bookkeeping records on a worker, the texture, upload and placement in the
// mesh set on the engine thread, in Update). An import runs on its caller's
// thread or on the manager's import thread; the progress fields it writes
// are atomic (the item name under its own lock) so the host may poll them.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "TaskManager/LazyTaskManager.h"

class Core;
struct MarchingCubesResult;
struct MeshMaterialRecord;
class Raster;
struct MeshExportBytes;
struct MeshExportGeometry;
struct MeshExportTexture;
class MeshSet;
class PartialSurfaceStore;
class SurfaceMesh;
class TaskManager;
class VoxelProject;

namespace ProjectIO {
class Project;
}
namespace SB {
class Shader;
class Texture;
}  // namespace SB

class MeshManager {
 public:
  // An empty manager (store accessor on experiment "default", global
  // opacity 1, both hand refresh flags set). With a Core it also resets the
  // generation settings "mcConnectedComponents", "mcSimpl", "mcSmoothness"
  // and "mcSegmentation", saving the configuration after each.
  explicit MeshManager(Core* core = nullptr);
  MeshManager(const MeshManager&) = delete;
  MeshManager& operator=(const MeshManager&) = delete;
  ~MeshManager();

  // ---- Store and files ----
  // Binds the manager to a project: the store, its mesh folder and whether
  // it is signed (read-only meshes); loads the tag list and its opacities.
  void InjectDB(ProjectIO::DBAccessor db, const std::filesystem::path& meshFolder, bool isSigned);
  const std::filesystem::path& GetMeshFolder() const { return m_meshFolder; }
  const std::filesystem::path& GetMeshArchivePath() const { return m_meshArchivePath; }
  bool IsSigned() const { return m_isSigned; }

  // Removes one mesh's records and side files. False (nothing done, an
  // error line) for a signed project or an unusable name; false when a
  // record or file could not be removed.
  bool DeleteMesh(std::string name);
  // Removes the experiment folder and every mesh record of the current
  // experiment except the transforms, the tag list and the tag opacities.
  bool DeleteAllMeshes();
  // Moves every record and side file of a mesh to a new name. Refused on a
  // signed project (with a message box), for unusable names and when the
  // new name already has a record or side file; a failure to write the new
  // side files or records leaves the old mesh as it was.
  bool RenameMesh(const std::string& oldName, const std::string& newName);
  // "meshTransform::" + the name, and "meshTransform" (the mesh set's).
  // Written even on a signed project.
  bool SetMeshTransform(const glm::mat4& transform, const std::string& name);
  bool SetMeshSetTransform(const glm::mat4& transform);
  // The stored tags of the mesh ("meshSpecificTags::" + its name).
  std::vector<std::string> GetMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const;
  // The one-time fix-up of projects made of meshes only, under the world
  // matrix W: "meshTransform" := inverse(W) x F x "meshTransform", with F
  // the placement of an empty volume box in the current display state,
  // unless every stored transform is the identity; then the fix-up is
  // marked done ("needsMeshOnlyAdjustment" false).
  void ApplyMeshOnlyAdjustment(const glm::mat4& world);

  // ---- Tags, opacity and colour ----
  std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
  // Replaces the map; stores and shares nothing.
  void SetTagOpacities(const std::map<std::string, float>& opacities) {
    m_tagOpacities = opacities;
  }
  // Sets (inserting) a tag's opacity; with `store`, writes it; with a Core,
  // shares the whole map.
  void SetTagOpacity(const std::string& tag, float opacity, bool store);
  float GetSurfaceGlobalOpacity() const { return m_surfaceGlobalOpacity; }
  // Sets the global opacity and, with a Core, shares it; never stored.
  void SetSurfaceGlobalOpacity(float opacity);
  // The tag-opacity rule: the global opacity and every tag's opacity
  // combined by the highest or the lowest rule, at most 1. A tag not known
  // yet joins the map with 1.
  float GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh);
  bool GetUseHighestTagOpacity() const { return m_useHighestTagOpacity; }
  // Two refresh requests for the surface menus (a change made elsewhere,
  // such as a voice command, that their controls must show).
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
  // The mesh's colour 0 to 1: the stored colour, else the colour of a new
  // mesh, else a grey that is then kept for the name.
  glm::vec3 GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh);
  // Colours 0 to 255 by name: stored meshes, and new ones not saved yet.
  void SetMeshColour(const std::string& name, const glm::vec3& colour);
  void SetNewMeshColour(const std::string& name, const glm::vec3& colour);
  // Drops the colours of new meshes that were never saved.
  void ForgetNewMeshes();
  // Gives the volume project what the other participants see of the
  // meshes: tag and global opacities, the set's matrix and each mesh's.
  void InstallMeshViewSource(VoxelProject& project, const std::shared_ptr<MeshSet>& meshSet);

  // ---- Selection and hands (engine thread) ----
  std::shared_ptr<SurfaceMesh> GetSelectedMesh() const { return m_selectedMesh; }
  // Moves the selected flag to the mesh (may be empty) and shares its name.
  void SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh);
  // Hand 0 or 1; the pointed-at mesh is highlighted through its selected
  // flag until the next frame step.
  std::shared_ptr<SurfaceMesh> GetHandMesh(int hand) const;
  void SetHandMesh(const std::shared_ptr<SurfaceMesh>& mesh, int hand);
  std::array<bool, 2> GetHandRefreshFlags() const { return m_handRefresh; }
  void SetHandRefreshFlags(const std::array<bool, 2>& flags) { m_handRefresh = flags; }
  std::shared_ptr<SB::Texture> GetSelectionLabel() const { return m_selectionLabel; }
  void SetSelectionLabel(std::shared_ptr<SB::Texture> label) {
    m_selectionLabel = std::move(label);
  }
  glm::ivec2 GetSelectionLabelSize() const { return m_selectionLabelSize; }
  void SetSelectionLabelSize(const glm::ivec2& size) { m_selectionLabelSize = size; }

  // ---- Generation parameters ----
  bool GetByIntensity() const { return m_byIntensity; }
  void SetByIntensity(bool byIntensity) { m_byIntensity = byIntensity; }
  bool GetSegmentation() const { return m_segmentation; }
  void SetSegmentation(bool segmentation) { m_segmentation = segmentation; }
  int32_t GetMeshChannel() const { return m_meshChannel; }
  void SetMeshChannel(int32_t channel) { m_meshChannel = channel; }
  std::pair<glm::vec3, glm::vec3> GetRoi() const { return {m_roiMin, m_roiMax}; }
  void SetRoi(const glm::vec3& minimum, const glm::vec3& maximum) {
    m_roiMin = minimum;
    m_roiMax = maximum;
  }
  int32_t GetSmoothingIterations() const { return m_smoothingIterations; }
  void SetSmoothingIterations(int32_t iterations) { m_smoothingIterations = iterations; }

  // ---- Loading stored meshes ----
  // Engine thread. Gives the set the stored "meshTransform" and lists every
  // stored mesh as pending: by its box record, or, in projects stored before
  // boxes existed, by its "meshes::" record (no box).
  void ListStoredMeshes(const std::shared_ptr<MeshSet>& meshSet);
  // Engine thread. Reads the stored colours (a mesh without one is drawn in
  // 220, 220, 220) and meta records, then queues one load per pending name
  // of the set on the pool. The experiment folder used is the store's
  // current experiment. A pending name or experiment that cannot be a file
  // name of the mesh folder is listed as failed with an error line; nothing
  // is read or written for it. Each load reads the geometry from the side
  // file, the archive of a signed project or, in older projects, the store;
  // a record found only in the store of an unsigned project is moved to its
  // side file (written under a temporary name, checked, renamed, and only
  // then the key deleted; any failure keeps the key). A mesh found nowhere
  // is listed as failed and the heads-up display warns once for it. Once
  // the last pending mesh of a pass that moved records has loaded, the store
  // is compacted.
  void LoadStoredMeshes(const std::shared_ptr<MeshSet>& meshSet, std::string experiment);
  // Writes the source mesh's material (side file, else the store's record
  // when it holds an image) as the material side file of every target; the
  // store is not changed. Nothing happens on a signed project; unusable
  // names are refused with an error line.
  void CopyMaterialToMeshes(const std::string& source, const std::vector<std::string>& targets);

  // ---- Import and the upload queue ----
  // Imports the files in order, each as the mesh named by its file name
  // (extension included), chosen by the lower-case extension: ".fbx",
  // ".obj", ".ng", ".stp"/".step", ".glb". True only when every file was
  // stored. A signed project is refused (a message box, progress 100). A
  // file of another extension, a missing file or a folder, a name that is
  // not a usable mesh name or that a stored mesh already has, and a file
  // the reader refuses each get an error line naming the file and are not
  // stored; the others go on. A cancel request is honoured before each file
  // (false, progress 100, the request cleared).
  bool ImportMeshes(std::vector<std::filesystem::path> paths);
  // Joins the previous import thread, then runs ImportMeshes on a new one.
  // std::system_error (resource_unavailable_try_again) when no thread can
  // be started. Not from the import thread.
  void ImportMeshesAsync(std::vector<std::filesystem::path> paths);
  // A new mesh of the name from a marching-cubes surface, which gives up its
  // triangles to it (SurfaceMesh::TakeGeometry); progress 0, then 1.0 when
  // filled.
  std::shared_ptr<SurfaceMesh> CreateSurfaceMesh(MarchingCubesResult&& surface,
                                                 const std::string& name);
  // Any thread; the caller has raised the pending counter by one for the
  // mesh. The name (with the mesh's box) is pending in the set at once; in
  // the next Update the mesh gets the colour (0-255; the indexed form the
  // palette's colour of the index), is uploaded keeping its CPU copy, joins
  // the set as a temporary mesh and the counter drops by one.
  void QueueMeshUpload(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                       const std::shared_ptr<SurfaceMesh>& mesh, const glm::vec3& colour);
  void QueueMeshUploadIndexed(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                              const std::shared_ptr<SurfaceMesh>& mesh, int32_t paletteIndex);

  // ---- Meshes from masks ----
  // Takes the project's meshing requests (`VoxelProject::CreateMesh`,
  // `CreateMeshByIntensity`) as runs of this manager; the project refuses
  // a request itself while HasPendingMeshTasks.
  void InstallMeshingSink(VoxelProject& project);
  // Starts a run over the rasters of the owning project's fixed level and
  // returns; the meshes join the set over the following frames (Update).
  // Labelled runs name each mesh by its label's name (characters a file
  // name must not hold replaced by "_"; an empty name by the id) plus
  // ".obj", "_" and the time appended when the set has that name already;
  // connected-component runs "<project>_<time>_<i>.obj"; single surfaces
  // "<project>_<time>.obj". A request while a run or a save is pending is
  // refused ("Waiting on previous tasks."). The ROI (SetRoi) is read now.
  void CreateMeshes(const std::shared_ptr<MeshSet>& meshSet, const ProjectIO::Project& project,
                    SB::Shader* fillShader, std::map<uint16_t, std::string> labels, int32_t frame);
  // Keeps the new meshes of the set: each is saved into the project with
  // its colour and leaves the new meshes; one that cannot be saved stays
  // new, with an error naming it. Nothing on a signed project, and refused
  // while a run is pending.
  void SaveNewMeshes(const std::shared_ptr<MeshSet>& meshSet);
  void ResetMeshAccumulator(bool multiLabel);
  const PartialSurfaceStore& GetMeshAccumulator() const { return *m_accumulator; }
  // The mesh name a mask name gives (without ".obj").
  static std::string MeshNameOfMask(const std::string& maskName, uint16_t id);

  // ---- Export ----
  // Writes stored mesh i to destination i: a binary glTF file (extension
  // replaced by ".glb"; textures as PNG files named by their SHA-256 in the
  // folder "textures" beside the destination's folder, referred to as
  // "../textures/<name>.png"), or an OBJ file with its MTL file and, when
  // textured, a PNG beside it. Geometry, material and colour are those
  // stored under the mesh name. True only when every destination was
  // written. Unequal lists or an unusable name are refused before anything
  // is written; a mesh found in no source, and a file that cannot be
  // written, are errors naming them, the others go on (a GLB texture that
  // cannot be stored, and an OBJ file that cannot be created, stop the
  // export). A cancel request stops at the next step, leaving the file
  // being written incomplete. The progress ends at 100 in every case.
  bool WriteMeshGLBs(std::vector<std::string> names,
                     std::vector<std::filesystem::path> destinations);
  bool WriteMeshOBJs(std::vector<std::string> names,
                     std::vector<std::filesystem::path> destinations);
  // The same on the mesh IO thread, after joining the previous IO job.
  // std::system_error (resource_unavailable_try_again) when no thread can
  // be started. Not from the IO thread.
  void ExportMeshGLBs(std::vector<std::string> names,
                      std::vector<std::filesystem::path> destinations);
  void ExportMeshOBJs(std::vector<std::string> names,
                      std::vector<std::filesystem::path> destinations);
  // Joins the running IO job; the result of the last export then.
  void WaitForMeshIO();
  bool GetLastExportResult() const { return m_ioResult.load(); }

  // ---- Progress and frame ----
  float GetIOProgress() const { return m_ioProgress.load(); }
  std::string GetMeshIOName() const;
  std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const {
    return {m_ioItemsDone.load(), m_ioItemsTotal.load()};
  }
  // Asks a running import to stop before its next file.
  void CancelMeshIO() { m_ioCancel.store(true); }
  bool IsMeshIOCancelRequested() const { return m_ioCancel.load(); }
  void AddPendingMeshTasks(int32_t n);
  bool HasPendingMeshTasks() const;
  // Set by the ROI menu when it starts a surface per intensity, and cleared
  // by the project once that job's meshing is queued (or refused): the job
  // first waits for the list of intensities, with no mesh task pending yet.
  bool GetIntensityJobStarted() const { return m_intensityJobStarted; }
  void SetIntensityJobStarted(bool started) { m_intensityJobStarted = started; }
  int32_t GetPendingMeshTaskCount() const;
  // Read by the loads on the workers; set once, by the destructor.
  bool IsCancelled() const { return m_cancel.load(); }
  // The manager's pool, started by the first call: most projects queue no
  // mesh task, and starting its workers with every opened project cost
  // about 1 ms of the opening. Any thread may make the first call.
  TaskManager* GetTaskManager() const;
  // The frame step: the pool's engine-thread completions, then, when the
  // shared state changed, its tag opacities, global opacity, rule and
  // selected mesh; last, both hand highlights end.
  void Update();

 private:
  // The experiment folder of the stored experiment name, or nothing (an
  // error line naming `what`) when the name cannot be a folder of the mesh
  // folder.
  std::optional<std::filesystem::path> ExperimentFolder(const char* what) const;
  // The project's mesh set, when the manager has a Core and the project has
  // one.
  std::shared_ptr<MeshSet> ProjectMeshSet() const;
  bool SharedStateReplayed() const;
  // Loading (MeshLoading.cpp).
  struct LoadJob;
  void RunLoad(const std::shared_ptr<LoadJob>& job, std::function<void()>& onDone);
  void FinishLoad(const std::shared_ptr<LoadJob>& job, std::shared_ptr<SurfaceMesh> mesh,
                  MeshMaterialRecord material);
  // Lists the job's mesh as failed with the error line; the pending name goes
  // at once on the engine thread (`onDone` null), else in the completion it
  // leaves, which with `warn` also shows the missing-mesh warning.
  void FailLoad(const std::shared_ptr<LoadJob>& job, const std::string& message,
                std::function<void()>* onDone, bool warn);
  // A record's bytes: the archive entry of a signed project, else the side
  // file, else the store's key (`fromStore` set). False when absent.
  struct RecordSource;
  bool ReadRecordBytes(const LoadJob& job, RecordSource& source, const std::string& entry,
                       const std::string& keyPrefix, const std::filesystem::path& side,
                       std::string& bytes);
  // Writes bytes as a file of the experiment folder: under a temporary name,
  // checked, then renamed over `file`; false with `why` otherwise.
  bool WriteSideFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                     const std::string& bytes, std::string& why) const;
  // Generation (MeshGeneration.cpp).
  struct GenerationRun;
  struct RasterJob;
  void TakeMeshingRequest(const void* request);
  bool MaskMode() const;
  bool LabelledMode() const;
  void PrepareRaster(const std::shared_ptr<RasterJob>& job, std::function<void()>& onDone);
  void FillRaster(const std::shared_ptr<RasterJob>& job);
  void ExtractRaster(const std::shared_ptr<RasterJob>& job);
  // Releases one raster's count; the job that leaves only the merge's count
  // merges.
  void ReleaseRasterCount(const std::shared_ptr<GenerationRun>& run);
  void Merge(const std::shared_ptr<GenerationRun>& run);
  void SaveOneMesh(const std::shared_ptr<MeshSet>& meshSet,
                   const std::shared_ptr<SurfaceMesh>& mesh, std::function<void()>& onDone);
  // Export (MeshExport.cpp).
  struct ExportSource;
  bool PrepareExport(const std::vector<std::string>& names,
                     const std::vector<std::filesystem::path>& destinations, ExportSource& source);
  // With `sideFile`, a record read from a side file goes there instead of
  // into `bytes`.
  bool ReadExportRecord(const ExportSource& source, const std::string& entry,
                        const std::string& key, std::string& bytes,
                        MeshExportBytes* sideFile = nullptr) const;
  // With `deferIndices` the index block may still be decompressing on
  // return (MeshExportGeometry::FinishIndices).
  bool ReadExportMesh(const ExportSource& source, const std::string& name,
                      MeshExportGeometry& geometry, MeshExportTexture& texture,
                      bool deferIndices = false) const;
  // n progress steps; false when a cancel request was found (and cleared).
  bool ExportSteps(int64_t n, bool cap99);
  glm::vec3 ExportColour(const std::string& name, bool& found) const;
  void StartIOThread(std::function<void()> body);
  bool RunExport(const std::function<bool()>& writer);
  // Import (MeshImport.cpp).
  bool ImportOne(const std::filesystem::path& path, const std::string& name);
  bool IsStoredMeshName(const std::string& name, const std::filesystem::path& folder) const;
  void QueueUpload(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                   const std::shared_ptr<SurfaceMesh>& mesh, std::optional<glm::vec3> colour,
                   int32_t paletteIndex);

  ProjectIO::DBAccessor m_db;
  std::filesystem::path m_meshFolder;
  std::filesystem::path m_meshArchivePath;
  bool m_isSigned = false;
  Core* m_core = nullptr;
  std::atomic<float> m_ioProgress{0.0f};
  mutable std::mutex m_ioNameMutex;
  std::string m_ioItemName;
  std::atomic<int32_t> m_ioItemsTotal{0};
  std::atomic<int32_t> m_ioItemsDone{0};
  std::atomic<bool> m_ioCancel{false};
  std::thread m_ioThread;
  // Export progress steps (the IO thread alone) and the last export's result.
  int64_t m_ioStepsTotal = 0;
  int64_t m_ioStepsDone = 0;
  std::atomic<bool> m_ioResult{false};
  std::map<std::string, float> m_tagOpacities;
  std::map<std::string, std::shared_ptr<std::string>> m_tagRegistry;
  float m_surfaceGlobalOpacity = 1.0f;
  bool m_useHighestTagOpacity = false;
  std::pair<bool, bool> m_menusDirty{false, false};
  // Slot 0 is hand 1, slot 1 hand 0.
  std::array<std::shared_ptr<SurfaceMesh>, 2> m_handMeshes;
  std::shared_ptr<SurfaceMesh> m_selectedMesh;
  std::shared_ptr<SB::Texture> m_selectionLabel;
  glm::ivec2 m_selectionLabelSize{0};
  std::array<bool, 2> m_handRefresh{true, true};
  std::atomic<bool> m_cancel{false};
  std::unordered_map<std::string, glm::vec3> m_meshColours;
  std::unordered_map<std::string, glm::vec3> m_newMeshColours;
  std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshMeta;
  mutable LazyTaskManager m_pool;
  mutable std::mutex m_mutex;
  int32_t m_pendingMeshTasks = 0;
  bool m_intensityJobStarted = false;
  bool m_connectedComponents = false;
  bool m_segmentation = false;
  bool m_byIntensity = false;
  bool m_simplify = false;
  glm::vec3 m_roiMin{0.0f};
  glm::vec3 m_roiMax{0.0f};
  int32_t m_meshChannel = 0;
  int32_t m_rasterLevel = 0;
  int32_t m_smoothingIterations = 0;
  float m_rasterSize = 0.0f;
  std::unique_ptr<PartialSurfaceStore> m_accumulator;
  // The volume project whose requests this manager takes (its octree
  // driver and mask colours); it outlives the manager.
  VoxelProject* m_owner = nullptr;
};
