// The key-frame tool's controller: its model, the touchpad dial that moves
// the timeline by 100 ms a step, and the 150 x 75 screen with the time and
// the key frame at that time.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Core/Core.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

// Turns touchpad rotation into timeline moves and keeps a small text screen in step with them.
// Touch events feed m_dial; Update compares its index with the one from the previous frame, passes
// the resulting time change to the KeyFrameManager and then renders the text into an off-screen
// buffer, which Draw puts on the model's display node. Initialize has to run before text can
// appear, because DrawLabel returns early while the buffer is missing.
KeyFrameToolScene::KeyFrameToolScene(Tool* owner) : ToolScene(owner) {}

KeyFrameToolScene::~KeyFrameToolScene() = default;

// Null when any link from owner to core to manager is missing. Callers check for this: Update then
// leaves the time alone and the screen shows 0.0 and "None".
KeyFrameManager* KeyFrameToolScene::Manager() const {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetKeyFrameManager() : nullptr;
}

void KeyFrameToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  // The fresh dial drops any earlier state, so it must come before the settings below.
  m_dial = TouchpadDial();
  m_dial.itemCount = kDialSteps;
  m_dial.inertia = false;
  m_dial.velocity = 0.0f;
  m_dial.onIndexChanged = [this] {
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  // Both start at the dial's own index, so setup alone doesn't register as a turn in the first
  // Update.
  m_previousDialIndex = m_dialIndexBefore = m_dial.currentIndex;
  m_labelSize[0] = kLabelWidth;
  m_labelSize[1] = kLabelHeight;
  m_labelBuffer = std::make_unique<SB::FBO>();
  m_labelBuffer->Init(kLabelWidth, kLabelHeight, false, true, false, false);
  m_displayShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
  // LabelText never returns an empty string, so clearing this forces the next DrawLabel to render
  // into the new buffer.
  m_drawnText.clear();
}

void KeyFrameToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_displayNode = root ? root->Find("display") : nullptr;
  // The screen is drawn in a pass of its own, never with the model.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

bool KeyFrameToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  return TouchpadDialTouch(m_dial, controller, button);
}

bool KeyFrameToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                        uint32_t button) {
  return TouchpadDialUntouch(m_dial, button);
}

void KeyFrameToolScene::Update(float dt) {
  Tool* tool = GetOwner();
  UpdateTouchpadDial(m_dial, tool ? tool->GetController() : nullptr, dt);
  const int old = m_previousDialIndex;
  // Keeps the index from before this update, since m_previousDialIndex is overwritten below.
  m_dialIndexBefore = old;
  const int cur = m_dial.currentIndex;
  m_previousDialIndex = cur;
  const int last = kDialSteps - 1;
  // Turning to lower steps goes forward; the wrap between the ends is one
  // step, and a jump over several steps in a frame is one step too.
  int delta = 0;
  // The wraps are tested first because the plain comparisons would read them backwards: with 8
  // steps, 0 to 7 is one step forward (+100), yet cur > old would give -100.
  if (old == 0 && cur == last)
    delta = 100;
  else if (old == last && cur == 0)
    delta = -100;
  else if (cur < old)
    delta = 100;
  else if (cur > old)
    delta = -100;

  KeyFrameManager* manager = Manager();
  if (manager) {
    const KeyFrameToolLogic* logic = tool ? tool->FindComponent<KeyFrameToolLogic>() : nullptr;
    // In move mode the manager is called each frame, even with a delta of 0; otherwise the time is
    // set only after a turn.
    if (logic && logic->GetMoveKeyFrame())
      manager->SetTimeAndMoveKeyFrame(KeyFrameManager::kWorldStateTrack,
                                      manager->GetTime() + delta);
    else if (delta != 0)
      manager->SetTime(manager->GetTime() + delta, true);
    if (delta != 0)
      if (auto* menu =
              dynamic_cast<KeyFrameToolMenuHandler*>(tool ? tool->GetMenuHandler() : nullptr))
        menu->Refresh();
  }
  // Runs without a turn too, so a time changed elsewhere still reaches the screen.
  DrawLabel();
}

std::string KeyFrameToolScene::GetFrameName() const {
  const KeyFrameManager* manager = Manager();
  const std::shared_ptr<ITrack> track =
      manager ? manager->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack) : nullptr;
  if (!track) return "None";
  const glm::ivec2 key = manager->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  if (key.x == -1 && key.y == -1) return "None";
  // Numbers count from 1 in the track's order: with keys at 0, 500 and 1200, a key time of 500
  // gives " #2 ".
  int number = 1;
  for (const auto& entry : track->GetKeyFrameTimes()) {
    if (entry.first == key.x) return " #" + std::to_string(number) + " ";
    ++number;
  }
  return "None";
}

std::string KeyFrameToolScene::LabelText() const {
  const KeyFrameManager* manager = Manager();
  // Milliseconds to seconds: 1500 shows as 1.5, so one 100 ms step changes the single decimal.
  const double seconds = manager ? manager->GetTime() * 0.001 : 0.0;
  char text[256];
  std::snprintf(text, sizeof text,
                "<b><c#60c060ff>Time (s):  </c></b>%.1f\n<b><c#6060c0ff>Frame:  </c></b>%s",
                seconds, GetFrameName().c_str());
  return text;
}

void KeyFrameToolScene::DrawLabel() {
  if (!m_labelBuffer) return;
  const std::string text = LabelText();
  // The screen shows nothing but this text: an unchanged text leaves the
  // picture as it is, without a pass.
  if (text == m_drawnText) return;
  m_drawnText = text;
  ++m_labelPasses;
  const AnnotationToolSupport::ScreenTextPass pass(*m_labelBuffer, m_labelSize[0], m_labelSize[1]);
  TextEngine& engine = pass.Engine();
  // A negative index for the style falls back to style 0.
  const int style = std::max(0, engine.GetFontStyleIndex("Regular"));
  engine.DrawText(text, glm::ivec4(255, 255, 255, 255), style, glm::vec2(10, 30), 0, true);
}

void KeyFrameToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_displayShader, m_labelBuffer.get(),
                                        camera);
}
