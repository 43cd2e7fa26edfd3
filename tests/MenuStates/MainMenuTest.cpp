// The main menu, its project browser and the project viewer in a running
// application (window and GL context under Xvfb): a library file with
// folders, dense and sparse entries, a missing file, "MouseLight.vlg", a name
// above ASCII and PNG thumbnails drawn by PIL; a tiny two-channel 16-bit
// project converted here and opened by a click.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "DataLibraries/ThumbnailImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuValueFormat.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "platform/FileDialog.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

using SB::BasicEvents::GUIAction;

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) { return VelmoraTest::ReadFileBytes(path); }

// The tests share one running application, one temporary folder and one converted project, since
// starting and converting are done once for the suite. What a test may change, such as settings,
// menu stack and library file, is put back in SetUp, so tests don't depend on the order they run
// in.
class MainMenu : public ::testing::Test {
 protected:
  // Without a display this returns before anything is created: s_files stays null and both flags
  // stay false. SetUp skips in that case before it touches any of them.
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    MenuStateMachine* menus = MenuTestRig::Menus();
    // The pages this menu pushes that are not built here: counted stand-ins.
    menus->SetStateFactory(IState::MENU_CONFIG,
                           [](MenuStateMachine* m) { return new TestPage<2>(m); });
    menus->SetStateFactory(IState::MENU_HELP,
                           [](MenuStateMachine* m) { return new TestPage<6>(m); });
    MenuTestRig::WriteDocument("MenuTestPage.xml", kTestPageDocument);
    s_files = new VelmoraTest::TempDir();
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/MenuStates/main_menu_fixtures.py").string();
    // The paths are quoted for the shell, and 2>&1 joins the script's error text to the output
    // that is printed below when the status is not zero.
    const auto made = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" +
                                              (*s_files / "thumbs").string() + "' 2>&1");
    // The result is kept in a flag and asserted in SetUp, so each test that runs reports a failed
    // script instead of failing later on absent thumbnails.
    s_fixturesMade = made.status == 0;
    if (!s_fixturesMade) std::fprintf(stderr, "fixtures: %s\n", made.output.c_str());
    // The tiny project: two 16-bit channels, 3 frames.
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(24, 20, 16), 3, ProjectIO::UINT16, ProjectIO::TwoChannels);
    // A ball of radius 7 (49 squared) about the middle of the 24 x 20 x 16 volume, bright against
    // a dim background of 300 to 499. Channel and frame shift the brightness, so no two of them
    // hold the same data. The largest value is 20000 + 9000 + 2 * 4000 + 37 * 12 = 37444, which
    // fits in 16 bits.
    reader->value = [](int x, int y, int z, int c, int frame) -> uint32_t {
      const float dx = x - 12.0f, dy = y - 10.0f, dz = z - 8.0f;
      const bool inside = dx * dx + dy * dy + dz * dz < 49.0f;
      return inside ? static_cast<uint32_t>(20000 + 9000 * c + 4000 * frame + 37 * ((x * y) % 13))
                    : static_cast<uint32_t>(300 + (x * 7 + y * 3 + z) % 200);
    };
    s_projectConverted = ConversionTest::ConvertInto(s_files->Path(), "tiny", DataProvider(reader));
  }
  static void TearDownTestSuite() {
    // The application stops first, while the folder holding its projects still exists. Without a
    // display s_files is null and deleting it does nothing.
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does. The
    // member pointers are then still null, which is why TearDown makes the same check.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    core->GetScreenSaver()->SetIsExhibitMode(false);
    // These settings belong to the whole process. A test that turns on the grid view or sets
    // keywords would otherwise change what the next test's menu lists.
    ConfigManager::SetBoolVariable("useProjectGridView", false);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
    ConfigManager::SetStringVariable("exhibitModeKeywords", "");
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
    Pages().clear();
    ASSERT_TRUE(s_fixturesMade);
    ASSERT_TRUE(s_projectConverted);
    // The assertions inside WriteLibrary return from that function alone. As the last step of
    // SetUp this is enough: a fatal failure there keeps the test body from running.
    WriteLibrary();
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    // The relink test installs responders that capture its local variables by reference. An empty
    // responder replaces them, so none can be called after those locals are gone.
    SB::Platform::SetFileDialogResponder({});
    client->SetState(MultiplayerClient::Offline);
    core->GetScreenSaver()->SetIsExhibitMode(false);
    MenuTestRig::ResetMenus();
    core->SetProject(nullptr);
    Pages().clear();
  }

  // The fixture script leaves one Base64 text per picture, in the form the "thumbnail" field of a
  // library entry takes.
  static std::string Thumb(const std::string& name) {
    return ReadText(*s_files / "thumbs" / (name + ".b64"));
  }
  // Creates a placeholder so that the path exists, which is what the list asks of an entry. The
  // text in it is no project, so tests that really open one use the converted "tiny". A file
  // already there is left as it is.
  static fs::path Touch(const std::string& name) {
    const fs::path path = *s_files / name;
    if (!fs::exists(path)) VelmoraTest::WriteFileBytes(path, "project");
    return path;
  }

  // The library file as the library writes it, with every kind of entry.
  void WriteLibrary(const std::string& exhibitNotes = "") {
    Json::Value root(Json::objectValue);
    root["Version"] = "1.2";
    root["Folders"].append("Lectures");
    // A nested folder is stored as its full path with a backslash between the levels. The menu
    // shows "Week 1" as the row and "Lectures/Week 1" as the current folder.
    root["Folders"].append("Lectures\\Week 1");
    root["SyncedFolders"].append("Shared");
    // Entries are keyed by name, so a repeated name would replace the earlier entry. The folder
    // argument is the full stored path; left out, the entry lies at the top level.
    const auto entry = [&](const std::string& name, const std::string& path,
                           const std::string& type, const std::string& thumbnail,
                           const std::string& folder = "", int isSigned = 0) {
      Json::Value e(Json::objectValue);
      e["name"] = name;
      e["path"] = path;
      e["type"] = type;
      e["thumbnail"] = thumbnail;
      e["displayPath"] = folder;
      e["signed"] = isSigned;
      // Cherry alone takes the caller's notes, so a keyword found in them singles out one project
      // in the exhibit test.
      e["notes"] = name == "Cherry" ? exhibitNotes : std::string("general");
      // A Json object keeps its keys in byte order, which puts "banana" after "Tiny" in the file.
      // The order the menu shows must therefore come from its own sorting.
      root["Projects"][name] = e;
    };
    // These three carry real pictures, which is why the tests wait for 3 thumbnails.
    entry("banana", Touch("banana.vlg").string(), "dense", Thumb("banana"));
    entry("Apple", Touch("apple.vlg").string(), "sparse", Thumb("apple"), "", 1);
    entry("Cherry", Touch("cherry.vlg").string(), "dense", Thumb("cherry"));
    // This path is built without Touch, so no such file exists and the entry must be left out of
    // the list.
    entry("Gone", (*s_files / "gone.vlg").string(), "dense", "");
    // This file is created for real. Its absence from the list then shows that the menu leaves it
    // out on purpose, and not just because it is missing like "Gone".
    const fs::path mouseLight =
        SB::FileSystem::GetAbsolutePath("MouseLight.vlg", SB::Location::ProgramData).string();
    fs::create_directories(mouseLight.parent_path());
    VelmoraTest::WriteFileBytes(mouseLight, "project");
    entry("MouseLight", mouseLight.string(), "dense", "");
    // The literal is split because a hex escape takes as many hex digits as follow it: joined up,
    // the "be" of "ber" would be read as part of \x9C.
    entry(
        "\xC3\x9C"
        "ber",
        Touch("uber.vlg").string(), "dense", "");
    entry("2nd", Touch("second.vlg").string(), "dense", "");
    entry("1st", Touch("first.vlg").string(), "dense", "");
    // The path is the folder the conversion wrote, not a .vlg placeholder, so this entry can be
    // opened.
    entry("Tiny", (s_files->Path() / "tiny").string(), "dense", "");
    entry("Inside", Touch("inside.vlg").string(), "dense", "", "Lectures\\Week 1");
    Json::StreamWriterBuilder writer;
    const fs::path file = core->GetVolumeLibrary()->GetFilePath();
    // Never a real user's library.
    ASSERT_EQ(file.string().rfind(std::getenv("HOME"), 0), 0u) << file;
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before ReloadLibrary reads it.
    std::ofstream(file, std::ios::binary) << Json::writeString(writer, root);
    ASSERT_TRUE(core->GetVolumeLibrary()->ReloadLibrary());
  }

  // Raises the action a button would raise, under the mask of view 0, without needing a place to
  // click. Handlers run before Send returns, so a scroll offset or menu stack can be checked at
  // once. A change to the list only requests a rebuild, which takes place in the next Step.
  void Send(const std::string& name, const std::string& argument = "") {
    GUIAction action;
    action.action = name;
    action.argument = argument;
    action.active = true;
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, VirtualDisplay::GetMask(0));
  }
  // Presses the menu key on a freshly reset stack, so the count must be 2: the base state and the
  // main menu. The Step then builds the first list. The checks are EXPECT because ASSERT needs a
  // function returning void; callers assert that the result is not null.
  MainMenuState* OpenMainMenu() {
    MenuTestRig::Key(GLFW_KEY_LEFT_CONTROL);
    EXPECT_EQ(menus->GetStateCount(), 2u);
    auto* main = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    EXPECT_NE(main, nullptr);
    display->SetViewVisible(0, true);
    MenuTestRig::Step();
    return main;
  }
  // Frames until the thumbnails of the last rebuild are shown.
  void WaitForThumbnails(MainMenuState* main, int expected) {
    // Counting starts from what is already shown at the call, so the same page can be waited on
    // again after each rebuild. The loop gives up after 400 frames without failing; missing
    // thumbnails are left to the caller's own checks.
    const int before = main->GetThumbnailsShown();
    for (int i = 0; i < 400 && main->GetThumbnailsShown() - before < expected; ++i) {
      // WaitForAll lets the decoding tasks finish, and the following Step runs their completions,
      // which put the pictures into the rows. One without the other would not raise the count
      // reliably.
      TaskManager::GetInstance()->WaitForAll();
      MenuTestRig::Step();
    }
  }
  // A plain pointer, so that the folder is deleted at a chosen moment in TearDownTestSuite and not
  // during static destruction.
  static VelmoraTest::TempDir* s_files;
  static bool s_fixturesMade;
  static bool s_projectConverted;
  // These four are borrowed from the rig and fetched anew for each test; nothing here deletes
  // them.
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
};

VelmoraTest::TempDir* MainMenu::s_files = nullptr;
bool MainMenu::s_fixturesMade = false;
bool MainMenu::s_projectConverted = false;

// The rows of the top level in ascending order: folders first, then projects. "Inside" lies in a
// subfolder, and "Gone" and "MouseLight" are not to be listed.
const std::vector<std::string> kAscending = {"Lectures",
                                             "Shared",
                                             "1st",
                                             "2nd",
                                             "Apple",
                                             "banana",
                                             "Cherry",
                                             "Tiny",
                                             "\xC3\x9C"
                                             "ber"};

}  // namespace

// ---------------------------------------------------------------------------
// The list.

TEST_F(MainMenu, ControlOpensTheMenuWhichListsExactlyTheProjectsThatExistInOrder) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetMenuID(), IState::MENU_MAIN);
  // The one rebuild is that of the Step in OpenMainMenu; opening the menu must not build the list
  // twice.
  EXPECT_EQ(main->GetRebuildCount(), 1);
  // Folders first; the missing file and MouseLight are left out; names
  // compare upper-cased, so b sits between A and C.
  EXPECT_EQ(main->GetRowNames(), kAscending);
  // sort_name reverses the order, while the two icon_view requests switch to the grid and back
  // again. The net change is the order alone.
  Send("sort_name");
  Send("icon_view");
  Send("icon_view");
  MenuTestRig::Step();
  EXPECT_EQ(main->GetRebuildCount(), 2) << "several requests in a frame: one rebuild";
  // Folders and projects are reversed separately, so the folders stay in front: "Shared" now
  // precedes "Lectures", and "1st" ends the list.
  EXPECT_EQ(main->GetRowNames(),
            (std::vector<std::string>{"Shared", "Lectures",
                                      "\xC3\x9C"
                                      "ber",
                                      "Tiny", "Cherry", "banana", "Apple", "2nd", "1st"}));
  // Into a folder and back; "previous_dir" at the top still rebuilds.
  Send("folder_action", "Lectures");
  MenuTestRig::Step();
  EXPECT_EQ(main->GetRowNames(), (std::vector<std::string>{"Week 1"}));
  // The argument is the row's name, not the stored path "Lectures\Week 1". The menu joins it to
  // the folder it is in.
  Send("folder_action", "Week 1");
  MenuTestRig::Step();
  EXPECT_EQ(main->GetRowNames(), (std::vector<std::string>{"Inside"}));
  EXPECT_EQ(dynamic_cast<Label*>(main->GetRoot()->FindChild("CurrentDirLabel"))->GetText(),
            "Lectures/Week 1");
  EXPECT_TRUE(main->GetRoot()->FindChild("BackButton")->IsVisible());
  Send("previous_dir");
  // Both steps up count although no frame lies between them: the first leads to "Lectures", the
  // second to the top, and one rebuild shows the result.
  Send("previous_dir");
  MenuTestRig::Step();
  EXPECT_TRUE(main->GetCurrentFolder().empty());
  EXPECT_FALSE(main->GetRoot()->FindChild("BackButton")->IsVisible());
  // At the top the folder can't change any more, so the count of rebuilds is the one sign that the
  // request was taken.
  const int rebuilds = main->GetRebuildCount();
  Send("previous_dir");
  MenuTestRig::Step();
  EXPECT_EQ(main->GetRebuildCount(), rebuilds + 1);
}

// Replaced rows stay alive for some frames after a rebuild. The test follows them from there: they
// must not answer clicks, must be gone in the end, and the rows prepared in their place must
// behave like new ones.
TEST_F(MainMenu, ReplacedRowsTakeNoClickAndAreDestroyedOverLaterFramesAsTheNextAreClonedAhead) {
  // Every folder click, with its argument, from any row of any list.
  struct FolderClicks : SB::EventListener<GUIAction> {
    void OnEvent(const GUIAction& e) override {
      if (e.action == "folder_action") arguments.push_back(e.argument);
    }
    std::vector<std::string> arguments;
  } clicks;
  // With all 64 bits set the listener hears folder clicks from any view, so an answer from a
  // replaced row would be recorded as well.
  core->GetEventManager()->AddListener<GUIAction>(&clicks, ~std::uint64_t{0});
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->GetRowNames(), kAscending);
  // Descending: the two folders swap places, so the replaced "Shared" row
  // still lies where the new "Lectures" row is.
  Send("sort_name");
  MenuTestRig::Step();
  ASSERT_EQ(main->GetRowNames().front(), "Shared");
  ASSERT_EQ(main->GetRowNames()[1], "Lectures");
  // The whole first list of nine rows has been set aside, and none of it was destroyed in the
  // frame of the rebuild.
  EXPECT_EQ(main->GetRetiredRowCount(), kAscending.size()) << "kept for later frames";
  ASSERT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, "Lectures"));
  EXPECT_EQ(clicks.arguments, std::vector<std::string>{"Lectures"})
      << "only the row of the list shown answers";
  // The frames destroy the replaced rows and clone as many for the next
  // list, which then looks and answers as a list of fresh clones does.
  for (int i = 0; i < 100 && main->HasDeferredRowWork(); ++i) MenuTestRig::Step();
  EXPECT_FALSE(main->HasDeferredRowWork());
  EXPECT_EQ(main->GetRetiredRowCount(), 0u);
  // The click on "Lectures" opened that folder, and the frames run meanwhile rebuilt the list for
  // it.
  EXPECT_EQ(main->GetRowNames(), std::vector<std::string>{"Week 1"});
  // Going up and reversing the order once more leads back to the very list the test began with,
  // now made from prepared rows.
  Send("previous_dir");
  Send("sort_name");
  MenuTestRig::Step();
  EXPECT_EQ(main->GetRowNames(), kAscending);
  for (const std::string& name : kAscending) {
    GUIWidget* row = main->GetRoot()->FindChild(name);
    ASSERT_NE(row, nullptr) << name;
    // The number belongs to the choice of two projects, which is off here. A prepared row must not
    // come up with it showing.
    EXPECT_FALSE(row->FindChild("Number")->IsVisible()) << name;
  }
  // Those rows were cloned (and their buttons registered) ahead: each
  // answers its own click, once.
  ASSERT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, "Shared"));
  EXPECT_EQ(clicks.arguments, (std::vector<std::string>{"Lectures", "Shared"}));
  // The listener is a local variable, so it has to leave the event manager before it goes out of
  // scope.
  core->GetEventManager()->RemoveListener<GUIAction>(&clicks);
}

TEST_F(MainMenu, AFolderParameterThatIsNotALibraryFolderIsRefused) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  // Steps upwards, an absolute path, a path that starts with a real folder and an unknown name are
  // treated alike. The argument must name a folder of the library; "/etc" may well exist on disk
  // and is still refused.
  for (const char* parameter : {"..", "../..", "/etc", "Lectures/../..", "Nowhere", ""}) {
    SCOPED_TRACE(parameter);
    // Cleared in each round, so that the count of 1 belongs to this parameter alone.
    MenuTestRig::ClearLog();
    Send("folder_action", parameter);
    MenuTestRig::Step();
    EXPECT_TRUE(main->GetCurrentFolder().empty());
    EXPECT_EQ(MenuTestRig::CountLog("is not a folder of the library"), 1);
  }
}

TEST_F(MainMenu, TheLetterIndexHasEveryKeyAndScrollsToTheFirstRowOfAnInitial) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  GUIWidget* alphabet = main->GetRoot()->FindChild("AlphabetContent");
  ASSERT_NE(alphabet, nullptr);
  // The letters A to Z plus "^" for the top and "#" for names that begin with a digit.
  ASSERT_EQ(alphabet->GetChildren().size(), 28u);
  for (const char* key : {"^", "#", "A", "M", "Z"}) EXPECT_NE(alphabet->FindChild(key), nullptr);
  // Rows 85 points apart from 0: two folders, "1st" and "2nd" share "#",
  // the name above ASCII has no key.
  const std::map<std::string, float> table = {{"#", 170.0f}, {"A", 340.0f}, {"B", 425.0f},
                                              {"C", 510.0f}, {"T", 595.0f}, {"^", 0.0f}};
  // An offset is the row's index times 85. "Apple" is row 4 after two folders and two digit names,
  // giving 340; "Tiny" is row 7, giving 595.
  EXPECT_EQ(main->GetLetterTable(), table);
  auto* list = dynamic_cast<ScrollWindow*>(main->GetRoot()->FindChild("ScrollList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetScrollingLength(), 9 * 85.0f);
  const struct {
    const char* key;
    float points;
  } rows[] = {{"C", 510.0f},
              {"#", 170.0f},
              {"M", 595.0f} /* the next initial, T */,
              {"X", 0.0f} /* no later initial: the top */,
              {"^", 0.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // Starting at 333 points, where no row begins, shows that the key really moves the list, also
    // when the target is the top.
    list->SetScrollOffset(main->PointsToOffset(333.0f));
    Send("letter", row.key);
    // No frame is needed in between: the letter action sets the offset at once.
    EXPECT_NEAR(list->GetScrollOffset(), main->PointsToOffset(row.points), 1e-5f);
  }
  // The keys are buttons that raise that action (a list longer than the
  // view keeps the offset the click gives).
  list->SetScrollingLength(20000.0f);
  // "Q" has no project of its own and goes on to the next initial, T. The check is only that the
  // click moved the list away from 333, since the exact offsets were tested above.
  for (const char* key : {"^", "#", "C", "T", "Q"}) {
    SCOPED_TRACE(key);
    list->SetScrollOffset(main->PointsToOffset(333.0f));
    ASSERT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, key));
    EXPECT_NE(list->GetScrollOffset(), main->PointsToOffset(333.0f));
  }
  // The initial at the top of the view is the highlighted one, the last
  // initial included.
  const auto bold = [&](const std::string& key) {
    // The highlight is the bold markup around the key's own text, so it can be read from the label
    // without drawing anything.
    auto* label = dynamic_cast<Label*>(alphabet->FindChild(key)->FindChild("ButtonLabel"));
    return label->GetText() == "<b>" + key + "</b>";
  };
  // At 0 a folder is the top row, and "#" is highlighted as the first initial, not "^", although
  // that key also stands for 0. 560 lies between C at 510 and T at 595, so C still holds. 700 is
  // past the last initial, which keeps T.
  for (const auto& [points, key] :
       std::vector<std::pair<float, std::string>>{{0, "#"}, {340, "A"}, {560, "C"}, {700, "T"}}) {
    SCOPED_TRACE(key);
    list->SetScrollOffset(main->PointsToOffset(points));
    // Called directly because no frame runs here that could notice the new offset.
    main->UpdateCurrentLetter();
    EXPECT_TRUE(bold(key));
    for (const char* other : {"#", "A", "B", "C", "T"})
      if (key != other) EXPECT_FALSE(bold(other)) << other;
  }
}

TEST_F(MainMenu, GridColumnsSpreadTheLeftoverWidthOverTheGaps) {
  // The expected numbers follow from a column 200.5 wide. 800 holds 3 columns, and (800 - 200.5) /
  // 2 gives a step of 299.75. 400 falls just short of two columns, while 401 holds exactly two. A
  // width below one column still gives one, with the plain step of 200.5.
  const struct {
    float width;
    int columns;
    float step;
  } rows[] = {{800.0f, 3, 299.75f},
              {400.0f, 1, 200.5f},
              {100.0f, 1, 200.5f},
              {401.0f, 2, 200.5f},
              {1203.0f, 6, 200.5f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    int c = 0;
    float d = 0.0f;
    MainMenuState::GridColumns(row.width, c, d);
    EXPECT_EQ(c, row.columns);
    EXPECT_NEAR(d, row.step, 1e-3f);
  }
}

TEST_F(MainMenu, GridThumbnailsAreThePicturesPILDecodesAndBadOnesKeepThePlaceholder) {
  // The bad ones: text that is not Base64, bytes that are no picture, and a
  // header that declares 20000 x 20000.
  {
    Json::Value root;
    // The library file of SetUp is read back and only three thumbnails are replaced; the other
    // fields stay as they were.
    std::istringstream(ReadText(core->GetVolumeLibrary()->GetFilePath())) >> root;
    root["Projects"]["1st"]["thumbnail"] = "this is not base64!";
    root["Projects"]["2nd"]["thumbnail"] = Thumb("text");
    root["Projects"]["Tiny"]["thumbnail"] = Thumb("huge");
    std::ofstream(core->GetVolumeLibrary()->GetFilePath()) << root;
    ASSERT_TRUE(core->GetVolumeLibrary()->ReloadLibrary());
  }
  // Set before the menu opens, so that its first list is already the grid.
  ConfigManager::SetBoolVariable("useProjectGridView", true);
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  // One task for each of the three good and the three bad thumbnails: a bad one is found out in
  // its task, not while the list is built.
  EXPECT_EQ(main->GetThumbnailTasks(), 6);
  // Three, not six, because a refused thumbnail does not count as shown.
  WaitForThumbnails(main, 3);
  for (const std::string& name : {"1st", "2nd", "Tiny"})
    EXPECT_EQ(MenuTestRig::CountLog("The thumbnail of \"" + name + "\" is not shown"), 1) << name;
  EXPECT_EQ(MenuTestRig::CountLog("a picture of 20000 x 20000 is larger"), 1);
  // A header within what the decoder reads but beyond a thumbnail's size is
  // refused from the header too.
  ThumbnailImage image;
  std::string error;
  EXPECT_FALSE(DecodeThumbnailText(Thumb("big"), 4, image, error));
  EXPECT_NE(error.find("5000 x 5000"), std::string::npos) << error;
  // A refusal must leave no pixels behind, so a caller that looks only at the image finds it
  // empty.
  EXPECT_TRUE(image.pixels.empty());
  // Takes the texture from the material the row's thumbnail is drawn with, so the test sees what
  // would be on screen and not just what was decoded.
  const auto firstTexture = [&](const std::string& row) {
    GUIWidget* thumbnail = main->GetRoot()->FindChild(row)->FindChild("thumbnail");
    return thumbnail->GetRenderProxy().GetMaterial()->GetTextures().front();
  };
  for (const std::string& name : {"1st", "2nd", "Tiny"}) {
    SB::TexturePtr placeholder = firstTexture(name);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->GetWidth(), 64) << name << " keeps the 64 x 64 placeholder";
  }
  for (const std::string& name : {"apple", "banana", "cherry"}) {
    SCOPED_TRACE(name);
    std::string row = name;
    // The fixture files have lower-case names, while the rows are called "Apple", "banana" and
    // "Cherry". Only banana keeps its small first letter.
    row[0] = static_cast<char>(name == "banana" ? 'b' : std::toupper(name[0]));
    SB::TexturePtr texture = firstTexture(row);
    ASSERT_TRUE(texture);
    const std::string expected = ReadText(*s_files / "thumbs" / (name + ".rgba"));
    // This has to be a fatal check: glGetTexImage writes width * height * 4 bytes into a buffer
    // sized from the expected file, and a larger texture would write past its end.
    ASSERT_EQ(static_cast<size_t>(texture->GetWidth() * texture->GetHeight() * 4), expected.size());
    std::string pixels(expected.size(), '\0');
    texture->Bind(0);
    // Rows are packed without padding whatever alignment was set before. Under an alignment of 8,
    // an odd width would add 4 bytes to each row and shift the comparison.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    texture->Unbind();
    // Compared with == inside EXPECT_TRUE, so that a failure prints this message and not two long
    // runs of raw pixels.
    EXPECT_TRUE(pixels == expected) << "the texture differs from PIL's decoding";
  }
}

TEST_F(MainMenu, LateThumbnailsOfAnEarlierListAreDropped) {
  ConfigManager::SetBoolVariable("useProjectGridView", true);
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  WaitForThumbnails(main, 3);
  // The baseline: later counts are taken from here, because the counter runs on over the page's
  // rebuilds.
  const int shown = main->GetThumbnailsShown();
  // Two rebuilds before any completion runs: only the second list's arrive.
  main->RebuildMenuItems();
  main->RebuildMenuItems();
  // WaitForAll finishes the decoding for both lists, but the completions run in Update. The
  // pictures of the first list are therefore ready and waiting when they have to be turned away.
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  // Three and not six: each picture arrives once, for the list that is shown.
  EXPECT_EQ(main->GetThumbnailsShown() - shown, 3);
  // Leaving the stack drops what is still on its way.
  main->RebuildMenuItems();
  TaskManager::GetInstance()->WaitForAll();
  // Popped between the end of decoding and Update, the one moment at which finished pictures are
  // waiting for a page that has left the stack.
  menus->PopState();
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(main->GetThumbnailsShown() - shown, 3);
  MenuTestRig::Step();
}

TEST_F(MainMenu, ExhibitModeListsOnlyTheExhibitsProjectsAndKeepsTheSettingsClosed) {
  // Cherry's notes now contain "exhibit", while the other projects keep "general".
  WriteLibrary("an exhibit piece");
  core->GetScreenSaver()->SetIsExhibitMode(true);
  // The keywords are separated by commas and looked for inside a project's notes; one match is
  // enough. A comma alone still filters but offers nothing to match, so no project is listed.
  const struct {
    const char* keywords;
    std::vector<std::string> projects;
  } rows[] = {
      {"exhibit,nothing", {"Cherry"}},
      {"nothing,Exhibit", {}},   // case matters
      {"exhibit,", {"Cherry"}},  // a trailing comma adds no keyword that matches all
      {",", {}},
      {"",
       {"1st", "2nd", "Apple", "banana", "Cherry", "Tiny",
        "\xC3\x9C"
        "ber"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keywords);
    ConfigManager::SetStringVariable("exhibitModeKeywords", row.keywords);
    // The page of the previous round has to go first: OpenMainMenu expects a stack with the base
    // state alone, and a new page lists with the new keywords.
    MenuTestRig::ResetMenus();
    MainMenuState* main = OpenMainMenu();
    ASSERT_NE(main, nullptr);
    // Folders are listed whatever the keywords are; only projects are filtered.
    std::vector<std::string> expected = {"Lectures", "Shared"};
    expected.insert(expected.end(), row.projects.begin(), row.projects.end());
    EXPECT_EQ(main->GetRowNames(), expected);
  }
  Send("mm_config");
  Send("mm_help");
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
  // The page is neither reopened nor rebuilt here, so the mode must be looked up when the action
  // arrives and not remembered from the opening.
  core->GetScreenSaver()->SetIsExhibitMode(false);
  Send("mm_config");
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_CONFIG);
  // The main menu has to be in front again, or the next check would start from the settings page.
  menus->PopState();
  MenuTestRig::Step();
  Send("mm_help");
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_HELP);
}

// The page in list view and in grid view with the thumbnails arrived.
TEST_F(MainMenu, ThePageMatchesItsReferencesInListAndGridView) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  WaitForThumbnails(main, 3);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectViewMatchesReference(0, "main_menu_list.png");
  Send("icon_view");
  MenuTestRig::Step();
  // Switching the view rebuilds the list, and the new rows wait for their pictures again. The
  // count starts afresh from this call.
  WaitForThumbnails(main, 3);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectViewMatchesReference(0, "main_menu_grid.png");
}

// Every text of the page, in list view and in grid view, lies inside its
// label's box.
TEST_F(MainMenu, EveryShownTextStaysInsideItsWidgetInListAndGridView) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  WaitForThumbnails(main, 3);
  MenuTestRig::ExpectTextInsideWidgets(main->GetRoot(), 0);
  Send("icon_view");
  // icon_view only requests the rebuild. Without this frame the list view would be checked twice
  // and the grid not at all.
  MenuTestRig::Step();
  WaitForThumbnails(main, 3);
  MenuTestRig::ExpectTextInsideWidgets(main->GetRoot(), 0);
}

// ---------------------------------------------------------------------------
// Opening projects.

TEST_F(MainMenu, ClickingARowOpensTheProjectInTheViewer) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  // An unknown name does nothing.
  Send("dense_voxel_action", "No such project");
  // The base state and the main menu: an unknown name pushes nothing.
  EXPECT_EQ(menus->GetStateCount(), 2u);
  ASSERT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, "Tiny"));
  // Base state, main menu, viewer and the project's own menu, all pushed within the click.
  EXPECT_EQ(menus->GetStateCount(), 4u);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_DENSE_VOXEL_ACTION)
      << "the project's menu on top of the viewer";
  EXPECT_EQ(client->GetOpenedProject(), "Tiny");
  EXPECT_TRUE(core->GetCardManager()->GetIsRestoringSharedCard().first);
  VoxelProject* project = core->GetCurrentProject();
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetProjectName(), "Tiny");
  // Channels and frames match the reader set up for the suite, so it is the converted data that
  // was opened and not just an entry of that name.
  EXPECT_EQ(project->GetChannelCount(), 2);
  EXPECT_EQ(project->GetFrameCount(), 3);
  EXPECT_FALSE(display->IsViewVisible(0)) << "the menu makes way for the volume";
  // The viewer's keys, once the volume menu is closed: period and comma
  // step the frames on release.
  menus->PopState();
  ASSERT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_PROJECT_VIEWER);
  MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 0);
  MenuTestRig::KeyAction(GLFW_KEY_PERIOD, GLFW_PRESS);
  EXPECT_EQ(project->GetCurrentFrameId(), 0) << "pressing alone does nothing";
  MenuTestRig::KeyAction(GLFW_KEY_PERIOD, GLFW_RELEASE);
  // Changing the frame may take several Steps. The wait ends after 50, so a load that hangs shows
  // up as a failed check and not as an endless loop.
  for (int i = 0; i < 50 && project->IsBusy(); ++i) MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
  // Key presses and releases in one call, and the release is what steps the frame back.
  MenuTestRig::Key(GLFW_KEY_COMMA);
  for (int i = 0; i < 50 && project->IsBusy(); ++i) MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 0);
  // Popping the viewer closes the projects.
  menus->PopState();
  EXPECT_EQ(core->GetProject(), nullptr);
  EXPECT_EQ(menus->GetWristMenuChannelCount(), 0);
  MenuTestRig::Step();
}

TEST_F(MainMenu, HeldKeypadKeysTurnTheProjectAtOneRadianASecond) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  Send("dense_voxel_action", "Tiny");
  ASSERT_TRUE(menus->IsProjectBaseState());
  // The viewer's keys work while it is the front page.
  menus->PopState();
  ASSERT_TRUE(menus->IsProjectViewerState());
  // The object stays the same for the whole table; each row only sets its rotation anew.
  ITransformation* transformation = core->GetProject()->GetTransformation();
  // Five frames of 0.1 s with the key held make half a second, hence 0.5 radians at one radian a
  // second. In the last row opposite keys are held together and cancel out.
  const struct {
    std::vector<int> keys;
    glm::vec3 axis;
    float angle;
  } rows[] = {
      {{GLFW_KEY_KP_6}, {1, 0, 0}, 0.5f},
      {{GLFW_KEY_KP_4}, {1, 0, 0}, -0.5f},
      {{GLFW_KEY_KP_8}, {0, 1, 0}, 0.5f},
      {{GLFW_KEY_KP_2}, {0, 1, 0}, -0.5f},
      {{GLFW_KEY_KP_7}, {0, 0, 1}, 0.5f},
      {{GLFW_KEY_KP_1}, {0, 0, 1}, -0.5f},
      {{GLFW_KEY_KP_4, GLFW_KEY_KP_6}, {1, 0, 0}, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys.front());
    // The start is deliberately not the identity. glm::rotate(start, angle, axis) multiplies on
    // the right, so the turn goes about the project's own axes. From the identity, a turn about
    // the fixed axes would give the same matrix and pass unnoticed.
    const glm::mat4 start = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 1));
    transformation->SetRotation(start);
    // All keys of the row go down before the first frame, so the pair is held together from the
    // start.
    for (int key : row.keys) MenuTestRig::KeyAction(key, GLFW_PRESS);
    for (int i = 0; i < 5; ++i) MenuTestRig::Step(0.1f);
    for (int key : row.keys) MenuTestRig::KeyAction(key, GLFW_RELEASE);
    MenuTestRig::Step(0.1f);  // released: no more turning
    const glm::mat4 expected = glm::rotate(start, row.angle, row.axis);
    const glm::mat4 got = transformation->GetRotation();
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], expected[c][r], 1e-4f);
  }
}

TEST_F(MainMenu, BuildingTheViewerWhileANarrationPlaysKeepsTheCamera) {
  int resets = 0;
  // The application's handler is replaced by a counter, so a reset can be told apart from a camera
  // that merely happens to stand in its start position. The lambda refers to a local and must be
  // replaced before the test ends.
  core->GetKeyFrameManager()->SetCameraResetHandler([&] { ++resets; });
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  menus->PushState<ProjectViewerMenuState>();
  EXPECT_EQ(resets, 0);
  menus->PopState();
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  menus->PushState<ProjectViewerMenuState>();
  // The same push with the player idle does reset the camera, which shows that the zero above was
  // due to the narration.
  EXPECT_EQ(resets, 1);
  menus->PopState();
  // The application is shared with the other tests, so its camera reset is put back as the
  // handler.
  core->GetKeyFrameManager()->SetCameraResetHandler(
      [app = MenuTestRig::App()] { app->ResetCameraTransformation(); });
  MenuTestRig::Step();
}

TEST_F(MainMenu, TwoProjectSelectionSwapsTheSlotsAndOpensBothSideBySide) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  Send("select_multiple");
  MenuTestRig::Step();
  ASSERT_TRUE(main->IsTwoProjectSelection());
  EXPECT_TRUE(main->GetRoot()->FindChild("ConfirmButton")->IsVisible());
  // Gives an empty text while the number is hidden, so a row that is not chosen can't pass for a
  // chosen one through a leftover text.
  const auto number = [&](const std::string& row) {
    GUIWidget* label = main->GetRoot()->FindChild(row)->FindChild("Number");
    return label->IsVisible() ? dynamic_cast<Label*>(label)->GetText() : std::string();
  };
  // In this mode a click on a project opens nothing: it fills the first slot, and the next click
  // fills the second.
  Send("dense_voxel_action", "Tiny");
  Send("dense_voxel_action", "Apple");
  EXPECT_EQ(main->GetFirstProject(), "Tiny");
  EXPECT_EQ(main->GetSecondProject(), "Apple");
  EXPECT_EQ(number("Tiny"), "1");
  EXPECT_EQ(number("Apple"), "2");
  // The slots take turns, so a third click would fill the first one again.
  EXPECT_TRUE(main->GetNextClickFillsFirst());
  // Confirming with one project chosen does nothing; nothing opened so far.
  EXPECT_EQ(menus->GetStateCount(), 2u);
  // Apple already holds the second slot and is now meant for the first. The two change places, so
  // that the same project never stands in both.
  Send("dense_voxel_action", "Apple");
  EXPECT_EQ(main->GetFirstProject(), "Apple");
  EXPECT_EQ(main->GetSecondProject(), "Tiny");
  EXPECT_EQ(number("Apple"), "1");
  EXPECT_EQ(number("Tiny"), "2");
  // A rebuild keeps the highlights.
  Send("sort_name");
  MenuTestRig::Step();
  // The rebuild made new rows, so the numbers must have been written again from the two chosen
  // names.
  EXPECT_EQ(number("Apple"), "1");
  EXPECT_EQ(number("Tiny"), "2");
  // Swap back so that Tiny is opened with Tiny attached... choose Tiny first.
  Send("first_project");
  // The first_project action has just pointed the next click at the first slot. Tiny stands in the
  // second, so this click swaps the two once more.
  Send("dense_voxel_action", "Tiny");
  EXPECT_EQ(main->GetFirstProject(), "Tiny");
  EXPECT_EQ(main->GetSecondProject(), "Apple");
  // The attached project: point its entry at the tiny project too.
  VolumeLibrary::LibraryEntry apple = core->GetVolumeLibrary()->GetEntry("Apple");
  // Apple's own file is only a placeholder and could not be opened. With its path changed, one
  // converted project serves under both names.
  apple.path = (s_files->Path() / "tiny").string();
  core->GetVolumeLibrary()->PutEntry(apple, "", false);
  ASSERT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, "ConfirmButton"));
  EXPECT_TRUE(menus->IsProjectBaseState());
  ASSERT_NE(core->GetCurrentProject(), nullptr);
  EXPECT_EQ(core->GetCurrentProject()->GetProjectName(), "Tiny");
  ASSERT_NE(core->GetAttachedProject(), nullptr);
  EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), "Apple");
  EXPECT_TRUE(core->GetAttachedProject()->GetIsBound());
  EXPECT_EQ(client->GetAttachedProject(), "Apple");
  // Writes the usual library again, so Apple's entry points to its own file once more.
  WriteLibrary();
}

TEST_F(MainMenu, SwitchingWithAProjectOpenAsksAndSaveAndExitStoresTheSettings) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  Send("dense_voxel_action", "Tiny");
  ASSERT_TRUE(menus->IsProjectBaseState());
  // Kept to tell later whether the very same project object is still open.
  VoxelProject* first = core->GetCurrentProject();
  RenderSchemes::Render* render = first->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  const bool was = render->IsOptionEnabled("MAXPROJECTION");
  // The option is turned to the opposite of its present value, so finding it so after reopening
  // can't be due to the default.
  render->EnableOption("MAXPROJECTION", !was, true);
  // The projects button: the main menu above the viewer.
  GUIAction projects;
  projects.action = "projects";
  projects.active = true;
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(projects, 2);
  // This is a new page on top of the viewer, with the project still open below it. That open
  // project is what makes the next choice ask first.
  auto* second = dynamic_cast<MainMenuState*>(menus->GetFrontState());
  ASSERT_NE(second, nullptr);
  display->SetViewVisible(0, true);
  MenuTestRig::Step();
  // The depth is noted before the prompt appears, as the measure for a cancel that leaves the
  // stack alone.
  const size_t depth = menus->GetStateCount();
  // Cancel changes nothing.
  Send("dense_voxel_action", "Tiny");
  ASSERT_TRUE(display->IsViewVisible(7)) << "the save prompt";
  // The first option of the prompt is the cancel, and the third, used further down, is Save &
  // Exit. The prompt has its own root and is clicked in view 7.
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option1Button"));
  MenuTestRig::Step();
  EXPECT_EQ(menus->GetStateCount(), depth);
  // Comparing the pointers shows that the project was not closed and opened again behind the
  // prompt.
  EXPECT_EQ(core->GetCurrentProject(), first);
  // Save & Exit: the settings go into the project's store, a message shows
  // for a second, and the project opens anew.
  Send("dense_voxel_action", "Tiny");
  ASSERT_TRUE(display->IsViewVisible(7));
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option3Button"));
  MenuTestRig::Step();
  EXPECT_TRUE(menus->IsProjectBaseState());
  // Only the presence of a project is checked. A new one may lie at the old address, so comparing
  // it with the earlier pointer would prove nothing.
  EXPECT_NE(core->GetCurrentProject(), nullptr);
  auto* title = dynamic_cast<Label*>(menus->GetPromptRoot()->FindChild("promptTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), "Settings saved");
  // The tolerance leaves room for the frame that has run since the message came up.
  EXPECT_NEAR(menus->GetPromptTimer(), 1.0f, 0.1f);
  // The reopened project read the stored option back from its store.
  RenderSchemes::Render* reopened =
      core->GetCurrentProject()->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->IsOptionEnabled("MAXPROJECTION"), !was);
  // While connected only the names go out.
  client->SetState(MultiplayerClient::Connected);
  GUIAction again = projects;
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(again, 2);
  auto* third = dynamic_cast<MainMenuState*>(menus->GetFrontState());
  ASSERT_NE(third, nullptr);
  const size_t before = menus->GetStateCount();
  third->OpenProject("Apple", "banana");
  EXPECT_EQ(client->GetOpenedProject(), "Apple");
  EXPECT_EQ(client->GetAttachedProject(), "banana");
  EXPECT_EQ(menus->GetStateCount(), before) << "nothing is pushed: the session opens it";
  client->SetState(MultiplayerClient::Offline);
}

TEST_F(MainMenu, RelinkSavesTheLibraryWithTheNewPathAndRestoresTheWorkingFolder) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  // The responders below change the working folder of the process, as a system file dialog can.
  // Comparing with this path after each call shows that the menu puts it back, whether the dialog
  // was cancelled, refused or accepted.
  const fs::path cwd = fs::current_path();
  const std::string libraryBefore = ReadText(core->GetVolumeLibrary()->GetFilePath());
  // Cancelled: nothing changes.
  SB::Platform::SetFileDialogResponder([](const SB::Platform::FileDialogRequest&) {
    fs::current_path(fs::temp_directory_path());
    return FileDialogResult{};
  });
  Send("bad_dense_voxel_path", "Apple");
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(ReadText(core->GetVolumeLibrary()->GetFilePath()), libraryBefore);
  // Not a project file: named, the library unchanged.
  const fs::path notProject = Touch("notes.json");
  // The file fits the dialog's filter by its ending, but it holds only the placeholder text. The
  // refusal must therefore come from looking into the file and not from its name.
  SB::Platform::SetFileDialogResponder([&](const SB::Platform::FileDialogRequest& request) {
    EXPECT_EQ(request.filter, (std::vector<std::string>{"Project file (*.json)", "*.json"}));
    fs::current_path(fs::temp_directory_path());
    return FileDialogResult{notProject.string(), true};
  });
  MenuTestRig::ClearLog();
  Send("bad_dense_voxel_path", "Apple");
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(MenuTestRig::CountLog(notProject.string() + " is not a project file"), 1);
  EXPECT_EQ(ReadText(core->GetVolumeLibrary()->GetFilePath()), libraryBefore);
  // A project: stored in the library file.
  fs::path projectFile;
  // The name of the project file inside the converted folder is not assumed: the first file that
  // the project check accepts is taken.
  for (const auto& item : fs::recursive_directory_iterator(s_files->Path() / "tiny"))
    if (projectFile.empty() && item.is_regular_file() &&
        ProjectIO::IsAProjectFile(item.path().string()))
      projectFile = item.path();
  ASSERT_FALSE(projectFile.empty());
  SB::Platform::SetFileDialogResponder([&](const SB::Platform::FileDialogRequest&) {
    fs::current_path(fs::temp_directory_path());
    return FileDialogResult{projectFile.string(), true};
  });
  Send("bad_dense_voxel_path", "Apple");
  EXPECT_EQ(fs::current_path(), cwd);
  // No frame has run since the action, so the rebuild is still only requested.
  EXPECT_TRUE(main->IsRebuildRequested());
  // The file is read again from disk, because an entry changed only in memory would be lost at the
  // next start. The other entry and the version must have survived the saving.
  Json::Value root;
  std::istringstream(ReadText(core->GetVolumeLibrary()->GetFilePath())) >> root;
  EXPECT_EQ(root["Projects"]["Apple"]["path"].asString(), projectFile.string());
  EXPECT_EQ(root["Projects"]["banana"]["path"].asString(), (*s_files / "banana.vlg").string());
  EXPECT_EQ(root["Version"].asString(), "1.2");
  // An unknown name: no dialog at all.
  bool asked = false;
  // The flag is the evidence here: an unknown name has no entry to repair, so the dialog must not
  // open.
  SB::Platform::SetFileDialogResponder([&](const SB::Platform::FileDialogRequest&) {
    asked = true;
    return FileDialogResult{};
  });
  Send("bad_dense_voxel_path", "No such project");
  EXPECT_FALSE(asked);
}

TEST_F(MainMenu, ProjectsAndPresentationsSwitchAndTheTwoProjectToggle) {
  MainMenuState* main = OpenMainMenu();
  ASSERT_NE(main, nullptr);
  const auto text = [&](const char* name) {
    return dynamic_cast<Label*>(main->GetRoot()->FindChild(name))->GetText();
  };
  Send("select_multiple");
  // The label names what the next click will do, not the present state: while two projects are
  // being chosen it offers to open one.
  EXPECT_EQ(text("TwoVolumeLabel"), "Open one project");
  Send("dense_voxel_action", "Apple");
  Send("projects_presentations_switch");
  // Switching to the presentations ends the choice of two projects, and the confirm button goes
  // with it.
  EXPECT_FALSE(main->IsTwoProjectSelection());
  EXPECT_EQ(text("ProjectsPresentationsLabel"), "Projects");
  EXPECT_FALSE(main->GetRoot()->FindChild("ConfirmButton")->IsVisible());
  Send("select_multiple");
  EXPECT_FALSE(main->IsTwoProjectSelection()) << "no two-project choice for presentations";
  EXPECT_EQ(text("TwoVolumeLabel"), "Open two projects");
  MenuTestRig::Step();
  EXPECT_TRUE(main->GetRowNames().empty()) << "no presentations in this library";
  Send("projects_presentations_switch");
  MenuTestRig::Step();
  EXPECT_EQ(text("ProjectsPresentationsLabel"), "Narrations");
  // Apple was chosen before the first switch. Its name outlasts both switches, although the mode
  // it was chosen in has ended.
  EXPECT_EQ(main->GetFirstProject(), "Apple") << "the chosen names stay";
  EXPECT_EQ(main->GetRowNames(), kAscending);
}

// ---------------------------------------------------------------------------
// The value labels and the thumbnail decoder.

TEST(MenuValueFormat, LabelsShowTheDisplayValueAsTheMenusPrintIt) {
  RenderSchemes::Render::Slider<float> plain;
  // The text is cut to five characters, sign and point included, and not rounded: 123.456 gives
  // "123.4", -0.5 gives "-0.50" and 1234.5 keeps a bare point.
  for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{{0.5f, "0.500"},
                                                                              {12.25f, "12.25"},
                                                                              {123.456f, "123.4"},
                                                                              {-0.5f, "-0.50"},
                                                                              {1234.5f, "1234."},
                                                                              {0.1234f, "0.123"},
                                                                              {0.0f, "0.000"}}) {
    plain.value = value;
    EXPECT_EQ(FormatMenuFloat(plain), text) << value;
  }
  RenderSchemes::Render::Slider<float> log;
  // On a log scale the slider holds the natural logarithm and the label shows e to that power, so
  // log(2) reads "2.000".
  log.logScale = true;
  log.value = std::log(2.0f);
  EXPECT_EQ(FormatMenuFloat(log), "2.000");
  // With unit set, the label shows where the value lies in its range as a fraction, measured after
  // the logarithm has been undone.
  log.unit = true;
  log.min = 0.0f;  // e^0 = 1
  log.max = std::log(5.0f);
  EXPECT_EQ(FormatMenuFloat(log), "0.250");  // (2 - 1) / (5 - 1)
  // The fraction would be (9 - 1) / (5 - 1) = 2, and it is limited to 1.
  log.value = std::log(9.0f);
  EXPECT_EQ(FormatMenuFloat(log), "1.000") << "at most 1";
  RenderSchemes::Render::Slider<glm::vec2> v2;
  v2.value = {0.25f, 7.0f};
  EXPECT_EQ(FormatMenuVec2Component(v2, 1), "7.000");
  RenderSchemes::Render::Slider<glm::vec3> v3;
  v3.value = {1, 2, 3};
  // The scale applies to each component by itself: the first one is 1, and e^1 = 2.71828 is cut to
  // "2.718".
  v3.logScale = true;
  EXPECT_EQ(FormatMenuVec3Component(v3, 0), "2.718");
  RenderSchemes::Render::Slider<glm::vec4> v4;
  // Cut and not rounded, so 99.999 does not become 100.
  v4.value = {0, 0, 0, 99.999f};
  EXPECT_EQ(FormatMenuVec4Component(v4, 3), "99.99");
  EXPECT_EQ(FloatToMenuText(0.5f), "0.500 ");
  EXPECT_EQ(FloatToMenuText(2.0f), "2.000 ");
  // Written out, this number has 31 digits before the point. The text must still end in its space,
  // however long the number is.
  EXPECT_EQ(FloatToMenuText(-1e30f).back(), ' ');
  EXPECT_EQ(IntToMenuText(0), "0");
  EXPECT_EQ(IntToMenuText(-42), "-42");
  // Voxel values: 8 and 16-bit data as the integers they stand for.
  const struct {
    // A value from 0 to 1 is scaled to the largest integer of its depth and rounded: 0.5 * 255 =
    // 127.5 gives "128", and 0.5 * 65535 = 32767.5 gives "32768". For 32 bits, and for a depth of
    // 0, the number is printed as a float.
    float normalised;
    int bits;
    const char* text;
  } data[] = {{0.5f, 8, "128"},    {1.0f, 8, "255"},      {0.0f, 16, "0"},    {0.5f, 16, "32768"},
              {1.0f, 16, "65535"}, {0.25f, 32, "0.250 "}, {0.5f, 0, "0.500 "}};
  for (const auto& row : data)
    EXPECT_EQ(DataValueToMenuText(row.normalised, row.bits), row.text) << row.bits;
}

TEST(LibraryThumbnails, TheDecoderRefusesWhatIsNotAThumbnailBeforeAllocating) {
  std::string bytes;
  // Padding may be left out, but what is there must be right: "TWE" and "TWE=" both give "Ma",
  // while "TWE===" fails. A single character carries 6 bits, too few for a byte. Line ends, spaces
  // and an equals sign in the middle are refused and not skipped.
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } base64[] = {{"", true, ""},         {"TWFu", true, "Man"}, {"TWE=", true, "Ma"},
                {"TWE", true, "Ma"},    {"TQ==", true, "M"},   {"TQ", true, "M"},
                {"T", false, ""},       {"TW=u", false, ""},   {"TWFu\n", false, ""},
                {"TWE===", false, ""},  {"T===", false, ""},   {"TW E", false, ""},
                {"TWFu====", false, ""}};
  for (const auto& row : base64) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DecodeStrictBase64(row.text, bytes), row.ok);
    // The same string is used for the whole table, so this also shows that a refusal clears the
    // result of the row before.
    EXPECT_EQ(bytes, row.bytes);
  }
  ThumbnailImage image;
  std::string error;
  EXPECT_FALSE(DecodeThumbnailText("not base64!", 4, image, error));
  EXPECT_NE(error.find("not Base64"), std::string::npos);
  // This text is well-formed Base64, so it gets past the first check and fails only when its bytes
  // are looked at as a picture.
  EXPECT_FALSE(DecodeThumbnailText("aGVsbG8gd29ybGQ=", 4, image, error));
  EXPECT_NE(error.find("not a picture"), std::string::npos);
  EXPECT_TRUE(image.pixels.empty());
  // The inputs fuzzing found (a first byte choosing text or bytes, as the
  // fuzz target reads them): each is refused, none allocates much.
  const auto folder = VelmoraTest::SourceDir() / "fuzz/regressions/library-thumbnail";
  // Counted because a loop over an empty folder would pass without having tested anything.
  int replayed = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string input = VelmoraTest::ReadFileBytes(item.path());
    // The first byte is the choice and the rest is the input, so an empty file could not be split
    // below.
    ASSERT_FALSE(input.empty());
    const std::string rest = input.substr(1);
    // The lowest bit of the first byte decides: an odd byte sends the rest to the picture decoder
    // directly, an even one through Base64 first.
    const bool ok = (input[0] & 1) ? DecodeThumbnailBytes(rest, 4, image, error)
                                   : DecodeThumbnailText(rest, 4, image, error);
    EXPECT_FALSE(ok) << item.path();
    EXPECT_FALSE(error.empty()) << item.path();
    ++replayed;
  }
  EXPECT_GE(replayed, 2);
}
