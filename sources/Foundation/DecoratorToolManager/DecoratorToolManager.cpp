// Storing, loading, probing, the session mirror and the drawing of the
// arrow and box decorations.
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"

#include "Foundation/DecoratorToolManager/DecoratorRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <set>
#include <string>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

using namespace DecoratorRecords;

namespace {

// Keeps the arrows and boxes in two lists in physical units, and mirrors each edit to the store in
// voxel units and to the session client as a whole list. The Push, Delete and Clear methods change
// a list, write or delete records unless IsGated forbids it, and end in or pass through SyncArrows
// or SyncBoxes. Update first takes over a new shared state, then draws, then drops the selection,
// so a selection has to be probed and used between two updates.
constexpr const char* kArrowPrefix = "arrowDecorations::";
constexpr const char* kBoxPrefix = "boxDecorations::";
constexpr const char* kArrowCountKey = "m_arrow_count";
constexpr const char* kBoxCountKey = "m_box_count";
constexpr const char* kNextArrowKey = "m_next_arrow_id";
constexpr const char* kNextBoxKey = "m_next_box_id";
// Places of the two lists in the shared state's slot table, as ReceiveWorldStateDecorations reads
// them.
constexpr size_t kArrowSection = 9;
constexpr size_t kBoxSection = 10;

// Leaves out isSelected, which is a local, per-frame mark: a list that differs only in selection
// counts as unchanged and is not replaced. Floats are compared exactly, so a NaN makes an arrow
// differ even from its own copy.
bool SameArrow(const DecoratorToolManager::Arrow& x, const DecoratorToolManager::Arrow& y) {
  return x.a == y.a && x.b == y.b && x.threshold_along[0] == y.threshold_along[0] &&
         x.threshold_along[1] == y.threshold_along[1] && x.color == y.color &&
         x.alternativeColor == y.alternativeColor && x.length == y.length &&
         x.aRadius == y.aRadius && x.bRadius == y.bRadius && x.id == y.id;
}

bool SameBox(const DecoratorToolManager::Box& x, const DecoratorToolManager::Box& y) {
  return x.min == y.min && x.max == y.max && x.color == y.color &&
         x.alternativeColor == y.alternativeColor && x.edgeRadius == y.edgeRadius && x.id == y.id;
}

// A received list is taken only when its count fits the bytes the section
// holds: the stream reader bounds it too, this says which section is wrong.
template <class R>
bool ReadSection(const StateSync::StateSlotTable& slots, size_t index, std::vector<R>& out) {
  // A section that yields no list counts as an empty one and returns true, so the caller then
  // clears its local decorations.
  if (!slots.GetSection(index, out)) {
    out.clear();
    return true;
  }
  const uint64_t bytes = slots.SectionSize(index);
  // Four bytes are set aside ahead of the records. The test for fewer than 4 must come first,
  // because the unsigned subtraction would wrap to a huge size. With room for three records, a
  // list of four is refused; spare bytes at the end are accepted.
  if (bytes < 4 || (bytes - 4) / R::kEncodedSize < out.size()) {
    Print(LOG_ERROR, "Shared section %zu claims more decorations than it holds; it is ignored",
          index);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- store

bool DecoratorToolManager::IsGated() const {
  // Without a core the manager serves a project-level import or edit, which
  // always writes.
  if (!m_core) return false;
  // While gated, edits still change the lists in memory and still reach the client; only the store
  // is left alone.
  if (ConfigManager::GetBoolVariable("demoMode")) return true;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  return client && client->IsActiveState();
}

glm::vec3 DecoratorToolManager::ReadVoxelSize() const { return VoxelSizeOf(m_db); }

bool DecoratorToolManager::PutRecord(const char* key, const std::string& bytes) {
  if (!m_db.IsOpen()) return false;
  // The key is scoped here, so callers pass the bare prefix and id, just as they do to DeleteKey.
  const ProjectIO::ComposedKey full = m_db.ScopedKey(key);
  return full.Ok() && m_db.PutValue(full.c_str(), bytes);
}

void DecoratorToolManager::DeleteKey(const char* key) {
  if (m_db.IsOpen()) m_db.DeleteExperimentKey(key);
}

void DecoratorToolManager::SyncArrows() {
  // Only the counters are written here; the records themselves are written or deleted by the
  // calling edit. The client gets the full list even when gated, so a removed arrow is simply
  // absent from what it receives.
  if (!IsGated() && m_db.IsOpen()) {
    m_db.PutExperimentInt(kArrowCountKey, m_arrow_count);
    m_db.PutExperimentInt(kNextArrowKey, m_next_arrow_id);
  }
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateArrowDecorations(m_arrows);
}

void DecoratorToolManager::SyncBoxes() {
  if (!IsGated() && m_db.IsOpen()) {
    m_db.PutExperimentInt(kBoxCountKey, m_box_count);
    m_db.PutExperimentInt(kNextBoxKey, m_next_box_id);
  }
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateBoxDecorations(m_boxes);
}

// ---------------------------------------------------------------- editing

void DecoratorToolManager::PushArrow(const glm::vec4& a, const glm::vec4& b, float radius,
                                     const glm::ivec4& color) {
  // The largest id is never given out, since the id + 1 below would overflow. NextId clamps to the
  // same value when loading, which makes this the mark of a full range.
  if (m_next_arrow_id == std::numeric_limits<int32_t>::max()) {
    Print(LOG_ERROR, "Every arrow id is in use; the arrow is not added");
    return;
  }
  const int id = m_next_arrow_id;
  ++m_arrow_count;
  m_next_arrow_id = id + 1;
  Arrow arrow;
  arrow.a = a;
  arrow.b = b;
  arrow.threshold_along[0] = 0.0f;
  arrow.threshold_along[1] = 1.0f;
  arrow.color = color;
  arrow.alternativeColor = glm::ivec4(255);
  arrow.length = Length3(a, b);
  arrow.aRadius = 0.001f;
  arrow.bRadius = radius;
  arrow.isSelected = false;
  arrow.id = id;
  m_arrows.push_back(arrow);
  if (!IsGated() && m_db.IsOpen()) {
    const glm::vec3 voxelSize = ReadVoxelSize();
    // Only the copy is converted; the list keeps physical units for drawing and probing. The
    // length is measured again because the voxel size may differ per axis, so no single factor
    // would convert it.
    Arrow stored = arrow;
    stored.a = Divided(a, voxelSize);
    stored.b = Divided(b, voxelSize);
    stored.length = Length3(stored.a, stored.b);
    PutRecord(Key(kArrowPrefix, id).c_str(), Encode(stored));
  }
  SyncArrows();
}

void DecoratorToolManager::PushBox(const glm::vec4& corner1, const glm::vec4& corner2,
                                   float edgeRadius, const glm::ivec4& color) {
  if (m_next_box_id == std::numeric_limits<int32_t>::max()) {
    Print(LOG_ERROR, "Every box id is in use; the box is not added");
    return;
  }
  const int id = m_next_box_id;
  ++m_box_count;
  m_next_box_id = id + 1;
  Box box;
  // Sorts the corners per axis, which the inside test of SelectBox relies on: (2, 0, 5) and (1, 3,
  // 4) become min (1, 0, 4) and max (2, 3, 5).
  box.min = glm::vec4(glm::min(glm::vec3(corner1), glm::vec3(corner2)), 1.0f);
  box.max = glm::vec4(glm::max(glm::vec3(corner1), glm::vec3(corner2)), 1.0f);
  box.color = color;
  box.alternativeColor = glm::ivec4(255);
  box.edgeRadius = edgeRadius;
  box.isSelected = false;
  box.id = id;
  m_boxes.push_back(box);
  if (!IsGated() && m_db.IsOpen()) {
    const glm::vec3 voxelSize = ReadVoxelSize();
    Box stored = box;
    stored.min = Divided(box.min, voxelSize);
    stored.max = Divided(box.max, voxelSize);
    PutRecord(Key(kBoxPrefix, id).c_str(), Encode(stored));
  }
  SyncBoxes();
}

void DecoratorToolManager::SelectArrow(const glm::vec4& point) {
  // Accepts a point within bRadius of the axis, between the two thresholds along it. With the tip
  // at the origin, the tail at (0, 0, 2) and p at (0.1, 0, 0.5), along is 1, t is 1 / 4 = 0.25 and
  // d is 0.2 / 2 = 0.1, so a bRadius of 0.1 or more should select it, up to float rounding.
  const glm::vec3 p(point);
  for (Arrow& arrow : m_arrows) {
    const glm::vec3 a(arrow.a);
    const glm::vec3 b(arrow.b);
    // The projection's place along the arrow: 0 at the tip, 1 at the tail.
    const float along = glm::dot(a - b, a - p);
    const double length = arrow.length;
    const float t = static_cast<float>(static_cast<double>(along) / (length * length));
    // Written so that an unordered t (a zero-length arrow) fails.
    if (!(t >= arrow.threshold_along[0] && t <= arrow.threshold_along[1])) continue;
    // The cross product's length is the parallelogram's area; divided by its base, the arrow
    // length, it gives the distance from the axis.
    const float d = glm::length(glm::cross(b - a, p - a)) * (1.0f / arrow.length);
    if (d <= arrow.bRadius) arrow.isSelected = true;
  }
}

void DecoratorToolManager::SelectBox(const glm::vec4& point) {
  for (Box& box : m_boxes) {
    const bool inside = box.min.x <= point.x && point.x <= box.max.x && box.min.y <= point.y &&
                        point.y <= box.max.y && box.min.z <= point.z && point.z <= box.max.z;
    // Only ever adds to the selection, so several points can be probed in one frame; faces of the
    // box count as inside.
    box.isSelected = box.isSelected || inside;
  }
}

void DecoratorToolManager::UnselectAll() {
  for (Arrow& arrow : m_arrows) arrow.isSelected = false;
  for (Box& box : m_boxes) box.isSelected = false;
}

void DecoratorToolManager::DeleteSelectedArrows() {
  // Asked once, so one pass treats all its records alike. The next id is not lowered, so a deleted
  // arrow's id is not handed out again by this call.
  const bool gated = IsGated();
  std::vector<Arrow> kept;
  kept.reserve(m_arrows.size());
  for (const Arrow& arrow : m_arrows) {
    if (!arrow.isSelected) {
      kept.push_back(arrow);
      continue;
    }
    --m_arrow_count;
    if (!gated) DeleteKey(Key(kArrowPrefix, arrow.id).c_str());
  }
  m_arrows = std::move(kept);
  SyncArrows();
}

void DecoratorToolManager::DeleteSelectedBoxes() {
  const bool gated = IsGated();
  std::vector<Box> kept;
  kept.reserve(m_boxes.size());
  for (const Box& box : m_boxes) {
    if (!box.isSelected) {
      kept.push_back(box);
      continue;
    }
    --m_box_count;
    if (!gated) DeleteKey(Key(kBoxPrefix, box.id).c_str());
  }
  m_boxes = std::move(kept);
  SyncBoxes();
}

void DecoratorToolManager::ClearArrows() {
  m_arrows.clear();
  m_arrow_count = 0;
  // Numbering restarts at 0, which is possible because every stored record under the prefix goes
  // as well, unless gated.
  m_next_arrow_id = 0;
  SyncArrows();
  if (!IsGated() && m_db.IsOpen()) m_db.DeleteExperimentKeysWithPrefix(kArrowPrefix);
}

void DecoratorToolManager::ClearBoxes() {
  m_boxes.clear();
  m_box_count = 0;
  m_next_box_id = 0;
  SyncBoxes();
  if (!IsGated() && m_db.IsOpen()) m_db.DeleteExperimentKeysWithPrefix(kBoxPrefix);
}

// ---------------------------------------------------------------- session

void DecoratorToolManager::ReceiveWorldStateDecorations() {
  StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state) return;
  const StateSync::StateSlotTable& slots = state->GetSlots();
  std::vector<Arrow> arrows;
  std::vector<Box> boxes;
  bool arrowsOk = false, boxesOk = false;
  // Each list has its own try block, so unreadable arrows do not keep the boxes from being taken,
  // and a throw leaves the flag false and the local list untouched.
  try {
    arrowsOk = ReadSection(slots, kArrowSection, arrows);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The shared arrows cannot be read (%s); the local ones are kept",
          error.what());
  }
  try {
    boxesOk = ReadSection(slots, kBoxSection, boxes);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The shared boxes cannot be read (%s); the local ones are kept", error.what());
  }
  // The four-iterator form also compares lengths, so an added or removed arrow counts as a
  // difference. Only the list in memory is replaced; nothing is stored.
  if (arrowsOk &&
      !std::equal(arrows.begin(), arrows.end(), m_arrows.begin(), m_arrows.end(), SameArrow))
    m_arrows = std::move(arrows);
  if (boxesOk && !std::equal(boxes.begin(), boxes.end(), m_boxes.begin(), m_boxes.end(), SameBox))
    m_boxes = std::move(boxes);
}

// ---------------------------------------------------------------- frame

void DecoratorToolManager::Update(GeometryRenderer* renderer, BaseProject* project, float) {
  StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  // Done before drawing, so this frame already shows the received lists.
  if (state && state->GetIsNewState()) ReceiveWorldStateDecorations();
  if (m_isShowingDecorations && renderer) {
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // Scales the radii only; positions are passed on as they are.
    const float s = placement ? placement->GetScale() : 1.0f;
    for (const Arrow& arrow : m_arrows) {
      const glm::ivec4 colour = arrow.isSelected ? arrow.alternativeColor : arrow.color;
      const glm::vec3 a(arrow.a);
      const glm::vec3 b(arrow.b);
      // The head widens from the tip to its base a third of the way along,
      // steps down to the shaft, and the shaft runs to the tail.
      const glm::vec3 m = a + 0.33f * (b - a);
      renderer->AddVertex(a, s * arrow.aRadius, colour);
      // Shares its position with the next vertex but is 1.75 times as wide, which forms the step:
      // with s 1 and bRadius 0.01, the radius drops from 0.0175 to 0.01.
      renderer->AddVertex(m, s * arrow.bRadius * 1.75f, colour);
      renderer->AddVertex(m, s * arrow.bRadius, colour);
      renderer->AddVertex(b, s * arrow.bRadius, colour);
      renderer->AddGlowCylinderStrip();
    }
    for (const Box& box : m_boxes) {
      const glm::ivec4 colour = box.isSelected ? box.alternativeColor : box.color;
      renderer->AddBoxOutline(nullptr, glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f),
                              -1.0f, s * box.edgeRadius * 0.5f, colour);
    }
  }
  // Runs even when nothing is drawn, so the highlight lasts only while the decoration is probed
  // anew each frame.
  UnselectAll();
}
