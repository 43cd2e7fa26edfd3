#pragma once
// Asks the learner to pick a surface of a project, in a saved scene.
// Records only here: the JSON form and the binary body per version.

#include <string>

#include "Foundation/LearningModules/IExercise.h"
#include "Narration/NarrationFile.h"

class MeshSelectionExercise : public IExercise {
 public:
  static constexpr const char* kSceneErrorMessage =
      "The saved scene of this exercise cannot be read";
  MeshSelectionExercise() { m_possiblePoints = 1; }
  MeshSelectionExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
                        std::string meshName, std::string projectName,
                        NarrationFile::NarrationIndexEntry worldState);

  void Init(Core* core) override;
  void Start() override;
  void Update(float dt) override;
  void Complete() override;
  void Stop() override;
  bool RequiresProject() const override { return true; }
  bool ContainsWorldState() const override { return true; }
  std::string GetSupplementalFile() const override {
    return m_worldState.state.GetSupplementalImageName();
  }
  Types GetExerciseType() const override { return IExercise::MeshSelectionExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  // Version 1: no project name; below 3: no saved scene.
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::string GetMeshName() const { return m_meshName; }
  NarrationFile::NarrationIndexEntry GetWorldStatePlus() const { return m_worldState; }
  void SetWorldStatePlus(NarrationFile::NarrationIndexEntry entry) {
    m_worldState = std::move(entry);
  }
  const std::shared_ptr<InteractivePoint>& GetContinueButton() const { return m_continueButton; }
  std::string GetSelectedName() const { return m_selectedName; }
  // The saved scene could not be read: the exercise shows the error and
  // does nothing else in this run.
  bool GetHasSceneError() const { return m_sceneError; }

 private:
  NarrationFile::NarrationIndexEntry m_worldState;
  int32_t m_version = k_meshSelectionExerciseVersion;
  std::string m_meshName;
  bool m_applied = false;
  bool m_meshesReady = false;
  bool m_sceneError = false;
  std::string m_selectedName;
  std::shared_ptr<InteractivePoint> m_continueButton;
  SB::TexturePtr m_continueLabel;
  glm::ivec2 m_continueLabelSize{0, 0};

  void EndRun();
};
