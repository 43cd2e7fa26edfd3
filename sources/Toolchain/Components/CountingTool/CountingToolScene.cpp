// The counting tool's scene: the colour mode and the controller's small
// screen showing it; plus what the annotation tools share about positions
// and controller screens.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "platform/SBGL.h"

// Keeps the selected counting mode and shows it on the controller's display in two stages: Update
// renders the text into an off-screen target, and Draw puts that texture on the display part after
// the model. ScreenTextPass brackets the first stage and restores the viewport and the shared text
// engine's target when it goes out of scope; DrawScreenPart does the second. The display node
// comes from LoadModel, and without it no screen appears. DrawAxisCross adds one two-vertex strip
// per axis through the centre, ending it in the sync object too when one is given.
void DrawAxisCross(GeometryRenderer* renderer, UserGeometrySync* sync, const glm::vec3& centre,
                   float halfLength, float width, const glm::ivec4& colour) {
  if (!renderer) return;
  for (int axis = 0; axis < 3; ++axis) {
    glm::vec3 offset(0.0f);
    offset[axis] = halfLength;
    renderer->AddVertex(centre + offset, width, colour);
    renderer->AddVertex(centre - offset, width, colour);
    if (sync) sync->AddLineStrip();
    renderer->AddLineStrip();
  }
}

namespace AnnotationToolSupport {

Core* CoreOf(const ToolComponent& component) {
  return component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
}

VoxelProject* CurrentProject(const ToolComponent& component) {
  Core* core = CoreOf(component);
  return core ? core->GetCurrentProject() : nullptr;
}

// Turns the fixed reach into project units so that it covers the same distance in the world at any
// zoom: at scale 2 it is kReach / 2.
float ReachInProject(const VoxelProject& project) {
  const ITransformation* transformation = project.GetTransformation();
  const float scale = transformation ? transformation->GetScale() : 1.0f;
  // A scale of zero or one that is not a number would make every point near.
  return std::isfinite(scale) && scale > 0.0f ? kReach / scale : kReach;
}

// Without a transformation the world position is returned unchanged, which agrees with the scale
// of 1 that ReachInProject assumes in that case.
glm::vec3 PointerInProject(const ToolComponent& component,
                           const ToolComponent::ControllerPtr& controller,
                           const VoxelProject& project) {
  const glm::vec3 world = component.GetPointerPosition(controller);
  const ITransformation* transformation = project.GetTransformation();
  return transformation ? transformation->TransformPositionToObjectSpace(world) : world;
}

// The old viewport and the engine's target size and texture are each read before being replaced,
// as the destructor puts them back. The engine is a shared instance, so later text drawing would
// otherwise inherit this screen's settings. Keep the object alive for as long as text is being
// drawn.
ScreenTextPass::ScreenTextPass(SB::FBO& screen, int width, int height)
    : m_screen(screen), m_engine(TextEngine::GetInstance()) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  std::copy(viewport, viewport + 4, m_savedViewport);
  m_screen.Bind();
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  m_savedTarget = m_engine.GetTargetSize();
  m_savedTexture = m_engine.GetTargetTexture();
  m_engine.SetTargetSize(72, 72);
  m_engine.SetTargetTexture(glm::ivec2(width, height));
}

ScreenTextPass::~ScreenTextPass() {
  // EndDraw comes first, while the screen is still bound and the engine still has its settings, so
  // that text is finished on the right target.
  m_engine.EndDraw();
  m_screen.Unbind();
  m_engine.SetTargetSize(m_savedTarget.x, m_savedTarget.y);
  m_engine.SetTargetTexture(m_savedTexture);
  glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
}

void DrawScreenPart(SB::SceneNode* display, SB::Shader* shader, SB::FBO* screen,
                    SB::Camera* camera) {
  if (!display || !shader || !shader->IsValid() || !screen || !camera) return;
  if (SB::Shader::GetCurrentProgram() != shader->GetProgramID()) shader->Use();
  const int sampler = shader->GetUniform("u_texture").location;
  // A location of -1 means the program has no active uniform of that name.
  if (sampler != -1) glUniform1i(sampler, 0);
  screen->BindColorTexture(0);
  // The display is visible only during this draw and hidden again afterwards, so the ordinary
  // model pass leaves it out.
  display->SetVisible(true);
  SB::Model model;
  model.AddNode(display);
  model.DrawWithShader(camera, shader, true);
  display->SetVisible(false);
}

void RecaptureKeyFrame(const ToolComponent& component) {
  Core* core = CoreOf(component);
  KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  if (!keyFrames || !keyFrames->GetAreKeyFramesActive()) return;
  const glm::ivec2 time = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  // (-1, -1) is taken as no key frame to capture again, so nothing is added.
  if (time == glm::ivec2(-1, -1)) return;
  if (const std::shared_ptr<ITrack> track =
          keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(time.x, time.y, 0);
}

}  // namespace AnnotationToolSupport

CountingToolScene::CountingToolScene(Tool* owner) : ToolScene(owner) {}

CountingToolScene::~CountingToolScene() = default;

void CountingToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_screenTarget = std::make_unique<SB::FBO>();
  m_screenTarget->SetStencil(true);
  m_screenTarget->Init(kScreenWidth, kScreenHeight, true, true, true, false);
  m_screenShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
  m_colorMode = 0;
  m_previousColorMode = 0;
}

// Returns the mode that was replaced and also remembers it: going from 2 to 5 returns 2. Setting 5
// again makes the previous mode 5 as well. No range is checked here; the menu passes 0 to 6.
int CountingToolScene::SetColorMode(int mode) {
  const int old = m_colorMode;
  m_previousColorMode = m_colorMode;
  m_colorMode = mode;
  return old;
}

void CountingToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  FindModelParts();
}

// Needs the model loaded by the base class. The nodes are plain pointers into that model, so they
// must be looked up again after each load; a missing part stays null and later code skips it. The
// rest transforms are taken here, before UpdateModelPose writes to the nodes.
void CountingToolScene::FindModelParts() {
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_trackpadNode = root ? root->Find("trackpad") : nullptr;
  m_arrowNode = root ? root->Find("arrow") : nullptr;
  m_displayNode = root ? root->Find("display") : nullptr;
  if (m_trackpadNode) m_trackpadRest = m_trackpadNode->GetLocalTransform();
  if (m_arrowNode) m_arrowRest = m_arrowNode->GetLocalTransform();
  // The screen is drawn in a pass of its own, never with the model.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

void CountingToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                        const ControllerPtr& controller) {
  // No input of this tool turns the dial, so both parts stay at rest.
  for (SB::SceneNode* node : {m_trackpadNode, m_arrowNode}) {
    if (!node) continue;
    node->SetLocalTransform(node == m_trackpadNode ? m_trackpadRest : m_arrowRest);
    node->MarkTransformDirty();
  }
  ToolScene::UpdateModelPose(model, batch, controller);
}

void CountingToolScene::Update(float) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetCurrentProject()) return;
  DrawScreen();
}

void CountingToolScene::DrawScreen() {
  if (!m_screenTarget) return;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // The pass stays bound until the function returns, so all text below lands on the controller's
  // screen.
  const AnnotationToolSupport::ScreenTextPass pass(*m_screenTarget, kScreenWidth, kScreenHeight);
  TextEngine& engine = pass.Engine();
  const int style = std::max(0, engine.GetFontStyleIndex("Regular"));
  const glm::ivec4 white(255, 255, 255, 255);
  const int mode = GetColorMode();
  if (mode == kEraser) {
    engine.DrawText("<c#aa2222ff>ERASER MODE</c>", white, style, glm::vec2(10, 30), 0, false);
  } else {
    // A colour without an entry in the map shows 0; with 17 stored under mode 3, mode 3 shows 17.
    int count = 0;
    if (project && project->GetCountingPointManager()) {
      const std::map<int, int> counts = project->GetCountingPointManager()->GetCountMap();
      const auto found = counts.find(mode);
      if (found != counts.end()) count = found->second;
    }
    engine.DrawText("<c#a0a010ff>Color:</c> " + CountingPointManager::GetColorNameByID(mode), white,
                    style, glm::vec2(10, 30), 0, false);
    engine.DrawText("<c#a0a010ff>Count:</c> " + std::to_string(count), white, style,
                    glm::vec2(10, 60), 0, false);
  }
}

void CountingToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_screenShader, m_screenTarget.get(),
                                        camera);
}
