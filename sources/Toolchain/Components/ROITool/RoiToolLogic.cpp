// The region-of-interest tool's controller behaviour: the buttons in each
// state, the per-frame brush and picks of mask editing, the lower-resolution
// warning, locking and unlocking, new masks, deactivation, the surfaces
// prompt, the mask-volume refresh and the two-hand gesture.

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "palette/Palette.h"

namespace {

// These ids are compared with the button argument of the press and release handlers. The trigger's
// value is repeated as kRoiBoxTrigger in the box half and has to change together with it.
constexpr uint32_t kRoiLogicGrip = 2;
constexpr uint32_t kRoiLogicTouchpad = 3;
constexpr uint32_t kRoiLogicTrigger = 4;
// The manager takes and returns the edit mode as an int, so the enum values are converted once
// here; being constants, they can also serve as switch cases.
constexpr int kRoiLogicPaint = static_cast<int>(MaskEditMode::Paint);
constexpr int kRoiLogicSelect = static_cast<int>(MaskEditMode::Select);
constexpr int kRoiLogicMerge = static_cast<int>(MaskEditMode::Merge);
constexpr int kRoiLogicDelete = static_cast<int>(MaskEditMode::Delete);
constexpr int kRoiLogicDilate = static_cast<int>(MaskEditMode::Dilate);

// Set while the menu's surface creation from the ROI masks runs.
bool s_roiLogicCreatingSurfaces = false;

// The voxel size of the project file: project space is voxels about the
// volume's centre times the voxel size; the renderer's brush is in voxels.
glm::vec3 RoiLogicVoxelSize(const VoxelProject& project) {
  // One unusable component, be it zero, negative, infinite or not a number, replaces the whole
  // size with ones. Stroke and RequestPick divide by this value, so it must stay positive.
  const glm::vec3 size = project.GetProjectFile().GetVoxelSize();
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(size[a]) || !(size[a] > 0.0f)) return glm::vec3(1.0f);
  return size;
}

}  // namespace

const char* const RoiToolLogic::kLowResolutionWarning =
    "Your current settings create the possibility of performing an<n>operation on "
    "lower-resolution blocks. Because a downsampled<n>image loses fidelity, continuing without "
    "the \"Fixed\" toggle enabled<n>or without a highest \"Max Level\" setting may cause a loss "
    "of<n>segmentation fidelity and introduce blocky artifacts. Please verify<n>your settings in "
    "the ROI menu's General tab before continuing.<n>";
const char* const RoiToolLogic::kSavingBlocksMessage =
    "Saving mask blocks; please wait and try again soon.";
const char* const RoiToolLogic::kNoUnusedMaskMessage = "No unused masks found.";
const char* const RoiToolLogic::kDeleteModeMessage =
    "This mode deletes entire masks; this cannot be undone.";
// UpdateRadialMenu picks icons by position, for instance 2 for "Lock ROI", so a change of order
// here has to be made there too.
const std::array<const char*, 8> RoiToolLogic::kIconFiles = {
    "paint.pvr", "new.pvr",          "lock.pvr",  "unlock.pvr",
    "trash.pvr", "color_picker.pvr", "merge.pvr", "x.pvr"};

RoiToolLogic::RoiToolLogic(Tool* owner) : ToolComponent(owner) {
  // The flag is shared by all instances, so constructing a tool for either hand ends a surface
  // creation that was being tracked.
  s_roiLogicCreatingSurfaces = false;
}

RoiToolLogic::~RoiToolLogic() = default;

bool RoiToolLogic::IsCreatingSurfaces() { return s_roiLogicCreatingSurfaces; }
// Only raises the flag. Update then waits for the mesh tasks and brings up the prompt, and
// ResetState lowers the flag again.
void RoiToolLogic::BeginSurfaceCreation() { s_roiLogicCreatingSurfaces = true; }

bool RoiToolLogic::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

RoiToolScene* RoiToolLogic::Scene() const { return dynamic_cast<RoiToolScene*>(GetScene()); }

// Any controller that is not the primary one, a null one included, gets the primary as its
// counterpart. Without devices the result is null.
ToolComponent::ControllerPtr RoiToolLogic::OtherController(const ControllerPtr& controller) const {
  DefaultToolDevices* devices = GetDevices();
  if (!devices) return nullptr;
  const ControllerPtr a = devices->GetPrimaryController();
  const ControllerPtr b = devices->GetSecondaryController();
  return a == controller ? b : a;
}

// Null unless the other controller's active tool has this component too. The comparison with this
// keeps a tool from treating itself as the other hand and blocking its own edits.
RoiToolLogic* RoiToolLogic::OtherHandLogic(const ControllerPtr& other) const {
  if (!other || !GetOwner()) return nullptr;
  const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner().lock();
  const ToolPtr tool = chain ? chain->GetActiveTool(other) : nullptr;
  RoiToolLogic* logic = tool ? tool->FindComponent<RoiToolLogic>() : nullptr;
  return logic == this ? nullptr : logic;
}

// Derived from the manager on every call and not stored, so it cannot drift from the real flags. A
// box that is drawn but not yet locked still counts as NoRoi, as does having no project.
RoiToolState RoiToolLogic::GetState() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi || !roi->GetLocked()) return RoiToolState::NoRoi;
  return roi->GetEnableResizingForMaskOctree() ? RoiToolState::BoxEditing
                                               : RoiToolState::MaskEditing;
}

void RoiToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  for (size_t i = 0; i < kIconFiles.size(); ++i)
    m_icons[i] = textures.GetTexture(kIconFiles[i], true);
  // Update compares this with the unit for the current display and rescales the brush radius on a
  // difference, so a stereo display is handled on the first frame.
  m_brushUnit = kBrushUnitVR;
  m_hintIcon = RoiHintIcon::None;
  m_gestureHidMaskLayer = false;
  // The trigger handler and Update call the picks through these members without testing them, so
  // Initialize has to run before the first press.
  m_pickSelect = [this] { PickSelect(); };
  m_pickMerge = [this] { PickMerge(); };
  m_pickDelete = [this] { PickDelete(); };
  m_clearPick = [this] { ClearPick(); };
}

// ---- Buttons ----

bool RoiToolLogic::ShowLowResolutionWarning(VoxelProject& project, ROIManager& roi, int mode) {
  // Returns true only when a prompt was really opened; the trigger handler then drops the press.
  // With no octree or no menus the operation simply goes ahead.
  OctreeDriver* octree = project.GetOctree();
  if (!octree) return false;
  const int h = project.GetProjectFile().GetPyramidHeight();
  // No warning is needed at the finest level. With a height of 4, a fixed level of 4 passes, while
  // a fixed 3 or an unfixed level warns. A height below 1 has a single level, so it need not be
  // fixed.
  if ((octree->GetIsLevelFixed() || h < 1) && octree->GetFixedLevel() == h) return false;
  if (roi.GetIsWarningSuppressed(mode)) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return false;
  // The prompt can stay open longer than the project, so its callback holds the manager weakly and
  // does nothing once it is gone.
  std::weak_ptr<ROIManager> weak = project.GetROIManager();
  // Dismissing marks only this mode as warned. The next press in the same mode goes through, while
  // another mode still shows its own warning.
  menus->ShowPrompt(kLowResolutionWarning, "", "", "Dismiss", "", {},
                    [weak, mode] {
                      if (const std::shared_ptr<ROIManager> r = weak.lock())
                        r->SetIsWarningSuppressed(mode, true);
                    },
                    {});
  return true;
}

// The trigger is routed by state: PressBox outside mask editing, the current edit mode inside it.
// The grip switches to erasing, and the touchpad refreshes the menu. Without a project or a
// manager the press is left unhandled.
bool RoiToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                                 uint32_t button) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!project || !roi) return false;
  if (button == kRoiLogicTrigger) {
    // Stays set until the release. Update repeats the brush or pick each frame while it is set,
    // and UpdateBox uses it to notice a release that never arrived.
    m_strokeActive = true;
    if (GetState() != RoiToolState::MaskEditing) return PressBox(controller, other, *project, *roi);
    const int mode = roi->GetMaskEditMode();
    // Selecting is a single pick, so the stroke ends at once and Update does not repeat it. It
    // comes before the resolution check and so never brings up the warning.
    if (mode == kRoiLogicSelect) {
      m_pickSelect();
      m_strokeActive = false;
      return true;
    }
    if (ShowLowResolutionWarning(*project, *roi, mode)) {
      // The press is spent on the prompt. Leaving the stroke active would let Update paint or
      // delete behind it.
      m_strokeActive = false;
      return true;
    }
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    // Nothing is painted here; Update calls Stroke on each frame while the trigger is held.
    if (mode == kRoiLogicPaint) {
      if (controller) controller->Vibrate(1.0f, 0);
    } else if (mode == kRoiLogicMerge) {
      // The first probe is the mask to merge into. While it is zero, the press picks that mask
      // instead of merging.
      if (dvr && dvr->GetFirstProbeID() != 0)
        m_pickMerge();
      else
        m_pickSelect();
    } else if (mode == kRoiLogicDelete) {
      m_pickDelete();
    } else if (mode == kRoiLogicDilate) {
      // Switched on for as long as the trigger is held; the release passes false.
      project->DilateMasks(true);
    }
    return true;
  }
  if (button == kRoiLogicTouchpad) {
    if (!s_roiLogicCreatingSurfaces) UpdateRadialMenu();
    return true;
  }
  if (button == kRoiLogicGrip) {
    if (roi->GetMaskEditMode() == kRoiLogicPaint) {
      // Erasing lasts only while the grip is held and is available only in paint mode.
      m_erase = true;
      if (controller) controller->Vibrate(2.0f, 0);
    }
    return true;
  }
  return false;
}

// Counterpart of OnButtonPress. UpdateBox and the grip branch below also call it with the
// trigger's id, so the trigger path must work without a real release and without a running stroke.
bool RoiToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                                   uint32_t button) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!project || !roi) return false;
  if (button == kRoiLogicTrigger) {
    m_strokeActive = false;
    // Histogram and colocalisation are brought up to date on every trigger release, whatever the
    // state.
    project->CreateHistogram();
    project->CalculateColoc();
    if (GetState() != RoiToolState::MaskEditing) return UnpressBox(controller, *project, *roi);
    if (controller) controller->Vibrate(1.0f, 0);
    const int mode = roi->GetMaskEditMode();
    // A select release passes true, which switches the voxel count off for it; the other modes ask
    // for a new count.
    RefreshMaskVolume(true, mode == kRoiLogicSelect);
    if (mode == kRoiLogicDilate) project->DilateMasks(false);
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock()) {
      // A mask found by the probe becomes the current one if it is not zero and differs from it.
      // With mask 5 current and 7 picked, 7 takes over and the menus are refreshed.
      const uint16_t picked = dvr->GetFirstProbeID();
      if ((mode == kRoiLogicSelect || mode == kRoiLogicMerge || mode == kRoiLogicDelete) &&
          picked != 0 && picked != roi->GetMaskID()) {
        project->SetMaskID(picked, false);
        roi->SetAreMenusDirty({true, true});
      } else if (mode == kRoiLogicMerge) {
        // In merge mode, with nothing new picked, the current mask becomes the merge target, so
        // the next press can merge without a pick first.
        dvr->SetFirstProbeID(roi->GetMaskID());
      }
    }
    return true;
  }
  if (button == kRoiLogicGrip) {
    if (m_highlighting) {
      roi->HighlightCorner(-1, IsPrimaryHand());
      roi->HighlightEdge(-1, IsPrimaryHand());
    }
    // Letting go of the grip abandons a drag or a half-drawn box. m_boxFinished is not set here,
    // so the abandoned box is not announced as complete.
    m_draggingEdge = m_highlighting = m_draggingCorner = m_drawingBox = false;
    if (roi->GetMaskEditMode() == kRoiLogicPaint) {
      m_erase = false;
      // Releasing the grip also ends a running stroke.
      if (roi->GetLocked()) OnButtonUnpress(controller, other, kRoiLogicTrigger);
    }
    return true;
  }
  return false;
}

// ---- The frame ----

void RoiToolLogic::Update(float) {
  // Order of a frame: leave early without a usable project, handle the surfaces prompt, apply a
  // held trigger, update the box or the brush, and draw the hint last.
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core) return;
  VoxelProject* project = core->GetCurrentProject();
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  const bool previewCapture = keyFrames && keyFrames->GetIsCapturingPreview();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  ToolScene* scene = GetOwner()->GetScene();
  // Leaving early undoes what earlier frames left behind, namely the busy mark, the prompt's
  // views, the stroke and the hint, since nothing below would clear them.
  if (!project || !roi || previewCapture) {
    if (scene) scene->SetBusy(false);
    if (m_surfacePromptShown) {
      m_surfacePromptShown = false;
      if (VirtualDisplay* display = core->GetVirtualDisplay()) {
        display->SetViewVisible(11, false);
        display->SetViewVisible(10, false);
      }
    }
    // Otherwise a trigger held at this moment would carry on painting as soon as a project is
    // back.
    m_strokeActive = false;
    m_hintLabel.clear();
    m_hintIconFile.clear();
    return;
  }
  const bool capturing = keyFrames && (keyFrames->GetIsCapturing() || previewCapture);
  const std::shared_ptr<MeshManager> meshes = project->GetMeshManager();
  // Surfaces count as unfinished while mesh tasks are pending or the intensity job runs. The
  // prompt follows only after both, or at once if there is no mesh manager.
  const bool waiting = s_roiLogicCreatingSurfaces && meshes &&
                       (meshes->HasPendingMeshTasks() || meshes->GetIntensityJobStarted());
  const bool promptWanted = s_roiLogicCreatingSurfaces && !waiting;

  const bool stereo = core->GetVRSelector() && core->GetVRSelector()->GetIsStereoDisplay();
  const float unit = stereo ? kBrushUnitStereo : kBrushUnitVR;
  // A radius of three VR units becomes three stereo units, so the brush keeps its step while its
  // size fits the display.
  if (unit != m_brushUnit) {
    // The number of steps stays.
    m_brushRadius = m_brushRadius / m_brushUnit * unit;
    m_brushUnit = unit;
  }
  // Each frame starts without a hint; the branches below set one, and DrawButtonHint reads it at
  // the end.
  m_hintIcon = RoiHintIcon::None;
  const ControllerPtr& controller = GetOwner()->GetController();
  // The prompt is about to close, so the radial component first gets a touchpad release to end any
  // press it still holds.
  if (controller && m_surfacePromptShown && !promptWanted) {
    if (HexaRadialMenuComponent* radial = GetOwner()->FindComponent<HexaRadialMenuComponent>())
      radial->OnButtonUnpress(controller, nullptr, kRoiLogicTouchpad);
  }
  // Acts on changes only, so the prompt is opened once and not again on every frame.
  if (promptWanted != m_surfacePromptShown) {
    ShowSurfacePrompt(promptWanted);
    m_surfacePromptShown = promptWanted;
  }
  // The controller shows that surfaces are still being made.
  if (scene) scene->SetBusy(waiting);

  const bool locked = roi->GetLocked();
  const bool resizing = roi->GetEnableResizingForMaskOctree();
  GetOwner()->m_labelState = locked ? 1 : 0;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  GeometryRenderer* geometry = core->GetGeometryRenderer();

  // With a locked ROI this branch covers box and mask editing. An unlocked ROI, or an open
  // surfaces prompt, goes to UpdateBox alone.
  if (locked && !m_surfacePromptShown) {
    const glm::vec3 tip = GetPointerPosition(controller);
    const uint16_t id = roi->GetMaskID();
    const uint32_t c = roi->GetMaskColorByID(id);
    glm::ivec3 colour;
    if (c != 0) {
      // The packed colour holds red in the lowest byte, then green, then blue; 0x0000FF is pure
      // red.
      colour = glm::ivec3(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u);
    } else {
      // Masks without a colour of their own cycle through 24 palette entries: id 1 gives 1, id 24
      // gives 24 and id 25 gives 1 again.
      colour = glm::ivec3(GetVec3Color(((static_cast<int>(id) - 1) % 24) + 1));
    }
    glm::ivec4 rgba = m_erase ? glm::ivec4(255) : glm::ivec4(colour, 255);
    const int mode = roi->GetMaskEditMode();
    // While the box is being resized the trigger drags the box, so no mask operation may run.
    if (m_strokeActive && !resizing && dvr && controller) {
      if (mode == kRoiLogicPaint) {
        Stroke(controller, *project, *dvr);
        // The brush darkens to three quarters while it paints, which shows that the stroke is
        // active.
        rgba = glm::ivec4(glm::vec3(rgba) * 0.75f, 255);
      } else if (mode == kRoiLogicMerge) {
        // Repeated every frame, so sweeping with the trigger held merges one mask after another.
        // Until a target is known, nothing is merged.
        if (dvr->GetFirstProbeID() != 0) m_pickMerge();
      } else if (mode == kRoiLogicDelete) {
        m_pickDelete();
      }
    }
    if (roi->ResetNeedRunCountShader()) {
      if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
      if (RoiToolScene* scene = Scene()) scene->MarkTabletDirty(true, true);
    }
    OctreeDriver* octree = project->GetOctree();
    const bool preview = dvr && dvr->IsMaskPreviewEnabled();
    if (resizing) {
      if (!capturing && geometry && controller) {
        geometry->AddVertex(tip, m_brushUnit, glm::ivec4(200, 100, 0, 255));
        geometry->AddSpheres();
      }
      if (mode == kRoiLogicPaint && preview && octree) octree->HandleUpdatedMaskBlocks(true);
      UpdateBox(controller, *project, *roi, capturing);
    } else {
      glm::ivec4 dot(0);
      bool paint = false;
      switch (mode) {
        case kRoiLogicPaint:
          m_hintIcon = m_erase ? RoiHintIcon::Erase : RoiHintIcon::Paint;
          paint = true;
          break;
        case kRoiLogicSelect:
          m_hintIcon = RoiHintIcon::Select;
          dot = glm::ivec4(200, 200, 200, 255);
          break;
        case kRoiLogicMerge:
          m_hintIcon = RoiHintIcon::Merge;
          // Bright yellow shows that a merge target is set; dark yellow shows that the next press
          // will pick one.
          dot = dvr && dvr->GetFirstProbeID() != 0 ? glm::ivec4(255, 255, 0, 255)
                                                   : glm::ivec4(51, 51, 0, 255);
          break;
        case kRoiLogicDelete:
          m_hintIcon = RoiHintIcon::Delete;
          dot = glm::ivec4(255, 0, 0, 255);
          break;
        case kRoiLogicDilate: dot = glm::ivec4(0, 0, 255, 255); break;
        default: break;
      }
      if (paint) {
        if (!capturing && controller) DrawBrush(controller, *project, rgba);
        if (preview && octree) octree->HandleUpdatedMaskBlocks(true);
        if (dvr) {
          const std::shared_ptr<MaskProofLogger>& logger = dvr->GetProofLogger();
          if (logger && logger->GetState() == MaskProofLogger::Running)
            UpdateTwoHandGesture(controller, *dvr);
          else if (m_gestureHidMaskLayer) {
            // The gesture works only while the proof logger runs. If the logger stops with the
            // layer still hidden by the gesture, the layer is brought back here.
            dvr->SetShowMaskLayer(true);
            m_gestureHidMaskLayer = false;
          }
        }
      } else if (!capturing && geometry && controller) {
        geometry->AddVertex(tip, m_brushUnit, dot);
        geometry->AddSpheres();
      }
    }
  } else {
    UpdateBox(controller, *project, *roi, capturing);
  }
  // Comes last because every branch above may change the hint icon or the level shown in its
  // label.
  DrawButtonHint(controller);
}

// Applies one frame of the brush: the tip is converted to project space and then to voxels for the
// local renderer, and the same stroke goes to the multiplayer session in project units.
void RoiToolLogic::Stroke(const ControllerPtr& controller, VoxelProject& project,
                          DenseVoxelRenderer& dvr) {
  const ITransformation* transformation = project.GetTransformation();
  Core* core = GetOwner()->GetCore();
  if (!transformation || !core) return;
  const float scale = transformation->GetScale();
  // The radius is divided by the scale, so a zero, negative or non-finite scale ends the stroke
  // here.
  if (!std::isfinite(scale) || !(scale > 0.0f)) return;
  const glm::vec3 tip = GetPointerPosition(controller);
  const glm::vec3 pos = transformation->TransformPositionToObjectSpace(tip);
  // A radius of 0.02 at a scale of 0.1 covers 0.2 units of project space.
  const float radius = m_brushRadius / scale;
  const int type = ConfigManager::GetIntVariable("ROIBrushType");
  const bool flat = dvr.IsFlatStroke();
  const glm::mat4 world = core->GetVRWorldTransform()
                              ? core->GetVRWorldTransform()->Multiply(controller->GetOrientation())
                              : controller->GetOrientation();
  // Takes directions of the volume into the controller's frame, so a cube brush turns with the
  // hand whatever the rotation of the volume.
  const glm::mat4 orientation = glm::inverse(world) * transformation->GetRotation();
  // A flat stroke stays aligned with the volume's axes, hence the identity. DrawBrush makes the
  // same choice for the box it shows.
  if (type == 1) dvr.SetCubeRotation(flat ? glm::mat4(1.0f) : orientation);
  // The renderer takes the brush in volume voxels, centred like project
  // space: project space is voxels times the voxel size.
  const glm::vec3 voxel = RoiLogicVoxelSize(project);
  // The position is divided per axis, but the radius is one number and uses the finest axis. A
  // radius of 2 with voxels of 1 x 1 x 4 becomes 2.
  const float voxelRadius = radius / std::min({voxel.x, voxel.y, voxel.z});
  // A stroke the renderer turns down is not sent to other participants either.
  if (!dvr.SetBrushStroke(pos / voxel, voxelRadius, m_erase, type)) return;
  OctreeDriver* octree = project.GetOctree();
  if (dvr.IsMaskPreviewEnabled() && octree) octree->ResetMaskRasterUpdated(false);
  MultiplayerClient* client = core->GetMultiplayerClient();
  if (!client || !client->IsActiveState()) return;
  const uint16_t id = project.GetROIManager() ? project.GetROIManager()->GetMaskID() : 0;
  // Mask 0 or an unusable radius is not sent, although the local stroke has already been made.
  if (id == 0 || !std::isfinite(radius) || !(radius > 0.0f)) return;
  MaskStroke stroke;
  stroke.values[0] = pos.x;
  stroke.values[1] = pos.y;
  stroke.values[2] = pos.z;
  stroke.values[3] = radius;
  // The low 16 bits carry the mask id and the options start at bit 16. Mask 5 while erasing, with
  // no other option set, gives 0x20005.
  uint32_t flags = id;
  if (ConfigManager::GetBoolVariable("eraseCurrentMask")) flags |= 0x10000u;
  if (m_erase) flags |= 0x20000u;
  if (ConfigManager::GetBoolVariable("maskBlank")) flags |= 0x100000u;
  if (ConfigManager::GetBoolVariable("cutplaneMaskInteraction")) flags |= 0x200000u;
  if (ConfigManager::GetBoolVariable("overwriteExistingMaskOnly")) flags |= 0x400000u;
  if (flat) flags |= 0x800000u;
  stroke.flags = flags;
  // The brush type travels in the matrix's last element (the record has no
  // field of its own for it).
  stroke.transform = orientation;
  // This overwrites the element that is 1 in a plain rotation matrix, so a reader has to take the
  // type out and put 1 back before using the matrix as a transform.
  stroke.transform[3][3] = static_cast<float>(type);
  client->UpdateRoiMask(stroke);
}

// Draws the brush at the tip in the given colour. It reads the same type, radius and flat setting
// as Stroke, so a change to the brush's shape belongs in both.
void RoiToolLogic::DrawBrush(const ControllerPtr& controller, VoxelProject& project,
                             const glm::ivec4& rgba) {
  Core* core = GetOwner()->GetCore();
  GeometryRenderer* geometry = core ? core->GetGeometryRenderer() : nullptr;
  const ITransformation* transformation = project.GetTransformation();
  if (!geometry || !transformation) return;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  const bool flat = dvr && dvr->IsFlatStroke();
  const glm::vec3 tip = GetPointerPosition(controller);
  const glm::mat4 r = transformation->GetRotation();
  const int type = ConfigManager::GetIntVariable("ROIBrushType");
  if (type == 0) {
    geometry->AddVertex(tip, m_brushRadius, rgba);
    // A flat round brush is a thin disc: two points 0.001 apart along the volume's third axis,
    // joined by a cylinder.
    if (flat) {
      geometry->AddVertex(tip + 0.001f * glm::vec3(r[2]), 0.001f, rgba);
      geometry->AddGlowCylinderStrip();
    } else {
      geometry->AddSpheres();
    }
  } else if (type == 1) {
    const float e = m_brushRadius;
    const glm::vec3 half = flat ? glm::vec3(e, e, 0.0005f) : glm::vec3(e);
    const glm::mat4 world =
        core->GetVRWorldTransform()
            ? core->GetVRWorldTransform()->Multiply(controller->GetOrientation())
            : controller->GetOrientation();
    // Read from right to left: the box is scaled, turned, then moved to the tip. The flat slab
    // takes the volume's rotation, the full cube the controller's.
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), tip) * (flat ? r : world) *
                        glm::scale(glm::mat4(1.0f), half);
    geometry->AddBox(m, rgba);
    geometry->AddBoxes();
  }
  // Other brush types paint with their type and draw no brush.
}

// ---- Picks ----

bool RoiToolLogic::PickContext(VoxelProject*& project,
                               std::shared_ptr<DenseVoxelRenderer>& dvr) const {
  // Shared gate of all picks: none while surfaces are being made, without a locked ROI or without
  // a renderer. The two outputs may be used only after it returned true, since project can be set
  // even on failure.
  if (s_roiLogicCreatingSurfaces) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi || !roi->GetLocked()) return false;
  dvr = project->GetDVR().lock();
  return dvr != nullptr;
}

// The kind tells the renderer what to do with the mask it finds: 0 comes from selecting, 1 from
// merging, 2 from deleting. This only places the request; the handlers read the result later
// through the probe IDs.
void RoiToolLogic::RequestPick(int kind) {
  VoxelProject* project = nullptr;
  std::shared_ptr<DenseVoxelRenderer> dvr;
  if (!PickContext(project, dvr)) return;
  const ITransformation* transformation = project->GetTransformation();
  const ControllerPtr& controller = GetOwner()->GetController();
  if (!transformation || !controller) return;
  const float scale = transformation->GetScale();
  if (!std::isfinite(scale) || !(scale > 0.0f)) return;
  const glm::vec3 pos =
      transformation->TransformPositionToObjectSpace(GetPointerPosition(controller));
  const glm::vec3 voxel = RoiLogicVoxelSize(*project);
  // The floor of half a voxel keeps the probe usable when the project is greatly enlarged: a
  // computed radius of 0.1 voxels is raised to 0.5.
  const float radius = std::max(m_brushUnit / scale / std::min({voxel.x, voxel.y, voxel.z}), 0.5f);
  dvr->RequestProbe(pos / voxel, radius, kind);
  if (dvr->IsMaskPreviewEnabled() && project->GetOctree())
    project->GetOctree()->ResetMaskRasterUpdated(false);
}

void RoiToolLogic::PickSelect() { RequestPick(0); }

void RoiToolLogic::PickMerge() {
  VoxelProject* project = nullptr;
  std::shared_ptr<DenseVoxelRenderer> dvr;
  if (!PickContext(project, dvr)) return;
  // The last pair the renderer merged: (source, target).
  project->GetROIManager()->PushUndoIdPair(
      glm::uvec2(dvr->GetSecondProbeID(), dvr->GetFirstProbeID()));
  // Requested after the undo pair is stored, because the pair describes the previous merge and a
  // new request may change the probe IDs.
  RequestPick(1);
}

void RoiToolLogic::PickDelete() {
  VoxelProject* project = nullptr;
  std::shared_ptr<DenseVoxelRenderer> dvr;
  if (!PickContext(project, dvr)) return;
  // A target of 0 records the previous deletion as a merge into no mask.
  project->GetROIManager()->PushUndoIdPair(glm::uvec2(dvr->GetSecondProbeID(), 0u));
  RequestPick(2);
}

void RoiToolLogic::ClearPick() {
  VoxelProject* project = nullptr;
  std::shared_ptr<DenseVoxelRenderer> dvr;
  if (!PickContext(project, dvr)) return;
  dvr->ResetProbeIDs();
}

// ---- Locking, new masks, deactivation ----

void RoiToolLogic::LockRoi(bool lock) {
  // Switches between box editing and mask editing. Locking restores the resolution that was cached
  // at the last unlock; unlocking saves it and drops to level 0.
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!roi || !octree) return;
  octree->AppendMaskOctreeIndex(true);
  if (lock) {
    // Locking is refused while a mask block is still being written. The tool stays in box editing
    // and the user can try again.
    if (octree->GetIsSavingMaskBlock()) {
      if (HUD* hud = core->GetHUD()) hud->ShowMessage(kSavingBlocksMessage, 3000);
      return;
    }
    roi->SetEnableResizingForMaskOctree(false);
    roi->SetSelectedRoiID(0);
    // Holds the level and whether it was fixed. After unlocking at a fixed level 3 the pair is (3,
    // true), so mode 1 and level 3 come back.
    const std::pair<int, bool> cached = roi->GetCachedMaskResolutionSettings();
    octree->SetResolutionMode(cached.second ? 1 : 0);
    // The limit for the new box is set before the cached level is applied, because the box may
    // have changed since that level was stored.
    octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
    octree->UpdateFixedLevel(cached.first, cached.second);
  } else {
    // Every changed block is written before the box may change: nothing
    // painted is lost with the blocks that leave the cache.
    for (int block = octree->GetNextMaskBlockToSave(); block != -1;
         block = octree->GetNextMaskBlockToSave())
      roi->SaveMaskBlock(block, true);
    roi->SetEnableResizingForMaskOctree(true);
    octree->ClearMaskNodes(true, false);
    octree->ClearCache();
    // Has to come before the next two calls, which overwrite both values; afterwards the cache
    // would only remember level 0.
    roi->CacheMaskResolutionSettings({octree->GetFixedLevel(), octree->GetResolutionMode() == 1});
    octree->SetResolutionMode(1);
    octree->UpdateFixedLevel(0, true);
  }
  roi->SetAreMenusDirty({true, true});
}

void RoiToolLogic::NewMask() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  if (!current) return;
  // A bound project gets a new mask as well. It is added only if it is a different project, so the
  // same one does not advance twice.
  std::vector<VoxelProject*> projects{current};
  if (core->HasBoundProject() && core->GetAttachedProject() != current)
    projects.push_back(core->GetAttachedProject());
  for (VoxelProject* project : projects) {
    const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
    if (!roi) continue;
    uint16_t id = roi->GetMaskID();
    // Each project searches from its own current id, so the two may end up on different masks.
    // Zero means none is free; the current id is then kept and only the message appears.
    const uint16_t next = roi->GetNextUnusedMaskID(id);
    if (next == 0) {
      if (HUD* hud = core->GetHUD()) hud->ShowMessage(kNoUnusedMaskMessage, 3000);
    } else {
      id = next;
    }
    project->SetMaskID(id, false);
    roi->SetAreMenusDirty({true, true});
  }
}

// Asks for the mask octree to be shown or hidden through the GUI action channel, without calling
// its handler directly. PressBox sends true after creating the default box, and DeactivateRoi
// sends false at the end.
void RoiToolLogic::DispatchMaskOctreeAction(bool checked) const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::EventManager* events = core ? core->GetEventManager() : nullptr;
  if (!events) return;
  SB::BasicEvents::GUIAction action;
  action.action = "show_mask_octree";
  action.value = checked;
  action.x = -999.9f;
  action.y = 0.0f;
  action.active = false;
  events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 1);
}

void RoiToolLogic::DeactivateRoi() {
  // Takes the ROI out of use: the selection is cleared, the statistics plot rebuilt, the octree
  // index written and its nodes dropped, and the GUI told last.
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) return;
  roi->SelectRoiByID(0);
  // The mask-statistics plot shows the masks as they are now.
  if (const std::shared_ptr<MVD::Visualization>& plot =
          project->GetMultivariateDataMap()[MVD::MASK_STATISTICS])
    plot->BuildPoints();
  if (OctreeDriver* octree = project->GetOctree()) {
    // The index is written before the nodes are cleared, as LockRoi does too, so that it still
    // describes the blocks in use.
    octree->AppendMaskOctreeIndex(true);
    octree->ClearMaskNodes(false, false);
  }
  DispatchMaskOctreeAction(false);
}

void RoiToolLogic::RefreshMaskVolume(bool propagate, bool selectMode) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  // Does nothing unless the manager, the renderer and the octree all exist.
  if (!roi || project->GetDVR().expired() || !project->GetOctree()) return;
  const bool locked = roi->GetLocked();
  // Voxels are counted only for a locked ROI and not after a select, which changes no mask. An
  // unlocked ROI switches the count off.
  project->GetOctree()->SetCountVolume(locked && !selectMode);
  if (RoiToolScene* scene = Scene()) scene->MarkTabletDirty(locked, propagate);
}

// ---- Surfaces prompt ----

void RoiToolLogic::ShowSurfacePrompt(bool show) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core) return;
  // Closing needs no call to the menus here; only the radial buttons are rebuilt for the current
  // state.
  if (!show) {
    if (core->GetCurrentProject()) UpdateRadialMenu();
    return;
  }
  // The callbacks follow the order of the button labels: the first discards the surfaces, the
  // second saves them. Both finish in ResetState.
  if (MenuStateMachine* menus = core->GetMenuStateMachine())
    menus->ShowPrompt(
        "Indicate whether you'd like to save or discard the created surfaces.", "Save surfaces?",
        "Discard", "Save", "", [this] { DiscardSurfaces(); }, [this] { KeepSurfaces(); }, {});
}

void RoiToolLogic::KeepSurfaces() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return;
  if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager())
    meshes->SaveNewMeshes(project->GetMeshSetPtr());
  ResetState();
}

void RoiToolLogic::DiscardSurfaces() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) return;
  // Removes only the meshes marked as temporary; the rest of the set stays.
  if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr()) set->RemoveTemporaryMeshes();
  ResetState();
}

// Common end of saving and discarding. Clearing the prompt mark together with the shared flag
// leaves Update with no change to react to, so the menu is rebuilt here. The other hand's logic
// still notices through the shared flag.
void RoiToolLogic::ResetState() {
  m_strokeActive = false;
  m_surfacePromptShown = false;
  s_roiLogicCreatingSurfaces = false;
  UpdateRadialMenu();
  RefreshMaskVolume(true, false);
}

// ---- Two-hand gesture ----

void RoiToolLogic::UpdateTwoHandGesture(const ControllerPtr& controller, DenseVoxelRenderer& dvr) {
  const ControllerPtr other = OtherController(controller);
  if (!controller || !other) return;
  // Measured between the raw controller positions, so neither the project's scale nor the VR world
  // transform affects the threshold: 0.14 hides the layer and 0.15 shows it again.
  const float d = glm::length(controller->GetPosition() - other->GetPosition());
  // The mark is set only if the layer was visible. A layer the user had already hidden is
  // therefore not switched on when the hands part.
  if (d < 0.15f && dvr.GetShowMaskLayer()) {
    m_gestureHidMaskLayer = true;
    dvr.SetShowMaskLayer(false);
    controller->Vibrate(2.0f, 0);
    other->Vibrate(2.0f, 0);
  } else if (d >= 0.15f && m_gestureHidMaskLayer) {
    // Shown once: the layer is the user's again afterwards.
    dvr.SetShowMaskLayer(true);
    m_gestureHidMaskLayer = false;
  }
}
