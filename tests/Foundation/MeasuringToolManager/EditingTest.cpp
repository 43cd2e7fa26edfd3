// Measurement editing on a GL core's project: the store rule against demo
// mode, a session and a narration recording, label handles and their
// numbers, the deletion of a highlighted measurement, and the nearest-point
// highlight.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/MeasuringToolManager/MeasuringTestSupport.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"

namespace {

using namespace MeasuringTest;

// Fixture for edits made through the tool of a project in a GL core. An edit can land in three
// places that the tests compare: the tool's own list, the store, and the world state that
// SharedLengths reads. In a session the last of these follows once Relay has played the client's
// packets back into it.
class MeasuringEditing : public CoreFixture {
 protected:
  // Plays the server's part for what the client sent since the last call.
  void Relay() {
    MultiplayerClient& client = Client();
    // Asks for one more than the send buffer's size before the outgoing list is read, so that
    // updates still waiting in the buffer are closed into a packet and the loop below sees them.
    client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    size_t index = 0;
    for (const Network::Packet& p : client.GetOutgoing()) {
      // The outgoing list still holds packets handled by an earlier call, so they are passed over.
      // The increment runs for skipped packets too: with 3 relayed before and 5 in the list,
      // indexes 0 to 2 are skipped, 3 and 4 are processed, and m_relayed becomes 5.
      if (index++ < m_relayed) continue;
      SB::FileHandle file(
          new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length), "relay");
      file.Seek(Network::kPrefixSize);
      // One packet can carry several states after its prefix. The loop ends because ProcessState
      // moves the file position past what it reads.
      while (file.Tell() < p.length)
        StateProcessorRegister::ProcessState(m_core->GetWorldState(), file, false);
    }
    m_relayed = index;
  }
  std::vector<std::vector<Anchor>> SharedLengths() {
    std::vector<std::vector<Anchor>> lengths;
    World().GetSection(15, lengths);
    return lengths;
  }
  std::vector<AngleAnchor> SharedAngles() {
    std::vector<AngleAnchor> angles;
    World().GetSection(14, angles);
    return angles;
  }
  // Turns a project-space point into the world-space one that HighlightNearestAnchor takes.
  // Declaring it hides the inherited World(), which the using line below brings back for
  // SharedLengths.
  glm::vec3 World(const glm::vec3& p) {
    return m_project->GetTransformation()->TransformPositionToWorldSpace(p);
  }
  using CoreFixture::World;
  // Two anchors 0.01 apart along y, with the label halfway between them. The second list gives
  // each anchor's distance from the one before it, so it starts with 0.
  void AddLength(float x) {
    Tool().AddLengthMeasurement({{x, 0, 0}, {x, 0.01f, 0}}, {0, 0.01f});
    Tool().CreateLengthLabel({x, 0.005f, 0});
  }
  size_t m_relayed = 0;
};

TEST_F(MeasuringEditing, TheStoreChangesOnlyWhenAllowedButTheListsAndSessionAlways) {
  struct Row {
    const char* name;
    bool demo;
    int state;
    // Whether the edit may change the store. The tool's list and the shared one are expected to
    // change in all four rows.
    bool stored;
  };
  const Row rows[] = {{"demo mode", true, 0, false},
                      {"in a session", false, 2, false},
                      {"recording a narration", false, 3, false},
                      {"all off", false, 0, true}};
  const char* operations[] = {"add", "delete last", "delete highlighted"};
  Tool().LoadFromDB(DB());
  for (const Row& row : rows) {
    for (const char* operation : operations) {
      SCOPED_TRACE(std::string(row.name) + ", " + operation);
      // Runs with demo mode off and state 0, so a round starts from the same two stored
      // measurements whatever the round before it did.
      Tool().DeleteAllLengthMeasurements();
      AddLength(0.0f);
      AddLength(0.05f);
      // Taken after the setup, which writes to the store itself, and before the mode is switched,
      // so that a different hash later comes from the operation alone.
      const std::string before = m_store.Hash();
      ConfigManager::SetBoolVariable("demoMode", row.demo);
      Client().SetState(row.state);
      size_t expected = 0;
      if (std::string(operation) == "add") {
        Tool().AddLengthMeasurement({{0.1f, 0, 0}, {0.1f, 0.02f, 0}, {0.12f, 0.02f, 0}},
                                    {0, 0.02f, 0.02f});
        expected = 3;
      } else if (std::string(operation) == "delete last") {
        Tool().DeleteLastLengthMeasurement();
        expected = 1;
      } else {
        // The probe is the end anchor of the measurement at x = 0; the other measurement is 0.05
        // away. The deletion is given no measurement, just the hand whose highlight it works on,
        // so a missed highlight has to stop the test first.
        const auto* h = Tool().HighlightNearestAnchor(World(glm::vec3(0, 0.01f, 0)), m_project, 0);
        ASSERT_EQ(h->kind, 1);
        Tool().DeleteHighlightedMeasurement(0);
        expected = 1;
      }
      ASSERT_EQ(Tool().GetLengthMeasurements().size(), expected);
      // In a session the edit reaches the shared list through the packets, so they must be played
      // back before its size is read. The other rows expect the new size without that step.
      if (row.state == 2) Relay();
      EXPECT_EQ(SharedLengths().size(), expected);
      if (row.stored)
        EXPECT_NE(m_store.Hash(), before);
      else
        EXPECT_EQ(m_store.Hash(), before);
      // The setting outlives the round, and the setup of the next one must be stored again.
      ConfigManager::SetBoolVariable("demoMode", false);
      Client().SetState(0);
    }
  }
}

TEST_F(MeasuringEditing, NoLabelHandleIsMadeInASessionOrWhileRecording) {
  Tool().LoadFromDB(DB());
  for (int state : {2, 3}) {
    Client().SetState(state);
    Tool().AddLengthMeasurement({{0, 0, 0}, {0.01f, 0, 0}}, {0, 0.01f});
    Tool().CreateLengthLabel({0.005f, 0, 0});
    EXPECT_TRUE(Tool().GetLengthLabels().empty());
    Client().SetState(0);
    Tool().DeleteAllLengthMeasurements();
  }
}

TEST_F(MeasuringEditing, LabelsLoadAtTheirStoredPlaceOrBesideTheMeasurement) {
  // The z size differs from x and y, so a position scaled by the wrong axis gives a visibly
  // different result.
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(2, 2, 4)));
  ASSERT_TRUE(DB().PutExperimentInt("numberOfMeasurements", 2));
  ASSERT_TRUE(DB().PutExperimentInt("numberOfAngles", 1));
  Anchor a;
  // Keys count measurements and anchors from 1. Measurement m gets the anchors (m, 1, 1) and (m,
  // 2, 1), in voxels.
  for (int m : {1, 2})
    for (int k : {1, 2}) {
      a.position = glm::vec3(float(m), float(k), 1.0f);
      ASSERT_TRUE(DB().PutValue(
          ("default::distanceMeasurements::" + std::to_string(m) + "::" + std::to_string(k))
              .c_str(),
          Manager::EncodeAnchor(a)));
    }
  AngleAnchor angle;
  angle.position = {1, 1, 1};
  angle.ref1 = {2, 1, 1};
  angle.ref2 = {1, 2, 1};
  ASSERT_TRUE(DB().PutValue("default::angleMeasurements::1", Manager::EncodeAngleAnchor(angle)));
  ASSERT_TRUE(DB().PutExperimentValue("measurementsLabelPos::1", glm::vec3(0.0f)));
  ASSERT_TRUE(DB().PutExperimentValue("measurementsLabelPos::2", glm::vec3(5, 5, 5)));
  Tool().LoadFromDB(DB());
  ASSERT_EQ(Tool().GetLengthLabels().size(), 2u);
  ASSERT_EQ(Tool().GetAngleLabels().size(), 1u);
  ITransformation* t = m_project->GetTransformation();
  // With w = 0 this is a direction, so the translation of the transform is left out. It stands for
  // a step of 0.012 world units towards -z, expressed in project space.
  const glm::vec3 offset(t->GetCorrectedITransform() * glm::vec4(0, 0, -0.012f, 0));
  const auto& first = *Tool().GetLengthLabels()[0];
  const auto& second = *Tool().GetLengthLabels()[1];
  EXPECT_EQ(first.m_id, 1);
  EXPECT_EQ(second.m_id, 2);
  // (0, 0, 0) gives the default: the last anchor (1, 2, 1) × (2, 2, 4) + offset.
  const glm::vec3 expected = glm::vec3(2, 4, 4) + offset;
  EXPECT_NEAR(glm::length(first.m_secondPosition - expected), 0.0f, 1e-5f);
  // A stored place other than zero is scaled by the voxel size and gets no offset: (5, 5, 5) × (2,
  // 2, 4) = (10, 10, 20).
  EXPECT_NEAR(glm::length(second.m_secondPosition - glm::vec3(10, 10, 20)), 0.0f, 1e-4f);
  const glm::vec3 world(t->GetCorrectedTransform() * glm::vec4(second.m_secondPosition, 1.0f));
  EXPECT_NEAR(glm::length(second.m_position - world), 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(second.GetInteractionRadius(), 0.01f);
  // No label place is stored for the angle, so it gets the default, which starts from the vertex:
  // (1, 1, 1) × (2, 2, 4) + offset.
  const glm::vec3 angleLabel = glm::vec3(2, 2, 4) + offset;
  EXPECT_NEAR(glm::length(Tool().GetAngleLabels()[0]->m_secondPosition - angleLabel), 0.0f, 1e-5f);

  // A drag moves the project-space position with it, and its end stores it
  // (divided by the voxel size) whatever demo mode says.
  ConfigManager::SetBoolVariable("demoMode", true);
  auto handle = Tool().GetLengthLabels()[1];
  const glm::vec3 target = world + glm::vec3(0.01f, 0, 0);
  handle->SetTransform(glm::translate(glm::mat4(1.0f), target));
  const glm::vec3 project(t->GetCorrectedITransform() * glm::vec4(target, 1.0f));
  EXPECT_NEAR(glm::length(handle->m_secondPosition - project), 0.0f, 1e-4f);
  // No controller drives the handle here, so the test calls the end of the drag itself; that call
  // is what writes the new place.
  handle->m_onDragEnd();
  const glm::vec3 stored = DB().GetExperimentValue("measurementsLabelPos::2", glm::vec3(0.0f));
  EXPECT_NEAR(glm::length(stored - project / glm::vec3(2, 2, 4)), 0.0f, 1e-4f);
}

TEST_F(MeasuringEditing, DeletingTheHighlightedSecondOfThreeRenumbersLabelsKeysAndHandles) {
  Tool().LoadFromDB(DB());
  AddLength(0.0f);
  AddLength(0.05f);
  AddLength(0.1f);
  ASSERT_EQ(Tool().GetLengthLabels().size(), 3u);
  // These shared pointers are copied before the deletion so that identity, numbers and use counts
  // can still be checked after it.
  auto first = Tool().GetLengthLabels()[0];
  auto second = Tool().GetLengthLabels()[1];
  auto third = Tool().GetLengthLabels()[2];
  const glm::vec3 thirdLabel = third->m_secondPosition;
  const auto* h = Tool().HighlightNearestAnchor(World(glm::vec3(0.05f, 0.01f, 0)), m_project, 1);
  ASSERT_EQ(h->kind, 1);
  EXPECT_TRUE(Tool().GetHasHighlight());
  Tool().DeleteHighlightedMeasurement(1);

  const auto lengths = Tool().GetLengthMeasurements();
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_FLOAT_EQ(lengths[0][0].position.x, 0.0f);
  EXPECT_FLOAT_EQ(lengths[1][0].position.x, 0.1f);
  ASSERT_EQ(Tool().GetLengthLabels().size(), 2u);
  // Compares pointers: the two remaining handles are kept and moved up, not made anew, and the
  // third goes from number 3 to 2.
  EXPECT_EQ(Tool().GetLengthLabels()[0], first);
  EXPECT_EQ(Tool().GetLengthLabels()[1], third);
  EXPECT_EQ(third->m_id, 2);
  // The scene let go of the deleted handle: this test holds the last share.
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(third.use_count(), 3);  // the list, the scene and this test

  const std::string dump = m_store.Dump();
  EXPECT_EQ(dump.find("distanceMeasurements::3"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("measurementsLabelPos::3"), std::string::npos) << dump;
  // The third measurement now sits under key 2. After the 20 come its first anchor's position
  // (0.1, 0, 0) and two distances, both 0 for a first anchor.
  EXPECT_NE(dump.find("distanceMeasurements::2::1 20 0.1 0 0 0 0\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfMeasurements 4 2"), std::string::npos) << dump;
  // The label's key moves down with its measurement. This test puts no voxel size in the store, so
  // the stored place is compared without scaling.
  const glm::vec3 label2 = DB().GetExperimentValue("measurementsLabelPos::2", glm::vec3(0.0f));
  EXPECT_NEAR(glm::length(label2 - thirdLabel), 0.0f, 1e-6f);
  // The highlight records no longer point into the rebuilt list.
  EXPECT_FALSE(Tool().GetHasHighlight());
  EXPECT_EQ(Tool().GetHighlight(1).target, nullptr);
}

TEST_F(MeasuringEditing, TheNearestPointWithinReachIsHighlightedAndALengthAnchorWinsATie) {
  Tool().LoadFromDB(DB());
  Tool().AddLengthMeasurement({{0, 0, 0}, {0.02f, 0, 0}}, {0, 0.02f});
  Tool().AddAngleMeasurement({0.04f, 0, 0}, {0.02f, 0, 0}, {0.02f, 0.02f, 0});
  // The anchor (0.02, 0, 0) and the angle's vertex stand at the same place.
  auto* h = Tool().HighlightNearestAnchor(World(glm::vec3(0.02f, 0.001f, 0)), m_project, 0);
  // The probe is 0.001 from both points. Kind 1 is a length anchor and kind 2 a point of an angle.
  // This is the measurement's second anchor, yet pointIndex is 0: for lengths, target tells which
  // anchor was hit.
  EXPECT_EQ(h->kind, 1);
  EXPECT_EQ(h->pointIndex, 0);
  EXPECT_EQ(static_cast<Anchor*>(h->target)->position, glm::vec3(0.02f, 0, 0));
  h = Tool().HighlightNearestAnchor(World(glm::vec3(0.02f, 0.0195f, 0)), m_project, 0);
  // The probe is 0.0005 from the angle's third point (0.02, 0.02, 0) and 0.0195 from the shared
  // spot, so the angle wins, and pointIndex 3 names that point.
  EXPECT_EQ(h->kind, 2);
  EXPECT_EQ(h->pointIndex, 3);
  EXPECT_TRUE(Tool().GetHasHighlight());
  // Beyond 0.01 world units of every point: nothing, with the other hand empty.
  h = Tool().HighlightNearestAnchor(World(glm::vec3(0.3f, 0.3f, 0.3f)), m_project, 0);
  EXPECT_EQ(h->kind, 0);
  EXPECT_FALSE(Tool().GetHasHighlight());
}

}  // namespace

namespace {

// Both projects' label handles live in the same groups of the core's scene:
// loading or clearing one project's measurements leaves the other's labels
// grabbable.
TEST_F(MeasuringEditing, AnotherProjectsManagerLeavesTheseLabelsInTheScene) {
  Tool().LoadFromDB(DB());
  AddLength(0.0f);
  const auto label = Tool().GetLengthLabels().at(0);
  EXPECT_EQ(label.use_count(), 3);  // the list, the scene and this test
  std::unique_ptr<VoxelProject> other = MakeProject(true);
  MeasuringToolManager& second = *other->GetMeasuringToolManager();
  second.LoadFromDB(DB());  // the same store: one label of its own
  EXPECT_EQ(second.GetLengthLabels().size(), 1u);
  second.DeleteAllLengthMeasurements();
  // Clearing and destroying the other project both release its label. If either emptied the shared
  // groups, the scene's share of this label would go and the count would be 2.
  other.reset();
  EXPECT_EQ(label.use_count(), 3);
}

}  // namespace
