// Adding, deleting, rewriting and highlighting measurements. Every operation
// keeps the lists, the store (under the store rule) and the session's copy
// in step. Every change of a list also empties both highlight records: they
// point into the lists, and a drawing pass must never follow a pointer into
// a measurement that is gone.
#include <algorithm>
#include <cmath>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"

namespace {

// Record numbers in these keys count from 1, while the lists count from 0.
// MeasuringToolExchange.cpp spells the same prefixes and count names for its imports, so a change
// in one file must be made in the other or imported records will not be found under the expected
// keys.
constexpr const char* kLengthPrefix = "distanceMeasurements::";
constexpr const char* kAnglePrefix = "angleMeasurements::";
constexpr const char* kLengthLabelPrefix = "measurementsLabelPos::";
constexpr const char* kAngleLabelPrefix = "angleMeasurementsLabelPos::";
constexpr const char* kLengthCount = "numberOfMeasurements";
constexpr const char* kAngleCount = "numberOfAngles";

// Anchor 3 of measurement 2 gets the key "distanceMeasurements::2::3"; both numbers start at 1.
std::string AnchorKey(int m, int k) {
  return std::string(kLengthPrefix) + std::to_string(m) + "::" + std::to_string(k);
}

}  // namespace

// The store rule that the editing operations follow: no writing to a closed store, in demo mode or
// while a session is active. The lists in memory change regardless, so callers test this only
// around their store calls.
bool MeasuringToolManager::MayWrite() const {
  if (!m_db.IsOpen()) return false;
  // Without a core there is no session to ask about, so an open store is enough.
  if (!m_core) return true;
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  return !(client && client->IsActiveState());
}

// Hands the whole list to the client rather than a single change, so it is called after the list
// has reached its final state.
void MeasuringToolManager::PublishLengths() {
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateLengthMeasurements(m_lengthMeasurements);
}

void MeasuringToolManager::PublishAngles() {
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateAngleMeasurements(m_angleMeasurements);
}

// Builds the running distances, appends the polyline and, if allowed, stores each anchor under the
// next free number. segmentLengths[i] is the distance from point i-1 to point i, so its first
// entry belongs to the first point. Missing entries are measured from the points: x = 0, 3, 7 with
// no lengths given yields distances 0, 3, 4 and sums 0, 3, 7.
void MeasuringToolManager::AddLengthMeasurement(const std::vector<glm::vec3>& points,
                                                const std::vector<float>& segmentLengths) {
  // Asked once, so that the anchors and the count are either both written or both left alone.
  const bool write = MayWrite();
  // Taken before the append, hence the plus one: with two measurements in the list the new one is
  // number 3.
  const int m = static_cast<int>(m_lengthMeasurements.size()) + 1;
  const glm::vec3 s = write ? ReadVoxelSize(m_db) : glm::vec3(1.0f);
  LengthMeasurement measurement;
  float sum = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    Anchor anchor;
    anchor.position = points[i];
    if (i < segmentLengths.size())
      anchor.distanceFromPrevious = segmentLengths[i];
    else
      anchor.distanceFromPrevious = i ? glm::length(points[i] - points[i - 1]) : 0.0f;
    sum += anchor.distanceFromPrevious;
    anchor.distanceSum = sum;
    measurement.push_back(anchor);
    if (write) {
      // The store keeps positions in voxels, while the list keeps them multiplied by the voxel
      // size: x = 6 with a voxel size of 2 is stored as 3. Only the position is divided; the two
      // distances are stored as they are in the list.
      Anchor stored = anchor;
      stored.position /= s;
      const ProjectIO::ComposedKey key = m_db.ScopedKey(AnchorKey(m, int(i) + 1).c_str());
      if (key.Ok()) WriteAnchorToDB(m_db, key.c_str(), stored);
    }
  }
  m_lengthMeasurements.push_back(std::move(measurement));
  // The append may move the list to new memory, which would leave a highlight pointing at the old
  // place.
  ForgetHighlights();
  if (write) m_db.PutExperimentInt(kLengthCount, m);
  PublishLengths();
}

// Appends an angle with its vertex in position and the two ray ends in ref1 and ref2, then stores
// and publishes it.
void MeasuringToolManager::AddAngleMeasurement(const glm::vec3& ref1, const glm::vec3& vertex,
                                               const glm::vec3& ref2) {
  AngleAnchor angle;
  angle.position = vertex;
  angle.ref1 = ref1;
  angle.ref2 = ref2;
  angle.angleDegrees = ComputeAngle(ref1, vertex, ref2);
  m_angleMeasurements.push_back(angle);
  ForgetHighlights();
  // Read after the append, so the size is already the new angle's number.
  const int n = static_cast<int>(m_angleMeasurements.size());
  if (MayWrite()) {
    const glm::vec3 s = ReadVoxelSize(m_db);
    AngleAnchor stored = angle;
    stored.position /= s;
    stored.ref1 /= s;
    stored.ref2 /= s;
    // The angle is computed again from the divided points, because unequal voxel sizes change it.
    // With voxel size (1, 1, 2), rays along (1, 0, 0) and (1, 0, 2) stand about 63.4 degrees apart
    // in the list, but in voxels they are (1, 0, 0) and (1, 0, 1), which is 45.
    stored.angleDegrees = ComputeAngle(stored.ref1, stored.position, stored.ref2);
    const ProjectIO::ComposedKey key =
        m_db.ScopedKey((std::string(kAnglePrefix) + std::to_string(n)).c_str());
    if (key.Ok()) WriteAngleAnchorToDB(m_db, key.c_str(), stored);
    m_db.PutExperimentInt(kAngleCount, n);
  }
  PublishAngles();
}

void MeasuringToolManager::CreateLengthLabel(const glm::vec3& point) { CreateLabel(false, point); }

void MeasuringToolManager::CreateAngleLabel(const glm::vec3& point) { CreateLabel(true, point); }

// Adds the handle for the newest measurement, so it must be called after that measurement has been
// added. During an active session it does nothing, and Update places the label at a fixed offset
// instead.
void MeasuringToolManager::CreateLabel(bool angle, const glm::vec3& point) {
  if (!m_core) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  if (client && client->IsActiveState()) return;
  const size_t measurements = angle ? m_angleMeasurements.size() : m_lengthMeasurements.size();
  const size_t labels = angle ? m_angleLabels.size() : m_lengthLabels.size();
  // Exactly one measurement may be without a label, for instance three measurements and two
  // labels. This keeps label k belonging to measurement k, which Update and
  // DeleteHighlightedMeasurement rely on.
  if (labels + 1 != measurements) return;
  ITransformation* transformation = CurrentTransformation();
  const glm::mat4 M = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
  // The shift is made in world space and then taken back to project space, so the label stands
  // equally far from its point at whatever scale the project is shown.
  const glm::vec3 world = glm::vec3(M * glm::vec4(point, 1.0f)) + glm::vec3(0.0f, 0.0f, -0.012f);
  const glm::vec3 label = glm::vec3(glm::inverse(M) * glm::vec4(world, 1.0f));
  const glm::vec3 s = ReadVoxelSize(m_db);
  const int id = static_cast<int>(measurements);
  AddLabelHandle(angle, id, label, s);
  if (MayWrite()) {
    const std::string key = (angle ? kAngleLabelPrefix : kLengthLabelPrefix) + std::to_string(id);
    // Stored in voxels like the anchors, under the number of its measurement.
    m_db.PutExperimentValue(key.c_str(), label / s);
  }
}

// Rewrites the records from the lists so that their numbers run from 1 without gaps, as is needed
// after a measurement is removed from the middle. Label records are not touched here. If writing
// is not allowed, only the publishing at the end takes place.
void MeasuringToolManager::SaveAllMeasurements() {
  if (MayWrite()) {
    m_db.DeleteExperimentKeysWithPrefix(kLengthPrefix);
    m_db.PutExperimentInt(kLengthCount, 0);
    // The list is moved aside because AddLengthMeasurement appends to the member and takes the
    // next number from its size. A moved-from vector has no guaranteed contents, so it is cleared
    // explicitly to make the numbering start at 1.
    const std::vector<LengthMeasurement> lengths = std::move(m_lengthMeasurements);
    m_lengthMeasurements.clear();
    for (const LengthMeasurement& measurement : lengths) {
      std::vector<glm::vec3> points;
      std::vector<float> segments;
      for (const Anchor& a : measurement) {
        points.push_back(a.position);
        // The existing distances are handed back in, so saving does not measure the polyline
        // again.
        segments.push_back(a.distanceFromPrevious);
      }
      AddLengthMeasurement(points, segments);
    }
    m_db.DeleteExperimentKeysWithPrefix(kAnglePrefix);
    m_db.PutExperimentInt(kAngleCount, 0);
    const std::vector<AngleAnchor> angles = std::move(m_angleMeasurements);
    m_angleMeasurements.clear();
    for (const AngleAnchor& a : angles) AddAngleMeasurement(a.ref1, a.position, a.ref2);
  }
  // Published once more here because nothing was sent for an empty list, nor when writing was not
  // allowed.
  PublishAngles();
  PublishLengths();
}

void MeasuringToolManager::DeleteAllLengthMeasurements() {
  m_lengthMeasurements.clear();
  ForgetHighlights();
  ClearLengthLabels();
  if (MayWrite()) {
    m_db.DeleteExperimentKeysWithPrefix(kLengthPrefix);
    m_db.PutExperimentInt(kLengthCount, 0);
    // The label records need a delete of their own, since "distanceMeasurements::" is not the
    // start of their keys. The same goes for the angle labels, because "angleMeasurements::" ends
    // in colons where the label key goes on with "LabelPos".
    m_db.DeleteExperimentKeysWithPrefix(kLengthLabelPrefix);
  }
  PublishLengths();
}

void MeasuringToolManager::DeleteAllAngleMeasurements() {
  m_angleMeasurements.clear();
  ForgetHighlights();
  ClearAngleLabels();
  if (MayWrite()) {
    m_db.DeleteExperimentKeysWithPrefix(kAnglePrefix);
    m_db.PutExperimentInt(kAngleCount, 0);
    m_db.DeleteExperimentKeysWithPrefix(kAngleLabelPrefix);
  }
  PublishAngles();
}

void MeasuringToolManager::RemoveLastLabel(bool angle) {
  auto& labels = angle ? m_angleLabels : m_lengthLabels;
  if (labels.empty()) return;
  // The scene is told first, while the handle is still in the list to name it by.
  if (m_core && m_core->GetObjectScene())
    m_core->GetObjectScene()->RemoveObject(labels.back(),
                                           angle ? kAngleLabelGroup : kLengthLabelGroup);
  labels.pop_back();
}

void MeasuringToolManager::DeleteLastLengthMeasurement() {
  const int n = static_cast<int>(m_lengthMeasurements.size());
  if (MayWrite()) {
    // The closing colons keep the prefix to one measurement: "distanceMeasurements::1::" does not
    // match "distanceMeasurements::10::1", which the key without them would.
    m_db.DeleteExperimentKeysWithPrefix(
        (std::string(kLengthPrefix) + std::to_string(n) + "::").c_str());
    // With an empty list n is 0 and the count stays at 0 instead of becoming -1.
    m_db.PutExperimentInt(kLengthCount, std::max(n - 1, 0));
    m_db.DeleteExperimentKey((kLengthLabelPrefix + std::to_string(n)).c_str());
  }
  if (!m_lengthMeasurements.empty()) m_lengthMeasurements.pop_back();
  ForgetHighlights();
  RemoveLastLabel(false);
  PublishLengths();
}

void MeasuringToolManager::DeleteLastAngleMeasurement() {
  const int n = static_cast<int>(m_angleMeasurements.size());
  if (MayWrite()) {
    // The exact key: as a prefix, "angleMeasurements::1" would also take
    // "angleMeasurements::10".
    m_db.DeleteExperimentKey((std::string(kAnglePrefix) + std::to_string(n)).c_str());
    m_db.PutExperimentInt(kAngleCount, std::max(n - 1, 0));
    m_db.DeleteExperimentKey((kAngleLabelPrefix + std::to_string(n)).c_str());
  }
  if (!m_angleMeasurements.empty()) m_angleMeasurements.pop_back();
  ForgetHighlights();
  RemoveLastLabel(true);
  PublishAngles();
}

// Removes the measurement under one hand's highlight, closes the gap in the label numbers and then
// has SaveAllMeasurements renumber the records. With nothing highlighted it returns without
// touching the lists or the store.
void MeasuringToolManager::DeleteHighlightedMeasurement(int hand) {
  // A copy, because ForgetHighlights empties the slot while the values are still in use.
  const AnchorHighlight record = m_highlights[hand ? 1 : 0];
  // The number of the removed measurement counted from 1; 0 means that no entry matched.
  int p = 0;
  bool angle = false;
  if (record.kind == 1 && record.target) {
    std::vector<LengthMeasurement> kept;
    for (size_t i = 0; i < m_lengthMeasurements.size(); ++i) {
      // Matched by address, which works because the entries stay in their slots during the loop;
      // moving one out takes its contents only. The record must therefore come from the list as it
      // stands now.
      if (&m_lengthMeasurements[i] == record.measurement)
        p = static_cast<int>(i) + 1;
      else
        kept.push_back(std::move(m_lengthMeasurements[i]));
    }
    m_lengthMeasurements = std::move(kept);
  } else if (record.kind == 2 && record.target) {
    angle = true;
    std::vector<AngleAnchor> kept;
    for (size_t i = 0; i < m_angleMeasurements.size(); ++i) {
      if (&m_angleMeasurements[i] == record.target)
        p = static_cast<int>(i) + 1;
      else
        kept.push_back(m_angleMeasurements[i]);
    }
    m_angleMeasurements = std::move(kept);
  } else {
    return;
  }
  ForgetHighlights();
  auto& labels = angle ? m_angleLabels : m_lengthLabels;
  // A measurement may have no label, in which case the labels and their records stay as they are.
  if (p > 0 && size_t(p) <= labels.size()) {
    if (m_core && m_core->GetObjectScene())
      m_core->GetObjectScene()->RemoveObject(labels[p - 1],
                                             angle ? kAngleLabelGroup : kLengthLabelGroup);
    labels.erase(labels.begin() + (p - 1));
    // Handles behind the removed one move down by one, and their ids must follow to agree with
    // their place in the list.
    for (size_t i = size_t(p) - 1; i < labels.size(); ++i) labels[i]->m_id = int(i) + 1;
    if (MayWrite()) {
      const std::string prefix = angle ? kAngleLabelPrefix : kLengthLabelPrefix;
      // Clears the records from p up to the old last number before the shifted ones are written.
      // With five labels and p = 2, four remain: keys 2 to 5 are deleted, then 2 to 4 are written
      // with the positions of the former 3 to 5.
      for (size_t number = size_t(p); number <= labels.size() + 1; ++number)
        m_db.DeleteExperimentKey((prefix + std::to_string(number)).c_str());
      const glm::vec3 s = ReadVoxelSize(m_db);
      for (size_t i = size_t(p) - 1; i < labels.size(); ++i)
        m_db.PutExperimentValue((prefix + std::to_string(i + 1)).c_str(),
                                labels[i]->m_secondPosition / s);
    }
  }
  SaveAllMeasurements();
}

// Finds the anchor or angle point closest to a world position and records it for one hand. The
// returned pointer leads to the manager's own slot, so its contents change with the next search
// for that hand or the next change to a list.
MeasuringToolManager::AnchorHighlight* MeasuringToolManager::HighlightNearestAnchor(
    const glm::vec3& worldPoint, BaseProject* project, int hand) {
  AnchorHighlight record;
  ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (t) {
    // The search radius in world units. It shrinks to each closer hit, and since the comparison is
    // strict the first of two equally near points wins, with lengths ahead of angles.
    float best = 0.01f;
    for (LengthMeasurement& measurement : m_lengthMeasurements) {
      for (Anchor& anchor : measurement) {
        const float d = glm::length(worldPoint - t->TransformPositionToWorldSpace(anchor.position));
        if (d < best) {
          best = d;
          record = {&anchor, 1, &measurement, 0};
        }
      }
    }
    for (AngleAnchor& angle : m_angleMeasurements) {
      const glm::vec3* points[3] = {&angle.position, &angle.ref1, &angle.ref2};
      for (int i = 0; i < 3; ++i) {
        const float d = glm::length(worldPoint - t->TransformPositionToWorldSpace(*points[i]));
        if (d < best) {
          best = d;
          // The index says which point of the angle was hit, from 1 for the vertex to 3 for ref2;
          // length anchors use 0 because the target is already the anchor.
          record = {&angle, 2, nullptr, i + 1};
        }
      }
    }
  }
  AnchorHighlight& slot = m_highlights[hand ? 1 : 0];
  // Written even when nothing was close enough, which clears the hand's earlier highlight.
  slot = record;
  // Worked out from both slots, so one hand finding nothing does not hide the other hand's
  // highlight.
  m_hasHighlight = false;
  for (const AnchorHighlight& h : m_highlights)
    if (h.kind != 0 || h.pointIndex != 0) m_hasHighlight = true;
  return &slot;
}

// m_hasHighlight keeps its value until the next search; the drawing loop passes over an empty
// record.
void MeasuringToolManager::ClearHighlight(int hand) {
  m_highlights[hand ? 1 : 0] = AnchorHighlight();
}

// Moves the recorded point in the list only. Nothing is stored or published here, so a drag can
// call it repeatedly and the caller saves when the drag is done. Returns false when the hand holds
// no usable record.
bool MeasuringToolManager::MoveHighlightedPoint(int hand, const glm::vec3& point) {
  const AnchorHighlight& record = m_highlights[hand ? 1 : 0];
  if (!record.target) return false;
  if (record.kind == 1 && record.measurement) {
    static_cast<Anchor*>(record.target)->position = point;
    // The whole polyline is measured again, because a moved anchor changes the segments on both
    // sides and the sums after it. With x = 0, 3, 7 and the middle point moved to 5, the distances
    // become 0, 5, 2 and the sums 0, 5, 7.
    float sum = 0.0f;
    LengthMeasurement& polyline = *record.measurement;
    for (size_t i = 0; i < polyline.size(); ++i) {
      polyline[i].distanceFromPrevious =
          i ? glm::length(polyline[i].position - polyline[i - 1].position) : 0.0f;
      sum += polyline[i].distanceFromPrevious;
      polyline[i].distanceSum = sum;
    }
    return true;
  }
  if (record.kind == 2) {
    auto* angle = static_cast<AngleAnchor*>(record.target);
    // The change is tried on a copy, so the listed angle is replaced only once the result is known
    // to be usable.
    AngleAnchor moved = *angle;
    if (record.pointIndex == 1)
      moved.position = point;
    else if (record.pointIndex == 2)
      moved.ref1 = point;
    else if (record.pointIndex == 3)
      moved.ref2 = point;
    else
      return false;
    moved.angleDegrees = ComputeAngle(moved.ref1, moved.position, moved.ref2);
    // A point dragged onto the vertex has no angle: the angle keeps its last
    // valid shape rather than reading NaN.
    if (std::isfinite(moved.angleDegrees)) *angle = moved;
    return true;
  }
  return false;
}
