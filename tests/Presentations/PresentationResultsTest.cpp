// The results of a presentation's learning modules in a running engine
// (Xvfb, Mesa): the CSV file a teacher grades from (read back with Python's
// csv module), its uploads, the numbering across modules, and the closing
// prompt with the score, also when the file cannot be written.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "CloudXR/CloudXRConcierge.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "support/TestSupport.h"

// Named, not anonymous: the test program is one unity translation unit, and
// the player's tests (which give the program its private home) sit beside.
namespace presentation_results_test {

// Builds a question with two fixed choices. The second one holds a comma and double quotes on
// purpose, so a results file that does not quote its cells properly breaks when a test picks it.
std::shared_ptr<MultipleChoiceExercise> Question(const std::string& prompt,
                                                 const std::string& answer) {
  return std::make_shared<MultipleChoiceExercise>(prompt,
                                                  std::vector<std::string>{"a", "b, or \"c\""},
                                                  answer, MultipleChoiceExercise::MultipleChoice);
}

// Each test gets its own engine from SetUp. The usual path is Play, then Answer on the objects
// from Exercises, then either WriteResultsFile directly or EndPresentation, which lets the player
// finish by itself. After that a test reads the file in documents, the upload tasks or the prompt.
class PresentationResults : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip here leaves previousDir empty and driver null. TearDown still runs after a skip and
    // tells by these two how far the setup came.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // The working directory belongs to the whole process, so the old one is saved first and
    // TearDown must put it back for the tests that follow.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // The directory has already changed at this point; a null driver with a filled previousDir
      // makes TearDown restore the directory and touch nothing of the engine.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    presentations = core->GetPresentationManager();
    documents = SB::FileSystem::GetAbsolutePath("", SB::Location::Documents).string();
    // The folder must exist even if no results are written, because TearDown and the test without
    // modules iterate over it, and the iterator throws on a missing directory.
    std::filesystem::create_directories(documents);
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    presentations->ClearState();
    for (const std::string& file : written) SB::FileSystem::Delete(file, SB::Location::ProgramData);
    // Removes each .csv directly in the folder, whatever its name. The test without modules
    // expects to count zero of them, so leftovers from an earlier test would fail it.
    for (const auto& entry : std::filesystem::directory_iterator(documents))
      if (entry.path().extension() == ".csv") std::filesystem::remove(entry.path());
    core->GetMultiplayerClient()->Deinit();
    // The engine goes last: core and presentations point into it and dangle from here on.
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // Plays a presentation of those modules from the presentation library.
  bool Play(const std::string& title, const std::vector<LearningModule>& modules) {
    PresentationFile p;
    p.header.formatVersion = 5;
    p.header.title = title;
    p.learningModules = modules;
    // One order entry per module, so two modules give two items to play in sequence.
    p.presentationOrder.assign(modules.size(), PresentationFile::LearningModuleItem);
    SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
    PresentationFile::Write(out, p);
    // Static, so the number keeps rising across tests and across repeated calls in one test:
    // results1, results2 and so on. No two presentations of a run share a file.
    static int count = 0;
    const std::string name = "results" + std::to_string(++count);
    const std::string file = "presentation/" + name + ".vlp";
    const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    std::filesystem::create_directories(disk.parent_path().string());
    // The length is passed explicitly because the serialized data is binary and may hold zero
    // bytes, which would otherwise cut the string short.
    VelmoraTest::WriteFileBytes(disk.string(), std::string(out.GetPointerConst(), out.GetSize()));
    auto entries = core->GetPresentationLibrary()->GetEntries();
    // The library entry carries the .vlp extension, while PlayPresentation below is given the bare
    // name.
    entries.push_back({name + ".vlp", "", ""});
    core->GetPresentationLibrary()->SetEntries(entries);
    // Noted before playing, so TearDown deletes the file even when the presentation fails to
    // start.
    written.push_back(file);
    return presentations->PlayPresentation(name, 0);
  }
  // The exercise objects of the playing presentation (shared with the runner).
  std::vector<IExercisePtr> Exercises(size_t module) const {
    std::vector<IExercisePtr> list;
    for (const auto& info :
         presentations->GetCurrentPresentationFile().learningModules.at(module).GetExercises())
      list.push_back(info.exercise);
    return list;
  }
  // Answers a question as the learner would, after that many seconds.
  void Answer(const IExercisePtr& exercise, const std::string& text, float seconds) {
    // The order matters: the seconds must pass after Init and before the answer to count as the
    // time taken. The cast on the last line throws for an exercise that is not multiple choice,
    // such as a PromptExercise.
    exercise->Init(core);
    exercise->ElapseTime(seconds);
    dynamic_cast<MultipleChoiceExercise&>(*exercise).OnAnswer(text);
  }
  std::string PromptText() const {
    auto* label = dynamic_cast<Label*>(
        core->GetMenuStateMachine()->GetPromptRoot()->FindChild("promptLabel"));
    // A missing label gives a readable text that fails the comparison instead of a null access.
    return label ? label->GetText() : std::string("(no label)");
  }
  // Ends the presentation the way the player does: no module runs any more.
  void EndPresentation() {
    core->GetLearningModuleState()->Stop();
    // Stop is repeated before each update in case a module is running again. The limit of ten
    // keeps a presentation that does not end from hanging the run; the state then stays PM_PLAYING
    // for the caller to check.
    for (int i = 0; i < 10 && presentations->GetState() == PresentationManager::PM_PLAYING; ++i) {
      core->GetLearningModuleState()->Stop();
      presentations->Update(0.016f);
    }
  }

  std::filesystem::path previousDir;
  // Owns the engine; the two raw pointers below are borrowed from it.
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  PresentationManager* presentations = nullptr;
  std::filesystem::path documents;
  // Paths relative to the ProgramData location, as Play wrote them.
  std::vector<std::string> written;
};

TEST_F(PresentationResults, TwoQuestionsWriteTheFileTheTeacherGradesFrom) {
  LearningModule module("Quiz");
  module.AddExercise(LearningModule::ExerciseInfo(Question("First, \"really\"?", "a")));
  module.AddExercise(LearningModule::ExerciseInfo(Question("Second", "a")));
  ASSERT_TRUE(Play("Intro", {module}));
  const auto exercises = Exercises(0);
  Answer(exercises[0], "a", 65.4f);
  Answer(exercises[1], "b, or \"c\"", 5.0f);

  const std::pair<int, int> score = presentations->WriteResultsFile();
  // Points earned, then points possible: the first answer is right, the second wrong.
  EXPECT_EQ(score, std::make_pair(1, 2));
  EXPECT_EQ(presentations->GetResultsFileError(), "");
  const std::string name = presentations->GetResultsFileName();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Intro_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")))
      << name;
  const std::filesystem::path path = documents / name;
  const std::string text = VelmoraTest::ReadFileBytes(path);
  // rfind with position 0 can match at the very start only, so this checks the prefix of the file,
  // headings and blank line included.
  EXPECT_EQ(text.rfind("Total Score, 1/2\n\nQuick View\nNumber,Question Type,Explanation,"
                       "Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points "
                       "Earned,Possible Points\n",
                       0),
            0u)
      << text;
  // The leading line break ties the match to the start of a row. Quotes inside a cell are doubled,
  // and 65.4 seconds read as 01:05.
  EXPECT_NE(text.find("\n1,Multiple Choice,\"First, \"\"really\"\"?\",Yes,01:05,\"a\",\"a\",1,1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n2,Multiple Choice,\"Second\",Yes,00:05,\"b, or \"\"c\"\"\",\"a\",0,1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\nDetailed View\nMultiple Choice Questions,Question Number,"),
            std::string::npos)
      << text;

  // What a spreadsheet sees: nine columns in every quick-view row, the
  // texts as the learner saw them.
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c 'import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1], newline=\"\")))\n"
      "print(rows[0]); print(len(rows[3]), len(rows[4]), len(rows[5])); print(rows[4][2]); "
      "print(rows[5][5]); print(rows[9][2], rows[9][6], rows[10][5])' '" +
      path.string() + "'");
  // Asserted first, so that a script that fails shows its own message rather than a text mismatch.
  ASSERT_EQ(result.status, 0) << result.output;
  // Blank lines count as rows for the csv module: 0 is the total, 3 the quick-view header, 4 and 5
  // the questions, 8 the detailed header, 9 and 10 the first rows below it. The space before 1/2
  // stays because the reader does not strip it.
  EXPECT_EQ(result.output,
            "['Total Score', ' 1/2']\n9 9 9\nFirst, \"really\"?\nb, or \"c\"\n"
            "First, \"really\"? a b, or \"c\"\n");
}

// Rounding comes before the split into minutes: 3599.6 becomes 3600 seconds and so 60:00, not
// 59:60. Minutes are not carried into hours, so 7260 seconds give 121:00.
TEST_F(PresentationResults, TimesRoundToWholeSecondsAndMinutesRunPastAnHour) {
  struct Row {
    float seconds;
    const char* text;
  } rows[] = {
      {0.0f, "00:00"}, {0.5f, "00:01"}, {65.4f, "01:05"}, {3599.6f, "60:00"}, {7260.0f, "121:00"}};
  LearningModule module("Times");
  for (size_t i = 0; i < std::size(rows); ++i)
    module.AddExercise(LearningModule::ExerciseInfo(Question("Q" + std::to_string(i), "a")));
  ASSERT_TRUE(Play("Times", {module}));
  const auto exercises = Exercises(0);
  for (size_t i = 0; i < std::size(rows); ++i) Answer(exercises[i], "a", rows[i].seconds);
  presentations->WriteResultsFile();
  const std::string text =
      VelmoraTest::ReadFileBytes(documents / presentations->GetResultsFileName());
  // The row number starts at 1 while the question texts start at Q0. The comma after the time
  // closes the cell, so a longer value cannot match.
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_NE(text.find("\n" + std::to_string(i + 1) + ",Multiple Choice,\"Q" + std::to_string(i) +
                        "\",Yes," + rows[i].text + ","),
              std::string::npos)
        << rows[i].seconds << "\n"
        << text;
}

TEST_F(PresentationResults, ExercisesOfTwoModulesAreNumberedAcrossAndUnreachedOnesReport) {
  LearningModule first("One"), second("Two");
  first.AddExercise(LearningModule::ExerciseInfo(Question("A", "a")));
  first.AddExercise(LearningModule::ExerciseInfo(std::make_shared<PromptExercise>("Read this")));
  second.AddExercise(LearningModule::ExerciseInfo(Question("B", "a")));
  ASSERT_TRUE(Play("Two modules", {first, second}));
  Answer(Exercises(0)[0], "a", 1.0f);
  // The prompt adds no possible point, but the unreached question B does: one point of two.
  EXPECT_EQ(presentations->WriteResultsFile(), std::make_pair(1, 2));
  const std::string text =
      VelmoraTest::ReadFileBytes(documents / presentations->GetResultsFileName());
  EXPECT_NE(text.find("\n1,Multiple Choice,\"A\",Yes,"), std::string::npos) << text;
  // The prompt takes number 2 although it cannot be scored, which makes B number 3.
  EXPECT_NE(text.find("\n2,Prompt,\"Read this\",No,00:00,N/A,N/A,0,0"), std::string::npos) << text;
  EXPECT_NE(text.find("\n3,Multiple Choice,\"B\",No,00:00,N/A,\"a\",0,1"), std::string::npos)
      << "never reached, still reported with its question and answer\n"
      << text;
  // The detailed section numbers its rows as the quick view does.
  EXPECT_NE(text.find("\n,1,\"A\",1,1,a,a,a"), std::string::npos) << text;
  // Number 2 is no multiple choice question, so the numbers here go from 1 to 3. The empty cell
  // stands where A has its given answer.
  EXPECT_NE(text.find("\n,3,\"B\",0,1,a,,a"), std::string::npos) << text;
}

// With automatic binding the key starts with the admin and the account, A/K/, or with K/ alone if
// the admin is empty. A joined class adds C/K/. Both together queue two uploads, the account's
// first, and neither queues none.
TEST_F(PresentationResults, UploadKeysFollowTheAccountAndTheClass) {
  struct Row {
    std::string admin;
    bool autoBind, joinedClass;
    std::vector<std::string> keys;  // before the file name
  } rows[] = {
      {"A", true, false, {"A/K/"}},        {"", true, false, {"K/"}}, {"A", false, true, {"C/K/"}},
      {"A", true, true, {"A/K/", "C/K/"}}, {"A", false, false, {}},
  };
  UserAuthenticator* user = core->GetUserAuthenticator();
  S3Handler* storage = core->GetS3Handler();
  ASSERT_TRUE(user && storage);
  storage->SetAccountID("K");
  core->GetCloudXRConcierge()->SetIdentity("machine", "C");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.admin + (row.autoBind ? " bind" : "") + (row.joinedClass ? " class" : ""));
    user->SetIsLoggedIn(true);
    user->SetAdminID(row.admin);
    core->GetVRSelector()->SetAutoBindSteamVR(row.autoBind);
    core->GetCloudXRConcierge()->SetHasJoinedClass(row.joinedClass);
    LearningModule module("Quiz");
    module.AddExercise(LearningModule::ExerciseInfo(Question("Q", "a")));
    ASSERT_TRUE(Play("Upload", {module}));
    // The task list grows over the rows of the table, so each row looks only at what was added
    // after this count.
    const size_t before = storage->GetUploadTasks().size();
    presentations->WriteResultsFile();
    const std::string name = presentations->GetResultsFileName();
    // With an empty name the keys below would still match on their prefix alone.
    ASSERT_FALSE(name.empty());
    const auto& tasks = storage->GetUploadTasks();
    ASSERT_EQ(tasks.size() - before, row.keys.size());
    for (size_t i = 0; i < row.keys.size(); ++i) {
      EXPECT_EQ(tasks[before + i].key, row.keys[i] + name);
      EXPECT_EQ(tasks[before + i].path, (documents / name).string());
      EXPECT_FALSE(tasks[before + i].done);
    }
  }
  user->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
  core->GetCloudXRConcierge()->SetHasJoinedClass(false);
}

TEST_F(PresentationResults, TheClosingPromptShowsTheScore) {
  LearningModule module("Quiz");
  module.AddExercise(LearningModule::ExerciseInfo(Question("Q1", "a")));
  module.AddExercise(LearningModule::ExerciseInfo(Question("Q2", "a")));
  ASSERT_TRUE(Play("Intro", {module}));
  const auto exercises = Exercises(0);
  Answer(exercises[0], "a", 65.4f);
  // This text is neither of the two choices; it simply counts as a wrong answer.
  Answer(exercises[1], "b", 5.0f);
  EndPresentation();
  // EndPresentation gives up after ten updates, so the prompt is worth reading only once the
  // player is idle. The test does not call WriteResultsFile: the player writes the file while
  // ending.
  ASSERT_EQ(presentations->GetState(), PresentationManager::PM_IDLE);
  EXPECT_EQ(PromptText(), "You scored 1 / 2.");
  EXPECT_FALSE(presentations->GetResultsFileName().empty());
}

TEST_F(PresentationResults, WithoutModulesNothingIsWrittenAndTheNarrationIsCompleted) {
  // Without learning modules (a presentation of narrations only, or none).
  EXPECT_EQ(presentations->WriteResultsFile(), std::make_pair(0, 0));
  EXPECT_EQ(presentations->GetResultsFileName(), "");
  EXPECT_EQ(presentations->GetResultsFileError(), "");
  size_t csv = 0;
  for (const auto& entry : std::filesystem::directory_iterator(documents))
    csv += entry.path().extension() == ".csv";
  EXPECT_EQ(csv, 0u);
  // No possible points and no error select the narration text instead of a score.
  EXPECT_EQ(PresentationManager::ResultsPromptText(0, 0, ""), "You have completed the narration.");
}

TEST_F(PresentationResults, AFileThatCannotBeWrittenNeverReadsAsCompleted) {
  LearningModule module("Quiz");
  module.AddExercise(LearningModule::ExerciseInfo(Question("Q1", "a")));
  ASSERT_TRUE(Play("Locked", {module}));
  Answer(Exercises(0)[0], "a", 3.0f);
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  // Login and binding are on, the setup in which a written file would be queued for upload, so the
  // unchanged count below means something.
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  const size_t uploads = core->GetS3Handler()->GetUploadTasks().size();
  // A file where the documents folder should be: nothing can be written
  // there, whoever runs the test.
  const std::filesystem::path aside = documents.string() + ".aside";
  std::filesystem::rename(documents, aside);
  VelmoraTest::WriteFileBytes(documents, "not a folder");
  EndPresentation();
  // The real folder returns before any check, since TearDown iterates over it.
  std::filesystem::remove(documents);
  std::filesystem::rename(aside, documents);
  core->GetUserAuthenticator()->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
  const std::string error = presentations->GetResultsFileError();
  EXPECT_NE(error.find(documents.string()), std::string::npos) << error;
  EXPECT_NE(error.find("Locked_"), std::string::npos) << error;
  EXPECT_EQ(presentations->GetResultsFileName(), "");
  EXPECT_EQ(core->GetS3Handler()->GetUploadTasks().size(), uploads) << "nothing to upload";
  const std::string prompt = PromptText();
  EXPECT_EQ(prompt.rfind("You scored 1 / 1.<n>The results could not be saved to ", 0), 0u)
      << prompt;
  EXPECT_NE(prompt.find(error), std::string::npos) << prompt;
  // That word belongs to the text for presentations without a score; here it would hide the lost
  // file from the learner.
  EXPECT_EQ(prompt.find("completed"), std::string::npos) << prompt;
}

}  // namespace presentation_results_test
