#pragma once
// A MouseLight tile tree opened as a project in place.
//
// The tree is a folder F holding a JSON project file and an octree of block
// files in the engine's raster file format: the root block lies in F, the
// block of every other node in the folder of its octant digits (path 9 in
// F/1/1). Every block file holds one whole block at its level's resolution,
// of the root block's size and raster type. Blocks are read when first
// asked for, on a pool of workers, and cached by ProjectImplForeign's cache
// (oldest load evicted first, 70 % of the memory). A block file that is
// missing or unusable is remembered and never read again; DoesBlockExist
// then answers false for it. Nothing is written into the tree; the metadata
// archive F/<name>.vlm is written at close, its working copy keyed by the
// JSON file.
//
// A queued load holds the project, so a handle released while loads are
// queued closes the project on the worker that ran the last load. The pool
// cannot stop itself from one of its own workers: its final stop is then
// handed to a thread of its own.
//
// Threads: block operations from any thread; Open, CreateIndex and
// CloseProject from one thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectImplForeign.h"

class TaskManager;

namespace ProjectIO {

class ProjectImplMouseLight : public ProjectImplForeign {
 public:
  // What the JSON project file says.
  struct Settings {
    glm::vec3 voxelSize{0.0f};
    glm::vec3 origin{0.0f};
    glm::vec3 swcOffset{0.0f};
    std::string swc;
    int levels = 0;
    std::string blockFileName;
  };
  // Reads the project file's text. Absent keys read as 0 or "". False, with
  // the reason, for text that is not JSON, a key of the wrong kind, "levels"
  // outside 0 to the deepest pyramid the tables hold, or a block file name
  // that is not a plain file name.
  static bool ParseSettings(const std::string& text, Settings& settings, std::string& why);
  // The node folder of a path, relative to F: "" for the root, else the
  // octant digits (1 to 8) from the root down, joined by "/".
  static std::string NodeFolder(int path);

  ProjectImplMouseLight();
  ~ProjectImplMouseLight() override;

  // Opens the tree of JSON project file `projectFile`, its metadata and its
  // root block. False, with a message, when any of them cannot be used; no
  // block operation may be used then.
  bool Open(const boost::filesystem::path& projectFile);
  const std::string& GetRegistryKey() const { return m_key; }
  const Settings& GetSettings() const { return m_settings; }
  // The SWC file path, F / "swc" (kept, not read).
  const boost::filesystem::path& GetSWCPath() const { return m_swcPath; }

  bool SetExperiment(const std::string& name) override;
  std::string GetProjectName() override { return m_projectName; }
  bool IsSigned() override { return false; }

  // ---- Blocks ----
  using ProjectImplForeign::GetBlock;
  Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) override;
  Raster GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                          std::function<bool()> keepGoing) override;
  // No masks, and no synchronous reads: empty rasters.
  Raster GetMaskBlockRaster(int frame, int path) override;
  void RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                        std::function<bool()> keepGoing) override;
  Raster GetMaskBlockSynchronous(int path, uint64_t maskOffset, MemoryReservation reservation,
                                 bool addToCache) override;
  std::vector<uint16_t> GetAllMaskIDs(const std::string& suffix) override;
  void DeleteAllMaskBlocks() override {}
  void DeleteMaskBlocks(const std::vector<int>&, int) override {}
  Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                             bool addToCache) override;
  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) override;
  // Stops the loader pool (queued loads are dropped, their slots absent).
  void Terminate() override;
  // Until the loader pool is idle.
  void Wait() override;
  // False once the path's block file was found missing or unusable.
  bool DoesBlockExist(int frame, int path) override;

  // ---- Description ----
  ProjectStatus GetStatus() override;
  int GetFrameCount() override { return 1; }
  Channels GetChannelCount() override { return m_channels; }
  DataType GetDataType() override { return m_dataType; }
  std::string GetProjectHash() override { return {}; }
  boost::filesystem::path GetPathToVlgFile() override { return {}; }
  boost::filesystem::path GetPathToVlkFile() override { return {}; }
  void SetPathToVlkFile(const std::string&) override {}
  void CloseVlkFile() override {}
  // Identity with the translation -block size * voxel size * 2^h / 2 +
  // SWC offset - origin.
  glm::mat4 GetSWCTransform() override;
  // "voxelSize" of the database; (1, 1, 1) when absent.
  glm::vec3 GetVoxelSize() override;
  void CreateIndex() override;
  void ApplyIncludedChannels() override {}
  bool SetIncludedChannels(const std::vector<int>&) override { return false; }
  std::vector<std::string> GetChannelNames() override { return {}; }
  bool CloseProject() override;

 protected:
  boost::filesystem::path GetMaskFolder() override { return m_projectFolder; }

 private:
  void QueueLoad(int64_t slot, int path, std::function<bool()> keepGoing);
  // Remembers a path whose block file cannot be used.
  void MarkMissing(int path);
  void StopPool();

  // Guards the pool handle: a load queued while the pool stops is dropped.
  std::mutex m_poolMutex;
  std::unique_ptr<TaskManager> m_pool;  // guarded by m_poolMutex
  bool m_stopped = false;               // guarded by m_poolMutex
  Settings m_settings;
  boost::filesystem::path m_swcPath;
  glm::ivec3 m_blockSize{0};
  int m_rasterType = -1;
  DataType m_dataType = UINT8;
  Channels m_channels = SingleChannel;
  std::string m_key;
  std::atomic<bool> m_indexed{false};

  mutable std::mutex m_missingMutex;
  std::set<int> m_missing;  // guarded by m_missingMutex
};

}  // namespace ProjectIO
