// The measuring tool's scene: the controller model and its 150 x 75 screen
// with the mode and the values of the measurement being made or moved.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Core/Core.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/MeasuringTool/MeasuringTool.h"
#include "platform/SBGL.h"

namespace {

// "<prefix><c#a0a010ff>%1.2f</c>"; a value that is not a number reads 0.
std::string MeasuringScreenValue(const char* prefix, float value) {
  // Printed with two decimals, so 1.256 reads 1.26. The buffer is ample for the short prefixes
  // used here: a finite float has at most 39 digits before the point, and snprintf would cut a
  // longer text rather than overrun.
  char text[96];
  std::snprintf(text, sizeof text, "%s<c#a0a010ff>%1.2f</c>", prefix,
                std::isfinite(value) ? static_cast<double>(value) : 0.0);
  return text;
}

}  // namespace

MeasuringToolScene::MeasuringToolScene(Tool* owner) : ToolScene(owner) {}

// Defined here because the header only forward-declares SB::FBO, and destroying the unique_ptr
// needs the complete type.
MeasuringToolScene::~MeasuringToolScene() = default;

void MeasuringToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_screen = std::make_unique<SB::FBO>();
  m_screen->Init(kScreenWidth, kScreenHeight, false, true, false, false);
  m_screenShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
  m_angleMode = false;
}

// m_displayNode is a plain pointer into the loaded model, so it is looked up again after each
// load; it is null when there is no model or no node of that name.
void MeasuringToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_displayNode = root ? root->Find("display") : nullptr;
  // The screen is drawn in a pass of its own, never with the model.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

// Redrawing each frame means the setters only store a value and need no dirty flag.
void MeasuringToolScene::Update(float) { DrawScreen(); }

void MeasuringToolScene::DrawScreen() {
  // There is no target until Initialize has run.
  if (!m_screen) return;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // Created before the project is tested, because the Load Project text is drawn through it too.
  const AnnotationToolSupport::ScreenTextPass pass(*m_screen, kScreenWidth, kScreenHeight);
  TextEngine& engine = pass.Engine();
  // A negative index is replaced by 0, the first style.
  const int style = std::max(0, engine.GetFontStyleIndex("Regular"));
  const glm::ivec4 white(255, 255, 255, 255);
  const glm::ivec4 green(0, 255, 0, 255);
  if (!project) {
    engine.DrawText("Load Project", glm::ivec4(255, 0, 0, 255), style, glm::vec2(10, 30), 0, false);
  } else if (m_angleMode) {
    engine.DrawText("Angle Mode", green, style, glm::vec2(10, 20), 0, false);
    engine.DrawText(MeasuringScreenValue("Angle: ", m_angle), white, style, glm::vec2(10, 45), 0,
                    false);
  } else {
    engine.DrawText("Distance Mode", green, style, glm::vec2(10, 20), 0, false);
    engine.DrawText(MeasuringScreenValue("Local: ", m_local), white, style, glm::vec2(10, 45), 0,
                    false);
    engine.DrawText(MeasuringScreenValue("Total: ", m_total), white, style, glm::vec2(10, 65), 0,
                    false);
  }
}

// The display node is hidden from the base's drawing, so the screen is drawn afterwards with its
// own shader and the image from DrawScreen.
void MeasuringToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_screenShader, m_screen.get(), camera);
}
