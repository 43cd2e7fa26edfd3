// Running a learning module without an engine around it: numbering the
// runs of questions, voice save names, stepping, completion, stopping, and
// exercises that need the headset (no VR selector: the desktop).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CSharpCallback.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"

namespace {

// Only the argument-free callback is counted; the other overrides do nothing. Play and stop get
// separate instances in the tests below, so a call to the wrong one shows in its total.
class CountingCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override { ++calls; }
  void PerformVoidCallbackStringArg(const std::string&) override {}
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
  int calls = 0;
};

// Returned as a shared pointer because the tests keep it after handing it to a module: they
// compare it with the current exercise and read back what the runner changed on it.
std::shared_ptr<MultipleChoiceExercise> Question(const std::string& prompt) {
  return std::make_shared<MultipleChoiceExercise>(prompt, std::vector<std::string>{"a", "b"}, "a",
                                                  MultipleChoiceExercise::MultipleChoice);
}

// The module shares the exercise objects with the caller and keeps them in the order given, which
// is the order the runner steps through.
LearningModule Module(const std::string& name, const std::vector<IExercisePtr>& exercises) {
  LearningModule module(name);
  for (const IExercisePtr& e : exercises) module.AddExercise(LearningModule::ExerciseInfo(e));
  return module;
}

// A run is an unbroken series of questions, and an exercise of another kind ends it. So q, q, p
// gives 1 of 2 and 2 of 2, while q, v, q gives two runs of one.
TEST(LearningModuleRunner, ConsecutiveQuestionsAreNumberedAsOneRun) {
  struct Row {
    const char* what;
    std::vector<char> kinds;                   // q question, p prompt, v voice
    std::vector<std::pair<int, int>> numbers;  // per question: sequence, total
  };
  const Row rows[] = {
      {"two questions then a prompt", {'q', 'q', 'p'}, {{1, 2}, {2, 2}}},
      {"a voice exercise between", {'q', 'v', 'q'}, {{1, 1}, {1, 1}}},
      {"a run at the end", {'p', 'q', 'q', 'q'}, {{1, 3}, {2, 3}, {3, 3}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<IExercisePtr> exercises;
    std::vector<std::shared_ptr<MultipleChoiceExercise>> questions;
    for (char kind : row.kinds) {
      if (kind == 'q') {
        questions.push_back(Question("q"));
        // The same object goes into both lists, so the numbers the runner writes into the module's
        // exercises can be read through the questions list.
        exercises.push_back(questions.back());
      } else if (kind == 'v') {
        exercises.push_back(std::make_shared<VoiceExercise>("Say"));
      } else {
        exercises.push_back(std::make_shared<PromptExercise>("Read"));
      }
    }
    LearningModuleState state;
    // The numbers are read straight after this call with no Update between, so starting the module
    // must already have assigned them.
    state.RunPresentationLearningModule(Module("m", exercises));
    // The loop below indexes row.numbers by question. A row with a missing pair stops here and
    // does not read past the end.
    ASSERT_EQ(questions.size(), row.numbers.size());
    for (size_t i = 0; i < questions.size(); ++i) {
      EXPECT_EQ(questions[i]->GetSequence(), row.numbers[i].first) << i;
      EXPECT_EQ(questions[i]->GetTotalSequenceCount(), row.numbers[i].second) << i;
    }
  }
}

TEST(LearningModuleRunner, VoiceAnswersAreSavedUnderTheModuleNameAsOneFileName) {
  auto first = std::make_shared<VoiceExercise>("One");
  auto second = std::make_shared<VoiceExercise>("Two");
  LearningModuleState state;
  // The question stands between the two recordings, yet the second is numbered 1: the index counts
  // voice exercises and not places in the module.
  state.RunPresentationLearningModule(Module("Bio", {first, Question("q"), second}));
  // A search from position 0 backwards can match only at the start, so a result of 0 means the
  // name begins with this text. What follows the index is left open.
  EXPECT_EQ(first->GetSavePath().string().rfind("Bio_0_", 0), 0u) << first->GetSavePath();
  EXPECT_EQ(second->GetSavePath().string().rfind("Bio_1_", 0), 0u) << second->GetSavePath();
  EXPECT_EQ(first->GetSavePath().extension(), ".wav");
  EXPECT_EQ(first->GetSaveLocation(), SB::Location::Documents);
  // A module name from a file cannot lead the recording out of the folder.
  state.RunPresentationLearningModule(Module("../../etc/x\n", {first}));
  // The same exercise object ran before as Bio_0_, so this run must have replaced its path.
  const std::string name = first->GetSavePath().string();
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_EQ(name.find('\n'), std::string::npos) << name;
  // The six characters of "../../" become six underscores, the slash after "etc" and the line
  // break one each, and then "_0_" follows. That is why two underscores stand before the 0.
  EXPECT_EQ(name.rfind("______etc_x__0_", 0), 0u) << name;
}

TEST(LearningModuleRunner, StepsForwardAndBackAndStopsAtTheEnds) {
  LearningModuleState state;
  CountingCallback played, stopped;
  state.SetLearningModulePlayCallback(&played);
  state.SetLearningModuleStopCallback(&stopped);
  auto a = Question("a"), b = Question("b");
  state.RunPresentationLearningModule(Module("m", {a, b}));
  EXPECT_EQ(played.calls, 1);
  EXPECT_TRUE(state.IsRunning());
  EXPECT_EQ(state.GetCurrentExerciseObject(), a);

  // Back from the first without stopping: it starts over.
  state.Update(0.1f);
  EXPECT_TRUE(a->GetIsStarted());
  // The flags must be clear before another Update, so the restart resets the exercise inside this
  // call and leaves starting it to the next frame.
  state.GoToPreviousExercise(false);
  EXPECT_TRUE(state.IsRunning());
  EXPECT_EQ(state.GetCurrentExercise(), 0);
  EXPECT_FALSE(a->GetIsStarted());
  EXPECT_FALSE(a->GetIsCompleted());
  EXPECT_FALSE(a->GetIsBackPressed());

  // Stepping forward completes the exercise it leaves, even though nobody answered the question.
  state.GoToNextExercise();
  EXPECT_TRUE(a->GetIsCompleted());
  EXPECT_EQ(state.GetCurrentExerciseObject(), b);
  state.GoToPreviousExercise(false);
  EXPECT_EQ(state.GetCurrentExerciseObject(), a);
  EXPECT_FALSE(a->GetIsCompleted()) << "the exercise stepped back to is reset";
  EXPECT_FALSE(b->GetIsCompleted());

  // Back from the first with stopAtFirst: the module stops and is kept.
  state.GoToPreviousExercise(true);
  EXPECT_FALSE(state.IsRunning());
  EXPECT_EQ(stopped.calls, 1);
  // Stopping clears the current exercise only; the module's name and its two exercises stay
  // readable.
  EXPECT_EQ(state.GetCurrentExerciseObject(), nullptr);
  EXPECT_EQ(state.GetCurrentLearningModuleName(), "m");
  EXPECT_EQ(state.GetCurrentLearningModule().GetExercises().size(), 2u);
  state.GoToNextExercise();
  EXPECT_FALSE(state.IsRunning()) << "stepping does nothing while idle";
  EXPECT_FALSE(state.OnPress(nullptr, nullptr, 2)) << "input while idle is not handled";
}

TEST(LearningModuleRunner, AJustCompletedModuleIsNotRunningBeforeTheNextUpdate) {
  LearningModuleState state;
  CountingCallback stopped;
  state.SetLearningModuleStopCallback(&stopped);
  auto a = Question("a"), b = Question("b");
  state.RunPresentationLearningModule(Module("m", {a, b}));
  state.GoToNextExercise();
  state.Update(0.1f);
  // The exercise is completed directly and the runner is not told, so it has to find out by
  // itself.
  b->Complete();  // as the question does when answered
  EXPECT_FALSE(state.IsRunning());
  EXPECT_EQ(state.GetCurrentExerciseObject(), b) << "finished, not yet stopped";
  state.GoToNextExercise();
  EXPECT_EQ(state.GetCurrentExerciseObject(), b) << "GoToNextExercise does nothing";
  EXPECT_EQ(stopped.calls, 0);
  // The runner stops only here, in the frame after completion. Until then the stop callback must
  // not have fired, and afterwards it has fired exactly once.
  state.Update(0.1f);
  EXPECT_EQ(state.GetCurrentExerciseObject(), nullptr);
  EXPECT_EQ(stopped.calls, 1);
}

TEST(LearningModuleRunner, AHeadsetExerciseOnTheDesktopNeitherStartsNorAges) {
  LearningModuleState state;
  auto prompt = std::make_shared<PromptExercise>("Look around");
  auto question = Question("q");
  ASSERT_TRUE(prompt->RequiresVR());
  ASSERT_FALSE(question->RequiresVR());
  state.RunPresentationLearningModule(Module("m", {prompt, question}));
  // These five frames add up to 1.25 seconds, yet the elapsed time must stay exactly zero. The
  // module keeps running: it waits and does not skip the exercise.
  for (int frame = 0; frame < 5; ++frame) state.Update(0.25f);
  EXPECT_FALSE(prompt->GetIsStarted());
  EXPECT_EQ(prompt->GetResults().elapsedTimeSeconds, 0.0f);
  EXPECT_TRUE(state.IsRunning());
  // Skipped forward, the desktop exercise runs and ages.
  state.GoToNextExercise();
  // Four frames of 0.25 give 1.0, so the frame that starts the question also counts towards its
  // time.
  for (int frame = 0; frame < 4; ++frame) state.Update(0.25f);
  EXPECT_TRUE(question->GetIsStarted());
  EXPECT_FLOAT_EQ(question->GetResults().elapsedTimeSeconds, 1.0f);
}

TEST(LearningModuleRunner, AStartWhileRunningReplacesTheListAtOnce) {
  LearningModuleState state;
  auto a = Question("a");
  state.RunPresentationLearningModule(Module("first", {a}));
  state.Update(0.1f);
  auto b = Question("b");
  // No Stop comes first. The new exercise must be current when the call returns, before any
  // Update.
  state.RunPresentationLearningModule(Module("second", {b}));
  EXPECT_EQ(state.GetCurrentExerciseObject(), b);
  EXPECT_EQ(state.GetCurrentLearningModuleName(), "second");
  state.Stop();
  EXPECT_FALSE(state.IsRunning());
  state.Stop();  // idle: nothing
}

}  // namespace
