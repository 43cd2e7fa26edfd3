#pragma once
// The page on which a multiple-choice exercise asks its question: the
// question with its number ("Q 2/3") above one lettered row per answer and
// a submit button. Choosing a row keeps its text; submitting hands that
// text to the exercise, which judges it. The page never closes itself: the
// exercise pops it.
//
// The page is a plain document made here (a question label, the rows and
// the submit button); its own laid-out page comes with the menus' work.

#include <functional>
#include <string>
#include <vector>

#include "MenuStates/IState.h"

class Button;
class Label;

class MultipleChoiceMenuState : public MenuState {
 public:
  explicit MultipleChoiceMenuState(MenuStateMachine* owner);
  void Build() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_MULTIPLE_CHOICE; }

  // Replaces the callback that receives the chosen answer on submit.
  void SetAnswerCallback(std::function<void(std::string)> callback) {
    m_answerCallback = std::move(callback);
  }
  // Shows the question: one row per answer, lettered from A; the previous
  // answer (empty the first time) is shown chosen.
  void SetQuestion(const std::vector<std::string>& answers, const std::string& question,
                   int questionNumber, int questionCount, const std::string& previousAnswer);

  const std::vector<std::string>& GetOptions() const { return m_options; }
  const std::string& GetQuestion() const { return m_question; }
  const std::string& GetSelectedAnswer() const { return m_selectedAnswer; }
  int GetQuestionNumber() const { return m_questionNumber; }
  int GetQuestionCount() const { return m_questionCount; }

 private:
  void RebuildRows();

  std::vector<std::string> m_options;
  std::string m_question;
  std::string m_selectedAnswer;
  int m_questionNumber = 0;
  int m_questionCount = 0;
  std::function<void(std::string)> m_answerCallback;
};
