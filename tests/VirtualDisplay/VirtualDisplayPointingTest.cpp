// Pointing at the virtual display (Xvfb): which view a ray picks, and the GUI
// pointer events the engine's event manager carries to the widgets of that
// view only.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/IVR.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

bool HasGLContext();

namespace {

// One view's widgets: listens with that view's mask bit only and writes
// what reaches it into the shared log.
class ViewListener : public SB::EventListener<GUIPointerButton>,
                     public SB::EventListener<GUIPointerMove>,
                     public SB::EventListener<GUIScroll> {
 public:
  ViewListener(SB::EventManager* manager, int view, std::vector<std::string>* log)
      : m_manager(manager), m_view(view), m_log(log) {
    const auto mask = static_cast<std::uint64_t>(VirtualDisplay::GetMask(view));
    manager->AddListener<GUIPointerButton>(this, mask);
    manager->AddListener<GUIPointerMove>(this, mask);
    manager->AddListener<GUIScroll>(this, mask);
  }
  ~ViewListener() override {
    m_manager->RemoveListener<GUIPointerButton>(this);
    m_manager->RemoveListener<GUIPointerMove>(this);
    m_manager->RemoveListener<GUIScroll>(this);
  }
  void OnEvent(const GUIPointerButton& e) override {
    m_log->push_back(Prefix(e.pointer) + (e.down ? "press" : "release"));
  }
  void OnEvent(const GUIPointerMove& e) override {
    if (e.x == FLT_MAX && e.y == FLT_MAX)
      m_log->push_back(Prefix(e.pointer) + "leave");
    else
      m_log->push_back(Prefix(e.pointer) + "move");
  }
  void OnEvent(const GUIScroll& e) override {
    m_log->push_back(Prefix(e.pointer) + "scroll " + std::to_string(static_cast<int>(e.delta)));
  }

 private:
  std::string Prefix(int pointer) const {
    return std::to_string(m_view) + "/" + std::to_string(pointer) + " ";
  }
  SB::EventManager* m_manager;
  int m_view;
  std::vector<std::string>* m_log;
};

class VirtualDisplayPointingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    display = core->GetVirtualDisplay();
    // The display 1.25 m ahead of an eye at the origin looking along +Y.
    core->GetCamera()->SetPosition(eye);
    core->GetCamera()->SetDirection({0, 1, 0});
    display->Update(0.0f);
    for (int v = 0; v < 10; ++v)
      listeners.push_back(std::make_unique<ViewListener>(core->GetEventManager(), v, &log));
  }
  void TearDown() override { listeners.clear(); }

  glm::vec3 Centre(int view) const {
    const glm::mat4 base = view == 7
                               ? display->GetPromptBase()
                               : (view == 9 ? glm::mat4(1.0f) : display->GetDisplayTransform());
    return glm::vec3(base * display->GetPlacement(view) * glm::vec4(0, 0, 0, 1));
  }
  // A ray from the eye through a view's centre.
  MenuViewIntersection At(int view, int id, bool menuOpen = true) {
    return display->GetIntersection(eye, glm::normalize(Centre(view) - eye), id, menuOpen);
  }

  const glm::vec3 eye{0.0f, 0.0f, 0.0f};
  std::unique_ptr<Core> core;
  VirtualDisplay* display = nullptr;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<ViewListener>> listeners;
};

TEST_F(VirtualDisplayPointingTest, WhatARayPicks) {
  // The main menu straight ahead, at the placement distance.
  MenuViewIntersection hit = At(0, 0);
  EXPECT_EQ(hit.view, 0);
  EXPECT_EQ(hit.id, 0);
  EXPECT_NEAR(hit.distance, std::sqrt(1.25f * 1.25f + 0.1f * 0.1f), 1e-4f);
  EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-4f);
  EXPECT_FALSE(display->IsCursorHidden(0, 0));
  EXPECT_EQ(At(1, 1).view, 1);

  // With the main menu closed only the podium and the wrist are left here.
  EXPECT_LT(At(0, 0, false).distance, 0.0f);
  EXPECT_EQ(At(6, 0, false).view, 6);

  // A panel behind the origin: negative distance, hidden cursor.
  hit = display->GetIntersection(eye, {0, -1, 0}, 0, true);
  EXPECT_LT(hit.distance, 0.0f);
  EXPECT_TRUE(display->IsCursorHidden(0, 0));

  // The wrist menu is hit while hidden (the first controller at the origin).
  ASSERT_FALSE(display->GetViewVisible(9));
  const glm::mat4 wrist = display->GetPlacement(9);
  const glm::vec3 front = glm::vec3(wrist * glm::vec4(0, 0, 0.5f, 1));
  hit = display->GetIntersection(front, glm::normalize(Centre(9) - front), 1);
  EXPECT_EQ(hit.view, 9);
  EXPECT_NEAR(hit.distance, 0.5f, 1e-4f);

  // Forced prompt focus: the prompt answers even for a miss.
  display->SetViewVisible(7, true);
  hit = display->GetIntersection(eye, {0, -1, 0}, 0, true);
  EXPECT_EQ(hit.view, 7);
  EXPECT_LT(hit.distance, 0.0f);
  EXPECT_EQ(At(7, 0).view, 7);
  display->SetForcePromptFocus(false);
  EXPECT_EQ(At(0, 0).view, 7);  // the prompt lies in front of the menu's centre
  const glm::vec3 corner =
      glm::vec3(display->GetDisplayTransform() * glm::vec4(0.5f, 0.3f, 0.0f, 1.0f));
  hit = display->GetIntersection(eye, glm::normalize(corner - eye), 0, true);
  EXPECT_EQ(hit.view, 0);
  EXPECT_GT(hit.distance, 0.0f);
  display->SetViewVisible(7, false);

  // Previous views: any id other than 0 answers for pointer 1.
  display->CursorMove(At(1, 1));
  EXPECT_EQ(display->GetPrevIntersection(1), 1);
  EXPECT_EQ(display->GetPrevIntersection(5), 1);
  EXPECT_EQ(display->GetPrevIntersection(0), -1);
}

TEST_F(VirtualDisplayPointingTest, ToolListCapturesThePointerAndClosesOnAPressOutside) {
  display->SetToolListPrimary(true);
  display->SetViewVisible(8, true);
  EXPECT_EQ(At(8, 0).view, 8);
  EXPECT_GT(At(8, 0).distance, 0.0f);
  const int closings = core->GetMenuStateMachine()->GetToolListClosedCount();
  const MenuViewIntersection hit = At(0, 0);
  EXPECT_EQ(hit.view, 8);
  EXPECT_LT(hit.distance, 0.0f);
  display->CursorDown(hit);
  EXPECT_TRUE(display->GetViewVisible(8));
  display->CursorUp(hit);
  EXPECT_FALSE(display->GetViewVisible(8));
  EXPECT_EQ(core->GetMenuStateMachine()->GetToolListClosedCount(), closings + 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(VirtualDisplayPointingTest, EventsReachOnlyTheViewUnderThePointer) {
  struct Step {
    const char* action;
    int view;
    std::vector<std::string> expected;
  };
  // A drag from view 0 to view 1 with the trigger held, then away.
  display->CursorMove(At(0, 0));
  display->CursorDown(At(0, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"0/0 move", "0/0 press"}));
  log.clear();
  display->CursorMove(At(1, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"0/0 release", "1/0 move", "0/0 leave"}));
  EXPECT_FALSE(display->IsPressed(0, 0));
  log.clear();
  display->CursorScroll(At(1, 0), 3);
  display->CursorUp(At(1, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"1/0 scroll 3", "1/0 release"}));
  log.clear();

  // Behind the origin: nothing is sent for the miss, the hover ends.
  display->CursorDown(At(1, 0));
  log.clear();
  const MenuViewIntersection behind = display->GetIntersection(eye, {0, -1, 0}, 0, true);
  display->CursorScroll(behind, 1);
  display->CursorMove(behind);
  EXPECT_EQ(log, (std::vector<std::string>{"1/0 release", "1/0 leave"}));
  log.clear();

  // Pointer 1 on its own, then released explicitly.
  display->CursorMove(At(6, 1));
  display->CursorDown(At(6, 1));
  display->ReleaseCursor(1);
  EXPECT_EQ(log, (std::vector<std::string>{"6/1 move", "6/1 press", "6/1 release"}));
  EXPECT_EQ(display->GetPrevIntersection(1), -1);
  log.clear();

  // Pointers outside 0 and 1 are ignored.
  MenuViewIntersection stray = At(0, 0);
  stray.id = 2;
  display->CursorDown(stray);
  display->CursorMove(stray);
  display->CursorUp(stray);
  display->ReleaseCursor(-1);
  display->HideCursor(2);
  EXPECT_EQ(display->GetIntersection(eye, {0, 1, 0}, 2, true).id, -1);
  EXPECT_TRUE(log.empty());
}

TEST_F(VirtualDisplayPointingTest, ControllerRaysAndUnknownControllers) {
  auto first = std::make_shared<SB::VR::NullController>("first", 0);
  auto second = std::make_shared<SB::VR::NullController>("second", 1);
  display->SetControllers(first, second);
  // The pointer looks along -Z of the device frame turned down by 30
  // degrees: turn the device up as much so that it points at the menu.
  const glm::mat4 aim = glm::inverse(glm::lookAt(eye, glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)));
  second->SetPosition(eye);
  second->SetOrientation(aim * glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), {1, 0, 0}));
  const MenuViewIntersection hit = display->GetIntersection(second, true);
  EXPECT_EQ(hit.id, 1);
  EXPECT_EQ(hit.view, 0);
  EXPECT_GT(hit.distance, 0.0f);
  const MenuViewIntersection same = display->GetIntersection(
      second->GetPointerPosition(), -glm::vec3(second->GetPointerTransform()[2]), 1, true, false);
  EXPECT_FLOAT_EQ(hit.distance, same.distance);
  EXPECT_EQ(hit.view, same.view);

  auto stranger = std::make_shared<SB::VR::NullController>("stranger", 2);
  const MenuViewIntersection unknown = display->GetIntersection(stranger, true);
  EXPECT_EQ(unknown.id, -1);
  EXPECT_LT(unknown.distance, 0.0f);
  display->CursorMove(unknown);
  EXPECT_TRUE(log.empty());
}

}  // namespace

namespace {

TEST_F(VirtualDisplayPointingTest, CursorIsDrawnWhereThePointerHitsTheView) {
  const glm::vec3 target =
      glm::vec3(display->GetDisplayTransform() * glm::vec4(0.5f, 0.3f, 0.0f, 1.0f));
  const MenuViewIntersection hit =
      display->GetIntersection(eye, glm::normalize(target - eye), 0, true);
  ASSERT_EQ(hit.view, 0);
  SB::FBO* frameBuffer = display->GetFrameBuffer(0);
  int width = 0;
  int height = 0;
  frameBuffer->GetSize(width, height);
  frameBuffer->Bind();
  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  display->DrawCursor(0);
  const glm::vec2 at = display->GetCursorPosition(0, 0);
  auto pixel = [&](int x, int y) {
    unsigned char rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return int(rgba[0]);
  };
  const int cx = static_cast<int>((at.x * 0.5f + 0.5f) * static_cast<float>(width));
  const int cy = static_cast<int>((at.y * 0.5f + 0.5f) * static_cast<float>(height));
  EXPECT_GT(pixel(cx, cy), 200);     // the dot's white centre
  EXPECT_EQ(pixel(cx + 30, cy), 0);  // outside the 20-pixel sprite
  EXPECT_EQ(pixel(width / 2, height / 2), 0);
  // A hidden cursor draws nothing.
  glClear(GL_COLOR_BUFFER_BIT);
  display->HideCursor(0);
  display->DrawCursor(0);
  EXPECT_EQ(pixel(cx, cy), 0);
  frameBuffer->Unbind();
}

}  // namespace
