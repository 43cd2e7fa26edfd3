#pragma once
// The base of every project implementation: the native volume file and the
// foreign layouts. A ProjectIO::Project handle wraps one (ProjectIO.h).
//
// It derives from the metadata layer (ProjectMeta) and adds the paths of the
// project, the opening of its metadata database, and the block operations
// the renderer, the mask tools and the conversion use. Operations are
// declared in the order of the implementation interface; the defaults are
// those the foreign layouts keep.
//
// Ownership: implementations live in a std::shared_ptr and know themselves
// through a weak reference (SetPointer / Lock); queued loads reach them only
// through it.
//
// Threads: the block read operations (GetBlock..., DoesBlockExist, the cache
// and budget operations) may be called from any thread. Opening, Init,
// AddBlock, FinalizeConversion and the metadata operations are called from
// one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

namespace leveldb {
struct Options;
}

namespace ProjectIO {

class ProjectImplInterface : public ProjectMeta {
 public:
  ProjectImplInterface();
  // Releases the weak self reference, the paths and the name, then the base.
  ~ProjectImplInterface() override;

  // ---- Helpers ----
  // A copy of the accessor, sharing its database.
  DBAccessor GetDBAccessor() const { return dbAccessor; }
  void SetPointer(std::weak_ptr<ProjectImplInterface> self) { m_self = std::move(self); }
  std::shared_ptr<ProjectImplInterface> Lock() const { return m_self.lock(); }
  // folder := absolute form (working directory); name, .vlm path
  // (folder/name.vlm), meshes folder (folder/name_meshes) and database path
  // (folder/.name_meta).
  void SetPaths(const boost::filesystem::path& folder, const std::string& name);
  // Opens the database at the accessor's path with these options and
  // registers "default". On failure logs LevelDB's status with this source
  // position and answers false, leaving the accessor closed; the status text
  // stays available through GetLastDBError.
  bool InitDB(leveldb::Options& options);
  const std::string& GetLastDBError() const { return m_lastDBError; }
  const boost::filesystem::path& GetProjectFolder() const { return m_projectFolder; }
  const boost::filesystem::path& GetVlmPath() const { return m_vlmPath; }

  // ---- Virtual operations ----
  virtual void InitMemoryReservation() = 0;
  // Starts a conversion into this project; nothing (false) by default.
  virtual bool Init(const ProjectGeometry& geometry, int frames, DataType type, Channels channels);
  // Stops / drains the project's queues.
  virtual void Terminate() = 0;
  virtual void Wait() = 0;
  // Stores one brick during a conversion; the default releases both
  // arguments and answers false.
  virtual bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation);
  // The cached block or an empty raster; with `request` a load is queued
  // when none is pending. The three-argument form asks with a predicate that
  // always answers true.
  Raster GetBlock(int frame, int path, bool request);
  virtual Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) = 0;
  // Forwards to GetBlock by default.
  virtual Raster GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                                  std::function<bool()> keepGoing);
  virtual Raster GetMaskBlockRaster(int frame, int path);
  virtual void RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                                std::function<bool()> keepGoing);
  // Empty by default (the reservation is released).
  virtual Raster GetMaskBlockSynchronous(int path, uint64_t maskOffset,
                                         MemoryReservation reservation, bool addToCache);
  virtual std::vector<uint16_t> GetAllMaskIDs(const std::string& suffix);
  // parent of the .vlg / (stem + suffix + ".vlk"), the suffix "" for
  // "default" and "_" + experiment otherwise; "" (logged) for an experiment
  // name that is not a valid file name part.
  virtual std::string GetVlkFilePathStr(const std::string& experiment);
  virtual void DeleteAllMaskBlocks();
  virtual void DeleteMaskBlocks(const std::vector<int>& paths, int frame);
  virtual Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                                     bool addToCache) = 0;
  // The block read and decoded on the calling thread, into the cache, when
  // its record lies in a local file and the cache's budget has room for it
  // now; an invalid raster otherwise (also when a queued read has it in
  // hand), and by default: the caller then asks for it with GetBlock.
  virtual Raster ReadBlockAtOnce(int frame, int path, int threads);
  // Finishes a conversion; true (nothing to do) by default.
  virtual bool FinalizeConversion();
  virtual bool FreeBlock() = 0;
  virtual void UpdateCacheSize() = 0;
  virtual void SetCacheSize(uint64_t bytes) = 0;
  virtual ProjectStatus GetStatus() = 0;
  virtual MemoryReserver GetReserver() = 0;
  virtual int GetFrameCount() = 0;
  virtual int GetPyramidHeight() = 0;
  virtual int GetTreeK() = 0;
  virtual glm::ivec3 GetBlockSize() = 0;
  virtual Channels GetChannelCount() = 0;
  virtual DataType GetDataType() = 0;
  // "" by default.
  virtual std::string GetProjectHash();
  virtual boost::filesystem::path GetPathToVlgFile() = 0;
  // Empty / nothing / nothing by default.
  virtual boost::filesystem::path GetPathToVlkFile();
  virtual void SetPathToVlkFile(const std::string& experiment);
  virtual void CloseVlkFile();
  virtual uint64_t GetCacheSize() = 0;
  virtual void SetMinCacheSize(uint64_t bytes) = 0;
  virtual void SetMaxCacheSize(uint64_t bytes) = 0;
  virtual uint64_t GetMaxCacheSize() = 0;
  // Identity by default.
  virtual glm::mat4 GetSWCTransform();
  virtual glm::vec3 GetVoxelSize() = 0;
  virtual void CreateIndex() = 0;
  // By default the pyramid's padded extent (PaddedExtent: a quadtree's z is
  // one brick) times the voxel size.
  virtual glm::vec3 GetProjectDimensions(const glm::vec3& voxelSize);
  // True by default.
  virtual bool DoesBlockExist(int frame, int path);
  // True once a read found the block's stored bytes unusable: its data is
  // lost, unlike a block never stored, which reads as zeros. False by default.
  virtual bool IsBlockDamaged(int frame, int path);
  virtual void ApplyIncludedChannels();
  virtual bool SetIncludedChannels(const std::vector<int>& channels);
  virtual std::vector<std::string> GetChannelNames();
  // Drops a live frame whose blocks were added to a finished project but
  // not committed by FinalizeConversion (the file is cut back to its last
  // commit); nothing by default and when no frame is being added.
  virtual void DiscardLiveFrame();
  // Closes the project ahead of its destruction, as its last handle goes:
  // drops the caches, stops the queues, packs the metadata. False when
  // something could not be saved (the reason was reported). Once; later
  // calls and the destructor do nothing more. True by default.
  virtual bool CloseProject();

  // The name member.
  std::string GetProjectName() override;

 protected:
  std::string m_projectName;
  boost::filesystem::path m_projectFolder;
  boost::filesystem::path m_vlmPath;
  std::weak_ptr<ProjectImplInterface> m_self;
  std::string m_lastDBError;
};

}  // namespace ProjectIO
