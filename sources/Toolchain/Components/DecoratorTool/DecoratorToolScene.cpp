// The decorator tool's scene: the decoration colour, the thickness dial
// with its model parts, and each frame's preview of what the logic is
// doing (the pending arrow or box, the pointer dot, the eraser cross).

#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/DecoratorTool/DecoratorTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace {

constexpr uint32_t kDecoratorSceneTouchpad = 3;

}  // namespace

// RGBA in 0 to 255. The position in this table is the colour index that the menu sends and
// SetColorIndex takes, so reordering it changes what a stored index means.
const std::array<glm::ivec4, DecoratorToolScene::kColorCount> DecoratorToolScene::kColors = {
    glm::ivec4(240, 0, 15, 255), glm::ivec4(255, 127, 0, 255), glm::ivec4(255, 240, 15, 255),
    glm::ivec4(0, 240, 15, 255), glm::ivec4(0, 255, 255, 255), glm::ivec4(0, 0, 255, 255),
    glm::ivec4(139, 0, 139, 255)};

// Also the reset of the scene: the dial is replaced by a fresh one before its fields are set, so
// no position or callback of an earlier setup survives. Axis 1 carries the thickness, which
// GetDecorationRadius reads.
void DecoratorToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_showArrowPreview = false;
  m_showBoxPreview = false;
  m_dial = TwoAxisTouchpadDial();
  m_dial.itemCounts[0] = 4;
  m_dial.itemCounts[1] = kThicknessItems;
  // Item 25 in its middle: a thickness of 26 steps to start with.
  m_dial.positions[1] = 25.5f * glm::two_pi<float>() / static_cast<float>(kThicknessItems);
  // Must agree with the position above, since the radius is taken from the index and the model's
  // turn from the position.
  m_dial.currentIndices[1] = 25;
  m_dial.inertia[0] = true;
  m_dial.inertia[1] = false;
  m_dial.wrap = false;
  // The axis that is not active: 0 gives 1, and 1 gives 0.
  m_dial.targetAxis = (m_dial.activeAxis + 1) % 2;
  Tool* tool = GetOwner();
  m_dial.onIndexChanged = [tool] {
    // Circling on the pad must not also be taken as a swipe.
    if (SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  SetColorIndex(0);
}

// Only starts the wait. Update counts m_touchTimer up and hands the thumb to the dial once
// kTouchDelay has passed, so a brief tap does not turn it.
bool DecoratorToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                       uint32_t button) {
  if (button == kDecoratorSceneTouchpad) {
    m_touchController = controller;
    m_touchTimer = 0.0f;
    m_dialArmed = false;
  }
  return false;
}

// Dropping the controller stops the timer in Update, and clearing m_dialArmed makes the next touch
// wait out the full delay again.
bool DecoratorToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  if (button == kDecoratorSceneTouchpad) {
    m_touchController.reset();
    m_dialArmed = false;
    m_touchTimer = 0.0f;
    m_dial.touching = false;
  }
  return false;
}

// Index 7 changes nothing at all. Any other index outside the table is stored while the colours
// stay as they were, which is why SyncRadioButtons checks the range of GetColorIndex before using
// it. The preview colour is the same RGB with alpha 100.
void DecoratorToolScene::SetColorIndex(int index) {
  if (index == 7) return;
  m_colorIndex = index;
  if (index < 0 || index >= kColorCount) return;
  m_color = kColors[static_cast<size_t>(index)];
  m_previewColor = glm::ivec4(glm::ivec3(m_color), 100);
}

// Fixes the start point where the pointer is now, in project space, so it stays attached to the
// project if that is moved or scaled during the drag. Without a project or a tool it is the
// project's origin.
void DecoratorToolScene::ShowArrowPreview() {
  Tool* tool = GetOwner();
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const glm::vec3 p = project && tool ? AnnotationToolSupport::PointerInProject(
                                            *this, tool->GetController(), *project)
                                      : glm::vec3(0.0f);
  // The w of 1 lets the translation in M apply when Update takes the point to world space.
  m_startPoint = glm::vec4(p, 1.0f);
  m_showArrowPreview = true;
  m_showBoxPreview = false;
}

// ShowArrowPreview sets the start point but also the arrow flag, so the flags are swapped after
// the call and not before.
void DecoratorToolScene::ShowBoxPreview() {
  ShowArrowPreview();
  m_showArrowPreview = false;
  m_showBoxPreview = true;
}

void DecoratorToolScene::HidePreviews() {
  m_showArrowPreview = false;
  m_showBoxPreview = false;
}

// The index counts from 0, so the thinnest item is still one step thick; index 25 gives 26 *
// kRadiusStep.
float DecoratorToolScene::GetDecorationRadius() const {
  return static_cast<float>(m_dial.currentIndices[1] + 1) * kRadiusStep;
}

void DecoratorToolScene::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  Core* core = AnnotationToolSupport::CoreOf(*this);
  Tool* tool = GetOwner();
  if (!project || !core || !tool) return;
  const ITransformation* transformation = project->GetTransformation();
  const float s = transformation ? transformation->GetScale() : 1.0f;
  const glm::mat4 M = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
  // Used as a divisor below; a zero, negative or non-finite scale counts as 1.
  const float start = std::isfinite(m_startScale) && m_startScale > 0.0f ? m_startScale : 1.0f;
  // The radius in world units, following the project's zoom since m_startScale. With a radius of
  // 0.01, a start scale of 2 and a scale of 4 now, c is 0.01 / 2 * 4 = 0.02.
  const float c = GetDecorationRadius() / start * s;
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const ControllerPtr& controller = tool->GetController();
  if (renderer) {
    const glm::vec3 T = GetPointerPosition(controller);
    if (m_showArrowPreview) {
      const glm::vec3 S(M * m_startPoint);
      renderer->AddDashedLine(sync, T, S, 0.02f, 0.001f, m_color);
      // About a third of the way from the first point to the pointer: with S at 0 and T at 3 along
      // an axis, P is at 0.99.
      const glm::vec3 P = S + 0.33f * (T - S);
      // Wide at P and narrow at S: the head points at the first point, the
      // tail follows the pointer.
      renderer->AddVertex(S, s * 0.001f, m_previewColor);
      // Two vertices at the same place with radii 1.75c and c make the step from the head down to
      // the shaft.
      renderer->AddVertex(P, 1.75f * c, m_previewColor);
      renderer->AddVertex(P, c, m_previewColor);
      renderer->AddVertex(T, c, m_previewColor);
      if (sync) sync->AddCylinderStrip();
      renderer->AddGlowCylinderStrip();
      m_previewRadius = c;
    } else if (m_showBoxPreview) {
      // In project space, unlike T, because the outline is given M to apply itself.
      const glm::vec3 pointer =
          AnnotationToolSupport::PointerInProject(*this, controller, *project);
      const glm::vec3 a(m_startPoint);
      // Sorting per component lets the box be dragged in any direction: corners (1, 5, 0) and (3,
      // 2, 0) become (1, 2, 0) and (3, 5, 0).
      renderer->AddBoxOutline(sync, glm::min(a, pointer), glm::max(a, pointer), M, 5.0f * c,
                              0.5f * c, m_previewColor);
      m_previewRadius = c;
    } else if (m_showPointerDot) {
      renderer->AddVertex(T, 0.003f, m_previewColor);
      if (sync) sync->AddPoints();
      renderer->AddPoints();
    } else if (m_showDeleteCross) {
      DrawAxisCross(renderer, sync, T, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 100));
    }
  }
  // Runs only until the dial is armed. Arming resets the timer, so the block below is entered once
  // per touch.
  if (!m_dialArmed && m_touchController) m_touchTimer += dt;
  if (m_touchTimer > kTouchDelay && m_touchController) {
    m_dial.touching = true;
    const std::vector<glm::vec2>& axes = m_touchController->GetAxes();
    const glm::vec2 v = axes.empty() ? glm::vec2(0.0f) : axes[0];
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    // Starts from where the thumb rests now, not from where an earlier touch ended. Close to the
    // centre the vector is left unscaled, as dividing by a length near zero would give a
    // meaningless direction.
    m_dial.lastDirection = length > 0.001f ? v / length : v;
    m_dialArmed = true;
    m_touchTimer = 0.0f;
  }
  // Called with or without a touch, so the dial also advances after the thumb has lifted.
  UpdateTwoAxisTouchpadDial(m_dial, controller, dt);
}

// The base class goes first because the nodes are looked up in the model it loads. A node that is
// not found stays null, and UpdateModelPose skips it.
void DecoratorToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_arrowNode = root ? root->Find("arrow") : nullptr;
  m_trackpadNode = root ? root->Find("trackpad") : nullptr;
}

// Poses the moving parts before the base class handles the model, so it works with this frame's
// transforms.
void DecoratorToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                         const ControllerPtr& controller) {
  const glm::mat4 A = glm::rotate(glm::mat4(1.0f), m_dial.flipAngle, glm::vec3(1, 0, 0));
  const int axis = m_dial.activeAxis & 1;
  const float turn = axis == 1 ? -m_dial.positions[axis] : m_dial.positions[axis];
  const glm::mat4 B = glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 0, 1));
  if (m_trackpadNode) {
    // The pad turns about its own z axis first and is then flipped about x. The arrow takes the
    // flip alone.
    m_trackpadNode->SetLocalTransform(A * B);
    m_trackpadNode->MarkTransformDirty();
  }
  if (m_arrowNode) {
    m_arrowNode->SetLocalTransform(A);
    m_arrowNode->MarkTransformDirty();
  }
  ToolScene::UpdateModelPose(model, batch, controller);
}
