// The auto-tracking tool's scene: the frame dial and the frame label on the
// controller's screen.

#include <algorithm>
#include <cstdio>

#include "Core/Core.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"

AutoTrackingToolScene::AutoTrackingToolScene(Tool* owner) : ToolScene(owner) {}

AutoTrackingToolScene::~AutoTrackingToolScene() = default;

void AutoTrackingToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_dial = TouchpadDial();
  m_dial.itemCount = kDialItems;
  m_dial.wrap = true;
  m_dial.inertia = false;
  m_dial.velocity = 0.0f;
  m_dial.onIndexChanged = StandardTouchpadDialCallback(GetOwner());
  m_lastItem = m_previousItem = m_dial.currentIndex;
  m_frameStep = 1;
  m_labelBuffer = std::make_unique<SB::FBO>();
  m_labelBuffer->Init(kLabelWidth, kLabelHeight, false, true, false, false);
  m_labelShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
}

bool AutoTrackingToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t button) {
  return TouchpadDialTouch(m_dial, controller, button);
}

bool AutoTrackingToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                            uint32_t button) {
  return TouchpadDialUntouch(m_dial, button);
}

void AutoTrackingToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_displayNode = root ? root->Find("display") : nullptr;
  // The screen is drawn in a pass of its own, never with the model.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

void AutoTrackingToolScene::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return;
  Tool* tool = GetOwner();
  UpdateTouchpadDial(m_dial, tool ? tool->GetController() : nullptr, dt);
  m_previousItem = m_lastItem;
  m_lastItem = m_dial.currentIndex;
  const int p = m_previousItem;
  const int c = m_lastItem;
  const int last = kDialItems - 1;
  // Lower items go forward in time; the wrap between the ends is one item,
  // and a jump over several items is one frame.
  int step = 0;
  if ((p == 0 && c == last) || (c < p && !(p == last && c == 0)))
    step = 1;
  else if ((c == 0 && p == last) || c > p)
    step = -1;
  if (step != 0) {
    // Mask edits of the frame being left are kept before another one shows.
    if (OctreeDriver* octree = project->GetOctree()) {
      octree->ClearOutdatedMaskRasters();
      octree->SaveUpdatedMaskBlocks(true);
    }
    // A frame outside the series is refused by the project.
    project->LoadFrame(project->GetCurrentFrameId() + step * m_frameStep, true);
  }
  DrawFrameLabel();
}

void AutoTrackingToolScene::DrawFrameLabel() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  BaseProject* main = core ? core->GetProject() : nullptr;
  VoxelProject* volume = main ? main->ToVoxelProject() : nullptr;
  if (!m_labelBuffer || !volume) return;
  char text[64];
  std::snprintf(text, sizeof text, "Frame: <c#a0a010ff>%d</c>", volume->GetCurrentFrameId() + 1);
  const AnnotationToolSupport::ScreenTextPass pass(*m_labelBuffer, kLabelWidth, kLabelHeight);
  TextEngine& engine = pass.Engine();
  const int style = std::max(0, engine.GetFontStyleIndex("Small"));
  engine.DrawText(text, glm::ivec4(255, 255, 255, 255), style, glm::vec2(10, 25), 0, false);
}

void AutoTrackingToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_labelShader, m_labelBuffer.get(), camera);
}
