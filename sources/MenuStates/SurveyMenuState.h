#pragma once
// The page on which a survey exercise asks its statements under its prompt,
// each answered on a five-point scale, and sends the answers to the class
// dashboard as one JSON record. The page never closes itself: the exercise
// pops it.
//
// The record goes only to an https dashboard address. A record that could
// not be sent (address refused, transport error, an answer other than 2xx)
// is said on the heads-up display and in the log, so that answers never
// vanish unnoticed; the exercise goes on either way.
//
// Engine thread; the request runs on the HTTP service's threads.

#include <functional>
#include <string>
#include <vector>

#include "MenuStates/IState.h"

class GUIWidget;

class SurveyMenuState : public MenuState {
 public:
  static constexpr const char* kIncompleteMessage =
      "Please answer all questions before submitting.";
  static constexpr const char* kNotSentMessage = "Survey answers could not be sent";
  // How long the service waits for the dashboard (seconds without data,
  // and for the whole exchange).
  static constexpr int kTimeoutSeconds = 10;
  static constexpr int kDeadlineSeconds = 15;

  explicit SurveyMenuState(MenuStateMachine* owner);
  ~SurveyMenuState() override;
  void Build() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_SURVEY; }

  void SetSubmitCallback(std::function<void()> callback) { m_submitCallback = std::move(callback); }
  // Shows the prompt and one block per question. Nothing without a page.
  void SetQuestions(const std::vector<std::string>& questions, const std::string& prompt);

  const std::vector<std::string>& GetQuestions() const { return m_questions; }
  const std::string& GetPrompt() const { return m_prompt; }

  // The record's body: compact JSON with sorted keys and a line feed.
  static std::string SurveyBody(const std::string& narrationName, const std::string& classID,
                                const std::vector<std::pair<std::string, int>>& responses);

 private:
  void Submit();

  GUIWidget* m_questionTemplate = nullptr;
  std::vector<std::string> m_questions;
  std::string m_prompt;
  std::function<void()> m_submitCallback;
};
