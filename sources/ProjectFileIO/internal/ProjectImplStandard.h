#pragma once
// The native project: a volume file <name>.vlg in the project folder, read
// through a block cache on one "Project IO" worker (queued image loads are
// decoded beside it on up to four more, and reach the cache in the order
// they were read), written during a
// conversion through an "LZ4 Compression" pool (one worker per core) and a
// write queue of its own, with its metadata database kept as a working copy
// (WorkingCopy.h). Records reach the file in the order AddBlock took their
// bricks, whatever order their compression ends in, so the same bricks added
// in the same order always make the same file.
//
// Reads and writes never wait for each other: a read may block on the memory
// budget, whose releases come from written bricks, so writes run on their
// own worker; and a writer waiting for its writes (a commit, a discarded
// frame) waits for a fence queued behind them, never for readers that keep
// asking.
//
// Created by ProjectIO::CreateProject and ProjectIO::OpenProject only; the
// public contract is ProjectImplInterface.
//
// A finished volume file also takes live frames, one at a time: AddBlock of
// the next frame starts one, FinalizeConversion commits it (the frame count
// grows only then), DiscardLiveFrame or closing drops it (BlockFile.h).
//
// Reads check every record: it must lie in the file, name its own frame and
// node, decode to exactly one brick and match its XXH64 checksum. A record
// that fails is logged once ("Block %d of frame %d in %s is damaged: %s"),
// never served, and DoesBlockExist answers false for it from then on.
//
// Ownership and threads: queued loads and writes hold only a weak reference
// to the NativeCore (file, caches, mask file), never to the implementation,
// so the implementation is always destroyed on a thread of its user and can
// join its workers. Lock order: mask file mutex, volume file mutex, index
// mutex, cache mutex, heap mutex; no reservation is taken under any of them.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProjectFileIO/BrickBufferPool.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/internal/BlockCache.h"
#include "ProjectFileIO/internal/BlockFile.h"
#include "ProjectFileIO/internal/ProjectLock.h"

class SingleThreadTaskQueue;
class TaskManager;

namespace ProjectIO::Detail {

// Writes compressed records in the order their bricks were added, one at a
// time. The compression worker whose record is next writes it itself, and
// then every record that finished early and waits behind it, and ends the
// run with the run end (which writes what the run gathered); a worker whose
// record is not next leaves it here and goes back to compressing. There is
// no writer thread to wake. Tickets are taken by the one thread that adds
// blocks; Hand runs on the compression workers.
class OrderedWrites {
 public:
  // The next record's place in the file order.
  uint64_t Take() { return m_nextTicket.fetch_add(1); }
  // Takes ownership of `write`. Runs it on the calling thread, followed by the
  // records waiting behind it, once every earlier ticket is written;
  // otherwise keeps it for the thread that writes the ticket before it.
  // After Stop the write is dropped unrun.
  void Hand(uint64_t ticket, std::function<void()>* write);
  // Runs on the writing thread once no record that is next in order waits,
  // before its turn ends (and before WaitForIdle and Stop return): writes
  // that only gathered their records write them here. Set before the first
  // Hand. A run end that throws still ends the turn, as a write does.
  void SetRunEnd(std::function<void()> end);
  // Blocks while a record is being written. Once every ticket taken has been
  // handed (the compression pool has drained), every record is then written.
  void WaitForIdle();
  // Nothing is written any more (a write under way finishes first); the
  // records held back are dropped, with their bricks and reservations.
  void Stop();

 private:
  std::atomic<uint64_t> m_nextTicket{0};
  std::mutex m_mutex;
  std::condition_variable m_idle;
  uint64_t m_nextToWrite = 0;  // guarded by m_mutex
  bool m_writing = false;      // guarded by m_mutex: a thread is writing records
  bool m_stopped = false;      // guarded by m_mutex
  std::function<void()> m_runEnd;  // set under m_mutex before the first Hand
  // Finished records waiting for an earlier one; guarded by m_mutex.
  std::map<uint64_t, std::unique_ptr<std::function<void()>>> m_waiting;
};

// The state the queued tasks work on.
struct NativeCore {
  BlockFile volume;
  std::shared_ptr<BlockCache> cache = std::make_shared<BlockCache>();
  // Set by opening or Init, before any task exists; read-only afterwards.
  Raster::DataType rasterType = Raster::R8;
  std::string displayPath;
  std::atomic<bool> writeFailureReported{false};

  // Brick buffers of loads come back here when their last raster goes,
  // so that a load decodes into memory that is already mapped. The pool is
  // the process's: the cached bricks of a closed project give the next
  // project's loads their memory.
  std::shared_ptr<BrickBufferPool> buffers = BrickBufferPool::Loads();
  // Record bodies of a conversion come back here once written, so that
  // compression writes into memory that is already mapped: fresh pages cost
  // more than compressing them. As many as a conversion has in flight (two
  // bands of bricks) are kept, and freed when the conversion ends.
  std::shared_ptr<BrickBufferPool> bodies = std::make_shared<BrickBufferPool>(uint64_t{384} << 20);

  // Records whose turn has come, gathered by the thread writing in order and
  // written together at the end of its run or once kGatheredBytes wait: the
  // kernel copies a gathered write into the page cache for less per byte
  // than the same bytes written record by record. Touched only by the thread
  // whose turn it is (OrderedWrites).
  struct GatheredRecord {
    int frame = 0;
    int path = 0;
    std::shared_ptr<std::vector<uint8_t>> body;
    size_t size = 0;
    MemoryReservation reservation;  // held until the record is written
  };
  // Not more: writes of many MiB get the page cache's largest folios, whose
  // fresh memory cost more to fill than the copy saved (2 to 4 times the
  // compress phase in conversions that gathered every waiting record).
  static constexpr uint64_t kGatheredBytes = uint64_t{256} << 10;
  std::vector<GatheredRecord> gathered;
  std::vector<BlockFile::PendingRecord> pending;  // WriteGathered's, kept for its capacity
  uint64_t gatheredBytes = 0;
  // Writes the gathered records, reports the first that fails, and lets
  // their bodies and reservations go.
  void WriteGathered();

  // The mask file of the current experiment.
  std::mutex maskMutex;
  boost::filesystem::path maskPath;        // guarded by maskMutex
  SB::FileHandle maskFile;                 // guarded by maskMutex
  std::set<uint64_t> reportedMaskOffsets;  // guarded by maskMutex

  // Image loads queued on the IO thread are read there and decoded on the
  // decoders, then reach the cache in the order they were read (tickets).
  // At most kDecodesInFlight are between their read and the cache.
  static constexpr uint64_t kDecodesInFlight = 8;
  std::mutex decodeMutex;
  std::condition_variable decodeProgress;
  uint64_t decodeTaken = 0;  // guarded by decodeMutex
  uint64_t decodeNext = 0;    // guarded by decodeMutex: the next ticket to reach the cache
  // Decoded (or failed: invalid raster) ahead of an earlier ticket; guarded
  // by decodeMutex.
  std::map<uint64_t, std::pair<int64_t, Raster>> decoded;
  // Record bodies kept for the next reads (guarded by decodeMutex).
  std::vector<std::unique_ptr<std::vector<uint8_t>>> spareRecordBodies;
};

class ProjectImplStandard final : public ProjectImplInterface {
 public:
  ProjectImplStandard();
  ~ProjectImplStandard() override;

  // Opens the project of this volume file (absolute path); GetStatus tells
  // the outcome, which is also reported by an assertion naming the file.
  void Open(const boost::filesystem::path& vlgPath);
  // A new project in `folder` (which exists and is empty): paths, working
  // copy, database and creation time. The volume file follows with Init.
  bool CreateNew(const boost::filesystem::path& folder, const std::string& name);
  // Conversion output for a label image: the mask octree file `dir/name`,
  // no database. Init writes it beside the target and FinalizeConversion
  // replaces the target with it.
  void CreateMaskFileOutput(const boost::filesystem::path& dir, const std::string& name);

  // Keeps the project's lock file held until the project closes (a new
  // project's, taken when its folder was made).
  void HoldWriteLock(ProjectLock lock);

  // The registry key this implementation was registered under.
  void SetRegistryKey(const std::string& key) { m_registryKey = key; }

  void InitMemoryReservation() override;
  bool Init(const ProjectGeometry& geometry, int frames, DataType type, Channels channels) override;
  void Terminate() override;
  void Wait() override;
  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) override;
  using ProjectImplInterface::GetBlock;
  Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) override;
  Raster GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                          std::function<bool()> keepGoing) override;
  Raster GetMaskBlockRaster(int frame, int path) override;
  void RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                        std::function<bool()> keepGoing) override;
  Raster GetMaskBlockSynchronous(int path, uint64_t maskOffset, MemoryReservation reservation,
                                 bool addToCache) override;
  void DeleteAllMaskBlocks() override;
  void DeleteMaskBlocks(const std::vector<int>& paths, int frame) override;
  Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                             bool addToCache) override;
  Raster ReadBlockAtOnce(int frame, int path, int threads) override;
  bool FinalizeConversion() override;
  bool FreeBlock() override;
  void UpdateCacheSize() override;
  void SetCacheSize(uint64_t bytes) override;
  ProjectStatus GetStatus() override;
  MemoryReserver GetReserver() override;
  int GetFrameCount() override;
  int GetPyramidHeight() override;
  int GetTreeK() override;
  glm::ivec3 GetBlockSize() override;
  Channels GetChannelCount() override;
  DataType GetDataType() override;
  boost::filesystem::path GetPathToVlgFile() override;
  boost::filesystem::path GetPathToVlkFile() override;
  void SetPathToVlkFile(const std::string& experiment) override;
  void CloseVlkFile() override;
  uint64_t GetCacheSize() override;
  void SetMinCacheSize(uint64_t bytes) override;
  void SetMaxCacheSize(uint64_t bytes) override;
  uint64_t GetMaxCacheSize() override;
  glm::vec3 GetVoxelSize() override;
  void CreateIndex() override;
  glm::vec3 GetProjectDimensions(const glm::vec3& voxelSize) override;
  bool DoesBlockExist(int frame, int path) override;
  bool IsBlockDamaged(int frame, int path) override;
  void DiscardLiveFrame() override;
  // False when the metadata could not be packed into the .vlm.
  bool CloseProject() override;
  // A signature flag in the header and a signing trailer that parsed.
  bool IsSigned() override;
  // The trailer's hash of a signed project, else "".
  std::string GetProjectHash() override;

 private:
  // True when blocks may be read; raises the state assertion otherwise.
  bool CheckReadable();
  // The frames readers see: while a live frame is added, the committed ones.
  int VisibleFrames();
  // Starts adding `frame` to a finished project, or continues adding it;
  // false (asserted) for any other frame or a file that cannot grow.
  bool AcceptLiveFrame(int frame);
  // Frees the spare record bodies on a thread of its own (joined by the
  // caller), or here when no thread can be started.
  std::thread ReleaseSpareBodies();
  // Makes the compression pool (one worker per core) unless it exists.
  void StartCompression();
  // Waits for the queued writes, then cuts the unfinished live frame off.
  void DropLiveFrame();
  // Returns once every block added so far is compressed and written (or its
  // write failed): waits for the compression pool, then for a fence queued
  // behind the writes. Reads queued meanwhile are not waited for.
  void WaitForWrites();
  // The slot of a stored block: -1 for a frame beyond the frame count, and
  // (after the index assertion) for a node or frame outside the table.
  int64_t BlockSlot(int frame, int path);
  void QueueImageLoad(int64_t slot, int frame, int path, std::function<bool()> keepGoing);
  void QueueMaskLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                     std::function<bool()> keepGoing);
  void QueueCombinedLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                         std::function<bool()> keepGoing);
  void ClaimWorkingFolder(const boost::filesystem::path& folder);
  // Takes the project's lock file for writing (kept until closing); false,
  // asserted with the lock file's name, when another program holds it.
  bool AcquireWriteLock();
  // Claims the working folder and opens the metadata database; false
  // (asserted) when it cannot be opened.
  bool OpenMetadata();

  std::shared_ptr<NativeCore> m_core;
  std::unique_ptr<SingleThreadTaskQueue> m_ioQueue;     // "Project IO": reads
  // Decoders of the image loads read on m_ioQueue, made by the first one.
  static constexpr int kDecoders = 4;
  std::once_flag m_decodersMade;
  std::vector<std::unique_ptr<SingleThreadTaskQueue>> m_decoders;
  std::atomic<int> m_decoderCount{0};
  std::unique_ptr<TaskManager> m_compression;  // "LZ4 Compression", made by Init
  // The file order of the records handed to m_compression, which its
  // workers write.
  std::shared_ptr<OrderedWrites> m_writeOrder = std::make_shared<OrderedWrites>();
  std::atomic<int> m_status{PS_INVALID};
  // Frames of a finished (PS_VALID) project that readers see.
  std::atomic<int> m_committedFrames{0};
  // The live frame being added to a finished project, or -1. Set and cleared
  // by the thread that adds the frame (AddBlock, FinalizeConversion,
  // DiscardLiveFrame), read by any.
  std::atomic<int> m_liveFrame{-1};
  bool m_maskFileOutput = false;
  boost::filesystem::path m_vlgPath;        // the volume file, or the .vlk target
  boost::filesystem::path m_writePath;      // the file Init writes
  boost::filesystem::path m_workingFolder;  // claimed in the registry
  std::string m_registryKey;
  ProjectLock m_writeLock;  // held while the project is written
  bool m_closed = false;    // set by CloseProject (the owner's thread)
  bool m_closedCleanly = true;
};

}  // namespace ProjectIO::Detail
