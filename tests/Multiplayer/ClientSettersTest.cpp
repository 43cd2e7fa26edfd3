// The state setters against the checked-in setter table (data/setters.csv):
// every setter in every client state, with and without a narration playing,
// must change the live world state exactly when the table says and queue
// exactly the records it names, whose bytes played into a fresh state give
// what the setter wrote locally; then the edge cases of single setters.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "Projects/SessionUpdate.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "SessionTestSupport.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace {

namespace R = SB::Records;
using namespace SessionTest;

// One line of the table. The tests give meaning to a few exact words and prefixes in these
// columns, so a misspelt cell is not rejected: it falls through to "not guarded", "no local write"
// or "queues its ids".
struct Row {
  std::string setter;
  // Record identifiers in the order they must be queued. The test compares whole vectors, so order
  // and repeats count.
  std::vector<uint32_t> ids;
  // Guard tells when a playing narration blocks the setter, "N" in all states or a text starting
  // with "N*" in all but 2 and 3. Local tells in which states the live state changes, and path how
  // the records leave: "audio", "tcp", "none" or the ordinary queue.
  std::string guard, local, path;
};

// Splits on plain commas with no quoting, so a cell must not contain one. A file that cannot be
// opened gives an empty list, which the row count in the test then catches.
std::vector<Row> ReadTable() {
  std::ifstream in(VelmoraTest::SourceDir() / "tests/Multiplayer/data/setters.csv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    // A trailing empty cell is not produced by getline: "a,b,c,d," gives four cells, not five. The
    // last column therefore needs a word such as "none".
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    // Blank or malformed lines are dropped silently here; the fixed row count checked by the test
    // is what makes a lost row visible.
    if (cells.size() != 5) continue;
    Row row{cells[0], {}, cells[2], cells[3], cells[4]};
    std::stringstream ids(cells[1]);
    // The identifiers share one cell and are parted by blanks, "400 254" giving {400, 254}. An
    // empty cell gives an empty list.
    for (uint32_t id; ids >> id;) row.ids.push_back(id);
    rows.push_back(row);
  }
  return rows;
}

// Builds a matrix with v on the diagonal and v + 1 as the x translation. Because of the
// translation even M(1) is not the identity: its x translation is 2. That matters because an
// identity can be treated as "no transform", as the mesh transform case below shows.
glm::mat4 M(float v) {
  glm::mat4 m(v);
  m[3][0] = v + 1;
  return m;
}

// Gives 1,354 repeatable samples, 2,708 bytes, between -1000 and 1000. The edge case for muted
// voice relies on this exact length, so a change here must be carried into its numbers.
std::vector<int16_t> Voice() {
  std::vector<int16_t> samples(1354);
  // The subtraction is done in size_t and wraps for remainders below 1000; narrowing to int16_t
  // brings the negative value back. Sample 0 is -1000, and sample 1 is 7919 % 2001 - 1000 = 916.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 7919) % 2001 - 1000);
  return samples;
}

// Calls every setter with a value that differs from the default state.
const std::map<std::string, std::function<void(MultiplayerClient&)>>& Setters() {
  // Built once, on the first call, by a lambda that is run on the spot. The record objects below
  // are locals of that lambda, so the entries that use them capture by copy; a reference would
  // dangle once the map is returned.
  static const std::map<std::string, std::function<void(MultiplayerClient&)>> setters = [] {
    std::map<std::string, std::function<void(MultiplayerClient&)>> s;
    R::AngleAnchor angle;
    angle.angleDegrees = 30;
    R::Arrow arrow;
    arrow.a = glm::vec4(1);
    R::Box box;
    box.max = glm::vec4(2);
    R::ColorPoint point;
    point.uniqueID = 4;
    R::PlacedLeaderLabelInfo label;
    label.text = "nucleus";
    R::MeasuringAnchor anchor;
    anchor.distanceSum = 3;
    R::TrackingGraph graph;
    graph.m_version = 3;
    // The bare subscript is there for its side effect: it creates a default point under key 1, so
    // the graph is sent with an entry in it.
    graph.points[1];
    R::OnionPointSeries series;
    series.m_color[0] = 9;
    R::MaskStroke mask;
    mask.flags = 3;
    R::DrawingNode node;
    node.strokeId = 2;
    R::WhiteboardStroke stroke;
    stroke.width = 2;
    // The key must be spelt exactly as in the table's first column, since the test finds the call
    // by that name. A new table row needs an entry here as well, and the expected row count has to
    // grow with it.
    s["UpdateAngleMeasurements"] = [=](auto& c) { c.UpdateAngleMeasurements({angle}); };
    s["UpdateAreLeftRadialMenusOpen"] = [](auto& c) { c.UpdateAreLeftRadialMenusOpen(true); };
    s["UpdateAreMenusOpen"] = [](auto& c) { c.UpdateAreMenusOpen(0, true); };
    s["UpdateAreRightRadialMenusOpen"] = [](auto& c) { c.UpdateAreRightRadialMenusOpen(true); };
    s["UpdateArrowDecorations"] = [=](auto& c) { c.UpdateArrowDecorations({arrow}); };
    s["UpdateAttachedColorMatrix"] = [](auto& c) { c.UpdateAttachedColorMatrix({1, 2, 3, 4}); };
    s["UpdateAttachedColorPalette"] = [](auto& c) { c.UpdateAttachedColorPalette(7); };
    s["UpdateAttachedFrameHz"] = [](auto& c) { c.UpdateAttachedFrameHz(24); };
    s["UpdateAttachedMeshTransform"] = [](auto& c) { c.UpdateAttachedMeshTransform(M(2)); };
    s["UpdateAttachedProject"] = [](auto& c) { c.UpdateAttachedProject("attached.vlp"); };
    s["UpdateAttachedProjectTransform"] = [](auto& c) { c.UpdateAttachedProjectTransform(M(3)); };
    s["UpdateAttachedRasterPalette"] = [](auto& c) { c.UpdateAttachedRasterPalette(Palette()); };
    s["UpdateAttachedShaderRenderID"] = [](auto& c) { c.UpdateAttachedShaderRenderID(5); };
    s["UpdateAttachedShaderUniforms"] = [](auto& c) {
      c.UpdateAttachedShaderUniforms("{\"a\":1}");
    };
    s["UpdateAttachedShaderVariant"] = [](auto& c) { c.UpdateAttachedShaderVariant(2); };
    s["UpdateAttachedTimepointID"] = [](auto& c) { c.UpdateAttachedTimepointID(9); };
    s["UpdateAudioBuffer"] = [](auto& c) {
      const std::vector<int16_t> v = Voice();
      // The second argument is a size in bytes, hence two per sample: 2 * 1354 = 2708.
      c.UpdateAudioBuffer(v.data(), 2 * v.size(), 1.25);
    };
    // False, unlike most flags in this map, because the value has to differ from the default; true
    // would leave the live bytes as they were. The same holds for UpdateIsRoomOn.
    s["UpdateAutoBrightness"] = [](auto& c) { c.UpdateAutoBrightness(false); };
    s["UpdateAvatarEmotion"] = [](auto& c) { c.UpdateAvatarEmotion(3); };
    s["UpdateBoxDecorations"] = [=](auto& c) { c.UpdateBoxDecorations({box}); };
    s["UpdateChairCount"] = [](auto& c) { c.UpdateChairCount(6); };
    s["UpdateColorMatrix"] = [](auto& c) { c.UpdateColorMatrix({4, 3, 2, 1}); };
    s["UpdateColorPalette"] = [](auto& c) { c.UpdateColorPalette(8); };
    s["UpdateConferenceTableID"] = [](auto& c) { c.UpdateConferenceTableID(2); };
    s["UpdateConfetti"] = [](auto& c) { c.UpdateConfetti({1.5, true}); };
    s["UpdateCountingPointColorMap"] = [](auto& c) { c.UpdateCountingPointColorMap({{1, 2}}); };
    s["UpdateCountingPointUniqueID"] = [](auto& c) { c.UpdateCountingPointUniqueID(11); };
    s["UpdateCountingPoints"] = [=](auto& c) { c.UpdateCountingPoints({point}); };
    s["UpdateCutMeshes"] = [](auto& c) { c.UpdateCutMeshes(true); };
    s["UpdateCutplaneAngleOffset"] = [](auto& c) { c.UpdateCutplaneAngleOffset(0.5f); };
    s["UpdateCutplanes"] = [](auto& c) {
      // A named vector and not a temporary, because the setter works on the caller's vector: the
      // edge case below finds it extended to ten planes after the call.
      std::vector<glm::vec4> planes = {glm::vec4(1, 0, 0, 2)};
      c.UpdateCutplanes(planes, {3});
    };
    s["UpdateDrawingPoints"] = [=](auto& c) { c.UpdateDrawingPoints(node); };
    s["UpdateDroneCameraTransform"] = [](auto& c) { c.UpdateDroneCameraTransform(M(4)); };
    s["UpdateFrameHz"] = [](auto& c) { c.UpdateFrameHz(30); };
    s["UpdateHandleTransforms"] = [](auto& c) { c.UpdateHandleTransforms(M(5), M(6)); };
    s["UpdateHardwareType"] = [](auto& c) { c.UpdateHardwareType(3); };
    s["UpdateHeadTransform"] = [](auto& c) { c.UpdateHeadTransform(M(7)); };
    s["UpdateIsAttachedMoviePlaying"] = [](auto& c) { c.UpdateIsAttachedMoviePlaying(true); };
    s["UpdateIsMirrorModeEnabled"] = [](auto& c) { c.UpdateIsMirrorModeEnabled(true); };
    s["UpdateIsMoviePlaying"] = [](auto& c) { c.UpdateIsMoviePlaying(true); };
    s["UpdateIsMuted"] = [](auto& c) { c.UpdateIsMuted(); };
    s["UpdateIsPassthroughModeEnabled"] = [](auto& c) { c.UpdateIsPassthroughModeEnabled(true); };
    s["UpdateIsRayCasterSaved"] = [](auto& c) { c.UpdateIsRayCasterSaved(true); };
    s["UpdateIsRoomOn"] = [](auto& c) { c.UpdateIsRoomOn(false); };
    s["UpdateLabels"] = [=](auto& c) { c.UpdateLabels({label}); };
    s["UpdateLeftRadialSelection"] = [](auto& c) { c.UpdateLeftRadialSelection(4); };
    s["UpdateLengthMeasurements"] = [=](auto& c) {
      c.UpdateLengthMeasurements({{anchor, anchor}});
    };
    s["UpdateLineageTrackingGraph"] = [=](auto& c) { c.UpdateLineageTrackingGraph(graph); };
    s["UpdateMVDAxisIndex"] = [](auto& c) { c.UpdateMVDAxisIndex({2, 2, 2, 2}); };
    s["UpdateMVDSource"] = [](auto& c) { c.UpdateMVDSource(1); };
    s["UpdateMVDTransform"] = [](auto& c) { c.UpdateMVDTransform(M(8)); };
    s["UpdateMaskTexelByID"] = [](auto& c) { c.UpdateMaskTexelByID({{3, 0xFF00FFu}}); };
    s["UpdateMenuPanelVisibility"] = [](auto& c) { c.UpdateMenuPanelVisibility(5); };
    s["UpdateMeshCutDistance"] = [](auto& c) { c.UpdateMeshCutDistance(0.25f); };
    s["UpdateMeshOpacities"] = [](auto& c) { c.UpdateMeshOpacities({"cortex", 0.5f}); };
    s["UpdateMeshTransform"] = [](auto& c) { c.UpdateMeshTransform(M(9)); };
    s["UpdateMeshTransforms"] = [](auto& c) { c.UpdateMeshTransforms("cortex", M(2)); };
    s["UpdateMultiTrackingHash"] = [](auto& c) { c.UpdateMultiTrackingHash(std::string(64, 'a')); };
    s["UpdateMultiTrackingSeries"] = [=](auto& c) { c.UpdateMultiTrackingSeries({{1, series}}); };
    s["UpdateNarrationMenuState"] = [](auto& c) { c.UpdateNarrationMenuState(0x0102); };
    s["UpdateNarrationMenuTransform"] = [](auto& c) { c.UpdateNarrationMenuTransform(M(1)); };
    s["UpdateNarrationState"] = [](auto& c) { c.UpdateNarrationState(2); };
    s["UpdateNarrationViewerLookDirection"] = [](auto& c) {
      c.UpdateNarrationViewerLookDirection({0, 1, 0});
    };
    s["UpdateNarrationViewerPosition"] = [](auto& c) {
      c.UpdateNarrationViewerPosition({1, 2, 3});
    };
    s["UpdateNewAttachedColorPalette"] = [](auto& c) {
      std::string hash = "attached-palette";
      c.UpdateNewAttachedColorPalette(hash);
    };
    s["UpdateNewColorPalette"] = [](auto& c) {
      std::string hash = "palette";
      c.UpdateNewColorPalette(hash);
    };
    s["UpdateOpenedProject"] = [](auto& c) { c.UpdateOpenedProject("opened.vlp"); };
    s["UpdatePartyMode"] = [](auto& c) { c.UpdatePartyMode(2.5); };
    s["UpdateProjectMeshes"] = [](auto& c) { c.UpdateProjectMeshes("cortex"); };
    s["UpdateProjectTransform"] = [](auto& c) { c.UpdateProjectTransform(M(2)); };
    s["UpdateROI"] = [](auto& c) { c.UpdateROI({{1, 2, 3}, {4, 5, 6}}, true, true); };
    s["UpdateRasterPalette"] = [](auto& c) { c.UpdateRasterPalette(Palette()); };
    s["UpdateRayCasterTransform"] = [](auto& c) { c.UpdateRayCasterTransform(M(3)); };
    s["UpdateRightRadialSelection"] = [](auto& c) { c.UpdateRightRadialSelection(5); };
    s["UpdateRoiMask"] = [=](auto& c) { c.UpdateRoiMask(mask); };
    s["UpdateRoomBrightnessValue"] = [](auto& c) { c.UpdateRoomBrightnessValue(0.75f); };
    s["UpdateRotationCount"] = [](auto& c) { c.UpdateRotationCount(3); };
    s["UpdateRotationDirection"] = [](auto& c) { c.UpdateRotationDirection({0, 0, 1}); };
    s["UpdateRotationPoint"] = [](auto& c) { c.UpdateRotationPoint({1, 1, 1}); };
    s["UpdateSelectedMesh"] = [](auto& c) { c.UpdateSelectedMesh("cortex"); };
    s["UpdateShaderRenderID"] = [](auto& c) { c.UpdateShaderRenderID(6); };
    s["UpdateShaderUniforms"] = [](auto& c) { c.UpdateShaderUniforms("{\"b\":2}"); };
    s["UpdateShaderVariant"] = [](auto& c) { c.UpdateShaderVariant(3); };
    s["UpdateShouldClearWhiteboard"] = [](auto& c) { c.UpdateShouldClearWhiteboard(true); };
    s["UpdateShowHideMasks"] = [](auto& c) { c.UpdateShowHideMasks(1); };
    s["UpdateSkyboxID"] = [](auto& c) { c.UpdateSkyboxID(4); };
    s["UpdateSpinData"] = [](auto& c) { c.UpdateSpinData(true); };
    s["UpdateSupplementalImage"] = [](auto& c) {
      SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
      image.WriteString("png bytes");
      c.UpdateSupplementalImage("board.png", image);
    };
    s["UpdateSurfaceGlobalOpacity"] = [](auto& c) { c.UpdateSurfaceGlobalOpacity(0.3f); };
    s["UpdateSurfaceTagOpacities"] = [](auto& c) { c.UpdateSurfaceTagOpacities({{"tag", 0.4f}}); };
    s["UpdateTimepointID"] = [](auto& c) { c.UpdateTimepointID(12); };
    s["UpdateToolNames"] = [](auto& c) { c.UpdateToolNames("pen", "eraser"); };
    s["UpdateTransferFunctionColors"] = [](auto& c) {
      c.UpdateTransferFunctionColors({{0.5f, glm::vec3(1, 0, 0)}});
    };
    s["UpdateTransferFunctionOpacity"] = [](auto& c) {
      c.UpdateTransferFunctionOpacity({{0.5f, 0.25f}});
    };
    s["UpdateUseHighestTagOpacity"] = [](auto& c) { c.UpdateUseHighestTagOpacity(true); };
    s["UpdateUserAffiliation"] = [](auto& c) { c.UpdateUserAffiliation("Lab"); };
    s["UpdateUserAvatarInfo"] = [](auto& c) {
      c.UpdateUserAvatarInfo("https://a/b.glb", 2, false);
    };
    s["UpdateUserColor"] = [](auto& c) { c.UpdateUserColor(0x11223344); };
    s["UpdateUserGeometry"] = [](auto& c) { c.UpdateUserGeometry("geometry text"); };
    s["UpdateUserName"] = [](auto& c) { c.UpdateUserName("Ada"); };
    s["UpdateWhiteboardStrokes"] = [=](auto& c) { c.UpdateWhiteboardStrokes(stroke); };
    return s;
  }();
  return setters;
}

// Turns the table's local column into yes or no for one state. The states are 0 offline, 3
// recording and 4 paused; 1 and 2 are initialised and connected, where a setter sends but leaves
// its own live state alone. A search backwards from position 0 that must match at 0 is a "starts
// with" test, so text after the prefix, such as "user", is ignored here.
bool Expect(const std::string& column, int state) {
  if (column.rfind("o/r/p", 0) == 0) return state == 0 || state == 3 || state == 4;
  if (column.rfind("r", 0) == 0) return state == 3;
  return false;
}

// Replays records into a fresh state through the processors, as a
// narration player or the server would.
std::string Replayed(const std::vector<Bytes>& records) {
  // The comparison with another harness works only because both begin from the same default state;
  // whatever differs afterwards comes from the records.
  Harness fresh(MultiplayerClient::Offline);
  for (const Bytes& record : records) {
    // Each record gets a file of its own, so a processor that reads too little or too much cannot
    // shift the start of the next record. The file is built on the bytes held by the caller's
    // vector, which outlives it.
    SB::FileHandle file(
        new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(record.data()), record.size()), "r");
    StateProcessorRegister::ProcessState(&fresh.live, file, false);
  }
  return fresh.LiveBytes();
}

// Runs 101 rows in 5 states, each without and with a narration, which makes 1,010 harnesses. For
// each it works out from the row what should change and what should be queued, then compares that
// with what the setter did.
TEST(ClientSetters, EverySetterInEveryStateFollowsTheTable) {
  const std::vector<Row> rows = ReadTable();
  ASSERT_EQ(rows.size(), 101u);
  for (const Row& row : rows) {
    // An assertion and not an expectation, because the lookup with at() further down would throw
    // for a name that is missing from the map.
    ASSERT_TRUE(Setters().count(row.setter)) << row.setter;
    // The bytes the setter queued while initialised; connected ones must
    // be the same (both hold user slot 5).
    std::vector<Bytes> initialised;
    // The ascending order is needed: the initialised run fills the records that the connected and
    // the paused runs compare with later.
    for (int state = 0; state <= 4; ++state) {
      for (bool narration : {false, true}) {
        SCOPED_TRACE(row.setter + " in state " + std::to_string(state) +
                     (narration ? " during a narration" : ""));
        // A new harness for each combination, so that neither live state nor queued records carry
        // over from one setter to the next.
        Harness h(state);
        // Taken before the narration flag is set, so the comparison would also show a live state
        // changed by the flag itself.
        const std::string before = h.LiveBytes();
        h.client.SetIsNarrationPlaying(narration);
        Setters().at(row.setter)(h.client);
        // A guard of exactly "N" blocks in all states. One starting with "N*" lets the setter
        // through in states 2 and 3: during a narration it is blocked offline but still works
        // while recording. Any other text never blocks.
        const bool blocked =
            narration &&
            (row.guard == "N" || ((row.guard.rfind("N*", 0) == 0) && state != 2 && state != 3));
        // The local user's entries need a user slot: offline there is none.
        const bool userIndexed = row.local.find("user") != std::string::npos;
        // For a row whose local column starts with "o/r/p" and contains "user", offline gives no
        // change although the prefix alone would say so, while recording and paused do give one.
        bool changes = !blocked && Expect(row.local, state) && !(userIndexed && state == 0);
        // The word "audio" matches neither prefix, so the line above has answered no; it gets its
        // own rule here, and unlike the user entries it is expected to change the state offline
        // too.
        if (row.local == "audio") changes = !blocked && (state == 0 || state == 3 || state == 4);
        EXPECT_EQ(h.LiveBytes() != before, changes);

        std::vector<uint32_t> expected;
        // Offline and paused clients queue nothing, so for states 0 and 4 the expected list stays
        // empty whatever the path column says.
        const bool sends = !blocked && (state == 1 || state == 2 || state == 3);
        if (sends && row.path == "audio") {
          expected = state == 3 ? std::vector<uint32_t>{254} : std::vector<uint32_t>{400, 254};
        } else if (sends && row.path == "tcp") {
          // In states 1 and 2 the list stays empty on purpose. Taking this branch also keeps such
          // a row out of the ordinary one below, which would expect its ids in the queue.
          if (state == 3) expected = row.ids;  // recorded; over TCP otherwise
        } else if (sends && row.path != "none") {
          expected = row.ids;
        }
        const std::vector<Bytes> records = h.QueuedRecords();
        std::vector<uint32_t> ids;
        for (const Bytes& record : records) ids.push_back(RecordId(record));
        EXPECT_EQ(ids, expected);
        // The narration run ends here because the replay checks need an unblocked setter. It also
        // protects the stored records: the narration run comes second in each state and would
        // otherwise overwrite them, with an empty list for a blocked setter.
        if (narration) continue;
        if (state == MultiplayerClient::Initialised) initialised = records;
        if (state == MultiplayerClient::Connected) {
          EXPECT_TRUE(records == initialised);
        }
        // What was recorded, played into a fresh state, is what the
        // recording client wrote into its own. Not for the cut planes: the
        // local write keeps the planes not given, the record sends all ten.
        if (state == MultiplayerClient::Recording && changes && row.path != "tcp" &&
            row.path != "none" && row.setter != "UpdateCutplanes") {
          EXPECT_TRUE(Replayed(records) == h.LiveBytes());
        }
        // And what an initialised client sends for user slot 5 is what a
        // paused one with that slot writes into its own state; a local
        // column ending in "zero" writes the local avatar's entry, slot 0.
        if (state == MultiplayerClient::Paused && changes && row.path != "tcp" &&
            row.path != "none" && row.path != "audio" && row.setter != "UpdateCutplanes") {
          // A copy, since the user slot may be patched below while the original records stay as
          // they were sent.
          std::vector<Bytes> sent = initialised;
          // The suffix " zero" is five characters long; the size test keeps the subtraction from
          // wrapping round on shorter columns. In a record bytes 0 to 3 are the identifier and 4
          // to 7 the user slot, so clearing 4 to 7 turns slot 5 into slot 0 before the replay.
          if (row.local.size() > 5 && row.local.substr(row.local.size() - 5) == " zero")
            for (Bytes& record : sent) std::fill(record.begin() + 4, record.begin() + 8, 0);
          EXPECT_TRUE(Replayed(sent) == h.LiveBytes());
        }
      }
    }
  }
}

}  // namespace

namespace {

// The payload of the first record with `id` among what the harness queued
// on its pending packet (connected) after the identifier.
Bytes PendingRecord(Harness& h, uint32_t id) {
  // Asks for more room than a packet can have, which forces the pending packet to be closed and
  // moved to the outgoing list where it can be read. Calling this helper therefore changes the
  // client: later setters start on a new packet.
  h.client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  for (const Network::Packet& p : h.client.GetOutgoing()) {
    Network::UDPPacketHeader header;
    // Packets of a group hold only a piece of a record and cannot be parsed on their own, so they
    // are passed over, as are packets whose prefix does not read.
    if (!Network::ReadPacketPrefix(p.data.get(), p.length, header) || header.groupSize > 1)
      continue;
    // Records lie back to back after the prefix, each a 4-byte identifier and a payload with no
    // stored length. The only way to find where one ends is to let its processor read it and then
    // ask the file for its position.
    size_t at = Network::kPrefixSize;
    // A throwaway target for the processors; only the distance they read matters, not what they
    // write.
    StateSync::WorldState scratch;
    SB::FileHandle file(
        new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length), "p");
    while (at + 4 <= p.length) {
      file.Seek(at);
      SB::StreamReader reader(file);
      int32_t found = 0;
      SB::Serialize(reader, found);
      IStateProcessor* processor = StateProcessorRegister::Find(uint32_t(found));
      // Without a processor the length of this record is unknown, so the rest of the packet cannot
      // be walked and the search goes on with the next one.
      if (!processor) break;
      processor->UpdateState(&scratch, file);
      // The four bytes of the identifier are left off, so offsets in the result count from the
      // payload. The bytes are copied, and stay valid when the packet is gone.
      if (uint32_t(found) == id) return Bytes(p.data.get() + at + 4, p.data.get() + file.Tell());
      at = file.Tell();
    }
  }
  // An empty result means that no packet held the record.
  return {};
}

template <class T>
T At(const Bytes& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A TCP manager that keeps what it is asked to send, and whether it was
// paused meanwhile.
class CapturingTCP : public Network::TCPPacketManager {
 public:
  CapturingTCP() : TCPPacketManager(0) {}
  // Keeps only the length and passes nothing on, so the tests can count pieces without a
  // connection.
  void Send(const Network::Packet& packet) override { sizes.push_back(packet.length); }
  std::vector<size_t> sizes;
};

TEST(ClientSetters, EdgeCasesOfSingleSetters) {
  {
    SCOPED_TRACE("skybox: entry and an 8-byte record while recording, the record only connected");
    Harness recording(MultiplayerClient::Recording);
    recording.client.UpdateSkyboxID(7);
    EXPECT_EQ(recording.live.GetSharedSkyboxID(), 7);
    recording.client.FlushOutgoing();
    // Eight bytes are the record, a 4-byte identifier and a 4-byte value. The other 12 stand ahead
    // of the first record in the recording, as the cut plane case shows by reading its first
    // identifier at offset 12.
    EXPECT_EQ(recording.recording.GetSize(), 12u + 8u);
    Harness connected(MultiplayerClient::Connected);
    connected.client.UpdateSkyboxID(7);
    // A connected client does not write its own live state in this setter; the new value is found
    // only in the record it queued.
    EXPECT_NE(connected.live.GetSharedSkyboxID(), 7);
    EXPECT_EQ(At<int32_t>(PendingRecord(connected, IStateProcessor::SkyboxID), 0), 7);
  }
  {
    SCOPED_TRACE("muted at 1,392 pending bytes starts a new packet");
    Harness h(MultiplayerClient::Connected);
    // The 166 skybox records of 8 bytes take 1,328 bytes; the packet prefix and six frame rate
    // records make up the other 64, which gives 1,392. The muted record has 9 bytes and would
    // bring the packet to 1,401, so it must open a new one.
    for (int i = 0; i < 166; ++i) h.client.UpdateSkyboxID(i);
    for (int i = 0; i < 6; ++i) h.client.UpdateFrameHz(uint8_t(i));
    EXPECT_EQ(h.client.GetPendingUpdatePacket().Tell(), 1392u);
    EXPECT_EQ(h.client.GetOutgoingCount(), 0u);
    h.client.UpdateIsMuted();
    EXPECT_EQ(h.client.GetOutgoingCount(), 1u);
    // The new packet holds its prefix and the muted record alone: the record was moved over whole
    // and not split between the two packets.
    EXPECT_EQ(h.client.GetPendingUpdatePacket().Tell(), Network::kPrefixSize + 9);
  }
  {
    SCOPED_TRACE("three planes and one channel while recording");
    Harness h(MultiplayerClient::Recording);
    std::vector<glm::vec4> planes = {glm::vec4(1), glm::vec4(2), glm::vec4(3)};
    h.client.UpdateCutplanes(planes, {4});
    // The setter extends the caller's vector to ten, so code that reuses its vector afterwards
    // finds more planes than it put in.
    EXPECT_EQ(planes.size(), 10u);
    EXPECT_EQ(h.live.GetRecordValue<uint8_t>(StateSync::RecordOffset::CutplaneChannels), 4);
    // Channels that were not given keep their old value, 15, in the live state, whereas the record
    // further down carries 0 for them. This difference is why the replay checks of the table test
    // leave UpdateCutplanes out.
    EXPECT_EQ(h.live.GetRecordValue<uint8_t>(StateSync::RecordOffset::CutplaneChannels + 1), 15);
    EXPECT_EQ(h.live.GetRecordValue<uint8_t>(StateSync::RecordOffset::CutplaneChannels + 2), 15);
    // A plane takes 16 bytes, so 32 is the start of the third one, the last that was given.
    EXPECT_EQ(h.live.GetRecordValue<glm::vec4>(StateSync::RecordOffset::Cutplanes + 32),
              glm::vec4(3));
    h.client.FlushOutgoing();
    const Bytes all = FileBytes(h.recording);
    // Two records follow the leading 12 bytes. The planes take 4 + 4 + 10 * 16 = 168 bytes for
    // identifier, count and values, the channels 4 + 4 + 10 = 18, together 186.
    ASSERT_EQ(all.size(), 12u + 186u);
    EXPECT_EQ(At<int32_t>(all, 12), 203);
    EXPECT_EQ(At<int32_t>(all, 16), 10);
    // The planes start at 20, after the identifier at 12 and the count at 16. Planes 3 to 9 were
    // not given and are sent as zeros; the last one ends at 180, where the channel record begins.
    for (int i = 3; i < 10; ++i) EXPECT_EQ(At<glm::vec4>(all, 20 + 16 * i), glm::vec4(0));
    EXPECT_EQ(At<int32_t>(all, 12 + 168), 269);
    EXPECT_EQ(At<int32_t>(all, 12 + 172), 10);
    EXPECT_EQ(all[12 + 176], 4);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(all[12 + 176 + i], 0);
  }
  for (const std::string key : {"", "a voice key of these participants"}) {
    SCOPED_TRACE("a muted connected client sends silence (scrambled under a key) and the real "
                 "level; key \"" + key + "\"");
    // The key is a static member shared by all clients, so the old value is kept here and put back
    // at the end of the round for the tests that follow.
    const std::string previous = MultiplayerClient::s_audioEncryptionKey;
    MultiplayerClient::s_audioEncryptionKey = key;
    Harness h(MultiplayerClient::Connected);
    h.client.SetIsMuted(true);
    const std::vector<int16_t> voice = Voice();
    h.client.UpdateAudioBuffer(voice.data(), 2 * voice.size(), 2.0);
    // The level is the mean of the absolute samples, cut to a whole number by the integer
    // division. It is worked out from the real voice, so the check fails if the client measures
    // the silence it sends instead.
    int64_t sum = 0;
    for (int16_t s : voice) sum += std::abs(int(s));
    EXPECT_EQ(At<int32_t>(PendingRecord(h, IStateProcessor::UserAudioBufferMeans), 4),
              int32_t(sum / 1354));
    // The voice record: joined fragments, after the identifier.
    Bytes joined;
    for (const Network::Packet& p : h.client.GetOutgoing()) {
      Network::UDPPacketHeader header;
      Network::ReadPacketPrefix(p.data.get(), p.length, header);
      // The opposite choice to PendingRecord: only packets that belong to a group are taken, since
      // the voice is too long for one packet.
      if (header.groupSize < 2) continue;
      // Drops the prefix and the four bytes after it from each fragment. Joining them in list
      // order works because the fragments are queued in the order of their content.
      joined.insert(joined.end(), p.data.get() + Network::kPrefixSize + 4, p.data.get() + p.length);
    }
    // The payload is the 4-byte user slot, 8 more bytes, the 4-byte sample size at offset 12 and
    // the samples from offset 16 on: 4 + 8 + 4 + 2708 = 2724.
    ASSERT_EQ(joined.size(), 4u + 8u + 4u + 2708u);
    EXPECT_EQ(At<int32_t>(joined, 0), 5);
    EXPECT_EQ(At<int32_t>(joined, 12), 2708);
    Bytes samples(joined.begin() + 16, joined.end());
    if (key.empty()) {
      EXPECT_EQ(samples, Bytes(2708, 0)) << "no key: in clear";
    } else {
      EXPECT_NE(samples, Bytes(2708, 0)) << "scrambled in transit";
      // The same call with the same key undoes the scrambling, so a second pass must bring the
      // silence back.
      ScrambleWithKey(samples.data(), samples.size(), key.c_str());
      EXPECT_EQ(samples, Bytes(2708, 0));
    }
    MultiplayerClient::s_audioEncryptionKey = previous;
  }
  {
    SCOPED_TRACE("a 70,000-byte image goes over TCP in three pieces");
    Harness h(MultiplayerClient::Connected);
    auto tcp = std::make_shared<CapturingTCP>();
    h.client.SetPacketManagers(nullptr, tcp);
    SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
    image.WriteString(std::string(70000, 'x'));
    h.client.UpdateSupplementalImage("a", image);
    // The pieces add up to 70,025 bytes: 70,000 of image, 1 for the name "a" and 24 more. The
    // first two are full at 32,768 and the last carries the rest.
    EXPECT_EQ(tcp->sizes, (std::vector<size_t>{32768, 32768, 4489}));
  }
  {
    SCOPED_TRACE("an image on disk is sent and kept with its bytes, like one in memory");
    VelmoraTest::TempDir dir;
    const std::string bytes(70000, 'y');
    // The stream is a temporary that is closed at the end of this statement, so all bytes are on
    // disk before the file is opened below.
    std::ofstream(dir.Path() / "slide.png", std::ios::binary) << bytes;
    // Opens a new handle for each use, so no check depends on where an earlier reader left the
    // file position.
    auto open = [&] {
      return SB::FileHandle(
          new SB::DiskFile(boost::filesystem::path((dir.Path() / "slide.png").string()),
                           SB::IFile::FILE_READ),
          "slide.png");
    };
    ASSERT_TRUE(open().Valid());
    // Makes sure the case tests what it is meant to: with no pointer to the content, the setter
    // has to read the file to get the bytes.
    ASSERT_EQ(open().GetPointerConst(), nullptr) << "a file read from disk, not mapped";
    Harness connected(MultiplayerClient::Connected);
    auto tcp = std::make_shared<CapturingTCP>();
    connected.client.SetPacketManagers(nullptr, tcp);
    connected.client.UpdateSupplementalImage("slide.png", open());
    // Eight more than in the case above, because "slide.png" is eight characters longer than "a";
    // the 24 other bytes are the same.
    EXPECT_EQ(tcp->sizes, (std::vector<size_t>{32768, 32768, 4497}));
    Harness offline(MultiplayerClient::Offline);
    offline.client.UpdateSupplementalImage("slide.png", open());
    const SB::FileHandle& kept = offline.live.GetSupplementalImage();
    ASSERT_EQ(kept.GetSize(), bytes.size());
    // The live state holds the image in memory although it came from disk, so the content can be
    // read through the pointer.
    ASSERT_NE(kept.GetPointerConst(), nullptr);
    EXPECT_EQ(std::string(kept.GetPointerConst(), kept.GetSize()), bytes);
  }
  {
    SCOPED_TRACE("asUserZero writes user 0 in both records");
    Harness h(MultiplayerClient::Connected);
    // The last argument asks for user 0. The harness itself holds slot 5, so a 0 in the records
    // can only come from that argument.
    h.client.UpdateUserAvatarInfo("https://host/a.glb", 3, true);
    EXPECT_EQ(At<int32_t>(PendingRecord(h, IStateProcessor::UserAvatarURLs), 0), 0);
    EXPECT_EQ(At<int32_t>(PendingRecord(h, IStateProcessor::UserAvatarVersions), 0), 0);
  }
  {
    SCOPED_TRACE("a repeated mesh name is stored and recorded once; a tab empties the list");
    Harness h(MultiplayerClient::Recording);
    h.client.UpdateProjectMeshes("cortex");
    h.client.UpdateProjectMeshes("cortex");
    std::vector<std::string> meshes;
    h.live.GetSection(32, meshes);
    EXPECT_EQ(meshes, std::vector<std::string>{"cortex"});
    h.client.UpdateProjectMeshes("\t");
    // Emptied first, so that the check below sees only what this read delivers and not the name
    // left from the one before.
    meshes.clear();
    h.live.GetSection(32, meshes);
    EXPECT_TRUE(meshes.empty());
    // Three calls leave two records: the first "cortex" and the tab. The repeated name queues
    // nothing.
    EXPECT_EQ(h.QueuedRecordIds(), (std::vector<uint32_t>{531, 531}));
  }
  {
    SCOPED_TRACE("an identity mesh transform is removed locally and still recorded");
    Harness h(MultiplayerClient::Recording);
    h.client.UpdateMeshTransforms("cortex", glm::mat4(2.0f));
    // A diagonal of 1 is the identity, so this call takes away the entry that the first one
    // stored. It must still be recorded, or a replay would keep the old matrix.
    h.client.UpdateMeshTransforms("cortex", glm::mat4(1.0f));
    std::map<std::string, glm::mat4> transforms;
    h.live.GetSection(20, transforms);
    EXPECT_TRUE(transforms.empty());
    EXPECT_EQ(h.QueuedRecordIds(), (std::vector<uint32_t>{519, 519}));
  }
  {
    SCOPED_TRACE("an oversize user name is refused before anything is written, warned once");
    Harness h(MultiplayerClient::Connected);
    VelmoraTest::RecordingSink sink;
    // The position before the calls is the reference: a name refused only after its identifier was
    // written would leave the packet longer, with a broken record in it.
    const size_t before = h.client.GetPendingUpdatePacket().Tell();
    h.client.UpdateUserName(std::string(2000, 'n'));
    h.client.UpdateUserName(std::string(2000, 'n'));
    EXPECT_EQ(h.client.GetPendingUpdatePacket().Tell(), before);
    EXPECT_EQ(h.client.GetOutgoingCount(), 0u);
    int warnings = 0;
    for (const std::string& line : sink.Calls())
      if (line.find("UpdateUserName") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1) << sink.Text();
  }
}

}  // namespace

namespace {

Json::Value Array(std::initializer_list<Json::Value> items) {
  Json::Value a(Json::arrayValue);
  for (const Json::Value& v : items) a.append(v);
  return a;
}

// Lists the 16 numbers column by column, the order in which glm stores them. For M(2) that is
// 2,0,0,0, 0,2,0,0, 0,0,2,0, 3,0,0,2, with the x translation at index 12; row order would put it
// at index 3.
Json::Value MatrixJson(const glm::mat4& m) {
  Json::Value a(Json::arrayValue);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) a.append(m[c][r]);
  return a;
}

// What a volume project publishes (its JSON forms) ends in the same
// recorded records as the typed setter; a name no setter takes and a value
// of the wrong form are logged once and change nothing.
TEST(ClientSetters, PublishedNamesEndInTheSameRecordsAsTypedCalls) {
  Json::Value cut(Json::objectValue);
  cut["planes"] = Array({Array({1.0, 0.0, 0.0, 2.0}), Array({0.0, 1.0, 0.0, 3.0})});
  cut["channels"] = Array({1, 2});
  Json::Value raster(Json::objectValue);
  const Raster palette = Palette();
  std::string hex;
  for (uint64_t i = 0; i < palette.GetDataSize(); ++i) {
    static const char digits[] = "0123456789abcdef";
    // High half first, two lowercase digits for each byte: 47 becomes "2f".
    hex += digits[palette.GetData()[i] >> 4];
    hex += digits[palette.GetData()[i] & 15];
  }
  raster["type"] = int(palette.GetDataType());
  raster["width"] = palette.GetSize().x;
  raster["height"] = palette.GetSize().y;
  raster["data"] = hex;
  const glm::mat4 m = M(2);
  // Pairs a published name and its JSON value with the typed call that must leave the same bytes.
  // A setter that gains a published form gets its line in this list.
  struct Case {
    const char* name;
    Json::Value value;
    std::function<void(MultiplayerClient&)> typed;
  } cases[] = {
      {"UpdateTimepointID", 7u, [](auto& c) { c.UpdateTimepointID(7); }},
      {"UpdateAttachedTimepointID", 8u, [](auto& c) { c.UpdateAttachedTimepointID(8); }},
      {"UpdateIsMoviePlaying", true, [](auto& c) { c.UpdateIsMoviePlaying(true); }},
      {"UpdateIsAttachedMoviePlaying", true, [](auto& c) { c.UpdateIsAttachedMoviePlaying(true); }},
      {"UpdateFrameHz", 3, [](auto& c) { c.UpdateFrameHz(3); }},
      {"UpdateAttachedFrameHz", 4, [](auto& c) { c.UpdateAttachedFrameHz(4); }},
      {"UpdateColorMatrix", Array({1, 2, 3, 4}),
       [](auto& c) {
         c.UpdateColorMatrix({1, 2, 3, 4});
       }},
      {"UpdateAttachedColorMatrix", Array({4, 3}),
       [](auto& c) {
         // Only two numbers are published; the missing ones count as 0, so {4, 3} must equal {4,
         // 3, 0, 0}.
         c.UpdateAttachedColorMatrix({4, 3, 0, 0});
       }},
      {"UpdateShaderRenderID", 100, [](auto& c) { c.UpdateShaderRenderID(100); }},
      {"UpdateAttachedShaderRenderID", 2, [](auto& c) { c.UpdateAttachedShaderRenderID(2); }},
      {"UpdateShaderVariant", 1, [](auto& c) { c.UpdateShaderVariant(1); }},
      {"UpdateAttachedShaderVariant", 5, [](auto& c) { c.UpdateAttachedShaderVariant(5); }},
      {"UpdateShaderUniforms", "{\"gamma\":1}",
       [](auto& c) { c.UpdateShaderUniforms("{\"gamma\":1}"); }},
      {"UpdateAttachedShaderUniforms", "{}", [](auto& c) { c.UpdateAttachedShaderUniforms("{}"); }},
      {"UpdateNewColorPalette", "viridis",
       [](auto& c) {
         std::string p = "viridis";
         c.UpdateNewColorPalette(p);
       }},
      {"UpdateNewAttachedColorPalette", "magma",
       [](auto& c) {
         std::string p = "magma";
         c.UpdateNewAttachedColorPalette(p);
       }},
      {"UpdateRasterPalette", raster, [](auto& c) { c.UpdateRasterPalette(Palette()); }},
      {"UpdateCutplanes", cut,
       [](auto& c) {
         std::vector<glm::vec4> planes = {glm::vec4(1, 0, 0, 2), glm::vec4(0, 1, 0, 3)};
         c.UpdateCutplanes(planes, {1, 2});
       }},
      {"UpdateTransferFunctionColors", Array({Array({0.5, 1.0, 0.0, 0.0})}),
       [](auto& c) {
         c.UpdateTransferFunctionColors({{0.5f, glm::vec3(1, 0, 0)}});
       }},
      {"UpdateTransferFunctionOpacity", Array({Array({0.25, 0.75})}),
       [](auto& c) {
         c.UpdateTransferFunctionOpacity({{0.25f, 0.75f}});
       }},
      {"UpdateSurfaceTagOpacities", Array({Array({"skin", 0.5})}),
       [](auto& c) {
         c.UpdateSurfaceTagOpacities({{"skin", 0.5f}});
       }},
      {"UpdateSurfaceGlobalOpacity", 0.5, [](auto& c) { c.UpdateSurfaceGlobalOpacity(0.5f); }},
      {"UpdateMeshTransform", MatrixJson(m), [m](auto& c) { c.UpdateMeshTransform(m); }},
      {"UpdateAttachedMeshTransform", MatrixJson(m),
       [m](auto& c) { c.UpdateAttachedMeshTransform(m); }},
      {"UpdateMeshTransforms", Array({"cortex", MatrixJson(m)}),
       [m](auto& c) { c.UpdateMeshTransforms("cortex", m); }},
      {"UpdateProjectTransform", MatrixJson(m), [m](auto& c) { c.UpdateProjectTransform(m); }},
      {"UpdateAttachedProjectTransform", MatrixJson(m),
       [m](auto& c) { c.UpdateAttachedProjectTransform(m); }},
      {"UpdateRayCasterTransform", MatrixJson(m), [m](auto& c) { c.UpdateRayCasterTransform(m); }},
      {"UpdateIsRayCasterSaved", true, [](auto& c) { c.UpdateIsRayCasterSaved(true); }},
      {"UpdateMVDSource", 2, [](auto& c) { c.UpdateMVDSource(2); }},
      {"UpdateMultiTrackingHash", "abc123", [](auto& c) { c.UpdateMultiTrackingHash("abc123"); }},
      {"UpdateMeshOpacities", Array({"cortex", 0.25}),
       [](auto& c) {
         c.UpdateMeshOpacities({"cortex", 0.25f});
       }},
      {"UpdateProjectMeshes", "cortex", [](auto& c) { c.UpdateProjectMeshes("cortex"); }},
      {"UpdateAttachedRasterPalette", raster,
       [](auto& c) { c.UpdateAttachedRasterPalette(Palette()); }},
      // Lists of several entries keep their order (or, for maps, their keys).
      {"UpdateTransferFunctionColors",
       Array(
           {Array({0.0, 0.0, 0.0, 1.0}), Array({0.5, 1.0, 0.0, 0.0}), Array({1.0, 1.0, 1.0, 1.0})}),
       [](auto& c) {
         c.UpdateTransferFunctionColors(
             {{0.0f, glm::vec3(0, 0, 1)}, {0.5f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(1, 1, 1)}});
       }},
      {"UpdateTransferFunctionOpacity",
       Array({Array({0.0, 0.0}), Array({0.25, 0.75}), Array({1.0, 1.0})}),
       [](auto& c) {
         c.UpdateTransferFunctionOpacity({{0.0f, 0.0f}, {0.25f, 0.75f}, {1.0f, 1.0f}});
       }},
      {"UpdateSurfaceTagOpacities", Array({Array({"skin", 0.5}), Array({"bone", 1.0})}),
       [](auto& c) {
         // The entries stand in another order than in the JSON, which has "skin" first. The
         // recordings still match because a map is written in key order.
         c.UpdateSurfaceTagOpacities({{"bone", 1.0f}, {"skin", 0.5f}});
       }},
      {"UpdateCountingPointColorMap", Array({Array({3, -1}), Array({1, 255}), Array({2, 0})}),
       [](auto& c) {
         // The published order is 3, 1, 2 and the recorded one 1, 2, 3. The values -1 and 255 must
         // both come through unchanged.
         c.UpdateCountingPointColorMap({{1, 255}, {2, 0}, {3, -1}});
       }},
      {"UpdateCutplanes",
       [] {
         Json::Value all(Json::objectValue);
         all["planes"] = Json::Value(Json::arrayValue);
         all["channels"] = Json::Value(Json::arrayValue);
         // All ten planes and channels are given, so nothing is filled up by the setter. The typed
         // side below must use the same formulas.
         for (int i = 0; i < 10; ++i) {
           // For i = 0 the last number is minus zero, here and on the typed side. The recordings
           // are compared byte by byte, which would tell it from plain zero.
           all["planes"].append(Array({double(i), 1.0, 0.0, -double(i)}));
           all["channels"].append(i % 4);
         }
         return all;
       }(),
       [](auto& c) {
         std::vector<glm::vec4> planes;
         std::vector<uint8_t> channels;
         for (int i = 0; i < 10; ++i) {
           planes.emplace_back(float(i), 1.0f, 0.0f, -float(i));
           channels.push_back(uint8_t(i % 4));
         }
         c.UpdateCutplanes(planes, channels);
       }},
      // A closed project's reset publishes these lists empty.
      {"UpdateCountingPoints", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateCountingPoints({}); }},
      {"UpdateMultiTrackingSeries", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateMultiTrackingSeries({}); }},
      {"UpdateArrowDecorations", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateArrowDecorations({}); }},
      {"UpdateBoxDecorations", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateBoxDecorations({}); }},
      {"UpdateAngleMeasurements", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateAngleMeasurements({}); }},
      {"UpdateLengthMeasurements", Json::Value(Json::arrayValue),
       [](auto& c) { c.UpdateLengthMeasurements({}); }},
      {"UpdateLabels", Json::Value(Json::arrayValue), [](auto& c) { c.UpdateLabels({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two separate clients that start alike, one for each way of calling, so any difference
    // between them comes from the published form.
    Harness typed(MultiplayerClient::Recording), published(MultiplayerClient::Recording);
    c.typed(typed.client);
    published.client.PublishUpdate(SessionUpdate{c.name, c.value});
    // Records wait in the pending packet until they are flushed; without this the small ones would
    // be missing from both recordings.
    typed.client.FlushOutgoing();
    published.client.FlushOutgoing();
    // Two empty recordings would be equal as well, so this makes sure that the typed call recorded
    // something, even for an empty list.
    EXPECT_GT(typed.recording.GetSize(), 0u);
    EXPECT_EQ(FileBytes(published.recording), FileBytes(typed.recording));
    EXPECT_EQ(published.LiveBytes(), typed.LiveBytes());
  }
  Harness h(MultiplayerClient::Recording);
  const std::string before = h.LiveBytes();
  VelmoraTest::RecordingSink sink;
  // Each of the five bad updates is sent twice. Ten refusals with five warnings show that a
  // repeated fault is logged once, while different faults do not hide each other.
  for (int i = 0; i < 2; ++i) {
    h.client.PublishUpdate(SessionUpdate{"UpdateNoSuchState", 1});
    h.client.PublishUpdate(SessionUpdate{"UpdateFrameHz", "fast"});
    h.client.PublishUpdate(SessionUpdate{"UpdateRasterPalette", Json::Value(Json::objectValue)});
    // Projects publish these lists only empty; a list with entries has no
    // published form and is refused whole.
    h.client.PublishUpdate(SessionUpdate{"UpdateCountingPoints", Array({Array({1, 2, 3})})});
    h.client.PublishUpdate(SessionUpdate{"UpdateTransferFunctionColors", Array({1, 2})});
  }
  h.client.FlushOutgoing();
  // Nothing at all is written, not even the 12 leading bytes, because no record was queued before
  // the flush.
  EXPECT_EQ(h.recording.GetSize(), 0u);
  EXPECT_EQ(h.LiveBytes(), before);
  int warnings = 0;
  for (const std::string& line : sink.Calls())
    if (line.rfind("W: ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 5) << sink.Text();
}

}  // namespace

namespace {

// A recording that cannot be written is reported once; the setters that
// record go on without throwing into their callers.
TEST(ClientSetters, ARecordingThatCannotBeWrittenIsReportedOnceAndNeverThrows) {
  // The client keeps working on this object through the pointer, so it is declared first and
  // outlives the client.
  StateSync::WorldState live;
  MultiplayerClient client(&live);
  // A handle with no file behind it: the client goes into recording, but its writes have nowhere
  // to go.
  client.Record(SB::FileHandle());
  VelmoraTest::RecordingSink sink;
  // Covers several ways into the recording: a small record that is queued, one long enough to be
  // split, a flush by hand, a list, and the regular update.
  EXPECT_NO_THROW({
    client.UpdateSkyboxID(3);
    client.UpdateShaderUniforms(std::string(5000, 'u'));  // fragments: recorded at once
    client.FlushOutgoing();
    client.UpdateCountingPoints(std::vector<R::ColorPoint>(10));
    client.Update(0.016f);
  });
  // The local write does not depend on the recording, so the setter still takes effect.
  EXPECT_EQ(live.GetSharedSkyboxID(), 3);
  int errors = 0;
  for (const std::string& line : sink.Calls())
    if (line.find("could not be written") != std::string::npos) ++errors;
  // Several of the steps above try to write, yet only the first failure may be reported.
  EXPECT_EQ(errors, 1) << sink.Text();
}

}  // namespace
