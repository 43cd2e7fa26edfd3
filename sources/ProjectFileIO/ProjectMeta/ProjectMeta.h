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
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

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

  // ---- Identity (slot 87) ----
  virtual std::string GetProjectName() = 0;

  // ---- Project-wide properties (slots 102 to 107) ----
  virtual bool SetLiveAcquisitionDirectory(const std::string& directory);
  virtual std::string GetLiveAcquisitionDirectory();
  virtual bool SetLiveFilesPerImage(int count);
  virtual int GetLiveFilesPerImage();
  virtual std::string GetBlockHash();
  virtual bool SetBlockHash(const std::string& hash);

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
  // pathToMeshes / experiment, or empty when there is no mesh folder.
  boost::filesystem::path MeshFolderOf(const std::string& experiment) const;
};
