// Draggable handles and draggable windows, driven by scripted pointers on
// the real event manager (GUI space -300..300 as in the slider tests).
#include <gtest/gtest.h>

#include <cfloat>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Draggable.h"

namespace DraggableTests {

LayoutContext BigView() {
  LayoutContext ctx;
  ctx.halfHeight = 300.0f;
  ctx.aspect = 1.0f;
  ctx.widthPixels = 600;
  ctx.heightPixels = 600;
  ctx.pointsPerPixelX = ctx.pointsPerPixelY = 0.75f;
  return ctx;
}

// Two 20 x 20 handles (both at the view's centre until placed) and a
// window 100 x 60 whose left edge is at x = 0 and top at y = 100.
const char* const kDocument = R"(<document><body name="page" class="Static">
<element name="first" class="Draggable" action="move_first" argument="ignored">
  <proxy shader="GUIButton" color="200,200,200,255"/>
  <position width.abs="20" height.abs="20"/>
</element>
<element name="second" class="Draggable" action="move_second">
  <proxy shader="GUIButton" color="200,200,200,255"/>
  <position width.abs="20" height.abs="20"/>
</element>
<element name="window" class="DraggableWindow" action="drag_window" argument="w">
  <proxy shader="GUIQuad" color="60,60,60,255"/>
  <position left.abs="300" top.abs="200" width.abs="100" height.abs="60"/>
</element>
</body></document>
)";

class DraggableTest : public VelmoraTest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    UseOwnFolder();
    WriteResource("Drag.xml", kDocument);
    m_root.reset(GUILoader::GetInstance().LoadDOC("Drag.xml"));
    ASSERT_NE(m_root, nullptr);
    m_first = dynamic_cast<Draggable*>(m_root->FindChild("first"));
    m_second = dynamic_cast<Draggable*>(m_root->FindChild("second"));
    m_window = dynamic_cast<DraggableWindow*>(m_root->FindChild("window"));
    ASSERT_TRUE(m_first && m_second && m_window);
    m_root->AttachEvents(&m_events, 255);
    Frame();
  }
  void TearDown() override {
    m_root.reset();
    GUITest::TearDown();
  }
  void Frame() { m_root->Layout(BigView(), 1.0f / 60, true); }

  std::unique_ptr<GUIWidget> m_root;
  Draggable* m_first = nullptr;
  Draggable* m_second = nullptr;
  DraggableWindow* m_window = nullptr;
};

TEST_F(DraggableTest, UnplacedHandlesSitAtTheViewCentre) {
  EXPECT_EQ(m_first->GetCentre(), glm::vec2(0.0f));
  EXPECT_EQ(m_first->GetHalfSize(), glm::vec2(10.0f));
  m_second->SetPosition(glm::vec2(100.0f, -50.0f));
  Frame();
  EXPECT_EQ(m_second->GetCentre(), glm::vec2(100.0f, -50.0f));
  EXPECT_EQ(m_second->GetAction(), "move_second");
}

TEST_F(DraggableTest, FollowsThePointerAndReportsOnceOnRelease) {
  m_second->SetPosition(glm::vec2(100.0f, -50.0f));  // out of the way
  Frame();
  Move(3.0f, 4.0f);
  Press(true);
  EXPECT_TRUE(m_first->IsDragging());
  Move(9.0f, 8.0f);
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(9.0f, 8.0f));
  Move(17.0f, 14.0f);  // within the moved handle
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(17.0f, 14.0f));
  Frame();
  EXPECT_EQ(m_first->GetCentre(), glm::vec2(17.0f, 14.0f));
  // A pointer that outruns the handle leaves it behind.
  Move(40.0f, 14.0f);
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(17.0f, 14.0f));
  Move(20.0f, 16.0f);
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(20.0f, 16.0f));
  EXPECT_TRUE(m_recorder->actions.empty()) << "nothing while dragging";
  Press(false);
  EXPECT_EQ(m_recorder->Take(), std::vector<std::string>{"action move_first  0 1 0"});
  EXPECT_FALSE(m_first->IsDragging());
  // The owner can end a drag.
  Move(20.0f, 16.0f);
  Press(true);
  m_first->StopDragging();
  Move(22.0f, 18.0f);
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(20.0f, 16.0f));
  Press(false);
}

TEST_F(DraggableTest, OfTwoOverlappingHandlesOnlyTheFirstTakesThePress) {
  Move(2.0f, 2.0f);
  EXPECT_TRUE(m_first->IsHovered(0));
  EXPECT_TRUE(m_second->IsHovered(0));
  GUIPointerButton press{true, false, 0};
  m_events.GetChannel<GUIPointerButton>().Dispatch(press, 255);
  EXPECT_TRUE(press.consumed);
  EXPECT_TRUE(m_first->IsDragging());
  EXPECT_FALSE(m_second->IsDragging());
  Move(9.0f, 2.0f);
  Move(18.0f, 2.0f);
  EXPECT_EQ(m_first->GetPosition(), glm::vec2(18.0f, 2.0f));
  EXPECT_EQ(m_second->GetPosition(), glm::vec2(0.0f));
  Press(false);
  EXPECT_EQ(m_recorder->Take(), std::vector<std::string>{"action move_first  0 1 0"});
  // Not interactive: not hovered, the press goes by.
  m_first->SetInteractive(false);
  Move(18.0f, 2.0f);
  EXPECT_FALSE(m_first->IsHovered(0));
  Press(true);
  EXPECT_FALSE(m_first->IsDragging());
  Press(false);
}

TEST_F(DraggableTest, WindowStreamsTheDragAndEndsItWhereThePointerLeft) {
  const glm::vec2 c = m_window->GetCentre();  // (50, 70)
  EXPECT_EQ(c, glm::vec2(50.0f, 70.0f));
  Move(20.0f, 60.0f);
  Press(true);
  Move(30.0f, 65.0f);
  Move(90.0f, 80.0f);
  Move(120.0f, 80.0f);  // outside: the drag ends at the last inside point
  Move(60.0f, 70.0f);   // back inside: no stream until pressed again
  Press(false);         // pressed is still set: the release reports once more
  const auto& a = m_recorder->actions;
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].x, 30.0f);
  EXPECT_EQ(a[0].y, 65.0f);
  EXPECT_TRUE(a[0].active);
  EXPECT_EQ(a[1].x, 90.0f);
  EXPECT_TRUE(a[1].active);
  EXPECT_EQ(a[2].x, 90.0f);
  EXPECT_EQ(a[2].y, 80.0f);
  EXPECT_FALSE(a[2].active);
  EXPECT_EQ(a[2].action, "drag_window");
  EXPECT_EQ(a[2].argument, "w");
  EXPECT_EQ(a[3].x, 60.0f);
  EXPECT_FALSE(a[3].active);
  EXPECT_FALSE(m_window->IsDragging(0));
  // Released inside: active false with the last hit position.
  m_recorder->actions.clear();
  Move(40.0f, 50.0f);
  Press(true);
  Move(41.0f, 51.0f);
  Press(false);
  ASSERT_EQ(m_recorder->actions.size(), 2u);
  EXPECT_EQ(m_recorder->actions[1].x, 41.0f);
  EXPECT_EQ(m_recorder->actions[1].y, 51.0f);
  EXPECT_FALSE(m_recorder->actions[1].active);
  // A pointer leaving the view ends a drag like leaving the window.
  m_recorder->actions.clear();
  Move(40.0f, 50.0f);
  Press(true);
  Move(FLT_MAX, FLT_MAX);
  ASSERT_EQ(m_recorder->actions.size(), 1u);
  EXPECT_EQ(m_recorder->actions[0].x, 40.0f);
  EXPECT_FALSE(m_recorder->actions[0].active);
}

TEST_F(DraggableTest, TwoPointersDragOneWindowAtOnce) {
  Move(10.0f, 50.0f, 0);
  Move(80.0f, 90.0f, 1);
  Press(true, 0);
  Press(true, 1);
  EXPECT_TRUE(m_window->IsDragging(0));
  EXPECT_TRUE(m_window->IsDragging(1));
  Move(12.0f, 52.0f, 0);
  Move(78.0f, 88.0f, 1);
  Move(14.0f, 54.0f, 0);
  EXPECT_EQ(m_recorder->Take(), (std::vector<std::string>{"action drag_window w 0 1 0",
                                                          "action drag_window w 0 1 1",
                                                          "action drag_window w 0 1 0"}));
  const auto& a = m_recorder->actions;
  EXPECT_EQ(a[1].x, 78.0f);
  EXPECT_EQ(a[1].pointer, 1);
  EXPECT_EQ(a[2].x, 14.0f);
  Press(false, 1);
  EXPECT_EQ(a.back().pointer, 1);
  EXPECT_EQ(a.back().x, 78.0f);
  EXPECT_FALSE(a.back().active);
  EXPECT_TRUE(m_window->IsDragging(0));
}

}  // namespace DraggableTests
