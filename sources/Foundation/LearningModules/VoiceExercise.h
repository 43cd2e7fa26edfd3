#pragma once
// A question answered aloud; the recording is kept under a save name.
// Records only here: the JSON form, the binary body and the save location.

#include <boost/filesystem/path.hpp>

#include "Foundation/LearningModules/IExercise.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

class VoiceExercise : public IExercise {
 public:
  VoiceExercise() { m_possiblePoints = 1; }
  explicit VoiceExercise(std::string prompt);
  VoiceExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints);

  void Init(Core* core) override;
  bool RequiresVR() const override { return false; }
  Types GetExerciseType() const override { return IExercise::VoiceExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  void SetSaveLocation(const boost::filesystem::path& path,
                       SB::Location::Type location = SB::Location::Documents) {
    m_savePath = path;
    m_saveLocation = location;
  }
  boost::filesystem::path GetSavePath() const { return m_savePath; }
  SB::Location::Type GetSaveLocation() const { return m_saveLocation; }

  // ---- Asking ----
  // The voice prompt with the question, Save and Skip; an answer kept from
  // an earlier attempt is shown again.
  void Start() override;
  // A new spoken answer scores, its recording is kept under the save name
  // and uploaded; Skip, or the same answer again, changes nothing.
  void Complete() override;
  void Stop() override;
  // Queues the kept recording's uploads for the signed-in user and class.
  void UploadRecording();
  std::string GetAnswer() const { return m_answer; }

 private:
  int32_t m_version = k_voiceExerciseVersion;
  boost::filesystem::path m_savePath = "voiceExercise.wav";
  SB::Location::Type m_saveLocation = SB::Location::Documents;
  std::string m_answer;
  // Set while Skip completes: a skipped question keeps no answer.
  bool m_skipping = false;
};
