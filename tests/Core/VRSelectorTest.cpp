// The display-mode selector in a running engine (Xvfb): every state request
// against the headset back ends over their scripted runtimes, what a switch
// leaves behind (message, back end, swap interval, foveation, help picture,
// menus, virtual display, audio devices), the VR-off timer, the help
// picture's canvas against numpy, and full screen on and off.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../SBFramework/SBVR/FakeOculus.h"
#include "../SBFramework/SBVR/FakeOpenVR.h"
#include "../SBFramework/SBVR/FakeSpatialDisplay.h"
#include "Application/ExecutionDriver.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Raster.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVR/SRDVR/SRDVR.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

namespace {

// Initialised at namespace scope, so the registration runs before the tests below it are
// registered and before one of them starts. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using SB::VR::IVR;

// Forwards everything to the back end it wraps and writes down the calls a
// switch may make on it.
class WatchedVR : public IVR {
 public:
  // The wrapped back end is already built when it gets here, so "make oculus" is written after
  // that back end's own constructor has run. The journal is only pointed to: it must outlive the
  // wrapper, which writes to it again from its destructor.
  WatchedVR(std::shared_ptr<IVR> inner, std::string kind, std::vector<std::string>* journal)
      : m_inner(std::move(inner)), m_kind(std::move(kind)), m_journal(journal) {
    m_journal->push_back("make " + m_kind);
  }
  // The inner back end is released explicitly before the entry is written. Left to member
  // destruction it would go after the destructor body, and "drop" would be in the journal while
  // the wrapped object still existed.
  ~WatchedVR() override {
    m_inner.reset();
    m_journal->push_back("drop " + m_kind);
  }
  const std::string& Kind() const { return m_kind; }
  IVR& Inner() { return *m_inner; }

  bool Init(int w, int h) override { return m_inner->Init(w, h); }
  bool Init(int w, int h, std::string& errorText) override {
    return m_inner->Init(w, h, errorText);
  }
  bool IsReady() override { return m_inner->IsReady(); }
  // Written before the call is passed on, with the kind in the entry, so a test can tell which
  // back end was asked when two of them live through one switch.
  void InitBuffers() override {
    m_journal->push_back("buffers " + m_kind);
    m_inner->InitBuffers();
  }
  // The argument is part of the entry: SetSplitEyeDisplay(true) on the Oculus back end reads
  // "split on oculus", and false would read "split off oculus".
  void SetSplitEyeDisplay(bool split) override {
    m_journal->push_back(std::string("split ") + (split ? "on " : "off ") + m_kind);
    m_inner->SetSplitEyeDisplay(split);
  }
  void BeginEye(int eye, SB::VR::EyeInfo& info) override { m_inner->BeginEye(eye, info); }
  void ResolveEye(int eye) override { m_inner->ResolveEye(eye); }
  unsigned int GetDepthTexture(int eye) override { return m_inner->GetDepthTexture(eye); }
  void SetViewportSize(const SB::ScreenBufferSizes& s) override { m_inner->SetViewportSize(s); }
  int GetEyeCount() override { return m_inner->GetEyeCount(); }
  glm::vec3 GetHeadPosition() override { return m_inner->GetHeadPosition(); }
  void Update(float dt) override { m_inner->Update(dt); }
  void Present(const SB::ScreenBufferSizes& w) override { m_inner->Present(w); }
  void ProcessInput(SB::VR::IControllerListener& l) override { m_inner->ProcessInput(l); }
  std::list<SB::VR::IDevicePtr>& GetDevices() override { return m_inner->GetDevices(); }
  int GetTrackingSpace() override { return m_inner->GetTrackingSpace(); }
  // Answers with the inner type, so code that asks for the hardware sees the real back end and not
  // the wrapper.
  int GetHardwareType() override { return m_inner->GetHardwareType(); }

 private:
  std::shared_ptr<IVR> m_inner;
  std::string m_kind;
  std::vector<std::string>* m_journal;
};

// A stand-in for the spatial-reality back end until its own test: answers
// or refuses as told.
class ScriptedDisplayVR : public SB::VR::NullVR {
 public:
  explicit ScriptedDisplayVR(bool answers) : m_answers(answers) {}
  // The base initialisation runs whatever the answer will be. Success needs both, so with
  // m_answers false a back end that came up normally still reports failure.
  bool Init(int w, int h) override { return NullVR::Init(w, h) && m_answers; }
  int GetHardwareType() override { return HW_SPATIAL_DISPLAY; }

 private:
  bool m_answers;
};

// Installs itself as the process-wide audio device source while it lives and takes itself out
// again at the end. As a fixture member it is in place before SetUp starts the engine, and it goes
// only after TearDown has destroyed it.
class ScriptedAudio : public Platform::IAudioDevices {
 public:
  ScriptedAudio() { Platform::SetAudioDevices(this); }
  ~ScriptedAudio() override { Platform::SetAudioDevices(nullptr); }
  // "Headset mic" is the name SetUp configures as default input, so it can be found. The
  // configured output, "No such device", is in neither list, which tests the no-match path.
  std::vector<std::string> InputDeviceNames() override { return {"Desk mic", "Headset mic"}; }
  std::vector<std::string> OutputDeviceNames() override { return {"Speakers", "Headset"}; }
  // Opening succeeds for whatever name is given and leaves a trace such as "in Headset mic", so
  // repeated openings show up as repeated entries.
  bool OpenInputDevice(const std::string& name) override {
    opened.push_back("in " + name);
    return true;
  }
  bool OpenOutputDevice(const std::string& name) override {
    opened.push_back("out " + name);
    return true;
  }
  std::vector<std::string> opened;
};

// An empty menu that carries nothing but its ID. Together with MainMenu it gives the menu stack
// known contents, so a test can see from the front ID whether a switch removed the top one.
class HelpMenu : public IState {
 public:
  explicit HelpMenu(MenuStateMachine* owner) : IState(owner) {}
  void Build() override {}
  MenuID GetMenuID() const override { return MENU_HELP; }
};
class MainMenu : public IState {
 public:
  explicit MainMenu(MenuStateMachine* owner) : IState(owner) {}
  void Build() override {}
  MenuID GetMenuID() const override { return MENU_MAIN; }
};

// Keeps the arguments of octree tab actions and ignores other GUI actions. It belongs to the
// fixture, so TearDown has to unregister it while the event manager still exists.
class OctreeTabListener : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& event) override {
    if (event.action == "button_octreeTab") refreshes.push_back(event.argument);
  }
  std::vector<std::string> refreshes;
};

// The picture is produced by the same Python script that later checks the canvas, so expected
// pixels do not depend on the engine's own image code. The function returns void because ASSERT_EQ
// requires it.
void WritePicture(const std::filesystem::path& path, int width, int height) {
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" + (VelmoraTest::SourceDir() / "tests/Core/help_canvas.py").string() +
      "' write '" + path.string() + "' " + std::to_string(width) + " " + std::to_string(height));
  ASSERT_EQ(result.status, 0) << result.output;
}

// Starts a fresh engine for each test and replaces the selector's services, so that back ends are
// wrapped in WatchedVR and swap intervals are recorded. Tests steer it through the public members,
// which the scripts in the case tables also reach.
class Selector : public ::testing::Test {
 public:
  // Order matters here: the temporary folder and the pictures come before the engine starts, and
  // the services are replaced only afterwards, since the selector does not exist earlier.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The help pictures are copied to the temporary folder: this test's own.
    if (const char* previous = std::getenv("TMPDIR")) previousTmp = previous;
    setenv("TMPDIR", (temp.Path() / "tmp").c_str(), 1);
    std::filesystem::create_directories(temp.Path() / "tmp");
    std::filesystem::create_directories(temp.Path() / "resources");
    // One picture is narrower than 3:2 and the other wider, so the canvas test covers padding at
    // the sides as well as above and below.
    WritePicture(temp.Path() / "resources" / "VoiceCommandTVOculus.png", 640, 480);
    WritePicture(temp.Path() / "resources" / "VoiceCommandTVSteam.png", 1200, 600);
    SB::FileSystem::AddResourcesSearchPath((temp.Path() / "resources").string());

    driver = std::make_unique<ExecutionDriver>();
    // When this skips, core is still null. TearDown runs after a skip too and relies on that to
    // leave the engine parts alone.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    app = driver->GetApp();
    core = app->GetCore();
    selector = core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(selector->GetVR(), nullptr);
    ConfigManager::SetBoolVariable("splitEyeDisplay", true);
    ConfigManager::SetStringVariable("defaultAudioInput", "Headset mic");
    ConfigManager::SetStringVariable("defaultAudioOutput", "No such device");

    // A reference to the selector's own services: assigning to its members changes what the next
    // switch uses. The back end made during start-up is not wrapped, so Kind() says "unwatched"
    // until the first switch.
    VRSelector::Services& services = selector->GetServices();
    // The factory is taken by value, so the new function holds a copy of the old one and can be
    // assigned over it without calling itself. The count goes up before the factory is called, so
    // it counts attempts.
    auto watch = [this](std::function<std::shared_ptr<IVR>()> make, std::string kind) {
      return [this, make, kind]() -> std::shared_ptr<IVR> {
        ++constructed[kind];
        return std::make_shared<WatchedVR>(make(), kind, &journal);
      };
    };
    services.makeNull = watch(services.makeNull, "null");
    services.makeAnaglyph = watch(services.makeAnaglyph, "anaglyph");
    services.makeOculus = watch(services.makeOculus, "oculus");
    services.makeOpenVR = watch(services.makeOpenVR, "openvr");
    // displayAnswers is read whenever a back end is made, not once here, so a test can change the
    // answer between two switches.
    services.makeSRDisplay =
        watch([this] { return std::make_shared<ScriptedDisplayVR>(displayAnswers); }, "display");
    services.monitorNames = [this] { return monitors; };
    // Only records the value. No real swap interval is set, and the tests can compare the exact
    // sequence of calls.
    services.swapInterval = [this](int interval) { swapIntervals.push_back(interval); };
    core->GetKeyFrameManager()->SetCameraResetHandler([this] { ++cameraResets; });
    core->GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(&octreeTab, 1);
  }
  // The listener and the project are detached while the engine is still alive. The driver then
  // goes explicitly, because back ends dropped with it still write to the journal, and only after
  // that is the temporary folder variable put back.
  void TearDown() override {
    if (core) {
      core->GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(&octreeTab);
      core->SetProject(nullptr);
    }
    driver.reset();
    if (previousTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", previousTmp.c_str(), 1);
  }

  // Names the back end in use by its wrapper. One handed in directly through SetState, or made by
  // an unwrapped factory, gives "unwatched".
  std::string Kind() const {
    auto* watched = dynamic_cast<WatchedVR*>(selector->GetVR().get());
    return watched ? watched->Kind() : "unwatched";
  }

  VelmoraTest::TempDir temp;
  std::string previousTmp;
  // Declared before the fakes and the journal, so by default it would be destroyed after them.
  // TearDown resets it early to avoid that.
  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  VRSelector* selector = nullptr;
  VRTest::FakeOculus oculus;
  VRTest::FakeOpenVR openVR;
  ScriptedAudio audio;
  bool displayAnswers = true;
  // The default list holds the exact name the selector looks for, so request 5 goes ahead unless a
  // test changes the list.
  std::vector<std::string> monitors{"Built-in", "SR Display GB"};
  std::map<std::string, int> constructed;
  std::vector<std::string> journal;
  std::vector<int> swapIntervals;
  int cameraResets = 0;
  OctreeTabListener octreeTab;
};

// One request and what must hold after it. The state can differ from the request: 6 and 42 are
// refused and end in state 0.
struct Row {
  int request;
  int state;
  bool result;
  const char* message;
  bool red;
  const char* kind;
  int swap;
  bool deviceSteps;  // split-eye and buffers on the new back end
  bool help;         // the help picture went to the room's TV
};

// Runs 4 foveation settings by 2 starting values by 8 requests, 64 switches in one engine. Each
// round first returns to state 0 and rebuilds the surroundings, so a row does not depend on the
// one before it.
TEST_F(Selector, EachRequestLeavesTheEngineConsistent) {
  const Row rows[] = {
      {0, 0, true, "", false, "null", 1, false, false},
      {1, 1, true, "Select VR device:", false, "null", 1, false, false},
      {2, 2, true, "", false, "oculus", 0, true, true},
      {3, 3, true, "", false, "openvr", 0, true, true},
      {4, 4, true, "", false, "anaglyph", 1, false, false},
      {5, 5, true, "", false, "display", 1, true, false},
      {6, 0, false, "", false, "null", 1, false, false},
      {42, 0, false, "", false, "null", 1, false, false},
  };
  // Lower-case "on" is there to show that the setting is matched exactly: it must behave like
  // "other" and not like "On".
  for (const char* foveation : {"On", "Auto", "on", "other"}) {
    for (bool foveatedBefore : {false, true}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string("request ") + std::to_string(row.request) + ", foveation " +
                     foveation + ", foveated before " + (foveatedBefore ? "yes" : "no"));
        // The return to state 0 is done under a setting that has no effect on foveation. The
        // setting under test is put in place afterwards, so only the measured switch sees it.
        ConfigManager::SetStringVariable("foveatedRendering", "other");
        ASSERT_TRUE(selector->TrySetState(0));
        ConfigManager::SetStringVariable("foveatedRendering", foveation);
        auto* attached = new VoxelProject(core, false);
        core->SetAttachedProject(attached);
        attached->SetFoveated(foveatedBefore);
        MenuStateMachine* menus = core->GetMenuStateMachine();
        menus->Reset();
        // The help menu lies on top of the main menu. State 5 is expected to bring another menu to
        // the front, while the other states leave help where it is.
        menus->PushState<MainMenu>();
        menus->PushState<HelpMenu>();
        menus->SetIsMenuOpen(false, true);
        // View 9 is switched on beforehand so that finding it hidden later proves the switch did
        // it.
        core->GetVirtualDisplay()->SetViewVisible(9, true);
        // These counters keep growing through all rounds, so the start values are kept and only
        // the differences are compared.
        const int placements = core->GetVirtualDisplay()->GetPositionUpdateCount();
        const int wristReloads = menus->GetWristMenuReloadCount();
        const int toolResets = core->GetToolchain()->GetToolSceneResetCount();
        // A 3 x 2 marker picture on the room's TV. If the kept raster has another size after the
        // switch, the help picture has replaced it.
        core->GetRoom()->DisplayRaster(Raster(Raster::RGB8, glm::ivec3(3, 2, 1)), true);
        // Cleared after the baseline switch, whose own entries would otherwise be counted with
        // those of the request.
        journal.clear();
        swapIntervals.clear();
        octreeTab.refreshes.clear();

        EXPECT_EQ(selector->TrySetState(row.request), row.result);
        EXPECT_EQ(selector->GetCurrentState(), row.state);
        EXPECT_EQ(selector->GetMessage(), row.message);
        EXPECT_EQ(selector->GetMessageColor(),
                  row.red ? VRSelector::kErrorRed : VRSelector::kWhite);
        EXPECT_EQ(Kind(), row.kind);
        // Compares the whole list, so it also demands exactly one call per switch: 0 for the two
        // headsets, 1 for the rest.
        EXPECT_EQ(swapIntervals, std::vector<int>{row.swap});
        // The kind is part of the text looked for, so a call made on the outgoing back end does
        // not count for the new one.
        const bool split =
            std::count(journal.begin(), journal.end(), std::string("split on ") + row.kind) == 1;
        const bool buffers =
            std::count(journal.begin(), journal.end(), std::string("buffers ") + row.kind) == 1;
        EXPECT_EQ(split, row.deviceSteps);
        EXPECT_EQ(buffers, row.deviceSteps);
        EXPECT_EQ(core->GetToolchain()->GetToolSceneResetCount() - toolResets,
                  row.deviceSteps ? 1 : 0);
        const glm::ivec3 tv = core->GetRoom()->GetKeptRaster().GetSize();
        EXPECT_EQ(tv != glm::ivec3(3, 2, 1), row.help) << tv.x << " x " << tv.y;

        // Only an explicit request 0 writes the flag both ways: "On" sets it, "Auto" clears it
        // even if it was set. Requests 6 and 42 also end in state 0 but must leave it alone, hence
        // the test on both numbers. States 2 and 3 set it under "Auto"; under "On" they keep the
        // earlier value.
        bool foveatedAfter = foveatedBefore;
        if (row.state == 0 && row.request == 0) foveatedAfter = std::string(foveation) == "On";
        if ((row.state == 2 || row.state == 3) && std::string(foveation) == "Auto")
          foveatedAfter = true;
        EXPECT_EQ(attached->GetIsFoveatedEnabled(), foveatedAfter);
        // The refresh is expected even when foveation was already on: it follows from the headset
        // and "Auto", not from a change of the flag.
        EXPECT_EQ(octreeTab.refreshes.size(),
                  (row.state == 2 || row.state == 3) && std::string(foveation) == "Auto" ? 1u : 0u);

        // What the neighbours hold afterwards.
        EXPECT_EQ(core->GetVirtualDisplay()->GetPositionUpdateCount() - placements >= 1, true);
        // The wrist menu's reload comes last: without several channels it
        // hides view 9 in every state.
        EXPECT_FALSE(core->GetVirtualDisplay()->GetViewVisible(9));
        EXPECT_EQ(menus->GetWristMenuReloadCount() - wristReloads, 1);
        EXPECT_EQ(menus->GetWristMenuChannelCount(), 0);
        EXPECT_TRUE(menus->GetWristMenuHasAttachedProject());
        ASSERT_NE(menus->GetFrontState(), nullptr);
        EXPECT_EQ(menus->GetFrontState()->GetMenuID(),
                  row.state == 5 ? 1 : MenuStateMachine::kHelpMenuID);
        AudioDeviceSelector* devices = core->GetAudioScene()->GetDeviceSelector();
        EXPECT_EQ(devices->GetCurrentInputDeviceName(), "Headset mic");
        EXPECT_EQ(devices->GetCurrentOutputDeviceName(), "");
      }
    }
  }
  // The default input device was opened once, at the first request: a
  // device already in use is not opened again.
  EXPECT_EQ(audio.opened, std::vector<std::string>{"in Headset mic"});
}

// A device that fails leads to state 1, not to state 0: the desktop back end returns, but the
// selector stays at device selection with its red message.
TEST_F(Selector, DevicesThatDoNotAnswerLeaveTheDesktopWithARedMessage) {
  struct Case {
    int request;
    std::function<void(Selector&)> script;
    const char* message;
    const char* dropped;
  };
  const Case cases[] = {
      {2, [](Selector& t) { t.oculus.createResult = -1; }, "No oculus detected", "oculus"},
      {2, [](Selector& t) { t.oculus.hmd.type = 0; }, "No oculus detected", "oculus"},
      {3, [](Selector& t) { t.openVR.initError = 108; }, "No HMD detected", "openvr"},
      {3, [](Selector& t) { t.openVR.hasCompositor = false; }, "No HMD detected", "openvr"},
      {5, [](Selector& t) { t.displayAnswers = false; }, "No 3D display detected", "display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Gives a watched desktop back end to start from, and every scripted knob is then set back to
    // working. The case's script runs last, so exactly one thing is broken per round.
    ASSERT_TRUE(selector->TrySetState(0));
    oculus.createResult = 0;
    oculus.hmd.type = 14;
    openVR.initError = 0;
    openVR.hasCompositor = true;
    displayAnswers = true;
    c.script(*this);
    journal.clear();
    swapIntervals.clear();
    EXPECT_FALSE(selector->TrySetState(c.request));
    EXPECT_EQ(selector->GetCurrentState(), 1);
    EXPECT_EQ(selector->GetMessage(), c.message);
    EXPECT_EQ(selector->GetMessageColor(), VRSelector::kErrorRed);
    EXPECT_EQ(Kind(), "null");
    // The failed back end went before the desktop one was made.
    const std::vector<std::string> expected{"drop null", std::string("make ") + c.dropped,
                                            std::string("drop ") + c.dropped, "make null"};
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(swapIntervals, std::vector<int>{1});
  }
}

TEST_F(Selector, ChoosingADeviceKeepsStereoMonitorsAndDropsHeadsets) {
  for (int from : {2, 3, 4, 5}) {
    SCOPED_TRACE(from);
    ASSERT_TRUE(selector->TrySetState(from));
    // Holding this reference keeps the old object alive, so its address cannot be reused and the
    // comparison below really tells whether the same back end stayed.
    const std::shared_ptr<IVR> before = selector->GetVR();
    ASSERT_TRUE(selector->TrySetState(1));
    if (from == 4 || from == 5)
      EXPECT_EQ(selector->GetVR(), before);
    else
      EXPECT_EQ(Kind(), "null");
  }
}

TEST_F(Selector, TheDisplayIsAskedForOnlyWhenItsMonitorIsThereUnlessInsisted) {
  // Two near misses, one with an extra letter and one in lower case: the monitor's name must match
  // in full and in case.
  monitors = {"Built-in", "SR Display GBX", "sr display gb"};
  EXPECT_FALSE(selector->TrySetState(5));
  // Zero means the request was refused on the monitor list alone, without a back end being tried.
  EXPECT_EQ(constructed["display"], 0);
  EXPECT_EQ(selector->GetMessage(), "No 3D display detected");

  std::string errorText;
  swapIntervals.clear();
  const int placements = core->GetVirtualDisplay()->GetPositionUpdateCount();
  // The overload with the error text skips the monitor check: with the same list that was just
  // refused, the back end is made and the state entered.
  EXPECT_TRUE(selector->TrySetState(5, errorText));
  EXPECT_EQ(constructed["display"], 1);
  EXPECT_EQ(selector->GetCurrentState(), 5);
  // The variant with the error text neither places the display nor sets the
  // swap interval.
  EXPECT_TRUE(swapIntervals.empty());
  EXPECT_EQ(core->GetVirtualDisplay()->GetPositionUpdateCount(), placements);

  EXPECT_TRUE(VRSelector::IsSRDisplayConnected({"a", "SR Display GB"}));
  EXPECT_FALSE(VRSelector::IsSRDisplayConnected({}));
}

// The real display back end over the scripted display: a display that does
// not answer at any step leaves the desktop with the selector's message.
TEST_F(Selector, TheDisplayBackEndOverItsScriptedRuntime) {
  // This factory is not wrapped, so the display back end leaves no journal entries and is
  // recognised by its hardware type instead. The desktop factory is still watched, which is why
  // Kind() can say "null" after a failure.
  selector->GetServices().makeSRDisplay = [this] { return std::make_shared<SB::VR::SRDVR>(core); };
  ConfigManager::SetBoolVariable("childWindow", false);
  // Each entry spoils one thing in an otherwise working fake. The run after the loop, with an
  // unspoiled one, shows that the defaults do succeed.
  const std::function<void(VRTest::FakeSpatialDisplay&)> failures[] = {
      [](VRTest::FakeSpatialDisplay& d) { d.linkResult = 1; },
      [](VRTest::FakeSpatialDisplay& d) { d.devices.clear(); },
      [](VRTest::FakeSpatialDisplay& d) { d.devices[0].productId = "ELF-SR1"; },
      [](VRTest::FakeSpatialDisplay& d) { d.createResult = 4; },
      [](VRTest::FakeSpatialDisplay& d) { d.specResult = 4; },
  };
  for (const auto& fail : failures) {
    VRTest::FakeSpatialDisplay display;
    fail(display);
    // Takes what the attempt prints out of the test log. The capture has to be ended before the
    // next round starts a new one.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(selector->TrySetState(5));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(selector->GetCurrentState(), 1);
    EXPECT_EQ(selector->GetMessage(), "No 3D display detected");
    EXPECT_EQ(selector->GetMessageColor(), VRSelector::kErrorRed);
    EXPECT_EQ(Kind(), "null");
    EXPECT_FALSE(selector->GetFullscreen());
  }
  VRTest::FakeSpatialDisplay display;
  display.devices[0].targetMonitor = {0, 0, 640, 360};
  ASSERT_TRUE(selector->TrySetState(5));
  EXPECT_TRUE(selector->GetIsStereoDisplay());
  EXPECT_EQ(selector->GetVR()->GetHardwareType(), IVR::HW_SPATIAL_DISPLAY);
  EXPECT_TRUE(selector->GetFullscreen());
  EXPECT_EQ(display.stereo, std::vector<bool>{true});
  // Leaving the display ends its session and gives the window back.
  ASSERT_TRUE(selector->TrySetState(0));
  EXPECT_EQ(display.stereo, (std::vector<bool>{true, false}));
  EXPECT_EQ(display.destroys, 1);
  EXPECT_FALSE(selector->GetFullscreen());
}

// The same call has two outcomes: with childWindow set it falls back to state 0 with the message
// colour red, without it the selector stays in state 5. The variable is set only around the first
// call.
TEST_F(Selector, LeavingFullScreenInAHostWindowLeavesTheDisplay) {
  ASSERT_TRUE(selector->TrySetState(5));
  ConfigManager::SetBoolVariable("childWindow", true);
  selector->SetFullscreen(false);
  ConfigManager::SetBoolVariable("childWindow", false);
  EXPECT_EQ(selector->GetCurrentState(), 0);
  EXPECT_EQ(selector->GetMessageColor(), VRSelector::kErrorRed);
  EXPECT_EQ(Kind(), "null");
  // Outside a host window, leaving full screen keeps the state.
  ASSERT_TRUE(selector->TrySetState(5));
  selector->SetFullscreen(false);
  EXPECT_EQ(selector->GetCurrentState(), 5);
}

TEST_F(Selector, TheOpenVRErrorTextComesFromTheRuntime) {
  openVR.initError = 108;
  std::string errorText;
  EXPECT_FALSE(selector->TrySetState(3, errorText));
  EXPECT_EQ(errorText, "scripted failure 108");
  EXPECT_EQ(selector->GetCurrentState(), 1);
}

// TrySetState refuses 6, but SetState takes the number and the back end as given, which is how the
// queries can be asked about it.
TEST_F(Selector, StateSixIsNeverEnteredButAnsweredLikeFive) {
  EXPECT_FALSE(selector->TrySetState(6));
  EXPECT_EQ(selector->GetCurrentState(), 0);
  selector->SetState(6, std::make_shared<SB::VR::NullVR>());
  EXPECT_TRUE(selector->GetIsStereoDisplay());
  EXPECT_TRUE(selector->ShouldUseVirtualDisplay());
  EXPECT_FALSE(selector->ShouldUseHeadTrackedPointer());
  // The two headsets differ here: both use the virtual display, but only state 2 uses the
  // head-tracked pointer. State 5 alone in this table counts as a stereo display; 4 does not.
  const struct {
    int state;
    bool virtualDisplay, stereo, headPointer;
  } table[] = {{0, false, false, false}, {1, false, false, false}, {2, true, false, true},
               {3, true, false, false},  {4, false, false, false}, {5, true, true, false}};
  for (const auto& row : table) {
    selector->SetState(row.state, std::make_shared<SB::VR::NullVR>());
    EXPECT_EQ(selector->ShouldUseVirtualDisplay(), row.virtualDisplay) << row.state;
    EXPECT_EQ(selector->GetIsStereoDisplay(), row.stereo) << row.state;
    EXPECT_EQ(selector->ShouldUseHeadTrackedPointer(), row.headPointer) << row.state;
  }
}

// 40 frames of 0.25 s make 10 s. After firing at 3 s there are 7 s left in the headset, enough for
// a timer that wrongly rearmed itself to fire twice more. Zero and negative values must not fire
// at all.
TEST_F(Selector, TheVrOffTimerFiresOnceWhenTheSummedTimeReachesIt) {
  const SB::ScreenBufferSizes sizes{640, 480, 640, 480};
  for (float armed : {3.0f, 0.0f, -1.0f}) {
    SCOPED_TRACE(armed);
    ASSERT_TRUE(selector->TrySetState(2));
    selector->SetVrOffTimer(armed);
    int frames = 0;
    int firstOff = -1;
    int offs = 0;
    int previous = selector->GetCurrentState();
    // 0.25 s steps are exact in binary: the twelfth frame reaches 3.0 s.
    for (; frames < 40; ++frames) {
      selector->Update(sizes, glm::vec2(1.0f), 0.25f);
      const int now = selector->GetCurrentState();
      if (now == 0 && previous != 0) {
        ++offs;
        // The frame index starts at 0, so the twelfth update has index 11 and is reported as 12.
        if (firstOff < 0) firstOff = frames + 1;
        // Back into the headset: a timer that fired must not fire again.
        ASSERT_TRUE(selector->TrySetState(2));
      }
      // Read again and not taken from now: after a return to the headset it must hold 2, or a
      // second switch-off would go uncounted.
      previous = selector->GetCurrentState();
    }
    if (armed > 0.0f) {
      EXPECT_EQ(firstOff, 12);
      EXPECT_EQ(offs, 1);
    } else {
      EXPECT_EQ(offs, 0);
    }
    // A fired timer is back at 0 and an unarmed one stays there. A negative value is left as it
    // was, so -1 is still -1.
    EXPECT_EQ(selector->GetVrOffTimer(), 0.0f + (armed < 0.0f ? armed : 0.0f));
  }
  EXPECT_EQ(selector->GetScreenBufferSizes().m_windowWidth, 640);
}

// The canvas is 3:2. A 640 x 480 picture needs 480 * 3 / 2 = 720 columns and starts at (720 - 640)
// / 2 = 40; a 1200 x 600 one needs 1200 * 2 / 3 = 800 rows and starts at (800 - 600) / 2 = 100.
TEST_F(Selector, HelpPicturesAreCentredOnTheTelevisionsShape) {
  const struct {
    const char* file;
    int width, height, x, y;
  } cases[] = {{"VoiceCommandTVOculus.png", 720, 480, 40, 0},
               {"VoiceCommandTVSteam.png", 1200, 800, 0, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Raster picture = VRSelector::LoadHelpPicture(c.file);
    ASSERT_TRUE(picture.Valid());
    const Raster canvas = VRSelector::MakeHelpCanvas(picture);
    ASSERT_EQ(canvas.GetSize(), glm::ivec3(c.width, c.height, 1));
    ASSERT_EQ(canvas.GetDataType(), Raster::RGB8);
    const auto raw = temp.Path() / "canvas.raw";
    {
      std::ofstream out(raw, std::ios::binary);
      // Written line by line with exactly three bytes per pixel, so the file is tightly packed
      // whatever the raster's own row layout.
      for (int y = 0; y < c.height; ++y)
        out.write(reinterpret_cast<const char*>(canvas.GetScanLinePtr(y)), c.width * 3);
    }
    const auto result = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" + (VelmoraTest::SourceDir() / "tests/Core/help_canvas.py").string() +
        "' check '" + (temp.Path() / "resources" / c.file).string() + "' '" + raw.string() + "' " +
        std::to_string(c.width) + " " + std::to_string(c.height) + " " + std::to_string(c.x) + " " +
        std::to_string(c.y));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "ok\n");
  }
  // An invalid picture gives an invalid canvas, so a missing help file can pass through both
  // functions and be detected at the end.
  EXPECT_FALSE(VRSelector::MakeHelpCanvas(Raster()).Valid());
  EXPECT_FALSE(VRSelector::LoadHelpPicture("NoSuchHelpPicture.png").Valid());
}

TEST_F(Selector, FullScreenReturnsTheWindowWhereItWas) {
  GLFWwindow* window = driver->GetWindow();
  glfwShowWindow(window);
  glfwSetWindowPos(window, 120, 90);
  glfwSetWindowSize(window, 500, 300);
  // Window changes under X11 arrive as events, so several polls let the move and resize settle
  // before the window is measured.
  for (int i = 0; i < 20; ++i) glfwPollEvents();
  int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
  // The position and size are read back instead of assuming 120, 90 and 500 x 300, since the
  // window system may place the window differently. The return trip is compared with these
  // measured values.
  glfwGetWindowPos(window, &x0, &y0);
  glfwGetWindowSize(window, &w0, &h0);
  ConfigManager::SetBoolVariable("childWindow", false);
  EXPECT_FALSE(selector->GetFullscreen());
  selector->SetFullscreen(true);
  for (int i = 0; i < 20; ++i) glfwPollEvents();
  EXPECT_TRUE(selector->GetFullscreen());
  const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  EXPECT_EQ(w, mode->width);
  EXPECT_EQ(h, mode->height);
  selector->SetFullscreen(false);
  for (int i = 0; i < 20; ++i) glfwPollEvents();
  EXPECT_FALSE(selector->GetFullscreen());
  int x1 = 0, y1 = 0, w1 = 0, h1 = 0;
  glfwGetWindowPos(window, &x1, &y1);
  glfwGetWindowSize(window, &w1, &h1);
  EXPECT_EQ(glm::ivec4(x1, y1, w1, h1), glm::ivec4(x0, y0, w0, h0));
}

}  // namespace
