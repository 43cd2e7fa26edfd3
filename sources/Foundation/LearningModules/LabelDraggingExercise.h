#pragma once
// Asks the learner to drag named labels onto their targets in a project.
// The first n label texts have targets (n = the number of positions), the
// rest are distractors. While it runs, the project's own labels give way to
// the exercise's (restored when it completes or stops); the free targets
// are drawn, the continue button shows once as many labels are placed as
// there are targets, and a placed label scores when the target nearest to
// it (closer than 1.0) is its own. Also its JSON form and its binary body
// per version.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Foundation/LearningModules/IExercise.h"
#include "Narration/NarrationFile.h"

class LabelDraggingExercise : public IExercise {
 public:
  LabelDraggingExercise() = default;
  LabelDraggingExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
                        std::string projectName, std::vector<std::string> labelTexts,
                        std::vector<glm::vec3> labelPositions, std::vector<float> labelSizes,
                        NarrationFile::NarrationIndexEntry worldState,
                        std::vector<glm::vec3> secondLabelPositions);

  using PlacedLabel = SB::Records::PlacedLeaderLabelInfo;

  void Init(Core* core) override;
  void Start() override;
  void Update(float dt) override;
  void Complete() override;
  void Stop() override;
  std::string GetDetailedResultsHeader() override;
  std::string GetDetailedResults(int questionNumber) override;
  bool RequiresProject() const override { return true; }
  bool ContainsWorldState() const override { return true; }
  std::string GetSupplementalFile() const override {
    return m_worldState.state.GetSupplementalImageName();
  }
  Types GetExerciseType() const override { return IExercise::LabelDraggingExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  // Version 1: no project name; below 3: no saved scene; below 4: no second
  // positions (they read as the positions).
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  NarrationFile::NarrationIndexEntry GetWorldStatePlus() const { return m_worldState; }
  void SetWorldStatePlus(NarrationFile::NarrationIndexEntry entry) {
    m_worldState = std::move(entry);
  }
  std::vector<std::string> GetLabelTexts() const { return m_labelTexts; }
  void SetLabelTexts(std::vector<std::string> texts) { m_labelTexts = std::move(texts); }
  std::vector<glm::vec3> GetLabelPositions() const { return m_labelPositions; }
  void SetLabelPositions(std::vector<glm::vec3> positions) {
    m_labelPositions = std::move(positions);
  }
  std::vector<glm::vec3> GetSecondLabelPositions() const { return m_secondLabelPositions; }
  void SetSecondLabelPositions(std::vector<glm::vec3> positions) {
    m_secondLabelPositions = std::move(positions);
  }
  std::vector<float> GetLabelPositionSizes() const { return m_labelSizes; }
  // The target (world) nearest to a world position within 0.04 x
  // min(scale / default scale factor, 1) of the current project, or the
  // position itself when none is that near or no project is open.
  glm::vec3 GetPositionCollision(const glm::vec3& position) const;
  // The label text whose target is nearest to a position (project
  // coordinates) among those closer than 1.0, the earlier on a tie; empty
  // when none is or no project is open.
  std::string GetExpectedText(const glm::vec3& position) const;
  // The labels found on the project when the exercise last completed.
  std::vector<PlacedLabel> GetPlacedLabels() const { return m_placedLabels; }
  const std::shared_ptr<InteractivePoint>& GetContinueButton() const { return m_continueButton; }

 private:
  // min(scale / default scale factor, 1) of the current project's
  // transformation (1 without one): the drawn and snapping sizes shrink
  // with a project made smaller, never grow with one made larger.
  float ScaleRatio() const;
  void EndRun();

  NarrationFile::NarrationIndexEntry m_worldState;
  std::vector<std::string> m_labelTexts;
  std::vector<glm::vec3> m_labelPositions;
  std::vector<glm::vec3> m_secondLabelPositions;
  std::vector<float> m_labelSizes;
  int32_t m_version = k_LabelDraggingExerciseVersion;
  std::vector<PlacedLabel> m_placedLabels;
  bool m_labelsLoaded = false;
  std::shared_ptr<InteractivePoint> m_continueButton;
  SB::TexturePtr m_continueLabel;
  glm::ivec2 m_continueLabelSize{0, 0};
};
