/*
 * Holds the path and database setup shared by project implementations, plus the fallback answers
 * for operations a layout does not support. SetPaths comes first, because it gives the accessor
 * the database path that InitDB then opens. Plain and masked reads funnel into the four-argument
 * GetBlock, which a derived class has to write, while the mask, conversion and channel defaults
 * give empty or neutral results. Sizes, tree arity and the volume path come from virtual calls, so
 * the base keeps no geometry of its own.
 */
#include "ProjectFileIO/ProjectImplInterface.h"

#include <algorithm>

#include <leveldb/options.h>
#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace ProjectIO {

ProjectImplInterface::ProjectImplInterface() = default;

// The derived part is already gone when this runs, so a CloseProject call from here would reach
// the default that does nothing. A layout has to close itself in its own destructor, as
// ProjectImplMouseLight does.
ProjectImplInterface::~ProjectImplInterface() {
  m_self.reset();
  m_vlmPath.clear();
  m_projectFolder.clear();
  m_projectName.clear();
}

void ProjectImplInterface::SetPaths(const boost::filesystem::path& folder,
                                    const std::string& name) {
  boost::filesystem::path absolute =
      SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
  // A folder that does not exist yet keeps its absolute form as well.
  if (absolute.empty()) absolute = boost::filesystem::absolute(folder);
  m_projectName = name;
  m_projectFolder = absolute;
  m_vlmPath = absolute / (name + ".vlm");
  pathToMeshes = absolute / (name + "_meshes");
  dbAccessor.SetDBPath(absolute / ("." + name + "_meta"));
}

bool ProjectImplInterface::InitDB(leveldb::Options& options) {
  // Cleared first, so that after a successful open GetLastDBError does not show the reason of an
  // earlier failure.
  m_lastDBError.clear();
  if (dbAccessor.Open(options, &m_lastDBError)) return true;
  VLERROR("%s", m_lastDBError.c_str());
  return false;
}

bool ProjectImplInterface::Init(const ProjectGeometry&, int, DataType, Channels) { return false; }

bool ProjectImplInterface::AddBlock(int, int, Raster, MemoryReservation) { return false; }

Raster ProjectImplInterface::GetBlock(int frame, int path, bool request) {
  return GetBlock(frame, path, request, [] { return true; });
}

Raster ProjectImplInterface::GetBlockWithMask(int frame, int path, uint64_t, bool request,
                                              std::function<bool()> keepGoing) {
  return GetBlock(frame, path, request, std::move(keepGoing));
}

Raster ProjectImplInterface::GetMaskBlockRaster(int, int) { return Raster(); }
Raster ProjectImplInterface::ReadBlockAtOnce(int, int, int) { return Raster(); }

void ProjectImplInterface::RequestMaskBlock(int, int, uint64_t, bool, std::function<bool()>) {}

Raster ProjectImplInterface::GetMaskBlockSynchronous(int, uint64_t, MemoryReservation, bool) {
  return Raster();
}

std::vector<uint16_t> ProjectImplInterface::GetAllMaskIDs(const std::string&) { return {}; }

std::string ProjectImplInterface::GetVlkFilePathStr(const std::string& experiment) {
  std::string suffix;
  // With the volume file /data/brain.vlg, "default" gives /data/brain.vlk and "exp1" gives
  // /data/brain_exp1.vlk. The comparison is exact, so "Default" counts as an ordinary experiment
  // name.
  if (experiment != kDefaultExperiment) {
    std::string reason;
    // The name is checked before it becomes part of a path; PrintableKey is used in the message
    // because a refused name may not be fit to print.
    if (!CheckExperimentName(experiment, &reason)) {
      Print(LOG_ERROR, "No mask file for the experiment \"%s\": %s.",
            PrintableKey(experiment).c_str(), reason.c_str());
      return "";
    }
    suffix = "_" + experiment;
  }
  const boost::filesystem::path vlg = GetPathToVlgFile();
  if (vlg.empty()) return "";
  // stem() drops the last extension whatever it is, so a foreign file a.b.ims leads to a.b.vlk.
  return (vlg.parent_path() / (vlg.stem().string() + suffix + ".vlk")).string();
}

void ProjectImplInterface::DeleteAllMaskBlocks() {}
void ProjectImplInterface::DeleteMaskBlocks(const std::vector<int>&, int) {}
bool ProjectImplInterface::FinalizeConversion() { return true; }
std::string ProjectImplInterface::GetProjectHash() { return ""; }
boost::filesystem::path ProjectImplInterface::GetPathToVlkFile() { return {}; }
void ProjectImplInterface::SetPathToVlkFile(const std::string&) {}
void ProjectImplInterface::CloseVlkFile() {}
glm::mat4 ProjectImplInterface::GetSWCTransform() { return glm::mat4(1.0f); }

glm::vec3 ProjectImplInterface::GetProjectDimensions(const glm::vec3& voxelSize) {
  // The pyramid's own extent: a quadtree never splits z, so its z extent is
  // one brick however high the pyramid is.
  ProjectGeometry geometry;
  geometry.treeK = GetTreeK();
  geometry.height = GetPyramidHeight();
  geometry.blockSize = GetBlockSize();
  return glm::vec3(PaddedExtent(geometry)) * voxelSize;
}

bool ProjectImplInterface::DoesBlockExist(int, int) { return true; }
bool ProjectImplInterface::IsBlockDamaged(int, int) { return false; }
void ProjectImplInterface::ApplyIncludedChannels() {}
bool ProjectImplInterface::SetIncludedChannels(const std::vector<int>&) { return false; }
std::vector<std::string> ProjectImplInterface::GetChannelNames() { return {}; }
void ProjectImplInterface::DiscardLiveFrame() {}
bool ProjectImplInterface::CloseProject() { return true; }
std::string ProjectImplInterface::GetProjectName() { return m_projectName; }

}  // namespace ProjectIO
