#pragma once
// Asks the learner to pick a surface of a project, in a saved scene.
// Records only here: the JSON form and the binary body per version.

#include <string>

#include "Foundation/LearningModules/IExercise.h"
#include "Narration/NarrationFile.h"

class MeshSelectionExercise : public IExercise {
 public:
  MeshSelectionExercise() { m_possiblePoints = 1; }
  MeshSelectionExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
                        std::string meshName, std::string projectName,
                        NarrationFile::NarrationIndexEntry worldState);

  void Init(Core* core) override;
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

 private:
  NarrationFile::NarrationIndexEntry m_worldState;
  int32_t m_version = k_meshSelectionExerciseVersion;
  std::string m_meshName;
};
