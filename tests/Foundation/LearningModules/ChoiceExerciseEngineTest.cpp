// The choice exercises in a running engine (Xvfb, Mesa): a run of
// multiple-choice questions keeps one menu page, stepping back out of its
// first question or stopping the module takes the page away at once and
// gives back the menus and views the learner had; the survey page.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MultipleChoiceMenuState.h"
#include "MenuStates/SurveyMenuState.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "support/TestSupport.h"

namespace {

// Being a global, it is set up before main and so before any engine starts; the value itself is
// not read.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "") {
  SB::BasicEvents::GUIAction action;
  action.action = name;
  action.argument = argument;
  action.active = true;
  return action;
}

// Starts an engine for each test and takes it down again. The driver owns the engine; the raw
// pointers below are borrowed from it and end with it.
class ChoiceInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // Changed before the driver is created and restored in TearDown, so that other tests in the
    // process keep their directory.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // Reset before skipping: TearDown runs after a skip as well, and an empty driver tells it
      // that there is nothing to stop.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    menus = core->GetMenuStateMachine();
    display = core->GetVirtualDisplay();
    modules = core->GetLearningModuleState();
    // What the learner had before the questions: the menu closed, views 0
    // and 3 shown, the others not.
    menus->SetIsMenuOpen(false, false);
    for (int i = 0; i < 6; ++i) display->SetViewVisible(i, i == 0 || i == 3);
    // Taken last, as the depth the tests count from. A page above it belongs to the exercises.
    stackBefore = menus->GetStateCount();
  }
  void TearDown() override {
    if (driver) {
      // Stop comes first because it still uses the menus and the views; after the reset the
      // borrowed pointers must not be used.
      modules->Stop();
      core->GetMultiplayerClient()->Deinit();
      driver.reset();
    }
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  // The exercises are shared pointers, so a test that keeps its list can read the results after
  // the module has ended.
  void Run(const std::vector<IExercisePtr>& exercises) {
    LearningModule module("Choices");
    for (const IExercisePtr& e : exercises) module.AddExercise(LearningModule::ExerciseInfo(e));
    modules->RunPresentationLearningModule(module);
    modules->Update(0.016f);
  }
  // Null unless something lies above the learner's own pages and it is a question page.
  MultipleChoiceMenuState* QuestionPage() const {
    return menus->GetStateCount() > stackBefore
               ? dynamic_cast<MultipleChoiceMenuState*>(menus->GetFrontState())
               : nullptr;
  }
  // The learner picks a row and submits.
  void Choose(MultipleChoiceMenuState* page, const std::string& answer) {
    // Choosing and submitting are two events, and the Update lets the module move to the next
    // question. After the last question the page has left the menu stack, so its pointer should
    // not be used again.
    page->OnEvent(Action("multiple_choice_action", answer));
    page->OnEvent(Action("submit_action"));
    modules->Update(0.016f);
  }
  void ExpectTheLearnersMenusBack() {
    EXPECT_EQ(menus->GetStateCount(), stackBefore);
    EXPECT_FALSE(menus->IsMenuOpen());
    EXPECT_TRUE(menus->IsMenuButtonEnabled());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(display->IsViewVisible(i), i == 0 || i == 3) << i;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  LearningModuleState* modules = nullptr;
  size_t stackBefore = 0;
};

// "Green" is the right answer to all three, and a fresh list is built on each call, so no answer
// carries over.
std::vector<IExercisePtr> ThreeQuestions() {
  std::vector<IExercisePtr> list;
  for (const char* q : {"One?", "Two?", "Three?"})
    list.push_back(std::make_shared<MultipleChoiceExercise>(
        q, std::vector<std::string>{"Red", "Green", "Blue"}, "Green",
        MultipleChoiceExercise::MultipleChoice));
  return list;
}

TEST_F(ChoiceInEngine, ARunOfThreeQuestionsKeepsOneMenu) {
  const auto questions = ThreeQuestions();
  Run(questions);
  MultipleChoiceMenuState* page = QuestionPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(menus->GetStateCount(), stackBefore + 1);
  EXPECT_TRUE(menus->IsMenuOpen());
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  // View 3, which the learner had open, is hidden while the question page is up.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(display->IsViewVisible(i), i == 0) << i;
  EXPECT_EQ(page->GetQuestion(), "One?");
  EXPECT_EQ(page->GetQuestionNumber(), 1);
  EXPECT_EQ(page->GetQuestionCount(), 3);
  // The rows, lettered.
  GUIWidget* list = page->GetRoot()->FindChild("ScrollList");
  ASSERT_NE(list, nullptr);
  // Four children for three answers: the rows start at index 1, so index 2 is the second row and
  // carries the letter B.
  ASSERT_EQ(list->GetChildren().size(), 4u);
  auto* letter = dynamic_cast<Label*>(list->GetChildren()[2]->FindChild("ThumbnailText"));
  ASSERT_NE(letter, nullptr);
  EXPECT_EQ(letter->GetText(), "<b>B</b>");

  page->OnEvent(Action("submit_action"));
  modules->Update(0.016f);
  EXPECT_FALSE(questions[0]->GetIsCompleted()) << "nothing chosen is no answer";

  Choose(page, "Green");
  // The pointers are compared, so a new page with the right text would not pass.
  EXPECT_EQ(QuestionPage(), page) << "the second question reuses the page";
  EXPECT_EQ(page->GetQuestion(), "Two?");
  EXPECT_EQ(page->GetQuestionNumber(), 2);
  EXPECT_EQ(menus->GetStateCount(), stackBefore + 1);
  Choose(page, "Blue");
  EXPECT_EQ(QuestionPage(), page);
  EXPECT_EQ(page->GetQuestion(), "Three?");
  Choose(page, "Green");
  ExpectTheLearnersMenusBack();
  EXPECT_FALSE(modules->IsRunning());
  EXPECT_EQ(questions[0]->GetResults().earnedPoints, 1);
  // "Blue" was wrong, which earns 0 but still moves the module on. GetResults gives the chosen
  // answer in quotes.
  EXPECT_EQ(questions[1]->GetResults().earnedPoints, 0);
  EXPECT_EQ(questions[1]->GetResults().selectedAnswer, "\"Blue\"");
  EXPECT_EQ(questions[2]->GetResults().earnedPoints, 1);
}

TEST_F(ChoiceInEngine, SteppingBackFromTheFirstQuestionPopsTheMenu) {
  Run(ThreeQuestions());
  ASSERT_NE(QuestionPage(), nullptr);
  // No Update follows, so the menus have to be given back inside this call.
  modules->GoToPreviousExercise();
  ExpectTheLearnersMenusBack();
}

TEST_F(ChoiceInEngine, SteppingBackFromTheSecondQuestionKeepsTheMenu) {
  Run(ThreeQuestions());
  MultipleChoiceMenuState* page = QuestionPage();
  ASSERT_NE(page, nullptr);
  // "Red" is wrong, yet it is kept and shown again on the way back.
  Choose(page, "Red");
  modules->GoToPreviousExercise();
  modules->Update(0.016f);
  EXPECT_EQ(QuestionPage(), page);
  EXPECT_EQ(page->GetQuestion(), "One?");
  EXPECT_EQ(page->GetSelectedAnswer(), "Red") << "the earlier answer is shown chosen";
}

TEST_F(ChoiceInEngine, StoppingMidRunPopsTheMenuAtOnce) {
  Run(ThreeQuestions());
  MultipleChoiceMenuState* page = QuestionPage();
  ASSERT_NE(page, nullptr);
  // Moves on to the second question, so that Stop must restore what stood before the first one,
  // not what stood when the current question began.
  Choose(page, "Green");
  ASSERT_EQ(QuestionPage(), page);
  modules->Stop();
  ExpectTheLearnersMenusBack();
  // A second stop must not take the learner's own page.
  const auto questions = ThreeQuestions();
  // This question is set up but never started, so it has added no page; its Stop must leave the
  // stack at the depth it found.
  questions[1]->Init(core);
  questions[1]->Stop();
  EXPECT_EQ(menus->GetStateCount(), stackBefore);
}

TEST_F(ChoiceInEngine, ASurveyShowsItsPageAndCompletesOnSubmit) {
  auto survey = std::make_shared<SurveyExercise>();
  survey->SetPrompt("How was it?");
  survey->SetOptions({"Clear", "Too long"});
  Run({survey});
  auto* page = dynamic_cast<SurveyMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetMenuID(), IState::MENU_SURVEY);
  EXPECT_EQ(page->GetPrompt(), "How was it?");
  EXPECT_EQ(page->GetQuestions(), (std::vector<std::string>{"Clear", "Too long"}));
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  // Unanswered statements: the page asks for them and the survey waits.
  page->OnEvent(Action("submit_action"));
  EXPECT_FALSE(survey->GetIsCompleted());
  GUIWidget* blocks = page->GetRoot()->FindChild("Questions");
  ASSERT_NE(blocks, nullptr);
  ASSERT_EQ(blocks->GetChildren().size(), 2u);
  // Index 2 is picked in each statement's block, so that no statement is left unanswered.
  for (GUIWidget* block : blocks->GetChildren())
    dynamic_cast<RadioButton*>(block->FindChild("RadioButton"))->SetSelectedIndex(2);
  // No modules->Update follows: completing the survey and giving the menus back both happen within
  // this event.
  page->OnEvent(Action("submit_action"));
  EXPECT_TRUE(survey->GetIsCompleted());
  EXPECT_EQ(survey->GetResults().earnedPoints, 0);
  EXPECT_EQ(survey->GetResults().selectedAnswer, "N/A");
  ExpectTheLearnersMenusBack();
}

}  // namespace
