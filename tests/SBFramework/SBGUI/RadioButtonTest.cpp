// Radio groups with the shipped option template, driven by scripted pointers
// through a real event manager: placement, colours, selection by click and
// by call, hidden options, label sides and refused input.
#include <gtest/gtest.h>

#include <set>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBMaterials/SBMaterial.h"

namespace {

using VelmoraTest::GUITest;
using Lines = std::vector<std::string>;

class RadioGroup : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    UseShippedGUI();
    m_group = std::make_unique<RadioButton>("pick", "group");
    for (int kind : {AnchorTerm::LEFT, AnchorTerm::RIGHT, AnchorTerm::TOP, AnchorTerm::BOTTOM})
      m_group->AddAnchor(kind, AnchorTerm::ABS, 0.0f);
  }
  void TearDown() override {
    m_group.reset();
    GUITest::TearDown();
  }
  void LayOut() { m_group->Layout(Context(800, 800), 0.0f, true); }
  // A click in the middle of option i's box.
  void ClickOption(int i, int pointer = 0) {
    LayOut();
    const Rect r = m_group->GetOptionBox(i)->GetRect();
    Click(0.5f * (r.left + r.right), 0.5f * (r.top + r.bottom), pointer);
  }
  std::vector<int> Checked() const {
    std::vector<int> on;
    for (int i = 0; i < m_group->GetCount(); ++i)
      if (m_group->GetOptionBox(i)->GetChecked()) on.push_back(i);
    return on;
  }
  static float Anchor(GUIWidget* widget, int kind) {
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == kind) return term.unit == AnchorTerm::REL ? term.value : -999.0f;
    return -1.0f;
  }
  static glm::vec4 AsProxyColour(const glm::vec4& colour) {
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetInstanceColor();
  }

  std::unique_ptr<RadioButton> m_group;
};

TEST_F(RadioGroup, OptionsFillTheGridColumnByColumn) {
  m_group->SetItems(glm::ivec2(2, 2), 0, {"A", "B", "C"}, glm::vec4(-1.0f));
  ASSERT_EQ(m_group->GetChildren().size(), 3u);
  const float expected[3][2] = {{0, 0}, {0, 50}, {50, 0}};
  for (int i = 0; i < 3; ++i) {
    GUIWidget* option = m_group->GetChildren()[static_cast<size_t>(i)];
    EXPECT_FLOAT_EQ(Anchor(option, AnchorTerm::LEFT), expected[i][0]) << i;
    EXPECT_FLOAT_EQ(Anchor(option, AnchorTerm::TOP), expected[i][1]) << i;
    EXPECT_EQ(m_group->GetOptionLabel(i)->GetText(), std::string(1, static_cast<char>('A' + i)));
    EXPECT_TRUE(m_group->GetOptionLabel(i)->IsTextChanged());
    EXPECT_EQ(m_group->GetOptionBox(i)->GetAction(), "pick");
    EXPECT_EQ(m_group->GetOptionBox(i)->GetArgument(), std::to_string(i));
  }
  LayOut();
  // On the 2 x 2 area of the view: option 2 is right of option 0, option 1 below it.
  const Rect r0 = m_group->GetChildren()[0]->GetRect();
  const Rect r1 = m_group->GetChildren()[1]->GetRect();
  const Rect r2 = m_group->GetChildren()[2]->GetRect();
  EXPECT_NEAR(r0.left, -1.0f, 1e-5f);
  EXPECT_NEAR(r0.top, 1.0f, 1e-5f);
  EXPECT_NEAR(r1.top, 0.0f, 1e-5f);
  EXPECT_NEAR(r2.left, 0.0f, 1e-5f);
  EXPECT_EQ(Checked(), (std::vector<int>{0}));
  EXPECT_EQ(m_group->GetGrid(), glm::ivec2(2, 2));
  // Each box shows its own state: the options do not share one material.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_group->GetOptionBox(i)->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1),
              i == 0 ? 1.0f : 0.0f)
        << i;
  m_group->SetSelectedIndex(2);
  EXPECT_EQ(m_group->GetOptionBox(0)->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1),
            0.0f);
  EXPECT_EQ(m_group->GetOptionBox(2)->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1),
            1.0f);
}

TEST_F(RadioGroup, MinusOneEverywhereTakesTheAccentColour) {
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentDark");
  ASSERT_NE(accent, glm::vec4(0.0f));
  m_group->SetItems(glm::ivec2(3, 1), 1, {"A", "B", "C"}, glm::vec4(-1.0f));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_group->GetOptionBox(i)->GetRenderProxy().GetInstanceColor(), AsProxyColour(accent));
  const glm::vec4 given(-1.0f, -1.0f, -1.0f, 0.5f);
  m_group->SetItems(glm::ivec2(3, 1), 1, {"A", "B", "C"}, given);
  // Passed on as given (the proxy raises -1 to 2.2, which is no number).
  EXPECT_EQ(m_group->GetOptionBox(0)->GetRenderProxy().GetInstanceColor().a, 0.5f);
  EXPECT_NE(m_group->GetOptionBox(0)->GetRenderProxy().GetInstanceColor(), AsProxyColour(accent));
  // One colour per option.
  m_group->SetItems(glm::ivec2(3, 1), 1, {"A", "B", "C"},
                    std::vector<glm::vec4>{{1, 0, 0, 1}, {0, 1, 0, 1}, {-1, -1, -1, -1}});
  EXPECT_EQ(m_group->GetOptionBox(1)->GetRenderProxy().GetInstanceColor(),
            AsProxyColour({0, 1, 0, 1}));
  EXPECT_EQ(m_group->GetOptionBox(2)->GetRenderProxy().GetInstanceColor().a, -1.0f)
      << "no accent rule in this form";
}

TEST_F(RadioGroup, AReleaseSelectsTheOptionAndLeavesOneBoxChecked) {
  m_group->SetItems(glm::ivec2(4, 1), 0, {"A", "B", "C", "D"}, glm::vec4(-1.0f));
  m_group->AttachEvents(&m_events, 255);
  ClickOption(2);
  EXPECT_EQ(m_group->GetSelectedIndex(), 2);
  EXPECT_EQ(Checked(), (std::vector<int>{2}));
  Lines lines = m_recorder->Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "action pick 2 1 0 0");
  // Releasing on the selected option keeps it (its box unchecked itself).
  ClickOption(2);
  EXPECT_EQ(m_group->GetSelectedIndex(), 2);
  EXPECT_EQ(Checked(), (std::vector<int>{2}));
  // The second pointer works the same way.
  ClickOption(3, 1);
  EXPECT_EQ(m_group->GetSelectedIndex(), 3);
  EXPECT_EQ(Checked(), (std::vector<int>{3}));
  // A release away from every box changes nothing.
  Click(5.0f, 5.0f);
  EXPECT_EQ(Checked(), (std::vector<int>{3}));
}

TEST_F(RadioGroup, OptionThreePublishesTheGroupActionWithArgumentThree) {
  m_group->SetItems(glm::ivec2(2, 2), 0, {"A", "B", "C", "D"}, glm::vec4(-1.0f));
  m_group->AttachEvents(&m_events, 255);
  m_recorder->Take();
  ClickOption(3);
  ASSERT_EQ(m_recorder->actions.size(), 1u);
  EXPECT_EQ(m_recorder->actions[0].action, "pick");
  EXPECT_EQ(m_recorder->actions[0].argument, "3");
}

// Options made while the group is attached still register before it.
TEST_F(RadioGroup, OptionsMadeAfterAttachingStillSelect) {
  m_group->AttachEvents(&m_events, 255);
  m_group->SetItems(glm::ivec2(2, 1), 0, {"A", "B"}, glm::vec4(-1.0f));
  ClickOption(1);
  EXPECT_EQ(m_group->GetSelectedIndex(), 1);
  m_group->SetItems(glm::ivec2(3, 1), 0, {"A", "B", "C"}, glm::vec4(-1.0f));
  ClickOption(2);
  EXPECT_EQ(m_group->GetSelectedIndex(), 2);
  EXPECT_EQ(Checked(), (std::vector<int>{2}));
}

TEST_F(RadioGroup, HideLastOptionsHidesAndDisables) {
  m_group->SetItems(glm::ivec2(4, 1), 0, {"A", "B", "C", "D"}, glm::vec4(-1.0f));
  m_group->AttachEvents(&m_events, 255);
  m_group->HideLastOptions(2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m_group->GetChildren()[static_cast<size_t>(i)]->IsVisible(), i < 2) << i;
    EXPECT_EQ(m_group->GetOptionBox(i)->IsInteractive(), i < 2) << i;
  }
  ClickOption(3);
  EXPECT_EQ(m_group->GetSelectedIndex(), 0);
  m_group->HideLastOptions(0);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(m_group->GetChildren()[static_cast<size_t>(i)]->IsVisible());
  ClickOption(3);
  EXPECT_EQ(m_group->GetSelectedIndex(), 3);
}

// The same number of items with other texts shows the new texts and colours.
TEST_F(RadioGroup, NewItemsOfTheSameCountAreShown) {
  m_group->SetItems(glm::ivec2(3, 1), 0, {"A", "B", "C"}, glm::vec4(1, 0, 0, 1));
  const std::vector<GUIWidget*> before = m_group->GetChildren();
  m_group->SetItems(glm::ivec2(1, 3), 2, {"X", "Y", "Z"}, glm::vec4(0, 0, 1, 1));
  EXPECT_EQ(m_group->GetChildren(), before) << "the options are kept";
  EXPECT_EQ(m_group->GetOptionLabel(0)->GetText(), "X");
  EXPECT_EQ(m_group->GetOptionLabel(2)->GetText(), "Z");
  EXPECT_EQ(Checked(), (std::vector<int>{2}));
  EXPECT_EQ(m_group->GetOptionBox(1)->GetRenderProxy().GetInstanceColor(),
            AsProxyColour({0, 0, 1, 1}));
  // Now one row of three columns.
  EXPECT_FLOAT_EQ(Anchor(m_group->GetChildren()[1], AnchorTerm::LEFT), 100.0f / 3.0f);
  EXPECT_FLOAT_EQ(Anchor(m_group->GetChildren()[1], AnchorTerm::TOP), 0.0f);
  EXPECT_EQ(m_group->GetChildren()[1]->GetAnchors().size(), before[1]->GetAnchors().size())
      << "anchors replaced, not added";
}

TEST_F(RadioGroup, SelectingByCallMovesTheCheckMarkOnly) {
  m_group->SetItems(glm::ivec2(3, 1), 0, {"A", "B", "C"}, glm::vec4(-1.0f));
  m_group->AttachEvents(&m_events, 255);
  m_recorder->Take();
  m_group->SetSelectedIndex(0);
  EXPECT_EQ(Checked(), (std::vector<int>{0}));
  m_group->SetSelectedIndex(2);
  EXPECT_EQ(m_group->GetSelectedIndex(), 2);
  EXPECT_EQ(Checked(), (std::vector<int>{2}));
  EXPECT_TRUE(m_recorder->Take().empty());
  VelmoraTest::RecordingSink sink;
  m_group->SetSelectedIndex(7);
  EXPECT_EQ(m_group->GetSelectedIndex(), 2);
  EXPECT_TRUE(sink.Contains("option 7 does not exist")) << sink.Text();
}

TEST_F(RadioGroup, AGridWithoutRowsOrColumnsIsRefused) {
  for (const glm::ivec2 grid : {glm::ivec2(0, 2), glm::ivec2(2, 0), glm::ivec2(-1, 1)}) {
    VelmoraTest::RecordingSink sink;
    m_group->SetItems(grid, 0, {"A", "B"}, glm::vec4(-1.0f));
    EXPECT_TRUE(m_group->GetChildren().empty());
    EXPECT_EQ(m_group->GetCount(), 0);
    EXPECT_TRUE(sink.Contains("refused")) << sink.Text();
  }
  m_group->SetItems(glm::ivec2(1, 1), 0, {}, glm::vec4(-1.0f));
  EXPECT_TRUE(m_group->GetChildren().empty());
}

TEST_F(RadioGroup, LabelSidesMoveTheLabelAnchors) {
  m_group->SetItems(glm::ivec2(2, 1), 0, {"A", "B"}, glm::vec4(-1.0f));
  struct Case {
    int side;
    float left, top;
  };
  for (const Case c :
       {Case{1, -75, 0}, Case{4, 0, -60}, Case{5, 0, 60}, Case{2, 75, 0}, Case{0, 75, 0}}) {
    m_group->SetLabelSide(c.side);
    for (int i = 0; i < 2; ++i) {
      float left = -1, top = -1;
      for (const AnchorTerm& term : m_group->GetOptionLabel(i)->GetAnchors()) {
        if (term.kind == AnchorTerm::LEFT && term.unit == AnchorTerm::PT) left = term.value;
        if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) top = term.value;
      }
      EXPECT_EQ(left, c.left) << c.side;
      EXPECT_EQ(top, c.top) << c.side;
    }
  }
}

TEST_F(RadioGroup, InteractiveFalseIgnoresPointers) {
  m_group->SetItems(glm::ivec2(2, 1), 0, {"A", "B"}, glm::vec4(-1.0f));
  m_group->AttachEvents(&m_events, 255);
  m_group->SetInteractive(false);
  ClickOption(1);
  EXPECT_EQ(m_group->GetSelectedIndex(), 0);
  EXPECT_EQ(Checked(), (std::vector<int>{0}));
  m_group->SetInteractive(true);
  ClickOption(1);
  EXPECT_EQ(m_group->GetSelectedIndex(), 1);
}

TEST_F(RadioGroup, TheLoaderBuildsGroupsAndClonesKeepTheirState) {
  WriteResource("radio.xml", R"(<document><body name="root">
    <element name="modes" class="RadioButton" action="mode_changed" actor="SlidingButton">
      <position left.abs="0" top.abs="0" width.abs="1" height.abs="1"/>
    </element></body></document>)");
  UseOwnFolder();
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("radio.xml"));
  ASSERT_NE(root, nullptr);
  auto* group = dynamic_cast<RadioButton*>(root->FindChild("modes"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetAction(), "mode_changed");
  UseShippedGUI();
  group->SetItems(glm::ivec2(2, 1), 1, {"A", "B"}, glm::vec4(-1.0f));
  std::unique_ptr<GUIWidget> copy(root->Clone());
  auto* clone = dynamic_cast<RadioButton*>(copy->FindChild("modes"));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetSelectedIndex(), 1);
  EXPECT_EQ(clone->GetCount(), 2);
  EXPECT_EQ(clone->GetGrid(), glm::ivec2(2, 1));
  EXPECT_EQ(clone->GetAction(), "mode_changed");
  ASSERT_NE(clone->GetOptionBox(1), nullptr);
  EXPECT_TRUE(clone->GetOptionBox(1)->GetChecked());
}

// Cloned toggles and buttons keep their own state: each copy draws from a
// material instance of its own, starting from the source's values. A tree
// of a thousand of them is copied whole, every copy with its own instance.
TEST_F(RadioGroup, ClonedTogglesAndButtonsKeepTheirOwnState) {
  WriteResource("toggles.xml", R"(<document><body name="root">
    <element name="toggle" class="CheckBox" action="t" argument="a" checked="false">
      <proxy shader="GUIButton" color="1,1,1,1" radius="8"/>
      <position left.abs="0" top.abs="0" width.abs="1" height.abs="1"/>
    </element>
    <element name="button" class="Button" action="b" argument="a">
      <proxy shader="GUIButton" color="1,1,1,1" radius="8"/>
      <position left.abs="0" top.abs="1" width.abs="1" height.abs="1"/>
    </element></body></document>)");
  UseOwnFolder();
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("toggles.xml"));
  ASSERT_NE(root, nullptr);
  auto* toggle = dynamic_cast<CheckBox*>(root->FindChild("toggle"));
  auto* button = dynamic_cast<Button*>(root->FindChild("button"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(toggle->GetRenderProxy().GetMaterial(), nullptr);
  ASSERT_EQ(toggle->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1), 0.0f);
  std::unique_ptr<GUIWidget> copy(root->Clone());
  auto* toggleCopy = dynamic_cast<CheckBox*>(copy->FindChild("toggle"));
  auto* buttonCopy = dynamic_cast<Button*>(copy->FindChild("button"));
  ASSERT_NE(toggleCopy, nullptr);
  ASSERT_NE(buttonCopy, nullptr);
  toggleCopy->SetChecked(true);
  buttonCopy->SetEnabled(false);
  EXPECT_EQ(toggleCopy->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1), 1.0f);
  EXPECT_EQ(toggle->GetRenderProxy().GetMaterial()->GetFloat("u_checked", -1), 0.0f);
  EXPECT_EQ(buttonCopy->GetRenderProxy().GetMaterial()->GetFloat("u_enabled", -1), 0.0f);
  EXPECT_EQ(button->GetRenderProxy().GetMaterial()->GetFloat("u_enabled", -1), 1.0f);
  // The copy's own instance keeps the source's other values.
  EXPECT_EQ(toggleCopy->GetRenderProxy().GetMaterial()->GetMaterial(),
            toggle->GetRenderProxy().GetMaterial()->GetMaterial());

  GUIWidget many;
  for (int i = 0; i < 1000; ++i) many.AddChild(toggle->Clone());
  std::unique_ptr<GUIWidget> manyCopy(many.Clone());
  ASSERT_EQ(manyCopy->GetChildren().size(), 1000u);
  std::set<const SB::MaterialInstance*> instances;
  for (GUIWidget* child : manyCopy->GetChildren())
    instances.insert(child->GetRenderProxy().GetMaterial().get());
  for (GUIWidget* child : many.GetChildren())
    instances.insert(child->GetRenderProxy().GetMaterial().get());
  EXPECT_EQ(instances.size(), 2000u);
  many.DeleteChildren();
}

}  // namespace
