/*
 * Makes confetti bursts and advances them frame by frame. Update drives it all: it fires from a
 * target object and an emitter while they are set, and reads the shared world state when that is
 * new or a narration is playing. From there a changed party time sets off a whole celebration, and
 * each user's slot switches that user's hands on or off. Every burst goes through MakeBurst into
 * one list, from which Update removes the finished ones last. The times last seen are kept, so a
 * stored value acts once however often it is read.
 */
#include "PresenterStudio/ConfettiManager.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <glm/glm.hpp>

#include "Core/Core.h"
#include "InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"

namespace {

// The distance between two users' entries: the time takes bytes 0 to 7 and the hand byte 8. Slot 3
// therefore starts 48 bytes into the buffer.
constexpr size_t kConfettiEntryBytes = 16;
constexpr size_t kHandMatrixBytes = 64;

bool IsFiniteHandMatrix(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// Copies the bytes because the offset into the record need not be aligned for a matrix. There is
// no range check: the caller must keep offset plus 64 bytes inside the record.
glm::mat4 ReadHandMatrix(const StateSync::WorldState& state, size_t offset) {
  glm::mat4 m;
  std::memcpy(&m[0][0], state.GetRecordData() + offset, sizeof(m));
  return m;
}

}  // namespace

ConfettiManager::ConfettiManager(Core* core) : m_core(core) {}

void ConfettiManager::MakeBurst(const glm::vec3& origin, const glm::vec3& direction) {
  ConfettiBurst burst(origin, direction);
  // Drawn at its start in the frame it is made.
  burst.Update(m_core ? m_core->GetGeometryRenderer() : nullptr, 0.0f);
  m_bursts.push_back(burst);
  ++m_made;
}

void ConfettiManager::Celebrate() {
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 6; ++j) {
      // Skips the inside of the 7 by 7 grid, which leaves the 24 points of its border; with two
      // bursts at each, one call makes 48.
      if (i != 0 && i != 6 && j != 0 && j != 6) continue;
      // The y step is 0.67, not 2/3: the square reaches 2.02 on that side.
      const glm::vec3 origin(i * 0.6666667f - 2.0f, j * 0.67f - 2.0f, 0.0f);
      MakeBurst(origin, glm::vec3(0.0f, 0.0f, 1.0f));
      MakeBurst(origin, glm::vec3(0.0f, 0.0f, 1.0f));
    }
}

void ConfettiManager::ShootConfetti() {
  MakeBurst(glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
}

// Uses m_core unchecked, so it may be called only after Update's test for null.
void ConfettiManager::ReadSharedState() {
  const StateSync::WorldState* state = m_core->GetWorldState();
  if (!state) return;
  using namespace StateSync;
  const double party = state->GetRecordValue<double>(RecordOffset::PartyMode);
  // A peer's value that is no time, or a negative one, is not a party.
  if (std::isfinite(party) && party > 0.0 && party != m_lastPartyModeTime) {
    m_lastPartyModeTime = party;
    Celebrate();
  }
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  const bool connected = client && client->GetState() == 2;
  // Without a client this is -1, which matches no slot.
  const int localUser = client ? client->GetUserId() : -1;
  for (int i = 0; i < kUserSlots; ++i) {
    const size_t entry = RecordOffset::ConfettiBuffer + i * kConfettiEntryBytes;
    const double t = state->GetRecordValue<double>(entry);
    const uint8_t hand = state->GetRecordValue<uint8_t>(entry + sizeof(double));
    // A nonzero time starts the named hand and zero stops it: 12.5 with hand 1 sets the second
    // hand firing, and a later 0 with hand 1 ends it. An entry that fails these tests changes
    // nothing, so a hand already firing goes on.
    if (std::isfinite(t) && t >= 0.0 && hand <= 1 && t != m_lastUserConfettiTimes[i]) {
      (hand ? m_secondHandFiring : m_firstHandFiring)[i] = t != 0.0;
      m_lastUserConfettiTimes[i] = t;
    }
    // While connected, the local user's slot makes no burst here, though its flags were updated
    // above. Offline, as when a narration plays, every slot may fire.
    if (connected && i == localUser) continue;
    // Zero means that neither hand fires. The second hand is tested first, so a user with both
    // firing gets one burst per call, from that hand.
    size_t matrix = 0;
    if (m_secondHandFiring[i])
      matrix = RecordOffset::HandleTransformsSecond;
    else if (m_firstHandFiring[i])
      matrix = RecordOffset::HandleTransformsFirst;
    if (!matrix) continue;
    const glm::mat4 m = ReadHandMatrix(*state, matrix + i * kHandMatrixBytes);
    // Only this call's burst is dropped; the hand stays on and is tried again at the next read.
    if (!IsFiniteHandMatrix(m)) continue;
    // Column 3 of the matrix is the hand's position and column 2 its z axis, so the burst flies
    // along the hand's negative z.
    MakeBurst(glm::vec3(m[3]), -glm::vec3(m[2]));
  }
}

void ConfettiManager::Update(float dt) {
  if (!m_core) return;
  if (m_target) {
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::vec3 origin = world ? world->TransformPoint(m_target->m_position) : m_target->m_position;
    const glm::mat4 rotation = world ? world->Multiply(m_target->m_rotation) : m_target->m_rotation;
    MakeBurst(origin, -glm::vec3(rotation[2]));
  }
  if (m_emitter) {
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::mat4& m = m_emitter->GetOrientation();
    // The tip lies 0.07 along the negative z axis from the emitter's origin: with an identity
    // orientation at position zero it is (0, 0, -0.07). It is worked out before the world
    // transform, which then applies to the offset as well.
    const glm::vec3 tip = m_emitter->GetPosition() + glm::vec3(m[3]) - 0.07f * glm::vec3(m[2]);
    const glm::vec3 origin = world ? world->TransformPoint(tip) : tip;
    const glm::mat4 rotation = world ? world->Multiply(m) : m;
    MakeBurst(origin, -glm::vec3(rotation[2]));
  }
  const StateSync::WorldState* state = m_core->GetWorldState();
  const NarrationPlayer* player = m_core->GetNarrationPlayer();
  if ((state && state->GetIsNewState()) ||
      (player && player->GetState() == NarrationPlayer::Playing))
    ReadSharedState();
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  // One pass advances every burst once and moves the ones still flying
  // down over the finished ones, in their order: each burst is moved at
  // most once per frame, however many finish.
  size_t kept = 0;
  for (size_t i = 0; i < m_bursts.size(); ++i) {
    // A true result means the burst has finished, so it is not kept. With A, B, C, D and B
    // finished, C moves to place 1 and D to place 2, kept ends at 3, and the erase below cuts off
    // the last place.
    if (m_bursts[i].Update(renderer, dt)) continue;
    if (kept != i) m_bursts[kept] = std::move(m_bursts[i]);
    ++kept;
  }
  m_bursts.erase(m_bursts.begin() + static_cast<std::ptrdiff_t>(kept), m_bursts.end());
}
