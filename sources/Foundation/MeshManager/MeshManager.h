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
// side file is the same path with the extension replaced by ".mtl" and holds
// a material record. Mesh and experiment names become file names, so a name
// that is empty, "." or "..", or holds a separator or a control character
// is refused before anything is read, written or deleted, and so is a
// resolved path outside the mesh folder (a linked experiment folder).
//
// Threads: every operation runs on its caller's thread (the engine thread
// for the per-project manager); `m_mutex` guards the pending-job counter and
// the two colour maps, which save jobs also use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class Core;
class MeshSet;
class SurfaceMesh;
class TaskManager;
class VoxelProject;

namespace SB {
class Texture;
}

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

  // ---- Progress and frame ----
  float GetIOProgress() const { return m_ioProgress; }
  std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const {
    return {m_ioItemsDone, m_ioItemsTotal};
  }
  void AddPendingMeshTasks(int32_t n);
  bool HasPendingMeshTasks() const;
  // Read by mesh decoding on the workers; set once, by the destructor.
  const bool& GetCancelFlag() const { return m_cancel; }
  TaskManager* GetTaskManager() const { return m_taskManager.get(); }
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

  ProjectIO::DBAccessor m_db;
  std::filesystem::path m_meshFolder;
  std::filesystem::path m_meshArchivePath;
  bool m_isSigned = false;
  Core* m_core = nullptr;
  float m_ioProgress = 0.0f;
  std::string m_ioItemName;
  int32_t m_ioItemsTotal = 0;
  int32_t m_ioItemsDone = 0;
  bool m_ioCancel = false;
  std::map<std::string, float> m_tagOpacities;
  std::map<std::string, std::shared_ptr<std::string>> m_tagRegistry;
  float m_surfaceGlobalOpacity = 1.0f;
  bool m_useHighestTagOpacity = false;
  // Slot 0 is hand 1, slot 1 hand 0.
  std::array<std::shared_ptr<SurfaceMesh>, 2> m_handMeshes;
  std::shared_ptr<SurfaceMesh> m_selectedMesh;
  std::shared_ptr<SB::Texture> m_selectionLabel;
  glm::ivec2 m_selectionLabelSize{0};
  std::array<bool, 2> m_handRefresh{true, true};
  bool m_cancel = false;
  std::unordered_map<std::string, glm::vec3> m_meshColours;
  std::unordered_map<std::string, glm::vec3> m_newMeshColours;
  std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshMeta;
  std::unique_ptr<TaskManager> m_taskManager;
  mutable std::mutex m_mutex;
  int32_t m_pendingMeshTasks = 0;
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
};
