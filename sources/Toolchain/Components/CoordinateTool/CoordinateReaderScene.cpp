// The coordinate tool's scene: reads the pointer tip every frame, shows it on
// the controller's screen and marks it with a red point.

#include <algorithm>
#include <cstdio>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/Crosshair.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/CoordinateTool/CoordinateTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "platform/SBGL.h"

// Every frame with a current project, Update takes the project's unit, turns the pointer tip into
// m_coordinate and renders the two texts into an off-screen image; Draw then puts that image on
// the controller model. The name in m_coordinateSystem drives both value and unit: a button
// release only flips the name, and the next Update brings the rest into line. Initialize has to
// run before there is an image to draw into, and LoadModel before there is a model part to show it
// on.
CoordinateReaderScene::CoordinateReaderScene(Tool* owner) : ToolScene(owner) {}

CoordinateReaderScene::~CoordinateReaderScene() = default;

void CoordinateReaderScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_screenTarget = std::make_unique<SB::FBO>();
  m_screenTarget->SetStencil(true);
  m_screenTarget->Init(kScreenWidth, kScreenHeight, true, true, true, false);
  m_screenShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
  m_coordinateSystem = "World";
  m_unitText = "m";
}

void CoordinateReaderScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_displayNode = root ? root->Find("display") : nullptr;
  // Kept hidden so that the part does not appear with the rest of the model; DrawScreenPart makes
  // it visible for its own draw alone.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

// Works on the world position of the tip and converts it only for the object system. Without a
// project or a transformation the world position comes back unchanged.
glm::vec3 CoordinateReaderScene::ReadCoordinate(const ControllerPtr& controller) {
  const glm::vec3 p = GetPointerPosition(controller);
  if (m_coordinateSystem == "World") {
    m_unitText = "m";
    return p;
  }
  m_unitText = m_projectUnit;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  return transformation ? transformation->TransformPositionToObjectSpace(p) : p;
}

bool CoordinateReaderScene::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                            uint32_t button) {
  if (button == 3) {
    m_coordinateSystem = m_coordinateSystem == "World" ? "Object" : "World";
    return true;
  }
  // Moves the crosshair but still answers false, so unlike the system switch this release is not
  // reported as taken.
  if (button == 4) {
    Core* core = AnnotationToolSupport::CoreOf(*this);
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (project && project->GetCrosshair())
      project->GetCrosshair()->SetPosition(
          AnnotationToolSupport::PointerInProject(*this, controller, *project));
  }
  return false;
}

void CoordinateReaderScene::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // Without a project the last value, unit and screen image stay as they are.
  if (!project) return;
  // Has to come before ReadCoordinate, which copies this unit into the shown text.
  m_projectUnit = project->GetProjectUnit();
  m_coordinate = ReadCoordinate(GetOwner() ? GetOwner()->GetController() : nullptr);
  DrawScreen();
  DrawTipPoint();
}

void CoordinateReaderScene::DrawTipPoint() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetGeometryRenderer() || !GetOwner()) return;
  // Leaves the marker out while key frames are being captured.
  if (core->GetKeyFrameManager() && core->GetKeyFrameManager()->GetIsCapturing()) return;
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  renderer->AddVertex(GetPointerPosition(GetOwner()->GetController()), 0.0025f,
                      glm::ivec4(255, 0, 0, 255));
  if (UserGeometrySync* sync = core->GetUserGeometrySync()) sync->AddPoints();
  renderer->AddPoints();
}

std::string CoordinateReaderScene::GetSystemText() const {
  return "CoordSys: <c#a0a010ff>" + m_coordinateSystem + " / " + m_unitText + "</c>";
}

std::string CoordinateReaderScene::GetValuesText() const {
  // Large enough for any finite float: the longest has 39 digits, a sign and two decimals, 43
  // characters, so three of them and 54 characters of markup make 183.
  char text[256];
  std::snprintf(text, sizeof text,
                "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>",
                static_cast<double>(m_coordinate.x), static_cast<double>(m_coordinate.y),
                static_cast<double>(m_coordinate.z));
  return text;
}

void CoordinateReaderScene::DrawScreen() {
  // Null until Initialize has created it.
  if (!m_screenTarget) return;
  // Has to outlive both DrawText calls, because its destructor finishes the text and restores the
  // frame buffer and viewport.
  const AnnotationToolSupport::ScreenTextPass pass(*m_screenTarget, kScreenWidth, kScreenHeight);
  TextEngine& engine = pass.Engine();
  // A negative index, as for a style that was not found, becomes style 0.
  const int style = std::max(0, engine.GetFontStyleIndex("Small"));
  const glm::ivec4 white(255, 255, 255, 255);
  engine.DrawText(GetSystemText(), white, style, glm::vec2(10, 20), 0, false);
  engine.DrawText(GetValuesText(), white, style, glm::vec2(10, 40), 0, true);
}

void CoordinateReaderScene::Draw(SB::Model* batch, SB::Camera* camera) {
  if (batch) SubmitNode(m_model, GetOwner() ? GetOwner()->GetController() : nullptr, batch);
  DrawHighlight(camera);
  DrawTipPoint();
  if (batch && camera) batch->Draw(camera);
  // Drawn on its own after the batch, since the image needs its own shader and texture.
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_screenShader, m_screenTarget.get(),
                                        camera);
}
