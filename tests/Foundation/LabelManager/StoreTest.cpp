// Placed labels in a real LevelDB store read back with plyvel and struct:
// the key and value of a placed label, the conversion of the two older key
// generations, the store write guard, the queries and the learning-module
// mode, the key-frame re-record, and the refusals (a name too long for the
// keys, a truncated record).
#include <cmath>

#include "LabelTestSupport.h"
#include "Narration/ITrack.h"
#include "Projects/UserCoordinateFrameTransformation.h"

namespace {

using LabelTest::Fixture;
using LabelTest::Label;

// The empty subclass only gives the suite its name; set-up, the store helpers and the shared list
// come from Fixture.
class LabelStore : public Fixture {};

TEST_F(LabelStore, PlacedLabelIsStoredInVoxelUnitsUnderItsKeyAndReloads) {
  AddNames({"Nucleus"});
  Labels().LoadLabelsFromDB();
  ASSERT_EQ(Labels().GetAvailableLabels(), std::vector<std::string>{"Nucleus"});
  // The voxels measure 0.5 x 0.5 x 1, so this anchor is stored as 10 / 0.5 = 20, 20.5 / 0.5 = 41
  // and 3 / 1 = 3. A new label has both anchors at the same point, which is why the triple appears
  // twice in the value.
  Labels().PlaceLabel(glm::vec3(10.0f, 20.5f, 3.0f), 0.001f);

  // The key carries text, first anchor and scale, but not the second anchor. The value's length
  // follows the text: 36 bytes beside it, so 43 with the seven letters of Nucleus and 40 with the
  // four of Axon in the tests below.
  EXPECT_EQ(Store("dump"),
            "labelInstancesScaledLeadEnabled::Nucleus20.000000_41.000000_3.000000_scale:0.001000 | "
            "v3 20 41 3 Nucleus 0.001 20 41 3 len=43\n"
            "labels::2024-03-01T09:15:00ZNucleus | name Nucleus\n");
  // Published to the session as the whole list, in physical units.
  ASSERT_EQ(Shared().size(), 1u);
  EXPECT_EQ(Shared()[0].position, glm::vec3(10.0f, 20.5f, 3.0f));

  // Reading placed labels back must not depend on a core, so both kinds of manager have to give
  // the same list. The cast is needed because a braced list in a range-for must have one element
  // type.
  for (Core* core : {m_core.get(), static_cast<Core*>(nullptr)}) {
    LabelManager fresh(core);
    fresh.InjectDB(m_db);
    ASSERT_EQ(fresh.GetPlacedLabels().size(), 1u);
    const Label label = fresh.GetPlacedLabels()[0];
    EXPECT_EQ(label.version, 3);
    EXPECT_EQ(label.text, "Nucleus");
    EXPECT_EQ(label.position, glm::vec3(10.0f, 20.5f, 3.0f));
    EXPECT_EQ(label.secondPosition, glm::vec3(10.0f, 20.5f, 3.0f));
    EXPECT_FLOAT_EQ(label.scale, 0.001f);
  }
}

// Each row writes one record of some generation and gives the placed records expected after a
// load, and how many labels are shown. Generation 1 carries no scale and is converted with 0.0005;
// the other two keep their own. A text missing from the names is deleted, but only if the project
// has names at all.
TEST_F(LabelStore, OlderGenerationsAreConvertedAndUnknownTextsGoOnlyWhenNamesExist) {
  const struct {
    const char* write;  // label_store.py arguments
    bool names;         // the project has the names Axon and Nucleus
    const char* expected;
    size_t shown;
  } rows[] = {
      {"gen1 Axon 2 3 4", true,
       "labelInstancesScaledLeadEnabled::Axon2.000000_3.000000_4.000000_scale:0.000500 | "
       "v3 2 3 4 Axon 0.0005 2 3 4 len=40\n",
       1},
      {"gen2 Axon 2 3 4 0.002", true,
       "labelInstancesScaledLeadEnabled::Axon2.000000_3.000000_4.000000_scale:0.002000 | "
       "v3 2 3 4 Axon 0.002 2 3 4 len=40\n",
       1},
      {"gen3 Axon 2 3 4 0.002", true,
       "labelInstancesScaledLeadEnabled::Axon2.000000_3.000000_4.000000_scale:0.002000 | "
       "v3 2 3 4 Axon 0.002 2 3 4 len=40\n",
       1},
      {"gen1 Gone 2 3 4", true, "", 0},
      {"gen2 Gone 2 3 4 0.002", true, "", 0},
      {"gen3 Gone 2 3 4 0.002", true, "", 0},
      // Without names nothing is known to be gone: kept and converted.
      {"gen1 Gone 2 3 4", false,
       "labelInstancesScaledLeadEnabled::Gone2.000000_3.000000_4.000000_scale:0.000500 | "
       "v3 2 3 4 Gone 0.0005 2 3 4 len=40\n",
       1},
      {"gen2 Gone 2 3 4 0.002", false,
       "labelInstancesScaledLeadEnabled::Gone2.000000_3.000000_4.000000_scale:0.002000 | "
       "v3 2 3 4 Gone 0.002 2 3 4 len=40\n",
       1},
      {"gen3 Gone 2 3 4 0.002", false,
       "labelInstancesScaledLeadEnabled::Gone2.000000_3.000000_4.000000_scale:0.002000 | "
       "v3 2 3 4 Gone 0.002 2 3 4 len=40\n",
       1},
  };
  for (const auto& r : rows) {
    for (bool withCore : {true, false}) {
      SCOPED_TRACE(std::string(r.write) + (r.names ? " with names" : " without names") +
                   (withCore ? ", core" : ", no core"));
      // Names and placed labels both have keys under this prefix, so each round starts without
      // anything left by the one before.
      ASSERT_TRUE(m_db.DeleteKeysWithPrefix("default::label"));
      if (r.names) AddNames({"Nucleus", "Axon"});
      Store(r.write);
      // A new manager for each round: the conversion happens while the store is injected, and
      // nothing loaded earlier can hide its result.
      LabelManager manager(withCore ? m_core.get() : nullptr);
      manager.InjectDB(m_db);
      std::string dump = Store("dump");
      // The names are not what this table is about.
      std::string placed;
      // Copies the dump line by line without the name entries. The loop counts on each line ending
      // in a newline, which is how at moves past it.
      for (size_t at = 0; at < dump.size();) {
        const size_t end = dump.find('\n', at);
        const std::string line = dump.substr(at, end - at + 1);
        if (line.rfind("labels::", 0) != 0) placed += line;
        at = end + 1;
      }
      EXPECT_EQ(placed, r.expected);
      // Fatal on a mismatch, so that the element access below never runs on an empty list.
      ASSERT_EQ(manager.GetPlacedLabels().size(), r.shown);
      if (r.shown) {
        // Back in physical units: voxels 2, 3, 4 times 0.5, 0.5, 1 give 1, 1.5, 4.
        EXPECT_EQ(manager.GetPlacedLabels()[0].position, glm::vec3(1.0f, 1.5f, 4.0f));
        EXPECT_EQ(manager.GetPlacedLabels()[0].version, 3);
      }
      // Pictures only with a core: one per name.
      EXPECT_EQ(manager.GetTextureRenderCount(), withCore && r.names ? 2 : 0);
      EXPECT_EQ(manager.GetLabelTextures().empty(), !(withCore && r.names));
    }
  }
}

TEST_F(LabelStore, OlderRecordNeverReplacesTheCurrentGenerationsRecordOfTheSameLabel) {
  AddNames({"Axon"});
  // The second anchor 8 8 8 marks this record. The generation 2 record has the same text, first
  // anchor and scale, so it converts to the same key; had it won, the value would end in 2 3 4
  // instead.
  Store("lead Axon 2 3 4 0.002 8 8 8");
  Store("gen2 Axon 2 3 4 0.002");
  Store("gen1 Axon 2 3 4");  // converts to another key (scale 0.0005)
  LabelManager manager(nullptr);
  manager.InjectDB(m_db);
  EXPECT_EQ(Store("dump"),
            "labelInstancesScaledLeadEnabled::Axon2.000000_3.000000_4.000000_scale:0.000500 | "
            "v3 2 3 4 Axon 0.0005 2 3 4 len=40\n"
            "labelInstancesScaledLeadEnabled::Axon2.000000_3.000000_4.000000_scale:0.002000 | "
            "v3 2 3 4 Axon 0.002 8 8 8 len=40\n"
            "labels::2024-03-01T09:15:00ZAxon | name Axon\n");
  ASSERT_EQ(manager.GetPlacedLabels().size(), 2u);
  // Entry 1 is the 0.002 label, because the key ending in 0.000500 sorts first. Its second anchor
  // 8, 8, 8 in voxels becomes 4, 4, 8.
  EXPECT_EQ(manager.GetPlacedLabels()[1].secondPosition, glm::vec3(4, 4, 8)) << "the lead line";
}

// One label is stored before any guard is on. Then, under each guard in turn, a label is placed,
// saved, deleted and the list cleared: the list in memory has to follow every step while the hash
// of the store stays the same.
TEST_F(LabelStore, GuardKeepsTheStoreWhileTheListAndPublicationChange) {
  AddNames({"Nucleus", "Axon"});
  Labels().LoadLabelsFromDB();
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  const struct {
    const char* name;
    std::function<void(bool)> set;
  } guards[] = {
      {"demoMode", [](bool on) { ConfigManager::SetBoolVariable("demoMode", on); }},
      {"session", [this](bool on) { m_core->GetMultiplayerClient()->SetState(on ? 2 : 0); }},
      {"module running",
       [this](bool on) {
         if (on)
           m_core->GetLearningModuleState()->Start("m", 1);
         else
           m_core->GetLearningModuleState()->Stop();
       }},
      {"module recording",
       [this](bool on) {
         if (on)
           m_core->GetLearningModuleRecorderState()->Start();
         else
           m_core->GetLearningModuleRecorderState()->Stop();
       }},
  };
  for (const auto& guard : guards) {
    SCOPED_TRACE(guard.name);
    // Taken before the guard goes on, so a write made at any point under the guard would show in
    // the comparison.
    const std::string before = Store("hash");
    guard.set(true);
    // The name is selected anew in each round, because a running module takes placed names out of
    // the list and so can shift what is current.
    Labels().SetCurrentLabelIndex(0);
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    const size_t sent = client.GetOutgoingCount();
    Labels().PlaceLabel(glm::vec3(4, 5, 6), 0.002f);
    // The label loaded from the store plus the one just placed under the guard.
    EXPECT_EQ(Labels().GetPlacedLabels().size(), 2u);
    // A session client sends the list rather than writing the live state.
    if (std::string(guard.name) == "session") {
      EXPECT_GT(client.GetOutgoingCount(), sent) << "sent to the session";
    } else {
      EXPECT_EQ(Shared().size(), 2u);
    }
    // The save gets a copy with its anchor unchanged, so the old position passed along is also the
    // present one. What matters here is that the save does not write.
    Label moved = Labels().GetPlacedLabels()[0];
    Labels().SaveMovedLabel(&moved, glm::vec3(1, 2, 3));
    Labels().DeleteLabel(Labels().GetPlacedLabels()[0]);
    EXPECT_EQ(Labels().GetPlacedLabels().size(), 1u);
    Labels().ClearLabels();
    EXPECT_TRUE(Labels().GetPlacedLabels().empty());
    if (std::string(guard.name) != "session") {
      EXPECT_TRUE(Shared().empty());
    }
    EXPECT_EQ(Store("hash"), before) << "the store changed";
    guard.set(false);
    // With the guard off, the list is read from the store again. That drops everything done under
    // the guard and brings back the one stored label, which the next round needs as its start.
    Labels().LoadLabelsFromDB();
    ASSERT_EQ(Labels().GetPlacedLabels().size(), 1u) << "the stored label is still there";
  }
}

// Project space is world space: distances are exact.
class IdentityPlacement : public UserCoordinateFrameTransformation {
 public:
  glm::vec3 TransformPositionToWorldSpace(const glm::vec3& p) const override { return p; }
};

TEST_F(LabelStore, NearestLabelIsStrictlyInsideTheRadiusAndTheEarlierOneWinsTies) {
  // A and B share the first anchor, which makes a tie at the origin; only B has a second anchor
  // elsewhere, so a hit near 9, 9, 9 can only be B.
  Labels().LoadLabels({"A", "B"}, {{3, glm::vec3(0), "A", 0.001f, glm::vec3(0)},
                                   {3, glm::vec3(0), "B", 0.001f, glm::vec3(9, 9, 9)}});
  IdentityPlacement identity;
  ITransformation* placement = &identity;
  // At the origin the distance is the offset itself, to the last bit.
  const glm::vec3 world(0);
  // The offset at which the computed distance is exactly the radius.
  const float radius = LabelManager::kPickDistance;
  auto at = [&](float offset) { return glm::distance(world + glm::vec3(0, 0, offset), world); };
  float d = radius;
  // The computed distance may round differently from the offset, so d is stepped one float at a
  // time until the distance equals the radius exactly. The step limit keeps the search finite, and
  // the assertion below catches a search that found nothing.
  for (int i = 0; i < 4096 && at(d) != radius; ++i)
    d = std::nextafter(d, at(d) < radius ? 1.0f : 0.0f);
  ASSERT_EQ(at(d), radius);
  while (at(std::nextafter(d, 0.0f)) == radius) d = std::nextafter(d, 0.0f);
  // Several neighbouring offsets can round to the same distance, and d is now the smallest of
  // them. So d itself lies exactly on the radius and must miss, while the next float below it lies
  // inside and must hit.
  EXPECT_EQ(Labels().GetNearestLabel(world + glm::vec3(0, 0, d), placement), nullptr);
  const Label* near =
      Labels().GetNearestLabel(world + glm::vec3(0, 0, std::nextafter(d, 0.0f)), placement);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near->text, "A") << "equal distances: the earlier label";
  // Through the second anchor.
  Label* b = Labels().GetNearestLabel(glm::vec3(9, 9, 9.01f), placement);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text, "B");
  // The same label answers differently by query point: 0.01 from the second anchor it is true,
  // 0.01 from the first it is false. A null label gives false, so a failed search can be passed
  // straight in.
  EXPECT_TRUE(Labels().GetIsNearestSecondAnchor(b, glm::vec3(9, 9, 9.01f), placement));
  EXPECT_FALSE(Labels().GetIsNearestSecondAnchor(b, glm::vec3(0, 0, 0.01f), placement));
  EXPECT_FALSE(Labels().GetIsNearestSecondAnchor(nullptr, world, placement));
  // The project's own placement takes the anchors into the room.
  ITransformation* project = m_project->GetTransformation();
  EXPECT_EQ(Labels().GetNearestLabel(project->TransformPositionToWorldSpace(world), project)->text,
            "A");
}

TEST_F(LabelStore, IndexIsKeptInsideTheNamesAndWraps) {
  Labels().LoadLabels({"A", "B", "C"});
  // Cleared first, so that the flags seen below must have been set by the index change.
  Labels().SetAreMenusDirty({false, false});
  // Setting an index clamps it: with three names 7 becomes 2, and -4 becomes 0. Stepping wraps
  // instead, so previous goes from 0 to 2 and next from 2 back to 0.
  Labels().SetCurrentLabelIndex(7);
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 2);
  EXPECT_EQ(Labels().GetAreMenusDirty(), std::make_pair(true, true));
  Labels().SetCurrentLabelIndex(-4);
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 0);
  Labels().SwitchToPreviousLabel();
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 2);
  Labels().SwitchToNextLabel();
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 0);
  EXPECT_EQ(Labels().GetCurrentLabelText(), "A");
  EXPECT_TRUE(Labels().GetCurrentLabel().texture);
  // With no names the index becomes -1 whatever is asked for, and PlaceLabel then has no text to
  // place: it must neither add to the list nor publish.
  Labels().LoadLabels({});
  Labels().SetCurrentLabelIndex(3);
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), -1) << "no names";
  Labels().PlaceLabel(glm::vec3(1), 0.001f);
  EXPECT_TRUE(Labels().GetPlacedLabels().empty());
  EXPECT_TRUE(Shared().empty()) << "nothing placed, nothing published";
}

TEST_F(LabelStore, LearningModuleConsumesNamesAndDeletingGivesThemBack) {
  AddNames({"Axon"});
  Labels().LoadLabelsFromDB();
  const std::string before = Store("hash");
  // While a module runs, each name can be placed once: placing takes it out of the available names
  // and deleting the label puts it back.
  m_core->GetLearningModuleState()->Start("module", 2);
  Labels().SetAreMenusDirty({false, false});
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  EXPECT_TRUE(Labels().GetAvailableLabels().empty());
  // The last name is used up, yet the index here stays 0 rather than becoming -1, so an index of 0
  // alone does not prove that a name is available.
  EXPECT_EQ(Labels().GetCurrentLabelIndex(), 0);
  EXPECT_EQ(Labels().GetAreMenusDirty(), std::make_pair(true, true));
  ASSERT_EQ(Labels().GetPlacedLabels().size(), 1u);
  Labels().DeleteLabel(Labels().GetPlacedLabels()[0]);
  EXPECT_TRUE(Labels().GetPlacedLabels().empty());
  EXPECT_EQ(Labels().GetAvailableLabels(), std::vector<std::string>{"Axon"});
  // Placing and deleting both happened while the module ran, so neither may have left a trace in
  // the store.
  EXPECT_EQ(Store("hash"), before) << "a running module writes nothing";
}

TEST_F(LabelStore, DeleteMatchesTheTextAsWellAsTheAnchor) {
  AddNames({"Axon", "Nucleus"});
  Labels().LoadLabelsFromDB();
  Labels().SetCurrentLabelIndex(0);
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  Labels().SetCurrentLabelIndex(1);
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  // The label to delete is built here and is not an element of the list, so it has to be found by
  // its values. Both labels share the anchor and scale; only the text tells them apart.
  Labels().DeleteLabel({3, glm::vec3(1, 2, 3), "Nucleus", 0.001f, glm::vec3(1, 2, 3)});
  ASSERT_EQ(Labels().GetPlacedLabels().size(), 1u);
  EXPECT_EQ(Labels().GetPlacedLabels()[0].text, "Axon");
  // The key begins with the text followed directly by the anchor, and x = 1 is stored as 2. The
  // pattern therefore finds a placed record but not the entry for the name, which stays.
  EXPECT_EQ(Store("dump").find("Nucleus2.000000"), std::string::npos);
  Labels().DeleteLabel({3, glm::vec3(1, 2, 3), "Other", 0.001f, glm::vec3(1, 2, 3)});
  EXPECT_EQ(Labels().GetPlacedLabels().size(), 1u) << "no label has that text";
}

TEST_F(LabelStore, MovedLabelReplacesItsRecordAndClearRemovesAll) {
  AddNames({"Axon"});
  Labels().LoadLabelsFromDB();
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  // The pointer refers to the manager's own entry, so the moves below change the label in the list
  // and the save can read the new values from it.
  Label* label = Labels().GetNearestLabel(
      m_project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(1, 2, 3)),
      m_project->GetTransformation());
  ASSERT_NE(label, nullptr);
  // True moves the second anchor, which is not part of the key, so the first save rewrites the
  // value under the same key. In voxels 5, 6, 7 becomes 10, 12, 7.
  Labels().MoveLabel(label, true, glm::vec3(5, 6, 7));
  Labels().SaveMovedLabel(label, glm::vec3(1, 2, 3));
  // False moves the first anchor, so this save changes the key from 2, 4, 3 to 4, 4, 2. The old
  // anchor passed to SaveMovedLabel is what identifies the record to remove; without it the dump
  // would hold two.
  Labels().MoveLabel(label, false, glm::vec3(2, 2, 2));
  Labels().SaveMovedLabel(label, glm::vec3(1, 2, 3));
  EXPECT_EQ(Store("dump"),
            "labelInstancesScaledLeadEnabled::Axon4.000000_4.000000_2.000000_scale:0.001000 | "
            "v3 4 4 2 Axon 0.001 10 12 7 len=40\n"
            "labels::2024-03-01T09:15:00ZAxon | name Axon\n");
  Labels().ClearLabels();
  // Clearing removes the placed records only; the name remains available.
  EXPECT_EQ(Store("dump"), "labels::2024-03-01T09:15:00ZAxon | name Axon\n");
}

TEST_F(LabelStore, ChangesAreRecordedIntoTheCurrentKeyFrameWhileKeyFramesAreActive) {
  KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
  // The cast is to a reference, so a track of another type throws here instead of giving a null
  // pointer later.
  auto& track = dynamic_cast<WorldStateTrack&>(*keyFrames.GetKeyFrameTrack(1));
  keyFrames.SetKeyFrameTime(1, glm::ivec2(1200, 300));
  Labels().LoadLabels({"Axon"});
  Labels().PlaceLabel(glm::vec3(1), 0.001f);
  EXPECT_EQ(track.GetAddCount(), 0u) << "key frames not active";
  keyFrames.SetAreKeyFramesActive(true);
  Labels().PlaceLabel(glm::vec3(2), 0.001f);
  // A move of no label still counts as a change, so placing, this call and clearing make the three
  // records expected.
  Labels().MoveLabel(nullptr, false, glm::vec3(0));
  Labels().ClearLabels();
  EXPECT_EQ(track.GetAddCount(), 3u);
  // Three records but one time: each change is recorded again into the key frame at the current
  // time instead of adding new ones.
  EXPECT_EQ(track.GetTimes(), (std::vector<std::pair<int, int>>{{1200, 300}}));
  // Negative times stand for having no key frame at the current time; the change is then not
  // recorded although key frames are active.
  keyFrames.SetKeyFrameTime(1, glm::ivec2(-1, -1));
  Labels().ClearLabels();
  EXPECT_EQ(track.GetAddCount(), 3u) << "no key frame at the current time";
  keyFrames.SetAreKeyFramesActive(false);
}

TEST_F(LabelStore, NameThatWouldReachTheKeyLimitIsRefusedAndNothingIsStored) {
  // The limit depends on the project name, because that name is part of every key. One byte more
  // than this must be refused.
  const size_t most = LabelRecords::MaxTextBytes("default");
  const std::string fits(most, 'n');
  const std::string tooLong(most + 1, 'n');
  Labels().LoadLabels({fits, tooLong});
  const std::string before = Store("hash");
  {
    // The capture lives only in this block, so it sees the messages of the refused placement and
    // no others.
    LabelTest::LogCapture log;
    Labels().SetCurrentLabelIndex(1);
    Labels().PlaceLabel(glm::vec3(1), 0.001f);
    EXPECT_NE(log.Text().find("too long"), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(Labels().GetPlacedLabels().empty());
  EXPECT_EQ(Store("hash"), before);
  // The longest name that fits is stored whole, at the largest anchor a
  // float can have.
  Labels().SetCurrentLabelIndex(0);
  Labels().PlaceLabel(glm::vec3(-3.0e38f), -3.0e38f);
  ASSERT_EQ(Labels().GetPlacedLabels().size(), 1u);
  const std::string dump = Store("dump");
  EXPECT_NE(dump.find(fits), std::string::npos);
  // Read back by a second manager, so the check is on what the store holds and not on the list
  // still in memory.
  LabelManager fresh(nullptr);
  fresh.InjectDB(m_db);
  ASSERT_EQ(fresh.GetPlacedLabels().size(), 1u);
  EXPECT_EQ(fresh.GetPlacedLabels()[0].text, fits);
}

TEST_F(LabelStore, TruncatedRecordStopsTheLoadBeforeItsGenerationIsTouched) {
  AddNames({"Axon"});
  Store("gen3 Axon 1 2 3 0.001");
  // Its text is not among the names, so a load that got as far as cleaning up would delete it. The
  // unchanged hash shows that all records of a generation are read before any is changed.
  Store("gen3 Gone 1 2 3 0.001");    // would be deleted
  Store("gen3 Axon 4 5 6 0.001 4");  // its last float cut off
  const std::string before = Store("hash");
  LabelManager manager(nullptr);
  try {
    manager.InjectDB(m_db);
    // Reached only if no exception came; without this line a load that accepted the short record
    // would go unnoticed.
    ADD_FAILURE() << "the load went on";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("ReadFloat"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(manager.GetPlacedLabels().empty());
  // The names are loaded before the placed labels, so they are there even though the load then
  // failed.
  EXPECT_EQ(manager.GetAvailableLabels(), std::vector<std::string>{"Axon"});
  EXPECT_EQ(Store("hash"), before);
}

}  // namespace

namespace {

TEST_F(LabelStore, TextHoldingANulNeverNamesAnotherLabelsRecord) {
  AddNames({"Axon"});
  Labels().LoadLabelsFromDB();
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  // A shared label whose text, cut at its NUL, is the other label's key.
  const std::string forged = std::string("Axon2.000000_4.000000_3.000000_scale:0.001000") + '\0';
  std::vector<Label> placed = Labels().GetPlacedLabels();
  placed.push_back({3, glm::vec3(7, 7, 7), forged, 0.001f, glm::vec3(7, 7, 7)});
  Labels().LoadLabels({"Axon"}, placed);
  // Only the forged label may leave the list, and its deletion must not reach the stored record
  // checked below.
  Labels().DeleteLabel(placed.back());
  EXPECT_EQ(Labels().GetPlacedLabels().size(), 1u);
  EXPECT_NE(Store("dump").find("Axon2.000000_4.000000_3.000000_scale:0.001000 |"),
            std::string::npos)
      << "the other label's record is still there";
}

}  // namespace
