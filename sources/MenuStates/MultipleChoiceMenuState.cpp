/*
 * Runs a page that asks one question and offers its answers as rows of a scroll list. SetQuestion
 * rebuilds the rows from two templates, and Update later gives them their wrapped texts, heights
 * and colours. A click on a row only stores that row's answer text; the submit action hands it to
 * the callback. The choice is held as text, not as an index, and rows are matched against it by
 * comparison. Build has to run before SetQuestion, which finds the list in the document Build
 * loads.
 */
#include "MenuStates/MultipleChoiceMenuState.h"

#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"

namespace {

// Anchor kinds and units of the layout.
constexpr int kLeft = 1, kRight = 2, kTop = 4, kHeight = 6;
constexpr int kAbs = 0, kPt = 2;
// Where the rows stand before their first layout, and the list's length
// then: one row pitch per row.
constexpr float kProvisionalPitch = 85.0f;

// Drops the anchors the clone brought from its template, then spans the row from left to right.
// LayOutRow later moves the row through the top anchor set here.
void PlaceRow(GUIWidget* row, float top) {
  row->ClearAnchors();
  row->AddAnchor(kLeft, kAbs, 0.0f);
  row->AddAnchor(kTop, kPt, top);
  row->AddAnchor(kRight, kAbs, 0.0f);
}

// Null means the row has no answer button, which is how Update passes over the question row. The
// result points at the button's argument and is no copy, so it must not outlive the row.
const std::string* RowAnswer(GUIWidget* row) {
  auto* item = dynamic_cast<Button*>(row ? row->FindChild("MultipleChoiceItem") : nullptr);
  return item ? &item->GetArgument() : nullptr;
}

}  // namespace

MultipleChoiceMenuState::MultipleChoiceMenuState(MenuStateMachine* owner)
    : MenuState(owner, __FILE__, __LINE__) {
  // Both templates stay with this state until its destructor; the list only ever receives clones
  // of them.
  m_itemTemplate = GUILoader::GetInstance().LoadDOC("MultipleChoiceItemTemplate.xml");
  m_questionTemplate = GUILoader::GetInstance().LoadDOC("MultipleChoiceQuestionItemTemplate.xml");
}

MultipleChoiceMenuState::~MultipleChoiceMenuState() {
  delete m_itemTemplate;
  delete m_questionTemplate;
}

void MultipleChoiceMenuState::Build() {
  ListenForActions();
  m_root = GUILoader::GetInstance().LoadDOC("MultipleChoiceMenu.xml");
  // The argument is the answer text SetQuestion put on the row's button. The new colours follow in
  // the next Update.
  m_actions.Add("multiple_choice_action", [this](const SB::BasicEvents::GUIAction& e) {
    m_selectedAnswer = e.argument;
  });
  m_actions.Add("submit_action", [this](const SB::BasicEvents::GUIAction&) {
    // The button is dead while nothing is chosen; an empty choice is no
    // answer either way.
    if (m_selectedAnswer.empty() || !m_answerCallback) return;
    // A copy: the exercise may hand the page a new callback from inside.
    const std::function<void(std::string)> callback = m_answerCallback;
    // The answer is passed by value, so a SetQuestion call from inside the callback can replace
    // m_selectedAnswer without changing what the callback received.
    callback(m_selectedAnswer);
  });
}

// Shows a new question in place of the old one. A previousAnswer equal to one of the answers marks
// that row as chosen; an empty one leaves nothing chosen and the submit button inactive.
void MultipleChoiceMenuState::SetQuestion(const std::vector<std::string>& answers,
                                          const std::string& question, int questionNumber,
                                          int questionCount, const std::string& previousAnswer) {
  m_options = answers;
  m_question = question;
  m_questionNumber = questionNumber;
  m_questionCount = questionCount;
  m_selectedAnswer = previousAnswer;
  auto* list = dynamic_cast<ScrollWindow*>(m_root ? m_root->FindChild("ScrollList") : nullptr);
  if (!list || !m_itemTemplate || !m_questionTemplate) return;
  // The old rows must go first: LayOutRow takes child 0 for the question and child k for
  // m_options[k - 1].
  list->DeleteChildren();
  GUIWidget* questionRow = m_questionTemplate->Clone();
  PlaceRow(questionRow, 0.0f);
  list->AddChild(questionRow);
  for (size_t i = 0; i < m_options.size(); ++i) {
    GUIWidget* row = m_itemTemplate->Clone();
    PlaceRow(row, kProvisionalPitch * static_cast<float>(i + 1));
    // Past Z the letters would run into punctuation: rows beyond 26 carry a
    // number instead.
    const std::string letter =
        i < 26 ? std::string(1, static_cast<char>('A' + i)) : std::to_string(i + 1);
    if (auto* label = dynamic_cast<Label*>(row->FindChild("ThumbnailText")))
      label->SetText("<b>" + letter + "</b>");
    // The button carries the raw answer, while LayOutRow escapes only the label's text, so the
    // callback and the colour comparison work on the answer as it was given.
    if (auto* item = dynamic_cast<Button*>(row->FindChild("MultipleChoiceItem")))
      item->SetArgument(m_options[i]);
    list->AddChild(row);
  }
  list->SetScrollingLength(kProvisionalPitch * static_cast<float>(m_options.size() + 1));
  list->SetSnapInterval(kProvisionalPitch);
  // The new rows react to pointers.
  if (GetEventManager()) m_root->RegisterListeners(GetEventManager(), 1);
  // The next update lays the rows out with their real heights.
  m_laidOutSize = glm::vec2(0.0f);
}

// One line takes 65 points and each break marker found adds 30, so a text with two separate breaks
// gets 125. An empty text still gets 65.
float MultipleChoiceMenuState::RowHeight(const std::string& text) {
  float h = 65.0f;
  size_t i = 0;
  while (i + 3 <= text.size()) {
    if (text.compare(i, 3, "<n>") == 0) {
      h += 30.0f;
      i += 4;
    } else {
      ++i;
    }
  }
  return h;
}

// Wraps and sizes the row at child index k, puts its top at y and returns its height without the
// gap to the next row.
float MultipleChoiceMenuState::LayOutRow(GUIWidget* row, int k, float y) {
  GUIWidget* gray = row->FindChild("Gray");
  const bool answer = k > 0;
  GUIWidget* box = row->FindChild(answer ? "MultipleChoiceItem" : "QuestionItem");
  auto* label = dynamic_cast<Label*>(row->FindChild(answer ? "ButtonLabel" : "QuestionLabel"));
  // The author's text is shown as typed: markup in it is escaped, the
  // page's own bold number is not.
  std::string text;
  if (answer)
    text = static_cast<size_t>(k - 1) < m_options.size()
               ? SB::Text::EscapeMarkup(m_options[static_cast<size_t>(k - 1)])
               : std::string();
  else
    text = "<b>Q " + std::to_string(m_questionNumber) + "/" + std::to_string(m_questionCount) +
           "</b>:  " + SB::Text::EscapeMarkup(m_question);
  // Twice the half size over the units per pixel is the width in pixels: 0.5 at 0.002 gives 500,
  // less 50 for an answer row. Before the first layout the width is not positive, and the text
  // stays unwrapped.
  float width = 0.0f;
  if (gray && gray->GetUnitsPerPixel().x > 0.0f)
    width = 2.0f * gray->GetHalfSize().x / gray->GetUnitsPerPixel().x;
  if (answer) width -= 50.0f;
  TextEngine& engine = TextEngine::GetInstance();
  // The engine is a shared instance that may still hold another caller's size, so this is set
  // before measuring.
  engine.SetTargetSize(72, 72);
  const std::string wrapped =
      width <= 0.0f || !label
          ? text
          : engine.GetWordWrappedString(text, static_cast<int>(width), label->GetFontStyle());
  if (label) label->SetText(wrapped);
  // Measured on the wrapped text, since the breaks decide the height.
  const float h = RowHeight(wrapped);
  if (answer)
    if (GUIWidget* thumbnail = row->FindChild("ThumbnailContainer"))
      thumbnail->SetAnchorValue(kHeight, kPt, h);
  if (box) box->SetAnchorValue(kHeight, kPt, h);
  if (gray) gray->SetAnchorValue(kHeight, kPt, h);
  row->SetAnchorValue(kTop, kPt, y);
  return h;
}

void MultipleChoiceMenuState::Update(float) {
  if (!m_root) return;
  auto* list = dynamic_cast<ScrollWindow*>(m_root->FindChild("ScrollList"));
  if (!list) return;
  const glm::vec2 size = list->GetHalfSize();
  // SetQuestion zeroes m_laidOutSize to force two passes. For a half size of (3, 2) the first pass
  // stores (3, 0), which still differs, the second stores (3, 2), and then the layout rests until
  // the list's size changes. A list without a size yet is left alone.
  if (size != m_laidOutSize) {
    // The first pass finds the widths the rows wrap to; the sizes settle
    // on the next frame's layout.
    if (m_laidOutSize.x == 0.0f)
      m_laidOutSize.x = size.x;
    else
      m_laidOutSize = size;
    float y = 10.0f;
    const int count = static_cast<int>(list->GetChildren().size());
    for (int k = 0; k < count; ++k) {
      // With one-line rows the tops are 10, 95 and 180, a step of 65 + 20.
      list->InvokeOnChild(k, [&](GUIWidget* row) { y += LayOutRow(row, k, y) + 20.0f; });
      // Each turn overwrites the last one's values, so the final row leaves the full length: 265
      // for three one-line rows.
      list->SetScrollingLength(y);
      list->SetSnapInterval(y / static_cast<float>(count));
    }
  }
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  const glm::vec4 inactive = GUILoader::GetInstance().GetColorVariable("InactiveButton");
  if (GUIWidget* submit = m_root->FindChild("SubmitButton")) {
    submit->SetActive(!m_selectedAnswer.empty());
    submit->GetRenderProxy().SetColor(m_selectedAnswer.empty() ? inactive : accent);
  }
  list->ForEachChild([&](GUIWidget* row) {
    const std::string* answer = RowAnswer(row);
    if (!answer) return;
    // Answers with identical text light up together.
    const glm::vec4& colour = *answer == m_selectedAnswer ? accent : inactive;
    if (GUIWidget* gray = row->FindChild("Gray")) gray->GetRenderProxy().SetColor(colour);
    if (GUIWidget* box = row->FindChild("ThumbnailContainer"))
      box->GetRenderProxy().SetColor(colour);
  });
}
