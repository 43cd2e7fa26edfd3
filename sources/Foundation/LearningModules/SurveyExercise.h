#pragma once
// A question with options and no right answer. Records only here.

#include <array>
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

  // Pushes the survey menu unless one is in front; the menu's submit
  // completes the survey, which earns nothing and records no answer.
  void Start() override;
  void Complete() override;
  void Stop() override;

 private:
  int32_t m_version = 1;
  std::vector<std::string> m_options;
  bool m_savedMenuOpen = false;
  std::array<bool, 6> m_savedViews{};
  // Whether this survey pushed the menu that is to go.
  bool m_pushed = false;
};
