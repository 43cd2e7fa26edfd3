#pragma once
// An instruction the learner reads and confirms. It earns no points.

#include "Foundation/LearningModules/IExercise.h"

class PromptExercise : public IExercise {
 public:
  PromptExercise() = default;
  explicit PromptExercise(std::string prompt);
  PromptExercise(Core* core, std::string prompt, std::string explanation);

  // The explanation (or the prompt) in double quotes; no possible points.
  void Init(Core* core) override;
  void Update(float dt) override;
  Types GetExerciseType() const override { return IExercise::PromptExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  // Closes the menu for the instruction; Complete and Stop give the menu
  // button back and take the continue button away.
  void Start() override;
  void Complete() override;
  void Stop() override;
  // The object-scene group of this prompt's continue button.
  std::string GetButtonGroup() const { return "PromptExercise_" + m_prompt; }
  const std::shared_ptr<InteractivePoint>& GetContinueButton() const { return m_continueButton; }

 private:
  int32_t m_version = k_promptExerciseVersion;
  std::shared_ptr<InteractivePoint> m_continueButton;
  SB::TexturePtr m_continueLabel;
  glm::ivec2 m_continueLabelSize{0, 0};
};
