// The colour table, construction and the store helpers of the counting-point
// manager: what the exchange files need, without the scene or the session.
#include <cstring>
#include <exception>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

const std::map<std::string, int> CountingColorIds = {{"Red", 0},    {"Orange", 1}, {"Yellow", 2},
                                                     {"Green", 3},  {"Cyan", 4},   {"Blue", 5},
                                                     {"Violet", 6}, {"Eraser", 7}};

namespace {

struct ColourEntry {
  const char* name;
  glm::ivec3 rgb;
};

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
  if (!m_db.IsOpen()) return glm::vec3(1.0f);
  glm::vec3 size(1.0f);
  try {
    size = m_db.Get("voxelSize", glm::vec3(1.0f));
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"voxelSize\" cannot be read (%s); (1, 1, 1) is used",
          error.what());
    return glm::vec3(1.0f);
  }
  // A zero or negative size would turn every stored position into inf/nan.
  if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f)) {
    Print(LOG_WARNING, "The stored \"voxelSize\" (%g, %g, %g) is not positive; (1, 1, 1) is used",
          double(size.x), double(size.y), double(size.z));
    return glm::vec3(1.0f);
  }
  return size;
}

bool CountingPointManager::StorePoint(const ColorPoint& point, const glm::vec3& voxelSize) {
  if (!m_db.IsOpen()) return false;
  ColorPoint stored = point;
  stored.position = point.position / voxelSize;
  const std::string key = "countingPoints::" + std::to_string(point.uniqueID);
  return m_db.PutExperimentValue(key.c_str(), stored);
}
