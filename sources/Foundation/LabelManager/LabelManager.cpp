// Construction, the store write guard, names and selection, placing, moving
// and deleting labels, the nearest-label search, publication and the
// key-frame re-record.
#include "Foundation/LabelManager/LabelManager.h"

#include <algorithm>
#include <limits>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelRecords.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"

namespace {

// Compares exactly, with no tolerance, so it only matches coordinates that were copied unchanged.
// A point recomputed through a division and a multiplication by the voxel size may differ in its
// last bit and fail here.
bool SameAnchor(const glm::vec3& a, const glm::vec3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

LabelManager::LabelManager(Core* core) : m_core(core) {
  // Pictures need the core's GL context; a store-only manager makes none.
  if (!core || !core->GetGeometryRenderer()) return;
  m_labelTemplate.reset(GUILoader::GetInstance().LoadDOC(kTemplateFile));
  if (!m_labelTemplate)
    Print(LOG_ERROR, "The label template %s cannot be read; labels are drawn without pictures",
          kTemplateFile);
  // One pixel to begin with: each picture resizes it to its own size.
  m_labelFrameBuffer = std::make_unique<SB::FBO>();
  m_labelFrameBuffer->Init(1, 1, false, true, true, false);
}

// Defined here because the header only forward-declares GUIWidget and SB::FBO, and the unique_ptr
// members need the complete types to destroy them.
LabelManager::~LabelManager() = default;

// ---------------------------------------------------------------- guard

bool LabelManager::InLearningModuleMode() const {
  if (!m_core) return false;
  const LearningModuleState* running = m_core->GetLearningModuleState();
  const LearningModuleRecorderState* recording = m_core->GetLearningModuleRecorderState();
  return (running && running->IsRunning()) || (recording && recording->IsRunning());
}

// The order of the tests matters: a closed store refuses even without a core, and the null core is
// answered before anything below uses it. The placing, moving and deleting methods ask here for
// the store part alone; their change to the list in memory happens either way.
bool LabelManager::StoreWritesAllowed() const {
  if (!m_db.IsOpen()) return false;
  if (!m_core) return true;
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  if (client && client->IsActiveState()) return false;
  return !InLearningModuleMode();
}

glm::vec3 LabelManager::ReadVoxelSize() const {
  return ProjectIO::ReadStoredVoxelSize(m_db);
}

// Callers must test for the empty answer before they put the key into a batch.
std::string LabelManager::FullKey(const std::string& key) const {
  const ProjectIO::ComposedKey full =
      ProjectIO::ComposedKey::Scoped(m_db.GetCurrentExperiment(), key);
  if (!full.Ok()) {
    Print(LOG_ERROR, "The label key %s does not fit the store's keys; it is left as it is",
          ProjectIO::PrintableKey(key).c_str());
    return std::string();
  }
  // Built from the view with its length, so a NUL inside a label text stays part of the key.
  return std::string(full.View());
}

// ---------------------------------------------------------------- session

void LabelManager::Publish() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  // The whole list goes out each time, not the single change, so callers must change
  // m_placedLabels before they call this.
  if (client) client->UpdateLabels(m_placedLabels);
}

void LabelManager::UpdateKeyFrame() {
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  if (!keyFrames) return;
  const glm::ivec2 time = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  // A time of (-1, -1) is taken as no key frame to record into. The time is read from the same
  // track that receives the key frame below.
  if (!keyFrames->GetAreKeyFramesActive() || time == glm::ivec2(-1, -1)) return;
  if (std::shared_ptr<ITrack> track =
          keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(time.x, time.y, 0);
}

// ---------------------------------------------------------------- names

std::string LabelManager::GetCurrentLabelText() const {
  // The index is checked at each use because loading replaces the names without touching it: index
  // 4 kept from a longer list is out of range once only 3 names are loaded.
  if (m_labelTextures.empty() || m_currentLabelIndex < 0 ||
      static_cast<size_t>(m_currentLabelIndex) >= m_availableLabels.size())
    return std::string();
  return m_availableLabels[static_cast<size_t>(m_currentLabelIndex)];
}

LabelManager::LabelTexture LabelManager::GetCurrentLabel() {
  if (m_labelTextures.empty() || m_currentLabelIndex < 0 ||
      static_cast<size_t>(m_currentLabelIndex) >= m_availableLabels.size())
    return LabelTexture();
  // operator[] adds an empty record when the name has no picture yet, so this method may grow the
  // map and cannot be const.
  return m_labelTextures[m_availableLabels[static_cast<size_t>(m_currentLabelIndex)]];
}

// Clamps instead of refusing: with 3 names, 7 becomes 2 and -4 becomes 0. With no names n - 1 is
// -1, so an index of 0 or more becomes -1, which the readers of the index reject.
void LabelManager::SetCurrentLabelIndex(int index) {
  const int n =
      static_cast<int>(std::min<size_t>(m_availableLabels.size(), std::numeric_limits<int>::max()));
  if (index > n - 1)
    index = n - 1;
  else if (index < 0)
    index = 0;
  m_currentLabelIndex = index;
  m_menusDirty = {true, true};
}

void LabelManager::SwitchToNextLabel() {
  if (m_availableLabels.empty()) return;
  const long n = static_cast<long>(m_availableLabels.size());
  // Wraps at the end: with 3 names, index 2 gives 3 % 3 = 0. The empty list has to return earlier,
  // since n would be a zero divisor.
  m_currentLabelIndex = static_cast<int>((static_cast<long>(m_currentLabelIndex) + 1) % n);
  m_menusDirty = {true, true};
}

void LabelManager::SwitchToPreviousLabel() {
  if (m_availableLabels.empty()) return;
  const long n = static_cast<long>(m_availableLabels.size());
  // Adding n before subtracting keeps the dividend from going negative at the first name, where
  // C++'s % would give a negative result: with 3 names, index 0 gives (0 + 3 - 1) % 3 = 2.
  m_currentLabelIndex = static_cast<int>((static_cast<long>(m_currentLabelIndex) + n - 1) % n);
  m_menusDirty = {true, true};
}

void LabelManager::ClampIndex() {
  if (m_availableLabels.empty()) return;
  const int n =
      static_cast<int>(std::min<size_t>(m_availableLabels.size(), std::numeric_limits<int>::max()));
  int index = m_currentLabelIndex;
  if (index > n - 1)
    index = n - 1;
  else if (index < 0)
    index = 0;
  // The menus are marked only on a real change, so calling this repeatedly with a valid index does
  // not make them rebuild.
  if (index != m_currentLabelIndex) {
    m_currentLabelIndex = index;
    m_menusDirty = {true, true};
  }
}

// ---------------------------------------------------------------- placing

void LabelManager::PlaceLabel(glm::vec3 position, float scale) {
  if (m_currentLabelIndex < 0 ||
      static_cast<size_t>(m_currentLabelIndex) >= m_availableLabels.size())
    return;
  const std::string text = m_availableLabels[static_cast<size_t>(m_currentLabelIndex)];
  // Checked before the list is touched, so a refused name leaves the list, the store, the session
  // and the key frame unchanged.
  if (!LabelRecords::LabelTextFitsKeys(m_db.GetCurrentExperiment(), text)) {
    Print(LOG_ERROR,
          "The label name \"%s\" (%zu bytes) is too long for the project's keys; it is not placed",
          ProjectIO::PrintableKey(text).c_str(), text.size());
    return;
  }
  // Both anchors start at the same point, which means no lead line; one appears when MoveLabel
  // pulls them apart.
  m_placedLabels.push_back({3, position, text, scale, position});
  if (StoreWritesAllowed()) {
    // The list holds physical units and the store voxel units. With a voxel size of 0.5, a
    // position of 2.0 is stored as 4.0, and loading multiplies it back to 2.0. The key is made
    // from the same q as the record, because later deletions rebuild the key from the position.
    const glm::vec3 q = position / ReadVoxelSize();
    const std::string key =
        FullKey(LabelRecords::kGeneration3Prefix + LabelRecords::ScaledSuffix(text, q, scale));
    if (!key.empty()) m_db.ApplyChanges({{key, LabelRecords::Encode({3, q, text, scale, q})}});
  }
  Publish();
  UpdateKeyFrame();
  // While a learning module runs or is recorded, a name is used up by placing it, and DeleteLabel
  // puts it back. The erase needs the old index, so the reset to 0 comes after it.
  if (InLearningModuleMode()) {
    m_availableLabels.erase(m_availableLabels.begin() + m_currentLabelIndex);
    m_currentLabelIndex = 0;
    m_menusDirty = {true, true};
  }
}

// Changes the label in memory only, so it can be called for each step of a drag; SaveMovedLabel
// then brings the store up to date. The label should point into m_placedLabels, as
// GetNearestLabel's answer does, or the published list will not contain the move.
void LabelManager::MoveLabel(PlacedLeaderLabelInfo* label, bool secondAnchor,
                             const glm::vec3& position) {
  if (label) (secondAnchor ? label->secondPosition : label->position) = position;
  Publish();
  UpdateKeyFrame();
}

void LabelManager::MoveLabelExercise(PlacedLeaderLabelInfo* label, const glm::vec3& position) {
  // Moving both anchors together keeps them equal, so the label never gains a lead line here.
  if (label) label->position = label->secondPosition = position;
  Publish();
  UpdateKeyFrame();
}

void LabelManager::SaveMovedLabel(PlacedLeaderLabelInfo* label, glm::vec3 previousPosition) {
  if (!label || !StoreWritesAllowed()) return;
  const glm::vec3 voxel = ReadVoxelSize();
  // The key contains the first anchor, so the old record can only be found from the position it
  // was stored with. previousPosition is in physical units like the label's own anchors.
  const std::string oldKey =
      FullKey(LabelRecords::kGeneration3Prefix +
              LabelRecords::ScaledSuffix(label->text, previousPosition / voxel, label->scale));
  const std::string newKey =
      FullKey(LabelRecords::kGeneration3Prefix +
              LabelRecords::ScaledSuffix(label->text, label->position / voxel, label->scale));
  // Both keys must be usable, otherwise the old record would be deleted without a replacement. If
  // only the second anchor moved, the two keys are equal, and the write is listed after the
  // deletion.
  if (!oldKey.empty() && !newKey.empty()) {
    const PlacedLeaderLabelInfo stored{label->version, label->position / voxel, label->text,
                                       label->scale, label->secondPosition / voxel};
    // One batch: the label is never absent from the store between the two.
    m_db.ApplyChanges({{oldKey, std::string(), true}, {newKey, LabelRecords::Encode(stored)}});
  }
  Publish();
  UpdateKeyFrame();
}

// The label is taken by value because its text is still read after the erase, which would shift or
// destroy an element the caller had passed by reference.
void LabelManager::DeleteLabel(PlacedLeaderLabelInfo label) {
  // The text is compared too: two labels pinned to one point are told apart
  // by their texts.
  const auto found =
      std::find_if(m_placedLabels.begin(), m_placedLabels.end(), [&](const auto& placed) {
        return SameAnchor(placed.position, label.position) && placed.text == label.text;
      });
  if (found != m_placedLabels.end()) {
    if (StoreWritesAllowed()) {
      // Built from the entry found, not from the argument: the match ignores the scale, but the
      // key includes it. This must come before the erase, which invalidates found.
      const std::string key = FullKey(
          LabelRecords::kGeneration3Prefix +
          LabelRecords::ScaledSuffix(found->text, found->position / ReadVoxelSize(), found->scale));
      // The whole key, not a C string: a text from a peer may hold a NUL,
      // which would cut the key short and name another label's record.
      if (!key.empty()) m_db.ApplyChanges({{key, std::string(), true}});
    }
    m_placedLabels.erase(found);
    Publish();
    UpdateKeyFrame();
  }
  if (InLearningModuleMode()) {
    m_availableLabels.push_back(label.text);
    m_menusDirty = {true, true};
  }
}

void LabelManager::ClearLabels() {
  m_placedLabels.clear();
  // Removes the placed labels' records by their prefix; the label names stay, both in memory and
  // in the store.
  if (StoreWritesAllowed()) m_db.DeleteExperimentKeysWithPrefix(LabelRecords::kGeneration3Prefix);
  Publish();
  UpdateKeyFrame();
}

// ---------------------------------------------------------------- queries

LabelManager::PlacedLeaderLabelInfo* LabelManager::GetNearestLabel(
    glm::vec3 point, ITransformation* transformation) {
  if (!transformation) return nullptr;
  float best = std::numeric_limits<float>::max();
  PlacedLeaderLabelInfo* result = nullptr;
  for (PlacedLeaderLabelInfo& label : m_placedLabels) {
    for (const glm::vec3& anchor : {label.position, label.secondPosition}) {
      const float d = glm::distance(point, transformation->TransformPositionToWorldSpace(anchor));
      // Both comparisons are strict: an anchor exactly at kPickDistance is not picked, and on a
      // tie the earlier label wins. With anchors at 0.03, 0.02 and 0.05, the one at 0.02 is
      // chosen.
      if (d < best && d < kPickDistance) {
        best = d;
        result = &label;
      }
    }
  }
  return result;
}

bool LabelManager::GetIsNearestSecondAnchor(PlacedLeaderLabelInfo* label, glm::vec3 point,
                                            ITransformation* transformation) {
  // Without a lead line there is no second anchor to tell apart, so the answer is false; equal
  // distances also count as the first anchor.
  if (!label || !transformation || SameAnchor(label->position, label->secondPosition)) return false;
  const float first =
      glm::distance(point, transformation->TransformPositionToWorldSpace(label->position));
  const float second =
      glm::distance(point, transformation->TransformPositionToWorldSpace(label->secondPosition));
  return first > second;
}

LabelManager::PlacedLeaderLabelInfo* LabelManager::FindPlacedLabel(
    const PlacedLeaderLabelInfo& label) {
  // The version is not compared. As the floats must match exactly, the caller has to pass a copy
  // of the label as it now stands, not one taken before a move.
  for (PlacedLeaderLabelInfo& placed : m_placedLabels)
    if (placed.position == label.position && placed.secondPosition == label.secondPosition &&
        placed.text == label.text && placed.scale == label.scale)
      return &placed;
  return nullptr;
}
