/*
 * Manages axis-aligned tracking boxes in world units, each tied to one frame and edited through
 * eight corner handles and twelve edge handles. InjectDB loads the stored boxes, and edits go back
 * to the store through SaveBoundingBox, either directly or deferred to the next Update. The grab
 * callbacks set up in CreateHandles record which handle each hand holds; DragCorner and DragMover
 * read that record, change the box and place its handles again. Update also switches handle
 * visibility with the frame and draws on request. Track hides the handles, works through the boxes
 * behind a process console and then restores the window.
 */
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include <glm/common.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/ProcessConsole/ProcessConsole.h"
#include "serialisation/SBSerialisation.h"

namespace {

// The id follows the last colon directly, which is where AutoTrackerParseId looks for it.
constexpr const char* kAutoTrackerBoxKey = "autoTracking::boxes::";
constexpr const char* kAutoTrackerBoxPrefix = "autoTracking::boxes";

const glm::ivec4 kAutoTrackerCurrentOutline(10, 160, 10, 255);
const glm::ivec4 kAutoTrackerOtherOutline(10, 160, 10, 50);
const glm::ivec4 kAutoTrackerHeldColour(25, 235, 15, 255);
const glm::ivec4 kAutoTrackerGrippedColour(160, 10, 10, 255);
const glm::ivec4 kAutoTrackerHandleColour(158, 43, 17, 255);
constexpr float kAutoTrackerOutlineSize = 0.002f;
constexpr float kAutoTrackerHeldSize = 0.0075f;
constexpr float kAutoTrackerHandleSize = 0.005f;

// The corner number is a bit mask: bit 1 picks max x, bit 2 max y and bit 4 max z. Corner 5 is
// therefore (max.x, min.y, max.z). DragCorner rebuilds corner numbers from the same bits.
glm::vec3 AutoTrackerCornerPosition(const AutoTracker::BoundingBox& box, int corner) {
  return glm::vec3((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                   (corner & 4) ? box.max.z : box.min.z);
}

void AutoTrackerPlace(const InteractivePointPtr& handle, const glm::vec3& position) {
  handle->SetTransform(position, glm::mat4(1.0f));
}

// The last ':'-separated piece of the key as a box id: decimal digits only,
// within int32. Empty text names the fault otherwise.
bool AutoTrackerParseId(const std::string& key, int& id, std::string& fault) {
  const size_t colon = key.rfind(':');
  const std::string piece = colon == std::string::npos ? key : key.substr(colon + 1);
  if (piece.empty() ||
      !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fault = "\"" + piece + "\" is not a box id";
    return false;
  }
  long long value = 0;
  for (char c : piece) {
    // The range is tested after each digit, so a very long number is rejected before the long long
    // can overflow. 2147483647 passes and 2147483648 fails on its last digit.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      fault = "the box id " + piece + " is out of range";
      return false;
    }
  }
  id = static_cast<int>(value);
  return true;
}

}  // namespace

// Maps each mover index to the two corners its edge joins. The corner numbers of a pair differ in
// exactly one bit, so each edge runs along one axis, four edges per axis. The table is a
// function-local static, so references into it stay valid.
const std::map<int, std::pair<int, int>>& AutoTrackerEdgeCorners() {
  static const std::map<int, std::pair<int, int>> table = {
      {0, {0, 1}}, {1, {0, 2}}, {2, {0, 4}}, {3, {7, 6}}, {4, {7, 5}},  {5, {7, 3}},
      {6, {4, 5}}, {7, {4, 6}}, {8, {3, 1}}, {9, {3, 2}}, {10, {1, 5}}, {11, {2, 6}}};
  return table;
}

AutoTracker::AutoTracker(Core* core, bool attachedProject)
    : m_core(core),
      m_isAttachedProject(attachedProject),
      m_handleScene(std::make_shared<ObjectScene>()) {}

AutoTracker::~AutoTracker() = default;

// Returns null without a core, and callers also test the result, since boxes can exist while no
// project is available.
VoxelProject* AutoTracker::GetTrackerProject() const {
  if (!m_core) return nullptr;
  if (m_isAttachedProject) return m_core->GetAttachedProject();
  return BaseProject::ToVoxelProject(m_core->GetProject());
}

// Demo mode and an active multiplayer session block changes to the store. Boxes can still be
// added, edited and removed in memory.
bool AutoTracker::MayWriteStore() const {
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return !(client && client->IsActiveState());
}

// Loading multiplies by this size and saving divides by it, so both must read it in the same way.
// The fallback of 1 leaves the coordinates unscaled.
glm::vec3 AutoTracker::ReadVoxelSize() const {
  if (!m_db.IsOpen()) return glm::vec3(1.0f);
  try {
    return m_db.Get("voxelSize", glm::vec3(1.0f));
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"voxelSize\" cannot be read (%s); (1, 1, 1) is used",
          error.what());
    return glm::vec3(1.0f);
  }
}

std::string AutoTracker::BoxKey(int id) const {
  const std::string tail = kAutoTrackerBoxKey + std::to_string(id);
  char key[1024];
  const int length =
      std::snprintf(key, sizeof key, "%s::%s", m_db.GetCurrentExperiment().c_str(), tail.c_str());
  // snprintf returns the length the full text would need, so this catches a cut-off key, which
  // could name another record. The empty result tells SaveBoundingBox not to write.
  if (length < 0 || length >= static_cast<int>(sizeof key)) return {};
  return key;
}

// ---- Records ----

void AutoTracker::WriteBoundingBoxFields(SB::StreamWriter& stream, const BoundingBox& box) {
  // The order of these seven fields is the stored format. ReadBoundingBoxRecord must read them in
  // the same order, and LoadBoundingBoxRecords accepts just records of kRecordSize bytes, so a new
  // field has to be added in all three places.
  Serialize(stream, box.min.x);
  Serialize(stream, box.min.y);
  Serialize(stream, box.min.z);
  Serialize(stream, box.max.x);
  Serialize(stream, box.max.y);
  Serialize(stream, box.max.z);
  Serialize(stream, box.frameId);
}

AutoTracker::BoundingBox AutoTracker::ReadBoundingBoxRecord(SB::StreamReader& stream) {
  BoundingBox box;
  Serialize(stream, box.min.x);
  Serialize(stream, box.min.y);
  Serialize(stream, box.min.z);
  Serialize(stream, box.max.x);
  Serialize(stream, box.max.y);
  Serialize(stream, box.max.z);
  Serialize(stream, box.frameId);
  return box;
}

// Returns the boxes under their full keys, still in stored units; InjectDB scales them to world
// units. A closed store gives an empty map.
std::map<std::string, AutoTracker::BoundingBox> AutoTracker::LoadBoundingBoxRecords() const {
  std::map<std::string, BoundingBox> records;
  if (!m_db.IsOpen()) return records;
  char prefix[1024];
  const int length = std::snprintf(prefix, sizeof prefix, "%s::%s",
                                   m_db.GetCurrentExperiment().c_str(), kAutoTrackerBoxPrefix);
  // A cut-off prefix could match unrelated keys, so nothing is loaded in that case.
  if (length < 0 || length >= static_cast<int>(sizeof prefix)) return records;
  ProjectIO::DBIterator it(m_db, prefix);
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    const std::string key = it.GetKey();
    // A record of another length is not one of ours (or is damaged): its
    // numbers would be read from the wrong places.
    if (it.GetValueView().size() != kRecordSize) {
      Print(LOG_ERROR, "The tracking box record \"%s\" has %zu bytes instead of %zu; it is skipped",
            key.c_str(), it.GetValueView().size(), kRecordSize);
      continue;
    }
    // The try block sits inside the loop so that one unreadable record does not end the loading of
    // the rest.
    try {
      SB::StreamReader stream(it.GetValueFile());
      records[key] = ReadBoundingBoxRecord(stream);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The tracking box record \"%s\" cannot be read (%s); it is skipped",
            key.c_str(), error.what());
    }
  }
  if (it.HasError()) {
    Print(LOG_ERROR, "Reading the tracking boxes stopped early: %s", it.GetErrorText().c_str());
  }
  return records;
}

// Boxes already in memory are not cleared: a record replaces the box of the same id, and the
// others stay.
void AutoTracker::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  const glm::vec3 voxelSize = ReadVoxelSize();
  for (const auto& [key, record] : LoadBoundingBoxRecords()) {
    int id = -1;
    std::string fault;
    // One bad key costs that box only, not the boxes stored after it.
    if (!AutoTrackerParseId(key, id, fault)) {
      Print(LOG_ERROR, "The tracking box key \"%s\" cannot be used (%s); it is skipped",
            key.c_str(), fault.c_str());
      continue;
    }
    // Creates the entry or reuses the existing one. Keys ending in 7 and 07 both parse to id 7, so
    // the later one overwrites the earlier.
    BoundingBox& box = m_boundingBoxes[id];
    // Stored bounds are in voxels. A stored x of 10 with a voxel size of 0.5 becomes 5 in the
    // world.
    box.min = record.min * voxelSize;
    box.max = record.max * voxelSize;
    box.frameId = record.frameId;
    CreateHandles(id);
  }
}

// Converts a copy back to voxels and writes it under the current experiment's key; the box in
// memory stays in world units.
void AutoTracker::SaveBoundingBox(int id) {
  if (!MayWriteStore()) return;
  auto found = m_boundingBoxes.find(id);
  VLASSERT(found != m_boundingBoxes.end(), "No tracking box with id %d", id);
  if (found == m_boundingBoxes.end() || !m_db.IsOpen()) return;
  BoundingBox stored;
  // The reverse of the scaling in InjectDB: a world x of 5 with a voxel size of 0.5 is stored as
  // 10.
  const glm::vec3 reciprocal = 1.0f / ReadVoxelSize();
  stored.min = found->second.min * reciprocal;
  stored.max = found->second.max * reciprocal;
  stored.frameId = found->second.frameId;
  const std::string key = BoxKey(id);
  if (key.empty()) {
    Print(LOG_ERROR, "The key of tracking box %d is too long; the box is not stored", id);
    return;
  }
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  {
    // The inner scope ends the writer's life before the handle's bytes are read for the store.
    SB::StreamWriter stream(handle);
    WriteBoundingBoxFields(stream, stored);
  }
  if (!m_db.PutValue(key.c_str(), std::string_view(handle.GetPointerConst(), handle.GetSize()))) {
    Print(LOG_ERROR, "The tracking box %d could not be stored under \"%s\"", id, key.c_str());
  }
}

// Notes the id and leaves the write to the next Update. There is one slot, so a second call before
// that Update replaces the first id.
void AutoTracker::SetBoxToSave(int id) { m_boxToSave = id; }

// ---- Boxes ----

glm::vec3 AutoTracker::ClampToVolume(const glm::vec3& point) const {
  VoxelProject* project = GetTrackerProject();
  const ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!placement) return point;
  const auto [e1, e2] = placement->GetBoundingBox();
  // Sorting the two corners per axis gives glm::clamp a lower bound that does not exceed the upper
  // one, whichever way round the transformation returns them.
  const glm::vec3 lo = glm::min(e1, e2);
  const glm::vec3 hi = glm::max(e1, e2);
  return glm::clamp(point, lo, hi);
}

// Takes two opposite corners in any order and returns the new box's id, or -1 without a placed
// project. The lowest free id is used, so with 0, 1 and 3 taken the new box gets 2, and the id of
// a removed box can come back.
int AutoTracker::AddBoundingBox(const glm::vec3& first, const glm::vec3& second) {
  VoxelProject* project = GetTrackerProject();
  const ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!placement) {
    Print(LOG_WARNING, "A tracking box needs an open volume project; none was added");
    return -1;
  }
  // 1.
  int id = 0;
  while (m_boundingBoxes.count(id)) ++id;
  // 2.
  BoundingBox& box = m_boundingBoxes[id];
  box = BoundingBox{};
  box.min = first;
  box.max = second;
  box.frameId = project->GetCurrentFrameId();
  // 3.
  glm::vec3 low = ClampToVolume(glm::min(first, second));
  glm::vec3 high = ClampToVolume(glm::max(first, second));
  // 4. 5 % of the stack's diagonal on every axis.
  const glm::vec3 stack = project->GetStackSize();
  // 0.0025 is 0.05 squared and sits inside the root. A stack of 200 x 100 x 200 has a diagonal of
  // 300, which gives s = 15.
  const float s = std::sqrt(0.0025f * (stack.x * stack.x + stack.y * stack.y + stack.z * stack.z));
  // 5. A thin box lying on a face grows into the volume.
  const auto [e1, e2] = placement->GetBoundingBox();
  const glm::vec3 bbMin = glm::min(e1, e2);
  const glm::vec3 bbMax = glm::max(e1, e2);
  for (int a = 0; a < 3; ++a) {
    if (high[a] - low[a] >= s) continue;
    // Grows a thin box just where a box of size s starting at its low side would stick out of the
    // volume. With s = 15 and an upper face at 100, 95 to 100 becomes 85 to 100, while 40 to 42
    // stays as it is.
    if (low[a] + s > bbMax[a]) {
      low[a] = bbMax[a] - s;
    } else if (high[a] - s < bbMin[a]) {
      high[a] = bbMin[a] + s;
    }
  }
  // 6.
  box.min = ClampToVolume(low);
  // Clamping again is needed because s can exceed the volume's thickness. On an axis from 0 to 10
  // with s = 15, the low side could have been moved to -5.
  box.max = ClampToVolume(high);
  // 7.
  CreateHandles(id);
  // Writes the box at once rather than through SetBoxToSave, so a save already pending for another
  // box is not replaced.
  SaveBoundingBox(id);
  return id;
}

// Removes the box from memory, its handles from the scene and its record from the store, then
// clears what still refers to the id.
void AutoTracker::RemoveBoundingBox(int id) {
  m_boundingBoxes.erase(id);
  m_handleScene->ClearGroup(std::to_string(id));
  if (MayWriteStore() && m_db.IsOpen())
    m_db.DeleteExperimentKey((kAutoTrackerBoxKey + std::to_string(id)).c_str());
  // DragCorner and DragMover look up the grabbed id with at(), which throws for a missing box. As
  // ids are reused, a leftover grab could also take hold of a new box.
  for (int hand = 0; hand < 2; ++hand) {
    if (m_grabbedCorner[hand].first == id) m_grabbedCorner[hand] = {-1, -1};
    if (m_grabbedMover[hand].first == id) m_grabbedMover[hand] = {-1, -1};
  }
  // Without this the pending save could be applied to a new box that was given the same id.
  if (m_boxToSave == id) m_boxToSave = -1;
}

void AutoTracker::RemoveAllBoundingBoxes() {
  for (const auto& [id, box] : m_boundingBoxes) {
    m_handleScene->ClearGroup(std::to_string(id));
    if (MayWriteStore() && m_db.IsOpen())
      m_db.DeleteExperimentKey((kAutoTrackerBoxKey + std::to_string(id)).c_str());
  }
  // Cleared after the loop, which still needs the ids to find the handle groups and store keys.
  m_boundingBoxes.clear();
  for (int hand = 0; hand < 2; ++hand) {
    m_grabbedCorner[hand] = {-1, -1};
    m_grabbedMover[hand] = {-1, -1};
  }
  m_boxToSave = -1;
}

// ---- Handles ----

void AutoTracker::CreateHandles(int id) {
  // The box must already be in the map, as at() throws otherwise. Its min, max and frameId must be
  // set too, because handle positions and visibility come from them.
  BoundingBox& box = m_boundingBoxes.at(id);
  const std::string group = std::to_string(id);
  // A box loaded again over one of the same id keeps one set of handles.
  m_handleScene->ClearGroup(group);
  box.corners.assign(8, nullptr);
  for (int i = 0; i < 8; ++i) {
    auto point = std::make_shared<InteractivePoint>();
    AutoTrackerPlace(point, AutoTrackerCornerPosition(box, i));
    // The callbacks capture the id and index by value and the tracker by pointer, so they must not
    // run after the tracker is gone. Each grab clears the same hand's other kind of grab, so a
    // hand holds a corner or a mover, not both.
    point->SetOnGrab([this, id, i](bool primary) {
      m_grabbedCorner[HandSlot(primary)] = {id, i};
      m_grabbedMover[HandSlot(primary)] = {-1, -1};
    });
    point->SetOnRelease([this](bool primary) { m_grabbedCorner[HandSlot(primary)] = {-1, -1}; });
    box.corners[i] = point;
    m_handleScene->AddObject(point, group);
  }
  box.movers.assign(12, nullptr);
  for (int i = 0; i < 12; ++i) {
    const auto& [c0, c1] = AutoTrackerEdgeCorners().at(i);
    auto point = std::make_shared<InteractivePoint>();
    // The midpoint is taken from the corner handles, so the corners have to be built first.
    AutoTrackerPlace(point, 0.5f * (box.corners[c0]->m_position + box.corners[c1]->m_position));
    point->SetOnGrab([this, id, i](bool primary) {
      m_grabbedMover[HandSlot(primary)] = {id, i};
      m_grabbedCorner[HandSlot(primary)] = {-1, -1};
    });
    point->SetOnRelease([this](bool primary) { m_grabbedMover[HandSlot(primary)] = {-1, -1}; });
    box.movers[i] = point;
    m_handleScene->AddObject(point, group);
  }
  VoxelProject* project = GetTrackerProject();
  // The handles start out visible just when the box belongs to the current frame; without a
  // project they start hidden. Update switches them later when the frame changes.
  m_handleScene->SetGroupVisibility(group, project && box.frameId == project->GetCurrentFrameId());
}

// Moves the existing handles to match the box's bounds and keeps their callbacks. A box without a
// full set of handles is left alone.
void AutoTracker::PlaceHandles(BoundingBox& box) {
  if (box.corners.size() != 8 || box.movers.size() != 12) return;
  // The corners go first because the movers below are placed halfway between them.
  for (int i = 0; i < 8; ++i) AutoTrackerPlace(box.corners[i], AutoTrackerCornerPosition(box, i));
  for (int i = 0; i < 12; ++i) {
    const auto& [c0, c1] = AutoTrackerEdgeCorners().at(i);
    AutoTrackerPlace(box.movers[i],
                     0.5f * (box.corners[c0]->m_position + box.corners[c1]->m_position));
  }
}

// Returns {box id, corner index}, or {-1, -1} when that hand holds no corner.
AutoTracker::Grab AutoTracker::GetGrabbedCorner(bool primaryHand) const {
  return m_grabbedCorner[HandSlot(primaryHand)];
}
AutoTracker::Grab AutoTracker::GetGrabbedMover(bool primaryHand) const {
  return m_grabbedMover[HandSlot(primaryHand)];
}
// Writes the slot directly: no grab callback runs, and a mover held by the same hand is not
// cleared.
void AutoTracker::SetGrabbedCorner(int id, int corner, bool primaryHand) {
  m_grabbedCorner[HandSlot(primaryHand)] = {id, corner};
}
void AutoTracker::SetGrabbedMover(int id, int mover, bool primaryHand) {
  m_grabbedMover[HandSlot(primaryHand)] = {id, mover};
}
// Update reads this flag to choose the colour of the handle that hand holds.
void AutoTracker::SetGripping(bool value, bool primaryHand) {
  m_gripping[HandSlot(primaryHand)] = value;
}

// ---- Editing ----

void AutoTracker::DragCorner(const glm::vec3& point, bool primaryHand) {
  // 1.
  const glm::vec3 p = ClampToVolume(point);
  // 2.
  const int hand = HandSlot(primaryHand);
  // Copies the pair, so id and k keep their values while the callbacks below change the slot.
  const auto [id, k] = m_grabbedCorner[hand];
  if (id < 0) return;
  BoundingBox& box = m_boundingBoxes.at(id);
  if (box.corners.size() != 8) return;
  // 3.
  const glm::vec3 h = box.corners.at(k)->m_position;
  // 4.
  glm::vec3 other;
  for (int a = 0; a < 3; ++a) {
    // Finds out per axis which bound the handle lies on. A handle that is not at min lies at max,
    // so max follows the hand and min stays fixed, and the other way round. The exact comparison
    // relies on handles being placed at the box's own bounds. `other` collects the fixed corner
    // opposite the hand.
    if (box.min[a] != h[a]) {
      box.max[a] = p[a];
      other[a] = box.min[a];
    } else {
      box.min[a] = p[a];
      other[a] = box.max[a];
    }
  }
  // 5.
  const int n = (p.x > other.x ? 1 : 0) + (p.y > other.y ? 2 : 0) + (p.z > other.z ? 4 : 0);
  // 6. Through the opposite face: the hand now holds the corner it became.
  if (n != k) {
    // Reached when the hand has crossed a fixed side. In a box from x = 0 to 10, dragging corner 1
    // to x = -3 sets max.x to -3 and keeps 0 as the fixed side. Bit 1 drops out and the hand now
    // holds corner 0.
    InteractivePoint& from = *box.corners.at(k);
    bool& fromFlag = primaryHand ? from.m_isGrabbedByPrimary : from.m_isGrabbedBySecondary;
    if (fromFlag) {
      if (from.m_onRelease) from.m_onRelease(primaryHand);
      fromFlag = false;
    }
    // Must come after the release callback, which resets this slot to {-1, -1}.
    m_grabbedCorner[hand] = {id, n};
    InteractivePoint& to = *box.corners.at(n);
    bool& toFlag = primaryHand ? to.m_isGrabbedByPrimary : to.m_isGrabbedBySecondary;
    if (!toFlag) {
      if (to.m_onGrab) to.m_onGrab(primaryHand);
      toFlag = true;
    }
    // Set once more so that the slot names the new corner whatever the grab callback did.
    m_grabbedCorner[hand] = {id, n};
    // After a crossing min can exceed max. Sorting gives -3 to 0 in the example above, and
    // PlaceHandles then puts corner n under the hand.
    const glm::vec3 lo = glm::min(box.min, box.max);
    const glm::vec3 hi = glm::max(box.min, box.max);
    box.min = lo;
    box.max = hi;
  }
  // 7.
  PlaceHandles(box);
}

// Returns the nearest mover position that keeps the whole box inside the volume, not just the
// mover. Without a grab, handles or a placed project the target comes back unchanged.
glm::vec3 AutoTracker::ClampMove(const glm::vec3& target, bool primaryHand) const {
  const auto [id, k] = m_grabbedMover[HandSlot(primaryHand)];
  if (id < 0) return target;
  const BoundingBox& box = m_boundingBoxes.at(id);
  const auto& [c0, c1] = AutoTrackerEdgeCorners().at(k);
  if (box.corners.size() != 8) return target;
  VoxelProject* project = GetTrackerProject();
  const ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!placement) return target;
  const auto [e1, e2] = placement->GetBoundingBox();
  const glm::vec3 a = box.corners[c0]->m_position;
  const glm::vec3 b = box.corners[c1]->m_position;
  glm::vec3 t = target;
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = std::min(box.min[axis], box.max[axis]);
    const float w = std::abs(box.max[axis] - box.min[axis]);
    const float half = 0.5f * std::abs(a[axis] - b[axis]);
    float up = 0.0f;
    float down = 0.0f;
    // up and down are the distances from the mover to the box's upper and lower sides on this
    // axis. Along its edge the mover sits in the middle, half the length from each end. Across the
    // edge it lies on one side, so the full width w reaches to the other.
    if (a[axis] == lo) {
      if (b[axis] != lo) {
        up = half;
        down = -half;
      } else {
        up = w;
        down = 0.0f;
      }
    } else if (b[axis] != lo) {
      up = 0.0f;
      down = -w;
    } else {
      up = half;
      down = -half;
    }
    const float larger = std::max(e1[axis], e2[axis]);
    const float smaller = std::min(e1[axis], e2[axis]);
    // For a box 10 wide held on its lower side, up is 10. With the volume ending at 100, a target
    // of 95 is pulled back to 90.
    if (t[axis] + up > larger) t[axis] = larger - up;
    if (t[axis] + down < smaller) t[axis] = smaller - down;
  }
  return t;
}

void AutoTracker::DragMover(const glm::vec3& point, bool primaryHand) {
  // 1.
  const auto [id, k] = m_grabbedMover[HandSlot(primaryHand)];
  if (id < 0) return;
  BoundingBox& box = m_boundingBoxes.at(id);
  if (box.movers.size() != 12) return;
  // 2.
  const glm::vec3 t = ClampMove(point, primaryHand);
  // 3.
  const glm::vec3 d = t - box.movers.at(k)->m_position;
  // Both bounds shift by the same amount, so the box moves without being resized. The step is
  // measured from the mover's current position, which brings the mover to t when the handles are
  // placed.
  box.min += d;
  box.max += d;
  // 4.
  PlaceHandles(box);
}

// ---- Per frame ----

bool AutoTracker::IsHeld(int id, int index, bool corner, int hand) const {
  const Grab& grab = corner ? m_grabbedCorner[hand] : m_grabbedMover[hand];
  return grab.first == id && grab.second == index;
}

// Expected once per frame. The pending save comes before the project test, so it is handled even
// when no project is available.
void AutoTracker::Update(GeometryRenderer* renderer) {
  // 1.
  if (m_boxToSave >= 0) {
    // The box may have been removed since SetBoxToSave, and SaveBoundingBox asserts that its id
    // exists. The slot is cleared either way, so a failed write is not retried.
    if (m_boundingBoxes.count(m_boxToSave)) SaveBoundingBox(m_boxToSave);
    m_boxToSave = -1;
  }
  // 2.
  VoxelProject* project = GetTrackerProject();
  // Returning here leaves a draw request set, so it is served by a later Update that has a
  // project.
  if (!project) return;
  // 3.
  const int f = project->GetCurrentFrameId();
  // Visibility is touched just when the frame changes, and just for boxes of the frame left or the
  // frame entered. Boxes added in between got theirs from CreateHandles.
  if (f != m_lastFrame) {
    for (const auto& [id, box] : m_boundingBoxes) {
      if (box.frameId == m_lastFrame) {
        m_handleScene->SetGroupVisibility(std::to_string(id), false);
      } else if (box.frameId == f) {
        m_handleScene->SetGroupVisibility(std::to_string(id), true);
      }
    }
    m_lastFrame = f;
  }
  // 4.
  if (m_drawRequested && renderer) {
    const glm::mat4 identity(1.0f);
    for (const auto& entry : m_boundingBoxes) {
      // Named copies: a lambda below uses the id, and clang before 16 cannot
      // capture a structured binding.
      const auto id = entry.first;
      const auto& box = entry.second;
      // Boxes of other frames get an outline with low alpha and no handles.
      if (box.frameId != f) {
        renderer->AddBoxOutline(nullptr, box.min, box.max, identity, -1.0f, kAutoTrackerOutlineSize,
                                kAutoTrackerOtherOutline);
        continue;
      }
      renderer->AddBoxOutline(nullptr, box.min, box.max, identity, -1.0f, kAutoTrackerOutlineSize,
                              kAutoTrackerCurrentOutline);
      auto addHandle = [&](const InteractivePointPtr& handle, int index, bool corner) {
        if (!handle) return;
        int holder = -1;
        // Slot 0 is tested first, so when both hands hold the same handle its grip state decides
        // the colour.
        if (IsHeld(id, index, corner, 0)) {
          holder = 0;
        } else if (IsHeld(id, index, corner, 1)) {
          holder = 1;
        }
        if (holder < 0) {
          renderer->AddVertex(handle->m_position, kAutoTrackerHandleSize, kAutoTrackerHandleColour);
        } else {
          renderer->AddVertex(
              handle->m_position, kAutoTrackerHeldSize,
              m_gripping[holder] ? kAutoTrackerGrippedColour : kAutoTrackerHeldColour);
        }
      };
      for (size_t i = 0; i < box.corners.size(); ++i)
        addHandle(box.corners[i], static_cast<int>(i), true);
      for (size_t i = 0; i < box.movers.size(); ++i)
        addHandle(box.movers[i], static_cast<int>(i), false);
      // Called once per box of the current frame, after all of its handle vertices have been
      // added.
      renderer->AddSpheres();
    }
  }
  // 5.
  m_drawRequested = false;
}

// ---- The tracking run ----

void AutoTracker::Track() {
  // 1.
  for (const auto& [id, box] : m_boundingBoxes)
    m_handleScene->SetGroupVisibility(std::to_string(id), false);
  // 2.
  VoxelProject* project = GetTrackerProject();
  // Playback is stopped first, since the current frame read at the end decides which handles come
  // back.
  if (project && project->GetPlayState()) project->SetPlayState(false, true);
  // 3.
  OpenProcessConsole();
  PrintFuncConsole(
      "The Auto Tracker is now working to track the bounding boxes. The GUI window is hidden, but "
      "Velmora is still running!\n");
  PrintFuncConsole(
      "When the prediction has finished, the GUI window will reopen. Please do not close this "
      "console window.\n");
  // 4. The predictor's parameter, for the predictor that runs here.
  const float lambda = ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA");
  (void)lambda;
  // 5.
  const int count = static_cast<int>(m_boundingBoxes.size());
  for (const auto& [id, box] : m_boundingBoxes) {
    // Needs min below max on every axis. An extent that is zero, tiny or negative counts as empty,
    // and the box is skipped.
    const glm::vec3 extent = box.max - box.min;
    constexpr float kAutoTrackerEpsilon = 1.1920929e-7f;
    if (extent.x <= kAutoTrackerEpsilon || extent.y <= kAutoTrackerEpsilon ||
        extent.z <= kAutoTrackerEpsilon) {
      PrintFuncConsole(
          "\nSkipping tracking of box %d/%d because one or more if its dimensions are zero.",
          id + 1, count);
      // Skipping with continue rather than return keeps the steps after the loop, above all
      // RestoreAfterProcessConsole, in reach.
      continue;
    }
    PrintFuncConsole("\nStarting tracking of box %d/%d", id + 1, count);
    VoxelProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
    // The lineage data is loaded again for each box that is not skipped. Without a project or a
    // lineage manager this step does nothing.
    if (current) {
      if (std::shared_ptr<LineageTrackingManager> lineage = current->GetLineageTrackingManager())
        lineage->LoadFromDB();
    }
  }
  // 6.
  const int frame = project ? project->GetCurrentFrameId() : -1;
  // Undoes the hiding at the start for the boxes of the current frame. The handles of other frames
  // stay hidden until Update reaches their frame.
  for (const auto& [id, box] : m_boundingBoxes) {
    if (box.frameId == frame) m_handleScene->SetGroupVisibility(std::to_string(id), true);
  }
  // 7.
  RestoreAfterProcessConsole();
  // 8.
  m_menuRefresh = {true, true};
}
