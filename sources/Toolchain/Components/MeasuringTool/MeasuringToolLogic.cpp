// The measuring tool's controller behaviour: points and angles placed with
// the trigger, stored points grabbed and moved, the grip-held delete, the
// radial menu, the live previews, and the moved measurements sent to the
// session at a bounded rate.

#include <cmath>
#include <cstdio>
#include <functional>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/MeasuringTool/MeasuringTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"

namespace {

// Turns controller input into measurements: a trigger press grabs the stored point this hand
// hovers or just arms the release, and the release then deletes, ends a move or places a point.
// Points gather in the work fields and go to the manager when the polyline is finished or the
// third angle point is clicked. Update refreshes the hover record, carries out a move and draws
// the previews, so a press acts on the record left by an earlier Update. m_skipRelease ties these
// together: whatever has used up a click sets it, the release checks it before placing a point,
// and the next trigger press clears it.
constexpr uint32_t kMeasuringLogicGrip = 2;
constexpr uint32_t kMeasuringLogicTrigger = 4;
const glm::ivec4 kMeasuringLogicColour(0, 240, 15, 255);
const glm::ivec4 kMeasuringLogicRed(255, 0, 0, 255);
const glm::ivec2 kMeasuringLogicAngleLabelSize(49, 15);

// Buttons index the state vector, so a controller that reports only two entries has no grip at
// index 2 and reads as not held, as does a null controller.
bool MeasuringLogicGripHeld(const ToolComponent::ControllerPtr& controller) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  return kMeasuringLogicGrip < states.size() && (states[kMeasuringLogicGrip] & 2) != 0;
}

// The angle for the screen and the label: 0 where there is none (an arm of
// length 0), never NaN.
float MeasuringLogicShownAngle(const glm::vec3& a, const glm::vec3& vertex, const glm::vec3& b) {
  const float angle = MeasuringToolManager::ComputeAngle(a, vertex, b);
  return std::isfinite(angle) ? angle : 0.0f;
}

}  // namespace

const std::array<const char*, 5> MeasuringToolLogic::kIconFiles = {
    "show.pvr", "hide.pvr", "Measure_Ruler.pvr", "Measure_Angle.pvr", "checkMark.pvr"};

MeasuringToolScene* MeasuringToolLogic::Scene() const {
  return dynamic_cast<MeasuringToolScene*>(GetScene());
}

int MeasuringToolLogic::Hand() const { return GetOwner() && !GetOwner()->GetIsPrimary() ? 1 : 0; }

// Placed points must be in project coordinates, so they come from here. With no current project
// there is nothing to convert into and the raw pointer position is returned.
glm::vec3 MeasuringToolLogic::GetPointerPositionInProject(const ControllerPtr& controller) const {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  return project ? AnnotationToolSupport::PointerInProject(*this, controller, *project)
                 : GetPointerPosition(controller);
}

// Drops the points being placed in both modes and leaves stored measurements and the drag flags
// alone. m_points, m_segmentLengths, m_pointCount and m_totalLength describe the same polyline and
// must be emptied together; the angle points need no clearing because m_anglePointCount says which
// of them count.
void MeasuringToolLogic::ResetWork() {
  m_pointCount = 0;
  m_anglePointCount = 0;
  m_totalLength = 0.0f;
  m_segmentLengths.clear();
  m_points.clear();
}

void MeasuringToolLogic::Pulse(const ControllerPtr& controller) const {
  if (controller) controller->Vibrate(2.0f, 0);
}

void MeasuringToolLogic::SetRadial(int direction, const char* icon, const char* label,
                                   std::function<void()> action) {
  const size_t d = static_cast<size_t>(direction);
  m_radialIcons[d] = icon;
  m_radialLabels[d] = label;
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonLabel(direction, label);
  radial->SetButtonIcon(direction, SB::TextureManager::GetInstance().GetTexture(icon));
  // A null action keeps the callback already set: the toggles pass nullptr to change only icon and
  // label, and the callback from Initialize goes on working.
  if (action)
    radial->SetButtonCallback(direction, static_cast<int>(RadialMenuButtonEvent::Select),
                              std::move(action));
}

void MeasuringToolLogic::Initialize(const pugi::xml_node&) {
  ResetWork();
  for (size_t i = 0; i < kIconFiles.size(); ++i)
    m_icons[i] = SB::TextureManager::GetInstance().GetTexture(kIconFiles[i]);
  m_finishAction = [this] { FinishMeasurement(); };
  SetRadial(static_cast<int>(RadialMenuDirection::Up), "hide.pvr", "Hide Measurements",
            [this] { ToggleShowMeasurements(); });
  SetRadial(static_cast<int>(RadialMenuDirection::Right), "checkMark.pvr", "Finish Measurement",
            [this] {
              // A copy: finishing may run while the radial menu is rebuilt.
              const std::function<void()> finish = m_finishAction;
              if (finish) finish();
            });
  SetRadial(static_cast<int>(RadialMenuDirection::Left), "Measure_Angle.pvr", "Angle Mode",
            [this] { ToggleAngleMode(); });
}

bool MeasuringToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                       uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project || button != kMeasuringLogicTrigger) return false;
  const std::shared_ptr<MeasuringToolManager> manager = project->GetMeasuringToolManager();
  if (!manager) return false;
  // A skip left over from an earlier click ends here; otherwise the release of this new click
  // would be ignored as well.
  m_skipRelease = false;
  m_triggerHeld = true;
  manager->SetMeasurementsVisible(true);
  const MeasuringToolManager::AnchorHighlight& hovered = manager->GetHighlight(Hand());
  if (hovered.kind != 0 && hovered.target && !MeasuringLogicGripHeld(controller)) {
    // Grabbing a stored point gives up any unfinished polyline or angle.
    ResetWork();
    m_dragging = true;
    m_syncTimer = 0.0f;
    // Incoming session state must not overwrite the measurement being moved.
    manager->SetAcceptSharedState(false);
    Pulse(controller);
    if (MeasuringToolScene* scene = Scene()) {
      if (hovered.kind == 1) {
        const auto* anchor = static_cast<const MeasuringToolManager::Anchor*>(hovered.target);
        scene->SetMode(false);
        scene->SetLocal(anchor->distanceFromPrevious);
        scene->SetTotal(anchor->distanceSum);
      } else {
        const auto* angle = static_cast<const MeasuringToolManager::AngleAnchor*>(hovered.target);
        scene->SetMode(true);
        scene->SetAngle(std::isfinite(angle->angleDegrees) ? angle->angleDegrees : 0.0f);
      }
    }
  }
  return true;
}

// Shared end of a move, for the trigger release and for Update when the measurement has
// disappeared. Saving happens here, once, rather than on each frame of the move. The screen
// returns to the manager's mode, since grabbing may have switched it to the kind of the grabbed
// point.
void MeasuringToolLogic::EndDrag(MeasuringToolManager& manager, bool angleMode) {
  manager.SaveAllMeasurements();
  AnnotationToolSupport::RecaptureKeyFrame(*this);
  ResetWork();
  m_dragging = false;
  manager.SetAcceptSharedState(true);
  m_skipRelease = true;
  if (MeasuringToolScene* scene = Scene()) {
    scene->SetMode(angleMode);
    if (angleMode) {
      scene->SetAngle(0.0f);
    } else {
      scene->SetLocal(0.0f);
      scene->SetTotal(0.0f);
    }
  }
}

// The order of the checks matters: delete comes before the end of a move, and both set
// m_skipRelease, so neither falls through to placing a point. Only a release that was not used up
// reaches the placing code.
bool MeasuringToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                         uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return false;
  const std::shared_ptr<MeasuringToolManager> manager = project->GetMeasuringToolManager();
  if (!manager) return false;
  if (button == kMeasuringLogicGrip) {
    manager->ClearHighlight(Hand());
    return false;
  }
  if (button != kMeasuringLogicTrigger) return false;
  m_syncTimer = 0.0f;
  m_triggerHeld = false;
  const bool angleMode = manager->GetAngleMode();
  if (MeasuringLogicGripHeld(controller)) {
    manager->DeleteHighlightedMeasurement(Hand());
    manager->ClearHighlight(Hand());
    AnnotationToolSupport::RecaptureKeyFrame(*this);
    ResetWork();
    // Only a move turns shared state off, so only an interrupted move has to turn it on again.
    if (m_dragging) manager->SetAcceptSharedState(true);
    m_dragging = false;
    m_skipRelease = true;
  } else if (m_dragging) {
    EndDrag(*manager, angleMode);
  }
  // Also true after FinishMeasurement from the radial menu, so a trigger release that follows it
  // adds no stray point.
  if (m_skipRelease) return true;

  const glm::vec3 P = GetPointerPositionInProject(controller);
  if (angleMode) {
    // A click on the point before it would make an arm of length 0, which
    // has no angle: refused like a point in a cut-away part.
    if ((m_anglePointCount == 1 && P == m_firstAnglePoint) ||
        (m_anglePointCount == 2 && P == m_vertex)) {
      Pulse(controller);
      return true;
    }
    // The count runs 1, 2, 3 for first point, vertex and third point and goes back to 0 once the
    // angle is stored, so it is 0 to 2 between clicks.
    ++m_anglePointCount;
    if (m_anglePointCount == 1) {
      m_firstAnglePoint = P;
    } else if (m_anglePointCount == 2) {
      m_vertex = P;
    } else {
      manager->AddAngleMeasurement(m_firstAnglePoint, m_vertex, P);
      // The manager sets the label 0.012 world units below the point given.
      manager->CreateAngleLabel(m_vertex);
      m_anglePointCount = 0;
      AnnotationToolSupport::RecaptureKeyFrame(*this);
    }
    Pulse(controller);
    return true;
  }
  if (ConfigManager::GetBoolVariable("measureWithinCutplanes")) {
    if (OctreeDriver* octree = project->GetOctree()) {
      const std::vector<glm::vec4> planes = octree->GetCutPlaneList();
      const size_t count = std::min(planes.size(), size_t(std::max(0, octree->GetCutPlaneCount())));
      for (size_t i = 0; i < count; ++i) {
        const glm::vec3 n(planes[i]);
        // For a normal of length 1 the expression equals dot(P, n) + w, the signed distance from
        // the plane. With n = (0, 0, 1) and w = -2, a point at z = 1.5 gives -0.5 and is refused,
        // while z = 2 gives 0 and passes. One plane with a negative result is enough to refuse the
        // point.
        if (glm::dot(P + planes[i].w * n, n) < 0.0f) {
          Pulse(controller);
          return true;
        }
      }
    }
  }
  // Taken before P is appended, while back() is still the previous point. The first point gets
  // length 0, which keeps m_segmentLengths as long as m_points: points (0,0,0), (4,0,0), (4,2,0)
  // give lengths 0, 4, 2 and a total of 6.
  const float segment = m_points.empty() ? 0.0f : glm::length(P - m_points.back());
  m_points.push_back(P);
  m_segmentLengths.push_back(segment);
  m_totalLength += segment;
  m_pointCount = static_cast<int32_t>(m_points.size());
  if (MeasuringToolScene* scene = Scene()) scene->SetTotal(m_totalLength);
  Pulse(controller);
  if (ConfigManager::GetBoolVariable("measureLineSegments") && m_points.size() == 2) {
    const std::function<void()> finish = m_finishAction;
    if (finish) finish();
  }
  return true;
}

// Hands the polyline over and leaves the work empty in either case. A single point has no length
// and is dropped without being stored. The label goes to the middle of the last segment: for
// points ending in (4,0,0) and (4,2,0) that is (4,1,0).
void MeasuringToolLogic::StorePolyline(MeasuringToolManager& manager) {
  if (m_points.size() >= 2) {
    manager.AddLengthMeasurement(m_points, m_segmentLengths);
    manager.CreateLengthLabel(0.5f *
                              (m_points[m_points.size() - 1] + m_points[m_points.size() - 2]));
    AnnotationToolSupport::RecaptureKeyFrame(*this);
  }
  ResetWork();
}

void MeasuringToolLogic::FinishMeasurement() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeasuringToolManager> manager =
      project ? project->GetMeasuringToolManager() : nullptr;
  if (!manager) return;
  StorePolyline(*manager);
  Pulse(GetOwner() ? GetOwner()->GetController() : nullptr);
  m_skipRelease = true;
}

// Switching visibility also closes the work in progress: a distance polyline is stored as if
// finished, while an angle with fewer than three points cannot be stored and is dropped.
void MeasuringToolLogic::ToggleShowMeasurements() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeasuringToolManager> manager =
      project ? project->GetMeasuringToolManager() : nullptr;
  if (!manager) return;
  const bool shown = !manager->GetMeasurementsVisible();
  manager->SetMeasurementsVisible(shown);
  if (manager->GetAngleMode())
    ResetWork();
  else
    StorePolyline(*manager);
  SetRadial(static_cast<int>(RadialMenuDirection::Up), shown ? "hide.pvr" : "show.pvr",
            shown ? "Hide Measurements" : "Show Measurements", nullptr);
}

// The manager's mode is changed first because SyncMode reads it back to set the check box and the
// screen. The button then names the mode it would switch to next, so in angle mode it reads
// Distance Mode.
void MeasuringToolLogic::ToggleAngleMode() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeasuringToolManager> manager =
      project ? project->GetMeasuringToolManager() : nullptr;
  if (!manager) return;
  const bool angle = !manager->GetAngleMode();
  manager->SetAngleMode(angle);
  if (auto* menu = dynamic_cast<MeasuringToolMenuHandler*>(GetOwner() ? GetOwner()->GetMenuHandler()
                                                                      : nullptr))
    menu->SyncMode();
  SetRadial(static_cast<int>(RadialMenuDirection::Left),
            angle ? "Measure_Ruler.pvr" : "Measure_Angle.pvr",
            angle ? "Distance Mode" : "Angle Mode", nullptr);
}

void MeasuringToolLogic::DrawDeleteCross() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  Tool* tool = GetOwner();
  if (!core || !tool || !core->GetGeometryRenderer()) return;
  DrawAxisCross(core->GetGeometryRenderer(), core->GetUserGeometrySync(),
                GetPointerPosition(tool->GetController()), 0.01f, 0.001f, kMeasuringLogicRed);
}

void MeasuringToolLogic::SendMoved(MeasuringToolManager& manager, int kind) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  if (kind == 1)
    client->UpdateLengthMeasurements(manager.GetLengthMeasurements());
  else
    client->UpdateAngleMeasurements(manager.GetAngleMeasurements());
}

void MeasuringToolLogic::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeasuringToolManager> manager =
      project ? project->GetMeasuringToolManager() : nullptr;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  Tool* tool = GetOwner();
  if (!manager || !core || !tool) {
    ResetWork();
    // A drag does not outlive its project: its manager is gone, and the
    // coming release must not add a point to the next project.
    if (m_dragging) {
      m_dragging = false;
      m_skipRelease = true;
    }
    return;
  }
  const ControllerPtr& controller = tool->GetController();
  // P, in project coordinates, is what gets stored and measured; W, the same point in world space,
  // is used for drawing and for the hover search. They are equal when the project has no
  // transformation.
  const glm::vec3 P = GetPointerPositionInProject(controller);
  const ITransformation* transformation = project->GetTransformation();
  const glm::vec3 W = transformation ? transformation->TransformPositionToWorldSpace(P) : P;
  const bool grip = MeasuringLogicGripHeld(controller);
  const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  // While a key frame is being captured the pointer dot is left out and the hover search pauses.
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  UserGeometrySync* sync = core->GetUserGeometrySync();
  if (grip) {
    DrawDeleteCross();
  } else if (!capturing && !m_dragging && renderer) {
    renderer->AddVertex(W, 0.003f, kMeasuringLogicColour);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
  }
  // The record must stay fixed during a move; searching again could switch it to another point
  // that the pointer passes.
  if (!capturing && !m_dragging) manager->HighlightNearestAnchor(W, project, Hand());

  if (m_dragging && !grip) {
    const MeasuringToolManager::AnchorHighlight hovered = manager->GetHighlight(Hand());
    if (!hovered.target || hovered.kind == 0 || !manager->MoveHighlightedPoint(Hand(), P)) {
      // The measurement went away under the drag (the other hand deleted
      // it, the project reloaded): the drag ends with what is left stored,
      // and the coming release adds nothing.
      Print(LOG_INFO, "The measurement being moved is gone; the move ends");
      EndDrag(*manager, manager->GetAngleMode());
      return;
    }
    if (MeasuringToolScene* scene = Scene()) {
      if (hovered.kind == 1) {
        const auto* anchor = static_cast<const MeasuringToolManager::Anchor*>(hovered.target);
        scene->SetTotal(anchor->distanceSum);
        scene->SetLocal(anchor->distanceFromPrevious);
      } else {
        const auto* angle = static_cast<const MeasuringToolManager::AngleAnchor*>(hovered.target);
        scene->SetAngle(std::isfinite(angle->angleDegrees) ? angle->angleDegrees : 0.0f);
      }
    }
    // The timer restarts from 0 instead of keeping the remainder, so sends within a move are at
    // least kSyncSeconds apart. With frames of 0.011 s the sum reaches 0.055 on the fifth frame,
    // and that frame sends.
    m_syncTimer += dt;
    if (m_syncTimer >= kSyncSeconds) {
      SendMoved(*manager, hovered.kind);
      m_syncTimer = 0.0f;
    }
  }
  if (!m_dragging && renderer) DrawPreviews(*manager, *project, P, W);
}

void MeasuringToolLogic::DrawPreviews(MeasuringToolManager& manager, VoxelProject& project,
                                      const glm::vec3& P, const glm::vec3& W) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const ITransformation* transformation = project.GetTransformation();
  const auto world = [transformation](const glm::vec3& p) {
    return transformation ? transformation->TransformPositionToWorldSpace(p) : p;
  };
  MeasuringToolScene* scene = Scene();
  if (manager.GetAngleMode()) {
    if (m_anglePointCount == 1) {
      renderer->AddDashedLine(sync, world(m_firstAnglePoint), W, 0.02f, 0.001f,
                              kMeasuringLogicColour);
    } else if (m_anglePointCount == 2) {
      const glm::vec3 vertex = world(m_vertex);
      renderer->AddDashedLine(sync, world(m_firstAnglePoint), vertex, 0.02f, 0.001f,
                              kMeasuringLogicColour);
      renderer->AddDashedLine(sync, vertex, W, 0.02f, 0.001f, kMeasuringLogicColour);
      // The pointer stands in for the third point. The angle is computed from project coordinates,
      // as the stored one will be, and not from the converted points being drawn.
      const float angle = MeasuringLogicShownAngle(m_firstAnglePoint, m_vertex, P);
      if (scene) scene->SetAngle(angle);
      if (LabelTextureFactory* labels = core->GetLabelTextureFactory()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f\xC2\xB0", static_cast<double>(angle));
        const int style = TextEngine::GetInstance().GetFontStyleIndex("ScaleBar");
        SB::TexturePtr texture =
            labels->GetLabelTexture(text, glm::vec4(255, 255, 255, 255), glm::vec4(0, 0, 0, 1),
                                    style, kMeasuringLogicAngleLabelSize, false);
        renderer->AddVertex(vertex - glm::vec3(0.0f, 0.0f, 0.01f), 0.0012f,
                            glm::ivec4(255, 255, 255, 255));
        renderer->SetBillboardTexture(texture, kMeasuringLogicAngleLabelSize);
        renderer->AddTexturedBillboards();
      }
    }
    return;
  }
  if (m_points.empty()) return;
  const glm::vec3 last = world(m_points.back());
  renderer->AddDashedLine(sync, last, W, 0.02f, 0.001f, kMeasuringLogicColour);
  renderer->AddVertex(last, 0.003f, kMeasuringLogicColour);
  if (sync) sync->AddPoints();
  renderer->AddPoints();
  // Walks back from the second newest point, the newest being drawn above: with three points i
  // takes the values 1 and 0, and with one point the body does not run. The test compares i before
  // lowering it, so the unsigned index never enters the body wrapped around.
  for (size_t i = m_points.size() - 1; i-- > 0;) {
    const glm::vec3 point = world(m_points[i]);
    renderer->AddDashedLine(sync, point, world(m_points[i + 1]), 0.02f, 0.001f,
                            kMeasuringLogicColour);
    renderer->AddVertex(point, 0.003f, kMeasuringLogicColour);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
  }
  if (scene) {
    // The screen counts the open segment to the pointer as if it were placed: with 6 in
    // m_totalLength and the pointer 1.5 from the last point it shows Local 1.50 and Total 7.50.
    // m_totalLength itself is not changed here.
    const float local = glm::length(m_points.back() - P);
    scene->SetLocal(local);
    scene->SetTotal(local + m_totalLength);
  }
}
