// Construction, the store write guard, creation with ids and automatic
// labels, lookup and listing, picking, navigation, deletion and erasure.
#include "Foundation/LandmarkManager/LandmarkManager.h"

#include <limits>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "palette/Palette.h"

// ---------------------------------------------------------------- lifetime

LandmarkManager::LandmarkManager(Core* core, bool isAttachedProject)
    : m_core(core),
      m_isAttachedProject(isAttachedProject),
      m_labelObjectGroup(std::string("landmarkLabels_") + (isAttachedProject ? "1" : "0")) {
  // Pictures need the core's GL context; a store-only manager makes none.
  if (!core || !core->GetGeometryRenderer()) return;
  // The template is loaded once and stays as the pattern: CreateLabelTexture clones it for each
  // picture, so changes made here, such as the hidden circles, carry over to every label drawn.
  m_labelTemplate.reset(GUILoader::GetInstance().LoadDOC(kTemplateFile));
  if (m_labelTemplate) {
    for (const char* name : {"InnerCircle", "OuterCircle"})
      if (GUIWidget* circle = m_labelTemplate->FindChild(name)) circle->SetVisible(false);
  } else {
    Print(LOG_ERROR, "The label template %s cannot be read; landmarks are drawn without labels",
          kTemplateFile);
  }
  // One pixel to begin with: each picture resizes it to its own size.
  m_labelFrameBuffer = std::make_unique<SB::FBO>();
  // CreateLabelTexture returns at once while this pointer is null, so a manager without a
  // renderer, which never gets here, makes no pictures.
  m_labelFrameBuffer->Init(1, 1, false, true, true, false);
}

// The label handles live in the core's object scene and not in this object, so they have to be
// taken out here or they would stay behind in the scene. The core is held as a raw pointer and
// must therefore outlive the manager. The destructor is defined in this file because the header
// only forward declares GUIWidget and SB::FBO, which the unique_ptr members need complete to
// delete.
LandmarkManager::~LandmarkManager() { ClearLabelGroup(); }

// ---------------------------------------------------------------- guard

bool LandmarkManager::StoreWritesAllowed() const {
  // The store is checked before the core, so even a manager without a core is refused while
  // nothing is open.
  if (!m_db.IsOpen()) return false;
  if (!m_core) return true;
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  // A core without a multiplayer client counts as having no session.
  return !(client && client->IsActiveState());
}

glm::vec3 LandmarkManager::ReadVoxelSize() const { return ProjectIO::ReadStoredVoxelSize(m_db); }

// Callers must test for the empty string before using the key, as it is the only sign of failure.
// The text is copied out because the composed key is a local that ends with this call.
std::string LandmarkManager::FullKey(const std::string& key) const {
  const ProjectIO::ComposedKey full =
      ProjectIO::ComposedKey::Scoped(m_db.GetCurrentExperiment(), key);
  if (!full.Ok()) {
    Print(LOG_ERROR, "The landmark key %s does not fit the store's keys",
          ProjectIO::PrintableKey(key).c_str());
    return std::string();
  }
  return std::string(full.View());
}

// Takes the key without its experiment part, for example the ordered prefix followed by an id, and
// scopes it here. The label serves the error line only. The store guard is not checked at this
// level.
bool LandmarkManager::PutRecord(const std::string& key, const std::string& bytes,
                                const std::string& label) {
  const std::string full = FullKey(key);
  if (full.empty()) return false;
  if (!m_db.PutValue(full.c_str(), bytes)) {
    Print(LOG_ERROR, "The landmark %s could not be stored", label.c_str());
    return false;
  }
  return true;
}

// The key is passed on as prefix and id, without going through FullKey: DeleteExperimentKey takes
// it relative to the experiment, whereas PutValue is given the full key. A deletion skipped by the
// guard is silent.
void LandmarkManager::DeleteKeyGuarded(const std::string& key) {
  if (!StoreWritesAllowed()) return;
  if (!m_db.DeleteExperimentKey(key.c_str()))
    Print(LOG_ERROR, "The landmark record %s could not be deleted", key.c_str());
}

void LandmarkManager::ClearLabelGroup() {
  if (!m_core) return;
  if (ObjectScene* scene = m_core->GetObjectScene()) scene->ClearGroup(m_labelObjectGroup);
}

// Takes the handles of one landmark out of the scene and leaves those of the others, unlike
// ClearLabelGroup. The placements keep their labelObject pointers, so this suits a landmark that
// is about to be dropped.
void LandmarkManager::RemoveLabelObjects(PointLandmark& landmark) {
  ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
  if (!scene) return;
  for (PlacementInfo& placement : landmark.placements)
    if (placement.labelObject) scene->RemoveObject(placement.labelObject, m_labelObjectGroup);
}

// ---------------------------------------------------------------- creation

int64_t LandmarkManager::NextPointId() const {
  // The map is ordered by id, so its last entry holds the highest one. Gaps are not filled: with
  // ids 1, 2 and 5 the next is 6. Once 5 is deleted, the next is 3. Patches count separately, so a
  // point and a patch may share an id; their key prefixes keep the records apart.
  return m_pointLandmarks.empty() ? 1 : m_pointLandmarks.rbegin()->first + 1;
}

int64_t LandmarkManager::NextPatchId() const {
  return m_patchLandmarks.empty() ? 1 : m_patchLandmarks.rbegin()->first + 1;
}

// Points and patches share one set of labels here, and the comparison is exact, including case.
bool LandmarkManager::LabelTaken(const std::string& label) const {
  for (const auto& [id, point] : m_pointLandmarks)
    if (point->label == label) return true;
  for (const auto& [id, patch] : m_patchLandmarks)
    if (patch->label == label) return true;
  return false;
}

LandmarkManager::PointLandmarkPtr LandmarkManager::CreateLandmark(const std::string& label,
                                                                  const glm::ivec3& color,
                                                                  bool isMultiPlacement) {
  // The label and colour are taken as given: no check for a duplicate, and black stays black,
  // unlike in CreateLandmarks.
  auto landmark = std::make_shared<PointLandmark>(label, color, isMultiPlacement);
  // The id must be set before the save, since the record is stored under it.
  landmark->id = NextPointId();
  m_pointLandmarks[landmark->id] = landmark;
  SaveLandmarkToDB(landmark);
  return landmark;
}

// Makes count landmarks with automatic labels and returns the last one, or null when count is zero
// or negative. Each one is in the map before the next id is asked for, so the ids keep rising
// through the loop.
LandmarkManager::PointLandmarkPtr LandmarkManager::CreateLandmarks(int count, glm::ivec3 color,
                                                                   bool isMultiPlacement) {
  PointLandmarkPtr last;
  for (int n = 0; n < count; ++n) {
    int64_t i = NextPointId();
    // The number in the label and the id move together. If the highest id is 3 and some landmark
    // is already called LM4, i goes on to 5 and the new landmark is LM5 with id 5. As i only grows
    // from the next free id, it cannot hit an entry already in the map.
    std::string label = "LM" + std::to_string(i);
    while (LabelTaken(label)) label = "LM" + std::to_string(++i);
    // A colour of (0, 0, 0) means "choose one": the palette is then indexed by the id, so
    // landmarks made in one call can differ in colour.
    const glm::ivec3 c = color == glm::ivec3(0) ? GetiVec3Color(static_cast<int>(i)) : color;
    last = std::make_shared<PointLandmark>(label, c, isMultiPlacement);
    last->id = i;
    m_pointLandmarks[i] = last;
    SaveLandmarkToDB(last);
  }
  return last;
}

void LandmarkManager::CreatePatch(const std::string& label, glm::ivec3 color) {
  // The id is fetched first because it also picks the palette colour when none is given. The label
  // is not checked against existing ones.
  const int64_t id = NextPatchId();
  auto patch = std::make_shared<PatchLandmark>(
      label, color == glm::ivec3(0) ? GetiVec3Color(static_cast<int>(id)) : color);
  patch->id = id;
  m_patchLandmarks[id] = patch;
  SavePatchToDB(patch);
}

LandmarkManager::PatchLandmarkPtr LandmarkManager::CreatePatches(int count, glm::ivec3 color) {
  PatchLandmarkPtr last;
  for (int n = 0; n < count; ++n) {
    int64_t i = NextPatchId();
    // The same scheme as in CreateLandmarks, with the patches' own ids. A label held by a point
    // landmark is skipped too.
    std::string label = "PLM" + std::to_string(i);
    while (LabelTaken(label)) label = "PLM" + std::to_string(++i);
    const glm::ivec3 c = color == glm::ivec3(0) ? GetiVec3Color(static_cast<int>(i)) : color;
    last = std::make_shared<PatchLandmark>(label, c);
    last->id = i;
    m_patchLandmarks[i] = last;
    SavePatchToDB(last);
  }
  return last;
}

// ---------------------------------------------------------------- lookup

LandmarkManager::LandmarkSelection LandmarkManager::GetLandmark(const std::string& label) const {
  // Points are searched before patches and each map in id order, so among equal labels the point
  // with the lowest id wins.
  for (const auto& [id, point] : m_pointLandmarks)
    if (point->label == label) return LandmarkSelection(point);
  for (const auto& [id, patch] : m_patchLandmarks)
    if (patch->label == label) return LandmarkSelection(patch);
  return LandmarkSelection();
}

std::vector<LandmarkManager::PointLandmarkPtr> LandmarkManager::GetPointLandmarks() const {
  std::vector<PointLandmarkPtr> list;
  list.reserve(m_pointLandmarks.size());
  for (const auto& [id, point] : m_pointLandmarks) list.push_back(point);
  return list;
}

std::vector<LandmarkManager::PatchLandmarkPtr> LandmarkManager::GetPatchLandmarks() const {
  std::vector<PatchLandmarkPtr> list;
  list.reserve(m_patchLandmarks.size());
  for (const auto& [id, patch] : m_patchLandmarks) list.push_back(patch);
  return list;
}

bool LandmarkManager::DoesLandmarkExist(const LandmarkSelection& selection) const {
  // Compares the objects themselves, not ids or labels. A selection kept from before LoadFromDB is
  // therefore no longer found, even if a landmark with the same id and label was loaded again.
  if (selection.type == 0 && selection.point) {
    for (const auto& [id, point] : m_pointLandmarks)
      if (point == selection.point) return true;
  } else if (selection.type == 1 && selection.patch) {
    for (const auto& [id, patch] : m_patchLandmarks)
      if (patch == selection.patch) return true;
  }
  return false;
}

float LandmarkManager::GetPatchPointRadiusObject() const {
  BaseProject* project = nullptr;
  if (m_core)
    project = m_isAttachedProject ? static_cast<BaseProject*>(m_core->GetAttachedProject())
                                  : BaseProject::ToVoxelProject(m_core->GetProject());
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!transformation) return 0.002f;
  const float scale = transformation->GetDefaultScaleFactor();
  // Written as a negated comparison so that NaN is caught along with zero and negative scales; the
  // division below then has a positive divisor.
  if (!(scale > 0.0f)) return 0.002f;
  // Dividing by the scale cancels it, so the points keep their size when the project is scaled: at
  // a scale of 0.5 the radius is 0.004 in object space, which is 0.002 again once scaled.
  return 0.002f / scale;
}

LandmarkManager::LandmarkSelection LandmarkManager::GetNearestLandmark(const glm::vec3& position,
                                                                       float extraRadius) {
  // 1.
  LandmarkSelection result;
  // Hidden landmarks cannot be picked; the selection stays of type 2, none.
  if (!m_showLandmarks) return result;
  // 2. and 3.
  float best = std::numeric_limits<float>::max();
  for (const auto& [id, point] : m_pointLandmarks) {
    if (!point->isVisible) continue;
    for (size_t i = 0; i < point->placements.size(); ++i) {
      const PlacementInfo& placement = point->placements[i];
      const float d = glm::distance(position, placement.position);
      // A hit has to lie within the placement's own reach and be nearer than the best so far. With
      // radius 0.5, multiplier 2 and extraRadius 0.1 the reach is 1.1, so a distance of 1.0
      // counts. Both comparisons are strict, so on a tie the earlier one stays.
      if (d < placement.radius * m_landmarkSizeMultiplier + extraRadius && d < best) {
        result = LandmarkSelection(point);
        // Picking also changes state: the placement hit becomes the active one, which
        // EraseLandmark later works on.
        point->activePlacementIndex = static_cast<int>(i);
        best = d;
      }
    }
  }
  // 4. and 5.
  const float r = GetPatchPointRadiusObject();
  // best is carried over from the points, so a patch wins only when one of its anchors is strictly
  // nearer than every point placement hit.
  for (const auto& [id, patch] : m_patchLandmarks) {
    // A patch without its mesh in memory is not pickable, even if its grid was loaded.
    if (!patch->targetMesh || !patch->isVisible) continue;
    for (size_t i = 0; i < patch->grid.size(); ++i) {
      const GridPoint& g = patch->grid[i];
      // Only anchors can be picked; the points between them follow from RecalculateGrid.
      if (!g.isAnchor) continue;
      const float d = glm::distance(position, g.snapPos);
      if (d < r * m_landmarkSizeMultiplier + extraRadius && d < best) {
        result = LandmarkSelection(patch);
        patch->activeAnchor = static_cast<int>(i);
        best = d;
      }
    }
  }
  // 6.
  return result;
}

// ---------------------------------------------------------------- navigation

namespace {

// Finds an entry by object identity, for either map. The search is linear, but it does not rely on
// the id inside a selection still matching a key.
template <class Map, class Ptr>
typename Map::const_iterator LandmarkFindByPointer(const Map& map, const Ptr& pointer) {
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->second == pointer) return it;
  return map.end();
}

}  // namespace

LandmarkManager::LandmarkSelection LandmarkManager::GetNextLandmark(
    const LandmarkSelection& current) const {
  // Both lambdas dereference begin(), so each may only be called when its map is known to hold
  // something.
  const auto firstPoint = [&] { return LandmarkSelection(m_pointLandmarks.begin()->second); };
  const auto firstPatch = [&] { return LandmarkSelection(m_patchLandmarks.begin()->second); };
  if (current.type == 2) {
    if (!m_pointLandmarks.empty()) return firstPoint();
    if (!m_patchLandmarks.empty()) return firstPatch();
    return LandmarkSelection();
  }
  if (current.type == 0) {
    auto it = LandmarkFindByPointer(m_pointLandmarks, current.point);
    if (it == m_pointLandmarks.end()) return LandmarkSelection();
    if (++it != m_pointLandmarks.end()) return LandmarkSelection(it->second);
    // After the last point the walk goes on to the patches, and after the last patch back to the
    // points. With points 1 and 2 and patch 1 the order is point 1, point 2, patch 1, point 1.
    // Without patches it wraps within the points, which cannot be empty here because the current
    // one was just found among them.
    return m_patchLandmarks.empty() ? firstPoint() : firstPatch();
  }
  auto it = LandmarkFindByPointer(m_patchLandmarks, current.patch);
  if (it == m_patchLandmarks.end()) return LandmarkSelection();
  if (++it != m_patchLandmarks.end()) return LandmarkSelection(it->second);
  return m_pointLandmarks.empty() ? firstPatch() : firstPoint();
}

LandmarkManager::LandmarkSelection LandmarkManager::GetPreviousLandmark(
    const LandmarkSelection& current) const {
  const auto lastPoint = [&] { return LandmarkSelection(m_pointLandmarks.rbegin()->second); };
  const auto lastPatch = [&] { return LandmarkSelection(m_patchLandmarks.rbegin()->second); };
  // With nothing selected, stepping back starts at the first landmark, just as stepping forward
  // does, and not at the last.
  if (current.type == 2) {
    if (!m_pointLandmarks.empty()) return LandmarkSelection(m_pointLandmarks.begin()->second);
    if (!m_patchLandmarks.empty()) return LandmarkSelection(m_patchLandmarks.begin()->second);
    return LandmarkSelection();
  }
  if (current.type == 0) {
    auto it = LandmarkFindByPointer(m_pointLandmarks, current.point);
    if (it == m_pointLandmarks.end()) return LandmarkSelection();
    // std::prev is valid only because the iterator is known not to be begin().
    if (it != m_pointLandmarks.begin()) return LandmarkSelection(std::prev(it)->second);
    return m_patchLandmarks.empty() ? lastPoint() : lastPatch();
  }
  auto it = LandmarkFindByPointer(m_patchLandmarks, current.patch);
  if (it == m_patchLandmarks.end()) return LandmarkSelection();
  if (it != m_patchLandmarks.begin()) return LandmarkSelection(std::prev(it)->second);
  return m_pointLandmarks.empty() ? lastPatch() : lastPoint();
}

// ---------------------------------------------------------------- deletion

void LandmarkManager::DeleteLandmark(const std::string& label) {
  // Looks at point landmarks only and takes the one with the lowest id when several share the
  // label. A label that only a patch has changes nothing.
  auto it = m_pointLandmarks.begin();
  while (it != m_pointLandmarks.end() && it->second->label != label) ++it;
  if (it == m_pointLandmarks.end()) return;
  PointLandmarkPtr landmark = it->second;
  RemoveLabelObjects(*landmark);
  // Without this reset the shared pointer would keep the deleted landmark alive and
  // GetLastPlacedLandmark would still hand it out.
  if (m_lastPlacedLandmark == landmark) m_lastPlacedLandmark.reset();
  // The record of this very landmark, by the id it is stored under: looked
  // up again by label once it has left the map, it would be a duplicate's
  // or a same-label patch's record that went.
  DeleteKeyGuarded(kOrderedPrefix + std::to_string(it->first));
  // Erasing comes last: the iterator supplies the id for the record's key above and is invalid
  // afterwards.
  m_pointLandmarks.erase(it);
}

// Deletes the stored record only and leaves the maps alone. The id is looked up in memory, so this
// must run while the landmark is still in its map. The first match ends the search, points before
// patches.
void LandmarkManager::DeleteLandmarkFromDB(const std::string& label) {
  if (!StoreWritesAllowed()) return;
  for (const auto& [id, point] : m_pointLandmarks)
    if (point->label == label) return DeleteKeyGuarded(kOrderedPrefix + std::to_string(id));
  for (const auto& [id, patch] : m_patchLandmarks)
    if (patch->label == label) return DeleteKeyGuarded(kPatchPrefix + std::to_string(id));
}

// Uses the id the patch itself carries, so the patch need not be in the map.
void LandmarkManager::DeletePatchFromDB(const PatchLandmarkPtr& patch) {
  if (!patch) return;
  DeleteKeyGuarded(kPatchPrefix + std::to_string(patch->id));
}

void LandmarkManager::DeleteAllPointLandmarks() {
  if (m_db.IsOpen()) {
    // Both point layouts have to go. LoadFromDB moves records of the older layout to ordered keys,
    // so any left behind would come back as landmarks at the next load.
    for (const char* prefix : {kOlderPrefix, kOrderedPrefix})
      if (!m_db.DeleteExperimentKeysWithPrefix(prefix))
        Print(LOG_ERROR, "The landmark records %s* could not be deleted", prefix);
  }
  m_pointLandmarks.clear();
  m_lastPlacedLandmark.reset();
  ClearLabelGroup();
}

void LandmarkManager::DeleteAllPatchLandmarks() {
  if (m_db.IsOpen() && !m_db.DeleteExperimentKeysWithPrefix(kPatchPrefix))
    Print(LOG_ERROR, "The landmark records %s* could not be deleted", kPatchPrefix);
  m_patchLandmarks.clear();
}

void LandmarkManager::DeleteAllLandmarks() {
  DeleteAllPointLandmarks();
  DeleteAllPatchLandmarks();
}

// Removes what was placed, not the landmark: label, colour and id stay and the landmark can be
// placed again. For a point this is the active placement alone, for a patch the whole grid.
void LandmarkManager::EraseLandmark(const LandmarkSelection& selection) {
  if (selection.type == 0 && selection.point) {
    PointLandmark& point = *selection.point;
    PlacementInfo* placement = point.ActivePlacement();
    if (!placement) return;
    // The handle is removed before the erase below, which destroys the placement that this pointer
    // refers to.
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    if (scene && placement->labelObject)
      scene->RemoveObject(placement->labelObject, m_labelObjectGroup);
    // ActivePlacement() returned non-null, so the index is within range. It is not changed
    // afterwards: with three placements and index 1, the former third one becomes active; with
    // index 2 it is past the end and ActivePlacement() then gives null.
    point.placements.erase(point.placements.begin() + point.activePlacementIndex);
    SaveLandmarkToDB(selection.point);
    m_menusDirty = {true, true};
  } else if (selection.type == 1 && selection.patch) {
    PatchLandmark& patch = *selection.patch;
    // An active anchor is required only as a sign that the patch was picked; which anchor it is
    // makes no difference.
    if (patch.activeAnchor < 0) return;
    patch.targetMesh.reset();
    // The name is part of the stored patch while the mesh pointer exists at runtime only, so both
    // have to be cleared for the patch to count as unplaced after a reload.
    patch.targetMeshName.clear();
    patch.grid.clear();
    SavePatchToDB(selection.patch);
  }
}

void LandmarkManager::ClearPlacedLandmarks() {
  for (const auto& [id, point] : m_pointLandmarks) {
    // Landmarks with nothing placed are skipped, which saves a store write for each of them.
    if (point->placements.empty()) continue;
    point->placements.clear();
    SaveLandmarkToDB(*point);
  }
  for (const auto& [id, patch] : m_patchLandmarks) {
    // The name is tested as well as the grid, since a patch may name a mesh without having any
    // grid points.
    if (patch->grid.empty() && patch->targetMeshName.empty()) continue;
    patch->targetMesh.reset();
    patch->targetMeshName.clear();
    patch->grid.clear();
    SavePatchToDB(*patch);
  }
  // One call empties the whole group, so the handles need not be removed placement by placement in
  // the loop above.
  ClearLabelGroup();
}
