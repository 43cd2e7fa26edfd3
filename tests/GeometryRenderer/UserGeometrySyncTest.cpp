// The user-geometry text: writing it from the core renderer's pending
// vertices, sending it, and parsing the other participants' texts back,
// including texts that are damaged or hostile.

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "SBFramework/DecimalCommaLocale.h"
#include "support/TestSupport.h"

namespace {

// Searched for inside the logged calls, so it has to match the parser's message word for word.
constexpr const char* kBadVertex = "Bad vertex while parsing user geometry string.";
// A vertex is eight comma-separated fields, x, y, z, size and four colour values, ended by a
// semicolon. A letter and a colon then close the group: l makes a line strip of the first two
// vertices, p a point of the third.
constexpr const char* kExample =
    "0.000,1.000,2.000,0.010,255,0,0,255;1.000,1.000,2.000,0.010,255,0,0,255;l:"
    "0.500,0.500,0.500,0.020,0,255,0,128;p:";

// Stands in for the core with plain public fields, so a test sets the states, the slots and the
// incoming list directly and finds what was sent in `sent`.
class TestCore : public IUserGeometryCore {
 public:
  GeometryRenderer* GetGeometryRenderer() override { return &renderer; }
  int GetMultiplayerState() override { return clientState; }
  bool IsMultiplayerActiveState() override { return clientState == 2 || clientState == 3; }
  int GetUserId() override { return userId; }
  uint32_t GetClientSlots() override { return slots; }
  void UpdateUserGeometry(const std::string& text) override { sent.push_back(text); }
  int GetNarrationState() override { return narrationState; }
  void ReadUserGeometryList(std::vector<std::string>& texts) override {
    // An empty list leaves the caller's vector untouched instead of clearing it.
    if (!list.empty()) texts = list;
  }

  GeometryRenderer renderer{0};
  int clientState = 0;
  int narrationState = 0;
  int userId = 0;
  uint32_t slots = 0;
  std::vector<std::string> list;
  std::vector<std::string> sent;
};

// The sync call has to precede the renderer's call of the same name. The sync only reads the
// pending vertices while the renderer consumes them, so in the other order the text would hold
// bare markers.
void ExampleDrawing(TestCore& core, UserGeometrySync& sync) {
  core.renderer.AddVertex({0, 1, 2}, 0.01f, glm::ivec3(255, 0, 0));
  core.renderer.AddVertex({1, 1, 2}, 0.01f, glm::ivec3(255, 0, 0));
  sync.AddLineStrip();
  core.renderer.AddLineStrip();
  core.renderer.AddVertex({0.5f, 0.5f, 0.5f}, 0.02f, glm::ivec4(0, 255, 0, 128));
  sync.AddPoints();
  core.renderer.AddPoints();
}

TEST(UserGeometryText, TheExampleIsWrittenByteForByte) {
  TestCore core;
  UserGeometrySync sync(&core);
  ExampleDrawing(core, sync);
  EXPECT_EQ(sync.GetText(), kExample);
}

// With a decimal comma, 0.010 would turn into 0,010 and split into two fields. The locale object
// lives until the end of the test, so the parsing below runs under it too.
TEST(UserGeometryText, WritingIgnoresADecimalCommaLocale) {
  VelmoraTest::DecimalCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale installed";
  TestCore core;
  UserGeometrySync sync(&core);
  ExampleDrawing(core, sync);
  EXPECT_EQ(sync.GetText(), kExample);
  TestCore receiver;
  UserGeometrySync parser(&receiver);
  parser.Parse(kExample);
  ASSERT_EQ(receiver.renderer.GetVertices().size(), 3u);
  EXPECT_FLOAT_EQ(receiver.renderer.GetVertices()[2].position.x, 0.5f);
}

// Without a core there are no vertices to write, but the markers are still recorded, and Send
// still empties the text although it has nobody to hand it to.
TEST(UserGeometryText, MarkersAloneWithANullCoreOrNothingPending) {
  UserGeometrySync alone;
  alone.AddLineStrip();
  alone.AddPoints();
  alone.AddCylinderStrip();
  alone.AddSpheres();
  EXPECT_EQ(alone.GetText(), "l:p:c:s:");
  alone.Parse(kExample);  // no renderer to fill: nothing happens
  alone.Receive();
  alone.Send();
  EXPECT_EQ(alone.GetText(), "");

  TestCore core;
  UserGeometrySync sync(&core);
  sync.AddSpheres();
  // These values probe the three-decimal format: a large number is written without an exponent,
  // and -0.0004 rounds to zero but keeps its sign.
  core.renderer.AddVertex({-1.25f, 1e6f, -0.0004f}, 3.0f, glm::ivec3(1, 2, 3));
  sync.AddCylinderStrip();
  sync.AddCylinderStrip();  // the writer does not consume the pending vertex
  EXPECT_EQ(
      sync.GetText(),
      "s:-1.250,1000000.000,-0.000,3.000,1,2,3,255;c:-1.250,1000000.000,-0.000,3.000,1,2,3,255;c:");
}

// The text is emptied in states that do not send as well, otherwise it would keep growing from one
// call to the next.
TEST(UserGeometryText, SendHandsTheTextOnOnlyWhileTheClientSendsAndAlwaysEmptiesIt) {
  for (int state : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(state);
    TestCore core;
    core.clientState = state;
    UserGeometrySync sync(&core);
    sync.AddPoints();
    sync.Send();
    EXPECT_EQ(sync.GetText(), "");
    EXPECT_EQ(core.sent, state == 2 || state == 3 ? std::vector<std::string>{"p:"}
                                                  : std::vector<std::string>{});
  }
}

TEST(UserGeometryText, ParsingTheExampleRebuildsItsVerticesAndPrimitives) {
  TestCore core;
  UserGeometrySync sync(&core);
  sync.Parse(kExample);
  const auto& v = core.renderer.GetVertices();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].position, glm::vec3(1, 1, 2));
  EXPECT_FLOAT_EQ(v[1].size, 0.01f);
  EXPECT_EQ(std::vector<int>(v[2].color, v[2].color + 4), (std::vector<int>{0, 255, 0, 128}));
  EXPECT_EQ(core.renderer.GetLineIndices(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(core.renderer.GetPointIndices(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(core.renderer.GetFirstPendingVertex(), 3);

  TestCore tubes;
  UserGeometrySync tubeSync(&tubes);
  // On parsing, c fills the glow cylinder list and leaves the plain cylinder list empty. Vertex 2
  // follows the closed group, so it belongs to the s group alone.
  tubeSync.Parse("0,0,0,1,1,1,1,1;1,0,0,1,1,1,1,1;c:2,0,0,1,1,1,1,1;s:");
  EXPECT_EQ(tubes.renderer.GetGlowCylinderIndices(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(tubes.renderer.GetSphereIndices(), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(tubes.renderer.GetCylinderIndices().empty());
}

// Vertices and points are counted apart because a vertex can reach the pool without being drawn: a
// line strip of one vertex adds it but makes no segment.
struct BadText {
  const char* name;
  std::string text;
  size_t vertices;  // vertices added to the renderer
  size_t points;    // point indices
  int errors;       // bad-vertex errors logged
};

class UserGeometryBadText : public ::testing::TestWithParam<BadText> {};

TEST_P(UserGeometryBadText, IsSkippedWithoutHarm) {
  const BadText& c = GetParam();
  TestCore core;
  UserGeometrySync sync(&core);
  VelmoraTest::RecordingSink sink;
  sync.Parse(c.text);
  EXPECT_EQ(core.renderer.GetVertices().size(), c.vertices);
  EXPECT_EQ(core.renderer.GetPointIndices().size(), c.points);
  int errors = 0;
  // The comparison adds 1 for each logged call that holds the message, so a second error from the
  // same text would be noticed.
  for (const std::string& call : sink.Calls()) errors += call.find(kBadVertex) != std::string::npos;
  EXPECT_EQ(errors, c.errors);
  // Checked for each case, since a vertex left pending would be drawn by the next Add call, with a
  // primitive its sender did not choose.
  EXPECT_EQ(core.renderer.GetFirstPendingVertex(),
            static_cast<int>(core.renderer.GetVertices().size()))
      << "nothing is left pending for another caller's Add";
}

// A bad vertex ends its group, not the text. In BadFirstStopsTheGroup the valid 4,5,6 after it is
// dropped too, in BadAfterGoodClosesTheGood the vertex before it is kept and drawn, and in
// SevenFields the next group is read normally. An unknown or empty marker discards its vertices
// without an error. The zero-byte case passes its length, 19, because a string built from the bare
// literal would stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserGeometryBadText,
    ::testing::Values(
        BadText{"Empty", "", 0, 0, 0}, BadText{"MarkerAlone", "p:", 0, 0, 0},
        BadText{"OneVertexLineStrip", "1,2,3,0.5,255,0,0,255;l:", 1, 0, 0},
        BadText{"BadFirstStopsTheGroup", "1,2,3;4,5,6,0.1,0,0,255,255;p:", 0, 0, 1},
        BadText{"BadAfterGoodClosesTheGood", "4,5,6,0.1,0,0,255,255;1,2,3;7,7,7,1,1,1,1,1;p:", 1, 1,
                1},
        BadText{"SevenFields", "1,2,3,4,5,6,7;p:0,0,0,1,1,1,1,1;p:", 1, 1, 1},
        BadText{"NineFields", "1,2,3,4,5,6,7,8,9;p:", 0, 0, 1},
        BadText{"NotANumber", "abc,2,3,4,5,6,7,8;p:", 0, 0, 1},
        BadText{"IntegerFieldWithDecimals", "1,2,3,4,5.5,6,7,8;p:", 0, 0, 1},
        BadText{"TrailingJunk", "1,2,3x,4,5,6,7,8;p:", 0, 0, 1},
        BadText{"HugeFloat", "1e999,2,3,4,5,6,7,8;p:", 0, 0, 1},
        BadText{"HugeInteger", "1,2,3,4,99999999999,6,7,8;p:", 0, 0, 1},
        BadText{"NaNAndInfinityAreNumbers", "nan,inf,-inf,1,1,1,1,1;p:", 1, 1, 0},
        BadText{"IntegersBeyondAByteAreKeptAsLowBits", "0,0,0,1,256,-1,1000,300;p:", 1, 1, 0},
        BadText{"UnknownMarkerDropsItsVertices", "1,1,1,1,1,1,1,1;x:2,2,2,1,1,1,1,1;p:", 1, 1, 0},
        BadText{"EmptyMarkerDropsItsVertices", "1,1,1,1,1,1,1,1;:", 0, 0, 0},
        BadText{"EmptyItem", ";p:", 0, 0, 1}, BadText{"OnlyColons", ":::", 0, 0, 0},
        BadText{"LastGroupWithoutColon", "1,1,1,1,1,1,1,1;p", 1, 1, 0},
        BadText{"EmbeddedZeroByte", std::string("1,1,1,1,1,1,1\0,1;p:", 19), 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserGeometryText, OversizedTextsAreReadUpToTheLimitsWithOneWarning) {
  // 10 MiB of valid points: only the first MiB is read.
  const std::string group = "1.000,2.000,3.000,0.010,1,2,3,4;p:";
  std::string text;
  while (text.size() < 10u << 20) text += group;
  TestCore core;
  UserGeometrySync sync(&core);
  VelmoraTest::RecordingSink sink;
  sync.Parse(text);
  // A group is 34 bytes, so one MiB, 1,048,576 bytes, holds 30,840 whole groups. The 16 bytes left
  // over are a cut-off vertex and must not be added.
  EXPECT_EQ(core.renderer.GetVertices().size(), UserGeometrySync::kMaxParsedBytes / group.size());
  int warnings = 0;
  for (const std::string& call : sink.Calls())
    warnings += call.find("was read only up to") != std::string::npos;
  EXPECT_EQ(warnings, 1);

  // The byte limit holds fewer than the vertex limit of the shortest
  // records (16 bytes each): 65,000 of them are all read, without warning.
  std::string many;
  // 65,000 records of 16 bytes and the two-byte marker make 1,040,002 bytes, just below the limit
  // of 1,048,576.
  for (int i = 0; i < 65000; ++i) many += "0,0,0,1,1,1,1,1;";
  many += "s:";
  TestCore core2;
  UserGeometrySync sync2(&core2);
  // Drops the warning of the first text, which would otherwise make the last check fail.
  sink.Clear();
  sync2.Parse(many);
  EXPECT_EQ(core2.renderer.GetVertices().size(), 65000u);
  EXPECT_EQ(core2.renderer.GetSphereIndices().size(), 65000u);
  EXPECT_FALSE(sink.Contains("was read only up to"));
}

TEST(UserGeometryText, RandomlyMutatedTextsParseWithoutAnException) {
  // A constant seed yields the same 10,000 texts on every run, so a failure can be repeated.
  std::mt19937 random(20);
  const std::string base =
      std::string(kExample) + "0,0,0,1,1,1,1,1;1,1,1,1,1,1,1,1;c:2,2,2,2,2,2,2,2;s:";
  // Besides digits and separators this holds the marker letters, the letters of nan and inf, an
  // exponent sign and a byte outside ASCII, so that edits often produce texts that are nearly
  // valid.
  const std::string alphabet = "0123456789.,;:-+eElpcsnaix \xff";
  VelmoraTest::RecordingSink sink;  // keeps the expected errors out of the output
  for (int round = 0; round < 10000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which is valid for inserting at the end but not for
      // erasing or replacing; those two cases check for it.
      const size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[random() % alphabet.size()];
          break;
      }
    }
    TestCore core;
    UserGeometrySync sync(&core);
    ASSERT_NO_THROW(sync.Parse(text)) << text;
    ASSERT_EQ(core.renderer.GetFirstPendingVertex(),
              static_cast<int>(core.renderer.GetVertices().size()));
  }
}

// Bit i of `slots` marks slot i as occupied. In client states 2 and 4 the occupied slots are read
// except the participant's own: mask 0xF with user 1 gives 0, 2 and 3. Narration states 2 and 3
// add slot 0 even when its bit is clear, so mask 0xA gives 0, 1 and 3. State 3 sends but does not
// receive, while state 4 receives but does not send.
TEST(UserGeometryText, ReceiveParsesOccupiedOtherSlotsAndSlotZeroWhileNarrating) {
  struct Case {
    const char* name;
    int clientState, narrationState, userId;
    uint32_t slots;
    bool emptyList;
    std::vector<float> expectedX;  // x of the vertices received, in slot order
  };
  const std::vector<Case> cases = {
      {"IdleClientNoNarration", 1, 0, 1, 0xF, false, {}},
      {"ClientState2SkipsOwnSlot", 2, 0, 1, 0xF, false, {0, 2, 3}},
      {"ClientState4", 4, 0, 0, 0x6, false, {1, 2}},
      {"ClientState3DoesNotReceive", 3, 0, 1, 0xF, false, {}},
      {"NarrationState2ReadsSlot0", 0, 2, 0, 0x0, false, {0}},
      {"NarrationState3ReadsSlot0AndOthers", 2, 3, 0, 0xA, false, {0, 1, 3}},
      {"NarrationState1", 0, 1, 0, 0xF, false, {}},
      {"EmptyListParsesNothing", 2, 2, 1, 0xFFFFFFFF, true, {}},
      {"SlotsBeyondTheListAreSkipped", 2, 0, 31, 0xFFFFFFFF, false, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCore core;
    core.clientState = c.clientState;
    core.narrationState = c.narrationState;
    core.userId = c.userId;
    core.slots = c.slots;
    // Each text holds one point whose x is its slot number, so the x values received show which
    // slots were read and in what order.
    if (!c.emptyList)
      for (int i = 0; i < 4; ++i) core.list.push_back(std::to_string(i) + ",0,0,1,1,1,1,1;p:");
    UserGeometrySync sync(&core);
    // Puts a marker into the outgoing text beforehand, so the last check can tell whether Receive
    // touched it.
    sync.AddPoints();
    sync.Receive();
    std::vector<float> x;
    for (const GeometryVertex& v : core.renderer.GetVertices()) x.push_back(v.position.x);
    EXPECT_EQ(x, c.expectedX);
    EXPECT_EQ(sync.GetText(), "p:") << "receiving leaves this participant's text alone";
  }
}

// Replays the fuzz target's body over its seeds and the inputs kept from
// earlier fuzzing runs.
int ReplayFuzzFolder(const std::filesystem::path& folder, void (*body)(const uint8_t*, size_t)) {
  int count = 0;
  // A missing folder counts as no inputs instead of throwing from the directory iterator.
  if (!std::filesystem::is_directory(folder)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

TEST(UserGeometryText, FuzzSeedsAndKeptInputsParse) {
  VelmoraTest::RecordingSink sink;
  const std::filesystem::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  // At least three seeds are required, because a wrong path would otherwise replay nothing and
  // pass. The count of the regressions folder is not checked, so that folder may be empty or
  // absent.
  EXPECT_GE(
      ReplayFuzzFolder(fuzz / "seeds" / "usergeometry", VelmoraFuzz::UserGeometryParseOneInput), 3);
  ReplayFuzzFolder(fuzz / "regressions" / "usergeometry", VelmoraFuzz::UserGeometryParseOneInput);
}

}  // namespace
