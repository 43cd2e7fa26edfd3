#pragma once
// Asks for one tool, or a pair, in the learner's hands. Records only here.

#include <string>

#include "Foundation/LearningModules/IExercise.h"

class ToolSelectionExercise : public IExercise {
 public:
  ToolSelectionExercise() { m_possiblePoints = 1; }

  void Init(Core* core) override;
  Types GetExerciseType() const override { return IExercise::ToolSelectionExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  // No explanation or points: the prompt and the two tool names.
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }
  // Completes once the hands hold the tools (in either order), otherwise
  // shows the prompt.
  void Update(float dt) override;

  std::string GetTool1() const { return m_tool1; }
  std::string GetTool2() const { return m_tool2; }
  void SetTools(std::string tool1, std::string tool2) {
    m_tool1 = std::move(tool1);
    m_tool2 = std::move(tool2);
  }

 private:
  int32_t m_version = 1;
  std::string m_tool1;
  std::string m_tool2;  // empty: any
};
