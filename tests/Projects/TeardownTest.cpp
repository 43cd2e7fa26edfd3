// Closing a volume project: what leaves the input manager and what the
// session is told, with a real core (GL context under Xvfb).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

// Closes volume projects held by a real core and watches what the close leaves behind from three
// sides: the input handlers that still fire, the updates handed to a session publisher or recorded
// by the session client, and the events sent to the histogram panel. Each test sets its observer
// up before the close, because that is when the project reports. The last test repeats the close
// without a window or a core, where those managers are absent.
bool HasGLContext();

namespace {

class CloseProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip is issued in SetUp, so the test body, which builds a Core straight away, does not
    // run without a context.
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
  }
};

// Records which handler ran, by name.
struct Recorder {
  std::vector<std::string> calls;
};

// A handler that belongs to another object.
class NamedHandler : public ButtonHandler {
 public:
  NamedHandler(const void* owner, std::string name, Recorder* recorder)
      : ButtonHandler(InputManager::ACTION_PRESSED),
        m_owner(owner),
        m_name(std::move(name)),
        m_recorder(recorder) {}
  void Invoke() override { m_recorder->calls.push_back(m_name); }
  // The owner is an address and nothing more, which is why a plain int can stand for another
  // object in the test below.
  const void* GetOwnerObject() const override { return m_owner; }

 private:
  const void* m_owner;
  std::string m_name;
  Recorder* m_recorder;
};

class HistogramListener : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& event) override { actions.push_back(event); }
  std::vector<SB::BasicEvents::GUIAction> actions;
};

TEST_F(CloseProject, RemovesOnlyItsOwnInputHandlersKeepingTheOthersInOrder) {
  Core core(glm::ivec2(72, 72));
  Recorder recorder;
  auto* closing = new VoxelProject(&core, false);
  int other = 0;
  InputManager* input = core.GetInputManager();
  // Owners alternate under button 65 so that a removal which skips the neighbour of an erased
  // handler, or reorders the rest, shows in the list of calls. Button 66 holds one handler, which
  // belongs to the closing project, so pressing it afterwards must add nothing.
  input->AddButtonHandler(65, new NamedHandler(&other, "a", &recorder));
  input->AddButtonHandler(65, new NamedHandler(closing, "closing1", &recorder));
  input->AddButtonHandler(65, new NamedHandler(&other, "b", &recorder));
  input->AddButtonHandler(65, new NamedHandler(closing, "closing2", &recorder));
  input->AddButtonHandler(65, new NamedHandler(&other, "c", &recorder));
  input->AddButtonHandler(66, new NamedHandler(closing, "closing3", &recorder));
  core.SetProject(closing);
  input->HandleButton(65, InputManager::ACTION_PRESSED);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a", "closing1", "b", "closing2", "c"}));
  // Without this the calls from before the close would still be in the list compared below.
  recorder.calls.clear();
  core.CloseProjects();
  input->HandleButton(65, InputManager::ACTION_PRESSED);
  input->HandleButton(66, InputManager::ACTION_PRESSED);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a", "b", "c"}));
}

// Reduces the updates to their names, so that order and number are checked in one comparison and a
// mismatch prints the whole list.
std::vector<std::string> Setters(const std::vector<SessionUpdate>& updates) {
  std::vector<std::string> names;
  for (const SessionUpdate& update : updates) names.push_back(update.setter);
  return names;
}

TEST_F(CloseProject, ResetsItsShareOfTheSessionInOrder) {
  Core core(glm::ivec2(72, 72));
  std::vector<SessionUpdate> sent;
  auto* main = new VoxelProject(&core, false);
  // The publisher holds a reference to the local vector, so the project has to close while the
  // vector lives; CloseProjects below sees to that.
  main->SetSessionPublisher([&sent](const SessionUpdate& u) { sent.push_back(u); });
  core.SetProject(main);
  core.CloseProjects();
  const std::vector<std::string> expected{"UpdateProjectTransform",
                                          "UpdateCutplanes",
                                          "UpdateCountingPoints",
                                          "UpdateCountingPointColorMap",
                                          "UpdateMultiTrackingSeries",
                                          "UpdateMultiTrackingHash",
                                          "UpdateArrowDecorations",
                                          "UpdateBoxDecorations",
                                          "UpdateAngleMeasurements",
                                          "UpdateLengthMeasurements",
                                          "UpdateLabels",
                                          "UpdateSurfaceTagOpacities",
                                          "UpdateRayCasterTransform",
                                          "UpdateIsRayCasterSaved",
                                          "UpdateMVDSource",
                                          "UpdateMeshOpacities",
                                          "UpdateProjectMeshes"};
  // This has to be an assertion, because the checks below index as far as update 16.
  ASSERT_EQ(Setters(sent), expected);
  // The transform is all zeros; ten empty planes with all four channels.
  ASSERT_EQ(sent[0].value.size(), 16u);
  for (const Json::Value& v : sent[0].value) EXPECT_EQ(v.asFloat(), 0.0f);
  ASSERT_EQ(sent[1].value["planes"].size(), 10u);
  for (const Json::Value& mask : sent[1].value["channels"]) EXPECT_EQ(mask.asInt(), 15);
  EXPECT_EQ(sent[5].value.asString(), "");
  // Update 12 is the ray caster's transform. Its first element is 1, unlike the project transform
  // at index 0, which is zero throughout.
  EXPECT_EQ(sent[12].value[0].asFloat(), 1.0f);
  EXPECT_EQ(sent[13].value.asBool(), false);
  EXPECT_EQ(sent[16].value.asString(), "\t");
  EXPECT_EQ(sent[15].value[0].asString(), "\t");
}

// With the core's own publisher a real project's reset reaches the session
// client's setters: while recording, every item is one recorded record, in
// order, and no name is left without its setter.
TEST_F(CloseProject, ItsResetReachesTheSessionClientAsRecords) {
  Core core(glm::ivec2(72, 72));
  SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
  core.GetMultiplayerClient()->Record(recording);
  core.SetProject(new VoxelProject(&core, false));
  // The sink starts after the project is set, so the text it holds comes from the close and the
  // flush.
  VelmoraTest::RecordingSink sink;
  core.CloseProjects();
  core.GetMultiplayerClient()->FlushOutgoing();
  EXPECT_FALSE(sink.Contains("Session:")) << sink.Text();
  std::vector<int32_t> ids;
  const char* bytes = recording.GetPointerConst();
  // Walks the recorded packets: the body length sits 8 bytes in, the body starts at 12, and its
  // first four bytes are a record id, hence the 16 bytes needed to go on. A packet at 0 with
  // length 20 has its id at 12 and is followed by the next packet at 32. The memcpy calls avoid
  // unaligned reads.
  for (size_t at = 0; at + 16 <= recording.GetSize();) {
    uint32_t length = 0;
    std::memcpy(&length, bytes + at + 8, 4);
    // A packet body may hold several records: its first one is kept.
    int32_t id = 0;
    std::memcpy(&id, bytes + at + 12, 4);
    ids.push_back(id);
    at += 12 + length;
  }
  // The fragment-path lists are recorded at once, one record each; the
  // small records (the transform first) wait in packets for the flush.
  for (int32_t list : {201, 506, 524, 508, 509, 513, 514, 530, 515})
    EXPECT_NE(std::find(ids.begin(), ids.end(), list), ids.end()) << list;
  // Starts with an entry so that an empty list at the end proves the section was read and held no
  // meshes, not that the vector was left alone.
  std::vector<std::string> meshes = {"kept"};
  core.GetWorldState()->GetSection(32, meshes);
  EXPECT_TRUE(meshes.empty());
}

// Closing the attached project resets the attached transform only; the
// other items keep their plain setters.
TEST_F(CloseProject, AttachedProjectResetsTheAttachedTransform) {
  Core core(glm::ivec2(72, 72));
  std::vector<SessionUpdate> sent;
  core.SetProject(new VoxelProject(&core, false));
  auto* attached = new VoxelProject(&core, true);
  attached->SetSessionPublisher([&sent](const SessionUpdate& u) { sent.push_back(u); });
  core.SetAttachedProject(attached);
  // Replacing the attached project by null closes it, while the main project stays in the core, as
  // the last check shows.
  core.SetAttachedProject(nullptr);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].setter, "UpdateAttachedProjectTransform");
  for (size_t i = 1; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].setter.find("Attached"), std::string::npos) << sent[i].setter;
  // The attached project sends as many updates as the main one; just the first has another name.
  EXPECT_EQ(Setters(sent).size(), 17u);
  EXPECT_NE(core.GetProject(), nullptr);
}

TEST_F(CloseProject, SendsNothingWhileANarrationRestores) {
  Core core(glm::ivec2(72, 72));
  std::vector<SessionUpdate> sent;
  auto* main = new VoxelProject(&core, false);
  main->SetSessionPublisher([&sent](const SessionUpdate& u) { sent.push_back(u); });
  core.SetProject(main);
  // The flag is raised after the project is set and right before the close, so the silence checked
  // below belongs to the close itself.
  core.GetNarrationPlayer()->SetIsRestoringState(true);
  core.CloseProjects();
  EXPECT_TRUE(sent.empty());
}

TEST_F(CloseProject, TellsTheHistogramPanel) {
  Core core(glm::ivec2(72, 72));
  HistogramListener onMask;
  HistogramListener otherMask;
  core.GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(&onMask, 64);
  // This listener is the control: it waits for the same event type under another mask and must
  // hear nothing.
  core.GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(&otherMask, 1);
  core.SetProject(new VoxelProject(&core, false));
  core.CloseProjects();
  ASSERT_EQ(onMask.actions.size(), 1u);
  EXPECT_EQ(onMask.actions[0].action, "histogramTab");
  EXPECT_EQ(onMask.actions[0].argument, "");
  EXPECT_TRUE(onMask.actions[0].value);
  EXPECT_EQ(onMask.actions[0].pointer, 0);
  EXPECT_TRUE(otherMask.actions.empty());
  // The listeners are declared after the core and so are destroyed before it. They have to be
  // taken out here, or the event manager would keep pointers to dead objects.
  core.GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(&onMask);
  core.GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(&otherMask);
}

// A project without a core (the window-less slots) closes without touching
// managers that do not exist.
TEST(CloseProjectWithoutCore, ClosesCleanly) {
  Core windowless;
  windowless.SetProject(new VoxelProject(&windowless, false));
  windowless.CloseProjects();
  EXPECT_EQ(windowless.GetProject(), nullptr);
  // No core takes this project over, so the test deletes it itself.
  auto* orphan = new VoxelProject(nullptr, true);
  EXPECT_EQ(orphan->GetFrameCount(), 0);
  delete orphan;
}

}  // namespace
