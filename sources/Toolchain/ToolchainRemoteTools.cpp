// The other participants' tools: each hand the shared world state holds is
// drawn with the remote instance of its tool, whose controller is the one
// fake controller, posed for that hand just before the tool draws.
//
// Everything read here comes from other machines. A slot is read only when
// the client reports it occupied (or it is the narration slot during a
// playback), matrices that are not finite count as no hand, and a tool name
// is only ever a key into the factory's maps. Runs every frame for up to 31
// people, so nothing in the loop allocates: names are views into the world
// state's bytes and the tools are found through a transparent map.
#include <cmath>
#include <string_view>

#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"
#include "platform/SeatPlacement.h"

namespace {

constexpr int kRemoteSlotCount = 32;
// In mirror mode only the first eleven participants have a place.
constexpr int kRemoteMirrorLastSlot = 10;
// A participant without a headset.
constexpr uint8_t kRemoteNoHeadset = 5;
// Controller kinds whose tool is drawn from the device frame itself.
constexpr uint8_t kRemoteOculusTouch = 1;
constexpr uint8_t kRemoteDeviceFrameKind = 6;
// Closer than this to a participant's head, in front of it, hides their tools.
constexpr float kRemoteHeadClearance = 0.4f;
// The session's tool-name lists: secondary hand, primary hand.
constexpr size_t kRemoteSecondaryNames = 4;
constexpr size_t kRemotePrimaryNames = 5;

bool RemoteFinite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

glm::mat4 RemoteMatrix(const StateSync::WorldState& state, size_t base, int slot) {
  return state.GetRecordValue<glm::mat4>(base + 64 * static_cast<size_t>(slot));
}

}  // namespace

void Toolchain::DrawRemoteTools(SB::Camera* camera) {
  m_sceneBatch.Clear();
  if (!m_core || !m_fakeController) return;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const int narrationState = narration ? narration->GetState() : NarrationPlayer::Idle;
  const bool playback =
      narrationState == NarrationPlayer::Playing || narrationState == NarrationPlayer::Paused;
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  const int clientState = client ? client->GetState() : MultiplayerClient::Offline;
  const bool inSession =
      clientState == MultiplayerClient::Connected || clientState == MultiplayerClient::Paused;
  if (!inSession && !playback) return;
  const StateSync::WorldState* state = m_core->GetWorldState();
  if (!state || !m_core->GetVRWorldTransform()) return;
  const int localUser = client ? client->GetUserId() : -1;
  const uint32_t occupied = client ? client->GetClientSlots() : 0u;
  const bool mirror = state->GetIsMirrorModeEnabled();
  for (int slot = 0; slot < kRemoteSlotCount; ++slot) {
    const bool narrationSlot = playback && slot == 0;
    // Outside a session (user id -1) nobody but the narrator has a slot.
    const bool participant =
        localUser >= 0 && slot != localUser && ((occupied >> slot) & 1u) != 0;
    if (!narrationSlot && !participant) continue;
    if (mirror && slot > kRemoteMirrorLastSlot) break;
    for (bool primary : {false, true})
      DrawRemoteHand(slot, primary, narrationSlot, mirror, localUser, camera);
  }
}

void Toolchain::DrawRemoteHand(int slot, bool primary, bool narrationSlot, bool mirror,
                               int localUser, SB::Camera* camera) {
  namespace O = StateSync::RecordOffset;
  const StateSync::WorldState& state = *m_core->GetWorldState();
  SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
  glm::mat4 hand =
      RemoteMatrix(state, primary ? O::HandleTransformsSecond : O::HandleTransformsFirst, slot);
  const uint8_t kind = state.GetRecordValue<uint8_t>(O::HardwareType + static_cast<size_t>(slot));
  if (hand == glm::mat4(1.0f) || kind == kRemoteNoHeadset || !RemoteFinite(hand)) return;
  const glm::mat4 head = RemoteMatrix(state, O::HeadTransform, slot);
  if (!RemoteFinite(head)) return;
  if (mirror) PlaceInMirrorSeat(hand, slot, localUser, m_core->GetRoom());

  // The fake controller holds the hand in tracking space, as a real one would.
  m_fakeController->SetPosition(world.InverseTransformPoint(glm::vec3(hand[3])));
  hand[3] = glm::vec4(0.0f, 0.0f, 0.0f, hand[3][3]);
  m_fakeController->SetOrientation(world.MultiplyInverse(hand));
  m_fakeController->SetRightHand(primary);

  // Standing right in front of somebody's face, their tools would fill the view.
  const glm::vec3 anchor = world.GetTransformedAnchor();
  const glm::vec3 facing(head[2]), eye(head[3]);
  const bool shown = glm::dot(anchor - eye, facing) <= 0.0f ||
                     glm::distance(anchor, eye) >= kRemoteHeadClearance || narrationSlot || mirror;
  if (!shown) return;

  const std::string_view name = state.GetSlots().FindListString(
      primary ? kRemotePrimaryNames : kRemoteSecondaryNames, static_cast<size_t>(slot));
  if (name.empty()) return;
  const ToolPtr tool = m_factory.GetTool(name, primary);
  if (!tool) return;
  tool->SetController(m_fakeController);
  if (ToolScene* scene = tool->GetScene(); scene && !scene->IsHidden()) {
    if (Tool* owner = scene->GetOwner()) owner->SetIsPrimary(primary);
    scene->Draw(&m_sceneBatch, camera);
  }

  if (name == "transformTool") {
    if (TransformationTool* transform = tool->FindComponent<TransformationTool>())
      transform->DrawForParticipant(slot);
  } else if (name == "CutplaneTool") {
    if (CutPlane* cut = tool->FindComponent<CutPlane>()) {
      const float angle =
          state.GetRecordValue<float>(O::CutplaneAngleOffset + 4 * static_cast<size_t>(slot));
      const bool deviceFrame = kind == kRemoteOculusTouch || kind == kRemoteDeviceFrameKind;
      const glm::mat4 pose = deviceFrame ? m_fakeController->GetOrientation()
                                         : m_fakeController->GetPointerTransform();
      const glm::vec3 position = deviceFrame ? m_fakeController->GetPosition()
                                             : m_fakeController->GetPointerPosition();
      cut->DrawForParticipant(angle, pose, position, m_fakeController->IsRightHand(), slot);
    }
  } else if (name == "MeshSelectorTool") {
    if (MeshSelectorToolLogic* selector = tool->FindComponent<MeshSelectorToolLogic>()) {
      for (int index : {0, 1}) {
        BaseProject* project = index == 0 ? m_core->GetProject() : m_core->GetAttachedProject();
        MeshManager* meshes = project ? project->GetMeshManager().get() : nullptr;
        if (!meshes || !meshes->GetSelectedMesh()) continue;
        selector->DrawProjectSelection(index, 1);
        selector->DrawProjectPointer(index);
      }
    }
  }
}
