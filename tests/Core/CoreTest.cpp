/*
 * Checks what a core creates, how it connects its parts and in which order it takes them down, for
 * cores built without a display size, without GL, with GL, and with GL but no window. The GL cases
 * share the process's one context, but each builds its own core. Small listeners, button handlers
 * and projects write words to a log or run a callback, so the order of calls can be compared as a
 * list. Settings, the delta search bound, the text engine and the environment outlive a core, so
 * the tests that change settings, bound or environment put them back at their end.
 */
#include "Core/Core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/InputManager.h"
#include "DataLibraries/ExerciseLibrary.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/QuestionLibrary.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/bdelta.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

bool HasGLContext();

using namespace SB::BasicEvents;

namespace {

// Has each bit set but the top one. The tests pass it both to AddListener and to Dispatch, so the
// two masks match.
constexpr std::uint64_t kAll = 0x7FFFFFFFFFFFFFFFull;

// A volume project that runs an action when the core deletes it.
class WatchedProject : public VoxelProject {
 public:
  WatchedProject(Core* core, bool attached, std::function<void()> onDelete)
      : VoxelProject(core, attached), m_onDelete(std::move(onDelete)) {}
  // This body runs before the VoxelProject part and the members are destroyed, so the action still
  // meets a whole project. An empty function is allowed and skipped.
  ~WatchedProject() override {
    if (m_onDelete) m_onDelete();
  }

 private:
  std::function<void()> m_onDelete;
};

void ExpectNoManagers(const Core& core) {
  EXPECT_EQ(core.GetEventManager(), nullptr);
  EXPECT_EQ(core.GetInputManager(), nullptr);
  EXPECT_EQ(core.GetGeometryRenderer(), nullptr);
  EXPECT_EQ(core.GetUserGeometrySync(), nullptr);
  EXPECT_EQ(core.GetMaterialFactory(), nullptr);
  EXPECT_EQ(core.GetObjectScene(), nullptr);
  EXPECT_EQ(core.GetVRWorldTransform(), nullptr);
  EXPECT_EQ(core.GetLabelTextureFactory(), nullptr);
  EXPECT_EQ(core.GetCamera(), nullptr);
  EXPECT_EQ(core.GetCameraController(), nullptr);
  // GL gives no sampler the name 0, so 0 stands for "none created", as nullptr does for the
  // others.
  EXPECT_EQ(core.GetLinearSampler(), 0u);
  EXPECT_EQ(core.GetProject(), nullptr);
  EXPECT_EQ(core.GetCurrentProject(), nullptr);
}

TEST(Core, WindowlessAndGLlessCoresHoldNoManagers) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "window-less" : "without GL");
    auto core = kind == 0 ? std::make_unique<Core>()
                          : std::make_unique<Core>(glm::ivec2(96, 96), false, true);
    ExpectNoManagers(*core);
    // The third constructor argument, true just for the second kind, is what shows up here as
    // torch mode.
    EXPECT_EQ(core->GetTorchMode(), kind == 1);
    // Its destruction handles only what it was handed.
    bool deleted = false;
    // The core takes the project over and deletes it. The action writes to a local declared after
    // the core, so the core has to be reset explicitly: left to the end of the scope, it would die
    // after that local.
    core->SetProject(new WatchedProject(core.get(), false, [&] { deleted = true; }));
    core.reset();
    EXPECT_TRUE(deleted);
  }
}

class CoreWithGL : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
  }
};

TEST_F(CoreWithGL, BuildsTheManagersAndTheLinearSampler) {
  Core core(glm::ivec2(72, 72));
  EXPECT_NE(core.GetEventManager(), nullptr);
  EXPECT_NE(core.GetInputManager(), nullptr);
  EXPECT_NE(core.GetGeometryRenderer(), nullptr);
  EXPECT_NE(core.GetUserGeometrySync(), nullptr);
  EXPECT_NE(core.GetMaterialFactory(), nullptr);
  EXPECT_NE(core.GetVRWorldTransform(), nullptr);
  EXPECT_NE(core.GetLabelTextureFactory(), nullptr);
  EXPECT_NE(core.GetCamera(), nullptr);
  EXPECT_NE(core.GetCameraController(), nullptr);
  EXPECT_NE(core.GetAudioRecorder(), nullptr);
  EXPECT_NE(core.GetWaveWriter(), nullptr);
  ASSERT_NE(core.GetLinearSampler(), 0u);
  // A number other than 0 does not prove that a sampler exists; this asks GL itself.
  EXPECT_EQ(glIsSampler(core.GetLinearSampler()), GL_TRUE);
  GLint minFilter = 0, wrapR = 0;
  glGetSamplerParameteriv(core.GetLinearSampler(), GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetSamplerParameteriv(core.GetLinearSampler(), GL_TEXTURE_WRAP_R, &wrapR);
  EXPECT_EQ(minFilter, GL_LINEAR);
  EXPECT_EQ(wrapR, GL_CLAMP_TO_EDGE);
  // The user-geometry exchange reaches the core's renderer.
  EXPECT_EQ(static_cast<IUserGeometryCore&>(core).GetGeometryRenderer(),
            core.GetGeometryRenderer());
  EXPECT_FALSE(core.IsMultiplayerActiveState());
}

// The session endpoints and the delta search bound come from the settings
// when the core builds its session client.
TEST_F(CoreWithGL, SessionClientTakesItsEndpointsFromTheSettings) {
  // Has to come before the core is built, as the session client gets these values at that moment;
  // a later change would not show in the endpoints checked below.
  ConfigManager::SetIntVariable("serverUDPPort", 40123);
  ConfigManager::SetStringVariable("discoveryAddress", "127.0.0.1");
  ConfigManager::SetIntVariable("deltaSearchLimitMB", 16);
  {
    Core core(glm::ivec2(72, 72));
    ASSERT_NE(core.GetMultiplayerClient(), nullptr);
    EXPECT_EQ(core.GetMultiplayerClient()->GetEndpoints().serverUDPPort, 40123);
    EXPECT_EQ(core.GetMultiplayerClient()->GetEndpoints().discoveryTarget, "127.0.0.1");
    EXPECT_EQ(core.GetMultiplayerClient()->GetEndpoints().serverTCPBase, 27028);
    // The setting counts megabytes and the bound bytes: 16 << 20 is 16,777,216.
    EXPECT_EQ(bdelta_search_limit(), size_t(16) << 20);
  }
  for (const char* name : {"serverUDPPort", "discoveryAddress", "deltaSearchLimitMB"})
    ConfigManager::ResetVariable(name);
  // The bound belongs to the delta code, not to the settings or the core, so resetting the
  // variables leaves it at 16 MB for the tests that follow unless it is put back here.
  bdelta_set_search_limit(kBDeltaDefaultSearchLimit);
}

// The user-geometry exchange answers from the session client and the live
// world state.
TEST_F(CoreWithGL, UserGeometryExchangeGoesThroughTheSessionClient) {
  Core core(glm::ivec2(72, 72));
  IUserGeometryCore& exchange = core;
  EXPECT_EQ(exchange.GetMultiplayerState(), MultiplayerClient::Offline);
  EXPECT_EQ(exchange.GetUserId(), -1);
  // Offline, the text is written into the live state's list, entry 0.
  exchange.UpdateUserGeometry("vertices");
  // Filled with one marker entry, so a read that did nothing would show as size 1. The read
  // replaces the list with all 32 entries rather than appending to it.
  std::vector<std::string> texts = {"unchanged"};
  exchange.ReadUserGeometryList(texts);
  ASSERT_EQ(texts.size(), 32u);
  EXPECT_EQ(texts[0], "vertices");
  SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
  core.GetMultiplayerClient()->Record(recording);
  EXPECT_EQ(exchange.GetMultiplayerState(), MultiplayerClient::Recording);
  EXPECT_TRUE(exchange.IsMultiplayerActiveState());
  // Recording counts as an active session and gives the local user number 0 instead of the offline
  // -1, though no client slots are taken.
  EXPECT_EQ(exchange.GetUserId(), 0);
  EXPECT_EQ(exchange.GetClientSlots(), 0u);
}

TEST_F(CoreWithGL, OwnsTheMainObjectSceneUntilTeardown) {
  auto core = std::make_unique<Core>(glm::ivec2(72, 72));
  ObjectScene* scene = core->GetObjectScene();
  ASSERT_NE(scene, nullptr);
  auto handle = std::make_shared<InteractivePoint>();
  handle->m_position = glm::vec3(0.5f, 1.0f, 0.0f);
  scene->AddObject(handle, "Default");
  EXPECT_EQ(scene->GetNearestObject(glm::vec3(0.5f, 1.0f, 0.05f), 0.0f), handle);
  // Teardown releases the scene and with it the scene's share of the handle.
  std::weak_ptr<InteractivePoint> watch = handle;
  // Gives up the test's own share. The handle staying alive afterwards proves that the scene holds
  // one, and its end after the reset proves that nothing else does.
  handle.reset();
  EXPECT_FALSE(watch.expired());
  core.reset();
  EXPECT_TRUE(watch.expired());
}

// A key, mouse-button and scroll listener that logs "later".
class LaterListener : public SB::EventListener<OnKeyEvent>,
                      public SB::EventListener<OnMouseButtonEvent>,
                      public SB::EventListener<OnScrollEvent> {
 public:
  explicit LaterListener(std::vector<std::string>* log) : m_log(log) {}
  void OnEvent(const OnKeyEvent&) override { m_log->push_back("later"); }
  void OnEvent(const OnMouseButtonEvent&) override { m_log->push_back("later"); }
  void OnEvent(const OnScrollEvent&) override { m_log->push_back("later"); }

 private:
  std::vector<std::string>* m_log;
};

// Logs "input" when the input manager invokes it. The mask selects the actions it answers: the
// tests use 1 for a press, 8 for scrolling by +1, and 3, which is 1 | 2, for press and release
// alike.
class LoggingHandler : public ButtonHandler {
 public:
  LoggingHandler(int32_t mask, std::vector<std::string>* log) : ButtonHandler(mask), m_log(log) {}
  void Invoke() override { m_log->push_back("input"); }

 private:
  std::vector<std::string>* m_log;
};

TEST_F(CoreWithGL, InputManagerIsTheFirstListenerOfItsThreeChannels) {
  Core core(glm::ivec2(72, 72));
  std::vector<std::string> log;
  LaterListener later(&log);
  SB::EventManager& events = *core.GetEventManager();
  // Added after the core was built, by which time the input manager is already listening. Each
  // channel must therefore log "input" ahead of "later".
  events.AddListener<OnKeyEvent>(&later, kAll);
  events.AddListener<OnMouseButtonEvent>(&later, kAll);
  events.AddListener<OnScrollEvent>(&later, kAll);
  core.GetInputManager()->AddButtonHandler(40, new LoggingHandler(1, &log));
  // Keys, mouse buttons and the wheel share one numbering for handlers: this one, number 1, is
  // reached by the MouseRight event below, while 40 is a key.
  core.GetInputManager()->AddButtonHandler(1, new LoggingHandler(1, &log));
  core.GetInputManager()->AddButtonHandler(InputManager::kScrollWheelId,
                                           new LoggingHandler(8, &log));

  events.GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{40, 0, KeyPressed}, kAll);
  EXPECT_EQ(log, (std::vector<std::string>{"input", "later"}));
  log.clear();
  events.GetChannel<OnMouseButtonEvent>().Dispatch(OnMouseButtonEvent{MouseRight, MousePressed},
                                                   kAll);
  EXPECT_EQ(log, (std::vector<std::string>{"input", "later"}));
  log.clear();
  events.GetChannel<OnScrollEvent>().Dispatch(OnScrollEvent{0.0, 1.0}, kAll);
  EXPECT_EQ(log, (std::vector<std::string>{"input", "later"}));
}

// Teardown releases the projects first and the event manager last: a
// project's destructor may still publish, and a listener outliving the core
// forgets the manager instead of reaching into freed memory (an ASan build
// of this test shows any use after free).
TEST_F(CoreWithGL, TeardownReleasesTheEventManagerLastWhileListenersPublish) {
  std::vector<std::string> log;
  // Declared outside the block that holds the core, so that it is still registered when the event
  // manager is destroyed.
  auto outliving = std::make_unique<LaterListener>(&log);
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    Core* raw = core.get();
    SB::EventManager* events = raw->GetEventManager();
    events->AddListener<OnKeyEvent>(outliving.get(), kAll);
    raw->GetInputManager()->AddButtonHandler(7, new LoggingHandler(3, &log));
    bool sawManagers = false;
    // Captures the raw pointer because unique_ptr::reset clears its own pointer before it deletes
    // the object: during teardown core.get() would already be null.
    raw->SetProject(new WatchedProject(raw, false, [&] {
      // The core is being destroyed: the event manager and the input manager
      // are still there.
      sawManagers = raw->GetEventManager() == events && raw->GetInputManager() != nullptr;
      // With a manager gone, the dispatch is left out and the test fails on sawManagers instead of
      // crashing here.
      if (sawManagers)
        events->GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{7, 0, KeyPressed}, kAll);
    }));
    raw->SetAttachedProject(new WatchedProject(raw, true, [&] {
      events->GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{7, 0, KeyReleased}, kAll);
    }));
    core.reset();
    EXPECT_TRUE(sawManagers);
  }
  // One pair comes from the press sent by the main project and one from the release sent by the
  // attached project. The pairs look alike, so this does not tell which project went first.
  EXPECT_EQ(log, (std::vector<std::string>{"input", "later", "input", "later"}));
  // LaterListener has three listener bases, each with its own GetEventManager; the cast picks the
  // key one, as the bare call would be ambiguous.
  EXPECT_EQ(static_cast<SB::EventListener<OnKeyEvent>&>(*outliving).GetEventManager(), nullptr);
  outliving.reset();
}

}  // namespace

namespace {

TEST_F(CoreWithGL, FontStylesAreNumberedByTheirPositionInTheFile) {
  Core core(glm::ivec2(72, 72));
  TextEngine& text = TextEngine::GetInstance();
  // The shipped fonts/fonts.xml: Default, Small, Label, Title, HUD, and the
  // styles the scale bar, the heads-up messages and the wrist menu's labels
  // ask for by name (an unknown name would fall back to style 0), then the
  // display-mode panel's and the two-part button labels' styles, whose
  // numbers 9, 10, 17 and 18 the labels use directly, and the teleprompter's
  // two smallest sizes.
  ASSERT_EQ(text.GetFontStyleCount(), 21);
  EXPECT_EQ(text.GetFontStyleIndex("Small"), 1);
  EXPECT_EQ(text.GetFontStyleIndex("HUD"), 4);
  EXPECT_EQ(text.GetFontStyleIndex("ScaleBar"), 5);
  EXPECT_EQ(text.GetFontStyleIndex("Heading1"), 6);
  EXPECT_EQ(text.GetFontStyleIndex("ControllerLabel"), 7);
  EXPECT_EQ(text.GetFontStyleIndex("VRPromt"), 8);
  EXPECT_EQ(text.GetFontStyleIndex("ButtonLabelDescription"), 9);
  EXPECT_EQ(text.GetFontStyleIndex("ButtonLabelAction"), 10);
  EXPECT_EQ(text.GetFontStyleIndex("Heading2"), 14);
  EXPECT_EQ(text.GetFontStyleIndex("ButtonLabelDescriptionMirrored"), 17);
  EXPECT_EQ(text.GetFontStyleIndex("ButtonLabelActionMirrored"), 18);
  EXPECT_EQ(text.GetFontStyleIndex("Smaller"), 19);
  EXPECT_EQ(text.GetFontStyleIndex("Smallest"), 20);
  // A second load replaces the styles. If it appended them, the count would be 42.
  Core::LoadFontStyles();  // again: same numbers
  EXPECT_EQ(text.GetFontStyleCount(), 21);
  EXPECT_EQ(text.GetFontStyleIndex("Title"), 3);
}

// The small libraries come with every core built with a display size; the
// questions turn into exercises only in the core with a window.
TEST_F(CoreWithGL, BuildsTheSmallLibrariesAndConvertsQuestionsOnlyWithAWindow) {
  VelmoraTest::TempDir state;
  const char* before = std::getenv("XDG_STATE_HOME");
  // Copied at once, since setenv may invalidate the text that getenv returned. After that, before
  // serves just to tell an unset variable from an empty one.
  const std::string previous = before ? before : "";
  setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  const std::filesystem::path data = state.Path() / "Velmora";
  std::filesystem::create_directories(data);
  VelmoraTest::WriteFileBytes(
      data / "questionLibrary.json",
      R"({"Version":"1.0","Questions":[{"Title":"Q1","Question":"?","CorrectAnswers":["a"]}]})");
  {
    // The second argument asks for a core without a window. It reads the one question but converts
    // nothing, and no exercise file may appear, or the second core below would start from it.
    Core core(glm::ivec2(96, 96), false);
    ASSERT_NE(core.GetPythonScriptLibrary(), nullptr);
    ASSERT_NE(core.GetTeleprompterScriptLibrary(), nullptr);
    ASSERT_NE(core.GetShaderSettingLibrary(), nullptr);
    ASSERT_NE(core.GetExerciseLibrary(), nullptr);
    ASSERT_NE(core.GetQuestionLibrary(), nullptr);
    EXPECT_EQ(core.GetQuestionLibrary()->GetEntries().size(), 1u);
    EXPECT_TRUE(core.GetExerciseLibrary()->GetEntries().empty());
    EXPECT_FALSE(std::filesystem::exists(data / "exerciseLibrary.json"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "pythonScripts"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "shaderSettings"));
  }
  {
    // Opens the same folder with a window: the question becomes one exercise, which is also
    // written to disk.
    Core core(glm::ivec2(72, 72));
    ASSERT_NE(core.GetExerciseLibrary(), nullptr);
    ASSERT_EQ(core.GetExerciseLibrary()->GetEntries().size(), 1u);
    EXPECT_EQ(core.GetExerciseLibrary()->GetEntries()[0].title, "Q1");
    EXPECT_TRUE(std::filesystem::exists(data / "exerciseLibrary.json"));
  }
  if (before)
    setenv("XDG_STATE_HOME", previous.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
