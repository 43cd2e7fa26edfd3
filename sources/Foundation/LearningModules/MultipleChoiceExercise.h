#pragma once
// A question with options, one of them right. Consecutive questions of a
// module form a run, numbered by the runner ("1 of 3").

#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"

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

 private:
  int32_t m_version = k_mutipleChoiceExerciseVersion;
  std::vector<std::string> m_options;
  std::string m_answer;
  std::string m_chosenAnswer;
  int32_t m_sequence = 0;
  int32_t m_totalSequenceCount = 0;
  QuestionType m_questionType = MultipleChoice;
};
