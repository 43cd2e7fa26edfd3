// The auto-tracking tool's controller behaviour: placing, moving, resizing
// and deleting the tracking boxes of the project's AutoTracker.

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"

namespace {

// Button ids as the press and release handlers receive them. The trigger places, grabs and
// deletes, while the grip only switches delete mode.
constexpr uint32_t kAutoTrackingGrip = 2;
constexpr uint32_t kAutoTrackingTrigger = 4;

// Null covers both a missing project and a project without a tracker, so callers need one test. A
// non-null result also proves the project pointer valid, which the later *project dereferences
// rely on.
std::shared_ptr<AutoTracker> AutoTrackingTrackerOf(VoxelProject* project) {
  return project ? project->GetAutoTracker() : nullptr;
}

}  // namespace

AutoTrackingToolLogic::~AutoTrackingToolLogic() { m_hoveredObject.reset(); }

// A tool without an owner counts as the secondary hand. The result is the hand key passed to the
// tracker, so both hands keep separate grabs.
bool AutoTrackingToolLogic::IsPrimary() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// True just for a project with a single frame, where there is no next frame to follow a box into.
// Without a project the answer is false.
bool AutoTrackingToolLogic::IsRestricted() const {
  const VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  return project && project->GetFrameCount() == 1;
}

// Looks up the tool currently held by the opposite hand and reads its drag flags directly. A
// missing toolchain, tool or component of this type counts as not busy.
bool AutoTrackingToolLogic::OtherHandBusy() const {
  const Tool* own = GetOwner();
  const std::shared_ptr<Toolchain> chain = own ? own->GetOwner().lock() : nullptr;
  if (!chain || !own) return false;
  const ToolPtr& other = chain->GetCurrentTool(!own->GetIsPrimary());
  const auto* logic = other ? other->FindComponent<AutoTrackingToolLogic>() : nullptr;
  return logic && logic != this && (logic->m_moving || logic->m_resizing);
}

// The trigger acts on whatever Hover last recorded for this hand: it deletes in delete mode,
// otherwise starts a drag, and with nothing recorded adds a new box. Update then carries the drag
// on until OnButtonUnpress ends it.
bool AutoTrackingToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<AutoTracker> tracker = AutoTrackingTrackerOf(project);
  if (!tracker) return false;
  const bool hand = IsPrimary();
  if (button == kAutoTrackingTrigger) {
    // The first element of the pair is the box index, and -1 means that nothing of that kind is
    // under the pointer.
    const int cornerBox = tracker->GetGrabbedCorner(hand).first;
    const int moverBox = tracker->GetGrabbedMover(hand).first;
    if (m_deleteMode) {
      // A corner wins over a mover when the pointer is on both.
      if (cornerBox >= 0)
        tracker->RemoveBoundingBox(cornerBox);
      else if (moverBox >= 0)
        tracker->RemoveBoundingBox(moverBox);
      // Consumed even when nothing was hit, so pulling the trigger with the grip held cannot add a
      // box by accident.
      return true;
    }
    // One hand drags at a time. While the other one does, this press is swallowed and neither
    // grabs nor creates.
    if (OtherHandBusy()) return true;
    if (cornerBox >= 0 || moverBox >= 0) {
      (cornerBox >= 0 ? m_resizing : m_moving) = true;
      if (controller) controller->Vibrate(2.0f, 0);
      return true;
    }
    // The new box is a cube centred on the pointer, in project coordinates. Its half edge is 2.5%
    // of the stack's diagonal: a diagonal of 1000 gives 25, so the box is 50 wide.
    const glm::vec3 p = AnnotationToolSupport::PointerInProject(*this, controller, *project);
    const float e = 0.025f * glm::length(project->GetStackSize());
    tracker->AddBoundingBox(p - glm::vec3(e), p + glm::vec3(e));
    return true;
  }
  if (button == kAutoTrackingGrip) {
    // A grip press during a drag is ignored, so a box being moved or resized does not turn into a
    // delete target halfway.
    if (!m_moving && !m_resizing) {
      m_deleteMode = true;
      tracker->SetGripping(true, hand);
    }
    return false;
  }
  return false;
}

bool AutoTrackingToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                            uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<AutoTracker> tracker = AutoTrackingTrackerOf(project);
  if (!tracker) return false;
  const bool hand = IsPrimary();
  if (button == kAutoTrackingTrigger) {
    // The flags tell which kind of grab ended, so they are read before being cleared. Hover, which
    // resets the recorded ids to -1, does not run during a drag, so the grab is still there to
    // look up.
    if (m_resizing)
      tracker->SetBoxToSave(tracker->GetGrabbedCorner(hand).first);
    else if (m_moving)
      tracker->SetBoxToSave(tracker->GetGrabbedMover(hand).first);
    m_moving = m_resizing = false;
  } else if (button == kAutoTrackingGrip) {
    m_deleteMode = false;
    tracker->SetGripping(false, hand);
  }
  return false;
}

// Hover calls this on every update while the pointer stays on an object. The per-hand flag on the
// object makes the callbacks run once per visit and lets both hands hover the same object
// independently.
void AutoTrackingToolLogic::Enter(InteractiveObject& object) {
  const bool hand = IsPrimary();
  bool& flag = hand ? object.m_isHoveredByPrimary : object.m_isHoveredBySecondary;
  if (flag) return;
  flag = true;
  if (object.m_onHoverEnter) object.m_onHoverEnter(hand);
  // The tracker's handles record themselves as the hand's corner or mover
  // through their grab callback.
  if (object.m_onGrab) object.m_onGrab(hand);
}

// Mirror of Enter: does nothing unless this hand's flag is set, so each exit and release pairs
// with an earlier enter and grab.
void AutoTrackingToolLogic::Leave(InteractiveObject& object) {
  const bool hand = IsPrimary();
  bool& flag = hand ? object.m_isHoveredByPrimary : object.m_isHoveredBySecondary;
  if (!flag) return;
  flag = false;
  if (object.m_onHoverExit) object.m_onHoverExit(hand);
  if (object.m_onRelease) object.m_onRelease(hand);
}

void AutoTrackingToolLogic::Hover(AutoTracker& tracker, VoxelProject& project,
                                  const glm::vec3& point) {
  const std::shared_ptr<ObjectScene>& scene = tracker.GetHandleScene();
  const ITransformation* transform = project.GetTransformation();
  // The pick radius is divided by the scale to bring it into project units, so the reach feels the
  // same at any zoom: scale 0.5 doubles it. A missing transformation or a scale of zero or less
  // falls back to 1, which avoids dividing by zero.
  const float scale = transform && transform->GetScale() > 0.0f ? transform->GetScale() : 1.0f;
  std::shared_ptr<InteractiveObject> found =
      scene ? scene->GetNearestObject(point, kPickRadius / scale) : nullptr;
  const bool hand = IsPrimary();
  if (found) {
    // The old object is left before the new one is entered, so the new grab callback has the last
    // word on what this hand holds.
    if (m_hoveredObject && m_hoveredObject != found) Leave(*m_hoveredObject);
    Enter(*found);
    // Holding a shared pointer keeps the object alive until Leave has run on it.
    m_hoveredObject = std::move(found);
    return;
  }
  if (m_hoveredObject) {
    Leave(*m_hoveredObject);
    m_hoveredObject.reset();
  }
  // With nothing in reach both records go to -1, which the next trigger press reads as free space
  // for a new box.
  tracker.SetGrabbedCorner(-1, -1, hand);
  tracker.SetGrabbedMover(-1, -1, hand);
}

// Runs one step per frame: drag if a grab is active, otherwise look for a handle to hover, then
// draw the pointer.
void AutoTrackingToolLogic::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<AutoTracker> tracker = AutoTrackingTrackerOf(project);
  Core* core = AnnotationToolSupport::CoreOf(*this);
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  ToolScene* scene = GetScene();
  // A preview capture suspends the tool entirely, including drags and drawing. An ordinary capture
  // hides just the pointer sphere further down.
  if (!tracker || (keyFrames && keyFrames->GetIsCapturingPreview())) {
    if (scene) scene->SetBusy(false);
    return;
  }
  if (scene) scene->SetBusy(true);
  Tool* tool = GetOwner();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  if (!controller) return;
  const bool hand = IsPrimary();
  // Two positions of the same pointer: p is in project coordinates for the tracker, t is the one
  // used for drawing.
  const glm::vec3 p = AnnotationToolSupport::PointerInProject(*this, controller, *project);
  const glm::vec3 t = GetPointerPosition(controller);
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (m_deleteMode && renderer)
    DrawAxisCross(renderer, nullptr, t, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 255));
  // Hovering is skipped during a drag, so passing over another handle cannot change what is held.
  // It is also skipped while the other hand drags.
  if (m_resizing)
    tracker->DragCorner(p, hand);
  else if (m_moving)
    tracker->DragMover(p, hand);
  else if (!OtherHandBusy())
    Hover(*tracker, *project, p);
  if (renderer && !(keyFrames && keyFrames->GetIsCapturing())) {
    renderer->AddVertex(t, 0.003f, glm::ivec4(255, 0, 0, 127));
    // A non-null renderer was obtained through core, so core needs no test here.
    if (UserGeometrySync* sync = core->GetUserGeometrySync()) sync->AddSpheres();
    renderer->AddSpheres();
  }
}
