/*
 * Checks logging, assertions and message boxes by replacing their outlets with recorders. Print
 * and its relatives send text to a main sink and, for some kinds, also to stdout and a Python
 * sink. A failed assertion logs, calls the dump hook and asks a message box how to go on. The
 * sinks, the hook and the box responder are process-wide, so each test installs its own and takes
 * them out again. Stdout is captured wherever boxes or script output would write to it.
 */
#include "SBFramework/SBAssert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Profiler/Profiler.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

using SB::Platform::MessageBoxButtons;
using SB::Platform::MessageBoxRequest;
using SB::Platform::MessageBoxResult;
using VelmoraTest::RecordingSink;

namespace {

// Global because the sink is installed as a plain function pointer and cannot carry state. Tests
// clear it before use, since text from an earlier test would remain.
std::vector<std::string> g_pythonCalls;
void PythonSink(const char* format, va_list args) {
  // Longer text would be cut at 511 characters; the messages sent here are far shorter.
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  g_pythonCalls.push_back(buffer);
}

// Counts across tests, so a test resets it before installing CountDump.
int g_dumpCalls = 0;
void CountDump() { ++g_dumpCalls; }

// Installs a scripted responder for the lifetime of the object and records
// every box it is asked to show.
class ScriptedBoxes {
 public:
  // The responder keeps a pointer to this object, so the object must stay in place while
  // installed. The answer is read each time a box is shown, which lets SetAnswer change later
  // replies.
  explicit ScriptedBoxes(MessageBoxResult answer) : m_answer(answer) {
    SB::Platform::SetMessageBoxResponder([this](const MessageBoxRequest& request) {
      m_requests.push_back(request);
      return m_answer;
    });
  }
  // An empty responder leaves none installed, the state that the test without a responder relies
  // on.
  ~ScriptedBoxes() { SB::Platform::SetMessageBoxResponder({}); }
  void SetAnswer(MessageBoxResult answer) { m_answer = answer; }
  const std::vector<MessageBoxRequest>& Requests() const { return m_requests; }

 private:
  MessageBoxResult m_answer;
  std::vector<MessageBoxRequest> m_requests;
};

}  // namespace

struct PrintCase {
  int type;
  // The exact sequence of sink calls; text joined into one call would not match.
  std::vector<std::string> mainCalls;
};

class PrintLevels : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintLevels, MainSinkReceivesPrefixMessageAndNewlineAsSeparateCalls) {
  RecordingSink sink;
  Print(GetParam().type, "value %d", 42);
  EXPECT_EQ(sink.Calls(), GetParam().mainCalls);
}

// Types 7 and -1 have no prefix but still end with a newline. Type 4, script output, follows other
// rules and has its own test.
INSTANTIATE_TEST_SUITE_P(
    Logging, PrintLevels,
    ::testing::Values(PrintCase{0, {"I: ", "value 42", "\n"}}, PrintCase{1, {"W: ", "value 42", "\n"}},
                      PrintCase{2, {"E: ", "value 42", "\n"}},
                      PrintCase{3, {"GL: ", "value 42", "\n"}},
                      PrintCase{7, {"value 42", "\n"}}, PrintCase{-1, {"value 42", "\n"}}));

// The prefix goes to the main sink only; stdout and the Python sink receive the bare text. The
// Python sink is removed before the checks, so a failed one cannot leave it installed.
TEST(Logging, ScriptOutputGoesToMainSinkStdoutAndPythonSinkWithoutNewline) {
  RecordingSink sink;
  g_pythonCalls.clear();
  SetPythonLoggingFunc(&PythonSink);
  testing::internal::CaptureStdout();
  Print(4, "hello %s", "script");
  std::string out = testing::internal::GetCapturedStdout();
  SetPythonLoggingFunc(nullptr);

  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"P: ", "hello script"}));
  EXPECT_EQ(out, "hello script");
  EXPECT_EQ(g_pythonCalls, (std::vector<std::string>{"hello script"}));
}

TEST(Logging, EmptyMainSinkProducesNoOutput) {
  RecordingSink sink;  // restores the previous sink afterwards
  SetLoggingFunc(nullptr);
  testing::internal::CaptureStdout();
  // Stops at 3 because type 4 also writes to stdout, whatever the main sink is.
  for (int level = 0; level <= 3; ++level) Print(level, "quiet %d", level);
  PrintFunc("raw");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(sink.Calls().empty());
}

TEST(Logging, PrintFuncIsRawAndConsoleReachesAllThree) {
  RecordingSink sink;
  g_pythonCalls.clear();
  SetPythonLoggingFunc(&PythonSink);
  // Sent before the capture starts. It must reach the main sink alone, with neither prefix nor
  // newline added, and so must be missing from the Python calls.
  PrintFunc("File:%s\nline:%d\n", "a.cpp", 7);
  testing::internal::CaptureStdout();
  PrintFuncConsole("console %d", 1);
  std::string out = testing::internal::GetCapturedStdout();
  SetPythonLoggingFunc(nullptr);

  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"File:a.cpp\nline:7\n", "console 1"}));
  EXPECT_EQ(out, "console 1");
  EXPECT_EQ(g_pythonCalls, (std::vector<std::string>{"console 1"}));
}

TEST(Logging, DefaultSinkIsTheInMemoryLog) {
  // Holds only if earlier tests put the default sink back. The test stops here otherwise, because
  // the log text would then prove nothing.
  ASSERT_EQ(GetLoggingFunc(), &Profiler::AppendLog);
  Profiler::ClearLog();
  Print(0, "first");
  Print(2, "second %d", 2);
  EXPECT_EQ(Profiler::GetLogText(), "I: first\nE: second 2\n");
  EXPECT_EQ(Profiler::GetLogLineCount(), 2u);
  Profiler::ClearLog();
  EXPECT_EQ(Profiler::GetLogText(), "");
}

// Unlike assertion messages, which are cut, a logged line of 5000 characters must arrive complete.
TEST(Logging, InMemoryLogKeepsLongLinesWhole) {
  Profiler::ClearLog();
  std::string longText(5000, 'x');
  Print(0, "%s", longText.c_str());
  EXPECT_EQ(Profiler::GetLogText(), "I: " + longText + "\n");
  Profiler::ClearLog();
}

namespace {
// Two distinct assertion sites.
void SiteA(bool ok) { VLASSERT(ok, "site A failed %d", 1); }
void SiteB(bool ok) { VLASSERT(ok, "site B failed"); }
}  // namespace

TEST(Assertions, FailedSiteLogsLocationMessageCallsDumpAndShowsBox) {
  ScriptedBoxes boxes(MessageBoxResult::Cancel);  // Continue
  RecordingSink sink;
  g_dumpCalls = 0;
  SetDumpLog(&CountDump);
  testing::internal::CaptureStdout();
  SiteB(false);
  testing::internal::GetCapturedStdout();
  SetDumpLog(nullptr);

  std::vector<std::string> calls = sink.Calls();
  // Eight calls: the failed expression as a warning in three parts, the location, the message as a
  // warning in three parts, then the same location again. The count is asserted first because the
  // checks below index into the list.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0], "W: ");
  EXPECT_NE(calls[1].find("SBAssertTest.cpp("), std::string::npos);
  EXPECT_NE(calls[1].find("): ok"), std::string::npos);
  EXPECT_EQ(calls[2], "\n");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(calls[3].rfind("File:", 0), 0u);
  EXPECT_EQ(calls[4], "W: ");
  EXPECT_EQ(calls[5], "site B failed");
  EXPECT_EQ(calls[6], "\n");
  EXPECT_EQ(calls[7], calls[3]);
  EXPECT_EQ(g_dumpCalls, 1);

  ASSERT_EQ(boxes.Requests().size(), 1u);
  const MessageBoxRequest& box = boxes.Requests()[0];
  EXPECT_EQ(box.text, "site B failed\nok - is false\n");
  EXPECT_EQ(box.caption.rfind("VLASSERT failed at: ", 0), 0u);
  EXPECT_EQ(box.buttons, MessageBoxButtons::YesNoCancel);
  // Labels follow the order Yes, No, Cancel, so the scripted answer No means Ignore and Cancel
  // means Continue.
  EXPECT_EQ(box.labels, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
}

TEST(Assertions, IgnoreSilencesOnlyItsOwnSite) {
  ScriptedBoxes boxes(MessageBoxResult::No);  // Ignore
  RecordingSink sink;
  testing::internal::CaptureStdout();
  SiteA(false);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  // Drops the report of the first failure, so that anything recorded afterwards comes from the
  // second.
  sink.Clear();
  SiteA(false);  // silenced: no log, no box
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_EQ(boxes.Requests().size(), 1u);

  boxes.SetAnswer(MessageBoxResult::Cancel);
  SiteB(false);  // another site still reports
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(boxes.Requests().size(), 2u);
  EXPECT_TRUE(sink.Contains("site B failed"));
}

TEST(Assertions, HoldingConditionDoesNothing) {
  ScriptedBoxes boxes(MessageBoxResult::Cancel);
  RecordingSink sink;
  SiteB(true);
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_TRUE(boxes.Requests().empty());
}

TEST(Assertions, WithoutResponderTheBoxContinuesWithoutBlocking) {
  RecordingSink sink;
  testing::internal::CaptureStdout();
  // The result is the index of the chosen label, and 2 is Continue. Without a responder, the
  // caption and the text go to stdout, followed by one more newline.
  EXPECT_EQ(AssertMessage("f.cpp", 3, "x", "msg"), 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "VLASSERT failed at: f.cpp(3)\nmsg\nx - is false\n\n");
}

TEST(Assertions, LongMessagesAreCutTo2047Characters) {
  ScriptedBoxes boxes(MessageBoxResult::Cancel);
  std::string longText(3000, 'y');
  testing::internal::CaptureStdout();
  AssertMessage("f.cpp", 1, "c", "%s", longText.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  // Only the formatted message is cut. The line naming the failed expression is added afterwards
  // and stays whole.
  EXPECT_EQ(boxes.Requests()[0].text, std::string(2047, 'y') + "\nc - is false\n");
}

struct AskCase {
  std::vector<std::string> options;
  MessageBoxResult answer;
  MessageBoxButtons buttons;
  // Index into the options, or -1 when the box gave no usable choice.
  int expected;
};

class AskAnswers : public ::testing::TestWithParam<AskCase> {};

TEST_P(AskAnswers, MapsTheChosenButtonToTheOptionIndex) {
  const AskCase& c = GetParam();
  ScriptedBoxes boxes(c.answer);
  RecordingSink sink;
  // Box text is also echoed to stdout, so the capture both keeps the test output quiet and
  // supplies the text checked at the end.
  testing::internal::CaptureStdout();
  int result = Ask(c.options, "Save %s?", "it");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.expected);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  const MessageBoxRequest& box = boxes.Requests()[0];
  EXPECT_EQ(box.caption, "Question");
  EXPECT_EQ(box.text, "Save it?\n");
  EXPECT_EQ(box.buttons, c.buttons);
  EXPECT_EQ(box.labels, c.options);
  EXPECT_NE(out.find("Question\nSave it?\n"), std::string::npos);
}

// Yes, No and Cancel map to 0, 1 and 2. A closed box gives -1 with two options, which have no
// cancel choice, but 2 with three. A failed box gives -1 even with three.
INSTANTIATE_TEST_SUITE_P(
    Boxes, AskAnswers,
    ::testing::Values(
        AskCase{{"Yes", "No"}, MessageBoxResult::Yes, MessageBoxButtons::YesNo, 0},
        AskCase{{"Yes", "No"}, MessageBoxResult::No, MessageBoxButtons::YesNo, 1},
        AskCase{{"Yes", "No"}, MessageBoxResult::Closed, MessageBoxButtons::YesNo, -1},
        AskCase{{"A", "B", "C"}, MessageBoxResult::Cancel, MessageBoxButtons::YesNoCancel, 2},
        AskCase{{"A", "B", "C"}, MessageBoxResult::No, MessageBoxButtons::YesNoCancel, 1},
        // Closed (Escape) is the cancel choice where the box has one.
        AskCase{{"A", "B", "C"}, MessageBoxResult::Closed, MessageBoxButtons::YesNoCancel, 2},
        AskCase{{"A", "B", "C"}, MessageBoxResult::Failed, MessageBoxButtons::YesNoCancel, -1}));

// The assertion is answered with Continue, so Ask goes on and still shows its question. Four
// options fit no button set, and the box falls back to a single Ok.
TEST(Boxes, AskWithWrongOptionCountReportsTheAssertion) {
  ScriptedBoxes boxes(MessageBoxResult::Cancel);
  RecordingSink sink;
  testing::internal::CaptureStdout();
  Ask({"a", "b", "c", "d"}, "too many");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sink.Contains("options.size() > 1 && options.size() < 4"));
  EXPECT_TRUE(sink.Contains("Should be 2 or 3"));
  ASSERT_EQ(boxes.Requests().size(), 2u);  // the assertion box, then the question
  EXPECT_EQ(boxes.Requests()[1].buttons, MessageBoxButtons::Ok);
}

TEST(Boxes, ErrorAndNotificationUseTheirCaptionsAndOneButton) {
  ScriptedBoxes boxes(MessageBoxResult::Ok);
  testing::internal::CaptureStdout();
  ErrorMessage("disk %s", "full");
  NotificationMessage("done");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(boxes.Requests().size(), 2u);
  EXPECT_EQ(boxes.Requests()[0].caption, "Error");
  EXPECT_EQ(boxes.Requests()[0].text, "disk full\n");
  EXPECT_EQ(boxes.Requests()[1].caption, "Notification");
  EXPECT_EQ(boxes.Requests()[1].buttons, MessageBoxButtons::Ok);
  // Each box prints its caption, its text with the added newline, and a blank line.
  EXPECT_EQ(out, "Error\ndisk full\n\nNotification\ndone\n\n");
}
