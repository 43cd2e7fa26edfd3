// The timeline: its tick marks for a duration, width and zoom, the time
// under the pointer inside the visible strip, presses and drags through a
// real event manager, odd durations, and a timeline inside a scroll window.
#include <gtest/gtest.h>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Timeline.h"

namespace {

using VelmoraTest::GUITest;

class TimelineWidget : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    m_timeline = std::make_unique<Timeline>();
    m_timeline->SetNameAndActor("tl", nullptr);
    m_timeline->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
    m_timeline->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.5f);
    m_timeline->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, 0.5f);
    m_timeline->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.4f);
    m_timeline->SetBaseWidth(0.5f);
  }
  void TearDown() override {
    m_timeline.reset();
    GUITest::TearDown();
  }
  std::vector<std::string> TickNames() const {
    std::vector<std::string> names;
    for (GUIWidget* child : m_timeline->GetChildren()) names.push_back(child->GetName());
    return names;
  }
  // Lays the strip out on a 200 x 200 view: x from -1 to -0.5 at zoom 1.
  void LayOut() { m_timeline->Layout(Context(200, 200), 0.0f, true); }
  // The x of a time on the laid-out strip.
  float XOf(int32_t ms) const {
    const Rect r = m_timeline->GetRect();
    return r.left + (r.right - r.left) * static_cast<float>(ms) / m_timeline->GetDuration();
  }

  std::unique_ptr<Timeline> m_timeline;
};

TEST_F(TimelineWidget, AHundredSecondsWithStepThirtyGiveThreeCentredTicks) {
  m_timeline->SetDuration(100000);
  EXPECT_EQ(m_timeline->GetTickInterval(), 33);
  EXPECT_TRUE(m_timeline->GetTicksRebuilt());
  EXPECT_EQ(TickNames(),
            (std::vector<std::string>{"tl_tickMark_17", "tl_tickMark_50", "tl_tickMark_83"}));
  const int seconds[3] = {17, 50, 83};
  for (int i = 0; i < 3; ++i) {
    GUIWidget* tick = m_timeline->GetChildren()[static_cast<size_t>(i)];
    ASSERT_EQ(tick->GetChildren().size(), 1u);
    auto* label = dynamic_cast<Label*>(tick->GetChildren()[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), " " + std::to_string(seconds[i]) + " ");
    EXPECT_EQ(label->GetName(), tick->GetName() + "_label");
    EXPECT_EQ(label->GetAlignment(), 2);
    for (const AnchorTerm& term : tick->GetAnchors())
      if (term.kind == AnchorTerm::LEFT) {
        EXPECT_FLOAT_EQ(term.value, seconds[i]);
      }
    ASSERT_NE(tick->GetRenderProxy().GetMaterial(), nullptr);
  }
}

TEST_F(TimelineWidget, AZoomRebuildsTheTicksOnlyWhenTheIntervalChanges) {
  m_timeline->SetBaseWidth(10.0f);
  m_timeline->SetDuration(100000);
  ASSERT_EQ(m_timeline->GetTickInterval(), 33);
  const std::vector<GUIWidget*> before = m_timeline->GetChildren();
  m_timeline->SetTicksRebuilt(false);
  // Density about 2 world units per second: step 29, still three ticks 33 apart.
  m_timeline->SetZoom(20.0f);
  EXPECT_FALSE(m_timeline->GetTicksRebuilt());
  EXPECT_EQ(m_timeline->GetChildren(), before);
  for (const AnchorTerm& term : m_timeline->GetAnchors())
    if (term.kind == AnchorTerm::WIDTH) {
      EXPECT_FLOAT_EQ(term.value, 200.0f);
    }
  // Density just under 20 (seconds are milliseconds x 0.001f, a little over
  // 100): step 12, eight ticks 12 apart, centred from 8 s.
  m_timeline->SetZoom(200.0f);
  EXPECT_TRUE(m_timeline->GetTicksRebuilt());
  EXPECT_EQ(m_timeline->GetTickInterval(), 12);
  EXPECT_EQ(m_timeline->GetChildren().size(), 8u);
  EXPECT_EQ(m_timeline->GetChildren()[0]->GetName(), "tl_tickMark_8");
  EXPECT_EQ(m_timeline->GetChildren()[7]->GetName(), "tl_tickMark_92");
  // The same duration again forces nothing.
  m_timeline->SetTicksRebuilt(false);
  m_timeline->SetDuration(100000);
  EXPECT_FALSE(m_timeline->GetTicksRebuilt());
  // Children that are not tick marks stay.
  m_timeline->AddChild(new GUIWidget());
  m_timeline->SetDuration(60000);
  EXPECT_TRUE(m_timeline->GetTicksRebuilt());
  EXPECT_EQ(m_timeline->GetChildren().front()->GetName(), "");
}

TEST_F(TimelineWidget, WithoutAViewRectangleThePointerFindsNoTime) {
  m_timeline->SetDuration(100000);
  m_timeline->AttachEvents(&m_events, 255);
  LayOut();
  int calls = 0;
  m_timeline->SetTimeCallback([&calls](int32_t) { ++calls; });
  Move(XOf(50000), -0.0f + m_timeline->GetCentre().y);
  EXPECT_EQ(m_timeline->GetHoverTime(0), -1);
  Press(true);
  EXPECT_FALSE(m_timeline->IsSelecting());
  EXPECT_EQ(calls, 0);
}

TEST_F(TimelineWidget, APressStartsScrubbingAndDragsCallBackOnEveryMove) {
  m_timeline->SetDuration(100000);
  m_timeline->AttachEvents(&m_events, 255);
  LayOut();
  m_timeline->SetViewRect(glm::vec2(-5.0f, 5.0f), glm::vec2(5.0f, -5.0f));
  std::vector<int32_t> times;
  m_timeline->SetTimeCallback([&times](int32_t ms) { times.push_back(ms); });
  const float y = m_timeline->GetCentre().y;

  // Exactly at time 0: no selection.
  Move(m_timeline->GetRect().left + 1e-7f, y);
  EXPECT_EQ(m_timeline->GetHoverTime(0), 0);
  Press(true);
  EXPECT_FALSE(m_timeline->IsSelecting());
  Press(false);
  EXPECT_TRUE(times.empty());

  Move(XOf(25000), y);
  EXPECT_NEAR(m_timeline->GetHoverTime(0), 25000, 2);
  Press(true);
  EXPECT_TRUE(m_timeline->IsSelecting());
  Move(XOf(30000), y);
  Move(XOf(40000), y);
  Move(XOf(35000), y, 1);  // the other pointer: no call
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[0], 25000, 2);
  EXPECT_NEAR(times[1], 30000, 2);
  EXPECT_NEAR(times[2], 40000, 2);
  EXPECT_NEAR(m_timeline->GetHoverTime(1), 35000, 2);
  Press(false);
  EXPECT_FALSE(m_timeline->IsSelecting());
  Move(XOf(60000), y);
  EXPECT_EQ(times.size(), 3u);
  // Above the strip: no time.
  Move(XOf(60000), y + 1.0f);
  EXPECT_EQ(m_timeline->GetHoverTime(0), -1);
}

TEST_F(TimelineWidget, DurationsOfZeroOrLessHaveNoTicksAndNoTimes) {
  m_timeline->SetDuration(100000);
  ASSERT_FALSE(m_timeline->GetChildren().empty());
  for (const int32_t duration : {0, -5000, 999}) {
    SCOPED_TRACE(duration);
    m_timeline->SetDuration(duration);
    EXPECT_TRUE(m_timeline->GetChildren().empty());
    m_timeline->AttachEvents(&m_events, 255);
    LayOut();
    m_timeline->SetViewRect(glm::vec2(-5.0f, 5.0f), glm::vec2(5.0f, -5.0f));
    int calls = 0;
    m_timeline->SetTimeCallback([&calls](int32_t) { ++calls; });
    Move(0.5f * (m_timeline->GetRect().left + m_timeline->GetRect().right),
         m_timeline->GetCentre().y);
    Press(true);
    Press(false);
    EXPECT_EQ(m_timeline->IsSelecting(), false);
    EXPECT_EQ(calls, duration > 0 ? 1 : 0);
  }
  // Odd sizes: no width, an enormous zoom.
  m_timeline->SetDuration(100000);
  m_timeline->SetBaseWidth(0.0f);
  m_timeline->SetZoom(1e30f);
  EXPECT_EQ(m_timeline->GetChildren().size(), 3u);
  m_timeline->SetBaseWidth(1e30f);
  EXPECT_EQ(m_timeline->GetTickInterval(), 1);
  EXPECT_EQ(m_timeline->GetChildren().size(), 99u);
}

TEST_F(TimelineWidget, InsideAScrollWindowTheVisibleStripFindsTimes) {
  WriteResource("timeline.xml", R"(<document><body name="root">
    <element name="scroll" class="ScrollWindow" direction="horizontal" internalLengthPt="600">
      <proxy shader="GUIScrollWindow" color="40,40,40,255"/>
      <position left.abs="0.2" top.abs="0.2" width.abs="1.0" height.abs="0.5"/>
      <element name="keys" class="Timeline" seconds="100">
        <proxy shader="GUITimeline" color="200,200,200,255" radius="4"/>
        <position left.abs="0" top.abs="0" width.abs="2.0" height.rel="100"/>
      </element>
    </element></body></document>)");
  UseOwnFolder();
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("timeline.xml"));
  ASSERT_NE(root, nullptr);
  auto* timeline = dynamic_cast<Timeline*>(root->FindChild("keys"));
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(timeline->GetDuration(), 100000);
  EXPECT_FLOAT_EQ(timeline->GetBaseWidth(), 2.0f);
  EXPECT_EQ(timeline->GetChildren().size(), 3u);
  root->Layout(Context(200, 200), 0.0f, true);
  root->AttachEvents(&m_events, 255);
  const Rect strip = timeline->GetRect();
  const Rect window = root->FindChild("scroll")->GetRect();
  EXPECT_FLOAT_EQ(timeline->GetViewTopLeft().x, window.left);
  EXPECT_FLOAT_EQ(timeline->GetViewBottomRight().x, window.right);
  // Inside the window: a time; on the strip beyond the window's right edge: none.
  Move(window.left + 0.25f * (window.right - window.left), timeline->GetCentre().y);
  EXPECT_GT(timeline->GetHoverTime(0), 0);
  ASSERT_GT(strip.right, window.right + 0.1f);
  Move(window.right + 0.05f, timeline->GetCentre().y);
  EXPECT_EQ(timeline->GetHoverTime(0), -1);
  // A copy keeps duration, width and ticks.
  std::unique_ptr<GUIWidget> copy(root->Clone());
  auto* cloned = dynamic_cast<Timeline*>(copy->FindChild("keys"));
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->GetDuration(), 100000);
  EXPECT_EQ(cloned->GetTickInterval(), 33);
  EXPECT_EQ(cloned->GetChildren().size(), 3u);
  // Drawn without GL errors.
  MakeTarget(200, 200);
  root->Draw(glm::mat4(1.0f), true);
  TextEngine::GetInstance().EndDraw();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
