// The question and exercise libraries: their JSON files as the host and the
// exercise recorder leave them, the start-up conversion of questions into
// exercises, and files that were not loaded staying as they were.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "DataLibraries/ExerciseLibrary.h"
#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/QuestionLibrary.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Places the two JSON files under the test's program data folder and gives the tests short ways to
// write them, load them and compare titles in library order.
class QuestionExerciseLibraries : public LibraryTest::LibraryFixture {
 protected:
  fs::path Questions() const { return ProgramData() / "questionLibrary.json"; }
  fs::path Exercises() const { return ProgramData() / "exerciseLibrary.json"; }
  void Put(const fs::path& file, const std::string& text) const {
    // The folder may not exist yet, and one test removes it before each case.
    fs::create_directories(file.parent_path());
    VelmoraTest::WriteFileBytes(file, text);
  }
  static std::vector<std::string> Titles(QuestionLibrary& library) {
    std::vector<std::string> titles;
    for (const auto& entry : library.GetEntries()) titles.push_back(entry.title);
    return titles;
  }
  static std::vector<std::string> Titles(ExerciseLibrary& library) {
    std::vector<std::string> titles;
    for (const auto& entry : library.GetEntries()) titles.push_back(entry.title);
    return titles;
  }
  // The core's start-up order: exercises, questions, then the conversion.
  void StartUp(ExerciseLibrary& exercises, QuestionLibrary& questions) {
    // Exercises load first so that the conversion can tell which titles already exist. The results
    // are ignored on purpose of the sequence: a file that fails to load doesn't stop the steps
    // after it.
    exercises.ReloadLibrary();
    questions.ReloadLibrary();
    if (!questions.GetEntries().empty())
      exercises.ConvertFromQuestionLibrary(questions.GetEntries());
  }
  static Json::Value Object(const std::string& text) {
    Json::Value value;
    // jsoncpp's stream operator throws on malformed text, so a typo in a test's JSON fails at once
    // instead of comparing as null.
    std::istringstream(text) >> value;
    return value;
  }
  // An exercise of that kind read from its own JSON form.
  static IExercisePtr Exercise(IExercise::Types type, const std::string& json) {
    IExercisePtr exercise = MakeExercise(type);
    // The null check short-circuits, so a kind that MakeExercise can't build fails the expectation
    // instead of crashing.
    EXPECT_TRUE(exercise && exercise->LoadFromJson(Object(json))) << json;
    return exercise;
  }
};

// An exercise kind whose type has no name in the library's table.
struct NegativeTypeExercise : IExercise {
  // The value lies below any index into the table of type names.
  Types GetExerciseType() const override { return static_cast<Types>(-1); }
};

// Loading alone rewrites the file in one fixed layout. The cases vary the input's shape and
// compare both the entries in memory and the text on disk.
TEST_F(QuestionExerciseLibraries, QuestionFilesLoadAndAreRewrittenInTheLibrarysLayout) {
  const struct {
    const char* name;
    std::string text;
    // jsoncpp keeps object members sorted by key, so questions "b" and "a" load as A, B. Equal
    // titles in a file stay two separate entries.
    std::vector<std::string> titles;
    // A question without a type gets 0. The smallest int is spelled -2147483647 - 1 because
    // 2147483648 doesn't fit an int literal.
    std::vector<int> types;
    std::string rewritten;  // jq -c of the file after the reload
  } cases[] = {
      {"no questions", R"({"Version":"1.0"})", {}, {}, R"({"Questions":null,"Version":"1.0"})"},
      {"an object of questions",
       R"({"Version":"1.0","Questions":{"b":{"Title":"B","Question":"Qb","QuestionType":2,)"
       R"("PossibleAnswers":["x","y"],"CorrectAnswers":["y"]},"a":{"Title":"A"}}})",
       {"A", "B"},
       {0, 2},
       R"({"Questions":[{"CorrectAnswers":[],"PossibleAnswers":[],"Question":"","QuestionType":0,)"
       R"("Title":"A"},{"CorrectAnswers":["y"],"PossibleAnswers":["x","y"],"Question":"Qb",)"
       R"("QuestionType":2,"Title":"B"}],"Version":"1.0"})"},
      {"negative types and duplicate titles",
       R"({"Version":"1.0","Questions":[{"Title":"T","QuestionType":-7},)"
       R"({"Title":"T","QuestionType":-2147483648}]})",
       {"T", "T"},
       {-7, -2147483647 - 1},
       R"({"Questions":[{"CorrectAnswers":[],"PossibleAnswers":[],"Question":"","QuestionType":-7,)"
       R"("Title":"T"},{"CorrectAnswers":[],"PossibleAnswers":[],"Question":"",)"
       R"("QuestionType":-2147483648,"Title":"T"}],"Version":"1.0"})"},
      {"both comment styles",
       "// a teacher's note\n{ /* the version */ \"Version\" : \"1.0\", // end of line\n"
       "\"Questions\" : [ { \"Title\" : \"C\" } ] }\n",
       {"C"},
       {0},
       R"({"Questions":[{"CorrectAnswers":[],"PossibleAnswers":[],"Question":"","QuestionType":0,)"
       R"("Title":"C"}],"Version":"1.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Questions(), c.text);
    QuestionLibrary library;
    EXPECT_TRUE(library.ReloadLibrary());
    EXPECT_EQ(Titles(library), c.titles);
    std::vector<int> types;
    for (const auto& entry : library.GetEntries()) types.push_back(entry.questionType);
    EXPECT_EQ(types, c.types);
    // No save was requested, so this text was written by ReloadLibrary itself.
    EXPECT_EQ(Compact(Questions()), c.rewritten);
    // Comments are accepted when reading but don't survive the rewrite.
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Questions()).find("//"), std::string::npos);
    // Read again, the rewritten file gives the same questions.
    QuestionLibrary again;
    EXPECT_TRUE(again.ReloadLibrary());
    EXPECT_EQ(Titles(again), c.titles);
    // A file that loaded completely is replaced without a copy being set aside.
    EXPECT_FALSE(fs::exists(Questions().string() + ".unreadable"));
  }
}

// Changes reach the disk without a call to SaveLibrary, which a second library instance confirms
// by reading them back.
TEST_F(QuestionExerciseLibraries, QuestionChangesKeepPositionsAndTheEmptyLibrarySavesNull) {
  QuestionLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  EXPECT_FALSE(fs::exists(Questions()));  // no file: nothing written
  library.AddEntry("First", "1+1?", 1, {"1", "2"}, {"2"});
  library.AddEntry("Second", "Sky?", 0, {}, {});
  // The title matches the first entry, so its question, type and answers change at index 0 and the
  // order stays First, Second.
  library.AddEntry("First", "2+2?", 3, {"4"}, {"4"});  // replaced in place
  EXPECT_EQ(Titles(library), (std::vector<std::string>{"First", "Second"}));
  QuestionLibrary again;
  ASSERT_TRUE(again.ReloadLibrary());
  ASSERT_EQ(again.GetEntries().size(), 2u);
  EXPECT_EQ(again.GetEntries()[0].question, "2+2?");
  EXPECT_EQ(again.GetEntries()[0].questionType, 3);
  EXPECT_TRUE(again.GetEntries()[1].possibleAnswers.empty());
  again.RemoveEntry("First");
  again.RemoveEntry("Second");
  // With both entries gone the file remains, holding null rather than an empty array.
  EXPECT_EQ(Compact(Questions()), R"({"Questions":null,"Version":"1.0"})");
  again.DeleteLibrary();
  EXPECT_FALSE(fs::exists(Questions()));
  EXPECT_TRUE(again.GetEntries().empty());
}

TEST_F(QuestionExerciseLibraries, FilesThatDidNotLoadAreNeverWrittenOver) {
  // Valid JSON with the right version. The title alone is 10485760 characters, so what sets this
  // case apart is its size.
  const std::string large =
      "{\"Version\":\"1.0\",\"Questions\":[{\"Title\":\"" + std::string(10 << 20, 'x') + "\"}]}";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"an array", "[{\"Version\":\"1.0\"}]"},
      {"a number", "5"},
      {"null", "null"},
      {"broken text", "{\"Version\":\"1.0\","},
      {"another version", R"({"Version":"2.0","Questions":[{"Title":"Later"}]})"},
      {"no version", R"({"Questions":[{"Title":"Q"}]})"},
      {"10 MB", large},
  };
  for (const std::string which : {"questions", "exercises"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(which + ": " + c.name);
      // Clears the previous case's files, including any .unreadable copy that would otherwise
      // satisfy the check below.
      fs::remove_all(ProgramData());
      const fs::path file = which == "questions" ? Questions() : Exercises();
      Put(file, c.text);
      VelmoraTest::RecordingSink log;
      QuestionLibrary questions;
      ExerciseLibrary exercises;
      if (which == "questions") {
        EXPECT_FALSE(questions.ReloadLibrary());
        EXPECT_TRUE(questions.GetEntries().empty());
      } else {
        EXPECT_FALSE(exercises.ReloadLibrary());
        // Distinguishes a file refused as a whole from one read with some members skipped, for
        // which IsLoaded is true although the reload returns false.
        EXPECT_FALSE(exercises.IsLoaded());
        EXPECT_TRUE(exercises.GetEntries().empty());
      }
      EXPECT_TRUE(log.Contains(file.string())) << log.Text();
      // The comparison sits inside EXPECT_TRUE so that a failure doesn't print two texts of 10 MB.
      EXPECT_TRUE(VelmoraTest::ReadFileBytes(file) == c.text) << "the file was overwritten";
      // The first change keeps the file aside, whole, before writing.
      if (which == "questions")
        questions.AddEntry("New", "?", 0, {}, {"a"});
      else
        exercises.AddEntry("New",
                           Exercise(IExercise::PromptExercise, R"({"version":1,"prompt":""})"));
      EXPECT_TRUE(VelmoraTest::ReadFileBytes(file.string() + ".unreadable") == c.text);
      // The change itself isn't lost: the new file at the usual path contains the added entry.
      EXPECT_NE(Compact(file).find("\"New\""), std::string::npos);
    }
  }
}

TEST_F(QuestionExerciseLibraries, MembersOfTheWrongKindAreSkippedAndTheFileIsKept) {
  const std::string text =
      R"({"Version":"1.0","Questions":[{"Title":5,"Question":"Q","QuestionType":"x",)"
      R"("PossibleAnswers":["a",3],"CorrectAnswers":"a"},{"Title":"OK","QuestionType":4},7]})";
  Put(Questions(), text);
  VelmoraTest::RecordingSink log;
  QuestionLibrary library;
  // False means something was skipped, not that nothing was loaded: the two usable questions are
  // there.
  EXPECT_FALSE(library.ReloadLibrary());
  ASSERT_EQ(library.GetEntries().size(), 2u);
  // A member of the wrong kind leaves its field at the default: title 5 becomes empty and type "x"
  // becomes 0. In the answer list just the bad element goes, so ["a",3] keeps "a".
  EXPECT_EQ(library.GetEntries()[0].title, "");
  EXPECT_EQ(library.GetEntries()[0].question, "Q");
  EXPECT_EQ(library.GetEntries()[0].questionType, 0);
  EXPECT_EQ(library.GetEntries()[0].possibleAnswers, std::vector<std::string>{"a"});
  EXPECT_EQ(library.GetEntries()[1].title, "OK");
  EXPECT_EQ(library.GetEntries()[1].questionType, 4);
  // Each skipped member is named in the log. The bare 7 is reported as question 3 because the
  // count starts at one.
  for (const char* what : {"\"Title\"", "\"QuestionType\"", "\"PossibleAnswers\"",
                           "\"CorrectAnswers\"", "question 3 is not an object"})
    EXPECT_TRUE(log.Contains(what)) << what << "\n" << log.Text();
  // The rewrite kept what was skipped in the file it moved aside.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Questions().string() + ".unreadable"), text);

  const std::string exercises =
      R"({"Version":"1.0","Menu":5,"Voice":{"bad":3,"good":{"version":1,"prompt":"Say it"}}})";
  Put(Exercises(), exercises);
  ExerciseLibrary library2;
  EXPECT_FALSE(library2.ReloadLibrary());
  // One group and one exercise were skipped, but the library still counts as loaded and keeps
  // "good".
  EXPECT_TRUE(library2.IsLoaded());
  EXPECT_EQ(Titles(library2), std::vector<std::string>{"good"});
  EXPECT_TRUE(log.Contains("\"Menu\" is not an object")) << log.Text();
  EXPECT_TRUE(log.Contains("\"bad\"")) << log.Text();
  // No entry has this title, yet the call still saves, which is what moves the partly read file
  // aside.
  library2.RemoveEntry("none");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Exercises().string() + ".unreadable"), exercises);
}

// In memory, entries keep the order they were added in. The file groups them by type name, so a
// reload returns them in a different order.
TEST_F(QuestionExerciseLibraries, ExercisesReloadGroupedByTypeAndSortedByTitle) {
  {
    ExerciseLibrary library;
    ASSERT_TRUE(library.ReloadLibrary());
    library.SaveLibrary();
    // An empty exercise library writes just its version, where the question library writes a null
    // list.
    EXPECT_EQ(Compact(Exercises()), R"({"Version":"1.0"})");
    library.AddEntry("B", Exercise(IExercise::VoiceExercise, R"({"version":1,"prompt":"b"})"));
    library.AddEntry(
        "C", Exercise(IExercise::MenuExercise, R"({"version":1,"events":[{"action":"close"}]})"));
    library.AddEntry(
        "A", Exercise(IExercise::MenuExercise, R"({"version":1,"events":[{"action":"open"}]})"));
    EXPECT_EQ(Titles(library), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_TRUE(library.HasEntry("A"));
    // Titles are matched with case.
    EXPECT_FALSE(library.HasEntry("a"));
  }
  ExerciseLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  // Added as B, C, A. The file holds Menu with A and C, then Voice with B, and both levels come
  // back sorted by key.
  EXPECT_EQ(Titles(library), (std::vector<std::string>{"A", "C", "B"}));
  ASSERT_TRUE(library.GetEntries()[2].exercise);
  EXPECT_EQ(library.GetEntries()[2].exercise->GetExerciseType(), IExercise::VoiceExercise);
  EXPECT_EQ(library.GetEntries()[2].exercise->GetPrompt(), "b");
  EXPECT_EQ(ExerciseLibrary::GetExerciseTypeNames().size(), 9u);

  // "Surface Selection" is the mesh-selection group; the value comes back as
  // it was stored.
  const std::string mesh = R"({"version":2,"prompt":"Pick","project":"p","mesh":"m"})";
  Put(Exercises(), R"({"Version":"1.0","Surface Selection":{"Mesh one":)" + mesh + "}}");
  // Reloading the same instance replaces its entries: the three from before are gone and one
  // remains.
  ASSERT_TRUE(library.ReloadLibrary());
  ASSERT_EQ(library.GetEntries().size(), 1u);
  // The cast checks that the group name led to the right concrete class, not just to some
  // exercise.
  const auto* selection =
      dynamic_cast<const MeshSelectionExercise*>(library.GetEntries()[0].exercise.get());
  ASSERT_NE(selection, nullptr);
  // Compared as JSON values, so member order and spacing in the text play no part.
  EXPECT_EQ(selection->GetAsJson(), Object(mesh));
}

TEST_F(QuestionExerciseLibraries, EntriesWithoutAnExerciseOrATypeNameAreLeftOutOfTheFile) {
  ExerciseLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  // Appended through the reference GetEntries returns, which bypasses AddEntry, so entries can be
  // made that have no valid exercise.
  library.GetEntries().push_back({"No exercise", nullptr});
  // The base kind reports the invalid type.
  library.GetEntries().push_back({"Invalid", std::make_shared<IExercise>()});
  library.GetEntries().push_back({"Negative", std::make_shared<NegativeTypeExercise>()});
  // Placed last, so the save has to carry on past the three entries it leaves out.
  library.GetEntries().push_back(
      {"Kept", Exercise(IExercise::PromptExercise, R"({"version":1,"prompt":""})")});
  VelmoraTest::RecordingSink log;
  // Leaving entries out is logged but doesn't make the save fail.
  EXPECT_TRUE(library.SaveLibrary());
  EXPECT_EQ(Compact(Exercises()),
            R"({"Prompt":{"Kept":{"prompt":"","version":1}},"Version":"1.0"})");
  for (const char* title : {"\"No exercise\"", "\"Invalid\"", "\"Negative\""})
    EXPECT_TRUE(log.Contains(title)) << title << "\n" << log.Text();
}

// Three questions take three routes: Known already exists as an exercise and is left alone,
// Capital is converted, and Unanswered has no correct answer and is reported instead.
TEST_F(QuestionExerciseLibraries, StartUpConvertsOnlyNewQuestionsAndBothComeBack) {
  Put(Exercises(),
      R"({"Version":"1.0","Prompt":{"Known":{"version":1,"prompt":"Already an exercise"}}})");
  Put(Questions(),
      R"({"Version":"1.0","Questions":[{"Title":"Known","Question":"?","CorrectAnswers":["x"]},)"
      R"({"Title":"Capital","Question":"Capital of France?","QuestionType":5,)"
      R"("PossibleAnswers":["Paris","Rome"],"CorrectAnswers":["Paris","Rome"]},)"
      R"({"Title":"Unanswered","Question":"?","PossibleAnswers":["a"]}]})");
  VelmoraTest::RecordingSink log;
  {
    ExerciseLibrary exercises;
    QuestionLibrary questions;
    StartUp(exercises, questions);
    // The converted exercise is appended after the loaded one. After the restart below the order
    // turns round, because "Multiple Choice" sorts before "Prompt".
    EXPECT_EQ(Titles(exercises), (std::vector<std::string>{"Known", "Capital"}));
  }
  EXPECT_TRUE(log.Contains("\"Unanswered\"")) << log.Text();
  // A restart converts nothing again and loses nothing.
  const std::string saved = VelmoraTest::ReadFileBytes(Exercises());
  ExerciseLibrary exercises;
  QuestionLibrary questions;
  StartUp(exercises, questions);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Exercises()), saved);
  EXPECT_EQ(Titles(exercises), (std::vector<std::string>{"Capital", "Known"}));
  // Conversion doesn't use up the questions: all three stay in their own library.
  EXPECT_EQ(Titles(questions), (std::vector<std::string>{"Known", "Capital", "Unanswered"}));
  // Of the two correct answers the first, Paris, becomes the single answer. The question's type 5
  // isn't carried over; the exercise is stored as type 1.
  EXPECT_EQ(Compact(Exercises()),
            R"({"Multiple Choice":{"Capital":{"answer":"Paris","options":["Paris","Rome"],)"
            R"("prompt":"Capital of France?","type":1,"version":2}},)"
            R"("Prompt":{"Known":{"prompt":"Already an exercise","version":1}},"Version":"1.0"})");
  // The converted question is a multiple-choice exercise worth one point.
  const auto* capital =
      dynamic_cast<const MultipleChoiceExercise*>(exercises.GetEntries()[0].exercise.get());
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(capital, nullptr);
  EXPECT_EQ(capital->GetPossiblePoints(), 1);
  EXPECT_EQ(capital->GetQuestionType(), MultipleChoiceExercise::MultipleChoice);
  EXPECT_EQ(capital->GetAnswer(), "Paris");
}

TEST_F(QuestionExerciseLibraries, ExercisesTheirKindRefusesAreSkippedAndTheFileIsKept) {
  // Each refused value against its kind's reader: a required member missing,
  // one of the wrong type, an empty list, a question type out of range.
  const std::string text =
      R"({"Version":"1.0","Multiple Choice":{"No options":{"version":2,"answer":"a"},)"
      R"("Fine":{"version":2,"prompt":"p","options":["a","b"],"answer":"b"},)"
      R"("Type 7":{"version":2,"type":7,"options":["a"],"answer":"a"}},)"
      R"("Prompt":{"Text version":{"version":"one","prompt":"p"}},)"
      R"("Menu":{"No events":{"version":1,"events":[]}},)"
      R"("Survey":{"Options of numbers":{"version":1,"options":{"a":1}}}})";
  Put(Exercises(), text);
  VelmoraTest::RecordingSink log;
  ExerciseLibrary library;
  // As with members of the wrong kind, refused exercises make the reload return false while the
  // rest of the library stays usable.
  EXPECT_FALSE(library.ReloadLibrary());
  EXPECT_TRUE(library.IsLoaded());
  // "Fine" gives no type and is still accepted; the saved file below shows it as type 1.
  EXPECT_EQ(Titles(library), std::vector<std::string>{"Fine"});
  for (const char* title : {"\"No options\"", "\"Type 7\"", "\"Text version\"", "\"No events\"",
                            "\"Options of numbers\""})
    EXPECT_TRUE(log.Contains(title)) << title << "\n" << log.Text();
  // Nothing the learner made is lost: the next save keeps the file aside.
  library.RemoveEntry("none");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Exercises().string() + ".unreadable"), text);
  // Groups whose only exercise was refused disappear from the new file, so their content survives
  // in the copy set aside.
  EXPECT_EQ(Compact(Exercises()),
            R"({"Multiple Choice":{"Fine":{"answer":"b","options":["a","b"],"prompt":"p",)"
            R"("type":1,"version":2}},"Version":"1.0"})");
}

// Q1 has an answer and could be converted, but adding it would mean saving over a file this
// library couldn't read. The conversion must therefore leave the exercises empty.
TEST_F(QuestionExerciseLibraries, AnExerciseFileOfAnotherVersionSurvivesStartUp) {
  const std::string later =
      "{\n   \"Version\" : \"2.0\",\n   \"Quiz\" : { \"Q\" : { \"version\" : 9 } }\n}\n";
  Put(Exercises(), later);
  Put(Questions(), R"({"Version":"1.0","Questions":[{"Title":"Q1","CorrectAnswers":["a"]}]})");
  // The second start works on whatever the first left on disk, so damage that needs two runs to
  // show is caught too.
  for (int start = 0; start < 2; ++start) {
    ExerciseLibrary exercises;
    QuestionLibrary questions;
    StartUp(exercises, questions);
    EXPECT_TRUE(exercises.GetEntries().empty());
    EXPECT_EQ(questions.GetEntries().size(), 1u);
  }
  const auto cmp =
      VelmoraTest::RunCommand("cmp '" + Exercises().string() + "' - <<'EOF'\n" + later + "EOF\n");
  EXPECT_EQ(cmp.status, 0) << cmp.output;
  // No copy was set aside because nothing was saved, unlike an explicit AddEntry after a refused
  // load.
  EXPECT_FALSE(fs::exists(Exercises().string() + ".unreadable"));
}

}  // namespace
