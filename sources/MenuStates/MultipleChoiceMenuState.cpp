#include "MenuStates/MultipleChoiceMenuState.h"

#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"

namespace {

// Anchor kinds and units of the layout: left, right, top, height; absolute
// and points.
constexpr int kMultipleChoiceLeft = 1, kMultipleChoiceRight = 2, kMultipleChoiceTop = 4,
              kMultipleChoiceHeight = 6;
constexpr int kMultipleChoiceAbs = 0, kMultipleChoicePt = 2;
constexpr float kMultipleChoiceRowPitch = 85.0f, kMultipleChoiceRowHeight = 65.0f;

void MultipleChoicePlaceRow(GUIWidget* row, float top) {
  row->ClearAnchors();
  row->AddAnchor(kMultipleChoiceLeft, kMultipleChoiceAbs, 0.0f);
  row->AddAnchor(kMultipleChoiceTop, kMultipleChoicePt, top);
  row->AddAnchor(kMultipleChoiceRight, kMultipleChoiceAbs, 0.0f);
  row->AddAnchor(kMultipleChoiceHeight, kMultipleChoicePt, kMultipleChoiceRowHeight);
}

Label* MultipleChoiceLabel(const std::string& name, const std::string& text) {
  auto* label = new Label();
  label->SetName(name);
  label->SetText(text);
  return label;
}

}  // namespace

MultipleChoiceMenuState::MultipleChoiceMenuState(MenuStateMachine* owner)
    : MenuState(owner, __FILE__, __LINE__) {}

void MultipleChoiceMenuState::Build() {
  ListenForActions();
  m_root = new GUIWidget();
  m_root->SetName("MultipleChoiceMenu");
  auto* list = new GUIWidget();
  list->SetName("ScrollList");
  m_root->AddChild(list);
  auto* submit = new Button();
  submit->SetName("SubmitButton");
  submit->SetAction("submit_action");
  submit->AddChild(MultipleChoiceLabel("SubmitLabel", "Submit"));
  submit->SetEnabled(false);
  m_root->AddChild(submit);
  m_actions.Add("multiple_choice_action", [this](const SB::BasicEvents::GUIAction& e) {
    m_selectedAnswer = e.argument;
    // The chosen row lights up, the others not.
    if (GUIWidget* list = m_root->FindChild("ScrollList"))
      for (GUIWidget* child : list->GetChildren())
        if (auto* row = dynamic_cast<Button*>(child))
          row->SetChecked(row->GetArgument() == e.argument);
    if (auto* button = dynamic_cast<Button*>(m_root->FindChild("SubmitButton")))
      button->SetEnabled(!m_selectedAnswer.empty());
  });
  m_actions.Add("submit_action", [this](const SB::BasicEvents::GUIAction&) {
    // Nothing chosen cannot be an answer.
    if (m_selectedAnswer.empty() || !m_answerCallback) return;
    const std::function<void(std::string)> callback = m_answerCallback;
    callback(m_selectedAnswer);
  });
}

void MultipleChoiceMenuState::SetQuestion(const std::vector<std::string>& answers,
                                          const std::string& question, int questionNumber,
                                          int questionCount, const std::string& previousAnswer) {
  m_options = answers;
  m_question = question;
  m_questionNumber = questionNumber;
  m_questionCount = questionCount;
  m_selectedAnswer = previousAnswer;
  RebuildRows();
}

void MultipleChoiceMenuState::RebuildRows() {
  if (!m_root) return;
  GUIWidget* list = m_root->FindChild("ScrollList");
  if (!list) return;
  list->DeleteChildren();
  auto* questionRow = new GUIWidget();
  questionRow->SetName("QuestionItem");
  MultipleChoicePlaceRow(questionRow, 0.0f);
  questionRow->AddChild(MultipleChoiceLabel(
      "QuestionLabel", "<b>Q " + std::to_string(m_questionNumber) + "/" +
                           std::to_string(m_questionCount) + "</b>:  " + m_question));
  list->AddChild(questionRow);
  for (size_t i = 0; i < m_options.size(); ++i) {
    auto* row = new Button();
    row->SetName("MultipleChoiceItem");
    row->SetAction("multiple_choice_action");
    row->SetArgument(m_options[i]);
    MultipleChoicePlaceRow(row, kMultipleChoiceRowPitch * static_cast<float>(i + 1));
    // Past Z the letters would run into punctuation: rows beyond 26 carry a
    // number instead.
    const std::string letter =
        i < 26 ? std::string(1, static_cast<char>('A' + i)) : std::to_string(i + 1);
    row->AddChild(MultipleChoiceLabel("ThumbnailText", "<b>" + letter + "</b>"));
    row->AddChild(MultipleChoiceLabel("ButtonLabel", m_options[i]));
    row->SetChecked(!m_selectedAnswer.empty() && m_options[i] == m_selectedAnswer);
    list->AddChild(row);
  }
  if (auto* submit = dynamic_cast<Button*>(m_root->FindChild("SubmitButton")))
    submit->SetEnabled(!m_selectedAnswer.empty());
  // The new rows react to pointers.
  if (GetEventManager()) m_root->RegisterListeners(GetEventManager(), 1);
}
