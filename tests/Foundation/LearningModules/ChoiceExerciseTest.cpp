// The choice exercises without an engine: the multiple-choice detail lines
// and scoring, the menu exercise's matching of menu actions and its
// completion, the survey's empty results, and CSV cells.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "Foundation/LearningModules/MenuExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"

namespace {

// The checked argument goes to the action's value and pressed to its active flag, the two states a
// menu event can test besides the name and the argument.
SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument,
                                  bool checked, bool pressed) {
  SB::BasicEvents::GUIAction action;
  action.action = name;
  action.argument = argument;
  action.value = checked;
  action.active = pressed;
  return action;
}

TEST(ChoiceExercises, RedGreenBlueGivesItsDetailLines) {
  MultipleChoiceExercise question(nullptr, "Which colour?", "", 1, {"Red", "Green", "Blue"},
                                  "Green");
  question.Init(nullptr);
  question.OnAnswer("Blue");
  EXPECT_EQ(question.GetDetailedResultsHeader(),
            "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible "
            "Points,Options,Chosen Answer,Correct Answer");
  // The 3 is the question number given by the caller. The options run down the sixth column, one
  // to a row; the five leading commas of the later rows skip the columns before it. The question
  // text is quoted even without a comma.
  EXPECT_EQ(question.GetDetailedResults(3),
            "\n,3,\"Which colour?\",0,1,Red,Blue,Green"
            "\n,,,,,Green"
            "\n,,,,,Blue");
  const IExercise::Results results = question.GetResults();
  // GetResults puts the answers in quotes, while the detail lines above hold them bare.
  EXPECT_EQ(results.selectedAnswer, "\"Blue\"");
  EXPECT_EQ(results.correctAnswer, "\"Green\"");
  EXPECT_TRUE(question.GetIsCompleted());
}

TEST(ChoiceExercises, OnlyTheExactTextEarnsThePoints) {
  struct Row {
    const char* chosen;
    // All or nothing: a difference in case or a trailing space gives 0 of the 2 points, and so
    // does an empty answer.
    int points;
  } rows[] = {{"Green", 2}, {"green", 0}, {"Green ", 0}, {"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    MultipleChoiceExercise question(nullptr, "Q", "", 2, {"Red", "Green"}, "Green");
    question.Init(nullptr);
    question.OnAnswer(row.chosen);
    EXPECT_EQ(question.GetResults().earnedPoints, row.points);
    EXPECT_EQ(question.GetChosenAnswer(), row.chosen);
  }
  MultipleChoiceExercise noOptions(nullptr, "Q", "", 1, {}, "x");
  noOptions.Init(nullptr);
  EXPECT_EQ(noOptions.GetDetailedResults(1), "\n,1,\"Q\",0,1,,,x")
      << "no options: an empty Options cell";
  // Without options the correct answer stands in as the sole one.
  EXPECT_EQ(noOptions.GetAnswers(), std::vector<std::string>{"x"});
}

TEST(ChoiceExercises, DetailLinesQuoteCommasAndQuotesTheCsvWay) {
  MultipleChoiceExercise question(nullptr, "Is 1,5 \"one and a half\"?", "", 1,
                                  {"yes, it is", "no"}, "yes, it is");
  question.Init(nullptr);
  question.OnAnswer("no");
  // Inner quotes are doubled inside a quoted cell. An option is quoted for its comma, so "yes, it
  // is" gets quotes and "no" does not.
  EXPECT_EQ(question.GetDetailedResults(1),
            "\n,1,\"Is 1,5 \"\"one and a half\"\"?\",0,1,\"yes, it is\",no,\"yes, it is\""
            "\n,,,,,no");
}

TEST(ChoiceExercises, CsvCells) {
  // Text already in a pair of quotes keeps that pair and is not wrapped twice, though quotes
  // inside it are doubled. A lone quote character is no pair: it is doubled and wrapped, giving
  // four.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"plain", "plain"},
      {"", ""},
      {"N/A", "N/A"},
      {"\"quoted\"", "\"quoted\""},
      {"\"say \"hi\"\"", "\"say \"\"hi\"\"\""},
      {"a,b", "\"a,b\""},
      {"two\nlines", "\"two\nlines\""},
      {"a \"b\" c", "\"a \"\"b\"\" c\""},
      {"\"", "\"\"\"\""},
  };
  for (const Row& row : rows) EXPECT_EQ(IExercise::CsvField(row.in), row.out) << row.in;
}

TEST(ChoiceExercises, MenuEventsMatchActions) {
  using Event = MenuExercise::MenuEvent;
  // An empty event field matches anything. "true" and "false" are compared with the checked or
  // pressed state; another word such as "yes" does not count as true.
  struct Row {
    Event event;
    SB::BasicEvents::GUIAction action;
    bool matches;
  } rows[] = {
      {{"close", "", "true", "", ""}, Action("close", "", false, false), false},
      {{"close", "", "true", "", ""}, Action("close", "", true, false), true},
      {{"close", "", "false", "", ""}, Action("close", "", false, false), true},
      {{"close", "", "yes", "", ""}, Action("close", "", true, false), false},
      {{"", "", "", "", ""}, Action("anything", "arg", true, true), true},
      {{"", "", "", "", ""}, Action("", "", false, false), true},
      {{"open", "", "", "", ""}, Action("close", "", false, false), false},
      {{"open", "3", "", "", ""}, Action("open", "4", false, false), false},
      {{"open", "3", "", "true", ""}, Action("open", "3", false, true), true},
      {{"open", "3", "", "true", ""}, Action("open", "3", false, false), false},
      {{"", "", "", "false", ""}, Action("x", "", true, false), true},
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(MenuExercise::Matches(rows[i].event, rows[i].action), rows[i].matches) << "row " << i;
}

TEST(ChoiceExercises, AMenuExerciseFollowsItsEventsInOrder) {
  MenuExercise exercise;
  exercise.SetEvents({{"open", "", "", "", "Open it"}, {"close", "", "true", "", "Close it"}});
  exercise.Init(nullptr);
  exercise.Start();
  // The exercise still waits for "open", so a fitting "close" is dropped and not remembered for
  // later.
  exercise.OnEvent(Action("close", "", true, false));
  EXPECT_EQ(exercise.GetCurrentEvent(), 0u) << "out of order";
  exercise.OnEvent(Action("open", "", false, false));
  exercise.OnEvent(Action("close", "", false, false));
  EXPECT_EQ(exercise.GetCurrentEvent(), 1u) << "checked clear does not pass a \"true\"";
  // An Update in the middle of the list must not complete the exercise.
  exercise.Update(0.1f);
  EXPECT_FALSE(exercise.GetIsCompleted());
  exercise.OnEvent(Action("close", "", true, false));
  EXPECT_FALSE(exercise.GetIsCompleted()) << "the next Update completes";
  exercise.Update(0.1f);
  EXPECT_TRUE(exercise.GetIsCompleted());
  EXPECT_EQ(exercise.GetResults().earnedPoints, exercise.GetPossiblePoints());
}

TEST(ChoiceExercises, AnEmptyMenuExerciseCompletesOnItsFirstUpdate) {
  // With no events there is nothing to wait for. Start does not complete it but an Update of 0
  // seconds does, so completion hangs on the call and not on time passed.
  MenuExercise exercise;
  exercise.Init(nullptr);
  exercise.Start();
  EXPECT_FALSE(exercise.GetIsCompleted());
  exercise.Update(0.0f);
  EXPECT_TRUE(exercise.GetIsCompleted());
  EXPECT_EQ(exercise.GetResults().earnedPoints, 1);
  EXPECT_EQ(exercise.GetResults().possiblePoints, 1);
}

TEST(ChoiceExercises, ASurveyCompletesWithoutPointsOrAnswer) {
  SurveyExercise survey;
  Json::Value json;
  json["version"] = 1;
  json["options"].append("I liked it");
  ASSERT_TRUE(survey.LoadFromJson(json));
  EXPECT_EQ(survey.GetPrompt(), "") << "no \"prompt\": an empty prompt";
  survey.Init(nullptr);
  survey.Start();
  // Called directly, as there is no page to submit without an engine.
  survey.Complete();
  const IExercise::Results results = survey.GetResults();
  EXPECT_TRUE(survey.GetIsCompleted());
  EXPECT_EQ(results.earnedPoints, 0);
  EXPECT_EQ(results.possiblePoints, 0);
  EXPECT_EQ(results.selectedAnswer, "N/A");
  EXPECT_EQ(survey.GetDetailedResultsHeader(), "");
}

TEST(ChoiceExercises, JsonOfTheWrongTypeIsRefusedNotThrown) {
  // Each text is well-formed JSON of the wrong shape, such as a string for the list, a list for
  // the answer or an array for the whole document.
  const char* texts[] = {
      R"({"version": 1, "options": "Red", "answer": "Red"})",
      R"({"version": "2", "options": ["Red"], "answer": "Red"})",
      R"({"version": 2, "options": ["Red"], "answer": ["Red"]})",
      R"({"version": 2, "options": [1, 2], "answer": "Red"})",
      R"({"version": 2, "type": "one", "options": ["Red"], "answer": "Red"})",
      R"([1, 2, 3])",
  };
  // JsonCpp throws when a value is read as a type it cannot convert to, so a loader has to test
  // the types before it reads.
  for (const char* text : texts) {
    Json::Value json;
    Json::Reader().parse(text, json);
    MultipleChoiceExercise question;
    // Starts as true so that a load that threw, and assigned nothing, would also fail the second
    // check.
    bool loaded = true;
    EXPECT_NO_THROW(loaded = question.LoadFromJson(json)) << text;
    EXPECT_FALSE(loaded) << text;
    MenuExercise menu;
    EXPECT_NO_THROW(loaded = menu.LoadFromJson(json)) << text;
    EXPECT_FALSE(loaded) << text;
  }
  Json::Value events;
  // Here the version is a number and the events are a list; just the entry is a bare string.
  Json::Reader().parse(R"({"version": 1, "events": ["open"]})", events);
  MenuExercise menu;
  EXPECT_FALSE(menu.LoadFromJson(events)) << "an event that is no object";
}

}  // namespace
