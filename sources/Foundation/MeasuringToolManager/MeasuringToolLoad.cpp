// Loading the stored measurements and converting the older key schemes
// (without the scene: the label handles are made through the hook that
// SetCore installs, MeasuringToolLabels.cpp).
//
// LoadFromDB, in this order:
//  1. older "measurements::m::k" anchors (project space) are rewritten as
//     "distanceMeasurements::m::k" in centred voxel units, and older
//     "angles::n" as "angleMeasurements::n", each in one batch with the
//     deletion of the converted keys (a record that cannot be decoded keeps
//     its old key, so nothing is lost);
//  2. "numberOfMeasurements" measurements: the anchors that exist, in number
//     order (a missing number is warned about with its key), scaled by the
//     voxel size, lengths recomputed from the positions; a measurement of
//     fewer than two anchors is not listed but keeps its label handle, so
//     label numbers follow the stored numbering;
//  3. "numberOfAngles" angles: a missing number gives a record at the
//     origin (warned about), the angle recomputed from the scaled points.
// A stored value that cannot be decoded is logged with its key and left
// out; the other measurements load.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>

#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr const char* kLengthPrefix = "distanceMeasurements::";
constexpr const char* kOldLengthPrefix = "measurements::";
constexpr const char* kAnglePrefix = "angleMeasurements::";
constexpr const char* kOldAnglePrefix = "angles::";
constexpr const char* kLengthCount = "numberOfMeasurements";
constexpr const char* kAngleCount = "numberOfAngles";

// Reads "<int>" or "<int>::<int>" (decimal, 1-based) from the key's tail.
bool ParseNumbers(std::string_view tail, int& first, int* second) {
  const char* begin = tail.data();
  const char* end = begin + tail.size();
  auto [p, ec] = std::from_chars(begin, end, first);
  if (ec != std::errc() || first < 1) return false;
  if (!second) return p == end;
  if (end - p < 3 || p[0] != ':' || p[1] != ':') return false;
  auto [q, ec2] = std::from_chars(p + 2, end, *second);
  return ec2 == std::errc() && q == end && *second >= 1;
}

template <class R>
bool Decode(const ProjectIO::DBIterator& it, R& record) {
  try {
    SB::StreamReader reader(it.GetValueFile());
    SB::Records::Serialize(reader, record);
    return true;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The measurement record \"%s\" cannot be read (%s); it is left out",
          it.GetKey().c_str(), error.what());
    return false;
  }
}

std::string EncodeAny(const MeasuringToolManager::Anchor& a) {
  return MeasuringToolManager::EncodeAnchor(a);
}
std::string EncodeAny(const MeasuringToolManager::AngleAnchor& a) {
  return MeasuringToolManager::EncodeAngleAnchor(a);
}

int32_t ReadCount(const ProjectIO::DBAccessor& db, const char* key) {
  try {
    return db.GetExperimentInt(key, 0);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The stored \"%s\" cannot be read (%s); no measurement of it is loaded", key,
          error.what());
    return 0;
  }
}

// Rewrites every old record under the prefix with its points divided by the
// voxel size, under the new prefix, and deletes the old keys, in one batch.
template <class R, class Scale>
void ConvertOlderRecords(ProjectIO::DBAccessor& db, const char* oldPrefix, const char* newPrefix,
                         Scale scale) {
  const ProjectIO::ComposedKey prefix = db.ScopedKey(oldPrefix);
  const ProjectIO::ComposedKey target = db.ScopedKey(newPrefix);
  if (!prefix.Ok() || !target.Ok()) return;
  const std::string from = prefix.c_str();
  const std::string to = target.c_str();
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  for (ProjectIO::DBIterator it(db, from.c_str()); it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) {
      changes.push_back({it.GetKey(), std::string(), true});
      continue;
    }
    R record;
    if (!Decode(it, record)) continue;
    scale(record);
    const std::string key = to + it.GetKey().substr(from.size());
    changes.push_back({key, EncodeAny(record), false});
    changes.push_back({it.GetKey(), std::string(), true});
  }
  if (!changes.empty() && !db.ApplyChanges(changes))
    Print(LOG_ERROR, "The older measurement records of %s could not be converted; they stay",
          db.GetDBPath().string().c_str());
}

}  // namespace

void MeasuringToolManager::LoadFromDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  m_lengthMeasurements.clear();
  ClearLengthLabels();
  m_angleMeasurements.clear();
  ClearAngleLabels();
  ForgetHighlights();
  if (!m_db.IsOpen()) return;
  const glm::vec3 s = ReadVoxelSize(m_db);

  // 1.
  ConvertOlderRecords<Anchor>(m_db, kOldLengthPrefix, kLengthPrefix,
                              [&](Anchor& a) { a.position /= s; });
  ConvertOlderRecords<AngleAnchor>(m_db, kOldAnglePrefix, kAnglePrefix, [&](AngleAnchor& a) {
    a.position /= s;
    a.ref1 /= s;
    a.ref2 /= s;
  });

  // 2.
  std::map<int, std::map<int, Anchor>> stored;
  const ProjectIO::ComposedKey lengthPrefix = m_db.ScopedKey(kLengthPrefix);
  if (lengthPrefix.Ok()) {
    const size_t skip = std::strlen(lengthPrefix.c_str());
    ProjectIO::DBIterator it(m_db, lengthPrefix.c_str());
    for (; it.IsValid(); it.Next()) {
      if (it.IsValueEmpty()) continue;
      int m = 0, k = 0;
      if (!ParseNumbers(it.GetKeyView().substr(skip), m, &k)) {
        Print(LOG_WARNING, "The measurement key \"%s\" has no measurement and anchor number",
              it.GetKey().c_str());
        continue;
      }
      Anchor anchor;
      if (Decode(it, anchor)) stored[m][k] = anchor;
    }
    if (it.HasError())
      Print(LOG_ERROR, "The length measurements could not be read whole: %s",
            it.GetErrorText().c_str());
  }
  int32_t count = ReadCount(m_db, kLengthCount);
  const int largest = stored.empty() ? 0 : stored.rbegin()->first;
  if (count > int32_t(kMaxImportedPoints) && count > largest) {
    Print(LOG_WARNING, "\"%s\" holds %d; the %d stored measurements are loaded", kLengthCount,
          count, largest);
    count = largest;
  }
  const std::string experiment = m_db.GetCurrentExperiment();
  for (int m = 1; m <= count; ++m) {
    LengthMeasurement measurement;
    auto found = stored.find(m);
    if (found != stored.end()) {
      int expected = 1;
      for (const auto& [k, record] : found->second) {
        for (; expected < k; ++expected)
          Print(LOG_WARNING, "The measurement anchor \"%s::%s%d::%d\" is missing; it is skipped",
                experiment.c_str(), kLengthPrefix, m, expected);
        expected = k + 1;
        Anchor anchor = record;
        anchor.position *= s;
        if (measurement.empty()) {
          anchor.distanceFromPrevious = 0.0f;
          anchor.distanceSum = 0.0f;
        } else {
          anchor.distanceFromPrevious = glm::length(anchor.position - measurement.back().position);
          anchor.distanceSum = measurement.back().distanceSum + anchor.distanceFromPrevious;
        }
        measurement.push_back(anchor);
      }
    }
    if (m_core && m_addStoredLabel) {
      const std::string key = "measurementsLabelPos::" + std::to_string(m);
      const glm::vec3 label = ReadExperimentVec3FromDB(m_db, key.c_str(), glm::vec3(0.0f)) * s;
      (this->*m_addStoredLabel)(
          false, m, label, measurement.empty() ? glm::vec3(0.0f) : measurement.back().position, s);
    }
    if (measurement.size() >= 2) m_lengthMeasurements.push_back(std::move(measurement));
  }

  // 3.
  std::map<int, AngleAnchor> angles;
  const ProjectIO::ComposedKey anglePrefix = m_db.ScopedKey(kAnglePrefix);
  if (anglePrefix.Ok()) {
    const size_t skip = std::strlen(anglePrefix.c_str());
    ProjectIO::DBIterator it(m_db, anglePrefix.c_str());
    for (; it.IsValid(); it.Next()) {
      if (it.IsValueEmpty()) continue;
      int n = 0;
      if (!ParseNumbers(it.GetKeyView().substr(skip), n, nullptr)) {
        Print(LOG_WARNING, "The angle key \"%s\" has no angle number", it.GetKey().c_str());
        continue;
      }
      AngleAnchor angle;
      if (Decode(it, angle)) angles[n] = angle;
    }
    if (it.HasError())
      Print(LOG_ERROR, "The angle measurements could not be read whole: %s",
            it.GetErrorText().c_str());
  }
  int32_t angleCount = ReadCount(m_db, kAngleCount);
  const int largestAngle = angles.empty() ? 0 : angles.rbegin()->first;
  if (angleCount > int32_t(kMaxImportedPoints) && angleCount > largestAngle) {
    Print(LOG_WARNING, "\"%s\" holds %d; the %d stored angles are loaded", kAngleCount, angleCount,
          largestAngle);
    angleCount = largestAngle;
  }
  for (int n = 1; n <= angleCount; ++n) {
    AngleAnchor angle;
    auto found = angles.find(n);
    if (found != angles.end()) {
      angle = found->second;
    } else {
      Print(LOG_WARNING, "The angle \"%s::%s%d\" is missing; it stands at the origin",
            experiment.c_str(), kAnglePrefix, n);
    }
    angle.position *= s;
    angle.ref1 *= s;
    angle.ref2 *= s;
    angle.angleDegrees = ComputeAngle(angle.ref1, angle.position, angle.ref2);
    m_angleMeasurements.push_back(angle);
    if (m_core && m_addStoredLabel) {
      const std::string key = "angleMeasurementsLabelPos::" + std::to_string(n);
      const glm::vec3 label = ReadExperimentVec3FromDB(m_db, key.c_str(), glm::vec3(0.0f)) * s;
      (this->*m_addStoredLabel)(true, n, label, angle.position, s);
    }
  }
}
