#pragma once
// The page on which a survey exercise shows its statements under its
// prompt, with a submit button that tells the exercise the survey is done.
// The page never closes itself: the exercise pops it.
//
// The page is a plain document made here (the prompt, one row per
// statement, the submit button); the answer scales and the record sent to
// the class dashboard come with the menus' work.

#include <functional>
#include <string>
#include <vector>

#include "MenuStates/IState.h"

class SurveyMenuState : public MenuState {
 public:
  explicit SurveyMenuState(MenuStateMachine* owner);
  void Build() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_SURVEY; }

  void SetSubmitCallback(std::function<void()> callback) { m_submitCallback = std::move(callback); }
  // Shows the prompt and one row per question. Nothing without a page.
  void SetQuestions(const std::vector<std::string>& questions, const std::string& prompt);

  const std::vector<std::string>& GetQuestions() const { return m_questions; }
  const std::string& GetPrompt() const { return m_prompt; }

 private:
  std::vector<std::string> m_questions;
  std::string m_prompt;
  std::function<void()> m_submitCallback;
};
