#include "GUITestSupport.h"

#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTextEngine/TextEngine.h"

namespace VelmoraTest {

GUIEventRecorder::GUIEventRecorder(SB::EventManager& manager, std::uint64_t mask) {
  manager.AddListener<SB::BasicEvents::GUIHover>(this, mask);
  manager.AddListener<SB::BasicEvents::GUIPress>(this, mask);
  manager.AddListener<SB::BasicEvents::GUIAction>(this, mask);
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIHover& event) {
  std::ostringstream line;
  line << "hover " << event.name << " " << event.pointer << " " << event.hovered;
  m_lines.push_back(line.str());
  hovers.push_back(event);
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIPress& event) {
  std::ostringstream line;
  line << "press " << event.action << " " << event.argument << " " << event.pointer;
  m_lines.push_back(line.str());
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIAction& event) {
  std::ostringstream line;
  line << "action " << event.action << " " << event.argument << " " << event.value << " "
       << event.active << " " << event.pointer;
  m_lines.push_back(line.str());
  actions.push_back(event);
}

std::vector<std::string> GUIEventRecorder::Take() {
  std::vector<std::string> lines;
  lines.swap(m_lines);
  return lines;
}

glm::vec2 EventReplay::PointOf(const char* widget, float u, float v) const {
  if (!*widget) return glm::vec2(u, v);
  GUIWidget* found = m_root.FindChild(widget);
  EXPECT_NE(found, nullptr) << widget;
  if (!found) return glm::vec2(0.0f);
  const Rect rect = found->GetRect();
  return glm::vec2(rect.left + u * (rect.right - rect.left), rect.bottom + v * (rect.top - rect.bottom));
}

glm::mat4 EventReplay::Projection(const LayoutContext& ctx) {
  return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / ctx.aspect, 1.0f, 1.0f));
}

void EventReplay::Run(const std::vector<ReplayStep>& steps) {
  for (const ReplayStep& step : steps) {
    switch (step.kind) {
      case ReplayStep::Move: {
        const glm::vec2 at = PointOf(step.widget, step.u, step.v);
        m_events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{at.x, at.y, step.pointer},
                                                       255);
        break;
      }
      case ReplayStep::Down:
      case ReplayStep::Up:
        m_events.GetChannel<GUIPointerButton>().Dispatch(
            GUIPointerButton{step.kind == ReplayStep::Down, false, step.pointer}, 255);
        break;
      case ReplayStep::Scroll:
        m_events.GetChannel<GUIScroll>().Dispatch(GUIScroll{step.amount, true, step.pointer}, 255);
        break;
      case ReplayStep::Frame:
        m_root.Layout(m_ctx, step.amount, true);
        m_root.Draw(Projection(m_ctx), true);
        TextEngine::GetInstance().EndDraw();
        break;
    }
  }
}

void GUITest::SetUp() {
  TextEngineTest::SetUp();
  static bool registered = false;
  static std::unique_ptr<TempDir> root;
  if (!registered) {
    root = std::make_unique<TempDir>();
    SB::FileSystem::AddResourcesSearchPath(root->Path().string());
    registered = true;
  }
  // One sub-folder per test under a folder registered once.
  static int counter = 0;
  m_prefix = "guitest" + std::to_string(++counter) + "/";
  m_ownRoot = root->Path() / m_prefix;
  std::filesystem::create_directories(m_ownRoot);
  Engine().SetTargetSize(96, 96);
  m_recorder = std::make_unique<GUIEventRecorder>(m_events);
  UseShippedGUI();
}

void GUITest::TearDown() {
  m_recorder.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_ownRoot, ignored);
  TextEngineTest::TearDown();
}

void GUITest::WriteResource(const std::string& name, const std::string& text) {
  WriteFileBytes(m_ownRoot / name, text);
}

void GUITest::UseOwnFolder() { GUILoader::GetInstance().SetResourcePath(m_prefix); }

void GUITest::UseShippedGUI() { GUILoader::GetInstance().SetResourcePath("gui/"); }

LayoutContext GUITest::Context(int width, int height) {
  LayoutContext ctx;
  ctx.halfHeight = 1.0f;
  ctx.aspect = static_cast<float>(width) / static_cast<float>(height);
  ctx.widthPixels = width;
  ctx.heightPixels = height;
  ctx.pointsPerPixelX = 0.75f;
  ctx.pointsPerPixelY = 0.75f;
  return ctx;
}

void GUITest::Move(float x, float y, int pointer) {
  m_events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{x, y, pointer}, 255);
}

void GUITest::Press(bool down, int pointer) {
  m_events.GetChannel<GUIPointerButton>().Dispatch(GUIPointerButton{down, false, pointer}, 255);
}

void GUITest::Click(float x, float y, int pointer) {
  Move(x, y, pointer);
  Press(true, pointer);
  Press(false, pointer);
}

}  // namespace VelmoraTest
