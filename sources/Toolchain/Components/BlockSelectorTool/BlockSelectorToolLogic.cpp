// The block selector tool's controller behaviour: painting the selection of
// the project's BlockSelector and the pointer marker.

#include <cmath>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"

namespace {

constexpr uint32_t kBlockSelectorGrip = 2;
constexpr uint32_t kBlockSelectorTrigger = 4;
// Bit tested in a button's state value: a state of 3 counts as pressed, a state of 1 does not.
constexpr int kBlockSelectorPressedBit = 2;

const glm::ivec4 kBlockSelectorGripColour(255, 100, 150, 255);
const glm::ivec4 kBlockSelectorPaintColour(100, 255, 100, 255);

// A button index beyond the controller's list reads as not pressed instead of reaching past the
// end.
bool BlockSelectorPressed(const std::vector<int>& states, uint32_t button) {
  return button < states.size() && (states[button] & kBlockSelectorPressedBit) != 0;
}

}  // namespace

// Claims just the trigger. The grip is read from the button states on each update, so it needs no
// event.
bool BlockSelectorToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                           uint32_t button) {
  if (button != kBlockSelectorTrigger) return false;
  m_triggerHeld = true;
  return true;
}

bool BlockSelectorToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                             uint32_t button) {
  if (button != kBlockSelectorTrigger) return false;
  m_triggerHeld = false;
  return true;
}

float BlockSelectorToolLogic::CellSphereRadius() const {
  const VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project || !project->GetTransformation()) return 0.0f;
  const float scale = project->GetTransformation()->GetScale();
  const float cell = ConfigManager::GetFloatVariable("vlFindCellSize");
  const glm::vec3 voxel = project->GetProjectFile().GetVoxelSize();
  // Half the cell size in voxels, times the mean of the x and y voxel sizes, times the project
  // scale. A cell of 30 with voxels of 0.2 by 0.4 at scale 2 gives 2 * 15 * 0.3 = 9.
  return scale * (cell * 0.5f) * (voxel.x + voxel.y) * 0.5f;
}

void BlockSelectorToolLogic::DrawPointer() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  Tool* tool = GetOwner();
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (!renderer || !tool || !tool->GetController()) return;
  const ControllerPtr& controller = tool->GetController();
  const std::vector<int>& states = controller->GetButtonStates();
  const bool grip = BlockSelectorPressed(states, kBlockSelectorGrip);
  // The physical state alone is not enough: the press must also have reached OnButtonPress, or a
  // trigger held from before would look like painting.
  const bool painting = BlockSelectorPressed(states, kBlockSelectorTrigger) && m_triggerHeld;
  const glm::ivec4 colour = grip ? kBlockSelectorGripColour : kBlockSelectorPaintColour;
  const glm::vec3 tip = GetPointerPosition(controller);
  UserGeometrySync* sync = core->GetUserGeometrySync();
  if (!m_showSize) {
    // The point shrinks while painting, which shows that the trigger has taken effect.
    renderer->AddVertex(tip, painting ? 0.0035f : 0.005f, colour);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
    return;
  }
  renderer->AddVertex(tip, CellSphereRadius(), colour);
  if (sync) sync->AddSpheres();
  renderer->AddSpheres();
}

void BlockSelectorToolLogic::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  Tool* tool = GetOwner();
  if (!project || !tool) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  // Without a key frame manager nothing can be capturing, so the marker is drawn. Picking below
  // goes on even during a capture.
  if (!keyFrames || (!keyFrames->GetIsCapturing() && !keyFrames->GetIsCapturingPreview()))
    DrawPointer();
  const ControllerPtr& controller = tool->GetController();
  if (!controller) return;
  const std::vector<int>& states = controller->GetButtonStates();
  const bool trigger = BlockSelectorPressed(states, kBlockSelectorTrigger);
  // Clears the flag from the live state too, in case the release event never reached this
  // component. Otherwise the next press could paint without passing OnButtonPress.
  if (!trigger) m_triggerHeld = false;
  // Grip adds 1 and an accepted trigger adds 2: 0 is plain hovering, 1 the grip alone, 2 selects
  // and 3 unselects.
  const int mode = (BlockSelectorPressed(states, kBlockSelectorGrip) ? 1 : 0) + (trigger && m_triggerHeld ? 2 : 0);
  // Called in mode 0 as well, because the outline has to follow the pointer when no button is
  // held.
  if (const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector())
    selector->PickNode(AnnotationToolSupport::PointerInProject(*this, controller, *project), mode);
}
