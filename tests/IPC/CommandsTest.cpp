// Each command through the channel in a running engine: confetti, login,
// close and shut down, refresh, the message, presentations and recording.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Capture/CaptureManager.h"
#include "Core/CSharpCallback.h"
#include "Core/HUD.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "EngineFixture.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "cards/CardManager.h"
#include "support/ServerProcess.h"

namespace {

using IPCTest::kEnd;
using IPCTest::Reply;
using Lines = std::vector<std::string>;

// Test double for the engine's host callbacks. The void, string, int and float calls all add to
// one counter, so a test can count requests whichever form the engine uses; a cancel is not
// counted. Only the void form also runs the optional hook.
class CountingCallback : public CSharpCallback {
 public:
  explicit CountingCallback(std::function<void()> onCall = {}) : m_onCall(std::move(onCall)) {}
  void PerformVoidCallback() override {
    ++calls;
    // Calling an empty std::function throws std::bad_function_call, and the default constructor
    // argument leaves the hook empty.
    if (m_onCall) m_onCall();
  }
  void PerformVoidCallbackStringArg(const std::string&) override { ++calls; }
  void PerformVoidCallbackIntArg(int) override { ++calls; }
  void PerformVoidCallbackFloatArg(float) override { ++calls; }
  void CancelCallback() override {}
  int calls = 0;

 private:
  std::function<void()> m_onCall;
};

class Commands : public IPCTest::Engine {};

TEST_F(Commands, ConfettiShootsTheLimitedCountOrRefusesTheField) {
  struct Case {
    std::string text;
    int bursts;  // -1: refused
  };
  // The cases show the range and the parsing: 75 comes down to 50, 0 goes up to 1, and text after
  // a tab is dropped. A minus sign, a trailing letter or an empty field refuses the request
  // instead of being read as a number.
  const Case cases[] = {{"75", 50}, {"0", 1}, {"3\tignored", 3}, {"-1", -1}, {"1a", -1}, {"", -1}};
  ConfettiManager* confetti = m_core->GetConfettiManager();
  for (const Case& c : cases) {
    // The burst count is a running total over the engine's life, so each case compares against the
    // value just before its own request.
    const size_t before = confetti->GetBurstCount();
    const Lines got = Send(7, c.text);
    if (c.bursts < 0) {
      EXPECT_EQ(got, (Lines{Reply("Invalid argument for shooting confetti."), kEnd})) << c.text;
      EXPECT_EQ(confetti->GetBurstCount(), before) << c.text;
    } else {
      EXPECT_EQ(got, (Lines{Reply("Shooting confetti."), kEnd})) << c.text;
      // The subtraction is unsigned. The cast is fine because negative expectations took the
      // refusal branch above.
      EXPECT_EQ(confetti->GetBurstCount() - before, size_t(c.bursts)) << c.text;
    }
  }
}

TEST_F(Commands, CloseReturnsToTheEmptyStateAndShutDownCallsTheHostAfterItsReply) {
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  // With the main menu on the stack, the return to a single MENU_NONE state is a visible change
  // and not just the state the engine started in.
  menus->PushStateOfKind(IState::MENU_MAIN);
  EXPECT_EQ(Send(11, "ignored"), (Lines{Reply("Closed opened projects."), kEnd}));
  EXPECT_EQ(menus->GetStateCount(), 1u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_NONE));
  EXPECT_EQ(m_core->GetProject(), nullptr);

  // The host hears of the close only once the reply is queued.
  bool repliedFirst = false;
  CountingCallback closer([&] { repliedFirst = true; });
  m_core->SetCloseVelmoraFromLayoutManagerCallback(&closer);
  EXPECT_EQ(Send(10, ""), (Lines{Reply("Velmora is shutting down."), kEnd}));
  EXPECT_EQ(closer.calls, 1);
  EXPECT_TRUE(repliedFirst);
  // The engine was given the address of a local, so it has to be cleared before the test body
  // returns and the fixture tears down. The request below depends on it too.
  m_core->SetCloseVelmoraFromLayoutManagerCallback(nullptr);
  // Without a callback the request is answered all the same.
  EXPECT_EQ(Send(10, ""), (Lines{Reply("Velmora is shutting down."), kEnd}));
}

// Counts one GUI action by its name and ignores the others, so unrelated menu traffic does not
// disturb the expected number.
class ActionProbe : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& action) override {
    if (action.action == "mm_refresh_scroll_items") ++refreshes;
  }
  int refreshes = 0;
};

TEST_F(Commands, RefreshCallsBothListsAndTellsTheMainMenuOnlyWhenItIsInFront) {
  CountingCallback projects, presentations;
  CardManager* cards = m_core->GetCardManager();
  cards->SetRefreshProjectTreeViewCallback(&projects);
  cards->SetRefreshPresentationTreeViewCallback(&presentations);
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  ActionProbe probe;
  menus->GetEventManager()->AddListener(&probe, 1);
  struct Case {
    bool mainMenu;
    int refreshes;
  };
  // The round without the main menu expects no GUI action, the round with it exactly one. The two
  // list callbacks are expected in both rounds.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    // Drops the states of the previous round, so that only the state pushed next decides what is
    // in front.
    menus->Reset();
    menus->PushStateOfKind(c.mainMenu ? IState::MENU_MAIN : IState::MENU_NONE);
    if (!c.mainMenu) ASSERT_FALSE(menus->IsGivenState(IState::MENU_MAIN));
    if (c.mainMenu) ASSERT_TRUE(menus->IsGivenState(IState::MENU_MAIN));
    // Read after the menu changes, so that calls they may cause are not charged to the request.
    // One number serves both callbacks because they are expected to move in step: a refresh that
    // reached only one list would fail one of the checks below.
    const int before = projects.calls;
    probe.refreshes = 0;
    EXPECT_EQ(Send(4, ""), (Lines{Reply("Refreshed project and presentation list."), kEnd}));
    EXPECT_EQ(projects.calls, before + 1);
    EXPECT_EQ(presentations.calls, before + 1);
    EXPECT_EQ(probe.refreshes, c.refreshes) << c.mainMenu;
  }
  cards->SetRefreshProjectTreeViewCallback(nullptr);
  cards->SetRefreshPresentationTreeViewCallback(nullptr);
}

TEST_F(Commands, MessageStaysFifteenSecondsAndEmptyOnesAreShownToo) {
  EXPECT_EQ(Send(8, "two\nlines"), (Lines{Reply("Message displayed."), kEnd}));
  // A bare line feed is stored as carriage return plus line feed, so the stored text is one
  // character longer than the one sent.
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "two\r\nlines");
  EXPECT_EQ(m_core->GetHUD()->GetMessageDuration(), 15000);
  EXPECT_TRUE(m_core->GetHUD()->IsMessageVisible());
  EXPECT_EQ(Send(8, ""), (Lines{Reply("Message displayed."), kEnd}));
  // An empty message replaces the text on display and gets the full duration again; it is not
  // skipped as having nothing to show.
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "");
  EXPECT_EQ(m_core->GetHUD()->GetMessageDuration(), 15000);
}

// A backend that knows the token "good-token" (tests/Online/account_fake.py).
class Login : public Commands {
 protected:
  // Starts the fake backend and points the configuration at it. The log folder comes first because
  // its path is an argument of the server process, and the addresses come last because they
  // contain the port the server was given.
  void BeforeEngine() override {
    m_log = std::make_unique<VelmoraTest::TempDir>();
    m_fake = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            (VelmoraTest::SourceDir() / "tests/Online/account_fake.py").string(),
            (m_log->Path() / "requests.jsonl").string()});
    ASSERT_GT(m_fake->Port(), 0);
    ConfigManager::SetStringVariable("backendWebAddress", m_fake->BaseUrl() + "/backend");
    ConfigManager::SetStringVariable("accountServiceAddress", m_fake->BaseUrl() + "/accounts");
  }
  // The engine goes down first, while its backend still answers. The addresses are then cleared
  // because the configuration is shared with later tests, and the server is stopped last.
  void TearDown() override {
    Commands::TearDown();
    ConfigManager::SetStringVariable("backendWebAddress", "");
    ConfigManager::SetStringVariable("accountServiceAddress", "");
    m_fake.reset();
  }
  // Counts the token logins in the server's request log. The file is read from its start each
  // time, so the result is a running total and callers compare two readings. A log that does not
  // exist yet gives 0.
  int Requests() {
    std::ifstream in(m_log->Path() / "requests.jsonl");
    int count = 0;
    std::string line;
    while (std::getline(in, line)) count += line.find("loginWithToken") != std::string::npos;
    return count;
  }
  // Declared before the server so that it is destroyed after it: the server writes its log into
  // this folder.
  std::unique_ptr<VelmoraTest::TempDir> m_log;
  std::unique_ptr<VelmoraTest::ServerProcess> m_fake;
};

TEST_F(Login, TokenLoginSetsTheAdministratorOnlyAfterItSucceeded) {
  UserAuthenticator* users = m_core->GetUserAuthenticator();
  struct Case {
    std::string text;
    bool succeeds;
    bool asked;         // the backend was asked
    std::string admin;  // expected afterwards; "*" the one before
  };
  // Fields are split at single spaces. One field is refused without asking the backend, while two
  // spaces in a row produce an empty account that is sent and rejected there. In the fourth case
  // admin-7 is taken and the word after it ignored.
  const Case cases[] = {
      {"good-token", false, false, "*"},            // one field: refused
      {"good-token acc", true, true, "*"},          // two fields: the admin untouched
      {"bad-token acc admin-9", false, true, "*"},  // failed: the third field is not taken
      {"good-token acc admin-7 extra", true, true, "admin-7"},
      {"good-token  acc", false, true, "*"},  // two spaces: an empty account field
  };
  for (const Case& c : cases) {
    // Puts a known value in place, so an administrator left by an earlier case cannot be mistaken
    // for the result of this one.
    if (c.admin == "*") users->SetAdminID("before");
    const int asked = Requests();
    EXPECT_EQ(
        Send(9, c.text),
        (Lines{Reply(c.succeeds ? "Authentication has succeeded." : "Authentication has failed."),
               kEnd}))
        << c.text;
    // A refusal and a failed login give the same reply. Only the growth of the server's log tells
    // whether the backend was asked.
    EXPECT_EQ(Requests() > asked, c.asked) << c.text;
    if (c.admin == "*" && !c.succeeds) EXPECT_EQ(users->GetAdminID(), "before") << c.text;
    if (c.admin != "*") EXPECT_EQ(users->GetAdminID(), c.admin) << c.text;
  }
}

// Builds the bytes of a presentation that can be played: one narration of 30 seconds, whose
// recording has an event at 0 and another at 30 seconds so that the stream spans the whole stated
// duration.
std::string PlayablePresentation() {
  NarrationTest::StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(30.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  PresentationFile p;
  p.header.formatVersion = 2;
  p.header.title = "Intro";
  PresentationFile::Narration n;
  n.narrationName = "part";
  n.narrationDurationSeconds = 30;
  n.narrationRecording = NarrationTest::Memory(stream.Bytes());
  n.narrationFormatVersion = 5;
  p.narrations.push_back(n);
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, p);
  // Built from pointer and length because the file is binary: a string made from the pointer alone
  // would end at the first zero byte.
  return std::string(out.GetPointerConst(), out.GetSize());
}

// A well-formed file with a header and no narrations. It can be found by name but has nothing to
// play, which is how the recording test reaches a playback failure past the name lookup.
std::string EmptyPresentation() {
  PresentationFile p;
  p.header.formatVersion = 2;
  p.header.title = "Broken";
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, p);
  return std::string(out.GetPointerConst(), out.GetSize());
}

class Presentations : public Commands {
 protected:
  // Makes a presentation known to the engine, which takes both the file in the program data folder
  // and an entry in the library. The present entries are fetched, extended and set again, so that
  // several files can be added one after another.
  void File(const std::string& name, const std::string& bytes) {
    const std::string file = "presentation/" + name + ".vlp";
    const auto disk = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    std::filesystem::create_directories(disk.parent_path().string());
    VelmoraTest::WriteFileBytes(disk.string(), bytes);
    PresentationLibrary* library = m_core->GetPresentationLibrary();
    auto entries = library->GetEntries();
    // The entry carries the file ending while the commands name the presentation without it: a
    // request for Intro has to find Intro.vlp.
    entries.push_back({name + ".vlp", "", ""});
    library->SetEntries(entries);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the engine may not exist
    // here. Playback and the client are wound down before the base class takes the engine away.
    if (m_core) {
      m_core->GetPresentationManager()->ClearState();
      m_core->GetMultiplayerClient()->Deinit();
    }
    Commands::TearDown();
  }
};

TEST_F(Presentations, PlayStopsWhatPlaysAndStartsByExactName) {
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  File("Intro", PlayablePresentation());
  PresentationManager* manager = m_core->GetPresentationManager();
  struct Case {
    std::string text;
    Lines replies;
    bool playingAfter;
  };
  // The cases are one sequence, each starting from the playback the last one left. A single space
  // stops without starting anything. Starting Intro while it plays gives two replies before the
  // end marker. The wrong-case and the empty name fail their lookup before anything is stopped, so
  // Intro keeps playing through both.
  const Case cases[] = {
      {" ", {kEnd}, false},  // nothing plays: nothing to say
      {"Intro", {Reply("Started playing presentation Intro"), kEnd}, true},
      {" ", {Reply("The current presentation is stopped."), kEnd}, false},
      {"Intro\t3", {Reply("Started playing presentation Intro"), kEnd}, true},
      {"Intro",
       {Reply("The current presentation is stopped."), Reply("Started playing presentation Intro"),
        kEnd},
       true},
      {"intro", {Reply("No presentation named intro was found."), kEnd}, true},
      {"", {Reply("No presentation named  was found."), kEnd}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(5, c.text), c.replies) << "[" << c.text << "]";
    // Any state other than 0 counts as playing.
    EXPECT_EQ(manager->GetState() != 0, c.playingAfter) << "[" << c.text << "]";
  }
}

TEST_F(Presentations, RecordingRefusesUnknownNamesAndReturnsToTheStartWhenPlaybackFails) {
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  File("Broken", EmptyPresentation());
  EXPECT_EQ(Send(12, "Missing"), (Lines{Reply("No presentation named Missing was found."), kEnd}));
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  menus->PushStateOfKind(IState::MENU_MAIN);
  // The name is found this time, so the failure comes from the playback. The checks after it
  // require the same clean end as the close command: one empty menu state and no project.
  EXPECT_EQ(Send(12, "Broken"), (Lines{Reply("Failed to record Broken."), kEnd}));
  EXPECT_EQ(menus->GetStateCount(), 1u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_NONE));
  EXPECT_EQ(m_core->GetProject(), nullptr);
}

// The recording through the engine's own capture (each frame's off-screen
// render, encoded as the frames run): the reply comes once the video file
// is complete. The two waits, for the capture to begin and to end, each
// end with their reply when their limit passes.
TEST_F(Presentations, RecordingAnswersWithTheFinishedVideoAndEachWaitEndsAtItsLimit) {
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  // These settings fix what the finished file is measured against: 30 frames a second and a height
  // of 90, which comes out as 160 by 90.
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  ConfigManager::SetIntVariable("videoCaptureResolution", 90);
  // Two items of 1 s and 2 s whose narrator is in view from the start (a
  // video holds its frames back until then), written by the independent
  // writer of the presentation tests.
  VelmoraTest::TempDir fixtures;
  const auto written = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      IPCTest::ShellQuote(
          (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py")
              .string()) +
      " " + IPCTest::ShellQuote(fixtures.Path().string()) + " 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  File("Clip", VelmoraTest::ReadFileBytes(fixtures.Path() / "talk.vlp"));
  File("Intro", PlayablePresentation());
  PresentationManager* manager = m_core->GetPresentationManager();
  CaptureManager* capture = m_core->GetCaptureManager();
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  menus->PushStateOfKind(IState::MENU_MAIN);
  // Shown, every frame is drawn, and the drawing renders what the capture
  // wants.
  m_driver->BringForeground();

  // Asked for before the recording, so it names the file the recording is about to create. The
  // check that nothing is there yet keeps an old file from passing as the new video.
  const std::string video = manager->ChooseVideoPath("Clip");
  ASSERT_FALSE(std::filesystem::exists(video));
  EXPECT_EQ(Send(12, "Clip"), (Lines{Reply("Finished recording presentation: Clip."), kEnd}));
  EXPECT_FALSE(capture->HasReciever());
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_NONE));
  ASSERT_TRUE(std::filesystem::is_regular_file(video)) << video;
  // Counting frames makes ffprobe decode the stream instead of trusting a number in the file's
  // header. The output is one bare line such as h264,160,90,90.
  const auto probe = VelmoraTest::RunCommand(
      "ffprobe -v error -select_streams v -count_frames "
      "-show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
      IPCTest::ShellQuote(video) + " 2>&1");
  ASSERT_EQ(probe.status, 0) << probe.output;
  // Three seconds at 30 frames a second, at the configured size.
  EXPECT_EQ(probe.output.substr(0, 12), "h264,160,90,") << probe.output;
  // The expected prefix "h264,160,90," is 12 characters long, so the frame count starts at index
  // 12. The number parse stops at the line end.
  const int frames = std::atoi(probe.output.substr(12).c_str());
  // Three seconds make 90 frames. One fewer or three more are accepted, since the capture's start
  // and end need not fall exactly on a frame.
  EXPECT_GE(frames, 89) << probe.output;
  EXPECT_LE(frames, 93) << probe.output;

  // Another capture takes over mid-recording: the video is cut short and
  // never gets its name, which the reply must not call finished.
  int framesRecorded = 0;
  // Runs while the request is being served and replaces the capture's receiver on the tenth
  // recorded frame. Frames before the off-screen capture begins are not counted, nor are those
  // after the takeover, which is why the total must still be 10 afterwards.
  m_eachFrame = [&] {
    if (!capture->HasReciever() || !capture->GetCaptureReceiver()->IsOffscreen()) return;
    if (++framesRecorded == 10)
      capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(16, 16, 0, nullptr));
  };
  // The first video now exists, so the path is asked for again. The cut recording must leave no
  // file under this name.
  const std::string cut = manager->ChooseVideoPath("Clip");
  EXPECT_EQ(Send(12, "Clip"), (Lines{Reply("Failed to record Clip."), kEnd}));
  // The hook holds references to locals of this test, so it must be gone before they are.
  m_eachFrame = nullptr;
  EXPECT_EQ(framesRecorded, 10);
  EXPECT_FALSE(std::filesystem::exists(cut)) << cut;
  // Ends whatever playback the cut recording left behind, so that the next request starts from
  // rest.
  manager->StopPlaying(false);

  // An odd frame height: the capture fails as it is set up and is gone
  // before the command can see it begin.
  ConfigManager::SetIntVariable("ipcRecordingStartWaitSeconds", 1);
  ConfigManager::SetIntVariable("videoCaptureResolution", 91);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(12, "Clip"), (Lines{Reply("The recording of Clip did not begin."), kEnd}));
  // The command cannot tell a capture that already failed from one that is still to come, so the
  // reply may not arrive before the one-second limit has run out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(capture->HasReciever());
  // Both values go back before the next step: at a height of 91 the recording of Intro would not
  // begin, and its own limit could not be reached.
  ConfigManager::SetIntVariable("ipcRecordingStartWaitSeconds", 60);
  ConfigManager::SetIntVariable("videoCaptureResolution", 90);

  // Thirty seconds of presentation against a one-second limit: the client
  // is told, and the recording itself goes on.
  ConfigManager::SetIntVariable("ipcRecordingWaitSeconds", 1);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(12, "Intro"), (Lines{Reply("The recording of Intro did not end in time."), kEnd}));
  // Twenty seconds is well short of the 30 seconds Intro lasts, so a reply within it comes from
  // the limit and not from the end of the recording.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ConfigManager::SetIntVariable("ipcRecordingWaitSeconds", 7200);
  ASSERT_TRUE(capture->HasReciever());
  // An end time of 0 is already past, so the capture can finish in the coming frames instead of
  // running through the rest of the presentation.
  capture->GetCaptureReceiver()->SetEndTime(0);
  // Bounded at 200 frames, so that a capture which does not end fails the check below and does not
  // hang the test.
  for (int i = 0; i < 200 && capture->HasReciever(); ++i) Frame();
  EXPECT_FALSE(capture->HasReciever());
  EXPECT_EQ(Send(8, "after"), (Lines{Reply("Message displayed."), kEnd}));
}

// An engine whose window stays hidden (as `velmora view --hidden` runs)
// records too: its frames render what the capture wants, and the reply
// comes with the finished video, whose sound and pictures last as long as
// each other.
TEST_F(Presentations, AHiddenEngineAnswersTheRecordingWithTheFinishedVideo) {
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  ConfigManager::SetIntVariable("videoCaptureResolution", 90);
  // Bounded: without frames the request would wait for its whole limit.
  ConfigManager::SetIntVariable("ipcRecordingWaitSeconds", 120);
  VelmoraTest::TempDir fixtures;
  const auto written = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      IPCTest::ShellQuote(
          (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py")
              .string()) +
      " " + IPCTest::ShellQuote(fixtures.Path().string()) + " 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  File("Clip", VelmoraTest::ReadFileBytes(fixtures.Path() / "talk.vlp"));
  const std::string video = m_core->GetPresentationManager()->ChooseVideoPath("Clip");
  EXPECT_EQ(Send(12, "Clip"), (Lines{Reply("Finished recording presentation: Clip."), kEnd}));
  // The configuration outlives this test, so the longer limit is put back as soon as the reply is
  // in.
  ConfigManager::SetIntVariable("ipcRecordingWaitSeconds", 7200);
  EXPECT_FALSE(m_core->GetCaptureManager()->HasReciever());
  ASSERT_TRUE(std::filesystem::is_regular_file(video)) << video;
  // Without a stream selection ffprobe prints one line for each stream, so sound and picture can
  // be compared from a single run.
  const auto probe = VelmoraTest::RunCommand(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,nb_read_frames,duration -of csv=p=0 " +
      IPCTest::ShellQuote(video) + " 2>&1");
  ASSERT_EQ(probe.status, 0) << probe.output;
  std::istringstream lines(probe.output);
  std::string line;
  // Starting below zero makes a missing stream fail the duration checks: -1 is far from both 3.0
  // and the other stream's length.
  double videoSeconds = -1.0, audioSeconds = -1.0;
  int frames = 0;
  while (std::getline(lines, line)) {
    char kind[16] = {};
    double seconds = 0.0;
    int count = 0;
    // ffprobe prints fields in its own order, not the requested one, so the duration comes before
    // the frame count. The width of 15 leaves room for the terminating zero in the 16-byte buffer.
    // A line without all three values, such as one whose duration is N/A, is skipped.
    if (std::sscanf(line.c_str(), "%15[a-z],%lf,%d", kind, &seconds, &count) != 3) continue;
    if (std::string(kind) == "video") {
      videoSeconds = seconds;
      frames = count;
    } else if (std::string(kind) == "audio") {
      audioSeconds = seconds;
    }
  }
  // Three seconds at 30 frames a second.
  EXPECT_GE(frames, 89) << probe.output;
  EXPECT_LE(frames, 93) << probe.output;
  EXPECT_NEAR(videoSeconds, 3.0, 0.15) << probe.output;
  // Sound and picture may differ by one video frame at most, about 0.033 seconds. This is tighter
  // than the 0.15 seconds allowed for the total length, because the two have to match each other
  // more closely than the nominal time.
  EXPECT_NEAR(audioSeconds, videoSeconds, 1.0 / 30.0) << probe.output;
  m_core->GetPresentationManager()->StopPlaying(false);
}

// Two small converted projects filed in the volume library under the names
// they carry.
class OpenProject : public Commands {
 protected:
  // Conversion runs once for the whole suite and its tests share the result. A failure is only
  // noted here; the test that needs the projects asserts the flag.
  static void SetUpTestSuite() {
    s_files = new VelmoraTest::TempDir();
    s_converted = true;
    for (const char* name : {"Alpha", "Beta"}) {
      auto reader = std::make_shared<ConversionTest::ProceduralReader>(
          glm::ivec3(32, 32, 32), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
      // A pattern that varies along each axis and stays below 200, so it fits the 8-bit voxels. At
      // (10, 20, 30) the sum is 70 + 60 + 150 = 280, which gives 80.
      reader->value = [](int x, int y, int z, int, int) -> uint32_t {
        return static_cast<uint32_t>((x * 7 + y * 3 + z * 5) % 200);
      };
      // The conversion stands to the left of the &&, so Beta is converted even when Alpha failed,
      // and one failure keeps the flag false.
      s_converted =
          ConversionTest::ConvertInto(s_files->Path(), name, DataProvider(reader)) && s_converted;
    }
  }
  static void TearDownTestSuite() {
    delete s_files;
    s_files = nullptr;
  }
  // Each entry pairs a project's name with its folder in the shared directory. Every engine needs
  // this call before it can open them by name, because the library belongs to the engine and the
  // files to the suite.
  void Library() {
    std::vector<VolumeLibrary::LibraryEntry> entries;
    for (const char* name : {"Alpha", "Beta"}) {
      VolumeLibrary::LibraryEntry entry;
      entry.name = name;
      entry.path = (s_files->Path() / name).string();
      entries.push_back(entry);
    }
    m_core->GetVolumeLibrary()->SetEntries(entries);
  }
  void TearDown() override {
    if (m_core) {
      // The attached project is released before the main one, and both before the base class takes
      // the engine away.
      m_core->SetAttachedProject(nullptr);
      m_core->SetProject(nullptr);
    }
    Commands::TearDown();
  }
  static VelmoraTest::TempDir* s_files;
  static bool s_converted;
};
VelmoraTest::TempDir* OpenProject::s_files = nullptr;
bool OpenProject::s_converted = false;

TEST_F(OpenProject, OpensByExactNameAndAnswersOnceTheProjectIsCurrentAndIdle) {
  ASSERT_TRUE(s_converted);
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  Library();
  struct Case {
    std::string text;
    std::string reply;
    std::string current;  // the current project afterwards; empty: none
    std::string attached;
  };
  // The cases are one sequence. Both names are looked up before anything opens, so Alpha with an
  // unknown or empty second name opens nothing. Only the first name is compared with the open
  // projects: Alpha with Beta is already open and Beta is not attached, while Beta with Alpha
  // opens both although Alpha was the main project until then.
  const Case cases[] = {
      {"Gamma", "No project named Gamma was found.", "", ""},
      {"alpha", "No project named alpha was found.", "", ""},
      {"Alpha\t", "No project named  was found.", "", ""},
      {"Alpha\tGamma", "No project named Gamma was found.", "", ""},
      {"Alpha", "Opened project Alpha.", "Alpha", ""},
      {"Alpha", "Project is already open.", "Alpha", ""},
      {"Alpha\tBeta", "Project is already open.", "Alpha", ""},  // the main one matches
      {"Beta\tAlpha", "Opened project Beta and project Alpha.", "Beta", "Alpha"},
      {"Alpha\tAlpha", "Project is already open.", "Beta", "Alpha"},  // the attached one matches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(0, c.text), (Lines{Reply(c.reply), kEnd})) << c.text;
    VoxelProject* current = m_core->GetCurrentProject();
    const BaseProject* main = m_core->GetProject();
    // No project reads as an empty name, which is how the table writes that none is open.
    EXPECT_EQ(main ? main->GetProjectName() : std::string(), c.current) << c.text;
    // The reply promises a project that is ready, not one still loading, so it must be idle by the
    // time the client has its answer.
    if (!c.current.empty() && current) EXPECT_FALSE(current->IsBusy()) << c.text;
    const VoxelProject* attached = m_core->GetAttachedProject();
    EXPECT_EQ(attached ? attached->GetProjectName() : std::string(), c.attached) << c.text;
  }
}

TEST_F(OpenProject, WaitForAProjectThatNeverOpensEndsWithItsLimit) {
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  // A library entry whose file is no project: the opening fails quietly.
  VolumeLibrary::LibraryEntry entry;
  entry.name = "Ghost";
  entry.path = (m_runtime->Path() / "no-such-project").string();
  // The name is in the library, so the lookup succeeds and the request goes on to wait. Only the
  // two-second limit set next can end it.
  m_core->GetVolumeLibrary()->SetEntries({entry});
  ConfigManager::SetIntVariable("ipcOpenProjectWaitSeconds", 2);
  EXPECT_EQ(Send(0, "Ghost"), (Lines{Reply("Project Ghost did not open in time."), kEnd}));
  ConfigManager::SetIntVariable("ipcOpenProjectWaitSeconds", 300);
  // A wait that ran out must not leave the channel occupied: the next command is answered as
  // usual.
  EXPECT_EQ(Send(8, "after"), (Lines{Reply("Message displayed."), kEnd}));
}

}  // namespace
