// The shipped demonstration menu: drawn at 1280 x 720 against its reviewed
// reference picture, and driven by a replayed table of pointer events
// (move, down, up, scroll, frame step) through the real event manager.
#include <gtest/gtest.h>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Keyboard.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/ScrubbingSlider.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "postprocessing/PostProcessing.h"
#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFBO.h"

namespace {

using VelmoraTest::GUITest;

constexpr int kWidth = 1280, kHeight = 720;

using Step = VelmoraTest::ReplayStep;
using Replay = VelmoraTest::EventReplay;

// The (u, v) of a key on the keyboard: column and row centres.
Step Key(Step::Kind kind, int row, int column) {
  return Step{kind, "keyboard", (column + 0.5f) / 12.0f, (row + 0.5f) / 4.0f};
}

class DemoMenu : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    MakeTarget(kWidth, kHeight, 0.0f, 0.0f, 0.0f, 1.0f);
    m_root.reset(GUILoader::GetInstance().LoadDOC("DemoMenu.xml"));
    ASSERT_NE(m_root, nullptr);
    // A menu fills its radio groups when it shows them.
    auto* modes = dynamic_cast<RadioButton*>(m_root->FindChild("modes"));
    ASSERT_NE(modes, nullptr);
    modes->SetItems(glm::ivec2(3, 1), 0, {"Volume", "Slices", "Surfaces"}, glm::vec4(-1.0f));
    m_root->Layout(Context(kWidth, kHeight), 0.0f, true);
    m_root->AttachEvents(&m_events, 255);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  void TearDown() override {
    glDisable(GL_BLEND);
    m_root.reset();
    GUITest::TearDown();
  }
  std::unique_ptr<GUIWidget> m_root;
};

TEST_F(DemoMenu, HasItsWidgets) {
  EXPECT_NE(dynamic_cast<Button*>(m_root->FindChild("okButton")), nullptr);
  EXPECT_NE(dynamic_cast<CheckBox*>(m_root->FindChild("optionCheck")), nullptr);
  EXPECT_NE(dynamic_cast<Textbox*>(m_root->FindChild("input")), nullptr);
  EXPECT_NE(dynamic_cast<Keyboard*>(m_root->FindChild("keyboard")), nullptr);
  EXPECT_NE(dynamic_cast<Label*>(m_root->FindChild("title")), nullptr);
  EXPECT_NE(dynamic_cast<RadioButton*>(m_root->FindChild("modes")), nullptr);
  EXPECT_NE(dynamic_cast<Timeline*>(m_root->FindChild("timeline")), nullptr);
  // The keyboard is centred, three times as wide as high.
  const Rect keys = m_root->FindChild("keyboard")->GetRect();
  EXPECT_NEAR(keys.left, -keys.right, 1e-5f);
  EXPECT_NEAR((keys.right - keys.left) / (keys.top - keys.bottom), 3.0f, 1e-4f);
}

TEST_F(DemoMenu, MatchesItsReferencePicture) {
  Replay(*m_root, m_events, Context(kWidth, kHeight)).Run({Step{Step::Frame}});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  VelmoraTest::ExpectMatchesReference("../../SBGUI/reference/DemoMenu", ReadTarget(), kWidth,
                                      kHeight);
}

// The same page with the anti-aliasing pass run over it, as the application
// runs it over a view when "FXAA" is on.
TEST_F(DemoMenu, MatchesItsReferencePictureWithFxaa) {
  VelmoraTest::TempDir settings;
  ::setenv("XDG_DATA_HOME", settings.Path().c_str(), 1);
  ConfigManager::Init();
  ConfigManager::SetBoolVariable("FXAA", true);
  Replay(*m_root, m_events, Context(kWidth, kHeight)).Run({Step{Step::Frame}});
  const std::vector<uint8_t> plain = ReadTarget();
  PostProcessing post;
  post.Init();
  SB::FBO copy;
  ASSERT_EQ(copy.Init(1, 1, false, true, true, false), 0);
  glDisable(GL_BLEND);
  m_target->Bind();
  RunViewPass(post, copy, glm::ivec2(kWidth, kHeight));
  glDisable(GL_FRAMEBUFFER_SRGB);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::vector<uint8_t> smoothed = ReadTarget();
  EXPECT_NE(smoothed, plain) << "the pass changed nothing";
  VelmoraTest::ExpectMatchesReference("../../SBGUI/reference/DemoMenuFxaa", smoothed, kWidth,
                                      kHeight);
}

TEST_F(DemoMenu, TheRadioGroupAndTheTimelineRespond) {
  auto* modes = static_cast<RadioButton*>(m_root->FindChild("modes"));
  auto* timeline = dynamic_cast<Timeline*>(m_root->FindChild("timeline"));
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(timeline->GetDuration(), 120000);
  EXPECT_FALSE(timeline->GetChildren().empty());
  m_recorder->Take();
  const Rect box = modes->GetOptionBox(2)->GetRect();
  Click(0.5f * (box.left + box.right), 0.5f * (box.top + box.bottom));
  EXPECT_EQ(modes->GetSelectedIndex(), 2);
  EXPECT_EQ(m_recorder->Take().back(), "action demo_mode 2 1 0 0");
  std::vector<int32_t> times;
  timeline->SetTimeCallback([&times](int32_t ms) { times.push_back(ms); });
  const Rect window = m_root->FindChild("timelineWindow")->GetRect();
  Move(0.5f * (window.left + window.right), timeline->GetCentre().y);
  Press(true);
  Press(false);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GT(times[0], 0);
  EXPECT_LT(times[0], 120000);
}

TEST_F(DemoMenu, ScriptedInteraction) {
  const std::vector<Step> steps = {
      {Step::Frame, "", 0, 0, 0, 0.016f},
      // Hover the OK button, then click it.
      {Step::Move, "okButton", 0.5f, 0.5f},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      {Step::Down},
      {Step::Up},
      // Scrolling over a page without scroll windows publishes nothing.
      {Step::Scroll, "", 0, 0, 0, 1.0f},
      // Toggle the option.
      {Step::Move, "optionCheck", 0.5f, 0.5f},
      {Step::Down},
      {Step::Up},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      // Type "42" on the keyboard (top row, columns 3 and 1) with the
      // second pointer.
      Key(Step::Move, 3, 3),
      {Step::Down, "", 0, 0, 1},
      {Step::Up, "", 0, 0, 1},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      {Step::Move, "", 0.0f, 0.0f, 0},
      Key(Step::Move, 3, 1),
      {Step::Down},
      {Step::Up},
      {Step::Frame, "", 0, 0, 0, 0.016f},
  };
  // The key steps move pointer 0; the first key is pressed by pointer 1
  // after it moved there too.
  std::vector<Step> script;
  for (size_t i = 0; i < steps.size(); ++i) {
    script.push_back(steps[i]);
    if (i == 10) {
      Step second = steps[i];
      second.pointer = 1;
      script.push_back(second);
    }
  }
  Replay(*m_root, m_events, Context(kWidth, kHeight)).Run(script);
  EXPECT_EQ(m_recorder->Take(), (std::vector<std::string>{
                                    "hover ok 0 1",
                                    "press demo_button ok 0",
                                    "action demo_button ok 0 1 0",
                                    "hover ok 0 0",
                                    "action demo_option option 1 0 0",
                                    "action virtual_keyboard_input 4 0 1 0",
                                    "action virtual_keyboard_input 2 0 1 0",
                                }));
  EXPECT_EQ(static_cast<Textbox*>(m_root->FindChild("input"))->GetPlainText(), "42");
  EXPECT_TRUE(static_cast<CheckBox*>(m_root->FindChild("optionCheck"))->GetChecked());

  // Then the slider, the list and the seek bar.
  auto* slider = dynamic_cast<Slider*>(m_root->FindChild("demoSlider"));
  auto* list = dynamic_cast<ScrollWindow*>(m_root->FindChild("demoList"));
  auto* seek = dynamic_cast<SeekBar*>(m_root->FindChild("demoSeek"));
  ASSERT_TRUE(slider && list && seek);
  ASSERT_NE(dynamic_cast<DoubleSlider*>(m_root->FindChild("demoRange")), nullptr);
  EXPECT_EQ(list->GetChildren().size(), 40u);
  const std::vector<Step> widgets = {
      // Drag the slider's handle from 0 to the middle, then past the end and
      // off the slider (the drag keeps it), and release there.
      {Step::Move, "", 0.0f, 0.0f},
      {Step::Move, "demoSliderHandle", 0.5f, 0.5f},
      {Step::Down},
      {Step::Move, "demoSlider", 0.5f, 0.5f},
      {Step::Move, "demoSlider", 1.4f, 3.0f},
      {Step::Up},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      // Wheel over the list, then drag it up by half its height: the row
      // under the press gets no click.
      {Step::Move, "demoList", 0.4f, 0.5f},
      {Step::Scroll, "", 0, 0, 0, -1.0f},
      {Step::Frame, "", 0, 0, 0, 0.1f},
      {Step::Down},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      {Step::Move, "demoList", 0.4f, 0.7f},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      {Step::Move, "demoList", 0.4f, 1.0f},
      {Step::Up},
      {Step::Frame, "", 0, 0, 0, 0.016f},
      // The seek bar: a press at 30 %, dragged past its end.
      {Step::Move, "demoSeek", 0.3f, 0.5f},
      {Step::Down},
      {Step::Move, "demoSeek", 1.3f, 0.5f},
      {Step::Up},
      {Step::Frame, "", 0, 0, 0, 0.016f},
  };
  Replay(*m_root, m_events, Context(kWidth, kHeight)).Run(widgets);
  EXPECT_EQ(m_recorder->Take(), (std::vector<std::string>{
                                    "hover demo_slider 0 1",
                                    "action demo_slider level 0 1 0",
                                    "action demo_slider level 0 1 0",
                                    "action demo_slider level 0 1 0",
                                    "action demo_slider level 0 0 0",
                                    "hover demo_slider 0 0",
                                    "hover 1 0 1",
                                    "press demo_row 1 0",
                                    "hover 1 0 0",
                                    "hover demo_seek 0 1",
                                    "action demo_seek time 0 1 0",
                                    "action demo_seek time 0 1 0",
                                    "action demo_seek time 0 1 0",
                                    "action demo_seek time 0 0 0",
                                }));
  // The values they carried: the slider's middle, then its end (held past
  // it and released off it); the seek bar's 30 %, then its end.
  const auto& actions = m_recorder->actions;
  ASSERT_GE(actions.size(), 8u);
  const std::vector<float> expected = {5.0f, 10.0f, 10.0f, 10.0f, 0.3f, 1.0f, 1.0f, 1.0f};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actions[actions.size() - 8 + i].x, expected[i], 1e-5f) << i;
  EXPECT_EQ(slider->GetValue(), 10.0f);
  EXPECT_GT(list->GetScrollOffset(), 0.15f);
  EXPECT_EQ(seek->GetValue(), 1.0f);
}

}  // namespace

namespace {

using ShippedDocuments = VelmoraTest::GUITest;

TEST_F(ShippedDocuments, CheckBoxTemplateLoads) {
  std::unique_ptr<GUIWidget> entry(GUILoader::GetInstance().LoadDOC("CheckBoxTemplate.xml"));
  ASSERT_NE(entry, nullptr);
  // The option is the body's first child.
  ASSERT_FALSE(entry->GetChildren().empty());
  GUIWidget* option = entry->GetChildren()[0];
  auto* box = dynamic_cast<CheckBox*>(option->FindChild("CheckBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetChecked());
  EXPECT_NE(dynamic_cast<Label*>(option->FindChild("CheckBoxLabel")), nullptr);
  entry->Layout(Context(400, 100), 0.0f, true);
  EXPECT_NEAR(box->GetHalfSize().x, box->GetHalfSize().y, 1e-5f) << "a square box";
  // Every colour the shipped documents name is defined.
  for (const char* name :
       {"Background", "Panel", "Button", "Transparent", "KeyboardBase", "TextBackground",
        "AccentDark"})
    EXPECT_EQ(GUILoader::GetInstance().GetColorVariables().count(name), 1u) << name;
}

}  // namespace
