// The exhibit's screen saver in a running application (window and GL
// context under Xvfb): the keywords of the setting, the walk to the next
// exhibit over a table of libraries, idle time and activity on the desktop
// and with a scripted headset (head positions and the headset sensor), and
// the exhibit projects, converted here, opening one after the other.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const bool kSaverHome = VelmoraTest::RegisterPrivateHome();

// The desktop back end with a head and a headset sensor the test moves.
class ScriptedHeadset : public SB::VR::NullVR {
 public:
  glm::vec3 GetHeadPosition() override { return head; }
  bool IsHeadsetMounted() override { return worn; }
  glm::vec3 head{0.0f, 0.0f, 1.6f};
  bool worn = false;
};

std::vector<std::string> Keywords(const std::string& setting) {
  return ScreenSaver::ExhibitKeywords(setting);
}

TEST(ExhibitKeywords, SplitAtCommasTrimmedAndEmptyOnlyWhenNoneIsGiven) {
  const std::map<std::string, std::vector<std::string>> cases = {
      {"", {""}},
      {"   ", {""}},
      {",,,", {""}},
      {"museum", {"museum"}},
      {" museum , hall ", {"museum", "hall"}},
      {"museum,,hall", {"museum", "hall"}},
      {",,museum,, ,", {"museum"}},
      {"two words", {"two words"}},
  };
  for (const auto& [setting, expected] : cases) EXPECT_EQ(Keywords(setting), expected) << setting;
}

// The walk over a table of libraries: the entry it comes to, and how often
// each path was asked whether it is a project (at most once).
TEST(ExhibitWalk, EndsWithinOnePassAndAsksEachPathOnceAtMost) {
  struct Entry {
    std::string name, path, notes;
  };
  struct Case {
    const char* what;
    std::vector<Entry> library;
    std::string open;
    std::vector<std::string> keywords;
    std::vector<std::string> projects;  // the paths that are projects
    int expected;
  };
  const std::vector<Entry> four = {{"alpha", "/a", "exhibit A"},
                                   {"beta", "/b", "an exhibit"},
                                   {"gamma", "/c", "other"},
                                   {"delta", "", "exhibit without a path"}};
  const std::vector<std::string> all = {"/a", "/b", "/c", "/d"};
  const std::vector<Case> cases = {
      {"none open: the first exhibit", four, "", {"exhibit"}, all, 0},
      {"the one after the open one", four, "alpha", {"exhibit"}, all, 1},
      {"round past what is no exhibit or has no path", four, "beta", {"exhibit"}, all, 0},
      {"an empty keyword makes everything an exhibit", four, "beta", {""}, all, 2},
      {"a single exhibit open is not reopened", {{"solo", "/s", "exhibit"}}, "solo", {"exhibit"},
       {"/s"}, -1},
      {"an open project the library does not name", four, "elsewhere", {"exhibit"}, all, 0},
      {"an empty library, a project open", {}, "alpha", {"exhibit"}, all, -1},
      {"an empty library, none open", {}, "", {"exhibit"}, all, -1},
      {"no exhibit is a project", four, "", {"exhibit"}, {}, -1},
      {"no exhibit is a project, one open", four, "gamma", {"exhibit"}, {}, -1},
      {"a missing project is passed over", four, "", {"exhibit"}, {"/b"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ScreenSaver::WalkEntry> entries;
    for (const Entry& e : c.library) entries.push_back({&e.name, &e.path, &e.notes});
    std::map<std::string, int> asked;
    const int next = ScreenSaver::NextExhibitIndex(
        entries, c.open, c.keywords, [&](const std::string& path) {
          ++asked[path];
          for (const std::string& p : c.projects)
            if (p == path) return true;
          return false;
        });
    EXPECT_EQ(next, c.expected);
    for (const auto& [path, count] : asked) EXPECT_LE(count, 1) << path;
    EXPECT_FALSE(asked.count("")) << "an empty path is never asked";
  }
}

bool ConvertFilled(const fs::path& folder, const std::string& name, uint32_t value) {
  fs::create_directories(folder);
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(32, 32, 32), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->value = [value](int x, int y, int z, int, int) -> uint32_t {
    return (x + y + z) % 5 == 0 ? value : value / 2;
  };
  return ConversionTest::ConvertInto(folder, name, DataProvider(reader));
}

class Saver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    s_files = new VelmoraTest::TempDir();
    s_converted = true;
    uint32_t value = 60;
    for (const char* name : {"one", "two", "three", "four"}) {
      s_converted = ConvertFilled(s_files->Path(), name, value) && s_converted;
      value += 40;
    }
  }
  static void TearDownTestSuite() {
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }
  void SetUp() override {
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(s_converted);
    core = MenuTestRig::GetCore();
    selector = core->GetVRSelector();
    keyFrames = core->GetKeyFrameManager();
    savedState = selector->GetCurrentState();
    savedVR = selector->GetVR();
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
    ConfigManager::SetStringVariable("exhibitModeKeywords", "museum");
    // Library order is name order: four, one, three, two.
    std::vector<VolumeLibrary::LibraryEntry> entries;
    for (const char* name : {"one", "two", "three", "four"}) {
      VolumeLibrary::LibraryEntry entry;
      entry.name = name;
      entry.path = (s_files->Path() / name).string();
      entry.notes = std::string(name) == "four" ? "other" : "shown in the museum hall";
      entries.push_back(entry);
    }
    core->GetVolumeLibrary()->SetEntries(entries);
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    selector->SetState(savedState, savedVR);
    keyFrames->SetPlayIntroSequence(false);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
  }
  // The restores and the steps queued after them, then a few frames.
  static void Frames(int count = 3) {
    for (int i = 0; i < count; ++i) MenuTestRig::Step();
  }
  void Open(const std::string& name) {
    CardRecord card;
    card.m_projectName = name;
    core->GetCardManager()->RestoreState(card, true);
    Frames();
    ASSERT_NE(core->GetProject(), nullptr);
    ASSERT_EQ(core->GetProject()->GetProjectName(), name);
  }
  std::string OpenName() const {
    return core->GetProject() ? core->GetProject()->GetProjectName() : std::string("(none)");
  }
  std::shared_ptr<ScriptedHeadset> InstallHeadset() {
    auto headset = std::make_shared<ScriptedHeadset>();
    selector->SetState(3, headset);  // a headset: activity is head movement
    EXPECT_TRUE(selector->ShouldUseVirtualDisplay());
    return headset;
  }
  static void Idle(ScreenSaver& saver, float seconds) {
    for (float t = 0.0f; t < seconds - 1e-3f; t += 0.5f) saver.Update(0.5f);
  }

  static VelmoraTest::TempDir* s_files;
  static bool s_converted;
  Core* core = nullptr;
  VRSelector* selector = nullptr;
  KeyFrameManager* keyFrames = nullptr;
  int savedState = 0;
  std::shared_ptr<SB::VR::IVR> savedVR;
};

VelmoraTest::TempDir* Saver::s_files = nullptr;
bool Saver::s_converted = false;

TEST_F(Saver, FifteenIdleSecondsStartItAndDesktopInputStopsIt) {
  ScreenSaver saver(core);
  Open("one");
  core->GetMenuStateMachine()->SetIsMenuOpen(true, false);
  if (DroneCamera* drone = core->GetDroneCamera()) drone->SetDroneEnabled(true);
  Idle(saver, 14.5f);
  EXPECT_FALSE(saver.GetIsScreenSaverOn());
  EXPECT_FALSE(keyFrames->GetIsPlayingIntro());
  saver.Update(0.5f);
  ASSERT_TRUE(saver.GetIsScreenSaverOn()) << "at 15 s";
  EXPECT_TRUE(keyFrames->GetIsPlayingIntro());
  EXPECT_FALSE(core->GetMenuStateMachine()->IsMenuOpen());
  if (DroneCamera* drone = core->GetDroneCamera()) EXPECT_FALSE(drone->GetIsDroneEnabled());

  // A key held for the free-flight camera is a visitor.
  SB::CameraFreeFlightController* controller = core->GetCameraController();
  SB::BasicEvents::OnKeyEvent key;
  key.key = SB::BasicEvents::KeyW;
  key.action = SB::BasicEvents::KeyPressed;
  controller->OnEvent(key);
  EXPECT_TRUE(controller->HasInput());
  saver.Update(0.5f);
  EXPECT_FALSE(saver.GetIsScreenSaverOn());
  EXPECT_FALSE(keyFrames->GetIsPlayingIntro());
  EXPECT_EQ(saver.GetIdleTime(), 0.0f);
  Idle(saver, 20.0f);
  EXPECT_FALSE(saver.GetIsScreenSaverOn()) << "still held: never idle";
  key.action = SB::BasicEvents::KeyReleased;
  controller->OnEvent(key);
  EXPECT_FALSE(controller->HasInput());
  Idle(saver, 15.0f);
  EXPECT_TRUE(saver.GetIsScreenSaverOn());
}

TEST_F(Saver, HeadMovementCountsBelowTheThresholdOfTheSaversState) {
  ScreenSaver saver(core);
  Open("one");
  std::shared_ptr<ScriptedHeadset> headset = InstallHeadset();
  const struct {
    float move;        // along x from where the head is
    bool saverOn;      // before the step
    bool idleRestarts; // off: the idle count starts again
    bool stops;        // on: the saver stops
  } rows[] = {
      {0.004f, false, false, false}, {0.01f, false, true, false},
      {0.01f, true, false, false},   {0.04f, true, false, false},
      {0.06f, true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.move) + (row.saverOn ? " on" : " off"));
    // Start from rest at the current head position.
    saver.Update(0.0f);
    if (row.saverOn && !saver.GetIsScreenSaverOn()) Idle(saver, 15.0f);
    if (!row.saverOn && saver.GetIsScreenSaverOn()) {
      headset->head.x += 1.0f;
      saver.Update(0.0f);
    }
    ASSERT_EQ(saver.GetIsScreenSaverOn(), row.saverOn);
    if (!row.saverOn) {
      Idle(saver, 5.0f);
      ASSERT_GT(saver.GetIdleTime(), 4.0f);
    }
    headset->head.x += row.move;
    saver.Update(0.5f);
    if (row.saverOn) {
      EXPECT_EQ(!saver.GetIsScreenSaverOn(), row.stops);
    } else {
      EXPECT_FALSE(saver.GetIsScreenSaverOn());
      EXPECT_EQ(saver.GetIdleTime() == 0.0f, row.idleRestarts) << saver.GetIdleTime();
    }
  }
}

TEST_F(Saver, PuttingTheHeadsetOnResetsTheCameraOnce) {
  ScreenSaver saver(core);
  std::shared_ptr<ScriptedHeadset> headset = InstallHeadset();
  int resets = 0;
  keyFrames->SetCameraResetHandler([&resets] { ++resets; });
  const bool worn[] = {false, true, true, true, false, false, true, true};
  const int expected[] = {0, 1, 1, 1, 1, 1, 2, 2};
  for (size_t i = 0; i < std::size(worn); ++i) {
    headset->worn = worn[i];
    saver.Update(0.1f);
    EXPECT_EQ(resets, expected[i]) << "step " << i;
  }
  vlApplication* app = MenuTestRig::App();
  keyFrames->SetCameraResetHandler([app] { app->ResetCameraTransformation(); });
}

// After 15 idle seconds and 38 more the next exhibit opens, and so on round
// the library; what is no exhibit is passed over.
TEST_F(Saver, EveryThirtyEightIdleSecondsTheNextExhibitOpens) {
  ScreenSaver saver(core);
  Open("one");
  Idle(saver, 15.0f);
  ASSERT_TRUE(saver.GetIsScreenSaverOn());
  for (const char* next : {"three", "two", "one", "three"}) {
    Idle(saver, 37.5f);
    Frames();
    EXPECT_NE(OpenName(), next) << "not before 38 s";
    saver.Update(0.5f);
    Frames();
    EXPECT_EQ(OpenName(), next);
    EXPECT_TRUE(keyFrames->GetIsPlayingIntro()) << "the intro plays over " << next;
    EXPECT_TRUE(saver.GetIsScreenSaverOn());
  }
}

// Which entry comes next for a setting and the project open.
TEST_F(Saver, TheNextExhibitFollowsTheKeywordsOfTheSetting) {
  const struct {
    const char* setting;
    const char* open;  // empty: none
    const char* next;  // the same as open: nothing changed
  } rows[] = {
      {"museum", "one", "three"},       {",, museum ,,", "two", "one"},
      {"", "two", "four"},              {"other", "one", "four"},
      {"other", "four", "four"},        {"nowhere", "one", "one"},
      {"museum,other", "three", "two"}, {"museum", "", "one"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.setting) + " from " + row.open);
    core->SetProject(nullptr);
    if (*row.open) Open(row.open);
    ConfigManager::SetStringVariable("exhibitModeKeywords", row.setting);
    ScreenSaver saver(core);
    saver.OpenNextExhibitProject();
    Frames();
    EXPECT_EQ(OpenName(), *row.next ? row.next : "(none)");
  }
}

// With nothing open a running saver opens the first exhibit at once; with
// no exhibit to open it stays on and opens nothing.
TEST_F(Saver, WithoutAProjectTheFirstExhibitOpensAtOnce) {
  ScreenSaver saver(core);
  Idle(saver, 15.0f);
  ASSERT_TRUE(saver.GetIsScreenSaverOn());
  Frames();
  EXPECT_EQ(OpenName(), "(none)") << "not in the step that turned it on";
  saver.Update(0.1f);
  Frames();
  EXPECT_EQ(OpenName(), "one") << "the next step opens the first exhibit";

  core->SetProject(nullptr);
  core->GetVolumeLibrary()->SetEntries({});
  for (int i = 0; i < 100; ++i) saver.Update(0.1f);
  Frames();
  EXPECT_EQ(OpenName(), "(none)");
  EXPECT_TRUE(saver.GetIsScreenSaverOn());
}

// Exhibit mode from the engine's own saver: the panels a visitor could leave
// through are hidden, and the frame update runs the saver.
TEST_F(Saver, ExhibitModeHidesThePanelsAndTheFrameUpdateRunsTheSaver) {
  ScreenSaver* saver = core->GetScreenSaver();
  VirtualDisplay* display = core->GetVirtualDisplay();
  for (int view : {2, 3, 4, 5}) display->SetViewVisible(view, true);
  Open("two");
  saver->SetIsExhibitMode(true);
  for (int view : {2, 3, 4, 5}) EXPECT_FALSE(display->GetViewVisible(view)) << view;
  for (int i = 0; i < 16; ++i) MenuTestRig::Step(1.0f);
  EXPECT_TRUE(saver->GetIsScreenSaverOn());
  // A visitor comes: the saver stops; turning exhibit mode off is only the flag.
  SB::BasicEvents::OnKeyEvent key;
  key.key = SB::BasicEvents::KeyW;
  key.action = SB::BasicEvents::KeyPressed;
  core->GetCameraController()->OnEvent(key);
  MenuTestRig::Step();
  key.action = SB::BasicEvents::KeyReleased;
  core->GetCameraController()->OnEvent(key);
  EXPECT_FALSE(saver->GetIsScreenSaverOn());
  saver->SetIsExhibitMode(false);
  EXPECT_FALSE(saver->GetIsExhibitMode());
}

}  // namespace
