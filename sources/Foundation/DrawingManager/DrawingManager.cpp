// The drawings' slots, store, undo and redo, the nodes received from the
// session, and the hand settings of the drawing tool.
#include "Foundation/DrawingManager/DrawingManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace {

constexpr const char* kDrawingKey = "drawings";
constexpr size_t kDrawingSection = 27;

// The bound is kPaletteSize, so a missing entry would turn black and an extra one would not
// compile. SelectColorWrapped and GetColor rely on the same constant.
const glm::ivec3 kPalette[DrawingManager::kPaletteSize] = {
    {255, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
    {0, 255, 255}, {0, 0, 255},   {139, 0, 139},  {255, 255, 255}};

// Checks position and width only; the normal and the colour pass unchecked.
bool Finite(const DrawingManager::DrawingNode& node) {
  return std::isfinite(node.position.x) && std::isfinite(node.position.y) &&
         std::isfinite(node.position.z) && std::isfinite(node.width);
}

}  // namespace

// All 32 slots and their last applied nodes exist from the start, so code that indexes by a slot
// from 0 to 31 never has to grow a vector.
DrawingManager::DrawingManager(Core* core)
    : m_core(core),
      m_userDrawings(kUserSlots),
      m_lastAppliedNodes(kUserSlots),
      m_palette(std::begin(kPalette), std::end(kPalette)) {
  InitGraphics();
}

// ---------------------------------------------------------------- slots

int DrawingManager::UserId() const {
  // Without a core or a client the id is -1, which InjectDB and ClearDrawings take as the sign to
  // work on all slots.
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return client ? client->GetUserId() : -1;
}

// An id from 0 to 31 is its own slot; anything else falls back to slot 0. Id 5 gives slot 5, while
// -1 and 32 both give 0, so the result is always a valid index.
int DrawingManager::LocalSlot() const {
  const int user = UserId();
  return user >= 0 && user < kUserSlots ? user : 0;
}

bool DrawingManager::InSession() const {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return client && client->GetState() == MultiplayerClient::Connected;
}

void DrawingManager::StoreSlot(int slot) {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client && client->IsActiveState()) return;
  if (!m_db.IsOpen()) return;
  const ProjectIO::ComposedKey key = m_db.ScopedKey(kDrawingKey);
  if (!key.Ok()) {
    Print(LOG_ERROR, "The drawing could not be stored in %s", m_db.GetDBPath().string().c_str());
    return;
  }
  // Only slot and stroke count are compared. A change that keeps the count, such as a node added
  // to an existing stroke, is not noticed here, so whoever makes one must drop the encoded
  // strokes.
  if (m_encodedSlot != slot || m_encodedStrokes.size() != m_userDrawings[slot].size())
    EncodeAllStrokes(slot);
  m_storeWriter.Submit(m_db, key.c_str(), m_encodedStrokes);
}

void DrawingManager::EncodeAllStrokes(int slot) {
  m_encodedStrokes.clear();
  m_encodedStrokes.reserve(m_userDrawings[slot].size());
  for (const Stroke& stroke : m_userDrawings[slot])
    m_encodedStrokes.push_back(std::make_shared<const std::string>(EncodeStroke(stroke)));
  m_encodedSlot = slot;
}

// Must run after the stroke is in the drawing: the encoded list is then expected to be exactly one
// short. With 3 strokes and 2 encoded, the third is encoded; with 3 and 0, the list is dropped and
// the next StoreSlot encodes all 3.
void DrawingManager::EncodeAppendedStroke(int slot) {
  const Drawing& drawing = m_userDrawings[slot];
  if (m_encodedSlot != slot || m_encodedStrokes.size() + 1 != drawing.size()) {
    DropEncodedStrokes();
    return;
  }
  m_encodedStrokes.push_back(std::make_shared<const std::string>(EncodeStroke(drawing.back())));
}

void DrawingManager::FlushStore() { m_storeWriter.Flush(); }

void DrawingManager::SendClearNode() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  DrawingNode clear;
  clear.action = Clear;
  client->UpdateDrawingPoints(clear);
}

// Empties the slots but keeps all 32 of them, and leaves the undone strokes alone, which
// ClearDrawings needs.
void DrawingManager::EmptyAllSlots() {
  for (Drawing& drawing : m_userDrawings) drawing.clear();
  DropEncodedStrokes();
}

const DrawingManager::Drawing& DrawingManager::GetLocalUserDrawing() const {
  return m_userDrawings[LocalSlot()];
}

// Replaces the local slot only: nothing is stored and the undone strokes stay as they are.
void DrawingManager::SetLocalUserDrawing(const Drawing& drawing) {
  const int slot = LocalSlot();
  m_userDrawings[slot] = drawing;
  // A whole drawing put back (a scene of a narration or an exercise) is
  // encoded here rather than in the first erase that follows.
  EncodeAllStrokes(slot);
}

// ---------------------------------------------------------------- store

void DrawingManager::InjectDB(ProjectIO::DBAccessor db) {
  // Read first: a blob that cannot be read whole changes nothing.
  Drawing stored;
  // With a closed store, a bad key or no stored blob, the drawing stays empty and the local slot
  // ends up empty too.
  if (db.IsOpen()) {
    const ProjectIO::ComposedKey key = db.ScopedKey(kDrawingKey);
    std::string bytes;
    if (key.Ok() && db.ReadExisting(key.c_str(), bytes)) stored = DecodeDrawing(bytes);
  }
  // What was drawn in the store before is written there before it goes.
  m_storeWriter.Flush();
  m_db = std::move(db);
  DropEncodedStrokes();
  // Without a user id every slot belongs to the old project and goes. With one, the other
  // participants' slots stay and they are told that this one was cleared.
  if (UserId() == -1) {
    EmptyAllSlots();
  } else {
    m_userDrawings[LocalSlot()].clear();
    SendClearNode();
  }
  // These strokes came from the previous drawing; kept, an Undo could bring them into the new one.
  m_undoneStrokes.clear();
  // The stored drawing is the local participant's, whichever slot that is.
  m_userDrawings[LocalSlot()] = std::move(stored);
  DropEncodedStrokes();
}

// ---------------------------------------------------------------- editing

void DrawingManager::AddStroke(const Stroke& stroke) {
  // With a usable id in a session, the stroke goes to the participant's own slot and is not
  // stored. Otherwise slot 0 takes it and the store follows.
  if (InSession() && UserId() >= 0 && UserId() < kUserSlots) {
    m_userDrawings[UserId()].push_back(stroke);
    EncodeAppendedStroke(UserId());
    return;
  }
  m_userDrawings[0].push_back(stroke);
  EncodeAppendedStroke(0);
  StoreSlot(0);
}

void DrawingManager::DeleteStroke(int index) {
  const int slot = LocalSlot();
  Drawing& drawing = m_userDrawings[slot];
  // The sign is tested before the cast, since -1 as size_t would be huge. A drawing of 3 strokes
  // accepts 0 to 2.
  if (index < 0 || static_cast<size_t>(index) >= drawing.size()) {
    Print(LOG_WARNING, "There is no stroke %d to delete (the drawing has %zu)", index,
          drawing.size());
    return;
  }
  // Compared before the drawing shrinks, while both lists should still have equal length; the same
  // index then leaves both.
  if (m_encodedSlot == slot && m_encodedStrokes.size() == drawing.size())
    m_encodedStrokes.erase(m_encodedStrokes.begin() + index);
  else
    DropEncodedStrokes();
  drawing.erase(drawing.begin() + index);
  StoreSlot(slot);
}

void DrawingManager::Undo() {
  const int slot = LocalSlot();
  Drawing& drawing = m_userDrawings[slot];
  if (!drawing.empty()) {
    if (m_encodedSlot == slot && m_encodedStrokes.size() == drawing.size())
      m_encodedStrokes.pop_back();
    else
      DropEncodedStrokes();
    // The newest undone stroke ends up at the back. Two undos on A, B, C leave A in the drawing
    // and C, B in the undone list, so Redo takes B first.
    m_undoneStrokes.push_back(std::move(drawing.back()));
    drawing.pop_back();
  } else if (!m_undoneStrokes.empty()) {
    // Undoes a clear: everything comes back in its order.
    drawing = m_undoneStrokes;
    m_undoneStrokes.clear();
    DropEncodedStrokes();
  }
  StoreSlot(slot);
}

void DrawingManager::Redo() {
  const int slot = LocalSlot();
  Drawing& drawing = m_userDrawings[slot];
  if (drawing.empty() && !m_undoneStrokes.empty()) {
    drawing = m_undoneStrokes;
    m_undoneStrokes.clear();
    DropEncodedStrokes();
  } else if (!m_undoneStrokes.empty()) {
    drawing.push_back(std::move(m_undoneStrokes.back()));
    m_undoneStrokes.pop_back();
    EncodeAppendedStroke(slot);
  }
  StoreSlot(slot);
}

void DrawingManager::ClearDrawings(bool dontStore) {
  const int user = UserId();
  if (user == -1) {
    // Copied before the slots are emptied, so that Undo can bring the whole drawing back. It
    // replaces strokes undone earlier.
    m_undoneStrokes = m_userDrawings[0];
    EmptyAllSlots();
    if (!dontStore) StoreSlot(0);
    return;
  }
  m_userDrawings[LocalSlot()].clear();
  DropEncodedStrokes();
  SendClearNode();
}

// ---------------------------------------------------------------- session

void DrawingManager::ReceiveWorldStateDrawings() {
  StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state) return;
  const StateSync::StateSlotTable& slots = state->GetSlots();
  std::vector<DrawingNode> nodes;
  try {
    if (!slots.GetSection(kDrawingSection, nodes)) return;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The shared drawing nodes cannot be read (%s); none is applied", error.what());
    return;
  }
  const uint64_t bytes = slots.SectionSize(kDrawingSection);
  // The section is a 4-byte count followed by the nodes. With 50-byte nodes, 104 bytes hold (104 -
  // 4) / 50 = 2, so 3 nodes are refused. Testing for less than 4 first keeps the unsigned
  // subtraction from wrapping.
  if (bytes < 4 || (bytes - 4) / DrawingNode::kEncodedSize < nodes.size()) {
    Print(LOG_ERROR, "The shared drawing section claims more nodes than it holds; none is applied");
    return;
  }
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  const int user = UserId();
  const bool inSession = InSession();
  const uint32_t occupied = client ? client->GetClientSlots() : 0;
  // Node i belongs to slot i. The cap of 32 keeps i inside both vectors and the bit shift below
  // defined.
  const size_t count = std::min<size_t>(nodes.size(), kUserSlots);
  for (size_t i = 0; i < count; ++i) {
    const DrawingNode& n = nodes[i];
    DrawingNode& c = m_lastAppliedNodes[i];
    // The section is read again on each Update, so a node already applied is still there; without
    // this test an Add would append it every frame.
    if (n.position == c.position && n.action == c.action) continue;
    if (n.action == None) continue;
    // A node that is not a place (NaN or infinite) would poison the stroke.
    if (!Finite(n)) continue;
    // Recorded before the two tests below, so a node they skip counts as seen and is not applied
    // later, when the slot becomes occupied.
    c = n;
    // The local participant's strokes arrive through AddStroke; applying them here as well would
    // double them.
    if (static_cast<int>(i) == user) continue;
    // Occupancy counts only in a session; nodes played by a narration pass without it.
    if (inSession && !(occupied & (1u << i))) continue;
    Drawing& drawing = m_userDrawings[i];
    if (static_cast<int>(i) == m_encodedSlot) DropEncodedStrokes();
    switch (n.action) {
      case Add:
        // A node extends the last stroke when the ids match, otherwise it starts a new one: ids 7,
        // 7, 8 give a stroke of two nodes and a stroke of one.
        if (!drawing.empty() && !drawing.back().empty() &&
            drawing.back().back().strokeId == n.strokeId)
          drawing.back().push_back(n);
        else
          drawing.push_back(Stroke{n});
        break;
      case Erase:
        drawing.erase(
            std::remove_if(drawing.begin(), drawing.end(),
                           [&](const Stroke& stroke) {
                             // One node closer than the eraser's width removes the whole stroke.
                             // With width 0.1, a node 0.05 away is hit and one exactly 0.1 away is
                             // not; the stroke's own width plays no part.
                             return std::any_of(
                                 stroke.begin(), stroke.end(), [&](const DrawingNode& node) {
                                   return glm::distance(node.position, n.position) < n.width;
                                 });
                           }),
            drawing.end());
        break;
      case Clear: drawing.clear(); break;
      default: break;
    }
  }
}

void DrawingManager::Update(float) {
  if (!m_core) return;
  VoxelProject* project = m_core->GetCurrentProject();
  if (!project) {
    EmptyAllSlots();
    return;
  }
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  NarrationPlayer* narration = m_core->GetNarrationPlayer();
  // Runs before the geometry is built, so received nodes show in the same frame.
  if ((client && client->GetState() == MultiplayerClient::Connected) ||
      (narration && narration->GetState() == 2))
    ReceiveWorldStateDrawings();
  const ITransformation* placement = project->GetTransformation();
  const glm::mat4 M = placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f);
  // The matrix is applied to positions only, so the width is scaled by hand: 0.02 at scale 3 is
  // drawn as 0.06.
  const float s = placement ? placement->GetScale() : 1.0f;
  // Dropping the fourth column keeps the project's translation out of the normals. They still
  // carry its scale.
  const glm::mat3 N(M);
  for (const Drawing& drawing : m_userDrawings) {
    for (const Stroke& stroke : drawing) {
      // An empty stroke has no front node to take the brush mode from.
      if (stroke.empty()) continue;
      for (const DrawingNode& node : stroke) {
        const glm::ivec4 rgba(static_cast<int>(node.color.r), static_cast<int>(node.color.g),
                              static_cast<int>(node.color.b), 255);
        AddVertexRGBA(glm::vec3(M * glm::vec4(node.position, 1.0f)), s * node.width, rgba,
                      N * node.normal);
      }
      CloseStroke();
      PushStrokeBrushMode(stroke.front().brushMode);
    }
  }
}

// ---------------------------------------------------------------- hands

void DrawingManager::SelectColorWrapped(int index, bool primary) {
  // Steps past either end wrap: 8 becomes 0 and -1 becomes 7. It is no modulo, so 10 also becomes
  // 0.
  if (index >= kPaletteSize)
    index = 0;
  else if (index < 0)
    index = kPaletteSize - 1;
  m_colorIndex[Hand(primary)] = index;
}

glm::ivec3 DrawingManager::GetColor(bool primary) const {
  const int index = m_colorIndex[Hand(primary)];
  // SetColorIndex stores any number, so the range is checked on reading; an index outside the
  // palette gives black.
  return index >= 0 && index < kPaletteSize ? m_palette[index] : glm::ivec3(0);
}

SB::TexturePtr DrawingManager::GetColorTexture(bool primary) const {
  const int index = m_colorIndex[Hand(primary)];
  // Checked against the textures actually built, so a manager without GL returns null.
  return index >= 0 && static_cast<size_t>(index) < m_colorTextures.size() ? m_colorTextures[index]
                                                                           : nullptr;
}
