// The display-mode selector's monitor panel and its unattended modes in a
// running engine (Xvfb): the mouse mapping, the GUI actions with and without
// a high-quality capture, message timing, the title's style and text, the
// picture of the view as a PNG in the Pictures folder, and the automatic
// headset binding and dashboard reports on an injected clock, against the
// scripted OpenVR runtime and a scripted dashboard.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../SBFramework/SBVR/FakeOculus.h"
#include "../SBFramework/SBVR/FakeOpenVR.h"
#include "Application/ExecutionDriver.h"
#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Projects/VoxelProject.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"
#include "platform/Dashboard.h"
#include "support/TestSupport.h"

namespace {

// Runs the display-mode selector inside a started engine and checks its state, message and outside
// calls. The Panel fixture starts the driver, wraps the device factories so that attempts are
// counted, and sends GUI actions through the event channel. Tick moves a test clock and updates
// the selector with the same step; attempts and dashboard requests are stamped with that clock, so
// whole lists of times can be compared. Work handed to the task manager shows its result only
// after WaitForAll and Update. The private home is registered during static initialisation, ahead
// of the tests, and the PanelGeometry tests need no engine.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using SB::VR::IVR;

// Answers every dashboard request as told and writes each down with the
// test clock's time.
class ScriptedDashboard : public Platform::IDashboard {
 public:
  // The object installs itself as the process's dashboard and removes itself when destroyed, so
  // just one should live at a time. It keeps a pointer to the clock, which must outlive it.
  explicit ScriptedDashboard(const float* clock) : m_clock(clock) { Platform::SetDashboard(this); }
  ~ScriptedDashboard() override { Platform::SetDashboard(nullptr); }
  Platform::DashboardAnswer Send(const Platform::DashboardRequest& request) override {
    // The request is written down before the answer is made, so failed requests are counted too.
    sent.push_back({*m_clock, request});
    Platform::DashboardAnswer answer;
    answer.ok = !failEverything;
    answer.error = failEverything ? "scripted outage" : "";
    // Only the commands request gets a body. The other kinds are answered with success or failure
    // alone.
    if (request.kind == "commands") answer.body = commands;
    return answer;
  }
  std::vector<float> TimesOf(const std::string& kind) const {
    std::vector<float> times;
    for (const auto& [time, request] : sent)
      if (request.kind == kind) times.push_back(time);
    return times;
  }
  // The search runs from the newest request back and gives null if the kind was never sent. The
  // pointer leads into the vector, so the next Send may leave it dangling.
  const Platform::DashboardRequest* Last(const std::string& kind) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->second.kind == kind) return &it->second;
    return nullptr;
  }
  bool failEverything = false;
  std::string commands;
  std::vector<std::pair<float, Platform::DashboardRequest>> sent;

 private:
  const float* m_clock;
};

// A headset back end whose stream client comes and goes as told.
class StreamingVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return HW_VIVE; }
  bool IsRemoteStreamConnected() override { return connected; }
  // Reading clears the flag, so a departure is reported to one caller once, and a second read in
  // the same frame would get false.
  bool WasRemoteStreamConnected() override {
    const bool was = justLeft;
    justLeft = false;
    return was;
  }
  bool connected = false;
  bool justLeft = false;
};

// The processes whose parent is this one.
int ChildProcesses() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no readable stat line, and a process may end
    // between the listing and the read. Both are passed over.
    if (!std::getline(stat, line)) continue;
    // The command name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last one. In "42 (a) b) S 7" the rest starts at "S 7", which gives
    // parent 7.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

class Panel : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The engine finds the built data archive (the panel's icons) as "../data.sb".
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // With the driver gone and core still null, the TearDown that follows the skip touches no
      // engine object.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    selector = core->GetVRSelector();
    ASSERT_NE(selector->GetPanel(), nullptr) << "the shipped panel document";
    VRSelector::Services& services = selector->GetServices();
    // Each wrapper counts and stamps the attempt before it calls the factory, so a device that
    // fails to start is still recorded. The factory is captured by value because the service it
    // came from is overwritten just below.
    auto count = [this](std::function<std::shared_ptr<IVR>()> make, std::string kind) {
      return [this, make, kind]() -> std::shared_ptr<IVR> {
        ++constructed[kind];
        attempts[kind].push_back(clock);
        return make();
      };
    };
    // These three keep their own factories inside the wrapper, so the real back ends are built.
    // The spatial display is replaced by a NullVR.
    services.makeOculus = count(services.makeOculus, "oculus");
    services.makeOpenVR = count(services.makeOpenVR, "openvr");
    services.makeAnaglyph = count(services.makeAnaglyph, "anaglyph");
    services.makeSRDisplay = count([] { return std::make_shared<SB::VR::NullVR>(); }, "display");
    // A fixed monitor list keeps the result independent of the screens attached to the machine.
    services.monitorNames = [] { return std::vector<std::string>{"SR Display GB"}; };
    services.swapInterval = [](int) {};
    // The window's sizes, as the driver hands them to the frame.
    GLFWwindow* window = driver->GetWindow();
    // Framebuffer pixels and window points can differ on scaled screens, so both sizes are read.
    // The mouse test below works in window points.
    glfwGetFramebufferSize(window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
    glfwGetWindowSize(window, &sizes.m_windowWidth, &sizes.m_windowHeight);
    driver->GetApp()->SetScreenViewportSize(sizes);
    // An update of zero length hands over the sizes without moving a timer, so the selector and
    // the test clock both begin at 0.
    selector->Update(sizes, glm::vec2(1.0f), 0.0f);
    // Settings outlive a single test, so the two that change the selector's behaviour are given
    // known values.
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  void TearDown() override {
    if (core) {
      core->GetKeyFrameManager()->SetIsCapturing(false);
      selector->SetFullscreen(false);
    }
    // The driver is released here and not left to the destructor. The fake runtimes are declared
    // after it, so they would be destroyed first and be missing while the engine shuts down.
    driver.reset();
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  // The action travels over the event channel, so the selector's subscription is tested too. Its
  // effect can be read as soon as this returns.
  void Action(const std::string& name, bool value = false) {
    SB::BasicEvents::GUIAction action;
    action.action = name;
    action.value = value;
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 1);
  }
  // The selector's update on the test clock.
  void Tick(float dt) {
    // The clock moves first, so whatever happens inside the update is stamped with the time at the
    // end of the frame.
    clock += dt;
    selector->Update(sizes, glm::vec2(1.0f), dt);
  }
  // The end is a point on the clock, not a span, and dt must be above zero or the loop never ends.
  // The small slack keeps rounding from losing the last frame. Steps of 0.5 and 5 add up exactly
  // in binary, so the tests can compare times for equality.
  void RunUntil(float end, float dt) {
    while (clock + dt <= end + 1e-4f) Tick(dt);
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  VRSelector* selector = nullptr;
  SB::ScreenBufferSizes sizes{};
  VRTest::FakeOculus oculus;
  VRTest::FakeOpenVR openVR;
  std::map<std::string, int> constructed;
  std::map<std::string, std::vector<float>> attempts;
  float clock = 0.0f;
};

// The panel's origin is the window's centre with y upward, and both axes are scaled by half the
// height. For (320, 540) in 1280 x 720, x is (640 - 1280) / 720 = -0.89 and y is 1 - 1080 / 720 =
// -0.5.
TEST(PanelGeometry, MousePositionsBecomePanelCoordinates) {
  const struct {
    float x, y;
    int w, h;
    glm::vec2 uv;
  } rows[] = {
      {640, 360, 1280, 720, {0.0f, 0.0f}},
      {0, 0, 1280, 720, {-1280.0f / 720.0f, 1.0f}},
      {1280, 720, 1280, 720, {1280.0f / 720.0f, -1.0f}},
      {320, 540, 1280, 720, {-640.0f / 720.0f, -0.5f}},
      {100, 50, 400, 400, {-0.5f, 0.75f}},
  };
  for (const auto& row : rows) {
    const glm::vec2 uv = VRSelector::PanelPoint(row.x, row.y, row.w, row.h);
    EXPECT_NEAR(uv.x, row.uv.x, 1e-6f) << row.x << "," << row.y;
    EXPECT_NEAR(uv.y, row.uv.y, 1e-6f) << row.x << "," << row.y;
  }
  // A window of no height must give the centre point.
  EXPECT_EQ(VRSelector::PanelPoint(5, 5, 100, 0), glm::vec2(0.0f)) << "no area, no division";
}

TEST(PanelGeometry, TheTitleStyleFollowsTheViewAreaAndTheTextTrimsTheCitation) {
  // The rows follow width times height and not width alone: 640 x 200 is 128,000 and "Small",
  // while the narrower 300 x 500 is 150,000 and "Regular".
  const struct {
    float w, h;
    const char* style;
  } rows[] = {
      {1920, 1080, "Heading2"}, {1024, 768, "Medium"}, {640, 300, "Regular"}, {640, 200, "Small"},
      {1200, 1000, "Large"},    {1000, 1000, "Large"}, {500, 500, "Medium"},  {300, 500, "Regular"},
  };
  for (const auto& row : rows)
    EXPECT_STREQ(VRSelector::TitleStyle(row.w, row.h), row.style) << row.w << "x" << row.h;
  EXPECT_EQ(VRSelector::TitleText("Brain", ""), "<b>Brain</b>");
  // A citation of nothing but white space counts as none, so no line break is left after the
  // title.
  EXPECT_EQ(VRSelector::TitleText("Brain", "   \t\n "), "<b>Brain</b>");
  EXPECT_EQ(VRSelector::TitleText("Brain", "\n  Smith et al. 2024 \n"),
            "<b>Brain</b>\nSmith et al. 2024");
}

TEST_F(Panel, TheMouseReachesThePanelsButtonsInItsOwnCoordinates) {
  // The VR button sits at the top left; a click there asks for a device.
  GUIWidget* enable = selector->GetPanel()->FindChild("vr_enable");
  ASSERT_NE(enable, nullptr);
  const Rect r = enable->GetRect();
  const float u = 0.5f * (r.left + r.right);
  const float v = 0.5f * (r.top + r.bottom);
  // Back from panel to window points.
  const float x = (u * sizes.m_windowHeight + sizes.m_windowWidth) / 2.0f;
  // This is PanelPoint solved for the window position. With v = 0.5 and a height of 720, y is 0.5
  // * 720 / 2 = 180 points from the top.
  const float y = (1.0f - v) * sizes.m_windowHeight / 2.0f;
  SB::EventManager* events = core->GetEventManager();
  SB::BasicEvents::OnMouseMoveEvent move;
  move.x = x;
  move.y = y;
  // The button events below are given no position, so the move has to come first to put the
  // pointer on the button.
  events->GetChannel<SB::BasicEvents::OnMouseMoveEvent>().Dispatch(move, 1);
  for (int action : {SB::BasicEvents::MousePressed, SB::BasicEvents::MouseReleased}) {
    SB::BasicEvents::OnMouseButtonEvent button;
    button.button = SB::BasicEvents::MouseRight;  // not the left button: ignored
    button.action = action;
    events->GetChannel<SB::BasicEvents::OnMouseButtonEvent>().Dispatch(button, 1);
  }
  EXPECT_EQ(selector->GetCurrentState(), 0);
  // A click is a press and then a release, and the state is read after both.
  for (int action : {SB::BasicEvents::MousePressed, SB::BasicEvents::MouseReleased}) {
    SB::BasicEvents::OnMouseButtonEvent button;
    button.button = SB::BasicEvents::MouseLeft;
    button.action = action;
    events->GetChannel<SB::BasicEvents::OnMouseButtonEvent>().Dispatch(button, 1);
  }
  EXPECT_EQ(selector->GetCurrentState(), 1);
  EXPECT_EQ(selector->GetMessage(), "Select VR device:");
}

// Labels centre their text in their own box, so a device's name sits in the
// middle of its button only when the label's box is the button's.
TEST_F(Panel, EachDeviceNameIsCentredInItsButton) {
  for (const char* device : {"vr_oculus", "vr_vive", "vr_anaglyph", "vr_srd"}) {
    SCOPED_TRACE(device);
    GUIWidget* button = selector->GetPanel()->FindChild(device);
    ASSERT_NE(button, nullptr);
    // The label is looked up below its own button, so the panel document must keep it as a child
    // named after the device.
    GUIWidget* label = button->FindChild(std::string(device) + "_label");
    ASSERT_NE(label, nullptr);
    const Rect b = button->GetRect(), l = label->GetRect();
    EXPECT_NEAR(0.5f * (l.left + l.right), 0.5f * (b.left + b.right), 1e-4f);
    EXPECT_NEAR(0.5f * (l.top + l.bottom), 0.5f * (b.top + b.bottom), 1e-4f);
  }
}

TEST_F(Panel, AHighQualityCaptureLocksTheDeviceButtonsButNotTheOthers) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  MultiplayerClient* client = core->GetMultiplayerClient();
  // Capturing is on in both passes and just the data quality changes, which shows that a capture
  // at normal quality does not lock the buttons.
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "busy" : "not busy");
    ASSERT_TRUE(selector->TrySetState(1));
    // The counts are emptied after the state change, so they cover the device clicks that follow
    // and nothing from the earlier pass.
    constructed.clear();
    keyFrames->SetIsCapturing(true);
    ConfigManager::SetBoolVariable("useHighDataQuality", busy);
    // Every device would answer: a refusal is told from a failure.
    for (const char* device : {"vr_oculus", "vr_vive", "vr_anaglyph", "vr_srd"}) {
      SCOPED_TRACE(device);
      // A device that starts leaves state 1, so each click needs the device list opened again.
      ASSERT_TRUE(selector->TrySetState(1));
      Action(device);
      if (busy) {
        EXPECT_EQ(selector->GetCurrentState(), 1);
      } else {
        EXPECT_NE(selector->GetCurrentState(), 1) << selector->GetMessage();
      }
    }
    // The map has one entry for each kind of device tried. A refused click must not even reach the
    // factory, so it stays empty when busy.
    EXPECT_EQ(constructed.size(), busy ? 0u : 4u);
    ASSERT_TRUE(selector->TrySetState(1));
    Action("vr_enable");
    // From the device list the same button goes back to state 0, unless the capture holds it.
    EXPECT_EQ(selector->GetCurrentState(), busy ? 1 : 0);

    // The others work either way.
    ASSERT_TRUE(selector->TrySetState(0));
    Action("catalogue");
    EXPECT_EQ(selector->GetMessage(), "Saving image...");
    EXPECT_TRUE(core->GetCaptureManager()->HasReciever());
    // The request has done its part once the receiver is set. Taking it off again keeps a later
    // frame from being saved as a picture.
    core->GetCaptureManager()->SetReciever(nullptr);
    Action("split_eye", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    Action("split_eye", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    GUIWidget* mute = selector->GetPanel()->FindChild("muteButton2D");
    Action("mute_button", true);
    EXPECT_TRUE(client->GetIsMuted());
    // The colour is remembered and compared, so the test does not depend on the actual shade.
    const glm::vec4 mutedColour = mute->GetRenderProxy().GetInstanceColor();
    Action("mute_button", false);
    EXPECT_FALSE(client->GetIsMuted());
    EXPECT_NE(mute->GetRenderProxy().GetInstanceColor(), mutedColour);
    // The button follows the session's flag, whoever set it.
    client->SetIsMuted(true);
    // The flag was set behind the panel's back, so the button catches up in the selector's update.
    // A step of zero shows that no time has to pass.
    Tick(0.0f);
    EXPECT_EQ(mute->GetRenderProxy().GetInstanceColor(), mutedColour);
    EXPECT_TRUE(dynamic_cast<Button*>(mute)->GetChecked());
    client->SetIsMuted(false);
    Action("fullscreen", true);
    EXPECT_TRUE(selector->GetFullscreen());
    Action("fullscreen", false);
    EXPECT_FALSE(selector->GetFullscreen());
  }
  keyFrames->SetIsCapturing(false);
}

TEST_F(Panel, FullScreenIsIgnoredOnTheSpatialDisplayAndPicturesNeedTheDesk) {
  for (int state : {5, 6}) {
    // SetState enters a state directly with the given back end, so no device has to be found
    // first.
    selector->SetState(state, std::make_shared<SB::VR::NullVR>());
    Action("fullscreen", true);
    EXPECT_FALSE(selector->GetFullscreen()) << state;
    Action("catalogue");
    EXPECT_EQ(selector->GetMessage(), "Use VR camera tool");
    // In these states the request is answered with a hint and must not leave a receiver waiting
    // for a frame.
    EXPECT_FALSE(core->GetCaptureManager()->HasReciever());
  }
  selector->SetState(3, std::make_shared<SB::VR::NullVR>());
  Action("vr_tutorial");
  // In state 3 the action gives no complaint, and the hint from the earlier loop is gone. The same
  // action in state 0 reports an error.
  EXPECT_EQ(selector->GetMessage(), "");
  selector->SetState(0, std::make_shared<SB::VR::NullVR>());
  Action("vr_tutorial");
  EXPECT_EQ(selector->GetMessage(), "No tutorial available");
  EXPECT_EQ(selector->GetMessageColor(), VRSelector::kErrorRed);
}

TEST_F(Panel, APictureMessageClearsAfterTwoSecondsAndDeviceErrorsStay) {
  Action("catalogue");
  // No picture is taken, so nothing but the timer can remove the message.
  core->GetCaptureManager()->SetReciever(nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    Tick(0.5f);
    EXPECT_EQ(selector->GetMessage(), "Saving image...") << frame;
  }
  Tick(0.5f);  // the remaining 2.0 seconds run out in this frame
  EXPECT_EQ(selector->GetMessage(), "");

  oculus.createResult = -1;
  ASSERT_TRUE(selector->TrySetState(1));
  Action("vr_oculus");
  EXPECT_EQ(selector->GetMessage(), "No oculus detected");
  EXPECT_EQ(selector->GetMessageColor(), VRSelector::kErrorRed);
  // A device error has no timer: 100 seconds of frames leave it in place.
  RunUntil(clock + 100.0f, 0.5f);
  EXPECT_EQ(selector->GetMessage(), "No oculus detected");
}

// The picture without a project: a PNG named by the local time in the
// Pictures folder, of the window's size, equal to the frame read back.
TEST_F(Panel, APictureWithoutAProjectIsAPngOfTheFrameInPictures) {
  // A 16:9 window, the shape of the pictures (width x width * 9 / 16).
  GLFWwindow* window = driver->GetWindow();
  glfwSetWindowSize(window, 640, 360);
  // Under X a resize takes effect some time after the request, so events are polled for up to 50 *
  // 20 ms, one second, and the loop leaves early when the size is right.
  for (int i = 0; i < 50; ++i) {
    glfwPollEvents();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    if (w == 640 && h == 360) break;
    usleep(20000);
  }
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  // The size the window really got is used from here on, so another width passes too, provided its
  // height is 9/16 of it in whole pixels: 640 * 9 / 16 = 360.
  ASSERT_EQ(height, width * 9 / 16) << width << " x " << height;
  // A picture as wide as the window needs no scaling, which the byte for byte comparison below
  // depends on.
  ConfigManager::SetIntVariable("cameraHorizontalRes", width);
  const std::filesystem::path pictures =
      SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
  std::filesystem::create_directories(pictures);
  // Everything in the Pictures folder is deleted so that the one new file can be counted. This
  // must therefore stay within the private home registered at the top.
  for (const auto& entry : std::filesystem::directory_iterator(pictures))
    std::filesystem::remove_all(entry.path());
  driver->BringForeground();
  Action("catalogue");
  // The action merely asks for a picture. The frame is taken in the driver's update, so the clock
  // is read on either side of that call.
  const std::time_t before = std::time(nullptr);
  driver->Update();
  const std::time_t after = std::time(nullptr);
  // The file is written by a task, so the folder may not be read before the tasks are done.
  TaskManager::GetInstance()->WaitForAll();
  const Raster frame = core->GetCaptureManager()->GetLastRaster();
  ASSERT_TRUE(frame.Valid());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(pictures))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"))) << name;
  // Its time lies between the reads around the capture.
  std::tm parts{};
  // The parse stops after the seconds and ignores the last two digits and the extension.
  ASSERT_NE(strptime(name.c_str(), "%Y-%m-%d_%H-%M-%S", &parts), nullptr);
  // With -1 mktime works out for itself whether summer time applies. The 0 from the initialisation
  // would put the result an hour off in summer.
  parts.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&parts);
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);

  const std::filesystem::path raw = files[0].parent_path().parent_path() / "frame.rgba";
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before Python opens the file. It lies one folder above the pictures and not among them.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.GetData()),
             static_cast<std::streamsize>(static_cast<size_t>(width) * height * 4));
  // Pillow decodes the PNG independently of the engine, then prints size, mode and whether its
  // RGBA bytes equal the raw frame, so a flipped or recoloured picture prints False.
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.size[0], im.size[1], im.mode, im.convert('RGBA').tobytes() == "
      "open(sys.argv[2], 'rb').read())\" '" +
      files[0].string() + "' '" + raw.string() + "'");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, std::to_string(width) + " " + std::to_string(height) + " RGBA True\n");
  std::filesystem::remove(raw);
}

// With a project the picture becomes a card of the view: the bounding boxes
// are off while it is taken and on again once the card is saved, on the
// engine thread, with the frame as its thumbnail.
TEST_F(Panel, APictureWithAProjectSavesACardWithoutTheBoundingBoxes) {
  auto* project = new VoxelProject(core, false);
  // The name holds a colon and a slash, which the folder name below must replace while the space
  // stays.
  project->SetProjectName("Brain: 2/3");
  core->SetProject(project);
  // A second, attached project is set because its boxes would show in the picture as well. Both
  // must be switched off and on together.
  auto* attached = new VoxelProject(core, false);
  core->SetAttachedProject(attached);
  ROIManager* boxes[] = {project->GetROIManager().get(), attached->GetROIManager().get()};
  for (ROIManager* roi : boxes) ASSERT_NE(roi, nullptr);
  // The boxes are switched on explicitly, otherwise finding them on at the end would prove
  // nothing.
  for (ROIManager* roi : boxes) roi->SetDrawBoundingBox(true);
  ConfigManager::SetIntVariable("cameraHorizontalRes", 320);
  driver->BringForeground();
  Action("catalogue");
  EXPECT_EQ(selector->GetMessage(), "Saving image...");
  // They are off as soon as the action returns, before the next frame is drawn.
  for (ROIManager* roi : boxes) EXPECT_FALSE(roi->GetDrawBoundingBox());
  driver->Update();  // the frame is captured; the card's task is queued
  // The second task is queued by the first one's completion, and completions run in Update. One
  // wait would therefore miss it, so waiting and updating are done twice in this order.
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();      // its completion, on this thread: the card is queued
  TaskManager::GetInstance()->WaitForAll();  // the card is stored and its picture written
  TaskManager::GetInstance()->Update();
  CardManager* cards = core->GetCardManager();
  ASSERT_EQ(cards->GetSavedCount(), 1);
  for (ROIManager* roi : boxes) EXPECT_TRUE(roi->GetDrawBoundingBox());
  const std::filesystem::path thumbnail = cards->GetLastThumbnailFile();
  EXPECT_EQ(thumbnail.parent_path().filename().string(), "Brain_ 2_3")
      << "the project's folder, its separators made safe";
  // Cards are found by the project's own name and not by the changed folder name.
  EXPECT_EQ(cards->GetProjectCards("Brain: 2/3").size(), 1u);
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)\" '" +
      thumbnail.string() + "'");
  // The width comes from cameraHorizontalRes and the height follows as 320 * 9 / 16 = 180,
  // whatever size the window has.
  EXPECT_EQ(result.output, "(320, 180)\n");
  core->SetAttachedProject(nullptr);
  core->SetProject(nullptr);
}

// ---------------------------------------------------------------------------
// Unattended modes.

TEST_F(Panel, TheStreamingServerBindsItsHeadsetAndReportsOnItsTimers) {
  // The dashboard reads the fixture's clock, so its times and those of the binding attempts share
  // one scale.
  ScriptedDashboard dashboard(&clock);
  CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  core->GetS3Handler()->SetAccountID("account-7");
  core->GetUserAuthenticator()->SetAdminID("class-3");
  core->GetPresentationManager()->SetCurrentPresentation({"Neurons"}, 90.0f);
  openVR.initError = 108;  // no headset yet
  // The count is taken before the unattended mode starts. An equal count at the end shows that no
  // child process was left running.
  const int children = ChildProcesses();
  selector->SetAutoBindSteamVR(true);
  RunUntil(60.0f, 0.5f);
  // A failed attempt does not stop the timer. The next one comes 20 seconds later, and the
  // selector waits in state 1 meanwhile.
  EXPECT_EQ(attempts["openvr"], (std::vector<float>{20.0f, 40.0f, 60.0f}));
  EXPECT_EQ(selector->GetCurrentState(), 1);
  EXPECT_EQ(selector->GetMessage(), "No HMD detected");
  EXPECT_EQ(concierge->GetErrorMessage(), "scripted failure 108") << "the runtime's description";
  // The monitor step at 35 s: a call on the runtime, no process.
  EXPECT_EQ(openVR.monitorEnds, 1);
  EXPECT_TRUE(selector->GetVrMonitorKilled());
  EXPECT_EQ(ChildProcesses(), children);
  // The fingerprint is sent with the monitor step and not repeated in the following 25 seconds.
  EXPECT_EQ(dashboard.TimesOf("fingerprint"), std::vector<float>{35.0f});
  EXPECT_EQ(dashboard.TimesOf("presentation_status"),
            (std::vector<float>{10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f}));
  // Commands only after the monitor step, then every 5 s.
  EXPECT_EQ(dashboard.TimesOf("commands"), (std::vector<float>{40.0f, 45.0f, 50.0f, 55.0f, 60.0f}));
  // The pointer is used before the clock runs on, since further requests could move the stored
  // ones.
  const Platform::DashboardRequest* status = dashboard.Last("presentation_status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Field("id"), "account-7");
  EXPECT_EQ(status->Field("class"), "class-3");
  EXPECT_EQ(status->Field("narration"), "Neurons");
  EXPECT_EQ(status->Field("duration"), "90");
  EXPECT_EQ(status->Field("connection"), "Ready");
  EXPECT_EQ(dashboard.Last("commands")->Field("id"), "account-7");

  // The headset answers: state 3 at the next attempt, then no more.
  openVR.initError = 0;
  RunUntil(120.0f, 0.5f);
  // The attempt at 80 succeeds. Without the stop there would be more at 100 and 120, so the last
  // entry would not be 80.
  EXPECT_EQ(attempts["openvr"].back(), 80.0f);
  EXPECT_EQ(selector->GetCurrentState(), 3);
  EXPECT_EQ(concierge->GetErrorMessage(), "") << "an empty text after a success";
  // Server status every 35 s after the monitor step: 70 (ready), 105 (in use).
  const std::vector<float> statusTimes = dashboard.TimesOf("server_status");
  EXPECT_EQ(statusTimes, (std::vector<float>{70.0f, 105.0f}));
  // Reports go on after the headset is bound: 120 is a multiple of both the 5 and the 10 second
  // timer.
  EXPECT_EQ(dashboard.sent.back().first, 120.0f);
  EXPECT_EQ(openVR.monitorEnds, 1) << "once only";
  // Lost and left: attempts resume.
  ASSERT_TRUE(selector->TrySetState(1));
  const size_t before = attempts["openvr"].size();
  RunUntil(clock + 20.0f, 0.5f);
  // Going back to state 1 restarts the attempts, and 20 seconds hold exactly one.
  EXPECT_EQ(attempts["openvr"].size(), before + 1);
}

TEST_F(Panel, ServerStatusCodesFollowTheHeadsetAndTheIdleTime) {
  ScriptedDashboard dashboard(&clock);
  CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  // The test keeps its own pointer to the back end, so it can change the client's flags while the
  // selector uses the same object.
  auto vr = std::make_shared<StreamingVR>();
  vr->connected = true;
  // State 3 is entered before the unattended mode starts, so there is a headset already and no
  // binding is needed.
  selector->SetState(3, vr);
  selector->SetAutoBindSteamVR(true);
  auto codes = [&dashboard] {
    std::vector<std::string> out;
    for (const auto& [time, request] : dashboard.sent)
      if (request.kind == "server_status") out.push_back(request.Field("status"));
    return out;
  };
  RunUntil(70.0f, 5.0f);  // monitor step at 35, status at 70 with a client
  EXPECT_EQ(codes(), std::vector<std::string>{"2"});
  EXPECT_EQ(selector->GetIdleTime(), 0.0f) << "a connected client keeps the idle time";
  concierge->SetKey("enrolment-key");
  vr->connected = false;
  // The two flags go together: the client is no longer connected, and its departure waits to be
  // read once.
  vr->justLeft = true;
  Tick(5.0f);
  EXPECT_EQ(concierge->GetKey(), "") << "cleared when the client went";
  // The count goes to 0 when the departure is seen, then this frame's 5 seconds are added.
  EXPECT_EQ(selector->GetIdleTime(), 5.0f) << "restarted from 0";
  concierge->SetKey("new-key");
  // Past 1200 s of idle time and the next report after it.
  RunUntil(clock + 1240.0f, 5.0f);
  // The departure flag was used up by the first read, so a key set later is kept however long the
  // idle time gets.
  EXPECT_EQ(concierge->GetKey(), "new-key") << "cleared once only";
  EXPECT_GE(selector->GetIdleTime(), 1200.0f);
  EXPECT_EQ(codes().back(), "3");
  const std::vector<std::string> all = codes();
  EXPECT_EQ(std::count(all.begin(), all.end(), "3"), 1) << "3 only once idle passed 1200 s";
  selector->SetAutoBindSteamVR(false);
}

TEST_F(Panel, ADashboardThatFailsOrAnswersNonsenseNeverStopsTheBinding) {
  ScriptedDashboard dashboard(&clock);
  dashboard.failEverything = true;
  openVR.initError = 108;
  VelmoraTest::RecordingSink log;
  selector->SetAutoBindSteamVR(true);
  RunUntil(100.0f, 0.5f);
  // The attempts at 20, 40, 60, 80 and 100 all take place although each dashboard request fails.
  EXPECT_EQ(attempts["openvr"].size(), 5u) << "every 20 s";
  int failures = 0;
  for (const std::string& line : log.Calls())
    if (line.find("Dashboard: the ") != std::string::npos) ++failures;
  EXPECT_EQ(failures, static_cast<int>(dashboard.sent.size())) << "one line per request";
  // The lower bound keeps the equality above from passing with nothing sent. On the timers of the
  // earlier test, 100 seconds give 10 + 13 + 1 + 1 = 25 requests.
  EXPECT_GE(dashboard.sent.size(), 20u);

  // Answers that are not commands: the good one runs, the rest are dropped
  // with one line per poll, and nothing reaches a shell.
  dashboard.failEverything = false;
  std::vector<std::string> ran;
  // Only show_message gets a handler, so a well-formed command with another name has nowhere to
  // go.
  core->GetCloudXRConcierge()->SetCommandHandler(
      "show_message", [&ran](const std::string& a) { ran.push_back(a); });
  // Of the five lines one runs and unknown_cmd is well formed but has no handler. The other three,
  // with control characters, a leading semicolon and 2000 letters, are the ones counted as not
  // being commands.
  dashboard.commands = "show_message hello\n\x01\x02 rm -rf /\n; reboot\nunknown_cmd x\n" +
                       std::string(2000, 'a') + "\n";
  log.Clear();
  const int children = ChildProcesses();
  // Five seconds hold one poll, so each message is expected from a single answer.
  RunUntil(clock + 5.0f, 0.5f);
  EXPECT_EQ(ran, std::vector<std::string>{"hello"});
  EXPECT_TRUE(log.Contains("3 command line(s) that are not commands were left out")) << log.Text();
  EXPECT_TRUE(log.Contains("no handler for the command(s) unknown_cmd")) << log.Text();
  EXPECT_EQ(ChildProcesses(), children);
}

TEST_F(Panel, TheLocalModeOpensTheFirstLibraryProjectAndTriesEveryThreeSeconds) {
  VelmoraTest::TempDir files;
  std::ofstream(files / "second.vlp") << "project";
  std::vector<CardRecord> opened;
  // The opener is replaced by one that records the card and reports success, so no project file
  // has to be readable.
  core->GetCardManager()->SetProjectOpener([&opened](const CardRecord& card, bool view, bool keep) {
    EXPECT_TRUE(view);
    EXPECT_FALSE(keep);
    opened.push_back(card);
    return true;
  });
  // Empty, then paths that do not exist: nothing opens, the attempts run.
  selector->SetAutoBindSteamVRLocal(true);
  const auto entry = [](const std::string& name, const std::string& path) {
    VolumeLibrary::LibraryEntry e;
    e.name = name;
    e.path = path;
    return e;
  };
  // The second path exists but is a folder, so being present on disk is not enough for an entry to
  // be chosen.
  core->GetVolumeLibrary()->SetEntries(
      {entry("Missing", (files / "missing.vlp").string()), entry("Folder", files.Path().string())});
  // Switching the mode on again looks through the library once more, which is how the test offers
  // it new entries.
  selector->SetAutoBindSteamVRLocal(true);
  EXPECT_TRUE(opened.empty());
  openVR.initError = 108;
  RunUntil(9.0f, 0.5f);
  // The repeated switching on has not disturbed the timer, as no time passed between the calls.
  EXPECT_EQ(attempts["openvr"], (std::vector<float>{3.0f, 6.0f, 9.0f}));
  // The first entry whose file exists.
  core->GetVolumeLibrary()->SetEntries({entry("Missing", (files / "missing.vlp").string()),
                                        entry("Second", (files / "second.vlp").string()),
                                        entry("Third", (files / "second.vlp").string())});
  selector->SetAutoBindSteamVRLocal(true);
  EXPECT_TRUE(opened.empty()) << "a restore runs at the next main-thread step";
  // Full screen once, on the engine thread, after an attempt.
  Tick(3.0f);
  EXPECT_FALSE(selector->GetFullscreen());
  TaskManager::GetInstance()->Update();
  EXPECT_TRUE(selector->GetFullscreen());
  ASSERT_EQ(opened.size(), 1u);
  // "Second" and "Third" share one file, so only the name tells that the first usable entry was
  // taken.
  EXPECT_EQ(opened[0].m_projectName, "Second");
  EXPECT_EQ(opened[0].m_projectName_2, "\n");
  // The card is made from a library entry and not from a saved view, so it has no pose, and its
  // frame is -1.
  EXPECT_EQ(opened[0].m_currentFrame, -1);
  EXPECT_FALSE(opened[0].m_hasPose);
  EXPECT_FALSE(opened[0].m_has_2);
  // Full screen is left by hand, then another attempt is run to show that it does not come back.
  selector->SetFullscreen(false);
  Tick(3.0f);
  TaskManager::GetInstance()->Update();
  EXPECT_FALSE(selector->GetFullscreen()) << "once only";
  selector->SetAutoBindSteamVRLocal(false);
}

TEST_F(Panel, DashboardReportsWithoutBindingUseTheirOwnIdentity) {
  ScriptedDashboard dashboard(&clock);
  // Demo mode is switched on first so that both effects can be seen: switching reports off keeps
  // it, switching them on clears it.
  ConfigManager::SetBoolVariable("demoMode", true);
  selector->SetReportToDashboard(false);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode")) << "off leaves demo mode alone";
  selector->SetReportToDashboard(true);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
  EXPECT_TRUE(core->GetCloudXRConcierge()->GetReportToDashboard());
  // Without binding, the id and class come from the concierge's own identity. The streaming test
  // takes them from the account and the administrator.
  core->GetCloudXRConcierge()->SetIdentity("machine-1", "class-9");
  selector->SetState(3, std::make_shared<SB::VR::NullVR>());
  RunUntil(20.0f, 0.5f);
  EXPECT_EQ(dashboard.TimesOf("presentation_status"), (std::vector<float>{10.0f, 20.0f}));
  // Commands are polled from 5 seconds on, because there is no monitor step to wait for. With
  // binding the first poll came at 40.
  EXPECT_EQ(dashboard.TimesOf("commands"), (std::vector<float>{5.0f, 10.0f, 15.0f, 20.0f}));
  EXPECT_TRUE(dashboard.TimesOf("fingerprint").empty());
  EXPECT_EQ(attempts["openvr"].size(), 0u) << "no binding";
  const Platform::DashboardRequest* status = dashboard.Last("presentation_status");
  EXPECT_EQ(status->Field("id"), "machine-1");
  EXPECT_EQ(status->Field("class"), "class-9");
  // State 3 is reported as "Connected", whereas state 1 gave "Ready" in the streaming test.
  EXPECT_EQ(status->Field("connection"), "Connected");
  selector->SetReportToDashboard(false);
}

}  // namespace
