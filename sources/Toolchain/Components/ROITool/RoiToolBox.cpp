// The region-of-interest tool's box half: the default box, drawing a box
// with the trigger, the corner and edge markers and their drags; and the
// radial menu and the hint icon beside the controller tip.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "labels/LabelTextureFactory.h"

namespace {

// Serves both as the index into the controller's button states and as the button id given to
// OnButtonUnpress, so it has to stay equal to kRoiLogicTrigger.
constexpr uint32_t kRoiBoxTrigger = 4;
const glm::ivec4 kRoiBoxNear{255, 15, 15, 235};
const glm::ivec4 kRoiBoxFar{15, 15, 255, 235};
const glm::ivec4 kRoiBoxGrab{25, 235, 15, 255};
const glm::ivec4 kRoiBoxPointer{255, 0, 0, 127};

// The marker colour between the near (0.03) and far (0.2) colours.
glm::ivec4 RoiBoxMarkerColour(float distance) {
  // The factor is 1 / (0.2 - 0.03), so t runs from 0 at 0.03 to 1 at 0.2. A distance of 0.115
  // gives t = 0.5, about (135, 15, 135, 235). Nothing clamps t; UpdateBox asks only for distances
  // from 0.03 up to 0.2, which keeps the channels between the two colours.
  const float t = (distance - 0.03f) * 5.882353f;
  glm::ivec4 c;
  for (int i = 0; i < 4; ++i)
    c[i] = static_cast<int>(static_cast<float>(kRoiBoxNear[i]) +
                            static_cast<float>(kRoiBoxFar[i] - kRoiBoxNear[i]) * t);
  return c;
}

}  // namespace

// Descends like an octree lookup: each pass keeps the half of the box on each axis that holds the
// point, so every side ends up 2^-count of its start. With 0 to 8 on an axis, point 5 and count 2,
// the first pass keeps 4 to 8 and the second 4 to 6. A point exactly on the centre goes to the
// lower half, and a count of zero leaves the box as it is.
void RoiToolLogic::HalveTowards(const glm::vec3& point, glm::vec3& min, glm::vec3& max, int count) {
  for (int k = 0; k < count; ++k) {
    const glm::vec3 c = (min + max) * 0.5f;
    for (int a = 0; a < 3; ++a) {
      // A coordinate that is not a number keeps the lower half.
      if (!(point[a] > c[a]))
        max[a] = c[a];
      else
        min[a] = c[a];
    }
  }
}

// Returns the index of the closest point, or -1 when the list is empty. Equal distances keep the
// lower index.
int RoiToolLogic::FindNearestPoint(const glm::vec3& position,
                                   const std::vector<glm::vec3>& points) {
  int best = -1;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < points.size(); ++i) {
    const float d = glm::length(points[i] - position);
    // The test on best accepts the first point even if its distance is not a number, so a list
    // with points in it cannot return -1. UpdateBox relies on that when it indexes the corners
    // without a check.
    if (best < 0 || d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
    }
  }
  return best;
}

// Starts box editing with a box the size of one finest-level pyramid cell. Locked together with
// resizing enabled is the combination GetState reports as BoxEditing.
void RoiToolLogic::CreateDefaultRoi(glm::vec3 p) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!roi || !transformation) return;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (dvr) dvr->SetMaskPreviewEnabled(true);
  m_drawingBox = false;
  // Tells the next UpdateBox that a box was just completed, so it asks for the ROI again and
  // copies the box to a bound project.
  m_boxFinished = true;
  roi->SetIsRoiDrawn(true);
  roi->SetLocked(true);
  roi->SetEnableResizingForMaskOctree(true);
  const std::pair<glm::vec3, glm::vec3> bb = transformation->GetBoundingBox();
  // A negative height would enlarge the fallback box below, so it is raised to zero, which keeps
  // the full bounding box as the cell.
  const int n = std::max(0, project->GetProjectFile().GetPyramidHeight());
  glm::vec3 lo = bb.first, hi = bb.second;
  // Both comparisons fail for a coordinate that is not a number, so such a point takes the
  // fallback branch.
  const bool inside =
      glm::all(glm::greaterThanEqual(p, bb.first)) && glm::all(glm::lessThanEqual(p, bb.second));
  if (inside) {
    // With a height of 3 and a side of 8, the result is the cell of side 1 that contains the
    // pointer.
    HalveTowards(p, lo, hi, n);
  } else {
    // A pointer outside the volume gets a box of the same cell size, centred on the project-space
    // origin instead of on the pointer.
    const glm::vec3 size = (bb.second - bb.first) * std::pow(0.5f, static_cast<float>(n));
    lo = -0.5f * size;
    hi = 0.5f * size;
  }
  roi->SetRoiBB(lo, hi, true);
  // The same mode and level that LockRoi(false) sets, so box editing starts alike from either
  // path.
  if (OctreeDriver* octree = project->GetOctree()) {
    octree->SetResolutionMode(1);
    octree->UpdateFixedLevel(0, true);
  }
  roi->SetAreMenusDirty({true, true});
  roi->SetMaskEditMode(static_cast<int>(MaskEditMode::Paint));
  if (dvr) dvr->SetIsRoi(true);
  roi->SetPerformRoi(true);
}

// Handles the trigger outside mask editing. Depending on state it grabs the highlighted corner or
// edge, starts a new box, or creates the default ROI. It reports the press as handled in every
// case, even when nothing was started.
bool RoiToolLogic::PressBox(const ControllerPtr& controller, const ControllerPtr& other,
                            VoxelProject& project, ROIManager& roi) {
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  const bool preview = dvr && dvr->IsMaskPreviewEnabled();
  // The box can be edited while it is locked for resizing, or while it is still unlocked and the
  // renderer shows the mask preview.
  const bool canEditBox = roi.GetEnableResizingForMaskOctree() || (!roi.GetLocked() && preview);
  const glm::vec3 pIn = GetPointerPositionInProject(controller);
  if (canEditBox) {
    RoiToolLogic* otherLogic = OtherHandLogic(other);
    // The two hands never edit the box at once.
    if (otherLogic && otherLogic->IsEditingBox()) return true;
    // While a new box is drawn this is its fixed corner; UpdateBox stretches the box from here to
    // the pointer.
    m_anchor = pIn;
    const bool hand = IsPrimaryHand();
    // The press does no hit test of its own. It takes what UpdateBox last highlighted for this
    // hand, and a corner goes before an edge.
    const int corner = roi.GetHighlightedCornerIndex(hand);
    const int edge = roi.GetHighlightedEdgeIndex(hand);
    if (corner >= 0) {
      m_draggingCorner = true;
    } else if (edge >= 0) {
      m_draggingEdge = true;
    } else {
      // A press in empty space starts a box only if none is drawn yet. Otherwise an existing box
      // would be replaced by a missed grab.
      if (!roi.GetLocked() && !roi.GetIsRoiDrawn()) {
        m_drawingBox = true;
        m_boxFinished = false;
        roi.SetRoiBB(m_anchor, m_anchor, true);
      }
      return true;
    }
    // Once this hand drags, the other hand's UpdateBox skips its highlighting step while it sees
    // this one as busy, so its old highlight has to be removed here.
    if (otherLogic) otherLogic->SetHighlighting(false);
    roi.HighlightEdge(-1, !hand);
    roi.HighlightCorner(-1, !hand);
    if (controller) controller->Vibrate(2.0f, 0);
    return true;
  }
  // Reached when the box cannot be edited. The default box is set up first, and only then is the
  // mask octree switched on through the GUI event.
  OctreeDriver* octree = project.GetOctree();
  if (octree && !octree->GetIsMaskPreviewEnabled()) {
    CreateDefaultRoi(pIn);
    DispatchMaskOctreeAction(true);
  }
  return true;
}

// Ends whatever PressBox began. Any drag is over at once; after that the lock and resize flags,
// read before they are changed, decide what follows.
bool RoiToolLogic::UnpressBox(const ControllerPtr& controller, VoxelProject& project,
                              ROIManager& roi) {
  m_draggingCorner = m_draggingEdge = false;
  const bool locked = roi.GetLocked();
  const bool resizing = roi.GetEnableResizingForMaskOctree();
  OctreeDriver* octree = project.GetOctree();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  // A release during box editing refreshes the mask volume but does not return, so a box still
  // being drawn is completed further down.
  if (locked && resizing) {
    RefreshMaskVolume(true, false);
  } else if (!locked && !resizing && octree && !octree->GetIsMaskPreviewEnabled()) {
    if (dvr && dvr->IsMaskPreviewEnabled()) octree->SetCountVolume(true);
    roi.SetAreMenusDirty({true, true});
    // Locking while resizing is off moves the tool into mask editing, so the next trigger press
    // goes to the mask modes instead of PressBox.
    roi.SetLocked(true);
    if (dvr) dvr->SetMaskID(roi.GetMaskID());
    if (!IsCreatingSurfaces()) UpdateRadialMenu();
    return true;
  }
  if (m_drawingBox) {
    m_drawingBox = false;
    // Read once by the next UpdateBox, which passes the finished box to a bound project and then
    // clears the flag.
    m_boxFinished = true;
    roi.SetIsRoiDrawn(true);
    roi.SetPerformRoi(true);
    m_secondCorner = GetPointerPositionInProject(controller);
    // The corners go in as pressed and released; they are not sorted into minimum and maximum
    // here.
    roi.SetRoiBB(m_anchor, m_secondCorner, true);
    return true;
  }
  // The end of a plain corner or edge drag also arrives here and reports false, with the drag
  // flags already cleared.
  return false;
}

void RoiToolLogic::UpdateBox(const ControllerPtr& controller, VoxelProject& project,
                             ROIManager& roi, bool capturing) {
  // Needs an owner; Update returns before calling this when there is none.
  Core* core = GetOwner()->GetCore();
  const ITransformation* transformation = project.GetTransformation();
  if (!core || !transformation) return;
  // A trigger release the tool missed is caught up.
  if (controller && m_strokeActive) {
    const std::vector<int>& states = controller->GetButtonStates();
    // A state below 2 counts as released, and the size test protects the index. OnButtonUnpress
    // clears m_strokeActive, so one missed release is caught up once.
    if (states.size() > kRoiBoxTrigger && states[kRoiBoxTrigger] < 2)
      OnButtonUnpress(controller, OtherController(controller), kRoiBoxTrigger);
  }
  const std::vector<glm::vec3> corners = roi.GetRoiCorners();
  std::vector<glm::vec3> midpoints;
  // The midpoints keep the order of the edges, so an index found here can be passed straight to
  // HighlightEdge.
  for (const auto& edge : roi.GetRoiEdges()) midpoints.push_back((edge.first + edge.second) * 0.5f);
  // The nearest corner and edge are searched in project space, but the distances compared with
  // 0.03 and 0.2 are measured after this transform. The reach of the hand therefore does not
  // change with the project's scale.
  const glm::mat4 o = transformation->GetCorrectedTransform();
  const glm::vec3 pIn = GetPointerPositionInProject(controller);
  const glm::vec3 tip = GetPointerPosition(controller);
  const bool hand = IsPrimaryHand();
  // Read after the caught-up release above, because that release can lock the ROI.
  const bool locked = roi.GetLocked();
  const bool resizing = roi.GetEnableResizingForMaskOctree();
  GeometryRenderer* geometry = core->GetGeometryRenderer();

  if (m_drawingBox) {
    roi.SetRoiBB(m_anchor, pIn, true);
    roi.SetPerformRoi(true);
  } else if (!corners.empty() && !m_draggingEdge && !m_draggingCorner && controller) {
    RoiToolLogic* otherLogic = OtherHandLogic(OtherController(controller));
    const bool otherBusy = otherLogic && otherLogic->IsEditingBox();
    if (!otherBusy) {
      const int ci = FindNearestPoint(pIn, corners);
      const glm::vec3 cw = glm::vec3(o * glm::vec4(corners[static_cast<size_t>(ci)], 1.0f));
      const float l = glm::length(cw - tip);
      const int ei = FindNearestPoint(pIn, midpoints);
      glm::vec3 ew(0.0f);
      // Without edges the distance stays infinite, so the corner wins the comparison and the edge
      // branch cannot run.
      float e = std::numeric_limits<float>::infinity();
      if (ei >= 0) {
        ew = glm::vec3(o * glm::vec4(midpoints[static_cast<size_t>(ei)], 1.0f));
        e = glm::length(ew - tip);
      }
      const bool editable = !(locked && !resizing);
      // The colour is remembered even while a capture runs; only the drawing is left out then.
      auto marker = [&](float distance, const glm::vec3& at) {
        const glm::ivec4 colour = distance < 0.03f ? kRoiBoxGrab : RoiBoxMarkerColour(distance);
        m_lastMarkerColour = colour;
        if (geometry && !capturing) {
          geometry->AddVertex(at, 0.0075f, colour);
          geometry->AddSpheres();
        }
      };
      // Two ranges apply: below 0.2 a marker appears, below 0.03 the item is highlighted and a
      // trigger press can grab it. The corner wins a tie. A corner at 0.05 with an edge at 0.04
      // goes to the edge branch.
      if (l < 0.2f && l <= e && editable) {
        if (l < 0.03f) {
          roi.HighlightCorner(ci, hand);
          m_hintIcon = RoiHintIcon::Resize;
        } else {
          // Visible but out of reach: the highlight is removed so that PressBox finds nothing to
          // grab.
          roi.HighlightCorner(-1, hand);
        }
        m_highlighting = true;
        roi.HighlightEdge(-1, hand);
        marker(l, cw);
      } else if (e < 0.2f && editable) {
        if (e < 0.03f) {
          roi.HighlightEdge(ei, hand);
          m_hintIcon = RoiHintIcon::Drag;
        } else {
          roi.HighlightEdge(-1, hand);
        }
        roi.HighlightCorner(-1, hand);
        m_highlighting = true;
        marker(e, ew);
      } else {
        roi.HighlightCorner(-1, hand);
        roi.HighlightEdge(-1, hand);
        m_highlighting = false;
      }
    }
  }
  if (!capturing && geometry && controller) {
    geometry->AddVertex(tip, 0.003f, kRoiBoxPointer);
    if (UserGeometrySync* sync = core->GetUserGeometrySync()) sync->AddSpheres();
    geometry->AddSpheres();
  }
  // Replaces a resize or drag hint set above while no ROI is locked. A drag in progress sets its
  // own hint again below.
  if (!locked && !resizing) m_hintIcon = RoiHintIcon::NewRoi;
  OctreeDriver* octree = project.GetOctree();
  if (m_draggingCorner) {
    m_anchor = pIn;
    glm::vec3 target = pIn;
    roi.DragCorner(target, hand);
    roi.SetPerformRoi(true);
    m_hintIcon = RoiHintIcon::Resize;
    // Must happen before DrawButtonHint runs this frame, because the label beside the resize icon
    // shows this level.
    if (octree) octree->UpdateMaxFixedLevelByRoi(roi.GetMin(), roi.GetMax());
  } else if (m_draggingEdge) {
    m_anchor = pIn;
    glm::vec3 target = pIn;
    roi.DragEdge(target, hand);
    roi.SetPerformRoi(true);
    m_hintIcon = RoiHintIcon::Drag;
  }
  // The bound project follows a finished box and every frame of a drag, but not the stretching of
  // a new box.
  if (core->HasBoundProject() && (m_boxFinished || m_draggingCorner || m_draggingEdge)) {
    VoxelProject* bound = core->GetAttachedProject();
    const std::shared_ptr<ROIManager> boundRoi = bound ? bound->GetROIManager() : nullptr;
    // When both projects share one manager there is nothing to copy.
    if (boundRoi && boundRoi.get() != &roi) {
      boundRoi->SetRoiBB(roi.GetMin(), roi.GetMax(), true);
      boundRoi->SetPerformRoi(true);
    }
  }
  // Cleared only here, after the copy to the bound project has read it.
  if (m_boxFinished) {
    roi.SetPerformRoi(true);
    m_boxFinished = false;
  }
}

// ---- Radial menu ----

void RoiToolLogic::UpdateRadialMenu() {
  // Fills the menu for one of three cases: no ROI drawn, box editing, or mask editing. Anything
  // that moves the tool between these has to call this again, as the buttons do not follow the
  // state by themselves.
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  HexaRadialMenuComponent* radial =
      GetOwner() ? GetOwner()->FindComponent<HexaRadialMenuComponent>() : nullptr;
  if (!roi) return;
  using D = RadialMenuDirection;
  constexpr int kSelect = static_cast<int>(RadialMenuButtonEvent::Select);
  // Labels and callbacks are stored even when the tool has no radial component, so GetRadialLabel
  // and SelectRadial work without one. The icon number indexes kIconFiles. The callback is copied
  // into the array before it is moved into the component.
  auto set = [&](D d, size_t icon, const char* label, std::function<void()> callback) {
    const int k = static_cast<int>(d);
    m_radialLabels[static_cast<size_t>(k)] = label;
    m_radialCallbacks[static_cast<size_t>(k)] = callback;
    if (!radial) return;
    radial->SetButtonIcon(k, m_icons[icon]);
    radial->SetButtonLabel(k, label);
    radial->SetButtonCallback(k, kSelect, std::move(callback));
  };
  auto clear = [&](D d) {
    const int k = static_cast<int>(d);
    m_radialLabels[static_cast<size_t>(k)].clear();
    m_radialCallbacks[static_cast<size_t>(k)] = nullptr;
    if (radial) radial->ClearButton(k);
  };
  if (!roi->GetIsRoiDrawn()) {
    for (D d : {D::UpRight, D::DownRight, D::UpLeft, D::DownLeft, D::Left, D::Right}) clear(d);
    return;
  }
  // The buttons of 2D segmentation stay as they are.
  if (roi->GetIs2DSegmentationMode()) return;
  // The mode buttons act on the current project's manager when they run.
  auto setMode = [this](int mode) {
    Core* c = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* p = c ? c->GetCurrentProject() : nullptr;
    if (const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr)
      r->SetMaskEditMode(mode);
  };
  if (roi->GetEnableResizingForMaskOctree()) {
    set(D::Right, 2, "Lock ROI", [this] { LockRoi(true); });
    set(D::Left, 7, "Deactivate ROI", [this] { DeactivateRoi(); });
    for (D d : {D::UpRight, D::DownRight, D::UpLeft, D::DownLeft}) clear(d);
    return;
  }
  set(D::Right, 1, "New Mask", [this] { NewMask(); });
  set(D::UpRight, 0, "Paint Mode", [setMode] { setMode(static_cast<int>(MaskEditMode::Paint)); });
  set(D::Left, 6, "Merge Mode", [this, setMode] {
    // In merge mode a nonzero first probe makes the trigger merge at once. The old probes are
    // dropped so that the first press picks a target instead.
    if (m_clearPick) m_clearPick();
    setMode(static_cast<int>(MaskEditMode::Merge));
  });
  set(D::DownLeft, 4, "Delete Mode", [this, setMode] {
    setMode(static_cast<int>(MaskEditMode::Delete));
    // The mode has already changed at this point; only the message is limited to the first use.
    if (m_deleteWarningShown) return;
    Core* c = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (HUD* hud = c ? c->GetHUD() : nullptr) hud->ShowMessage(kDeleteModeMessage, 4000);
    m_deleteWarningShown = true;
  });
  set(D::UpLeft, 5, "Select Mode", [setMode] { setMode(static_cast<int>(MaskEditMode::Select)); });
  set(D::DownRight, 3, "Unlock ROI", [this] { LockRoi(false); });
}

// Returns a reference, so an out-of-range direction needs the static empty string to refer to.
const std::string& RoiToolLogic::GetRadialLabel(int direction) const {
  static const std::string kNone;
  return direction >= 0 && direction < 9 ? m_radialLabels[static_cast<size_t>(direction)] : kNone;
}

void RoiToolLogic::SelectRadial(int direction) {
  if (direction < 0 || direction >= 9) return;
  // A copy: the callback may rebuild the menu.
  const std::function<void()> callback = m_radialCallbacks[static_cast<size_t>(direction)];
  // Cleared buttons hold an empty function, so choosing one does nothing.
  if (callback) callback();
}

// ---- Hint ----

void RoiToolLogic::DrawButtonHint(const ControllerPtr& controller) {
  // Cleared before the early returns, so no hint from an earlier frame survives a frame that shows
  // none.
  m_hintLabel.clear();
  m_hintIconFile.clear();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core || !controller) return;
  if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
    if (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview()) return;
  // Indexed by the value of RoiHintIcon, so the table has to keep the enum's order. Entry 0 is
  // never drawn.
  static const char* const kNames[] = {"",          "newROI.pvr", "resize.pvr",       "drag.pvr",
                                       "paint.pvr", "merge.pvr",  "color_picker.pvr", "trash.pvr",
                                       "erase.pvr"};
  const int icon = static_cast<int>(m_hintIcon);
  if (icon <= 0 || icon > 8) return;
  // Icon and label are settled before the renderer is looked up, so they are available even when
  // nothing can be drawn.
  m_hintIconFile = kNames[icon];
  VoxelProject* project = core->GetCurrentProject();
  // Levels count from zero, hence the added ones: a maximum level of 2 with a pyramid height of 4
  // reads "3 of 5".
  if (m_hintIcon == RoiHintIcon::Resize && m_draggingCorner && project && project->GetOctree())
    m_hintLabel = "<b>Max Res:</b>\n" +
                  std::to_string(project->GetOctree()->GetMaxFixedLevel() + 1) + " of " +
                  std::to_string(project->GetProjectFile().GetPyramidHeight() + 1);
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  if (!geometry) return;
  const bool stereo = core->GetVRSelector() && core->GetVRSelector()->GetIsStereoDisplay();
  const bool labels = !stereo && ConfigManager::GetBoolVariable("showButtonLabels");
  // Offsets from the tip along the controller's axes. The stereo display uses half the icon side
  // and half the text scale, and visible button labels push icon and text 0.04 further along x.
  glm::vec3 corner(0.03f, 0.01f, 0.025f), anchor(0.115f, 0.01f, 0.05f);
  float edge = 0.05f, scale = 0.0004f;
  if (stereo) {
    corner = glm::vec3(0.015f, 0.0f, 0.05f);
    anchor = glm::vec3(0.04f, 0.0f, 0.025f);
    edge = 0.025f;
    scale = 0.0002f;
  } else if (labels) {
    corner = glm::vec3(0.07f, 0.01f, 0.025f);
    anchor = glm::vec3(0.155f, 0.01f, 0.05f);
  }
  const glm::vec3 tip = GetPointerPosition(controller);
  const glm::mat4 b = core->GetVRWorldTransform()
                          ? core->GetVRWorldTransform()->Multiply(controller->GetOrientation())
                          : controller->GetOrientation();
  auto at = [&](const glm::vec3& offset) { return tip + glm::vec3(b * glm::vec4(offset, 1.0f)); };
  // Three points describe the quad: one corner and the ends of the two sides that meet there,
  // along the controller's x and z.
  geometry->AddVertex(at(corner), 0.0f, glm::ivec4(0));
  geometry->AddVertex(at(corner + glm::vec3(edge, 0.0f, 0.0f)), 0.0f, glm::ivec4(0));
  geometry->AddVertex(at(corner + glm::vec3(0.0f, 0.0f, edge)), 0.0f, glm::ivec4(0));
  geometry->SetBillboardTexture(SB::TextureManager::GetInstance().GetTexture(m_hintIconFile, false),
                                glm::ivec2(256, 256), glm::ivec2(0, 0));
  geometry->AddTexturedQuads(false);
  LabelTextureFactory* factory = core->GetLabelTextureFactory();
  if (m_hintLabel.empty() || !factory) return;
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(72, 72);
  // A negative index for the style falls back to the first one. The text is measured in the same
  // style as the texture, so the billboard's size fits it.
  const int style = std::max(0, engine.GetFontStyleIndex("Large"));
  const glm::ivec2 size = engine.MeasureText(m_hintLabel, style);
  const SB::TexturePtr texture =
      factory->GetLabelTexture(m_hintLabel, glm::vec4(255.0f), glm::vec4(0.01f), style, size, true);
  geometry->SetBillboardTexture(texture, size, size / 2);
  geometry->AddVertex(at(anchor), scale, glm::ivec4(255));
  geometry->AddTexturedBillboards();
}
