// Counting points of an experiment: counts, deletion, the exchange files
// (through a counting-point manager of their own) and series lists (a
// container file's spots, or a script's lists).

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"
#include "serialisation/SBRecords.h"

namespace {

// The series a counting point's colour index can name.
constexpr size_t kCountingMaxSeries = 7;
constexpr const char* kCountingPointPrefix = "countingPoints::";

std::string CountingRawInt(int32_t value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The id after every id of the experiment's points: the larger of the
// manager's stored next id and the largest record key plus one.
int64_t CountingNextFreeId(const ProjectIO::DBAccessor& db) {
  int64_t next = std::max<int64_t>(0, db.GetExperimentInt("countUniqueID", 0));
  const ProjectIO::ComposedKey prefix = db.ScopedKey(kCountingPointPrefix);
  if (!prefix.Ok()) return next;
  for (ProjectIO::DBIterator it(db, prefix.c_str()); it.IsValid(); it.Next()) {
    const std::string_view key = it.GetKeyView().substr(prefix.Size());
    int64_t id = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (error == std::errc() && end == key.data() + key.size()) next = std::max(next, id + 1);
  }
  return next;
}

}  // namespace

bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& series) {
  // A user's import adds to the points the experiment has.
  int64_t first = 0;
  try {
    first = CountingNextFreeId(dbAccessor);
  } catch (const std::exception& e) {
    Print(LOG_ERROR,
          "The counting points were not imported: the stored points cannot be read (%s).",
          e.what());
    return false;
  }
  return WriteCountLists(series, first);
}

bool ProjectMeta::RewriteCountLists(const std::vector<std::vector<glm::vec3>>& series) {
  return WriteCountLists(series, 0);
}

bool ProjectMeta::WriteCountLists(const std::vector<std::vector<glm::vec3>>& series,
                                  int64_t firstId) {
  if (series.empty()) return false;
  Print(LOG_INFO, "loading: countingPoints");
  size_t total = 0;
  for (const auto& points : series) total += points.size();
  if (firstId + static_cast<int64_t>(total) > INT32_MAX) {
    Print(LOG_ERROR, "The counting points were not imported: %zu more points exceed the ids left.",
          total);
    return false;
  }
  const std::string experiment = dbAccessor.GetCurrentExperiment();
  const ProjectIO::ComposedKey prefix =
      ProjectIO::ComposedKey::Scoped(experiment, kCountingPointPrefix);
  if (!prefix.Ok()) return false;
  // Every record and the three summary keys go in one batch: an import that
  // fails leaves the experiment as it was, never a part of the lists.
  ProjectIO::DBAccessor::Batch batch;
  batch.Reserve(total * (prefix.Size() + 16 + SB::Records::ColorPoint::kEncodedSize));
  // Keys and values are composed in place: a million points would otherwise
  // spend more on small allocations than the store spends writing them.
  char key[ProjectIO::ComposedKey::kBufferBytes + 16];
  std::memcpy(key, prefix.c_str(), prefix.Size());
  char value[SB::Records::ColorPoint::kEncodedSize];
  int32_t next = static_cast<int32_t>(firstId);
  int32_t imported = 0;
  std::map<int32_t, int32_t> counts;
  bool complete = true;
  for (size_t i = 0; i < series.size(); ++i) {
    if (series[i].empty()) continue;
    if (i >= kCountingMaxSeries) {
      NotificationMessage(
          "Currently Velmora does not support more than 7 series of counting points.");
      Print(LOG_ERROR, "Counting point series %zu and later were not imported.", i + 1);
      complete = false;
      break;
    }
    const int32_t color = static_cast<int32_t>(i);
    for (const glm::vec3& point : series[i]) {
      const glm::vec3 position = coordinateFrame.FromCustomFrame(
          point, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
      const int32_t id = next++;
      // The record's stream layout: x, y, z (float32), colour index, unique
      // id (int32), little-endian without framing (SBRecords.h).
      std::memcpy(value, &position.x, 4);
      std::memcpy(value + 4, &position.y, 4);
      std::memcpy(value + 8, &position.z, 4);
      std::memcpy(value + 12, &color, 4);
      std::memcpy(value + 16, &id, 4);
      char* end = std::to_chars(key + prefix.Size(), key + sizeof key, id).ptr;
      batch.Put(std::string_view(key, static_cast<size_t>(end - key)),
                std::string_view(value, sizeof value));
      ++imported;
      ++counts[color];
    }
  }
  batch.Put("m_uniqueID", CountingRawInt(next));
  const ProjectIO::ComposedKey countKey = ProjectIO::ComposedKey::Scoped(experiment, "m_count");
  batch.Put(countKey.View(), CountingRawInt(imported));
  std::string map = CountingRawInt(static_cast<int32_t>(counts.size()));
  for (const auto& [index, count] : counts) map += CountingRawInt(index) + CountingRawInt(count);
  const ProjectIO::ComposedKey mapKey = ProjectIO::ComposedKey::Scoped(experiment, "m_countmap");
  batch.Put(mapKey.View(), map);
  if (!dbAccessor.Apply(batch, "the imported counting points")) return false;
  // The points kept are stored whole; left-out series make the import incomplete.
  return complete;
}

int ProjectMeta::GetNumberOfCounts(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return 0;
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kCountingPointPrefix);
  if (!prefix.Ok()) return 0;
  std::vector<std::pair<std::string, SB::Records::ColorPoint>> points;
  dbAccessor.GetAllWithPrefix(prefix.c_str(), points);
  return static_cast<int>(points.size());
}

bool ProjectMeta::DeleteCounts(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  if (!dbAccessor.DeleteExperimentKeysWithPrefix(kCountingPointPrefix)) return false;
  return dbAccessor.PutExperimentInt("countUniqueID", 0);
}

namespace {

// One operation on a counting-point manager of its own, loaded from the
// experiment; a stored point that cannot be read fails it (logged).
template <typename Operation>
bool CountingWithManager(const ProjectIO::DBAccessor& db, const char* what, Operation operation) {
  try {
    CountingPointManager manager;
    manager.InjectDB(db);
    return operation(manager);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "%s failed: the stored counting points cannot be read (%s).", what, e.what());
    return false;
  }
}

}  // namespace

bool ProjectMeta::ExportCountCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return CountingWithManager(dbAccessor, "ExportCountCSV", [&](CountingPointManager& m) {
    return m.DumpCSV(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ExportCountJSON(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return CountingWithManager(dbAccessor, "ExportCountJSON", [&](CountingPointManager& m) {
    return m.DumpJSON(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ImportCountCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return CountingWithManager(dbAccessor, "ImportCountCSV", [&](CountingPointManager& m) {
    return m.IngestCSV(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ImportCountJSON(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return CountingWithManager(dbAccessor, "ImportCountJSON", [&](CountingPointManager& m) {
    return m.IngestJSON(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& file,
                                          const glm::vec3& dimensions) {
  if (!SelectExperiment(experiment)) return false;
  return CountingWithManager(dbAccessor, "ImportCountCSVFromVaa3D", [&](CountingPointManager& m) {
    return m.IngestCSVFromVaa3D(boost::filesystem::path(file), dimensions);
  });
}

template bool ProjectIO::DBAccessor::PutExperimentValue<SB::Records::ColorPoint>(
    const char*, const SB::Records::ColorPoint&);
template SB::Records::ColorPoint ProjectIO::DBAccessor::GetExperimentValue<SB::Records::ColorPoint>(
    const char*, const SB::Records::ColorPoint&) const;
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SB::Records::ColorPoint>(
    const char*, std::vector<std::pair<std::string, SB::Records::ColorPoint>>&) const;
