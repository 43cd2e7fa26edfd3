/*
 * Serves a volume stored as a tree of folders with one raster file per node, described by a JSON
 * project file. Open parses the settings, reads the root block to learn the block size and raster
 * type, and opens the metadata; CreateIndex then builds the tables from these values, and until it
 * succeeds GetBlock returns empty rasters. A cache miss becomes a pool task that keeps the project
 * alive, imports one file and stores it in the cache. m_poolMutex guards the pool, m_missingMutex
 * the set of nodes without a usable file. Mask and write operations do nothing here.
 */
#include "ProjectFileIO/ProjectImplMouseLight.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/internal/BlockCache.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "TaskManager/ThreadId.h"

namespace fs = boost::filesystem;

namespace ProjectIO {

namespace {

// Database key, not the JSON one: SetExperiment writes it and GetVoxelSize reads it back. Renaming
// it would leave values stored under the old key unread.
constexpr const char* kMouseLightVoxelSizeKey = "voxelSize";
// The share of the memory the cache of a tile tree may fill.
constexpr unsigned kCacheSharePercent = 70;

// Returns a claimed slot to absent unless its load settled it (stored the
// block, or found the file unusable): a load refused by its keep-going
// predicate or dropped unrun by Terminate leaves no slot pending for ever.
class LoadClaim {
 public:
  // The cache is held weakly, so a claim that outlives it simply has nothing to return.
  LoadClaim(std::weak_ptr<Detail::BlockCache> cache, int64_t slot)
      : m_cache(std::move(cache)), m_slot(slot) {}
  // Two copies would each return the slot, so a load's closure shares one claim through a
  // shared_ptr. The slot goes back when the last copy of that closure is destroyed, whether or not
  // it ran.
  LoadClaim(const LoadClaim&) = delete;
  LoadClaim& operator=(const LoadClaim&) = delete;
  ~LoadClaim() {
    if (!m_settled) {
      if (auto cache = m_cache.lock()) cache->ReleaseImage(m_slot);
    }
  }
  void Settle() { m_settled = true; }

 private:
  std::weak_ptr<Detail::BlockCache> m_cache;
  int64_t m_slot;
  bool m_settled = false;
};

// NotJson and Refused differ only in what Open logs; ParseSettings turns both into false.
enum class ParseResult { Read, NotJson, Refused };

// An absent or null key succeeds with a zero vector; anything else must be an array of exactly
// three numbers. On failure the value may be half filled: [1, "a", 3] is refused with x already
// set to 1.
bool ReadVec3(const Json::Value& root, const char* key, glm::vec3& value, std::string& why) {
  const Json::Value& v = root[key];
  value = glm::vec3(0.0f);
  if (v.isNull()) return true;
  if (!v.isArray() || v.size() != 3) {
    why = std::string("\"") + key + "\" is not an array of three numbers";
    return false;
  }
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    if (!v[i].isNumeric()) {
      why = std::string("\"") + key + "\" is not an array of three numbers";
      return false;
    }
    value[static_cast<int>(i)] = v[i].asFloat();
  }
  return true;
}

// Absent or null succeeds with an empty text, so a caller that needs the value has to check for
// emptiness itself, as Parse does for the block file name.
bool ReadText(const Json::Value& root, const char* key, std::string& value, std::string& why) {
  const Json::Value& v = root[key];
  value.clear();
  if (v.isNull()) return true;
  if (!v.isString()) {
    why = std::string("\"") + key + "\" is not a text";
    return false;
  }
  value = v.asString();
  return true;
}

// Leaves the settings untouched when the text is not JSON or not an object. A refusal after that
// point leaves them partly filled, so they are to be used only after Read.
ParseResult Parse(const std::string& text, ProjectImplMouseLight::Settings& s, std::string& why) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The reader throws, rather than fail, on nesting deeper than its stack
  // limit.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      why = errors;
      return ParseResult::NotJson;
    }
  } catch (const std::exception& e) {
    why = e.what();
    return ParseResult::NotJson;
  }
  // The key lookups that follow need an object: JsonCpp does not allow a member lookup by name on
  // an array or a plain number.
  if (!root.isObject()) {
    why = "the file does not hold a JSON object";
    return ParseResult::Refused;
  }
  s = ProjectImplMouseLight::Settings();
  if (!ReadVec3(root, "voxelsize_used_um", s.voxelSize, why) ||
      !ReadVec3(root, "origin_um", s.origin, why) ||
      !ReadVec3(root, "swc_offset_um", s.swcOffset, why) || !ReadText(root, "swc", s.swc, why) ||
      !ReadText(root, "block_filename", s.blockFileName, why)) {
    return ParseResult::Refused;
  }
  const Json::Value& levels = root["levels"];
  // Without "levels" the height keeps the default of Settings, and that default passes through the
  // same node count check.
  if (!levels.isNull()) {
    // isInt turns away texts, fractions such as 2.5 and numbers too large for int, so asInt
    // neither throws nor cuts a value off.
    if (!levels.isInt()) {
      why = "\"levels\" is not an integer";
      return ParseResult::Refused;
    }
    s.levels = levels.asInt();
  }
  // Each level of the tree has eight times the nodes of the one above, so the count is taken in 64
  // bits and limited here, before CreateIndex builds tables for it.
  const int64_t nodes = NodeCount(8, s.levels);
  if (nodes < 1 || nodes >= Index::kCapacityLimit) {
    why = "\"levels\" " + std::to_string(s.levels) + " is not a pyramid height the project can hold";
    return ParseResult::Refused;
  }
  // The block file name is joined to every node folder: it must not reach
  // out of it.
  const std::string& name = s.blockFileName;
  // The explicit length 3 keeps the NUL character in the search set; built from the literal alone,
  // the string would end before it. An empty name is refused too, which makes "block_filename" a
  // required key, and "../x.tif" fails on its slash.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    why = "\"block_filename\" \"" + name + "\" is not a plain file name";
    return ParseResult::Refused;
  }
  return ParseResult::Read;
}

}  // namespace

bool ProjectImplMouseLight::ParseSettings(const std::string& text, Settings& settings,
                                          std::string& why) {
  return Parse(text, settings, why) == ParseResult::Read;
}

// Turns a block path into its folder by walking up to the root, putting one digit from 1 to 8 in
// front per level. Path 0 gives an empty text, the project folder itself. Path 20 gives digit 19 %
// 8 + 1 = 4 and parent 19 / 8 = 2, which gives digit 2 and parent 0, hence "2/4".
std::string ProjectImplMouseLight::NodeFolder(int path) {
  std::string folder;
  for (int n = path; n > 0; n = (n - 1) / 8) {
    const char digit = static_cast<char>('0' + (n - 1) % 8 + 1);
    folder = folder.empty() ? std::string(1, digit) : std::string(1, digit) + "/" + folder;
  }
  return folder;
}

ProjectImplMouseLight::ProjectImplMouseLight()
    : ProjectImplForeign("MouseLight"), m_pool(std::make_unique<TaskManager>()) {
  GetCache()->SetCacheShare(kCacheSharePercent);
}

// Queued loads hold a strong reference, so this starts only once none of them does, though
// possibly on a pool worker that dropped the last one. The pool goes first, the metadata is closed
// next, and the cache the loads store into is shut down last.
ProjectImplMouseLight::~ProjectImplMouseLight() {
  StopPool();
  CloseProject();
  ShutDownCache();
}

// Taking the pool out of the member under the lock makes a second call find nothing to do and
// makes QueueLoad drop its task.
void ProjectImplMouseLight::StopPool() {
  std::unique_ptr<TaskManager> pool;
  {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_stopped = true;
    pool = std::move(m_pool);
  }
  if (!pool) return;
  const std::vector<uint32_t> workers = pool->GetThreadIds();
  if (std::find(workers.begin(), workers.end(), SB::GetCurrentThreadId()) == workers.end()) {
    pool->Stop();
    return;
  }
  // The last reference went with a load on one of the pool's own workers,
  // which cannot join itself: a thread of its own stops and frees the pool
  // once this worker has left the task.
  try {
    std::thread([pool = std::move(pool)]() mutable {
      pool->Stop();
      pool.reset();
    }).detach();
  } catch (const std::system_error& e) {
    Print(LOG_ERROR, "The loader pool of MouseLight project %s cannot be stopped (%s); its "
          "threads are left to end with the program.", m_projectName.c_str(), e.what());
    (void)pool.release();
  }
}

// The order matters: the settings name the root block file, the paths locate it, and its size and
// type must be known before the tables can be built. Each failure is logged and answers false.
bool ProjectImplMouseLight::Open(const fs::path& projectFile) {
  const fs::path file = fs::absolute(projectFile);
  Print(LOG_INFO, "Reading projectFile: %s", file.string().c_str());
  boost::system::error_code error;
  SB::FileHandle handle;
  // With an error code the test does not throw; a folder or an unreachable path leaves the handle
  // invalid and ends in the same warning as a missing file.
  if (fs::is_regular_file(file, error)) {
    handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  }
  if (!handle.Valid()) {
    Print(LOG_WARNING, "Missing file: %s", file.string().c_str());
    return false;
  }
  const std::string text = handle.ReadAllText();
  handle.Close();
  std::string why;
  switch (Parse(text, m_settings, why)) {
    case ParseResult::Read:
      break;
    case ParseResult::NotJson:
      Print(LOG_ERROR, "Error parsing json file\n");
      Print(LOG_ERROR, "The MouseLight project file %s is not JSON: %s", file.string().c_str(),
            why.c_str());
      return false;
    case ParseResult::Refused:
      Print(LOG_ERROR, "The MouseLight project file %s cannot be used: %s.", file.string().c_str(),
            why.c_str());
      return false;
  }
  const fs::path folder = file.parent_path();
  if (!m_settings.swc.empty()) m_swcPath = folder / m_settings.swc;
  // For /data/tiles.json the project is named "tiles" and its archive path is /data/tiles.vlm.
  SetPaths(folder, file.stem().string());
  // Made from the absolute path and kept, because CloseProject must hand over the same key that
  // the metadata is opened with below.
  m_key = Detail::ProjectRegistry::KeyOf(file);

  // Every block takes the root block's size and raster type.
  const fs::path rootFile = m_projectFolder / m_settings.blockFileName;
  // Read only for its size and type. The raster is dropped at the end of Open, so the first
  // request for path 0 imports the file again.
  const Raster root = Raster::Import(rootFile.string());
  if (!root.Valid()) {
    Print(LOG_ERROR, "The root block file %s of MouseLight project %s cannot be read.",
          rootFile.string().c_str(), file.string().c_str());
    return false;
  }
  if (!RasterTypeToDataTypeAndChannel(root.GetDataType(), m_dataType, m_channels)) {
    Print(LOG_ERROR, "The root block file %s holds raster type %d, which a project cannot hold.",
          rootFile.string().c_str(), static_cast<int>(root.GetDataType()));
    return false;
  }
  m_blockSize = root.GetSize();
  // Also serves as the sign that the root block was read: while it is negative, SetExperiment
  // stores no voxel size and CreateIndex builds nothing.
  m_rasterType = static_cast<int>(root.GetDataType());
  return OpenForeignMetadata(fs::path(m_key));
}

bool ProjectImplMouseLight::SetExperiment(const std::string& name) {
  // The switch comes before the write, so that the voxel size lands in the experiment just
  // selected. A failed write does not change the answer.
  const bool switched = ProjectMeta::SetExperiment(name);
  if (m_rasterType < 0 || !dbAccessor.IsOpen()) return switched;
  // The project file's voxel size wins over a stored one at every open.
  try {
    dbAccessor.PutExperimentValue(kMouseLightVoxelSizeKey, m_settings.voxelSize);
  } catch (const std::exception&) {
    // logged by the accessor
  }
  return switched;
}

// ---- Blocks ----

Raster ProjectImplMouseLight::GetBlock(int frame, int path, bool request,
                                      std::function<bool()> keepGoing) {
  const ProjectStatus status = GetStatus();
  VLASSERT(status == PS_VALID || status == PS_CONVERTING,
           "Project is not in correct state for getting block");
  // The assertion lets PS_CONVERTING pass, but blocks are handed out only for PS_VALID.
  if (status != PS_VALID) return Raster();
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0) return Raster();
  Raster cached;
  // Queue means this call has claimed the slot and must either load it or give it back, which
  // QueueLoad sees to. The caller gets an empty raster now and finds the block on a later call.
  if (GetCache()->LookUpImage(slot, request, cached) == Detail::BlockCache::Found::Queue) {
    QueueLoad(slot, path, std::move(keepGoing));
  }
  return cached;
}

// The claim is made before anything that can return early, so every way out that queues no load
// gives the slot back and the block can be requested again.
void ProjectImplMouseLight::QueueLoad(int64_t slot, int path, std::function<bool()> keepGoing) {
  const std::shared_ptr<Detail::BlockCache> cache = GetCache();
  auto claim = std::make_shared<LoadClaim>(cache, slot);
  // The load holds the project until it has run or been dropped.
  std::shared_ptr<ProjectImplInterface> self = Lock();
  if (!self) return;  // the claim returns the slot
  const auto rasterType = static_cast<Raster::DataType>(m_rasterType);
  // Twice the block's size, with x rounded up to a multiple of 4. A block of 101x100x50 voxels at
  // 2 bytes counts as 104x100x50, or 1,040,000 bytes, and reserves 2,080,000. Widening each factor
  // first keeps the product from overflowing int.
  const uint64_t reserve = 2 * static_cast<uint64_t>((m_blockSize.x + 3) / 4 * 4) *
                           static_cast<uint64_t>(m_blockSize.y) *
                           static_cast<uint64_t>(m_blockSize.z) *
                           static_cast<uint64_t>(Raster::GetBytesPerVoxel(rasterType));
  const fs::path file = m_projectFolder / NodeFolder(path) / m_settings.blockFileName;
  const glm::ivec3 blockSize = m_blockSize;
  MemoryReserver reserver = GetReserver();
  auto* task = new TaskManager::Task(
      [self, claim, reserver, keepGoing = std::move(keepGoing), file, reserve, blockSize,
       rasterType, slot, path](std::function<void()>&) mutable {
        // Asked when a worker reaches the task, not when it is queued, so a block no longer wanted
        // by then costs no file read.
        if (keepGoing && !keepGoing()) return;  // the claim returns the slot
        auto& project = static_cast<ProjectImplMouseLight&>(*self);
        // Reserved before the import, so that the memory is accounted for before the raster is
        // allocated.
        MemoryReservation reservation = reserver.MakeAReservation(static_cast<size_t>(reserve));
        Raster raster = Raster::Import(file.string());
        // The tables and the reservation assume one block size and type for the whole tree, so a
        // file that differs is handled like a missing one.
        if (raster.Valid() &&
            (raster.GetSize() != blockSize || raster.GetDataType() != rasterType)) {
          const glm::ivec3 s = raster.GetSize();
          Print(LOG_ERROR,
                "The block file %s holds %dx%dx%d voxels of raster type %d where the project's "
                "blocks are %dx%dx%d of type %d; it is not used.",
                file.string().c_str(), s.x, s.y, s.z, static_cast<int>(raster.GetDataType()),
                blockSize.x, blockSize.y, blockSize.z, static_cast<int>(rasterType));
          raster = Raster();
        }
        // From here the slot is no longer the claim's to return. Unsettled, the claim would
        // release a slot that StoreImage had just filled, or reopen one whose file is unusable and
        // have it read again and again.
        claim->Settle();
        if (!raster.Valid()) {
          // The slot stays pending: the block is never asked for again.
          project.MarkMissing(path);
          return;
        }
        // The raster keeps a share equal to its own data size; the rest of the reservation is
        // given up when the task ends.
        raster.AssignMemoryReservation(
            reservation.SplitOff(static_cast<size_t>(raster.GetDataSize())));
        project.GetCache()->StoreImage(slot, std::move(raster));
      },
      "MouseLight block load");
  // The check and AddTask share one lock, so the pool cannot be taken away or stopped between
  // them.
  std::lock_guard<std::mutex> lock(m_poolMutex);
  if (!m_pool || m_stopped) {
    // The local self still holds the project, so deleting the task cannot start the destructor,
    // which would want this same mutex. The lock, declared later, is released before self.
    delete task;  // the claim returns the slot
    return;
  }
  m_pool->AddTask(task);
}

void ProjectImplMouseLight::MarkMissing(int path) {
  std::lock_guard<std::mutex> lock(m_missingMutex);
  m_missing.insert(path);
}

// True until a load of this path has failed, so a node never requested counts as existing even
// without a file. The frame plays no part.
bool ProjectImplMouseLight::DoesBlockExist(int, int path) {
  std::lock_guard<std::mutex> lock(m_missingMutex);
  return m_missing.count(path) == 0;
}

Raster ProjectImplMouseLight::GetBlockWithMask(int frame, int path, uint64_t, bool request,
                                               std::function<bool()> keepGoing) {
  return GetBlock(frame, path, request, std::move(keepGoing));
}

Raster ProjectImplMouseLight::GetMaskBlockRaster(int, int) { return Raster(); }

void ProjectImplMouseLight::RequestMaskBlock(int, int, uint64_t, bool, std::function<bool()>) {}

Raster ProjectImplMouseLight::GetMaskBlockSynchronous(int, uint64_t, MemoryReservation, bool) {
  return Raster();
}

std::vector<uint16_t> ProjectImplMouseLight::GetAllMaskIDs(const std::string&) { return {}; }

// Answers empty without trying, so blocks of this layout are reached only through the queued
// GetBlock.
Raster ProjectImplMouseLight::GetBlockSynchronous(int, int, MemoryReservation, bool) {
  return Raster();
}

bool ProjectImplMouseLight::AddBlock(int, int, Raster, MemoryReservation) { return false; }

// Unlike StopPool this keeps the pool object. The pool is stopped before the base class, since its
// loads store into the base's cache.
void ProjectImplMouseLight::Terminate() {
  {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // Loads asked for later would wait for a start that never comes, holding
    // the project.
    m_stopped = true;
    if (m_pool) {
      try {
        m_pool->Stop();
      } catch (const std::system_error& e) {
        Print(LOG_ERROR, "MouseLight project %s: the loader pool cannot be stopped from one of "
              "its own workers (%s).", m_projectName.c_str(), e.what());
      }
    }
  }
  ProjectImplForeign::Terminate();
}

void ProjectImplMouseLight::Wait() {
  TaskManager* pool = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // Only the pointer is read under the lock; waiting with it held would block QueueLoad until
    // all loads had finished.
    pool = m_pool.get();
  }
  if (pool) pool->WaitForAll();
  ProjectImplForeign::Wait();
}

// ---- Description ----

ProjectStatus ProjectImplMouseLight::GetStatus() { return m_indexed ? PS_VALID : PS_INVALID; }

// A pure translation, since glm keeps it in column 3 and the rest stays identity. On an axis with
// block size 100, voxel size 0.5, 3 levels, offset 10 and origin 4 it is -0.5 * 100 * 0.5 * 8 + 10
// - 4 = -194.
glm::mat4 ProjectImplMouseLight::GetSWCTransform() {
  glm::mat4 transform(1.0f);
  const auto scale = static_cast<float>(std::pow(2.0, m_settings.levels));
  for (int a = 0; a < 3; ++a) {
    transform[3][a] = -0.5f * static_cast<float>(m_blockSize[a]) * m_settings.voxelSize[a] * scale +
                      m_settings.swcOffset[a] - m_settings.origin[a];
  }
  return transform;
}

// Reads the value SetExperiment stored for the current experiment; a closed database, a missing
// value or a failed read gives 1 on each axis.
glm::vec3 ProjectImplMouseLight::GetVoxelSize() {
  if (!dbAccessor.IsOpen()) return glm::vec3(1.0f);
  try {
    return dbAccessor.GetExperimentValue(kMouseLightVoxelSizeKey, glm::vec3(1.0f));
  } catch (const std::exception&) {
    return glm::vec3(1.0f);
  }
}

void ProjectImplMouseLight::CreateIndex() {
  if (m_rasterType < 0) return;
  // The arity 8 has to agree with NodeFolder and with the node count check in Parse. The result
  // alone decides what GetStatus reports.
  m_indexed = SetTables(8, m_blockSize, m_settings.levels, 1);
}

bool ProjectImplMouseLight::CloseProject() { return CloseForeign(m_key); }

}  // namespace ProjectIO
