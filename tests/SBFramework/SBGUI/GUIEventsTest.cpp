// Buttons, check boxes and the keyboard driven by scripted pointers through
// a real event manager: what they publish, in order, and the shader inputs
// they keep in their materials.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Keyboard.h"

namespace {

using VelmoraTest::GUITest;
using Lines = std::vector<std::string>;

// On a 200 x 200 view (root area {-1, 1, 1, -1}):
//   button b   {-0.8, 0.8, -0.4, 0.4}, centre (-0.6, 0.6)
//   check c    { 0.2, 0.8,  0.6, 0.4}, centre ( 0.4, 0.6)
//   button far lies right of the root area, outside its clip
//   keyboard k {-1, -0.2, 1, -1}: (u, v) is at (-1 + 2u, -1 + 0.8v)
const char* const kDocument = R"(<?xml version="1.0"?>
<document><body name="root">
  <element name="b" class="Button" action="act" argument="bArg">
    <proxy shader="GUIButton"/>
    <position left.abs="0.2" width.abs="0.4" top.abs="0.2" height.abs="0.4"/>
  </element>
  <element name="c" class="CheckBox" action="tick" argument="cArg">
    <proxy shader="GUIButton"/>
    <position left.abs="1.2" width.abs="0.4" top.abs="0.2" height.abs="0.4"/>
  </element>
  <element name="far" class="Button" action="far" argument="farArg">
    <proxy shader="GUIButton"/>
    <position left.abs="2.5" width.abs="0.4" top.abs="0.2" height.abs="0.4"/>
  </element>
  <element name="k" class="Keyboard" action="virtual_keyboard_input">
    <proxy shader="GUIKeyboard" texture0="gui/Keyboard.pvr"/>
    <position left.abs="0" right.abs="0" bottom.abs="0" height.abs="0.8"/>
  </element>
</body></document>)";

class Pointers : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    WriteResource("events.xml", kDocument);
    UseOwnFolder();
    m_root.reset(GUILoader::GetInstance().LoadDOC("events.xml"));
    ASSERT_NE(m_root, nullptr);
    m_root->Layout(Context(200, 200), 0.0f, true);
    m_root->AttachEvents(&m_events, 255);
    m_button = static_cast<Button*>(m_root->FindChild("b"));
    m_check = static_cast<CheckBox*>(m_root->FindChild("c"));
    m_keyboard = static_cast<Keyboard*>(m_root->FindChild("k"));
  }
  void TearDown() override {
    m_root.reset();
    GUITest::TearDown();
  }
  void TypeAt(float u, float v, int pointer = 0) {
    Click(-1.0f + 2.0f * u, -1.0f + 0.8f * v, pointer);
  }
  static float Float(GUIWidget* widget, const char* name) {
    return widget->GetRenderProxy().GetMaterial()->GetFloat(name, -1.0f);
  }

  std::unique_ptr<GUIWidget> m_root;
  Button* m_button = nullptr;
  CheckBox* m_check = nullptr;
  Keyboard* m_keyboard = nullptr;
};

TEST_F(Pointers, AClickPublishesOnePressAndOneAction) {
  Click(-0.6f, 0.6f);
  EXPECT_EQ(m_recorder->Take(),
            (Lines{"hover bArg 0 1", "press act bArg 0", "action act bArg 0 1 0"}));
  ASSERT_EQ(m_recorder->actions.size(), 1u);
  EXPECT_EQ(m_recorder->actions[0].x, 0.0f);
  EXPECT_TRUE(m_recorder->actions[0].active);
  // Moving within the button publishes nothing more.
  Move(-0.55f, 0.65f);
  EXPECT_TRUE(m_recorder->Take().empty());
}

TEST_F(Pointers, LeavingBeforeTheReleaseCancelsTheClick) {
  Move(-0.6f, 0.6f);
  Press(true);
  Move(0.0f, 0.0f);
  Press(false);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1", "press act bArg 0", "hover bArg 0 0"}));
  // Coming back and releasing again: the press was dropped.
  Move(-0.6f, 0.6f);
  Press(false);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1"}));
}

TEST_F(Pointers, ReleaseByTheOtherPointerCompletesTheClick) {
  Move(-0.6f, 0.6f, 0);
  Move(-0.5f, 0.5f, 1);
  Press(true, 0);
  Press(false, 1);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1", "hover bArg 1 1", "press act bArg 0",
                                       "action act bArg 0 1 1"}));
}

TEST_F(Pointers, TwoPointersKeepTheirOwnHover) {
  Move(-0.6f, 0.6f, 0);
  Move(-0.6f, 0.6f, 1);
  Move(0.0f, 0.0f, 0);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1", "hover bArg 1 1", "hover bArg 0 0"}));
  EXPECT_FALSE(m_button->IsHovered(0));
  EXPECT_TRUE(m_button->IsHovered(1));
  EXPECT_TRUE(m_button->HasFocus());
  // The hover that remains is drawn as focus.
  m_target.reset();
  MakeTarget(200, 200);
  m_root->Draw(glm::mat4(1.0f), true);
  EXPECT_EQ(Float(m_button, "u_focus"), 1.0f);
  Move(0.0f, 0.0f, 1);
  m_root->Draw(glm::mat4(1.0f), true);
  EXPECT_EQ(Float(m_button, "u_focus"), 0.0f);
}

TEST_F(Pointers, CheckBoxTogglesAndItsShaderInputFollows) {
  EXPECT_EQ(Float(m_check, "u_checked"), 0.0f);
  EXPECT_EQ(Float(m_check, "u_enabled"), 1.0f);
  Click(0.4f, 0.6f);
  EXPECT_TRUE(m_check->GetChecked());
  EXPECT_EQ(Float(m_check, "u_checked"), 1.0f);
  Press(true);
  Press(false);
  EXPECT_FALSE(m_check->GetChecked());
  EXPECT_EQ(Float(m_check, "u_checked"), 0.0f);
  // No hover or press events from a check box; value true then false, not active.
  EXPECT_EQ(m_recorder->Take(), (Lines{"action tick cArg 1 0 0", "action tick cArg 0 0 0"}));
}

TEST_F(Pointers, DisabledWidgetsIgnoreThePointer) {
  m_button->SetEnabled(false);
  m_check->SetEnabled(false);
  EXPECT_EQ(Float(m_button, "u_enabled"), 0.0f);
  EXPECT_EQ(Float(m_check, "u_enabled"), 0.0f);
  Click(-0.6f, 0.6f);
  Click(0.4f, 0.6f);
  EXPECT_TRUE(m_recorder->Take().empty());
  EXPECT_FALSE(m_check->GetChecked());
  m_button->SetEnabled(true);
  m_check->SetEnabled(true);
  EXPECT_EQ(Float(m_button, "u_enabled"), 1.0f);
  Click(-0.6f, 0.6f);
  EXPECT_EQ(m_recorder->Take().size(), 3u);
}

TEST_F(Pointers, DisablingWhileHoveredDropsTheHover) {
  Move(-0.6f, 0.6f);
  m_root->SetInteractive(false);
  Move(-0.59f, 0.6f);
  Press(true);
  Press(false);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1", "hover bArg 0 0"}));
  m_root->SetInteractive(true);
  Click(-0.6f, 0.6f);
  EXPECT_EQ(m_recorder->Take().size(), 3u);
}

TEST_F(Pointers, AWidgetOutsideItsClipNeverHovers) {
  GUIWidget* far = m_root->FindChild("far");
  const glm::vec2 centre = far->GetCentre();
  ASSERT_GT(centre.x, 1.0f);
  Click(centre.x, centre.y);
  EXPECT_TRUE(m_recorder->Take().empty());
  EXPECT_FALSE(far->IsHovered(0));
}

TEST_F(Pointers, TheFarAwayMoveOfAViewChangeDropsHoverAndPress) {
  Move(-0.6f, 0.6f);
  Press(true);
  // The pointer moved to another view: this view hears the far-away move
  // and a release.
  Move(FLT_MAX, FLT_MAX);
  Press(false);
  EXPECT_EQ(m_recorder->Take(), (Lines{"hover bArg 0 1", "press act bArg 0", "hover bArg 0 0"}));
  EXPECT_FALSE(m_button->IsPressed());
  EXPECT_EQ(m_keyboard->GetIntersects(), glm::vec4(-1.0f));
}

TEST_F(Pointers, DetachedOrDeletedWidgetsHearNothing) {
  m_root->DetachEvents();
  Click(-0.6f, 0.6f);
  EXPECT_TRUE(m_recorder->Take().empty());
  m_root->AttachEvents(&m_events, 255);
  // A copy shares nothing with the event manager until it is attached.
  std::unique_ptr<GUIWidget> copy(m_root->Clone());
  Click(-0.6f, 0.6f);
  EXPECT_EQ(m_recorder->Take().size(), 3u) << "only the original answers";
  copy->AttachEvents(&m_events, 255);
  Move(0.0f, 0.0f);
  Click(-0.6f, 0.6f);
  EXPECT_EQ(m_recorder->Take().size(), 7u) << "hover off once, then both answer the click";
  copy.reset();
  m_root.reset();
  Click(-0.6f, 0.6f);
  EXPECT_TRUE(m_recorder->Take().empty());
}

TEST_F(Pointers, MaskSelectsTheWidgets) {
  m_root->DetachEvents();
  m_root->AttachEvents(&m_events, 0x100);
  Click(-0.6f, 0.6f);
  EXPECT_TRUE(m_recorder->Take().empty()) << "pointer events on mask 255 do not reach mask 0x100";
  m_events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{-0.6f, 0.6f, 0}, 0x100);
  EXPECT_TRUE(m_recorder->Take().empty()) << "published on 0x100: the recorder listens on 255";
  EXPECT_TRUE(m_button->IsHovered(0));
}

struct KeyCase {
  float u, v;
  bool shift;
  const char* typed;
};

TEST_F(Pointers, KeyboardTypesTheKeyUnderThePointer) {
  const KeyCase cases[] = {
      {0.5f, 0.9f, false, "7"},   {0.5f, 0.9f, true, "&"},   {0.0831f, 0.1f, false, " "},
      {0.99f, 0.01f, false, "`"}, {0.99f, 0.01f, true, "~"}, {0.01f, 0.99f, false, "1"},
      {0.3f, 0.4f, false, "f"},   {0.3f, 0.4f, true, "F"},   {0.9f, 0.3f, true, "\""},
  };
  for (const KeyCase& c : cases) {
    if (m_keyboard->GetShift() != c.shift) TypeAt(0.05f, 0.1f);
    m_recorder->Take();
    m_recorder->actions.clear();
    TypeAt(c.u, c.v);
    ASSERT_EQ(m_recorder->actions.size(), 1u) << c.u << "," << c.v;
    const auto& action = m_recorder->actions[0];
    EXPECT_EQ(action.action, "virtual_keyboard_input");
    EXPECT_EQ(action.argument, c.typed) << c.u << "," << c.v << " shift " << c.shift;
    EXPECT_TRUE(action.active);
    EXPECT_EQ(action.pointer, 0);
  }
}

TEST_F(Pointers, ShiftTogglesWithoutPublishing) {
  const auto& material = m_keyboard->GetRenderProxy().GetMaterial();
  const SBParameter* selector = material->GetMaterial()->GetParameter("u_switch");
  ASSERT_NE(selector, nullptr);
  auto current = [&] {
    glm::mat4x2 value;
    std::memcpy(&value, material->GetValueBlock().data() + selector->GetOffset(), sizeof(value));
    return value;
  };
  EXPECT_EQ(current(), Keyboard::LowerCaseSwitch());
  TypeAt(0.05f, 0.1f);
  EXPECT_TRUE(m_keyboard->GetShift());
  EXPECT_EQ(current(), Keyboard::UpperCaseSwitch());
  TypeAt(0.05f, 0.1f, 1);
  EXPECT_FALSE(m_keyboard->GetShift());
  EXPECT_EQ(current(), Keyboard::LowerCaseSwitch());
  EXPECT_TRUE(m_recorder->Take().empty());
}

TEST_F(Pointers, KeyboardIntersectsPerPointer) {
  Move(0.0f, -0.6f, 0);          // u 0.5, v 0.5
  Move(0.5f, -0.2f - 0.08f, 1);  // u 0.75, v 0.9
  const glm::vec4 both = m_keyboard->GetIntersects();
  EXPECT_NEAR(both.x, 0.5f, 1e-5f);
  EXPECT_NEAR(both.y, 0.5f, 1e-5f);
  EXPECT_NEAR(both.z, 0.75f, 1e-5f);
  EXPECT_NEAR(both.w, 0.9f, 1e-5f);
  Move(0.0f, 0.5f, 1);  // pointer 1 leaves the keyboard
  EXPECT_EQ(m_keyboard->GetIntersects(), glm::vec4(0.5f, 0.5f, -1.0f, -1.0f));
  const auto& material = m_keyboard->GetRenderProxy().GetMaterial();
  const SBParameter* parameter = material->GetMaterial()->GetParameter("u_intersects");
  ASSERT_NE(parameter, nullptr);
  glm::vec4 stored;
  std::memcpy(&stored, material->GetValueBlock().data() + parameter->GetOffset(), sizeof(stored));
  EXPECT_EQ(stored, glm::vec4(0.5f, 0.5f, -1.0f, -1.0f));
}

TEST_F(Pointers, AReleaseWithoutAPressTypesNothing) {
  Move(0.0f, -0.6f);
  Press(false);
  // Pressed elsewhere, released over the keyboard.
  Move(0.0f, 0.5f);
  Press(true);
  Move(0.0f, -0.6f);
  Press(false);
  EXPECT_TRUE(m_recorder->actions.empty());
}

}  // namespace
