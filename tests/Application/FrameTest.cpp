// One frame of the application under Xvfb: the update order, the frame's
// passes with the desktop back end, the camera and the monitor pointer ray.
#include "Application/ExecutionDriver.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "Projects/VoxelProject.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "SBEvents/GUIEvents.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/GLCapabilities.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"
#include "../Multiplayer/ServerTestSupport.h"

// The private passes the state checks call.
struct FrameTestAccess {
  // Declared at global scope, not in the unnamed namespace below, because a friend declaration in
  // another header could not name it there.
  static void DrawPostProcessing(vlApplication& app) { app.DrawPostProcessing(false); }
};

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Guards g_log, since lines may be logged from threads other than the one that runs the test.
std::mutex g_logMutex;
std::vector<std::string> g_log;

// Formats into a local buffer before taking the lock, so the lock is held just for the append.
// vsnprintf cuts longer messages at 1023 characters and ends them with a null.
void RecordLog(const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof(line), format, args);
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.emplace_back(line);
}

// Initialised before main, so the registration is done before the first test starts. The value
// itself is not read, hence maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// What happened in one update, in order.
std::vector<std::string> g_events;
// Set by the back end's per-frame update (read by other threads).
std::atomic<bool> g_vrUpdated{false};

// The desktop back end with its per-frame calls recorded, an eye count that
// may change after the first question, and an optional side-by-side mirror.
class RecordingVR : public SB::VR::NullVR {
 public:
  // The flag is set before the base class runs, which releases HeldHandle as soon as the frame has
  // begun.
  void Update(float dt) override {
    g_events.push_back("vr.Update");
    g_vrUpdated = true;
    SB::VR::NullVR::Update(dt);
  }
  glm::vec3 GetHeadPosition() override {
    g_events.push_back("vr.GetHeadPosition");
    return SB::VR::NullVR::GetHeadPosition();
  }
  int GetTrackingSpace() override {
    g_events.push_back("vr.GetTrackingSpace");
    return m_trackingSpace;
  }
  // The post-increment makes the first question special: with m_laterEyeCount at 2 the answers run
  // 1, 2, 2 and so on.
  int GetEyeCount() override { return m_eyeCountAsked++ == 0 ? 1 : m_laterEyeCount; }
  void BeginEye(int eye, SB::VR::EyeInfo& info) override {
    ++m_eyesBegun;
    SB::VR::NullVR::BeginEye(eye, info);
  }
  bool GetSplitEyeDisplay() override { return m_splitEye; }

  int m_trackingSpace = SB::VR::IVR::TS_SEATED;
  int m_laterEyeCount = 1;
  int m_eyeCountAsked = 0;
  int m_eyesBegun = 0;
  bool m_splitEye = false;
};

// One engine (window, context, core) for every test of the program; each
// test starts from the start pose with a fresh desktop back end.
class Frame : public ::testing::Test {
 protected:
  // GoogleTest calls this once for each suite, and the derived fixtures form suites of their own,
  // so the engine is built and torn down for each of them. Without a display, or when
  // initialisation fails, s_driver stays null and SetUp skips the tests.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    s_driver = new ExecutionDriver();
    if (s_driver->Initialize(false) != 0 || !s_driver->HasWindow()) {
      delete s_driver;
      s_driver = nullptr;
      return;
    }
    glfwSetWindowSize(s_driver->GetWindow(), kWidth, kHeight);
    s_driver->BringForeground();
    s_driver->Update();
  }
  // Deleting a null pointer is harmless, so this also serves a suite whose engine did not start.
  // The reset to null lets the next suite start from the same state.
  static void TearDownTestSuite() {
    delete s_driver;
    s_driver = nullptr;
  }
  void SetUp() override {
    if (!s_driver) GTEST_SKIP() << "no display (run under xvfb-run)";
    app = s_driver->GetApp();
    core = app->GetCore();
    auto vr = std::make_shared<RecordingVR>();
    vr->Init(0, 0);
    // A plain pointer beside the shared one given to the application: it can be used for as long
    // as the application keeps this back end, which no test here replaces.
    recording = vr.get();
    app->SetVR(vr);
    app->OnIconifyEvent(false);
    // With -1 the frame is cleared to black (see the first FrameSkybox case), and the tests that
    // count lit pixels rely on that.
    ConfigManager::SetIntVariable("skyboxID", -1);
    // The frames here show only what a test puts in: no room, no
    // display-mode panel.
    if (RoomManager* room = core->GetRoom()) room->SetRoomVisibleState(false);
    core->GetVRSelector()->SetIsHidden(true);
    core->GetGeometryRenderer()->Clear(false);
    core->GetVRWorldTransform()->StopAnimations();
    core->GetVRWorldTransform()->SetEyePosition(glm::vec3(0.0f));
    app->ResetCameraTransformation();
    app->SetScreenViewportSize(Sizes(kWidth, kHeight));
    // Places the camera at the start pose.
    app->Update(0.0f);
    // Cleared after the placing update, so a test finds just the events of its own updates.
    g_events.clear();
  }
  // GoogleTest calls this after a skipped SetUp too, hence the check. Removing the log function
  // keeps a sink set by one test from receiving lines of the next.
  void TearDown() override {
    if (s_driver) SetLoggingFunc(nullptr);
  }

  // Fills both width and height pairs with the same numbers, so window units and pixels agree in
  // these tests.
  static SB::ScreenBufferSizes Sizes(int width, int height) {
    return SB::ScreenBufferSizes{width, height, width, height};
  }

  // The back buffer as the frame left it (before any swap), rows from the bottom.
  static std::vector<uint8_t> ReadBack() {
    // Four bytes per pixel, so pixel (x, y) starts at (y * kWidth + x) * 4, with y counted from
    // the bottom. The read framebuffer is set to the window first, since a pass may have left
    // another one bound.
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  static inline ExecutionDriver* s_driver = nullptr;
  vlApplication* app = nullptr;
  Core* core = nullptr;
  RecordingVR* recording = nullptr;
};

// ---------------------------------------------------------------------------
// Update order.

TEST_F(Frame, UpdateTicksTheManagersInOrder) {
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  SB::Camera* camera = core->GetCamera();
  // A glide the world transform's tick advances, and a held key the camera
  // controller's tick turns into motion.
  world->AnimateRotationTo(world->GetRotation() + 1.0f);
  // Read after the glide was started, so a difference seen later comes from a tick and not from
  // the call that started it.
  const float rotationBefore = world->GetRotation();
  SB::BasicEvents::OnKeyEvent key;
  key.key = SB::BasicEvents::KeyW;
  key.action = SB::BasicEvents::KeyPressed;
  // The key goes straight to the event channel, past vlApplication::OnKeyPressed, so no command of
  // the application can take it.
  core->GetEventManager()->GetChannel<SB::BasicEvents::OnKeyEvent>().Dispatch(
      key, 0x7FFFFFFFFFFFFFFFull);
  const glm::vec3 offsetBefore = world->GetOffset();

  float rotationSeenByTask = rotationBefore;
  glm::vec3 offsetSeenByTask(0.0f);
  // The task works as a probe: it notes where the world stands at the moment the pool runs.
  // Capturing locals by reference is fine because the task runs inside the update below, while
  // they still exist.
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([&] {
    g_events.push_back("task");
    rotationSeenByTask = world->GetRotation();
    offsetSeenByTask = world->GetOffset();
  }));
  app->Update(0.05f);
  // The release is sent before the checks. The engine is shared, and a key still held would keep
  // moving the camera in later tests.
  key.action = SB::BasicEvents::KeyReleased;
  core->GetEventManager()->GetChannel<SB::BasicEvents::OnKeyEvent>().Dispatch(
      key, 0x7FFFFFFFFFFFFFFFull);

  // The exact list also fails on a call made twice, not just on one out of place.
  const std::vector<std::string> expected = {"vr.Update", "task", "vr.GetHeadPosition",
                                             "vr.GetTrackingSpace"};
  EXPECT_EQ(g_events, expected);
  // The world transform ticked before the task pool ...
  EXPECT_NE(rotationSeenByTask, rotationBefore);
  // ... and the camera controller after it.
  EXPECT_EQ(offsetSeenByTask, offsetBefore);
  EXPECT_GT(glm::length(world->GetOffset() - offsetBefore), 0.01f);
  // The camera must be placed after the controller has moved the offset; placed earlier, it would
  // lag one frame behind the world.
  EXPECT_EQ(camera->GetPosition(), world->GetTransformedEyePosition());
  world->StopAnimations();
}

// A handle whose hit test holds the scene's mutex from another thread until
// the frame has begun, then lingers: the frame's scene step waits for it, so
// the engine-thread completions run only after the scene was stepped.
class HeldHandle : public InteractivePoint {
 public:
  // Runs on the searching thread while the scene's mutex is held. The 20 second limit turns an
  // update that does not come into a failed test instead of a hang, and returning false means the
  // handle is not reported as hit.
  bool IsIntersecting(const glm::vec3&, float) const override {
    m_entered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_vrUpdated && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the frame time to reach the scene step. If the frame did not wait for the mutex there,
    // the task would run during this pause and "task" would be recorded first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Record("scene released");
    return false;
  }
  // Called from the searching thread and from the engine thread, so the list needs its own lock.
  static void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_order.push_back(event);
  }
  // Mutable because the hit test that sets it is const; atomic because the test thread spins on
  // it.
  mutable std::atomic<bool> m_entered{false};
  static inline std::mutex s_mutex;
  static inline std::vector<std::string> s_order;
};

TEST_F(Frame, TheObjectSceneStepsBeforeTheTaskPoolCompletions) {
  ObjectScene* scene = core->GetObjectScene();
  ASSERT_NE(scene, nullptr);
  auto handle = std::make_shared<HeldHandle>();
  scene->AddObject(handle, "FrameTest");
  // The update in SetUp has already set the flag, so it must be reset before the thread starts, or
  // the handle would not wait for this frame.
  g_vrUpdated = false;
  std::thread searcher([scene] { scene->GetNearestObject(glm::vec3(0.0f), 0.0f); });
  while (!handle->m_entered) std::this_thread::yield();
  TaskManager::GetInstance()->AddMainThreadTask(
      new std::function<void()>([] { HeldHandle::Record("task"); }));
  app->Update(0.016f);
  // The join comes before the handle is removed, so the search is over by the time the scene
  // changes.
  searcher.join();
  EXPECT_TRUE(scene->RemoveObject(handle, "FrameTest"));
  std::lock_guard<std::mutex> lock(HeldHandle::s_mutex);
  EXPECT_EQ(HeldHandle::s_order, (std::vector<std::string>{"scene released", "task"}));
}

TEST_F(Frame, ATrackingSpaceChangeReseatsTheViewer) {
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // A place unlike the start offset, so that staying put and being reseated give different
  // results. The change is tried in both directions, seated to standing and back.
  world->SetOffset(glm::vec3(3.0f, 4.0f, 5.0f));
  app->Update(0.016f);
  // The same space as before: the viewer stays where it was put.
  EXPECT_EQ(world->GetOffset(), glm::vec3(3.0f, 4.0f, 5.0f));
  recording->m_trackingSpace = SB::VR::IVR::TS_STANDING;
  app->Update(0.016f);
  // The same offset that ResetCameraTransformation gives.
  EXPECT_EQ(world->GetOffset(), glm::vec3(0.0f, -1.5f, 1.5f));
  world->SetOffset(glm::vec3(3.0f, 4.0f, 5.0f));
  recording->m_trackingSpace = SB::VR::IVR::TS_SEATED;
  app->Update(0.016f);
  EXPECT_EQ(world->GetOffset(), glm::vec3(0.0f, -1.5f, 1.5f));
}

// The flag must still be false after a whole drawn frame, which keeps completions out of the
// drawing. The update that follows then has to run the waiting task.
TEST_F(Frame, TaskPoolCompletionsRunInUpdateNeverInDrawAll) {
  bool ran = false;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([&] { ran = true; }));
  app->DrawAll();
  EXPECT_FALSE(ran);
  app->Update(0.016f);
  EXPECT_TRUE(ran);
}

// Without demo mode the screen has four lines. Demo mode makes it eight and puts its title in
// third place, after the first lines of the welcome.
TEST_F(Frame, WithoutAProjectTheRoomScreenShowsTheWelcome) {
  ConfigManager::SetBoolVariable("demoMode", false);
  app->Update(0.016f);
  const auto& lines = app->GetRoomScreenLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<b>Welcome to Velmora!</b>");
  EXPECT_EQ(lines[3].back(), ' ');
  ConfigManager::SetBoolVariable("demoMode", true);
  app->Update(0.016f);
  EXPECT_EQ(app->GetRoomScreenLines().size(), 8u);
  EXPECT_EQ(app->GetRoomScreenLines()[2], "<b><c#FF3333FF>Demo Mode</c></b>");
  ConfigManager::SetBoolVariable("demoMode", false);
}

// The room screen while this engine hosts: the server's name and one line
// per participant (address, port, loss, name) in client-key order, then the
// client's own session status; the welcome goes while the client is joined.
TEST_F(Frame, AHostedSessionListsItsParticipantsOnTheRoomScreen) {
  using ServerTest::Participant;
  ConfigManager::SetBoolVariable("demoMode", false);
  Core* core = app->GetCore();
  MultiplayerServer* server = core->GetLocalServer();
  MultiplayerClient* client = core->GetMultiplayerClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  // The welcome as it stands before a server exists serves as the baseline; the later lists are
  // built from it instead of repeating its text.
  const std::vector<std::string> welcome = [&] {
    app->Update(0.016f);
    return app->GetRoomScreenLines();
  }();
  ASSERT_EQ(welcome.size(), 4u);

  const SessionEndpoints endpoints = ServerTest::FreeEndpoints();
  ASSERT_NE(endpoints.serverUDPPort, 80);
  server->SetEndpoints(endpoints);
  // The name holds a markup tag and a format specifier. The line expected below contains both
  // unchanged, so the name must not be used as a format.
  server->Open("frame<b>host%s");
  // However the test ends, the engine leaves without a session or a server.
  const int localUDP = ConfigManager::GetIntVariable("localUDP");
  const SessionEndpoints clientEndpoints = client->GetEndpoints();
  // A guard for leaving the scope: a shared_ptr calls its deleter even when it holds null, so this
  // also runs when an ASSERT ends the test early. Disconnect, Deinit and Stop are called once more
  // there after the normal end, so they must bear being repeated.
  const std::shared_ptr<void> restore(nullptr, [&](void*) {
    client->Disconnect();
    client->Deinit();
    client->SetEndpoints(clientEndpoints);
    ConfigManager::SetIntVariable("localUDP", localUDP);
    server->Stop();
  });
  Participant first(endpoints.serverUDPPort), second(endpoints.serverUDPPort);
  // No acknowledgement bits: 100 % loss; sixteen of 32: 50 %.
  first.KeepAlive();
  ServerTest::Bytes code;
  ServerTest::PutString(code, "");
  second.Send(Network::PacketType::KeepAlive, code, 0, 0x0000FFFFu);
  // Both packets must have arrived before the tick, or a participant could be absent from the
  // list.
  ASSERT_TRUE(ServerTest::WaitReceived(*server, 2));
  server->Tick(0.02);
  server->WaitUntilSent();

  const auto line = [](const Participant& p, int loss) {
    return "127.0.0.1:" + std::to_string(p.Port()) + " \t loss: " + std::to_string(loss) +
           "% \t ";
  };
  std::vector<std::string> users = {line(first, 100), line(second, 50)};
  // The keys depend on ports chosen at run time, so the order of the two lines has to be worked
  // out here.
  if (second.Key() < first.Key()) std::swap(users[0], users[1]);
  std::vector<std::string> expected = welcome;
  expected.insert(expected.end(), {"<b>Running server: frame<b>host%s</b>", "Users:"});
  expected.insert(expected.end(), users.begin(), users.end());
  app->Update(0.016f);
  EXPECT_EQ(app->GetRoomScreenLines(), expected);

  // Joined to a session: no welcome, the server's lines, then the status.
  ConfigManager::SetIntVariable("localUDP", 0);
  SessionEndpoints own = endpoints;
  own.clientTCPFirst = own.clientTCPLast = 0;
  client->SetEndpoints(own);
  client->Init();
  ServerInfo info;
  info.address = ServerTest::kLoopback;
  info.name = "frame-host";
  client->Connect(info, "");
  ASSERT_EQ(client->GetState(), MultiplayerClient::Connected);
  app->Update(0.016f);
  // Skips the four welcome lines; the size was asserted above, so the offset holds.
  std::vector<std::string> joined(expected.begin() + 4, expected.end());
  joined.emplace_back("<b>Connected to Velmora Server:</b>");
  EXPECT_EQ(app->GetRoomScreenLines(), joined);
  // Recording a narration is not being joined: the welcome returns.
  client->Record(SB::FileHandle(new SB::MemoryFileAppenable(), "FrameRecording"));
  app->Update(0.016f);
  // Built on the full list, welcome included, because recording leaves the state in which the
  // welcome is hidden.
  expected.emplace_back("<b>Recording...</b>");
  EXPECT_EQ(app->GetRoomScreenLines(), expected);
  client->Disconnect();
  client->Deinit();

  // A stopped server shows nothing of itself.
  server->Stop();
  app->Update(0.016f);
  // Comparing with the baseline shows that the server, its users and the client's status have all
  // gone from the screen.
  EXPECT_EQ(app->GetRoomScreenLines(), welcome);
}

// ---------------------------------------------------------------------------
// Drawing.

class FrameImage : public Frame {
 protected:
  // The box of the reference frame: 0.6 wide, turned 30 degrees, in front of
  // the start pose.
  static glm::mat4 BoxTransform() {
    // The last factor acts first: the unit box is scaled, tipped 20 degrees about x, turned 30
    // degrees about z and then moved. From the start pose at (0, -1.5, 1.5), looking along +y, its
    // centre lies 1.5 ahead, 0.1 to the right and 0.05 below the eye.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.0f, 1.45f));
    m = glm::rotate(m, glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::rotate(m, glm::radians(20.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::scale(m, glm::vec3(0.6f, 0.5f, 0.4f));
  }
};

TEST_F(FrameImage, OneBoxMatchesTheProjectedCornersAndTheReference) {
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->AddBox(BoxTransform(), glm::ivec4(230, 150, 60, 255));
  geometry->AddBoxes();
  app->DrawAll();
  const std::vector<uint8_t> pixels = ReadBack();
  // The geometry of the frame is gone for the next one.
  EXPECT_TRUE(geometry->GetBoxes().empty());

  SB::Camera* camera = core->GetCamera();
  EXPECT_NEAR(camera->GetPosition().y, -1.5f, 1e-5f);
  VelmoraTest::TempDir dir;
  // The pixels are stored as read, bottom row first and without a header, so the script gets width
  // and height as arguments.
  const auto raw = dir / "frame.raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  // The text file has ten lines: the projection, the world-to-camera matrix, then one for each of
  // the eight corners. A matrix is written column by column, the way glm indexes it, so a reader
  // has to take the first four numbers as the first column.
  std::ofstream text(dir / "matrices.txt");
  for (const glm::mat4* m : {&camera->GetProjectionMatrix(), &camera->GetWorldToCameraMatrix()}) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) text << (*m)[c][r] << ' ';
    text << '\n';
  }
  const glm::mat4 box = BoxTransform();
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the side on each axis: i = 5 (binary 101) gives (0.5, -0.5, 0.5).
    const glm::vec4 corner = box * glm::vec4((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f,
                                             (i & 4) ? 0.5f : -0.5f, 1.0f);
    text << corner.x << ' ' << corner.y << ' ' << corner.z << '\n';
  }
  // Closing flushes the text, which the script opens in another process.
  text.close();
  const auto script = VelmoraTest::SourceDir() / "tests/Application/frame/check_frame.py";
  const auto reference = VelmoraTest::SourceDir() / "tests/Application/frame/box_frame.png";
  std::string line = "/usr/bin/python3 '" + script.string() + "' '" + raw.string() + "' " +
                     std::to_string(kWidth) + " " + std::to_string(kHeight) + " '" +
                     (dir / "matrices.txt").string() + "' '" + reference.string() + "'";
  // With this variable set, the script also gets a path to write a reference to, in addition to
  // the comparison.
  if (const char* out = std::getenv("VELMORA_WRITE_FRAME_REFERENCE"))
    line += std::string(" --write '") + out + "'";
  // Folding the error stream into the output lets the failure message show what the script
  // complained about.
  const auto result = VelmoraTest::RunCommand(line + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
}

// A picture of the screen, asked for by a receiver that is not rendered for
// off screen: it is handed over once the frame is shown, only while the
// receiver wants one.
class ScreenPicture : public CaptureReciever {
 public:
  // The same size as the window, so the picture can be compared with the back buffer pixel by
  // pixel.
  glm::ivec2 GetFrameSize() const override { return {kWidth, kHeight}; }
  void OnFrame(const Raster& frame) override { frames.push_back(frame); }
  bool IsFrameNeeded() override { return wanted; }
  bool wanted = true;
  std::vector<Raster> frames;
};

TEST_F(FrameImage, AScreenPictureIsTheFrameAsShownTakenOnlyWhenWanted) {
  CaptureManager* capture = core->GetCaptureManager();
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  auto picture = std::make_shared<ScreenPicture>();
  // Not wanted at first: the frame must be drawn without handing over a picture and without
  // dropping the receiver.
  picture->wanted = false;
  capture->SetReciever(picture);
  geometry->AddBox(BoxTransform(), glm::ivec4(230, 150, 60, 255));
  geometry->AddBoxes();
  app->DrawAll();
  EXPECT_TRUE(picture->frames.empty()) << "not wanted yet";
  EXPECT_EQ(capture->GetCaptureReceiver(), picture) << "still waiting";

  picture->wanted = true;
  // The box has to be added again, since the first frame emptied the geometry.
  geometry->AddBox(BoxTransform(), glm::ivec4(230, 150, 60, 255));
  geometry->AddBoxes();
  app->DrawAll();
  const std::vector<uint8_t> shown = ReadBack();
  ASSERT_EQ(picture->frames.size(), 1u);
  EXPECT_EQ(capture->GetCaptureReceiver(), nullptr) << "one picture, then the receiver leaves";
  const Raster& frame = picture->frames[0];
  ASSERT_EQ(frame.GetSize(), glm::ivec3(kWidth, kHeight, 1));
  ASSERT_EQ(frame.GetDataType(), Raster::RGBA8);
  // The picture's first row is the top one; the box is in it.
  int differing = 0, box = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* taken = frame.GetScanLinePtr(y) + 4 * x;
      // Turns the row around, because the raster starts at the top and the buffer at the bottom: y
      // = 0 is compared with row 239. Alpha is left out of the comparison below.
      const uint8_t* back = &shown[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
      for (int c = 0; c < 3; ++c) differing += taken[c] != back[c];
      // The box has a red of 230 on a black ground, so red above 100 counts as box. More than 2000
      // of the 76800 pixels must pass, which rules out two black pictures that happen to agree.
      box += taken[0] > 100;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(box, 2000);
  EXPECT_EQ(capture->GetLastRaster().GetSize(), frame.GetSize());
}

TEST_F(FrameImage, StateAfterTheFrameIsTheDefinedOne) {
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->AddBox(BoxTransform(), glm::ivec4(230, 150, 60, 255));
  geometry->AddBoxes();
  // Takes up errors left from earlier calls, so that the check after the frame speaks for this
  // frame alone.
  CheckGLErrors(false);
  // Errors raised anywhere in the frame, even those the frame drains itself.
  static int errors = 0;
  errors = 0;
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output calls the function inside the GL call that raised the error, on the same
  // thread, so a plain int is enough.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
        if (type == GL_DEBUG_TYPE_ERROR) {
          ++errors;
          std::fprintf(stderr, "GL error in the frame: %s\n", message);
        }
      },
      nullptr);
  app->DrawAll();
  // Removed before the checks, so their own GL calls do not reach the callback.
  glDebugMessageCallback(nullptr, nullptr);
  glDisable(GL_DEBUG_OUTPUT);
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(CheckGLErrors(true));
  EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
  GLint stencilMask = 0;
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  // A stencil clear obeys the write mask, so a mask left narrowed would make the next frame's
  // clear incomplete. The low eight bits are compared because the width of the mask that GL
  // returns may vary.
  EXPECT_EQ(stencilMask & 0xFF, 255);
}

// The GL state a pass could touch, read back whole.
struct GLState {
  std::vector<GLint> integers;
  std::vector<GLboolean> flags;
  // Compares both lists member by member. ReadState fills them in a fixed order, so equal
  // positions hold the same state.
  bool operator==(const GLState&) const = default;
};

// Gives 20 integers (16 single values and the viewport) and 12 flags. The 2D texture binding is
// that of the active unit, so a binding changed on another unit would not show.
GLState ReadState() {
  GLState state;
  for (GLenum name : {GL_DRAW_FRAMEBUFFER_BINDING, GL_READ_FRAMEBUFFER_BINDING, GL_CURRENT_PROGRAM,
                      GL_ACTIVE_TEXTURE, GL_TEXTURE_BINDING_2D, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB,
                      GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_DEPTH_FUNC,
                      GL_STENCIL_WRITEMASK, GL_STENCIL_FUNC, GL_CULL_FACE_MODE,
                      GL_VERTEX_ARRAY_BINDING, GL_ARRAY_BUFFER_BINDING}) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    state.integers.push_back(value);
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  state.integers.insert(state.integers.end(), viewport, viewport + 4);
  for (GLenum name : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_STENCIL_TEST, GL_SCISSOR_TEST,
                      GL_FRAMEBUFFER_SRGB, GL_MULTISAMPLE})
    state.flags.push_back(glIsEnabled(name));
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  state.flags.insert(state.flags.end(), mask, mask + 4);
  GLboolean depthMask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  state.flags.push_back(depthMask);
  return state;
}

TEST_F(Frame, PostProcessingWithFXAAOffChangesNoState) {
  ConfigManager::SetBoolVariable("FXAA", false);
  app->DrawAll();
  // Some state of its own first, so "unchanged" is not the default state.
  glEnable(GL_SCISSOR_TEST);
  // Values a frame would hardly leave by itself: a pass that reset the viewport to the full window
  // would be noticed.
  glViewport(3, 4, 50, 60);
  glBlendFunc(GL_ONE, GL_ZERO);
  const GLState before = ReadState();
  FrameTestAccess::DrawPostProcessing(*app);
  EXPECT_TRUE(ReadState() == before);
  // A scissor left on would clip the drawing of the tests that follow.
  glDisable(GL_SCISSOR_TEST);
  EXPECT_FALSE(CheckGLErrors(true));
}

TEST_F(Frame, AnIconifiedWindowDrawsNothingAfterTheHUD) {
  PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
  ASSERT_NE(spheres, nullptr);
  // Off on purpose: drawing an eye turns it on, so finding it still off afterwards shows that no
  // eye was drawn.
  glDisable(GL_FRAMEBUFFER_SRGB);
  app->OnIconifyEvent(true);
  // Frames while minimised: each frame's geometry ends with its frame, so
  // the lists do not grow.
  for (int frame = 0; frame < 3; ++frame) {
    // Placed straight ahead of the start pose, so the middle pixel would be white if the box were
    // drawn.
    core->GetGeometryRenderer()->AddBox(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1.5f)),
                                        glm::ivec4(255, 255, 255, 255));
    core->GetGeometryRenderer()->AddBoxes();
    spheres->AddSphere(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1.5f)), glm::vec4(1.0f));
    app->DrawAll();
    // The lists must be emptied although nothing is drawn; otherwise they would grow for as long
    // as the window stays minimised.
    EXPECT_TRUE(core->GetGeometryRenderer()->GetBoxes().empty()) << frame;
    EXPECT_EQ(spheres->GetSphereCount(), 0) << frame;
  }
  app->OnIconifyEvent(false);
  EXPECT_EQ(recording->m_eyesBegun, 0);
  // No eye: sRGB writes stay off.
  EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
  const auto pixels = ReadBack();
  // The middle pixel: (120 * 320 + 160) * 4 = 154240 is the index of its red byte.
  EXPECT_EQ(pixels[(kHeight / 2 * kWidth + kWidth / 2) * 4], 0);
  EXPECT_FALSE(CheckGLErrors(true));
  core->GetGeometryRenderer()->Clear(false);
  glEnable(GL_FRAMEBUFFER_SRGB);
}

TEST_F(FrameImage, QueuedSpheresAreDrawnOnceAndTheQueueEndsWithTheFrame) {
  PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
  ASSERT_NE(spheres, nullptr);
  // Counts pixels with any colour at all. The ground is black, so the count grows with what is
  // drawn.
  const auto lit = [this] {
    int count = 0;
    const auto pixels = ReadBack();
    for (size_t i = 0; i < pixels.size(); i += 4)
      count += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    return count;
  };
  app->DrawAll();
  // The baseline from a frame without the sphere, so that anything else in view is not taken for
  // it.
  const int empty = lit();
  spheres->AddSphere(glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.0f, 1.45f)),
                                glm::vec3(0.2f)),
                     {1.0f, 0.5f, 0.1f, 1.0f});
  app->DrawAll();
  EXPECT_GT(lit(), empty + 100) << "the sphere covers part of the view";
  EXPECT_EQ(spheres->GetSphereCount(), 0) << "the frame empties the queue";
  EXPECT_FALSE(CheckGLErrors(true));
}

TEST_F(FrameImage, AHUDMessageShowsInTheFrame) {
  HUD* hud = core->GetHUD();
  ASSERT_NE(hud, nullptr);
  ASSERT_TRUE(hud->IsReady());
  app->Update(0.016f);
  app->DrawAll();
  // The first frame goes through the same update and draw as the second, so the message is the
  // intended difference between them.
  const auto before = ReadBack();
  hud->ShowMessage("Loading", 60000);
  app->Update(0.016f);
  app->DrawAll();
  const auto after = ReadBack();
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_GT(changed, 100u) << "the message overlay is in view";
  // The HUD belongs to the shared engine, so the message is taken down again for the tests that
  // follow.
  hud->ShowMessage("", 0);
  EXPECT_FALSE(CheckGLErrors(true));
}

// The session client asks for the firewall hint when the system refused its
// side channel: the frame shows it once and clears the request.
TEST_F(Frame, ARefusedSessionSideChannelShowsTheFirewallHint) {
  HUD* hud = core->GetHUD();
  ASSERT_NE(hud, nullptr);
  MultiplayerClient* client = core->GetMultiplayerClient();
  ASSERT_NE(client, nullptr);
  app->Update(0.016f);
  EXPECT_FALSE(hud->IsWarningVisible());
  // Plays the part of the session client. One update must both show the hint and clear the
  // request, or the hint would come back with each frame.
  client->SetShowTCPWarning(true);
  app->Update(0.016f);
  EXPECT_FALSE(client->GetShowTCPWarning());
  EXPECT_EQ(hud->GetWarningText(), "Check Firewall (TCP)");
  EXPECT_TRUE(hud->IsWarningVisible());
  hud->ShowWarning("", 0);
}

// Counts the events of one type and keeps a copy of the last. It is registered by address, so a
// test must remove it before it goes out of scope.
template <class Event>
struct CountingListener : SB::EventListener<Event> {
  void OnEvent(const Event& event) override {
    ++count;
    last = event;
  }
  int count = 0;
  Event last{};
};

TEST_F(Frame, TheOKeyTogglesDemoModeAndIsStillPublished) {
  CountingListener<SB::BasicEvents::OnKeyEvent> keys;
  core->GetEventManager()->AddListener<SB::BasicEvents::OnKeyEvent>(&keys, 0x7FFFFFFFFFFFFFFFull);
  ConfigManager::SetBoolVariable("demoMode", false);
  // Clears a message left by an earlier test, which would make the visibility check below pass by
  // itself.
  core->GetHUD()->ShowMessage("", 0);
  SB::BasicEvents::OnKeyEvent o;
  o.key = 14;
  o.action = SB::BasicEvents::KeyPressed;
  app->OnKeyPressed(o);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode")) << "only the release toggles";
  o.action = SB::BasicEvents::KeyReleased;
  app->OnKeyPressed(o);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
  EXPECT_TRUE(core->GetHUD()->IsMessageVisible()) << "switching on says so";
  core->GetHUD()->ShowMessage("", 0);
  // The event still holds a release, so this is the second toggle and switches the mode off again.
  app->OnKeyPressed(o);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
  EXPECT_FALSE(core->GetHUD()->IsMessageVisible()) << "switching off says nothing";
  // One press and two releases: the command does not keep the key from the listeners.
  EXPECT_EQ(keys.count, 3);
  core->GetEventManager()->RemoveListener<SB::BasicEvents::OnKeyEvent>(&keys);
}

// F6 to F9 turn the project's slow rotation on and off and are consumed
// while a project is open; without one they reach the listeners.
struct RotationKeyCase {
  const char* name;
  int key;
  bool x, y, z;  // the flags after the key, starting from all on for F9
};

class RotationKeys : public Frame, public ::testing::WithParamInterface<RotationKeyCase> {};

TEST_P(RotationKeys, ConsumedWithAProjectPublishedWithout) {
  CountingListener<SB::BasicEvents::OnKeyEvent> keys;
  core->GetEventManager()->AddListener<SB::BasicEvents::OnKeyEvent>(&keys, 0x7FFFFFFFFFFFFFFFull);
  SB::BasicEvents::OnKeyEvent key;
  key.key = GetParam().key;
  key.action = SB::BasicEvents::KeyReleased;
  // The engine is shared by the suite, so the case without a project is set up explicitly.
  core->SetProject(nullptr);
  app->OnKeyPressed(key);
  EXPECT_EQ(keys.count, 1) << "no project: published";

  auto* project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  // 52 is F9, which turns the rotation off on all axes, so that case starts with all flags on. The
  // others start with all off and must switch on just their own axis.
  const bool all = GetParam().key == 52;
  project->SetRotateX(all);
  project->SetRotateY(all);
  project->SetRotateZ(all);
  key.action = SB::BasicEvents::KeyPressed;
  app->OnKeyPressed(key);
  // One release without a project and one press with it make two. The release that follows must
  // leave the count there.
  EXPECT_EQ(keys.count, 2) << "only the release is a command";
  key.action = SB::BasicEvents::KeyReleased;
  app->OnKeyPressed(key);
  EXPECT_EQ(keys.count, 2) << "consumed";
  EXPECT_EQ(project->GetRotateX(), GetParam().x);
  EXPECT_EQ(project->GetRotateY(), GetParam().y);
  EXPECT_EQ(project->GetRotateZ(), GetParam().z);
  core->SetProject(nullptr);
  core->GetEventManager()->RemoveListener<SB::BasicEvents::OnKeyEvent>(&keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, RotationKeys,
                         ::testing::Values(RotationKeyCase{"F6", 49, true, false, false},
                                           RotationKeyCase{"F7", 50, false, true, false},
                                           RotationKeyCase{"F8", 51, false, false, true},
                                           RotationKeyCase{"F9", 52, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frame, BackspacePutsTheProjectsBackAndIsPublished) {
  CountingListener<SB::BasicEvents::OnKeyEvent> keys;
  core->GetEventManager()->AddListener<SB::BasicEvents::OnKeyEvent>(&keys, 0x7FFFFFFFFFFFFFFFull);
  auto* project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  auto* attached = new VoxelProject(core, true);
  attached->Init();
  core->SetAttachedProject(attached);
  project->ResetPositionInRoom();
  attached->ResetPositionInRoom();
  // Both places are taken after a reset, so the test compares with what the projects themselves
  // call home and needs no numbers of its own.
  const glm::mat4 home = project->GetTransformation()->GetTransform();
  const glm::mat4 beside = attached->GetTransformation()->GetTransform();
  for (VoxelProject* p : {project, attached}) {
    // Translation and scale are both changed, so putting back the place alone would not be enough.
    p->GetTransformation()->SetTranslation({3.0f, -2.0f, 0.5f});
    p->GetTransformation()->SetScale(0.3f);
  }
  SB::BasicEvents::OnKeyEvent key;
  key.key = 29;
  key.action = SB::BasicEvents::KeyPressed;
  app->OnKeyPressed(key);
  EXPECT_NE(project->GetTransformation()->GetTransform(), home) << "the press does nothing";
  key.action = SB::BasicEvents::KeyReleased;
  app->OnKeyPressed(key);
  EXPECT_EQ(project->GetTransformation()->GetTransform(), home);
  EXPECT_EQ(attached->GetTransformation()->GetTransform(), beside);
  EXPECT_EQ(keys.count, 2);
  core->SetProject(nullptr);
  core->GetEventManager()->RemoveListener<SB::BasicEvents::OnKeyEvent>(&keys);
}

TEST(InputCursor, NormalisesAgainstTheWindowHeight) {
  struct Case {
    float x, y;
    glm::vec2 expected;
  };
  // Both axes are divided by the height: x = (2x - w) / h and y = 1 - 2y / h. In a 1000 by 500
  // window the cursor (250, 375) gives (500 - 1000) / 500 = -1 and 1 - 750 / 500 = -0.5, and x
  // runs from -2 to 2.
  for (const Case& c : {Case{500, 250, {0, 0}}, Case{0, 0, {-2, 1}}, Case{1000, 500, {2, -1}},
                        Case{250, 375, {-1, -0.5f}}}) {
    const glm::vec2 n = vlApplication::NormaliseCursor(c.x, c.y, 1000, 500);
    EXPECT_FLOAT_EQ(n.x, c.expected.x) << c.x << ", " << c.y;
    EXPECT_FLOAT_EQ(n.y, c.expected.y) << c.x << ", " << c.y;
  }
  // Without a height there is nothing to divide by, so the result is defined as the centre.
  EXPECT_EQ(vlApplication::NormaliseCursor(3, 4, 0, 0), glm::vec2(0.0f));
}

TEST_F(Frame, MouseMovesSetTheCursorAndBrokenPositionsAreIgnored) {
  CountingListener<SB::BasicEvents::OnMouseMoveEvent> moves;
  core->GetEventManager()->AddListener<SB::BasicEvents::OnMouseMoveEvent>(&moves,
                                                                          0x7FFFFFFFFFFFFFFFull);
  const SB::ScreenBufferSizes saved = app->GetScreenViewportSize();
  // A window twice as wide as high puts the top left corner at (-2, 1), which differs from the
  // resting value (0, 0).
  app->SetScreenViewportSize(SB::ScreenBufferSizes{1000, 500, 1000, 500});
  SB::BasicEvents::OnMouseMoveEvent move;
  move.x = 0;
  move.y = 0;
  app->OnMouseMove(move);
  EXPECT_EQ(app->GetNormalisedCursor(), glm::vec2(-2.0f, 1.0f));
  // Not a number, a finite but absurd value and infinity: the cursor must keep its last good
  // position for each of them.
  for (float bad : {std::nanf(""), 1e30f, -std::numeric_limits<float>::infinity()}) {
    move.x = bad;
    app->OnMouseMove(move);
    EXPECT_EQ(app->GetNormalisedCursor(), glm::vec2(-2.0f, 1.0f));
  }
  // Just the first, valid move reached the listeners; the three broken ones were dropped before
  // publishing.
  EXPECT_EQ(moves.count, 1);
  app->SetScreenViewportSize(saved);
  core->GetEventManager()->RemoveListener<SB::BasicEvents::OnMouseMoveEvent>(&moves);
}

// The hands' tool bars and tool menus stay hidden on the desktop, frame
// after frame, whoever shows them (the transfer-function editor shows the
// right tool menu after every drag); in VR they stay as they are shown.
TEST_F(Frame, OnTheDesktopTheHandsToolViewsStayHidden) {
  VirtualDisplay* display = core->GetVirtualDisplay();
  app->SetDesktopMenuView(true);
  s_driver->Update();
  // The views are shown again after an update has already run, so the check fails if they are
  // hidden once instead of in each frame.
  for (int view = 2; view <= 5; ++view) display->SetViewVisible(view, true);
  s_driver->Update();
  for (int view = 2; view <= 5; ++view) EXPECT_FALSE(display->GetViewVisible(view)) << view;
  // Stands for the headset case: with the desktop menu off, the same update must leave the views
  // visible.
  app->SetDesktopMenuView(false);
  for (int view = 2; view <= 5; ++view) display->SetViewVisible(view, true);
  s_driver->Update();
  for (int view = 2; view <= 5; ++view) EXPECT_TRUE(display->GetViewVisible(view)) << view;
  for (int view = 2; view <= 5; ++view) display->SetViewVisible(view, false);
}

TEST_F(Frame, TheHostedMenuViewTakesTheLeftButtonAndTheWheelOnlyUnderTheCursor) {
  VirtualDisplay* display = core->GetVirtualDisplay();
  app->SetDesktopMenuView(true);
  display->ResetPosition(false, true);
  // One frame places the view in front of the start pose and records the
  // camera the mouse ray goes through.
  s_driver->Update();
  ASSERT_TRUE(app->IsMenuViewShown());
  SB::EventManager* events = core->GetEventManager();
  const std::uint64_t all = 0x7FFFFFFFFFFFFFFFull;
  CountingListener<SB::BasicEvents::OnMouseButtonEvent> buttons;
  CountingListener<SB::BasicEvents::OnScrollEvent> scrolls;
  CountingListener<GUIPointerButton> viewButtons;
  CountingListener<GUIScroll> viewScrolls;
  events->AddListener<SB::BasicEvents::OnMouseButtonEvent>(&buttons, all);
  events->AddListener<SB::BasicEvents::OnScrollEvent>(&scrolls, all);
  // These two listen on the mask of view 0 alone, while the two above take the general events.
  // Counting both sides shows where an event went.
  events->AddListener<GUIPointerButton>(&viewButtons, VirtualDisplay::GetMask(0));
  events->AddListener<GUIScroll>(&viewScrolls, VirtualDisplay::GetMask(0));

  auto moveTo = [&](float x, float y) {
    SB::BasicEvents::OnMouseMoveEvent move;
    move.x = x;
    move.y = y;
    // The event carries the window size as well, matching the viewport set for the test.
    move.windowWidth = kWidth;
    move.windowHeight = kHeight;
    app->OnMouseMove(move);
  };
  // A press and a release, so one click counts as two events.
  auto click = [&] {
    SB::BasicEvents::OnMouseButtonEvent button;
    button.button = SB::BasicEvents::MouseLeft;
    button.action = SB::BasicEvents::MousePressed;
    app->OnMousePressed(button);
    button.action = SB::BasicEvents::MouseReleased;
    app->OnMousePressed(button);
  };
  auto wheel = [&] { app->OnScrollEvent(SB::BasicEvents::OnScrollEvent{0.0, 1.0}); };

  struct Row {
    const char* where;
    float x, y;
    bool onView;
  };
  // The middle of the window looks at the view; a corner past its edge.
  for (const Row& row :
       {Row{"centre", kWidth / 2.0f, kHeight / 2.0f, true}, Row{"corner", 2.0f, 2.0f, false}}) {
    // Reset for each row, so the expected numbers are those of one click and one wheel step.
    buttons.count = scrolls.count = viewButtons.count = viewScrolls.count = 0;
    moveTo(row.x, row.y);
    EXPECT_EQ(app->IsCursorOnMenuView(), row.onView) << row.where;
    click();
    wheel();
    // An event goes to one side or the other: on the view 2 and 1 there and none for the general
    // listeners, off it the reverse.
    EXPECT_EQ(viewButtons.count, row.onView ? 2 : 0) << row.where;
    EXPECT_EQ(viewScrolls.count, row.onView ? 1 : 0) << row.where;
    EXPECT_EQ(buttons.count, row.onView ? 0 : 2) << row.where;
    EXPECT_EQ(scrolls.count, row.onView ? 0 : 1) << row.where;
  }

  // A press on the view is released there when the cursor has left it.
  buttons.count = viewButtons.count = 0;
  moveTo(kWidth / 2.0f, kHeight / 2.0f);
  SB::BasicEvents::OnMouseButtonEvent button;
  button.button = SB::BasicEvents::MouseLeft;
  button.action = SB::BasicEvents::MousePressed;
  app->OnMousePressed(button);
  // The cursor leaves between press and release. The release must still reach the view, which
  // would otherwise stay pressed, and must not appear to the general listeners as a release
  // without a press.
  moveTo(2.0f, 2.0f);
  button.action = SB::BasicEvents::MouseReleased;
  app->OnMousePressed(button);
  EXPECT_EQ(viewButtons.count, 2);
  EXPECT_FALSE(viewButtons.last.down);
  EXPECT_EQ(buttons.count, 0);

  // Hidden (the M key): the wheel goes to the navigation again.
  SB::BasicEvents::OnKeyEvent m;
  m.key = 28;
  m.action = SB::BasicEvents::KeyReleased;
  app->OnKeyPressed(m);
  // The key changes the wish; the update that follows hides the view, so the visibility is checked
  // after it.
  app->Update(0.0f);
  EXPECT_FALSE(app->IsMenuViewShown());
  EXPECT_FALSE(display->GetViewVisible(0));
  scrolls.count = viewScrolls.count = 0;
  moveTo(kWidth / 2.0f, kHeight / 2.0f);
  wheel();
  EXPECT_FALSE(app->IsCursorOnMenuView());
  EXPECT_EQ(scrolls.count, 1);
  EXPECT_EQ(viewScrolls.count, 0);

  // A second release shows the menu again, so the toggle is left as it was found.
  app->OnKeyPressed(m);
  app->SetDesktopMenuView(false);
  for (int v = 0; v < 7; ++v) display->SetViewVisible(v, true);
  events->RemoveListener<SB::BasicEvents::OnMouseButtonEvent>(&buttons);
  events->RemoveListener<SB::BasicEvents::OnScrollEvent>(&scrolls);
  events->RemoveListener<GUIPointerButton>(&viewButtons);
  events->RemoveListener<GUIScroll>(&viewScrolls);
}

TEST_F(Frame, OnlyTheLeftButtonPressesTheMonitorPointer) {
  CountingListener<SB::BasicEvents::OnMouseButtonEvent> buttons;
  core->GetEventManager()->AddListener<SB::BasicEvents::OnMouseButtonEvent>(
      &buttons, 0x7FFFFFFFFFFFFFFFull);
  MonitorLaser* laser = core->GetMonitorLaser();
  // The pointer belongs to the shared core, so its state is set explicitly before the first check.
  laser->SetIsPressed(false);
  SB::BasicEvents::OnMouseButtonEvent button;
  button.button = SB::BasicEvents::MouseRight;
  button.action = SB::BasicEvents::MousePressed;
  app->OnMousePressed(button);
  EXPECT_FALSE(laser->GetIsPressed());
  button.button = SB::BasicEvents::MouseLeft;
  app->OnMousePressed(button);
  EXPECT_TRUE(laser->GetIsPressed());
  button.action = SB::BasicEvents::MouseReleased;
  app->OnMousePressed(button);
  EXPECT_FALSE(laser->GetIsPressed());
  EXPECT_EQ(buttons.count, 3) << "every button is published";
  core->GetEventManager()->RemoveListener<SB::BasicEvents::OnMouseButtonEvent>(&buttons);
}

TEST_F(Frame, HotKeysOneHundredAndOneHundredOneAreKnown) {
  app->OnHotKey(55);
  // 55 is not recorded as a hot key, whatever the last one was before.
  EXPECT_NE(app->GetLastHotKey(), 55);
  app->OnHotKey(100);
  EXPECT_EQ(app->GetLastHotKey(), 100);
  app->OnHotKey(101);
  EXPECT_EQ(app->GetLastHotKey(), 101);
}

TEST_F(Frame, AZeroSizedFramebufferDrawsNothing) {
  // A single zero side is tried as well as both, since either is enough to leave no area.
  for (const auto sizes : {Sizes(0, 0), Sizes(kWidth, 0), Sizes(0, kHeight)}) {
    app->SetScreenViewportSize(sizes);
    app->DrawAll();
    EXPECT_EQ(recording->m_eyesBegun, 0);
    EXPECT_FALSE(CheckGLErrors(true));
  }
  app->SetScreenViewportSize(Sizes(kWidth, kHeight));
  app->DrawAll();
  // The count is still that of the same back end, so 1 means that the frames without area added
  // nothing and drawing resumes with the first proper size.
  EXPECT_EQ(recording->m_eyesBegun, 1);
}

// Every drawn frame gives the session the viewer's head pose (the anchor's
// place times the world matrix), the record a narration keeps of the view:
// a view that turns is seen turning frame by frame.
TEST_F(Frame, EveryDrawnFrameSharesTheHeadPoseAsTheViewTurns) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  StateSync::WorldState* shared = core->GetWorldState();
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // Offline, so that no incoming session data can write the record while it is compared.
  client->SetState(MultiplayerClient::Offline);
  const auto sharedHead = [&] {
    return shared->GetRecordValue<glm::mat4>(StateSync::RecordOffset::HeadTransform);
  };
  for (const float angle : {0.0f, 1.0f, 2.0f, 3.0f}) {
    SCOPED_TRACE(angle);
    world->SetRotation(angle);
    // The offset changes along with the angle, so a pose with a current turn but an old place is
    // caught too.
    world->SetOffset(glm::vec3(0.25f * angle, -1.0f, 1.5f));
    // Zeroed before each frame: a pose left from the frame before cannot pass for a fresh one.
    shared->SetRecordValue(StateSync::RecordOffset::HeadTransform, glm::mat4(0.0f));
    s_driver->Update();
    const glm::mat4 expected =
        glm::translate(glm::mat4(1.0f), world->GetTransformedAnchor()) * world->GetWorldMatrix();
    const glm::mat4 head = sharedHead();
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(head[c][r], expected[c][r], 1e-5f) << c << r;
  }
  // Only the draw sends it: an update alone leaves the record as it is.
  shared->SetRecordValue(StateSync::RecordOffset::HeadTransform, glm::mat4(0.0f));
  app->Update(0.016f);
  // A head pose is not a zero matrix, so finding zeros means that the update did not write.
  EXPECT_EQ(sharedHead(), glm::mat4(0.0f));
  world->SetRotation(0.0f);
  world->SetOffset(glm::vec3(0.0f));
}

// The back end answers 1 to the first question and 2 afterwards. The frame has to keep to the
// first answer, draw one eye and log a warning.
TEST_F(Frame, AnEyeCountThatChangesWithinAFrameIsCaught) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
  SetLoggingFunc(&RecordLog);
  recording->m_laterEyeCount = 2;
  {
    // The log sink takes the mutex itself.
    g_logMutex.unlock();
    app->DrawAll();
    // Locked again before the scope ends, because the guard above unlocks the mutex in its
    // destructor and must own it then.
    g_logMutex.lock();
  }
  SetLoggingFunc(nullptr);
  EXPECT_EQ(recording->m_eyesBegun, 1);
  bool warned = false;
  for (const auto& line : g_log)
    warned |= line.find("reported 2 eyes during a frame of 1") != std::string::npos;
  EXPECT_TRUE(warned);
}

struct SkyboxCase {
  int skybox;
  int argb;
  glm::ivec3 expected;
};

class FrameSkybox : public Frame, public ::testing::WithParamInterface<SkyboxCase> {};

TEST_P(FrameSkybox, ClearsToTheSkyboxColour) {
  const SkyboxCase c = GetParam();
  ConfigManager::SetIntVariable("skyboxID", c.skybox);
  ConfigManager::SetIntVariable("greenScreenColorARGB", c.argb);
  app->DrawAll();
  const auto pixels = ReadBack();
  // A pixel ten in from the bottom left corner, at index (10 * 320 + 10) * 4 = 12840, so it shows
  // the cleared ground.
  const uint8_t* p = &pixels[(10 * kWidth + 10) * 4];
  // The skybox pass linearises with a 2.2 power, the frame buffer encodes
  // with the sRGB curve: dark values come back up to 3 lower.
  EXPECT_NEAR(p[0], c.expected.r, 4);
  EXPECT_NEAR(p[1], c.expected.g, 4);
  EXPECT_NEAR(p[2], c.expected.b, 4);
  ConfigManager::SetIntVariable("skyboxID", -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSkybox,
    ::testing::Values(SkyboxCase{-1, static_cast<int>(0xFF00FF00u), {0, 0, 0}},
                      SkyboxCase{-2, static_cast<int>(0xFF00FF00u), {0, 255, 0}},
                      SkyboxCase{-2, static_cast<int>(0xFF3366CCu), {0x33, 0x66, 0xCC}}));

// ---------------------------------------------------------------------------
// Camera and the monitor ray.

TEST_F(Frame, ResetLooksAlongYFromTheStartPose) {
  glm::vec3 position(4.0f, 5.0f, 6.0f), direction(1.0f, 0.0f, 0.0f);
  app->SetCameraTransformation(position, direction);
  // The turn is the heading of the direction: atan2(0, 1) = 0 for +x here, and atan2(1, 0) = pi /
  // 2 = 1.5707964 for +y after the reset.
  EXPECT_NEAR(core->GetVRWorldTransform()->GetRotation(), 0.0f, 1e-6f);
  app->ResetCameraTransformation();
  const glm::vec3 d = core->GetCamera()->GetDirection();
  EXPECT_NEAR(d.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.y, 1.0f, 1e-6f);
  EXPECT_NEAR(d.z, 0.0f, 1e-6f);
  EXPECT_EQ(core->GetVRWorldTransform()->GetOffset(), glm::vec3(0.0f, -1.5f, 1.5f));
  EXPECT_NEAR(core->GetVRWorldTransform()->GetRotation(), 1.5707964f, 1e-6f);
  // Straight up has no heading: the world keeps its turn.
  glm::vec3 up(0.0f, 0.0f, 1.0f);
  app->SetCameraTransformation(position, up);
  EXPECT_NEAR(core->GetVRWorldTransform()->GetRotation(), 1.5707964f, 1e-6f);
  // The place is still taken over, even though the direction gave no turn.
  EXPECT_EQ(core->GetVRWorldTransform()->GetOffset(), position);
  app->ResetCameraTransformation();
}

TEST_F(Frame, SetFOVGivesPixelsPerRadianAndAspect) {
  const SB::ScreenBufferSizes saved = app->GetVRViewportSize();
  app->SetVRViewportSize(Sizes(1000, 1000));
  app->SetFOV(1.0f, 1.0f, 1.0f, 1.0f);
  // The arguments act as tangents of the half angles: atan(1) is pi / 4 to each side, so 1000
  // pixels cover pi / 2 and 1000 / 1.5707963 = 636.6198.
  EXPECT_NEAR(core->GetCamera()->GetPixelsPerRadian(), 636.6198f, 0.01f);
  EXPECT_FLOAT_EQ(core->GetCamera()->GetAspect(), 1.0f);
  app->SetVRViewportSize(saved);
}

TEST_F(Frame, TheMonitorRayThroughTheCentreIsTheViewingDirection) {
  // One frame is drawn first, so that the ray is built from the matrices of the current camera.
  app->DrawAll();
  MonitorLaser* laser = core->GetMonitorLaser();
  // The cursor at the window's centre, normalised as the input does.
  const float mx = kWidth / 2.0f, my = kHeight / 2.0f;
  // For the middle of the window this gives (320 - 320) / 240 = 0 and 1 - 240 / 240 = 0.
  const glm::vec2 cursor((2.0f * mx - kWidth) / kHeight, 1.0f - 2.0f * my / kHeight);
  laser->OnMouseMove(cursor, Sizes(kWidth, kHeight));
  const glm::vec3 d = laser->GetDirection();
  const glm::vec3 view = core->GetCamera()->GetDirection();
  // Within half a pixel's angle (the cursor row is offset by one window unit).
  EXPECT_LT(glm::length(d - view), 0.005f) << d.x << " " << d.y << " " << d.z;
  EXPECT_EQ(laser->GetOrigin(), core->GetCamera()->GetPosition());
}

TEST_F(Frame, TheLaserIsDrawnOnlyWhilePressedInTheHeadsetViewStates) {
  MonitorLaser* laser = core->GetMonitorLaser();
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  struct Case {
    int state;
    bool pressed;
    bool drawn;
  };
  // States 2 and 3 draw the laser, and just while it is pressed; 0, 4 and 5 stay dark even when it
  // is.
  for (const Case c : {Case{0, true, false}, Case{2, false, false}, Case{2, true, true},
                       Case{3, true, true}, Case{4, true, false}, Case{5, true, false}}) {
    // Cleared for each case, since the counts and vertex positions below assume that the laser's
    // vertices are the first.
    geometry->Clear(false);
    laser->SetVR(app->GetVR(), c.state);
    laser->SetIsPressed(c.pressed);
    laser->Update();
    if (c.drawn) {
      // One glow point at the start, one glow cylinder to 100 units ahead.
      ASSERT_EQ(geometry->GetPointIndices().size(), 1u) << c.state;
      ASSERT_EQ(geometry->GetGlowCylinderIndices().size(), 2u) << c.state;
      const auto& v = geometry->GetVertices();
      // The beam starts 0.1 below the origin and 0.25 ahead along the ray.
      const glm::vec3 start =
          laser->GetOrigin() + glm::vec3(0, 0, -0.1f) + laser->GetDirection() * 0.25f;
      EXPECT_LT(glm::length(v[0].position - start), 1e-5f);
      EXPECT_FLOAT_EQ(v[0].size, 0.004f);
      // Vertex 0 is the glow point, so the cylinder takes 1 and 2, and 2 is its far end. The
      // tolerance is wider than for the start because rounding grows with the length of 100.
      EXPECT_LT(glm::length(v[2].position - (start + laser->GetDirection() * 100.0f)), 1e-3f);
      EXPECT_EQ(v[0].color[1], 225);
    } else {
      EXPECT_TRUE(geometry->GetVertices().empty()) << c.state << " " << c.pressed;
    }
  }
  // Released and put back to state 0, as the pointer outlives the test.
  laser->SetIsPressed(false);
  laser->SetVR(app->GetVR(), 0);
  geometry->Clear(false);
}

TEST(MonitorLaserRay, SideBySideRightHalfUsesEyeOneWithShiftedX) {
  auto vr = std::make_shared<RecordingVR>();
  vr->m_splitEye = true;
  MonitorLaser laser(nullptr);
  laser.SetVR(vr, 0);
  const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
  const glm::mat4 view0 =
      glm::lookAt(glm::vec3(-0.03f, 0, 0), glm::vec3(-0.03f, 1, 0), glm::vec3(0, 0, 1));
  // The second eye looks slightly upwards and the first straight ahead. A ray made with the
  // matrices of the wrong eye would therefore miss the expected direction.
  const glm::mat4 view1 =
      glm::lookAt(glm::vec3(0.03f, 0, 0), glm::vec3(0.03f, 1, 0.2f), glm::vec3(0, 0, 1));
  laser.SetEyeProjection(0, projection);
  laser.SetEyeView(0, view0);
  laser.SetEyePosition(0, glm::vec3(-0.03f, 0, 0));
  laser.SetEyeProjection(1, projection);
  laser.SetEyeView(1, view1);
  laser.SetEyePosition(1, glm::vec3(0.03f, 0, 0));
  // Eye indices past the two slots are ignored.
  laser.SetEyeView(2, glm::mat4(0.0f));
  const SB::ScreenBufferSizes sizes{800, 400, 800, 400};
  // 3/4 across, at mid height: x = 0.75 * 2 - 1 = 0.5 in the window's clip plane.
  const glm::vec2 cursor((2.0f * 600.0f - 800.0f) / 400.0f, 0.0f);
  laser.OnMouseMove(cursor, sizes);
  // The right half is stretched to a full clip range: x = 0.5 becomes 2 * 0.5 - 1 = 0, the middle
  // of eye 1. Without the shift, x would stay at 0.5. y holds the offset of one window unit over
  // the height of 400.
  const float x = 0.5f, y = -1.0f / 400.0f;
  const glm::mat4 inverse = glm::inverse(projection * view1);
  // Takes the same clip position on the near plane (z = -1) and the far plane (z = 1) back to the
  // world. The division by w has to come before the subtraction, as the two points have different
  // w.
  glm::vec4 n = inverse * glm::vec4(2.0f * x - 1.0f, y, -1.0f, 1.0f);
  glm::vec4 f = inverse * glm::vec4(2.0f * x - 1.0f, y, 1.0f, 1.0f);
  const glm::vec3 expected = glm::normalize(glm::vec3(f) / f.w - glm::vec3(n) / n.w);
  EXPECT_LT(glm::length(laser.GetDirection() - expected), 1e-5f);
  EXPECT_EQ(laser.GetOrigin(), glm::vec3(0.03f, 0, 0));
  // The left half goes to eye 0.
  laser.OnMouseMove(glm::vec2(-1.0f, 0.0f), sizes);
  // x = -1 is a quarter of the way across the 800 wide window, since (2 * 200 - 800) / 400 = -1,
  // so it falls in the left half.
  EXPECT_EQ(laser.GetOrigin(), glm::vec3(-0.03f, 0, 0));
}

TEST(MonitorLaserRay, AWindowWithoutAreaKeepsTheLastRay) {
  MonitorLaser laser(nullptr);
  laser.OnMouseMove(glm::vec2(0.0f), SB::ScreenBufferSizes{0, 0, 0, 0});
  // The direction is still the initial zero vector, so no division by the missing size has reached
  // it.
  EXPECT_EQ(laser.GetDirection(), glm::vec3(0.0f));
  // Identity matrices: the ray runs along +z of the clip space.
  laser.OnMouseMove(glm::vec2(0.0f, 0.0f), SB::ScreenBufferSizes{100, 100, 100, 100});
  EXPECT_NEAR(laser.GetDirection().z, 1.0f, 1e-6f);
}

// ---------------------------------------------------------------------------
// The pure parts.

struct ThumbnailCase {
  glm::vec3 extent;
  glm::vec3 position;
};

class Thumbnail : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(Thumbnail, StandsBesideTheThinnestAxis) {
  // The thinnest axis decides the side: in {10, 512, 300} it is x, so the camera stands at x = -1.
  // In {512, 512, 40} it is z, and the camera looks from above, a thousandth off in y so that the
  // view is not exactly vertical.
  EXPECT_EQ(vlApplication::ThumbnailCameraPosition(GetParam().extent), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Cases, Thumbnail,
                         ::testing::Values(ThumbnailCase{{512, 512, 40}, {0.0f, -0.001f, 2.4f}},
                                           ThumbnailCase{{10, 512, 300}, {-1.0f, 0.0f, 1.4f}},
                                           ThumbnailCase{{512, 8, 300}, {0.0f, -1.0f, 1.4f}},
                                           // A tie goes to the first axis.
                                           ThumbnailCase{{64, 64, 64}, {-1.0f, 0.0f, 1.4f}}));

TEST(NarrationSmoothing, NeverOvershootsTheHead) {
  // A factor of 1 covers the whole way to the head, and anything greater would pass it, so 1 is
  // the upper limit. A rate of 0 also has to give 1 instead of a division by zero.
  EXPECT_FLOAT_EQ(vlApplication::NarrationSmoothingFactor(30, 1.0f), 1.0f);
  // Unclamped this would be about 1.2417.
  EXPECT_FLOAT_EQ(vlApplication::NarrationSmoothingFactor(30, 0.0f), 1.0f);
  EXPECT_NEAR(vlApplication::NarrationSmoothingFactor(30, 5.0f), 1.0f / 30.0f, 1e-6f);
  EXPECT_FLOAT_EQ(vlApplication::NarrationSmoothingFactor(0, 5.0f), 1.0f);
}

TEST(UsersList, PeerNamesAreDataNotFormats) {
  // The colour comes in as ARGB and goes out as RGBA in lower case, with the alpha moved to the
  // end: 0xFF112233 becomes 112233ff.
  EXPECT_EQ(vlApplication::UsersListLine(static_cast<int>(0xFF112233u), "%s%n<b>"),
            "<b><c#112233ff>%s%n<b> </c></b>");
  // The 30 characters are cut to 24, ending at x. The small alpha of 0x7F also shows that the
  // leading zeros of the colour are kept.
  EXPECT_EQ(vlApplication::UsersListLine(0x7F000000, "abcdefghijklmnopqrstuvwxyz0123"),
            "<b><c#0000007f>abcdefghijklmnopqrstuvwx </c></b>");
}

// The monitor's eye pose is relative to the world's turn, which follows the
// camera's heading; turned by it, the pose must look where the camera looks,
// with up on the vertical side (the octree streams along this direction).
TEST(MonitorEye, TurnedByTheHeadingTheEyeLooksWhereTheCameraLooks) {
  // Unit vectors along both axes, at a slant, upwards and downwards. None is exactly vertical,
  // where the heading would be undefined.
  for (const glm::vec3 d :
       {glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), glm::vec3(-0.6f, -0.8f, 0),
        glm::normalize(glm::vec3(0.3f, -0.4f, 0.8f)), glm::normalize(glm::vec3(-1, 1, -2))}) {
    const glm::mat4 eye = vlApplication::MonitorEyeRotation(d);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), std::atan2(d.y, d.x), glm::vec3(0, 0, 1));
    // An eye looks along its own -z with y up and x to the right, so these three axes are carried
    // through the pose and then the turn.
    const glm::vec3 forward = glm::vec3(turn * eye * glm::vec4(0, 0, -1, 0));
    const glm::vec3 up = glm::vec3(turn * eye * glm::vec4(0, 1, 0, 0));
    const glm::vec3 right = glm::vec3(turn * eye * glm::vec4(1, 0, 0, 0));
    EXPECT_LT(glm::length(forward - d), 1e-5f) << d.x << "," << d.y << "," << d.z;
    EXPECT_NEAR(glm::dot(up, d), 0.0f, 1e-5f);
    EXPECT_GT(up.z, 0.0f);
    // Forward cross up must give right. This rejects a mirrored pose, which could still look along
    // the proper direction with up on the proper side.
    EXPECT_LT(glm::length(right - glm::cross(d, up)), 1e-5f);
  }
}

}  // namespace
