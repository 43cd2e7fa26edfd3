// Loading landmarks from the project's store and saving them.
//
// Records of the older unordered layout ("landmarks::") are moved to ordered
// keys in one batch: they get the ids after the largest ordered one (1, 2, ...
// in a store that has only the older layout), so no ordered record is ever
// overwritten, and the older keys go in the same batch. A record that cannot
// be read stays where it is, reported, and every other landmark loads.
#include <cctype>
#include <limits>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SBFramework/SBAssert.h"

namespace {

struct LandmarkStoredValue {
  std::string key;     // whole key
  std::string suffix;  // the part after the prefix
  std::string bytes;
};

// Every non-empty value under the experiment's prefix, in key order.
std::vector<LandmarkStoredValue> LandmarkScan(const ProjectIO::DBAccessor& db, const char* prefix) {
  std::vector<LandmarkStoredValue> values;
  const ProjectIO::ComposedKey scope =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), prefix);
  if (!scope.Ok()) return values;
  const size_t prefixBytes = scope.View().size();
  ProjectIO::DBIterator it(db, scope.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    const std::string_view key = it.GetKeyView();
    values.push_back(
        {std::string(key), std::string(key.substr(prefixBytes)), std::string(it.GetValueView())});
  }
  if (it.HasError())
    Print(LOG_ERROR, "The landmarks cannot all be read from the store: %s",
          it.GetErrorText().c_str());
  return values;
}

// The decimal id at the end of a key: digits only, no sign, within int64.
bool LandmarkParseId(const std::string& text, int64_t& id) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const int digit = c - '0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  id = value;
  return true;
}

}  // namespace

void LandmarkManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  LoadFromDB();
}

void LandmarkManager::LoadFromDB() {
  ClearLabelGroup();
  m_pointLandmarks.clear();
  m_patchLandmarks.clear();
  m_lastPlacedLandmark.reset();
  if (!m_db.IsOpen()) return;
  const glm::vec3 voxelSize = ReadVoxelSize();
  const std::string experiment = m_db.GetCurrentExperiment();

  // The ordered records, keyed by the id in their key.
  for (const LandmarkStoredValue& value : LandmarkScan(m_db, kOrderedPrefix)) {
    int64_t id = 0;
    if (!LandmarkParseId(value.suffix, id)) {
      Print(LOG_WARNING, "The landmark key %s does not end in a decimal id; it is skipped",
            ProjectIO::PrintableKey(value.key).c_str());
      continue;
    }
    try {
      auto landmark = std::make_shared<PointLandmark>(LandmarkRecords::DecodePoint(value.bytes));
      // The key's id is the one it is saved and deleted under (a version 2
      // record carries none).
      landmark->id = id;
      m_pointLandmarks[id] = landmark;
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The landmark record %s cannot be read (%s); it is skipped",
            ProjectIO::PrintableKey(value.key).c_str(), error.what());
    }
  }

  // The older layout, moved after the ordered ids (one batch).
  std::vector<ProjectIO::DBAccessor::KeyChange> moves;
  int64_t nextId = m_pointLandmarks.empty() ? 1 : m_pointLandmarks.rbegin()->first + 1;
  for (const LandmarkStoredValue& value : LandmarkScan(m_db, kOlderPrefix)) {
    PointLandmark landmark;
    try {
      landmark = LandmarkRecords::DecodePoint(value.bytes);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The landmark record %s cannot be read (%s); it is left as it is",
            ProjectIO::PrintableKey(value.key).c_str(), error.what());
      continue;
    }
    landmark.id = nextId++;
    landmark.version = k_landmarkVersion;
    const ProjectIO::ComposedKey ordered =
        ProjectIO::ComposedKey::Scoped(experiment, kOrderedPrefix + std::to_string(landmark.id));
    if (!ordered.Ok()) continue;
    moves.push_back({std::string(ordered.View()), LandmarkRecords::Encode(landmark), false});
    moves.push_back({value.key, std::string(), true});
    m_pointLandmarks[landmark.id] = std::make_shared<PointLandmark>(std::move(landmark));
  }
  if (!moves.empty() && StoreWritesAllowed() && !m_db.ApplyChanges(moves))
    Print(LOG_ERROR, "The landmarks of the older layout could not be moved to ordered keys");

  // Patches.
  for (const LandmarkStoredValue& value : LandmarkScan(m_db, kPatchPrefix)) {
    int64_t id = 0;
    if (!LandmarkParseId(value.suffix, id)) {
      Print(LOG_WARNING, "The landmark key %s does not end in a decimal id; it is skipped",
            ProjectIO::PrintableKey(value.key).c_str());
      continue;
    }
    try {
      auto patch = std::make_shared<PatchLandmark>(LandmarkRecords::DecodePatch(value.bytes));
      patch->id = id;
      for (GridPoint& g : patch->grid) {
        g.snapPos /= voxelSize;
        g.interpPos /= voxelSize;
      }
      m_patchLandmarks[id] = patch;
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The landmark record %s cannot be read (%s); it is skipped",
            ProjectIO::PrintableKey(value.key).c_str(), error.what());
    }
  }

  // Back to the physical frame, and the pictures.
  for (const auto& [id, landmark] : m_pointLandmarks) {
    for (PlacementInfo& placement : landmark->placements) {
      placement.position /= voxelSize;
      placement.labelPosition /= voxelSize;
    }
    if (m_core) CreateLabelObjects(landmark);
    if (m_labelFrameBuffer) CreateLabelTexture(LandmarkSelection(landmark));
  }
  m_menusDirty = {true, true};
}

bool LandmarkManager::SaveLandmarkToDB(const PointLandmarkPtr& landmark) {
  return landmark && SaveLandmarkToDB(*landmark);
}

bool LandmarkManager::SaveLandmarkToDB(PointLandmark landmark) {
  if (!StoreWritesAllowed()) return false;
  const glm::vec3 voxelSize = ReadVoxelSize();
  for (PlacementInfo& placement : landmark.placements) {
    placement.position *= voxelSize;
    placement.labelPosition *= voxelSize;
  }
  return PutRecord(kOrderedPrefix + std::to_string(landmark.id), LandmarkRecords::Encode(landmark),
                   landmark.label);
}

bool LandmarkManager::SavePatchToDB(const PatchLandmarkPtr& patch) {
  return patch && SavePatchToDB(*patch);
}

bool LandmarkManager::SavePatchToDB(PatchLandmark patch) {
  if (!StoreWritesAllowed()) return false;
  const glm::vec3 voxelSize = ReadVoxelSize();
  for (GridPoint& g : patch.grid) {
    g.snapPos *= voxelSize;
    g.interpPos *= voxelSize;
  }
  std::string bytes;
  try {
    bytes = LandmarkRecords::Encode(patch);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The patch %s cannot be stored: %s", patch.label.c_str(), error.what());
    return false;
  }
  return PutRecord(kPatchPrefix + std::to_string(patch.id), bytes, patch.label);
}
