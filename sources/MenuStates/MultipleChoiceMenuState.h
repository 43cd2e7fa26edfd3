#pragma once
// The page on which a multiple-choice exercise asks one question: the
// question with its number ("Q 2/3") at the top of a scrolling list, one
// lettered row per answer below it, and a submit button. Choosing a row
// keeps its text; submitting hands that text to the exercise, which judges
// it. The page never closes itself: the exercise pops it.
//
// Question and answer texts come from a module's author: they are shown as
// the characters they are, never as markup.
//
// Engine thread only.

#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "MenuStates/IState.h"

class GUIWidget;

class MultipleChoiceMenuState : public MenuState {
 public:
  explicit MultipleChoiceMenuState(MenuStateMachine* owner);
  ~MultipleChoiceMenuState() override;
  void Build() override;
  void Update(float dt) override;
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

  // The height of a row whose wrapped text is `text`: 65 points and 30 for
  // each "<n>" break (breaks right after one another count once).
  static float RowHeight(const std::string& text);

 private:
  // Places row k at y, sized to its wrapped text; returns the row's height.
  float LayOutRow(GUIWidget* row, int k, float y);

  GUIWidget* m_itemTemplate = nullptr;
  GUIWidget* m_questionTemplate = nullptr;
  std::vector<std::string> m_options;
  std::string m_question;
  std::string m_selectedAnswer;
  int m_questionNumber = 0;
  int m_questionCount = 0;
  glm::vec2 m_laidOutSize{0.0f, 0.0f};
  std::function<void(std::string)> m_answerCallback;
};
