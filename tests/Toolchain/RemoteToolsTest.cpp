// Other participants' tools in a running engine (Xvfb): the shipped
// Toolchain.xml's remote instances drawn from a world state filled through
// the session's state processors, as received updates fill it. What is drawn
// is read from the tool chain's scene batch, from the fake controller, and
// from what the real transformation, cut-plane and mesh-selector components
// queue into the geometry renderer; the end-to-end case runs a session
// server and a second client on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Core/RoomManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/ServerTestSupport.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldRecord.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/ToolScene.h"
#include "platform/SBGL.h"
#include "platform/SeatPlacement.h"

namespace {

// Little-endian payload bytes, as the session sends them.
struct Payload {
  // Raw and Text append here and return the payload itself, so fields chain in wire order with no
  // padding between them.
  std::string bytes;
  template <class T>
  Payload& Raw(const T& value) {
    // Copies the object's memory as it stands, so T must be trivially copyable and the host
    // little-endian. A glm::mat4 goes in as 64 bytes, column by column.
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  Payload& Int(int32_t v) { return Raw(v); }
  // A 32-bit byte count followed by the characters, with no terminator: "transformTool" takes 4 +
  // 13 = 17 bytes, and an empty name is just the four bytes of a zero count.
  Payload& Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    bytes += text;
    return *this;
  }
};

// A pose left at identity counts as no hand: the drawing table below expects nothing for it even
// when a tool is named.
struct RemoteHand {
  glm::mat4 pose{1.0f};
  std::string tool;
};

// One participant as the tests describe them before Put turns them into updates. The secondary
// hand stands before the primary here, as in the payloads and in the drawing order. The kind is
// the controller type, where 5 means no headset and draws nothing.
struct RemotePerson {
  int slot = 1;
  RemoteHand secondary, primary;
  glm::mat4 head{1.0f};
  uint8_t kind = 1;
  float angle = 0.0f;
};

// A hand somewhere in the room, turned a little per slot and hand.
glm::mat4 HandPose(int slot, bool primary) {
  // Hands sit 0.4 apart per slot and 0.15 either side of the slot's centre: slot 1's primary is at
  // x = 0.55 and slot 2's secondary at 0.65. Neighbouring hands therefore never coincide, and a
  // marker drawn for the wrong hand fails the position check.
  const float x = 0.4f * static_cast<float>(slot) + (primary ? 0.15f : -0.15f);
  return glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(x, 1.0f, 1.1f)),
                     0.2f * static_cast<float>(slot) + (primary ? 0.3f : -0.3f),
                     glm::normalize(glm::vec3(0.2f, 1.0f, 0.4f)));
}

// A head one metre behind the hands, looking along +y (its z axis).
glm::mat4 HeadPose(int slot) {
  // glm matrices are indexed by column, so head[2] is the z axis and head[3] the position. The
  // hands are at y = 1 and the head at y = 0, which makes +y the direction "in front" that the
  // anchor rows rely on.
  glm::mat4 head(1.0f);
  head[0] = glm::vec4(1, 0, 0, 0);
  head[1] = glm::vec4(0, 0, -1, 0);
  head[2] = glm::vec4(0, 1, 0, 0);
  head[3] = glm::vec4(0.4f * static_cast<float>(slot), 0.0f, 1.5f, 1.0f);
  return head;
}

// The two names are given secondary first. An empty name leaves that hand without a tool although
// its pose is still a real one.
RemotePerson Person(int slot, const std::string& secondary, const std::string& primary) {
  RemotePerson person;
  person.slot = slot;
  person.secondary = {HandPose(slot, false), secondary};
  person.primary = {HandPose(slot, true), primary};
  person.head = HeadPose(slot);
  return person;
}

// Where the transformation tool's marker sits for a hand pose (world
// transform at rest): the pointer tip 7 cm along the hand's -z.
glm::vec3 TipOf(const glm::mat4& hand) { return glm::vec3(hand[3]) - 0.07f * glm::vec3(hand[2]); }

// The marker of one hand is 18 vertices (per arm a shaft pair and two cone
// pairs); its first shaft's midpoint is the tip.
std::vector<glm::vec3> Markers(const GeometryRenderer& renderer) {
  // Tips come out in the order the hands were drawn, which lets callers compare them index by
  // index with an expected list.
  std::vector<glm::vec3> tips;
  const std::vector<GeometryVertex>& v = renderer.GetVertices();
  // ADD_FAILURE records the problem without returning, so the loop below still reads the whole
  // markers and leaves out an incomplete tail: 40 vertices give two tips and a failure.
  if (v.size() % 18 != 0) ADD_FAILURE() << v.size() << " vertices are not whole markers";
  for (size_t at = 0; at + 18 <= v.size(); at += 18)
    tips.push_back(0.5f * (v[at].position + v[at + 1].position));
  return tips;
}

// The bound is inclusive, so a tolerance of 0 demands exactly equal positions. A NaN on either
// side makes the comparison false and the check fails.
bool Near(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-4f) {
  return glm::length(a - b) <= tolerance;
}

// Records the pose of its tool's controller at every draw, then draws as
// the tool's scene would.
class PoseRecordingScene : public ToolScene {
 public:
  using ToolScene::ToolScene;
  // Values rather than a pointer to the controller: one controller is re-posed for each hand, so a
  // pointer would show the last pose for every entry.
  struct Seen {
    glm::vec3 position;
    glm::mat4 orientation;
    bool rightHand;
    bool toolPrimary;
  };
  void Draw(SB::Model* batch, SB::Camera* camera) override {
    const ControllerPtr& controller = GetOwner()->GetController();
    // Recorded before the base class draws, so the entry holds the pose this draw works with.
    seen.push_back({controller->GetPosition(), controller->GetOrientation(),
                    controller->IsRightHand(), GetOwner()->GetIsPrimary()});
    ToolScene::Draw(batch, camera);
  }
  std::vector<Seen> seen;
};

// Fixture for the remote tools. It fakes a joined session by setting the client's fields directly,
// feeds participants in through Put, and reads the result of Draw from the geometry renderer and
// the scene batch. The base SetUp has to run first because it provides the driver, the tool chain
// and the world used here.
class RemoteToolsInEngine : public AnnotationToolRig::ToolsInEngine {
 public:
  const char* ToolName() const override { return "Bare"; }
  std::string Document() const override {
    return "<tools><tool name=\"Bare\" order=\"1\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "</tool><tool name=\"Plain\" order=\"2\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "</tool></tools>";
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (!driver) return;
    // The shipped tools: the remote instances come from here.
    toolchain->Init();
    // The local user is participant 0 in a connected session, and bit 0 of the slot mask marks
    // that user's own place as occupied.
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Connected);
    client->SetUserId(0);
    client->SetClientSlots(1u);
    // Three metres behind heads that sit at y = 0 and look along +y, so the rule that hides tools
    // close in front of a head does not interfere unless a test moves the anchor.
    world->SetAnchor(glm::vec3(0.0f, -3.0f, 1.5f));
  }
  void TearDown() override {
    // SetUp returns early without a driver and leaves client null, so the same condition guards
    // the clean-up. The shared engine objects are put back before the base class tears down.
    if (driver) {
      core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
      client->SetState(MultiplayerClient::Offline);
      client->SetUserId(-1);
      client->SetClientSlots(0);
      core->GetWorldState()->Reset();
    }
    ToolsInEngine::TearDown();
  }

  void Apply(uint32_t id, const Payload& payload) {
    // An update record is the 32-bit processor id followed directly by that processor's payload.
    const std::string bytes = Payload().Raw(id).bytes + payload.bytes;
    SB::FileHandle record(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "update");
    StateProcessorRegister::ProcessState(core->GetWorldState(), record, false);
  }
  // The participant's fields as their updates deliver them; the slot is
  // then reported occupied.
  void Put(const RemotePerson& p, bool occupy = true) {
    // Each payload starts with the slot number, and the per-hand ones carry the secondary hand
    // before the primary. Swapping the two would give each hand the other's pose or tool.
    Apply(IStateProcessor::HeadTransform, Payload().Int(p.slot).Raw(p.head));
    Apply(IStateProcessor::HandleTransforms,
          Payload().Int(p.slot).Raw(p.secondary.pose).Raw(p.primary.pose));
    Apply(IStateProcessor::ToolNames,
          Payload().Int(p.slot).Text(p.secondary.tool).Text(p.primary.tool));
    Apply(IStateProcessor::HardwareType, Payload().Int(p.slot).Raw(p.kind));
    Apply(IStateProcessor::CutplaneAngleOffset, Payload().Int(p.slot).Raw(p.angle));
    // Adds the slot's bit and keeps the others: with the local user's bit 0 set, slot 3 turns the
    // mask from 1 into 9. With occupy false the mask stays as it was, which the narration rows
    // use.
    if (occupy) client->SetClientSlots(client->GetClientSlots() | (1u << p.slot));
  }
  void Mirror(bool on) {
    Apply(IStateProcessor::IsMirrorModeEnabled, Payload().Raw<uint8_t>(on ? 1 : 0));
  }
  // One draw without GL submission: the scenes only queue.
  std::vector<glm::vec3> Draw() {
    // Without this, markers of an earlier draw would be counted again. The scene batch is a
    // separate store, read through BatchCount after the draw.
    Renderer().Clear(false);
    toolchain->DrawRemoteTools(nullptr);
    return Markers(Renderer());
  }
  size_t BatchCount() const { return toolchain->GetSceneBatch().GetProxyCount(); }
  // The factory holds one instance per tool name and hand, which the participants share; the same
  // arguments give the instance that DrawRemoteTools poses.
  ToolPtr Remote(const char* name, bool primary) const {
    return toolchain->GetToolFactory()->GetTool(name, primary);
  }
  std::shared_ptr<PoseRecordingScene> RecordScene(const char* name, bool primary) {
    ToolPtr tool = Remote(name, primary);
    // The recorder takes the place of the tool's scene under the ToolScene type id, so the tool
    // chain draws it instead. The shared pointer goes back to the caller for reading what was
    // seen.
    auto scene = std::make_shared<PoseRecordingScene>(tool.get());
    tool->SetComponent(ToolScene::GetTypeID(), scene);
    return scene;
  }
  // Proxies one hand's transformation tool scene adds.
  size_t ProxiesPerHand(bool primary) {
    // The state is reset before and after, and the other hand gets an empty name, so the count
    // belongs to one hand alone and no participant is left behind for the caller.
    core->GetWorldState()->Reset();
    client->SetClientSlots(1u);
    RemotePerson p = Person(1, primary ? "" : "transformTool", primary ? "transformTool" : "");
    Put(p);
    Draw();
    const size_t count = BatchCount();
    core->GetWorldState()->Reset();
    client->SetClientSlots(1u);
    return count;
  }

  // Borrowed from the core in SetUp and not owned here.
  MultiplayerClient* client = nullptr;
};

// ---- The drawing table ----

TEST_F(RemoteToolsInEngine, TheDrawingTableDecidesWhichHandsAreDrawn) {
  // The number of proxies depends on the controller model, so it is measured instead of written
  // down. Both must be above zero, or the sums compared in the loop below would prove nothing.
  const size_t perPrimary = ProxiesPerHand(true), perSecondary = ProxiesPerHand(false);
  ASSERT_GT(perPrimary, 0u) << "the controller model loads into the remote scene";
  ASSERT_GT(perSecondary, 0u);
  using Tip = std::pair<int, bool>;  // slot, primary
  // arrange changes the common starting state that the loop sets up, and drawn lists the expected
  // hands in drawing order: ascending slots, secondary before primary.
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::vector<Tip> drawn;
  };
  NarrationPlayer* narration = core->GetNarrationPlayer();
  const auto both = [](int slot) { return Person(slot, "transformTool", "transformTool"); };
  const std::vector<Row> rows = {
      {"two hands with tools", [&] { Put(both(1)); }, {{1, false}, {1, true}}},
      {"identity hands",
       [&] {
         // The tool names stay valid here, so the missing markers can only come from the identity
         // poses.
         RemotePerson p = both(1);
         p.secondary.pose = p.primary.pose = glm::mat4(1.0f);
         Put(p);
       },
       {}},
      {"one identity hand",
       [&] {
         RemotePerson p = both(1);
         p.secondary.pose = glm::mat4(1.0f);
         Put(p);
       },
       {{1, true}}},
      {"no headset (controller type 5)",
       [&] {
         RemotePerson p = both(1);
         p.kind = 5;
         Put(p);
       },
       {}},
      {"an empty name and a name that is no tool", [&] { Put(Person(2, "", "NoSuchTool")); }, {}},
      {"an empty secondary name", [&] { Put(Person(2, "", "transformTool")); }, {{2, true}}},
      {"mirror mode stops at the first occupied slot above 10",
       [&] {
         // Slot 11 is the first occupied slot above 10 and ends the pass, so slot 12 is not
         // reached either. Slot 10 is still drawn.
         Mirror(true);
         for (int slot : {3, 10, 11, 12}) Put(both(slot));
       },
       {{3, false}, {3, true}, {10, false}, {10, true}}},
      {"narration playback without a session draws the local user's slot 0",
       [&] {
         // Offline would normally draw nobody. The playing narration brings in slot 0, which is
         // otherwise skipped as the local user's own.
         client->SetState(MultiplayerClient::Offline);
         narration->SetState(NarrationPlayer::Playing);
         Put(both(0), false);
       },
       {{0, false}, {0, true}}},
      {"a paused narration too",
       [&] {
         client->SetState(MultiplayerClient::Offline);
         narration->SetState(NarrationPlayer::Paused);
         Put(both(0), false);
       },
       {{0, false}, {0, true}}},
      {"a narration being recorded does not",
       [&] {
         client->SetState(MultiplayerClient::Offline);
         narration->SetState(NarrationPlayer::Recording);
         Put(both(0), false);
       },
       {}},
      {"0.3 in front of the head hides",
       [&] {
         Put(both(1));
         // The head of slot 1 is at (0.4, 0, 1.5) and its z axis is +y, so the anchor lands at
         // (0.4, 0.3, 1.5). Together with the next row this places the hiding limit between 0.3
         // and 0.5 in front.
         world->SetAnchor(glm::vec3(HeadPose(1)[3]) + glm::vec3(0.0f, 0.3f, 0.0f));
       },
       {}},
      {"0.5 in front of the head shows",
       [&] {
         Put(both(1));
         world->SetAnchor(glm::vec3(HeadPose(1)[3]) + glm::vec3(0.0f, 0.5f, 0.0f));
       },
       {{1, false}, {1, true}}},
      {"0.3 behind the head shows",
       [&] {
         Put(both(1));
         // The same distance as the hidden case but on the other side of the head, which shows
         // that direction counts and not distance alone.
         world->SetAnchor(glm::vec3(HeadPose(1)[3]) - glm::vec3(0.0f, 0.3f, 0.0f));
       },
       {{1, false}, {1, true}}},
      {"0.3 in front of the head in mirror mode shows",
       [&] {
         Mirror(true);
         Put(both(1));
         world->SetAnchor(glm::vec3(HeadPose(1)[3]) + glm::vec3(0.0f, 0.3f, 0.0f));
       },
       {{1, false}, {1, true}}},
      {"the local user's occupied bit is ignored",
       [&] {
         // Bits 0, 5 and 6 are now set. Slot 5 is the local user, and slot 0 has no hands in the
         // reset world state, so slot 6 alone is drawn.
         client->SetUserId(5);
         Put(both(5));
         Put(both(6));
       },
       {{6, false}, {6, true}}},
      {"a local user id of -1 draws nobody",
       [&] {
         client->SetUserId(-1);
         Put(both(2));
       },
       {}},
      {"a local user id of -1 draws the narration slot only",
       [&] {
         // Slot 2 is occupied and has valid hands, yet without a local user id it stays out; slot
         // 0 is drawn because of the narration.
         client->SetUserId(-1);
         narration->SetState(NarrationPlayer::Playing);
         Put(both(0));
         Put(both(2));
       },
       {{0, false}, {0, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from this same state, so a row's changes to the anchor, the client or the
    // narration do not reach the next one. The reset has to come before arrange, which fills the
    // world state.
    core->GetWorldState()->Reset();
    client->SetState(MultiplayerClient::Connected);
    client->SetUserId(0);
    client->SetClientSlots(1u);
    narration->SetState(NarrationPlayer::Idle);
    world->SetAnchor(glm::vec3(0.0f, -3.0f, 1.5f));
    row.arrange();
    const bool mirror = core->GetWorldState()->GetIsMirrorModeEnabled();
    const std::vector<glm::vec3> markers = Draw();
    // Guards the indexing below: with fewer markers than expected, markers[k] would read past the
    // end.
    ASSERT_EQ(markers.size(), row.drawn.size());
    size_t proxies = 0;
    for (size_t k = 0; k < row.drawn.size(); ++k) {
      const auto [slot, primary] = row.drawn[k];
      glm::mat4 hand = HandPose(slot, primary);
      // In mirror mode the participants are moved to other seats, so the expected hand takes the
      // same step. It must happen before TipOf, because the tip follows the moved hand's own -z
      // axis.
      if (mirror) PlaceInMirrorSeat(hand, slot, client->GetUserId(), core->GetRoom());
      EXPECT_TRUE(Near(markers[k], TipOf(hand)))
          << "hand " << k << " of slot " << slot << (primary ? " primary" : " secondary");
      // The mirror row, for example, expects two secondary and two primary hands, so twice the sum
      // of the two measured counts.
      proxies += primary ? perPrimary : perSecondary;
    }
    EXPECT_EQ(BatchCount(), proxies);
  }
  // Client states: 2 and 4 draw, 0, 1 and 3 do not.
  for (int state : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(state);
    core->GetWorldState()->Reset();
    client->SetClientSlots(1u);
    client->SetUserId(0);
    narration->SetState(NarrationPlayer::Idle);
    Put(Person(1, "transformTool", "transformTool"));
    // Set after Put, so the participant's data is in place in each state and the client state
    // alone decides between two markers and none.
    client->SetState(state);
    EXPECT_EQ(Draw().size(), state == 2 || state == 4 ? 2u : 0u);
  }
}

// ---- Shared instances ----

TEST_F(RemoteToolsInEngine, TwoParticipantsShareOneRemoteInstanceRePosedForEach) {
  // With the world at rest the controller's pose would equal the hand's and a missing inverse
  // transform would go unnoticed. The turn and the offset make the two differ.
  world->SetRotation(0.7f);
  world->SetOffset(glm::vec3(0.4f, -1.1f, 0.25f));
  const std::shared_ptr<PoseRecordingScene> primary = RecordScene("transformTool", true);
  const std::shared_ptr<PoseRecordingScene> secondary = RecordScene("transformTool", false);
  // Slots 2 and 7 are drawn in ascending order, so the first recorded pose belongs to a and the
  // second to b. The file below lists them in that order too.
  const RemotePerson a = Person(2, "", "transformTool"), b = Person(7, "", "transformTool");
  Put(a);
  Put(b);
  Draw();
  ASSERT_EQ(primary->seen.size(), 2u) << "one instance, drawn for both";
  EXPECT_TRUE(secondary->seen.empty());
  for (const auto& seen : primary->seen) {
    EXPECT_TRUE(seen.rightHand);
    EXPECT_TRUE(seen.toolPrimary);
  }
  // numpy from the world transform's inverse: position = M^-1 (t - offset),
  // orientation = M^-1 R, M the world's turn about z.
  VelmoraTest::TempDir temp;
  std::ofstream out(temp / "poses.txt");
  // Nine significant digits are enough for a float to survive the trip through text unchanged.
  out.precision(9);
  out << 0.7f << " " << 0.4f << " " << -1.1f << " " << 0.25f << "\n";
  for (const glm::mat4& m : {a.primary.pose, b.primary.pose}) {
    // Written column by column; the script's reshape fills rows, and its transpose turns them back
    // into the same matrix.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) out << m[c][r] << " ";
    out << "\n";
  }
  // Closing flushes the file, which must be complete before the Python process opens it.
  out.close();
  const std::string script =
      "import numpy as np,sys\n"
      "rows=[list(map(float,l.split())) for l in open(sys.argv[1])]\n"
      "a,ox,oy,oz=rows[0]\n"
      "M=np.array([[np.cos(a),-np.sin(a),0,0],[np.sin(a),np.cos(a),0,0],[0,0,1,0],[0,0,0,1]])\n"
      "for r in rows[1:]:\n"
      "  T=np.array(r).reshape(4,4).T\n"
      "  p=np.linalg.inv(M)@np.append(T[:3,3]-[ox,oy,oz],1.0)\n"
      "  R=T.copy(); R[:3,3]=0\n"
      "  O=np.linalg.inv(M)@R\n"
      "  print(' '.join('%.9g'%v for v in list(p[:3])+list(O.T.flatten())))\n";
  // The temporary stream is destroyed at the end of this statement, so the script is on disk
  // before the command runs.
  std::ofstream(temp / "poses.py") << script;
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + (temp / "poses.py").string() + " " + (temp / "poses.txt").string());
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(result.output);
  for (const auto& seen : primary->seen) {
    glm::vec3 p;
    glm::mat4 o;
    lines >> p.x >> p.y >> p.z;
    // The script prints the transposed result row by row, which is column order again and matches
    // this loop.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) lines >> o[c][r];
    // Stops if the script printed fewer numbers than expected; otherwise the comparison would run
    // on values that were never read.
    ASSERT_TRUE(lines) << result.output;
    EXPECT_TRUE(Near(seen.position, p, 1e-5f));
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(seen.orientation[c][r], o[c][r], 1e-5f);
  }
  // The last pose stays on the fake controller.
  EXPECT_TRUE(Near(toolchain->GetMultiplayerFakeController()->GetPosition(),
                   primary->seen.back().position, 0.0f));
}

// ---- The frame ----

// The application's drawing pass draws the other participants' tools with
// the engine's own tool chain, once per eye, whatever the display.
TEST_F(RemoteToolsInEngine, EveryEyeOfAFrameDrawsTheRemoteTools) {
  // This is the core's tool chain, which the application's drawing pass uses. The recorder has to
  // go into its factory, since the fixture's other helpers work on the toolchain member.
  const std::shared_ptr<Toolchain> engine = core->GetToolchain();
  ASSERT_NE(engine, nullptr);
  ToolPtr tool = engine->GetToolFactory()->GetTool("transformTool", true);
  ASSERT_NE(tool, nullptr);
  auto scene = std::make_shared<PoseRecordingScene>(tool.get());
  tool->SetComponent(ToolScene::GetTypeID(), scene);
  Put(Person(3, "", "transformTool"));
  driver->GetApp()->SetScreenViewportSize(SB::ScreenBufferSizes{320, 240, 320, 240});
  driver->GetApp()->DrawAll();
  ASSERT_EQ(scene->seen.size(), 1u) << "one eye on this back end";
  EXPECT_TRUE(Near(scene->seen[0].position, glm::vec3(HandPose(3, true)[3])));
  // Outside a session nothing is drawn.
  client->SetState(MultiplayerClient::Offline);
  // The recorder keeps its one entry from the first frame, so a count still at one means this
  // frame added none.
  driver->GetApp()->DrawAll();
  EXPECT_EQ(scene->seen.size(), 1u);
}

// The participants' markers go into the engine's immediate geometry after
// the frame has drawn it; the frame draws them in the same eye, so a one-eye
// picture shows them, and the frame's own queue is left as it was.
TEST_F(RemoteToolsInEngine, AOneEyePictureShowsTheParticipantsMarkers) {
  constexpr int kWidth = 320, kHeight = 240;
  Put(Person(1, "", "transformTool"));
  // The colour does not fit a signed 32-bit literal, so it is written unsigned and cast, which
  // keeps the bits that go into the payload.
  Apply(IStateProcessor::UserColors,
        Payload().Int(1).Raw<int32_t>(static_cast<int32_t>(0xFFE89C38u)));
  SB::Camera* camera = core->GetCamera();
  // The target is slot 1's primary hand at x = 0.4 + 0.15, with the eye about 0.67 away, so the
  // small marker covers enough pixels to count.
  const glm::vec3 eye(0.55f, 0.35f, 1.25f), target(0.55f, 1.0f, 1.1f);
  // Something of the frame's own, queued before it is drawn.
  Renderer().Clear(false);
  // Far outside the view, so it cannot affect the picture; it is there to show that the frame's
  // queue survives the off-screen render.
  Renderer().AddBox(glm::translate(glm::mat4(1.0f), glm::vec3(9.0f, 9.0f, 9.0f)),
                    glm::ivec4(1, 2, 3, 4));
  const size_t queuedBoxes = Renderer().GetBoxes().size();
  auto render = [&] {
    // Position and direction are set again for each picture, so the two renders share one view and
    // differ only by the participant.
    camera->SetPosition(eye);
    camera->SetDirection(glm::normalize(target - eye));
    const Raster picture =
        driver->GetApp()->OffScreenRender(glm::ivec2(kWidth, kHeight), false, 40.0f, false);
    EXPECT_TRUE(picture.Valid());
    return picture;
  };
  // The participant's colour: orange.
  auto orange = [&](const Raster& picture) {
    int count = 0;
    // An invalid picture is never read and counts as zero orange pixels.
    for (int y = 0; picture.Valid() && y < kHeight; ++y) {
      const uint8_t* row = picture.GetScanLinePtr(y);
      for (int x = 0; x < kWidth; ++x) {
        const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        // Red must be strong and both red and green well above blue: a pixel of (232, 156, 56)
        // passes, while grey or white fails because its channels are equal.
        if (r > 200 && r > b + 80 && g > b + 40) ++count;
      }
    }
    return count;
  };
  const Raster shown = render();
  EXPECT_EQ(Renderer().GetBoxes().size(), queuedBoxes) << "the frame's queue is put back";
  client->SetState(MultiplayerClient::Offline);
  const Raster alone = render();
  // The picture without the session serves as the baseline, so orange that belongs to the scene
  // itself cancels out. The marker has to add more than 20 pixels.
  EXPECT_GT(orange(shown), 20 + orange(alone));
  if (HasFailure()) {
    // The picture to look at: the controller with the orange marker at its tip.
    VelmoraTest::Image look;
    look.width = kWidth;
    look.height = kHeight;
    for (int y = kHeight - 1; y >= 0; --y) {  // the raster's first row is the top
      const uint8_t* row = shown.GetScanLinePtr(y);
      for (int x = 0; x < kWidth; ++x)
        look.rgba.insert(look.rgba.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
    }
    VelmoraTest::WritePNG("remote_marker_one_eye.png", look);
  }
  Renderer().Clear(false);
}

// ---- The participant steps ----

TEST_F(RemoteToolsInEngine, TheRealToolsDrawForTheSlotPoseAndProject) {
  // The transformation tool's marker, at the fake controller's tip.
  {
    // Here the secondary hand holds the tool, so the secondary instance gets covered as well.
    Put(Person(3, "transformTool", ""));
    const std::vector<glm::vec3> markers = Draw();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_TRUE(Near(markers[0], TipOf(HandPose(3, false))));
  }
  // The cut plane's blade: the device frame itself for controller types 1
  // and 6, the pointer frame for the others; with the participant's angle.
  CutPlane* primaryCut = Remote("CutplaneTool", true)->FindComponent<CutPlane>();
  ASSERT_NE(primaryCut, nullptr);
  // Type 5 is left out because it means no headset and nothing would be drawn to compare.
  for (uint8_t kind : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(static_cast<int>(kind));
    core->GetWorldState()->Reset();
    RemotePerson p = Person(4, "", "CutplaneTool");
    p.kind = kind;
    p.angle = 0.6f;
    Put(p);
    Renderer().Clear(false);
    toolchain->DrawRemoteTools(nullptr);
    // A copy, because the renderer is cleared and filled again by the direct call before the two
    // results are compared.
    const std::vector<GeometryVertex> drawn = Renderer().GetVertices();
    // The same component asked directly with the arguments the tool chain
    // is to pass.
    SB::VR::NullController expected("expected", -1);
    expected.SetPosition(glm::vec3(p.primary.pose[3]));
    glm::mat4 frame = p.primary.pose;
    // The translation is taken out of the matrix and passed as the position instead; left in, it
    // would be applied twice.
    frame[3] = glm::vec4(0, 0, 0, 1);
    expected.SetOrientation(frame);
    // For type 1 the expected blade uses the controller's own orientation and position, for type 0
    // the pointer's.
    const bool deviceFrame = kind == 1 || kind == 6;
    Renderer().Clear(false);
    primaryCut->DrawForParticipant(
        0.6f, deviceFrame ? expected.GetOrientation() : expected.GetPointerTransform(),
        deviceFrame ? expected.GetPosition() : expected.GetPointerPosition(), true, 4);
    const std::vector<GeometryVertex>& direct = Renderer().GetVertices();
    ASSERT_EQ(drawn.size(), 3u);
    ASSERT_EQ(direct.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Near(drawn[k].position, direct[k].position, 1e-5f));
  }
  // The device frame and the pointer frame give different blades.
  {
    std::vector<glm::vec3> firsts;
    // If the two frames happened to agree, the comparison above would pass with the wrong one
    // chosen. This shows that the choice changes the blade.
    for (uint8_t kind : {1, 0}) {
      core->GetWorldState()->Reset();
      RemotePerson p = Person(4, "", "CutplaneTool");
      p.kind = kind;
      Put(p);
      Renderer().Clear(false);
      toolchain->DrawRemoteTools(nullptr);
      ASSERT_FALSE(Renderer().GetVertices().empty());
      // Stored by value because the next round clears the renderer's vertices.
      firsts.push_back(Renderer().GetVertices()[0].position);
    }
    EXPECT_FALSE(Near(firsts[0], firsts[1], 1e-3f));
  }
  // The mesh selector: nothing without a selected mesh; with one, the ray
  // from the fake controller to the nearest mesh of the open project.
  core->GetWorldState()->Reset();
  Put(Person(5, "MeshSelectorTool", ""));
  Renderer().Clear(false);
  toolchain->DrawRemoteTools(nullptr);
  EXPECT_TRUE(Renderer().GetVertices().empty()) << "no selected mesh: nothing";
  EXPECT_GT(BatchCount(), 0u) << "the scene is drawn all the same";
  auto mesh = std::make_shared<SurfaceMesh>("cube.obj");
  // The mesh has to be in the project's set for the nearest-mesh query and also be the selected
  // one, since the selector draws no ray without a selection.
  project->GetMeshSetPtr()->AddMesh(mesh);
  project->GetMeshManager()->SetSelectedMesh(mesh);
  Renderer().Clear(false);
  toolchain->DrawRemoteTools(nullptr);
  const std::vector<GeometryVertex>& ray = Renderer().GetVertices();
  ASSERT_EQ(ray.size(), 2u) << "one pointer ray (no label was made)";
  const glm::mat4 hand = HandPose(5, false);
  const glm::vec3 forward = -glm::vec3(hand[2]);
  const float distance =
      project->GetMeshSetPtr()->GetNearestMesh(glm::vec3(hand[3]), forward).first;
  // The ray ends at the nearest mesh but no further than 100 units: a distance of 2.5 stays 2.5,
  // and 250 becomes 100.
  const float reach = std::min(distance, 100.0f);
  EXPECT_TRUE(Near(ray[0].position, glm::vec3(hand[3]) + 0.05f * forward));
  // A looser tolerance than at the near end, because a small error in direction grows with the
  // length of the ray.
  EXPECT_TRUE(Near(ray[1].position, glm::vec3(hand[3]) + reach * forward, 1e-3f));
}

// ---- The picture ----

TEST_F(RemoteToolsInEngine, TwoParticipantsToolsRenderAsReviewed) {
  constexpr int kWidth = 320, kHeight = 240;
  Put(Person(1, "", "transformTool"));
  RemotePerson cutter = Person(2, "", "CutplaneTool");
  cutter.angle = 0.4f;
  Put(cutter);
  // In a session each participant's gizmo takes the colour the session
  // gives that user.
  Apply(IStateProcessor::UserColors,
        Payload().Int(1).Raw<int32_t>(static_cast<int32_t>(0xFFE89C38u)));
  Apply(IStateProcessor::UserColors,
        Payload().Int(2).Raw<int32_t>(static_cast<int32_t>(0xFF38C8E8u)));
  SB::FBO fbo;
  fbo.Init(kWidth, kHeight, true, false, true, false);
  SB::Camera camera;
  camera.SetLookAtMode(true);
  // x = 0.75 lies midway between slot 1's primary hand at 0.55 and slot 2's at 0.95, so each
  // participant falls into one half of the picture.
  camera.SetPosition(glm::vec3(0.75f, 0.45f, 1.25f));
  camera.SetTarget(glm::vec3(0.75f, 1.0f, 1.1f));
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetFieldOfView(40.0f, static_cast<float>(kWidth) / kHeight);
  camera.SetClipPlanes(0.01f, 10.0f);
  camera.UpdateProjection();
  camera.UpdateView();
  fbo.Bind();
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(0.1f, 0.1f, 0.3f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // glClear leaves the depth buffer alone while depth writes are off, so the mask is set before
  // the clear.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Renderer().Clear(false);
  // With a real camera the scenes submit their batch at once. Markers and blade are merely queued
  // by this call and need the renderer's own Draw afterwards, while the framebuffer is still
  // bound.
  toolchain->DrawRemoteTools(&camera);
  EXPECT_EQ(BatchCount(), 0u) << "the scenes drew their batch";
  Renderer().Draw(&camera);
  VelmoraTest::Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  // Rows are packed without padding, to match the buffer of width * height * 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  fbo.Unbind();
  Renderer().Clear(false);
  // Something besides the background in both halves: the two participants.
  int left = 0, right = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = image.At(x, y);
      // The clear colour 0.1, 0.1, 0.3 becomes about 26, 26, 77 in bytes; a difference of up to 5
      // per channel still counts as background.
      const bool background =
          std::abs(p[0] - 26) < 6 && std::abs(p[1] - 26) < 6 && std::abs(p[2] - 77) < 6;
      // The conditional picks the counter to increment: x = 159 counts for the left half, x = 160
      // for the right.
      if (!background) ++(x < kWidth / 2 ? left : right);
    }
  EXPECT_GT(left, 50);
  EXPECT_GT(right, 50);
  const std::string difference =
      VelmoraTest::CompareWithReference(image, "remote_tools_two_participants");
  EXPECT_TRUE(difference.empty()) << difference;
}

// ---- Bad input ----

TEST_F(RemoteToolsInEngine, AHostileWorldStateDrawsNothingForThatHand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  StateSync::WorldState& state = *core->GetWorldState();
  // drawn is the number of hands still expected: a bad value should cost the hand it belongs to,
  // and both hands when it sits in the head.
  struct Row {
    const char* what;
    std::function<void()> arrange;
    size_t drawn;
  };
  const std::vector<Row> rows = {
      {"name lists shorter than the slot",
       [&] {
         Put(Person(9, "transformTool", "transformTool"));
         // Section 4 holds the secondary names and section 5 the primary ones. With two and three
         // entries neither list reaches slot 9, so both of its hands go without a tool.
         state.SetSection(4, std::vector<std::string>{"transformTool", "transformTool"});
         state.SetSection(5, std::vector<std::string>(3, "transformTool"));
       },
       0},
      {"a 64 KiB name", [&] { Put(Person(1, std::string(65536, 'x'), "transformTool")); }, 1},
      {"NaN in a hand",
       [&] {
         RemotePerson p = Person(1, "transformTool", "transformTool");
         // The NaN sits in the rotation part of the secondary hand; the primary hand is unaffected
         // and gives the one marker.
         p.secondary.pose[1][2] = nan;
         Put(p);
       },
       1},
      {"infinity in a hand's translation",
       [&] {
         RemotePerson p = Person(1, "transformTool", "transformTool");
         p.primary.pose[3][0] = inf;
         Put(p);
       },
       1},
      {"NaN in the head",
       [&] {
         RemotePerson p = Person(1, "transformTool", "transformTool");
         p.head[2][1] = nan;
         Put(p);
       },
       0},
      {"a list whose count runs past its bytes",
       [&] {
         Put(Person(1, "transformTool", "transformTool"));
         // Three bytes cannot hold even one 32-bit number, so the primary name is lost while the
         // secondary list stays as Put wrote it.
         state.SetSection(5, std::vector<uint8_t>{1, 2, 3});
       },
       1},
      {"a list whose name length runs past its bytes",
       [&] {
         Put(Person(1, "transformTool", "transformTool"));
         // One list opens with the largest positive 32-bit value and the other with a negative
         // one, covering both ways a length can be out of range. Neither hand gets a name.
         state.SetSection(4, std::vector<int32_t>{0x7fffffff, 5});
         state.SetSection(5, std::vector<int32_t>{-4, 5});
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    state.Reset();
    client->SetClientSlots(1u);
    row.arrange();
    EXPECT_EQ(Draw().size(), row.drawn);
  }
}

// ---- End to end ----

TEST_F(RemoteToolsInEngine, ASecondParticipantsToolIsDrawnAtTheirHand) {
  const SessionEndpoints endpoints = [] {
    SessionEndpoints e = ServerTest::FreeEndpoints();
    e.discoveryTarget = "127.0.0.1";
    return e;
  }();
  // The server's clock stands at one fixed value, so session time does not advance during the run.
  std::atomic<int64_t> now{1700000000};
  MultiplayerServer server;
  server.SetEndpoints(endpoints);
  server.SetClock([&now] { return now.load(); });
  server.SetAccessCode("");
  server.Run("remote tools");
  ConfigManager::SetIntVariable("localUDP", 0);
  ServerInfo info;
  info.address = ServerTest::kLoopback;
  info.name = "remote tools";
  // Undoes the joined session faked by SetUp. From here a user id of 0 or more can only come from
  // the server.
  client->SetState(MultiplayerClient::Offline);
  client->SetUserId(-1);
  client->SetClientSlots(0);
  core->GetWorldState()->Reset();
  // The peer has a world state of its own, so what appears in the core's state must have travelled
  // through the server.
  StateSync::WorldState peerState;
  MultiplayerClient peer(&peerState);
  // Whatever the outcome, both clients leave and the server stops.
  struct Leave {
    std::function<void()> run;
    ~Leave() { run(); }
  } leave{[&] {
    peer.Disconnect();
    peer.Deinit();
    client->Disconnect();
    client->Deinit();
    server.Stop();
  }};
  client->SetEndpoints(endpoints);
  client->Init();
  client->Connect(info, "");
  peer.SetEndpoints(endpoints);
  peer.Init();
  peer.Connect(info, "");
  // Advances both clients in turn on this thread until done holds, at most 500 rounds with 10 ms
  // pauses, so it gives up after roughly five seconds.
  const auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      client->Update(0.01f);
      peer.Update(0.01f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(pump([&] {
    // The ids are checked first, so the shift never uses a negative count. Joining is complete
    // when the local client also sees the peer's slot as occupied.
    return client->GetUserId() >= 0 && peer.GetUserId() >= 0 &&
           (client->GetClientSlots() >> peer.GetUserId() & 1u) != 0;
  })) << "both joined";
  const int slot = peer.GetUserId();
  // The second participant holds the transformation tool in the primary
  // hand and nothing in the other.
  const glm::mat4 primary = HandPose(slot, true), secondary = HandPose(slot, false);
  namespace O = StateSync::RecordOffset;
  // The second matrix array holds the primary hands at 64 bytes per slot, so slot 1 starts 64
  // bytes in. Exact equality is right because the floats travel as raw bytes.
  const auto received = [&] {
    const StateSync::WorldState& s = *core->GetWorldState();
    return s.GetRecordValue<glm::mat4>(O::HandleTransformsSecond + 64 * size_t(slot)) == primary &&
           s.GetSlots().FindListString(5, size_t(slot)) == "transformTool";
  };
  ASSERT_TRUE(pump([&] {
    // Sent again in each round until the values have arrived, so the check does not depend on one
    // particular update getting through.
    peer.UpdateHeadTransform(HeadPose(slot));
    peer.UpdateHandleTransforms(secondary, primary);
    peer.UpdateToolNames("", "transformTool");
    peer.UpdateHardwareType(1);
    return received();
  })) << "the participant's hands and tools arrived";
  // These are the client states in which remote tools are drawn; in another state the empty result
  // below would have a different cause.
  EXPECT_TRUE(client->GetState() == MultiplayerClient::Connected ||
              client->GetState() == MultiplayerClient::Paused);
  // Installed after the exchange and right before the draw, so the single entry expected below
  // comes from this draw.
  const std::shared_ptr<PoseRecordingScene> scene = RecordScene("transformTool", true);
  const std::vector<glm::vec3> markers = Draw();
  ASSERT_EQ(scene->seen.size(), 1u);
  EXPECT_TRUE(Near(scene->seen[0].position, glm::vec3(primary[3])));
  glm::mat4 frame = primary;
  // The recorded orientation carries no translation, so the expected matrix drops it too; the
  // position was compared separately above.
  frame[3] = glm::vec4(0, 0, 0, 1);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(scene->seen[0].orientation[c][r], frame[c][r], 1e-4f);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(Near(markers[0], TipOf(primary)));
}

}  // namespace
