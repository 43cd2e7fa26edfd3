// Counting points brought in as series lists (a container file's spots).

#include <cstring>
#include <map>
#include <string>

#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"
#include "serialisation/SBRecords.h"

namespace {

// The series a counting point's colour index can name.
constexpr size_t kMaxSeries = 7;

std::string RawInt(int32_t value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace

bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& series) {
  if (series.empty()) return false;
  Print(LOG_INFO, "loading: countingPoints");
  int32_t next = 0;
  std::map<int32_t, int32_t> counts;
  bool written = true;
  for (size_t i = 0; i < series.size(); ++i) {
    if (series[i].empty()) continue;
    if (i >= kMaxSeries) {
      NotificationMessage("Currently Velmora does not support more than 7 series of counting points.");
      break;
    }
    for (const glm::vec3& point : series[i]) {
      SB::Records::ColorPoint record;
      record.position = coordinateFrame.FromCustomFrame(point, ProjectIO::CoordinateFrame::Center,
                                                        ProjectIO::CoordinateFrame::Voxels);
      record.color = static_cast<int32_t>(i);
      record.uniqueID = next;
      ++next;
      ++counts[static_cast<int32_t>(i)];
      written = dbAccessor.PutValue("m_uniqueID", RawInt(next)) && written;
      const std::string key = "countingPoints::" + std::to_string(record.uniqueID);
      written = dbAccessor.PutExperimentValue(key.c_str(), record) && written;
    }
  }
  written = dbAccessor.PutExperimentInt("m_count", next) && written;
  std::string map = RawInt(static_cast<int32_t>(counts.size()));
  for (const auto& [index, count] : counts) map += RawInt(index) + RawInt(count);
  const ProjectIO::ComposedKey key = dbAccessor.ScopedKey("m_countmap");
  written = key.Ok() && dbAccessor.PutValue(key.c_str(), map) && written;
  return written;
}

template bool ProjectIO::DBAccessor::PutExperimentValue<SB::Records::ColorPoint>(
    const char*, const SB::Records::ColorPoint&);
template SB::Records::ColorPoint ProjectIO::DBAccessor::GetExperimentValue<SB::Records::ColorPoint>(
    const char*, const SB::Records::ColorPoint&) const;
