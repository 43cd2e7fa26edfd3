// The tablet's board in a running engine (Xvfb, the shipped compute program):
// what a stroke colours (read back from the texture and compared with a
// numpy rasterisation), dots, pointers, the board's edges, clearing, and the
// session path with hostile stroke lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "TabletTestSupport.h"
#include "support/TestSupport.h"

namespace {

using SB::Records::WhiteboardStroke;

// The GUI frame is 520 pixels high with a 75-pixel tab row.
constexpr double kFrame = 520.0;
// Pointer y spans the whole frame, but the board starts under the tabs, so heights are scaled by
// 520 / 445, about 1.17. The board's top edge is therefore at y of about 0.71, and anything higher
// falls in the tab row.
constexpr double kTabs = 75.0;

// Each test gets its own fixture object, so the board size and the count of relayed packets start
// anew. Tests draw through pointer events and judge the result by reading the texture back.
class Whiteboard : public TabletTest::TabletFixture {
 protected:
  void SetUp() override {
    TabletFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it uses the tablet.
    if (IsSkipped()) return;
    ASSERT_TRUE(tablet->IsWhiteboardUsable()) << "the context lacks compute programs";
    GiveProject();
    Action("whiteboardTab");
    ASSERT_EQ(tablet->GetActiveTabName(), "Whiteboard");
    // The size is read from the texture, so the tests hold for whatever size the tablet picks.
    size = glm::ivec2(tablet->GetWhiteboardTexture()->GetWidth(),
                      tablet->GetWhiteboardTexture()->GetHeight());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there may be no core. A test may leave the
    // client Connected, so it is set Offline before the base tears down.
    if (core) core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    TabletFixture::TearDown();
  }
  // What the session server does with this client's update packets: relays
  // their records back, so they reach the shared state. (A connected client
  // writes no local state itself.)
  void Relay() {
    MultiplayerClient* client = core->GetMultiplayerClient();
    client->CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    size_t index = 0;
    for (const Network::Packet& p : client->GetOutgoing()) {
      // Packets relayed by an earlier call are passed over, because handling them twice would add
      // their strokes twice. With two relayed and three listed, only the third is processed and
      // the count becomes 3. This relies on the outgoing list only growing during a test.
      if (index++ < m_relayed) continue;
      SB::FileHandle file(
          new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length), "relay");
      file.Seek(Network::kPrefixSize);
      // A packet can carry several records back to back after its prefix. Each ProcessState call
      // must advance the read position, or this loop would not end.
      while (file.Tell() < p.length)
        StateProcessorRegister::ProcessState(core->GetWorldState(), file, false);
    }
    m_relayed = index;
  }
  size_t m_relayed = 0;
  // The texture as it is now, row 0 first, RGBA.
  std::vector<unsigned char> Board() const {
    std::vector<unsigned char> texels(static_cast<size_t>(size.x) * size.y * 4);
    // Board() indexes rows as if they had no gaps. With an alignment of 8, a row of 1023 texels
    // (4092 bytes) would be padded to 4096 and every later row would be shifted.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads by texture name, so no texture binding changes. Passing the buffer's size makes GL
    // raise an error instead of writing past the vector if `size` no longer matches the texture.
    glGetTextureImage(tablet->GetWhiteboardTexture()->GetName(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      static_cast<GLsizei>(texels.size()), texels.data());
    return texels;
  }
  // Texels that are not the empty white, as (column, row).
  std::vector<glm::ivec2> Inked() const {
    const std::vector<unsigned char> texels = Board();
    std::vector<glm::ivec2> inked;
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        const size_t at = (static_cast<size_t>(y) * size.x + x) * 4;
        // Alpha is not looked at, so a texel that differs from white only in alpha does not count
        // as ink.
        if (texels[at] != 255 || texels[at + 1] != 255 || texels[at + 2] != 255)
          inked.emplace_back(x, y);
      }
    return inked;
  }
  // This overload gives the colour at a texel, while the one below turns a pointer position into a
  // texel. It reads the whole texture back on each call and checks no bounds, so x and y must lie
  // on the board.
  glm::ivec4 Texel(int x, int y) const {
    const std::vector<unsigned char> texels = Board();
    const size_t at = (static_cast<size_t>(y) * size.x + x) * 4;
    return glm::ivec4(texels[at], texels[at + 1], texels[at + 2], texels[at + 3]);
  }
  // The Part's mapping, worked out here in double precision.
  glm::ivec2 Texel(glm::vec2 p) const {
    // x = 0 lands in the middle column and x = -1 at 0.0275 of the width. y grows upwards while
    // rows grow downwards: y = -1 gives row size.y, one past the last.
    return glm::ivec2(static_cast<int>(std::trunc(size.x * (0.4725 * p.x + 0.5))),
                      static_cast<int>(std::trunc(
                          size.y * (1.0 - kFrame / (kFrame - kTabs) * (p.y + 1.0) * 0.5))));
  }
  // A normalised x that lands in column `column`.
  double XForColumn(int column) const { return ((column + 0.5) / size.x - 0.5) / 0.4725; }
  // Solves the row mapping above for y. Both inverses aim at the middle of the texel (+ 0.5), so
  // rounding to float cannot tip the result into a neighbour.
  double YForRow(int row) const {
    return (1.0 - (row + 0.5) / size.y) * 2.0 * (kFrame - kTabs) / kFrame - 1.0;
  }
  // The press alone draws nothing, so the first point is also sent as a move. One point thus gives
  // a dot, and two give a dot followed by a segment. The list must not be empty.
  void Stroke(const std::vector<glm::vec2>& points, int id = 0) {
    tablet->CursorDown(Hit(points.front(), id));
    for (const glm::vec2& p : points) tablet->CursorMove(Hit(p, id));
    tablet->CursorUp(Hit(points.back(), id));
  }

  // The helpers all use this for indexing and mapping, so a test that creates another board has to
  // update it.
  glm::ivec2 size{0};
};

TEST_F(Whiteboard, AHorizontalStrokeColoursWhatTheSegmentRuleGives) {
  // The script below has these two points written into it as well, so both places must change
  // together.
  const std::vector<glm::vec2> points = {{-0.5f, 0.0f}, {0.25f, 0.0f}};
  Stroke(points);
  VelmoraTest::TempDir dir;
  const std::vector<unsigned char> texels = Board();
  VelmoraTest::WriteFileBytes(dir.Path() / "board.rgba", std::string(texels.begin(), texels.end()));
  // A texel is expected to be inked when its centre lies within 1 of the segment, which gives a
  // horizontal stroke three rows. A dot has length 0 and is measured from its point alone. Texels
  // within 2 of either end are not counted as wrong. The distinct colours are printed too, so a
  // single entry shows that all the ink has one colour.
  const std::string script = R"(
import sys
import numpy as np
folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
board = np.fromfile(folder + "/board.rgba", dtype=np.uint8).reshape(h, w, 4)
def texel(x, y):
    x, y = np.float32(x), np.float32(y)
    return (int(np.trunc(w * (0.4725 * np.float64(x) + 0.5))),
            int(np.trunc(h * (1.0 - 520.0 / 445.0 * (np.float64(y) + 1.0) * 0.5))))
a, b = texel(-0.5, 0.0), texel(0.25, 0.0)
ys, xs = np.mgrid[0:h, 0:w]
def near(p, q):
    p, q = np.array(p, float), np.array(q, float)
    d = q - p
    l2 = d @ d
    t = np.clip(((xs - p[0]) * d[0] + (ys - p[1]) * d[1]) / l2, 0, 1) if l2 > 0 else 0 * xs
    return np.hypot(xs - (p[0] + t * d[0]), ys - (p[1] + t * d[1])) <= 1.0
expected = near(a, a) | near(a, b) | near(b, b)
inked = (board[:, :, :3] != 255).any(axis=2)
ends = (np.hypot(xs - a[0], ys - a[1]) <= 2) | (np.hypot(xs - b[0], ys - b[1]) <= 2)
wrong = (inked != expected) & ~ends
colour = board[inked][:, :4]
print("expected", int(expected.sum()), "inked", int(inked.sum()), "wrong", int(wrong.sum()),
      "colours", np.unique(colour, axis=0).tolist())
)";
  VelmoraTest::WriteFileBytes(dir.Path() / "check.py", script);
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + (dir.Path() / "check.py").string() + " " + dir.Path().string() + " " +
      std::to_string(size.x) + " " + std::to_string(size.y) + " 2>&1");
  // Standard error is merged into the output, so a Python traceback appears in the failure
  // message.
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(" wrong 0 "), std::string::npos) << result.output;
  // Without this check an empty expectation and an empty board would agree and pass. The space
  // after the 0 makes the text match a count of exactly zero.
  EXPECT_EQ(result.output.find("expected 0 "), std::string::npos) << result.output;
  // The local colour is the accent colour.
  EXPECT_NE(result.output.find("[[232, 156, 56, 255]]"), std::string::npos) << result.output;
}

TEST_F(Whiteboard, TheFirstMoveDrawsADotAndOtherPointersDrawNothing) {
  tablet->CursorDown(Hit({0.1f, -0.2f}, 0));
  tablet->CursorMove(Hit({0.3f, -0.4f}, 1));
  // Pointer 0 has only pressed and pointer 1 has only moved, so neither has given the board a
  // point to draw.
  EXPECT_TRUE(Inked().empty());
  EXPECT_NE(tablet->GetCursor(1), glm::vec2(-1.0f)) << "the other pointer's cursor still moves";
  tablet->CursorMove(Hit({0.1f, -0.2f}, 0));
  const glm::ivec2 centre = Texel({0.1f, -0.2f});
  const std::vector<glm::ivec2> dot = Inked();
  // Radius 1 covers the centre and its four direct neighbours. The diagonal ones are 1.41 away and
  // stay white.
  EXPECT_EQ(dot.size(), 5u);
  for (const glm::ivec2& t : dot)
    EXPECT_LE(std::abs(t.x - centre.x) + std::abs(t.y - centre.y), 1) << t.x << "," << t.y;
  // A stroke continues from its last point until the pointer is released.
  tablet->CursorMove(Hit({0.2f, -0.2f}, 0));
  // Two separate dots would ink at most 10 texels, so more than 20 proves that the points were
  // joined.
  EXPECT_GT(Inked().size(), 20u);
  tablet->CursorMove(Hit({0.8f, 0.6f}, 0));
  tablet->SetIsVisible(true);
  {
    auto px = Frame();
    VelmoraTest::WriteFileBytes("/tmp/w70/frame.rgba", std::string(px.begin(), px.end()));
  }
  tablet->CursorMove(Hit({0.8f, 0.6f}, 0));
  tablet->SetIsVisible(true);
  {
    auto px = Frame();
    VelmoraTest::WriteFileBytes("/tmp/w70/frame.rgba", std::string(px.begin(), px.end()));
  }
  tablet->CursorMove(Hit({0.8f, 0.6f}, 0));
  tablet->SetIsVisible(true);
  {
    auto px = Frame();
    VelmoraTest::WriteFileBytes("/tmp/w70/frame.rgba", std::string(px.begin(), px.end()));
  }
  tablet->CursorUp(Hit({0.2f, -0.2f}, 0));
  const size_t before = Inked().size();
  tablet->CursorMove(Hit({0.5f, 0.5f}, 0));
  EXPECT_EQ(Inked().size(), before) << "moves after the release draw nothing";
}

TEST_F(Whiteboard, TheTabletShowsTheStrokeUnderThePointer) {
  Stroke({{0.5f, 0.3f}, {0.6f, 0.3f}});
  tablet->SetIsVisible(true);
  const std::vector<unsigned char> frame = Frame();
  VelmoraTest::WriteFileBytes("/tmp/w70/frame.rgba", std::string(frame.begin(), frame.end()));
  // The board fills the page under the 75-pixel tab row, 780 x 445 pixels.
  // Near the start: the cursor sprite covers the end.
  const int x = static_cast<int>(780.0 * (0.4725 * 0.52 + 0.5));
  // The stroke's y of 0.3 is (0.3 + 1) / 2 = 0.65 of the frame's height. That puts the ink 445 -
  // 520 * 0.65 = 107 pixels below the tab row, about 182 from the top.
  const int fromTop = static_cast<int>(75.0 + 445.0 * (1.0 - kFrame / (kFrame - kTabs) * 0.65));
  // Row 0 of the frame read back is the bottom one, so the distance from the top is turned round:
  // 519 - 182 = 337.
  const int y = 520 - 1 - fromTop;
  // Looks for the accent colour up to 2 pixels around the spot, to allow for filtering and
  // rounding. White fails on its blue of 255, while the accent has a blue of 56.
  auto accentNear = [&](int row) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const size_t at = (static_cast<size_t>(row + dy) * 780 + (x + dx)) * 4;
        if (frame[at] > 180 && frame[at + 2] < 140) return true;
      }
    return false;
  };
  EXPECT_TRUE(accentNear(y)) << "no ink under the pointer";
  // Ink here, 107 pixels above the board's bottom edge, would mean that the board is shown upside
  // down.
  EXPECT_FALSE(accentNear(520 - 1 - (75 + 445 - (fromTop - 75)))) << "ink at the mirrored row";
}

TEST_F(Whiteboard, TheEdgesOfThePickMapToTheBoardMargins) {
  struct Row {
    float x;
    double fraction;
  };
  // The fractions are 0.5 - 0.4725 and 0.5 + 0.4725, so even the outermost pointer positions leave
  // a margin of 2.75 % on each side.
  for (const Row& row : {Row{-1.0f, 0.0275}, Row{1.0f, 0.9725}}) {
    tablet->ClearWhiteboard();
    Stroke({{row.x, -0.5f}});
    const std::vector<glm::ivec2> dot = Inked();
    ASSERT_EQ(dot.size(), 5u) << row.x;
    int column = 0;
    for (const glm::ivec2& t : dot) column += t.x;
    // The dot's columns are c - 1, three times c, and c + 1, which add up to 5c, so the division
    // gives the centre column exactly.
    EXPECT_EQ(column / 5, static_cast<int>(std::trunc(row.fraction * size.x))) << row.x;
  }
  // y = -1 is row H, just below the board: only the row above it is inked.
  tablet->ClearWhiteboard();
  Stroke({{0.0f, -1.0f}});
  const std::vector<glm::ivec2> bottom = Inked();
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0].y, size.y - 1);
  // Above the board (the tab row) nothing is drawn.
  tablet->ClearWhiteboard();
  // Here y maps to about -0.16 of the board's height, too far above row 0 for radius 1 to reach
  // it.
  Stroke({{0.0f, 0.99f}});
  EXPECT_TRUE(Inked().empty());
}

TEST_F(Whiteboard, ABoardOfOddSizeHasItsLastColumnsAndRowsDrawnAndCleared) {
  // Both sides are odd, so work handed out in blocks of two or any higher power of two leaves a
  // remainder at the right and bottom edges.
  ASSERT_TRUE(tablet->CreateWhiteboard(glm::ivec2(1023, 575)));
  size = glm::ivec2(1023, 575);
  const float x = static_cast<float>(XForColumn(size.x - 1));
  Stroke({{x, static_cast<float>(YForRow(2))}, {x, static_cast<float>(YForRow(size.y - 1))}});
  // Confirms that the chosen x really maps to the last column, since otherwise the two checks
  // below would test the wrong texels.
  ASSERT_EQ(Texel({x, 0.0f}).x, size.x - 1);
  EXPECT_NE(Texel(size.x - 1, size.y - 1), glm::ivec4(255)) << "last column, last row";
  EXPECT_NE(Texel(size.x - 1, size.y / 2), glm::ivec4(255)) << "last column";
  Action("clearWhiteboard");
  EXPECT_TRUE(Inked().empty()) << "a clear reaches the last columns and rows";
}

TEST_F(Whiteboard, OutsideASessionAClearWipesTheBoardAtOnce) {
  Stroke({{-0.2f, 0.1f}, {0.2f, -0.3f}});
  ASSERT_FALSE(Inked().empty());
  Action("clearWhiteboard");
  // Checked before any Update, which is what shows that the clear did not wait for a frame.
  EXPECT_TRUE(Inked().empty());
  // The copy for the room follows at the next update.
  tablet->Update(0.016f);
  const Raster& copy = tablet->GetWhiteboardRaster();
  ASSERT_TRUE(copy.Valid());
  EXPECT_EQ(copy.GetSize(), glm::ivec3(size.x, size.y, 1));
  EXPECT_EQ(copy.GetData()[0], 255);
}

TEST_F(Whiteboard, AStrokeAtAPointThatIsNotANumberIsDropped) {
  // Created before the moves so that it catches the messages they log.
  VelmoraTest::RecordingSink sink;
  tablet->CursorDown(Hit({0.0f, 0.0f}));
  // Converting NaN or infinity to an integer is undefined in C++, so such a point has to be
  // dropped before it is mapped to a texel.
  tablet->CursorMove(Hit({std::numeric_limits<float>::quiet_NaN(), 0.0f}));
  tablet->CursorMove(Hit({0.0f, std::numeric_limits<float>::infinity()}));
  EXPECT_TRUE(Inked().empty());
  EXPECT_TRUE(sink.Contains("not a number")) << sink.Text();
}

TEST_F(Whiteboard, InASessionStrokesAndClearsGoThroughTheSharedState) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  StateSync::WorldState* world = core->GetWorldState();
  client->SetState(MultiplayerClient::Connected);
  // The variable is a signed int, hence the cast: 0x80112233 is beyond the largest int.
  ConfigManager::SetIntVariable("avatarColorARGB", static_cast<int>(0x80112233u));

  Stroke({{-0.3f, 0.0f}, {0.3f, 0.0f}});
  EXPECT_TRUE(Inked().empty()) << "a local move in a session only sends the segment";
  Relay();
  // The first move sends a dot and the second the segment, so entry 1 is the one that runs from a
  // to b.
  ASSERT_EQ(world->GetWhiteboardStrokes().size(), 2u);
  const WhiteboardStroke sent = world->GetWhiteboardStrokes()[1];
  const glm::ivec2 a = Texel({-0.3f, 0.0f}), b = Texel({0.3f, 0.0f});
  EXPECT_EQ(sent.values[0], a.x);
  EXPECT_EQ(sent.values[1], a.y);
  EXPECT_EQ(sent.values[2], b.x);
  EXPECT_EQ(sent.values[3], b.y);
  // The avatar colour, its alpha byte ignored.
  EXPECT_EQ(glm::ivec4(sent.values[4], sent.values[5], sent.values[6], sent.values[7]),
            glm::ivec4(0x11, 0x22, 0x33, 255));
  EXPECT_EQ(sent.width, 1.0f);

  tablet->Update(0.016f);
  // The midpoint is far from both ends, so its colour shows that the segment itself was drawn by
  // the update.
  EXPECT_EQ(Texel((a.x + b.x) / 2, a.y), glm::ivec4(0x11, 0x22, 0x33, 255));
  EXPECT_EQ(tablet->GetPendingStrokeCount(), 0u);

  Action("clearWhiteboard");
  Relay();
  EXPECT_TRUE(world->GetShouldClearWhiteboard());
  EXPECT_FALSE(Inked().empty()) << "the clear waits for the shared flag";
  // Not while another tab is shown.
  Action("histogramTab");
  // An update on another tab must leave both the ink and the shared flag alone, so that the clear
  // is still due when the board returns.
  tablet->Update(0.016f);
  EXPECT_FALSE(Inked().empty());
  Action("whiteboardTab");
  tablet->Update(0.016f);
  EXPECT_TRUE(Inked().empty());
  // The wipe itself sends a record that lowers the flag, and like any local change it takes effect
  // only once relayed.
  Relay();
  EXPECT_FALSE(world->GetShouldClearWhiteboard());
  // The wiped strokes are not drawn again.
  tablet->Update(0.016f);
  EXPECT_TRUE(Inked().empty());
}

TEST_F(Whiteboard, HostileSessionStrokesAreClippedLimitedAndSpreadOverFrames) {
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
  StateSync::WorldState* world = core->GetWorldState();
  WhiteboardStroke wide;
  wide.values[0] = -1000000000;
  wide.values[1] = 100;
  wide.values[2] = 1000000000;
  wide.values[3] = 100;
  // Each channel is limited to 0 to 255: 1000, 300 and 99999 become 255 and -5 becomes 0. The
  // width of a million becomes 1.
  wide.values[4] = 1000;
  wide.values[5] = -5;
  wide.values[6] = 300;
  wide.values[7] = 99999;
  wide.width = 1e6f;
  world->AddWhiteboardStroke(wide);
  tablet->Update(0.016f);
  // One row of radius 1 across the whole board, in the nearest colour this
  // UI could make; nothing else.
  const std::vector<glm::ivec2> inked = Inked();
  // Rows 99, 100 and 101 are inked from the first column to the last.
  EXPECT_EQ(inked.size(), static_cast<size_t>(3 * size.x));
  for (const glm::ivec2& t : inked) ASSERT_LE(std::abs(t.y - 100), 1);
  EXPECT_EQ(Texel(0, 100), glm::ivec4(255, 0, 255, 255));
  EXPECT_EQ(Texel(size.x - 1, 100), glm::ivec4(255, 0, 255, 255));

  // 100 000 strokes far outside the board, with a NaN radius: each frame
  // takes its bounded share, in order, and none is lost.
  Action("clearWhiteboard");
  // A clear takes a full round: this relay raises the flag, the update wipes the board, and the
  // next relay lowers the flag again.
  Relay();
  tablet->Update(0.016f);
  Relay();
  WhiteboardStroke outside;
  outside.values[0] = -1000000000;
  outside.values[1] = 1000000000;
  outside.values[2] = -999999999;
  outside.values[3] = -1000000000;
  outside.width = std::numeric_limits<float>::quiet_NaN();
  // The strokes already handled stay at the front of the list, so the pending count covers just
  // the 100000 appended ones.
  std::vector<WhiteboardStroke> list = world->GetWhiteboardStrokes();
  list.resize(list.size() + 100000, outside);
  world->SetSection(13, list);
  EXPECT_EQ(tablet->GetPendingStrokeCount(), 100000u);
  for (int frame = 1; frame <= 3; ++frame) {
    tablet->Update(0.016f);
    // The count is unsigned, so three frames' shares together must stay below 100000 for this to
    // hold.
    EXPECT_EQ(tablet->GetPendingStrokeCount(), 100000u - frame * Tablet::kStrokesPerFrame);
  }
  EXPECT_TRUE(Inked().empty());

  // Strokes across the whole board cost a board's worth each: one a frame.
  // (A list the session empties starts the count again.)
  world->Reset();
  // The budget covers area as well as number. These three are far fewer than kStrokesPerFrame, yet
  // each uses up a whole frame, so the count goes from 3 to 2 to 1.
  WhiteboardStroke diagonal;
  diagonal.values[2] = size.x - 1;
  diagonal.values[3] = size.y - 1;
  diagonal.width = 1.0f;
  for (int i = 0; i < 3; ++i) world->AddWhiteboardStroke(diagonal);
  tablet->Update(0.016f);
  EXPECT_EQ(tablet->GetPendingStrokeCount(), 2u);
  tablet->Update(0.016f);
  EXPECT_EQ(tablet->GetPendingStrokeCount(), 1u);
  EXPECT_NE(Texel(size.x / 2, size.y / 2), glm::ivec4(255));
}

// Needs no engine or GL context, because SanitiseStroke works from the stroke and the board size
// alone.
TEST(WhiteboardStrokes, SanitisingKeepsWhatCanTouchTheBoard) {
  struct Row {
    const char* what;
    glm::ivec4 points;
    bool kept;
    glm::ivec4 clipped;
  };
  // Points may lie one texel outside, x from -1 to 100 and y from -1 to 50, because a stroke of
  // radius 1 centred there still inks the border. At x = -2 or y = 51 nothing can reach the board.
  // The corner row enters at x = -1, where y is -0.5, and expects -1.
  const glm::ivec2 board(100, 50);
  const std::vector<Row> rows = {
      {"inside", {10, 10, 90, 40}, true, {10, 10, 90, 40}},
      {"a dot", {5, 5, 5, 5}, true, {5, 5, 5, 5}},
      {"across", {-1000000000, 20, 1000000000, 20}, true, {-1, 20, 100, 20}},
      {"down", {30, -2147483647, 30, 2147483647}, true, {30, -1, 30, 50}},
      {"left of the board", {-50, 0, -2, 49}, false, {}},
      {"below the board", {0, 51, 99, 60}, false, {}},
      {"a dot just outside", {-2, -2, -2, -2}, false, {}},
      {"corner to corner", {-100, -50, 200, 100}, true, {-1, -1, 100, 50}},
  };
  for (const Row& row : rows) {
    WhiteboardStroke stroke;
    stroke.values[0] = row.points.x;
    stroke.values[1] = row.points.y;
    stroke.values[2] = row.points.z;
    stroke.values[3] = row.points.w;
    stroke.values[4] = -1;
    stroke.values[7] = 256;
    stroke.width = 40.0f;
    // The stroke is changed in place, so the checks below read the clipped values. A rejected
    // stroke's contents are not checked.
    ASSERT_EQ(Tablet::SanitiseStroke(stroke, board), row.kept) << row.what;
    if (!row.kept) continue;
    EXPECT_EQ(glm::ivec4(stroke.values[0], stroke.values[1], stroke.values[2], stroke.values[3]),
              row.clipped)
        << row.what;
    EXPECT_EQ(stroke.values[4], 0);
    EXPECT_EQ(stroke.values[7], 255);
    EXPECT_EQ(stroke.width, 1.0f);
  }
}

}  // namespace
