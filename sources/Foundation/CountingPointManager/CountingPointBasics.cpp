// The colour table, construction, loading and the store helpers of the
// counting-point manager: what the exchange files need, without the scene or
// the session.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

const std::map<std::string, int> CountingColorIds = {{"Red", 0},    {"Orange", 1}, {"Yellow", 2},
                                                     {"Green", 3},  {"Cyan", 4},   {"Blue", 5},
                                                     {"Violet", 6}, {"Eraser", 7}};

namespace {

struct ColourEntry {
  const char* name;
  glm::ivec3 rgb;
};

constexpr const char* kPointPrefix = "countingPoints::";
constexpr const char* kLegacyPrefix = "points::";
constexpr const char* kNextIdKey = "countUniqueID";
constexpr const char* kLastTempKey = "lastTempPoints";

std::string EncodePoint(const SB::Records::ColorPoint& point) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "countingPoint");
  {
    SB::StreamWriter writer(file);
    SB::Records::Serialize(writer, point);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

// Throws the stream's error for a short value.
SB::Records::ColorPoint DecodePoint(const SB::FileHandle& file) {
  SB::StreamReader reader(file);
  SB::Records::ColorPoint point;
  SB::Records::Serialize(reader, point);
  return point;
}

constexpr int kColourCount = 8;
const ColourEntry kColours[kColourCount] = {{"Red", {240, 0, 15}},      {"Orange", {255, 127, 0}},
                                            {"Yellow", {255, 240, 15}}, {"Green", {0, 240, 15}},
                                            {"Cyan", {0, 255, 255}},    {"Blue", {0, 0, 255}},
                                            {"Violet", {139, 0, 139}},  {"Eraser", {0, 0, 0}}};

}  // namespace

CountingPointManager::CountingPointManager() { ConfigManager::SetIntVariable("autoCountChn", 0); }

std::string CountingPointManager::GetColorNameByID(int id) {
  return id >= 0 && id < kColourCount ? kColours[id].name : "Error";
}

glm::ivec3 CountingPointManager::GetColorByID(int id) {
  return id >= 0 && id < kColourCount ? kColours[id].rgb : glm::ivec3(0);
}

void CountingPointManager::ResetCountMap() {
  for (int id = 0; id <= 6; ++id) m_countMap[id] = 0;
}

glm::vec3 CountingPointManager::ReadVoxelSize() const {
  return ProjectIO::ReadStoredVoxelSize(m_db);
}

bool CountingPointManager::StorePoint(const ColorPoint& point, const glm::vec3& voxelSize) {
  if (!m_db.IsOpen()) return false;
  ColorPoint stored = point;
  stored.position = point.position / voxelSize;
  const std::string key = "countingPoints::" + std::to_string(point.uniqueID);
  return m_db.PutExperimentValue(key.c_str(), stored);
}

// Loading. Everything is read into local lists first: a value that cannot
// be decoded throws before any member changed.
//  1. legacy "points::" records (physical units) are rewritten as
//     "countingPoints::<id>" in voxel units, in one batch with the deletion
//     of the old keys;
//  2. "countingPoints::" records in key order, scaled to physical units;
//  3. the next id: the larger of the stored "countUniqueID" (unless -1) and
//     one more than the largest loaded id. Older imports stored points from
//     id 0 without the next id, so the stored value alone could give an id
//     again. With neither, -1;
//  4. "lastTempPoints".
void CountingPointManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  std::vector<ColorPoint> points;
  std::map<int, int> counts;
  for (int id = 0; id <= 6; ++id) counts[id] = 0;
  std::vector<glm::vec3> lastTemp;
  int64_t next = -1;
  if (m_db.IsOpen()) {
    const glm::vec3 voxelSize = ReadVoxelSize();
    // 1.
    const ProjectIO::ComposedKey legacy = m_db.ScopedKey(kLegacyPrefix);
    std::vector<ProjectIO::DBAccessor::KeyChange> changes;
    std::vector<ColorPoint> converted;
    if (legacy.Ok()) {
      for (ProjectIO::DBIterator it(m_db, legacy.c_str()); it.IsValid(); it.Next()) {
        changes.push_back({it.GetKey(), std::string(), true});
        if (it.IsValueEmpty()) continue;
        ColorPoint point = DecodePoint(it.GetValueFile());
        point.position /= voxelSize;
        converted.push_back(point);
      }
    }
    if (!converted.empty()) {
      // A point whose id is already taken (by a stored point or another old
      // one) gets a fresh id rather than overwriting the other's record.
      std::set<int64_t> used;
      const ProjectIO::ComposedKey current = m_db.ScopedKey(kPointPrefix);
      if (current.Ok())
        for (ProjectIO::DBIterator it(m_db, current.c_str()); it.IsValid(); it.Next())
          used.insert(std::strtoll(it.GetKey().c_str() + current.Size(), nullptr, 10));
      int64_t fresh = 0;
      for (int64_t id : used) fresh = std::max(fresh, id + 1);
      for (const ColorPoint& p : converted)
        fresh = std::max<int64_t>(fresh, int64_t(p.uniqueID) + 1);
      for (ColorPoint& point : converted) {
        if (used.count(point.uniqueID)) {
          if (fresh > std::numeric_limits<int32_t>::max()) {
            Print(LOG_ERROR,
                  "The older counting points of %s cannot all be given ids; they stay as they are",
                  m_db.GetDBPath().string().c_str());
            changes.clear();
            break;
          }
          point.uniqueID = static_cast<int32_t>(fresh++);
        }
        used.insert(point.uniqueID);
        const ProjectIO::ComposedKey key =
            m_db.ScopedKey((kPointPrefix + std::to_string(point.uniqueID)).c_str());
        if (key.Ok()) changes.push_back({key.c_str(), EncodePoint(point), false});
      }
    }
    if (!changes.empty() && !m_db.ApplyChanges(changes))
      Print(LOG_ERROR,
            "The older counting points of %s could not be converted; they stay as they are",
            m_db.GetDBPath().string().c_str());
    // 2.
    const ProjectIO::ComposedKey prefix = m_db.ScopedKey(kPointPrefix);
    int64_t largest = std::numeric_limits<int64_t>::min();
    if (prefix.Ok()) {
      ProjectIO::DBIterator it(m_db, prefix.c_str());
      for (; it.IsValid(); it.Next()) {
        if (it.IsValueEmpty()) continue;
        ColorPoint point = DecodePoint(it.GetValueFile());
        point.position *= voxelSize;
        points.push_back(point);
        ++counts[point.color];
        largest = std::max<int64_t>(largest, point.uniqueID);
      }
      if (it.HasError())
        throw ProjectIO::DBError("The counting points could not be read whole: " +
                                 it.GetErrorText());
    }
    // 3.
    const int32_t stored = m_db.GetExperimentInt(kNextIdKey, -1);
    if (stored != -1) next = stored;
    if (!points.empty()) next = std::max<int64_t>(next, largest + 1);
    // 4.
    const ProjectIO::ComposedKey lastKey = m_db.ScopedKey(kLastTempKey);
    std::string bytes;
    if (lastKey.Ok() && m_db.ReadExisting(lastKey.c_str(), bytes)) {
      SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), kLastTempKey);
      SB::StreamReader reader(file);
      SB::Serialize(reader, lastTemp);
    }
  }
  if (next > std::numeric_limits<int32_t>::max()) {
    Print(LOG_ERROR, "The counting points of %s use every id; no point can be added",
          m_db.GetDBPath().string().c_str());
    next = std::numeric_limits<int32_t>::max();
  }
  m_points = std::move(points);
  MarkGridStale();
  m_countMap = std::move(counts);
  m_totalCount = static_cast<int>(m_points.size());
  m_nextUniqueID = static_cast<int>(next);
  m_lastTempPoints = std::move(lastTemp);
  m_showCount = true;
  m_menusDirty = {true, true};
}
