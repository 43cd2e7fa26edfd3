// The lineage tracking tool's controller behaviour: the state machine that
// turns trigger, grip and touchpad into placing, linking, moving,
// recolouring and erasing tracking points, the hover search, the preview
// line of the next link and the radial menu.

#include <cmath>
#include <functional>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/ToolPrompt.h"

namespace {

constexpr uint32_t kLineageLogicGrip = 2;
constexpr uint32_t kLineageLogicTouchpad = 3;
constexpr uint32_t kLineageLogicTrigger = 4;

// Reads the polled button state instead of an event, testing the bit of value 2. A null
// controller, or one that reports fewer buttons than asked for, counts as not pressed.
bool LineageLogicPressed(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  return button < states.size() && (states[button] & 2) != 0;
}

// Accepts a null project, so callers can pass on the result of a project lookup and check only the
// manager.
std::shared_ptr<LineageTrackingManager> LineageLogicManager(const VoxelProject* project) {
  return project ? project->GetLineageTrackingManager() : nullptr;
}

}  // namespace

const std::array<const char*, 4> LineageTrackingToolLogic::kIconFiles = {
    "show.pvr", "hide.pvr", "new.pvr", "color_picker.pvr"};

LineageTrackingToolLogic* GetLineageTrackingToolLogic(const ToolComponent& component) {
  Tool* tool = component.GetOwner();
  return tool ? tool->FindComponent<LineageTrackingToolLogic>() : nullptr;
}

LineageTrackingToolLogic::LineageTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}

LineageTrackingToolLogic::~LineageTrackingToolLogic() = default;

// Loads the textures in the order of kIconFiles, so m_icons and kIconFiles share their indices.
void LineageTrackingToolLogic::Initialize(const pugi::xml_node&) {
  for (size_t i = 0; i < kIconFiles.size(); ++i)
    m_icons[i] = SB::TextureManager::GetInstance().GetTexture(kIconFiles[i]);
}

// Without a current project the tool is not restricted; the button and update handlers check for
// the project themselves.
bool LineageTrackingToolLogic::IsRestricted() const {
  const VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  return project && project->GetFrameCount() == 1;
}

LineageTrackingToolScene* LineageTrackingToolLogic::Scene() const {
  return dynamic_cast<LineageTrackingToolScene*>(GetScene());
}

bool LineageTrackingToolLogic::Hand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// Falls back to colour index 0 when the tool's scene is not a lineage scene.
glm::ivec3 LineageTrackingToolLogic::ToolColor() const {
  const LineageTrackingToolScene* scene = Scene();
  return GetLineageColorValue(scene ? scene->GetColorIndex() : 0);
}

glm::ivec3 LineageTrackingToolLogic::TrackColorOr(const LineageTrackingManager& manager,
                                                  int64_t id) const {
  const glm::ivec3 colour = manager.GetColorFromID(id);
  return colour == glm::ivec3(0) ? ToolColor() : colour;
}

// Points are stored in the project's object space, so the pointer tip is converted before it is
// used for placing, moving or searching. Without a transformation the tip is used unchanged.
glm::vec3 LineageTrackingToolLogic::PointerInProject(const VoxelProject& project) const {
  const Tool* tool = GetOwner();
  const glm::vec3 tip = GetPointerPosition(tool ? tool->GetController() : nullptr);
  const ITransformation* transform = project.GetTransformation();
  return transform ? transform->TransformPositionToObjectSpace(tip) : tip;
}

void LineageTrackingToolLogic::Pulse(float amount) const {
  const Tool* tool = GetOwner();
  if (tool && tool->GetController()) tool->GetController()->Vibrate(amount, 0);
}

// The object's callbacks are the only route used here from an InteractiveObject to its point id:
// m_onDragStart makes the object the manager's point of interest, whose id is then read back. The
// deselect callback has to run first. A missing callback is skipped.
int64_t LineageTrackingToolLogic::SelectObject(LineageTrackingManager& manager,
                                               InteractiveObject& object) const {
  if (object.m_onDeselect) object.m_onDeselect();
  if (object.m_onDragStart) object.m_onDragStart();
  return manager.GetPointOfInterest();
}

// Each hand has its own hover flag on the object, so one hand leaving does not clear the other's.
// The flag is set before the callback runs, so the callback already finds the new state.
void LineageTrackingToolLogic::SetHover(InteractiveObject& object, bool on) const {
  const bool hand = Hand();
  bool& flag = hand ? object.m_isHoveredByPrimary : object.m_isHoveredBySecondary;
  flag = on;
  if (on && object.m_onHoverEnter) object.m_onHoverEnter(hand);
  if (!on && object.m_onHoverExit) object.m_onHoverExit(hand);
}

// A bound project is shown together with the current one, so its points are switched too and the
// two stay alike.
void LineageTrackingToolLogic::ShowAllPoints(bool show) const {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!core || !project) return;
  if (auto manager = LineageLogicManager(project)) manager->SetShowPoints(show);
  if (core->HasBoundProject())
    if (auto bound = LineageLogicManager(core->GetAttachedProject())) bound->SetShowPoints(show);
}

// Answers true when the current point is gone, in which case the tool is already back in
// LTS_SELECT and the caller must stop working with the point. A frame of -1 means the manager does
// not know the id. A negative current id means there is no point to lose and answers false.
bool LineageTrackingToolLogic::CurrentPointLost(const LineageTrackingManager& manager) {
  if (m_currentPointId < 0 || manager.GetFrameFromID(m_currentPointId) != -1) return false;
  Print(LOG_WARNING, "Lineage tool: the current tracking point %lld no longer exists",
        static_cast<long long>(m_currentPointId));
  m_currentPointId = -1;
  SetState(LTS_SELECT);
  return true;
}

// The one place where the state changes, with all that belongs to it: highlights, hover, the
// grabbed object, link interaction and group visibility. A change to the same state, or without a
// project, does nothing. Callers that enter LTS_LINK, LTS_PLACE or LTS_MOVE set m_currentPointId
// first, because those states keep it, while LTS_SELECT, LTS_ERASE and LTS_COLOR clear it.
void LineageTrackingToolLogic::SetState(LineageToolState s) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (s == m_state || !project || !manager) return;
  const bool hand = Hand();
  // The own hand's lineage menu ticks or clears its recolour check box.
  if (s == LTS_COLOR || m_state == LTS_COLOR) manager->SetAreMenusDirty({hand, !hand});
  m_state = s;
  // The highlight must survive the step to LTS_CONFIRM_ERASE: the prompt's "Delete" option reads
  // it from the manager to know which track was meant.
  if (s != LTS_CONFIRM_ERASE) {
    manager->SetHighlightedPoint(hand, -1);
    manager->SetHighlightedLink(hand, {-1, -1});
    if (m_hoveredObject) {
      bool& flag =
          hand ? m_hoveredObject->m_isHoveredByPrimary : m_hoveredObject->m_isHoveredBySecondary;
      flag = false;
      m_hoveredObject.reset();
    }
  }
  // Dropped on every change, so code that still needs the grabbed object has to use it before
  // calling SetState.
  m_grabbedObject.reset();
  Tool* tool = GetOwner();
  if (tool) tool->m_labelState = 0;
  const std::shared_ptr<ObjectScene> objects = manager->GetObjectScene();
  switch (s) {
    case LTS_ERASE:
    case LTS_COLOR:
      m_currentPointId = -1;
      if (objects) objects->SetGroupVisibility("points", true);
      // Links can be picked only while erasing or recolouring; the other states work on points
      // alone and switch them off.
      manager->SetEnabledLinks(true);
      break;
    case LTS_SELECT:
      m_currentPointId = -1;
      manager->SetEnabledLinks(false);
      if (objects) objects->SetGroupVisibility("points", true);
      break;
    case LTS_LINK:
      manager->SetEnabledLinks(false);
      // Playback is stopped while linking, because the next link depends on the frame shown and
      // StepFrames does nothing during playback.
      project->SetPlayState(false, true);
      if (tool) tool->m_labelState = 1;
      break;
    case LTS_PLACE:
    case LTS_MOVE:
      manager->SetEnabledLinks(false);
      if (objects) objects->SetGroupVisibility("points", true);
      break;
    case LTS_CONFIRM_ERASE:
      manager->SetEnabledLinks(false);
      if (objects) objects->SetGroupVisibility("points", false);
      project->SetPlayState(false, true);
      break;
  }
}

// Moves by the scene's frame skip and stops at the ends of the series. With 10 frames and a skip
// of 3, forward from frame 8 gives min(11, 9) = 9, and back from frame 1 gives max(-2, 0) = 0.
void LineageTrackingToolLogic::StepFrames(bool forward) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project || project->GetPlayState()) return;
  const LineageTrackingToolScene* scene = Scene();
  const int skip = scene ? scene->GetFrameSkip() : 1;
  const int frame = project->GetCurrentFrameId();
  const int last = std::max(0, project->GetFrameCount() - 1);
  const int target = forward ? std::min(frame + skip, last) : std::max(frame - skip, 0);
  // The second limit matters when stepping back from a frame beyond the end: from 15 with a skip
  // of 3 and a last frame of 9, 12 becomes 9.
  project->LoadFrame(std::min(target, last), true);
}

void LineageTrackingToolLogic::ShowErasePrompt(
    const std::shared_ptr<LineageTrackingManager>& manager) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  ToolPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
  if (!prompt) return;
  // The hand is fixed now, because the highlight to delete is the one this hand had when the
  // question was asked.
  const bool hand = Hand();
  prompt->SetTitleAndText("Are you sure you want to delete the highlighted track?",
                          "Delete Track?");
  prompt->SetOption1Text("Cancel");
  // The options may be chosen after this tool is gone (the tool chain is
  // rebuilt when the devices change): they touch it only while it lives.
  const std::weak_ptr<bool> alive = m_alive;
  prompt->SetOption1Callback([this, alive] {
    if (alive.expired()) return;
    // If the grip is still held after the answer, the next Update leads from LTS_SELECT straight
    // back to the eraser.
    SetState(LTS_SELECT);
    m_triggerHeld = false;
  });
  prompt->SetOption2Text("Delete");
  prompt->SetOption2Callback([this, alive, core, manager, hand] {
    // The manager is the one of the question; after a project change it is
    // no longer shown and nothing is deleted from it.
    VoxelProject* project = core->GetCurrentProject();
    // The highlight is read again at the time of the answer, since the other hand or a session may
    // have changed the tracks. If point 7 was highlighted and has been deleted, its frame is now
    // -1 and pointGone stops the deletion. A link is considered only when no point is highlighted,
    // and with neither there is nothing to delete.
    if (project && project->GetLineageTrackingManager() == manager) {
      const int64_t point = manager->GetHighlightedPoint(hand);
      const LineageTrackingManager::TrackingLink link = manager->GetHighlightedLink(hand);
      const bool pointGone = point >= 0 && manager->GetFrameFromID(point) == -1;
      const bool linkGone =
          point < 0 && link.parentId >= 0 && !manager->GetTrackingGraph().links.count(link);
      if (pointGone || linkGone || (point < 0 && link.parentId < 0))
        Print(LOG_WARNING,
              "Lineage tool: the highlighted track was deleted elsewhere; nothing is deleted");
      else
        manager->DeleteHighlightedObject(hand, true);
    }
    // The deletion above needs only the manager, so it is carried out even when the tool is gone;
    // everything from here on touches the tool's own members.
    if (alive.expired()) return;
    m_triggerHeld = false;
    SetState(LTS_SELECT);
  });
  prompt->Show();
  if (!prompt->IsShown()) {
    // Another question is open: this one is not asked and the eraser stays,
    // rather than waiting for an answer that cannot come.
    Print(LOG_WARNING, "Lineage tool: another prompt is open; the track is not erased");
    return;
  }
  // Entered only once the prompt is really shown, because Update and the grip handling leave this
  // state alone and only the prompt's options lead out of it.
  SetState(LTS_CONFIRM_ERASE);
}

// Starts what the trigger does in each state; OnButtonUnpress completes it. A press on empty space
// in LTS_SELECT inserts a point and enters LTS_PLACE, Update lets the point follow the pointer,
// and the release fixes it and goes on to LTS_LINK. With a project, a trigger press answers true
// even when the state had nothing to do.
bool LineageTrackingToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                             uint32_t button) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (button == kLineageLogicTrigger) {
    if (!project || !manager) return false;
    m_triggerHeld = true;
    // Hidden points are shown first, so that the user sees what the press works on.
    if (!manager->GetShowPoints()) {
      ShowAllPoints(true);
      if (HUD* hud = core ? core->GetHUD() : nullptr)
        hud->ShowMessage("Showing tracking points", 2000);
    }
    const bool hand = Hand();
    const int frame = project->GetCurrentFrameId();
    if (frame < 0) {
      // No frame shown yet: a point would belong to no time point.
      Print(LOG_WARNING, "Lineage tool: the project shows no frame; nothing is placed");
      return true;
    }
    switch (m_state) {
      case LTS_ERASE:
        if (!m_hoveredObject) break;
        // With this setting on, the press only opens the question and the deletion waits for the
        // answer. Otherwise the highlighted object is deleted at once, with false passed where the
        // prompt passes true.
        if (ConfigManager::GetBoolVariable("eraseEntireOnionSeries")) {
          ShowErasePrompt(manager);
        } else {
          manager->DeleteHighlightedObject(hand, false);
          Pulse();
        }
        break;
      case LTS_SELECT:
        if (m_hoveredObject) {
          // A press on a point does not decide yet: a release within kHoldSeconds selects it for
          // linking, and a longer hold lets Update turn it into a move. The timer starts from zero
          // for each press.
          m_grabbedObject = m_hoveredObject;
          m_grabTime = 0.0f;
        } else {
          m_currentPointId =
              manager->InsertPoint(PointerInProject(*project), frame, ToolColor(), true);
          manager->SetHighlightedPoint(hand, m_currentPointId);
          Pulse();
          SetState(LTS_PLACE);
        }
        break;
      case LTS_LINK:
        if (CurrentPointLost(*manager)) break;
        if (m_hoveredObject) {
          const int64_t previous = m_currentPointId;
          // The hovered point becomes the current one whether or not a link is made, so the next
          // link starts from it. The old id is kept in previous for the edge.
          m_currentPointId = SelectObject(*manager, *m_hoveredObject);
          const int32_t from = manager->GetFrameFromID(previous);
          const int32_t to = manager->GetFrameFromID(m_currentPointId);
          // The comparison is strict: from frame 4 to frame 6 a link is made, while 4 to 4 or 6 to
          // 4 brings the message instead. An id that is gone has frame -1 and is not linked.
          if (previous >= 0 && from != -1 && to != -1 && from < to) {
            manager->InsertEdge(previous, m_currentPointId);
            Pulse();
          } else if (HUD* hud = core ? core->GetHUD() : nullptr) {
            hud->ShowMessage("Links can only be placed forward in time.", 3000);
          }
        } else {
          const int32_t current = manager->GetFrameFromID(m_currentPointId);
          // A new point must lie in a later frame than the one it continues. With the current
          // point in frame 5, a press in frame 5 places nothing and one in frame 6 does.
          if (current == -1 || current >= frame) break;
          const int64_t previous = m_currentPointId;
          // The new point takes over the colour of the track it continues, and the tool's colour
          // only where that track's is black.
          m_currentPointId = manager->InsertPoint(PointerInProject(*project), frame,
                                                  TrackColorOr(*manager, previous), true);
          manager->SetHighlightedPoint(hand, m_currentPointId);
          if (previous != -1) manager->InsertEdge(previous, m_currentPointId);
          Pulse();
          SetState(LTS_PLACE);
        }
        break;
      case LTS_COLOR:
        if (m_hoveredObject) {
          Pulse();
          manager->RecolorHighlightedTrack(hand, ToolColor());
        }
        break;
      case LTS_PLACE:
      case LTS_MOVE:
        Print(LOG_ERROR, "We should never have a press even in the moving state (%s:%d)",
              "sources/Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic",
              __LINE__);
        break;
      case LTS_CONFIRM_ERASE: break;
    }
    return true;
  }
  if (button == kLineageLogicTouchpad) {
    if (project && manager) {
      // The menu is filled on each touchpad press, so its labels match the state at that moment.
      FillRadialMenu();
    } else {
      for (int d = 0; d < 4; ++d) SetRadial(d, "", "", nullptr);
    }
    return false;
  }
  if (button == kLineageLogicGrip) {
    if (project && manager && m_state != LTS_CONFIRM_ERASE) {
      // Only recolouring is resumed after erasing. A grip during linking, placing or moving
      // returns to LTS_SELECT, since the eraser clears the current point those states need.
      m_savedState = m_state == LTS_COLOR ? LTS_COLOR : LTS_SELECT;
      SetState(LTS_ERASE);
    }
    return false;
  }
  return false;
}

// Completes what the press began. The state may have changed in between, for example from
// LTS_SELECT to LTS_MOVE through a long hold, so the release acts on the present state and not on
// that of the press.
bool LineageTrackingToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                               uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (button == kLineageLogicTrigger && project && manager) {
    switch (m_state) {
      // After an erase the tool steps back in time, so a track can be removed backwards point by
      // point.
      case LTS_ERASE: StepFrames(false); break;
      case LTS_SELECT:
        // The release counts as a selection only if the pointer is still on the point that was
        // pressed.
        if (m_grabbedObject && m_grabbedObject == m_hoveredObject) {
          m_currentPointId = SelectObject(*manager, *m_grabbedObject);
          Pulse();
          // The next link needs a later frame, so the tool steps on only when the point's own
          // frame is shown; in another frame the view stays.
          if (project->GetCurrentFrameId() == manager->GetFrameFromID(m_currentPointId))
            StepFrames(true);
          SetState(LTS_LINK);
        }
        break;
      case LTS_LINK:
        if (CurrentPointLost(*manager)) break;
        // A point that already has a successor ends the chain, as the track goes on from there.
        // Without one, the tool steps forward to where the next point belongs.
        if (manager->HasChildren(m_currentPointId))
          SetState(LTS_SELECT);
        else
          StepFrames(true);
        break;
      case LTS_PLACE:
        if (CurrentPointLost(*manager)) break;
        // The release passes true for the final position, whereas the moves Update makes in each
        // frame pass false.
        manager->MovePoint(m_currentPointId, PointerInProject(*project), true);
        Pulse();
        if (project->GetCurrentFrameId() == manager->GetFrameFromID(m_currentPointId))
          StepFrames(true);
        SetState(LTS_LINK);
        break;
      case LTS_MOVE:
        if (CurrentPointLost(*manager)) break;
        manager->MovePoint(m_currentPointId, PointerInProject(*project), true);
        Pulse();
        // A moved point does not start a link, unlike a placed one, so the tool returns to
        // selecting.
        SetState(LTS_SELECT);
        break;
      case LTS_COLOR:
      case LTS_CONFIRM_ERASE: break;
    }
    m_triggerHeld = false;
    return true;
  }
  if (button == kLineageLogicGrip && m_state != LTS_CONFIRM_ERASE) {
    SetState(m_savedState);
    return false;
  }
  return false;
}

// Runs once per frame and does the work that no button event triggers: following the grip, timing
// the hold, searching for the hovered object, drawing the next link's preview and dragging a
// point.
void LineageTrackingToolLogic::Update(float dt) {
  Tool* tool = GetOwner();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  if (m_state != LTS_CONFIRM_ERASE) {
    // The eraser lasts exactly as long as the grip is held, even when its
    // press or release event was missed.
    const bool grip = LineageLogicPressed(controller, kLineageLogicGrip);
    if (grip && m_state != LTS_ERASE) {
      m_savedState = m_state == LTS_COLOR ? LTS_COLOR : LTS_SELECT;
      SetState(LTS_ERASE);
    } else if (!grip && m_state == LTS_ERASE) {
      SetState(m_savedState);
    }
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (!project || !manager) return;
  const int f = project->GetCurrentFrameId();
  const glm::vec3 p = PointerInProject(*project);
  const ITransformation* transform = project->GetTransformation();
  const float scale = transform ? transform->GetScale() : 1.0f;
  switch (m_state) {
    case LTS_SELECT:
      if (m_grabbedObject) {
        m_grabTime += dt;
        // The limit has to be exceeded: with frames of 0.25 s the timer reads 0.25, 0.5 and 0.75,
        // and the move begins on the third. SelectObject comes before SetState, which drops the
        // grabbed object.
        if (m_grabTime > kHoldSeconds) {
          m_currentPointId = SelectObject(*manager, *m_grabbedObject);
          Pulse();
          SetState(LTS_MOVE);
          break;
        }
      }
      UpdateHover();
      break;
    case LTS_ERASE:
    case LTS_COLOR: UpdateHover(); break;
    case LTS_LINK: {
      if (CurrentPointLost(*manager)) break;
      const int32_t g = manager->GetFrameFromID(m_currentPointId);
      // Going back in time ends the linking. For a current point in frame 5, showing frame 4 ends
      // it, and so does coming back to 5 from 6. Staying in frame 5 does not, as happens at the
      // end of the series where no step forward is possible.
      if (f < g || (f == g && f < m_lastFrame)) {
        SetState(LTS_SELECT);
        break;
      }
      UpdateHover();
      Core* core = AnnotationToolSupport::CoreOf(*this);
      GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
      if (!renderer || !transform) break;
      const glm::vec3 from = manager->GetPositionFromID(m_currentPointId);
      // The preview ends at the hovered point if there is one, because a press would link to it;
      // otherwise it ends at the pointer, where a new point would go. Both ends are in object
      // space and are converted for drawing.
      const glm::vec3 to = m_hoveredObject ? glm::vec3(m_hoveredObject->m_position) : p;
      const float size =
          GetTrackingPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier") * 0.2f;
      const glm::ivec3 colour = TrackColorOr(*manager, m_currentPointId);
      renderer->AddVertex(transform->TransformPositionToWorldSpace(from), size, colour);
      renderer->AddVertex(transform->TransformPositionToWorldSpace(to), size, colour);
      renderer->AddLineStrip();
      break;
    }
    case LTS_PLACE:
    case LTS_MOVE:
      if (CurrentPointLost(*manager)) break;
      // The distance is measured in object space, so the threshold is divided by the project's
      // scale: at scale 2 a pulse comes after 0.0125 units. A scale of zero or less counts as 1
      // and avoids a division by zero.
      if (glm::length(p - m_lastPulsePosition) > 0.025f / (scale > 0.0f ? scale : 1.0f)) {
        m_lastPulsePosition = p;
        Pulse(0.5f);
      }
      manager->MovePoint(m_currentPointId, p, false);
      break;
    case LTS_CONFIRM_ERASE: break;
  }
  // Stored after the switch, so that LTS_LINK can compare the present frame with the one of the
  // previous update.
  m_lastFrame = f;
}

// Finds the object nearest to the pointer and moves this hand's hover to it. The old object is
// left before the new one is entered. While the trigger is held neither hover callback runs, yet
// m_hoveredObject still follows the pointer, which is what the release compares with the grabbed
// object.
void LineageTrackingToolLogic::UpdateHover() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (!project || !manager) return;
  const ITransformation* transform = project->GetTransformation();
  // The search radius is four point radii divided by the scale, since the search runs in object
  // space: at scale 2 it covers two radii there. A scale that is not positive counts as 1.
  const float scale = transform && transform->GetScale() > 0.0f ? transform->GetScale() : 1.0f;
  const std::shared_ptr<ObjectScene> objects = manager->GetObjectScene();
  std::shared_ptr<InteractiveObject> found =
      objects ? objects->GetNearestObject(PointerInProject(*project),
                                          4.0f * GetTrackingPointRadius() / scale)
              : nullptr;
  const int64_t id = found ? SelectObject(*manager, *found) : -1;
  const Tool* tool = GetOwner();
  // The polled state corrects the flag when a release event was missed; otherwise hover changes
  // would stay blocked.
  if (!tool || !LineageLogicPressed(tool->GetController(), kLineageLogicTrigger))
    m_triggerHeld = false;
  if (m_hoveredObject && m_hoveredObject != found && !m_triggerHeld)
    SetHover(*m_hoveredObject, false);
  // While linking, the current point itself does not count as hovered. The preview line does not
  // snap back to its own start, and a press does not try to link the point to itself.
  const bool self = m_state == LTS_LINK && id == m_currentPointId;
  if (found && found != m_hoveredObject && !m_triggerHeld && !self) {
    SetHover(*found, true);
    Pulse();
  }
  m_hoveredObject = self ? nullptr : found;
}

// The label, icon and action are recorded before the radial menu is looked up, so the getters and
// SelectRadial work on a tool without one. An empty action clears the button. The direction must
// be 0 to 3, because it indexes the arrays unchecked.
void LineageTrackingToolLogic::SetRadial(int direction, const char* icon, const char* label,
                                         std::function<void()> action) {
  const size_t d = static_cast<size_t>(direction);
  m_radialIcons[d] = icon;
  m_radialLabels[d] = label;
  m_radialCallbacks[d] = std::move(action);
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  if (!m_radialCallbacks[d]) {
    radial->ClearButton(direction);
    return;
  }
  radial->SetButtonLabel(direction, label);
  radial->SetButtonIcon(direction, SB::TextureManager::GetInstance().GetTexture(icon));
  // The button gets a call to SelectRadial rather than the action itself, so the action stored at
  // the time of the selection is the one that runs.
  radial->SetButtonCallback(direction, static_cast<int>(RadialMenuButtonEvent::Select),
                            [this, direction] { SelectRadial(direction); });
}

// An unknown direction or one without an action is ignored.
void LineageTrackingToolLogic::SelectRadial(int direction) {
  if (direction < 0 || direction >= 4) return;
  // A copy: the callback may refill the menu.
  const std::function<void()> callback = m_radialCallbacks[static_cast<size_t>(direction)];
  if (callback) callback();
}

// Fills Left and Right only. Each of the two is a switch whose icon, label and action come from
// one value read here and captured by the action, so a button labelled "Hide Tracking Points"
// hides them even if the other hand changed the setting meanwhile.
void LineageTrackingToolLogic::FillRadialMenu() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager = LineageLogicManager(project);
  if (!manager) return;
  constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
  constexpr int kRight = static_cast<int>(RadialMenuDirection::Right);
  // Read now, so the labels say what the selection will do.
  const bool shown = manager->GetShowPoints();
  SetRadial(kRight, shown ? "hide.pvr" : "show.pvr",
            shown ? "Hide Tracking Points" : "Show Tracking Points",
            [this, shown] { ShowAllPoints(!shown); });
  const bool colouring = m_state == LTS_COLOR;
  // While recolouring, the entry leads back to placing tracks through LTS_SELECT; from any other
  // state it leads to LTS_COLOR. The project is looked up again at selection, since it may have
  // closed after the menu was filled.
  SetRadial(kLeft, colouring ? "new.pvr" : "color_picker.pvr",
            colouring ? "Place Tracks" : "Color Existing Tracks", [this, colouring] {
              if (AnnotationToolSupport::CurrentProject(*this))
                SetState(colouring ? LTS_SELECT : LTS_COLOR);
            });
}
