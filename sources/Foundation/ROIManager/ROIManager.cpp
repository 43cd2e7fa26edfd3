// The region list, its store records, mask names and colours, sizes, and the
// manager's construction and teardown. The mask file work is in
// ROIManagerMask.cpp.
#include "Foundation/ROIManager/ROIManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "TaskManager/TaskManager.h"
#include "serialisation/SBSerialisation.h"
#include "SBFramework/SBUsableCores.h"

namespace {

// Mask ids 0 ... 65534 have a colour; the stored map's last texel has none.
constexpr size_t kMaskColorCount = 65535;

std::string Numbered(const char* prefix, int id) { return prefix + std::to_string(id); }

// The ordering of the region list: positive ids ascending, then the overlap
// regions from -1 downwards.
bool ComesBefore(int a, int b) {
  if (a > 0 && b > 0) return a < b;
  if (a > 0) return true;
  if (a < 0 && b < 0) return a > b;
  return false;
}

std::string EncodeRoiMeta(const ROIManager::RoiMeta& region) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SB::StreamWriter stream(handle);
  Serialize(stream, region.id);
  for (const glm::vec3* corner : {&region.bb.first, &region.bb.second}) {
    Serialize(stream, corner->x);
    Serialize(stream, corner->y);
    Serialize(stream, corner->z);
  }
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

// Throws the stream's error for a short value.
ROIManager::RoiMeta DecodeRoiMeta(const SB::FileHandle& handle) {
  SB::StreamReader stream(handle);
  ROIManager::RoiMeta region;
  Serialize(stream, region.id);
  for (glm::vec3* corner : {&region.bb.first, &region.bb.second}) {
    Serialize(stream, corner->x);
    Serialize(stream, corner->y);
    Serialize(stream, corner->z);
  }
  return region;
}

}  // namespace

ROIManager::ROIManager(Core* core, bool isAttachedProject)
    : m_core(core), m_isAttachedProject(isAttachedProject) {}

ROIManager::~ROIManager() {
  Shutdown();
  m_pool.Reset();
}

void ROIManager::OnDestroy() { Shutdown(); }

void ROIManager::Shutdown() {
  // 1. After OnDestroy the blocks are out; a copy of the manager that
  // outlives its project must not look for it again.
  const bool again = m_isShuttingDown;
  m_isShuttingDown = true;
  // 2. Only the main project's manager writes the file out: the attached
  // project's blocks are saved by its own driver's owner.
  if (!m_isAttachedProject && !again) {
    if (OctreeDriver* octree = GetManagerOctree()) {
      {
        std::lock_guard<std::mutex> lock(m_maskMutex);
        octree->AppendMaskOctreeIndex(true);
      }
      for (int block = octree->GetNextMaskBlockToSave(); block != -1;
           block = octree->GetNextMaskBlockToSave()) {
        SaveMaskBlock(block, false);
      }
    }
  }
  // 3. A manager that never queued a task gets a pool without workers
  // here, so a task queued after the shutdown is held and never run, as a
  // stopped pool holds it, instead of starting workers for a project that
  // is going away.
  TaskManager* pool = m_pool.Get(0);
  pool->WaitForAll();
  pool->Update();
  pool->Stop();
}

TaskManager* ROIManager::GetTaskManager() const {
  // Saves and imports wait on a worker for the block records queued ahead
  // of them, which another worker must be free to write.
  return m_pool.Get(std::max(TaskManager::WorkerCountFor(SB::UsableCores()), 2));
}

VoxelProject* ROIManager::GetManagerProject() const {
  if (m_boundProject) return m_boundProject->ToVoxelProject();
  if (!m_core) return nullptr;
  if (m_isAttachedProject) return m_core->GetAttachedProject();
  return BaseProject::ToVoxelProject(m_core->GetProject());
}

OctreeDriver* ROIManager::GetManagerOctree() const {
  VoxelProject* project = GetManagerProject();
  return project ? project->GetOctree() : nullptr;
}

bool ROIManager::IsDemoMode() const { return ConfigManager::GetBoolVariable("demoMode"); }

glm::vec3 ROIManager::ReadVoxelSize() const {
  if (!m_db.IsOpen()) return glm::vec3(1.0f);
  try {
    return m_db.Get("voxelSize", glm::vec3(1.0f));
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"voxelSize\" cannot be read (%s); (1, 1, 1) is used",
          error.what());
    return glm::vec3(1.0f);
  }
}

void ROIManager::SortList() {
  std::sort(m_roiList.begin(), m_roiList.end(),
            [](const RoiMeta& a, const RoiMeta& b) { return ComesBefore(a.id, b.id); });
}

void ROIManager::SetMinMax(const glm::vec3& min, const glm::vec3& max) {
  m_min = glm::min(min, max);
  m_max = glm::max(min, max);
  m_roiDimensions = glm::abs(m_max - m_min);
}

// ---- Loading ----

void ROIManager::InjectDB(ProjectIO::DBAccessor db) {
  // 1.
  m_db = std::move(db);
  // 2-4. A damaged record costs that region only: the others and the
  // project still load.
  m_roiCount = 0;
  int maxId = 0;
  int minId = 0;
  const glm::vec3 voxelSize = ReadVoxelSize();
  if (m_db.IsOpen()) {
    const std::string prefix = m_db.GetCurrentExperiment() + "::roiMeta::";
    ProjectIO::DBIterator it(m_db, prefix.c_str());
    for (; it.IsValid(); it.Next()) {
      if (it.IsValueEmpty()) continue;
      RoiMeta region;
      try {
        region = DecodeRoiMeta(it.GetValueFile());
      } catch (const std::exception& error) {
        Print(LOG_ERROR, "The region record \"%s\" cannot be read (%s); it is skipped",
              it.GetKey().c_str(), error.what());
        continue;
      }
      ++m_roiCount;
      maxId = std::max(maxId, region.id);
      minId = std::min(minId, region.id);
      region.bb.first *= voxelSize;
      region.bb.second *= voxelSize;
      m_roiList.push_back(region);
    }
    if (it.HasError()) {
      Print(LOG_ERROR, "Reading the region records stopped early: %s", it.GetErrorText().c_str());
    }
  }
  // 5.
  SortList();
  m_nextRoiID = maxId + 1;
  m_nextOverlapRoiID = minId - 1;
  // 6. Names and colours are the session's while connected.
  const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  if (!IsDemoMode() && !connected) LoadNamesAndColours();
}

void ROIManager::LoadNamesAndColours() {
  // 6.1. Only the stored names: the ids without one would be skipped here
  // anyway, and all 65535 of them cost several milliseconds of each opening.
  if (VoxelProject* project = GetManagerProject()) {
    const std::map<uint16_t, std::string> names =
        project->GetProjectFile().GetStoredMaskNames(m_db.ReadCurrentExperimentName());
    for (const auto& [id, name] : names) {
      if (id <= 65534 && !name.empty()) m_maskNames[id] = name;
    }
  }
  // 6.2.
  if (!m_db.IsOpen()) return;
  Raster map;
  try {
    map = m_db.GetExperimentValue("maskColorMap::1", Raster());
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The mask colour map \"maskColorMap::1\" cannot be read (%s)", error.what());
    return;
  }
  if (!map.Valid()) return;
  // The texels are read as 4 bytes each in order; a map holding fewer
  // leaves the rest of the table at 0 rather than reading past its buffer.
  m_maskColors.assign(kMaskColorCount, 0u);
  const size_t texels = std::min(kMaskColorCount, map.GetBufferSize() / 4);
  const uint8_t* data = map.GetData();
  for (size_t i = 0; i < texels; ++i) {
    m_maskColors[i] =
        static_cast<uint32_t>(data[4 * i]) | static_cast<uint32_t>(data[4 * i + 1]) << 8 |
        static_cast<uint32_t>(data[4 * i + 2]) << 16 | static_cast<uint32_t>(data[4 * i + 3]) << 24;
  }
  m_maskColors[0] = 0;
}

void ROIManager::UpdateKeyFrame() {
  // While an animation is edited and the timeline stands on a world-state
  // key frame, the box as it is now becomes part of that key frame.
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  if (!keyFrames || !keyFrames->GetAreKeyFramesActive()) return;
  const glm::ivec2 time = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  if (time == glm::ivec2(-1, -1)) return;
  if (std::shared_ptr<ITrack> track =
          keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(time.x, time.y, 0);
}

// ---- Saved regions ----

void ROIManager::StoreRegion(const RoiMeta& region, const glm::vec3& voxelSize) {
  if (!m_db.IsOpen()) return;
  // The store holds centred voxel units: the corners times 1 / voxel size.
  const glm::vec3 reciprocal = 1.0f / voxelSize;
  RoiMeta stored = region;
  stored.bb.first *= reciprocal;
  stored.bb.second *= reciprocal;
  const std::string key = m_db.GetCurrentExperiment() + "::" + Numbered("roiMeta::", region.id);
  if (!m_db.PutValue(key.c_str(), EncodeRoiMeta(stored))) {
    Print(LOG_ERROR, "The region %d could not be stored under \"%s\"", region.id, key.c_str());
  }
}

void ROIManager::StoreCorners(int id) {
  if (!m_db.IsOpen()) return;
  const std::string minKey = Numbered("roiMin::", id);
  const std::string maxKey = Numbered("roiMax::", id);
  if (!m_db.PutExperimentValue(minKey.c_str(), m_min) ||
      !m_db.PutExperimentValue(maxKey.c_str(), m_max)) {
    Print(LOG_ERROR, "The corners of region %d could not be stored", id);
  }
}

void ROIManager::SaveRoiMeta(bool overlap) {
  // 1.
  if (m_min == glm::vec3(0.0f) && m_max == glm::vec3(0.0f)) return;
  // 2.
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateROI({m_min, m_max}, true, overlap);
  // 3.
  int id;
  if (overlap) {
    id = m_nextOverlapRoiID--;
  } else {
    id = m_nextRoiID++;
  }
  // 4.
  const glm::vec3 voxelSize = ReadVoxelSize();
  m_selectedRoiID = id;
  // 5.
  RoiMeta region;
  region.id = id;
  region.bb = {m_min, m_max};
  m_roiList.push_back(region);
  SortList();
  ++m_roiCount;
  // 6.
  if (!IsDemoMode()) StoreRegion(region, voxelSize);
  // 7. Also in demo mode.
  StoreCorners(id);
}

void ROIManager::EraseROI(int id, bool keepRecord) {
  const auto it = std::find_if(m_roiList.begin(), m_roiList.end(),
                               [id](const RoiMeta& region) { return region.id == id; });
  if (it == m_roiList.end()) return;
  m_roiList.erase(it);
  // The count follows the list it counts.
  m_roiCount = static_cast<int32_t>(m_roiList.size());
  if (IsDemoMode() || !m_db.IsOpen()) return;
  if (!keepRecord) m_db.DeleteExperimentKey(Numbered("roiMeta::", id).c_str());
  m_db.DeleteExperimentKey(Numbered("roiMask::", id).c_str());
}

void ROIManager::CreateProofreadingROIs(glm::ivec3 divisions) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : GetManagerProject();
  if (!project) {
    Print(LOG_ERROR, "Proofreading regions need an open volume project");
    return;
  }
  if (divisions.x < 1 || divisions.y < 1 || divisions.z < 1) {
    Print(LOG_ERROR, "Proofreading regions need at least one division per axis (got %d, %d, %d)",
          divisions.x, divisions.y, divisions.z);
    return;
  }
  // 1.
  const glm::vec3 size = project->GetStackSize();
  const glm::vec3 cell = size / glm::vec3(divisions);
  const glm::vec3 margin = 0.1f * cell;
  const glm::vec3 half = size / 2.0f;
  // 2.
  for (int i = 0; i < divisions.x; ++i) {
    for (int j = 0; j < divisions.y; ++j) {
      for (int k = 0; k < divisions.z; ++k) {
        const glm::vec3 voxelSize = ReadVoxelSize();
        const int id = m_nextRoiID++;
        const glm::vec3 index(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
        RoiMeta region;
        region.id = id;
        region.bb.first = glm::max(index * cell - margin - half, -half);
        region.bb.second = glm::min((index + 1.0f) * cell + 2.0f * margin - half, half);
        m_roiList.push_back(region);
        ++m_roiCount;
        StoreRegion(region, voxelSize);
        StoreCorners(id);
      }
    }
  }
  // 3.
  SortList();
  m_areMenusDirty = {true, true};
}

// ---- Sizes ----

uint64_t ROIManager::GetROIDataSize(int id, int channelCount) const {
  glm::vec3 extent(0.0f);
  if (id == 0) {
    extent = m_roiDimensions;
  } else {
    const auto it = std::find_if(m_roiList.begin(), m_roiList.end(),
                                 [id](const RoiMeta& region) { return region.id == id; });
    if (it != m_roiList.end()) extent = glm::abs(it->bb.second - it->bb.first);
  }
  if (channelCount == 0) return 0;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : GetManagerProject();
  if (!project) return 0;
  const ProjectIO::Project file = project->GetProjectFile();
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
      file.GetDataType(), static_cast<ProjectIO::Channels>(channelCount));
  const uint64_t bytesPerVoxel = static_cast<uint64_t>(std::max(Raster::GetBytesPerVoxel(type), 0));
  const uint64_t frames = static_cast<uint64_t>(std::max(file.GetFrameCount(), 0));
  uint64_t n = static_cast<uint64_t>(extent.x * extent.y * extent.z);
  n = n * frames * bytesPerVoxel;
  const glm::vec3 v = file.GetVoxelSize();
  return static_cast<uint64_t>(static_cast<float>(n) / (v.y * v.x * v.z));
}

std::string ROIManager::ConvertROIDataSizeToString(uint64_t bytes) {
  double x = static_cast<double>(bytes);
  const char* unit;
  if (x > 1e12) {
    x *= 1e-12;
    unit = " TB";
  } else if (x > 1e9) {
    x *= 1e-9;
    unit = " GB";
  } else if (x > 1e6) {
    x *= 1e-6;
    unit = " MB";
  } else if (x > 1000.0) {
    x *= 0.001;
    unit = " KB";
  } else {
    unit = " B";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", x, unit);
  return text;
}

ROIManager::aabbf ROIManager::GetNormalizedRoiForMarchingCubes() const {
  if (!m_showRoi) return {glm::vec3(0.0f), glm::vec3(1.0f)};
  const glm::vec3 lo = glm::min(m_min, m_max);
  const glm::vec3 hi = glm::max(m_min, m_max);
  VoxelProject* project = GetManagerProject();
  if (!project || !project->GetTransformation()) return {glm::vec3(0.0f), glm::vec3(1.0f)};
  const auto box = project->GetTransformation()->GetBoundingBox();
  const glm::vec3 extent = box.second - box.first;
  return {(lo - box.first) / extent, (hi - box.first) / extent};
}

bool ROIManager::IsRoiValid() const {
  if (!m_showRoi) return true;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : GetManagerProject();
  const glm::vec3 voxelSize = project ? project->GetProjectFile().GetVoxelSize() : glm::vec3(1.0f);
  const glm::vec3 voxels = m_roiDimensions / voxelSize;
  return voxels.x >= 2.0f && voxels.y >= 2.0f && voxels.z >= 2.0f;
}

// ---- Mask ids, names and colours ----

uint16_t ROIManager::GetNextUnusedMaskID(uint16_t currentID) {
  OctreeDriver* octree = GetManagerOctree();
  bool checked = false;
  const auto next = [&](uint16_t from) {
    return octree ? octree->GetNextUnusedMaskID(from, &checked)
                  : static_cast<uint16_t>(from % 65535 + 1);
  };
  uint16_t id = next(currentID);
  // The search reads the root block, which may not yet hold what was just
  // painted, and in a live session it counts past the other participants'
  // masks: an id the masks hold is passed over, and so, in a session, is an
  // id that has a name (it may be another participant's mask).
  for (int tries = 0; id != 0 && tries < 256; ++tries) {
    const bool used = octree && octree->GetIsMaskIDUsed(id);
    if (!used && (checked || !m_maskNames.count(id))) break;
    id = next(id);
  }
  const auto it = m_maskNames.find(id);
  if (checked && it != m_maskNames.end()) {
    // A name left behind by a deleted mask must not name the new one; no
    // name is taken away on a count's guess.
    it->second = std::to_string(id);
    if (VoxelProject* project = GetManagerProject())
      project->GetProjectFile().RemoveMaskNameAndTagsByID(id);
  }
  return id;
}

bool ROIManager::GetIsMaskIDUsed(uint16_t id) const {
  OctreeDriver* octree = GetManagerOctree();
  return octree && octree->GetIsMaskIDUsed(id);
}

std::string ROIManager::GetMaskNameByID(uint16_t id) const {
  const auto it = m_maskNames.find(id);
  return it != m_maskNames.end() ? it->second : std::to_string(id);
}

std::map<uint16_t, std::string> ROIManager::GetMaskIdNameMap(std::vector<uint16_t> ids) const {
  std::map<uint16_t, std::string> names;
  for (uint16_t id : ids) names[id] = GetMaskNameByID(id);
  return names;
}

void ROIManager::UpdateExistingMaskName(uint16_t id, std::string name) {
  m_maskNames[id] = std::move(name);
}

uint32_t ROIManager::GetMaskColorByID(uint16_t id) const {
  return id < m_maskColors.size() ? m_maskColors[id] : 0u;
}

void ROIManager::SetMaskColorByID(uint32_t color, uint16_t id) {
  if (id < m_maskColors.size()) m_maskColors[id] = color;
}

std::string ROIManager::GetMaskColorHexStringByID(uint16_t id) const {
  if (id >= m_maskColors.size()) return std::string();
  const uint32_t c = m_maskColors[id];
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", c & 0xFFu, (c >> 8) & 0xFFu,
                (c >> 16) & 0xFFu, 255u);
  return text;
}

// ---- Tasks ----

bool ROIManager::GetHasRunningTasks() const {
  std::lock_guard<std::mutex> lock(m_taskMutex);
  return m_runningTasks != 0;
}

bool ROIManager::GetIsAppendingMaskBlocks() const {
  std::lock_guard<std::mutex> lock(m_appendMutex);
  return !m_appendQueue.empty();
}
