#pragma once
// A question with options and no right answer. Records only here.

#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"

class SurveyExercise : public IExercise {
 public:
  SurveyExercise() = default;

  void Init(Core* core) override;
  bool RequiresVR() const override { return false; }
  Types GetExerciseType() const override { return IExercise::SurveyExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::vector<std::string> GetOptions() const { return m_options; }
  void SetOptions(std::vector<std::string> options) { m_options = std::move(options); }

 private:
  int32_t m_version = 1;
  std::vector<std::string> m_options;
};
