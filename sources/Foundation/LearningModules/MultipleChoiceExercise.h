#pragma once
// A question with options, one of them right. Consecutive questions of a
// module form a run, numbered by the runner ("1 of 3").

#include <array>
#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"

class MultipleChoiceMenuState;

class MultipleChoiceExercise : public IExercise {
 public:
  enum QuestionType : int32_t { TrueFalse = 0, MultipleChoice = 1, MultipleAnswer = 2 };

  MultipleChoiceExercise() { m_possiblePoints = 1; }
  MultipleChoiceExercise(Core* core, std::string prompt, std::string explanation,
                         int possiblePoints, std::vector<std::string> options, std::string answer);
  MultipleChoiceExercise(std::string prompt, std::vector<std::string> options, std::string answer,
                         QuestionType type);

  // The explanation (or the prompt) and the answer in double quotes.
  void Init(Core* core) override;
  bool RequiresVR() const override { return false; }
  Types GetExerciseType() const override { return IExercise::MultipleChoiceExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  // Version 1 carries no points (they read as 1).
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::vector<std::string> GetOptions() const { return m_options; }
  std::string GetAnswer() const { return m_answer; }
  QuestionType GetQuestionType() const { return m_questionType; }
  int GetSequence() const { return m_sequence; }
  int GetTotalSequenceCount() const { return m_totalSequenceCount; }
  void SetSequence(int sequence) { m_sequence = sequence; }
  void SetTotalSequenceCount(int count) { m_totalSequenceCount = count; }

  // ---- Asking ----
  // The first question of a run pushes the multiple-choice menu (and keeps
  // whether a menu was open and which display views were shown); later ones
  // find it in front and reuse it.
  void Start() override;
  // The menu goes with the last question of a run, or when the learner
  // steps back out of its first one.
  void Complete() override;
  // The menu goes at once.
  void Stop() override;
  // The menu's submit: the chosen text, scored by exact comparison.
  void OnAnswer(const std::string& answer);
  // Hands that menu the answer callback and the question.
  void SetMenu(MultipleChoiceMenuState* menu);
  std::vector<std::string> GetAnswers() const { return {m_answer}; }
  std::string GetChosenAnswer() const { return m_chosenAnswer; }
  std::string GetDetailedResultsHeader() override;
  // The question's row, then one row per further option in the Options
  // column.
  std::string GetDetailedResults(int questionNumber) override;

 private:
  int32_t m_version = k_mutipleChoiceExerciseVersion;
  std::vector<std::string> m_options;
  std::string m_answer;
  std::string m_chosenAnswer;
  int32_t m_sequence = 0;
  int32_t m_totalSequenceCount = 0;
  QuestionType m_questionType = MultipleChoice;

  // Shared by every question of a run: what the first one found.
  static bool s_savedMenuOpen;
  static std::array<bool, 6> s_savedViews;
};
