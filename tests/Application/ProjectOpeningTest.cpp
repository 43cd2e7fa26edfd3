// Opening projects by path in a running application (window and GL context
// under Xvfb) on projects converted here: which library entry a path finds
// or files, what the card handed to the restore names, the data the opened
// project shows, paths that are no project; closing, the project list and
// the help menu with the menu stack they leave; and the discovery of a real
// session server on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/ProjectFiling.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/IState.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Multiplayer/ServerTestSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Initialising a namespace-scope constant makes this call before main reaches the tests, so it
// comes ahead of the application start in SetUpTestSuite.
const bool kOpeningHome = VelmoraTest::RegisterPrivateHome();

// A 32^3 single-channel stack of one value inside (zero beyond is not
// reached: the stack fills its bricks).
bool ConvertFilled(const fs::path& folder, const std::string& name, uint32_t value) {
  // Creates missing parents too and accepts a folder that already exists. The conversion then puts
  // its result in a subfolder of the same name: "A" with "cells" gives A/cells/cells.vlg, the path
  // A() builds.
  fs::create_directories(folder);
  // The voxels are UINT8, so the value passed in has to fit 0 to 255; 40, 200 and 90 do.
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(32, 32, 32), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  // The value is captured by copy, because the reader keeps the lambda after its assignment. All
  // five arguments are ignored, so one voxel read back is enough to tell which project was opened.
  reader->value = [value](int, int, int, int, int) -> uint32_t { return value; };
  return ConversionTest::ConvertInto(folder, name, DataProvider(reader));
}

// Binary mode keeps the bytes as they are, so two results can be compared for an unchanged file. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The application and the converted projects are set up once for the suite; SetUp brings the
// library, the project and the menus back to empty before each test. The camera is not part of
// that reset, so tests that move it put it back themselves.
class ProjectOpening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display s_files stays null and s_converted false. SetUp skips before it looks at
    // either.
    if (!MenuTestRig::Start()) return;
    s_files = new VelmoraTest::TempDir();
    const fs::path root = s_files->Path();
    s_converted = ConvertFilled(root / "A", "cells", 40);
    // The conversion stands left of the && so that it runs even after an earlier one failed. A and
    // B share the name "cells" on purpose: filing both makes the library tell them apart.
    s_converted = ConvertFilled(root / "B", "cells", 200) && s_converted;
    s_converted = ConvertFilled(root / "E", "empty", 90) && s_converted;
    // A real OME-Zarr store, written by the host tests' fixture script.
    const VelmoraTest::CommandResult zarr = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" + (fs::path(VELMORA_SOURCE_ROOT) / "tests/host/host_fixtures.py").string() +
        "' zarr '" + (root / "Z" / "cells.zarr").string() + "' 20 16 8 2>&1");
    // A failed expectation here does not stop the suite setup; the false s_converted below is what
    // makes each test stop in SetUp. The script's error text is in the output because of the 2>&1.
    EXPECT_EQ(zarr.status, 0) << zarr.output;
    s_converted = s_converted && zarr.status == 0;
    // One link leads to A's file, the other to a file that is never created, so it exists as a
    // link but cannot be resolved.
    fs::create_symlink(root / "A" / "cells" / "cells.vlg", root / "link.vlg");
    fs::create_symlink(root / "gone.vlg", root / "dangling.vlg");
    fs::create_directories(root / "notes");
    VelmoraTest::WriteFileBytes(root / "notes" / "readme.txt", "not a volume");
  }
  static void TearDownTestSuite() {
    // The application stops before the folder its projects were opened from is given up. If it
    // never started, s_files is null and the delete does nothing.
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown is still called and has to make
    // the same check, since core is null then.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(s_converted);
    app = MenuTestRig::App();
    core = MenuTestRig::GetCore();
    library = core->GetVolumeLibrary();
    cards = core->GetCardManager();
    menus = core->GetMenuStateMachine();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
    // Emptied in memory and saved, so the file on disk starts empty as well. A "cells" entry left
    // by an earlier test would change the numbered names the tests expect.
    library->SetEntries({});
    library->SaveLibrary();
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    // Repeats part of SetUp because a failed ASSERT can leave a test halfway, with a narration
    // still set to playing.
    core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
  }
  // The restore runs at the next main-thread step.
  static void Frames(int count = 3) {
    for (int i = 0; i < count; ++i) MenuTestRig::Step();
  }
  // Dereferences s_files, so this and the paths built on it are usable only once the suite setup
  // has got past its start check.
  static fs::path Root() { return s_files->Path(); }
  static std::string A() { return (Root() / "A" / "cells" / "cells.vlg").string(); }
  static std::string B() { return (Root() / "B" / "cells" / "cells.vlg").string(); }
  // Nothing open, and the session names no project: the card handed over
  // is then kept as the pending one, where the test reads it.
  void ForgetSessionProjects() const {
    core->SetProject(nullptr);
    core->GetWorldState()->SetSection(0, std::string());
    core->GetWorldState()->SetSection(1, std::string());
  }
  VoxelProject* Opened() const { return BaseProject::ToVoxelProject(core->GetProject()); }
  // The first voxel of the root brick of the open project's first frame.
  int FirstVoxel() const {
    // -1 lies outside the UINT8 range, so a project that is not open or a brick that cannot be
    // read is never mistaken for a voxel value.
    VoxelProject* project = Opened();
    if (!project || !project->IsOpen()) return -1;
    const Raster brick = ConversionTest::ReadBrick(project->GetProjectFile(), 0, 0);
    return brick.Valid() ? brick.GetData()[0] : -1;
  }
  // Names come in the library's own order, and the tests compare whole vectors, so a change of
  // that order fails them too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : library->GetLibraryEntries()) names.push_back(entry.name);
    return names;
  }

  static VelmoraTest::TempDir* s_files;
  // True only when all three conversions and the Zarr script succeeded.
  static bool s_converted;
  // These pointers are borrowed from the running application, fetched again in each SetUp and not
  // deleted here.
  vlApplication* app = nullptr;
  Core* core = nullptr;
  VolumeLibrary* library = nullptr;
  CardManager* cards = nullptr;
  MenuStateMachine* menus = nullptr;
};

VelmoraTest::TempDir* ProjectOpening::s_files = nullptr;
bool ProjectOpening::s_converted = false;

// A plain TEST without the fixture, so it runs without a display. Only the last extension goes
// ("cells.v1.ims" gives "cells.v1"), trailing slashes are ignored, and a leading dot does not
// start an extension.
TEST(ProjectFilingName, IsTheLastComponentWithoutItsExtensionExceptForAStore) {
  const struct {
    const char* path;
    ProjectIO::ProjectType type;
    const char* name;
  } cases[] = {
      {"/data/A/cells.vlg", ProjectIO::STANDARD, "cells"},
      {"/data/A/cells", ProjectIO::STANDARD, "cells"},
      {"/data/A/cells/", ProjectIO::STANDARD, "cells"},
      {"cells.v1.ims", ProjectIO::IMARIS, "cells.v1"},
      {"/data/cells.zarr", ProjectIO::OME_ZARR, "cells.zarr"},
      {"/data/cells.zarr//", ProjectIO::OME_ZARR, "cells.zarr"},
      {"/data/.hidden", ProjectIO::STANDARD, ".hidden"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProjectFiling::LibraryName(c.path, c.type), c.name) << c.path;
}

// One library filled by the rows in order: each row's path finds or files
// the entry named, whose stored path is the canonical one of the file it
// was first filed for; the project opened is that file's.
TEST_F(ProjectOpening, APathFindsTheEntryOfItsOwnFileAndFilesOthersBesideIt) {
  // The relative spellings below hold only while the working directory stays the one read here.
  const fs::path cwd = fs::current_path();
  const std::string relativeA = fs::relative(A(), cwd).string();
  // An "empty" entry of another file exists: the reserved name is written
  // afresh, never taken.
  VolumeLibrary::LibraryEntry placeholder;
  // The placeholder carries A's path, so a lookup by path alone would answer "empty" for the first
  // row, where "cells" is expected. The last row then has to overwrite this entry with E's file,
  // not file an "empty (2)".
  placeholder.name = "empty";
  placeholder.path = A();
  library->PutEntry(placeholder);

  // Row order matters, as the library is not cleared between rows. The first row files "cells",
  // the next six spellings must find it again, and B then gets "cells (2)" because "cells" belongs
  // to another file.
  const struct {
    std::string path;
    const char* entry;
    std::string storedPath;  // canonical
    int firstVoxel;          // of the project opened; -1: not checked
  } rows[] = {
      {A(), "cells", fs::canonical(A()).string(), 40},
      {relativeA, "cells", fs::canonical(A()).string(), 40},
      {"./" + relativeA, "cells", fs::canonical(A()).string(), 40},
      {(Root() / "A" / "cells" / "." / "cells.vlg").string(), "cells", fs::canonical(A()).string(),
       40},
      {(Root() / "link.vlg").string(), "cells", fs::canonical(A()).string(), 40},
      {(Root() / "A" / "cells").string(), "cells", fs::canonical(A()).string(), 40},
      {(Root() / "A" / "cells" / "").string(), "cells", fs::canonical(A()).string(), 40},
      {B(), "cells (2)", fs::canonical(B()).string(), 200},
      {(Root() / "B" / ".." / "B" / "cells" / "cells.vlg").string(), "cells (2)",
       fs::canonical(B()).string(), 200},
      {(Root() / "Z" / "cells.zarr").string(), "cells.zarr",
       fs::canonical(Root() / "Z" / "cells.zarr").string(), -1},
      {(Root() / "E" / "empty" / "empty.vlg").string(), "empty",
       fs::canonical(Root() / "E" / "empty" / "empty.vlg").string(), 90},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The previous row left its project open; without this the null check after the next open
    // would fail.
    ForgetSessionProjects();
    ASSERT_TRUE(app->OpenProjectByPath(row.path));
    EXPECT_EQ(core->GetProject(), nullptr) << "the open waits for the main-thread step";
    // Taken as a copy before Frames(), since the step that follows carries out the restore.
    const auto handed = cards->GetIsRestoringSharedCard();
    EXPECT_EQ(handed.second.m_projectName, row.entry);
    EXPECT_EQ(handed.second.m_projectName_2, "\n") << "no second project";
    EXPECT_FALSE(handed.second.m_has_2);
    // An ASSERT, so that GetEntry is not asked for a name the library lacks.
    ASSERT_TRUE(library->HasEntry(row.entry));
    EXPECT_EQ(library->GetEntry(row.entry).path, row.storedPath);
    EXPECT_TRUE(library->GetEntry(row.entry).local);
    Frames();
    ASSERT_NE(Opened(), nullptr);
    EXPECT_EQ(Opened()->GetProjectName(), row.entry);
    // The two projects called cells differ only in content: 40 means A was opened, 200 means B.
    if (row.firstVoxel >= 0) EXPECT_EQ(FirstVoxel(), row.firstVoxel) << "the file named was opened";
    // It stands where a project opens, not wherever a new project's
    // placement starts.
    const glm::mat4 placed = Opened()->GetTransformation()->GetTransform();
    // Resetting and comparing checks the placement without writing the expected matrix down here:
    // if the project already stood at its opening position, the reset changes nothing.
    Opened()->ResetPositionInRoom();
    EXPECT_EQ(Opened()->GetTransformation()->GetTransform(), placed);
  }
  // Eleven rows leave four names: seven spellings of A share one entry and two of B another.
  // "empty" comes last although it was put in first.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cells", "cells (2)", "cells.zarr", "empty"}));
  // The file on disk lists the same.
  const std::string file = ReadText(library->GetFilePath());
  // The quotes are part of the search, so "cells.zarr" has to appear as a whole string and not
  // just as the end of a stored path.
  for (const char* name : {"\"cells (2)\"", "\"cells.zarr\""})
    EXPECT_NE(file.find(name), std::string::npos) << name;
}

TEST_F(ProjectOpening, ASecondPathOpensAttachedUnderItsOwnEntry) {
  ForgetSessionProjects();
  // The library is empty, so the names follow the argument order: A is filed first as "cells", and
  // B becomes "cells (2)".
  ASSERT_TRUE(app->OpenProjectByPath(A(), B()));
  const auto handed = cards->GetIsRestoringSharedCard();
  EXPECT_EQ(handed.second.m_projectName, "cells");
  EXPECT_EQ(handed.second.m_projectName_2, "cells (2)");
  EXPECT_TRUE(handed.second.m_has_2);
  Frames();
  ASSERT_NE(Opened(), nullptr);
  EXPECT_EQ(FirstVoxel(), 40);
  // The second project is held apart from the main one: GetProject still gives A with 40, while
  // this one must show B's 200.
  VoxelProject* attached = core->GetAttachedProject();
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->GetProjectName(), "cells (2)");
  const Raster brick = ConversionTest::ReadBrick(attached->GetProjectFile(), 0, 0);
  ASSERT_TRUE(brick.Valid());
  EXPECT_EQ(brick.GetData()[0], 200);
}

// Paths that are no project: false, nothing filed, the library file as it
// was, nothing queued.
TEST_F(ProjectOpening, APathThatIsNoProjectChangesNothing) {
  // Filing A first gives the library and its file some content, so that "unchanged" means more
  // than "still empty".
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  core->SetProject(nullptr);
  const std::string before = ReadText(library->GetFilePath());
  // The single component is 4100 characters long, far over the usual 255 limit for a file name.
  // File system calls then report an error rather than "not found", and the open must still return
  // false without throwing.
  const std::string longPath = "/" + std::string(4096, 'x') + ".vlg";
  // In the last two rows the main path is a good one that is not yet filed. A bad second path must
  // keep B out of the library too, so "cells (2)" must not appear.
  const struct {
    std::string main;
    std::string second;
  } rows[] = {
      {(Root() / "missing" / "cells.vlg").string(), ""},
      {(Root() / "notes").string(), ""},
      {(Root() / "notes" / "readme.txt").string(), ""},
      {(Root() / "dangling.vlg").string(), ""},
      {longPath, ""},
      {"", ""},
      {B(), (Root() / "notes").string()},
      {B(), longPath},
  };
  for (const auto& row : rows) {
    // Cut to 80 characters so that the long path does not flood the failure message.
    SCOPED_TRACE(row.main.substr(0, 80) + " + " + row.second.substr(0, 80));
    EXPECT_FALSE(app->OpenProjectByPath(row.main, row.second));
    EXPECT_EQ(Names(), std::vector<std::string>{"cells"});
    EXPECT_EQ(ReadText(library->GetFilePath()), before);
    // One step is enough to run a restore, had one been queued in spite of the false result.
    Frames(1);
    EXPECT_EQ(core->GetProject(), nullptr);
  }
}

// ---- Closing, the project list, the help menu ----

TEST_F(ProjectOpening, ClosingLeavesTheBaseStateAndPutsTheCameraBack) {
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  app->ResetCameraTransformation();
  const glm::vec3 start = world->GetOffset();
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  ASSERT_NE(core->GetProject(), nullptr);
  // Shows that opening put something above the base state, so the count of 1 after closing is a
  // real change.
  ASSERT_GT(menus->GetStateCount(), 1u);
  // A running animation could move the offset again after it is set by hand.
  world->StopAnimations();
  world->SetOffset(glm::vec3(2.0f, 3.0f, 0.5f));
  app->CloseOpenedProject();
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_EQ(menus->GetStateCount(), 1u);
  EXPECT_NE(dynamic_cast<BaseMenuState*>(menus->GetFrontState()), nullptr);
  // Compared without a step in between: closing puts the camera back at once, not over later
  // frames.
  EXPECT_EQ(world->GetOffset(), start);

  // While a narration plays the viewer stays where the narration put it.
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  ASSERT_NE(core->GetProject(), nullptr);
  world->SetOffset(glm::vec3(2.0f, 3.0f, 0.5f));
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  app->CloseOpenedProject();
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_EQ(menus->GetStateCount(), 1u);
  EXPECT_EQ(world->GetOffset(), glm::vec3(2.0f, 3.0f, 0.5f));
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  // So does a running presentation.
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  ASSERT_NE(core->GetProject(), nullptr);
  world->SetOffset(glm::vec3(2.0f, 3.0f, 0.5f));
  core->GetPresentationManager()->SetState(PresentationManager::Playing);
  app->CloseOpenedProject();
  // Put back before the checks, because neither SetUp nor TearDown resets the presentation state
  // and a later test would inherit it.
  core->GetPresentationManager()->SetState(PresentationManager::Stopped);
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_EQ(world->GetOffset(), glm::vec3(2.0f, 3.0f, 0.5f));

  // With nothing open nothing changes, the menus included.
  menus->PushState<MainMenuState>();
  world->SetOffset(glm::vec3(1.0f, 1.0f, 1.0f));
  app->CloseOpenedProject();
  EXPECT_EQ(menus->GetStateCount(), 2u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_MAIN));
  EXPECT_EQ(world->GetOffset(), glm::vec3(1.0f, 1.0f, 1.0f));
  app->ResetCameraTransformation();
}

TEST_F(ProjectOpening, TheProjectListClosesTheProjectOverTheBaseState) {
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  ASSERT_NE(core->GetProject(), nullptr);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  world->StopAnimations();
  world->SetOffset(glm::vec3(2.0f, 3.0f, 0.5f));
  app->OpenProjectList();
  EXPECT_EQ(core->GetProject(), nullptr);
  // The base state and the main menu, with nothing of the project's menus between them; the pop
  // below confirms it by landing on the base state.
  ASSERT_EQ(menus->GetStateCount(), 2u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_MAIN));
  EXPECT_EQ(world->GetOffset(), glm::vec3(2.0f, 3.0f, 0.5f)) << "the camera is not touched";
  menus->PopState();
  EXPECT_NE(dynamic_cast<BaseMenuState*>(menus->GetFrontState()), nullptr);
  Frames(1);
  // Without a project too.
  app->OpenProjectList();
  EXPECT_EQ(menus->GetStateCount(), 2u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_MAIN));
  app->ResetCameraTransformation();
}

TEST_F(ProjectOpening, HelpOpensOverTheProjectViewerOrTheBaseState) {
  ASSERT_TRUE(app->OpenProjectByPath(A()));
  Frames();
  ASSERT_NE(core->GetCurrentProject(), nullptr);
  ASSERT_FALSE(menus->IsProjectViewerState()) << "the restore leaves the project's menu on top";
  app->OpenHelpMenu();
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_HELP));
  EXPECT_TRUE(menus->IsMenuOpen());
  // Popping help must uncover the viewer itself. If help had been pushed over the project's menu,
  // that menu would show instead.
  menus->PopState();
  EXPECT_TRUE(menus->IsProjectViewerState());
  Frames(1);

  app->OpenProjectList();
  Frames(1);
  // The main menu is on top at this point. Help takes its place, which is why the count stays 2
  // and does not become 3.
  app->OpenHelpMenu();
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_HELP));
  EXPECT_EQ(menus->GetStateCount(), 2u) << "help over the base state";
  Frames(1);
}

// ---- Discovery ----

TEST_F(ProjectOpening, DiscoveryListsTheSessionServerHereAndWaitsWithoutOne) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  // The client is shared by the whole suite, so its endpoints are kept here and given back at the
  // end.
  const SessionEndpoints saved = client->GetEndpoints();
  ConfigManager::SetIntVariable("localUDP", 0);
  SessionEndpoints endpoints = ServerTest::FreeEndpoints();
  // Asking only the loopback address keeps servers elsewhere on the network out of the list, which
  // the exact count of 1 below relies on.
  endpoints.discoveryTarget = "127.0.0.1";
  MultiplayerServer server;
  server.SetEndpoints(endpoints);
  server.Run("discovery-room");
  ASSERT_TRUE(server.IsRunning());
  // The client is taken down before its endpoints change, here and again when the saved ones
  // return. It gets the server's own endpoints so that the two can meet.
  client->Deinit();
  client->SetEndpoints(endpoints);

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::vector<ServerInfo> found = app->DiscoverLocalServers();
  // The wait lasts its full time even when a reply comes early, since further servers could still
  // answer. Only a lower bound is checked, so a slow machine does not fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "discovery-room");
  EXPECT_EQ(found[0].userCount, 0);
  // The address is a number with the first octet in the highest byte: 0x7F is 127, then 0, 0 and
  // 1. In network byte order a little-endian machine would read 0x0100007F.
  EXPECT_EQ(found[0].address, 0x7F000001u);
  server.Stop();

  // Nobody answers now: an empty list, after the whole wait.
  start = Clock::now();
  found = app->DiscoverLocalServers();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(found.empty());

  client->Deinit();
  client->SetEndpoints(saved);
  client->SetState(MultiplayerClient::Offline);
}

}  // namespace
