// The supplemental display in a running application (window and GL context
// under Xvfb): slides of an active folder of pictures made by PIL, framed on
// the room screen's 3:2 canvas, stepping and wrapping, pictures that cannot
// be shown, a live session that shares instead of showing and skips video
// slides, and shared names from peers that try to name a place.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/MP4Decoder.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "cards/CardRecord.h"
#include "supplemental-display/SupplementalFileManager.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs SupplementalFileManager inside the started application and judges it by the room's raster
// and display state, the reported image name and the log. A test writes its files first and then
// calls Activate, since the library lists the folder at that point; after that it picks a slide by
// index or a picture by path. Offline, the picture goes straight to the room screen. In a
// connected session it passes through the task manager to the client, and the display follows the
// name held in WorldState, which the tests set by hand in the server's place. The core outlives a
// single test, so SetUp and TearDown put back the session state, the shared image and the folder.
const bool kSupplementalHome = VelmoraTest::RegisterPrivateHome();

class SupplementalDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MenuTestRig::Start(); }
  static void TearDownTestSuite() { MenuTestRig::Stop(); }
  void SetUp() override {
    // A skip here leaves the member pointers null, and gtest still calls TearDown, which is why
    // TearDown asks IsRunning again before it touches them.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    files = core->GetSupplementalFileManager();
    library = core->GetSupplementalLibrary();
    room = core->GetRoom();
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    MenuTestRig::ResetMenus();
    folder = ProgramData("supplemental/slides");
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    client->SetState(MultiplayerClient::Offline);
    // The shared name goes before the display is blanked; left in WorldState, it would still be
    // there for the next test's updates to follow.
    core->GetWorldState()->SetSupplementalImage("", SB::FileHandle());
    files->SetDisplayImage(std::string());
    fs::remove_all(folder);
    Activate();
  }
  static fs::path ProgramData(const std::string& relative) {
    return fs::path(
        SB::FileSystem::GetAbsolutePath(relative, SB::Location::ProgramData).string());
  }
  // Red pictures of the given sizes, written by PIL.
  void Pictures(const std::vector<std::pair<std::string, std::pair<int, int>>>& pictures) {
    // Sizes are width, then height. The fill colour is the one IsRed compares with, so the two
    // must change together.
    std::string script = "from PIL import Image\n";
    for (const auto& [name, size] : pictures)
      script += "Image.new('RGB', (" + std::to_string(size.first) + ", " +
                std::to_string(size.second) + "), (200, 10, 20)).save('" +
                (folder / name).string() + "')\n";
    VelmoraTest::WriteFileBytes(folder / "make.py", script);
    const VelmoraTest::CommandResult made =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + (folder / "make.py").string() + "' 2>&1");
    // ASSERT_EQ fails by returning, so this helper has to stay void.
    ASSERT_EQ(made.status, 0) << made.output;
    // The script lies in the slides folder itself and has to be gone before Activate lists it, or
    // it could count as a slide.
    fs::remove(folder / "make.py");
  }
  // The library lists the folder again; the next update goes blank.
  void Activate() {
    // The saved library file is removed before the reload, so the list comes from the folder as it
    // is now and not from an earlier test.
    fs::remove(ProgramData("supplementalLibrary.json"));
    library->ReloadLibrary();
    library->SetActiveFilesList("slides");
    files->Update(0.0f);
  }
  // The share tasks finish and hand their picture to the session client
  // (no server here: the shared name comes back as the server would send
  // it); the display follows it at the next update.
  void Shared(const std::string& name) {
    // Clearing first makes the count below cover just the share tasks waited for here.
    MenuTestRig::ClearLog();
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(MenuTestRig::CountLog("cannot be shared"), 0);
    // WorldState must hold no name at this point; one left from an earlier share would be
    // displayed and fail the next check.
    files->Update(0.0f);
    EXPECT_EQ(files->GetDisplayImageName(), "") << "nothing shows before the session answers";
    core->GetWorldState()->SetSupplementalImage(name, SB::FileHandle());
    files->Update(0.0f);
  }
  // View 7 is the session warning; the click on its button passes the same number.
  bool PromptShown() const { return MenuTestRig::Display()->GetViewVisible(7); }
  // The colour at a point of the screen's current picture (rows bottom-up).
  const uint8_t* Pixel(int x, int y) const {
    // Three bytes a pixel, so x = 4 starts 12 bytes into the row; y = 0 is the bottom row.
    return room->GetKeptRaster().GetScanLinePtr(y) + 3 * x;
  }
  bool IsRed(int x, int y) const { return Pixel(x, y)[0] == 200 && Pixel(x, y)[1] == 10; }
  bool IsBlack(int x, int y) const {
    return Pixel(x, y)[0] == 0 && Pixel(x, y)[1] == 0 && Pixel(x, y)[2] == 0;
  }

  // Borrowed from the core in SetUp; the fixture never deletes them.
  Core* core = nullptr;
  SupplementalFileManager* files = nullptr;
  SupplementalLibrary* library = nullptr;
  RoomManager* room = nullptr;
  MultiplayerClient* client = nullptr;
  fs::path folder;
};

}  // namespace

TEST_F(SupplementalDisplay, SlidesAreFramedOnTheScreensCanvasAndTheIndexWraps) {
  // The three shapes cover each way to reach 3:2. 300x100 is too wide, so the canvas grows to 300
  // * 2 / 3 = 200 rows with bands of 50; 100x100 is too narrow and gets 150 columns with bands of
  // 25; 150x100 fits as it is.
  Pictures({{"a.png", {300, 100}}, {"b.png", {100, 100}}, {"c.png", {150, 100}}});
  Activate();
  ASSERT_EQ(library->GetActiveFilesList().size(), 3u);
  // The blank position is one past the last slide, so its index equals the number of files.
  EXPECT_EQ(files->GetSlideIndex(), 3) << "a changed folder starts blank";

  const struct {
    int index;
    glm::ivec3 canvas;
    glm::ivec2 at;  // where the picture's first pixel lies
    glm::ivec2 size;
  } frames[] = {{0, {300, 200, 1}, {0, 50}, {300, 100}},
                {1, {150, 100, 1}, {25, 0}, {100, 100}},
                {2, {150, 100, 1}, {0, 0}, {150, 100}}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.index);
    files->SetSlideIndex(frame.index);
    EXPECT_EQ(files->GetSlideIndex(), frame.index);
    // Slides come in name order, so index 1 is 'a' + 1, which is b.png.
    EXPECT_EQ(files->GetDisplayImageName(), std::string(1, 'a' + frame.index) + ".png");
    EXPECT_EQ(room->GetDisplayState(), 1);
    ASSERT_EQ(room->GetKeptRaster().GetSize(), frame.canvas);
    // The last pixel is inclusive: {0, 50} + {300, 100} - 1 = {299, 149}, so row 150 must already
    // be black.
    const glm::ivec2 last = frame.at + frame.size - 1;
    EXPECT_TRUE(IsRed(frame.at.x, frame.at.y));
    EXPECT_TRUE(IsRed(last.x, last.y));
    // A side without a band is skipped, because its neighbouring pixel would lie outside the
    // raster.
    if (frame.at.y > 0) EXPECT_TRUE(IsBlack(frame.at.x, frame.at.y - 1));
    if (last.y + 1 < frame.canvas.y) EXPECT_TRUE(IsBlack(last.x, last.y + 1));
    if (frame.at.x > 0) EXPECT_TRUE(IsBlack(frame.at.x - 1, frame.at.y));
    if (last.x + 1 < frame.canvas.x) EXPECT_TRUE(IsBlack(last.x + 1, last.y));
  }

  // The blank position, a negative index and a wrap past it.
  const struct {
    // With three slides, -1 steps back from the first slide to the blank at 3. Past the blank the
    // index starts over at 0 and is not taken modulo: 5 gives 0, where 5 % 4 would give 1.
    int index, slide;
    const char* shown;
  } steps[] = {{3, 3, ""}, {1, 1, "b.png"}, {-1, 3, ""}, {5, 0, "a.png"}, {4, 0, "a.png"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.index);
    files->SetSlideIndex(step.index);
    EXPECT_EQ(files->GetSlideIndex(), step.slide);
    EXPECT_EQ(files->GetDisplayImageName(), step.shown);
    EXPECT_EQ(room->GetDisplayState(), *step.shown ? 1 : 0);
  }
}

TEST_F(SupplementalDisplay, MissingFilesChangeNothingAndOtherKindsBlank) {
  // huge.png is a well-formed PNG and fails by its size, while empty.png and text.png below have
  // nothing to decode.
  Pictures({{"a.png", {30, 20}}, {"huge.png", {8200, 2}}});
  VelmoraTest::WriteFileBytes(folder / "photo.jpg", "a picture of another kind");
  VelmoraTest::WriteFileBytes(folder / "empty.png", "");
  VelmoraTest::WriteFileBytes(folder / "text.png", "not a PNG at all");
  Activate();
  files->SetDisplayImage("supplemental/slides/a.png");
  ASSERT_EQ(files->GetDisplayImageName(), "a.png");
  // 30x20 is already 3:2, so the canvas has no bands; its size is the mark that a failed picture
  // left the raster alone.
  const glm::ivec3 shown = room->GetKeptRaster().GetSize();
  files->SetDisplayImage("supplemental/slides/missing.png");
  EXPECT_EQ(files->GetDisplayImageName(), "a.png");
  // Pictures that cannot be shown are reported; the screen keeps its own.
  for (const char* bad : {"empty.png", "text.png", "huge.png"}) {
    SCOPED_TRACE(bad);
    MenuTestRig::ClearLog();
    files->SetDisplayImage(std::string("supplemental/slides/") + bad);
    EXPECT_EQ(files->GetDisplayImageName(), "a.png");
    EXPECT_EQ(room->GetDisplayState(), 1);
    EXPECT_EQ(room->GetKeptRaster().GetSize(), shown);
    EXPECT_EQ(MenuTestRig::CountLog(std::string(bad) + " cannot be shown"), 1);
  }
  // Unlike missing.png this file exists, so the request is taken up and ends in a blank screen
  // instead of keeping a.png.
  files->SetDisplayImage("supplemental/slides/photo.jpg");
  EXPECT_EQ(files->GetDisplayImageName(), "");
  EXPECT_EQ(room->GetDisplayState(), 0);
  // An empty path is the folder itself: blank.
  files->SetDisplayImage("supplemental/slides/a.png");
  files->SetDisplayImage(std::string());
  EXPECT_EQ(files->GetDisplayImageName(), "");
}

TEST_F(SupplementalDisplay, ACardFileShowsItsStoredPicture) {
  Pictures({{"p.png", {64, 48}}});
  CardRecord card;
  card.m_projectName = "Blob";
  const std::string png = VelmoraTest::ReadFileBytes(folder / "p.png");
  card.m_imageDataFull =
      Base64Encode(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  // With p.png gone the card is the folder's one slide, so index 0 must be the card and the pixels
  // can come from nowhere but its stored image.
  fs::remove(folder / "p.png");
  ASSERT_TRUE(CardManager::SaveCardToFile(card, (folder / "view.vlc").string()));
  Activate();
  files->SetSlideIndex(0);
  EXPECT_EQ(files->GetDisplayImageName(), "view.vlc");
  // 64x48 is narrower than 3:2: the canvas is 48 * 3 / 2 = 72 wide, with (72 - 64) / 2 = 4 black
  // columns on each side, so column 3 is black and column 4 red.
  EXPECT_EQ(room->GetKeptRaster().GetSize(), glm::ivec3(72, 48, 1));
  EXPECT_TRUE(IsRed(4, 0));
  EXPECT_TRUE(IsBlack(3, 0));
}

TEST_F(SupplementalDisplay, ALiveSessionSharesPicturesAndSkipsVideoSlides) {
  Pictures({{"a.png", {30, 20}}, {"d.png", {40, 20}}});
  // The contents are plain text, so these count as videos by their extension alone. Sorted by name
  // they take slides 1 and 2, between the two pictures.
  VelmoraTest::WriteFileBytes(folder / "b.mp4", "video one");
  VelmoraTest::WriteFileBytes(folder / "c.mp4", "video two");
  Activate();
  ASSERT_EQ(library->GetActiveFilesList().size(), 4u);
  client->SetState(MultiplayerClient::Connected);
  files->SetSlideIndex(1);
  EXPECT_EQ(files->GetSlideIndex(), 3) << "both videos stepped over";
  EXPECT_TRUE(PromptShown());
  // Shared, not shown, until the session's answer arrives.
  EXPECT_EQ(files->GetDisplayImageName(), "");
  Shared("d.png");
  EXPECT_EQ(files->GetDisplayImageName(), "d.png");
  // 40 * 2 / 3 is 26.67, rounded to 27 rows.
  EXPECT_EQ(room->GetKeptRaster().GetSize(), glm::ivec3(40, 27, 1));

  // "Do Not Warn" silences the prompt for good.
  ASSERT_TRUE(MenuTestRig::Click(core->GetMenuStateMachine()->GetPromptRoot(), 7,
                                 "Option1Button"));
  TaskManager::GetInstance()->Update();
  EXPECT_FALSE(PromptShown());
  // False steps backwards: from 2 over both videos to slide 0, where the forward step above went
  // from 1 to 3.
  files->SetSlideIndex(2, false);
  EXPECT_EQ(files->GetSlideIndex(), 0);
  EXPECT_FALSE(PromptShown());
  // d.png is still the shared name; it is cleared and the display updated so that Shared can see
  // an empty screen before the answer.
  core->GetWorldState()->SetSupplementalImage("", SB::FileHandle());
  files->Update(0.0f);
  Shared("a.png");
  EXPECT_EQ(files->GetDisplayImageName(), "a.png");
}

TEST_F(SupplementalDisplay, SharedNamesThatNameAPlaceAreRefused) {
  Pictures({{"a.png", {30, 20}}});
  Activate();
  const std::string bytes = VelmoraTest::ReadFileBytes(folder / "a.png");
  client->SetState(MultiplayerClient::Connected);
  // A parent path, a subfolder, a backslash path and a bare parent name. The bytes sent with each
  // are a valid picture, so the name is the sole ground for refusal.
  for (const char* name : {"../escape.png", "sub/escape.png", "..\\escape.png", ".."}) {
    SCOPED_TRACE(name);
    SB::FileHandle image(new SB::MemoryFileAppenable(), "shared");
    image.Write(bytes.data(), bytes.size());
    core->GetWorldState()->SetSupplementalImage(name, image);
    MenuTestRig::ClearLog();
    files->Update(0.0f);
    EXPECT_EQ(files->GetDisplayImageName(), "");
    EXPECT_EQ(MenuTestRig::CountLog("is refused"), 1);
    // The name is unchanged in WorldState, so a second update must not log it again.
    files->Update(0.0f);
    EXPECT_EQ(MenuTestRig::CountLog("is refused"), 1) << "reported once";
  }
  // The refusal has to come before anything is written to disk.
  EXPECT_FALSE(fs::exists(ProgramData("escape.png")));
  EXPECT_FALSE(fs::exists(ProgramData("").parent_path() / "escape.png"));
  // A plain name with the bytes of a peer is shown from those bytes.
  SB::FileHandle image(new SB::MemoryFileAppenable(), "shared");
  image.Write(bytes.data(), bytes.size());
  // No peer.png exists in the folder, so the picture has to come from the handle.
  core->GetWorldState()->SetSupplementalImage("peer.png", image);
  files->Update(0.0f);
  EXPECT_EQ(files->GetDisplayImageName(), "peer.png");
  EXPECT_EQ(room->GetKeptRaster().GetSize(), glm::ivec3(30, 20, 1));
}

TEST_F(SupplementalDisplay, AVideoSlidePlaysOnTheScreen) {
  // The test pattern changes over time, which the comparison of two pictures below depends on.
  const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -pix_fmt yuv420p '" +
      (folder / "clip.mp4").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  Activate();
  MP4Decoder* video = core->GetMP4Decoder();
  files->SetSlideIndex(0);
  EXPECT_EQ(files->GetDisplayImageName(), "clip.mp4");
  ASSERT_TRUE(video->IsOpen());
  EXPECT_TRUE(video->GetIsPlaying());
  // The decoder works ahead on its own thread: frames until a picture is up.
  for (int i = 0; i < 400 && !video->GetShownPicture().Valid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MenuTestRig::Step(0.0f);
  }
  const Raster first = video->GetShownPicture();
  ASSERT_TRUE(first.Valid());
  const double start = video->GetClock();
  // Half a second is five frames at 10 a second, and still inside the one-second clip when the
  // start is near zero.
  for (int i = 0; i < 400 && video->GetClock() < start + 0.5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MenuTestRig::Step(0.02f);
  }
  const Raster later = video->GetShownPicture();
  ASSERT_TRUE(later.Valid());
  EXPECT_EQ(later.GetSize(), first.GetSize());
  EXPECT_NE(std::string(reinterpret_cast<const char*>(first.GetData()), first.GetDataSize()),
            std::string(reinterpret_cast<const char*>(later.GetData()), later.GetDataSize()))
      << "the picture moves on";
  // In a live session a video is not shown.
  files->SetDisplayImage(std::string());
  // Blanking the display also closes the decoder, so the check after connecting starts from a
  // closed one.
  EXPECT_FALSE(video->IsOpen());
  client->SetState(MultiplayerClient::Connected);
  // The same file opened offline above, so the session state makes the difference.
  files->SetDisplayImage("supplemental/slides/clip.mp4");
  EXPECT_FALSE(video->IsOpen());
  EXPECT_EQ(files->GetDisplayImageName(), "");
}
