#pragma once
// What the project implementations over foreign layouts (OME-Zarr stores,
// Imaris files, MouseLight tile trees) share: the node table of their pyramid, the block and mask
// caches, block loads on one worker thread, synchronous reads, eviction under
// the RAM budget and the listing of mask ids.
//
// A foreign layout has no block file. Every block is cut from one resolution
// level of the layout's reader when first asked for and kept in RAM until it
// is evicted; mask blocks come from the experiment's mask octree file (.vlk),
// which is only ever read here.
//
// A layout derives from this class, opens its reader, then calls
// SetLayout(reader, K, block size, h, frames), which makes the node table and
// the cache tables; before that no block operation answers anything.
//
// Slot states and eviction are those of the native block cache
// (internal/BlockCache.h): absent, pending, loaded; the oldest load is
// evicted first and a hit does not renew it. A load that fails, is refused by
// its keep-going predicate or is dropped by Terminate returns its slot to
// absent, so a later request queues it again.
//
// Threads: every block operation may be called from any thread. Loads run on
// the implementation's one worker, which reaches the implementation only
// through a weak reference to its core. Locks, in this order: the mask file
// mutex, the cache mutex, the heap mutex; no reservation is taken while the
// cache mutex is held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectImplInterface.h"
#include "platform/SystemInfo.h"

class IReader;
class SingleThreadTaskQueue;

namespace ProjectIO {

namespace Detail {
class BlockCache;
struct ForeignCore;
}  // namespace Detail

// Fills `table` with path -> (x, y, z, level) for `node` at `level` whose
// position is `position` (in blocks of its own level), and recursively its
// children: child i of n is K n + i + 1 at 2 position + (i & 1, i >> 1 & 1,
// i >> 2 & 1). A node with K node + 1 >= nodeCount is a leaf.
void FillTable(int K, std::map<int, glm::ivec4>& table, int node, int level,
               const glm::ivec3& position, int nodeCount);

class ProjectImplForeign : public ProjectImplInterface {
 public:
  // Starts the worker thread. `layoutWord` names the layout in log lines
  // ("OME-Zarr", "Imaris").
  explicit ProjectImplForeign(const char* layoutWord);
  // Drops the cached blocks and stops the worker.
  ~ProjectImplForeign() override;

  // ---- Block cache ----
  using ProjectImplInterface::GetBlock;
  Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) override;
  Raster GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                          std::function<bool()> keepGoing) override;
  Raster GetMaskBlockRaster(int frame, int path) override;
  void RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                        std::function<bool()> keepGoing) override;
  Raster GetMaskBlockSynchronous(int path, uint64_t maskOffset, MemoryReservation reservation,
                                 bool addToCache) override;
  // The distinct non-zero ids of the root mask block of the mask file,
  // ascending; empty without a readable file. `suffix` (appended to the
  // project name as it stands) selects another experiment's file, and the
  // choice stays for later mask reads.
  std::vector<uint16_t> GetAllMaskIDs(const std::string& suffix) override;
  void DeleteAllMaskBlocks() override;
  void DeleteMaskBlocks(const std::vector<int>& paths, int frame) override;
  Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                             bool addToCache) override;
  bool FreeBlock() override;
  void UpdateCacheSize() override;
  void SetCacheSize(uint64_t bytes) override;
  MemoryReserver GetReserver() override;
  uint64_t GetCacheSize() override;
  void SetMinCacheSize(uint64_t bytes) override;
  void SetMaxCacheSize(uint64_t bytes) override;
  uint64_t GetMaxCacheSize() override;
  void InitMemoryReservation() override;
  // Drops the queued loads (their slots return to absent) and joins the
  // worker; the project loads nothing more.
  void Terminate() override;
  // Until every queued load has run.
  void Wait() override;

  // ---- Geometry ----
  int GetPyramidHeight() override;
  int GetTreeK() override;
  glm::ivec3 GetBlockSize() override;
  // (x, y, z, level) of a path; (-1, -1, -1, -1) outside the table.
  glm::ivec4 GetNodeOfPath(int path) const;

  // ---- Mask file ----
  boost::filesystem::path GetPathToVlkFile() override;
  // Mask folder / (name + "_" + experiment + ".vlk"), or name + ".vlk" for
  // "default" or "".
  void SetPathToVlkFile(const std::string& experiment) override;
  void CloseVlkFile() override;

  // Where free memory is read from (tests pass a fixed status).
  void SetMemoryStatusSource(std::function<MemoryStatus()> source);

 protected:
  // The folder of the mask files (.vlk) of the project.
  virtual boost::filesystem::path GetMaskFolder() = 0;

  // Binds the reader and the geometry, then makes the node table and the
  // cache tables (every slot absent). False (logged) for a geometry the
  // tables cannot hold.
  bool SetLayout(std::shared_ptr<IReader> reader, int treeK, const glm::ivec3& blockSize,
                 int height, int frames);
  // The same tables for a layout that reads its blocks itself (no reader):
  // the derived class then serves every block operation that reads.
  bool SetTables(int treeK, const glm::ivec3& blockSize, int height, int frames);
  bool HasLayout() const;
  // The slot of (frame, path); -1 outside the tables (or before SetLayout).
  int64_t SlotOf(int frame, int path) const;
  // The cache (shared, so that loads may hold it weakly).
  std::shared_ptr<Detail::BlockCache> GetCache() const;
  std::shared_ptr<IReader> GetReader() const;
  // Forgets every cached image block (after the channel selection changed).
  void ResetImageCache();
  // Opens the metadata database's working copy, keyed by `owner` (a file or
  // folder that exists while the project does, so that same-named projects
  // keep separate copies); a first open without an archive makes a new
  // database. False, logged, when no copy can be opened.
  bool OpenForeignMetadata(const boost::filesystem::path& owner);
  // Once: leaves the registry under `registryKey`, stops the cache, packs
  // the working copy into the .vlm (false, and the kept copy named, when
  // that fails) and frees the working folder.
  bool CloseForeign(const std::string& registryKey);
  // Drops every cached block and stops the worker; the layouts call it first
  // in their destructors, while their own members still exist.
  void ShutDownCache();

 private:
  void QueueImageLoad(int64_t slot, int frame, int path, std::function<bool()> keepGoing);
  void QueueMaskLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                     std::function<bool()> keepGoing);
  void QueueCombinedLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                         std::function<bool()> keepGoing);

  std::shared_ptr<Detail::ForeignCore> m_core;
  std::unique_ptr<SingleThreadTaskQueue> m_queue;
  boost::filesystem::path m_workingFolder;
  bool m_closed = false;
};

}  // namespace ProjectIO
