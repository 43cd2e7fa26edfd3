// What the transformation tool draws and highlights during its frame: the
// pointer ray, the gizmo, the picked points and the grabbed projects.

#include "Toolchain/Components/TransformationTool/TransformationTool.h"

#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "labels/LabelTextureFactory.h"
#include "Multiplayer/MultiplayerClient.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/TransformationTool/TransformationToolSupport.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"

namespace {
// Users of a session, as the shared state counts them.
constexpr int kTtUserSlots = 32;
}  // namespace

// ---- Drawing ----

void TransformationTool::DrawPointer(const ControllerPtr& controller) {
  Core* core = CoreOf();
  UserGeometrySync* shared = core ? core->GetUserGeometrySync() : nullptr;
  if (shared && TtClientState(core) == MultiplayerClient::Connected) {
    // The session can switch every pointer on, once each time it turns on;
    // switching a pointer off stays each participant's own choice.
    const bool on = shared->GetSessionPointersOn();
    if (on && !m_sessionPointersOn && !m_showPointer) TogglePointer();
    // Stored after the test above, because the test compares this frame's value with the previous
    // one. If it were stored first, a switch from off to on could never be seen and no pointer
    // would be toggled.
    m_sessionPointersOn = on;
  }
  // The others learn that this pointer is on, and so switch theirs on too.
  if (m_showPointer && shared) shared->AddPointerOn();
  if (!m_showPointer || !controller) return;
  const int state = TtClientState(core);
  const bool session = state == MultiplayerClient::Connected ||
                       state == MultiplayerClient::Recording || state == MultiplayerClient::Paused;
  const glm::ivec3 colour = session ? TtArgbColour(ConfigManager::GetIntVariable("avatarColorARGB"))
                                    : TtGuiColour("Accent");
  DrawPointerRay(controller, 0.25f, 0.002f, colour, true);
}

// Position and axes come from this instance's own controller; userId only decides whether a
// capture hides the marker and which colour it gets. The gizmo and the picked points exclude each
// other: this returns unless the point-set mode is off, DrawPointPairs returns when it is off.
void TransformationTool::DrawGizmo(int userId) {
  Core* core = CoreOf();
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!core || !controller || m_pointSetMode != POINT_SET_OFF) return;
  const KeyFrameManager* keys = core->GetKeyFrameManager();
  // A preview capture hides the gizmo for every user, an ordinary capture only the local one (-1),
  // so other participants' tools still appear in the captured frames.
  if (keys && (keys->GetIsCapturingPreview() || (keys->GetIsCapturing() && userId == -1))) return;
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  if (!renderer || !world) return;
  const VRSelector* selector = core->GetVRSelector();
  const float k = selector && selector->GetIsStereoDisplay() ? 0.75f : 1.0f;
  const bool grabbing = m_grab.m_kind != GRAB_NONE;
  const glm::vec3 o = GetPointerPosition(controller);
  const glm::mat4 w = world->Multiply(controller->GetOrientation());
  const glm::vec3 w0(w[0]), w1(w[1]), w2(w[2]);
  // The second and third columns are combined into two diagonals at right angles to each other.
  // The factor is 1/√2, which brings the sum or difference of two perpendicular unit columns back
  // to length 1, so all three arms come out equally long.
  const glm::vec3 arms[3] = {-(w1 + w2) * 0.70710677f, w0, (w1 - w2) * 0.70710677f};
  glm::ivec3 rgb = TtGuiColour("AccentSolid", grabbing ? 1.25f : 1.0f);
  const NarrationPlayer* player = core->GetNarrationPlayer();
  const int narration = player ? player->GetState() : NarrationPlayer::Idle;
  if (narration == NarrationPlayer::Recording) {
    rgb = TtArgbColour(ConfigManager::GetIntVariable("avatarColorARGB"));
  } else if (TtClientState(core) == MultiplayerClient::Connected ||
             ((narration == NarrationPlayer::Playing || narration == NarrationPlayer::Paused) &&
              userId != -1)) {
    // The colour the session gives that user; a slot outside the session's
    // table keeps the accent colour.
    const StateSync::WorldState* state = core->GetWorldState();
    // The range test must come before the read, since userId is used directly as an index of
    // four-byte colours: user 3 is read 12 bytes after UserColors, while -1 would land before the
    // table.
    if (state && userId >= 0 && userId < kTtUserSlots)
      rgb = TtArgbColour(state->GetRecordValue<int32_t>(
          StateSync::RecordOffset::UserColors + 4u * static_cast<size_t>(userId)));
  }
  const glm::ivec4 colour(rgb, 255);
  // Distances from the centre along an arm: the shaft spans -v to v and a cone continues from v to
  // b on either side. With k = 1 that is 0.02 and 0.05, on a stereo display 0.015 and 0.0375.
  const float v = 0.02f * k, b = 0.05f * k;
  const float shaft = (grabbing ? 0.002f : 0.001f) * k;
  const float cone = 0.005f * k;
  for (int a = 0; a < 3; ++a) {
    const glm::vec3 arm = arms[a];
    renderer->AddVertex(o - v * arm, shaft, colour);
    renderer->AddVertex(o + v * arm, shaft, colour);
    renderer->AddLineStrip();
    // Both ends get a cone whichever comes first. The first arm starts with its negative side
    // because its direction was negated above.
    const float first = a == 0 ? -1.0f : 1.0f;
    for (float side : {first, -first}) {
      // Zero width at the outer end and the full cone width at the inner end make the strip taper
      // outwards.
      renderer->AddVertex(o + side * b * arm, 0.0f, colour);
      renderer->AddVertex(o + side * v * arm, cone, colour);
      renderer->AddGlowCylinderStrip();
    }
  }
}

void TransformationTool::RefreshHighlights(bool meshMode, const ControllerPtr& controller) {
  Core* core = CoreOf();
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!main) return;
  VoxelProject* att = core->GetAttachedProject();
  if (ConfigManager::GetBoolVariable("showBoundingBox")) {
    const glm::ivec4 grabbed(222, 180, 87, 255), idle(76, 157, 189, 100);
    // Between two projects DrawPointPairs draws its own coloured outlines, so the ordinary boxes
    // are switched off there, as they are when mesh sets are moved.
    const bool enabled = !meshMode && m_pointSetMode != POINT_SET_BETWEEN_PROJECTS;
    main->SetBoundingBoxEnabled(enabled, s_mainGrabbed ? grabbed : idle);
    if (att) att->SetBoundingBoxEnabled(enabled, s_attachedGrabbed ? grabbed : idle);
    return;
  }
  // The scene's highlight and the object mover's flag go together: while
  // this hand moves a project its trigger grabs no handle.
  ToolScene* scene = GetScene();
  DefaultToolObjectMover* mover = GetOwner() ? GetOwner()->GetObjectMover() : nullptr;
  const auto set = [&](bool on) {
    if (scene) scene->SetHighlighted(on);
    if (mover) mover->m_active = on;
  };
  // There is a third case: with the trigger held but no project grabbed, neither branch runs and
  // the highlight and the mover's flag keep their last state until release.
  if (!TtIsPressed(controller, kTtTrigger))
    set(false);
  else if (s_mainGrabbed || (att && s_attachedGrabbed))
    set(true);
}

void TransformationTool::DrawPointPairs() {
  Core* core = CoreOf();
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!core || !controller || m_pointSetMode == POINT_SET_OFF) return;
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  // This must match how the pairs are stored: between projects, first points lie in the attached
  // project's space and second points in the main one's; within one project both use the current
  // project. The loop over both projects below relies on the null test that follows.
  VoxelProject* firstProject =
      m_pointSetMode == POINT_SET_SAME_PROJECT ? core->GetCurrentProject() : att;
  VoxelProject* secondProject =
      m_pointSetMode == POINT_SET_SAME_PROJECT ? core->GetCurrentProject() : main;
  if (!firstProject || !secondProject) return;
  GeometryRenderer* worldRenderer = core->GetGeometryRenderer();
  if (m_pointSetMode == POINT_SET_BETWEEN_PROJECTS) {
    for (VoxelProject* project : {att, main}) {
      GeometryRenderer* front = project->GetGrFront().get();
      const ITransformation* t = project->GetTransformation();
      if (!front || !t) continue;
      // Only the main project's outline can fade, to 25, when it is not the current project; the
      // attached one stays opaque.
      const int alpha = project == att || project->GetIsCurrent() ? 255 : 25;
      const glm::ivec4 colour =
          project == att ? glm::ivec4(127, 0, 0, 255) : glm::ivec4(0, 0, 127, alpha);
      const auto box = t->GetBoundingBox();
      front->AddBoxOutline(nullptr, box.first, box.second, glm::mat4(1.0f),
                           t->TransformLengthToObjectSpace(0.1f), 0.005f, colour);
    }
  }
  const glm::vec3 tip = GetPointerPosition(controller);
  bool hovered = false;
  const bool dragging = TtButtonState(controller, kTtTrigger) == 3;
  LabelTextureFactory* labels = core->GetLabelTextureFactory();
  TextEngine& text = TextEngine::GetInstance();
  const int labelStyle = text.GetFontStyleIndex("ScaleBar");
  for (size_t i = 0; i < s_pointPairs.size(); ++i) {
    // The pair's number, the same on both of its points.
    char number[24];
    // The buffer fits the largest 64-bit index: 20 digits, two spaces and the terminator take 23
    // of the 24 characters.
    std::snprintf(number, sizeof number, " %zu ", i + 1);
    // Declared outside the inner loop so that the second point of a pair reuses the texture made
    // for the first.
    SB::TexturePtr label;
    glm::ivec2 labelSize(0);
    for (int which = 0; which < 2; ++which) {
      // A reference, not a copy: the drag further down writes through it into the pair list that
      // both hands share.
      glm::vec3& point = which == 0 ? s_pointPairs[i].first : s_pointPairs[i].second;
      if (point == glm::vec3(0.0f)) continue;
      VoxelProject* project = which == 0 ? firstProject : secondProject;
      GeometryRenderer* front = project->GetGrFront().get();
      const ITransformation* t = project->GetTransformation();
      if (!front || !t) continue;
      const glm::ivec4 colour =
          which == 0 ? glm::ivec4(255, 0, 0, 255) : glm::ivec4(0, 0, 255, 255);
      if (labels) {
        if (!label) {
          labelSize = text.MeasureText(number, labelStyle);
          label = labels->GetLabelTexture(number, glm::vec4(255.0f),
                                          glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), labelStyle,
                                          labelSize, true);
        }
        // Lifted along world up, carried into the project's space.
        const glm::vec3 lift(t->GetCorrectedITransform() * glm::vec4(0.0f, 0.0f, 0.015f, 0.0f));
        // The lift was transformed with w = 0, so the project's translation does not enter and
        // only its rotation and scale act on the offset.
        front->AddVertex(point + lift, 0.0012f, glm::ivec4(255));
        front->SetBillboardTexture(label, labelSize, labelSize / 2);
        front->AddTexturedBillboards();
      }
      const glm::vec3 worldPoint = t->TransformPositionToWorldSpace(point);
      // Measured in world space, so the reach of 0.015 is the same however far a project is
      // scaled. The first hit in list order wins: if points of pairs 2 and 5 both lie within
      // reach, only pair 2's is marked and dragged, and the other is drawn as a sphere.
      if (!hovered && worldRenderer && glm::length(worldPoint - tip) < 0.015f) {
        for (int a = 0; a < 3; ++a) {
          glm::vec3 axis(0.0f);
          axis[a] = 0.01f;
          worldRenderer->AddVertex(worldPoint - axis, 0.001f, colour);
          worldRenderer->AddVertex(worldPoint + axis, 0.001f, colour);
          worldRenderer->AddLineStrip();
        }
        hovered = true;
        // Converted back because the list holds object-space points. The cross above was already
        // placed at the old position, so it follows the tip one frame later.
        if (dragging) point = t->TransformPositionToObjectSpace(tip);
      } else {
        front->AddVertex(point, 0.0035f, colour);
        front->AddSpheres();
      }
    }
  }
  m_pointerOnPoint = hovered;
}
