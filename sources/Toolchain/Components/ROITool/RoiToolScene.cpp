// The region-of-interest tool's scene: the controller model with its small
// screen (the current mask's swatch, name and volume, or what a merge will
// do) and the touchpad dial that sets the brush size.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "palette/Palette.h"

namespace {

// Serves both as the button id in touch events and as the index into the controller's button
// states.
constexpr uint32_t kRoiSceneTouchpad = 3;

// The hex colour of a mask: its own, or the palette's for its id.
std::string RoiSceneMaskHex(const ROIManager& roi, uint16_t id) {
  // A mask without a colour of its own takes one of 24 palette entries, reused in turn: id 24
  // gives (23 % 24) + 1 = 24 and id 25 starts again at 1.
  std::string hex = roi.GetMaskColorHexStringByID(id);
  if (hex.empty()) hex = GetHexString(((static_cast<int>(id) - 1) % 24) + 1);
  return hex;
}

std::string RoiSceneSwatchLine(const std::string& hex, const std::string& name) {
  return "<c#" + hex + ">\xE2\x96\xA0</c>  <b>" + name + "</b>";
}

}  // namespace

RoiToolScene::RoiToolScene(Tool* owner) : ToolScene(owner) {
  m_dial.inertia = true;
  m_dial.wrap = true;
}

RoiToolScene::~RoiToolScene() = default;

void RoiToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_dial.itemCount = kDialItems;
  // 15.5 items of 2 pi / 16: the middle of the last item, size 1.
  m_dial.position = 6.0868359f;
  m_dial.velocity = 0.0f;
  // Replaces the constructor's true values, so from here on the dial has neither inertia nor wrap.
  m_dial.inertia = false;
  m_dial.wrap = false;
  m_dial.onIndexChanged = StandardTouchpadDialCallback(GetOwner());
  m_tabletFbo = std::make_unique<SB::FBO>();
  m_tabletFbo->SetStencil(true);
  m_tabletFbo->Init(kTabletWidth, kTabletHeight, true, true, true, false);
  m_tabletShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
}

void RoiToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  // Looked up on each load, because the node belongs to the model just loaded; it is null when
  // there is no model.
  m_displayNode = root ? root->Find("display") : nullptr;
  // The screen is drawn in a pass of its own, with the tablet's image.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

void RoiToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_tabletShader, m_tabletFbo.get(), camera);
}

bool RoiToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                 uint32_t button) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  // The dial takes touches only while the manager is locked, the same condition under which
  // RedrawTabletScreen writes text.
  if (!roi || button != kRoiSceneTouchpad || !roi->GetLocked()) return false;
  return TouchpadDialTouch(m_dial, controller, button);
}

bool RoiToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  // There is no lock test here: a touch begun while locked must still be ended if the lock goes
  // before the finger lifts.
  if (button != kRoiSceneTouchpad) return false;
  return TouchpadDialUntouch(m_dial, button);
}

// Marks this screen and, with propagate set, the other hand's too if its active tool has a
// RoiToolLogic. The call across passes propagate as false; otherwise the two scenes would call
// each other without end.
void RoiToolScene::MarkTabletDirty(bool showMaskInfo, bool propagate) {
  m_tabletDirty = true;
  m_showMaskInfo = showMaskInfo;
  if (!propagate || !GetOwner()) return;
  DefaultToolDevices* devices = GetDevices();
  const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner().lock();
  if (!devices || !chain) return;
  const ControllerPtr& mine = GetOwner()->GetController();
  const ControllerPtr a = devices->GetPrimaryController();
  const ControllerPtr other = a == mine ? devices->GetSecondaryController() : a;
  const ToolPtr tool = other ? chain->GetActiveTool(other) : nullptr;
  if (!tool || tool.get() == GetOwner() || !tool->FindComponent<RoiToolLogic>()) return;
  if (auto* scene = dynamic_cast<RoiToolScene*>(tool->GetScene()))
    scene->MarkTabletDirty(showMaskInfo, false);
}

void RoiToolScene::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) {
    m_tabletDirty = true;
    m_showMaskInfo = false;
    RedrawTabletScreen();
    return;
  }
  // While locked, the screen is redrawn on request only, so code that changes what it shows must
  // call MarkTabletDirty. While unlocked it is redrawn each frame, and no text is written.
  if (m_tabletDirty || !roi->GetLocked()) RedrawTabletScreen();
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!controller) return;
  const std::vector<int>& states = controller->GetButtonStates();
  // The state list may be shorter than the touchpad's index, hence the size test. A pressed pad,
  // or a mode other than Paint, returns before the dial is advanced, so a click does not alter the
  // brush size.
  const bool pressed = states.size() > kRoiSceneTouchpad && states[kRoiSceneTouchpad] >= 2;
  if (pressed || roi->GetMaskEditMode() != static_cast<int>(MaskEditMode::Paint)) return;
  UpdateTouchpadDial(m_dial, controller, dt);
  if (!m_dial.movedThisFrame) return;
  // Turns the index round, so a higher one means a smaller brush: with 16 items, index 15 gives
  // |15 - 16| = 1 and index 0 gives 16. This is reached only when the dial moved, so a size set
  // elsewhere is not overwritten each frame.
  const int steps = std::abs(m_dial.currentIndex - kDialItems);
  if (RoiToolLogic* logic = GetOwner()->FindComponent<RoiToolLogic>()) logic->SetBrushSize(steps);
}

void RoiToolScene::RedrawTabletScreen() {
  // Returning here leaves the dirty flag set, so the redraw is still due once Initialize has made
  // the buffer.
  if (!m_tabletFbo) return;
  {
    const AnnotationToolSupport::ScreenTextPass pass(*m_tabletFbo, kTabletWidth, kTabletHeight);
    TextEngine& engine = pass.Engine();
    VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
    const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
    if (roi && roi->GetLocked()) {
      const glm::ivec4 white(255);
      // A negative style index is raised to 0, so drawing goes on with the first style.
      const int small = std::max(0, engine.GetFontStyleIndex("Small"));
      const int regular = std::max(0, engine.GetFontStyleIndex("Regular"));
      const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
      if (roi->GetMaskEditMode() == static_cast<int>(MaskEditMode::Merge)) {
        // 0 stands for no mask picked, which is also the result without a renderer; the prompt to
        // select one is drawn then.
        const uint16_t picked = dvr ? dvr->GetFirstProbeID() : 0;
        if (picked != 0) {
          engine.DrawText(
              engine.GetWordWrappedString("<b>Selected masks will become:</b>", 130, small), white,
              small, glm::vec2(75, 20), 32, false);
          engine.DrawText(
              RoiSceneSwatchLine(RoiSceneMaskHex(*roi, picked), roi->GetMaskNameByID(picked)),
              white, regular, glm::vec2(75, 65), 32, false);
        } else {
          engine.DrawText(
              engine.GetWordWrappedString("Select a mask to merge into. Select empty space to "
                                          "merge into the current mask.",
                                          130, small),
              white, small, glm::vec2(75, 15), 32, false);
        }
      } else if (m_showMaskInfo) {
        const uint16_t id = roi->GetMaskID();
        engine.DrawText(RoiSceneSwatchLine(RoiSceneMaskHex(*roi, id), roi->GetMaskNameByID(id)),
                        white, regular, glm::vec2(15, 35), 0, false);
        // Large enough for any finite float: 16 characters of tags, at most 42 for sign, 39
        // digits, point and decimal, and the terminator make 59.
        char volume[64];
        const float v = project->GetOctree() ? project->GetOctree()->GetMaskedVolumeByID(id) : 0.0f;
        std::snprintf(volume, sizeof volume, "<c#888888ff>%1.1f</c>", static_cast<double>(v));
        engine.DrawText(volume, white, small, glm::vec2(15, 55), 8, false);
        // The unit and its exponent end at 130 and 135 (right-aligned; the
        // text engine lays out from the left, so the width is taken off).
        const std::string exponent = "<c#888888ff>3</c>";
        // A measured width of 6 would start the text at 135 - 6 = 129. Its y of 50, against 55 for
        // the unit, sets it off as a power.
        engine.DrawText(
            exponent, white, small,
            glm::vec2(135.0f - static_cast<float>(engine.MeasureText(exponent, small).x), 50), 0,
            false);
        std::string unit = project->GetProjectUnit();
        // A missing or unknown unit still needs a word for the exponent to follow.
        if (unit.empty() || unit == "??") unit = "units";
        unit = "<c#888888ff>" + unit + "</c>";
        engine.DrawText(
            unit, white, small,
            glm::vec2(130.0f - static_cast<float>(engine.MeasureText(unit, small).x), 55), 0,
            false);
      }
    }
  }
  m_tabletDirty = false;
}
