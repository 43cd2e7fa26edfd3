// Presentations and learning modules: the presentation player (play a
// library presentation, step, seek, stop) and the learning-module runner
// (run a ".vla" of the narration library, step through its exercises).
%{
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Presentations/PresentationManager.h"
%}

class PresentationManager {
 public:
  enum State { Stopped = 0, Playing = 1, Converting = 2 };
  int GetState() const;
  // The library presentation name + ".vlp", from that item.
  bool PlayPresentation(const std::string& name, int startIndex = 0);
  void PlayNextPresentationItem();
  void PlayPreviousPresentationItem();
  bool Seek(double seconds, int item = -1);
  void StopPlaying(bool pendingPlay = false);
  void Update(float dt);
  int GetPresentationIndex() const;
  int GetCurrentPresentationNumberOfItems() const;
  float GetElapsedSeconds() const;
  float GetCurrentPlayingPresentationDuration() const;
  // Conversion to format 5 and the video of a presentation.
  bool ConvertPresentationToNewFormat(const std::string& fileName);
  void ConvertAllPresentationsToNewFormat();
  void CancelConversion();
  float GetConversionPercentage() const;
  std::string GetConversionName() const;
  bool GetIsConvertingLibrary() const;
  std::string RecordVideo(const std::string& name);
  float GetPresentationDuration(const std::string& fileName);
 private:
  PresentationManager();
};

class LearningModuleState {
 public:
  void RunLearningModule(const std::string& name);
  bool IsRunning() const;
  void GoToNextExercise();
  void GoToPreviousExercise(bool stopAtFirst = false);
  void Stop();
  void Update(float dt);
  int GetCurrentExercise() const;
  std::string GetCurrentLearningModuleName() const;
 private:
  LearningModuleState();
};

%extend Core {
  PresentationManager* GetPresentationManager() const { return $self->GetPresentationManager(); }
  LearningModuleState* GetLearningModuleState() const { return $self->GetLearningModuleState(); }
}
