// The pages a learning module and the help button push, in a running
// application (Xvfb): the multiple-choice page filled by a real exercise,
// the survey page sending its record to a stand-in dashboard over TLS on
// 127.0.0.1, the help page with its tutorials and its guarded web opener,
// and the narrator mirror's rules for whose menu values it follows.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "MenuStates/HelpMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MultipleChoiceMenuState.h"
#include "MenuStates/SurveyMenuState.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/WebBrowser.h"
#include "support/TestSupport.h"

// The environment of this process, which Dashboard hands to posix_spawn so that its Python child
// inherits it. POSIX leaves this declaration to the program.
extern char** environ;

using SB::BasicEvents::GUIAction;

namespace {

// Returns the value of the first anchor term of the given kind. A null widget or an absent term
// gives NAN, which equals nothing and is greater than nothing, so the comparisons below fail with
// a message instead of crashing. The tests compare kind 4 with a row's running position and kind 6
// with its height.
float Anchor(GUIWidget* widget, int kind) {
  if (!widget) return NAN;
  for (const AnchorTerm& term : widget->GetAnchors())
    if (term.kind == kind) return term.value;
  return NAN;
}

// A null widget and a widget of another type both end in the placeholder text, because
// dynamic_cast of null is null. An equality check then fails and prints the placeholder.
std::string LabelText(GUIWidget* widget) {
  auto* label = dynamic_cast<Label*>(widget);
  return label ? label->GetText() : "<no label>";
}

// Sends an expected colour through a RenderProxy, so that it undergoes the same storing and
// reading as the colour of a real widget. The tests compare colours with ==, which leaves no room
// for a rounding difference between the two sides.
glm::vec4 Kept(const glm::vec4& colour) {
  SB::RenderProxy proxy;
  proxy.SetColor(colour);
  return proxy.GetColor();
}

// Whether any button of the tree still hears the pointer.
bool AnyButtonHears(GUIWidget* widget) {
  if (!widget) return false;
  // The cast goes sideways from the widget to its listener interface, and a listener counts as
  // hearing while it has an event manager. Visibility is not consulted, so the walk also finds a
  // hidden button that is still subscribed. It goes depth first and stops at the first hit.
  if (auto* button = dynamic_cast<SB::EventListener<GUIPointerButton>*>(widget))
    if (button->GetEventManager()) return true;
  for (GUIWidget* child : widget->GetChildren())
    if (AnyButtonHears(child)) return true;
  return false;
}

// Counts breaks the way the row heights do. After a match it moves on four characters, the three
// of the mark and the one that follows, so "<n><n>" counts once, in line with the 95 points the
// height table expects for that text. Writing the bound as i + 3 <= size() keeps texts shorter
// than three characters from wrapping the unsigned arithmetic.
int CountBreaks(const std::string& text) {
  int breaks = 0;
  for (size_t i = 0; i + 3 <= text.size();) {
    if (text.compare(i, 3, "<n>") == 0) {
      ++breaks;
      i += 4;
    } else {
      ++i;
    }
  }
  return breaks;
}

// Shares one running application between the tests of a suite and puts its state back before and
// after each test. A derived fixture inherits the static suite functions, so its suite runs them
// again for itself. The pointers below belong to the application and stay null in a test that is
// skipped.
class QuestionPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display nothing more is set up, and SetUp then skips the tests one by one.
    if (!MenuTestRig::Start()) return;
    SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
    WebUtils::Service::StartProcessWide();
  }
  static void TearDownTestSuite() { MenuTestRig::Stop(); }

  void SetUp() override {
    // GTEST_SKIP returns from this function alone. A derived SetUp that called it carries on,
    // which is why the derived fixtures test core before using it.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    // The core outlives the single test, so a session, narration or presentation left over from an
    // earlier one is ended here before the menus are reset.
    client->SetState(MultiplayerClient::Offline);
    core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
    core->GetPresentationManager()->StopPlaying();
    MenuTestRig::ResetMenus();
    menus->SetIsMenuOpen(true, false);
    display->SetViewVisible(0, true);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, when client is still null.
    if (!MenuTestRig::IsRunning()) return;
    // Drops the launcher a test may have installed, since its lambda refers to locals of a test
    // body that has ended.
    Platform::SetBrowserLauncher({});
    client->SetState(MultiplayerClient::Offline);
    MenuTestRig::ResetMenus();
  }

  // The task pool's completions and the main-thread functions.
  static void RunTasks() {
    // The pool is drained first, so that the finished tasks have their completions waiting when
    // Update runs them on this thread. The second Update gives a turn to whatever the first one
    // queued.
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    TaskManager::GetInstance()->Update();
  }
  // Puts an action straight on the GUI channel, without pointer, widget or hit test. This lets a
  // test send an action whose button is off screen, or an argument of its own choosing.
  void Send(const std::string& name, const std::string& argument = "",
            std::uint64_t mask = 1) {
    GUIAction action;
    action.action = name;
    action.argument = argument;
    action.active = true;
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, mask);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) MenuTestRig::Step();
  }

  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
};

// ---------------------------------------------------------------------------
// Multiple choice.

TEST(MultipleChoiceRows, HeightsCountTheLineBreaksOfTheWrappedText) {
  struct Case {
    const char* text;
    float height;
  };
  // A row is 65 points high plus 30 for each counted break: "a<n>b<n>c" has two, so 65 + 60 = 125.
  // A break at the end of the text counts, and the unfinished "<n" does not.
  const Case cases[] = {
      {"one line", 65.0f},         {"a<n>b", 95.0f},        {"a<n>b<n>c", 125.0f},
      {"<n><n>", 95.0f},           {"ab<n>", 95.0f},        {"", 65.0f},
      {"<n", 65.0f},               {"x<n>y<n>z<n>w", 155.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MultipleChoiceMenuState::RowHeight(c.text), c.height) << c.text;
}

TEST_F(QuestionPages, AnExercisesQuestionIsLetteredLaidOutAndSubmittedOnce) {
  // The question is long enough to wrap at least twice, while the answers fit on one line. One
  // page thus shows both a grown row and plain ones.
  auto exercise = std::make_shared<MultipleChoiceExercise>(
      "Which colour stains the nuclei in this sample, given the three channels shown and the "
      "order in which they were imaged during the session, and keeping in mind that the "
      "second channel was recorded with a longer exposure than the first and the third, "
      "which were both taken with the same settings as the reference slide of the course?",
      std::vector<std::string>{"Red", "Green", "Blue"}, "Green",
      MultipleChoiceExercise::MultipleChoice);
  exercise->SetSequence(3);
  exercise->SetTotalSequenceCount(7);
  exercise->Init(core);
  exercise->Start();
  auto* page = dynamic_cast<MultipleChoiceMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr) << "the exercise pushes the page";
  auto* list = dynamic_cast<ScrollWindow*>(page->GetRoot()->FindChild("ScrollList"));
  ASSERT_NE(list, nullptr);
  // The question row comes first and the three answers follow, so answer i is child i + 1
  // throughout this test.
  ASSERT_EQ(list->GetChildren().size(), 4u);
  const char* letters[] = {"<b>A</b>", "<b>B</b>", "<b>C</b>"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(LabelText(list->GetChildren()[i + 1]->FindChild("ThumbnailText")), letters[i]);
  // Before a frame has measured the text, a row is taken as one line: 65 points and a gap of 20,
  // which makes 340 for the four rows.
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 4 * 85.0f) << "provisional before the layout";
  // Two frames: the first finds the width, the second the heights.
  Frames(3);
  const std::string question = LabelText(list->GetChildren()[0]->FindChild("QuestionLabel"));
  // Searching backwards from position 0 can match at the very start alone, so this checks the
  // prefix built from SetSequence and SetTotalSequenceCount.
  EXPECT_EQ(question.rfind("<b>Q 3/7</b>:  ", 0), 0u) << question;
  const int breaks = CountBreaks(question);
  EXPECT_GE(breaks, 2) << "the long question wraps: " << question;
  // Follows the layout from the top margin of 10, adding each row's height and a gap of 20. With
  // two breaks in the question its row is 65 + 60 = 125 high, the answers start at 155, 240 and
  // 325, and the scrolling length is 410.
  float y = 10.0f;
  for (size_t k = 0; k < 4; ++k) {
    GUIWidget* row = list->GetChildren()[k];
    // The height is read from the row's "Gray" background, while the position checked next belongs
    // to the row itself.
    const float h = Anchor(row->FindChild("Gray"), 6);
    EXPECT_FLOAT_EQ(Anchor(row, 4), y) << k;
    if (k == 0)
      EXPECT_FLOAT_EQ(h, 65.0f + 30.0f * static_cast<float>(breaks));
    else
      EXPECT_FLOAT_EQ(h, 65.0f) << "one line answers";
    y += h + 20.0f;
  }
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), y);
  // Nothing chosen: the submit button is dead and grey.
  const glm::vec4 accent = Kept(GUILoader::GetInstance().GetColorVariable("AccentSolid"));
  const glm::vec4 inactive = Kept(GUILoader::GetInstance().GetColorVariable("InactiveButton"));
  GUIWidget* submit = page->GetRoot()->FindChild("SubmitButton");
  EXPECT_EQ(submit->GetRenderProxy().GetColor(), inactive);
  // The learner clicks row A, then submits.
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "MultipleChoiceItem"));
  EXPECT_EQ(page->GetSelectedAnswer(), "Red");
  // The choice is readable right after the click, whereas the colours are compared after one more
  // frame.
  Frames(1);
  EXPECT_EQ(submit->GetRenderProxy().GetColor(), accent);
  EXPECT_EQ(list->GetChildren()[1]->FindChild("Gray")->GetRenderProxy().GetColor(), accent);
  EXPECT_EQ(list->GetChildren()[1]->FindChild("ThumbnailContainer")->GetRenderProxy().GetColor(),
            accent);
  EXPECT_EQ(list->GetChildren()[2]->FindChild("Gray")->GetRenderProxy().GetColor(), inactive);
  int answers = 0;
  std::string answered;
  // Counts the submissions and passes the answer on to the exercise, whose completion and result
  // are checked below. The references to locals stay valid because the submit click happens within
  // this body.
  page->SetAnswerCallback([&](std::string answer) {
    ++answers;
    answered = answer;
    exercise->OnAnswer(answer);
  });
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "SubmitButton"));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answered, "Red");
  EXPECT_TRUE(exercise->GetIsCompleted());
  // The result keeps the answer with its quotation marks, so the text has five characters, not
  // three.
  EXPECT_EQ(exercise->GetResults().selectedAnswer, "\"Red\"");
  exercise->Stop();
}

TEST_F(QuestionPages, APreviousAnswerIsChosenFromTheFirstFrameAndNoAnswersLeaveTheQuestion) {
  auto* page = menus->PushState<MultipleChoiceMenuState>();
  ASSERT_NE(page, nullptr);
  // The last argument is the earlier answer. "No" is the second one given, so child 2 carries the
  // accent and the submit button is live without a click.
  page->SetQuestion({"Yes", "No"}, "Again?", 1, 2, "No");
  Frames(3);
  GUIWidget* list = page->GetRoot()->FindChild("ScrollList");
  const glm::vec4 accent = Kept(GUILoader::GetInstance().GetColorVariable("AccentSolid"));
  EXPECT_EQ(page->GetRoot()->FindChild("SubmitButton")->GetRenderProxy().GetColor(), accent);
  EXPECT_EQ(list->GetChildren()[2]->FindChild("Gray")->GetRenderProxy().GetColor(), accent);
  EXPECT_NE(list->GetChildren()[1]->FindChild("Gray")->GetRenderProxy().GetColor(), accent);
  // An empty callback is never called; submitting then is harmless.
  Send("submit_action");
  // No answers: the question row alone.
  page->SetQuestion({}, "Anything?", 1, 1, "");
  // The list pointer was taken before the second SetQuestion and is still in use after it: the
  // call replaces the rows, not the scroll window.
  auto* scroll = dynamic_cast<ScrollWindow*>(list);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(list->GetChildren().size(), 1u);
  // No frame has run since the new question, so this is the provisional length of a single row, 65
  // + 20.
  EXPECT_FLOAT_EQ(scroll->GetScrollingLength(), 85.0f);
  int calls = 0;
  page->SetAnswerCallback([&](std::string) { ++calls; });
  Send("submit_action");
  // The empty previous answer must also clear the "No" chosen for the first question. Otherwise
  // this submission would reach the callback.
  EXPECT_EQ(calls, 0) << "nothing chosen is no answer";
}

TEST_F(QuestionPages, QuestionTextsWithMarkupOrOfAHundredKilobytesAreShownAsText) {
  auto* page = menus->PushState<MultipleChoiceMenuState>();
  ASSERT_NE(page, nullptr);
  // Grows five characters at a time and stops at exactly 102400, after 20480 words.
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "word ";
  page->SetQuestion({"<b>bold</b> <c=#ff0000>red", huge}, "<i>Which</i> one?", 1, 1, "");
  Frames(3);
  GUIWidget* list = page->GetRoot()->FindChild("ScrollList");
  const std::string question = LabelText(list->GetChildren()[0]->FindChild("QuestionLabel"));
  EXPECT_EQ(question.find("<i>"), std::string::npos) << "the author's tag is not a tag";
  // The shown text must contain the escaped form of the tag, which proves that the words were kept
  // and not cut out along with the markup.
  EXPECT_NE(question.find(SB::Text::EscapeMarkup("<i>Which</i>")), std::string::npos);
  const std::string first = LabelText(list->GetChildren()[1]->FindChild("ButtonLabel"));
  EXPECT_EQ(first.find("<b>"), std::string::npos);
  const std::string second = LabelText(list->GetChildren()[2]->FindChild("ButtonLabel"));
  // The label is compared by size, not for equality, because wrapping puts break marks into the
  // text. Ten characters of slack are left below the original size.
  EXPECT_GE(second.size(), huge.size() - 10) << "the long answer is kept whole";
  EXPECT_GT(Anchor(list->GetChildren()[2]->FindChild("Gray"), 6), 65.0f);
  // The chosen answer goes back as the author wrote it.
  std::string answered;
  page->SetAnswerCallback([&](std::string answer) { answered = answer; });
  // The action carries the author's raw text, not the escaped text of the label, and the raw text
  // is what the callback must receive.
  Send("multiple_choice_action", "<b>bold</b> <c=#ff0000>red");
  Send("submit_action");
  EXPECT_EQ(answered, "<b>bold</b> <c=#ff0000>red");
}

// ---------------------------------------------------------------------------
// The survey and its stand-in dashboard.

// The dashboard script, started with a certificate made by openssl for
// 127.0.0.1; ended by its pid whichever way the test ends.
class Dashboard {
 public:
  // Makes the certificate if needed, starts the script and reads the port it prints. A step that
  // fails leaves pid or port at 0, so a test has to check Ready() before it uses the address.
  Dashboard(const std::filesystem::path& folder, const std::string& mode) {
    cert = (folder / "cert.pem").string();
    key = (folder / "key.pem").string();
    log = (folder / "requests.jsonl").string();
    if (!std::filesystem::exists(cert)) {
      const std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
          "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
          key + "' -out '" + cert + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) return;
    }
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end of the pipe becomes the script's standard output, through which the port comes
    // back. The child closes the read end, which it has no use for.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(VELMORA_TEST_SOURCE_DIR) + "/survey_dashboard.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, cert, key, mode, log};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done. posix_spawn expects the list to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure by its return value and leaves pid unspecified then. Setting it
    // to 0 keeps the destructor from signalling a process that is not ours.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // This copy of the write end has to be closed before the loop reads. While it is open the pipe
    // has no end of file, and a script that dies before printing its port would leave the loop
    // waiting forever.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    // With the read end gone, anything the script prints after its port line would meet a broken
    // pipe.
    close(out[0]);
    // An empty line, as from a script that ended early, becomes port 0, and Ready() is then false.
    port = std::atoi(line.c_str());
    // The certificate is self-signed, so it is also the authority that vouches for it. The
    // variable belongs to the whole process: a later Dashboard overwrites it, and the destruction
    // of either one removes it.
    setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
  }
  ~Dashboard() {
    unsetenv("CURL_CA_BUNDLE");
    // The test for a positive pid matters because kill with 0 would signal the test program's own
    // process group. waitpid then blocks until the child is gone, so no zombie remains and its
    // port is no longer served.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool Ready() const { return pid > 0 && port > 0; }
  std::string Address() const { return "https://127.0.0.1:" + std::to_string(port); }
  // Reads the log from the start on each call, one JSON value per line. A line caught half written
  // does not parse and is left out until a later call, and a log that does not exist yet gives an
  // empty list.
  std::vector<Json::Value> Requests() const {
    std::vector<Json::Value> requests;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream text(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), text, &value, nullptr))
        requests.push_back(value);
    }
    return requests;
  }
  std::vector<Json::Value> WaitForRequests(size_t count) const {
    // Polls for about five seconds, 200 rounds of 25 ms. When the time runs out the caller gets
    // whatever has arrived, so the tests check the size before they index into it.
    for (int i = 0; i < 200; ++i) {
      auto requests = Requests();
      if (requests.size() >= count) return requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Requests();
  }

  std::string cert, key, log;
  pid_t pid = 0;
  int port = 0;
};

// Adds the settings a survey record is built from: the client secret, the class of the session and
// the administrator's ID, with automatic binding off unless a test turns it on.
class Survey : public QuestionPages {
 protected:
  void SetUp() override {
    QuestionPages::SetUp();
    // The base SetUp may have skipped the test, and core is null in that case.
    if (!core) return;
    ConfigManager::SetStringVariable("dashboardClientSecret", "k3y");
    core->GetVRSelector()->SetAutoBindSteamVR(false);
    core->GetCloudXRConcierge()->SetIdentity("machine-1", "CLASS7");
    core->GetUserAuthenticator()->SetAdminID("admin-42");
    // Empties the message line, so that a message from an earlier test cannot be mistaken for one
    // of this test.
    core->GetHUD()->ShowMessage("", 1);
  }
  void TearDown() override {
    if (core) {
      ConfigManager::SetStringVariable("dashboardServiceAddress", "");
      ConfigManager::SetStringVariable("dashboardClientSecret", "");
      core->GetVRSelector()->SetAutoBindSteamVR(false);
    }
    QuestionPages::TearDown();
  }
  // A survey of three questions started by its exercise.
  SurveyMenuState* Start(std::shared_ptr<SurveyExercise>& survey) {
    // The caller's shared pointer keeps the exercise alive for the test. The returned page is the
    // front state of the menus, or null if that is another kind of state.
    survey = std::make_shared<SurveyExercise>();
    survey->SetPrompt("How was it?");
    survey->SetOptions({"Clear", "Too long", "Would repeat"});
    survey->Init(core);
    survey->Start();
    return dynamic_cast<SurveyMenuState*>(menus->GetFrontState());
  }
  // Gives the radio button of one question block, or null when the index is past the last block.
  static RadioButton* Scale(SurveyMenuState* page, size_t block) {
    GUIWidget* list = page->GetRoot()->FindChild("Questions");
    return block < list->GetChildren().size()
               ? dynamic_cast<RadioButton*>(list->GetChildren()[block]->FindChild("RadioButton"))
               : nullptr;
  }
  // Options count from 0 and are posted from 1, so option 4 goes out as "5". A negative entry
  // leaves its question unanswered. There must be no more entries than the page has blocks.
  void Answer(SurveyMenuState* page, const std::vector<int>& options) {
    for (size_t i = 0; i < options.size(); ++i)
      if (options[i] >= 0) Scale(page, i)->SetSelectedIndex(options[i]);
  }
  // Waits for the failure to reach the display.
  bool WaitForMessage(const std::string& text, int seconds) {
    // Pumps the task manager in small steps instead of calling RunTasks, which would wait for a
    // hanging request to finish and so could overrun the given time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      TaskManager::GetInstance()->Update();
      if (core->GetHUD()->GetMessageText() == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  VelmoraTest::TempDir folder;
};

TEST_F(Survey, BlocksStandAHundredPointsApartWithOneScaleEach) {
  std::shared_ptr<SurveyExercise> survey;
  SurveyMenuState* page = Start(survey);
  ASSERT_NE(page, nullptr);
  GUIWidget* list = page->GetRoot()->FindChild("Questions");
  ASSERT_EQ(list->GetChildren().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    GUIWidget* block = list->GetChildren()[i];
    // The blocks stand at 200, 300 and 400.
    EXPECT_FLOAT_EQ(Anchor(block->FindChild("Question"), 4), 200.0f + 100.0f * i);
    RadioButton* scale = Scale(page, i);
    ASSERT_NE(scale, nullptr);
    // The actions are numbered from 1 while the blocks count from 0. The selected index of -1
    // below means that no option is chosen yet.
    EXPECT_EQ(scale->GetAction(), "radio_button_" + std::to_string(i + 1));
    EXPECT_EQ(scale->GetCount(), 5);
    EXPECT_EQ(scale->GetSelectedIndex(), -1);
  }
  EXPECT_EQ(LabelText(list->GetChildren()[1]->FindChild("Label")), "Too long");
  EXPECT_EQ(LabelText(page->GetRoot()->FindChild("PromptLabel")), "How was it?");
  survey->Stop();
}

TEST_F(Survey, AnIncompleteSurveySaysSoAndSendsNothing) {
  Dashboard dashboard(folder.Path(), "ok");
  ASSERT_TRUE(dashboard.Ready());
  ConfigManager::SetStringVariable("dashboardServiceAddress", dashboard.Address());
  std::shared_ptr<SurveyExercise> survey;
  SurveyMenuState* page = Start(survey);
  ASSERT_NE(page, nullptr);
  // The -1 leaves the middle question open, which alone makes the survey incomplete.
  Answer(page, {0, -1, 2});
  Send("submit_action");
  EXPECT_EQ(core->GetHUD()->GetMessageText(), SurveyMenuState::kIncompleteMessage);
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 2500);
  EXPECT_FALSE(survey->GetIsCompleted());
  // A request that must not come can be ruled out only by giving it time to arrive, since sending
  // happens apart from the page.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(dashboard.Requests().empty());
  survey->Stop();
}

TEST_F(Survey, ACompleteSurveyPostsOneCompactRecordWithBothHeaders) {
  Dashboard dashboard(folder.Path(), "ok");
  ASSERT_TRUE(dashboard.Ready());
  ConfigManager::SetStringVariable("dashboardServiceAddress", dashboard.Address());
  std::shared_ptr<SurveyExercise> survey;
  SurveyMenuState* page = Start(survey);
  ASSERT_NE(page, nullptr);
  int submitted = 0;
  // The callback completes the exercise, so the checks below show that this happens at the
  // submission, without waiting for the dashboard.
  page->SetSubmitCallback([&] {
    ++submitted;
    survey->Complete();
  });
  Answer(page, {0, 4, 2});
  Send("submit_action");
  EXPECT_EQ(submitted, 1);
  EXPECT_TRUE(survey->GetIsCompleted());
  const std::vector<Json::Value> requests = dashboard.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& request = requests[0];
  EXPECT_EQ(request["path"].asString(), "/recordSurveyResponse/");
  EXPECT_EQ(request["headers"]["vlg-client-secret"].asString(), "k3y");
  EXPECT_EQ(request["headers"]["Content-Type"].asString(), "application/json");
  // The whole body is compared, including its lack of spaces and the newline at its end. Options
  // 0, 4 and 2 become "1", "5" and "3", and the class is the session's because automatic binding
  // is off.
  EXPECT_EQ(request["body"].asString(),
            "{\"classID\":\"CLASS7\",\"narrationName\":\"\",\"responses\":{\"Clear\":\"1\","
            "\"Too long\":\"5\",\"Would repeat\":\"3\"}}\n");
  // Nothing was said: the dashboard took it.
  RunTasks();
  // The pending completions have run by now, so a failure would already have put its message on
  // the display.
  EXPECT_NE(core->GetHUD()->GetMessageText(), SurveyMenuState::kNotSentMessage);
}

TEST_F(Survey, WithAutoBindTheClassIsTheAdministratorsAndALabelTwiceKeepsTheLater) {
  Dashboard dashboard(folder.Path(), "ok");
  ASSERT_TRUE(dashboard.Ready());
  ConfigManager::SetStringVariable("dashboardServiceAddress", dashboard.Address());
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  auto* page = menus->PushState<SurveyMenuState>();
  ASSERT_NE(page, nullptr);
  // The responses are an object keyed by the label, so two equal labels share one entry. Options 1
  // and 3 would be "2" and "4", and the later one stays.
  page->SetQuestions({"Same", "Same"}, "Twice");
  Answer(page, {1, 3});
  Send("submit_action");
  std::vector<Json::Value> requests = dashboard.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"].asString(),
            "{\"classID\":\"admin-42\",\"narrationName\":\"\",\"responses\":{\"Same\":\"4\"}}\n");
  // Markup in a statement is shown as typed and goes out as written.
  page->SetQuestions({"<b>Loud</b> \"audio\""}, "<i>Prompt</i>");
  EXPECT_EQ(LabelText(page->GetRoot()->FindChild("Label")).find("<b>"), std::string::npos);
  EXPECT_EQ(LabelText(page->GetRoot()->FindChild("PromptLabel")).find("<i>"), std::string::npos);
  Answer(page, {0});
  Send("submit_action");
  // The log still holds the first record, so the wait is for two and the new one is at index 1.
  requests = dashboard.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  // Quotation marks are escaped as JSON requires, while the tags go out as they were written and
  // not in the escaped form the label shows.
  EXPECT_EQ(requests[1]["body"].asString(),
            "{\"classID\":\"admin-42\",\"narrationName\":\"\",\"responses\":"
            "{\"<b>Loud</b> \\\"audio\\\"\":\"1\"}}\n");
}

TEST_F(Survey, AnswersThatCannotBeSentAreSaidAndTheExerciseGoesOn) {
  struct Case {
    const char* mode;  // the dashboard's behaviour; "" no dashboard at all
    bool https;
    int waitSeconds;
  };
  // The seconds are upper limits, as the wait ends once the message appears. The silent dashboard
  // needs the longest one because its failure comes from a timeout.
  const Case cases[] = {
      {"error", true, 5},   // answers 500
      {"", true, 5},        // nobody listens on the port
      {"ok", false, 2},     // an address that is not https: refused, nothing sent
      {"silent", true, 25}, // never answers: the time limit ends the wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A folder per case keeps the request logs apart, so an empty log speaks for this case alone.
    // It is declared before the dashboard and therefore outlives it.
    VelmoraTest::TempDir own;
    std::unique_ptr<Dashboard> dashboard;
    std::string address;
    if (*c.mode) {
      dashboard = std::make_unique<Dashboard>(own.Path(), c.mode);
      ASSERT_TRUE(dashboard->Ready());
      address = dashboard->Address();
    } else {
      // A port that was just free.
      Dashboard probe(own.Path(), "ok");
      ASSERT_TRUE(probe.Ready());
      address = probe.Address();
    }
    // The probe's destructor has removed the variable. Setting it again leaves the closed port as
    // the reason for the failure, not an unknown certificate.
    if (!*c.mode) setenv("CURL_CA_BUNDLE", (own.Path() / "cert.pem").c_str(), 1);
    // Replaces the five characters of "https" and leaves the rest, so the dashboard is still
    // running at the port that the refused address names.
    if (!c.https) address.replace(0, 5, "http");
    ConfigManager::SetStringVariable("dashboardServiceAddress", address);
    core->GetHUD()->ShowMessage("", 1);
    MenuTestRig::ClearLog();
    std::shared_ptr<SurveyExercise> survey;
    SurveyMenuState* page = Start(survey);
    ASSERT_NE(page, nullptr);
    int submitted = 0;
    page->SetSubmitCallback([&] { ++submitted; });
    Answer(page, {0, 1, 2});
    // The clock surrounds the submission alone. In the silent case the request stays open for many
    // seconds, and the action must still return within one.
    const auto before = std::chrono::steady_clock::now();
    Send("submit_action");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "the page never waits for the dashboard";
    EXPECT_EQ(submitted, 1) << "the exercise goes on";
    EXPECT_TRUE(WaitForMessage(SurveyMenuState::kNotSentMessage, c.waitSeconds));
    // Only the plain http case has a running dashboard whose log must stay empty.
    if (dashboard && !c.https) EXPECT_TRUE(dashboard->Requests().empty());
    EXPECT_GE(MenuTestRig::CountLog("Survey: the answers"), 1);
    EXPECT_EQ(MenuTestRig::CountLog("k3y"), 0) << "the secret is never logged";
    survey->Stop();
    // In the case without a dashboard no destructor clears the variable. Where there is one,
    // clearing it twice does no harm.
    unsetenv("CURL_CA_BUNDLE");
  }
}

// ---------------------------------------------------------------------------
// Help.

class Help : public QuestionPages {
 protected:
  // Opens the help page through the state machine and runs one frame. The result is null if the
  // front state is not the help page.
  HelpMenuState* Open() {
    menus->PushStateOfKind(IState::MENU_HELP);
    auto* page = dynamic_cast<HelpMenuState*>(menus->GetFrontState());
    if (page) Frames(1);
    return page;
  }
};

TEST_F(Help, TheTutorialsTabListsSixTutorialsAndTheTabsSwap) {
  HelpMenuState* page = Open();
  ASSERT_NE(page, nullptr);
  GUIWidget* root = page->GetRoot();
  auto* list = dynamic_cast<ScrollWindow*>(root->FindChild("TutorialsScrollList"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetChildren().size(), 6u);
  for (int i = 0; i < 6; ++i) {
    GUIWidget* row = list->GetChildren()[static_cast<size_t>(i)];
    // The rows follow each other every 85 points, from 0 to 425, which gives the scrolling length
    // of 6 * 85 = 510 checked below.
    EXPECT_FLOAT_EQ(Anchor(row, 4), 85.0f * i);
    // The button is looked up by the tutorial's title, which is also its widget name. Its argument
    // is the file to play.
    auto* button = dynamic_cast<Button*>(row->FindChild(HelpMenuState::TutorialTitle(i)));
    ASSERT_NE(button, nullptr) << i;
    EXPECT_EQ(button->GetArgument(),
              std::string("training/") + HelpMenuState::TutorialFile(i));
    EXPECT_EQ(LabelText(row->FindChild("ButtonLabel")), HelpMenuState::TutorialTitle(i));
  }
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 510.0f);
  EXPECT_TRUE(root->FindChild("TutorialsTab")->IsVisible());
  EXPECT_FALSE(root->FindChild("CommandsTab")->IsVisible());
  EXPECT_EQ(LabelText(root->FindChild("TutorialsLabel")), "<b>Tutorials</b>");
  const glm::vec4 background = Kept(GUILoader::GetInstance().GetColorVariable("Background"));
  const glm::vec4 transparent = Kept(GUILoader::GetInstance().GetColorVariable("Transparent"));
  ASSERT_TRUE(MenuTestRig::Click(root, 0, "button_commandsTab"));
  Frames(1);
  EXPECT_EQ(root->FindChild("button_commandsTab")->GetRenderProxy().GetColor(), background);
  EXPECT_EQ(root->FindChild("button_tutorialTab")->GetRenderProxy().GetColor(), transparent);
  EXPECT_EQ(LabelText(root->FindChild("CommandsLabel")), "<b>Commands</b>");
  EXPECT_EQ(LabelText(root->FindChild("TutorialsLabel")), "Tutorials");
  EXPECT_FALSE(root->FindChild("TutorialsTab")->IsVisible());
  EXPECT_TRUE(root->FindChild("CommandsTab")->IsVisible());
  // Hiding a tab has to unsubscribe its buttons as well, or a click on the visible tab could also
  // reach a button hidden behind it.
  EXPECT_FALSE(AnyButtonHears(root->FindChild("TutorialsTab")))
      << "a hidden tutorial button hears no pointer";
  EXPECT_TRUE(AnyButtonHears(root->FindChild("CommandsTab")));
  ASSERT_TRUE(MenuTestRig::Click(root, 0, "button_tutorialTab"));
  Frames(1);
  EXPECT_EQ(LabelText(root->FindChild("CommandsLabel")), "Commands");
  EXPECT_TRUE(root->FindChild("TutorialsTab")->IsVisible());
  ASSERT_TRUE(MenuTestRig::Click(root, 0, "HelpExitButton"));
  EXPECT_NE(menus->GetFrontState()->GetMenuID(), IState::MENU_HELP);
}

TEST_F(Help, ATutorialStopsTheNarrationAndPlaysItsPresentation) {
  HelpMenuState* page = Open();
  ASSERT_NE(page, nullptr);
  NarrationPlayer* narration = core->GetNarrationPlayer();
  // Gives the tutorial a running narration to replace. The name checked below then shows that the
  // tutorial's own narration took over.
  narration->SetState(NarrationPlayer::Playing);
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "Basic Controls"));
  // The shipped tutorial, not the narration that ran before.
  PresentationManager* presentations = core->GetPresentationManager();
  EXPECT_EQ(presentations->GetCurrentPresentation().title, "Basic Controls");
  EXPECT_EQ(presentations->GetState(), PresentationManager::Playing);
  // The title and the narration name differ in the case of one letter, so the two checks compare
  // two separate strings.
  EXPECT_EQ(narration->GetPlayingNarrationName(), "Basic controls");
  EXPECT_EQ(menus->GetFrontState(), page) << "the help page stays";
  presentations->StopPlaying();
}

TEST_F(Help, OpenPassesTheFixedPageOfTheHelpHostAndCancelOpensNothing) {
  std::vector<std::vector<std::string>> started;
  // Records the command line instead of starting a browser, and returns true to report success.
  Platform::SetBrowserLauncher([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  ConfigManager::SetStringVariable("helpWebsiteHost", "help.example.org");
  HelpMenuState* page = Open();
  ASSERT_NE(page, nullptr);
  core->GetHUD()->ShowMessage("", 1);
  Send("online_commands");
  ASSERT_TRUE(display->IsViewVisible(7));
  // The first button of the prompt is Cancel and the second one opens the page. Both are clicked
  // on view 7, where the prompt is shown.
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option1Button"));
  RunTasks();
  // The tasks have run before this check, so an opening that was merely postponed would show up
  // here.
  EXPECT_TRUE(started.empty()) << "Cancel opens nothing";
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "");
  Send("online_commands");
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option2Button"));
  RunTasks();
  ASSERT_EQ(started.size(), 1u);
  // The address is a separate argument of the program, not part of a shell command line, and its
  // path is fixed for each of the two actions.
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open",
                                                  "https://help.example.org/voice-command-list"}));
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Browser window opened");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 2000);
  Send("online_tutorials");
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option2Button"));
  RunTasks();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1][1], "https://help.example.org/academy");
  // A refused prompt (another one is up) opens nothing.
  ASSERT_TRUE(menus->ShowPrompt("Busy", "Busy", "OK", "", "", [] {}, nullptr, nullptr));
  Send("online_tutorials");
  RunTasks();
  EXPECT_EQ(started.size(), 2u);
  ConfigManager::SetStringVariable("helpWebsiteHost", "help.velmora.example");
}

TEST(HelpHost, OnlyAPlainHostNameMakesAnHttpsAddressAndNothingElseIsStarted) {
  int started = 0;
  Platform::SetBrowserLauncher([&](const std::vector<std::string>&) {
    ++started;
    return true;
  });
  // Each entry breaks the form of a host name with an optional port: a scheme, a path, a space, a
  // shell character, a leading hyphen, an empty name, an empty port, or a port above 65535.
  const char* refused[] = {"evil.example; rm -rf /", "file:///etc/passwd", "http://help.example",
                           "https://help.example", "help.example/../x", "", "-bad.example",
                           "host:99999", "host:", "a b", "host.example/path", "$(reboot)"};
  for (const char* host : refused) {
    std::string why;
    // A refusal is an empty address with a reason in why. OpenHelpPage refuses the same hosts by
    // itself, so a caller need not have asked for the address first.
    EXPECT_EQ(Platform::HelpPageUrl(host, Platform::HelpPage::Academy, &why), "") << host;
    EXPECT_FALSE(why.empty()) << host;
    EXPECT_FALSE(Platform::OpenHelpPage(host, Platform::HelpPage::Academy)) << host;
  }
  EXPECT_EQ(started, 0);
  EXPECT_EQ(Platform::HelpPageUrl("docs.example.org:8443", Platform::HelpPage::VoiceCommandList),
            "https://docs.example.org:8443/voice-command-list");
  EXPECT_TRUE(Platform::OpenHelpPage("localhost", Platform::HelpPage::Academy));
  EXPECT_EQ(started, 1);
  // This test has no fixture to clear the launcher, and the lambda refers to the local counter.
  Platform::SetBrowserLauncher({});
}

// The three pages as the user sees them: a question with B chosen, a
// survey with two statements answered, and the help page's tutorials.
TEST_F(QuestionPages, ThePagesMatchTheirReferences) {
  auto* question = menus->PushState<MultipleChoiceMenuState>();
  ASSERT_NE(question, nullptr);
  question->SetQuestion({"Nuclei", "Membranes", "Mitochondria"},
                        "Which structures does the green channel show?", 2, 5, "Membranes");
  Frames(3);
  MenuTestRig::ExpectViewMatchesReference(0, "multiple_choice_menu.png");
  // The page is popped once its picture is compared, so the next one is not drawn over a stack
  // that still holds it.
  menus->PopState();
  auto* survey = menus->PushState<SurveyMenuState>();
  ASSERT_NE(survey, nullptr);
  survey->SetQuestions({"The controls were clear.", "The session was too long."},
                       "How was the session?");
  // One scale gets its fourth option and the other has no choice, so the picture shows both looks.
  dynamic_cast<RadioButton*>(survey->GetRoot()->FindChild("RadioButton"))->SetSelectedIndex(3);
  Frames(3);
  MenuTestRig::ExpectViewMatchesReference(0, "survey_menu.png");
  menus->PopState();
  menus->PushStateOfKind(IState::MENU_HELP);
  Frames(3);
  MenuTestRig::ExpectViewMatchesReference(0, "help_menu.png");
}

// Every text of the help page lies inside its label's box.
TEST_F(QuestionPages, EveryShownTextOfTheHelpPageStaysInsideItsWidget) {
  menus->PushStateOfKind(IState::MENU_HELP);
  Frames(3);
  // The document of view 0 is measured, not just the root of the help page.
  MenuTestRig::ExpectTextInsideWidgets(menus->GetViewDocument(0), 0);
}

// ---------------------------------------------------------------------------
// The mirror in a live session.

class LiveMirror : public QuestionPages {
 protected:
  // Sets up a session in which this program is user 0 and user 2 presents. The slots are a bit
  // mask with one bit per user: 0b111 stands for users 0, 1 and 2.
  void SetUp() override {
    QuestionPages::SetUp();
    if (!core) return;
    client->SetState(MultiplayerClient::Connected);
    client->SetUserId(0);
    client->SetClientSlots(0b111);  // this user and users 1 and 2
    client->SetPresenterId(2);
  }
  void TearDown() override {
    // The base fixture sets menus only when the test is not skipped. The session is ended and the
    // pending tasks are run before the slots and IDs are cleared.
    if (menus) {
      client->SetState(MultiplayerClient::Offline);
      menus->UpdateNarrationMenuState(0);
      RunTasks();
      client->SetClientSlots(0);
      client->SetUserId(-1);
      client->SetPresenterId(-1);
    }
    QuestionPages::TearDown();
  }
};

TEST_F(LiveMirror, OnlyThePresentersKnownMenusAreMirroredAndTheMirrorHearsNothing) {
  // The value carries the user in its high byte and the kind of menu in its low byte: 0x0201 is
  // user 2 with menu 1, and 0x0502 further down is user 5 with menu 2.
  menus->UpdateNarrationMenuState(0x0201);  // the presenter's main menu
  IState* mirror = menus->GetNarratorMenu();
  // The pointer is kept to compare later: if the mirror is still the same object, the values that
  // came in between built nothing.
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->GetMenuID(), IState::MENU_MAIN);
  EXPECT_TRUE(menus->GetIsNarratorMirrorOn());
  ASSERT_NE(mirror->GetRoot(), nullptr);
  EXPECT_FALSE(AnyButtonHears(mirror->GetRoot())) << "built and hidden";
  EXPECT_EQ(menus->GetStateCount(), 1u) << "the mirror is not on the stack";
  // Another participant's value changes nothing.
  menus->UpdateNarrationMenuState(0x0101);
  // This value and the one before it come from user 1, who is in the session but does not present.
  menus->UpdateNarrationMenuState(0x0106);
  EXPECT_EQ(menus->GetNarratorMenu(), mirror);
  EXPECT_EQ(menus->GetNarratorId(), 2);
  // A click the mirrored page would answer, were it live.
  const size_t stack = menus->GetStateCount();
  // The mask has all its bits set except the highest, so a listener is not passed over because of
  // the bit it listens on. An unchanged stack then means that nobody answered.
  Send("mm_help", "", 0x7FFFFFFFFFFFFFFFull);
  Send("mm_config", "", 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(menus->GetStateCount(), stack);
  // Kinds this program does not have, and a presenter not in the session:
  // nothing is built, one warning each however often they come.
  MenuTestRig::ClearLog();
  for (int i = 0; i < 3; ++i) menus->UpdateNarrationMenuState(0x0209);
  for (int i = 0; i < 3; ++i) menus->UpdateNarrationMenuState(0x02C8);
  EXPECT_EQ(menus->GetNarratorMenu(), mirror);
  // Six values came in, but with two different kinds, 0x09 and 0xC8. The warning is given once per
  // kind.
  EXPECT_EQ(MenuTestRig::CountLog("is no menu of this program"), 2);
  // User 5 is now the presenter but has no bit in the slots 0b111, so the value is refused for its
  // user although its kind is acceptable.
  client->SetPresenterId(5);
  for (int i = 0; i < 3; ++i) menus->UpdateNarrationMenuState(0x0502);
  EXPECT_EQ(menus->GetNarratorMenu(), mirror);
  EXPECT_EQ(MenuTestRig::CountLog("is not in the session"), 1);
  // The presenter's project viewer: the page goes through the task pool,
  // once.
  client->SetPresenterId(2);
  menus->UpdateNarrationMenuState(0x0207);
  // The mirror is gone as soon as the call returns, before the tasks run. The check after RunTasks
  // shows that the finished task does not bring it back.
  EXPECT_FALSE(menus->GetIsNarratorMirrorOn());
  EXPECT_EQ(menus->GetNarratorMenu(), nullptr);
  RunTasks();
  EXPECT_EQ(menus->GetNarratorMenu(), nullptr);
}

}  // namespace
