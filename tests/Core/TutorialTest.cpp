// The tutorial's steps from Tutorial.xml texts, driven by a fake frame clock.
#include <gtest/gtest.h>

#include <string>

#include "Core/Tutorial.h"
#include "support/TestSupport.h"

namespace {

// Drives a Tutorial built from small XML texts and reads back its step, clock and switches.
// Document wraps the steps in a root element, and Started loads and starts them, after which a
// test feeds frame times through Update and event names through TriggerEvent. A step ends when its
// clock passes a duration above zero, or when its end event arrives. Both ways move to the next
// step, but the run's end is noticed at once after an event and one update later after a timeout.
std::string Document(const std::string& steps) {
  return "<?xml version=\"1.0\"?>\n<tutorial>\n" + steps + "</tutorial>\n";
}

// A tutorial loaded from `steps` and started.
Tutorial Started(const std::string& steps) {
  Tutorial tutorial;
  tutorial.LoadFromText(Document(steps));
  // Start comes after the load because it acts on the loaded steps: it makes the run active and
  // sets the clock to 0.
  tutorial.Start();
  return tutorial;
}

TEST(Tutorial, TimedStepEndsOnTheFirstUpdateAfterItsDuration) {
  Tutorial tutorial = Started(
      "<step name=\"a\" duration=\"1000\" text=\"first\"/>"
      "<step name=\"b\" duration=\"0\" text=\"second\" endevent=\"Go\"/>");
  // Ten frames of exactly 100 ms reach 1000 ms: not more than the duration.
  for (int i = 0; i < 10; ++i) tutorial.Update(0.1f);
  EXPECT_EQ(tutorial.GetElapsed(), 1000);
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  // One more millisecond makes 1001, which is past the duration. The excess is dropped, so the
  // next step begins at 0.
  tutorial.Update(0.001f);
  EXPECT_EQ(tutorial.GetCurrentStep(), 1);
  EXPECT_EQ(tutorial.GetElapsed(), 0);
  EXPECT_TRUE(tutorial.IsActive());
}

TEST(Tutorial, FrameTimeIsTruncatedToWholeMilliseconds) {
  Tutorial tutorial = Started("<step name=\"a\" duration=\"10\"/>");
  // 0.0099 s adds 9 ms each time, never 10.
  tutorial.Update(0.0099f);
  EXPECT_EQ(tutorial.GetElapsed(), 9);
  // This adds 1 ms. Carried fractions would have made 9.9 + 1.9 = 11.8 ms and ended the step.
  tutorial.Update(0.0019f);
  EXPECT_EQ(tutorial.GetElapsed(), 10);
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
}

TEST(Tutorial, UntimedStepWithoutEndEventOnlyEndsOnTheEmptyEventName) {
  Tutorial tutorial = Started("<step name=\"wait\" duration=\"0\" text=\"stay\"/><step name=\"b\"/>");
  // A duration of 0 means no time limit, not an immediate end.
  for (int i = 0; i < 1000; ++i) tutorial.Update(1.0f);  // over 16 minutes
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  EXPECT_TRUE(tutorial.IsActive());
  tutorial.TriggerEvent("TeleportPress");
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  // The missing endevent reads as an empty text, so an empty event name equals it and moves the
  // run on.
  tutorial.TriggerEvent("");
  EXPECT_EQ(tutorial.GetCurrentStep(), 1);
}

TEST(Tutorial, EndEventOfTheLastStepEndsTheRunAtOnce) {
  Tutorial tutorial = Started(
      "<step name=\"a\" endevent=\"MenuMoveStep\"/>"
      "<step name=\"b\" endevent=\"TeleportUnpress\"><var name=\"TriggerButton\" value=\"1\"/></step>");
  tutorial.TriggerEvent("menumovestep");  // case matters
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  tutorial.TriggerEvent("MenuMoveStep");
  EXPECT_EQ(tutorial.GetCurrentStep(), 1);
  EXPECT_TRUE(tutorial.GetStepEventFlag("TriggerButton"));
  // The clock is moved to 500 ms first, so that the 0 read after the end shows a real reset.
  tutorial.Update(0.5f);
  tutorial.TriggerEvent("TeleportUnpress");
  // An end event on the last step needs no further Update to finish the run.
  EXPECT_FALSE(tutorial.IsActive());
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  EXPECT_EQ(tutorial.GetElapsed(), 0);
  EXPECT_FALSE(tutorial.GetStepEventFlag("TriggerButton"));
  // Nothing happens once the run is over.
  tutorial.TriggerEvent("MenuMoveStep");
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
}

TEST(Tutorial, LastTimedStepEndsTheRunOnTheFollowingUpdate) {
  Tutorial tutorial = Started("<step name=\"only\" duration=\"100\"/>");
  tutorial.Update(0.2f);
  EXPECT_TRUE(tutorial.IsActive());  // past the last step, noticed next time
  // The index equals the number of steps here, so code that uses it on GetSteps() must check the
  // range first.
  EXPECT_EQ(tutorial.GetCurrentStep(), 1);
  // A frame of no length is enough, since the end is found from the index and not from the time.
  tutorial.Update(0.0f);
  EXPECT_FALSE(tutorial.IsActive());
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
}

TEST(Tutorial, SwitchValuesReadAsBooleans) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Case is ignored at least for the first letter of "yes", and "on" counts as false along with
  // the empty text.
  for (const Case& c : {Case{"yes", true}, Case{"Yes", true}, Case{"true", true},
                        Case{"1", true}, Case{"no", false}, Case{"0", false},
                        Case{"false", false}, Case{"", false}, Case{"on", false}}) {
    Tutorial tutorial = Started(std::string("<step name=\"s\"><var name=\"MenuButton\" value=\"") +
                                c.value + "\"/></step>");
    EXPECT_EQ(tutorial.GetStepEventFlag("MenuButton"), c.expected) << "value \"" << c.value << "\"";
  }
}

TEST(Tutorial, SwitchesAreFalseWhenUnlistedOrInactive) {
  // The tutorial is loaded without Started, so the first check can look at a switch before the run
  // is active.
  Tutorial tutorial;
  tutorial.LoadFromText(Document(
      "<step name=\"s\"><var name=\"GripButton\" value=\"yes\"/>"
      "<var name=\"NoObjectMover\" value=\"yes\"/><var name=\"NoObjectMover\" value=\"no\"/>"
      "<var name=\"MenuButton\"/></step>"));
  EXPECT_FALSE(tutorial.GetStepEventFlag("GripButton"));  // not started
  tutorial.Start();
  EXPECT_TRUE(tutorial.GetStepEventFlag("GripButton"));
  EXPECT_FALSE(tutorial.GetStepEventFlag("NoObjectMover"));  // the later value holds
  EXPECT_FALSE(tutorial.GetStepEventFlag("MenuButton"));     // a missing value is false
  EXPECT_FALSE(tutorial.GetStepEventFlag("TriggerButton"));  // not listed
}

TEST(Tutorial, EmptyTextStillRunsItsClock) {
  Tutorial tutorial = Started("<step name=\"silent\" duration=\"50\" text=\"\"/><step name=\"b\"/>");
  // 0.03125 is exact in binary, so each call is 31.25 ms and adds 31. Two calls give 62, which is
  // past 50.
  tutorial.Update(0.03125f);
  EXPECT_EQ(tutorial.GetElapsed(), 31);
  tutorial.Update(0.03125f);
  EXPECT_EQ(tutorial.GetCurrentStep(), 1);
}

TEST(Tutorial, ClockRunsWhileInactiveAndAStartResetsIt) {
  Tutorial tutorial;
  tutorial.LoadFromText(Document("<step name=\"a\" duration=\"100\"/>"));
  tutorial.Update(5.0f);
  // The clock is far past the step's 100 ms, yet no step ends because the run is not active.
  EXPECT_EQ(tutorial.GetElapsed(), 5000);
  EXPECT_FALSE(tutorial.IsActive());
  tutorial.Start();
  EXPECT_EQ(tutorial.GetElapsed(), 0);
  // A clock that would pass 2^31 ms stays at its largest value.
  for (int i = 0; i < 30; ++i) tutorial.Update(1.0e6f);
  // Each call is worth 1,000,000,000 ms, so the third in a row would already pass the int range.
  // The step and the run end early in the loop, but the clock goes on counting and must stop at
  // the limit instead of wrapping.
  EXPECT_EQ(tutorial.GetElapsed(), 2147483647);
}

TEST(Tutorial, StepsThatCannotRunAsWrittenAreLeftOutByName) {
  // The sink is created before the load so that it can catch the messages the load writes.
  VelmoraTest::RecordingSink log;
  Tutorial tutorial;
  tutorial.LoadFromText(Document(
      "<step name=\"keep1\" duration=\"5\"/>"
      "<step name=\"backwards\" duration=\"-20\"/>"
      "<step name=\"odd\"><var name=\"x\" value=\"1\"/><sound file=\"a.wav\"/></step>"
      "<chapter name=\"c\"/>"
      "<step duration=\"7\"/>"),
      "Tutorial.xml");
  // Of the five elements two remain: "keep1" and the nameless step. One bad child drops its whole
  // step, but the steps around it still load.
  ASSERT_EQ(tutorial.GetSteps().size(), 2u);
  EXPECT_EQ(tutorial.GetSteps()[0].name, "keep1");
  // Missing attributes read as empty texts.
  EXPECT_EQ(tutorial.GetSteps()[1].name, "");
  EXPECT_EQ(tutorial.GetSteps()[1].duration, 7);
  // Messages count steps from 1 in document order, so "backwards" is step 2 although it never
  // enters the list.
  EXPECT_TRUE(log.Contains("step 2 \"backwards\" left out")) << log.Text();
  EXPECT_TRUE(log.Contains("-20")) << log.Text();
  EXPECT_TRUE(log.Contains("step 3 \"odd\" left out: unknown element <sound>")) << log.Text();
  EXPECT_TRUE(log.Contains("unknown element <chapter>")) << log.Text();
  EXPECT_TRUE(log.Contains("Tutorial.xml")) << log.Text();
}

TEST(Tutorial, ANewLoadReplacesTheStepsAndRestartsAtTheFirst) {
  Tutorial tutorial = Started("<step name=\"a\" endevent=\"e\"/><step name=\"b\"/>");
  tutorial.TriggerEvent("e");
  ASSERT_EQ(tutorial.GetCurrentStep(), 1);
  // A different root element yields no steps. The index has to fall from 1 to 0 as well, or it
  // would point past the empty list.
  tutorial.LoadFromText("<notatutorial/>");
  EXPECT_TRUE(tutorial.GetSteps().empty());
  EXPECT_EQ(tutorial.GetCurrentStep(), 0);
  // A run over no steps ends on its first update.
  tutorial.Update(0.0f);
  EXPECT_FALSE(tutorial.IsActive());
}

TEST(Tutorial, TheShippedTutorialLoads) {
  Tutorial tutorial;
  tutorial.LoadFromText(
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "resources" / "Tutorial.xml"));
  // A lower bound lets steps be added to the shipped text without touching this test.
  ASSERT_GE(tutorial.GetSteps().size(), 3u);
  tutorial.Start();
  // The switch belongs to the first step, so that step must keep listing NoObjectMover with a true
  // value.
  EXPECT_TRUE(tutorial.GetStepEventFlag("NoObjectMover"));
}

}  // namespace
