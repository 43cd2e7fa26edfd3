#include "MenuStates/SurveyMenuState.h"

#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"

SurveyMenuState::SurveyMenuState(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {}

void SurveyMenuState::Build() {
  ListenForActions();
  m_root = new GUIWidget();
  m_root->SetName("SurveyMenu");
  auto* prompt = new Label();
  prompt->SetName("PromptLabel");
  m_root->AddChild(prompt);
  auto* questions = new GUIWidget();
  questions->SetName("Questions");
  m_root->AddChild(questions);
  auto* submit = new Button();
  submit->SetName("SubmitButton");
  submit->SetAction("submit_action");
  m_root->AddChild(submit);
  m_actions.Add("submit_action", [this](const SB::BasicEvents::GUIAction&) {
    if (!m_submitCallback) return;
    const std::function<void()> callback = m_submitCallback;
    callback();
  });
}

void SurveyMenuState::SetQuestions(const std::vector<std::string>& questions,
                                   const std::string& prompt) {
  if (!m_root) return;
  m_questions = questions;
  m_prompt = prompt;
  if (auto* label = dynamic_cast<Label*>(m_root->FindChild("PromptLabel"))) label->SetText(prompt);
  GUIWidget* list = m_root->FindChild("Questions");
  if (!list) return;
  list->DeleteChildren();
  for (size_t i = 0; i < questions.size(); ++i) {
    auto* block = new GUIWidget();
    block->SetName("Question");
    // Blocks 100 pt apart from 200 pt down: left, top, right.
    block->AddAnchor(1, 0, 0.0f);
    block->AddAnchor(4, 2, static_cast<float>(i) * 100.0f + 200.0f);
    block->AddAnchor(2, 0, 0.0f);
    auto* label = new Label();
    label->SetName("Label");
    label->SetText(questions[i]);
    block->AddChild(label);
    list->AddChild(block);
  }
  if (GetEventManager()) m_root->RegisterListeners(GetEventManager(), 1);
}
