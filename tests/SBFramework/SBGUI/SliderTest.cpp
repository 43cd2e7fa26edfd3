// Sliders, scrubbing sliders and the seek bar, driven by scripted pointer
// and wheel events on the real event manager. The page is laid out in a
// 600 x 600 view whose GUI space spans -300..300, so sliders can be given
// the sizes of the examples (a 200 x 20 track with a 20-unit handle).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <tuple>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/ScrubbingSlider.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"

namespace SliderTests {

// One slider of the given class, its track 200 x 20 with its left edge at
// x = -250 and its centre at y = 190 (pointerX = x + 250), and handles 20
// wide (constAspect 1 of a 20 high handle) unless handles is 0.
std::string SliderDocument(const std::string& cls, const std::string& attributes, int handles) {
  std::ostringstream doc;
  doc << "<document><body name=\"page\" class=\"Static\">\n"
      << "<element name=\"slider\" class=\"" << cls << "\" action=\"s\" argument=\"a\" "
      << attributes << ">\n"
      << "<proxy shader=\"GUISlider\" color=\"90,90,90,255\"/>\n"
      << "<position left.abs=\"50\" top.abs=\"100\" width.abs=\"200\" height.abs=\"20\"/>\n";
  for (int i = 0; i < handles; ++i)
    doc << "<element name=\"handle" << i << "\" class=\"Static\">"
        << "<proxy shader=\"GUIButton\" color=\"200,200,200,255\"/>"
        << "<position left.abs=\"0\" top.abs=\"0\" height.abs=\"20\" constAspect.abs=\"1\"/>"
        << "</element>\n";
  doc << "</element></body></document>\n";
  return doc.str();
}

LayoutContext BigView() {
  LayoutContext ctx;
  ctx.halfHeight = 300.0f;
  ctx.aspect = 1.0f;
  ctx.widthPixels = 600;
  ctx.heightPixels = 600;
  ctx.pointsPerPixelX = ctx.pointsPerPixelY = 0.75f;
  return ctx;
}

constexpr float kLeft = -250.0f, kCentreY = 190.0f;

float LeftAnchor(const GUIWidget* w) {
  for (const AnchorTerm& t : w->GetAnchors())
    if (t.kind == AnchorTerm::LEFT) return t.value;
  return NAN;
}

float AspectAnchor(const GUIWidget* w) {
  for (const AnchorTerm& t : w->GetAnchors())
    if (t.kind == AnchorTerm::CONST_ASPECT) return t.value;
  return NAN;
}

class SliderTest : public VelmoraTest::GUITest {
 protected:
  template <class T = GUIWidget>
  T* Load(const std::string& cls, const std::string& attributes = "", int handles = 1) {
    UseOwnFolder();
    WriteResource("Slider.xml", SliderDocument(cls, attributes, handles));
    m_root.reset(GUILoader::GetInstance().LoadDOC("Slider.xml"));
    EXPECT_NE(m_root, nullptr);
    if (!m_root) return nullptr;
    m_widget = m_root->FindChild("slider");
    m_root->AttachEvents(&m_events, 255);
    Frame();
    return dynamic_cast<T*>(m_widget);
  }
  void TearDown() override {
    m_root.reset();
    GUITest::TearDown();
  }
  void Frame() { m_root->Layout(BigView(), 1.0f / 60, true); }
  // A pointer at track position px (from the slider's left edge) and dy
  // from its centre line.
  void At(float px, float dy = 0.0f, int pointer = 0) { Move(kLeft + px, kCentreY + dy, pointer); }
  void Wheel(float delta, int pointer = 0) {
    m_events.GetChannel<GUIScroll>().Dispatch(GUIScroll{delta, true, pointer}, 255);
  }
  GUIWidget* HandleAt(int i) { return m_widget->GetChildren()[static_cast<size_t>(i)]; }
  float Uniform(const char* name) {
    return m_widget->GetRenderProxy().GetMaterial()->GetFloat(name, NAN);
  }
  const SB::BasicEvents::GUIAction& LastAction() {
    EXPECT_FALSE(m_recorder->actions.empty());
    return m_recorder->actions.back();
  }

  std::unique_ptr<GUIWidget> m_root;
  GUIWidget* m_widget = nullptr;
};

TEST_F(SliderTest, LoadsEveryClassWithItsAttributes) {
  auto* slider = Load<Slider>("Slider", "min=\"2\" max=\"9\" increment=\"0.5\"");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetMin(), 2.0f);
  EXPECT_EQ(slider->GetMax(), 9.0f);
  EXPECT_EQ(slider->GetIncrement(), 0.5f);
  EXPECT_EQ(slider->GetAction(), "s");
  EXPECT_EQ(slider->GetArgument(), "a");
  EXPECT_EQ(Load<Slider>("Slider", "min=\"0\" max=\"1\"")->GetIncrement(), -1.0f);
  EXPECT_NE(Load<ScrubbingSlider>("ScrubbingSlider"), nullptr);
  EXPECT_NE(Load<DoubleScrubbingSlider>("DoubleScrubbingSlider", "", 2), nullptr);
  EXPECT_NE(Load<MultiScrubbingSlider>("MultiScrubbingSlider", "", 0), nullptr);
  EXPECT_NE(Load<MultiSlider>("MultiSlider", "min=\"1\" max=\"4\"", 0), nullptr);
  auto* bar = Load<SeekBar>("SeekBar", "", 0);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetMin(), 0.0f);
  EXPECT_EQ(bar->GetMax(), 1.0f);
  EXPECT_FLOAT_EQ(bar->GetIncrement(), 0.001f);
  // A copy is a slider of the same class with the same settings.
  auto* scrub = Load<ScrubbingSlider>("ScrubbingSlider", "min=\"0\" max=\"10\"");
  scrub->SetValue(4.0f);
  std::unique_ptr<GUIWidget> copy(scrub->Clone());
  auto* copied = dynamic_cast<ScrubbingSlider*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetValue(), 4.0f);
  EXPECT_EQ(copied->GetChildren().size(), 1u);
}

TEST_F(SliderTest, WheelStepsByOnePercentAndStopsAtTheEnds) {
  auto* slider = Load<Slider>("Slider", "min=\"0\" max=\"10\"");
  slider->SetValue(5.0f);
  At(100.0f);
  m_recorder->Take();
  Wheel(1.0f);
  EXPECT_FLOAT_EQ(slider->GetValue(), 5.1f);
  EXPECT_EQ(m_recorder->Take(), std::vector<std::string>{"action s a 0 0 0"});
  EXPECT_FLOAT_EQ(LastAction().x, 5.1f);
  EXPECT_FLOAT_EQ(Uniform("u_value"), 0.51f);
  slider->SetValue(10.0f);
  Wheel(1.0f);
  EXPECT_EQ(slider->GetValue(), 10.0f);
  EXPECT_EQ(m_recorder->Take().size(), 1u) << "still publishes at the end";
  EXPECT_EQ(LastAction().x, 10.0f);
  Wheel(-1.0f);
  EXPECT_FLOAT_EQ(slider->GetValue(), 9.9f);
  // Not hovered: the wheel is somebody else's.
  At(100.0f, 50.0f);
  Wheel(1.0f);
  EXPECT_FLOAT_EQ(slider->GetValue(), 9.9f);
}

TEST_F(SliderTest, SetValueStoresUnclampedAndIncrementClamps) {
  auto* slider = Load<Slider>("Slider", "min=\"0\" max=\"10\"");
  m_recorder->Take();
  slider->SetValue(20.0f);
  EXPECT_EQ(slider->GetValue(), 20.0f);
  EXPECT_EQ(slider->GetFraction(), 2.0f);
  EXPECT_EQ(Uniform("u_value"), 2.0f);
  slider->Increment();
  EXPECT_EQ(slider->GetValue(), 10.0f);
  slider->SetIncrement(3.0f);
  slider->Decrement();
  EXPECT_EQ(slider->GetValue(), 7.0f);
  // The handle follows the value: fraction x (track - handle width).
  Frame();
  EXPECT_NEAR(LeftAnchor(HandleAt(0)), 0.7f * 180.0f, 1e-4f);
  EXPECT_NEAR(HandleAt(0)->GetRect().left, kLeft + 0.7f * 180.0f, 1e-3f);
  EXPECT_TRUE(m_recorder->Take().empty()) << "the API publishes nothing";
}

TEST_F(SliderTest, DragPastTheEndStopsAtMaxAndKeepsTheDragOutside) {
  auto* slider = Load<Slider>("Slider", "min=\"0\" max=\"10\"");
  slider->SetValue(5.0f);
  Frame();
  At(100.0f);
  Press(true);
  EXPECT_TRUE(slider->IsDragging());
  At(145.0f);  // (145 - 10) / 180 = 0.75
  EXPECT_FLOAT_EQ(slider->GetValue(), 7.5f);
  EXPECT_TRUE(LastAction().active);
  // Far outside, above and to the right: the dragging pointer is still
  // inside as far as the slider is concerned.
  At(400.0f, 120.0f);
  EXPECT_EQ(slider->GetValue(), 10.0f);
  EXPECT_TRUE(slider->IsHovering(0));
  EXPECT_NEAR(LeftAnchor(HandleAt(0)), 180.0f, 1e-4f);
  Press(false);
  EXPECT_FALSE(slider->IsDragging());
  EXPECT_EQ(LastAction().x, 10.0f);
  EXPECT_FALSE(LastAction().active);
  // A pointer leaving the view during a drag leaves the value alone.
  At(100.0f);
  Press(true);
  At(60.0f);
  const float held = slider->GetValue();
  const size_t published = m_recorder->actions.size();
  Move(FLT_MAX, FLT_MAX);
  EXPECT_EQ(slider->GetValue(), held);
  EXPECT_EQ(m_recorder->actions.size(), published);
  At(60.0f);
  Press(false);
  EXPECT_EQ(slider->GetValue(), held);
}

TEST_F(SliderTest, HoverPublishesTheValueUnderThePointer) {
  auto* slider = Load<Slider>("Slider", "min=\"0\" max=\"10\"");
  ASSERT_NE(slider, nullptr);
  m_recorder->Take();
  At(100.0f);        // (100 - 10) / 180 = 0.5
  At(28.0f);         // 0.1
  At(500.0f, 0.0f);  // leaves
  At(600.0f, 0.0f);  // still outside: nothing more
  ASSERT_EQ(m_recorder->hovers.size(), 3u);
  EXPECT_TRUE(m_recorder->hovers[0].hovered);
  EXPECT_FLOAT_EQ(m_recorder->hovers[0].value, 5.0f);
  EXPECT_EQ(m_recorder->hovers[0].name, "s");
  EXPECT_FLOAT_EQ(m_recorder->hovers[1].value, 1.0f);
  EXPECT_FALSE(m_recorder->hovers[2].hovered);
  EXPECT_TRUE(m_recorder->actions.empty());
}

TEST_F(SliderTest, DoubleSliderRangeDragMovesBothAndStopsAsAPair) {
  auto* slider = Load<DoubleSlider>("DoubleSlider", "min=\"0\" max=\"100\"", 2);
  slider->SetMinValue(30.0f);  // handle 0 over 54..74
  slider->SetMaxValue(60.0f);  // handle 1 over 108..128
  Frame();
  At(90.0f);
  Press(true);
  EXPECT_TRUE(slider->IsDraggingRange());
  At(120.0f);
  EXPECT_NEAR(slider->GetMinValue(), 30.0f + 100.0f * 30.0f / 180.0f, 1e-3f);
  EXPECT_NEAR(slider->GetMaxValue(), 60.0f + 100.0f * 30.0f / 180.0f, 1e-3f);
  At(400.0f);  // far past the right end
  EXPECT_NEAR(slider->GetMaxValue(), 100.0f, 1e-3f);
  EXPECT_NEAR(slider->GetMaxValue() - slider->GetMinValue(), 30.0f, 1e-3f);
  At(-400.0f);  // far past the left end
  EXPECT_NEAR(slider->GetMinValue(), 0.0f, 1e-3f);
  EXPECT_NEAR(slider->GetMaxValue() - slider->GetMinValue(), 30.0f, 1e-3f);
  Press(false);
  EXPECT_FALSE(LastAction().active);
  EXPECT_NEAR(LastAction().x, 0.0f, 1e-3f);
  EXPECT_NEAR(LastAction().y, 30.0f, 1e-3f);
}

TEST_F(SliderTest, DoubleSliderHandlesStopAtEachOther) {
  auto* slider = Load<DoubleSlider>("DoubleSlider", "min=\"0\" max=\"100\"", 2);
  slider->SetMinValue(30.0f);
  slider->SetMaxValue(60.0f);
  Frame();
  At(64.0f);  // on the low handle
  Press(true);
  EXPECT_TRUE(slider->IsDraggingMin());
  At(100.0f);
  At(170.0f);  // past the high handle
  EXPECT_FLOAT_EQ(slider->GetMinValue(), 60.0f);
  Press(false);
  for (const auto& action : m_recorder->actions) EXPECT_LE(action.x, action.y);
  m_recorder->actions.clear();
  // The high handle stops at the low one, from the other side.
  slider->SetMinValue(30.0f);
  Frame();
  At(118.0f);
  Press(true);
  EXPECT_TRUE(slider->IsDraggingMax());
  At(5.0f);
  EXPECT_FLOAT_EQ(slider->GetMaxValue(), 30.0f);
  Press(false);
  for (const auto& action : m_recorder->actions) EXPECT_LE(action.x, action.y);
  // Wheel steps keep the order too: the low value stops at the high one.
  slider->SetMaxValue(60.0f);
  slider->SetMinValue(59.5f);
  At(10.0f);
  for (int i = 0; i < 3; ++i) Wheel(1.0f);
  EXPECT_FLOAT_EQ(slider->GetMinValue(), 60.0f);
}

TEST_F(SliderTest, DoubleSliderReleaseUsesTheRangeDragsOwnPointer) {
  auto* slider = Load<DoubleSlider>("DoubleSlider", "min=\"0\" max=\"100\"", 2);
  slider->SetMinValue(30.0f);
  slider->SetMaxValue(60.0f);
  Frame();
  At(90.0f, 0.0f, 1);
  Press(true, 1);
  At(100.0f, 0.0f, 1);
  const float low = slider->GetMinValue(), high = slider->GetMaxValue();
  EXPECT_NEAR(low, 30.0f + 1000.0f / 180.0f, 1e-3f);
  // Pointer 0 wanders over the slider: its movement is not the drag's.
  At(20.0f, 0.0f, 0);
  At(180.0f, 0.0f, 0);
  Press(false, 1);
  EXPECT_FLOAT_EQ(slider->GetMinValue(), low);
  EXPECT_FLOAT_EQ(slider->GetMaxValue(), high);
  EXPECT_FALSE(LastAction().active);
  EXPECT_FLOAT_EQ(LastAction().x, low);
  EXPECT_FALSE(slider->IsDraggingRange());
}

TEST_F(SliderTest, MultiSliderPressDragsOnlyTheNearestHandle) {
  auto* slider = Load<MultiSlider>("MultiSlider", "min=\"0\" max=\"100\"", 0);
  ASSERT_NE(slider, nullptr);
  for (float value : {10.0f, 50.0f, 90.0f}) {
    auto* handle = new GUIWidget();
    handle->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
    handle->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.0f);
    handle->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 20.0f);
    handle->AddAnchor(AnchorTerm::CONST_ASPECT, AnchorTerm::ABS, 1.0f);
    slider->AddHandle(handle, value);
  }
  Frame();
  EXPECT_EQ(slider->GetHandleCount(), 3);
  At(95.0f);  // handle 1's centre is at 0.5 * 180 + 10 = 100
  Press(true);
  EXPECT_FALSE(slider->IsDragging(0));
  EXPECT_TRUE(slider->IsDragging(1));
  EXPECT_FALSE(slider->IsDragging(2));
  At(127.0f);  // (127 - 10) / 180 = 0.65
  Press(false);
  EXPECT_FLOAT_EQ(slider->GetValue(0), 10.0f);
  EXPECT_NEAR(slider->GetValue(1), 65.0f, 1e-3f);
  EXPECT_FLOAT_EQ(slider->GetValue(2), 90.0f);
  EXPECT_FALSE(LastAction().active);
  EXPECT_FLOAT_EQ(LastAction().x, 10.0f);
  EXPECT_NEAR(LastAction().y, 65.0f, 1e-3f);
  slider->RemoveHandle(0);
  EXPECT_EQ(slider->GetHandleCount(), 2);
  EXPECT_NEAR(slider->GetValue(0), 65.0f, 1e-3f);
  slider->RemoveHandle(7);  // nothing
  EXPECT_EQ(slider->GetHandleCount(), 2);
}

// The gearing of a scrubbing drag against c = max(0, |dy| / (2 hy) - 0.5),
// k = 1 - min(0.9, c / 16), evaluated here for a 20 high slider.
class ScrubbingGearing : public SliderTest, public ::testing::WithParamInterface<float> {};

TEST_P(ScrubbingGearing, TenUnitsMoveTheHandleKTimesTen) {
  const float distance = GetParam();
  const float c = std::max(0.0f, distance * 0.5f / 10.0f - 0.5f);
  const float k = 1.0f - std::min(0.9f, c * 0.0625f);
  auto* slider = Load<ScrubbingSlider>("ScrubbingSlider", "min=\"0\" max=\"10\"");
  slider->SetValue(3.0f);
  Frame();
  const float start = 10.0f + 0.3f * 180.0f;  // the handle's centre
  At(start);
  Press(true);
  At(start, -distance);
  const float before = LeftAnchor(HandleAt(0));
  At(start + 10.0f, -distance);
  EXPECT_NEAR(LeftAnchor(HandleAt(0)) - before, k * 10.0f, 1e-4f) << "c " << c;
  EXPECT_NEAR(AspectAnchor(HandleAt(0)), k, 1e-6f);
  EXPECT_NEAR(slider->GetValue(), (LeftAnchor(HandleAt(0))) / 180.0f * 10.0f, 1e-4f);
  if (distance == 100.0f) {
    EXPECT_FLOAT_EQ(c, 4.5f);
    EXPECT_FLOAT_EQ(k, 0.71875f);
    EXPECT_NEAR(LeftAnchor(HandleAt(0)) - before, 7.1875f, 1e-4f);
  }
  if (distance >= 298.0f) {
    EXPECT_NEAR(AspectAnchor(HandleAt(0)), 0.1f, 1e-6f);
  }
  // Release: aspect back to 1, the final value published.
  const float value = slider->GetValue();
  Press(false);
  EXPECT_EQ(AspectAnchor(HandleAt(0)), 1.0f);
  EXPECT_FALSE(LastAction().active);
  EXPECT_FLOAT_EQ(LastAction().x, value);
}

INSTANTIATE_TEST_SUITE_P(Distances, ScrubbingGearing,
                         ::testing::Values(0.0f, 9.0f, 20.0f, 50.0f, 100.0f, 150.0f, 297.0f, 298.0f,
                                           400.0f));

TEST_F(SliderTest, ScrubbingInsideTheBarFollowsThePointer) {
  auto* slider = Load<ScrubbingSlider>("ScrubbingSlider", "min=\"0\" max=\"10\"");
  slider->SetValue(3.0f);
  Frame();
  At(64.0f);
  Press(true);
  At(100.0f, 5.0f);
  EXPECT_NEAR(LeftAnchor(HandleAt(0)), 90.0f, 1e-4f);
  EXPECT_NEAR(slider->GetValue(), 5.0f, 1e-4f);
  EXPECT_TRUE(m_recorder->hovers.empty()) << "scrubbing sliders publish no hover";
}

TEST_F(SliderTest, DoubleScrubbingRestoresBothAspectsAfterARangeDrag) {
  auto* slider = Load<DoubleScrubbingSlider>("DoubleScrubbingSlider", "min=\"0\" max=\"100\"", 2);
  slider->SetMinValue(30.0f);
  slider->SetMaxValue(60.0f);
  Frame();
  At(90.0f);
  Press(true);
  At(90.0f, -100.0f);
  At(100.0f, -100.0f);  // 10 units geared by 0.71875
  EXPECT_NEAR(slider->GetMinValue(), 30.0f + 100.0f * 7.1875f / 180.0f, 1e-3f);
  EXPECT_NEAR(AspectAnchor(HandleAt(0)), 0.71875f, 1e-6f);
  EXPECT_NEAR(AspectAnchor(HandleAt(1)), 0.71875f, 1e-6f);
  Press(false);
  EXPECT_EQ(AspectAnchor(HandleAt(0)), 1.0f);
  EXPECT_EQ(AspectAnchor(HandleAt(1)), 1.0f);
  EXPECT_FALSE(LastAction().active);
}

TEST_F(SliderTest, MultiScrubbingReleaseNamesItsHandle) {
  auto* slider = Load<MultiScrubbingSlider>("MultiScrubbingSlider", "min=\"0\" max=\"100\"", 0);
  for (float value : {10.0f, 50.0f, 90.0f}) {
    auto* handle = new GUIWidget();
    handle->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
    handle->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.0f);
    handle->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 20.0f);
    handle->AddAnchor(AnchorTerm::CONST_ASPECT, AnchorTerm::ABS, 1.0f);
    slider->AddHandle(handle, value);
  }
  Frame();
  At(172.0f);  // handle 2's centre: 0.9 * 180 + 10
  Press(true);
  At(160.0f);
  EXPECT_EQ(LastAction().argument, "2");
  EXPECT_TRUE(LastAction().active);
  Press(false);
  EXPECT_EQ(LastAction().argument, "2");
  EXPECT_FALSE(LastAction().active);
  EXPECT_FLOAT_EQ(LastAction().x, slider->GetValue(2));
  EXPECT_LT(slider->GetValue(2), 90.0f);
  EXPECT_FLOAT_EQ(slider->GetValue(1), 50.0f);
}

TEST_F(SliderTest, SeekBarJumpsToThePressAndStaysInItsRange) {
  auto* bar = Load<SeekBar>("SeekBar", "", 0);
  ASSERT_NE(bar, nullptr);
  At(60.0f);  // 30 %
  Press(true);
  ASSERT_EQ(m_recorder->actions.size(), 1u) << "published at once";
  EXPECT_FLOAT_EQ(LastAction().x, 0.3f);
  EXPECT_TRUE(LastAction().active);
  EXPECT_FLOAT_EQ(Uniform("u_value"), 0.3f);
  Press(false);
  ASSERT_EQ(m_recorder->actions.size(), 3u);
  EXPECT_FLOAT_EQ(m_recorder->actions[1].x, 0.3f);
  EXPECT_FLOAT_EQ(LastAction().x, 0.3f);
  EXPECT_FALSE(LastAction().active);
  // Dragged past either end: the ends, never beyond.
  At(100.0f);
  Press(true);
  At(350.0f);
  EXPECT_FLOAT_EQ(LastAction().x, 1.0f);
  At(-80.0f, 40.0f);
  EXPECT_FLOAT_EQ(LastAction().x, 0.0f);
  At(450.0f);
  Press(false);
  EXPECT_FLOAT_EQ(LastAction().x, 1.0f);
  EXPECT_EQ(bar->GetValue(), 1.0f);
  for (const auto& action : m_recorder->actions) {
    EXPECT_GE(action.x, 0.0f);
    EXPECT_LE(action.x, 1.0f);
  }
  // The wheel steps by 0.001; SetValue publishes nothing.
  At(100.0f);
  bar->SetValue(0.5f);
  Wheel(1.0f);
  EXPECT_FLOAT_EQ(bar->GetValue(), 0.501f);
  EXPECT_EQ(m_recorder->hovers.back().name, "s");
  EXPECT_NEAR(m_recorder->hovers.back().value, 0.5f, 1e-6f);
}

// Degenerate values from stored settings and odd pointer positions, on
// every single-value class: nothing crashes and nothing published or stored
// is not a number.
struct BadCase {
  const char* name;
  std::function<void(Slider&)> apply;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class SliderBadInput : public SliderTest,
                       public ::testing::WithParamInterface<std::tuple<const char*, BadCase>> {};

TEST_P(SliderBadInput, PublishesOnlyNumbers) {
  const std::string cls = std::get<0>(GetParam());
  const BadCase& bad = std::get<1>(GetParam());
  auto* slider = Load<Slider>(cls, "min=\"0\" max=\"10\"", cls == "SeekBar" ? 0 : 1);
  ASSERT_NE(slider, nullptr);
  bad.apply(*slider);
  Frame();
  At(100.0f);
  Wheel(1.0f);
  Wheel(-1.0f);
  Wheel(kNaN);
  Press(true);
  At(150.0f, -120.0f);
  Move(FLT_MAX, FLT_MAX);
  At(-1e30f, 1e30f);
  At(FLT_MAX, 0.0f);
  At(120.0f);
  Press(false);
  slider->Increment();
  slider->Decrement();
  Frame();
  Move(FLT_MAX, FLT_MAX);
  EXPECT_TRUE(std::isfinite(slider->GetValue())) << bad.name;
  EXPECT_TRUE(std::isfinite(slider->GetFraction())) << bad.name;
  for (const auto& action : m_recorder->actions) EXPECT_TRUE(std::isfinite(action.x)) << bad.name;
  for (const auto& hover : m_recorder->hovers) EXPECT_TRUE(std::isfinite(hover.value)) << bad.name;
  EXPECT_FALSE(m_recorder->actions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderBadInput,
    ::testing::Combine(
        ::testing::Values("Slider", "ScrubbingSlider", "SeekBar"),
        ::testing::Values(BadCase{"valueNaN", [](Slider& s) { s.SetValue(kNaN); }},
                          BadCase{"valueInfinite", [](Slider& s) { s.SetValue(-kInf); }},
                          BadCase{"rangeReversed", [](Slider& s) { s.SetRange(10.0f, 0.0f); }},
                          BadCase{"rangeEmpty", [](Slider& s) { s.SetRange(3.0f, 3.0f); }},
                          BadCase{"rangeNaN", [](Slider& s) { s.SetRange(kNaN, kInf); }},
                          BadCase{"stepZero", [](Slider& s) { s.SetIncrement(0.0f); }},
                          BadCase{"stepNegative", [](Slider& s) { s.SetIncrement(-5.0f); }},
                          BadCase{"stepNaN", [](Slider& s) { s.SetIncrement(kNaN); }},
                          BadCase{"noHandle", [](Slider& s) { s.DeleteChildren(); }})),
    [](const ::testing::TestParamInfo<std::tuple<const char*, BadCase>>& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_F(SliderTest, EmptyRangeGivesFractionZero) {
  auto* slider = Load<Slider>("Slider", "min=\"3\" max=\"3\"");
  slider->SetValue(3.0f);
  EXPECT_EQ(slider->GetFraction(), 0.0f);
  EXPECT_EQ(Uniform("u_value"), 0.0f);
  auto* range = Load<DoubleSlider>("DoubleSlider", "min=\"3\" max=\"3\"", 2);
  range->SetMinValue(3.0f);
  range->SetMaxValue(kNaN);
  EXPECT_EQ(Uniform("u_valueA"), 0.0f);
  EXPECT_EQ(range->GetMaxValue(), 0.0f) << "a value that is not a number is ignored";
}

// The double slider with degenerate settings and without its handles.
TEST_F(SliderTest, DoubleAndMultiSlidersSurviveBadInput) {
  for (int handles : {0, 1, 2}) {
    auto* slider = Load<DoubleSlider>("DoubleSlider", "min=\"10\" max=\"0\"", handles);
    slider->SetSteps(0.0f, -3.0f, kNaN, kInf);
    slider->SetMinValue(kNaN);
    slider->SetMaxValue(kInf);
    Frame();
    for (float px : {5.0f, 64.0f, 90.0f, 118.0f, 190.0f}) {
      At(px);
      Wheel(1.0f);
      Wheel(-1.0f);
      Press(true);
      At(px + 30.0f, 40.0f);
      Move(FLT_MAX, FLT_MAX);
      At(px - 500.0f);
      Press(false);
    }
    slider->IncrementMin();
    slider->DecrementMax();
    Frame();
    EXPECT_TRUE(std::isfinite(slider->GetMinValue())) << handles;
    EXPECT_TRUE(std::isfinite(slider->GetMaxValue())) << handles;
    for (const auto& action : m_recorder->actions) {
      EXPECT_TRUE(std::isfinite(action.x)) << handles;
      EXPECT_TRUE(std::isfinite(action.y)) << handles;
    }
  }
  auto* multi = Load<MultiScrubbingSlider>("MultiScrubbingSlider", "min=\"0\" max=\"0\"", 0);
  At(100.0f);
  Press(true);
  Press(false);
  multi->AddHandle(new GUIWidget(), kNaN);
  Frame();
  At(100.0f);
  Press(true);
  At(150.0f, -200.0f);
  Press(false);
  for (const auto& action : m_recorder->actions) EXPECT_TRUE(std::isfinite(action.x));
  EXPECT_TRUE(std::isfinite(multi->GetValue(0)));
}

}  // namespace SliderTests
