// The shipped demonstration menu: drawn at 1280 x 720 against its reviewed
// reference picture, and driven by a replayed table of pointer events
// (move, down, up, scroll, frame step) through the real event manager.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Keyboard.h"
#include "SBFramework/SBGUI/Label.h"

namespace {

using VelmoraTest::GUITest;

constexpr int kWidth = 1280, kHeight = 720;

// One step of a replayed interaction. Positions name a widget and a point of
// it in (u, v), 0..1 from its left and bottom edges, resolved when the step
// runs; a move with an empty widget name goes to (u, v) in GUI space.
struct Step {
  enum Kind { Move, Down, Up, Scroll, Frame } kind;
  const char* widget = "";
  float u = 0.0f, v = 0.0f;
  int pointer = 0;
  float amount = 0.0f;  // scroll delta or frame dt
};

// Replays steps against a loaded tree: pointer steps are published on the
// event manager as a view publishes them; a frame step lays the tree out
// with its dt and draws it.
class Replay {
 public:
  Replay(GUIWidget& root, SB::EventManager& events, const LayoutContext& ctx)
      : m_root(root), m_events(events), m_ctx(ctx) {}

  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Move: {
          glm::vec2 at(step.u, step.v);
          if (*step.widget) {
            GUIWidget* widget = m_root.FindChild(step.widget);
            ASSERT_NE(widget, nullptr) << step.widget;
            const Rect rect = widget->GetRect();
            at = glm::vec2(rect.left + step.u * (rect.right - rect.left),
                           rect.bottom + step.v * (rect.top - rect.bottom));
          }
          m_events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{at.x, at.y, step.pointer},
                                                         255);
          break;
        }
        case Step::Down:
        case Step::Up:
          m_events.GetChannel<GUIPointerButton>().Dispatch(
              GUIPointerButton{step.kind == Step::Down, false, step.pointer}, 255);
          break;
        case Step::Scroll:
          m_events.GetChannel<GUIScroll>().Dispatch(GUIScroll{step.amount, true, step.pointer},
                                                    255);
          break;
        case Step::Frame:
          m_root.Layout(m_ctx, step.amount, true);
          m_root.Draw(Projection(), true);
          TextEngine::GetInstance().EndDraw();
          break;
      }
    }
  }

  // The view's projection: x scaled by height / width.
  static glm::mat4 Projection() {
    return glm::scale(glm::mat4(1.0f), glm::vec3(static_cast<float>(kHeight) / kWidth, 1.0f, 1.0f));
  }

 private:
  GUIWidget& m_root;
  SB::EventManager& m_events;
  LayoutContext m_ctx;
};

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
}

}  // namespace

namespace {

using ShippedDocuments = VelmoraTest::GUITest;

TEST_F(ShippedDocuments, CheckBoxTemplateLoads) {
  std::unique_ptr<GUIWidget> entry(GUILoader::GetInstance().LoadDOC("CheckBoxTemplate.xml"));
  ASSERT_NE(entry, nullptr);
  auto* box = dynamic_cast<CheckBox*>(entry->FindChild("checkBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetChecked());
  EXPECT_NE(dynamic_cast<Label*>(entry->FindChild("label")), nullptr);
  entry->Layout(Context(400, 100), 0.0f, true);
  EXPECT_NEAR(box->GetHalfSize().x, box->GetHalfSize().y, 1e-5f) << "a square box";
  // Every colour the shipped documents name is defined.
  for (const char* name :
       {"Background", "Panel", "Button", "Transparent", "KeyboardBase", "TextBackground"})
    EXPECT_EQ(GUILoader::GetInstance().GetColorVariables().count(name), 1u) << name;
}

}  // namespace
