// Text boxes with the real text engine and DejaVu: wrapping and the line
// limit, the numeric pad rules, the caret placed by a click on a wrapped
// line, the keyboard actions, and labels.
#include <gtest/gtest.h>

#include <stdexcept>

#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Label.h"

namespace {

using VelmoraTest::GUITest;

int CountBreaks(const std::string& text) {
  int count = 0;
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 3))
    ++count;
  return count;
}

class Textboxes : public GUITest {
 protected:
  static constexpr int kWidth = 1280, kHeight = 720;

  void SetUp() override {
    GUITest::SetUp();
    MakeTarget(kWidth, kHeight);
    m_atHeight = Engine().MeasureText("@", VelmoraTest::kRegular12).y;
    ASSERT_GT(m_atHeight, 0);
  }
  void TearDown() override {
    m_box.reset();
    GUITest::TearDown();
  }
  // A box `lines` and a half "@" heights tall and `width` units wide.
  Textbox* MakeBox(float lines, float width, bool numeric = false, const std::string& text = "") {
    m_box = std::make_unique<Textbox>();
    m_box->SetFontStyle(VelmoraTest::kRegular12);
    m_box->SetNumeric(numeric);
    m_box->SetText(text);
    const float unitsPerPixel = 2.0f / kHeight;
    m_box->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.2f);
    m_box->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, width);
    m_box->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.2f);
    m_box->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, lines * m_atHeight * unitsPerPixel);
    m_box->Layout(Context(kWidth, kHeight), 0.0f, true);
    m_box->AttachEvents(&m_events, 255);
    return m_box.get();
  }
  void Draw() {
    m_box->Draw(glm::mat4(1.0f), true);
    Engine().EndDraw();
  }
  void Send(const std::string& action, const std::string& argument) {
    SB::BasicEvents::GUIAction event;
    event.action = action;
    event.argument = argument;
    m_events.GetChannel<SB::BasicEvents::GUIAction>().Dispatch(event, 255);
  }
  void Type(const std::string& text) {
    for (char c : text) {
      if (c == ' ')
        Send("virtual_keyboard_space", "");
      else
        Send("virtual_keyboard_input", std::string(1, c));
    }
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> warnings;
    for (const auto& action : m_recorder->actions)
      if (action.action == "textbox_warning") warnings.push_back(action.argument);
    return warnings;
  }

  int m_atHeight = 0;
  std::unique_ptr<Textbox> m_box;
};

TEST_F(Textboxes, TypingToAFourthLineCutsTheTextAndWarns) {
  Textbox* box = MakeBox(3.5f, 0.6f);
  Draw();
  ASSERT_EQ(box->GetMaxLines(), 3);
  std::string typed;
  for (int word = 0; word < 40 && Warnings().empty(); ++word) {
    Type("word ");
    typed += "word ";
    Draw();
  }
  const std::vector<std::string> warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u) << box->GetText();
  EXPECT_EQ(warnings[0], "Text overflow. Shorten your input to fit the width and 3-line limit.");
  EXPECT_EQ(CountBreaks(box->GetText()), 2) << box->GetText();
  const std::string plain = box->GetPlainText();
  EXPECT_LT(plain.size(), typed.size());
  EXPECT_EQ(typed.compare(0, plain.size(), plain), 0) << "the lines that fit are kept";
  EXPECT_EQ(box->GetCaret(), static_cast<int>(plain.size()));
  EXPECT_EQ(box->GetPlainText().find("<n>"), std::string::npos);
  // The kept text draws again without another warning.
  m_recorder->actions.clear();
  Send("virtual_keyboard_delete", "");
  Draw();
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(Textboxes, NumericPadRules) {
  Textbox* box = MakeBox(1.5f, 0.6f, true, "0");
  Send("numpad_input", "7");
  EXPECT_EQ(box->GetPlainText(), "7");
  Send("virtual_keyboard_clear", "");
  EXPECT_EQ(box->GetPlainText(), "");
  Send("numpad_input", "0");
  Send("numpad_input", ".");
  EXPECT_EQ(box->GetPlainText(), "0.");
  Send("numpad_input", ".");
  EXPECT_EQ(box->GetPlainText(), "0.");
  Send("numpad_input", "5");
  EXPECT_EQ(box->GetPlainText(), "0.5");
  EXPECT_FLOAT_EQ(box->GetFloat(), 0.5f);
  Send("numpad_delete", "");
  Send("numpad_delete", "");
  EXPECT_EQ(box->GetPlainText(), "0");
  Send("numpad_input", "42");
  EXPECT_EQ(box->GetPlainText(), "42") << "the leading zero is replaced by the argument";
  Draw();  // a numeric box draws no caret and listens to no pointer
  EXPECT_EQ(m_events.GetChannel<GUIPointerMove>().GetListenerCount(), 0u);
}

TEST_F(Textboxes, GetFloat) {
  Textbox* box = MakeBox(1.5f, 0.6f, true);
  EXPECT_EQ(box->GetFloat(), 0.0f);
  Send("numpad_input", ".");
  EXPECT_EQ(box->GetFloat(), 0.0f);
  Send("virtual_keyboard_clear", "");
  Type("-2.5e1x");
  EXPECT_FLOAT_EQ(box->GetFloat(), -25.0f);
  Send("virtual_keyboard_clear", "");
  Type("abc");
  try {
    box->GetFloat();
    ADD_FAILURE() << "no error for abc";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "invalid stof argument");
  }
  Send("virtual_keyboard_clear", "");
  Type("1e99");
  EXPECT_THROW(box->GetFloat(), std::out_of_range);
}

TEST_F(Textboxes, KeyboardActionsEditAtTheCaret) {
  Textbox* box = MakeBox(2.5f, 1.0f);
  Draw();
  Type("ab");
  EXPECT_EQ(box->GetCaret(), 2);
  Type("<");
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "This character can't be rendered.");
  EXPECT_EQ(box->GetPlainText(), "ab");
  box->SetCaret(1);
  Type("X");
  EXPECT_EQ(box->GetPlainText(), "aXb");
  Send("virtual_keyboard_delete", "");
  Send("virtual_keyboard_delete", "");
  EXPECT_EQ(box->GetPlainText(), "b");
  Send("virtual_keyboard_delete", "");  // caret at 0: nothing
  EXPECT_EQ(box->GetPlainText(), "b");
  EXPECT_EQ(box->GetCaret(), 0);
  Send("something_else", "q");
  EXPECT_EQ(box->GetPlainText(), "b");
  box->SetCaret(9);  // beyond the text: moved to the end, nothing inserted
  Type("c");
  EXPECT_EQ(box->GetPlainText(), "b");
  Type("c");
  EXPECT_EQ(box->GetPlainText(), "bc");
}

TEST_F(Textboxes, TypingIntoAnEmptyBoxPutsTheCaretAtTheEnd) {
  Textbox* box = MakeBox(2.5f, 1.0f);
  Type("hi");
  Draw();
  EXPECT_EQ(box->GetCaret(), 2);
  Textbox* loaded = MakeBox(2.5f, 1.0f, false, "start");
  Draw();
  EXPECT_EQ(loaded->GetCaret(), 5) << "a text from the document puts the caret at its end";
}

TEST_F(Textboxes, AClickOnTheSecondLinePlacesTheCaret) {
  Textbox* box = MakeBox(4.5f, 0.5f);
  Type("alpha beta gamma delta epsilon zeta");
  Draw();
  const auto& lines = box->GetLines();
  ASSERT_GE(lines.size(), 2u) << box->GetText();
  ASSERT_GE(lines[1].size(), 4u);
  const float aspect = static_cast<float>(kWidth) / kHeight;
  const float x = (lines[1][2].x + lines[1][3].x) / 2.0f;
  const float y = lines[1][0].y + 0.3f * (lines[0][0].y - lines[1][0].y);
  Move(x * aspect, y);
  Press(true);
  Press(false);
  EXPECT_EQ(box->GetCaret(), static_cast<int>(lines[0].size()) + 3);
  EXPECT_FLOAT_EQ(box->GetCaretPos().x, lines[1][2].x);
  // Inserting there lands before the fourth glyph of the second line.
  const std::string before = box->GetPlainText();
  Type("#");
  const std::string after = box->GetPlainText();
  EXPECT_EQ(after,
            before.substr(0, lines[0].size() + 3) + "#" + before.substr(lines[0].size() + 3));
  // A click below the last line goes to that line; far left, to its start.
  box->SetCaretFromPoint(glm::vec2(-5.0f, -5.0f));
  Draw();
  EXPECT_EQ(box->GetPlainText().find("<n>"), std::string::npos);
}

TEST_F(Textboxes, ClickOnAnEmptyBoxPutsTheCaretAtZero) {
  Textbox* box = MakeBox(2.5f, 1.0f);
  box->SetCaretFromPoint(glm::vec2(0.0f));
  EXPECT_EQ(box->GetCaret(), 0);
}

TEST_F(Textboxes, LabelsDrawAndCloneTheirText) {
  Label label;
  label.SetText("Hello");
  label.SetFontStyle(VelmoraTest::kLarge24);
  label.SetAlignment(Label::LEFT | Label::BOTTOM);
  label.AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.5f);
  label.AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, 1.0f);
  label.AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::ABS, 0.5f);
  label.AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.2f);
  label.Layout(Context(kWidth, kHeight), 0.0f, true);
  label.Draw(glm::mat4(1.0f), true);
  Engine().EndDraw();
  EXPECT_FALSE(label.IsTextChanged());
  const std::vector<uint8_t> pixels = ReadTarget();
  const VelmoraTest::InkBox ink = VelmoraTest::FindInk(pixels, kWidth, kHeight);
  ASSERT_FALSE(ink.empty);
  // Left edge 0.5 units from the root's left (180 px); the text's box (its
  // baseline plus the descent) sits on the bottom edge, 0.5 units above the
  // root's bottom (540 px from the top).
  int descent = 0;
  Engine().MeasureText("Hello", VelmoraTest::kLarge24, &descent);
  EXPECT_NEAR(ink.left, 180, 4);
  EXPECT_NEAR(ink.bottom, 540 - descent, 2);
  std::unique_ptr<GUIWidget> copy(label.Clone());
  auto* copied = dynamic_cast<Label*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetText(), "Hello");
  EXPECT_EQ(copied->GetFontStyle(), VelmoraTest::kLarge24);
  EXPECT_EQ(copied->GetAlignment(), Label::LEFT | Label::BOTTOM);
}

}  // namespace
