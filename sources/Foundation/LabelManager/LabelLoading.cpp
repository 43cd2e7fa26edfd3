// Loading names and placed labels: from the store, where the two older key
// generations are rewritten in the current one, and from a caller's lists.
//
// Every scan reads all its values before any of them is acted on, so a value
// too short for its record stops the load with the stream's error before its
// generation is converted, deleted or shown. Each generation's rewrites and
// deletions go to the store as one batch: a failed write leaves the
// generation as it was, never half converted. A record of the current
// generation already under the key an older one converts to is kept.
//
// Labels whose text is not a label name are deleted from the store, but only
// when the project has names at all: a store without names (an older project,
// or one whose names were never exported) keeps and shows every label, and
// the drawing pass offers their texts as names.
#include <set>
#include <stdexcept>

#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LabelManager/LabelRecords.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"

namespace {

// Every non-empty value under the experiment's key prefix, decoded in key
// order; the first value that cannot be decoded throws.
template <class Record, class Decode>
std::vector<Record> ScanAll(const ProjectIO::DBAccessor& db, const char* prefix, Decode decode) {
  std::vector<Record> records;
  const ProjectIO::ComposedKey scope =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), prefix);
  if (!scope.Ok()) return records;
  ProjectIO::DBIterator it(db, scope.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    try {
      records.push_back(decode(it.GetValueView()));
    } catch (const std::runtime_error& error) {
      Print(LOG_ERROR, "The label record %s cannot be read: %s",
            ProjectIO::PrintableKey(it.GetKeyView()).c_str(), error.what());
      throw;
    }
  }
  if (it.HasError())
    throw std::runtime_error("The labels cannot be read from the store: " + it.GetErrorText());
  return records;
}

// A label already stored in the current generation under the key an older
// record converts to is the same label with more in it (its lead line): it
// is kept, and the older record only removed.
bool HasKey(const ProjectIO::DBAccessor& db, const std::string& key) {
  std::string value;
  if (!db.ReadExisting(key, value)) return false;
  return !value.empty();
}

void ApplyOrThrow(ProjectIO::DBAccessor& db,
                  const std::vector<ProjectIO::DBAccessor::KeyChange>& changes, const char* what) {
  if (changes.empty()) return;
  if (!db.ApplyChanges(changes))
    throw std::runtime_error(std::string("The labels' store could not be updated (") + what + ")");
}

}  // namespace

void LabelManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  LoadLabelsFromDB();
}

void LabelManager::LoadLabelsFromDB() {
  // 1. The names, in key order (creation order for keys made with the time).
  std::vector<std::string> names;
  if (m_db.IsOpen())
    names = ScanAll<std::string>(m_db, LabelRecords::kNamePrefix, LabelRecords::DecodeName);
  // 2. and 3.
  m_availableLabels.clear();
  m_labelTextures.clear();
  m_leadLabelTextures.clear();
  m_placedLabels.clear();
  for (const std::string& name : names) {
    m_availableLabels.push_back(name);
    // One picture per text, even for a name stored twice.
    if (!m_labelTextures.count(name)) CreateLabelTexture(name, false);
  }
  if (!m_db.IsOpen()) {
    m_menusDirty = {true, true};
    return;
  }
  const std::set<std::string> known(names.begin(), names.end());
  const bool pruneUnknown = !known.empty();
  auto isKnown = [&](const std::string& text) { return !pruneUnknown || known.count(text) != 0; };
  using Change = ProjectIO::DBAccessor::KeyChange;

  // 4. Generation 1: anchor and text; converted with the scale 0.0005.
  {
    const std::vector<LabelRecords::PositionText> records = ScanAll<LabelRecords::PositionText>(
        m_db, LabelRecords::kGeneration1Prefix, LabelRecords::DecodeGeneration1);
    std::vector<Change> changes;
    for (const LabelRecords::PositionText& r : records) {
      const std::string oldKey = FullKey(LabelRecords::kGeneration1Prefix +
                                         LabelRecords::PositionSuffix(r.text, r.position));
      if (oldKey.empty()) continue;
      if (isKnown(r.text)) {
        const float scale = LabelRecords::kGeneration1Scale;
        const std::string newKey = FullKey(LabelRecords::kGeneration3Prefix +
                                           LabelRecords::ScaledSuffix(r.text, r.position, scale));
        if (newKey.empty()) continue;
        if (!HasKey(m_db, newKey))
          changes.push_back(
              {newKey, LabelRecords::Encode({3, r.position, r.text, scale, r.position})});
      }
      changes.push_back({oldKey, std::string(), true});
    }
    ApplyOrThrow(m_db, changes, "converting the first generation");
  }
  // 5. Generation 2: anchor, text and scale.
  {
    const std::vector<PlacedLabelInfo> records = ScanAll<PlacedLabelInfo>(
        m_db, LabelRecords::kGeneration2Prefix, LabelRecords::DecodeGeneration2);
    std::vector<Change> changes;
    for (const PlacedLabelInfo& r : records) {
      const std::string suffix = LabelRecords::ScaledSuffix(r.text, r.position, r.scale);
      const std::string oldKey = FullKey(LabelRecords::kGeneration2Prefix + suffix);
      if (oldKey.empty()) continue;
      if (isKnown(r.text)) {
        const std::string newKey = FullKey(LabelRecords::kGeneration3Prefix + suffix);
        if (newKey.empty()) continue;
        if (!HasKey(m_db, newKey))
          changes.push_back(
              {newKey, LabelRecords::Encode({3, r.position, r.text, r.scale, r.position})});
      }
      changes.push_back({oldKey, std::string(), true});
    }
    ApplyOrThrow(m_db, changes, "converting the second generation");
  }
  // 6. Generation 3, the records just converted among them.
  {
    const std::vector<PlacedLeaderLabelInfo> records = ScanAll<PlacedLeaderLabelInfo>(
        m_db, LabelRecords::kGeneration3Prefix, LabelRecords::DecodeGeneration3);
    const glm::vec3 voxel = ReadVoxelSize();
    std::vector<Change> changes;
    std::vector<PlacedLeaderLabelInfo> shown;
    for (const PlacedLeaderLabelInfo& r : records) {
      if (!isKnown(r.text)) {
        const std::string key = FullKey(LabelRecords::kGeneration3Prefix +
                                        LabelRecords::ScaledSuffix(r.text, r.position, r.scale));
        if (!key.empty()) changes.push_back({key, std::string(), true});
        continue;
      }
      shown.push_back({r.version, r.position * voxel, r.text, r.scale, r.secondPosition * voxel});
    }
    ApplyOrThrow(m_db, changes, "removing labels that are no longer names");
    for (const PlacedLeaderLabelInfo& r : shown) {
      m_placedLabels.push_back(r);
      if (r.position != r.secondPosition && !m_leadLabelTextures.count(r.text))
        CreateLabelTexture(r.text, true);
    }
  }
  // 7.
  m_menusDirty = {true, true};
}

void LabelManager::LoadLabels(const std::vector<std::string>& labels,
                              const std::vector<PlacedLeaderLabelInfo>& placedLabels) {
  m_availableLabels.clear();
  m_labelTextures.clear();
  m_leadLabelTextures.clear();
  m_placedLabels.clear();
  for (const std::string& name : labels) {
    m_availableLabels.push_back(name);
    if (!m_labelTextures.count(name)) CreateLabelTexture(name, false);
  }
  for (const PlacedLeaderLabelInfo& r : placedLabels) {
    m_placedLabels.push_back(r);
    if (!m_labelTextures.count(r.text)) CreateLabelTexture(r.text, false);
    if (r.position != r.secondPosition && !m_leadLabelTextures.count(r.text))
      CreateLabelTexture(r.text, true);
  }
}
