#include "ProjectFileIO/internal/ProjectImplStandard.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>
#include <system_error>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/internal/DiskSync.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "ProjectFileIO/internal/VolumeBody.h"
#include "ProjectFileIO/internal/WorkingCopy.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBHugePages.h"
#include "TaskManager/SingleThreadTaskQueue.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace fs = boost::filesystem;

namespace ProjectIO::Detail {

namespace {

constexpr const char* kVoxelSizeKey = "voxelSize";

bool Readable(int status) { return status == PS_VALID || status == PS_CONVERTING; }

uint64_t MaskBlockBytes(const glm::ivec3& blockSize) {
  return Raster::ComputeDataSize(Raster::R16, blockSize);
}

// The room a read takes for the body and end marker of any sound record of
// the file: the encoded body of one whole brick, with its end marker.
size_t LargestRecordRoom(const NativeCore& core) {
  return EncodedBodyCapacity(static_cast<size_t>(core.volume.BrickBytes())) + 4;
}

// The record body of a slot, read and framed (not yet decoded) into `body`;
// `bodySize` is its length. False, with the reason in `why`, when the record
// cannot be read.
bool ReadVolumeRecord(NativeCore& core, int frame, int path, int64_t slot,
                      std::vector<uint8_t>& body, size_t& bodySize, std::string& why) {
  const uint64_t offset = core.volume.StoredOffset(slot);
  if (offset <= 1) return false;
  // Room for any sound record of the file at once, so that a kept body grows
  // once in its life. Grown record by record instead, it would move to fresh
  // pages for each record larger than any before, copying its old bytes and
  // zero-filling the rest on the read's way to the cache: 3 ms for the record
  // of a 4 MiB brick, six times the read itself.
  const size_t largest = LargestRecordRoom(core);
  if (body.capacity() < largest) {
    body.clear();
    body.reserve(largest);
  }
  BlockRecord::Header header;
  if (!core.volume.ReadRecord(frame, path, offset, header, body, why)) return false;
  bodySize = static_cast<size_t>(header.size);
  return true;
}

// A thread's buffer for the record bodies it loads itself, kept between
// loads so that they do not fault in fresh pages. A body is written by its
// read, then hashed and decoded, each from end to end, which on small pages
// takes a translation miss every 4 KiB: bodies up to the largest a brick of
// the file can have (every sound one) go to memory that starts on a huge
// page and is advised to be mapped with them, others to a buffer grown for
// them.
class RecordScratch {
 public:
  // `bytes` for a body and its end marker, where a sound one takes at most
  // `largest`.
  uint8_t* Room(size_t bytes, size_t largest) {
    if (bytes <= largest && largest >= SB::kHugePageBytes) {
      if (m_alignedBytes < largest) {
        m_aligned.reset();
        m_alignedBytes = 0;
        const size_t rounded = (largest + SB::kHugePageBytes - 1) & ~(SB::kHugePageBytes - 1);
        m_aligned.reset(static_cast<uint8_t*>(std::aligned_alloc(SB::kHugePageBytes, rounded)));
        if (m_aligned) {
          SB::AdviseHugePages(m_aligned.get(), rounded);
          m_alignedBytes = rounded;
        }
      }
      if (m_aligned) return m_aligned.get();
    }
    if (m_grown.size() < bytes) m_grown.resize(bytes);
    return m_grown.data();
  }

 private:
  struct Free {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<uint8_t, Free> m_aligned;
  size_t m_alignedBytes = 0;
  std::vector<uint8_t> m_grown;
};

// Decodes a record body read by ReadVolumeRecord (`read` false when that
// failed) into a new raster that keeps `reservation`'s share of its size. A
// damaged record is logged once, marked damaged and not returned.
bool DecodeVolumeRecord(NativeCore& core, int frame, int path, int64_t slot, bool read,
                        const uint8_t* body, size_t bodySize, std::string why,
                        MemoryReservation reservation, Raster& out, int threads = 1) {
  const uint64_t bytes = core.volume.BrickBytes();
  bool ok = false;
  std::shared_ptr<std::vector<uint8_t>> data;
  if (read) {
    data = core.buffers->Take(static_cast<size_t>(bytes));
    if (core.volume.GetContent() == BlockFile::Content::Volume) {
      ok = DecodeVolumeBody(core.volume.Version(), body, bodySize, data->data(), data->size(),
                            why, threads);
    } else if (bodySize == bytes) {
      std::memcpy(data->data(), body, data->size());
      ok = true;
    } else {
      why = "its body does not hold one brick";
    }
  }
  if (!ok) {
    if (core.cache->MarkDamaged(slot)) {
      Print(LOG_ERROR, "Block %d of frame %d in %s is damaged: %s", path, frame,
            core.displayPath.c_str(), why.c_str());
    }
    return false;
  }
  out =
      Raster::ConstructFromData(core.rasterType, core.volume.Geometry().blockSize, std::move(data));
  out.AssignMemoryReservation(reservation.SplitOff(static_cast<size_t>(bytes)));
  return true;
}

// Reads and checks the volume record of a slot into a new raster that keeps
// `reservation`'s share of its size. A damaged record is logged once, marked
// damaged and not returned. The record body goes through the calling
// thread's RecordScratch; its decoding is shared out over `threads`.
bool LoadVolumeBlock(NativeCore& core, int frame, int path, int64_t slot,
                     MemoryReservation reservation, Raster& out, int threads = 1) {
  thread_local RecordScratch scratch;
  const uint64_t offset = core.volume.StoredOffset(slot);
  if (offset <= 1) return false;
  const size_t largest = LargestRecordRoom(core);
  uint8_t* body = nullptr;
  BlockRecord::Header header;
  std::string why;
  const bool read = core.volume.ReadRecord(
      frame, path, offset, header,
      [&](size_t bytes) { return body = scratch.Room(bytes, largest); }, why);
  return DecodeVolumeRecord(core, frame, path, slot, read, body,
                            read ? static_cast<size_t>(header.size) : 0, std::move(why),
                            std::move(reservation), out, threads);
}

// ---- Image loads decoded beside the read thread ----

std::unique_ptr<std::vector<uint8_t>> TakeRecordBody(NativeCore& core) {
  std::lock_guard<std::mutex> lock(core.decodeMutex);
  if (core.spareRecordBodies.empty()) return std::make_unique<std::vector<uint8_t>>();
  std::unique_ptr<std::vector<uint8_t>> body = std::move(core.spareRecordBodies.back());
  core.spareRecordBodies.pop_back();
  return body;
}

void GiveRecordBody(NativeCore& core, std::unique_ptr<std::vector<uint8_t>> body) {
  std::lock_guard<std::mutex> lock(core.decodeMutex);
  if (core.spareRecordBodies.size() < NativeCore::kDecodesInFlight)
    core.spareRecordBodies.push_back(std::move(body));
}

// Waits while as many decodes as allowed are still to reach the cache, so
// that the read thread asks whether a brick is still wanted (keepGoing) just
// before it reads it, as with one reader. Only the read thread takes tickets.
void WaitForDecodeRoom(NativeCore& core) {
  std::unique_lock<std::mutex> lock(core.decodeMutex);
  core.decodeProgress.wait(lock, [&] {
    return core.decodeTaken - core.decodeNext < NativeCore::kDecodesInFlight;
  });
}

// The next load's place in the cache order.
uint64_t TakeDecodeTicket(NativeCore& core) {
  std::lock_guard<std::mutex> lock(core.decodeMutex);
  return core.decodeTaken++;
}

// Hands a finished decode over (an invalid raster: the load failed) and
// stores every one whose turn has come, in ticket order: the cache numbers
// loads in the order they were queued, whichever worker finished first.
void FinishDecode(NativeCore& core, uint64_t ticket, int64_t slot, Raster raster) {
  std::lock_guard<std::mutex> lock(core.decodeMutex);
  core.decoded.emplace(ticket, std::make_pair(slot, std::move(raster)));
  while (!core.decoded.empty() && core.decoded.begin()->first == core.decodeNext) {
    auto& entry = core.decoded.begin()->second;
    if (entry.second.Valid()) {
      core.cache->StoreImage(entry.first, std::move(entry.second));
    } else {
      core.cache->ReleaseImage(entry.first);
    }
    core.decoded.erase(core.decoded.begin());
    ++core.decodeNext;
  }
  core.decodeProgress.notify_all();
}

// Every decode handed out has reached the cache (the read thread, before a
// load that stores into the cache by itself).
void WaitForDecodes(NativeCore& core) {
  std::unique_lock<std::mutex> lock(core.decodeMutex);
  core.decodeProgress.wait(lock, [&] { return core.decodeNext == core.decodeTaken; });
}

// One image load between its read and the cache. Destroyed without having
// run (its worker stopped), it still gives up its turn, leaving the slot
// absent, so the loads after it are not held back.
struct DecodeJob {
  std::weak_ptr<NativeCore> core;
  uint64_t ticket = 0;
  int64_t slot = -1;
  int frame = 0;
  int path = 0;
  bool read = false;
  size_t bodySize = 0;
  std::string why;
  std::unique_ptr<std::vector<uint8_t>> body;
  MemoryReservation reservation;
  bool finished = false;

  void Run() {
    std::shared_ptr<NativeCore> owner = core.lock();
    if (!owner) return;
    Raster raster;
    DecodeVolumeRecord(*owner, frame, path, slot, read, body->data(), bodySize, std::move(why),
                       std::move(reservation), raster);
    GiveRecordBody(*owner, std::move(body));
    finished = true;
    FinishDecode(*owner, ticket, slot, std::move(raster));
  }
  ~DecodeJob() {
    if (finished) return;
    if (std::shared_ptr<NativeCore> owner = core.lock()) FinishDecode(*owner, ticket, slot, Raster());
  }
};

// Reads the mask record at `offset` (bit 0 cleared) of the current mask
// file. A record that cannot be read gives an all-zero block (no mask),
// reported once per record; `failed` tells the caller.
Raster LoadMaskBlock(NativeCore& core, int frame, int path, uint64_t offset,
                     MemoryReservation reservation, bool* failed = nullptr,
                     BlockRecord* header = nullptr) {
  const glm::ivec3 size = core.volume.Geometry().blockSize;
  const uint64_t bytes = MaskBlockBytes(size);
  offset &= ~uint64_t{1};
  if (failed) *failed = false;
  std::string why;
  BlockRecord r;
  bool read = false;
  if (offset != 0) {
    std::lock_guard<std::mutex> lock(core.maskMutex);
    if (!core.maskFile.Valid()) {
      core.maskFile =
          SB::FileSystem::OpenFile(core.maskPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    }
    if (!core.maskFile.Valid()) {
      why = "the mask file cannot be opened";
    } else if (offset >= core.maskFile.GetSize()) {
      why = "the offset lies outside the mask file";
    } else {
      const size_t position = core.maskFile.Tell();
      core.maskFile.Seek(static_cast<size_t>(offset));
      if (!r.ReadHeader(core.maskFile)) {
        why = "its header is not valid";
      } else if (static_cast<uint64_t>(r.header.size) != bytes || r.header.pyramidPath != path ||
                 r.header.timepoint != frame) {
        why = "its header names another block";
      } else if (!r.ReadBody(core.maskFile)) {
        why = "its body is truncated or lacks its end marker";
      } else {
        read = true;
      }
      core.maskFile.Seek(position);
    }
    if (!read && core.reportedMaskOffsets.insert(offset).second) {
      Print(LOG_ERROR, "Mask block %d of frame %d at %" PRIu64 " in %s is damaged: %s", path, frame,
            offset, core.maskPath.string().c_str(), why.c_str());
    }
  }
  if (header) *header = r;
  Raster raster;
  if (read) {
    raster = Raster::ConstructFromData(Raster::R16, size, r.body);
  } else {
    if (offset != 0 && failed) *failed = true;
    raster = Raster::ConstructEmpty(Raster::R16, size);
  }
  raster.AssignMemoryReservation(reservation.SplitOff(static_cast<size_t>(bytes)));
  return raster;
}

}  // namespace

void OrderedWrites::Hand(uint64_t ticket, std::function<void()>* write) {
  std::unique_ptr<std::function<void()>> next(write);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_stopped) {
    lock.unlock();
    return;  // `next` goes outside the lock
  }
  if (m_writing || ticket != m_nextToWrite) {
    m_waiting.emplace(ticket, std::move(next));
    return;
  }
  m_writing = true;
  // A write that throws still ends its turn: the records waiting behind it
  // are written as the old order would have written them, and the first
  // failure goes on to the pool, which logs it with the task's name.
  std::exception_ptr failure;
  const auto nextWaits = [this] {
    return !m_stopped && !m_waiting.empty() && m_waiting.begin()->first == m_nextToWrite;
  };
  for (;;) {
    lock.unlock();
    try {
      (*next)();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The body and the reservation go before the lock is taken again.
    next.reset();
    lock.lock();
    ++m_nextToWrite;
    if (!nextWaits() && m_runEnd) {
      lock.unlock();
      try {
        m_runEnd();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      lock.lock();
    }
    // A record that became next while the run ended is this turn's too.
    if (!nextWaits()) break;
    next = std::move(m_waiting.begin()->second);
    m_waiting.erase(m_waiting.begin());
  }
  m_writing = false;
  lock.unlock();
  m_idle.notify_all();
  if (failure) std::rethrow_exception(failure);
}

void OrderedWrites::SetRunEnd(std::function<void()> end) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_runEnd = std::move(end);
}

void OrderedWrites::WaitForIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idle.wait(lock, [this] { return !m_writing; });
}

void OrderedWrites::Stop() {
  std::map<uint64_t, std::unique_ptr<std::function<void()>>> dropped;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_idle.wait(lock, [this] { return !m_writing; });
    dropped.swap(m_waiting);
  }
}

void NativeCore::WriteGathered() {
  if (gathered.empty()) return;
  pending.resize(gathered.size());
  for (size_t i = 0; i < gathered.size(); ++i) {
    const GatheredRecord& record = gathered[i];
    pending[i].frame = record.frame;
    pending[i].path = record.path;
    pending[i].body = record.body ? record.body->data() : nullptr;
    pending[i].size = record.size;
  }
  volume.Append(pending.data(), pending.size());
  for (const BlockFile::PendingRecord& record : pending) {
    if (!record.stored && !writeFailureReported.exchange(true)) {
      Print(LOG_ERROR, "Project file %s could not be written: %s", displayPath.c_str(),
            record.why.c_str());
    }
  }
  gathered.clear();
  gatheredBytes = 0;
}

ProjectImplStandard::ProjectImplStandard()
    : m_core(std::make_shared<NativeCore>()),
      m_ioQueue(std::make_unique<SingleThreadTaskQueue>()) {
  m_writeOrder->SetRunEnd([weak = std::weak_ptr<NativeCore>(m_core)] {
    if (std::shared_ptr<NativeCore> core = weak.lock()) core->WriteGathered();
  });
}

ProjectImplStandard::~ProjectImplStandard() { CloseProject(); }

bool ProjectImplStandard::CloseProject() {
  if (m_closed) return m_closedCleanly;
  m_closed = true;
  bool saved = true;
  {
    // No opening finds it any more while it closes, and none starts until
    // its metadata is packed: an opening in between would restore the
    // archive as it was before this close, and the two copies would then
    // be packed over each other, the older last.
    ProjectRegistry& registry = ProjectRegistry::Instance();
    std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
    if (!m_registryKey.empty()) registry.Remove(m_registryKey, this);
    // Cached blocks go first: a load waiting for memory can then finish.
    m_core->cache->DropAll();
    // A live frame that was never committed is cut off, so the file ends in
    // its last table again.
    if (m_liveFrame.load() >= 0) DropLiveFrame();
    Terminate();
    if (dbAccessor.IsOpen()) saved = PackWorkingCopy(*this);
    if (!m_workingFolder.empty()) registry.ReleaseWorkingFolder(m_workingFolder);
  }
  m_core->volume.Close();
  if (m_maskFileOutput && m_status.load() != PS_VALID && !m_writePath.empty()) {
    boost::system::error_code error;
    fs::remove(m_writePath, error);
  }
  CloseVlkFile();
  m_writeLock.Release();
  m_closedCleanly = saved;
  return saved;
}

void ProjectImplStandard::ClaimWorkingFolder(const fs::path& folder) {
  m_workingFolder = folder;
  ProjectRegistry::Instance().ClaimWorkingFolder(folder);
  dbAccessor.SetDBPath(folder);
}

// ---- Opening and creating ----

void ProjectImplStandard::Open(const fs::path& vlgPath) {
  m_vlgPath = vlgPath;
  SetPaths(vlgPath.parent_path(), vlgPath.stem().string());
  m_core->displayPath = vlgPath.string();
  const char* file = m_core->displayPath.c_str();

  const BlockFile::OpenResult result = m_core->volume.Open(vlgPath, BlockFile::Content::Volume);
  if (result.kind == BlockFile::OpenResult::Newer) {
    const bool supported = false;
    VLASSERT(supported, "Project file %s was written by a newer version and cannot be opened.",
             file);
    return;
  }
  if (result.kind == BlockFile::OpenResult::Interrupted) {
    m_status.store(PS_CONVERSION_WAS_INTERRUPTED);
    const bool complete = false;
    VLASSERT(complete, "Project %s was not converted completely; convert it again.", file);
    // Its metadata (left as a working copy by the conversion that stopped)
    // is packed into the .vlm when this handle closes, so it stays
    // reachable instead of lingering in the working folder for ever.
    OpenMetadata();
    return;
  }
  if (result.kind != BlockFile::OpenResult::Ok) {
    const bool valid = false;
    VLASSERT(valid, "Project file %s is not a valid project: %s", file, result.reason.c_str());
    return;
  }
  if (!result.recovered.empty()) {
    Print(LOG_WARNING, "Project file %s was left while a frame was added: %s", file,
          result.recovered.c_str());
  }
  const FileHeader& header = m_core->volume.Header();
  m_core->rasterType = DataTypeAndChannelToRasterType(static_cast<DataType>(header.dataType),
                                                      static_cast<Channels>(header.channels));
  InitMemoryReservation();
  CreateIndex();
  if (!OpenMetadata()) return;
  SetExperiment(GetCurrentExperiment());
  SetPathToVlkFile(GetCurrentExperiment());
  m_committedFrames.store(m_core->volume.Frames());
  m_status.store(PS_VALID);
}

bool ProjectImplStandard::OpenMetadata() {
  const char* file = m_core->displayPath.c_str();
  const fs::path folder = ChooseWorkingFolder(m_projectName, m_vlgPath, false);
  if (folder.empty()) {
    const bool found = false;
    VLASSERT(found, "No free metadata working folder for project %s.", file);
    return false;
  }
  ClaimWorkingFolder(folder);
  std::string failure;
  bool lockedElsewhere = false;
  if (!OpenWorkingCopy(*this, m_vlgPath, failure, &lockedElsewhere)) {
    // A project open in another program is the user's situation, not a
    // fault of this one: one line, no assertion report.
    if (lockedElsewhere) {
      Print(LOG_ERROR, "%s", failure.c_str());
      return false;
    }
    const bool opened = false;
    VLASSERT(opened, "%s", failure.c_str());
    return false;
  }
  return true;
}

bool ProjectImplStandard::CreateNew(const fs::path& folder, const std::string& name) {
  SetPaths(folder, name);
  m_vlgPath = m_projectFolder / (name + ".vlg");
  m_writePath = m_vlgPath;
  m_core->displayPath = m_vlgPath.string();
  const fs::path working = ChooseWorkingFolder(name, m_vlgPath, true);
  if (working.empty()) {
    const bool found = false;
    VLASSERT(found, "No free metadata working folder for project %s.", m_core->displayPath.c_str());
    return false;
  }
  ClaimWorkingFolder(working);
  if (!CreateWorkingCopy(*this, m_vlgPath)) return false;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%TZ", &utc);
  // The experiment every opening makes current is stored now, so that
  // opening the new project changes nothing in its metadata.
  const bool stamped = dbAccessor.Put("creationTime", std::string(stamp)) &&
                       dbAccessor.SetExperiment(kDefaultExperiment);
  VLASSERT(stamped, "The creation time of project %s cannot be stored.",
           m_core->displayPath.c_str());
  if (!stamped) return false;
  SetPathToVlkFile(kDefaultExperiment);
  return true;
}

void ProjectImplStandard::HoldWriteLock(ProjectLock lock) { m_writeLock = std::move(lock); }

bool ProjectImplStandard::AcquireWriteLock() {
  if (m_writeLock.Held()) return true;
  std::string why;
  const bool locked = m_writeLock.Acquire(ProjectLock::FileOf(m_projectFolder, m_projectName), why);
  VLASSERT(locked, "Project %s cannot be written: %s", m_core->displayPath.c_str(), why.c_str());
  return locked;
}

void ProjectImplStandard::CreateMaskFileOutput(const fs::path& dir, const std::string& name) {
  m_maskFileOutput = true;
  m_projectName = name;
  m_projectFolder = fs::absolute(dir);
  m_vlgPath = m_projectFolder / name;
  m_writePath = m_vlgPath;
  m_writePath += ".partial";
  m_core->displayPath = m_vlgPath.string();
}

// ---- Budget and tables ----

void ProjectImplStandard::InitMemoryReservation() { m_core->cache->InitMemoryReservation(); }

void ProjectImplStandard::CreateIndex() {
  const ProjectGeometry& geometry = m_core->volume.Geometry();
  m_core->cache->InitMemoryReservation();
  m_core->cache->CreateTables(geometry.treeK, std::max(m_core->volume.Frames(), 1),
                              geometry.height);
}

bool ProjectImplStandard::FreeBlock() { return m_core->cache->FreeBlock(); }
void ProjectImplStandard::UpdateCacheSize() { m_core->cache->UpdateCacheSize(); }
void ProjectImplStandard::SetCacheSize(uint64_t bytes) { m_core->cache->SetCacheSize(bytes); }
uint64_t ProjectImplStandard::GetCacheSize() { return m_core->cache->GetCacheSize(); }
void ProjectImplStandard::SetMinCacheSize(uint64_t bytes) { m_core->cache->SetMinCacheSize(bytes); }
void ProjectImplStandard::SetMaxCacheSize(uint64_t bytes) { m_core->cache->SetMaxCacheSize(bytes); }
uint64_t ProjectImplStandard::GetMaxCacheSize() { return m_core->cache->GetMaxCacheSize(); }
MemoryReserver ProjectImplStandard::GetReserver() { return m_core->cache->GetReserver(); }

// ---- Properties ----

ProjectStatus ProjectImplStandard::GetStatus() {
  return static_cast<ProjectStatus>(m_status.load());
}

int ProjectImplStandard::GetFrameCount() {
  const int status = m_status.load();
  return Readable(status) ? VisibleFrames() : 0;
}

int ProjectImplStandard::VisibleFrames() {
  return m_status.load() == PS_VALID ? m_committedFrames.load() : m_core->volume.Frames();
}
int ProjectImplStandard::GetPyramidHeight() { return m_core->volume.Geometry().height; }
int ProjectImplStandard::GetTreeK() { return m_core->volume.Geometry().treeK; }
glm::ivec3 ProjectImplStandard::GetBlockSize() { return m_core->volume.Geometry().blockSize; }
Channels ProjectImplStandard::GetChannelCount() {
  const int channels = m_core->volume.Header().channels;
  return static_cast<Channels>(channels >= 1 && channels <= 4 ? channels : 1);
}
DataType ProjectImplStandard::GetDataType() {
  return static_cast<DataType>(m_core->volume.Header().dataType);
}
fs::path ProjectImplStandard::GetPathToVlgFile() { return m_vlgPath; }

glm::vec3 ProjectImplStandard::GetVoxelSize() {
  if (!dbAccessor.IsOpen()) return glm::vec3(1.0f);
  try {
    return dbAccessor.Get(kVoxelSizeKey, glm::vec3(1.0f));
  } catch (const std::exception&) {
    return glm::vec3(1.0f);  // logged by the accessor
  }
}

glm::vec3 ProjectImplStandard::GetProjectDimensions(const glm::vec3& voxelSize) {
  return glm::vec3(PaddedExtent(m_core->volume.Geometry())) * voxelSize;
}

// ---- Mask file path ----

fs::path ProjectImplStandard::GetPathToVlkFile() {
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  return m_core->maskPath;
}

void ProjectImplStandard::SetPathToVlkFile(const std::string& experiment) {
  const std::string path = GetVlkFilePathStr(experiment);
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  // An open handle stays open (callers close it with CloseVlkFile).
  m_core->maskPath = path;
}

void ProjectImplStandard::CloseVlkFile() {
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  m_core->maskFile.Close();
}

// ---- Reading ----

bool ProjectImplStandard::CheckReadable() {
  const int status = m_status.load();
  VLASSERT(status == PS_VALID || status == PS_CONVERTING,
           "Project is not in correct state for getting block");
  return Readable(status);
}

int64_t ProjectImplStandard::BlockSlot(int frame, int path) {
  if (frame >= VisibleFrames() && frame >= 0 && path >= 0) {
    const int64_t nodes = NodeCount(GetTreeK(), GetPyramidHeight());
    if (path < nodes) return -1;  // a frame the project does not have (yet)
  }
  return m_core->volume.SlotOf(frame, path);
}

bool ProjectImplStandard::DoesBlockExist(int frame, int path) {
  const int status = m_status.load();
  if (!Readable(status) || frame < 0 || frame >= VisibleFrames()) return false;
  if (path < 0 || path >= NodeCount(GetTreeK(), GetPyramidHeight())) return false;
  const int64_t slot = m_core->volume.SlotOf(frame, path);
  if (slot < 0 || m_core->cache->IsDamaged(slot)) return false;
  // While converting, blocks not written yet are still to come.
  return status == PS_CONVERTING || m_core->volume.StoredOffset(slot) > 1;
}

bool ProjectImplStandard::IsBlockDamaged(int frame, int path) {
  if (!Readable(m_status.load()) || frame < 0 || path < 0) return false;
  if (path >= NodeCount(GetTreeK(), GetPyramidHeight())) return false;
  const int64_t slot = m_core->volume.SlotOf(frame, path);
  return slot >= 0 && m_core->cache->IsDamaged(slot);
}

Raster ProjectImplStandard::GetBlock(int frame, int path, bool request,
                                     std::function<bool()> keepGoing) {
  if (!CheckReadable()) return Raster();
  const int64_t slot = BlockSlot(frame, path);
  if (slot < 0) return Raster();
  Raster cached;
  if (m_core->cache->LookUpImage(slot, false, cached) == BlockCache::Found::Loaded) return cached;
  // Not written yet (during a conversion) or not stored at all.
  if (m_core->volume.StoredOffset(slot) <= 1) return Raster();
  switch (m_core->cache->LookUpImage(slot, request, cached)) {
    case BlockCache::Found::Loaded: return cached;
    case BlockCache::Found::Queue: QueueImageLoad(slot, frame, path, std::move(keepGoing)); break;
    default: break;
  }
  return Raster();
}

void ProjectImplStandard::QueueImageLoad(int64_t slot, int frame, int path,
                                         std::function<bool()> keepGoing) {
  std::call_once(m_decodersMade, [this] {
    // Decoding a brick into memory it is the first to write costs several
    // times the read of its record here: reads stay on the one IO thread, in
    // queue order, and decoding is shared out. One worker fewer than the
    // cores, at most kDecoders.
    const unsigned cores = SB::UsableCores();
    const int count = std::clamp(static_cast<int>(cores) - 1, 1, kDecoders);
    for (int i = 0; i < count; ++i) m_decoders.push_back(std::make_unique<SingleThreadTaskQueue>());
    m_decoderCount.store(count, std::memory_order_release);
  });
  std::weak_ptr<NativeCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  const size_t reserve = static_cast<size_t>(2 * m_core->volume.BrickBytes());
  const std::unique_ptr<SingleThreadTaskQueue>* decoders = m_decoders.data();
  const size_t decoderCount = m_decoders.size();
  m_ioQueue->AddTask(new std::function<void()>([weak, reserver, reserve, slot, frame, path,
                                                decoders, decoderCount,
                                                keepGoing = std::move(keepGoing)] {
    std::shared_ptr<NativeCore> core = weak.lock();
    if (!core) return;
    WaitForDecodeRoom(*core);
    if (keepGoing && !keepGoing()) {
      core->cache->ReleaseImage(slot);
      return;
    }
    auto job = std::make_unique<DecodeJob>();
    job->core = weak;
    job->slot = slot;
    job->frame = frame;
    job->path = path;
    job->ticket = TakeDecodeTicket(*core);
    job->reservation = reserver.MakeAReservation(reserve);
    if (core->volume.StoredOffset(slot) <= 1) {
      job.reset();  // nothing stored: the slot goes back to absent in its turn
      return;
    }
    job->body = TakeRecordBody(*core);
    job->read =
        ReadVolumeRecord(*core, frame, path, slot, *job->body, job->bodySize, job->why);
    SingleThreadTaskQueue* decoder = decoders[job->ticket % decoderCount].get();
    DecodeJob* raw = job.release();
    decoder->AddTask(new std::function<void()>(
        [owned = std::shared_ptr<DecodeJob>(raw)] { owned->Run(); }));
  }));
}

Raster ProjectImplStandard::ReadBlockAtOnce(int frame, int path, int threads) {
  if (!CheckReadable()) return Raster();
  const int64_t slot = BlockSlot(frame, path);
  if (slot < 0) return Raster();
  Raster raster;
  switch (m_core->cache->LookUpImage(slot, false, raster)) {
    case BlockCache::Found::Loaded: return raster;
    case BlockCache::Found::Absent: break;
    // Damaged, or already on its way (the queued read delivers it).
    default: return Raster();
  }
  if (m_core->volume.StoredOffset(slot) <= 1) return Raster();
  // The caller must not wait for memory: a budget without room for the
  // brick (and its decode, as a queued read reserves) leaves it to the
  // queued read.
  MemoryReserver reserver = m_core->cache->GetReserver();
  const size_t reserve = static_cast<size_t>(2 * m_core->volume.BrickBytes());
  if (reserver.GetUsed() + reserve >= reserver.GetLimit()) return Raster();
  if (!m_core->cache->ClaimImage(slot)) return Raster();
  if (!LoadVolumeBlock(*m_core, frame, path, slot, reserver.MakeAReservation(reserve), raster,
                       threads)) {
    m_core->cache->ReleaseImage(slot);
    return Raster();
  }
  m_core->cache->StoreImage(slot, raster);
  return raster;
}

Raster ProjectImplStandard::GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                                                bool addToCache) {
  if (!CheckReadable()) return Raster();
  const int64_t slot = BlockSlot(frame, path);
  if (slot < 0) return Raster();
  Raster raster;
  if (m_core->cache->LookUpImage(slot, false, raster) == BlockCache::Found::Loaded) return raster;
  if (m_core->cache->IsDamaged(slot) || m_core->volume.StoredOffset(slot) <= 1) return Raster();
  const bool claimed = m_core->cache->ClaimImage(slot);
  if (!LoadVolumeBlock(*m_core, frame, path, slot, std::move(reservation), raster)) {
    if (claimed) m_core->cache->ReleaseImage(slot);
    return Raster();
  }
  if (addToCache) {
    m_core->cache->StoreImage(slot, raster);
  } else if (claimed) {
    m_core->cache->ReleaseImage(slot);
  }
  return raster;
}

// ---- Mask blocks ----

Raster ProjectImplStandard::GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                                             std::function<bool()> keepGoing) {
  if (!CheckReadable()) return Raster();
  const int64_t slot = BlockSlot(frame, path);
  if (slot < 0) return Raster();
  BlockCache::Found image;
  BlockCache::Found mask;
  Raster cached;
  m_core->cache->LookUpBoth(slot, image, mask, cached);
  if (image == BlockCache::Found::Loaded && mask == BlockCache::Found::Loaded) return cached;
  if (mask == BlockCache::Found::Loaded)
    return GetBlock(frame, path, request, std::move(keepGoing));
  // Bit 0 of a mask entry is its outdated flag, never part of the position.
  maskOffset &= ~uint64_t{1};
  if (image == BlockCache::Found::Loaded) {
    RequestMaskBlock(frame, path, maskOffset, request, std::move(keepGoing));
    return Raster();
  }
  if (maskOffset == 0) return GetBlock(frame, path, request, std::move(keepGoing));
  if (image == BlockCache::Found::Damaged || m_core->volume.StoredOffset(slot) <= 1) {
    return Raster();
  }
  if (request && m_core->cache->ClaimBoth(slot)) {
    QueueCombinedLoad(slot, frame, path, maskOffset, std::move(keepGoing));
  }
  return Raster();
}

void ProjectImplStandard::RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                                           std::function<bool()> keepGoing) {
  const int64_t slot = m_core->volume.SlotOf(frame, path);
  if (slot < 0 || !request) return;
  Raster cached;
  if (m_core->cache->LookUpMask(slot, true, cached) == BlockCache::Found::Queue) {
    QueueMaskLoad(slot, frame, path, maskOffset & ~uint64_t{1}, std::move(keepGoing));
  }
}

void ProjectImplStandard::QueueMaskLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                                        std::function<bool()> keepGoing) {
  std::weak_ptr<NativeCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  const size_t reserve = static_cast<size_t>(2 * MaskBlockBytes(GetBlockSize()));
  m_ioQueue->AddTask(new std::function<void()>([weak, reserver, reserve, slot, frame, path,
                                                maskOffset, keepGoing = std::move(keepGoing)] {
    std::shared_ptr<NativeCore> core = weak.lock();
    if (!core) return;
    if (keepGoing && !keepGoing()) {
      core->cache->ReleaseMask(slot);
      return;
    }
    WaitForDecodes(*core);
    Raster mask = LoadMaskBlock(*core, frame, path, maskOffset, reserver.MakeAReservation(reserve));
    core->cache->StoreMask(slot, std::move(mask), BlockCache::MaskNumber::Current);
  }));
}

void ProjectImplStandard::QueueCombinedLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                                            std::function<bool()> keepGoing) {
  std::weak_ptr<NativeCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  const size_t imageReserve = static_cast<size_t>(2 * m_core->volume.BrickBytes());
  const size_t maskReserve = static_cast<size_t>(2 * MaskBlockBytes(GetBlockSize()));
  m_ioQueue->AddTask(
      new std::function<void()>([weak, reserver, imageReserve, maskReserve, slot, frame, path,
                                 maskOffset, keepGoing = std::move(keepGoing)] {
        std::shared_ptr<NativeCore> core = weak.lock();
        if (!core) return;
        if (keepGoing && !keepGoing()) {
          core->cache->ReleaseImage(slot);
          core->cache->ReleaseMask(slot);
          return;
        }
        WaitForDecodes(*core);
        Raster image;
        if (LoadVolumeBlock(*core, frame, path, slot, reserver.MakeAReservation(imageReserve),
                            image)) {
          core->cache->StoreImage(slot, std::move(image));
        } else {
          core->cache->ReleaseImage(slot);
        }
        Raster mask =
            LoadMaskBlock(*core, frame, path, maskOffset, reserver.MakeAReservation(maskReserve));
        core->cache->StoreMask(slot, std::move(mask), BlockCache::MaskNumber::LastImageLoad);
      }));
}

Raster ProjectImplStandard::GetMaskBlockRaster(int frame, int path) {
  const int64_t slot = m_core->volume.SlotOf(frame, path);
  return slot < 0 ? Raster() : m_core->cache->GetMaskRaster(slot);
}

Raster ProjectImplStandard::GetMaskBlockSynchronous(int path, uint64_t maskOffset,
                                                    MemoryReservation reservation,
                                                    bool addToCache) {
  const int64_t slot = m_core->volume.SlotOf(0, path);
  if (slot < 0) return Raster();
  Raster raster;
  if (m_core->cache->LookUpMask(slot, false, raster) == BlockCache::Found::Loaded) return raster;
  const bool claimed = m_core->cache->ClaimMask(slot);
  bool failed = false;
  BlockRecord r;
  if (maskOffset < 2) {
    raster = LoadMaskBlock(*m_core, 0, path, 0, std::move(reservation));
    VLASSERT(raster.Valid() || GetBlockSize() == glm::ivec3(), "Got invalid raster block");
  } else {
    raster = LoadMaskBlock(*m_core, 0, path, maskOffset, std::move(reservation), &failed, &r);
    const bool status = !failed;
    VLASSERT(status, "Failed to read block %lld", static_cast<long long>(maskOffset));
    if (failed) {
      VLASSERT(r.header.pyramidPath == path, "Block path %d is not valid", r.header.pyramidPath);
      VLASSERT(r.header.timepoint == 0, "Time point %d is not valid", r.header.timepoint);
      if (claimed) m_core->cache->ReleaseMask(slot);
      return Raster();
    }
  }
  if (addToCache) {
    m_core->cache->StoreMask(slot, raster, BlockCache::MaskNumber::NewLoad);
  } else if (claimed) {
    m_core->cache->ReleaseMask(slot);
  }
  return raster;
}

void ProjectImplStandard::DeleteAllMaskBlocks() { m_core->cache->DeleteAllMasks(); }

void ProjectImplStandard::DeleteMaskBlocks(const std::vector<int>& paths, int frame) {
  std::vector<int64_t> slots;
  slots.reserve(paths.size());
  for (int path : paths) {
    const int64_t slot = m_core->volume.SlotOf(frame, path);
    if (slot >= 0) slots.push_back(slot);
  }
  m_core->cache->DeleteMasks(slots);
}

// ---- Writing ----

bool ProjectImplStandard::Init(const ProjectGeometry& geometry, int frames, DataType type,
                               Channels channels) {
  const char* file = m_core->displayPath.c_str();
  const int status = m_status.load();
  const bool fresh = status == PS_INVALID && !m_writePath.empty() && !m_compression;
  // A finished project without frames (a live project before its first
  // frame) takes the geometry of what is converted into it: its file is made
  // anew. Without frames no reader can be using its blocks.
  const bool empty = status == PS_VALID && !m_maskFileOutput && m_committedFrames.load() == 0 &&
                     m_liveFrame.load() < 0 && !m_core->volume.IsReadOnly() &&
                     !m_core->volume.Trailer();
  VLASSERT(fresh || empty,
           "Project %s cannot start a conversion: it is not a newly created project.", file);
  if (!fresh && !empty) return false;
  if (empty && !AcquireWriteLock()) return false;
  if (empty) {
    // Another program may have added frames since this one opened the
    // project: making the file anew would lose them.
    const std::string changed = m_core->volume.ChangeOnDisk();
    VLASSERT(changed.empty(), "Project %s cannot start a conversion: %s", file, changed.c_str());
    if (!changed.empty()) return false;
    WaitForWrites();
    m_writePath = m_vlgPath;
  }
  const bool modeMatches = !m_maskFileOutput || (type == UINT16 && channels == SingleChannel);
  VLASSERT(modeMatches, "A label-image project holds one 16-bit channel, not %d of %s.",
           static_cast<int>(channels), GetDataTypeAsString(type).c_str());
  if (!modeMatches) return false;
  const Raster::DataType rasterType = DataTypeAndChannelToRasterType(type, channels);
  const BlockFile::Content content =
      m_maskFileOutput ? BlockFile::Content::Mask : BlockFile::Content::Volume;
  std::string why;
  bool created = Raster::IsValidDataType(rasterType) && frames >= 0 &&
                 (geometry.treeK == 4 || geometry.treeK == 8);
  if (!created) {
    why = "its data type, frame count or tree arity is invalid";
  } else {
    FileHeader header;
    header.blockSize = geometry.blockSize;
    header.frames = frames;
    header.height = geometry.height;
    header.channels = static_cast<int>(channels);
    header.dataType = static_cast<int>(type);
    why = BlockFile::CheckHeaderFields(header, content);
    created = why.empty();
  }
  if (created) {
    created = m_core->volume.Create(m_writePath, content, geometry, frames,
                                    static_cast<int>(channels), static_cast<int>(type), why);
    // A project without frames whose file could not be made anew has lost
    // its old file too.
    if (!created && empty) m_status.store(PS_INVALID);
  }
  VLASSERT(created, "Project file %s cannot be created: %s", file, why.c_str());
  if (!created) return false;
  m_core->rasterType = rasterType;
  CreateIndex();
  StartCompression();
  m_status.store(PS_CONVERTING);
  return true;
}

bool ProjectImplStandard::AddBlock(int frame, int path, Raster raster,
                                   MemoryReservation reservation) {
  const int status = m_status.load();
  // A finished volume file takes the blocks of its next live frame.
  const bool live = status == PS_VALID && !m_maskFileOutput;
  VLASSERT(status == PS_CONVERTING || live,
           "Blocks can only be added while a project is converted.");
  if (status != PS_CONVERTING && !live) return false;
  const ProjectGeometry& geometry = m_core->volume.Geometry();
  const int64_t nodes = NodeCount(geometry.treeK, geometry.height);
  const bool matches = raster.GetDataType() == m_core->rasterType &&
                       raster.GetSize() == geometry.blockSize &&
                       raster.GetBufferSize() >= raster.GetDataSize() &&
                       raster.GetDataSize() == m_core->volume.BrickBytes();
  const bool placed = frame >= 0 && path >= 0 && path < nodes &&
                      frame < Index::kCapacityLimit / std::max<int64_t>(nodes, 1);
  VLASSERT(matches && placed, "Block %d of frame %d does not fit project %s.", path, frame,
           m_core->displayPath.c_str());
  if (!matches || !placed) return false;
  if (live && !AcceptLiveFrame(frame)) return false;
  if (frame >= m_core->volume.Frames() &&
      (!m_core->volume.Grow(frame + 1) || !m_core->cache->Grow(frame + 1))) {
    return false;
  }

  std::weak_ptr<NativeCore> weak = m_core;
  std::shared_ptr<OrderedWrites> order = m_writeOrder;
  const uint64_t ticket = order->Take();
  const bool raw = m_maskFileOutput;
  const int version = m_core->volume.Version();
  const size_t sampleBytes = m_core->volume.SampleBytes();
  // Bricks compress (and are checksummed) on every worker at once; the
  // record still takes its place in the file in the order the bricks were
  // added, written by whichever worker finishes the next record in order.
  std::shared_ptr<BrickBufferPool> bodies = m_core->bodies;
  auto* task = new TaskManager::Task(
      [weak, order, ticket, bodies, raw, version, sampleBytes, frame, path,
       raster = std::move(raster),
       reservation = std::move(reservation)](std::function<void()>&) mutable {
        if (weak.expired()) return;
        const uint8_t* data = raster.GetData();
        const size_t size = static_cast<size_t>(raster.GetDataSize());
        std::shared_ptr<std::vector<uint8_t>> body;
        size_t bodySize = 0;
        // Every ticket is handed on, even for a brick that could not be
        // encoded: its empty record fails the write (and so the file), and
        // the records after it are not held back for ever.
        try {
          if (raw || version == 2) {
            body =
                std::make_shared<std::vector<uint8_t>>(raw ? std::vector<uint8_t>(data, data + size)
                                                           : EncodeVolumeBodyVersion2(data, size));
            bodySize = body->size();
          } else {
            body = bodies->Take(EncodedBodyCapacity(size));
            if (!EncodeVolumeBodyInto(data, size, sampleBytes, *body, bodySize)) bodySize = 0;
          }
        } catch (const std::exception&) {
          body.reset();
          bodySize = 0;
        }
        // The brick itself goes once its record is encoded: its buffer then
        // serves the caller's next brick while the record waits for the
        // writer. Its reservation stays until the record is written.
        raster = Raster();
        order->Hand(ticket,
                    new std::function<void()>([weak, frame, path, body = std::move(body), bodySize,
                                               reservation = std::move(reservation)]() mutable {
                      std::shared_ptr<NativeCore> core = weak.lock();
                      if (!core) return;
                      // Written with the records after it that are ready,
                      // at the end of this run of records at the latest.
                      core->gathered.push_back({frame, path, std::move(body), bodySize,
                                                std::move(reservation)});
                      core->gatheredBytes += bodySize + BlockRecord::kOverheadBytes;
                      if (core->gatheredBytes >= NativeCore::kGatheredBytes) core->WriteGathered();
                    }));
      },
      "LZ4 Compression");
  m_compression->AddTask(task);
  return true;
}

bool ProjectImplStandard::AcceptLiveFrame(int frame) {
  const char* file = m_core->displayPath.c_str();
  const int current = m_liveFrame.load();
  if (current >= 0) {
    const bool same = frame == current;
    VLASSERT(same, "A block of frame %d cannot be added to project %s while frame %d is added.",
             frame, file, current);
    return same;
  }
  const int next = m_committedFrames.load();
  VLASSERT(frame == next, "Project %s can take frame %d next, not frame %d.", file, next, frame);
  if (frame != next) return false;
  if (!AcquireWriteLock()) return false;
  std::string why;
  const bool begun = m_core->volume.BeginAppend(why);
  VLASSERT(begun, "Project %s cannot take a new frame: %s", file, why.c_str());
  if (!begun) return false;
  StartCompression();
  m_liveFrame.store(frame);
  return true;
}

void ProjectImplStandard::DropLiveFrame() {
  WaitForWrites();
  std::string why;
  if (m_core->volume.DiscardAppend(why)) {
    m_core->writeFailureReported.store(false);
  } else {
    Print(LOG_ERROR, "Project file %s: %s", m_core->displayPath.c_str(), why.c_str());
  }
  m_liveFrame.store(-1);
}

void ProjectImplStandard::DiscardLiveFrame() {
  if (m_liveFrame.load() >= 0) DropLiveFrame();
}

bool ProjectImplStandard::IsSigned() {
  return (m_core->volume.Header().version & kSignatureFlags) != 0 &&
         m_core->volume.Trailer() != nullptr;
}

std::string ProjectImplStandard::GetProjectHash() {
  return IsSigned() ? m_core->volume.Trailer()->hash : std::string();
}

bool ProjectImplStandard::FinalizeConversion() {
  const int status = m_status.load();
  const int live = m_liveFrame.load();
  if (status == PS_VALID && live >= 0) {
    // The commit of a live frame: the new table follows its records.
    WaitForWrites();
    std::thread release = ReleaseSpareBodies();
    std::string why;
    const bool committed = m_core->volume.Finalize(why);
    if (release.joinable()) release.join();
    VLASSERT(committed, "Frame %d of project %s could not be committed: %s", live,
             m_core->displayPath.c_str(), why.c_str());
    if (committed) {
      m_committedFrames.store(live + 1);
      m_liveFrame.store(-1);
    } else {
      DropLiveFrame();
    }
    return committed;
  }
  VLASSERT(status == PS_CONVERTING, "Project %s is not being converted.",
           m_core->displayPath.c_str());
  if (status != PS_CONVERTING) return false;
  WaitForWrites();
  std::thread release = ReleaseSpareBodies();
  std::string why;
  bool finished = m_core->volume.Finalize(why);
  if (release.joinable()) release.join();
  if (finished && m_maskFileOutput) {
    // The finished mask file replaces the target in one step; the target's
    // index backup described the old file and must not be applied to this one.
    m_core->volume.Close();
    boost::system::error_code error;
    fs::rename(m_writePath, m_vlgPath, error);
    finished = !error;
    if (error) why = "it cannot replace the target: " + error.message();
    fs::path backup = m_vlgPath.parent_path() / (m_vlgPath.stem().string() + ".mib");
    if (finished) fs::remove(backup, error);
    SyncToDisk(m_vlgPath.parent_path());
  }
  VLASSERT(finished, "Project file %s could not be finished: %s", m_core->displayPath.c_str(),
           why.c_str());
  if (finished) m_committedFrames.store(m_core->volume.Frames());
  m_status.store(finished ? PS_VALID : PS_INVALID);
  return finished;
}

std::thread ProjectImplStandard::ReleaseSpareBodies() {
  // Every record is written: the bodies kept for reuse go. Freeing hundreds
  // of megabytes takes tens of milliseconds, which a thread of its own spends
  // while the caller finishes the file and waits for the disk.
  std::shared_ptr<BrickBufferPool> bodies = m_core->bodies;
  try {
    return std::thread([bodies] { bodies->Clear(); });
  } catch (const std::system_error&) {
    bodies->Clear();
    return std::thread();
  }
}

// ---- Queues ----

void ProjectImplStandard::StartCompression() {
  if (m_compression) return;
  // Compression is the conversion's heaviest work and the thread that adds
  // blocks mostly waits for it: one worker per core.
  const unsigned cores = SB::UsableCores();
  m_compression = cores > 0 ? std::make_unique<TaskManager>(static_cast<int>(cores))
                            : std::make_unique<TaskManager>();
}

void ProjectImplStandard::Terminate() {
  // First, so that a worker writing a run of records stops after the one
  // under way and the pool's workers can be joined. Records held back for
  // one that will never come: their bricks and reservations go now.
  m_writeOrder->Stop();
  if (m_compression) m_compression->Stop();
  m_ioQueue->Stop();
  // After the reader: it may be waiting for a decoder to take its turn.
  for (int i = 0; i < m_decoderCount.load(std::memory_order_acquire); ++i) m_decoders[i]->Stop();
}

void ProjectImplStandard::Wait() {
  if (m_compression) m_compression->WaitForAll();
  m_writeOrder->WaitForIdle();
  m_ioQueue->WaitForAll();
  for (int i = 0; i < m_decoderCount.load(std::memory_order_acquire); ++i)
    m_decoders[i]->WaitForAll();
}

void ProjectImplStandard::WaitForWrites() {
  // Only the thread that adds blocks waits here, so no compression task is
  // added while the pool drains. Every task hands its record on before it
  // ends, so once the pool has drained only a run of records that a worker
  // is still writing can remain (when the pool is stopping).
  if (m_compression) m_compression->WaitForAll();
  m_writeOrder->WaitForIdle();
}

}  // namespace ProjectIO::Detail
