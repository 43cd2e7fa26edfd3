// Scroll windows driven by scripted pointer and wheel events on the real
// event manager, laid out at simulated frame rates, and drawn on a real
// context to check the scissor box and that scrolled rows stay inside it.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBParameter.h"
#include "platform/SBGL.h"

namespace ScrollWindowTests {

constexpr int kListWidth = 1280, kListHeight = 720;

// A page with one scroll window (1 x 1 GUI units, its left edge 0.5 from
// the page's left, its top 0.5 below the page's top) holding rows of 90 pt.
std::string ListDocument(const char* windowClass, int rows, const char* extra = "",
                         const char* rowClass = "Button") {
  std::ostringstream doc;
  doc << "<document><body name=\"page\" class=\"Static\">\n"
      << "<element name=\"list\" class=\"" << windowClass << "\" internalLengthPt=\"" << rows * 90
      << "\" " << extra << ">\n"
      << "<proxy shader=\"GUIScrollWindow\" color=\"40,40,40,255\"/>\n"
      << "<position left.abs=\"0.5\" top.abs=\"0.5\" width.abs=\"1\" height.abs=\"1\"/>\n";
  for (int i = 0; i < rows; ++i) {
    doc << "<element name=\"row" << i << "\" class=\"" << rowClass
        << "\" action=\"row\" argument=\"" << i
        << "\">\n<proxy shader=\"GUIQuad\" color=\"255,255,255,255\"/>\n"
        << "<position left.abs=\"0\" right.abs=\"0.1\" top.pt=\"" << i * 90
        << "\" height.pt=\"80\"/>\n";
    if (std::strcmp(rowClass, "Static") == 0)
      doc << "<element name=\"label" << i << "\" class=\"Label\" font=\"Regular\" text=\"Row " << i
          << "\"><position left.abs=\"0.05\" bottom.abs=\"0.05\" width.abs=\"0.6\""
             " height.abs=\"0.2\"/></element>\n";
    doc << "</element>\n";
  }
  doc << "</element></body></document>\n";
  return doc.str();
}

class ScrollWindowTest : public VelmoraTest::GUITest {
 protected:
  void Load(const char* windowClass = "ScrollWindow", int rows = 40, const char* extra = "",
            const char* rowClass = "Button") {
    UseOwnFolder();
    WriteResource("List.xml", ListDocument(windowClass, rows, extra, rowClass));
    m_root.reset(GUILoader::GetInstance().LoadDOC("List.xml"));
    ASSERT_NE(m_root, nullptr);
    m_list = dynamic_cast<ScrollWindow*>(m_root->FindChild("list"));
    ASSERT_NE(m_list, nullptr);
    m_list->SetClock([this] { return m_simulatedTime; });
    m_root->AttachEvents(&m_events, 255);
    Frame(0.0f);
  }
  void TearDown() override {
    m_root.reset();
    GUITest::TearDown();
  }
  void Frame(float dt) {
    m_simulatedTime += dt;
    m_root->Layout(Context(kListWidth, kListHeight), dt, true);
  }
  void Frames(float seconds, float hz) {
    const int count = static_cast<int>(std::lround(seconds * hz));
    for (int i = 0; i < count; ++i) Frame(1.0f / hz);
  }
  void Wheel(float delta, int pointer = 0) {
    m_events.GetChannel<GUIScroll>().Dispatch(GUIScroll{delta, true, pointer}, 255);
  }
  // The window's centre, half extent and the world length of n points.
  glm::vec2 Centre() const { return m_list->GetCentre(); }
  float H() const { return m_list->GetHalfSize().y; }
  float Snap() const { return m_list->GetSnapIntervalInUnits(); }
  bool RowsInteractive() {
    for (GUIWidget* row : m_list->GetChildren())
      if (!static_cast<Button*>(row)->IsInteractive()) return false;
    return true;
  }
  int IntUniform(const char* name) {
    const auto& instance = m_list->GetRenderProxy().GetMaterial();
    const auto* parameter = instance->GetMaterial()->GetParameter(name);
    EXPECT_NE(parameter, nullptr) << name;
    if (!parameter) return -1;
    int value = 0;
    std::memcpy(&value, instance->GetValueBlock().data() + parameter->GetOffset(), sizeof value);
    return value;
  }
  // Drags the content from the window's centre upwards (towards the end of
  // the list) at speed units per second for the given time, one move per
  // frame, then releases.
  void Fling(float speed, float seconds, float hz) {
    const glm::vec2 c = Centre();
    Move(c.x - 0.2f, c.y - 0.4f);
    Press(true);
    Frame(1.0f / hz);
    const int frames = static_cast<int>(std::lround(seconds * hz));
    for (int i = 1; i <= frames; ++i) {
      Move(c.x - 0.2f, c.y - 0.4f + speed * static_cast<float>(i) / hz);
      Frame(1.0f / hz);
    }
    Press(false);
  }

  std::unique_ptr<GUIWidget> m_root;
  ScrollWindow* m_list = nullptr;
  double m_simulatedTime = 0.0;
};

TEST_F(ScrollWindowTest, LoadsItsAttributesAndNames) {
  Load("ScrollWindow", 40, "direction=\"horizontal\"");
  EXPECT_FALSE(m_list->IsVertical());
  EXPECT_FLOAT_EQ(m_list->GetScrollingLength(), 3600.0f);
  EXPECT_EQ(m_list->GetChildren().size(), 40u);
  // One point is unitsPerPixel / pointsPerPixel world units.
  EXPECT_NEAR(m_list->GetContentLengthInUnits(), 3600.0f * (2.0f / kListHeight) / 0.75f, 1e-4f);
  // The names other parts of the engine use.
  m_list->SetScrollPosition(0.25f);
  EXPECT_FLOAT_EQ(m_list->GetScrollOffset(), 0.25f);
  m_list->SetSnapFactor(0.2f);
  EXPECT_FLOAT_EQ(m_list->GetDragThreshold(), 0.2f);
  m_list->SetScrollParameter(0.3f);
  EXPECT_FLOAT_EQ(m_list->GetDragThreshold(), 0.3f);
  m_list->SetDragLock(true);
  EXPECT_TRUE(m_list->IsLocked());
  // A copy keeps the settings and starts idle.
  std::unique_ptr<GUIWidget> copy(m_list->Clone());
  auto* window = dynamic_cast<ScrollWindow*>(copy.get());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsVertical());
  EXPECT_FLOAT_EQ(window->GetScrollOffset(), 0.25f);
  EXPECT_FALSE(window->IsHeld());
}

TEST_F(ScrollWindowTest, ContentShorterThanTheWindowSnapsBackToZero) {
  Load("ScrollWindow", 3);  // 270 pt, the window is 270 pt long: exactly fits
  m_list->SetScrollingLength(100.0f);
  m_list->SetScrollOffset(0.4f);
  Frame(1.0f / 60);
  EXPECT_EQ(m_list->GetScrollOffset(), 0.0f);
  // Dragging does not take it away either once the next frame runs.
  Fling(3.0f, 0.2f, 60.0f);
  Frame(1.0f / 60);
  EXPECT_EQ(m_list->GetScrollOffset(), 0.0f);
}

// A flung list comes to rest on a snap point within 3 s and stays there.
class ScrollWindowSettles : public ScrollWindowTest, public ::testing::WithParamInterface<float> {};

TEST_P(ScrollWindowSettles, OnAMultipleOfTheSnapInterval) {
  const float hz = GetParam();
  Load();
  m_list->SetSnapInterval(90.0f);
  m_list->SetDragThreshold(0.2f);
  Fling(12.0f, 0.25f, hz);
  const float released = m_list->GetScrollOffset();
  EXPECT_GT(released, 2.0f);
  Frames(3.0f, hz);
  const float S = Snap();
  const float rest = m_list->GetScrollOffset();
  const float nearest = std::round(rest / S) * S;
  EXPECT_NEAR(rest, nearest, 0.01f * S) << hz << " Hz: offset " << rest << ", snap " << S;
  EXPECT_GE(rest, released - 0.5f * S) << "no snap point behind the release";
  EXPECT_LT(std::fabs(m_list->GetVelocity()), 0.01f);
  Frames(1.0f, hz);
  EXPECT_NEAR(m_list->GetScrollOffset(), rest, 1e-4f) << "stays at rest";
  std::printf("[ settle ] %.0f Hz: released at %.4f, rest %.4f (%.3f snap intervals)\n", hz,
              released, rest, rest / S);
}

INSTANTIATE_TEST_SUITE_P(FrameRates, ScrollWindowSettles, ::testing::Values(60.0f, 144.0f));

// Reported, not required: whether the same fling settles at 30 Hz.
TEST_F(ScrollWindowTest, At30HzReportsWhereItSettles) {
  Load();
  m_list->SetSnapInterval(90.0f);
  m_list->SetDragThreshold(0.2f);
  Fling(12.0f, 0.25f, 30.0f);
  const float released = m_list->GetScrollOffset();
  Frames(3.0f, 30.0f);
  const float S = Snap();
  const float rest = m_list->GetScrollOffset();
  Frames(1.0f, 30.0f);
  const float later = m_list->GetScrollOffset();
  std::printf(
      "[ settle ] 30 Hz: released at %.4f, after 3 s offset %.5f (%.4f snap intervals), "
      "after 4 s %.5f, velocity %.5f\n",
      released, rest, rest / S, later, m_list->GetVelocity());
  EXPECT_TRUE(std::isfinite(later));
}

TEST_F(ScrollWindowTest, DragThresholdKeepsButtonsInteractiveUntilPassed) {
  Load();
  const glm::vec2 c = Centre();
  const float length = 2.0f * H();
  Move(c.x - 0.2f, c.y);
  Press(true);
  Frame(1.0f / 60);
  Move(c.x - 0.2f, c.y + 0.04f * length);  // 4 %: below the 5 % threshold
  Frame(1.0f / 60);
  EXPECT_EQ(m_list->GetScrollOffset(), 0.0f);
  EXPECT_TRUE(RowsInteractive());
  EXPECT_FALSE(m_list->AreChildrenDisabled());
  Move(c.x - 0.2f, c.y + 0.06f * length);  // 6 %: moves by the last step
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.02f * length, 1e-5f);
  EXPECT_FALSE(RowsInteractive());
  Frame(1.0f / 60);
  EXPECT_FALSE(RowsInteractive()) << "held: still disabled";
  Press(false);
  // A button under the pointer must not fire from the drag's release.
  EXPECT_TRUE(m_recorder->actions.empty());
  Move(c.x - 0.2f, c.y + 0.06f * length);
  Press(true);
  EXPECT_TRUE(RowsInteractive()) << "the next press enables them";
  Press(false);
}

TEST_F(ScrollWindowTest, TwoMovesInOneFrameMoveOnce) {
  Load();
  const glm::vec2 c = Centre();
  Move(c.x - 0.2f, c.y);
  Press(true);
  Frame(1.0f / 60);
  Move(c.x - 0.2f, c.y + 0.1f);
  Move(c.x - 0.2f, c.y + 0.2f);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.1f, 1e-5f);
  Frame(1.0f / 60);
  Move(c.x - 0.2f, c.y + 0.25f);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.15f, 1e-5f);
  EXPECT_NEAR(m_list->GetVelocity(), 0.05f * 60.0f, 1e-2f);
}

TEST_F(ScrollWindowTest, EdgeSpringsPullAnOvershootBack) {
  Load();
  m_list->SetSnapInterval(90.0f);
  // Before the start.
  m_list->SetScrollOffset(-0.3f);
  float previous = -0.3f;
  for (int i = 0; i < 30; ++i) {
    Frame(1.0f / 60);
    EXPECT_GE(m_list->GetScrollOffset(), previous - 1e-6f) << "frame " << i;
    previous = m_list->GetScrollOffset();
  }
  Frames(2.5f, 60.0f);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.0f, 0.01f * Snap());
  // Beyond the end: back to L - R, R the largest multiple of S not above 0.7 h.
  const float L = m_list->GetContentLengthInUnits();
  const float S = Snap();
  const float R = 0.7f * H() - std::fmod(0.7f * H(), S);
  m_list->SetScrollOffset(L + 0.3f);
  Frames(3.0f, 60.0f);
  EXPECT_NEAR(m_list->GetScrollOffset(), L - R, 0.01f * S);
  // Wheel steps that would go further beyond a limit are ignored.
  m_list->SetScrollOffset(-0.1f);
  Move(Centre().x, Centre().y);
  Wheel(1.0f);  // step -0.15: further below 0
  EXPECT_FLOAT_EQ(m_list->GetScrollOffset(), -0.1f);
  EXPECT_FALSE(m_list->IsHeld());
  Wheel(-1.0f);  // step +0.15: back towards the content
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.05f, 1e-6f);
  EXPECT_TRUE(m_list->IsHeld());
}

TEST_F(ScrollWindowTest, WheelHoldsForItsTimerAndZeroStepsChangeNothing) {
  Load();
  Move(Centre().x, Centre().y);
  m_simulatedTime = 10.0;
  Wheel(-1.0f);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.15f, 1e-6f);
  EXPECT_TRUE(m_list->IsHeld());
  m_simulatedTime = 10.05;
  Wheel(-1.0f);
  EXPECT_NEAR(m_list->GetVelocity(), 3.0f, 1e-3f) << "0.15 units in 0.05 s";
  const float offset = m_list->GetScrollOffset();
  const float velocity = m_list->GetVelocity();
  for (int i = 0; i < 4; ++i) Wheel(0.0f);
  EXPECT_EQ(m_list->GetScrollOffset(), offset);
  EXPECT_EQ(m_list->GetVelocity(), velocity);
  // Two steps at one instant: the fastest wheel, never a division by zero.
  Wheel(-1.0f);
  EXPECT_EQ(m_list->GetVelocity(), 15.0f);
  Frame(0.05f);
  EXPECT_TRUE(m_list->IsHeld());
  Frame(0.05f);
  EXPECT_FALSE(m_list->IsHeld()) << "0.075 s after the last step";
  // Without hover the wheel over another place changes nothing.
  Move(Centre().x + 2.0f, Centre().y);
  const float before = m_list->GetScrollOffset();
  Wheel(-1.0f);
  EXPECT_EQ(m_list->GetScrollOffset(), before);
}

TEST_F(ScrollWindowTest, BarStripSetsTheOffsetAndShowsItsBackground) {
  Load();
  const Rect r = m_list->GetRect();
  const float L = m_list->GetContentLengthInUnits();
  Move(r.right - 0.2f, Centre().y);  // inside, off the strip
  Frame(1.0f / 60);
  EXPECT_EQ(IntUniform("u_showBackground"), 0);
  Move(r.right - 0.05f, r.top - 0.1f);  // on the 0.1-wide strip
  Frame(1.0f / 60);
  EXPECT_EQ(IntUniform("u_showBackground"), 1);
  EXPECT_EQ(IntUniform("u_scrollBarDirection"), 1);
  Press(true);
  EXPECT_TRUE(m_list->IsBarDragging());
  Move(r.right - 0.05f, Centre().y);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.5f * L, 1e-4f);
  // Past the end of the window: clamped to the whole length.
  Move(r.right - 0.05f, r.bottom - 0.5f);
  EXPECT_NEAR(m_list->GetScrollOffset(), L, 1e-4f);
  Move(r.right - 0.05f, Centre().y);
  Frame(1.0f / 60);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.5f * L, 1e-4f) << "no spring while the bar is held";
  Press(false);
  EXPECT_FALSE(m_list->IsBarDragging());
  Move(r.left - 0.5f, Centre().y);  // leaves the window
  Frame(1.0f / 60);
  EXPECT_EQ(IntUniform("u_showBackground"), 0);
}

TEST_F(ScrollWindowTest, NoDragIgnoresContentDragsButFollowsBarAndWheel) {
  Load("ScrollWindowNoDrag");
  ASSERT_NE(dynamic_cast<ScrollWindowNoDrag*>(m_list), nullptr);
  Fling(3.0f, 0.25f, 60.0f);
  EXPECT_EQ(m_list->GetScrollOffset(), 0.0f);
  EXPECT_TRUE(RowsInteractive());
  const Rect r = m_list->GetRect();
  Move(r.right - 0.05f, r.top - 0.1f);
  Press(true);
  Move(r.right - 0.05f, Centre().y);
  Press(false);
  EXPECT_NEAR(m_list->GetScrollOffset(), 0.5f * m_list->GetContentLengthInUnits(), 1e-4f);
  Move(Centre().x, Centre().y);
  const float before = m_list->GetScrollOffset();
  Wheel(-1.0f);
  EXPECT_NEAR(m_list->GetScrollOffset(), before + 0.15f, 1e-5f);
}

TEST_F(ScrollWindowTest, LockedIgnoresHoverAndDetachEndsHolds) {
  Load();
  m_list->SetLocked(true);
  Fling(3.0f, 0.25f, 60.0f);
  EXPECT_EQ(m_list->GetScrollOffset(), 0.0f);
  m_list->SetLocked(false);
  Move(Centre().x, Centre().y);
  Wheel(-1.0f);
  EXPECT_TRUE(m_list->IsHeld());
  m_list->SetLocked(true);
  m_root->DetachEvents();
  EXPECT_FALSE(m_list->IsHeld());
  EXPECT_FALSE(m_list->IsLocked());
  const float offset = m_list->GetScrollOffset();
  Wheel(-1.0f);
  EXPECT_EQ(m_list->GetScrollOffset(), offset) << "no longer listening";
}

// Degenerate settings and pointer positions: nothing crashes, the offset
// and velocity stay finite, and the list still settles inside its limits.
struct BadInput {
  const char* name;
  std::function<void(ScrollWindow&)> apply;
  bool pointerLeavesWhileDragging;
};

class ScrollWindowBadInput : public ScrollWindowTest,
                             public ::testing::WithParamInterface<BadInput> {};

TEST_P(ScrollWindowBadInput, StaysFiniteAndSettles) {
  Load();
  m_list->SetSnapInterval(90.0f);
  GetParam().apply(*m_list);
  const glm::vec2 c = Centre();
  Move(c.x - 0.2f, c.y);
  Press(true);
  Frame(1.0f / 60);
  Move(c.x - 0.2f, c.y + 0.2f);
  Frame(1.0f / 60);
  if (GetParam().pointerLeavesWhileDragging) {
    const float before = m_list->GetScrollOffset();
    Move(FLT_MAX, FLT_MAX);
    Frame(1.0f / 60);
    EXPECT_EQ(m_list->GetScrollOffset(), before) << "a pointer leaving the view moves nothing";
  }
  Press(false);
  Move(c.x, c.y);
  Wheel(-1.0f);
  Wheel(std::numeric_limits<float>::quiet_NaN());
  Wheel(std::numeric_limits<float>::infinity());
  Frames(4.0f, 60.0f);
  EXPECT_TRUE(std::isfinite(m_list->GetScrollOffset())) << GetParam().name;
  EXPECT_TRUE(std::isfinite(m_list->GetVelocity())) << GetParam().name;
  EXPECT_GE(m_list->GetScrollOffset(), -1e-3f) << GetParam().name;
  EXPECT_LE(m_list->GetScrollOffset(), std::max(0.0f, m_list->GetContentLengthInUnits()) + 1e-3f)
      << GetParam().name;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, ScrollWindowBadInput,
    ::testing::Values(
        BadInput{"length0", [](ScrollWindow& w) { w.SetScrollingLength(0.0f); }, false},
        BadInput{"lengthNegative", [](ScrollWindow& w) { w.SetScrollingLength(-500.0f); }, false},
        BadInput{"lengthNaN", [](ScrollWindow& w) { w.SetScrollingLength(kNaN); }, false},
        BadInput{"lengthInfinite", [](ScrollWindow& w) { w.SetScrollingLength(kInf); }, false},
        BadInput{"snap0", [](ScrollWindow& w) { w.SetSnapInterval(0.0f); }, false},
        BadInput{"snapNegative", [](ScrollWindow& w) { w.SetSnapInterval(-90.0f); }, false},
        BadInput{"snapNaN", [](ScrollWindow& w) { w.SetSnapInterval(kNaN); }, false},
        BadInput{"offsetNaN", [](ScrollWindow& w) { w.SetScrollOffset(kNaN); }, false},
        BadInput{"offsetInfinite", [](ScrollWindow& w) { w.SetScrollOffset(kInf); }, false},
        BadInput{"thresholdNaN", [](ScrollWindow& w) { w.SetDragThreshold(kNaN); }, false},
        BadInput{"thresholdNegative", [](ScrollWindow& w) { w.SetDragThreshold(-1.0f); }, false},
        BadInput{"pointerAtFltMax", [](ScrollWindow&) {}, true}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A row widget that records the scissor state its draw sees.
class ScissorProbe : public GUIWidget {
 public:
  void Draw(const SB::RenderState& state, bool recursive) override {
    enabled = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    glGetIntegerv(GL_SCISSOR_BOX, box);
    GUIWidget::Draw(state, recursive);
  }
  bool enabled = false;
  GLint box[4] = {0, 0, 0, 0};
};

TEST_F(ScrollWindowTest, DrawsInsideItsScissorBox) {
  MakeTarget(kListWidth, kListHeight, 0.0f, 0.0f, 0.0f, 1.0f);
  Load("ScrollWindow", 12, "", "Static");
  auto* probe = new ScissorProbe();
  probe->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  probe->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.0f);
  probe->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, 0.1f);
  probe->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.1f);
  m_list->AddChild(probe);
  // Rows above and below the window: scrolled by 1.5 rows.
  m_list->SetScrollOffset(1.5f * 90.0f * (2.0f / kListHeight) / 0.75f);
  m_root->Layout(Context(kListWidth, kListHeight), 0.0f, true);
  const glm::mat4 projection =
      VelmoraTest::EventReplay::Projection(Context(kListWidth, kListHeight));
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  m_root->Draw(projection, true);
  Engine().EndDraw();
  glDisable(GL_BLEND);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "disabled again after the window";
  // The window rectangle in pixels from the view's bottom-left corner.
  const glm::vec2 c = m_list->GetCentre(), hs = m_list->GetHalfSize();
  const glm::vec2 upp = m_list->GetUnitsPerPixel();
  const float a = 1.0f / projection[0][0];
  const int expected[4] = {
      static_cast<int>((c.x - hs.x + a) / upp.x), static_cast<int>((c.y - hs.y + 1.0f) / upp.y),
      static_cast<int>(2.0f * hs.x / upp.x), static_cast<int>(2.0f * hs.y / upp.y)};
  EXPECT_TRUE(probe->enabled);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(probe->box[i], expected[i]) << i;
  EXPECT_NEAR(expected[0], 180, 1);
  EXPECT_NEAR(expected[1], 180, 1);
  EXPECT_NEAR(expected[2], 360, 1);
  EXPECT_NEAR(expected[3], 360, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Nothing of the rows (white quads, their labels) outside the box; some
  // of them inside.
  const std::vector<uint8_t> pixels = ReadTarget();  // top row first
  int outside = 0, inside = 0;
  for (int row = 0; row < kListHeight; ++row) {
    const int y = kListHeight - 1 - row;  // from the bottom
    for (int x = 0; x < kListWidth; ++x) {
      const uint8_t* p = &pixels[(static_cast<size_t>(row) * kListWidth + x) * 4];
      const bool lit = p[0] > 8 || p[1] > 8 || p[2] > 8;
      const bool in = x >= expected[0] && x < expected[0] + expected[2] && y >= expected[1] &&
                      y < expected[1] + expected[3];
      if (lit && !in) ++outside;
      if (lit && in && p[0] > 200) ++inside;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 360 * 100);
}

// A scroll window inside another: the inner one clips to the part of its box
// inside the outer one, and the outer window's children drawn after it are
// still clipped to the outer box.
TEST_F(ScrollWindowTest, NestedWindowsKeepTheOuterClipForLaterChildren) {
  MakeTarget(kListWidth, kListHeight, 0.0f, 0.0f, 0.0f, 1.0f);
  Load("ScrollWindow", 4, "", "Static");
  const auto place = [](GUIWidget* widget, float left, float top, float size) {
    widget->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, left);
    widget->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, top);
    widget->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, size);
    widget->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, size);
  };
  auto* inner = new ScrollWindow();
  inner->SetNameAndActor("inner", nullptr);
  place(inner, 0.6f, 0.0f, 0.8f);  // sticks out of the outer window's right edge
  auto* innerProbe = new ScissorProbe();
  place(innerProbe, 0.0f, 0.0f, 0.1f);
  inner->AddChild(innerProbe);
  auto* later = new ScissorProbe();
  place(later, 0.0f, 0.5f, 0.1f);
  m_list->AddChild(inner);
  m_list->AddChild(later);
  m_root->Layout(Context(kListWidth, kListHeight), 0.0f, true);
  const glm::mat4 projection =
      VelmoraTest::EventReplay::Projection(Context(kListWidth, kListHeight));
  m_root->Draw(projection, true);
  Engine().EndDraw();
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

  const auto boxOf = [&](const GUIWidget* w) {
    const glm::vec2 c = w->GetCentre(), hs = w->GetHalfSize();
    const glm::vec2 upp = w->GetUnitsPerPixel();
    const float a = 1.0f / projection[0][0];
    return std::array<int, 4>{
        static_cast<int>((c.x - hs.x + a) / upp.x), static_cast<int>((c.y - hs.y + 1.0f) / upp.y),
        static_cast<int>(2.0f * hs.x / upp.x), static_cast<int>(2.0f * hs.y / upp.y)};
  };
  const std::array<int, 4> outer = boxOf(m_list);
  const std::array<int, 4> innerBox = boxOf(inner);
  ASSERT_GT(innerBox[0] + innerBox[2], outer[0] + outer[2]) << "the inner window sticks out";
  EXPECT_TRUE(later->enabled);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(later->box[i], outer[i]) << i;
  EXPECT_TRUE(innerProbe->enabled);
  EXPECT_EQ(innerProbe->box[0], std::max(innerBox[0], outer[0]));
  EXPECT_EQ(innerProbe->box[0] + innerProbe->box[2], outer[0] + outer[2]);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace ScrollWindowTests
